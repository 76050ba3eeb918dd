// Parameter files: read strictly (every member known, every value a number
// in nested lists of equal lengths), then written back bit for bit.
#include "plant.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "plant_detail.h"
#include "request.h"

namespace pk::plant {

namespace {

using detail::DimsText;
using detail::NumberText;
using nlohmann::json;
using scihost::Value;

// The parameter file is small: a realistic one is a few kilobytes, and the
// largest a plant can have (q of 60 cycles, L of 6 ages written out) stays
// below 100 kB.
constexpr json_text::Limits kFileLimits{16u << 20, 16, 4096};
// A topo request written out as phytokern-call reads it.
constexpr std::size_t kRequestFileBytes = 64u << 20;

// One fault of a parameter file, with the member that caused it.
struct Bad {
  // The whole message, path included; Parse catches it and hands it on as its error.
  std::string what;
};

// Edit distance, for suggesting the name a misspelt member meant.
std::size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit table is enough: after pass i, row[j] is the distance between the first i
  // letters of a and the first j of b. It starts as j, the cost of inserting j letters.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value one column to the left, which the inner loop overwrites
    // before it is needed for a match or substitution.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The three choices are a deletion, an insertion, and a substitution that is free when the
      // letters agree. "lamda" against "lambda" ends at 1, for the inserted b.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Refuses a member that the object at `where` does not have, suggesting the
// nearest known name.
void OnlyKnown(const json& obj, const std::string& where, std::initializer_list<std::string_view> known) {
  // Stops at the first unknown member. Callers have already checked that obj is an object.
  for (const auto& [name, value] : obj.items()) {
    (void)value;
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    const std::string member = where.empty() ? "" : where + ".";
    std::string message = member + json_text::Quote(name) + ": no such parameter";
    if (const auto nearest = NearestName(name, std::span(known.begin(), known.size())))
      message += "; did you mean \"" + std::string(*nearest) + "\"?";
    throw Bad{message};
  }
}

// The reference points into the parsed document, so it is good only while that document lives.
const json& Member(const json& obj, const char* key, const std::string& where) {
  if (!obj.is_object()) throw Bad{where + ": an object expected"};
  const auto it = obj.find(key);
  if (it == obj.end()) throw Bad{where + ": missing \"" + key + "\""};
  return *it;
}

double Number(const json& j, const std::string& where) {
  if (!j.is_number()) throw Bad{where + ": a number expected"};
  return j.get<double>();
}

// A nested list of numbers as dimensions and row-major data; every list at
// one depth must have the same length.
void ReadNested(const json& j, const std::string& where, std::size_t depth, Array* out) {
  // A number must sit below every dimension found so far. In [[1], 2] the 2 arrives at depth 1
  // when two dimensions are known, and is refused.
  if (j.is_number()) {
    if (depth != out->dims.size()) throw Bad{where + ": numbers in nested lists of equal lengths expected"};
    out->data.push_back(j.get<double>());
    return;
  }
  if (!j.is_array()) throw Bad{where + ": a number or a list of numbers expected"};
  // The first list reached at a new depth fixes that dimension's length, and later ones must match
  // it: [[1, 2], [3, 4]] gives dimensions {2, 2} and data 1, 2, 3, 4.
  if (depth == out->dims.size()) {
    // Values already stored mean that numbers were found at this depth, so a list here, as in [1,
    // [2]], would mix the two.
    if (!out->data.empty()) throw Bad{where + ": numbers in nested lists of equal lengths expected"};
    out->dims.push_back(static_cast<int>(j.size()));
  } else if (depth > out->dims.size() ||
             out->dims[depth] != static_cast<int>(j.size())) {
    throw Bad{where + ": numbers in nested lists of equal lengths expected"};
  }
  for (std::size_t k = 0; k < j.size(); ++k) ReadNested(j[k], where, depth + 1, out);
}

Array ReadArray(const json& j, const std::string& where) {
  Array a;
  if (j.is_number()) return Array::Number(j.get<double>());
  ReadNested(j, where, 0, &a);
  if (a.Count() != a.data.size()) throw Bad{where + ": numbers in nested lists of equal lengths expected"};
  return a;
}

// L[j][y] rows of 1 to 99 presence values; a short row repeats its last one.
Array ReadPresence(const json& l, int P) {
  Array L = Array::Of({P, kZoneRows, kSteps}, 1.0);
  // P comes from the caller already checked against its range, since the array above is sized by
  // it.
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
      // Steps past the end of the row read its last value: [0, 1] gives 0 at step 0 and 1 at every
      // later step. The row was found non-empty above, so size() - 1 does not wrap.
      for (int x = 0; x < kSteps; ++x)
        L.At({j, y, x}) = Number(row[std::min<std::size_t>(static_cast<std::size_t>(x), row.size() - 1)], w);
    }
  }
  return L;
}

