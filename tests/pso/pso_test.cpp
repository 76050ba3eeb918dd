// PSO_fit through the host stand-in (Windows build): the draws of a known
// seed, seeding when the clock's second changes, the phases of an iteration, ties, bounds,
// empty swarms, refusals, and a fit driven to the minimum of a shifted sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "plugin_builds.h"
#include "sci_host.h"

// The host fixes the clock the Windows build seeds from, and counts how often
// the build reads it.
namespace {

using scihost::Build;
using scihost::Plugin;
using scihost::Value;

constexpr double kUnit = 1.0 / 32767.0;

Plugin& Windows() { return test_support::Open(Build::Windows); }

Value Col(std::vector<double> v) {
  const int n = static_cast<int>(v.size());
  return Value::Matrix(n, 1, std::move(v));
}

Value Row(std::vector<double> v) {
  const int n = static_cast<int>(v.size());
  return Value::Matrix(1, n, std::move(v));
}

// The twelve arguments; particle j is column j of X, V and B.
struct Swarm {
  int D, S;
  std::vector<Value> args;
  Value& X() { return args[0]; }
  Value& V() { return args[1]; }
  Value& B() { return args[2]; }
  Value& f() { return args[3]; }
  Value& fb() { return args[7]; }
  double& x(int i, int j) { return X().data[static_cast<std::size_t>(i + D * j)]; }
  double& v(int i, int j) { return V().data[static_cast<std::size_t>(i + D * j)]; }
  double& b(int i, int j) { return B().data[static_cast<std::size_t>(i + D * j)]; }
  int g() const { return static_cast<int>(args[6].data.at(0)); }

  Swarm(int d, int s, int it, int itmax, int g0) : D(d), S(s) {
    const auto zeros = [](int r, int c) {
      return Value::Matrix(r, c, std::vector<double>(static_cast<std::size_t>(r * c)));
    };
    const auto all = [d](double x) { return Col(std::vector<double>(static_cast<std::size_t>(d), x)); };
    args = {zeros(d, s), zeros(d, s), zeros(d, s), Row(std::vector<double>(static_cast<std::size_t>(s))),
            Value::Scalar(it), Value::Scalar(itmax), Value::Scalar(g0),
            Row(std::vector<double>(static_cast<std::size_t>(s))), all(100), all(-100),
            all(-100), all(100)};
  }

  void Bounds(double vmin, double vmax, double xmin, double xmax) {
    args[8] = Col(std::vector<double>(static_cast<std::size_t>(D), vmax));
    args[9] = Col(std::vector<double>(static_cast<std::size_t>(D), vmin));
    args[10] = Col(std::vector<double>(static_cast<std::size_t>(D), xmin));
    args[11] = Col(std::vector<double>(static_cast<std::size_t>(D), xmax));
  }

  // One iteration at the given clock second, which the host fixes (making
  // the build seed again, as the first call at that second does); the results
  // go back into the arguments, as a fitting script passes them on.
  scihost::CallOutcome Step(time_t second) {
    EXPECT_TRUE(Windows().FixClock(second));
    return Continue();
  }

