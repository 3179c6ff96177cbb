#pragma once

#include "FtpControl.h"
#include "FtpDataAddress.h"
#include "Socket.h"
#include "TlsPeer.h"

#include <QObject>
#include <QString>

class QFile;

namespace taviro {

// FTP client for uploading one file at a time: no proxy, no transfer type set,
// active mode unless Passive is set. Every operation blocks its caller while
// the event loop keeps turning, and reports failure by raising:
//  - FTPException: the server refused; the message is its reply's first line
//    as received (code and line break included);
//  - ESockError: the connection failed ("Null Remote Address", "Connection
//    Failed", "Accepting Canceled", "Error creating Data Connection", time-outs,
//    the system's error text), EAbortError for "Socket send aborted";
//  - Exception: "Not Connected", a busy client, a file that cannot be opened.
// In active mode the only commands it sends are USER, PASS, CWD, PORT, STOR and
// QUIT; passive mode sends EPSV (and PASV) in place of PORT; FTP over TLS adds
// AUTH TLS before the log-in, PBSZ and PROT after it.
class TNMFTP : public QObject {
    Q_OBJECT
public:
    explicit TNMFTP(QObject* parent = nullptr);
    ~TNMFTP() override; // drops the control connection without QUIT

    // Connection properties, read by Connect.
    QString Host;
    int Port = 21;
    QString UserID;
    QString Password;
    // The data connection: false, the client listens (PORT); true, the client
    // connects to the port the server names (EPSV, PASV).
    bool Passive = false;
    // None: the conversation and the data in clear. Explicit: "AUTH TLS"
    // after the greeting, and every data connection in TLS too; a server that
    // refuses ends the Connect, nothing falls back to clear text.
    enum class TlsMode { None, Explicit };
    TlsMode Tls = TlsMode::None;
    // Asks the user about certificates the system does not trust, and keeps
    // the ones always trusted; without it, such a certificate fails Connect.
    CertificateTrust* Trust = nullptr;

    // The longest a single wait may go without any progress, and a reply may
    // take as a whole, before the operation fails: a server that stops
    // answering, or answers a byte at a time, must not hold the dialog for
    // ever. 0: no limit.
    int WaitLimitMs = 60000;
    // Preliminary replies ("120 ready in a minute") taken before the one that
    // counts; a server that sends only those is given up.
    int MaxPreliminaryReplies = 5;

    void Connect();
    void Disconnect();
    void ChangeDir(const QString& directory);
    // An empty remote name stores the file under its own name, without folder.
    void Upload(const QString& localFile, const QString& remoteName);
    // Stops the running operation: an upload before its data connection is
    // accepted or before the next block is sent; Connect, Change Dir and
    // Disconnect at once, dropping the connection, whose conversation is then
    // out of step. Does nothing when no operation runs.
    void Abort();

    bool Connected() const;
    // An operation is running; a second one would be refused.
    bool Busy() const { return m_busy; }

    static inline const QString BusyMessage =
        QStringLiteral("Another FTP command is still running. Wait until it has finished");

signals:
    // During an upload: bytes handed to the system of the file's size, a few
    // times a second.
    void uploadProgress(qint64 sent, qint64 total);
    // Every byte is on its way and the data connection closed: the server's
    // word on the transfer is awaited.
    void uploadSent();
    // The server has confirmed the transfer.
    void uploadDone();

private:
    class BusyScope;
    void requireConnected();
    void dropConnection();
    void quitAfterRefusal();
    void sendData(TSocket& data, QFile& file);
    void logIn();
    bool logInOrAsk();
    void secureControl();
    void secureData(TSocket& data);

    FtpControl m_control;
    bool m_connected = false;
    bool m_busy = false;
    CancelFlag m_cancel;
    TlsPeer m_tls;
};

} // namespace taviro
