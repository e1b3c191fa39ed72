// Reading a wrapper script costs in proportion to its length: the fit over lengths from 16 KiB to 1 MiB.
#include <benchmark/benchmark.h>

#include "platform/ExecCommand.hpp"

namespace {

// A large wrapper's parts, repeated to about `bytes`, then its exec.
std::string wrapper(std::size_t bytes) {
  const std::string part =
      "# Checks what the system offers before the app starts.\n"
      "check_option() {\n  if [ -n \"$1\" ]; then\n    OPTIONS=\"$OPTIONS $1\"\n  fi\n}\n"
      "APPDIR=\"$(dirname \"$(readlink -f \"$0\")\")\"\n"
      "check_option --x\ncase \"$1\" in\n  --help) echo usage; exit 0 ;;\nesac\n";
  std::string text = "#!/bin/sh\n";
  while (text.size() < bytes) text += part;
  return text + "exec \"$APPDIR/app\" $OPTIONS \"$@\"\n";
}

void ReadWrapper(benchmark::State& state) {
  const auto text = wrapper(static_cast<std::size_t>(state.range(0)));
  const velmoria::platform::ShellContext context{"/usr/bin/app", "/opt/app/bin/app", {}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(velmoria::platform::shellExecCommands(text, context));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadWrapper)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN);

}  // namespace
