/*
 * Checks which Authorization header each facade client sends: the project key while signed out,
 * and the user's access token once signed in. It also checks what an accessToken option does in
 * place of the auth client. Tests sign in through the fake auth service with signIn, then read the
 * last request the fake backend recorded. Issue reporters installed with withIssueReporters
 * capture the warning each auth read gives under that option.
 */
#include "FacadeTestSupport.hpp"
#include "issuereporting/IssueReporters.hpp"
#include "issuereporting/testing/RecordingReporter.hpp"
#include "storage/FileUpload.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace zirudeze::testing {
namespace {

using issuereporting::testing::RecordingReporter;

// The text every read of the auth member must report while the accessToken option is set.
const std::string kAccessTokenIssue =
    "Zirudeze Client is configured with the auth.accessToken option,\naccessing zirudeze.auth is not possible.";

// A second facade with its own storageKey keeps a separate session. Signed out, its global "Bearer
// stale" goes out as given; after sign-in the user's token replaces it, so only one value is sent.
TEST_F(FacadeTest, DatabaseRequestsCarryTheKeySignedOutAndTheUsersTokenSignedIn) {
  const auto client = facade();
  client->from("modes").select().execute<std::vector<Mode>>();
  EXPECT_EQ(backend.lastRequest().headerValues("Authorization"), std::vector<std::string>{"Bearer " + kKey});

  const auto token = signIn(*client);
  const auto rows = client->from("modes").select().eq("id", "m1").execute<std::vector<Mode>>();
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(backend.lastRequest().headerValues("Authorization"), std::vector<std::string>{"Bearer " + token});

  // Whatever the database client was built with.
  auto given = options();
  given.global.headers = {{"Authorization", "Bearer stale"}};
  given.auth.storageKey = "other";
  const auto other = facade(given);
  other->from("modes").select().execute<std::vector<Mode>>();
  EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer stale");
  const auto graceToken = signIn(*other, "grace@example.com");
  other->from("modes").select().execute<std::vector<Mode>>();
  EXPECT_EQ(backend.lastRequest().headerValues("Authorization"), std::vector<std::string>{"Bearer " + graceToken});
}

// The 200,000-character name checks the insert body arrives whole: the fake database stores the
// second row with the full length.
TEST_F(FacadeTest, ABodyGoesOutWholeWithTheUsersToken) {
  const auto client = facade();
  const auto token = signIn(*client);
  client->from("modes")
      .insert(velmoria::base::Json{{"id", "m2"}, {"name", std::string(200'000, 'n')}})
      .executeDiscardingValue();
  const auto request = backend.lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(database.rows("modes").size(), 2u);
  EXPECT_EQ(database.rows("modes")[1]["name"].get<std::string>().size(), 200'000u);
}

// listeningFacade waits for the initial session so the listener cannot add its own token call. The
// single 422 refusal is then the only token request, leaves the session in place, and the query
// goes out with the project key.
TEST_F(FacadeTest, AFailingTokenLookupSendsTheRequestAsItsClientMadeIt) {
  const auto client = listeningFacade();
  service.setSessionLifetime(10);  // inside the expiry margin: every lookup refreshes
  signIn(*client);
  service.failNext("token", service.errorResponse(422, "validation_failed", "not now"));
  client->from("modes").select().execute<std::vector<Mode>>();
  EXPECT_EQ(requestsTo("/auth/v1/token").size(), 1u);
  ASSERT_TRUE(client->auth()->currentSession()) << "the refusal signs nobody out";
  EXPECT_EQ(backend.lastRequest().headerValues("Authorization"), std::vector<std::string>{"Bearer " + kKey});
}

TEST_F(FacadeTest, FunctionInvocationsCarryTheUsersToken) {
  const auto client = facade();
  const auto token = signIn(*client);
  client->functions()->invoke("hello");
  EXPECT_EQ(functions.invocations("hello").at(0).headerValues("Authorization"),
            std::vector<std::string>{"Bearer " + token});
}

// storage() hands back the same object each time; signed out, it sends the key both as
// Authorization and as Apikey.
TEST_F(FacadeTest, StorageRequestsCarryTheKeySignedOutAndTheUsersTokenSignedIn) {
  storageService.addBucket("avatars");
  const auto client = facade();
  ASSERT_EQ(client->storage(), client->storage());
  EXPECT_EQ(client->storage()->listBuckets().size(), 1u);
  EXPECT_EQ(backend.lastRequest().headerValues("Authorization"), std::vector<std::string>{"Bearer " + kKey});
  EXPECT_EQ(backend.lastRequest().header("Apikey"), kKey);

  const auto token = signIn(*client);
  EXPECT_EQ(client->storage()->getBucket("avatars").id, "avatars");
  EXPECT_EQ(backend.lastRequest().headerValues("Authorization"), std::vector<std::string>{"Bearer " + token});

  // An upload's body reaches the service whole.
  client->storage()->from("avatars")->upload("ada.txt", velmoria::base::dataFromString("hello, storage"));
  EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer " + token);
  ASSERT_TRUE(storageService.object("avatars", "ada.txt"));
  EXPECT_EQ(storageService.object("avatars", "ada.txt")->content, "hello, storage");
  // So does a file's, which is read as it is sent.
  const velmoria::testsupport::ScratchFolder folder;
  client->storage()->from("avatars")->upload("ada.png",
                                             velmoria::base::URL::fileURL(folder.write("a.png", "png bytes").string()));
  EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer " + token);
  ASSERT_TRUE(storageService.object("avatars", "ada.png"));
  EXPECT_EQ(storageService.object("avatars", "ada.png")->content, "png bytes");
}

// The option is called afresh for each request, so the counter gives 1 and then 2. Neither request
// reads the auth member, so no issue is reported until the test reads it itself.
TEST_F(FacadeTest, TheAccessTokenOptionAuthorisesEveryRequestAndWarnsOnEveryAuthRead) {
  auto given = options();
  auto lookups = std::make_shared<std::atomic<int>>(0);
  given.auth.accessToken = [lookups]() -> std::optional<std::string> {
    return "third-party-" + std::to_string(++*lookups);
  };
  const auto reporter = std::make_shared<RecordingReporter>();
  issuereporting::withIssueReporters({reporter}, [&] {
    const auto client = facade(given);
    client->from("modes").select().execute<std::vector<Mode>>();
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer third-party-1");
    client->functions()->invoke("hello");
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer third-party-2");
    EXPECT_TRUE(reporter->calls().empty()) << "the lookup does not read the auth member";

    // No listener: sign-ins announced for a while reach no client (one that listened would have
    // pushed within this time).
    const auto auth = client->auth();
    auth::Session session;
    session.accessToken = "pushed";
    const auto emitter = auth::Dependencies::get(auth->clientID())->eventEmitter;
    const auto authorization = [&] {
      return client->functions()->headers()[http::HTTPField::Name::authorization()].value_or("<none>");
    };
    // Signed-in events are emitted repeatedly for 300 ms while the functions client's
    // Authorization is checked. eventually returning false means it stayed the key throughout.
    EXPECT_FALSE(eventually(
        [&] {
          emitter->emit(auth::AuthChangeEvent::signedIn, session);
          return authorization() != "Bearer " + kKey;
        },
        std::chrono::milliseconds(300)))
        << authorization();

    client->auth();
    const auto calls = reporter->calls();
    // The auth read before the emitting loop and this one give exactly two reports, each with the
    // same text.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_EQ(call.text, kAccessTokenIssue);
  });
}

// A token function that returns nullopt or throws leaves the project key as Authorization, and the
// throw does not reach the caller.
TEST_F(FacadeTest, AnAccessTokenOptionWithoutATokenLeavesTheRequestAlone) {
  auto given = options();
  given.auth.accessToken = []() -> std::optional<std::string> { return std::nullopt; };
  facade(given)->from("modes").select().execute<std::vector<Mode>>();
  EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer " + kKey);

  given.auth.accessToken = []() -> std::optional<std::string> { throw std::runtime_error("no token today"); };
  facade(given)->from("modes").select().execute<std::vector<Mode>>();
  EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer " + kKey);
}

}  // namespace
}  // namespace zirudeze::testing