  // One iteration with the clock as it stands: in the second of the last
  // seeding the draws go on where they stopped.
  scihost::CallOutcome Continue() {
    auto r = Windows().Call("PSO_fit", args, 6);
    if (r.ok) {
      static const int position[6] = {3, 2, 4, 7, 8, 1};
      for (int k = 0; k < 6; ++k) args[static_cast<std::size_t>(position[k] - 1)] = r.results[static_cast<std::size_t>(k)];
    }
    return r;
  }
};

TEST(PsoGenerator, MovesWithTheDrawsOfTheSeed) {
  // Seed 1 draws 41, 18467, 6334, 26500 for particle 0, then 19169, 15724,
  // 11478, 29358 for particle 1; both take column 0 as reference.
  Swarm s(1, 2, 2, 4, 0);
  s.x(0, 0) = 0;
  s.x(0, 1) = 4;
  s.b(0, 0) = 1;
  s.b(0, 1) = 2;
  s.v(0, 0) = 0.5;
  s.v(0, 1) = -0.25;
  s.f().data = {10, 10};
  s.fb().data = {5, 5};
  ASSERT_TRUE(s.Step(1).ok);

  const double w = 2 * (0.9 - 0.7) / 4 + 0.7;
  double a = (18467 * kUnit) * (0.0 - 0.0) * 0.6;
  a = a + (1.0 - 0.0) * (6334 * kUnit) * 0.5;
  const double v0 = a + (1.0 - 0.0) * (26500 * kUnit) * 0.5 + w * 0.5;
  const double x0 = v0 + 0.0;
  a = (15724 * kUnit) * (x0 - 4.0) * 0.6;
  a = a + (1.0 - 4.0) * (11478 * kUnit) * 0.5;
  const double v1 = a + (2.0 - 4.0) * (29358 * kUnit) * 0.5 + w * -0.25;
  EXPECT_EQ(s.v(0, 0), v0);
  EXPECT_EQ(s.x(0, 0), x0);
  EXPECT_EQ(s.v(0, 1), v1);
  EXPECT_EQ(s.x(0, 1), v1 + 4.0);
  EXPECT_EQ(s.b(0, 0), 1.0);
  EXPECT_EQ(s.g(), 0);
  EXPECT_EQ(s.f().data, (std::vector<double>{10, 10}));
}

// Fixing the clock makes the next call seed from it, so a fixed second
// repeats its draws and another second draws others.
TEST(PsoGenerator, ReseededWhenTheClockIsFixed) {
  Swarm first(2, 3, 1, 5, 0);
  for (int j = 0; j < 3; ++j) first.x(0, j) = first.x(1, j) = j;
  Swarm again = first, later = first;
  ASSERT_TRUE(first.Step(1000).ok);
  ASSERT_TRUE(again.Step(1000).ok);
  ASSERT_TRUE(later.Step(1001).ok);
  EXPECT_EQ(first.X(), again.X());
  EXPECT_EQ(first.V(), again.V());
  EXPECT_NE(first.V(), later.V());
}

// Two calls in the same second do not repeat each other's draws; forgetting
// the seed (what fixing the clock does) makes the second repeat itself.
TEST(PsoGenerator, TwoCallsInOneSecondDrawDifferently) {
  Swarm start(2, 3, 1, 5, 0);
  for (int j = 0; j < 3; ++j) start.x(0, j) = start.x(1, j) = j;
  Swarm first = start, sameSecond = start, forgotten = start;
  ASSERT_TRUE(first.Step(1000).ok);
  ASSERT_TRUE(sameSecond.Continue().ok);
  EXPECT_NE(first.V(), sameSecond.V());
  test_support::Function<void (*)()>(Build::Windows, "pso_forget_seed")();
  ASSERT_TRUE(forgotten.Continue().ok);
  EXPECT_EQ(forgotten.V(), first.V());
  EXPECT_EQ(forgotten.X(), first.X());
}

// Within a second the next call takes the next draws of the same sequence:
// seed 1 draws 41, 18467, 6334, 26500, then 19169, 15724, 11478, 29358.
TEST(PsoGenerator, ASecondCallInTheSameSecondContinuesTheSequence) {
  const auto one = [] {
    Swarm s(1, 1, 2, 4, 0);
    s.b(0, 0) = 1;
    s.f().data = {10};
    s.fb().data = {5};
    return s;
  };
  Swarm a = one(), b = one();
  ASSERT_TRUE(a.Step(1).ok);
  ASSERT_TRUE(b.Continue().ok);
  const double w = 2 * (0.9 - 0.7) / 4 + 0.7;
  const auto velocity = [&](int r2, int r3) {
    const double v = (1.0 - 0.0) * (r2 * kUnit) * 0.5;
    return v + (1.0 - 0.0) * (r3 * kUnit) * 0.5 + w * 0.0;
  };
  EXPECT_EQ(a.v(0, 0), velocity(6334, 26500));
  EXPECT_EQ(b.v(0, 0), velocity(11478, 29358));
}

// A draw of 32767 names column S; the last particle is taken instead.
TEST(PsoGenerator, TopDrawTakesTheLastParticleAsReference) {
  Swarm s(1, 2, 2, 3, 0);
  s.x(0, 1) = 10;
  s.b(0, 1) = 10;  // B = X: only the reference term moves particle 0
  s.fb().data = {1, 1};
  s.f().data = {1, 1};
  ASSERT_TRUE(s.Step(30091).ok);  // first draws 32767, 17856
  EXPECT_EQ(s.v(0, 0), (17856 * kUnit) * (10.0 - 0.0) * 0.6);
}

struct Phase {
  const char* name;
  int it, itmax;
  std::vector<double> fb;  ///< expected
  int g;                   ///< expected
  bool bestsCopied;        ///< columns of X copied into B
  bool moved;
};

TEST(PsoPhases, FirstLastAndPastTheLastIteration) {
  const Phase phases[] = {
      {"it = 1: fb from f, no strict improvement", 1, 3, {3, 1}, 0, false, true},
      {"it = itmax: best update only", 3, 3, {3, 1}, 1, true, false},
      {"it > itmax: nothing but g", 4, 3, {5, 5}, 0, false, false},
  };
  for (const auto& p : phases) {
    SCOPED_TRACE(p.name);
    Swarm s(2, 2, p.it, p.itmax, 0);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        s.x(i, j) = 1 + i + 2 * j;
        s.v(i, j) = 0.5;
      }
    s.f().data = {3, 1};
    s.fb().data = {5, 5};
    Swarm before = s;
    const long long calls = Windows().FixedClockReads();
    ASSERT_TRUE(s.Step(7).ok);
    EXPECT_EQ(Windows().FixedClockReads(), calls + 1) << "seeded once, whatever the phase";
    EXPECT_EQ(s.fb().data, p.fb);
    EXPECT_EQ(s.g(), p.g);
    EXPECT_EQ(s.B(), p.bestsCopied ? before.X() : before.B());
    EXPECT_EQ(s.X() != before.X(), p.moved);
    EXPECT_EQ(s.V() != before.V(), p.moved);
    EXPECT_EQ(s.f(), before.f());
  }
}

