// What the parts of phytokern._core share: the host's lock, the loaded
// builds, the exceptions it raises and the conversions between the host's
// variables and NumPy arrays.
//
// The host runs one call at a time: every entry that touches it releases the
// interpreter, then takes the host's lock. Code that holds the lock may take
// the interpreter again (py::gil_scoped_acquire), never the other way round.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "geometry.h"
#include "plant.h"
#include "sci_host.h"
#include "simulation.h"

namespace pk::py {

namespace py = ::pybind11;

/// A call or simulation the host refuses: RefusedError with the host's message.
struct Refused {
  std::string message;
};
/// A plant that cannot be read, written or simulated: PlantError.
struct PlantFault {
  std::string message;
};

/// The host's lock, taken in turn: threads get it in the order they asked,
/// so that a simulation's cycles and other threads' calls alternate.
class HostLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  unsigned long long next_ = 0, serving_ = 0;
};

/// The host's lock, and the signal that space on the host's stack was given
/// back (a simulation ended); waited on with the lock.
HostLock& HostMutex();
std::condition_variable_any& StackReleased();
/// Simulations holding arrays in the workspace now; read with the lock held.
int& RunningSimulations();

/// The build, loaded on first use; the host's lock must be held. Throws
/// Refused when it cannot be loaded.
scihost::Plugin& Loaded(scihost::Build build);

/// The build a name gives ("linux" or "windows"); TypeError for what is not
/// a str, ValueError for another name.
scihost::Build BuildOf(const py::handle& name);

/// A name argument as the UTF-8 bytes of a str; TypeError naming `what` for
/// anything else (bytes included).
std::string NameOf(const py::handle& value, const std::string& what);

/// A copy of a view as a column-major float64 array (a text as str); needs
/// the interpreter.
py::object ToPython(const scihost::VarView& view);

/// The note added to a "stack full" refusal while simulations share the stack.
std::string SharedStackNote();

/// The client's plant of a Python plant's state (its build's name and one
/// array per parameter), validated (against a stack of stackBytes when not
/// 0); PlantError with the client's message when it is not valid.
pk::plant::Plant ValidPlant(const py::handle& build, const py::handle& values, std::size_t stackBytes = 0);
/// The same, not validated yet.
pk::plant::Plant PlantOf(const py::handle& build, const py::handle& values);
/// PlantError with the message when not ok.
void CheckPlant(bool ok, const std::string& error);

/// The plant of a Python plant's state for a simulation: validated, without
/// topo's counts when reuse is set and a kept topology has its topology.
pk::plant::Plant PlantToSimulate(const py::handle& build, const py::handle& values, bool reuse);
/// Runs a whole simulation of a plant that PlantToSimulate gave, on a kept
/// topology when reuse is set, once the host's stack has room for it (waiting
/// at most timeout seconds for room other simulations hold), then
/// finish(simulation) with the host's lock held and the interpreter released
/// (finish takes the interpreter itself for Python objects). Needs the
/// interpreter; Refused when the host refuses a call or has no room.
void RunSimulation(const pk::plant::Plant& plant, std::optional<double> timeout, bool reuse,
                   const std::function<void(const pk::sim::Simulation&)>& finish);

/// A parameter file's geometry section given as JSON text, or the defaults
/// for None; ValueError with the reader's message.
pk::grow::Geometry GeometryOf(const py::handle& text);

void BindPlant(py::module_& m);
void BindSimulation(py::module_& m);
void BindGrow(py::module_& m);
void BindObservations(py::module_& m);

}  // namespace pk::py
