// phytokern._core: the model client bound for Python. The plug-in builds are
// called through the host stand-in with NumPy arrays as the host's variables;
// the plant (plant.cpp), the simulation (simulation.cpp) and the observation
// tables (observations.cpp) are the client's.
//
// The extension links the host stand-in and the client; the client's loader
// finds the plug-in builds staged beside the extension. The host runs one call
// at a time: calls from several Python threads wait for each other, without
// holding the interpreter while the plug-in works.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "builds.h"
#include "core.h"
#include "json_text.h"
#include "function_table.h"

namespace pk::py {

void HostLock::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  const unsigned long long ticket = next_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void HostLock::unlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

HostLock& HostMutex() {
  static HostLock lock;
  return lock;
}

std::condition_variable_any& StackReleased() {
  static std::condition_variable_any released;
  return released;
}

int& RunningSimulations() {
  static int running = 0;
  return running;
}

scihost::Plugin& Loaded(scihost::Build build) {
  std::string error;
  scihost::Plugin* plugin = pk::builds::Load(build, &error);
  if (!plugin) throw Refused{error};
  return *plugin;
}

std::string NameOf(const py::handle& value, const std::string& what) {
  if (!PyUnicode_Check(value.ptr()))
    throw py::type_error(what + ": a str expected, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  return value.cast<std::string>();
}

scihost::Build BuildOf(const py::handle& name) {
  const std::string text = NameOf(name, "build");
  scihost::Build build;
  if (!pk::builds::FromName(text, &build))
    throw py::value_error("unknown build " + std::string(py::repr(name)) + " (linux or windows)");
  return build;
}

py::object ToPython(const scihost::VarView& r) {
  if (r.kind == scihost::Value::Kind::Text) return py::str(std::string(r.text));
  std::vector<py::ssize_t> shape(r.dims.begin(), r.dims.end());
  if (shape.size() == 1) shape.push_back(1);
  py::array_t<double, py::array::f_style> out(shape);
  if (!r.data.empty()) std::memcpy(out.mutable_data(), r.data.data(), r.data.size() * sizeof(double));
  return out;
}

std::string SharedStackNote() {
  const int running = RunningSimulations();
  return " (the host's stack of " + std::to_string(scihost::StackBytes()) +
         " bytes is shared by the workspace and every running simulation of this process: " +
         std::to_string(running) + (running == 1 ? " is" : " are") +
         " running; remove workspace variables, run fewer simulations at once, or size the stack"
         " with phytokern.workspace.set_stack_bytes)";
}

namespace {

using FArray = py::array_t<double, py::array::f_style | py::array::forcecast>;

/// One argument as the host will read it: the array (kept alive while the
/// call runs) with its dimensions as the host's ints, a text, or a reference
/// to a workspace variable. The array is converted to float64 column-major
/// only once the host has room for it (Materialize).
struct Argument {
  py::array source;
  FArray array;
  std::vector<int> dims;
  std::size_t count = 0;  ///< reals
  std::string text;
  bool isText = false;
  std::optional<scihost::VarRef> ref;

  /// The bytes its reals take on the stack at least.
  std::size_t Bytes() const {
    if (isText || ref) return 0;
    return count > std::numeric_limits<std::size_t>::max() / 8 ? std::numeric_limits<std::size_t>::max()
                                                               : count * 8;
  }

  void Materialize(const std::string& where) {
    if (isText || ref) return;
    array = FArray::ensure(source);
    if (!array) throw py::type_error(where + ": cannot be read as reals");
    source = py::array();
  }

  scihost::ArgView View() const {
    scihost::ArgView v;
    if (isText) {
      v.kind = scihost::Value::Kind::Text;
      v.text = text;
    } else {
      v.dims = dims;
      v.data = {array.data(), static_cast<std::size_t>(array.size())};
    }
    return v;
  }
};

/// Reads an argument's kind and dimensions without copying its data.
Argument Convert(const py::handle& value, const std::string& where) {
  Argument a;
  if (py::isinstance<scihost::VarRef>(value)) {
    a.ref = value.cast<scihost::VarRef>();
    return a;
  }
  if (py::isinstance<py::str>(value)) {
    a.isText = true;
    a.text = value.cast<std::string>();
    return a;
  }
  py::array raw = py::array::ensure(value);
  if (!raw) throw py::type_error(where + ": a number or an array of reals expected");
  const char kind = raw.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b')
    throw py::type_error(where + ": a number or an array of reals expected, not dtype " +
                         std::string(py::str(raw.dtype())));
  // A number is a 1 x 1 matrix, a vector the column it is.
  a.count = 1;
  bool overflow = false;
  for (py::ssize_t k = 0; k < raw.ndim(); ++k) {
    const py::ssize_t n = raw.shape(k);
    if (n > std::numeric_limits<int>::max())
      throw py::value_error(where + ": a dimension above 2147483647");
    a.dims.push_back(static_cast<int>(n));
    const auto un = static_cast<std::size_t>(n);
    if (un != 0 && a.count > std::numeric_limits<std::size_t>::max() / un) overflow = true;
    else a.count *= un;
  }
  if (overflow) a.count = std::numeric_limits<std::size_t>::max();
  while (a.dims.size() < 2) a.dims.push_back(1);
  a.source = std::move(raw);
  return a;
}

std::vector<Argument> ConvertAll(const py::args& args) {
  std::vector<Argument> held;
  held.reserve(args.size());
  for (std::size_t k = 0; k < args.size(); ++k)
    held.push_back(Convert(args[k], "argument " + std::to_string(k + 1)));
  return held;
}

/// The room a call's value arguments have: above the highest workspace variable.
std::size_t CallRoom() {
  const std::size_t capacity = scihost::StackBytes(), top = scihost::WorkspaceTopBytes();
  return top < capacity ? capacity - top : 0;
}

/// Refuses arguments whose reals alone could not fit the room the host has
/// for them, before any of them is copied. Needs the host's lock.
void CheckRoom(const std::string& function, const std::vector<Argument>& held, std::size_t room) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < held.size(); ++k) {
    const std::size_t bytes = held[k].Bytes();
    total = bytes > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max()
                                                                    : total + bytes;
    if (total > room)
      throw Refused{function + ": stack full: argument " + std::to_string(k + 1) + " needs at least " +
                    std::to_string(bytes) + " bytes, " + std::to_string(room - std::min(room, total - bytes)) +
                    " of " + std::to_string(scihost::StackBytes()) + " bytes are free"};
  }
}

/// Converts the arguments once the host has room for them; the lock is
/// released meanwhile, the interpreter held.
void MaterializeAll(const std::string& function, std::vector<Argument>& held) {
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<HostLock> lock(HostMutex());
    CheckRoom(function, held, CallRoom());
  }
  for (std::size_t k = 0; k < held.size(); ++k) held[k].Materialize("argument " + std::to_string(k + 1));
}

