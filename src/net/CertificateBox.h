#pragma once

#include "TlsPeer.h"

#include <QString>

namespace taviro {

// How the program judges a certificate the system's authorities do not vouch
// for: the "Untrusted certificate" box (through the prompts, so tests can
// answer it), and the fingerprints the user always trusts, per host and port,
// in the user's settings.
class TCertificateBox : public CertificateTrust {
public:
    // A key of its own: the editor's preferences key must not come into being
    // before its preferences do.
    static inline const QString SettingsKey =
        QStringLiteral("\\Software\\plomix\\taviro certificates\\");
    static inline const QString TrustedKey = QStringLiteral("Always trusted");

    QByteArray trustedFingerprint(const QString& host, quint16 port) override;
    void storeTrusted(const QString& host, quint16 port, const QByteArray& fingerprint) override;
    TrustAnswer ask(const CertificateProblem& problem) override;

    // What the box says.
    static QString text(const CertificateProblem& problem);
};

// The one the network clients use.
TCertificateBox& certificateBox();

// The question about a peer nobody vouches for, certificate or host key:
// "Trust once", `alwaysTrustText` (before "Trust once" when `alwaysTrustFirst`),
// and Cancel, which is the default.
TrustAnswer askTrust(const QString& caption, const QString& text, const QString& alwaysTrustText,
                     bool alwaysTrustFirst = false);

} // namespace taviro
