#include "SftpClient.h"

#include "Exceptions.h"
#include "SftpWrites.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <sys/socket.h>

namespace taviro {

namespace {

// A file goes out in writes of this size, several on their way at once
// (SftpWrites): every server takes requests of 32 KiB at least. Abort acts
// between two of them.
constexpr qint64 WriteBlock = 32 * 1024;

QString fromC(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// libssh's word for what the server refused, without its own prefix.
QString serverText(ssh_session session) {
    QString text = fromC(ssh_get_error(session));
    const QString prefix = QStringLiteral("SFTP server: ");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    return text.isEmpty() ? QStringLiteral("the server gave no reason") : text;
}

// OpenSSH's server answers a write to a full disk with a bare "Failure"; the
// free space it reports afterwards says what happened. Less than this left
// after a refused write is a full disk: the write that failed wanted more.
constexpr quint64 FullBelow = 1024 * 1024;

bool diskFull(sftp_session sftp, const QByteArray& folder) {
    if (!sftp_extension_supported(sftp, "statvfs@openssh.com", "2"))
        return false;
    sftp_statvfs_t space = sftp_statvfs(sftp, folder.constData());
    if (!space)
        return false;
    const quint64 unit = space->f_frsize ? space->f_frsize : space->f_bsize;
    const bool full = space->f_bavail * unit < FullBelow;
    sftp_statvfs_free(space);
    return full;
}

// Why the upload of `name` into `folder` failed: a full disk where the
// server's free space says so, otherwise `reason`. `sftp` is null where the
// channel can no longer be asked.
QString uploadFailure(sftp_session sftp, const QByteArray& folder, const QString& name,
                      const QString& reason) {
    if (sftp && diskFull(sftp, folder))
        return QStringLiteral("The server's disk is full: %1 was not uploaded").arg(name);
    return QStringLiteral("Upload of %1 failed: %2").arg(name, reason);
}

// Keyboard-interactive log-in with the password typed: the server asks in
// rounds, and the password answers its one hidden prompt once. A prompt
// shown as typed (a user name, a code) or more than one hidden prompt asks
// for what the dialog does not have; a server that asks for the password
// again refused it, and sending it again would only count against the user.
int answerPrompts(ssh_session ssh, const QByteArray& password, const QString& user) {
    // Rounds without prompts (OpenSSH's PAM ends with one) cost nothing, but
    // a server that never stops asking is not let go on for ever.
    constexpr int MostRounds = 8;
    bool answered = false;
    int result = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    for (int round = 0; result == SSH_AUTH_INFO; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(ssh);
        if (prompts > 1)
            throw ESockError(QStringLiteral("Authentication refused: the server asks user %1 for "
                                            "more than the password")
                                 .arg(user));
        if (round >= MostRounds || (prompts == 1 && answered))
            return SSH_AUTH_DENIED;
        if (prompts == 1) {
            char echo = 0;
            const char* prompt = ssh_userauth_kbdint_getprompt(ssh, 0, &echo);
            if (echo)
                throw ESockError(QStringLiteral("Authentication refused: the server asks user %1 "
                                                "for \"%2\", which is not the password")
                                     .arg(user, fromC(prompt).trimmed()));
            if (ssh_userauth_kbdint_setanswer(ssh, 0, password.constData()) < 0)
                return SSH_AUTH_ERROR;
            answered = true;
        }
        result = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    }
    return result;
}

QString joinPath(const QString& folder, const QString& name) {
    if (name.startsWith('/'))
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// How OpenSSH's tools write the server's name in known_hosts.
QString knownHostsName(const QString& host, int port) {
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

QString fingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return QStringLiteral("(unknown)");
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    const QString fingerprint = fromC(text);
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    return fingerprint;
}

// The fingerprint of the first key `knownHosts` holds for `host` (as
// knownHostsName writes it); libssh tells only that the key differs.
QString knownFingerprint(const QByteArray& knownHosts, const QString& host) {
    QFile file(QFile::decodeName(knownHosts));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray name = host.toUtf8();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ssh_knownhosts_entry* entry = nullptr;
        if (ssh_known_hosts_parse_line(name.constData(), line.constData(), &entry) == SSH_OK &&
            entry && entry->publickey) {
            const QString fingerprint = fingerprintOf(entry->publickey);
            ssh_knownhosts_entry_free(entry);
            return fingerprint;
        }
        ssh_knownhosts_entry_free(entry);
    }
    return {};
}

} // namespace

// One connection: the SSH session and the SFTP channel on it. Used by one
// thread at a time: the worker during a step, the caller between steps.
struct SftpClient::Session {
    ssh_session ssh = ssh_new();
    sftp_session sftp = nullptr;
    // The server's key and what the known hosts say about it, found by the
    // connect step for the caller to judge.
    ssh_known_hosts_e known = SSH_KNOWN_HOSTS_ERROR;
    QString keyType;
    QString fingerprint;
    QString knownFingerprint;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (sftp)
            sftp_free(sftp);
        if (ssh)
            ssh_free(ssh); // closes the socket; nothing more is said
    }

