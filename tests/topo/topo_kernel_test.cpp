// The kernel of both builds, called directly through its exported name on
// arrays laid out as the host lays them out: bit-for-bit equality with the
// literal loops, and small cases worked out by hand from the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "topo_support.h"

namespace topo_test {
namespace {

void ExpectSameArrays(const Arrays& got, const Arrays& want, const std::string& what) {
  EXPECT_TRUE(SameBits(got.U, want.U)) << what << ": U";
  EXPECT_TRUE(SameBits(got.V, want.V)) << what << ": V";
  EXPECT_TRUE(SameBits(got.W, want.W)) << what << ": W";
  EXPECT_TRUE(SameBits(got.O, want.O)) << what << ": O";
  EXPECT_TRUE(SameBits(got.Y, want.Y)) << what << ": Y";
  EXPECT_TRUE(SameBits(got.g, want.g)) << what << ": g";
}

TopoFn Kernel(bool windows) { return windows ? Loaded().topoWindows : Loaded().topoLinux; }

// The build's kernel against the literal loops. The chunk adds have a
// portable and an AVX2 path and a machine takes one of them, so the Linux
// build is also checked through a test build that has only the portable one.
void ExpectKernelMatches(const Params& p, bool windows, const Arrays& want,
                         const std::string& what) {
  ExpectSameArrays(CallKernel(Kernel(windows), p), want, what + (windows ? " windows" : " linux"));
  if (!windows) ExpectSameArrays(CallKernel(PortableKernel(), p), want, what + " portable");
}

TEST(TopoKernel, MatchesTheLiteralLoopsOnTheShippedSets) {
  for (const char* name : {"topo-realistic.json", "topo-small.json"}) {
    const Params p = FromRequestFile(std::string(PK_TOPO_PARAMS "/") + name);
    for (bool windows : {false, true}) {
      Arrays want;
      std::string where;
      ASSERT_TRUE(Reference(p, windows, &want, &where)) << name << ": " << where;
      ExpectKernelMatches(p, windows, want, name);
    }
  }
}

TEST(TopoKernel, MatchesTheLiteralLoopsOnRandomSets) {
  int compared = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const Params p = Random(rng);
    for (bool windows : {false, true}) {
      Arrays want;
      if (!Reference(p, windows, &want)) continue;  // rejected sets: see inttopo_test
      ++compared;
      ExpectKernelMatches(p, windows, want, "seed " + std::to_string(seed));
    }
  }
  EXPECT_GT(compared, 400);
}

// Infinite zone values make NaNs wherever a zero weight meets them, so no
// zero term may be skipped there.
TEST(TopoKernel, NonFiniteValuesFlowAsInTheLiteralLoops) {
  const double inf = std::numeric_limits<double>::infinity();
  Params p = Realistic();
  p.N = 8;
  p.Q[0 + 4 * (5 + p.P * 0)] = inf;   // Q(0, 5, 0): kind-0 organs of age 5
  p.E[4 + p.P * 5] = -inf;            // E(4, 5): zone 5 of age 4
  p.Q[3 + 4 * (0 + p.P * 3)] = 0;     // Q(3, 0, 3): a zero weight
  Arrays want;
  ASSERT_TRUE(Reference(p, false, &want));
  size_t nans = 0;
  for (double o : want.O) nans += std::isnan(o);
  ASSERT_GT(nans, 0u);
  ExpectKernelMatches(p, false, want, "non-finite");

  // An infinite lateral weight on units that do not exist: inf * 0 is NaN.
  Params lateral = Realistic();
  lateral.N = 8;
  lateral.E[0 + lateral.P * 1] = inf;  // E(0, 1): laterals of age 1 on age 0
  Arrays wantLateral;
  ASSERT_TRUE(Reference(lateral, false, &wantLateral));
  size_t unitNans = 0;
  for (double u : wantLateral.U) unitNans += std::isnan(u);
  ASSERT_GT(unitNans, 0u);
  ExpectKernelMatches(lateral, false, wantLateral, "infinite lateral weight");
}

// The exported kernel has no error path: given a real that bounds its loops
// and is not finite, it returns at once and writes nothing.
TEST(TopoKernel, ANonFiniteBoundStopsBeforeAnyWrite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int arg = 0; arg < 7; ++arg) {
    Params p = Realistic();
    p.N = 6;
    std::vector<double>* per[] = {&p.T, &p.X, &p.G, &p.tau, &p.delta0, &p.delta1, &p.rho};
    (*per[arg])[static_cast<size_t>(p.P - 1)] = arg % 2 ? nan : -std::numeric_limits<double>::infinity();
    for (TopoFn kernel : {Loaded().topoLinux, Loaded().topoWindows, PortableKernel()}) {
      const Arrays got = CallKernel(kernel, p);
      for (const auto* a : {&got.U, &got.V, &got.W, &got.O, &got.Y, &got.g})
        for (double v : *a) ASSERT_EQ(v, 0.0) << arg;
    }
  }
}

