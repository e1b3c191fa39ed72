#include "LogBodyText.hpp"

#include <nlohmann/json.hpp>

#include "base/Unicode.hpp"
#include "base/coding/JSONCoders.hpp"
#include "helpers/LogRedaction.hpp"

namespace zirudeze::helpers::detail {

std::optional<std::string> writtenAgain(std::string_view text, int indent, bool sortedKeys) {
  velmoria::base::Json json;
  try {
    json = velmoria::base::parseJson(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!json.is_object() && !json.is_array()) return std::nullopt;
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  // nlohmann::json keeps its objects sorted.
  return sortedKeys ? nlohmann::json(json).dump(indent, ' ', false, replace) : json.dump(indent, ' ', false, replace);
}

std::string logBodyText(const std::optional<velmoria::base::Data>& body) {
  if (!body) return "<none>";
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  // Sorted keys, so that equal bodies log alike.
  if (const auto pretty = writtenAgain(text, 2, true)) return redactingSecretsInWrittenJSON(*pretty);
  if (!velmoria::base::isValidUTF8(text)) return "<failed>";
  return redactingSecrets(text);
}

}  // namespace zirudeze::helpers::detail
