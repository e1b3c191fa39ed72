/*
 * Drives URLSessionWebSocket, and the transport layer beneath it, against a fake backend that
 * serves WebSocket routes and scripted HTTP responses. The fixture registers routes in SetUp and
 * opens sockets with a short handshake limit. It also turns connect failures into WebSocketError
 * values, whose underlying URL code the tests compare. Tests cover events kept until a handler is
 * set, handler removal and exceptions, and closes started by either side or ended by a peer that
 * never reads. They also cover connect failures, timeouts, cancellation, handshake headers,
 * subprotocols, paused reading and sends from many threads. Some tests read /proc/net/tcp to see
 * the kernel's view of a connection, and one blocks the shared I/O thread to force an order of
 * events.
 */
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "TransportTestSupport.hpp"
#include "concurrency/CancellationError.hpp"
#include "helpers/URLError.hpp"
#include "realtime/transport/Connection.hpp"
#include "realtime/transport/IoThread.hpp"
#include "realtime/transport/ReadBacklog.hpp"
#include "realtime/transport/WebSocketSession.hpp"

namespace zirudeze::realtime {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::url;
using velmoria::testsupport::FakeBackend;
using velmoria::testsupport::FakeWebSockets;
using velmoria::testsupport::ScriptedResponse;
using velmoria::testsupport::WebSocketRouteOptions;

// Builds route options by applying a change to default ones, so a route can set a single field
// inline.
template <class Change>
WebSocketRouteOptions routeOptions(Change change) {
  WebSocketRouteOptions options;
  change(options);
  return options;
}

enum class Count { closeWaiting, unreadBytes };
// Of this machine's connections to `port`: those in CLOSE_WAIT (the peer ended, our end is still open), or the
// bytes they received that their programs have not read yet.
std::size_t connectionsTo(std::uint16_t port, Count what) {
  // After the header, each row lists slot, local and remote address:port, state, and
  // transmit:receive queue sizes, with numbers in hex.
  std::ifstream table("/proc/net/tcp");
  std::string line, slot, local, remote, state, queues;
  std::getline(table, line);
  std::size_t count = 0;
  // Five fields are read, then getline drops the rest of the row; a row that fails to parse ends
  // the loop.
  while (table >> slot >> local >> remote >> state >> queues && std::getline(table, line)) {
    // The remote port is the hex after the colon; for example, a remote ending in :1F90 gives port
    // 8080.
    if (std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) != port) continue;
    // State 08 (CLOSE_WAIT) adds one per match, through the bool; otherwise the receive queue,
    // after the colon in the queue field, adds its byte count.
    count += what == Count::closeWaiting ? state == "08" : std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return count;
}

class WebSocketTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    // A plain route; /echo, below, sends back whatever it receives.
    sockets.route("/socket");
    sockets.route("/echo", routeOptions([](auto& options) { options.echo = true; }));
    // Everything it says comes before any handler.
    sockets.route("/refusing", routeOptions([](auto& options) {
                    options.onAccept = [](velmoria::testsupport::WebSocketPeer& peer) {
                      peer.sendText("one");
                      peer.sendText("two");
                      peer.close(4001, "refused");
                    };
                  }));
  }

  std::shared_ptr<URLSessionWebSocket> open(const std::string& path = "/socket",
                                            WebSocketConfiguration configuration = testing::quickConfiguration(),
                                            std::optional<std::vector<std::string>> protocols = std::nullopt) {
    return URLSessionWebSocket::connect(url(sockets.url(path)), std::move(protocols), std::move(configuration));
  }

  // The connect's failure, which must be the unexpected-end error.
  WebSocketError failureOf(const std::string& text,
                           WebSocketConfiguration configuration = testing::quickConfiguration()) {
    try {
      URLSessionWebSocket::connect(url(text), std::nullopt, std::move(configuration));
    } catch (const WebSocketError& error) {
      return error;
    }
    // A connect that succeeds fails the test; the empty error returned after it only lets the test
    // go on.
    ADD_FAILURE() << "connected to " << text;
    return WebSocketError::connection("", nullptr);
  }

  static helpers::URLError::Code causeCode(const WebSocketError& error) {
    try {
      // The cause is whatever exception the WebSocketError wraps; any type other than URLError
      // reads as unknown.
      std::rethrow_exception(error.underlying());
    } catch (const helpers::URLError& cause) {
      return cause.code();
    } catch (...) {
    }
    return helpers::URLError::Code::unknown;
  }

  // Declared before sockets, which takes it by reference, so it is built first and destroyed last.
  FakeBackend backend;
  FakeWebSockets sockets{backend};
  // Owned by a shared_ptr because EventLog::handler needs shared_from_this.
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
};

