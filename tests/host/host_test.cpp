// The host's operations, layouts and call contract, driven through a test plug-in.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "host_interface.h"
#include "sci_host.h"

namespace {

using scihost::CallOutcome;
using scihost::HostOp;
using scihost::Value;

// Function numbers of the test plug-in.
enum : int {
  // These numbers follow the order of Tab in the test plug-in, which looks up entry number - 1:
  // kEcho is Tab[0] and kOverrun, 10, is Tab[9]. A routine inserted in one list must go to the
  // same place in the other.
  kEcho = 1,
  kFetch,
  kCreate,
  kBuild,
  kRefuse,
  kNoSlot,
  kOverwrite,
  kCounts,
  kClock,
  kOverrun
};

constexpr std::size_t kTestStackBytes = std::size_t{16} << 20;

// Gives each test a freshly set stack capacity and an opened test plug-in. Tests reach the
// routines by number, because the host's table for the build holds other names than the plug-in's
// own.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests shrink or enlarge the stack, so the capacity is set again before each one.
    ASSERT_TRUE(scihost::SetStackBytes(kTestStackBytes));
    std::string error;
    // Opened as the Linux build, whose registered names show up in messages about calls that fail
    // before the gateway runs.
    plugin_ = scihost::Plugin::Open(PK_TEST_PLUGIN, scihost::Build::Linux, &error);
    ASSERT_TRUE(plugin_) << error;
  }

  CallOutcome Call(int number, const std::vector<Value>& args, int results) {
    return plugin_->CallNumber(number, args, results);
  }
  /// Call, also copying the first `words` 8-byte words of position 1 as the
  /// plug-in saw them: the call's variables are freed (and poisoned in
  /// sanitizer builds) once it returns, so they are read from the sink.
  CallOutcome CallSeeingFirst(int number, const std::vector<Value>& args, int results, std::size_t words,
                              std::vector<double>* first) {
    std::vector<scihost::Arg> values;
    for (const Value& v : args) values.emplace_back(scihost::ArgView::Of(v));
    std::vector<Value> copies;
    scihost::CallOptions options;
    options.resultCount = results;
    options.sink = [&](int index, const scihost::VarView& r) {
      // Position 1 is read once, when the first result is handed out. A call that asks for no
      // results or fails leaves first untouched.
      if (index == 0) {
        const auto* at = reinterpret_cast<const double*>(GetData(1));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 8, 0u) << "position 1 is word-aligned";
        first->assign(at, at + words);
      }
      // Copies the result while its variable still exists; the copies replace out.results after a
      // successful call.
      copies.push_back(r.Copy());
    };
    CallOutcome out = plugin_->CallInWorkspace(number, values, {}, options);
    if (out.ok) out.results = std::move(copies);
    return out;
  }

  std::unique_ptr<scihost::Plugin> plugin_;
};

Value Row(std::vector<double> v) {
  // The size is taken before the move, since v may already be emptied by the time another argument
  // of the same call is evaluated.
  const int n = static_cast<int>(v.size());
  return Value::Matrix(1, n, std::move(v));
}

// Iota(3) gives 1, 2, 3 and Iota(3, 0.0) gives 0, 1, 2, matching what the plug-in's create and
// build routines write.
std::vector<double> Iota(std::size_t n, double start = 1.0) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<double>(i);
  return v;
}

int Ops(HostOp::Kind kind) {
  int n = 0;
  for (const HostOp& op : scihost::LastCallOps()) n += op.kind == kind;
  return n;
}

// Comparing bytes tells -0.0 from 0.0 and accepts a NaN with the same bits, where == would do the
// opposite in both cases.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Stands in for == on values that may hold a NaN, as some refused arguments do; == would then
// report a difference even though nothing had changed.
bool SameValues(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].kind != b[k].kind || a[k].dims != b[k].dims || a[k].text != b[k].text ||
        a[k].data.size() != b[k].data.size())
      return false;
    for (std::size_t e = 0; e < a[k].data.size(); ++e)
      if (!SameBits(a[k].data[e], b[k].data[e])) return false;
  }
  return true;
}

