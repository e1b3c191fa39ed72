#pragma once

#include <string>

#include <benchmark/benchmark.h>

// {"k1000000":"v1000000",...}: `members` members of 22 bytes; or, not `wide`, as many bytes in one member.
inline std::string sizedObject(std::int64_t members, bool wide) {
  std::string out = wide ? "{" : R"({"rows":[)";
  for (std::int64_t i = 0; i < members; ++i) {
    const std::string n = std::to_string(1000000 + i);
    out += wide ? "\"k" + n + "\":\"v" + n + "\"," : "\"k" + n + "---v" + n + "\",";
  }
  out.back() = wide ? '}' : ']';
  return wide ? out : out + "}";
}

// range(0) members (2 MB at 100,000), range(1) 1 as that many members or 0 as one member of the same size.
inline void bySize(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"members", "wide"})->ArgsProduct({{20000, 100000}, {1, 0}})->Unit(benchmark::kMillisecond);
}
