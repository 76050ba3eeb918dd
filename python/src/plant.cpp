// The client's plant for Python. A Python Plant holds its build's name and
// one float64 array per parameter, in the client's order (Fields); every
// operation converts that state to the client's Plant and back, so that the
// reading, writing, checking, access by path and layouts are the client's.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "builds.h"
#include "core.h"
#include "plant.h"

namespace pk::py {

namespace {

using pk::plant::Array;
using pk::plant::Param;
using pk::plant::Plant;

using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Builds the client's plant from a build name and a sequence in Fields order. It checks types and
// the number of arrays, not whether shapes or values suit the plant; ValidPlant adds that.
Plant ToPlant(const py::handle& build, const py::handle& values) {
  Plant plant;
  scihost::Build b;
  // The str test comes first, so the cast runs only on text and another type gets the same fault
  // as an unknown name.
  if (!PyUnicode_Check(build.ptr()) || !pk::builds::FromName(build.cast<std::string>(), &b))
    throw PlantFault{"build: \"linux\" or \"windows\" expected, got " + std::string(py::repr(build))};
  plant.build = b;
  const py::sequence list = py::reinterpret_borrow<py::sequence>(values);
  // The borrow above checks no type, so this call is also where an object without a length fails.
  if (py::len(list) != static_cast<std::size_t>(pk::plant::kParamCount))
    throw py::value_error("a plant's state holds " + std::to_string(pk::plant::kParamCount) + " arrays");
  for (int k = 0; k < pk::plant::kParamCount; ++k) {
    const pk::plant::Field& field = pk::plant::Fields()[static_cast<std::size_t>(k)];
    const py::object item = list[static_cast<std::size_t>(k)];
    // None leaves dims and data both empty, the state that ToArray turns back into None.
    if (item.is_none()) continue;
    // Converts other numeric types and memory orders to contiguous row-major doubles; on failure
    // ensure clears the Python error and returns a null array, tested next.
    const CArray a = CArray::ensure(item);
    if (!a) throw PlantFault{std::string(field.path) + ": numbers expected"};
    Array& out = plant.values[static_cast<std::size_t>(k)];
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
      // Must precede the narrowing cast below, since dims holds int while NumPy's dimensions are
      // wider.
      if (a.shape(d) > std::numeric_limits<int>::max())
        throw PlantFault{std::string(field.path) + ": a dimension above 2147483647"};
      out.dims.push_back(static_cast<int>(a.shape(d)));
    }
    // A flat copy is right only because CArray forces row-major order without gaps. A 0-d array
    // has size 1, so it stores one value and no dims.
    out.data.assign(a.data(), a.data() + a.size());
  }
  return plant;
}

/// A parameter's array; None for one the plant does not have.
py::object ToArray(const Array& a) {
  // Both must be empty: a scalar has no dims but one value, and an array with a zero dimension has
  // dims but no data.
  if (a.dims.empty() && a.data.empty()) return py::none();
  std::vector<py::ssize_t> shape(a.dims.begin(), a.dims.end());
  py::array_t<double> out(shape);
  const std::size_t count = static_cast<std::size_t>(out.size());
  // The new array's memory is uninitialised, and data may be shorter than the shape. With dims 2 x
  // 3 and four values, the first four elements are copied and the last two stay 0; values beyond
  // the shape are left out.
  std::memset(out.mutable_data(), 0, count * sizeof(double));
  if (!a.data.empty())
    std::memcpy(out.mutable_data(), a.data.data(), std::min(count, a.data.size()) * sizeof(double));
  return out;
}

// Gives the (build name, list of arrays) pair whose two items the bound functions take back as
// build and values.
py::tuple State(const Plant& plant) {
  py::list values;
  for (const Array& a : plant.values) values.append(ToArray(a));
  return py::make_tuple(pk::builds::Name(plant.build), values);
}

/// A Value as a column-major array, a 1 x 1 one as a float.
py::object HostValue(const scihost::Value& v) {
  // Reads data[0], so a 1 x 1 value must hold its element.
  if (v.dims.size() == 2 && v.dims[0] == 1 && v.dims[1] == 1) return py::float_(v.data[0]);
  std::vector<py::ssize_t> shape(v.dims.begin(), v.dims.end());
  py::array_t<double, py::array::f_style> out(shape);
  // The bytes are copied without reordering, hence the f_style array; data must not hold more
  // elements than dims describe.
  if (!v.data.empty()) std::memcpy(out.mutable_data(), v.data.data(), v.data.size() * sizeof(double));
  return out;
}

// Takes error by reference because callers fill it in the other argument of the same call. The
// order of evaluation does not matter: the text is read only after both are done.
void Check(bool ok, const std::string& error) {
  if (!ok) throw PlantFault{error};
}

std::string PathText(const py::handle& path, const char* what) {
  const py::object fs = py::module_::import("os").attr("fspath");
  py::object text;
  try {
    // A Python exception raised here, even by the object's own __fspath__, becomes a TypeError
    // that names the argument.
    text = fs(path);
  } catch (const py::error_already_set&) {
    throw py::type_error(std::string(what) + ": a path (str or os.PathLike) expected, not " +
                         std::string(py::str(py::type::handle_of(path).attr("__name__"))));
  }
  // os.fspath also accepts and returns bytes, so its success does not yet mean text.
  if (!PyUnicode_Check(text.ptr()))
    throw py::type_error(std::string(what) + ": a str path expected, not bytes");
  return text.cast<std::string>();
}

Plant Valid(const py::handle& build, const py::handle& values, std::size_t stackBytes = 0) {
  return ValidPlant(build, values, stackBytes);
}

}  // namespace

