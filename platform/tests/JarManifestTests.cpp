// What "java -jar" runs of a jar, its manifest's Main-Class, read from a jar anyone may have put in the way
// only as far as it is a regular zip with a manifest of a few KiB.
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "platform/ExecCommand.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace {

TEST(JarManifest, AJarIsReadOnlyAsARegularZipWithAManifestOfAFewKiB) {
  const velmoria::testsupport::ScratchFolder folder("jars");
  const auto at = [&](const std::string& name) { return (folder.path() / name).string(); };
  const std::string manifest = "Manifest-Version: 1.0\r\nMain-Class: org.example.Main\r\n";
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"app.jar", manifest},
                                   {"large.jar", manifest + "X-Notes: " + std::string(70 << 10, 'x') + "\r\n"}}) {
    int error = 0;
    zip_t* archive = zip_open(at(name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    ASSERT_GE(zip_file_add(archive, "META-INF/MANIFEST.MF", zip_source_buffer(archive, text.data(), text.size(), 0), 0),
              0);
    ASSERT_EQ(zip_close(archive), 0);
  }
  folder.write("text.jar", manifest);
  ASSERT_EQ(::mkfifo(at("fifo.jar").c_str(), 0600), 0);
  EXPECT_EQ(velmoria::platform::jarMainClass(at("app.jar")), "org.example.Main");
  for (const char* name : {"large.jar", "text.jar", "fifo.jar", "missing.jar"})
    EXPECT_EQ(velmoria::platform::jarMainClass(at(name)), std::nullopt) << name;
}

}  // namespace
