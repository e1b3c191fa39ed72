/*
 * Tests the session storage of an auth client registered over an in-memory fake keychain: reading,
 * storing and removing the session, and moving a session out of the old key "zirudeze.session"
 * into the configured key. They also cover rewriting older document forms (snake_case, or the
 * wrapper with an expiration date) into the current camelCase form, and what gets logged when
 * something fails. Helpers build one sample session in each document form. The fixture registers a
 * client and takes its sessionStorage. Several tests count the keychain's reads and writes to pin
 * down how often each key is looked at.
 */
#include <gtest/gtest.h>

#include "AuthClientTestSupport.hpp"
#include "AuthTestSupport.hpp"
#include "auth/AuthJSONCoders.hpp"
#include "auth/SessionStorage.hpp"
#include "base/coding/JSONCoders.hpp"

namespace zirudeze::auth {
namespace {

using testing::FakeKeychain;
using testing::RecordingLogger;

// The key the session lives under when the client is registered without a storage key; the
// custom-key test shows a configured key takes its place entirely.
constexpr const char* kStorageKey = "zirudeze.auth.token";
// Where sessions were kept before; the migration reads from here and deletes what it moves or
// retires.
constexpr const char* kOldKey = "zirudeze.session";
// The exact texts the logger records after its prefix, compared byte for byte, so the typographic
// apostrophes in kNotReadable must stay as they are.
const std::string kNotFound = "errSecItemNotFound: The item cannot be found.";
const std::string kNotReadable = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

// Only the access token varies between calls, so a test can tell which document a read came from
// ("newer" against "older"); every other field is fixed so equality compares all of them.
Session sampleSession(std::string accessToken = "access-1") {
  Session session;
  session.accessToken = std::move(accessToken);
  session.tokenType = "bearer";
  session.expiresIn = 3600;
  session.expiresAt = 1715000000.5;
  session.refreshToken = "refresh-1";
  session.user.id = *velmoria::base::UUID::fromString("8A0F4C2E-1B7D-4C3A-9E55-0D6B1F2A3C4D");
  session.user.aud = "authenticated";
  session.user.email = "ada@example.com";
  session.user.userMetadata = {{"full_name", helpers::AnyJSON("Ada")}};
  // The user dates must survive both document forms; the migration test checks they come out as
  // numbers in the current form.
  session.user.createdAt = testing::micros(1714557600123000);
  session.user.updatedAt = testing::micros(1714557601000000);
  return session;
}

// The three forms a stored session can take: current (StoredSessionCoders), snake_case
// (AuthJSONCoders), and the wrapper holding a snake_case session plus "expiration_date".
std::string currentDocument(const Session& session) { return StoredSessionCoders::encoder().encodeToString(session); }
std::string snakeDocument(const Session& session) { return AuthJSONCoders::encoder().encodeToString(session); }
std::string wrapperDocument(const Session& session) {
  return R"({"session":)" + snakeDocument(session) + R"(,"expiration_date":"2024-05-06T12:53:20.500"})";
}

// One auth client over an in-memory keychain, with a logger that keeps every record.
class SessionStorageTest : public ::testing::Test {
 protected:
  // With no key, registerClient falls back to kStorageKey; the subclasses below pass a custom key
  // or the old key. keychain and logger are declared before id, so both exist when the initializer
  // list calls registerClient.
  explicit SessionStorageTest(std::optional<std::string> storageKey = std::nullopt)
      : id(testing::registerClient(keychain.storage, logger, std::move(storageKey))),
        storage(Dependencies::get(id)->sessionStorage) {}

