// inttopo through the host stand-in and the real loader: the built arrays
// and their headers, the count checks and fetches, the rejections of calls
// outside the contract, and the presence rule that differs between builds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "topo_support.h"

namespace topo_test {
namespace {

using scihost::HostOp;
using scihost::Value;

scihost::Plugin* Build(bool windows) {
  return windows ? Loaded().windowsBuild : Loaded().linuxBuild;
}

// Counts refused reservations too, and looks at the latest call only, so it has to be read before
// the next one.
int CreatesInLastCall() {
  int creates = 0;
  for (const HostOp& op : scihost::LastCallOps()) creates += op.kind == HostOp::Kind::Create;
  return creates;
}

// Checks shapes, reservation sizes and values for both builds, each against a Reference computed
// for that same build.
TEST(Inttopo, ReturnsTheKernelsArraysWithTheirHeaders) {
  const Params p = Realistic();
  for (bool windows : {false, true}) {
    const scihost::CallOutcome r = CallHost(Build(windows), p);
    ASSERT_TRUE(r.ok) << r.message;
    const int N = p.N, P = p.P, S = p.S;
    ASSERT_EQ(r.results.size(), 4u);
    EXPECT_EQ(r.results[0].dims, (std::vector<int>{P, N, N, N, P, S}));
    EXPECT_EQ(r.results[1].dims, (std::vector<int>{P, N, N, N, S}));
    EXPECT_EQ(r.results[2].dims, (std::vector<int>{P, N, N, S}));
    EXPECT_EQ(r.results[3].dims, (std::vector<int>{8, P, N, N, N, P, S}));

    // The six reservations, in order, of 148 + 4 n + 8 count bytes.
    const long long c = static_cast<long long>(N) * N * N * P * S;
    // With N = 20, P = 6 and S = 3, c is 144000. Position 20 has rank 6 and 864000 reals, so 148 +
    // 24 + 8 * 864000 = 6912172 bytes; position 24 has rank 3 and 480 reals, so 160 + 3840 = 4000
    // bytes. Dividing by N needs N above 0.
    const long long sizes[6][2] = {{20, 172 + 8 * c * P}, {21, 168 + 8 * c},
                                   {22, 164 + 8 * c / N}, {23, 176 + 64 * c * P},
                                   {24, 160 + 64 * N * S}, {25, 224}};
    std::vector<HostOp> creates;
    for (const HostOp& op : scihost::LastCallOps())
      if (op.kind == HostOp::Kind::Create) creates.push_back(op);
    ASSERT_EQ(creates.size(), 6u);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(creates[k].number, sizes[k][0]);
      EXPECT_EQ(creates[k].size, sizes[k][1]) << "position " << sizes[k][0];
      EXPECT_TRUE(creates[k].ok);
    }

    Arrays want;
    // Reference returns false for input outside the contract, in which case there would be nothing
    // to compare with.
    ASSERT_TRUE(Reference(p, windows, &want));
    const Arrays got = ArraysOf(r);
    EXPECT_TRUE(SameBits(got.U, want.U));
    EXPECT_TRUE(SameBits(got.V, want.V));
    EXPECT_TRUE(SameBits(got.W, want.W));
    EXPECT_TRUE(SameBits(got.O, want.O));
  }
}

// The header words of positions 20 to 25 as the routine built them: copied
// from the template (input 17), patched for each rank, with the data field
// header 1, count, 1, 0.
TEST(Inttopo, BuildsTheSixHypermatricesFromTheTemplateHeader) {
  const Params p = Realistic();
  const std::vector<Value> args = p.Args();
  std::vector<scihost::Arg> views;
  for (const Value& v : args) views.emplace_back(scihost::ArgView::Of(v));
  std::vector<std::vector<int>> headers;
  // Copies a header up to its data, with the rank n taken from word 30. For n = 6 that is 2 * 17 +
  // 8 = 42 words, the last four being the data field's own header. The copy is needed because the
  // headers are checked after the call has ended.
  const auto keep = [&](const int* h) {
    const int n = h[30];
    headers.emplace_back(h, h + 2 * (12 + 2 + (n + 1) / 2) + 8);
  };
  scihost::Plugin* plugin = Build(false);
  scihost::CallOptions options;
  options.resultCount = 4;
  // Receives each result as a view into the workspace, which is what lets it step outside the data
  // to the words around it.
  options.sink = [&](int index, const scihost::VarView& r) {
    const int n = static_cast<int>(r.dims.size());
    // Steps back from the data to the start of its header, counted in reals: 17 + 4 = 21 for rank
    // 6, the same 42 words that keep copies.
    const int* h = reinterpret_cast<const int*>(r.data.data() - (12 + 2 + (n + 1) / 2 + 4));
    keep(h);
    // Positions 24 and 25 are not among the four results, so they can be reached only by walking
    // on from the end of position 23.
    if (index != 3) return;
    // Positions 24 and 25 each follow the one before, past the host's gap;
    // for ranks 7 and 3 a reservation ends where its data ends.
    const double* end = r.data.data() + r.data.size();
    for (int k = 0; k < 2; ++k) {
      const int* at = reinterpret_cast<const int*>(end + scihost::kVariableGapBytes / 8);
      // A wrong step would land on other bytes, so the first word is tested before more of the
      // header is trusted as lengths. Failing leaves the lambda only; the count of six headers
      // below then fails as well.
      ASSERT_EQ(at[0], 17) << "position " << 24 + k;
      keep(at);
      // Word 37 is the element count for rank 3 only: word 4 is 16 there, so the data field's
      // header starts at word 36. Position 24 thus spans 16 + 4 + 480 = 500 reals, the 4000 bytes
      // it reserved.
      end = reinterpret_cast<const double*>(at) + at[4] + 4 + at[37];
    }
  };
  const scihost::CallOutcome status =
      plugin->CallInWorkspace(plugin->FunctionNumber("topo"), views, {}, options);
  ASSERT_TRUE(status.ok) << status.message;
  // Four headers from the sink and two from the walk past position 23.
  ASSERT_EQ(headers.size(), 6u);
  const long long N = p.N, P = p.P, S = p.S;
  // Same order as the headers were kept, positions 20 to 25.
  const std::vector<std::vector<long long>> dims = {{P, N, N, N, P, S}, {P, N, N, N, S},
                                                    {P, N, N, S},       {8, P, N, N, N, P, S},
                                                    {8, N, S},          {8, 1, 1}};
  const std::vector<int>& first = headers[0];
  for (size_t k = 0; k < 6; ++k) {
    const std::vector<int>& h = headers[k];
    const int n = static_cast<int>(dims[k].size());
    long long count = 1;
    for (long long d : dims[k]) count *= d;
    EXPECT_EQ(h[0], 17);
    EXPECT_EQ(h[1], 3);
    EXPECT_EQ(h[3], 12);
    // Offsets count in reals of two words each. The dimensions' part takes four words and one per
    // dimension, rounded up to whole reals: for ranks 5 and 6 alike it is 5 reals long, from 12 to
    // 17.
    EXPECT_EQ(h[4], 12 + 2 + (n + 1) / 2) << "position " << 20 + k;
    // The data part is two reals of header followed by the elements.
    EXPECT_EQ(h[5], h[4] + 2 + count) << "position " << 20 + k;
    // These words do not depend on the rank or the sizes, so they must be equal in the six
    // headers; words 4, 5, 30 and those from 32 on are the patched ones.
    for (int w : {0, 1, 2, 3, 28, 29, 31}) EXPECT_EQ(h[w], first[w]) << "word " << w;
    for (int w = 6; w < 28; ++w) EXPECT_EQ(h[w], first[w]) << "field names, word " << w;
    EXPECT_EQ(h[30], n);
    for (int d = 0; d < n; ++d) EXPECT_EQ(h[32 + d], dims[k][d]) << "position " << 20 + k;
    // The data field's header begins four words past twice the offset in word 4, which for rank 6
    // is word 38 of the 42 kept.
    const int* field = h.data() + 2 * h[4] + 4;
    EXPECT_EQ(field[0], 1);
    EXPECT_EQ(field[1], count);
    EXPECT_EQ(field[2], 1);
    EXPECT_EQ(field[3], 0);
  }
}

// A zero in one dimension empties the arrays, but the others must still be reported. In the last
// case the product without S is 6 * 6 * 10^18 = 3.6e19, past 64 bits, and the call must succeed
// because S = 0 makes the count 0.
TEST(Inttopo, NoCyclesAgesOrOrdersGiveHeadersOnly) {
  const struct {
    int N, P, S;
  } cases[] = {{0, 6, 3}, {20, 0, 3}, {0, 0, 3}, {1000000, 6, 0}};
  for (const auto& c : cases) {
    Params p = Realistic();
    // The vectors are sized by P, so a set without ages has to be built as one and cannot be cut
    // down from the realistic set.
    if (c.P == 0) p = Blank(c.N, 0, c.S);
    p.N = c.N;
    p.S = c.S;
    if (c.S == 0) p.G.assign(p.P, 0.0);  // no order to reiterate into
    const scihost::CallOutcome r = CallHost(Build(false), p);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.results.size(), 4u);
    const int N = c.N, P = c.P, S = c.S;
    EXPECT_EQ(r.results[0].dims, (std::vector<int>{P, N, N, N, P, S}));
    EXPECT_EQ(r.results[1].dims, (std::vector<int>{P, N, N, N, S}));
    EXPECT_EQ(r.results[2].dims, (std::vector<int>{P, N, N, S}));
    EXPECT_EQ(r.results[3].dims, (std::vector<int>{8, P, N, N, N, P, S}));
    // The dimensions above may hold values other than 0 while there is no element at all.
    for (const Value& v : r.results) EXPECT_TRUE(v.data.empty());
  }
}

