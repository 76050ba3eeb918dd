// ramulo-export from the viewer's readers to its writer: any input is a
// mesh (a 16-bit length, then its bytes, drawn by type 9 beside the sample
// dictionary's types) and the .lig bytes after it. The plant is refused
// with a float32 reason, or its .glb, read back apart from the writer, has
// chunks and views inside the file, accessors inside their views, finite
// floats, indices that name vertices, every finite record once with its
// placement and words, and the others counted as left out; a plant costs a
// bounded multiple of its bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_files.h"
#include "glb_writer.h"
#include "plant_export.h"
#include "scene/plant_scene.h"

namespace {

using fuzz::Check;
using nlohmann::json;
using M34 = std::array<std::array<double, 4>, 3>;

// The dictionary text is fixed, so the static initializer writes it once per process; what changes
// from input to input is export.smb, the mesh that type 9 names. The temporary stream closes at
// the end of its statement, so the file is complete before its path is returned.
const std::string& Dictionary() {
  static const std::string dsp = [] {
    const std::string path = fuzz::DataSet() + "lig/export.dsp";
    std::ofstream(path) << "organtype 1 1 internode.smb 0.55 0.40 0.25\n"
                           "organtype 2 1 leaf.smb 0.25 0.62 0.18\n"
                           "organtype 3 0 none 0.85 0.20 0.12\n"
                           "organtype 6 1 leaf.smb 0.2 0.2 0.2\n"
                           "organtype 9 1 export.smb 0.3 0.3 0.9\n";
    return path;
  }();
  return dsp;
}

// There is no bounds check here: the caller must know that four bytes follow at. The copy allows
// any alignment and takes the bytes in the host's order, which matches the little-endian file on a
// little-endian host.
uint32_t U32(const std::string& b, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The record's placement as the writer is given it: cross directions times
// the width, in float.
M34 Placement(const OrganRecord& r, bool* finite) {
  M34 m;
  *finite = true;
  for (std::size_t row = 0; row < 3; ++row)
    for (std::size_t col = 0; col < 4; ++col) {
      // The product is taken in float on purpose: a cross direction of 1e30 with a width of 1e10
      // becomes infinite here, although a double would hold it, and the record then counts as not
      // finite. Columns 0 and 3, the length direction and the position, are not scaled.
      const float v = r.M[row][col] * (col == 1 || col == 2 ? r.widthScale : 1.0f);
      *finite = *finite && std::isfinite(v);
      m[row][col] = static_cast<double>(v);
    }
  return m;
}

// The translation must match exactly, while the nine other entries may differ by 1e-4 of the
// wanted matrix's norm, since they can pass through a quaternion and a scale. For an identity the
// norm is the root of 3, giving a tolerance of about 1.7e-4; the constant term keeps a little room
// when the matrix is all zeros.
bool Near(const M34& got, const M34& want) {
  double norm = 0;
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) norm += want[r][c] * want[r][c];
  const double tolerance = 1e-4 * std::sqrt(norm) + 2e-12;
  for (std::size_t r = 0; r < 3; ++r) {
    if (got[r][3] != want[r][3]) return false;
    // Written as a negated <= so that a NaN difference counts as a mismatch.
    for (std::size_t c = 0; c < 3; ++c)
      if (!(std::fabs(got[r][c] - want[r][c]) <= tolerance)) return false;
  }
  return true;
}

// A .glb read back: its JSON, its buffer, and the elements of an accessor.
struct Glb {
  json doc;
  // Stays empty when the document has no buffers, so that any view with a length then fails its
  // check.
  std::string bin;

