#include "platform/ProcessScanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>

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

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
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

ProcessScanner::ProcessScanner(std::shared_ptr<DesktopEntryIndex> index, std::filesystem::path procRoot,
                               std::shared_ptr<ServiceManager> services)
    : procRoot_(std::move(procRoot)),
      index_(index ? std::move(index) : std::make_shared<DesktopEntryIndex>()),
      services_(std::move(services)),
      uid_(::geteuid()) {
  ledger_->setBoundary(
      [this](pid_t pid, const ProcStat& stat, const std::string& killed) { return isAnotherApp(pid, stat, killed); });
}

// Its apps may outlive it: their kills then take every descendant.
ProcessScanner::~ProcessScanner() { ledger_->setBoundary({}); }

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
  const bool added = it == known_.end() || it->second.startTime != stat->startTime;
  Known& k = remember(pid, *stat, st.st_uid != uid_);
  k.inode = st.st_ino;
  k.seen = true;
  return added && !k.foreign;
}

ProcessScanner::Known& ProcessScanner::remember(pid_t pid, const ProcStat& stat, bool foreign) {
  auto it = known_.find(pid);
  if (it != known_.end() && it->second.startTime == stat.startTime) return it->second;
  if (it != known_.end()) {
    // The pid was reused: the process that had it has ended.
    orphanChildrenOf({pid});
    known_.erase(it);
  }
  Known k;
  k.startTime = stat.startTime;
  k.parent = stat.parent;
  k.terminalSession = stat.leadsSessionOnTerminal(pid);
  k.forked = stat.forkedWithoutExec();
  k.kernel = stat.kernelThread();
  k.foreign = foreign || k.kernel;
  k.firstScan = scans_;
  return known_.emplace(pid, std::move(k)).first->second;
}

bool ProcessScanner::launcherEnded(const Known& k) const {
  const auto stat = statOf(k.launcher);
  return !stat || stat->state == 'Z' || stat->startTime > k.startTime;
}

void ProcessScanner::orphanChildrenOf(const std::vector<pid_t>& ended) {
  if (ended.empty()) return;
  const std::unordered_set<pid_t> gone(ended.begin(), ended.end());
  for (auto& [pid, k] : known_) {
    if (k.orphan || k.foreign || gone.count(k.parent) == 0 || gone.count(pid) != 0) continue;
    const auto parent = known_.find(k.parent);
    Known::Orphan orphan;
    if (parent != known_.end()) orphan.parentExe = parent->second.exe;
    if (k.identity.by == IdentityEvidence::parent) {
      if (const auto* owning = appsOwning(k.parent)) {
        for (const auto& app : *owning) orphan.apps.push_back(*app->bundleIdentifier());
      }
      orphaned_.push_back(pid);
    }
    k.orphan = std::move(orphan);
  }
}

std::vector<pid_t> ProcessScanner::walk() {
  std::vector<pid_t> fresh;
  for (auto& [pid, k] : known_) k.seen = false;
  DIR* dir = ::opendir(procRoot_.c_str());
  if (dir == nullptr) {
    // Unread, the listing tells nothing of what ended: what is known stays.
    detail::noteOpenFailure(errno);
    return fresh;
  }
  const int dfd = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    const auto pid = parsePid(item->d_name);
    if (pid && admit(*pid, dfd, item->d_name, item->d_ino)) fresh.push_back(*pid);
  }
  ::closedir(dir);
  std::vector<pid_t> ended;
  for (const auto& [pid, k] : known_) {
    if (!k.seen) ended.push_back(pid);
  }
  orphanChildrenOf(ended);
  for (const pid_t pid : ended) known_.erase(pid);
  forgetEmptyUnits();
  return fresh;
}

