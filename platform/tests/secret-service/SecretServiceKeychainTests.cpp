// The keychain against a real Secret Service. Run through scripts/with-secret-service, which gives every
// test a private session bus with an unlocked gnome-keyring; without one the tests skip.
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <libsecret/secret.h>

#include "KeychainStoreContract.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "platform/SystemLog.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace fs = std::filesystem;

namespace velmoria::platform::testing {
namespace {

using Reason = KeychainStoreError::Reason;

// The message SetUp gives when makeHarness returns null, that is, when
// SecretServiceKeychainStore::connect yields no store.
constexpr const char* kSkipLine = "No Secret Service on this machine (needs dbus-run-session and gnome-keyring)";

// What secret-tool, the desktop's own client, prints for a search, and how many items it lists.
struct SecretToolListing {
  // One entry per output line of secret-tool, stdout and stderr merged, with any trailing newline
  // and carriage returns removed.
  std::vector<std::string> lines;
  // Counts the lines that begin with "[/", the header secret-tool prints above each item it lists.
  // Two matching items give two such lines, whatever other lines follow them.
  std::size_t items() const {
    std::size_t count = 0;
    for (const auto& line : lines)
      if (line.rfind("[/", 0) == 0) ++count;
    return count;
  }
  // An exact whole-line match, so a check like "secret = second" fails on "secret = second-hand".
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // A substring match anywhere in any line. The tests use it to prove an attribute appears nowhere
  // at all.
  bool mentions(const std::string& text) const {
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// The attributes are pasted unquoted into a shell command, so they must be space-separated name
// and value words. When popen fails, the listing is empty and items() is 0.
SecretToolListing secretToolSearch(const std::string& attributes) {
  SecretToolListing listing;
  // It prints the attributes on standard error.
  FILE* pipe = ::popen(("secret-tool search --all " + attributes + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return listing;
  // A line longer than 4095 bytes arrives over several fgets calls and so becomes several entries.
  char buffer[4096];
  while (::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    listing.lines.push_back(line);
  }
  ::pclose(pipe);
  return listing;
}

// libsecret records the schema name as the "xdg:schema" attribute, so searching with this pair
// lists only the items written under the store's schema.
std::string schemaAttribute() { return std::string("xdg:schema ") + SecretServiceKeychainStore::kSchemaName; }

// Locks the default collection the way a user would from the keyring manager.
void lockDefaultCollection() {
  // One GError serves both lookups. The ASSERT macros return from this void function, leaving the
  // later steps undone.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  // The list only points at the collection. g_list_free releases the list, and the collection's
  // reference is dropped separately just after.
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);
  // secret_service_lock_sync reports how many objects it locked; one collection was passed in.
  ASSERT_EQ(locked, 1);
}

// Unlocks the default collection again with the password scripts/with-secret-service gave the keyring, so
// the tests that run after a locking one in the same session find it unlocked. Through gnome-keyring's own
// interface: the standard one can only unlock through a prompt, which nobody answers here.
std::string unlockDefaultCollection() {
  // Returns an empty string on success, otherwise a reason, which the caller compares with "".
  const char* password = std::getenv("VELMORIA_TEST_KEYRING_PASSWORD");
  if (password == nullptr) return "no keyring password in the environment";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return "no session bus";
  // Every call writes into the shared error, so once one call fails, the chain below must make no
  // further calls.
  const auto call = [&](const char* path, const char* interface, const char* method, GVariant* arguments,
                        const char* replyType) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                       G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  };
  std::string failure;
  GVariant* alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                         g_variant_new("(s)", "default"), "(o)");
  // Each step runs only when the one before it answered, so at most one failure ever fills error.
  GVariant* session = alias == nullptr
                          ? nullptr
                          : call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (session != nullptr) {
    const gchar* collection = nullptr;
    const gchar* sessionPath = nullptr;
    // "&o" borrows the object path from the variant, so alias and session are unreffed only after
    // their paths are used.
    g_variant_get(alias, "(&o)", &collection);
    g_variant_get(session, "(v&o)", nullptr, &sessionPath);
    // A Secret tuple of session path, parameters, value and content type. The parameters are empty
    // because a plain session needs none, and the value is the password's bytes without its
    // terminator.
    GVariant* secret =
        g_variant_new("(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
    // The collection path comes from ReadAlias "default". The reply is an empty tuple, so only
    // error tells whether the unlock worked.
    GVariant* unlocked = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection, secret), "()");
    if (unlocked != nullptr) g_variant_unref(unlocked);
    g_variant_unref(session);
  }
  if (alias != nullptr) g_variant_unref(alias);
  if (error != nullptr) {
    failure = error->message;
    g_error_free(error);
  }
  g_object_unref(bus);
  return failure;
}

// Gives the shared contract tests this store, with items counted through secret-tool instead of
// through the store itself.
struct SecretServiceHarness final : KeychainHarness {
  explicit SecretServiceHarness(std::shared_ptr<SecretServiceKeychainStore> store) : secretService(std::move(store)) {
    // A session reused across tests starts each one with none of our items.
    while (secretToolSearch(schemaAttribute()).items() > 0)
      if (::system(("secret-tool clear " + schemaAttribute()).c_str()) != 0) break;
  }
  KeychainStore& store() override { return *secretService; }
  std::size_t itemCount() override { return secretToolSearch(schemaAttribute()).items(); }

