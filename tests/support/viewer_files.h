// The viewer's files for the tests: their bytes built field by field, small
// plants built in memory or written as files, and folders of a test's own to
// write them in, laid out as the viewer expects (<root>/lig/*.lig with the
// .dsp beside each, <root>/lig/*.ani, <root>/smb/*.smb).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scene/plant_scene.h"

namespace test_support {

// ---- Bytes of the binary files

/// Little-endian bytes of the viewer's binary files.
struct Bytes {
  std::vector<unsigned char> data;

  Bytes& I32(int32_t v) {
    for (int k = 0; k < 4; ++k) data.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * k)));
    return *this;
  }
  Bytes& I16(int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    data.push_back(static_cast<unsigned char>(u & 0xFF));
    data.push_back(static_cast<unsigned char>(u >> 8));
    return *this;
  }
  Bytes& F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return I32(static_cast<int32_t>(u));
  }
  Bytes& Fill(std::size_t n, unsigned char c = 0) {
    data.insert(data.end(), n, c);
    return *this;
  }
  std::string Str() const { return std::string(data.begin(), data.end()); }
};

/// Appends a .lig record: type, axis and base point; the cross directions are
/// unit x and y, widthScale 1, the uninterpreted words 0xA1..0xA5.
Bytes& LigRecord(Bytes& b, int32_t typeId, const float axis[3], const float base[3]);
/// A mesh with `polygons` triangles over three vertices.
Bytes TriangleMesh(int32_t polygons);

// ---- Plants in memory

using Vec3 = std::array<float, 3>;

/// A record with the given axis (base to tip), cross directions, base point
/// and widthScale.
OrganRecord Organ(int32_t typeId, Vec3 axis, Vec3 cross1, Vec3 cross2, Vec3 base, float widthScale);
/// An organ along axis from base, cross directions y and z of unit length.
OrganRecord Stem(int32_t typeId, Vec3 base, Vec3 axis, float widthScale);

/// Adds records to the scene as Load would (groups by first appearance, box
/// grown unless fixed) and marks it loaded.
void AddRecords(CPlantScene* scene, const std::vector<OrganRecord>& records);
/// Adds an organ type to the scene's dictionary and returns it; hasTypes is
/// set true.
COrganType* AddType(CPlantScene* scene, int32_t typeId, Vec3 colour);

/// A mesh polygon through the given vertex indices.
MeshPolygon Polygon(const std::vector<int32_t>& vertexIndices);
MeshVertex Vertex(Vec3 normal, Vec3 position);

// ---- Files (folders are made as needed; a failed write throws)

/// Writes a .lig file of the records (an 80-byte header first).
void WriteLig(const std::string& path, const std::vector<OrganRecord>& records);
/// Writes a symbol mesh file of the mesh's polygons and vertices.
void WriteSmb(const std::string& path, const CSymbolMesh& mesh);
/// Writes a text file.
void WriteText(const std::string& path, const std::string& text);
/// Writes bytes as they are.
void WriteBytes(const std::string& path, const std::string& bytes);

/// A fresh folder under the system's temporary folder, removed with its
/// contents when this object dies.
class TempDir {
 public:
  /// Named after the running test.
  TempDir();
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  /// The path of rel under the folder; the folder itself for an empty rel.
  std::string Path(const std::string& rel = {}) const { return rel.empty() ? path_ : path_ + "/" + rel; }
  std::string operator/(const std::string& rel) const { return Path(rel); }
  /// Writes content at rel (folders made) and returns its full path.
  std::string Write(const std::string& rel, const std::string& content) const;
  std::string Write(const std::string& rel, const Bytes& bytes) const { return Write(rel, bytes.Str()); }

 private:
  std::string path_;
  std::filesystem::path root_;
};

/// Plant, dictionary and animation files in a folder of their own:
/// <root>/lig/ for plants, dictionaries and lists, anything else by its path
/// under the root.
class PlantFiles {
 public:
  /// Makes a fresh, empty <tmp>/<name>/lig folder.
  explicit PlantFiles(const std::string& name);

  std::string Root() const { return dir_.Path(); }
  std::string Lig() const { return dir_.Path("lig"); }
  std::string operator/(const std::string& rel) const { return dir_.Path(rel); }
  /// Writes lig/<file> with one organ record per type id, each a vertical
  /// stem of the given length; returns its path.
  std::string WritePlant(const std::string& file, const std::vector<int>& typeIds, float length = 1.0f);
  /// Writes lig/<name>.lig of the records and, when dsp is not empty, the
  /// dictionary lig/<name>.dsp; returns the plant's path.
  std::string WriteRecords(const std::string& name, const std::vector<OrganRecord>& records,
                           const std::string& dsp);
  /// Writes lig/<file>, a dictionary with a prism type (no mesh) per id.
  std::string WriteDictionary(const std::string& file, const std::vector<int>& typeIds);
  /// Writes lig/<file> listing names under a box line and a count line.
  std::string WriteAnimation(const std::string& file, const std::vector<std::string>& names);
  /// Writes n frames frame<i>.lig, each with its .dsp and i + 1 organs, and
  /// the list naming them; returns the list's path.
  std::string WriteFrames(const std::string& aniFile, int n);
  /// Any text file under lig/.
  std::string WriteText(const std::string& file, const std::string& text);
  /// Any bytes, at a path relative to the root (e.g. "smb/leaf.smb").
  std::string WriteBytes(const std::string& relative, const std::string& bytes);
  /// Every file under the root with its bytes, by path.
  std::map<std::string, std::string> Snapshot() const;

 private:
  TempDir dir_;
};

}  // namespace test_support
