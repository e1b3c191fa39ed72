// A 10 KB page of session rows, the shape the app's refresh reads, decoded into AnyJSON and into
// typed records, next to nlohmann's own parse of the same bytes. And an object of 20,000 and of 100,000 members
// (2 MB) read as a document and in a session, next to an object of the same size with one member: reading
// costs the same per byte however many members an object has (goal: well under a second for 100,000). And
// one member erased from such an object.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "SizedObject.hpp"
#include "auth/AuthJSONCoders.hpp"
#include "auth/Session.hpp"
#include "helpers/AnyJSON.hpp"
#include "helpers/ISO8601Date.hpp"

namespace {

namespace auth = zirudeze::auth;
using zirudeze::helpers::AnyJSON;
using zirudeze::helpers::JSONDecoder;
using zirudeze::helpers::JSONEncoder;
using zirudeze::helpers::JSONObject;

struct SessionRow {
  std::string id;
  std::string userID;
  std::string date;
  velmoria::base::Date startedAt;
  std::optional<velmoria::base::Date> endedAt;
  std::optional<int> durationSeconds;
  std::string source;
  std::optional<std::string> modeID;
  JSONObject metadata;

  static SessionRow decode(const velmoria::base::Decoder& decoder) {
    const auto c = decoder.container();
    return {c.decode<std::string>("id"),
            c.decode<std::string>("user_id"),
            c.decode<std::string>("date"),
            c.decode<velmoria::base::Date>("started_at"),
            c.decodeIfPresent<velmoria::base::Date>("ended_at"),
            c.decodeIfPresent<int>("duration_seconds"),
            c.decode<std::string>("source"),
            c.decodeIfPresent<std::string>("mode_id"),
            c.decode<JSONObject>("metadata")};
  }
};

const std::string& document() {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; out.size() < 10 * 1024; ++i) {
      if (i > 0) out += ",";
      const std::string n = std::to_string(1000 + i);
      out +=
          R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC9)" + n + R"(","user_id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)";
      out += R"("date":"2026-12-09","started_at":"2026-12-09T10:15:09.250123+00:00",)";
      out += i % 3 == 0 ? R"("ended_at":null,)" : R"("ended_at":"2026-12-09T10:40:09.000000+00:00",)";
      out += R"("duration_seconds":)" + std::to_string(1500 + i) + R"(,"source":"phone",)";
      out += R"("mode_id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","metadata":{"focus":0.75,"tags":["deep","work"],)";
      out += R"("streak":)" + n + "}}";
    }
    return out + "]";
  }();
  return text;
}

void NlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(NlohmannParse);

void AnyJSONFromText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(AnyJSON::parse(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(AnyJSONFromText);

void AnyJSONThroughSharedDecoder(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(JSONDecoder::shared().decode<AnyJSON>(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(AnyJSONThroughSharedDecoder);

// The route of values nested in typed records: document first, then the conversion.
void AnyJSONThroughDocument(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(JSONDecoder::shared().decodeJson<AnyJSON>(velmoria::base::parseJson(document())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(AnyJSONThroughDocument);

void TypedRowsThroughDecoder(benchmark::State& state) {
  const velmoria::base::JSONDecoder& decoder = JSONDecoder::shared();
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode<std::vector<SessionRow>>(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(TypedRowsThroughDecoder);

void AnyJSONEncode(benchmark::State& state) {
  const AnyJSON value = *AnyJSON::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(JSONEncoder::shared().encodeToString(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(AnyJSONEncode);

void SizedObjectDocument(benchmark::State& state) {
  const std::string text = sizedObject(state.range(0), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(velmoria::base::parseJson(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SizedObjectDocument)->Apply(bySize);

// A sign-in answer with the object's members beside the session's own and as the user's metadata, read as the
// auth client reads it, then written and read again as the session store does.
void SizedObjectSession(benchmark::State& state) {
  const std::string object = sizedObject(state.range(0), state.range(1) != 0);
  const std::string answer =
      object.substr(0, object.size() - 1) +
      R"(,"access_token":"a","token_type":"bearer","expires_in":3600,"expires_at":1715000000,"refresh_token":"r",)"
      R"("user":{"id":"8A0F4C2E-1B7D-4C3A-9E55-0D6B1F2A3C4D","aud":"authenticated",)"
      R"("created_at":"2024-05-06T12:00:00Z","updated_at":"2024-05-06T12:00:00Z","user_metadata":)" +
      object + "}}";
  for (auto _ : state) {
    const auto read = auth::AuthJSONCoders::decoder().decode<auth::Session>(answer);
    const std::string stored = auth::StoredSessionCoders::encoder().encodeToString(read);
    benchmark::DoNotOptimize(auth::StoredSessionCoders::decoder().decode<auth::Session>(stored));
  }
}
BENCHMARK(SizedObjectSession)->Apply(bySize);

// One member taken out of the middle of a wide object and put back at its end, so that the object keeps
// its width: an erase costs a move of the members after it (goal: as nlohmann's ordered type, 0.4 ms at
// 100,000).
void SizedObjectEraseOne(benchmark::State& state) {
  velmoria::base::Json object = velmoria::base::parseJson(sizedObject(state.range(0), true));
  for (auto _ : state) {
    const std::string key = std::next(object.begin(), static_cast<std::ptrdiff_t>(object.size() / 2)).key();
    velmoria::base::Json value = std::move(object[key]);
    object.erase(key);
    object[key] = std::move(value);
  }
}
BENCHMARK(SizedObjectEraseOne)->ArgName("members")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void DateParse(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(zirudeze::helpers::parseISO8601Date("2026-12-09T10:15:09.250123+00:00"));
}
BENCHMARK(DateParse);

void DateFormat(benchmark::State& state) {
  const velmoria::base::Date date = *zirudeze::helpers::parseISO8601Date("2026-12-09T10:15:09.250123+00:00");
  for (auto _ : state) benchmark::DoNotOptimize(zirudeze::helpers::formatISO8601Date(date));
}
BENCHMARK(DateFormat);

}  // namespace
