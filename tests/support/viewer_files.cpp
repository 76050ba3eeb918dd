/*
 * Builds test fixtures for the viewer: organ records and meshes in memory, binary and text files
 * made from such data, and temporary folders to hold them. Organ and Stem make records that
 * AddRecords puts straight into a scene or WriteLig writes to disk. The file writers share one
 * path: Open makes the folders and the stream, the bytes go out unchecked, and Close reports a
 * failure. PlantFiles owns a TempDir, so its files go when it is destroyed.
 */
#include "viewer_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// The files are little-endian, as is every machine these tests run on.
template <typename T>
void Put(std::ofstream& out, T value) {
  // Copies the value's memory as it is, so T decides the width in the file; callers cast size_t
  // counts to int32_t first.
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.write(bytes, sizeof(T));
}

std::ofstream Open(const std::string& path, std::ios::openmode mode = std::ios::binary) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, mode);
  if (!out) throw std::runtime_error("cannot write " + path);
  return out;
}

void Close(std::ofstream& out, const std::string& path) {
  // close() flushes what is still buffered and sets failbit when that fails; an earlier failed
  // write has already marked the stream, so one check covers them all.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string FreshDir(const std::string& name) {
  // Parameterised test names hold slashes, which would make nested folders: Suite/Case.Name/0
  // becomes Suite_Case.Name_0. The process id keeps test processes running side by side apart.
  std::string safe = name;
  for (char& c : safe) {
    if (c == '/') c = '_';
  }
  const fs::path path = fs::temp_directory_path() / ("ramulo-test-" + std::to_string(::getpid()) + "-" + safe);
  // A process id can come round again, so a killed run may have left files here. Within one
  // process, live folders need different names, as this empties one already there.
  fs::remove_all(path);
  fs::create_directories(path);
  return path.string();
}

std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
}

}  // namespace

Bytes& LigRecord(Bytes& b, int32_t typeId, const float axis[3], const float base[3]) {
  // One record is 76 bytes: four words, three rows of four floats, then a float and two words (16
  // + 48 + 12). Each row holds one coordinate of axis, cross directions and base.
  b.I32(typeId).I32(0xA1).I32(0xA2).I32(0xA3);
  for (int r = 0; r < 3; ++r) {
    b.F32(axis[r]).F32(r == 0 ? 1.0f : 0.0f).F32(r == 1 ? 1.0f : 0.0f).F32(base[r]);
  }
  return b.F32(1.0f).I32(0xA4).I32(0xA5);
}

Bytes TriangleMesh(int32_t polygons) {
  Bytes b;
  b.I32(polygons).I32(3);
  for (int32_t p = 0; p < polygons; ++p) {
    // A polygon takes 38 bytes, 8 before its corners and 10 for each of the three. Two polygons
    // make a file of 8 + 76 + 108 = 192 bytes.
    b.I32(3).I16(0).I16(0);
    for (int32_t c = 0; c < 3; ++c) b.I32(0).I32(c).I16(0);
  }
  for (int v = 0; v < 3; ++v) {
    // No two floats are equal, so a test can tell which field a value came from: vertex 1 holds 10
    // to 18, with 10 to 12 the normal and 13 to 15 the position.
    for (int k = 0; k < 9; ++k) b.F32(static_cast<float>(v * 10 + k));
  }
  return b;
}

OrganRecord Organ(int32_t typeId, Vec3 axis, Vec3 cross1, Vec3 cross2, Vec3 base, float widthScale) {
  OrganRecord r{};
  r.typeId = typeId;
  for (int i = 0; i < 3; ++i) {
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
      // The box takes in base and tip but not the width: base (1, 0, 0) with axis (0, 0, 2) adds
      // (1, 0, 0) and (1, 0, 2).
      scene->box.Extend(r.M[0][3], r.M[1][3], r.M[2][3]);
      scene->box.Extend(r.M[0][3] + r.M[0][0], r.M[1][3] + r.M[1][0], r.M[2][3] + r.M[2][0]);
    }
    // A new type id gets a null entry here, and the reference lets the new group be stored in it.
    // The list and the map then hold the same object.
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
  std::ofstream out = Open(path);
  const char header[80] = "fixture plant";
  out.write(header, sizeof header);
  for (const OrganRecord& r : records) {
    // The struct's memory layout becomes the file's layout, so a change to OrganRecord changes the
    // files.
    char bytes[sizeof(OrganRecord)];
    std::memcpy(bytes, &r, sizeof r);
    out.write(bytes, sizeof bytes);
  }
  Close(out, path);
}