// One age in one zone: g = {2, 2, 1, 3, 0, 1, 1, 1}, organs that live and
// stay through the whole run, present at every creation step.
Params OneAge(int N, int S) {
  Params p = Blank(N, 1, S);
  p.T[0] = 10;
  p.E[0] = 1;
  p.Q[0] = 2;  // Q(0, 0, 0)
  p.Q[1] = 3;  // Q(1, 0, 0)
  for (int k = 0; k < 8; ++k) {
    p.R[k + 8 * 0] = 100;  // lifespan
    p.R[k + 8 * 1] = 0;    // onset
    p.R[k + 8 * 2] = 100;  // cutoff
  }
  for (double& l : p.L) l = 1;
  return p;
}
const double kG[8] = {2, 2, 1, 3, 0, 2, 1, 1};  // g, with kind 5 read as kind 0

TEST(TopoKernel, AnAgeThatNeverEndsHoldsItsOwnUnitsOnly) {
  for (double T : {4.0, 10.0}) {  // T >= N
    Params p = OneAge(4, 1);
    p.T[0] = T;
    p.X[0] = 1;  // would continue as itself, but never leaves
    const Arrays r = CallKernel(Kernel(false), p);
    const View v(r, p);
    for (int n = 0; n < 4; ++n) {
      for (int m = 0; m < 4; ++m) {
        const bool built = m <= n;
        EXPECT_EQ(v.W(0, m, n, 0), built ? (m + 1) * (m + 2) : 0) << m << n;
        for (int a = 0; a < 4; ++a) {
          const bool own = built && a <= m;
          EXPECT_EQ(v.U(0, a, m, n, 0, 0), own ? 1 : 0) << a << m << n;
          EXPECT_EQ(v.V(0, a, m, n, 0), own ? 2 * (a + 1) : 0) << a << m << n;
          for (int k = 0; k < 8; ++k) EXPECT_EQ(v.O(k, 0, a, m, n, 0, 0), own ? kG[k] : 0);
        }
      }
    }
  }
}

// T = 1 and X = 1: only the first unit of a substructure is its own, the rest
// is the continuation of the same age, read at its counts (mu, mu).
TEST(TopoKernel, AContinuationOfTheSameAgeReadsItselfAtItsCounts) {
  Params p = OneAge(4, 1);
  p.T[0] = 1;
  p.X[0] = 1;
  const Arrays r = CallKernel(Kernel(false), p);
  const View v(r, p);
  for (int n = 0; n < 4; ++n) {
    for (int m = 0; m <= n; ++m) {
      EXPECT_EQ(v.W(0, m, n, 0), 2 * (m + 1)) << m << n;
      for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(v.U(0, a, m, n, 0, 0), a <= m ? 1 : 0) << a << m << n;
        EXPECT_EQ(v.V(0, a, m, n, 0), m == n && a == n ? 2 : 0) << a << m << n;
        for (int k = 0; k < 8; ++k)
          EXPECT_EQ(v.O(k, 0, a, m, n, 0, 0), a <= m ? kG[k] : 0) << k << a << m << n;
      }
    }
  }
}

// Two ages; age 0 leaves after one cycle towards X[0].
TEST(TopoKernel, AContinuationNeedsANextAgeWithinP) {
  const struct {
    double X;
    bool continues;
  } cases[] = {{0, false}, {3, false}, {2, true}, {2.5, true}, {2.99, true}};
  for (const auto& c : cases) {
    Params p = Blank(3, 2, 1);
    p.T = {1, 5};
    p.X = {c.X, 0};
    const Arrays r = CallKernel(Kernel(false), p);
    const View v(r, p);
    double age1 = 0;
    for (int n = 0; n < 3; ++n)
      for (int m = 0; m <= n; ++m)
        for (int a = 0; a < 3; ++a) age1 += v.U(0, a, m, n, 1, 0);
    EXPECT_EQ(age1 > 0, c.continues) << "X = " << c.X;
    // The continuation at (m, n) = (1, 2) is age 1 at its counts (1, 1).
    EXPECT_EQ(v.U(0, 0, 1, 2, 1, 0), c.continues ? 1 : 0) << "X = " << c.X;
  }
}

// One age reiterating into the next orders: W(0, 1, 1, s) is 3 from its own
// units and 5 with one reiterated lateral (2 more in V, 1 in the total).
TEST(TopoKernel, ReiterationRunsEveryOrderBelowG) {
  const struct {
    double G, weight;
    double W[3];
  } cases[] = {{0, 1, {3, 3, 3}},   {0.5, 1, {5, 3, 3}}, {1, 1, {5, 3, 3}},
               {1.5, 1, {5, 5, 3}}, {2, 1, {5, 5, 3}},   {2, 0, {3, 3, 3}}};
  for (const auto& c : cases) {
    Params p = OneAge(2, 3);
    p.Q[0] = 1;  // one kind-0 organ per unit
    p.Q[1] = 0;
    p.Q[3] = c.weight;  // Q(3, 0, 0): buds of age 0 on zone 0
    p.rho[0] = 1;
    p.G[0] = c.G;
    const Arrays r = CallKernel(Kernel(false), p);
    const View v(r, p);
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(v.W(0, 1, 1, s), c.W[s]) << "G = " << c.G << " order " << s;
      EXPECT_EQ(v.U(0, 0, 1, 1, 0, s), c.W[s] == 5 ? 2 : 1) << "G = " << c.G << " order " << s;
    }
  }
}

