// sizorg through the host stand-in, in both builds: the history H and the
// increment of Z2 across cycles, the lag of kinds 3 and 4, the allometric
// split, the Windows build's rule for early organs, counts and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugin_builds.h"
#include "sci_host.h"

namespace {

using scihost::Build;
using scihost::Value;

using test_support::kUntouched;
using test_support::Open;

Value Vec(std::vector<double> v) {
  const int n = static_cast<int>(v.size());
  return Value::Matrix(1, n, std::move(v));
}

// The arguments of sizorg (22 in the Windows build, 20 in the Linux build).
// Every output starts at kUntouched.
struct Sizes {
  Build build;
  std::vector<Value> args;
  Value& N() { return args[0]; }
  Value& Vector(int arg) { return args[static_cast<std::size_t>(arg - 1)]; }
  Value& Q() { return args[10]; }
  Value& R() { return args[11]; }
  Value& Y(int k) { return args[static_cast<std::size_t>(12 + k)]; }  // Y0 Y1 Z1 Y2 Y3 Y4
  Value& H() { return args[18]; }
  Value& Z2() { return args[19]; }

  Sizes(Build b, int P, int M, double theta = 0, double phi = 1) : build(b) {
    const auto one = [P](double v) { return Vec(std::vector<double>(static_cast<std::size_t>(P), v)); };
    // r2 r3 r4 e2 c2 e1 c1 r0
    args = {Value::Scalar(1), Value::Scalar(P), one(3), one(2), one(4), one(0), one(4),
            one(0.5), one(9), one(2), Value::Hyper({5, P, M, M}), Value::Hyper({P, M, M, M})};
    for (int k = 0; k < 6; ++k) args.push_back(Value::Hyper({P, M, M}));
    args.push_back(Value::Hyper({P, M, M, M}));
    args.push_back(Value::Hyper({P, M, M, M}));
    for (std::size_t k = 12; k < 20; ++k) args[k].data.assign(args[k].Count(), kUntouched);
    if (b == Build::Windows) {
      args.push_back(Value::Scalar(theta));
      args.push_back(Value::Scalar(phi));
    }
  }

