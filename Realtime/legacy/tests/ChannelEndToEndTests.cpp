// Channels against the fake backend's legacy realtime service over real WebSocket connections.
#include "LegacyTestSupport.hpp"
#include "testsupport/FakeBackend.hpp"
#include "testsupport/FakeLegacyRealtime.hpp"
#include "testsupport/FakeWebSockets.hpp"
#include "testsupport/FloodProbe.hpp"

namespace zirudeze::realtime::testing {
namespace {

using velmoria::testsupport::FakeLegacyRealtime;

// What one channel heard, from the threads its callbacks run on. Its listeners hold what they write,
// so one that comes after the test let go of it writes into nothing of the test's.
class Heard {
 public:
  // The callback captures the shared Record by value rather than `this`. It stays valid after the
  // Heard is gone. Each payload is re-encoded to text and parsed into Json, so tests can compare
  // it with `Json::parse` literals.
  RealtimeChannel::Callback recorder() {
    return [record = record_](const RealtimeMessage& message) {
      std::lock_guard lock(record->mutex);
      record->payloads.push_back(Json::parse(describeJSON(message.payload())));
    };
  }
  // Every reported state is appended in arrival order. The error argument is ignored, so only the
  // sequence of states can be checked.
  RealtimeChannel::SubscribeCallback states() {
    return [record = record_](RealtimeSubscribeStates state, const std::optional<RealtimeError>&) {
      std::lock_guard lock(record->mutex);
      record->states.push_back(state);
    };
  }
  // Returns a copy taken under the lock, so a test can index the result while callback threads
  // keep appending to the record.
  std::vector<Json> payloads() const {
    std::lock_guard lock(record_->mutex);
    return record_->payloads;
  }
  // Counts every `subscribed` entry ever seen, not the latest state. A rejoin after a reconnect
  // adds a second one, which is why the reconnect tests wait for a count of 2.
  std::size_t subscribedCount() const {
    std::lock_guard lock(record_->mutex);
    const auto& states = record_->states;
    return static_cast<std::size_t>(std::count(states.begin(), states.end(), RealtimeSubscribeStates::subscribed));
  }

 private:
  // Shared by the Heard and every callback it handed out. The mutex guards both vectors, because
  // callbacks append from the client's threads while the test reads from its own.
  struct Record {
    std::mutex mutex;
    std::vector<Json> payloads;
    std::vector<RealtimeSubscribeStates> states;
  };

  // Turns the payload object into the bytes `Defaults::encode` produces and then into a string,
  // ready for `Json::parse` in `recorder`.
  static std::string describeJSON(const helpers::JSONObject& object) {
    const auto bytes = Defaults::encode(helpers::AnyJSON(object));
    return std::string(bytes.begin(), bytes.end());
  }

  // The const pointer is copied, never reset, when a Heard is copied or moved. A Room returned by
  // value therefore still shares its record with the callbacks `joined` registered on its members.
  const std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// On the test clock: no send, heartbeat, close or back-off waits real time, so what the socket answers is
// read as soon as it came, and what time brings comes when the test advances it.
class LegacyEndToEnd : public TestClockTimers {
 protected:
  // The same key goes into both the first argument list and the JSON object. The join test later
  // finds it as the `apikey` query value of the WebSocket upgrade.
  std::shared_ptr<RealtimeClient> makeClient(const std::string& key = "anon-key") {
    return RealtimeClient::make(realtime.url(), {{"apikey", key}}, helpers::JSONObject{{"apikey", key}});
  }
  // A channel subscribed and joined.
  std::shared_ptr<RealtimeChannel> joined(RealtimeClient& client, const std::string& topic, Heard& heard,
                                          RealtimeChannelOptions options = {}) {
    // A fresh channel object for the topic, with a `*` broadcast listener feeding the Heard before
    // the subscription starts.
    auto channel = client.channel(topic, options);
    channel->on("broadcast", ChannelFilter{"*", {}, {}, {}}, heard.recorder());
    // Taking the count beforehand makes the wait ask for one more `subscribed` than before. The
    // helper then works on a Heard that has already seen earlier subscriptions.
    const auto before = heard.subscribedCount();
    channel->subscribe(std::nullopt, heard.states());
    // `EXPECT` rather than `ASSERT`, because the helper returns a value. A failed join is recorded
    // and the channel is still returned.
    EXPECT_TRUE(eventually([&] { return heard.subscribedCount() > before; }));
    return channel;
  }

