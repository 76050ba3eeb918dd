/*
 * Packs plant types, each with a mesh, a colour and placed instances, into the bytes of one binary
 * glTF file. GlbBytes grows a JSON description and a binary buffer side by side in Doc, then joins
 * them behind a header. Instances that split into translation, rotation and scale share one
 * instanced node per type; sheared, mirrored or flattened ones get a pair of nested nodes each,
 * from Svd. All of them hang under one root node, which is added last because it needs the full
 * list of children.
 */
#include "glb_writer.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace ramulo::export_tool {

namespace {

using nlohmann::json;
using M3 = std::array<std::array<double, 3>, 3>;  // [row][col]

// Both component types take four bytes, hence the sizes times 4 wherever a view is made.
constexpr int kFloat = 5126, kUint = 5125;

// The JSON and the binary buffer it describes. Data goes in through View first, and the index it
// returns is handed to Accessor; both return the position of the entry just appended, so entries
// must never be removed or reordered.
struct Doc {
  json gltf;
  std::string bin;
  // Pads the buffer to a multiple of 4 before noting the offset, so that four-byte values start
  // aligned: after 6 bytes the next view starts at 8. A target of 0 leaves the key out.
  int View(const void* data, std::size_t bytes, int target) {
    while (bin.size() % 4) bin.push_back('\0');
    json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}};
    if (target) v["target"] = target;
    bin.append(static_cast<const char*>(data), bytes);
    gltf["bufferViews"].push_back(v);
    return static_cast<int>(gltf["bufferViews"].size()) - 1;
  }
  // The members of extra are merged over the basic ones; the position accessors pass their min and
  // max this way.
  int Accessor(int view, int component, std::size_t count, const char* type, json extra = json::object()) {
    json a = {{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}};
    a.update(extra);
    gltf["accessors"].push_back(a);
    return static_cast<int>(gltf["accessors"].size()) - 1;
  }
};

double Det(const M3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Rotation (quaternion x, y, z, w) and scale of m, when its columns are
// orthogonal and keep handedness.
bool AsTrs(const M3& m, double q[4], double s[3]) {
  for (int c = 0; c < 3; ++c) {
    s[c] = std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
    // Written as a negated comparison so that a NaN length is refused too, along with a column too
    // short to divide by.
    if (!(s[c] > 1e-30) || !std::isfinite(s[c])) return false;
  }
  // The dot product is compared with the product of the lengths, so the limit is on the cosine
  // between two columns and does not depend on scale.
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      if (std::fabs(m[0][a] * m[0][b] + m[1][a] * m[1][b] + m[2][a] * m[2][b]) > 1e-5 * s[a] * s[b]) return false;
  // A mirrored matrix has no rotation with positive scales, so it is left to Svd.
  if (Det(m) <= 0) return false;
  M3 r;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) r[row][c] = m[row][c] / s[c];
  const double tr = r[0][0] + r[1][1] + r[2][2];
  // Each branch divides by a term that is large in its own case. The identity has trace 3, so k =
  // 0.25 and w = 1. A half turn about x has the diagonal (1, -1, -1) and trace -1; there w is 0,
  // and the next branch gets k = 4 and x = 1.
  if (tr > 0) {
    const double k = 0.5 / std::sqrt(tr + 1);
    q[0] = (r[2][1] - r[1][2]) * k, q[1] = (r[0][2] - r[2][0]) * k, q[2] = (r[1][0] - r[0][1]) * k, q[3] = 0.25 / k;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double k = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
    q[0] = 0.25 * k, q[1] = (r[0][1] + r[1][0]) / k, q[2] = (r[0][2] + r[2][0]) / k, q[3] = (r[2][1] - r[1][2]) / k;
  } else if (r[1][1] > r[2][2]) {
    const double k = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
    q[0] = (r[0][1] + r[1][0]) / k, q[1] = 0.25 * k, q[2] = (r[1][2] + r[2][1]) / k, q[3] = (r[0][2] - r[2][0]) / k;
  } else {
    const double k = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
    q[0] = (r[0][2] + r[2][0]) / k, q[1] = (r[1][2] + r[2][1]) / k, q[2] = 0.25 * k, q[3] = (r[1][0] - r[0][1]) / k;
  }
  // Takes out the rounding and the slight skew that the orthogonality test lets through.
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int k = 0; k < 4; ++k) q[k] /= n;
  return true;
}

