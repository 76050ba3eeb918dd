/*
 * Drives one plant growth simulation through the host and keeps finished ones for reuse. A
 * simulation first obtains its topology, by calling topo or by borrowing another simulation's
 * variables, and that step also zeroes the in/out arrays and resets the cycle. Each cycle then
 * runs qorg and, after it, sizorg for the same N, with results stored under the names the next
 * call reads its arguments from. The cache owns simulations through shared pointers, and a
 * workspace simulation's destructor removes its variables, so dropping the last pointer is what
 * gives stack room back.
 */
#include "simulation.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>
#include <utility>

namespace pk::sim {

namespace {

using scihost::Value;

// Multiplies in size_t, so the product does not overflow int: {2, 10, 10, 10} gives 2000. Empty
// dims give 1, and a zero dimension gives 0.
std::size_t CountOf(const std::vector<int>& dims) {
  std::size_t count = 1;
  for (int d : dims) count *= static_cast<std::size_t>(d);
  return count;
}

// The arguments of qorg and sizorg by variable name, in argument order.
constexpr const char* kAmountArgs[] = {"N", "P", "lambda", "q", "O", "D", "Wkey", "Vkey",
                                       "Q", "R", "T"};
// The order is the call's positional order. theta and phi stand last because only the Windows
// build is passed them; the constructor cuts the list at 20 for Linux.
constexpr const char* kSizeArgs[] = {"N",  "P",  "r2", "r3", "r4", "e2", "c2", "e1",
                                     "c1", "r0", "Q",  "R",  "Y0", "Y1", "Z1", "Y2",
                                     "Y3", "Y4", "H",  "Z2", "theta", "phi"};
constexpr const char* kTopoResults[] = {"U", "V", "W", "O"};

// What a simulation computes once for its topology: topo's results and the
// leaf key and divisor taken from them.
bool IsTopologyVariable(std::string_view name) {
  for (const char* n : {"U", "V", "W", "O", "Wkey", "Vkey"})
    if (name == n) return true;
  return false;
}

}  // namespace

// Builds the argument and result names for all later calls. The arguments are references by name,
// so a value stored later under the same name reaches the next call without rebuilding these
// lists.
Simulation::Simulation(scihost::Plugin& plugin, plant::Plant plant, Storage storage)
    : plugin_(plugin), plant_(std::move(plant)), N_(plant_.N()), P_(plant_.P()), storage_(storage) {
  // A prefix that no variable of the workspace has yet, so that the
  // simulation neither takes nor removes a variable it did not make.
  static unsigned long long simulations = 0;
  // Storage::Values puts nothing in the workspace, so its list stays empty and the first number
  // tried is accepted.
  const std::vector<std::string> names =
      storage_ == Storage::Workspace ? scihost::VariableNames() : std::vector<std::string>{};
  do {
    prefix_ = "sim" + std::to_string(++simulations) + "/";
  } while ([&] {
    // The binary search relies on the names being sorted: the first name not below the prefix is
    // the only one that needs testing. The closing slash keeps "sim1/" from matching a variable of
    // "sim12/".
    const auto at = std::lower_bound(names.begin(), names.end(), prefix_);
    return at != names.end() && at->compare(0, prefix_.size(), prefix_) == 0;
  }());
  topoPrefix_ = prefix_;
  for (const char* name : kAmountArgs) amountArgs_.push_back(scihost::VarRef{prefix_ + name});
  const std::size_t sizeArgs = plant_.build == scihost::Build::Windows ? 22 : 20;
  for (std::size_t k = 0; k < sizeArgs; ++k) sizeArgs_.push_back(scihost::VarRef{prefix_ + kSizeArgs[k]});
  for (const char* name : {"Q", "R", "T"}) amountResults_.push_back(prefix_ + name);
  for (const char* name : kSizeNames) sizeResults_.push_back(prefix_ + name);
}

// Removes by prefix_ and not topoPrefix_, so a simulation that borrowed its topology leaves the
// owner's arrays in place.
Simulation::~Simulation() {
  if (storage_ != Storage::Workspace) return;
  for (const std::string& name : scihost::VariableNames())
    if (name.compare(0, prefix_.size(), prefix_) == 0) scihost::RemoveVariable(name);
}

// The values_ branch can use prefix_ for topology names too, because borrowing a topology is
// refused unless both simulations use the workspace. A name not stored yet gives an empty view.
scihost::VarView Simulation::View(const std::string& name) const {
  if (storage_ == Storage::Values) {
    auto it = values_.find(prefix_ + name);
    return it == values_.end() ? scihost::VarView{} : scihost::VarView::Of(it->second);
  }
  const std::string& at = IsTopologyVariable(name) ? topoPrefix_ : prefix_;
  return scihost::ViewVariable(at + name).value_or(scihost::VarView{});
}

scihost::VarView Simulation::Size(int k) const {
  return View(kSizeNames[static_cast<std::size_t>(k)]);
}

const ResultName* FindResult(std::string_view name) {
  for (const ResultName& r : kResults)
    if (name == r.name) return &r;
  return nullptr;
}

scihost::VarView Simulation::Result(std::string_view name) const {
  const ResultName* r = FindResult(name);
  return r ? View(r->symbol) : scihost::VarView{};
}

std::vector<scihost::VarView> Simulation::topology() const {
  std::vector<scihost::VarView> views;
  for (const char* name : kTopoResults) views.push_back(View(name));
  return views;
}

// Copies whatever the variables hold now, then replaces N by cycle_, since the stored N is the one
// last passed to CallAmounts or CallSizes, or 0 after Prepare.
std::vector<Value> Simulation::AmountArgs() const {
  std::vector<Value> args;
  for (const char* name : kAmountArgs) args.push_back(View(name).Copy());
  args[0] = Value::Scalar(cycle_);
  return args;
}

// For Storage::Values this is a deep copy into the map. Inserting into a std::map does not move
// its other entries, so v may view another stored array, as the leaf key views V in Topology.
bool Simulation::Store(const std::string& name, const scihost::ArgView& v, std::string* error) {
  if (storage_ == Storage::Values) {
    Value& value = values_[prefix_ + name];
    value.kind = v.kind;
    value.dims.assign(v.dims.begin(), v.dims.end());
    value.data.assign(v.data.begin(), v.data.end());
    value.text = std::string(v.text);
    return true;
  }
  if (scihost::StoreVariable(prefix_ + name, v, error)) return true;
  *error = "storing " + name + ": " + *error;
  return false;
}

bool Simulation::Store(const std::string& name, const Value& v, std::string* error) {
  return Store(name, scihost::ArgView::Of(v), error);
}

// Both storages give the same effect: results replace the variables of the same names, which
// carries Q, R and T from one cycle to the next. N only labels the message, as in "qorg at N = 3:
// ...".
bool Simulation::Run(const char* function, const std::vector<scihost::Arg>& args,
                     const std::vector<std::string>& results, int N, std::string* error) {
  const int number = plugin_.FunctionNumber(function);
  scihost::CallOutcome status;
  if (storage_ == Storage::Workspace) {
    status = plugin_.CallInWorkspace(number, args, results);
  } else {
    std::vector<scihost::Arg> values;
    for (const scihost::Arg& a : args) {
      // References are resolved to views of values_, so the map entries must stay unchanged until
      // the call returns. A name that was never stored makes at() throw.
      if (const auto* ref = std::get_if<scihost::VarRef>(&a))
        values.emplace_back(scihost::ArgView::Of(values_.at(ref->name)));
      else
        values.push_back(a);
    }
    std::vector<Value> out;
    scihost::CallOptions options;
    options.resultCount = static_cast<int>(results.size());
    // Each result is copied as it is delivered and moved into values_ only after the whole call
    // succeeds, so a failed call leaves the previous cycle's values intact.
    options.sink = [&](int, const scihost::VarView& r) { out.push_back(r.Copy()); };
    status = plugin_.CallInWorkspace(number, values, {}, options);
    if (status.ok)
      for (std::size_t k = 0; k < results.size(); ++k) values_[results[k]] = std::move(out[k]);
  }
  if (status.ok) return true;
  *error = std::string(function) + (N >= 0 ? " at N = " + std::to_string(N) : std::string()) +
           ": " + status.message;
  return false;
}

bool Simulation::Topology(std::string* error) {
  // topoArgs owns the data that args only views, so it has to live until Run returns.
  const std::vector<Value> topoArgs = plant::TopoArgs(plant_);
  std::vector<scihost::Arg> args;
  for (const Value& v : topoArgs) args.push_back(scihost::ArgView::Of(v));
  std::vector<std::string> results;
  for (const char* name : kTopoResults) results.push_back(prefix_ + name);
  if (!Run("topo", args, results, -1, error)) return false;
  // The leaf key of the spreading is topo's kind-0 running sums, its divisor
  // the kind-0 totals, both of the first order: the head of each array,
  // copied from where the host holds it.
  auto firstOrder = [&](const char* name, const char* of) {
    const scihost::VarView v = View(of);
    // Dropping the last dimension works because data is column-major: for dims {2, 3, 4} the first
    // 2 * 3 = 6 reals are exactly those whose last index is 0. The view must have at least one
    // dimension.
    const std::vector<int> dims(v.dims.begin(), v.dims.end() - 1);
    scihost::ArgView head;
    head.dims = dims;
    head.data = v.data.first(CountOf(dims));
    return Store(name, head, error);
  };
  if (!firstOrder("Wkey", "V") || !firstOrder("Vkey", "W")) return false;
  return Prepare(error);
}

bool Simulation::Topology(const Simulation& source, std::string* error) {
  // The non-empty O shows that the source has its topology, computed or borrowed. All checks come
  // before any member changes, so a refusal leaves this simulation as it was.
  if (storage_ != Storage::Workspace || source.storage_ != Storage::Workspace ||
      &source.plugin_ != &plugin_ || !plant::SameTopology(source.plant_, plant_) ||
      source.View("O").data.empty()) {
    *error = "topo: the topology of another simulation is used only in the same workspace and "
             "build, for a plant of the same topology, once that simulation has computed it";
    return false;
  }
  // Takes the source's topoPrefix_, not its prefix_, so borrowing from a borrower still leads to
  // the simulation that holds the arrays. Of qorg's arguments, O, Wkey and Vkey are redirected;
  // sizorg takes none of the topology variables.
  topoPrefix_ = source.topoPrefix_;
  for (std::size_t k = 0; k < std::size(kAmountArgs); ++k)
    if (IsTopologyVariable(kAmountArgs[k])) amountArgs_[k] = scihost::VarRef{topoPrefix_ + kAmountArgs[k]};
  return Prepare(error);
}

// Stores every argument that does not come from topo, and so has to run after either form of
// Topology and before the first qorg call. Running it again restarts the simulation at cycle 0.
bool Simulation::Prepare(std::string* error) {
  const int N = N_, P = P_;
  const int K = kOrganKinds;
  // The in/out arrays start as zeros, read from one run of them.
  std::vector<double> zeros;
  auto zero = [&](const char* name, const std::vector<int>& dims) {
    const std::size_t count = CountOf(dims);
    // The run grows to the largest array asked for and is viewed only after the resize, which may
    // move it. With N = 10 and P = 2, R needs 2 * 10 * 10 * 10 = 2000 zeros.
    if (zeros.size() < count) zeros.resize(count);
    scihost::ArgView a;
    a.dims = dims;
    a.data = std::span<const double>(zeros).first(count);
    return Store(name, a, error);
  };
  using plant::Param;
  // N is only a placeholder here, since CallAmounts and CallSizes store the real cycle before each
  // call. theta and phi are stored for both builds, though only the Windows argument list names
  // them.
  const std::pair<const char*, Value> scalars[] = {
      {"N", Value::Scalar(0)},
      {"P", Value::Scalar(P)},
      {"lambda", Value::Scalar(plant_.Number(Param::lambda))},
      {"q", plant::Row(plant_[Param::q])},
      {"D", plant::Weights(plant_)},
      {"theta", Value::Scalar(plant_.Number(Param::theta))},
      {"phi", Value::Scalar(plant_.Number(Param::phi_theta))}};
  for (const auto& [name, v] : scalars)
    if (!Store(name, v, error)) return false;
  if (!zero("Q", {K - 1, P, N, N}) || !zero("R", {P, N, N, N}) || !zero("T", {K - 1, P, N}))
    return false;
  const std::pair<const char*, Param> rows[] = {
      {"r2", Param::r2}, {"r3", Param::r3}, {"r4", Param::r4}, {"e2", Param::e2},
      {"c2", Param::c2}, {"e1", Param::e1}, {"c1", Param::c1}, {"r0", Param::r0}};
  for (const auto& [name, param] : rows)
    if (!Store(name, plant::Row(plant_[param]), error)) return false;
  for (int k = 0; k < 6; ++k)
    if (!zero(kSizeNames[k], {P, N, N})) return false;
  if (!zero("H", {P, N, N, N}) || !zero("Z2", {P, N, N, N})) return false;
  // Reset last, so a failed store leaves cycle_ at its old value.
  cycle_ = 0;
  return true;
}

bool Simulation::CallAmounts(int N, std::string* error) {
  // N is passed by name like the other arguments, so it has to be stored before the call. The call
  // overwrites Q, R and T but leaves cycle_ alone.
  if (!Store("N", Value::Scalar(N), error)) return false;
  return Run("qorg", amountArgs_, amountResults_, N, error);
}

bool Simulation::CallSizes(int N, std::string* error) {
  if (!Store("N", Value::Scalar(N), error)) return false;
  return Run("sizorg", sizeArgs_, sizeResults_, N, error);
}

bool Simulation::Amounts(std::string* error) {
  // The counter moves only after success, so cycle() does not count a cycle whose qorg call
  // failed.
  if (!CallAmounts(cycle_ + 1, error)) return false;
  ++cycle_;
  return true;
}

bool Simulation::Sizes(std::string* error) { return CallSizes(cycle_, error); }

bool Simulation::RunAll(std::string* error) {
  if (!Topology(error)) return false;
  // Topology has set cycle_ to 0, and Amounts advances it, so Sizes works on the cycle just
  // computed. The first failure ends the run with its message in error.
  while (cycle_ < N_)
    if (!Amounts(error) || !Sizes(error)) return false;
  return true;
}

std::size_t StackRoom() {
  const std::size_t capacity = scihost::StackBytes(), top = scihost::WorkspaceTopBytes();
  // The comparison avoids the unsigned wrap-around that a plain subtraction would give if top
  // exceeded the capacity.
  return top < capacity ? capacity - top : 0;
}

std::size_t RoomNeeded(const plant::Plant& plant) {
  // The calls' own bookkeeping and the cycle counter's store.
  constexpr std::size_t kMarginBytes = 64u << 10;
  const std::size_t need = plant::SimulationStackBytes(plant.N(), plant.P(), plant.S());
  // If adding the margin would overflow, the need is returned as it is; a wrapped sum would look
  // like a tiny request and pass the room check.
  return need > std::numeric_limits<std::size_t>::max() - kMarginBytes ? need : need + kMarginBytes;
}

std::shared_ptr<const Simulation> TopologyCache::Find(const plant::Plant& plant) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (plant::SameTopology((*it)->plant(), plant)) {
      // splice relinks the node without copying it: with A, B, C kept, finding C leaves C, A, B.
      // This order decides which simulation is dropped first.
      kept_.splice(kept_.begin(), kept_, it);
      ++hits_;
      return kept_.front();
    }
  ++misses_;
  return nullptr;
}

