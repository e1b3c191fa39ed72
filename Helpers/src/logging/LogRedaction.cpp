#include "helpers/LogRedaction.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "LogBodyText.hpp"
#include "base/PercentEncoding.hpp"

// Every pass here reads its text once from left to right and never goes back further than the run of
// blanks or backslashes it stands after, so masking costs the same per byte whatever the text holds.
namespace zirudeze::helpers {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsLower(std::string_view text, std::string_view lowerText) {
  return text.size() == lowerText.size() &&
         std::equal(text.begin(), text.end(), lowerText.begin(), [](char a, char b) { return lower(a) == b; });
}

bool isBase64URLCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '%';
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }

template <class Predicate>
std::size_t skipping(std::string_view text, std::size_t at, Predicate predicate) {
  while (at < text.size() && predicate(text[at])) ++at;
  return at;
}

// The letter of a "\n", "\r" or "\t" written in a JSON string: it ends a line there and starts no name.
bool isEscapeLetter(std::string_view text, std::size_t at) {
  return at > 0 && text[at - 1] == '\\' && (text[at] == 'n' || text[at] == 'r' || text[at] == 't');
}

constexpr std::string_view otpauthScheme = "otpauth:";

// TOTP provisioning addresses ("otpauth://totp/...?secret=...") up to the next space, quote or escape.
std::string redactingOTPAuthURIs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at + otpauthScheme.size() <= text.size()) {
    if (lower(text[at]) != 'o' || !equalsLower(text.substr(at, otpauthScheme.size()), otpauthScheme)) {
      ++at;
      continue;
    }
    auto end = text.find_first_of(" \t\r\n\"'<>\\", at);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(copied, at - copied)).append(maskedSecret(text.substr(at, end - at)));
    copied = at = end;
  }
  out.append(text.substr(copied));
  return out;
}

// Where an address's host ends, after user info written as it is or percent-encoded as a query value holds
// it (then the item ends too).
bool endsHost(std::string_view text, std::size_t at, bool encoded) {
  const char c = text[at];
  if (isSpace(c) || std::string_view("/?#\"'\\<>").find(c) != std::string_view::npos) return true;
  if (!encoded) return false;
  const auto escape = text.substr(at, 3);
  return c == '&' || equalsLower(escape, "%2f") || equalsLower(escape, "%3f") || equalsLower(escape, "%23");
}

// The user info of addresses anywhere in a text ("sql://app:pw@db/main"), also percent-encoded as in a query
// value ("sql%3A%2F%2Fapp%3Apw%40db"): it ends at the last "@" before the host, as a password may hold one.
// In the head of a longer text, an address the cut ends may hold user info up to the cut.
std::string redactingUserInfo(std::string_view text, bool cutShort) {
  constexpr std::string_view separator = "://";
  constexpr std::string_view encodedSeparator = "%3a%2f%2f";
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const bool plain = text.substr(at, separator.size()) == separator;
    const bool encoded =
        !plain && text[at] == '%' && equalsLower(text.substr(at, encodedSeparator.size()), encodedSeparator);
    if (!plain && !encoded) {
      ++at;
      continue;
    }
    const std::size_t start = at + (plain ? separator.size() : encodedSeparator.size());
    std::size_t end = start;
    std::size_t userInfoEnd = start;
    for (; end < text.size() && !endsHost(text, end, encoded); ++end) {
      if (text[end] == '@' || (encoded && equalsLower(text.substr(end, 3), "%40"))) userInfoEnd = end;
    }
    if (cutShort && end == text.size()) userInfoEnd = end;
    if (userInfoEnd > start) {
      out.append(text.substr(copied, start - copied)).append("<redacted>");
      copied = userInfoEnd;
    }
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

// JSON web tokens: "eyJ" then base64url, a dot, base64url, and optionally a dot and a signature. In the
// head of a longer text, a run that the cut ends may be the start of one.
std::string redactingJWTs(std::string_view text, bool cutShort) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto start = text.find("eyJ", i);
    if (start == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, start - i));
    std::size_t end = start;
    int dots = 0;
    std::size_t segment = 0;
    bool secondSegment = false;
    while (end < text.size()) {
      const char c = text[end];
      if (isBase64URLCharacter(c)) {
        ++segment;
        if (dots == 1) secondSegment = true;
      } else if (c == '.' && dots < 2 && segment > 0) {
        ++dots;
        segment = 0;
      } else {
        break;
      }
      ++end;
    }
    if ((dots >= 1 && secondSegment) || (cutShort && end == text.size())) {
      out.append(maskedSecret(text.substr(start, end - start)));
      i = end;
    } else {
      // No token starts further inside this run either: from any later "eyJ" in it, the same run follows.
      const auto skipped = std::max(end, start + 3);
      out.append(text.substr(start, skipped - start));
      i = skipped;
    }
  }
  return out;
}

