/*
 * Keeps one auth client's session in that client's configured local storage, and logs each failure
 * instead of throwing. A get first runs the given migrations, logging and skipping any that fail,
 * then reads the document under the session key and decodes it in the current form only. Store
 * encodes and writes the session; remove deletes it. After either one, retireOldSession looks at
 * the oldest key. `live` binds the get, store and remove to one client ID in a SessionStorage.
 */
#include "auth/SessionStorage.hpp"

#include <exception>
#include <utility>

#include "ReadsOfOneGet.hpp"
#include "StorageLogging.hpp"
#include "StoredDocuments.hpp"
#include "auth/AuthJSONCoders.hpp"
#include "auth/Dependencies.hpp"
#include "base/coding/Coding.hpp"
#include "helpers/ErrorDescription.hpp"

namespace zirudeze::auth {
namespace {

constexpr std::string_view kFileID = "Auth/SessionStorage.cpp";

// Call this only from inside a catch handler, because the description comes from
// std::current_exception().
void logError(AuthClientID clientID, const std::string& prefix, std::uint64_t line) {
  const std::string description = helpers::localizedDescription(std::current_exception());
  logStorageEvent(Dependencies::get(clientID)->configuration.logger, helpers::ZirudezeLogLevel::error,
                  prefix + description, kFileID, line);
}

std::optional<Session> getSession(AuthClientID clientID, const std::vector<StorageMigration>& migrations) {
  const auto localStorage = Dependencies::get(clientID)->configuration.localStorage;
  detail::ReadsOfOneGet reads(*localStorage);
  // Migrations run in the order given. A failing migration is logged and the rest still run, so
  // one bad document cannot block the read.
  for (const auto& migration : migrations) {
    try {
      migration.run();
    } catch (...) {
      logError(clientID, "Storage migration '" + migration.name + "' failed: ", __LINE__);
    }
  }
  const auto dependencies = Dependencies::get(clientID);
  const auto& configuration = dependencies->configuration;
  std::optional<velmoria::base::Data> data;
  try {
    data = detail::ReadsOfOneGet::over(*configuration.localStorage).retrieve(sessionStorageKey(configuration));
  } catch (...) {
    logError(clientID, "Failed to retrieve session: ", __LINE__);
    // A failed read and an absent document both yield no session, so callers cannot tell the two
    // apart.
    return std::nullopt;
  }
  if (!data) return std::nullopt;
  try {
    // Only the current form is decoded here. Older forms become readable only after a migration
    // has rewritten them under this key.
    return detail::decodeCurrent(*data);
  } catch (...) {
    logError(clientID, "Failed to retrieve session: ", __LINE__);
    return std::nullopt;
  }
}

void storeSession(AuthClientID clientID, const Session& session) {
  try {
    const auto dependencies = Dependencies::get(clientID);
    const auto& configuration = dependencies->configuration;
    const velmoria::base::Data document = StoredSessionCoders::encoder().encode(session);
    const std::string key = sessionStorageKey(configuration);
    configuration.localStorage->store(key, document);
    // This runs only once the store has succeeded. If encoding or storing throws, the retire step
    // is skipped and the error is logged.
    detail::retireOldSession(configuration.localStorage, key);
  } catch (...) {
    logError(clientID, "Failed to store session: ", __LINE__);
  }
}

void removeSession(AuthClientID clientID) {
  const auto dependencies = Dependencies::get(clientID);
  const auto& configuration = dependencies->configuration;
  const std::string key = sessionStorageKey(configuration);
  try {
    configuration.localStorage->remove(key);
  } catch (...) {
    logError(clientID, "Failed to delete session: ", __LINE__);
  }
  // Whatever the removal's outcome, nothing may move in afterwards.
  detail::retireOldSession(configuration.localStorage, key);
}

}  // namespace

std::string sessionStorageKey(const AuthClientConfiguration& configuration) {
  // Clients that configure no storageKey all fall back to this same default key.
  return configuration.storageKey.value_or(std::string(kDefaultStorageKey));
}

StoredSession StoredSession::decode(const velmoria::base::Decoder& decoder) {
  const auto c = decoder.container();
  return StoredSession{c.decode<Session>("session"), c.decode<velmoria::base::Date>("expirationDate")};
}

SessionStorage SessionStorage::live(AuthClientID clientID) {
  // The order matters: sessionNewKey first moves an old-key session under the current key, and
  // only then do storeSessionDirectly and useDefaultEncoder rewrite whatever now sits there.
  return live(clientID, {StorageMigration::sessionNewKey(clientID), StorageMigration::storeSessionDirectly(clientID),
                         StorageMigration::useDefaultEncoder(clientID)});
}

SessionStorage SessionStorage::live(AuthClientID clientID, std::vector<StorageMigration> migrations) {
  // The migrations are moved into the getter, so every get runs them again.
  return SessionStorage{
      [clientID, migrations = std::move(migrations)] { return getSession(clientID, migrations); },
      [clientID](const Session& session) { storeSession(clientID, session); },
      [clientID] { removeSession(clientID); },
  };
}

}  // namespace zirudeze::auth
