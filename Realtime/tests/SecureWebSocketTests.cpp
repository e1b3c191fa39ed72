/*
 * Tests the WebSocket client over TLS. A test certificate authority is made trusted through
 * SSL_CERT_FILE, and a fake TLS front, holding a certificate issued for "localhost", sits before a
 * fake backend that serves WebSocket routes. The fixture routes "/echo" to echo each message back.
 * The tests cover one successful exchange and several refusals, each checked by the URLError code
 * found under the WebSocketError. They also cover two teardown paths, each reported as a single
 * close event, and check that the legacy transport opens an https endpoint over TLS.
 */
#include <gtest/gtest.h>

#include "TransportTestSupport.hpp"
#include "helpers/URLError.hpp"
#include "realtime/legacy/URLSessionTransport.hpp"
#include "testsupport/FakeTLSFront.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"
#include "testsupport/TestCertificateAuthority.hpp"

namespace zirudeze::realtime {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::url;
using velmoria::testsupport::FakeBackend;
using velmoria::testsupport::FakeTLSFront;
using velmoria::testsupport::FakeWebSockets;
using velmoria::testsupport::ScopedEnvironment;
using velmoria::testsupport::TestCertificateAuthority;

class SecureWebSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    sockets.route("/echo", [] {
      velmoria::testsupport::WebSocketRouteOptions options;
      options.echo = true;
      return options;
    }());
  }

  // Expects the connection to fail and returns the URLError code under the WebSocketError. If the
  // connection succeeds, the test fails and the result is unknown. An underlying error of another
  // type propagates out of this method.
  static helpers::URLError::Code causeOf(const std::string& text) {
    try {
      URLSessionWebSocket::connect(url(text), std::nullopt, testing::quickConfiguration());
    } catch (const WebSocketError& error) {
      try {
        std::rethrow_exception(error.underlying());
      } catch (const helpers::URLError& cause) {
        return cause.code();
      }
    }
    ADD_FAILURE() << "connected to " << text;
    return helpers::URLError::Code::unknown;
  }

  // Members are built in declaration order, and that order matters. The authority's certificate is
  // written into the folder and trusted through SSL_CERT_FILE before the front is built, and the
  // front uses the backend and a certificate issued by that authority.
  TestCertificateAuthority authority{"velmoria test authority"};
  velmoria::testsupport::ScratchFolder folder{"velmoria-tls"};
  ScopedEnvironment trust{"SSL_CERT_FILE", folder.write("authority.pem", authority.certificatePem()).string()};
  FakeBackend backend;
  FakeWebSockets sockets{backend};
  FakeTLSFront front{backend, authority.issue({"localhost"})};
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
};

TEST_F(SecureWebSocket, ATrustedCertificateForTheNameCarriesTheConversation) {
  auto socket = URLSessionWebSocket::connect(url(front.url("/echo")), std::nullopt, testing::quickConfiguration());
  socket->setOnEvent(log->handler());
  // A 200 KiB message is echoed too, along with a short one.
  const std::string large(200 * 1024, 's');
  socket->send("over tls");
  socket->send(large);
  ASSERT_TRUE(log->waitFor(2));
  EXPECT_EQ(log->events(),
            (std::vector<WebSocketEvent>{WebSocketEvent::text("over tls"), WebSocketEvent::text(large)}));
  // The Host header the backend sees names localhost and the front's port.
  EXPECT_EQ(sockets.waitForPeer()->upgrade().header("Host"), "localhost:" + std::to_string(front.port()));
  socket->close(1000, "done");
  ASSERT_TRUE(log->waitForClose());
  EXPECT_EQ(log->events().back().asClose()->code, 1000);
}