// Arguments 4 and 12 have no influence, whatever their shape, even when empty. Of N and S only the
// first element counts, so {20, 3} still means N = 20.
TEST(Inttopo, UnusedArgumentsAndExtraElementsChangeNothing) {
  const Params p = Realistic();
  // The unchanged call is the yardstick for the five changed ones.
  const scihost::CallOutcome base = CallHost(Build(false), p);
  ASSERT_TRUE(base.ok) << base.message;
  const std::vector<std::function<void(std::vector<Value>&)>> changes = {
      [](std::vector<Value>& a) { a[3] = Value::Matrix(1, 3, {7, -2, 1e6}); },
      [](std::vector<Value>& a) { a[11] = Value::Matrix(2, 2, {1.5, -3, 1e300, 0}); },
      [](std::vector<Value>& a) { a[11] = Value::Matrix(0, 0, {}); },
      [](std::vector<Value>& a) { a[0] = Value::Matrix(1, 2, {20, 3}); },
      [](std::vector<Value>& a) { a[2] = Value::Matrix(2, 1, {3, 99}); },
  };
  for (size_t k = 0; k < changes.size(); ++k) {
    std::vector<Value> args = p.Args();
    changes[k](args);
    const scihost::CallOutcome r = Build(false)->Call("topo", args, 4);
    ASSERT_TRUE(r.ok) << "change " << k << ": " << r.message;
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(SameBits(r.results[i].data, base.results[i].data)) << "change " << k;
  }
}

