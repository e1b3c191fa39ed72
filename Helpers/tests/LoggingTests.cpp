#include <gtest/gtest.h>

#include "base/Unicode.hpp"
#include "base/coding/JSONCoders.hpp"
#include "concurrency/Task.hpp"
#include "helpers/CapturingLogger.hpp"
#include "helpers/ClientVersion.hpp"
#include "helpers/HTTPError.hpp"
#include "helpers/LogRedaction.hpp"
#include "helpers/LoggerInterceptor.hpp"
#include "helpers/RestError.hpp"
#include "helpers/SharedJSONCoders.hpp"
#include "helpers/URLError.hpp"
#include "logging/LogBodyText.hpp"
#include "testsupport/FakeBackend.hpp"

namespace zirudeze::helpers {
namespace {

using Method = HTTPRequest::Method;
using velmoria::testsupport::FakeBackend;
using velmoria::testsupport::ScriptedResponse;

bool isJSON(std::string_view text) {
  try {
    velmoria::base::parseJson(text);
    return true;
  } catch (const velmoria::base::DecodingError&) {
    return false;
  }
}

ZirudezeLogMessage sample() {
  ZirudezeLogMessage message;
  message.system = "Auth";
  message.level = ZirudezeLogLevel::debug;
  message.message = "refreshing";
  message.fileID = "Auth/SessionManager.cpp";
  message.function = "session()";
  message.line = 44;
  message.timestamp = 1709658249.25;
  return message;
}

TEST(ZirudezeLogMessageTest, TextFormWithAndWithoutContext) {
  auto message = sample();
  EXPECT_EQ(message.description(),
            "2024-03-05T17:04:09.250 [debug] [Auth] [Auth/SessionManager.session():44] refreshing");
  message.additionalContext = {{"requestID", AnyJSON("R1")}};
  const auto text = message.description();
  ASSERT_NE(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1, 9), "context: ");
}

TEST(ZirudezeLogMessageTest, CodesAsEightKeysAndRefusesUnknownLevels) {
  auto message = sample();
  message.additionalContext = {{"n", AnyJSON(1)}};
  const std::string json = JSONEncoder::shared().encodeToString(message);
  EXPECT_EQ(json.find("\"system\""), 1u);
  EXPECT_EQ(JSONDecoder::shared().decode<ZirudezeLogMessage>(json), message);

  std::string badLevel = json;
  badLevel.replace(badLevel.find("\"level\":1"), 9, "\"level\":4");
  EXPECT_THROW(JSONDecoder::shared().decode<ZirudezeLogMessage>(badLevel), velmoria::base::DecodingError);
  EXPECT_FALSE(makeZirudezeLogLevel(4));
  EXPECT_EQ(makeZirudezeLogLevel(3), ZirudezeLogLevel::error);
}

TEST(ZirudezeLoggerTest, HelpersFillSiteLevelAndMergeTaskContextOverCallContext) {
  CapturingLogger logger;
  ZirudezeLoggerTaskLocal::withValue({{"k", AnyJSON("task")}, {"t", AnyJSON(true)}}, [&] {
    logger.warning("careful", {{"k", AnyJSON("call")}, {"c", AnyJSON(2)}});
    Task([&] { logger.error([] { return std::string("from a task"); }); }).value();
  });
  logger.verbose("outside");
  const auto messages = logger.records();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].level, ZirudezeLogLevel::warning);
  EXPECT_EQ(messages[0].system, "Helpers");
  EXPECT_EQ(messages[0].fileID, "Helpers/LoggingTests.cpp");
  EXPECT_EQ(messages[0].additionalContext.at("k"), AnyJSON("task"));
  EXPECT_EQ(messages[0].additionalContext.at("c"), AnyJSON(2));
  EXPECT_EQ(messages[1].message, "from a task");
  EXPECT_EQ(messages[1].additionalContext.at("t"), AnyJSON(true));
  EXPECT_TRUE(messages[2].additionalContext.empty());
}

// Nothing is built for a level the logger does not keep: no message, no request or answer text.
TEST(ZirudezeLoggerTest, NothingIsBuiltOrLoggedForALevelTheLoggerDoesNotKeep) {
  const auto logger = std::make_shared<CapturingLogger>(ZirudezeLogLevel::warning);
  bool built = false;
  logger->debug([&] { return std::to_string(built = true); });
  EXPECT_FALSE(built);
  FakeBackend backend;
  backend.respond("GET", "/p", ScriptedResponse::text(200, "{}"));
  backend.respond("GET", "/drop", ScriptedResponse::dropped());
  HTTPClient client(HTTPClient::defaultFetch(), {std::make_shared<LoggerInterceptor>(logger)});
  client.send(*HTTPRequest::make(backend.url("/p"), Method::get()));
  EXPECT_THROW(client.send(*HTTPRequest::make(backend.url("/drop"), Method::get())), URLError);
  const auto messages = logger->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Response: Failure ", 0), 0u) << messages[0];
}

