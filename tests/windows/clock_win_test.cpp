// The host's clock on Windows: fixing it points phytokern.dll's clock import
// at the host's own clock, releasing it points it back, and the draws of
// PSO_fit follow it.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "imports.h"
#include "sci_host.h"
#include "win_check.h"

namespace clock_win_test {
namespace {

using scihost::Value;

std::unique_ptr<scihost::Plugin> Open() {
  std::string error;
  auto plugin = scihost::Plugin::Open(PK_PLUGIN_DLL, scihost::Build::Windows, &error);
  if (!plugin) ::test_support::Fail(__FILE__, __LINE__, "cannot load the plug-in: " + error);
  return plugin;
}

std::vector<Value> Swarm() {
  // Two particles in two dimensions at iteration 1 of 5: the move draws.
  const Value X = Value::Matrix(2, 2, {1, 2, 3, 4});
  return {X, Value::Matrix(2, 2, {0, 0, 0, 0}), X, Value::Matrix(1, 2, {5, 1}),
          Value::Scalar(1), Value::Scalar(5), Value::Scalar(0), Value::Matrix(1, 2, {9, 9}),
          Value::Matrix(2, 1, {10, 10}), Value::Matrix(2, 1, {-10, -10}),
          Value::Matrix(2, 1, {-100, -100}), Value::Matrix(2, 1, {100, 100})};
}

WT_TEST(FixingAndReleasingRebindTheClockImport) {
  auto plugin = Open();
  REQUIRE(plugin);
  void* module = ::GetModuleHandleA(PK_PLUGIN_DLL);
  REQUIRE(module != nullptr);
  void* real = scihost::ImportTarget(module, "_time64");
  REQUIRE(real != nullptr);
  std::string error;
  CHECK(plugin->FixClock(1234, &error));
  CHECK_NE(scihost::ImportTarget(module, "_time64"), real);
  plugin->ReleaseClock();
  CHECK_EQ(scihost::ImportTarget(module, "_time64"), real);
}

WT_TEST(AFixedClockRepeatsTheDraws) {
  auto plugin = Open();
  REQUIRE(plugin);
  const std::vector<Value> args = Swarm();
  auto run = [&](long long seed) {
    CHECK(plugin->FixClock(seed));
    const scihost::CallOutcome r = plugin->Call("PSO_fit", args, 6);
    CHECK(r.ok);
    return r.results;
  };
  const auto first = run(1700000000);
  CHECK(run(1700000000) == first);
  CHECK(run(1700000001) != first);
  CHECK_EQ(plugin->FixedClockReads(), 3);
  plugin->ReleaseClock();
}

}  // namespace
}  // namespace clock_win_test
