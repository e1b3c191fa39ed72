#include "platform/ProcessTreeKill.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "ProcFiles.hpp"
#include "platform/BlockingTrace.hpp"

namespace velmoria::platform {

using detail::openPidfd;
using detail::parsePid;
using detail::pidfdEnded;
using detail::readSmall;
using detail::sendSignal;

std::optional<ProcStat> parseProcStat(std::string_view text) {
  // The command name may hold spaces and parentheses: fields start after the last ")".
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  ProcStat stat;
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j == i) break;
    ++field;
    const auto token = rest.substr(i, j - i);
    const auto parse = [&token](auto& value) {
      return std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{};
    };
    if (field == 3) {
      stat.state = token.front();
    } else if (field == 4) {
      if (!parse(stat.parent)) return std::nullopt;
    } else if (field == 6) {
      if (!parse(stat.session)) return std::nullopt;
    } else if (field == 7) {
      if (!parse(stat.terminal)) return std::nullopt;
    } else if (field == 9) {
      if (!parse(stat.flags)) return std::nullopt;
    } else if (field == 22) {
      if (!parse(stat.startTime)) return std::nullopt;
      return stat;
    }
    i = j;
  }
  return std::nullopt;
}

ProcessApplication::ProcessApplication(pid_t pid, unsigned long long startTime, std::string bundleID,
                                       std::optional<std::string> name, std::filesystem::path procRoot,
                                       std::shared_ptr<KillLedger> ledger)
    : pid_(pid),
      startTime_(startTime),
      bundleID_(std::move(bundleID)),
      name_(std::move(name)),
      procRoot_(std::move(procRoot)),
      ledger_(std::move(ledger)) {}

namespace {

std::string pidList(const std::vector<HeldProcess>& held) {
  std::string out;
  for (const auto& h : held) out += (out.empty() ? "" : " ") + std::to_string(h.pid);
  return out;
}

// The children of every thread of a process, from the kernel's own lists; nothing where it keeps none.
std::optional<std::vector<pid_t>> listedChildren(const std::filesystem::path& procRoot, pid_t pid) {
  const auto tasks = procRoot / std::to_string(pid) / "task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return std::vector<pid_t>{};  // gone already
  std::vector<pid_t> out;
  bool listed = false;
  while (const dirent* item = ::readdir(dir)) {
    if (!parsePid(item->d_name)) continue;
    const auto file = tasks / item->d_name / "children";
    if (::access(file.c_str(), R_OK) != 0) continue;
    listed = true;
    const std::string text = readSmall(file.string(), 64 * 1024);
    for (std::size_t i = 0; i < text.size();) {
      const auto end = text.find(' ', i);
      const std::string word = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      if (const auto child = parsePid(word.c_str())) out.push_back(*child);
      if (end == std::string::npos) break;
      i = end + 1;
    }
  }
  ::closedir(dir);
  if (!listed) return std::nullopt;
  return out;
}

// Parent to child for every process in the listing.
std::unordered_multimap<pid_t, pid_t> parentLinks(const std::filesystem::path& procRoot) {
  std::unordered_multimap<pid_t, pid_t> links;
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return links;
  while (const dirent* item = ::readdir(dir)) {
    const auto pid = parsePid(item->d_name);
    if (!pid) continue;
    const auto stat = parseProcStat(readSmall((procRoot / item->d_name / "stat").string(), 4096));
    if (stat && !stat->kernelThread()) links.emplace(stat->parent, *pid);
  }
  ::closedir(dir);
  return links;
}

// Waits a moment, at most about 20 ms in all, until each held process has stopped or ended.
void waitUntilStopped(const std::vector<HeldProcess>& held, const std::filesystem::path& procRoot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool all = true;
    for (const auto& h : held) {
      if (pidfdEnded(h.pidfd.get())) continue;
      const auto stat = parseProcStat(readSmall((procRoot / std::to_string(h.pid) / "stat").string(), 4096));
      if (stat && stat->state != 'T' && stat->state != 't' && stat->state != 'Z' && stat->state != 'X') {
        all = false;
        break;
      }
    }
    if (all) return;
    ::usleep(200);
  }
}

}  // namespace