  // Two clients joined to "room", each with its channel's options.
  struct Room {
    std::shared_ptr<RealtimeClient> sender;
    std::shared_ptr<RealtimeClient> receiver;
    // `sent` is what the sender's own channel heard, not what it sent. The tests check it for
    // echoes of the sender's broadcasts.
    Heard sent;
    Heard received;
    std::shared_ptr<RealtimeChannel> from;
    std::shared_ptr<RealtimeChannel> to;
  };
  // The sender joins fully before the receiver starts, since each `joined` call waits for its own
  // `subscribed`.
  Room room(RealtimeChannelOptions sending = {}, RealtimeChannelOptions receiving = {}) {
    Room made;
    made.sender = makeClient();
    made.receiver = makeClient();
    made.from = joined(*made.sender, "room", made.sent, sending);
    made.to = joined(*made.receiver, "room", made.received, receiving);
    return made;
  }

  // Members are built in declaration order: `sockets` needs `backend`, and `realtime` needs both.
  // Destruction runs the other way, so `realtime` goes first.
  velmoria::testsupport::FakeBackend backend;
  velmoria::testsupport::FakeWebSockets sockets{backend};
  FakeLegacyRealtime realtime{backend, sockets};
};

TEST_F(LegacyEndToEnd, AJoinOverTheSocketNumbersTheDatabaseBindings) {
  const auto client = makeClient();
  Heard heard;
  // The channel is named without a prefix. The fake addresses it below as `realtime:db`.
  auto channel = client->channel("db");
  channel->on("postgres_changes", ChannelFilter{"*", "public", "rows", {}}, heard.recorder());
  channel->subscribe(std::nullopt, heard.states());
  ASSERT_TRUE(eventually([&] { return heard.subscribedCount() == 1; }));
  // The first `postgres_changes` binding is numbered `11` by the join. The message sent below
  // lists 11 in its `ids`, which is what lets the channel deliver it to this listener.
  EXPECT_EQ(channel->bindings().at("postgres_changes").at(0).id, "11");

  // The first upgrade request the fake recorded, made when `subscribe` opened the socket.
  const auto upgrade = realtime.upgrades().at(0);
  EXPECT_EQ(upgrade.path, "/realtime/v1/websocket");
  ASSERT_GE(upgrade.query.size(), 2u);
  // The version pair must come first in the query, ahead of `apikey`.
  EXPECT_EQ(upgrade.query[0], (std::pair<std::string, std::optional<std::string>>{"vsn", "2.0.0"}));
  EXPECT_EQ(upgrade.queryValue("apikey"), "anon-key");
  EXPECT_EQ(upgrade.header("X-Client-Info"), "vededore-dorod/2.41.1");

  realtime.sendToTopic("realtime:db", "postgres_changes",
                       Json::parse(R"({"ids":[11],"data":{"type":"INSERT","record":{"id":1}}})"));
  // One INSERT payload arrives. Its `data.record.id` is 1, exactly as sent.
  ASSERT_TRUE(eventually([&] { return heard.payloads().size() == 1; }));
  EXPECT_EQ(heard.payloads()[0]["data"]["record"]["id"], 1);
}

TEST_F(LegacyEndToEnd, BroadcastsReachOtherClientsOverTheSocketAndOverREST) {
  auto made = room();
  auto& sender = made.sender;
  auto& sent = made.sent;
  auto& received = made.received;
  auto& from = made.from;
  EXPECT_EQ(from->send(RealtimeListenTypes::broadcast, "hello", {{"text", "hi"}}), ChannelResponse::ok);
  ASSERT_TRUE(eventually([&] { return received.payloads().size() == 1; }));
  EXPECT_EQ(received.payloads()[0], Json::parse(R"({"event":"hello","text":"hi","type":"broadcast"})"));
  EXPECT_TRUE(sent.payloads().empty());

  // Not joined: the broadcast goes over REST with the socket's token.
  sender->setAuth("user-token");
  // A second, never-subscribed channel object on the same topic. Its send takes the REST path.
  const auto idle = sender->channel("room");
  EXPECT_EQ(idle->send(RealtimeListenTypes::broadcast, "rest", {{"n", 1}}), ChannelResponse::ok);
  // Checked without `eventually`: the request is already recorded when `send` returns, so `send`
  // waits for the HTTP answer.
  ASSERT_EQ(realtime.broadcasts().size(), 1u);
  const auto request = realtime.broadcasts()[0];
  EXPECT_EQ(Json::parse(request.body),
            Json::parse(
                R"({"messages":{"topic":"room","event":"rest","payload":{"type":"broadcast","event":"rest","n":1}}})"));
  // The `apikey` header carries the token from `setAuth`, not the anon key the client was made
  // with.
  EXPECT_EQ(request.header("apikey"), "user-token");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Two payloads in total: the earlier socket broadcast plus this REST one.
  ASSERT_TRUE(eventually([&] { return received.payloads().size() == 2; }));
  // The service hands a REST broadcast to every socket of the topic, the sender's too.
  ASSERT_TRUE(eventually([&] { return sent.payloads().size() == 1; }));

  // With the fake answering 400, the same REST send reports `error` instead of `ok`.
  realtime.setBroadcastStatus(400);
  EXPECT_EQ(idle->send(RealtimeListenTypes::broadcast, "rest", {}), ChannelResponse::error);
}

TEST_F(LegacyEndToEnd, ARESTBroadcastCarriesOneKeyHoweverTheSocketsHeadersSpellIt) {
  // The key header is spelled `Apikey` here. An `Authorization` header is passed as well.
  const auto client =
      RealtimeClient::make(realtime.url(), {{"Apikey", "anon-key"}, {"Authorization", "Bearer anon-key"}},
                           helpers::JSONObject{{"Apikey", "anon-key"}});
  client->setAuth("user-token");
  EXPECT_EQ(client->channel("room")->send(RealtimeListenTypes::broadcast, "rest", {}), ChannelResponse::ok);
  ASSERT_EQ(realtime.broadcasts().size(), 1u);
  // `headerValues` returns every `apikey` value. Exactly one `user-token` shows that the
  // differently spelled construction key is not sent alongside it.
  EXPECT_EQ(realtime.broadcasts()[0].headerValues("apikey"), std::vector<std::string>{"user-token"});
}

// Typed sends made where an application usually makes them, inside the socket's own callbacks: each
// waits for its answer there and reports it.
TEST_F(LegacyEndToEnd, TypedSendsFromTheSubscribeCallbackReportTheirAnswers) {
  const auto client = makeClient();
  // The `ada` option is the key under which the presence state later shows this client.
  const auto room = client->channel("room", RealtimeChannelOptions{"ada", false, true});
  const auto lobby = client->channel("lobby");
  const auto presence = room->presence();
  std::mutex mutex;
  std::vector<ChannelResponse> answers;
  // A raw pointer, so the subscribe callback holds no owning reference to the channel it is
  // registered on.
  RealtimeChannel* const self = room.get();
  room->subscribe(std::nullopt, [&](RealtimeSubscribeStates state, const std::optional<RealtimeError>&) {
    // Only the `subscribed` state triggers the sends. Any other state is ignored.
    if (state != RealtimeSubscribeStates::subscribed) return;
    const ChannelResponse tracked = self->track({{"status", "online"}});
    const ChannelResponse broadcast = self->send(RealtimeListenTypes::broadcast, "hello", {{"n", 1}});
    // `lobby` was never subscribed, so this send goes over REST, from inside the socket's
    // callback.
    const ChannelResponse overREST = lobby->send(RealtimeListenTypes::broadcast, "rest", {{"n", 2}});
    std::lock_guard lock(mutex);
    answers = {tracked, broadcast, overREST};
  });
  // `answers` is written under the mutex on the client's thread. The test reads it under the same
  // mutex.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return answers.size() == 3;
  }));
  EXPECT_EQ(answers, (std::vector<ChannelResponse>{ChannelResponse::ok, ChannelResponse::ok, ChannelResponse::ok}));

