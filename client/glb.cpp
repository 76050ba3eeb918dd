/*
 * Turns placed organ records into a glTF document and wraps it as a .glb. Build groups the records
 * by type, gives each type one material and one mesh, and sends each placement either into
 * instancing arrays or, when AsTrs rejects it, through Svd into a pair of matrix nodes. Doc
 * gathers the JSON and the binary bytes side by side, and its helpers return the indices that
 * later entries refer to. Headers runs after Build, since it needs the final padded lengths. Parts
 * joins the two for GlbBytes, which throws when the result is too large, and WriteGlb, which
 * returns false.
 */
#include "glb.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "plant_files.h"

namespace pk::grow {

namespace {

using nlohmann::json;

// Both component types are four bytes wide, hence the factor 4 wherever a byte length is worked
// out.
constexpr int kFloat = 5126, kUint = 5125;
constexpr int kArrayBuffer = 34962, kElementBuffer = 34963;

// A view is added before the accessor that names it. Indices are array positions, so entries may
// only be appended.
struct Doc {
  json gltf;
  std::string bin;

  // Pads to a multiple of 4 first, as float and uint accessors must be aligned: with 10 bytes
  // held, two zeros are added and the view starts at 12. A target of 0 leaves the property out.
  int View(const void* data, std::size_t bytes, int target) {
    while (bin.size() % 4) bin.push_back('\0');
    // The offset is the size before the append below, so this has to come first.
    json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}};
    if (target) v["target"] = target;
    bin.append(static_cast<const char*>(data), bytes);
    gltf["bufferViews"].push_back(v);
    return static_cast<int>(gltf["bufferViews"].size()) - 1;
  }
  // Keys in extra are merged last and win over those set here; AddMesh uses it for min and max.
  int Accessor(int view, int component, std::size_t count, const char* type, json extra = json::object()) {
    json a = {{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}};
    a.update(extra);
    gltf["accessors"].push_back(a);
    return static_cast<int>(gltf["accessors"].size()) - 1;
  }
};

// The mesh of a symbol as glTF triangles (polygon fans).
int AddMesh(Doc& doc, const Mesh& mesh, int material) {
  std::vector<float> pos, nor;
  // glTF requires min and max on a POSITION accessor. They are taken from the same floats that are
  // stored, so they match the data exactly.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const auto& v : mesh.vertices)
    for (int k = 0; k < 3; ++k) {
      pos.push_back(v.position[k]);
      nor.push_back(v.normal[k]);
      lo[k] = std::min(lo[k], v.position[k]);
      hi[k] = std::max(hi[k], v.position[k]);
    }
  std::vector<std::uint32_t> idx;
  // A polygon of n corners gives n - 2 triangles sharing its first corner: (a, b, c, d) becomes
  // (a, b, c) and (a, c, d). Fewer than three corners give none.
  for (const auto& poly : mesh.polygons)
    for (std::size_t k = 2; k < poly.size(); ++k)
      idx.insert(idx.end(), {static_cast<std::uint32_t>(poly[0]), static_cast<std::uint32_t>(poly[k - 1]),
                             static_cast<std::uint32_t>(poly[k])});
  const std::size_t n = mesh.vertices.size();
  const int p = doc.Accessor(doc.View(pos.data(), pos.size() * 4, kArrayBuffer), kFloat, n, "VEC3",
                             {{"min", {lo[0], lo[1], lo[2]}}, {"max", {hi[0], hi[1], hi[2]}}});
  const int q = doc.Accessor(doc.View(nor.data(), nor.size() * 4, kArrayBuffer), kFloat, n, "VEC3");
  const int i = doc.Accessor(doc.View(idx.data(), idx.size() * 4, kElementBuffer), kUint, idx.size(), "SCALAR");
  // The braces matter: nlohmann-json reads a list of string-keyed pairs as an object, and the pair
  // of braces around it makes primitives an array of one.
  doc.gltf["meshes"].push_back(
      {{"primitives", {{{"attributes", {{"POSITION", p}, {"NORMAL", q}}}, {"indices", i}, {"material", material}}}}});
  return static_cast<int>(doc.gltf["meshes"].size()) - 1;
}

using M3 = std::array<std::array<double, 3>, 3>;  // [row][col]

