#pragma once

#include "HostKeyTrust.h"
#include "Socket.h"
#include "WorkerJob.h"

#include <memory>
#include <QObject>
#include <QString>

namespace taviro {

// SFTP client for uploading one file at a time, on libssh. libssh's SFTP calls
// only block, so each operation runs them on a worker thread while the caller
// waits with the event loop turning (WorkerJob); questions to the user are
// asked on the caller's thread, between the steps. Failures are raised:
//  - ESockError: the connection ("Null Remote Address", "Connection Failed",
//    a refused or changed host key, refused authentication, time-outs);
//    EAbortError when Abort stopped an upload;
//  - Exception: what the server refused (a missing folder, no permission, a
//    full disk), "Not Connected", a busy client, a local file that cannot be
//    opened.
class SftpClient : public QObject {
    Q_OBJECT
public:
    explicit SftpClient(QObject* parent = nullptr);
    ~SftpClient() override; // drops the connection without a word to the server

    // Connection properties, read by Connect.
    QString Host;
    int Port = 22;
    QString UserID;
    // Empty: the user's SSH agent, then their keys in SshDir.
    QString Password;
    // Where known_hosts and the user's keys are; empty means ~/.ssh.
    QString SshDir;
    // Asks about unknown host keys; without it they fail Connect.
    HostKeyTrust* Trust = nullptr;
    // The longest any step may go without progress. 0: no limit.
    int WaitLimitMs = 60000;

    void Connect();
    void Disconnect();
    // Relative to the current folder; resolved by the server.
    void ChangeDir(const QString& directory);
    // Writes the file to a temporary name beside the target and renames it
    // over the target at the end, so the target is never half written. An
    // empty remote name stores the file under its own name, without folder.
    void Upload(const QString& localFile, const QString& remoteName);
    // Stops the running operation: an upload before its next block, removing
    // the temporary file; Connect, Change Dir and Disconnect at once, dropping
    // the connection. Does nothing when no operation runs.
    void Abort();

    bool Connected() const;
    bool Busy() const { return m_busy; }
    // The server's folder uploads go to, as the server resolved it.
    QString currentDirectory() const { return m_directory; }

    static inline const QString BusyMessage =
        QStringLiteral("Another SFTP command is still running. Wait until it has finished");
    static inline const QString AbortedMessage = QStringLiteral("Upload aborted");

signals:
    // During an upload: bytes sent of the file's size, a few times a second.
    void uploadProgress(qint64 sent, qint64 total);
    // Every byte of the file is on its way: the server's word on them and the
    // file put in place are awaited.
    void uploadSent();

private:
    struct Session;
    class BusyScope;
    void requireConnected();
    void dropConnection();
    void checkHostKey();
    // Runs `job` on the worker, raising `what` timed out, the silent abort
    // when the program quits, and the job's own failure.
    void runStep(const QString& what, const std::function<void()>& job,
                 WorkerJob::Stop stop = WorkerJob::Stop::BreakOff,
                 const std::function<void(qint64)>& progress = {});

    std::unique_ptr<Session> m_session;
    bool m_connected = false;
    bool m_busy = false;
    CancelFlag m_cancel;
    WorkerJob m_job;
    QString m_directory;
};

} // namespace taviro
