// The explicit plant against topo: for whole-numbered plants its units and
// organs, counted, are topo's whole-plant counts at every cycle, on both
// builds; for fractional ones the counts of its parts with their real
// multiplicities are topo's, and the realised plant keeps the rank rule's
// bounds. Every plant's cycles, counted without being held, are what
// growing them makes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "builds.h"
#include "explicit_plant.h"
#include "plant.h"
#include "sci_host.h"

namespace grow_test {
namespace {

using pk::plant::Param;
using scihost::Build;

// A failed load is recorded as a test failure but does not stop the caller, which goes on with
// whatever p holds by then.
pk::plant::Plant Loaded(const std::string& path) {
  pk::plant::Plant p;
  std::string error;
  EXPECT_TRUE(pk::plant::Load(path, &p, &error)) << error;
  return p;
}

// topo's whole-plant counts at every cycle: U(0, a, n, n, i, 0), O(k, 0, a, n, n, i, 0).
struct TopoCounts {
  // The outputs of one topo call in the order it returns them. Only two are read here: 0 for units
  // and 3 for organs. The call covers every cycle, so one run serves a whole loop over n.
  std::vector<scihost::Value> results;
  double U(int i, int a, int n) const { return results[0].At({0, a, n, n, i, 0}); }
  double O(int k, int i, int a, int n) const { return results[3].At({k, 0, a, n, n, i, 0}); }
};

// Runs topo on the build the plant itself names, so a caller must set p.build first. Failures are
// thrown because the function returns a value, which gtest's ASSERT macros do not allow; an
// exception leaving a test body still fails that test.
TopoCounts RunTopo(const pk::plant::Plant& p) {
  std::string error;
  scihost::Plugin* plugin = pk::builds::Load(p.build, &error);
  if (!plugin) throw std::runtime_error(error);
  auto outcome = plugin->Call("topo", pk::plant::TopoArgs(p), 4);
  if (!outcome.ok) throw std::runtime_error(outcome.message);
  return {std::move(outcome.results)};
}

// The largest difference between the explicit counts and topo's at cycle n;
// tolerance for sums of real multiplicities.
double Difference(const pk::grow::Counts& c, const TopoCounts& topo, int n, std::string* where) {
  double worst = 0;
  for (int i = 0; i < c.P; ++i)
    for (int a = 0; a < c.N; ++a) {
      const double du = std::fabs(c.U(i, a) - topo.U(i, a, n));
      // Strictly greater, so *where stays untouched when everything agrees, and otherwise names
      // the first place where the largest difference was met.
      if (du > worst) {
        worst = du;
        *where = "U(i=" + std::to_string(i) + ", a=" + std::to_string(a) + ") " +
                 std::to_string(c.U(i, a)) + " vs topo " + std::to_string(topo.U(i, a, n));
      }
      for (int k = 0; k < pk::grow::kKinds; ++k) {
        const double d = std::fabs(c.O(k, i, a) - topo.O(k, i, a, n));
        if (d > worst) {
          worst = d;
          *where = "O(k=" + std::to_string(k) + ", i=" + std::to_string(i) + ", a=" + std::to_string(a) +
                   ") " + std::to_string(c.O(k, i, a)) + " vs topo " + std::to_string(topo.O(k, i, a, n));
        }
      }
    }
  return worst;
}

// A random small plant, whole-numbered or not, that validates.
pk::plant::Plant RandomPlant(std::mt19937& rng, Build build, bool whole) {
  // Both ends are included. The draws may give a plant that breaks the parameter rules; callers
  // pass the result through Validate and draw again if it is refused.
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); };
  // True once in `in` draws on average: coin(4) holds for a quarter of them.
  const auto coin = [&](int in) { return pick(0, in - 1) == 0; };
  pk::plant::Plant p = Loaded(PK_SMALL_PLANT);
  p.build = build;
  const int N = pick(2, 8), P = pick(1, 4), S = pick(1, 3);
  p[Param::N] = pk::plant::Array::Number(N);
  p[Param::P] = pk::plant::Array::Number(P);
  p[Param::S] = pk::plant::Array::Number(S);
  const auto vec = [&](auto f) {
    pk::plant::Array a = pk::plant::Array::Of({P});
    for (int j = 0; j < P; ++j) a.data[static_cast<std::size_t>(j)] = f(j);
    return a;
  };
  // One value in five is a multiple of a half from 1 to 4.5, the others whole from 0 to 6.
  p[Param::T] = vec([&](int) { return coin(5) ? pick(2, 9) * 0.5 : pick(0, 6); });
  // Mostly j + 1 or j + 2, capped at P: with P = 3, j = 2 always gives 3. A quarter are drawn from
  // 0 to P + 1 instead, without regard to j.
  p[Param::X] = vec([&](int j) { return coin(4) ? pick(0, P + 1) : std::min(P, j + 1 + pick(0, 1)); });
  // The inner max keeps the range valid when S is 1: pick(1, 0) would break the distribution's
  // precondition that the lower end is not above the upper.
  p[Param::G] = vec([&](int) { return coin(2) ? 0.0 : pick(1, std::max(1, S - 1)); });
  p[Param::phi] = vec([&](int) { return pick(0, 2); });
  p[Param::psi] = vec([&](int) { return pick(0, 1); });
  p[Param::omega] = vec([&](int) { return pick(0, 1); });
  p[Param::tau] = vec([&](int) { return pick(0, 3); });
  p[Param::delta0] = vec([&](int) { return pick(-1, 2); });
  p[Param::delta1] = vec([&](int) { return pick(0, 2) * 0.5; });
  p[Param::rho] = vec([&](int) { return coin(3) ? 0.5 * pick(1, 3) : 1.0; });
  pk::plant::Array E = pk::plant::Array::Of({P, pk::plant::kZones});
  pk::plant::Array Q = pk::plant::Array::Of({P, pk::plant::kZoneRows, pk::plant::kZones});
  pk::plant::Array R = pk::plant::Array::Of({P, pk::plant::kOrganKinds, 3});
  pk::plant::Array L = pk::plant::Array::Of({P, pk::plant::kZoneRows, pk::plant::kSteps}, 1.0);
  for (int j = 0; j < P; ++j) {
    for (int l = 0; l < pk::plant::kZones; ++l) {
      E.At({j, l}) = coin(2) ? pick(0, 2) : 0;
      // For a whole plant the coin is not even tossed and entries are 0, 1 or 2. Otherwise about
      // half are quarters from 0.25 to 1.25. As 4 * 0.25 is whole, a plant asked to be fractional
      // can still come out whole, which the fractional test filters out.
      for (int y = 0; y < pk::plant::kZoneRows; ++y)
        Q.At({j, y, l}) = whole || coin(2) ? pick(0, 2) : pick(1, 5) * 0.25;
    }
    // Must follow the loop above, which may have left a 0 here: zone 0 gets at least 1 in every
    // row.
    E.At({j, 0}) = pick(1, 2);
    for (int k = 0; k < pk::plant::kOrganKinds; ++k) {
      R.At({j, k, 0}) = coin(3) ? 100 : pick(1, 5);
      R.At({j, k, 1}) = pick(0, 2);
      R.At({j, k, 2}) = coin(2) ? 99 : pick(2, 8);
    }
    // A third of the rows get a pattern of zeros and ones, a quarter of them zeros; the rest keep
    // the 1.0 the array was filled with.
    if (coin(3))
      for (int y = 0; y < pk::plant::kZoneRows; ++y)
        for (int x = 0; x < pk::plant::kSteps; ++x) L.At({j, y, x}) = coin(4) ? 0 : 1;
  }
  p[Param::E] = E;
  p[Param::Q] = Q;
  p[Param::R] = R;
  p[Param::L] = L;
  return pk::plant::WithCycles(p, N);
}

