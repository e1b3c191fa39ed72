#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>

#include "base/FileDescriptor.hpp"
#include "platform/ExecCommand.hpp"

namespace velmoria::platform {

std::optional<std::string> manifestMainClass(std::string_view manifest) {
  // The main section ends at the first empty line; a line starting with a space continues the one before.
  std::string line;
  std::optional<std::string> found;
  const auto take = [&] {
    constexpr std::string_view kName = "main-class:";  // names are told apart without regard to case
    const bool named =
        line.size() >= kName.size() && std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        });
    if (named) {
      std::string_view value = std::string_view(line).substr(kName.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      if (!value.empty()) found = std::string(value);
    }
  };
  while (!manifest.empty() && !found) {
    const auto end = manifest.find_first_of("\r\n");
    const std::string_view next = manifest.substr(0, end);
    manifest.remove_prefix(end == std::string_view::npos ? manifest.size() : end);
    if (manifest.substr(0, 2) == "\r\n") {
      manifest.remove_prefix(2);
    } else if (!manifest.empty()) {
      manifest.remove_prefix(1);
    }
    if (!next.empty() && next.front() == ' ') {
      line.append(next.substr(1));
      continue;
    }
    take();
    if (next.empty()) return found;
    line = next;
  }
  take();
  return found;
}

namespace {

std::optional<std::string> readMainClass(base::FileDescriptor fd) {
  // The whole central directory is read into memory at the open: the file's size bounds it (a few times
  // that at worst, for a zip of nothing but empty entries; a real jar's directory is a small part of it).
  constexpr zip_uint64_t kMostManifestBytes = 64 << 10;
  int error = 0;
  const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_fdopen(fd.get(), ZIP_RDONLY, &error), zip_discard);
  if (!archive) return std::nullopt;
  fd.release();  // the archive's now
  const zip_int64_t index = zip_name_locate(archive.get(), "META-INF/MANIFEST.MF", 0);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (index < 0 || zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE) || stat.size > kMostManifestBytes)
    return std::nullopt;
  const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
      zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
  if (!file) return std::nullopt;
  std::string text(stat.size, '\0');
  const zip_int64_t read = zip_fread(file.get(), text.data(), text.size());
  if (read < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(read));
  return manifestMainClass(text);
}

}  // namespace

std::optional<std::string> JarManifests::mainClass(const std::string& jar) {
  constexpr off_t kMostJarBytes = 64 << 20;
  base::FileDescriptor fd(::open(jar.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMostJarBytes)
    return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const Identity identity{info.st_dev, info.st_ino, size, static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                          static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
  if (const auto it = read_.find(identity); it != read_.end()) {
    it->second.asked = true;
    return it->second.mainClass;
  }
  if (size > left_) return std::nullopt;  // left for a later build
  left_ -= size;
  return read_[identity].mainClass = readMainClass(std::move(fd));
}

void JarManifests::startBuild() {
  left_ = budget_;
  std::erase_if(read_, [](const auto& read) { return !read.second.asked; });
  for (auto& [identity, read] : read_) read.asked = false;
}

}  // namespace velmoria::platform
