// qorg through the host stand-in, in both builds: cycles that read back the
// previous one, the lag of kinds 3 and 4, the spreading of the kind-5 total,
// unread kinds, and the arguments refused before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "plugin_builds.h"
#include "sci_host.h"

namespace {

using scihost::Build;
using scihost::Value;

using test_support::kUntouched;
using test_support::Open;

// The eleven arguments of qorg; Q, R and T start at kUntouched so that every
// element a call writes can be told from one it leaves alone.
struct Amounts {
  std::vector<Value> args;
  Value& N() { return args[0]; }
  Value& q() { return args[3]; }
  Value& Cn() { return args[4]; }
  Value& D() { return args[5]; }
  Value& W() { return args[6]; }
  Value& V() { return args[7]; }
  Value& Q() { return args[8]; }
  Value& R() { return args[9]; }
  Value& T() { return args[10]; }

  Amounts(int P, int M, int K, int S, double lambda) {
    const int P2 = P;
    args = {Value::Scalar(1),
            Value::Scalar(P),
            Value::Scalar(lambda),
            Value::Matrix(1, M, std::vector<double>(static_cast<std::size_t>(M), 1.0)),
            Value::Hyper({K, P, M, M, M, P2, S}),
            Value::Hyper({K, P, M, M}),
            Value::Hyper({P, M, M, M}),
            Value::Hyper({P, M, M}),
            Value::Hyper({K - 1, P, M, M}),
            Value::Hyper({P, M, M, M}),
            Value::Hyper({K - 1, P, M})};
    for (Value* v : {&Q(), &R(), &T()}) v->data.assign(v->Count(), kUntouched);
  }

