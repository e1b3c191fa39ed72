/*
 * Tests how desktop file ids are derived from entry paths and from the cgroup lines of systemd app
 * units and snaps, and which pid a launch scope names. It also tests how Exec lines are split into
 * a program and its fixed arguments. An id taken from a launched entry's path must equal the id
 * found by scanning its applications folder. Exec parsing follows the quoting rules, stops at the
 * first field code, looks through env, and can turn a script into a command of its interpreter.
 */
#include <gtest/gtest.h>

#include "platform/DesktopFileId.hpp"
#include "platform/ExecCommand.hpp"

using velmoria::platform::desktopFileId;
using velmoria::platform::desktopFileIdFromCgroup;
using velmoria::platform::desktopFileIdFromEntryPath;

TEST(DesktopFileId, EntryBelowAnApplicationsFolder) {
  EXPECT_EQ(desktopFileId("/usr/share/applications", "/usr/share/applications/org.gnome.Terminal.desktop"),
            "org.gnome.Terminal");
  // Subfolders are joined to the id with '-', so kde/konsole.desktop becomes kde-konsole. A
  // trailing slash on the folder makes no difference.
  EXPECT_EQ(desktopFileId("/usr/share/applications/", "/usr/share/applications/kde/konsole.desktop"), "kde-konsole");
  // The file must end in .desktop, lie under the folder and have a non-empty stem to get an id.
  EXPECT_FALSE(desktopFileId("/usr/share/applications", "/usr/share/applications/readme.txt"));
  EXPECT_FALSE(desktopFileId("/usr/share/applications", "/etc/x.desktop"));
  EXPECT_FALSE(desktopFileId("/usr/share/applications", "/usr/share/applications/.desktop"));
}

TEST(DesktopFileId, LaunchedEntryPathAgreesWithTheFolderScan) {
  const std::string folder = "/home/u/.local/share/applications";
  for (const std::string rel : {"firefox-esr.desktop", "kde/konsole.desktop"}) {
    EXPECT_EQ(desktopFileIdFromEntryPath(folder + "/" + rel), desktopFileId(folder, folder + "/" + rel));
  }
  // Outside any applications folder only the file stem is used.
  EXPECT_EQ(desktopFileIdFromEntryPath("/opt/foo/bar.desktop"), "bar");
}

TEST(DesktopFileId, LaunchedEntryPathCountsFromTheLastApplicationsFolder) {
  const std::string folder = "/home/applications/.local/share/applications";
  // The id is counted from the last "applications" folder in the path, so the earlier
  // /home/applications plays no part.
  EXPECT_EQ(desktopFileIdFromEntryPath(folder + "/kde/konsole.desktop"), "kde-konsole");
  EXPECT_EQ(desktopFileIdFromEntryPath(folder + "/kde/konsole.desktop"),
            desktopFileId(folder, folder + "/kde/konsole.desktop"));
  // Here too the id is counted from the deeper folder, giving firefox-esr and not a name that
  // includes share.
  EXPECT_EQ(desktopFileIdFromEntryPath("/srv/applications/share/applications/firefox-esr.desktop"), "firefox-esr");
}

