/*
 * Turns a plant of typed, instanced meshes into a binary glTF (.glb) file held in memory, then
 * hands its bytes out whole or piece by piece. LayOut works in two passes: the first checks
 * meshes, placements, the plant's box and a size bound, and the second builds the JSON text and
 * the binary buffer together. Both passes sort placements with the same tests, Finite and AsTrs,
 * and share the MeshFacts gathered in the first, so sizes reserved early match what is written
 * later. A placement that splits into rotation and scale goes into instancing buffers; any other
 * becomes a pair of matrix nodes made from Svd. A refused file keeps its reason and record counts
 * but has no content, so Size gives 0 and WriteTo returns false.
 */
#include "glb_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace ramulo::export_tool {

namespace {

using M3 = std::array<std::array<double, 3>, 3>;  // [row][col]

// The componentType codes of glTF accessors for 32-bit floats and 32-bit unsigned integers.
constexpr int kFloat = 5126, kUint = 5125;
// Range checks against this are written !(x <= kFloatMax), so that a NaN, which fails every
// comparison, is refused along with values too large.
constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());
// glTF's binary container counts its bytes in 32 bits.
constexpr std::size_t kMaxFileBytes = 0xFFFFFFFFu;

// Cofactor expansion along the first row. Callers use only the sign: negative means that the
// matrix mirrors.
double Det(const M3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Rotation (quaternion x, y, z, w) and scale of m, when its columns are
// orthogonal and keep handedness.
bool AsTrs(const M3& m, double q[4], double s[3]) {
  // A column's length is the scale along that axis. The negated test also catches NaN, and it
  // keeps the division by s[c] below away from zero.
  for (int c = 0; c < 3; ++c) {
    s[c] = std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
    if (!(s[c] > 1e-30) || !std::isfinite(s[c])) return false;
  }
  // The tolerance is relative to the column lengths, so enlarging the whole placement does not
  // change the answer: columns of length 2 and 3 may have a dot product of up to 6e-5.
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      if (std::fabs(m[0][a] * m[0][b] + m[1][a] * m[1][b] + m[2][a] * m[2][b]) > 1e-5 * s[a] * s[b]) return false;
  // The lengths in s are positive and a quaternion cannot mirror, so diag(1, 1, -1) with
  // determinant -1 is left to Svd.
  if (Det(m) <= 0) return false;
  M3 r;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) r[row][c] = m[row][c] / s[c];
  const double tr = r[0][0] + r[1][1] + r[2][2];
  // The four branches give the same rotation; the choice keeps the divisor well away from zero.
  // For a half turn about x, r is diag(1, -1, -1) and tr is -1, so this branch would divide by
  // sqrt(0). The next one has k = 2 * sqrt(4) = 4 and gives q = (1, 0, 0, 0).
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
  // Columns may be slightly off orthogonal within the tolerance above, so the quaternion is
  // brought back to unit length.
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int k = 0; k < 4; ++k) q[k] /= n;
  return true;
}