// Expansion along the first row. The sign is what the callers use: negative means that m mirrors.
double Det(const M3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Columns of a record's placement: axis, cross directions times the width.
M3 Linear(const Record& r) {
  M3 m;
  // Column 0 keeps its length; columns 1 and 2 take the width. A widthScale of 0 therefore gives
  // two zero columns, which AsTrs rejects. The base point in column 3 is left to the callers.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m[row][col] = static_cast<double>(r.m[row][col] * (col ? r.widthScale : 1.0f));
  return m;
}

// Rotation and scale of m when its columns are orthogonal and it keeps
// handedness; false otherwise.
bool AsTrs(const M3& m, double q[4], double s[3]) {
  for (int c = 0; c < 3; ++c) {
    s[c] = std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
    // Written as a negated comparison so that NaN is rejected too. It also keeps the later
    // divisions by s[c] from dividing by zero.
    if (!(s[c] > 1e-30) || !std::isfinite(s[c])) return false;
  }
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      const double d = m[0][a] * m[0][b] + m[1][a] * m[1][b] + m[2][a] * m[2][b];
      // The bound is relative, so it limits the cosine between columns whatever the unit of
      // length: for lengths 2 and 3, a dot product up to 6e-5 passes.
      if (std::fabs(d) > 1e-5 * s[a] * s[b]) return false;
    }
  // Three positive scales and a rotation cannot express a mirror image.
  if (Det(m) <= 0) return false;
  M3 r;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) r[row][c] = m[row][c] / s[c];
  // Quaternion (x, y, z, w) of the rotation r.
  const double tr = r[0][0] + r[1][1] + r[2][2];
  // The trace is 4w² - 1, so k is 1 / (4w) and 0.25 / k is w. For the identity tr is 3, k is 0.25
  // and w is 1.
  if (tr > 0) {
    const double k = 0.5 / std::sqrt(tr + 1);
    q[3] = 0.25 / k;
    q[0] = (r[2][1] - r[1][2]) * k;
    q[1] = (r[0][2] - r[2][0]) * k;
    q[2] = (r[1][0] - r[0][1]) * k;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    // With a trace of 0 or less w may be near 0, so these branches solve for the component with
    // the largest diagonal entry and divide by that. A half turn about x has the diagonal (1, -1,
    // -1): k is 4, x is 1 and the rest are 0.
    const double k = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
    q[3] = (r[2][1] - r[1][2]) / k;
    q[0] = 0.25 * k;
    q[1] = (r[0][1] + r[1][0]) / k;
    q[2] = (r[0][2] + r[2][0]) / k;
  } else if (r[1][1] > r[2][2]) {
    const double k = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
    q[3] = (r[0][2] - r[2][0]) / k;
    q[0] = (r[0][1] + r[1][0]) / k;
    q[1] = 0.25 * k;
    q[2] = (r[1][2] + r[2][1]) / k;
  } else {
    const double k = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
    q[3] = (r[1][0] - r[0][1]) / k;
    q[0] = (r[0][2] + r[2][0]) / k;
    q[1] = (r[1][2] + r[2][1]) / k;
    q[2] = 0.25 * k;
  }
  // r is orthogonal only within the tolerance above, while a glTF rotation must be a unit
  // quaternion.
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int k = 0; k < 4; ++k) q[k] /= n;
  return true;
}

// m = U diag(sigma) V^T with V a rotation (Jacobi on m^T m).
void Svd(const M3& m, M3* U, double sigma[3], M3* V) {
  // a becomes the symmetric m^T m; v starts as the identity and collects every rotation applied to
  // a.
  M3 a{}, v{};
  for (int i = 0; i < 3; ++i) {
    v[i][i] = 1;
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[i][j] += m[k][i] * m[k][j];
  }
  // Each step turns one pair of axes so that a[p][q] becomes 0. A later step can disturb an
  // earlier zero, hence the repeated sweeps; their number is fixed, with no convergence test.
  for (int sweep = 0; sweep < 30; ++sweep)
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        // Already diagonal here; skipping also avoids dividing by zero in theta.
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        // The smaller root of t² + 2·theta·t - 1 = 0, which keeps the turn within 45 degrees.
        // Equal diagonal entries give theta 0 and t 1.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          // Both old values are saved because each new entry needs both. Columns are turned here
          // and rows next, which together keep a symmetric.
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  // Has to precede the computation of U: U is derived from v, so a flipped column changes sign in
  // both and their product is still m.
  if (Det(v) < 0)
    for (int k = 0; k < 3; ++k) v[k][2] = -v[k][2];
  M3 u{};
  // As m V = U diag(sigma), the length of column c of m V is sigma[c] and its direction is U's
  // column. The sigmas are not sorted, and a vanishing one leaves a zero column for the caller to
  // complete.
  for (int c = 0; c < 3; ++c) {
    double col[3] = {};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) col[r] += m[r][k] * v[k][c];
    sigma[c] = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
    for (int r = 0; r < 3; ++r) u[r][c] = sigma[c] > 1e-30 ? col[r] / sigma[c] : 0;
  }
  *U = u;
  *V = v;
}