// The pointer refers into the kept simulation and is valid only as long as that simulation lives.
const plant::Plant* TopologyCache::Like(const plant::Plant& plant) const {
  for (const auto& sim : kept_)
    if (plant::SameTopology(sim->plant(), plant)) return &sim->plant();
  return nullptr;
}

void TopologyCache::Keep(std::shared_ptr<const Simulation> sim) {
  if (capacity_ == 0 || !sim) return;
  kept_.push_front(std::move(sim));
  while (kept_.size() > capacity_) kept_.pop_back();
}

// Room is measured again after each drop, because a dropped simulation frees its variables only if
// no one else still holds a pointer to it. A borrower passes its topology's source as spare to
// keep it in the cache.
bool TopologyCache::MakeRoom(const plant::Plant& plant, std::size_t need, const Simulation* spare,
                             std::string* error) {
  for (auto it = kept_.end(); StackRoom() < need && it != kept_.begin();) {
    --it;
    // erase returns the element after the removed one, so the next decrement lands on the next
    // newer simulation. When spare is skipped, the iterator stays on it and the walk moves on the
    // same way.
    if (it->get() != spare) it = kept_.erase(it);
  }
  if (StackRoom() >= need) return true;
  // Rounds up to whole units of 2^20 bytes, so 1 byte shows as 1 MB and 1048577 bytes as 2 MB.
  const auto MB = [](std::size_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; };
  *error = "a simulation of N = " + std::to_string(plant.N()) + ", P = " + std::to_string(plant.P()) +
           ", S = " + std::to_string(plant.S()) + " needs " + MB(need) +
           " of the host's stack, and the workspace variables leave " + MB(StackRoom()) + " of its " +
           MB(scihost::StackBytes()) + " free";
  return false;
}