  // Runs cycle N and keeps the in/out arguments for the next one.
  scihost::CallOutcome Run(Build build, int cycle) {
    N() = Value::Scalar(cycle);
    auto r = Open(build).Call("qorg", args, 3);
    if (r.ok) {
      Q() = r.results[0];
      R() = r.results[1];
      T() = r.results[2];
    }
    return r;
  }
};

// One physiological age, three cycles: D(k, 0, a, t) = (k + 1)(a + 1) + 10 t,
// q = 2, 3, 5, every count 1 except three, and V = 0 so that nothing is spread.
Amounts ThreeCycles(int K = 8) {
  Amounts x(1, 3, K, 1, 0.25);
  x.q().data = {2, 3, 5};
  for (int k = 0; k < K; ++k)
    for (int a = 0; a < 3; ++a)
      for (int t = 0; t < 3; ++t) {
        x.D().At({k, 0, a, t}) = (k + 1) * (a + 1) + 10 * t;
        for (int m = 0; m < 3; ++m)
          for (int t2 = 0; t2 < 3; ++t2) x.Cn().At({k, 0, a, m, t2, 0, 0}) = 1;
      }
  x.Cn().At({1, 0, 0, 0, 0, 0, 0}) = 0;
  x.Cn().At({3, 0, 0, 0, 0, 0, 0}) = 2;
  x.Cn().At({4, 0, 0, 0, 0, 0, 0}) = 0;
  return x;
}

class QorgBuilds : public ::testing::TestWithParam<Build> {};

TEST_P(QorgBuilds, EachCycleReadsBackThePreviousOne) {
  Amounts x = ThreeCycles();
  ASSERT_TRUE(x.Run(GetParam(), 1).ok);
  // Kinds 0 to 2 at age 0, only where the count is positive.
  EXPECT_EQ(x.Q().At({0, 0, 0, 0}), 2.0);
  EXPECT_EQ(x.Q().At({1, 0, 0, 0}), kUntouched);
  EXPECT_EQ(x.Q().At({2, 0, 0, 0}), 6.0);
  EXPECT_EQ(x.T().At({0, 0, 0}), 2.0);
  EXPECT_EQ(x.T().At({1, 0, 0}), 0.0);
  EXPECT_EQ(x.T().At({2, 0, 0}), 6.0);
  for (int k = 3; k < 7; ++k) {
    EXPECT_EQ(x.Q().At({k, 0, 0, 0}), kUntouched) << k;
    EXPECT_EQ(x.T().At({k, 0, 0}), kUntouched) << k;
  }

  const Value afterFirst = x.Q();
  ASSERT_TRUE(x.Run(GetParam(), 2).ok);
  EXPECT_EQ(x.Q().At({0, 0, 0, 1}), 33.0);
  EXPECT_EQ(x.Q().At({0, 0, 1, 1}), 3.0 * 12 + 2);    // + Q(0, 0, 0, 0)
  EXPECT_EQ(x.Q().At({1, 0, 1, 1}), 3.0 * 14 - 1);    // + the untouched Q(1, 0, 0, 0)
  EXPECT_EQ(x.T().At({0, 0, 1}), 3.0 * (11 + 12));
  // Kinds 3 and 4: one age and one cycle back, never at age 0.
  EXPECT_EQ(x.Q().At({3, 0, 0, 1}), kUntouched);
  EXPECT_EQ(x.Q().At({3, 0, 1, 1}), 3.0 * 4);         // q[1] D(3, 0, 0, 0)
  EXPECT_EQ(x.Q().At({4, 0, 1, 1}), kUntouched);      // count 0 at age 0, cycle 0
  EXPECT_EQ(x.T().At({3, 0, 1}), 3.0 * 4 * 2);
  EXPECT_EQ(x.T().At({4, 0, 1}), 0.0);
  EXPECT_EQ(x.Q().At({5, 0, 0, 1}), kUntouched);
  EXPECT_EQ(x.Q().At({5, 0, 1, 1}), 3.0 * 22);
  EXPECT_EQ(x.T().At({5, 0, 1}), 3.0 * 6);
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(x.Q().At({k, 0, 0, 0}), afterFirst.At({k, 0, 0, 0})) << "cycle 0 rewritten";

  ASSERT_TRUE(x.Run(GetParam(), 3).ok);
  EXPECT_EQ(x.Q().At({0, 0, 2, 2}), 5.0 * 23 + 38);
  EXPECT_EQ(x.Q().At({3, 0, 1, 2}), 5.0 * 14);
  EXPECT_EQ(x.Q().At({3, 0, 2, 2}), 5.0 * 18 + 12);   // + Q(3, 0, 1, 1)
  EXPECT_EQ(x.Q().At({5, 0, 2, 2}), 5.0 * 38 + 66);
  EXPECT_EQ(x.T().At({3, 0, 2}), 5.0 * (14 + 18));
  // With V(0, n', n') = 0 nothing is spread.
  for (double r : x.R().data) EXPECT_EQ(r, kUntouched);
}

// Kinds 7 and 8 are not part of the computation: NaN there changes nothing.
TEST_P(QorgBuilds, KindsPastSixAreNotRead) {
  Amounts eight = ThreeCycles(8);
  Amounts nine = ThreeCycles(9);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 7; k < 9; ++k)
    for (int a = 0; a < 3; ++a)
      for (int t = 0; t < 3; ++t) {
        nine.D().At({k, 0, a, t}) = nan;
        for (int m = 0; m < 3; ++m) nine.Cn().At({k, 0, a, m, t, 0, 0}) = nan;
      }
  for (int cycle = 1; cycle <= 3; ++cycle) {
    ASSERT_TRUE(eight.Run(GetParam(), cycle).ok);
    ASSERT_TRUE(nine.Run(GetParam(), cycle).ok);
  }
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a)
      for (int t = 0; t < 3; ++t) {
        const double expected = k < 7 ? eight.Q().At({k, 0, a, t}) : kUntouched;
        EXPECT_EQ(nine.Q().At({k, 0, a, t}), expected) << k << a << t;
      }
  for (int k = 0; k < 8; ++k)
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(nine.T().At({k, 0, t}), k < 7 ? eight.T().At({k, 0, t}) : kUntouched);
}