/// The row of a name in a build's function table; ValueError when it has none.
struct Function {
  int number = 0;   ///< 1-based function number
  int results = 0;  ///< the result count the routine accepts
};

Function Find(const std::string& function, scihost::Build build) {
  const scihost::FunctionEntry* entry = scihost::FindFunction(build, function);
  if (!entry)
    throw py::value_error(std::string("the ") + pk::builds::Name(build) + " build has no function \"" +
                          function + "\"");
  const auto table = scihost::FunctionTable(build);
  return {static_cast<int>(entry - table.data()) + 1, entry->results};
}

/// Lets a build read the real clock again when the call that fixed it ends.
struct ClockRelease {
  scihost::Plugin* plugin;
  ~ClockRelease() {
    if (plugin) plugin->ReleaseClock();
  }
};

/// Runs work(plugin) with the host's lock held and the interpreter released,
/// the build's clock fixed at seed for that time when one is given. Whatever
/// work does with Python objects it does under py::gil_scoped_acquire.
template <typename Work>
auto InHost(scihost::Build build, std::optional<long long> seed, Work&& work) {
  py::gil_scoped_release unlocked;
  std::lock_guard<HostLock> lock(HostMutex());
  scihost::Plugin& plugin = Loaded(build);
  std::string why;
  if (seed && !plugin.FixClock(*seed, &why)) throw Refused{why};
  const ClockRelease release{seed ? &plugin : nullptr};
  return work(plugin);
}

/// Runs work() with the host's lock held and the interpreter released.
template <typename Work>
auto InWorkspace(Work&& work) {
  py::gil_scoped_release unlocked;
  std::lock_guard<HostLock> lock(HostMutex());
  return work();
}

/// A refusal with the shared-stack note when it is for want of stack.
Refused RefusalOf(const scihost::CallOutcome& outcome) {
  std::string message = outcome.message;
  if (message.find("stack full") != std::string::npos && RunningSimulations() > 0)
    message += SharedStackNote();
  return Refused{message};
}

