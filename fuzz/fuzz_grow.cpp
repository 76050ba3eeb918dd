// The grown plant from its parameter file, "geometry" section included:
// every file that gives a valid plant (cut to its first 10 cycles, at most
// 4 orders) grows within the limits it is given or is refused with a
// message. What grows counts as growing makes it, and as topo counts it
// when its numbers are whole; every organ of a drawn kind is drawn or left
// out, and every one drawn lies within the viewers' range; the animation
// and a .glb written into the target's own folder read back as written,
// the folder holding the run's files alone.
//
// The sizes come from the bytes after a line "--sizes--" (8 bytes a real,
// repeated over every size), else from a formula of the indexes.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "explicit_plant.h"
#include "fuzz_check.h"
#include "glb.h"
#include "grow.h"
#include "organ_geometry.h"
#include "plant.h"
#include "plant_files.h"

namespace {

namespace fs = std::filesystem;

// Set once by Folder() and read by Remove(). It has namespace scope because an atexit handler
// takes no arguments, and as it is constructed before the handler is registered, it is still alive
// when the handler runs.
fs::path folder;
void Remove() {
  // The error_code overload reports a failed removal here instead of throwing, since an exception
  // leaving an atexit handler would end the process through std::terminate.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

const fs::path& Folder() {
  // The static's initializer runs on the first call only, so the folder is made and its removal
  // registered once per process. The process id in the name keeps fuzzers running side by side out
  // of each other's files.
  static const bool made = [] {
    folder = fs::temp_directory_path() / ("fuzz_grow-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::atexit(Remove);
    return true;
  }();
  (void)made;
  return folder;
}

// A file that cannot be opened gives an empty string, which the callers' comparisons of size and
// content then reject.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr int kMaxCycles = 10, kMaxOrders = 4;
constexpr pk::grow::Limits kLimits{.units = 3000, .bytes = std::size_t{16} << 20};

// Every size of the simulation's shapes, from the bytes given (or a formula).
pk::grow::Sizes SizesFrom(std::string_view bytes, int N, int P) {
  // Fills seven arrays of P x N x N reals, the one at index 4 having a further N. One running
  // offset goes through all of them, so later arrays continue in the bytes where earlier ones
  // stopped.
  pk::grow::Sizes s;
  s.N = N;
  s.P = P;
  std::size_t at = 0;
  for (int k = 0; k < 7; ++k) {
    scihost::Value& v = s.arrays[static_cast<std::size_t>(k)];
    v = k == 4 ? scihost::Value::Hyper({P, N, N, N}) : scihost::Value::Hyper({P, N, N});
    for (std::size_t e = 0; e < v.data.size(); ++e) {
      if (bytes.size() >= 8) {
        // Copied rather than cast because the bytes may be unaligned. Any bit pattern can arrive,
        // NaN and infinities included.
        std::memcpy(&v.data[e], bytes.data() + at, 8);
        // Wraps at the last whole group of 8: with 20 bytes the offset goes 0, 8, 0, 8, and the
        // last 4 bytes are not read.
        at = (at + 8) % (bytes.size() / 8 * 8);
      } else {
        // Gives 0.5 to 3.0 in steps of 0.25, so every size is positive: e = 3 in array 2 gives (21
        // + 2) % 11 = 1, hence 0.75.
        v.data[e] = 0.5 + static_cast<double>((e * 7 + static_cast<std::size_t>(k)) % 11) * 0.25;
      }
    }
  }
  return s;
}

bool WholeNumbered(const pk::plant::Plant& p) {
  for (pk::plant::Param q : {pk::plant::Param::Q, pk::plant::Param::E})
    for (double v : p[q].data)
      if (v != std::floor(v)) return false;
  return true;
}

bool Within(double v) { return std::isfinite(v) && std::fabs(v) <= pk::grow::kMaxCoordinate; }
bool Within(float v) { return Within(static_cast<double>(v)); }

void CheckCycle(const pk::grow::Builder& builder, const pk::grow::Plant& plant, const pk::grow::CycleGeometry& c,
                const pk::grow::Geometry& geometry, bool whole) {
  // Count works from the cycle number alone, under the same unit limit as the growth, and must
  // agree with the plant already grown. Units must match exactly; axes may be counted higher than
  // the plant holds.
  const pk::grow::Tally tally = builder.Count(plant.cycle, kLimits.units);
  fuzz::Check(tally.units == plant.units.size() && tally.axes >= plant.axes.size(),
              "counting a cycle gives the units growing it makes");
  std::array<std::uint64_t, pk::grow::kKinds> organs{};
  for (const pk::grow::Unit& u : plant.units)
    for (std::size_t k = 0; k < organs.size(); ++k) organs[k] += u.organs[k];
  fuzz::Check(tally.organs == organs, "counting a cycle gives the organs growing it makes");
  // Fractional Q or E values skip this comparison, as topo's counts are only expected to match for
  // whole numbers.
  if (whole) {
    const pk::grow::Counts expected = builder.Expected(plant.cycle);
    const pk::grow::Counts counted = pk::grow::Count(plant, builder.N());
    fuzz::Check(expected.units == counted.units && expected.organs == counted.organs,
                "a whole-numbered plant grows to topo's counts");
  }
  for (int k = 0; k < pk::grow::kKinds; ++k) {
    const auto K = static_cast<std::size_t>(k);
    // With 12 organs of a drawn kind, 10 drawn and 2 left out pass. A kind the geometry gives no
    // organ must have zero of both.
    fuzz::Check(c.drawn[K] + c.leftOut[K] == (geometry.Organ(k) ? organs[K] : 0),
                "every organ of a drawn kind is drawn or left out");
    fuzz::Check(c.beyond[K] <= c.leftOut[K], "the organs beyond the range are among those left out");
  }
  for (const pk::grow::Record& r : c.records) {
    // Column 3 is the base and column 0 the vector from base to tip. The sum is tested too,
    // because two values within the range can add up to one beyond it.
    for (int row = 0; row < 3; ++row)
      fuzz::Check(Within(r.m[row][3]) && Within(r.m[row][3] + r.m[row][0]),
                  "an organ drawn has its base and tip (as the viewer adds them) within the range");
    fuzz::Check(r.widthScale > 0 && Within(r.widthScale), "an organ drawn has a width within the range");
    fuzz::Check(geometry.Organ(static_cast<int>(r.kind)) != nullptr, "an organ drawn is of a drawn kind");
  }
  // An empty box has no meaningful corners, so it is not tested.
  for (int a = 0; a < 3 && !c.box.Empty(); ++a)
    fuzz::Check(Within(c.box.min[a]) && Within(c.box.max[a]), "the box is within the range");
}

// The animation and the last cycle's .glb written, read back.
void CheckFiles(const pk::grow::Growth& g) {
  // Every input writes to this same path, so frames surviving from an earlier, longer run would
  // show up in the entry count below.
  const fs::path out = Folder() / "out";
  std::string error;
  fuzz::Check(pk::grow::WriteAnimation(out.string(), g.cycles, g.geometry, &error), "the animation is written");
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(out / "lig")) {
    (void)e;
    ++entries;
  }
  // Two files a cycle and growth.ani: 3 cycles make 7 entries.
  fuzz::Check(entries == 2 * g.cycles.size() + 1, "the lig folder holds the run's frames and list alone");
  for (const auto& e : fs::directory_iterator(out))
    fuzz::Check(e.path().filename().string()[0] != '.', "no staged folder is left behind");
  std::istringstream ani(ReadBytes(out / "lig" / "growth.ani"));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(ani, line))
    if (line.empty() || line[0] != '#') lines.push_back(line);
  // Comment lines were dropped above, leaving the box at index 0, the count at 1 and the frames
  // from 2 on. The length is tested before those indexes are used.
  fuzz::Check(lines.size() == g.cycles.size() + 2, "the list holds a box, a count and every frame");
  std::istringstream box(lines[0]);
  double v;
  int numbers = 0;
  while (box >> v) {
    fuzz::Check(Within(v), "the list's box is within the range");
    ++numbers;
  }
  fuzz::Check(numbers == 6, "the list's box holds six numbers");
  for (std::size_t k = 0; k < g.cycles.size(); ++k) {
    const std::string name = pk::grow::CycleName(g.cycles[k].cycle) + ".lig";
    fuzz::Check(lines[k + 2] == name, "the list names the frames in order");
    fuzz::Check(ReadBytes(out / "lig" / name) == pk::grow::LigBytes(g.cycles[k], g.geometry),
                "a frame reads back as written");
  }
  const fs::path glb = Folder() / "last.glb";
  fuzz::Check(pk::grow::WriteGlb(glb.string(), g.cycles.back(), g.geometry, &error), "the .glb is written");
  const std::string bytes = ReadBytes(glb);
  std::uint32_t header[3] = {};
  // 20 bytes are the 12-byte file header and the 8-byte header of the first chunk; the copy below
  // needs the first 12.
  fuzz::Check(bytes.size() >= 20, "a .glb holds its headers");
  std::memcpy(header, bytes.data(), sizeof header);
  fuzz::Check(header[0] == 0x46546C67 && header[1] == 2 && header[2] == bytes.size(),
              "a .glb's header gives its length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size), sizes;
  constexpr std::string_view kSeparator = "\n--sizes--\n";
  // Without the separator, sizes stays empty and SizesFrom falls back to its formula.
  if (const std::size_t at = text.find(kSeparator); at != std::string_view::npos) {
    sizes = text.substr(at + kSeparator.size());
    text = text.substr(0, at);
  }
  pk::plant::Plant plant;
  std::string error;
  if (!pk::plant::Parse(text, Folder().string(), &plant, &error) || !pk::plant::Validate(plant, &error)) return 0;
  if (plant.S() > kMaxOrders) return 0;
  if (plant.N() > kMaxCycles) {
    plant = pk::plant::WithCycles(plant, kMaxCycles);
    // Cutting the cycles makes a new plant, so it has to pass validation again before anything
    // grows from it.
    if (!pk::plant::Validate(plant, &error)) return 0;
  }
  const int N = plant.N(), P = plant.P();
  const pk::grow::Geometry geometry = plant.geometry ? *plant.geometry : pk::grow::Geometry::Defaults();
  const pk::grow::Sizes s = SizesFrom(sizes, N, P);
  pk::grow::Growth g;
  // TooLarge is the one accepted way to refuse. Any other exception leaves the target and
  // libFuzzer reports it as a crash.
  try {
    g = pk::grow::GrowAll(plant, s, geometry, N, kLimits);
  } catch (const pk::grow::TooLarge& e) {
    fuzz::Check(std::strstr(e.what(), "more than") != nullptr, "a refusal names its bound");
    return 0;
  }
  fuzz::Check(g.cycles.size() == static_cast<std::size_t>(N), "every cycle grows");
  const pk::grow::Builder builder(plant, kLimits.bytes);
  const bool whole = WholeNumbered(plant);
  // Cycles are indexed from 0. Each is grown again on its own by a separate builder, and must
  // match what GrowAll recorded for it before its geometry is checked against it.
  for (int n = 0; n < N; ++n) {
    const pk::grow::Plant grown = builder.Grow(n, kLimits.units);
    fuzz::Check(grown.units.size() == g.units[static_cast<std::size_t>(n)] &&
                    grown.OrganCount() == g.organs[static_cast<std::size_t>(n)],
                "a cycle grows the same again");
    CheckCycle(builder, grown, g.cycles[static_cast<std::size_t>(n)], geometry, whole);
  }
  CheckFiles(g);
  return 0;
}
