// Observation tables: any bytes give a table or a message naming a line. A
// table that reads holds only rows the rules allow, and its text reads back
// to the same rows and gaps. A table that Check accepts against the small
// plant has its model values read inside arrays of that plant's dimensions
// (the address sanitizer sees a read outside them).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "geometry.h"
#include "observations.h"
#include "plant.h"
#include "sci_host.h"

namespace {

const pk::plant::Plant& Small() {
  static const pk::plant::Plant plant = [] {
    pk::plant::Plant p;
    std::string error;
    fuzz::Check(pk::plant::Load(FUZZ_SMALL_PLANT, &p, &error), "the small plant loads");
    return p;
  }();
  return plant;
}

/// Arrays of exactly the dimensions a simulation of N cycles and P ages
/// has (one order), filled with values that make every mean defined.
struct Held {
  std::vector<scihost::Value> values;
  pk::fit::Arrays arrays;

  Held(int N, int P) {
    auto make = [](std::vector<int> dims) {
      std::size_t count = 1;
      for (int d : dims) count *= static_cast<std::size_t>(d);
      scihost::Value v;
      v.dims = std::move(dims);
      v.data.resize(count);
      for (std::size_t k = 0; k < count; ++k) v.data[k] = static_cast<double>(k % 5);
      return v;
    };
    values.push_back(make({8, P, N, N, N, P, 1}));
    values.push_back(make({7, P, N, N}));
    values.push_back(make({7, P, N}));
    for (int k = 0; k < 6; ++k) values.push_back(make({P, N, N}));
    values.push_back(make({P, N, N, N}));
    values.push_back(make({P, N, N, N}));
    arrays.N = N;
    arrays.P = P;
    arrays.O = scihost::VarView::Of(values[0]);
    arrays.Q = scihost::VarView::Of(values[1]);
    arrays.T = scihost::VarView::Of(values[2]);
    for (std::size_t k = 0; k < 8; ++k) arrays.sizes[k] = scihost::VarView::Of(values[3 + k]);
  }
};

bool RowAllowed(const pk::fit::Observation& r) {
  const int sizeKind = pk::fit::KindOf(r.variable);
  return r.cycle >= 1 && r.kind >= 0 && r.kind <= 7 && r.age >= -1 && r.rank >= -1 && r.rank < r.cycle &&
         std::isfinite(r.weight) && r.weight >= 0 && !std::isinf(r.value) &&
         (sizeKind < 0 || (sizeKind == r.kind && r.rank >= 0)) &&
         !(r.variable == pk::fit::Variable::Amount && r.kind == 7);
}

bool SameRows(const std::vector<pk::fit::Observation>& a, const std::vector<pk::fit::Observation>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    pk::fit::Observation x = a[k], y = b[k];
    x.line = y.line = 0;
    const bool gap = std::isnan(x.value) && std::isnan(y.value);
    if (gap) x.value = y.value = 0;
    if (!(x == y)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const pk::grow::Geometry names = pk::grow::Geometry::Defaults();
  pk::fit::Observations obs;
  std::string error;
  if (!pk::fit::ParseTable(text, names, &obs, &error)) {
    fuzz::Check(error.rfind("line ", 0) == 0, "a refused table names the line");
    fuzz::Check(obs.empty() && obs.gaps() == 0, "a refused table leaves the output as it was");
    return 0;
  }
  for (const auto& r : obs.rows()) fuzz::Check(RowAllowed(r) && !std::isnan(r.value), "a row the rules allow");
  for (const auto& r : obs.gapRows()) fuzz::Check(RowAllowed(r) && std::isnan(r.value), "a gap the rules allow");
  pk::fit::Observations back;
  fuzz::Check(pk::fit::ParseTable(obs.text(), pk::grow::Geometry{}, &back, &error), "the text reads back");
  fuzz::Check(SameRows(back.rows(), obs.rows()) && SameRows(back.gapRows(), obs.gapRows()),
              "the text reads back to the same rows and gaps");

  const pk::plant::Plant& plant = Small();
  for (pk::fit::Form form : {pk::fit::Form::Squares, pk::fit::Form::Relative, pk::fit::Form::Log}) {
    if (!pk::fit::Check(obs, plant, form, &error)) {
      fuzz::Check(!error.empty(), "a refused check says why");
      continue;
    }
    static const Held held(plant.N(), plant.P());
    std::vector<double> model;
    fuzz::Check(pk::fit::Predict(obs, held.arrays, &model, &error), "a checked table has its model values");
    fuzz::Check(model.size() == obs.size(), "one model value a row");
    const double misfit = pk::fit::Misfit(obs, model, form);
    fuzz::Check(!(misfit < 0), "a misfit is not negative");
  }
  return 0;
}