// m = U diag(sigma) V^T, V a rotation, U orthonormal (Jacobi on m^T m); a
// zero singular value keeps a tiny scale so that both factors stay TRS.
void Svd(const M3& m, M3* U, double sigma[3], M3* V) {
  M3 a{}, v{};
  // a becomes the symmetric product m^T m and v starts as the identity. The sweeps then drive a
  // towards a diagonal matrix while v collects the rotations.
  for (int i = 0; i < 3; ++i) {
    v[i][i] = 1;
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[i][j] += m[k][i] * m[k][j];
  }
  for (int sweep = 0; sweep < 30; ++sweep)
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        // An entry that is already zero needs no rotation, and theta below would divide by it.
        // Once a is diagonal, the remaining sweeps therefore do almost nothing.
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        // The smaller of the two possible tangents, at most 1 in size, which keeps each rotation
        // to 45 degrees or less. With both diagonal entries 2 and a[p][q] = 1, theta is 0, t is 1,
        // and the entries become 1 and 3.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // Columns p and q are turned first, then rows p and q, so that a stays symmetric. Each
        // step copies x and y before writing, since both new values need both old ones.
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
  // Any flip has to come before U is computed: U is taken from m times this v, so the product of
  // the three factors still gives m.
  if (Det(v) < 0)
    for (int k = 0; k < 3; ++k) v[k][2] = -v[k][2];
  M3 u{};
  for (int c = 0; c < 3; ++c) {
    double col[3] = {};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) col[r] += m[r][k] * v[k][c];
    // The length of m times a column of V is the singular value, and its direction is the column
    // of U. Since V does not mirror, a mirroring m shows up in U: diag(1, 1, -1) gives V =
    // identity, all sigma 1, and (0, 0, -1) as the last column of U.
    sigma[c] = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
    for (int r = 0; r < 3; ++r) u[r][c] = sigma[c] > 1e-30 ? col[r] / sigma[c] : 0;
  }
  for (int c = 0; c < 3; ++c) {
    if (sigma[c] > 1e-30) continue;
    const int a1 = (c + 1) % 3, b1 = (c + 2) % 3;
    // The cross product of the two other columns supplies the direction that a zero singular value
    // leaves open. For diag(1, 1, 0) the last column becomes (1, 0, 0) x (0, 1, 0) = (0, 0, 1),
    // with sigma 1e-12.
    double x[3] = {u[1][a1] * u[2][b1] - u[2][a1] * u[1][b1], u[2][a1] * u[0][b1] - u[0][a1] * u[2][b1],
                   u[0][a1] * u[1][b1] - u[1][a1] * u[0][b1]};
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int k = 0; k < 3; ++k) u[k][c] = n > 1e-30 ? x[k] / n : (k == c ? 1 : 0);
    sigma[c] = 1e-12;
  }
  *U = u;
  *V = v;
}

// JSON text for the pieces of the document: numbers in their shortest form
// that reads back to the same double (a float is written as its double, so
// that an accessor's min and max equal its elements exactly).
void Number(std::string* out, double v) {
  // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of room
  // and its error code is not looked at.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  out->append(buffer, end);
}

void Unsigned(std::string* out, std::size_t v) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  out->append(buffer, end);
}