// "name=value&..." with the values of secret names masked. In addresses "code" is an authorization code.
void appendRedactedItems(std::string& out, std::string_view items) {
  std::size_t start = 0;
  for (;;) {
    const auto amp = items.find('&', start);
    const std::string_view item = items.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const auto equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string decoded = velmoria::base::removingPercentEncoding(name).value_or(std::string(name));
    if (equals != std::string_view::npos && (isSecretName(decoded) || equalsLower(decoded, "code"))) {
      out.append(name).append("=").append(maskedSecret(item.substr(equals + 1)));
    } else {
      out.append(item);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    start = amp + 1;
  }
}

// How often a quote preceded by `backslashes` backslashes is escaped: 0 for a quote of the text itself,
// 1 for one of a string held in a string (\"), 2 for one a level deeper (\\\"), and so on.
int quoteLevel(std::size_t backslashes) {
  int level = 0;
  for (; backslashes % 2 == 1; backslashes /= 2) ++level;
  return level;
}

std::size_t backslashesBefore(std::string_view text, std::size_t at) {
  std::size_t run = 0;
  while (at > run && text[at - run - 1] == '\\') ++run;
  return run;
}

// A quote character at one level of strings held in strings.
struct Quote {
  char mark = '"';
  int level = 0;
  // Whether the text is JSON, where a string in single quotes stands inside one in double quotes.
  bool inJSON = false;

  std::size_t escapes() const { return (std::size_t{1} << level) - 1; }
  std::string written() const { return std::string(escapes(), '\\') + mark; }
  bool closedBy(const Quote& other) const { return other.mark == mark && other.level == level; }
  // Whether `other`, met in a string written in this quote, ends a string around it.
  bool endsAround(const Quote& other) const {
    if (other.mark == mark) return other.level < level;
    return other.mark == '"' && inJSON && other.level <= level;
  }
};

// The quote that starts at `at` (its escapes first), and where the text after it starts.
std::optional<std::pair<Quote, std::size_t>> quoteAt(std::string_view text, std::size_t at, bool json) {
  const std::size_t mark = skipping(text, at, [](char c) { return c == '\\'; });
  if (mark >= text.size() || (text[mark] != '"' && text[mark] != '\'')) return std::nullopt;
  return std::pair{Quote{text[mark], quoteLevel(mark - at), json}, mark + 1};
}

// The quote a name between `start` and `end` is written in, and where the text after its closing quote
// starts.
std::optional<std::pair<Quote, std::size_t>> quoteAround(std::string_view text, std::size_t start, std::size_t end,
                                                         bool json) {
  if (start == 0 || (text[start - 1] != '"' && text[start - 1] != '\'')) return std::nullopt;
  const Quote quote{text[start - 1], quoteLevel(backslashesBefore(text, start - 1)), json};
  const auto closing = quoteAt(text, end, json);
  if (!closing || !quote.closedBy(closing->first)) return std::nullopt;
  return std::pair{quote, closing->second};
}

// Where a value written in `quote` that starts at `start` ends: before its closing quote, where the string
// around it ends first (a quote of a lower level), or at the end of text cut short.
std::size_t quotedValueEnd(std::string_view text, std::size_t start, const Quote& quote) {
  std::size_t run = 0;
  for (std::size_t at = start; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == '"' || c == '\'') {
      const Quote met{c, quoteLevel(run)};
      if (quote.closedBy(met)) return at - quote.escapes();
      if (quote.endsAround(met)) return at - run;
    }
    run = 0;
  }
  return text.size();
}

