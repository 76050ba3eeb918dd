/*
 * Reduces topo's four large arrays to a few numbers per cycle and prints them as tables. Summarize
 * takes P, N and S from the organ counts, holds all four results to those extents, and only then
 * indexes them. Print needs nothing but the finished summary, so the arrays may be gone by then.
 */
#include "topology_summary.h"

#include <algorithm>
#include <cstdio>

namespace pk::topology {

namespace {

// Comparing the data length as well as the extents is what keeps the later At calls within the
// array.
bool Dims(const scihost::VarView& v, const std::vector<int>& want) {
  if (v.kind != scihost::Value::Kind::Real || !std::equal(v.dims.begin(), v.dims.end(), want.begin(), want.end()))
    return false;
  std::size_t count = 1;
  for (int d : want) count *= static_cast<std::size_t>(d);
  return count == v.data.size();
}

// Ten characters match the width of the column headings in Print while ages and kinds have one
// digit.
std::string Cell(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10.6g", x);
  return buf;
}

}  // namespace

bool Summarize(const std::vector<scihost::Value>& values, PlantTopology* topology,
               std::string* error) {
  std::vector<scihost::VarView> views;
  for (const scihost::Value& v : values) views.push_back(scihost::VarView::Of(v));
  return Summarize(views, topology, error);
}

bool Summarize(const std::vector<scihost::VarView>& results, PlantTopology* topology,
               std::string* error) {
  if (results.size() != 4) {
    *error = "topo gives 4 results, not " + std::to_string(results.size());
    return false;
  }
  const std::span<const int> d = results[3].dims;
  if (d.size() != 7 || d[0] != 8) {
    *error = "result 4 is not topo's organ counts (8 x P x N x N x N x P x S)";
    return false;
  }
  const int P = d[1], N = d[2], S = d[6];
  if (!Dims(results[0], {P, N, N, N, P, S}) || !Dims(results[1], {P, N, N, N, S}) ||
      !Dims(results[2], {P, N, N, S}) || !Dims(results[3], {8, P, N, N, N, P, S})) {
    *error = "the results do not have the shapes of one topo call";
    return false;
  }
  // Built apart and moved out at the end, so a refused input leaves *topology untouched.
  PlantTopology t;
  t.N = N;
  t.P = P;
  t.S = S;
  // With P or S at 0 there is no index 0 to read; cycles stays empty and Print says that nothing
  // grows.
  if (P > 0 && S > 0) {
    for (int n = 0; n < N; ++n) {
      PlantCycle c;
      c.n = n;
      c.units.assign(P, 0.0);
      for (int i = 0; i < P; ++i) {
        for (int a = 0; a < N; ++a) {
          // Sums over the unit age a, with both count indices at n. For N = 3 and n = 2, units[1]
          // adds U(0, a, 2, 2, 1, 0) for a = 0, 1 and 2.
          c.units[i] += results[0].At({0, a, n, n, i, 0});
          for (int k = 0; k < 8; ++k) c.organs[k] += results[3].At({k, 0, a, n, n, i, 0});
        }
      }
      c.kind0Total = results[2].At({0, n, n, 0});
      t.cycles.push_back(std::move(c));
    }
  }
  *topology = std::move(t);
  return true;
}

void Print(std::ostream& os, const PlantTopology& t) {
  os << "Whole plant (physiological age 0, order 0): N = " << t.N << " cycles, P = " << t.P
     << " physiological ages, S = " << t.S << " orders\n";
  if (t.cycles.empty()) {
    os << "(no substructure: nothing grows)\n";
    return;
  }
  os << "\nGrowth units by physiological age\n cycle";
  for (int i = 0; i < t.P; ++i) os << "     age " << i;
  os << "\n";
  for (const PlantCycle& c : t.cycles) {
    char lead[16];
    std::snprintf(lead, sizeof lead, "%6d", c.n + 1);
    os << lead;
    for (double u : c.units) os << Cell(u);
    os << "\n";
  }
  os << "\nOrgans by kind (kind 5 repeats kind 0)\n cycle";
  for (int k = 0; k < 8; ++k) os << "    kind " << k;
  os << "   W total\n";
  for (const PlantCycle& c : t.cycles) {
    char lead[16];
    std::snprintf(lead, sizeof lead, "%6d", c.n + 1);
    os << lead;
    for (double o : c.organs) os << Cell(o);
    os << Cell(c.kind0Total) << "\n";
  }
}

}  // namespace pk::topology
