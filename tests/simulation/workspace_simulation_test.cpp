// A simulation with its arrays kept in the host's workspace against the same
// simulation copied onto the stack and back for every call: the same bits for
// both builds, on the shipped parameter sets and on random ones; in-place
// updates that reach only the arrays a call writes; refusals that change
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builds.h"
#include "plant.h"
#include "sci_host.h"
#include "simulation.h"

namespace simulation_test {
namespace {

using Parameters = pk::plant::Plant;
using pk::sim::Simulation;
using pk::sim::Storage;
using scihost::Build;
using scihost::VarView;
using scihost::Value;

scihost::Plugin& Open(Build build) {
  std::string error;
  scihost::Plugin* plugin = pk::builds::Load(build, &error);
  if (!plugin) ADD_FAILURE() << error;
  return *plugin;
}

// A path that cannot be opened gives an empty string, so the failure first shows when the text is
// parsed.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the parameters even when a check fails, since EXPECT records the failure and carries on.
Parameters Parse(const std::string& text, const std::string& dir) {
  Parameters p;
  std::string error;
  EXPECT_TRUE(pk::plant::Parse(text, dir, &p, &error)) << error;
  EXPECT_TRUE(pk::plant::Validate(p, &error)) << error;
  return p;
}

// Expects a path with a slash: "a/b/plant.json" gives "a/b", but a bare file name would come back
// whole.
std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Shapes are compared as well as contents, because a 2 by 3 and a 3 by 2 array can hold the same
// data. memcmp is stricter than == in telling 0.0 from -0.0, and it accepts NaNs with identical
// bits, which == would reject.
bool SameBits(const VarView& a, const VarView& b) {
  return std::equal(a.dims.begin(), a.dims.end(), b.dims.begin(), b.dims.end()) &&
         a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(double)) == 0;
}

// Every array of two simulations after the same cycle, bit for bit.
void ExpectSameState(const Simulation& a, const Simulation& b) {
  const auto ta = a.topology(), tb = b.topology();
  for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(SameBits(ta[k], tb[k])) << "topo result " << k + 1;
  EXPECT_TRUE(SameBits(a.Q(), b.Q())) << "Q";
  EXPECT_TRUE(SameBits(a.R(), b.R())) << "R";
  EXPECT_TRUE(SameBits(a.T(), b.T())) << "T";
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(SameBits(a.Size(k), b.Size(k))) << pk::sim::kSizeNames[k];
}

// Runs both ways cycle by cycle, comparing after every cycle.
void ExpectSameSimulation(Parameters params) {
  // Both simulations are alive at once and differ only in where their arrays are kept, so any
  // difference in bits comes from the storage.
  Simulation kept(Open(params.build), params, Storage::Workspace);
  Simulation copied(Open(params.build), params, Storage::Values);
  std::string error;
  ASSERT_TRUE(kept.Topology(&error)) << error;
  ASSERT_TRUE(copied.Topology(&error)) << error;
  // Both are stepped together, so the cycle of one bounds the loop for both.
  while (kept.cycle() < params.N()) {
    // The && stops before Sizes when Amounts is refused, so error still holds the first reason. A
    // failed ASSERT leaves only this helper; the calling test goes on to its next plant.
    ASSERT_TRUE(kept.Amounts(&error) && kept.Sizes(&error)) << error;
    ASSERT_TRUE(copied.Amounts(&error) && copied.Sizes(&error)) << error;
    SCOPED_TRACE("cycle " + std::to_string(kept.cycle()));
    ExpectSameState(kept, copied);
  }
}

class BothBuilds : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    // The workspace and the stack size belong to the process, not to a test, so each test sets
    // both afresh. The stack is 256 MiB, and a failure here skips the test body.
    scihost::ClearWorkspace();
    ASSERT_TRUE(scihost::SetStackBytes(std::size_t{256} << 20));
  }
};

TEST_P(BothBuilds, ShippedPlantsGiveTheSameBitsAsCopiedValues) {
  for (const char* path : {PK_SMALL_PLANT, PK_REALISTIC_PLANT}) {
    SCOPED_TRACE(path);
    Parameters params = Parse(ReadFile(path), DirOf(path));
    // Replaces the build named in the parameter set, so every plant runs on both.
    params.build = GetParam();
    ExpectSameSimulation(params);
  }
  // Both simulations were locals of ExpectSameSimulation, so their destructors have already run.
  EXPECT_TRUE(scihost::VariableNames().empty()) << "a simulation removes its variables";
}