// The routine takes exactly 19 arguments and 4 results. One more or one less of either is refused
// before something is reserved, and so is an argument of the wrong type.
TEST(Inttopo, CountChecksAndAFailedFetchStopBeforeAnyReservation) {
  const std::vector<Value> args = Realistic().Args();
  for (bool windows : {false, true}) {
    for (size_t count : {18u, 20u}) {
      std::vector<Value> a = args;
      // Drops the last argument for 18 and adds a scalar 0 for 20.
      a.resize(count, Value::Scalar(0));
      const scihost::CallOutcome r = Build(windows)->Call("topo", a, 4);
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.results.empty());
      EXPECT_EQ(CreatesInLastCall(), 0);
    }
    for (int results : {3, 5}) {
      const scihost::CallOutcome r = Build(windows)->Call("topo", args, results);
      EXPECT_FALSE(r.ok) << results;
      EXPECT_EQ(CreatesInLastCall(), 0);
    }
    // Argument 9 cannot be fetched as reals: 10 to 16 are not fetched either.
    std::vector<Value> a = args;
    // Index 8 is argument 9, as the host counts from 1.
    a[8] = Value::Text("psi");
    const scihost::CallOutcome r = Build(windows)->Call("topo", a, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.results.empty());
    int lastFetched = 0;
    for (const HostOp& op : scihost::LastCallOps()) {
      EXPECT_NE(op.kind, HostOp::Kind::Create);
      // The raw fetches would come after the typed ones, so none may appear once a typed fetch has
      // failed.
      EXPECT_NE(op.kind, HostOp::Kind::RawFetch);
      if (op.kind == HostOp::Kind::TypedFetch) lastFetched = op.number;
    }
    // The failing fetch is itself in the log, so the last number is 9 and not 8.
    EXPECT_EQ(lastFetched, 9);
  }
}