TEST_F(WebSocketTransport, FramesBeforeAHandlerKeepTheNewestHundredAndTheClose) {
  auto socket = open();
  auto peer = sockets.waitForPeer();
  // 101 frames, one more than the socket keeps while no handler is set.
  for (int i = 1; i <= 101; ++i) peer->sendText("frame " + std::to_string(i));
  peer->close(4000, "bye");
  // The close is taken in even though no handler exists yet.
  ASSERT_TRUE(testing::eventually([&] { return socket->isClosed(); }));
  EXPECT_EQ(socket->closeCode(), 4000);
  EXPECT_EQ(socket->closeReason(), "bye");

  socket->setOnEvent(log->handler());
  const auto events = log->events();
  ASSERT_EQ(events.size(), 101u);
  // The oldest frame was dropped: index 0 holds frame 2 and index 99 holds frame 101.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(events[i], WebSocketEvent::text("frame " + std::to_string(i + 2)));
  EXPECT_EQ(events[100], WebSocketEvent::close(4000, "bye"));
  // Delivered once: a later handler gets nothing, and none remains.
  auto later = std::make_shared<EventLog>();
  socket->setOnEvent(later->handler());
  EXPECT_TRUE(later->events().empty());
  EXPECT_FALSE(socket->onEvent());
}

TEST_F(WebSocketTransport, ALateHandlerGetsKeptEventsBeforeLiveOnesInOrder) {
  auto socket = open();
  auto peer = sockets.waitForPeer();
  peer->sendText("one");
  peer->sendBinary(std::string("\x00\x01", 2));
  peer->sendFragmented({"th", "r", "ee"});
  // Gives the first three messages time to arrive before a handler exists, so they are kept rather
  // than delivered live.
  std::this_thread::sleep_for(200ms);
  socket->setOnEvent(log->handler());
  peer->sendText("four");
  ASSERT_TRUE(log->waitFor(4));
  // The three fragments arrive as one text event, and the live four comes after the kept ones.
  EXPECT_EQ(log->events(), (std::vector<WebSocketEvent>{WebSocketEvent::text("one"),
                                                        WebSocketEvent::binary(velmoria::base::Data{0, 1}),
                                                        WebSocketEvent::text("three"), WebSocketEvent::text("four")}));
}

TEST_F(WebSocketTransport, AHandlerThatLetsGoDuringTheReplayOfKeptEventsIsNotCalledAgain) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<URLSessionWebSocket>& socket)> onFirst;
    std::vector<WebSocketEvent> heard;
    std::vector<WebSocketEvent> heardByTheNext;
  };
  const auto one = WebSocketEvent::text("one");
  const auto two = WebSocketEvent::text("two");
  const auto refused = WebSocketEvent::close(4001, "refused");
  // Each case names what the first handler call does, everything that handler hears, and what a
  // handler set afterwards receives.
  const Case cases[] = {
      {"drops the last handle of its socket", [](auto& socket) { socket.reset(); }, {one}, {}},
      {"removes itself", [](auto& socket) { socket->setOnEvent(nullptr); }, {one}, {two, refused}},
      {"throws", [](auto&) { throw std::runtime_error("no room"); }, {one, refused}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The socket sits in a shared holder, so the handler can reset its last handle while the raw
    // pointer still reaches setOnEvent.
    const auto holder = std::make_shared<std::shared_ptr<URLSessionWebSocket>>(open("/refusing"));
    URLSessionWebSocket* const socket = holder->get();
    // The /refusing route sends two texts and a close on accept, so all three are kept before any
    // handler is set.
    ASSERT_TRUE(testing::eventually([&] { return socket->isClosed(); }));
    std::vector<WebSocketEvent> heard;
    // Replay runs inside setOnEvent, and an exception from the handler must not escape it.
    EXPECT_NO_THROW(socket->setOnEvent([&, holder](const WebSocketEvent& event) {
      heard.push_back(event);
      if (heard.size() == 1) test.onFirst(*holder);
    }));
    // Dropping the socket or removing the handler stops the replay after one event; a throw does
    // not, and the close still reaches the handler.
    EXPECT_EQ(heard, test.heard);
    // After the reset case, no socket is left to take another handler.
    if (!*holder) continue;
    const auto next = std::make_shared<EventLog>();
    socket->setOnEvent(next->handler());
    // What the first handler left unheard goes to the next one; a throwing handler was already
    // given the close, so nothing remains.
    EXPECT_EQ(next->events(), test.heardByTheNext);
  }
}

