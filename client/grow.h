// A simulated plant grown: the explicit plant of every cycle placed with the
// simulation's sizes and the plant's geometry section, ready to be written
// as the viewer's growth animation or as glTF.
#pragma once

#include <string>
#include <vector>

#include "explicit_plant.h"
#include "geometry.h"
#include "organ_geometry.h"
#include "simulation.h"

namespace pk::grow {

/// sizorg's sizes as a finished simulation holds them.
Sizes SizesOf(const sim::Simulation& sim);

/// Every cycle of a plant, with what it holds.
struct Growth {
  Geometry geometry;
  std::vector<CycleGeometry> cycles;
  std::vector<std::size_t> units, organs;  ///< explicit plant's units and organs per cycle
};

/// Grows every cycle of a simulation that has run all its cycles (its
/// plant's geometry section, or the defaults).
Growth GrowAll(const sim::Simulation& sim);
/// Grows cycles 0 .. cycles - 1 of a plant with the sizes a run of it left.
Growth GrowAll(const plant::Plant& plant, const Sizes& sizes, const Geometry& geometry, int cycles);

}  // namespace pk::grow
