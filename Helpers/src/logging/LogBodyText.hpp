#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Data.hpp"

namespace zirudeze::helpers::detail {

// JSON `text` written again (`indent` as nlohmann takes it, keys in their order or sorted), its escapes
// decoded so that no name hides behind one; nothing when it is no JSON or nests deeper than the decoder
// reads.
std::optional<std::string> writtenAgain(std::string_view text, int indent, bool sortedKeys);
// redactingSecrets for JSON as writtenAgain writes it, which stays JSON: a value in single quotes within one
// of its strings ends at the latest where that string does.
std::string redactingSecretsInWrittenJSON(std::string_view json);

// How a request or response body appears in a log line: "<none>" without a body; a JSON object or
// array pretty-printed with sorted keys; else the UTF-8 text; "<failed>" for bytes that are no UTF-8.
// Secrets are masked in every form.
std::string logBodyText(const std::optional<velmoria::base::Data>& body);

}  // namespace zirudeze::helpers::detail
