/*
 * Builds the viewer's files from drawn organs: unit-sized meshes, one binary record file per cycle
 * with its text dictionary, and the list that plays the cycles in order. WriteAnimation drives the
 * whole run: it makes the directories, writes the symbols, merges the cycles' boxes, then writes
 * each cycle through WriteLig and the list last. The mesh file name in the geometry ties the parts
 * together, since DspText cites it and WriteSymbols creates a file under it. A failure stops the
 * run with false and a message, and files already written stay on disk.
 */
#include "plant_files.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace pk::grow {

// Append and Put copy values as they lie in memory, with no byte swapping, so the host's byte
// order becomes the file's.
static_assert(std::endian::native == std::endian::little, "the viewer's files are little-endian");

namespace {

constexpr double kPi = 3.14159265358979323846;

void Append(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
// The type argument sets the width in the file, so callers spell it out: Put<std::int16_t>(out, 0)
// adds two bytes, where a bare 0 would add the four of an int.
template <class T>
void Put(std::string& out, T v) {
  Append(out, &v, sizeof v);
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush brings out errors that buffering would otherwise hide until the destructor, which
  // cannot report them.
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

int AddVertex(Mesh& m, float nx, float ny, float nz, float x, float y, float z) {
  m.vertices.push_back({{nx, ny, nz}, {x, y, z}});
  return static_cast<int>(m.vertices.size()) - 1;
}

Mesh Cylinder() {
  Mesh m;
  constexpr int kSides = 8;
  // Side vertices go in pairs, 2k at the base and 2k + 1 at the tip, which the index arithmetic of
  // the side polygons relies on.
  for (int k = 0; k < kSides; ++k) {
    const double a = 2 * kPi * k / kSides;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    AddVertex(m, 0, c, s, 0, 0.5f * c, 0.5f * s);
    AddVertex(m, 0, c, s, 1, 0.5f * c, 0.5f * s);
  }
  for (int k = 0; k < kSides; ++k) {
    // The modulo closes the tube: side k = 7 gets n = 0 and joins corners 14, 0, 1, 15.
    const int n = (k + 1) % kSides;
    m.polygons.push_back({2 * k, 2 * n, 2 * n + 1, 2 * k + 1});
  }
  // Caps, facing out along -x and +x.
  std::vector<int> bottom, top;
  // The caps repeat the rim positions with their own vertices, because a vertex holds one normal
  // and the sides already use theirs. The mesh ends with 16 + 16 = 32 vertices.
  for (int k = 0; k < kSides; ++k) {
    const double a = 2 * kPi * k / kSides;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    bottom.push_back(AddVertex(m, -1, 0, 0, 0, 0.5f * c, 0.5f * s));
    top.push_back(AddVertex(m, 1, 0, 0, 1, 0.5f * c, 0.5f * s));
  }
  // Rising angles run counter-clockwise seen from +x, so the base cap, seen from -x, needs its
  // corners reversed.
  m.polygons.push_back(std::vector<int>(bottom.rbegin(), bottom.rend()));
  m.polygons.push_back(top);
  return m;
}

Mesh Blade() {
  // A leaf outline along x, its width across y, facing +z.
  Mesh m;
  constexpr int kSegments = 6;
  std::vector<int> left, right;
  for (int k = 0; k <= kSegments; ++k) {
    const double x = static_cast<double>(k) / kSegments;
    // The half width is 0.5 at x = 0.5 (k = 3) and falls to practically 0 at both ends. The sine
    // must not go negative here, as a fractional power of a negative number is NaN.
    const auto half = static_cast<float>(0.5 * std::pow(std::sin(kPi * x), 0.8));
    left.push_back(AddVertex(m, 0, 0, 1, static_cast<float>(x), half, 0));
    right.push_back(AddVertex(m, 0, 0, 1, static_cast<float>(x), -half, 0));
  }
  for (int k = 0; k < kSegments; ++k) m.polygons.push_back({right[k], right[k + 1], left[k + 1], left[k]});
  return m;
}

Mesh Fruit() {
  // An ellipsoid from x = 0 to 1, of diameter 1.
  Mesh m;
  constexpr int kRings = 6, kSides = 8;
  // The base pole must be vertex 0 and the rings must follow at once: the index function below
  // starts ring 1 at vertex 1.
  const int tipBase = AddVertex(m, -1, 0, 0, 0, 0, 0);
  for (int r = 1; r < kRings; ++r) {
    const double th = kPi * r / kRings;
    for (int k = 0; k < kSides; ++k) {
      const double a = 2 * kPi * k / kSides;
      const auto nx = static_cast<float>(-std::cos(th)), ny = static_cast<float>(std::sin(th) * std::cos(a)),
                 nz = static_cast<float>(std::sin(th) * std::sin(a));
      // The position is the centre (0.5, 0, 0) plus half the unit normal, so the normals are exact
      // for this shape.
      AddVertex(m, nx, ny, nz, static_cast<float>(0.5 - 0.5 * std::cos(th)), 0.5f * ny, 0.5f * nz);
    }
  }
  const int tip = AddVertex(m, 1, 0, 0, 1, 0, 0);
  // Ring r runs from 1 to 5, and k wraps so that k + 1 may be 8: at(1, 8) is 1 again, and at(5, 7)
  // is 40, just before the tip at 41.
  const auto at = [&](int r, int k) { return 1 + (r - 1) * kSides + (k % kSides); };
  for (int k = 0; k < kSides; ++k) m.polygons.push_back({tipBase, at(1, k + 1), at(1, k)});
  for (int r = 1; r + 1 < kRings; ++r)
    for (int k = 0; k < kSides; ++k) m.polygons.push_back({at(r, k), at(r, k + 1), at(r + 1, k + 1), at(r + 1, k)});
  for (int k = 0; k < kSides; ++k) m.polygons.push_back({at(kRings - 1, k), at(kRings - 1, k + 1), tip});
  return m;
}

}  // namespace

Mesh MeshOf(Draw draw) {
  switch (draw) {
    case Draw::Internode:
      return Cylinder();
    case Draw::Leaf:
      return Blade();
    case Draw::Fruit:
      return Fruit();
    case Draw::None:
      break;
  }
  return {};
}

// Two digits are a minimum, not a limit: cycle 8 gives cycle_09 and cycle 99 gives cycle_100.
std::string CycleName(int cycle) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "cycle_%02d", cycle + 1);
  return buf;
}

