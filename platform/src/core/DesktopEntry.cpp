#include "platform/DesktopEntry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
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

namespace {

std::optional<std::string> canonicalPath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return p.string();
}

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

// The first `limit` bytes of a regular file, up to its first NUL (what follows a script's text, as an
// installer's payload, is no shell); nothing for what is no regular file or cannot be read. The system
// reads a program's "#!" line this way, and most programs are large binaries.
std::optional<std::string> fileHead(const std::string& file, std::size_t limit) {
  const base::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text(std::min<std::size_t>(limit, static_cast<std::size_t>(info.st_size)), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(std::min(got, text.find('\0')));
  return text;
}

// Whether a word names a program the system runs: an executable binary or "#!" script, found along $PATH
// for a bare name (a file that is only marked executable, as on a FAT stick, is none).
bool namesProgram(const std::string& word) {
  const auto path = launchedPath(word);
  const auto head = path && ::access(path->c_str(), X_OK) == 0 ? fileHead(*path, 4) : std::nullopt;
  return head && (*head == "\177ELF" || head->rfind("#!", 0) == 0);
}

// Whether a program runs a program its words name here: an interpreter's words are its script's, and ssh's
// (rsh and slogin are links to it) a command for another host.
bool launchesHere(const std::string& program) {
  const auto resolved = resolveProgram(program);
  return !isInterpreter(program) && !(resolved && std::filesystem::path(*resolved).filename() == "ssh");
}

// What a launcher (firejail, nice, systemd-run, a terminal's "-e") runs: the first of the words after its
// program, options aside, that names a program. A launcher is never the app; the program it runs is, with
// the words after it.
ExecCommand launchedThrough(ExecCommand command) {
  for (int launchers = 0; launchers < 4 && !command.program.empty() && launchesHere(command.program); ++launchers) {
    const auto& words = command.arguments;
    const auto program = std::find_if(words.begin(), words.end(), [](const std::string& word) {
      return !word.empty() && word.front() != '-' && namesProgram(word);
    });
    if (program == words.end()) break;
    command = ExecCommand{*program, {program + 1, words.end()}, command.handsOnArguments};
  }
  return command;
}

// The text after "#!" on a program's first line; nothing for a program that is no such script.
std::optional<std::string> interpreterLine(const std::string& program) {
  const auto head = fileHead(program, 256);
  if (!head || head->size() < 2 || (*head)[0] != '#' || (*head)[1] != '!') return std::nullopt;
  const auto end = head->find('\n');
  if (end == std::string::npos) return std::nullopt;
  return head->substr(2, end - 2);
}

// A wrapper's text: the start of a large one (whose exec lines come before any payload), cut at a line's end.
std::string scriptText(const std::string& script) {
  constexpr std::size_t kScriptLimit = 1u << 20;
  auto text = fileHead(script, kScriptLimit).value_or(std::string());
  if (text.size() == kScriptLimit) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return text;
}

// A file a wrapper sources, for the functions it defines.
std::optional<std::string> sourcedText(const std::string& file) {
  constexpr std::size_t kSourcedLimit = 256 * 1024;
  try {
    return base::readRegularFile(file, kSourcedLimit);
  } catch (const std::system_error&) {
    return std::nullopt;  // too large or unreadable: its functions stay unknown
  }
}

bool isShellName(std::string_view program) {
  const auto base = program.substr(program.rfind('/') == std::string_view::npos ? 0 : program.rfind('/') + 1);
  return base == "sh" || base == "bash" || base == "dash";
}

// Whether a "#!" line runs a POSIX shell, whose `exec` lines we read: directly or through env.
bool isShellLine(std::string_view line) {
  const auto words = execWords(line);
  if (!words) return false;
  if (isShellName(words->front())) return true;
  const auto& first = words->front();
  const bool env = first == "env" || (first.size() > 4 && first.compare(first.size() - 4, 4, "/env") == 0);
  return env && words->size() == 2 && isShellName((*words)[1]);
}

// The command string of an "sh -c" Exec and the words its entry gives it after its "$0".
std::optional<std::pair<std::string, std::vector<std::string>>> shellCommandString(const std::string& program,
                                                                                   const ExecCommand& command) {
  if (!isShellName(program)) return std::nullopt;
  const auto& words = command.arguments;
  bool string = false;
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (word.size() < 2 || (word.front() != '-' && word.front() != '+')) break;
    if (word[1] == '-') continue;  // a long option
    string = string || (word.front() == '-' && word.find('c') != std::string::npos);
    if (word.find('o') != std::string::npos) ++i;  // "-o name"
  }
  if (!string || i >= words.size()) return std::nullopt;
  std::vector<std::string> arguments;
  if (i + 2 < words.size()) arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 2, words.end());
  return std::make_pair(words[i], std::move(arguments));
}