TEST_F(HostTest, PlainMatrixArgumentLayout) {
  const Value m = Value::Matrix(2, 3, Iota(6));
  std::vector<double> seen;
  // The header is four ints, 16 bytes or 2 words, followed by the 6 reals.
  CallOutcome r = CallSeeingFirst(kEcho, {m}, 1, 2 + 6, &seen);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(seen.size(), 8u);
  const int* h = reinterpret_cast<const int*>(seen.data());
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[1], 2);
  EXPECT_EQ(h[2], 3);
  EXPECT_EQ(h[3], 0);
  const double* data = reinterpret_cast<const double*>(h) + 2;
  for (int e = 0; e < 6; ++e) EXPECT_EQ(data[e], e + 1.0);
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0], m);
}

TEST_F(HostTest, HypermatrixArgumentLayout) {
  // Odd and even ranks are both present because the dimensions are ints packed two to a word, so
  // an odd rank leaves half a word of padding. The shape with a zero extent has a header but no
  // data.
  const std::vector<std::vector<int>> shapes = {
      {2, 3, 4}, {4, 2, 6}, {2, 1, 3, 1}, {1, 2, 1, 2, 1}, {1, 2, 1, 2, 1, 2, 1}, {3, 0, 2}};
  for (const auto& dims : shapes) {
    SCOPED_TRACE(::testing::PrintToString(dims));
    Value v = Value::Hyper(dims);
    for (std::size_t e = 0; e < v.data.size(); ++e) v.data[e] = 0.5 * static_cast<double>(e);
    const Value before = v;
    const int n = static_cast<int>(dims.size());
    const int N = static_cast<int>(v.data.size());
    // Header, field names and dimensions, the data field's header, the data.
    const auto words = static_cast<std::size_t>(12 + 2 + (n + 1) / 2 + 4 + N);
    std::vector<double> seen;
    CallOutcome r = CallSeeingFirst(kEcho, {v}, 1, words, &seen);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(seen.size(), words);
    const int* h = reinterpret_cast<const int*>(seen.data());
    EXPECT_EQ(h[0], 17);
    EXPECT_EQ(h[3], 12);
    // For 2 x 3 x 4, n is 3 and N is 24: h[4] is 12 + 2 + 2 = 16 and h[5] is 16 + 2 + 24 = 42. The
    // words add up to 12 + 2 + 2 + 4 + 24 = 44.
    EXPECT_EQ(h[4], h[3] + 2 + (n + 1) / 2);
    EXPECT_EQ(h[5], h[4] + 2 + N);
    EXPECT_EQ(h[6], 10) << "field names are a string vector";
    EXPECT_EQ(h[30], n);
    for (int k = 0; k < n; ++k) EXPECT_EQ(h[32 + k], dims[static_cast<std::size_t>(k)]);
    // h[4] counts 8-byte words, so it is doubled to index ints. With h[4] = 16 the field header
    // starts at int 36, which is word 18, and the data follows two words later at word 20.
    const int* field = h + 2 * h[4] + 4;
    EXPECT_EQ(field[0], 1);
    EXPECT_EQ(field[1], N);
    EXPECT_EQ(field[2], 1);
    EXPECT_EQ(field[3], 0);
    const double* data = reinterpret_cast<const double*>(h) + h[4] + 4;
    for (int e = 0; e < N; ++e) EXPECT_EQ(data[e], 0.5 * e);
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0], v);
    EXPECT_EQ(v, before);
  }
}

TEST_F(HostTest, TextAndMixedArgumentsRoundTrip) {
  // Echo fills in four result slots, so four arguments can be sent back. The empty matrix checks
  // that a value without data keeps its dimensions.
  const std::vector<Value> args = {Value::Text("hypermatrix"), Value::Scalar(-0.0),
                                   Value::Hyper({2, 2, 2}, Iota(8)), Value::Matrix(0, 0, {})};
  CallOutcome r = Call(kEcho, args, 4);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.results, args);
  // -0.0 equals 0.0 in an ordinary comparison of reals, so the sign is checked by itself.
  EXPECT_TRUE(std::signbit(r.results[1].data[0]));
}