  // Exactly one `presence` frame reaches the fake, and it carries the tracked status as a `track`
  // event.
  const auto tracks = realtime.framesOf("presence");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].payload, Json::parse(R"({"type":"presence","event":"track","payload":{"status":"online"}})"));
  ASSERT_EQ(realtime.framesOf("broadcast").size(), 1u);
  EXPECT_EQ(realtime.framesOf("broadcast")[0].payload, Json::parse(R"({"type":"broadcast","event":"hello","n":1})"));
  ASSERT_EQ(realtime.broadcasts().size(), 1u);
  EXPECT_EQ(Json::parse(realtime.broadcasts()[0].body)["messages"]["event"], "rest");
  // The state contains `ada` only after the server's presence reply has been merged.
  EXPECT_TRUE(eventually([&] { return presence->state().contains("ada"); }));
}

// The messages that come while a presence callback waits on a send are merged after it, not under it.
TEST_F(LegacyEndToEnd, APresenceCallbackThatSendsLosesNoLaterDiff) {
  Heard adaHeard;
  Heard bobHeard;
  const auto ada = makeClient();
  const auto bob = makeClient();
  const auto adaRoom = ada->channel("room", RealtimeChannelOptions{"ada", false, true});
  const auto presence = adaRoom->presence();
  RealtimeChannel* const self = adaRoom.get();
  // Atomic because `onJoin` runs on the client's thread while the test polls it.
  std::atomic<int> answered = 0;
  // `onJoin` also fires for Ada's own key once she tracks or appears. The key check keeps the
  // sends to Bob's join.
  presence->onJoin([&](const std::string& key, const std::optional<PresenceEntry>&, const PresenceEntry&) {
    if (key != "bob") return;
    // The track's diff reaches the socket before the broadcast's reply, so while this waits.
    if (self->track({}) == ChannelResponse::ok) ++answered;
    // The broadcast send is answered only after the track's diff has arrived at Ada's socket while
    // this callback still blocks.
    if (self->send(RealtimeListenTypes::broadcast, "seen", {}) == ChannelResponse::ok) ++answered;
  });
  adaRoom->subscribe(std::nullopt, adaHeard.states());
  // Waiting until presence is no longer awaiting its state makes Bob's join arrive as a diff, not
  // inside the initial state.
  ASSERT_TRUE(eventually([&] { return adaHeard.subscribedCount() == 1 && !presence->awaitingState(); }));
  const auto bobRoom = joined(*bob, "room", bobHeard, RealtimeChannelOptions{"bob", false, false});

  // Bob's track is what makes Bob join Ada's presence, which runs the callback above.
  EXPECT_EQ(bobRoom->track({}), ChannelResponse::ok);
  ASSERT_TRUE(eventually([&] { return answered == 2; }));
  // Both keys are present, so the diff that came in during the callback was merged afterwards and
  // not dropped.
  EXPECT_TRUE(eventually([&] {
    const auto seen = presence->state();
    return seen.contains("ada") && seen.contains("bob");
  }));
  // Bob hears Ada's `seen` broadcast exactly once.
  EXPECT_TRUE(eventually([&] { return bobHeard.payloads().size() == 1; }));
}

