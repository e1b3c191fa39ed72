// Which installed entry a command line carries out: the most exact one, a wrapper script's through the
// program it execs.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/DesktopEntry.hpp"
#include "platform/ExecCommand.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace fs = std::filesystem;

namespace {

// Entries in two application folders, the user's first, and programs of their own on PATH.
class Entries {
 public:
  Entries() : path_("PATH", (folder_.path() / "bin").string() + ":/usr/bin:/bin") {
    for (const char* folder : {"applications", "user-applications", "bin", "share"})
      fs::create_directories(folder_.path() / folder);
  }
  void add(const std::string& id, const std::string& exec, const char* folder = "applications") const {
    std::ofstream(folder_.path() / folder / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec << "\n";
  }
  // A copy of sleep(1) under bin/ by this name.
  std::string program(const std::string& name) const {
    const auto path = folder_.path() / "bin" / name;
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string file(const std::string& name) const {
    std::ofstream(folder_.path() / name) << "x";
    return (folder_.path() / name).string();
  }
  std::string script(const std::string& name, const std::string& text) const {
    const auto path = folder_.path() / name;
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // The entries the command carries out, "" for none.
  std::string owner(const std::string& program, const std::vector<std::string>& argv) {
    if (!index_) {
      index_ = std::make_unique<velmoria::platform::DesktopEntryIndex>(
          std::vector<fs::path>{folder_.path() / "user-applications", folder_.path() / "applications"});
    }
    index_->refreshIfChanged();
    std::string ids;
    for (const auto& id : index_->matchCommand(fs::canonical(program).string(), argv).ids)
      ids += (ids.empty() ? "" : " ") + id;
    return ids;
  }

 private:
  velmoria::testsupport::ScratchFolder folder_{"entries"};
  velmoria::testsupport::ScopedEnvironment path_;
  std::unique_ptr<velmoria::platform::DesktopEntryIndex> index_;
};

TEST(EntryMatching, OfSeveralEntriesForOneProgramTheOneWithTheMostFixedWordsMatchedWins) {
  Entries entries;
  entries.add("default", "/bin/sleep %u");
  entries.add("work", "/bin/sleep --profile work %u");
  entries.add("uxterm", "/bin/sleep -class UXTerm");
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "--profile", "work", "x"}), "work");
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "--profile", "home"}), "default");
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "-class", "UXTerm", "-u8"}), "uxterm");
  entries.add("copy", "/bin/sleep --profile work", "user-applications");
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "--profile", "work"}), "copy work")
      << "entries equal on their words are each, whichever folder is read first";
}

TEST(EntryMatching, AWrapperScriptsEntryIsTheProgramItExecsWithTheWordsFixedThere) {
  Entries entries;
  const auto bin = fs::canonical("/bin/sleep").string();
  entries.add("plain", "/bin/sleep");
  entries.add("wrapped", entries.script("wrapper", "#!/bin/sh\nDIR=" + fs::path(bin).parent_path().string() +
                                                       "\nexec \"$DIR/sleep\" --wrapped \"$@\" --late\n"));
  EXPECT_EQ(entries.owner(bin, {"sleep", "--wrapped", "5"}), "wrapped");
  EXPECT_EQ(entries.owner(bin, {"sleep", "--wrapped", "5", "--late"}), "wrapped")
      << "a word after the script's arguments is not fixed";
  EXPECT_EQ(entries.owner(bin, {"sleep", "5"}), "plain");
}

// A browser behind a wrapper that puts flags of the environment's before the entry's words, and an
// installed web app that runs it with words of its own, in the user's folder, which is read first.
TEST(EntryMatching, AnEntrysWordsFollowItThroughItsWrapperSoAWebAppAndItsBrowserAreNeverTakenForEachOther) {
  Entries entries;
  const auto browser = entries.program("browser-bin");
  const auto wrapper =
      entries.script("browser", "#!/bin/sh\nAPPNAME=browser-bin\nLIBDIR=" + fs::path(browser).parent_path().string() +
                                    "\nexec $LIBDIR/$APPNAME $BROWSER_FLAGS \"$@\"\n");
  entries.add("browser", wrapper + " %U");
  entries.add("webapp", wrapper + " --class=MyWebApp \"--app=file:///page.html\"", "user-applications");
  const struct {
    std::vector<std::string> argv;
    const char* owner;
  } cases[] = {
      {{"browser-bin", "--no-sandbox", "--class=MyWebApp", "--app=file:///page.html"}, "webapp"},
      {{"browser-bin", "--class=MyWebApp", "--app=file:///page.html", "--no-sandbox"}, "webapp"},
      {{"browser-bin", "--no-sandbox", "https://example.com"}, "browser"},
      {{"browser-bin", "--type=zygote"}, "browser"},
      {{"browser-bin", "--class=MyWebApp", "--app=file:///other.html"}, "browser"},
      {{"browser-bin", "--app=file:///page.html", "--class=MyWebApp"}, "browser"},
  };
  for (const auto& c : cases) EXPECT_EQ(entries.owner(browser, c.argv), c.owner) << c.argv[1];
}

