// Apps found through their windows: which entry a window's class names, and the scanner and workspace
// taking the processes that windows name.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "ProcessRigs.hpp"
#include "platform/BlockingTrace.hpp"
#include "platform/ProcessWorkspace.hpp"
#include "platform/WindowIdentity.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmoria::platform::TopLevelWindow;
using velmoria::platform::testing::idOf;

namespace {

// Builds the id-keyed map entriesForWindow searches; each file sits under
// /usr/share/applications/, so a relative name like kde/konsole.desktop keeps its subfolder.
std::map<std::string, velmoria::platform::DesktopEntry> entries(
    const std::vector<std::tuple<std::string, std::string, std::string>>& idFileAndClass) {
  std::map<std::string, velmoria::platform::DesktopEntry> out;
  for (const auto& [id, file, startupWMClass] : idFileAndClass) {
    velmoria::platform::DesktopEntry e;
    e.id = id;
    e.file = "/usr/share/applications/" + file;
    e.startupWMClass = startupWMClass;
    out.emplace(id, e);
  }
  return out;
}

TEST(WindowIdentity, AWindowIsTheEntriesItsClassNamesFirstByStartupWMClassThenByTheWholeID) {
  const auto installed = entries({{"chromium", "chromium.desktop", ""},
                                  {"org.gnome.Calculator", "org.gnome.Calculator.desktop", ""},
                                  {"debian-xterm", "debian-xterm.desktop", "XTerm"},
                                  {"debian-uxterm", "debian-uxterm.desktop", "UXTerm"},
                                  {"emacs", "emacs.desktop", "Emacs"},
                                  {"emacsclient", "emacsclient.desktop", "Emacs"},
                                  {"kde-konsole", "kde/konsole.desktop", ""},
                                  {"gallery-viewer", "gallery-viewer.desktop", ""},
                                  {"navigator", "navigator.desktop", ""},
                                  {"org.example.Browser", "org.example.Browser.desktop", "Navigator"}});
  using Found = std::pair<std::vector<std::string>, bool>;
  // Each window is pid 1 with the given instance and class; the result lists the matched ids in
  // the order returned, plus whether StartupWMClass made the match.
  const auto found = [&](const std::string& instance, const std::string& className) {
    const auto w = velmoria::platform::entriesForWindow({1, instance, className}, installed);
    Found ids{{}, w.byStartupWMClass};
    for (const auto* entry : w.entries) ids.first.push_back(entry->id);
    return ids;
  };
  // Matched by the whole ID, since no entry here has StartupWMClass Chromium, so the flag is
  // false.
  EXPECT_EQ(found("chromium", "Chromium"), Found({"chromium"}, false));
  EXPECT_EQ(found("gnome-calculator", "org.gnome.Calculator"), Found({"org.gnome.Calculator"}, false));
  EXPECT_EQ(found("calculator", "Calculator"), Found({}, false)) << "an ID's last part is not its name";
  EXPECT_EQ(found("viewer", "Viewer"), Found({}, false)) << "nor the part after a dash of a file's name";
  // The id is kde-konsole, yet the window still finds it through the last part of its file path,
  // konsole.desktop.
  EXPECT_EQ(found("konsole", "konsole"), Found({"kde-konsole"}, false)) << "a subfolder's entry by its file's name";
  EXPECT_EQ(found("xterm", "UXTerm"), Found({"debian-uxterm"}, true)) << "the class before the instance";
  EXPECT_EQ(found("xterm", "XTerm"), Found({"debian-xterm"}, true));
  // Two entries share StartupWMClass Emacs, and both come back in the map's order by id.
  EXPECT_EQ(found("emacs", "Emacs"), Found({"emacs", "emacsclient"}, true)) << "every entry naming the class";
  // An entry whose id is navigator also exists, but a StartupWMClass match takes the place of an
  // ID match instead of adding to it.
  EXPECT_EQ(found("navigator", "Navigator"), Found({"org.example.Browser"}, true)) << "a StartupWMClass before an ID";
  // Empty names match nothing, not even the entries whose StartupWMClass is empty.
  EXPECT_EQ(found("", ""), Found({}, false));
}

// Entries whose programs are not what the windowed processes run, one whose Exec a process does run, and
// the processes.
class WindowedApps : public velmoria::platform::testing::Installed {
 public:
  // Only Dummy's Exec names a program that a test process runs. The other three name paths that do
  // not exist, so a process can become one of them only through a window.
  WindowedApps() {
    entry("org.example.Dummy", dummy);
    entry("org.example.Viewer", "/nonexistent/viewer");
    entry("org.example.Painter", "/nonexistent/painter", "StartupWMClass=PainterWindow\n");
    entry("org.example.Notes", "/nonexistent/notes", "StartupWMClass=NotesWindow\n");
  }
  // Each call makes a new scanner over the same index, so no scan history carries over from
  // another scanner.
  std::shared_ptr<velmoria::platform::ProcessScanner> scanner() const {
    return std::make_shared<velmoria::platform::ProcessScanner>(index());
  }
  // The argument 30 is sleep's seconds, long enough to outlive the test.
  pid_t run(const std::string& program) { return start({program, "30"}); }

