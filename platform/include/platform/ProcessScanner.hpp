#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/FileDescriptor.hpp"
#include "platform/DesktopEntry.hpp"
#include "platform/ProcessIdentity.hpp"
#include "platform/ProcessTreeKill.hpp"
#include "platform/ServiceManager.hpp"
#include "platform/WindowIdentity.hpp"

namespace velmoria::platform {

// Finds this user's running apps in /proc. What it reads of a process (its launched-entry variable, its
// app unit where it is the unit's launch, its program and command line against the entries' Exec), the
// windows that name it, its parent's apps (in its unit's launch session with no parent there, the unit's)
// and what it was before its last exec go to the one rule of ProcessIdentity.hpp, which decides its apps.
// A process is reported once for each app it is. A unit's launch is the process the unit was made for:
// named by the unit (a scope's pid, where that process is the unit's first), by a service's variable where
// that names a process of the unit, or by the service manager; else, standing in as a parent would, the
// unit's first process, unless the unit shows an earlier one ended or it was started from a terminal. What
// it finds of a unit's launch it keeps while it knows a process of the unit, so the launch's session is
// known after it ends.
//
// A scan looks up the pids the kernel has handed out since the last scan (reading /proc's listing when they
// are many, and at least every eighth scan) and reads the files only of processes it has not seen before;
// what it found is kept per process. Any process may exec later (a fork, a launcher such as env, a wrapper
// script on its way to the app, an app handing over to another) or change its owner: its executable (a
// fork's exec flag) and another user's process's owner are looked at again at every scan for a short while
// (a fork's for longer) and then at every fourth scan, and once either changes the process is read afresh.
// Processes new at one scan are decided parents first, by their parent links. A process that leads a
// session on a terminal (a shell on a terminal an app serves), as read first or at an exec, is never an app
// above it by parent, and neither is anything started below it: what runs there is its user's. A process
// part of its parent's app stays that app once its parent has ended: it is then that app of its own. So is
// one with no app above it whose launch variables name an entry for another process that has ended (the
// launcher that left it), unless it was started from a terminal.
//
// The scanner is the boundary of its apps' tree kills: a descendant that is another app than the one
// killed, by the one rule, is left alone with its subtree; one it has not read yet is read and decided then.
// An app a user cannot choose (NoDisplay) shelters nothing, and a terminal's session below the app is no
// part of its kill (ProcessApplication::forceTerminate). It holds no descriptor per process; an open of
// /proc refused for want of descriptors is named in the trace.
class ProcessScanner {
 public:
  // `services`, where given, is asked which process a service was started with where /proc cannot tell.
  explicit ProcessScanner(std::shared_ptr<DesktopEntryIndex> index = nullptr, std::filesystem::path procRoot = "/proc",
                          std::shared_ptr<ServiceManager> services = nullptr);
  ~ProcessScanner();
  ProcessScanner(const ProcessScanner&) = delete;
  ProcessScanner& operator=(const ProcessScanner&) = delete;

  // The apps running now, in pid order; a process of several apps once for each.
  std::vector<std::shared_ptr<ProcessApplication>> scan();
  // The app a process belongs to: the process itself or its nearest ancestor that is an app (its first
  // app where it is several).
  std::shared_ptr<ProcessApplication> applicationOwning(pid_t pid);
  // Whether the last scan saw this process.
  bool knows(pid_t pid) const { return known_.count(pid) != 0; }

  DesktopEntryIndex& index() { return *index_; }
  // The tree kills of this scanner's apps that the next scan checks.
  KillLedger& ledger() { return *ledger_; }

  // The top-level windows as the window system told them last; they count from the next scan on.
  void setWindows(std::vector<TopLevelWindow> windows);