void Quoted(std::string* out, std::string_view s) {
  out->push_back('"');
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out->append("\\u00");
      out->push_back(kHex[(c >> 4) & 0xf]);
      out->push_back(kHex[c & 0xf]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// Starts the next element of a JSON array held without its brackets.
std::string* Next(std::string* list) {
  if (!list->empty()) list->push_back(',');
  return list;
}

// Tests all entries, translation included. Every loop over instances in LayOut skips by this same
// test, so the counts, the reserved buffers and the written data agree.
bool Finite(const GlbInstance& in) {
  for (const auto& row : in.m)
    for (const float v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// Takes the 3x3 part that rotates and scales; column 3 of the instance is its translation and is
// handled apart.
M3 Linear(const GlbInstance& in) {
  M3 m;
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) m[r][c] = static_cast<double>(in.m[r][c]);
  return m;
}

// Triangles the fans of a mesh's polygons give; corners naming no vertex are
// skipped.
std::size_t Triangles(const GlbMesh& mesh) {
  // Must agree with the fan loop in LayOut, because the index view is sized from this count. A
  // polygon of five corners, one of them out of range, keeps four and gives two triangles.
  std::size_t n = 0;
  for (const auto& poly : mesh.polygons) {
    const auto corners = static_cast<std::size_t>(
        std::count_if(poly.begin(), poly.end(), [&](std::uint32_t v) { return v < mesh.positions.size(); }));
    if (corners > 2) n += corners - 2;
  }
  return n;
}

// What the checks learn of a mesh that a written type draws.
struct MeshFacts {
  // Set by Learn, so that a mesh shared by several types is examined and counted towards the size
  // only once.
  bool seen = false;
  std::size_t triangles = 0;  // 0: drawn as one point at the origin
  // The box of all positions. It stays at the origin for a mesh without triangles, which matches
  // the single point written for it, and it also supplies the accessor's min and max.
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

// Why the mesh cannot be written, or "".
std::string Learn(const GlbMesh& mesh, MeshFacts* facts) {
  facts->seen = true;
  facts->triangles = Triangles(mesh);
  if (facts->triangles == 0) return "";  // its positions are not written
  for (std::size_t v = 0; v < mesh.positions.size(); ++v)
    for (std::size_t k = 0; k < 3; ++k) {
      const double p = static_cast<double>(mesh.positions[v][k]);
      if (!std::isfinite(p)) return "has a position that is not finite";
      // The first vertex sets the box, later ones widen it. Vertices used by no polygon count too,
      // since all positions are written.
      facts->lo[k] = v ? std::min(facts->lo[k], p) : p;
      facts->hi[k] = v ? std::max(facts->hi[k], p) : p;
    }
  // Two finite ends can still lie too far apart: -3e38 and 3e38 each fit a float, but their
  // distance of 6e38 does not.
  for (std::size_t k = 0; k < 3; ++k)
    if (!(facts->hi[k] - facts->lo[k] <= kFloatMax)) return "spans more than float32 holds";
  return "";
}

// The largest scale glTF is given for a placement: its TRS scale, or the
// largest singular value of its matrix pair; *trs says which.
double LargestScale(const GlbInstance& in, bool* trs) {
  // Falls back to Svd when AsTrs fails, whatever AsTrs has left in s by then, since Svd overwrites
  // all three values.
  const M3 m = Linear(in);
  double q[4], s[3];
  *trs = AsTrs(m, q, s);
  if (!*trs) {
    M3 u, v;
    Svd(m, &u, s, &v);
  }
  return std::max({s[0], s[1], s[2]});
}

// Counts records from 1, and k runs over the dropped ones as well, so the number is the record's
// place in the input.
std::string Where(const GlbType& type, std::size_t k) {
  return "record " + std::to_string(k + 1) + " of organ type " + std::to_string(type.typeId);
}

// Upper bounds of the bytes a piece adds to the file.
constexpr std::size_t kTypeBytes = 1024;      // material, mesh, instanced node, 4 views and accessors
// 12 + 16 + 12 + 20 bytes, the same strides LayOut reserves for each instance.
constexpr std::size_t kTrsBytes = 60;         // translation, rotation, scale, words
// A number takes at most 24 characters and a comma, hence 32 * 25 = 800, and 200 for the keys, the
// indices and the words.
constexpr std::size_t kMatrixBytes = 32 * 25 + 200;  // two nodes of 16 numbers, the words
constexpr std::size_t kMeshBytes = 512;       // two views and accessors

}  // namespace

// 20 is the 12-byte file header and the 8-byte header of the JSON chunk; a binary chunk adds 8
// more for its own. Padding is already inside the pieces and the buffer.
std::size_t GlbFile::Size() const {
  if (!refusal_.empty()) return 0;
  std::size_t json = 0;
  for (const std::string& piece : json_) json += piece.size();
  return 20 + json + (bin_.empty() ? 0 : 8 + bin_.size());
}

namespace {

// Writes the low 32 bits, lowest byte first, as glTF's container wants. Larger values would be
// cut, which the 4 GiB limit in LayOut prevents.
void PutU32(std::string* out, std::size_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

}  // namespace

// Calls put in file order and stops at the first false, so a failed write may leave a partial file
// behind. For a refused file put is not called at all.
bool GlbFile::WriteTo(const std::function<bool(const char*, std::size_t)>& put) const {
  if (!refusal_.empty()) return false;
  std::string head;
  PutU32(&head, 0x46546C67);
  PutU32(&head, 2);
  PutU32(&head, Size());
  // Works the JSON length back out of the total: 400 bytes of JSON and 60 of binary make a Size of
  // 488, and 488 - 20 - 68 = 400.
  PutU32(&head, Size() - 20 - (bin_.empty() ? 0 : 8 + bin_.size()));
  PutU32(&head, 0x4E4F534A);
  if (!put(head.data(), head.size())) return false;
  for (const std::string& piece : json_)
    if (!put(piece.data(), piece.size())) return false;
  if (bin_.empty()) return true;
  head.clear();
  PutU32(&head, bin_.size());
  PutU32(&head, 0x004E4942);
  return put(head.data(), head.size()) && put(bin_.data(), bin_.size());
}

// Gives an empty string for a refused file, as WriteTo then appends nothing; the sink here cannot
// fail, so its result is dropped.
std::string GlbFile::Bytes() const {
  std::string out;
  out.reserve(Size());
  WriteTo([&](const char* data, std::size_t n) {
    out.append(data, n);
    return true;
  });
  return out;
}

std::string TooManyTypes(std::size_t types) {
  if (types <= kMaxTypes) return "";
  return std::to_string(types) + " organ types, more than the " + std::to_string(kMaxTypes) +
         " one .glb is written for";
}

// A five-sided tube of radius 0.5 along x from 0 to 1, without end faces. Side k owns vertex 2k at
// x = 0 and 2k + 1 at x = 1; the last side wraps round to the first, giving the corners 8, 0, 1,
// 9.
GlbMesh Prism() {
  GlbMesh m;
  constexpr int kSides = 5;
  constexpr double kPi = 3.14159265358979323846;
  for (int k = 0; k < kSides; ++k) {
    const double a = 2 * kPi * k / kSides;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    for (float x : {0.0f, 1.0f}) m.positions.push_back({x, 0.5f * c, 0.5f * s});
  }
  for (std::uint32_t k = 0; k < kSides; ++k) {
    const std::uint32_t n = (k + 1) % kSides;
    m.polygons.push_back({2 * k, 2 * n, 2 * n + 1, 2 * k + 1});
  }
  return m;
}

GlbFile LayOut(const GlbPlant& plant, const std::string& generator) {
  GlbFile file;
  // Moves file out, so the caller has to return the result at once. The record counts are kept,
  // while any content already built is cleared.
  const auto refuse = [&](std::string why) {
    file.refusal_ = std::move(why);
    file.json_.clear();
    file.bin_.clear();
    return std::move(file);
  };
  // Counted before the first check that can refuse, so that a refused file still reports its
  // records and dropped records.
  for (const GlbType& type : plant.types) {
    file.records_ += type.instances.size();
    file.dropped_ += static_cast<std::size_t>(std::count_if(type.instances.begin(), type.instances.end(),
                                                            [](const GlbInstance& in) { return !Finite(in); }));
  }
  if (std::string why = TooManyTypes(plant.types.size()); !why.empty()) return refuse(std::move(why));

  // Every check first, with no memory taken for the file: the meshes and
  // placements glTF is given, the plant's box, a bound of the file's size.
  std::vector<MeshFacts> facts(plant.meshes.size());
  std::size_t bound = 1024 + generator.size() * 6;
  double lo[3], hi[3];
  std::fill(lo, lo + 3, std::numeric_limits<double>::infinity());
  std::fill(hi, hi + 3, -std::numeric_limits<double>::infinity());
  for (const GlbType& type : plant.types) {
    // Checked even for a type without instances; the indexing of facts and plant.meshes below
    // relies on it.
    if (type.mesh >= plant.meshes.size()) return refuse("organ type " + std::to_string(type.typeId) + " names no mesh");
    MeshFacts& mesh = facts[type.mesh];
    bool written = false;
    for (std::size_t k = 0; k < type.instances.size(); ++k) {
      const GlbInstance& in = type.instances[k];
      if (!Finite(in)) continue;
      // A mesh is examined only when a finite record draws it, so a faulty mesh that nothing draws
      // does not refuse the plant.
      if (!mesh.seen) {
        const std::string why = Learn(plant.meshes[type.mesh], &mesh);
        if (!why.empty())
          return refuse("outside glTF's float32 range: the mesh of organ type " + std::to_string(type.typeId) + " " + why);
        // A position and a triangle take 12 bytes each. The mesh from Prism, with 10 positions and
        // 10 triangles, adds 512 + 12 * 20 = 752.
        bound += kMeshBytes + 12 * (mesh.triangles ? plant.meshes[type.mesh].positions.size() + mesh.triangles : 1);
      }
      bool trs = false;
      if (!(LargestScale(in, &trs) <= kFloatMax))
        return refuse("outside glTF's float32 range: " + Where(type, k) + " is scaled beyond it");
      // The mesh's box placed by the record.
      for (std::size_t r = 0; r < 3; ++r) {
        // Starts from the translation and adds the smaller and larger product for each axis, which
        // bounds the box without visiting its eight corners. With translation 5, factor -2 and a
        // mesh from 0 to 1, the products 0 and -2 give 3 to 5.
        double a = static_cast<double>(in.m[r][3]), b = a;
        for (std::size_t c = 0; c < 3; ++c) {
          const double x = static_cast<double>(in.m[r][c]) * mesh.lo[c], y = static_cast<double>(in.m[r][c]) * mesh.hi[c];
          a += std::min(x, y);
          b += std::max(x, y);
        }
        if (!(std::fabs(a) <= kFloatMax && std::fabs(b) <= kFloatMax))
          return refuse("outside glTF's float32 range: the plant's box is not finite (" + Where(type, k) + ")");
        lo[r] = std::min(lo[r], a);
        hi[r] = std::max(hi[r], b);
        if (!(hi[r] - lo[r] <= kFloatMax))
          return refuse("outside glTF's float32 range: the plant's box is wider than float32 holds (" +
                        Where(type, k) + ")");
      }
      written = true;
      bound += trs ? kTrsBytes : kMatrixBytes;
    }
    if (written) bound += kTypeBytes;
    if (bound > kMaxFileBytes) return refuse("the .glb would be larger than the 4 GiB glTF allows");
  }

  std::string views, accessors, meshes, materials, nodes, children;
  std::string& bin = file.bin_;
  // The lists are plain text, so these counters supply the indices that other elements refer to.
  // Each must move in step with what is appended to its list.
  std::size_t viewCount = 0, accessorCount = 0, meshCount = 0, nodeCount = 0;
  const auto view = [&](std::size_t bytes, int target) {
    std::string* v = Next(&views);
    v->append("{\"buffer\":0,\"byteOffset\":");
    // The offset is the buffer's present end, so the view has to be described after the padding
    // and before the buffer grows. A target of 0 leaves the key out.
    Unsigned(v, bin.size());
    v->append(",\"byteLength\":");
    Unsigned(v, bytes);
    if (target) {
      v->append(",\"target\":");
      Unsigned(v, static_cast<std::size_t>(target));
    }
    v->push_back('}');
    return viewCount++;
  };
  // Room for bytes at the end of the buffer, 4-aligned, as a new view.
  const auto reserve = [&](std::size_t bytes, int target, std::size_t* at) {
    while (bin.size() % 4) bin.push_back('\0');
    const std::size_t index = view(bytes, target);
    *at = bin.size();
    // Callers get an offset and not a pointer, because a later resize may move the buffer.
    bin.resize(bin.size() + bytes);
    return index;
  };
  const auto accessor = [&](std::size_t viewIndex, int component, std::size_t count, const char* type,
                            const std::string& extra = {}) {
    std::string* a = Next(&accessors);
    a->append("{\"bufferView\":");
    Unsigned(a, viewIndex);
    a->append(",\"componentType\":");
    Unsigned(a, static_cast<std::size_t>(component));
    a->append(",\"count\":");
    Unsigned(a, count);
    a->append(",\"type\":\"").append(type).append("\"").append(extra).push_back('}');
    return accessorCount++;
  };
  const auto floats = [](std::string* out, const double* v, std::size_t n) {
    out->push_back('[');
    for (std::size_t k = 0; k < n; ++k) {
      if (k) out->push_back(',');
      Number(out, v[k]);
    }
    out->push_back(']');
  };

  // Accessors of each mesh (position, indices), made when a type first draws it.
  std::vector<std::array<std::size_t, 2>> meshAccessors(plant.meshes.size(), {SIZE_MAX, SIZE_MAX});
  // One point serves all types whose mesh has no triangles; it is made when the first of them is
  // met.
  std::size_t pointAccessor = SIZE_MAX;
  const double kHalf = std::sqrt(0.5);
  for (const GlbType& type : plant.types) {
    // The instancing views need their size before they are filled, so the records that split are
    // counted first. The filling loop repeats the same test and must reach the same answers.
    std::size_t trs = 0;
    bool any = false;
    for (const GlbInstance& in : type.instances) {
      if (!Finite(in)) continue;
      any = true;
      double q[4], s[3];
      trs += AsTrs(Linear(in), q, s);
    }
    if (!any) continue;
    const std::string name = "type " + std::to_string(type.typeId);
    // Each written type adds one material and one mesh, so the mesh count before this type's mesh
    // is also the index of its material.
    const std::size_t material = meshCount;
    std::string* mat = Next(&materials);
    mat->append("{\"name\":");
    Quoted(mat, name);
    mat->append(",\"doubleSided\":true,\"pbrMetallicRoughness\":{\"baseColorFactor\":");
    double colour[4] = {1, 1, 1, 1};
    // clamp would let NaN through, so such a channel keeps the default 1. Others are held to 0 to
    // 1: 1.5 becomes 1.
    for (std::size_t k = 0; k < 3; ++k)
      if (!std::isnan(type.colour[k])) colour[k] = static_cast<double>(std::clamp(type.colour[k], 0.0f, 1.0f));
    floats(mat, colour, 4);
    mat->append(",\"metallicFactor\":0,\"roughnessFactor\":0.8}}");

    const GlbMesh& mesh = plant.meshes[type.mesh];
    const MeshFacts& fact = facts[type.mesh];
    std::string primitive = "{\"attributes\":{\"POSITION\":";
    if (fact.triangles > 0) {
      // A reference into the table, so filling it here lets later types with the same mesh reuse
      // both accessors.
      auto& made = meshAccessors[type.mesh];
      if (made[0] == SIZE_MAX) {
        std::size_t at = 0;
        const std::size_t pv = reserve(mesh.positions.size() * 12, 34962, &at);
        for (const auto& p : mesh.positions) {
          std::memcpy(bin.data() + at, p.data(), 12);
          at += 12;
        }
        std::string extra = ",\"min\":";
        floats(&extra, fact.lo, 3);
        extra += ",\"max\":";
        floats(&extra, fact.hi, 3);
        made[0] = accessor(pv, kFloat, mesh.positions.size(), "VEC3", extra);
        const std::size_t iv = reserve(fact.triangles * 12, 34963, &at);
        std::vector<std::uint32_t> ok;
        for (const auto& poly : mesh.polygons) {
          ok.clear();
          for (std::uint32_t v : poly)
            if (v < mesh.positions.size()) ok.push_back(v);
          // Fans out from the first valid corner: 7, 8, 9, 10 gives (7, 8, 9) and (7, 9, 10).
          // Fewer than three valid corners give nothing.
          for (std::size_t k = 2; k < ok.size(); ++k) {
            const std::uint32_t tri[3] = {ok[0], ok[k - 1], ok[k]};
            std::memcpy(bin.data() + at, tri, 12);
            at += 12;
          }
        }
        made[1] = accessor(iv, kUint, fact.triangles * 3, "SCALAR");
      }
      Unsigned(&primitive, made[0]);
      primitive += "},\"indices\":";
      Unsigned(&primitive, made[1]);
      primitive += ",\"mode\":4";
    } else {
      // A type whose mesh has no face: one degenerate point keeps the mesh valid.
      if (pointAccessor == SIZE_MAX) {
        std::size_t at = 0;
        const std::size_t pv = reserve(12, 34962, &at);
        pointAccessor = accessor(pv, kFloat, 1, "VEC3", ",\"min\":[0,0,0],\"max\":[0,0,0]");
      }
      Unsigned(&primitive, pointAccessor);
      primitive += "},\"mode\":0";
    }
    primitive += ",\"material\":";
    Unsigned(&primitive, material);
    primitive += '}';
    std::string* m = Next(&meshes);
    m->append("{\"name\":");
    Quoted(m, name);
    m->append(",\"primitives\":[").append(primitive).append("]}");
    const std::size_t meshIndex = meshCount++;

    std::size_t tAt = 0, qAt = 0, sAt = 0, wAt = 0, tv = 0, qv = 0, sv = 0, wv = 0;
    // All four views are reserved before any is filled, and each offset then advances by its own
    // stride, so entry i of every view belongs to the same instance.
    if (trs) {
      tv = reserve(trs * 12, 0, &tAt);
      qv = reserve(trs * 16, 0, &qAt);
      sv = reserve(trs * 12, 0, &sAt);
      wv = reserve(trs * 20, 0, &wAt);
    }
    for (const GlbInstance& in : type.instances) {
      if (!Finite(in)) continue;  // nothing sensible to place
      const M3 lin = Linear(in);
      double rq[4], rs[3];
      if (AsTrs(lin, rq, rs)) {
        const float t[3] = {in.m[0][3], in.m[1][3], in.m[2][3]};
        float q[4], s[3];
        for (int k = 0; k < 4; ++k) q[k] = static_cast<float>(rq[k]);
        for (int k = 0; k < 3; ++k) s[k] = static_cast<float>(rs[k]);
        std::memcpy(bin.data() + tAt, t, 12);
        std::memcpy(bin.data() + qAt, q, 16);
        std::memcpy(bin.data() + sAt, s, 12);
        std::memcpy(bin.data() + wAt, in.words.data(), 20);
        tAt += 12, qAt += 16, sAt += 12, wAt += 20;
        continue;
      }
      M3 U, V;
      double sigma[3];
      // A placement with shear or mirroring becomes two nested nodes: the outer holds the
      // translation and U scaled by sigma, the inner V^T. Outer times inner gives back the
      // placement.
      Svd(lin, &U, sigma, &V);
      double outer[16], inner[16];
      for (std::size_t col = 0; col < 4; ++col)
        for (std::size_t row = 0; row < 4; ++row) {
          // glTF matrices are stored column by column, so the translation lands in elements 12 to
          // 14. The inner matrix reads V[col][row], which is the transpose.
          if (col == 3) outer[col * 4 + row] = row == 3 ? 1.0 : static_cast<double>(in.m[row][3]);
          else outer[col * 4 + row] = row == 3 ? 0.0 : U[row][col] * sigma[col];
          inner[col * 4 + row] = row == 3 || col == 3 ? (row == col ? 1.0 : 0.0) : V[col][row];
        }
      // The inner node is written first: with nodeCount at 6 it is node 6, and the outer is node 7
      // and names 6 as its child. Only the outer joins the plant's children.
      std::string* n = Next(&nodes);
      n->append("{\"mesh\":");
      Unsigned(n, meshIndex);
      n->append(",\"matrix\":");
      floats(n, inner, 16);
      n->append("},{\"matrix\":");
      floats(n, outer, 16);
      n->append(",\"children\":[");
      Unsigned(n, nodeCount);
      n->append("],\"extras\":{\"words\":[");
      for (std::size_t w = 0; w < 5; ++w) {
        if (w) n->push_back(',');
        Unsigned(n, in.words[w]);
      }
      n->append("]}}");
      Unsigned(Next(&children), nodeCount + 1);
      nodeCount += 2;
    }
    // When every placement went to matrix nodes, no instancing views were reserved and there is
    // nothing to refer to.
    if (!trs) continue;
    const std::size_t at = accessor(tv, kFloat, trs, "VEC3");
    const std::size_t ar = accessor(qv, kFloat, trs, "VEC4");
    const std::size_t as = accessor(sv, kFloat, trs, "VEC3");
    // Five scalars per instance in the order of the other views, so the words of instance 2 begin
    // at scalar 10.
    const std::size_t aw = accessor(wv, kUint, trs * 5, "SCALAR");
    std::string* n = Next(&nodes);
    n->append("{\"name\":");
    Quoted(n, name);
    n->append(",\"mesh\":");
    Unsigned(n, meshIndex);
    n->append(",\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":");
    Unsigned(n, at);
    n->append(",\"ROTATION\":");
    Unsigned(n, ar);
    n->append(",\"SCALE\":");
    Unsigned(n, as);
    n->append("}}},\"extras\":{\"words\":{\"offsets\":[4,8,12,68,72],\"accessor\":");
    Unsigned(n, aw);
    n->append("}}}");
    Unsigned(Next(&children), nodeCount++);
  }
  // The root comes after all other nodes, so nodeCount, which is not advanced for it, is its index
  // when the scene names it below.
  std::string* root = Next(&nodes);
  root->append("{\"name\":\"plant\",\"rotation\":");
  // A turn of -90 degrees about x, which takes the plant's z axis to glTF's upward y: (0, 0, 1)
  // becomes (0, 1, 0).
  const double rotation[4] = {-kHalf, 0.0, 0.0, kHalf};
  floats(root, rotation, 4);
  if (!children.empty()) root->append(",\"children\":[").append(children).append("]");
  root->push_back('}');
  while (bin.size() % 4) bin.push_back('\0');

  std::string head = "{\"asset\":{\"version\":\"2.0\",\"generator\":";
  Quoted(&head, generator);
  head += "},\"extensionsUsed\":[\"EXT_mesh_gpu_instancing\"]";
  std::vector<std::string>& json = file.json_;
  const auto section = [&](const char* key, std::string* list) {
    // glTF does not allow empty arrays, so the key is left out with the list. Moving the text into
    // its own piece avoids copying a large list.
    if (list->empty()) return;
    json.push_back(std::string(",\"") + key + "\":[");
    json.push_back(std::move(*list));
    json.push_back("]");
  };
  json.push_back(std::move(head));
  section("bufferViews", &views);
  section("accessors", &accessors);
  section("meshes", &meshes);
  section("materials", &materials);
  section("nodes", &nodes);
  std::string tail = ",\"scenes\":[{\"nodes\":[";
  Unsigned(&tail, nodeCount);
  tail += "]}],\"scene\":0";
  // A buffer without a uri refers to the binary chunk, which WriteTo leaves out when bin is empty;
  // the two tests must agree.
  if (!bin.empty()) {
    tail += ",\"buffers\":[{\"byteLength\":";
    Unsigned(&tail, bin.size());
    tail += "}]";
  }
  tail += '}';
  std::size_t length = tail.size();
  for (const std::string& piece : json) length += piece.size();
  // The JSON chunk has to end on a 4-byte boundary and is filled with spaces: a length of 401 gets
  // 3, a length of 400 none. Nothing may be added to the JSON after this.
  tail.append((4 - length % 4) % 4, ' ');
  json.push_back(std::move(tail));
  // The earlier test used an estimate; this one uses the exact size, which has to fit the 32-bit
  // lengths WriteTo puts in the headers.
  if (file.Size() > kMaxFileBytes) return refuse("the .glb would be larger than the 4 GiB glTF allows");
  return file;
}

}  // namespace ramulo::export_tool