std::size_t holdProcessTree(std::vector<HeldProcess>& held, const std::filesystem::path& procRoot,
                            const SparesProcess& spares) {
  const pid_t self = ::getpid();
  std::size_t added = 0;
  // Asked once each: the rounds read the same children again.
  std::unordered_set<pid_t> spared;
  // Each round reads every parent link afresh, once the held processes have stopped: a stop takes effect
  // only when its process next leaves the kernel, so one inside a fork would add its child after the read.
  for (int round = 0; round < 16; ++round) {
    waitUntilStopped(held, procRoot);
    // The children the kernel lists per thread, where it does; else every parent link in the listing.
    std::optional<std::unordered_multimap<pid_t, pid_t>> links;
    const auto childrenOf = [&](pid_t parent) {
      if (!links) {
        if (auto listed = listedChildren(procRoot, parent)) return *listed;
        links = parentLinks(procRoot);
      }
      std::vector<pid_t> out;
      const auto [first, last] = links->equal_range(parent);
      for (auto it = first; it != last; ++it) out.push_back(it->second);
      return out;
    };
    std::unordered_set<pid_t> inTree;
    std::deque<pid_t> queue;
    for (const auto& h : held) {
      inTree.insert(h.pid);
      queue.push_back(h.pid);
    }
    std::size_t found = 0;
    while (!queue.empty()) {
      const pid_t parent = queue.front();
      queue.pop_front();
      for (const pid_t child : childrenOf(parent)) {
        // This process and what it started are never part of an app it runs under.
        if (child == self || inTree.count(child) != 0 || spared.count(child) != 0) continue;
        base::FileDescriptor fd(openPidfd(child));
        if (!fd.valid()) continue;
        // The pidfd is the child's only while its parent, held and stopped, is still the one we read.
        const auto stat = parseProcStat(readSmall((procRoot / std::to_string(child) / "stat").string(), 4096));
        if (!stat || stat->parent != parent) continue;
        // A terminal's shell with its jobs gets what closing the app by hand gives it: the hang-up, which the
        // shell hands on to the jobs its user did not protect from it.
        const bool onTerminal = stat->leadsSessionOnTerminal(child);
        if (onTerminal && blockingtrace::enabled()) {
          blockingtrace::write("pid " + std::to_string(child) + " (parent " + std::to_string(parent) +
                               ") leads a session on a terminal: left to its hang-up");
        }
        if (onTerminal || (spares && spares(child, *stat))) {
          spared.insert(child);
          continue;
        }
        sendSignal(fd.get(), SIGSTOP);
        inTree.insert(child);
        queue.push_back(child);
        held.push_back({child, std::move(fd)});
        ++found;
      }
    }
    added += found;
    if (found == 0) break;
  }
  return added;
}

SparesProcess KillLedger::sparesFor(const std::string& bundleID) const {
  if (!boundary_) return {};
  return [boundary = boundary_, bundleID](pid_t pid, const ProcStat& stat) { return boundary(pid, stat, bundleID); };
}

void KillLedger::add(std::string bundleID, std::vector<HeldProcess> held) {
  kills_.push_back({std::move(bundleID), std::move(held), 0});
}

std::vector<pid_t> KillLedger::recheck(const std::filesystem::path& procRoot) {
  constexpr int kChecks = 4;
  std::vector<pid_t> alive;
  for (auto& kill : kills_) {
    std::erase_if(kill.held, [](const HeldProcess& h) { return pidfdEnded(h.pidfd.get()); });
    if (kill.held.empty()) continue;
    ++kill.checks;
    const auto survivors = pidList(kill.held);
    const std::size_t descendants = holdProcessTree(kill.held, procRoot, sparesFor(kill.bundleID));
    for (const auto& h : kill.held) {
      sendSignal(h.pidfd.get(), SIGKILL);
      alive.push_back(h.pid);
    }
    if (blockingtrace::enabled()) {
      blockingtrace::write("kill of " + kill.bundleID + " survived by pid " + survivors + " (" +
                           std::to_string(descendants) + " new descendants), killed again" +
                           (kill.checks >= kChecks ? ", given up" : ""));
    }
    if (kill.checks >= kChecks) kill.held.clear();
  }
  std::erase_if(kills_, [](const Kill& kill) { return kill.held.empty(); });
  return alive;
}

bool ProcessApplication::forceTerminate() {
  const auto statPath = (procRoot_ / std::to_string(pid_) / "stat").string();
  base::FileDescriptor pidfd(openPidfd(pid_));
  const int pidfdError = errno;
  // Read after the pidfd was taken: while that has not ended, the pid is still its process's.
  const auto stat = parseProcStat(readSmall(statPath));
  const bool same = stat && stat->startTime == startTime_;
  bool sent = false;
  std::size_t descendants = 0;
  int error = ESRCH;
  std::string note;
  if (!pidfd.valid() && pidfdError != ESRCH) {
    // No pidfd (an old kernel, no descriptor left): the process alone, while the pid has the start time we saw.
    sent = same && ::kill(pid_, SIGKILL) == 0;
    if (!sent && same) error = errno;
    note = std::string(" (no pidfd: ") + std::strerror(pidfdError) + ")";
  } else if (pidfd.valid() && same && !pidfdEnded(pidfd.get())) {
    std::vector<HeldProcess> held;
    held.push_back({pid_, std::move(pidfd)});
    const int root = held.front().pidfd.get();
    if (sendSignal(root, SIGSTOP) == 0 && procRoot_ == "/proc") {
      descendants = holdProcessTree(held, procRoot_, ledger_ ? ledger_->sparesFor(bundleID_) : SparesProcess());
    }
    sent = sendSignal(root, SIGKILL) == 0;
    error = errno;
    for (std::size_t i = 1; i < held.size(); ++i) sendSignal(held[i].pidfd.get(), SIGKILL);
    if (ledger_) ledger_->add(bundleID_, std::move(held));
  }
  if (blockingtrace::enabled()) {
    blockingtrace::write("kill of " + bundleID_ + ", pid " + std::to_string(pid_) +
                         (sent ? ": sent" : std::string(": failed, ") + std::strerror(error)) + note +
                         (descendants > 0 ? ", and to " + std::to_string(descendants) + " descendants" : ""));
  }
  errno = error;
  return sent;
}

bool ProcessApplication::hasEnded() const {
  if (procRoot_ == "/proc") return ::kill(pid_, 0) != 0 && errno == ESRCH;
  // The pids of another listing are not this system's.
  const auto stat = parseProcStat(readSmall((procRoot_ / std::to_string(pid_) / "stat").string()));
  return !stat || stat->startTime != startTime_;
}

}  // namespace velmoria::platform
