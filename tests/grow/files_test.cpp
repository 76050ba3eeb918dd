// The grown realistic plant's files in the viewer's readers and tools: every
// frame of its growth animation loads with its organ types and meshes, the
// list frames the whole run, ramulo-render draws frames that are not empty
// and grow; its .glb files and ramulo-export's pass the Khronos validator;
// and ramulo-export keeps every organ's placement and words.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builds.h"
#include "glb.h"
#include "grow.h"
#include "plant.h"
#include "plant_files.h"
#include "render/headless/rgb_image.h"
#include "scene/animation_list.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"
#include "simulation.h"

namespace grow_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ramulo::AnimationList;
using ramulo::DspPathFromLig;
using ramulo::ReadAnimationList;

// A file that cannot be opened gives an empty string, so callers notice it through their size
// checks. Binary mode keeps the bytes as they are.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// std::system returns a wait status, not an exit code, so it has to be unpacked. A command ended
// by a signal gives -1, which no real exit code equals.
int RunCommand(const std::string& command) {
  const int status = std::system((command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Validates .glb files with the Khronos validator, or says why it cannot.
void ExpectValid(const std::vector<std::string>& files) {
#ifdef PK_GLTF_VALIDATE
  // All files go to the validator in one run, each name in single quotes because the shell splits
  // the command. Its output is kept in validate.log in the working directory and shown on failure.
  std::string command = PK_GLTF_VALIDATE;
  for (const std::string& f : files) command += " '" + f + "'";
  const int status = std::system((command + " > validate.log 2>&1").c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << ReadBytes("validate.log");
#else
  (void)files;
  // The skip returns from this function only, so statements after the call in the test still run.
  GTEST_SKIP() << "the glTF validator is not installed (scripts/setup.sh tests)";
#endif
}

// The realistic plant simulated and grown once for the whole file.
struct Grown {
  // The growth in memory stays beside the directory written from it, so the tests can compare
  // files with the records they came from.
  pk::grow::Growth growth;
  std::string dir;
};

// The static is built on the first call and shared afterwards, so any test can run alone and the
// costly simulation happens once. If building throws, the next call tries again.
const Grown& RealisticGrown() {
  static const Grown grown = [] {
    Grown g;
    std::string error;
    scihost::Plugin* plugin = pk::builds::Load(scihost::Build::Linux, &error);
    if (!plugin) throw std::runtime_error(error);
    pk::sim::Simulation sim(*plugin, pk::plant::Realistic());
    // The whole run has to be finished before GrowAll reads the simulation.
    if (!sim.RunAll(&error)) throw std::runtime_error(error);
    g.growth = pk::grow::GrowAll(sim);
    g.dir = (fs::current_path() / "realistic-grown").string();
    // Frames left by an earlier run would upset the tests that count the files in a directory.
    fs::remove_all(g.dir);
    // The second writer runs only if the first succeeded, so `error` belongs to the one that
    // failed.
    if (!pk::grow::WriteAnimation(g.dir, g.growth.cycles, g.growth.geometry, &error) ||
        !pk::grow::WriteGlbPerCycle(g.dir + "/glb", g.growth.cycles, g.growth.geometry, &error))
      throw std::runtime_error(error);
    return g;
  }();
  return grown;
}

TEST(GrownFiles, EveryFrameOpensInTheViewersReadersAndTheListFramesTheRun) {
  const Grown& g = RealisticGrown();
  ASSERT_EQ(g.growth.cycles.size(), 20u);
  AnimationList list;
  ASSERT_TRUE(ReadAnimationList(g.dir + "/lig/growth.ani", &list));
  ASSERT_EQ(list.frameFiles.size(), 20u);
  ASSERT_TRUE(list.HasBox());
  const BoundingBox box = list.Box();
  // Ends up as the record count of the last frame, which is checked after the loop.
  std::size_t last = 0;
  for (std::size_t i = 0; i < list.frameFiles.size(); ++i) {
    CPlantScene scene;
    ASSERT_TRUE(scene.Load(list.frameFiles[i], DspPathFromLig(list.frameFiles[i]))) << list.frameFiles[i];
    EXPECT_TRUE(scene.HasTypes()) << list.frameFiles[i];
    const auto& cycle = g.growth.cycles[i];
    // The reader must find as many organs as the grown cycle has records, so none is lost between
    // writer and reader.
    EXPECT_EQ(static_cast<std::size_t>(scene.organCount), cycle.records.size());
    EXPECT_GT(scene.CountFaces(), 0);
    // Inside the list's box.
    EXPECT_GE(scene.box.minX, box.minX);
    EXPECT_LE(scene.box.maxX, box.maxX);
    EXPECT_GE(scene.box.minZ, box.minZ);
    EXPECT_LE(scene.box.maxZ, box.maxZ);
    last = cycle.records.size();
  }
  EXPECT_GT(last, 10000u);
  // Every record's identity words: kind, age, order, unit, bearer.
  const std::string bytes = ReadBytes(g.dir + "/lig/cycle_20.lig");
  const auto& records = g.growth.cycles.back().records;
  // A .lig is an 80-byte header followed by 76 bytes per record. The exact size also keeps the
  // offsets below inside the file.
  ASSERT_EQ(bytes.size(), 80 + 76 * records.size());
  std::uint32_t words[5];
  // Sampling every 997th record keeps the check short; with more than 10000 records that is still
  // at least 11 samples.
  for (std::size_t k = 0; k < records.size(); k += 997) {
    const char* at = bytes.data() + 80 + 76 * k;
    // The five words are split within a record: three follow the 4-byte type, and the last two
    // follow the matrix (bytes 16 to 63) and the width (64 to 67). memcpy avoids reading through
    // unaligned pointers.
    std::memcpy(&words[0], at + 4, 12);
    std::memcpy(&words[3], at + 68, 8);
    EXPECT_EQ(words[0], records[k].kind);
    EXPECT_EQ(words[1], records[k].age);
    EXPECT_EQ(words[2], records[k].order);
    EXPECT_EQ(words[3], records[k].unit);
    EXPECT_EQ(words[4], records[k].bearer);
  }
}

TEST(GrownFiles, RamuloRenderDrawsFramesThatAreNotEmptyAndGrow) {
  const Grown& g = RealisticGrown();
  const std::string out = g.dir + "/frames";
  // Pictures from an earlier run would be counted as frames.
  fs::remove_all(out);
  ASSERT_EQ(RunCommand(std::string(PK_RAMULO_RENDER) + " '" + g.dir + "/lig/growth.ani' -o '" + out +
                       "' --mode skeleton --size 320x320"),
            0);
  std::vector<std::string> frames;
  for (const auto& e : fs::directory_iterator(out)) frames.push_back(e.path().string());
  // A directory iterator gives no particular order. Sorting by name has to give cycle order,
  // because neighbours are compared below.
  std::sort(frames.begin(), frames.end());
  ASSERT_EQ(frames.size(), 20u);
  std::vector<int> drawn;
  for (const std::string& f : frames) {
    ramulo::headless::RgbImage image;
    std::string error;
    ASSERT_TRUE(ramulo::headless::ReadPng(f, &image, &error)) << error;
    // The corner pixel stands for the background, so the plant must not reach the corner.
    const auto background = image.At(0, 0);
    int n = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const auto p = image.At(x, y);
        // The comparison yields 0 or 1, so n counts the pixels that differ from the background in
        // at least one channel.
        n += p.r != background.r || p.g != background.g || p.b != background.b;
      }
    drawn.push_back(n);
  }
  // Drawn at the whole run's scale, the first cycles are a few pixels.
  for (std::size_t k = 0; k < drawn.size(); ++k) EXPECT_GT(drawn[k], 0) << frames[k];
  // The plant grows: no frame covers less than the one before it.
  ASSERT_EQ(drawn.size(), 20u);
  for (std::size_t k = 1; k < drawn.size(); ++k) EXPECT_GE(drawn[k], drawn[k - 1]) << frames[k];
  const int first = drawn.front(), last = drawn.back();
  // With a first frame of 3 pixels, the last has to cover more than 300.
  EXPECT_GT(last, 100 * first);
  // The last cycle drawn as lit meshes covers a good part of the picture.
  ASSERT_EQ(RunCommand(std::string(PK_RAMULO_RENDER) + " '" + g.dir + "/lig/cycle_20.lig' -o '" + out +
                       "/mesh.png' --mode mesh --size 160x160"),
            0);
  ramulo::headless::RgbImage mesh;
  std::string error;
  ASSERT_TRUE(ramulo::headless::ReadPng(out + "/mesh.png", &mesh, &error)) << error;
  int lit = 0;
  // The margin of 20 in the green channel keeps pixels barely different from the background from
  // counting as lit.
  for (int y = 0; y < mesh.height; ++y)
    for (int x = 0; x < mesh.width; ++x) lit += mesh.At(x, y).g > mesh.At(0, 0).g + 20;
  // One twentieth of the picture: 160 * 160 / 20 = 1280 pixels.
  EXPECT_GT(lit, 160 * 160 / 20);
}

TEST(GrownFiles, ItsGlbFilesPassTheValidator) {
  const Grown& g = RealisticGrown();
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(g.dir + "/glb")) files.push_back(e.path().string());
  // Without this count an empty or incomplete directory could still satisfy the validator.
  ASSERT_EQ(files.size(), 20u);
  ExpectValid(files);
}

// A .glb's JSON and binary chunk.
struct Glb {
  // Accessor reads the numbers from bin at the place described by doc, so both must come from the
  // same file.
  json doc;
  std::string bin;
  template <class T>
  std::vector<T> Accessor(int index) const {
    const json& a = doc["accessors"][static_cast<std::size_t>(index)];
    const json& v = doc["bufferViews"][a["bufferView"].get<std::size_t>()];
    const std::size_t count = a["count"].get<std::size_t>();
    const std::string type = a["type"];
    // Numbers per element; a type other than these three is taken as a 4 x 4 matrix with 16.
    const std::size_t width = type == "SCALAR" ? 1 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 16;
    std::vector<T> out(count * width);
    // Reads from the start of the buffer view, tightly packed. T has to match the accessor's
    // component type, float or 32-bit unsigned in the callers.
    std::memcpy(out.data(), bin.data() + v.value("byteOffset", 0), out.size() * sizeof(T));
    return out;
  }
};

Glb ReadGlb(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  Glb g;
  // The first 20 bytes are the 12-byte file header (magic, version, total length) and the first
  // chunk's length and type.
  std::uint32_t header[5];
  if (bytes.size() < 20) throw std::runtime_error(path + ": too short");
  std::memcpy(header, bytes.data(), 20);
  // Comparing the stated length with the real one catches a truncated file; the first chunk has to
  // be the JSON one.
  if (header[0] != 0x46546C67 || header[1] != 2 || header[2] != bytes.size() || header[4] != 0x4E4F534A)
    throw std::runtime_error(path + ": not a glb");
  g.doc = json::parse(bytes.substr(20, header[3]));
  // The second chunk starts right after the JSON: with 100 bytes of JSON its header is at 120 and
  // its data at 128.
  const std::size_t at = 20 + header[3];
  // The binary chunk is optional in a .glb; without it bin stays empty.
  if (at + 8 <= bytes.size()) {
    std::uint32_t chunk[2];
    std::memcpy(chunk, bytes.data() + at, 8);
    g.bin = bytes.substr(at + 8, chunk[0]);
  }
  return g;
}

// The 3 x 4 placement of a TRS (column-major matrix, rows 0..2 of columns 0..3).
std::array<std::array<double, 4>, 3> FromTrs(const float* t, const float* q, const float* s) {
  // glTF stores a quaternion as x, y, z, w, and the formula needs it to have unit length. For a
  // quarter turn about z, z = w = 0.7071 and the first two rows become (0, -1, 0) and (1, 0, 0).
  const double x = static_cast<double>(q[0]), y = static_cast<double>(q[1]), z = static_cast<double>(q[2]),
               w = static_cast<double>(q[3]);
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  std::array<std::array<double, 4>, 3> m{};
  for (int row = 0; row < 3; ++row) {
    // The scale multiplies columns, not rows, because it is applied before the rotation.
    for (int col = 0; col < 3; ++col) m[row][col] = r[row][col] * static_cast<double>(s[col]);
    m[row][3] = static_cast<double>(t[row]);
  }
  return m;
}

// Every record of a .lig, by type id in file order, as the exporter sees it.
struct LigRecord {
  // The fields follow their own order here, with the five words together, so ReadLig copies them
  // one by one instead of copying a whole record.
  std::int32_t type;
  float m[3][4];
  float width;
  std::uint32_t words[5];
};
std::vector<LigRecord> ReadLig(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  std::vector<LigRecord> out;
  // Starts behind the 80-byte header; a tail shorter than one record is ignored.
  for (std::size_t at = 80; at + 76 <= bytes.size(); at += 76) {
    LigRecord r;
    std::memcpy(&r.type, bytes.data() + at, 4);
    std::memcpy(r.words, bytes.data() + at + 4, 12);
    std::memcpy(r.m, bytes.data() + at + 16, 48);
    std::memcpy(&r.width, bytes.data() + at + 64, 4);
    // The last two words stand behind the width, away from the first three.
    std::memcpy(r.words + 3, bytes.data() + at + 68, 8);
    out.push_back(r);
  }
  return out;
}

// Compares every instance of an exported .glb with its .lig record.
void ExpectRoundTrip(const std::string& lig, const std::string& glbPath, std::size_t* matrices) {
  const Glb glb = ReadGlb(glbPath);
  const std::vector<LigRecord> records = ReadLig(lig);
  // Holds pointers into `records`, which must therefore not change from here on. File order is
  // kept within each type, and the comparison by position below relies on it.
  std::map<int, std::vector<const LigRecord*>> byType;
  for (const LigRecord& r : records) byType[r.type].push_back(&r);
  std::map<int, std::size_t> seen;
  // A failed assertion leaves only this lambda, not the whole comparison.
  const auto check = [&](const LigRecord& r, const std::array<std::array<double, 4>, 3>& m) {
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) {
        // The width scales the two cross axes, columns 1 and 2, but neither the length axis in
        // column 0 nor the position in column 3. With width 0.5, an entry of 1 in column 1 is
        // expected as 0.5.
        const double want = static_cast<double>(r.m[row][col] * (col == 1 || col == 2 ? r.width : 1.0f));
        // Allows for float rounding: an expected 10 at width 0.5 may be off by 2e-5 + 5e-6 =
        // 2.5e-5.
        ASSERT_NEAR(m[row][col], want, 2e-6 * std::max(1.0, std::fabs(want)) + 1e-5 * std::fabs(static_cast<double>(r.width)))
            << glbPath << " type " << r.type << " row " << row << " col " << col;
      }
  };
  std::size_t total = 0;
  for (const json& node : glb.doc["nodes"]) {
    // Only instanced nodes carry extensions; the matrix pairs are handled in the second loop.
    if (!node.contains("extensions")) continue;
    // The type id starts after the first five characters of the node's name.
    const int type = std::stoi(node["name"].get<std::string>().substr(5));
    const json& attr = node["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
    const auto t = glb.Accessor<float>(attr["TRANSLATION"]);
    const auto q = glb.Accessor<float>(attr["ROTATION"]);
    const auto s = glb.Accessor<float>(attr["SCALE"]);
    const auto words = glb.Accessor<std::uint32_t>(node["extras"]["words"]["accessor"]);
    const auto& list = byType[type];
    // A type has to be instanced completely: if some of its records were exported as matrices, the
    // counts would differ here.
    ASSERT_EQ(t.size() / 3, list.size()) << "every record of type " << type << " is an instance";
    for (std::size_t k = 0; k < list.size(); ++k) {
      check(*list[k], FromTrs(&t[3 * k], &q[4 * k], &s[3 * k]));
      // Words are stored five to an instance, so word w of instance k is at 5 * k + w.
      for (int w = 0; w < 5; ++w) ASSERT_EQ(words[5 * k + static_cast<std::size_t>(w)], list[k]->words[w]);
    }
    seen[type] += list.size();
    total += list.size();
  }
  // Matrix pairs: outer (with the words) over inner (with the mesh).
  for (const json& node : glb.doc["nodes"]) {
    // Instanced nodes have "words" too, but as an object naming an accessor; an array of numbers
    // marks the outer node of a matrix pair.
    if (!node.contains("extras") || !node["extras"].contains("words") || !node["extras"]["words"].is_array())
      continue;
    const json& inner = glb.doc["nodes"][node["children"][0].get<std::size_t>()];
    double product[3][4] = {};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) {
        // glTF matrices are column-major, so element (row, k) of the outer one is at k * 4 + row.
        // The product outer times inner is the placement the mesh finally gets; its fourth row is
        // not needed.
        double v = 0;
        for (int k = 0; k < 4; ++k)
          v += node["matrix"][static_cast<std::size_t>(k * 4 + row)].get<double>() *
               inner["matrix"][static_cast<std::size_t>(col * 4 + k)].get<double>();
        product[row][col] = v;
      }
    bool found = false;
    for (const LigRecord& r : records) {
      bool same = true;
      // The node does not say which record it came from, so the five words serve as the key.
      for (int w = 0; w < 5; ++w) same = same && node["extras"]["words"][static_cast<std::size_t>(w)] == r.words[w];
      if (!same) continue;
      std::array<std::array<double, 4>, 3> m;
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) m[row][col] = product[row][col];
      check(r, m);
      found = true;
    }
    EXPECT_TRUE(found);
    // Lets the caller assert how many organs needed a matrix pair.
    ++*matrices;
    ++total;
  }
  // Instances and matrix pairs together have to account for each record, so a dropped organ shows
  // up here.
  EXPECT_EQ(total, records.size());
}