TEST(Inttopo, ARefusedReservationReturnsNothing) {
  const std::size_t before = scihost::StackBytes();
  // U, V and W need 6912172 + 1152168 + 57764 bytes, about 8.1 million together, and fit in 16
  // MiB; O needs 55296176 and does not.
  ASSERT_TRUE(scihost::SetStackBytes(16 << 20));  // room for U, not for O
  const scihost::CallOutcome r = CallHost(Build(false), Realistic());
  // Put back before the checks, so that later tests have the full stack even when one of these
  // fails.
  scihost::SetStackBytes(before);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.results.empty());
  const auto& ops = scihost::LastCallOps();
  int refused = 0;
  for (const HostOp& op : ops)
    if (op.kind == HostOp::Kind::Create && !op.ok) refused = op.number;
  // The refusal comes at the fourth reservation, after three have succeeded, and still no result
  // may be returned.
  EXPECT_EQ(refused, 23);
}

// Kinds 3 and 4 read their presence at creation step n - a + 1, and the Linux
// build adds the order s: with a pattern that alternates, orders 0 and 1
// differ in the Linux build only.
TEST(Inttopo, BuildsDifferInTheKinds3And4OfOrdersAboveZero) {
  Params p = Blank(3, 1, 2);
  p.T[0] = 10;
  p.E[0] = 1;
  p.Q[1] = 3;  // g[3]
  p.Q[2] = 5;  // g[4]
  // Rows 0 and 2 of R are set so high that the cutoff R2 + R0 - 1 = 199 lies far past the steps
  // read here, and the presence pattern alone decides.
  for (int k = 0; k < 8; ++k) {
    p.R[k + 8 * 0] = 100;
    p.R[k + 8 * 2] = 100;
  }
  // Row 1 of the pattern serves kind 3 and is present at even steps; row 2 serves kind 4 and is
  // present at multiples of 3.
  for (int x = 0; x < 99; ++x) {
    p.L[0 + 4 * x] = 1;
    p.L[1 + 4 * x] = x % 2 == 0 ? 1 : 0;
    p.L[2 + 4 * x] = x % 3 == 0 ? 1 : 0;
  }
  for (bool windows : {false, true}) {
    const scihost::CallOutcome r = CallHost(Build(windows), p);
    ASSERT_TRUE(r.ok) << r.message;
    const Arrays arrays = ArraysOf(r);
    const View v(arrays, p);
    for (int s = 0; s < 2; ++s) {
      for (int n = 0; n < 3; ++n) {
        for (int a = 0; a <= n; ++a) {
          // For n = 2 and a = 0 the step is 3 at s = 0, so kind 3 is absent and kind 4 gives 5. At
          // s = 1 the Linux build reads step 4, where kind 3 gives 3 and kind 4 is absent, while
          // the Windows build stays at step 3.
          const int step = n - a + 1 + (windows ? 0 : s);
          EXPECT_EQ(v.O(3, 0, a, n, n, 0, s), step % 2 == 0 ? 3 : 0)
              << (windows ? "windows" : "linux") << " s " << s << " n " << n << " a " << a;
          EXPECT_EQ(v.O(4, 0, a, n, n, 0, s), step % 3 == 0 ? 5 : 0)
              << (windows ? "windows" : "linux") << " s " << s << " n " << n << " a " << a;
        }
      }
    }
  }
}

