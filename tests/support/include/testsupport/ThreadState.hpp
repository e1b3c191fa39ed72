#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "testsupport/Eventually.hpp"

namespace velmoria::testsupport {

// Whether `thread` of this process sleeps (waits for a lock, a condition or input) rather than runs.
inline bool isSleeping(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the name in parentheses, which may itself hold ") ".
  const auto close = line.rfind(") ");
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Runs `call` on a thread of its own; made once the call returned or came to a wait the test cannot see.
class CallOnAnotherThread {
 public:
  explicit CallOnAnotherThread(std::function<void()> call)
      : thread_([this, call = std::move(call)] {
          id_ = ::gettid();
          call();
          returned_ = true;
        }) {
    eventually([&] { return returned_ || (id_ != 0 && isSleeping(id_)); });
  }
  ~CallOnAnotherThread() { thread_.join(); }

  bool returned() const { return returned_; }

 private:
  std::atomic<pid_t> id_{0};
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

}  // namespace velmoria::testsupport