bool WholeNumbered(const pk::plant::Plant& p) {
  for (double v : p[Param::Q].data)
    if (v != std::floor(v)) return false;
  for (double v : p[Param::E].data)
    if (v != std::floor(v)) return false;
  return true;
}

// A shipped plant made whole-numbered: every organ and bud number rounded.
pk::plant::Plant MadeWhole(pk::plant::Plant p) {
  // std::round takes halves away from zero: 0.5 becomes 1, while 0.25 becomes 0 and that organ
  // disappears.
  for (double& v : p[Param::Q].data) v = std::round(v);
  for (double& v : p[Param::E].data) v = std::round(v);
  return p;
}

// Counting a cycle gives what growing it makes, and growing it with that
// count holds no more than it says.
void ExpectCountIsGrown(const pk::grow::Builder& builder, int n, const pk::grow::Plant& plant,
                        const std::string& name) {
  const pk::grow::Tally tally = builder.Count(n);
  ASSERT_EQ(tally.units, plant.units.size()) << name << " at cycle " << n;
  // Units and organs must match exactly, but the tally's axes are only an upper bound on those
  // grown.
  ASSERT_GE(tally.axes, plant.axes.size()) << name << " at cycle " << n;
  std::array<std::uint64_t, pk::grow::kKinds> organs{};
  for (const auto& u : plant.units)
    for (std::size_t k = 0; k < organs.size(); ++k) organs[k] += u.organs[k];
  ASSERT_EQ(tally.organs, organs) << name << " at cycle " << n;
  // Grown again with the tally as a size hint. A capacity equal to the tally shows that the
  // vectors were reserved to that size and did not have to reallocate beyond it.
  const pk::grow::Plant again = builder.Grow(n, pk::grow::kMaxUnits, &tally);
  ASSERT_EQ(again.units.capacity(), tally.units) << name << " at cycle " << n;
  ASSERT_EQ(again.axes.capacity(), tally.axes) << name << " at cycle " << n;
}