// Programs of the test's own under interpreters' names, so that whatever PATH finds first (a version
// manager's shim) cannot decide.
TEST(EntryMatching, AnInterpreterAWrapperExecsIsTheAppOnlyWhenItRunsAFileTheWrapperNames) {
  Entries entries;
  const auto java = entries.program("java");
  const auto jar = entries.file("share/app.jar");
  const auto other = entries.file("share/other.jar");
  entries.add("jarapp", entries.script("jarapp", "#!/bin/sh\n. /nonexistent/wrappers.sh\nfind_jars " + jar +
                                                     "\nexec java $JAVA_ARGS -classpath $JAVA_CLASSPATH \"$@\"\n"));
  for (const char* interpreter : {"python3.11", "perl5.36"}) {
    entries.program(interpreter);
    entries.add(
        std::string("run-") + interpreter,
        entries.script(std::string("run-") + interpreter, std::string("#!/bin/sh\nexec ") + interpreter + " \"$@\"\n"));
  }
  EXPECT_EQ(entries.owner(java, {"java", "-jar", jar}), "jarapp");
  EXPECT_EQ(entries.owner(java, {"java", "-Xmx1g", "-classpath", "/usr/share/java/lib.jar:" + jar, "Main"}), "jarapp");
  EXPECT_EQ(entries.owner(java, {"java", "-jar", other}), "") << "another jar";
  EXPECT_EQ(entries.owner(java, {"java", "-jar", jar + "x"}), "");
  for (const char* interpreter : {"python3.11", "perl5.36"}) {
    EXPECT_EQ(entries.owner((fs::path(java).parent_path() / interpreter).string(), {interpreter, "game.py"}), "")
        << "a wrapper's bare " << interpreter << " claimed every process of it";
  }
}

TEST(ShellExecCommands, ExpandTheScriptsOwnVariablesAndStopAtWhatItDoesNotFix) {
  const auto commands = velmoria::platform::shellExecCommands(
      "#!/bin/sh\nAPPNAME=browser\nLIBDIR=/usr/lib/$APPNAME\n: \"${TERM_PROGRAM=term}\"\nexec >/dev/null 2>&1\n"
      "find . -exec rm {} \\;\nif true; then\n  exec $LIBDIR/$APPNAME $FLAGS \"$@\"\nfi\n"
      "exec \"$TERM_PROGRAM\" -class 'U X' -u8 \"$title\" 2>/dev/null\nexec -a name prog\n"
      "FLAGS='--a  --b'\nNONE=\nexec prog $NONE $FLAGS \"$FLAGS\" \"$@\" --late\nexec prog ${1+\"$@\"}\n");
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].program, "/usr/lib/browser/browser");
  EXPECT_TRUE(commands[0].arguments.empty());
  EXPECT_TRUE(commands[0].handsOnArguments);
  EXPECT_EQ(commands[1].program, "term");
  EXPECT_EQ(commands[1].arguments, (std::vector<std::string>{"-class", "U X", "-u8"}));
  EXPECT_FALSE(commands[1].handsOnArguments);
  EXPECT_EQ(commands[2].arguments, (std::vector<std::string>{"--a", "--b", "--a  --b"}))
      << "a value outside quotes is split at blanks, an empty one is no word, and nothing after \"$@\" is fixed";
  EXPECT_TRUE(commands[2].handsOnArguments);
  EXPECT_TRUE(commands[3].handsOnArguments);
}

TEST(ScriptPaths, AreTheAbsolutePathsOutsideCommentsCutWhereAListOrAnExpansionGoesOn) {
  EXPECT_EQ(velmoria::platform::scriptPaths(
                "#!/bin/sh\n# see /usr/share/doc/x\n. /usr/lib/wrappers.sh\nfind_jars /usr/share/app/app.jar\n"
                "CP=/a.jar:/b.jar\nexec \"$JAVA\" -jar \"/opt/c.jar\" $DIR/d.jar /usr/lib/$NAME x/e.jar\n"),
            (std::vector<std::string>{"/usr/lib/wrappers.sh", "/usr/share/app/app.jar", "/a.jar", "/b.jar",
                                      "/opt/c.jar", "/usr/lib/"}));
}

}  // namespace
