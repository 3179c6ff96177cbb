#include "FtpControl.h"

#include "AnsiCodec.h"
#include "Exceptions.h"

#include <algorithm>

namespace taviro {

namespace {

// Commands go out in the document's single-byte code page; a character it
// cannot hold becomes "?", as it would in the editor.
QByteArray encode(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one character, one "?"
        const int byte = AnsiCodec::fromUnicode(ch);
        out += byte >= 0 && !ch.isSurrogate() ? char(byte) : '?';
    }
    return out;
}

QString decode(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out += AnsiCodec::toUnicode(static_cast<unsigned char>(c));
    return out;
}

const QString ReplyTooLong =
    QStringLiteral("The server's reply is too long (over 64 KiB); the connection was closed");

} // namespace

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
    switch (status) {
    case SockStatus::TimedOut:
        throw ESockError(QStringLiteral("Timed out waiting for the server's reply"));
    case SockStatus::TooLong:
        throw ESockError(ReplyTooLong);
    case SockStatus::Cancelled:
        // Only the application quitting ends a control wait: nothing to show.
        throw EAbort();
    default:
        throw ESockError(systemError);
    }
}

void FtpControl::send(const QString& command) {
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')))
        throw Exception(QStringLiteral("A line break cannot be sent to the server"));
    const SockStatus status = m_socket.write(encode(command) + "\r\n", waitLimitMs);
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
    return decode(m_reply.firstLine());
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