// m = U diag(sigma) V^T, V a rotation, U orthonormal (Jacobi on m^T m); a
// zero singular value keeps a tiny scale so that both factors stay TRS.
void Svd(const M3& m, M3* U, double sigma[3], M3* V) {
  // a starts as m^T m, which is symmetric, and v as the identity. Each rotation below is applied
  // to both sides of a and gathered in v, until a is close to diagonal and the columns of v are
  // its eigenvectors.
  M3 a{}, v{};
  for (int i = 0; i < 3; ++i) {
    v[i][i] = 1;
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[i][j] += m[k][i] * m[k][j];
  }
  for (int sweep = 0; sweep < 30; ++sweep)
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        // An entry that is already zero needs no rotation and would make theta a division by zero.
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        // The smaller of the two possible tangents, at most 1 in size, which keeps the rotation
        // small. With equal diagonal entries 2 and 2 and a[p][q] = 1, theta is 0, t is 1 and c = s
        // = 0.7071; the diagonal becomes 1 and 3 and the entry between them 0.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double x = a[k][p], y = a[k][q];
          a[k][p] = c * x - s * y, a[k][q] = s * x + c * y;
        }
        for (int k = 0; k < 3; ++k) {
          const double x = a[p][k], y = a[q][k];
          a[p][k] = c * x - s * y, a[q][k] = s * x + c * y;
        }
        for (int k = 0; k < 3; ++k) {
          const double x = v[k][p], y = v[k][q];
          v[k][p] = c * x - s * y, v[k][q] = s * x + c * y;
        }
      }
  // Turning one column round makes v a proper rotation. It must happen before u is computed from m
  // v: the same column of u then changes sign too and the product stays m. Any mirroring in m thus
  // ends up in u.
  if (Det(v) < 0)
    for (int k = 0; k < 3; ++k) v[k][2] = -v[k][2];
  M3 u{};
  // The columns of m v are orthogonal; their lengths are the singular values and their directions
  // the columns of u.
  for (int c = 0; c < 3; ++c) {
    double col[3] = {};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) col[r] += m[r][k] * v[k][c];
    sigma[c] = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
    for (int r = 0; r < 3; ++r) u[r][c] = sigma[c] > 1e-30 ? col[r] / sigma[c] : 0;
  }
  // A column without length has no direction of its own, so it takes the cross product of the
  // other two, or the axis c when that vanishes as well. For an all-zero m this makes u the
  // identity.
  for (int c = 0; c < 3; ++c) {
    if (sigma[c] > 1e-30) continue;
    const int a1 = (c + 1) % 3, b1 = (c + 2) % 3;
    double x[3] = {u[1][a1] * u[2][b1] - u[2][a1] * u[1][b1], u[2][a1] * u[0][b1] - u[0][a1] * u[2][b1],
                   u[0][a1] * u[1][b1] - u[1][a1] * u[0][b1]};
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int k = 0; k < 3; ++k) u[k][c] = n > 1e-30 ? x[k] / n : (k == c ? 1 : 0);
    sigma[c] = 1e-12;
  }
  *U = u;
  *V = v;
}

}  // namespace

// A five-sided tube without end caps, one unit long along x and 0.5 in radius, so that an
// instance's scale gives its length and its thicknesses.
GlbMesh Prism() {
  GlbMesh m;
  constexpr int kSides = 5;
  constexpr double kPi = 3.14159265358979323846;
  for (int k = 0; k < kSides; ++k) {
    const double a = 2 * kPi * k / kSides;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    // Side k thus owns vertex 2k at x = 0 and 2k + 1 at x = 1; the polygons below rely on this
    // numbering.
    for (float x : {0.0f, 1.0f}) {
      m.positions.push_back({x, 0.5f * c, 0.5f * s});
      m.normals.push_back({0, c, s});
    }
  }
  for (std::uint32_t k = 0; k < kSides; ++k) {
    // The last side wraps to the first: k = 4 gives the quad 8, 0, 1, 9. The corners run
    // counterclockwise seen from outside.
    const std::uint32_t n = (k + 1) % kSides;
    m.polygons.push_back({2 * k, 2 * n, 2 * n + 1, 2 * k + 1});
  }
  return m;
}

