#include "sample_plant.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <numbers>
#include <system_error>

#if defined(__unix__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ramulo::sample {
namespace {

using Vec3 = std::array<double, 3>;

Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 Normalised(const Vec3& a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return n > 0 ? Scale(a, 1.0 / n) : Vec3{1, 0, 0};
}

// Unit direction from an azimuth and an angle from the vertical, in degrees.
Vec3 Direction(double azimuthDeg, double fromVerticalDeg) {
  const double a = azimuthDeg * std::numbers::pi / 180.0;
  const double t = fromVerticalDeg * std::numbers::pi / 180.0;
  return {std::cos(a) * std::sin(t), std::sin(a) * std::sin(t), std::cos(t)};
}

// Deterministic jitter in [-1, 1] (splitmix64), the same on every platform.
double Jitter(uint64_t seed, uint64_t a, uint64_t b) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + a * 0xBF58476D1CE4E5B9ull + b * 0x94D049BB133111EBull + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

class ByteWriter {
 public:
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U32(uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
  }
  void I16(int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  void F32(double v) {
    uint32_t u;
    const auto f = static_cast<float>(v);
    std::memcpy(&u, &f, 4);
    U32(u);
  }
  std::vector<unsigned char> bytes;
};

struct Vertex {
  Vec3 normal;
  Vec3 position;
};

std::vector<unsigned char> MeshBytes(const std::vector<std::vector<int32_t>>& polygons,
                                     const std::vector<Vertex>& vertices) {
  ByteWriter w;
  w.I32(static_cast<int32_t>(polygons.size()));
  w.I32(static_cast<int32_t>(vertices.size()));
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    w.I32(static_cast<int32_t>(polygons[p].size()));
    w.I16(static_cast<int16_t>(p));
    w.I16(0);
    for (std::size_t c = 0; c < polygons[p].size(); ++c) {
      w.I32(static_cast<int32_t>(c));
      w.I32(polygons[p][c]);
      w.I16(1);
    }
  }
  for (const Vertex& v : vertices) {
    for (double x : v.normal) w.F32(x);
    for (double x : v.position) w.F32(x);
    w.F32(0);
    w.F32(0);
    w.F32(0);
  }
  return w.bytes;
}

// One organ of the whole plant, in order of birth.
struct Organ {
  int32_t type;
  int32_t axis;  // 0 the main stem, i + 1 the branch of main node i
  int32_t node;
  int32_t birth;  // growth step at which it appears
};

// Organs in order of birth until `count`: the apex bud, then per step the new
// main node and one new node on every branch.
std::vector<Organ> Enumerate(int64_t count) {
  std::vector<Organ> organs;
  organs.reserve(static_cast<std::size_t>(count));
  organs.push_back({kApex, 0, 0, 0});
  for (int32_t t = 0; static_cast<int64_t>(organs.size()) < count; ++t) {
    auto push = [&](Organ o) {
      if (static_cast<int64_t>(organs.size()) < count) organs.push_back(o);
    };
    push({kInternode, 0, t, t});
    push({kLeaf, 0, t, t});
    for (int32_t i = 0; i + 2 <= t; ++i) {
      const int32_t j = t - i - 2;
      push({kInternode, i + 1, j, t});
      push({j % 4 == 3 ? kFruit : kLeaf, i + 1, j, t});
    }
  }
  return organs;
}

struct Record {
  int32_t type = 0;
  uint32_t headWords[3] = {};
  Vec3 axis{}, cross1{}, cross2{}, base{};
  double widthScale = 0;
  uint32_t tailWords[2] = {};
};

// An organ frame: axis along dir with the given length, cross1 horizontal
// where possible, cross2 completing the right-handed frame.
void Place(Record* r, const Vec3& base, const Vec3& dir, double length, double width) {
  const Vec3 d = Normalised(dir);
  Vec3 side = Cross(Vec3{0, 0, 1}, d);
  if (side[0] * side[0] + side[1] * side[1] + side[2] * side[2] < 1e-12) side = {0, 1, 0};
  r->cross1 = Normalised(side);
  r->cross2 = Normalised(Cross(d, r->cross1));
  r->axis = Scale(d, length);
  r->base = base;
  r->widthScale = width;
}

// Organs reach full size four steps after they appear.
double Growth(int32_t age) { return std::min(1.0, (age + 1) / 4.0); }

// Box of base points and tips, in single precision like the viewer's.
struct Box {
  float lo[3] = {1e30f, 1e30f, 1e30f};
  float hi[3] = {-1e30f, -1e30f, -1e30f};
  void Extend(const std::array<float, 3>& p) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[static_cast<std::size_t>(k)]);
      hi[k] = std::max(hi[k], p[static_cast<std::size_t>(k)]);
    }
  }
};