// A broadcast callback that guards the application's model and sends there, while the next broadcast,
// which came before the send's reply, waits for the model: the reply still reaches the send.
TEST_F(LegacyEndToEnd, ACallbackThatLocksItsModelAndSendsGetsItsAnswerWhileTheNextBroadcastWaits) {
  auto made = room({}, RealtimeChannelOptions{std::nullopt, false, true});
  auto& receiver = made.receiver;
  auto& sent = made.sent;
  auto& from = made.from;
  auto& to = made.to;
  std::mutex model;
  std::mutex mutex;
  std::vector<std::string> steps;
  const auto step = [&](std::string text) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(text));
  };
  RealtimeChannel* const self = to.get();
  to->on("broadcast", ChannelFilter{"*", {}, {}, {}}, [&](const RealtimeMessage& message) {
    // The model lock is held across the send below. The `second` broadcast's callback therefore
    // blocks at this line until the `first` callback returns.
    std::lock_guard lock(model);
    // Any event other than `first` only records `second`.
    if (message.payload().at("event") != helpers::AnyJSON("first")) return step("second");
    // Injected while this callback still runs, so it reaches the socket before the reply to the
    // send on the next line.
    realtime.sendToTopic("realtime:room", "broadcast", {{"event", "second"}});
    // The step reads `first unanswered` if the reply stays stuck behind the blocked second
    // broadcast.
    const bool answered = self->send(RealtimeListenTypes::broadcast, "echo", {}) == ChannelResponse::ok;
    step(answered ? "first answered" : "first unanswered");
  });
  EXPECT_EQ(from->send(RealtimeListenTypes::broadcast, "first", {}), ChannelResponse::ok);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return steps.size() == 2;
  }));
  // The channel stayed joined and the client connected: the blocked callback cost neither.
  EXPECT_TRUE(to->isJoined());
  EXPECT_TRUE(receiver->isConnected());
  // The sender hears the echo and the second one too, before its listener goes.
  EXPECT_TRUE(eventually([&] { return sent.payloads().size() == 2; }));
  // The lock is held to the end of the test, so `steps` cannot change while it is compared.
  std::lock_guard lock(mutex);
  EXPECT_EQ(steps, (std::vector<std::string>{"first answered", "second"}));
}

