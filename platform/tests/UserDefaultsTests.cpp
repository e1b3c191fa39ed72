/*
 * Checks that FileDefaultsSystem keeps each suite in one JSON file under the folder it is given,
 * and that views of a suite read that file afresh. It checks that wrong types and damaged files
 * read as absent, and that suite names reaching outside the folder are refused.
 * writeFileAtomically is checked against a writer killed mid-write and against a symlink at the
 * target. MemoryDefaultsSystem is checked for shared storage and for suites marked unavailable.
 * Each file test works in its own ScratchFolder, so no file crosses tests.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "FileFaults.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/MemoryDefaults.hpp"
#include "platform/UserDefaults.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace fs = std::filesystem;
using velmoria::platform::testing::contentOf;

namespace {

TEST(FileUserDefaults, WritesOneJsonFilePerSuiteAndReadsItBack) {
  velmoria::testsupport::ScratchFolder tmp;
  velmoria::platform::FileDefaultsSystem system(tmp.path() / "velmoria");
  system.suite(velmoria::platform::kAppGroupSuiteName)
      ->setValue("mac.blockedDomains", nlohmann::json{"a.com", "b.com"});
  system.standard()->setValue("mac.loginItem.autoRegistered", true);

  // The app-group suite's file is its suite name plus .json, inside the velmoria folder given to
  // the constructor, and holds the array exactly as it was set.
  const auto group = nlohmann::json::parse(contentOf(tmp.path() / "velmoria/group.com.tandrelkoss.kelvaton.json"));
  EXPECT_EQ(group["mac.blockedDomains"], (nlohmann::json{"a.com", "b.com"}));
  EXPECT_TRUE(system.standard()->boolValue("mac.loginItem.autoRegistered"));
  EXPECT_EQ(system.suite(velmoria::platform::kAppGroupSuiteName)->stringArray("mac.blockedDomains"),
            (std::vector<std::string>{"a.com", "b.com"}));

  // standard.json is created owner-only (0600), so no other user can read the defaults, whatever
  // the process umask.
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "velmoria/standard.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileUserDefaults, TwoViewsOfOneSuiteDoNotOverwriteEachOthersKeys) {
  velmoria::testsupport::ScratchFolder tmp;
  // Both views below come from standard() for one suite. Each write must merge into what is on
  // disk rather than write back a copy held in memory, or the second write would drop "a".
  velmoria::platform::FileDefaultsSystem system(tmp.path());
  auto first = system.standard();
  auto second = system.standard();
  first->setValue("a", 1);
  second->setValue("b", 2);
  EXPECT_EQ(first->value("b"), nlohmann::json(2));
  EXPECT_EQ(second->value("a"), nlohmann::json(1));
  first->removeValue("a");
  // A removal through one view is seen by the other at once, so neither view caches the old value.
  EXPECT_FALSE(second->value("a").has_value());
}

TEST(FileUserDefaults, ReadsFreshContentAfterAnotherWriter) {
  velmoria::testsupport::ScratchFolder tmp;
  velmoria::platform::FileDefaultsSystem system(tmp.path());
  auto reader = system.suite("s");
  EXPECT_FALSE(reader->stringArray("k").has_value());
  // The file is replaced behind the reader's back, and the same reader object sees the new array
  // without being opened again.
  velmoria::platform::writeFileAtomically(tmp.path() / "s.json", R"({"k": ["x"]})");
  EXPECT_EQ(reader->stringArray("k"), (std::vector<std::string>{"x"}));
}

TEST(FileUserDefaults, WrongTypesAndDamagedFilesReadAsEmpty) {
  velmoria::testsupport::ScratchFolder tmp;
  velmoria::platform::FileDefaultsSystem system(tmp.path());
  auto suite = system.standard();
  suite->setValue("notArray", "text");
  suite->setValue("mixed", nlohmann::json::array({"a", 1}));
  suite->setValue("notBool", 1);
  // stringArray accepts only an array whose every element is a string: "text" fails, and so does
  // ["a", 1] with its number.
  EXPECT_FALSE(suite->stringArray("notArray").has_value());
  EXPECT_FALSE(suite->stringArray("mixed").has_value());
  // boolValue gives false for the number 1, so a non-bool reads the same as a missing key.
  EXPECT_FALSE(suite->boolValue("notBool"));

  // A truncated document and a top-level array are both unusable, and every key reads as absent
  // instead of throwing.
  std::ofstream(tmp.path() / "standard.json") << "{\"a\": [1, 2";
  EXPECT_FALSE(suite->value("a").has_value());
  std::ofstream(tmp.path() / "standard.json") << "[\"top level array\"]";
  EXPECT_FALSE(suite->value("a").has_value());

  // The next write keeps the damaged file aside and starts afresh.
  suite->setValue("b", true);
  EXPECT_TRUE(suite->boolValue("b"));
  // Only the last damaged content is kept aside, and the file itself now holds just the new key.
  EXPECT_EQ(contentOf(tmp.path() / "standard.json.corrupt"), "[\"top level array\"]");
}

TEST(FileUserDefaults, SuiteNamesThatWouldLeaveTheFolderCannotBeOpened) {
  velmoria::testsupport::ScratchFolder tmp;
  velmoria::platform::FileDefaultsSystem system(tmp.path());
  // Refused names: empty, a path going up, a hidden dot name, and "standard", which would land on
  // the standard suite's own standard.json.
  EXPECT_EQ(system.suite(""), nullptr);
  EXPECT_EQ(system.suite("../x"), nullptr);
  EXPECT_EQ(system.suite(".hidden"), nullptr);
  EXPECT_EQ(system.suite("standard"), nullptr);
  EXPECT_NE(system.suite("group.com.tandrelkoss.kelvaton"), nullptr);
}

TEST(FileUserDefaults, DefaultsFolderFollowsXdgConfigHome) {
  // ScopedEnvironment sets the variable for this scope only; the folder is
  // $XDG_CONFIG_HOME/velmoria.
  const velmoria::testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", "/some/config");
  EXPECT_EQ(velmoria::platform::defaultsFolder(), fs::path("/some/config/velmoria"));
}

// A writer killed at any moment leaves either the old or the new file, never a torn one.
TEST(AtomicFile, KillDuringWritesLeavesOldOrNewFile) {
  velmoria::testsupport::ScratchFolder tmp;
  const fs::path target = tmp.path() / "standard.json";
  const std::string small = R"({"k": "old"})";
  velmoria::platform::writeFileAtomically(target, small);
  // About 512 KiB, so a write of it takes long enough for a kill to land inside it.
  std::string big = R"({"k": ")" + std::string(512 * 1024, 'n') + R"("})";

  // The kill delay grows by 7 ms a round (20, 27, 34, 41 and 48 ms), so the five kills land at
  // different points of the write loop.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        // The child never returns from this loop; it only leaves through the SIGKILL, so no gtest
        // code runs in the fork.
        velmoria::platform::writeFileAtomically(target, big);
        velmoria::platform::writeFileAtomically(target, small);
      }
    }
    ::usleep(20000 + round * 7000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Read only after waitpid, so the writer is surely dead and nothing more is written.
    const std::string content = contentOf(target);
    EXPECT_TRUE(content == small || content == big) << "torn file of " << content.size() << " bytes";
  }
}

TEST(AtomicFile, ReplacesALinkInsteadOfWritingThroughIt) {
  velmoria::testsupport::ScratchFolder tmp;
  const fs::path victim = tmp.path() / "victim";
  std::ofstream(victim) << "keep";
  // page.html is a symlink to victim, and a writer that opened the target path and wrote through
  // it would overwrite "keep".
  fs::create_symlink(victim, tmp.path() / "page.html");
  velmoria::platform::writeFileAtomically(tmp.path() / "page.html", "new", 0644);
  EXPECT_EQ(contentOf(victim), "keep");
  // The link itself is replaced by a regular file holding the new bytes.
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "page.html"));
  EXPECT_EQ(contentOf(tmp.path() / "page.html"), "new");
}

TEST(MemoryDefaults, ViewsShareStorageAndUnavailableSuitesFail) {
  velmoria::platform::MemoryDefaultsSystem system;
  // Names in unavailable make suite() return nullptr, as a store that cannot be opened would.
  system.unavailable.insert("blocked");
  EXPECT_EQ(system.suite("blocked"), nullptr);
  system.suite("g")->setValue("k", nlohmann::json{"a"});
  EXPECT_EQ(system.suite("g")->stringArray("k"), (std::vector<std::string>{"a"}));
  // The second suite("g") reads what the first wrote, and the shared storage counts that single
  // setValue as one write.
  EXPECT_EQ(system.storage("g").writes, 1);
}

}  // namespace
