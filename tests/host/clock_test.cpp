// The clock a loaded build reads: fixed and released by the host, for that
// build alone, with pso_forget_seed called each time; and PSO_fit's draws
// following it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include <dlfcn.h>

#include "imports.h"
#include "sci_host.h"

namespace clock_test {
namespace {

using scihost::Plugin;
using scihost::Value;

constexpr int kClock = 9;       // the test plug-in's clock routine
constexpr int kForgotten = 11;  // how often its pso_forget_seed ran

// Calls a routine by number with no arguments and asks for one result. After a failed call it
// returns -1.0 instead of reading a result that may not exist; the failure has been recorded by
// then.
double Read(Plugin& plugin, int number) {
  scihost::CallOutcome r = plugin.CallNumber(number, {}, 1);
  EXPECT_TRUE(r.ok) << r.message;
  return r.ok ? r.results[0].data[0] : -1.0;
}

// Whole seconds, to match what time() gives. Callers allow a difference of 2, because the second
// can change between the two readings.
double Now() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
// and a null pointer returned; callers assert on it before going on.
std::unique_ptr<Plugin> Open(const char* path, scihost::Build build) {
  std::string error;
  auto plugin = Plugin::Open(path, build, &error);
  EXPECT_TRUE(plugin) << error;
  return plugin;
}

TEST(Clock, FixedForTheBuildThenReleased) {
  auto plugin = Open(PK_TEST_PLUGIN, scihost::Build::Linux);
  ASSERT_TRUE(plugin);
  EXPECT_LE(std::abs(Read(*plugin, kClock) - Now()), 2.0) << "the real clock before";
  // The count is taken as a starting point and only increases are checked, since the library may
  // already have counted calls.
  const double forgotten = Read(*plugin, kForgotten);

  std::string error;
  ASSERT_TRUE(plugin->FixClock(1234567, &error)) << error;
  EXPECT_EQ(Read(*plugin, kClock), 1234567.0);
  ASSERT_TRUE(plugin->FixClock(-5));
  EXPECT_EQ(Read(*plugin, kClock), -5.0);
  // One read under each of the two fixed values. Fixing again does not restart the count; the
  // release below sets it to 0.
  EXPECT_EQ(plugin->FixedClockReads(), 2);
  EXPECT_EQ(Read(*plugin, kForgotten), forgotten + 2) << "the seed forgotten at each fix";
  EXPECT_LE(std::abs(static_cast<double>(std::time(nullptr)) - Now()), 2.0)
      << "the process keeps the real clock";

  plugin->ReleaseClock();
  EXPECT_LE(std::abs(Read(*plugin, kClock) - Now()), 2.0) << "the real clock again";
  EXPECT_EQ(plugin->FixedClockReads(), 0);
  EXPECT_EQ(Read(*plugin, kForgotten), forgotten + 3) << "and at the release";
  // With nothing fixed any more, this release does not call pso_forget_seed, so the count stays at
  // three above the start.
  plugin->ReleaseClock();
  EXPECT_EQ(Read(*plugin, kForgotten), forgotten + 3) << "releasing twice is harmless";
}

TEST(Clock, EachBuildHasItsOwn) {
  auto test = Open(PK_TEST_PLUGIN, scihost::Build::Linux);
  auto windows = Open(PK_PLUGIN_WINDOWS, scihost::Build::Windows);
  ASSERT_TRUE(test && windows);
  ASSERT_TRUE(test->FixClock(100));
  ASSERT_TRUE(windows->FixClock(200));
  EXPECT_EQ(Read(*test, kClock), 100.0);
  // Releasing one build must leave the other build's fixed value in place.
  windows->ReleaseClock();
  EXPECT_EQ(Read(*test, kClock), 100.0);
  // Unloading with the clock fixed frees it for the next build.
  test.reset();
  // The same library is opened again; if the unload had left the clock fixed, the read below would
  // give 100.
  test = Open(PK_TEST_PLUGIN, scihost::Build::Linux);
  ASSERT_TRUE(test);
  EXPECT_LE(std::abs(Read(*test, kClock) - Now()), 2.0);
}

TEST(Clock, PluginsOfOneLibraryShareItsClock) {
  auto first = Open(PK_TEST_PLUGIN, scihost::Build::Linux);
  auto second = Open(PK_TEST_PLUGIN, scihost::Build::Linux);
  ASSERT_TRUE(first && second);
  // The later fix wins for both plugins, and the real clock returns only after both have released
  // it. The first release therefore leaves 200 in force instead of bringing back 100 or the real
  // time.
  ASSERT_TRUE(first->FixClock(100));
  ASSERT_TRUE(second->FixClock(200));
  EXPECT_EQ(Read(*first, kClock), 200.0) << "one image, one clock";
  first->ReleaseClock();
  EXPECT_EQ(Read(*second, kClock), 200.0) << "fixed while a plugin keeps it";
  second->ReleaseClock();
  EXPECT_LE(std::abs(Read(*first, kClock) - Now()), 2.0) << "real once both released";
}

TEST(Clock, BindsOnlyTheNamesAsked) {
  auto plugin = Open(PK_TEST_PLUGIN, scihost::Build::Linux);
  ASSERT_TRUE(plugin);
  // Through the library handle the host keeps: the same file opened again.
  void* handle = dlopen(PK_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so null would mean that the
  // path names a different image. The handle also counts as a reference, which the dlclose at the
  // end gives back.
  ASSERT_NE(handle, nullptr);
  void* real = scihost::ImportTarget(handle, "time");
  ASSERT_NE(real, nullptr) << "the test plug-in reads time()";
  EXPECT_EQ(scihost::ImportTarget(handle, "no_such_name"), nullptr);
  // Only the address of this variable is used, as a replacement target that is not null.
  int cell = 0;
  const scihost::ImportBinding unknown{"no_such_name", &cell};
  std::string error;
  // A name the library does not import is no error, but a null handle is one and must fill in the
  // message.
  EXPECT_TRUE(scihost::BindImports(handle, {&unknown, 1}, &error)) << error;
  EXPECT_FALSE(scihost::BindImports(nullptr, {&unknown, 1}, &error));
  EXPECT_FALSE(error.empty());

  ASSERT_TRUE(plugin->FixClock(7));
  // Fixing the clock redirects the library's own import of time(), and releasing it must restore
  // exactly the earlier address.
  EXPECT_NE(scihost::ImportTarget(handle, "time"), real);
  plugin->ReleaseClock();
  EXPECT_EQ(scihost::ImportTarget(handle, "time"), real);
  dlclose(handle);
}

TEST(Clock, SeedsPsoFitDraws) {
  auto plugin = Open(PK_PLUGIN_WINDOWS, scihost::Build::Windows);
  ASSERT_TRUE(plugin);
  // Two particles in two dimensions at iteration 1 of 5: the move draws.
  const Value X = Value::Matrix(2, 2, {1, 2, 3, 4});
  const Value zero = Value::Matrix(2, 2, {0, 0, 0, 0});
  const std::vector<Value> args = {X, zero, X, Value::Matrix(1, 2, {5, 1}), Value::Scalar(1),
                                   Value::Scalar(5), Value::Scalar(0), Value::Matrix(1, 2, {9, 9}),
                                   Value::Matrix(2, 1, {10, 10}), Value::Matrix(2, 1, {-10, -10}),
                                   Value::Matrix(2, 1, {-100, -100}),
                                   Value::Matrix(2, 1, {100, 100})};
  // The clock is fixed anew before each call because that also makes the build forget its seed.
  // Without it, a second run with the same seed could carry on the earlier draws.
  auto run = [&](long long seed) {
    EXPECT_TRUE(plugin->FixClock(seed));
    scihost::CallOutcome r = plugin->Call("PSO_fit", args, 6);
    EXPECT_TRUE(r.ok) << r.message;
    return r.results;
  };
  const auto first = run(1700000000);
  EXPECT_EQ(run(1700000000), first);
  EXPECT_NE(run(1700000001), first);
  // Three runs with one reading each, added up across the three fixes.
  EXPECT_EQ(plugin->FixedClockReads(), 3) << "one clock reading per call";
}

}  // namespace
}  // namespace clock_test
