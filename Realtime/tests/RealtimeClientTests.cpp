/*
 * Drives the realtime client in two ways. The first tests need no server: they check how socket
 * URLs are built, how construction reads headers and options, and how channels are registered. The
 * ClientTest fixture tests run a client against a fake realtime service. Handshakes pass through a
 * gate that counts calls and can be held closed, and a test clock only moves when advanced by
 * hand. Each of these tests checks what the service received, the statuses and heartbeat results
 * collected by recorders, and the messages written to the logger. Heartbeat and reconnect timing
 * comes from advancing the clock, so a test first waits for the expected number of parked
 * sleepers.
 */
#include <thread>

#include <gtest/gtest.h>

#include "ClientTestSupport.hpp"
#include "concurrency/Task.hpp"
#include "realtime/RealtimeSocketURL.hpp"
#include "testsupport/FloodProbe.hpp"

namespace zirudeze::realtime {
namespace {

using namespace std::chrono_literals;
using testing::ClientTest;
using testing::Recorder;

// Every literal passed here is a well-formed absolute URL, so the parse result is dereferenced
// directly.
velmoria::base::URL url(const std::string& text) { return *velmoria::base::URL::parse(text); }

TEST(RealtimeSocketURL, TheSocketURLKeepsTheQueryFirstAndCollapsesSlashes) {
  // http becomes ws, and the trailing slash of "/realtime/v1/" is not doubled when "websocket" is
  // appended. The key is added before the protocol version.
  EXPECT_EQ(
      realtimeWebSocketURL(webSocketSchemeURL(url("http://h.test/realtime/v1/")), "K", std::nullopt).absoluteString(),
      "ws://h.test/realtime/v1/websocket?apikey=K&vsn=1.0.0");
  // The existing "region=eu" query stays first, then come apikey and vsn. log_level is added only
  // when a level is given, and https maps to wss.
  EXPECT_EQ(realtimeWebSocketURL(webSocketSchemeURL(url("https://h.test/realtime/v1?region=eu")), "K", LogLevel::warn)
                .absoluteString(),
            "wss://h.test/realtime/v1/websocket?region=eu&apikey=K&vsn=1.0.0&log_level=warn");
  // Only http and https are rewritten: a wss URL and an ftp URL both come back unchanged.
  EXPECT_EQ(webSocketSchemeURL(url("wss://h.test/x")).absoluteString(), "wss://h.test/x");
  EXPECT_EQ(webSocketSchemeURL(url("ftp://h.test/x")).absoluteString(), "ftp://h.test/x");
  // With no key the apikey parameter is left out entirely, and a URL with no path still gets
  // "/websocket".
  EXPECT_EQ(realtimeWebSocketURL(url("ws://h.test"), std::nullopt, std::nullopt).absoluteString(),
            "ws://h.test/websocket?vsn=1.0.0");
}

TEST(RealtimeClientConstruction, NeedsAnApiKeyAndAddsTheClientInfo) {
  // Options without an apikey header are rejected at construction with std::invalid_argument.
  EXPECT_THROW(RealtimeClientV2::make(url("http://h.test/realtime/v1"), RealtimeClientOptions()),
               std::invalid_argument);
  // Header names match regardless of case ("Apikey"). "Bearer  tok " yields "tok", with the prefix
  // and the surrounding spaces removed.
  const auto client = RealtimeClientV2::make(
      url("http://h.test/realtime/v1"), RealtimeClientOptions({{"Apikey", "K"}, {"Authorization", "Bearer  tok "}}));
  EXPECT_EQ(client->apikey(), "K");
  EXPECT_EQ(client->accessToken(), "tok");
  EXPECT_EQ(client->options().headers[*http::HTTPField::Name::make("X-Client-Info")], "vededore-dorod/2.41.1");
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
  // A caller's own lowercase x-client-info replaces the default value, and with no Authorization
  // header there is no access token.
  const auto own =
      RealtimeClientV2::make(url("http://h.test"), RealtimeClientOptions({{"apikey", "K"}, {"x-client-info", "mine"}}));
  EXPECT_EQ(own->options().headers[*http::HTTPField::Name::make("X-Client-Info")], "mine");
  EXPECT_EQ(own->accessToken(), std::nullopt);

  // The older configuration joins at most five times, whatever else it holds.
  const auto configured = RealtimeClientV2::make(
      RealtimeClientV2Configuration(url("http://h.test"), "ignored", {{"apikey", "K"}}, 1, 2, 3, true, false, nullptr));
  EXPECT_EQ(configured->options().maxRetryAttempts, 5);
  // The heartbeat interval is taken from the first number, 1.
  EXPECT_EQ(configured->options().heartbeatInterval, 1);
}

TEST(RealtimeClientChannels, ChannelsAreMadeOnceAndConfiguredOnce) {
  const auto client = RealtimeClientV2::make(
      url("http://h.test/realtime/v1"), RealtimeClientOptions(std::map<std::string, std::string>{{"apikey", "K"}}));
  int configured = 0;
  // Note the leading space in " Room": it survives into the topic, giving "realtime: Room".
  const auto first = client->channel(" Room", [&](RealtimeChannelConfig& config) {
    ++configured;
    config.broadcast.receiveOwnBroadcasts = true;
  });
  // The same name returns the existing channel, and this second configure callback never runs, so
  // configured stays at 1.
  const auto second = client->channel(" Room", [&](RealtimeChannelConfig&) { ++configured; });
  EXPECT_EQ(first, second);
  EXPECT_EQ(configured, 1);
  EXPECT_EQ(first->topic(), "realtime: Room");
  EXPECT_TRUE(first->config().broadcast.receiveOwnBroadcasts);
  EXPECT_EQ(first->status(), RealtimeChannelStatus::unsubscribed);
  const auto other = client->channel("other");
  // Channels are listed in the order they were created.
  EXPECT_EQ(client->channels(), (std::vector<std::shared_ptr<RealtimeChannelV2>>{first, other}));
  // Refs are decimal strings counting up from "1", one per call.
  EXPECT_EQ(client->makeRef(), "1");
  EXPECT_EQ(client->makeRef(), "2");

  // Removing channels of a client that never connected only forgets them.
  client->removeChannel(first);
  client->removeAllChannels();
  EXPECT_TRUE(client->channels().empty());
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
}

// The fake service refuses an upgrade that lacks the key, lacks vsn, or asks for vsn 2.0.0. None
// of these refusals counts as a connection, so the count stays 0.
TEST_F(ClientTest, TheServiceTakesOnlySocketsWithAKeyAndProtocolVersionOne) {
  const auto open = [&](const std::string& query) {
    return URLSessionWebSocket::connect(*velmoria::base::URL::parse(sockets.url("/realtime/v1/websocket" + query)));
  };
  EXPECT_THROW(open("?vsn=1.0.0"), WebSocketError);
  EXPECT_THROW(open("?apikey=k"), WebSocketError);
  EXPECT_THROW(open("?apikey=k&vsn=2.0.0"), WebSocketError);
  EXPECT_EQ(realtime.connectionCount(), 0u);
  const auto socket = open("?apikey=k&vsn=1.0.0");
  ASSERT_TRUE(realtime.waitForConnections(1));
  socket->close(1000, "done");
}

TEST_F(ClientTest, ConcurrentConnectsShareOneHandshake) {
  const auto client = makeClient();
  Recorder<RealtimeClientStatus> statuses;
  const auto token = client->onStatusChange(statuses.listener());
  // With the gate held, both connect calls block inside the handshake phase.
  gate->setOpen(false);
  const concurrency::Task<void> first([&] { client->connect(); });
  const concurrency::Task<void> second([&] { client->connect(); });
  ASSERT_TRUE(testing::eventually([&] { return gate->calls == 1; }));
  EXPECT_EQ(client->status(), RealtimeClientStatus::connecting);
  // This pause gives the second task time to start a handshake of its own, if it were going to,
  // before the gate opens.
  std::this_thread::sleep_for(50ms);
  gate->setOpen(true);
  first.value();
  second.value();
  EXPECT_EQ(gate->calls, 1);
  EXPECT_EQ(client->status(), RealtimeClientStatus::connected);
  client->connect();
  // Only one handshake ran: gate->calls stays 1 after both tasks finish and after a further
  // connect on a connected client.
  EXPECT_EQ(gate->calls, 1) << "connected: nothing new starts";
  ASSERT_TRUE(realtime.waitForConnections(1));
  EXPECT_EQ(realtime.connectionCount(), 1u);
  const auto upgrade = realtime.peer(0)->upgrade();
  EXPECT_EQ(upgrade.path, "/realtime/v1/websocket");
  // The query carries the fixture client's key and version 1.0.0, with no log_level because none
  // was configured.
  EXPECT_EQ(upgrade.rawQuery, "apikey=project-key&vsn=1.0.0");
  EXPECT_EQ(upgrade.header("X-Client-Info"), "vededore-dorod/2.41.1");
  ASSERT_TRUE(statuses.waitForCount(3));
  EXPECT_EQ(statuses.values(),
            (std::vector<RealtimeClientStatus>{RealtimeClientStatus::disconnected, RealtimeClientStatus::connecting,
                                               RealtimeClientStatus::connected}));
}

TEST_F(ClientTest, PushesWhileConnectingGoOutInOrderOnceConnected) {
  const auto client = makeClient();
  gate->setOpen(false);
  const concurrency::Task<void> connecting([&] { client->connect(); });
  ASSERT_TRUE(testing::eventually([&] { return client->status() == RealtimeClientStatus::connecting; }));
  // These pushes are made while the handshake is held, so they must queue until the connection
  // exists.
  for (const char* event : {"first", "second", "third"}) {
    client->push(RealtimeMessageV2(std::nullopt, client->makeRef(), "realtime:x", event, {}));
  }
  gate->setOpen(true);
  connecting.value();
  ASSERT_TRUE(realtime.waitForEvent("third", 1));
  EXPECT_EQ(eventsOf(0), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(ClientTest, ADisconnectDropsWaitingPushesAndStartsTheRefsAgain) {
  const auto client = makeClient();
  gate->setOpen(false);
  const concurrency::Task<void> connecting([&] { client->connect(); });
  ASSERT_TRUE(testing::eventually([&] { return client->status() == RealtimeClientStatus::connecting; }));
  // Three pushes are queued behind the held handshake, and disconnect must discard them.
  for (const char* event : {"first", "second", "third"}) {
    client->push(RealtimeMessageV2(std::nullopt, client->makeRef(), "realtime:x", event, {}));
  }
  client->disconnect();
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
  // Disconnect also resets the ref counter, so the next ref is "1" again.
  EXPECT_EQ(client->makeRef(), "1");
  // The stale connect task is cancelled and awaited before the gate opens, so its handshake cannot
  // finish behind the new connect.
  connecting.cancel();
  connecting.result();
  gate->setOpen(true);
  client->connect();
  client->push(RealtimeMessageV2(std::nullopt, client->makeRef(), "realtime:x", "after", {}));
  ASSERT_TRUE(realtime.waitForEvent("after", 1));
  EXPECT_EQ(eventsOf(0), std::vector<std::string>{"after"});
}

TEST_F(ClientTest, RemovingTheLastChannelWhileDisconnectedDropsThePushesWaitingForAConnection) {
  const auto client = makeClient();
  const auto channel = client->channel("room");
  // push reports ok while the client is disconnected; the message waits for a connection.
  EXPECT_EQ(channel->push("stale"), PushStatus::ok);
  // Removing the only channel discards that waiting push, so after connect only "fresh" reaches
  // the service.
  client->removeChannel(channel);
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);

  client->connect();
  client->push(RealtimeMessageV2(std::nullopt, client->makeRef(), "realtime:other", "fresh", {}));
  ASSERT_TRUE(realtime.waitForEvent("fresh", 1));
  EXPECT_EQ(eventsOf(0), std::vector<std::string>{"fresh"});
}

TEST_F(ClientTest, HealthyHeartbeatsAreSentAndAcknowledged) {
  const auto client = makeClient();
  Recorder<HeartbeatStatus> beats;
  const auto token = client->onHeartbeat(beats.listener());
  client->connect();
  // The heartbeat loop must be parked on the clock before it is advanced; otherwise the 25s jump
  // passes before the loop sleeps.
  ASSERT_TRUE(time.waitForSleepers(1));
  // Each 25s step produces one sent status and, once the service answers, one ok status, so two
  // steps give four values.
  time.advance(25s);
  ASSERT_TRUE(beats.waitForCount(2));
  time.advance(25s);
  ASSERT_TRUE(beats.waitForCount(4));
  EXPECT_EQ(beats.values(), (std::vector<HeartbeatStatus>{HeartbeatStatus::sent, HeartbeatStatus::ok,
                                                          HeartbeatStatus::sent, HeartbeatStatus::ok}));
  const auto heartbeats = realtime.receivedWithEvent("heartbeat");
  ASSERT_EQ(heartbeats.size(), 2u);
  // The first heartbeat uses ref "1" on the "phoenix" topic with an empty payload.
  EXPECT_EQ(heartbeats[0].dump(), R"({"ref":"1","topic":"phoenix","event":"heartbeat","payload":{}})");
  // The status is published just before the acknowledgement is logged.
  EXPECT_TRUE(testing::eventually([&] { return loggedStartingWith("heartbeat received") == 2; }));
  // Each acknowledgement log record must name the source file, the function and debug level.
  for (const auto& record : logger->records()) {
    if (record.message != "heartbeat received") continue;
    EXPECT_EQ(record.fileID, "Realtime/RealtimeClientV2.cpp");
    EXPECT_EQ(record.function, "onMessage()");
    EXPECT_EQ(record.level, helpers::ZirudezeLogLevel::debug);
  }
}

TEST_F(ClientTest, HeartbeatsRenewTheTokenThroughTheProviderAndKeepAGivenOne) {
  // A heartbeat loop parks on the clock some time after the connection opens: the clock moves only once
  // it has, and before the join, whose time limit would be counted as a sleeper too.
  const auto client = makeClient();
  client->connect();
  ASSERT_TRUE(time.waitForSleepers(1));
  // Joining happens after the loop has parked, so the join's time limit is not mistaken for the
  // heartbeat sleeper.
  const auto kept = joined(*client, "kept");
  time.advance(25s);
  ASSERT_TRUE(realtime.waitForEvent("heartbeat", 1));

  auto given = options();
  // The provider yields "rotated-N" from a shared counter. It reads 0 when this client connects
  // and is bumped to 1 just before the beat, so the beat's token is "rotated-1".
  auto rotations = std::make_shared<std::atomic<int>>(0);
  given.accessToken = [rotations]() -> std::optional<std::string> {
    return "rotated-" + std::to_string(rotations->load());
  };
  const auto renewing = makeClient(given);
  renewing->connect();
  // Both loops parked: the first one's beat, with whatever it does about the token, is over.
  ASSERT_TRUE(time.waitForSleepers(2));
  EXPECT_EQ(client->accessToken(), "initial-token") << "no provider: the header's token stays";
  const auto channel = joined(*renewing, "renewing");
  ++*rotations;
  time.advance(25s);
  ASSERT_TRUE(realtime.waitForEvent("access_token", 1));
  // Three heartbeats in total: one from the first client's first beat, then one from each client
  // on the second advance.
  ASSERT_TRUE(realtime.waitForEvent("heartbeat", 3));
  const auto sent = realtime.receivedWithEvent("access_token");
  ASSERT_EQ(sent.size(), 1u) << "no provider: the first client sends none";
  EXPECT_EQ(sent[0]["topic"], "realtime:renewing");
  EXPECT_EQ(sent[0]["payload"]["access_token"], "rotated-1");
}

TEST_F(ClientTest, AnUnacknowledgedHeartbeatReconnectsWithoutACloseFrame) {
  // With heartbeats unanswered, the second beat finds the first still pending. That reports
  // timeout and cuts the connection.
  realtime.setAnswersHeartbeats(false);
  const auto client = makeClient();
  Recorder<HeartbeatStatus> beats;
  const auto token = client->onHeartbeat(beats.listener());
  client->connect();
  ASSERT_TRUE(time.waitForSleepers(1));
  time.advance(25s);
  ASSERT_TRUE(beats.waitForCount(1));
  time.advance(25s);
  ASSERT_TRUE(beats.waitForCount(2));
  EXPECT_EQ(beats.values(), (std::vector<HeartbeatStatus>{HeartbeatStatus::sent, HeartbeatStatus::timeout}));
  EXPECT_EQ(loggedStartingWith("Heartbeat timeout - previous heartbeat not acknowledged"), 1u);
  ASSERT_TRUE(realtime.peer(0)->waitForEnd(5s));
  EXPECT_FALSE(realtime.peer(0)->receivedClose()) << "the connection is cut, no reason reaches the server";
  // advanceUntil keeps moving the clock through the reconnect delay until the service sees a
  // second connection.
  ASSERT_TRUE(advanceUntil([&] { return realtime.connectionCount() == 2; }));
  EXPECT_TRUE(testing::eventually([&] { return client->status() == RealtimeClientStatus::connected; }));
}

// A heartbeat the server closed on before answering is no concern of the next connection's.
TEST_F(ClientTest, AServerCloseReconnectsAfterTheDelayAndRejoinsTheJoinedChannelsInOrder) {
  const auto client = makeClient();
  const auto a = joined(*client, "a");
  // Between the two, so its turn has come and gone by the time "b" is back.
  const auto restOnly = client->channel("rest-only");
  const auto b = joined(*client, "b");
  // Heartbeats go unanswered until one is sent, leaving a beat pending when the server closes. The
  // final checks show that the pending beat causes no timeout on the new connection.
  realtime.setAnswersHeartbeats(false);
  ASSERT_TRUE(advanceUntil([&] { return !realtime.receivedWithEvent("heartbeat").empty(); }));
  realtime.setAnswersHeartbeats(true);
  realtime.close(4000, "bye");
  ASSERT_TRUE(testing::eventually(
      [&] { return loggedStartingWith("Closing WebSocket connection") == 1 && time.clock->suspensionCount() == 1; }));
  EXPECT_EQ(loggedStartingWith("WebSocket closed. Code: 4000, Reason: bye"), 1u);
  // 6999ms is 1ms short of the 7s delay, so there is still one connection; the next 1ms triggers
  // the reconnect.
  time.advance(6999ms);
  EXPECT_EQ(realtime.connectionCount(), 1u);
  time.advance(1ms);
  ASSERT_TRUE(realtime.waitForConnections(2));
  ASSERT_TRUE(testing::eventually([&] { return realtime.received(1).size() >= 2; }));
  const auto rejoins = realtime.received(1);
  // Joined channels are rejoined in creation order: "a" first, then "b".
  EXPECT_EQ(rejoins[0]["topic"], "realtime:a");
  EXPECT_EQ(rejoins[1]["topic"], "realtime:b");
  EXPECT_EQ(rejoins[0]["event"], "phx_join");
  ASSERT_TRUE(testing::eventually([&] { return b->status() == RealtimeChannelStatus::subscribed; }));
  EXPECT_EQ(a->status(), RealtimeChannelStatus::subscribed);
  EXPECT_EQ(eventsOf(1), (std::vector<std::string>{"phx_join", "phx_join"})) << "the unjoined channel stays out";
  EXPECT_EQ(restOnly->status(), RealtimeChannelStatus::unsubscribed);
  ASSERT_TRUE(advanceUntil([&] { return loggedStartingWith("heartbeat received") == 1; }));
  EXPECT_EQ(loggedStartingWith("Heartbeat timeout"), 0u);
}

TEST_F(ClientTest, AnUndecodableFrameReconnectsAndABinaryFrameIsOnlyLogged) {
  const auto client = makeClient();
  ASSERT_TRUE(connected(*client));
  // A binary frame is only logged; the client stays connected.
  realtime.sendBinary(std::string("\x01\x02", 2));
  ASSERT_TRUE(testing::eventually([&] { return loggedStartingWith("Unsupported binary event received.") == 1; }));
  EXPECT_EQ(client->status(), RealtimeClientStatus::connected);
  // Text that is not JSON is treated as a socket error and leads to a reconnect.
  realtime.sendText("not json at all");
  ASSERT_TRUE(testing::eventually([&] { return loggedStartingWith("WebSocket error ") == 1; }));
  // The reconnection's own task closes the connection.
  EXPECT_TRUE(testing::eventually([&] { return loggedStartingWith("Closing WebSocket connection") == 1; }));
  ASSERT_TRUE(advanceUntil([&] { return realtime.connectionCount() == 2; }));
  EXPECT_TRUE(testing::eventually([&] { return client->status() == RealtimeClientStatus::connected; }));
}

TEST_F(ClientTest, AFailingTransportIsRetriedEveryDelayAndLogged) {
  // The service refuses every connection, so each attempt fails and is retried after the delay.
  realtime.setRefusesConnections(true);
  const auto client = makeClient();
  Recorder<RealtimeClientStatus> statuses;
  const auto token = client->onStatusChange(statuses.listener());
  const concurrency::Task<void> connecting([&] { client->connect(); });
  ASSERT_TRUE(testing::eventually([&] { return loggedStartingWith("WebSocket error ") == 1; }));
  EXPECT_EQ(loggedStartingWith("WebSocket error connection ended unexpectedly"), 1u);
  ASSERT_TRUE(advanceUntil([&] { return loggedStartingWith("WebSocket error ") == 2; }));
  // Two gate calls mean the failed attempt was retried once before the clock was moved again.
  EXPECT_EQ(gate->calls, 2);
  bool trying = false;
  for (const auto& text : logger->messages()) trying |= text.find(". Trying again in 7.0") != std::string::npos;
  EXPECT_TRUE(trying);
  realtime.setRefusesConnections(false);
  ASSERT_TRUE(advanceUntil([&] { return connecting.isFinished(); }));
  const auto seen = statuses.values();
  // Three connecting statuses: two refused attempts and the final successful one.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RealtimeClientStatus::connecting), 3);
}

TEST_F(ClientTest, ATokenGoesToJoinedChannelsOnlyAndOnlyWhenItChanged) {
  const auto client = makeClient();
  const auto a = joined(*client, "a");
  // "b" is never joined, so no token is sent to it.
  const auto b = client->channel("b");
  client->setAuth("token-1");
  // Setting the same token twice sends it only once.
  client->setAuth("token-1");
  ASSERT_TRUE(realtime.waitForEvent("access_token", 1));
  // This pause leaves room for a second access_token message to arrive, if one were sent.
  std::this_thread::sleep_for(50ms);
  const auto sent = realtime.receivedWithEvent("access_token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["topic"], "realtime:a");
  EXPECT_EQ(sent[0]["payload"], (nlohmann::ordered_json{{"access_token", "token-1"}}));
  EXPECT_EQ(client->accessToken(), "token-1");
  EXPECT_EQ(loggedStartingWith("Updating auth token for channel realtime:a"), 1u);
}

TEST_F(ClientTest, AFailingProviderClearsTheTokenAndSendsNull) {
  auto given = options();
  // The provider always throws, standing for a signed-out session.
  given.accessToken = []() -> std::optional<std::string> { throw std::runtime_error("signed out"); };
  const auto client = makeClient(given);
  const auto a = joined(*client, "a");
  // The join still carries the token taken from the fixture's header.
  EXPECT_EQ(realtime.receivedWithEvent("phx_join")[0]["payload"]["access_token"], "initial-token");
  // Calling setAuth with no argument consults the provider. Its failure clears the stored token,
  // and a null token is sent to joined channels.
  client->setAuth();
  ASSERT_TRUE(realtime.waitForEvent("access_token", 1));
  EXPECT_EQ(realtime.receivedWithEvent("access_token")[0]["payload"],
            (nlohmann::ordered_json{{"access_token", nullptr}}));
  EXPECT_EQ(client->accessToken(), std::nullopt);
}

TEST_F(ClientTest, RemovingAllChannelsLeavesEachAndDisconnectsOnce) {
  const auto client = makeClient();
  // Each of the five channels is joined, so removing all must send five phx_leave messages.
  for (int i = 0; i < 5; ++i) joined(*client, "room-" + std::to_string(i));
  client->removeAllChannels();
  EXPECT_TRUE(client->channels().empty());
  EXPECT_EQ(loggedStartingWith("Closing WebSocket connection"), 1u);
  EXPECT_EQ(loggedStartingWith("No more subscribed channel in socket"), 1u);
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
  EXPECT_EQ(realtime.receivedWithEvent("phx_leave").size(), 5u);
  // A second removeAllChannels with no channels left logs no further close.
  client->removeAllChannels();
  EXPECT_EQ(loggedStartingWith("Closing WebSocket connection"), 1u);
}

TEST_F(ClientTest, DatabaseChangesAndBroadcastsReachCallbacksAndStreams) {
  const auto client = makeClient();
  const auto channel = client->channel("todos", [](RealtimeChannelConfig& config) {
    // receiveOwnBroadcasts lets this client's own "ping" come back on the broadcast stream.
    config.broadcast.receiveOwnBroadcasts = true;
    config.broadcast.acknowledgeBroadcasts = true;
  });
  Recorder<std::string> seen;
  const auto inserts = channel->onPostgresChange<InsertAction>(
      "public", "todos", std::nullopt,
      [record = seen.listener()](const InsertAction& action) { record(action.record.at("title").description()); });
  const auto updates = channel->postgresChange<UpdateAction>("public", "todos");
  const auto broadcasts = channel->broadcastStream("ping");
  channel->subscribeWithError();
  ASSERT_EQ(channel->status(), RealtimeChannelStatus::subscribed);

  EXPECT_EQ(realtime.sendChange({"INSERT", "todos", {{"id", 1}, {"title", "write"}}}), 1u);
  EXPECT_EQ(realtime.sendChange({"UPDATE", "todos", {{"id", 1}, {"title", "done"}}, {{"id", 1}}}), 1u);
  EXPECT_EQ(realtime.sendChange({"INSERT", "other", {{"id", 2}}}), 0u);
  ASSERT_TRUE(seen.waitForCount(1));
  EXPECT_EQ(seen.values(), std::vector<std::string>{"write"});
  EXPECT_EQ(updates.next()->record.at("title"), helpers::AnyJSON("done"));

  EXPECT_EQ(
      channel->push("broadcast", std::nullopt,
                    helpers::JSONObject{{"type", "broadcast"}, {"event", "ping"}, {"payload", helpers::JSONObject{}}}),
      PushStatus::ok);
  EXPECT_EQ(broadcasts.next()->at("event"), helpers::AnyJSON("ping"));
}

TEST_F(ClientTest, PresenceTrackingComesBackAsDiffs) {
  const auto client = makeClient();
  // Presence is keyed by "ada", so track and untrack show up under that key in the diffs.
  const auto channel = client->channel("lobby", [](RealtimeChannelConfig& config) { config.presence.key = "ada"; });
  const auto presence = channel->presenceChangeStream();
  channel->subscribeWithError();
  // The first diff after subscribing is the initial state, and it has no joins.
  EXPECT_TRUE(presence.next()->joins.empty()) << "the state on joining";
  channel->track(testing::json(R"({"mood":"calm"})"));
  const auto joinedDiff = presence.next();
  ASSERT_EQ(joinedDiff->joins.count("ada"), 1u);
  EXPECT_EQ(joinedDiff->joins.at("ada").state.at("mood"), helpers::AnyJSON("calm"));
  channel->untrack();
  EXPECT_EQ(presence.next()->leaves.count("ada"), 1u);
}

// The client stops reading while too much waits for a slow callback: the rest waits in TCP. A heartbeat
// whose reply waits there meanwhile is no dead connection: the same connection carries every message.
TEST_F(ClientTest, AFloodForASlowCallbackWaitsInTCPWhereItsHeartbeatsKeepTheConnection) {
  const auto client = makeClient();
  ASSERT_TRUE(connected(*client));
  ASSERT_TRUE(time.waitForSleepers(1));
  const auto channel = joined(*client, "flood");
  // Each message carries 512 KiB of padding, so 160 of them are about 80 MiB.
  const std::string message = R"({"join_ref":null,"ref":null,"topic":"realtime:flood","event":"broadcast","payload":)"
                              R"({"type":"broadcast","event":"flood","payload":{"data":")" +
                              std::string(512 * 1024, 'f') + R"("}}})";
  constexpr std::size_t kMessages = 160;
  const auto peer = realtime.peer(0);
  const auto probe = std::make_shared<velmoria::testsupport::FloodProbe>(peer, message.size());
  // The probe's take runs inside the broadcast callback, which lets the test stall the callback
  // while messages keep arriving.
  const auto token = channel->onBroadcast("flood", [probe](const helpers::JSONObject&) { probe->take(); });
  peer->sendTextRepeatedly(message, kMessages);
  EXPECT_TRUE(testing::eventually([&] { return probe->held(); }));
  // Three heartbeat intervals pass while the callback is stalled. Waiting for the loop to park
  // again after each step ensures each beat has run.
  for (int beat = 0; beat < 3; ++beat) {
    time.advance(25s);
    EXPECT_TRUE(time.waitForSleepers(1));
  }
  probe->letGo();
  // The test allows up to 120s for all 160 messages to be taken, or for the connection to end.
  ASSERT_TRUE(testing::eventually([&] { return probe->taken() == kMessages || peer->ended(); }, 120s));
  EXPECT_FALSE(peer->ended()) << "the connection was dropped";
  // 64 << 20 is 64 MiB. The backlog must stay below it, even though about 80 MiB is sent.
  EXPECT_LT(probe->mostBehind(), std::size_t{64} << 20);
}

