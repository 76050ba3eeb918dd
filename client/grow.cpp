/*
 * Copies a simulation's sizes, then grows the plant cycle by cycle and places its organs with
 * them, recording unit and organ counts alongside.
 */
#include "grow.h"

namespace pk::grow {

Sizes SizesOf(const sim::Simulation& sim) {
  Sizes s;
  s.N = sim.N();
  s.P = sim.P();
  // Y0, Y1, Z1, Y2, Y3, Y4, H, Z2 in the simulation's order.
  const int from[7] = {0, 1, 2, 3, 7, 4, 5};
  // Follows the order of SizeName: slot 4, Z2, comes from the simulation's index 7, and index 6,
  // H, is not taken.
  for (int k = 0; k < 7; ++k) s.arrays[static_cast<std::size_t>(k)] = sim.Size(from[k]).Copy();
  return s;
}

Growth GrowAll(const plant::Plant& plant, const Sizes& sizes, const Geometry& geometry, int cycles) {
  Growth g;
  g.geometry = geometry;
  const Builder builder(plant);
  // Asking for more cycles than the builder has is cut short.
  for (int n = 0; n < cycles && n < builder.N(); ++n) {
    const Plant grown = builder.Grow(n);
    g.units.push_back(grown.units.size());
    g.organs.push_back(grown.OrganCount());
    g.cycles.push_back(Interpret(grown, sizes, g.geometry));
  }
  return g;
}

Growth GrowAll(const sim::Simulation& sim) {
  return GrowAll(sim.plant(), SizesOf(sim), sim.plant().geometry ? *sim.plant().geometry : Geometry::Defaults(),
                 sim.cycle());
}

}  // namespace pk::grow
