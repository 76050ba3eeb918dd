// Both builds bit for bit against the literal loops where a fast kernel is
// most likely to go wrong: the realistic plant at every cycle count up to 40,
// through the exported kernel (on zero-filled arrays) and through inttopo
// (on the host's stack, as a script calls it); every place of the arrays'
// data in a cache line; random plants of up to 24 cycles; a kernel that runs
// out of room for its compact form half way.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "topo_support.h"

namespace topo_test {
namespace {

TopoFn Kernel(bool windows) { return windows ? Loaded().topoWindows : Loaded().topoLinux; }
scihost::Plugin* Build(bool windows) {
  return windows ? Loaded().windowsBuild : Loaded().linuxBuild;
}
const char* Name(bool windows) { return windows ? "windows" : "linux"; }

// The exported kernel of the build (and, for Linux, its portable copy) and
// the build through the host, against want.
void ExpectEveryPathMatches(const Params& p, bool windows, const Arrays& want,
                            const std::string& what) {
  EXPECT_EQ(Differences(CallKernel(Kernel(windows), p), want), "") << what << " kernel";
  if (!windows) {
    EXPECT_EQ(Differences(CallKernel(PortableKernel(), p), want), "") << what << " portable";
  }
  if (StackBytesFor(p) <= scihost::MaxStackBytes()) {
    EXPECT_EQ(HostDifferences(Build(windows), p, want), "") << what << " host";
  }
}

class RealisticPlant : public ::testing::TestWithParam<int> {};

TEST_P(RealisticPlant, MatchesTheLiteralLoopsBitForBit) {
  Params p = Realistic();
  p.N = GetParam();
  for (bool windows : {false, true}) {
    Arrays want;
    std::string where;
    ASSERT_TRUE(Reference(p, windows, &want, &where)) << where;
    ExpectEveryPathMatches(p, windows, want, std::string(Name(windows)) + " N " +
                                                 std::to_string(p.N));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCycleCount, RealisticPlant, ::testing::Range(1, 41));

// The data of an array starts anywhere in a cache line: the kernel writes U
// and O whole, in whole lines where it can, and must neither lose nor leave
// an element at either end. They hold -1.0 before the call here.
TEST(TopoOracle, EveryPlaceOfTheDataInACacheLine) {
  Params p = Realistic();
  for (int N : {3, 11}) {
    p.N = N;
    Arrays want;
    ASSERT_TRUE(Reference(p, false, &want));
    for (int shift = 0; shift < 8; ++shift) {
      const std::string what = "N " + std::to_string(N) + " shift " + std::to_string(shift);
      EXPECT_EQ(Differences(CallKernel(Kernel(false), p, shift, -1.0), want), "") << what;
      EXPECT_EQ(Differences(CallKernel(PortableKernel(), p, shift, -1.0), want), "") << what;
    }
  }
}

TEST(TopoOracle, RandomPlantsOfUpTo24CyclesMatchTheLiteralLoops) {
  int compared = 0;
  for (unsigned seed = 1; seed <= 120; ++seed) {
    std::mt19937 rng(seed);
    const Params p = Random(rng, 24);
    for (bool windows : {false, true}) {
      Arrays want;
      const std::string what = "seed " + std::to_string(seed) + " " + Name(windows) + " N " +
                               std::to_string(p.N);
      if (!Reference(p, windows, &want)) {
        // Outside the contract: refused through the host with a message.
        const scihost::CallOutcome r = CallHost(Build(windows), p);
        EXPECT_FALSE(r.ok) << what;
        EXPECT_EQ(r.message.rfind("topo: ", 0), 0u) << what << ": " << r.message;
        continue;
      }
      ++compared;
      ExpectEveryPathMatches(p, windows, want, what);
    }
  }
  EXPECT_GT(compared, 150);
}

// The Linux build with a small cap on the room of the kernel's compact form:
// larger plants fill it half way through and are computed in place again,
// from arrays the first attempt has written into.
struct Tight {
  std::unique_ptr<scihost::Plugin> plugin;
  TopoFn topo = nullptr;
};
const Tight& TightBuild() {
  static const Tight tight = [] {
    Tight t;
    std::string error;
    t.plugin = scihost::Plugin::Open(PK_PLUGIN_TIGHT, scihost::Build::Linux, &error);
    if (!t.plugin) throw std::runtime_error(error);
    void* handle = dlopen(PK_PLUGIN_TIGHT, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) throw std::runtime_error("not loaded: " PK_PLUGIN_TIGHT);
    void* symbol = dlsym(handle, "topo");
    dlclose(handle);  // the host keeps its own reference
    if (!symbol) throw std::runtime_error("no topo in " PK_PLUGIN_TIGHT);
    std::memcpy(&t.topo, &symbol, sizeof t.topo);
    return t;
  }();
  return tight;
}

TEST(TopoOracle, AComputationOutOfRoomHalfWayIsDoneInPlace) {
  const Tight& tight = TightBuild();
  std::vector<Params> plants;
  for (int N : {6, 9, 12, 16}) {
    plants.push_back(Realistic());
    plants.back().N = N;
  }
  for (unsigned seed = 1; plants.size() < 40; ++seed) {
    std::mt19937 rng(seed);
    Params p = Random(rng, 24);
    if (p.N >= 8) plants.push_back(std::move(p));
  }
  for (const Params& p : plants) {
    Arrays want;
    if (!Reference(p, false, &want)) continue;
    const std::string what = "N " + std::to_string(p.N) + " P " + std::to_string(p.P);
    EXPECT_EQ(Differences(CallKernel(tight.topo, p), want), "") << what << " kernel";
    EXPECT_EQ(HostDifferences(tight.plugin.get(), p, want), "") << what << " host";
  }
}

}  // namespace
}  // namespace topo_test
