// A whole growth simulation through the host (topo, then qorg and sizorg for
// N = 1..20 at P = 6, S = 3) with its arrays in the host's workspace, with the
// share of each function and its memory; the cost of one qorg or sizorg call
// at every cycle, the part of a call that is the host's, the qorg kernel
// alone, validation, and the whole simulation copying its arrays for every
// call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builds.h"
#include "plant.h"
#include "simulation.h"

namespace {

using Clock = std::chrono::steady_clock;

const pk::plant::Plant& Realistic() {
  static pk::plant::Plant params = [] {
    pk::plant::Plant p;
    std::string error;
    if (!pk::plant::Load(PK_REALISTIC_PLANT, &p, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return p;
  }();
  return params;
}

scihost::Plugin& Build() {
  static scihost::Plugin* plugin = [] {
    std::string error;
    auto p = pk::builds::Load(Realistic().build, &error);
    // Room for the simulation of the per-cycle benchmarks and a copying one beside it.
    scihost::SetStackBytes(std::min(scihost::MaxStackBytes(), std::size_t{512} << 20));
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

double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

constexpr double kMB = 1 << 20;

void WholeSimulation(benchmark::State& state, pk::sim::Storage storage) {
  double topo = 0, qorg = 0, sizorg = 0;
  double workspace = 0;
  for (auto _ : state) {
    pk::sim::Simulation sim(Build(), Realistic(), storage);
    std::string error;
    auto t0 = Clock::now();
    bool ok = sim.Topology(&error);
    auto t1 = Clock::now();
    topo += std::chrono::duration<double>(t1 - t0).count();
    while (ok && sim.cycle() < sim.N()) {
      t0 = Clock::now();
      ok = sim.Amounts(&error);
      t1 = Clock::now();
      ok = ok && sim.Sizes(&error);
      const auto t2 = Clock::now();
      qorg += std::chrono::duration<double>(t1 - t0).count();
      sizorg += std::chrono::duration<double>(t2 - t1).count();
    }
    Check(ok, error, state);
    workspace = static_cast<double>(scihost::WorkspaceBytes());
  }
  const double total = topo + qorg + sizorg;
  const double n = static_cast<double>(state.iterations());
  state.counters["topo_ms"] = 1e3 * topo / n;
  state.counters["qorg_ms"] = 1e3 * qorg / n;
  state.counters["sizorg_ms"] = 1e3 * sizorg / n;
  state.counters["topo_share"] = topo / total;
  state.counters["qorg_share"] = qorg / total;
  state.counters["sizorg_share"] = sizorg / total;
  state.counters["whole_over_topo"] = total / topo;
  // Memory: what the simulation's variables take in the workspace at its end
  // (topo's results among them), the stack's high-water mark, and the
  // process's peak resident size so far.
  state.counters["workspace_MB"] = workspace / kMB;
  state.counters["stack_peak_MB"] = static_cast<double>(scihost::StackHighWaterBytes()) / kMB;
  state.counters["rss_peak_MB"] = PeakMB();
}

// The arrays stay in the host's workspace; every call names them.
void BM_WholeSimulation(benchmark::State& state) {
  WholeSimulation(state, pk::sim::Storage::Workspace);
}
BENCHMARK(BM_WholeSimulation)->Unit(benchmark::kMillisecond)->UseRealTime();

// One simulation advanced cycle by cycle as the per-cycle benchmarks ask for
// growing N; rebuilt when a benchmark asks for an earlier cycle.
pk::sim::Simulation& AtCycle(int N, benchmark::State& state) {
  scihost::Plugin& plugin = Build();  // outlives the simulation
  static std::unique_ptr<pk::sim::Simulation> sim;
  std::string error;
  if (!sim || sim->cycle() > N) {
    sim.reset();
    sim = std::make_unique<pk::sim::Simulation>(plugin, Realistic());
    Check(sim->Topology(&error), error, state);
  }
  while (sim->cycle() < N) {
    const bool ok = sim->Amounts(&error) && sim->Sizes(&error);
    Check(ok, error, state);
    if (!ok) break;
  }
  return *sim;
}

// One call at cycle N through the workspace: the cycle computed again.
void BM_QorgAtCycle(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  auto& sim = AtCycle(N, state);
  std::string error;
  for (auto _ : state)
    if (!sim.CallAmounts(N, &error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_QorgAtCycle)->DenseRange(1, 20, 1)->Unit(benchmark::kMicrosecond);

void BM_SizorgAtCycle(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  auto& sim = AtCycle(N, state);
  std::string error;
  for (auto _ : state)
    if (!sim.CallSizes(N, &error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_SizorgAtCycle)->DenseRange(1, 20, 1)->Unit(benchmark::kMicrosecond);

// The same calls with N = 0, refused after the raw fetches: what remains is
// the host's part of a call and the routine's checks.
void RefusedCall(benchmark::State& state, bool sizes) {
  auto& sim = AtCycle(20, state);
  std::string error;
  for (auto _ : state) {
    const bool ok = sizes ? sim.CallSizes(0, &error) : sim.CallAmounts(0, &error);
    if (ok) state.SkipWithError("the call was not refused");
  }
}
void BM_QorgArgumentsOnly(benchmark::State& state) { RefusedCall(state, false); }
void BM_SizorgArgumentsOnly(benchmark::State& state) { RefusedCall(state, true); }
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
  static scihost::Plugin* windows = pk::builds::Load(scihost::Build::Windows, &error);
  const std::string path = pk::builds::Path(scihost::Build::Windows);
  void* handle = windows ? dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
  auto kernel = handle ? reinterpret_cast<QorgKernel>(dlsym(handle, "qorg")) : nullptr;
  if (!kernel) {
    state.SkipWithError("the Windows build's qorg kernel is not available");
    return;
  }
  const auto args = AtCycle(static_cast<int>(state.range(0)), state).AmountArgs();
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

// Validation of the realistic plant, which every simulation of a front end
// runs first: on its own, and beside a plant of the same topology (topo's
// counts not computed again). Nothing fails, so no message is built.
void BM_Validate(benchmark::State& state) {
  std::string error;
  for (auto _ : state)
    if (!pk::plant::Validate(Realistic(), &error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);

void BM_ValidateLike(benchmark::State& state) {
  pk::plant::Plant changed = Realistic();
  changed[pk::plant::Param::lambda].data[0] = 0.25;
  std::string error;
  for (auto _ : state)
    if (!pk::plant::ValidateLike(changed, Realistic(), &error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ValidateLike)->Unit(benchmark::kMicrosecond);

// The copying path, for comparison: every call copies its arguments onto the
// host's stack and its results back out. Last, so that the peak resident
// size of the simulations above is its own.
void BM_WholeSimulationCopied(benchmark::State& state) {
  WholeSimulation(state, pk::sim::Storage::Values);
}
BENCHMARK(BM_WholeSimulationCopied)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