// Also after an exception of the engine's own events, the I/O thread serves every other socket.
TEST_F(WebSocketTransport, AHandlerThatThrowsClosesItsOwnSocketAndNoOther) {
  auto socket = open("/echo");
  socket->setOnEvent([inner = log->handler()](const WebSocketEvent& event) {
    inner(event);
    // Throws only for text, after the log has recorded the event.
    if (event.asText() != nullptr) throw std::runtime_error("no room");
  });
  socket->send("hello");
  ASSERT_TRUE(log->waitForClose());
  EXPECT_EQ(log->events(),
            (std::vector<WebSocketEvent>{WebSocketEvent::text("hello"), WebSocketEvent::close(1006, "no room")}));
  EXPECT_TRUE(sockets.waitForPeer()->waitForEnd(5s)) << "the connection is cut";

  // Events that throw from onText, used on a bare transport connection so the throw comes from the
  // engine's own callback.
  struct ThrowingEvents final : transport::ConnectionEvents {
    void onText(std::string) override {
      threw = true;
      throw std::runtime_error("no room");
    }
    void onBinary(velmoria::base::Data) override {}
    void onWriteFailure(const transport::Failure&) override {}
    void onEnd(const transport::ConnectionEnd&) override {}
    std::atomic<bool> threw{false};
  };
  // A second connection opened through transport::connect directly, with no URLSessionWebSocket
  // around it.
  auto opened = transport::connect({url(sockets.url("/echo")), {}, {}, {}, 3s}, {});
  ASSERT_TRUE(std::holds_alternative<transport::Opened>(opened));
  const auto connection = std::get<transport::Opened>(opened).connection;
  const auto events = std::make_shared<ThrowingEvents>();
  connection->start(events);
  connection->sendText("hello");
  ASSERT_TRUE(testing::eventually([&] { return events->threw.load(); }));
  // Cut once the throw has happened, so this connection is gone before the next connect is tried.
  connection->cut();

  // Not blocking: a dead I/O thread fails the test rather than hold it.
  const auto outcome = std::make_shared<std::promise<bool>>();
  // If the I/O thread still works, this connect completes and fulfils the promise; the opened
  // connection is cut at once.
  transport::startConnect({url(sockets.url("/echo")), {}, {}, {}, 3s}, [outcome](transport::ConnectOutcome done) {
    if (auto* other = std::get_if<transport::Opened>(&done)) other->connection->cut();
    outcome->set_value(std::holds_alternative<transport::Opened>(done));
  });
  auto served = outcome->get_future();
  // wait_for bounds the wait at 10 seconds, so a stuck I/O thread fails here instead of hanging
  // the run.
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(served.get());
}

TEST_F(WebSocketTransport, AServerCloseEndsTheSocketOnceAndLaterSendsAreIgnored) {
  auto socket = open();
  socket->setOnEvent(log->handler());
  auto peer = sockets.waitForPeer();
  peer->close(4000, "bye");
  ASSERT_TRUE(log->waitForClose());
  ASSERT_TRUE(peer->waitForEnd(5s));
  EXPECT_EQ(log->events(), (std::vector<WebSocketEvent>{WebSocketEvent::close(4000, "bye")}));
  EXPECT_TRUE(socket->isClosed());
  // After the close, a send and a second close must reach no one and raise no second event.
  socket->send("after");
  socket->close(1000, "again");
  // Leaves time for any stray frame to reach the peer before frames() is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(peer->frames().empty());
  EXPECT_EQ(log->closeCount(), 1u);
  // The client answered the close with the same frame.
  ASSERT_TRUE(peer->receivedClose());
  EXPECT_EQ(peer->receivedClose()->code, 4000);
}

TEST_F(WebSocketTransport, ADroppedConnectionClosesOnceWith1006AndLetsGoOfItsEnd) {
  auto socket = open();
  socket->setOnEvent(log->handler());
  // Ends the TCP connection without a close frame.
  sockets.waitForPeer()->dropTCP();
  ASSERT_TRUE(log->waitForClose());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log->events(), (std::vector<WebSocketEvent>{WebSocketEvent::close(1006, "Network connection lost")}));
  EXPECT_EQ(socket->closeCode(), 1006);
  // CLOSE_WAIT means the server ended and the client has not closed its end; a count of zero while
  // the socket is still held shows the client let go of its end.
  EXPECT_TRUE(testing::eventually([&] { return connectionsTo(backend.port(), Count::closeWaiting) == 0; }))
      << "the client's end stays open while the socket is held";
}

