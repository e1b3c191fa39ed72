#include "auth/AuthClient.hpp"

#include <chrono>
#include <utility>

#include "auth/APIClient.hpp"
#include "auth/ApplicationActivity.hpp"
#include "auth/AuthClientLoggerDecorator.hpp"
#include "auth/AuthHTTPClient.hpp"
#include "auth/Dependencies.hpp"
#include "concurrency/LockIsolated.hpp"
#include "concurrency/Task.hpp"
#include "helpers/ListenerSlot.hpp"
#include "helpers/NotificationCenter.hpp"
#include "issuereporting/ReportIssue.hpp"

namespace zirudeze::auth {
namespace {

AuthClientID nextClientID() {
  static concurrency::LockIsolated<AuthClientID> counter{AuthClientID{0}};
  return counter.withValue([](AuthClientID& last) { return ++last; });
}

const char* const kInitialSessionIssue =
    "Initial session emitted after attempting to refresh the local stored session.\n"
    "This is incorrect behavior and will be fixed in the next major release since it's a breaking change.\n"
    "To opt-in to the new behavior now, set `emitLocalSessionAsInitialSession: true` in your AuthClient "
    "configuration.\n"
    "The new behavior ensures that the locally stored session is always emitted, regardless of its validity or "
    "expiration.\n"
    "If you rely on the initial session to opt users in, you need to add an additional check for "
    "`session.isExpired` in the session.\n"
    "\n"
    "The README's section \"The initial session\" explains both behaviours.";

}  // namespace

std::shared_ptr<AuthClient> AuthClient::make(Configuration configuration) {
  const AuthClientID id = nextClientID();
  auto http = makeAuthHTTPClient(configuration);
  std::shared_ptr<const helpers::ZirudezeLogger> logger;
  if (configuration.logger) logger = std::make_shared<AuthClientLoggerDecorator>(id, configuration.logger);
  Dependencies::set(id, Dependencies{
                            .configuration = std::move(configuration),
                            .http = std::move(http),
                            .api = APIClient{id, APIClient::defaultSessionCleanupErrorCodes()},
                            .codeVerifierStorage = CodeVerifierStorage::live(id),
                            .sessionStorage = SessionStorage::live(id),
                            .sessionManager = SessionManager::live(id),
                            .eventEmitter = std::make_shared<AuthStateChangeEventEmitter>(),
                            .date = [] { return std::chrono::system_clock::now(); },
                            .urlOpener = URLOpener::live(),
                            .pkce = PKCE::live(),
                            .logger = std::move(logger),
                        });
  std::shared_ptr<AuthClient> client(new AuthClient(id));
  client->observeAppLifecycleChanges();
  return client;
}

// The periodic refresh belongs to the client that follows the application's activity: once the client is
// gone nothing would ever stop it. Its listeners go with it; its streams end with what was in line for them.
AuthClient::~AuthClient() {
  const auto dependencies = this->dependencies();
  dependencies->sessionManager.stopAutoRefresh();
  dependencies->eventEmitter->removeAll();
}

std::shared_ptr<const Dependencies> AuthClient::dependencies() const { return Dependencies::get(clientID_); }

void AuthClient::observeAppLifecycleChanges() {
  auto& center = helpers::NotificationCenter::defaultCenter();
  const std::weak_ptr<const AuthClient> client = weak_from_this();
  lifecycleObservations_.push_back(
      center.addObserver(std::string(kApplicationDidBecomeActiveNotification), [client](const helpers::Notification&) {
        if (const auto self = client.lock()) self->handleDidBecomeActive();
      }));
  lifecycleObservations_.push_back(
      center.addObserver(std::string(kApplicationWillResignActiveNotification), [client](const helpers::Notification&) {
        if (const auto self = client.lock()) self->handleWillResignActive();
      }));
}

Session AuthClient::session() const { return dependencies()->sessionManager.session(); }

std::optional<Session> AuthClient::currentSession() const { return dependencies()->sessionStorage.get(); }

std::optional<User> AuthClient::currentUser() const {
  auto session = currentSession();
  if (!session) return std::nullopt;
  return std::move(session->user);
}

void AuthClient::handleDidBecomeActive() const {
  const auto dependencies = this->dependencies();
  if (dependencies->configuration.autoRefreshToken) dependencies->sessionManager.startAutoRefresh();
}

void AuthClient::handleWillResignActive() const {
  const auto dependencies = this->dependencies();
  if (dependencies->configuration.autoRefreshToken) dependencies->sessionManager.stopAutoRefresh();
}

// The manager's switches return at once (the loop is a task of its own), so they are called directly:
// a start and a stop in a row take effect in that order.
void AuthClient::startAutoRefresh() const { dependencies()->sessionManager.startAutoRefresh(); }

void AuthClient::stopAutoRefresh() const { dependencies()->sessionManager.stopAutoRefresh(); }

AuthStateChangeListenerRegistration AuthClient::onAuthStateChange(Listener listener) const {
  const auto registration = dependencies()->eventEmitter->attachAwaitingInitial(std::move(listener));
  emitInitialSession(registration);
  return registration;
}

AuthClient::StateChanges AuthClient::authStateChanges() const {
  // No structured binding: clang 14 (the fuzz build) cannot capture one.
  auto made = StateChanges::makeStream(concurrency::BufferingPolicy::unbounded());
  const auto continuation = made.second;
  concurrency::Task([client = weak_from_this(), continuation] {
    const auto self = client.lock();
    if (!self) {
      continuation.finish();
      return;
    }
    const auto registration = self->dependencies()->eventEmitter->attachAwaitingInitial(
        [feeding = helpers::finishedWhenLetGo(continuation)](AuthChangeEvent event,
                                                             const std::optional<Session>& session) {
          feeding->yield(StateChange{event, session});
        },
        AuthStateChangeEventEmitter::Subscriber::streamFeed);
    self->emitInitialSession(registration);
    // Runs at once when the consumer has already stopped.
    continuation.setOnTermination([registration](concurrency::StreamTermination) { registration.remove(); });
  });
  return std::move(made.first);
}

// A new subscriber hears its initial session on this thread, even while another listener holds up the
// line (it may be waiting for this very thread); the changes after it reach it through the line. Reading
// the session may refresh it here: the other listeners hear that on another thread, never on this one
// ahead of the subscriber's initial session. Once a listener ran the client may be gone: nothing of it is read.
void AuthClient::emitInitialSession(const helpers::ObservationToken& token) const {
  const auto dependencies = this->dependencies();
  const auto client = weak_from_this();
  auto& emitter = *dependencies->eventEmitter;
  if (dependencies->configuration.emitLocalSessionAsInitialSession) {
    std::optional<Session> stored;
    {
      const auto held = emitter.holdDelivery();
      // Read and put in line in one step: the session is what the changes in line before it left.
      dependencies->sessionManager.withStoredSession([&](const std::optional<Session>& session) {
        stored = session;
        emitter.postInitial(token, stored, AuthStateChangeEventEmitter::Earlier::inInitial);
      });
    }
    emitter.deliverInitial(token);
    if (!stored || !stored->isExpired(dependencies->date())) return;
    // Refreshes only while the stored session still carries this token: by the time the task runs,
    // another refresh may have rotated it or the user may have signed out, and a used token would sign
    // the user out.
    concurrency::Task([client, refreshToken = stored->refreshToken] {
      if (const auto self = client.lock()) self->dependencies()->sessionManager.refreshIfStored(refreshToken);
    });
    return;
  }

  {
    const auto held = emitter.holdDelivery();
    std::optional<Session> session;
    try {
      session = dependencies->sessionManager.session();
    } catch (...) {
      // No session, or its refresh failed: the listener hears that there is none.
    }
    // The listener hears the changes made meanwhile first, so its initial session is what they left: a
    // session that was changed since is announced as it is now, while it is still usable.
    dependencies->sessionManager.withStoredSession([&](const std::optional<Session>& stored) {
      if (stored != session) session = stored && !stored->isExpired(dependencies->date()) ? stored : std::nullopt;
      emitter.postInitial(token, session, AuthStateChangeEventEmitter::Earlier::heardFirst);
    });
  }
  emitter.deliverInitial(token);
  VM_REPORT_ISSUE(std::string(kInitialSessionIssue));
}

}  // namespace zirudeze::auth