// A count read as a whole number in range before anything is sized by it.
int Count(double v, int lo, int hi, const std::string& where) {
  // Written as a negated conjunction so that NaN, which fails every comparison, is refused as
  // well. The range test also keeps the cast to int defined.
  if (!(v == std::floor(v) && v >= lo && v <= hi))
    throw Bad{where + ": a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
              " expected"};
  return static_cast<int>(v);
}

void ReadTopo(const json& t, Plant* plant) {
  // Reading L needs P, so P must come before L in Fields().
  for (const Field& f : Fields()) {
    if (std::string_view(f.group) != "topo") continue;
    if (f.param == Param::L) {
      const auto it = t.find("L");
      // A missing L is no error: it stays empty and Defaults fills it.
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
  std::string text, why;
  if (!json_text::ReadFile(path, kRequestFileBytes, &text, &why))
    throw Bad{"topo.request: cannot read " + path + (why.empty() ? "" : " (" + why + ")")};
  call::Request request;
  if (!call::ParseRequest(text, &request, &why)) throw Bad{path + ": " + why};
  // The count is checked before arg() is used, which indexes up to 18 without a test of its own.
  if (request.function != "topo" || request.args.size() != 19)
    throw Bad{path + ": a topo request with 19 arguments expected"};
  // k counts from 0, while the messages count arguments from 1.
  const auto arg = [&](int k) -> const Value& { return request.args[static_cast<std::size_t>(k)]; };
  for (int k = 0; k < 19; ++k)
    if (arg(k).kind != Value::Kind::Real)
      throw Bad{path + ": argument " + std::to_string(k + 1) + " must be real"};
  // Reads the first element of a count argument. N, P and S are bounded here before any array is
  // sized by them.
  const auto count = [&](int k, int hi, const char* name) {
    if (arg(k).data.empty()) throw Bad{path + ": argument " + std::to_string(k + 1) + " is empty"};
    return Count(arg(k).data[0], 1, hi, path + ": " + name);
  };
  const int N = count(0, kMaxCycles, "N"), P = count(1, kMaxAges, "P"), S = count(2, kMaxOrders, "S");
  (*plant)[Param::N] = Array::Number(N);
  (*plant)[Param::P] = Array::Number(P);
  (*plant)[Param::S] = Array::Number(S);
  // Positions as TopoArgs pushes them. Arguments 3 and 11, which it sends as 0, must be real but
  // their values are not used.
  const std::pair<Param, int> vectors[] = {
      {Param::T, 4},       {Param::X, 5},       {Param::G, 6},   {Param::phi, 7},
      {Param::psi, 8},     {Param::omega, 9},   {Param::tau, 10}, {Param::delta0, 13},
      {Param::delta1, 14}, {Param::rho, 15}};
  for (const auto& [param, k] : vectors) {
    // Only the number of values is compared, so a row and a column vector are both accepted.
    if (arg(k).data.size() != static_cast<std::size_t>(P))
      throw Bad{path + ": argument " + std::to_string(k + 1) + " (" + FieldOf(param).key + "): " +
                std::to_string(P) + " values expected"};
    (*plant)[param] = Array{{P}, arg(k).data};
  }
  // Exact dimensions are demanded because the copy loops below index by P and the constants
  // without further checks.
  const auto expect = [&](int k, std::vector<int> dims) {
    if (arg(k).dims != dims)
      throw Bad{path + ": argument " + std::to_string(k + 1) + ": dims " + DimsText(dims) + " expected"};
  };
  expect(12, {P, kZones});
  expect(16, {kZoneRows, P, kZones});
  expect(17, {kOrganKinds, 5, P});
  expect(18, {kZoneRows, kSteps, P});
  const Value& e = arg(12);
  const Value& q = arg(16);
  const Value& r = arg(17);
  const Value& l = arg(18);
  // The plant keeps the age first in every array, while the host has it second in Q and last in R
  // and L. The loops below undo the reordering done by TopoArgs.
  Array E = Array::Of({P, kZones}), Q = Array::Of({P, kZoneRows, kZones});
  Array R = Array::Of({P, kOrganKinds, 3}), L = Array::Of({P, kZoneRows, kSteps});
  for (int j = 0; j < P; ++j) {
    // E is read straight from column-major data: with P = 2, age 1 and zone 3 come from element 1
    // + 2 * 3 = 7.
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

// Fills only what is still empty, so given values stay. An unusable P leaves L empty rather than
// sizing an array by it.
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

// The result is a view of an entry in known, so it is valid only as long as that text.
std::optional<std::string_view> NearestName(std::string_view name,
                                            std::span<const std::string_view> known) {
  std::optional<std::string_view> nearest;
  // With the strict comparison below, a name is suggested at distance 2 at most, and of equally
  // near names the first in known wins. A difference in letter case alone counts as 0, so "Lambda"
  // finds "lambda".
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

// Builds a local plant and moves it into *plant at the very end, so a refused text leaves the
// caller's plant untouched. It checks structure, not the values as a whole; Load calls Validate
// for that.
bool Parse(std::string_view text, const std::string& baseDir, Plant* plant, std::string* error) {
  json j;
  if (!json_text::Parse(text, kFileLimits, &j, error)) {
    *error = "not JSON: " + *error;
    return false;
  }
  try {
    Plant p;
    if (!j.is_object()) throw Bad{"parameters: an object expected"};
    // Unknown members are refused before missing ones are looked for, so a misspelt "topo" is
    // reported with a suggestion rather than as absent.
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
    // With a request, topo may hold nothing else, so no argument can have two sources.
    if (t.contains("request")) {
      for (const auto& [name, value] : t.items()) {
        (void)value;
        if (name != "request")
          throw Bad{"topo." + json_text::Quote(name) +
                    ": topo's arguments come from topo.request; give them there or here, not both"};
      }
      if (!t["request"].is_string()) throw Bad{"topo.request: a path expected"};
      std::filesystem::path path(t["request"].get<std::string>());
      // A relative request path is taken from baseDir, which Load sets to the parameter file's own
      // folder, not from the working directory.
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
    // Walks the declared fields rather than the object's members, so each missing required size is
    // noticed; an optional one left out stays empty.
    for (const Field& f : Fields()) {
      if (std::string_view(f.group) != "sizes") continue;
      const auto it = s.find(f.key);
      if (it == s.end()) {
        if (f.optional) continue;
        throw Bad{std::string("sizes: missing \"") + f.key + "\""};
      }
      p[f.param] = ReadArray(*it, f.path);
    }
    // Must follow the reading of topo, because the default L is sized by P.
    Defaults(&p);
    *plant = std::move(p);
    return true;
  } catch (const Bad& bad) {
    *error = bad.what;
    return false;
  }
}

// A file that parses but fails Validate has already replaced *plant, so a caller that wants to
// keep its old plant should load into another.
bool Load(const std::string& path, Plant* plant, std::string* error) {
  std::string text, why;
  if (!json_text::ReadFile(path, kFileLimits.maxBytes, &text, &why)) {
    *error = "cannot read " + path + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  // For a bare file name this is empty, and a relative request path then resolves against the
  // working directory.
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

const Plant& Realistic() {
  // Built on the first call and shared by every later one; initialisation of a local static is
  // thread-safe.
  static const Plant plant = [] {
    Plant p;
    std::string error;
    // The text is the shipped file, which the tests read and validate.
    if (!Parse(detail::kRealisticPlantText, ".", &p, &error)) p = Plant{};
    return p;
  }();
  return plant;
}

namespace {

// Rows of the innermost dimension on one line each, nested by the others.
void WriteNested(std::string& out, const Array& a, std::size_t depth, std::size_t offset,
                 std::size_t count, const std::string& indent) {
  // count is the number of values under this depth and offset the first of them. For dimensions
  // {2, 3} and 6 values, inner is 3 and the rows start at 0 and 3.
  const std::size_t n = static_cast<std::size_t>(a.dims[depth]);
  // An empty dimension would otherwise divide by zero; it is written as an empty list.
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
    // JSON allows no comma after the last element.
    out += k + 1 < n ? ",\n" : "\n";
  }
  out += indent + "]";
}

void WriteValue(std::string& out, const Array& a, const std::string& indent) {
  // Scalars are handled here because WriteNested reads dims[depth] at once. One that holds nothing
  // is written as 0.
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
      // Drops trailing values equal to the one before: 0, 0, 1, 1, 1 is written as 0, 0, 1. At
      // least one value stays, since ReadPresence refuses an empty row.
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

// Writes members without the enclosing braces. The separator goes before each member and nothing
// follows the last, so Write can close the object or append another member, as it does with
// weights.
void WriteMembers(std::string& out, const Plant& plant, std::initializer_list<Param> params,
                  const std::string& indent) {
  bool first = true;
  for (Param p : params) {
    const Field& f = FieldOf(p);
    const Array& a = plant[p];
    out += (first ? "\n" : ",\n") + indent + "\"" + f.key + "\": ";
    first = false;
    // The short form needs three dimensions and at least one age and step; any other shape is
    // written as it stands.
    if (p == Param::L && a.dims.size() == 3 && a.dims[0] > 0 && a.dims[2] > 0)
      WritePresence(out, a, indent);
    else
      WriteValue(out, a, indent);
  }
}

}  // namespace

// Topo is always written out in full, even when it was read through topo.request, so the result no
// longer depends on that file.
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
  // The comma belongs to this optional member, so the text stays valid JSON when there is no
  // geometry.
  if (plant.geometry) out += ",\n  \"geometry\": " + grow::WriteGeometry(*plant.geometry, "  ");
  out += "\n}\n";
  return out;
}

bool Save(const Plant& plant, const std::string& path, std::string* error) {
  const std::string text = Write(plant);
  // Binary mode keeps the line ends as written on Windows, where text mode would turn each into
  // two bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush is part of the test because a short text may still sit in the stream's buffer, and a
  // full disk would otherwise show only when the stream closes, unreported.
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace pk::plant
