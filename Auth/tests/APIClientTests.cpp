#include <gtest/gtest.h>

#include "AuthServiceTestSupport.hpp"
#include "auth/APIClient.hpp"
#include "auth/AuthError.hpp"
#include "helpers/ClientVersion.hpp"
#include "helpers/HTTPClient.hpp"

namespace zirudeze::auth::testing {
namespace {

using helpers::HTTPRequest;
using velmoria::testsupport::ScriptedResponse;

HTTPRequest probe(const AuthService& auth, HTTPRequest::Method method = HTTPRequest::Method::post()) {
  return HTTPRequest(velmoria::base::URL::parse(auth.service.url())->appendingPathComponent("probe"), method);
}

AuthError caught(const std::function<void()>& body) {
  try {
    body();
  } catch (const AuthError& error) {
    return error;
  }
  ADD_FAILURE() << "no AuthError thrown";
  return AuthError::missingURL();
}

TEST(APIClientHeaders, RequestValuesWinOnceAndTheVersionIsAddedOnlyWhenMissing) {
  AuthService auth;
  auto parameters = auth.parameters();
  parameters.headers = {{"Authorization", "Bearer project-key"}, {"X-Extra", "configured"}};
  const auto client = auth.client(parameters);
  auth.backend.respond("*", "/auth/v1/probe", ScriptedResponse::json(200, "{}"));
  const APIClient api = dependenciesOf(*client)->api;

  api.execute(probe(auth));
  auto sent = auth.backend.lastRequest();
  EXPECT_EQ(sent.headerValues("Authorization"), std::vector<std::string>{"Bearer project-key"});
  EXPECT_EQ(sent.header("X-Extra"), "configured");
  EXPECT_EQ(sent.header("X-Client-Info"), "auth-cpp/" + helpers::libraryVersion());
  EXPECT_EQ(sent.headerValues("X-Zirudeze-Api-Version"), std::vector<std::string>{"2024-01-01"});

  auto request = probe(auth);
  request.headers.set(*http::HTTPField::Name::make("authorization"), "Bearer caller");
  request.headers.set(apiVersionHeaderName(), "2023-05-05");
  api.execute(request);
  sent = auth.backend.lastRequest();
  EXPECT_EQ(sent.headerValues("Authorization"), std::vector<std::string>{"Bearer caller"});
  EXPECT_EQ(sent.headerValues("X-Zirudeze-Api-Version"), std::vector<std::string>{"2023-05-05"});
}

TEST(APIClientHeaders, AuthorizedRequestsCarryTheSessionTokenAndNeedASession) {
  AuthService auth;
  auto parameters = auth.parameters();
  parameters.headers = {{"Authorization", "Bearer project-key"}};
  const auto client = auth.client(parameters);
  auth.backend.respond("*", "/auth/v1/probe", ScriptedResponse::json(200, "{}"));
  const auto dependencies = dependenciesOf(*client);

  EXPECT_TRUE(caught([&] { dependencies->api.authorizedExecute(probe(auth)); }).is<AuthError::SessionMissingCase>());
  EXPECT_EQ(auth.backend.requestCount(), 0u);

  const Session session = auth.session("ada@example.com", 3600);
  dependencies->sessionStorage.store(session);
  dependencies->api.authorizedExecute(probe(auth));
  EXPECT_EQ(auth.backend.lastRequest().headerValues("Authorization"),
            std::vector<std::string>{"Bearer " + session.accessToken});
}

TEST(APIClientStatus, OnlyTwoHundredsPass) {
  AuthService auth;
  auto parameters = auth.parameters();
  auto status = std::make_shared<int>(200);
  parameters.fetch = [status](const helpers::URLRequest& request) {
    auto response = std::make_shared<helpers::HTTPURLResponse>();
    response->url = request.url;
    response->statusCode = *status;
    return helpers::FetchResult{velmoria::base::dataFromString("{}"), response};
  };
  const auto client = auth.client(parameters);
  const APIClient api = dependenciesOf(*client)->api;
  for (const int code : {200, 299}) {
    *status = code;
    EXPECT_EQ(api.execute(probe(auth, HTTPRequest::Method::get())).statusCode, code);
  }
  for (const int code : {199, 300, 400}) {
    *status = code;
    const auto error = caught([&] { api.execute(probe(auth, HTTPRequest::Method::get())); });
    ASSERT_TRUE(error.is<AuthError::APICase>()) << code;
    EXPECT_EQ(error.errorCode(), ErrorCode::unknown) << code;
    EXPECT_EQ(error.as<AuthError::APICase>()->underlyingResponse.statusCode, code);
  }
}

TEST(APIClientErrors, CodeIsReadOnlyFromAnswersOfVersionTwentyTwentyFourOrLater) {
  AuthService auth;
  const auto client = auth.client();
  const APIClient api = dependenciesOf(*client)->api;
  const std::string body = R"({"code":"from_code","error_code":"from_error_code","msg":"nope"})";
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {"2024-01-01", "from_code"},      {"2024-02-01", "from_code"},       {"2023-12-31", "from_error_code"},
      {"yesterday", "from_error_code"}, {std::nullopt, "from_error_code"},
  };
  for (const auto& [version, expected] : cases) {
    auto answer = ScriptedResponse::json(422, body);
    if (version) answer.headers.emplace_back("X-Zirudeze-Api-Version", *version);
    auth.backend.respond("*", "/auth/v1/probe", answer);
    const auto error = caught([&] { api.execute(probe(auth)); });
    EXPECT_EQ(error.errorCode().rawValue(), expected) << version.value_or("no header");
    EXPECT_EQ(error.message(), "nope");
  }
  auth.backend.respond("*", "/auth/v1/probe",
                       ScriptedResponse::json(422, R"({"error_code":"only_legacy","msg":"m"})")
                           .withHeader("X-Zirudeze-Api-Version", "2024-01-01"));
  EXPECT_EQ(caught([&] { api.execute(probe(auth)); }).errorCode().rawValue(), "only_legacy");
}

TEST(APIClientErrors, MessagesWeakPasswordsAndUnreadableBodies) {
  AuthService auth;
  const auto client = auth.client();
  const APIClient api = dependenciesOf(*client)->api;
  const auto errorFor = [&](ScriptedResponse answer) {
    auth.backend.respond("*", "/auth/v1/probe", std::move(answer));
    return caught([&] { api.execute(probe(auth, HTTPRequest::Method::patch())); });
  };

  EXPECT_EQ(errorFor(ScriptedResponse::json(400, R"({"msg":"a","message":"b"})")).message(), "a");
  EXPECT_EQ(errorFor(ScriptedResponse::json(400, R"({"error_description":"c","error":"d"})")).message(), "c");
  const auto empty = errorFor(ScriptedResponse::json(400, "{}"));
  EXPECT_EQ(empty.message(), "Unknown");
  EXPECT_EQ(empty.errorCode(), ErrorCode::unknown);

  EXPECT_EQ(errorFor(ScriptedResponse::json(422, R"({"weak_password":{}})")), AuthError::weakPassword("Unknown", {}));
  EXPECT_EQ(errorFor(ScriptedResponse::json(
                422, R"({"error_code":"weak_password","msg":"weak","weak_password":{"reasons":["length"]}})")),
            AuthError::weakPassword("weak", {"length"}));

  const auto text = errorFor(ScriptedResponse::text(500, "upstream broke"));
  ASSERT_TRUE(text.is<AuthError::APICase>());
  EXPECT_EQ(text.message(), "Unexpected error");
  EXPECT_EQ(text.errorCode(), ErrorCode::unexpectedFailure);
  EXPECT_EQ(velmoria::base::stringFromData(text.as<AuthError::APICase>()->underlyingData), "upstream broke");
  EXPECT_EQ(text.as<AuthError::APICase>()->underlyingResponse.statusCode, 500);
}

// Each code that means the session is gone, beside a code that does not.
TEST(APIClientErrors, EachCleanUpCodeEndsTheSessionItWasSentWithAndNoOtherCodeDoes) {
  const std::vector<std::pair<std::string, std::string>> codes{
      {"session_not_found", "session_expired_soon"},
      {"session_expired", "session_not_expired"},
      {"refresh_token_not_found", "refresh_token_reused"},
      {"refresh_token_already_used", "refresh_token_used"},
  };
  for (const auto& [cleanUp, nearMiss] : codes) {
    for (const std::string& code : {cleanUp, nearMiss}) {
      AuthService auth;
      const auto client = auth.client();
      const auto dependencies = dependenciesOf(*client);
      const Session session = auth.session("ada@example.com", 3600);
      dependencies->sessionStorage.store(session);
      const auto log = eventsOf(*client);
      auth.backend.respond("*", "/auth/v1/probe",
                           ScriptedResponse::json(403, R"({"error_code":")" + code + R"(","msg":"gone"})"));

      const AuthError error = caught([&] { dependencies->api.authorizedExecute(probe(auth)); });
      if (code == cleanUp) {
        EXPECT_TRUE(error.is<AuthError::SessionMissingCase>()) << code;
        EXPECT_FALSE(client->currentSession()) << code;
        ASSERT_EQ(log.entries().size(), 1u) << code;
        EXPECT_EQ(log.entries()[0], (EventLog::Entry{AuthChangeEvent::signedOut, std::nullopt})) << code;
      } else {
        EXPECT_EQ(error.errorCode().rawValue(), code);
        EXPECT_EQ(client->currentSession(), session) << code;
        EXPECT_TRUE(log.entries().empty()) << code;
      }
    }
  }
}

TEST(APIClientErrors, ACleanUpAnswerToAnotherSessionsRequestLeavesTheStoredOne) {
  AuthService auth;
  const auto client = auth.client();
  const auto dependencies = dependenciesOf(*client);
  const Session session = auth.session("ada@example.com", 3600);
  dependencies->sessionStorage.store(session);
  const auto log = eventsOf(*client);
  auth.backend.respond("*", "/auth/v1/probe",
                       ScriptedResponse::json(403, R"({"error_code":"session_not_found","msg":"gone"})"));

  auto request = probe(auth);
  request.headers.set(http::HTTPField::Name::authorization(), "Bearer an-older-sessions-token");
  EXPECT_TRUE(caught([&] { dependencies->api.execute(request); }).is<AuthError::SessionMissingCase>());
  EXPECT_TRUE(caught([&] { dependencies->api.execute(probe(auth)); }).is<AuthError::SessionMissingCase>());
  EXPECT_EQ(client->currentSession(), session);
  EXPECT_TRUE(log.entries().empty());

  // Its own token, in any case of the scheme, is this session's.
  request.headers.set(http::HTTPField::Name::authorization(), "bearer " + session.accessToken);
  EXPECT_TRUE(caught([&] { dependencies->api.execute(request); }).is<AuthError::SessionMissingCase>());
  EXPECT_FALSE(client->currentSession());
  EXPECT_EQ(log.events(), std::vector<AuthChangeEvent>{AuthChangeEvent::signedOut});
}

TEST(AuthHTTPClient, RetriesPostsInsideTheLoggedExchange) {
  AuthService auth;
  const auto client = auth.client();
  auth.backend.script("POST", "/auth/v1/probe",
                      {ScriptedResponse::json(503, "{}"), ScriptedResponse::json(200, R"({"ok":true})")});
  EXPECT_EQ(dependenciesOf(*client)->api.execute(probe(auth)).statusCode, 200);
  EXPECT_EQ(auth.requestsTo("probe").size(), 2u);
  EXPECT_EQ(*auth.retryWaits, std::vector<double>{1});
  // The logger sits outside the retries: one exchange logged for both attempts.
  int logged = 0;
  for (const auto& message : auth.logger->messages()) logged += message.rfind("Request: POST", 0) == 0;
  EXPECT_EQ(logged, 1);

  auto parameters = auth.parameters();
  parameters.logger = nullptr;
  const auto quiet = auth.client(parameters);
  auth.backend.script("POST", "/auth/v1/probe",
                      {ScriptedResponse::json(503, "{}"), ScriptedResponse::json(200, R"({"ok":true})")});
  EXPECT_EQ(dependenciesOf(*quiet)->api.execute(probe(auth)).statusCode, 200);
  EXPECT_EQ(auth.requestsTo("probe").size(), 4u);
}

}  // namespace
}  // namespace zirudeze::auth::testing