TEST_F(WebSocketTransport, ARefusedPortAndARefusedUpgradeEndTheConnectUnexpectedly) {
  // Nothing listens on that port, so the TCP connect itself is refused.
  const auto refused = failureOf("ws://127.0.0.1:" + std::to_string(testing::refusingPort()) + "/socket");
  EXPECT_EQ(refused.message(), "connection ended unexpectedly");
  // The localized description joins the fixed message and the cause's description with a space.
  EXPECT_EQ(refused.localizedDescription(), "connection ended unexpectedly Could not connect to the server.");
  EXPECT_EQ(causeCode(refused), helpers::URLError::Code::cannotConnectToHost);

  // A 401 answer to the upgrade request fails the connect as a bad server response.
  backend.respond("GET", "/denied", ScriptedResponse::json(401, R"({"message":"no"})"));
  const auto denied = failureOf(sockets.url("/denied"));
  EXPECT_EQ(denied.localizedDescription(),
            "connection ended unexpectedly " +
                helpers::URLError(helpers::URLError::Code::badServerResponse).localizedDescription());
  EXPECT_EQ(causeCode(denied), helpers::URLError::Code::badServerResponse);
  // The request reached the backend, so the failure came from the response, not the connection.
  EXPECT_EQ(backend.lastRequest().path, "/denied");

  // The server drops the connection without answering.
  backend.respond("GET", "/hangup", ScriptedResponse::dropped());
  EXPECT_EQ(causeCode(failureOf(sockets.url("/hangup"))), helpers::URLError::Code::networkConnectionLost);
  ScriptedResponse garbage;
  // Even with a 101 status, a response that has no headers at all is refused as a bad server
  // response.
  garbage.raw = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  backend.respond("GET", "/garbage", garbage);
  EXPECT_EQ(causeCode(failureOf(sockets.url("/garbage"))), helpers::URLError::Code::badServerResponse);
}

