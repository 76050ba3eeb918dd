// phytokern._core: the plug-in builds called through the host stand-in from
// Python, with NumPy arrays as the host's variables.
//
// The extension links the host stand-in; the plug-in builds are loaded from
// the extension's own folder as the shared libraries they are. The host runs
// one call at a time: calls from several Python threads wait for each other,
// without holding the interpreter while the plug-in works.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "function_table.h"
#include "sci_host.h"

namespace py = pybind11;

namespace pk::py {

namespace {

/// Raised for a call that the host or the library refuses; carries the host's message.
struct Refused {
  std::string message;
};

using FArray = ::py::array_t<double, ::py::array::f_style | ::py::array::forcecast>;

std::mutex g_hostMutex;

std::filesystem::path PackageDir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&PackageDir), &info) || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

/// Makes the host stand-in's names global, so that a plug-in loaded later
/// resolves the host's operations and common blocks from it (Python loads
/// an extension and what it links with local scope).
void PromoteHost() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&scihost::MaxStackBytes), &info) || !info.dli_fname)
    throw std::runtime_error("cannot find the host stand-in's library");
  if (!dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) {
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot make the host stand-in global: ") +
                             (why ? why : "unknown error"));
  }
}

scihost::Build ParseBuild(const std::string& name) {
  if (name == "linux") return scihost::Build::Linux;
  if (name == "windows") return scihost::Build::Windows;
  throw ::py::value_error("unknown build \"" + name + "\" (linux or windows)");
}

/// The loaded build; opened on first use and kept for the process. Called
/// with the host's lock held.
scihost::Plugin& Loaded(scihost::Build build) {
  static std::unique_ptr<scihost::Plugin> plugins[2];
  auto& slot = plugins[build == scihost::Build::Windows ? 1 : 0];
  if (!slot) {
    const auto path =
        PackageDir() / (build == scihost::Build::Windows ? PK_PY_PLUGIN_WINDOWS : PK_PY_PLUGIN_LINUX);
    std::string error;
    slot = scihost::Plugin::Open(path.string(), build, &error);
    if (!slot) throw Refused{error};
  }
  return *slot;
}

