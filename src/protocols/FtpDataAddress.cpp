/*
 * Builds the argument of PORT and reads the server's data port out of EPSV and PASV replies. Both
 * readers take their numbers through number(), which reads a run of at most a given count of
 * digits and moves a shared position past it. A reply that does not fit the expected shape gives
 * nothing rather than a partial value.
 */
#include "FtpDataAddress.h"

namespace taviro {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of at most `maxDigits` digits starting at `at`; moves `at`
// past it.
std::optional<int> number(QByteArrayView text, qsizetype& at, int maxDigits) {
    int value = 0;
    int digits = 0;
    while (at < text.size() && isDigit(text[at])) {
        // The digit count is checked before each digit is added, so the value stays far from
        // overflow: "123456" with a limit of 5 gives nothing.
        if (++digits > maxDigits)
            return std::nullopt;
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

} // namespace

QString PortArgument(const QHostAddress& address, quint16 port) {
    const quint32 ip = address.toIPv4Address();
    // The high and low byte of the port: 4660 gives 4660 >> 8 = 18 and 4660 & 0xff = 52, the
    // "18,52" of the header's example.
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xff)
        .arg((ip >> 8) & 0xff)
        .arg(ip & 0xff)
        .arg(port >> 8)
        .arg(port & 0xff);
}

std::optional<quint16> EpsvPort(QByteArrayView reply) {
    const qsizetype open = reply.indexOf('(');
    // The "(" needs at least three delimiters and one digit after it: "(|||6446|)" has open + 4 at
    // the '6'.
    if (open < 0 || open + 4 >= reply.size())
        return std::nullopt;
    // RFC 2428: any printable character but a digit may be the delimiter.
    const char d = reply[open + 1];
    if (d < 33 || d > 126 || isDigit(d) || reply[open + 2] != d || reply[open + 3] != d)
        return std::nullopt;
    qsizetype at = open + 4;
    const std::optional<int> port = number(reply, at, 5);
    // After the port must come the fourth delimiter and then ')'.
    if (!port || *port < 1 || *port > 65535 || at + 1 >= reply.size() || reply[at] != d ||
        reply[at + 1] != ')')
        return std::nullopt;
    return quint16(*port);
}

std::optional<PasvTarget> PasvReply(QByteArrayView reply) {
    // Past the reply code, the first run of six numbers separated by commas.
    for (qsizetype start = 3; start < reply.size(); ++start) {
        // A candidate run starts only at a digit with no digit before it, so a number is never
        // read from its middle.
        if (!isDigit(reply[start]) || isDigit(reply[start - 1]))
            continue;
        qsizetype at = start;
        int parts[6];
        bool whole = true;
        for (int i = 0; i < 6 && whole; ++i) {
            const std::optional<int> n = number(reply, at, 3);
            // Each of the first five numbers must be followed by a comma, which at++ consumes. A
            // failed candidate is dropped, and the scan goes on from the next position.
            whole = n && *n <= 255 && (i == 5 || (at < reply.size() && reply[at++] == ','));
            if (whole)
                parts[i] = *n;
        }
        if (!whole)
            continue;
        // 18,52 gives 18 * 256 + 52 = 4660.
        const quint16 port = quint16(parts[4] * 256 + parts[5]);
        // A zero port ends the search at once; no later run is tried.
        if (port == 0)
            return std::nullopt;
        const quint32 ip = quint32(parts[0]) << 24 | quint32(parts[1]) << 16 |
                           quint32(parts[2]) << 8 | quint32(parts[3]);
        return PasvTarget{QHostAddress(ip), port};
    }
    return std::nullopt;
}

} // namespace taviro
