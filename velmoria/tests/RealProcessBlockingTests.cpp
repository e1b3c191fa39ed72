// Blocking against real processes: /proc identification, launch polling and pidfd kills.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "BlockingTestSupport.hpp"
#include "platform/ProcessWorkspace.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/ExecedChild.hpp"
#include "velmoria/MacBlocker.hpp"

using namespace std::chrono_literals;

namespace {

// Every test's blocker running at once reads a launch's entry ID, whatever its folder: so IDs of our own.
std::string ownId(const std::string& id) { return id + std::to_string(::getpid()); }

pid_t spawnLaunched(const std::filesystem::path& entry) {
  return velmoria::testsupport::spawnExeced("/bin/sleep", {"30"}, {"GIO_LAUNCHED_DESKTOP_FILE=" + entry.string()},
                                            "GIO_LAUNCHED_DESKTOP_FILE_PID");
}

bool killedBySigkill(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

TEST(RealProcessBlocking, ARunningAndALaunchedBlockedAppAreKilledAndTheShieldNamesTheLaunchedOne) {
  velmoria::testing::app();
  const velmoria::testing::EntryFolder entries;
  const auto id = ownId("org.example.Distraction");
  const auto distraction = entries.write(id, "Name=Distraction\nExec=/nonexistent\n");
  const auto fineEntry = entries.write("org.example.Fine", "Name=Fine\nExec=/nonexistent2\n");

  velmoria::platform::ManualScheduler scheduler;
  auto scanner = std::make_shared<velmoria::platform::ProcessScanner>(
      std::make_shared<velmoria::platform::DesktopEntryIndex>(std::vector<std::filesystem::path>{entries.apps}));
  velmoria::platform::ProcessWorkspace workspace(scheduler, scanner, nullptr, 250ms);
  velmoria::platform::MemoryDefaultsSystem defaults;
  velmoria::MacBlocklistStore store(defaults);
  store.toggle(id);
  velmoria::platform::desktop::FakeShieldWindowSystem shields;
  velmoria::platform::UnavailableScriptRunner scripts;
  velmoria::MacBlocker blocker(store, std::string("velmoria"),
                               {workspace, shields, scheduler, defaults, scripts, [&] { return entries.tmp.path(); }});

  const pid_t running = spawnLaunched(distraction);
  const pid_t fine = spawnLaunched(fineEntry);
  blocker.activate();
  EXPECT_TRUE(killedBySigkill(running));
  EXPECT_EQ(shields.createdCount, 0) << "the sweep shows no shield";

  const pid_t launched = spawnLaunched(distraction);
  scheduler.advance(250ms);
  EXPECT_TRUE(killedBySigkill(launched));
  EXPECT_TRUE(blocker.overlay().isPresented());
  EXPECT_EQ(blocker.overlayModel().appName(), "Distraction");

  EXPECT_EQ(::waitpid(fine, nullptr, WNOHANG), 0) << "an app that is not blocked keeps running";
  blocker.deactivate();
  const pid_t after = spawnLaunched(distraction);
  scheduler.advance(1000ms);
  EXPECT_EQ(::waitpid(after, nullptr, WNOHANG), 0) << "after deactivate nothing is killed";
  for (const pid_t p : {fine, after}) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  shields.finishFades();
}

// What a shell does for "(wait; exec app) & echo $!": it forks, prints the fork's pid and ends; the fork,
// still a shell, execs the app only when the test writes a line into its pipe. Through a launcher, the fork
// execs another shell at once ("bash -c 'wait; exec app' &"), which execs the app when released. The test
// process adopts the orphaned fork, as init would, so it can reap it.
class ShellLaunch {
 public:
  enum class Shape { fork, launcher };
  ShellLaunch(const std::filesystem::path& folder, const std::filesystem::path& program, Shape shape)
      : fifo_(folder / "go") {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::mkfifo(fifo_.c_str(), 0600);
    const std::string wait = "read line < '" + fifo_.string() + "'; exec '" + program.string() + "' 30";
    const std::string command = (shape == Shape::fork ? "(" + wait + ")" : "/bin/bash -c \"" + wait + "\"") +
                                " </dev/null >/dev/null 2>&1 & echo $!";
    FILE* shell = ::popen(command.c_str(), "r");  // through /bin/sh -c
    if (shell != nullptr) {
      if (std::fscanf(shell, "%d", &pid_) != 1) pid_ = -1;
      ::pclose(shell);
    }
  }
  ~ShellLaunch() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  pid_t pid() const { return pid_; }
  // Lets the fork exec, and waits until it runs the app with its arguments.
  void release(const std::filesystem::path& program) {
    std::ofstream(fifo_) << "go\n";
    const std::string dir = "/proc/" + std::to_string(pid_);
    for (int i = 0; i < 10000; ++i) {
      std::error_code ec;
      std::ifstream cmdline(dir + "/cmdline");
      if (std::filesystem::read_symlink(dir + "/exe", ec) == program && cmdline.get() != EOF) return;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Whether it ended by SIGKILL; reaps it.
  bool killed() {
    const bool ok = killedBySigkill(pid_);
    pid_ = -1;
    return ok;
  }

 private:
  std::filesystem::path fifo_;
  pid_t pid_ = -1;
};

// Runs on the test clock: however loaded the machine, the app must die within four polls of its exec.
class LateExec : public ::testing::TestWithParam<ShellLaunch::Shape> {};

TEST_P(LateExec, ABlockedAppThatExecsSecondsAfterItsShellForkedIsKilledWithinASecondOfItsExec) {
  velmoria::testing::app();
  const velmoria::testing::EntryFolder entries;
  const auto program = entries.tmp.path() / "distraction";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  entries.write("org.example.Distraction", "Name=Distraction\nExec=" + program.string() + " %U\n");

  velmoria::platform::ManualScheduler scheduler;
  auto scanner = std::make_shared<velmoria::platform::ProcessScanner>(
      std::make_shared<velmoria::platform::DesktopEntryIndex>(std::vector<std::filesystem::path>{entries.apps}));
  velmoria::platform::ProcessWorkspace workspace(scheduler, scanner, nullptr, 250ms);
  velmoria::platform::MemoryDefaultsSystem defaults;
  velmoria::MacBlocklistStore store(defaults);
  store.toggle("org.example.Distraction");
  velmoria::platform::desktop::FakeShieldWindowSystem shields;
  velmoria::platform::UnavailableScriptRunner scripts;
  velmoria::MacBlocker blocker(store, std::string("velmoria"),
                               {workspace, shields, scheduler, defaults, scripts, [&] { return entries.tmp.path(); }});
  blocker.activate();

  ShellLaunch launch(entries.tmp.path(), std::filesystem::canonical(program), GetParam());
  ASSERT_GT(launch.pid(), 0);
  for (int poll = 0; poll < 60; ++poll) scheduler.advance(250ms);  // 15 s: long past its youth
  EXPECT_EQ(::waitpid(launch.pid(), nullptr, WNOHANG), 0) << "the shell is no app";
  launch.release(std::filesystem::canonical(program));
  for (int poll = 0; poll < 4; ++poll) scheduler.advance(250ms);
  EXPECT_TRUE(launch.killed()) << "the app still ran a second after its exec";
  EXPECT_TRUE(blocker.overlay().isPresented());
  blocker.deactivate();
  shields.finishFades();
}

INSTANTIATE_TEST_SUITE_P(RealProcessBlocking, LateExec,
                         ::testing::Values(ShellLaunch::Shape::fork, ShellLaunch::Shape::launcher),
                         [](const auto& info) {
                           return std::string(info.param == ShellLaunch::Shape::fork ? "Fork" : "ThroughALauncher");
                         });

// A blocking engine over the real /proc with the entries of a scratch folder, its polls on the test clock.
// The test process adopts the orphans of the trees it starts, as init would, and reaps them.
class BlockingSession : public velmoria::testing::EntryFolder {
 public:
  BlockingSession() {
    velmoria::testing::app();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~BlockingSession() {
    if (blocker_) blocker_->deactivate();
    shields.finishFades();
    for (const auto& tree : trees_) tree->killAll();
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  std::filesystem::path path(const std::string& name) const { return tmp.path() / name; }
  // A copy of the stand-in under this name.
  std::string program(const std::string& name) {
    const auto p = path(name);
    if (!std::filesystem::exists(p)) std::filesystem::copy_file(VELMORIA_STANDIN, p);
    return p.string();
  }
  std::string script(const std::string& name, const std::string& text) {
    std::ofstream(path(name)) << text;
    std::filesystem::permissions(path(name), std::filesystem::perms::owner_all);
    return path(name).string();
  }
  void entry(const std::string& id, const std::string& exec) { write(id, "Name=" + id + "\nExec=" + exec + "\n"); }
  // Starts blocking `id` over the entries installed so far (or those of `folders`).
  void block(const std::string& id, std::vector<std::filesystem::path> folders = {}) {
    store.toggle(id);
    scanner_ = std::make_shared<velmoria::platform::ProcessScanner>(
        std::make_shared<velmoria::platform::DesktopEntryIndex>(folders.empty() ? std::vector{apps} : folders));
    workspace_ = std::make_unique<velmoria::platform::ProcessWorkspace>(scheduler, scanner_, nullptr, 250ms);
    blocker_ =
        std::make_unique<velmoria::MacBlocker>(store, std::string("velmoria"),
                                               velmoria::MacBlocker::Services{*workspace_, shields, scheduler, defaults,
                                                                              scripts, [this] { return tmp.path(); }});
    blocker_->activate();
  }
  void poll() { scheduler.advance(250ms); }

  // Every process of a tree seen so far: its root and the descendants found at each look.
  class Tree {
   public:
    explicit Tree(pid_t root) { add(root); }
    void look() {
      std::map<pid_t, std::vector<pid_t>> children;
      for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const auto name = item.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = velmoria::platform::parseProcStat(read(item.path() / "stat"));
        if (stat && stat->state != 'Z') children[stat->parent].push_back(std::stoi(name));
      }
      for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (ended(seen_[i])) continue;
        for (const pid_t c : children[seen_[i].first]) add(c);
      }
    }
    // Whether every process seen, the root too unless it is to live, has ended (a zombie has).
    bool ended(bool butRoot = false) const {
      for (std::size_t i = butRoot ? 1 : 0; i < seen_.size(); ++i) {
        if (!ended(seen_[i])) return false;
      }
      return true;
    }
    bool rootRuns() const { return !ended(seen_.front()); }
    // Whether a process of the tree runs this program now, its exec done.
    bool runs(const std::string& program) const {
      for (const auto& p : seen_) {
        std::error_code ec;
        // Its arguments show a moment after the new program does.
        const auto dir = "/proc/" + std::to_string(p.first);
        if (!ended(p) && std::filesystem::read_symlink(dir + "/exe", ec) == program && !read(dir + "/cmdline").empty())
          return true;
      }
      return false;
    }
    std::size_t size() const { return seen_.size(); }
    // The processes that live on, of them those running `program` where one is given.
    std::size_t livingCount(const std::string& program = {}) const {
      return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), [&](const auto& p) {
        std::error_code ec;
        return !ended(p) && (program.empty() ||
                             std::filesystem::read_symlink("/proc/" + std::to_string(p.first) + "/exe", ec) == program);
      }));
    }
    // The processes that live on, with the program each runs.
    std::string living() const {
      std::string out;
      for (const auto& p : seen_) {
        std::error_code ec;
        const auto dir = "/proc/" + std::to_string(p.first);
        if (!ended(p))
          out += " " + dir + " " + std::filesystem::read_symlink(dir + "/exe", ec).string() + " " +
                 read(dir + "/stat").substr(0, 40);
      }
      return out;
    }
    void killAll() const {
      for (const auto& p : seen_) {
        if (!ended(p)) ::kill(p.first, SIGKILL);
      }
    }

   private:
    // Empty once the process has gone, even half-way through the read.
    static std::string read(const std::filesystem::path& file) {
      std::string text(4096, '\0');
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t n = fd < 0 ? -1 : ::read(fd, text.data(), text.size());
      if (fd >= 0) ::close(fd);
      text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      return text;
    }
    static std::optional<unsigned long long> started(pid_t pid) {
      const auto stat = velmoria::platform::parseProcStat(read("/proc/" + std::to_string(pid) + "/stat"));
      if (!stat || stat->state == 'Z') return std::nullopt;
      return stat->startTime;
    }
    static bool ended(const std::pair<pid_t, unsigned long long>& p) { return started(p.first) != p.second; }
    void add(pid_t pid) {
      const auto start = started(pid);
      if (!start) return;
      for (const auto& p : seen_) {
        if (p.first == pid) return;
      }
      seen_.emplace_back(pid, *start);
    }
    std::vector<std::pair<pid_t, unsigned long long>> seen_;
  };

  Tree& start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
              const std::string& pidVariable = {}) {
    const pid_t pid =
        velmoria::testsupport::spawnExeced(argv.front(), {argv.begin() + 1, argv.end()}, environment, pidVariable);
    trees_.push_back(std::make_unique<Tree>(pid));
    return *trees_.back();
  }