// Compares 150 random sets in both builds with Reference, which decides both the expected values
// and whether the call must be refused.
TEST(Inttopo, RandomSetsMatchTheLiteralLoopsOrAreRejected) {
  int rejected = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    // Seeded from the loop counter, so the seed shown in a failure leads back to its set. Both
    // builds get the same one.
    std::mt19937 rng(seed);
    const Params p = Random(rng);
    for (bool windows : {false, true}) {
      Arrays want;
      std::string where;
      const bool inside = Reference(p, windows, &want, &where);
      const scihost::CallOutcome r = CallHost(Build(windows), p);
      // Accepting what Reference refuses is as much an error as refusing what it accepts. The
      // arrays are looked at only after the two agree.
      ASSERT_EQ(r.ok, inside) << "seed " << seed << ": " << where << " / " << r.message;
      if (!inside) {
        ++rejected;
        // The prefix shows that topo's own check refused the call, and not the host for some other
        // reason.
        EXPECT_EQ(r.message.rfind("topo: ", 0), 0u) << r.message;
        EXPECT_TRUE(r.results.empty());
        continue;
      }
      const Arrays got = ArraysOf(r);
      EXPECT_TRUE(SameBits(got.U, want.U) && SameBits(got.V, want.V) &&
                  SameBits(got.W, want.W) && SameBits(got.O, want.O))
          << "seed " << seed;
    }
  }
  // Guards the test itself: if Random produced hardly any sets outside the contract, the refusals
  // would go untested. Each set counts once per build.
  EXPECT_GT(rejected, 10);
}

