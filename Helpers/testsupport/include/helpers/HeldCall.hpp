#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "helpers/ListenerSlot.hpp"
#include "testsupport/ThreadState.hpp"

namespace zirudeze::helpers::testing {

// Runs `emit`, holding its first listener call between lookup and start, and meanwhile `remove` on another
// thread: whether the removal was still waiting for that call to start.
inline bool removalWaitsForALookedUpCall(std::function<void()> remove, const std::function<void()>& emit) {
  static std::function<void()> removing;
  static std::optional<velmoria::testsupport::CallOnAnotherThread> removal;
  static std::optional<bool> waited;
  removing = std::move(remove);
  waited.reset();
  detail::beforeCallStarts = [] {
    if (!waited) waited = !removal.emplace(removing).returned();
  };
  emit();
  detail::beforeCallStarts = nullptr;
  removal.reset();
  return waited.value_or(false);
}

}  // namespace zirudeze::helpers::testing
