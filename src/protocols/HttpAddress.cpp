/*
 * Turns typed addresses and Location headers into HttpAddress values and builds the GET request
 * for one. `split` is the common parser: it refuses control characters, recognizes a scheme
 * through `schemeOf`, takes the host between the "//" and the next "/", "?" or "#", drops the
 * fragment, reads a port and converts non-ASCII host names to their ACE form. `SplitHttpAddress`
 * calls it with plain http as the default. `ResolveLocation` either calls it with the previous
 * request's secure flag or merges a relative reference into the previous path. `HttpRequestBytes`
 * percent-encodes the path's non-ASCII bytes and checks every part for control bytes again.
 */
#include "HttpAddress.h"

#include "Exceptions.h"
#include "NumberConvert.h"

#include <algorithm>
#include <optional>
#include <QStringList>
#include <QUrl>

namespace taviro {

namespace {

// Below 0x20 or DEL; CR and LF are among these, so a refused character is one that could end a
// request line.
bool isControl(char16_t c) {
    return c < 0x20 || c == 0x7F;
}

bool hasControlCharacter(QStringView text) {
    for (QChar c : text) {
        if (isControl(c.unicode()))
            return true;
    }
    return false;
}

void refuseControlCharacters(QStringView text) {
    if (hasControlCharacter(text))
        throw Exception(QStringLiteral("The address contains a control character"));
}

bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Schemes a user may type or paste without "//" after them. Anything else
// before a ":" is a host and its port ("localhost:8080").
bool isSchemeWithoutSlashes(const QString& name) {
    // Built once, on the first call; `schemeOf` lowercases the name before looking it up.
    static const QStringList names = {
        QStringLiteral("http"),       QStringLiteral("https"), QStringLiteral("ftp"),
        QStringLiteral("ftps"),       QStringLiteral("sftp"),  QStringLiteral("file"),
        QStringLiteral("mailto"),     QStringLiteral("news"),  QStringLiteral("data"),
        QStringLiteral("javascript"), QStringLiteral("tel")};
    return names.contains(name);
}

// The scheme that starts `address` ("http", "ftp", ...), in small letters;
// nothing when the address starts with a host.
std::optional<QString> schemeOf(const QString& address) {
    if (address.isEmpty() || !isAsciiLetter(address.front()))
        return std::nullopt;
    qsizetype i = 1;
    while (i < address.size() &&
           (isAsciiLetter(address[i]) || address[i].isDigit() || address[i] == QLatin1Char('+') ||
            address[i] == QLatin1Char('-') || address[i] == QLatin1Char('.')))
        ++i;
    if (i >= address.size() || address[i] != QLatin1Char(':'))
        return std::nullopt;
    const QString name = address.first(i).toLower();
    // `mid` returns fewer characters near the end, so "x:" or "x:/" simply fails the comparison.
    if (address.mid(i + 1, 2) == QLatin1String("//") || isSchemeWithoutSlashes(name))
        return name;
    return std::nullopt;
}

// RFC 3986, section 5.2.4: "." and ".." segments taken out of a path that
// starts with "/".
QString removeDotSegments(const QString& path) {
    // "/a/b/../c" splits into "", "a", "b", "..", "c". The empty first segment stands for the
    // leading "/" and is skipped, so the result is "/a/c".
    const QStringList segments = path.split(QLatin1Char('/'));
    QStringList out;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        const bool last = i == segments.size() - 1;
        if (segment == QLatin1String(".")) {
            // A final "." or ".." adds an empty segment so the result keeps its trailing slash:
            // "/a/b/.." becomes "/a/".
            if (last)
                out << QString();
        } else if (segment == QLatin1String("..")) {
            // A ".." at the root stays at the root: "/../x" becomes "/x".
            if (!out.isEmpty())
                out.removeLast();
            if (last)
                out << QString();
        } else {
            out << segment;
        }
    }
    return QLatin1Char('/') + out.join(QLatin1Char('/'));
}

QByteArray percentEncodedUtf8(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes of 0x80 and above are escaped: "é" (UTF-8 C3 A9) becomes "%C3%A9", while
        // ASCII, "%" included, is copied as it is.
        if (byte < 0x80) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

bool hasControlByte(QByteArrayView bytes) {
    for (const char c : bytes) {
        // The same rule as `isControl`, applied to bytes; bytes from 0x80 up pass.
        if (isControl(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

} // namespace

namespace {

// `secure`: what an address without a scheme gets (one that starts with "//"
// keeps the scheme of the page it came from).
HttpAddress split(const QString& address, bool secure) {
    if (address.isEmpty())
        throw Exception(QStringLiteral("Empty URL"));
    refuseControlCharacters(address);

    qsizetype hostStart = 0;
    if (const std::optional<QString> scheme = schemeOf(address)) {
        const qsizetype afterColon = scheme->size() + 1;
        const bool slashes = address.mid(afterColon, 2) == QLatin1String("//");
        if (*scheme != QLatin1String("http") && *scheme != QLatin1String("https"))
            throw Exception(
                QStringLiteral("Only http:// and https:// addresses can be fetched, not %1:%2")
                    .arg(*scheme, slashes ? QStringLiteral("//") : QString()));
        if (!slashes)
            throw Exception(
                QStringLiteral("The address lacks the \"//\" after \"%1:\"").arg(*scheme));
        // A scheme in the address overrides the default passed in.
        secure = *scheme == QLatin1String("https");
        hostStart = afterColon + 2;
    } else if (const qsizetype slash = address.indexOf(QLatin1Char('/'));
               slash >= 0 && address.mid(slash + 1, 1) == QLatin1String("/")) {
        // "//" counts where a scheme puts it, at the first "/": a "//" further
        // on is part of the path ("/p?next=//x" names no host).
        hostStart = slash + 2;
    }

    // The host ends at the path, the query or the fragment.
    qsizetype hostEnd = hostStart;
    // Without "//" the host starts at 0: "example.com/a" gives host "example.com", and "h?q" gives
    // host "h" and path "?q".
    while (hostEnd < address.size() && address[hostEnd] != QLatin1Char('/') &&
           address[hostEnd] != QLatin1Char('?') && address[hostEnd] != QLatin1Char('#'))
        ++hostEnd;
    QString hostPart = address.mid(hostStart, hostEnd - hostStart);
    QString path = address.mid(hostEnd);
    if (const qsizetype hash = path.indexOf(QLatin1Char('#')); hash >= 0)
        path.truncate(hash);
    // A path that starts with a query gets a slash ("?q" becomes "/?q"), and an empty one becomes
    // "/".
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));

    if (hostPart.startsWith(QLatin1Char('[')))
        throw Exception(QStringLiteral(
            "An IPv6 address cannot be fetched: use a host name or an IPv4 address"));
    if (hostPart.contains(QLatin1Char('@')))
        throw Exception(QStringLiteral(
            "An address with a user name or password (before \"@\") cannot be fetched"));

    HttpAddress result;
    result.path = path;
    result.secure = secure;
    result.port = secure ? 443 : 80;
    // Only the first colon splits host from port: "h:8080" gives port 8080, and "h:0" or "h:70000"
    // is refused by the range check.
    if (const qsizetype colon = hostPart.indexOf(QLatin1Char(':')); colon >= 0) {
        const QString portText = hostPart.mid(colon + 1);
        const int port = StrToInt(portText);
        if (port < 1 || port > 65535)
            throw Exception(QStringLiteral("'%1' is not a valid port number").arg(portText));
        result.port = port;
        hostPart.truncate(colon);
    }
    bool ascii = true;
    // Only a host with a character of 0x80 or above is converted; an ASCII host goes out as typed,
    // letter case unchanged.
    for (QChar c : hostPart)
        ascii = ascii && c.unicode() < 0x80;
    if (!ascii) {
        // `QUrl::toAce` returns an empty array for a name it cannot encode, which is turned into
        // the refusal.
        const QByteArray ace = QUrl::toAce(hostPart);
        if (ace.isEmpty())
            throw Exception(QStringLiteral("'%1' is not a valid host name").arg(hostPart));
        hostPart = QString::fromLatin1(ace);
    }
    result.host = hostPart;
    return result;
}

} // namespace

// A typed address without a scheme becomes plain http on port 80.
HttpAddress SplitHttpAddress(const QString& address) {
    return split(address, false);
}

HttpAddress ResolveLocation(const HttpAddress& from, const QString& location) {
    refuseControlCharacters(location);
    // A scheme, a "//", or a host and port ahead of any path: a whole address.
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    qsizetype firstDelimiter = location.size();
    for (const QChar d : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = location.indexOf(d);
        if (at >= 0)
            firstDelimiter = std::min(firstDelimiter, at);
    }
    if (location.startsWith(QLatin1String("//")) || (colon >= 0 && colon < firstDelimiter))
        return split(location, from.secure);

    // A reference relative to the page asked for (RFC 3986, section 5.2.2).
    QString reference = location;
    if (const qsizetype hash = reference.indexOf(QLatin1Char('#')); hash >= 0)
        reference.truncate(hash);
    const qsizetype refQuery = reference.indexOf(QLatin1Char('?'));
    const QString refPath = refQuery < 0 ? reference : reference.first(refQuery);
    const qsizetype baseQuery = from.path.indexOf(QLatin1Char('?'));
    const QString basePath = baseQuery < 0 ? from.path : from.path.first(baseQuery);

    HttpAddress next = from;
    // An empty path part keeps the page: "?q" on "/a/b?x" gives "/a/b?q", and an empty or
    // fragment-only location keeps "/a/b?x".
    if (refPath.isEmpty()) {
        next.path =
            basePath + (refQuery >= 0 ? reference.mid(refQuery)
                                      : (baseQuery >= 0 ? from.path.mid(baseQuery) : QString()));
        return next;
    }
    QString merged;
    if (refPath.startsWith(QLatin1Char('/')))
        merged = refPath;
    else
        merged = basePath.first(basePath.lastIndexOf(QLatin1Char('/')) + 1) + refPath;
    if (!merged.startsWith(QLatin1Char('/')))
        merged.prepend(QLatin1Char('/'));
    // The query is appended after dot removal, so ".." inside a query is never treated as a
    // segment.
    next.path = removeDotSegments(merged) + (refQuery >= 0 ? reference.mid(refQuery) : QString());
    return next;
}

QByteArray HttpRequestBytes(const HttpAddress& address, const QByteArray& cookie) {
    const QByteArray path = percentEncodedUtf8(address.path);
    const QByteArray host = address.host.toUtf8();
    // Checked after encoding, on exactly the bytes that will be written, whatever their source.
    if (hasControlByte(path) || hasControlByte(host) || hasControlByte(cookie))
        throw Exception(QStringLiteral("The request would hold a control character"));
    QByteArray request;
    // The Host line carries the name alone; the port chosen by the address goes only into the
    // connection.
    request += "GET " + path + " HTTP/1.0\r\n";
    request += "Host: " + host + "\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    request += "\r\n";
    return request;
}

} // namespace taviro
