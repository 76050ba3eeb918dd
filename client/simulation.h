// A whole growth simulation through the host: topo once, then qorg and sizorg
// for every cycle N = 1, 2, ..., each call reading back what the previous
// cycle left in its in/out arguments, which stay in the host between calls.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plant.h"
#include "sci_host.h"

namespace pk::sim {

/// Organ kinds that qorg carries (0 to 6) and that topo counts (0 to 7).
inline constexpr int kAmountKinds = plant::kAmountKinds;
inline constexpr int kOrganKinds = plant::kOrganKinds;

/// A simulation's results by name, in the order Simulation::Result takes
/// them, with the host symbol each one is.
struct ResultName {
  const char* name;
  const char* symbol;   ///< the array's name in the host functions' help
  const char* meaning;  ///< with its dimensions
};
inline constexpr ResultName kResults[] = {
    {"units", "U", "growth units U(i, a, m, n, j, s) by physiological age, unit age, counts, bearing age and order"},
    {"kind0_sums", "V", "running sums of kind-0 organs V(j, b, m, n, s)"},
    {"kind0_totals", "W", "kind-0 organs with continuations and laterals W(j, m, n, s)"},
    {"organs", "O", "organ counts O(k, j, a, m, n, i, s) by kind"},
    {"amounts", "Q", "amount of one organ Q(k, b, a, t), [7, P, N, N]"},
    {"spread", "R", "spread kind-5 amounts R(b, l, a, t), [P, N, N, N]"},
    {"totals", "T", "totals T(k, b, t) by organ kind and physiological age, [7, P, N]"},
    {"Y0", "Y0", "kind-0 sizes Y0(b, i, t), [P, N, N]"},
    {"Y1", "Y1", "kind-1 sizes Y1(b, i, t), [P, N, N]"},
    {"Z1", "Z1", "kind-1 second sizes Z1(b, i, t), [P, N, N]"},
    {"Y2", "Y2", "kind-2 sizes Y2(b, i, t), [P, N, N]"},
    {"Y3", "Y3", "kind-3 sizes Y3(b, i, t), one cycle back, [P, N, N]"},
    {"Y4", "Y4", "kind-4 sizes Y4(b, i, t), one cycle back, [P, N, N]"},
    {"H", "H", "history of the spread amounts H(b, l, i, t), [P, N, N, N]"},
    {"Z2", "Z2", "kind-2 second sizes Z2(b, l, i, t), [P, N, N, N]"},
};

/// The result of that name in kResults, or nullptr.
const ResultName* FindResult(std::string_view name);

/// What a simulation returns unless asked for other results: its state
/// after the last cycle, qorg's in/out arrays then sizorg's outputs (topo's
/// results are asked for by name).
inline constexpr const char* kStateResults[] = {"totals", "amounts", "spread", "Y0", "Y1", "Z1",
                                                "Y2",     "Y3",      "Y4",     "H",  "Z2"};

/// Where a simulation keeps its arrays between calls.
enum class Storage {
  Workspace,  ///< in the host's workspace: calls name them, nothing large is copied
  Values,     ///< in the program, copied onto the host's stack and back for every call
};

/// The state of one simulation, held as a host script would hold it: its
/// arrays are variables of the host's workspace (or, for comparison, values
/// of its own), topo's results and qorg's and sizorg's in/out arguments
/// among them. The workspace variables carry a prefix of this simulation's
/// own, one that no workspace variable had when it was made, and are
/// removed with it.
class Simulation {
 public:
  /// A simulation of a plant that Validate accepts.
  Simulation(scihost::Plugin& plugin, plant::Plant plant, Storage storage = Storage::Workspace);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  /// Calls topo and prepares the arguments of the first cycle.
  bool Topology(std::string* error);
  /// Prepares the first cycle on the topology another simulation computed,
  /// read where it lives (nothing is copied): for a plant of the same
  /// topology (plant::SameTopology) in the same workspace. The source must
  /// outlive this simulation; qorg and sizorg never write topo's results,
  /// so either simulation may run on. Every result is the one
  /// Topology(error) gives, bit for bit.
  bool Topology(const Simulation& source, std::string* error);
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

  const plant::Plant& plant() const { return plant_; }
  int N() const { return N_; }
  int P() const { return P_; }
  Storage storage() const { return storage_; }
  /// What this simulation's workspace variables' names begin with.
  const std::string& prefix() const { return prefix_; }
  /// Cycles reached: the last N passed to qorg (0 before the first).
  int cycle() const { return cycle_; }