struct Rejection {
  const char* what;
  // Changes the parameters before they become host arguments; a null function means no change at
  // this stage.
  std::function<void(Params&)> params;              // applied first
  // For what the parameters cannot express, such as a wrong type, rank or shape.
  std::function<void(std::vector<Value>&)> args;    // then, to the host arguments
  // Only the beginning of the message has to match, so a row may stop before a number that the
  // computation produces.
  const char* message;
  // False for the conditions met only while computing. Nothing is then asked about reservations,
  // but still no result may come back.
  bool beforeReserving;
};

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each row breaks the realistic set, N = 20, P = 6 and S = 3, in one respect, so that the message
// can be traced to a single check. Where two arguments change, both are needed to reach that
// check.
const Rejection kRejections[] = {
    {"empty N", nullptr, [](auto& a) { a[0] = Value::Matrix(0, 0, {}); },
     "topo: argument 1 (N) is empty", true},
    {"negative N", [](Params& p) { p.N = -1; }, nullptr,
     "topo: argument 1 (N) is -1; the number of growth cycles cannot be negative", true},
    {"P above 6", nullptr, [](auto& a) { a[1] = Value::Scalar(7); },
     "topo: argument 2 (P) is 7; the number of physiological ages must lie in 0..6", true},
    {"negative P", nullptr, [](auto& a) { a[1] = Value::Scalar(-1); },
     "topo: argument 2 (P) is -1", true},
    {"S above 100", nullptr, [](auto& a) { a[2] = Value::Scalar(101); },
     "topo: argument 3 (S) is 101; the number of orders must lie in 0..100", true},
    {"negative S", nullptr, [](auto& a) { a[2] = Value::Scalar(-2); },
     "topo: argument 3 (S) is -2", true},
    {"short T", [](Params& p) { p.T.pop_back(); }, nullptr,
     "topo: argument 5 (T) has 5 elements; P = 6 needs 6", true},
    {"short tau", [](Params& p) { p.tau.resize(2); }, nullptr,
     "topo: argument 11 (tau) has 2 elements; P = 6 needs 6", true},
    {"short E", nullptr, [](auto& a) { a[12] = Value::Matrix(6, 5, std::vector<double>(30)); },
     "topo: argument 13 (E) has 30 elements; P = 6 needs 36", true},
    {"short rho", [](Params& p) { p.rho.clear(); }, nullptr,
     "topo: argument 16 (rho) has 0 elements; P = 6 needs 6", true},
    {"Q a plain matrix", nullptr,
     [](auto& a) { a[16] = Value::Matrix(4, 36, std::vector<double>(144)); },
     "topo: argument 17 (Q) must be a real hypermatrix of three dimensions", true},
    {"Q of four dimensions", nullptr, [](auto& a) { a[16] = Value::Hyper({4, 6, 6, 1}); },
     "topo: argument 17 (Q) must be a real hypermatrix of three dimensions", true},
    {"R a string", nullptr, [](auto& a) { a[17] = Value::Text("R"); },
     "topo: argument 18 (R) must be a real hypermatrix of three dimensions", true},
    {"Q for 5 ages", nullptr, [](auto& a) { a[16] = Value::Hyper({4, 5, 6}); },
     "topo: argument 17 (Q) is 4x5x6; P = 6 needs 4x6x6", true},
    {"7 organ kinds", nullptr, [](auto& a) { a[17] = Value::Hyper({7, 5, 6}); },
     "topo: argument 18 (R) has 7 organ kinds in its first dimension; topo works with 8", true},
    {"R rows", nullptr, [](auto& a) { a[17] = Value::Hyper({8, 3, 6}); },
     "topo: argument 18 (R) is 8x3x6; P = 6 needs 8x5x6", true},
    {"L steps", nullptr, [](auto& a) { a[18] = Value::Hyper({4, 98, 6}); },
     "topo: argument 19 (L) is 4x98x6; P = 6 needs 4x99x6", true},
    {"count past 32 bits", nullptr,
     [](auto& a) {
       // The count is 6 * 200^3 * 6 * 100 = 2.88e10, more elements than 32 bits can number.
       a[0] = Value::Scalar(200);
       a[2] = Value::Scalar(100);
     },
     "topo: position 20 would hold 2.88e+10 reals for N = 200, P = 6, S = 100, more than "
     "a 32-bit size allows",
     true},
    {"count past 64 bits", nullptr, [](auto& a) { a[0] = Value::Scalar(2000000000); },
     "topo: position 20 would hold 8.64e+29 reals for N = 2000000000, P = 6, S = 3",
     true},
    {"bytes past 32 bits", nullptr,
     [](auto& a) {
       // Here the count fits and the bytes do not: 8 * 6 * 40^3 * 6 * 20 = 368640000 reals take
       // about 2.95e9 bytes, past the signed limit of 2147483647. Position 20 holds an eighth of
       // that and passes, so position 23 is the one named.
       a[0] = Value::Scalar(40);
       a[2] = Value::Scalar(20);
     },
     "topo: position 23 would hold 3.6864e+08 reals for N = 40, P = 6, S = 20, more than a "
     "32-bit size allows",
     true},
    {"reiteration past the last order", [](Params& p) { p.G[0] = 3; }, nullptr,
     "topo: age 1 reiterates through G = 3 orders, which needs more than S = 3 orders", true},
    {"reiteration through 2.5 orders", [](Params& p) { p.G[1] = 2.5; }, nullptr,
     "topo: age 2 reiterates through G = 2.5 orders, which needs more than S = 3 orders",
     true},
    {"lateral growth count past N", [](Params& p) { p.rho[5] = 3; }, nullptr,
     "topo: the laterals of age 6 on age 5 reach growth count u = ", false},
    {"lateral age count past N",
     [](Params& p) {
       // The same two zeros as in the next row; T of age 2 raised to 30, past N = 20, makes the
       // age count z the first to fail instead of z2.
       p.X[0] = 0;
       p.omega[1] = 0;
       p.T[1] = 30;
     },
     nullptr, "topo: the laterals of age 2 on age 1 reach age count z = ", false},
    {"lateral running-sum age count past N",
     [](Params& p) {
       p.X[0] = 0;
       p.omega[1] = 0;
     },
     nullptr, "topo: the laterals of age 2 on age 1 reach age count z2 = ", false},
    {"reiterated growth count past N", [](Params& p) { p.delta0[0] = -30; }, nullptr,
     "topo: the reiteration of age 1 reaches growth count u = ", false},
    // Reals that bound loops or indices are refused when not finite, before
    // anything is reserved; the last age (which bears no laterals) too.
    {"T NaN", [](Params& p) { p.T[0] = kNan; }, nullptr,
     "topo: argument 5 (T) is nan for age 1; it bounds loops and indices and must be finite",
     true},
    {"T of the last age NaN", [](Params& p) { p.T[5] = kNan; }, nullptr,
     "topo: argument 5 (T) is nan for age 6", true},
    {"T minus infinity", [](Params& p) { p.T[2] = -kInf; }, nullptr,
     "topo: argument 5 (T) is -inf for age 3", true},
    {"X infinite", [](Params& p) { p.X[1] = kInf; }, nullptr,
     "topo: argument 6 (X) is inf for age 2", true},
    {"G NaN", [](Params& p) { p.G[0] = kNan; }, nullptr, "topo: argument 7 (G) is nan for age 1",
     true},
    {"G infinite without reiteration", [](Params& p) { p.G[4] = kInf; }, nullptr,
     "topo: argument 7 (G) is inf for age 5", true},
    {"tau NaN", [](Params& p) { p.tau[3] = kNan; }, nullptr,
     "topo: argument 11 (tau) is nan for age 4", true},
    {"delta0 minus infinity", [](Params& p) { p.delta0[1] = -kInf; }, nullptr,
     "topo: argument 14 (delta0) is -inf for age 2", true},
    {"delta1 NaN", [](Params& p) { p.delta1[5] = kNan; }, nullptr,
     "topo: argument 15 (delta1) is nan for age 6", true},
    {"rho infinite", [](Params& p) { p.rho[2] = kInf; }, nullptr,
     "topo: argument 16 (rho) is inf for age 3", true},
};