std::vector<pid_t> ProcessScanner::probe(unsigned long after, unsigned long upTo) {
  std::vector<pid_t> fresh;
  const int dfd = ::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    detail::noteOpenFailure(errno);
    return fresh;
  }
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
  std::vector<pid_t> ended;
  for (const auto& [pid, k] : known_) {
    if (!k.apps.empty() && k.apps.front()->hasEnded()) ended.push_back(pid);
  }
  orphanChildrenOf(ended);
  for (const pid_t pid : ended) known_.erase(pid);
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
    // A terminal's child leaves its session and takes the terminal before it execs the shell.
    k.terminalSession = k.terminalSession || stat->leadsSessionOnTerminal(pid);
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
  k.launchedBy.reset();
  k.scope.reset();
  k.unitParent.reset();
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
  if (!std::exchange(k.cgroupRead, false)) k.cgroup = unifiedCgroup(readSmall(dir + "/cgroup"));

  // A fork still holds its parent's environment, which never names the fork's own pid.
  const std::string environ = k.forked ? std::string() : readSmall(dir + "/environ");
  if (const auto file = environValue(environ, "GIO_LAUNCHED_DESKTOP_FILE")) {
    const auto launchedPid = environValue(environ, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    const auto id = desktopFileIdFromEntryPath(*file);
    const DesktopEntry* entry = id ? index_->entry(*id) : nullptr;
    // The terminal started for a terminal app's entry stays the terminal, which may serve windows of
    // anything from then on: the app is the program it runs for the entry.
    const bool terminal = entry && entry->terminal;
    if (launchedPid && *launchedPid == std::to_string(pid)) {
      if (!terminal) k.launched = id;
    } else if (const auto launcher = launchedPid ? parsePid(launchedPid->c_str()) : std::nullopt) {
      // Inherited, they name another process's launch. A process started from a terminal (which gives what
      // runs in it its type) is the user's work there, whatever launched that terminal.
      if (entry && !terminal && !environValue(environ, "TERM")) {
        k.launchedBy = id;
        k.launcher = *launcher;
      }
    }
  }
  const auto unitId = desktopFileIdFromCgroup(k.cgroup);
  const DesktopEntry* unitEntry = unitId ? index_->entry(*unitId) : nullptr;
  if (unitEntry && !unitEntry->terminal) {
    // A unit names its launch, which is its app. The rest of it has the launch's session only for a parent
    // link the unit cannot see (what its app started tells by its parent in it): there it is the unit's app
    // unless its own evidence says what it is; a session made since (a terminal's, a setsid's) leaves it to
    // that evidence alone. A terminal app's unit was made for the terminal started for it, which may serve
    // any window since: it names no app, as its launch variables do not.
    const auto parent = known_.find(k.parent);
    if (parent == known_.end() || parent->second.cgroup != k.cgroup) {
      auto placement = placeInUnit(pid, k);
      // Its own launch outranks the unit's stand-in for a parent link: an app another app opened through its
      // entry, whose start script has ended, is that app, not its opener's.
      const bool ownLaunch = k.launchedBy && k.launcher != placement.launch;
      if (placement.place == UnitPlace::launch) {
        k.scope = *unitId;
      } else if (placement.place == UnitPlace::launchSession && !ownLaunch) {
        k.unitParent = Known::Orphan{{*unitId}, std::move(placement.launchExe)};
      } else if (blockingtrace::enabled()) {
        blockingtrace::write("pid " + std::to_string(pid) + " (parent " + std::to_string(k.parent) +
                             ") runs in the unit of " + *unitId +
                             (ownLaunch ? " with a launch of its own" : " outside the session of its launch") +
                             ": its own evidence decides");
      }
    }
  }
  if (k.scope) return;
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
  if (k.launched) {
    // A command line launched through GLib gets its own pid named beside the entry its launcher inherited:
    // an entry that cannot run this program, where another's Exec does, launched something else.
    const bool inherited = !match.ids.empty() && !contains(match.ids, *k.launched) &&
                           !contains(index_->entriesRunning(k.exe, argv), *k.launched);
    // What the launch told outweighs any command line.
    if (!inherited) return;
    if (blockingtrace::enabled()) {
      blockingtrace::write("pid " + std::to_string(pid) + " carries the launch of " + *k.launched +
                           ", which cannot run " + k.exe + ": inherited");
    }
    k.launched.reset();
  }
  if (match.ids.empty() && blockingtrace::enabled()) {
    blockingtrace::write("pid " + std::to_string(pid) + " runs " + k.exe + " as \"" + joined(argv) +
                         "\", which no entry's Exec starts");
  }
  k.exec = std::move(match.ids);
  k.execWords = match.words;
}