  // Runs cycle N and keeps the eight outputs for the next one.
  scihost::CallOutcome Run(int cycle) {
    N() = Value::Scalar(cycle);
    auto r = Open(build).Call("sizorg", args, 8);
    if (r.ok)
      for (std::size_t k = 0; k < 8; ++k) args[12 + k] = r.results[k];
    return r;
  }
};

// Amounts with w2 / r2 = 1 so that Y2 = sqrt(c2) = 2 and x = 1 / 2.
void FillAmounts(Sizes& s, int P, int M) {
  for (int j = 0; j < P; ++j)
    for (int i = 0; i < M; ++i)
      for (int t = 0; t < M; ++t) {
        s.Q().At({0, j, i, t}) = 6;
        s.Q().At({1, j, i, t}) = 4;
        s.Q().At({2, j, i, t}) = 3;
        s.Q().At({3, j, i, t}) = 10 * i + t;
        s.Q().At({4, j, i, t}) = 100 * i + t;
      }
}

class SizorgBuilds : public ::testing::TestWithParam<Build> {};

TEST_P(SizorgBuilds, HistoryAndIncrementAcrossCycles) {
  Sizes s(GetParam(), 1, 3, 0.0, 1.0);
  FillAmounts(s, 1, 3);
  // Call N sees R(0, i, o, N - 1) = 100 N + 10 i + o and garbage in other
  // cycles, which must not reach H.
  const auto spread = [&](int cycle) {
    for (int i = 0; i < 3; ++i)
      for (int o = 0; o < 3; ++o)
        for (int t = 0; t < 3; ++t)
          s.R().At({0, i, o, t}) = t == cycle - 1 ? 100.0 * cycle + 10 * i + o : -7777;
  };
  spread(1);
  ASSERT_TRUE(s.Run(1).ok);
  EXPECT_EQ(s.Z2().At({0, 0, 0, 0}), 0.5 + 100.0 / 2);
  EXPECT_EQ(s.Y(4).At({0, 0, 0}), kUntouched) << "Y3 is not written at N = 1";
  spread(2);
  ASSERT_TRUE(s.Run(2).ok);
  spread(3);
  ASSERT_TRUE(s.Run(3).ok);

  for (int i = 0; i < 3; ++i)
    for (int o = 0; o < 3; ++o)
      for (int t = 0; t < 3; ++t)
        EXPECT_EQ(s.H().At({0, i, o, t}),
                  i <= t && o <= t ? 100.0 * (t + 1) + 10 * i + o : kUntouched)
            << i << o << t;
  // s = sum over o of H(0, i - o, t - o, 2 - o); Z2 = 1/2 + s / 2.
  EXPECT_EQ(s.Z2().At({0, 0, 0, 2}), 0.5 + 300.0 / 2);
  EXPECT_EQ(s.Z2().At({0, 0, 2, 2}), 0.5 + 302.0 / 2);
  EXPECT_EQ(s.Z2().At({0, 1, 2, 2}), 0.5 + (312.0 + 201) / 2);
  EXPECT_EQ(s.Z2().At({0, 2, 2, 2}), 0.5 + (322.0 + 211 + 100) / 2);
  EXPECT_EQ(s.Z2().At({0, 1, 1, 2}), 0.5 + (311.0 + 200) / 2);
  EXPECT_EQ(s.Z2().At({0, 1, 0, 2}), kUntouched) << "t < i is left alone";
  EXPECT_EQ(s.Z2().At({0, 2, 1, 2}), kUntouched) << "t < i is left alone";
  EXPECT_EQ(s.Z2().At({0, 1, 1, 1}), 0.5 + (211.0 + 100) / 2) << "cycle 1 as N = 2 left it";
}

TEST_P(SizorgBuilds, SizesOfOneCycle) {
  Sizes s(GetParam(), 2, 3, 0.0, 1.0);
  FillAmounts(s, 2, 3);
  s.Q().At({2, 1, 0, 1}) = 0;    // no kind-2 amount: Y2 = 0 and Z2 = 0
  s.Q().At({1, 1, 1, 1}) = -1;   // no kind-1 amount: Y1 = Z1 = 0
  ASSERT_TRUE(s.Run(1).ok);
  ASSERT_TRUE(s.Run(2).ok);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s.Y(0).At({j, i, 1}), 3.0);
      if (j == 1 && i == 1) {
        EXPECT_EQ(s.Y(1).At({j, i, 1}), 0.0);
        EXPECT_EQ(s.Y(2).At({j, i, 1}), 0.0);
      } else {
        // The two sizes multiply to the amount; their ratio is c1 w1^e1.
        const double y1 = s.Y(1).At({j, i, 1}), z1 = s.Y(2).At({j, i, 1});
        EXPECT_NEAR(y1 * z1, 4.0, 1e-14);
        EXPECT_NEAR(y1 / z1, 9.0 * std::pow(4.0, 0.5), 1e-13);
      }
      EXPECT_EQ(s.Y(3).At({j, i, 1}), j == 1 && i == 0 ? 0.0 : 2.0);
    }
  for (int t = 0; t < 2; ++t) EXPECT_EQ(s.Z2().At({1, 0, t, 1}), 0.0);
  // Kinds 3 and 4 one age and one cycle back: Q(3, j, 1, 1) / r3 into Y3(j, 0, 0).
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(s.Y(4).At({j, 0, 0}), (10.0 + 1) / 2);
    EXPECT_EQ(s.Y(5).At({j, 0, 0}), (100.0 + 1) / 4);
    EXPECT_EQ(s.Y(4).At({j, 1, 0}), kUntouched);
    EXPECT_EQ(s.Y(4).At({j, 0, 1}), kUntouched);
  }
}

// Zero divisors and non-positive coefficients give IEEE values, not refusals.
TEST_P(SizorgBuilds, ZeroDivisorsGiveInfinitiesAndNaN) {
  Sizes s(GetParam(), 1, 2);
  FillAmounts(s, 1, 2);
  s.Vector(10) = Vec({0});    // r0
  s.Vector(9) = Vec({-1});    // c1
  ASSERT_TRUE(s.Run(1).ok);
  EXPECT_EQ(s.Y(0).At({0, 0, 0}), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(s.Y(1).At({0, 0, 0})));
  EXPECT_TRUE(std::isnan(s.Y(2).At({0, 0, 0})));
}

