#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace velmoria::platform {

// The user's service manager: it knows which process each service was started with, which /proc cannot tell
// once that process has ended, nor where the launcher's environment overrode the variable naming it.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The pid of the process the service `unit` ("app-org.kde.konsole@0a1b.service") was started with, kept
  // after that process ends; nothing where the manager cannot be asked, knows no such unit or started no
  // process for it.
  virtual std::optional<pid_t> mainProcess(const std::string& unit) = 0;
};

// Asks the user's systemd on the session bus, else on its own socket ($XDG_RUNTIME_DIR/systemd/private, as its
// command-line client does without a bus): a connection per question, each step waiting at most `timeout`
// (the handshake whole seconds); after a manager that did not answer in time, nothing is asked for a minute.
// Nothing where neither answers. One thread at a time.
std::shared_ptr<ServiceManager> userServiceManager(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

}  // namespace velmoria::platform