  velmoria::platform::ManualScheduler scheduler;
  velmoria::platform::MemoryDefaultsSystem defaults;
  velmoria::MacBlocklistStore store{defaults};
  velmoria::platform::desktop::FakeShieldWindowSystem shields;
  velmoria::platform::UnavailableScriptRunner scripts;

 private:
  std::shared_ptr<velmoria::platform::ProcessScanner> scanner_;
  std::unique_ptr<velmoria::platform::ProcessWorkspace> workspace_;
  std::unique_ptr<velmoria::MacBlocker> blocker_;
  std::vector<std::unique_ptr<Tree>> trees_;
};

// How an app is started, and what of it shows that it has come up whole.
struct Launch {
  std::string blocked;
  std::vector<std::string> argv;
  std::function<bool(const BlockingSession::Tree&)> upWhole;
  std::vector<std::string> environment = {};
  std::string pidVariable = {};                       // set to the app's pid in its environment
  bool launcherLives = false;                         // the root is another app's launcher, which lives on
  std::vector<std::vector<std::string>> others = {};  // processes of other entries, which live on
  std::size_t otherProcesses = 1;                     // each other comes up with as many, which all live on
  std::string otherProgram = {};                      // counting only those that run this, where given
};

struct LaunchShape {
  const char* name;
  std::function<Launch(BlockingSession&)> install;
};

