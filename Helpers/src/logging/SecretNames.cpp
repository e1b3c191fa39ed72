#include <array>
#include <optional>
#include <string_view>
#include <utility>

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

// The word, or the word in the plural ("tokens", "api_keys").
bool isWord(std::string_view word, std::string_view lowerText) {
  return equalsLower(word, lowerText) ||
         (word.size() == lowerText.size() + 1 && equalsLower(word.substr(0, lowerText.size()), lowerText) &&
          lower(word.back()) == 's');
}

bool endsWithWord(std::string_view word, std::string_view lowerText) {
  return endsWithLower(word, lowerText) ||
         (!word.empty() && lower(word.back()) == 's' && endsWithLower(word.substr(0, word.size() - 1), lowerText));
}

// Words that name a credential wherever they stand in a name, also in the plural. "key" alone names a thing
// (a stored object's key, a presence key); with another word before it ("api-key", "X-Functions-Key") a
// credential.
constexpr std::array<std::string_view, 16> kSecretWords{
    "key", "cookie", "authorization", "authentication", "auth",      "verifier", "otp", "jwt", "nonce", "pwd",
    "pin", "sig",    "sid",           "bearer",         "signature", "assertion"};
// Words that name a credential also at the end of a longer word ("accesstoken", "clientsecret",
// "jsessionid", "PHPSESSID"), also in the plural.
constexpr std::array<std::string_view, 11> kSecretEndings{"token",      "secret",     "password",  "passwd",
                                                          "apikey",     "sessionid",  "sessid",    "passcode",
                                                          "credential", "passphrase", "privatekey"};
// Words that name a one-time code after one of these ("recovery_codes", "qr_code": a TOTP enrolment's QR code
// carries its secret).
constexpr std::array<std::string_view, 3> kCodeKinds{"qr", "recovery", "backup"};
// A word that makes the credential word after it a plain value ("weak_password" reasons, a table's
// "primary_key", an "Idempotency-Key" request id, "OAuth", a language model's "prompt_tokens" counted).
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kPlainKinds{{{"weak", "password"},
                                                                                    {"primary", "key"},
                                                                                    {"foreign", "key"},
                                                                                    {"idempotency", "key"},
                                                                                    {"o", "auth"},
                                                                                    {"prompt", "token"},
                                                                                    {"completion", "token"},
                                                                                    {"total", "token"},
                                                                                    {"max", "token"}}};
// Last words of names that describe a credential rather than hold one ("token_type", "key_count",
// "session_timeout", "password_min_length", "password_updated_at", "auth_time").
constexpr std::array<std::string_view, 8> kDescriptions{"type", "count",   "expiry", "expires",
                                                        "at",   "timeout", "length", "time"};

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

// Whether `word`, after `before`, names a credential, and which of the lists' words it is.
std::optional<std::string_view> credentialWord(std::string_view before, std::string_view word) {
  std::optional<std::string_view> found;
  for (const auto ending : kSecretEndings)
    if (endsWithWord(word, ending)) found = ending;
  for (const auto whole : kSecretWords)
    if (isWord(word, whole)) found = whole;
  if (equalsLower(word, "session")) found = "session";  // not "sessions": the app's own rows are sessions
  if (isWord(word, "code"))
    for (const auto kind : kCodeKinds)
      if (equalsLower(before, kind)) found = "code";
  if (found)
    for (const auto& [kind, plain] : kPlainKinds)
      if (*found == plain && equalsLower(before, kind)) return std::nullopt;
  return found;
}

}  // namespace

bool isSecretName(std::string_view name) noexcept {
  std::size_t words = 0;
  bool secret = false;
  bool onlyKey = false;
  std::string_view before;
  std::string_view last;
  forEachWord(name, [&](std::string_view word) {
    ++words;
    if (const auto found = credentialWord(before, word)) {
      secret = true;
      onlyKey = *found == "key";
    }
    before = last = word;
  });
  if (words == 1 && onlyKey) return false;
  for (const auto description : kDescriptions)
    if (equalsLower(last, description)) return false;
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
