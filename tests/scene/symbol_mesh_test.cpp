/*
 * Feeds CSymbolMesh hand-built bytes and checks what it keeps and what it refuses. The format is
 * two int32 counts, then the polygons with their corners, then the vertices at 36 bytes apiece.
 * LayoutMesh gives a well-formed example, which the truncation test cuts at each shorter length,
 * and Span hands such bytes to Load without a file.
 */
#include "scene/symbol_mesh.h"
#include "viewer_files.h"

#include <gtest/gtest.h>

#include <limits>


namespace scene_test {

using namespace test_support;
namespace {

// A view, not a copy: in Load(Span(LayoutMesh())) the temporary Bytes lasts until Load returns,
// but a span kept longer would dangle.
std::span<const std::byte> Span(const Bytes& b) {
  return {reinterpret_cast<const std::byte*>(b.data.data()), b.data.size()};
}

// Two polygons (three corners, then one) over two vertices whose nine floats
// are all different, then bytes that are never read.
Bytes LayoutMesh() {
  Bytes b;
  b.I32(2).I32(2);
  // A polygon starts with 8 bytes, the corner count and two aux values. A corner then takes 4 + 4
  // + 2 = 10 bytes, where a struct of these fields is normally padded to 12.
  b.I32(3).I16(-7).I16(8);
  b.I32(100).I32(1).I16(-100);
  b.I32(101).I32(0).I16(-101);
  b.I32(102).I32(1).I16(-102);
  b.I32(1).I16(9).I16(-10);
  b.I32(103).I32(0).I16(-103);
  for (int v = 0; v < 2; ++v) {
    for (int k = 0; k < 9; ++k) b.F32(static_cast<float>(v * 100 + k) + 0.5f);
  }
  b.Fill(13, 0xFF);
  return b;
}

TEST(SymbolMesh, CornersTakeTenBytesAndNormalsComeBeforePositions) {
  CSymbolMesh mesh;
  ASSERT_TRUE(mesh.Load(Span(LayoutMesh())));
  EXPECT_EQ(mesh.polygonCount, 2);
  EXPECT_EQ(mesh.vertexCount, 2);
  ASSERT_EQ(mesh.polygons.size(), 2u);
  ASSERT_EQ(mesh.vertices.size(), 2u);

  const MeshPolygon& first = mesh.polygons[0];
  EXPECT_EQ(first.cornerCount, 3);
  EXPECT_EQ(first.aux[0], -7);
  EXPECT_EQ(first.aux[1], 8);
  ASSERT_EQ(first.corners.size(), 3u);
  const int32_t firstIndices[] = {1, 0, 1};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(first.corners[c].attribute, 100 + c);
    EXPECT_EQ(first.corners[c].vertexIndex, firstIndices[c]);
    EXPECT_EQ(first.corners[c].flag, -100 - c);
  }
  const MeshPolygon& second = mesh.polygons[1];
  EXPECT_EQ(second.aux[0], 9);
  EXPECT_EQ(second.aux[1], -10);
  ASSERT_EQ(second.corners.size(), 1u);
  EXPECT_EQ(second.corners[0].attribute, 103);
  EXPECT_EQ(second.corners[0].flag, -103);

  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(v);
    const MeshVertex& vertex = mesh.vertices[v];
    for (int k = 0; k < 3; ++k) {
      // The nine floats fill normal, position and extra in that order, so the position of vertex 1
      // starts at 103.5.
      EXPECT_EQ(vertex.normal[k], static_cast<float>(v * 100 + k) + 0.5f);
      EXPECT_EQ(vertex.position[k], static_cast<float>(v * 100 + 3 + k) + 0.5f);
      EXPECT_EQ(vertex.extra[k], static_cast<float>(v * 100 + 6 + k) + 0.5f);
    }
  }
}

