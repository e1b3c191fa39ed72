#include "platform/DesktopEntry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <system_error>

#include "base/FileDescriptor.hpp"
#include "base/RegularFile.hpp"
#include "platform/DesktopFileId.hpp"

namespace velmoria::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Desktop-entry string escapes: \s \n \t \r \\ .
std::string unescape(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      switch (v[++i]) {
        case 's':
          out += ' ';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '\\':
          out += '\\';
          break;
        default:
          out += '\\';
          out += v[i];
          break;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> DesktopEntry::localizedName(std::string_view locale) const {
  std::string lang(locale.substr(0, locale.find_first_of(".@")));
  std::vector<std::string> keys;
  if (!lang.empty() && lang != "C" && lang != "POSIX") {
    keys.push_back(lang);
    if (const auto u = lang.find('_'); u != std::string::npos) keys.push_back(lang.substr(0, u));
  }
  keys.emplace_back();
  for (const auto& k : keys) {
    if (const auto it = names.find(k); it != names.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text) {
  DesktopEntry e;
  bool inGroup = false;
  bool sawGroup = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      sawGroup = sawGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value = unescape(trim(line.substr(eq + 1)));
    if (key == "Type")
      e.type = value;
    else if (key == "Name")
      e.names[""] = value;
    else if (key.substr(0, 5) == "Name[" && key.back() == ']')
      e.names[std::string(key.substr(5, key.size() - 6))] = value;
    else if (key == "Exec")
      e.exec = value;
    else if (key == "TryExec")
      e.tryExec = value;
    else if (key == "StartupWMClass")
      e.startupWMClass = value;
    else if (key == "Icon")
      e.icon = value;
    else if (key == "Hidden")
      e.hidden = value == "true";
    else if (key == "NoDisplay")
      e.noDisplay = value == "true";
    else if (key == "Terminal")
      e.terminal = value == "true";
  }
  if (!sawGroup) return std::nullopt;
  return e;
}

std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file) {
  try {
    const auto text = base::readRegularFile(file, kMaxDesktopEntryBytes);
    if (!text) return std::nullopt;
    return parseDesktopEntry(*text);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::string messagesLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v) return v;
  }
  return "C";
}

std::optional<std::string> canonicalPath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return p.string();
}

namespace {

// Whether a program found on PATH under `name` is a link to a sandbox launcher (firejail's firecfg puts
// one ahead of every program it sandboxes), which runs the program of that name further along PATH.
bool sandboxLink(const std::string& candidate, const std::string& name) {
  std::error_code ec;
  if (name == "firejail" || !std::filesystem::is_symlink(candidate, ec)) return false;
  const auto target = std::filesystem::canonical(candidate, ec);
  return !ec && target.filename() == "firejail";
}

// The path a launcher runs `program` by: as written when it holds a slash, else the first executable of
// that name along $PATH that is no sandbox's link to it.
std::optional<std::string> launchedPath(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  const char* pathEnv = std::getenv("PATH");
  const std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0 && !sandboxLink(candidate, program)) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The text after "#!" on a program's first line; nothing for a program that is no such script. Only the
// line's first bytes are read, as the system does: most programs are large binaries.
std::optional<std::string> interpreterLine(const std::string& program) {
  constexpr std::size_t kLineLimit = 256;
  const base::FileDescriptor fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::array<char, kLineLimit> head{};
  const ssize_t n = ::pread(fd.get(), head.data(), head.size(), 0);
  if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  const std::string_view text(head.data(), static_cast<std::size_t>(n));
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(2, end - 2));
}

// A shell script's text; empty when it cannot be read.
std::string scriptText(const std::string& script) {
  constexpr std::size_t kScriptLimit = 256 * 1024;
  try {
    return base::readRegularFile(script, kScriptLimit).value_or(std::string());
  } catch (const std::system_error&) {
    return {};
  }
}

