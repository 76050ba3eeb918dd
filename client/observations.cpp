/*
 * Turns a CSV table of plant measurements into checked observations and scores a simulation
 * against them. ParseTable splits the text into records and then into rows; every row enters
 * through Observations::Add, which runs CheckRow and files a NaN value as a gap, apart from the
 * rows that are compared. Check then tests the rows against one plant and one form, which CheckRow
 * cannot do. Predict reads one model value per row out of the simulation's arrays, in row order,
 * and Misfit pairs the two lists by position. Predict's unchecked indexing rests on CheckRow's
 * rules and on its own test of the array dimensions, so a rule loosened in one place must be
 * followed in the other.
 */
#include "observations.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "json_text.h"

namespace pk::fit {

namespace {

// The position in this table is the numeric value of Variable: NameOf indexes by it and VariableOf
// casts the position back. The order must therefore match the enum, kVariableKinds and the size
// table in Predict.
constexpr const char* kVariableNames[kVariables] = {"count", "amount", "Y0", "Y1", "Z1",
                                                    "Y2",    "Y3",     "Y4", "Z2"};
// Parallel to kVariableNames: the kind whose size the variable is, or -1 for count and amount,
// which take their kind from the row. Y1 and Z1 share kind 1, Y2 and Z2 share kind 2.
constexpr int kVariableKinds[kVariables] = {-1, -1, 0, 1, 1, 2, 3, 4, 2};
constexpr const char* kFormNames[] = {"squares", "relative", "log"};
/// Far more than any table a modeller measures.
constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char of a non-ASCII byte can have.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSize(Variable v) { return KindOf(v) >= 0; }

/// A value of one organ: a size, or an amount with a rank.
bool IsOneOrgan(const Observation& row) {
  return IsSize(row.variable) || (row.variable == Variable::Amount && row.rank >= 0);
}

/// Kinds 3 and 4 take their amount one cycle and one age behind.
bool Lags(int kind) { return kind == 3 || kind == 4; }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

/// Where a row's message points: its line, or its place among the rows added.
std::string Where(const Observation& row, std::size_t number) {
  return row.line ? "line " + std::to_string(row.line) : "row " + std::to_string(number);
}

std::string At(const Observation& row, std::size_t number, std::string_view column) {
  return Where(row, number) + ", column " + Quoted(column) + ": ";
}

// std::to_chars writes the shortest digits that read back to the same double, whatever the locale,
// and 32 characters hold any of them. Observations::text relies on this to lose nothing.
std::string Num(double v) {
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

/// The checks a row needs without a plant; rankColumn names the column the
/// rank came from ("rank" or "unit").
bool CheckRow(const Observation& row, std::size_t number, std::string_view rankColumn, std::string* error) {
  auto fail = [&](std::string_view column, const std::string& why) {
    *error = At(row, number, column) + why;
    return false;
  };
  // This comes first because NameOf and KindOf index their tables with the variable unchecked.
  const int v = static_cast<int>(row.variable);
  if (v < 0 || v >= kVariables) return fail("variable", "not a variable");
  const char* name = NameOf(row.variable);
  if (row.cycle < 1) return fail("cycle", std::to_string(row.cycle) + " is not a cycle number (1..N)");
  if (row.kind < 0 || row.kind >= plant::kOrganKinds)
    return fail("kind", std::to_string(row.kind) + " is not an organ kind (0..7)");
  // -1 stands for no age given. The upper bound needs the plant's P, so it is left to Check.
  if (row.age < -1) return fail("age", std::to_string(row.age) + " is not a physiological age (0..P-1)");
  // Rank counts back from the newest unit, so a row of cycle 5 may have ranks 0 to 4, and -1 for
  // none. The cycle was tested above, so this range is never empty.
  if (row.rank < -1 || row.rank >= row.cycle)
    return fail(rankColumn, "rank " + std::to_string(row.rank) + " is not one of cycle " +
                                std::to_string(row.cycle) + "'s units (ranks 0.." +
                                std::to_string(row.cycle - 1) + ")");
  if (IsSize(row.variable)) {
    if (row.kind != KindOf(row.variable))
      return fail("kind", "kind " + std::to_string(row.kind) + " has no size " + name + " (" + name +
                              " is kind " + std::to_string(KindOf(row.variable)) + "'s)");
    // A size without a rank has no meaning here, whereas an amount without one is the total of its
    // kind.
    if (row.rank < 0)
      return fail(rankColumn, std::string(name) + " is the size of one organ: give its rank or unit");
  }
  if (row.variable == Variable::Amount && row.kind == plant::kOrganKinds - 1)
    return fail("variable", "kind 7 has a count and no amount");
  // Predict reads these organs at rank - 1 and cycle - 1, counted from 0. Cycle 1 or rank 0 would
  // give an index of -1, so these two bounds keep its reads inside the arrays.
  if (IsOneOrgan(row) && Lags(row.kind)) {
    const std::string what = IsSize(row.variable) ? std::string(name) : "the amount of one organ of kind " +
                                                                            std::to_string(row.kind);
    if (row.cycle < 2)
      return fail("cycle", what + " exists from cycle 2 (kind " + std::to_string(row.kind) +
                               " grows one cycle behind)");
    if (row.rank < 1)
      return fail(rankColumn, what + " exists from rank 1 (kind " + std::to_string(row.kind) +
                                  " grows one cycle behind)");
  }
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(std::isfinite(row.weight) && row.weight >= 0))
    return fail("weight", Num(row.weight) + " is not a weight (finite, 0 or more)");
  // NaN passes on purpose: it marks a gap, which Add files apart from the rows.
  if (std::isinf(row.value)) return fail("value", Num(row.value) + " is not finite");
  return true;
}

// --- The CSV reader ---

/// One record of the text: its fields and the line it starts on.
struct Record {
  std::vector<std::string> fields;
  // A quoted field may span several lines, so messages about the record point to its first.
  std::size_t line = 0;
};

/// Splits the text into records; fields may be double-quoted (a quote
/// doubled inside), may hold line ends when quoted; CRLF, LF and CR end a
/// line. Unquoted fields lose their surrounding blanks.
bool Records(std::string_view text, std::vector<Record>* out, std::string* error) {
  // A UTF-8 byte order mark would otherwise become part of the first column's name, and the header
  // would not be recognised.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t i = 0, line = 1;
  const std::size_t n = text.size();
  // Counts the end of the text as a line end, so the scanning loops need no bound of their own.
  auto atEnd = [&](std::size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
  // Steps over one line end: two bytes for CRLF, one for a lone CR or LF, none at the end of the
  // text.
  auto skipEnd = [&](std::size_t k) {
    if (k < n && text[k] == '\r' && k + 1 < n && text[k + 1] == '\n') return k + 2;
    return k < n ? k + 1 : k;
  };
  while (i < n) {
    Record r;
    r.line = line;
    for (;;) {
      std::string field;
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i < n && text[i] == '"') {
        // Kept because line moves on inside the field, while the message about an unclosed quote
        // has to name where it opened.
        const std::size_t opened = line;
        ++i;
        for (;;) {
          if (i >= n) {
            *error = "line " + std::to_string(opened) + ": a quote that is not closed";
            return false;
          }
          if (text[i] == '"') {
            // A doubled quote stands for one: the cell \"a\"\"b\" in quotes yields a, a quote, b.
            // A single quote closes the field.
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // The CR of a CRLF is not counted, since the LF after it will be; a lone CR is. The
          // field itself keeps the bytes as they are.
          if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
          field += text[i++];
        }
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (!atEnd(i) && text[i] != ',') {
          *error = "line " + std::to_string(line) + ": text after a closing quote";
          return false;
        }
      } else {
        const std::size_t start = i;
        while (!atEnd(i) && text[i] != ',') ++i;
        std::size_t end = i;
        while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        field.assign(text.substr(start, end - start));
      }
      r.fields.push_back(std::move(field));
      // A comma promises another field even when nothing follows, so \"1,2,\" gives three fields,
      // the last one empty. ParseRecords depends on this when it compares field counts.
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    i = skipEnd(i);
    ++line;
    // A line whose fields are all empty, such as \",,,\", is dropped like an empty one. Its line
    // number has been counted already, so later messages stay right.
    bool blank = true;
    for (const std::string& f : r.fields) blank = blank && f.empty();
    if (!blank) out->push_back(std::move(r));
  }
  return true;
}

// The values index kColumnNames and the header map in ParseRecords, so both lists keep one order;
// kColumns is their length.
enum Column { kCycle, kKind, kAge, kRank, kUnit, kVariable, kValue, kSigma, kWeight, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames = {
    "cycle", "kind", "age", "rank", "unit", "variable", "value", "sigma", "weight"};

/// A whole number cell; false with the reason.
bool Whole(std::string_view s, int* out, std::string* why) {
  // std::from_chars does not accept a leading plus sign, so it is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  // The cell is read as a double, so \"2.0\" and \"1e2\" count as 2 and 100, while \"2.5\" is
  // refused below as not whole. The end pointer must reach the end of the cell, which refuses
  // \"3x\".
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
    *why = Quoted(s) + " is not a number";
    return false;
  }
  // The bound of 1e9 also keeps the cast to int below within range.
  if (v != std::floor(v) || std::fabs(v) > 1e9) {
    *why = Num(v) + " is not a whole number";
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

/// A real cell: finite, or NaN where gaps allows one (nan, NaN, NA).
bool Real(std::string_view s, bool gaps, double* out, std::string* why) {
  if (gaps && (s.empty() || Lower(s) == "nan" || Lower(s) == "na")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // The sign is taken off a copy so that the message can quote the cell as it was written.
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // std::from_chars accepts \"inf\" and \"nan\" as numbers, hence the test for finiteness after a
  // successful read.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !std::isfinite(v)) {
    *why = Quoted(s) + " is not a finite number";
    return false;
  }
  *out = v;
  return true;
}

/// The kind a kind cell names: a number 0..7, or a draw word of the geometry.
bool KindCell(std::string_view s, const grow::Geometry& names, int* out, std::string* why) {
  // The first character decides how the cell is read, so \"-1\" or \"9\" gets a message about the
  // range of kinds, not one about an unknown word.
  if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '+' ||
                     s.front() == '-' || s.front() == '.')) {
    if (!Whole(s, out, why)) return false;
    if (*out < 0 || *out >= plant::kOrganKinds) {
      *why = std::to_string(*out) + " is not an organ kind (0..7)";
      return false;
    }
    return true;
  }
  const std::string word = Lower(s);
  // Collects every organ kind drawn with this word, and each distinct word once for the message. A
  // word is accepted when exactly one kind has it: two kinds with the same draw word make it
  // ambiguous, and the number is then asked for.
  std::vector<int> kinds;
  std::vector<std::string> words;
  for (const grow::OrganGeometry& o : names.organs) {
    if (o.draw == grow::Draw::None) continue;
    const std::string w = grow::NameOf(o.draw);
    if (w == word) kinds.push_back(o.kind);
    bool seen = false;
    for (const std::string& k : words) seen = seen || k == w;
    if (!seen) words.push_back(w);
  }
  if (kinds.size() == 1) {
    *out = kinds[0];
    return true;
  }
  if (kinds.empty()) {
    std::string known;
    for (const std::string& w : words) known += (known.empty() ? "" : ", ") + w;
    *why = Quoted(s) + " names no organ kind of the plant's geometry (a kind 0..7" +
           (known.empty() ? std::string() : ", or " + known) + ")";
    return false;
  }
  std::string list;
  for (std::size_t k = 0; k < kinds.size(); ++k)
    list += (k == 0 ? "" : k + 1 == kinds.size() ? " and " : ", ") + std::to_string(kinds[k]);
  *why = Quoted(s) + " names kinds " + list + " of the plant's geometry: give the kind's number";
  return false;
}

bool ParseRecords(const std::vector<Record>& records, const grow::Geometry& names, Observations* out,
                  std::string* error) {
  if (records.empty()) {
    *error = "line 1: no header line (cycle, kind, variable, value, ...)";
    return false;
  }
  const Record& header = records.front();
  // For each Column, the index of its field in the header, or -1 if the header lacks it. This lets
  // the columns come in any order.
  std::array<int, kColumns> at;
  at.fill(-1);
  for (std::size_t c = 0; c < header.fields.size(); ++c) {
    const std::string& name = header.fields[c];
    const std::string lower = Lower(name);
    int found = -1;
    for (int k = 0; k < kColumns; ++k)
      if (lower == kColumnNames[static_cast<std::size_t>(k)]) found = k;
    const std::string where = "line " + std::to_string(header.line) + ", column " + Quoted(name) + ": ";
    if (found < 0) {
      *error = where + "no such column (cycle, kind, age, rank, unit, variable, value, sigma, weight)";
      if (const auto nearest = plant::NearestName(name, kColumnNames))
        *error += "; did you mean " + Quoted(*nearest) + "?";
      return false;
    }
    if (at[static_cast<std::size_t>(found)] >= 0) {
      *error = where + "named twice";
      return false;
    }
    at[static_cast<std::size_t>(found)] = static_cast<int>(c);
  }
  const std::string headerAt = "line " + std::to_string(header.line) + ", column ";
  for (Column c : {kCycle, kKind, kVariable, kValue})
    if (at[c] < 0) {
      *error = headerAt + Quoted(kColumnNames[c]) + ": missing (the columns cycle, kind, variable and value are needed)";
      return false;
    }
  // Each pair gives one quantity in two ways, and a row could contradict itself if both were
  // present. The larger index picks the one that comes later in the header, so the message points
  // there.
  for (auto [a, b] : {std::pair{kRank, kUnit}, std::pair{kSigma, kWeight}})
    if (at[a] >= 0 && at[b] >= 0) {
      *error = headerAt + Quoted(header.fields[static_cast<std::size_t>(std::max(at[a], at[b]))]) +
               ": give " + std::string(kColumnNames[a]) + " or " + std::string(kColumnNames[b]) +
               ", not both";
      return false;
    }
  const std::string_view rankColumn = at[kUnit] >= 0 ? "unit" : "rank";

  // Filled here and moved to *out at the end, so a bad row leaves the caller's table untouched.
  Observations table;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& rec = records[r];
    const std::string line = "line " + std::to_string(rec.line);
    if (rec.fields.size() > header.fields.size()) {
      *error = line + ": " + std::to_string(rec.fields.size()) + " fields, the header names " +
               std::to_string(header.fields.size()) + " columns";
      return false;
    }
    // A column absent from the header and an empty cell both give an empty view, so the optional
    // cells below share one test and leave the row's default in place.
    auto cell = [&](Column c) -> std::string_view {
      const int k = at[c];
      if (k < 0 || static_cast<std::size_t>(k) >= rec.fields.size()) return {};
      return rec.fields[static_cast<std::size_t>(k)];
    };
    std::string why;
    // Looks the column up in the header, so c must be one the header has. That holds for the calls
    // below: they concern a required column or a cell that was not empty.
    auto fail = [&](Column c) {
      *error = line + ", column " + Quoted(header.fields[static_cast<std::size_t>(at[c])]) + ": " + why;
      return false;
    };
    if (rec.fields.size() < header.fields.size()) {
      const std::size_t missing = rec.fields.size();
      *error = line + ", column " + Quoted(header.fields[missing]) + ": missing (" +
               std::to_string(rec.fields.size()) + " fields, the header names " +
               std::to_string(header.fields.size()) + " columns)";
      return false;
    }
    Observation row;
    row.line = rec.line;
    // Read before the kind, because a size settles its own kind when that cell is empty: Y3 alone
    // implies kind 3.
    const std::optional<Variable> variable = VariableOf(cell(kVariable));
    if (!variable) {
      why = cell(kVariable).empty() ? "empty (count, amount, Y0, Y1, Z1, Y2, Y3, Y4 or Z2)"
                                    : Quoted(cell(kVariable)) +
                                          " is not a variable (count, amount, Y0, Y1, Z1, Y2, Y3, Y4 or Z2)";
      return fail(kVariable);
    }
    row.variable = *variable;
    if (cell(kCycle).empty()) {
      why = "empty";
      return fail(kCycle);
    }
    // Has to precede the unit cell, whose range and conversion to a rank use the cycle.
    if (!Whole(cell(kCycle), &row.cycle, &why)) return fail(kCycle);
    if (cell(kKind).empty()) {
      if (!IsSize(row.variable)) {
        why = "empty, and " + std::string(NameOf(row.variable)) + " belongs to no kind of its own";
        return fail(kKind);
      }
      row.kind = KindOf(row.variable);
    } else if (!KindCell(cell(kKind), names, &row.kind, &why)) {
      return fail(kKind);
    }
    if (!cell(kAge).empty()) {
      if (!Whole(cell(kAge), &row.age, &why)) return fail(kAge);
      // CheckRow lets -1 through as no age given, so a -1 written in the table has to be refused
      // here or it would silently mean all ages. The rank below is treated the same way.
      if (row.age < 0) {
        why = std::to_string(row.age) + " is not a physiological age (0..P-1)";
        return fail(kAge);
      }
    }
    if (!cell(kRank).empty()) {
      if (!Whole(cell(kRank), &row.rank, &why)) return fail(kRank);
      if (row.rank < 0) {
        why = std::to_string(row.rank) + " is not a rank (0 for the newest unit)";
        return fail(kRank);
      }
    }
    if (!cell(kUnit).empty()) {
      int unit = 0;
      if (!Whole(cell(kUnit), &unit, &why)) return fail(kUnit);
      if (unit < 1 || unit > row.cycle) {
        why = std::to_string(unit) + " is not a unit of cycle " + std::to_string(row.cycle) + " (1.." +
              std::to_string(row.cycle) + ")";
        return fail(kUnit);
      }
      // Units count from the oldest and ranks from the newest: in cycle 10, unit 10 becomes rank 0
      // and unit 1 becomes rank 9.
      row.rank = row.cycle - unit;
    }
    if (!Real(cell(kValue), true, &row.value, &why)) return fail(kValue);
    if (!cell(kSigma).empty()) {
      double sigma = 0;
      if (!Real(cell(kSigma), false, &sigma, &why)) return fail(kSigma);
      if (!(sigma > 0)) {
        why = Num(sigma) + " is not a standard deviation (more than 0)";
        return fail(kSigma);
      }
      // A sigma of 0.5 gives weight 4. The square of an extreme sigma leaves the range of a
      // double: 1e-200 squared is 0 and gives an infinite weight, 1e200 squared is infinite and
      // gives weight 0. Both are refused below.
      row.weight = 1 / (sigma * sigma);
      if (!std::isfinite(row.weight) || row.weight == 0) {
        why = Num(sigma) + " gives no finite weight 1/sigma^2";
        return fail(kSigma);
      }
    }
    if (!cell(kWeight).empty()) {
      if (!Real(cell(kWeight), false, &row.weight, &why)) return fail(kWeight);
      // Zero is accepted: the row stays in the table and is still predicted, but Misfit passes
      // over it.
      if (row.weight < 0) {
        why = Num(row.weight) + " is not a weight (0 or more)";
        return fail(kWeight);
      }
    }
    // Add repeats these checks but calls the column \"rank\". Running them first with rankColumn
    // lets the message name the column the table really has.
    if (!CheckRow(row, 0, rankColumn, &why)) {
      *error = why;
      return false;
    }
    if (!table.Add(row, error)) return false;
  }
  *out = std::move(table);
  return true;
}

// --- The model's values ---

/// A strided view of a host array, indexed without checks once its
/// dimensions are known to hold what is read.
struct Strided {
  // Points into the view's data without owning it, so that data must outlive this object.
  const double* data = nullptr;
  std::array<std::size_t, 7> stride{};

  // The first index runs fastest: dimensions 2, 3 and 4 give strides 1, 2 and 6.
  explicit Strided(const scihost::VarView& v) : data(v.data.data()) {
    std::size_t s = 1;
    for (std::size_t d = 0; d < v.dims.size() && d < stride.size(); ++d) {
      stride[d] = s;
      s *= static_cast<std::size_t>(v.dims[d]);
    }
  }
  // Give one index per dimension, each within its range; nothing is checked here, so call Holds on
  // the view beforehand.
  double operator()(std::initializer_list<int> index) const {
    std::size_t at = 0, d = 0;
    for (int i : index) at += static_cast<std::size_t>(i) * stride[d++];
    return data[at];
  }
};

/// Whether a view has at least these dimensions (and the data they take).
bool Holds(const scihost::VarView& v, std::initializer_list<int> least) {
  if (v.kind != scihost::Value::Kind::Real || v.dims.size() != least.size()) return false;
  std::size_t count = 1, d = 0;
  // A dimension may be larger than asked. The count uses the actual dimensions, as Strided's
  // strides do, so the data is known to cover every index those strides can reach.
  for (int l : least) {
    if (v.dims[d] < l) return false;
    count *= static_cast<std::size_t>(v.dims[d++]);
  }
  return v.data.size() >= count;
}

}  // namespace

const char* NameOf(Variable v) { return kVariableNames[static_cast<int>(v)]; }

// Both sides are put in lower case, since the table's own names hold capitals: \"y0\" finds Y0.
// FormOf, by contrast, compares exactly.
std::optional<Variable> VariableOf(std::string_view name) {
  const std::string lower = Lower(name);
  for (int k = 0; k < kVariables; ++k)
    if (lower == Lower(kVariableNames[k])) return static_cast<Variable>(k);
  return std::nullopt;
}

int KindOf(Variable v) { return kVariableKinds[static_cast<int>(v)]; }

const char* NameOf(Form f) { return kFormNames[static_cast<int>(f)]; }

std::optional<Form> FormOf(std::string_view name) {
  for (int k = 0; k < 3; ++k)
    if (name == kFormNames[k]) return static_cast<Form>(k);
  return std::nullopt;
}

bool Observations::Add(const Observation& row, std::string* error) {
  // Rows and gaps share one numbering here, so for rows without a line the message gives the place
  // among everything added so far. A refused row changes nothing.
  if (!CheckRow(row, rows_.size() + gaps_.size() + 1, "rank", error)) return false;
  (std::isnan(row.value) ? gaps_ : rows_).push_back(row);
  return true;
}

// Writes a table that ParseTable can read back: a missing age or rank and a gap's value become
// empty cells, and a sigma or unit comes out as the weight or rank it was turned into. Gaps follow
// all the rows, so the original order is not kept.
std::string Observations::text() const {
  std::string out = "cycle,kind,age,rank,variable,value,weight\n";
  auto write = [&](const Observation& r) {
    out += std::to_string(r.cycle) + "," + std::to_string(r.kind) + "," +
           (r.age >= 0 ? std::to_string(r.age) : "") + "," + (r.rank >= 0 ? std::to_string(r.rank) : "") +
           "," + NameOf(r.variable) + "," + (std::isnan(r.value) ? "" : Num(r.value)) + "," + Num(r.weight) +
           "\n";
  };
  for (const Observation& r : rows_) write(r);
  for (const Observation& r : gaps_) write(r);
  return out;
}

bool ParseTable(std::string_view csv, const grow::Geometry& names, Observations* out, std::string* error) {
  std::vector<Record> records;
  return Records(csv, &records, error) && ParseRecords(records, names, out, error);
}

bool ReadTable(const std::string& path, const grow::Geometry& names, Observations* out, std::string* error) {
  std::string text;
  if (!json_text::ReadFile(path, kMaxTableBytes, &text, error)) return false;
  // The path is put before messages about the contents; ReadFile's own message is passed on as it
  // is.
  if (ParseTable(text, names, out, error)) return true;
  *error = path + ": " + *error;
  return false;
}

Observations KindTotals(std::span<const double> totals, int N) {
  Observations obs;
  std::string unused;
  for (int t = 0; t < N; ++t)
    for (int k = 0; k < plant::kAmountKinds; ++k) {
      // The totals hold one block of kAmountKinds values per cycle, with the kind running fastest.
      // A span that ends early ends the table there.
      const std::size_t at = static_cast<std::size_t>(t) * plant::kAmountKinds + static_cast<std::size_t>(k);
      if (at >= totals.size()) return obs;
      Observation row;
      row.cycle = t + 1;
      row.kind = k;
      row.variable = Variable::Amount;
      // CheckRow refuses an infinite value but takes NaN, so a total that is not finite is kept as
      // a gap.
      row.value = std::isfinite(totals[at]) ? totals[at] : std::numeric_limits<double>::quiet_NaN();
      obs.Add(row, &unused);
    }
  return obs;
}

bool Check(const Observations& obs, const plant::Plant& plant, Form form, std::string* error) {
  const int N = plant.N(), P = plant.P();
  if (obs.empty()) {
    *error = "the table has no observation" +
             (obs.gaps() ? " (" + std::to_string(obs.gaps()) + (obs.gaps() == 1 ? " gap)" : " gaps)")
                         : std::string());
    return false;
  }
  std::size_t number = 0;
  // Gaps are not examined, since they take no part in the comparison.
  for (const Observation& row : obs.rows()) {
    ++number;
    auto fail = [&](std::string_view column, const std::string& why) {
      *error = At(row, number, column) + why;
      return false;
    };
    if (row.cycle > N)
      return fail("cycle", std::to_string(row.cycle) + " is past the plant's N = " + std::to_string(N));
    if (row.age >= P)
      return fail("age", std::to_string(row.age) + " is past the plant's P = " + std::to_string(P) +
                             " (ages 0.." + std::to_string(P - 1) + ")");
    // Misfit divides by the observed value in this form, and takes its logarithm in the form
    // below.
    if (form == Form::Relative && row.value == 0)
      return fail("value", "0 cannot be compared relatively (form relative)");
    if (form == Form::Log && !(row.value > 0))
      return fail("value", Num(row.value) + " has no logarithm (form log needs values above 0)");
  }
  return true;
}

Arrays ArraysOf(const sim::Simulation& sim) {
  Arrays a;
  a.N = sim.N();
  a.P = sim.P();
  const std::vector<scihost::VarView> topology = sim.topology();
  // With any other number of views O stays as Arrays made it, and Predict's test of the dimensions
  // decides.
  if (topology.size() == 4) a.O = topology[3];
  a.Q = sim.Q();
  a.T = sim.T();
  for (int k = 0; k < 8; ++k) a.sizes[static_cast<std::size_t>(k)] = sim.Size(k);
  return a;
}

bool Predict(const Observations& obs, const sim::Simulation& sim, std::vector<double>* out,
             std::string* error) {
  if (sim.cycle() != sim.N()) {
    *error = "the simulation has run " + std::to_string(sim.cycle()) + " of its " + std::to_string(sim.N()) +
             " cycles";
    return false;
  }
  return Predict(obs, ArraysOf(sim), out, error);
}

bool Predict(const Observations& obs, const Arrays& arrays, std::vector<double>* out, std::string* error) {
  const int N = arrays.N, P = arrays.P;
  const scihost::VarView &O = arrays.O, &Q = arrays.Q, &T = arrays.T;
  const std::array<scihost::VarView, 8>& sizes = arrays.sizes;
  // N and P are tested first because Holds compares dimensions against them, and a bound of 0
  // would let empty arrays pass. sizes[7] has a dimension more than sizes 0 to 5; sizes[6] is not
  // read.
  const bool held = N >= 1 && P >= 1 && Holds(O, {plant::kOrganKinds, 1, N, N, N, P, 1}) &&
                    Holds(Q, {plant::kAmountKinds, P, N, N}) && Holds(T, {plant::kAmountKinds, P, N}) &&
                    Holds(sizes[7], {P, N, N, N});
  bool sized = held;
  for (int k = 0; k < 6; ++k) sized = sized && Holds(sizes[static_cast<std::size_t>(k)], {P, N, N});
  if (!sized) {
    *error = "the simulation does not hold topo's, qorg's and sizorg's arrays of N = " + std::to_string(N) +
             ", P = " + std::to_string(P);
    return false;
  }
  // The table below is indexed by Variable. Its entries for count, amount and Z2 just fill their
  // places: those three are read through counts, amounts, totals and z2.
  const Strided counts(O), amounts(Q), totals(T), z2(sizes[7]);
  // sizorg's outputs by variable: Y0, Y1, Z1, Y2, Y3, Y4.
  std::array<Strided, kVariables> size{Strided(sizes[0]), Strided(sizes[0]), Strided(sizes[0]),
                                       Strided(sizes[1]), Strided(sizes[2]), Strided(sizes[3]),
                                       Strided(sizes[4]), Strided(sizes[5]), Strided(sizes[7])};
  // The row's cycle fills both the fourth and the fifth index.
  auto count = [&](int k, int b, int a, int n) { return counts({k, 0, a, n, n, b, 0}); };

  std::vector<double> model;
  model.reserve(obs.size());
  std::size_t number = 0;
  for (const Observation& row : obs.rows()) {
    ++number;
    // Tested again because obs may not have gone through Check with this N and P. The kind and the
    // lower bounds were settled when the row was added.
    if (row.cycle > N || row.age >= P || row.rank >= row.cycle) {
      *error = Where(row, number) + ": outside the simulation's N = " + std::to_string(N) + ", P = " +
               std::to_string(P);
      return false;
    }
    const int n = row.cycle - 1, k = row.kind, a = row.rank;
    // A given age makes a range of one; without it the sums run over ages 0 to P - 1. Ranks are
    // handled the same way for a count: cycle 3 without a rank sums ranks 0, 1 and 2.
    const int b0 = row.age >= 0 ? row.age : 0, b1 = row.age >= 0 ? row.age + 1 : P;
    double m = 0;
    if (row.variable == Variable::Count) {
      const int a0 = a >= 0 ? a : 0, a1 = a >= 0 ? a + 1 : n + 1;
      for (int b = b0; b < b1; ++b)
        for (int i = a0; i < a1; ++i) m += count(k, b, i, n);
    } else if (row.variable == Variable::Amount && a < 0) {
      for (int b = b0; b < b1; ++b) m += totals({k, b, n});
    } else {
      // One organ's value at age b.
      auto value = [&](int b) {
        switch (row.variable) {
          case Variable::Amount: return amounts({k, b, a, n});
          case Variable::Z2: return z2({b, a, n, n});
          // These two are stored one cycle and one rank back: a row of cycle 5 and rank 2 reads
          // indices 1 and 3. CheckRow's minimum of cycle 2 and rank 1 keeps both from going
          // negative.
          case Variable::Y3:
          case Variable::Y4: return size[static_cast<std::size_t>(row.variable)]({b, a - 1, n - 1});
          default: return size[static_cast<std::size_t>(row.variable)]({b, a, n});
        }
      };
      if (row.age >= 0) {
        m = value(row.age);
      } else {
        // Without an age the result is the mean over ages, weighted by the number of organs: two
        // organs of 3 at one age and one of 6 at another give 12 / 3 = 4. For kinds 3 and 4 the
        // organs are counted one cycle and one rank back.
        double weighted = 0, organs = 0;
        for (int b = 0; b < P; ++b) {
          const double c = Lags(k) ? count(k, b, a - 1, n - 1) : count(k, b, a, n);
          // An age without organs is passed over before its value is read, as a NaN there would
          // spoil the sum even when multiplied by 0.
          if (c == 0) continue;
          weighted += c * value(b);
          organs += c;
        }
        // No organ at any age predicts 0, which Misfit turns into an infinite sum under the log
        // form.
        m = organs != 0 ? weighted / organs : 0;
      }
    }
    // One value per row and in row order, which is how Misfit matches them.
    model.push_back(m);
  }
  *out = std::move(model);
  return true;
}

double Misfit(const Observations& obs, std::span<const double> model, Form form) {
  const std::vector<Observation>& rows = obs.rows();
  if (model.size() != rows.size()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double w = rows[i].weight, o = rows[i].value, m = model[i];
    // Passed over before the form is applied, so that a row of weight 0 cannot add an infinity or
    // a NaN.
    if (w == 0) continue;
    double d = 0;
    // For a model value of 12 against an observed 10 at weight 1, squares adds 4, relative 0.04
    // and log about 0.033.
    switch (form) {
      case Form::Squares: d = m - o; break;
      case Form::Relative: d = (m - o) / o; break;
      case Form::Log:
        // A model value with no logarithm makes the whole sum infinite, which compares as worse
        // than any finite misfit.
        if (m <= 0) {
          sum += std::numeric_limits<double>::infinity();
          continue;
        }
        d = std::log(m) - std::log(o);
        break;
    }
    sum += w * (d * d);
  }
  return sum;
}

double Misfit(const Observations& obs, const sim::Simulation& sim, Form form) {
  std::vector<double> model;
  std::string error;
  // NaN means that no comparison was possible, and the reason is dropped; call Predict directly to
  // get its message.
  if (!Predict(obs, sim, &model, &error)) return std::numeric_limits<double>::quiet_NaN();
  return Misfit(obs, model, form);
}

}  // namespace pk::fit
