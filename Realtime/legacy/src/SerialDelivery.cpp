/*
 * Runs queued work one piece at a time from a mutex-guarded deque, where draining_ marks that some
 * thread owns the queue. post enqueues and, if its claim wins, hands the queue to a task-thread
 * job; add only enqueues and relies on whoever runs the queue next. A caller can instead claim the
 * queue and run it itself with runClaimed, which hands any remainder to a task thread. next clears
 * draining_ when it finds the queue empty, so the next post or claim starts a new drain.
 */
#include "SerialDelivery.hpp"

#include <utility>

#include "concurrency/TaskExecutor.hpp"
#include "issuereporting/ReportIssue.hpp"

namespace zirudeze::realtime {

namespace {

// Per-thread nesting depth of run, read by delivering().
thread_local int deliveries = 0;
// The hold of the work running on this thread.
thread_local const std::shared_ptr<void>* runningHold = nullptr;

void run(const std::function<void()>& work, const std::shared_ptr<void>& hold) {
  ++deliveries;
  // Saves the outer hold so that nested runs restore it, and add always takes the innermost
  // running work's hold.
  const auto* const outer = std::exchange(runningHold, &hold);
  try {
    work();
  } catch (...) {
    // A report's handler or a callback has nobody to throw to: the work after it still runs.
    VM_REPORT_ERROR(std::current_exception(), "Work of the legacy realtime socket threw; it is dropped");
  }
  runningHold = outer;
  --deliveries;
}

}  // namespace

void SerialDelivery::post(std::function<void()> work, std::shared_ptr<void> hold) {
  enqueue(Work{std::move(work), std::move(hold)});
  if (claim()) handOff();
}

void SerialDelivery::add(std::function<void()> work) {
  // Copying the running work's shared_ptr keeps its hold alive until this queued work has run too.
  enqueue(Work{std::move(work), runningHold != nullptr ? *runningHold : nullptr});
}

void SerialDelivery::enqueue(Work work) {
  velmoria::base::MutexLock lock(mutex_);
  queue_.push_back(std::move(work));
}

std::optional<std::size_t> SerialDelivery::claim() {
  velmoria::base::MutexLock lock(mutex_);
  if (draining_ || queue_.empty()) return std::nullopt;
  draining_ = true;
  return queue_.size();
}

void SerialDelivery::runClaimed(std::size_t count) {
  for (; count > 0; --count) {
    const auto work = next();
    if (!work) return;
    run(work->run, work->hold);
  }
  {
    velmoria::base::MutexLock lock(mutex_);
    if (queue_.empty()) {
      draining_ = false;
      return;
    }
  }
  handOff();
}

bool SerialDelivery::delivering() noexcept { return deliveries > 0; }

void SerialDelivery::handOff() {
  concurrency::submitTaskJob(std::make_shared<concurrency::TaskJob>([self = shared_from_this()] { self->drain(); }));
}

void SerialDelivery::drain() {
  while (const auto work = next()) run(work->run, work->hold);
}

std::optional<SerialDelivery::Work> SerialDelivery::next() {
  velmoria::base::MutexLock lock(mutex_);
  if (queue_.empty()) {
    draining_ = false;
    return std::nullopt;
  }
  Work work = std::move(queue_.front());
  queue_.pop_front();
  return work;
}

}  // namespace zirudeze::realtime
