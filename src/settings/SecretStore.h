#pragma once

#include <functional>
#include <QString>

class QObject;

namespace taviro {

// Secrets (passwords) kept in the desktop's secret store, the Secret Service
// reached over the session's D-Bus, and never in a file. Where no secret
// service runs, nothing is kept and nothing is found, without a message: the
// user simply types the secret again.
namespace SecretStore {

// A secret service answers on the session bus now.
bool available();

// Keeps the secret under the key, replacing what was there. Returns at once;
// the store does the work in the background.
void keep(const QString& key, const QString& secret);

// Removes the secret kept under the key, if any.
void forget(const QString& key);

// Hands the secret kept under the key to found, on this thread, once the store
// has answered, and only if it had one and context still exists.
void find(const QString& key, QObject* context, std::function<void(const QString&)> found);

} // namespace SecretStore

} // namespace taviro