TEST(DesktopFileId, SystemdAppUnits) {
  // From app-gnome-org.gnome.Terminal-4242.scope, the launcher word gnome and the trailing -4242
  // are dropped, and the dots inside the id are kept.
  EXPECT_EQ(desktopFileIdFromCgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                    "app-gnome-org.gnome.Terminal-4242.scope"),
            "org.gnome.Terminal");
  // systemd writes a '-' inside the id as \x2d, which is decoded back to '-'. The trailing newline
  // of a cgroup line is ignored.
  EXPECT_EQ(desktopFileIdFromCgroup("0::/app.slice/app-gnome-firefox\\x2desr-123.scope\n"), "firefox-esr");
  EXPECT_EQ(desktopFileIdFromCgroup("app-flatpak-org.mozilla.firefox-99.scope"), "org.mozilla.firefox");
  EXPECT_EQ(desktopFileIdFromCgroup("app-org.kde.konsole-8f2e.scope"), "org.kde.konsole");
  // In .service units the suffix is separated by '@' instead of '-'.
  EXPECT_EQ(desktopFileIdFromCgroup("app-org.kde.dolphin@0a1b.service"), "org.kde.dolphin");
  EXPECT_EQ(desktopFileIdFromCgroup("app-gnome-org.gnome.Nautilus@x.service"), "org.gnome.Nautilus");
  // Session scopes, init.scope, and a unit with too many dash-separated parts (app-a-b-c-1) give
  // no id.
  EXPECT_FALSE(desktopFileIdFromCgroup("0::/user.slice/user-1000.slice/session-2.scope"));
  EXPECT_FALSE(desktopFileIdFromCgroup("0::/init.scope"));
  EXPECT_FALSE(desktopFileIdFromCgroup("app-a-b-c-1.scope"));
  const std::string uuid = "1d5e4ab1-2b1c-4c0e-9e7a-0f8b7f1d3d2a";
  // A snap scope snap.<snap>.<app>-<uuid>.scope gives the id <snap>_<app>.
  EXPECT_EQ(desktopFileIdFromCgroup("0::/user.slice/app.slice/snap.firefox.firefox-" + uuid + ".scope\n"),
            "firefox_firefox");
  EXPECT_EQ(desktopFileIdFromCgroup("snap.gnome-calculator.gnome-calculator-" + uuid + ".scope"),
            "gnome-calculator_gnome-calculator");
  // A snap .service, a scope without an app part, and a hook scope all give nothing.
  EXPECT_FALSE(desktopFileIdFromCgroup("snap.firefox.firefox-" + uuid + ".service"));
  EXPECT_FALSE(desktopFileIdFromCgroup("snap.firefox-" + uuid + ".scope"));
  EXPECT_FALSE(desktopFileIdFromCgroup("snap.firefox.hook.configure-" + uuid + ".scope"));
}

// Only a pid names a launch: a runner's random tag of eight hex digits is all decimal now and then.
TEST(DesktopFileId, AScopeNamesItsLaunchByAPidOnly) {
  // An eight-character suffix counts as a tag even when every character is a decimal digit, as in
  // 12345678 and 04194300. The seven-digit 4194304 still counts as a pid. @-suffixed services and
  // snap uuids never name one.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"0::/app.slice/app-gnome-org.gnome.Terminal-4242.scope\n", 4242},
      {"app-flatpak-org.mozilla.firefox-4194304.scope", 4194304},
      {"app-sway-foot-1a2b3c4d.scope", std::nullopt},
      {"app-sway-foot-12345678.scope", std::nullopt},
      {"app-sway-foot-04194300.scope", std::nullopt},
      {"app-org.kde.dolphin@1234.service", std::nullopt},
      {"snap.firefox.firefox-1d5e4ab1-2b1c-4c0e-9e7a-0f8b7f1d3d2a.scope", std::nullopt},
  };
  // Each unit is streamed into the failure message, so the output shows which case failed.
  for (const auto& [unit, pid] : cases) EXPECT_EQ(velmoria::platform::launchPidFromCgroup(unit), pid) << unit;
}

using Words = std::vector<std::string>;

TEST(ExecCommand, SplitsWordsByTheQuotingRules) {
  EXPECT_EQ(velmoria::platform::execWords("  \"/opt/My App/run\"  --name \"a \\\"b\\\" \\\\c \\$d\" %f"),
            (Words{"/opt/My App/run", "--name", "a \"b\" \\c $d", "%f"}));
  // Single quotes keep everything literally, including double quotes and $.
  EXPECT_EQ(velmoria::platform::execWords("sh -c 'echo \"$HOME\"'"), (Words{"sh", "-c", "echo \"$HOME\""}));
  // Outside quotes a backslash escapes a blank, and a tab separates words just as a space does.
  EXPECT_EQ(velmoria::platform::execWords("my\\ game\t--x"), (Words{"my game", "--x"}));
  // Quoted and unquoted pieces with no blank between them join into a single word.
  EXPECT_EQ(velmoria::platform::execWords("a\"b c\"d"), (Words{"ab cd"}));
  // An unclosed quote, or a line of nothing but blanks, gives no result at all.
  EXPECT_FALSE(velmoria::platform::execWords("\"/opt/open quote --x"));
  EXPECT_FALSE(velmoria::platform::execWords(" \t "));
}

