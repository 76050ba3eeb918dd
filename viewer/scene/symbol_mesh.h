// The polygon mesh drawn for every organ of one organ type, and its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scene/shared_array.h"

namespace ramulo::detail {
class InputFile;
}

/// One vertex, nine floats in file order.
struct MeshVertex {
  float normal[3] = {};
  float position[3] = {};  ///< in the symbol's own frame
  float extra[3] = {};     ///< carried as read, not used
};

struct PolygonCorner {
  int32_t attribute = 0;    ///< carried as read, not interpreted
  int32_t vertexIndex = 0;  ///< 0-based index into CSymbolMesh::vertices, as read
  int16_t flag = 0;         ///< carried as read, not interpreted
};

struct MeshPolygon {
  int32_t cornerCount = 0;  ///< as read; corners holds max(cornerCount, 0) entries
  int16_t aux[2] = {};      ///< carried as read, not interpreted
  std::vector<PolygonCorner> corners;
};

/// The mesh of one organ type. Built empty and filled once by Load. A copy
/// shares the polygons and vertices read (they are never changed once read),
/// so the types whose lines name one file hold one reading of it.
class CSymbolMesh {
 public:
  /// Size of one corner record in the file.
  static constexpr std::size_t kCornerBytes = 10;
  /// Size of one vertex record in the file.
  static constexpr std::size_t kVertexBytes = 36;

  /// Reads the symbol mesh file at path. False when it cannot be opened (a
  /// path that names no regular file cannot), when it ends before the records
  /// its counts announce, or when memory runs out; the mesh is then left as
  /// it was. Reads the records the counts announce and nothing after them.
  bool Load(const std::string& path);
  /// Reads a mesh from the bytes of a whole file, with the rules of Load.
  bool Load(std::span<const std::byte> bytes);
  /// Reads a mesh from a file just opened, with the rules of Load.
  bool Load(ramulo::detail::InputFile* file);

  /// The vertex that a corner's vertexIndex names, or null when the index
  /// names no vertex. Drawing skips the corners for which this is null.
  const MeshVertex* Vertex(int32_t vertexIndex) const {
    if (vertexIndex < 0 || static_cast<std::size_t>(vertexIndex) >= vertices.size()) return nullptr;
    return &vertices[static_cast<std::size_t>(vertexIndex)];
  }

  int32_t polygonCount = 0;  ///< as read; polygons holds max(polygonCount, 0) entries
  int32_t vertexCount = 0;   ///< as read; vertices holds max(vertexCount, 0) entries
  ramulo::SharedArray<MeshPolygon> polygons;
  ramulo::SharedArray<MeshVertex> vertices;
};