// The names match the fields list of the instancing nodes, so both kinds of node carry the same
// five values.
json Identity(const Record& r) {
  return {{"kind", r.kind}, {"age", r.age}, {"order", r.order}, {"unit", r.unit}, {"bearer", r.bearer}};
}

// A placement that is no TRS as an outer node U diag(sigma) (with the base
// point) over an inner node V^T holding the mesh. Flat directions keep a
// tiny scale, so that both matrices stay decomposable.
void AddMatrixNodes(Doc& doc, json& parent, const Record& r, int mesh) {
  M3 U, V;
  double sigma[3];
  Svd(Linear(r), &U, sigma, &V);
  // Complete U's columns where sigma is 0 so that U is orthonormal.
  for (int c = 0; c < 3; ++c) {
    if (sigma[c] > 1e-30) continue;
    // Taking the next two columns cyclically keeps the result right-handed: with x and y in
    // columns 0 and 1, column 2 becomes z.
    const int a = (c + 1) % 3, b = (c + 2) % 3;
    double x[3] = {U[1][a] * U[2][b] - U[2][a] * U[1][b], U[2][a] * U[0][b] - U[0][a] * U[2][b],
                   U[0][a] * U[1][b] - U[1][a] * U[0][b]};
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int k = 0; k < 3; ++k) U[k][c] = n > 0 ? x[k] / n : (k == c ? 1 : 0);
    sigma[c] = 1e-12;
  }
  // glTF matrices are stored column by column, so col is the outer loop. The base point goes into
  // outer alone, since inner acts on the mesh first.
  json outer = json::array(), inner = json::array();
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      if (col == 3) outer.push_back(row == 3 ? 1.0 : double(r.m[row][3]));
      else outer.push_back(row == 3 ? 0.0 : U[row][col] * sigma[col]);
      // V^T: row `row`, column `col` is V[col][row].
      inner.push_back(row == 3 || col == 3 ? (row == col ? 1.0 : 0.0) : V[col][row]);
    }
  json& nodes = doc.gltf["nodes"];
  // The inner node is added first so that the outer one can name its index. Only the outer index
  // goes to parent, as a glTF node may have just one parent.
  nodes.push_back({{"mesh", mesh}, {"matrix", inner}});
  const int in = static_cast<int>(nodes.size()) - 1;
  nodes.push_back({{"matrix", outer}, {"children", {in}}, {"extras", {{"identity", Identity(r)}}}});
  parent.push_back(static_cast<int>(nodes.size()) - 1);
}

}  // namespace