/// Runs one call; returns the results as a tuple of arrays (texts as str).
py::tuple Call(const py::object& functionName, const py::args& args, const py::object& buildName,
               std::optional<long long> seed, std::optional<int> results) {
  const std::string function = NameOf(functionName, "function");
  const scihost::Build build = BuildOf(buildName);
  const Function f = Find(function, build);
  const int count = results ? *results : f.results;
  if (count < 0 || count > scihost::kMaxResults)
    throw py::value_error("results must be from 0 to " + std::to_string(scihost::kMaxResults));
  std::vector<Argument> held = ConvertAll(args);
  for (std::size_t k = 0; k < held.size(); ++k)
    if (held[k].ref)
      throw py::type_error("argument " + std::to_string(k + 1) +
                           ": a workspace variable is passed with workspace_call");
  MaterializeAll(function, held);
  std::vector<scihost::Arg> views;
  for (const Argument& a : held) views.emplace_back(a.View());
  std::vector<py::object> out;
  scihost::CallOptions options;
  options.resultCount = count;
  options.sink = [&](int, const scihost::VarView& r) {
    py::gil_scoped_acquire locked;
    out.push_back(ToPython(r));
  };
  const scihost::CallOutcome outcome = InHost(build, seed, [&](scihost::Plugin& plugin) {
    scihost::CallOutcome o = plugin.CallInWorkspace(f.number, views, {}, options);
    if (!o.ok) throw RefusalOf(o);
    return o;
  });
  (void)outcome;
  py::tuple tuple(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) tuple[k] = std::move(out[k]);
  return tuple;
}

std::vector<std::string> Names(const py::handle& names, const std::string& what) {
  if (PyUnicode_Check(names.ptr()) || PyBytes_Check(names.ptr()))
    throw py::type_error(what + ": a list of str expected");
  std::vector<std::string> out;
  std::size_t k = 0;
  for (const py::handle item : py::iter(names)) {
    if (out.size() >= static_cast<std::size_t>(scihost::kMaxResults))
      throw py::value_error(what + ": at most " + std::to_string(scihost::kMaxResults) + " names");
    out.push_back(NameOf(item, what + "[" + std::to_string(k++) + "]"));
  }
  return out;
}

/// Runs one call whose arguments may be workspace variables (passed by
/// reference, updated in place) and whose results become the workspace
/// variables named by results ("" drops one).
void WorkspaceCall(const py::object& functionName, const py::args& args, const py::object& resultNames,
                   const py::object& buildName, std::optional<long long> seed) {
  const std::string function = NameOf(functionName, "function");
  const scihost::Build build = BuildOf(buildName);
  const int number = Find(function, build).number;
  const std::vector<std::string> results = Names(resultNames, "results");
  std::vector<Argument> held = ConvertAll(args);
  MaterializeAll(function, held);
  std::vector<scihost::Arg> refs;
  for (const Argument& a : held) {
    if (a.ref) refs.emplace_back(*a.ref);
    else refs.emplace_back(a.View());
  }
  InHost(build, seed, [&](scihost::Plugin& plugin) {
    const scihost::CallOutcome o = plugin.CallInWorkspace(number, refs, results);
    if (!o.ok) throw RefusalOf(o);
    return 0;
  });
}

void Store(const py::object& nameObject, const py::handle& value) {
  const std::string name = NameOf(nameObject, "name");
  const std::string where = pk::json_text::Quote(name);
  Argument a = Convert(value, where);
  if (a.ref) throw py::type_error(where + ": an array, a number or a str expected");
  {
    // Room anywhere in the workspace, the space of the variable it replaces
    // included.
    py::gil_scoped_release unlocked;
    std::lock_guard<HostLock> lock(HostMutex());
    const std::size_t capacity = scihost::StackBytes(), used = scihost::WorkspaceBytes();
    std::size_t room = used < capacity ? capacity - used : 0;
    if (const auto old = scihost::ViewVariable(name)) room += old->data.size() * 8 + old->text.size();
    if (a.Bytes() > room)
      throw Refused{"stack full: " + where + " needs at least " + std::to_string(a.Bytes()) + " bytes, " +
                    std::to_string(room) + " of " + std::to_string(capacity) + " bytes are free"};
  }
  a.Materialize(where);
  const scihost::ArgView view = a.View();
  std::string error;
  const bool ok = InWorkspace([&] { return scihost::StoreVariable(name, view, &error); });
  if (!ok) throw Refused{error};
}

