#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "FlowServiceTestSupport.hpp"
#include "auth/ApplicationActivity.hpp"
#include "auth/AuthClientLoggerDecorator.hpp"
#include "auth/AuthError.hpp"
#include "clocks/TestClock.hpp"
#include "concurrency/MainSerialHook.hpp"
#include "concurrency/Task.hpp"
#include "helpers/NotificationCenter.hpp"
#include "issuereporting/IssueReporters.hpp"
#include "issuereporting/testing/RecordingReporter.hpp"
#include "testsupport/ThreadState.hpp"

namespace zirudeze::auth::testing {
namespace {

using namespace std::chrono_literals;
namespace ir = issuereporting;

const std::string kEmail = "ada@example.com";

void post(std::string_view name) { helpers::NotificationCenter::defaultCenter().post(std::string(name)); }

// Runs `body` with a recording issue reporter in force and returns what it recorded.
std::vector<ir::testing::Call> issuesDuring(const std::function<void()>& body) {
  const auto reporter = std::make_shared<ir::testing::RecordingReporter>();
  ir::withIssueReporters({reporter}, body);
  return reporter->calls();
}

// Waits for every task started before it, while the serial hook is installed.
void drainTasks() {
  concurrency::Task([] {}).value();
}

TEST(AuthClientCore, ClientsKeepTheirSessionsAndEventsApart) {
  AuthService auth;
  const auto first = auth.client();
  const auto second = auth.client();
  EXPECT_EQ(second->clientID(), first->clientID() + 1);
  const auto firstEvents = eventsOf(*first);
  const auto secondEvents = eventsOf(*second);

  first->signInWithOTP(Email{kEmail});
  first->verifyOTP(Email{kEmail}, *auth.service.lastCode(kEmail), EmailOTPType::email);
  EXPECT_TRUE(first->currentSession());
  EXPECT_FALSE(second->currentSession());
  EXPECT_EQ(first->currentUser()->email, kEmail);
  EXPECT_FALSE(second->currentUser());
  EXPECT_EQ(firstEvents.events(), std::vector<AuthChangeEvent>{AuthChangeEvent::signedIn});
  EXPECT_TRUE(secondEvents.events().empty());
}

TEST(AuthClientCore, TheCurrentSessionIsTheStoredOneAndSessionRefreshesIt) {
  AuthService auth;
  const auto client = auth.client();
  const Session expired = auth.session(kEmail, -60);
  dependenciesOf(*client)->sessionStorage.store(expired);
  EXPECT_EQ(client->currentSession(), expired);
  EXPECT_TRUE(auth.requestsTo("token").empty());
  EXPECT_NE(client->session().accessToken, expired.accessToken);
  EXPECT_EQ(auth.requestsTo("token").size(), 1u);
}

TEST(AuthClientCore, RecordsNameTheirClient) {
  const auto logger = std::make_shared<RecordingLogger>();
  const AuthClientLoggerDecorator decorated(42, logger);
  helpers::ZirudezeLogMessage message;
  message.message = "hello";
  message.additionalContext = {{"client_id", helpers::AnyJSON(999)}, {"other", helpers::AnyJSON("kept")}};
  decorated.log(message);
  ASSERT_EQ(logger->records().size(), 1u);
  EXPECT_EQ(logger->records()[0].additionalContext.at("client_id"), helpers::AnyJSON(42));
  EXPECT_EQ(logger->records()[0].additionalContext.at("other"), helpers::AnyJSON("kept"));
  const AuthClientLoggerDecorator errorsOnly(42, std::make_shared<RecordingLogger>(helpers::ZirudezeLogLevel::error));
  errorsOnly.verbose("dropped");
  EXPECT_TRUE(std::static_pointer_cast<const RecordingLogger>(errorsOnly.decoratee)->records().empty());
}

TEST(AuthClientActivity, BecomingActiveStartsTheRefreshOnlyWhenItIsSwitchedOn) {
  AuthService auth;
  auto parameters = auth.parameters();
  parameters.autoRefreshToken = false;
  const auto off = auth.client(parameters);
  dependenciesOf(*off)->sessionStorage.store(auth.session(kEmail, -60));
  post(kApplicationDidBecomeActiveNotification);
  post(kApplicationWillResignActiveNotification);
  EXPECT_FALSE(eventually([&] { return !auth.requestsTo("token").empty(); }, 300ms));
  EXPECT_EQ(auth.logger->records().size(), 0u);

  const auto on = auth.client();
  dependenciesOf(*on)->sessionStorage.store(auth.session(kEmail, -60));
  post(kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(eventually([&] { return auth.requestsTo("token").size() == 1; }));
  post(kApplicationWillResignActiveNotification);
  EXPECT_TRUE(eventually([&] {
    const auto messages = auth.logger->messages();
    return std::find(messages.begin(), messages.end(), "stop auto refresh token") != messages.end();
  }));
}

TEST(AuthClientActivity, AGoneClientLeavesNoRefreshRunningNorAStreamWaiting) {
  AuthService auth;
  const auto clock = std::make_shared<clocks::TestClock>();
  auto client = auth.client(SessionManagerClocks{std::make_shared<helpers::TestClockSleepClock>(clock), {}});
  client->startAutoRefresh();
  ASSERT_TRUE(eventually([&] { return clock->suspensionCount() == 1; }));
  auto changes = client->authStateChanges();
  ASSERT_TRUE(changes.next());
  std::stop_source giveUp;
  const velmoria::testsupport::CallOnAnotherThread reader([&] { changes.next(giveUp.get_token()); });
  client.reset();
  EXPECT_TRUE(eventually([&] { return clock->suspensionCount() == 0 && reader.returned(); }));
  giveUp.request_stop();
}

// A listener may let its client go: as it hears the expired session the client started with (to make a fresh
// one), or on the refresh a call makes before it goes on; and so may the app as the user signs in in the browser
// (a freed client's read is an ASan build's failure).
TEST(AuthClientActivity, AListenerMayLetItsClientGoWhoseStreamEndsAfterWhatWasInLine) {
  FlowService auth;
  std::shared_ptr<AuthClient> client;
  int opened = 0;
  const std::function<void(const AuthClient&)> calls[] = {
      [&](const AuthClient& it) { it.onAuthStateChange([&](AuthChangeEvent, const auto&) { client.reset(); }); },
      [](const AuthClient& it) { EXPECT_EQ(it.getClaims().claims.email, kEmail); },
      [](const AuthClient& it) { it.linkIdentity(Provider::github); },
      [&](const AuthClient& it) {
        it.signInWithOAuth(Provider::github, {}, [&](const velmoria::base::URL&) {
          const auto verifier = dependenciesOf(*client)->codeVerifierStorage.get();
          client.reset();
          const auto code = auth.flows.issueAuthCode(kEmail, PKCE::live().generateCodeChallenge(*verifier));
          return *velmoria::base::URL::parse("app://callback?code=" + code);
        });
      }};
  for (const auto& call : calls) {
    client = auth.signedIn(kEmail, -60).first;
    FlowService::change(*client,
                        [&](Dependencies& changed) { changed.urlOpener.open = [&](const auto&) { ++opened; }; });
    const auto letGo = dependenciesOf(*client)->eventEmitter->attach([&](AuthChangeEvent event, const auto&) {
      if (event == AuthChangeEvent::tokenRefreshed) client.reset();
    });
    call(*client);
    EXPECT_FALSE(client);
  }
  EXPECT_EQ(opened, 1);
  // The client's stream hears what was put in line before, then ends, whoever lets the client go as a listener
  // ahead of the stream hears a change: that listener, or the app it waits for, which then reads the stream to
  // its end. The thread delivering goes on, though the last in line, a new subscriber's initial session, is
  // none of the stream's.
  for (const bool byTheListener : {true, false}) {
    client = auth.signedIn(kEmail).first;
    const auto emitter = dependenciesOf(*client)->eventEmitter;
    std::promise<void> reached, appDone;
    bool waitedInVain = false;
    auto lettingGo = emitter->attach([&, done = appDone.get_future().share()](AuthChangeEvent event, const auto&) {
      if (event != AuthChangeEvent::userUpdated) return;
      client->refreshSession();
      client->signOut(SignOutScope::local);
      client->onAuthStateChange([](AuthChangeEvent, const auto&) {});
      if (byTheListener) return client.reset();
      reached.set_value();
      waitedInVain = done.wait_for(10s) != std::future_status::ready;
    });
    auto changes = client->authStateChanges();
    ASSERT_TRUE(changes.next());
    concurrency::Task([emitter] { emitter->emit(AuthChangeEvent::userUpdated, std::nullopt); });
    if (!byTheListener) {
      reached.get_future().wait();
      client.reset();
    }
    std::vector<AuthChangeEvent> heard;
    while (const auto change = changes.next()) heard.push_back(change->first);
    appDone.set_value();
    const concurrency::Task emitting([emitter] { emitter->emit(AuthChangeEvent::userDeleted, std::nullopt); });
    const bool goesOn = eventually([&] { return emitting.isFinished(); });
    // Removing the listener would wait for the lock a thread holds for good where it locked up: a task does.
    if (!goesOn) concurrency::Task([lettingGo = std::move(lettingGo)] {});
    ASSERT_TRUE(goesOn) << "the thread delivering locked up";
    EXPECT_FALSE(waitedInVain) << "the stream ended after the listener";
    EXPECT_EQ(heard, (std::vector<AuthChangeEvent>{AuthChangeEvent::userUpdated, AuthChangeEvent::tokenRefreshed,
                                                   AuthChangeEvent::signedOut}));
  }
}

TEST(AuthClientEvents, AStreamStartsWithItsInitialSessionAndDetachesWhenStopped) {
  AuthService auth;
  const auto client = auth.client();
  // An emitter that logs each delivery, so what still listens can be counted.
  Dependencies dependencies = *dependenciesOf(*client);
  const auto deliveries = std::make_shared<RecordingLogger>();
  dependencies.eventEmitter = std::make_shared<AuthStateChangeEventEmitter>(deliveries);
  Dependencies::set(client->clientID(), dependencies);

  std::stop_source stop;
  auto changes = client->authStateChanges();
  const auto initial = changes.next(stop.get_token());
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->first, AuthChangeEvent::initialSession);
  EXPECT_FALSE(initial->second);

  client->signInWithOTP(Email{kEmail});
  client->verifyOTP(Email{kEmail}, *auth.service.lastCode(kEmail), EmailOTPType::email);
  const auto signedIn = changes.next(stop.get_token());
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->first, AuthChangeEvent::signedIn);
  EXPECT_EQ(signedIn->second, client->currentSession());

