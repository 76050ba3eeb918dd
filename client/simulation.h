// A whole growth simulation through the host: topo once, then qorg and sizorg
// for every cycle N = 1, 2, ..., each call reading back what the previous
// cycle left in its in/out arguments, which stay in the host between calls.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sci_host.h"

namespace pk::sim {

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

/// Where a simulation keeps its arrays between calls.
enum class Storage {
  Workspace,  ///< in the host's workspace: calls name them, nothing large is copied
  Values,     ///< in the program, copied onto the host's stack and back for every call
};

/// The state of one simulation, held as a host script would hold it: its
/// arrays are variables of the host's workspace (or, for comparison, values
/// of its own), topo's results and qorg's and sizorg's in/out arguments
/// among them. The workspace variables carry a prefix of this simulation's
/// own and are removed with it.
class Simulation {
 public:
  Simulation(scihost::Plugin& plugin, Parameters params, Storage storage = Storage::Workspace);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  /// Calls topo and prepares the arguments of the first cycle.
  bool Topology(std::string* error);
  /// Calls qorg for the next cycle.
  bool Amounts(std::string* error);
  /// Calls sizorg for the cycle that Amounts computed last.
  bool Sizes(std::string* error);
  /// Topology, then Amounts and Sizes for every cycle up to N.
  bool RunAll(std::string* error);

  /// The qorg or sizorg call for cycles reached N with what the arrays hold
  /// now, without advancing: for N = cycle() it computes the last cycle again.
  bool CallAmounts(int N, std::string* error);
  bool CallSizes(int N, std::string* error);

  const Parameters& params() const { return params_; }
  Storage storage() const { return storage_; }
  /// What this simulation's workspace variables' names begin with.
  const std::string& prefix() const { return prefix_; }
  /// Cycles reached: the last N passed to qorg (0 before the first).
  int cycle() const { return cycle_; }

  // Views of the arrays, valid until the next call or change of the host's
  // workspace (or of this simulation).
  /// The four results of topo: U, V, W and the organ counts O.
  std::vector<scihost::ResultView> topology() const;
  /// qorg's in/out arguments: Q(k, b, a, t), R(b, l, a, t), T(k, b, t).
  scihost::ResultView Q() const { return View("Q"); }
  scihost::ResultView R() const { return View("R"); }
  scihost::ResultView T() const { return View("T"); }
  /// sizorg's outputs in argument order: Y0, Y1, Z1, Y2, Y3, Y4, H, Z2.
  scihost::ResultView Size(int k) const;

  /// Copies of the arguments of qorg as the call for cycles reached cycle() takes them.
  std::vector<scihost::Value> AmountArgs() const;

 private:
  scihost::ResultView View(const std::string& name) const;
  bool Store(const std::string& name, const scihost::ArgView& v, std::string* error);
  bool Store(const std::string& name, const scihost::Value& v, std::string* error);
  /// Calls function with arguments that are values or this simulation's
  /// variables (by their full names); result k becomes variable results[k].
  /// N names the cycle in a message (none when negative).
  bool Run(const char* function, const std::vector<scihost::Arg>& args,
           const std::vector<std::string>& results, int N, std::string* error);

  scihost::Plugin& plugin_;
  Parameters params_;
  Storage storage_;
  std::string prefix_;
  int cycle_ = 0;
  std::vector<scihost::Arg> amountArgs_, sizeArgs_;  ///< the calls' arguments by name
  std::vector<std::string> amountResults_, sizeResults_;
  std::map<std::string, scihost::Value, std::less<>> values_;  ///< Storage::Values, by full name
};

/// Size outputs by name, in the order Simulation::Size takes them.
inline constexpr const char* kSizeNames[8] = {"Y0", "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2"};

/// Prints the summary of the cycle just completed: totals by organ kind and
/// physiological age, and organ sizes by physiological age and organ age.
void PrintCycle(std::ostream& out, const Simulation& sim);

}  // namespace pk::sim