TEST(ZirudezeLoggerTest, TraceLogsBeginErrorAndEnd) {
  CapturingLogger logger;
  EXPECT_EQ(trace(&logger, [] { return 7; }), 7);
  EXPECT_THROW(trace(&logger, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(logger.messages(), (std::vector<std::string>{"begin", "end", "begin", "error: boom", "end"}));
  EXPECT_EQ(trace(nullptr, [] { return 1; }), 1);
}

class LoggerInterceptorTest : public ::testing::Test {
 protected:
  std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
  FakeBackend backend;
  HTTPClient client{HTTPClient::defaultFetch(), {std::make_shared<LoggerInterceptor>(logger)}};
};

TEST_F(LoggerInterceptorTest, LogsRequestAndResponseUnderOneRequestID) {
  backend.respond("POST", "/p", ScriptedResponse::text(200, "ok"));
  auto request = *HTTPRequest::make(backend.url("/p"), Method::post());
  request.query = {{"q", "a b"}};
  request.body = velmoria::base::dataFromString(R"({"b":1,"a":2})");
  client.send(request);
  const auto messages = logger->records();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].level, ZirudezeLogLevel::verbose);
  EXPECT_EQ(messages[0].line, 25u);
  EXPECT_EQ(messages[0].function, "intercept(_:next:)");
  EXPECT_EQ(messages[0].system, "Helpers");
  EXPECT_EQ(messages[0].message.substr(0, messages[0].message.find('\n')), "Request: POST " + backend.url("/p?q=a b"));
  EXPECT_LT(messages[0].message.find("\"a\""), messages[0].message.find("\"b\""));
  EXPECT_EQ(messages[1].line, 34u);
  EXPECT_EQ(messages[1].message, "Response: Status code: 200 Content-Length: 2\nBody: ok");
  const auto id = messages[0].additionalContext.at("requestID");
  EXPECT_EQ(messages[1].additionalContext.at("requestID"), id);
  EXPECT_EQ(id.stringValue()->size(), 36u);
}

TEST_F(LoggerInterceptorTest, BodyTextsAndUnknownLengths) {
  ScriptedResponse chunked;
  chunked.chunks = {"\"ok\""};
  backend.respond("GET", "/c", chunked);
  client.send(*HTTPRequest::make(backend.url("/c"), Method::get()));
  auto messages = logger->records();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].message.find("\nBody: <none>"), std::string::npos);
  EXPECT_EQ(messages[1].message, "Response: Status code: 200 Content-Length: -1\nBody: \"ok\"");

  backend.respond("GET", "/bin", ScriptedResponse::text(200, std::string("\xff\xfe", 2)));
  client.send(*HTTPRequest::make(backend.url("/bin"), Method::get()));
  EXPECT_NE(logger->records().back().message.find("Body: <failed>"), std::string::npos);
}

TEST_F(LoggerInterceptorTest, FailuresAreLoggedAtErrorLevelAndRethrown) {
  backend.respond("GET", "/drop", ScriptedResponse::dropped());
  EXPECT_THROW(client.send(*HTTPRequest::make(backend.url("/drop"), Method::get())), URLError);
  const auto messages = logger->records();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].level, ZirudezeLogLevel::error);
  EXPECT_EQ(messages[1].line, 44u);
  EXPECT_EQ(messages[1].message.rfind("Response: Failure URLError(-1005 networkConnectionLost)", 0), 0u);
}

TEST_F(LoggerInterceptorTest, NestedInterceptorsReplaceTheOuterRequestID) {
  backend.respond("GET", "/n", ScriptedResponse::text(200, "x"));
  HTTPClient nested(HTTPClient::defaultFetch(),
                    {std::make_shared<LoggerInterceptor>(logger), std::make_shared<LoggerInterceptor>(logger)});
  nested.send(*HTTPRequest::make(backend.url("/n"), Method::get()));
  const auto messages = logger->records();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_NE(messages[0].additionalContext.at("requestID"), messages[1].additionalContext.at("requestID"));
  EXPECT_EQ(messages[1].additionalContext.at("requestID"), messages[2].additionalContext.at("requestID"));
  EXPECT_EQ(messages[0].additionalContext.at("requestID"), messages[3].additionalContext.at("requestID"));
}

