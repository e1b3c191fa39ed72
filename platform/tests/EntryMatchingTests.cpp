// Which installed entry a command line carries out: the most exact one, a wrapper script's through the
// program it execs.
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ProcessRigs.hpp"
#include "platform/ExecCommand.hpp"

namespace fs = std::filesystem;

namespace {

// The rig's entries that a command carries out, "" for none.
class Entries : public velmoria::platform::testing::Installed {
 public:
  // The index is refreshed before every query, so entries added since the last call are seen.
  // fs::canonical throws if the program does not exist. The matching ids are joined with single
  // spaces in the order matchCommand returns them.
  std::string owner(const std::string& program, const std::vector<std::string>& argv) {
    index_->refreshIfChanged();
    std::string ids;
    for (const auto& id : index_->matchCommand(fs::canonical(program).string(), argv).ids)
      ids += (ids.empty() ? "" : " ") + id;
    return ids;
  }

 private:
  // Fetched from the rig once, so every owner() call queries the same index.
  std::shared_ptr<velmoria::platform::DesktopEntryIndex> index_ = index();
};

// A command line of a program and the entries it carries out, "" for none.
struct Case {
  const char* name;
  std::string program;
  std::vector<std::string> argv;
  const char* owner;
};

// Each failure is labelled with its case's name, so one table reports every mismatch instead of
// stopping at the first.
void expectOwners(Entries& entries, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(entries.owner(c.program, c.argv), c.owner) << c.name;
}

// A zip holding a manifest of this text, as a jar.
std::string writeJar(const fs::path& path, const std::string& manifest, const std::string& comment = {}) {
  // ZIP_TRUNCATE replaces any archive already at the path, which lets new.jar be written again
  // below.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  // With freep 0 libzip does not take ownership of the buffer, so manifest must stay alive until
  // zip_close writes the archive, which happens before this function returns.
  zip_file_add(archive, "META-INF/MANIFEST.MF", zip_source_buffer(archive, manifest.data(), manifest.size(), 0), 0);
  // The length is narrowed to zip_uint16_t; the largest comment the tests use, 60 << 10 = 61440
  // bytes, fits under 65536.
  zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  // Nothing is written until zip_close; if it fails, the test fails with the path.
  EXPECT_EQ(zip_close(archive), 0) << path;
  return path.string();
}

// What this process has read from files so far, the first line of its I/O counts.
std::uint64_t bytesRead() {
  std::string rchar;
  std::uint64_t bytes = 0;
  // /proc/self/io begins with "rchar: <n>", so the label goes into rchar and the count into bytes.
  // rchar counts every byte passed through read calls, whether or not it came from disk. If the
  // read fails, bytes stays 0.
  std::ifstream("/proc/self/io") >> rchar >> bytes;
  return bytes;
}

TEST(EntryMatching, OfSeveralEntriesForOneProgramTheOneWithTheMostFixedWordsMatchedWins) {
  Entries entries;
  entries.entry("default", "/bin/sleep %u");
  entries.entry("work", "/bin/sleep --profile work %u");
  entries.entry("uxterm", "/bin/sleep -class UXTerm");
  // "work" matches two fixed words here while "default" matches none, so the entry with more
  // matched words wins.
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "--profile", "work", "x"}), "work");
  // Neither entry with fixed words fits --profile home, so only "default", which fixes none, is
  // left.
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "--profile", "home"}), "default");
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "-class", "UXTerm", "-u8"}), "uxterm");
  // A second entry with the same fixed words as "work", placed in the user's folder, so the two
  // tie.
  entries.entry("copy", "/bin/sleep --profile work", {}, "user-applications");
  EXPECT_EQ(entries.owner("/bin/sleep", {"sleep", "--profile", "work"}), "copy work")
      << "entries equal on their words are each, whichever folder is read first";
}

TEST(EntryMatching, AWrapperScriptsEntryIsTheProgramItExecsWithTheWordsFixedThere) {
  Entries entries;
  // The wrapper reaches the program through its directory, and matching compares canonical paths,
  // so the binary's resolved path is used here.
  const auto bin = fs::canonical("/bin/sleep").string();
  entries.entry("plain", "/bin/sleep");
  // DIR is expanded to find the program. --wrapped comes before "$@" and so is fixed; --late comes
  // after it.
  entries.entry("wrapped", entries.script("wrapper", "#!/bin/sh\nDIR=" + fs::path(bin).parent_path().string() +
                                                         "\nexec \"$DIR/sleep\" --wrapped \"$@\" --late\n"));
  EXPECT_EQ(entries.owner(bin, {"sleep", "--wrapped", "5"}), "wrapped");
  EXPECT_EQ(entries.owner(bin, {"sleep", "--wrapped", "5", "--late"}), "wrapped")
      << "a word after the script's arguments is not fixed";
  // Without --wrapped the wrapper's entry no longer fits, so "plain", which fixes no words, takes
  // the process.
  EXPECT_EQ(entries.owner(bin, {"sleep", "5"}), "plain");
}

