// The geometric interpretation's rules on a small hand-made plant (a stem of
// three units, each bearing one lateral of one unit, every unit one
// internode and one leaf) with sizes made up by formula: the divergence of
// successive laterals, their insertion angle, the size-to-length and
// size-to-width mappings, the organs left out; and the geometry section read
// strictly and written back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "explicit_plant.h"
#include "geometry.h"
#include "organ_geometry.h"
#include "plant.h"

namespace grow_test {
namespace {

using pk::grow::Geometry;
using pk::grow::Record;
using pk::grow::SizeName;

constexpr double kPi = 3.14159265358979323846;

// Sizes where every size is a formula of (j, a, n), each its own.
pk::grow::Sizes MadeUpSizes(int N, int P) {
  pk::grow::Sizes s;
  s.N = N;
  s.P = P;
  for (int k = 0; k < 7; ++k) {
    auto& v = s.arrays[static_cast<std::size_t>(k)];
    v = k == 4 ? scihost::Value::Hyper({P, N, N, N}) : scihost::Value::Hyper({P, N, N});
    for (int j = 0; j < P; ++j)
      for (int a = 0; a < N; ++a)
        for (int n = 0; n < N; ++n) {
          const double value = 1 + k + 0.5 * j + 0.25 * a + 0.125 * n;
          if (k == 4)
            v.At({j, a, n, n}) = value;
          else
            v.At({j, a, n}) = value;
        }
  }
  return s;
}

// A stem of three units (age 0), each bearing one lateral unit (age 1), at cycle 3.
pk::grow::Plant SmallPlant() {
  pk::grow::Plant p;
  p.cycle = 3;
  p.P = 2;
  p.axes.push_back({});
  for (std::uint32_t r = 0; r < 3; ++r) {
    pk::grow::Unit u;
    u.axis = 0;
    u.rank = r;
    u.parent = r == 0 ? pk::grow::kNone : r - 1;
    u.created = static_cast<std::uint16_t>(r);
    u.age = 0;
    u.organs[1] = 1;
    u.organs[2] = 1;
    p.units.push_back(u);
  }
  for (std::uint32_t r = 0; r < 3; ++r) {
    pk::grow::Axis a;
    a.bearer = r;
    a.order = 1;
    a.zone = 1;
    a.age = 1;
    a.place = pk::grow::Place::Lateral;
    a.first = static_cast<std::uint32_t>(p.units.size());
    a.count = 1;
    p.axes.push_back(a);
    pk::grow::Unit u;
    u.axis = static_cast<std::uint32_t>(p.axes.size() - 1);
    u.parent = r;
    u.created = 3;
    u.age = 1;
    u.organs[2] = 1;
    p.units.push_back(u);
  }
  return p;
}

Geometry TestGeometry(double phyllotaxy, double insertion) {
  Geometry g = Geometry::Defaults();
  g.ages = {{90, 0, phyllotaxy, 0}, {90, 0, 0, insertion}};
  return g;
}

const Record& InternodeOf(const pk::grow::CycleGeometry& c, std::uint32_t unit) {
  for (const Record& r : c.records)
    if (r.unit == unit && r.kind == 2) return r;
  throw std::runtime_error("no internode on unit " + std::to_string(unit));
}

double M(const Record& r, int row, int col) { return static_cast<double>(r.m[row][col]); }
double Length(const Record& r) {
  return std::sqrt(M(r, 0, 0) * M(r, 0, 0) + M(r, 1, 0) * M(r, 1, 0) + M(r, 2, 0) * M(r, 2, 0));
}

// Angle of a lateral's axis from the stem (+z), and its azimuth about it.
double Insertion(const Record& r) { return std::acos(M(r, 2, 0) / Length(r)) * 180 / kPi; }
double Azimuth(const Record& r) { return std::atan2(M(r, 1, 0), M(r, 0, 0)) * 180 / kPi; }
double Turn(double from, double to) {
  double d = std::fmod(to - from, 360.0);
  if (d < 0) d += 360;
  return d;
}

TEST(Geometry, SuccessiveLateralsDivergeByThePhyllotaxyOfTheirBearer) {
  const pk::grow::Sizes sizes = MadeUpSizes(4, 2);
  for (double phyllotaxy : {90.0, 137.5, 200.0}) {
    const auto c = pk::grow::Interpret(SmallPlant(), sizes, TestGeometry(phyllotaxy, 60));
    for (std::uint32_t r = 0; r + 1 < 3; ++r)
      EXPECT_NEAR(Turn(Azimuth(InternodeOf(c, 3 + r)), Azimuth(InternodeOf(c, 4 + r))), phyllotaxy, 1e-3)
          << "phyllotaxy " << phyllotaxy << ", laterals " << r << " and " << r + 1;
  }
}

TEST(Geometry, LateralsLeaveTheirBearerAtTheInsertionAngleOfTheirAge) {
  const pk::grow::Sizes sizes = MadeUpSizes(4, 2);
  for (double insertion : {30.0, 60.0, 90.0}) {
    const auto c = pk::grow::Interpret(SmallPlant(), sizes, TestGeometry(137.5, insertion));
    for (std::uint32_t u = 3; u < 6; ++u) EXPECT_NEAR(Insertion(InternodeOf(c, u)), insertion, 1e-3) << u;
    // The stem goes on straight up, and each lateral starts on its bearer's top.
    for (std::uint32_t u = 0; u < 3; ++u) EXPECT_NEAR(Insertion(InternodeOf(c, u)), 0, 1e-4);
    const Record& bearer = InternodeOf(c, 1);
    const Record& lateral = InternodeOf(c, 4);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(M(lateral, k, 3), M(bearer, k, 3) + M(bearer, k, 0), 1e-4);
  }
}

TEST(Geometry, LengthsAndWidthsAreTheMappedSizesTimesTheirScales) {
  const pk::grow::Sizes sizes = MadeUpSizes(4, 2);
  const pk::grow::Plant plant = SmallPlant();
  struct Case {
    SizeName length;
    double lengthScale;
    SizeName width;
    double widthScale;
  };
  for (const Case& k : {Case{SizeName::Y2, 1.0, SizeName::Z2, 0.1}, Case{SizeName::Y0, 2.0, SizeName::Y1, 0.5},
                        Case{SizeName::Z1, 0.5, SizeName::Y0, 3.0}}) {
    Geometry g = TestGeometry(137.5, 45);
    for (auto& o : g.organs)
      if (o.kind == 2) o.length = {k.length, k.lengthScale}, o.width = {k.width, k.widthScale};
    const auto c = pk::grow::Interpret(plant, sizes, g);
    for (std::uint32_t u = 0; u < plant.units.size(); ++u) {
      const auto& unit = plant.units[u];
      const int a = plant.UnitAge(unit);
      const Record& r = InternodeOf(c, u);
      EXPECT_NEAR(Length(r), sizes.Of(k.length, unit.age, a, plant.cycle) * k.lengthScale, 1e-4)
          << pk::grow::NameOf(k.length) << " unit " << u;
      EXPECT_NEAR(static_cast<double>(r.widthScale), sizes.Of(k.width, unit.age, a, plant.cycle) * k.widthScale, 1e-5);
    }
  }
  // The sizes read: Y3 and Y4 one organ age and one cycle back, Z2 at (a, n, n).
  EXPECT_EQ(sizes.Of(SizeName::Y3, 1, 2, 3), sizes.arrays[5].At({1, 1, 2}));
  EXPECT_EQ(sizes.Of(SizeName::Z2, 1, 2, 3), sizes.arrays[4].At({1, 2, 3, 3}));
  EXPECT_EQ(sizes.Of(SizeName::Y3, 1, 0, 3), 0);
}

TEST(Geometry, OrgansOfSizeZeroOrNotFiniteAreLeftOutAndCounted) {
  pk::grow::Sizes sizes = MadeUpSizes(4, 2);
  const pk::grow::Plant plant = SmallPlant();
  const auto full = pk::grow::Interpret(plant, sizes, TestGeometry(137.5, 45));
  EXPECT_EQ(full.LeftOut(), 0u);
  EXPECT_EQ(full.drawn[1], 3u);  // a leaf on each stem unit
  EXPECT_EQ(full.drawn[2], 6u);
  // Stem units have unit ages 3, 2, 1 at cycle 3; the laterals 0.
  sizes.arrays[3].At({0, 2, 3}) = 0;            // Y2 of the stem's middle unit
  sizes.arrays[1].At({0, 1, 3}) = std::nan(""); // Y1 of the top unit's leaf
  sizes.arrays[4].At({1, 0, 3, 3}) = INFINITY;  // Z2 of every lateral
  const auto cut = pk::grow::Interpret(plant, sizes, TestGeometry(137.5, 45));
  EXPECT_EQ(cut.leftOut[2], 4u);
  EXPECT_EQ(cut.leftOut[1], 1u);
  EXPECT_EQ(cut.LeftOut(), 5u);
  EXPECT_EQ(cut.records.size(), 9u - 5u);
  for (const Record& r : cut.records) {
    EXPECT_TRUE(std::isfinite(Length(r)) && Length(r) > 0);
    EXPECT_TRUE(std::isfinite(r.widthScale) && r.widthScale > 0.0f);
  }
}

TEST(Geometry, OrgansPlacedBeyondTheViewersRangeAreLeftOutAndCounted) {
  // Stem internodes of about 5 size units on unit ages 3, 2, 1, the
  // laterals' at 45 degrees; leaves about 20 long at the stem units' tops.
  const pk::grow::Sizes sizes = MadeUpSizes(4, 2);
  const pk::grow::Plant plant = SmallPlant();
  struct Case {
    int kind;        // whose scale is set
    bool width;      // its width's scale, else its length's
    double scale;
    std::size_t drawn[3], beyond[3], leftOut[3];  // kinds 0 (none), 1 (leaves), 2 (internodes)
  };
  for (const Case& k : {
           // Far inside: as drawn before.
           Case{2, false, 1e20, {0, 3, 6}, {0, 0, 0}, {0, 0, 0}},
           // The stem's second internode ends at 1.5e30: it, what stands on it, and the lateral of
           // the first (whose tip rises 5e29 above it) go.
           Case{2, false, 1.5e29, {0, 1, 1}, {0, 2, 5}, {0, 2, 5}},
           // Every internode longer than the range: all go, leaves on their tops too.
           Case{2, false, 1e37, {0, 0, 0}, {0, 3, 6}, {0, 3, 6}},
           // Leaves wider than the range.
           Case{1, true, 1e31, {0, 0, 6}, {0, 3, 0}, {0, 3, 0}},
           // Internodes past float: a size not finite, not stacked; the leaves stay at the base.
           Case{2, false, 1e38, {0, 3, 0}, {0, 0, 0}, {0, 0, 6}},
       }) {
    Geometry g = TestGeometry(137.5, 45);
    for (auto& o : g.organs)
      if (o.kind == k.kind) (k.width ? o.width : o.length).scale *= k.scale;
    const auto c = pk::grow::Interpret(plant, sizes, g);
    const std::string name = "kind " + std::to_string(k.kind) + (k.width ? " width" : " length") + " scale " +
                             std::to_string(k.scale);
    for (std::size_t kind = 0; kind < 3; ++kind) {
      EXPECT_EQ(c.drawn[kind], k.drawn[kind]) << name << ", kind " << kind;
      EXPECT_EQ(c.beyond[kind], k.beyond[kind]) << name << ", kind " << kind;
      EXPECT_EQ(c.leftOut[kind], k.leftOut[kind]) << name << ", kind " << kind;
    }
    // Every organ of a drawn kind is drawn or left out, and every one drawn lies within the range.
    EXPECT_EQ(c.records.size() + c.LeftOut(), 9u) << name;
    for (const Record& r : c.records) {
      for (int row = 0; row < 3; ++row) {
        EXPECT_LE(std::fabs(M(r, row, 3)), pk::grow::kMaxCoordinate) << name;
        EXPECT_LE(std::fabs(M(r, row, 3) + M(r, row, 0)), pk::grow::kMaxCoordinate) << name;
      }
      EXPECT_LE(static_cast<double>(r.widthScale), pk::grow::kMaxCoordinate) << name;
    }
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_TRUE(c.box.Empty() || (std::fabs(c.box.min[axis]) <= 1e30f && std::fabs(c.box.max[axis]) <= 1e30f))
          << name;
  }
}

TEST(Geometry, TheSectionIsReadStrictlyAndWrittenBack) {
  Geometry g = Geometry::Defaults();
  g.unit = "mm";
  g.ages = {{80, 0.1, 100, 30}, {10, 0.5, 144, 70}};
  g.organs[0].length = {SizeName::Y0, 0.25};
  g.organs[0].type = 9;
  std::string error;
  Geometry back;
  ASSERT_TRUE(pk::grow::ReadGeometry(nlohmann::json::parse(pk::grow::WriteGeometry(g, "")), &back, &error)) << error;
  EXPECT_EQ(back, g);

  struct Bad {
    const char* json;
    const char* message;
  };
  for (const Bad& bad : {
           Bad{R"({"units": "cm"})", "geometry.\"units\": no such member"},
           Bad{R"({"unit": "inch"})", "geometry.unit: \"m\", \"cm\" or \"mm\" expected"},
           Bad{R"({"ages": [{"insertion": 200}]})", "geometry.ages[0].insertion: a number from 0 to 180 expected"},
           Bad{R"({"ages": [{"bend": 2}]})", "geometry.ages[0].bend: a number from 0 to 1 expected"},
           Bad{R"({"organs": [{"kind": 8}]})", "geometry.organs[0].kind: an organ kind from 0 to 7 expected"},
           Bad{R"({"organs": [{"kind": 1}, {"kind": 1}]})", "geometry.organs[1].kind: kind 1 given twice"},
           Bad{R"({"organs": [{"kind": 1, "length": ["Y9", 1]}]})", "geometry.organs[0].length: \"Y9\" is none of"},
           Bad{R"({"organs": [{"kind": 1, "mesh": "../x.smb"}]})", "geometry.organs[0].mesh: a file name"},
           Bad{R"({"organs": [{"kind": 1, "draw": "petal"}]})", "geometry.organs[0].draw: \"none\""},
       }) {
    EXPECT_FALSE(pk::grow::ReadGeometry(nlohmann::json::parse(bad.json), &back, &error)) << bad.json;
    EXPECT_EQ(error.rfind(bad.message, 0), 0u) << error;
  }
}

TEST(Geometry, AParameterFileCarriesItsGeometryAndWritesItBack) {
  pk::plant::Plant p = pk::plant::Realistic();
  EXPECT_FALSE(p.geometry.has_value());
  Geometry g = Geometry::Defaults();
  g.ages[1].insertion = 33;
  p.geometry = g;
  const std::string text = pk::plant::Write(p);
  pk::plant::Plant back;
  std::string error;
  ASSERT_TRUE(pk::plant::Parse(text, ".", &back, &error)) << error;
  EXPECT_EQ(back, p);
  EXPECT_EQ(pk::plant::Write(back), text);
  std::string bad = text;
  bad.replace(bad.find("\"insertion\": 33"), 15, "\"insertion\": \"x\"");
  EXPECT_FALSE(pk::plant::Parse(bad, ".", &back, &error));
  EXPECT_EQ(error, "geometry.ages[1].insertion: a number expected");
}

}  // namespace
}  // namespace grow_test
