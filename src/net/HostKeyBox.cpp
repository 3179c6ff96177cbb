#include "HostKeyBox.h"

#include "CertificateBox.h"

namespace taviro {

THostKeyBox& hostKeyBox() {
    static THostKeyBox box;
    return box;
}

QString THostKeyBox::text(const HostKeyProblem& problem) {
    return QStringLiteral("The SSH server %1 (port %2) shows a host key that is not among your "
                          "known hosts. Trust it only if it is the server's own key, as its "
                          "administrator gives it.\n\n"
                          "Key type: %3\n"
                          "Fingerprint: %4")
        .arg(problem.host)
        .arg(problem.port)
        .arg(problem.keyType, problem.fingerprint);
}

TrustAnswer THostKeyBox::askHostKey(const HostKeyProblem& problem) {
    // Remembering the key is what a user who checked it wants: it comes first.
    return askTrust(Caption, text(problem), RememberText, true);
}

} // namespace taviro
