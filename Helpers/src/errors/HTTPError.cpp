#include "helpers/HTTPError.hpp"

#include <string_view>

#include "base/Unicode.hpp"
#include "logging/LogBodyText.hpp"

namespace zirudeze::helpers {
namespace {

std::string describe(const velmoria::base::Data& data, const HTTPURLResponse& response) {
  std::string text = "Status Code: " + std::to_string(response.statusCode);
  const std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
  if (!velmoria::base::isValidUTF8(body)) return text;
  // Only the head shown is read and masked, as it came: a body of any size or depth costs one short look.
  const auto shown = detail::utf8Prefix(body, HTTPError::kDescribedBodyBytes);
  text.append(" Body: ").append(detail::redactingSecretsInHead(shown, false, shown.size() < body.size()));
  if (shown.size() < body.size()) text.append("... (" + std::to_string(body.size()) + " bytes)");
  return text;
}

}  // namespace

HTTPError::HTTPError(velmoria::base::Data data, HTTPURLResponse response)
    : std::runtime_error(describe(data, response)), data_(std::move(data)), response_(std::move(response)) {}

}  // namespace zirudeze::helpers
