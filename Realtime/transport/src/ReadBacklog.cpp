#include "realtime/transport/ReadBacklog.hpp"

#include <utility>

namespace zirudeze::realtime::transport {

ReadBacklog::ReadBacklog(std::function<void()> pause, std::function<void()> resume)
    : pause_(std::move(pause)), resume_(std::move(resume)) {}

std::shared_ptr<void> ReadBacklog::hold(const std::shared_ptr<ReadBacklog>& backlog, std::size_t payloadBytes) {
  struct Hold {
    std::shared_ptr<ReadBacklog> backlog;
    std::size_t weight;
    ~Hold() { backlog->release(weight); }
  };
  const std::size_t weight = payloadBytes + kFrameWeight;
  backlog->add(weight);
  return std::shared_ptr<Hold>(new Hold{backlog, weight});
}

void ReadBacklog::add(std::size_t weight) {
  bool pause = false;
  {
    const velmoria::base::MutexLock lock(mutex_);
    waiting_ += weight;
    pause = !paused_ && waiting_ > kBound;
    paused_ = paused_ || pause;
  }
  if (pause) pause_();
}

void ReadBacklog::release(std::size_t weight) {
  bool resume = false;
  {
    const velmoria::base::MutexLock lock(mutex_);
    waiting_ -= weight;
    resume = paused_ && waiting_ <= kBound / 2;
    paused_ = paused_ && !resume;
  }
  if (resume) resume_();
}

}  // namespace zirudeze::realtime::transport
