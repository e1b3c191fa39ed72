#include "platform/ExecCommand.hpp"

#include <algorithm>
#include <map>

namespace velmoria::platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The word with "%%" made "%"; nothing when it holds a field code (a "%" before any other character).
std::optional<std::string> fixedWord(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
      continue;
    }
    if (i + 1 < word.size() && word[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    return std::nullopt;
  }
  return out;
}

bool isEnv(const std::string& word) {
  return word == "env" || (word.size() > 4 && word.compare(word.size() - 4, 4, "/env") == 0);
}

// The index of the command env runs, past its options and NAME=value words; nothing for options it
// would read differently from us (a split string, an unknown option) or when no command follows.
std::optional<std::size_t> envCommandIndex(const std::vector<std::string>& words) {
  std::size_t i = 1;
  bool options = true;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.find('=') != std::string::npos && (w.empty() || w.front() != '-')) {
      options = false;  // assignments end the options
      continue;
    }
    if (!options || w.empty() || w.front() != '-') break;
    if (w == "--") {
      options = false;
    } else if (w == "-" || w == "-i" || w == "--ignore-environment" || w == "-0" || w == "--null" || w == "-v" ||
               w == "--debug") {
    } else if (w == "-u" || w == "--unset" || w == "-C" || w == "--chdir") {
      ++i;  // the option's value
    } else if ((w.size() > 2 && (w.rfind("-u", 0) == 0 || w.rfind("-C", 0) == 0)) || w.rfind("--unset=", 0) == 0 ||
               w.rfind("--chdir=", 0) == 0) {
    } else {
      return std::nullopt;
    }
  }
  if (i >= words.size()) return std::nullopt;
  return i;
}

}  // namespace