// A stream taken and never read keeps every value that comes for it and holds back nothing else: another
// channel hears its broadcasts over the same connection, and a server gone deaf is found by the heartbeat.
TEST_F(ClientTest, AStreamKeptUnreadHoldsBackNeitherTheOtherChannelsNorTheHeartbeat) {
  const auto client = makeClient();
  ASSERT_TRUE(connected(*client));
  ASSERT_TRUE(time.waitForSleepers(1));
  // Subscribing to "*" on "a" receives every broadcast on that topic, and the stream is never read
  // until the end.
  const auto unread = joined(*client, "a")->broadcastStream("*");
  std::atomic<int> heard = 0;
  const auto token = joined(*client, "b")->onBroadcast("*", [&](const helpers::JSONObject&) { ++heard; });
  const auto broadcast = [](const char* topic, int number) {
    return std::string(R"({"topic":"realtime:)") + topic + R"(","event":"broadcast","payload":{"type":"broadcast",)" +
           R"("event":")" + std::to_string(number) + R"(","payload":{"pad":")" + std::string(60, 'p') + R"("}}})";
  };
  constexpr int kUnread = 8000;
  // 8000 broadcasts pile up for the unread stream before the ten for "b" are sent.
  for (int number = 0; number < kUnread; ++number) realtime.sendText(broadcast("a", number));
  for (int number = 0; number < 10; ++number) realtime.sendText(broadcast("b", number));
  // "b" hears all ten, and the connection count stays 1, even with the backlog on "a".
  EXPECT_TRUE(testing::eventually([&] { return heard == 10; }));
  EXPECT_EQ(realtime.connectionCount(), 1u);
  // With answers stopped, the heartbeat must still detect the silent server despite the backlog.
  realtime.setAnswersHeartbeats(false);
  EXPECT_TRUE(advanceUntil([&] { return loggedStartingWith("Heartbeat timeout") == 1; }));
  // The unread stream still yields all 8000 values, in order.
  for (int number = 0; number < kUnread; ++number)
    ASSERT_EQ(unread.next()->at("event"), helpers::AnyJSON(std::to_string(number)));
}

}  // namespace
}  // namespace zirudeze::realtime
