// The app behind the shapes launchers take, found from real processes: open before the first scan, and
// launched after it with its wrappers done before any scan saw them.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/ProcessScanner.hpp"
#include "testsupport/ExecedChild.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace fs = std::filesystem;

namespace {

// Entries in a user's folder and the system's, and programs of the test's own: copies of one that waits
// until it is killed, under the names of apps and interpreters, found through PATH.
class Installed {
 public:
  // PATH puts the test's own bin folder ahead of the system folders, so bare names such as "app",
  // "client", "java" or "python3.11" in entries and scripts resolve to the copies made by
  // program().
  Installed() : path_("PATH", bin() + ":/usr/bin:/bin") {
    for (const char* folder : {"applications", "user-applications", "bin", "opt"})
      fs::create_directories(root() / folder);
  }
  // Each started process is killed with SIGKILL and reaped, so none outlives the test, even one
  // whose wait for its program failed.
  ~Installed() {
    for (const pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  fs::path root() const { return folder_.path(); }
  std::string bin() const { return (root() / "bin").string(); }
  // The idle program is copied only when the name is absent, so a second call for the same name
  // returns the same file; the canonical path is what the launches expect processes to run.
  std::string program(const std::string& name, const std::string& folder = "bin") const {
    const auto path = root() / folder / name;
    if (!fs::exists(path)) fs::copy_file(IDLE_PROGRAM, path);
    return fs::canonical(path).string();
  }
  // The name is relative to the root, such as "opt/launch-app"; owner_all makes the script
  // runnable through its shebang line.
  std::string script(const std::string& name, const std::string& text) const {
    folder_.write(name, text);
    fs::permissions(root() / name, fs::perms::owner_all);
    return (root() / name).string();
  }
  // Keys are appended verbatim after the Exec line and must end in a newline, as
  // "NoDisplay=true\n" does.
  void entry(const std::string& id, const std::string& exec, const std::string& folder = "applications",
             const std::string& keys = {}) const {
    folder_.write(folder + "/" + id + ".desktop",
                  "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n" + keys);
  }
  // The folders are handed over with the user's folder first, the order the replaced-entry shape
  // relies on when it writes one id into both.
  std::shared_ptr<velmoria::platform::DesktopEntryIndex> index() const {
    return std::make_shared<velmoria::platform::DesktopEntryIndex>(
        std::vector<fs::path>{root() / "user-applications", root() / "applications"});
  }
  // Starts the command line with this PATH and answers once it runs `program`.
  pid_t start(const std::vector<std::string>& argv, const std::string& program) {
    // The pid is recorded before waiting, so the destructor still kills it if the expectation
    // below fails; the child gets the same PATH as the test.
    started_.push_back(velmoria::testsupport::spawnExeced(argv.front(), {argv.begin() + 1, argv.end()},
                                                          {"PATH=" + bin() + ":/usr/bin:/bin"}));
    EXPECT_TRUE(velmoria::testsupport::waitForExec(started_.back(), program))
        << argv.front() << " never ran " << program;
    return started_.back();
  }

 private:
  // folder_ is declared before path_ because path_'s initializer calls bin(), which reads folder_;
  // members initialize in declaration order.
  velmoria::testsupport::ScratchFolder folder_{"wrapper-launch"};
  velmoria::testsupport::ScopedEnvironment path_;
  std::vector<pid_t> started_;
};

// How an app is started, what its processes run once the launch is done, and the processes of the same
// program that are not the app.
struct Launch {
  std::string id;
  std::string program;
  // Every process started from apps must be found under id; none started from others may be.
  std::vector<std::vector<std::string>> apps;
  std::vector<std::vector<std::string>> others = {};
};

// The name labels printed parameters and the generated test names.
struct Shape {
  const char* name;
  std::function<Launch(Installed&)> install;
};

// An app whose entry runs a wrapper script of this text, "APP" being the app's program.
std::function<Launch(Installed&)> wrapped(std::string text) {
  return [text](Installed& installed) {
    const auto app = installed.program("app");
    std::string script = text;
    // The search resumes at the replaced spot, which now holds lowercase "app", so each "APP" is
    // replaced once: "exec APP --x" becomes "exec app --x".
    for (auto at = script.find("APP"); at != std::string::npos; at = script.find("APP", at))
      script.replace(at, 3, "app");
    // The wrapper lives in opt while the app is in bin, so the wrapper reaches it only through
    // PATH.
    const auto wrapper = installed.script("opt/launch-app", script);
    installed.entry("org.example.App", wrapper + " %U");
    return Launch{"org.example.App", app, {{wrapper}}};
  };
}

// Comment lines are added until the text reaches at least 300 KiB, so the exec line sits after
// that much text.
std::string notes() {
  std::string text;
  while (text.size() < 300 * 1024) text += "# what the wrapper's makers had to say, at length\n";
  return text;
}

const Shape kShapes[] = {
    {"EnvBashWrapper", wrapped("#!/usr/bin/env bash\nexec APP --x \"$@\"\n")},
    {"EnvShWrapper", wrapped("#!/usr/bin/env sh\nexec APP --x \"$@\"\n")},
    {"ExecThroughEnv", wrapped("#!/bin/sh\nexec env GDK_BACKEND=x11 APP --x \"$@\"\n")},
    {"ProgramBesideTheWrapper",
     [](Installed& installed) {
       // This app is in opt, not on PATH; the wrapper finds it only through its own location.
       const auto app = installed.program("app", "opt");
       const auto wrapper =
           installed.script("opt/launch-app", "#!/bin/sh\nexec \"$(dirname \"$0\")/app\" --x \"$@\"\n");
       installed.entry("org.example.App", wrapper + " %U");
       return Launch{"org.example.App", app, {{wrapper}}};
     }},
    {"LargeWrapper", wrapped("#!/bin/sh\n" + notes() + "exec APP --x \"$@\"\n")},
    {"ShellCommandOfTheEntry",
     [](Installed& installed) {
       installed.entry("org.example.App", "bash -c \"cd /tmp && exec app --x\"");
       // The expected argv is the shell command after the entry's quoting is removed.
       return Launch{"org.example.App", installed.program("app"), {{"/bin/bash", "-c", "cd /tmp && exec app --x"}}};
     }},
    {"EntryRunningItsClientThroughSh",
     [](Installed& installed) {
       // Debian's Emacs (Client) entry; the client run from a shell as well.
       installed.entry(
           "org.example.Client",
           R"(sh -c "if [ -n \\"\\$*\\" ]; then exec client --alternate-editor= --display=\\"\\$DISPLAY\\" )"
           R"(\\"\\$@\\"; else exec client --alternate-editor= --create-frame; fi" sh %F)");
       // A second, hidden entry runs the same client program with other arguments.
       installed.entry("org.example.ClientMail", "client --alternate-editor= --eval %u", "applications",
                       "NoDisplay=true\n");
       const std::string script = R"(if [ -n "$*" ]; then exec client --alternate-editor= --display="$DISPLAY" "$@"; )"
                                  R"(else exec client --alternate-editor= --create-frame; fi)";
       const auto client = installed.program("client");
       // Two processes belong to the app: the shell running the unescaped script, and a client
       // started with "-c".
       return Launch{"org.example.Client", client, {{"/bin/sh", "-c", script, "sh"}, {client, "-c"}}};
     }},
    {"JavaAppThroughASourcedLibrary",
     [](Installed& installed) {
       const auto java = installed.program("java");
       // The library defines run_java, which the wrapper sources and which execs java found
       // through PATH.
       const auto library = installed.script("opt/java-wrappers.sh",
                                             "run_java() {\n  if [ -z \"$JAVA_CMD\" ]; then\n    JAVA_CMD=java\n  fi\n"
                                             "  exec $JAVA_CMD $JAVA_ARGS -classpath $JAVA_CLASSPATH \"$@\"\n}\n");
       const auto wrapper = installed.script(
           "opt/launch-app", "#!/bin/sh\n. " + library + "\nJAVA_CLASSPATH=/usr/share/java/shared.jar:" +
                                 installed.root().string() + "/opt/app.jar\nrun_java org.example.Main \"$@\"\n");
       installed.entry("org.example.App", wrapper + " %U");
       return Launch{"org.example.App",
                     java,
                     {{wrapper}},
                     {{java, "-cp", "/usr/share/java/shared.jar:classes", "org.mine.Server"}}};
     }},
    {"ScriptBesideTheWrapperRunByAnInterpreter",
     [](Installed& installed) {
       const auto python = installed.program("python3.11");
       const auto wrapper =
           installed.script("opt/launch-app", "#!/bin/sh\nexec python3.11 \"$(dirname \"$0\")/main.py\" \"$@\"\n");
       installed.entry("org.example.App", wrapper + " %U");
       // Another python3.11 process, running a different script in opt, must not be taken for the
       // app.
       return Launch{"org.example.App", python, {{wrapper}}, {{python, (installed.root() / "opt/other.py").string()}}};
     }},
    {"ProgramOfAnEntryTheUserReplaced",
     [](Installed& installed) {
       installed.entry("org.example.App", "app %U");
       // The user's folder holds an entry with the same id but other arguments.
       installed.entry("org.example.App", "app --disable-server %U", "user-applications");
       installed.entry("org.example.App-settings", "app --preferences");
       const auto app = installed.program("app");
       // The plain app process belongs to org.example.App, while one run with "--preferences" must
       // not.
       return Launch{"org.example.App", app, {{app}}, {{app, "--preferences"}}};
     }},
};

// Makes googletest show a shape by its name in failure output rather than its bytes.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// Answers the identifier of the found application with this pid, or nullopt when none has it;
// nullopt differs from any id, so it satisfies EXPECT_NE.
std::optional<std::string> idOf(const std::vector<std::shared_ptr<velmoria::platform::ProcessApplication>>& apps,
                                pid_t pid) {
  for (const auto& app : apps) {
    if (app->processIdentifier() == pid) return app->bundleIdentifier();
  }
  return std::nullopt;
}

class WrapperLaunches : public ::testing::TestWithParam<std::tuple<Shape, bool>> {};

TEST_P(WrapperLaunches, TheAppIsFoundOpenBeforeTheFirstScanAndLaunchedAfterItAndNoOtherProcessOfItsProgram) {
  const auto& [shape, openBefore] = GetParam();
  Installed installed;
  const Launch launch = shape.install(installed);
  velmoria::platform::ProcessScanner scanner(installed.index());
  // When openBefore is false, a scan runs before anything starts, so the processes are launched
  // after it; otherwise the only scan sees them already open.
  if (!openBefore) scanner.scan();
  std::vector<pid_t> apps, others;
  // Each start waits until its process runs the program, so any wrapper has already exec'd before
  // the scan below.
  for (const auto& argv : launch.apps) apps.push_back(installed.start(argv, launch.program));
  for (const auto& argv : launch.others) others.push_back(installed.start(argv, launch.program));
  const auto found = scanner.scan();
  // The last argument of the command line marks which launch failed.
  for (std::size_t i = 0; i < apps.size(); ++i) EXPECT_EQ(idOf(found, apps[i]), launch.id) << launch.apps[i].back();
  for (std::size_t i = 0; i < others.size(); ++i)
    EXPECT_NE(idOf(found, others[i]), launch.id) << launch.others[i].back();
}

// Ten shapes times both booleans make twenty cases, named like "EnvBashWrapperOpenBefore" or
// "EnvBashWrapperLaunchedAfter".
INSTANTIATE_TEST_SUITE_P(ProcessScanner, WrapperLaunches,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OpenBefore" : "LaunchedAfter");
                         });

}  // namespace
