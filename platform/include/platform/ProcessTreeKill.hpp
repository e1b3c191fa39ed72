#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.hpp"
#include "platform/Workspace.hpp"

namespace velmoria::platform {

class KillLedger;

// A running app found in /proc. It holds a pidfd taken when the process was identified, so its kill
// reaches that process or nothing.
class ProcessApplication final : public RunningApplication {
 public:
  ProcessApplication(pid_t pid, unsigned long long startTime, int pidfd, std::string bundleID,
                     std::optional<std::string> name, std::filesystem::path procRoot,
                     std::shared_ptr<KillLedger> ledger = nullptr);
  ~ProcessApplication() override;
  ProcessApplication(const ProcessApplication&) = delete;
  ProcessApplication& operator=(const ProcessApplication&) = delete;

  pid_t processIdentifier() const override { return pid_; }
  std::optional<std::string> bundleIdentifier() const override { return bundleID_; }
  std::optional<std::string> localizedName() const override { return name_; }
  // Kills the app's whole process tree: the process and every descendant, each stopped and held by a
  // pidfd before any is killed, so none can fork past the kill or be lost when its parent dies first.
  // This process and what it started are never part of it. With a ledger, the scanner's next scan checks
  // that none is left and kills again what is, new descendants included.
  bool forceTerminate() override;
  unsigned long long startTime() const { return startTime_; }
  // Whether the process has ended (a zombie not yet reaped counts as ended).
  bool hasEnded() const;

 private:
  pid_t pid_;
  unsigned long long startTime_;
  int pidfd_;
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
// until no new one turns up. Skips this process and what it started. Adds to `held` and answers how many it
// added. A root is given by its pidfd.
std::size_t holdProcessTree(std::vector<HeldProcess>& held, const std::filesystem::path& procRoot);

// The tree kills sent and not yet seen through: at every scan, what survives of them is named in the trace
// and killed again with the descendants it has now, for a few scans.
class KillLedger {
 public:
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
  std::vector<Kill> kills_;
};

// What the scanner and the tree kill read of /proc/<pid>/stat.
struct ProcStat {
  pid_t parent = 0;                  // field 4
  unsigned flags = 0;                // field 9, the kernel's task flags
  unsigned long long startTime = 0;  // field 22
  // Forked and not exec'd since: it still runs its parent's program (the kernel's PF_FORKNOEXEC).
  bool forkedWithoutExec() const { return (flags & 0x40u) != 0; }
  bool kernelThread() const { return (flags & 0x200000u) != 0; }
  char state = 0;  // field 3; 'Z' for a zombie
};

// Nothing when the text is not a stat line.
std::optional<ProcStat> parseProcStat(std::string_view text);

}  // namespace velmoria::platform