  // Member initializers run before the constructor body, so dummy already holds the program path
  // when the body passes it to entry().
  const std::string dummy = program("dummy-prog", "/bin/sleep");
};

// Collects every app of the pid in scan order, since one process can be the app of several entries
// at once.
std::vector<std::string> idsOf(const velmoria::platform::testing::Apps& apps, pid_t pid) {
  std::vector<std::string> ids;
  for (const auto& a : apps) {
    if (a->processIdentifier() == pid) ids.push_back(a->bundleIdentifier().value_or(""));
  }
  return ids;
}

TEST(WindowIdentity, AProcessOfOursAWindowNamesIsItsEntrysAppEachOfThemUnlessItsOwnEntryNamesIt) {
  // What the scanner saw, shown when an expectation fails.
  const velmoria::platform::blockingtrace::Capture trace;
  WindowedApps installed;
  const auto scanner = installed.scanner();
  const pid_t viewer = installed.run("/bin/sleep");
  const pid_t unnamed = installed.run("/bin/sleep");
  const pid_t painter = installed.run(installed.dummy);
  const pid_t guessed = installed.run(installed.dummy);
  const pid_t suite = installed.run("/bin/sleep");
  // /bin/true is reaped at once, so the pid given for the gone window names no live process.
  const pid_t gone = velmoria::testsupport::spawnExeced("/bin/true", {}, {});
  ::waitpid(gone, nullptr, 0);
  // Before any window is set, painter is already Dummy through its exec.
  EXPECT_EQ(idOf(scanner->scan(), painter), "org.example.Dummy");

  // suite shows three windows: two name entries by StartupWMClass and one by a class equal to a
  // whole ID. gone's window names a reaped pid, and pid 0 stands for a window with no process.
  scanner->setWindows({{viewer, "viewer", "org.example.Viewer"},
                       {unnamed, "unnamed", "Unnamed"},
                       {painter, "painter", "PainterWindow"},
                       {guessed, "guessed", "org.example.Viewer"},
                       {suite, "painter", "PainterWindow"},
                       {suite, "notes", "NotesWindow"},
                       {suite, "viewer", "org.example.Viewer"},
                       {gone, "gone", "org.example.Viewer"},
                       {0, "nobody", "org.example.Painter"}});
  const auto apps = scanner->scan();
  // viewer runs plain /bin/sleep, so no exec accounts for it and its class, which equals a whole
  // ID, decides.
  EXPECT_EQ(idOf(apps, viewer), "org.example.Viewer");
  EXPECT_EQ(idOf(apps, unnamed), std::nullopt);
  EXPECT_EQ(idOf(apps, painter), "org.example.Dummy")
      << "a class any program may show (xterm -class) took a process its own entry names";
  EXPECT_EQ(idOf(apps, guessed), "org.example.Dummy") << "a window's class like an ID is but a guess";
  EXPECT_EQ(idsOf(apps, suite), (std::vector<std::string>{"org.example.Painter", "org.example.Notes"}))
      << "a process showing windows of two apps is each, and a guess adds nothing to them";
  EXPECT_EQ(idOf(apps, gone), std::nullopt);
  // Other tests' processes may be apps of entries of their own: only the apps windows give here are counted.
  const auto byWindow = std::count_if(apps.begin(), apps.end(), [](const auto& app) {
    const auto id = app->bundleIdentifier();
    return id == "org.example.Viewer" || id == "org.example.Painter" || id == "org.example.Notes";
  });
  // Expected 3 is viewer's Viewer plus suite's Painter and Notes. suite's Viewer-class window adds
  // nothing, and gone and pid 0 add no app.
  EXPECT_EQ(byWindow, 3) << "a window without a process, or of one gone, makes no app";
  // The pids and the scanner's trace are printed only after a failure, to keep passing runs quiet.
  if (HasFailure())
    ADD_FAILURE() << "viewer " << viewer << ", unnamed " << unnamed << ", painter " << painter << ", guessed "
                  << guessed << ", suite " << suite << ", gone " << gone << "\n"
                  << trace.text();
}

// A class that every frame of a toolkit shows (Java's, Electron's) in an entry of one program.
TEST(WindowIdentity, AWindowClaimJoinsAProcessFoundByItsExecOnlyForAnEntryOfItsOwnProgramAndWhileItShows) {
  WindowedApps installed;
  // Editor's Exec is the dummy program with 30, exactly how run() starts it, so editor is Editor
  // by exec alone.
  installed.entry("org.example.Editor", installed.dummy + " 30");
  // Document runs the same program as Editor, so its DocumentWindow class may join editor's
  // process.
  installed.entry("org.example.Document", installed.dummy + " --document", "StartupWMClass=DocumentWindow\n");
  // JavaTool's StartupWMClass equals the instance that both editor and unknown show. editor must
  // not become JavaTool, because JavaTool's program is not the one editor runs.
  installed.entry("org.example.JavaTool", "/nonexistent/java-tool", "StartupWMClass=SharedFrame\n");
  const auto scanner = installed.scanner();
  const pid_t editor = installed.run(installed.dummy);
  const pid_t unknown = installed.run("/bin/sleep");
  scanner->setWindows({{editor, "SharedFrame", "EditorMain"},
                       {editor, "document", "DocumentWindow"},
                       {unknown, "SharedFrame", "ToolMain"}});
  const auto apps = scanner->scan();
  // Order is exec first, then the window claim: Document joins, and JavaTool does not.
  EXPECT_EQ(idsOf(apps, editor), (std::vector<std::string>{"org.example.Editor", "org.example.Document"}))
      << "another program's entry joined its exec, or its own program's other entry did not";
  EXPECT_EQ(idsOf(apps, unknown), std::vector<std::string>{"org.example.JavaTool"})
      << "a process nothing else accounts for is what its window's class names";
  // With no windows, the claim drops at the next scan and only the exec's app remains.
  scanner->setWindows({});
  EXPECT_EQ(idsOf(scanner->scan(), editor), std::vector<std::string>{"org.example.Editor"})
      << "still the app of a window it no longer shows";
}

// Windows as a test scripts them, and how often each question was asked.
class ScriptedWindows final : public velmoria::platform::ActiveWindowSource {
 public:
  // Holds a reference to the test's vector, so edits the test makes show at the next call.
  explicit ScriptedWindows(std::vector<TopLevelWindow>& windows) : windows_(windows) {}
  std::optional<pid_t> activeWindowProcess() override { return std::nullopt; }
  // Answers only when the list differs from the last one given out. told_ starts empty, so the
  // first call always answers, even for an empty list.
  std::optional<std::vector<TopLevelWindow>> topLevelWindowsIfChanged() override {
    if (told_ == windows_) return std::nullopt;
    told_ = windows_;
    return windows_;
  }
  // A full read always answers and also updates told_, so a following IfChanged call sees no
  // change; freshReads counts these reads.
  std::optional<std::vector<TopLevelWindow>> topLevelWindows() override {
    ++freshReads;
    return told_ = windows_;
  }
  int freshReads = 0;