// Whether a "#!" line runs a POSIX shell, whose `exec` lines we read.
bool isShellLine(std::string_view line) {
  line = line.substr(line.find_first_not_of(" \t") == std::string_view::npos ? line.size()
                                                                             : line.find_first_not_of(" \t"));
  const std::string_view program = line.substr(0, line.find_first_of(" \t"));
  const auto base = program.substr(program.rfind('/') == std::string_view::npos ? 0 : program.rfind('/') + 1);
  return base == "sh" || base == "bash" || base == "dash";
}

// The files a wrapper names that an interpreter may run for it: regular files, not the script itself nor
// another shell wrapper (which other entries run too), nor an interpreter, nor what the kernel shows.
std::vector<std::string> namedFiles(std::string_view text, const std::string& script) {
  std::vector<std::string> files;
  for (auto& path : scriptPaths(text)) {
    if (path.rfind("/proc/", 0) == 0 || path.rfind("/sys/", 0) == 0 || path.rfind("/dev/", 0) == 0) continue;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto resolved = canonicalPath(path);
    if (!resolved || *resolved == script || isInterpreter(*resolved)) continue;
    if (const auto line = interpreterLine(*resolved); line && isShellLine(*line)) continue;
    files.push_back(std::move(path));
  }
  return files;
}

}  // namespace

