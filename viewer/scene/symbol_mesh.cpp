#include "scene/symbol_mesh.h"

#include <fstream>
#include <new>

#include "scene/file_access.h"
#include "scene/little_endian.h"

namespace {

using scene_detail::ReadF32;
using scene_detail::ReadI16;
using scene_detail::ReadI32;

constexpr int64_t kCountsBytes = 8;
constexpr int64_t kPolygonHeadBytes = 8;

int64_t NonNegative(int32_t n) { return n < 0 ? 0 : n; }

}  // namespace

bool CSymbolMesh::Load(const std::string& path) {
  std::ifstream in;
  if (!scene_detail::OpenForReading(path, std::ios::binary, &in)) return false;
  try {
    // Read to the end rather than trust a size: memory grows with the bytes
    // actually there.
    std::vector<std::byte> bytes;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      const auto* first = reinterpret_cast<const std::byte*>(chunk);
      bytes.insert(bytes.end(), first, first + in.gcount());
    }
    return Load(std::span<const std::byte>(bytes));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool CSymbolMesh::Load(std::span<const std::byte> bytes) {
  const auto size = static_cast<int64_t>(bytes.size());
  if (size < kCountsBytes) return false;
  const int32_t readPolygons = ReadI32(bytes.data());
  const int32_t readVertices = ReadI32(bytes.data() + 4);
  const int64_t polygonsLeft = NonNegative(readPolygons);
  const int64_t vertexBytes = NonNegative(readVertices) * static_cast<int64_t>(kVertexBytes);
  // Every polygon takes at least its head, so the counts alone can rule out a file.
  if (kCountsBytes + polygonsLeft * kPolygonHeadBytes + vertexBytes > size) return false;

  try {
    std::vector<MeshPolygon> readPolygonList;
    readPolygonList.reserve(static_cast<std::size_t>(polygonsLeft));
    int64_t at = kCountsBytes;
    for (int64_t i = 0; i < polygonsLeft; ++i) {
      MeshPolygon polygon;
      const std::byte* head = bytes.data() + at;
      polygon.cornerCount = ReadI32(head);
      polygon.aux[0] = ReadI16(head + 4);
      polygon.aux[1] = ReadI16(head + 6);
      at += kPolygonHeadBytes;
      const int64_t corners = NonNegative(polygon.cornerCount);
      const int64_t stillNeeded = (polygonsLeft - i - 1) * kPolygonHeadBytes + vertexBytes;
      if (corners * static_cast<int64_t>(kCornerBytes) > size - at - stillNeeded) return false;
      polygon.corners.resize(static_cast<std::size_t>(corners));
      for (PolygonCorner& corner : polygon.corners) {
        const std::byte* p = bytes.data() + at;
        corner.attribute = ReadI32(p);
        corner.vertexIndex = ReadI32(p + 4);
        corner.flag = ReadI16(p + 8);
        at += static_cast<int64_t>(kCornerBytes);
      }
      readPolygonList.push_back(std::move(polygon));
    }
    std::vector<MeshVertex> readVertexList(static_cast<std::size_t>(NonNegative(readVertices)));
    for (MeshVertex& v : readVertexList) {
      const std::byte* p = bytes.data() + at;
      for (int k = 0; k < 3; ++k) {
        v.normal[k] = ReadF32(p + 4 * k);
        v.position[k] = ReadF32(p + 12 + 4 * k);
        v.extra[k] = ReadF32(p + 24 + 4 * k);
      }
      at += static_cast<int64_t>(kVertexBytes);
    }
    polygonCount = readPolygons;
    vertexCount = readVertices;
    polygons = std::move(readPolygonList);
    vertices = std::move(readVertexList);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
