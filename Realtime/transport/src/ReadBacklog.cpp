#include "realtime/transport/ReadBacklog.hpp"

#include <utility>

namespace zirudeze::realtime::transport {

struct ReadBacklog::Hold {
  Hold(std::shared_ptr<ReadBacklog> counted, std::size_t frameWeight)
      : backlog(std::move(counted)), weight(frameWeight) {
    backlog->add(weight);
  }
  ~Hold() { backlog->release(weight); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  const std::shared_ptr<ReadBacklog> backlog;
  const std::size_t weight;
};

ReadBacklog::ReadBacklog(std::function<void()> pause, std::function<void()> resume)
    : pause_(std::move(pause)), resume_(std::move(resume)) {}

std::shared_ptr<void> ReadBacklog::hold(const std::shared_ptr<ReadBacklog>& backlog, std::size_t payloadBytes) {
  return std::make_shared<Hold>(backlog, payloadBytes + kFrameWeight);
}

// The flag makes pauses and resumes alternate. A release that finds no pause yet is followed by the
// release of the hold whose add is about to set it, so no pause outlasts what waits.
void ReadBacklog::add(std::size_t weight) {
  const std::size_t now = waiting_.fetch_add(weight, std::memory_order_acq_rel) + weight;
  if (now > kBound && !paused_.load(std::memory_order_acquire) && !paused_.exchange(true, std::memory_order_acq_rel))
    pause_();
}

void ReadBacklog::release(std::size_t weight) {
  const std::size_t now = waiting_.fetch_sub(weight, std::memory_order_acq_rel) - weight;
  if (now <= kBound / 2 && paused_.load(std::memory_order_acquire) &&
      paused_.exchange(false, std::memory_order_acq_rel))
    resume_();
}

}  // namespace zirudeze::realtime::transport