  FakeKeychain keychain;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  AuthClientID id;
  SessionStorage storage;
};

// The look at the old key finds nothing and stays silent, so the failed read of the current key is
// the only record; the source fields pin down where that record is made.
TEST_F(SessionStorageTest, AnEmptyKeychainGivesNothingAndLogsOnlyTheReadFailure) {
  EXPECT_EQ(storage.get(), std::nullopt);
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{"Failed to retrieve session: " + kNotFound}));
  const auto record = logger->records().front();
  EXPECT_EQ(record.level, helpers::ZirudezeLogLevel::error);
  EXPECT_EQ(record.system, "Auth");
  EXPECT_EQ(record.fileID, "Auth/SessionStorage.cpp");
  EXPECT_EQ(record.function, "live(clientID:)");
}

// Every get reads the storage anew (another process may have changed it), each key once.
TEST_F(SessionStorageTest, AGetWithNothingToMigrateReadsEachKeyOnceAndWritesNothing) {
  keychain.put(kStorageKey, currentDocument(sampleSession()));
  const auto reads = keychain.store->readCount();
  const auto writes = keychain.store->writeCount();
  EXPECT_EQ(storage.get(), sampleSession());
  // Two reads per get, one per key: after the first get 2, after the second 4. Nothing is written
  // because the document is already current and the old key is empty.
  EXPECT_EQ(keychain.store->readCount() - reads, 2u);
  EXPECT_EQ(storage.get(), sampleSession());
  EXPECT_EQ(keychain.store->readCount() - reads, 4u);
  EXPECT_EQ(keychain.store->writeCount(), writes);
  EXPECT_TRUE(logger->messages().empty());
}

// A single get reads the wrapper, writes the current form, deletes the old key and returns the
// session.
TEST_F(SessionStorageTest, TheOldWrapperBecomesTheCurrentDocumentWithinOneGet) {
  keychain.put(kOldKey, wrapperDocument(sampleSession()));
  EXPECT_EQ(storage.get(), sampleSession());
  EXPECT_EQ(keychain.document(kOldKey), std::nullopt);
  const auto stored = keychain.document(kStorageKey);
  ASSERT_TRUE(stored);
  // Compared as parsed JSON so that member order does not matter.
  EXPECT_EQ(velmoria::base::parseJson(*stored), velmoria::base::parseJson(currentDocument(sampleSession())));
  EXPECT_TRUE(velmoria::base::parseJson(*stored)["user"]["createdAt"].is_number());
  EXPECT_TRUE(logger->messages().empty());
}

// A session under the old key moves only where there is none it would replace, and only a session moves;
// where one is, the old session goes, or it would come back once the current one ends.
TEST_F(SessionStorageTest, AnOldDocumentNeverReplacesACurrentSessionNorMovesUnread) {
  keychain.put(kStorageKey, currentDocument(sampleSession("newer")));
  keychain.put(kOldKey, wrapperDocument(sampleSession("older")));
  EXPECT_EQ(storage.get()->accessToken, "newer");
  EXPECT_EQ(keychain.document(kOldKey), std::nullopt);

  // Nor over a session that is still in an older form.
  keychain.put(kOldKey, wrapperDocument(sampleSession("older")));
  keychain.put(kStorageKey, snakeDocument(sampleSession("newer")));
  EXPECT_EQ(storage.get()->accessToken, "newer");
  EXPECT_EQ(keychain.document(kOldKey), std::nullopt);

  // Over a document that holds no session it does move.
  keychain.put(kOldKey, wrapperDocument(sampleSession("older")));
  // Text that holds no session counts as no session, so the old one may take its place.
  keychain.put(kStorageKey, "not json at all");
  EXPECT_EQ(storage.get()->accessToken, "older");
  EXPECT_EQ(keychain.document(kOldKey), std::nullopt);

  // What no reader understands stays where it is, and takes nothing's place.
  keychain.put(kOldKey, R"({"session":{"access_token":"cut sh)");
  EXPECT_EQ(storage.get()->accessToken, "older");
  // Deleted through the store directly, so the storage sees no change it made itself.
  keychain.store->remove({"zirudeze.auth", std::nullopt, kStorageKey});
  EXPECT_EQ(storage.get(), std::nullopt);
  EXPECT_EQ(keychain.document(kOldKey), R"({"session":{"access_token":"cut sh)");
}