// A browser behind a wrapper that puts flags of the environment's before the entry's words, and an
// installed web app that runs it with words of its own, in the user's folder, which is read first.
TEST(EntryMatching, AnEntrysWordsFollowItThroughItsWrapperSoAWebAppAndItsBrowserAreNeverTakenForEachOther) {
  Entries entries;
  const auto browser = entries.program("browser-bin");
  // $BROWSER_FLAGS is never set in the script, so it fixes nothing, and flags added by the
  // environment may come before the entry's own words.
  const auto wrapper =
      entries.script("browser", "#!/bin/sh\nAPPNAME=browser-bin\nLIBDIR=" + fs::path(browser).parent_path().string() +
                                    "\nexec $LIBDIR/$APPNAME $BROWSER_FLAGS \"$@\"\n");
  entries.entry("browser", wrapper + " %U");
  // The webapp's two Exec words are passed on through "$@" and so become fixed words behind the
  // wrapper.
  entries.entry("webapp", wrapper + " --class=MyWebApp \"--app=file:///page.html\"", {}, "user-applications");
  // The webapp's two words must both appear, in that order and with its own page, before it owns
  // the process. Otherwise the browser's entry, which fixes no words, owns it.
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
// manager's shim) cannot decide. A library of wrapper functions as a distribution ships one for its Java
// apps, which the class path wrappers source.
TEST(EntryMatching, AnInterpreterIsAWrappersAppOnlyByWhatTheWrapperHandsItToRun) {
  Entries entries;
  const auto java = entries.program("java");
  const auto python = entries.program("python3.11");
  // Its contents are not a zip, and it lies on several class paths, so naming it alone must tie no
  // app to a run.
  const auto shared = entries.script("share/shared.jar", "x");
  // Its manifest names the main class on a line continued, as the JDK's tools wrap long ones; beside it on a
  // class path a jar too large to read and a FIFO.
  const std::string manifest = "Manifest-Version: 1.0\r\nMain-Class: org.own.\r\n Main\r\n";
  const auto jar = writeJar(entries.root() / "share/app.jar", manifest);
  const auto appJar = writeJar(entries.root() / "share/app-main.jar", "Main-Class: org.app.Main\n");
  // 70 KiB of padding makes this manifest too large to be read, so the jar yields no main class.
  const auto large =
      writeJar(entries.root() / "share/large.jar", manifest + "X: " + std::string(70 << 10, 'x') + "\r\n");
  // A FIFO on own-function's class path, which must be passed over without blocking.
  ASSERT_EQ(::mkfifo((entries.root() / "share/fifo.jar").c_str(), 0600), 0);
  // Not a zip either, so jar-app is matched by the path given after -jar, not by a manifest.
  const auto mainJar = entries.script("share/main.jar", "x");
  const auto envJar = writeJar(entries.root() / "share/env.jar", "Main-Class: org.env.Main\n");
  // A sourced library: find_jars builds JAVA_CLASSPATH and run_java execs java with it.
  // classpath-app's launch is only found by following these functions into the sourced file.
  const auto library = entries.script(
      "share/java-wrappers.sh",
      "find_jars() {\n  for jar in $@ ; do\n    JAVA_CLASSPATH=$JAVA_CLASSPATH:$jar\n  done\n}\n"
      "run_java() {\n  if [ -z \"$JAVA_CMD\" ]; then\n    JAVA_CMD=java\n  fi\n  if [ \"$JAVA_CLASSPATH\" ]; then\n"
      "    cp=\"-classpath $JAVA_CLASSPATH\";\n  else\n    cp=\"\";\n  fi\n  exec $JAVA_CMD $JAVA_ARGS $cp "
      "\"$@\"\n}\n");
  // JAVA_CLASSPATH is empty before find_jars appends to it, so the class path begins with ':',
  // which the ClassPath case's argv repeats.
  entries.entry("classpath-app",
                entries.script("classpath-app", "#!/bin/sh\n. " + library + "\nfind_jars " + shared + " " + jar + " " +
                                                    appJar + "\nrun_java org.app.Main \"$@\"\n") +
                    " %U");
  entries.entry("jar-app", entries.script("jar-app", "#!/bin/sh\nexec java $JAVA_OPTS -jar " + mainJar + " \"$@\"\n"));
  // CLASSPATH is exported rather than passed on the command line. env-classpath still owns a -jar
  // run of envJar, whose manifest names org.env.Main.
  entries.entry("env-classpath", entries.script("env-classpath", "#!/bin/sh\nexport CLASSPATH=" + envJar + ":" +
                                                                     shared + "\nexec java org.env.Main \"$@\"\n"));
  // Its class path lists app.jar, the oversized jar and the FIFO. Of these, only app.jar's
  // manifest can name org.own.Main.
  entries.entry("own-function",
                entries.script("own-function", "#!/bin/sh\nJAVA=" + java + "\nCP=" + jar + ":" + large + ":" +
                                                   entries.root().string() + "/share/fifo.jar" +
                                                   "\nrun() {\n  exec \"$JAVA\" $JAVA_ARGS -cp \"$CP\" \"$@\"\n}\n"
                                                   "run org.own.Main \"$@\"\n"));
  // The helper is only tested for, never run, so it credits nothing. The script that is run is
  // main.py in share/, found through dirname "$0".
  entries.entry("script-app",
                entries.script("script-app",
                               "#!/bin/sh\ntest -r /opt/shared/helper.py && HELPER=/opt/shared/helper.py\n"
                               "exec python3.11 -u \"$(dirname \"$0\")/share/main.py\" "
                               "\"$@\"\n"));
  // Passes python3.11 nothing but the arguments it was given, so this entry fixes no script and
  // owns no python run.
  entries.entry("any-script", entries.script("any-script", "#!/bin/sh\nexec python3.11 \"$@\"\n"));
  // Another app's launcher, which a wrapper runs through the shell.
  const auto launcher = entries.script("other-launcher", "#!/bin/sh\nexec python3.11 /opt/other.py \"$@\"\n");
  entries.entry("other", launcher);
  // Runs the other launcher through sh. The sh process running that launcher belongs to "other",
  // the launcher's own entry.
  entries.entry("runs-other", entries.script("runs-other", "#!/bin/sh\nexec sh " + launcher + " \"$@\"\n"));

  const auto root = entries.root().string();
  // An interpreter run is credited only through what a wrapper hands it: a main class, the jar
  // after -jar, or a script path. A jar named by a wrapper also credits that wrapper when the
  // jar's manifest names the main class the wrapper runs, as appJar's org.app.Main does for
  // classpath-app. A jar that only appears on a user's class path or module path credits nothing.
  expectOwners(
      entries,
      {
          {"ClassPath", java, {"java", "-classpath", ":" + shared + ":" + jar, "org.app.Main", "x"}, "classpath-app"},
          {"SharedJarOnAUsersClassPath", java, {"java", "-cp", shared + ":classes", "org.mine.Server"}, ""},
          {"AppsJarOnAUsersClassPath", java, {"java", "-cp", jar, "org.mine.Tool"}, ""},
          {"MainJar", java, {"java", "-Xmx1g", "-jar", mainJar, "file"}, "jar-app"},
          {"MainJarOnAClassPath", java, {"java", "-cp", mainJar, "Main"}, ""},
          {"MainJarOnAModulePath", java, {"java", "-p", mainJar, "-m", "org.mine/org.mine.Main"}, ""},
          {"MainOfTheWrappersOwnFunction", java, {"java", "-cp", jar, "org.own.Main", "--x"}, "own-function"},
          {"JarWhoseManifestNamesThatMain", java, {"java", "-jar", jar}, "own-function"},
          {"JarTooLargeToRead", java, {"java", "-jar", large}, ""},
          {"JarTheWrapperNamesWhoseManifestNamesItsMain", java, {"java", "-jar", appJar}, "classpath-app"},
          {"JarOfAClassPathTheWrapperAssigns", java, {"java", "-jar", envJar}, "env-classpath"},
          {"ThatJarOnAUsersClassPath", java, {"java", "-cp", appJar + ":classes", "org.mine.Tool"}, ""},
          {"ScriptBesideTheWrapper", python, {"python3.11", "-u", root + "/share/main.py"}, "script-app"},
          {"AnotherScript", python, {"python3.11", root + "/share/other.py"}, ""},
          {"AScriptTheWrapperOnlyMentions", python, {"python3.11", "/opt/shared/helper.py"}, ""},
          {"InlineCode", python, {"python3.11", "-c", root + "/share/main.py"}, ""},
          {"AnotherAppsLauncherRunThroughTheShell", fs::canonical("/bin/sh").string(), {"sh", launcher}, "other"},
      });
  // Files that are no zips, read at each reading of the entries, keep no descriptor.
  const auto descriptors = velmoria::platform::testing::openDescriptors();
  // A descriptor left open each time a non-zip jar is read would raise the count over these four
  // refreshes.
  for (int i = 0; i < 4; ++i) entries.index()->refreshIfChanged();
  EXPECT_EQ(velmoria::platform::testing::openDescriptors(), descriptors);
}

// A jar named by many wrappers, through links, is read once; a build reads at most its budget of jars. The
// zip's comment makes each reading of it about as long as the file.
TEST(JarManifests, AJarIsReadOnceWhileItStaysTheSameFileAndABuildReadsNoMoreThanItsBudget) {
  Entries entries;
  const auto java = entries.program("java");
  const std::string comment(60 << 10, 'c');
  const auto jar = writeJar(entries.root() / "app.jar", "Main-Class: org.app.Main\n", comment);
  // Each of the four wrappers names the jar both directly and through its own link, eight mentions
  // of one file in all.
  for (const auto* name : {"a", "b", "c", "d"}) {
    fs::create_symlink(jar, entries.root() / (name + std::string(".jar")));
    entries.entry(name, entries.script(name, "#!/bin/sh\nexec java -cp " + jar + ":" + entries.root().string() + "/" +
                                                 name + ".jar org.app.Main \"$@\"\n"));
  }
  const auto before = bytesRead();
  EXPECT_EQ(entries.owner(java, {"java", "-jar", jar}), "a b c d");
  // Reading fewer than two files' worth of bytes shows that all eight mentions shared a single
  // reading.
  EXPECT_LT(bytesRead() - before, 2 * fs::file_size(jar));

  const auto other = writeJar(entries.root() / "other.jar", "Main-Class: org.other.Main\n", comment);
  // The budget is one byte short of both jars together, so after app.jar has been read, what
  // remains cannot cover other.jar.
  velmoria::platform::JarManifests jars(fs::file_size(jar) + fs::file_size(other) - 1);
  EXPECT_EQ(jars.mainClass(jar), "org.app.Main");
  EXPECT_EQ(jars.mainClass(other), std::nullopt) << "past the budget";
  // startBuild restores the full budget. Reading other.jar then leaves size(app.jar) − 1 bytes,
  // too few to read app.jar again, so its answer must come from the cache.
  jars.startBuild();
  EXPECT_EQ(jars.mainClass(other), "org.other.Main");
  EXPECT_EQ(jars.mainClass(jar), "org.app.Main");
  jars.startBuild();
  const auto cached = bytesRead();
  EXPECT_EQ(jars.mainClass(jar), "org.app.Main");
  // A cached answer reads fewer than 4096 bytes, far less than the 60 KiB comment a real reading
  // would pass through.
  EXPECT_LT(bytesRead() - cached, 4096u) << "a jar asked about in every build read again";
  // Rewritten in place, the same inode: read anew.
  fs::copy_file(writeJar(entries.root() / "new.jar", "Main-Class: org.app.Main2\n"), jar,
                fs::copy_options::overwrite_existing);
  // Copying over the jar keeps the same inode, but the size changes, so the cache reads the file
  // again.
  EXPECT_EQ(jars.mainClass(jar), "org.app.Main2");
  // And again at the same size: its time tells it apart.
  const auto size = fs::file_size(jar);
  const auto time = fs::last_write_time(jar);
  fs::copy_file(writeJar(entries.root() / "new.jar", "Main-Class: org.app.Main3\n"), jar,
                fs::copy_options::overwrite_existing);
  // The two manifests differ by one digit, so the size stays the same. Moving the time one second
  // past the old one guarantees a different mtime whatever the clock's resolution.
  fs::last_write_time(jar, time + std::chrono::seconds(1));
  ASSERT_EQ(fs::file_size(jar), size);
  EXPECT_EQ(jars.mainClass(jar), "org.app.Main3");

  // A reading of the entries spends the budget on a sparse jar; the next, for an app installed since, has it anew.
  Entries session;
  const auto sessionJava = session.program("java"), big = session.script("big.jar", "");
  // 64 MiB of holes takes no disk space but spends the build's budget, so no entry owns a -jar run
  // of big.
  fs::resize_file(big, 64 << 20);
  session.entry("big", session.script("big", "#!/bin/sh\nexec java -cp " + big + " org.big.Main\n"));
  EXPECT_EQ(session.owner(sessionJava, {"java", "-jar", big}), "");
  const auto later = writeJar(session.root() / "later.jar", "Main-Class: org.later.Main\n");
  session.entry("later", session.script("later", "#!/bin/sh\nexec java -cp " + later + " org.later.Main\n"));
  // This owner() call refreshes the index again, which is a new build with a fresh budget, so
  // later.jar is read and claimed.
  EXPECT_EQ(session.owner(sessionJava, {"java", "-jar", later}), "later");
}

// Each wrapper's program is a copy of its own, named after the case.
TEST(EntryMatching, AWrapperIsReadInTheShapesWrappersTake) {
  Entries entries;
  // Each wrapper's entry adds %U, so only the words the script itself fixes before "$@" count.
  const auto wrapper = [&](const std::string& name, const std::string& text) {
    entries.entry(name, entries.script(name, text) + " %U");
  };
  wrapper("env-bash", "#!/usr/bin/env bash\nexec p-env-bash --x \"$@\"\n");
  wrapper("env-sh", "#!/usr/bin/env sh\nexec p-env-sh --x \"$@\"\n");
  // Even with an unset, assignments and a quoted expansion given to env, the reader must still
  // find p-exec-env.
  wrapper("exec-env", "#!/bin/sh\nexec env -u LANG GDK_BACKEND=x11 LC_ALL=\"$LANG\" p-exec-env --x \"$@\"\n");
  wrapper("beside", "#!/bin/sh\nexec \"$(dirname \"$0\")/bin/p-beside\" --x \"$@\"\n");
  wrapper("cd-pwd", "#!/bin/sh\nHERE=$(cd \"$(dirname \"$0\")\" && pwd)\nexec \"$HERE/bin/p-cd-pwd\" --x \"$@\"\n");
  wrapper("pattern", "#!/bin/sh\nexec \"${0%/*}/bin/p-pattern\" --x \"$@\"\n");
  // start is called with --y "$@", so inside it "$1" is --y and the fixed words are --y --x --y,
  // which the matching argv repeats.
  wrapper("function", "#!/bin/sh\nstart() {\n  exec p-function \"$1\" --x \"$@\"\n}\nstart --y \"$@\"\n");
  entries.entry("function-bare", "p-function %U");  // which a word read amiss ties with
  std::string notes;
  while (notes.size() < 300 * 1024) notes += "# what the wrapper's makers had to say, at length\n";
  // 300 KiB of comments comes before the exec, and the exec after them is still found.
  wrapper("large", "#!/bin/sh\n" + notes + "exec p-large --x \"$@\"\n");
  // The exec inside the here-document is text for cat, not a command; only the exec after EOF
  // counts.
  wrapper("heredoc", "#!/bin/sh\ncat <<EOF\nexec p-heredoc --x\nEOF\nexec p-after-heredoc --x \"$@\"\n");
  // A <<< here-string has no terminator line, so its "EOF" must not open a here-document that
  // swallows the exec after it.
  wrapper("here-string", "#!/bin/sh\nread -r MODE <<< \"EOF\"\nexec p-here-string --x \"$@\"\n");
  // A backslash followed by a newline joins the lines. In "glued" the backslash comes right after
  // a word and must not become part of that word.
  wrapper("continued", "#!/bin/sh\nexec p-continued \\\n  --profile=work \\\n  \"$@\"\n");
  wrapper("glued", "#!/bin/sh\nexec p-glued --profile=work\\\n  \"$@\"\n");
  // Plain entries for the same programs. They lose to the continued wrappers when --profile=work
  // is present and win without it.
  for (const char* plain : {"p-continued", "p-glued"}) entries.entry(plain, plain + std::string(" %U"));
  // A function that calls itself must not trap the reader in endless recursion, and the exec after
  // it is still found.
  wrapper("recursive", "#!/bin/sh\nagain() {\n  again \"$@\"\n}\nagain\nexec p-recursive --x \"$@\"\n");
  // A help in a library it sources and a debugger's or tracer's run claim nothing.
  const auto library = entries.script("share/functions.sh", "usage() {\n  exec p-pager -R README\n}\n");
  // Only the final exec launches the app. The execs reached through the sourced usage function,
  // behind if, && or ||, inside a { } group or a subshell, or with the app as a debugger's or
  // tracer's argument, claim nothing.
  wrapper("branches",
          "#!/bin/sh\n. " + library +
              "\ncase \"$1\" in\n  --help) usage ;;\nesac\nif [ -n \"$DEBUG\" ]; then\n"
              "  exec p-debugger --args p-branches \"$@\"\nfi\n[ -n \"$TRACE\" ] && exec p-tracer p-branches \"$@\"\n"
              "[ -n \"$X\" ] && { echo other; exec p-grouped; }\n[ -z \"$Y\" ] || (cd /; exec p-subshell)\n"
              "command -v p-branches >/dev/null ||\n  exec p-message missing\n"
              "exec p-branches --x \"$@\"\n");
  // Through a link to it in another folder: the program beside the script, not beside the link.
  entries.script("opt/app/launch", "#!/bin/sh\nexec \"$(dirname \"$(readlink -f \"$0\")\")/p-linked\" --x \"$@\"\n");
  // A relative link in bin to opt/app/launch. readlink -f must resolve to the script's own folder,
  // where p-linked lives.
  fs::create_symlink("../opt/app/launch", entries.root() / "bin/launch");
  entries.entry("linked", "launch %U");
  // bash -c runs the quoted text, and its exec after the cd is the entry's command.
  entries.entry("bash-c", "bash -c \"cd /tmp && exec p-bash-c --x\"");
  // Once unescaped, sh runs exec p-sh-c run "$@" with sh as $0 and --b as $1, so the fixed words
  // are run --b. %F comes after them and fixes nothing.
  entries.entry("sh-c", R"(sh -c "exec p-sh-c run \\"\\$@\\"" sh --b %F)");
  // Debian's Emacs (Client) entry, with the desktop file's own escapes.
  entries.entry("client",
                R"(sh -c "if [ -n \\"\\$*\\" ]; then exec p-client --alternate-editor= --display=\\"\\$DISPLAY\\" )"
                R"(\\"\\$@\\"; else exec p-client --alternate-editor= --create-frame; fi" sh %F)");

  // Each case pairs a program the rig created with an argv. An empty owner means no entry may
  // claim that run.
  expectOwners(
      entries,
      {
          {"EnvBash", entries.program("p-env-bash"), {"p-env-bash", "--x", "a"}, "env-bash"},
          {"EnvSh", entries.program("p-env-sh"), {"p-env-sh", "--x"}, "env-sh"},
          {"ExecThroughEnv", entries.program("p-exec-env"), {"p-exec-env", "--x"}, "exec-env"},
          {"DirnameOfItsPath", entries.program("p-beside"), {"p-beside", "--x"}, "beside"},
          {"CdThereAndPwd", entries.program("p-cd-pwd"), {"p-cd-pwd", "--x"}, "cd-pwd"},
          {"PatternOfItsPath", entries.program("p-pattern"), {"p-pattern", "--x"}, "pattern"},
          {"ItsOwnFunction", entries.program("p-function"), {"p-function", "--y", "--x", "--y", "a"}, "function"},
          {"Large", entries.program("p-large"), {"p-large", "--x"}, "large"},
          {"InAHereDocument", entries.program("p-heredoc"), {"p-heredoc", "--x"}, ""},
          {"AfterAHereDocument", entries.program("p-after-heredoc"), {"p-after-heredoc", "--x"}, "heredoc"},
          {"AfterAHereString", entries.program("p-here-string"), {"p-here-string", "--x"}, "here-string"},
          {"LinesContinued", entries.program("p-continued"), {"p-continued", "--profile=work", "a"}, "continued"},
          {"NotAContinuedOnesPlainEntry", entries.program("p-continued"), {"p-continued", "a"}, "p-continued"},
          {"ContinuedRightAfterAWord", entries.program("p-glued"), {"p-glued", "--profile=work", "a"}, "glued"},
          {"AfterARecursiveFunction", entries.program("p-recursive"), {"p-recursive", "--x"}, "recursive"},
          {"TheLaunchPastBranches", entries.program("p-branches"), {"p-branches", "--x", "a"}, "branches"},
          {"AHelpsExec", entries.program("p-pager"), {"p-pager", "-R", "README"}, ""},
          {"ADebuggersExec", entries.program("p-debugger"), {"p-debugger", "--args", "p-branches", "a"}, ""},
          {"ATracersExec", entries.program("p-tracer"), {"p-tracer", "p-branches", "a"}, ""},
          {"AGroupsExecAfterAnAnd", entries.program("p-grouped"), {"p-grouped"}, ""},
          {"AnErrorsExecAfterAnOrEndingALine", entries.program("p-message"), {"p-message", "missing"}, ""},
          {"ASubshellsExecAfterAnOr", entries.program("p-subshell"), {"p-subshell"}, ""},
          {"BesideTheLinksTarget", entries.program("opt/app/p-linked"), {"p-linked", "--x"}, "linked"},
          {"BashCOfTheEntry", entries.program("p-bash-c"), {"p-bash-c", "--x"}, "bash-c"},
          {"ShCWordsAfterItsName", entries.program("p-sh-c"), {"p-sh-c", "run", "--b"}, "sh-c"},
          {"ShC", entries.program("p-client"), {"p-client", "--alternate-editor=", "--create-frame"}, "client"},
          {"ShCFiles", entries.program("p-client"), {"p-client", "--alternate-editor=", "--display=:0", "a"}, "client"},
      });
}

