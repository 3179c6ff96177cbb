#include "FtpControl.h"

#include "AnsiCodec.h"
#include "Exceptions.h"
#include "FtpOutcome.h"

#include <algorithm>

namespace taviro {

namespace {} // namespace

SockStatus FtpControl::connectTo(const QHostAddress& server, quint16 port) {
    m_replyOwed = false;
    return m_socket.connectTo(server, port, waitLimitMs);
}

void FtpControl::drop() {
    m_socket.abort();
    m_replyOwed = false;
}

void FtpControl::close() {
    m_socket.close(waitLimitMs);
}

void FtpControl::fail(SockStatus status) {
    const QString systemError = m_socket.errorText();
    drop();
    // Only the application quitting ends a control wait: nothing to show then.
    raiseFtpOutcome(FtpStep::Reply, status, false, systemError);
}

void FtpControl::send(const QString& command) {
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')))
        throw Exception(QStringLiteral("A line break cannot be sent to the server"));
    // Commands go out in the document's single-byte code page; a character it
    // cannot hold becomes "?", as it would in the editor.
    const SockStatus status = m_socket.write(AnsiCodec::encode(command) + "\r\n", waitLimitMs);
    if (status != SockStatus::Ok)
        fail(status);
}

int FtpControl::readReply() {
    m_reply.reset();
    while (!m_reply.complete()) {
        QByteArray line;
        const SockStatus status =
            m_socket.readLine(line, FtpReplyParser::MaxLineLength, waitLimitMs);
        if (status != SockStatus::Ok)
            fail(status);
        m_reply.feed(line);
        if (m_reply.failed())
            fail(SockStatus::TooLong);
    }
    return m_reply.code();
}

QString FtpControl::replyText() const {
    return AnsiCodec::decode(m_reply.firstLine());
}

void FtpControl::throwAwayUnread() {
    if (m_replyOwed) {
        // No answer is fine too.
        m_replyOwed = false;
        FtpReplyParser late;
        const int limit = std::min(waitLimitMs, OwedReplyWaitMs);
        while (!late.complete() && !late.failed()) {
            QByteArray line;
            if (m_socket.readLine(line, FtpReplyParser::MaxLineLength, limit) != SockStatus::Ok)
                break;
            late.feed(line);
        }
    }
    // Anything else the server said unasked.
    m_socket.readAvailable();
}

} // namespace taviro