TEST_F(LoggerInterceptorTest, CredentialsNeverReachARecordInFull) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlLXNpZ25hdHVyZQ";
  backend.respond(
      "POST", "/token",
      ScriptedResponse::json(200, R"({"access_token":")" + jwt + R"(","refresh_token":"r3fr3sh","user":{"id":"u"}})"));
  auto request = *HTTPRequest::make(backend.url("/token"), Method::post());
  request.query = {{"apikey", "super-secret-public-key-value"}, {"grant_type", "refresh_token"}};
  request.body = velmoria::base::dataFromString(R"({"refresh_token":"r3fr3sh","password":"hunter22"})");
  client.send(request);
  for (const auto& message : logger->records()) {
    EXPECT_EQ(message.message.find(jwt), std::string::npos) << message.message;
    EXPECT_EQ(message.message.find("r3fr3sh"), std::string::npos) << message.message;
    EXPECT_EQ(message.message.find("hunter22"), std::string::npos) << message.message;
    EXPECT_EQ(message.message.find("super-secret-public-key-value"), std::string::npos) << message.message;
  }
  EXPECT_NE(logger->records()[0].message.find("grant_type=refresh_token"), std::string::npos);

  request.url = *velmoria::base::URL::parse("http://ada:hunter2-pass@" + backend.url("/token").substr(7));
  client.send(request);
  EXPECT_EQ(logger->records().at(2).message.rfind("Request: POST http://<redacted>@127.0.0.1:", 0), 0u);
  EXPECT_EQ(redactingSecrets("Bearer " + jwt + " end"), "Bearer eyJh...<redacted> end");
  EXPECT_EQ(redactingSecrets("eyJ alone"), "eyJ alone");
}

class SecretsInRecords : public ::testing::Test {
 protected:
  void expectNowhere(const std::string& secret) const {
    for (const auto& message : records->records()) {
      EXPECT_EQ(message.message.find(secret), std::string::npos) << message.message;
    }
  }

  std::shared_ptr<CapturingLogger> records = std::make_shared<CapturingLogger>();
  FakeBackend backend;
  HTTPClient client{HTTPClient::defaultFetch(), {std::make_shared<LoggerInterceptor>(records)}};
};

TEST_F(SecretsInRecords, MultiFactorCodesAndTotpSecretsAreMasked) {
  const std::string uri = "otpauth://totp/velmoria:ada%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=velmoria";
  backend.respond("POST", "/factors",
                  ScriptedResponse::json(200, R"({"id":"f1","type":"totp","totp":{"qr_code":"data:image/svg+xml;)"
                                              R"(utf-8,<svg>JBSWY3DPEHPK3PXP</svg>","secret":"JBSWY3DPEHPK3PXP",)"
                                              R"("uri":")" +
                                                  uri + R"("}})"));
  client.send(*HTTPRequest::make(backend.url("/factors"), HTTPRequest::Method::post()));
  auto verify = *HTTPRequest::make(backend.url("/factors/f1/verify"), HTTPRequest::Method::post());
  verify.body = velmoria::base::dataFromString(R"({"challenge_id":"c1","code":"482913"})");
  backend.respond("POST", "/factors/f1/verify", ScriptedResponse::json(400, R"({"code":400,"msg":"bad"})"));
  client.send(verify);
  auto both = *HTTPRequest::make(backend.url("/factors/f1/challenge_and_verify"), HTTPRequest::Method::post());
  both.body = velmoria::base::dataFromString(R"({"factor_id":"f1","code":"771204"})");
  client.send(both);

  expectNowhere("JBSWY3DPEHPK3PXP");
  expectNowhere("482913");
  expectNowhere("771204");
  const auto answer = records->records().at(3).message;
  EXPECT_NE(answer.find("\"code\": 400"), std::string::npos) << "an error's code stays readable: " << answer;
  EXPECT_EQ(redactingSecrets("scan " + uri + " now"), "scan otpa...<redacted> now");
}

