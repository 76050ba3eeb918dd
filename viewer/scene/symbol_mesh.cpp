/*
 * Reads a mesh from an open file or from bytes in memory through one template, which needs only
 * Left and Read from its source. The data holds two counts, then each polygon's head followed by
 * its corners, then the vertices. Sizes are checked against the bytes left before memory is
 * requested for them, and the mesh is assigned at the end. Running out of memory while reading
 * returns false, just as short data does.
 */
#include "scene/symbol_mesh.h"

#include <cstring>
#include <istream>
#include <new>

#include "scene/file_access.h"
#include "scene/little_endian.h"

namespace {

using ramulo::detail::ReadF32;
using ramulo::detail::ReadI16;
using ramulo::detail::ReadI32;

constexpr int64_t kCountsBytes = 8;
constexpr int64_t kPolygonHeadBytes = 8;

int64_t NonNegative(int32_t n) { return n < 0 ? 0 : n; }

// The bytes of a whole file in memory.
class SpanSource {
 public:
  explicit SpanSource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  // Read refuses to move at_ past the end, so this unsigned subtraction cannot wrap.
  int64_t Left() const { return static_cast<int64_t>(bytes_.size() - at_); }
  bool Read(std::byte* into, int64_t n) {
    if (n > Left()) return false;
    if (n == 0) return true;  // into may be null then
    std::memcpy(into, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return true;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
};

// A file read as its records come, never past the size it had when opened.
class FileSource {
 public:
  // The size is taken once here, so bytes added to the file later are not read.
  explicit FileSource(ramulo::detail::InputFile* file) : in_(file), left_(file->Size()) {}
  int64_t Left() const { return left_; }
  bool Read(std::byte* into, int64_t n) {
    if (n > left_) return false;
    const auto want = static_cast<std::streamsize>(n);
    if (!in_.read(reinterpret_cast<char*>(into), want) || in_.gcount() != want) return false;
    left_ -= n;
    return true;
  }

 private:
  std::istream in_;
  int64_t left_;
};

// Reads exactly the records the counts announce, refusing before any
// allocation a count that the bytes left cannot hold. The mesh changes only
// when every record was read.
template <typename Source>
bool ReadMesh(Source& source, CSymbolMesh* mesh) {
  std::byte counts[kCountsBytes];
  if (!source.Read(counts, kCountsBytes)) return false;
  const int32_t readPolygons = ReadI32(counts);
  const int32_t readVertices = ReadI32(counts + 4);
  // A negative count is read as no records, but the mesh still stores the count as it came.
  const int64_t polygonsLeft = NonNegative(readPolygons);
  const int64_t vertexBytes = NonNegative(readVertices) * static_cast<int64_t>(CSymbolMesh::kVertexBytes);
  // Every polygon takes at least its head, so the counts alone can rule out a file.
  if (polygonsLeft * kPolygonHeadBytes + vertexBytes > source.Left()) return false;

  std::vector<MeshPolygon> readPolygonList;
  readPolygonList.reserve(static_cast<std::size_t>(polygonsLeft));
  std::vector<std::byte> records;
  for (int64_t i = 0; i < polygonsLeft; ++i) {
    MeshPolygon polygon;
    std::byte head[kPolygonHeadBytes];
    if (!source.Read(head, kPolygonHeadBytes)) return false;
    polygon.cornerCount = ReadI32(head);
    polygon.aux[0] = ReadI16(head + 4);
    polygon.aux[1] = ReadI16(head + 6);
    const int64_t corners = NonNegative(polygon.cornerCount);
    // Bytes that must remain after this polygon's corners: the heads of the later polygons and all
    // vertices. With three polygons and i = 0 that is 2 * 8 + vertexBytes. The check before the
    // loop and the one below keep Left() at or above this value, so the difference is not negative
    // and a huge cornerCount is refused before the resize.
    const int64_t stillNeeded = (polygonsLeft - i - 1) * kPolygonHeadBytes + vertexBytes;
    const int64_t cornerBytes = corners * static_cast<int64_t>(CSymbolMesh::kCornerBytes);
    if (cornerBytes > source.Left() - stillNeeded) return false;
    // One buffer serves all polygons and then the vertices, so its capacity is reused.
    records.resize(static_cast<std::size_t>(cornerBytes));
    if (!source.Read(records.data(), cornerBytes)) return false;
    polygon.corners.resize(static_cast<std::size_t>(corners));
    const std::byte* p = records.data();
    for (PolygonCorner& corner : polygon.corners) {
      corner.attribute = ReadI32(p);
      corner.vertexIndex = ReadI32(p + 4);
      corner.flag = ReadI16(p + 8);
      p += CSymbolMesh::kCornerBytes;
    }
    readPolygonList.push_back(std::move(polygon));
  }
  records.resize(static_cast<std::size_t>(vertexBytes));
  if (!source.Read(records.data(), vertexBytes)) return false;
  std::vector<MeshVertex> readVertexList(static_cast<std::size_t>(NonNegative(readVertices)));
  const std::byte* p = records.data();
  for (MeshVertex& v : readVertexList) {
    for (int k = 0; k < 3; ++k) {
      // A vertex is nine floats in three triples at offsets 0, 12 and 24; for k = 1 the reads are
      // at 4, 16 and 28.
      v.normal[k] = ReadF32(p + 4 * k);
      v.position[k] = ReadF32(p + 12 + 4 * k);
      v.extra[k] = ReadF32(p + 24 + 4 * k);
    }
    p += CSymbolMesh::kVertexBytes;
  }
  mesh->polygonCount = readPolygons;
  mesh->vertexCount = readVertices;
  mesh->polygons = std::move(readPolygonList);
  mesh->vertices = std::move(readVertexList);
  return true;
}

}  // namespace

bool CSymbolMesh::Load(const std::string& path) {
  ramulo::detail::InputFile file;
  return file.Open(path) && Load(&file);
}

// Reads from the file's current position and does not rewind, so the caller passes a freshly
// opened file.
bool CSymbolMesh::Load(ramulo::detail::InputFile* file) {
  try {
    FileSource source(file);
    return ReadMesh(source, this);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The bytes are only borrowed and must stay valid during the call; the mesh gets its own copies.
// Bytes after the last vertex are ignored.
bool CSymbolMesh::Load(std::span<const std::byte> bytes) {
  try {
    SpanSource source(bytes);
    return ReadMesh(source, this);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
