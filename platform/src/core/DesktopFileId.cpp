/*
 * Derives the desktop-file IDs that name application entries from three sources: an entry's path
 * below a given applications folder, an entry path alone, and a process's cgroup line. The path
 * forms go through idFromRelative, which joins the components with "-" and drops ".desktop". The
 * cgroup forms take the unit name, strip its snap or "app-" wrapping and undo systemd's "\x"
 * escapes. launchPidFromCgroup accepts only lines that desktopFileIdFromCgroup accepts before it
 * reads a pid. applicationFolders lists the folders to search, with the user's data folder first.
 */
#include "platform/DesktopFileId.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/HexDigit.hpp"

namespace velmoria::platform {
namespace {

constexpr std::string_view kSuffix = ".desktop";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Example: "kde/konsole.desktop" gives "kde-konsole". An empty, "." or ".." component, or a name
// that is only ".desktop", gives nothing.
std::optional<std::string> idFromRelative(const std::filesystem::path& relative) {
  std::string joined;
  for (const auto& part : relative) {
    const std::string p = part.string();
    if (p.empty() || p == "." || p == "..") return std::nullopt;
    if (!joined.empty()) joined += '-';
    joined += p;
  }
  if (!endsWith(joined, kSuffix) || joined.size() == kSuffix.size()) return std::nullopt;
  joined.resize(joined.size() - kSuffix.size());
  return joined;
}

// Each "\x" followed by two hex digits becomes that byte. A backslash without a valid pair after
// it is kept as written, so unescaped text passes through unchanged.
std::string systemdUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      const int hi = base::hexDigitValue(s[i + 2]);
      const int lo = base::hexDigitValue(s[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view unitName(std::string_view line) {
  // Last path component of "0::/user.slice/.../app.slice/app-gnome-org.gnome.Terminal-1234.scope".
  if (const auto slash = line.rfind('/'); slash != std::string_view::npos) line = line.substr(slash + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Accepts only the 8-4-4-4-12 form: 36 characters, with dashes at offsets 8, 13, 18 and 23 and hex
// digits everywhere else.
bool isUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : base::hexDigitValue(s[i]) < 0) return false;
  }
  return true;
}

// "snap.<snap>.<app>-<uuid>.scope", whose entry is "<snap>_<app>.desktop".
std::optional<std::string> snapEntryId(std::string_view unit) {
  if (unit.substr(0, 5) != "snap." || !endsWith(unit, ".scope")) return std::nullopt;
  // Drops "snap." (5 characters) and ".scope" (6), which leaves "<snap>.<app>-<uuid>".
  std::string_view body = unit.substr(5, unit.size() - 5 - 6);
  // 38 covers the 36-character uuid, its "-" and at least one character before it. The next line
  // removes those 37 characters.
  if (body.size() < 38 || !isUuid(body.substr(body.size() - 36))) return std::nullopt;
  body.remove_suffix(37);
  const auto dot = body.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == body.size()) return std::nullopt;
  const std::string snap = systemdUnescape(body.substr(0, dot)), app = systemdUnescape(body.substr(dot + 1));
  // Names that hold a dot or a slash once unescaped are refused, so the split at the first dot
  // stays unambiguous.
  if (snap.find_first_of("./") != std::string::npos || app.find_first_of("./") != std::string::npos)
    return std::nullopt;
  return snap + "_" + app;
}

}  // namespace

std::optional<std::string> desktopFileId(const std::filesystem::path& applicationsFolder,
                                         const std::filesystem::path& entry) {
  // The comparison is purely lexical and touches no files. A result that starts with ".." means
  // the entry lies outside the folder.
  const auto relative = entry.lexically_normal().lexically_relative(applicationsFolder.lexically_normal());
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
  return idFromRelative(relative);
}

std::optional<std::string> desktopFileIdFromEntryPath(const std::filesystem::path& entry) {
  const auto normal = entry.lexically_normal();
  std::filesystem::path below;
  bool found = false;
  for (const auto& part : normal) {
    // The last "applications" component wins, so "/a/applications/x/applications/y.desktop" keeps
    // only "y.desktop". With no such component, or nothing after it, the file name alone is used.
    if (part == "applications") {
      below.clear();
      found = true;
      continue;
    }
    if (found) below /= part;
  }
  if (found && !below.empty()) return idFromRelative(below);
  return idFromRelative(normal.filename());
}

std::optional<std::string> desktopFileIdFromCgroup(std::string_view line) {
  line = unitName(line);
  if (auto snap = snapEntryId(line)) return snap;
  if (line.substr(0, 4) != "app-") return std::nullopt;
  std::string_view body = line.substr(4);
  // Example: "app-gnome-org.gnome.Terminal-1234.scope" loses ".scope" and the trailing "-1234",
  // leaving "gnome-org.gnome.Terminal". The launcher step below then yields "org.gnome.Terminal".
  if (endsWith(body, ".scope")) {
    body.remove_suffix(6);
    const auto dash = body.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    body = body.substr(0, dash);
  } else if (endsWith(body, ".service")) {
    body.remove_suffix(8);
    // A templated service drops everything from "@", which removes its instance name.
    if (const auto at = body.find('@'); at != std::string_view::npos) body = body.substr(0, at);
  } else {
    return std::nullopt;
  }
  // What is left is "<launcher>-<id>" or "<id>"; the id itself holds no raw "-".
  if (const auto dash = body.find('-'); dash != std::string_view::npos) body = body.substr(dash + 1);
  if (body.empty() || body.find('-') != std::string_view::npos) return std::nullopt;
  return systemdUnescape(body);
}

std::optional<int> launchPidFromCgroup(std::string_view line) {
  if (!desktopFileIdFromCgroup(line)) return std::nullopt;
  line = unitName(line);
  if (line.substr(0, 4) != "app-" || !endsWith(line, ".scope")) return std::nullopt;
  line.remove_suffix(6);
  // A scope unit reaches this line only if desktopFileIdFromCgroup found a "-" in it, so rfind
  // cannot miss here.
  line = line.substr(line.rfind('-') + 1);
  // A pid is written without leading zeros and never passes the kernel's limit: a random tag of eight hex
  // digits that happen to be all decimal (a scope runner's) names none.
  constexpr int kPidLimit = 4 * 1024 * 1024;
  int pid = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  if (line.empty() || line.front() == '0' || ec != std::errc{} || end != line.data() + line.size() || pid <= 0 ||
      pid > kPidLimit)
    return std::nullopt;
  return pid;
}

std::vector<std::filesystem::path> applicationFolders() {
  std::vector<std::filesystem::path> folders;
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is absolute. Otherwise HOME's ".local/share" is used, and
  // with neither set there is no user folder.
  if (dataHome && *dataHome == '/') {
    folders.emplace_back(std::filesystem::path(dataHome) / "applications");
  } else if (home && *home) {
    folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  }
  const char* dirsEnv = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the two standard folders, and relative entries
  // are skipped.
  const std::string dirs = (dirsEnv && *dirsEnv) ? dirsEnv : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir.front() == '/') folders.emplace_back(std::filesystem::path(dir) / "applications");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (home && *home)
    folders.emplace_back(std::filesystem::path(home) / ".local/share/flatpak/exports/share/applications");
  // The sandboxed apps' system folders, where the data folders do not name them already.
  for (const char* folder : {"/var/lib/flatpak/exports/share/applications", "/var/lib/snapd/desktop/applications"}) {
    // Duplicates are caught only when the path is spelled exactly the same, with no trailing
    // slash.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.emplace_back(folder);
  }
  return folders;
}

}  // namespace velmoria::platform