std::optional<std::vector<std::string>> execWords(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  std::size_t i = 0;
  while (i < exec.size()) {
    const char c = exec[i];
    if (isBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '"' || c == '\'') {
      const auto close = c;
      for (++i;; ++i) {
        if (i >= exec.size()) return std::nullopt;
        if (exec[i] == close) break;
        if (close == '"' && exec[i] == '\\' && i + 1 < exec.size()) ++i;
        word += exec[i];
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 < exec.size()) word += exec[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

std::optional<ExecCommand> execCommand(std::string_view exec) {
  const auto words = execWords(exec);
  if (!words) return std::nullopt;
  std::size_t start = 0;
  if (isEnv(words->front())) {
    const auto command = envCommandIndex(*words);
    if (!command) return std::nullopt;
    start = *command;
  }
  ExecCommand command;
  auto program = fixedWord((*words)[start]);
  if (!program || program->empty()) return std::nullopt;
  command.program = std::move(*program);
  for (std::size_t i = start + 1; i < words->size(); ++i) {
    auto fixed = fixedWord((*words)[i]);
    if (!fixed) break;
    command.arguments.push_back(std::move(*fixed));
  }
  return command;
}

std::optional<ExecCommand> scriptCommand(const ExecCommand& command, std::string_view interpreterLine,
                                         const std::string& launched) {
  // The system splits the line once: the interpreter, then all the rest as one argument.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!interpreterLine.empty() && blank(interpreterLine.front())) interpreterLine.remove_prefix(1);
  while (!interpreterLine.empty() && (blank(interpreterLine.back()) || interpreterLine.back() == '\r'))
    interpreterLine.remove_suffix(1);
  const auto end = std::find_if(interpreterLine.begin(), interpreterLine.end(), blank);
  std::string interpreter(interpreterLine.begin(), end);
  std::string_view argument(end, interpreterLine.end());
  while (!argument.empty() && blank(argument.front())) argument.remove_prefix(1);
  if (interpreter.empty() || launched.empty()) return std::nullopt;

  ExecCommand script;
  if (isEnv(interpreter)) {
    // env runs the program named by the argument with the script's path; options would change that.
    if (argument.empty() || argument.front() == '-' || argument.find_first_of(" \t=") != std::string_view::npos)
      return std::nullopt;
    script.program = std::string(argument);
  } else {
    script.program = std::move(interpreter);
    if (!argument.empty()) script.arguments.emplace_back(argument);
  }
  script.arguments.push_back(launched);
  script.arguments.insert(script.arguments.end(), command.arguments.begin(), command.arguments.end());
  return script;
}

bool ExecCommand::matches(const std::vector<std::string>& argv) const {
  if (argv.empty() || argv.size() - 1 < arguments.size()) return false;
  return std::equal(arguments.begin(), arguments.end(), argv.begin() + 1);
}

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

using ShellVariables = std::map<std::string, std::string, std::less<>>;

// A word, or a parameter's value, as far as the script's own text fixes it: nothing for what it does not
// ("$1", a variable of the environment); `arguments` where it is the script's own arguments ("$@").
struct ShellWord {
  std::optional<std::string> value;
  bool arguments = false;
};

// Reads one parameter expansion at text[i] (just past the "$"); moves i past it. Its value is known only
// from the script's own plain assignments and defaults.
ShellWord expandParameter(std::string_view text, std::size_t& i, const ShellVariables& vars) {
  if (i < text.size() && text[i] == '{') {
    const auto close = text.find('}', i);
    if (close == std::string_view::npos) return {};
    const std::string_view inner = text.substr(i + 1, close - i - 1);
    i = close + 1;
    // ${@}, ${*}, and ${1+"$@"} as old shells needed it.
    if (inner == "@" || inner == "*" || inner.find("$@") != std::string_view::npos) return {std::nullopt, true};
    std::size_t n = 0;
    while (n < inner.size() && isNameChar(inner[n])) ++n;
    if (n == 0 || !isNameStart(inner[0])) return {};
    const auto it = vars.find(inner.substr(0, n));
    if (n == inner.size()) return it == vars.end() ? ShellWord{} : ShellWord{it->second};
    // ${NAME-word}, ${NAME:-word}, ${NAME=word}, ${NAME:=word}: the script's own default.
    std::string_view op = inner.substr(n);
    if (!op.empty() && op.front() == ':') op.remove_prefix(1);
    if (op.empty() || (op.front() != '-' && op.front() != '=')) return {};
    if (it != vars.end()) return {it->second};
    const std::string_view fallback = op.substr(1);
    if (fallback.find_first_of("$`\"'\\") != std::string_view::npos) return {};
    return {std::string(fallback)};
  }
  if (i < text.size() && (text[i] == '@' || text[i] == '*')) {
    ++i;
    return {std::nullopt, true};
  }
  std::size_t end = i;
  while (end < text.size() && isNameChar(text[end])) ++end;
  if (end == i || !isNameStart(text[i])) {
    if (i < text.size() && std::string_view("0123456789#?$!-").find(text[i]) != std::string_view::npos) ++i;
    return {};
  }
  const auto it = vars.find(text.substr(i, end - i));
  i = end;
  return it == vars.end() ? ShellWord{} : ShellWord{it->second};
}

// The words of one simple command, up to the first operator or comment. Outside quotes, a value the
// script fixes is split at blanks and an empty one is no word, as the shell does; `split` false reads an
// assignment's value, which is never split.
std::vector<ShellWord> shellWords(std::string_view text, const ShellVariables& vars, bool split = true) {
  std::vector<ShellWord> words;
  ShellWord word{std::string()};
  bool inWord = false;  // something of a word was read
  bool solid = false;   // a character of the script's own or a quote: the word stands even when empty
  const auto finish = [&] {
    if (inWord && (solid || !word.value || !word.value->empty() || word.arguments)) words.push_back(word);
    word = ShellWord{std::string()};
    inWord = false;
    solid = false;
  };
  const auto append = [&](char c) {
    if (word.value) *word.value += c;
    inWord = true;
    solid = true;
  };
  std::size_t i = 0;
  char quote = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        append(c);
      }
      ++i;
      continue;
    }
    if (quote == 0 && (isBlank(c) || c == '\r')) {
      finish();
      ++i;
      continue;
    }
    if (quote == 0 && std::string_view(";&|<>()`").find(c) != std::string_view::npos) {
      // "2>file": the digits were a descriptor, not a word.
      if (inWord && (c == '<' || c == '>') && word.value && !word.value->empty() &&
          word.value->find_first_not_of("0123456789") == std::string::npos) {
        inWord = false;
      }
      finish();
      return words;
    }
    if (quote == 0 && c == '#' && !inWord) return words;
    if (c == '"') {
      quote = quote == '"' ? 0 : '"';
      inWord = solid = true;
      ++i;
    } else if (c == '\'' && quote == 0) {
      quote = '\'';
      inWord = solid = true;
      ++i;
    } else if (c == '\\' && i + 1 < text.size()) {
      append(text[i + 1]);
      i += 2;
    } else if (c == '$') {
      ++i;
      const auto expansion = expandParameter(text, i, vars);
      inWord = true;
      word.arguments = word.arguments || expansion.arguments;
      if (!expansion.value) {
        word.value.reset();
      } else if (quote != 0 || !split) {
        if (word.value) *word.value += *expansion.value;
      } else {
        for (const char v : *expansion.value) {
          if (isBlank(v)) {
            finish();
            inWord = true;  // what follows the value joins its last field
          } else if (word.value) {
            *word.value += v;
          }
        }
      }
    } else {
      append(c);
      ++i;
    }
  }
  finish();
  return words;
}

}  // namespace

