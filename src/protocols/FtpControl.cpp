#include "FtpControl.h"

#include "AnsiCodec.h"
#include "Exceptions.h"
#include "FtpOutcome.h"

#include <algorithm>
#include <QStringDecoder>

namespace taviro {

namespace {

bool isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool codePageHolds(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSurrogate() || !AnsiCodec::canEncode(text[i]))
            return false;
    }
    return true;
}

// Whether a FEAT reply lists UTF8: one feature a line, each line starting with
// a blank (RFC 2389).
bool announcesUtf8(const QByteArray& reply) {
    for (const QByteArray& line : reply.split('\n')) {
        if (!line.startsWith(' '))
            continue;
        const QByteArray feature = line.trimmed().split(' ').value(0);
        if (feature.compare("UTF8", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

SockStatus FtpControl::connectTo(const QHostAddress& server, quint16 port) {
    m_replyOwed = false;
    m_names = Names::Unknown;
    return m_socket.connectTo(server, port, waitLimitMs, cancel);
}

void FtpControl::drop() {
    m_socket.abort();
    m_replyOwed = false;
    m_names = Names::Unknown;
}

void FtpControl::close() {
    m_socket.close(waitLimitMs);
}

void FtpControl::fail(SockStatus status) {
    const QString systemError = m_socket.errorText();
    const bool byUser = cancel && cancel->isSet();
    drop();
    raiseFtpOutcome(FtpStep::Reply, status, byUser, systemError);
}

void FtpControl::refuseLineBreaks(const QString& text) {
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        throw Exception(QStringLiteral("A line break cannot be sent to the server"));
}

QByteArray FtpControl::encode(const QString& text) const {
    if (m_names == Names::Utf8)
        return text.toUtf8();
    return AnsiCodec::encode(text);
}

void FtpControl::send(const QString& command) {
    refuseLineBreaks(command);
    const SockStatus status = m_socket.write(encode(command) + "\r\n", waitLimitMs, cancel);
    if (status != SockStatus::Ok)
        fail(status);
}

int FtpControl::readReply(std::optional<QDeadlineTimer> deadline) {
    // A server that sends a reply a line at a time, each in good time, must
    // still finish it within the limit.
    if (!deadline)
        deadline = waitLimitMs > 0 ? QDeadlineTimer(waitLimitMs) : noDeadline();
    m_reply.reset();
    while (!m_reply.complete()) {
        QByteArray line;
        const SockStatus status =
            m_socket.readLine(line, FtpReplyParser::MaxLineLength, waitLimitMs, cancel,
                              TimeoutFrom::LastData, *deadline);
        if (status != SockStatus::Ok)
            fail(status);
        m_reply.feed(line);
        if (m_reply.failed())
            fail(SockStatus::TooLong);
    }
    return m_reply.code();
}

QString FtpControl::replyText() const {
    // Servers that speak UTF-8 answer in it; others in their code page.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(m_reply.firstLine());
    if (utf8.hasError())
        return AnsiCodec::decode(m_reply.firstLine());
    return text;
}

void FtpControl::requireSendable(const QString& text, const QString& what) {
    if (isAscii(text))
        return;
    if (m_names == Names::Unknown) {
        m_names = Names::CodePage;
        send(QStringLiteral("FEAT"));
        const int code = readReply();
        if (code >= 200 && code <= 299 && announcesUtf8(m_reply.text())) {
            // Some servers speak UTF-8 only once asked; others always do and
            // refuse the question. Either way the names go in UTF-8.
            send(QStringLiteral("OPTS UTF8 ON"));
            readReply();
            m_names = Names::Utf8;
        }
    }
    if (m_names == Names::CodePage && !codePageHolds(text))
        throw Exception(what + QStringLiteral(" holds characters that the server's code page "
                                              "(Windows-1252) cannot carry, and the server does "
                                              "not announce UTF-8"));
}

void FtpControl::throwAwayUnread() {
    if (m_replyOwed) {
        // No answer is fine too.
        m_replyOwed = false;
        FtpReplyParser late;
        const int limit = waitLimitMs > 0 ? std::min(waitLimitMs, OwedReplyWaitMs) : OwedReplyWaitMs;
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
