#include "LogBodyText.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/HexDigit.hpp"
#include "base/PercentEncoding.hpp"
#include "base/Unicode.hpp"
#include "helpers/LogRedaction.hpp"

namespace zirudeze::helpers::detail {
namespace {

using velmoria::base::Json;

unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// The bytes a character starting with `lead` takes.
std::size_t characterLength(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

// `text` without a character the cut ends in the middle.
std::string_view wholeCharacters(std::string_view text) {
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 3 && (byteAt(text, lead - 1) & 0xC0) == 0x80) --lead;
  if (lead == 0) return text;
  return text.size() - (lead - 1) < characterLength(byteAt(text, lead - 1)) ? text.substr(0, lead - 1) : text;
}

// The head of an address without an escape ("%4") or a character ("%C3" without its second byte) the cut
// ends in the middle, so that it decodes as the whole address does.
std::string_view wholeEscapes(std::string_view url) {
  for (std::size_t back = 1; back <= 2 && back <= url.size(); ++back)
    if (url[url.size() - back] == '%') url = url.substr(0, url.size() - back);
  std::size_t end = url.size();
  for (std::size_t continuations = 0; continuations < 3 && end >= 3 && url[end - 3] == '%'; ++continuations) {
    const int high = velmoria::base::hexDigitValue(url[end - 2]);
    const int low = velmoria::base::hexDigitValue(url[end - 1]);
    if (high < 0 || low < 0) break;
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    if ((byte & 0xC0) != 0x80) return continuations + 1 < characterLength(byte) ? url.substr(0, end - 3) : url;
    end -= 3;
  }
  return url;
}

// Whether the text, blanks aside, starts an object or an array within `limit` bytes.
bool opensContainer(std::string_view text, std::size_t limit) {
  const auto first = text.substr(0, limit).find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// Whether `json` holds containers more than `levels` deep; looks no deeper than that.
bool nestsDeeperThan(const Json& json, int levels) {
  if (!json.is_structured()) return false;
  if (levels == 0) return true;
  for (const auto& item : json)
    if (nestsDeeperThan(item, levels - 1)) return true;
  return false;
}

std::string quoted(std::string value) {
  return Json(std::move(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The head of a string the cut ends ("\"abc\\u00e4d"), decoded as the parser decodes it; nothing when the
// cut leaves no part of it that decodes.
std::optional<std::string> stringHead(std::string_view token) {
  if (token.empty() || token.front() != '"') return std::nullopt;
  std::string_view raw = token.substr(1);
  std::size_t end = 0;
  std::size_t lastEscape = 0;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t next = raw[at] != '\\' ? at + 1 : at + (at + 1 < raw.size() && raw[at + 1] == 'u' ? 6 : 2);
    if (next > raw.size()) break;
    if (raw[at] == '\\') lastEscape = at;
    at = end = next;
  }
  raw = wholeCharacters(raw.substr(0, end));
  // A high surrogate whose low one the cut took away decodes to nothing.
  for (const auto shown : {raw, raw.substr(0, std::min(lastEscape, raw.size()))}) {
    const Json value = Json::parse("\"" + std::string(shown) + "\"", nullptr, /*allow_exceptions=*/false);
    if (value.is_string()) return value.get<std::string>();
  }
  return std::nullopt;
}

// Writes a document while nlohmann reads it, as writtenAgain writes it compact but with members in their
// own order, and stops once more than `limit` bytes are written.
class HeadWriter final : public nlohmann::json_sax<Json> {
 public:
  explicit HeadWriter(std::size_t limit) : limit_(limit) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
  bool string(string_t& value) override { return scalar(quoted(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open('{'); }
  bool key(string_t& value) override {
    separate();
    written_ += quoted(std::move(value));
    written_ += ':';
    afterKey_ = true;
    return fits();
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception&) override {
    errorAt_ = position;
    token_ = token;
    return false;
  }

  std::string& written() { return written_; }
  bool full() const { return written_.size() > limit_; }
  std::size_t errorAt() const { return errorAt_; }

  // A value the cut ends: the head of a string; nothing of a key, a number or a literal.
  void writeCutValue() {
    if (!afterKey_ && (open_.empty() || open_.back().object)) return;
    if (const auto head = stringHead(token_)) {
      const std::string text = quoted(*head);
      scalar(std::string_view(text).substr(0, text.size() - 1));  // open: the string goes on past the cut
    }
  }

 private:
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (!open_.empty()) {
      if (open_.back().holdsItem) written_ += ',';
      open_.back().holdsItem = true;
    }
  }
  bool scalar(std::string_view text) {
    separate();
    written_ += text;
    return fits();
  }
  bool open(char mark) {
    separate();
    written_ += mark;
    open_.push_back({mark == '{', false});
    return fits();
  }
  bool close(char mark) {
    open_.pop_back();
    written_ += mark;
    return fits();
  }
  bool fits() const { return !full(); }

  const std::size_t limit_;
  std::string written_;
  struct Container {
    bool object = false;
    bool holdsItem = false;
  };
  std::vector<Container> open_;
  bool afterKey_ = false;
  std::size_t errorAt_ = 0;
  std::string token_;
};

struct Head {
  std::string written;
  bool whole = false;
};

// The head of a JSON object or array written as HeadWriter writes it, read from the start of the text only;
// nothing when that start is no JSON.
std::optional<Head> jsonHead(std::string_view text, std::size_t limit) {
  const std::string_view read = text.substr(0, std::min(text.size(), limit * kReadBytesPerShownByte));
  HeadWriter writer(limit);
  bool whole = false;
  try {
    whole = Json::sax_parse(read.begin(), read.end(), &writer);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!whole && !writer.full()) {
    // An error where the text read ends is the cut, unless the text ends there too.
    if (read.size() == text.size() || writer.errorAt() <= read.size()) return std::nullopt;
    writer.writeCutValue();
  }
  return Head{std::move(writer.written()), whole && read.size() == text.size()};
}

std::string withCutNote(std::string shown, std::size_t limit, std::size_t size) {
  shown.resize(utf8Prefix(shown, limit).size());
  return shown + "... (" + std::to_string(size) + " bytes)";
}

}  // namespace

std::optional<Json> jsonContainer(std::string_view text) {
  Json json;
  try {
    json = velmoria::base::parseJson(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!json.is_object() && !json.is_array()) return std::nullopt;
  return json;
}

std::string writtenAgain(const Json& json, int indent, bool sortedKeys) {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  // nlohmann::json keeps its objects sorted.
  return sortedKeys ? nlohmann::json(json).dump(indent, ' ', false, replace) : json.dump(indent, ' ', false, replace);
}

std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
  return text.substr(0, end);
}

std::string logURLText(std::string_view url, std::size_t limit) {
  const bool cut = url.size() > limit;
  const std::string_view head = cut ? wholeEscapes(utf8Prefix(url, limit)) : url;
  const auto decoded = velmoria::base::removingPercentEncoding(redactingSecretsInURLHead(head, cut));
  std::string shown = escapingLineBreaks(redactingSecretsInHead(decoded.value_or(""), false, cut));
  if (!cut) return shown;
  return shown + "... (" + std::to_string(url.size()) + " bytes)";
}

std::string logBodyText(const std::optional<velmoria::base::Data>& body, std::size_t limit) {
  if (!body) return "<none>";
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  if (text.size() > limit) {
    // Only the head is read: masked as the head of a longer text, then cut where the record ends.
    std::optional<Head> head;
    if (opensContainer(text, limit)) head = jsonHead(text, limit);
    if (head && head->whole && head->written.size() <= limit) return redactingSecretsInHead(head->written, true, false);
    if (head) return withCutNote(redactingSecretsInHead(head->written, true, true), limit, text.size());
    const std::string_view shown = utf8Prefix(text, limit);
    if (!velmoria::base::isValidUTF8(shown)) return "<failed>";
    return withCutNote(redactingSecretsInHead(shown, false, true), limit, text.size());
  }
  std::string shown;
  if (const auto json = jsonContainer(text)) {
    // Sorted keys, so that equal bodies log alike.
    const bool pretty = text.size() <= kPrettyBodyBytes && !nestsDeeperThan(*json, kPrettyBodyDepth);
    shown = redactingSecretsInHead(writtenAgain(*json, pretty ? 2 : -1, true), true, false);
  } else if (!velmoria::base::isValidUTF8(text)) {
    return "<failed>";
  } else {
    shown = redactingSecrets(text);
  }
  // Masked whole before it is cut: whether a value is a secret may depend on what comes after the cut.
  if (shown.size() <= limit) return shown;
  return withCutNote(std::move(shown), limit, text.size());
}

}  // namespace zirudeze::helpers::detail
