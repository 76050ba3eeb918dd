// The whole-plant summary read from topo's results through the host.
#include <gtest/gtest.h>

#include <sstream>

#include "topo_support.h"
#include "topology_summary.h"

namespace topo_test {
namespace {

// One age that never leaves, one zone of size 1 with 2 kind-0 and 3 kind-3
// organs per unit: after n + 1 cycles the plant has n + 1 units.
TEST(TopologySummary, CountsTheWholePlantAtEveryCycle) {
  // Four cycles, one age and two orders, the N, P and S that the summary must report back below.
  Params p = Blank(4, 1, 2);
  p.T[0] = 10;
  p.E[0] = 1;
  p.Q[0] = 2;
  p.Q[1] = 3;
  for (int k = 0; k < 8; ++k) {
    p.R[k + 8 * 0] = 100;
    p.R[k + 8 * 2] = 100;
  }
  for (double& l : p.L) l = 1;
  const scihost::CallOutcome r = CallHost(Loaded().linuxBuild, p);
  ASSERT_TRUE(r.ok) << r.message;
  pk::topology::PlantTopology t;
  std::string error;
  ASSERT_TRUE(pk::topology::Summarize(r.results, &t, &error)) << error;
  EXPECT_EQ(t.N, 4);
  EXPECT_EQ(t.P, 1);
  EXPECT_EQ(t.S, 2);
  ASSERT_EQ(t.cycles.size(), 4u);
  // Counts for one unit, scaled by the units present: at n = 3 kind 3 gives 3 * 4 = 12.
  const double g[8] = {2, 2, 1, 3, 0, 2, 1, 1};
  for (int n = 0; n < 4; ++n) {
    const pk::topology::PlantCycle& c = t.cycles[n];
    EXPECT_EQ(c.n, n);
    EXPECT_EQ(c.units, std::vector<double>{n + 1.0});
    for (int k = 0; k < 8; ++k) EXPECT_EQ(c.organs[k], g[k] * (n + 1)) << "kind " << k;
    // A running sum over the cycles: 2 + 4 + 6 + 8 = 20 at n = 3, which is 4 * 5.
    EXPECT_EQ(c.kind0Total, (n + 1) * (n + 2));
  }
  std::ostringstream out;
  pk::topology::Print(out, t);
  EXPECT_NE(out.str().find("N = 4 cycles, P = 1 physiological ages, S = 2 orders"),
            std::string::npos);
  EXPECT_NE(out.str().find("     4         4\n"), std::string::npos) << out.str();
}

TEST(TopologySummary, RefusesResultsOfAnotherShape) {
  pk::topology::PlantTopology t;
  std::string error;
  // A single result already fails the count, before shapes matter.
  EXPECT_FALSE(pk::topology::Summarize({scihost::Value::Scalar(1)}, &t, &error));
  EXPECT_EQ(error, "topo gives 4 results, not 1");
  const scihost::CallOutcome r = CallHost(Loaded().linuxBuild, Blank(2, 1, 1));
  ASSERT_TRUE(r.ok) << r.message;
  std::vector<scihost::Value> results = r.results;
  // Only one shape changes and the number of results stays right, so the count check passes and
  // the shape check has to refuse. A real call supplies the other results, which leaves this entry
  // as the sole cause.
  results[2] = scihost::Value::Hyper({1, 2, 3, 1});
  EXPECT_FALSE(pk::topology::Summarize(results, &t, &error));
  EXPECT_EQ(error, "the results do not have the shapes of one topo call");
}

}  // namespace
}  // namespace topo_test
