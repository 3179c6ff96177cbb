#pragma once

#include "FtpDataChannel.h"
#include "Socket.h"

namespace taviro {

// Active mode: a listening socket on the address the server knows the client
// by (the control connection's local address), named with "PORT", and only a
// connection from the server's own address taken from it.
class FtpActiveChannel : public FtpDataChannel {
public:
    explicit FtpActiveChannel(bool tls = false) : m_tls(tls) {}
    void prepare(FtpControl& control) override;
    bool open(FtpControl& control, TSocket& data, CancelFlag& cancel) override;

private:
    TListener m_listener;
    bool m_tls;
};

} // namespace taviro