  stop.request_stop();
  EXPECT_FALSE(changes.next(stop.get_token()));
  const auto delivered = deliveries->records().size();
  client->signOut();
  EXPECT_EQ(deliveries->records().size(), delivered);
}

TEST(AuthClientEvents, AnInitialSessionReachesOnlyTheNewListener) {
  AuthService auth;
  const auto client = auth.client();
  const auto earlier = eventsOf(*client);
  std::vector<AuthChangeEvent> heard;
  const auto registration =
      client->onAuthStateChange([&](AuthChangeEvent event, const std::optional<Session>&) { heard.push_back(event); });
  EXPECT_EQ(heard, std::vector<AuthChangeEvent>{AuthChangeEvent::initialSession});
  EXPECT_TRUE(earlier.events().empty());
  registration.remove();
  client->signInWithOTP(Email{kEmail});
  client->verifyOTP(Email{kEmail}, *auth.service.lastCode(kEmail), EmailOTPType::email);
  EXPECT_EQ(heard.size(), 1u);
}

// Another thread signs out while a new listener's initial session is being read: the listener must hear
// the sign-out last, or it would take the signed-out session for the current one.
TEST(AuthClientEvents, ASignOutWhileTheInitialSessionIsReadReachesTheNewListenerAfterIt) {
  AuthService auth;
  const auto client = auth.client();
  const Session lasting = auth.session(kEmail, 3600);
  std::optional<Background> signOut;
  const auto signOutDuringNextRead = [&] {
    dependenciesOf(*client)->sessionStorage.store(lasting);
    Dependencies dependencies = *dependenciesOf(*client);
    dependencies.sessionStorage.get = [&, get = dependencies.sessionStorage.get,
                                       pending = std::make_shared<std::atomic<bool>>(true)] {
      auto stored = get();
      if (pending->exchange(false)) {
        signOut.emplace([&] { client->signOut(SignOutScope::local); });
        // Long enough for the sign-out to be made meanwhile where nothing holds it off.
        std::this_thread::sleep_for(50ms);
      }
      return stored;
    };
    Dependencies::set(client->clientID(), dependencies);
  };
  const std::vector<EventLog::Entry> expected{{AuthChangeEvent::initialSession, lasting},
                                              {AuthChangeEvent::signedOut, std::nullopt}};

  signOutDuringNextRead();
  std::vector<EventLog::Entry> heard;
  const auto registration = client->onAuthStateChange(
      [&](AuthChangeEvent event, const std::optional<Session>& session) { heard.emplace_back(event, session); });
  EXPECT_FALSE(signOut->join());
  ASSERT_EQ(heard, expected);

  signOutDuringNextRead();
  std::stop_source stop;
  auto changes = client->authStateChanges();
  std::vector<EventLog::Entry> streamed;
  for (int i = 0; i < 2; ++i) {
    const auto change = changes.next(stop.get_token());
    ASSERT_TRUE(change);
    streamed.push_back(*change);
  }
  EXPECT_EQ(streamed, expected);
}

// A listener may wait for a thread that subscribes and waits for its initial session: that comes on the
// subscribing thread at once, not behind the waiting listener, and the later changes follow it once each.
TEST(AuthClientEvents, AListenerMayWaitForAThreadThatSubscribes) {
  for (const bool storedAsItIs : {true, false}) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(storedAsItIs ? "stored session" : "refreshed first") + (stream ? ", stream" : ""));
      AuthService auth;
      auto parameters = auth.parameters();
      parameters.emitLocalSessionAsInitialSession = storedAsItIs;
      const auto client = auth.client(parameters);
      const auto dependencies = dependenciesOf(*client);
      const Session signedIn = auth.session(kEmail, 3600);
      // The older behaviour reports its issue on the subscribing thread.
      const auto reporter = std::make_shared<ir::testing::RecordingReporter>();

