// plant-simulation on the bundled small plant, checked against closed forms
// computed here from topo's organ counts and the parameters: the amounts a
// chain of cycles builds up, the totals, the spreading, and the sizes with
// the accumulated increment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "builds.h"
#include "plant.h"
#include "request.h"
#include "sci_host.h"
#include "simulation.h"

namespace {

using scihost::Value;

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome Execute(const std::string& command) {
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  run.status = pclose(pipe);
  return run;
}

class SmallPlant : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    params_ = new pk::plant::Plant;
    ASSERT_TRUE(pk::plant::Load(PK_SIMULATION_PARAMS, params_, &error)) << error;
    weights_ = new Value(pk::plant::Weights(*params_));
    scihost::Plugin* plugin = pk::builds::Load(params_->build, &error);
    ASSERT_NE(plugin, nullptr) << error;
    auto topo = plugin->Call("topo", pk::plant::TopoArgs(*params_), 4);
    ASSERT_TRUE(topo.ok) << topo.message;
    topology_ = new std::vector<Value>(std::move(topo.results));

    const Outcome run = Execute(std::string(PK_SIMULATION_EXE) + " --json " PK_SIMULATION_PARAMS);
    ASSERT_EQ(run.status, 0) << run.out;
    state_ = new std::vector<Value>;
    ASSERT_TRUE(pk::call::ParseResults(run.out, state_, &error)) << error;
    ASSERT_EQ(state_->size(), 11u);
  }
  static void TearDownTestSuite() {
    delete params_;
    delete weights_;
    delete topology_;
    delete state_;
  }

  const pk::plant::Plant& p() const { return *params_; }
  double V(pk::plant::Param param, std::size_t j) const { return p()[param].data[j]; }
  // Organ counts of the whole plant, Cn(k, 0, a, t, t, b, 0).
  double Cn(int k, int a, int t, int b) const { return (*topology_)[3].At({k, 0, a, t, t, b, 0}); }
  double D(int k, int b, int a, int t) const { return weights_->At({k, b, a, t}); }
  double q(int t) const { return p()[pk::plant::Param::q].data[static_cast<std::size_t>(t)]; }
  const Value& T() const { return (*state_)[0]; }
  const Value& Q() const { return (*state_)[1]; }
  const Value& R() const { return (*state_)[2]; }
  const Value& Size(int k) const { return (*state_)[static_cast<std::size_t>(3 + k)]; }

  static pk::plant::Plant* params_;
  static Value* weights_;
  static std::vector<Value>* topology_;
  static std::vector<Value>* state_;
};

pk::plant::Plant* SmallPlant::params_ = nullptr;
Value* SmallPlant::weights_ = nullptr;
std::vector<Value>* SmallPlant::topology_ = nullptr;
std::vector<Value>* SmallPlant::state_ = nullptr;

TEST_F(SmallPlant, TotalsOfEveryCycle) {
  for (int n = 0; n < p().N(); ++n)
    for (int b = 0; b < p().P(); ++b)
      for (int k = 0; k < pk::sim::kAmountKinds; ++k) {
        if (k >= 3 && n == 0) continue;
        const int t = k < 3 ? n : n - 1;  // kinds 3 to 6 count the previous cycle
        double sum = 0;
        for (int a = 0; a <= t; ++a) sum += D(k, b, a, t) * Cn(k, a, t, b);
        EXPECT_EQ(T().At({k, b, n}), q(n) * sum) << "k " << k << " b " << b << " n " << n;
      }
}

// An organ of age a at cycle n holds the products of the cycles it lived
// through, from the cycle it appeared in (when it was counted then).
TEST_F(SmallPlant, AmountsChainThroughTheCycles) {
  const int n = p().N() - 1;
  int nonzero = 0;
  for (int b = 0; b < p().P(); ++b)
    for (int a = 0; a <= n; ++a) {
      for (int k : {0, 1, 2}) {
        const int born = n - a;
        double amount = Cn(k, 0, born, b) > 0 ? q(born) * D(k, b, 0, born) : 0.0;
        for (int u = a - 1; u >= 0; --u) amount = q(n - u) * D(k, b, a - u, n - u) + amount;
        EXPECT_EQ(Q().At({k, b, a, n}), amount) << "k " << k << " b " << b << " a " << a;
        nonzero += amount != 0;
      }
      if (a == 0) continue;
      // Kinds 3 and 4: age a takes the weight of age a - 1 one cycle back.
      for (int k : {3, 4}) {
        const int born = n - a;
        double amount = Cn(k, 0, born, b) > 0 ? q(born + 1) * D(k, b, 0, born) : 0.0;
        for (int u = a - 2; u >= 0; --u) amount = q(n - u) * D(k, b, a - 1 - u, n - 1 - u) + amount;
        EXPECT_EQ(Q().At({k, b, a, n}), amount) << "k " << k << " b " << b << " a " << a;
        nonzero += amount != 0;
      }
    }
  EXPECT_GT(nonzero, 10) << "the small plant should grow";
}