Plant PlantOf(const py::handle& build, const py::handle& values) { return ToPlant(build, values); }

void CheckPlant(bool ok, const std::string& error) { Check(ok, error); }

// Converts, then lets the client judge the plant; a failure throws with the client's message, so a
// returned plant has passed Validate.
Plant ValidPlant(const py::handle& build, const py::handle& values, std::size_t stackBytes) {
  Plant plant = ToPlant(build, values);
  std::string error;
  Check(pk::plant::Validate(plant, &error, stackBytes), error);
  return plant;
}

// The functions bound here keep no state between calls: they convert their arguments, work on that
// copy and return new objects, so a caller's arrays are never changed in place.
void BindPlant(py::module_& m) {
  m.attr("PARAM_COUNT") = pk::plant::kParamCount;
  m.attr("BY_CYCLES") = pk::plant::kByCycles;
  m.attr("BY_AGES") = pk::plant::kByAges;
  m.def("fields", [] {
    py::list out;
    for (const pk::plant::Field& f : pk::plant::Fields()) {
      py::dict d;
      d["group"] = f.group;
      d["key"] = f.key;
      d["path"] = f.path;
      d["shape"] = f.shape;
      d["meaning"] = f.meaning;
      d["unit"] = f.unit;
      d["optional"] = f.optional;
      out.append(d);
    }
    return out;
  }, "The parameters in the client's order: group, key, path, shape, meaning, unit, optional.");
  m.def("realistic", [] { return State(pk::plant::Realistic()); });
  m.def("parse", [](const py::object& text, const py::object& baseDir) {
    const std::string t = NameOf(text, "text");
    const std::string dir = PathText(baseDir, "base_dir");
    Plant plant;
    std::string error;
    // Validate runs only if Parse succeeded, so a parse error keeps its own message.
    Check(pk::plant::Parse(t, dir, &plant, &error) && pk::plant::Validate(plant, &error), error);
    return State(plant);
  }, py::arg("text"), py::arg("base_dir"));
  m.def("load", [](const py::object& path) {
    const std::string p = PathText(path, "path");
    Plant plant;
    std::string error;
    Check(pk::plant::Load(p, &plant, &error), error);
    return State(plant);
  }, py::arg("path"));
  m.def("write", [](const py::object& build, const py::object& values) {
    return pk::plant::Write(Valid(build, values));
  });
  m.def("save", [](const py::object& build, const py::object& values, const py::object& path) {
    // Validation comes before the path is looked at, so an invalid plant throws without reaching
    // Save.
    const Plant plant = Valid(build, values);
    std::string error;
    Check(pk::plant::Save(plant, PathText(path, "path"), &error), error);
  });
  m.def("validate", [](const py::object& build, const py::object& values, std::size_t stackBytes) {
    Valid(build, values, stackBytes);
  }, py::arg("build"), py::arg("values"), py::arg("stack_bytes") = 0);
  m.def("find", [](const py::object& path) -> py::object {
    // An unknown path is an ordinary answer here, None, not an exception.
    const auto p = pk::plant::FindParam(NameOf(path, "path"));
    if (!p) return py::none();
    return py::int_(static_cast<int>(*p));
  }, "The index of the parameter a path names (no index), or None.");
  m.def("get", [](const py::object& build, const py::object& values, const py::object& path) {
    // Only converts, so a value can be read from a plant that would fail validation.
    const Plant plant = ToPlant(build, values);
    double v = 0;
    std::string error;
    Check(pk::plant::Get(plant, NameOf(path, "path"), &v, &error), error);
    return v;
  });
  m.def("set", [](const py::object& build, const py::object& values, const py::object& path, double value) {
    Plant plant = ToPlant(build, values);
    const std::string p = NameOf(path, "path");
    std::string error;
    // Changes only the converted copy, and does not validate the whole plant afterwards.
    Check(pk::plant::Set(&plant, p, value, &error), error);
    // Cuts the index off to find the parameter: "x[3]" gives "x", and without a bracket find
    // returns npos, so the whole path is kept. The dereference relies on the check above having
    // thrown for a path Set refuses.
    const Param param = *pk::plant::FindParam(p.substr(0, p.find('[')));
    // Returns only the parameter's index and new array, for the caller to put into its own list.
    return py::make_tuple(static_cast<int>(param), ToArray(plant[param]));
  });
  m.def("with_cycles", [](const py::object& build, const py::object& values, int N) {
    // Both ends of the range are allowed, and the test runs before any array is converted.
    if (N < 1 || N > pk::plant::kMaxCycles)
      throw PlantFault{"N = " + std::to_string(N) + ": a whole number from 1 to " +
                       std::to_string(pk::plant::kMaxCycles) + " expected"};
    return State(pk::plant::WithCycles(ToPlant(build, values), N));
  });
  m.def("topo_args", [](const py::object& build, const py::object& values) {
    py::list out;
    for (const scihost::Value& v : pk::plant::TopoArgs(Valid(build, values))) out.append(HostValue(v));
    return out;
  });
  m.def("weights", [](const py::object& build, const py::object& values) {
    // Unlike HostValue, the copy below keeps a 1 x 1 result as an array, so the return type does
    // not depend on the plant's size.
    const scihost::Value D = pk::plant::Weights(Valid(build, values));
    std::vector<py::ssize_t> shape(D.dims.begin(), D.dims.end());
    py::array_t<double, py::array::f_style> out(shape);
    std::memcpy(out.mutable_data(), D.data.data(), D.data.size() * sizeof(double));
    return out;
  });
  m.def("simulation_stack_bytes", [](int N, int P, int S) {
    // The counts come straight from the caller with no plant behind them, so zero and negative
    // ones are stopped before the size is computed.
    if (N < 1 || P < 1 || S < 1) throw py::value_error("N, P and S: counts of 1 or more expected");
    return pk::plant::SimulationStackBytes(N, P, S);
  }, py::arg("N"), py::arg("P"), py::arg("S"));
}

}  // namespace pk::py
