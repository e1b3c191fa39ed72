#include "LogBodyText.hpp"

#include <nlohmann/json.hpp>

#include "base/Unicode.hpp"
#include "helpers/LogRedaction.hpp"

namespace zirudeze::helpers::detail {
namespace {

// Whether `json` holds containers more than `levels` deep; looks no deeper than that.
bool nestsDeeperThan(const velmoria::base::Json& json, int levels) {
  if (!json.is_structured()) return false;
  if (levels == 0) return true;
  for (const auto& item : json)
    if (nestsDeeperThan(item, levels - 1)) return true;
  return false;
}

}  // namespace

std::optional<velmoria::base::Json> jsonContainer(std::string_view text) {
  velmoria::base::Json json;
  try {
    json = velmoria::base::parseJson(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!json.is_object() && !json.is_array()) return std::nullopt;
  return json;
}

std::string writtenAgain(const velmoria::base::Json& json, int indent, bool sortedKeys) {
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

std::string logBodyText(const std::optional<velmoria::base::Data>& body) {
  if (!body) return "<none>";
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  std::string shown;
  if (const auto json = jsonContainer(text)) {
    // Sorted keys, so that equal bodies log alike.
    const bool pretty = text.size() <= kPrettyBodyBytes && !nestsDeeperThan(*json, kPrettyBodyDepth);
    shown = redactingSecretsInWrittenJSON(writtenAgain(*json, pretty ? 2 : -1, true));
  } else if (!velmoria::base::isValidUTF8(text)) {
    return "<failed>";
  } else {
    shown = redactingSecrets(text);
  }
  // Masked whole before it is cut: whether a value is a secret may depend on what comes after the cut.
  if (shown.size() <= kLoggedBodyBytes) return shown;
  shown.resize(utf8Prefix(shown, kLoggedBodyBytes).size());
  return shown + "... (" + std::to_string(body->size()) + " bytes)";
}

}  // namespace zirudeze::helpers::detail
