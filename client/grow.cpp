#include "grow.h"

namespace pk::grow {

Sizes SizesOf(const sim::Simulation& sim) {
  Sizes s;
  s.N = sim.N();
  s.P = sim.P();
  // Y0, Y1, Z1, Y2, Y3, Y4, H, Z2 in the simulation's order.
  const int from[7] = {0, 1, 2, 3, 7, 4, 5};
  for (int k = 0; k < 7; ++k) s.arrays[static_cast<std::size_t>(k)] = sim.Size(from[k]).Copy();
  return s;
}

Growth GrowAll(const sim::Simulation& sim) {
  Growth g;
  g.geometry = sim.plant().geometry ? *sim.plant().geometry : Geometry::Defaults();
  const Builder builder(sim.plant());
  const Sizes sizes = SizesOf(sim);
  for (int n = 0; n < sim.cycle(); ++n) {
    const Plant plant = builder.Grow(n);
    g.units.push_back(plant.units.size());
    g.organs.push_back(plant.OrganCount());
    g.cycles.push_back(Interpret(plant, sizes, g.geometry));
  }
  return g;
}

}  // namespace pk::grow
