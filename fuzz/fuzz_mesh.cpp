// Symbol mesh reader: any bytes either fail the load or give a mesh whose
// arrays match its counts, and no count makes it take memory the bytes do not
// hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_files.h"
#include "scene/symbol_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSymbolMesh mesh;
  bool loaded = false;
  {
    fuzz::HeapWatch heap;
    loaded = mesh.Load(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size));
    // A polygon head (8 bytes) becomes a 32-byte polygon; corners and vertices
    // cost about what they take in the file, read once more on the way.
    fuzz::Check(heap.Peak() <= 8 * size + 64, "a mesh takes at most eight bytes per byte of file");
  }
  if (!loaded) {
    fuzz::Check(mesh.polygons.empty() && mesh.vertices.empty(), "a failed load leaves the mesh empty");
    return 0;
  }
  using fuzz::Check;
  Check(mesh.polygons.size() == static_cast<size_t>(mesh.polygonCount < 0 ? 0 : mesh.polygonCount),
        "polygons match polygonCount");
  Check(mesh.vertices.size() == static_cast<size_t>(mesh.vertexCount < 0 ? 0 : mesh.vertexCount),
        "vertices match vertexCount");
  float sum = 0;
  for (const MeshPolygon& polygon : mesh.polygons) {
    Check(polygon.corners.size() == static_cast<size_t>(polygon.cornerCount < 0 ? 0 : polygon.cornerCount),
          "corners match cornerCount");
    for (const PolygonCorner& corner : polygon.corners) {
      // What the drawing does per corner.
      if (const MeshVertex* v = mesh.Vertex(corner.vertexIndex)) sum += v->normal[0] + v->position[2];
    }
  }
  volatile float sink = sum;
  (void)sink;
  return 0;
}
