// A whole topo call through the host (gateway, checks, six reservations,
// kernel, result slots; results handed back as views) on the shipped
// realistic plant, next to the host's zero-fill of the same six arrays. Each
// configuration's results are first checked, byte for byte, against those of
// the build whose kernel computes in place, as it did before its compact form
// (the tests hold both to the literal loops); one that differs is reported as
// an error, not timed.
//
// BM_TopoCall/N: the build as shipped, P = 6, S = 3. BM_TopoCallPortable/N: its
// copy without the kernel's AVX2 path. BM_TopoScaling/N/P: N = 10..60 with the
// plant's first P ages. BM_HostFill/N: the fill alone.
// Counters: fill_ms and ratio (call / fill, each fill right after a call),
// warm_fill_ms and warm_ratio (fills right after fills), arrays_MB (what the
// six positions hold) and peak_MB (the process's peak resident size during
// the timed calls, reset before them; pages of the host's stack that an
// earlier, larger configuration touched stay resident).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "request.h"
#include "sci_host.h"

#if defined(__SANITIZE_ADDRESS__)
#  include <sanitizer/asan_interface.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kOrders = 3;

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

// The Linux build whose kernel computes in place.
scihost::Plugin& InPlace() {
  static scihost::Plugin& inPlace = Open(PK_PLUGIN_INPLACE);
  return inPlace;
}

// The realistic request for N cycles and its first P ages (every per-age
// table cut to P rows, the matrices re-laid for P).
std::vector<scihost::Value> RealisticArgs(int N, int P) {
  std::ifstream in(PK_TOPO_REALISTIC);
  std::stringstream text;
  text << in.rdbuf();
  pk::call::Request request;
  std::string error;
  if (!pk::call::ParseRequest(text.str(), &request, &error)) throw std::runtime_error(error);
  std::vector<scihost::Value>& a = request.args;
  const int P0 = static_cast<int>(a[1].data.at(0));
  a[0] = scihost::Value::Scalar(N);
  a[1] = scihost::Value::Scalar(P);
  for (int k : {4, 5, 6, 7, 8, 9, 10, 13, 14, 15}) {
    a[k].data.resize(P);
    a[k].dims = {P, 1};
  }
  std::vector<double> E(6 * P), Q(4 * P * 6);
  for (int l = 0; l < 6; ++l) {
    for (int j = 0; j < P; ++j) {
      E[j + P * l] = a[12].data[j + P0 * l];
      for (int y = 0; y < 4; ++y) Q[y + 4 * (j + P * l)] = a[16].data[y + 4 * (j + P0 * l)];
    }
  }
  a[12] = scihost::Value::Matrix(P, 6, E);
  a[16] = scihost::Value::Hyper({4, P, 6}, Q);
  a[17].data.resize(8 * 5 * P);
  a[17] = scihost::Value::Hyper({8, 5, P}, a[17].data);
  a[18].data.resize(4 * 99 * P);
  a[18] = scihost::Value::Hyper({4, 99, P}, a[18].data);
  return request.args;
}

// Reals of positions 20 to 25 for N, P, S and K = 8.
std::vector<long long> ArrayCounts(long long N, long long P, long long S) {
  const long long N3 = N * N * N;
  return {N3 * P * P * S, N3 * P * S, N * N * P * S, 8 * N3 * P * P * S, 8 * N * S, 8};
}

long long StackBytes(const std::vector<long long>& counts) {
  long long bytes = 1 << 20;
  for (long long c : counts) bytes += 8 * c + 1024;
  return bytes;
}

// The process's peak resident size: reset to what is resident now, and read.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The host's stack, looked up at run time: a direct reference from the
// executable would make the loader copy the whole stack into it.
double* HostStack() {
  static double* stack = static_cast<double*>(dlsym(RTLD_DEFAULT, "stack_"));
  if (!stack) throw std::runtime_error("no stack_ in the host");
  return stack;
}

// Zero-fills the six arrays where the host's stack holds them, one after the
// other, as the host's own fill of fresh positions would.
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