  std::shared_ptr<SecretServiceKeychainStore> secretService;
};

// Returns null when no Secret Service answers. SetUp turns that into a skip.
std::unique_ptr<KeychainHarness> makeHarness() {
  auto store = SecretServiceKeychainStore::connect();
  if (!store) return nullptr;
  return std::make_unique<SecretServiceHarness>(std::move(store));
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainStoreContract,
                         ::testing::Values(KeychainStoreKind{"SecretService", makeHarness}), kindName);

class SecretServiceKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = makeHarness();
    if (!made) GTEST_SKIP() << kSkipLine;
    // makeHarness only ever builds a SecretServiceHarness, so the downcast holds.
    harness_.reset(static_cast<SecretServiceHarness*>(made.release()));
  }
  KeychainStore& store() { return harness_->store(); }

  std::unique_ptr<SecretServiceHarness> harness_;
};

// Two writes under one key must leave a single item holding the later secret. A key without a
// group must not gain an accessGroup attribute.
TEST_F(SecretServiceKeychain, TheDesktopsOwnClientSeesOneItemPerKeyAndNoneAfterDelete) {
  store().write(kAuthItem, base::dataFromString("first"));
  store().write(kAuthItem, base::dataFromString("second"));
  const auto listing = secretToolSearch("service zirudeze.auth");
  EXPECT_EQ(listing.items(), 1u);
  EXPECT_TRUE(listing.has("attribute.account = " + kAuthItem.account));
  EXPECT_TRUE(listing.has("attribute.service = zirudeze.auth"));
  EXPECT_TRUE(listing.has("secret = second"));
  EXPECT_FALSE(listing.mentions("accessGroup"));

  store().remove(kAuthItem);
  EXPECT_EQ(secretToolSearch("service zirudeze.auth").items(), 0u);
}

TEST_F(SecretServiceKeychain, AnItemWithoutServiceOrGroupCarriesOnlyTheAccount) {
  // Keys are written as {service, group, account}; here only the account is set.
  store().write({std::nullopt, std::nullopt, "bare-account"}, base::dataFromString("v"));
  const auto listing = secretToolSearch("account bare-account");
  EXPECT_EQ(listing.items(), 1u);
  EXPECT_TRUE(listing.has("attribute.account = bare-account"));
  EXPECT_FALSE(listing.mentions("attribute.service"));
  EXPECT_FALSE(listing.mentions("attribute.accessGroup"));
}

TEST_F(SecretServiceKeychain, AnItemWithAGroupCarriesIt) {
  store().write({"zirudeze.auth", "group.team", "k"}, base::dataFromString("v"));
  EXPECT_TRUE(secretToolSearch("accessGroup group.team").has("attribute.account = k"));
}