TEST_F(WebSocketTransport, AnUnansweredUpgradeEndsAtTheHandshakeLimit) {
  // The answer would come only after 10 s, far beyond the limit set below.
  backend.respond("GET", "/silent", ScriptedResponse::json(401, "{}").after(10s));
  WebSocketConfiguration configuration = testing::quickConfiguration();
  configuration.handshakeLimit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto silent = failureOf(sockets.url("/silent"), configuration);
  EXPECT_EQ(causeCode(silent), helpers::URLError::Code::timedOut);
  // Ending well under the 10 s delay shows that the limit, not the response, ended the connect.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(WebSocketTransport, AStopRequestEndsAPendingConnect) {
  backend.respond("GET", "/silent", ScriptedResponse::json(401, "{}").after(10s));
  std::stop_source stop;
  std::thread stopper([&] {
    // Stops only once the upgrade request has reached the backend, so the stop hits a connect
    // already in flight.
    backend.waitForRequests(1, 5s);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  // The fourth argument takes the stop token; a stop throws CancellationError rather than
  // WebSocketError.
  EXPECT_THROW(URLSessionWebSocket::connect(url(sockets.url("/silent")), std::nullopt, std::nullopt, stop.get_token()),
               concurrency::CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  stopper.join();
  // A token stopped before the call throws as well.
  std::stop_source already;
  already.request_stop();
  EXPECT_THROW(
      URLSessionWebSocket::connect(url(sockets.url("/socket")), std::nullopt, std::nullopt, already.get_token()),
      concurrency::CancellationError);
}

TEST_F(WebSocketTransport, ConfigurationHeadersAreSetOnTheHandshake) {
  auto socket =
      open("/socket?apikey=q&vsn=1.0.0", testing::quickConfiguration({{"apikey", "first"},
                                                                      {"X-Client-Info", "vededore-dorod/2.41.1"},
                                                                      {"APIKEY", "second"},
                                                                      {"Host", "forged.example"},
                                                                      {"Connection", "close"}}));
  const auto upgrade = sockets.waitForPeer()->upgrade();
  // Header names compare without regard to case: the later APIKEY value replaces the earlier
  // apikey, leaving one value.
  EXPECT_EQ(upgrade.headerValues("apikey"), (std::vector<std::string>{"second"}));
  EXPECT_EQ(upgrade.header("X-Client-Info"), "vededore-dorod/2.41.1");
  // The configured Host is replaced by the real host and port.
  EXPECT_EQ(upgrade.header("Host"), "127.0.0.1:" + std::to_string(backend.port()));
  EXPECT_EQ(upgrade.header("Upgrade"), "websocket");
  // No User-Agent header is added.
  EXPECT_EQ(upgrade.header("User-Agent"), std::nullopt);
  EXPECT_EQ(upgrade.queryValue("vsn"), "1.0.0");
  // The query is kept out of the path but is still sent.
  EXPECT_EQ(upgrade.path, "/socket");
  // Exactly one request reached the backend for this handshake.
  EXPECT_EQ(backend.requestCount(), 1u);
}

TEST_F(WebSocketTransport, TheChosenSubprotocolIsReportedAndAnUnofferedOneRefused) {
  // This route always picks v2 from whatever the client offers.
  sockets.route("/chooses", routeOptions([](auto& options) { options.subprotocol = "v2"; }));
  auto socket = open("/chooses", testing::quickConfiguration(), std::vector<std::string>{"v1", "v2"});
  EXPECT_EQ(socket->protocol(), "v2");
  // The offered list goes out as one comma-separated header.
  EXPECT_EQ(sockets.waitForPeer()->upgrade().header("Sec-WebSocket-Protocol"), "v1, v2");
  EXPECT_EQ(open()->protocol(), std::nullopt);
  // A server choice the client never offered fails the connect.
  EXPECT_THROW(open("/chooses", testing::quickConfiguration(), std::vector<std::string>{"v1"}), WebSocketError);
}

TEST_F(WebSocketTransport, CloseWithACodeSendsThatFrameAndReportsTheEcho) {
  auto socket = open();
  socket->setOnEvent(log->handler());
  auto peer = sockets.waitForPeer();
  // A close with a code sends that frame and waits for the server's answer.
  socket->close(1000, "done");
  ASSERT_TRUE(log->waitForClose());
  ASSERT_TRUE(peer->waitForEnd(5s));
  ASSERT_TRUE(peer->receivedClose());
  EXPECT_EQ(peer->receivedClose()->code, 1000);
  EXPECT_EQ(peer->receivedClose()->reason, "done");
  // The event holds the server's answer, which repeats the code only.
  EXPECT_EQ(log->events(), (std::vector<WebSocketEvent>{WebSocketEvent::close(1000, "")}));
}

TEST_F(WebSocketTransport, CloseWithoutACodeCutsTheConnectionWithoutAFrame) {
  auto socket = open();
  socket->setOnEvent(log->handler());
  auto peer = sockets.waitForPeer();
  // With no code, the socket cuts the connection and sends no close frame.
  socket->close();
  ASSERT_TRUE(log->waitForClose());
  ASSERT_TRUE(peer->waitForEnd(5s));
  EXPECT_EQ(peer->receivedClose(), std::nullopt);
  // The reported close is 1006 with the fixed reason abnormal close.
  EXPECT_EQ(log->events(), (std::vector<WebSocketEvent>{WebSocketEvent::close(1006, "abnormal close")}));
}

TEST_F(WebSocketTransport, ACloseThePeerNeverAnswersEndsAtTheHandshakeLimit) {
  // The deaf route never reads, so a close frame sent to it gets no answer.
  sockets.route("/deaf", routeOptions([](auto& options) { options.read = false; }));
  WebSocketConfiguration configuration = testing::quickConfiguration();
  configuration.handshakeLimit = 300ms;
  // The limit covers opening too, which a busy machine may run out of: only the close is under test.
  std::shared_ptr<URLSessionWebSocket> socket;
  // Up to 20 attempts to open under the short limit.
  for (int attempt = 0; !socket && attempt < 20; ++attempt) {
    try {
      socket = open("/deaf", configuration);
    } catch (const WebSocketError&) {
    }
  }
  ASSERT_TRUE(socket);
  socket->setOnEvent(log->handler());
  // The close waits for an answer that never comes, so the handshake limit ends it.
  socket->close(1000, "bye");
  ASSERT_TRUE(log->waitForClose());
  EXPECT_EQ(log->events().back(), WebSocketEvent::close(1006, "Connection timed out"));
}

// The read after the message finds the peer's close frame buffered while our close frame goes out. The
// I/O thread is held until both frames wait in the socket and our close is queued, as a busy machine holds it.
TEST_F(WebSocketTransport, OurCloseEndsWhenThePeersCloseFrameIsReadWithTheMessageBeforeIt) {
  auto socket = open();
  socket->setOnEvent(log->handler());
  auto peer = sockets.waitForPeer();
  std::latch held(1), released(1);
  // Blocks the I/O thread: held signals that the task is running, and released lets it go.
  boost::asio::post(transport::ioContext(), [&] {
    held.count_down();
    released.wait();
  });
  held.wait();
  // Both frames go out together while the I/O thread cannot read them; the string is 13 bytes
  // long.
  peer->sendRaw(std::string("\x81\x07unheard\x88\x02\x03\xe8", 13));
  // Waits until the kernel holds all 13 bytes unread, so both frames sit in the socket before the
  // close is queued.
  const bool arrived = testing::eventually([&] { return connectionsTo(backend.port(), Count::unreadBytes) == 13; });
  socket->close(1000, "bye");
  // Released before the assert, so a failed wait cannot return from the test while the I/O thread
  // is still blocked on these stack latches.
  released.count_down();
  ASSERT_TRUE(arrived);
  ASSERT_TRUE(log->waitForClose());
  // The peer's buffered close frame ends our close, which is reported with 1000 and no reason.
  EXPECT_EQ(log->events().back(), WebSocketEvent::close(1000, ""));
}

// The client ends the connection and the server, reading nothing more, keeps its end open; also while the
// client's write waits for the server to read, which holds up our close frame and the one owed to it.
TEST_F(WebSocketTransport, AClosingTheServerIgnoresEndsWithACloseEventAtTheTeardownLimit) {
  // /deaf never reads, so once the wire is full the client's writes stay stuck.
  sockets.route("/deaf", routeOptions([](auto& options) { options.read = false; }));
  using Peer = velmoria::testsupport::WebSocketPeer;
  struct Case {
    const char* name;
    bool writing;
    std::function<void(URLSessionWebSocket&, Peer&)> provoke;
    int code;
  };
  // Two bytes that are not valid UTF-8, sent in a text frame.
  const auto notUTF8 = [](URLSessionWebSocket&, Peer& peer) { peer.sendText("\xff\xfe"); };
  // A raw close frame from the server; both close-frame cases expect 4001.
  const auto closeFrame = [](URLSessionWebSocket&, Peer& peer) { peer.sendRaw(std::string("\x88\x02\x0f\xa1", 4)); };
  // Without a stuck write, an oversized message gives 1006 and bad text gives 1002; behind a stuck
  // write, bad text and our own close give 1006, while the server's close code passes through in
  // both settings.
  const Case cases[] = {
      {"a message over the limit", false,
       [](auto&, auto& peer) { peer.sendText(std::string(transport::kReadMessageLimit + 1, 'x')); }, 1006},
      {"text that is not UTF-8", false, notUTF8, 1002},
      {"the server's close frame", false, closeFrame, 4001},
      {"our close behind a write", true, [](auto& socket, auto&) { socket.close(1000, "bye"); }, 1006},
      {"text that is not UTF-8 behind a write", true, notUTF8, 1006},
      {"the server's close frame behind a write", true, closeFrame, 4001},
  };
  // A ping read behind the write owes a pong, which waits for the write as any frame does: this connection
  // outlasts the others.
  const auto pinged = open("/deaf");
  // The wire is filled before the ping, so the pong is owed behind the stalled write.
  testing::fillTheWire(*pinged);
  sockets.waitForPeer()->ping();
  const auto paused = open("/deaf"), reading = open("/deaf");  // what they read behind the write holds up nothing
  paused->setOnEvent(log->handler());
  paused->pauseReading();
  testing::fillTheWire(*paused);
  sockets.waitForPeer(1)->sendText("behind the write");
  // The paused socket's text still reaches the log.
  ASSERT_TRUE(log->waitFor(1));
  reading->setOnEvent(log->handler());
  testing::fillTheWire(*reading);
  sockets.waitForPeer(2)->sendText("behind the write");
  // Both texts arrived, so both connections read while their writes were stuck.
  ASSERT_TRUE(log->waitFor(2));
  std::vector<std::shared_ptr<URLSessionWebSocket>> opened;
  std::vector<std::shared_ptr<EventLog>> logs;
  for (const auto& test : cases) {
    opened.push_back(open("/deaf"));
    logs.push_back(std::make_shared<EventLog>());
    opened.back()->setOnEvent(logs.back()->handler());
    // Peers 0 to 2 belong to the three connections above, so after the push case i uses peer i +
    // 3; the first case waits for peer 3.
    const auto peer = sockets.waitForPeer(opened.size() + 2);
    // Answered before the write: no pong is owed once it waits.
    peer->ping();
    peer->sendText("after a ping");
    // Waiting for the text after the ping means the ping was read and answered before any write is
    // stuck.
    ASSERT_TRUE(logs.back()->waitFor(1));
    // Only the writing cases stall their own writes before being provoked.
    if (test.writing) testing::fillTheWire(*opened.back());
    test.provoke(*opened.back(), *peer);
  }
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(cases[index].name);
    // A long wait, since the stuck cases end only when a limit expires.
    ASSERT_TRUE(logs[index]->waitForClose(15s));
    EXPECT_EQ(logs[index]->events().back().asClose()->code, cases[index].code);
    // Exactly one close event per socket.
    EXPECT_EQ(logs[index]->closeCount(), 1u);
  }
  // The three earlier connections, still stuck or paused, must outlive every case.
  EXPECT_FALSE(pinged->isClosed() || paused->isClosed() || reading->isClosed());
}

// Whatever the messages weigh, empty ones included, reading pauses once enough of them wait, and resumes
// once they are handled.
TEST(ReadBacklog, AFloodOfAnySizeIsHeldBackUntilItIsHandled) {
  // Payloads from empty to 512 KiB, since an empty message must count toward the pause as a large
  // one does.
  for (const std::size_t payload : {std::size_t{0}, std::size_t{1}, std::size_t{200}, std::size_t{512 * 1024}}) {
    int pauses = 0, resumes = 0;
    const auto backlog = std::make_shared<transport::ReadBacklog>([&] { ++pauses; }, [&] { ++resumes; });
    std::vector<std::shared_ptr<void>> waiting;
    while (pauses == 0 && waiting.size() < 10000) waiting.push_back(transport::ReadBacklog::hold(backlog, payload));
    // Exactly one pause, with the held messages still waiting.
    EXPECT_TRUE(pauses == 1 && backlog->anyWaiting()) << payload << " bytes";
    // Dropping every handle releases the held messages.
    waiting.clear();
    // Exactly one resume, once nothing waits.
    EXPECT_TRUE(resumes == 1 && !backlog->anyWaiting()) << payload << " bytes";
  }
}

// A pause from another thread than the I/O thread may reach the socket after its resume.
TEST_F(WebSocketTransport, EachResumedPauseLetsReadingGoOnInEitherOrder) {
  auto socket = open();
  socket->setOnEvent(log->handler());
  // A resume arriving before its pause must not leave reading stopped.
  socket->resumeReading();
  socket->pauseReading();
  sockets.waitForPeer()->sendText("one");
  ASSERT_TRUE(log->waitFor(1));
  socket->pauseReading();
  socket->resumeReading();
  sockets.waitForPeer()->sendText("two");
  ASSERT_TRUE(log->waitFor(2));
}

TEST_F(WebSocketTransport, CallerErrorsInCloseAreRefused) {
  auto socket = open();
  // Refused codes: 1001, and 2999 and 5000, just outside the 3000 to 4999 range.
  EXPECT_THROW(socket->close(1001, std::nullopt), std::invalid_argument);
  EXPECT_THROW(socket->close(2999, std::nullopt), std::invalid_argument);
  EXPECT_THROW(socket->close(5000, std::nullopt), std::invalid_argument);
  // A 124-byte reason is too long; 123 bytes is the most, since a close frame's payload holds 125
  // bytes and the code takes 2 of them.
  EXPECT_THROW(socket->close(1000, std::string(124, 'r')), std::invalid_argument);
  // A reason that is not UTF-8 is refused.
  EXPECT_THROW(socket->close(1000, std::string("\xff")), std::invalid_argument);
  // None of the refused calls closed the socket.
  EXPECT_FALSE(socket->isClosed());
  socket->setOnEvent(log->handler());
  socket->close(4999, std::string(123, 'r'));
  ASSERT_TRUE(log->waitForClose());
  EXPECT_EQ(socket->closeCode(), 4999);
  // Once the socket is closed, close checks nothing and ignores the call.
  EXPECT_NO_THROW(socket->close(1001, std::nullopt));
  // Both http and the upper-case WS scheme make connect throw invalid_argument.
  EXPECT_THROW(URLSessionWebSocket::connect(url("http://127.0.0.1/socket")), std::invalid_argument);
  EXPECT_THROW(URLSessionWebSocket::connect(url("WS://127.0.0.1/socket")), std::invalid_argument);
}

TEST_F(WebSocketTransport, ConcurrentSendersDeliverEveryFrameIntact) {
  auto socket = open();
  auto peer = sockets.waitForPeer();
  // 8 threads each send 1000 frames, 8000 in all.
  constexpr int kThreads = 8;
  constexpr int kFrames = 1000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i)
        socket->send(std::to_string(t) + ":" + std::to_string(i) + std::string(40, 'x'));
    });
  }
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(peer->waitForFrames(kThreads * kFrames, 20s));
  std::vector<int> next(kThreads, 0);
  for (const auto& frame : peer->frames()) {
    ASSERT_TRUE(frame.text);
    const auto colon = frame.payload.find(':');
    const int thread = std::stoi(frame.payload.substr(0, colon));
    const int index = std::stoi(frame.payload.substr(colon + 1));
    // Frames from one thread keep their send order even though the threads interleave.
    EXPECT_EQ(index, next[thread]++) << "frames of one sender arrive in order";
    // The first x must sit 40 bytes from the end, so no payload was cut or mixed with another; for
    // example, 3:17 plus 40 x is 44 bytes, with the first x at 4.
    EXPECT_EQ(frame.payload.size(), frame.payload.find('x') + 40);
  }
  // Every thread's frames all arrived.
  for (int count : next) EXPECT_EQ(count, kFrames);
}