// Where an array or object that opens at `start`, its strings written in `quote`, ends: after its closing
// bracket, where the string around it ends first, or at the end of text cut short.
std::size_t structureEnd(std::string_view text, std::size_t start, const Quote& quote) {
  std::size_t depth = 0;
  std::size_t run = 0;
  bool inString = false;
  for (std::size_t at = start; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == '"' || c == '\'') {
      const Quote met{c, quoteLevel(run)};
      if (quote.endsAround(met)) return at - run;
      if (quote.closedBy(met)) inString = !inString;
    } else if (!inString && (c == '[' || c == '{')) {
      ++depth;
    } else if (!inString && (c == ']' || c == '}') && --depth == 0) {
      return at + 1;
    }
    run = 0;
  }
  return text.size();
}

// A stretch of text to mask and what takes its place.
struct Masked {
  std::size_t start;
  std::size_t end;
  std::string replacement;
};

Masked quotedValue(std::string_view text, std::size_t start, const Quote& quote) {
  const std::size_t end = quotedValueEnd(text, start, quote);
  return {start, end, maskedSecret(text.substr(start, end - start))};
}

// The value of a member written as JSON ("name": value), of any type: the whole of it, a string's inside
// its quotes. What takes the place of any other value is a string, so JSON stays JSON.
std::optional<Masked> memberValue(std::string_view text, std::size_t from, const Quote& quote) {
  const std::size_t start = skipping(text, from, isSpace);
  if (start >= text.size()) return std::nullopt;
  if (const auto open = quoteAt(text, start, quote.inJSON)) {
    if (quote.endsAround(open->first)) return std::nullopt;
    return quotedValue(text, open->second, open->first);
  }
  const std::string hidden = quote.written() + "<redacted>" + quote.written();
  if (text[start] == '[' || text[start] == '{') return Masked{start, structureEnd(text, start, quote), hidden};
  const std::size_t end = skipping(text, start, [](char c) {
    return !isSpace(c) && std::string_view(",}]\\\"'").find(c) == std::string_view::npos;
  });
  // Null and the booleans hold nothing to hide.
  const auto literal = text.substr(start, end - start);
  if (literal.empty() || literal == "null" || literal == "true" || literal == "false") return std::nullopt;
  return Masked{start, end, hidden};
}

// "Bearer <credential>": the scheme stays readable, the credential after it is the secret.
std::optional<std::pair<std::size_t, std::size_t>> credentialAfterScheme(std::string_view text, std::size_t start,
                                                                         std::size_t end) {
  const std::size_t schemeEnd = skipping(text, start, isLetter);
  const auto scheme = text.substr(start, schemeEnd - start);
  if (!equalsLower(scheme, "bearer") && !equalsLower(scheme, "basic") && !equalsLower(scheme, "digest") &&
      !equalsLower(scheme, "token"))
    return std::nullopt;
  const std::size_t credential = skipping(text, schemeEnd, isBlank);
  if (credential == schemeEnd || credential >= text.size() || isSpace(text[credential])) return std::nullopt;
  const std::size_t credentialEnd = std::max(
      end, skipping(text, credential, [](char c) { return !isSpace(c) && c != '"' && c != '\'' && c != '\\'; }));
  return std::pair{credential, credentialEnd};
}

std::optional<Masked> unquotedValue(std::string_view text, std::size_t start, std::size_t end) {
  if (const auto credential = credentialAfterScheme(text, start, end)) std::tie(start, end) = *credential;
  if (end <= start) return std::nullopt;
  return Masked{start, end, maskedSecret(text.substr(start, end - start))};
}

