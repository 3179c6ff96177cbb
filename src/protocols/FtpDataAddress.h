#pragma once

#include <optional>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

namespace taviro {

// The argument of "PORT" for a data connection awaited at `address` (IPv4) and
// `port`: the address's four bytes, then the port's high and low byte, as six
// decimal numbers separated by commas ("192,0,2,7,18,52").
QString PortArgument(const QHostAddress& address, quint16 port);

// The port of an "EPSV" reply ("229 Entering Extended Passive Mode (|||6446|)"):
// the number between the third and the fourth of four equal delimiters inside
// the parentheses. Nothing for a reply that names no port from 1 to 65535.
std::optional<quint16> EpsvPort(QByteArrayView reply);

// What a "PASV" reply names: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)",
// with or without the parentheses, taken from the first six comma-separated
// numbers of the line, each 0 to 255; the port must not be 0.
struct PasvTarget {
    QHostAddress address; // what the server named; never connected to as such
    quint16 port = 0;
};
std::optional<PasvTarget> PasvReply(QByteArrayView reply);

} // namespace taviro