// The small plant with random cycle counts, weights, allocation and size
// parameters, the Windows build's early kind-2 rule included.
TEST_P(BothBuilds, RandomPlantsGiveTheSameBitsAsCopiedValues) {
  nlohmann::json base = nlohmann::json::parse(ReadFile(PK_SMALL_PLANT));
  // Constant seeds repeat the same draws on every run, and the two builds get different plants.
  std::mt19937 rng(GetParam() == Build::Windows ? 11 : 7);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng); };
  for (int run = 0; run < 12; ++run) {
    nlohmann::json j = base;
    // Drawn first because the length of q and the ranges of expansion and theta depend on it.
    const int N = std::uniform_int_distribution<>(1, 9)(rng);
    // Matches the small plant, whose topology settings other than N are kept; the size vectors
    // below need one entry per physiological age.
    const int P = 2;
    j["topo"]["N"] = N;
    j["amounts"]["lambda"] = uniform(0, 1);
    // q needs one entry per cycle, so it is resized to the new N before being filled.
    j["amounts"]["q"] = std::vector<double>(N);
    for (auto& q : j["amounts"]["q"]) q = uniform(0, 2);
    for (auto& row : j["amounts"]["weights"]["strength"])
      for (auto& s : row) s = uniform(0, 1) < 0.2 ? 0.0 : uniform(0, 3);
    for (auto& e : j["amounts"]["weights"]["expansion"]) e = std::uniform_int_distribution<>(1, N)(rng);
    auto& sizes = j["sizes"];
    // The lower bound of 0.05 keeps the divisors r0 to r4 and the coefficients c1 and c2 away from
    // zero, so the comparison is not dominated by infinities and NaNs.
    for (const char* key : {"r0", "r2", "r3", "r4", "c1", "c2"}) {
      sizes[key] = std::vector<double>(P);
      for (auto& v : sizes[key]) v = uniform(0.05, 5);
    }
    for (const char* key : {"e1", "e2"}) {
      sizes[key] = std::vector<double>(P);
      for (auto& v : sizes[key]) v = uniform(-1, 1);
    }
    // The Windows build treats an organ of age i at cycle n as early when n - i <= theta. With N =
    // 4 the draw spans 0 to 5: below 1 no organ is early, from 4 on every organ is.
    sizes["theta"] = uniform(0, N + 1);
    sizes["phi"] = uniform(0.5, 1.5);
    // Puts the whole plant into any failure message, so it can be run again on its own.
    SCOPED_TRACE(j.dump());
    Parameters params = Parse(j.dump(), DirOf(PK_SMALL_PLANT));
    params.build = GetParam();
    ExpectSameSimulation(params);
  }
}

// Plants that differ only in their amounts and sizes share one topology: a
// simulation on another's topology gives the bits of a whole simulation.
TEST_P(BothBuilds, ASharedTopologyGivesTheBitsOfAWholeSimulation) {
  Parameters base = Parse(ReadFile(PK_REALISTIC_PLANT), DirOf(PK_REALISTIC_PLANT));
  base.build = GetParam();
  // Declared outside the loop so that it outlives the simulations that share its topology arrays.
  Simulation first(Open(base.build), base);
  std::string error;
  ASSERT_TRUE(first.Topology(&error)) << error;
  std::mt19937 rng(3);
  std::uniform_real_distribution<> scale(0.5, 2.0);
  for (int run = 0; run < 3; ++run) {
    Parameters p = base;
    using pk::plant::Param;
    // Scales only parameters that topo does not take, so the topology of first stays valid for p.
    for (Param param : {Param::lambda, Param::q, Param::strength, Param::r0, Param::c1, Param::e2})
      for (double& v : p[param].data) v *= scale(rng);
    Simulation whole(Open(p.build), p), shared(Open(p.build), p);
    ASSERT_TRUE(whole.Topology(&error)) << error;
    // Taken after whole has built its own topology, so the difference covers shared alone.
    const std::size_t before = scihost::WorkspaceBytes();
    ASSERT_TRUE(shared.Topology(first, &error)) << error;
    // The bound is the size of topo's fourth result by itself; copying the topology would exceed
    // it.
    EXPECT_LT(scihost::WorkspaceBytes() - before, first.topology()[3].data.size_bytes())
        << "the shared topology is not copied";
    while (whole.cycle() < p.N()) {
      ASSERT_TRUE(whole.Amounts(&error) && whole.Sizes(&error)) << error;
      ASSERT_TRUE(shared.Amounts(&error) && shared.Sizes(&error)) << error;
    }
    ExpectSameState(whole, shared);
  }
  Parameters other = base;
  // rho does shape the topology, so sharing must be refused instead of giving results for another
  // plant.
  other[pk::plant::Param::rho].data[2] *= 0.5;
  Simulation refused(Open(other.build), other);
  EXPECT_FALSE(refused.Topology(first, &error));
  EXPECT_NE(error.find("same topology"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Simulation, BothBuilds, ::testing::Values(Build::Linux, Build::Windows),
                         [](const auto& param) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must differ between the builds.
                           return std::string(param.param == Build::Windows ? "Windows" : "Linux");
                         });

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    scihost::ClearWorkspace();
    ASSERT_TRUE(scihost::SetStackBytes(std::size_t{64} << 20));
    params_ = Parse(ReadFile(PK_SMALL_PLANT), DirOf(PK_SMALL_PLANT));
  }
  // Runs after the test body's simulation is destroyed, and clears whatever a test stored or left
  // behind.
  void TearDown() override { scihost::ClearWorkspace(); }

  // Copies of every workspace variable.
  static std::map<std::string, Value> Snapshot() {
    // Whole copies are needed because calls update arrays in place; a view taken earlier would
    // show the new values too.
    std::map<std::string, Value> all;
    for (const std::string& name : scihost::VariableNames()) all[name] = *scihost::CopyVariable(name);
    return all;
  }
  // Names of the variables that differ between two snapshots.
  static std::vector<std::string> Changed(const std::map<std::string, Value>& before,
                                          const std::map<std::string, Value>& after) {
    // Lists variables that are new or have a different value. One that has disappeared is not
    // reported.
    std::vector<std::string> names;
    for (const auto& [name, v] : after)
      if (!before.count(name) || !(before.at(name) == v)) names.push_back(name);
    return names;
  }

  Parameters params_;
};