// A value in quotes; an empty stretch where its quote ends the string its name stands in instead (of the
// level `enclosing`): there is nothing to mask then.
std::optional<Masked> quotedValueAt(std::string_view text, std::size_t start, std::optional<int> enclosing, bool json) {
  const auto open = quoteAt(text, start, json);
  if (!open) return std::nullopt;
  if (enclosing && open->first.mark == '"' && open->first.level <= *enclosing) return Masked{start, start, {}};
  return quotedValue(text, open->second, open->first);
}

// The value of "name: value" in text: quoted, or the rest of its line, or of the string it stands in.
std::optional<Masked> lineValue(std::string_view text, std::size_t from, std::optional<int> enclosing, bool json) {
  const std::size_t start = skipping(text, from, isBlank);
  if (auto quoted = quotedValueAt(text, start, enclosing, json)) return quoted;
  const int level = enclosing.value_or(0);
  std::size_t end = start;
  std::size_t run = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '\r' || c == '\n' ||
        (c == '\\' && end + 1 < text.size() && (text[end + 1] == 'n' || text[end + 1] == 'r')))
      break;
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == '"' && quoteLevel(run) <= level) {
      end -= run;
      break;
    }
    run = 0;
  }
  while (end > start && isBlank(text[end - 1])) --end;
  return unquotedValue(text, start, end);
}

// The value of "name=value": quoted, or up to the next item, space or quote.
std::optional<Masked> itemValue(std::string_view text, std::size_t from, std::optional<int> enclosing, bool json) {
  const std::size_t start = skipping(text, from, isBlank);
  if (auto quoted = quotedValueAt(text, start, enclosing, json)) return quoted;
  std::size_t end = start;
  std::size_t run = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (isSpace(c) || c == '&') break;
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == '"' || c == '\'') {
      end -= run;
      break;
    }
    run = 0;
  }
  return unquotedValue(text, start, end);
}

// Whether "name:" at `at` starts a pair rather than ending a phrase ("Invalid token: expired"): it stands
// first on its line, first in a string, or after a bracket or a separator.
bool startsAPair(std::string_view text, std::size_t at) {
  while (at > 0 && isBlank(text[at - 1])) --at;
  if (at == 0) return true;
  if (std::string_view("\r\n{[(,;:\"'").find(text[at - 1]) != std::string_view::npos) return true;
  return isEscapeLetter(text, at - 1);
}

// The level of the string an unquoted name stands in, where it is known: that of the quote the name stands
// right after; in JSON, where no name stands outside a string, at least the first.
std::optional<int> enclosingString(std::string_view text, std::size_t at, bool json) {
  if (at > 0 && text[at - 1] == '"') return quoteLevel(backslashesBefore(text, at - 1));
  if (json) return 0;
  return std::nullopt;
}

// A multi-factor verification's "code" is the one-time code; elsewhere "code" names an error. The factor
// or challenge it verifies is named beside it.
bool namesAFactor(std::string_view text) {
  for (const std::string_view name : {std::string_view("factor_id"), std::string_view("challenge_id")}) {
    for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + name.size())) {
      const auto after = at + name.size();
      if (at > 0 && (text[at - 1] == '"' || text[at - 1] == '\'') && after < text.size() &&
          (text[after] == '"' || text[after] == '\'' || text[after] == '\\'))
        return true;
    }
  }
  return false;
}

// The value of a member whose quoted name starting at `at` holds more than name characters ("refresh token",
// "$password", "user:password"), when the name is a secret one. Each quote starts one look, up to the next
// quote or backslash, so the looks together read the text once.
std::optional<Masked> spacedMemberValue(std::string_view text, std::size_t at, bool json) {
  if (at == 0 || (text[at - 1] != '"' && text[at - 1] != '\'')) return std::nullopt;
  const std::size_t end = std::min(text.find_first_of("\"'\\\r\n", at), text.size());
  const std::string_view name = text.substr(at, end - at);
  if (name.empty() || std::all_of(name.begin(), name.end(), isNameCharacter)) return std::nullopt;
  const auto quote = quoteAround(text, at, end, json);
  if (!quote) return std::nullopt;
  const std::size_t separatorAt = skipping(text, quote->second, isSpace);
  if (separatorAt >= text.size() || text[separatorAt] != ':' || !isSecretName(name)) return std::nullopt;
  auto value = memberValue(text, separatorAt + 1, quote->first);
  if (!value || value->end <= value->start) return std::nullopt;
  return value;
}

