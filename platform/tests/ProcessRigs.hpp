#pragma once

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ProcessScanner.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/ExecedChild.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"

// Real processes and /proc listings of the tests' own making, for the entries, the scanner and the tree kill.
namespace velmoria::platform::testing {

// Entries in a user's folder and the system's, and programs of the test's own in a folder first on PATH.
// What it starts is killed at its end.
class Installed {
 public:
  Installed() : path_("PATH", (folder_.path() / "bin").string() + ":/usr/bin:/bin") {
    for (const char* folder : {"applications/sub", "user-applications", "bin"})
      std::filesystem::create_directories(root() / folder);
  }
  ~Installed() {
    for (const pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  const std::filesystem::path& root() const { return folder_.path(); }
  // `id`.desktop with this Exec and further lines ("Key=value\n").
  std::filesystem::path entry(const std::string& id, const std::string& exec, const std::string& keys = {},
                              const std::string& folder = "applications") const {
    return folder_.write(folder + "/" + id + ".desktop",
                         "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n" + keys);
  }
  // An executable file of this text.
  std::string script(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((root() / name).parent_path());
    folder_.write(name, text);
    std::filesystem::permissions(root() / name, std::filesystem::perms::owner_all);
    return (root() / name).string();
  }
  // A copy of `of` (by default one that waits until it is killed), in bin/ unless `name` holds a folder.
  std::string program(const std::string& name, const std::filesystem::path& of = IDLE_PROGRAM) const {
    const auto path = root() / (name.find('/') == std::string::npos ? "bin/" + name : name);
    std::filesystem::create_directories(path.parent_path());
    if (!std::filesystem::exists(path)) std::filesystem::copy_file(std::filesystem::canonical(of), path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return std::filesystem::canonical(path).string();
  }
  std::shared_ptr<DesktopEntryIndex> index() const {
    return std::make_shared<DesktopEntryIndex>(
        std::vector<std::filesystem::path>{root() / "user-applications", root() / "applications"});
  }
  // Starts the command line with this PATH and `environment` ("NAME=value"), the launch's pid variable set
  // where one is named, and answers once it runs `program` (or whatever it first execs).
  pid_t start(const std::vector<std::string>& argv, std::vector<std::string> environment = {},
              const std::filesystem::path& program = {}, const std::string& pidVariable = {}) {
    environment.push_back("PATH=" + (root() / "bin").string() + ":/usr/bin:/bin");
    started_.push_back(
        velmoria::testsupport::spawnExeced(argv.front(), {argv.begin() + 1, argv.end()}, environment, pidVariable));
    if (!velmoria::testsupport::waitForExec(started_.back(), program)) ADD_FAILURE() << argv.front() << " never ran";
    return started_.back();
  }

 private:
  velmoria::testsupport::ScratchFolder folder_{"installed"};
  velmoria::testsupport::ScopedEnvironment path_;
  std::vector<pid_t> started_;
};

// The rig with a copy of sleep(1) that an entry names as its Exec, and an entry in a subfolder.
class InstalledDummy : public Installed {
 public:
  InstalledDummy() : program_(Installed::program("dummy-prog", "/bin/sleep")) {
    entry("org.example.Dummy", program_.string() + " %U", "Name[de]=Attrappe\n");
    std::ofstream(root() / "applications/sub/tool.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tool\nExec=/nonexistent\nTerminal=false\n";
  }
  using Installed::program;
  const std::filesystem::path& program() const { return program_; }

 private:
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
  // A process of the program given, its parent 1, its start time its pid, in session 1 with no terminal.
  // Again for the same pid: the same process, changed.
  void addApp(int pid) { addProcess(pid, 1, program_); }
  void addProcess(int pid, int parent, const std::filesystem::path& program, const std::string& cgroup = {},
                  int session = 1, int terminal = 0, const std::string& flags = "4194304") {
    const std::string dir = std::to_string(pid);
    std::filesystem::create_directories(root() / dir);
    folder_.write(dir + "/stat", dir + " (" + program.filename().string() + ") S " + std::to_string(parent) + " " +
                                     dir + " " + std::to_string(session) + " " + std::to_string(terminal) + " -1 " +
                                     flags + " 0 0 0 0 0 0 0 0 20 0 1 0 " + dir + " 1000 10\n");
    std::filesystem::remove(root() / dir / "exe");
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

// A child of `parent` running `program` with its arguments in place (those holding `words`, where given),
// once there is one; -1 when none comes.
inline pid_t childRunning(pid_t parent, const std::filesystem::path& program, const std::string& words = {}) {
  pid_t found = -1;
  velmoria::testsupport::eventually([&] {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t c = 0; children >> c;) {
      const std::string dir = "/proc/" + std::to_string(c);
      std::error_code ec;
      std::ifstream cmdline(dir + "/cmdline");
      const std::string line(std::istreambuf_iterator<char>(cmdline), {});
      if ((program.empty() || std::filesystem::read_symlink(dir + "/exe", ec) == program) && !line.empty() &&
          line.find(words) != std::string::npos)
        found = c;
    }
    return found > 0;
  });
  return found;
}

inline long openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

// The process as the scanner would report it, for a kill.
inline ProcessApplication appOf(pid_t pid, const std::string& id = "x") {
  const auto stat = statOf(pid);
  return {pid, stat ? stat->startTime : 0, id, std::nullopt, "/proc"};
}

// A process held for a kill, as a kill holds it.
inline std::vector<HeldProcess> held(pid_t pid) {
  std::vector<HeldProcess> out;
  out.push_back({pid, velmoria::base::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)))});
  return out;
}

}  // namespace velmoria::platform::testing