bool isInterpreter(const std::string& program) {
  const std::string base = std::filesystem::path(program).filename().string();
  for (const char* name : {"sh", "bash", "dash", "zsh", "ksh", "env", "python", "perl", "ruby", "node", "java", "lua",
                           "tclsh", "wish", "mono", "gjs", "php"}) {
    const std::string_view n(name);
    if (base.rfind(n, 0) == 0 && base.find_first_not_of("0123456789.", n.size()) == std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> resolveProgram(const std::string& program) {
  const auto launched = launchedPath(program);
  return launched ? canonicalPath(*launched) : std::nullopt;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<std::filesystem::path> folders)
    : folders_(folders.empty() ? applicationFolders() : std::move(folders)) {}

DesktopEntryScan scanDesktopEntries(const std::vector<std::filesystem::path>& folders) {
  namespace fs = std::filesystem;
  DesktopEntryScan scan;
  std::set<std::string> claimed;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    scan.folders.push_back(folder);
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that fails half-way gives what was read so far.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      std::error_code typeError;
      const bool isFolder = it->is_directory(typeError) && !it->is_symlink(typeError);
      if (name.empty() || name.front() == '.') {
        if (isFolder) it.disable_recursion_pending();
        continue;
      }
      if (isFolder) {
        if (it.depth() + 1 >= kMaxApplicationFolderDepth) {
          it.disable_recursion_pending();
        } else {
          scan.folders.push_back(path);
        }
        continue;
      }
      if (path.extension() != ".desktop") continue;
      const auto id = desktopFileId(folder, path);
      if (!id || claimed.contains(*id)) continue;
      auto entry = readDesktopEntry(path);
      if (!entry || entry->type != "Application") continue;
      claimed.insert(*id);
      if (entry->hidden) continue;
      entry->id = *id;
      entry->file = path;
      scan.entries.push_back(std::move(*entry));
    }
  }
  return scan;
}

std::vector<std::filesystem::file_time_type> DesktopEntryIndex::stamps() const {
  // The given folders (one may appear later) and every folder the last walk went through: a subfolder that
  // comes or goes changes its parent's time, one whose entries change its own.
  std::vector<std::filesystem::file_time_type> stamps;
  stamps.reserve(folders_.size() + walked_.size());
  for (const auto* list : {&folders_, &walked_}) {
    for (const auto& folder : *list) {
      std::error_code ec;
      stamps.push_back(std::filesystem::last_write_time(folder, ec));
    }
  }
  return stamps;
}

bool DesktopEntryIndex::refreshIfChanged() {
  if (built_ && stamps() == stamps_) return false;
  rebuild();
  built_ = true;
  return true;
}

void DesktopEntryIndex::rebuild() {
  entries_.clear();
  byProgram_.clear();
  byNamedFile_.clear();
  auto scan = scanDesktopEntries(folders_);
  walked_ = std::move(scan.folders);
  stamps_ = stamps();
  for (auto& entry : scan.entries) {
    // TryExec only says whether the app is installed: a bare program there would claim every process of
    // it, whatever the Exec runs it with.
    const auto command = execCommand(entry.exec);
    const auto launched = command ? launchedPath(command->program) : std::nullopt;
    if (const auto resolved = launched ? canonicalPath(*launched) : std::nullopt) {
      byProgram_[*resolved].push_back({*command, {}, entry.id});
      // A script runs as its interpreter, so that is the program its process shows.
      if (const auto line = interpreterLine(*resolved)) {
        if (auto script = scriptCommand(*command, *line, *launched)) {
          if (const auto interpreter = resolveProgram(script->program))
            byProgram_[*interpreter].push_back({std::move(*script), {}, entry.id});
        }
        if (isShellLine(*line)) addWrapper(entry.id, *command, *resolved);
      }
    }
    const std::string id = entry.id;
    entries_.emplace(id, std::move(entry));
  }
}

void DesktopEntryIndex::addWrapper(const std::string& id, const ExecCommand& command, const std::string& script) {
  const std::string text = scriptText(script);
  for (auto& target : shellExecCommands(text)) {
    const auto program = resolveProgram(target.program);
    if (!program || *program == script || isInterpreter(*program)) continue;
    std::vector<std::string> entryWords = target.handsOnArguments ? command.arguments : std::vector<std::string>{};
    byProgram_[*program].push_back({std::move(target), std::move(entryWords), id});
  }
  for (auto& file : namedFiles(text, script)) {
    auto& ids = byNamedFile_[file];
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

const DesktopEntry* DesktopEntryIndex::entry(const std::string& id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

bool DesktopEntryIndex::mayMatch(const std::string& executable) const {
  return byProgram_.count(executable) != 0 || (!byNamedFile_.empty() && isInterpreter(executable));
}

bool DesktopEntryIndex::Command::matches(const std::vector<std::string>& argv) const {
  if (!command.matches(argv)) return false;
  if (entryWords.empty()) return true;
  // The wrapper may put words of its own before them, or move them: they stay one run.
  const auto from = argv.begin() + 1 + static_cast<std::ptrdiff_t>(command.arguments.size());
  return std::search(from, argv.end(), entryWords.begin(), entryWords.end()) != argv.end();
}

DesktopEntryIndex::Match DesktopEntryIndex::matchCommand(const std::string& executable,
                                                         const std::vector<std::string>& argv) const {
  Match best;
  const auto consider = [&best](const std::string& id, std::size_t words) {
    if (words > best.words || best.ids.empty()) {
      best = {{id}, words};
    } else if (words == best.words && std::find(best.ids.begin(), best.ids.end(), id) == best.ids.end()) {
      best.ids.push_back(id);
    }
  };
  if (const auto it = byProgram_.find(executable); it != byProgram_.end()) {
    for (const auto& candidate : it->second) {
      if (candidate.matches(argv))
        consider(candidate.id, candidate.command.arguments.size() + candidate.entryWords.size());
    }
  }
  if (!byNamedFile_.empty() && isInterpreter(executable)) {
    // A file given as an argument of its own or in a list ("-classpath a.jar:b.jar").
    std::map<std::string, std::set<std::string>> named;
    for (std::size_t i = 1; i < argv.size(); ++i) {
      std::string_view rest = argv[i];
      while (true) {
        const auto colon = rest.find(':');
        if (const auto it = byNamedFile_.find(std::string(rest.substr(0, colon))); it != byNamedFile_.end()) {
          for (const auto& id : it->second) named[id].insert(it->first);
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    for (const auto& [id, files] : named) consider(id, files.size());
  }
  std::sort(best.ids.begin(), best.ids.end());
  return best;
}

std::vector<std::string> DesktopEntryIndex::entriesRunning(const std::string& executable,
                                                           const std::vector<std::string>& argv) const {
  if (isInterpreter(executable)) return matchCommand(executable, argv).ids;
  std::vector<std::string> ids;
  if (const auto it = byProgram_.find(executable); it != byProgram_.end()) {
    for (const auto& candidate : it->second) {
      if (std::find(ids.begin(), ids.end(), candidate.id) == ids.end()) ids.push_back(candidate.id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace velmoria::platform
