// The grown plant: growing the realistic plant (N = 20) and writing its
// animation against simulating it; a plant of a million organs built,
// placed and written as .lig and .glb against the raw write of the same
// bytes, with the heap it holds at its peak.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <unistd.h>

#include "builds.h"
#include "explicit_plant.h"
#include "glb.h"
#include "grow.h"
#include "organ_geometry.h"
#include "plant.h"
#include "plant_files.h"
#include "simulation.h"

// Heap in use and its peak, for the memory a plant holds.
namespace {
// Both counters are constant-initialized, so they are ready before any static constructor
// allocates through the operator new below.
std::atomic<std::size_t> heapNow{0}, heapPeak{0};
}  // namespace

// Puts a 16-byte header before each block to hold its size, because operator delete may be handed
// only the pointer. Sixteen bytes rather than eight keep the returned address on the 16-byte
// boundary that malloc gives on 64-bit Linux. For n = 100, malloc gets 116 bytes and heapNow grows
// by 100, so the header and malloc's own overhead are not counted.
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  // The atomic += returns the new total, so each thread compares the peak with the value that its
  // own allocation produced.
  const std::size_t now = heapNow += n;
  std::size_t peak = heapPeak.load();
  // A failed exchange reloads peak with the current value, so the loop ends once this thread has
  // stored its total or another has stored one at least as high.
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
// Steps back over the header to reach both the recorded size and the address that malloc returned,
// which is the one free must get. Only pointers from the operator new above fit here.
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  heapNow -= *reinterpret_cast<std::size_t*>(base);
  std::free(base);
}
// The size passed in is ignored, since the header already holds it.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace grow_bench {
namespace {

namespace fs = std::filesystem;
constexpr double kMB = 1024.0 * 1024.0;

// A plugin that does not load ends the whole process, so callers can use the reference without a
// check.
scihost::Plugin& Linux() {
  std::string error;
  scihost::Plugin* p = pk::builds::Load(scihost::Build::Linux, &error);
  if (!p) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return *p;
}

// The process id keeps two runs at the same time apart, and the name keeps the benchmarks of one
// run apart. The caller removes the folder.
std::string Scratch(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("grow_bench_" + std::to_string(getpid()) + "_" + name);
  fs::create_directories(dir);
  return dir.string();
}

void BM_SimulateRealistic(benchmark::State& state) {
  scihost::Plugin& plugin = Linux();
  // The simulation is made anew in each iteration, so the time covers building the plant and the
  // simulation as well as running all cycles.
  for (auto _ : state) {
    pk::sim::Simulation sim(plugin, pk::plant::Realistic());
    std::string error;
    if (!sim.RunAll(&error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(sim.cycle());
  }
}
BENCHMARK(BM_SimulateRealistic)->Unit(benchmark::kMillisecond);

// Everything --grow adds to a simulation: the explicit plant of every cycle,
// its geometry and the animation's files.
void BM_GrowAndWriteRealistic(benchmark::State& state) {
  scihost::Plugin& plugin = Linux();
  // Simulated once before the loop: the timed part starts from finished cycles.
  pk::sim::Simulation sim(plugin, pk::plant::Realistic());
  std::string error;
  if (!sim.RunAll(&error)) state.SkipWithError(error.c_str());
  const std::string dir = Scratch("realistic");
  std::size_t organs = 0;
  for (auto _ : state) {
    const pk::grow::Growth g = pk::grow::GrowAll(sim);
    if (!pk::grow::WriteAnimation(dir, g.cycles, g.geometry, &error)) state.SkipWithError(error.c_str());
    organs = g.organs.back();
  }
  state.counters["organs_last_cycle"] = static_cast<double>(organs);
  fs::remove_all(dir);
}
BENCHMARK(BM_GrowAndWriteRealistic)->Unit(benchmark::kMillisecond);

// A plant of about a million organs: the realistic plant made whole-numbered
// (its organ and bud numbers rounded), its first zone twice as long, grown
// for 22 cycles, at its last cycle.
pk::plant::Plant MillionPlant() {
  // WithCycles comes first, so the rounding and doubling below work on the 22-cycle plant.
  pk::plant::Plant p = pk::plant::WithCycles(pk::plant::Realistic(), 22);
  // std::round takes halves away from zero: 2.5 becomes 3, and 0.4 becomes 0.
  for (double& v : p[pk::plant::Param::Q].data) v = std::round(v);
  for (int j = 0; j < p.P(); ++j) p[pk::plant::Param::E].At({j, 0}) *= 2;
  std::string error;
  // The values were changed by hand above, so they are checked before any benchmark builds on
  // them.
  if (!pk::plant::Validate(p, &error)) {
    std::fprintf(stderr, "the million-organ plant: %s\n", error.c_str());
    std::exit(1);
  }
  return p;
}

// Sizes that draw every organ: 1 length unit long, 0.1 wide.
pk::grow::Sizes UnitSizes(int N, int P) {
  pk::grow::Sizes s;
  s.N = N;
  s.P = P;
  // Array 4 alone has four dimensions and holds 0.5; the other six have three and hold 1.0. With P
  // = 6 and N = 22 that is 63,888 values against 2,904 in each of the others. P is cast first so
  // that the whole product is computed in size_t.
  for (int k = 0; k < 7; ++k)
    s.arrays[static_cast<std::size_t>(k)] =
        k == 4 ? scihost::Value::Hyper({P, N, N, N}, std::vector<double>(static_cast<std::size_t>(P) * N * N * N, 0.5))
               : scihost::Value::Hyper({P, N, N}, std::vector<double>(static_cast<std::size_t>(P) * N * N, 1.0));
  return s;
}

void BM_BuildMillionOrgans(benchmark::State& state) {
  const pk::plant::Plant p = MillionPlant();
  std::size_t organs = 0, units = 0, peak = 0;
  for (auto _ : state) {
    // Lowering the peak to the present use makes it relative to this iteration. With 50 MB in use
    // before and a peak of 450 MB, the result is 400 MB, temporaries included.
    const std::size_t before = heapNow;
    heapPeak = before;
    // Made inside the loop, so that the builder's time and heap count along with the plant's.
    const pk::grow::Builder builder(p);
    const pk::grow::Plant plant = builder.Grow(p.N() - 1);
    organs = plant.OrganCount();
    units = plant.units.size();
    peak = heapPeak - before;
    benchmark::DoNotOptimize(plant.units.data());
  }
  state.counters["organs"] = static_cast<double>(organs);
  state.counters["units"] = static_cast<double>(units);
  state.counters["heap_peak_MB"] = static_cast<double>(peak) / kMB;
  state.counters["heap_bytes_per_organ"] = static_cast<double>(peak) / static_cast<double>(organs);
}
BENCHMARK(BM_BuildMillionOrgans)->Unit(benchmark::kMillisecond);

void BM_PlaceMillionOrgans(benchmark::State& state) {
  const pk::plant::Plant p = MillionPlant();
  const pk::grow::Builder builder(p);
  const pk::grow::Plant plant = builder.Grow(p.N() - 1);
  const pk::grow::Sizes sizes = UnitSizes(p.N(), p.P());
  const pk::grow::Geometry geometry = pk::grow::Geometry::Defaults();
  std::size_t records = 0, peak = 0;
  for (auto _ : state) {
    // The plant and its sizes are already part of this figure, so the peak reported is what
    // Interpret adds.
    const std::size_t before = heapNow;
    heapPeak = before;
    const pk::grow::CycleGeometry c = pk::grow::Interpret(plant, sizes, geometry);
    records = c.records.size();
    peak = heapPeak - before;
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["heap_peak_MB"] = static_cast<double>(peak) / kMB;
}
BENCHMARK(BM_PlaceMillionOrgans)->Unit(benchmark::kMillisecond);

// The files of the million-organ plant, and the same number of bytes
// written raw.
struct Million {
  // Both members are initialized before the constructor body runs, so geometry holds its defaults
  // when Interpret uses it. The builder and the grown plant are gone once the constructor returns;
  // only the placed result stays.
  pk::grow::CycleGeometry cycle;
  pk::grow::Geometry geometry = pk::grow::Geometry::Defaults();
  Million() {
    const pk::plant::Plant p = MillionPlant();
    const pk::grow::Builder builder(p);
    cycle = pk::grow::Interpret(builder.Grow(p.N() - 1), UnitSizes(p.N(), p.P()), geometry);
  }
};
// Built on the first call and shared by the write benchmarks until the program exits. They call it
// before their timing loops, so the building is not timed.
const Million& TheMillion() {
  static const Million m;
  return m;
}

// The stream is flushed and closed on return, so the time covers handing all bytes to the system,
// but no sync to the disk.
void WriteRaw(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void BM_WriteLigMillion(benchmark::State& state) {
  const Million& m = TheMillion();
  const std::string dir = Scratch("lig");
  std::string error;
  for (auto _ : state)
    if (!pk::grow::WriteLig(dir + "/plant.lig", m.cycle, m.geometry, &error)) state.SkipWithError(error.c_str());
  state.counters["bytes"] = static_cast<double>(fs::file_size(dir + "/plant.lig"));
  // Iterations times the file's size gives the throughput: 10 writes of 100 MB count as 1,000 MB
  // over the loop's time. The size has to be read before the folder is removed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(dir + "/plant.lig")));
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteLigMillion)->Unit(benchmark::kMillisecond);

// Uses the same plant and steps as the .lig benchmark, so their times differ by the format alone.
void BM_WriteGlbMillion(benchmark::State& state) {
  const Million& m = TheMillion();
  const std::string dir = Scratch("glb");
  std::string error;
  for (auto _ : state)
    if (!pk::grow::WriteGlb(dir + "/plant.glb", m.cycle, m.geometry, &error)) state.SkipWithError(error.c_str());
  state.counters["bytes"] = static_cast<double>(fs::file_size(dir + "/plant.glb"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(dir + "/plant.glb")));
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteGlbMillion)->Unit(benchmark::kMillisecond);

// The raw write of the same bytes: arg 0 the .lig's, arg 1 the .glb's.
void BM_RawWriteSameBytes(benchmark::State& state) {
  const Million& m = TheMillion();
  // The bytes are formatted before the loop, which leaves only the write in the time; the gap to
  // the matching file benchmark is then the cost of producing the format.
  const std::string bytes = state.range(0) == 0 ? pk::grow::LigBytes(m.cycle, m.geometry)
                                                : pk::grow::GlbBytes(m.cycle, m.geometry);
  const std::string dir = Scratch("raw");
  for (auto _ : state) WriteRaw(dir + "/raw.bin", bytes);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_RawWriteSameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace grow_bench

BENCHMARK_MAIN();