// A caller answering what it was handed must not queue behind the handler that handed it over.
TEST_F(WebSocketTransport, ASendDoesNotWaitForAHandlerThatIsStillRunning) {
  std::mutex mutex;
  std::condition_variable changed;
  bool handling = false;
  bool answered = false;
  bool answerSeenInHandler = false;
  auto socket = open("/echo");
  // The handler blocks on the question until the test thread has sent its answer, for up to 5 s.
  socket->setOnEvent([&, inner = log->handler()](const WebSocketEvent& event) {
    const auto* text = event.asText();
    if (text != nullptr && text->text == "question") {
      std::unique_lock lock(mutex);
      handling = true;
      changed.notify_all();
      // Stays false if the send below could not go ahead while this handler runs.
      answerSeenInHandler = changed.wait_for(lock, 5s, [&] { return answered; });
    }
    inner(event);
  });
  socket->send("question");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return handling; }));
  }
  // Sent while the handler still blocks; if send waited for the handler, each would wait on the
  // other until the 5 s timeout.
  socket->send("answer");
  {
    std::lock_guard lock(mutex);
    answered = true;
  }
  changed.notify_all();
  ASSERT_TRUE(log->waitFor(2));
  EXPECT_TRUE(answerSeenInHandler);
  EXPECT_EQ(log->events(),
            (std::vector<WebSocketEvent>{WebSocketEvent::text("question"), WebSocketEvent::text("answer")}));
}

