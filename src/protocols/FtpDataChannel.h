#pragma once

#include <memory>

namespace taviro {

class CancelFlag;
class FtpControl;
class TSocket;

// How a transfer's data connection comes about. Active: the client listens and
// names its port with "PORT"; the server connects. Passive: the server listens
// and names its port ("EPSV", or "PASV"); the client connects. Either way the
// transfer itself (and, later, the encryption of the channel) sees only the
// finished connection.
class FtpDataChannel {
public:
    virtual ~FtpDataChannel() = default;

    // Before the transfer command: agrees on the data connection with the
    // server. Raises the server's refusal or what failed locally.
    virtual void prepare(FtpControl& control) = 0;

    // After the server accepted the transfer command: hands the finished data
    // connection to `data`. `cancel` is the user's Abort. A refusal the server
    // sends meanwhile on the control connection is raised; true when its final
    // word on the transfer came already (a "226" ahead of the data), which is
    // then control.reply().
    virtual bool open(FtpControl& control, TSocket& data, CancelFlag& cancel) = 0;
};

// With `tls`, the connection is made able to turn to TLS; the transfer then
// starts TLS on it.
std::unique_ptr<FtpDataChannel> makeDataChannel(bool passive, bool tls = false);

} // namespace taviro
