/*
 * Checks scanInstalledApps, the walk that turns an ordered list of application folders into picker
 * rows, against scratch folders of hand-written desktop entries. It covers which folder wins a
 * duplicated ID, which entries are skipped or marked hidden, how subfolder paths become IDs, how
 * names are localised and cleaned, and the sort order. One test also runs DesktopEntryIndex over
 * the same folders to show both sides derive the same IDs, and another reaches the scanner through
 * AppPickerViewModel using XDG environment variables. The last tests cover equality and hashing of
 * InstalledApp and the rows built by makeInstalledApps.
 */
#include <QCoreApplication>
#include <algorithm>
#include <fstream>
#include <unordered_set>

#include <gtest/gtest.h>

#include "BlockingTestSupport.hpp"
#include "EventLoopSupport.hpp"
#include "platform/DesktopEntry.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "velmoria/AppPickerViewModel.hpp"
#include "velmoria/InstalledApps.hpp"

namespace fs = std::filesystem;
using velmoria::AppMeta;
using velmoria::scanInstalledApps;

namespace {

class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() { velmoria::testing::app(); }

  // Returns `<scratch>/name/applications`, created up front so entries can be written into it at
  // once.
  fs::path folder(const std::string& name) {
    const auto p = temp_.path() / name / "applications";
    fs::create_directories(p);
    return p;
  }
  // Writes the group header with the given Type, then `body` verbatim; callers end each key line
  // with a newline.
  static void entry(const fs::path& file, const std::string& body, const std::string& type = "Application") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[Desktop Entry]\nType=" << type << "\n" << body;
  }
  static std::vector<std::string> ids(const std::vector<AppMeta>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.bundleID);
    return out;
  }
  static std::vector<std::string> names(const std::vector<AppMeta>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.name);
    return out;
  }

  velmoria::testsupport::ScratchFolder temp_;
};

TEST_F(ScannerTest, TheFirstFolderHoldingAnIdWinsAndMissingFoldersAreSkipped) {
  const auto user = folder("user");
  const auto system = folder("system");
  entry(user / "org.example.Editor.desktop", "Name=Editor (mine)\n");
  entry(system / "org.example.Editor.desktop", "Name=Editor\n");
  entry(system / "org.example.Viewer.desktop", "Name=Viewer\n");
  // The absent folder is never created, and the scan must skip it without failing; folders are
  // listed in priority order, and the earliest holding an ID wins.
  const auto apps = scanInstalledApps({temp_.path() / "absent", user, system}, "C");
  ASSERT_EQ(ids(apps), (std::vector<std::string>{"org.example.Editor", "org.example.Viewer"}));
  EXPECT_EQ(apps[0].name, "Editor (mine)");
  EXPECT_EQ(apps[0].path, (user / "org.example.Editor.desktop").string());
}

TEST_F(ScannerTest, SkipsWhatIsNotAShownApplicationAndMarksWhatTheUserHid) {
  const auto user = folder("user");
  const auto system = folder("system");
  // A file whose name starts with a dot is skipped.
  entry(user / ".hidden-app.desktop", "Name=Dot\n");
  // Hidden=true in the earlier folder suppresses the later folder's entry with the same ID, yet
  // the app stays in the result, marked hidden.
  entry(user / "org.example.Gone.desktop", "Name=Gone\nHidden=true\n");
  entry(system / "org.example.Gone.desktop", "Name=Gone system\n");  // hidden by the user's entry
  // NoDisplay entries are left out of the picker.
  entry(user / "helper.desktop", "Name=Helper\nNoDisplay=true\n");
  entry(user / "link.desktop", "Name=Link\n", "Link");
  // The suffix match is case-sensitive: an upper-case extension is not read as an entry.
  entry(user / "Shout.DESKTOP", "Name=Shout\n");
  entry(user / ".vendor" / "secret.desktop", "Name=Secret\n");  // a hidden folder is not walked
  // A directory named like an entry file is skipped.
  fs::create_directories(user / "folder.desktop");
  // A file with no group header yields no entry.
  std::ofstream(user / "nogroup.desktop") << "Name=No group\n";
  entry(user / "kept.desktop", "Name=Kept\n");
  // An entry of another type does not claim its ID: a later folder may still offer it.
  entry(user / "shadow.desktop", "Name=Shadow\n", "Directory");
  entry(system / "shadow.desktop", "Name=Shadow app\n");
  // The app the user hid stays, marked, under the name of the entry hidden: the picker lists it while chosen.
  const auto apps = scanInstalledApps({user, system}, "C");
  // The three survivors come out sorted by name: "Gone system", "Kept", "Shadow app".
  ASSERT_EQ(ids(apps), (std::vector<std::string>{"org.example.Gone", "kept", "shadow"}));
  EXPECT_TRUE(apps[0].hidden && !apps[1].hidden);
  EXPECT_EQ(apps[0].name, "Gone system");
}