  // Views of the arrays, valid until the next call or change of the host's
  // workspace (or of this simulation).
  /// The four results of topo: U, V, W and the organ counts O.
  std::vector<scihost::VarView> topology() const;
  /// qorg's in/out arguments: Q(k, b, a, t), R(b, l, a, t), T(k, b, t).
  scihost::VarView Q() const { return View("Q"); }
  scihost::VarView R() const { return View("R"); }
  scihost::VarView T() const { return View("T"); }
  /// sizorg's outputs in argument order: Y0, Y1, Z1, Y2, Y3, Y4, H, Z2.
  scihost::VarView Size(int k) const;
  /// A result by its name in kResults; an empty view for another name or
  /// before it is computed.
  scihost::VarView Result(std::string_view name) const;

  /// Copies of the arguments of qorg as the call for cycles reached cycle() takes them.
  std::vector<scihost::Value> AmountArgs() const;

 private:
  scihost::VarView View(const std::string& name) const;
  bool Prepare(std::string* error);
  bool Store(const std::string& name, const scihost::ArgView& v, std::string* error);
  bool Store(const std::string& name, const scihost::Value& v, std::string* error);
  /// Calls function with arguments that are values or this simulation's
  /// variables (by their full names); result k becomes variable results[k].
  /// N names the cycle in a message (none when negative).
  bool Run(const char* function, const std::vector<scihost::Arg>& args,
           const std::vector<std::string>& results, int N, std::string* error);

  scihost::Plugin& plugin_;
  plant::Plant plant_;
  int N_ = 0, P_ = 0;
  Storage storage_;
  std::string prefix_;
  std::string topoPrefix_;  ///< whose topology variables this simulation reads
  int cycle_ = 0;
  std::vector<scihost::Arg> amountArgs_, sizeArgs_;  ///< the calls' arguments by name
  std::vector<std::string> amountResults_, sizeResults_;
  std::map<std::string, scihost::Value, std::less<>> values_;  ///< Storage::Values, by full name
};

/// Bytes of the host's stack free above its highest workspace variable.
std::size_t StackRoom();
/// What a simulation of the plant takes of that room at its peak
/// (plant::SimulationStackBytes), with a margin for the calls' own
/// bookkeeping.
std::size_t RoomNeeded(const plant::Plant& plant);

/// The simulations whose topology later plants of the same topology
/// (plant::SameTopology) read instead of calling topo again, most recent
/// first. Their variables stay in the host's workspace until they are
/// dropped: past the capacity, or, oldest first, to give a simulation room.
/// Not locked: a front end serialises its use with its calls to the host.
class TopologyCache {
 public:
  explicit TopologyCache(std::size_t capacity = 4) : capacity_(capacity) {}

  /// The kept simulation with the plant's topology, made the most recent, or
  /// null; counted as a hit or a miss.
  std::shared_ptr<const Simulation> Find(const plant::Plant& plant);
  /// The plant of a kept simulation with the plant's topology, or null;
  /// neither counted nor reordered.
  const plant::Plant* Like(const plant::Plant& plant) const;
  /// Keeps a simulation that computed its own topology, as the most recent;
  /// the oldest go past the capacity.
  void Keep(std::shared_ptr<const Simulation> sim);
  /// Drops kept simulations, oldest first and never `spare`, until the room
  /// above the workspace holds `need` bytes. False when it still does not,
  /// with a message that names the plant's counts, the need and the room.
  bool MakeRoom(const plant::Plant& plant, std::size_t need, const Simulation* spare,
                std::string* error);
  /// Keeps at most `capacity` simulations from now on (0: none).
  void SetCapacity(std::size_t capacity);
  /// Drops every kept simulation and the counts of hits and misses.
  void Clear();
  /// Whether a workspace variable belongs to a kept simulation.
  bool Holds(std::string_view variable) const;

  std::size_t size() const { return kept_.size(); }
  std::size_t capacity() const { return capacity_; }
  unsigned long long hits() const { return hits_; }
  unsigned long long misses() const { return misses_; }

 private:
  std::list<std::shared_ptr<const Simulation>> kept_;
  std::size_t capacity_;
  unsigned long long hits_ = 0, misses_ = 0;
};

/// Size outputs by name, in the order Simulation::Size takes them.
inline constexpr const char* kSizeNames[8] = {"Y0", "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2"};

/// Prints the summary of the cycle just completed: totals by organ kind and
/// physiological age, and organ sizes by physiological age and organ age.
void PrintCycle(std::ostream& out, const Simulation& sim);

}  // namespace pk::sim
