// The client's observation tables for Python: read, made of kind totals,
// checked against a plant, and their model values and misfit computed from a
// simulation's arrays where the host holds them (simulation.cpp runs it).
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "core.h"
#include "observations.h"
#include "plant.h"
#include "simulation.h"

namespace pk::py {

namespace {

using pk::fit::Form;
using pk::fit::Observation;
using pk::fit::Observations;
using pk::plant::Plant;

using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using FArray = py::array_t<double, py::array::f_style | py::array::forcecast>;

// Turns a Python name into a Form for each binding that takes one. An unknown name becomes a
// ValueError quoting the repr of what the caller passed.
Form FormOf(const py::handle& name) {
  const std::optional<Form> form = pk::fit::FormOf(NameOf(name, "form"));
  if (!form)
    throw py::value_error("form: \"squares\", \"relative\" or \"log\" expected, not " +
                          std::string(py::repr(name)));
  return *form;
}

Observations Parsed(const std::string& text, const py::handle& geometry) {
  // Reads the Python geometry while the interpreter lock is still held; the block below must touch
  // C++ data only.
  const pk::grow::Geometry names = GeometryOf(geometry);
  Observations obs;
  std::string error;
  bool ok = false;
  {
    // Parsing needs no Python object, since text is already a std::string, so other Python threads
    // may run meanwhile. The outcome leaves the block in ok and error, and the exception is raised
    // once the lock is held again.
    py::gil_scoped_release unlocked;
    ok = pk::fit::ParseTable(text, names, &obs, &error);
  }
  if (!ok) throw py::value_error(error);
  return obs;
}

/// The rows (or the gaps) by column.
py::dict Columns(const std::vector<Observation>& rows) {
  // Entry k of each column belongs to row k, so the columns can be used side by side. With no rows
  // the arrays and the list all have length 0.
  const auto n = static_cast<py::ssize_t>(rows.size());
  py::array_t<long long> cycle(n), kind(n), age(n), rank(n), line(n);
  py::array_t<double> value(n), weight(n);
  py::list variable;
  for (py::ssize_t k = 0; k < n; ++k) {
    const Observation& r = rows[static_cast<std::size_t>(k)];
    cycle.mutable_at(k) = r.cycle;
    kind.mutable_at(k) = r.kind;
    age.mutable_at(k) = r.age;
    rank.mutable_at(k) = r.rank;
    line.mutable_at(k) = static_cast<long long>(r.line);
    value.mutable_at(k) = r.value;
    weight.mutable_at(k) = r.weight;
    // Names go into a Python list because the NumPy columns hold only numbers.
    variable.append(pk::fit::NameOf(r.variable));
  }
  py::dict out;
  out["cycle"] = cycle;
  out["kind"] = kind;
  out["age"] = age;
  out["rank"] = rank;
  out["variable"] = variable;
  out["value"] = value;
  out["weight"] = weight;
  out["line"] = line;
  return out;
}

/// A host array's view of a NumPy array: float64, column-major, its shape as
/// the dimensions. Holds what it converted.
struct Held {
  FArray array;
  std::vector<int> dims;