// The database's filter operators, as in "api_key.eq.X".
constexpr std::array<std::string_view, 24> kFilterOperators{
    "eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "match", "imatch", "is",    "in",
    "cs", "cd",  "ov", "sl",  "sr", "nxl", "nxr",  "adj",   "fts",   "plfts",  "phfts", "wfts"};

// The value a database filter compares a secret-named column with, where the name running from `start` to
// `nameEnd` is a condition ("api_key.eq.X", "api_key.not.in.(...)", in "or=(api_key.eq.X,...)"): up to the
// end of the condition, a list in parentheses or a quoted text whole (their marks also percent-encoded), never
// past the end of a JSON string the condition stands in.
std::optional<Masked> filterValue(std::string_view text, std::size_t start, std::size_t nameEnd, bool json) {
  const std::string_view name = text.substr(start, nameEnd - start);
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::size_t operatorStart = dot + 1;
  if (name.substr(operatorStart, 4) == "not.") operatorStart += 4;
  const auto operatorEnd = name.find('.', operatorStart);
  if (operatorEnd == std::string_view::npos ||
      std::find(kFilterOperators.begin(), kFilterOperators.end(),
                name.substr(operatorStart, operatorEnd - operatorStart)) == kFilterOperators.end())
    return std::nullopt;
  const auto column = name.substr(0, dot);
  if (!isSecretName(velmoria::base::removingPercentEncoding(column).value_or(std::string(column)))) return std::nullopt;
  const std::size_t valueStart = start + operatorEnd + 1;
  const std::string_view value = text.substr(valueStart);
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEnclosed{
      {{"(", ")"}, {"%28", "%29"}, {"\"", "\""}, {"%22", "%22"}}};
  std::optional<std::size_t> valueEnd;
  for (const auto& [open, close] : kEnclosed) {
    if (!value.starts_with(open) || (json && open == "\"")) continue;
    const std::size_t stop = json ? std::min(text.find_first_of("\"\\", valueStart), text.size()) : text.size();
    const auto closed = text.substr(0, stop).find(close, valueStart + open.size());
    valueEnd = closed == std::string_view::npos ? stop : closed + close.size();
    break;
  }
  if (!valueEnd) {
    valueEnd = skipping(text, valueStart, [](char c) {
      return !isSpace(c) && std::string_view(",)&\"'\\").find(c) == std::string_view::npos;
    });
  }
  if (*valueEnd <= valueStart) return std::nullopt;
  return Masked{valueStart, *valueEnd, maskedSecret(text.substr(valueStart, *valueEnd - valueStart))};
}