TEST(PsoPhases, TiesKeepTheEarlierBest) {
  struct Tie {
    std::vector<double> f, fb, fbAfter;
    int g;
    std::vector<bool> copied;
  };
  const Tie ties[] = {
      // Equal to its best: no update; equal to the best of g: g stays.
      {{4, 4, 4}, {4, 6, 6}, {4, 4, 4}, 0, {false, true, true}},
      // Two equal improvements: the earlier one becomes g.
      {{5, 3, 3}, {5, 9, 9}, {5, 3, 3}, 1, {false, true, true}},
  };
  for (const auto& t : ties) {
    Swarm s(1, 3, 2, 2, 0);
    for (int j = 0; j < 3; ++j) s.x(0, j) = 10 + j;
    s.f().data = t.f;
    s.fb().data = t.fb;
    ASSERT_TRUE(s.Step(7).ok);
    EXPECT_EQ(s.fb().data, t.fbAfter);
    EXPECT_EQ(s.g(), t.g);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(s.b(0, j), t.copied[static_cast<std::size_t>(j)] ? 10.0 + j : 0.0);
  }
}

TEST(PsoBounds, VelocityAndPositionLimits) {
  struct Case {
    const char* name;
    double vmin, vmax, xmin, xmax;
    double v, x;  ///< expected, from X = 1
  };
  const Case cases[] = {
      {"lands exactly on xmax", 0.5, 0.5, -5, 1.5, 0.5, 1.5},
      {"lands exactly on xmin", -0.5, -0.5, 0.5, 5, -0.5, 0.5},
      {"past xmax: stays, keeps the velocity", 0.5, 0.5, -5, 1.25, 0.5, 1},
      {"past xmin: stays, keeps the velocity", -0.5, -0.5, 0.75, 5, -0.5, 1},
      {"vmin above vmax ends at vmin", 0.5, 0.25, -5, 5, 0.5, 1.5},
      {"xmin above xmax never moves", 0.5, 0.5, 5, -5, 0.5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Swarm s(1, 1, 1, 2, 0);
    s.x(0, 0) = 1;
    s.Bounds(c.vmin, c.vmax, c.xmin, c.xmax);
    ASSERT_TRUE(s.Step(7).ok);
    EXPECT_EQ(s.v(0, 0), c.v);
    EXPECT_EQ(s.x(0, 0), c.x);
  }
}

TEST(PsoEmpty, NoParticlesOrNoDimensions) {
  Swarm none(2, 0, 1, 3, 7);  // g is only written back
  auto r = none.Step(7);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(none.g(), 7);

  Swarm flat(0, 2, 2, 3, 0);
  flat.f().data = {3, 1};
  flat.fb().data = {5, 5};
  r = flat.Step(7);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(flat.fb().data, (std::vector<double>{3, 1}));
  EXPECT_EQ(flat.g(), 1);
  EXPECT_EQ(flat.X().Count(), 0u);
}

TEST(PsoFetch, FailedFetchStopsBeforeSeeding) {
  Swarm s(1, 2, 1, 3, 0);
  s.args[4] = Value::Text("1");
  ASSERT_TRUE(Windows().FixClock(7));
  const long long calls = Windows().FixedClockReads();
  const auto r = Windows().Call("PSO_fit", s.args, 6);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.results.empty());
  EXPECT_EQ(Windows().FixedClockReads(), calls);
  for (const auto& op : scihost::LastCallOps()) {
    if (op.kind == scihost::HostOp::Kind::TypedFetch) {
      EXPECT_LE(op.number, 5);
    }
  }
}