      std::mutex mutex;
      std::vector<EventLog::Entry> heard;
      std::promise<void> initial;
      const auto hear = [&](AuthChangeEvent event, const std::optional<Session>& session) {
        const std::lock_guard lock(mutex);
        heard.emplace_back(event, session);
        if (event == AuthChangeEvent::initialSession) initial.set_value();
      };
      std::optional<AuthStateChangeListenerRegistration> registration;
      std::stop_source stop;
      std::optional<Background> subscriber;
      bool heardInTime = false;
      const auto waits = dependencies->eventEmitter->attach([&](AuthChangeEvent event, const auto&) {
        if (event != AuthChangeEvent::signedIn) return;
        subscriber.emplace([&] {
          ir::withIssueReporters({reporter}, [&] {
            if (!stream) {
              registration = client->onAuthStateChange(hear);
              return;
            }
            auto changes = client->authStateChanges();
            while (const auto change = changes.next(stop.get_token())) hear(change->first, change->second);
          });
        });
        heardInTime = initial.get_future().wait_for(5s) == std::future_status::ready;
      });
      dependencies->sessionManager.storeAndAnnounce(signedIn, {AuthChangeEvent::signedIn});
      EXPECT_TRUE(heardInTime) << "the initial session waited for the listener";
      dependencies->sessionManager.endSession([](const Session&) { return true; });
      EXPECT_TRUE(eventually([&] {
        const std::lock_guard lock(mutex);
        return heard.size() >= 2;
      }));
      stop.request_stop();
      EXPECT_FALSE(subscriber->join());
      EXPECT_EQ(heard, (std::vector<EventLog::Entry>{{AuthChangeEvent::initialSession, signedIn},
                                                     {AuthChangeEvent::signedOut, std::nullopt}}));
      EXPECT_EQ(reporter->calls().size(), storedAsItIs ? 0u : 1u);
    }
  }
}

