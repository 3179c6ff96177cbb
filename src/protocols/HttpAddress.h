#pragma once

#include <QByteArray>
#include <QString>

namespace taviro {

// A web address as the HTTP client asks for it: the host (a name or a dotted IPv4
// address), the port, and the path as typed (a query included).
struct HttpAddress {
    QString host;
    int port = 80;
    QString path;
    bool secure = false; // https: TLS, port 443 unless one is given

    bool operator==(const HttpAddress&) const = default;
};

// Splits an address typed by the user. With "//" in it (as after a scheme) the
// host is what lies between that "//" and the next "/"; otherwise it is
// everything before the first "/". A "?" or "#" right after the host ends it too.
// The path starts at that "/" and is "/" when there is none; a fragment ("#...")
// is left out, as browsers leave it out. "host:port" selects the port. A host
// name with letters beyond ASCII goes in its ASCII form ("xn--...").
// Raises, before any connection:
//  - "Empty URL";
//  - another scheme than http and https ("Only http:// and https:// addresses can
//    be fetched, not ftp://"), or "http:" without its "//";
//  - an IPv6 literal ("[::1]"), a user name or password before "@";
//  - "'<port>' is not a valid integer value", a port outside 1..65535;
//  - control characters, which would let the address write request lines of its
//    own.
HttpAddress SplitHttpAddress(const QString& address);

// Where a Location header sends the next request after `from`: a full address
// or one starting with "//" (which keeps `from`'s scheme) is split as a typed one; anything else is
// a reference relative to `from`'s path, resolved as RFC 3986 (section 5.2) says
// ("b.htm" beside the page, "../up.htm" a folder up, "?q" the same page). A
// control character is refused as in a typed address.
HttpAddress ResolveLocation(const HttpAddress& from, const QString& location);

// The request for `path` on `host`: request line, Host line (the name alone, never
// the port), a Cookie line with `cookie`'s bytes when there is one, the empty
// line; CR LF after each. The path goes out in UTF-8, each byte above 0x7F
// escaped as "%XX", as browsers send it; what is ASCII goes out as typed.
// Raises "The request would hold a control character" for a byte below 0x20 or
// DEL in any part, whatever its source.
QByteArray HttpRequestBytes(const HttpAddress& address, const QByteArray& cookie = {});

} // namespace taviro
