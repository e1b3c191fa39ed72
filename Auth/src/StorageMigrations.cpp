#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "ReadsOfOneGet.hpp"
#include "StoredDocuments.hpp"
#include "auth/AuthJSONCoders.hpp"
#include "auth/Dependencies.hpp"
#include "auth/SessionStorage.hpp"
#include "base/Immortal.hpp"
#include "base/coding/Coding.hpp"
#include "concurrency/LockIsolated.hpp"

namespace zirudeze::auth {
namespace {

// The document under `key`; nothing when there is none or it cannot be read (nothing to migrate then).
std::optional<velmoria::base::Data> readQuietly(AuthLocalStorage& storage, const std::string& key) {
  try {
    return storage.retrieveIfPresent(key);
  } catch (...) {
    return std::nullopt;
  }
}

// Whether `document` holds a session in any form a get reads, now or after the migrations.
bool holdsSession(const velmoria::base::Data& document) {
  using detail::DocumentForm;
  return detail::sessionIn(DocumentForm::current, document) || detail::sessionIn(DocumentForm::wrapped, document) ||
         detail::sessionIn(DocumentForm::snakeCase, document);
}

// Whether the document under the oldest key is a session the oldest versions left, to move or retire. They
// wrote it in an older form; one in the current form was written by a client that keeps its own session
// under that key (in this process or another, over this storage object or another over the same keychain),
// and stays where it is.
bool isAnOldSession(const velmoria::base::Data& document) {
  using detail::DocumentForm;
  return !detail::sessionIn(DocumentForm::current, document) &&
         (detail::sessionIn(DocumentForm::wrapped, document) || detail::sessionIn(DocumentForm::snakeCase, document));
}

// The storages whose oldest key needs no more looking at in this process.
concurrency::LockIsolated<std::vector<std::weak_ptr<AuthLocalStorage>>>& settledStorages() {
  static velmoria::base::Immortal<concurrency::LockIsolated<std::vector<std::weak_ptr<AuthLocalStorage>>>> settled{
      std::vector<std::weak_ptr<AuthLocalStorage>>{}};
  return *settled;
}

bool isSettled(const std::shared_ptr<AuthLocalStorage>& storage) {
  return settledStorages().withValue([&](const std::vector<std::weak_ptr<AuthLocalStorage>>& settled) {
    return std::any_of(settled.begin(), settled.end(),
                       [&](const std::weak_ptr<AuthLocalStorage>& entry) { return entry.lock() == storage; });
  });
}

void settle(const std::shared_ptr<AuthLocalStorage>& storage) {
  settledStorages().withValue([&](std::vector<std::weak_ptr<AuthLocalStorage>>& settled) {
    std::erase_if(settled, [](const std::weak_ptr<AuthLocalStorage>& entry) { return entry.expired(); });
    settled.push_back(storage);
  });
}

}  // namespace

void detail::retireOldSession(const std::shared_ptr<AuthLocalStorage>& storage, const std::string& key) {
  if (isSettled(storage)) return;
  if (key == kOldSessionStorageKey) {
    settle(storage);
    return;
  }
  const std::string oldKey(kOldSessionStorageKey);
  try {
    const auto document = storage->retrieveIfPresent(oldKey);
    if (!document || !isAnOldSession(*document)) {
      settle(storage);
      return;
    }
  } catch (...) {
    // Unreadable now: it may be another client's own session. The next store or removal looks again.
    return;
  }
  try {
    storage->remove(oldKey);
    settle(storage);
  } catch (...) {
    // The next store or removal tries again.
  }
}

StorageMigration StorageMigration::sessionNewKey(AuthClientID clientID) {
  return {"sessionNewKey", [clientID] {
            const auto dependencies = Dependencies::get(clientID);
            AuthLocalStorage& storage = detail::ReadsOfOneGet::over(*dependencies->configuration.localStorage);
            const std::string oldKey(kOldSessionStorageKey);
            const std::string key = sessionStorageKey(dependencies->configuration);
            // A client that keeps its session under the old key has nothing to move, and removing the
            // old key would delete the session itself.
            if (key == oldKey) return;
            const auto document = readQuietly(storage, oldKey);
            if (!document) return;
            // Only a session moves, and only where none is: a good current session is never replaced
            // by an old document (which then goes, or it would come back once that session ends), nor
            // anything by a document nobody could read, nor by another client's own session.
            if (!isAnOldSession(*document)) return;
            if (const auto current = readQuietly(storage, key); current && holdsSession(*current)) {
              try {
                storage.remove(oldKey);
              } catch (...) {
                // The next get tries again.
              }
              return;
            }
            storage.store(key, *document);
            try {
              storage.remove(oldKey);
            } catch (...) {
              // The next get moves it again; nothing is lost.
            }
          }};
}

StorageMigration StorageMigration::storeSessionDirectly(AuthClientID clientID) {
  return {"storeSessionDirectly", [clientID] {
            const auto dependencies = Dependencies::get(clientID);
            AuthLocalStorage& storage = detail::ReadsOfOneGet::over(*dependencies->configuration.localStorage);
            const std::string key = sessionStorageKey(dependencies->configuration);
            const auto document = readQuietly(storage, key);
            if (!document) return;
            const auto wrapped = detail::sessionIn(detail::DocumentForm::wrapped, *document);
            if (!wrapped) return;
            storage.store(key, AuthJSONCoders::encoder().encode(*wrapped));
          }};
}

StorageMigration StorageMigration::useDefaultEncoder(AuthClientID clientID) {
  return {"useDefaultEncoder", [clientID] {
            const auto dependencies = Dependencies::get(clientID);
            AuthLocalStorage& storage = detail::ReadsOfOneGet::over(*dependencies->configuration.localStorage);
            const std::string key = sessionStorageKey(dependencies->configuration);
            const auto document = readQuietly(storage, key);
            if (!document) return;
            const auto session = detail::sessionIn(detail::DocumentForm::snakeCase, *document);
            if (!session) return;
            storage.store(key, StoredSessionCoders::encoder().encode(*session));
          }};
}

}  // namespace zirudeze::auth
