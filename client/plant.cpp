/*
 * Reads, writes, checks and edits a plant's parameters, and lays them out as the arguments of a
 * simulation. One table, Fields(), drives most of this: a row gives a parameter's group, key, path
 * and shape. Load reads a file, Parse fills a Plant and its defaults, and Validate then checks
 * shapes, ranges and how far topo would index. Parse, Set and WithCycles do not validate, so a
 * plant from them must pass Validate before TopoArgs or Weights index its arrays. Inside, faults
 * travel as the exceptions Bad (reading) and Invalid (checking), which the public functions turn
 * into false and a message.
 */
#include "plant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "request.h"
#include "topo_arithmetic.h"

namespace pk::plant {

namespace {

using nlohmann::json;
using scihost::Value;

// Placeholders in the table's shapes for sizes known only once a plant is read; ExpectedDims
// replaces them with the plant's own N and P.
constexpr int N_ = kByCycles;
constexpr int P_ = kByAges;

// The parameter file is small: a realistic one is a few kilobytes, and the
// largest a plant can have (q of 60 cycles, L of 6 ages written out) stays
// below 100 kB.
constexpr json_text::Limits kFileLimits{16u << 20, 16, 4096};
// A topo request written out as phytokern-call reads it.
constexpr std::size_t kRequestFileBytes = 64u << 20;

}  // namespace

// Rows must stand in the order of the Param enumerators, because FieldOf uses the enumerator's
// value as an index. P must also come before L, since ReadTopo goes down this table and needs P to
// size L. The key can differ from the enumerator: phi_theta is "phi" in the sizes group.
const std::array<Field, kParamCount>& Fields() {
  static const std::array<Field, kParamCount> fields = {{
      {Param::N, "topo", "N", "topo.N", {}, "number of growth cycles simulated", "cycles"},
      {Param::P, "topo", "P", "topo.P", {}, "number of physiological ages", ""},
      {Param::S, "topo", "S", "topo.S", {}, "number of orders (branching levels)", ""},
      {Param::T, "topo", "T", "topo.T", {P_}, "duration of physiological age j", "cycles"},
      {Param::X, "topo", "X", "topo.X", {P_},
       "the physiological age that follows age j, counted from 1 (none when not above j + 1 or above P)",
       ""},
      {Param::G, "topo", "G", "topo.G", {P_}, "number of orders through which age j reiterates",
       "orders"},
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
       "presence patterns L[j][y][x] by creation step x (1 = present, 0 = absent); rows y as in Q; "
       "a row shorter than 99 steps repeats its last value",
       "", true},
      {Param::lambda, "amounts", "lambda", "amounts.lambda", {},
       "share of the kind-5 total spread in proportion to the leaf key (the rest evenly over the "
       "kind-2 organs)",
       ""},
      {Param::q, "amounts", "q", "amounts.q", {N_}, "biomass produced in cycle t, shared out by the weights",
       "amount units per cycle"},
      {Param::strength, "amounts", "strength", "amounts.weights.strength", {kAmountKinds, P_},
       "sink strength strength[k][j] of one organ of kind k at age j while it expands",
       "relative weight"},
      {Param::expansion, "amounts", "expansion", "amounts.weights.expansion", {kAmountKinds},
       "expansion time of kind k: the organ ages (0 .. expansion - 1) that draw on the biomass",
       "cycles"},
      {Param::r0, "sizes", "r0", "sizes.r0", {P_}, "divisor of the kind-0 amount (its density)",
       "amount per size unit"},
      {Param::r2, "sizes", "r2", "sizes.r2", {P_}, "divisor of the kind-2 amount", "amount per size unit"},
      {Param::r3, "sizes", "r3", "sizes.r3", {P_}, "divisor of the kind-3 amount", "amount per size unit"},
      {Param::r4, "sizes", "r4", "sizes.r4", {P_}, "divisor of the kind-4 amount", "amount per size unit"},
      {Param::e1, "sizes", "e1", "sizes.e1", {P_}, "allometric exponent of kind 1", ""},
      {Param::c1, "sizes", "c1", "sizes.c1", {P_}, "allometric coefficient of kind 1 (positive)", ""},
      {Param::e2, "sizes", "e2", "sizes.e2", {P_}, "allometric exponent of kind 2", ""},
      {Param::c2, "sizes", "c2", "sizes.c2", {P_}, "allometric coefficient of kind 2 (positive)", ""},
      {Param::theta, "sizes", "theta", "sizes.theta", {},
       "Windows build: last appearance cycle of the early kind-2 rule", "cycles", true},
      {Param::phi_theta, "sizes", "phi", "sizes.phi", {},
       "Windows build: factor of the exponent and coefficient of kind 2 for organs that appeared up "
       "to cycle theta",
       "", true},
  }};
  return fields;
}

const Field& FieldOf(Param p) { return Fields()[static_cast<std::size_t>(p)]; }