// Whether what a wrapper hands an interpreter to run names its app: not the wrapper itself, not an
// interpreter, and not another shell wrapper, which is the launcher of whatever entries run it.
bool namesApp(const std::string& main, const std::string& self) {
  if (main.empty() || main == self || isInterpreter(main)) return false;
  if (main.front() != '/') return true;
  if (const auto resolved = canonicalPath(main); resolved && *resolved == self) return false;
  const auto line = interpreterLine(main);
  return !line || !isShellLine(*line);
}

}  // namespace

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
  // The IDs whose first entry is Hidden and that no later entry has stood for yet.
  std::map<std::string, DesktopEntry> hidden;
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
      if (!id) continue;
      auto entry = readDesktopEntry(path);
      if (!entry || entry->type != "Application") continue;
      entry->id = *id;
      entry->file = path;
      if (claimed.contains(*id)) {
        if (entry->hidden) continue;
        // What the user hid is still the app, kept out of sight.
        if (const auto hiding = hidden.find(*id); hiding != hidden.end()) {
          hidden.erase(hiding);
          entry->hidden = true;
          scan.entries.push_back(std::move(*entry));
        } else {
          scan.shadowed.push_back(std::move(*entry));
        }
        continue;
      }
      claimed.insert(*id);
      if (entry->hidden) {
        hidden.emplace(*id, std::move(*entry));
      } else {
        scan.entries.push_back(std::move(*entry));
      }
    }
  }
  for (auto& [id, entry] : hidden) scan.entries.push_back(std::move(entry));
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
  launches_ = {};
  shadowed_ = {};
  jars_.startBuild();
  auto scan = scanDesktopEntries(folders_);
  walked_ = std::move(scan.folders);
  stamps_ = stamps();
  for (const auto& entry : scan.shadowed) shadowed_.add(entry, jars_);
  for (auto& entry : scan.entries) {
    launches_.add(entry, jars_);
    const std::string id = entry.id;
    entries_.emplace(id, std::move(entry));
  }
}

void DesktopEntryIndex::Launches::add(const DesktopEntry& entry, JarManifests& jars) {
  // TryExec only says whether the app is installed: a bare program there would claim every process of
  // it, whatever the Exec runs it with.
  auto command = execCommand(entry.exec);
  if (command) command = launchedThrough(std::move(*command));
  const auto launched = command ? launchedPath(command->program) : std::nullopt;
  const auto resolved = launched ? canonicalPath(*launched) : std::nullopt;
  if (!resolved) return;
  byProgram[*resolved].push_back({*command, {}, entry.id});
  const auto line = interpreterLine(*resolved);
  if (!line) {
    if (const auto string = shellCommandString(*resolved, *command))
      addShellExecs(entry.id, string->first, ShellContext{{}, {}, string->second, {}}, {}, jars);
    return;
  }
  // A script runs as its interpreter, so that is the program its process shows.
  if (auto script = scriptCommand(*command, *line, *launched)) {
    if (const auto interpreter = resolveProgram(script->program))
      byProgram[*interpreter].push_back({std::move(*script), {}, entry.id});
  }
  if (isShellLine(*line))
    addShellExecs(entry.id, scriptText(*resolved), ShellContext{*launched, *resolved, command->arguments, sourcedText},
                  *resolved, jars);
}

void DesktopEntryIndex::Launches::addShellExecs(const std::string& id, std::string_view text,
                                                const ShellContext& context, const std::string& self,
                                                JarManifests& jars) {
  const auto addMain = [&](const ShellExec& found) {
    if (!namesApp(found.main, self)) return;
    byMain[found.main].push_back(id);
    // "java -jar" of a jar the script names whose manifest names that main class runs the same.
    for (const auto& jar : found.jars) {
      if (jars.mainClass(jar) != found.main) continue;
      byMain[jar].push_back(id);
      if (const auto resolved = canonicalPath(jar); resolved && *resolved != jar) byMain[*resolved].push_back(id);
    }
  };
  for (auto& found : shellExecCommands(text, context)) {
    if (found.command.program.empty()) {
      // A program the script does not fix ("$JAVA_CMD") is taken for an interpreter.
      addMain(found);
      continue;
    }
    const auto program = resolveProgram(found.command.program);
    if (!program || *program == self) continue;
    if (isInterpreter(*program)) {
      addMain(found);
      continue;
    }
    std::vector<std::string> entryWords =
        found.command.handsOnArguments ? context.arguments : std::vector<std::string>{};
    byProgram[*program].push_back({std::move(found.command), std::move(entryWords), id});
  }
}

