#include "HostKeyBox.h"

#include "Prompts.h"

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
    MessageRequest box;
    box.caption = Caption;
    box.text = text(problem);
    box.buttons = MsgButtons::TrustOnceAlwaysCancel;
    box.alwaysTrustText = RememberText;
    box.icon = MsgIcon::Question;
    box.defaultButton = MsgResult::Cancel;
    switch (prompts().messageBox(box)) {
    case MsgResult::TrustOnce:
        return TrustAnswer::Once;
    case MsgResult::AlwaysTrust:
        return TrustAnswer::Always;
    default:
        return TrustAnswer::Cancel;
    }
}

} // namespace taviro
