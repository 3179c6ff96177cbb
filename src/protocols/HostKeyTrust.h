#pragma once

#include "TlsPeer.h"

#include <QString>

namespace taviro {

// A server whose SSH host key the user's known hosts do not hold, as the user
// is told about it.
struct HostKeyProblem {
    QString host;
    quint16 port = 22;
    QString keyType;     // as the key names itself: "ssh-ed25519", "rsa-sha2-512", ...
    QString fingerprint; // "SHA256:..." as ssh-keygen -l prints it
};

// Asks the user whether to trust an unknown host key: Always writes it to the
// known hosts, Once lets this connection go on, Cancel ends it. A client
// without one refuses every unknown key. A key that differs from the one
// known is never asked about: it is refused.
class HostKeyTrust {
public:
    virtual ~HostKeyTrust() = default;
    virtual TrustAnswer askHostKey(const HostKeyProblem& problem) = 0;
};

} // namespace taviro
