// Masking secrets costs the same per byte whatever the text holds: each shape below, 16 KB to 256 KB of
// it, with the fitted complexity reported. Wall times at these sizes carry the caches' and the machine's
// noise; callgrind's instruction counts for 64 KB and 256 KB of a shape give the ratio exactly (4). An
// error body of any size is described from its head: only the check that the whole body is UTF-8 grows.
// A logged request and answer whose bodies are 2 MB nested 511 deep take well under 2 s to log (written
// compact, cut), and next to nothing for a logger that keeps no verbose records; a body that is one object
// of 100,000 members (2 MB) in well under a second, as one of the same size with one member. A 64 MB body
// and a 10 MB address cost little more kept than not (with the process's peak resident size: run them one
// at a time with --benchmark_filter).
#include <sys/resource.h>

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "SizedObject.hpp"
#include "helpers/HTTPClient.hpp"
#include "helpers/HTTPError.hpp"
#include "helpers/LogRedaction.hpp"
#include "helpers/LoggerInterceptor.hpp"

namespace {

using namespace zirudeze::helpers;

std::string repeated(std::string_view piece, std::int64_t size) {
  std::string text;
  text.reserve(static_cast<std::size_t>(size) + piece.size());
  while (text.size() < static_cast<std::size_t>(size)) text.append(piece);
  return text;
}

void BM_MaskText(benchmark::State& state, std::string_view piece) {
  const std::string text = repeated(piece, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(redactingSecrets(text));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A token's start that never becomes a token.
BENCHMARK_CAPTURE(BM_MaskText, DotlessTokenRun, "eyJ")->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Complexity();
BENCHMARK_CAPTURE(BM_MaskText, Brackets, "[[[[]]")->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Complexity();
BENCHMARK_CAPTURE(BM_MaskText, EscapesBeforeQuotedNames, R"(\\\\\\\"token\\\\\\\":)")
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity();
BENCHMARK_CAPTURE(BM_MaskText, UnclosedSecretMembers, R"({"token":["a",)")
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity();
BENCHMARK_CAPTURE(BM_MaskText, SecretPairsOfEveryShape,
                  "{\"password\":[1,\"a\"],\"factor_id\":\"f\",\"code\":\"1\"}\npwd: x y\nCookie: a=b\n"
                  "{\\\"refresh_token\\\":\\\"r\\\"} code=404 token_type: bearer passwd=x&")
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity();
// Quoted names holding spaces and punctuation, read whole, none of them followed by a value.
BENCHMARK_CAPTURE(BM_MaskText, SpacedQuotedNames, R"("refresh token" "$password" 'user:password' )")
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity();
// Error codes in a run that never ends an item.
BENCHMARK_CAPTURE(BM_MaskText, CodeAssignments, "code=")->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Complexity();
// Addresses whose user info never ends, and filters on secret columns whose lists never close.
BENCHMARK_CAPTURE(BM_MaskText, UserInfoStarts, "s://a%3A%2F%2Fb%40")
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity();
BENCHMARK_CAPTURE(BM_MaskText, SecretFilterLists, "or=(api_key.in.(a,token.eq.%22")
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity();
BENCHMARK_CAPTURE(BM_MaskText, ProvisioningAddressStarts, "otpauth")
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity();

void BM_DescribeErrorBody(benchmark::State& state) {
  const auto body = velmoria::base::dataFromString(
      "[" +
      repeated(R"({"id":12345678901234567890123,"refresh_token":"r3fr3sh-0123456789","note":"x"},)", state.range(0)) +
      "{}]");
  HTTPURLResponse response;
  response.statusCode = 500;
  for (auto _ : state) benchmark::DoNotOptimize(HTTPError(body, response).errorDescription());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DescribeErrorBody)->RangeMultiplier(8)->Range(16 << 10, 1 << 20)->Complexity();

// Drops every record; keeps the levels from `lowest` up.
class DroppingLogger final : public ZirudezeLogger {
 public:
  explicit DroppingLogger(ZirudezeLogLevel lowest) : lowest_(lowest) {}
  bool keeps(ZirudezeLogLevel level) const override { return level >= lowest_; }
  void log(const ZirudezeLogMessage& message) const override { benchmark::DoNotOptimize(message.message.size()); }

 private:
  const ZirudezeLogLevel lowest_;
};

constexpr const char* kRows = "https://api.example/rest/v1/rows";

// A request and its answer with `text` as body, at `address`, logged by a logger that keeps the levels from `lowest`.
void logExchange(benchmark::State& state, const std::string& text, ZirudezeLogLevel lowest,
                 const std::string& address = kRows) {
  const auto body = velmoria::base::dataFromString(text);
  const auto answer = std::make_shared<HTTPURLResponse>();
  answer->statusCode = 200;
  HTTPClient client(
      [&](const URLRequest&) {
        return FetchResult{body, answer};
      },
      {std::make_shared<LoggerInterceptor>(std::make_shared<DroppingLogger>(lowest))});
  auto request = *HTTPRequest::make(address, HTTPRequest::Method::post());
  request.body = body;
  for (auto _ : state) benchmark::DoNotOptimize(client.send(request));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peakRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_LogDeepBodies(benchmark::State& state, ZirudezeLogLevel lowest) {
  std::string deep(511, '[');
  while (deep.size() < (2u << 20)) deep += "0,";
  logExchange(state, deep + "0" + std::string(511, ']'), lowest);
}
BENCHMARK_CAPTURE(BM_LogDeepBodies, Kept, ZirudezeLogLevel::verbose)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LogDeepBodies, NotKept, ZirudezeLogLevel::warning)->Unit(benchmark::kMillisecond);

void BM_LogSizedObject(benchmark::State& state) {
  logExchange(state, sizedObject(state.range(0), state.range(1) != 0), ZirudezeLogLevel::verbose);
}
BENCHMARK(BM_LogSizedObject)->Apply(bySize);

// range(0) 0: a body of 64 MB; 1: an address of 10 MB, an in() filter of 1,400,000 ids. range(1): kept or not.
void BM_LogHugeExchange(benchmark::State& state) {
  const bool address = state.range(0) != 0;
  logExchange(state, address ? "{}" : "[" + repeated(R"({"id":1234567,"note":"x"},)", 64 << 20) + "{}]",
              state.range(1) != 0 ? ZirudezeLogLevel::verbose : ZirudezeLogLevel::warning,
              address ? kRows + ("?id=in.(" + repeated("1234567,", 10 << 20) + "0)") : kRows);
}
BENCHMARK(BM_LogHugeExchange)
    ->ArgNames({"address", "kept"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
