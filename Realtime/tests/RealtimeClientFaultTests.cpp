#include <latch>

#include <gtest/gtest.h>

#include "ClientTestSupport.hpp"
#include "concurrency/Task.hpp"

namespace zirudeze::realtime {
namespace {

using namespace std::chrono_literals;
using testing::ClientTest;

TEST_F(ClientTest, ADisconnectIsNotUndoneByAServerCloseAlreadyQueued) {
  const auto client = makeClient();
  const auto channel = client->channel("room");
  std::latch entered(1);
  std::latch release(1);
  const auto token = channel->onBroadcast("hold", [&](const auto&) {
    entered.count_down();
    release.wait();
  });
  channel->subscribeWithError();
  ASSERT_EQ(channel->status(), RealtimeChannelStatus::subscribed);

  // The message loop is held inside a callback while the server's close arrives behind it.
  realtime.sendText(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"hold"}})");
  entered.wait();
  realtime.close(4000, "going away");
  ASSERT_TRUE(testing::eventually([&] { return realtime.openConnectionCount() == 0; }));
  client->disconnect();
  release.count_down();

  for (int step = 0; step < 30; ++step) {
    std::this_thread::sleep_for(5ms);
    time.advance(1s);
  }
  EXPECT_EQ(realtime.connectionCount(), 1u);
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
  EXPECT_EQ(loggedStartingWith("Closing WebSocket connection"), 1u);
}

TEST_F(ClientTest, ADisconnectDuringAServerCloseNeverReconnects) {
  const auto client = makeClient();
  ASSERT_TRUE(connected(*client));
  realtime.close(4000, "bye");
  client->disconnect();
  for (int step = 0; step < 30; ++step) {
    std::this_thread::sleep_for(5ms);
    time.advance(1s);
  }
  EXPECT_EQ(realtime.connectionCount(), 1u);
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
}

// The app disconnects as its heartbeat loop finds the last heartbeat unanswered, or as the reconnection that
// loop started begins: the reconnection is stopped with the rest and leaves the client as the app left it,
// disconnected or connected again.
TEST_F(ClientTest, ADisconnectAsAHeartbeatTimesOutIsNotUndone) {
  // Holds the first record starting with `held` where it is logged, until the app is done.
  struct HoldingLogger final : helpers::ZirudezeLogger {
    explicit HoldingLogger(std::string text) : held(std::move(text)) {}
    void log(const helpers::ZirudezeLogMessage& message) const override {
      if (message.message.rfind(held, 0) == 0 && !reached.exchange(true)) released.wait();
    }
    const std::string held;
    mutable std::atomic<bool> reached{false};
    std::latch released{1};
  };
  realtime.setAnswersHeartbeats(false);
  for (const bool connectsAgain : {false, true}) {
    SCOPED_TRACE(connectsAgain ? "as the reconnection begins, then connects again" : "as the loop finds it");
    const auto holding =
        std::make_shared<HoldingLogger>(connectsAgain ? "Closing WebSocket connection" : "Heartbeat timeout");
    auto given = options();
    given.logger = holding;
    const auto client = makeClient(given);
    client->connect();
    ASSERT_TRUE(advanceUntil([&] { return holding->reached.load(); }));
    client->disconnect();
    if (connectsAgain) client->connect();
    holding->released.count_down();
    for (int step = 0; step < 30; ++step) {
      std::this_thread::sleep_for(5ms);
      time.advance(1s);
    }
    EXPECT_EQ(client->status(), connectsAgain ? RealtimeClientStatus::connected : RealtimeClientStatus::disconnected);
    EXPECT_EQ(realtime.openConnectionCount(), connectsAgain ? 1u : 0u);
  }
}