std::optional<ProcStat> ProcessScanner::statOf(pid_t pid) const { return parseProcStat(fileOf(pid, "stat", 4096)); }

std::string ProcessScanner::fileOf(pid_t pid, const char* name, std::size_t limit) const {
  return readSmall((procRoot_ / std::to_string(pid) / name).string(), limit);
}

std::vector<std::pair<pid_t, ProcStat>> ProcessScanner::unitMembers(const std::string& cgroup) {
  std::vector<std::pair<pid_t, ProcStat>> members;
  for (const auto& [pid, k] : known_) {
    if (k.foreign || k.cgroup != cgroup) continue;
    const auto stat = statOf(pid);
    if (stat && stat->state != 'Z' && stat->startTime == k.startTime) members.emplace_back(pid, *stat);
  }
  return members;
}

std::optional<ProcessScanner::UnitLaunch> ProcessScanner::unitLaunch(pid_t pid, const Known& k, const ProcStat& stat,
                                                                     bool& running) {
  running = false;
  const auto cgroupOf = [&](pid_t of, const ProcStat& ofStat) {
    const auto it = known_.find(of);
    return it != known_.end() && it->second.startTime == ofStat.startTime && !it->second.cgroup.empty()
               ? it->second.cgroup
               : unifiedCgroup(fileOf(of, "cgroup"));
  };
  // A process that runs now, started no later than the one asking: a later one took an ended one's pid.
  const auto runningNow = [&](pid_t of) {
    auto ofStat = statOf(of);
    if (ofStat && (ofStat->state == 'Z' || ofStat->startTime > k.startTime)) ofStat.reset();
    return ofStat;
  };
  const auto launchAt = [&](pid_t of, const ProcStat& ofStat, bool byName) {
    return UnitLaunch{of, ofStat.startTime, ofStat.session, byName, executableOf(of)};
  };
  Unit& unit = units_[k.cgroup];
  if (unit.launch && unit.launch->startTime != 0) {
    if (const auto now = statOf(unit.launch->pid);
        now && now->state != 'Z' && now->startTime == unit.launch->startTime) {
      // It may have made a session of its own or exec'd since.
      running = true;
      unit.launch = launchAt(unit.launch->pid, *now, unit.launch->named);
      return unit.launch;
    }
  }

  const bool service = k.cgroup.ends_with(".service");
  // The terminal type the launcher handed on: the process a service's variable names outside the unit (KIO
  // hands the unit plasmashell's environment), else the session's, ours.
  std::optional<std::string> reference;
  if (const char* term = std::getenv("TERM")) reference = term;
  // 0 where nothing names it.
  pid_t named = service ? 0 : launchPidFromCgroup(k.cgroup).value_or(0);
  if (service) {
    // systemd names a service's process to everything below it, asked of the session's leader while it runs in
    // the unit (a helper may have cleared its environment), else of the process itself. A launcher may have
    // overridden the variable with its own pid (KIO hands the unit its whole environment): a process running
    // outside the unit names no launch.
    const auto leader = runningNow(stat.session);
    const bool leaderHere = leader && cgroupOf(stat.session, *leader) == k.cgroup;
    const auto value = environValue(fileOf(leaderHere ? stat.session : pid, "environ"), "SYSTEMD_EXEC_PID");
    named = value ? parsePid(value->c_str()).value_or(0) : 0;
    if (const auto other = named > 0 ? runningNow(named) : std::nullopt; other && cgroupOf(named, *other) != k.cgroup) {
      reference = environValue(fileOf(named, "environ"), "TERM");
      named = 0;
    }
  }
  if (named > 0) {
    // The named process is the launch where it is the unit's first: one the pid counter gave its pid later is not.
    if (const auto launch = runningNow(named); launch && cgroupOf(named, *launch) == k.cgroup) {
      const auto members = unitMembers(k.cgroup);
      const bool first = std::none_of(members.begin(), members.end(),
                                      [&](const auto& member) { return member.second.startTime < launch->startTime; });
      if (first) {
        running = true;
        unit.launch = launchAt(named, *launch, true);
        return unit.launch;
      }
    }
  }
  if (unit.launch) return unit.launch;
  if (service && !unit.managerAsked && services_) {
    unit.managerAsked = true;
    const std::string name = k.cgroup.substr(k.cgroup.rfind('/') + 1);
    if (const auto main = services_->mainProcess(name)) {
      if (const auto launch = runningNow(*main); launch && cgroupOf(*main, *launch) == k.cgroup) {
        running = true;
        unit.launch = launchAt(*main, *launch, true);
      } else {
        // Ended: systemd had it lead a session of its own.
        unit.launch = UnitLaunch{*main, 0, *main, true, {}};
      }
      if (blockingtrace::enabled()) {
        blockingtrace::write("the service manager names pid " + std::to_string(*main) + " the launch of " + name);
      }
      return unit.launch;
    }
  }
  if (named > 0) {
    // Ended, or its pid another's now: its session is still known where it led one.
    const bool ledIt = stat.session == named && !runningNow(named);
    return UnitLaunch{named, 0, ledIt ? named : 0, true, {}};
  }
  // Nothing names it: the unit's first process, unless the unit shows that an earlier one has ended: one of its
  // processes runs in a session that ended and was made before it (a terminal's shell's, whose jobs outlived the
  // terminal that was the launch), or in the launcher's (led outside the unit) while it does not; or unless it was
  // started from a terminal, as what a closed terminal's shell detached was. A service's leads the session
  // systemd made for it.
  const auto members = unitMembers(k.cgroup);
  const auto first = std::min_element(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second.startTime, a.first) < std::pair(b.second.startTime, b.first);
  });
  if (first == members.end() || (service && first->second.session != first->first)) return std::nullopt;
  const bool earlierEnded = std::any_of(members.begin(), members.end(), [&](const auto& member) {
    const pid_t session = member.second.session;
    if (session == first->second.session || session <= 0) return false;
    // A session's id stays its leader's pid while it has members: no later process takes it.
    const auto leader = statOf(session);
    if (!leader || leader->state == 'Z') return session < first->first;
    const std::string leaderCgroup = cgroupOf(session, *leader);
    return !leaderCgroup.empty() && leaderCgroup != k.cgroup;
  });
  if (earlierEnded || startedFromTerminal(first->first, reference)) return std::nullopt;
  running = true;
  unit.launch = launchAt(first->first, first->second, false);
  return unit.launch;
}

