#include <gtest/gtest.h>

#include <base/Unicode.hpp>
#include <mutex>
#include <testsupport/FakeBackend.hpp>

#include "helpers/HTTPClient.hpp"
#include "helpers/HTTPError.hpp"
#include "helpers/LogRedaction.hpp"
#include "helpers/LoggerInterceptor.hpp"
#include "helpers/ZirudezeLogger.hpp"

namespace zirudeze::helpers {
namespace {

using testsupport::FakeBackend;
using testsupport::ScriptedResponse;

class Records final : public ZirudezeLogger {
 public:
  void log(const ZirudezeLogMessage& message) const override {
    std::lock_guard lock(mutex_);
    texts_.push_back(message.message);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> texts_;
};

class SecretsInRecords : public ::testing::Test {
 protected:
  void expectNowhere(const std::string& secret) const {
    for (const auto& text : records->texts()) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }

  std::shared_ptr<Records> records = std::make_shared<Records>();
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
  verify.body = base::dataFromString(R"({"challenge_id":"c1","code":"482913"})");
  backend.respond("POST", "/factors/f1/verify", ScriptedResponse::json(400, R"({"code":400,"msg":"bad"})"));
  client.send(verify);
  auto both = *HTTPRequest::make(backend.url("/factors/f1/challenge_and_verify"), HTTPRequest::Method::post());
  both.body = base::dataFromString(R"({"factor_id":"f1","code":"771204"})");
  client.send(both);

  expectNowhere("JBSWY3DPEHPK3PXP");
  expectNowhere("482913");
  expectNowhere("771204");
  const auto texts = records->texts();
  EXPECT_NE(texts[3].find("\"code\": 400"), std::string::npos) << "an error's code stays readable: " << texts[3];
  EXPECT_EQ(redactingSecrets("scan " + uri + " now"), "scan otpa...<redacted> now");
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
  const auto first = records->texts().at(0);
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
  const HTTPError error(base::dataFromString(page), response);
  const std::string text = error.errorDescription();
  EXPECT_EQ(text.rfind("Status Code: 502 Body: <html>xxx", 0), 0u);
  EXPECT_LT(text.size(), HTTPError::kDescribedBodyBytes + 64);
  EXPECT_EQ(text.substr(text.size() - 18), "... (100013 bytes)");
  EXPECT_EQ(error.data().size(), page.size());

  // A cut never splits a character.
  const std::string umlauts(2 * HTTPError::kDescribedBodyBytes, 'a');
  std::string mixed = std::string(HTTPError::kDescribedBodyBytes - 1, 'a') + "\xC3\xBC" + umlauts;
  const std::string cut = HTTPError(base::dataFromString(mixed), response).errorDescription();
  EXPECT_TRUE(base::isValidUTF8(cut));
  EXPECT_EQ(cut.find("\xC3"), std::string::npos);

  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlLXNpZ25hdHVyZQ";
  const std::string withToken = R"({"error":"expired","token":")" + jwt + R"("})";
  EXPECT_EQ(HTTPError(base::dataFromString(withToken), response).errorDescription().find(jwt), std::string::npos);
  EXPECT_EQ(HTTPError(base::dataFromString("short"), response).errorDescription(), "Status Code: 502 Body: short");
}

}  // namespace
}  // namespace zirudeze::helpers
