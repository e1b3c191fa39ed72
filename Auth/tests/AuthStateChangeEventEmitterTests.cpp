/*
 * Tests for the emitter that hands auth state changes to attached listeners and posts each one to
 * the default notification centre. Each test builds its own emitter and attaches callbacks with
 * attach or attachAwaitingInitial. It then drives the emitter with emit, postInitial and
 * deliverInitial and compares what the callbacks and a NotificationRecorder collected. The
 * threaded tests park one listener on a promise so that another thread can emit, remove or
 * subscribe while a delivery is in progress, then release it and join. Listener failures go to
 * issue reporters, and each delivery goes to an optional logger.
 */
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AuthClientTestSupport.hpp"
#include "auth/AuthClient.hpp"
#include "auth/AuthStateChangeEventEmitter.hpp"
#include "helpers/ListenerRemovalChecks.hpp"
#include "helpers/NotificationCenter.hpp"
#include "issuereporting/IssueReporters.hpp"
#include "issuereporting/testing/RecordingReporter.hpp"

namespace zirudeze::auth {
namespace {

using Heard = std::pair<AuthChangeEvent, std::optional<Session>>;

// Only the access token varies, so tests tell sessions apart by it; the refresh token is a fixed
// long value that the logging test checks never appears in a log message.
Session sessionWithToken(std::string token) {
  Session session;
  session.accessToken = std::move(token);
  session.refreshToken = "refresh-token-that-is-long-enough";
  return session;
}

// What the default notification centre saw of auth state changes while it lived.
class NotificationRecorder {
 public:
  // The observation is kept in token_ for the recorder's lifetime. Each post must carry no object
  // and exactly one event entry and one session entry in userInfo, read back with any_cast as
  // AuthChangeEvent and optional Session.
  NotificationRecorder()
      : token_(helpers::NotificationCenter::defaultCenter().addObserver(
            std::string(AuthClient::didChangeAuthStateNotification), [this](const helpers::Notification& n) {
              EXPECT_FALSE(n.object.has_value());
              // ASSERT inside this void lambda returns from the lambda, so a post missing a key
              // stops here instead of reaching the at() calls below.
              ASSERT_EQ(n.userInfo.count("AuthClient.authChangeEvent"), 1u);
              ASSERT_EQ(n.userInfo.count("AuthClient.authChangeSession"), 1u);
              heard.emplace_back(std::any_cast<AuthChangeEvent>(n.userInfo.at("AuthClient.authChangeEvent")),
                                 std::any_cast<std::optional<Session>>(n.userInfo.at("AuthClient.authChangeSession")));
            })) {}

  // Entries are in the order posted; tests compare the whole vector against an expected one.
  std::vector<Heard> heard;

