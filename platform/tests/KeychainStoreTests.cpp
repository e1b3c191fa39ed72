/*
 * Runs the shared keychain contract against the in-memory fake and the file-backed store, then
 * checks what only the file store must do. These checks cover how fileName encodes a key,
 * owner-only permissions, and refusing to write, read or remove through links, FIFOs,
 * foreign-owned or oversized files. They also cover staying correct while the store's folder is
 * swapped, renamed or recreated, and keeping a whole value when a writer is killed. Faults are
 * real file system states made with std::filesystem, renameat2, chown, fork and kill. Further
 * tests check the fake's scripted failures and call counters, and how chooseKeychainStore and
 * defaultKeychainFolder pick a store and folder from the environment.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "FileFaults.hpp"
#include "KeychainStoreContract.hpp"
#include "platform/FileKeychainStore.hpp"
#include "platform/InMemoryKeychainStore.hpp"
#include "platform/SystemLog.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace fs = std::filesystem;

namespace velmoria::platform::testing {
namespace {

using Reason = KeychainStoreError::Reason;

// Counts items through the fake's items(), which the shared interface does not offer.
struct InMemoryHarness final : KeychainHarness {
  InMemoryKeychainStore fake;
  KeychainStore& store() override { return fake; }
  std::size_t itemCount() override { return fake.items().size(); }
};

// Each harness owns its own scratch folder, and the store's folder sits two levels below it, so
// the store must create both levels.
struct FileHarness final : KeychainHarness {
  testsupport::ScratchFolder scratch{"keychain-test"};
  FileKeychainStore files{scratch.path() / "velmoria" / "keychain"};
  KeychainStore& store() override { return files; }
  // Each regular file in the store's folder counts as one item, and other kinds of entry are not
  // counted; directory_iterator throws if the folder does not exist.
  std::size_t itemCount() override {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(files.folder()))
      if (entry.is_regular_file()) ++count;
    return count;
  }
};

// Gives two instances of every contract test, whose names end in InMemory and Files by way of
// kindName.
INSTANTIATE_TEST_SUITE_P(Stores, KeychainStoreContract,
                         ::testing::Values(KeychainStoreKind{"InMemory",
                                                             [] { return std::make_unique<InMemoryHarness>(); }},
                                           KeychainStoreKind{"Files", [] { return std::make_unique<FileHarness>(); }}),
                         kindName);

// Keeps only the permission and special bits. lstat is used so a link reports its own mode rather
// than its target's. A failed lstat is recorded as a test failure and yields 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each attribute is percent-encoded and the three are joined with commas, with an absent attribute
// written as ~. A literal ~ is encoded as %7E and an empty string stays empty, so absent and empty
// differ. Dots, spaces, slashes and non-ASCII bytes are encoded byte by byte.
TEST(FileKeychainStore, NamesEncodeEveryAttributeAndMarkAbsentOnes) {
  EXPECT_EQ(FileKeychainStore::fileName({"zirudeze.auth", std::nullopt, "zd-abc-auth-token"}),
            "zirudeze%2Eauth,~,zd-abc-auth-token");
  EXPECT_EQ(FileKeychainStore::fileName({std::nullopt, std::nullopt, "k"}), "~,~,k");
  EXPECT_EQ(FileKeychainStore::fileName({"", "", ""}), ",,");
  EXPECT_EQ(FileKeychainStore::fileName({"~", "a b", "\xC3\xA9/"}), "%7E,a%20b,%C3%A9%2F");
}

TEST(FileKeychainStore, AnItemWithoutServiceOrGroupCarriesOnlyTheAccount) {
  FileHarness harness;
  harness.store().write({std::nullopt, std::nullopt, "k"}, base::dataFromString("v"));
  // The item's file holds exactly the raw value bytes.
  EXPECT_EQ(contentOf(harness.files.folder() / "~,~,k"), "v");
}

TEST(FileKeychainStore, KeysWithPathSegmentsStayInsideTheFolder) {
  FileHarness harness;
  harness.store().write({std::nullopt, std::nullopt, "../x"}, base::dataFromString("v"));
  harness.store().write({"..", "..", ".."}, base::dataFromString("w"));
  EXPECT_EQ(harness.itemCount(), 2u);
  // Dots and slashes are encoded, so the account ../x becomes the single file name %2E%2E%2Fx and
  // cannot climb out of the folder.
  EXPECT_TRUE(fs::exists(harness.files.folder() / "~,~,%2E%2E%2Fx"));
  EXPECT_FALSE(fs::exists(harness.files.folder().parent_path() / "x"));
  std::size_t outside = 0;
  // Every regular file anywhere under the scratch folder must lie directly in the store's folder.
  for (const auto& entry : fs::recursive_directory_iterator(harness.scratch.path()))
    if (entry.is_regular_file() && entry.path().parent_path() != harness.files.folder()) ++outside;
  EXPECT_EQ(outside, 0u);
}

TEST(FileKeychainStore, ItemsAreOwnerOnlyFilesInAnOwnerOnlyFolder) {
  FileHarness harness;
  harness.store().write(kAuthItem, base::dataFromString("secret"));
  EXPECT_EQ(modeOf(harness.files.folder()), 0700u);
  EXPECT_EQ(modeOf(harness.files.folder().parent_path()), 0700u);
  EXPECT_EQ(modeOf(harness.files.folder() / FileKeychainStore::fileName(kAuthItem)), 0600u);
}

TEST(FileKeychainStore, AnExistingFolderOpenToOthersIsClosed) {
  testsupport::ScratchFolder scratch;
  const fs::path folder = scratch.path() / "keychain";
  fs::create_directory(folder);
  // perms::all is 0777, so the store must tighten a folder that already exists, not only set the
  // mode on a folder it creates.
  fs::permissions(folder, fs::perms::all);
  FileKeychainStore files(folder);
  files.write(kAuthItem, base::dataFromString("x"));
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(FileKeychainStore, AFolderThatIsALinkIsRefusedAndNothingIsWrittenThroughIt) {
  testsupport::ScratchFolder scratch;
  fs::create_directory(scratch.path() / "elsewhere");
  fs::create_directory_symlink(scratch.path() / "elsewhere", scratch.path() / "keychain");
  FileKeychainStore files(scratch.path() / "keychain");
  // A store folder that is a link fails with unknown rather than being followed, and the link's
  // target must stay empty.
  EXPECT_EQ(failureOf([&] { files.write(kAuthItem, base::dataFromString("x")); }), Reason::unknown);
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

// The folder's path swapped for a link to another folder and back, over and over, while items are written:
// each write lands in the folder it checked or is refused, and nothing reaches the other folder.
TEST(FileKeychainStore, AFolderSwappedForALinkWhileWritingGetsNothingThroughTheLink) {
  testsupport::ScratchFolder scratch;
  const fs::path folder = scratch.path() / "keychain";
  const fs::path link = scratch.path() / "link";
  fs::create_directory(scratch.path() / "elsewhere");
  fs::create_directory_symlink(scratch.path() / "elsewhere", link);
  FileKeychainStore files(folder);
  files.write(kAuthItem, base::dataFromString("first"));
  std::atomic<bool> swapping{true};
  // RENAME_EXCHANGE swaps the two names atomically, so folder keeps switching between the real
  // directory and the link to elsewhere; failed swaps are ignored.
  std::thread swapper([&] {
    while (swapping) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  // The writes give the swap many chances to land between the store's check of the folder and its
  // write. value_or(unknown) accepts both success and a failure with reason unknown, but no other
  // reason.
  for (int i = 0; i < 3000; ++i) {
    const auto failure = failureOf([&] { files.write(kAuthItem, base::dataFromString("item " + std::to_string(i))); });
    EXPECT_EQ(failure.value_or(Reason::unknown), Reason::unknown);
  }
  swapping = false;
  swapper.join();
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

TEST(FileKeychainStore, AnItemFileThatIsALinkIsNotFollowed) {
  FileHarness harness;
  harness.store().write(kAuthItem, base::dataFromString("x"));
  const fs::path item = harness.files.folder() / FileKeychainStore::fileName(kAuthItem);
  // The item is replaced by a link to a file outside the folder, and the read must fail rather
  // than return that file's content.
  fs::remove(item);
  std::ofstream(harness.scratch.path() / "planted") << "planted";
  fs::create_symlink(harness.scratch.path() / "planted", item);
  EXPECT_EQ(failureOf([&] { harness.store().read(kAuthItem); }), Reason::unknown) << "followed a link";
}

// Reading trusts nothing it finds in the folder: what another user (or another program of ours gone
// wrong) put there is refused, never read, waited on or loaded whole.
void expectRefused(KeychainStore& store, const std::string& why) {
  // Refusal is reported as unknown, which keeps it apart from itemNotFound.
  EXPECT_EQ(failureOf([&] { store.read(kAuthItem); }), Reason::unknown) << why;
}

TEST(FileKeychainStoreReading, AFolderThatIsALinkIsNotReadThrough) {
  testsupport::ScratchFolder scratch;
  // A real store writes the planted item, so the link's target holds a valid file under the right
  // name, and only the link itself can cause the refusal.
  FileKeychainStore foreign(scratch.path() / "foreign");
  foreign.write(kAuthItem, base::dataFromString("planted"));
  fs::create_directory_symlink(scratch.path() / "foreign", scratch.path() / "keychain");
  FileKeychainStore files(scratch.path() / "keychain");
  expectRefused(files, "a linked folder");
}

TEST(FileKeychainStoreReading, AFifoAtAnItemsNameIsRefusedWithoutWaiting) {
  FileHarness harness;
  harness.store().write({std::nullopt, std::nullopt, "other"}, base::dataFromString("x"));
  const fs::path item = harness.files.folder() / FileKeychainStore::fileName(kAuthItem);
  // Another item was written first so that the folder exists; the FIFO then takes the name of
  // kAuthItem's file.
  const Fifo fifo(item);
  // The read runs on another thread so that a read blocked in opening the FIFO cannot hang the
  // test. finishes waits ten seconds, then opens the FIFO for writing to release such a reader.
  auto reading = std::async(std::launch::async, [&] { expectRefused(harness.store(), "a FIFO"); });
  EXPECT_TRUE(fifo.finishes(reading)) << "the read waits for a writer of the FIFO";
  // get waits for the thread to end before the harness is destroyed, and rethrows anything thrown
  // on that thread.
  reading.get();
}

TEST(FileKeychainStoreReading, AnItemOrFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  constexpr uid_t kNobody = 65534;
  FileHarness harness;
  harness.store().write(kAuthItem, base::dataFromString("ours"));
  const fs::path item = harness.files.folder() / FileKeychainStore::fileName(kAuthItem);
  ASSERT_EQ(::chown(item.c_str(), kNobody, kNobody), 0);
  expectRefused(harness.store(), "a foreign item");

  // Given back to root, the same file reads again, which shows that ownership alone caused the
  // refusal.
  ASSERT_EQ(::chown(item.c_str(), 0, 0), 0);
  EXPECT_EQ(harness.store().read(kAuthItem), base::dataFromString("ours"));
  ASSERT_EQ(::chown(harness.files.folder().c_str(), kNobody, kNobody), 0);
  // A new store is used, so nothing the first store still holds open from earlier reads can hide
  // the folder's new owner.
  FileKeychainStore reader(harness.files.folder());
  expectRefused(reader, "a foreign folder");
}

TEST(FileKeychainStoreReading, AnItemAboveTheCapIsNeitherReadNorWritten) {
  FileHarness harness;
  // Exactly kMaxItemBytes is allowed for both write and read; appending one more byte to the file
  // makes it oversized.
  harness.store().write(kAuthItem, base::Data(FileKeychainStore::kMaxItemBytes, 'a'));
  EXPECT_EQ(harness.store().read(kAuthItem).size(), FileKeychainStore::kMaxItemBytes);

  std::ofstream(harness.files.folder() / FileKeychainStore::fileName(kAuthItem), std::ios::app) << 'b';
  expectRefused(harness.store(), "an oversized item");
  // Writing one byte over the cap must throw.
  EXPECT_THROW(harness.store().write(kAuthItem, base::Data(FileKeychainStore::kMaxItemBytes + 1, 'c')),
               KeychainStoreError);
}

TEST(FileKeychainStoreReading, AFolderOpenedToOthersIsClosedAgainOnReading) {
  FileHarness harness;
  harness.store().write(kAuthItem, base::dataFromString("x"));
  // Read once first, so the folder is one the store already holds open.
  EXPECT_EQ(harness.store().read(kAuthItem), base::dataFromString("x"));
  // The folder is opened to everyone while the store already holds it open; the next read must
  // still check the folder and close it to 0700.
  fs::permissions(harness.files.folder(), fs::perms::all);
  EXPECT_EQ(harness.store().read(kAuthItem), base::dataFromString("x"));
  EXPECT_EQ(modeOf(harness.files.folder()), 0700u);
}

// A store keeps the folder it read through open; what it reads must still be what the folder's path names.
TEST(FileKeychainStoreReading, AFolderRenamedAwayOrMadeAnewIsNotReadThroughTheOldOne) {
  FileHarness harness;
  const fs::path folder = harness.files.folder();
  harness.store().write(kAuthItem, base::dataFromString("old"));
  EXPECT_EQ(harness.store().read(kAuthItem), base::dataFromString("old"));
  // After the rename, the store must look up the path again and find nothing, rather than read
  // through the folder it still holds.
  fs::rename(folder, harness.scratch.path() / "moved");
  EXPECT_EQ(harness.store().readIfPresent(kAuthItem), std::nullopt);
  // A different store makes a new folder at the same path, and the first store must read from that
  // new folder.
  FileKeychainStore other(folder);
  other.write(kAuthItem, base::dataFromString("new"));
  EXPECT_EQ(harness.store().read(kAuthItem), base::dataFromString("new"));

  // Deleted and made anew by another store, with no look in between.
  fs::remove_all(folder);
  // After remove_all, with no read in between, the first store may still hold the deleted folder;
  // it must read from the recreated one.
  other.write(kAuthItem, base::dataFromString("newer"));
  EXPECT_EQ(harness.store().read(kAuthItem), base::dataFromString("newer"));
}

TEST(FileKeychainStoreReading, AFolderThatIsALinkIsNotRemovedThrough) {
  testsupport::ScratchFolder scratch;
  FileKeychainStore foreign(scratch.path() / "foreign");
  foreign.write(kAuthItem, base::dataFromString("planted"));
  fs::create_directory_symlink(scratch.path() / "foreign", scratch.path() / "keychain");
  FileKeychainStore files(scratch.path() / "keychain");
  // Removing through a linked folder is refused, and the item in the link's target survives.
  EXPECT_EQ(failureOf([&] { files.remove(kAuthItem); }), Reason::unknown) << "removed through a link";
  EXPECT_EQ(foreign.read(kAuthItem), base::dataFromString("planted"));
}

TEST(FileKeychainStoreReading, WithoutTheFolderAnItemIsNotFound) {
  testsupport::ScratchFolder scratch;
  FileKeychainStore files(scratch.path() / "never-made");
  // A missing folder means the item is absent, reported as itemNotFound rather than unknown.
  EXPECT_EQ(failureOf([&] { files.read(kAuthItem); }), Reason::itemNotFound);
}

// A writer killed at any moment leaves one of the values it wrote, whole.
TEST(FileKeychainStore, AKillDuringWritesLeavesAReadableItem) {
  FileHarness harness;
  // The two values differ in size and content, so a torn item would show as a wrong size or mixed
  // bytes.
  const base::Data first(64 * 1024, 'a');
  const base::Data second(96 * 1024, 'b');
  harness.store().write(kAuthItem, first);
  // Each round kills the writer after a longer delay: 15, 21, 27, 33 and then 39 ms. Afterwards
  // the item must equal one of the two values, whole.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child loops writing until it is killed and never returns into the test framework.
    if (child == 0) {
      for (;;) {
        harness.files.write(kAuthItem, second);
        harness.files.write(kAuthItem, first);
      }
    }
    ::usleep(15000 + round * 6000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const base::Data read = harness.store().read(kAuthItem);
    EXPECT_TRUE(read == first || read == second) << "torn item of " << read.size() << " bytes";
  }
}

TEST(InMemoryKeychainStore, FailsOnDemandAndCountsEveryAsk) {
  InMemoryKeychainStore fake;
  // A scripted failure makes write throw and store nothing; failWrites(nullopt) clears the failure
  // again.
  fake.failWrites(KeychainStoreError(Reason::interactionNotAllowed, "locked"));
  EXPECT_THROW(fake.write(kAuthItem, {}), KeychainStoreError);
  EXPECT_TRUE(fake.items().empty());
  fake.failWrites(std::nullopt);
  fake.write(kAuthItem, base::dataFromString("v"));
  fake.failReads(KeychainStoreError(Reason::userCanceled, "no"));
  fake.failRemovals(KeychainStoreError(Reason::unknown, "broken"));
  EXPECT_EQ(failureOf([&] { fake.read(kAuthItem); }), Reason::userCanceled);
  EXPECT_THROW(fake.remove(kAuthItem), KeychainStoreError);
  EXPECT_EQ(fake.items().size(), 1u);
  // The counters include failed calls: two writes, one of which failed, one read and one remove.
  EXPECT_EQ(fake.writeCount(), 2u);
  EXPECT_EQ(fake.readCount(), 1u);
  EXPECT_EQ(fake.removeCount(), 1u);
}

TEST(KeychainChoice, WithoutASessionBusFilesAreChosenWithOneWarning) {
  testsupport::ScratchFolder scratch;
  CapturedLog log;
  const auto store = [&] {
    // Points the session bus at a socket path that does not exist, only while the store is chosen,
    // so the Secret Service cannot be reached.
    const testsupport::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS",
                                               "unix:path=" + (scratch.path() / "no-bus").string());
    return chooseKeychainStore(log, scratch.path() / "keychain");
  }();

  // The fallback must be the file store, writing into the given folder, and it must log exactly
  // one warning that names that folder.
  ASSERT_NE(dynamic_cast<FileKeychainStore*>(store.get()), nullptr);
  store->write(kAuthItem, base::dataFromString("v"));
  EXPECT_TRUE(fs::exists(scratch.path() / "keychain" / FileKeychainStore::fileName(kAuthItem)));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::warning);
  EXPECT_NE(records[0].message.find((scratch.path() / "keychain").string()), std::string::npos);
}

TEST(KeychainChoice, TheFileFolderIsUnderTheUsersDataFolder) {
  {
    const testsupport::ScopedEnvironment data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(defaultKeychainFolder(), fs::path("/data/home/velmoria/keychain"));
  }
  // A relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
  const testsupport::ScopedEnvironment data("XDG_DATA_HOME", "relative");
  const testsupport::ScopedEnvironment home("HOME", "/home/u");
  EXPECT_EQ(defaultKeychainFolder(), fs::path("/home/u/.local/share/velmoria/keychain"));
}

}  // namespace
}  // namespace velmoria::platform::testing