py::object Fetch(const py::object& nameObject) {
  const std::string name = NameOf(nameObject, "name");
  return InWorkspace([&]() -> py::object {
    const std::optional<scihost::VarView> view = scihost::ViewVariable(name);
    py::gil_scoped_acquire locked;
    if (!view) throw py::key_error("no workspace variable " + pk::json_text::Quote(name));
    return ToPython(*view);
  });
}

/// A workspace name as str; bytes that are not UTF-8 (a name stored from C++)
/// come back as surrogates instead of failing.
py::object NameText(const std::string& name) {
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<py::ssize_t>(name.size()), "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

}  // namespace

}  // namespace pk::py

#ifndef PK_PY_VERSION
#  error "PK_PY_VERSION: the project's version, given by the build"
#endif

PYBIND11_MODULE(_core, m) {
  namespace py = ::pybind11;
  m.doc() = "The phytokern model client: plants, simulations and the plug-in builds through the host.";
  m.attr("__version__") = PK_PY_VERSION;
  {
    // Loading a build makes the host global and sets the stack every front
    // end runs with; done now, so that a stack size set later stays.
    std::string error;
    std::lock_guard<pk::py::HostLock> lock(pk::py::HostMutex());
    pk::builds::Load(scihost::Build::Linux, &error);
  }
  static py::exception<pk::py::Refused> refused(m, "RefusedError", PyExc_RuntimeError);
  static py::exception<pk::py::PlantFault> plantError(m, "PlantError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const pk::py::Refused& e) {
      refused(e.message.c_str());
    } catch (const pk::py::PlantFault& e) {
      plantError(e.message.c_str());
    }
  });
  m.def("call", &pk::py::Call, py::arg("function"), py::kw_only(), py::arg("build") = "linux",
        py::arg("seed") = py::none(), py::arg("results") = py::none(),
        "call(function, *args, build='linux', seed=None, results=None) -> tuple of arrays");
  m.def("workspace_call", &pk::py::WorkspaceCall, py::arg("function"), py::kw_only(), py::arg("results"),
        py::arg("build") = "linux", py::arg("seed") = py::none(),
        "workspace_call(function, *args, results, build='linux', seed=None)");
  py::class_<scihost::VarRef>(m, "Var", R"(A call argument that names a workspace variable.

Parameters
----------
name : str
    The variable's name.
copy : bool, optional
    Pass a fresh copy, so that the call cannot change the variable.
)")
      .def(py::init([](const py::object& name, bool copy) {
             return scihost::VarRef{pk::py::NameOf(name, "name"), copy};
           }),
           py::arg("name"), py::arg("copy") = false)
      .def_readonly("name", &scihost::VarRef::name)
      .def_readonly("copy", &scihost::VarRef::copy)
      .def("__repr__", [](const scihost::VarRef& v) {
        return "Var(" + std::string(py::repr(py::str(v.name))) + (v.copy ? ", copy=True)" : ")");
      });
  m.def("store", &pk::py::Store, py::arg("name"), py::arg("value"));
  m.def("fetch", &pk::py::Fetch, py::arg("name"));
  m.def("remove", [](const py::object& name) {
    const std::string n = pk::py::NameOf(name, "name");
    return pk::py::InWorkspace([&] { return scihost::RemoveVariable(n); });
  }, py::arg("name"));
  m.def("clear", [] { pk::py::InWorkspace([] { scihost::ClearWorkspace(); }); });
  m.def("names", [] {
    const std::vector<std::string> names = pk::py::InWorkspace([] { return scihost::VariableNames(); });
    py::list out;
    for (const std::string& n : names) out.append(pk::py::NameText(n));
    return out;
  });
  m.def("stack_bytes", [] { return pk::py::InWorkspace([] { return scihost::StackBytes(); }); });
  m.def("max_stack_bytes", [] { return scihost::MaxStackBytes(); });
  m.def("set_stack_bytes", [](std::size_t bytes) {
    return pk::py::InWorkspace([&] { return scihost::SetStackBytes(bytes); });
  }, py::arg("bytes"));
  m.def("workspace_bytes", [] { return pk::py::InWorkspace([] { return scihost::WorkspaceBytes(); }); });
  m.def("build_path", [](const py::object& build) { return pk::builds::Path(pk::py::BuildOf(build)); },
        py::arg("build"));
  pk::py::BindPlant(m);
  pk::py::BindSimulation(m);
  pk::py::BindGrow(m);
  pk::py::BindObservations(m);
}
