// plant-simulation: runs a growth simulation through the host and prints a
// summary of every cycle, after the plant's topology.
//
//   plant-simulation [PARAMS.json] [--json] [--stack-bytes N] [--grow OUTDIR [--glb]]
//
// Without a path it runs the bundled small plant. With --json it writes the
// state after the last cycle instead, as {"results": [T, Q, R, Y0, Y1, Z1,
// Y2, Y3, Y4, H, Z2]} in the request encoding of phytokern-call.
// --stack-bytes sets the host's stack (the default is the one every front
// end runs with). --grow writes the plant's growth animation into OUTDIR
// (lig/cycle_NN.lig and .dsp, lig/growth.ani, smb/), and with --glb also
// OUTDIR/glb/cycle_NN.glb, one glTF file per cycle: a cycle at a time, put
// in place once all are written (links in OUTDIR are replaced, not
// followed; a run that fails leaves the previous one whole).
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "builds.h"
#include "glb.h"
#include "grow.h"
#include "plant_files.h"
#include "plant.h"
#include "request.h"
#include "simulation.h"
#include "topology_summary.h"

namespace {

constexpr const char* kUsage =
    "usage: plant-simulation [PARAMS.json] [--json] [--stack-bytes N] [--grow OUTDIR [--glb]]\n";

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "plant-simulation: %s\n", message.c_str());
  return status;
}

int Run(int argc, char** argv) {
  std::string path = PK_SIMULATION_DEFAULT_PARAMS;
  bool json = false;
  std::string growDir;
  bool grow = false, glb = false;
  std::size_t stackBytes = pk::builds::DefaultStackBytes();
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--grow" && k + 1 < argc) {
      growDir = argv[++k];
      grow = true;
      if (growDir.empty()) return Fail(2, "--grow takes a folder, got an empty path");
    } else if (arg == "--glb") {
      glb = true;
    } else if (arg == "--stack-bytes" && k + 1 < argc) {
      const std::string n = argv[++k];
      std::size_t used = 0;
      try {
        stackBytes = std::stoull(n, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != n.size() || n.empty() || n[0] == '-' || stackBytes > scihost::MaxStackBytes())
        return Fail(2, "--stack-bytes takes a size up to " + std::to_string(scihost::MaxStackBytes()));
    } else if (!arg.empty() && arg[0] == '-') {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      path = arg;
    }
  }

  pk::plant::Plant plant;
  std::string error;
  if (!pk::plant::Load(path, &plant, &error)) return Fail(2, error);
  if (!pk::plant::Validate(plant, &error, stackBytes)) return Fail(2, path + ": " + error);
  scihost::Plugin* plugin = pk::builds::Load(plant.build, &error);
  if (!plugin) return Fail(1, error);
  if (!scihost::SetStackBytes(stackBytes)) return Fail(1, "cannot set the host's stack to " + std::to_string(stackBytes) + " bytes");
  pk::sim::Simulation sim(*plugin, std::move(plant));
  if (!sim.Topology(&error)) return Fail(1, error);
  if (!json) {
    pk::topology::PlantTopology summary;
    if (!pk::topology::Summarize(sim.topology(), &summary, &error)) return Fail(1, error);
    std::cout << "Plant " << path << "\n\n";
    pk::topology::Print(std::cout, summary);
    std::cout << "\n";
  }
  while (sim.cycle() < sim.N()) {
    if (!sim.Amounts(&error) || !sim.Sizes(&error)) return Fail(1, error);
    if (!json) {
      pk::sim::PrintCycle(std::cout, sim);
      std::cout << "\n";
    }
  }
  if (glb && !grow) return Fail(2, "--glb goes with --grow OUTDIR");
  if (grow) {
    pk::grow::Written grown;
    try {
      if (!pk::grow::GrowInto(sim, growDir, glb, &grown, &error)) return Fail(1, error);
    } catch (const pk::grow::TooLarge& e) {
      return Fail(1, std::string("cannot grow the plant: ") + e.what());
    }
    std::ostream& log = json ? std::cerr : std::cout;
    const std::size_t leftOut = grown.leftOut.back(), beyond = grown.beyond.back();
    log << "Grown into " << growDir << ": " << grown.units.size() << " cycles, " << grown.units.back()
        << " units and " << grown.organs.back() << " organs at the last, " << grown.drawn.back() << " drawn, "
        << leftOut << " left out (";
    if (beyond == 0)
      log << "size 0 or not finite";
    else
      log << (leftOut > beyond ? std::to_string(leftOut - beyond) + " of size 0 or not finite, " : "") << beyond
          << " placed beyond the viewers' range of +-" << pk::grow::kMaxCoordinate;
    log << "); " << grown.files.size() << " files\n";
  }
  if (json) {
    std::vector<scihost::Value> state = {sim.T().Copy(), sim.Q().Copy(), sim.R().Copy()};
    for (int k = 0; k < 8; ++k) state.push_back(sim.Size(k).Copy());
    std::cout << pk::call::EncodeResults(state);
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(1, std::string("cannot run the simulation: ") + e.what());
  }
}
