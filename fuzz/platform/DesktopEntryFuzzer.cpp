// Desktop entries and wrapper scripts are files any user can write: the entry, its Exec words and the
// script's exec lines and paths are read from any bytes, and what they give is well formed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  if (const auto words = velmoria::platform::execWords(text); words && words->empty()) __builtin_trap();
  for (const auto& command : velmoria::platform::shellExecCommands(text)) {
    checkCommand(command);
    if (command.program.front() == '-') __builtin_trap();
  }
  const auto paths = velmoria::platform::scriptPaths(text);
  if (paths.size() > 64) __builtin_trap();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].size() < 2 || paths[i].front() != '/') __builtin_trap();
    if (std::find(paths.begin() + static_cast<std::ptrdiff_t>(i) + 1, paths.end(), paths[i]) != paths.end())
      __builtin_trap();
  }
  return 0;
}