namespace {

std::string LigHeader(const CycleGeometry& cycle, const Geometry& geometry) {
  std::string out(80, '\0');
  char header[80] = {};
  // snprintf cuts the text at 79 characters, so a long unit name cannot push the header past its
  // 80 bytes.
  std::snprintf(header, sizeof header, "phytokern explicit plant, cycle %d, lengths in %s", cycle.cycle + 1,
                geometry.unit.c_str());
  std::memcpy(out.data(), header, std::strlen(header));
  return out;
}

}  // namespace

std::string LigBytes(const CycleGeometry& cycle, const Geometry& geometry) {
  std::string out = LigHeader(cycle, geometry);
  Append(out, cycle.records.data(), cycle.records.size() * sizeof(Record));
  return out;
}

std::string DspText(const Geometry& geometry) {
  std::string out = "# phytokern organ types: id, mesh flag, mesh file, red, green, blue\n";
  std::set<int> seen;
  for (const OrganGeometry& o : geometry.organs) {
    // The test for None comes before the insert, so an undrawn organ does not claim its type.
    // Among drawn organs sharing a type, the first one supplies the line.
    if (o.draw == Draw::None || !seen.insert(o.type).second) continue;
    char line[256];
    std::snprintf(line, sizeof line, "organtype %d 1 %s %.4g %.4g %.4g\n", o.type, o.mesh.c_str(), o.colour[0],
                  o.colour[1], o.colour[2]);
    out += line;
  }
  return out;
}

// Polygons come before vertices, after both counts. A polygon takes 8 bytes plus 10 per corner and
// a vertex 36, so the blade, with 6 quads and 14 vertices, gives 8 + 6 * 48 + 14 * 36 = 800 bytes.
std::string SmbBytes(const Mesh& mesh) {
  std::string out;
  Put<std::int32_t>(out, static_cast<std::int32_t>(mesh.polygons.size()));
  Put<std::int32_t>(out, static_cast<std::int32_t>(mesh.vertices.size()));
  for (const auto& poly : mesh.polygons) {
    Put<std::int32_t>(out, static_cast<std::int32_t>(poly.size()));
    Put<std::int16_t>(out, 0);
    Put<std::int16_t>(out, 0);
    for (int v : poly) {
      Put<std::int32_t>(out, 0);
      Put<std::int32_t>(out, v);
      Put<std::int16_t>(out, 0);
    }
  }
  for (const auto& v : mesh.vertices) {
    Append(out, v.normal, sizeof v.normal);
    Append(out, v.position, sizeof v.position);
    const float extra[3] = {0, 0, 0};
    Append(out, extra, sizeof extra);
  }
  return out;
}