const DesktopEntry* DesktopEntryIndex::entry(const std::string& id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

bool DesktopEntryIndex::mayMatch(const std::string& executable) const {
  for (const auto* launches : {&launches_, &shadowed_}) {
    if (launches->byProgram.count(executable) != 0 || (!launches->byMain.empty() && isInterpreter(executable)))
      return true;
  }
  return false;
}

bool DesktopEntryIndex::Command::matches(const std::vector<std::string>& argv) const {
  if (!command.matches(argv)) return false;
  if (entryWords.empty()) return true;
  // The wrapper may put words of its own before them, or move them: they stay one run.
  const auto from = argv.begin() + 1 + static_cast<std::ptrdiff_t>(command.arguments.size());
  return std::search(from, argv.end(), entryWords.begin(), entryWords.end()) != argv.end();
}

DesktopEntryIndex::Match DesktopEntryIndex::Launches::match(const std::string& executable,
                                                            const std::vector<std::string>& argv) const {
  Match best;
  const auto consider = [&best](const std::string& id, std::size_t words) {
    if (words > best.words || best.ids.empty()) {
      best = {{id}, words};
    } else if (words == best.words && std::find(best.ids.begin(), best.ids.end(), id) == best.ids.end()) {
      best.ids.push_back(id);
    }
  };
  if (const auto it = byProgram.find(executable); it != byProgram.end()) {
    for (const auto& candidate : it->second) {
      if (candidate.matches(argv))
        consider(candidate.id, candidate.command.arguments.size() + candidate.entryWords.size());
    }
  }
  if (!byMain.empty() && isInterpreter(executable)) {
    if (const auto main = interpreterMain(argv)) {
      if (const auto it = byMain.find(*main); it != byMain.end()) {
        for (const auto& id : it->second) consider(id, 1);
      }
    }
  }
  std::sort(best.ids.begin(), best.ids.end());
  return best;
}

DesktopEntryIndex::Match DesktopEntryIndex::matchCommand(const std::string& executable,
                                                         const std::vector<std::string>& argv) const {
  if (auto match = launches_.match(executable, argv); !match.ids.empty()) return match;
  // The app as it was installed before the user's own copy of its entry changed its words.
  if (auto match = shadowed_.match(executable, argv); !match.ids.empty()) return {std::move(match.ids), 0};
  // A program of one app alone is that app, whatever it was given. An interpreter runs anything, and an
  // entry with a word that is no option runs its program on something ("flatpak run ...", "wine x.exe",
  // "ssh -X host app"): the program alone is no more that app than any other use of it.
  const auto it = launches_.byProgram.find(executable);
  if (it == launches_.byProgram.end() || isInterpreter(executable)) return {};
  std::set<std::string> apps;
  for (const auto& candidate : it->second) {
    const auto& words = candidate.command.arguments.empty() ? candidate.entryWords : candidate.command.arguments;
    const bool tunes = !words.empty() && std::all_of(words.begin(), words.end(),
                                                     [](const std::string& word) { return word.rfind('-', 0) == 0; });
    if (const auto* found = entry(candidate.id); found && !found->noDisplay) apps.insert(tunes ? candidate.id : "");
  }
  if (apps.size() != 1 || apps.begin()->empty()) return {};
  return {{*apps.begin()}, 0};
}

std::vector<std::string> DesktopEntryIndex::entriesRunning(const std::string& executable,
                                                           const std::vector<std::string>& argv) const {
  if (isInterpreter(executable)) return matchCommand(executable, argv).ids;
  std::vector<std::string> ids;
  if (const auto it = launches_.byProgram.find(executable); it != launches_.byProgram.end()) {
    for (const auto& candidate : it->second) {
      if (std::find(ids.begin(), ids.end(), candidate.id) == ids.end()) ids.push_back(candidate.id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace velmoria::platform