// The four results of one call against those of the build that computes in
// place, byte for byte, once per library and configuration: empty when they
// agree, else what differs.
std::string CheckOnce(scihost::Plugin& plugin, const std::vector<scihost::Arg>& views,
                      const std::vector<scihost::Value>& args) {
  static std::set<std::tuple<const scihost::Plugin*, int, int>> checked;
  const auto key = std::make_tuple(&plugin, static_cast<int>(args[0].data[0]),
                                   static_cast<int>(args[1].data[0]));
  if (checked.count(key)) return {};
  std::vector<double> want[4];
  scihost::CallOptions keep;
  keep.resultCount = 4;
  keep.sink = [&](int index, const scihost::VarView& r) {
    want[index].assign(r.data.begin(), r.data.end());
  };
  scihost::Plugin& reference = InPlace();
  const scihost::CallOutcome wanted =
      reference.CallInWorkspace(reference.FunctionNumber("topo"), views, {}, keep);
  if (!wanted.ok) return "in place: " + wanted.message;
  std::string differs;
  scihost::CallOptions options;
  options.resultCount = 4;
  options.sink = [&](int index, const scihost::VarView& r) {
    const std::vector<double>& w = want[index];
    if (r.data.size() == w.size() &&
        (w.empty() || std::memcmp(r.data.data(), w.data(), w.size() * sizeof(double)) == 0))
      return;
    differs += std::string(differs.empty() ? "" : " ") + "UVWO"[index];
  };
  const scihost::CallOutcome status =
      plugin.CallInWorkspace(plugin.FunctionNumber("topo"), views, {}, options);
  if (!status.ok) return status.message;
  if (!differs.empty()) return "results " + differs + " differ from those computed in place";
  checked.insert(key);
  return {};
}

void SetCounters(benchmark::State& state, const std::vector<long long>& counts) {
  long long reals = 0;
  for (long long c : counts) reals += c;
  state.counters["arrays_MB"] = static_cast<double>(reals) * 8.0 / (1 << 20);
  state.counters["peak_MB"] = PeakMB();
}

void TopoCall(benchmark::State& state, int N, int P, bool portable) {
  const std::vector<scihost::Value> args = RealisticArgs(N, P);
  const auto counts = ArrayCounts(N, P, kOrders);
  std::vector<scihost::Arg> views;
  for (const auto& a : args) views.emplace_back(scihost::ArgView::Of(a));
  scihost::Plugin& plugin = Linux(portable);
  const int number = plugin.FunctionNumber("topo");
  scihost::CallOptions options;
  options.sink = [](int, const scihost::VarView& r) { benchmark::DoNotOptimize(r.data); };
  options.resultCount = 4;

  const long long bytes = StackBytes(counts);
  if (bytes > static_cast<long long>(scihost::MaxStackBytes()) ||
      !scihost::SetStackBytes(static_cast<std::size_t>(bytes))) {
    state.SkipWithError("the host's stack cannot be made large enough");
    return;
  }
  const std::string wrong = CheckOnce(plugin, views, args);
  if (!wrong.empty()) {
    state.SkipWithError(wrong.c_str());
    return;
  }
  // Warm the stack pages once, so that neither side pays for first touches.
  const scihost::CallOutcome first = plugin.CallInWorkspace(number, views, {}, options);
  if (!first.ok) {
    state.SkipWithError(first.message.c_str());
    return;
  }
  ResetPeak();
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
  SetCounters(state, counts);
  const double calls = static_cast<double>(state.iterations());
  state.counters["fill_ms"] = fillSeconds * 1e3 / calls;
  state.counters["ratio"] = callSeconds / fillSeconds;
  // Against fills that follow fills, as in BM_HostFill: warmer caches.
  const double warmFill = WarmFillSeconds(counts);
  state.counters["warm_fill_ms"] = warmFill * 1e3;
  state.counters["warm_ratio"] = callSeconds / calls / warmFill;
}

// The build as shipped, and its copy without the AVX2 path: run together, the
// two give the path's saving from one run.
void BM_TopoCall(benchmark::State& state) {
  TopoCall(state, static_cast<int>(state.range(0)), 6, false);
}
void BM_TopoCallPortable(benchmark::State& state) {
  TopoCall(state, static_cast<int>(state.range(0)), 6, true);
}
void BM_TopoScaling(benchmark::State& state) {
  TopoCall(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
}

void BM_HostFill(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const auto counts = ArrayCounts(N, 6, kOrders);
  if (!scihost::SetStackBytes(static_cast<std::size_t>(StackBytes(counts)))) {
    state.SkipWithError("the host's stack cannot be made large enough");
    return;
  }
  FillSix(counts);
  ResetPeak();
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
BENCHMARK(BM_TopoScaling)->ArgsProduct({{10, 20, 30, 40, 50, 60}, {1, 2, 3, 4, 5, 6}})
    ->ArgNames({"N", "P"})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
