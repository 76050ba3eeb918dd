// The geometric interpretation of an explicit plant: every organ placed as a
// record of the viewer's plant geometry file, from the geometry section and
// sizorg's sizes.
//
// A unit is a segment that starts on the top of the unit it stands on. Its
// internodes (the kind drawn as "internode") are stacked along it, each as
// long as its size; the other organs sit at its top, spread around it. The
// azimuth of the q-th of Q organs of one kind on a unit of rank c, and of
// the q-th of Q lateral axes it bears, is c * phyllotaxy + 360 q / Q degrees
// (phyllotaxy of the unit's physiological age), measured in the unit's
// frame; an organ leaves the unit at its kind's insertion angle, a lateral
// axis at the insertion angle of its own age. The continuation goes on
// straight, then every unit after an axis's first turns toward its age's
// elevation by its bend. The stem starts at the origin, pointing up (+z).
//
// An organ whose length or width is 0 or not finite (in float32, as the
// files hold it) is left out, and counted; so are the internodes of a unit that counts as none (kPhantom),
// and an organ whose base, tip, length or width lies beyond kMaxCoordinate
// (counted apart as well).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "explicit_plant.h"
#include "geometry.h"
#include "sci_host.h"

namespace pk::grow {

/// One record of a .lig file (76 bytes, little-endian on every platform we
/// build for). The five words the viewer does not read carry the organ's
/// identity.
struct Record {
  std::int32_t type = 0;         ///< organ type id (the .dsp)
  std::uint32_t kind = 0;        ///< organ kind 0..7
  std::uint32_t age = 0;         ///< physiological age
  std::uint32_t order = 0;       ///< branching order of its axis
  float m[3][4] = {};            ///< columns: axis (base to tip), two cross directions, base point
  float widthScale = 1;          ///< the organ's width
  std::uint32_t unit = 0;        ///< the unit that carries it (index in the explicit plant)
  std::uint32_t bearer = kNone;  ///< the unit that bears its axis; kNone on the stem
};
static_assert(sizeof(Record) == 76);

/// sizorg's sizes after a whole run, by name.
struct Sizes {
  int N = 0, P = 0;
  /// Y0, Y1, Z1, Y2, Z2, Y3, Y4 as sizorg leaves them (P x N x N, Z2 P x N x N x N).
  std::array<scihost::Value, 7> arrays;
  /// The size of an organ of physiological age j, organ age a at cycle n
  /// (0 where the array has none).
  double Of(SizeName s, int j, int a, int n) const;
};

/// Largest coordinate, length or width an organ is drawn with: the viewer's
/// empty box is +-1e30, and every box and extent it computes in float32
/// from a plant within it stays finite.
inline constexpr double kMaxCoordinate = 1e30;

/// A box in the .lig frame.
struct Box {
  float min[3] = {1e30f, 1e30f, 1e30f};
  float max[3] = {-1e30f, -1e30f, -1e30f};
  void Extend(const float* p);
  bool Empty() const { return min[0] > max[0]; }
};

/// The organs of one cycle.
struct CycleGeometry {
  int cycle = 0;
  std::vector<Record> records;
  std::array<std::size_t, kKinds> drawn{};    ///< records by kind
  std::array<std::size_t, kKinds> leftOut{};  ///< organs of a drawn kind not drawn, beyond ones included
  std::array<std::size_t, kKinds> beyond{};   ///< of those, the ones beyond kMaxCoordinate
  Box box;                                     ///< every record's base and tip
  std::size_t LeftOut() const;
  std::size_t Beyond() const;
};

/// Places every organ of the plant.
CycleGeometry Interpret(const Plant& plant, const Sizes& sizes, const Geometry& geometry);
/// Records Interpret may make for a plant of that tally: its organs of the
/// kinds the geometry draws.
double RecordsOf(const Tally& tally, const Geometry& geometry);
/// Bytes Interpret holds for a plant of that tally, its records included.
double PlacingBytes(const Tally& tally, const Geometry& geometry);

}  // namespace pk::grow
