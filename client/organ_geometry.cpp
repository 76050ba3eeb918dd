/*
 * Turns one cycle of an explicit plant into flat drawing records and a bounding box. Interpret
 * first numbers the lateral axes on each bearer and reads sizes into tables, then walks the units
 * in index order. A unit takes its base and frame from its parent's entry in a shared array, so a
 * parent needs a lower index than its children. Organs pass through one lambda that converts,
 * range-checks and counts them. The tally functions estimate the record count and memory from
 * totals alone.
 */
#include "organ_geometry.h"

#include <algorithm>
#include <cmath>

namespace pk::grow {

namespace {

constexpr double kPi = 3.14159265358979323846;
double Radians(double deg) { return deg * kPi / 180.0; }

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }
// The fallback is returned as given, so callers pass a unit vector. A NaN length fails the
// comparison and takes the fallback too.
Vec Normalised(Vec a, Vec fallback) {
  const double l = Length(a);
  return l > 1e-12 ? (1.0 / l) * a : fallback;
}

// A unit's frame: heading h and two sides s, t (h, s, t right-handed).
struct Frame {
  Vec h{0, 0, 1}, s{1, 0, 0}, t{0, 1, 0};
};

// The frame turned so that its heading is h, its sides moved the least.
Frame Turned(const Frame& f, Vec h) {
  Frame out;
  out.h = h;
  // Projects the old s onto the plane across h. When s lies along h nothing is left and t takes
  // over: turning from +z to +x gives s = (0, 1, 0) and t = (0, 0, 1).
  out.s = Normalised(f.s - Dot(f.s, h) * h, Normalised(f.t - Dot(f.t, h) * h, Vec{1, 0, 0}));
  out.t = Cross(out.h, out.s);
  return out;
}

// The direction at an angle from the frame's heading, toward the azimuth.
Vec Leaving(const Frame& f, double azimuthDeg, double insertionDeg) {
  const double az = Radians(azimuthDeg), in = Radians(insertionDeg);
  // Azimuth 0 points along s and 90 along t.
  const Vec r = std::cos(az) * f.s + std::sin(az) * f.t;
  return Normalised(std::cos(in) * f.h + std::sin(in) * r, f.h);
}

// One step toward an elevation, keeping the heading's azimuth.
Vec Bent(Vec h, const AgeGeometry& g, const Frame& f) {
  if (g.bend <= 0) return h;
  // A vertical heading has no azimuth of its own, so the frame's s supplies one.
  Vec horizontal = Normalised(Vec{h.x, h.y, 0}, Normalised(Vec{f.s.x, f.s.y, 0}, Vec{1, 0, 0}));
  const double e = Radians(g.elevation);
  const Vec target = std::cos(e) * horizontal + Vec{0, 0, std::sin(e)};
  // Bend 1 reaches the elevation in one step; bend 0.5 from straight up toward elevation 0 gives
  // 45 degrees. If the two directions cancel, as with up and down at 0.5, the heading is kept.
  return Normalised((1 - g.bend) * h + g.bend * target, h);
}

// Finite, and neither 0 nor infinite in float32.
bool Usable(double v) { return std::isfinite(v) && v < 3.4e38 && static_cast<float>(v) > 0; }
// A NaN coordinate fails its comparison, so the point counts as outside.
bool Within(Vec v) {
  return std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate && std::fabs(v.z) <= kMaxCoordinate;
}

struct Placed {
  Vec base, top;
  Frame frame;
};

}  // namespace

double Sizes::Of(SizeName s, int j, int a, int n) const {
  const scihost::Value& v = arrays[static_cast<std::size_t>(s)];
  if (j < 0 || j >= P || a < 0 || n < 0) return 0;
  // Y3 and Y4 are stored one cycle and one age behind: a = 1, n = 5 reads [j, 0, 4], and a = 0 has
  // no size.
  if (s == SizeName::Y3 || s == SizeName::Y4) {
    --a;
    --n;
    if (a < 0 || n < 0) return 0;
  }
  // The four-dimensional array is read on the diagonal of its last two indices.
  if (v.dims.size() == 4) {
    if (a >= v.dims[1] || n >= v.dims[2] || n >= v.dims[3] || j >= v.dims[0]) return 0;
    return v.At({j, a, n, n});
  }
  if (v.dims.size() != 3 || j >= v.dims[0] || a >= v.dims[1] || n >= v.dims[2]) return 0;
  return v.At({j, a, n});
}

void Box::Extend(const float* p) {
  for (int k = 0; k < 3; ++k) {
    min[k] = std::min(min[k], p[k]);
    max[k] = std::max(max[k], p[k]);
  }
}

// Organs beyond the range are already in this sum; adding Beyond() would count them twice.
std::size_t CycleGeometry::LeftOut() const {
  std::size_t n = 0;
  for (std::size_t c : leftOut) n += c;
  return n;
}