// Age 0 (T = 0.5) bears two laterals of age 1 on zone 1, with a negative
// delay intercept; the life limit lets them develop only at z = 1. The first
// delay rule gives d = -1 (laterals at n = 0), the second d = -0.6 (n = 1);
// phi = 1 also corrects z to n + 2, past the limit.
TEST(TopoKernel, TheSecondDelayRuleWithoutAgeCorrectionsForPhiTwo) {
  const struct {
    double phi, zone;
    int at;  // n = m of the one substructure that gets the laterals, -1: none
  } cases[] = {{0, 1, 0}, {1, 1, -1}, {2, 1, 1}, {0, 0, -1}};
  for (const auto& c : cases) {
    Params p = Blank(4, 2, 1);
    p.T = {0.5, 1};
    p.phi[0] = c.phi;
    p.E[0 + 2 * 1] = c.zone;  // E(0, 1)
    p.Q[3 + 4 * (0 + 2 * 1)] = 2;  // Q(3, 0, 1)
    p.delta0[1] = -0.6;
    p.delta1[1] = 0.5;
    p.rho[1] = 1;
    p.omega[1] = 1;
    for (double& l : p.L) l = 1;
    const Arrays r = CallKernel(Kernel(false), p);
    const View v(r, p);
    for (int n = 0; n < 4; ++n) {
      for (int m = 0; m < 4; ++m) {
        for (int b = 0; b < 4; ++b) {
          const double want = (n == c.at && m == c.at && b == 0) ? 2 : 0;
          EXPECT_EQ(v.U(0, b, m, n, 1, 0), want) << "phi " << c.phi << " at " << b << m << n;
        }
      }
    }
  }
}

TEST(TopoKernel, ZoneSizesSetTheUnitOrganNumbers) {
  const struct {
    double E[6];
    double g[8];
  } cases[] = {{{1, 1, 1, 1, 1, 1}, {21, 21, 6, 6, 3, 1, 1, 1}},
               {{0, 0, 2, 0, 0, 0.5}, {9, 9, 2.5, 2.5, 1.25, 1, 1, 1}},
               {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 1, 1}}};
  for (const auto& c : cases) {
    Params p = OneAge(1, 1);
    for (int l = 0; l < 6; ++l) {
      p.E[l] = c.E[l];
      p.Q[0 + 4 * l] = l + 1;
      p.Q[1 + 4 * l] = 1;
      p.Q[2 + 4 * l] = 0.5;
    }
    const Arrays r = CallKernel(Kernel(false), p);
    const View v(r, p);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(r.g[k], c.g[k]) << "kind " << k;
      EXPECT_EQ(v.O(k, 0, 0, 0, 0, 0, 0), k == 5 ? c.g[0] : c.g[k]) << "kind " << k;
    }
  }
}

// L(0, 1, 0) decides on kinds 0 and 1 of the units created at step 2, the
// unit age n - 1 in substructure (n, n); a value that truncates to 0 is absent.
TEST(TopoKernel, PresenceTruncatesTowardZero) {
  const struct {
    double L;
    bool present;
  } cases[] = {{0.7, false}, {-0.7, false}, {0.999, false}, {0, false},
               {1, true},    {-1, true},    {2, true}};
  for (const auto& c : cases) {
    Params p = OneAge(3, 1);
    p.L[0 + 4 * 1] = c.L;
    const Arrays r = CallKernel(Kernel(false), p);
    const View v(r, p);
    for (int n = 1; n < 3; ++n) {
      for (int k : {0, 1, 5}) EXPECT_EQ(v.O(k, 0, n - 1, n, n, 0, 0), c.present ? 2 : 0);
      EXPECT_EQ(v.O(2, 0, n - 1, n, n, 0, 0), 1) << "kind 2 needs no presence";
      EXPECT_EQ(v.O(0, 0, n, n, n, 0, 0), 2) << "the other step is untouched";
    }
    EXPECT_EQ(v.V(0, 1, 2, 2, 0), c.present ? 4 : 2) << "L = " << c.L;
  }
}

TEST(TopoKernel, KindFiveIsACopyOfKindZero) {
  const Params p = Realistic();
  const Arrays r = CallKernel(Kernel(false), p);
  size_t nonzero = 0;
  for (size_t e = 0; e < r.O.size(); e += 8) {
    ASSERT_EQ(r.O[e + 5], r.O[e]) << "element " << e / 8;
    nonzero += r.O[e] != 0;
  }
  EXPECT_GT(nonzero, 1000u);
}

}  // namespace
}  // namespace topo_test
