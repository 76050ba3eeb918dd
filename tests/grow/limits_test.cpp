// What a grow refuses: a count that does not fit its type, and a plant whose
// growth would pass the bytes a grow may hold, each refused with the bound
// and what the plant would need before it is held. The cases run in a child
// under an address-space limit well above the bound, so that a grow that
// holds more than it may ends in that child, not in the suite. The heap a
// grow holds is measured here (operator new is counted) against the bound it
// was given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "explicit_plant.h"
#include "geometry.h"
#include "grow.h"
#include "limited_child.h"
#include "plant.h"

namespace {
std::atomic<std::size_t> heapNow{0}, heapPeak{0};
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const std::size_t now = heapNow += n;
  std::size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  heapNow -= *reinterpret_cast<std::size_t*>(base);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace grow_test {
namespace {

using pk::plant::Param;

pk::plant::Plant Small() {
  pk::plant::Plant p;
  std::string error;
  if (!pk::plant::Load(PK_SMALL_PLANT, &p, &error)) throw std::runtime_error(error);
  return p;
}

// The realistic plant made whole-numbered, its buds and organs `times` as many, for n cycles.
pk::plant::Plant Crowded(double times, int n) {
  pk::plant::Plant p = pk::plant::WithCycles(pk::plant::Realistic(), n);
  for (double& v : p[Param::Q].data) v = std::round(v) * times;
  for (int j = 0; j < p.P(); ++j) p[Param::E].At({j, 0}) *= 2;
  return p;
}

// Sizes that draw every organ: 1 long, 0.1 wide.
pk::grow::Sizes UnitSizes(int N, int P) {
  pk::grow::Sizes s;
  s.N = N;
  s.P = P;
  for (int k = 0; k < 7; ++k)
    s.arrays[static_cast<std::size_t>(k)] =
        k == 4 ? scihost::Value::Hyper({P, N, N, N}, std::vector<double>(static_cast<std::size_t>(P) * N * N * N, 0.1))
               : scihost::Value::Hyper({P, N, N}, std::vector<double>(static_cast<std::size_t>(P) * N * N, 1.0));
  return s;
}

constexpr rlim_t kGiB = rlim_t{1} << 30;

TEST(GrowLimits, APlantTooLargeIsRefusedWithTheBoundAndWhatItWouldNeed) {
  struct Case {
    const char* name;
    std::function<pk::plant::Plant()> plant;
    const char* refusal;  // a regular expression of the whole message
  };
  const Case cases[] = {
      {"a unit's organs past a 32-bit count",
       [] {
         pk::plant::Plant p = Small();
         p[Param::Q].At({0, 0, 0}) = 4294967298.0;
         return p;
       },
       "a growth unit of the explicit plant at cycle 1 would carry 4294967298 organs of kind 0, more than "
       "4294967295"},
      {"one bud's laterals past the axes a cycle may make",
       [] {
         pk::plant::Plant p = Small();
         p[Param::Q].At({0, 3, 1}) = 8589934592.0;
         return p;
       },
       "the explicit plant at cycle [0-9]+ would make more than 16777216 axes"},
      {"a hundred million organs on every unit",
       [] {
         pk::plant::Plant p = Small();
         p[Param::Q].At({0, 0, 0}) = 1e8;
         return p;
       },
       "the explicit plant at cycle 1 would need [0-9]+ MB to grow and place \\(1 growth units, 1000000[0-9]{2} "
       "organs to draw\\), more than the 2048 MB a grow may hold"},
      {"ever more laterals, each cycle's plant kept",
       [] { return Crowded(50, 26); },
       "the explicit plant at cycle [0-9]+ would need [0-9]+ MB to grow and place \\([0-9]+ growth units, [0-9]+ "
       "organs to draw, [0-9]+ MB kept of the cycles before it\\), more than the 2048 MB a grow may hold"},
  };
  for (const Case& c : cases) {
    const pk::plant::Plant plant = c.plant();
    std::string error;
    ASSERT_TRUE(pk::plant::Validate(plant, &error)) << c.name << ": " << error;
    const ChildEnd end = RunInChild(
        [&](std::string* said) {
          try {
            const pk::grow::Growth g =
                pk::grow::GrowAll(plant, UnitSizes(plant.N(), plant.P()), pk::grow::Geometry::Defaults(), plant.N());
            *said = "grown: " + std::to_string(g.units.back()) + " units, " + std::to_string(g.organs.back()) +
                    " organs at the last cycle";
            return 1;
          } catch (const pk::grow::TooLarge& e) {
            *said = e.what();
            return 0;
          }
        },
        {.memory = 3 * kGiB, .cpuSeconds = 60});
    EXPECT_EQ(end.exitCode, 0) << c.name << ": signal " << end.signal << ", said " << end.said;
    EXPECT_THAT(end.said, ::testing::MatchesRegex(c.refusal)) << c.name;
  }
}

TEST(GrowLimits, TheBuildersPartsAreBoundedBeforeTheyAreHeld) {
  try {
    const pk::grow::Builder builder(pk::plant::Realistic(), 1 << 20);
    ADD_FAILURE() << "no refusal; the builder holds " << builder.Bytes() << " bytes";
  } catch (const pk::grow::TooLarge& e) {
    EXPECT_THAT(std::string(e.what()),
                ::testing::MatchesRegex("the explicit plant's substructures \\(N = 20, P = 6, S = 3, "
                                        "[0-9]+ parts\\) would take [0-9]+ MB, more than the 1 MB a "
                                        "grow may hold"));
  }
  // Within its bound it holds what it counted.
  const pk::grow::Builder builder(pk::plant::Realistic());
  EXPECT_GT(builder.Bytes(), std::size_t{1} << 20);
  EXPECT_LT(builder.Bytes(), std::size_t{64} << 20);
}

TEST(GrowLimits, AGrowHoldsNoMoreThanTheBoundItFits) {
  // The smallest bound the realistic plant's growth (every cycle kept) fits,
  // found by bisection: one byte less is refused at its last cycle, and at
  // that bound the heap it holds stays within it, but for a few kilobytes of
  // bookkeeping that does not grow with the plant.
  const pk::plant::Plant plant = pk::plant::Realistic();
  const pk::grow::Sizes sizes = UnitSizes(plant.N(), plant.P());
  const auto grow = [&](std::size_t bytes) {
    return pk::grow::GrowAll(plant, sizes, pk::grow::Geometry::Defaults(), plant.N(), {.bytes = bytes});
  };
  std::size_t low = 0, high = pk::grow::kMaxGrowBytes;  // refused at low, grown at high
  ASSERT_NO_THROW(grow(high));
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    try {
      grow(mid);
      high = mid;
    } catch (const pk::grow::TooLarge&) {
      low = mid;
    }
  }
  try {
    grow(low);
    ADD_FAILURE() << "no refusal at " << low;
  } catch (const pk::grow::TooLarge& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the explicit plant at cycle 20 would need ", 0), 0u) << e.what();
  }
  const std::size_t before = heapNow;
  heapPeak = before;
  {
    const pk::grow::Growth g = grow(high);
    EXPECT_GT(g.organs.back(), 50000u);
  }
  const std::size_t held = heapPeak - before;
  EXPECT_LE(held, high + (std::size_t{64} << 10));
  EXPECT_GE(held, high / 2) << "the bound counts far more than a grow holds";
  std::printf("the growth of %d cycles fits %zu bytes and held %zu\n", plant.N(), high, held);
}

}  // namespace
}  // namespace grow_test