TEST(PsoFetch, ExtentsSmallerThanTheSwarmAreRefused) {
  struct Refusal {
    const char* expected;
    void (*spoil)(Swarm&);
  };
  const Refusal cases[] = {
      {"PSO_fit: argument 1 (X)", [](Swarm& s) { s.X() = Value::Matrix(2, 2, {0, 0, 0, 0}); }},
      {"PSO_fit: argument 2 (V)", [](Swarm& s) { s.V() = Value::Matrix(3, 1, {0, 0, 0}); }},
      {"PSO_fit: argument 3 (B)", [](Swarm& s) { s.B() = Value::Matrix(0, 0, {}); }},
      {"PSO_fit: argument 4 (f)", [](Swarm& s) { s.f() = Row({1, 2}); }},
      {"PSO_fit: argument 5 (it)", [](Swarm& s) { s.args[4] = Value::Matrix(0, 0, {}); }},
      {"PSO_fit: argument 7 (g)", [](Swarm& s) { s.args[6] = Value::Scalar(3); }},
      {"PSO_fit: argument 7 (g)", [](Swarm& s) { s.args[6] = Value::Scalar(-1); }},
      {"PSO_fit: argument 8 (fb)", [](Swarm& s) { s.fb() = Value::Matrix(0, 3, {}); }},
      {"PSO_fit: argument 9 (vmax)", [](Swarm& s) { s.args[8] = Col({1}); }},
      {"PSO_fit: argument 10 (vmin)", [](Swarm& s) { s.args[9] = Col({}); }},
      {"PSO_fit: argument 11 (xmin)", [](Swarm& s) { s.args[10] = Row({1}); }},
      {"PSO_fit: argument 12 (xmax)", [](Swarm& s) { s.args[11] = Value::Matrix(2, 0, {}); }},
  };
  for (const auto& c : cases) {
    Swarm s(2, 3, 1, 3, 0);
    c.spoil(s);
    ASSERT_TRUE(Windows().FixClock(7));
    const long long calls = Windows().FixedClockReads();
    const auto r = Windows().Call("PSO_fit", s.args, 6);
    EXPECT_FALSE(r.ok) << c.expected;
    EXPECT_EQ(r.message.rfind(c.expected, 0), 0u) << r.message;
    EXPECT_EQ(Windows().FixedClockReads(), calls) << "refused before seeding";
  }
}

TEST(PsoFetch, OnlyTheWindowsBuildHasIt) {
  EXPECT_EQ(test_support::Open(Build::Linux).FunctionNumber("PSO_fit"), 0);
  EXPECT_EQ(Windows().FunctionNumber("PSO_fit"), 4);
}

// A fit as a host script drives it: evaluate every particle, call PSO_fit,
// one clock second per iteration. The sphere's minimum is at c.
TEST(PsoConvergence, FindsTheMinimumOfAShiftedSphere) {
  const double c[3] = {1.5, -2.0, 0.75};
  const int D = 3, S = 16, itmax = 200;
  Swarm s(D, S, 1, itmax, 0);
  s.Bounds(-1, 1, -5, 5);
  // Start on a fixed lattice spread over the box.
  for (int j = 0; j < S; ++j)
    for (int i = 0; i < D; ++i) s.x(i, j) = -4.5 + std::fmod(2.7 * j + 3.1 * i, 9.0);
  s.B() = s.X();
  const auto sphere = [&](int j) {
    double sum = 0;
    for (int i = 0; i < D; ++i) sum += (s.x(i, j) - c[i]) * (s.x(i, j) - c[i]);
    return sum;
  };
  int g0 = 0;
  for (int j = 0; j < S; ++j) {
    s.f().data[static_cast<std::size_t>(j)] = sphere(j);
    if (sphere(j) < sphere(g0)) g0 = j;
  }
  s.args[6] = Value::Scalar(g0);
  for (int it = 1; it <= itmax; ++it) {
    s.args[4] = Value::Scalar(it);
    ASSERT_TRUE(s.Step(100 + it).ok) << it;
    for (int j = 0; j < S; ++j) s.f().data[static_cast<std::size_t>(j)] = sphere(j);
  }
  const int g = s.g();
  EXPECT_LT(s.fb().data[static_cast<std::size_t>(g)], 1e-6);
  for (int i = 0; i < D; ++i) EXPECT_NEAR(s.b(i, g), c[i], 1e-3) << i;
}

}  // namespace