TEST_P(SizorgBuilds, ArgumentCountOfTheOtherBuildIsRefused) {
  const int own = GetParam() == Build::Windows ? 22 : 20;
  for (int count : {20, 21, 22}) {
    Sizes s(GetParam(), 1, 2);
    FillAmounts(s, 1, 2);
    s.args.resize(22, Value::Scalar(1));
    s.args.resize(static_cast<std::size_t>(count));
    const auto r = s.Run(1);
    EXPECT_EQ(r.ok, count == own) << count << " arguments: " << r.message;
  }
  Sizes s(GetParam(), 1, 2);
  EXPECT_FALSE(Open(GetParam()).Call("sizorg", s.args, 7).ok);
}

struct Refusal {
  const char* expected;  ///< start of the message
  void (*spoil)(Sizes&);
  bool windowsOnly = false;
};

TEST_P(SizorgBuilds, ArgumentsOutsideTheArraysAreRefused) {
  const Refusal cases[] = {
      {"sizorg: argument 1 (N)", [](Sizes& s) { s.N() = Value::Scalar(0); }},
      {"sizorg: argument 1 (N)", [](Sizes& s) { s.N() = Value::Scalar(4); }},
      {"sizorg: argument 1 (N)", [](Sizes& s) { s.N() = Value::Scalar(std::nan("")); }},
      {"sizorg: argument 1 (N)", [](Sizes& s) { s.N() = Value::Hyper({1, 1, 2}); }},
      {"sizorg: argument 2 (P)", [](Sizes& s) { s.args[1] = Value::Text("1"); }},
      {"sizorg: argument 3 (r2)", [](Sizes& s) { s.args[1] = Value::Scalar(2); }},
      {"sizorg: argument 2 (P)", [](Sizes& s) {
         s.args[1] = Value::Scalar(2);
         for (int k = 3; k <= 10; ++k) s.Vector(k) = Vec({1, 1});
       }},
      {"sizorg: argument 10 (r0)", [](Sizes& s) { s.Vector(10) = Value::Hyper({1, 1, 1}); }},
      {"sizorg: argument 10 (r0)", [](Sizes& s) { s.Vector(10) = Value::Matrix(1, 0, {}); }},
      {"sizorg: argument 11 (Q)", [](Sizes& s) { s.Q() = Value::Hyper({4, 1, 3, 3}); }},
      {"sizorg: argument 11 (Q)", [](Sizes& s) { s.Q() = Value::Hyper({5, 1, 3, 3, 2}); }},
      {"sizorg: argument 11 (Q)", [](Sizes& s) { s.Q() = Value::Hyper({5, 1, 3, 1}); }},
      {"sizorg: argument 12 (R)", [](Sizes& s) { s.R() = Value::Matrix(3, 3, std::vector<double>(9)); }},
      {"sizorg: argument 12 (R)", [](Sizes& s) { s.R() = Value::Hyper({1, 3, 3, 1}); }},
      {"sizorg: argument 13 (Y0)", [](Sizes& s) { s.Y(0) = Value::Hyper({1, 3, 3, 2}); }},
      {"sizorg: argument 16 (Y2)", [](Sizes& s) { s.Y(3) = Value::Hyper({1, 3, 1}); }},
      {"sizorg: argument 17 (Y3)", [](Sizes& s) { s.Y(4) = Value::Hyper({1, 0, 3}); }},
      {"sizorg: argument 19 (H)", [](Sizes& s) { s.H() = Value::Hyper({1, 3, 3, 1}); }},
      {"sizorg: argument 20 (Z2)", [](Sizes& s) { s.Z2() = Value::Hyper({1, 3, 2, 2}); }},
      {"sizorg: argument 21 (theta)", [](Sizes& s) { s.args[20] = Value::Text("1"); }, true},
      {"sizorg: argument 22 (phi)", [](Sizes& s) { s.args[21] = Value::Matrix(0, 1, {}); }, true},
  };
  for (const auto& c : cases) {
    if (c.windowsOnly && GetParam() != Build::Windows) continue;
    Sizes s(GetParam(), 1, 3);
    FillAmounts(s, 1, 3);
    c.spoil(s);
    if (s.N() == Value::Scalar(1)) s.N() = Value::Scalar(2);
    const auto r = Open(GetParam()).Call("sizorg", s.args, 8);
    EXPECT_FALSE(r.ok) << c.expected;
    EXPECT_EQ(r.message.rfind(c.expected, 0), 0u) << r.message;
    EXPECT_TRUE(r.results.empty());
  }
}

