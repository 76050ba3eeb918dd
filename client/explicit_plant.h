// The explicit plant: the growth units and organs that topo counts, one by
// one, built by topo's own rules from a plant's parameters.
//
// topo builds every substructure (j, m, n, s) from parts: its own units, its
// continuation, its laterals and its reiterations, each part a substructure
// read as the kernel holds it at that moment (a same-age substructure of the
// next order may be read before it is complete, or before it is written at
// all). The builder records those parts in the kernel's order, each read as
// the prefix of the parts its target had then, and expands the whole plant,
// (0, n, n, 0), from them. A part that adds unit ages below u only (laterals,
// reiterations) cuts its target to those ages.
//
// Multiplicities. A whole-numbered plant (every organ number g[k] and every
// lateral weight E(j, i) Q(3, j, i) whole) expands to exactly topo's counts.
// A fractional number x is realised by the unit's rank c along its axis
// (0 at the axis's base): the unit carries F(c + 1) - F(c) with
// F(y) = floor(y x + phase), the running total rounded at a phase in [0, 1)
// that a hash of the axis's identity (its bearer's identity, the bearing
// rank, the zone, the copy) and of the count (organ kind or lateral zone)
// gives. So any run of consecutive units of an axis that carry the same
// number holds within one of its expected count; a unit's count depends on
// nothing but its axis's identity and its rank, which do not change as the
// plant grows at its tips; and over many axes the phases even out, so the
// counts are right on average. A plant's total still strays from topo's by
// the few decisions near its base that carry large subtrees.
//
// Organs without a unit. With a fractional duration T topo gives organs at
// unit ages where it counts no unit; the builder keeps them on a unit marked
// kPhantom, which counts no unit and is drawn with no length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "plant.h"