/// One argument as the host will read it: the array (kept alive while the
/// call runs) with its dimensions as the host's ints, a text, or a reference
/// to a workspace variable.
struct Argument {
  FArray array;
  std::vector<int> dims;
  std::string text;
  bool isText = false;
  std::optional<scihost::VarRef> ref;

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

Argument Convert(const ::py::handle& value, const std::string& where) {
  Argument a;
  if (::py::isinstance<scihost::VarRef>(value)) {
    a.ref = value.cast<scihost::VarRef>();
    return a;
  }
  if (::py::isinstance<::py::str>(value)) {
    a.isText = true;
    a.text = value.cast<std::string>();
    return a;
  }
  ::py::array raw = ::py::array::ensure(value);
  if (!raw) throw ::py::type_error(where + ": a number or an array of reals expected");
  const char kind = raw.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b')
    throw ::py::type_error(where + ": a number or an array of reals expected, not dtype " +
                           std::string(::py::str(raw.dtype())));
  a.array = FArray::ensure(raw);
  if (!a.array) throw ::py::type_error(where + ": cannot be read as reals");
  // A number is a 1 x 1 matrix, a vector the column it is.
  for (::py::ssize_t k = 0; k < a.array.ndim(); ++k) {
    const ::py::ssize_t n = a.array.shape(k);
    if (n > std::numeric_limits<int>::max())
      throw ::py::value_error(where + ": a dimension above 2147483647");
    a.dims.push_back(static_cast<int>(n));
  }
  while (a.dims.size() < 2) a.dims.push_back(1);
  return a;
}

std::vector<Argument> ConvertAll(const ::py::args& args) {
  std::vector<Argument> held;
  held.reserve(args.size());
  for (std::size_t k = 0; k < args.size(); ++k)
    held.push_back(Convert(args[k], "argument " + std::to_string(k + 1)));
  return held;
}

/// A copy of what a view shows, as a column-major array (texts as str).
/// Needs the interpreter.
::py::object ToPython(const scihost::ResultView& r) {
  if (r.kind == scihost::Value::Kind::Text) return ::py::str(std::string(r.text));
  std::vector<::py::ssize_t> shape(r.dims.begin(), r.dims.end());
  if (shape.size() == 1) shape.push_back(1);
  ::py::array_t<double, ::py::array::f_style> out(shape);
  if (!r.data.empty())
    std::memcpy(out.mutable_data(), r.data.data(), r.data.size() * sizeof(double));
  return out;
}

/// The row of a name in a build's function table; ValueError when it has none.
struct Function {
  int number = 0;   ///< 1-based function number
  int results = 0;  ///< the result count the routine accepts
};

Function Find(const std::string& function, scihost::Build build, const std::string& buildName) {
  const scihost::FunctionEntry* entry = scihost::FindFunction(build, function);
  if (!entry)
    throw ::py::value_error("the " + buildName + " build has no function \"" + function + "\"");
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
  ::py::gil_scoped_release unlocked;
  std::lock_guard<std::mutex> lock(g_hostMutex);
  scihost::Plugin& plugin = Loaded(build);
  std::string why;
  if (seed && !plugin.FixClock(*seed, &why)) throw Refused{why};
  const ClockRelease release{seed ? &plugin : nullptr};
  return work(plugin);
}

/// Runs work() with the host's lock held and the interpreter released.
template <typename Work>
auto InWorkspace(Work&& work) {
  ::py::gil_scoped_release unlocked;
  std::lock_guard<std::mutex> lock(g_hostMutex);
  return work();
}

/// Runs one call; returns the results as a tuple of arrays (texts as str).
::py::tuple Call(const std::string& function, const ::py::args& args, const std::string& buildName,
                 std::optional<long long> seed, std::optional<int> results) {
  const scihost::Build build = ParseBuild(buildName);
  const Function f = Find(function, build, buildName);
  const int number = f.number;
  const int count = results ? *results : f.results;
  if (count < 0 || count > scihost::kMaxResults)
    throw ::py::value_error("results must be from 0 to " + std::to_string(scihost::kMaxResults));
  const std::vector<Argument> held = ConvertAll(args);
  std::vector<scihost::ArgView> views;
  for (std::size_t k = 0; k < held.size(); ++k) {
    if (held[k].ref)
      throw ::py::type_error("argument " + std::to_string(k + 1) +
                             ": a workspace variable is passed with workspace_call");
    views.push_back(held[k].View());
  }
  std::vector<::py::object> out;
  const scihost::CallStatus status = InHost(build, seed, [&](scihost::Plugin& plugin) {
    return plugin.CallViews(number, views, count, [&](int, const scihost::ResultView& r) {
      ::py::gil_scoped_acquire locked;
      out.push_back(ToPython(r));
    });
  });
  if (!status.ok) throw Refused{status.message};
  ::py::tuple tuple(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) tuple[k] = std::move(out[k]);
  return tuple;
}

/// Runs one call whose arguments may be workspace variables (passed by
/// reference, updated in place) and whose results become the workspace
/// variables named by results ("" drops one).
void WorkspaceCall(const std::string& function, const ::py::args& args,
                   const std::vector<std::string>& results, const std::string& buildName,
                   std::optional<long long> seed) {
  const scihost::Build build = ParseBuild(buildName);
  const int number = Find(function, build, buildName).number;
  if (results.size() > static_cast<std::size_t>(scihost::kMaxResults))
    throw ::py::value_error("results: at most " + std::to_string(scihost::kMaxResults) + " names");
  const std::vector<Argument> held = ConvertAll(args);
  std::vector<scihost::Arg> refs;
  for (const Argument& a : held) {
    if (a.ref) refs.emplace_back(*a.ref);
    else refs.emplace_back(a.View());
  }
  const scihost::CallStatus status = InHost(build, seed, [&](scihost::Plugin& plugin) {
    return plugin.CallInWorkspace(number, refs, results);
  });
  if (!status.ok) throw Refused{status.message};
}

void Store(const std::string& name, const ::py::handle& value) {
  const Argument a = Convert(value, name);
  if (a.ref) throw ::py::type_error(name + ": an array, a number or a str expected");
  const scihost::ArgView view = a.View();
  std::string error;
  const bool ok = InWorkspace([&] { return scihost::StoreVariable(name, view, &error); });
  if (!ok) throw Refused{error};
}

::py::object Fetch(const std::string& name) {
  return InWorkspace([&]() -> ::py::object {
    const std::optional<scihost::ResultView> view = scihost::ViewVariable(name);
    ::py::gil_scoped_acquire locked;
    if (!view) throw ::py::key_error("no workspace variable \"" + name + "\"");
    return ToPython(*view);
  });
}

}  // namespace

}  // namespace pk::py