// The records of the organs born by growth step `step`, as they stand then.
std::vector<Record> Build(const std::vector<Organ>& organs, int32_t step, uint64_t seed) {
  std::vector<Record> records;
  // Exactly as many as the estimate counts.
  records.reserve(static_cast<std::size_t>(
      std::partition_point(organs.begin(), organs.end(), [step](const Organ& o) { return o.birth <= step; }) -
      organs.begin()));
  std::vector<Vec3> mainTop;
  std::vector<Vec3> branchTip;
  Vec3 mainTip{0, 0, 0};
  for (const Organ& o : organs) {
    if (o.birth > step) break;
    const int32_t age = step - o.birth;
    const double g = Growth(age);
    const auto axis = static_cast<uint64_t>(o.axis);
    const auto node = static_cast<uint64_t>(o.node);
    const double j1 = Jitter(seed, axis * 2, node);
    const double j2 = Jitter(seed, axis * 2 + 1, node);
    Record r;
    r.type = o.type;
    r.headWords[0] = static_cast<uint32_t>(o.axis);
    r.headWords[1] = static_cast<uint32_t>(o.node);
    r.headWords[2] = static_cast<uint32_t>(o.birth);
    r.tailWords[0] = static_cast<uint32_t>(age);
    r.tailWords[1] = static_cast<uint32_t>(seed);
    const std::size_t branch = static_cast<std::size_t>(o.axis) - 1;
    const double branchAzimuth = (o.axis - 1) * 137.5 + 8 * j1;
    switch (o.type) {
      case kApex:
        break;  // placed on the main tip once the stem is built
      case kInternode:
        if (o.axis == 0) {
          Place(&r, mainTip, {0.06 * j1, 0.06 * j2, 1}, 1.0 * g, 0.12 + 0.1 * g);
          mainTip = Add(r.base, r.axis);
          mainTop.push_back(mainTip);
        } else {
          if (branchTip.size() <= branch) branchTip.resize(branch + 1);
          const Vec3 base = o.node == 0 ? mainTop[branch] : branchTip[branch];
          const double fromVertical = std::min(100.0, 50.0 + 2.5 * o.node);
          Place(&r, base, Direction(branchAzimuth, fromVertical), 0.7 * g, 0.05 + 0.05 * g);
          branchTip[branch] = Add(r.base, r.axis);
        }
        break;
      case kLeaf:
        if (o.axis == 0) {
          Place(&r, mainTop[node], Direction(o.node * 137.5 + 180 + 10 * j1, 60 + 5 * j2), 1.4 * g, 0.6 * g);
        } else {
          const double side = o.node % 2 == 0 ? 90.0 : -90.0;
          Place(&r, branchTip[branch], Direction(branchAzimuth + side, 75 + 5 * j2), 1.0 * g, 0.45 * g);
        }
        break;
      case kFruit:
        Place(&r, branchTip[branch], {0.1 * j1, 0.1 * j2, -1}, 0.35 * g, 0.3 * g);
        break;
      default:
        break;
    }
    records.push_back(r);
  }
  if (!records.empty() && records.front().type == kApex) {
    Place(&records.front(), mainTip, {0, 0, 1}, 0.3, 0.2);
  }
  return records;
}