namespace pk::grow {

inline constexpr int kKinds = plant::kOrganKinds;
inline constexpr std::uint32_t kNone = 0xffffffffu;

/// How a unit stands on what bears it.
enum class Place : std::uint8_t {
  Base,          ///< the first unit of the plant
  Continuation,  ///< on the unit below it on the same axis
  Lateral,       ///< first unit of a lateral axis, on its bearer
  Reiteration,   ///< first unit of a reiterated axis, on its bearer
};

/// One growth unit.
struct Unit {
  std::uint32_t parent = kNone;  ///< the unit it stands on (below it, or its bearer)
  std::uint32_t axis = 0;        ///< its axis in Plant::axes
  std::uint32_t rank = 0;        ///< its position on the axis, 0 at the base
  std::uint16_t created = 0;     ///< cycle it was created in (0-based): cycle - unit age
  std::uint8_t age = 0;          ///< physiological age
  std::uint8_t flags = 0;        ///< kPhantom
  std::array<std::uint32_t, kKinds> organs{};  ///< organs by kind (kind 5 = kind 0, as topo counts)
};
inline constexpr std::uint8_t kPhantom = 1;  ///< carries organs, counts as no unit

/// A sequence of units one above the other: the plant's stem, or a lateral
/// or reiterated axis with its continuations.
struct Axis {
  std::uint32_t bearer = kNone;  ///< unit that bears it; kNone for the stem
  std::uint32_t first = kNone;   ///< its first unit (kNone when it holds none)
  std::uint32_t count = 0;       ///< units on it (they need not be consecutive in Plant::units)
  std::uint16_t order = 0;       ///< branching order: 0 for the stem, bearer's + 1
  std::uint16_t topoOrder = 0;   ///< topo's order s of the substructure it grew from
  std::uint32_t rank = 0;        ///< which copy it is among its bearer's laterals of its zone
  std::int8_t zone = -1;         ///< zone of the bearer it grows from (= its first unit's age); -1 for the stem
  Place place = Place::Base;
  std::uint16_t bearingAge = 0;  ///< unit age at which topo places it on the bearer
  std::uint8_t age = 0;          ///< physiological age of its first unit
  bool odd = false;              ///< older than its bearer, or placed on the nearest unit of its bearer's axis
  /// What the rank rule realised against the real numbers: the expected
  /// organs of each kind on the axis's units and laterals (all zones) on
  /// them, and the runs of consecutive units that carry the same number
  /// (on each run the realised count is within one of the expected).
  std::array<double, kKinds> expectedOrgans{};
  std::array<std::uint32_t, kKinds> organRuns{};
  double expectedLaterals = 0;
  std::uint32_t lateralCopies = 0;
  std::uint32_t lateralRuns = 0;
};

/// The whole plant at one cycle.
struct Plant {
  int cycle = 0;  ///< 0-based cycle n
  int P = 0;
  std::vector<Unit> units;
  std::vector<Axis> axes;
  /// Unit age of a unit at this cycle.
  int UnitAge(const Unit& u) const { return cycle - u.created; }
  std::size_t OrganCount() const;
};

/// Counts by physiological age i and unit age a, as topo's whole-plant
/// results U(0, a, n, n, i, 0) and O(k, 0, a, n, n, i, 0).
struct Counts {
  int N = 0, P = 0;
  std::vector<double> units;   ///< [i][a]: i * N + a
  std::vector<double> organs;  ///< [k][i][a]: (k * P + i) * N + a
  double& U(int i, int a) { return units[static_cast<std::size_t>(i * N + a)]; }
  double& O(int k, int i, int a) { return organs[static_cast<std::size_t>((k * P + i) * N + a)]; }
  double U(int i, int a) const { return units[static_cast<std::size_t>(i * N + a)]; }
  double O(int k, int i, int a) const { return organs[static_cast<std::size_t>((k * P + i) * N + a)]; }
  void Reset(int N_, int P_);
};

/// Most units a plant is grown with (about 800 MB of units); the axes made
/// while growing it are bounded alike.
inline constexpr std::size_t kMaxUnits = std::size_t{1} << 24;
/// Most bytes a grow holds at once (2 GiB): the builder's parts, one cycle's
/// explicit plant and placed organs, and the records it keeps or writes.
inline constexpr std::size_t kMaxGrowBytes = std::size_t{2} << 30;
/// A plant too large to grow, with the bound and what it would have reached.
struct TooLarge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// What growing one cycle makes, counted without holding it.
struct Tally {
  std::size_t units = 0;
  std::size_t axes = 0;      ///< axes held at once while growing (the plant keeps at most as many)
  std::array<std::uint64_t, kKinds> organs{};  ///< by kind
  /// Bytes of the explicit plant it counts.
  double Bytes() const;
};

/// The parts of every substructure, for every cycle of a plant; the explicit
/// plant at any cycle expands from them.
class Builder {
 public:
  /// For a plant that plant::Validate accepts (its build picks the presence
  /// rule of kinds 3 and 4 at orders above 0). Throws TooLarge when its parts
  /// would take more than maxBytes.
  explicit Builder(const plant::Plant& plant, std::size_t maxBytes = kMaxGrowBytes);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  int N() const;
  int P() const;
  /// Bytes the builder holds.
  std::size_t Bytes() const;
  /// The plant at cycle n (0-based), organs and laterals realised by rank.
  /// Throws TooLarge when it would hold more than maxUnits units, make more
  /// than maxUnits axes, or give a unit more organs of a kind than a count
  /// holds; given its tally, it takes no more memory than the tally says.
  Plant Grow(int n, std::size_t maxUnits = kMaxUnits, const Tally* counted = nullptr) const;
  /// What Grow(n, maxUnits) makes, counted by the same traversal, holding
  /// no more than a word per unit; throws TooLarge as Grow does.
  Tally Count(int n, std::size_t maxUnits = kMaxUnits) const;
  /// The counts topo gives for cycle n, from the parts with their
  /// multiplicities as real numbers (no rounding): topo's counts for every
  /// plant, fractional ones included.
  Counts Expected(int n) const;

  struct Impl;

 private:
  Impl* impl_;
};

/// What a plant holds, counted as topo counts.
Counts Count(const Plant& plant, int N);

}  // namespace pk::grow