// Two ages, three cycles, two orders: the spreading at N = 2 derived by hand,
// and at N = 3 (where c2 sums over more than one age) from its definition.
Amounts Spreading() {
  Amounts x(2, 3, 8, 2, 0.25);
  x.q().data = {1, 2, 4};
  for (int t = 0; t < 3; ++t) {
    x.D().At({5, 0, 0, t}) = 1;
    x.D().At({5, 1, 0, t}) = 2;
    x.D().At({5, 0, 1, t}) = 3;
    for (int b = 0; b < 2; ++b) {
      x.Cn().At({5, 0, 0, t, t, b, 0}) = 1;
      x.Cn().At({5, 0, 1, t, t, b, 0}) = 1;
    }
  }
  const double kind2[2][2] = {{1, 0.5}, {0, 0.5}};  // (r, m) at o = 0, a - 1 = 0, n' = 0
  for (int r = 0; r < 2; ++r)
    for (int m = 0; m < 2; ++m) {
      x.Cn().At({2, 0, 0, 0, 0, r, m}) = kind2[r][m];
      x.Cn().At({2, 0, 0, 0, 1, r, m}) = 1;
      x.Cn().At({2, 0, 0, 1, 1, r, m}) = 0.25 * (r + 1);
      x.Cn().At({2, 0, 1, 1, 1, r, m}) = 0.5 * (m + 1);
    }
  for (int b = 0; b < 2; ++b)
    for (int l = 0; l < 3; ++l)
      for (int a = 0; a < 3; ++a) x.W().At({b, l, a, a}) = 2 + 4 * b + l + a;
  x.V().At({0, 0, 0}) = 4;
  x.V().At({0, 1, 1}) = 8;
  return x;
}

TEST_P(QorgBuilds, SpreadsTheKindFiveTotal) {
  Amounts x = Spreading();
  ASSERT_TRUE(x.Run(GetParam(), 1).ok);
  ASSERT_TRUE(x.Run(GetParam(), 2).ok);
  // s5 = T(5, 0, 1) + T(5, 1, 1) = 2 + 4, c2 = 2, p = 0.25 W / 4.
  EXPECT_EQ(x.R().At({0, 1, 1, 1}), 0.75 * 6 / 2 + 0.125 * 6);
  EXPECT_EQ(x.R().At({1, 1, 1, 1}), 0.75 * 6 / 2 + 0.375 * 6);
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(x.R().At({b, 0, 1, 1}), kUntouched) << "l = 0 is never written";
    EXPECT_EQ(x.R().At({b, 1, 0, 1}), kUntouched) << "a = 0 spreads nothing";
  }

  ASSERT_TRUE(x.Run(GetParam(), 3).ok);
  const double lambda = 0.25;
  double s5 = 0;
  for (int o = 0; o < 2; ++o) s5 += x.T().At({5, o, 2});
  const double V0 = x.V().At({0, 1, 1});
  for (int a = 1; a <= 2; ++a)
    for (int l = 1; l <= a; ++l)
      for (int b = 0; b < 2; ++b) {
        double c2 = 0;
        for (int o = 0; o < l; ++o)
          for (int r = 0; r < 2; ++r)
            for (int m = 0; m < 2; ++m) c2 += x.Cn().At({2, 0, o, a - 1, 1, r, m});
        ASSERT_GT(c2, 0);
        const double p = lambda * x.W().At({b, l - 1, a - 1, a - 1}) / V0;
        EXPECT_EQ(x.R().At({b, l, a, 2}), (1 - lambda) * s5 / c2 + p * s5)
            << "b " << b << " l " << l << " a " << a;
      }
}

struct SpreadGate {
  const char* name;
  double V0;         ///< V(0, 0, 0), the divisor at N = 2
  bool kind2Counted;
  bool spreads;
};

