#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "helpers/ListenerSlot.hpp"
#include "helpers/ObservationToken.hpp"
#include "testsupport/ThreadState.hpp"

namespace zirudeze::helpers::testing {

// Runs `emit`, holding its first listener call between lookup and start while `remove` runs on another
// thread: whether the removal was still waiting for that call when it started.
inline bool removalWaitsForALookedUpCall(std::function<void()> remove, const std::function<void()>& emit) {
  static std::function<void()> removing;
  static std::optional<velmoria::testsupport::CallOnAnotherThread> removal;
  static bool waited;
  removing = std::move(remove);
  waited = false;
  detail::beforeCallStarts = [] {
    detail::beforeCallStarts = nullptr;
    waited = !removal.emplace(removing).returned();
  };
  emit();
  detail::beforeCallStarts = nullptr;
  removal.reset();
  return waited;
}

// What every emitter of listeners promises of a removal, with `attach` registering `heard` for each event
// and `emit` sending one to every listener. No call starts once a removal has returned, whether an earlier
// listener of the event or another thread removed it; a removal waits for a call looked up and not yet
// started, and never for one under way, which may be waiting for the remover (a lock it holds, or its own
// removal) and goes on to its end. Removing a listener lets go of what it owns, with nothing locked.
inline void expectRemovalsHold(const std::function<ObservationToken(std::function<void()>)>& attach,
                               const std::function<void()>& emit) {
  std::promise<void> reached;
  std::promise<void> letGo;
  bool wentOn = false;
  int heard = 0;
  std::optional<ObservationToken> busy, byListener, byThread;
  busy = attach([&, proceed = letGo.get_future().share()] {
    byListener->remove();
    reached.set_value();
    proceed.wait();
    busy->remove();
    wentOn = true;
  });
  byListener = attach([&] { ++heard; });
  byThread = attach([&] { ++heard; });
  std::thread emitting(emit);
  reached.get_future().wait();
  {
    const velmoria::testsupport::CallOnAnotherThread removal([&] { byThread->remove(), busy->remove(); });
    EXPECT_TRUE(velmoria::testsupport::eventually([&] { return removal.returned(); }))
        << "the removal waited for the call under way";
    letGo.set_value();
  }
  emitting.join();
  EXPECT_TRUE(wentOn);
  EXPECT_EQ(heard, 0);

  const auto looked = attach([&] { ++heard; });
  EXPECT_TRUE(removalWaitsForALookedUpCall([&] { looked.remove(); }, emit));
  EXPECT_EQ(heard, 1);

  auto owned = std::make_shared<ObservationToken>(attach([&] { ++heard; }));
  const auto owner = attach([owned] {});
  owned.reset();
  const auto removed = std::make_shared<std::promise<void>>();
  // Detached: were the removal to lock up, the test still ends and says so.
  std::thread([owner, removed] { owner.remove(), removed->set_value(); }).detach();
  ASSERT_EQ(removed->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  emit();
  EXPECT_EQ(heard, 1);
}

}  // namespace zirudeze::helpers::testing
