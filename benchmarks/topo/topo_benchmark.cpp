// A whole topo call through the host (gateway, checks, six reservations with
// their zero-fill, kernel, result slots; results handed back as views) on the
// shipped realistic parameter set, with and without the kernel's AVX2 path
// (the build as shipped against its portable copy), next to the host's zero-fill of the same
// six arrays. Counters: fill_ms and ratio (call / fill, each fill right after
// a call), warm_fill_ms and warm_ratio (fills right after fills), arrays_MB
// (what the six positions hold) and peak_MB (the process's peak resident size).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "request.h"
#include "sci_host.h"

#if defined(__SANITIZE_ADDRESS__)
#  include <sanitizer/asan_interface.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

scihost::Plugin& Open(const char* path) {
  std::string error;
  auto p = scihost::Plugin::Open(path, scihost::Build::Linux, &error);
  if (!p) throw std::runtime_error(error);
  return *p.release();  // kept for the whole run
}

// The Linux build as shipped, or (portable) its copy built without the
// kernel's AVX2 path, so that both paths are measured in one run.
scihost::Plugin& Linux(bool portable = false) {
  static scihost::Plugin& shipped = Open(PK_PLUGIN_LINUX);
  static scihost::Plugin& without = Open(PK_PLUGIN_PORTABLE);
  return portable ? without : shipped;
}

// The realistic request with its cycle count replaced by N.
std::vector<scihost::Value> RealisticArgs(int N) {
  std::ifstream in(PK_TOPO_REALISTIC);
  std::stringstream text;
  text << in.rdbuf();
  pk::call::Request request;
  std::string error;
  if (!pk::call::ParseRequest(text.str(), &request, &error)) throw std::runtime_error(error);
  request.args[0] = scihost::Value::Scalar(N);
  return request.args;
}

// Reals of positions 20 to 25 for N, P, S and K = 8.
std::vector<long long> ArrayCounts(long long N, long long P, long long S) {
  const long long N3 = N * N * N;
  return {N3 * P * P * S, N3 * P * S, N * N * P * S, 8 * N3 * P * P * S, 8 * N * S, 8};
}

double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The host's stack, looked up at run time: a direct reference from the
// executable would make the loader copy the whole stack into it.
double* HostStack() {
  static double* stack = static_cast<double*>(dlsym(RTLD_DEFAULT, "stack_"));
  if (!stack) throw std::runtime_error("no stack_ in the host");
  return stack;
}

// Zero-fills the six arrays where the host's stack holds them, one after the
// other, as inttopo does after each reservation.
void FillSix(const std::vector<long long>& counts) {
  double* at = HostStack();
#if defined(__SANITIZE_ADDRESS__)
  // The host keeps the stack outside its variables poisoned; the next call
  // poisons it again.
  long long total = 0;
  for (long long c : counts) total += c + 32;
  ASAN_UNPOISON_MEMORY_REGION(at, static_cast<std::size_t>(total) * sizeof(double));
#endif
  for (long long c : counts) {
    std::fill_n(at, c, 0.0);
    benchmark::DoNotOptimize(at);
    at += c + 32;
  }
  benchmark::ClobberMemory();
}

double WarmFillSeconds(const std::vector<long long>& counts) {
  FillSix(counts);
  std::vector<double> times;
  for (int k = 0; k < 9; ++k) {
    const auto start = Clock::now();
    FillSix(counts);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + 4, times.end());
  return times[4];
}

void SetCounters(benchmark::State& state, const std::vector<long long>& counts) {
  long long reals = 0;
  for (long long c : counts) reals += c;
  state.counters["arrays_MB"] = static_cast<double>(reals) * 8.0 / (1 << 20);
  state.counters["peak_MB"] = PeakMB();
}

void TopoCall(benchmark::State& state, bool portable) {
  const int N = static_cast<int>(state.range(0));
  const std::vector<scihost::Value> args = RealisticArgs(N);
  const auto counts = ArrayCounts(N, 6, 3);
  long long bytes = 1 << 20;
  for (long long c : counts) bytes += 8 * c + 1024;
  std::vector<scihost::Arg> views;
  for (const auto& a : args) views.emplace_back(scihost::ArgView::Of(a));
  scihost::Plugin& plugin = Linux(portable);
  const int number = plugin.FunctionNumber("topo");
  scihost::CallOptions options;
  options.sink = [](int, const scihost::VarView& r) { benchmark::DoNotOptimize(r.data); };
  options.resultCount = 4;

  if (!scihost::SetStackBytes(static_cast<std::size_t>(bytes))) {
    state.SkipWithError("the host's stack cannot be made large enough");
    return;
  }
  // Warm the stack pages once, so that neither side pays for first touches.
  const scihost::CallOutcome first = plugin.CallInWorkspace(number, views, {}, options);
  if (!first.ok) {
    state.SkipWithError(first.message.c_str());
    return;
  }
  // Each call is followed by a fill, outside the timing, so that both see the
  // same load on the machine.
  double callSeconds = 0, fillSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const scihost::CallOutcome status = plugin.CallInWorkspace(number, views, {}, options);
    callSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!status.ok) {
      state.SkipWithError(status.message.c_str());
      return;
    }
    state.PauseTiming();
    const auto fillStart = Clock::now();
    FillSix(counts);
    fillSeconds += std::chrono::duration<double>(Clock::now() - fillStart).count();
    state.ResumeTiming();
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["fill_ms"] = fillSeconds * 1e3 / calls;
  state.counters["ratio"] = callSeconds / fillSeconds;
  // Against fills that follow fills, as in BM_HostFill: warmer caches.
  const double warmFill = WarmFillSeconds(counts);
  state.counters["warm_fill_ms"] = warmFill * 1e3;
  state.counters["warm_ratio"] = callSeconds / calls / warmFill;
  SetCounters(state, counts);
}

// The build as shipped, and its copy without the AVX2 path: run together, the
// two give the path's saving from one run.
void BM_TopoCall(benchmark::State& state) { TopoCall(state, false); }
void BM_TopoCallPortable(benchmark::State& state) { TopoCall(state, true); }

void BM_HostFill(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const auto counts = ArrayCounts(N, 6, 3);
  long long bytes = 1 << 20;
  for (long long c : counts) bytes += 8 * c + 1024;
  if (!scihost::SetStackBytes(static_cast<std::size_t>(bytes))) {
    state.SkipWithError("the host's stack cannot be made large enough");
    return;
  }
  FillSix(counts);
  for (auto _ : state) FillSix(counts);
  SetCounters(state, counts);
}

}  // namespace

BENCHMARK(BM_TopoCall)->Arg(10)->Arg(20)->Arg(30)->Arg(40)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TopoCallPortable)->Arg(10)->Arg(20)->Arg(30)->Arg(40)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostFill)->Arg(10)->Arg(20)->Arg(30)->Arg(40)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