 private:
  helpers::ObservationToken token_;
};

TEST(AuthStateChangeEventEmitter, SignOutReachesObserversAndEveryListenerWithNoSession) {
  NotificationRecorder notifications;
  AuthStateChangeEventEmitter emitter;
  std::vector<Heard> first, second;
  const auto a = emitter.attach([&](AuthChangeEvent e, const std::optional<Session>& s) { first.emplace_back(e, s); });
  const auto b = emitter.attach([&](AuthChangeEvent e, const std::optional<Session>& s) { second.emplace_back(e, s); });
  // No third argument, so every attached listener hears it, and a null session passes through
  // unchanged to the observer and both listeners.
  emitter.emit(AuthChangeEvent::signedOut, std::nullopt);
  const std::vector<Heard> expected{{AuthChangeEvent::signedOut, std::nullopt}};
  EXPECT_EQ(notifications.heard, expected);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

TEST(AuthStateChangeEventEmitter, TheNotificationIsPostedBeforeListenersHearTheEvent) {
  std::vector<std::string> order;
  const auto observer = helpers::NotificationCenter::defaultCenter().addObserver(
      std::string(kDidChangeAuthStateNotification), [&](const helpers::Notification&) { order.push_back("observer"); });
  AuthStateChangeEventEmitter emitter;
  const auto listener =
      emitter.attach([&](AuthChangeEvent, const std::optional<Session>&) { order.push_back("listener"); });
  emitter.emit(AuthChangeEvent::signedIn, sessionWithToken("a"));
  EXPECT_EQ(order, (std::vector<std::string>{"observer", "listener"}));
}

TEST(AuthStateChangeEventEmitter, WithATokenObserversStillHearItButOnlyThatListenerDoes) {
  NotificationRecorder notifications;
  AuthStateChangeEventEmitter emitter;
  int first = 0, second = 0;
  const auto a = emitter.attach([&](AuthChangeEvent, const std::optional<Session>&) { ++first; });
  const auto b = emitter.attach([&](AuthChangeEvent, const std::optional<Session>&) { ++second; });
  // Passing b limits delivery to that registration: first stays at 0. The notification still goes
  // out once, carrying the session with access token a.
  emitter.emit(AuthChangeEvent::initialSession, sessionWithToken("a"), b);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  ASSERT_EQ(notifications.heard.size(), 1u);
  EXPECT_EQ(notifications.heard[0].second->accessToken, "a");
}

TEST(AuthStateChangeEventEmitter, RemovedListenersHearNothingMoreAndLateOnesNothingEarlier) {
  AuthStateChangeEventEmitter emitter;
  int removed = 0, late = 0;
  const AuthStateChangeListenerRegistration registration =
      emitter.attach([&](AuthChangeEvent, const std::optional<Session>&) { ++removed; });
  emitter.emit(AuthChangeEvent::signedIn, sessionWithToken("a"));
  // A second remove is accepted and changes nothing; removed stays at 1 after the tokenRefreshed
  // emit.
  registration.remove();
  registration.remove();
  emitter.emit(AuthChangeEvent::tokenRefreshed, sessionWithToken("b"));
  // Attached after both emits, so it must hear neither: nothing earlier is replayed to a new
  // listener.
  const auto lateToken = emitter.attach([&](AuthChangeEvent, const std::optional<Session>&) { ++late; });
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(late, 0);
}

// A subscriber hears nothing until its initial event is handed over, then, in order and once each, what
// came before that initial event (when it was read after them) or not (when it holds them), and the rest.
TEST(AuthStateChangeEventEmitter, AnAwaitingSubscriberHearsItsInitialEventInItsPlace) {
  using Event = AuthChangeEvent;
  using Earlier = AuthStateChangeEventEmitter::Earlier;
  // Each case fixes how the events emitted before postInitial reach the awaiting subscriber: with
  // heardFirst, signedIn and signedOut come ahead of initialSession; with inInitial they are held
  // by it, so they are not heard on their own.
  const struct {
    Earlier earlier;
    std::vector<Event> heard;
  } cases[] = {
      {Earlier::heardFirst,
       {Event::signedIn, Event::signedOut, Event::initialSession, Event::tokenRefreshed, Event::userUpdated}},
      {Earlier::inInitial, {Event::initialSession, Event::tokenRefreshed, Event::userUpdated}},
  };
  for (const auto& c : cases) {
    AuthStateChangeEventEmitter emitter;
    std::vector<Event> awaiting, plain;
    // Until deliverInitial runs, this subscriber hears nothing; when it hears initialSession, the
    // userUpdated it emits is queued behind tokenRefreshed.
    const auto subscriber = emitter.attachAwaitingInitial([&](Event event, const std::optional<Session>&) {
      awaiting.push_back(event);
      // What it emits while it hears its initial event comes after everything already in line.
      if (event == Event::initialSession) emitter.emit(Event::userUpdated, std::nullopt);
    });
    const auto plainToken = emitter.attach([&](Event event, const std::optional<Session>&) { plain.push_back(event); });
    emitter.emit(Event::signedIn, sessionWithToken("a"));
    emitter.emit(Event::signedOut, std::nullopt);
    emitter.postInitial(subscriber, std::nullopt, c.earlier);
    emitter.emit(Event::tokenRefreshed, sessionWithToken("b"));
    // By now two emits, postInitial and tokenRefreshed have all happened, yet none has reached the
    // awaiting subscriber.
    EXPECT_TRUE(awaiting.empty());
    emitter.deliverInitial(subscriber);
    emitter.emit(Event::signedOut, std::nullopt);
    // For heardFirst the trace is signedIn, signedOut, initialSession, tokenRefreshed, userUpdated
    // and then this final signedOut. The plain listener never hears initialSession but does hear
    // the userUpdated emitted from within it.
    auto expected = c.heard;
    expected.push_back(Event::signedOut);
    EXPECT_EQ(awaiting, expected);
    EXPECT_EQ(plain, (std::vector<Event>{Event::signedIn, Event::signedOut, Event::tokenRefreshed, Event::userUpdated,
                                         Event::signedOut}));
  }
}

// Events go out one at a time in the order posted, whichever thread delivers them: one posted while
// another thread's listener is busy waits for it, and its poster does not.
TEST(AuthStateChangeEventEmitter, AnEventPostedDuringADeliveryWaitsInLineAndItsPosterReturns) {
  AuthStateChangeEventEmitter emitter;
  std::promise<void> reached;
  std::promise<void> letGo;
  std::vector<AuthChangeEvent> heard;
  // The shared future is captured by value so the listener can wait on it; only the signedIn
  // delivery blocks, and later events are just recorded.
  const auto token = emitter.attach([&, proceed = letGo.get_future().share()](AuthChangeEvent event, const auto&) {
    heard.push_back(event);
    if (event != AuthChangeEvent::signedIn) return;
    reached.set_value();
    proceed.wait();
  });
  // signedIn is delivered on this thread and parks inside the listener until letGo is set.
  std::thread delivering([&] { emitter.emit(AuthChangeEvent::signedIn, sessionWithToken("a")); });
  reached.get_future().wait();
  // These emits return while signedIn is still being delivered; their events wait in line, as the
  // size check below shows.
  emitter.emit(AuthChangeEvent::tokenRefreshed, sessionWithToken("b"));
  emitter.emit(AuthChangeEvent::signedOut, std::nullopt);
  EXPECT_EQ(heard.size(), 1u);
  letGo.set_value();
  // Once released, the queued tokenRefreshed and signedOut are delivered after signedIn and before
  // the join returns, in the order posted.
  delivering.join();
  EXPECT_EQ(heard, (std::vector<AuthChangeEvent>{AuthChangeEvent::signedIn, AuthChangeEvent::tokenRefreshed,
                                                 AuthChangeEvent::signedOut}));
}

// A subscriber registered while an event is being delivered, which may be given the identity of a
// registration removed meanwhile, hears its own initial event all the same.
TEST(AuthStateChangeEventEmitter, ASubscriberHearsItsInitialEventBesideARemovedListenerStillBeingDelivered) {
  AuthStateChangeEventEmitter emitter;
  std::promise<void> reached;
  std::promise<void> letGo;
  const auto blocking = emitter.attach([&, proceed = letGo.get_future().share()](AuthChangeEvent event, const auto&) {
    if (event != AuthChangeEvent::signedIn) return;
    reached.set_value();
    proceed.wait();
  });
  std::optional<AuthStateChangeListenerRegistration> removed =
      emitter.attach([](AuthChangeEvent, const std::optional<Session>&) {});
  std::thread delivering([&] { emitter.emit(AuthChangeEvent::signedIn, sessionWithToken("a")); });
  reached.get_future().wait();
  // The removal happens while the signedIn delivery is still parked, and reset drops the
  // registration object as well.
  removed->remove();
  removed.reset();
  // Repeated three times; each fresh subscriber must hear only its own initialSession, even though
  // the blocked signedIn delivery has not finished.
  for (int i = 0; i < 3; ++i) {
    std::vector<AuthChangeEvent> heard;
    const auto subscriber = emitter.attachAwaitingInitial(
        [&](AuthChangeEvent event, const std::optional<Session>&) { heard.push_back(event); });
    emitter.postInitial(subscriber, std::nullopt, AuthStateChangeEventEmitter::Earlier::inInitial);
    emitter.deliverInitial(subscriber);
    EXPECT_EQ(heard, std::vector<AuthChangeEvent>{AuthChangeEvent::initialSession});
  }
  letGo.set_value();
  delivering.join();
}

// Removals, the client's end too, wait for a call looked up and not yet started, also one of an initial delivery.
TEST(AuthStateChangeEventEmitter, RemovalsHoldWhetherTheLineOrAnInitialDeliveryCalls) {
  AuthStateChangeEventEmitter emitter;
  // Runs the shared removal checks against ordinary deliveries, with listeners built by the first
  // callable and deliveries started by the second.
  helpers::testing::expectRemovalsHold(
      [&](std::function<void()> heard) {
        return emitter.attach([heard](AuthChangeEvent, const std::optional<Session>&) { heard(); });
      },
      [&] { emitter.emit(AuthChangeEvent::tokenRefreshed, sessionWithToken("a")); });
  std::vector<AuthChangeEvent> heard;
  const auto token = emitter.attachAwaitingInitial(
      [&](AuthChangeEvent event, const std::optional<Session>&) { heard.push_back(event); });
  emitter.postInitial(token, std::nullopt, AuthStateChangeEventEmitter::Earlier::inInitial);
  // The removal runs against a deliverInitial that has already looked the subscriber up; that call
  // still completes, so exactly one event is heard.
  EXPECT_TRUE(
      helpers::testing::removalWaitsForALookedUpCall([&] { token.remove(); }, [&] { emitter.deliverInitial(token); }));
  EXPECT_EQ(heard.size(), 1u);
  // Gives removeAll a registration to clear while a signedOut emit is in flight.
  const auto kept = emitter.attach([](AuthChangeEvent, const std::optional<Session>&) {});
  EXPECT_TRUE(helpers::testing::removalWaitsForALookedUpCall(
      [&] { emitter.removeAll(); }, [&] { emitter.emit(AuthChangeEvent::signedOut, std::nullopt); }));
}

// A listener has nobody to hand a failure to: it is reported, and the others and later events still go out.
TEST(AuthStateChangeEventEmitter, AFailingListenerIsReportedAndStopsNoOtherDelivery) {
  AuthStateChangeEventEmitter emitter;
  std::vector<AuthChangeEvent> heard;
  const auto failing = emitter.attach([](AuthChangeEvent event, const std::optional<Session>&) {
    if (event == AuthChangeEvent::signedIn) throw std::runtime_error("listener broke");
  });
  const auto other =
      emitter.attach([&](AuthChangeEvent event, const std::optional<Session>&) { heard.push_back(event); });
  const auto reporter = std::make_shared<issuereporting::testing::RecordingReporter>();
  // Both emits run inside withIssueReporters so that the listener's exception reaches the
  // recording reporter.
  issuereporting::withIssueReporters({reporter}, [&] {
    emitter.emit(AuthChangeEvent::signedIn, sessionWithToken("a"));
    emitter.emit(AuthChangeEvent::signedOut, std::nullopt);
  });
  EXPECT_EQ(heard, (std::vector<AuthChangeEvent>{AuthChangeEvent::signedIn, AuthChangeEvent::signedOut}));
  const auto calls = reporter->calls();
  // Only signedIn throws, so there is exactly one report, and its text must include the
  // exception's message.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].text.find("listener broke"), std::string::npos) << calls[0].text;
}

TEST(AuthStateChangeEventEmitter, WithALoggerEachDeliveryIsLoggedWithoutTheTokens) {
  const auto logger = std::make_shared<testing::RecordingLogger>();
  // A logger given to the emitter receives one record for one delivery to one listener.
  AuthStateChangeEventEmitter emitter(logger);
  const auto token = emitter.attach([](AuthChangeEvent, const std::optional<Session>&) {});
  emitter.emit(AuthChangeEvent::tokenRefreshed, sessionWithToken("eyJhbGciOiJIUzI1NiJ9.secret-access-token.sig"));
  const auto records = logger->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, helpers::ZirudezeLogLevel::verbose);
  EXPECT_EQ(records[0].system, "Auth");
  EXPECT_EQ(records[0].function, "attach(_:)");
  // rfind at position 0 checks the prefix: the event is written as TOKEN_REFRESHED and the session
  // is opened, but the checks below keep both token strings out of the message.
  EXPECT_EQ(records[0].message.rfind("Auth state changed: (TOKEN_REFRESHED, Session(", 0), 0u) << records[0].message;
  EXPECT_EQ(records[0].message.find("secret-access-token"), std::string::npos);
  EXPECT_EQ(records[0].message.find("refresh-token-that-is-long-enough"), std::string::npos);
}

}  // namespace
}  // namespace zirudeze::auth