// An answer that is no JSON (cut short, or form-encoded) still carries its tokens by name.
TEST_F(SecretsInRecords, SecretNamedPairsInBodiesThatAreNoJSONAreMasked) {
  const std::string refresh = "r3fr3sh-t0ken-0123456789";
  backend.respond("POST", "/cut",
                  ScriptedResponse::text(200, R"({"access_token":"a1b2c3","refresh_token":")" + refresh.substr(0, 12)));
  client.send(*HTTPRequest::make(backend.url("/cut"), HTTPRequest::Method::post()));
  backend.respond("POST", "/form",
                  ScriptedResponse::text(200, "access_token=a1b2c3&token_type=bearer&refresh_token=" + refresh));
  auto form = *HTTPRequest::make(backend.url("/form"), HTTPRequest::Method::post());
  form.body =
      velmoria::base::dataFromString("grant_type=refresh_token&refresh_token=" + refresh + "&password=hunter22");
  client.send(form);

  expectNowhere(refresh.substr(0, 12));
  expectNowhere("a1b2c3");
  expectNowhere("hunter22");
  EXPECT_NE(records->records().at(2).message.find("grant_type=refresh_token&refresh_token=r3fr...<redacted>&"),
            std::string::npos)
      << records->records().at(2).message;
}

// Every shape a secret is written in, masked whole; and the look-alikes that hold none, left as they are.
// Masking twice changes nothing, and JSON is masked the same way once written again.
TEST(SecretPairs, EveryShapeOfASecretIsMaskedWholeAndNothingElseIs) {
  const std::pair<std::string, std::string> shapes[] = {
      // JSON members of any type, at any depth, and in strings holding JSON at any level.
      {R"({"password":12345678})", R"({"password":"<redacted>"})"},
      {R"({"otp":123456,"expires_in":3600})", R"({"otp":"<redacted>","expires_in":3600})"},
      {R"({"refresh_token":["r3fr3sh-0123456789",{"a":"]"}],"user":"ada"})",
       R"({"refresh_token":"<redacted>","user":"ada"})"},
      {R"({"session":{"access_token":"x"},"user":{"id":"u"}})", R"({"session":"<redacted>","user":{"id":"u"}})"},
      {R"({"apiKey":"k-0123456789abcdef","tokenType":"bearer"})",
       R"({"apiKey":"k-01...<redacted>","tokenType":"bearer"})"},
      {R"({"otp_code":"123456","pwd":"hunter22"})", R"({"otp_code":"<redacted>","pwd":"<redacted>"})"},
      {R"({"factor_id":"f1","code":"771204"})", R"({"factor_id":"f1","code":"<redacted>"})"},
      {R"(upstream said: {\"refresh_token\":\"r3fr3sh-0123456789\",\"user\":\"ada\"})",
       R"(upstream said: {\"refresh_token\":\"r3fr...<redacted>\",\"user\":\"ada\"})"},
      {R"({"frame":"{\"payload\":\"{\\\"password\\\":\\\"hunter22\\\",\\\"n\\\":1}\"}"})",
       R"({"frame":"{\"payload\":\"{\\\"password\\\":\\\"<redacted>\\\",\\\"n\\\":1}\"}"})"},
      {R"({"msg":"password: correct \"horse\" staple","ok":true})",
       R"({"msg":"password: corr...<redacted>","ok":true})"},
      {R"({"note":"line\npasswd=hunter22 later"})", R"({"note":"line\npasswd=<redacted> later"})"},
      {R"({"refresh_token" : "abc\"def)", R"({"refresh_token" : "<redacted>)"},
      // Text: header and assignment shapes to the end of the value, forms, other notations.
      {"password: correct hunter2 staple", "password: corr...<redacted>"},
      {"pwd: hunter22\nuser: ada", "pwd: <redacted>\nuser: ada"},
      {"Cookie: sid=s3ss10n; theme=dark", "Cookie: sid=...<redacted>"},
      {"X-Api-Key: k-0123456789abcdef\nX-Functions-Key: f1\napi-key: a1\nX-Access-Key: x1\nX-Client-Secret: c1\n"
       "Accept: */*",
       "X-Api-Key: k-01...<redacted>\nX-Functions-Key: <redacted>\napi-key: <redacted>\nX-Access-Key: <redacted>\n"
       "X-Client-Secret: <redacted>\nAccept: */*"},
      {"apikey: sb_publishable_0123456789", "apikey: sb_p...<redacted>"},
      {"Authorization: Bearer opaque-credential-0123", "Authorization: Bearer opaq...<redacted>"},
      {"authorization:Basic dXNlcjpwYXNz", "authorization:Basic <redacted>"},
      {"refresh_token = r3fr3sh end", "refresh_token = <redacted> end"},
      {R"(token: "with spaces inside")", R"(token: "with...<redacted>")"},
      {R"(password="hunter 22, (or so); yes")", R"(password="hunt...<redacted>")"},
      {R"(password='hunter22' next)", R"(password='<redacted>' next)"},
      {R"({'refresh_token': 'r3fr3sh', 'user': 'ada'})", R"({'refresh_token': '<redacted>', 'user': 'ada'})"},
      {R"({'password': "say hi", 'otp': 123456})", R"({'password': "<redacted>", 'otp': '<redacted>'})"},
      {"password=hunter,22;x)y&next=1", "password=<redacted>&next=1"},
      {"access_token=abcdefghijklmnopqrstu&refresh_token=short",
       "access_token=abcd...<redacted>&refresh_token=<redacted>"},
      {"code=4d9a1c7e&state=s;api%5Fkey=k1 next", "code=<redacted>&state=s;api%5Fkey=<redacted> next"},
      {"back at velmoria://cb?code=4d9a1c7e", "back at velmoria://cb?code=<redacted>"},
      // User info to the last "@" before the host, also percent-encoded; filters on secret columns.
      {"connecting to sql://app:hunter22@db/main", "connecting to sql://<redacted>@db/main"},
      {R"({"dsn":"sql://app:p@ss-w0rd@db/main"})", R"({"dsn":"sql://<redacted>@db/main"})"},
      {"next=sql%3A%2F%2Fapp%3Ap%40ss%40db%2Fmain&x=1", "next=sql%3A%2F%2F<redacted>%40db%2Fmain&x=1"},
      {"or=(api_key.eq.k-0123456789abcdef,name.eq.ada)", "or=(api_key.eq.k-01...<redacted>,name.eq.ada)"},
      {"and=(secret.not.in.(s1,s2),id.gt.5)&token.eq.%22a,b%22",
       "and=(secret.not.in.<redacted>,id.gt.5)&token.eq.<redacted>"},
      // Look-alikes that hold no secret.
      {"code=404", "code=404"},
      {"token_type: bearer", "token_type: bearer"},
      {"Invalid token: expired at 12:00", "Invalid token: expired at 12:00"},
      {"Status: token expired, try again", "Status: token expired, try again"},
      {R"({"code":400,"msg":"Invalid Refresh Token: Refresh Token Not Found"})",
       R"({"code":400,"msg":"Invalid Refresh Token: Refresh Token Not Found"})"},
      {R"({"code":"otp_expired","refresh_token":null,"is_password_set":true})",
       R"({"code":"otp_expired","refresh_token":null,"is_password_set":true})"},
      {R"({"Key":"photos/a.png","token_count":3,"keys":[{"kid":"k1"}]})",
       R"({"Key":"photos/a.png","token_count":3,"keys":[{"kid":"k1"}]})"},
      {"grant_type=refresh_token&mytoken_count", "grant_type=refresh_token&mytoken_count"},
      {R"({"a":"password: ","b":1})", R"({"a":"password: ","b":1})"},
      {"eyJ alone", "eyJ alone"},
      {"see https://example.com/a@b or mail ada@example.com", "see https://example.com/a@b or mail ada@example.com"},
      {"or=(name.eq.ada,id.gt.5)&select=token.count", "or=(name.eq.ada,id.gt.5)&select=token.count"},
  };
  for (const auto& [text, masked] : shapes) {
    EXPECT_EQ(redactingSecrets(text), masked) << text;
    EXPECT_EQ(redactingSecrets(masked), masked) << "masking twice changes nothing: " << masked;
    if (isJSON(text)) {
      EXPECT_EQ(redactingSecretsInJSON(text), masked) << text;
    }
  }
  EXPECT_EQ(redactingSecretsInURL("https://h/cb?refresh_token=abcdefghijklmnopqrstu&x=1"),
            "https://h/cb?refresh_token=abcd...<redacted>&x=1");
  // In text a value in single quotes cut short runs to the end; in JSON, to the end of its string.
  const std::string quotedInAString = R"({"a":"{'password': 'abc","b":1})";
  EXPECT_EQ(redactingSecrets(quotedInAString), R"({"a":"{'password': '<redacted>)");
  EXPECT_EQ(redactingSecretsInJSON(quotedInAString), R"({"a":"{'password': '<redacted>","b":1})");
  EXPECT_EQ(redactingSecretsInJSON(R"({"a":"{'password': 123","b":1})"), R"({"a":"{'password': '<redacted>'","b":1})");
  EXPECT_EQ(redactingSecretsInJSON(R"({"a":"then passwd=","b":1})"), R"({"a":"then passwd=","b":1})");
}

// The one rule of credential names, for logs and for the headers a redirect to another origin drops: a
// name that only describes a credential, or names another kind of key, stays readable.
TEST(SecretNames, OneRuleSaysWhichNamesCarryCredentials) {
  const std::vector<std::string> secret{"X-Hub-Signature-256", "clientsecret", "sessionid", "X-Bearer",
                                        "client_assertion",    "newpassword",  "$password", "tokens",
                                        "recovery_codes",      "credentials",  "signature", "X-Auth",
                                        "Authentication",      "connect.sid",  "PHPSESSID", "pin",
                                        "X-Credentials",       "passphrase",   "api_keys",  "sig",
                                        "refresh token",       "privatekey",   "passcode",  "sid",
                                        "user:password"};
  const std::vector<std::string> plain{
      "session_timeout", "password_min_length", "password_updated_at", "primary_key", "foreign_key",
      "Idempotency-Key", "weak_password",       "OAuthProvider",       "keys",        "sessions",
      "prompt_tokens",   "completion_tokens",   "total_tokens",        "max_tokens",  "auth_time"};
  for (const bool isSecret : {true, false}) {
    for (const auto& name : isSecret ? secret : plain) {
      EXPECT_EQ(isSecretName(name), isSecret) << name;
      for (const auto& member :
           {R"({")" + name + R"(":"value-0123456789"})", R"({')" + name + R"(': 'value-0123456789'})"})
        EXPECT_EQ(redactingSecrets(member).find("value-0123456789") == std::string::npos, isSecret) << member;
    }
  }
}

TEST_F(SecretsInRecords, TokensInAFragmentAreMasked) {
  EXPECT_EQ(redactingSecretsInURL("velmoria://callback#access_token=abcdefghijklmnopqrstu&refresh_token=r3fr3sh"
                                  "&expires_in=3600"),
            "velmoria://callback#access_token=abcd...<redacted>&refresh_token=<redacted>&expires_in=3600");
  EXPECT_EQ(redactingSecretsInURL("velmoria://callback?code=4d9a1c7e&state=s#error=none"),
            "velmoria://callback?code=<redacted>&state=s#error=none");
  EXPECT_EQ(redactingSecretsInURL("https://h/p#section-2"), "https://h/p#section-2");
  EXPECT_EQ(redactingSecretsInURL("https://h/p?q=1#"), "https://h/p?q=1#");
}

TEST_F(SecretsInRecords, AnEncodedLineBreakInAnAddressStaysOnTheRequestLine) {
  backend.respond("GET", "/p", ScriptedResponse::text(200, "ok"));
  auto request = *HTTPRequest::make(backend.url("/p"), HTTPRequest::Method::get());
  request.query = {{"q", "a\nResponse: Status code: 200 forged"}};
  client.send(request);
  const auto first = records->records().at(0).message;
  const auto requestLine = first.substr(0, first.find("\nBody: "));
  EXPECT_EQ(requestLine.find('\n'), std::string::npos) << first;
  EXPECT_NE(requestLine.find("q=a%0AResponse"), std::string::npos) << requestLine;
}

TEST_F(SecretsInRecords, ATokenHiddenByPercentEncodingIsMaskedOnceDecoded) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlLXNpZ25hdHVyZQ";
  backend.respond("GET", "/p", ScriptedResponse::text(200, "ok"));
  std::string hidden = jwt;
  for (std::size_t at = hidden.find('.'); at != std::string::npos; at = hidden.find('.', at))
    hidden.replace(at, 1, "%2E");
  client.send(*HTTPRequest::make(backend.url("/p") + "?t=" + hidden, HTTPRequest::Method::get()));
  expectNowhere(jwt);
  expectNowhere("c2lnbmF0dXJlLXNpZ25hdHVyZQ");
}

TEST(HTTPErrorText, ShowsABoundedPartOfTheBodyAndKeepsAllOfItForCallers) {
  HTTPURLResponse response;
  response.statusCode = 502;
  const std::string page = "<html>" + std::string(100000, 'x') + "</html>";
  const HTTPError error(velmoria::base::dataFromString(page), response);
  const std::string text = error.errorDescription();
  EXPECT_EQ(text.rfind("Status Code: 502 Body: <html>xxx", 0), 0u);
  EXPECT_LT(text.size(), HTTPError::kDescribedBodyBytes + 64);
  EXPECT_EQ(text.substr(text.size() - 18), "... (100013 bytes)");
  EXPECT_EQ(error.data().size(), page.size());

  // A cut never splits a character.
  const std::string umlauts(2 * HTTPError::kDescribedBodyBytes, 'a');
  std::string mixed = std::string(HTTPError::kDescribedBodyBytes - 1, 'a') + "\xC3\xBC" + umlauts;
  const std::string cut = HTTPError(velmoria::base::dataFromString(mixed), response).errorDescription();
  EXPECT_TRUE(velmoria::base::isValidUTF8(cut));
  EXPECT_EQ(cut.find("\xC3"), std::string::npos);

  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlLXNpZ25hdHVyZQ";
  const std::string withToken = R"({"error":"expired","token":")" + jwt + R"("})";
  EXPECT_EQ(HTTPError(velmoria::base::dataFromString(withToken), response).errorDescription().find(jwt),
            std::string::npos);
  EXPECT_EQ(HTTPError(velmoria::base::dataFromString("short"), response).errorDescription(),
            "Status Code: 502 Body: short");
  // Masked as a head: a one-time code is known by the factor named past the cut.
  const auto factorPastTheCut =
      velmoria::base::dataFromString(R"({"code":"771204","d":")" + umlauts + R"(","factor_id":"f1"})");
  EXPECT_EQ(HTTPError(factorPastTheCut, response).errorDescription().find("771204"), std::string::npos);
}

// A JSON body is masked as JSON, also where one of its strings holds JSON: a one-time code is then known
// by the factor beside it. What is shown is the body as it came, keys in their order and numbers whole.
TEST(HTTPErrorText, AJSONBodyIsMaskedAsJSONAndShownAsItCame) {
  HTTPURLResponse response;
  response.statusCode = 400;
  const std::string body = R"({"error":"invalid","z":1,"a":12345678901234567890123,)"
                           R"("request":"{\"factor_id\":\"f1\",\"code\":\"771204\",)"
                           R"(\"refresh_token\":\"r3fr3sh-0123456789\"}","password":"hunter22"})";
  const std::string text = HTTPError(velmoria::base::dataFromString(body), response).errorDescription();
  EXPECT_EQ(text.find("771204"), std::string::npos) << text;
  EXPECT_EQ(text.find("r3fr3sh-0123456789"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
  EXPECT_EQ(text.rfind(R"(Status Code: 400 Body: {"error":"invalid","z":1,"a":12345678901234567890123,)", 0), 0u)
      << text;
}

// Nesting from outside is only text to a log line or an error text: no depth brings the process down,
// whether the body is nested itself or well-formed with a column a user typed full of brackets.
TEST_F(SecretsInRecords, NoNestingDepthBringsDownALogOrAnErrorText) {
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  const std::string typed = R"([{"note":")" + std::string(30000, '[') + std::string(30000, ']') + R"("}])";
  backend.respond("POST", "/deep", ScriptedResponse::json(200, typed));
  auto request = *HTTPRequest::make(backend.url("/deep"), HTTPRequest::Method::post());
  request.body = velmoria::base::dataFromString(deep);
  client.send(request);
  const auto messages = records->records();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].message.find("\nBody: [[[["), std::string::npos);
  EXPECT_NE(messages[1].message.find(R"("note": "[[[[)"), std::string::npos);
  EXPECT_EQ(redactingSecretsInJSON(deep), deep);

  HTTPURLResponse response;
  response.statusCode = 502;
  for (const auto& body : {deep, typed}) {
    const std::string text = HTTPError(velmoria::base::dataFromString(body), response).errorDescription();
    EXPECT_EQ(text.rfind("Status Code: 502 Body: " + body.substr(0, 16), 0), 0u) << text.substr(0, 64);
  }
}

// A body of any size and depth makes a bounded record: compact past a size or depth (indentation would
// grow with the size times the depth), cut with a note past a length, its secrets masked before the cut.
TEST(LoggedBodies, ABodyOfAnySizeAndDepthMakesABoundedRecord) {
  const auto answer = std::make_shared<HTTPURLResponse>();
  answer->statusCode = 200;
  const auto logger = std::make_shared<CapturingLogger>();
  auto request = *HTTPRequest::make("https://api.example/rest/v1/rows", Method::post());
  HTTPClient client(
      [&](const URLRequest&) {
        return FetchResult{*request.body, answer};
      },
      {std::make_shared<LoggerInterceptor>(logger)});
  std::string deep = std::string(511, '[');
  while (deep.size() < (2u << 20)) deep += "0,";
  deep += R"({"refresh_token":"r3fr3sh-0123456789"})" + std::string(511, ']');
  // A one-time code is known by the factor named after the cut.
  const std::string wide = R"({"code":"771204","d":")" + std::string(300000, 'x') + R"(","factor_id":"f1"})";
  for (const auto& body : {deep, wide}) {
    request.body = velmoria::base::dataFromString(body);
    client.send(request);
  }
  // An address of any length shares the bound with its body.
  request.query = {{"id", std::string(1u << 20, '1')}};
  client.send(request);
  const auto messages = logger->messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_LT(messages[4].size(), detail::kLoggedRecordBytes + 100);
  EXPECT_NE(messages[4].find(" bytes)\nBody: "), std::string::npos) << "cut with its size";
  for (const auto& message : {messages[0], messages[1]}) {
    EXPECT_LT(message.size(), detail::kLoggedRecordBytes + 100);
    EXPECT_NE(message.find("\nBody: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["), std::string::npos) << message.substr(0, 100);
    EXPECT_NE(message.find("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"), std::string::npos) << "written compact";
    EXPECT_TRUE(message.ends_with("0... (" + std::to_string(deep.size()) + " bytes)")) << message.substr(0, 100);
    EXPECT_TRUE(velmoria::base::isValidUTF8(message));
  }
  for (const auto& message : {messages[2], messages[3]}) {
    EXPECT_LT(message.size(), wide.size());
    EXPECT_EQ(message.find("771204"), std::string::npos) << message.substr(0, 80);
  }
}

// Only the head of a longer body or address is read and written, as it came (members in their order, escapes
// decoded, numbers as written), and masked as a head: it shows nothing that masking the whole would hide.
TEST(LoggedBodies, AHeadShowsItsPartAsItCameAndNothingThatMaskingTheWholeWouldHide) {
  std::string umlauts = "https://h/p?q=";
  while (umlauts.size() < 100) umlauts += "%C3%BC";
  // Whether it is an address, the text, the bytes a record shows, and the head it shows.
  const std::tuple<bool, std::string, std::size_t, std::string> cuts[] = {
      {false, "code=4d9a1c7e&state=s", 9, "code=<red"},
      {false, "open sql://app:hunter22@db/main", 20, "open sql://<redacted"},
      {false, "see eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2ln", 20, "see eyJh...<redacted"},
      {false,
       R"({ "b" : "\u0041\n", "a" : [1.50, -2, 18446744073709551615],)" + std::string(100, ' ') +
           R"("c": "{\"pass\u0077ord\":\"hunter22-0123456789\"})" + std::string(300, 'x') + R"("})",
       100, R"({"b":"A\n","a":[1.50,-2,18446744073709551615],"c":"{\"password\":\"hunt...<redacted>\"}xxxxxxxxxxxxx)"},
      {false, "plain " + std::string(100, 'x') + "\xff", 10, "plain xxxx"},
      {true, "https://app:" + std::string(100, 'p') + "@db/main", 40, "https://<redacted>"},
      {true, umlauts, 34, "https://h/p?q=\xC3\xBC\xC3\xBC\xC3\xBC"},
      {true, umlauts, 35, "https://h/p?q=\xC3\xBC\xC3\xBC\xC3\xBC"},
  };
  for (const auto& [address, text, limit, head] : cuts) {
    const std::string record =
        address ? detail::logURLText(text, limit) : detail::logBodyText(velmoria::base::dataFromString(text), limit);
    EXPECT_EQ(record, head + "... (" + std::to_string(text.size()) + " bytes)");
  }
}

TEST(SharedErrorsTest, DescriptionsAndCoding) {
  HTTPURLResponse response;
  response.statusCode = 404;
  EXPECT_EQ(HTTPError({}, response).errorDescription(), "Status Code: 404 Body: ");
  EXPECT_EQ(HTTPError(velmoria::base::Data{0xff}, response).errorDescription(), "Status Code: 404");

  const auto decoded = JSONDecoder::shared().decode<RestError>(std::string_view(R"({"message":"x","detail":null})"));
  EXPECT_EQ(decoded, RestError("x"));
  EXPECT_EQ(decoded.errorDescription(), "x");
  EXPECT_THROW(JSONDecoder::shared().decode<RestError>(std::string_view(R"({"code":"42"})")),
               velmoria::base::DecodingError);
  EXPECT_EQ(JSONEncoder::shared().encodeToString(RestError("x")), R"({"message":"x"})");
}

TEST(ClientVersionTest, VersionTexts) {
  EXPECT_EQ(libraryVersion(), "2.41.1");
  EXPECT_EQ(platformName(), "Linux");
  EXPECT_EQ(detail::versionTriple("6.1.0-18-amd64"), "6.1.0");
  EXPECT_EQ(detail::versionTriple("5.15"), "5.15.0");
  EXPECT_EQ(detail::versionTriple("weird"), "0.0.0");
  const auto& version = platformVersion();
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2);
}

}  // namespace
}  // namespace zirudeze::helpers
