// Small plants for the render tests, built in memory or written as files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/plant_scene.h"

namespace render_test {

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

/// Writes a .lig file of the records (an 80-byte header first).
void WriteLig(const std::string& path, const std::vector<OrganRecord>& records);
/// Writes a symbol mesh file of the mesh's polygons and vertices.
void WriteSmb(const std::string& path, const CSymbolMesh& mesh);
/// Writes a text file.
void WriteText(const std::string& path, const std::string& text);

/// A fresh folder under the system's temporary folder, removed with its
/// contents when this object dies.
class TempDir {
 public:
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace render_test