// Storing or removing the session takes an old one along, so no later read can move it in; one look at the
// old key per storage does, not one per token refresh.
TEST(SessionStorage, TheFirstStoreOrRemovalRetiresTheOldSessionAndLaterOnesLeaveTheOldKeyAlone) {
  // Runs the same checks once storing and once removing.
  for (const bool storing : {true, false}) {
    SCOPED_TRACE(storing ? "store" : "remove");
    FakeKeychain keychain;
    const auto id = testing::registerClient(keychain.storage, nullptr);
    const SessionStorage& storage = Dependencies::get(id)->sessionStorage;
    keychain.put(kOldKey, wrapperDocument(sampleSession("older")));
    const auto change = [&] { storing ? storage.store(sampleSession("newer")) : storage.remove(); };
    change();
    EXPECT_EQ(keychain.document(kOldKey), std::nullopt);
    EXPECT_EQ(storage.get(), storing ? std::optional(sampleSession("newer")) : std::nullopt);

    // After the first change the old key is settled: two more changes must not read the keychain
    // at all.
    const auto reads = keychain.store->readCount();
    change();
    change();
    EXPECT_EQ(keychain.store->readCount(), reads);
  }
}

// Another client's session under the old key (from an earlier run) stays, whatever this client does: the
// other client shares its storage, or only its keychain, or is made later (the next launch).
TEST(SessionStorage, AnotherClientsSessionUnderTheOldKeyIsNeitherMovedNorRetired) {
  // Three ways the client owning the old key can relate to this one; registerClient with kOldKey
  // makes the old key that client's live session key.
  enum class Own { sameStorage, otherStorageOnTheKeychain, madeLater };
  for (const auto own : {Own::sameStorage, Own::otherStorageOnTheKeychain, Own::madeLater}) {
    SCOPED_TRACE(own == Own::sameStorage ? "same storage" : own == Own::madeLater ? "made later" : "other storage");
    FakeKeychain keychain;
    const std::shared_ptr<AuthLocalStorage> ownStorage =
        own == Own::sameStorage
            ? keychain.storage
            : std::make_shared<KeychainLocalStorage>(Keychain("zirudeze.auth", std::nullopt, keychain.store));
    std::optional<AuthClientID> ownID;
    if (own != Own::madeLater) ownID = testing::registerClient(ownStorage, nullptr, kOldKey);
    const SessionStorage& other = Dependencies::get(testing::registerClient(keychain.storage, nullptr))->sessionStorage;
    // Written after both clients exist, so it cannot have been moved at registration.
    keychain.put(kOldKey, currentDocument(sampleSession("own")));
    EXPECT_EQ(other.get(), std::nullopt);
    other.store(sampleSession("other"));
    EXPECT_EQ(other.get(), sampleSession("other"));
    other.remove();
    EXPECT_EQ(other.get(), std::nullopt);
    // In the madeLater case the owning client appears only after everything the other client did,
    // and its session must still be there.
    if (!ownID) ownID = testing::registerClient(ownStorage, nullptr, kOldKey);
    EXPECT_EQ(Dependencies::get(*ownID)->sessionStorage.get(), sampleSession("own"));
  }
}

// What cannot be read may be another client's session: it stays until a later store can read it.
TEST_F(SessionStorageTest, AnOldKeyThatCannotBeReadIsLeftForTheNextLook) {
  keychain.put(kOldKey, wrapperDocument(sampleSession("older")));
  // While reads fail, the store cannot tell whose session sits under the old key, so it leaves it;
  // unlike the read-count test, a failed look does not count as the one look.
  keychain.store->failReads(velmoria::platform::KeychainStoreError(
      velmoria::platform::KeychainStoreError::Reason::interactionNotAllowed, "locked"));
  storage.store(sampleSession("newer"));
  EXPECT_TRUE(keychain.document(kOldKey).has_value());
  keychain.store->failReads(std::nullopt);
  // With reads back, this store finishes the retirement.
  storage.store(sampleSession("newer"));
  EXPECT_EQ(keychain.document(kOldKey), std::nullopt);
}

