#pragma once

#include "HostKeyTrust.h"

namespace taviro {

// The "Unknown host key" box: asks through the prompts whether to trust an SSH
// server's key that the known hosts do not hold. Enter and Esc cancel.
class THostKeyBox : public HostKeyTrust {
public:
    static inline const QString Caption = QStringLiteral("Unknown host key");
    static inline const QString RememberText = QStringLiteral("Trust and remember");

    TrustAnswer askHostKey(const HostKeyProblem& problem) override;
    static QString text(const HostKeyProblem& problem);
};

// The one box the program's SFTP connections ask through.
THostKeyBox& hostKeyBox();

} // namespace taviro
