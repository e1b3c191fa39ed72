#include "platform/ProcessScanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "ProcFiles.hpp"
#include "platform/BlockingTrace.hpp"
#include "platform/DesktopFileId.hpp"

namespace velmoria::platform {

using detail::openPidfd;
using detail::parsePid;
using detail::readSmall;

namespace {

std::optional<std::string> environValue(std::string_view environ, std::string_view name) {
  std::size_t start = 0;
  while (start < environ.size()) {
    auto end = environ.find('\0', start);
    if (end == std::string_view::npos) end = environ.size();
    const auto item = environ.substr(start, end - start);
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string unifiedCgroup(const std::string& text) {
  // Prefer the cgroup v2 line ("0::/..."); else the systemd named hierarchy.
  std::string fallback;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("0::", 0) == 0) return line.substr(3);
    if (line.find(":name=systemd:") != std::string::npos) fallback = line.substr(line.rfind(':') + 1);
    start = end + 1;
  }
  return fallback;
}

// Scans in which a new process that has exec'd is looked at again (about two seconds at the workspace's
// 250 ms); in which a fork that has not is looked at at every scan (about ten seconds); and how often an
// older process that is no app is looked at after that (about once a second).
constexpr std::uint64_t kLauncherScans = 8;
constexpr std::uint64_t kYoungScans = 40;
constexpr std::uint64_t kRecheckEvery = 4;

// Scans that may go by without reading /proc's listing, and the most pids handed out since the last scan
// that are looked up one by one rather than through the listing.
constexpr std::uint64_t kWalkAtLeastEvery = 8;
// Scans between looks at the application folders for added or changed entries.
constexpr std::uint64_t kIndexLookEvery = 4;
constexpr unsigned long kProbeAtMost = 64;

// The pid the kernel handed out last: the last field of loadavg. Nothing when it cannot be read (a /proc
// without it), and then every scan reads the listing.
std::optional<unsigned long> parseLastPid(std::string_view view) {
  while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) view.remove_suffix(1);
  const auto space = view.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  view.remove_prefix(space + 1);
  unsigned long pid = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (ec != std::errc{} || end != view.data() + view.size()) return std::nullopt;
  return pid;
}

std::vector<std::string> commandLine(const std::string& dir) {
  const std::string text = readSmall(dir + "/cmdline", 64 * 1024);
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    argv.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return argv;
}

// The program a command line's first word names: a path as it is, a bare name through PATH; nothing for a
// relative path, which only the process's own folder would resolve.
std::string programNamedBy(const std::string& word) {
  if (word.empty() || (word.front() != '/' && word.find('/') != std::string::npos)) return {};
  return resolveProgram(word).value_or(std::string());
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::string listed(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// What of a process's identity an exec hands on to its new program: what its launch told, not its windows
// or its parent's apps, which are read afresh.
ProcessIdentity carried(const ProcessIdentity& identity) {
  return identity.exact() || identity.by == IdentityEvidence::execBare ? identity : ProcessIdentity{};
}

}  // namespace

ProcessScanner::ProcessScanner(std::shared_ptr<DesktopEntryIndex> index, std::filesystem::path procRoot)
    : procRoot_(std::move(procRoot)),
      index_(index ? std::move(index) : std::make_shared<DesktopEntryIndex>()),
      uid_(::geteuid()) {}

ProcessScanner::~ProcessScanner() = default;

std::optional<unsigned long> ProcessScanner::readLastPid() {
  // Kept open: read afresh from its start at every scan, one call instead of three.
  if (!loadavgFd_.valid())
    loadavgFd_ = base::FileDescriptor(::open((procRoot_ / "loadavg").c_str(), O_RDONLY | O_CLOEXEC));
  if (!loadavgFd_.valid()) return std::nullopt;
  char text[256];
  const ssize_t n = ::pread(loadavgFd_.get(), text, sizeof text, 0);
  if (n <= 0) return std::nullopt;
  return parseLastPid(std::string_view(text, static_cast<std::size_t>(n)));
}

std::string ProcessScanner::executableOf(pid_t pid) {
  // Relative to /proc kept open: the link is read for many processes at every scan.
  if (!procFd_.valid()) procFd_ = base::FileDescriptor(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd_.valid()) return {};
  char link[32];
  std::snprintf(link, sizeof link, "%d/exe", static_cast<int>(pid));
  char target[4096];
  const ssize_t n = ::readlinkat(procFd_.get(), link, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

bool ProcessScanner::admit(pid_t pid, int dirFd, const char* name, std::optional<ino_t> listedInode) {
  auto it = known_.find(pid);
  // The listing carries each process's inode: the same one is the same process, which needs no further
  // look. A changed one may still be the same process (procfs may drop and remake it), so the start time
  // decides.
  if (it != known_.end() && listedInode && it->second.inode == *listedInode) {
    it->second.seen = true;
    return false;
  }
  struct stat st {};
  if (::fstatat(dirFd, name, &st, 0) != 0) return false;
  std::string path = procRoot_.string();
  path += '/';
  path += name;
  path += "/stat";
  const auto stat = parseProcStat(readSmall(path, 4096));
  if (!stat) return false;
  if (it != known_.end() && it->second.startTime != stat->startTime) {
    known_.erase(it);  // the pid was reused
    it = known_.end();
  }
  bool added = false;
  if (it == known_.end()) {
    Known k;
    k.startTime = stat->startTime;
    k.parent = stat->parent;
    k.forked = stat->forkedWithoutExec();
    k.kernel = stat->kernelThread();
    k.foreign = st.st_uid != uid_ || k.kernel;
    k.firstScan = scans_;
    it = known_.emplace(pid, std::move(k)).first;
    added = !it->second.foreign;
  }
  it->second.inode = st.st_ino;
  it->second.seen = true;
  return added;
}

std::vector<pid_t> ProcessScanner::walk() {
  std::vector<pid_t> fresh;
  for (auto& [pid, k] : known_) k.seen = false;
  DIR* dir = ::opendir(procRoot_.c_str());
  if (dir == nullptr) {
    known_.clear();
    return fresh;
  }
  const int dfd = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    const auto pid = parsePid(item->d_name);
    if (pid && admit(*pid, dfd, item->d_name, item->d_ino)) fresh.push_back(*pid);
  }
  ::closedir(dir);
  std::erase_if(known_, [](const auto& kv) { return !kv.second.seen; });
  return fresh;
}

std::vector<pid_t> ProcessScanner::probe(unsigned long after, unsigned long upTo) {
  std::vector<pid_t> fresh;
  const int dfd = ::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fresh;
  for (unsigned long candidate = after + 1; candidate <= upTo; ++candidate) {
    const auto pid = static_cast<pid_t>(candidate);
    // Most pids handed out since the last scan went to threads, or to processes that are gone already;
    // a pidfd is refused for both.
    const int fd = openPidfd(pid);
    if (fd < 0) continue;
    ::close(fd);
    const std::string name = std::to_string(pid);
    if (admit(pid, dfd, name.c_str(), std::nullopt)) fresh.push_back(pid);
  }
  ::close(dfd);
  return fresh;
}

void ProcessScanner::forgetEndedApps() {
  std::erase_if(known_, [](const auto& kv) { return !kv.second.apps.empty() && kv.second.apps.front()->hasEnded(); });
}

bool ProcessScanner::dueForAnotherLook(pid_t pid, const Known& k) const {
  if (k.kernel || k.firstScan == scans_) return false;
  if (k.unsettled) return true;
  const std::uint64_t age = scans_ - k.firstScan;
  // A launcher (env, a shell's exec) mostly replaces itself with the app within moments of starting, a
  // fork may take its time; either may exec the app at any age, after a wrapper's setup or a wait.
  if (age < (k.forked ? kYoungScans : kLauncherScans)) return true;
  return (scans_ + static_cast<std::uint64_t>(pid)) % kRecheckEvery == 0;
}

bool ProcessScanner::changedSinceLastLook(pid_t pid, Known& k) {
  char name[16];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  if (k.foreign) {
    // Another user's process is looked at only for its owner: a launcher may drop to ours.
    struct stat st {};
    if (!procFd_.valid()) procFd_ = base::FileDescriptor(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd_.valid() || ::fstatat(procFd_.get(), name, &st, 0) != 0 || st.st_uid != uid_) return false;
    const auto stat = parseProcStat(readSmall((procRoot_ / name / "stat").string(), 4096));
    if (!stat || stat->startTime != k.startTime) return false;
    k.foreign = false;
    k.forked = stat->forkedWithoutExec();
    if (blockingtrace::enabled()) blockingtrace::write("pid " + std::string(name) + " now runs as ours");
    return true;
  }
  // The kernel's flag clears at the exec, even one of the program the fork already runs. Its stat costs
  // several looks at the executable, and many forks never exec (workers, a browser's renderers): past its
  // first scans a fork is looked at for a change of program only, like any other process.
  const bool flagRead = k.forked && scans_ - k.firstScan < kYoungScans;
  if (flagRead) {
    const auto stat = parseProcStat(readSmall((procRoot_ / name / "stat").string(), 4096));
    if (!stat || stat->startTime != k.startTime || stat->forkedWithoutExec()) return false;
  }
  const auto exe = executableOf(pid);
  if (exe.empty()) {
    struct stat st {};
    if (::fstatat(procFd_.get(), name, &st, 0) == 0 && st.st_uid != uid_) {
      k.foreign = true;
      return false;
    }
    // Its program hidden, its command line tells of an exec the fork flag did not.
    if (!flagRead && commandLine((procRoot_ / name).string()) == k.hiddenCommand) return false;
  } else if (exe == k.exe && !k.unsettled && !flagRead) {
    return false;
  }
  if (blockingtrace::enabled()) {
    blockingtrace::write("pid " + std::string(name) +
                         (k.unsettled   ? " looked at again: its command line was not there yet"
                          : exe.empty() ? " exec'd, its program hidden (was " + k.exe + ")"
                                        : " exec'd " + exe + " (was " + k.exe + ")"));
  }
  k.forked = false;
  return true;
}

void ProcessScanner::read(pid_t pid, Known& k) {
  const std::string dir = (procRoot_ / std::to_string(pid)).string();
  k.earlier = carried(k.identity);
  k.launched.reset();
  k.scope.reset();
  k.exec.clear();
  k.execWords = 0;
  k.unsettled = false;
  k.exe = executableOf(pid);
  k.hiddenCommand.clear();
  if (k.exe.empty()) {
    // A sandbox in a user namespace of its own hides its processes' executables, not their command lines.
    k.hiddenCommand = commandLine(dir);
    if (!k.hiddenCommand.empty()) k.exe = programNamedBy(k.hiddenCommand.front());
  }
  k.cgroup = unifiedCgroup(readSmall(dir + "/cgroup"));

  // A fork still holds its parent's environment, which never names the fork's own pid.
  const std::string environ = k.forked ? std::string() : readSmall(dir + "/environ");
  if (const auto file = environValue(environ, "GIO_LAUNCHED_DESKTOP_FILE")) {
    const auto launchedPid = environValue(environ, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    if (launchedPid && *launchedPid == std::to_string(pid)) {
      // The terminal started for a terminal app's entry stays the terminal, which may serve windows of
      // anything from then on: the app is the program it runs for the entry.
      const auto id = desktopFileIdFromEntryPath(*file);
      const DesktopEntry* entry = id ? index_->entry(*id) : nullptr;
      if (!entry || !entry->terminal) k.launched = id;
    }
  }
  if (const auto id = desktopFileIdFromCgroup(k.cgroup); id && index_->entry(*id)) {
    // Only the scope's first process stands for the app, not what it started.
    const auto parent = known_.find(k.parent);
    if (parent == known_.end() || parent->second.cgroup != k.cgroup) k.scope = *id;
  }
  // What the launch told outweighs any command line.
  if (k.launched || k.scope) return;
  if (k.exe.empty() || !index_->mayMatch(k.exe)) {
    if (k.forked && k.firstScan > 1 && blockingtrace::enabled()) {
      blockingtrace::write("pid " + std::to_string(pid) + " is a fork of " + std::to_string(k.parent) +
                           " that has not exec'd yet (runs " + k.exe + ")");
    }
    return;
  }
  const auto argv = k.hiddenCommand.empty() ? commandLine(dir) : k.hiddenCommand;
  if (argv.empty()) {
    // Inside its exec the new program shows before its arguments do.
    k.unsettled = true;
    return;
  }
  auto match = index_->matchCommand(k.exe, argv);
  if (match.ids.empty() && blockingtrace::enabled()) {
    blockingtrace::write("pid " + std::to_string(pid) + " runs " + k.exe + " as \"" + joined(argv) +
                         "\", which no entry's Exec starts");
  }
  k.exec = std::move(match.ids);
  k.execWords = match.words;
}

void ProcessScanner::decide(pid_t pid, Known& k) {
  ProcessEvidence evidence;
  evidence.launched = k.launched;
  evidence.scope = k.scope;
  if (const auto claims = windowClaims_.find(pid); claims != windowClaims_.end()) {
    evidence.namedWindows = claims->second.named;
    evidence.guessedWindows = claims->second.guessed;
    if (!evidence.namedWindows.empty() && !k.exe.empty()) {
      evidence.sameProgram = index_->entriesRunning(k.exe, commandLine((procRoot_ / std::to_string(pid)).string()));
    }
  }
  evidence.exec = k.exec;
  evidence.execWords = k.execWords;
  if (const auto parent = known_.find(k.parent); parent != known_.end()) {
    evidence.runsParentProgram = !k.exe.empty() && parent->second.exe == k.exe;
  }
  if (const auto* owning = appsOwning(k.parent)) {
    for (const auto& app : *owning) evidence.parent.push_back(*app->bundleIdentifier());
  }
  evidence.earlier = k.earlier;
  ProcessIdentity identity = identifyProcess(evidence);

  const bool own = identity.by != IdentityEvidence::parent && identity.by != IdentityEvidence::none;
  std::vector<std::shared_ptr<ProcessApplication>> apps;
  for (const auto& id : own ? identity.ids : std::vector<std::string>{}) {
    // The same app keeps its object (and pidfd); a process that is another app now gets a new one.
    const auto kept =
        std::find_if(k.apps.begin(), k.apps.end(), [&](const auto& app) { return app->bundleIdentifier() == id; });
    auto app = kept != k.apps.end() ? *kept : takeApp(pid, k, id);
    if (!app) {
      // Gone, or its pid taken by another process since it was read.
      identity = {};
      apps.clear();
      break;
    }
    apps.push_back(std::move(app));
  }
  const bool changed = identity.ids != k.identity.ids || identity.by != k.identity.by;
  if (changed && blockingtrace::enabled() && !k.unsettled) {
    std::string line = "pid " + std::to_string(pid) + " (parent " + std::to_string(k.parent) + ") ";
    if (identity.by == IdentityEvidence::none) {
      line += "is no app";
    } else if (identity.by == IdentityEvidence::parent) {
      line += "is part of its parent's app";
    } else {
      line += "is " + listed(identity.ids) + " by " + evidenceName(identity.by);
      if (identity == k.earlier) line += ", kept through its exec";
    }
    blockingtrace::write(line + ": " + k.exe);
  }
  k.identity = std::move(identity);
  k.apps = std::move(apps);
}

std::shared_ptr<ProcessApplication> ProcessScanner::takeApp(pid_t pid, const Known& k, const std::string& id) {
  // Take the pidfd now and check it still is the process we read about: a pid reused in between has
  // another start time.
  const int fd = openPidfd(pid);
  const auto stat = parseProcStat(readSmall((procRoot_ / std::to_string(pid) / "stat").string(), 4096));
  if (!stat || stat->startTime != k.startTime) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (fd < 0 && blockingtrace::enabled()) blockingtrace::write("pid " + std::to_string(pid) + " has no pidfd");
  const DesktopEntry* entry = index_->entry(id);
  std::optional<std::string> name = entry ? entry->localizedName(messagesLocale()) : std::nullopt;
  return std::make_shared<ProcessApplication>(pid, k.startTime, fd, id, std::move(name), procRoot_, ledger_);
}

std::vector<std::shared_ptr<ProcessApplication>> ProcessScanner::scan() {
  const auto began = std::chrono::steady_clock::now();
  // What survived a kill since the last scan is killed again, before anything else is looked at.
  if (!ledger_->empty()) ledger_->recheck(procRoot_);
  // An app installed a moment ago may wait a second to be known; looking at every folder at every poll
  // would cost more than the poll itself.
  const bool entriesChanged = scans_ % kIndexLookEvery == 0 && index_->refreshIfChanged() && scans_ > 0;
  ++scans_;
  // Read before the listing: a process started after it moves the pid for the next scan.
  const auto lastPid = readLastPid();
  std::vector<pid_t> fresh;
  if (!lastPid || !lastPid_ || scans_ - lastWalk_ >= kWalkAtLeastEvery) {
    fresh = walk();
    lastWalk_ = scans_;
  } else {
    // Pids are handed out in rising order: only those since the last scan can be new processes. Many
    // of them, or the count starting over, and the listing is read instead.
    if (*lastPid > *lastPid_ && *lastPid - *lastPid_ <= kProbeAtMost && procRoot_ == "/proc") {
      fresh = probe(*lastPid_, *lastPid);
    } else if (*lastPid != *lastPid_) {
      fresh = walk();
      lastWalk_ = scans_;
    }
    forgetEndedApps();
  }
  lastPid_ = lastPid;
  const std::size_t freshCount = fresh.size();
  std::size_t looked = 0;
  for (auto& [pid, k] : known_) {
    // Installed or changed entries may account for processes that were no app until now.
    if (entriesChanged && !k.foreign && k.apps.empty() && k.firstScan != scans_) {
      fresh.push_back(pid);
      continue;
    }
    if (!dueForAnotherLook(pid, k)) continue;
    ++looked;
    if (changedSinceLastLook(pid, k)) fresh.push_back(pid);
  }

  // Parents before children, so a child can be told apart from the app that started it.
  std::sort(fresh.begin(), fresh.end());
  std::vector<pid_t> windowed;
  if (windowsChanged_ || entriesChanged) {
    // The processes that windows named before and now are decided again.
    for (const auto& [pid, claims] : windowClaims_) windowed.push_back(pid);
    windowClaims_ = claimWindows(windows_, index_->entries());
    windowsChanged_ = false;
    for (const auto& [pid, claims] : windowClaims_) windowed.push_back(pid);
    std::sort(windowed.begin(), windowed.end());
  }
  for (const pid_t pid : fresh) {
    Known& k = known_[pid];
    read(pid, k);
    decide(pid, k);
  }
  for (const pid_t pid : windowed) {
    const auto it = known_.find(pid);
    if (it != known_.end() && !it->second.foreign && !std::binary_search(fresh.begin(), fresh.end(), pid))
      decide(pid, it->second);
  }

  std::vector<std::shared_ptr<ProcessApplication>> apps;
  for (const auto& [pid, k] : known_) apps.insert(apps.end(), k.apps.begin(), k.apps.end());
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return a->processIdentifier() < b->processIdentifier(); });
  if (!fresh.empty() && blockingtrace::enabled()) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", ms);
    blockingtrace::write("scan " + std::to_string(scans_) + ": " + std::to_string(known_.size()) + " processes, " +
                         std::to_string(freshCount) + " new of ours, " + std::to_string(looked) + " looked at again, " +
                         std::to_string(fresh.size() - freshCount) + " exec'd, " + std::to_string(apps.size()) +
                         " apps, " + took + " ms");
  }
  return apps;
}

void ProcessScanner::setWindows(std::vector<TopLevelWindow> windows) {
  windows_ = std::move(windows);
  windowsChanged_ = true;
}

const std::vector<std::shared_ptr<ProcessApplication>>* ProcessScanner::appsOwning(pid_t pid) const {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const auto it = known_.find(pid);
    if (it == known_.end()) return nullptr;
    if (!it->second.apps.empty()) return &it->second.apps;
    pid = it->second.parent;
  }
  return nullptr;
}

std::shared_ptr<ProcessApplication> ProcessScanner::applicationOwning(pid_t pid) {
  const auto* apps = appsOwning(pid);
  return apps ? apps->front() : nullptr;
}

}  // namespace velmoria::platform