TEST(GrownFiles, RamuloExportKeepsEveryPlacementAndItsFilesPassTheValidator) {
  const Grown& g = RealisticGrown();
  const std::string out = g.dir + "/export";
  fs::remove_all(out);
  // The directory was just removed and has to exist again before files are written into it.
  fs::create_directories(out);
  const std::string lig = g.dir + "/lig/cycle_20.lig";
  ASSERT_EQ(RunCommand(std::string(PK_RAMULO_EXPORT) + " '" + lig + "' -o '" + out + "/plant.glb'"), 0);
  std::size_t matrices = 0;
  ExpectRoundTrip(lig, out + "/plant.glb", &matrices);
  EXPECT_EQ(matrices, 0u);  // every organ of the explicit plant is a rotation and a scale

  // A hand-made plant with placements that are no rotation and scale.
  const std::string odd = out + "/odd/lig";
  fs::create_directories(odd);
  // The header is left as zeros, which ReadLig skips.
  std::string bytes(80, '\0');
  const float placements[3][12] = {
      {1, 0.5f, 0, 2, 0, 1, 0, 3, 0, 0, 1, 4},    // sheared
      {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},       // mirrored
      {2, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}};      // flat
  // None of the three is a rotation with a scale: the first has columns 0 and 1 at a dot product
  // of 0.5, the second a determinant of -1, and the third zeros in columns 1 and 2.
  for (int k = 0; k < 3; ++k) {
    const std::int32_t type = 7;
    // The first word differs for each record, so ExpectRoundTrip can find the right one by its
    // words; the type is the same for all three.
    const std::uint32_t words[5] = {static_cast<std::uint32_t>(k), 10, 20, 30, 40};
    const float width = 0.5f;
    // Appended in the order ReadLig expects: 4 + 12 + 48 + 4 + 8 = 76 bytes.
    bytes.append(reinterpret_cast<const char*>(&type), 4);
    bytes.append(reinterpret_cast<const char*>(words), 12);
    bytes.append(reinterpret_cast<const char*>(placements[k]), 48);
    bytes.append(reinterpret_cast<const char*>(&width), 4);
    bytes.append(reinterpret_cast<const char*>(words + 3), 8);
  }
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // exporter opens it.
  std::ofstream(odd + "/odd.lig", std::ios::binary) << bytes;
  ASSERT_EQ(RunCommand(std::string(PK_RAMULO_EXPORT) + " '" + odd + "/odd.lig' -o '" + out + "/odd.glb'"), 0);
  std::size_t oddMatrices = 0;
  ExpectRoundTrip(odd + "/odd.lig", out + "/odd.glb", &oddMatrices);
  // All three must take the matrix path, otherwise the second loop of ExpectRoundTrip would go
  // untested.
  EXPECT_EQ(oddMatrices, 3u);

  // An animation list: one .glb per frame.
  ASSERT_EQ(RunCommand(std::string(PK_RAMULO_EXPORT) + " '" + g.dir + "/lig/growth.ani' -o '" + out + "/frames'"), 0);
  std::vector<std::string> files = {out + "/plant.glb", out + "/odd.glb"};
  for (int c = 0; c < 20; ++c) {
    const std::string f = out + "/frames/" + pk::grow::CycleName(c) + ".glb";
    // A missing frame stops the test here with its name, before the validator is given the list.
    ASSERT_TRUE(fs::exists(f)) << f;
    files.push_back(f);
  }
  std::size_t frameMatrices = 0;
  // One frame is compared record by record; the others are checked for existence and by the
  // validator.
  ExpectRoundTrip(g.dir + "/lig/cycle_07.lig", out + "/frames/cycle_07.glb", &frameMatrices);
  ExpectValid(files);
  // What it refuses.
  EXPECT_EQ(RunCommand(std::string(PK_RAMULO_EXPORT) + " '" + lig + "'"), 2);
  // An input that does not exist ends with 1, while the call without an output above ends with 2.
  EXPECT_EQ(RunCommand(std::string(PK_RAMULO_EXPORT) + " '" + out + "/missing.lig' -o '" + out + "/x.glb'"), 1);
}