// Without physiological ages there is nothing to size: the call gives its
// outputs back as they were, and its time does not grow with N (here bound
// only by a dimension of arrays that hold nothing).
TEST_P(SizorgBuilds, NoAgesWriteNothing) {
  for (int M : {2, 2000000000}) {
    SCOPED_TRACE(M);
    std::vector<Value> args = {Value::Scalar(M), Value::Scalar(0)};
    for (int k = 0; k < 8; ++k) args.push_back(Value::Matrix(1, 0, {}));
    args.push_back(Value::Hyper({5, 0, M, M}));
    args.push_back(Value::Hyper({0, M, M, M}));
    for (int k = 0; k < 6; ++k) args.push_back(Value::Hyper({0, M, M}));
    for (int k = 0; k < 2; ++k) args.push_back(Value::Hyper({0, M, M, M}));
    if (GetParam() == Build::Windows) {
      args.push_back(Value::Scalar(0));
      args.push_back(Value::Scalar(1));
    }
    const auto r = Open(GetParam()).Call("sizorg", args, 8);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.results.size(), 8u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.results[k], args[12 + k]) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(, SizorgBuilds, ::testing::Values(Build::Linux, Build::Windows),
                         [](const ::testing::TestParamInfo<Build>& p) {
                           return p.param == Build::Windows ? "Windows" : "Linux";
                         });

// At N = 2 the organs of age 1 appeared in cycle 1 and those of age 0 in
// cycle 2; those with N - i <= theta take phi e2 and phi c2.
TEST(SizorgWindowsRule, EarlyOrgansAtTheBoundaries) {
  struct Case {
    double theta;
    bool early[2];  ///< by organ age i
  };
  const Case cases[] = {{0.999, {false, false}}, {1.0, {false, true}}, {1.5, {false, true}},
                        {2.0, {true, true}},     {7.0, {true, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theta);
    Sizes s(Build::Windows, 1, 2, c.theta, 0.5);
    FillAmounts(s, 1, 2);
    // v = w2 / r2 = 4 with e2 = 1, c2 = 4: 4^1 * 2 = 8 and 4^0 / 2; early
    // organs take e = 0.5, g = 2: 4^0.75 * sqrt(2) = 4 and 4^0.25 / sqrt(2) = 1.
    s.Vector(6) = Vec({1});
    for (int i = 0; i < 2; ++i)
      for (int t = 0; t < 2; ++t) s.Q().At({2, 0, i, t}) = 12;
    ASSERT_TRUE(s.Run(1).ok);
    ASSERT_TRUE(s.Run(2).ok);
    for (int i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ(s.Y(3).At({0, i, 1}), c.early[i] ? 4.0 : 8.0) << i;
      // R is 0, so Z2 is the second size x alone.
      EXPECT_DOUBLE_EQ(s.Z2().At({0, i, 1, 1}), c.early[i] ? 1.0 : 0.5) << i;
    }
  }
}

TEST(SizorgLinuxRule, NoEarlyOrganRule) {
  Sizes s(Build::Linux, 1, 2);
  FillAmounts(s, 1, 2);
  s.Vector(6) = Vec({1});
  for (int i = 0; i < 2; ++i)
    for (int t = 0; t < 2; ++t) s.Q().At({2, 0, i, t}) = 12;
  ASSERT_TRUE(s.Run(1).ok);
  ASSERT_TRUE(s.Run(2).ok);
  EXPECT_EQ(s.Y(3).At({0, 0, 1}), 8.0);
  EXPECT_EQ(s.Y(3).At({0, 1, 1}), 8.0);
}

}  // namespace
