#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace taviro::test {

// A certificate authority of the test's own, and the server certificates it
// needs, made with OpenSSL (through Debian's python3-openssl) in a temporary
// folder:
//  - "good": issued by the authority for 127.0.0.1 and localhost;
//  - "expired": the same, but its validity ended yesterday;
//  - "wronghost": issued by the authority for other.example only;
//  - "selfsigned", "selfsigned2": each signed by itself, for 127.0.0.1.
// Each is name + ".pem" (certificate) and name + ".key" (private key).
class TestAuthority {
public:
    TestAuthority() {
        QFile script(m_dir.filePath("make.py"));
        if (!m_dir.isValid() || !script.open(QIODevice::WriteOnly))
            return;
        script.write(R"(import sys
from OpenSSL import crypto
out = sys.argv[1]
def key():
    k = crypto.PKey()
    k.generate_key(crypto.TYPE_RSA, 2048)
    return k
def cert(name, k, sans, issuer, issuer_key, start, end, ca=False, serial=1):
    c = crypto.X509()
    c.set_version(2)
    c.set_serial_number(serial)
    c.get_subject().CN = name
    c.get_subject().O = "Taviro tests"
    c.set_issuer(issuer.get_subject() if issuer else c.get_subject())
    c.gmtime_adj_notBefore(start)
    c.gmtime_adj_notAfter(end)
    c.set_pubkey(k)
    exts = [crypto.X509Extension(b"basicConstraints", True, b"CA:TRUE" if ca else b"CA:FALSE")]
    if sans:
        exts.append(crypto.X509Extension(b"subjectAltName", False, sans))
    c.add_extensions(exts)
    c.sign(issuer_key if issuer_key else k, "sha256")
    return c
def save(name, c, k):
    open(out + "/" + name + ".pem", "wb").write(crypto.dump_certificate(crypto.FILETYPE_PEM, c))
    open(out + "/" + name + ".key", "wb").write(crypto.dump_privatekey(crypto.FILETYPE_PEM, k))
day = 86400
cak = key()
ca = cert("Taviro test authority", cak, None, None, None, -day, 30 * day, ca=True)
save("ca", ca, cak)
local = b"IP:127.0.0.1,DNS:localhost"
k = key()
save("good", cert("127.0.0.1", k, local, ca, cak, -day, 30 * day, serial=2), k)
k = key()
save("expired", cert("127.0.0.1", k, local, ca, cak, -30 * day, -day, serial=3), k)
k = key()
save("wronghost", cert("other.example", k, b"DNS:other.example", ca, cak, -day, 30 * day, serial=4), k)
for n, s in (("selfsigned", 5), ("selfsigned2", 6)):
    k = key()
    save(n, cert("127.0.0.1", k, local, None, None, -day, 30 * day, serial=s), k)
)");
        script.close();
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {script.fileName(), m_dir.path()});
        if (!python.waitForFinished(60000) || python.exitCode() != 0)
            m_error = QString::fromLocal8Bit(python.readAllStandardError());
    }

    bool ok() const { return m_error.isEmpty() && QFileInfo::exists(certificate("selfsigned2")); }
    QString error() const { return m_error; }
    QString certificate(const QString& name) const { return m_dir.filePath(name + ".pem"); }
    QString key(const QString& name) const { return m_dir.filePath(name + ".key"); }
    QString authority() const { return certificate(QStringLiteral("ca")); }

    // Every TLS connection of this process trusts the authority, beside the
    // system's: verification stays on.
    void trustInThisProcess() const {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromPath(authority()));
        QSslConfiguration::setDefaultConfiguration(config);
    }

    // The SHA-256 fingerprint of a certificate, as stored for "Always trust".
    QByteArray fingerprint(const QString& name) const {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(certificate(name));
        return certs.isEmpty() ? QByteArray() : certs.first().digest(QCryptographicHash::Sha256);
    }

private:
    QTemporaryDir m_dir;
    QString m_error;
};

} // namespace taviro::test
