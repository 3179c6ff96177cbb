#pragma once

#include "FtpReply.h"
#include "Socket.h"

#include <QHostAddress>
#include <QString>

namespace taviro {

// The control connection of an FTP session: commands go out as lines, replies
// come back whole. A failure of the connection itself (time-out, a reply too
// long, the connection lost) drops it, since the session is then out of step,
// and raises the message the user reads.
class FtpControl {
public:
    // The longest a single wait may go without any progress.
    int waitLimitMs = 60000;

    SockStatus connectTo(const QHostAddress& server, quint16 port);
    bool isOpen() const { return m_socket.isOpen(); }
    // Drops the connection at once, without QUIT.
    void drop();
    // Closes it in an orderly way, after a QUIT.
    void close();
    QHostAddress localAddress() const { return m_socket.localAddress(); }
    QHostAddress peerAddress() const { return m_socket.peerAddress(); }
    // For a data channel that waits for the server: the control connection may
    // speak in the meantime.
    TSocket& socket() { return m_socket; }

    // Sends `command` followed by CR LF. A line break inside it would smuggle
    // in a command of its own: refused before anything is sent.
    void send(const QString& command);
    // Reads the next reply, all its lines, and returns its code.
    int readReply();
    const FtpReplyParser& reply() const { return m_reply; }
    // The first line of the last reply, as the user reads it: the text a
    // refusal reports.
    QString replyText() const;

    // A broken transfer is answered on the control connection, often a moment
    // after the break: the next command waits a little for that answer rather
    // than take it for its own reply.
    void setReplyOwed(bool owed) { m_replyOwed = owed; }
    // Before a new command: the owed reply, if any, and whatever else the
    // server said unasked, read and thrown away.
    void throwAwayUnread();

private:
    [[noreturn]] void fail(SockStatus status);

    static constexpr int OwedReplyWaitMs = 3000;
    TSocket m_socket;
    FtpReplyParser m_reply;
    bool m_replyOwed = false;
};

} // namespace taviro
