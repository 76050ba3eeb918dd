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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "request.h"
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

/// The loaded build; opened on first use and kept for the process.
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
/// call runs), its dimensions as the host's ints, or a text.
struct Argument {
  FArray array;
  std::vector<int> dims;
  std::string text;
  bool isText = false;
};

Argument Convert(const ::py::handle& value, std::size_t index) {
  const std::string where = "argument " + std::to_string(index + 1);
  Argument a;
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

::py::object ToPython(const scihost::ResultView& r) {
  if (r.kind == scihost::Value::Kind::Text) return ::py::str(std::string(r.text));
  std::vector<::py::ssize_t> shape(r.dims.begin(), r.dims.end());
  if (shape.size() == 1) shape.push_back(1);
  ::py::array_t<double, ::py::array::f_style> out(shape);
  if (!r.data.empty())
    std::memcpy(out.mutable_data(), r.data.data(), r.data.size() * sizeof(double));
  return out;
}

/// Runs one call; returns the results as a tuple of arrays (texts as str).
::py::tuple Call(const std::string& function, const ::py::args& args, const std::string& buildName,
                 [[maybe_unused]] std::optional<long long> seed, std::optional<int> results) {
  const scihost::Build build = ParseBuild(buildName);
  const int count = results ? *results : pkcall::DefaultResultCount(function);
  scihost::Plugin& plugin = Loaded(build);
  const int number = plugin.FunctionNumber(function);
  if (number == 0 || pkcall::DefaultResultCount(function) == 0)
    throw ::py::value_error("the " + buildName + " build has no function \"" + function + "\"");
  if (count < 0 || count > scihost::kMaxResults)
    throw ::py::value_error("results must be from 0 to " + std::to_string(scihost::kMaxResults));

  std::vector<Argument> held;
  held.reserve(args.size());
  for (std::size_t k = 0; k < args.size(); ++k) held.push_back(Convert(args[k], k));
  std::vector<scihost::ArgView> views(held.size());
  for (std::size_t k = 0; k < held.size(); ++k) {
    auto& v = views[k];
    if (held[k].isText) {
      v.kind = scihost::Value::Kind::Text;
      v.text = held[k].text;
    } else {
      v.dims = held[k].dims;
      v.data = {held[k].array.data(), static_cast<std::size_t>(held[k].array.size())};
    }
  }

  std::vector<::py::object> out;
  scihost::CallStatus status;
  {
    ::py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(g_hostMutex);
    status = plugin.CallViews(number, views, count, [&](int, const scihost::ResultView& r) {
      ::py::gil_scoped_acquire locked;
      out.push_back(ToPython(r));
    });
  }
  if (!status.ok) throw Refused{status.message};
  ::py::tuple tuple(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) tuple[k] = std::move(out[k]);
  return tuple;
}

}  // namespace

}  // namespace pk::py

PYBIND11_MODULE(_core, m) {
  m.doc() = "The phytokern plug-in builds, called through the host stand-in.";
  pk::py::PromoteHost();
  static ::py::exception<pk::py::Refused> refused(m, "RefusedError", PyExc_RuntimeError);
  ::py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const pk::py::Refused& e) {
      refused(e.message.c_str());
    }
  });
  m.def("call", &pk::py::Call, ::py::arg("function"), ::py::arg("build") = "linux",
        ::py::arg("seed") = ::py::none(), ::py::arg("results") = ::py::none(),
        "call(function, *args, build='linux', seed=None, results=None) -> tuple of arrays");
  m.attr("package_dir") = pk::py::PackageDir().string();
}