void WriteSmb(const std::string& path, const CSymbolMesh& mesh) {
  std::ofstream out = Open(path);
  // Both counts come from the vectors, and vertex indices are not checked, so a test can write a
  // mesh whose corner names a missing vertex.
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
  Close(out, path);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out = Open(path, std::ios::out);
  out << text;
  Close(out, path);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out = Open(path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Close(out, path);
}

// path_ is declared before root_ and so is ready when root_ copies it.
TempDir::TempDir() : path_(FreshDir(CurrentTestName())), root_(path_) {}

TempDir::TempDir(const std::string& name) : path_(FreshDir(name)), root_(path_) {}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
  const std::string full = Path(rel);
  WriteBytes(full, content);
  return full;
}

PlantFiles::PlantFiles(const std::string& name) : dir_(name) { fs::create_directories(Lig()); }

std::string PlantFiles::WritePlant(const std::string& file, const std::vector<int>& typeIds, float length) {
  std::vector<OrganRecord> records;
  float x = 0.0f;
  for (int id : typeIds) {
    // Axis along z, cross directions along x and y, base at (x, 0, 0).
    records.push_back(Organ(id, {0, 0, length}, {1, 0, 0}, {0, 1, 0}, {x, 0, 0}, 0.2f));
    x += 1.0f;
  }
  const std::string path = Lig() + "/" + file;
  WriteLig(path, records);
  return path;
}

std::string PlantFiles::WriteRecords(const std::string& name, const std::vector<OrganRecord>& records,
                                     const std::string& dsp) {
  const std::string lig = Lig() + "/" + name + ".lig";
  WriteLig(lig, records);
  if (!dsp.empty()) WriteText(name + ".dsp", dsp);
  return lig;
}

std::string PlantFiles::WriteDictionary(const std::string& file, const std::vector<int>& typeIds) {
  std::string text = "# prism types\n";
  for (int id : typeIds) text += "organtype " + std::to_string(id) + " 0 none.smb 0.2 0.8 0.3\n";
  return WriteText(file, text);
}

std::string PlantFiles::WriteAnimation(const std::string& file, const std::vector<std::string>& names) {
  std::string text = "# growth\n-5 -5 0 5 5 10\n" + std::to_string(names.size()) + "\n";
  for (const std::string& name : names) text += name + "\n";
  return WriteText(file, text);
}

std::string PlantFiles::WriteFrames(const std::string& aniFile, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const std::string base = "frame" + std::to_string(i);
    // Frame i holds i + 1 organs of type 3, so the organ count tells the frames apart: n = 3 gives
    // 1, 2 and 3.
    WritePlant(base + ".lig", std::vector<int>(static_cast<std::size_t>(i) + 1, 3));
    WriteDictionary(base + ".dsp", {3});
    names.push_back(base + ".lig");
  }
  return WriteAnimation(aniFile, names);
}

std::string PlantFiles::WriteText(const std::string& file, const std::string& text) {
  const std::string path = Lig() + "/" + file;
  // Without the qualifier the member would call itself, since it hides the free function of the
  // same name.
  test_support::WriteText(path, text);
  return path;
}

std::string PlantFiles::WriteBytes(const std::string& relative, const std::string& bytes) {
  const std::string path = dir_.Path(relative);
  test_support::WriteBytes(path, bytes);
  return path;
}

std::map<std::string, std::string> PlantFiles::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(Root())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes(static_cast<std::size_t>(e.file_size()), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files[e.path().string()] = std::move(bytes);
  }
  return files;
}

}  // namespace test_support