TEST_P(QorgBuilds, SpreadingGates) {
  const SpreadGate cases[] = {
      {"no kind-2 organ: R = lambda W / V", 4, false, true},
      {"V = 0 skips the spreading", 0, true, false},
      {"V < 0 skips the spreading", -1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Amounts x = Spreading();
    x.V().At({0, 0, 0}) = c.V0;
    if (!c.kind2Counted)
      for (int r = 0; r < 2; ++r)
        for (int m = 0; m < 2; ++m) x.Cn().At({2, 0, 0, 0, 0, r, m}) = 0;
    ASSERT_TRUE(x.Run(GetParam(), 1).ok);
    ASSERT_TRUE(x.Run(GetParam(), 2).ok);
    EXPECT_EQ(x.R().At({0, 1, 1, 1}), c.spreads ? 0.125 : kUntouched);
    EXPECT_EQ(x.R().At({1, 1, 1, 1}), c.spreads ? 0.375 : kUntouched);
  }
}

TEST_P(QorgBuilds, CountsOtherThanElevenAndThreeAreRefused) {
  Amounts x = ThreeCycles();
  std::vector<Value> ten(x.args.begin(), x.args.end() - 1);
  std::vector<Value> twelve = x.args;
  twelve.push_back(Value::Scalar(0));
  EXPECT_FALSE(Open(GetParam()).Call("qorg", ten, 3).ok);
  EXPECT_FALSE(Open(GetParam()).Call("qorg", twelve, 3).ok);
  EXPECT_FALSE(Open(GetParam()).Call("qorg", x.args, 2).ok);
  EXPECT_TRUE(Open(GetParam()).Call("qorg", x.args, 3).ok);
}

struct Refusal {
  const char* expected;  ///< start of the message
  void (*spoil)(Amounts&);
};

TEST_P(QorgBuilds, ArgumentsOutsideTheArraysAreRefused) {
  const Refusal cases[] = {
      {"qorg: argument 1 (N)", [](Amounts& x) { x.N() = Value::Scalar(0); }},
      {"qorg: argument 1 (N)", [](Amounts& x) { x.N() = Value::Scalar(4); }},
      {"qorg: argument 1 (N)", [](Amounts& x) { x.N() = Value::Scalar(std::nan("")); }},
      {"qorg: argument 1 (N)", [](Amounts& x) { x.N() = Value::Hyper({1, 1, 2}, {2, 2}); }},
      {"qorg: argument 2 (P)", [](Amounts& x) { x.args[1] = Value::Scalar(2); }},
      {"qorg: argument 2 (P)", [](Amounts& x) { x.args[1] = Value::Scalar(-1); }},
      {"qorg: argument 3 (lambda)", [](Amounts& x) { x.args[2] = Value::Text("0.5"); }},
      {"qorg: argument 3 (lambda)", [](Amounts& x) { x.args[2] = Value::Matrix(0, 0, {}); }},
      {"qorg: argument 4 (q)", [](Amounts& x) { x.q() = Value::Matrix(1, 2, {2, 3}); }},
      {"qorg: argument 5 (Cn)", [](Amounts& x) { x.Cn() = Value::Matrix(8, 1, std::vector<double>(8)); }},
      {"qorg: argument 5 (Cn)", [](Amounts& x) { x.Cn() = Value::Hyper({8, 1, 3, 3, 3, 1, 1, 2}); }},
      {"qorg: argument 6 (D)", [](Amounts& x) { x.D() = Value::Hyper({7, 1, 3, 3}); }},
      {"qorg: argument 5 (Cn)", [](Amounts& x) { x.Cn() = Value::Hyper({9, 1, 3, 3, 3, 1, 1}); }},
      {"qorg: argument 6 (D)", [](Amounts& x) { x.D() = Value::Hyper({8, 1, 3, 2}); }},
      {"qorg: argument 7 (W)", [](Amounts& x) { x.W() = Value::Hyper({1, 3, 3, 1}); }},
      {"qorg: argument 8 (V)", [](Amounts& x) { x.V() = Value::Hyper({1, 2, 2}); }},
      {"qorg: argument 9 (Q)", [](Amounts& x) { x.Q() = Value::Hyper({8, 1, 3, 3}); }},
      {"qorg: argument 9 (Q)", [](Amounts& x) { x.Q() = Value::Hyper({7, 1, 3, 2}); }},
      {"qorg: argument 10 (R)", [](Amounts& x) { x.R() = Value::Hyper({1, 3, 3, 2}); }},
      {"qorg: argument 11 (T)", [](Amounts& x) { x.T() = Value::Hyper({7, 1, 2}); }},
      {"qorg: argument 11 (T)", [](Amounts& x) { x.T() = Value::Hyper({7, 1, 3, 3}); }},
  };
  for (const auto& c : cases) {
    Amounts x = ThreeCycles();
    x.V().data.assign(x.V().Count(), 1.0);  // so that the spreading would run
    x.N() = Value::Scalar(3);
    c.spoil(x);
    const auto r = Open(GetParam()).Call("qorg", x.args, 3);
    EXPECT_FALSE(r.ok) << c.expected;
    EXPECT_EQ(r.message.rfind(c.expected, 0), 0u) << r.message;
    EXPECT_TRUE(r.results.empty());
  }
}

// Without physiological ages no element exists to be computed: the call
// reads nothing (empty arrays, whatever the other dimensions say) and gives
// its three in/out arguments back as they were.
TEST_P(QorgBuilds, NoAgesReadAndWriteNothing) {
  struct Case {
    const char* name;
    std::vector<int> Cn, V;
  };
  const Case cases[] = {
      {"orders and ages of Cn one each", {8, 0, 2, 2, 2, 1, 1}, {1, 2, 2}},
      {"many orders and ages of Cn", {8, 0, 2, 2, 2, 300, 300}, {1, 2, 2}},
      {"V empty as well", {8, 0, 2, 2, 2, 1, 1}, {0, 2, 2}},
  };
  for (const Case& c : cases) {
    for (int cycle : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", N = " + std::to_string(cycle));
      std::vector<Value> args = {Value::Scalar(cycle), Value::Scalar(0), Value::Scalar(0.5),
                                 Value::Matrix(1, 2, {1, 1}), Value::Hyper(c.Cn),
                                 Value::Hyper({8, 0, 2, 2}), Value::Hyper({0, 2, 2, 2}),
                                 Value::Hyper(c.V), Value::Hyper({7, 0, 2, 2}),
                                 Value::Hyper({0, 2, 2, 2}), Value::Hyper({7, 0, 2})};
      if (args[7].Count() > 0) args[7].data.assign(args[7].Count(), 1.0);  // would spread
      const auto r = Open(GetParam()).Call("qorg", args, 3);
      ASSERT_TRUE(r.ok) << r.message;
      ASSERT_EQ(r.results.size(), 3u);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(r.results[k], args[8 + k]) << k;
    }
  }
}

// Zero divisors are not errors: an organ weight of inf gives inf, not a refusal.
TEST_P(QorgBuilds, NonFiniteWeightsAreComputedNotRefused) {
  Amounts x = ThreeCycles();
  x.D().At({0, 0, 0, 0}) = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(x.Run(GetParam(), 1).ok);
  EXPECT_EQ(x.Q().At({0, 0, 0, 0}), std::numeric_limits<double>::infinity());
}

INSTANTIATE_TEST_SUITE_P(, QorgBuilds, ::testing::Values(Build::Linux, Build::Windows),
                         [](const ::testing::TestParamInfo<Build>& p) {
                           return p.param == Build::Windows ? "Windows" : "Linux";
                         });

TEST(QorgKernel, ExportedByTheWindowsBuildOnly) {
  for (const auto& [build, exported] : {std::pair{Build::Windows, true},
                                        std::pair{Build::Linux, false}}) {
    EXPECT_EQ(test_support::Symbol(build, "qorg") != nullptr, exported);
    EXPECT_NE(test_support::Symbol(build, "intqorg"), nullptr);
  }
}

}  // namespace
