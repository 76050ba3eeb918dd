// The plant's parameters: the shipped plants read, write back bit for bit and
// validate; a parameter file is as strict as a request; validation names the
// parameter, and a plant it accepts is never refused by topo (both builds,
// over the changes a calibration makes); the per-cycle rule of WithCycles;
// the host stack a simulation needs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builds.h"
#include "plant.h"
#include "sci_host.h"
#include "simulation.h"

namespace client_test {
namespace {

using pk::plant::Param;
using pk::plant::Plant;
using scihost::Build;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Plant Loaded(const std::string& path) {
  Plant p;
  std::string error;
  EXPECT_TRUE(pk::plant::Load(path, &p, &error)) << error;
  return p;
}

TEST(Plant, TheRealisticPlantIsItsFileAndValidates) {
  const Plant& realistic = pk::plant::Realistic();
  std::string error;
  EXPECT_TRUE(pk::plant::Validate(realistic, &error)) << error;
  EXPECT_EQ(realistic, Loaded(PK_REALISTIC_PLANT));
  EXPECT_EQ(realistic.N(), 20);
  EXPECT_EQ(realistic.P(), 6);
  EXPECT_EQ(realistic.S(), 3);
}

// topo's arguments given as a request file make the same plant as the same
// arguments given by name.
TEST(Plant, ARequestFileGivesTheSamePlantAsNamedMembers) {
  std::string text = ReadFile(PK_REALISTIC_PLANT);
  const std::size_t topo = text.find("\"topo\"");
  const std::size_t amounts = text.find("\"amounts\"");
  ASSERT_NE(topo, std::string::npos);
  text.replace(topo, amounts - topo, "\"topo\": {\"request\": \"topo-realistic.json\"},\n  ");
  Plant p;
  std::string error;
  ASSERT_TRUE(pk::plant::Parse(text, PK_PARAMS_DIR, &p, &error)) << error;
  EXPECT_EQ(p, pk::plant::Realistic());
}

TEST(Plant, WritesWhatItReadsBitForBit) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<> any(-1e3, 1e3);
  std::vector<Plant> plants = {pk::plant::Realistic(), Loaded(PK_SMALL_PLANT)};
  Plant noisy = pk::plant::Realistic();
  for (Param p : {Param::q, Param::strength, Param::r0, Param::c2, Param::delta1, Param::lambda})
    for (double& v : noisy[p].data) v = any(rng) / 7.0;
  noisy[Param::theta].data[0] = -0.0;
  noisy[Param::L].At({2, 1, 40}) = 0;
  noisy.build = Build::Windows;
  plants.push_back(noisy);
  for (const Plant& plant : plants) {
    const std::string text = pk::plant::Write(plant);
    Plant back;
    std::string error;
    ASSERT_TRUE(pk::plant::Parse(text, ".", &back, &error)) << error << "\n" << text;
    EXPECT_EQ(back, plant) << text;
    EXPECT_EQ(std::signbit(back[Param::theta].data[0]), std::signbit(plant[Param::theta].data[0]));
    EXPECT_EQ(pk::plant::Write(back), text);
  }
}

// A parameter file is refused, naming the member, for everything a request
// is refused for and for members the plant does not have.
TEST(Plant, AParameterFileIsStrict) {
  const std::string small = ReadFile(PK_SMALL_PLANT);
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = small;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const struct {
    std::string text;
    std::string message;  // what the message holds
  } cases[] = {
      {small + "x", "not JSON"},
      {small + std::string(1, '\0'), "not JSON"},
      {with("\"lambda\": 0.3", "\"lambda\": 0.3, \"lambda\": 0.4"), "not JSON"},
      {with("\"lambda\": 0.3", "\"lamda\": 0.3"), "amounts.\"lamda\": no such parameter; did you mean \"lambda\"?"},
      {with("\"theta\": 2", "\"tehta\": 2"), "sizes.\"tehta\": no such parameter; did you mean \"theta\"?"},
      {with("\"rho\": [1, 1]", "\"rho\": [1, 1], \"l\": [[[1]]]"), "topo.\"l\": no such parameter; did you mean \"L\"?"},
      {with("\"build\": \"linux\"", "\"build\": \"linux\", \"colour\": 1"), "\"colour\": no such parameter"},
      {with("\"rho\": [1, 1],", ""), "topo: missing \"rho\""},
      {with("\"N\": 6,", "\"request\": \"x.json\", \"N\": 6,"), "topo.\"E\": topo's arguments come from topo.request"},
      {with("\"T\": [10, 10]", "\"T\": [10, [10]]"), "topo.T: numbers in nested lists of equal lengths expected"},
      {with("\"lambda\": 0.3", "\"lambda\": " + std::string(100, '[') + std::string(100, ']')), "not JSON"},
      {with("\"lambda\": 0.3", "\"lambda\": 1e999"), "not JSON"},
  };
  for (const auto& c : cases) {
    Plant p;
    std::string error;
    EXPECT_FALSE(pk::plant::Parse(c.text, ".", &p, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A file far larger than any plant is refused before it is read, whatever it
// holds, so that its size costs neither time nor memory.
TEST(Plant, AFileLargerThanAnyPlantIsNotRead) {
  const std::string path = testing::TempDir() + "/large-plant.json";
  {
    std::ofstream out(path, std::ios::binary);
    out << ReadFile(PK_SMALL_PLANT).substr(0, 1);
    out.seekp(std::streamoff{100} << 20);
    out << "}";
  }
  Plant p;
  std::string error;
  EXPECT_FALSE(pk::plant::Load(path, &p, &error));
  EXPECT_EQ(error.rfind("cannot read " + path, 0), 0u) << error;
  EXPECT_NE(error.find("16777216"), std::string::npos) << error;
}

TEST(Plant, TheNearestNameDiffersInCaseOrByTwoEditsAtMost) {
  const std::string_view known[] = {"lambda", "L", "theta", "phi"};
  const struct {
    std::string_view name;
    std::optional<std::string_view> nearest;
  } cases[] = {{"lamda", "lambda"}, {"LAMBDA", "lambda"}, {"l", "L"}, {"tehta", "theta"},
               {"ph", "phi"}, {"colour", std::nullopt}, {"", "L"}};
  for (const auto& c : cases) EXPECT_EQ(pk::plant::NearestName(c.name, known), c.nearest) << c.name;
}

TEST(Plant, ReadsRegularFilesOnly) {
  Plant p;
  std::string error;
  EXPECT_FALSE(pk::plant::Load("/dev/zero", &p, &error));
  EXPECT_EQ(error.rfind("cannot read /dev/zero", 0), 0u) << error;
  EXPECT_FALSE(pk::plant::Parse(R"({"topo": {"request": "/dev/zero"}})", "/", &p, &error));
  EXPECT_EQ(error.rfind("topo.request: cannot read /dev/zero", 0), 0u) << error;
  EXPECT_FALSE(pk::plant::Parse(R"({"topo": {"request": "."}})", "/tmp", &p, &error));
  EXPECT_EQ(error.rfind("topo.request: cannot read /tmp/.", 0), 0u) << error;
}

// Counts that no int holds are refused before any conversion: a request's
// N, P and S included.
TEST(Plant, CountsAreCheckedBeforeTheyAreConverted) {
  const std::string dir = testing::TempDir();
  for (const char* n : {"1e300", "-1e300", "\"nan\"", "2.9e9", "20.5"}) {
    const std::string path = dir + "/topo-count.json";
    std::string request = ReadFile(PK_PARAMS_DIR "/topo-realistic.json");
    const std::string first = "{\"dims\": [1, 1], \"data\": [20]}";
    const std::size_t at = request.find(first);
    ASSERT_NE(at, std::string::npos);
    request.replace(at, first.size(), std::string("{\"dims\": [1, 1], \"data\": [") + n + "]}");
    std::ofstream(path) << request;
    std::string text = ReadFile(PK_REALISTIC_PLANT);
    const std::size_t topo = text.find("\"topo\""), amounts = text.find("\"amounts\"");
    text.replace(topo, amounts - topo, "\"topo\": {\"request\": \"topo-count.json\"},\n  ");
    Plant p;
    std::string error;
    EXPECT_FALSE(pk::plant::Parse(text, dir, &p, &error)) << n;
    EXPECT_NE(error.find("N: a whole number from 1 to 60 expected"), std::string::npos) << error;
  }
}

// Each refusal names the parameter, its index and the bound.
TEST(Plant, ValidationNamesTheParameter) {
  const struct {
    const char* path;
    double value;
    const char* message;
  } cases[] = {
      {"topo.N", 0, "topo.N = 0: a whole number from 1 to 60 expected"},
      {"topo.S", 2.5, "topo.S = 2.5: a whole number from 1 to 100 expected"},
      {"topo.E[2][3]", -1, "topo.E[2][3] = -1: zone sizes cannot be negative"},
      {"topo.Q[4][3][5]", -0.5, "topo.Q[4][3][5] = -0.5: organ numbers cannot be negative"},
      {"amounts.lambda", 1.25, "amounts.lambda = 1.25: a share from 0 to 1 expected"},
      {"amounts.q[7]", -2, "amounts.q[7] = -2: the biomass produced cannot be negative"},
      {"amounts.strength[3][2]", -1, "amounts.weights.strength[3][2] = -1: sink strengths cannot be negative"},
      {"amounts.expansion[6]", 1.5, "amounts.weights.expansion[6] = 1.5: a whole number of cycles"},
      {"sizes.r3[1]", 0, "sizes.r3[1] = 0: a divisor above 0 expected"},
      {"sizes.c1[2]", -1, "sizes.c1[2] = -1: an allometric coefficient above 0 expected (the sizes would be infinite or NaN)"},
      {"topo.G[0]", 3, "topo.G[0] = 3: age 0 reiterates through 3 orders, which needs S of at least 4; S = 3"},
      {"topo.G[0]", 1e300, "topo.G[0] = 1e+300: age 0 reiterates through 1e+300 orders, which needs S of at least 1e+300"},
      {"topo.rho[0]", 2, "topo.rho[0] = 2: the reiteration of age 0 would reach growth count"},
  };
  for (const auto& c : cases) {
    Plant p = pk::plant::Realistic();
    std::string error;
    ASSERT_TRUE(pk::plant::Set(&p, c.path, c.value, &error)) << error;
    EXPECT_FALSE(pk::plant::Validate(p, &error)) << c.path;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    // Beside a valid plant the same faults are found, the topology's too.
    std::string beside;
    EXPECT_FALSE(pk::plant::ValidateLike(p, pk::plant::Realistic(), &beside)) << c.path;
    EXPECT_EQ(beside, error);
  }
  {
    // Amount and size changes beside a valid plant of the same topology.
    Plant p = pk::plant::Realistic();
    std::string error;
    ASSERT_TRUE(pk::plant::Set(&p, "amounts.lambda", 0.25, &error)) << error;
    ASSERT_TRUE(pk::plant::Set(&p, "sizes.e1[2]", 0.5, &error)) << error;
    EXPECT_TRUE(pk::plant::ValidateLike(p, pk::plant::Realistic(), &error)) << error;
    p[Param::lambda].data[0] = INFINITY;
    EXPECT_FALSE(pk::plant::ValidateLike(p, pk::plant::Realistic(), &error));
    EXPECT_EQ(error.rfind("amounts.lambda = inf: a finite number expected", 0), 0u) << error;
    p = pk::plant::Realistic();
    p[Param::rho].data[4] = NAN;
    EXPECT_FALSE(pk::plant::Validate(p, &error));
    EXPECT_EQ(error, "topo.rho[4] = nan: a finite number expected");
  }
  // Doubling every rate sends laterals past the last cycle.
  Plant p = pk::plant::Realistic();
  for (double& rho : p[Param::rho].data) rho *= 2;
  std::string error;
  EXPECT_FALSE(pk::plant::Validate(p, &error));
  EXPECT_EQ(error.rfind("topo.rho[5] = 2: the laterals of age 5 on age 4 would reach growth count 22 > N = 20", 0), 0u) << error;
  p = pk::plant::Realistic();
  p[Param::q].data.pop_back();
  p[Param::q].dims = {19};
  EXPECT_FALSE(pk::plant::Validate(p, &error));
  EXPECT_EQ(error, "amounts.q: 20 expected (N = 20), got 19");
}

// Every bound of validation and the value one past it: the counts' ranges,
// the reach of topo's laterals and reiterations, the values that would make
// a result NaN, infinite or negative, the host's stack; and values topo
// defines that are accepted (fractional next ages, presence by truncation,
// no reiteration for G <= 0). Where topo is the judge, it is asked too.
TEST(Plant, ValidationBoundaries) {
  std::string error;
  for (Build b : {Build::Linux, Build::Windows}) ASSERT_NE(pk::builds::Load(b, &error), nullptr) << error;
  const Plant small = Loaded(PK_SMALL_PLANT);
  const Plant& realistic = pk::plant::Realistic();
  const double tiny = std::nextafter(0.0, 1.0);
  const double belowZero = -tiny;
  const double aboveOne = std::nextafter(1.0, 2.0);
  const double belowOne = std::nextafter(1.0, 0.0);
  const auto set = [](Plant p, const char* path, double v) {
    std::string why;
    EXPECT_TRUE(pk::plant::Set(&p, path, v, &why)) << why;
    return p;
  };
  const auto windows = [](Plant p) {
    p.build = Build::Windows;
    return p;
  };
  // Every creation step of a presence row.
  const auto presence = [](Plant p, int j, int y, double v) {
    for (int x = 0; x < pk::plant::kSteps; ++x) p[Param::L].At({j, y, x}) = v;
    return p;
  };
  const struct {
    Plant plant;
    const char* what;
    const char* refusal;  // the message's start; nullptr when accepted
    bool topo;            // topo must give the same verdict
  } rows[] = {
      {pk::plant::WithCycles(small, 60), "N = 60", nullptr, false},
      {pk::plant::WithCycles(small, 61), "N = 61", "topo.N = 61: a whole number from 1 to 60 expected", false},
      {realistic, "P = 6", nullptr, true},
      {set(realistic, "topo.P", 7), "P = 7", "topo.P = 7: a whole number from 1 to 6 expected", false},
      // (The Linux build reads the patterns of kinds 3 and 4 one step later
      // at every order: at S = 100 past the last step.)
      {windows(set(small, "topo.S", 100)), "S = 100", nullptr, true},
      {set(small, "topo.S", 101), "S = 101", "topo.S = 101: a whole number from 1 to 100 expected", false},
      // The small plant's laterals grow from bearing unit age h to growth
      // count h - delta0: at most N with delta0 = -1, N + 1 with -2.
      {set(small, "topo.delta0[1]", -1), "laterals reach N", nullptr, true},
      {set(small, "topo.delta0[1]", -2), "laterals reach N + 1",
       "topo.rho[1] = 1: the laterals of age 1 on age 0 would reach growth count 7 > N = 6 (topo.delta0[1] = -2", true},
      {set(realistic, "topo.G[0]", 2), "G = S - 1", nullptr, true},
      {set(realistic, "topo.G[0]", std::nextafter(2.0, 3.0)), "G past S - 1",
       "topo.G[0] = 2.0000000000000004: age 0 reiterates through", true},
      {set(realistic, "topo.G[0]", 0), "G = 0: no reiteration", nullptr, true},
      {set(realistic, "topo.G[0]", -1), "G < 0: no reiteration", nullptr, true},
      {set(realistic, "topo.X[0]", 2.5), "a fractional next age", nullptr, true},
      {set(realistic, "topo.X[2]", 3.5), "a fractional next age of its own", nullptr, true},
      {set(realistic, "topo.T[1]", 7.5), "a fractional duration", nullptr, true},
      {presence(realistic, 0, 3, 0.5), "presence 0.5 truncated to absent", nullptr, true},
      {presence(realistic, 1, 0, -0.5), "presence -0.5 truncated to absent", nullptr, true},
      {presence(realistic, 2, 1, 2), "presence 2 truncated to present", nullptr, true},
      {set(realistic, "topo.E[1][4]", 0), "E = 0", nullptr, true},
      {set(realistic, "topo.E[1][4]", belowZero), "E < 0", "topo.E[1][4] = -5e-324: zone sizes cannot be negative", false},
      {set(realistic, "topo.Q[1][3][2]", 0), "Q = 0", nullptr, true},
      {set(realistic, "topo.Q[1][3][2]", belowZero), "Q < 0", "topo.Q[1][3][2] = -5e-324: organ numbers", false},
      {set(small, "amounts.lambda", 0), "lambda = 0", nullptr, false},
      {set(small, "amounts.lambda", 1), "lambda = 1", nullptr, false},
      {set(small, "amounts.lambda", belowZero), "lambda < 0", "amounts.lambda = -5e-324: a share from 0 to 1", false},
      {set(small, "amounts.lambda", aboveOne), "lambda > 1", "amounts.lambda = 1.0000000000000002: a share from 0 to 1", false},
      {set(small, "amounts.q[5]", 0), "q = 0", nullptr, false},
      {set(small, "amounts.q[5]", belowZero), "q < 0", "amounts.q[5] = -5e-324: the biomass produced", false},
      {set(small, "amounts.strength[6][1]", 0), "strength = 0", nullptr, false},
      {set(small, "amounts.strength[6][1]", belowZero), "strength < 0", "amounts.weights.strength[6][1] = -5e-324: sink strengths", false},
      {set(small, "amounts.expansion[0]", 0), "expansion = 0", nullptr, false},
      {set(small, "amounts.expansion[0]", -1), "expansion < 0", "amounts.weights.expansion[0] = -1: a whole number of cycles", false},
      {set(small, "sizes.r0[1]", tiny), "r0 > 0", nullptr, false},
      {set(small, "sizes.r0[1]", 0), "r0 = 0", "sizes.r0[1] = 0: a divisor above 0 expected", false},
      {set(small, "sizes.r2[0]", 0), "r2 = 0", "sizes.r2[0] = 0: a divisor above 0 expected", false},
      {set(small, "sizes.r4[1]", belowZero), "r4 < 0", "sizes.r4[1] = -5e-324: a divisor above 0 expected", false},
      {set(small, "sizes.c2[1]", tiny), "c2 > 0", nullptr, false},
      {set(small, "sizes.c2[1]", 0), "c2 = 0", "sizes.c2[1] = 0: an allometric coefficient above 0 expected", false},
      // The Windows build's factor phi multiplies c2 once theta reaches 1.
      {windows(set(set(small, "sizes.theta", 1), "sizes.phi", tiny)), "Windows phi > 0", nullptr, false},
      {windows(set(set(small, "sizes.theta", 1), "sizes.phi", 0)), "Windows phi = 0, theta = 1",
       "sizes.phi = 0: a factor above 0 expected, as the Windows build multiplies sizes.c2 by it for the organs that appeared up to cycle sizes.theta = 1", false},
      {windows(set(set(small, "sizes.theta", belowOne), "sizes.phi", 0)), "Windows phi = 0, theta < 1", nullptr, false},
      {set(set(small, "sizes.theta", 1), "sizes.phi", 0), "Linux phi = 0", nullptr, false},
  };
  for (const auto& row : rows) {
    const bool valid = pk::plant::Validate(row.plant, &error);
    if (row.refusal) {
      EXPECT_FALSE(valid) << row.what;
      EXPECT_EQ(error.rfind(row.refusal, 0), 0u) << row.what << ": " << error;
    } else {
      EXPECT_TRUE(valid) << row.what << ": " << error;
    }
    if (row.topo) {
      scihost::Plugin* plugin = pk::builds::Load(row.plant.build, &error);
      const auto outcome = plugin->Call("topo", pk::plant::TopoArgs(row.plant), 4);
      EXPECT_EQ(outcome.ok, valid) << row.what << ": " << outcome.message;
    }
  }
  // The stack a simulation needs, and one byte less.
  const std::size_t need = pk::plant::SimulationStackBytes(small.N(), small.P(), small.S());
  EXPECT_TRUE(pk::plant::Validate(small, &error, need)) << error;
  EXPECT_FALSE(pk::plant::Validate(small, &error, need - 1));
  EXPECT_EQ(error.rfind("topo.N, topo.P, topo.S: a simulation of N = 6, P = 2, S = 1 needs", 0), 0u) << error;
}

// A value that is not finite is refused when it is set, not at the next
// validation; a whole parameter keeps its shape.
TEST(Plant, SetRefusesWhatNoSimulationCanUse) {
  const Plant before = pk::plant::Realistic();
  const struct {
    const char* path;
    double value;
    const char* message;
  } cases[] = {
      {"topo.rho[4]", NAN, "topo.rho[4] = nan: a finite number expected"},
      {"amounts.strength[3][2]", -INFINITY, "amounts.weights.strength[3][2] = -inf: a finite number expected"},
      {"sizes.c1", INFINITY, "sizes.c1 = inf: a finite number expected"},
      {"topo.N", NAN, "topo.N = nan: a finite number expected"},
      {"topo.Q[6][0][0]", 1, "\"topo.Q[6][0][0]\": index outside 6 x 4 x 6"},
  };
  for (const auto& c : cases) {
    Plant p = before;
    std::string error;
    EXPECT_FALSE(pk::plant::Set(&p, c.path, c.value, &error)) << c.path;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(p, before) << c.path;
  }
  Plant p = before;
  std::string error;
  ASSERT_TRUE(pk::plant::Set(&p, "topo.E", 0.5, &error)) << error;
  EXPECT_EQ(p[Param::E], pk::plant::Array::Of({6, 6}, 0.5));
  p[Param::T] = pk::plant::Array{};
  EXPECT_FALSE(pk::plant::Set(&p, "topo.T", 1, &error));
  EXPECT_EQ(error, "\"topo.T\": holds nothing, not the 1-dimensional values of the parameter");
  p[Param::T] = pk::plant::Array::Number(3);
  EXPECT_FALSE(pk::plant::Set(&p, "topo.T", 1, &error));
  EXPECT_EQ(error, "\"topo.T\": holds a number, not the 1-dimensional values of the parameter");
}

TEST(Plant, PathsReachEveryElement) {
  Plant p = pk::plant::Realistic();
  std::string error;
  double v = 0;
  ASSERT_TRUE(pk::plant::Get(p, "topo.Q[0][3][1]", &v, &error)) << error;
  EXPECT_EQ(v, 2);
  ASSERT_TRUE(pk::plant::Set(&p, "amounts.weights.strength[3][2]", 0.25, &error)) << error;
  ASSERT_TRUE(pk::plant::Get(p, "amounts.strength[3][2]", &v, &error)) << error;
  EXPECT_EQ(v, 0.25);
  ASSERT_TRUE(pk::plant::Set(&p, "sizes.c1", 3, &error));
  EXPECT_EQ(p[Param::c1].data, std::vector<double>(6, 3.0));
  for (const char* bad : {"topo.Q[0][4][1]", "topo.Q[0][3]", "amounts.lamda", "lambda", "topo.T[x]", "topo.T[1"}) {
    EXPECT_FALSE(pk::plant::Get(p, bad, &v, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Plant, WithCyclesCutsOrRepeatsTheLastAllocationFactor) {
  const Plant& base = pk::plant::Realistic();
  const std::vector<double>& q = base[Param::q].data;
  const Plant cut = pk::plant::WithCycles(base, 5);
  EXPECT_EQ(cut.N(), 5);
  EXPECT_EQ(cut[Param::q].data, std::vector<double>(q.begin(), q.begin() + 5));
  const Plant longer = pk::plant::WithCycles(base, 24);
  EXPECT_EQ(longer[Param::q].dims, std::vector<int>{24});
  EXPECT_EQ(std::vector<double>(longer[Param::q].data.begin(), longer[Param::q].data.begin() + 20), q);
  for (int t = 20; t < 24; ++t) EXPECT_EQ(longer[Param::q].data[static_cast<std::size_t>(t)], q.back());
  std::string error;
  EXPECT_TRUE(pk::plant::Validate(cut, &error)) << error;
  EXPECT_TRUE(pk::plant::Validate(longer, &error)) << error;
}

// The stack a simulation needs is enough for it, and the default stack
// refuses the plants that would not fit before any call.
TEST(Plant, KnowsTheStackASimulationNeeds) {
  Plant p = pk::plant::WithCycles(pk::plant::Realistic(), 12);
  std::string error;
  scihost::Plugin* plugin = pk::builds::Load(p.build, &error);
  ASSERT_NE(plugin, nullptr) << error;
  scihost::ClearWorkspace();
  const std::size_t need = pk::plant::SimulationStackBytes(p.N(), p.P(), p.S());
  ASSERT_TRUE(scihost::SetStackBytes(need));
  {
    pk::sim::Simulation sim(*plugin, p);
    EXPECT_TRUE(sim.RunAll(&error)) << error;
  }
  ASSERT_TRUE(scihost::SetStackBytes(pk::builds::DefaultStackBytes()));
  const Plant large = pk::plant::WithCycles(pk::plant::Realistic(), 60);
  EXPECT_TRUE(pk::plant::Validate(large, &error)) << error;
  EXPECT_FALSE(pk::plant::Validate(large, &error, std::size_t{1} << 30));
  EXPECT_NE(error.find("topo.N, topo.P, topo.S: a simulation of N = 60, P = 6, S = 3 needs"),
            std::string::npos) << error;
}

// topo's verdict on plants changed as a calibration changes them: validation
// accepts exactly the plants topo accepts, on both builds, and every refusal
// names one of topo's parameters.
class NeverRefused : public ::testing::TestWithParam<Build> {};

TEST_P(NeverRefused, ValidationAgreesWithTopo) {
  std::string error;
  scihost::Plugin* plugin = pk::builds::Load(GetParam(), &error);
  ASSERT_NE(plugin, nullptr) << error;
  std::mt19937 rng(GetParam() == Build::Windows ? 23 : 17);
  std::uniform_real_distribution<> scale(0.25, 3.0);
  const Plant bases[] = {pk::plant::Realistic(), Loaded(PK_SMALL_PLANT)};
  int accepted = 0, refused = 0;
  for (int run = 0; run < 240; ++run) {
    Plant p = bases[run % 2];
    p.build = GetParam();
    p = pk::plant::WithCycles(p, std::uniform_int_distribution<>(4, p.N())(rng));
    // What a calibration varies: rates, delays, durations (fractional ones
    // among them), next ages (whole or fractional), reiteration orders and
    // presence values (truncated).
    for (Param param : {Param::rho, Param::delta0, Param::delta1, Param::T}) {
      if (std::uniform_int_distribution<>(0, 2)(rng) == 0) continue;
      for (double& v : p[param].data) v *= scale(rng);
    }
    if (std::uniform_int_distribution<>(0, 3)(rng) == 0)
      for (double& v : p[Param::T].data) v = std::round(v * scale(rng) * 2) / 2 + 0.5;
    if (const int draw = std::uniform_int_distribution<>(0, 3)(rng); draw == 0)
      for (double& v : p[Param::X].data) v = std::round(v * scale(rng));
    else if (draw == 1)
      for (double& v : p[Param::X].data) v *= scale(rng);
    if (std::uniform_int_distribution<>(0, 3)(rng) == 0)
      for (double& v : p[Param::G].data) v = std::uniform_real_distribution<>(-1.0, p.S() - 0.5)(rng);
    if (std::uniform_int_distribution<>(0, 3)(rng) == 0)
      for (double& v : p[Param::L].data) v = std::uniform_real_distribution<>(-0.5, 2.0)(rng);
    const bool valid = pk::plant::Validate(p, &error);
    if (!valid) {
      ++refused;
      // Nothing drawn here is refused but by topo's own checks.
      EXPECT_EQ(error.rfind("topo.", 0), 0u) << error;
    }
    const auto outcome = plugin->Call("topo", pk::plant::TopoArgs(p), 4);
    EXPECT_EQ(outcome.ok, valid) << (valid ? outcome.message : error) << "\n" << pk::plant::Write(p);
    accepted += valid;
  }
  // Both verdicts occur, so that the comparison means something.
  EXPECT_GT(accepted, 40);
  EXPECT_GT(refused, 20);
}

INSTANTIATE_TEST_SUITE_P(Builds, NeverRefused, ::testing::Values(Build::Linux, Build::Windows),
                         [](const auto& param) {
                           return std::string(param.param == Build::Windows ? "Windows" : "Linux");
                         });

}  // namespace
}  // namespace client_test