  explicit Glb(const std::string& b) {
    // The size test comes first because the reads below go up to byte 19: twelve bytes of file
    // header, then the length and kind of the first chunk.
    Check(b.size() >= 20 && U32(b, 0) == 0x46546C67 && U32(b, 4) == 2 && U32(b, 8) == b.size(),
          "the header gives the file's length");
    const uint32_t jsonBytes = U32(b, 12);
    Check(U32(b, 16) == 0x4E4F534A && jsonBytes % 4 == 0 && 20 + std::size_t{jsonBytes} <= b.size(),
          "the JSON chunk is inside the file, 4-aligned");
    // Parsing runs with exceptions off, so malformed text gives a discarded value and is reported
    // by the check below instead of by a throw.
    doc = json::parse(b.substr(20, jsonBytes), nullptr, false);
    Check(!doc.is_discarded(), "the JSON parses");
    const std::size_t at = 20 + jsonBytes;
    if (doc.contains("buffers")) {
      Check(at + 8 <= b.size() && U32(b, at + 4) == 0x004E4942, "a buffer has its binary chunk");
      const uint32_t binBytes = U32(b, at);
      Check(at + 8 + binBytes == b.size() && binBytes % 4 == 0 && doc["buffers"][0]["byteLength"] == binBytes,
            "the binary chunk ends the file and is the buffer");
      bin = b.substr(at + 8, binBytes);
    } else {
      Check(at == b.size(), "no buffer, no binary chunk");
    }
    for (const json& v : doc.value("bufferViews", json::array())) {
      const std::size_t offset = v["byteOffset"], length = v["byteLength"];
      // The offset is compared with the buffer before it is subtracted: with 100 bytes and an
      // offset of 104 the unsigned difference would wrap to a huge number and let the view
      // through.
      Check(offset % 4 == 0 && offset <= bin.size() && length <= bin.size() - offset, "a view is inside the buffer");
    }
  }

  // T is float or uint32_t, both four bytes wide. Elements are read from the start of the view,
  // whose place inside bin the constructor has already checked. Ten VEC3 elements need 10 * 3 * 4
  // = 120 bytes of the view.
  template <typename T>
  std::vector<T> Accessor(std::size_t index) const {
    const json& a = doc["accessors"].at(index);
    const json& v = doc["bufferViews"].at(a["bufferView"].get<std::size_t>());
    const std::string type = a["type"];
    const std::size_t per = type == "SCALAR" ? 1 : type == "VEC3" ? 3 : 4;
    const std::size_t count = a["count"];
    Check(a["componentType"] == (std::is_same_v<T, float> ? 5126 : 5125), "an accessor's type");
    Check(count * per * 4 <= v["byteLength"].get<std::size_t>(), "an accessor is inside its view");
    std::vector<T> out(count * per);
    std::memcpy(out.data(), bin.data() + v["byteOffset"].get<std::size_t>(), out.size() * 4);
    if constexpr (std::is_same_v<T, float>)
      for (const float f : out) Check(std::isfinite(f), "every float of the buffer is finite");
    return out;
  }
};

// Bounds the numbers that live in the JSON text, such as node matrices, which the finite test in
// Accessor never sees.
double JsonNumber(const json& v) {
  const double d = v.get<double>();
  Check(std::isfinite(d) && std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()), "a JSON number fits float32");
  return d;
}

// The placement of a TRS instance k.
M34 FromTrs(const std::vector<float>& t, const std::vector<float>& q, const std::vector<float>& s, std::size_t k) {
  // The quaternion is stored as x, y, z, w and is not normalized here, so the matrix below is a
  // rotation only if the writer stored a unit one. (0, 0, 0, 1) gives the identity.
  const double x = static_cast<double>(q[4 * k]), y = static_cast<double>(q[4 * k + 1]),
               z = static_cast<double>(q[4 * k + 2]), w = static_cast<double>(q[4 * k + 3]);
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  M34 m;
  for (std::size_t row = 0; row < 3; ++row) {
    // Each column is multiplied by its own scale, which is rotation times scale: the scale acts
    // first, along the mesh's own axes.
    for (std::size_t col = 0; col < 3; ++col) m[row][col] = r[row][col] * static_cast<double>(s[3 * k + col]);
    m[row][3] = static_cast<double>(t[3 * k + row]);
  }
  return m;
}

}  // namespace

