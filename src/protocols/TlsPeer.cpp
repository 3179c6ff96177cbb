/*
 * Decides whether a TLS certificate the system rejected may still be accepted, and otherwise turns
 * it into a problem the user can be asked about. accepts compares the certificate's SHA-256 digest
 * with the fingerprints trusted during this command and with the one stored for host and port. On
 * no match it records the reasons, issuer, validity and fingerprint. askUser then consumes that
 * problem: it throws when there is no trust object, remembers the fingerprint on Once or Always,
 * and aborts on Cancel.
 */
#include "TlsPeer.h"

#include "Exceptions.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslError>

namespace taviro {

namespace {

// Several library errors map to one phrase, and accepts drops duplicates, so "issued by an unknown
// authority" appears only once even when UnableToGetIssuerCertificate and CertificateUntrusted
// both come.
QString reasonOf(const QSslError& error) {
    switch (error.error()) {
    case QSslError::CertificateExpired:
        return QStringLiteral("expired");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("not yet valid");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("self-signed");
    case QSslError::HostNameMismatch:
        return QStringLiteral("issued for another host");
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("issued by an unknown authority");
    default:
        return error.errorString();
    }
}

// Missing attributes are skipped. A certificate with only a common name and a country gives those
// two, joined by ", ".
QString issuerOf(const QSslCertificate& certificate) {
    QStringList parts;
    for (const auto attribute : {QSslCertificate::CommonName, QSslCertificate::Organization,
                                 QSslCertificate::CountryName}) {
        const QStringList values = certificate.issuerInfo(attribute);
        if (!values.isEmpty())
            parts << values.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString CertificateProblem::fingerprintText() const {
    return QString::fromLatin1(fingerprint.toHex(':').toUpper());
}

bool TlsPeer::accepts(const QSslCertificate& certificate, const QList<QSslError>& errors) {
    const QByteArray fingerprint = certificate.digest(QCryptographicHash::Sha256);
    const QByteArray stored = trust ? trust->trustedFingerprint(host, port) : QByteArray();
    // A null certificate is never accepted by a fingerprint match.
    if (!certificate.isNull() && (m_trustedOnce.contains(fingerprint) || stored == fingerprint))
        return true;
    m_problem = CertificateProblem{};
    m_problem.host = host;
    m_problem.port = port;
    for (const QSslError& error : errors) {
        const QString reason = reasonOf(error);
        if (!m_problem.reasons.contains(reason))
            m_problem.reasons << reason;
    }
    m_problem.issuer = issuerOf(certificate);
    m_problem.validFrom = certificate.effectiveDate();
    m_problem.validUntil = certificate.expiryDate();
    m_problem.fingerprint = fingerprint;
    // Any stored fingerprint here differs from this one, because a match would have returned
    // above.
    m_problem.changed = !stored.isEmpty();
    // A null certificate fills m_problem but leaves nothing for askUser, so the handshake simply
    // fails.
    m_hasProblem = !certificate.isNull();
    return false;
}

void TlsPeer::askUser() {
    if (!m_hasProblem)
        return;
    // Cleared before asking, so a throw or an abort leaves no problem to be asked about again.
    m_hasProblem = false;
    if (!trust)
        throw ESockError(QStringLiteral("The certificate of %1 is not trusted (%2)")
                             .arg(host, m_problem.reasons.join(QStringLiteral(", "))));
    switch (trust->ask(m_problem)) {
    case TrustAnswer::Always:
        trust->storeTrusted(host, port, m_problem.fingerprint);
        // Always also records the fingerprint in m_trustedOnce, so the reconnect is accepted from
        // memory as well as from the store.
        [[fallthrough]];
    case TrustAnswer::Once:
        m_trustedOnce << m_problem.fingerprint;
        return;
    case TrustAnswer::Cancel:
        Abort();
    }
}

} // namespace taviro
