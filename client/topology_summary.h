// A readable summary of topo's results for the whole plant: the substructure
// of physiological age 0 at order 0 whose growth count equals its age, at
// every cycle count n.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "sci_host.h"

namespace pk::topology {

/// The whole plant after n + 1 growth cycles.
struct PlantCycle {
  int n = 0;                    ///< growth count index; the plant is n + 1 cycles old
  std::vector<double> units;    ///< growth units per physiological age i = 0..P-1
  std::array<double, 8> organs{};  ///< organs per organ kind k = 0..7
  double kind0Total = 0;        ///< W(0, n, n, 0): kind-0 organs with continuations and laterals
};

/// The summary of one topo call.
struct PlantTopology {
  int N = 0, P = 0, S = 0;
  std::vector<PlantCycle> cycles;  ///< n = 0..N-1
};

/// Reads the whole plant from topo's four results (U, V, W, O, in result
/// order). False with a message when they do not have topo's shapes.
bool Summarize(const std::vector<scihost::Value>& results, PlantTopology* topology,
               std::string* error);
/// The same from views of the results where the host keeps them.
bool Summarize(const std::vector<scihost::VarView>& results, PlantTopology* topology,
               std::string* error);

/// Writes the summary as two tables, units by physiological age and organs by
/// kind, one row per cycle.
void Print(std::ostream& os, const PlantTopology& topology);

}  // namespace pk::topology
