#include "NMHTTP.h"

#include "AnsiCodec.h"
#include "Exceptions.h"
#include "HttpAddress.h"
#include "HttpAnswer.h"
#include "HttpOutcome.h"

#include <QSslSocket>
#include <QStringDecoder>

namespace taviro {

namespace {

// Text a server sent in a header: UTF-8 where it is valid UTF-8, as servers
// send it today, otherwise the bytes of the single-byte code page.
QString headerText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return AnsiCodec::decode(bytes);
    return text;
}

bool hasControlByte(const QByteArray& bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool isRedirect(int status) {
    switch (status) {
    case 300:
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

QDeadlineTimer boundOf(int ms) {
    return ms > 0 ? QDeadlineTimer(ms, Qt::PreciseTimer) : noDeadline();
}

QString seconds(int ms) {
    return QString::number(ms / 1000.0);
}

void refuseWithoutTls(const HttpAddress& address) {
    if (address.secure && !QSslSocket::supportsSsl())
        throw Exception(QStringLiteral("HTTP Secure Socket is not supported"));
}

} // namespace

void TNMHTTP::Cancel() {
    if (m_busy)
        m_cancel.set();
}

void TNMHTTP::Get(const QString& address) {
    // The running request is left alone: nothing of it is touched here.
    if (m_busy)
        throw ESockError(BusyMessage);
    HttpAddress target = SplitHttpAddress(address);
    refuseWithoutTls(target);
    m_busy = true;
    m_tls = TlsPeer{};
    m_tls.trust = Trust;
    m_cancel.clear();
    struct Release {
        bool& busy;
        ~Release() { busy = false; }
    } release{m_busy};

    if (Port == 0)
        Port = 80;
    const QDeadlineTimer whole = boundOf(RequestLimitMs);
    QByteArray cookie;
    for (int redirects = 0;; ++redirects) {
        request(target, cookie, whole);
        if (!isRedirect(Status) || m_location.isEmpty())
            return;
        if (redirects == MaxRedirects)
            throw ESockError(QStringLiteral("Too many redirects (more than %1)").arg(MaxRedirects));
        // The redirecting answer's cookie goes along with the repeated request,
        // unless it holds a byte that would end the line it goes in.
        cookie = hasControlByte(m_cookieSent) ? QByteArray() : m_cookieSent;
        target = ResolveLocation(target, m_location);
        refuseWithoutTls(target);
    }
}

// The connection, and for https the TLS handshake. A certificate nobody trusts
// is put to the user once the handshake has ended, and the connection made
// again if they trust it.
void TNMHTTP::openConnection(TSocket& socket, const HttpAddress& address, QDeadlineTimer whole) {
    const auto fail = [&](HttpStep step, SockStatus status) {
        if (status == SockStatus::Overdue && whole.hasExpired())
            raiseHttpOutcome(HttpStep::Whole, status, m_cancel.isSet(), socket.errorText(),
                             {seconds(RequestLimitMs)});
        raiseHttpOutcome(step, status, m_cancel.isSet(), socket.errorText(),
                         step == HttpStep::Handshake ? QStringList{address.host, socket.errorText()}
                                                     : QStringList{});
    };
    QHostAddress server;
    try {
        server = lookUpServer(address.host, TimeOut, &m_cancel, whole);
    } catch (const EAbort&) {
        if (m_cancel.isSet())
            fail(HttpStep::Connect, SockStatus::Cancelled);
        throw;
    }
    for (;;) {
        socket.setTlsCapable(address.secure);
        if (const SockStatus made =
                socket.connectTo(server, quint16(address.port), TimeOut, &m_cancel, whole);
            made != SockStatus::Ok)
            fail(HttpStep::Connect, made);
        if (!address.secure)
            return;
        m_tls.host = address.host;
        m_tls.port = quint16(address.port);
        const SockStatus secured = socket.startTls(m_tls, TimeOut, &m_cancel, whole);
        if (secured == SockStatus::Ok)
            return;
        if (secured != SockStatus::Untrusted)
            fail(HttpStep::Handshake, secured);
        socket.abort();
        m_tls.askUser();
    }
}

void TNMHTTP::request(const HttpAddress& address, const QByteArray& cookie, QDeadlineTimer whole) {
    Body.clear();
    Header.clear();
    ReceivedCookie.clear();
    Status = 0;
    m_location.clear();
    m_cookieSent.clear();

    TSocket socket;
    // A wait over the whole request's bound reports that bound, whichever wait
    // it was.
    const auto fail = [&](HttpStep step, SockStatus status, const QString& limit = {}) {
        if (status == SockStatus::Overdue && whole.hasExpired())
            raiseHttpOutcome(HttpStep::Whole, status, m_cancel.isSet(), socket.errorText(),
                             {seconds(RequestLimitMs)});
        raiseHttpOutcome(step, status, m_cancel.isSet(), socket.errorText(), {limit});
    };

    openConnection(socket, address, whole);

    if (const SockStatus sent =
            socket.write(HttpRequestBytes(address, cookie), TimeOut, &m_cancel, whole);
        sent != SockStatus::Ok)
        fail(HttpStep::Send, sent);

    // Each status and header line must arrive within the time-out, and all of
    // them within the header's bound.
    const QDeadlineTimer headerBound = std::min(boundOf(HeaderLimitMs), whole);
    HttpAnswerParser answer(HttpAnswerParser::MaxLineLength, AnswerLimit);
    QByteArray line;
    while (answer.phase() != HttpAnswerParser::Phase::Body) {
        // Room for the longest line the parser takes, its CR LF, and one byte to
        // tell a line that is too long.
        const SockStatus read = socket.readLine(line, HttpAnswerParser::MaxLineLength + 3, TimeOut,
                                                &m_cancel, TimeoutFrom::Start, headerBound);
        if (read != SockStatus::Ok)
            fail(HttpStep::Header, read,
                 read == SockStatus::Overdue
                     ? seconds(HeaderLimitMs)
                     : HttpAnswerParser::limitText(HttpAnswerParser::Error::LineTooLong));
        answer.feed(line);
        if (answer.phase() == HttpAnswerParser::Phase::Failed)
            throw ESockError(answer.errorText());
    }
    Status = answer.status();
    Header = answer.header();
    m_cookieSent = answer.cookie();
    ReceivedCookie = headerText(m_cookieSent);
    if (answer.hasLocation())
        m_location = headerText(answer.location());

    // The body: up to the end of the connection, or to the length the server
    // announced; each pause within the time-out.
    const qint64 total = answer.contentLength();
    const qint64 room = AnswerLimit - answer.bytesReceived();
    emit Progress(0, total);
    QByteArray body;
    const SockStatus read = socket.readToEnd(
        body, room, TimeOut, &m_cancel, [this, total](qint64 n) { emit Progress(n, total); }, total,
        whole);
    if (read != SockStatus::Ok)
        fail(HttpStep::Body, read,
             HttpAnswerParser::limitText(HttpAnswerParser::Error::AnswerTooLarge,
                                         HttpAnswerParser::MaxLineLength, AnswerLimit));
    // A server that closed before the length it announced broke the transfer: a
    // short page is never taken for the whole one.
    if (total >= 0 && body.size() < total)
        throw ESockError(QStringLiteral("The connection ended after %1 of %2 bytes of the page")
                             .arg(body.size())
                             .arg(total));
    Body = std::move(body);
}

} // namespace taviro