std::array<float, 3> ToFloat(const Vec3& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

bool WriteLig(const std::filesystem::path& path, const std::vector<Record>& records, int frame, int frames,
              Box* box) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  std::array<char, 80> header{};
  const std::string tag = "Ramulo sample plant, frame " + std::to_string(frame) + " of " + std::to_string(frames);
  std::memcpy(header.data(), tag.data(), std::min(tag.size(), header.size()));
  out.write(header.data(), header.size());
  ByteWriter w;
  w.bytes.reserve(76 * 4096);
  for (const Record& r : records) {
    w.I32(r.type);
    for (uint32_t word : r.headWords) w.U32(word);
    const Vec3* columns[4] = {&r.axis, &r.cross1, &r.cross2, &r.base};
    std::array<float, 3> base = ToFloat(r.base);
    std::array<float, 3> axis = ToFloat(r.axis);
    for (int row = 0; row < 3; ++row) {
      for (const Vec3* column : columns) w.F32((*column)[static_cast<std::size_t>(row)]);
    }
    w.F32(r.widthScale);
    for (uint32_t word : r.tailWords) w.U32(word);
    box->Extend(base);
    box->Extend({base[0] + axis[0], base[1] + axis[1], base[2] + axis[2]});
    if (w.bytes.size() >= 76 * 4096) {
      out.write(reinterpret_cast<const char*>(w.bytes.data()), static_cast<std::streamsize>(w.bytes.size()));
      w.bytes.clear();
    }
  }
  out.write(reinterpret_cast<const char*>(w.bytes.data()), static_cast<std::streamsize>(w.bytes.size()));
  out.close();  // the last bytes reach the file only here
  return !out.fail();
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return !out.fail();
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// Shortest text that reads back as the same float, whatever the locale.
std::string Number(float v) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

const char kDictionary[] =
    "# Ramulo sample organ types: id, mesh flag (1 mesh, 0 default prism), mesh file, red, green, blue\n"
    "organtype 1 1 internode.smb 0.55 0.40 0.25\n"
    "organtype 2 1 leaf.smb 0.25 0.62 0.18\n"
    "organtype 3 0 none 0.85 0.20 0.12\n"
    "organtype 4 0 none 0.95 0.85 0.30\n";

}  // namespace

std::vector<unsigned char> InternodeMeshBytes() {
  // A hexagonal tube of length 1 along x and radius 0.5, closed at the tip.
  constexpr int kSides = 6;
  std::vector<Vertex> vertices;
  std::vector<std::vector<int32_t>> polygons;
  for (int end = 0; end < 2; ++end) {
    for (int s = 0; s < kSides; ++s) {
      const double a = 2 * std::numbers::pi * s / kSides;
      vertices.push_back({{0, std::cos(a), std::sin(a)}, {double(end), 0.5 * std::cos(a), 0.5 * std::sin(a)}});
    }
  }
  for (int s = 0; s < kSides; ++s) {
    const int n = (s + 1) % kSides;
    polygons.push_back({s, n, kSides + n, kSides + s});
  }
  std::vector<int32_t> cap;
  for (int s = 0; s < kSides; ++s) {
    const double a = 2 * std::numbers::pi * s / kSides;
    cap.push_back(static_cast<int32_t>(vertices.size()));
    vertices.push_back({{1, 0, 0}, {1, 0.5 * std::cos(a), 0.5 * std::sin(a)}});
  }
  polygons.push_back(cap);
  return MeshBytes(polygons, vertices);
}

std::vector<unsigned char> LeafMeshBytes() {
  // A blade along x from 0 to 1, width 1 at its widest, folded along its
  // midrib and bending down towards the tip.
  constexpr int kStations = 8;
  std::vector<Vertex> vertices;
  std::vector<std::array<int32_t, 3>> rows;  // left, midrib, right per station
  for (int i = 0; i <= kStations; ++i) {
    const double x = double(i) / kStations;
    const double half = 0.5 * std::sin(std::numbers::pi * x) * (1.0 - 0.3 * x);
    const double z = -0.15 * x * x;
    const auto mid = static_cast<int32_t>(vertices.size());
    vertices.push_back({{0.3 * x, 0, 1}, {x, 0, z}});
    if (half <= 1e-9) {
      rows.push_back({mid, mid, mid});
      continue;
    }
    const double lift = 0.2 * half;
    vertices.push_back({Normalised({0.3 * x, 0.2, 1}), {x, -half, z + lift}});
    vertices.push_back({Normalised({0.3 * x, -0.2, 1}), {x, half, z + lift}});
    rows.push_back({mid + 1, mid, mid + 2});
  }
  std::vector<std::vector<int32_t>> polygons;
  for (int i = 0; i < kStations; ++i) {
    const auto& a = rows[static_cast<std::size_t>(i)];
    const auto& b = rows[static_cast<std::size_t>(i) + 1];
    for (int side = 0; side < 2; ++side) {
      const int32_t outer = side == 0 ? 0 : 2;
      std::vector<int32_t> corners = {a[static_cast<std::size_t>(outer)], b[static_cast<std::size_t>(outer)], b[1], a[1]};
      if (side == 1) std::reverse(corners.begin(), corners.end());
      corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
      if (corners.size() > 1 && corners.front() == corners.back()) corners.pop_back();
      polygons.push_back(corners);
    }
  }
  return MeshBytes(polygons, vertices);
}

