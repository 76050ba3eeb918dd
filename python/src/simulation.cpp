// The client's simulation and topology for Python.
//
// A simulation keeps its arrays in the host's one workspace from its topo
// call to its last cycle, and its calls take turns with every other thread's.
// So that simulations in several threads never run out of stack between
// them, a simulation starts only when the room above the workspace holds
// what it needs at its peak (pk::plant::SimulationStackBytes), and waits,
// first come first served, while other running simulations hold that room.
// Its topo call and the storing of its arrays run in one turn, so that once
// started it needs no more room; each cycle is a turn of its own.
//
// A simulation may reuse a topology: the process keeps the last few
// simulations that computed topo (their variables stay in the workspace),
// and a plant of the same topology (pk::plant::SameTopology) reads topo's
// results from one of them instead of calling topo again. Kept topologies
// are dropped, oldest first, when a simulation finds too little room and
// none is running.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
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

// Room kept beyond a simulation's need: the cycle counter's store and the
// calls' own bookkeeping.
constexpr std::size_t kMarginBytes = 64u << 10;

std::string MB(std::size_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

/// The simulations whose topology later ones may read, most recent first;
/// used and changed with the host's lock held. Never destroyed: at exit the
/// host may be gone before static objects are.
struct TopologyCache {
  std::list<std::shared_ptr<pk::sim::Simulation>> kept;
  std::size_t capacity = 4;
  unsigned long long hits = 0, misses = 0;
};
TopologyCache& Cache() {
  static TopologyCache* cache = new TopologyCache;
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
    const std::size_t capacity = scihost::StackBytes(), top = scihost::WorkspaceTopBytes();
    const std::size_t room = top < capacity ? capacity - top : 0;
    if (line.front() == mine) {
      if (need <= room) return;
      if (RunningSimulations() == 0 && !Cache().kept.empty()) {
        // Kept topologies are what holds the room now: the oldest goes.
        Cache().kept.pop_back();
        continue;
      }
      if (RunningSimulations() == 0) {
        // Nothing will give room back: what the workspace holds stays.
        std::string error;
        if (!pk::plant::Validate(plant, &error, capacity)) throw PlantFault{error};
        throw Refused{"simulate: a simulation of N = " + std::to_string(plant.N()) + ", P = " +
                      std::to_string(plant.P()) + ", S = " + std::to_string(plant.S()) + " needs " +
                      MB(need) + " of the host's stack, and the workspace variables leave " + MB(room) +
                      " of its " + MB(capacity) + " free" + SharedStackNote()};
      }
    }
    if (timeout) {
      if (StackReleased().wait_until(lock, deadline) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", *timeout);
        throw Refused{"simulate: waited " + std::string(seconds) + " s for " + MB(need) +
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
  std::size_t need = pk::plant::SimulationStackBytes(plant.N(), plant.P(), plant.S());
  need = need > std::numeric_limits<std::size_t>::max() - kMarginBytes ? need : need + kMarginBytes;
  py::gil_scoped_release unlocked;
  std::unique_lock<HostLock> lock(HostMutex());
  scihost::Plugin& plugin = Loaded(plant.build);
  AwaitRoom(lock, plant, need, timeout);
  ++RunningSimulations();
  std::shared_ptr<pk::sim::Simulation> sim, source;
  bool keep = false;
  // However the run ends, its variables go (unless its topology is kept)
  // and the room comes back.
  struct End {
    std::unique_lock<HostLock>& lock;
    std::shared_ptr<pk::sim::Simulation>& sim;
    std::shared_ptr<pk::sim::Simulation>& source;
    bool& keep;
    ~End() {
      if (!lock.owns_lock()) lock.lock();
      if (keep) {
        TopologyCache& cache = Cache();
        cache.kept.push_front(std::move(sim));
        while (cache.kept.size() > cache.capacity) cache.kept.pop_back();
      }
      sim.reset();
      source.reset();
      --RunningSimulations();
      StackReleased().notify_all();
    }
  } end{lock, sim, source, keep};
  if (reuse) {
    TopologyCache& cache = Cache();
    for (auto it = cache.kept.begin(); it != cache.kept.end(); ++it) {
      if (pk::plant::SameTopology((*it)->plant(), plant)) {
        source = *it;
        cache.kept.splice(cache.kept.begin(), cache.kept, it);
        break;
      }
    }
    ++(source ? cache.hits : cache.misses);
  }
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
  keep = reuse && !source && Cache().capacity > 0;
}

Plant PlantToSimulate(const py::handle& build, const py::handle& values, bool reuse) {
  if (!reuse) return ValidPlant(build, values);
  Plant plant = PlantOf(build, values);
  // A plant beside a kept topology is validated without topo's counts.
  std::optional<Plant> kept;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<HostLock> lock(HostMutex());
    for (const auto& sim : Cache().kept)
      if (pk::plant::SameTopology(sim->plant(), plant)) {
        kept = sim->plant();
        break;
      }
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
  m.def("simulate", [](const py::object& build, const py::object& values, const py::object& names,
                       std::optional<double> timeout, bool reuse) {
    const Plant plant = PlantToSimulate(build, values, reuse);
    std::vector<std::string> wanted;
    for (const py::handle name : py::iter(names)) {
      const std::string n = NameOf(name, "results");
      bool known = false;
      for (const pk::sim::ResultName& r : pk::sim::kResults) known = known || n == r.name;
      if (!known) throw py::value_error("results: no result " + std::string(py::repr(name)));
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
      TopologyCache& cache = Cache();
      if (capacity) cache.capacity = static_cast<std::size_t>(*capacity);
      if (clear) {
        cache.kept.clear();
        cache.hits = cache.misses = 0;
      }
      while (cache.kept.size() > cache.capacity) cache.kept.pop_back();
      StackReleased().notify_all();
      kept = cache.kept.size();
      size = cache.capacity;
      hits = cache.hits;
      misses = cache.misses;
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