TEST_F(HostTest, BuiltHypermatricesFollowTheTemplate) {
  // The template passed below has rank 3, while these shapes go from rank 3 to 7. The routine
  // copies the template's first 32 ints and then has to rewrite the rank, the offsets and the
  // dimensions.
  const std::vector<std::vector<int>> shapes = {
      {2, 3, 4}, {6, 5, 4, 3}, {2, 1, 2, 1, 2}, {8, 1, 1}, {1, 2, 1, 2, 1, 2, 1}, {3, 0, 2}};
  for (const auto& dims : shapes) {
    SCOPED_TRACE(::testing::PrintToString(dims));
    std::vector<double> d(dims.begin(), dims.end());
    CallOutcome r = Call(kBuild, {Value::Hyper({4, 2, 6}), Row(d)}, 1);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].dims, dims);
    // The routine numbers the elements from 0 in storage order, so a wrong data offset shows up as
    // shifted values. For the shape 3 x 0 x 2 both sides are empty.
    EXPECT_EQ(r.results[0].data, Iota(r.results[0].Count(), 0.0));
  }
}

TEST_F(HostTest, IntFetchTruncatesTowardZeroAndReturnsReals) {
  // The range applies after truncation: 2147483647.9 becomes INT_MAX and is accepted, while
  // 2147483648.0 is refused in RefusedFetchesFailTheCall. The low end works the same way with
  // -2147483648.9.
  const std::vector<std::pair<double, int>> cases = {
      {2.9, 2},   {-2.9, -2},           {0.5, 0},
      {-0.5, 0},  {-0.0, 0},            {2147483647.9, INT_MAX},
      {7.0, 7},   {-2147483648.9, INT_MIN}, {1e-300, 0}};
  std::vector<double> in, expected;
  for (auto [x, i] : cases) {
    in.push_back(x);
    expected.push_back(i);
  }
  const Value arg = Row(in);
  CallOutcome r = Call(kFetch, {arg, Value::Text("i")}, 1);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.results.size(), 1u);
  // The routine returns the argument it fetched as ints, so the result also shows that the host
  // turns converted elements back into reals.
  EXPECT_EQ(r.results[0], Row(expected));
  EXPECT_EQ(arg, Row(in)) << "the caller's value is copied, not converted";
}

TEST_F(HostTest, RealFetchKeepsEveryBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> in = {0.1, -0.0, 1e308, -4.9e-324, nan,
                                  std::numeric_limits<double>::infinity()};
  // The type string has one letter, so argument 1 alone goes through a typed fetch. The
  // hypermatrix is merely named as result 2.
  CallOutcome r = Call(kFetch, {Value::Matrix(2, 3, in), Value::Hyper({1, 1, 1}), Value::Text("d")}, 2);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.results[0].data.size(), in.size());
  // Compared bit by bit because the input holds a NaN and a -0.0.
  for (std::size_t e = 0; e < in.size(); ++e) EXPECT_TRUE(SameBits(r.results[0].data[e], in[e]));
  EXPECT_EQ(r.results[0].dims, (std::vector<int>{2, 3}));
}

// One refused fetch. Letter k of the type string is the type used for argument k, and "#" asks for
// the argument after the last one.
struct FetchFailure {
  const char* label;
  std::vector<Value> args;  // the last is the type string
  std::string message;
};

