// What a process's launch tells of its app: a terminal started for a terminal app's entry.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/BlockingTrace.hpp"
#include "platform/ProcessScanner.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/ExecedChild.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace fs = std::filesystem;

namespace {

using Apps = std::vector<std::shared_ptr<velmoria::platform::ProcessApplication>>;

// A scratch folder with entries of its own and copies of system programs under names of their own.
class Installed {
 public:
  Installed() { fs::create_directories(root() / "applications"); }
  const fs::path& root() const { return folder_.path(); }
  fs::path entry(const std::string& id, const std::string& keys) const {
    return folder_.write("applications/" + id + ".desktop",
                         "[Desktop Entry]\nType=Application\nName=" + id + "\n" + keys);
  }
  std::string program(const std::string& name, const fs::path& copyOf) const {
    fs::copy_file(copyOf, root() / name);
    fs::permissions(root() / name, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return fs::canonical(root() / name).string();
  }
  std::shared_ptr<velmoria::platform::DesktopEntryIndex> index() const {
    return std::make_shared<velmoria::platform::DesktopEntryIndex>(std::vector<fs::path>{root() / "applications"});
  }

 private:
  velmoria::testsupport::ScratchFolder folder_{"launch-and-sandbox"};
};

std::shared_ptr<velmoria::platform::ProcessApplication> find(const Apps& apps, pid_t pid) {
  for (const auto& app : apps) {
    if (app->processIdentifier() == pid) return app;
  }
  return nullptr;
}

std::optional<std::string> idOf(const Apps& apps, pid_t pid) {
  const auto app = find(apps, pid);
  return app ? app->bundleIdentifier() : std::nullopt;
}

// The pid of a child of `parent` running `program` with its arguments in place, once there is one.
pid_t childRunning(pid_t parent, const std::string& program) {
  pid_t found = -1;
  velmoria::testsupport::eventually([&] {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t c = 0; children >> c;) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(c) + "/exe", ec) == program &&
          velmoria::testsupport::waitForExec(c, program)) {
        found = c;
      }
    }
    return found > 0;
  });
  return found;
}

void end(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

// As a launcher starts a terminal, from its own entry or from a terminal app's: with the launch's variables
// naming the entry and the terminal's own pid. The terminal runs the editor, which has an entry of its own,
// and, as for a window opened later, a shell; both inherit the variables.
class TerminalLaunch : public ::testing::TestWithParam<bool> {};

TEST_P(TerminalLaunch, TheTerminalIsTheTerminalAndTheProgramItRunsIsThatProgramsApp) {
  const velmoria::platform::blockingtrace::Capture trace;
  Installed installed;
  const auto terminalProgram = installed.program("term-prog", "/bin/sh");
  const auto editorProgram = installed.program("editor-prog", "/bin/sleep");
  const auto terminalEntry = installed.entry("org.example.Term", "Exec=" + terminalProgram + "\n");
  const auto editorEntry = installed.entry("org.example.Editor", "Exec=" + editorProgram + " %F\nTerminal=true\n");
  velmoria::platform::ProcessScanner scanner(installed.index());
  const pid_t terminal = velmoria::testsupport::spawnExeced(
      terminalProgram, {"-c", "'" + editorProgram + "' 30 >/dev/null 2>&1 & sleep 30 >/dev/null 2>&1 & wait"},
      {"GIO_LAUNCHED_DESKTOP_FILE=" + (GetParam() ? editorEntry : terminalEntry).string()},
      "GIO_LAUNCHED_DESKTOP_FILE_PID");
  const pid_t editor = childRunning(terminal, editorProgram);
  const pid_t shell = childRunning(terminal, fs::canonical("/bin/sleep"));
  ASSERT_TRUE(editor > 0 && shell > 0);
  const auto apps = scanner.scan();
  EXPECT_EQ(idOf(apps, terminal), "org.example.Term") << "the terminal taken for the app it was started for";
  EXPECT_EQ(idOf(apps, editor), "org.example.Editor")
      << "a program the terminal runs taken for what it was launched as";
  EXPECT_EQ(idOf(apps, shell), std::nullopt);
  EXPECT_EQ(scanner.applicationOwning(shell), find(apps, terminal)) << "the shell of a later window is the terminal's";
  if (HasFailure()) ADD_FAILURE() << trace.text();
  for (const pid_t p : {editor, shell, terminal}) end(p);
  ::waitpid(terminal, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(LaunchAndSandbox, TerminalLaunch, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ForATerminalAppsEntry" : "FromItsOwnEntry");
});

}  // namespace
