#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.hpp"
#include "platform/Workspace.hpp"

namespace velmoria::platform {

// What the scanner and the tree kill read of /proc/<pid>/stat.
struct ProcStat {
  pid_t parent = 0;                  // field 4
  pid_t session = 0;                 // field 6
  int terminal = 0;                  // field 7, its controlling terminal's device; 0 for none
  unsigned flags = 0;                // field 9, the kernel's task flags
  unsigned long long startTime = 0;  // field 22
  // Forked and not exec'd since: it still runs its parent's program (the kernel's PF_FORKNOEXEC).
  bool forkedWithoutExec() const { return (flags & 0x40u) != 0; }
  bool kernelThread() const { return (flags & 0x200000u) != 0; }
  // The process `pid` leads a session on a terminal: a shell on a terminal, where what runs is its user's.
  bool leadsSessionOnTerminal(pid_t pid) const { return session == pid && terminal != 0; }
  char state = 0;  // field 3; 'Z' for a zombie
};

// Nothing when the text is not a stat line.
std::optional<ProcStat> parseProcStat(std::string_view text);

// Whether a process found in a tree kill, with its stat, is another app than the one killed: it and its
// subtree are left alone. Asked once per process, before it is stopped, its parent held and stopped.
using SparesProcess = std::function<bool(pid_t pid, const ProcStat& stat)>;

class KillLedger;

// A running app found in /proc. It holds no descriptor: its kill takes a pidfd and checks that the pid
// still shows the start time it was found with, so the kill reaches that process or nothing.
class ProcessApplication final : public RunningApplication {
 public:
  ProcessApplication(pid_t pid, unsigned long long startTime, std::string bundleID, std::optional<std::string> name,
                     std::filesystem::path procRoot, std::shared_ptr<KillLedger> ledger = nullptr);
  ProcessApplication(const ProcessApplication&) = delete;
  ProcessApplication& operator=(const ProcessApplication&) = delete;

  pid_t processIdentifier() const override { return pid_; }
  std::optional<std::string> bundleIdentifier() const override { return bundleID_; }
  std::optional<std::string> localizedName() const override { return name_; }
  // Kills the app's process tree: the process and every descendant that is no other app (the ledger's
  // boundary decides; without one, every descendant), each stopped and held by a pidfd before any is
  // killed, so none can fork past the kill or be lost when its parent dies first. A terminal's session below
  // it (a shell on a terminal the app serves, with what it started) gets what closing the app by hand gives
  // it, the terminal's hang-up, and no kill. This process and what it started are never part of it. With a
  // ledger, the scanner's next scan checks that none is left and kills
  // again what is, new descendants included. Without a pidfd (an old kernel, no descriptor left) only the
  // process itself, by its pid.
  bool forceTerminate() override;
  unsigned long long startTime() const { return startTime_; }
  // Whether its pid has gone. Cheap, and holds no descriptor: a zombie not yet reaped counts as running.
  bool hasEnded() const;

 private:
  pid_t pid_;
  unsigned long long startTime_;
  std::string bundleID_;
  std::optional<std::string> name_;
  std::filesystem::path procRoot_;
  std::shared_ptr<KillLedger> ledger_;
};

// The processes of a tree kill, each held by its pidfd.
struct HeldProcess {
  pid_t pid = 0;
  base::FileDescriptor pidfd;
};

// Stops and holds `roots` and every descendant alive now, found through the parent links in `procRoot`
// until no new one turns up, except those leading a session on a terminal, those `spares` leaves out, and
// their subtrees. Skips this process and what it started. Adds to `held` and answers how many it added. A
// root is given by its pidfd.
std::size_t holdProcessTree(std::vector<HeldProcess>& held, const std::filesystem::path& procRoot,
                            const SparesProcess& spares = {});

// The tree kills of one scanner's apps: where each stops, and those sent and not yet seen through. At every
// scan, what survives of them is named in the trace and killed again with the descendants it has now, for
// a few scans.
class KillLedger {
 public:
  // Whether a process found in the kill of app `bundleID` is another app (see SparesProcess).
  using Boundary = std::function<bool(pid_t pid, const ProcStat& stat, const std::string& bundleID)>;
  // Without a boundary every descendant is part of the kill.
  void setBoundary(Boundary boundary) { boundary_ = std::move(boundary); }
  // The boundary of the kill of `bundleID`; empty without one.
  SparesProcess sparesFor(const std::string& bundleID) const;

  void add(std::string bundleID, std::vector<HeldProcess> held);
  // Checks the kills sent before this call; answers the pids still alive.
  std::vector<pid_t> recheck(const std::filesystem::path& procRoot);
  bool empty() const { return kills_.empty(); }

 private:
  struct Kill {
    std::string bundleID;
    std::vector<HeldProcess> held;
    int checks = 0;
  };
  Boundary boundary_;
  std::vector<Kill> kills_;
};

}  // namespace velmoria::platform