TEST_F(SessionStorageTest, ADocumentChangedBehindTheStoragesBackIsReadAnew) {
  keychain.put(kStorageKey, currentDocument(sampleSession("first")));
  EXPECT_EQ(storage.get()->accessToken, "first");
  keychain.put(kStorageKey, currentDocument(sampleSession("second")));
  EXPECT_EQ(storage.get()->accessToken, "second");
  keychain.put(kStorageKey, currentDocument(sampleSession("first")));
  EXPECT_EQ(storage.get()->accessToken, "first");
  // Each get reads the unreadable text again and logs again, so two gets give two identical
  // records.
  keychain.put(kStorageKey, "not json at all");
  EXPECT_EQ(storage.get(), std::nullopt);
  EXPECT_EQ(storage.get(), std::nullopt);
  EXPECT_EQ(logger->messages(), (std::vector<std::string>(2, "Failed to retrieve session: " + kNotReadable)));
}

// A snake_case document is rewritten in place as soon as it is read.
TEST_F(SessionStorageTest, ASnakeCaseDocumentIsRewrittenInTheCurrentForm) {
  keychain.put(kStorageKey, snakeDocument(sampleSession()));
  EXPECT_EQ(storage.get(), sampleSession());
  EXPECT_EQ(velmoria::base::parseJson(*keychain.document(kStorageKey)),
            velmoria::base::parseJson(currentDocument(sampleSession())));
}

TEST_F(SessionStorageTest, ACurrentDocumentWithUserDatesIsNotRewritten) {
  keychain.put(kStorageKey, currentDocument(sampleSession()));
  const auto writes = keychain.store->writeCount();
  storage.get();
  storage.get();
  EXPECT_EQ(keychain.store->writeCount(), writes);
}

// The text is left as it was, and the only record is the retrieve failure.
TEST_F(SessionStorageTest, ADocumentThatIsNotJSONGivesNothingAndOneLogWithoutMigrationLogs) {
  keychain.put(kStorageKey, "not json at all");
  EXPECT_EQ(storage.get(), std::nullopt);
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{"Failed to retrieve session: " + kNotReadable}));
  EXPECT_EQ(keychain.document(kStorageKey), "not json at all");
}

TEST_F(SessionStorageTest, AFailingWriteIsLoggedNeverThrownAndEveryGetRetriesThePendingMove) {
  // Every keychain write fails from here on; store logs the failure and returns.
  keychain.store->failWrites(velmoria::platform::KeychainStoreError(
      velmoria::platform::KeychainStoreError::Reason::interactionNotAllowed, "locked"));
  const std::string locked = "errSecInteractionNotAllowed: Interaction with the Security Server is not allowed.";
  EXPECT_NO_THROW(storage.store(sampleSession()));
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{"Failed to store session: " + locked}));

  // Writes are re-enabled just long enough to seed the old key.
  keychain.store->failWrites(std::nullopt);
  keychain.put(kOldKey, wrapperDocument(sampleSession()));
  keychain.store->failWrites(velmoria::platform::KeychainStoreError(
      velmoria::platform::KeychainStoreError::Reason::interactionNotAllowed, "locked"));
  // Each get tries the move again, and each failed write adds one record naming the migration, so
  // two gets give a count of 2 and the old key stays.
  storage.get();
  storage.get();
  const auto messages = logger->messages();
  const std::string migrationFailure = "Storage migration 'sessionNewKey' failed: " + locked;
  EXPECT_EQ(std::count(messages.begin(), messages.end(), migrationFailure), 2);
  EXPECT_TRUE(keychain.document(kOldKey).has_value());
}