// Runs each row of the table in both builds, which must agree on the message and on error code
// 999.
TEST(Inttopo, RejectsCallsOutsideTheContractAndReturnsNothing) {
  for (const Rejection& c : kRejections) {
    Params p = Realistic();
    if (c.params) c.params(p);
    // The order matters: parameters are changed first and turned into arguments, then single
    // arguments are replaced, so the second kind of change is not overwritten.
    std::vector<Value> args = p.Args();
    if (c.args) c.args(args);
    for (bool windows : {false, true}) {
      const scihost::CallOutcome r = Build(windows)->Call("topo", args, 4);
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_TRUE(r.results.empty()) << c.what;
      EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.what << ": " << r.message;
      EXPECT_EQ(r.errorCode, 999) << c.what;
      if (c.beforeReserving) {
        EXPECT_EQ(CreatesInLastCall(), 0) << c.what;
      }
    }
  }
}

// Past the age count every per-age real is data only: values beyond P are
// not read, so NaN there changes nothing. One axis of three cycles, as the
// smallest request that used to run for seconds with T = NaN.
TEST(Inttopo, NonFiniteBoundsPastTheAgesAreNotRead) {
  Params p = Blank(3, 1, 1);
  p.T[0] = 1;
  p.X[0] = 1;
  std::vector<Value> args = p.Args();
  // Indices of arguments 5, 6, 7, 11, 14, 15 and 16, the seven whose values within the ages must
  // be finite.
  for (int k : {4, 5, 6, 10, 13, 14, 15}) {
    // With P = 1 only the first element belongs to an age; the NaN sits in the second.
    args[k] = Value::Matrix(1, 2, {args[k].data[0], kNan});
  }
  for (bool windows : {false, true}) {
    EXPECT_TRUE(Build(windows)->Call("topo", args, 4).ok) << windows;
    std::vector<Value> nan = args;
    // The counterpart: the same NaN within the age count has to be refused, which shows that the
    // check above passed because of the position.
    nan[4] = Value::Scalar(kNan);
    const scihost::CallOutcome r = Build(windows)->Call("topo", nan, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("topo: argument 5 (T) is nan for age 1", 0), 0u) << r.message;
  }
}