std::function<bool(const BlockingSession::Tree&)> running(const std::string& program) {
  return [program](const BlockingSession::Tree& tree) { return tree.runs(program); };
}

// The stand-in `app`, started through a wrapper script that pauses `pause` seconds first.
Launch throughWrapper(BlockingSession& s, const std::string& pause) {
  const auto app = s.program("app");
  const auto wrapper = s.script("wrapper", "#!/bin/sh\nAPPDIR=" + s.tmp.path().string() + "\nsleep " + pause +
                                               "\nexec \"$APPDIR/app\" --overwrite-environ \"$@\"\n");
  s.entry("org.example.App", wrapper + " %U");
  return {"org.example.App", {wrapper}, running(app)};
}

// A browser-like program behind a wrapper script as distributions ship one, which puts flags of the
// environment's before the entry's words and its own after them, with an entry for the browser and one
// for a web app it runs; each browser starts helpers running its program without any of its words.
Launch browserBehindAWrapper(BlockingSession& s, bool webAppChosen) {
  s.program("browser-bin");
  const auto wrapper = s.script("browser", "#!/bin/sh\nAPPNAME=browser-bin\nLIBDIR=" + s.tmp.path().string() +
                                               "\nexec $LIBDIR/$APPNAME $BROWSER_FLAGS \"$@\" --tree 3\n");
  s.entry("org.example.Browser", wrapper + " %U");
  s.entry("org.example.WebApp", wrapper + " --class=WebApp --app=file:///page.html");
  const std::vector<std::string> plain{wrapper}, webApp{wrapper, "--class=WebApp", "--app=file:///page.html"};
  Launch launch{webAppChosen ? "org.example.WebApp" : "org.example.Browser", webAppChosen ? webApp : plain,
                [](const BlockingSession::Tree& tree) { return tree.size() >= 3; }};
  launch.others = {webAppChosen ? plain : webApp};
  launch.otherProcesses = 3;
  return launch;
}