namespace {

// Organs born by growth step t (the apex, then per step a main node and a
// node on each of the t - 1 branches, two organs a node), before the cap.
int64_t BornBy(int64_t t) { return 1 + 2 * (t + 1) + (t - 1) * t; }

// The step of each frame, as the writer takes it from the last organ's birth.
int32_t FrameStep(int32_t lastStep, int f, int frames) {
  return static_cast<int32_t>(std::lround(double(lastStep) * f / frames));
}

int32_t LastStep(int64_t organs) {
  int32_t t = 0;
  while (organs > 1 && BornBy(t) < organs) ++t;
  return t;
}

std::string Stem(int f) {
  char stem[32];
  std::snprintf(stem, sizeof stem, "plant_%02d", f);
  return stem;
}

std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// Files written under temporary names beside their own, renamed into place
// only once all of them are complete. Whatever is not renamed by Commit is
// removed, with the folders made for it.
class Staging {
 public:
  Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ec;
    for (std::size_t i = committed_; i < files_.size(); ++i) std::filesystem::remove(files_[i].temp, ec);
    if (committed_ < files_.size() || files_.empty()) {
      for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) std::filesystem::remove(*it, ec);
    }
  }

  // Creates folder and the missing folders above it; false with a message.
  bool MakeFolder(const std::filesystem::path& folder, std::string* error) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!std::filesystem::create_directory(*it, ec) && ec) {
        *error = "cannot create " + it->string() + ": " + ec.message();
        return false;
      }
      madeFolders_.push_back(*it);
    }
    if (!std::filesystem::is_directory(folder, ec)) {
      *error = "cannot create " + folder.string() + ": it exists and is not a folder";
      return false;
    }
    return true;
  }

  // The temporary name to write for the file that will be named final.
  std::filesystem::path Temp(const std::filesystem::path& final) {
    std::string name = "." + final.filename().string() + ".part";
#if defined(__unix__)
    name += "-" + std::to_string(::getpid());
#endif
    files_.push_back({final.parent_path() / name, final});
    return files_.back().temp;
  }

  // Renames every file into place, in the order they were staged.
  bool Commit(std::string* error) {
    for (; committed_ < files_.size(); ++committed_) {
      std::error_code ec;
      std::filesystem::rename(files_[committed_].temp, files_[committed_].final, ec);
      if (ec) {
        *error = "cannot rename into " + files_[committed_].final.string() + ": " + ec.message() +
                 (committed_ > 0 ? " (the files before it were replaced)" : "");
        return false;
      }
    }
    return true;
  }

 private:
  struct File {
    std::filesystem::path temp, final;
  };
  std::vector<File> files_;
  std::size_t committed_ = 0;
  std::vector<std::filesystem::path> madeFolders_;
};

// A file can take the place of final: nothing is there, or a file is.
bool Replaceable(const std::filesystem::path& final, std::string* error) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(final, ec);
  if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
      std::filesystem::is_symlink(status)) {
    return true;
  }
  *error = "cannot write " + final.string() + ": something other than a file is there";
  return false;
}