// Secret-named pairs in any text: JSON members of any type, at any depth and in strings holding JSON
// ("{\"refresh_token\":...}"); form-encoded items ("refresh_token=...&..."); header and assignment shapes
// ("apikey: ...", "refresh_token = ...", "password=\"...\""); dictionaries in other notations
// ("{'refresh_token': '..."); and each of them cut short, the value then running to the end of the text.
// In the head of a longer text (`cutShort`), a factor may be named past the cut and a "code=" item go on.
std::string redactingSecretPairs(std::string_view text, bool json, bool cutShort) {
  const bool factorNamed = cutShort || namesAFactor(text);
  // Where the value of the last "code=" looked at stops (a blank, "&" or quote).
  std::size_t codeValueStop = 0;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto value = spacedMemberValue(text, i, json)) {
      out.append(text.substr(copied, value->start - copied)).append(value->replacement);
      copied = i = value->end;
      continue;
    }
    if (!isNameCharacter(text[i]) || (i > 0 && isNameCharacter(text[i - 1]) && !isEscapeLetter(text, i - 1)) ||
        isEscapeLetter(text, i)) {
      ++i;
      continue;
    }
    const std::size_t nameEnd = skipping(text, i, isNameCharacter);
    const std::string_view name = text.substr(i, nameEnd - i);
    if (const auto value = filterValue(text, i, nameEnd, json)) {
      out.append(text.substr(copied, value->start - copied)).append(value->replacement);
      copied = value->end;
      i = std::max(value->end, nameEnd);
      continue;
    }
    const auto quote = quoteAround(text, i, nameEnd, json);
    const std::size_t separatorAt = quote ? skipping(text, quote->second, isSpace) : skipping(text, nameEnd, isBlank);
    const char separator = separatorAt < text.size() ? text[separatorAt] : '\0';
    std::optional<Masked> value;
    if (separator == ':' && quote) {
      if (isSecretName(name) || (factorNamed && name == "code"))
        value = memberValue(text, separatorAt + 1, quote->first);
    } else if (separator == ':') {
      if (isSecretName(name) && startsAPair(text, i))
        value = lineValue(text, separatorAt + 1, enclosingString(text, i, json), json);
    } else if (separator == '=' && !quote) {
      const std::string decoded = name.find('%') == std::string_view::npos
                                      ? std::string(name)
                                      : velmoria::base::removingPercentEncoding(name).value_or(std::string(name));
      const auto enclosing = enclosingString(text, i, json);
      if (isSecretName(decoded)) {
        value = itemValue(text, separatorAt + 1, enclosing, json);
      } else if (equalsLower(decoded, "code")) {
        // An authorization code where it is an item of a query or a form; alone, an error's code. Every
        // "code=" before the same stop shares it, so the stop is looked for once for all of them.
        const char before = i > 0 ? text[i - 1] : '\0';
        if (codeValueStop <= separatorAt) codeValueStop = text.find_first_of(" \t\r\n&\"'", separatorAt + 1);
        const bool item = before == '?' || before == '&' || before == '#' ||
                          (codeValueStop < text.size() && text[codeValueStop] == '&') ||
                          (cutShort && codeValueStop == std::string_view::npos);
        if (item) value = itemValue(text, separatorAt + 1, enclosing, json);
      }
    }
    if (!value || value->end <= value->start) {
      i = nameEnd;
      continue;
    }
    out.append(text.substr(copied, value->start - copied)).append(value->replacement);
    copied = value->end;
    i = std::max(value->end, nameEnd);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string redactingSecrets(std::string_view text) { return detail::redactingSecretsInHead(text, false, false); }

std::string redactingSecretsInURL(std::string_view url) { return detail::redactingSecretsInURLHead(url, false); }

std::string redactingSecretsInJSON(std::string_view text) {
  if (const auto json = detail::jsonContainer(text))
    return detail::redactingSecretsInHead(detail::writtenAgain(*json, -1, false), true, false);
  return redactingSecrets(text);
}

std::string escapingLineBreaks(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zirudeze::helpers

namespace zirudeze::helpers::detail {

std::string redactingSecretsInHead(std::string_view text, bool json, bool cutShort) {
  return redactingJWTs(redactingSecretPairs(redactingUserInfo(redactingOTPAuthURIs(text), cutShort), json, cutShort),
                       cutShort);
}

std::string redactingSecretsInURLHead(std::string_view url, bool cutShort) {
  std::string out;
  // Both the query and the fragment carry items: sign-in redirects put their tokens after the "#".
  const auto hash = url.find('#');
  const auto question = url.substr(0, hash).find('?');
  if (question == std::string_view::npos) {
    out.append(url.substr(0, hash));
  } else {
    out.append(url.substr(0, question + 1));
    appendRedactedItems(out, url.substr(question + 1, hash == std::string_view::npos ? hash : hash - question - 1));
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    appendRedactedItems(out, url.substr(hash + 1));
  }
  return redactingSecretsInHead(out, false, cutShort);
}

}  // namespace zirudeze::helpers::detail
