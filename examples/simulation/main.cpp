// plant-simulation: runs a growth simulation through the host and prints a
// summary of every cycle, after the plant's topology.
//
//   plant-simulation [PARAMS.json] [--json]
//
// Without a path it runs the bundled small plant. With --json it writes the
// state after the last cycle instead, as {"results": [T, Q, R, Y0, Y1, Z1,
// Y2, Y3, Y4, H, Z2]} in the request encoding of phytokern-call.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "request.h"
#include "simulation.h"
#include "topology_summary.h"

int main(int argc, char** argv) {
  std::string path = PK_SIMULATION_DEFAULT_PARAMS;
  bool json = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--json") {
      json = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "usage: plant-simulation [PARAMS.json] [--json]\n");
      return 2;
    } else {
      path = arg;
    }
  }

  pk::sim::Parameters params;
  std::string error;
  if (!pk::sim::LoadParameters(path, &params, &error)) {
    std::fprintf(stderr, "plant-simulation: %s\n", error.c_str());
    return 2;
  }
  auto plugin = scihost::Plugin::Open(pk::sim::PluginPath(params.build), params.build, &error);
  if (!plugin) {
    std::fprintf(stderr, "plant-simulation: %s\n", error.c_str());
    return 1;
  }
  pk::sim::Simulation sim(*plugin, std::move(params));
  if (!sim.Topology(&error)) {
    std::fprintf(stderr, "plant-simulation: %s\n", error.c_str());
    return 1;
  }
  if (!json) {
    pk::topology::PlantTopology plant;
    if (!pk::topology::Summarize(sim.topology(), &plant, &error)) {
      std::fprintf(stderr, "plant-simulation: %s\n", error.c_str());
      return 1;
    }
    std::cout << "Plant " << path << "\n\n";
    pk::topology::Print(std::cout, plant);
    std::cout << "\n";
  }
  while (sim.cycle() < sim.params().N) {
    if (!sim.Amounts(&error) || !sim.Sizes(&error)) {
      std::fprintf(stderr, "plant-simulation: %s\n", error.c_str());
      return 1;
    }
    if (!json) {
      pk::sim::PrintCycle(std::cout, sim);
      std::cout << "\n";
    }
  }
  if (json) {
    std::vector<scihost::Value> state = {sim.T().Copy(), sim.Q().Copy(), sim.R().Copy()};
    for (int k = 0; k < 8; ++k) state.push_back(sim.Size(k).Copy());
    std::cout << pk::call::EncodeResults(state);
  }
  return 0;
}