bool WriteDataSet(const std::filesystem::path& out, const Options& options, Written* written,
                  std::string* error) {
  if (options.frames < 1 || options.frames > 1000) {
    *error = "the number of frames must be between 1 and 1000";
    return false;
  }
  if (options.organs < 1 || options.organs > 100'000'000) {
    *error = "the number of organs must be between 1 and 100000000";
    return false;
  }
  // Refused before any file is touched: what cannot fit, and names held by
  // something a file cannot replace.
  const std::string why = WhyItCannotFit(Estimate(options), Available(out));
  if (!why.empty()) {
    *error = why + " (" + std::to_string(options.organs) + " organs, " + std::to_string(options.frames) +
             " frames)";
    return false;
  }
  const std::filesystem::path lig = out / "lig";
  const std::filesystem::path smb = out / "smb";
  const std::vector<std::pair<std::string, std::vector<unsigned char>>> meshes = {
      {"internode.smb", InternodeMeshBytes()}, {"leaf.smb", LeafMeshBytes()}};
  for (const auto& mesh : meshes) {
    if (!Replaceable(smb / mesh.first, error)) return false;
  }
  for (int f = 1; f <= options.frames; ++f) {
    if (!Replaceable(lig / (Stem(f) + ".lig"), error) || !Replaceable(lig / (Stem(f) + ".dsp"), error)) return false;
  }
  if (!Replaceable(lig / "growth.ani", error)) return false;

  Staging staging;
  if (!staging.MakeFolder(lig, error) || !staging.MakeFolder(smb, error)) return false;
  Written done;

  for (const auto& [name, bytes] : meshes) {
    if (!WriteBytes(staging.Temp(smb / name), bytes)) {
      *error = "cannot write " + (smb / name).string();
      return false;
    }
    done.meshFiles.push_back(smb / name);
  }

  const std::vector<Organ> organs = Enumerate(options.organs);
  const int32_t lastStep = organs.back().birth;
  std::string names;
  Box lastBox;
  for (int f = 1; f <= options.frames; ++f) {
    const std::vector<Record> records = Build(organs, FrameStep(lastStep, f, options.frames), options.seed);
    const std::string stem = Stem(f);
    Box box;
    const std::filesystem::path ligFile = lig / (stem + ".lig");
    const std::filesystem::path dspFile = lig / (stem + ".dsp");
    if (!WriteLig(staging.Temp(ligFile), records, f, options.frames, &box)) {
      *error = "cannot write " + ligFile.string();
      return false;
    }
    if (!WriteText(staging.Temp(dspFile), kDictionary)) {
      *error = "cannot write " + dspFile.string();
      return false;
    }
    done.ligFiles.push_back(ligFile);
    done.organsPerFrame.push_back(static_cast<int64_t>(records.size()));
    names += stem + ".lig\n";
    lastBox = box;
  }

  // The box frames the last frame with a small margin, so every frame shows
  // at the scale of the grown plant.
  float extent = 0;
  for (int k = 0; k < 3; ++k) extent = std::max(extent, lastBox.hi[k] - lastBox.lo[k]);
  const float margin = 0.05f * extent;
  std::string ani = "# Ramulo sample: one synthetic plant growing over " + std::to_string(options.frames) +
                    " frames (seed " + std::to_string(options.seed) + ")\n" +
                    "# box: min x, min y, min z, max x, max y, max z; then the frame count; then the frames\n";
  for (int k = 0; k < 3; ++k) ani += Number(lastBox.lo[k] - margin) + " ";
  for (int k = 0; k < 3; ++k) ani += Number(lastBox.hi[k] + margin) + (k < 2 ? " " : "\n");
  ani += std::to_string(options.frames) + "\n" + names;
  done.aniFile = lig / "growth.ani";
  // The list goes last, so that it never names a frame not yet in place.
  if (!WriteText(staging.Temp(done.aniFile), ani)) {
    *error = "cannot write " + done.aniFile.string();
    return false;
  }
  if (!staging.Commit(error)) return false;
  *written = std::move(done);
  return true;
}

#if defined(__linux__)
// A "Name:   value kB" line of a /proc file, in bytes; max when absent.
uint64_t ProcKilobytes(const char* file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':') {
      uint64_t kb = 0;
      const char* p = line.c_str() + name.size() + 1;
      while (*p == ' ' || *p == '\t') ++p;
      if (std::from_chars(p, line.c_str() + line.size(), kb).ec == std::errc()) return kb * 1024;
    }
  }
  return std::numeric_limits<uint64_t>::max();
}

// The first number of a file, or max when it has none ("max" included).
uint64_t FileNumber(const char* file) {
  std::ifstream in(file);
  std::string text;
  in >> text;
  uint64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
    return std::numeric_limits<uint64_t>::max();
  }
  return value;
}
#endif

#if defined(__unix__)
// What a limit leaves beyond what the process already holds under it.
uint64_t LimitLeft(int resource, uint64_t held) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  const auto cap = static_cast<uint64_t>(limit.rlim_cur);
  return cap > held ? cap - held : 0;
}
#endif

}  // namespace