std::vector<ExecCommand> shellExecCommands(std::string_view script) {
  ShellVariables vars;
  std::vector<ExecCommand> commands;
  while (!script.empty()) {
    const auto nl = script.find('\n');
    std::string_view line = script.substr(0, nl);
    script = nl == std::string_view::npos ? std::string_view{} : script.substr(nl + 1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    // A default given anywhere (": "${PROG=prog}"") holds for what follows unless assigned before.
    for (auto at = line.find("${"); at != std::string_view::npos; at = line.find("${", at + 2)) {
      std::size_t n = at + 2;
      while (n < line.size() && isNameChar(line[n])) ++n;
      std::size_t op = n;
      if (op < line.size() && line[op] == ':') ++op;
      const auto close = line.find('}', op);
      if (n == at + 2 || op >= line.size() || line[op] != '=' || close == std::string_view::npos) continue;
      const std::string_view value = line.substr(op + 1, close - op - 1);
      const std::string name(line.substr(at + 2, n - at - 2));
      if (value.find_first_of("$`\"'\\") == std::string_view::npos) vars.emplace(name, std::string(value));
    }
    std::size_t n = 0;
    while (n < line.size() && isNameChar(line[n])) ++n;
    if (n > 0 && isNameStart(line[0]) && n < line.size() && line[n] == '=') {
      const auto words = shellWords(line.substr(n + 1), vars, /*split=*/false);
      const std::string name(line.substr(0, n));
      // "NAME=value cmd" sets it for cmd alone; a value the script does not fix makes it unknown.
      if (words.size() == 1 && words.front().value) {
        vars[name] = *words.front().value;
      } else if (words.empty() &&
                 (n + 1 == line.size() || isBlank(line[n + 1]) || line[n + 1] == '"' || line[n + 1] == '\'')) {
        vars[name] = "";
      } else if (words.size() <= 1) {
        vars.erase(name);
      }
      continue;
    }
    if (line.rfind("exec", 0) != 0 || line.size() < 5 || !isBlank(line[4])) continue;
    const auto words = shellWords(line.substr(5), vars);
    if (words.empty() || !words.front().value || words.front().value->empty() || words.front().value->front() == '-')
      continue;
    ExecCommand command{*words.front().value, {}};
    // What the script does not fix varies from run to run: no word after it is fixed either.
    for (std::size_t i = 1; i < words.size() && words[i].value; ++i) command.arguments.push_back(*words[i].value);
    command.handsOnArguments =
        std::any_of(words.begin() + 1, words.end(), [](const ShellWord& word) { return word.arguments; });
    commands.push_back(std::move(command));
  }
  return commands;
}

std::vector<std::string> scriptPaths(std::string_view script) {
  constexpr std::size_t kMostPaths = 64;
  std::vector<std::string> paths;
  const auto ends = [](char c) {
    return std::string_view(" \t\r\n\"'`:;|&<>()${}*?[]\\,=").find(c) != std::string_view::npos;
  };
  bool comment = false;
  for (std::size_t i = 0; i < script.size() && paths.size() < kMostPaths; ++i) {
    const char c = script[i];
    if (c == '\n') comment = false;
    if (comment) continue;
    const bool wordStart = i == 0 || ends(script[i - 1]);
    if (c == '#' && wordStart) comment = true;
    if (c != '/' || !wordStart) continue;
    std::size_t end = i;
    while (end < script.size() && !ends(script[end])) ++end;
    const std::string path(script.substr(i, end - i));
    if (path.size() > 1 && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    i = end - 1;
  }
  return paths;
}

}  // namespace velmoria::platform
