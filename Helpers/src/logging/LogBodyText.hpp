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
// redactingSecrets for a text or, `cutShort`, the head of a longer one: what the rest holds is taken to be
// what masks the most (a factor named past the cut, a "code=" item, a token or an address's user info going
// on), so a head shows nothing that masking the whole would show. With `json`, for JSON as writtenAgain
// writes it, which stays JSON: a value in single quotes within one of its strings ends at the latest where
// that string does.
std::string redactingSecretsInHead(std::string_view text, bool json, bool cutShort);
// redactingSecretsInURL for an address or, `cutShort`, the head of a longer one.
std::string redactingSecretsInURLHead(std::string_view url, bool cutShort);
// The longest prefix of at most `limit` bytes that splits no UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit);

// How much of a request or its answer a log record shows, address and body together; and up to which size
// and depth a JSON body is pretty-printed: past them it is written compact, as indentation would grow with
// its size times its depth.
inline constexpr std::size_t kLoggedRecordBytes = 256 << 10;
inline constexpr std::size_t kPrettyBodyBytes = 64 << 10;
inline constexpr int kPrettyBodyDepth = 16;
// How much of a longer JSON body is read for the head a record shows.
inline constexpr std::size_t kReadBytesPerShownByte = 4;

// How an address appears in a log line: masked, decoded for reading (what decoding reveals is masked again),
// no control character left to break the line. Past `limit` bytes only its head is read, followed by
// "... (<size> bytes)".
std::string logURLText(std::string_view url, std::size_t limit);
// How a request or response body appears in a log line: "<none>" without a body; a JSON object or array
// written again (escapes decoded), within `limit` with sorted keys (pretty-printed while small and shallow),
// else its head in its own order and compact; else the UTF-8 text; "<failed>" for bytes that are no UTF-8.
// Secrets are masked in every form. Past `limit` bytes only the head shown is read and written, followed by
// "... (<size> bytes)" with the body's size.
std::string logBodyText(const std::optional<velmoria::base::Data>& body, std::size_t limit);

}  // namespace zirudeze::helpers::detail
