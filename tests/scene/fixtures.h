// Small files for the scene tests, built byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace scene_test {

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

/// A .lig record: type, axis and base point; the cross directions are unit x
/// and y, widthScale 1, the uninterpreted words 0xA1..0xA5.
inline Bytes& LigRecord(Bytes& b, int32_t typeId, const float axis[3], const float base[3]) {
  b.I32(typeId).I32(0xA1).I32(0xA2).I32(0xA3);
  for (int r = 0; r < 3; ++r) {
    b.F32(axis[r]).F32(r == 0 ? 1.0f : 0.0f).F32(r == 1 ? 1.0f : 0.0f).F32(base[r]);
  }
  return b.F32(1.0f).I32(0xA4).I32(0xA5);
}

/// A mesh with `polygons` triangles over three vertices.
inline Bytes TriangleMesh(int32_t polygons) {
  Bytes b;
  b.I32(polygons).I32(3);
  for (int32_t p = 0; p < polygons; ++p) {
    b.I32(3).I16(0).I16(0);
    for (int32_t c = 0; c < 3; ++c) b.I32(0).I32(c).I16(0);
  }
  for (int v = 0; v < 3; ++v) {
    for (int k = 0; k < 9; ++k) b.F32(static_cast<float>(v * 10 + k));
  }
  return b;
}

/// A folder of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / ("ramulo-scene-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Writes content to the relative path rel (folders created) and returns its full path.
  std::string Write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path full = path_ / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full.string();
  }
  std::string Write(const std::string& rel, const Bytes& bytes) const { return Write(rel, bytes.Str()); }
  std::string Path(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace scene_test
