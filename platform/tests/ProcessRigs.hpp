#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessScanner.hpp"
#include "testsupport/ExecedChild.hpp"
#include "testsupport/ScratchFolder.hpp"

// Real processes and /proc listings of the tests' own making, for the scanner and the tree kill.
namespace velmoria::platform::testing {

// A folder with an "applications" folder and a copy of sleep(1) that an entry names as its Exec.
class InstalledDummy {
 public:
  InstalledDummy() : root_(folder_.path()) {
    std::filesystem::create_directories(root_ / "applications/sub");
    program_ = root_ / "dummy-prog";
    std::filesystem::copy_file("/bin/sleep", program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    std::ofstream(root_ / "applications/org.example.Dummy.desktop")
        << "[Desktop Entry]\nType=Application\nName=Dummy\nName[de]=Attrappe\nExec=" << program_.string() << " %U\n";
    std::ofstream(root_ / "applications/sub/tool.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tool\nExec=/nonexistent\n";
  }
  std::shared_ptr<DesktopEntryIndex> index() const {
    return std::make_shared<DesktopEntryIndex>(std::vector<std::filesystem::path>{root_ / "applications"});
  }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& program() const { return program_; }
  // Another entry, `id`.desktop, with these keys ("Exec=...\n").
  void entry(const std::string& id, const std::string& keys) const {
    std::ofstream(root_ / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\n"
        << keys;
  }
  // A copy of `original` under this name in the folder, for an entry to name.
  std::filesystem::path copy(const std::string& name, const std::filesystem::path& original) const {
    const auto p = root_ / name;
    std::filesystem::copy_file(std::filesystem::canonical(original), p);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }

 private:
  velmoria::testsupport::ScratchFolder folder_{"ws-test"};
  std::filesystem::path root_;
  std::filesystem::path program_;
};

// A child running `program 30`, optionally with the launcher's environment naming an entry.
inline pid_t spawn(const std::filesystem::path& program, const std::string& launchedEntry = {}) {
  const pid_t pid =
      launchedEntry.empty()
          ? velmoria::testsupport::spawnExeced(program.string(), {"30"}, {})
          : velmoria::testsupport::spawnExeced(program.string(), {"30"}, {"GIO_LAUNCHED_DESKTOP_FILE=" + launchedEntry},
                                               "GIO_LAUNCHED_DESKTOP_FILE_PID");
  velmoria::testsupport::waitForExec(pid);
  return pid;
}

inline int reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

using Apps = std::vector<std::shared_ptr<ProcessApplication>>;

inline std::shared_ptr<ProcessApplication> find(const Apps& apps, pid_t pid) {
  for (const auto& a : apps) {
    if (a->processIdentifier() == pid) return a;
  }
  return nullptr;
}

inline std::optional<std::string> idOf(const Apps& apps, pid_t pid) {
  const auto app = find(apps, pid);
  return app ? app->bundleIdentifier() : std::nullopt;
}

// A /proc of our own making, and the pid the kernel handed out last.
class FakeProc {
 public:
  explicit FakeProc(const std::filesystem::path& program) : program_(std::filesystem::canonical(program)) {}
  const std::filesystem::path& root() const { return folder_.path(); }
  // A process of the program given, its parent 1, its start time its pid.
  void addApp(int pid) { addProcess(pid, 1, program_); }
  void addProcess(int pid, int parent, const std::filesystem::path& program, const std::string& cgroup = {}) {
    const std::string dir = std::to_string(pid);
    std::filesystem::create_directories(root() / dir);
    folder_.write(dir + "/stat", dir + " (" + program.filename().string() + ") S " + std::to_string(parent) + " " +
                                     dir + " " + dir + " 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 " + dir + " 1000 10\n");
    std::filesystem::create_symlink(program, root() / dir / "exe");
    folder_.write(dir + "/cmdline", program.string() + std::string("\0--x\0", 5));
    folder_.write(dir + "/environ", "");
    folder_.write(dir + "/cgroup", cgroup.empty() ? "" : "0::" + cgroup + "\n");
  }
  void write(const std::string& name, const std::string& text) const { folder_.write(name, text); }
  // As a sandbox in a user namespace of its own shows its process to the process's user.
  void hideProgram(int pid) { std::filesystem::remove(root() / std::to_string(pid) / "exe"); }
  void setCommandLine(int pid, const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& word : argv) text += word + '\0';
    folder_.write(std::to_string(pid) + "/cmdline", text);
  }
  void setLastPid(int pid) { folder_.write("loadavg", "0.10 0.20 0.30 1/99 " + std::to_string(pid) + "\n"); }

 private:
  velmoria::testsupport::ScratchFolder folder_{"fake-proc"};
  std::filesystem::path program_;
};

inline std::optional<ProcStat> statOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  return parseProcStat(std::string(std::istreambuf_iterator<char>(stat), {}));
}

// Gone, or a zombie.
inline bool ended(pid_t pid) {
  const auto stat = statOf(pid);
  return !stat || stat->state == 'Z';
}

// The children of a process, from the kernel's list of its main thread.
inline std::vector<pid_t> childrenOf(pid_t parent) {
  std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  std::vector<pid_t> out;
  for (pid_t c = 0; list >> c;) out.push_back(c);
  return out;
}

// The pid of a child of `parent` running `program`, once there is one; -1 when none comes.
inline pid_t childRunning(pid_t parent, const std::filesystem::path& program) {
  for (int i = 0; i < 5000; ++i) {
    for (const pid_t c : childrenOf(parent)) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(c) + "/exe", ec) == program) return c;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// The process as the scanner would report it, for a kill.
inline ProcessApplication appOf(pid_t pid, const std::string& id = "x") {
  const auto stat = statOf(pid);
  return {pid, stat ? stat->startTime : 0, id, std::nullopt, "/proc"};
}

}  // namespace velmoria::platform::testing
