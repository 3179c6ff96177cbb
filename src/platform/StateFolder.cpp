#include "StateFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace taviro {

namespace {

// Qt 6.4 has no standard location for state: follow the XDG rule by hand. A
// relative $XDG_STATE_HOME is invalid and ignored, as the rule says.
QString stateHome() {
    const QString set = qEnvironmentVariable("XDG_STATE_HOME");
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

bool makeFolder(const QString& path) {
    if (QDir().mkpath(path)) {
        // Only our own folders are narrowed; a shared parent stays as it is.
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return true;
    }
    return false;
}

} // namespace

QString stateFolder() {
    const QString path = stateHome() + QStringLiteral("/taviro");
    return makeFolder(path) ? path : QString();
}

QString stateFolder(const QString& sub) {
    const QString base = stateFolder();
    if (base.isEmpty())
        return QString();
    const QString path = base + QLatin1Char('/') + sub;
    return makeFolder(path) ? path : QString();
}

} // namespace taviro
