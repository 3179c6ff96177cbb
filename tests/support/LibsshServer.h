#pragma once

// For the test programs that link libssh themselves.

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include <QtGlobal>

namespace taviro::test {

// An SSH server on libssh, on 127.0.0.1 and a free port, with a host key made
// for it, serving one connection on a thread of its own: a subclass says what
// it does with the session once the keys are exchanged (serve). For what
// sshd cannot be made to do without the system's own set-up, or must never do.
// A subclass's destructor calls finish() first: serve() uses its members.
class LibsshServer {
public:
    LibsshServer() = default;
    virtual ~LibsshServer() {
        finish();
        if (m_bind)
            ssh_bind_free(m_bind);
    }
    LibsshServer(const LibsshServer&) = delete;
    LibsshServer& operator=(const LibsshServer&) = delete;

    bool start() {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
            return false;
        m_bind = ssh_bind_new();
        const unsigned int anyPort = 0;
        ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_BINDPORT, &anyPort);
        ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_IMPORT_KEY, key); // takes the key
        if (ssh_bind_listen(m_bind) != SSH_OK)
            return false;
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(ssh_bind_get_fd(m_bind), reinterpret_cast<sockaddr*>(&address), &size) !=
            0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            ssh_session session = ssh_new();
            // A client that stops talking does not hold the test for ever.
            const long seconds = 30;
            ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
            if (ssh_bind_accept(m_bind, session) == SSH_OK &&
                ssh_handle_key_exchange(session) == SSH_OK)
                serve(session);
            ssh_disconnect(session);
            ssh_free(session);
        });
        return true;
    }

    quint16 port() const { return m_port; }

protected:
    virtual void serve(ssh_session session) = 0;

    // Ends an accept still waiting and waits for the connection to end.
    void finish() {
        if (m_bind)
            ::shutdown(ssh_bind_get_fd(m_bind), SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    ssh_bind m_bind = nullptr;
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace taviro::test