TEST(SymbolMesh, EmptyAndNegativeCountsReadNoRecordsAndKeepTheCountsAsRead) {
  // A count below zero reads as no records, yet the count itself is kept as it stood in the file.
  // Code that uses a mesh can therefore meet a negative count beside an empty vector.
  struct Case {
    int32_t polygons, vertices;
  } cases[] = {{0, 0}, {-3, -1}, {0, -5}, {std::numeric_limits<int32_t>::min(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.polygons << " " << c.vertices);
    Bytes b;
    b.I32(c.polygons).I32(c.vertices);
    CSymbolMesh mesh;
    ASSERT_TRUE(mesh.Load(Span(b)));
    EXPECT_EQ(mesh.polygonCount, c.polygons);
    EXPECT_EQ(mesh.vertexCount, c.vertices);
    EXPECT_TRUE(mesh.polygons.empty());
    EXPECT_TRUE(mesh.vertices.empty());
  }

  Bytes negativeCorners;
  negativeCorners.I32(1).I32(0).I32(-4).I16(0).I16(0);
  CSymbolMesh mesh;
  ASSERT_TRUE(mesh.Load(Span(negativeCorners)));
  ASSERT_EQ(mesh.polygons.size(), 1u);
  EXPECT_EQ(mesh.polygons[0].cornerCount, -4);
  EXPECT_TRUE(mesh.polygons[0].corners.empty());
}

TEST(SymbolMesh, EveryTruncationFailsAndLeavesTheMeshEmpty) {
  const Bytes whole = LayoutMesh();
  // 136 bytes are needed: 8 for the counts, 38 and 18 for the two polygons, and 72 for the
  // vertices.
  const std::size_t used = whole.data.size() - 13;
  for (std::size_t n = 0; n < used; ++n) {
    SCOPED_TRACE(n);
    Bytes cut;
    cut.data.assign(whole.data.begin(), whole.data.begin() + static_cast<std::ptrdiff_t>(n));
    CSymbolMesh mesh;
    EXPECT_FALSE(mesh.Load(Span(cut)));
    // From n = 8 on both counts are there to be read, and they must still be 0 after the failure.
    EXPECT_EQ(mesh.polygonCount, 0);
    EXPECT_EQ(mesh.vertexCount, 0);
    EXPECT_TRUE(mesh.polygons.empty());
    EXPECT_TRUE(mesh.vertices.empty());
  }
  Bytes exact;
  exact.data.assign(whole.data.begin(), whole.data.begin() + static_cast<std::ptrdiff_t>(used));
  CSymbolMesh mesh;
  EXPECT_TRUE(mesh.Load(Span(exact)));
}

TEST(SymbolMesh, CountsTheFileCannotHoldFailBeforeAllocating) {
  const int32_t huge = std::numeric_limits<int32_t>::max();
  Bytes manyPolygons;
  // At 8 bytes or more per polygon this count asks for about 16 GiB, against the 64 bytes that
  // follow.
  manyPolygons.I32(huge).I32(0).Fill(64);
  Bytes manyVertices;
  manyVertices.I32(0).I32(huge).Fill(64);
  Bytes manyCorners;
  manyCorners.I32(1).I32(0).I32(huge).I16(0).I16(0).Fill(64);
  // Corners that fit the file only by eating the bytes the vertices need.
  Bytes cornersOverVertices;
  // The 40 bytes are just what four corners take, but the vertex needs 36 more, so corners have to
  // be checked against what the vertices leave over.
  cornersOverVertices.I32(1).I32(1).I32(4).I16(0).I16(0).Fill(40);
  for (const Bytes* b : {&manyPolygons, &manyVertices, &manyCorners, &cornersOverVertices}) {
    CSymbolMesh mesh;
    EXPECT_FALSE(mesh.Load(Span(*b)));
    EXPECT_TRUE(mesh.polygons.empty());
  }
}

TEST(SymbolMesh, CornersNamingNoVertexAreKeptAndResolveToNull) {
  Bytes b;
  b.I32(1).I32(2).I32(4).I16(0).I16(0);
  // With two vertices, 0 and 1 are valid, 2 is one past the end and -1 lies before the start. Load
  // accepts them all, so whoever follows a corner must check Vertex for null.
  for (int32_t index : {0, 1, 2, -1}) b.I32(0).I32(index).I16(0);
  b.Fill(72);
  CSymbolMesh mesh;
  ASSERT_TRUE(mesh.Load(Span(b)));
  const auto& corners = mesh.polygons[0].corners;
  ASSERT_EQ(corners.size(), 4u);
  EXPECT_EQ(corners[2].vertexIndex, 2);
  EXPECT_EQ(corners[3].vertexIndex, -1);
  EXPECT_EQ(mesh.Vertex(corners[0].vertexIndex), &mesh.vertices[0]);
  EXPECT_EQ(mesh.Vertex(corners[1].vertexIndex), &mesh.vertices[1]);
  EXPECT_EQ(mesh.Vertex(corners[2].vertexIndex), nullptr);
  EXPECT_EQ(mesh.Vertex(corners[3].vertexIndex), nullptr);
}

TEST(SymbolMesh, LoadsFromAFileAndFailsOnAMissingOne) {
  TempDir dir;
  CSymbolMesh mesh;
  ASSERT_TRUE(mesh.Load(dir.Write("leaf.smb", TriangleMesh(4))));
  EXPECT_EQ(mesh.polygonCount, 4);
  EXPECT_EQ(mesh.vertices.size(), 3u);
  EXPECT_EQ(mesh.vertices[2].position[1], 24.0f);

  CSymbolMesh missing;
  EXPECT_FALSE(missing.Load(dir.Path("none.smb")));
  EXPECT_FALSE(missing.Load(dir.path().string()));  // a folder is no mesh
}

}  // namespace
}  // namespace scene_test
