// Desktop entries, wrapper scripts and jar manifests are files any user can write: the entry, its Exec words,
// the script's execs, an interpreter's main and a manifest's main class are read from any bytes, and what
// they give is well formed and bounded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DesktopEntry.hpp"
#include "platform/ExecCommand.hpp"

namespace {

void checkCommand(const velmoria::platform::ExecCommand& command) {
  if (command.program.empty()) __builtin_trap();
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
  if (!command.matches(argv)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (const auto entry = velmoria::platform::parseDesktopEntry(text)) {
    if (const auto command = velmoria::platform::execCommand(entry->exec)) {
      checkCommand(*command);
      const std::string_view line = text.substr(0, text.find('\n'));
      if (const auto script = velmoria::platform::scriptCommand(*command, line, "/usr/bin/wrapper"))
        checkCommand(*script);
    }
  }
  const auto words = velmoria::platform::execWords(text);
  if (words && words->empty()) __builtin_trap();
  if (words) {
    // What an interpreter runs is one of its words past the first, or the module of "--module=".
    if (const auto main = velmoria::platform::interpreterMain(*words);
        main && (main->empty() || (std::find(words->begin() + 1, words->end(), *main) == words->end() &&
                                   std::find(words->begin() + 1, words->end(), "--module=" + *main) == words->end())))
      __builtin_trap();
  }
  // A manifest's main class is a word of one or more of its lines, joined.
  if (const auto main = velmoria::platform::manifestMainClass(text);
      main && (main->empty() || main->find_first_of("\r\n") != std::string::npos))
    __builtin_trap();
  // The script as a wrapper that sources itself, and as an "sh -c" string with no "$0".
  velmoria::platform::ShellContext context{"/usr/bin/wrapper", "/opt/app/wrapper", {"--entry", "word"}, {}};
  context.readSourced = [&](const std::string&) { return std::optional<std::string>(text); };
  for (const auto& found :
       {velmoria::platform::shellExecCommands(text, context), velmoria::platform::shellExecCommands(text)}) {
    if (found.size() > 256) __builtin_trap();
    for (const auto& exec : found) {
      if (exec.command.program.empty()) continue;
      checkCommand(exec.command);
      if (exec.command.program.front() == '-') __builtin_trap();
    }
  }
  return 0;
}