TEST_F(ClientTest, AConnectFinishingAfterADisconnectClosesWhatItOpened) {
  const auto client = makeClient();
  gate->ignoresStop = true;
  gate->setOpen(false);
  const concurrency::Task<void> connecting([&] { client->connect(); });
  ASSERT_TRUE(testing::eventually([&] { return gate->calls == 1; }));
  client->disconnect();
  gate->setOpen(true);
  ASSERT_TRUE(testing::eventually([&] { return gate->opened == 1; }));
  ASSERT_TRUE(
      testing::eventually([&] { return realtime.connectionCount() == 1 && realtime.openConnectionCount() == 0; }));
  for (int step = 0; step < 30; ++step) {
    std::this_thread::sleep_for(5ms);
    time.advance(1s);
  }
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
  EXPECT_EQ(realtime.connectionCount(), 1u);
  EXPECT_EQ(loggedStartingWith("Connected to realtime WebSocket"), 0u);
  EXPECT_EQ(loggedStartingWith("WebSocket error"), 0u);
  EXPECT_TRUE(realtime.receivedWithEvent("heartbeat").empty());
  connecting.cancel();
  connecting.result();
}

TEST_F(ClientTest, AConnectDuringTheReconnectionDelayLeavesTheConnectingToTheReconnection) {
  const auto client = makeClient();
  ASSERT_TRUE(connected(*client));
  realtime.close(4000, "bye");
  ASSERT_TRUE(testing::eventually([&] {
    return loggedStartingWith("Closing WebSocket connection") == 1 && time.clock->suspensionCount() == 1 &&
           client->status() == RealtimeClientStatus::disconnected;
  }));
  gate->setOpen(false);
  const concurrency::Task<void> connecting([&] { client->connect(); });
  time.advance(7s);
  ASSERT_TRUE(testing::eventually([&] { return gate->calls >= 2; }));
  // Both would be held at the gate by now; let a late one show itself before opening it.
  (void)testing::eventually([&] { return gate->calls >= 3; }, 200ms);
  gate->setOpen(true);
  connecting.value();
  EXPECT_EQ(client->status(), RealtimeClientStatus::connected);
  ASSERT_TRUE(testing::eventually([&] { return gate->opened >= 2; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gate->calls, 2);
  EXPECT_EQ(realtime.connectionCount(), 2u);
  EXPECT_EQ(realtime.openConnectionCount(), 1u);
}

TEST_F(ClientTest, RemovingChannelsWhileTheSocketIsDownEndsAfterTheTimeout) {
  const auto client = makeClient();
  const auto a = joined(*client, "a");
  const auto b = joined(*client, "b");
  realtime.setRefusesConnections(true);
  realtime.dropConnections();
  ASSERT_TRUE(testing::eventually([&] { return client->status() != RealtimeClientStatus::connected; }));
  const concurrency::Task<void> removing([&] { client->removeAllChannels(); });
  const bool finished = advanceUntil([&] { return removing.isFinished(); }, 60);
  if (!finished) removing.cancel();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(client->channels().empty());
  EXPECT_EQ(a->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_EQ(b->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
}

TEST_F(ClientTest, AMessageThatCannotBeSentIsLoggedWithItsSecretsMasked) {
  const auto client = makeClient();
  client->connect();
  const std::string secret = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlLXRleHQ";
  const concurrency::Task<void> cancelled([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    client->push(RealtimeMessageV2(std::nullopt, "9", "realtime:a", "access_token",
                                   helpers::JSONObject{{"access_token", secret}}));
  });
  cancelled.cancel();
  cancelled.result();
  const auto errors = logger->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.rfind("Failed to send message:\n", 0), 0u);
  EXPECT_NE(errors[0].message.find("\"access_token\""), std::string::npos);
  EXPECT_EQ(errors[0].message.find(secret), std::string::npos) << errors[0].message;
  EXPECT_NE(errors[0].message.find("\n\nError:\n"), std::string::npos);
  EXPECT_TRUE(realtime.receivedWithEvent("access_token").empty());
}

TEST_F(ClientTest, ABusyClientCanBeDroppedAtAnyTime) {
  for (int round = 0; round < 3; ++round) {
    auto client = makeClient();
    const auto channel = client->channel("room-" + std::to_string(round));
    const auto changes = channel->postgresChange("public");
    channel->subscribeWithError();
    const auto token = client->onHeartbeat([](HeartbeatStatus) {});
    time.advance(25s);
    realtime.sendText(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"x"}})");
    if (round == 1) realtime.close(4000, "bye");
    if (round == 2) gate->setOpen(false);
    client.reset();
    gate->setOpen(true);
  }
  ASSERT_TRUE(testing::eventually([&] { return realtime.openConnectionCount() == 0; }));
}

}  // namespace
}  // namespace zirudeze::realtime
