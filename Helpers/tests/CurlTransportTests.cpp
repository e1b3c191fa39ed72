/*
 * Drives CurlTransport against in-process fake HTTP and HTTPS servers and checks both what reaches
 * the wire and what comes back: the methods, headers and bodies sent; the status, headers and
 * length reported; connection reuse; and how each transport failure maps to a URLError code. Each
 * test's fixture makes its own FakeBackend and CurlTransport. request() builds a URLRequest aimed
 * at that backend, and the backend's recorded requests are read afterwards to see what arrived.
 * failureCode and failureName turn a thrown URLError into a code or a name, so a wrong outcome
 * shows as a readable mismatch. The TLS tests share two certificate authorities, and the redirect
 * tests check which hops are followed and which headers survive them.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "helpers/CurlTransport.hpp"
#include "helpers/HTTPClient.hpp"
#include "helpers/RetryRequestInterceptor.hpp"
#include "helpers/URLError.hpp"
#include "testsupport/FakeBackend.hpp"
#include "testsupport/FakeTLSFront.hpp"
#include "testsupport/TestCertificateAuthority.hpp"

namespace zirudeze::helpers {
namespace {

using namespace std::chrono_literals;
using velmoria::testsupport::FakeBackend;
using velmoria::testsupport::ScriptedResponse;

// Runs the operation and returns the code of the URLError it throws. Any other exception
// propagates and is reported by the test framework. A normal return records a failure and yields
// unknown, so the caller's comparison also fails.
URLError::Code failureCode(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const URLError& error) {
    return error.code();
  }
  ADD_FAILURE() << "expected a URLError";
  return URLError::Code::unknown;
}

// The four-iterator std::equal also requires equal lengths. Casting to unsigned char keeps bytes
// above 127 from reaching tolower as negative values, which would be undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The code's name, so a mismatch reads as names.
std::string failureName(const std::function<void()>& operation) { return urlErrorCodeName(failureCode(operation)); }

// FetchResult's second holds the response through a base pointer. If the cast fails, throwing
// turns a non-HTTP response into a test error instead of a null dereference.
const HTTPURLResponse& http(const FetchResult& result) {
  const auto* response = dynamic_cast<const HTTPURLResponse*>(result.second.get());
  if (!response) throw std::runtime_error("not an HTTP response");
  return *response;
}

// Each test gets a new FakeBackend and CurlTransport, so the request and connection counts a test
// checks come only from its own transfers.
class CurlTransportTest : public ::testing::Test {
 protected:
  // Sets only the url and the method. Tests add headers, body or timeout to the returned copy.
  URLRequest request(const std::string& path, std::string method = "GET") {
    URLRequest request;
    request.url = backend.url(path);
    request.httpMethod = std::move(method);
    return request;
  }

  FakeBackend backend;
  CurlTransport transport;
};

// The query is sent as given: the backend must decode b=x%20y to "x y". Headers set with one
// casing are looked up with another.
TEST_F(CurlTransportTest, PutsMethodHeadersAndBodyOnTheWire) {
  backend.respond("*", "/echo", ScriptedResponse::json(201, R"({"ok":true})"));
  auto patch = request("/echo?a=1&b=x%20y", "PATCH");
  patch.setValue("Bearer abc", "Authorization");
  patch.setValue("application/json", "Content-Type");
  patch.httpBody = velmoria::base::dataFromString(R"({"k":1})");
  const auto result = transport.data(patch);

  EXPECT_EQ(http(result).statusCode, 201);
  EXPECT_EQ(velmoria::base::stringFromData(result.first), R"({"ok":true})");
  const auto seen = backend.lastRequest();
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.path, "/echo");
  EXPECT_EQ(seen.queryValue("b"), "x y");
  EXPECT_EQ(seen.header("authorization"), "Bearer abc");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"k":1})");
  // No Expect header means the body was sent without first waiting for a 100 Continue answer.
  EXPECT_FALSE(seen.header("Expect"));
}

// Covers three things: a raw body gets no Content-Type added, a bodiless POST still announces its
// length, and upload() sends the given bytes under the request's method.
TEST_F(CurlTransportTest, AddsNoContentTypeOfItsOwnAndSendsEmptyPosts) {
  backend.respond("*", "/p", ScriptedResponse::text(200, "x"));
  auto post = request("/p", "POST");
  post.httpBody = velmoria::base::dataFromString("raw");
  transport.data(post);
  EXPECT_FALSE(backend.lastRequest().header("Content-Type"));

  // A POST with no body must still carry Content-Length 0, or a server could wait for a body that
  // never comes.
  transport.data(request("/p", "POST"));
  EXPECT_EQ(backend.lastRequest().header("Content-Length"), "0");
  EXPECT_EQ(backend.lastRequest().method, "POST");

  transport.data(request("/p", "DELETE"));
  EXPECT_EQ(backend.lastRequest().method, "DELETE");

  auto upload = request("/p", "PUT");
  transport.upload(upload, velmoria::base::dataFromString("file bytes"));
  EXPECT_EQ(backend.lastRequest().method, "PUT");
  EXPECT_EQ(backend.lastRequest().body, "file bytes");
}

// The scripted body "not sent" is 8 bytes. The response reports that length from Content-Length
// while the data stays empty, since an answer to HEAD carries no body.
TEST_F(CurlTransportTest, HeadRequestsCarryNoBody) {
  backend.respond("HEAD", "/h", ScriptedResponse::text(200, "not sent"));
  const auto result = transport.data(request("/h", "HEAD"));
  EXPECT_EQ(http(result).statusCode, 200);
  EXPECT_TRUE(result.first.empty());
  EXPECT_EQ(http(result).expectedContentLength, 8);
}

// X-Dup arrives twice under different casings. Looked up with any casing, it yields both values
// joined with ", " in arrival order. The JSON body is 18 bytes, hence expectedContentLength 18.
TEST_F(CurlTransportTest, ReportsStatusHeadersAndLength) {
  backend.respond("GET", "/r",
                  ScriptedResponse::json(404, R"({"message":"gone"})")
                      .withHeader("X-Dup", "one")
                      .withHeader("x-dup", "two")
                      .withHeader("Set-Cookie", "a=1"));
  const auto result = transport.data(request("/r"));
  const auto& response = http(result);
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(response.value("X-DUP"), "one, two");
  EXPECT_EQ(response.value("content-type"), "application/json");
  EXPECT_EQ(response.mimeType, "application/json");
  EXPECT_EQ(response.expectedContentLength, 18);
  EXPECT_EQ(response.url, backend.url("/r"));
}

// A chunked answer announces no Content-Length, so the length is reported as -1 while the chunks
// are still joined into "abcd".
TEST_F(CurlTransportTest, UnknownLengthIsMinusOne) {
  ScriptedResponse chunked;
  chunked.chunks = {"ab", "cd"};
  backend.respond("GET", "/c", chunked);
  const auto result = transport.data(request("/c"));
  EXPECT_EQ(velmoria::base::stringFromData(result.first), "abcd");
  EXPECT_EQ(http(result).expectedContentLength, -1);
}

// The raw reply mixes names holding a space or parentheses, which are not valid header tokens,
// with a value folded onto a line that starts with a space. The invalid names are dropped, the
// folded value is joined as "a b", and the status and body still come through.
TEST_F(CurlTransportTest, DropsInvalidHeaderNamesButKeepsTheResponse) {
  ScriptedResponse raw;
  raw.raw =
      "HTTP/1.1 200 OK\r\nbad header: x\r\n(x): y\r\nGood: yes\r\nFolded: a\r\n b\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nok";
  backend.respond("GET", "/raw", raw);
  const auto result = transport.data(request("/raw"));
  const auto& response = http(result);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(velmoria::base::stringFromData(result.first), "ok");
  EXPECT_EQ(response.value("Good"), "yes");
  EXPECT_EQ(response.value("Folded"), "a b");
  // No stored name may contain a space or a parenthesis, whatever else was kept.
  for (const auto& [name, value] : response.allHeaderFields) {
    EXPECT_EQ(name.find_first_of(" ()"), std::string::npos) << name;
  }
}

// Five sequential requests must share one connection; a count above one means a connection was not
// reused.
TEST_F(CurlTransportTest, ReusesOneConnectionForSequentialRequests) {
  backend.respond("GET", "/k", ScriptedResponse::text(200, "k"));
  for (int i = 0; i < 5; ++i) transport.data(request("/k"));
  EXPECT_EQ(backend.connectionCount(), 1);
}

// Handles are pooled and keep their options between transfers: each request must still go out as its own.
TEST_F(CurlTransportTest, ARequestCarriesNothingOverFromTheOneBeforeIt) {
  backend.respond("*", "/r", ScriptedResponse::text(200, "answer"));
  auto post = request("/r", "POST");
  post.setValue("first", "X-First");
  post.setValue("text/plain", "Content-Type");
  post.httpBody = velmoria::base::dataFromString("posted");
  transport.data(post);
  EXPECT_EQ(backend.lastRequest().body, "posted");

  // The GET follows a POST on the same pooled handle and must carry no body, no Content-Length and
  // none of the POST's headers.
  const auto get = transport.data(request("/r"));
  auto seen = backend.lastRequest();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.body, "");
  EXPECT_FALSE(seen.header("X-First"));
  EXPECT_FALSE(seen.header("Content-Type"));
  EXPECT_FALSE(seen.header("Content-Length"));
  EXPECT_EQ(velmoria::base::stringFromData(get.first), "answer");

  // After a HEAD, the next GET must again receive its body, so the HEAD's no-body mode does not
  // carry over.
  transport.data(request("/r", "HEAD"));
  EXPECT_EQ(backend.lastRequest().method, "HEAD");
  EXPECT_EQ(velmoria::base::stringFromData(transport.data(request("/r")).first), "answer");
  EXPECT_EQ(backend.lastRequest().method, "GET");

  // After a DELETE, a GET must go out as GET again, with only its own header.
  transport.data(request("/r", "DELETE"));
  EXPECT_EQ(backend.lastRequest().method, "DELETE");
  auto again = request("/r");
  again.setValue("second", "X-Second");
  transport.data(again);
  seen = backend.lastRequest();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("X-Second"), "second");
  EXPECT_FALSE(seen.header("X-First"));

  // The same fields again, with a value changed, go out changed.
  again.setValue("changed", "X-Second");
  // Resending the same request with one value changed must send the new value, not one kept from
  // the previous transfer.
  transport.data(again);
  EXPECT_EQ(backend.lastRequest().header("X-Second"), "changed");
  // Every transfer above ran on one connection, so each check was made on a reused handle.
  EXPECT_EQ(backend.connectionCount(), 1);
}

// A CR LF inside a header value would start a new header line. The request is refused as badURL
// before anything is sent, as the zero request count shows.
TEST_F(CurlTransportTest, RefusesHeaderInjection) {
  auto bad = request("/x");
  bad.allHTTPHeaderFields.emplace_back("X-A", "1\r\nX-B: 2");
  EXPECT_EQ(failureCode([&] { transport.data(bad); }), URLError::Code::badURL);
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(CurlTransportTest, MapsTransportFailuresToPlatformCodes) {
  // A connection closed without an answer, and one closed before the announced body length
  // arrived, both map to networkConnectionLost. A reply that is not HTTP maps to
  // badServerResponse.
  backend.respond("GET", "/drop", ScriptedResponse::dropped());
  EXPECT_EQ(failureCode([&] { transport.data(request("/drop")); }), URLError::Code::networkConnectionLost);

  ScriptedResponse truncated = ScriptedResponse::text(200, "half");
  truncated.truncateBody = true;
  backend.respond("GET", "/trunc", truncated);
  EXPECT_EQ(failureCode([&] { transport.data(request("/trunc")); }), URLError::Code::networkConnectionLost);

  ScriptedResponse garbage;
  garbage.raw = "nonsense\r\n\r\n";
  backend.respond("GET", "/garbage", garbage);
  EXPECT_EQ(failureCode([&] { transport.data(request("/garbage")); }), URLError::Code::badServerResponse);

  // A port nobody listens on: bind one, learn its number, close it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The value-initialised sin_port is 0, so bind lets the system choose a free port. getsockname
  // reads the chosen number back, and closing the socket leaves that port with no listener, so a
  // connect to it is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  URLRequest refused;
  // ntohs turns the port from network byte order into a host number for the URL.
  refused.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  EXPECT_EQ(failureCode([&] { transport.data(refused); }), URLError::Code::cannotConnectToHost);

  URLRequest unknownHost;
  // The .invalid top-level name is reserved and never resolves, so cannotFindHost does not depend
  // on any real DNS record.
  unknownHost.url = "http://no-such-host.invalid/";
  EXPECT_EQ(failureCode([&] { transport.data(unknownHost); }), URLError::Code::cannotFindHost);

  URLRequest ftp;
  ftp.url = "ftp://127.0.0.1/file";
  // The ftp scheme is refused as unsupportedURL.
  EXPECT_EQ(failureCode([&] { transport.data(ftp); }), URLError::Code::unsupportedURL);
}

// Made once for every TLS case; the transports under test trust only the first.
struct TestAuthorities {
  velmoria::testsupport::TestCertificateAuthority trusted{"velmoria test authority"};
  velmoria::testsupport::TestCertificateAuthority stranger{"velmoria stranger authority"};
};

// A function-local static is built on the first call, once even if first calls come at the same
// time, and is then kept for the rest of the run, so every TLS test reuses the same two
// authorities.
const TestAuthorities& authorities() {
  static const TestAuthorities made;
  return made;
}

// An HTTPS server on 127.0.0.1 presenting `identity`; every request that gets through the handshake is
// answered 200 "secure".
struct SecureServer {
  // The front is built from backend. backend is declared before front and so is constructed first;
  // swapping the two declarations would hand front an unconstructed backend.
  explicit SecureServer(const velmoria::testsupport::TlsIdentity& identity) : front(backend, identity) {
    backend.respond("*", "*", ScriptedResponse::text(200, "secure"));
  }
  std::string url(const std::string& pathAndQuery) const { return front.url(pathAndQuery, "127.0.0.1", "https"); }

  FakeBackend backend;
  velmoria::testsupport::FakeTLSFront front;
};

class CurlTransportTlsTest : public ::testing::Test {
 protected:
  // Trust comes only from the test authority's PEM given in the options. The transport is held by
  // shared_ptr because HTTPClient::fetchOver is given it in the retry test.
  std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>(
      CurlTransportOptions{.trustedCertificateAuthorities = authorities().trusted.certificatePem()});
};

TEST_F(CurlTransportTlsTest, ServerCertifiedByATrustedAuthorityIsAccepted) {
  const SecureServer server(authorities().trusted.issue({"127.0.0.1"}));
  URLRequest get;
  get.url = server.url("/hello");
  const auto result = transport->data(get);
  EXPECT_EQ(http(result).statusCode, 200);
  EXPECT_EQ(velmoria::base::stringFromData(result.first), "secure");

  // The system's authorities know nothing of the test one.
  CurlTransport systemTrust;
  EXPECT_EQ(failureName([&] { systemTrust.data(get); }), "serverCertificateUntrusted");
}

TEST_F(CurlTransportTlsTest, CertificateFailuresHaveTheirOwnCodesAndOnlyDatedOnesAreRetried) {
  using namespace std::chrono_literals;
  struct Case {
    std::string what;
    velmoria::testsupport::TlsIdentity identity;
    std::string code;
    int attempts;
  };
  const auto& ca = authorities();
  // An unknown issuer and a wrong host each fail once. The expired and not-yet-valid certificates
  // are retried once more, giving two handshakes and one recorded wait.
  const std::vector<Case> cases{
      {"another authority's", ca.stranger.issue({"127.0.0.1"}), "serverCertificateUntrusted", 1},
      {"another host's", ca.trusted.issue({"other.example", "10.9.8.7"}), "serverCertificateUntrusted", 1},
      {"expired", ca.trusted.issue({"127.0.0.1"}, -48h, -24h), "serverCertificateHasBadDate", 2},
      {"not yet valid", ca.trusted.issue({"127.0.0.1"}, 24h, 48h), "serverCertificateNotYetValid", 2},
  };
  std::vector<double> waits;
  // The callback receives each wait, in seconds. Recording the waits lets the test expect exactly
  // attempts minus one of them.
  const auto retry = std::make_shared<RetryRequestInterceptor>(
      2, 2, 0.5, RetryRequestInterceptor::defaultRetryableHTTPMethods(),
      RetryRequestInterceptor::defaultRetryableHTTPStatusCodes(), RetryRequestInterceptor::defaultRetryableErrorCodes(),
      [&waits](double seconds) { waits.push_back(seconds); });
  HTTPClient client(HTTPClient::fetchOver(transport), {retry});
  for (const auto& [what, identity, code, attempts] : cases) {
    SCOPED_TRACE(what);
    const SecureServer server(identity);
    waits.clear();
    EXPECT_EQ(failureName([&] { client.send(*HTTPRequest::make(server.url("/"), HTTPRequest::Method::get())); }), code);
    // The front counts TLS connections, so attempts counts handshakes, retries included.
    EXPECT_EQ(server.front.connectionCount(), attempts);
    EXPECT_EQ(waits.size(), static_cast<std::size_t>(attempts - 1));
    EXPECT_EQ(server.backend.requestCount(), 0u) << "no request may reach a server that failed verification";
  }
}

// Redirects are followed, except where following would hand the request to someone it was not meant
// for: a body (a refresh token, a password) to another origin, or anything from https to plain http.
TEST_F(CurlTransportTest, ARequestThatMayCarryABodyIsRedirectedOnlyWithinItsOrigin) {
  FakeBackend elsewhere;
  elsewhere.respond("*", "/landing", ScriptedResponse::text(200, "elsewhere"));
  backend.respond("*", "/landing", ScriptedResponse::text(200, "here"));
  // Every redirect status is tried against both a target at another origin and a path at the same
  // origin.
  for (const unsigned status : {301u, 302u, 303u, 307u, 308u}) {
    SCOPED_TRACE(status);
    backend.respond("*", "/away", ScriptedResponse::text(status, "").withHeader("Location", elsewhere.url("/landing")));
    backend.respond("*", "/near", ScriptedResponse::text(status, "").withHeader("Location", "/landing"));
    for (const std::string method : {"POST", "PUT", "DELETE"}) {
      auto post = request("/away", method);
      post.httpBody = velmoria::base::dataFromString(R"({"refresh_token":"r3fr3sh"})");
      // A body-carrying method redirected to another origin is not followed: the redirect itself
      // comes back with its status and Location, and the other server records nothing.
      const auto refused = transport.data(post);
      EXPECT_EQ(http(refused).statusCode, static_cast<int>(status)) << method;
      EXPECT_EQ(http(refused).value("Location"), elsewhere.url("/landing"));
      EXPECT_EQ(elsewhere.requestCount(), 0u) << method;
    }
    auto near = request("/near", "POST");
    near.httpBody = velmoria::base::dataFromString("same origin");
    EXPECT_EQ(velmoria::base::stringFromData(transport.data(near).first), "here");

    // A GET carries no body, so it may follow the redirect to the other origin.
    const auto get = transport.data(request("/away"));
    EXPECT_EQ(http(get).statusCode, 200);
    EXPECT_EQ(velmoria::base::stringFromData(get.first), "elsewhere");
    EXPECT_EQ(elsewhere.requestCount(), 1u);
    // Cleared so that, for the next status, the other origin starts again from zero requests.
    elsewhere.clearRequests();
  }
  // A streamed answer stops at the refused redirect the same way.
  auto post = request("/away", "POST");
  post.httpBody = velmoria::base::dataFromString("x");
  int status = 0;
  std::exception_ptr failure;
  transport.stream(post,
                   StreamHandlers{.onResponse = [&](const HTTPURLResponse& response) { status = response.statusCode; },
                                  .onChunk = nullptr,
                                  .onComplete = [&](std::exception_ptr error) { failure = error; }});
  // The loop ended by scripting /away with 308, so the refused redirect that onResponse reports
  // has that status, and completion carries no error.
  EXPECT_EQ(status, 308);
  EXPECT_FALSE(failure);
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// A redirect that would turn a request into another (a PUT sent on without its body) is not followed; those
// that keep the method and the body are.
TEST_F(CurlTransportTest, ARedirectIsFollowedOnlyWithTheRequestUnchanged) {
  backend.respond("*", "/landing", ScriptedResponse::text(200, "landed"));
  for (const unsigned status : {301u, 302u, 303u, 307u, 308u}) {
    backend.respond("*", "/moved", ScriptedResponse::text(status, "moved").withHeader("Location", "/landing"));
    for (const std::string method : {"PUT", "PATCH", "DELETE"}) {
      SCOPED_TRACE(method + " " + std::to_string(status));
      // Cleared for each case, so seen holds only this case's requests.
      backend.clearRequests();
      auto changed = request("/moved", method);
      changed.httpBody = velmoria::base::dataFromString(R"({"name":"kept"})");
      const auto result = transport.data(changed);
      const auto seen = backend.requests();
      // Only 307 and 308 require the method and body to be kept, so only those are followed. For
      // 301, 302 and 303 the redirect itself is returned, and the backend records a single
      // request.
      if (status == 307 || status == 308) {
        EXPECT_EQ(velmoria::base::stringFromData(result.first), "landed");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].method, method);
        EXPECT_EQ(seen[1].body, R"({"name":"kept"})");
      } else {
        EXPECT_EQ(http(result).statusCode, static_cast<int>(status));
        EXPECT_EQ(http(result).value("Location"), "/landing");
        EXPECT_EQ(seen.size(), 1u) << "sent on as " << seen.back().method << " with " << seen.back().body.size()
                                   << " bytes";
      }
    }
  }
  // A form's POST answered "see other" is fetched with a GET, as browsers do.
  backend.respond("*", "/moved", ScriptedResponse::text(303, "").withHeader("Location", "/landing"));
  auto post = request("/moved", "POST");
  post.httpBody = velmoria::base::dataFromString("form");
  EXPECT_EQ(velmoria::base::stringFromData(transport.data(post).first), "landed");
  EXPECT_EQ(backend.lastRequest().method, "GET");
}

// A request to another origin goes there, and on from there, without any credential or cookie: only what
// any origin may see arrives.
TEST_F(CurlTransportTest, ARedirectToAnotherOriginCarriesNoCredentialsOnAnyHop) {
  FakeBackend elsewhere;
  FakeBackend further;
  further.respond("*", "/landing", ScriptedResponse::text(200, "further"));
  elsewhere.respond("GET", "/on", ScriptedResponse::text(302, "").withHeader("Location", further.url("/landing")));
  backend.respond("GET", "/away", ScriptedResponse::text(302, "").withHeader("Location", elsewhere.url("/on")));
  backend.respond("GET", "/near", ScriptedResponse::text(302, "").withHeader("Location", "/landing"));
  backend.respond("GET", "/landing", ScriptedResponse::text(200, "here"));
  // Standard authorization and cookie headers plus custom key, secret and session names. None may
  // reach either other origin, whether by name or by value placed under some other name.
  const std::pair<std::string, std::string> credentials[] = {
      {"apikey", "public-key-0123"},
      {"Authorization", "Bearer user-token"},
      {"Proxy-Authorization", "Basic cHJveHk="},
      {"Cookie", "sid=s3ss10n"},
      {"X-Api-Key", "configured-key"},
      {"X-Functions-Key", "functions-key"},
      {"api-key", "another-key"},
      {"X-Access-Key", "access-key"},
      {"X-Client-Secret", "client-secret"},
      {"X-Session-Id", "session-5e55"},
  };
  auto get = request("/away");
  for (const auto& [name, value] : credentials) get.setValue(value, name);
  // Headers without credentials must still be forwarded on every hop.
  get.setValue("velmoria/1", "X-Client-Info");
  get.setValue("application/json", "Accept");
  const auto result = transport.data(get);
  EXPECT_EQ(velmoria::base::stringFromData(result.first), "further");
  EXPECT_EQ(http(result).url, further.url("/landing"));
  // Each other origin must see exactly one request, and no header there may match a credential
  // name, ignoring case, or contain a credential value.
  for (const FakeBackend* origin : {&elsewhere, &further}) {
    ASSERT_EQ(origin->requestCount(), 1u);
    const auto arrived = origin->lastRequest();
    for (const auto& [name, value] : arrived.headers) {
      for (const auto& [credential, secret] : credentials) {
        EXPECT_FALSE(equalsIgnoringCase(name, credential)) << name << " arrived at " << arrived.target;
        EXPECT_EQ(value.find(secret), std::string::npos) << name << ": " << value;
      }
    }
    EXPECT_EQ(arrived.header("X-Client-Info"), "velmoria/1");
    EXPECT_EQ(arrived.header("Accept"), "application/json");
  }

  // Within the origin they stay.
  get.url = backend.url("/near");
  EXPECT_EQ(velmoria::base::stringFromData(transport.data(get).first), "here");
  for (const auto& [name, value] : credentials) EXPECT_EQ(backend.lastRequest().header(name), value);
}

// The redirect taken without credentials and those libcurl follows before and after it count together.
TEST_F(CurlTransportTest, RedirectsAcrossOriginsCountTogether) {
  FakeBackend elsewhere;
  for (int hop = 1; hop <= 16; ++hop) {
    elsewhere.respond("GET", "/hop" + std::to_string(hop),
                      ScriptedResponse::text(302, "").withHeader("Location", "/hop" + std::to_string(hop + 1)));
  }
  elsewhere.respond("GET", "/hop17", ScriptedResponse::text(200, "end"));
  const auto redirect = [](const std::string& to) {
    return ScriptedResponse::text(302, "").withHeader("Location", to);
  };
  backend.respond("GET", "/chain", redirect(elsewhere.url("/hop2")));
  backend.respond("GET", "/long", redirect(elsewhere.url("/hop1")));
  backend.respond("GET", "/short", redirect(elsewhere.url("/hop3")));
  backend.respond("GET", "/before-short", redirect("/short"));
  backend.respond("GET", "/before-chain", redirect("/chain"));
  // /chain and /before-short each take 16 redirects to reach /hop17 and arrive. /long and
  // /before-chain each take 17 and fail. So 16 is the limit, shared by the cross-origin hop and
  // the same-origin hops before and after it.
  const struct {
    std::string start;
    bool arrives;
  } cases[] = {{"/chain", true}, {"/long", false}, {"/before-short", true}, {"/before-chain", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    auto get = request(c.start);
    // With a credential set, the cross-origin hop is the one taken with credentials removed, which
    // is what must still count toward the same limit.
    get.setValue("public-key", "apikey");
    if (c.arrives) {
      EXPECT_EQ(velmoria::base::stringFromData(transport.data(get).first), "end");
    } else {
      EXPECT_EQ(failureName([&] { transport.data(get); }), "httpTooManyRedirects");
    }
  }
}

// A redirect from https to plain http is returned unfollowed, while one to another path on the
// same https server is followed.
TEST_F(CurlTransportTlsTest, AnHttpsRequestIsNeverRedirectedToPlainHttp) {
  SecureServer server(authorities().trusted.issue({"127.0.0.1"}));
  FakeBackend plain;
  plain.respond("*", "*", ScriptedResponse::text(200, "plain"));
  server.backend.respond("*", "/down", ScriptedResponse::text(302, "").withHeader("Location", plain.url("/x")));
  server.backend.respond("*", "/up", ScriptedResponse::text(302, "").withHeader("Location", server.url("/in")));
  URLRequest get;
  get.url = server.url("/down");
  const auto refused = transport->data(get);
  EXPECT_EQ(http(refused).statusCode, 302);
  EXPECT_EQ(plain.requestCount(), 0u);

  get.url = server.url("/up");
  EXPECT_EQ(velmoria::base::stringFromData(transport->data(get).first), "secure");
}

// The reply is delayed 2 s against a 0.2 s timeout. Finishing under 1.5 s shows that the timeout,
// not the late reply, ended the transfer.
TEST_F(CurlTransportTest, TimesOutWhenTheServerStaysSilent) {
  backend.respond("GET", "/slow", ScriptedResponse::text(200, "late").after(2s));
  auto slow = request("/slow");
  slow.timeoutInterval = 0.2;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failureCode([&] { transport.data(slow); }), URLError::Code::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

// Four chunks 150 ms apart take at least 450 ms in all, more than the 0.4 s timeout, yet every gap
// is shorter than it. Success shows that the timeout measures time without data, not the whole
// transfer.
TEST_F(CurlTransportTest, TimeoutCountsIdleTimeNotTotalTime) {
  ScriptedResponse trickle;
  trickle.chunks = {"a", "b", "c", "d"};
  trickle.chunkDelay = 150ms;
  backend.respond("GET", "/trickle", trickle);
  auto slow = request("/trickle");
  slow.timeoutInterval = 0.4;
  EXPECT_EQ(velmoria::base::stringFromData(transport.data(slow).first), "abcd");
}

// A second thread waits until the backend holds the request, then requests the stop. The transfer
// must end as cancelled well before the 5 s delay is up.
TEST_F(CurlTransportTest, StopTokenAbortsATransferPromptly) {
  backend.respond("GET", "/hang", ScriptedResponse::text(200, "late").after(5s));
  std::stop_source stop;
  std::thread canceller([&] {
    backend.waitForRequests(1, 2s);
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failureCode([&] { transport.data(request("/hang"), stop.get_token()); }), URLError::Code::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  canceller.join();

  // A token already stopped cancels before anything is sent, so the backend records no request.
  std::stop_source already;
  already.request_stop();
  backend.clearRequests();
  EXPECT_EQ(failureCode([&] { transport.data(request("/hang"), already.get_token()); }), URLError::Code::cancelled);
  EXPECT_EQ(backend.requestCount(), 0u);
}

// Both a 5000-byte body with a Content-Length and 1200 bytes sent in chunks exceed the 1000-byte
// limit. The chunked one announces no length, so it can only be caught by counting the bytes as
// they arrive.
TEST_F(CurlTransportTest, OversizedBodiesFailInsteadOfExhaustingMemory) {
  CurlTransport small(CurlTransportOptions{.maxResponseBytes = 1000, .maxIdleHandles = 2});
  backend.respond("GET", "/big", ScriptedResponse::text(200, std::string(5000, 'x')));
  EXPECT_EQ(failureCode([&] { small.data(request("/big")); }), URLError::Code::dataLengthExceedsMaximum);

  ScriptedResponse chunked;
  chunked.chunks = {std::string(600, 'a'), std::string(600, 'b')};
  backend.respond("GET", "/bigchunks", chunked);
  EXPECT_EQ(failureCode([&] { small.data(request("/bigchunks")); }), URLError::Code::dataLengthExceedsMaximum);
}

// 600 + 400 is exactly 1000 and is accepted; 600 + 401 is 1001 and is refused, so the limit itself
// is allowed.
TEST_F(CurlTransportTest, BodyOfExactlyTheLimitIsAcceptedAndOneByteMoreIsNot) {
  CurlTransport small(CurlTransportOptions{.maxResponseBytes = 1000, .maxIdleHandles = 2});
  ScriptedResponse exactChunks;
  exactChunks.chunks = {std::string(600, 'a'), std::string(400, 'b')};
  ScriptedResponse overChunks;
  overChunks.chunks = {std::string(600, 'a'), std::string(401, 'b')};
  backend.respond("GET", "/exact", ScriptedResponse::text(200, std::string(1000, 'x')));
  backend.respond("GET", "/exactchunks", exactChunks);
  backend.respond("GET", "/over", ScriptedResponse::text(200, std::string(1001, 'x')));
  backend.respond("GET", "/overchunks", overChunks);

  for (const std::string path : {"/exact", "/exactchunks"}) {
    try {
      // Catching here turns an unexpected URLError into a failure that names its code for that
      // path.
      EXPECT_EQ(small.data(request(path)).first.size(), 1000u) << path;
    } catch (const URLError& error) {
      ADD_FAILURE() << path << ": " << urlErrorCodeName(error.code());
    }
  }
  EXPECT_EQ(failureName([&] { small.data(request("/over")); }), "dataLengthExceedsMaximum");
  EXPECT_EQ(failureName([&] { small.data(request("/overchunks")); }), "dataLengthExceedsMaximum");
}

// Events are recorded in order. The joined string must start with the status and end with "done",
// and only the presence of "three" is checked, not one event per chunk.
TEST_F(CurlTransportTest, StreamsResponseThenChunksThenCompletion) {
  ScriptedResponse chunked = ScriptedResponse::text(200, "");
  chunked.chunks = {"one", "two", "three"};
  chunked.chunkDelay = 20ms;
  backend.respond("POST", "/stream", chunked);
  std::vector<std::string> events;
  StreamHandlers handlers;
  handlers.onResponse = [&](const HTTPURLResponse& response) {
    events.push_back("status " + std::to_string(response.statusCode));
  };
  handlers.onChunk = [&](const velmoria::base::Data& chunk) {
    events.push_back(velmoria::base::stringFromData(chunk));
  };
  handlers.onComplete = [&](std::exception_ptr error) { events.push_back(error ? "failed" : "done"); };
  transport.stream(request("/stream", "POST"), handlers);
  std::string joined;
  for (const auto& event : events) joined += event + "|";
  // "status 200|" is 11 characters and "done|" is 5, the lengths used by the two substr calls.
  EXPECT_EQ(joined.substr(0, 11), "status 200|");
  EXPECT_EQ(joined.substr(joined.size() - 5), "done|");
  EXPECT_NE(joined.find("three"), std::string::npos);
}

// A 204 still calls onResponse once and completes once with no error, though no chunk arrives.
TEST_F(CurlTransportTest, StreamReportsFailuresAndHandlerErrorsThroughCompletion) {
  backend.respond("GET", "/empty", ScriptedResponse::text(204, ""));
  int responses = 0;
  std::exception_ptr completed;
  int completions = 0;
  StreamHandlers handlers;
  handlers.onResponse = [&](const HTTPURLResponse& response) {
    ++responses;
    EXPECT_EQ(response.statusCode, 204);
  };
  handlers.onComplete = [&](std::exception_ptr error) {
    ++completions;
    completed = error;
  };
  transport.stream(request("/empty"), handlers);
  EXPECT_EQ(responses, 1);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(completed);

  ScriptedResponse chunked;
  chunked.chunks = {"a", "b"};
  backend.respond("GET", "/chunks", chunked);
  handlers.onResponse = nullptr;
  // An exception thrown by the chunk handler does not escape stream(): it is handed to onComplete,
  // which the next assertions read.
  handlers.onChunk = [](const velmoria::base::Data&) { throw std::runtime_error("consumer gave up"); };
  transport.stream(request("/chunks"), handlers);
  ASSERT_TRUE(completed);
  EXPECT_THROW(std::rethrow_exception(completed), std::runtime_error);

  backend.respond("GET", "/drop", ScriptedResponse::dropped());
  transport.stream(request("/drop"), handlers);
  // Three streams give three completions, and the dropped connection arrives as a URLError.
  EXPECT_EQ(completions, 3);
  EXPECT_THROW(std::rethrow_exception(completed), URLError);
}

// Eight threads each send five requests with distinct n (i*10 + j, from 0 to 74), and each answer
// echoes its own n after 20 ms. A handle or buffer shared between threads would show as a wrong
// answer and leave correct below 40.
TEST_F(CurlTransportTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  backend.route("GET", "/id", [](const velmoria::testsupport::RecordedRequest& seen) {
    return ScriptedResponse::text(200, seen.queryValue("n").value_or("?")).after(20ms);
  });
  std::vector<std::thread> threads;
  std::atomic<int> correct{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        const auto n = std::to_string(i * 10 + j);
        if (velmoria::base::stringFromData(transport.data(request("/id?n=" + n)).first) == n) ++correct;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(correct.load(), 40);
}

}  // namespace
}  // namespace zirudeze::helpers