TEST_F(LegacyEndToEnd, ChannelsSubscribingBackToBackShareOneLiveConnection) {
  const auto client = makeClient();
  Heard first;
  Heard second;
  // The two subscribes are issued back to back, without waiting between them.
  client->channel("first")->subscribe(std::nullopt, first.states());
  client->channel("second")->subscribe(std::nullopt, second.states());
  ASSERT_TRUE(eventually([&] { return first.subscribedCount() == 1 && second.subscribedCount() == 1; }));
  EXPECT_TRUE(eventually([&] { return realtime.openConnectionCount() == 1; }));
  const auto joins = realtime.framesOf("phx_join");
  ASSERT_EQ(joins.size(), 2u);
  // Both join frames carry the same connection index.
  EXPECT_EQ(joins[0].connection, joins[1].connection);
}

TEST_F(LegacyEndToEnd, AfterTheServerDropsTheConnectionChannelsRejoinAndBroadcastsFlowAgain) {
  auto made = room();
  auto& sent = made.sent;
  auto& received = made.received;
  auto& from = made.from;
  auto& to = made.to;
  // A shared counter captured by value. Close callbacks that run late touch no local of the test's
  // frame.
  const auto closes = std::make_shared<std::atomic<int>>(0);
  for (const auto& client : {made.sender, made.receiver}) client->onClose([closes] { ++*closes; });
  realtime.dropConnections();
  // The channels hear of the error before the close report sets the reconnection on the clock, which the
  // close callbacks follow.
  ASSERT_TRUE(eventually([&] { return from->isErrored() && to->isErrored() && closes->load() == 2; }));
  // Advancing the test clock by the first back-off step is what starts the reconnection.
  advance(Defaults::reconnectSteppedBackOff(1));
  // A count of 2 means the original join plus the rejoin on the new connection.
  ASSERT_TRUE(eventually([&] { return sent.subscribedCount() == 2 && received.subscribedCount() == 2; }));
  EXPECT_TRUE(from->isJoined());
  EXPECT_TRUE(to->isJoined());
  // Four joins: two channels, each on two connections.
  EXPECT_EQ(realtime.framesOf("phx_join").size(), 4u);
  EXPECT_EQ(from->send(RealtimeListenTypes::broadcast, "again", {}), ChannelResponse::ok);
  EXPECT_TRUE(eventually([&] { return received.payloads().size() == 1; }));
}

TEST_F(LegacyEndToEnd, AfterDisconnectAndConnectAChannelJoinsAgainBeforeItBroadcasts) {
  auto made = room(RealtimeChannelOptions{std::nullopt, false, true});
  auto& sender = made.sender;
  auto& sent = made.sent;
  auto& received = made.received;
  auto& from = made.from;
  // `disconnect` takes effect at once. The channel is no longer joined when it returns, with no
  // waiting.
  sender->disconnect();
  EXPECT_FALSE(from->isJoined());
  sender->connect();
  ASSERT_TRUE(eventually([&] { return sent.subscribedCount() == 2; }));

  EXPECT_EQ(from->send(RealtimeListenTypes::broadcast, "again", {{"n", 2}}), ChannelResponse::ok);
  ASSERT_TRUE(eventually([&] { return received.payloads().size() == 1; }));
  std::vector<std::string> onNewConnection;
  // The newest connection's index, with indices counted from zero in connection order.
  const std::size_t newConnection = realtime.connectionCount() - 1;
  for (const auto& frame : realtime.frames()) {
    // `access_token` frames are left out, so only the order of join and broadcast is compared.
    if (frame.connection == newConnection && frame.topic == "realtime:room" && frame.event != "access_token") {
      onNewConnection.push_back(frame.event);
    }
  }
  // On the new connection, the join precedes the broadcast.
  EXPECT_EQ(onNewConnection, (std::vector<std::string>{"phx_join", "broadcast"}));
}