bool ProcessScanner::startedFromTerminal(pid_t pid, const std::optional<std::string>& launcherTerm) {
  // A terminal emulator gives what runs in it a type of its own; a graphical session started from a console
  // login hands its own (linux) to everything it launches.
  const auto term = environValue(fileOf(pid, "environ"), "TERM");
  return term && !term->empty() && *term != "linux" && *term != "dumb" && term != launcherTerm;
}

ProcessScanner::Placement ProcessScanner::placeInUnit(pid_t pid, const Known& k) {
  // Read afresh: a process may make a session of its own at any time.
  const auto stat = statOf(pid);
  if (!stat || stat->startTime != k.startTime || stat->session <= 0) return {};
  bool running = false;
  const auto launch = unitLaunch(pid, k, *stat, running);
  Placement placement;
  if (launch) {
    placement.launch = launch->pid;
    placement.launchExe = launch->exe;
  }
  if (launch && running && launch->pid == pid) {
    // Guessed, it ranks as the rest of the unit does, with no parent's program.
    placement.place = launch->named ? UnitPlace::launch : UnitPlace::launchSession;
    placement.launchExe.clear();
    return placement;
  }
  if (launch && launch->session > 0) {
    placement.place = stat->session == launch->session ? UnitPlace::launchSession : UnitPlace::elsewhere;
    return placement;
  }
  // Its launch's session unknown: the launcher's, one led by a running process outside the unit. A leader whose
  // cgroup reads empty ended between the two reads.
  const auto leader = stat->session == pid ? std::nullopt : statOf(stat->session);
  if (!leader || leader->state == 'Z' || leader->startTime > k.startTime) return placement;
  const std::string leaderCgroup = unifiedCgroup(fileOf(stat->session, "cgroup"));
  if (!leaderCgroup.empty() && leaderCgroup != k.cgroup) placement.place = UnitPlace::launchSession;
  return placement;
}