// A launcher (a sandbox, nice, ssh to another host with no such program here) is never the app.
TEST(EntryMatching, WhereNoEntrysWordsHoldTheEntryAUserReplacedOrTheOneAppOfAProgramIsTheAppNeverALauncher) {
  Entries entries;
  const auto editor = entries.program("editor");
  entries.entry("org.example.Editor", "editor %U");
  // The user's entry replaces the system one of the same id with other words, but a bare run of
  // editor still leads back to that id.
  entries.entry("org.example.Editor", "editor --disable-server %U", {}, "user-applications");
  entries.entry("org.example.Editor-settings", "editor --preferences");
  const auto game = entries.program("game");
  // game has a single app, so a run with words the entry does not fix (--windowed) still falls to
  // it.
  entries.entry("game", "game --fullscreen");
  const auto runner = entries.program("runner");
  // runner's only entry runs a packaged app on it, and a runner update without those words is
  // credited to nobody.
  entries.entry("packaged", "runner run --branch=stable org.example.Packaged");
  const auto tool = entries.program("tool");
  entries.entry("tool-a", "tool --a");
  // Two apps share tool, so a bare run fits neither's words and is credited to neither.
  entries.entry("tool-b", "tool --b");
  const auto client = entries.program("client");
  entries.entry("client", "client --alternate-editor=");
  // NoDisplay hides client-mail, so "client" stays the one app of its program for runs that fit
  // neither entry's words.
  entries.entry("client-mail", "client --mail %u", "NoDisplay=true\n");
  const auto viewer = entries.program("viewer");
  entries.entry("viewer", "viewer --view");
  // The user's Hidden=true copy of viewer still leaves its runs credited to viewer.
  entries.entry("viewer", "/nonexistent/viewer", "Hidden=true\n", "user-applications");
  const auto hidden = entries.program("hidden-only");
  // Only a hidden user entry exists for hidden-only, and its words still claim the run.
  entries.entry("hidden-only", "hidden-only --x", "Hidden=true\n", "user-applications");
  const auto python = entries.program("python3.11");
  // The interpreter's one entry fixes its script, so a run of another script is not that app even
  // though python3.11 has no other entry.
  entries.entry("py-game", python + " -u /opt/game.py --level");
  const auto firejail = entries.program("firejail"), ssh = entries.program("ssh");
  for (const char* launched : {"nice", "sandboxed"}) entries.program(launched);
  // firejail and nice launch other programs, so their entries credit the program they start, never
  // firejail itself.
  entries.entry("sandboxed", "firejail --noprofile sandboxed %U", {}, "user-applications");
  entries.entry("niced", "nice -n 10 niced %U", {}, "user-applications");
  // ssh's entries credit the connection that carries their words. Even where a program of the
  // remote command's name exists here, a local run of it is not the entry's.
  entries.entry("remote", "ssh -X host remote-tool", {}, "user-applications");
  const auto local = entries.program("local-viewer");
  entries.entry("remote-viewer", "ssh -X myhost local-viewer", {}, "user-applications");
  // slogin is a link to ssh, so its runs must be read as runs of ssh.
  fs::create_symlink(ssh, entries.root() / "bin/slogin");
  entries.entry("slogin-viewer", "slogin -X h2 local-viewer", {}, "user-applications");

  expectOwners(entries,
               {
                   {"PlainProgramOfAnEntryTheUserReplaced", editor, {"editor"}, "org.example.Editor"},
                   {"TheReplacingEntrysOwnWords", editor, {"editor", "--disable-server", "a"}, "org.example.Editor"},
                   {"AnotherAppsWords", editor, {"editor", "--preferences"}, "org.example.Editor-settings"},
                   {"ProgramOfOneApp", game, {"game", "--windowed"}, "game"},
                   {"ProgramOfTwoApps", tool, {"tool"}, ""},
                   {"ProgramOneAppRunsOnSomething", runner, {"runner", "update"}, ""},
                   {"ProgramOfOneAppBesideAnEntryNobodyChooses", client, {"client", "-c"}, "client"},
                   {"AppTheUserHid", viewer, {"viewer", "--view"}, "viewer"},
                   {"PlainProgramOfAnAppTheUserHid", viewer, {"viewer"}, "viewer"},
                   {"AppOnlyTheUsersEntryHid", hidden, {"hidden-only", "--x"}, "hidden-only"},
                   {"InterpreterOfOneApp", python, {"python3.11", "/opt/other.py"}, ""},
                   {"TheSandbox", firejail, {"firejail", "--noprofile", "sandboxed"}, ""},
                   {"TheNicedProgram", entries.program("niced"), {"niced", "notes.txt"}, "niced"},
                   {"TheRemoteAppsConnection", ssh, {"ssh", "-X", "host", "remote-tool"}, "remote"},
                   {"AnotherConnection", ssh, {"ssh", "git@host", "git-upload-pack", "repo"}, ""},
                   {"TheRemoteViewersConnection", ssh, {"ssh", "-X", "myhost", "local-viewer"}, "remote-viewer"},
                   {"TheConnectionThroughALinkToSsh", ssh, {"slogin", "-X", "h2", "local-viewer"}, "slogin-viewer"},
                   {"TheUsersLocalViewer", local, {"local-viewer"}, ""},
               });
}