std::size_t CycleGeometry::Beyond() const {
  std::size_t n = 0;
  for (std::size_t c : beyond) n += c;
  return n;
}

// An upper bound, since Interpret can leave organs out. Summing in double keeps large tallies from
// wrapping.
double RecordsOf(const Tally& tally, const Geometry& geometry) {
  double records = 0;
  for (int k = 0; k < kKinds; ++k)
    if (geometry.Organ(k)) records += static_cast<double>(tally.organs[static_cast<std::size_t>(k)]);
  return records;
}

double PlacingBytes(const Tally& tally, const Geometry& geometry) {
  // Mirrors Interpret's working vectors: a Placed and a lateral count for each unit, a lateral
  // index for each axis. Keep them in step.
  const double perUnit = sizeof(Placed) + sizeof(std::uint32_t), perAxis = sizeof(std::uint32_t);
  return static_cast<double>(tally.units) * perUnit + static_cast<double>(tally.axes) * perAxis +
         RecordsOf(tally, geometry) * sizeof(Record);
}

CycleGeometry Interpret(const Plant& plant, const Sizes& sizes, const Geometry& geometry) {
  CycleGeometry out;
  out.cycle = plant.cycle;
  const std::size_t U = plant.units.size();
  std::vector<Placed> placed(U);
  const OrganGeometry* internode = nullptr;
  for (const OrganGeometry& o : geometry.organs)
    if (o.draw == Draw::Internode && !internode) internode = &o;

  // Lateral axes per bearer, and each axis's place among them.
  std::vector<std::uint32_t> lateralCount(U, 0);
  std::vector<std::uint32_t> lateralIndex(plant.axes.size(), 0);
  for (std::size_t x = 0; x < plant.axes.size(); ++x) {
    const std::uint32_t b = plant.axes[x].bearer;
    // The old count becomes the axis's index. Three axes on one bearer get 0, 1, 2 and leave a
    // count of 3, which must be final before any azimuth is computed.
    if (b != kNone && b < U) lateralIndex[x] = lateralCount[b]++;
  }

  // Every drawn kind's length and width by physiological age and unit age,
  // read once: [organ entry][j * N + a].
  const int P = std::max(plant.P, 1), N = plant.cycle + 1;
  std::vector<std::vector<double>> lengths(geometry.organs.size()), widths(geometry.organs.size());
  for (std::size_t q = 0; q < geometry.organs.size(); ++q) {
    const OrganGeometry& o = geometry.organs[q];
    lengths[q].resize(static_cast<std::size_t>(P * N));
    widths[q].resize(static_cast<std::size_t>(P * N));
    for (int j = 0; j < P; ++j)
      for (int a = 0; a < N; ++a) {
        lengths[q][static_cast<std::size_t>(j * N + a)] = sizes.Of(o.length.size, j, a, plant.cycle) * o.length.scale;
        widths[q][static_cast<std::size_t>(j * N + a)] = sizes.Of(o.width.size, j, a, plant.cycle) * o.width.scale;
      }
  }
  // Ages outside the tables take the nearest entry, which keeps the index in bounds.
  const auto at = [&](int j, int a) {
    return static_cast<std::size_t>(std::clamp(j, 0, P - 1) * N + std::clamp(a, 0, N - 1));
  };
  const std::size_t internodeEntry = internode ? static_cast<std::size_t>(internode - geometry.organs.data()) : 0;

  std::size_t organs = 0;
  for (const Unit& u : plant.units) {
    for (int k = 0; k < kKinds; ++k)
      if (geometry.Organ(k)) organs += u.organs[static_cast<std::size_t>(k)];
  }
  out.records.reserve(organs);

  // Each call ends in exactly one of drawn or leftOut; the box and the records change only after
  // the last check.
  const auto emit = [&](int kind, const OrganGeometry& o, const Unit& u, std::uint32_t id, Vec base, Vec dir,
                        Vec side, double length, double width) {
    if (!Usable(length) || !Usable(width)) {
      ++out.leftOut[static_cast<std::size_t>(kind)];
      return;
    }
    const auto beyond = [&] {
      ++out.leftOut[static_cast<std::size_t>(kind)];
      ++out.beyond[static_cast<std::size_t>(kind)];
    };
    // Checked before the conversion to float, which must be in range.
    if (length > kMaxCoordinate || width > kMaxCoordinate || !Within(base) || !Within(base + length * dir))
      return beyond();
    Record r;
    r.type = o.type;
    r.kind = static_cast<std::uint32_t>(kind);
    r.age = u.age;
    r.order = plant.axes[u.axis].order;
    r.unit = id;
    r.bearer = plant.axes[u.axis].bearer;
    const Vec axis = length * dir;
    // The two cross directions stay unit length: length is carried by the axis column, width by
    // widthScale.
    const Vec c2 = Cross(dir, side);
    const Vec cols[4] = {axis, side, c2, base};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) {
        const Vec& v = cols[col];
        r.m[row][col] = static_cast<float>(row == 0 ? v.x : row == 1 ? v.y : v.z);
      }
    r.widthScale = static_cast<float>(width);
    const float b[3] = {r.m[0][3], r.m[1][3], r.m[2][3]};
    const float tip[3] = {r.m[0][3] + r.m[0][0], r.m[1][3] + r.m[1][0], r.m[2][3] + r.m[2][0]};
    // And again as the viewer reads them, in float: rounding may carry a point past the range.
    for (int k = 0; k < 3; ++k)
      if (!(std::fabs(static_cast<double>(b[k])) <= kMaxCoordinate &&
            std::fabs(static_cast<double>(tip[k])) <= kMaxCoordinate))
        return beyond();
    out.box.Extend(b);
    out.box.Extend(tip);
    ++out.drawn[static_cast<std::size_t>(kind)];
    out.records.push_back(r);
  };

  for (std::uint32_t id = 0; id < U; ++id) {
    const Unit& u = plant.units[id];
    const Axis& axis = plant.axes[u.axis];
    const int a = plant.UnitAge(u);
    const AgeGeometry ag = geometry.Age(u.age);
    Placed& p = placed[id];
    // Where the unit starts and which way it grows.
    if (u.parent == kNone || u.parent >= id) {
      // A unit with no parent, or whose parent is not placed yet, starts at the origin pointing
      // up.
      p.base = {};
      p.frame = Frame{};
    } else {
      const Placed& parent = placed[u.parent];
      p.base = parent.top;
      if (u.rank == 0) {
        const Unit& bearer = plant.units[u.parent];
        const AgeGeometry bg = geometry.Age(bearer.age);
        const std::size_t x = u.axis;
        const double count = std::max<std::uint32_t>(1, lateralCount[u.parent]);
        // Rank and phyllotaxy are the bearer's, the insertion angle is the lateral's own. Bearer
        // rank 3, phyllotaxy 140 and the second of two axes give 420 + 180 = 600 degrees, the same
        // as 240.
        const double azimuth = bearer.rank * bg.phyllotaxy + 360.0 * lateralIndex[x] / count;
        p.frame = Turned(parent.frame, Leaving(parent.frame, azimuth, ag.insertion));
      } else {
        p.frame = Turned(parent.frame, Bent(parent.frame.h, ag, parent.frame));
      }
    }
    (void)axis;
    // Internodes along the unit.
    double length = 0;
    if (internode) {
      const int k = internode->kind;
      const std::uint32_t count = u.organs[static_cast<std::size_t>(k)];
      const double l = lengths[internodeEntry][at(u.age, a)];
      const double w = widths[internodeEntry][at(u.age, a)];
      for (std::uint32_t q = 0; q < count; ++q) {
        // A phantom unit's internodes add no length, so its top stays at its base; its other
        // organs still go through the loop below.
        if (u.flags & kPhantom) {
          ++out.leftOut[static_cast<std::size_t>(k)];
          continue;
        }
        emit(k, *internode, u, id, p.base + length * p.frame.h, p.frame.h, p.frame.s, l, w);
        // Must follow the emit, which uses the length so far as its offset: three internodes of
        // length 2 start at 0, 2 and 4, and the top is at 6. One refused for its range still adds
        // its length, one of zero width does not.
        if (Usable(l) && Usable(w)) length += l;
      }
    }
    p.top = p.base + length * p.frame.h;
    // The other organs at the unit's top.
    for (std::size_t entry = 0; entry < geometry.organs.size(); ++entry) {
      const OrganGeometry& o = geometry.organs[entry];
      // Internode entries are skipped here, including any after the first, which alone is stacked.
      if (o.draw == Draw::None || &o == internode || o.draw == Draw::Internode) continue;
      const std::uint32_t count = u.organs[static_cast<std::size_t>(o.kind)];
      if (count == 0) continue;
      const double l = lengths[entry][at(u.age, a)];
      const double w = widths[entry][at(u.age, a)];
      for (std::uint32_t q = 0; q < count; ++q) {
        // Four organs on a unit of rank 2 with phyllotaxy 90 stand at 180, 270, 360 and 450
        // degrees.
        const double azimuth = u.rank * ag.phyllotaxy + 360.0 * q / count;
        const Vec dir = Leaving(p.frame, azimuth, o.insertion);
        // The blade's width lies across the azimuth's plane.
        const Vec r = Normalised(dir - Dot(dir, p.frame.h) * p.frame.h, p.frame.s);
        // At insertion 90, dir equals r and their cross product vanishes, so the heading crossed
        // with dir is used. At insertion 0, r has fallen back to s, which still gives a side.
        const Vec side = Normalised(Cross(r, dir), Normalised(Cross(p.frame.h, dir), p.frame.s));
        const Vec across = Normalised(side - Dot(side, dir) * dir, p.frame.s);
        emit(o.kind, o, u, id, p.top, dir, across, l, w);
      }
    }
  }
  return out;
}

}  // namespace pk::grow