void ProcessScanner::forgetEmptyUnits() {
  if (units_.empty()) return;
  std::unordered_set<std::string_view> inUse;
  for (const auto& [pid, k] : known_) inUse.insert(k.cgroup);
  std::erase_if(units_, [&](const auto& unit) { return inUse.count(unit.first) == 0; });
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
  if (const auto& standIn = k.orphan ? k.orphan : k.unitParent) {
    evidence.runsParentProgram = !k.exe.empty() && standIn->parentExe == k.exe;
    evidence.parent = standIn->apps;
  } else {
    if (const auto parent = known_.find(k.parent); parent != known_.end()) {
      evidence.runsParentProgram = !k.exe.empty() && parent->second.exe == k.exe;
    }
    // What runs on a terminal is its user's: the shell leading its session is no part of the app serving it.
    if (const auto* owning = k.terminalSession ? nullptr : appsOwning(k.parent)) {
      for (const auto& app : *owning) evidence.parent.push_back(*app->bundleIdentifier());
    }
  }
  // With no app above it, the launch it inherited names the app it was started for, once that launcher has
  // ended: a process it runs detached from itself on purpose (a multiplexer's server, a daemon) is no part
  // of it while it runs.
  const bool leftByLaunch = evidence.parent.empty() && k.launchedBy && launcherEnded(k);
  if (leftByLaunch) evidence.parent = {*k.launchedBy};
  evidence.earlier = k.earlier;
  ProcessIdentity identity = identifyProcess(evidence);

  // Part of its parent's app with that parent gone, it is that app of its own: nothing else would kill it.
  const bool parentGone = k.orphan || k.unitParent || leftByLaunch;
  const bool own = identity.by != IdentityEvidence::none && (identity.by != IdentityEvidence::parent || parentGone);
  std::vector<std::shared_ptr<ProcessApplication>> apps;
  for (const auto& id : own ? identity.ids : std::vector<std::string>{}) {
    // The same app keeps its object; a process that is another app now gets a new one.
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
    } else if (identity.by == IdentityEvidence::parent && parentGone) {
      line += "is " + listed(identity.ids) +
              (k.orphan       ? ", the app it was part of before its parent ended"
               : k.unitParent ? ", the app of its unit, as its first process or in its launch's session"
                              : ", the app its launcher was started as");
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

std::shared_ptr<ProcessApplication> ProcessScanner::takeApp(pid_t pid, Known& k, const std::string& id) {
  // Still the process we read about: a pid reused in between has another start time.
  const auto stat = statOf(pid);
  if (!stat || stat->startTime != k.startTime) return nullptr;
  const DesktopEntry* entry = index_->entry(id);
  std::optional<std::string> name = entry ? entry->localizedName(messagesLocale()) : std::nullopt;
  return std::make_shared<ProcessApplication>(pid, k.startTime, id, std::move(name), procRoot_, ledger_);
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
  orderParentsFirst(fresh);
  // Orphans keep what their parent was to them from now on.
  std::vector<pid_t> again = std::exchange(orphaned_, {});
  if (windowsChanged_ || entriesChanged) {
    // The processes that windows named before and now are decided again.
    for (const auto& [pid, claims] : windowClaims_) again.push_back(pid);
    windowClaims_ = claimWindows(windows_, index_->entries());
    windowsChanged_ = false;
    for (const auto& [pid, claims] : windowClaims_) again.push_back(pid);
  }
  // Every new process's unit first: a unit's first process is told among all of its processes.
  for (const pid_t pid : fresh) {
    Known& k = known_[pid];
    k.cgroup = unifiedCgroup(fileOf(pid, "cgroup"));
    k.cgroupRead = true;
  }
  for (const pid_t pid : fresh) {
    Known& k = known_[pid];
    read(pid, k);
    decide(pid, k);
  }
  const std::unordered_set<pid_t> readNow(fresh.begin(), fresh.end());
  std::sort(again.begin(), again.end());
  again.erase(std::unique(again.begin(), again.end()), again.end());
  std::erase_if(again, [&](pid_t pid) {
    const auto it = known_.find(pid);
    return it == known_.end() || it->second.foreign || readNow.count(pid) != 0;
  });
  orderParentsFirst(again);
  for (const pid_t pid : again) decide(pid, known_[pid]);

  std::vector<std::shared_ptr<ProcessApplication>> apps;
  for (const auto& [pid, k] : known_) apps.insert(apps.end(), k.apps.begin(), k.apps.end());
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return a->processIdentifier() < b->processIdentifier(); });
  if (const auto shortage = detail::takeDescriptorShortage(); shortage.refused > 0) {
    // What could not be looked up may have started: the next scan reads the listing.
    lastPid_.reset();
    if (blockingtrace::enabled()) {
      blockingtrace::write("scan " + std::to_string(scans_) + ": " + std::to_string(shortage.refused) + " opens of " +
                           procRoot_.string() + " refused for want of file descriptors (" +
                           std::strerror(shortage.error) + ")");
    }
  }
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
    // Its parent has ended: the pid it had may be another process's now. Or it leads a session on a
    // terminal: what runs there is its user's, no app's above it.
    if (it->second.orphan || it->second.terminalSession) return nullptr;
    pid = it->second.parent;
  }
  return nullptr;
}

