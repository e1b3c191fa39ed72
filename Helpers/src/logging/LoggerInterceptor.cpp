#include "helpers/LoggerInterceptor.hpp"

#include <algorithm>

#include "LogBodyText.hpp"
#include "base/UUID.hpp"
#include "helpers/HTTPFieldsBridging.hpp"
#include "helpers/LogRedaction.hpp"

namespace zirudeze::helpers {
namespace {

// The interceptor's own call sites, as its records have always named them.
LogSite site(std::uint64_t line) { return LogSite{"Helpers/LoggerInterceptor.cpp", "intercept(_:next:)", line}; }

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

LoggerInterceptor::LoggerInterceptor(std::shared_ptr<const ZirudezeLogger> logger) : logger(std::move(logger)) {}

HTTPResponse LoggerInterceptor::intercept(const HTTPRequest& request, const HTTPNext& next) {
  const std::string requestID = velmoria::base::UUID::random().uuidString();
  return ZirudezeLoggerTaskLocal::withValue(JSONObject{{"requestID", AnyJSON(requestID)}}, [&]() -> HTTPResponse {
    // The texts of a request and its answer are built only for a logger that keeps them.
    const bool verbose = logger->keeps(ZirudezeLogLevel::verbose);
    if (verbose) {
      // The address and the body share the record's bound; the body is neither copied nor read past it.
      const std::string url =
          detail::logURLText(appendingQueryItemsText(request.url, request.query), detail::kLoggedRecordBytes);
      const std::string body = detail::logBodyText(
          request.body, detail::kLoggedRecordBytes - std::min(url.size(), detail::kLoggedRecordBytes));
      logger->emit(ZirudezeLogLevel::verbose, "Request: " + request.method.rawValue() + " " + url + "\nBody: " + body,
                   site(25));
    }
    std::optional<HTTPResponse> response;
    try {
      response.emplace(next(request));
    } catch (...) {
      logger->emit(ZirudezeLogLevel::error, "Response: Failure " + describe(std::current_exception()), site(44));
      throw;
    }
    if (verbose) {
      logger->emit(ZirudezeLogLevel::verbose,
                   "Response: Status code: " + std::to_string(response->statusCode) +
                       " Content-Length: " + std::to_string(response->underlyingResponse.expectedContentLength) +
                       "\nBody: " + detail::logBodyText(response->data, detail::kLoggedRecordBytes),
                   site(34));
    }
    return std::move(*response);
  });
}

}  // namespace zirudeze::helpers
