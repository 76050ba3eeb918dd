// Organ-level observations of a plant and their misfit with a simulation.
//
// A table holds one observation a row, in long format (CSV, comma separated,
// fields may be double-quoted; a UTF-8 BOM, CRLF line ends and blank lines
// are accepted). Its header line names the columns, in any order:
//
//   cycle     the cycle number, 1..N
//   kind      the organ kind, 0..7, or an organ name of the plant's geometry
//             (the draw word of a kind: "leaf", "internode", "fruit"); a name
//             that fits no kind or several is refused; an empty cell takes the
//             kind of the row's size
//   age       optional: the physiological age b, 0..P-1
//   rank      optional: the unit age a, 0 for the organs of the newest unit
//   unit      optional, instead of rank: the cycle that made the growth unit,
//             1..cycle (rank = cycle - unit)
//   variable  count, amount, or a size: Y0 (kind 0), Y1, Z1 (kind 1),
//             Y2, Z2 (kind 2), Y3 (kind 3), Y4 (kind 4)
//   value     the observed value; empty, nan, NaN or NA: a gap, left out and
//             counted
//   sigma     optional: the value's standard deviation, > 0 (weight 1/sigma^2)
//   weight    optional, instead of sigma: the row's weight, >= 0 (default 1)
//
// The model value of a row, at 0-based cycle n = cycle - 1 and rank a, with
// topo's whole-plant organ counts C(k, b, a, n) = O(k, 0, a, n, n, b, 0):
//
//   count            C(k, b, a, n) summed over the organs the row selects: its
//                    kind and cycle, its age and rank when given (every b,
//                    every a = 0..n otherwise).
//   amount, no rank  the kind's total at that cycle, qorg's T(k, b, n), summed
//                    over b when no age is given.
//   amount, a rank   the amount of one organ, qorg's Q(k, b, a, n).
//   a size           the size of one organ: Y0, Y1, Z1, Y2 (b, a, n);
//                    Z2 (b, a, n, n); Y3, Y4 (b, a - 1, n - 1). A size needs a
//                    rank (or unit).
//
// A one-organ value without an age is the mean over the physiological ages
// weighted by the organ counts (0 when there is no organ). Kinds 3 and 4 run
// one cycle behind in qorg: the count that weights their mean is the one they
// had one cycle and one age earlier, C(k, b, a - 1, n - 1), and their one-organ
// values (amount with a rank, Y3, Y4) exist from cycle 2 and rank 1 only. Kind
// 7 has a count and no amount.
//
// The misfit sums over the rows in table order, with w the row's weight:
//
//   squares   sum w (m - o)^2
//   relative  sum w ((m - o) / o)^2        (an observation o = 0 is refused)
//   log       sum w (log m - log o)^2      (o <= 0 is refused; m <= 0 gives +inf)
//
// in one double accumulator; a row of weight 0 adds nothing.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry.h"
#include "plant.h"
#include "sci_host.h"
#include "simulation.h"

namespace pk::fit {

/// What a row observes.
enum class Variable { Count, Amount, Y0, Y1, Z1, Y2, Y3, Y4, Z2 };
inline constexpr int kVariables = 9;
/// The variable's word in a table: "count", "amount", "Y0", ... "Z2".
const char* NameOf(Variable v);
/// The variable a table word names, or nullopt.
std::optional<Variable> VariableOf(std::string_view name);
/// The organ kind a size belongs to; -1 for count and amount.
int KindOf(Variable v);

/// How the misfit weighs a row's difference.
enum class Form { Squares, Relative, Log };
/// "squares", "relative", "log".
const char* NameOf(Form f);
std::optional<Form> FormOf(std::string_view name);

/// One row of a table.
struct Observation {
  int cycle = 1;          ///< 1..N
  int kind = 0;           ///< 0..7
  int age = -1;           ///< physiological age b; -1: every age
  int rank = -1;          ///< unit age a, 0..cycle-1; -1: every rank (count and amount only)
  Variable variable = Variable::Count;
  double value = 0;       ///< the observation; NaN: a gap
  double weight = 1;      ///< >= 0
  std::size_t line = 0;   ///< the table's line (the header is line 1); 0 for a row not read from a table
  bool operator==(const Observation&) const = default;
};

/// A table's rows and its gaps, each row checked on its own as it is added.
class Observations {
 public:
  /// Adds a row after the checks that need no plant: kind 0..7, age and rank
  /// -1 or more, rank below the cycle, a size of the row's kind with a rank,
  /// no amount of kind 7, kinds 3 and 4 one-organ values from cycle 2 and rank
  /// 1, a finite weight >= 0, a value that is finite or NaN. A NaN value makes
  /// the row a gap. False with a message that names the line (or the row's
  /// number when line is 0) and the column; nothing is added then.
  bool Add(const Observation& row, std::string* error);

  /// The rows with a value, in table order.
  const std::vector<Observation>& rows() const { return rows_; }
  /// The rows left out for want of a value.
  const std::vector<Observation>& gapRows() const { return gaps_; }
  std::size_t gaps() const { return gaps_.size(); }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  /// The table as CSV with numbered kinds and the weights (gaps last, with an
  /// empty value): ParseTable reads back the same rows and gaps, bit for bit,
  /// under any geometry (the lines aside).
  std::string text() const;

 private:
  std::vector<Observation> rows_, gaps_;
};

/// Reads a table's text, organ names taken from names (the plant's geometry,
/// or grow::Geometry::Defaults()). False with a message "line L, column
/// "NAME": ..." and out left as it was.
bool ParseTable(std::string_view csv, const grow::Geometry& names, Observations* out, std::string* error);
/// Reads a table file: a regular file of at most 64 MB.
bool ReadTable(const std::string& path, const grow::Geometry& names, Observations* out, std::string* error);

/// The table of an N x 7 array of kind totals, row t the cycle t + 1,
/// column k the kind: a row "amount" without age or rank for each cycle and
/// kind, cycle-major; a cell that is not finite (NaN) is a gap. The value
/// of cycle t + 1 and kind k is totals[t * 7 + k]; rows past the end of
/// totals are not made.
Observations KindTotals(std::span<const double> totals, int N);

/// Checks the rows against the plant's bounds (cycle up to N, age below P)
/// and the form (relative refuses o = 0, log o <= 0). False with a message
/// that names the line and the column.
bool Check(const Observations& obs, const plant::Plant& plant, Form form, std::string* error);

/// The arrays the model values are read from, for N cycles and P ages:
/// topo's organ counts O, qorg's Q and T, and sizorg's eight outputs in
/// argument order (sim::kSizeNames), as views of where they are held.
struct Arrays {
  int N = 0, P = 0;
  scihost::VarView O, Q, T;
  std::array<scihost::VarView, 8> sizes;
};
/// The views of a simulation's arrays, valid as the simulation's views are.
Arrays ArraysOf(const sim::Simulation& sim);

/// The model values at the rows, in row order, read where the arrays are
/// held (nothing is copied). False with a message when an array lacks the
/// dimensions of N cycles and P ages, or a row lies outside them.
bool Predict(const Observations& obs, const Arrays& arrays, std::vector<double>* out, std::string* error);
/// The same for a simulation, once it has run every cycle.
bool Predict(const Observations& obs, const sim::Simulation& sim, std::vector<double>* out,
             std::string* error);
/// The misfit of model values given in row order.
double Misfit(const Observations& obs, std::span<const double> model, Form form);
/// The misfit with a simulation that has run every cycle; NaN when Predict refuses.
double Misfit(const Observations& obs, const sim::Simulation& sim, Form form);

}  // namespace pk::fit