TEST_F(SmallPlant, SpreadingOfTheLastCycle) {
  const int n = p().N() - 1;
  const double lambda = p().Number(pk::plant::Param::lambda);
  const double V0 = (*topology_)[2].At({0, n - 1, n - 1, 0});
  ASSERT_GT(V0, 0);
  double s5 = 0;
  for (int o = 0; o < p().P(); ++o) s5 += T().At({5, o, n});
  const Value& O = (*topology_)[3];
  for (int a = 1; a <= n; ++a)
    for (int l = 1; l <= a; ++l) {
      double c2 = 0;
      for (int o = 0; o < l; ++o)
        for (int r = 0; r < p().P(); ++r)
          for (int m = 0; m < p().S(); ++m) c2 += O.At({2, 0, o, a - 1, n - 1, r, m});
      for (int b = 0; b < p().P(); ++b) {
        const double pb = lambda * (*topology_)[1].At({b, l - 1, a - 1, a - 1, 0}) / V0;
        const double expected = c2 <= 0 ? pb : (1 - lambda) * s5 / c2 + pb * s5;
        EXPECT_EQ(R().At({b, l, a, n}), expected) << "b " << b << " l " << l << " a " << a;
      }
    }
}

// The history H is R as qorg left it, cycle by cycle, and Z2 adds to the
// second size of kind 2 the spread amounts along the organ's past.
TEST_F(SmallPlant, SizesOfTheLastCycle) {
  const int n = p().N() - 1;
  int increments = 0;
  for (int j = 0; j < p().P(); ++j)
    for (int i = 0; i <= n; ++i) {
      const auto jj = static_cast<std::size_t>(j);
      EXPECT_EQ(Size(0).At({j, i, n}), Q().At({0, j, i, n}) / V(pk::plant::Param::r0, jj));
      const double w1 = Q().At({1, j, i, n});
      if (w1 > 0) {
        const double y1 = Size(1).At({j, i, n}), z1 = Size(2).At({j, i, n});
        EXPECT_NEAR(y1 * z1 / w1, 1.0, 1e-13);
        EXPECT_NEAR(y1 / z1 / (V(pk::plant::Param::c1, jj) * std::pow(w1, V(pk::plant::Param::e1, jj))), 1.0, 1e-13);
      }
      const double v = Q().At({2, j, i, n}) / V(pk::plant::Param::r2, jj);
      const double y2 = Size(3).At({j, i, n});
      if (!(v > 0)) {
        EXPECT_EQ(y2, 0.0);
        continue;
      }
      EXPECT_NEAR(y2 * y2 / (V(pk::plant::Param::c2, jj) * std::pow(v, 1 + V(pk::plant::Param::e2, jj))), 1.0, 1e-13);
      const double x = v / y2;  // the two sizes multiply to v
      for (int t = i; t <= n; ++t) {
        double s = 0;
        for (int o = 0; o <= i; ++o) s += R().At({j, i - o, t - o, n - o});
        EXPECT_NEAR(Size(7).At({j, i, t, n}), x + s / y2, 1e-12 * (x + s / y2))
            << "j " << j << " i " << i << " t " << t;
        increments += s > 0;
      }
      if (i >= 1) {
        EXPECT_EQ(Size(4).At({j, i - 1, n - 1}), Q().At({3, j, i, n}) / V(pk::plant::Param::r3, jj));
      }
    }
  EXPECT_GT(increments, 5) << "the small plant should spread some kind-5 amount";
}

TEST(PlantSimulation, PrintsEveryCycleOfTheBundledPlant) {
  const Outcome run = Execute(PK_SIMULATION_EXE);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Plant ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Growth units by physiological age"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Cycle 6 of 6"), std::string::npos);
}

// Every front end runs with the same host stack by default: a plant inside
// the documented ranges either runs, or is refused before any call with the
// stack it needs.
TEST(PlantSimulation, RunsWithTheStackEveryFrontEndUses) {
  pk::plant::Plant p = pk::plant::WithCycles(pk::plant::Realistic(), 60);
  p[pk::plant::Param::S] = pk::plant::Array::Number(1);
  for (double& g : p[pk::plant::Param::G].data) g = 0;
  std::string error;
  ASSERT_TRUE(pk::plant::Validate(p, &error)) << error;
  const std::string path = testing::TempDir() + "/sixty-cycles.json";
  ASSERT_TRUE(pk::plant::Save(p, path, &error)) << error;
  const Outcome run = Execute(std::string(PK_SIMULATION_EXE) + " --json " + path + " 2>&1 >/dev/null");
  const std::size_t need = pk::plant::SimulationStackBytes(60, 6, 1);
  if (need <= pk::builds::DefaultStackBytes()) {
    EXPECT_EQ(run.status, 0) << run.out;
  } else {
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("MB of the host's stack"), std::string::npos) << run.out;
  }
  const Outcome small = Execute(std::string(PK_SIMULATION_EXE) + " --stack-bytes 1000000 " + path + " 2>&1");
  EXPECT_NE(small.status, 0);
  EXPECT_NE(small.out.find("needs"), std::string::npos) << small.out;
}

TEST(PlantSimulation, RefusesAMissingParameterFile) {
  const Outcome run = Execute(std::string(PK_SIMULATION_EXE) + " /nonexistent/plant.json 2>&1");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("cannot read /nonexistent/plant.json"), std::string::npos) << run.out;
}

}  // namespace