// A change still in line when a listener subscribes reaches the others from another thread, never first.
TEST(AuthClientEvents, NoOtherListenerRunsOnTheSubscribingThreadBeforeItsInitialSession) {
  AuthService auth;
  const auto client = auth.client();
  const auto emitter = dependenciesOf(*client)->eventEmitter;
  const auto subscribing = std::this_thread::get_id();
  std::atomic<bool> initial{false}, ranFirst{false}, heard{false};
  const auto other = emitter->attach([&](AuthChangeEvent, const auto&) {
    if (std::this_thread::get_id() == subscribing && !initial) ranFirst = true;
    heard = true;
  });
  emitter->post(AuthChangeEvent::signedOut, std::nullopt);
  const auto registration = client->onAuthStateChange([&](AuthChangeEvent event, const std::optional<Session>&) {
    if (event == AuthChangeEvent::initialSession) initial = true;
  });
  ASSERT_TRUE(eventually([&] { return heard.load(); }));
  EXPECT_TRUE(initial);
  EXPECT_FALSE(ranFirst);
}

// Whether a new listener heard `all` from some change on (to the end while it still listens), with one
// initial session: first, or after the changes it was read after, and being the state those changes left.
::testing::AssertionResult followsTheChanges(const std::vector<EventLog::Entry>& heard,
                                             const std::vector<EventLog::Entry>& all, bool listening,
                                             bool initialFirst) {
  const auto isInitial = [](const EventLog::Entry& entry) { return entry.first == AuthChangeEvent::initialSession; };
  const auto initial = std::find_if(heard.begin(), heard.end(), isInitial);
  if (std::count_if(heard.begin(), heard.end(), isInitial) != 1)
    return ::testing::AssertionFailure() << "not one initial session in " << heard.size() << " events";
  if (initialFirst && initial != heard.begin())
    return ::testing::AssertionFailure() << "heard " << initial - heard.begin() << " events before its initial session";
  const auto before = static_cast<std::size_t>(initial - heard.begin());
  std::vector<EventLog::Entry> changes(heard.begin(), initial);
  changes.insert(changes.end(), initial + 1, heard.end());
  for (std::size_t from = 0; from + changes.size() <= all.size(); ++from) {
    if (listening && from + changes.size() != all.size()) continue;
    if (!std::equal(changes.begin(), changes.end(), all.begin() + static_cast<std::ptrdiff_t>(from))) continue;
    const std::size_t stateAt = from + before;
    if (initial->second == (stateAt == 0 ? std::nullopt : all[stateAt - 1].second))
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the " << changes.size() << " changes heard are no run of the " << all.size()
                                       << " made, or the initial session is not where they start";
}

// Listeners subscribe while other threads change the session: each one's initial session is the state the
// changes it hears start from, and it hears them once each, in the order they were made.
TEST(AuthClientEvents, NewListenersHearTheChangesAfterTheirInitialSessionOnceAndInOrder) {
  constexpr int kChangers = 4;
  constexpr int kChanges = 150;
  constexpr int kSubscribers = 8;
  constexpr int kSubscriptions = 30;
  for (const bool storedAsItIs : {true, false}) {
    SCOPED_TRACE(storedAsItIs ? "stored session" : "refreshed first");
    AuthService auth;
    auto parameters = auth.parameters();
    parameters.emitLocalSessionAsInitialSession = storedAsItIs;
    const auto client = auth.client(parameters);
    const auto& manager = dependenciesOf(*client)->sessionManager;
    const auto all = eventsOf(*client);
    const auto reporter = std::make_shared<ir::testing::RecordingReporter>();
    const Session model = auth.session(kEmail, 3600);

    struct Subscription {
      std::mutex mutex;
      std::vector<EventLog::Entry> heard;
      std::optional<AuthStateChangeListenerRegistration> kept;
    };
    std::vector<std::vector<std::shared_ptr<Subscription>>> made(kSubscribers);
    std::vector<std::thread> threads;
    for (int changer = 0; changer < kChangers; ++changer) {
      threads.emplace_back([&, changer] {
        for (int change = 0; change < kChanges; ++change) {
          if (change % 3 == 2) {
            manager.endSession([](const Session&) { return true; });
            continue;
          }
          Session session = model;
          session.accessToken = "access-" + std::to_string(changer) + "-" + std::to_string(change);
          session.refreshToken = "refresh-" + std::to_string(changer) + "-" + std::to_string(change);
          manager.storeAndAnnounce(session, {AuthChangeEvent::signedIn});
        }
      });
    }
    for (int subscriber = 0; subscriber < kSubscribers; ++subscriber) {
      threads.emplace_back([&, subscriber] {
        ir::withIssueReporters({reporter}, [&] {
          for (int i = 0; i < kSubscriptions; ++i) {
            const auto subscription = std::make_shared<Subscription>();
            const auto registration =
                client->onAuthStateChange([subscription](AuthChangeEvent event, const std::optional<Session>& session) {
                  const std::lock_guard lock(subscription->mutex);
                  subscription->heard.emplace_back(event, session);
                });
            // Every other one stays to the end; the others leave at once.
            if (i % 2 == 0) subscription->kept = registration;
            made[static_cast<std::size_t>(subscriber)].push_back(subscription);
          }
        });
      });
    }
    for (auto& thread : threads) thread.join();
    // What a subscriber's reading changed may still be delivered elsewhere: wait for a last change.
    const auto probe = eventsOf(*client);
    Session last = model;
    last.accessToken = "access-last";
    manager.storeAndAnnounce(last, {AuthChangeEvent::signedIn});
    ASSERT_TRUE(eventually([&] {
      const auto heard = probe.entries();
      return !heard.empty() && heard.back().second == last;
    }));

    const auto changes = all.entries();
    ASSERT_GT(changes.size(), static_cast<std::size_t>(kChangers * kChanges / 2));
    for (const auto& subscriptions : made) {
      for (const auto& subscription : subscriptions) {
        const std::lock_guard lock(subscription->mutex);
        EXPECT_TRUE(followsTheChanges(subscription->heard, changes, subscription->kept.has_value(), storedAsItIs));
      }
    }
  }
}

TEST(AuthClientInitialSession, TheStoredSessionIsSentAsItIsAndRefreshedWhenEnding) {
  // Tasks run one after another, so drainTasks() waits for a background refresh, if one was started.
  helpers::runWithMainSerialHook([] {
    AuthService auth;
    const auto client = auth.client();
    const auto store = [&](const Session& session) { dependenciesOf(*client)->sessionStorage.store(session); };
    // Each case has a listener of its own and removes it afterwards.
    const auto heardBy = [&](const std::function<void()>& before = [] {}) {
      auto heard = std::make_shared<std::vector<EventLog::Entry>>();
      before();
      const auto registration =
          client->onAuthStateChange([heard](AuthChangeEvent event, const std::optional<Session>& session) {
            heard->emplace_back(event, session);
          });
      drainTasks();
      return *heard;
    };

    const auto issues = issuesDuring([&] {
      EXPECT_EQ(heardBy(), (std::vector<EventLog::Entry>{{AuthChangeEvent::initialSession, std::nullopt}}));

      const Session lasting = auth.session(kEmail, 3600);
      store(lasting);
      EXPECT_EQ(heardBy(), (std::vector<EventLog::Entry>{{AuthChangeEvent::initialSession, lasting}}));
      EXPECT_TRUE(auth.requestsTo("token").empty());

      const Session ending = auth.session(kEmail, 10);
      store(ending);
      const auto failing =
          heardBy([&] { auth.service.failNext("token", auth.service.errorResponse(400, "validation_failed", "no")); });
      EXPECT_EQ(failing, (std::vector<EventLog::Entry>{{AuthChangeEvent::initialSession, ending}}));
      EXPECT_EQ(auth.requestsTo("token").size(), 1u);
      EXPECT_EQ(client->currentSession(), ending);

      const auto refreshed = heardBy();
      ASSERT_EQ(refreshed.size(), 2u);
      EXPECT_EQ(refreshed[0], (EventLog::Entry{AuthChangeEvent::initialSession, ending}));
      EXPECT_EQ(refreshed[1].first, AuthChangeEvent::tokenRefreshed);
      EXPECT_EQ(refreshed[1].second, client->currentSession());
    });
    EXPECT_TRUE(issues.empty());
    EXPECT_EQ(auth.requestsTo("token").size(), 2u);
  });
}

TEST(AuthClientInitialSession, TheOlderBehaviourRefreshesFirstAndReportsIt) {
  AuthService auth;
  auto parameters = auth.parameters();
  parameters.emitLocalSessionAsInitialSession = false;
  const auto client = auth.client(parameters);
  std::vector<EventLog::Entry> heard;
  const auto listen = [&] {
    return client->onAuthStateChange(
        [&](AuthChangeEvent event, const std::optional<Session>& session) { heard.emplace_back(event, session); });
  };

  auto issues = issuesDuring([&] { listen(); });
  EXPECT_EQ(heard, (std::vector<EventLog::Entry>{{AuthChangeEvent::initialSession, std::nullopt}}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(std::string_view(issues[0].location.fileID), "Auth/AuthClient");
  EXPECT_EQ(issues[0].text.substr(0, issues[0].text.find('\n')),
            "Initial session emitted after attempting to refresh the local stored session.");
  EXPECT_NE(issues[0].text.find("`session.isExpired` in the session.\n\n"), std::string::npos);

  // The other listeners hear the refresh on another thread: one may wait for the subscriber to be done.
  heard.clear();
  dependenciesOf(*client)->sessionStorage.store(auth.session(kEmail, -60));
  std::promise<void> subscribed;
  std::atomic<int> waited{0};  // 1 in time, 2 too long
  const auto waits = dependenciesOf(*client)->eventEmitter->attach(
      [&, done = subscribed.get_future().share()](AuthChangeEvent event, const auto&) {
        if (event == AuthChangeEvent::tokenRefreshed) waited = done.wait_for(5s) == std::future_status::ready ? 1 : 2;
      });
  issues = issuesDuring([&] {
    listen();
    subscribed.set_value();
  });
  ASSERT_TRUE(eventually([&] { return waited != 0; }));
  EXPECT_EQ(waited, 1) << "the refresh was heard on the subscribing thread";
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].first, AuthChangeEvent::tokenRefreshed);
  EXPECT_EQ(heard[1].first, AuthChangeEvent::initialSession);
  EXPECT_EQ(heard[1].second, client->currentSession());
  EXPECT_EQ(issues.size(), 1u);
}

TEST(AuthClientInitialSession, TheBackgroundRefreshNeverSendsATokenThatWasRotatedOrSignedOut) {
  helpers::runWithMainSerialHook([] {
    AuthService auth;
    const auto client = auth.client();
    const auto dependencies = dependenciesOf(*client);
    dependencies->sessionStorage.store(auth.session(kEmail, 10));
    // Before the initial session's refresh gets to run, the token is rotated by another refresh.
    const auto rotated = client->onAuthStateChange([&](AuthChangeEvent event, const std::optional<Session>& session) {
      if (event == AuthChangeEvent::initialSession) dependencies->sessionManager.refreshSession(session->refreshToken);
    });
    drainTasks();
    EXPECT_EQ(auth.requestsTo("token").size(), 1u);
    ASSERT_TRUE(client->currentSession());
    EXPECT_TRUE(auth.service.isRefreshTokenLive(client->currentSession()->refreshToken));

    // Or the user signs out.
    dependencies->sessionStorage.store(auth.session(kEmail, 10));
    const auto signedOut = client->onAuthStateChange([&](AuthChangeEvent event, const std::optional<Session>&) {
      if (event == AuthChangeEvent::initialSession) client->signOut(SignOutScope::local);
    });
    drainTasks();
    EXPECT_EQ(auth.requestsTo("token").size(), 1u);
    EXPECT_FALSE(client->currentSession());
  });
}

TEST(AuthClientPKCE, ParametersFollowTheFlowType) {
  AuthService auth;
  auto parameters = auth.parameters();
  parameters.flowType = AuthFlowType::implicit;
  const auto implicit = auth.client(parameters);
  EXPECT_EQ(implicit->prepareForPKCE().codeChallenge, std::nullopt);
  EXPECT_FALSE(dependenciesOf(*implicit)->codeVerifierStorage.get());

  const auto client = auth.client();
  const auto pkce = client->prepareForPKCE();
  const auto verifier = dependenciesOf(*client)->codeVerifierStorage.get();
  ASSERT_TRUE(verifier);
  EXPECT_EQ(pkce.codeChallenge, PKCE::live().generateCodeChallenge(*verifier));
  EXPECT_EQ(pkce.codeChallengeMethod, "s256");

  Dependencies plain = *dependenciesOf(*client);
  plain.pkce.generateCodeChallenge = [](const std::string& verifier) { return verifier; };
  Dependencies::set(client->clientID(), plain);
  EXPECT_EQ(client->prepareForPKCE().codeChallengeMethod, "plain");
}

TEST(AuthClientPKCE, RedirectParametersBelongToTheFlowByTheirKeys) {
  AuthService auth;
  const auto client = auth.client();
  EXPECT_FALSE(client->isPKCEFlow({}));
  EXPECT_TRUE(client->isPKCEFlow({{"error", "x"}}));
  EXPECT_TRUE(client->isPKCEFlow({{"code", "x"}}));
  EXPECT_FALSE(client->isPKCEFlow({{"error_code", "x"}}));
  client->prepareForPKCE();
  EXPECT_TRUE(client->isPKCEFlow({{"error_code", "x"}}));
}

TEST(AuthClientPKCE, AProviderURLListsItsItemsInOrderAndDropsTheBaseQuery) {
  AuthService auth;
  auto parameters = auth.parameters();
  parameters.redirectToURL = velmoria::base::URL::parse("app://configured");
  const auto client = auth.client(parameters);
  const auto url = client->getURLForProvider(
      *velmoria::base::URL::parse("https://auth.example/authorize?old=1"), Provider::github,
      {.scopes = "repo", .queryParams = {{"provider", "again"}, {"bare", {}}}, .skipBrowserRedirect = true});
  const auto items = *velmoria::base::URLComponents(url).queryItems();
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"provider", "scopes", "redirect_to", "code_challenge",
                                             "code_challenge_method", "skip_http_redirect", "provider", "bare"}));
  EXPECT_EQ(items[0].value, "github");
  EXPECT_EQ(items[2].value, "app://configured");
  EXPECT_EQ(items[5].value, "true");
  EXPECT_FALSE(items[7].value);
}

// Services read a "+" in a query as a space; every "+" of the items goes out encoded, and reads back.
TEST(AuthClientPKCE, APlusInAProviderURLsItemsIsSentEncoded) {
  AuthService auth;
  const auto client = auth.client();
  const auto url = client->getURLForProvider(
      *velmoria::base::URL::parse("https://auth.example/authorize"), Provider::google,
      {.scopes = "email+profile", .queryParams = {{"login_hint", "ada+work@example.com"}, {"a+b", {}}}});
  const std::string query(*url.percentEncodedQuery());
  EXPECT_EQ(query.find('+'), std::string::npos) << query;
  EXPECT_NE(query.find("login_hint=ada%2Bwork@example.com"), std::string::npos) << query;
  const auto items = *velmoria::base::URLComponents(url).queryItems();
  EXPECT_EQ(items[1].value, "email+profile");
  EXPECT_EQ(items.back().name, "a+b");
  EXPECT_EQ(items[items.size() - 2].value, "ada+work@example.com");
}

}  // namespace
}  // namespace zirudeze::auth::testing
