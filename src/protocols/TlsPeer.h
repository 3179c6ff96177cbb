#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class QSslCertificate;
class QSslError;

namespace taviro {

// A certificate that the system's trusted authorities do not vouch for, as the
// user is told about it.
struct CertificateProblem {
    QString host;
    quint16 port = 0;
    // Each of "expired", "not yet valid", "self-signed", "issued for another
    // host", "issued by an unknown authority", or the TLS library's own text.
    QStringList reasons;
    QString issuer;
    QDateTime validFrom;
    QDateTime validUntil;
    QByteArray fingerprint; // SHA-256 of the certificate, raw bytes
    // The user had chosen to always trust another certificate for this server.
    bool changed = false;

    // "AB:CD:..." as certificate viewers show it.
    QString fingerprintText() const;
};

enum class TrustAnswer { Cancel, Once, Always };

// What the user decided about untrusted certificates, and where the certificates
// they always trust are kept. The program gives one to its clients; a client
// without one refuses every untrusted certificate.
class CertificateTrust {
public:
    virtual ~CertificateTrust() = default;
    // The fingerprint the user always trusts for host and port; empty if none.
    virtual QByteArray trustedFingerprint(const QString& host, quint16 port) = 0;
    virtual void storeTrusted(const QString& host, quint16 port, const QByteArray& fingerprint) = 0;
    virtual TrustAnswer ask(const CertificateProblem& problem) = 0;
};

// The other end of a TLS connection as a client sees it: the name its
// certificate must carry, what the user trusted during the running command, and
// the session a further connection to it resumes (an FTP server wants the data
// connections to continue the control connection's session).
class TlsPeer {
public:
    QString host;
    quint16 port = 0;
    CertificateTrust* trust = nullptr;
    QByteArray sessionTicket;

    // Set by a handshake that stopped at a certificate nobody trusts.
    bool hasProblem() const { return m_hasProblem; }
    const CertificateProblem& problem() const { return m_problem; }

    // Whether `errors` about `certificate` may be passed over: the user trusted
    // that very certificate for this server, once or always. Otherwise the
    // problem is kept for askUser.
    bool accepts(const QSslCertificate& certificate, const QList<QSslError>& errors);

    // Puts the kept problem to the user. Returns when the certificate is now
    // trusted (the connection is then made again); raises the silent abort on
    // Cancel, and ESockError when there is nobody to ask.
    void askUser();

    void forgetProblem() { m_hasProblem = false; }

private:
    bool m_hasProblem = false;
    CertificateProblem m_problem;
    QList<QByteArray> m_trustedOnce;
};

} // namespace taviro
