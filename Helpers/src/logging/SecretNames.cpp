#include <array>
#include <string_view>

#include "helpers/LogRedaction.hpp"

namespace zirudeze::helpers {
namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) { return isUpper(c) || isLower(c) || isDigit(c); }
char lower(char c) { return isUpper(c) ? static_cast<char>(c + 32) : c; }

bool equalsLower(std::string_view word, std::string_view lowerText) {
  if (word.size() != lowerText.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(word[i]) != lowerText[i]) return false;
  return true;
}

bool endsWithLower(std::string_view word, std::string_view lowerText) {
  return word.size() >= lowerText.size() && equalsLower(word.substr(word.size() - lowerText.size()), lowerText);
}

// Words that name a credential wherever they stand in a name. "key" alone names a thing (a stored
// object's key, a presence key); with another word before it ("api-key", "X-Functions-Key") a credential.
constexpr std::array<std::string_view, 10> kSecretWords{"key", "session", "cookie", "authorization", "verifier",
                                                        "otp", "jwt",     "nonce",  "pwd",           "passwd"};
// Words that name a credential also at the end of a longer word ("accesstoken", "clientsecret").
constexpr std::array<std::string_view, 4> kSecretEndings{"token", "secret", "password", "apikey"};
// Last words of names that describe a credential rather than hold one ("token_type", "key_count").
constexpr std::array<std::string_view, 4> kDescriptions{"type", "count", "expiry", "expires"};

// The words of a name: split at anything that is no ASCII letter or digit, and where a lower-case letter
// or a digit meets an upper-case one, or an upper-case run meets a capitalised word ("APIKey").
template <class Visit>
void forEachWord(std::string_view name, Visit&& visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool end = i == name.size() || !isLetterOrDigit(name[i]);
    const bool boundary = !end && i > start && isUpper(name[i]) &&
                          (isLower(name[i - 1]) || isDigit(name[i - 1]) ||
                           (isUpper(name[i - 1]) && i + 1 < name.size() && isLower(name[i + 1])));
    if (end || boundary) {
      if (i > start) visit(name.substr(start, i - start));
      start = end ? i + 1 : i;
    }
  }
}

}  // namespace

bool isSecretName(std::string_view name) noexcept {
  std::size_t words = 0;
  bool secret = false;
  std::string_view first;
  std::string_view last;
  forEachWord(name, [&](std::string_view word) {
    if (words++ == 0) first = word;
    last = word;
    for (const auto ending : kSecretEndings)
      if (endsWithLower(word, ending)) secret = true;
    for (const auto whole : kSecretWords)
      if (equalsLower(word, whole)) secret = true;
  });
  if (words == 1) return secret && !equalsLower(last, "key");
  for (const auto description : kDescriptions)
    if (equalsLower(last, description)) return false;
  // A TOTP enrolment's QR code carries its secret; a PKCE exchange sends its authorization code.
  if (words == 2 && equalsLower(last, "code") && (equalsLower(first, "qr") || equalsLower(first, "auth"))) return true;
  return secret;
}

std::string maskedSecret(std::string_view value) {
  if (value.size() < 16) return "<redacted>";
  // The head shown stops before anything that would end or escape the text it sits in, and before any
  // byte of a character that is not ASCII.
  std::size_t shown = 0;
  while (shown < 4) {
    const auto c = static_cast<unsigned char>(value[shown]);
    if (c <= ' ' || c >= 0x7f || c == '\\' || c == '"' || c == '\'') break;
    ++shown;
  }
  return std::string(value.substr(0, shown)) + "...<redacted>";
}

}  // namespace zirudeze::helpers