TEST_F(ScannerTest, SubfolderAppsCarryTheIdTheRunningSideKnowsThemBy) {
  const auto user = folder("user");
  const auto system = folder("system");
  // A file in a subfolder gets its relative path as its ID, with separators turned into dashes:
  // kde/konsole.desktop becomes kde-konsole.
  entry(system / "kde" / "konsole.desktop", "Name=Konsole\nExec=/bin/true --konsole\n");
  entry(system / "kde" / "dolphin.desktop", "Name=Dolphin\n");
  // This user file claims kde-dolphin first, so the system's kde/dolphin.desktop loses to it.
  entry(user / "kde-dolphin.desktop", "Name=My Dolphin\n");  // the same ID, from the earlier folder
  entry(system / "a" / "b" / "deep.desktop", "Name=Deep\n");
  entry(system / "kde" / "helper.desktop", "Name=Helper\nNoDisplay=true\nExec=/bin/false\n");
  const auto apps = scanInstalledApps({user, system}, "C");
  // Sorted by name: Deep, Konsole, My Dolphin.
  EXPECT_EQ(ids(apps), (std::vector<std::string>{"a-b-deep", "kde-konsole", "kde-dolphin"}));
  EXPECT_EQ(apps[1].path, (system / "kde" / "konsole.desktop").string());
  EXPECT_EQ(apps[2].name, "My Dolphin");

  // The running-app side reads the same walk: the same IDs, and the picker's NoDisplay helper too.
  velmoria::platform::DesktopEntryIndex index({user, system});
  // Fills the index from the folders before entries() is read.
  index.refreshIfChanged();
  std::vector<std::string> indexed;
  for (const auto& [id, found] : index.entries()) indexed.push_back(id);
  // The index lists every ID, including kde-helper, which the picker drops for NoDisplay.
  EXPECT_EQ(indexed, (std::vector<std::string>{"a-b-deep", "kde-dolphin", "kde-helper", "kde-konsole"}));
  const auto program = velmoria::platform::resolveProgram("/bin/true");
  ASSERT_TRUE(program);
  // matchCommand maps a resolved program plus its argument words to the IDs whose Exec matches;
  // only konsole's Exec runs /bin/true with --konsole.
  EXPECT_EQ(index.matchCommand(*program, {"true", "--konsole"}).ids, std::vector<std::string>{"kde-konsole"});

  // An app added to a subfolder later is seen on the next refresh.
  entry(system / "kde" / "kate.desktop", "Name=Kate\n");
  // A new file in an already known subfolder is picked up by the next refresh.
  index.refreshIfChanged();
  EXPECT_NE(index.entry("kde-kate"), nullptr);
}

TEST_F(ScannerTest, TheAppPickerOffersASubfolderAppUnderItsDesktopFileId) {
  const auto data = temp_.path() / "data";
  entry(data / "applications" / "kde" / "konsole.desktop", "Name=Konsole\n");
  fs::create_directories(temp_.path() / "home");
  // The data home points at the scratch folder, the data dirs at a folder that does not exist, and
  // HOME at an empty one, so only the test's entry can be found.
  const velmoria::testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.string());
  const velmoria::testsupport::ScopedEnvironment dataDirs("XDG_DATA_DIRS", (temp_.path() / "none").string());
  const velmoria::testsupport::ScopedEnvironment home("HOME", (temp_.path() / "home").string());
  // The default-constructed model scans the XDG folders named by the environment.
  velmoria::AppPickerViewModel picker;
  picker.loadApps();
  ASSERT_TRUE(velmoria::testing::processUntil([&] { return !picker.isLoading(); }));
  const auto apps = picker.filteredApps();
  const auto konsole = std::find_if(apps.begin(), apps.end(), [](const auto& app) { return app.name == "Konsole"; });
  ASSERT_NE(konsole, apps.end());
  // The row's `id` carries the subfolder-derived desktop-file ID.
  EXPECT_EQ(konsole->id, "kde-konsole");
}