 private:
  std::vector<TopLevelWindow>& windows_;
  std::optional<std::vector<TopLevelWindow>> told_;
};

TEST(WindowIdentity, TheRunningAppsSeeTheWindowsOfNowAndAWindowThatNamesAProcessAnewIsALaunch) {
  WindowedApps installed;
  velmoria::platform::ManualScheduler scheduler;
  std::vector<TopLevelWindow> windows;
  auto source = std::make_unique<ScriptedWindows>(windows);
  auto& scripted = *source;
  // The workspace polls every 250 ms on the manual scheduler, so nothing runs until the test
  // advances it.
  velmoria::platform::ProcessWorkspace workspace(scheduler, installed.scanner(), std::move(source), 250ms);
  const pid_t viewer = installed.run("/bin/sleep");
  const pid_t painter = installed.run("/bin/sleep");
  // The window is set after the workspace is built, so only a fresh read at runningApplications()
  // can see it.
  windows = {{viewer, "viewer", "org.example.Viewer"}};
  bool found = false;
  for (const auto& app : workspace.runningApplications()) found = found || app->processIdentifier() == viewer;
  EXPECT_TRUE(found) << "the running apps saw the windows of before";
  // Exactly one full read was made, by runningApplications() itself.
  EXPECT_EQ(scripted.freshReads, 1);

  std::vector<std::pair<pid_t, std::string>> launched;
  workspace.addObserver(velmoria::platform::WorkspaceNotification::didLaunchApplication, [&](const auto& app) {
    launched.emplace_back(app->processIdentifier(), app->bundleIdentifier().value_or(""));
  });
  // painter runs plain /bin/sleep, so this window is what first makes it an app.
  windows.push_back({painter, "painter", "PainterWindow"});
  // One period passes, so one poll runs and picks up the changed window list.
  scheduler.advance(250ms);
  // viewer was already among the running apps before the observer was added, so it is not reported
  // as a launch.
  EXPECT_EQ(launched, (std::vector<std::pair<pid_t, std::string>>{{painter, "org.example.Painter"}}))
      << "the process was no app before its window named it";
}

}  // namespace
