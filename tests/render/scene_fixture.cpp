/*
 * Builds small plants, organ types and meshes in memory and writes plant, mesh and text files for
 * readers to load. Organ and Stem make the records that AddRecords puts into a scene or WriteLig
 * stores, while Polygon and Vertex make the parts of a mesh for WriteSmb. The writers throw when
 * their stream has failed, so a test stops there rather than at a later read.
 */
#include "scene_fixture.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace render_test {
namespace {

// The files are little-endian, as is every machine these tests run on.
template <typename T>
void Put(std::ofstream& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.write(bytes, sizeof(T));
}

}  // namespace

OrganRecord Organ(int32_t typeId, Vec3 axis, Vec3 cross1, Vec3 cross2, Vec3 base, float widthScale) {
  OrganRecord r{};
  r.typeId = typeId;
  for (int i = 0; i < 3; ++i) {
    // The vectors fill the columns of M, with x, y and z as its rows: base (5, 6, 7) lands in
    // M[0][3], M[1][3] and M[2][3], where AddRecords looks for it.
    r.M[i][0] = axis[static_cast<std::size_t>(i)];
    r.M[i][1] = cross1[static_cast<std::size_t>(i)];
    r.M[i][2] = cross2[static_cast<std::size_t>(i)];
    r.M[i][3] = base[static_cast<std::size_t>(i)];
  }
  r.widthScale = widthScale;
  return r;
}

OrganRecord Stem(int32_t typeId, Vec3 base, Vec3 axis, float widthScale) {
  return Organ(typeId, axis, {0, 1, 0}, {0, 0, 1}, base, widthScale);
}

void AddRecords(CPlantScene* scene, const std::vector<OrganRecord>& records) {
  for (const OrganRecord& r : records) {
    if (!scene->fixedBox) {
      scene->box.Extend(r.M[0][3], r.M[1][3], r.M[2][3]);
      // The tip is base plus axis: base (1, 0, 0) with axis (0, 0, 2) adds the point (1, 0, 2).
      // Cross directions and widthScale do not grow the box.
      scene->box.Extend(r.M[0][3] + r.M[0][0], r.M[1][3] + r.M[1][0], r.M[2][3] + r.M[2][0]);
    }
    // Looking up a new id inserts a null pointer, and group refers to that entry, so the
    // assignment below fills the index too.
    COrganGroup*& group = scene->groupById[r.typeId];
    if (group == nullptr) {
      group = new COrganGroup(r.typeId);
      scene->groups.AddTail(group);
    }
    group->Add(r);
  }
  scene->organCount += static_cast<int32_t>(records.size());
  scene->loaded = true;
}

COrganType* AddType(CPlantScene* scene, int32_t typeId, Vec3 colour) {
  auto* type = new COrganType;
  type->typeId = typeId;
  for (int i = 0; i < 3; ++i) type->colour[i] = colour[static_cast<std::size_t>(i)];
  scene->types.types.AddTail(type);
  // emplace leaves an existing entry alone, so a repeated id joins the list but lookups by id keep
  // the first type.
  scene->types.byId.emplace(typeId, type);
  scene->hasTypes = true;
  return type;
}

MeshPolygon Polygon(const std::vector<int32_t>& vertexIndices) {
  MeshPolygon polygon;
  polygon.cornerCount = static_cast<int32_t>(vertexIndices.size());
  for (int32_t index : vertexIndices) polygon.corners.push_back({0, index, 0});
  return polygon;
}

MeshVertex Vertex(Vec3 normal, Vec3 position) {
  MeshVertex v;
  for (int i = 0; i < 3; ++i) {
    v.normal[i] = normal[static_cast<std::size_t>(i)];
    v.position[i] = position[static_cast<std::size_t>(i)];
  }
  return v;
}

void WriteLig(const std::string& path, const std::vector<OrganRecord>& records) {
  std::ofstream out(path, std::ios::binary);
  const char header[80] = "fixture plant";
  out.write(header, sizeof header);
  for (const OrganRecord& r : records) {
    char bytes[sizeof(OrganRecord)];
    std::memcpy(bytes, &r, sizeof r);
    out.write(bytes, sizeof bytes);
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteSmb(const std::string& path, const CSymbolMesh& mesh) {
  std::ofstream out(path, std::ios::binary);
  Put(out, static_cast<int32_t>(mesh.polygons.size()));
  Put(out, static_cast<int32_t>(mesh.vertices.size()));
  for (const MeshPolygon& polygon : mesh.polygons) {
    Put(out, static_cast<int32_t>(polygon.corners.size()));
    Put(out, polygon.aux[0]);
    Put(out, polygon.aux[1]);
    for (const PolygonCorner& corner : polygon.corners) {
      Put(out, corner.attribute);
      Put(out, corner.vertexIndex);
      Put(out, corner.flag);
    }
  }
  for (const MeshVertex& v : mesh.vertices) {
    for (float f : v.normal) Put(out, f);
    for (float f : v.position) Put(out, f);
    for (float f : v.extra) Put(out, f);
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir(const std::string& name) {
  const auto base = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would otherwise bring its files into this
  // test.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  path_ = base.string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor,
  // which would end the program.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace render_test