// Top-level keys are camelCase, but the keys inside userMetadata are kept exactly as given, so
// "full_name" stays snake_case.
TEST_F(SessionStorageTest, StoreThenGetGivesAnEqualSessionKeptUnderCamelCaseKeys) {
  storage.store(sampleSession());
  EXPECT_EQ(storage.get(), sampleSession());
  const auto document = velmoria::base::parseJson(*keychain.document(kStorageKey));
  EXPECT_TRUE(document.contains("accessToken"));
  EXPECT_TRUE(document.contains("expiresAt"));
  EXPECT_FALSE(document.contains("access_token"));
  EXPECT_TRUE(document["user"].contains("userMetadata"));
  EXPECT_TRUE(document["user"]["userMetadata"].contains("full_name"));
}

// Removing an absent session logs the not-found text; removing a stored one deletes the key.
TEST_F(SessionStorageTest, RemovingWhatIsNotThereIsLoggedAndRemovingWorks) {
  storage.remove();
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{"Failed to delete session: " + kNotFound}));
  storage.store(sampleSession());
  storage.remove();
  EXPECT_EQ(keychain.document(kStorageKey), std::nullopt);
}

// A canceled read gives nothing, with one retrieve record and no migration records.
TEST_F(SessionStorageTest, AReadFailureGivesNothingAndLeavesTheMigrationsSilent) {
  keychain.put(kStorageKey, currentDocument(sampleSession()));
  keychain.store->failReads(velmoria::platform::KeychainStoreError(
      velmoria::platform::KeychainStoreError::Reason::userCanceled, "dismissed"));
  EXPECT_EQ(storage.get(), std::nullopt);
  EXPECT_EQ(logger->messages(),
            (std::vector<std::string>{"Failed to retrieve session: errSecUserCanceled: User canceled the operation."}));
}

// A storage that answers "nothing" for a missing value, as storages other than the keychain may.
class MapStorage final : public AuthLocalStorage {
 public:
  void store(const std::string& key, const velmoria::base::Data& value) override { values[key] = value; }
  std::optional<velmoria::base::Data> retrieve(const std::string& key) override {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void remove(const std::string& key) override { values.erase(key); }
  std::map<std::string, velmoria::base::Data> values;
};

TEST(SessionStorage, AStorageThatAnswersNothingGivesNothingAndLogsNothing) {
  const auto logger = std::make_shared<RecordingLogger>();
  const auto id = testing::registerClient(std::make_shared<MapStorage>(), logger);
  EXPECT_EQ(Dependencies::get(id)->sessionStorage.get(), std::nullopt);
  EXPECT_TRUE(logger->records().empty());
}

class CustomKeySessionStorage : public SessionStorageTest {
 protected:
  // The session key is "zd-project-auth-token" instead of kStorageKey.
  CustomKeySessionStorage() : SessionStorageTest("zd-project-auth-token") {}
};

// The old wrapper moves to the configured key, and kStorageKey is never written.
TEST_F(CustomKeySessionStorage, TheConfiguredKeyHoldsTheSessionAndTheOldDocumentMovesThere) {
  keychain.put(kOldKey, wrapperDocument(sampleSession()));
  EXPECT_EQ(storage.get(), sampleSession());
  EXPECT_TRUE(keychain.document("zd-project-auth-token").has_value());
  EXPECT_EQ(keychain.document(kStorageKey), std::nullopt);
}

class OldKeySessionStorage : public SessionStorageTest {
 protected:
  // The session key is the old key itself.
  OldKeySessionStorage() : SessionStorageTest(kOldKey) {}
};

// The old key is this client's live key, so the migration must not move or retire it; two gets in
// a row still find the session.
TEST_F(OldKeySessionStorage, AClientKeepingItsSessionUnderTheOldKeyDoesNotLoseIt) {
  storage.store(sampleSession());
  EXPECT_EQ(storage.get(), sampleSession());
  EXPECT_EQ(storage.get(), sampleSession());
}

}  // namespace
}  // namespace zirudeze::auth