 private:
  struct Known {
    unsigned long long startTime = 0;
    ino_t inode = 0;  // of /proc/<pid>: a new process under an old pid gets a new one
    pid_t parent = 0;
    // It led a session on a terminal (a shell there) when read first or at an exec, whatever the terminal's
    // hang-up took since: no app above it is its app or that of what it starts, by parent.
    bool terminalSession = false;
    bool foreign = false;    // another user's: no app of ours while it stays so
    bool kernel = false;     // a kernel thread: never looked at again
    bool forked = false;     // a fork that had not exec'd when last looked at
    bool unsettled = false;  // caught inside an exec, before its command line was there: looked at again
    std::string cgroup;
    bool cgroupRead = false;  // its cgroup read already for the read under way
    // Where its executable cannot be read (a process of a sandbox's user namespace, one that made itself
    // undumpable): the command line it was read with, which names its program and shows its execs.
    std::vector<std::string> hiddenCommand;
    std::string exe;              // the executable it ran when last read
    std::uint64_t firstScan = 0;  // the scan that first saw it
    // What its last read found.
    std::optional<std::string> launched;
    // The entry its launch variables name for another process (not a terminal app's), and that process.
    std::optional<std::string> launchedBy;
    pid_t launcher = 0;
    std::optional<std::string> scope;  // its unit's: it is the launch the unit names
    std::vector<std::string> exec;
    std::size_t execWords = 0;
    ProcessIdentity earlier;
    ProcessIdentity identity;
    std::vector<std::shared_ptr<ProcessApplication>> apps;  // one per app it is of its own
    // Set once its parent has ended: what that parent was to it, which stands for the parent from then on.
    struct Orphan {
      std::vector<std::string> apps;  // the apps it was part of through its parent
      std::string parentExe;          // the program its parent ran
    };
    std::optional<Orphan> orphan;
    // In the session of its unit's launch with no parent in the unit: the unit's app and the launch's
    // program, which stand for the parent it cannot see while it has no orphan's.
    std::optional<Orphan> unitParent;
    bool seen = false;
  };
  // Notes a process read from its stat line: a new one, or one that took the pid of one ended.
  Known& remember(pid_t pid, const ProcStat& stat, bool foreign);
  // Before the processes of `ended` are forgotten: their children lose their parent and keep what it was
  // to them; those part of an app are decided again at the next scan.
  void orphanChildrenOf(const std::vector<pid_t>& ended);
  // Whether the process its launch variables name has ended: gone, or its pid now another's started since.
  bool launcherEnded(const Known& k) const;
  // Sorts parents before their children by the parent links, then by pid.
  void orderParentsFirst(std::vector<pid_t>& pids) const;
  // The kill boundary: whether `pid`, a child found in the tree kill of app `killed`, is another app that a
  // user can choose. Decides it first where it was not read yet or has exec'd since.
  bool isAnotherApp(pid_t pid, const ProcStat& stat, const std::string& killed);
  // Reads the listing; answers the processes of ours it has not seen before.
  std::vector<pid_t> walk();
  // Looks up the pids in (after, upTo] one by one; answers the processes of ours among them.
  std::vector<pid_t> probe(unsigned long after, unsigned long upTo);
  // Notes a process of the listing (or of a probe); answers whether it is one of ours not seen before.
  bool admit(pid_t pid, int dirFd, const char* name, std::optional<ino_t> listedInode);
  // Forgets the apps that have ended, for scans that do not read the listing.
  void forgetEndedApps();
  // A process's stat line, and one of its small /proc files; nothing or empty where it cannot be read.
  std::optional<ProcStat> statOf(pid_t pid) const;
  std::string fileOf(pid_t pid, const char* name, std::size_t limit = 256 * 1024) const;
  // The pid the kernel handed out last (loadavg's last field); nothing when it cannot be read.
  std::optional<unsigned long> readLastPid();
  // The program a process runs; empty when it cannot be read.
  std::string executableOf(pid_t pid);
  bool dueForAnotherLook(pid_t pid, const Known& k) const;
  // Whether a process looked at again has exec'd or changed its owner since; updates what is kept of it.
  bool changedSinceLastLook(pid_t pid, Known& k);
  // Reads what the process shows of its launch and its program.
  void read(pid_t pid, Known& k);
  // The process an app unit was made for. Named by the unit itself (the pid a scope's name ends in), by the
  // service's variable where that names a process of the unit, or by the service manager; else the unit's
  // first process, where nothing says an earlier one has ended.
  struct UnitLaunch {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // 0 where it ended before we saw it
    pid_t session = 0;                 // 0 where unknown
    bool named = false;
    std::string exe;
  };
  struct Unit {
    std::optional<UnitLaunch> launch;  // as found, kept once it ends: it tells its session
    bool managerAsked = false;
  };
  // The launch of the unit `k` runs in, as far as can be told; `running` says whether it still runs.
  std::optional<UnitLaunch> unitLaunch(pid_t pid, const Known& k, const ProcStat& stat, bool& running);
  // Whether the process's environment names a terminal's type other than the one its launcher handed on.
  bool startedFromTerminal(pid_t pid, const std::optional<std::string>& launcherTerm);
  // The unit's processes we know that run now, with their stat lines.
  std::vector<std::pair<pid_t, ProcStat>> unitMembers(const std::string& cgroup);
  // Where a process of an app unit whose parent is not in it stands to the unit's launch: that launch (named,
  // or its first process), in its session (or, where that is unknown, in the launcher's: one led outside the
  // unit), or elsewhere.
  enum class UnitPlace { launch, launchSession, elsewhere };
  struct Placement {
    UnitPlace place = UnitPlace::elsewhere;
    pid_t launch = 0;       // the unit's launch, where known
    std::string launchExe;  // the program it runs (ran), where known
  };
  Placement placeInUnit(pid_t pid, const Known& k);
  // Forgets the launches of units none of whose processes we know.
  void forgetEmptyUnits();
  // Decides the process's apps from what is known of it (identifyProcess) and takes an app object for each.
  void decide(pid_t pid, Known& k);
  std::shared_ptr<ProcessApplication> takeApp(pid_t pid, Known& k, const std::string& id);
  // The apps of the process or of its nearest ancestor that has any, up to one leading a session on a terminal.
  const std::vector<std::shared_ptr<ProcessApplication>>* appsOwning(pid_t pid) const;

  std::filesystem::path procRoot_;
  std::shared_ptr<DesktopEntryIndex> index_;
  std::shared_ptr<ServiceManager> services_;
  std::unordered_map<std::string, Unit> units_;  // by cgroup
  std::shared_ptr<KillLedger> ledger_ = std::make_shared<KillLedger>();
  std::unordered_map<pid_t, Known> known_;
  std::uint64_t scans_ = 0;
  std::uint64_t lastWalk_ = 0;
  std::optional<unsigned long> lastPid_;
  base::FileDescriptor loadavgFd_;
  base::FileDescriptor procFd_;
  uid_t uid_;
  std::vector<pid_t> orphaned_;  // to be decided again at the next scan
  std::vector<TopLevelWindow> windows_;
  bool windowsChanged_ = false;
  std::unordered_map<pid_t, WindowClaims> windowClaims_;
};

// Raises this process's soft limit of open files toward its hard limit, as a program that may hold many
// does at start, up to 65536: the programs it starts inherit the limit. Answers the soft limit now.
unsigned long raiseOpenFileLimit();

}  // namespace velmoria::platform
