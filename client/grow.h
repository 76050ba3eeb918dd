// A simulated plant grown: the explicit plant of every cycle placed with the
// simulation's sizes and the plant's geometry section, ready to be written
// as the viewer's growth animation or as glTF.
//
// Every cycle is counted (Builder::Count) before any is grown: a plant that
// would pass the limits is refused, with what it would need, before any of
// it is held or written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "explicit_plant.h"
#include "geometry.h"
#include "organ_geometry.h"
#include "simulation.h"

namespace pk::grow {

/// sizorg's sizes as a finished simulation holds them.
Sizes SizesOf(const sim::Simulation& sim);

/// What a grow may take.
struct Limits {
  std::size_t units = kMaxUnits;      ///< units, and axes made, of one cycle's explicit plant
  std::size_t bytes = kMaxGrowBytes;  ///< bytes held at once
};

/// Every cycle of a plant, with what it holds.
struct Growth {
  Geometry geometry;
  std::vector<CycleGeometry> cycles;
  std::vector<std::size_t> units, organs;  ///< explicit plant's units and organs per cycle
};

/// Grows every cycle of a simulation that has run all its cycles (its
/// plant's geometry section, or the defaults). Throws TooLarge when a cycle,
/// with the cycles kept before it, would pass the limits.
Growth GrowAll(const sim::Simulation& sim, const Limits& limits = {});
/// Grows cycles 0 .. cycles - 1 of a plant with the sizes a run of it left.
Growth GrowAll(const plant::Plant& plant, const Sizes& sizes, const Geometry& geometry, int cycles,
               const Limits& limits = {});

/// What a grow that writes as it goes made, per cycle; its records are not kept.
struct Written {
  Geometry geometry;
  std::vector<std::size_t> units, organs;  ///< explicit plant's units and organs
  std::vector<std::size_t> drawn, leftOut, beyond;  ///< organs drawn, left out, and of those beyond kMaxCoordinate
  std::vector<std::string> files;  ///< the frames, the .ani and the .glb files, where they are
};

/// Grows every cycle of a simulation that has run all its cycles and writes
/// each as it is placed, holding one at a time: the viewer's animation into
/// outDir (AnimationFiles) and, with glb, one .glb per cycle into
/// outDir/glb, which is staged and put in place the same way, before the
/// animation. Throws TooLarge as GrowAll does, and returns false with a
/// message when a file cannot be written; outDir's files are then as they were.
bool GrowInto(const sim::Simulation& sim, const std::string& outDir, bool glb, Written* out, std::string* error,
              const Limits& limits = {});

}  // namespace pk::grow
