// The simulation's own workspace variables: a prefix that no variable has,
// so that variables it did not make are neither taken nor removed.
#include <gtest/gtest.h>

#include <string>

#include "builds.h"
#include "plant.h"
#include "sci_host.h"
#include "simulation.h"

namespace client_test {
namespace {

std::string Next(const std::string& prefix) {
  // "sim<k>/" -> "sim<k + 1>/"
  const unsigned long long k = std::stoull(prefix.substr(3, prefix.size() - 4));
  return "sim" + std::to_string(k + 1) + "/";
}

TEST(Simulation, LeavesVariablesItDidNotMake) {
  std::string error;
  scihost::Plugin* plugin = pk::builds::Load(scihost::Build::Linux, &error);
  ASSERT_NE(plugin, nullptr) << error;
  scihost::ClearWorkspace();
  const pk::plant::Plant plant = pk::plant::WithCycles(pk::plant::Realistic(), 4);
  std::string taken;
  {
    pk::sim::Simulation first(*plugin, plant);
    taken = first.prefix();
  }
  // Variables named as the next simulations would name theirs.
  const std::string stray = Next(taken), after = Next(stray);
  const scihost::Value mine = scihost::Value::Matrix(1, 2, {1.5, -2.5});
  for (const std::string& name : {stray + "Q", stray + "O", after})
    ASSERT_TRUE(scihost::StoreVariable(name, scihost::ArgView::Of(mine), &error)) << error;
  {
    pk::sim::Simulation sim(*plugin, plant);
    EXPECT_NE(sim.prefix(), stray);
    EXPECT_NE(sim.prefix().compare(0, after.size(), after), 0);
    ASSERT_TRUE(sim.RunAll(&error)) << error;
    EXPECT_EQ(sim.Result("totals").dims.size(), 3u);
  }
  EXPECT_EQ(scihost::VariableNames(), (std::vector<std::string>{stray + "O", stray + "Q", after}));
  for (const std::string& name : {stray + "Q", stray + "O", after})
    EXPECT_EQ(scihost::CopyVariable(name), mine) << name;
  scihost::ClearWorkspace();
}

}  // namespace
}  // namespace client_test
