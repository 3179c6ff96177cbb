/*
 * Keeps the fingerprints the user always trusts, one per host and port, as hex text under a
 * settings key of its own, and builds and asks the untrusted-certificate question.
 * trustedFingerprint and storeTrusted name the stored value the same way through valueName, so a
 * fingerprint written for a host and port is the one read back for them. ask builds the message
 * with text and hands it to askTrust, which turns the prompt's answer into a TrustAnswer.
 */
#include "CertificateBox.h"

#include "Prompts.h"
#include "RsRegistry.h"

#include <QLocale>

namespace taviro {

namespace {

// The host is lowercased, so "Example.org" and "example.org" on port 443 share the one value
// "example.org:443".
QString valueName(const QString& host, quint16 port) {
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

// The C locale and UTC keep the date text the same whatever the user's locale and time zone; a
// date that is not valid reads "unknown".
QString dateText(const QDateTime& when) {
    return when.isValid()
               ? QLocale::c().toString(when.toUTC(), QStringLiteral("yyyy-MM-dd HH:mm")) +
                     QStringLiteral(" UTC")
               : QStringLiteral("unknown");
}

} // namespace

// A function-local static: created on the first call and shared by every later one.
TCertificateBox& certificateBox() {
    static TCertificateBox box;
    return box;
}

QByteArray TCertificateBox::trustedFingerprint(const QString& host, quint16 port) {
    TRsRegistry reg;
    reg.BaseKey = SettingsKey;
    reg.TargetKey = TrustedKey;
    reg.TargetValue = valueName(host, port);
    // Settings that cannot be read trust nothing: the box is asked instead.
    reg.OnReadError = [](TRsRegistry*) {};
    const QString stored = reg.ReadString();
    // An empty value, or the text "None", gives the empty array, which matches no fingerprint.
    if (stored.isEmpty() || stored == QLatin1String("None"))
        return {};
    return QByteArray::fromHex(stored.toLatin1());
}

void TCertificateBox::storeTrusted(const QString& host, quint16 port,
                                   const QByteArray& fingerprint) {
    TRsRegistry reg;
    reg.BaseKey = SettingsKey;
    reg.TargetKey = TrustedKey;
    reg.TargetValue = valueName(host, port);
    reg.WriteString(QString::fromLatin1(fingerprint.toHex()));
}

QString TCertificateBox::text(const CertificateProblem& problem) {
    QString text;
    // The changed-certificate warning comes first, ahead of the reasons.
    if (problem.changed)
        text += QStringLiteral("The certificate of %1 has changed since you chose to always "
                               "trust it.\n\n")
                    .arg(problem.host);
    text += QStringLiteral("The certificate of %1 (port %2) is not trusted: %3.\n\n")
                .arg(problem.host)
                .arg(problem.port)
                .arg(problem.reasons.join(QStringLiteral(", ")));
    text += QStringLiteral("Issued by: %1\n").arg(problem.issuer);
    text += QStringLiteral("Valid from %1 to %2\n")
                .arg(dateText(problem.validFrom), dateText(problem.validUntil));
    text += QStringLiteral("SHA-256 fingerprint: %1").arg(problem.fingerprintText());
    return text;
}

TrustAnswer askTrust(const QString& caption, const QString& text, const QString& alwaysTrustText,
                     bool alwaysTrustFirst) {
    MessageRequest box;
    box.caption = caption;
    box.text = text;
    box.buttons = MsgButtons::TrustOnceAlwaysCancel;
    box.alwaysTrustText = alwaysTrustText;
    box.alwaysTrustFirst = alwaysTrustFirst;
    box.icon = MsgIcon::Question;
    box.defaultButton = MsgResult::Cancel;
    // Any result but the two trust buttons, Cancel included, counts as Cancel.
    switch (prompts().messageBox(box)) {
    case MsgResult::TrustOnce:
        return TrustAnswer::Once;
    case MsgResult::AlwaysTrust:
        return TrustAnswer::Always;
    default:
        return TrustAnswer::Cancel;
    }
}

TrustAnswer TCertificateBox::ask(const CertificateProblem& problem) {
    return askTrust(QStringLiteral("Untrusted certificate"), text(problem),
                    QStringLiteral("Always trust"));
}

} // namespace taviro
