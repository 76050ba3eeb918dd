// Observation tables: the reader's refusals name the line and the column,
// what spreadsheets write is read, the table's text reads back bit for bit;
// the model values at the rows are the simulation's own elements; the three
// misfit forms against a plain loop; kind totals as a table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "builds.h"
#include "observations.h"
#include "plant.h"
#include "sci_host.h"
#include "simulation.h"

namespace client_test {
namespace {

using pk::fit::Form;
using pk::fit::Observation;
using pk::fit::Observations;
using pk::fit::Variable;

// Built on the first call and kept for the whole run, so the tests that use these default kind
// words all parse against one geometry.
const pk::grow::Geometry& Names() {
  static const pk::grow::Geometry g = pk::grow::Geometry::Defaults();
  return g;
}

// Uses EXPECT because ASSERT needs a void function: a table that should parse but doesn't marks
// the test as failed, prints the error and the table, and the caller goes on with whatever rows
// are there.
Observations Parsed(const std::string& csv) {
  Observations obs;
  std::string error;
  EXPECT_TRUE(pk::fit::ParseTable(csv, Names(), &obs, &error)) << error << "\n" << csv;
  return obs;
}

struct Refusal {
  std::string csv;
  std::string message;  ///< the whole message
};

TEST(Observations, TheReaderRefusesWithLineAndColumn) {
  // Holds both optional columns, age and rank, so a case can leave either empty. In "1,3,,0,Y3,2"
  // the fields are cycle 1, kind 3, no age, rank 0, variable Y3 and value 2.
  const std::string head = "cycle,kind,age,rank,variable,value\n";
  const Refusal cases[] = {
      {"", "line 1: no header line (cycle, kind, variable, value, ...)"},
      {"cycle,kind,variable,value,colour\n",
       "line 1, column \"colour\": no such column (cycle, kind, age, rank, unit, variable, value, sigma, "
       "weight)"},
      {"cycle,kind,variabel,value\n",
       "line 1, column \"variabel\": no such column (cycle, kind, age, rank, unit, variable, value, sigma, "
       "weight); did you mean \"variable\"?"},
      {"cycle,kind,variable,value,Cycle\n", "line 1, column \"Cycle\": named twice"},
      {"cycle,kind,value\n",
       "line 1, column \"variable\": missing (the columns cycle, kind, variable and value are needed)"},
      {"cycle,kind,rank,unit,variable,value\n", "line 1, column \"unit\": give rank or unit, not both"},
      {"weight,cycle,kind,variable,value,sigma\n",
       "line 1, column \"sigma\": give sigma or weight, not both"},
      {"cycle,kind,variable,value\n1,0,count,2,7\n", "line 2: 5 fields, the header names 4 columns"},
      {"cycle,kind,variable,value\n1,0,count\n",
       "line 2, column \"value\": missing (3 fields, the header names 4 columns)"},
      {"cycle,kind,variable,value\n1,0,mass,2\n",
       "line 2, column \"variable\": \"mass\" is not a variable (count, amount, Y0, Y1, Z1, Y2, Y3, Y4 or Z2)"},
      {"cycle,kind,variable,value\n\n\n1.5,0,count,2\n", "line 4, column \"cycle\": 1.5 is not a whole number"},
      {"cycle,kind,variable,value\n3x,0,count,2\n", "line 2, column \"cycle\": \"3x\" is not a number"},
      {"cycle,kind,variable,value\n,0,count,2\n", "line 2, column \"cycle\": empty"},
      {"cycle,kind,variable,value\n0,0,count,2\n", "line 2, column \"cycle\": 0 is not a cycle number (1..N)"},
      {"cycle,kind,variable,value\n1e30,0,count,2\n", "line 2, column \"cycle\": 1e+30 is not a whole number"},
      {"cycle,kind,variable,value\n1,8,count,2\n", "line 2, column \"kind\": 8 is not an organ kind (0..7)"},
      {"cycle,kind,variable,value\n1,stem,count,2\n",
       "line 2, column \"kind\": \"stem\" names no organ kind of the plant's geometry (a kind 0..7, or leaf, "
       "internode, fruit)"},
      {"cycle,kind,variable,value\n1,fruit,count,2\n",
       "line 2, column \"kind\": \"fruit\" names kinds 3 and 4 of the plant's geometry: give the kind's number"},
      {"cycle,kind,variable,value\n1,,count,2\n",
       "line 2, column \"kind\": empty, and count belongs to no kind of its own"},
      {"cycle,kind,variable,value,rank\n2,2,Y1,2,0\n",
       "line 2, column \"kind\": kind 2 has no size Y1 (Y1 is kind 1's)"},
      {"cycle,kind,variable,value\n2,1,Y1,2\n",
       "line 2, column \"rank\": Y1 is the size of one organ: give its rank or unit"},
      {"cycle,kind,variable,value\n2,7,amount,2\n", "line 2, column \"variable\": kind 7 has a count and no amount"},
      {head + "1,3,,0,Y3,2\n", "line 2, column \"cycle\": Y3 exists from cycle 2 (kind 3 grows one cycle behind)"},
      {"cycle,kind,unit,variable,value\n3,4,3,Y4,2\n",
       "line 2, column \"unit\": Y4 exists from rank 1 (kind 4 grows one cycle behind)"},
      {head + "3,3,,0,amount,2\n",
       "line 2, column \"rank\": the amount of one organ of kind 3 exists from rank 1 (kind 3 grows one cycle "
       "behind)"},
      {head + "3,0,-1,,count,2\n", "line 2, column \"age\": -1 is not a physiological age (0..P-1)"},
      {head + "3,0,,-1,count,2\n", "line 2, column \"rank\": -1 is not a rank (0 for the newest unit)"},
      {head + "3,0,,3,count,2\n",
       "line 2, column \"rank\": rank 3 is not one of cycle 3's units (ranks 0..2)"},
      {"cycle,kind,unit,variable,value\n3,0,4,count,2\n", "line 2, column \"unit\": 4 is not a unit of cycle 3 (1..3)"},
      {"cycle,kind,unit,variable,value\n3,0,0,count,2\n", "line 2, column \"unit\": 0 is not a unit of cycle 3 (1..3)"},
      {head + "3,0,,,count,inf\n", "line 2, column \"value\": \"inf\" is not a finite number"},
      {head + "3,0,,,count,2 kg\n", "line 2, column \"value\": \"2 kg\" is not a finite number"},
      {head + "3,0,,,count,\"2\"x\n", "line 2: text after a closing quote"},
      {head + "3,0,,,count,\"2\n", "line 2: a quote that is not closed"},
      {"cycle,kind,variable,value,sigma\n3,0,count,2,0\n",
       "line 2, column \"sigma\": 0 is not a standard deviation (more than 0)"},
      {"cycle,kind,variable,value,sigma\n3,0,count,2,1e-200\n",
       "line 2, column \"sigma\": 1e-200 gives no finite weight 1/sigma^2"},
      {"cycle,kind,variable,value,sigma\n3,0,count,2,nan\n",
       "line 2, column \"sigma\": \"nan\" is not a finite number"},
      {"cycle,kind,variable,value,weight\n3,0,count,2,-1\n",
       "line 2, column \"weight\": -1 is not a weight (0 or more)"},
  };
  for (const Refusal& c : cases) {
    Observations obs;
    std::string error;
    // A default row passes Add, which leaves one row in the table before the parse.
    ASSERT_TRUE(obs.Add({}, &error));  // what a refusal must leave as it was
    EXPECT_FALSE(pk::fit::ParseTable(c.csv, Names(), &obs, &error)) << c.csv;
    EXPECT_EQ(error, c.message) << c.csv;
    // Still the one row from before: a reader that cleared its output before finding the error
    // would leave 0.
    EXPECT_EQ(obs.size(), 1u) << c.csv;
  }
}

TEST(Observations, ReadsWhatSpreadsheetsWrite) {
  const Observation expected[] = {
      {3, 1, -1, 2, Variable::Y1, 0.5, 1, 2},
      {3, 2, 0, -1, Variable::Count, 4, 0.25, 3},
      {4, 2, 1, 0, Variable::Z2, -2.5e-3, 1, 5},
  };
  // Columns in any order, named in any case; quoted fields, blanks around
  // plain ones; a blank line inside, blank lines and empty records at the end.
  const std::string plain =
      "Variable,cycle,kind,age,unit,value,sigma\n"
      "Y1,3,leaf,,1,0.5,\n"
      "count,3,internode,0,,4,2\n"
      "\n"
      "\"Z2\",\"4\", 2 ,1,4,-2.5e-3,\n"
      ",,,,,,\n\n";
  std::string crlf;
  // Only the line ends change, so the same expected rows and line numbers must come out.
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The third text starts with the UTF-8 byte order mark, which must not become part of the first
  // column's name, "Variable".
  for (const std::string& text : {plain, crlf, "\xEF\xBB\xBF" + plain}) {
    const Observations obs = Parsed(text);
    ASSERT_EQ(obs.size(), std::size(expected));
    for (std::size_t k = 0; k < obs.size(); ++k) EXPECT_EQ(obs.rows()[k], expected[k]) << k;
    // The record of bare commas has an empty value but is dropped as a blank line, not counted as
    // a gap.
    EXPECT_EQ(obs.gaps(), 0u);
  }
  // A quoted field may hold the separator and a line end; the line counts it.
  Observations obs;
  std::string error;
  EXPECT_FALSE(pk::fit::ParseTable("cycle,kind,variable,value\n\"1,\n2\",0,count,1\n1,0,count,x\n", Names(),
                                   &obs, &error));
  EXPECT_EQ(error, "line 2, column \"cycle\": \"1,\n2\" is not a number");
  // A line end inside the quotes stays part of the field, so a number followed by one is refused.
  EXPECT_FALSE(pk::fit::ParseTable("cycle,kind,variable,value\n\"1\n\",0,count,1\n1,0,count,x\n", Names(), &obs,
                                   &error));
  EXPECT_EQ(error, "line 2, column \"cycle\": \"1\n\" is not a number");
  // A doubled quote inside a quoted field stands for one quote, so the field reads as 1 followed
  // by a quote.
  EXPECT_FALSE(pk::fit::ParseTable("cycle,kind,variable,value\n\"1\"\"\",0,count,1\n", Names(), &obs, &error));
  EXPECT_EQ(error, "line 2, column \"cycle\": \"1\"\" is not a number");
}

TEST(Observations, GapsAreCountedAndLeftOut) {
  // An empty value, a quoted empty one, NA and nan in either case all mark a gap. Of the six rows
  // only cycle 3 has a number.
  const Observations obs = Parsed(
      "cycle,kind,variable,value\n"
      "1,0,count,\n"
      "2,0,count,nan\n"
      "3,0,count,1\n"
      "4,0,count,NaN\n"
      "5,0,count,NA\n"
      "6,0,count,\"\"\n");
  EXPECT_EQ(obs.gaps(), 5u);
  ASSERT_EQ(obs.size(), 1u);
  EXPECT_EQ(obs.rows()[0].cycle, 3);
  EXPECT_EQ(obs.rows()[0].line, 4u);
  // A gap's other cells are still read strictly.
  Observations bad;
  std::string error;
  EXPECT_FALSE(pk::fit::ParseTable("cycle,kind,variable,value\n1,9,count,\n", Names(), &bad, &error));
  EXPECT_EQ(error, "line 2, column \"kind\": 9 is not an organ kind (0..7)");
}

TEST(Observations, TheTextReadsBackBitForBit) {
  pk::grow::Geometry names;  // kinds by number only
  Observations obs;
  std::string error;
  // Values that a short decimal would round, sizes far from 1 in both directions, and 0.
  const double values[] = {0.1, 1.0 / 3, -7e-300, 5e300, 0};
  const Variable variables[] = {Variable::Count, Variable::Amount, Variable::Y0, Variable::Z2, Variable::Y4};
  // Each kind fits the variable at the same index, since Add refuses a size paired with another
  // kind: Y0 goes with kind 0, Z2 with kind 2 and Y4 with kind 4.
  const int kinds[] = {7, 5, 0, 2, 4};
  // The cycle runs from 2 to 6 and the sizes get rank 1, which Y4 needs as it exists only from
  // cycle 2 and rank 1. Ages alternate between given and not given, and the weights 1/3 to 1/7 are
  // mostly not exact in decimal either.
  for (int k = 0; k < 5; ++k)
    ASSERT_TRUE(obs.Add({k + 2, kinds[k], k % 2 ? -1 : 1, k < 2 ? -1 : 1, variables[k], values[k], 1.0 / (k + 3)},
                        &error))
        << error;
  // A NaN value is accepted as a gap, kept apart from the rows with its weight. It is added last
  // so that the rows before it stay on consecutive lines.
  ASSERT_TRUE(obs.Add({2, 3, -1, -1, Variable::Amount, std::nan(""), 0.5}, &error)) << error;
  Observations back;
  ASSERT_TRUE(pk::fit::ParseTable(obs.text(), names, &back, &error)) << error;
  ASSERT_EQ(back.size(), obs.size());
  for (std::size_t k = 0; k < obs.size(); ++k) {
    Observation row = back.rows()[k];
    EXPECT_EQ(row.line, k + 2);
    row.line = 0;
    EXPECT_EQ(row, obs.rows()[k]) << k;
  }
  ASSERT_EQ(back.gaps(), 1u);
  EXPECT_EQ(back.gapRows()[0].weight, 0.5);
  // Writing the parsed table again must give the same text, which also covers the gap's row.
  EXPECT_EQ(back.text(), obs.text());
}

TEST(Observations, ReadsRegularFilesOnly) {
  Observations obs;
  std::string error;
  // A device that never ends, a directory and a path that does not exist. Reading /dev/zero to its
  // end would never return, so it has to be refused before any reading.
  for (const char* path : {"/dev/zero", "/tmp", "/nonexistent/organs.csv"}) {
    EXPECT_FALSE(pk::fit::ReadTable(path, Names(), &obs, &error));
    // rfind with position 0 tests for a prefix: the message must start with the path, and what
    // follows "cannot be opened" is left open.
    EXPECT_EQ(error.rfind(std::string(path) + " cannot be opened", 0), 0u) << error;
  }
}

TEST(Observations, RowsAddedWithoutATableNameTheirNumber) {
  Observations obs;
  std::string error;
  ASSERT_TRUE(obs.Add({2, 0, -1, -1, Variable::Count, 1}, &error));
  // The number is the place the row would have taken. A refused row is not kept, so the next
  // attempt below is row 2 again.
  EXPECT_FALSE(obs.Add({2, 0, -1, 0, Variable::Count, 1, -1}, &error));
  EXPECT_EQ(error, "row 2, column \"weight\": -1 is not a weight (finite, 0 or more)");
  // Infinity is refused as a value, while NaN is taken as a gap.
  EXPECT_FALSE(obs.Add({2, 0, -1, 0, Variable::Count, std::numeric_limits<double>::infinity()}, &error));
  EXPECT_EQ(error, "row 2, column \"value\": inf is not finite");
  EXPECT_EQ(obs.size(), 1u);
}

TEST(Observations, NamesAndForms) {
  // Relies on the enumerators running from 0 to kVariables - 1 without holes, and checks that each
  // name leads back to its own variable.
  for (int k = 0; k < pk::fit::kVariables; ++k) {
    const auto v = static_cast<Variable>(k);
    EXPECT_EQ(pk::fit::VariableOf(pk::fit::NameOf(v)), v);
  }
  EXPECT_EQ(pk::fit::FormOf("relative"), Form::Relative);
  EXPECT_EQ(pk::fit::FormOf("log"), Form::Log);
  EXPECT_EQ(pk::fit::FormOf("squares"), Form::Squares);
  // A name must match in full: a near miss gives no form, not the closest one.
  EXPECT_EQ(pk::fit::FormOf("square"), std::nullopt);
  // A geometry's own draw words: one drawing per kind.
  pk::grow::Geometry g = pk::grow::Geometry::Defaults();
  g.organs.pop_back();  // kind 4 no longer drawn: "fruit" is kind 3
  Observations obs;
  std::string error;
  // With one drawing left for the word, "fruit" is no longer ambiguous, and it matches in any
  // case. The default geometry refuses the same word because it names kinds 3 and 4.
  ASSERT_TRUE(pk::fit::ParseTable("cycle,kind,variable,value\n2,FRUIT,count,1\n", g, &obs, &error)) << error;
  EXPECT_EQ(obs.rows()[0].kind, 3);
}

TEST(Observations, CheckHoldsTheRowsToThePlantAndTheForm) {
  // Cut to 20 cycles, so cycle 21 is the first one past the end. The plant has P = 6 ages, so age
  // 6 is one too many.
  const pk::plant::Plant plant = pk::plant::WithCycles(pk::plant::Realistic(), 20);
  struct Case {
    const char* csv;
    Form form;
    const char* message;  ///< "" when accepted
  };
  // These tables all parse: the reader knows neither the plant nor the form, so these limits are
  // left to Check. The same value can pass one form and fail another: 0 is fine for squares but
  // cannot be divided by, and -1 can be compared relatively but has no logarithm.
  const Case cases[] = {
      {"cycle,kind,variable,value\n20,0,count,1\n", Form::Squares, ""},
      {"cycle,kind,variable,value\n1,0,count,1\n\n21,0,count,1\n", Form::Squares,
       "line 4, column \"cycle\": 21 is past the plant's N = 20"},
      {"cycle,kind,age,variable,value\n2,0,6,count,1\n", Form::Squares,
       "line 2, column \"age\": 6 is past the plant's P = 6 (ages 0..5)"},
      {"cycle,kind,variable,value\n2,0,count,0\n", Form::Squares, ""},
      {"cycle,kind,variable,value\n2,0,count,0\n", Form::Relative,
       "line 2, column \"value\": 0 cannot be compared relatively (form relative)"},
      {"cycle,kind,variable,value\n2,0,count,-1\n", Form::Relative, ""},
      {"cycle,kind,variable,value\n2,0,count,-1\n", Form::Log,
       "line 2, column \"value\": -1 has no logarithm (form log needs values above 0)"},
      {"cycle,kind,variable,value\n2,0,count,\n", Form::Squares, "the table has no observation (1 gap)"},
  };
  for (const Case& c : cases) {
    std::string error;
    // An empty message means that the table is accepted, so the expected result is true just when
    // the first character is the terminator.
    EXPECT_EQ(pk::fit::Check(Parsed(c.csv), plant, c.form, &error), *c.message == 0) << c.csv;
    // Since error starts empty in each round, this also checks that an accepted table leaves it
    // untouched.
    EXPECT_EQ(error, c.message) << c.csv;
  }
}

// --- Against a simulation ---

class Simulated : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the fixture, so the plugin is loaded and
  // the small plant simulated one time for all of them. RunAll comes last because Predict refuses
  // a simulation that has not run all its cycles.
  static void SetUpTestSuite() {
    std::string error;
    plugin_ = pk::builds::Load(scihost::Build::Linux, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    pk::plant::Plant plant;
    ASSERT_TRUE(pk::plant::Load(PK_SMALL_PLANT, &plant, &error)) << error;
    sim_ = new pk::sim::Simulation(*plugin_, plant);
    ASSERT_TRUE(sim_->RunAll(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // Static because the suite-wide set-up has no fixture object, and each test gets a new one.
  static scihost::Plugin* plugin_;
  static pk::sim::Simulation* sim_;
};
scihost::Plugin* Simulated::plugin_ = nullptr;
pk::sim::Simulation* Simulated::sim_ = nullptr;

// Every row a table can hold for the simulation: each variable of its kind,
// at every cycle and rank it exists, with and without an age.
Observations EveryRow(int N, int P) {
  Observations obs;
  std::string error;
  double value = 0.5;
  auto add = [&](Observation row) {
    // Steps of 0.25 are exact in binary and give each row a value of its own, starting at 0.75.
    row.value = (value += 0.25);
    row.weight = 1 + row.cycle % 3;
    EXPECT_TRUE(obs.Add(row, &error)) << error;
  };
  // An age b of -1 means all ages and a rank a of -1 means all ranks. For cycle 1 and one b there
  // are 15 rows without a rank (8 counts, 7 amounts) and 18 at rank 0 (8 counts, 5 amounts, 5
  // sizes).
  for (int n = 1; n <= N; ++n)
    for (int b = -1; b < P; ++b)
      for (int a = -1; a < n; ++a) {
        for (int k = 0; k < 8; ++k) {
          add({n, k, b, a, Variable::Count});
          // Kind 7 has a count but no amount. Kinds 3 and 4 grow one cycle behind, so the amount
          // of one of their organs needs cycle 2 and rank 1, while their total over the ranks is
          // allowed from cycle 1.
          if (k < 7 && (a < 0 || !(k == 3 || k == 4) || (n >= 2 && a >= 1))) add({n, k, b, a, Variable::Amount});
        }
        // A size belongs to one organ, and Add would refuse it without a rank.
        if (a < 0) continue;
        for (Variable v : {Variable::Y0, Variable::Y1, Variable::Z1, Variable::Y2, Variable::Z2})
          add({n, pk::fit::KindOf(v), b, a, v});
        // Y3 and Y4 are the sizes of kinds 3 and 4 and follow the same one-cycle lag.
        if (n >= 2 && a >= 1)
          for (Variable v : {Variable::Y3, Variable::Y4}) add({n, pk::fit::KindOf(v), b, a, v});
      }
  return obs;
}

// The value of a row read with the views' checked indexing, as a modeller
// would read the arrays by hand.
double ByHand(const Observation& r, const pk::sim::Simulation& sim) {
  const scihost::VarView O = sim.topology()[3];
  // Rows count cycles from 1 and the arrays from 0, so cycle 3 is index 2.
  const int n = r.cycle - 1, P = sim.P();
  std::vector<int> ages;
  for (int b = 0; b < P; ++b)
    if (r.age < 0 || r.age == b) ages.push_back(b);
  // The cycle fills two of the indices, so this reads the counts as they stand at that cycle.
  auto count = [&](int b, int a, int cycle) { return O.At({r.kind, 0, a, cycle, cycle, b, 0}); };
  // A count is summed over the ages and ranks that the row leaves open, so with both open it is
  // the kind's whole count at that cycle.
  if (r.variable == Variable::Count) {
    double sum = 0;
    for (int b : ages)
      for (int a = 0; a <= n; ++a)
        if (r.rank < 0 || r.rank == a) sum += count(b, a, n);
    return sum;
  }
  // Without a rank the amount is the kind's total, which T already holds per age, so the ranks
  // need no loop.
  if (r.variable == Variable::Amount && r.rank < 0) {
    double sum = 0;
    for (int b : ages) sum += sim.T().At({r.kind, b, n});
    return sum;
  }
  auto one = [&](int b) {
    const int a = r.rank;
    switch (r.variable) {
      case Variable::Amount: return sim.Q().At({r.kind, b, a, n});
      case Variable::Y0: return sim.Size(0).At({b, a, n});
      case Variable::Y1: return sim.Size(1).At({b, a, n});
      case Variable::Z1: return sim.Size(2).At({b, a, n});
      case Variable::Y2: return sim.Size(3).At({b, a, n});
      // Y3 and Y4 are stored one rank and one cycle earlier: a row at cycle 3, rank 1 reads rank
      // index 0 and cycle index 1.
      case Variable::Y3: return sim.Size(4).At({b, a - 1, n - 1});
      case Variable::Y4: return sim.Size(5).At({b, a - 1, n - 1});
      case Variable::Z2: return sim.Size(7).At({b, a, n, n});
      // Not reached for counts, which have returned above. NaN equals nothing, so a variable
      // without a case here would fail the comparison.
      default: return std::nan("");
    }
  };
  if (r.age >= 0) return one(r.age);
  const bool lags = r.kind == 3 || r.kind == 4;
  double organs = 0, weighted = 0;
  for (int b : ages) {
    // The weight for kinds 3 and 4 is the count one rank and one cycle back, in step with their
    // lag. An amount of these kinds is weighted this way too, although Q itself is read at the
    // row's own rank and cycle.
    const double c = lags ? count(b, r.rank - 1, n - 1) : count(b, r.rank, n);
    if (c > 0) {
      organs += c;
      weighted += c * one(b);
    }
  }
  // A row without an age is the mean over the ages, weighted by organ count: 2 organs of 3 and 1
  // of 6 give (2 * 3 + 1 * 6) / 3 = 4. Where no age has an organ the result is 0, not 0 / 0.
  return organs > 0 ? weighted / organs : 0;
}

// The small plant, and the realistic one whose organs of one kind are spread
// over several physiological ages (what the means weigh).
TEST_F(Simulated, PredictReadsTheSimulationsOwnElements) {
  std::string error;
  pk::sim::Simulation realistic(*plugin_, pk::plant::WithCycles(pk::plant::Realistic(), 8));
  ASSERT_TRUE(realistic.RunAll(&error)) << error;
  for (const pk::sim::Simulation* sim : {sim_, &realistic}) {
    const Observations obs = EveryRow(sim->N(), sim->P());
    std::vector<double> model;
    ASSERT_TRUE(pk::fit::Predict(obs, *sim, &model, &error)) << error;
    ASSERT_EQ(model.size(), obs.size());
    std::size_t nonzero = 0, means = 0, failures = 0;
    // Stops after ten mismatches, since one wrong index would otherwise print a message for a
    // large share of the rows.
    for (std::size_t k = 0; k < obs.size() && failures < 10; ++k) {
      const Observation& r = obs.rows()[k];
      const double expected = ByHand(r, *sim);
      failures += model[k] != expected;
      // Compared exactly, so the sums have to round as they do here, where the ages are added in
      // rising order.
      EXPECT_EQ(model[k], expected) << "N = " << sim->N() << ": cycle " << r.cycle << " kind " << r.kind
                                    << " age " << r.age << " rank " << r.rank << " "
                                    << pk::fit::NameOf(r.variable);
      nonzero += model[k] != 0;
      // Counts the rows whose value is a weighted mean over the ages: one rank, no age, not a
      // count, and not 0.
      means += r.age < 0 && r.rank >= 0 && r.variable != Variable::Count && model[k] != 0;
    }
    // The table reaches values that say something.
    EXPECT_GT(nonzero, obs.size() / 3);
    // Without this the test could pass while hardly touching the weighting.
    EXPECT_GT(means, 50u);
  }
}

TEST_F(Simulated, PredictRefusesWhatTheSimulationDoesNotHold) {
  std::string error;
  Observations obs;
  // Add takes cycle 7 because it knows no plant. Only Predict can compare the row with the
  // simulation's N = 6.
  ASSERT_TRUE(obs.Add({7, 0, -1, -1, Variable::Count, 1}, &error));
  std::vector<double> model{1, 2};
  EXPECT_FALSE(pk::fit::Predict(obs, *sim_, &model, &error));
  EXPECT_EQ(error, "row 1: outside the simulation's N = 6, P = 2");
  // A refusal must leave the caller's two old values in place.
  EXPECT_EQ(model.size(), 2u);
  // This call has no error text to fill, so NaN tells the caller that the rows could not be
  // predicted.
  EXPECT_TRUE(std::isnan(pk::fit::Misfit(obs, *sim_, Form::Squares)));
  pk::sim::Simulation fresh(*plugin_, sim_->plant());
  ASSERT_TRUE(fresh.Topology(&error)) << error;
  ASSERT_TRUE(fresh.Amounts(&error)) << error;
  // The table is empty, so no row can be at fault: the simulation's progress is checked by itself.
  // The topology and the first amounts count as 1 cycle run.
  EXPECT_FALSE(pk::fit::Predict(Observations(), fresh, &model, &error));
  EXPECT_EQ(error, "the simulation has run 1 of its 6 cycles");
}

TEST_F(Simulated, TheFormsAreThePlainSumsOfTheRows) {
  // Rows with sigma, weights (0 among them) and defaults, observed near the
  // model so that every form has something to sum.
  Observations all = EveryRow(sim_->N(), sim_->P());
  std::vector<double> model;
  std::string error;
  ASSERT_TRUE(pk::fit::Predict(all, *sim_, &model, &error)) << error;
  Observations obs;
  std::vector<double> m;
  for (std::size_t k = 0; k < all.size(); ++k) {
    // The relative and log forms need values above 0, so rows with a model value of 0 are dropped.
    // Written with a negation, the test drops NaN too.
    if (!(model[k] > 0)) continue;
    Observation r = all.rows()[k];
    // The factor runs from 0.97 to 1.03 in steps of 0.01, which keeps the observed value positive
    // and differs from the model in most rows.
    r.value = model[k] * (1 + 0.01 * static_cast<double>(k % 7) - 0.03);
    // Every fifth row weighs 0. Of the others, those divisible by 3 get the weight of a sigma of
    // 0.2, about 25, and the rest 1 to 4: k = 15 gives 0, k = 9 about 25 and k = 7 gives 4.
    r.weight = k % 5 == 0 ? 0 : k % 3 == 0 ? 1 / (0.2 * 0.2) : 1 + static_cast<double>(k % 4);
    ASSERT_TRUE(obs.Add(r, &error)) << error;
    // Keeps m in step with obs, so that index k means the same row in both.
    m.push_back(model[k]);
  }
  ASSERT_GT(obs.size(), 100u);
  for (Form form : {Form::Squares, Form::Relative, Form::Log}) {
    double sum = 0;
    for (std::size_t k = 0; k < obs.size(); ++k) {
      const double w = obs.rows()[k].weight, o = obs.rows()[k].value;
      const double d = form == Form::Squares    ? m[k] - o
                       : form == Form::Relative ? (m[k] - o) / o
                                                : std::log(m[k]) - std::log(o);
      // The grouping and the row order matter because the sums are compared exactly below: (w * d)
      // * d could round differently.
      sum += w * (d * d);
    }
    EXPECT_GT(sum, 0);
    EXPECT_EQ(pk::fit::Misfit(obs, *sim_, form), sum) << pk::fit::NameOf(form);
    // The overload that takes ready model values must agree with the one that predicts them from
    // the simulation.
    EXPECT_EQ(pk::fit::Misfit(obs, m, form), sum) << pk::fit::NameOf(form);
  }
  // A model value of 0 has no logarithm: the log misfit is +inf, unless the
  // row weighs nothing.
  std::vector<double> zero = m;
  std::size_t weighted = 0;
  while (obs.rows()[weighted].weight == 0) ++weighted;
  zero[weighted] = 0;
  EXPECT_EQ(pk::fit::Misfit(obs, zero, Form::Log), std::numeric_limits<double>::infinity());
  std::size_t weightless = 0;
  while (obs.rows()[weightless].weight != 0) ++weightless;
  zero = m;
  zero[weightless] = 0;
  // log(0) is -inf and its square +inf, and 0 times that is NaN. The sum stays equal only if a row
  // of weight 0 is left out before its term is formed.
  EXPECT_EQ(pk::fit::Misfit(obs, zero, Form::Log), pk::fit::Misfit(obs, m, Form::Log));
}

TEST_F(Simulated, KindTotalsAreTheOldKindTotalsMisfit) {
  const int N = sim_->N(), P = sim_->P();
  const scihost::VarView T = sim_->T();
  // One row of 7 kinds per cycle, so kind k at cycle t + 1 is at t * 7 + k.
  std::vector<double> observed(static_cast<std::size_t>(N) * 7);
  for (std::size_t k = 0; k < observed.size(); ++k) observed[k] = 0.1 * static_cast<double>(k % 11);
  // Index 9 is 1 * 7 + 2, the second cycle and kind 2, which is where the gap is expected below.
  observed[9] = std::nan("");
  const Observations obs = pk::fit::KindTotals(observed, N);
  EXPECT_EQ(obs.size(), observed.size() - 1);
  ASSERT_EQ(obs.gaps(), 1u);
  EXPECT_EQ(obs.gapRows()[0].cycle, 2);
  EXPECT_EQ(obs.gapRows()[0].kind, 2);
  double sum = 0;
  for (int t = 0; t < N; ++t)
    for (int k = 0; k < 7; ++k) {
      const double o = observed[static_cast<std::size_t>(t * 7 + k)];
      if (std::isnan(o)) continue;
      double total = 0;
      // T is split by age and the observed totals are not, so the ages are summed before the
      // comparison.
      for (int b = 0; b < P; ++b) total += T.At({k, b, t});
      sum += (total - o) * (total - o);
    }
  EXPECT_GT(sum, 0);
  EXPECT_EQ(pk::fit::Misfit(obs, *sim_, Form::Squares), sum);
  // Fewer values than N rows make fewer rows.
  EXPECT_EQ(pk::fit::KindTotals(std::span(observed).first(10), N).size() +
                pk::fit::KindTotals(std::span(observed).first(10), N).gaps(),
            10u);
}

// Workspace and value storage hold the same arrays: the same values.
TEST_F(Simulated, PredictReadsEitherStorage) {
  std::string error;
  // Same plugin and plant as the shared simulation: only the storage differs, so any difference in
  // the values comes from how they are kept or read.
  pk::sim::Simulation values(*plugin_, sim_->plant(), pk::sim::Storage::Values);
  ASSERT_TRUE(values.RunAll(&error)) << error;
  const Observations obs = EveryRow(sim_->N(), sim_->P());
  std::vector<double> a, b;
  ASSERT_TRUE(pk::fit::Predict(obs, *sim_, &a, &error)) << error;
  ASSERT_TRUE(pk::fit::Predict(obs, values, &b, &error)) << error;
  // Exact equality of the whole vectors, with no tolerance.
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace client_test