TEST_F(LegacyEndToEnd, ASilentServerIsLeftAndReconnected) {
  // The fake stops answering heartbeats for this test.
  realtime.answerHeartbeats(false);
  const auto client = makeClient();
  std::mutex mutex;
  std::vector<std::pair<int, std::optional<std::string>>> closes;
  client->onClose([&](int code, const std::optional<std::string>& reason) {
    std::lock_guard lock(mutex);
    closes.emplace_back(code, reason);
  });
  std::atomic<int> opens = 0;
  client->onOpen([&] { ++opens; });
  client->connect();
  ASSERT_TRUE(eventually([&] { return opens == 1; }));
  // The first interval only sends the heartbeat. The second, with no reply, makes the client close
  // the socket.
  advance(Defaults::heartbeatInterval);
  ASSERT_TRUE(realtime.waitForFrames("heartbeat", 1));
  advance(Defaults::heartbeatInterval);
  const auto first = sockets.waitForPeer(0);
  ASSERT_TRUE(first->waitForEnd(5s));
  ASSERT_TRUE(first->receivedClose());
  EXPECT_EQ(first->receivedClose()->code, 1000);
  EXPECT_EQ(first->receivedClose()->reason, "heartbeat timeout");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !closes.empty();
  }));
  // Despite the 1000 close code, the status is `abnormal`, which is what leads to the reconnect
  // below.
  EXPECT_EQ(client->closeStatus(), RealtimeClient::CloseStatus::abnormal);
  advance(Defaults::reconnectSteppedBackOff(1));
  ASSERT_TRUE(realtime.waitForConnections(2));
  EXPECT_TRUE(eventually([&] { return opens == 2; }));
  // Ends the connection so nothing stays open when the test returns.
  client->disconnect();
}

TEST_F(LegacyEndToEnd, TrackedPresenceReachesTheOtherClients) {
  const auto ada = makeClient();
  const auto bob = makeClient();
  Heard adaHeard;
  Heard bobHeard;
  const auto adaRoom = joined(*ada, "room", adaHeard, RealtimeChannelOptions{"ada", false, false});
  auto bobRoom = bob->channel("room", RealtimeChannelOptions{"bob", false, false});
  const auto bobPresence = bobRoom->presence();
  bobRoom->subscribe(std::nullopt, bobHeard.states());
  ASSERT_TRUE(eventually([&] { return bobHeard.subscribedCount() == 1; }));
  // Waiting for Bob's initial state makes Ada's track reach him as a later change.
  ASSERT_TRUE(eventually([&] { return !bobPresence->awaitingState(); }));

  EXPECT_EQ(adaRoom->track({{"status", "online"}}), ChannelResponse::ok);
  ASSERT_TRUE(eventually([&] { return bobRoom->presenceSnapshot().contains("ada"); }));
  // Ada's entry holds exactly one meta, carrying the status she tracked.
  const auto metas = bobRoom->presenceSnapshot().at("ada").at("metas");
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(metas[0].at("status"), helpers::AnyJSON("online"));
  EXPECT_EQ(adaRoom->untrack(), ChannelResponse::ok);
  EXPECT_TRUE(eventually([&] { return !bobRoom->presenceSnapshot().contains("ada"); }));
}

TEST_F(LegacyEndToEnd, AServerCloseGoingAwayIsNotReconnected) {
  const auto client = makeClient();
  std::atomic<int> opens = 0;
  client->onOpen([&] { ++opens; });
  client->connect();
  ASSERT_TRUE(eventually([&] { return opens == 1; }));
  // Close code 1001 gives the `temporary` status, which the test then shows is not reconnected.
  realtime.closeConnections(1001, "going away");
  ASSERT_TRUE(eventually([&] { return client->closeStatus() == RealtimeClient::CloseStatus::temporary; }));
  // Past every step of the back-off.
  advance(60.0);
  // Still a single connection and a single open after 60 seconds of test time.
  EXPECT_EQ(realtime.connectionCount(), 1u);
  EXPECT_EQ(opens, 1);
}

