// Evaluations of a calibration's objective on the realistic plant (N = 20,
// P = 6, S = 3) with topo's results kept: qorg and sizorg for every cycle
// alone, then with the misfit of the kind totals (140 rows) and of an organ
// table of 200 rows (counts, amounts, every size, with and without ages),
// read where the host holds the arrays. Each evaluation's misfit is timed
// apart from its simulation: over_simulation is their sum over the
// simulation alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builds.h"
#include "observations.h"
#include "plant.h"
#include "simulation.h"

namespace {

using Clock = std::chrono::steady_clock;
using pk::fit::Observation;
using pk::fit::Variable;

void Die(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  std::exit(1);
}

scihost::Plugin& Build() {
  static scihost::Plugin* plugin = [] {
    std::string error;
    scihost::Plugin* p = pk::builds::Load(pk::plant::Realistic().build, &error);
    if (!p) Die(error);
    return p;
  }();
  return *plugin;
}

/// The simulation whose topology every evaluation reads.
const pk::sim::Simulation& Source() {
  static std::unique_ptr<pk::sim::Simulation> source = [] {
    auto sim = std::make_unique<pk::sim::Simulation>(Build(), pk::plant::Realistic());
    std::string error;
    if (!sim->RunAll(&error)) Die(error);
    return sim;
  }();
  return *source;
}

/// 200 rows a modeller might measure at four harvests: every variable, at
/// ranks and ages spread over the plant, observed 5 % off the model.
pk::fit::Observations OrganTable() {
  pk::fit::Observations obs;
  std::string error;
  const Variable variables[] = {Variable::Count, Variable::Amount, Variable::Amount, Variable::Y0,
                                Variable::Y1,    Variable::Z1,     Variable::Y2,     Variable::Z2,
                                Variable::Y3,    Variable::Y4};
  for (int k = 0; obs.size() < 200; ++k) {
    const int cycle = 5 * (1 + k % 4);
    const Variable v = variables[k % 10];
    Observation r;
    r.cycle = cycle;
    r.variable = v;
    r.kind = pk::fit::KindOf(v) >= 0 ? pk::fit::KindOf(v) : k % 7;
    r.age = k % 3 == 0 ? -1 : (k / 3) % 6;
    r.rank = v == Variable::Count || (v == Variable::Amount && k % 20 == 1) ? -1 : 1 + (k / 7) % (cycle - 1);
    r.value = 1;
    if (!obs.Add(r, &error)) Die(error);
  }
  std::vector<double> model;
  if (!pk::fit::Predict(obs, Source(), &model, &error)) Die(error);
  pk::fit::Observations observed;
  for (std::size_t k = 0; k < obs.size(); ++k) {
    Observation r = obs.rows()[k];
    r.value = model[k] * 1.05 + 0.01;
    if (!observed.Add(r, &error)) Die(error);
  }
  return observed;
}

pk::fit::Observations KindTotals() {
  const pk::sim::Simulation& s = Source();
  std::vector<double> totals(static_cast<std::size_t>(s.N()) * 7);
  for (int t = 0; t < s.N(); ++t)
    for (int k = 0; k < 7; ++k)
      for (int b = 0; b < s.P(); ++b) totals[static_cast<std::size_t>(t * 7 + k)] += 1.05 * s.T().At({k, b, t});
  return pk::fit::KindTotals(totals, s.N());
}

/// One evaluation per iteration: a simulation on the kept topology, then the
/// misfit of the table (none for an empty one).
void Evaluations(benchmark::State& state, const pk::fit::Observations& table) {
  const pk::sim::Simulation& source = Source();
  double simulation = 0, misfit = 0, sum = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    pk::sim::Simulation sim(Build(), pk::plant::Realistic());
    std::string error;
    bool ok = sim.Topology(source, &error);
    while (ok && sim.cycle() < sim.N()) ok = sim.Amounts(&error) && sim.Sizes(&error);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
    const auto t1 = Clock::now();
    if (!table.empty()) sum += pk::fit::Misfit(table, sim, pk::fit::Form::Squares);
    const auto t2 = Clock::now();
    simulation += std::chrono::duration<double>(t1 - t0).count();
    misfit += std::chrono::duration<double>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(sum);
  const double n = static_cast<double>(state.iterations());
  state.counters["evaluations_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(table.size());
  state.counters["misfit_us"] = 1e6 * misfit / n;
  state.counters["over_simulation"] = (simulation + misfit) / simulation;
}

void BM_QorgSizorgAlone(benchmark::State& state) { Evaluations(state, {}); }
void BM_KindTotalsObjective(benchmark::State& state) {
  static const pk::fit::Observations table = KindTotals();
  Evaluations(state, table);
}
void BM_OrganTableObjective(benchmark::State& state) {
  static const pk::fit::Observations table = OrganTable();
  Evaluations(state, table);
}
BENCHMARK(BM_QorgSizorgAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KindTotalsObjective)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrganTableObjective)->Unit(benchmark::kMillisecond)->UseRealTime();

// The misfit alone, over a simulation that has run.
void BM_OrganTableMisfitOnly(benchmark::State& state) {
  static const pk::fit::Observations table = OrganTable();
  double sum = 0;
  for (auto _ : state) sum += pk::fit::Misfit(table, Source(), pk::fit::Form::Squares);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_OrganTableMisfitOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