// With no instances at all the result is still a file with a scene and an empty root node, but
// without a binary chunk.
std::string GlbBytes(const std::vector<GlbType>& types, const std::string& generator) {
  Doc doc;
  doc.gltf["asset"] = {{"version", "2.0"}, {"generator", generator}};
  doc.gltf["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
  for (const char* key : {"bufferViews", "accessors", "meshes", "materials", "nodes"}) doc.gltf[key] = json::array();
  json children = json::array();
  for (const GlbType& type : types) {
    if (type.instances.empty()) continue;
    const std::string name = "type " + std::to_string(type.typeId);
    doc.gltf["materials"].push_back(
        {{"name", name},
         {"doubleSided", true},
         {"pbrMetallicRoughness",
          {{"baseColorFactor", {std::clamp(type.colour[0], 0.0f, 1.0f), std::clamp(type.colour[1], 0.0f, 1.0f),
                                std::clamp(type.colour[2], 0.0f, 1.0f), 1.0}},
           {"metallicFactor", 0.0},
           {"roughnessFactor", 0.8}}}});
    // Triangles from the polygons (fans); corners naming no vertex are skipped.
    const GlbMesh& mesh = type.mesh;
    std::vector<std::uint32_t> idx;
    for (const auto& poly : mesh.polygons) {
      std::vector<std::uint32_t> ok;
      for (std::uint32_t v : poly)
        if (v < mesh.positions.size()) ok.push_back(v);
      // The quad 8, 0, 1, 9 becomes 8, 0, 1 and 8, 1, 9. A polygon left with fewer than three
      // corners adds nothing.
      for (std::size_t k = 2; k < ok.size(); ++k) idx.insert(idx.end(), {ok[0], ok[k - 1], ok[k]});
    }
    std::vector<float> pos, nor;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::size_t v = 0; v < mesh.positions.size(); ++v)
      for (int k = 0; k < 3; ++k) {
        // A non-finite coordinate becomes 0, as JSON has no number for it and it would spoil the
        // bounds. The vertex itself stays, so that the indices still fit.
        const float p = std::isfinite(mesh.positions[v][static_cast<std::size_t>(k)]) ? mesh.positions[v][static_cast<std::size_t>(k)] : 0.0f;
        pos.push_back(p);
        // The first vertex sets the bounds, so the initial zeros do not widen them.
        lo[k] = v ? std::min(lo[k], p) : p;
        hi[k] = v ? std::max(hi[k], p) : p;
        const float n = v < mesh.normals.size() ? mesh.normals[v][static_cast<std::size_t>(k)] : 0.0f;
        nor.push_back(std::isfinite(n) ? n : 0.0f);
      }
    json primitive = {{"material", static_cast<int>(doc.gltf["materials"].size()) - 1}};
    if (!idx.empty() && !pos.empty()) {
      const std::size_t n = mesh.positions.size();
      primitive["attributes"] = {
          {"POSITION", doc.Accessor(doc.View(pos.data(), pos.size() * 4, 34962), kFloat, n, "VEC3",
                                    {{"min", {lo[0], lo[1], lo[2]}}, {"max", {hi[0], hi[1], hi[2]}}})}};
      primitive["indices"] = doc.Accessor(doc.View(idx.data(), idx.size() * 4, 34963), kUint, idx.size(), "SCALAR");
      primitive["mode"] = 4;
    } else {
      // A type whose mesh has no face: one degenerate point keeps the mesh valid.
      const float origin[3] = {0, 0, 0};
      primitive["attributes"] = {{"POSITION", doc.Accessor(doc.View(origin, 12, 34962), kFloat, 1, "VEC3",
                                                           {{"min", {0, 0, 0}}, {"max", {0, 0, 0}}})}};
      primitive["mode"] = 0;
    }
    doc.gltf["meshes"].push_back({{"name", name}, {"primitives", {primitive}}});
    const int meshIndex = static_cast<int>(doc.gltf["meshes"].size()) - 1;
    // Filled in step, one instance adding 3, 4 and 3 floats and five words, so that entry i of
    // each belongs to the same instance.
    std::vector<float> t, q, s;
    std::vector<std::uint32_t> words;
    for (const GlbInstance& in : type.instances) {
      M3 m;
      bool finite = true;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = in.m[r][c];
          finite = finite && std::isfinite(in.m[r][c]);
        }
      for (int r = 0; r < 3; ++r) finite = finite && std::isfinite(in.m[r][3]);
      if (!finite) continue;  // nothing sensible to place
      double rq[4], rs[3];
      if (AsTrs(m, rq, rs)) {
        t.insert(t.end(), {in.m[0][3], in.m[1][3], in.m[2][3]});
        for (double v : rq) q.push_back(static_cast<float>(v));
        for (double v : rs) s.push_back(static_cast<float>(v));
        words.insert(words.end(), in.words.begin(), in.words.end());
        continue;
      }
      // A glTF node matrix must itself split into translation, rotation and scale, which a sheared
      // one does not. The outer node therefore carries U sigma and the translation, the inner one
      // V^T and the mesh; parent times child gives m again.
      M3 U, V;
      double sigma[3];
      Svd(m, &U, sigma, &V);
      json outer = json::array(), inner = json::array();
      // Matrices are written column by column. V is read with its indices exchanged, which makes
      // the inner matrix its transpose.
      for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
          if (col == 3) outer.push_back(row == 3 ? 1.0 : static_cast<double>(in.m[row][3]));
          else outer.push_back(row == 3 ? 0.0 : U[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] * sigma[col]);
          inner.push_back(row == 3 || col == 3 ? (row == col ? 1.0 : 0.0)
                                               : V[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)]);
        }
      json& nodes = doc.gltf["nodes"];
      nodes.push_back({{"mesh", meshIndex}, {"matrix", inner}});
      // The inner node goes in first because the outer one names it by index. Only the outer node
      // joins the root's children, so the inner one has a single parent.
      const int innerIndex = static_cast<int>(nodes.size()) - 1;
      nodes.push_back({{"matrix", outer}, {"children", {innerIndex}}, {"extras", {{"words", in.words}}}});
      children.push_back(static_cast<int>(nodes.size()) - 1);
    }
    // Nothing is left to instance when every instance was skipped or got its own pair of nodes.
    if (words.empty()) continue;
    // Five words for each instance: 10 words mean 2 instances, while the accessor of the words
    // themselves counts all 10.
    const std::size_t n = words.size() / 5;
    const int at = doc.Accessor(doc.View(t.data(), t.size() * 4, 0), kFloat, n, "VEC3");
    const int ar = doc.Accessor(doc.View(q.data(), q.size() * 4, 0), kFloat, n, "VEC4");
    const int as = doc.Accessor(doc.View(s.data(), s.size() * 4, 0), kFloat, n, "VEC3");
    const int aw = doc.Accessor(doc.View(words.data(), words.size() * 4, 0), kUint, words.size(), "SCALAR");
    doc.gltf["nodes"].push_back(
        {{"name", name},
         {"mesh", meshIndex},
         {"extensions",
          {{"EXT_mesh_gpu_instancing", {{"attributes", {{"TRANSLATION", at}, {"ROTATION", ar}, {"SCALE", as}}}}}}},
         {"extras", {{"words", {{"offsets", {4, 8, 12, 68, 72}}, {"accessor", aw}}}}}});
    children.push_back(static_cast<int>(doc.gltf["nodes"].size()) - 1);
  }
  // A quarter turn about x that takes (0, 0, 1) to (0, 1, 0): z is up in the instances, y in glTF.
  const double h = std::sqrt(0.5);
  json root = {{"name", "plant"}, {"rotation", {-h, 0.0, 0.0, h}}};
  if (!children.empty()) root["children"] = children;
  doc.gltf["nodes"].push_back(root);
  doc.gltf["scenes"] = {{{"nodes", {static_cast<int>(doc.gltf["nodes"].size()) - 1}}}};
  doc.gltf["scene"] = 0;
  // glTF does not allow these arrays to be empty. The nodes are not in the list, since the root is
  // always there.
  for (const char* key : {"bufferViews", "accessors", "meshes", "materials"})
    if (doc.gltf[key].empty()) doc.gltf.erase(key);
  while (doc.bin.size() % 4) doc.bin.push_back('\0');
  if (!doc.bin.empty()) doc.gltf["buffers"] = {{{"byteLength", doc.bin.size()}}};
  // The JSON is dumped only once the buffer has its final length, and padded with spaces, which a
  // parser ignores.
  std::string text = doc.gltf.dump();
  while (text.size() % 4) text.push_back(' ');
  std::string out;
  const auto u32 = [&](std::uint32_t v) {
    // Lowest byte first, whatever the byte order of the machine.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  };
  // 12 bytes of file header and 8 of chunk header make the 20; a binary chunk adds 8 more. With
  // 400 bytes of text and 96 of data the total is 524.
  const std::size_t total = 20 + text.size() + (doc.bin.empty() ? 0 : 8 + doc.bin.size());
  out.reserve(total);
  u32(0x46546C67);
  u32(2);
  u32(static_cast<std::uint32_t>(total));
  u32(static_cast<std::uint32_t>(text.size()));
  u32(0x4E4F534A);
  out += text;
  if (!doc.bin.empty()) {
    u32(static_cast<std::uint32_t>(doc.bin.size()));
    u32(0x004E4942);
    out += doc.bin;
  }
  return out;
}

}  // namespace ramulo::export_tool