// qorg and sizorg update their in/out arrays where they live, and nothing else.
TEST_F(Workspace, EachCallWritesOnlyItsInOutArrays) {
  Simulation sim(Open(params_.build), params_);
  std::string error;
  ASSERT_TRUE(sim.Topology(&error)) << error;
  // Kept from before the first cycle so that its data pointer can be compared after each call; a
  // reallocation of Q would move it.
  const auto Q = sim.Q();
  for (int n = 1; n <= 3; ++n) {
    auto before = Snapshot();
    ASSERT_TRUE(sim.Amounts(&error)) << error;
    auto after = Snapshot();
    const std::string& at = sim.prefix();
    // These are the variables Amounts may write, not ones it must; Q alone is required to change.
    const std::vector<std::string> amounts = {at + "N", at + "Q", at + "R", at + "T"};
    std::vector<std::string> changed = Changed(before, after);
    // N of the first cycle equals the 0 it held; R and T change from cycle 2 on.
    for (const std::string& name : changed)
      EXPECT_NE(std::find(amounts.begin(), amounts.end(), name), amounts.end()) << name;
    EXPECT_NE(std::find(changed.begin(), changed.end(), at + "Q"), changed.end());
    EXPECT_EQ(sim.Q().data.data(), Q.data.data()) << "Q stays where it was";

    // The state after Amounts is the starting point for Sizes, so its snapshot is reused.
    before = std::move(after);
    ASSERT_TRUE(sim.Sizes(&error)) << error;
    changed = Changed(before, Snapshot());
    // N is absent on purpose: Sizes has to work with the N that Amounts stored for this cycle.
    const std::vector<std::string> sizes = {at + "Y0", at + "Y1", at + "Z1", at + "Y2",
                                            at + "Y3", at + "Y4", at + "H",  at + "Z2"};
    for (const std::string& name : changed)
      EXPECT_NE(std::find(sizes.begin(), sizes.end(), name), sizes.end()) << name;
    EXPECT_FALSE(changed.empty());
  }
}

TEST_F(Workspace, RefusalsChangeNothing) {
  Simulation sim(Open(params_.build), params_);
  std::string error;
  // Before topo, qorg's arrays do not exist.
  EXPECT_FALSE(sim.CallAmounts(1, &error));
  // The message names argument 2, so N, the first argument, was found; P is the first one missing.
  EXPECT_EQ(error, "qorg at N = 1: qorg: argument 2: no variable \"" + sim.prefix() +
                       "P\" in the workspace");

  // A stack too small for topo's results.
  const auto names = scihost::VariableNames();
  // 64 KiB has room for 8192 doubles.
  ASSERT_TRUE(scihost::SetStackBytes(64 << 10));
  EXPECT_FALSE(sim.Topology(&error));
  EXPECT_NE(error.find("topo: stack full: variable 23 needs"), std::string::npos) << error;
  EXPECT_EQ(scihost::VariableNames(), names);
  ASSERT_TRUE(scihost::SetStackBytes(std::size_t{64} << 20));

  // Completes cycle 1 with the larger stack restored, so the next Amounts is the call for N = 2.
  ASSERT_TRUE(sim.Topology(&error)) << error;
  ASSERT_TRUE(sim.Amounts(&error) && sim.Sizes(&error)) << error;
  // A variable of the wrong kind: qorg checks it before writing anything.
  ASSERT_TRUE(scihost::StoreVariable(sim.prefix() + "R", scihost::ArgView::Of(Value::Text("R")), &error));
  // Taken after R is replaced, so the replacement itself is not reported as a change.
  const auto before = Snapshot();
  EXPECT_FALSE(sim.Amounts(&error));
  EXPECT_EQ(error, "qorg at N = 2: qorg: argument 10 (R) must be a real hypermatrix of 4 dimensions");
  // A refused call does not advance the cycle.
  EXPECT_EQ(sim.cycle(), 1);
  // N is the one exception: it is stored as 2 before qorg runs and checks its arguments, and every
  // other variable keeps its value.
  EXPECT_EQ(Changed(before, Snapshot()), std::vector<std::string>{sim.prefix() + "N"});
}

}  // namespace
}  // namespace simulation_test
