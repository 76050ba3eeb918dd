// The grown plant for Python: a simulated plant's explicit plant of every
// cycle, placed by its geometry, written as the viewer's growth animation
// or as glTF by the model client.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core.h"
#include "geometry.h"
#include "glb.h"
#include "grow.h"
#include "json_text.h"
#include "plant_files.h"

namespace pk::py {

namespace {

// A grown plant as Python holds it.
struct Grown {
  // The cycles and the geometry they are written with stay together here, so the save methods ask
  // for no geometry. The binding offers no setter, and the arrays handed to Python are fresh
  // copies.
  pk::grow::Growth growth;
};

// Copies an array argument into a host value that owns its data, converting to column-major
// float64 on the way. Dimensions are taken as NumPy has them, without padding: a vector of 5 gives
// dims {5}, and a plain number gives empty dims with one real.
scihost::Value ValueOf(const py::handle& a, const std::string& what) {
  auto array = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(a);
  // ensure() clears the Python error and returns a null array when the conversion fails, so the
  // TypeError naming the argument is raised here.
  if (!array) throw py::type_error(what + ": an array of numbers expected");
  scihost::Value v;
  v.dims.assign(array.shape(), array.shape() + array.ndim());
  v.data.assign(array.data(), array.data() + array.size());
  return v;
}

// Gives counts as a float64 vector; they stay exact up to 2^53.
py::array_t<double> Counts(const std::vector<std::size_t>& c) {
  py::array_t<double> out(static_cast<py::ssize_t>(c.size()));
  for (std::size_t k = 0; k < c.size(); ++k) out.mutable_at(static_cast<py::ssize_t>(k)) = static_cast<double>(c[k]);
  return out;
}

// Builds a matrix with one row per grown cycle and one column per kind, from the drawn counts or
// from the left-out ones.
py::array_t<double> ByKind(const Grown& g, bool drawn) {
  const auto n = static_cast<py::ssize_t>(g.growth.cycles.size());
  py::array_t<double> out({n, static_cast<py::ssize_t>(pk::grow::kKinds)});
  for (py::ssize_t c = 0; c < n; ++c)
    for (int k = 0; k < pk::grow::kKinds; ++k) {
      const auto& cycle = g.growth.cycles[static_cast<std::size_t>(c)];
      out.mutable_at(c, k) = static_cast<double>(drawn ? cycle.drawn[static_cast<std::size_t>(k)]
                                                       : cycle.leftOut[static_cast<std::size_t>(k)]);
    }
  return out;
}

// Finds a cycle by a 0-based index, where a negative one counts from the end as in Python: of 5
// cycles, -1 gives index 4, while -6 becomes -1 and raises IndexError. The reference points into g
// and is valid only as long as g is.
const pk::grow::CycleGeometry& CycleOf(const Grown& g, py::ssize_t cycle) {
  const auto n = static_cast<py::ssize_t>(g.growth.cycles.size());
  if (cycle < 0) cycle += n;
  if (cycle < 0 || cycle >= n) throw py::index_error("cycle: 0 to " + std::to_string(n - 1) + " expected");
  return g.growth.cycles[static_cast<std::size_t>(cycle)];
}

}  // namespace

// Parsing happens before reading, so malformed JSON and a geometry the reader rejects both end in
// ValueError, while a value that is neither None nor a str is a TypeError from NameOf.
pk::grow::Geometry GeometryOf(const py::handle& text) {
  pk::grow::Geometry g = pk::grow::Geometry::Defaults();
  if (text.is_none()) return g;
  nlohmann::json j;
  std::string error;
  if (!pk::json_text::Parse(NameOf(text, "geometry"), {1u << 20, 16, 4096}, &j, &error))
    throw py::value_error("geometry: " + error);
  // The reader gets a geometry already filled with the defaults.
  if (!pk::grow::ReadGeometry(j, &g, &error)) throw py::value_error(error);
  return g;
}

void BindGrow(py::module_& m) {
  py::class_<Grown>(m, "Growth")
      .def_property_readonly("cycles", [](const Grown& g) { return g.growth.cycles.size(); })
      .def_property_readonly("units", [](const Grown& g) { return Counts(g.growth.units); })
      .def_property_readonly("organs", [](const Grown& g) { return Counts(g.growth.organs); })
      .def_property_readonly("drawn", [](const Grown& g) { return ByKind(g, true); })
      .def_property_readonly("left_out", [](const Grown& g) { return ByKind(g, false); })
      .def_property_readonly("unit", [](const Grown& g) { return g.growth.geometry.unit; })
      .def("geometry_text", [](const Grown& g) { return pk::grow::WriteGeometry(g.growth.geometry, ""); })
      .def("identity", [](const Grown& g, py::ssize_t cycle) {
        const auto& c = CycleOf(g, cycle);
        // Signed integers, because the bearer column needs -1.
        py::array_t<std::int64_t> out({static_cast<py::ssize_t>(c.records.size()), py::ssize_t{6}});
        for (std::size_t k = 0; k < c.records.size(); ++k) {
          const auto& r = c.records[k];
          // This order is the column order Python sees. A record without a bearer has kNone, which
          // becomes -1.
          const std::int64_t row[6] = {r.type, r.kind, r.age, r.order, r.unit,
                                       r.bearer == pk::grow::kNone ? -1 : static_cast<std::int64_t>(r.bearer)};
          for (py::ssize_t x = 0; x < 6; ++x) out.mutable_at(static_cast<py::ssize_t>(k), x) = row[x];
        }
        return out;
      }, py::arg("cycle"))
      .def("placements", [](const Grown& g, py::ssize_t cycle) {
        const auto& c = CycleOf(g, cycle);
        py::array_t<double> out({static_cast<py::ssize_t>(c.records.size()), py::ssize_t{3}, py::ssize_t{4}});
        for (std::size_t k = 0; k < c.records.size(); ++k)
          for (py::ssize_t row = 0; row < 3; ++row)
            for (py::ssize_t col = 0; col < 4; ++col) {
              const auto& r = c.records[k];
              // Columns 1 and 2 carry the record's width scale, columns 0 and 3 do not: with
              // widthScale 0.5, the row 2, 4, 6, 1 comes out as 2, 2, 3, 1. Callers must not apply
              // the scale again.
              out.mutable_at(static_cast<py::ssize_t>(k), row, col) =
                  static_cast<double>(r.m[row][col]) * (col == 1 || col == 2 ? static_cast<double>(r.widthScale) : 1.0);
            }
        return out;
      }, py::arg("cycle"))
      .def("save", [](const Grown& g, const std::string& dir) {
        std::string error;
        bool ok;
        {
          // Other Python threads can run during the writing, so nothing in this block may touch a
          // Python object. The error is raised after the block, with the interpreter held again.
          py::gil_scoped_release unlocked;
          ok = pk::grow::WriteAnimation(dir, g.growth.cycles, g.growth.geometry, &error);
        }
        if (!ok) throw py::value_error(error);
      }, py::arg("dir"))
      .def("save_lig", [](const Grown& g, const std::string& path, py::ssize_t cycle) {
        std::string error;
        // CycleOf runs before the writer is entered, so a cycle out of range raises IndexError
        // without touching the path.
        if (!pk::grow::WriteLig(path, CycleOf(g, cycle), g.growth.geometry, &error)) throw py::value_error(error);
      }, py::arg("path"), py::arg("cycle"))
      .def("save_symbols", [](const Grown& g, const std::string& dir) {
        std::string error;
        if (!pk::grow::WriteSymbols(dir, g.growth.geometry, &error)) throw py::value_error(error);
      }, py::arg("dir"))
      .def("save_glb", [](const Grown& g, const std::string& path, py::ssize_t cycle) {
        std::string error;
        if (!pk::grow::WriteGlb(path, CycleOf(g, cycle), g.growth.geometry, &error)) throw py::value_error(error);
      }, py::arg("path"), py::arg("cycle"))
      .def("save_glb_cycles", [](const Grown& g, const std::string& dir) {
        std::string error;
        std::vector<std::string> written;
        bool ok;
        {
          py::gil_scoped_release unlocked;
          ok = pk::grow::WriteGlbPerCycle(dir, g.growth.cycles, g.growth.geometry, &error, &written);
        }
        if (!ok) throw py::value_error(error);
        // The list is built only after success and with the interpreter held; a failure raises
        // ValueError and reports none of the files already written.
        py::list files;
        for (const std::string& f : written) files.append(f);
        return files;
      }, py::arg("dir"));

  // Written from the same defaults that GeometryOf returns for None, so it shows what grow uses
  // when no geometry is given.
  m.def("geometry_defaults", [] { return pk::grow::WriteGeometry(pk::grow::Geometry::Defaults(), ""); });

  // Everything taken from Python is checked and copied into C++ objects first, since the growing
  // itself runs without the interpreter.
  m.def("grow", [](const py::object& build, const py::object& values, const py::sequence& sizes,
                   const py::object& geometry) {
    const pk::plant::Plant plant = ValidPlant(build, values);
    // Checked before indexing; the order must match the names below, which serve the error
    // messages.
    if (py::len(sizes) != 7) throw py::value_error("sizes: Y0, Y1, Z1, Y2, Z2, Y3, Y4 expected");
    pk::grow::Sizes s;
    s.N = plant.N();
    s.P = plant.P();
    const char* names[7] = {"Y0", "Y1", "Z1", "Y2", "Z2", "Y3", "Y4"};
    // Each array is copied, so another thread changing the NumPy data during the growing cannot
    // affect the result.
    for (std::size_t k = 0; k < 7; ++k) s.arrays[k] = ValueOf(sizes[k], names[k]);
    const pk::grow::Geometry g = GeometryOf(geometry);
    // The pointer is handed over to Python on return, which spares a copy of all the cycles.
    auto grown = std::make_unique<Grown>();
    {
      py::gil_scoped_release unlocked;
      try {
        grown->growth = pk::grow::GrowAll(plant, s, g, plant.N());
      } catch (const pk::grow::TooLarge& e) {
        // The interpreter is taken back before the Python-facing exception is made. On the way out
        // this guard is undone before the outer release, so the two stay properly nested.
        py::gil_scoped_acquire locked;
        throw py::value_error(e.what());
      }
    }
    return grown;
  }, py::arg("build"), py::arg("values"), py::arg("sizes"), py::arg("geometry"));
}

}  // namespace pk::py
