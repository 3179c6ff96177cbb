#include "SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <qt6keychain/keychain.h>

namespace taviro::SecretStore {

namespace {

const QString Service = QStringLiteral("Taviro");

// Without an address the D-Bus library may start a bus of its own through the
// X server; a session that has a bus says where it is.
bool sessionBusKnown() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

// Every job is told never to fall back to a plain-text file.
template <class Job> Job* makeJob(const QString& key) {
    auto* job = new Job(Service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

} // namespace

bool available() {
    if (!sessionBusKnown())
        return false;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Only a running service: asking the bus to start one could bring up a
    // keyring the user never set up.
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
}

void keep(const QString& key, const QString& secret) {
    if (!available())
        return;
    auto* job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(secret);
    job->start();
}

void forget(const QString& key) {
    if (!available())
        return;
    makeJob<QKeychain::DeletePasswordJob>(key)->start();
}

void find(const QString& key, QObject* context, std::function<void(const QString&)> found) {
    if (!available())
        return;
    auto* job = makeJob<QKeychain::ReadPasswordJob>(key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [job, found = std::move(found)](QKeychain::Job*) {
                         if (job->error() == QKeychain::NoError)
                             found(job->textData());
                     });
    job->start();
}

} // namespace taviro::SecretStore