// firecfg puts a link to firejail named after each program it sandboxes ahead of it on PATH; firejail runs
// the program of that name further along, which is what the sandbox's process shows.
TEST(EntryMatching, AnEntryNamingItsProgramBareMeansTheProgramBehindASandboxsLinkOnPath) {
  Entries entries;
  const auto viewer = entries.program("later/viewer");
  fs::create_symlink(entries.program("sandbox/firejail"), entries.root() / "bin/viewer");
  // The scoped PATH puts the firejail link first, so the bare Exec name viewer resolves to it. The
  // run of later/viewer must still be credited to the entry.
  const velmoria::testsupport::ScopedEnvironment path(
      "PATH", (entries.root() / "bin").string() + ":" + (entries.root() / "later").string());
  entries.entry("org.example.Viewer", "viewer %U");
  // argv[0] is later/viewer's full path, which is how the process behind the sandbox appears.
  EXPECT_EQ(entries.owner(viewer, {viewer, "notes.txt"}), "org.example.Viewer");
}

TEST(ShellExecCommands, ExpandTheScriptsOwnVariablesAndStopAtWhatItDoesNotFix) {
  // The script sets APPNAME and LIBDIR, defaults TERM_PROGRAM with ${…=}, and later doubles BIG.
  // The exec that only redirects, find's -exec, exec -a, and an env with no program give no
  // command.
  const auto commands = velmoria::platform::shellExecCommands(
      "#!/bin/sh\nAPPNAME=browser\nLIBDIR=/usr/lib/$APPNAME\n: \"${TERM_PROGRAM=term}\"\nexec >/dev/null 2>&1\n"
      "find . -exec rm {} \\;\nexec $LIBDIR/$APPNAME $FLAGS \"$@\"\n"
      "exec \"$TERM_PROGRAM\" -class 'U X' -u8 \"$title\" 2>/dev/null\nexec -a name prog\n"
      "FLAGS='--a  --b'\nNONE=\nexec prog $NONE $FLAGS \"$FLAGS\" \"$@\" --late\nexec prog ${1+\"$@\"}\n"
      "exec env A=1 --no-program\nBIG=12345678\n" +
      [] {
        std::string doubling;
        // Twelve doublings of 8 characters give 8 × 4096 = 32768 characters, well past a few KiB.
        for (int i = 0; i < 12; ++i) doubling += "BIG=$BIG$BIG\n";
        return doubling;
      }() +
      "exec big $BIG\n");
  // Five execs yield commands: the browser, term, the two prog lines, and big.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0].command.program, "/usr/lib/browser/browser");
  // FLAGS is only set further down, so here $FLAGS adds no word, and the "$@" that follows hands
  // the arguments on.
  EXPECT_TRUE(commands[0].command.arguments.empty());
  EXPECT_TRUE(commands[0].command.handsOnArguments);
  EXPECT_EQ(commands[1].command.program, "term");
  // The quoted 'U X' stays one word. "$title" is never set by the script, so the fixed words stop
  // before it. The line has no "$@", so nothing is handed on.
  EXPECT_EQ(commands[1].command.arguments, (std::vector<std::string>{"-class", "U X", "-u8"}));
  EXPECT_FALSE(commands[1].command.handsOnArguments);
  EXPECT_EQ(commands[2].command.arguments, (std::vector<std::string>{"--a", "--b", "--a  --b"}))
      << "a value outside quotes is split at blanks, an empty one is no word, and nothing after \"$@\" is fixed";
  EXPECT_TRUE(commands[2].command.handsOnArguments);
  // ${1+"$@"} counts as handing the arguments on.
  EXPECT_TRUE(commands[3].command.handsOnArguments);
  EXPECT_EQ(commands[4].command.program, "big");
  EXPECT_TRUE(commands[4].command.arguments.empty())
      << "a value past a few KiB is taken as one the script does not fix";
}

}  // namespace