void ProcessScanner::orderParentsFirst(std::vector<pid_t>& pids) const {
  // Pids say nothing of the order once they have wrapped: a process's depth among the others does.
  const std::unordered_set<pid_t> among(pids.begin(), pids.end());
  std::vector<std::pair<int, pid_t>> ordered;
  ordered.reserve(pids.size());
  for (const pid_t pid : pids) {
    int depth = 0;
    for (auto it = known_.find(pid); it != known_.end() && depth < 64; it = known_.find(it->second.parent)) {
      if (it->second.orphan || among.count(it->second.parent) == 0) break;
      ++depth;
    }
    ordered.emplace_back(depth, pid);
  }
  std::sort(ordered.begin(), ordered.end());
  for (std::size_t i = 0; i < pids.size(); ++i) pids[i] = ordered[i].second;
}

bool ProcessScanner::isAnotherApp(pid_t pid, const ProcStat& stat, const std::string& killed) {
  const bool knownBefore = known_.count(pid) != 0 && known_.at(pid).startTime == stat.startTime;
  char name[16];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  bool foreign = false;
  if (!knownBefore) {
    struct stat st {};
    if (!procFd_.valid()) procFd_ = base::FileDescriptor(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    foreign = !procFd_.valid() || ::fstatat(procFd_.get(), name, &st, 0) != 0 || st.st_uid != uid_;
  }
  Known& k = remember(pid, stat, foreign);
  // Started a moment before the kill (through setsid, say) or exec'd since the last look: decided now.
  if (!k.foreign && (!knownBefore || changedSinceLastLook(pid, k))) {
    read(pid, k);
    decide(pid, k);
  }
  if (k.apps.empty()) return false;
  bool choosable = false;
  for (const auto& id : k.identity.ids) {
    // Another process of the killed app itself dies with it.
    if (id == killed) return false;
    // An app no user can pick (NoDisplay: an interpreter's entry) shelters nothing from its parent's kill.
    const DesktopEntry* entry = index_->entry(id);
    choosable = choosable || (entry != nullptr && entry->choosable());
  }
  if (choosable && blockingtrace::enabled()) {
    blockingtrace::write("pid " + std::string(name) + " (parent " + std::to_string(stat.parent) + ") is " +
                         listed(k.identity.ids) + ", another app: left out of the kill of " + killed);
  }
  return choosable;
}

std::shared_ptr<ProcessApplication> ProcessScanner::applicationOwning(pid_t pid) {
  const auto* apps = appsOwning(pid);
  return apps ? apps->front() : nullptr;
}

unsigned long raiseOpenFileLimit() {
  constexpr rlim_t kAtMost = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = std::min(limit.rlim_max, kAtMost);
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace velmoria::platform