    // Cuts a blocked step short from another thread: its next read or write
    // fails at once. The session is of no use afterwards.
    void breakOff() const {
        const socket_t fd = ssh_get_fd(ssh);
        if (fd != SSH_INVALID_SOCKET)
            ::shutdown(fd, SHUT_RDWR);
    }
};

class SftpClient::BusyScope {
public:
    explicit BusyScope(SftpClient& client) : m_client(client) {
        if (client.m_busy)
            throw Exception(BusyMessage);
        client.m_busy = true;
        client.m_cancel.clear();
    }
    ~BusyScope() { m_client.m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    SftpClient& m_client;
};

SftpClient::SftpClient(QObject* parent) : QObject(parent) {}

SftpClient::~SftpClient() = default;

bool SftpClient::Connected() const {
    return m_connected && m_session && ssh_is_connected(m_session->ssh);
}

void SftpClient::dropConnection() {
    m_session.reset();
    m_connected = false;
}

void SftpClient::requireConnected() {
    if (!Connected()) {
        dropConnection();
        throw Exception(QStringLiteral("Not Connected"));
    }
}

void SftpClient::Abort() {
    if (m_busy)
        m_cancel.set();
}

void SftpClient::runStep(const QString& what, const std::function<void()>& job,
                         WorkerJob::Stop stop, const std::function<void(qint64)>& progress) {
    Session* session = m_session.get();
    WorkerJob::End end = WorkerJob::End::Done;
    try {
        end = m_job.run(
            job, WaitLimitMs, &m_cancel, stop, [session] { session->breakOff(); }, progress);
    } catch (const ESockError&) {
        // The connection failed: the session is of no more use.
        dropConnection();
        throw;
    }
    switch (end) {
    case WorkerJob::End::Done:
        return;
    case WorkerJob::End::TimedOut:
        dropConnection();
        throw ESockError(QStringLiteral("%1 timed out: the server did not answer").arg(what));
    case WorkerJob::End::Cancelled:
        if (stop == WorkerJob::Stop::Cooperative)
            throw EAbortError(AbortedMessage);
        dropConnection();
        throw EAbortError(QStringLiteral("%1 aborted: the connection was dropped").arg(what));
    case WorkerJob::End::Quitting:
        dropConnection();
        taviro::Abort();
    }
}

void SftpClient::Connect() {
    BusyScope busy(*this);
    if (Connected())
        return;
    dropConnection();
    if (Port < 1 || Port > 65535)
        throw ESockError(QStringLiteral("Port %1 is not between 1 and 65535").arg(Port));
    // The name must lead somewhere before libssh is given it; this look-up is
    // bounded and cancellable like every other.
    lookUpServer(Host, WaitLimitMs, &m_cancel);

    m_session = std::make_unique<Session>();
    Session& s = *m_session;
    if (!s.ssh)
        throw ESockError(QStringLiteral("Cannot start an SSH session"));
    const QByteArray host = Host.toUtf8();
    const unsigned int port = unsigned(Port);
    const QString sshDir = SshDir.isEmpty() ? QDir::homePath() + "/.ssh" : SshDir;
    const QByteArray dir = QFile::encodeName(sshDir);
    const QByteArray knownHosts = QFile::encodeName(sshDir + "/known_hosts");
    // The user's OpenSSH configuration is not read: a Host alias there would
    // send the upload somewhere the dialog does not show.
    const bool readConfig = false;
    ssh_options_set(s.ssh, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s.ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s.ssh, SSH_OPTIONS_SSH_DIR, dir.constData());
    ssh_options_set(s.ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(s.ssh, SSH_OPTIONS_PROCESS_CONFIG, &readConfig);
    // Every write waits for the server's answer: a small request held back by
    // Nagle's algorithm until the last one's acknowledgement costs the
    // delayed-acknowledgement time on every block.
    const int noDelay = 1;
    ssh_options_set(s.ssh, SSH_OPTIONS_NODELAY, &noDelay);
    if (!UserID.isEmpty()) {
        const QByteArray user = UserID.toUtf8();
        ssh_options_set(s.ssh, SSH_OPTIONS_USER, user.constData());
    }
    if (WaitLimitMs > 0) {
        const long seconds = (WaitLimitMs + 999) / 1000;
        ssh_options_set(s.ssh, SSH_OPTIONS_TIMEOUT, &seconds);
    }

    runStep(QStringLiteral("Connect"), [&s, &knownHosts, host = Host, port] {
        if (ssh_connect(s.ssh) != SSH_OK)
            throw ESockError(
                QStringLiteral("Connection Failed: %1").arg(fromC(ssh_get_error(s.ssh))));
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(s.ssh, &key) != SSH_OK)
            throw ESockError(QStringLiteral("The server showed no host key"));
        s.keyType = fromC(ssh_key_type_to_char(ssh_key_type(key)));
        s.fingerprint = fingerprintOf(key);
        ssh_key_free(key);
        s.known = ssh_session_is_known_server(s.ssh);
        if (s.known == SSH_KNOWN_HOSTS_CHANGED || s.known == SSH_KNOWN_HOSTS_OTHER)
            s.knownFingerprint = knownFingerprint(knownHosts, knownHostsName(host, int(port)));
    });
    try {
        checkHostKey();
    } catch (...) {
        dropConnection();
        throw;
    }

    const QByteArray password = Password.toUtf8();
    const QString user = UserID;
    const QString keysIn = sshDir;
    runStep(QStringLiteral("Log-in"), [&s, password, user, keysIn] {
        int result = SSH_AUTH_DENIED;
        if (!password.isEmpty()) {
            result = ssh_userauth_password(s.ssh, nullptr, password.constData());
            // Servers that check passwords through PAM often take them only
            // as the answer to a keyboard-interactive prompt.
            if (result == SSH_AUTH_DENIED &&
                (ssh_userauth_list(s.ssh, nullptr) & SSH_AUTH_METHOD_INTERACTIVE))
                result = answerPrompts(s.ssh, password, user);
        } else {
            result = ssh_userauth_publickey_auto(s.ssh, nullptr, nullptr);
        }
        if (result == SSH_AUTH_ERROR)
            throw ESockError(
                QStringLiteral("Authentication failed: %1").arg(fromC(ssh_get_error(s.ssh))));
        if (result != SSH_AUTH_SUCCESS)
            throw ESockError(
                password.isEmpty()
                    ? QStringLiteral("Authentication refused: the server took none of the SSH "
                                     "agent's keys nor those in %1 for user %2")
                          .arg(keysIn, user)
                    : QStringLiteral("Authentication refused: wrong password for user %1")
                          .arg(user));
        s.sftp = sftp_new(s.ssh);
        if (!s.sftp || sftp_init(s.sftp) != SSH_OK)
            throw ESockError(
                QStringLiteral("The server offers no SFTP: %1").arg(fromC(ssh_get_error(s.ssh))));
    });
    QString home;
    runStep(QStringLiteral("Connect"), [&s, &home] {
        char* path = sftp_canonicalize_path(s.sftp, ".");
        home = path ? fromC(path) : QStringLiteral("/");
        ssh_string_free_char(path);
    });
    m_directory = home;
    m_connected = true;
}

void SftpClient::checkHostKey() {
    Session& s = *m_session;
    switch (s.known) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString knownHosts =
            (SshDir.isEmpty() ? QDir::homePath() + "/.ssh" : SshDir) + "/known_hosts";
        throw ESockError(
            QStringLiteral("The host key of %1 has changed: it was %2, the server now shows "
                           "%3 (%4). Someone may be listening in; the connection was refused. "
                           "If the server's key was really replaced, remove the old entry "
                           "with: ssh-keygen -f \"%5\" -R \"%6\"")
                .arg(knownHostsName(Host, Port),
                     s.knownFingerprint.isEmpty() ? QStringLiteral("another key")
                                                  : s.knownFingerprint,
                     s.fingerprint, s.keyType, knownHosts, knownHostsName(Host, Port)));
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    default:
        throw ESockError(
            QStringLiteral("Cannot read the known hosts: %1").arg(fromC(ssh_get_error(s.ssh))));
    }
    if (!Trust)
        throw ESockError(QStringLiteral("The host key of %1 (%2 %3) is unknown")
                             .arg(knownHostsName(Host, Port), s.keyType, s.fingerprint));
    HostKeyProblem problem;
    problem.host = Host;
    problem.port = quint16(Port);
    problem.keyType = s.keyType;
    problem.fingerprint = s.fingerprint;
    const TrustAnswer answer = Trust->askHostKey(problem);
    if (answer == TrustAnswer::Cancel)
        taviro::Abort();
    if (m_cancel.isSet() || !ssh_is_connected(s.ssh))
        throw ESockError(QStringLiteral("Connection Failed: the server closed the connection"));
    if (answer == TrustAnswer::Always && ssh_session_update_known_hosts(s.ssh) != SSH_OK)
        throw ESockError(
            QStringLiteral("Cannot write the known hosts: %1").arg(fromC(ssh_get_error(s.ssh))));
}

void SftpClient::Disconnect() {
    BusyScope busy(*this);
    if (!m_session)
        return;
    if (Connected()) {
        Session& s = *m_session;
        runStep(QStringLiteral("Disconnect"), [&s] {
            // The channel goes first: ssh_disconnect frees it.
            sftp_free(s.sftp);
            s.sftp = nullptr;
            ssh_disconnect(s.ssh);
        });
    }
    dropConnection();
}

void SftpClient::ChangeDir(const QString& directory) {
    BusyScope busy(*this);
    requireConnected();
    Session& s = *m_session;
    const QByteArray wanted = joinPath(m_directory, directory).toUtf8();
    QString resolved;
    runStep(QStringLiteral("Change Dir"), [&s, &wanted, &resolved, &directory] {
        char* path = sftp_canonicalize_path(s.sftp, wanted.constData());
        if (!path)
            throw Exception(
                QStringLiteral("Cannot change to %1: %2").arg(directory, serverText(s.ssh)));
        resolved = fromC(path);
        const QByteArray resolvedPath(path);
        ssh_string_free_char(path);
        sftp_attributes attributes = sftp_stat(s.sftp, resolvedPath.constData());
        if (!attributes)
            throw Exception(
                QStringLiteral("Cannot change to %1: %2").arg(directory, serverText(s.ssh)));
        const bool folder = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(attributes);
        if (!folder)
            throw Exception(
                QStringLiteral("Cannot change to %1: it is not a folder").arg(directory));
    });
    m_directory = resolved;
}

void SftpClient::Upload(const QString& localFile, const QString& remoteName) {
    BusyScope busy(*this);
    requireConnected();
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file %1").arg(localFile));
    const qint64 total = file.size();
    const QString name = remoteName.isEmpty() ? QFileInfo(localFile).fileName() : remoteName;
    const QString target = joinPath(m_directory, name);
    const QString folder = folderOf(target);
    const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 16);
    // Hidden, so a web server that lists folders does not show it meanwhile.
    const QByteArray temporary = joinPath(folder, ".taviro-upload-" + suffix).toUtf8();
    const QByteArray aside = joinPath(folder, ".taviro-old-" + suffix).toUtf8();
    const QByteArray targetPath = target.toUtf8();
    const QByteArray folderPath = folder.toUtf8();
    Session& s = *m_session;
    WorkerJob& job = m_job;
    bool allSent = false;

