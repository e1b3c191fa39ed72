// What a process's launch and its sandbox tell of its app: a terminal started for a terminal app's entry,
// and a sandboxed app whose program only its command line shows.
#include <grp.h>
#include <pwd.h>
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
#include "testsupport/ScopedEnvironment.hpp"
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

bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const auto parsed = velmoria::platform::parseProcStat(std::string(std::istreambuf_iterator<char>(stat), {}));
  return !parsed || parsed->state == 'Z';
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

// firecfg puts a link to firejail named after each program it sandboxes ahead of it on PATH; firejail runs
// the program of that name further along, which is what the sandbox's process shows.
TEST(SandboxedApps, AnEntryNamingItsProgramBareMeansTheProgramBehindASandboxsLinkOnPath) {
  Installed installed;
  fs::create_directories(installed.root() / "links");
  fs::create_directories(installed.root() / "bin");
  fs::create_symlink(installed.program("firejail", "/bin/sh"), installed.root() / "links/viewer");
  const auto viewer = installed.program("bin/viewer", "/bin/sleep");
  const velmoria::testsupport::ScopedEnvironment path(
      "PATH", (installed.root() / "links").string() + ":" + (installed.root() / "bin").string() + ":/usr/bin:/bin");
  installed.entry("org.example.Viewer", "Exec=viewer %U\n");
  const auto index = installed.index();
  index->refreshIfChanged();
  EXPECT_EQ(index->matchCommand(viewer, {viewer, "notes.txt"}).ids, std::vector<std::string>{"org.example.Viewer"});
}

// What the scanner made of the sandboxed program's process: empty when it was found and killed, else the
// failure, or "skip: " and why the machine cannot run the case.
std::string sandboxedAppFoundAndKilled(const Installed& installed, const std::string& program) {
  velmoria::platform::ProcessScanner scanner(installed.index());
  const pid_t launcher = velmoria::testsupport::spawnExeced(
      "/usr/bin/firejail", {"--quiet", program, "30"}, {"HOME=" + installed.root().string(), "PATH=/usr/bin:/bin"});
  pid_t sandboxed = -1;
  velmoria::testsupport::eventually([&] {
    for (const auto& item : fs::directory_iterator("/proc")) {
      std::ifstream cmdline(item.path() / "cmdline");
      std::string first;
      std::getline(cmdline, first, '\0');
      if (first == program) sandboxed = std::stoi(item.path().filename().string());
    }
    return sandboxed > 0 || ::waitpid(launcher, nullptr, WNOHANG) == launcher;
  });
  std::string outcome;
  std::error_code hidden;
  static_cast<void>(fs::read_symlink("/proc/" + std::to_string(sandboxed) + "/exe", hidden));
  if (sandboxed <= 0) {
    outcome = "skip: firejail started no sandbox here";
  } else if (!hidden) {
    outcome = "skip: the sandbox hides nothing from this user";
  } else {
    std::shared_ptr<velmoria::platform::ProcessApplication> app;
    velmoria::testsupport::eventually([&] { return (app = find(scanner.scan(), sandboxed)) != nullptr; });
    if (!app) {
      outcome = "the sandboxed app was not found";
    } else if (app->bundleIdentifier() != "org.example.Sandboxed") {
      outcome = "the sandboxed app was taken for " + app->bundleIdentifier().value_or("nothing");
    } else if (!app->forceTerminate() || !velmoria::testsupport::eventually([&] { return ended(sandboxed); })) {
      outcome = "the sandboxed app outlived its kill";
    }
  }
  end(launcher);
  ::waitpid(launcher, nullptr, 0);
  return outcome;
}

struct User {
  uid_t uid;
  gid_t gid;
  std::string name;
};

// A user of the machine's other than root, for a sandbox root would see through.
std::optional<User> someUser() {
  ::setpwent();
  std::optional<User> user;
  while (const passwd* p = ::getpwent()) {
    if (p->pw_uid >= 1000 && p->pw_uid < 60000) {
      user = User{p->pw_uid, p->pw_gid, p->pw_name};
      break;
    }
  }
  ::endpwent();
  return user;
}

// firejail with Debian's profiles gives the sandbox a user namespace of its own, which hides the
// executables of its processes from their user; root sees through it, so as root the case runs as a user.
TEST(SandboxedApps, AnAppInAFirejailSandboxIsFoundByItsCommandLineAndKilled) {
  if (!fs::exists("/usr/bin/firejail")) GTEST_SKIP() << "firejail is not installed";
  const auto user = ::geteuid() == 0 ? someUser() : std::nullopt;
  if (::geteuid() == 0 && !user) GTEST_SKIP() << "no user but root to run a sandbox as";
  Installed installed;
  const auto program = installed.program("sandboxed-prog", "/bin/sleep");
  installed.entry("org.example.Sandboxed", "Exec=" + program + " %U\n");
  std::string outcome;
  if (!user) {
    outcome = sandboxedAppFoundAndKilled(installed, program);
  } else {
    for (const auto& item : fs::recursive_directory_iterator(installed.root()))
      static_cast<void>(::chown(item.path().c_str(), user->uid, user->gid));
    ASSERT_EQ(::chown(installed.root().c_str(), user->uid, user->gid), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
          ::setresuid(user->uid, user->uid, user->uid) != 0) {
        ::_exit(1);
      }
      const std::string text = sandboxedAppFoundAndKilled(installed, program);
      static_cast<void>(::write(report[1], text.data(), text.size()));
      ::_exit(0);
    }
    ::close(report[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
      outcome.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not run as " << user->name;
  }
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "");
}

}  // namespace