TEST_F(SecureWebSocket, ACertificateForAnotherNameIsRefused) {
  EXPECT_EQ(causeOf(front.url("/echo", "127.0.0.1")), helpers::URLError::Code::serverCertificateUntrusted);
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(SecureWebSocket, AnAuthorityOutsideTheTrustStoreIsRefused) {
  const velmoria::testsupport::ScratchFolder empty{"velmoria-no-authorities"};
  // Both trust variables point into an empty folder, overriding the fixture's trust, so the
  // front's authority is unknown.
  const ScopedEnvironment noFile("SSL_CERT_FILE", (empty.path() / "none.pem").string());
  const ScopedEnvironment noFolder("SSL_CERT_DIR", empty.path().string());
  EXPECT_EQ(causeOf(front.url("/echo")), helpers::URLError::Code::serverCertificateHasUnknownRoot);
}

TEST_F(SecureWebSocket, APlainServerOnTheTLSPortFailsTheHandshake) {
  // The backend's port speaks plain text, so a wss connection to it fails the TLS handshake.
  EXPECT_EQ(causeOf("wss://127.0.0.1:" + std::to_string(backend.port()) + "/echo"),
            helpers::URLError::Code::secureConnectionFailed);
}

TEST_F(SecureWebSocket, ADroppedTLSConnectionClosesWith1006) {
  auto socket = URLSessionWebSocket::connect(url(front.url("/echo")), std::nullopt, testing::quickConfiguration());
  socket->setOnEvent(log->handler());
  // Dropping TCP under the TLS front yields a single 1006 close.
  sockets.waitForPeer()->dropTCP();
  ASSERT_TRUE(log->waitForClose());
  EXPECT_EQ(log->events(), (std::vector<WebSocketEvent>{WebSocketEvent::close(1006, "Network connection lost")}));
}

// Neither the close frame nor the TLS close is answered, and the server's end stays open; also while the
// client's write waits for the server to read, which holds up the close frame owed to it.
TEST_F(SecureWebSocket, AClosingTheServerIgnoresEndsWithACloseEventAtTheTeardownLimit) {
  sockets.route("/deaf", [] {
    velmoria::testsupport::WebSocketRouteOptions options;
    options.read = false;
    return options;
  }());
  front.setIgnoresClientClose(true);
  // Without a pending write, the invalid frame ends in a single 1002 close. When the client's
  // write is stuck behind a server that does not read, the teardown limit ends it with a single
  // 1006 close.
  const std::pair<bool, WebSocketEvent> cases[] = {
      {false, WebSocketEvent::close(1002, "The WebSocket frame payload was not valid utf8")},
      {true, WebSocketEvent::close(1006, "Connection timed out")}};
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto& [writing, ending] = cases[index];
    auto socket = URLSessionWebSocket::connect(url(front.url("/deaf")), std::nullopt, testing::quickConfiguration());
    const auto events = std::make_shared<EventLog>();
    socket->setOnEvent(events->handler());
    if (writing) testing::fillTheWire(*socket);
    // Each loop pass makes a new connection, so the peer is fetched by the loop index.
    sockets.waitForPeer(index)->sendText("\xff\xfe");
    ASSERT_TRUE(events->waitForClose(15s)) << "writing: " << writing;
    EXPECT_EQ(events->events(), std::vector<WebSocketEvent>{ending});
  }
}

// Records the status code of the opening response under the mutex and wakes any waiter. The value
// is -1 when there is no response and stays 0 until onOpen runs.
class Opened : public SocketTransportDelegate {
 public:
  void onOpen(const std::optional<helpers::HTTPURLResponse>& response) override {
    std::lock_guard lock(mutex);
    status = response ? response->statusCode : -1;
    changed.notify_all();
  }
  void onError(const std::exception_ptr&, const std::optional<helpers::HTTPURLResponse>&) override {}
  void onMessage(const std::string&) override {}
  void onClose(int, const std::optional<std::string>&) override {}

  std::mutex mutex;
  std::condition_variable changed;
  int status = 0;
};

TEST_F(SecureWebSocket, TheLegacyTransportOpensAnHTTPSEndpointOverTLS) {
  auto delegate = std::make_shared<Opened>();
  URLSessionTransport transport(url(front.url("/echo", "localhost", "https")), testing::quickConfiguration());
  // An https URL is turned into wss by the transport.
  EXPECT_EQ(transport.url().scheme(), "wss");
  transport.setDelegate(delegate);
  transport.connect({});
  std::unique_lock lock(delegate->mutex);
  ASSERT_TRUE(delegate->changed.wait_for(lock, 5s, [&] { return delegate->status != 0; }));
  // 101 is the HTTP status for switching protocols, which means the upgrade succeeded.
  EXPECT_EQ(delegate->status, 101);
}

}  // namespace
}  // namespace zirudeze::realtime