    runStep(
        QStringLiteral("Upload"),
        [&] {
            // A page replaced keeps the permissions it had, so the web server
            // can still read it.
            mode_t mode = 0644;
            if (sftp_attributes old = sftp_stat(s.sftp, targetPath.constData())) {
                if (old->type == SSH_FILEXFER_TYPE_REGULAR)
                    mode = old->permissions & 07777;
                sftp_attributes_free(old);
            }
            sftp_file remote =
                sftp_open(s.sftp, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL, mode);
            if (!remote) {
                if (sftp_get_error(s.sftp) == SSH_FX_PERMISSION_DENIED)
                    throw Exception(QStringLiteral("Permission denied: the server lets you write "
                                                   "no file in %1")
                                        .arg(folder));
                throw Exception(QStringLiteral("Cannot create a file in %1: %2")
                                    .arg(folder, serverText(s.ssh)));
            }
            SftpWrites writes(remote);
            // Ends the writes and removes what they left on the server; false
            // when the channel is out of step with libssh and was cut instead.
            auto cleanUp = [&] {
                writes.finish();
                if (writes.broken()) {
                    s.breakOff();
                    return false;
                }
                sftp_close(remote);
                sftp_unlink(s.sftp, temporary.constData());
                return true;
            };
            auto giveUp = [&](const QString& message) {
                if (!cleanUp())
                    throw ESockError(message);
                throw Exception(message);
            };
            auto writeFailed = [&] {
                writes.finish();
                // Asked before the temporary file goes and frees its space.
                giveUp(uploadFailure(writes.broken() ? nullptr : s.sftp, folderPath, name,
                                     writes.reason()));
            };
            job.setReported(0);
            for (;;) {
                if (job.stopRequested()) {
                    // A connection cut meanwhile is dropped, not kept.
                    if (!cleanUp())
                        throw ESockError(QStringLiteral("Upload aborted: %1").arg(writes.reason()));
                    job.honourStop();
                    return;
                }
                const QByteArray block = file.read(WriteBlock);
                if (block.isEmpty()) {
                    if (file.error() != QFileDevice::NoError)
                        giveUp(QStringLiteral("Cannot read file %1").arg(localFile));
                    break;
                }
                if (!writes.write(block))
                    writeFailed();
                job.setReported(writes.sent());
            }
            if (!writes.finish())
                writeFailed();
            job.bump();
            if (sftp_close(remote) != SSH_NO_ERROR) {
                const QString reason = uploadFailure(s.sftp, folderPath, name, serverText(s.ssh));
                sftp_unlink(s.sftp, temporary.constData());
                throw Exception(reason);
            }
            job.bump();
            // In one step where the server offers it, so the page is never
            // missing, not even for a moment.
            QString refusal;
            switch (replaceInOneStep(s.sftp, temporary, targetPath, refusal)) {
            case SftpReplace::Done:
                return;
            case SftpReplace::Refused:
                sftp_unlink(s.sftp, temporary.constData());
                throw Exception(QStringLiteral("Cannot put %1 in place: %2").arg(target, refusal));
            case SftpReplace::Broken:
                s.breakOff();
                throw ESockError(QStringLiteral("Cannot put %1 in place: %2").arg(target, refusal));
            case SftpReplace::NotOffered:
                break;
            }
            // SFTP's own rename does not replace: an existing page is moved
            // aside first and removed once the new one stands in its place.
            if (sftp_rename(s.sftp, temporary.constData(), targetPath.constData()) == SSH_OK)
                return;
            const bool exists =
                sftp_get_error(s.sftp) != SSH_FX_NO_SUCH_FILE &&
                sftp_rename(s.sftp, targetPath.constData(), aside.constData()) == SSH_OK;
            if (exists &&
                sftp_rename(s.sftp, temporary.constData(), targetPath.constData()) == SSH_OK) {
                sftp_unlink(s.sftp, aside.constData());
                return;
            }
            const QString reason = serverText(s.ssh);
            if (exists)
                sftp_rename(s.sftp, aside.constData(), targetPath.constData());
            sftp_unlink(s.sftp, temporary.constData());
            throw Exception(QStringLiteral("Cannot put %1 in place: %2").arg(target, reason));
        },
        WorkerJob::Stop::Cooperative,
        [this, total, &allSent](qint64 sent) {
            emit uploadProgress(sent, total);
            if (sent == total && !allSent) {
                allSent = true;
                emit uploadSent();
            }
        });
}

} // namespace taviro
