// The client's simulation and topology for Python.
//
// A simulation keeps its arrays in the host's one workspace from its topo
// call to its last cycle, and its calls take turns with every other thread's.
// So that simulations in several threads never run out of stack between
// them, a simulation starts only when the room above the workspace holds
// what it needs at its peak (pk::sim::RoomNeeded), and waits, first come
// first served, while other running simulations hold that room. Its topo
// call and the storing of its arrays run in one turn, so that once started
// it needs no more room; each cycle is a turn of its own.
//
// A simulation may reuse a topology kept by the client's cache
// (pk::sim::TopologyCache): when it finds too little room and no simulation
// is running, the cache gives room back by its own rule.
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "builds.h"
#include "core.h"
#include "plant.h"
#include "simulation.h"

namespace pk::py {

namespace {

using pk::plant::Plant;

/// The topologies kept for reuse; used and changed with the host's lock
/// held. Never destroyed: at exit the host may be gone before static objects
/// are.
pk::sim::TopologyCache& Cache() {
  static auto* cache = new pk::sim::TopologyCache;
  return *cache;
}

/// The simulations waiting for room, in the order they came.
std::list<unsigned long long>& Line() {
  static std::list<unsigned long long> line;
  return line;
}

/// Waits, with the host's lock held by `lock`, until a simulation that needs
/// `need` bytes is first in line and the room above the workspace holds it.
void AwaitRoom(std::unique_lock<HostLock>& lock, const Plant& plant, std::size_t need,
               std::optional<double> timeout) {
  static unsigned long long tickets = 0;
  const unsigned long long mine = ++tickets;
  auto& line = Line();
  line.push_back(mine);
  struct Leave {
    std::list<unsigned long long>& line;
    unsigned long long mine;
    ~Leave() {
      line.remove(mine);
      StackReleased().notify_all();
    }
  } leave{line, mine};
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout ? *timeout : 0.0));
  for (;;) {
    if (line.front() == mine) {
      if (need <= pk::sim::StackRoom()) return;
      // With none running, only kept topologies can give room back.
      if (RunningSimulations() == 0) {
        std::string why;
        if (Cache().MakeRoom(plant, need, nullptr, &why)) return;
        std::string error;
        if (!pk::plant::Validate(plant, &error, scihost::StackBytes())) throw PlantFault{error};
        throw Refused{"simulate: " + why + SharedStackNote()};
      }
    }
    if (timeout) {
      if (StackReleased().wait_until(lock, deadline) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", *timeout);
        throw Refused{"simulate: waited " + std::string(seconds) + " s for " +
                      std::to_string((need + (1u << 20) - 1) >> 20) + " MB" +
                      " of the host's stack, held by other simulations" + SharedStackNote()};
      }
    } else {
      StackReleased().wait(lock);
    }
  }
}

}  // namespace

void RunSimulation(const Plant& plant, std::optional<double> timeout, bool reuse,
                   const std::function<void(const pk::sim::Simulation&)>& finish) {
  const std::size_t need = pk::sim::RoomNeeded(plant);
  py::gil_scoped_release unlocked;
  std::unique_lock<HostLock> lock(HostMutex());
  scihost::Plugin& plugin = Loaded(plant.build);
  AwaitRoom(lock, plant, need, timeout);
  ++RunningSimulations();
  std::shared_ptr<pk::sim::Simulation> sim;
  std::shared_ptr<const pk::sim::Simulation> source;
  bool keep = false;
  // However the run ends, its variables go (unless its topology is kept)
  // and the room comes back.
  struct End {
    std::unique_lock<HostLock>& lock;
    std::shared_ptr<pk::sim::Simulation>& sim;
    std::shared_ptr<const pk::sim::Simulation>& source;
    bool& keep;
    ~End() {
      if (!lock.owns_lock()) lock.lock();
      if (keep) Cache().Keep(std::move(sim));
      sim.reset();
      source.reset();
      --RunningSimulations();
      StackReleased().notify_all();
    }
  } end{lock, sim, source, keep};
  if (reuse) source = Cache().Find(plant);
  sim = std::make_shared<pk::sim::Simulation>(plugin, plant);
  std::string error;
  auto fail = [&] {
    keep = false;
    if (error.find("stack full") != std::string::npos) error += SharedStackNote();
    throw Refused{error};
  };
  if (!(source ? sim->Topology(*source, &error) : sim->Topology(&error))) fail();
  while (sim->cycle() < plant.N()) {
    lock.unlock();
    {
      py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    lock.lock();
    if (!sim->Amounts(&error) || !sim->Sizes(&error)) fail();
  }
  finish(*sim);
  // A simulation that computed topo is kept for later ones to read.
  keep = reuse && !source;
}

Plant PlantToSimulate(const py::handle& build, const py::handle& values, bool reuse) {
  if (!reuse) return ValidPlant(build, values);
  Plant plant = PlantOf(build, values);
  // A plant beside a kept topology is validated without topo's counts, and
  // without the host's lock.
  std::optional<Plant> kept;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<HostLock> lock(HostMutex());
    if (const Plant* like = Cache().Like(plant)) kept = *like;
  }
  std::string error;
  CheckPlant(kept ? pk::plant::ValidateLike(plant, *kept, &error) : pk::plant::Validate(plant, &error), error);
  return plant;
}