// A presence pattern is 99 steps long. With N = 99 kinds 3 and 4 would read
// step 99 of it; they are rejected only when the onset and cutoff let the
// computation need that step.
TEST(Inttopo, RejectsAPresenceStepPastThePatternOnlyWhenItIsRead) {
  // The largest step of kinds 3 and 4 is n - a + 1 = 98 - 0 + 1 = 99, one past the last step 98.
  // With S = 1 the only order is 0, so the Linux build's added order changes nothing and both
  // builds behave alike.
  Params p = Blank(99, 1, 1);
  p.T[0] = 200;
  for (int k = 0; k < 8; ++k) {
    p.R[k + 8 * 0] = 100;
    p.R[k + 8 * 2] = 100;
  }
  // Present at each step, so that only the onset and cutoff from R decide which steps are needed.
  for (double& l : p.L) l = 1;
  for (bool windows : {false, true}) {
    scihost::CallOutcome r = CallHost(Build(windows), p);
    EXPECT_FALSE(r.ok);
    // Compared whole, so the step, the age and the last step named in the message are checked too.
    EXPECT_EQ(r.message,
              "topo: argument 19 (L) would be read at creation step 99 of age 1, past its "
              "last step 98");
  }
  // Before this the cutoff was 100 + 100 - 1 = 199 and step 99 lay below it. The comparison is
  // strict, so at 99 the step is no longer needed and the same N is accepted.
  for (int k : {3, 4}) p.R[k + 8 * 2] = 0;  // cutoff: x < R2 + R0 - 1 = 99 for these kinds
  const scihost::CallOutcome r = CallHost(Build(true), p);
  EXPECT_TRUE(r.ok) << r.message;
}

// topo's arrays on the host's stack are hundreds of megabytes written and
// read in long runs: the host advises huge pages for its stack, past the
// 2 MB boundary that follows its start.
TEST(TopoHost, TheStackIsAdvisedForHugePages) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  // Finds the symbol by name in the running process, so it has to be exported to the dynamic
  // linker; a null pointer ends the test here.
  const auto* stack = static_cast<const char*>(dlsym(RTLD_DEFAULT, "stack_"));
  ASSERT_NE(stack, nullptr);
  // The advised part starts at most 2 MB after the stack's start, and advice splits a mapping in
  // two. An address 4 MB in therefore lies in the advised part, while the start itself may belong
  // to a piece without the flag.
  const auto inside = reinterpret_cast<std::uintptr_t>(stack) + (std::uintptr_t{4} << 20);
  std::ifstream maps("/proc/self/smaps");
  std::string line, flags;
  bool found = false;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    // A mapping begins with a line such as 7f00-7fff in hexadecimal. Lines such as Size: fail to
    // parse as that, and the dash check rejects a name whose first letters happen to be
    // hexadecimal digits.
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      // Set anew at each mapping's first line, so the flags taken below are those of the mapping
      // that holds the address.
      found = inside >= from && inside < to;
      continue;
    }
    if (found && line.rfind("VmFlags:", 0) == 0) flags = line;
  }
  // The kernel lists two-letter flags, hg being the huge page advice. The added space lets it
  // match at the end of the line too, and an address found in no mapping leaves flags empty and
  // fails.
  EXPECT_NE((flags + " ").find(" hg "), std::string::npos) << flags;
}

}  // namespace
}  // namespace topo_test
