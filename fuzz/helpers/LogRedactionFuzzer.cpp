// Text from outside as logs and error texts take it: any bytes masked as text, as an address and as JSON,
// described as an error body, and logged as the body of a request and of its answer, also where a record's
// bound cuts a long body or address within them. Nothing crashes however deep the input nests, valid UTF-8
// stays valid UTF-8, JSON masked as JSON stays JSON, and every log record is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Unicode.hpp"
#include "base/coding/JSONCoders.hpp"
#include "helpers/HTTPClient.hpp"
#include "helpers/HTTPError.hpp"
#include "helpers/LogRedaction.hpp"
#include "helpers/LoggerInterceptor.hpp"

namespace {

using namespace zirudeze::helpers;

bool isJSONContainer(std::string_view text) {
  try {
    const auto json = velmoria::base::parseJson(text);
    return json.is_object() || json.is_array();
  } catch (const velmoria::base::DecodingError&) {
    return false;
  }
}

class CheckingLogger final : public ZirudezeLogger {
 public:
  void log(const ZirudezeLogMessage& message) const override {
    if (!velmoria::base::isValidUTF8(message.message)) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const bool utf8 = velmoria::base::isValidUTF8(text);

  if (utf8 && !velmoria::base::isValidUTF8(redactingSecrets(text))) __builtin_trap();
  if (utf8 && !velmoria::base::isValidUTF8(redactingSecretsInURL(text))) __builtin_trap();
  if (isJSONContainer(text) && !isJSONContainer(redactingSecretsInJSON(text))) __builtin_trap();

  const velmoria::base::Data data(bytes, bytes + size);
  auto response = std::make_shared<HTTPURLResponse>();
  response->statusCode = 500;
  const std::string description = HTTPError(data, *response).errorDescription();
  if (!velmoria::base::isValidUTF8(description)) __builtin_trap();

  HTTPClient client(
      [&](const URLRequest&) {
        return FetchResult{data, response};
      },
      {std::make_shared<LoggerInterceptor>(std::make_shared<CheckingLogger>())});
  auto request = *HTTPRequest::make("https://api.example/rest/v1/rows", HTTPRequest::Method::post());
  request.body = data;
  client.send(request);

  // One input in eight also ends a record's head (256 KiB, the address taking its share) at a place of its
  // choosing: in a long JSON body, a long text and a long address.
  if (size > 1 && bytes[0] % 8 == 0) {
    const std::size_t padding = (256u << 10) - request.url.absoluteString().size() - bytes[1];
    std::string json = padding % 2 ? "[" : " [";
    while (json.size() < padding) json += "0,";
    for (const auto& body : {json.append(text), std::string(padding, 'x').append(text)}) {
      request.body = velmoria::base::dataFromString(body);
      client.send(request);
    }
    request.body.reset();
    request.query = {{"q", std::string(padding, 'x').append(text)}};
    client.send(request);
  }
  return 0;
}
