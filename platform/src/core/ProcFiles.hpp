#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

// What the scanner and the tree kill both read of /proc, and the pidfd calls they share.
namespace velmoria::platform::detail {

// Through syscall(2): the C library's declarations are not usable from C++ on every system we build on.
int openPidfd(pid_t pid);
int sendSignal(int pidfd, int sig);
// Whether the process behind the pidfd has exited (a zombie not yet reaped has).
bool pidfdEnded(int pidfd);

// Reads a small /proc file whole; empty when it cannot be read.
std::string readSmall(const std::string& path, std::size_t limit = 256 * 1024);

// Opens of /proc refused for want of descriptors (EMFILE, ENFILE) since the last call, and the error of the
// last one; the scanner names them in the trace once a scan. Main thread only, as the scanner.
struct DescriptorShortage {
  std::size_t refused = 0;
  int error = 0;
};
DescriptorShortage takeDescriptorShortage();
// Counts an open that failed with `error`, when that was for want of descriptors.
void noteOpenFailure(int error);

// A /proc entry's name as a pid; nothing for any other name.
std::optional<pid_t> parsePid(const char* name);

}  // namespace velmoria::platform::detail