// With a Secret Service on the bus, chooseKeychainStore returns that store and writes no log
// record.
TEST_F(SecretServiceKeychain, IsChosenWhenTheBusHasItAndLogsNothing) {
  testsupport::ScratchFolder scratch;
  CapturedLog log;
  const auto chosen = chooseKeychainStore(log, scratch.path() / "keychain");
  EXPECT_NE(dynamic_cast<SecretServiceKeychainStore*>(chosen.get()), nullptr);
  EXPECT_TRUE(log.records().empty());
}

// A locked keyring whose prompt cannot be answered fails every operation, and the chosen store never
// falls back to files, where the session would then be split over two stores.
// Reads after the first go straight to the item they found; what other clients do to it meanwhile is
// still what the next read sees.
TEST_F(SecretServiceKeychain, AnItemReadBeforeIsReadAsOtherClientsLeftIt) {
  // The same schema, service and account attributes that the store writes for kAuthItem, so
  // secret-tool replaces that very item.
  const std::string attributes = schemaAttribute() + " service zirudeze.auth account zd-project-auth-token";
  store().write(kAuthItem, base::dataFromString("ours"));
  // The second read exercises the path that reuses the item found by the first.
  EXPECT_EQ(store().read(kAuthItem), base::dataFromString("ours"));
  EXPECT_EQ(store().read(kAuthItem), base::dataFromString("ours"));

  // Deleted and made again by another client: a new item elsewhere.
  ASSERT_EQ(::system(("secret-tool clear " + attributes).c_str()), 0);
  ASSERT_EQ(::system(("printf theirs | secret-tool store --label=x " + attributes).c_str()), 0);
  EXPECT_EQ(store().read(kAuthItem), base::dataFromString("theirs"));
  ASSERT_EQ(::system(("printf again | secret-tool store --label=x " + attributes).c_str()), 0);
  EXPECT_EQ(store().read(kAuthItem), base::dataFromString("again"));

  ASSERT_EQ(::system(("secret-tool clear " + attributes).c_str()), 0);
  // Once the item is cleared outside the store, a read must report itemNotFound rather than an old
  // value.
  EXPECT_EQ(failureOf([&] { store().read(kAuthItem); }), Reason::itemNotFound) << "read a deleted item";
  store().write(kAuthItem, base::dataFromString("ours again"));
  EXPECT_EQ(store().read(kAuthItem), base::dataFromString("ours again"));
  store().remove(kAuthItem);
  EXPECT_THROW(store().read(kAuthItem), KeychainStoreError);
}

TEST_F(SecretServiceKeychain, ALockedCollectionGivesAnErrorAndWritesNoFile) {
  store().write(kAuthItem, base::dataFromString("stored before locking"));
  testsupport::ScratchFolder scratch;
  CapturedLog log;
  // The store is chosen while the collection is still unlocked, with a scratch path where a file
  // fallback would write.
  const auto chosen = chooseKeychainStore(log, scratch.path() / "keychain");
  lockDefaultCollection();
  // The destructor also runs when an ASSERT below returns early, so the collection is unlocked
  // again for the later tests either way.
  struct UnlockAtEnd {
    ~UnlockAtEnd() {
      const std::string failure = unlockDefaultCollection();
      EXPECT_EQ(failure, "") << "the default collection stays locked for the tests after this one";
    }
  } unlockAtEnd;

  const auto first = failureOf([&] {
    chosen->write({"zirudeze.auth", std::nullopt, "new"}, base::dataFromString("x"));
  });
  ASSERT_TRUE(first.has_value());
  // The first write may reach the unanswerable prompt, so either reason is accepted. The later
  // calls are expected to fail with interactionNotAllowed.
  EXPECT_TRUE(*first == Reason::userCanceled || *first == Reason::interactionNotAllowed);
  EXPECT_EQ(failureOf([&] { chosen->read(kAuthItem); }), Reason::interactionNotAllowed);
  EXPECT_EQ(failureOf([&] { chosen->write(kAuthItem, base::dataFromString("y")); }), Reason::interactionNotAllowed);
  EXPECT_EQ(failureOf([&] { chosen->remove(kAuthItem); }), Reason::interactionNotAllowed);
  // No keychain file means the chosen store did not fall back to files while the keyring was
  // locked.
  EXPECT_FALSE(fs::exists(scratch.path() / "keychain"));
}

}  // namespace
}  // namespace velmoria::platform::testing