// Runs the input through the reader and the writer, then rebuilds the expected placements from the
// scene's own records and compares them with what Glb reads out of the bytes. The checks are
// ordered so that later ones can rely on earlier ones: container, meshes, node counts, then each
// type's records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length is cut to what the input holds. Bytes 3, 0 and ten more give a three-byte mesh and
  // a .lig that starts at byte 5; a length beyond the end leaves the .lig empty, and an input
  // under two bytes leaves both empty.
  const std::size_t meshBytes = size >= 2 ? std::min<std::size_t>(data[0] | (data[1] << 8), size - 2) : 0;
  const std::size_t ligAt = size >= 2 ? 2 + meshBytes : size;
  // Opening truncates the file, so even an empty mesh replaces the one of the previous input, and
  // the temporary closes it before the scene is loaded.
  std::ofstream(fuzz::DataSet() + "smb/export.smb", std::ios::binary)
      .write(reinterpret_cast<const char*>(data) + (size >= 2 ? 2 : 0), static_cast<std::streamsize>(meshBytes));
  std::istringstream lig(std::string(reinterpret_cast<const char*>(data) + ligAt, size - ligAt));

  // Declared outside the measured block because byType keeps pointers to this scene's records
  // until the end of the function.
  CPlantScene scene;
  ramulo::export_tool::GlbFile file;
  std::string bytes;
  // The records of each type in file order, as the writer is given them.
  std::map<int32_t, std::vector<const OrganRecord*>> byType;
  {
    fuzz::HeapWatch heap;
    Check(scene.Load(lig, Dictionary()), "an open stream always loads");
    ramulo::export_tool::GlbPlant plant;
    std::string refusal;
    Check(ramulo::export_tool::PlantOf(scene, &plant, &refusal), "a small plant has few types");
    file = ramulo::export_tool::LayOut(plant, "fuzz");
    bytes = file.Bytes();
    // The scene, the types and their meshes once more, and the file: a
    // sheared record's two nodes take about 800 bytes of text.
    Check(heap.Peak() <= 48 * size + (512 << 10), "an export takes a bounded multiple of its input");
  }
  Check(file.Records() == static_cast<std::size_t>(scene.organCount), "every record is counted");
  std::size_t finite = 0;
  // Counts finite placements apart from the writer, so that its count of dropped records can be
  // checked. Groups that share a type id append to one list.
  for (const ListNode* node = scene.groups.GetHead(); node != nullptr; node = node->next) {
    const auto* group = static_cast<const COrganGroup*>(node->data);
    for (const ListNode* r = group->instances.GetHead(); r != nullptr; r = r->next) {
      const auto* record = static_cast<const OrganRecord*>(r->data);
      bool ok = false;
      Placement(*record, &ok);
      finite += ok;
      if (ok) byType[group->typeId].push_back(record);
    }
  }
  Check(file.Dropped() == file.Records() - finite, "exactly the records with no finite placement are left out");
  // A refusal is a valid outcome, but it must leave no partial output; there is then no file to
  // read back, so the run ends here.
  if (!file.Refusal().empty()) {
    Check(file.Refusal().rfind("outside glTF's float32 range: ", 0) == 0, "a small plant is refused for float32 only");
    Check(bytes.empty() && file.Size() == 0, "a refused plant writes nothing");
    return 0;
  }
  Check(bytes.size() == file.Size(), "Size is the file's");

  const Glb glb(bytes);
  const json& nodes = glb.doc["nodes"];
  for (const json& mesh : glb.doc.value("meshes", json::array())) {
    const json& p = mesh["primitives"][0];
    const std::vector<float> positions = glb.Accessor<float>(p["attributes"]["POSITION"]);
    const json& a = glb.doc["accessors"][p["attributes"]["POSITION"].get<std::size_t>()];
    for (std::size_t k = 0; k < 3; ++k) {
      float lo = positions[k], hi = positions[k];
      // Positions are packed in threes, so for k = 1 this visits elements 1, 4, 7 and so on. The
      // comparison below is exact, so the JSON has to carry the bounds without rounding.
      for (std::size_t v = k; v < positions.size(); v += 3) lo = std::min(lo, positions[v]), hi = std::max(hi, positions[v]);
      Check(a["min"][k].get<double>() == static_cast<double>(lo) && a["max"][k].get<double>() == static_cast<double>(hi), "min and max are the positions'");
      // The difference is taken in double: bounds of -3e38 and 3e38 each fit a float, but their
      // span of 6e38 does not.
      Check(static_cast<double>(hi) - static_cast<double>(lo) <= static_cast<double>(std::numeric_limits<float>::max()),
            "a mesh spans what float32 holds");
    }
    if (p.contains("indices"))
      for (const uint32_t i : glb.Accessor<uint32_t>(p["indices"]))
        Check(i < positions.size() / 3, "every index names a vertex");
  }

  // Every finite record is an instance of its type with its words: the TRS
  // instances and the matrix pairs of a type each in file order.
  std::map<int32_t, std::vector<std::size_t>> pairs;  // outer node indexes by type
  std::map<int32_t, const json*> instanced;
  std::map<int32_t, std::size_t> meshOf;
  std::size_t written = 0;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const json& node = nodes[n];
    if (node.contains("matrix")) for (const json& v : node["matrix"]) JsonNumber(v);
    if (node.contains("children"))
      for (const json& c : node["children"]) Check(c.get<std::size_t>() < nodes.size(), "children are nodes");
    // This test must come before the one for extras, because an instanced node carries extras too.
    // A node with extras alone is the outer half of a matrix pair, and its type is read from the
    // name of the mesh on its child. Nodes with neither are passed over.
    if (node.contains("extensions")) {
      const int32_t type = std::stoi(node["name"].get<std::string>().substr(5));
      instanced[type] = &node;
      meshOf[type] = node["mesh"];
    } else if (node.contains("extras")) {
      const json& inner = nodes[node["children"][0].get<std::size_t>()];
      const std::string name = glb.doc["meshes"][inner["mesh"].get<std::size_t>()]["name"];
      pairs[std::stoi(name.substr(5))].push_back(n);
      meshOf[std::stoi(name.substr(5))] = inner["mesh"];
      ++written;
    }
  }
  std::map<int32_t, std::array<std::vector<float>, 3>> trs;
  std::map<int32_t, std::vector<uint32_t>> trsWords;
  for (const auto& [type, node] : instanced) {
    const json& attr = (*node)["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
    trs[type] = {glb.Accessor<float>(attr["TRANSLATION"]), glb.Accessor<float>(attr["ROTATION"]),
                 glb.Accessor<float>(attr["SCALE"])};
    trsWords[type] = glb.Accessor<uint32_t>((*node)["extras"]["words"]["accessor"]);
    // Two instances have six translation floats, hence ten words.
    Check(trsWords[type].size() == trs[type][0].size() / 3 * 5, "five words per instance");
    written += trs[type][0].size() / 3;
  }
  Check(written == finite, "every finite record is written once");
  // The plant's box: every record's placement over its mesh's box.
  const double kMax = static_cast<double>(std::numeric_limits<float>::max());
  // The box starts inside out, so the first record replaces every bound.
  double lo[3] = {kMax, kMax, kMax}, hi[3] = {-kMax, -kMax, -kMax};
  for (const auto& entry : byType) {
    const int32_t type = entry.first;
    const std::vector<const OrganRecord*>& records = entry.second;
    const json& meshBox = glb.doc["accessors"][glb.doc["meshes"][meshOf.at(type)]["primitives"][0]["attributes"]
                                                 ["POSITION"].get<std::size_t>()];
    for (const OrganRecord* r : records) {
      bool ok = false;
      const M34 want = Placement(*r, &ok);
      for (std::size_t row = 0; row < 3; ++row) {
        double a = want[row][3], b = want[row][3];
        for (std::size_t c = 0; c < 3; ++c) {
          // For each matrix entry the smaller product goes to the low bound and the larger to the
          // high one, which gives the box of the placed mesh without visiting its eight corners.
          // An entry of -2 over a mesh range of 0 to 1 adds -2 to a and 0 to b.
          const double x = want[row][c] * meshBox["min"][c].get<double>(), y = want[row][c] * meshBox["max"][c].get<double>();
          a += std::min(x, y);
          b += std::max(x, y);
        }
        Check(std::fabs(a) <= kMax && std::fabs(b) <= kMax, "every placed mesh is inside float32");
        lo[row] = std::min(lo[row], a);
        hi[row] = std::max(hi[row], b);
      }
    }
    // The records of a type are its instances and its matrix pairs, each in
    // file order, interleaved: some interleaving must give every record its
    // words and placement (records alike may take each other's place).
    const std::size_t n = records.size(), instances = trs.count(type) ? trs[type][0].size() / 3 : 0;
    const std::vector<std::size_t>& pairsOf = pairs[type];
    // The matching below needs this equality: once all n records are placed with every instance
    // used, every pair has been used as well.
    Check(instances + pairsOf.size() == n, "a type's records are its instances and matrix pairs");
    // A record's five words are its three head words followed by its two tail words, so w = 3 is
    // tailWords[0].
    const auto words = [&](std::size_t i, std::size_t w) {
      const OrganRecord& r = *records[i];
      return w < 3 ? r.headWords[w] : r.tailWords[w - 3];
    };
    // The words must agree exactly, the placement only within Near's tolerance. The finite flag is
    // ignored because byType holds only finite records.
    const auto isInstance = [&](std::size_t i, std::size_t k) {
      for (std::size_t w = 0; w < 5; ++w)
        if (trsWords[type][5 * k + w] != words(i, w)) return false;
      bool ok = false;
      return Near(FromTrs(trs[type][0], trs[type][1], trs[type][2], k), Placement(*records[i], &ok));
    };
    const auto isPair = [&](std::size_t i, std::size_t p) {
      const json& outer = nodes[pairsOf[p]];
      const json& inner = nodes[outer["children"][0].get<std::size_t>()];
      for (std::size_t w = 0; w < 5; ++w)
        if (outer["extras"]["words"][w] != words(i, w)) return false;
      M34 got;
      for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t col = 0; col < 4; ++col) {
          double v = 0;
          // Matrices are stored by column, so entry (row, col) is at col * 4 + row, and this is
          // outer times inner. The bottom row is not computed, as M34 has none.
          for (std::size_t k4 = 0; k4 < 4; ++k4)
            v += outer["matrix"][k4 * 4 + row].get<double>() * inner["matrix"][col * 4 + k4].get<double>();
          got[row][col] = v;
        }
      bool ok = false;
      return Near(got, Placement(*records[i], &ok));
    };
    // reach[k]: the records so far can be the first k instances and the
    // first (records so far - k) pairs.
    std::vector<char> reach(instances + 1, 0), next(instances + 1);
    reach[0] = 1;
    // With two instances and one pair, records in the order pair, instance, instance move the mark
    // from reach[0] to reach[0], reach[1] and reach[2]. Keeping every possible k matters because a
    // record may fit both kinds, and a greedy choice could leave a later one without a match.
    for (std::size_t i = 0; i < n; ++i) {
      std::fill(next.begin(), next.end(), 0);
      // Stopping at i keeps i - k, the number of pairs already used, from going below zero.
      for (std::size_t k = 0; k <= std::min(i, instances); ++k) {
        if (!reach[k]) continue;
        if (k < instances && isInstance(i, k)) next[k + 1] = 1;
        if (i - k < pairsOf.size() && isPair(i, i - k)) next[k] = 1;
      }
      reach.swap(next);
    }
    Check(reach[instances], "every record is an instance or a matrix pair with its words and placement");
  }
  // Organs that fit one by one can still lie too far apart: one at -2e38 and one at 2e38 span
  // 4e38, more than float32's maximum of about 3.4e38.
  for (std::size_t row = 0; row < 3; ++row)
    Check(finite == 0 || hi[row] - lo[row] <= kMax, "the plant's box spans what float32 holds");
  return 0;
}
