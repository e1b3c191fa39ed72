#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "auth/AuthEnumerations.hpp"
#include "auth/Session.hpp"
#include "helpers/ObservationToken.hpp"
#include "helpers/ZirudezeLogger.hpp"

namespace zirudeze::auth {

// Posted on the default notification centre for every auth state change: no object; the user info holds
// the AuthChangeEvent under the event key and a std::optional<Session> (present even when empty) under
// the session key.
inline constexpr std::string_view kDidChangeAuthStateNotification = "AuthClient.didChangeAuthStateNotification";
inline constexpr std::string_view kAuthChangeEventKey = "AuthClient.authChangeEvent";
inline constexpr std::string_view kAuthChangeSessionKey = "AuthClient.authChangeSession";

// A listener's registration: remove() (the token's cancel, or the last copy going) ends it; removing twice
// does nothing more. Once remove() has returned no call of the listener starts; one already under way,
// on another thread or on the removing one, goes on to its end, as remove() never waits for it (only for
// a call looked up and not yet started, a few of the emitter's instructions). So a
// listener removed from another thread may still be running, and must not reach what its owner destroys
// after removing it without a guard of its own (a weak_ptr, say).
using AuthStateChangeListenerRegistration = helpers::ObservationToken;

// Announces an auth client's state changes, first as a notification for observers that know nothing
// of the client, then to the client's own listeners. Nothing is replayed: a listener hears the events
// put in line after it attached.
//
// Events are delivered in the order they were put in line, one at a time, by one thread at a time, with
// no lock held (a stream's feed excepted, below): whichever thread delivers when an event is posted
// delivers it too, after the one it is on (observers and listeners hear an event before anyone hears the
// next). A listener may therefore block, use the client, or wait for another thread that changes the session
// or subscribes; what it or any other thread emits meanwhile waits its turn, and the emitting call returns
// without waiting for it.
//
// A new subscriber is the exception: it hears its initial event at once on its own thread, however long
// another listener holds up the line, together with what is in line for it before that; from then on it
// hears the line as every listener does. Each event reaches each listener once, never two at a time.
class AuthStateChangeEventEmitter {
 private:
  struct Line;

 public:
  using Listener = std::function<void(AuthChangeEvent, const std::optional<Session>&)>;

  // Where a subscriber's initial event stands among the events put in line since it attached.
  enum class Earlier {
    // Before the initial event, which was read after them (an initial session refreshed first).
    heardFirst,
    // Not heard: the initial event was read together with putting it in line, so it already holds them.
    inInitial,
  };

  // With a logger, each delivery is logged at level verbose.
  explicit AuthStateChangeEventEmitter(std::shared_ptr<const helpers::ZirudezeLogger> logger = nullptr);
  ~AuthStateChangeEventEmitter();
  AuthStateChangeEventEmitter(const AuthStateChangeEventEmitter&) = delete;
  AuthStateChangeEventEmitter& operator=(const AuthStateChangeEventEmitter&) = delete;

  // Posts the event, then delivers what is pending unless another delivery is under way. With a token,
  // only the listener registered under it hears the event (the notification is posted either way).
  void emit(AuthChangeEvent event, const std::optional<Session>& session,
            const std::optional<helpers::ObservationToken>& token = std::nullopt);
  // Only puts the event in line: the session manager posts under its lock, in the order of its changes,
  // and delivers once it has let go of it.
  void post(AuthChangeEvent event, const std::optional<Session>& session,
            const std::optional<helpers::ObservationToken>& token = std::nullopt);
  // Delivers every posted event, unless a delivery is already under way (on this thread or another),
  // which then delivers them. A listener that throws is reported as an issue; the others still hear it.
  void deliverPending();

  // The application's listener is called with no lock held. A stream's feed only buffers what it is handed
  // (it blocks on nothing, takes no lock of the emitter's and throws nothing), so it is handed each event under
  // the emitter's lock, which keeps them in line whichever thread hands them over.
  enum class Subscriber { listener, streamFeed };

  // The listener stays registered while the returned token lives, until it or removeAll() removes it.
  AuthStateChangeListenerRegistration attach(Listener listener);
  // The same for a subscriber that hears nothing until its initial event has been put in line
  // (postInitial) and handed over (deliverInitial).
  AuthStateChangeListenerRegistration attachAwaitingInitial(Listener listener,
                                                            Subscriber subscriber = Subscriber::listener);
  // Their client is gone: removes every listener as their registrations' remove() would, a stream's feed
  // handed first, at once, what is in line for it (a listener ahead of it may be holding up the line); letting
  // go of the feed ends its stream. Waits for no listener's code.
  void removeAll();
  // Puts "INITIAL_SESSION" with `session` in line for the listener of `token` alone. With Earlier::inInitial
  // the caller holds the lock that the changes are posted under, and read `session` under it.
  void postInitial(const helpers::ObservationToken& token, const std::optional<Session>& session, Earlier earlier);
  // Hands an awaiting subscriber, on this thread, what is in line for it up to its initial event and what
  // the line has passed since, then leaves it to the line. Does nothing for any other listener.
  void deliverInitial(const helpers::ObservationToken& token);

  // While it lives, this thread delivers nothing of the line (deliverPending leaves it to other threads):
  // a subscriber reading its initial session, which may refresh it, runs no other listener first. What
  // it left in line is delivered on a task thread when it ends.
  class DeliveryHold {
   public:
    ~DeliveryHold();
    DeliveryHold(const DeliveryHold&) = delete;
    DeliveryHold& operator=(const DeliveryHold&) = delete;

   private:
    friend class AuthStateChangeEventEmitter;
    explicit DeliveryHold(std::shared_ptr<Line> line);
    const std::shared_ptr<Line> line_;
  };
  [[nodiscard]] DeliveryHold holdDelivery();

 private:
  std::shared_ptr<Line> line_;
};

}  // namespace zirudeze::auth