const LaunchShape kShapes[] = {
    {"WrapperExecingAtOnce", [](BlockingSession& s) { return throughWrapper(s, "0"); }},
    {"WrapperExecingAfter150ms", [](BlockingSession& s) { return throughWrapper(s, "0.15"); }},
    {"WrapperExecingAfter300ms", [](BlockingSession& s) { return throughWrapper(s, "0.3"); }},
    {"LaunchedWithItsEntryThenOverwritingItsEnvironment",
     [](BlockingSession& s) {
       const auto app = s.program("app");
       const auto wrapper = s.script("wrapper", "#!/bin/sh\nexec " + app + " --overwrite-environ\n");
       const auto id = ownId("org.example.App");
       s.entry(id, wrapper);
       Launch launch{id, {wrapper}, running(app)};
       launch.environment = {"GIO_LAUNCHED_DESKTOP_FILE=" + (s.apps / (id + ".desktop")).string()};
       launch.pidVariable = "GIO_LAUNCHED_DESKTOP_FILE_PID";
       return launch;
     }},
    {"ShellCommand",
     [](BlockingSession& s) {
       const auto app = s.program("app");
       s.entry("org.example.App", "sh -c \"" + app + " --flag\"");
       return Launch{"org.example.App", {"/bin/sh", "-c", app + " --flag"}, running(app)};
     }},
    {"ScriptRunningItsProgramAsAChild",
     [](BlockingSession& s) {
       const auto app = s.program("app");
       const auto script = s.script("game", "#!/bin/sh\n" + app + " --level 1\necho over\n");
       s.entry("org.example.App", script);
       return Launch{"org.example.App", {script}, running(app)};
     }},
    {"LauncherForkingTheAppASecondLater",
     [](BlockingSession& s) {
       const auto app = s.program("app");
       const auto launcher = s.program("launcher");
       s.entry("org.example.Launcher", launcher);
       s.entry("org.example.App", app + " --app");
       Launch launch{"org.example.App", {launcher, "--fork-exec-after", "1000", app, "--app"}, running(app)};
       launch.launcherLives = true;
       return launch;
     }},
    {"InterpreterEntryExecingTheAppASecondLater",
     [](BlockingSession& s) {
       // As a launcher run by an interpreter whose own entry has no fixed words.
       const auto app = s.program("app");
       const auto interpreter = s.program("interpreter");
       s.entry("org.example.Interpreter", interpreter);
       s.entry("org.example.App", app + " --app");
       return Launch{"org.example.App", {interpreter, "--exec-after", "1000", app, "--app"}, running(app)};
     }},
    {"TreeThreeLevelsDeep",
     [](BlockingSession& s) {
       const auto app = s.program("app");
       s.entry("org.example.App", app + " --tree 3");
       return Launch{
           "org.example.App", {app, "--tree", "3"}, [](const BlockingSession::Tree& tree) { return tree.size() >= 3; }};
     }},
    {"BareEntryBesideOneWithAClass",
     [](BlockingSession& s) {
       const auto prog = s.program("prog");
       s.entry("org.example.Prog", prog);
       s.entry("org.example.ProgX", prog + " -class X");
       const auto ux = s.script("ux", "#!/bin/sh\n: \"${PROG=" + prog + "}\"\nexec \"$PROG\" -class UX -u8 \"$@\"\n");
       s.entry("org.example.UX", ux);
       Launch launch{"org.example.Prog", {prog}, running(prog)};
       launch.others = {{prog, "-class", "X"}, {ux}};
       return launch;
     }},
    {"EntryWithAClassBesideABareOne",
     [](BlockingSession& s) {
       const auto prog = s.program("prog");
       s.entry("org.example.Prog", prog);
       s.entry("org.example.ProgX", prog + " -class X");
       Launch launch{"org.example.ProgX", {prog, "-class", "X", "-title", "x"}, running(prog)};
       launch.others = {{prog}, {prog, "-class", "Y"}};
       return launch;
     }},
    {"WebAppOfABrowserBehindAWrapper", [](BlockingSession& s) { return browserBehindAWrapper(s, true); }},
    {"BrowserBehindAWrapperBesideAWebAppOfIt", [](BlockingSession& s) { return browserBehindAWrapper(s, false); }},
    {"InterpreterRunningAJarItsWrapperNames",
     [](BlockingSession& s) {
       // As a Java app's script hands its jar to a function of a shared library that execs the runtime.
       const auto java = s.program("java");
       const auto jar = s.script("app.jar", "");
       const auto other = s.script("other.jar", "");
       // A main class of this session's own: a runtime running the app's main class is the app wherever it
       // lies, so the same case running beside this one (ctest runs both variants at once) would kill its app.
       auto mainClass = "org.example.Main_" + s.tmp.path().filename().string();
       std::replace(mainClass.begin(), mainClass.end(), '-', '_');
       const auto wrapper =
           s.script("jar-app", "#!/bin/sh\nJAVA=" + java + "\nCLASSPATH=" + jar +
                                   "\nrun_java() {\n  exec \"$JAVA\" $JAVA_ARGS -classpath \"$CLASSPATH\" \"$@\"\n}\n"
                                   "run_java " +
                                   mainClass + " \"$@\"\n");
       s.entry("org.example.JarApp", wrapper + " %U");
       Launch launch{"org.example.JarApp", {wrapper}, running(java)};
       launch.others = {{java, "-jar", other}};
       return launch;
     }},
};

