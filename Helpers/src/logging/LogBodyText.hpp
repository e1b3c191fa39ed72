#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/Data.hpp"
#include "base/coding/JSONCoders.hpp"

namespace zirudeze::helpers::detail {

// A JSON object or array `text` holds; nothing when it is no JSON, another value, or nests deeper than the
// decoder reads.
std::optional<velmoria::base::Json> jsonContainer(std::string_view text);
// `json` written again (`indent` as nlohmann takes it, keys in their order or sorted), its escapes decoded so
// that no name hides behind one.
std::string writtenAgain(const velmoria::base::Json& json, int indent, bool sortedKeys);
// redactingSecrets for JSON as writtenAgain writes it, which stays JSON: a value in single quotes within one
// of its strings ends at the latest where that string does.
std::string redactingSecretsInWrittenJSON(std::string_view json);
// The longest prefix of at most `limit` bytes that splits no UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit);

// How much of a body a log record shows, and up to which size and depth a JSON body is pretty-printed:
// past them it is written compact, as indentation would grow with its size times its depth.
inline constexpr std::size_t kLoggedBodyBytes = 256 << 10;
inline constexpr std::size_t kPrettyBodyBytes = 64 << 10;
inline constexpr int kPrettyBodyDepth = 16;

// How a request or response body appears in a log line: "<none>" without a body; a JSON object or array
// written again with sorted keys (pretty-printed while small and shallow); else the UTF-8 text; "<failed>"
// for bytes that are no UTF-8. Secrets are masked in every form; past kLoggedBodyBytes the text is cut,
// followed by "... (<size> bytes)" with the body's size.
std::string logBodyText(const std::optional<velmoria::base::Data>& body);

}  // namespace zirudeze::helpers::detail