void ExpectTopoCounts(const pk::plant::Plant& p, const std::string& name) {
  const TopoCounts topo = RunTopo(p);
  const pk::grow::Builder builder(p);
  for (int n = 0; n < p.N(); ++n) {
    const pk::grow::Plant plant = builder.Grow(n);
    ExpectCountIsGrown(builder, n, plant, name);
    std::string where;
    const double d = Difference(pk::grow::Count(plant, p.N()), topo, n, &where);
    // Compared exactly, without tolerance: whole multiplicities add up in doubles without
    // rounding. On failure the plant is written out in full so that the case can be replayed from
    // its parameters.
    ASSERT_EQ(d, 0) << name << " at cycle " << n << ": " << where << "\n" << pk::plant::Write(p);
  }
}

class Oracle : public ::testing::TestWithParam<Build> {};

TEST_P(Oracle, ShippedPlantsMadeWholeHaveTopoCountsAtEveryCycle) {
  pk::plant::Plant realistic = MadeWhole(pk::plant::Realistic());
  realistic.build = GetParam();
  std::string error;
  ASSERT_TRUE(pk::plant::Validate(realistic, &error)) << error;
  ExpectTopoCounts(realistic, "the realistic plant");
  pk::plant::Plant small = MadeWhole(Loaded(PK_SMALL_PLANT));
  small.build = GetParam();
  ExpectTopoCounts(small, "the small plant");
}

TEST_P(Oracle, RandomWholeNumberedPlantsHaveTopoCountsAtEveryCycle) {
  // Fixed seeds, one for each build, so a failing plant comes up again on the next run with the
  // same standard library.
  std::mt19937 rng(GetParam() == Build::Windows ? 7 : 3);
  int checked = 0, withReiteration = 0, withPhantoms = 0;
  std::size_t units = 0;
  // The cap on tries ends the loop even if Validate refuses nearly everything; the check on
  // `checked` below then fails.
  for (int tries = 0; checked < 220 && tries < 5000; ++tries) {
    const pk::plant::Plant p = RandomPlant(rng, GetParam(), true);
    std::string error;
    if (!pk::plant::Validate(p, &error)) continue;
    ASSERT_TRUE(WholeNumbered(p));
    ExpectTopoCounts(p, "random plant " + std::to_string(checked));
    // An ASSERT inside a helper returns only from that helper, so the failure has to be looked for
    // here to stop at the first bad plant.
    if (HasFailure()) return;
    const pk::grow::Builder builder(p);
    const pk::grow::Plant last = builder.Grow(p.N() - 1);
    units += last.units.size();
    for (const auto& a : last.axes) withReiteration += a.place == pk::grow::Place::Reiteration;
    for (const auto& u : last.units) withPhantoms += (u.flags & pk::grow::kPhantom) != 0;
    ++checked;
  }
  EXPECT_GE(checked, 220);
  // The plants exercise reiteration and organs without a unit.
  EXPECT_GT(withReiteration, 0);
  EXPECT_GT(withPhantoms, 0);
  // Guards against a run that passes on trivially small plants; only the units of each plant's
  // last cycle are summed.
  EXPECT_GT(units, 2000u);
}

TEST(ExplicitPlant, APlantTooLargeToGrowIsRefusedWithItsCycle) {
  const pk::grow::Builder builder(MadeWhole(pk::plant::Realistic()));
  // Cycles are counted from 0 here but from 1 in the message, so index 19 is reported as cycle 20.
  const std::size_t units = builder.Grow(19).units.size();
  EXPECT_NO_THROW(builder.Grow(19, units + 1));
  try {
    builder.Grow(19, units / 2);
    // Reached only when Grow did not throw. An exception of another type passes the handler below
    // and fails the test as well.
    ADD_FAILURE() << "no refusal";
  } catch (const pk::grow::TooLarge& e) {
    EXPECT_EQ(std::string(e.what()), "the explicit plant at cycle 20 would hold more than " +
                                         std::to_string(units / 2) + " growth units");
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Oracle, ::testing::Values(Build::Linux, Build::Windows),
                         [](const auto& param) {
                           // Becomes the last part of the test's name, where gtest accepts only
                           // letters, digits and underscores.
                           return std::string(param.param == Build::Windows ? "Windows" : "Linux");
                         });

}  // namespace
}  // namespace grow_test