Needs Estimate(const Options& options) {
  Needs needs;
  const int32_t lastStep = LastStep(options.organs);
  uint64_t mostRecords = 0;
  for (int f = 1; f <= options.frames; ++f) {
    const int64_t n = std::min(options.organs, BornBy(FrameStep(lastStep, f, options.frames)));
    needs.organsPerFrame.push_back(n);
    mostRecords = std::max(mostRecords, static_cast<uint64_t>(n));
  }
  // Every organ, the records of the largest frame, the stem and branch tips
  // (a few per step) and the write buffer; a megabyte for the rest.
  const auto steps = static_cast<uint64_t>(lastStep) + 1;
  needs.memoryBytes = static_cast<uint64_t>(options.organs) * sizeof(Organ) + mostRecords * sizeof(Record) +
                      4 * steps * sizeof(Vec3) + 2 * 76 * 4096 + (1u << 20);
  // Each file rounded up to a 4 KiB block.
  const auto blocks = [](uint64_t bytes) { return (bytes + 4095) / 4096 * 4096; };
  needs.diskBytes = blocks(InternodeMeshBytes().size()) + blocks(LeafMeshBytes().size()) +
                    blocks(static_cast<uint64_t>(options.frames) * 32 + 512);  // growth.ani
  for (const int64_t n : needs.organsPerFrame) {
    needs.diskBytes += blocks(80 + 76 * static_cast<uint64_t>(n)) + blocks(sizeof kDictionary - 1);
  }
  return needs;
}

Room Available(const std::filesystem::path& out) {
  Room room;
  room.memoryBytes = std::numeric_limits<uint64_t>::max();
#if defined(__linux__)
  const uint64_t free = ProcKilobytes("/proc/meminfo", "MemAvailable");
  const uint64_t swap = ProcKilobytes("/proc/meminfo", "SwapFree");
  if (free != std::numeric_limits<uint64_t>::max()) {
    room.memoryBytes = free + (swap == std::numeric_limits<uint64_t>::max() ? 0 : swap);
  }
  const uint64_t groupMax = FileNumber("/sys/fs/cgroup/memory.max");
  const uint64_t groupNow = FileNumber("/sys/fs/cgroup/memory.current");
  if (groupMax != std::numeric_limits<uint64_t>::max() && groupNow != std::numeric_limits<uint64_t>::max()) {
    room.memoryBytes = std::min(room.memoryBytes, groupMax > groupNow ? groupMax - groupNow : 0);
  }
  const uint64_t mapped = ProcKilobytes("/proc/self/status", "VmSize");
  const uint64_t data = ProcKilobytes("/proc/self/status", "VmData");
  if (mapped != std::numeric_limits<uint64_t>::max()) room.memoryBytes = std::min(room.memoryBytes, LimitLeft(RLIMIT_AS, mapped));
  if (data != std::numeric_limits<uint64_t>::max()) room.memoryBytes = std::min(room.memoryBytes, LimitLeft(RLIMIT_DATA, data));
#endif
  // The nearest folder that exists holds the space the new ones will take.
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(out, ec);
  while (!at.empty() && !std::filesystem::exists(at, ec) && at != at.parent_path()) at = at.parent_path();
  const std::filesystem::space_info space = std::filesystem::space(at, ec);
  room.diskBytes = ec ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(space.available);
  return room;
}

std::string WhyItCannotFit(const Needs& needs, const Room& room) {
  if (needs.memoryBytes > room.memoryBytes) {
    return "not enough memory: writing takes about " + Megabytes(needs.memoryBytes) + " and " +
           Megabytes(room.memoryBytes) + " are left";
  }
  if (needs.diskBytes > room.diskBytes) {
    return "not enough disk space: the files take about " + Megabytes(needs.diskBytes) + " and " +
           Megabytes(room.diskBytes) + " are free there";
  }
  return {};
}

bool WriteSamplePlant(const std::filesystem::path& out, const Options& options, Written* written,
                      std::string* error) {
  try {
    return WriteDataSet(out, options, written, error);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for " + std::to_string(options.organs) + " organs";
    return false;
  }
}

}  // namespace ramulo::sample