TEST_F(HostTest, RefusedFetchesFailTheCall) {
  const double inf = std::numeric_limits<double>::infinity();
  // Elements are numbered from 1 in the messages. In the "string" case the second "d" makes the
  // routine fetch argument 2, which is the type string itself.
  const std::vector<FetchFailure> cases = {
      {"nan", {Row({1, std::nan("")}), Value::Text("i")},
       "fetch: argument 1: element 2 (nan) is not a finite number"},
      {"inf", {Row({inf}), Value::Text("i")},
       "fetch: argument 1: element 1 (inf) is not a finite number"},
      {"-inf", {Row({-inf}), Value::Text("i")},
       "fetch: argument 1: element 1 (-inf) is not a finite number"},
      {"above int", {Row({2147483648.0}), Value::Text("i")},
       "fetch: argument 1: element 1 (2147483648) is outside the 32-bit integer range"},
      {"below int", {Row({0, -2147483649.0}), Value::Text("i")},
       "fetch: argument 1: element 2 (-2147483649) is outside the 32-bit integer range"},
      {"hypermatrix as d", {Value::Hyper({2, 2, 2}), Value::Text("d")},
       "fetch: argument 1: a real matrix expected, got a hypermatrix"},
      {"hypermatrix as i", {Value::Hyper({2, 2, 2}), Value::Text("i")},
       "fetch: argument 1: a real matrix expected, got a hypermatrix"},
      {"string", {Value::Scalar(1), Value::Text("dd")},
       "fetch: argument 2: a real matrix expected, got a string"},
      {"missing", {Value::Scalar(1), Value::Text("#")},
       "fetch: argument 3: no such argument (2 given)"},
      {"type", {Value::Scalar(1), Value::Text("x")},
       "fetch: argument 1: unknown fetch type \"x\""},
  };
  for (const FetchFailure& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Value> before = c.args;
    CallOutcome r = Call(kFetch, c.args, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    // The code stays 0 for a refusal by the host; a routine that calls Scierror sets its own, as
    // the 42 in ScierrorFailsTheCallWhateverTheRoutineDoesNext.
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_TRUE(r.results.empty());
    EXPECT_TRUE(SameValues(c.args, before));
  }
}

TEST_F(HostTest, FailedFetchStopsTheRoutine) {
  // Three fetches are asked for as d, i and d. The NaN makes the second fail, and the routine
  // returns at once, so the record must end there without a third entry.
  CallOutcome r = Call(kFetch, {Value::Scalar(1), Value::Scalar(std::nan("")), Value::Scalar(2),
                               Value::Text("did")}, 1);
  ASSERT_FALSE(r.ok);
  std::vector<std::pair<int, bool>> fetches;
  for (const HostOp& op : scihost::LastCallOps())
    if (op.kind == HostOp::Kind::TypedFetch) fetches.emplace_back(op.number, op.ok);
  EXPECT_EQ(fetches, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
}

TEST_F(HostTest, ReservationUpToTheCapacity) {
  // One 1 x 1 argument takes 24 bytes and a gap; a reservation adds its own gap.
  constexpr std::size_t kCapacity = 4096;
  // 24 bytes are the 16-byte header and one real.
  const std::size_t argBytes = 24 + scihost::kVariableGapBytes;
  // The largest size that still fits once the argument and the reservation's own gap are taken off
  // the capacity.
  const int fits = static_cast<int>(kCapacity - argBytes - scihost::kVariableGapBytes);
  ASSERT_TRUE(scihost::SetStackBytes(kCapacity));
  CallOutcome r = Call(kCreate, {Value::Scalar(fits)}, 1);
  ASSERT_TRUE(r.ok) << r.message;
  // A reservation of s bytes holds (s - 16) / 8 reals after its header, rounded down, so spare
  // bytes at the end add no element.
  EXPECT_EQ(r.results[0].data, Iota(static_cast<std::size_t>(fits - 16) / 8));

  // A single byte more is refused, which fixes the limit exactly. The message reports the free
  // space without the gap, so it equals fits.
  r = Call(kCreate, {Value::Scalar(fits + 1)}, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "create: stack full: variable 2 needs " + std::to_string(fits + 1) +
                           " bytes, " + std::to_string(fits) + " of 4096 bytes are free");
  EXPECT_TRUE(r.results.empty());
}

TEST_F(HostTest, RefusedReservationReturnsNothing) {
  ASSERT_TRUE(scihost::SetStackBytes(1 << 16));
  // Variable 1 is the argument and the sizes go to variables 2, 3 and 4. The second size exceeds
  // the 65536-byte stack, so variable 2 is created, 3 is refused and 4 is not attempted.
  CallOutcome r = Call(kCreate, {Row({1000, 200000, 24})}, 3);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("create: stack full: variable 3 needs 200000 bytes"), std::string::npos)
      << r.message;
  EXPECT_TRUE(r.results.empty());
  std::vector<std::pair<int, bool>> creates;
  for (const HostOp& op : scihost::LastCallOps())
    if (op.kind == HostOp::Kind::Create) creates.emplace_back(op.number, op.ok);
  EXPECT_EQ(creates, (std::vector<std::pair<int, bool>>{{2, true}, {3, false}}));

  // The next call starts from an empty stack again.
  r = Call(kCreate, {Row({1000, 24, 24})}, 3);
  ASSERT_TRUE(r.ok) << r.message;
  // (1000 - 16) / 8 = 123 reals.
  EXPECT_EQ(r.results[0].Count(), 123u);
}

TEST_F(HostTest, NegativeReservationIsRefused) {
  // -8 is a valid int, so the fetch succeeds and the refusal comes from the reservation.
  CallOutcome r = Call(kCreate, {Value::Scalar(-8)}, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "create: cannot create variable 2: negative size -8");
}

TEST_F(HostTest, ArgumentsThatDoNotFitFailBeforeTheLibraryRuns) {
  ASSERT_TRUE(scihost::SetStackBytes(1024));
  // 400 reals and the 16-byte header take 3216 bytes, more than the 1024 set above.
  CallOutcome r = Call(kEcho, {Value::Matrix(20, 20, std::vector<double>(400, 1.0))}, 1);
  EXPECT_FALSE(r.ok);
  // Before the gateway runs, the host names the call by its registration: number 1 is "topo".
  EXPECT_EQ(r.message.rfind("topo: stack full: variable 1 needs 3216 bytes", 0), 0u) << r.message;
  // No gateway record means that the failure came while the arguments were being placed.
  EXPECT_EQ(Ops(HostOp::Kind::Gateway), 0);
}

TEST_F(HostTest, MalformedArgumentsFailBeforeTheLibraryRuns) {
  struct Case {
    Value arg;
    std::string message;
  };
  // Three values for a 2 x 2 matrix: the data has to agree with the product of the dimensions.
  Value shortData = Value::Matrix(2, 2, {1, 2, 3});
  Value oneDim;
  oneDim.dims = {3};
  oneDim.data = {1, 2, 3};
  Value negative;
  negative.dims = {2, -1, 2};
  const std::vector<Case> cases = {
      {shortData, "topo: argument 2: 3 values for 4 elements"},
      {oneDim, "topo: argument 2: a real value needs at least two dimensions"},
      {negative, "topo: argument 2: negative or overflowing dimensions"},
  };
  for (const Case& c : cases) {
    // The malformed value goes second, after a good scalar, so the message must name the right
    // argument.
    CallOutcome r = Call(kEcho, {Value::Scalar(1), c.arg}, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(Ops(HostOp::Kind::Gateway), 0);
  }
}

TEST_F(HostTest, ScierrorFailsTheCallWhateverTheRoutineDoesNext) {
  // The routine reports its error, then names results and returns 0 like a successful one. The
  // reported error has to win, and no results may come back.
  CallOutcome r = Call(kRefuse, {Value::Scalar(1)}, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "refuse: refused on purpose (7)");
  EXPECT_EQ(r.errorCode, 42);
  EXPECT_TRUE(r.results.empty());
}

TEST_F(HostTest, EveryRequestedResultMustBeNamed) {
  CallOutcome r = Call(kNoSlot, {}, 1);
  EXPECT_FALSE(r.ok);
  // Position 0 is a slot that the routine left unset. Asking for no results, as below, makes the
  // same routine succeed.
  EXPECT_EQ(r.message, "noslot: result 1 names no variable (position 0)");
  r = Call(kNoSlot, {}, 0);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.results.empty());
  // Echo fills in slot 2 with position 2, but with one argument there is no such variable, so a
  // filled slot is not enough.
  r = Call(kEcho, {Value::Scalar(1)}, 2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "echo: result 2 names no variable (position 2)");
}

TEST_F(HostTest, InPlaceWritesReachTheResultNotTheCaller) {
  const Value arg = Row({1, 2});
  // The routine writes 99 into the first element of the stack copy. The result shows the write,
  // and the caller's value keeps its 1.
  CallOutcome r = Call(kOverwrite, {arg}, 1);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.results[0], Row({99, 2}));
  EXPECT_EQ(arg, Row({1, 2}));
}

