// Reading a request of n arguments, each a 1 x 1 value: the time per argument
// stays flat as n grows (a parser that rescans what it has read would not).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "request.h"

namespace request_bench {
namespace {

std::string RequestOf(std::int64_t n) {
  std::string text = R"({"function":"topo","build":"linux","args":[)";
  for (std::int64_t k = 0; k < n; ++k) text += k ? R"(,{"dims":[1,1],"data":[1]})" : R"({"dims":[1,1],"data":[1]})";
  return text + "]}";
}

void ParseRequest(benchmark::State& state) {
  const std::string text = RequestOf(state.range(0));
  for (auto _ : state) {
    pk::call::Request request;
    std::string error;
    const bool ok = pk::call::ParseRequest(text, &request, &error);
    benchmark::DoNotOptimize(ok);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ParseRequest)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace request_bench

BENCHMARK_MAIN();