namespace {

/// The simulation's results by name, as arrays.
py::dict Simulate(const Plant& plant, const std::vector<std::string>& names, std::optional<double> timeout,
                  bool reuse) {
  py::dict out;
  RunSimulation(plant, timeout, reuse, [&](const pk::sim::Simulation& sim) {
    py::gil_scoped_acquire locked;
    for (const std::string& name : names) out[py::str(name)] = ToPython(sim.Result(name));
  });
  return out;
}

/// topo's four results for a validated plant.
py::tuple TopologyOf(const Plant& plant) {
  const std::vector<scihost::Value> args = pk::plant::TopoArgs(plant);
  std::vector<scihost::Arg> views;
  for (const scihost::Value& v : args) views.emplace_back(scihost::ArgView::Of(v));
  std::vector<py::object> out;
  scihost::CallOptions options;
  options.resultCount = 4;
  options.sink = [&](int, const scihost::VarView& r) {
    py::gil_scoped_acquire locked;
    out.push_back(ToPython(r));
  };
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<HostLock> lock(HostMutex());
    scihost::Plugin& plugin = Loaded(plant.build);
    const scihost::CallOutcome o = plugin.CallInWorkspace(plugin.FunctionNumber("topo"), views, {}, options);
    if (!o.ok) {
      std::string message = "topo: " + o.message;
      if (o.message.rfind("topo", 0) == 0) message = o.message;
      if (message.find("stack full") != std::string::npos) message += SharedStackNote();
      throw Refused{message};
    }
  }
  py::tuple tuple(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) tuple[k] = std::move(out[k]);
  return tuple;
}

}  // namespace

void BindSimulation(py::module_& m) {
  py::list results;
  for (const pk::sim::ResultName& r : pk::sim::kResults)
    results.append(py::make_tuple(r.name, r.symbol, r.meaning));
  m.attr("RESULTS") = results;
  py::tuple state(std::size(pk::sim::kStateResults));
  for (std::size_t k = 0; k < state.size(); ++k) state[k] = py::str(pk::sim::kStateResults[k]);
  m.attr("STATE_RESULTS") = state;
  m.def("simulate", [](const py::object& build, const py::object& values, const py::object& names,
                       std::optional<double> timeout, bool reuse) {
    const Plant plant = PlantToSimulate(build, values, reuse);
    std::vector<std::string> wanted;
    for (const py::handle name : py::iter(names)) {
      const std::string n = NameOf(name, "results");
      if (!pk::sim::FindResult(n)) throw py::value_error("results: no result " + std::string(py::repr(name)));
      wanted.push_back(n);
    }
    if (timeout && !(*timeout >= 0)) throw py::value_error("timeout: seconds, 0 or more, expected");
    return Simulate(plant, wanted, timeout, reuse);
  }, py::arg("build"), py::arg("values"), py::arg("results"), py::arg("timeout") = py::none(),
        py::arg("reuse") = false);
  m.def("topology_cache", [](std::optional<int> capacity, bool clear) {
    if (capacity && *capacity < 0) throw py::value_error("capacity: 0 or more expected");
    std::size_t kept = 0, size = 0;
    unsigned long long hits = 0, misses = 0;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<HostLock> lock(HostMutex());
      pk::sim::TopologyCache& cache = Cache();
      if (capacity) cache.SetCapacity(static_cast<std::size_t>(*capacity));
      if (clear) cache.Clear();
      StackReleased().notify_all();
      kept = cache.size();
      size = cache.capacity();
      hits = cache.hits();
      misses = cache.misses();
    }
    return py::make_tuple(kept, size, hits, misses);
  }, py::arg("capacity") = py::none(), py::arg("clear") = false,
        "(kept topologies, capacity, hits, misses) of the topologies kept for reuse; "
        "capacity sets how many are kept, clear drops them and the counts");
  m.def("topology", [](const py::object& build, const py::object& values) {
    return TopologyOf(ValidPlant(build, values));
  }, py::arg("build"), py::arg("values"));
  m.def("stack_state", [] {
    std::size_t capacity = 0, top = 0;
    int running = 0;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<HostLock> lock(HostMutex());
      capacity = scihost::StackBytes();
      top = scihost::WorkspaceTopBytes();
      running = RunningSimulations();
    }
    return py::make_tuple(capacity, top, running);
  }, "(stack bytes, end of the highest workspace variable, running simulations)");
}

}  // namespace pk::py