bool WriteLig(const std::string& ligPath, const CycleGeometry& cycle, const Geometry& geometry,
              std::string* error) {
  // The length is tested first because size() - 4 would wrap around on a shorter path.
  if (ligPath.size() < 4 || ligPath.compare(ligPath.size() - 4, 4, ".lig") != 0) {
    *error = ligPath + ": a .lig path expected";
    return false;
  }
  // The records go out as they are held, without a copy.
  {
    // The inner block closes the .lig before the dictionary is written. The bytes match those of
    // LigBytes.
    const std::string header = LigHeader(cycle, geometry);
    std::ofstream out(ligPath, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(header.data(), 80) ||
        !out.write(reinterpret_cast<const char*>(cycle.records.data()),
                   static_cast<std::streamsize>(cycle.records.size() * sizeof(Record))) ||
        !out.flush()) {
      *error = "cannot write " + ligPath;
      return false;
    }
  }
  return WriteFile(ligPath.substr(0, ligPath.size() - 4) + ".dsp", DspText(geometry), error);
}

bool WriteSymbols(const std::string& smbDir, const Geometry& geometry, std::string* error) {
  std::set<std::string> done;
  for (const OrganGeometry& o : geometry.organs) {
    // Each mesh name is written once, with the shape of the first drawn organ that uses it.
    if (o.draw == Draw::None || !done.insert(o.mesh).second) continue;
    if (!WriteFile(smbDir + "/" + o.mesh, SmbBytes(MeshOf(o.draw)), error)) return false;
  }
  return true;
}

bool WriteAnimation(const std::string& outDir, const std::vector<CycleGeometry>& cycles,
                    const Geometry& geometry, std::string* error, std::vector<std::string>* written) {
  std::error_code ec;
  const std::string lig = outDir + "/lig", smb = outDir + "/smb";
  // The error_code overloads report failure instead of throwing, and a directory that already
  // exists is no error.
  std::filesystem::create_directories(lig, ec);
  if (!ec) std::filesystem::create_directories(smb, ec);
  if (ec) {
    *error = "cannot make " + outDir + "/lig and smb: " + ec.message();
    return false;
  }
  if (!WriteSymbols(smb, geometry, error)) return false;
  Box box;
  for (const CycleGeometry& c : cycles) {
    if (c.box.Empty()) continue;
    box.Extend(c.box.min);
    box.Extend(c.box.max);
  }
  std::string ani = "# phytokern growth animation: " + std::to_string(cycles.size()) +
                    " cycles, lengths in " + geometry.unit +
                    "\n# box: min x, min y, min z, max x, max y, max z; then the frame count; then the frames\n";
  // When no cycle has a box, zeros stand in so that the line still holds six finite numbers.
  if (box.Empty()) box = Box{{0, 0, 0}, {0, 0, 0}};
  char line[256];
  std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %.9g\n", double(box.min[0]), double(box.min[1]),
                double(box.min[2]), double(box.max[0]), double(box.max[1]), double(box.max[2]));
  ani += line + std::to_string(cycles.size()) + "\n";
  for (const CycleGeometry& c : cycles) {
    // The name follows the cycle's own number, not its place in the vector, so the numbers must be
    // distinct or one file replaces another.
    const std::string name = CycleName(c.cycle) + ".lig";
    if (!WriteLig(lig + "/" + name, c, geometry, error)) return false;
    if (written) written->push_back(lig + "/" + name);
    ani += name + "\n";
  }
  // The list goes last, so a new one appears only after each frame it names has been written.
  if (!WriteFile(lig + "/growth.ani", ani, error)) return false;
  if (written) written->push_back(lig + "/growth.ani");
  return true;
}

}  // namespace pk::grow
