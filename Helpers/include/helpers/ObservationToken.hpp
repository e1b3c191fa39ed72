#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "concurrency/LockIsolated.hpp"

namespace zirudeze::helpers {

// Keeps one registration alive. Copies share the registration; when the last copy goes away, or
// `cancel()` is called, the cancel action runs, at most once, with no lock of the token held.
class ObservationToken {
 public:
  explicit ObservationToken(std::function<void()> onCancel = {});
  // A listener's registration: `remove` runs on every cancel() and when the last copy goes, not only the
  // first time, so that each of them returns only once the removal holds, whichever thread got there
  // first. It must be safe to run again.
  static ObservationToken removedOnEveryCancel(std::function<void()> remove);

  void cancel() const;
  // The removal a listener registration offers; same as cancel().
  void remove() const { cancel(); }
  bool isCancelled() const;

  // Hands the token to a caller-owned collection, which then keeps the registration alive.
  void store(std::vector<ObservationToken>& collection) const;
  void store(std::unordered_set<ObservationToken>& collection) const;

  // Tokens are equal only when they are the same registration.
  const void* identity() const { return state_.get(); }
  friend bool operator==(const ObservationToken& lhs, const ObservationToken& rhs) { return lhs.state_ == rhs.state_; }

 private:
  struct MutableState {
    bool isCancelled = false;
    std::function<void()> onCancel;
    bool everyCancel = false;
  };

  struct State {
    State(std::function<void()> onCancel, bool everyCancel)
        : mutableState(MutableState{false, std::move(onCancel), everyCancel}) {}
    ~State();
    void cancel();
    LockIsolated<MutableState> mutableState;
  };

  explicit ObservationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace zirudeze::helpers

template <>
struct std::hash<zirudeze::helpers::ObservationToken> {
  std::size_t operator()(const zirudeze::helpers::ObservationToken& token) const {
    return std::hash<const void*>{}(token.identity());
  }
};
