// The parameters themselves: their table, values and the rules that compare
// plants. Reading and writing parameter files is plant_text.cpp, validation
// plant_validation.cpp, access by path plant_paths.cpp and the host's layouts
// plant_layouts.cpp.
#include "plant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "plant_detail.h"

namespace pk::plant {

namespace {

constexpr int N_ = kByCycles;
constexpr int P_ = kByAges;

}  // namespace

// Rows must stay in the order of enum Param, because FieldOf indexes this table by the enum's
// value. A row added, dropped or moved here without the same change in the enum would silently
// pair parameters with the wrong field.
const std::array<Field, kParamCount>& Fields() {
  static const std::array<Field, kParamCount> fields = {{
      {Param::N, "topo", "N", "topo.N", {}, "number of growth cycles simulated", "cycles"},
      {Param::P, "topo", "P", "topo.P", {}, "number of physiological ages", ""},
      {Param::S, "topo", "S", "topo.S", {}, "number of orders (branching levels)", ""},
      {Param::T, "topo", "T", "topo.T", {P_}, "duration of physiological age j", "cycles"},
      {Param::X, "topo", "X", "topo.X", {P_},
       "the physiological age that follows age j, counted from 1 (none when not above j + 1 or above P)",
       ""},
      {Param::G, "topo", "G", "topo.G", {P_},
       "number of orders through which age j reiterates (none when not above 0)", "orders"},
      {Param::phi, "topo", "phi", "topo.phi", {P_}, "delay-rule flag of a bearer of age j (0 or 1)", ""},
      {Param::psi, "topo", "psi", "topo.psi", {P_},
       "age-cap flag for the reiteration of age j (1 = on)", ""},
      {Param::omega, "topo", "omega", "topo.omega", {P_},
       "life-limit flag of the laterals of age j (1 = on)", ""},
      {Param::tau, "topo", "tau", "topo.tau", {P_}, "life extension used by the life-limit test",
       "cycles"},
      {Param::E, "topo", "E", "topo.E", {P_, kZones}, "size of zone l of a growth unit of age j",
       "metamers"},
      {Param::delta0, "topo", "delta0", "topo.delta0", {P_}, "delay intercept of the laterals of age j",
       "cycles"},
      {Param::delta1, "topo", "delta1", "topo.delta1", {P_}, "delay slope of the laterals of age j",
       "cycles per order"},
      {Param::rho, "topo", "rho", "topo.rho", {P_}, "development rate of age j",
       "growth units per cycle"},
      {Param::Q, "topo", "Q", "topo.Q", {P_, kZoneRows, kZones},
       "organ numbers per zone, Q[j][y][l]: rows y = organs of kinds 0 and 1, of kind 3, of kind 4, "
       "buds of physiological age l",
       "organs per metamer"},
      {Param::R, "topo", "R", "topo.R", {P_, kOrganKinds, 3},
       "organ timing R[j][k] of kind k at age j: lifespan, onset, cutoff", "cycles"},
      {Param::L, "topo", "L", "topo.L", {P_, kZoneRows, kSteps},
       "presence patterns L[j][y][x] by creation step x (1 = present, 0 = absent: a value that "
       "truncates to 0); rows y as in Q; a row shorter than 99 steps repeats its last value",
       "", true},
      {Param::lambda, "amounts", "lambda", "amounts.lambda", {},
       "share of the kind-5 total spread in proportion to the leaf key (the rest evenly over the "
       "kind-2 organs), 0 to 1",
       ""},
      {Param::q, "amounts", "q", "amounts.q", {N_}, "biomass produced in cycle t, shared out by the weights",
       "amount units per cycle"},
      {Param::strength, "amounts", "strength", "amounts.weights.strength", {kAmountKinds, P_},
       "sink strength strength[k][j] of one organ of kind k at age j while it expands",
       "relative weight"},
      {Param::expansion, "amounts", "expansion", "amounts.weights.expansion", {kAmountKinds},
       "expansion time of kind k: the organ ages (0 .. expansion - 1) that draw on the biomass",
       "cycles"},
      {Param::r0, "sizes", "r0", "sizes.r0", {P_}, "divisor of the kind-0 amount (its density; above 0)",
       "amount per size unit"},
      {Param::r2, "sizes", "r2", "sizes.r2", {P_}, "divisor of the kind-2 amount (above 0)", "amount per size unit"},
      {Param::r3, "sizes", "r3", "sizes.r3", {P_}, "divisor of the kind-3 amount (above 0)", "amount per size unit"},
      {Param::r4, "sizes", "r4", "sizes.r4", {P_}, "divisor of the kind-4 amount (above 0)", "amount per size unit"},
      {Param::e1, "sizes", "e1", "sizes.e1", {P_}, "allometric exponent of kind 1", ""},
      {Param::c1, "sizes", "c1", "sizes.c1", {P_}, "allometric coefficient of kind 1 (above 0)", ""},
      {Param::e2, "sizes", "e2", "sizes.e2", {P_}, "allometric exponent of kind 2", ""},
      {Param::c2, "sizes", "c2", "sizes.c2", {P_}, "allometric coefficient of kind 2 (above 0)", ""},
      {Param::theta, "sizes", "theta", "sizes.theta", {},
       "Windows build: last appearance cycle of the early kind-2 rule", "cycles", true},
      {Param::phi_theta, "sizes", "phi", "sizes.phi", {},
       "Windows build: factor of the exponent and coefficient of kind 2 for organs that appeared up "
       "to cycle theta (above 0 once theta reaches 1)",
       "", true},
  }};
  return fields;
}

// A plain array index by the enum's value, with no search or range check, so p must be a real
// parameter.
const Field& FieldOf(Param p) { return Fields()[static_cast<std::size_t>(p)]; }

// A path matches either in full or as group, dot and key, so "amounts.strength" finds what the
// file nests as "amounts.weights.strength". The group is needed because two parameters share the
// key phi: "topo.phi" and "sizes.phi" differ only in it. A path that still carries an index
// matches nothing.
std::optional<Param> FindParam(std::string_view path) {
  for (const Field& f : Fields()) {
    if (path == f.path) return f.param;
    const std::string_view group = f.group;
    // The length is compared first, which keeps path[group.size()] and the last substr within the
    // path. For "amounts.strength" it is 7 + 1 + 8 = 16.
    if (path.size() == group.size() + 1 + std::char_traits<char>::length(f.key) &&
        path.substr(0, group.size()) == group && path[group.size()] == '.' &&
        path.substr(group.size() + 1) == f.key)
      return f.param;
  }
  return std::nullopt;
}

Array Array::Of(std::vector<int> dims, double fill) {
  Array a;
  a.dims = std::move(dims);
  // Count reads a.dims, so the dimensions have to be moved in before this line.
  a.data.assign(a.Count(), fill);
  return a;
}

// The product starts at 1, so an array without dimensions counts one value, as a number must. A
// negative extent counts as 0 instead of turning into a huge unsigned size.
std::size_t Array::Count() const {
  std::size_t n = 1;
  for (int d : dims) n *= static_cast<std::size_t>(std::max(d, 0));
  return n;
}

namespace {

// Folds an index into a row-major position, checking rank and every extent on the way. With dims 6
// x 4 x 6, index 1, 3, 2 gives 1, then 1 * 4 + 3 = 7, then 7 * 6 + 2 = 44. IndexOf in detail is
// the reverse.
std::size_t Offset(const std::vector<int>& dims, std::initializer_list<int> index) {
  if (index.size() != dims.size()) throw std::out_of_range("index of the wrong rank");
  std::size_t at = 0;
  std::size_t k = 0;
  for (int i : index) {
    if (i < 0 || i >= dims[k]) throw std::out_of_range("index outside the dimensions");
    at = at * static_cast<std::size_t>(dims[k]) + static_cast<std::size_t>(i);
    ++k;
  }
  return at;
}

}  // namespace

// Offset checks against dims and data.at against the values really held, so an array whose data is
// shorter than its dimensions claim also throws std::out_of_range.
double Array::At(std::initializer_list<int> index) const { return data.at(Offset(dims, index)); }
double& Array::At(std::initializer_list<int> index) { return data.at(Offset(dims, index)); }

double Plant::Number(Param p) const {
  const Array& a = (*this)[p];
  return a.data.empty() ? 0 : a.data[0];
}

// Fixed extents pass through and the markers become counts: a shape of kByAges, 4, 6 with P = 3
// gives 3 x 4 x 6. A number's empty shape stays empty.
std::vector<int> ExpectedDims(const Field& field, int N, int P) {
  std::vector<int> dims;
  for (int d : field.shape) dims.push_back(d == kByCycles ? N : d == kByAges ? P : d);
  return dims;
}

// Works on a copy and keeps N, q's data and q's dims in step. With q = 2, 3, asking for 4 cycles
// gives 2, 3, 3, 3 and asking for 1 gives 2. A negative N leaves q empty, while N itself is stored
// as given.
Plant WithCycles(const Plant& plant, int N) {
  Plant out = plant;
  out[Param::N] = Array::Number(N);
  Array& q = out[Param::q];
  // Taken before the resize, which may cut the last value off.
  const double last = q.data.empty() ? 1.0 : q.data.back();
  q.data.resize(static_cast<std::size_t>(std::max(N, 0)), last);
  q.dims = {std::max(N, 0)};
  return out;
}

// The string_view makes this a comparison of characters; comparing the two const char pointers
// directly would compare addresses.
bool FeedsTopology(Param p) { return std::string_view(FieldOf(p).group) == "topo"; }

// Compares bits and not values: 0.0 and -0.0 count as different, and a NaN equals one with the
// same bits, unlike the defaulted operator== of Plant. Dimensions and sizes are checked first, so
// memcmp reads the same length from both arrays.
bool SameTopology(const Plant& a, const Plant& b) {
  if (a.build != b.build) return false;
  for (const Field& f : Fields()) {
    if (!FeedsTopology(f.param)) continue;
    const Array &x = a[f.param], &y = b[f.param];
    if (x.dims != y.dims || x.data.size() != y.data.size() ||
        std::memcmp(x.data.data(), y.data.data(), x.data.size() * sizeof(double)) != 0)
      return false;
  }
  return true;
}

namespace detail {

std::string DimsText(const std::vector<int>& dims) {
  if (dims.empty()) return "a number";
  std::string s;
  for (std::size_t k = 0; k < dims.size(); ++k) s += (k ? " x " : "") + std::to_string(dims[k]);
  return s;
}

std::string NumberText(double v) {
  // -0.0 compares equal to 0, so only signbit can tell them apart and keep the sign when the text
  // is read back.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0";
  // Below 2^53 every whole double is exact and has at most 16 digits, so %.0f loses nothing and
  // fits the buffer: 3.0 becomes "3".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  return nlohmann::json(v).dump();
}

std::string ValueText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  const std::string shortest = NumberText(v);
  // For 0.1, %.17g prints 0.10000000000000001 and the shorter "0.1" wins. The test must be strict:
  // "-inf" is as long as NumberText's "null", and the tie keeps the text that tells the reader
  // more.
  return shortest.size() < std::char_traits<char>::length(buf) ? shortest : std::string(buf);
}

std::string ElementPath(Param p, std::span<const int> index) {
  std::string s = FieldOf(p).path;
  for (int i : index) s.append(1, '[').append(std::to_string(i)).append(1, ']');
  return s;
}

// Peels the index off from the last dimension, which varies fastest. Element 44 of a 6 x 4 x 6
// array gives 44 % 6 = 2 with 7 left, then 7 % 4 = 3 with 1 left, then 1.
std::vector<int> IndexOf(const Array& a, std::size_t k) {
  std::vector<int> index(a.dims.size());
  for (std::size_t d = a.dims.size(); d-- > 0;) {
    // An extent of 0 or less is taken as 1, so the modulo and the division never divide by zero.
    const auto extent = static_cast<std::size_t>(std::max(a.dims[d], 1));
    index[d] = static_cast<int>(k % extent);
    k /= extent;
  }
  return index;
}

std::string NotFinite(const std::string& path, double v) {
  return path + " = " + ValueText(v) + ": a finite number expected";
}

}  // namespace detail

}  // namespace pk::plant
