/*
 * Keeps at most one remembered FTP site as separate string values under the "ftp site" key, with
 * the "remember" value as the flag that says whether a site is kept. remember writes every field
 * and only then sets the flag to "1". remembered reads the flag first and rebuilds the site only
 * when it is "1". forget blanks the fields and sets the flag to "0". The password never goes into
 * these values: it lives in the secret store under passwordKey, which is built from login, host
 * and port.
 */
#include "FtpSite.h"

#include "Exceptions.h"
#include "RsRegistry.h"
#include "SecretStore.h"

namespace taviro {

namespace {

// Beside the editor's font preferences, in a key of its own.
const QString BaseKey = QStringLiteral("\\Software\\plomix\\taviro\\");
const QString SiteKey = QStringLiteral("ftp site");

const QString RememberValue = QStringLiteral("remember");
const QString HostValue = QStringLiteral("host");
const QString PortValue = QStringLiteral("port");
const QString LoginValue = QStringLiteral("login");
const QString DirectoryValue = QStringLiteral("directory");
const QString RemoteNameValue = QStringLiteral("remote name");
const QString ProtocolValue = QStringLiteral("protocol");
const QString PassiveValue = QStringLiteral("passive");

// The one registry object holds a single target at a time, so each read and write sets the key and
// value name again.
class SiteSettings {
public:
    SiteSettings() { m_reg.BaseKey = BaseKey; }
    QString read(const QString& value) {
        m_reg.TargetKey = SiteKey;
        m_reg.TargetValue = value;
        return m_reg.ReadString();
    }
    void write(const QString& value, const QString& text) {
        m_reg.TargetKey = SiteKey;
        m_reg.TargetValue = value;
        m_reg.WriteString(text);
    }

private:
    TRsRegistry m_reg;
};

const QString Yes = QStringLiteral("1");
const QString No = QStringLiteral("0");

} // namespace

// The previous site is read before it is overwritten, so a password kept under a different key is
// not left behind in the secret store.
void FtpSite::remember() const {
    // A site kept before under another name or login takes its password along.
    if (const std::optional<FtpSite> before = remembered();
        before && before->passwordKey() != passwordKey())
        SecretStore::forget(before->passwordKey());
    SiteSettings settings;
    settings.write(HostValue, host);
    settings.write(PortValue, port);
    settings.write(LoginValue, login);
    settings.write(DirectoryValue, directory);
    settings.write(RemoteNameValue, remoteName);
    settings.write(ProtocolValue, protocol);
    settings.write(PassiveValue, passive ? Yes : No);
    // The flag is written only after the fields it vouches for.
    settings.write(RememberValue, Yes);
}

std::optional<FtpSite> FtpSite::remembered() {
    SiteSettings settings;
    try {
        // Only a missing key counts as no site; any other read failure goes to the caller.
        if (settings.read(RememberValue) != Yes)
            return std::nullopt;
    } catch (const EKeyNotFound&) {
        // Nothing was ever stored: no site.
        return std::nullopt;
    }
    FtpSite site;
    site.host = settings.read(HostValue);
    site.port = settings.read(PortValue);
    site.login = settings.read(LoginValue);
    site.directory = settings.read(DirectoryValue);
    site.remoteName = settings.read(RemoteNameValue);
    site.protocol = settings.read(ProtocolValue);
    // Any text but "1", the empty text included, reads as active mode.
    site.passive = settings.read(PassiveValue) == Yes;
    return site;
}

void FtpSite::forget() {
    const std::optional<FtpSite> before = remembered();
    if (!before)
        return;
    SecretStore::forget(before->passwordKey());
    SiteSettings settings;
    // The fields are overwritten with empty text rather than removed.
    for (const QString& value : {HostValue, PortValue, LoginValue, DirectoryValue, RemoteNameValue,
                                 ProtocolValue, PassiveValue})
        settings.write(value, QString());
    settings.write(RememberValue, No);
}

QString FtpSite::passwordKey() const {
    return QStringLiteral("ftp://%1@%2:%3").arg(login, host, port);
}

} // namespace taviro
