// The clock seam: a plug-in's time() follows the fixed clock when one is set,
// and every call of it is counted.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "clock_seam.h"
#include "sci_host.h"

namespace {

using scihost::Value;

constexpr int kClock = 9;  // the test plug-in's clock routine

double PluginClock(scihost::Plugin& plugin) {
  scihost::CallResult r = plugin.CallNumber(kClock, {}, 1);
  EXPECT_TRUE(r.ok) << r.message;
  return r.ok ? r.results[0].data[0] : -1.0;
}

TEST(ClockSeam, FixedThenRealClock) {
  std::string error;
  auto plugin = scihost::Plugin::Open(PK_TEST_PLUGIN, scihost::Build::Linux, &error);
  ASSERT_TRUE(plugin) << error;
  const long long calls = scihost::ClockCalls();
  scihost::SetFixedClock(1234567);
  EXPECT_EQ(PluginClock(*plugin), 1234567.0);
  scihost::SetFixedClock(-5);
  EXPECT_EQ(PluginClock(*plugin), -5.0);
  scihost::ClearFixedClock();
  const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_LE(std::abs(PluginClock(*plugin) - now), 2.0);
  EXPECT_EQ(scihost::ClockCalls(), calls + 3) << "each call counted, fixed or real";
}

TEST(ClockSeam, SeedsPsoFitDraws) {
  std::string error;
  auto plugin = scihost::Plugin::Open(PK_PLUGIN_WINDOWS, scihost::Build::Windows, &error);
  ASSERT_TRUE(plugin) << error;
  // Two particles in two dimensions at iteration 1 of 5: the move draws.
  const Value X = Value::Matrix(2, 2, {1, 2, 3, 4});
  const Value zero = Value::Matrix(2, 2, {0, 0, 0, 0});
  const std::vector<Value> args = {X, zero, X, Value::Matrix(1, 2, {5, 1}), Value::Scalar(1),
                                   Value::Scalar(5), Value::Scalar(0), Value::Matrix(1, 2, {9, 9}),
                                   Value::Matrix(2, 1, {10, 10}), Value::Matrix(2, 1, {-10, -10}),
                                   Value::Matrix(2, 1, {-100, -100}),
                                   Value::Matrix(2, 1, {100, 100})};
  auto run = [&](long long seed) {
    scihost::SetFixedClock(seed);
    scihost::CallResult r = plugin->Call("PSO_fit", args, 6);
    EXPECT_TRUE(r.ok) << r.message;
    return r.results;
  };
  const auto first = run(1700000000);
  EXPECT_EQ(run(1700000000), first);
  EXPECT_NE(run(1700000001), first);
  scihost::ClearFixedClock();
}

}  // namespace
