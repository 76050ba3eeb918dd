#include <gtest/gtest.h>

#include <random>

#include "topo_support.h"

namespace topo_test {
namespace {

TEST(TopoKernel, MatchesTheLiteralLoopsOnTheRealisticSet) {
  const Params p = Realistic();
  for (bool windows : {false, true}) {
    Arrays want;
    std::string where;
    ASSERT_TRUE(Reference(p, windows, &want, &where)) << where;
    const Arrays got = CallKernel(windows ? Loaded().topoWindows : Loaded().topoLinux, p);
    EXPECT_TRUE(SameBits(got.U, want.U));
    EXPECT_TRUE(SameBits(got.V, want.V));
    EXPECT_TRUE(SameBits(got.W, want.W));
    EXPECT_TRUE(SameBits(got.O, want.O));
    EXPECT_TRUE(SameBits(got.Y, want.Y));
    EXPECT_TRUE(SameBits(got.g, want.g));
  }
}

}  // namespace
}  // namespace topo_test
namespace topo_test {
namespace {
TEST(TopoKernel, RandomScratch) {
  int ok = 0, bad = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const Params p = Random(rng);
    for (bool windows : {false, true}) {
      Arrays want;
      std::string where;
      const bool inside = Reference(p, windows, &want, &where);
      auto* plugin = windows ? Loaded().windowsBuild : Loaded().linuxBuild;
      const auto r = CallHost(plugin, p);
      EXPECT_EQ(r.ok, inside) << seed << " " << where << " " << r.message;
      if (!inside) { ++bad; printf("%s | %s\n", where.c_str(), r.message.c_str()); continue; }
      ++ok;
      if (!r.ok) continue;
      EXPECT_TRUE(SameBits(r.results[0].data, want.U)) << seed;
      EXPECT_TRUE(SameBits(r.results[1].data, want.V)) << seed;
      EXPECT_TRUE(SameBits(r.results[2].data, want.W)) << seed;
      EXPECT_TRUE(SameBits(r.results[3].data, want.O)) << seed;
      const Arrays got = CallKernel(windows ? Loaded().topoWindows : Loaded().topoLinux, p);
      EXPECT_TRUE(SameBits(got.O, want.O) && SameBits(got.Y, want.Y) && SameBits(got.g, want.g)) << seed;
    }
  }
  printf("ok %d bad %d\n", ok, bad);
}
}
}