TEST_F(HostTest, CountChecks) {
  struct Case {
    std::vector<double> limits;  // rhs min, max, lhs min, max
    int extraArgs;
    int results;
    std::string message;  // empty: accepted
  };
  // Argument 1 holds the limits and is counted too, so the number given is extraArgs + 1: with 3
  // extra, 4 arguments meet a limit of 2 to 3. When both limits are equal the message states one
  // number.
  const std::vector<Case> cases = {
      {{2, 2, 1, 1}, 1, 1, ""},
      {{2, 3, 1, 1}, 2, 1, ""},
      {{2, 3, 1, 1}, 3, 1, "counts: wrong number of input arguments: 2 to 3 expected, 4 given"},
      {{19, 19, 1, 1}, 0, 1, "counts: wrong number of input arguments: 19 expected, 1 given"},
      {{1, 1, 4, 4}, 0, 3, "counts: wrong number of output arguments: 4 expected, 3 given"},
      {{1, 1, 4, 4}, 0, 5, "counts: wrong number of output arguments: 4 expected, 5 given"},
  };
  for (const Case& c : cases) {
    std::vector<Value> args = {Row(c.limits)};
    for (int i = 0; i < c.extraArgs; ++i) args.push_back(Value::Scalar(i));
    // Results beyond the first name argument 1 again: the routine names one.
    CallOutcome r = Call(kCounts, args, c.results);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok) << r.message;
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, c.message);
    }
  }
}