PYBIND11_MODULE(_core, m) {
  m.doc() = "The phytokern plug-in builds, called through the host stand-in.";
  pk::py::PromoteHost();
  // The capacity phytokern-call runs with, so that the same calls fit.
  scihost::SetStackBytes(scihost::MaxStackBytes());
  static ::py::exception<pk::py::Refused> refused(m, "RefusedError", PyExc_RuntimeError);
  ::py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const pk::py::Refused& e) {
      refused(e.message.c_str());
    }
  });
  m.def("call", &pk::py::Call, ::py::arg("function"), ::py::kw_only(), ::py::arg("build") = "linux",
        ::py::arg("seed") = ::py::none(), ::py::arg("results") = ::py::none(),
        "call(function, *args, build='linux', seed=None, results=None) -> tuple of arrays");
  m.def("workspace_call", &pk::py::WorkspaceCall, ::py::arg("function"), ::py::kw_only(),
        ::py::arg("results"), ::py::arg("build") = "linux", ::py::arg("seed") = ::py::none(),
        "workspace_call(function, *args, results, build='linux', seed=None)");
  ::py::class_<scihost::VarRef>(m, "Var", "A call argument that names a workspace variable.")
      .def(::py::init([](std::string name, bool copy) {
             return scihost::VarRef{std::move(name), copy};
           }),
           ::py::arg("name"), ::py::arg("copy") = false)
      .def_readonly("name", &scihost::VarRef::name)
      .def_readonly("copy", &scihost::VarRef::copy)
      .def("__repr__", [](const scihost::VarRef& v) {
        return "Var(" + std::string(::py::repr(::py::str(v.name))) + (v.copy ? ", copy=True)" : ")");
      });
  m.def("store", &pk::py::Store, ::py::arg("name"), ::py::arg("value"));
  m.def("fetch", &pk::py::Fetch, ::py::arg("name"));
  m.def("remove", [](const std::string& name) {
    return pk::py::InWorkspace([&] { return scihost::RemoveVariable(name); });
  }, ::py::arg("name"));
  m.def("clear", [] { pk::py::InWorkspace([] { scihost::ClearWorkspace(); }); });
  m.def("names", [] { return pk::py::InWorkspace([] { return scihost::VariableNames(); }); });
  m.def("stack_bytes", [] { return pk::py::InWorkspace([] { return scihost::StackBytes(); }); });
  m.def("set_stack_bytes", [](std::size_t bytes) {
    return pk::py::InWorkspace([&] { return scihost::SetStackBytes(bytes); });
  }, ::py::arg("bytes"));
  m.def("workspace_bytes", [] { return pk::py::InWorkspace([] { return scihost::WorkspaceBytes(); }); });
  m.attr("package_dir") = pk::py::PackageDir().string();
}