// The client's own .glb: one instanced node per organ type, every instance
// the record's placement, the identity in extras.
TEST(GrownFiles, TheClientsGlbHoldsEveryOrganWithItsIdentity) {
  const Grown& g = RealisticGrown();
  // The vector counts from 0 and the file names from 1, so cycles[9] belongs to cycle_10.
  const auto& cycle = g.growth.cycles[9];
  const Glb glb = ReadGlb(g.dir + "/glb/cycle_10.glb");
  // Records of a type keep their order, so instance k of a node is compared with the k-th record
  // of its type.
  std::map<int, std::vector<const pk::grow::Record*>> byType;
  for (const auto& r : cycle.records) byType[r.type].push_back(&r);
  std::size_t total = 0;
  for (const json& node : glb.doc["nodes"]) {
    if (!node.contains("extensions")) continue;
    const int type = std::stoi(node["name"].get<std::string>().substr(5));
    const json& attr = node["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
    const auto t = glb.Accessor<float>(attr["TRANSLATION"]);
    const auto q = glb.Accessor<float>(attr["ROTATION"]);
    const auto s = glb.Accessor<float>(attr["SCALE"]);
    const auto id = glb.Accessor<std::uint32_t>(node["extras"]["identity"]["accessor"]);
    const auto& list = byType[type];
    ASSERT_EQ(t.size() / 3, list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
      const auto m = FromTrs(&t[3 * k], &q[4 * k], &s[3 * k]);
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) {
          // The same rule as for the .lig records: only columns 1 and 2 take the width scale.
          const double want = static_cast<double>(list[k]->m[row][col] * (col == 1 || col == 2 ? list[k]->widthScale : 1.0f));
          ASSERT_NEAR(m[row][col], want, 2e-6 * std::max(1.0, std::fabs(want)) + 1e-5 * static_cast<double>(list[k]->widthScale));
        }
      // Identity is five numbers per instance, in the order kind, age, order, unit, bearer.
      ASSERT_EQ(id[5 * k], list[k]->kind);
      ASSERT_EQ(id[5 * k + 1], list[k]->age);
      ASSERT_EQ(id[5 * k + 2], list[k]->order);
      ASSERT_EQ(id[5 * k + 3], list[k]->unit);
      ASSERT_EQ(id[5 * k + 4], list[k]->bearer);
    }
    total += list.size();
  }
  // Catches records whose type has no node at all, which the loop over nodes cannot notice.
  EXPECT_EQ(total, cycle.records.size());
  EXPECT_EQ(glb.doc["asset"]["extras"]["unit"], "cm");
}

}  // namespace
}  // namespace grow_test
