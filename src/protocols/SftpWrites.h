#pragma once

#include <cstdint>
#include <deque>
#include <libssh/sftp.h>
#include <QByteArray>
#include <QString>

namespace taviro {

// Writes a file's bytes to a remote file opened with libssh, with several
// write requests on their way at once, as OpenSSH's own client does: libssh
// 0.10's sftp_write waits for the server's answer to each request before the
// next goes out, which leaves the connection idle for a round trip per block.
//
// The requests and their answers go over the SFTP channel directly, in the
// protocol's own framing, while libssh has no request of its own open; every
// answer is awaited and checked before libssh is used again (finish()), so
// libssh never sees an answer it did not ask for. Used by one thread at a time.
class SftpWrites {
public:
    // Requests on their way at most; each holds up to the block size given
    // to write(), so this bounds the memory an upload takes on both sides.
    static constexpr int Depth = 64;

    explicit SftpWrites(sftp_file file);
    SftpWrites(const SftpWrites&) = delete;
    SftpWrites& operator=(const SftpWrites&) = delete;

    // Sends `data` as the next part of the file, first awaiting the oldest
    // answer when Depth requests are open. False once the server refused a
    // write or the connection failed: broken() says which.
    bool write(const QByteArray& data);
    // Awaits every open request's answer. False as write().
    bool finish();

    // Bytes handed to the connection, from the start of the file.
    qint64 sent() const { return m_offset; }
    // After a false: the server's own message, or what went wrong.
    QString reason() const { return m_reason; }
    // The connection failed or the server answered out of turn: what is on
    // the channel is no longer known, and libssh must not read it.
    bool broken() const { return m_broken; }

private:
    bool awaitOldest();
    // Notes a failure; `channelBroken` where the connection failed or the
    // server's answer made no sense, rather than a write refused.
    bool fail(bool channelBroken, const QString& reason);

    sftp_file m_file;
    uint32_t m_nextId;
    qint64 m_offset = 0;
    // The ids of the requests awaiting their answers.
    std::deque<uint32_t> m_open;
    // Something failed: a write refused, or the channel broken.
    bool m_failed = false;
    QString m_reason;
    bool m_broken = false; // the channel is out of step: nothing more is read
};

enum class SftpReplace {
    Done,
    NotOffered, // the server has no one-step replace: the caller must do it another way
    Refused,    // the server answered no; `reason` says why, the connection goes on
    Broken,     // the connection failed or answered out of turn: libssh must not read it
};

// Renames `from` over an existing `to` in one step, with OpenSSH's
// posix-rename extension, so the name never stands empty: the protocol's own
// rename refuses a name that exists. Like SftpWrites, it speaks on the channel
// directly and reads its one answer before returning.
SftpReplace replaceInOneStep(sftp_session sftp, const QByteArray& from, const QByteArray& to,
                             QString& reason);

} // namespace taviro