void TopologyCache::SetCapacity(std::size_t capacity) {
  capacity_ = capacity;
  while (kept_.size() > capacity_) kept_.pop_back();
}

void TopologyCache::Clear() {
  kept_.clear();
  hits_ = misses_ = 0;
}

// Matches only the kept simulations' own prefixes. A variable name shorter than the prefix is
// compared whole and cannot match.
bool TopologyCache::Holds(std::string_view variable) const {
  for (const auto& sim : kept_)
    if (variable.substr(0, sim->prefix().size()) == sim->prefix()) return true;
  return false;
}

namespace {

// Pads to 11 characters including the leading space, the same width as Label, so that numbers line
// up under their headings.
std::string Cell(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %10.4g", v);
  return buf;
}

std::string Label(const std::string& s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %10s", s.c_str());
  return buf;
}

}  // namespace

void PrintCycle(std::ostream& out, const Simulation& sim) {
  const int P = sim.P();
  // The arrays count time from 0, so cycle 5 is read at index 4. At least one cycle must have been
  // computed, or the index would be -1.
  const int n = sim.cycle() - 1;
  out << "Cycle " << sim.cycle() << " of " << sim.N() << "\n";
  out << "  Totals T(k, b) of the cycle, by organ kind and physiological age b:\n";
  out << "            ";
  for (int b = 0; b < P; ++b) out << Label("age " + std::to_string(b));
  out << "\n";
  for (int k = 0; k < kAmountKinds; ++k) {
    // Kinds 3 to 6 have no total before the second cycle.
    if (k >= 3 && n == 0) continue;
    out << "    kind " << k << "  ";
    for (int b = 0; b < P; ++b) out << Cell(sim.T().At({k, b, n}));
    out << "\n";
  }
  // Rows: the size by physiological age b and organ age i; Y3 and Y4 are
  // final one cycle late, for the organ age one below.
  struct Line {
    const char* label;
    // An index into kSizeNames. 7 is Z2, which has four dimensions and is therefore read with an
    // extra index below.
    int size;
  };
  const Line lines[] = {{"Y0  kind 0", 0}, {"Y1  kind 1", 1}, {"Z1  kind 1", 2},
                        {"Y2  kind 2", 3}, {"Z2  kind 2", 7}};
  for (int b = 0; b < P; ++b) {
    out << "  Sizes at physiological age " << b << ", by organ age 0.." << n << ":\n";
    for (const auto& line : lines) {
      out << "    " << line.label << " ";
      for (int i = 0; i <= n; ++i) {
        const double v = line.size == 7 ? sim.Size(7).At({b, i, n, n}) : sim.Size(line.size).At({b, i, n});
        out << Cell(v);
      }
      out << "\n";
    }
    if (n >= 1) {
      // Sizes 4 and 5 are Y3 and Y4, so k - 1 gives both the name's digit and the organ kind. They
      // are read at time n - 1: after cycle 5, n is 4 and index 3 holds cycle 4, the number
      // printed at the end of the row.
      for (int k = 4; k <= 5; ++k) {
        out << "    Y" << k - 1 << "  kind " << k - 1 << " ";
        for (int i = 0; i < n; ++i) out << Cell(sim.Size(k).At({b, i, n - 1}));
        out << "   (cycle " << n << ")\n";
      }
    }
  }
}

}  // namespace pk::sim
