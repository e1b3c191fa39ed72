#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "helpers/ListenerSlot.hpp"
#include "testsupport/ThreadState.hpp"

namespace zirudeze::helpers::testing {

// Runs `emit`, holding its first listener call after its lookup, and while it is held runs `remove` on
// another thread: whether the removal was still waiting for that call to start (a removal that returned
// first, or no held call, says no).
inline bool removalWaitsForALookedUpCall(std::function<void()> remove, const std::function<void()>& emit) {
  static std::function<void()> removing;
  static std::optional<velmoria::testsupport::CallOnAnotherThread> removal;
  static std::optional<bool> waited;
  removing = std::move(remove);
  waited.reset();
  detail::beforeCallStarts = [] {
    if (waited) return;
    removal.emplace(removing);
    waited = !removal->returned();
  };
  emit();
  detail::beforeCallStarts = nullptr;
  removal.reset();
  return waited.value_or(false);
}

}  // namespace zirudeze::helpers::testing