TEST_F(WebSocketTransport, PingsAreAnsweredAndHandlersRunOnTheIoThread) {
  std::atomic<bool> onIoThread{false};
  auto socket = open("/echo");
  socket->setOnEvent([&, inner = log->handler()](const WebSocketEvent& event) {
    // Set on each event, so the check below reflects the last one.
    onIoThread = transport::onIoThread();
    inner(event);
  });
  auto peer = sockets.waitForPeer();
  // The ping goes out before the send, so its pong can be counted.
  peer->ping("are you there");
  socket->send("hello");
  ASSERT_TRUE(log->waitFor(1));
  // Exactly one pong answers the one ping.
  EXPECT_TRUE(testing::eventually([&] { return peer->pongCount() == 1; }));
  EXPECT_EQ(log->events().front(), WebSocketEvent::text("hello"));
  EXPECT_TRUE(onIoThread);
}

TEST_F(WebSocketTransport, ProtocolViolationsCloseWith1002) {
  auto socket = open();
  socket->setOnEvent(log->handler());
  // A close frame whose reason is not UTF-8: refused as a protocol error before any reason is read.
  sockets.waitForPeer()->sendRaw(std::string("\x88\x04\x03\xe8\xff\xfe", 6));
  ASSERT_TRUE(log->waitForClose());
  EXPECT_EQ(log->events().back(), WebSocketEvent::close(1002, "The WebSocket close frame payload was not valid utf8"));
}