namespace grow_test {
namespace {

// A fractional plant's parts with their real multiplicities give topo's
// counts; the realised plant keeps within one per run of the expected
// numbers on every axis.
void ExpectFractionalRule(const pk::plant::Plant& p, const std::string& name, double* worstShare) {
  const TopoCounts topo = RunTopo(p);
  const pk::grow::Builder builder(p);
  for (int n = 0; n < p.N(); ++n) {
    const pk::grow::Counts expected = builder.Expected(n);
    for (int i = 0; i < p.P(); ++i)
      for (int a = 0; a < p.N(); ++a) {
        // The tolerance is relative for counts above 1 and absolute below: 5000 units may differ
        // by 5e-6, a count of 0.2 by 1e-9.
        ASSERT_NEAR(expected.U(i, a), topo.U(i, a, n), 1e-9 * std::max(1.0, topo.U(i, a, n)))
            << name << " cycle " << n << " i " << i << " a " << a;
        for (int k = 0; k < pk::grow::kKinds; ++k)
          ASSERT_NEAR(expected.O(k, i, a), topo.O(k, i, a, n), 1e-9 * std::max(1.0, topo.O(k, i, a, n)))
              << name << " cycle " << n << " kind " << k << " i " << i << " a " << a;
      }
    const pk::grow::Plant plant = builder.Grow(n);
    ExpectCountIsGrown(builder, n, plant, name);
    // Organs summed per axis through each unit's axis index, because the rank rule's bound holds
    // axis by axis.
    std::vector<std::array<std::uint64_t, pk::grow::kKinds>> organs(plant.axes.size());
    for (const auto& u : plant.units)
      for (int k = 0; k < pk::grow::kKinds; ++k) organs[u.axis][static_cast<std::size_t>(k)] += u.organs[static_cast<std::size_t>(k)];
    for (std::size_t x = 0; x < plant.axes.size(); ++x) {
      const auto& axis = plant.axes[x];
      for (int k = 0; k < pk::grow::kKinds; ++k) {
        const auto K = static_cast<std::size_t>(k);
        // Each run may miss its expected number by up to one. With 3 runs and 7.4 expected, 5 to
        // 10 organs pass while 4 and 11 fail. The extra 1e-3 keeps rounding from failing a value
        // right on the bound.
        ASSERT_LE(std::fabs(static_cast<double>(organs[x][K]) - axis.expectedOrgans[K]), axis.organRuns[K] + 1e-3)
            << name << " cycle " << n << " axis " << x << " kind " << k;
      }
      ASSERT_LE(std::fabs(static_cast<double>(axis.lateralCopies) - axis.expectedLaterals), axis.lateralRuns + 1e-3)
          << name << " cycle " << n << " axis " << x;
    }
    // How far the whole plant lands from topo's totals (reported, bounded loosely).
    const pk::grow::Counts realised = pk::grow::Count(plant, p.N());
    double u = 0, tu = 0;
    for (int i = 0; i < p.P(); ++i)
      for (int a = 0; a < p.N(); ++a) {
        u += realised.U(i, a);
        tu += topo.U(i, a, n);
      }
    // A running maximum over cycles and over calls that share the same variable: 1200 units
    // against topo's 1250 give 0.04. Cycles with no units are skipped to avoid dividing by zero.
    if (tu > 0) *worstShare = std::max(*worstShare, std::fabs(u - tu) / tu);
  }
}

class Fractional : public ::testing::TestWithParam<Build> {};

TEST_P(Fractional, TheRealisticPlantAndRandomFractionalOnesKeepTheRankRulesBounds) {
  double worst = 0;
  pk::plant::Plant realistic = pk::plant::Realistic();
  realistic.build = GetParam();
  ExpectFractionalRule(realistic, "the realistic plant", &worst);
  // Copied before the random plants run, since `worst` keeps growing with them.
  const double realisticShare = worst;
  std::mt19937 rng(GetParam() == Build::Windows ? 71 : 31);
  int checked = 0;
  for (int tries = 0; checked < 100 && tries < 5000; ++tries) {
    const pk::plant::Plant p = RandomPlant(rng, GetParam(), false);
    std::string error;
    // Plants that came out whole are skipped and do not count towards the 100.
    if (!pk::plant::Validate(p, &error) || WholeNumbered(p)) continue;
    ExpectFractionalRule(p, "random fractional plant " + std::to_string(checked), &worst);
    if (HasFailure()) return;
    ++checked;
  }
  EXPECT_GE(checked, 100);
  std::printf("total units off topo's: realistic plant %.1f%%, random fractional plants at most %.1f%%\n",
              100 * realisticShare, 100 * worst);
}

INSTANTIATE_TEST_SUITE_P(Builds, Fractional, ::testing::Values(Build::Linux, Build::Windows),
                         [](const auto& param) {
                           return std::string(param.param == Build::Windows ? "Windows" : "Linux");
                         });

}  // namespace
}  // namespace grow_test
