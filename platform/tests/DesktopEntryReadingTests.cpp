/*
 * Tests that reading desktop entries, and checking the autostart entry, never block on a FIFO and
 * skip anything that is not a regular file or is over the size limit. Each read that could block
 * runs through std::async, and its future is handed to Fifo::finishes. A false result fails the
 * test with a message about blocking instead of hanging it. Links that lead to regular files are
 * still followed.
 */
#include <future>

#include <gtest/gtest.h>

#include "FileFaults.hpp"
#include "base/RegularFile.hpp"
#include "platform/DesktopEntry.hpp"
#include "platform/LoginItem.hpp"

namespace fs = std::filesystem;
using namespace velmoria::platform::testing;

namespace {

// The smallest entry the tests need: the group header plus Type and Name lines, each ending in a
// newline.
std::string entryText(const std::string& name) { return "[Desktop Entry]\nType=Application\nName=" + name + "\n"; }

TEST(RegularFileReading, RefusesWhatIsNoRegularFileOrTooLargeWithoutOpeningIt) {
  velmoria::testsupport::ScratchFolder tmp;
  const Fifo fifo(tmp.path() / "pipe");
  // Runs on another thread so a blocking open on the FIFO can be noticed. Returns 0 if the read
  // succeeds, or the errno carried by the system_error.
  auto read = std::async(std::launch::async, [&] {
    try {
      velmoria::base::readRegularFile(tmp.path() / "pipe", 1024);
      return 0;
    } catch (const std::system_error& error) {
      return error.code().value();
    }
  });
  ASSERT_TRUE(fifo.finishes(read)) << "reading a FIFO blocked";
  // A FIFO is refused with EINVAL rather than opened.
  EXPECT_EQ(read.get(), EINVAL);

  // A 2048-byte file is refused with EFBIG under a limit of 2047 but read under a limit of 2048,
  // so a file exactly at the limit is allowed.
  writeText(tmp.path() / "big", std::string(2048, 'x'));
  try {
    velmoria::base::readRegularFile(tmp.path() / "big", 2047);
    ADD_FAILURE() << "a file over the limit was read";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EFBIG);
  }
  EXPECT_EQ(velmoria::base::readRegularFile(tmp.path() / "big", 2048)->size(), 2048u);
  // A missing file is not an error; it comes back as an empty optional.
  EXPECT_FALSE(velmoria::base::readRegularFile(tmp.path() / "missing", 10).has_value());
  // /dev/null is a character device, so it throws rather than returning empty.
  EXPECT_THROW(velmoria::base::readRegularFile("/dev/null", 10), std::system_error);
}

TEST(DesktopEntryIndex, SkipsFifosAndOversizedFilesNamedLikeEntries) {
  velmoria::testsupport::ScratchFolder tmp;
  writeText(tmp.path() / "good.desktop", entryText("Good"));
  const Fifo fifo(tmp.path() / "trap.desktop");
  // Adding kMaxDesktopEntryBytes of padding to a valid entry puts the file over the limit.
  writeText(tmp.path() / "huge.desktop",
            entryText("Huge") + std::string(velmoria::platform::kMaxDesktopEntryBytes, '#'));
  fs::create_directory(tmp.path() / "sub");
  // A .desktop name in a subfolder that links to a device. It must not be read and must not appear
  // among the entries.
  fs::create_symlink("/dev/null", tmp.path() / "sub" / "device.desktop");

  // The index is held by a shared_ptr that the lambda captures by value, so the rebuild thread
  // owns its own reference to it.
  auto index = std::make_shared<velmoria::platform::DesktopEntryIndex>(std::vector<fs::path>{tmp.path()});
  auto rebuilt = std::async(std::launch::async, [index] { index->refreshIfChanged(); });
  ASSERT_TRUE(fifo.finishes(rebuilt)) << "the index rebuild blocked on a FIFO";
  rebuilt.get();
  EXPECT_NE(index->entry("good"), nullptr);
  EXPECT_EQ(index->entry("huge"), nullptr);
  EXPECT_EQ(index->entry("trap"), nullptr);
  // Only good.desktop is left; the FIFO, the oversized file and the device link were all dropped.
  EXPECT_EQ(index->entries().size(), 1u);
}

TEST(DesktopEntryIndex, ReadsEntriesThroughLinksToRegularFiles) {
  velmoria::testsupport::ScratchFolder tmp;
  fs::create_directory(tmp.path() / "store");
  writeText(tmp.path() / "store" / "real.desktop", entryText("Linked"));
  fs::create_directory(tmp.path() / "apps");
  fs::create_symlink(tmp.path() / "store" / "real.desktop", tmp.path() / "apps" / "linked.desktop");
  velmoria::platform::DesktopEntryIndex index({tmp.path() / "apps"});
  index.refreshIfChanged();
  ASSERT_NE(index.entry("linked"), nullptr);
  EXPECT_EQ(index.entry("linked")->localizedName("C"), "Linked");
}

TEST(AutostartStatus, AFifoInPlaceOfTheEntryIsNoRegistration) {
  velmoria::testsupport::ScratchFolder tmp;
  const fs::path executable = "/usr/bin/true";
  // The autostart entry this item checks is velmoria.desktop in tmp, which is where the FIFO is
  // created.
  velmoria::platform::XdgAutostartLoginItem item(tmp.path(), executable);
  const Fifo fifo(tmp.path() / "velmoria.desktop");
  auto status = std::async(std::launch::async, [&] { return item.status(); });
  ASSERT_TRUE(fifo.finishes(status)) << "the status query blocked on a FIFO";
  // A FIFO where the entry should be counts as notRegistered, not as an error.
  EXPECT_EQ(status.get(), velmoria::platform::LoginItemStatus::notRegistered);
}

}  // namespace