TEST(ExecCommand, KeepsTheWordsBeforeTheFirstFieldCode) {
  const auto game = velmoria::platform::execCommand("python3 /opt/game/main.py --level %f --later");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->program, "python3");
  EXPECT_EQ(game->arguments, (Words{"/opt/game/main.py", "--level"}));
  EXPECT_EQ(velmoria::platform::execCommand("firefox %u")->arguments, Words{});
  // %% is a literal percent sign and does not end the arguments.
  EXPECT_EQ(velmoria::platform::execCommand("prog --rate=100%% %U")->arguments, Words{"--rate=100%"});
  // A field code inside a word drops that whole word and everything after it.
  EXPECT_EQ(velmoria::platform::execCommand("prog --file=%f --x")->arguments, Words{});
  // A field code in the program's place leaves no command.
  EXPECT_FALSE(velmoria::platform::execCommand("%U prog"));
  EXPECT_FALSE(velmoria::platform::execCommand(""));
}

TEST(ExecCommand, LooksThroughEnvToTheProgramItRuns) {
  // The VAR=value assignments given to env are skipped, so the program is the one env runs.
  const auto game = velmoria::platform::execCommand("env GAME_MODE=1 LANG=C /opt/game/run --fast %U");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->program, "/opt/game/run");
  EXPECT_EQ(game->arguments, Words{"--fast"});
  // Options that take an argument (-u DISPLAY), flags (-i) and -- are all skipped before the
  // program is taken.
  EXPECT_EQ(velmoria::platform::execCommand("/usr/bin/env -u DISPLAY -i -- X=1 prog a")->program, "prog");
  EXPECT_EQ(velmoria::platform::execCommand("env --unset=A -C /tmp prog")->program, "prog");
  EXPECT_FALSE(velmoria::platform::execCommand("env X=1"));
  EXPECT_FALSE(velmoria::platform::execCommand("env -S 'prog a'")) << "a split string is not read as env would";
}

TEST(ExecCommand, AScriptRunsAsItsInterpreterWithTheLaunchedPath) {
  const auto game = velmoria::platform::execCommand("/opt/game/start --level %f");
  ASSERT_TRUE(game);
  // Blanks and a carriage return around the interpreter on the shebang line are trimmed.
  const auto shell = velmoria::platform::scriptCommand(*game, " /bin/sh  \r", "/opt/game/start");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->program, "/bin/sh");
  // The script's path takes the place of the program, followed by the fixed arguments of the
  // original command.
  EXPECT_EQ(shell->arguments, (Words{"/opt/game/start", "--level"}));
  // The rest of the line is one argument, blanks and all.
  EXPECT_EQ(velmoria::platform::scriptCommand(*game, "/usr/bin/perl -w -T", "/opt/game/start")->arguments,
            (Words{"-w -T", "/opt/game/start", "--level"}));
  const auto python = velmoria::platform::scriptCommand(*game, "/usr/bin/env python3", "/opt/game/start");
  ASSERT_TRUE(python);
  // A #!/usr/bin/env line names the interpreter through env, so the program is the bare name
  // python3, not a path.
  EXPECT_EQ(python->program, "python3");
  EXPECT_EQ(python->arguments, (Words{"/opt/game/start", "--level"}));
  // env -S, env with nothing after it, and a shebang of only blanks give no command.
  EXPECT_FALSE(velmoria::platform::scriptCommand(*game, "/usr/bin/env -S python3 -u", "/opt/game/start"));
  EXPECT_FALSE(velmoria::platform::scriptCommand(*game, "/usr/bin/env", "/opt/game/start"));
  EXPECT_FALSE(velmoria::platform::scriptCommand(*game, "  ", "/opt/game/start"));
}

TEST(ExecCommand, MatchesACommandLineThatStartsWithItsWords) {
  const auto game = velmoria::platform::execCommand("python3 \"/opt/My Game/main.py\" %U");
  ASSERT_TRUE(game);
  // A command line matches when its first word names the program and the words after it begin with
  // the fixed arguments. The next check shows the first word may also be a full path to a
  // versioned binary.
  EXPECT_TRUE(game->matches({"python3", "/opt/My Game/main.py"}));
  EXPECT_TRUE(game->matches({"/usr/bin/python3.11", "/opt/My Game/main.py", "save.dat"}));
  EXPECT_FALSE(game->matches({"python3", "notes.py"}));
  // A command line shorter than the fixed arguments, or an empty one, never matches.
  EXPECT_FALSE(game->matches({"python3"}));
  EXPECT_FALSE(game->matches({}));
}