TEST_F(LegacyEndToEnd, APeerThatFallsSilentIsCutAfterTheHeartbeatAndRejoinedAtTheFirstStep) {
  const auto client = makeClient();
  Heard heard;
  const auto channel = client->channel("room");
  channel->subscribe(std::nullopt, heard.states());
  ASSERT_TRUE(eventually([&] { return heard.subscribedCount() == 1; }));
  // The joined channel's token push is the last thing the peer reads before it falls silent.
  ASSERT_TRUE(realtime.waitForFrames("access_token", 1));

  // From here the fake reads nothing more from the client, including its heartbeats and its close.
  realtime.stopReading();
  advance(Defaults::heartbeatInterval);
  ASSERT_TRUE(realtime.waitForFrames("heartbeat", 1));
  // The heartbeat went unanswered: the close starts, and the peer never answers it.
  advance(Defaults::heartbeatInterval);
  // Still joined: the client's close has started but has not finished.
  EXPECT_TRUE(channel->isJoined());
  // Three more seconds of test time let the unanswered close give up. The channel then reports
  // `errored`.
  advance(3.0);
  ASSERT_TRUE(eventually([&] { return channel->isErrored(); }));
  EXPECT_EQ(client->closeStatus(), RealtimeClient::CloseStatus::abnormal);

  // The first back-off step brings a second connection and one rejoin, for two joins in all.
  advance(Defaults::reconnectSteppedBackOff(1));
  ASSERT_TRUE(eventually([&] { return heard.subscribedCount() == 2; }));
  EXPECT_TRUE(channel->isJoined());
  EXPECT_EQ(realtime.connectionCount(), 2u);
  EXPECT_EQ(realtime.framesOf("phx_join").size(), 2u);
  client->disconnect();
}

// The transport stops reading while too much waits for a slow callback: the rest waits in TCP. A heartbeat
// whose reply waits there meanwhile is no dead connection: the same connection carries every message.
TEST_F(LegacyEndToEnd, AFloodForASlowCallbackWaitsInTCPWhereItsHeartbeatsKeepTheConnection) {
  const auto client = makeClient();
  client->connect();
  ASSERT_TRUE(eventually([&] { return client->isConnected(); }));
  const auto peer = sockets.waitForPeer();
  // A server frame of a little over 512 KiB on `realtime:flood`. 160 of them add up to a little
  // over 80 MiB.
  const std::string message =
      R"([null,null,"realtime:flood","broadcast",{"type":"broadcast","event":"flood","data":")" +
      std::string(512 * 1024, 'f') + R"("}])";
  constexpr std::size_t kMessages = 160;
  const auto probe = std::make_shared<velmoria::testsupport::FloodProbe>(peer, message.size());
  Heard heard;
  const auto channel = client->channel("flood");
  // Each delivered broadcast calls `take()`. The probe is captured by shared pointer, so it
  // outlives the test frame if needed.
  channel->on("broadcast", ChannelFilter{"*", {}, {}, {}}, [probe](const RealtimeMessage&) { probe->take(); });
  channel->subscribe(std::nullopt, heard.states());
  EXPECT_TRUE(eventually([&] { return heard.subscribedCount() == 1; }));
  peer->sendTextRepeatedly(message, kMessages);
  EXPECT_TRUE(eventually([&] { return probe->held(); }));
  for (int beat = 0; beat < 3; ++beat) advance(Defaults::heartbeatInterval);
  EXPECT_TRUE(realtime.waitForFrames("heartbeat", 1));
  probe->letGo();
  // Waits up to 120 s of real time for every message to be taken or for the peer to end.
  ASSERT_TRUE(eventually([&] { return probe->taken() == kMessages || peer->ended(); }, 120s));
  EXPECT_FALSE(peer->ended()) << "the connection was dropped";
  // The bound is 64 << 20 = 67,108,864 bytes. That is below the roughly 80 MiB flood, so it cannot
  // hold if the whole flood were behind at once.
  EXPECT_LT(probe->mostBehind(), std::size_t{64} << 20);
  client->disconnect();
}

}  // namespace
}  // namespace zirudeze::realtime::testing
