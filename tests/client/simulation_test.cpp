// The simulation's own workspace variables: a prefix that no variable has,
// so that variables it did not make are neither taken nor removed. The
// topology cache the front ends share: the most recent kept, room given back
// oldest first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// Three topologies through a cache of two: the oldest goes past the
// capacity, a hit makes its topology the most recent, room is given back
// oldest first but never from the topology in use, and what the cache drops
// leaves the workspace.
TEST(TopologyCache, KeepsTheMostRecentAndGivesRoomBackOldestFirst) {
  std::string error;
  scihost::Plugin* plugin = pk::builds::Load(scihost::Build::Linux, &error);
  ASSERT_NE(plugin, nullptr) << error;
  scihost::ClearWorkspace();
  std::vector<pk::plant::Plant> plants;
  for (double rho : {0.5, 0.6, 0.7}) {
    pk::plant::Plant p = pk::plant::WithCycles(pk::plant::Realistic(), 6);
    p[pk::plant::Param::rho].data[5] = rho;
    ASSERT_TRUE(pk::plant::Validate(p, &error)) << error;
    plants.push_back(p);
  }
  pk::sim::TopologyCache cache(2);
  std::vector<std::string> prefixes;
  for (const pk::plant::Plant& p : plants) {
    EXPECT_EQ(cache.Find(p), nullptr);
    auto sim = std::make_shared<pk::sim::Simulation>(*plugin, p);
    ASSERT_TRUE(sim->Topology(&error)) << error;
    prefixes.push_back(sim->prefix());
    cache.Keep(std::move(sim));
  }
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Like(plants[0]), nullptr);
  EXPECT_FALSE(cache.Holds(prefixes[0] + "O"));
  EXPECT_EQ(scihost::ViewVariable(prefixes[0] + "O"), std::nullopt);
  // The same topology with other amounts is a hit, and the most recent now.
  pk::plant::Plant other = plants[1];
  other[pk::plant::Param::lambda].data[0] = 0.9;
  std::shared_ptr<const pk::sim::Simulation> hit = cache.Find(other);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->prefix(), prefixes[1]);
  EXPECT_EQ(cache.Like(other), &hit->plant());
  EXPECT_EQ((std::vector<unsigned long long>{cache.hits(), cache.misses()}), (std::vector<unsigned long long>{1, 3}));
  // One byte more than the room: the oldest (plants[2]) gives its room back.
  ASSERT_TRUE(cache.MakeRoom(plants[0], pk::sim::StackRoom() + 1, nullptr, &error)) << error;
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.Holds(prefixes[1] + "O"));
  EXPECT_FALSE(cache.Holds(prefixes[2] + "O"));
  // More than the stack holds: the topology in use stays, and the refusal says why.
  EXPECT_FALSE(cache.MakeRoom(plants[0], scihost::StackBytes() + 1, hit.get(), &error));
  EXPECT_EQ(error.rfind("a simulation of N = 6, P = 6, S = 3 needs ", 0), 0u) << error;
  EXPECT_NE(error.find(" of the host's stack, and the workspace variables leave "), std::string::npos) << error;
  EXPECT_EQ(cache.size(), 1u);
  // Capacity 0 keeps nothing; Clear forgets the counts.
  cache.SetCapacity(0);
  EXPECT_EQ(cache.size(), 0u);
  cache.Keep(std::make_shared<pk::sim::Simulation>(*plugin, plants[0]));
  EXPECT_EQ(cache.size(), 0u);
  cache.Clear();
  EXPECT_EQ(cache.hits() + cache.misses(), 0u);
  // The hit's variables stay while it is in use, and go with it.
  EXPECT_FALSE(scihost::VariableNames().empty());
  hit.reset();
  EXPECT_EQ(scihost::VariableNames(), std::vector<std::string>{});
}

}  // namespace
}  // namespace client_test