namespace {

// The document of one cycle: its JSON text (padded) and binary chunk.
void Build(const CycleGeometry& cycle, const Geometry& geometry, std::string* textOut, std::string* binOut) {
  Doc doc;
  // Cycles count from 0 in the code and from 1 in the file.
  doc.gltf["asset"] = {{"version", "2.0"}, {"generator", "phytokern explicit plant"},
                       {"extras", {{"cycle", cycle.cycle + 1}, {"unit", geometry.unit}}}};
  doc.gltf["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
  doc.gltf["bufferViews"] = json::array();
  doc.gltf["accessors"] = json::array();
  doc.gltf["meshes"] = json::array();
  doc.gltf["materials"] = json::array();
  doc.gltf["nodes"] = json::array();
  // Records by organ type, in order of first appearance.
  std::map<int, std::vector<const Record*>> byType;
  // The map iterates by type number, so the order is kept apart: types 5, 2, 5 give {5, 2}.
  std::vector<int> order;
  for (const Record& r : cycle.records) {
    auto& list = byType[r.type];
    if (list.empty()) order.push_back(r.type);
    // Points into cycle.records, which stays unchanged for the whole call.
    list.push_back(&r);
  }
  json children = json::array();
  for (int type : order) {
    const OrganGeometry* og = nullptr;
    // The first organ of this type that is drawn wins. With none, the type falls back to a white
    // internode symbol.
    for (const OrganGeometry& o : geometry.organs)
      if (o.type == type && o.draw != Draw::None && !og) og = &o;
    const Draw draw = og ? og->draw : Draw::Internode;
    const std::array<double, 3> colour = og ? og->colour : std::array<double, 3>{1, 1, 1};
    doc.gltf["materials"].push_back({{"name", "type " + std::to_string(type)},
                                     {"doubleSided", true},
                                     {"pbrMetallicRoughness",
                                      {{"baseColorFactor", {colour[0], colour[1], colour[2], 1.0}},
                                       {"metallicFactor", 0.0},
                                       {"roughnessFactor", 0.8}}}});
    // The material was just added, so its index is the last one. The mesh is shared by this type's
    // instancing node and its matrix nodes.
    const int mesh = AddMesh(doc, MeshOf(draw), static_cast<int>(doc.gltf["materials"].size()) - 1);
    doc.gltf["meshes"].back()["name"] = "type " + std::to_string(type);
    const auto& list = byType[type];
    // These arrays run in step: instance i starts at 3i in t and s, 4i in q and 5i in ids. A
    // record must add to all four or, as with the continue below, to none.
    std::vector<float> t, q, s;
    std::vector<std::uint32_t> ids;
    t.reserve(3 * list.size());
    q.reserve(4 * list.size());
    s.reserve(3 * list.size());
    ids.reserve(5 * list.size());
    for (const Record* r : list) {
      double rq[4], rs[3];
      if (!AsTrs(Linear(*r), rq, rs)) {
        AddMatrixNodes(doc, children, *r, mesh);
        continue;
      }
      t.insert(t.end(), {r->m[0][3], r->m[1][3], r->m[2][3]});
      for (double v : rq) q.push_back(static_cast<float>(v));
      for (double v : rs) s.push_back(static_cast<float>(v));
      ids.insert(ids.end(), {r->kind, r->age, r->order, r->unit, r->bearer});
    }
    // Every record of this type went to matrix nodes, so there are no instances to describe.
    if (ids.empty()) continue;
    const std::size_t n = ids.size() / 5;
    const int at = doc.Accessor(doc.View(t.data(), t.size() * 4, 0), kFloat, n, "VEC3");
    const int ar = doc.Accessor(doc.View(q.data(), q.size() * 4, 0), kFloat, n, "VEC4");
    const int as = doc.Accessor(doc.View(s.data(), s.size() * 4, 0), kFloat, n, "VEC3");
    // Unlike the other three, this accessor counts words rather than instances: 3 instances give a
    // count of 15. Target 0 is used because none of the four holds vertices or indices.
    const int ai = doc.Accessor(doc.View(ids.data(), ids.size() * 4, 0), kUint, ids.size(), "SCALAR");
    doc.gltf["nodes"].push_back(
        {{"name", "type " + std::to_string(type)},
         {"mesh", mesh},
         {"extensions",
          {{"EXT_mesh_gpu_instancing", {{"attributes", {{"TRANSLATION", at}, {"ROTATION", ar}, {"SCALE", as}}}}}}},
         {"extras",
          {{"identity", {{"fields", {"kind", "age", "order", "unit", "bearer"}}, {"accessor", ai}}}}}});
    children.push_back(static_cast<int>(doc.gltf["nodes"].size()) - 1);
  }
  // The root: z up to y up, the unit of length to metres.
  const double m = geometry.Metres();
  // The sine and cosine of 45 degrees, so (-h, 0, 0, h) is a turn of -90 degrees about x. It takes
  // (x, y, z) to (x, z, -y), and up (0, 0, 1) becomes (0, 1, 0).
  const double h = std::sqrt(0.5);
  doc.gltf["nodes"].push_back({{"name", "plant"}, {"rotation", {-h, 0.0, 0.0, h}}, {"scale", {m, m, m}}});
  // glTF does not allow empty arrays here, so a cycle without records gets a root with no
  // children, and the unused lists are erased below.
  if (!children.empty()) doc.gltf["nodes"].back()["children"] = children;
  doc.gltf["scenes"] = {{{"nodes", {static_cast<int>(doc.gltf["nodes"].size()) - 1}}}};
  doc.gltf["scene"] = 0;
  for (const char* key : {"bufferViews", "accessors", "meshes", "materials"})
    if (doc.gltf[key].empty()) doc.gltf.erase(key);
  while (doc.bin.size() % 4) doc.bin.push_back('\0');
  // Set after the final padding so that the length matches the chunk. A buffer without a uri means
  // the .glb's own binary chunk.
  if (!doc.bin.empty()) doc.gltf["buffers"] = {{{"byteLength", doc.bin.size()}}};
  *textOut = doc.gltf.dump();
  while (textOut->size() % 4) textOut->push_back(' ');
  *binOut = std::move(doc.bin);
}

// Bytes per instance in the binary chunk: translation, rotation, scale and
// the five identity words.
constexpr double kInstanceBytes = 4.0 * (3 + 4 + 3 + 5);

// The 12-byte header and the JSON chunk's 8-byte header (the binary
// chunk's header follows when there is one); false past kMaxGlbBytes.
bool Headers(const std::string& text, const std::string& bin, std::string* head, std::string* binHeader) {
  // Build has padded both parts, so no padding is added: 1000 bytes of text and 200 of binary give
  // 12 + 8 + 1000 + 8 + 200 = 1228.
  const std::size_t total = 12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size());
  // Checked before the casts below, so that no length is cut to 32 bits.
  if (total > kMaxGlbBytes) return false;
  const auto u32 = [](std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  head->clear();
  u32(*head, 0x46546C67);
  u32(*head, 2);
  u32(*head, static_cast<std::uint32_t>(total));
  u32(*head, static_cast<std::uint32_t>(text.size()));
  u32(*head, 0x4E4F534A);
  binHeader->clear();
  // Without binary data binHeader stays empty, and callers can join all four parts without a
  // special case.
  if (!bin.empty()) {
    u32(*binHeader, static_cast<std::uint32_t>(bin.size()));
    u32(*binHeader, 0x004E4942);
  }
  return true;
}

std::string TooLargeText(const CycleGeometry& cycle) {
  return "the .glb of cycle " + std::to_string(cycle.cycle + 1) + " (" + std::to_string(cycle.records.size()) +
         " organs) would take more than the " + std::to_string(kMaxGlbBytes) + " bytes a .glb holds";
}

// The parts of a cycle's file, or false when it would not fit one.
bool Parts(const CycleGeometry& cycle, const Geometry& geometry, std::string* head, std::string* text,
           std::string* binHeader, std::string* bin) {
  // Refused before the document is built when its instances alone would not fit.
  if (static_cast<double>(cycle.records.size()) * kInstanceBytes > static_cast<double>(kMaxGlbBytes)) return false;
  // At 60 bytes an instance, up to 71582788 records pass the check above. It leaves out meshes and
  // JSON text, so Headers can still refuse the finished document.
  Build(cycle, geometry, text, bin);
  return Headers(*text, *bin, head, binHeader);
}

}  // namespace

double GlbWritingBytes(double records) {
  // The instances per type, the binary chunk with the room it grows into,
  // and the records sorted by type.
  return records * (3 * kInstanceBytes + sizeof(void*));
}

std::string GlbBytes(const CycleGeometry& cycle, const Geometry& geometry) {
  std::string head, text, bin, binHeader;
  if (!Parts(cycle, geometry, &head, &text, &binHeader, &bin)) throw TooLarge(TooLargeText(cycle));
  // The format fixes this order. Joining makes one more copy of the file in memory, which WriteGlb
  // avoids by passing the parts on separately.
  return head + text + binHeader + bin;
}

// A cycle that is too large is refused before ReplaceFile is called.
bool WriteGlb(const std::string& path, const CycleGeometry& cycle, const Geometry& geometry, std::string* error) {
  std::string head, text, bin, binHeader;
  if (!Parts(cycle, geometry, &head, &text, &binHeader, &bin)) {
    *error = "cannot write " + path + ": " + TooLargeText(cycle);
    return false;
  }
  return ReplaceFile(path, {head, text, binHeader, bin}, error);
}

bool WriteGlbPerCycle(const std::string& dir, const std::vector<CycleGeometry>& cycles, const Geometry& geometry,
                      std::string* error, std::vector<std::string>* written) {
  // An empty dir would turn the paths below into "/" + name, at the root of the file system.
  if (dir.empty()) {
    *error = "a folder expected, got an empty path";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make " + dir + ": " + ec.message();
    return false;
  }
  std::set<std::string> names;
  for (const CycleGeometry& c : cycles) {
    const std::string name = CycleName(c.cycle) + ".glb";
    // Stopping here leaves the earlier files in place and listed in written, and the stale ones
    // are not removed.
    if (!WriteGlb(dir + "/" + name, c, geometry, error)) return false;
    names.insert(name);
    if (written) written->push_back(dir + "/" + name);
  }
  // A longer run's last cycles go: the folder holds this run's cycles.
  std::vector<std::filesystem::path> stale;
  // Paths are collected first and removed afterwards, so the folder does not change while it is
  // being read. Files whose names IsCycleFile does not accept are left alone.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsCycleFile(name, ".glb") && !names.count(name)) stale.push_back(it->path());
  }
  // The result in ec is not checked: a file that cannot be removed stays, and the call still
  // succeeds.
  for (const auto& path : stale) std::filesystem::remove(path, ec);
  return true;
}

}  // namespace pk::grow