TEST_F(WebSocketTransport, DroppingTheLastHandleCutsTheConnection) {
  auto socket = open();
  auto peer = sockets.waitForPeer();
  // Releasing the only handle cuts the connection.
  socket.reset();
  ASSERT_TRUE(peer->waitForEnd(5s));
  // No close frame is sent before the cut.
  EXPECT_EQ(peer->receivedClose(), std::nullopt);
}

TEST(WebSocketCloseReason, BytesDecodeAsUTF8WithReplacements) {
  // An absent reason decodes to an empty string.
  EXPECT_EQ(decodeCloseReason(std::nullopt), "");
  EXPECT_EQ(decodeCloseReason(std::string_view("bye")), "bye");
  // The literal is split so that b is not read as part of the \xff hex escape; the invalid byte
  // becomes the replacement character EF BF BD.
  EXPECT_EQ(decodeCloseReason(std::string_view("a\xff"
                                               "b",
                                               3)),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(WebSocketEventValues, EqualityAndHashFollowCaseAndPayload) {
  EXPECT_EQ(WebSocketEvent::close(std::nullopt, "x"), WebSocketEvent::close(std::nullopt, "x"));
  // An absent code differs from a present one, even with the same reason.
  EXPECT_NE(WebSocketEvent::close(1000, "x"), WebSocketEvent::close(std::nullopt, "x"));
  // Text and binary events with the same bytes differ, and so do their hashes.
  EXPECT_NE(WebSocketEvent::text("a"), WebSocketEvent::binary(velmoria::base::Data{'a'}));
  EXPECT_EQ(WebSocketEvent::text("a").hashValue(), WebSocketEvent::text("a").hashValue());
  EXPECT_NE(WebSocketEvent::text("a").hashValue(), WebSocketEvent::binary(velmoria::base::Data{'a'}).hashValue());
  // A connection error wrapping a timed-out URLError.
  const auto error = WebSocketError::connection(
      "connection ended unexpectedly", std::make_exception_ptr(helpers::URLError(helpers::URLError::Code::timedOut)));
  // The description and what() both join the message and the cause's description with a space.
  EXPECT_EQ(error.localizedDescription(), "connection ended unexpectedly The request timed out.");
  EXPECT_STREQ(error.what(), "connection ended unexpectedly The request timed out.");
}

}  // namespace
}  // namespace zirudeze::realtime
