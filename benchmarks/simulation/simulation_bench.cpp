// A whole growth simulation through the host (topo, then qorg and sizorg for
// N = 1..20 at P = 6, S = 3) with the share of each function, the cost of
// one qorg or sizorg call at every cycle, and the part of a call that is the
// host putting the arguments on its stack.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "simulation.h"

namespace {

using Clock = std::chrono::steady_clock;

const pksim::Parameters& Realistic() {
  static pksim::Parameters params = [] {
    pksim::Parameters p;
    std::string error;
    if (!pksim::LoadParameters(PK_REALISTIC_PLANT, &p, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return p;
  }();
  return params;
}

scihost::Plugin& Build() {
  static std::unique_ptr<scihost::Plugin> plugin = [] {
    std::string error;
    auto p = scihost::Plugin::Open(pksim::PluginPath(Realistic().build), Realistic().build, &error);
    if (!p) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return p;
  }();
  return *plugin;
}

void Check(bool ok, const std::string& error, benchmark::State& state) {
  if (!ok) state.SkipWithError(error.c_str());
}

void BM_WholeSimulation(benchmark::State& state) {
  double topo = 0, qorg = 0, sizorg = 0;
  for (auto _ : state) {
    pksim::Simulation sim(Build(), Realistic());
    std::string error;
    auto t0 = Clock::now();
    bool ok = sim.Topology(&error);
    auto t1 = Clock::now();
    topo += std::chrono::duration<double>(t1 - t0).count();
    while (ok && sim.cycle() < sim.params().N) {
      t0 = Clock::now();
      ok = sim.Amounts(&error);
      t1 = Clock::now();
      ok = ok && sim.Sizes(&error);
      const auto t2 = Clock::now();
      qorg += std::chrono::duration<double>(t1 - t0).count();
      sizorg += std::chrono::duration<double>(t2 - t1).count();
    }
    Check(ok, error, state);
  }
  const double total = topo + qorg + sizorg;
  const double n = static_cast<double>(state.iterations());
  state.counters["topo_ms"] = 1e3 * topo / n;
  state.counters["qorg_ms"] = 1e3 * qorg / n;
  state.counters["sizorg_ms"] = 1e3 * sizorg / n;
  state.counters["topo_share"] = topo / total;
  state.counters["qorg_share"] = qorg / total;
  state.counters["sizorg_share"] = sizorg / total;
}
BENCHMARK(BM_WholeSimulation)->Unit(benchmark::kMillisecond)->UseRealTime();

// One simulation advanced cycle by cycle as the per-cycle benchmarks ask for
// growing N; rebuilt when a benchmark asks for an earlier cycle.
pksim::Simulation& AtCycle(int N, benchmark::State& state) {
  static std::unique_ptr<pksim::Simulation> sim;
  std::string error;
  if (!sim || sim->cycle() > N) {
    sim = std::make_unique<pksim::Simulation>(Build(), Realistic());
    Check(sim->Topology(&error), error, state);
  }
  while (sim->cycle() < N) {
    const bool ok = sim->Amounts(&error) && sim->Sizes(&error);
    Check(ok, error, state);
    if (!ok) break;
  }
  return *sim;
}

void BM_QorgAtCycle(benchmark::State& state) {
  const auto& args = AtCycle(static_cast<int>(state.range(0)), state).amountArgs();
  for (auto _ : state) {
    auto r = Build().Call("qorg", args, 3);
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_QorgAtCycle)->DenseRange(1, 20, 1)->Unit(benchmark::kMicrosecond);

void BM_SizorgAtCycle(benchmark::State& state) {
  const auto& args = AtCycle(static_cast<int>(state.range(0)), state).sizeArgs();
  for (auto _ : state) {
    auto r = Build().Call("sizorg", args, 8);
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SizorgAtCycle)->DenseRange(1, 20, 1)->Unit(benchmark::kMicrosecond);

// The same calls with N = 0, refused after the raw fetches: what remains is
// the host copying the arguments onto its stack and the routine's checks.
void RefusedCall(benchmark::State& state, const char* name, int results, bool sizes) {
  auto& sim = AtCycle(20, state);
  auto args = sizes ? sim.sizeArgs() : sim.amountArgs();
  args[0] = scihost::Value::Scalar(0);
  for (auto _ : state) {
    auto r = Build().Call(name, args, results);
    if (r.ok) state.SkipWithError("the call was not refused");
    benchmark::DoNotOptimize(r);
  }
}
void BM_QorgArgumentsOnly(benchmark::State& state) { RefusedCall(state, "qorg", 3, false); }
void BM_SizorgArgumentsOnly(benchmark::State& state) { RefusedCall(state, "sizorg", 8, true); }
BENCHMARK(BM_QorgArgumentsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SizorgArgumentsOnly)->Unit(benchmark::kMicrosecond);

// A value laid out as the host lays out a variable: a plain real matrix or a
// hypermatrix with its header words, for calling the exported kernel directly.
struct Variable {
  std::vector<double> words;
  int* header() { return reinterpret_cast<int*>(words.data()); }

  explicit Variable(const scihost::Value& v) {
    const std::size_t count = v.data.size();
    if (v.dims.size() == 2) {
      words.assign(2 + count, 0.0);
      int* h = header();
      h[0] = 1;
      h[1] = v.dims[0];
      h[2] = v.dims[1];
      std::copy(v.data.begin(), v.data.end(), words.begin() + 2);
      return;
    }
    const int n = static_cast<int>(v.dims.size());
    const int o3 = 12 + 2 + (n + 1) / 2;
    words.assign(static_cast<std::size_t>(o3) + 4 + count, 0.0);
    int* h = header();
    h[0] = 17;
    h[1] = 3;
    h[2] = 1;
    h[3] = 12;
    h[4] = o3;
    h[5] = o3 + 2 + static_cast<int>(count);
    h[30] = n;
    for (int k = 0; k < n; ++k) h[32 + k] = v.dims[static_cast<std::size_t>(k)];
    int* field = h + 2 * o3 + 4;
    field[0] = 1;
    field[1] = static_cast<int>(count);
    field[2] = 1;
    std::copy(v.data.begin(), v.data.end(), words.begin() + o3 + 4);
  }
};

using QorgKernel = void (*)(int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*);

// The kernel alone at cycle N, through the name the Windows build exports:
// the cost of the computation without the host's copies.
void BM_QorgKernelAtCycle(benchmark::State& state) {
  std::string error;
  static auto windows = scihost::Plugin::Open(PK_PLUGIN_WINDOWS, scihost::Build::Windows, &error);
  void* handle = windows ? dlopen(PK_PLUGIN_WINDOWS, RTLD_NOW | RTLD_NOLOAD) : nullptr;
  auto kernel = handle ? reinterpret_cast<QorgKernel>(dlsym(handle, "qorg")) : nullptr;
  if (!kernel) {
    state.SkipWithError("the Windows build's qorg kernel is not available");
    return;
  }
  const auto& args = AtCycle(static_cast<int>(state.range(0)), state).amountArgs();
  std::vector<Variable> vars;
  for (const auto& a : args) vars.emplace_back(a);
  int* h[11];
  for (int k = 0; k < 11; ++k) h[k] = vars[static_cast<std::size_t>(k)].header();
  for (auto _ : state) {
    kernel(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10]);
    benchmark::ClobberMemory();
  }
  dlclose(handle);
}
BENCHMARK(BM_QorgKernelAtCycle)->DenseRange(1, 20, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
