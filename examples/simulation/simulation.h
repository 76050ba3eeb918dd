// A whole growth simulation through the host: topo once, then qorg and sizorg
// for every cycle N = 1, 2, ..., each call reading back what the previous
// cycle left in its in/out arguments.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "sci_host.h"

namespace pksim {

/// Organ kinds that qorg carries (0 to 6) and that topo counts (0 to 7).
inline constexpr int kAmountKinds = 7;
inline constexpr int kOrganKinds = 8;

/// Everything a simulation needs: the arguments of topo and the parameters of
/// the organ amounts and sizes. Vectors hold one value per physiological age.
struct Parameters {
  scihost::Build build = scihost::Build::Linux;
  std::vector<scihost::Value> topoArgs;  ///< the 19 arguments of topo
  int N = 0;                             ///< growth cycles
  int P = 0;                             ///< physiological ages
  int S = 0;                             ///< orders

  double lambda = 0;        ///< share of the kind-5 total spread by the leaf key
  std::vector<double> q;    ///< allocation factor per cycle, N values
  scihost::Value D;         ///< weight of one organ D(k, b, a, t), [8, P, N, N]

  std::vector<double> r0, r2, r3, r4;  ///< divisors of the kind-0, 2, 3, 4 amounts
  std::vector<double> e1, c1;          ///< allometric exponent and coefficient, kind 1
  std::vector<double> e2, c2;          ///< allometric exponent and coefficient, kind 2
  double theta = 0;  ///< last appearance cycle of the early kind-2 rule (Windows build)
  double phi = 1;    ///< factor of the early kind-2 rule (Windows build)
};

/// Reads a parameter set (JSON text); false with a message naming what is wrong.
/// baseDir resolves a "request" path given for topo's arguments.
bool ParseParameters(std::string_view text, const std::string& baseDir, Parameters* params,
                     std::string* error);
/// Reads a parameter set from a file.
bool LoadParameters(const std::string& path, Parameters* params, std::string* error);

/// Path of a build's plug-in in the build tree.
std::string PluginPath(scihost::Build build);

/// The state of one simulation, held as a host script would hold it.
class Simulation {
 public:
  Simulation(scihost::Plugin& plugin, Parameters params);

  /// Calls topo and prepares the arguments of the first cycle.
  bool Topology(std::string* error);
  /// Calls qorg for the next cycle.
  bool Amounts(std::string* error);
  /// Calls sizorg for the cycle that Amounts computed last.
  bool Sizes(std::string* error);
  /// Topology, then Amounts and Sizes for every cycle up to N.
  bool RunAll(std::string* error);

  const Parameters& params() const { return params_; }
  /// Cycles reached: the last N passed to qorg (0 before the first).
  int cycle() const { return cycle_; }
  /// The four results of topo: U, V, W and the organ counts O.
  const std::vector<scihost::Value>& topology() const { return topology_; }

  /// qorg's in/out arguments: Q(k, b, a, t), R(b, l, a, t), T(k, b, t).
  const scihost::Value& Q() const { return amounts_[8]; }
  const scihost::Value& R() const { return amounts_[9]; }
  const scihost::Value& T() const { return amounts_[10]; }
  /// sizorg's outputs in argument order: Y0, Y1, Z1, Y2, Y3, Y4, H, Z2.
  const scihost::Value& Size(int k) const { return sizes_[static_cast<std::size_t>(12 + k)]; }

  /// The arguments of the last qorg and sizorg calls with their results in
  /// place; calling again with them recomputes the same cycle.
  const std::vector<scihost::Value>& amountArgs() const { return amounts_; }
  const std::vector<scihost::Value>& sizeArgs() const { return sizes_; }

 private:
  scihost::Plugin& plugin_;
  Parameters params_;
  int cycle_ = 0;
  std::vector<scihost::Value> topology_;
  std::vector<scihost::Value> amounts_;
  std::vector<scihost::Value> sizes_;
};

/// Size outputs by name, in the order Simulation::Size takes them.
inline constexpr const char* kSizeNames[8] = {"Y0", "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2"};

/// Prints the summary of the cycle just completed: totals by organ kind and
/// physiological age, and organ sizes by physiological age and organ age.
void PrintCycle(std::ostream& out, const Simulation& sim);

}  // namespace pksim
