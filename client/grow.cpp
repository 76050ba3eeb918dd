#include "grow.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "glb.h"
#include "plant_files.h"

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

namespace {

std::string Megabytes(double bytes) {
  return std::to_string(static_cast<long long>(std::ceil(bytes / (1 << 20)))) + " MB";
}

// What a cycle's explicit plant held, for done.
struct Made {
  std::size_t units = 0, organs = 0;
};

// Grows cycles 0 .. cycles - 1: every cycle is counted and checked against
// the limits first, so that a plant too large is refused before any of it is
// held or written, and start is called; then each is grown and placed, and
// done takes it (the explicit plant let go). Either stops the run by
// returning false. keep: the run keeps every cycle's records; glb: it writes
// each cycle as a .glb too.
void GrowEach(const plant::Plant& plant, const Sizes& sizes, const Geometry& geometry, int cycles,
              const Limits& limits, bool keep, bool glb, const std::function<bool()>& start,
              const std::function<bool(CycleGeometry&&, Made)>& done) {
  const Builder builder(plant, limits.bytes);
  std::vector<Tally> tallies;
  double kept = 0;
  for (int n = 0; n < cycles && n < builder.N(); ++n) {
    const Tally tally = builder.Count(n, limits.units);
    const double records = RecordsOf(tally, geometry);
    const double need = static_cast<double>(builder.Bytes()) + kept + tally.Bytes() + PlacingBytes(tally, geometry) +
                        (glb ? GlbWritingBytes(records) : 0.0);
    if (need > static_cast<double>(limits.bytes)) {
      char organs[32];
      std::snprintf(organs, sizeof organs, "%.0f", records);
      throw TooLarge("the explicit plant at cycle " + std::to_string(n + 1) + " would need " + Megabytes(need) +
                     " to grow and place (" + std::to_string(tally.units) + " growth units, " + organs +
                     " organs to draw" + (kept > 0 ? ", " + Megabytes(kept) + " kept of the cycles before it" : "") +
                     "), more than the " + Megabytes(static_cast<double>(limits.bytes)) + " a grow may hold");
    }
    if (keep) kept += records * sizeof(Record);
    tallies.push_back(tally);
  }
  if (!start()) return;
  for (std::size_t n = 0; n < tallies.size(); ++n) {
    CycleGeometry placed;
    Made made;
    {
      const Plant grown = builder.Grow(static_cast<int>(n), limits.units, &tallies[n]);
      placed = Interpret(grown, sizes, geometry);
      made = {grown.units.size(), grown.OrganCount()};
    }
    if (!done(std::move(placed), made)) return;
  }
}

}  // namespace

Growth GrowAll(const plant::Plant& plant, const Sizes& sizes, const Geometry& geometry, int cycles,
               const Limits& limits) {
  Growth g;
  g.geometry = geometry;
  const auto start = [] { return true; };
  GrowEach(plant, sizes, g.geometry, cycles, limits, true, false, start, [&](CycleGeometry&& c, Made made) {
    g.units.push_back(made.units);
    g.organs.push_back(made.organs);
    g.cycles.push_back(std::move(c));
    return true;
  });
  return g;
}

Growth GrowAll(const sim::Simulation& sim, const Limits& limits) {
  return GrowAll(sim.plant(), SizesOf(sim), sim.plant().geometry ? *sim.plant().geometry : Geometry::Defaults(),
                 sim.cycle(), limits);
}

bool GrowInto(const sim::Simulation& sim, const std::string& outDir, bool glb, Written* out, std::string* error,
              const Limits& limits) {
  Written w;
  w.geometry = sim.plant().geometry ? *sim.plant().geometry : Geometry::Defaults();
  AnimationFiles animation;
  StagedFolder glbDir;
  std::vector<std::string> glbFiles;
  bool ok = true;
  const auto start = [&] {
    ok = animation.Open(outDir, w.geometry, error) && (!glb || glbDir.Open(outDir + "/glb", error));
    return ok;
  };
  const auto done = [&](CycleGeometry&& c, Made made) {
    w.units.push_back(made.units);
    w.organs.push_back(made.organs);
    w.drawn.push_back(c.records.size());
    w.leftOut.push_back(c.LeftOut());
    w.beyond.push_back(c.Beyond());
    const std::string name = CycleName(c.cycle) + ".glb";
    ok = animation.Add(c, error);
    if (ok && glb && !WriteGlb(glbDir.Staged(name), c, w.geometry, error)) {
      *error = glbDir.Told(*error);
      ok = false;
    }
    if (ok && glb) glbFiles.push_back(outDir + "/glb/" + name);
    return ok;
  };
  GrowEach(sim.plant(), SizesOf(sim), w.geometry, sim.cycle(), limits, false, glb, start, done);
  if (!ok) return false;
  if (glb && !glbDir.Commit([](const std::string& name) { return IsCycleFile(name, ".glb"); }, error)) return false;
  if (!animation.Finish(error, &w.files)) return false;
  w.files.insert(w.files.end(), glbFiles.begin(), glbFiles.end());
  *out = std::move(w);
  return true;
}

}  // namespace pk::grow