// Accepts the full path or the short form of group and key, so "amounts.weights.strength" and
// "amounts.strength" find the same parameter. Upper and lower case count as different.
std::optional<Param> FindParam(std::string_view path) {
  for (const Field& f : Fields()) {
    if (path == f.path) return f.param;
    const std::string_view group = f.group;
    // The length test comes first, so that the character after the group can be read:
    // "amounts.strength" has 7 + 1 + 8 = 16 characters.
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
  a.data.assign(a.Count(), fill);
  return a;
}

// No dimensions give a count of 1, the shape of a single number. A default Array has no dimensions
// and no data, so its count and data size differ, which is how CheckAll notices a parameter that
// was never set. Negative dimensions count as 0.
std::size_t Array::Count() const {
  std::size_t n = 1;
  for (int d : dims) n *= static_cast<std::size_t>(std::max(d, 0));
  return n;
}

namespace {

// Row-major position, the last index running fastest. With dims {2, 4, 6}, index {1, 2, 3} gives
// (1 * 4 + 2) * 6 + 3 = 39.
std::size_t Offset(const std::vector<int>& dims, std::initializer_list<int> index) {
  // Tested before the loop, which reads dims[k] once per index and would otherwise run past the
  // end of dims.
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

// Offset checks the index against dims, and data.at checks again against the data, which may be
// shorter than dims say in a plant not yet validated.
double Array::At(std::initializer_list<int> index) const { return data.at(Offset(dims, index)); }
double& Array::At(std::initializer_list<int> index) { return data.at(Offset(dims, index)); }

// Gives 0 for a parameter that was never set and the first value of an array, so it can be called
// before validation; range checks must follow.
double Plant::Number(Param p) const {
  const Array& a = (*this)[p];
  return a.data.empty() ? 0 : a.data[0];
}

std::vector<int> ExpectedDims(const Field& field, int N, int P) {
  std::vector<int> dims;
  for (int d : field.shape) dims.push_back(d == kByCycles ? N : d == kByAges ? P : d);
  return dims;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// One fault of a parameter file, with the member that caused it.
struct Bad {
  // Thrown at any depth of the reading functions and caught in Parse, which hands the text to its
  // caller.
  std::string what;
};

// Used in messages: no dimensions read "a number", {3, 4} reads "3 x 4".
std::string Dims(const std::vector<int>& dims) {
  if (dims.empty()) return "a number";
  std::string s;
  for (std::size_t k = 0; k < dims.size(); ++k) s += (k ? " x " : "") + std::to_string(dims[k]);
  return s;
}

// Edit distance, for suggesting the name a misspelt member meant.
std::size_t Distance(std::string_view a, std::string_view b) {
  // Keeps one row of the edit table instead of all of it. After round i, row[j] is the cost of
  // turning the first i characters of a into the first j of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, because the next column needs it as its
      // diagonal.
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed, since tolower is undefined for negative values and plain
  // char may be signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Refuses a member that the object at `where` does not have, suggesting the
// nearest known name.
void OnlyKnown(const json& obj, const std::string& where, std::initializer_list<std::string_view> known) {
  for (const auto& [name, value] : obj.items()) {
    (void)value;
    // The match is exact, case included, so "Rho" is refused and then suggested as "rho".
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    const std::string member = where.empty() ? "" : where + ".";
    std::string message = member + json_text::Quote(name) + ": no such parameter";
    if (const auto nearest = NearestName(name, std::span(known.begin(), known.size())))
      message += "; did you mean \"" + std::string(*nearest) + "\"?";
    throw Bad{message};
  }
}

// The reference points into obj, so obj must outlive it. The type test comes first because find on
// anything but an object finds nothing, and the message would then blame a missing member.
const json& Member(const json& obj, const char* key, const std::string& where) {
  if (!obj.is_object()) throw Bad{where + ": an object expected"};
  const auto it = obj.find(key);
  if (it == obj.end()) throw Bad{where + ": missing \"" + key + "\""};
  return *it;
}

// Integers are converted to double; true, false, null and strings are refused, not converted.
double Number(const json& j, const std::string& where) {
  if (!j.is_number()) throw Bad{where + ": a number expected"};
  return j.get<double>();
}

// A nested list of numbers as dimensions and row-major data; every list at
// one depth must have the same length.
void ReadNested(const json& j, const std::string& where, std::size_t depth, Array* out) {
  if (j.is_number()) {
    // Numbers must all sit at the depth of the innermost lists: dims has one entry per level, so
    // [[1, 2], 3] fails at the 3, which is at depth 1 while dims has 2 entries.
    if (depth != out->dims.size()) throw Bad{where + ": numbers in nested lists of equal lengths expected"};
    out->data.push_back(j.get<double>());
    return;
  }
  if (!j.is_array()) throw Bad{where + ": a number or a list of numbers expected"};
  // The first list met at a new depth fixes the length for that depth. If numbers were already
  // stored, an earlier branch ended higher up: in [1, [2]] the inner list arrives after the 1 and
  // is refused.
  if (depth == out->dims.size()) {
    if (!out->data.empty()) throw Bad{where + ": numbers in nested lists of equal lengths expected"};
    out->dims.push_back(static_cast<int>(j.size()));
  } else if (depth > out->dims.size() ||
             out->dims[depth] != static_cast<int>(j.size())) {
    throw Bad{where + ": numbers in nested lists of equal lengths expected"};
  }
  for (std::size_t k = 0; k < j.size(); ++k) ReadNested(j[k], where, depth + 1, out);
}

// A bare number and a list of one are not the same: [5] gets dims {1}, which CheckCount refuses
// for N, P and S.
Array ReadArray(const json& j, const std::string& where) {
  Array a;
  if (j.is_number()) return Array::Number(j.get<double>());
  ReadNested(j, where, 0, &a);
  if (a.Count() != a.data.size()) throw Bad{where + ": numbers in nested lists of equal lengths expected"};
  return a;
}

// L[j][y] rows of 1 to 99 presence values; a short row repeats its last one.
Array ReadPresence(const json& l, int P) {
  // P sizes this array, so the caller must have range-checked it.
  Array L = Array::Of({P, kZoneRows, kSteps}, 1.0);
  if (!l.is_array() || l.size() != static_cast<std::size_t>(P))
    throw Bad{"topo.L: " + std::to_string(kZoneRows) + " rows per age expected (P = " +
              std::to_string(P) + ")"};
  for (int j = 0; j < P; ++j) {
    const std::string where = "topo.L[" + std::to_string(j) + "]";
    const json& rows = l[static_cast<std::size_t>(j)];
    if (!rows.is_array() || rows.size() != kZoneRows) throw Bad{where + ": 4 rows expected"};
    for (int y = 0; y < kZoneRows; ++y) {
      const json& row = rows[static_cast<std::size_t>(y)];
      const std::string w = where + "[" + std::to_string(y) + "]";
      if (!row.is_array() || row.empty() || row.size() > kSteps)
        throw Bad{w + ": 1 to 99 presence values expected"};
      // Steps past the end of a row read its last value: the row [1, 0] gives 1 at step 0 and 0 at
      // steps 1 to 98.
      for (int x = 0; x < kSteps; ++x)
        L.At({j, y, x}) = Number(row[std::min<std::size_t>(static_cast<std::size_t>(x), row.size() - 1)], w);
    }
  }
  return L;
}

// A count read as a whole number in range before anything is sized by it.
int Count(double v, int lo, int hi, const std::string& where) {
  // Stated as a negated condition so that NaN, for which every comparison is false, is refused.
  // The range test must precede the cast, because converting a double that does not fit an int is
  // undefined.
  if (!(v == std::floor(v) && v >= lo && v <= hi))
    throw Bad{where + ": a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
              " expected"};
  return static_cast<int>(v);
}

// Stores the arrays with whatever shape the file gives them; CheckAll compares shapes later. The
// presence patterns are the exception, as their short rows have to be filled out here.
void ReadTopo(const json& t, Plant* plant) {
  for (const Field& f : Fields()) {
    if (std::string_view(f.group) != "topo") continue;
    if (f.param == Param::L) {
      const auto it = t.find("L");
      // A missing L is left empty for Defaults, which sets presence to 1 at all steps.
      if (it == t.end()) continue;
      const int P = Count(plant->Number(Param::P), 1, kMaxAges, "topo.P");
      (*plant)[Param::L] = ReadPresence(*it, P);
      continue;
    }
    (*plant)[f.param] = ReadArray(Member(t, f.key, "topo"), f.path);
  }
}

// topo's arguments from a phytokern-call request file.
void ReadTopoRequest(const std::string& path, Plant* plant) {
  // Works from the outside in: the file, the request, argument types, the three counts, vector
  // lengths, then array dimensions. The copying loops at the end rely on all of these, since E is
  // indexed directly in its data.
  std::string text, why;
  if (!json_text::ReadFile(path, kRequestFileBytes, &text, &why))
    throw Bad{"topo.request: cannot read " + path + (why.empty() ? "" : " (" + why + ")")};
  call::Request request;
  if (!call::ParseRequest(text, &request, &why)) throw Bad{path + ": " + why};
  if (request.function != "topo" || request.args.size() != 19)
    throw Bad{path + ": a topo request with 19 arguments expected"};
  // Takes a position counted from 0, while messages count arguments from 1.
  const auto arg = [&](int k) -> const Value& { return request.args[static_cast<std::size_t>(k)]; };
  for (int k = 0; k < 19; ++k)
    if (arg(k).kind != Value::Kind::Real)
      throw Bad{path + ": argument " + std::to_string(k + 1) + " must be real"};
  const auto count = [&](int k, int hi, const char* name) {
    if (arg(k).data.empty()) throw Bad{path + ": argument " + std::to_string(k + 1) + " is empty"};
    return Count(arg(k).data[0], 1, hi, path + ": " + name);
  };
  const int N = count(0, kMaxCycles, "N"), P = count(1, kMaxAges, "P"), S = count(2, kMaxOrders, "S");
  (*plant)[Param::N] = Array::Number(N);
  (*plant)[Param::P] = Array::Number(P);
  (*plant)[Param::S] = Array::Number(S);
  // Positions match the order in which TopoArgs pushes its values, so a change there must be made
  // here too. The values at positions 3 and 11 are not kept; TopoArgs sends 0 in both.
  const std::pair<Param, int> vectors[] = {
      {Param::T, 4},       {Param::X, 5},       {Param::G, 6},   {Param::phi, 7},
      {Param::psi, 8},     {Param::omega, 9},   {Param::tau, 10}, {Param::delta0, 13},
      {Param::delta1, 14}, {Param::rho, 15}};
  for (const auto& [param, k] : vectors) {
    if (arg(k).data.size() != static_cast<std::size_t>(P))
      throw Bad{path + ": argument " + std::to_string(k + 1) + " (" + FieldOf(param).key + "): " +
                std::to_string(P) + " values expected"};
    (*plant)[param] = Array{{P}, arg(k).data};
  }
  const auto expect = [&](int k, std::vector<int> dims) {
    if (arg(k).dims != dims)
      throw Bad{path + ": argument " + std::to_string(k + 1) + ": dims " + Dims(dims) + " expected"};
  };
  expect(12, {P, kZones});
  expect(16, {kZoneRows, P, kZones});
  expect(17, {kOrganKinds, 5, P});
  expect(18, {kZoneRows, kSteps, P});
  const Value& e = arg(12);
  const Value& q = arg(16);
  const Value& r = arg(17);
  const Value& l = arg(18);
  Array E = Array::Of({P, kZones}), Q = Array::Of({P, kZoneRows, kZones});
  Array R = Array::Of({P, kOrganKinds, 3}), L = Array::Of({P, kZoneRows, kSteps});
  for (int j = 0; j < P; ++j) {
    // The request stores E column by column. With P = 3, age 1 and zone 2 are at 1 + 3 * 2 = 7.
    for (int z = 0; z < kZones; ++z) E.At({j, z}) = e.data[static_cast<std::size_t>(j + P * z)];
    for (int y = 0; y < kZoneRows; ++y)
      for (int z = 0; z < kZones; ++z) Q.At({j, y, z}) = q.At({y, j, z});
    // Only the first three of R's five rows are read.
    for (int k = 0; k < kOrganKinds; ++k)
      for (int x = 0; x < 3; ++x) R.At({j, k, x}) = r.At({k, x, j});
    for (int y = 0; y < kZoneRows; ++y)
      for (int x = 0; x < kSteps; ++x) L.At({j, y, x}) = l.At({y, x, j});
  }
  (*plant)[Param::E] = std::move(E);
  (*plant)[Param::Q] = std::move(Q);
  (*plant)[Param::R] = std::move(R);
  (*plant)[Param::L] = std::move(L);
}

// Runs after reading, since L can only be sized once P is known. If P is out of range, L stays
// empty; CheckAll tests P before the shapes and so reports the real cause.
void Defaults(Plant* plant) {
  if ((*plant)[Param::L].data.empty()) {
    const double P = plant->Number(Param::P);
    if (P == std::floor(P) && P >= 1 && P <= kMaxAges)
      (*plant)[Param::L] = Array::Of({static_cast<int>(P), kZoneRows, kSteps}, 1.0);
  }
  if ((*plant)[Param::theta].data.empty()) (*plant)[Param::theta] = Array::Number(0);
  if ((*plant)[Param::phi_theta].data.empty()) (*plant)[Param::phi_theta] = Array::Number(1);
}

}  // namespace

// The view returned points to the text of the known names, which must outlive it. On a tie the
// earlier name is kept.
std::optional<std::string_view> NearestName(std::string_view name,
                                            std::span<const std::string_view> known) {
  std::optional<std::string_view> nearest;
  // Names are accepted at a distance of 2 or less: "lamda" is 1 away from "lambda". Names that
  // differ in case alone count as 0, however many letters change.
  std::size_t best = 3;
  for (std::string_view k : known) {
    const std::size_t d = Lower(name) == Lower(k) ? 0 : Distance(name, k);
    if (d < best) {
      best = d;
      nearest = k;
    }
  }
  return nearest;
}

// Builds into a local Plant and moves it out at the end, so that *plant is untouched on failure.
// Values are not checked for shape or range here, apart from the counts and arrays that reading
// itself depends on.
bool Parse(std::string_view text, const std::string& baseDir, Plant* plant, std::string* error) {
  json j;
  if (!json_text::Parse(text, kFileLimits, &j, error)) {
    *error = "not JSON: " + *error;
    return false;
  }
  try {
    Plant p;
    if (!j.is_object()) throw Bad{"parameters: an object expected"};
    OnlyKnown(j, "", {"build", "topo", "amounts", "sizes", "geometry"});
    if (const auto g = j.find("geometry"); g != j.end()) {
      grow::Geometry geometry;
      std::string why;
      if (!grow::ReadGeometry(*g, &geometry, &why)) throw Bad{why};
      p.geometry = std::move(geometry);
    }
    if (const auto b = j.find("build"); b != j.end()) {
      if (*b == "linux") p.build = scihost::Build::Linux;
      else if (*b == "windows") p.build = scihost::Build::Windows;
      else throw Bad{"build: \"linux\" or \"windows\" expected"};
    }
    const json& t = Member(j, "topo", "parameters");
    if (!t.is_object()) throw Bad{"topo: an object expected"};
    // With a request, any other topo member is refused, so that no value can be given twice and
    // silently lose to the other.
    if (t.contains("request")) {
      for (const auto& [name, value] : t.items()) {
        (void)value;
        if (name != "request")
          throw Bad{"topo." + json_text::Quote(name) +
                    ": topo's arguments come from topo.request; give them there or here, not both"};
      }
      if (!t["request"].is_string()) throw Bad{"topo.request: a path expected"};
      std::filesystem::path path(t["request"].get<std::string>());
      // Relative paths start from baseDir, which Load sets to the parameter file's own folder, so
      // the two files can be moved together.
      if (path.is_relative()) path = std::filesystem::path(baseDir) / path;
      ReadTopoRequest(path.string(), &p);
    } else {
      OnlyKnown(t, "topo", {"N", "P", "S", "T", "X", "G", "phi", "psi", "omega", "tau", "E",
                            "delta0", "delta1", "rho", "Q", "R", "L", "request"});
      ReadTopo(t, &p);
    }
    const json& a = Member(j, "amounts", "parameters");
    if (!a.is_object()) throw Bad{"amounts: an object expected"};
    OnlyKnown(a, "amounts", {"lambda", "q", "weights"});
    p[Param::lambda] = ReadArray(Member(a, "lambda", "amounts"), "amounts.lambda");
    p[Param::q] = ReadArray(Member(a, "q", "amounts"), "amounts.q");
    const json& w = Member(a, "weights", "amounts");
    if (!w.is_object()) throw Bad{"amounts.weights: an object expected"};
    OnlyKnown(w, "amounts.weights", {"strength", "expansion"});
    p[Param::strength] = ReadArray(Member(w, "strength", "amounts.weights"), "amounts.weights.strength");
    p[Param::expansion] = ReadArray(Member(w, "expansion", "amounts.weights"), "amounts.weights.expansion");
    const json& s = Member(j, "sizes", "parameters");
    if (!s.is_object()) throw Bad{"sizes: an object expected"};
    OnlyKnown(s, "sizes", {"r0", "r2", "r3", "r4", "e1", "c1", "e2", "c2", "theta", "phi"});
    for (const Field& f : Fields()) {
      if (std::string_view(f.group) != "sizes") continue;
      const auto it = s.find(f.key);
      if (it == s.end()) {
        // Optional members left out here get their values from Defaults.
        if (f.optional) continue;
        throw Bad{std::string("sizes: missing \"") + f.key + "\""};
      }
      p[f.param] = ReadArray(*it, f.path);
    }
    Defaults(&p);
    *plant = std::move(p);
    return true;
  } catch (const Bad& bad) {
    *error = bad.what;
    return false;
  }
}

// Parse has already replaced *plant by the time Validate runs, so the result may be used only when
// this returns true. Messages are prefixed with the path.
bool Load(const std::string& path, Plant* plant, std::string* error) {
  std::string text, why;
  if (!json_text::ReadFile(path, kFileLimits.maxBytes, &text, &why)) {
    *error = "cannot read " + path + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  // For a bare file name this is empty, and a relative request path then starts from the working
  // directory.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!Parse(text, dir, plant, error) || !Validate(*plant, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

namespace detail {
extern const std::string_view kRealisticPlantText;
}  // namespace detail

// Parsed at the first call and shared afterwards; the language makes concurrent first calls wait
// for a static's initialisation. If parsing failed, callers would get an empty Plant.
const Plant& Realistic() {
  static const Plant plant = [] {
    Plant p;
    std::string error;
    // The text is the shipped file, which the tests read and validate.
    if (!Parse(detail::kRealisticPlantText, ".", &p, &error)) p = Plant{};
    return p;
  }();
  return plant;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// A number as the shortest text that reads back to the same double; whole
// numbers without a fraction.
std::string NumberText(double v) {
  // Negative zero is written with a fraction, since a reader that takes "-0" as an integer would
  // lose its sign, and SameTopology compares bits.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0";
  // The bound is 2 to the power 53, below which a double represents every whole number exactly.
  // Such values print as "3", where the JSON library would write "3.0".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  // JSON has no infinity or NaN. Number refuses null, so a file with such a value does not read
  // back.
  if (!std::isfinite(v)) return "null";
  return json(v).dump();
}

// Rows of the innermost dimension on one line each, nested by the others.
void WriteNested(std::string& out, const Array& a, std::size_t depth, std::size_t offset,
                 std::size_t count, const std::string& indent) {
  const std::size_t n = static_cast<std::size_t>(a.dims[depth]);
  // The number of values under one entry at this depth. With dims {2, 4, 6} and 48 values, an
  // outer entry covers 24, so the second starts at offset 24. An empty dimension is caught to
  // avoid dividing by zero.
  const std::size_t inner = n == 0 ? 0 : count / n;
  if (depth + 1 == a.dims.size()) {
    out += "[";
    for (std::size_t k = 0; k < n; ++k) out += (k ? ", " : "") + NumberText(a.data[offset + k]);
    out += "]";
    return;
  }
  const std::string deeper = indent + "  ";
  out += "[\n";
  for (std::size_t k = 0; k < n; ++k) {
    out += deeper;
    WriteNested(out, a, depth + 1, offset + k * inner, inner, deeper);
    out += k + 1 < n ? ",\n" : "\n";
  }
  out += indent + "]";
}

void WriteValue(std::string& out, const Array& a, const std::string& indent) {
  if (a.dims.empty()) {
    out += NumberText(a.data.empty() ? 0 : a.data[0]);
    return;
  }
  WriteNested(out, a, 0, 0, a.data.size(), indent);
}

// A presence pattern with each row up to its last change; the reader
// repeats a row's last value.
void WritePresence(std::string& out, const Array& a, const std::string& indent) {
  const int P = a.dims[0];
  out += "[\n";
  for (int j = 0; j < P; ++j) {
    out += indent + "  [\n";
    for (int y = 0; y < a.dims[1]; ++y) {
      // Drops trailing values equal to the one before: 1, 1, 0, 0, ... 0 is written as [1, 1, 0],
      // and a row of ones as [1]. At least one value stays, because ReadPresence refuses an empty
      // row.
      int n = a.dims[2];
      while (n > 1 && a.At({j, y, n - 1}) == a.At({j, y, n - 2})) --n;
      out += indent + "    [";
      for (int x = 0; x < n; ++x) out += (x ? ", " : "") + NumberText(a.At({j, y, x}));
      out += y + 1 < a.dims[1] ? "],\n" : "]\n";
    }
    out += indent + (j + 1 < P ? "  ],\n" : "  ]\n");
  }
  out += indent + "]";
}

// Commas are written before each member after the first, so none is left dangling at the end of an
// object.
void WriteMembers(std::string& out, const Plant& plant, std::initializer_list<Param> params,
                  const std::string& indent) {
  bool first = true;
  for (Param p : params) {
    const Field& f = FieldOf(p);
    const Array& a = plant[p];
    out += (first ? "\n" : ",\n") + indent + "\"" + f.key + "\": ";
    first = false;
    // WritePresence reads all three dimensions, so an L that is unset or has another shape goes
    // through the general writer.
    if (p == Param::L && a.dims.size() == 3 && a.dims[0] > 0 && a.dims[2] > 0)
      WritePresence(out, a, indent);
    else
      WriteValue(out, a, indent);
  }
}

}  // namespace

// Writes topo's values in full even when they were read from a request file, so the result no
// longer depends on that file. The theta and phi defaults are written out too.
std::string Write(const Plant& plant) {
  std::string out = "{\n  \"build\": ";
  out += plant.build == scihost::Build::Windows ? "\"windows\"" : "\"linux\"";
  out += ",\n  \"topo\": {";
  WriteMembers(out, plant,
               {Param::N, Param::P, Param::S, Param::T, Param::X, Param::G, Param::phi, Param::psi,
                Param::omega, Param::tau, Param::E, Param::delta0, Param::delta1, Param::rho,
                Param::Q, Param::R, Param::L},
               "    ");
  out += "\n  },\n  \"amounts\": {";
  WriteMembers(out, plant, {Param::lambda, Param::q}, "    ");
  out += ",\n    \"weights\": {";
  WriteMembers(out, plant, {Param::strength, Param::expansion}, "      ");
  out += "\n    }\n  },\n  \"sizes\": {";
  WriteMembers(out, plant,
               {Param::r0, Param::r2, Param::r3, Param::r4, Param::e1, Param::c1, Param::e2,
                Param::c2, Param::theta, Param::phi_theta},
               "    ");
  out += "\n  }";
  if (plant.geometry) out += ",\n  \"geometry\": " + grow::WriteGeometry(*plant.geometry, "  ");
  out += "\n}\n";
  return out;
}

// Opening with trunc discards the old content, so a write that fails later does not leave the
// earlier file in place.
bool Save(const Plant& plant, const std::string& path, std::string* error) {
  const std::string text = Write(plant);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Flushing before success is reported brings out errors, such as a full disk, that buffered
  // writing would hide. Binary mode keeps line ends the same on Windows.
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Validation

std::size_t SimulationStackBytes(int N, int P, int S) {
  // What the host stores for a variable: a hypermatrix's header and
  // dimensions, its reals, and the gap after it.
  const auto var = [](std::initializer_list<double> dims) {
    // Computed in double so that large dimensions cannot overflow an integer. A 2 x 3 variable
    // comes to 148 + 4 * 2 + 8 * 6 + 8 = 212 bytes plus the gap.
    double reals = 1;
    for (double d : dims) reals *= d;
    return 148.0 + 4.0 * static_cast<double>(dims.size()) + 8.0 * reals +
           static_cast<double>(scihost::kVariableGapBytes) + 8.0;
  };
  const double n = N, p = P, s = S, k = kOrganKinds;
  // topo's arguments, then its six arrays in order; its four results stay
  // bound where it built them.
  const double args = var({kZoneRows, p, kZones}) + var({k, 5, p}) + var({kZoneRows, kSteps, p}) +
                      16 * var({p, kZones});
  const double results = var({p, n, n, n, p, s}) + var({p, n, n, n, s}) + var({p, n, n, s}) +
                         var({k, p, n, n, n, p, s});
  const double work = var({k, n, s}) + var({k, 1, 1});
  // Then, above them, the keys, the weights and the in/out arrays of qorg
  // and sizorg, and the small arguments.
  const double stored = var({p, n, n, n}) + var({p, n, n}) + var({k, p, n, n}) +
                        var({k - 1, p, n, n}) + var({p, n, n, n}) + var({k - 1, p, n}) +
                        6 * var({p, n, n}) + 2 * var({p, n, n, n}) + 20 * var({p, n});
  // The work arrays and the later variables use the space above topo's results in turn, so the
  // larger of the two counts, not their sum.
  const double peak = args + results + std::max(work, stored);
  // Converting a double too large for size_t is undefined, so a huge need becomes the largest
  // size_t and exceeds any real stack.
  return peak > 1e18 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(peak);
}

namespace {

// Thrown by the checks below and caught in Validate and ValidateLike.
struct Invalid {
  std::string what;
};

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  // The shortest of %.17g and the JSON form.
  const std::string shortest = NumberText(v);
  // Picks "0.1" over "0.10000000000000001". Infinity keeps the form "inf", because the "null" that
  // NumberText gives is longer.
  return shortest.size() < std::char_traits<char>::length(buf) ? shortest : std::string(buf);
}

std::string At(Param p, std::initializer_list<int> index) {
  std::string s = FieldOf(p).path;
  for (int i : index) s.append(1, '[').append(std::to_string(i)).append(1, ']');
  return s;
}

using detail::Floor;
using detail::Nearest;
using detail::Real;
using detail::Trunc;

// topo's growth, age and order counts for every substructure, computed in
// topo's own order and arithmetic, without its arrays: the first one that
// leaves its range is reported against the parameters that set it.
class Reach {
 public:
  // Keeps a reference, so the plant must outlive this object. Counts, shapes and finiteness must
  // have been checked already, as the arrays are indexed on trust and lambda_ has room for
  // kMaxAges ages.
  explicit Reach(const Plant& plant)
      : p_(plant), N_(plant.N()), P_(plant.P()), S_(plant.S()), windows_(plant.build == scihost::Build::Windows) {}

  void Check() {
    for (int j = 0; j < P_; ++j) lambda_[j] = V(Param::T, j);
    // Sums an age's duration and those of the ages that follow it. Going downward means the
    // successor's sum is complete when it is added: T = {5, 7, 9} with X = {2, 3, 0} gives 9, then
    // 16, then 21. The test x > j + 1 rules out loops.
    for (int j = P_ - 1; j >= 0; --j) {
      const double x = V(Param::X, j);
      if (x > j + 1 && x <= P_) lambda_[j] += lambda_[Trunc(x) - 1];
    }
    for (int j = P_ - 1; j >= 0; --j) {
      // These fields hold the current age's values for Laterals and Reiteration, so they must be
      // set before either is called.
      Tj_ = V(Param::T, j);
      truncTj_ = Trunc(Tj_);
      lambdaJ_ = lambda_[j];
      wReiter_ = p_[Param::E].At({j, j}) * p_[Param::Q].At({j, 3, j});
      for (int n = 0; n < N_; ++n) {
        OwnUnits(j, n);
        for (int m = 0; m <= n; ++m) {
          Laterals(j, m, n);
          Reiteration(j, m, n);
        }
      }
    }
  }

 private:
  double V(Param p, int j) const { return p_[p].data[static_cast<std::size_t>(j)]; }
  // The step is not range-checked here; callers compare it with kSteps - 1 first and report
  // through PastPattern.
  double Presence(int y, long long at, int j) const {
    return p_[Param::L].At({j, y, static_cast<int>(at)});
  }

  [[noreturn]] void PastPattern(long long at, int j, int y, const std::string& why) const {
    throw Invalid{At(Param::L, {j, y}) + ": topo would read creation step " + std::to_string(at) +
                  ", past the last one (" + std::to_string(kSteps - 1) + "): " + why};
  }

  void OwnUnits(int j, int n) const {
    for (int s = 0; s < S_; ++s) {
      for (int k = 0; k < kOrganKinds; ++k) {
        if (!(k <= 1 || k == 3 || k == 4)) continue;
        const double R0 = p_[Param::R].At({j, k, 0});
        const double R1 = p_[Param::R].At({j, k, 1});
        const double R2 = p_[Param::R].At({j, k, 2});
        for (int a = 0; a <= n; ++a) {
          const long long x = n - a + 1;
          // The cycles in which such an organ is alive. With R0 = 10, R1 = 1 and R2 = 5 the test
          // is 1 <= x < 14, so x runs from 1 to 13.
          if (!(R1 <= Real(x) && Real(x) < R2 + R0 - 1)) continue;
          // Kinds 0 and 1 read one step earlier than kinds 3 and 4. With n - a = 5, kind 0 reads
          // step 5 and kind 3 step 6; outside the Windows build the order is added, so order 2
          // reads step 8.
          long long at = k <= 1 ? n - a : n - a + 1;
          if (!windows_ && k >= 3) at += s;
          if (at > kSteps - 1)
            PastPattern(at, j, k <= 1 ? 0 : k - 2,
                        "the organs of kind " + std::to_string(k) + " live from " +
                            At(Param::R, {j, k, 1}) + " = " + Num(R1) + " to " + At(Param::R, {j, k, 2}) +
                            " + " + At(Param::R, {j, k, 0}) + " - 1 = " + Num(R2 + R0 - 1) +
                            " cycles at N = " + std::to_string(N_) + ", S = " + std::to_string(S_));
        }
      }
    }
  }

  std::string Delay(int i) const {
    return " (" + At(Param::delta0, {i}) + " = " + Num(V(Param::delta0, i)) + ", " +
           At(Param::delta1, {i}) + " = " + Num(V(Param::delta1, i)) + ", " + At(Param::T, {i}) +
           " = " + Num(V(Param::T, i)) + ")";
  }

  void Laterals(int j, int m, int n) const {
    const long long t = n + 1;
    // First position within the age's duration, never below 1. With T = 5 and n = 9, t is 10 and
    // h0 is 10 - 5 + 1 = 6; with n = 3 it is 1.
    const long long h0 = n - truncTj_ + 1 > 0 ? Trunc(Real(t) - Tj_ + 1) : 1;
    // Starts one below h0, so that beta starts at 0. The last age has no higher age to bear and
    // skips the loop.
    for (long long h = h0 - 1; j + 1 < P_ && h <= m; ++h) {
      for (int i = j + 1; i < P_; ++i) {
        const long long beta = h - h0 + 1;
        double d;
        // Without the flag the delay is linear: beta 2, slope 1 and intercept 3 give 5.
        if (V(Param::phi, j) == 0) {
          d = Real(Nearest(Real(beta) * V(Param::delta1, i) + V(Param::delta0, i)));
        } else {
          // With the flag, the slope counts against 1 and time past the lateral's duration is
          // added. For beta 6, slope 1, T 4 and intercept 3: 0, then 0 + 6 - 4 = 2, then 2 + 3 =
          // 5. A negative sum falls back to the intercept alone.
          d = Real(Nearest(Real(beta) * (V(Param::delta1, i) - 1)));
          if (Real(beta) > V(Param::T, i)) d = d + Real(beta) - V(Param::T, i);
          if (d >= 0)
            d = d + V(Param::delta0, i);
          else
            d = V(Param::delta0, i);
        }
        // Growth units made since the delay ended: at h = 8 with a delay of 5, a rate of 1 gives 3
        // and a rate of 0.5 gives 1.
        const long long u = Floor((Real(h) - d) * V(Param::rho, i));
        // The age count equals the growth count unless the bearer's flag is set and the bearer's
        // remaining life is shorter than the lateral's.
        long long z = u;
        if (Real(Trunc(Real(h) + lambdaJ_ - Real(m + 1))) < lambda_[i] && V(Param::phi, j) == 1)
          z = Floor((Real(t) + lambda_[i] - lambdaJ_ - d) * V(Param::rho, i));
        if (!(u > 0 && z > 0 &&
              (Real(z) <= V(Param::T, i) + V(Param::tau, i) || V(Param::omega, i) != 1)))
          continue;
        const long long at = m - h;
        if (at > kSteps - 1)
          PastPattern(at, j, 3, "the laterals of age " + std::to_string(i) + " on age " +
                                    std::to_string(j) + " at N = " + std::to_string(N_));
        // A lateral that is absent at this step is not built, so its counts cannot be out of
        // range. The test must follow the check on at, which it uses as an index.
        if (Trunc(Presence(3, at, j)) == 0) continue;
        const std::string rho = At(Param::rho, {i}) + " = " + Num(V(Param::rho, i));
        const std::string what = ": the laterals of age " + std::to_string(i) + " on age " +
                                 std::to_string(j) + " would reach ";
        if (u > N_)
          throw Invalid{rho + what + "growth count " + std::to_string(u) + " > N = " +
                        std::to_string(N_) + Delay(i)};
        if (z > N_)
          throw Invalid{rho + what + "age count " + std::to_string(z) + " > N = " +
                        std::to_string(N_) + Delay(i)};
        // From here on, the age counts of a running sum over growth counts q0 to u are checked.
        // Since u is at most N by now, the loop stays short.
        const long long q0 = std::max(1LL, Trunc(Real(t) - Tj_));
        const long long z2Late = Trunc(Real(t) + lambda_[i] - lambdaJ_);
        for (long long qq = q0; qq <= u; ++qq) {
          const long long z2 =
              (lambda_[i] <= Real(Trunc(Real(qq) + lambdaJ_ - Real(m + 1))) || V(Param::phi, j) != 1)
                  ? qq
                  : z2Late;
          // Both ends are tested, because z2Late can drop below 1 when the bearer's remaining life
          // is much longer than the lateral's.
          if (z2 < 1 || z2 > N_)
            throw Invalid{At(Param::T, {i}) + " = " + Num(V(Param::T, i)) + what +
                          "age count " + std::to_string(z2) + " of a running sum, outside 1..N = " +
                          std::to_string(N_) + " (the remaining life of age " + std::to_string(i) +
                          " against age " + std::to_string(j) + ", from T and X)"};
        }
      }
    }
  }

  void Reiteration(int j, int m, int n) const {
    const double G = V(Param::G, j);
    // An age reiterates only if it has orders left to do so and buds of its own age; otherwise
    // nothing here can leave its range.
    if (!(G > 0 && wReiter_ != 0)) return;
    const long long t = n + 1;
    const long long h1 = std::max(1LL, Trunc(Real(t) - Tj_ + 1));
    const long long h2 = std::max(1LL, Trunc(Real(t) - Tj_));
    const bool capAge = V(Param::psi, j) == 1;
    for (long long h = h1; h <= m + 1; ++h) {
      // Measured from h2, not from the loop's start h1: with t = 10 and T = 5 they are 5 and 6, so
      // the first beta is 6 - 5 - 1 = 0.
      const long long beta = h - h2 - 1;
      const double d = Real(Nearest(Real(beta) * V(Param::delta1, j) + V(Param::delta0, j)));
      const long long u = Floor((Real(h - 1) - d) * V(Param::rho, j));
      long long z = u;
      // With the age cap on, the age count becomes the current cycle, n + 1.
      if (Real(Trunc(Real(u) + lambdaJ_ - Real(m + 1))) < lambdaJ_ && capAge) z = n + 1;
      if (!(u > 0 && z > 0 && (V(Param::omega, j) != 1 || Real(u) <= Tj_ + V(Param::tau, j))))
        continue;
      const long long at = m - h + 1;
      if (at > kSteps - 1)
        PastPattern(at, j, 3, "the reiteration of age " + std::to_string(j) + " at N = " +
                                  std::to_string(N_));
      if (Trunc(Presence(3, at, j)) == 0) continue;
      // Testing u is enough here: z is either u itself or n + 1, which is at most N.
      if (u > N_)
        throw Invalid{At(Param::rho, {j}) + " = " + Num(V(Param::rho, j)) +
                      ": the reiteration of age " + std::to_string(j) +
                      " would reach growth count " + std::to_string(u) + " > N = " +
                      std::to_string(N_) + Delay(j)};
    }
  }

  const Plant& p_;
  const int N_, P_, S_;
  const bool windows_;
  double lambda_[kMaxAges] = {};
  double Tj_ = 0, lambdaJ_ = 0, wReiter_ = 0;
  long long truncTj_ = 0;
};

// Requires exactly one value and no dimensions. It must pass for N, P and S before anything is
// sized or looped by them.
void CheckCount(const Plant& plant, Param p, int lo, int hi) {
  const Array& a = plant[p];
  const std::string where = FieldOf(p).path;
  if (a.data.size() != 1 || !a.dims.empty())
    throw Invalid{where + ": a number expected, got " + Dims(a.dims)};
  const double v = a.data[0];
  if (!(std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi))
    throw Invalid{where + " = " + Num(v) + ": a whole number from " + std::to_string(lo) + " to " +
                  std::to_string(hi) + " expected"};
}

// The first element of a parameter for which bad(v) holds, as a message.
template <class Bad>
void Each(const Plant& plant, Param p, Bad bad, const std::string& expected) {
  const Array& a = plant[p];
  for (std::size_t k = 0; k < a.data.size(); ++k) {
    if (!bad(a.data[k])) continue;
    std::string where = FieldOf(p).path;
    // Undoes the row-major position, starting from the last dimension. With dims {2, 4, 6},
    // position 39 gives 39 % 6 = 3, then 6 % 4 = 2, then 1, printed as [1][2][3]. This needs data
    // of the size dims say.
    std::size_t rest = k;
    std::vector<int> index(a.dims.size());
    for (std::size_t d = a.dims.size(); d-- > 0;) {
      index[d] = static_cast<int>(rest % static_cast<std::size_t>(a.dims[d]));
      rest /= static_cast<std::size_t>(a.dims[d]);
    }
    for (int i : index) where.append(1, '[').append(std::to_string(i)).append(1, ']');
    throw Invalid{where + " = " + Num(a.data[k]) + ": " + expected};
  }
}

// Infinity passes this test too, so the finiteness check has to come first.
bool Whole(double v) { return v == std::floor(v); }

// The order matters, as later steps index with what earlier ones have checked: counts, then shapes
// and finiteness, then ranges, and last the reach and the stack. The first fault found is the one
// reported.
void CheckAll(const Plant& plant, std::size_t stackBytes, bool reachChecked = false) {
  CheckCount(plant, Param::N, 1, kMaxCycles);
  CheckCount(plant, Param::P, 1, kMaxAges);
  CheckCount(plant, Param::S, 1, kMaxOrders);
  const int N = plant.N(), P = plant.P(), S = plant.S();
  for (const Field& f : Fields()) {
    const std::vector<int> want = ExpectedDims(f, N, P);
    const Array& a = plant[f.param];
    // The second test catches a parameter that was never set, whose dims can look like those of a
    // single number.
    if (a.dims != want || a.data.size() != a.Count()) {
      std::string meaning;
      for (int d : f.shape)
        if (d == kByCycles && meaning.find("N =") == std::string::npos)
          meaning += (meaning.empty() ? "" : ", ") + std::string("N = ") + std::to_string(N);
        else if (d == kByAges && meaning.find("P =") == std::string::npos)
          meaning += (meaning.empty() ? "" : ", ") + std::string("P = ") + std::to_string(P);
      throw Invalid{std::string(f.path) + ": " + Dims(want) + " expected" +
                    (meaning.empty() ? "" : " (" + meaning + ")") + ", got " +
                    (a.data.empty() && a.dims.empty() ? "nothing" : Dims(a.dims))};
    }
    // Must run before the range tests below, since a NaN is not below 0 and would pass them.
    Each(plant, f.param, [](double v) { return !std::isfinite(v); }, "a finite number expected");
  }
  Each(plant, Param::T, [](double v) { return v < 0; }, "durations cannot be negative");
  Each(plant, Param::X, [](double v) { return !Whole(v); },
       "the next physiological age is a whole number (counted from 1)");
  Each(plant, Param::G, [](double v) { return v < 0; }, "reiteration orders cannot be negative");
  Each(plant, Param::rho, [](double v) { return v < 0; }, "development rates cannot be negative");
  Each(plant, Param::L, [](double v) { return v != 0 && v != 1; }, "presence is 0 or 1");
  Each(plant, Param::expansion, [](double v) { return v < 0 || !Whole(v); },
       "a whole number of cycles, 0 or more, expected");
  // A reiteration at order r reads order r + 1: an age that reiterates (its
  // buds of its own age weigh E[j][j] Q[j][3][j] != 0) needs more than G orders.
  for (int j = 0; j < P; ++j) {
    const double G = plant[Param::G].data[static_cast<std::size_t>(j)];
    const double w = plant[Param::E].At({j, j}) * plant[Param::Q].At({j, 3, j});
    // With G = 2 an S of 3 passes, as 2 <= 3 - 1, while an S of 2 is refused and the message asks
    // for at least 3.
    if (G > 0 && w != 0 && !(G <= S - 1))
      throw Invalid{At(Param::G, {j}) + " = " + Num(G) + ": age " + std::to_string(j) +
                    " reiterates through " + Num(G) + " orders, which needs S of at least " +
                    std::to_string(static_cast<long long>(std::ceil(G)) + 1) + "; S = " +
                    std::to_string(S)};
  }
  // topo's largest array, the organ counts O, and its size on the stack.
  const double organs = 8.0 * P * N * N * N * P * S;
  if (organs > 2147483647.0 || 148.0 + 28 + 8 * organs > 2147483647.0)
    throw Invalid{"topo.N, topo.P, topo.S: topo's organ counts would hold " + Num(organs) +
                  " reals for N = " + std::to_string(N) + ", P = " + std::to_string(P) + ", S = " +
                  std::to_string(S) + ", more than a 32-bit size allows"};
  // Comes after all shape and value checks, because Reach indexes the arrays without its own.
  if (!reachChecked) Reach(plant).Check();
  // A stack size of 0 skips this check.
  if (stackBytes) {
    const std::size_t need = SimulationStackBytes(N, P, S);
    if (need > stackBytes)
      throw Invalid{"topo.N, topo.P, topo.S: a simulation of N = " + std::to_string(N) + ", P = " +
                    std::to_string(P) + ", S = " + std::to_string(S) + " needs " +
                    std::to_string((need + (1u << 20) - 1) >> 20) + " MB of the host's stack, which holds " +
                    std::to_string(stackBytes >> 20) + " MB"};
  }
}

}  // namespace

bool Validate(const Plant& plant, std::string* error, std::size_t stackBytes) {
  try {
    CheckAll(plant, stackBytes);
    return true;
  } catch (const Invalid& invalid) {
    *error = invalid.what;
    return false;
  }
}

// The plant in valid must itself have passed Validate. If the topo parameters and the build agree
// with it, the costly Reach step is skipped; the other checks still run in full.
bool ValidateLike(const Plant& plant, const Plant& valid, std::string* error, std::size_t stackBytes) {
  try {
    // topo's reach depends on the topo parameters alone: the same as valid's.
    CheckAll(plant, stackBytes, SameTopology(plant, valid));
    return true;
  } catch (const Invalid& invalid) {
    *error = invalid.what;
    return false;
  }
}

// ---------------------------------------------------------------------------
// Access by path

namespace {

// "amounts.strength[0][1]" as the parameter and its index.
bool Resolve(const Plant& plant, std::string_view path, Param* param, std::vector<int>* index,
             std::string* error) {
  // Without a bracket this is npos, so the name is the whole path and the index stays empty.
  const std::size_t bracket = path.find('[');
  const std::string_view name = path.substr(0, bracket);
  const auto p = FindParam(name);
  if (!p) {
    *error = json_text::Quote(path) + ": no such parameter";
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
      *error += " (a path starts with topo., amounts. or sizes.)";
    return false;
  }
  *param = *p;
  index->clear();
  for (std::size_t at = bracket; at != std::string_view::npos && at < path.size();) {
    if (path[at] != '[') break;
    const std::size_t close = path.find(']', at);
    if (close == std::string_view::npos) break;
    const std::string_view digits = path.substr(at + 1, close - at - 1);
    // At most nine digits are allowed, so that stoi cannot overflow: 999999999 fits a 32-bit int.
    // Signs and spaces are refused as well.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      *error = json_text::Quote(path) + ": indices in brackets expected";
      return false;
    }
    index->push_back(std::stoi(std::string(digits)));
    at = close + 1;
    if (at == path.size()) {
      at = std::string_view::npos;
      break;
    }
    if (path[at] != '[') {
      *error = json_text::Quote(path) + ": indices in brackets expected";
      return false;
    }
  }
  if (bracket != std::string_view::npos && index->empty()) {
    *error = json_text::Quote(path) + ": indices in brackets expected";
    return false;
  }
  const Array& a = plant[*p];
  if (!index->empty()) {
    // An index must name a single element. One with fewer entries than the array has dimensions,
    // such as topo.E[1], is refused, not taken as a row.
    bool inside = index->size() == a.dims.size();
    for (std::size_t k = 0; inside && k < index->size(); ++k) inside = (*index)[k] < a.dims[k];
    if (!inside) {
      *error = json_text::Quote(path) + ": index outside " + Dims(a.dims);
      return false;
    }
  }
  return true;
}

// Expects an index that Resolve has accepted. An empty one gives 0, the position of a single
// number.
std::size_t Flat(const Array& a, const std::vector<int>& index) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < index.size(); ++k)
    at = at * static_cast<std::size_t>(a.dims[k]) + static_cast<std::size_t>(index[k]);
  return at;
}

}  // namespace

bool Get(const Plant& plant, std::string_view path, double* value, std::string* error) {
  Param p;
  std::vector<int> index;
  if (!Resolve(plant, path, &p, &index, error)) return false;
  const Array& a = plant[p];
  // Without an index the parameter must hold exactly one value; one that was never set fails here
  // too.
  if (index.empty() && a.data.size() != 1) {
    *error = json_text::Quote(path) + ": " + Dims(a.dims) + " values; give an index";
    return false;
  }
  *value = a.data[Flat(a, index)];
  return true;
}

// Without an index the value goes to all elements, so "topo.T" sets the duration of all ages at
// once. Nothing is checked about the value itself; call Validate afterwards.
bool Set(Plant* plant, std::string_view path, double value, std::string* error) {
  Param p;
  std::vector<int> index;
  if (!Resolve(*plant, path, &p, &index, error)) return false;
  Array& a = (*plant)[p];
  if (index.empty()) {
    // A parameter that was never set becomes a single number, whatever shape the table expects.
    if (a.data.empty()) a = Array::Number(value);
    std::fill(a.data.begin(), a.data.end(), value);
  } else {
    a.data[Flat(a, index)] = value;
  }
  return true;
}

// Changes N together with q, the one parameter in the table sized by cycles; changing N alone
// would fail validation. Growing repeats the last value: q = {3, 4} becomes {3, 4, 4, 4} for N = 4
// and {3} for N = 1.
Plant WithCycles(const Plant& plant, int N) {
  Plant out = plant;
  out[Param::N] = Array::Number(N);
  Array& q = out[Param::q];
  const double last = q.data.empty() ? 1.0 : q.data.back();
  q.data.resize(static_cast<std::size_t>(std::max(N, 0)), last);
  q.dims = {std::max(N, 0)};
  return out;
}

bool FeedsTopology(Param p) { return std::string_view(FieldOf(p).group) == "topo"; }

bool SameTopology(const Plant& a, const Plant& b) {
  // Builds must agree as well, because Reach adds the order to some steps in one build and not in
  // the other.
  if (a.build != b.build) return false;
  for (const Field& f : Fields()) {
    if (!FeedsTopology(f.param)) continue;
    const Array &x = a[f.param], &y = b[f.param];
    // Sizes are compared first so that memcmp stays inside both arrays. Comparing bits treats 0
    // and -0 as different, which at worst makes ValidateLike repeat a check.
    if (x.dims != y.dims || x.data.size() != y.data.size() ||
        std::memcmp(x.data.data(), y.data.data(), x.data.size() * sizeof(double)) != 0)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The host's layouts

Value Row(const Array& a) {
  const int n = static_cast<int>(a.data.size());
  return Value::Matrix(1, n, a.data);
}

// Builds the 19 arguments in the order ReadTopoRequest takes them apart. The plant must be valid,
// since At throws on an index outside an array.
std::vector<Value> TopoArgs(const Plant& plant) {
  const int N = plant.N(), P = plant.P(), S = plant.S();
  std::vector<Value> args;
  args.push_back(Value::Scalar(N));
  args.push_back(Value::Scalar(P));
  args.push_back(Value::Scalar(S));
  // Keeps position 3 filled so that the later arguments stay in their places; the 0 before E does
  // the same for position 11.
  args.push_back(Value::Scalar(0));
  for (Param p : {Param::T, Param::X, Param::G, Param::phi, Param::psi, Param::omega, Param::tau})
    args.push_back(Row(plant[p]));
  args.push_back(Value::Scalar(0));
  Value E = Value::Matrix(P, kZones, std::vector<double>(static_cast<std::size_t>(P) * kZones));
  // E goes in column by column, the reverse of the step in ReadTopoRequest: with P = 3, age 1 and
  // zone 2 land at 1 + 3 * 2 = 7.
  for (int j = 0; j < P; ++j)
    for (int l = 0; l < kZones; ++l)
      E.data[static_cast<std::size_t>(j + P * l)] = plant[Param::E].At({j, l});
  args.push_back(std::move(E));
  for (Param p : {Param::delta0, Param::delta1, Param::rho}) args.push_back(Row(plant[p]));
  Value Q = Value::Hyper({kZoneRows, P, kZones});
  for (int j = 0; j < P; ++j)
    for (int y = 0; y < kZoneRows; ++y)
      for (int l = 0; l < kZones; ++l) Q.At({y, j, l}) = plant[Param::Q].At({j, y, l});
  args.push_back(std::move(Q));
  // The host's R has five rows, but the plant holds three values per kind and age, so the last two
  // rows are not written here.
  Value R = Value::Hyper({kOrganKinds, 5, P});
  for (int j = 0; j < P; ++j)
    for (int k = 0; k < kOrganKinds; ++k)
      for (int e = 0; e < 3; ++e) R.At({k, e, j}) = plant[Param::R].At({j, k, e});
  args.push_back(std::move(R));
  Value L = Value::Hyper({kZoneRows, kSteps, P});
  for (int j = 0; j < P; ++j)
    for (int y = 0; y < kZoneRows; ++y)
      for (int x = 0; x < kSteps; ++x) L.At({y, x, j}) = plant[Param::L].At({j, y, x});
  args.push_back(std::move(L));
  return args;
}

// An organ draws with its kind's strength while its age is below the expansion time, at the same
// weight in all cycles t. With expansion 3 and N = 10, ages 0, 1 and 2 are set; expansion 0 sets
// none, and one above N stops at N.
Value Weights(const Plant& plant) {
  const int N = plant.N(), P = plant.P();
  Value D = Value::Hyper({kOrganKinds, P, N, N});
  for (int k = 0; k < kAmountKinds; ++k) {
    const double expansion = plant[Param::expansion].data[static_cast<std::size_t>(k)];
    for (int b = 0; b < P; ++b) {
      const double s = plant[Param::strength].At({k, b});
      for (int age = 0; age < N && age < expansion; ++age)
        for (int t = 0; t < N; ++t) D.At({k, b, age, t}) = s;
    }
  }
  return D;
}

}  // namespace pk::plant