  // The view points into the array's buffer without copying the reals, so this Held must outlive
  // each use of it.
  scihost::VarView View() const {
    scihost::VarView v;
    v.dims = dims;
    v.data = {array.data(), static_cast<std::size_t>(array.size())};
    return v;
  }
};

Held Hold(const py::handle& value, const std::string& what) {
  Held h;
  // An array that is already float64 and column-major is taken as it is; anything else is
  // converted into a new one. A row-major [[1, 2, 3], [4, 5, 6]] is stored as 1, 4, 2, 5, 3, 6. On
  // failure ensure clears Python's own error and returns an empty handle, tested next.
  h.array = FArray::ensure(value);
  if (!h.array) throw py::type_error(what + ": an array of reals expected");
  for (py::ssize_t d = 0; d < h.array.ndim(); ++d) {
    // The view's dimensions are int, so the size is tested before the cast below narrows it.
    if (h.array.shape(d) > std::numeric_limits<int>::max()) throw py::value_error(what + ": a dimension above 2147483647");
    h.dims.push_back(static_cast<int>(h.array.shape(d)));
  }
  return h;
}

py::array_t<double> ToArray(const std::vector<double>& values) {
  py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
  // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
  // The result owns its copy, so the vector may go afterwards.
  if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
  return out;
}

/// The model values at the rows of a simulation of the plant, run in the
/// host; PlantError when a row is outside it.
std::vector<double> Simulated(const py::object& build, const py::object& values, const Observations& obs,
                              std::optional<double> timeout, bool reuse) {
  // PlantToSimulate gets the same reuse flag as RunSimulation, because with reuse the plant may be
  // validated against a kept topology.
  const Plant plant = PlantToSimulate(build, values, reuse);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // along with negative numbers. Zero is allowed: the run then starts only if it need not wait for
  // room.
  if (timeout && !(*timeout >= 0)) throw py::value_error("timeout: seconds, 0 or more, expected");
  std::vector<double> model;
  std::string error;
  bool ok = false;
  // The callback runs after the last cycle, with the host's lock held and Python's released, so it
  // must use no Python object. A failed Predict is only noted in ok: the run then ends normally,
  // and with reuse its topology can still be kept.
  RunSimulation(plant, timeout, reuse, [&](const pk::sim::Simulation& sim) {
    ok = pk::fit::Predict(obs, sim, &model, &error);
  });
  if (!ok) throw PlantFault{error};
  return model;
}

}  // namespace

void BindObservations(py::module_& m) {
  py::class_<Observations>(m, "Observations", "An observation table of the model client (pk::fit).")
      .def(py::init<>())
      .def_static("parse", [](const py::object& text, const py::object& geometry) {
        return Parsed(NameOf(text, "text"), geometry);
      }, py::arg("text"), py::arg("geometry") = py::none(),
         "The table of a CSV text, organ names from a geometry section's JSON text (the defaults for None).")
      .def_static("read", [](const std::string& path, const py::object& geometry) {
        const pk::grow::Geometry names = GeometryOf(geometry);
        Observations obs;
        std::string error;
        bool ok = false;
        {
          // Python's lock is released for the file reading as well as the parsing; path and names
          // are C++ values by now.
          py::gil_scoped_release unlocked;
          ok = pk::fit::ReadTable(path, names, &obs, &error);
        }
        if (!ok) throw py::value_error(error);
        return obs;
      }, py::arg("path"), py::arg("geometry") = py::none())
      .def_static("kind_totals", [](const py::handle& totals) {
        const CArray a = CArray::ensure(totals);
        // The empty handle is tested first, since the shape of a failed conversion cannot be read,
        // and ndim before shape(1), which needs a second dimension.
        if (!a || a.ndim() != 2 || a.shape(1) != pk::plant::kAmountKinds)
          throw py::value_error("kind totals: an array [N, 7] expected (cycles, organ kinds)");
        // The array is contiguous and row-major, so the flat index gives both places: with 7
        // kinds, k = 15 is reported as cycle 3 (counted from 1), organ kind 1 (counted from 0).
        // Only infinities stop here; a NaN goes on to KindTotals.
        for (py::ssize_t k = 0; k < a.size(); ++k)
          if (std::isinf(a.data()[k]))
            throw py::value_error("kind totals: an infinite value at cycle " +
                                  std::to_string(k / pk::plant::kAmountKinds + 1) + ", organ kind " +
                                  std::to_string(k % pk::plant::kAmountKinds));
        // This bound also keeps the cast of the cycle count to int below in range.
        if (a.shape(0) > pk::plant::kMaxCycles)
          throw py::value_error("kind totals: at most " + std::to_string(pk::plant::kMaxCycles) + " cycles");
        return pk::fit::KindTotals({a.data(), static_cast<std::size_t>(a.size())}, static_cast<int>(a.shape(0)));
      }, py::arg("totals"))
      .def("__len__", &Observations::size)
      .def_property_readonly("gaps", &Observations::gaps)
      .def("text", &Observations::text)
      .def("columns", [](const Observations& obs) { return Columns(obs.rows()); },
           "The rows by column: cycle, kind, age, rank (-1 for none), variable, value, weight, line.")
      .def("gap_columns", [](const Observations& obs) { return Columns(obs.gapRows()); })
      .def("check", [](const Observations& obs, const py::object& build, const py::object& values,
                       const py::object& form) {
        // No simulation runs here: the table is compared with the plant alone, and success returns
        // None.
        const Plant plant = PlantOf(build, values);
        std::string error;
        if (!pk::fit::Check(obs, plant, FormOf(form), &error)) throw py::value_error(error);
      }, py::arg("build"), py::arg("values"), py::arg("form"))
      .def("misfit_of", [](const Observations& obs, const py::handle& model, const py::object& form) {
        const CArray a = CArray::ensure(model);
        // Misfit is handed a bare pointer with obs.size() as its length, so a shorter array would
        // be read past its end.
        if (!a || a.ndim() != 1 || static_cast<std::size_t>(a.size()) != obs.size())
          throw py::value_error("model: " + std::to_string(obs.size()) + " values expected, one per row");
        return pk::fit::Misfit(obs, {a.data(), obs.size()}, FormOf(form));
      }, py::arg("model"), py::arg("form"), "The misfit of model values given in row order.")
      .def(py::pickle([](const Observations& obs) { return obs.text(); },
                      [](const std::string& text) {
                        Observations obs;
                        std::string error;
                        // The pickled state is the text alone, so it is parsed with a default
                        // Geometry, whatever geometry the table was first read with.
                        if (!pk::fit::ParseTable(text, pk::grow::Geometry{}, &obs, &error))
                          throw py::value_error("a pickled table: " + error);
                        return obs;
                      }));

  m.def("misfit", [](const py::object& build, const py::object& values, const Observations& obs,
                     const py::object& form, std::optional<double> timeout, bool reuse) {
    // The form is resolved first, so a misspelt name fails before a simulation is waited for and
    // run.
    const Form f = FormOf(form);
    const std::vector<double> model = Simulated(build, values, obs, timeout, reuse);
    return pk::fit::Misfit(obs, model, f);
  }, py::arg("build"), py::arg("values"), py::arg("observations"), py::arg("form"),
        py::arg("timeout") = py::none(), py::arg("reuse") = false,
        "The misfit between a simulation of the plant and the table, computed from the simulation's arrays.");
  m.def("predict", [](const py::object& build, const py::object& values, const Observations& obs,
                      std::optional<double> timeout, bool reuse) {
    return ToArray(Simulated(build, values, obs, timeout, reuse));
  }, py::arg("build"), py::arg("values"), py::arg("observations"), py::arg("timeout") = py::none(),
        py::arg("reuse") = false, "The model values at the table's rows, of a simulation of the plant.");
  m.def("predict_arrays", [](const Observations& obs, int N, int P, const py::handle& O, const py::handle& Q,
                             const py::handle& T, const py::sequence& sizes) {
    if (py::len(sizes) != 8) throw py::value_error("sizes: Y0, Y1, Z1, Y2, Y3, Y4, H, Z2 expected");
    // Owns the eleven arrays, converted or not, until Predict has read them through the views.
    std::vector<Held> held;
    held.push_back(Hold(O, "organs"));
    held.push_back(Hold(Q, "amounts"));
    held.push_back(Hold(T, "totals"));
    for (std::size_t k = 0; k < 8; ++k) held.push_back(Hold(sizes[k], pk::sim::kSizeNames[k]));
    pk::fit::Arrays arrays;
    arrays.N = N;
    arrays.P = P;
    // Views are taken only once held is full, so no later push_back can move an entry they were
    // taken from.
    arrays.O = held[0].View();
    arrays.Q = held[1].View();
    arrays.T = held[2].View();
    // The first three entries are organs, amounts and totals, so size k sits at 3 + k: Y0 at 3 and
    // Z2 at 10.
    for (std::size_t k = 0; k < 8; ++k) arrays.sizes[k] = held[3 + k].View();
    std::vector<double> model;
    std::string error;
    // A failure here is a ValueError, as the arrays came from the caller; Simulated reports the
    // same kind of failure as a PlantFault.
    if (!pk::fit::Predict(obs, arrays, &model, &error)) throw py::value_error(error);
    return ToArray(model);
  }, py::arg("observations"), py::arg("N"), py::arg("P"), py::arg("organs"), py::arg("amounts"),
        py::arg("totals"), py::arg("sizes"), "The model values at the table's rows, read from a simulation's arrays.");
}

}  // namespace pk::py