TEST_F(ScannerTest, NamesAreLocalisedFallBackToTheFileNameAndLoseEveryDotApp) {
  const auto f = folder("user");
  // de_DE.UTF-8 has no Name[de_DE] key, so the lookup falls back to Name[de]; de_AT has its own
  // key and takes it.
  entry(f / "de.desktop", "Name=Calculator\nName[de]=Rechner\nName[de_AT]=Rechner AT\n");
  entry(f / "fr.desktop", "Name=Calculator FR\nName[de]=Rechner FR\n");
  // With no Name key, the file name minus its suffix becomes the name.
  entry(f / "nameless.desktop", "Exec=true\n");
  // Each ".app" is removed while other dots stay: "My.app.Studio.app" becomes "My.Studio".
  entry(f / "dotted.desktop", "Name=My.app.Studio.app\n");
  const auto apps = scanInstalledApps({f}, "de_DE.UTF-8");
  EXPECT_EQ(names(apps), (std::vector<std::string>{"My.Studio", "nameless", "Rechner", "Rechner FR"}));
  EXPECT_EQ(names(scanInstalledApps({f}, "de_AT")),
            (std::vector<std::string>{"My.Studio", "nameless", "Rechner AT", "Rechner FR"}));
}

TEST_F(ScannerTest, SortsByNameIgnoringCaseAndKeepsScanOrderForEqualNames) {
  const auto first = folder("a");
  const auto second = folder("b");
  entry(first / "g.desktop", "Name=Gamma\n");
  entry(first / "lower.desktop", "Name=beta\n");
  entry(second / "upper.desktop", "Name=Beta\n");
  entry(second / "a.desktop", "Name=Alpha\n");
  const auto apps = scanInstalledApps({first, second}, "C");
  // "beta" and "Beta" are equal when case is ignored, so they keep scan order: the first folder's
  // entry comes before the second's.
  EXPECT_EQ(names(apps), (std::vector<std::string>{"Alpha", "beta", "Beta", "Gamma"}));
  // With the folders reversed, the tie reverses too: upper now precedes lower.
  EXPECT_EQ(ids(scanInstalledApps({second, first}, "C")), (std::vector<std::string>{"a", "upper", "lower", "g"}));
}

TEST_F(ScannerTest, InstalledAppsAreTheSameAppWhenTheirIdsAgree) {
  // InstalledApp equality and hash use the ID alone; name and URL differences are ignored.
  const velmoria::InstalledApp a{"org.example.App", "App", {}, {}};
  const velmoria::InstalledApp b{"org.example.App", "Other name", QUrl("file:///x"), {}};
  const velmoria::InstalledApp c{"org.example.Other", "App", {}, {}};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(std::hash<velmoria::InstalledApp>{}(a), std::hash<velmoria::InstalledApp>{}(b));
  std::unordered_set<velmoria::InstalledApp> set{a, b, c};
  // `b` duplicates `a` under that rule, so the set holds two elements.
  EXPECT_EQ(set.size(), 2u);
  const AppMeta m{"id", "Name", "/p", ""};
  // AppMeta, by contrast, takes the path into account: a different path alone makes two values
  // unequal.
  EXPECT_NE(m, (AppMeta{"id", "Name", "/q", ""}));
}

TEST_F(ScannerTest, RowsCarryAFileUrlAndAnIconEvenWhenTheEntryNamesNone) {
  // The URL is built from the entry path, and the icon is non-null whether the icon field is empty
  // or names an icon that does not exist.
  const auto rows = velmoria::makeInstalledApps({AppMeta{"a", "A", "/usr/share/applications/a.desktop", ""},
                                                 AppMeta{"b", "B", "/x/b.desktop", "no-such-icon-name"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].url, QUrl::fromLocalFile("/usr/share/applications/a.desktop"));
  EXPECT_FALSE(rows[0].icon.isNull());
  EXPECT_FALSE(rows[1].icon.isNull());
}

}  // namespace
