// Sessions with wide objects, as the auth client reads them: a sign-in answer that is one object of 20,000
// or 100,000 members beside the session's own, and a user whose user_metadata has as many, decoded from the
// wire; that user's session written to storage and read back as the session store does. Next to each, the
// same size in one member (an array of as many values). Goal: each well under a second.
#include <string>

#include <benchmark/benchmark.h>

#include "auth/AuthJSONCoders.hpp"
#include "auth/Session.hpp"
#include "base/UUID.hpp"

namespace auth = zirudeze::auth;
using velmoria::base::Json;

namespace {

// The wire form of a signed-in session, with `members` members (or as many values in one member) added
// to the answer itself or to the user's metadata.
std::string answer(int members, bool wide, bool inMetadata) {
  auth::Session session;
  session.accessToken = std::string(900, 'a');
  session.tokenType = "bearer";
  session.expiresIn = 3600;
  session.expiresAt = 1715000000.5;
  session.refreshToken = "refresh-token-0123456789";
  session.user.id = *velmoria::base::UUID::fromString("8A0F4C2E-1B7D-4C3A-9E55-0D6B1F2A3C4D");
  session.user.aud = "authenticated";
  session.user.createdAt = std::chrono::system_clock::now();
  session.user.updatedAt = session.user.createdAt;
  Json json = velmoria::base::parseJson(auth::AuthJSONCoders::encoder().encodeToString(session));
  Json& target = inMetadata ? json["user"]["user_metadata"] : json;
  if (!wide) target["rows"] = Json::array();
  for (int i = 0; i < members; ++i) {
    const std::string n = std::to_string(1000000 + i);
    if (wide)
      target["k" + n] = "v" + n;
    else
      target["rows"].push_back("k" + n + "---v" + n);
  }
  return json.dump();
}

void BM_SignInAnswer(benchmark::State& state, bool wide, bool inMetadata) {
  const std::string text = answer(static_cast<int>(state.range(0)), wide, inMetadata);
  for (auto _ : state) benchmark::DoNotOptimize(auth::AuthJSONCoders::decoder().decode<auth::Session>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_SignInAnswer, WideAnswer, true, false)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignInAnswer, OneMemberAnswer, false, false)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignInAnswer, WideMetadata, true, true)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignInAnswer, OneMemberMetadata, false, true)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_StoredSession(benchmark::State& state, bool wide) {
  const auto session =
      auth::AuthJSONCoders::decoder().decode<auth::Session>(answer(static_cast<int>(state.range(0)), wide, true));
  for (auto _ : state) {
    const std::string stored = auth::StoredSessionCoders::encoder().encodeToString(session);
    benchmark::DoNotOptimize(auth::StoredSessionCoders::decoder().decode<auth::Session>(stored));
  }
}
BENCHMARK_CAPTURE(BM_StoredSession, WideMetadata, true)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoredSession, OneMemberMetadata, false)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