// Each shape, already running at the sweep (true) or launched during the session (false).
class LaunchShapes : public ::testing::TestWithParam<std::tuple<LaunchShape, bool>> {};

// Starts the app, open before blocking starts or launched after, and expects every process of it dead
// within `polls` polls of its coming up (or of its kill before that), and the processes of `launch.others`
// alive. `comeUp` bounds the app's own start.
void expectKilledWhole(BlockingSession& session, const Launch& launch, bool openAtSweep, int polls,
                       const std::vector<std::filesystem::path>& folders = {}, std::chrono::milliseconds comeUp = 10s) {
  std::vector<BlockingSession::Tree*> others;
  for (const auto& argv : launch.others) {
    others.push_back(&session.start(argv, launch.environment));
    ASSERT_TRUE(velmoria::testsupport::eventually(
        [&] {
          others.back()->look();
          return others.back()->livingCount(launch.otherProgram) >= launch.otherProcesses;
        },
        comeUp))
        << "another app did not come up";
  }
  const auto start = [&]() -> BlockingSession::Tree& {
    auto& tree = launch.pidVariable.empty() ? session.start(launch.argv, launch.environment)
                                            : session.start(launch.argv, launch.environment, launch.pidVariable);
    EXPECT_GT(tree.size(), 0u) << "the app ended before the test looked at it: it would count as never up";
    return tree;
  };
  const auto settle = [&](BlockingSession::Tree& tree, bool polling) {
    // Polls run on the test clock, paced so that the app moves on between them.
    return velmoria::testsupport::eventually(
        [&] {
          if (polling) session.poll();
          tree.look();
          // Killed before it came up whole (a launcher's own process does not count).
          const bool killed = tree.ended(launch.launcherLives) && tree.size() > (launch.launcherLives ? 1u : 0u);
          return launch.upWhole(tree) || killed;
        },
        comeUp);
  };
  BlockingSession::Tree* tree = nullptr;
  if (openAtSweep) {
    tree = &start();
    ASSERT_TRUE(settle(*tree, false)) << "the app did not come up:" << tree->living();
    session.block(launch.blocked, folders);
  } else {
    session.block(launch.blocked, folders);
    tree = &start();
    ASSERT_TRUE(settle(*tree, true)) << "the app did not come up:" << tree->living();
  }
  for (int poll = 0; poll < polls; ++poll) session.poll();
  tree->look();
  EXPECT_TRUE(velmoria::testsupport::eventually([&] { return tree->ended(launch.launcherLives); }))
      << "a process of the app lives " << polls << " polls after it came up:" << tree->living();
  if (launch.launcherLives) {
    EXPECT_TRUE(tree->rootRuns()) << "the launcher of another app was killed";
  }
  for (auto* other : others) {
    other->look();
    EXPECT_TRUE(other->rootRuns() && other->livingCount(launch.otherProgram) >= launch.otherProcesses)
        << "a process of another app was killed; left:" << other->living();
  }
}

