#include "helpers/ObservationToken.hpp"

#include <utility>

namespace zirudeze::helpers {

ObservationToken::ObservationToken(std::function<void()> onCancel)
    : state_(std::make_shared<State>(std::move(onCancel), false)) {}

ObservationToken ObservationToken::removedOnEveryCancel(std::function<void()> remove) {
  return ObservationToken(std::make_shared<State>(std::move(remove), true));
}

ObservationToken::State::~State() { cancel(); }

void ObservationToken::State::cancel() {
  std::function<void()> action;
  mutableState.withValue([&](MutableState& state) {
    if (state.isCancelled && !state.everyCancel) return;
    // The flag is stored before the action runs, so an action that cancels its own token finds it
    // cancelled instead of running a second time.
    state.isCancelled = true;
    action = state.everyCancel ? state.onCancel : std::exchange(state.onCancel, nullptr);
  });
  // Outside the lock: the action lets go of a listener, whose captures may cancel this token or another.
  if (action) action();
}

void ObservationToken::cancel() const { state_->cancel(); }

bool ObservationToken::isCancelled() const { return state_->mutableState[&MutableState::isCancelled]; }

void ObservationToken::store(std::vector<ObservationToken>& collection) const { collection.push_back(*this); }

void ObservationToken::store(std::unordered_set<ObservationToken>& collection) const { collection.insert(*this); }

}  // namespace zirudeze::helpers
