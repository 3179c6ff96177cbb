#pragma once

#include "FtpDataChannel.h"
#include "Socket.h"

namespace taviro {

// Passive mode: "EPSV", or "PASV" where the server does not know EPSV (it
// answers 500 or 502), then a connection to the port the server named, always
// on the address of the control connection. The address a PASV reply names is
// never used: a server behind NAT often names its private one, and a hostile
// one could aim the client at a third machine.
class FtpPassiveChannel : public FtpDataChannel {
public:
    explicit FtpPassiveChannel(bool tls = false) : m_tls(tls) {}
    void prepare(FtpControl& control) override;
    bool open(FtpControl& control, TSocket& data, CancelFlag& cancel) override;

private:
    TSocket m_socket;
    bool m_tls;
};

} // namespace taviro