TEST_P(LaunchShapes, EveryProcessOfTheBlockedAppDiesWithinFourPollsAndNoOtherAppsProcess) {
  const auto& [shape, openAtSweep] = GetParam();
  BlockingSession session;
  const Launch launch = shape.install(session);
  session.entry("org.example.Fine", session.program("fine"));
  const auto& fine = session.start({session.program("fine"), "--app"});
  expectKilledWhole(session, launch, openAtSweep, 4);
  EXPECT_TRUE(fine.rootRuns()) << "an app nobody chose was killed";
}

INSTANTIATE_TEST_SUITE_P(RealProcessBlocking, LaunchShapes,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OpenAtTheSweep" : "LaunchedDuringTheSession");
                         });

// An X server of the test's own, for apps that need a display; nothing where Xvfb is not installed.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // Without -noreset the server resets when its last client leaves, and a client connecting then (the
      // app that lives, while the killed one was the only other) is turned away.
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
              "800x600x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes the number and the newline apart, and dies where the pipe is closed between
    // the two: the whole line is read before the pipe goes.
    std::string number;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || c == '\n' || number.size() > 8) break;
      number += c;
    }
    ::close(fds[0]);
    if (c == '\n' && !number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct RealApp {
  const char* name;
  const char* entry;    // its desktop-file ID in the distribution's applications folder
  const char* program;  // the binary it runs as, once up
  std::string command;  // as a user types it in a shell
  std::size_t processes;
};

const RealApp kRealApps[] = {
    {"Chromium", "chromium", "/usr/lib/chromium/chromium",
     "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
     "--disable-component-update --disable-sync --user-data-dir=\"$HOME/chromium\" about:blank",
     4},
    {"Firefox", "firefox-esr", "/usr/lib/firefox-esr/firefox-esr",
     "mkdir -p \"$HOME/firefox\" && firefox-esr --headless --no-remote --profile \"$HOME/firefox\" about:blank", 3},
    {"XTerm", "debian-xterm", "/usr/bin/xterm", "xterm -e sleep 60", 2},
};

// The distribution's apps, where installed, started from a shell: each dies whole within eight polls (two
// seconds) of its coming up, and UXTerm, another entry of the same program, lives.
class RealApps : public ::testing::TestWithParam<std::tuple<RealApp, bool>> {};

TEST_P(RealApps, DieWholeWithinEightPollsOpenAtTheSweepOrLaunchedDuringTheSession) {
  // Named apart: clang 14's lambdas cannot capture a structured binding.
  const RealApp& app = std::get<0>(GetParam());
  const bool openAtSweep = std::get<1>(GetParam());
  if (!std::filesystem::exists(app.program) ||
      !std::filesystem::exists(std::string("/usr/share/applications/") + app.entry + ".desktop")) {
    GTEST_SKIP() << app.name << " is not installed";
  }
  const velmoria::testsupport::RealAppTurn turn;
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb for a display";
  BlockingSession session;
  Launch launch{app.entry, {"/bin/sh", "-c", app.command}, [&app](const BlockingSession::Tree& tree) {
                  return tree.runs(app.program) && tree.livingCount() >= app.processes;
                }};
  launch.environment = {"DISPLAY=" + display.name(), "HOME=" + session.tmp.path().string(),
                        "PATH=/usr/local/bin:/usr/bin:/bin"};
  if (std::string(app.entry) == "debian-xterm" && std::filesystem::exists("/usr/bin/uxterm"))
    launch.others.push_back({"/usr/bin/uxterm", "-e", "sleep 60"});
  expectKilledWhole(session, launch, openAtSweep, 8, {"/usr/share/applications"}, 60s);
}

// Chromium through its own wrapper script, with an installed web app of the shape the browser writes for
// one: whichever is chosen dies whole, open at the sweep or launched during the session, and the other,
// in a profile of its own, lives with all its processes.
class RealWebApp : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(RealWebApp, AChosenWebAppAndAChosenBrowserEachDieWholeWhileTheOtherLives) {
  const auto& [webAppChosen, openAtSweep] = GetParam();
  if (!std::filesystem::exists("/usr/lib/chromium/chromium") ||
      !std::filesystem::exists("/usr/share/applications/chromium.desktop")) {
    GTEST_SKIP() << "Chromium is not installed";
  }
  const velmoria::testsupport::RealAppTurn turn;
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb for a display";
  BlockingSession session;
  const auto page = session.script("page.html", "<title>web app</title>");
  session.entry("org.example.MyWebApp", "/usr/bin/chromium --class=MyWebApp --app=file://" + page);
  const auto browser = [](const std::string& words, const std::string& profile) {
    return "chromium " + words +
           " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
           "--disable-component-update --disable-sync --user-data-dir=\"$HOME/" +
           profile + "\"";
  };
  const std::vector<std::string> webApp{"/bin/sh", "-c", browser("--class=MyWebApp --app=file://" + page, "webapp")};
  const std::vector<std::string> plain{"/bin/sh", "-c", browser("", "plain") + " about:blank"};
  Launch launch{webAppChosen ? "org.example.MyWebApp" : "chromium", webAppChosen ? webApp : plain,
                [](const BlockingSession::Tree& tree) {
                  return tree.runs("/usr/lib/chromium/chromium") && tree.livingCount() >= 4;
                }};
  launch.environment = {"DISPLAY=" + display.name(), "HOME=" + session.tmp.path().string(),
                        "PATH=/usr/local/bin:/usr/bin:/bin"};
  launch.others = {webAppChosen ? plain : webApp};
  // The browser and its helpers; a crash reporter's own processes come and go.
  launch.otherProcesses = 3;
  launch.otherProgram = "/usr/lib/chromium/chromium";
  expectKilledWhole(session, launch, openAtSweep, 8, {session.apps, "/usr/share/applications"}, 60s);
}

INSTANTIATE_TEST_SUITE_P(RealProcessBlocking, RealWebApp, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "WebAppChosen" : "BrowserChosen") +
                                  (std::get<1>(info.param) ? "OpenAtTheSweep" : "LaunchedDuringTheSession");
                         });

INSTANTIATE_TEST_SUITE_P(RealProcessBlocking, RealApps,
                         ::testing::Combine(::testing::ValuesIn(kRealApps), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OpenAtTheSweep" : "LaunchedDuringTheSession");
                         });

}  // namespace