TEST_F(HostTest, StackCapacityLimits) {
  // A refused capacity must leave the one from SetUp in force, and the maximum itself is still
  // accepted.
  EXPECT_FALSE(scihost::SetStackBytes(scihost::MaxStackBytes() + 8));
  EXPECT_EQ(scihost::StackBytes(), kTestStackBytes);
  EXPECT_TRUE(scihost::SetStackBytes(scihost::MaxStackBytes()));
  EXPECT_EQ(scihost::StackBytes(), scihost::MaxStackBytes());
}

TEST_F(HostTest, ViewsAreHandedOutOnlyAfterSuccess) {
  const Value text = Value::Text("dd");
  const Value two = Row({1, 2});
  // The same arguments serve both calls below: echo accepts them, while fetch reads "dd" as two
  // types and fails on the string in position 2.
  const std::vector<scihost::Arg> args = {scihost::ArgView::Of(two), scihost::ArgView::Of(text)};
  int calls = 0;
  auto sink = [&](int index, const scihost::VarView& v) {
    ++calls;
    EXPECT_EQ(index, 0);
    EXPECT_EQ(v.position, 1);
    EXPECT_EQ(std::vector<int>(v.dims.begin(), v.dims.end()), (std::vector<int>{1, 2}));
    EXPECT_EQ(std::vector<double>(v.data.begin(), v.data.end()), two.data);
    // The host is busy until the sink returns.
    CallOutcome nested = plugin_->CallNumber(kEcho, {}, 0);
    EXPECT_FALSE(nested.ok);
    EXPECT_EQ(nested.message, "host: a call is already running");
  };
  scihost::CallOptions options;
  options.sink = sink;
  options.resultCount = 1;
  CallOutcome s = plugin_->CallInWorkspace(kEcho, args, {}, options);
  EXPECT_TRUE(s.ok) << s.message;
  EXPECT_EQ(calls, 1);
  s = plugin_->CallInWorkspace(kFetch, args, {}, options);
  EXPECT_FALSE(s.ok);
  // The count is still 1, so the failed call did not reach the sink.
  EXPECT_EQ(calls, 1);
}

TEST(Plugin, OpenReportsWhyItFails) {
  std::string error;
  EXPECT_FALSE(scihost::Plugin::Open("/nonexistent/libphytokern.so", scihost::Build::Linux, &error));
  EXPECT_EQ(error.rfind("cannot load /nonexistent/libphytokern.so: ", 0), 0u) << error;
  // The math library loads but has no phytokern_, which separates a plug-in lacking its entry from
  // a file that can't be loaded. The message names the entry looked for.
  EXPECT_FALSE(scihost::Plugin::Open("libm.so.6", scihost::Build::Linux, &error));
  EXPECT_EQ(error, "libm.so.6 has no entry phytokern_");
}

TEST(Value, IndexingIsColumnMajorAndChecked) {
  Value v = Value::Hyper({2, 3, 4});
  ASSERT_EQ(v.Count(), 24u);
  v.At({1, 2, 3}) = 5.0;
  // The first index varies fastest: 1 + 2 * (2 + 3 * 3) = 23, the last of the 24 elements.
  EXPECT_EQ(v.data[1 + 2 * (2 + 3 * 3)], 5.0);
  EXPECT_EQ(std::as_const(v).At({1, 2, 3}), 5.0);
  // Refused are an index equal to its extent, a negative index and too few indices for the rank.
  EXPECT_THROW(v.At({2, 0, 0}), std::out_of_range);
  EXPECT_THROW(v.At({0, 0, -1}), std::out_of_range);
  EXPECT_THROW(v.At({0, 0}), std::out_of_range);
  EXPECT_EQ(Value::Text("x").Count(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(HostTest, WritePastAVariableIsCaughtInSanitizerBuilds) {
  // For a 1 x 2 argument the routine writes data[2], the 8 bytes right after the variable's 32.
  // EXPECT_DEATH runs the call in a child process, so the abort doesn't end the test run.
  EXPECT_DEATH(Call(kOverrun, {Row({1, 2})}, 1), "use-after-poison");
}
#endif

}  // namespace
