#pragma once

#include "FtpReply.h"
#include "Socket.h"

#include <optional>
#include <QHostAddress>
#include <QString>

namespace taviro {

// The control connection of an FTP session: commands go out as lines, replies
// come back whole. A failure of the connection itself (time-out, a reply too
// long, the connection lost, the user's Abort) drops it, since the session is
// then out of step, and raises the message the user reads.
//
// Names go out in the single-byte code page (Windows-1252) unless the server
// announced UTF-8 in its FEAT reply and was asked for it (OPTS UTF8 ON); the
// client asks only when a name holds a character beyond ASCII, so a session
// with plain names sends no other commands than it needs.
class FtpControl {
public:
    // The longest a single wait may go without any progress, and a reply may
    // take as a whole; 0: no limit.
    int waitLimitMs = 60000;
    // Ends the waits for replies when set; none while it is null.
    CancelFlag* cancel = nullptr;
    // Preliminary replies ("1xx") taken before the one that counts.
    int maxPreliminaryReplies = 5;
    static inline const QString NeverReady =
        QStringLiteral("The server never became ready: it sent only preliminary replies");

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

    // Sends `command` followed by CR LF, its names encoded as agreed.
    void send(const QString& command);
    // Reads the next reply, all its lines, and returns its code. The reply must
    // come whole within the wait limit, or by `deadline` when one is given.
    int readReply(std::optional<QDeadlineTimer> deadline = std::nullopt);
    const FtpReplyParser& reply() const { return m_reply; }
    // The first line of the last reply, as the user reads it: the text a
    // refusal reports.
    QString replyText() const;

    // Raises, before anything is sent, for a line break in `text`, which would
    // end the command and start one of its own.
    static void refuseLineBreaks(const QString& text);
    // Makes sure `text` can go to the server: asks the server about UTF-8 the
    // first time a text needs it, and raises for what the server's code page
    // cannot carry. `what` names the text in the message ("The password").
    void requireSendable(const QString& text, const QString& what);

    // A broken transfer is answered on the control connection, often a moment
    // after the break: the next command waits a little for that answer rather
    // than take it for its own reply.
    void setReplyOwed(bool owed) { m_replyOwed = owed; }
    // Before a new command: the owed reply, if any, and whatever else the
    // server said unasked, read and thrown away.
    void throwAwayUnread();

private:
    [[noreturn]] void fail(SockStatus status);
    QByteArray encode(const QString& text) const;

    enum class Names { Unknown, CodePage, Utf8 };
    static constexpr int OwedReplyWaitMs = 3000;
    TSocket m_socket;
    FtpReplyParser m_reply;
    bool m_replyOwed = false;
    Names m_names = Names::Unknown;
};

} // namespace taviro
