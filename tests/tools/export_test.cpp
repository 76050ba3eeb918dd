// ramulo-export run as the user runs it, on plants the tests write: what it
// leaves out and says so, what glTF's float32 cannot hold and it refuses,
// the names of an animation's frames, its output paths, and what it costs on
// inputs of many types or records under a memory and time limit. Every file
// it writes passes the Khronos validator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "viewer_files.h"

namespace export_test {

using namespace test_support;
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A file that cannot be opened reads as an empty string, the same as an empty file; ReadGlb then
// fails its size check.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

// Limits on the child: address space (bytes, 0 for none), CPU seconds and
// file size (bytes, 0 for none).
struct Limits {
  rlim_t memory = 0;
  // Applied on each run, unlike the other two: 0 here would be a limit of zero seconds, not the
  // absence of one.
  rlim_t cpuSeconds = 60;
  rlim_t fileBytes = 0;
};

struct ToolRun {
  // Besides the tool's own codes, 126 means that the child could not be set up and 127 that execv
  // failed.
  int exitCode = -1;  // -signal when a signal ended it
  std::string err;
};

// ramulo-export with args in a child under limits, its standard error kept.
ToolRun Export(const std::vector<std::string>& args, const Limits& limits = {}) {
  // Named before the fork, so that parent and child agree on the path; the parent's pid keeps test
  // processes that run at the same time apart.
  const std::string errFile = fs::temp_directory_path() / ("ramulo-export-test-" + std::to_string(::getpid()));
  const pid_t pid = ::fork();
  // The child leaves through execv or _exit on each path, so it does not return into the test
  // runner and run the remaining tests a second time.
  if (pid == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    // Soft and hard limit get the same value, so an unprivileged tool cannot raise it again.
    // Limits survive execv, which is why the child can set them here before it becomes the tool.
    const auto cap = [](int resource, rlim_t v) {
      const rlimit r{v, v};
      if (::setrlimit(resource, &r) != 0) ::_exit(126);
    };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' shadow memory takes more than any limit
    if (limits.memory) cap(RLIMIT_AS, limits.memory);
#endif
    cap(RLIMIT_CPU, limits.cpuSeconds);
    // The limit holds for each file the tool writes, the captured standard error among them, so it
    // must leave room for the message a test looks for. An ignored signal stays ignored across
    // execv, and the tool then sees its write fail with EFBIG.
    if (limits.fileBytes) {
      cap(RLIMIT_FSIZE, limits.fileBytes);
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
    }
    // execv takes pointers to writable characters, so argv points into these copies, which must
    // not change once their addresses are taken.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string tool = RAMULO_EXPORT;
    argv.push_back(tool.data());
    for (std::string& a : copies) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  // Waits until the child has ended, so that its error file is complete when it is read below.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ToolRun run;
  // A tool that exits with 1 gives 1 and one killed by signal 9 gives -9, so a crash cannot pass
  // for an expected refusal.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  run.err = Slurp(errFile);
  ::unlink(errFile.c_str());
  return run;
}

// Validates .glb files with the Khronos validator; empty when they pass.
std::string ValidatorErrors(const std::vector<std::string>& files) {
#ifdef PK_GLTF_VALIDATE
  const std::string log = fs::temp_directory_path() / ("ramulo-export-validate-" + std::to_string(::getpid()));
  std::string command = PK_GLTF_VALIDATE;
  // One run takes the whole list; the quotes keep a path with spaces together as one argument.
  for (const std::string& f : files) command += " '" + f + "'";
  const int status = std::system((command + " > '" + log + "' 2>&1").c_str());
  const std::string out = Slurp(log);
  ::unlink(log.c_str());
  // The prefix keeps the result non-empty even when the validator fails without printing, since
  // callers compare it with the empty string.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "validator: " + out;
#else
  (void)files;
  // In a build without a validator this check passes for each list, and the tests then rest on
  // ReadGlb and the exit codes.
  return "";
#endif
}

// What a .glb holds, read apart from the writer: the JSON, the binary chunk
// and the instances per type name (an instanced node's count, one per
// matrix pair).
struct Glb {
  json doc;
  std::string bin;
  std::map<std::string, std::size_t> instances;
  // Adds up both kinds of placement, so the sum can be compared with the number of records
  // whichever node form each of them took.
  std::size_t Total() const {
    std::size_t n = 0;
    for (const auto& [name, count] : instances) n += count;
    return n;
  }
};

// Copies the four bytes, as the offset need not be aligned for a uint32_t. They are taken in the
// host's order, which must be little-endian as in a .glb. The caller makes sure that at + 4 lies
// inside b.
uint32_t U32(const std::string& b, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Walks the container by offsets: a 12-byte header, the JSON chunk's length at 12 and its text
// from 20, then the binary chunk's length, type and data. A file that fails a check adds a test
// failure and comes back with no instances.
Glb ReadGlb(const std::string& path) {
  const std::string b = Slurp(path);
  Glb glb;
  // An empty object rather than null, so that a caller's doc.value(...) still works after a failed
  // read; on null it would throw.
  glb.doc = json::object();
  // The size is tested first, because the words read after it need their bytes to be there. The
  // word at 8 must equal the file's size, so a file cut short fails here.
  if (b.size() < 20 || U32(b, 0) != 0x46546C67 || U32(b, 8) != b.size()) {
    ADD_FAILURE() << path << ": no .glb";
    return glb;
  }
  const uint32_t jsonBytes = U32(b, 12);
  // With exceptions off, bad JSON gives a discarded value, which is reported below instead of
  // ending the test by a throw.
  json doc = json::parse(b.substr(20, jsonBytes), nullptr, false);
  if (doc.is_discarded() || !doc.contains("nodes")) {
    ADD_FAILURE() << path << ": its JSON does not parse or holds no nodes";
    return glb;
  }
  glb.doc = std::move(doc);
  // With 100 bytes of JSON the binary chunk's length is read at 120 and its data starts at 128; a
  // file that ends before 128 has no such chunk and leaves bin empty.
  if (28 + std::size_t{jsonBytes} <= b.size()) glb.bin = b.substr(28 + jsonBytes, U32(b, 20 + jsonBytes));
  const json& nodes = glb.doc["nodes"];
  for (const json& node : nodes) {
    // An instanced node has one TRANSLATION per instance, so that accessor's count is the number
    // of records it places. Several nodes of one name add up.
    if (node.contains("extensions")) {
      const std::size_t t = node["extensions"]["EXT_mesh_gpu_instancing"]["attributes"]["TRANSLATION"];
      glb.instances[node["name"].get<std::string>()] += glb.doc["accessors"][t]["count"].get<std::size_t>();
    } else if (node.contains("extras")) {
      // A node with extras stands for one record, and the type's name is found on the mesh of its
      // first child. Nodes with neither key are passed over.
      const json& inner = nodes[node["children"][0].get<std::size_t>()];
      glb.instances[glb.doc["meshes"][inner["mesh"].get<std::size_t>()]["name"].get<std::string>()] += 1;
    }
  }
  return glb;
}

// A record of type id, with the given columns (axis, cross directions, base).
OrganRecord Placed(int32_t id, Vec3 axis, Vec3 cross1, Vec3 cross2, Vec3 base, float width = 1.0f) {
  return Organ(id, axis, cross1, cross2, base, width);
}
// The columns are the unit axes, so the record is placed by its base alone, without turn or scale.
OrganRecord Unit(int32_t id, Vec3 base = {0, 0, 0}) { return Placed(id, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, base); }

// A triangle mesh over three vertices at the given positions.
CSymbolMesh Triangle(Vec3 a, Vec3 b, Vec3 c) {
  CSymbolMesh mesh;
  mesh.polygons = {Polygon({0, 1, 2})};
  mesh.vertices = {Vertex({0, 0, 1}, a), Vertex({0, 0, 1}, b), Vertex({0, 0, 1}, c)};
  // The counts are fields of their own beside the vectors and have to agree with them.
  mesh.polygonCount = 1;
  mesh.vertexCount = 3;
  return mesh;
}

// It fits a float32 by itself, but the distance from -3e38 to 3e38 is 6e38, past the largest value
// of about 3.403e38.
constexpr float kBig = 3e38f;     // past half of float32's largest
// From -1.7e38 to 1.7e38 is 3.4e38, which still fits.
constexpr float kHalf = 1.7e38f;  // under half of it

// Exit code 1 covers two outcomes: records left out, where a valid .glb of the others is still
// written, and a refusal, where no file appears. Only a complete export gives 0 and prints
// nothing.
TEST(RamuloExport, LeavesOutRecordsWithNoFinitePlacementRefusesWhatFloat32CannotHoldAndSaysWhy) {
  const CSymbolMesh small = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const struct Case {
    const char* name;
    // The numbers are finite one by one in several cases and overflow only when combined: a cross
    // direction of 1e30 times a width of 1e10 is 1e40, and a base of 3e38 plus an axis of 3e38 is
    // 6e38.
    std::vector<OrganRecord> records;
    // A tiny mesh separates the scale check from the box check: with vertices at 1e-30 a column of
    // (3e38, 3e38, 0) keeps the box small, yet its length of about 4.24e38 does not fit.
    CSymbolMesh mesh;  // the mesh of type 5
    int exitCode;
    const char* says;       // in its message; "" for none
    // Here 0 differs from SIZE_MAX: the file is written and valid, but places nothing.
    std::size_t instances;  // written; SIZE_MAX when nothing is written
  } cases[] = {
      {"a NaN axis", {Unit(1), Placed(1, {kNaN, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}), Unit(2)}, small, 1,
       "1 of 3 records left out of", 2},
      {"an infinite base, width, and a width that overflows the cross directions",
       {Placed(1, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {kInf, 0, 0}),
        Placed(1, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, kInf),
        Placed(5, {1, 0, 0}, {0, 1e30f, 0}, {0, 0, 1}, {0, 0, 0}, 1e10f), Unit(5)},
       small, 1, "3 of 4 records left out of", 1},
      {"nothing finite", {Placed(2, {1, 0, 0}, {0, kNaN, 0}, {0, 0, 1}, {0, 0, 0})}, small, 1,
       "1 of 1 records left out of", 0},
      {"bases whose span float32 cannot hold", {Unit(1, {kBig, 0, 0}), Unit(1, {-kBig, 0, 0})}, small, 1,
       "not exported: outside glTF's float32 range: the plant's box is wider than float32 holds (record 2 of organ type 1)",
       SIZE_MAX},
      {"a tip past float32", {Placed(1, {kBig, 0, 0}, {0, 1, 0}, {0, 0, 1}, {kBig, 0, 0})}, small, 1,
       "not exported: outside glTF's float32 range: the plant's box is not finite (record 1 of organ type 1)",
       SIZE_MAX},
      {"a rotation scaled past float32", {Placed(5, {kBig, kBig, 0}, {-kBig, kBig, 0}, {0, 0, 1}, {0, 0, 0})},
       Triangle({0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0}), 1,
       "not exported: outside glTF's float32 range: record 1 of organ type 5 is scaled beyond it", SIZE_MAX},
      {"a shear scaled past float32", {Placed(1, {kBig, 0, 0}, {kBig, 1, 0}, {0, 0, 1}, {0, 0, 0})}, small, 1,
       "record 1 of organ type 1 is scaled beyond it", SIZE_MAX},
      {"a mesh whose span float32 cannot hold", {Unit(5)}, Triangle({-kBig, 0, 0}, {kBig, 0, 0}, {0, 1, 0}), 1,
       "not exported: outside glTF's float32 range: the mesh of organ type 5 spans more than float32 holds",
       SIZE_MAX},
      {"a mesh position that is not finite", {Unit(5)}, Triangle({0, 0, 0}, {kNaN, 0, 0}, {0, 1, 0}), 1,
       "the mesh of organ type 5 has a position that is not finite", SIZE_MAX},
      // Just inside the bounds: written whole.
      {"bases, a shear and a mesh near float32's largest",
       {Unit(1, {kHalf, 0, 0}), Unit(1, {-kHalf, 0, 0}), Placed(1, {1, 0.5f, 0}, {0, 1e38f, 0}, {0, 0, 1}, {0, 0, 0}),
        Unit(5)},
       Triangle({-kHalf, 0, 0}, {kHalf, 0, 0}, {0, 1, 0}), 0, "", 4},
      {"an axis near float32's largest", {Placed(2, {kBig, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0})}, small, 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantFiles files("export-ranges");
    // Type 2 has no organtype line, and its finite records are expected in the export all the
    // same.
    const std::string lig = files.WriteRecords(
        "plant", c.records, "organtype 1 0 none 0.2 0.6 0.2\norgantype 5 1 five.smb 0.6 0.2 0.2\n");
    WriteSmb(files / "smb/five.smb", c.mesh);
    const std::string glb = files / "plant.glb";
    const ToolRun run = Export({lig, "-o", glb});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (*c.says) {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    if (c.instances == SIZE_MAX) {
      // A refusal must not leave a partial file behind.
      EXPECT_FALSE(fs::exists(glb));
      continue;
    }
    ASSERT_TRUE(fs::exists(glb));
    EXPECT_EQ(ReadGlb(glb).Total(), c.instances);
    EXPECT_EQ(ValidatorErrors({glb}), "");
  }
}

// A frame list at <root>/lig/growth.ani whose frames are <root>/lig/<name>,
// each a plant of one record of its own type.
struct Frames {
  PlantFiles files{"export-frames"};
  std::string list;
  explicit Frames(const std::vector<std::pair<std::string, int32_t>>& frames) {
    std::vector<std::string> names;
    for (const auto& [name, type] : frames) {
      const std::string lig = files.Lig() + "/" + name;
      // A name listed a second time keeps its first file and type, but is still added to the list
      // below, so one file can serve two frames.
      if (!fs::exists(lig)) {
        WriteLig(lig, {Unit(type)});
        WriteText(DspOf(lig), "organtype " + std::to_string(type) + " 0 none 0.5 0.5 0.5\n");
      }
      names.push_back(name);
    }
    list = files.WriteAnimation("growth.ani", names);
  }
  // Swaps the last four characters, so the name must end in a dot and three letters: a/plant.lig
  // gives a/plant.dsp.
  static std::string DspOf(const std::string& lig) { return lig.substr(0, lig.size() - 4) + ".dsp"; }
};

// Frames count from 1. Frames 1 and 2 share the name plant and become plant-1 and plant-2, but
// frame 4 is plant-2 by its own name, so frame 2 moves on to plant-2-2. The two frame_7 files
// become frame_7-6 and frame_7-7 by their places in the list.
TEST(RamuloExport, FramesOfOneNameInDifferentFoldersTakeTheirNumbersAndUniqueNamesStay) {
  const Frames f({{"a/plant.lig", 1},
                  {"b/plant.lig", 2},
                  {"c/other.lig", 3},
                  {"plant-2.lig", 4},  // the name frame 2 would take
                  {"c/other.lig", 3},  // one file twice: one name
                  {"d/frame_7.lig", 6},
                  {"e/frame_7.lig", 7}});
  const std::string out = f.files / "out";
  const ToolRun run = Export({f.list, "-o", out});
  // Stops the test on failure, since listing a folder that was not made would throw below.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::map<std::string, std::string> expected = {
      {"plant-1.glb", "type 1"},    {"plant-2-2.glb", "type 2"},   {"other.glb", "type 3"},
      {"plant-2.glb", "type 4"},    {"frame_7-6.glb", "type 6"},   {"frame_7-7.glb", "type 7"}};
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(out)) written.push_back(entry.path().filename().string());
  // Seven frames give six files, as frames 3 and 5 are one file; the count also catches a file
  // nobody expects.
  EXPECT_EQ(written.size(), expected.size());
  std::vector<std::string> paths;
  for (const auto& [name, type] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(out + "/" + name));
    const Glb glb = ReadGlb(out + "/" + name);
    // Each frame has a type of its own, so the type found here proves which frame the file was
    // made from.
    EXPECT_EQ(glb.instances, (std::map<std::string, std::size_t>{{type, 1}}));
    paths.push_back(out + "/" + name);
  }
  EXPECT_EQ(ValidatorErrors(paths), "");
}

TEST(RamuloExport, ReplacesWhatIsAtTheOutputPathAndNeverWritesThroughIt) {
  PlantFiles files("export-paths");
  // Called again before each case, because one of them names the plant itself as the output.
  const auto writePlant = [&] { return files.WriteRecords("plant", {Unit(1), Unit(2, {1, 0, 0})}, ""); };
  const std::string lig = writePlant();
  const std::string victim = files.WriteText("victim.txt", "mine");
  const std::string glb = files / "plant.glb";
  const std::string before = "an older export";
  const struct Case {
    const char* name;
    // Runs after the reset at the top of the loop, when nothing is at the output path.
    std::function<void()> arrange;
    std::vector<std::string> args;
    // Braces alone give the defaults. The last case allows 1000 bytes per file, so the write
    // starts and then fails.
    Limits limits;
    int exitCode;
    // An empty string is found in whatever was printed, so the cases with "" do not check the
    // message.
    std::string says;
    bool written;  // the output path holds a fresh .glb afterwards
  } cases[] = {
      {"a link to another file", [&] { fs::create_symlink(victim, glb); }, {lig, "-o", glb}, {}, 0, "", true},
      {"a dangling link", [&] { fs::create_symlink(files / "nowhere/x", glb); }, {lig, "-o", glb}, {}, 0, "", true},
      {"an empty path", [] {}, {lig, "-o", ""}, {}, 2, "ramulo-export: the output path is empty", false},
      {"a folder", [&] { fs::create_directory(glb); }, {lig, "-o", glb}, {}, 1,
       "ramulo-export: cannot write " + glb + ": it is a folder", false},
      {"the plant it reads", [] {}, {lig, "-o", lig}, {}, 1, "which the export reads", false},
      {"an older file, when the write fails midway", [&] { WriteText(glb, before); }, {lig, "-o", glb},
       {0, 60, 1000}, 1, "ramulo-export: cannot write", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes a link itself and not the file it names, and also clears a folder left by the case
    // before.
    fs::remove_all(glb, ec);
    WriteText(victim, "mine");
    writePlant();
    const std::string ligBytes = Slurp(lig);
    c.arrange();
    // Taken after arrange, so that the link, folder or older file set up for the case belongs to
    // the state that must survive.
    const auto beforeRun = files.Snapshot();
    const ToolRun run = Export(c.args, c.limits);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(Slurp(victim) == "mine") << "the file a link names is left alone";
    EXPECT_TRUE(Slurp(lig) == ligBytes) << "the plant read is left alone";
    if (c.written) {
      // symlink_status does not follow links, so a link still standing at the path fails here even
      // if it leads to a good file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(glb)));
      EXPECT_EQ(ReadGlb(glb).Total(), 2u);
      EXPECT_EQ(ValidatorErrors({glb}), "");
    } else {
      EXPECT_EQ(files.Snapshot(), beforeRun) << "nothing changes, and no file is left beside";
    }
  }
}

// A .lig of n records at <dir>/lig/<name>.lig, written as it is made: the
// record of index k from make(k).
template <typename Make>
std::string WriteMany(const PlantFiles& files, const std::string& name, std::size_t n, Make make) {
  const std::string path = files.Lig() + "/" + name + ".lig";
  std::ofstream out(path, std::ios::binary);
  // The file is 80 zero bytes followed by the records back to back.
  const std::string header(80, '\0');
  out.write(header.data(), 80);
  for (std::size_t k = 0; k < n; ++k) {
    const OrganRecord r = make(k);
    // The record's bytes in memory are written as they stand, so OrganRecord's layout has to be
    // that of the file.
    out.write(reinterpret_cast<const char*>(&r), sizeof r);
  }
  // Flushing here makes a short write, such as on a full disk, fail in this place and not as a
  // puzzling result of the export.
  EXPECT_TRUE(out.flush());
  return path;
}

TEST(RamuloExport, ManyTypesOrRecordsStayUnderAMemoryAndTimeLimitOrAreRefusedAtOnce) {
  PlantFiles files("export-resources");
  constexpr rlim_t kMiB = 1 << 20;
  const Limits limits{256 * kMiB, 30, 0};
  const struct Case {
    const char* name;
    std::size_t records;
    // A plain function pointer, so the lambdas below can capture nothing. Their ids are distinct:
    // k * 65537 stays below 2^32 for k up to 65535, and 999999 * 2147 = 2146997853 still fits an
    // int32.
    OrganRecord (*make)(std::size_t);
    int exitCode;
    const char* says;
    // Also 0 for the sheared records: these are written as node pairs without the instancing
    // extension, and only Total counts them.
    std::size_t types;  // instanced nodes written; 0 when refused
  } cases[] = {
      // Ids spread over the whole int32 range: nothing costs by an id's value.
      {"the most types", 65536,
       [](std::size_t k) { return Unit(static_cast<int32_t>(k * 65537 - 0x7FFFFFFF)); }, 0, "", 65536},
      {"one type more", 65537, [](std::size_t k) { return Unit(static_cast<int32_t>(k)); }, 1,
       "not exported: 65537 organ types, more than the 65536 one .glb is written for", 0},
      {"a million types", 1000000, [](std::size_t k) { return Unit(static_cast<int32_t>(k * 2147)); }, 1,
       "not exported: 1000000 organ types, more than the 65536 one .glb is written for", 0},
      {"many sheared records", 200000,
       [](std::size_t k) {
         // The axis and the first cross direction have a dot product of 0.5, so no rotation with
         // scales can express the record. Bases up to 199999 are exact in a float.
         return Placed(3, {1, 0.5f, 0}, {0, 1, 0}, {0, 0, 1}, {static_cast<float>(k), 0, 0});
       },
       0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lig = WriteMany(files, "many", c.records, c.make);
    const std::string glb = files / "many.glb";
    std::error_code ec;
    // The cases share one output path, so the file of the case before must go, or a refusal would
    // seem to have written it.
    fs::remove(glb, ec);
    const ToolRun run = Export({lig, "-o", glb}, limits);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (*c.says) {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    if (c.exitCode != 0) {
      EXPECT_FALSE(fs::exists(glb));
      continue;
    }
    const Glb out = ReadGlb(glb);
    EXPECT_EQ(out.Total(), c.records);
    std::size_t instanced = 0;
    for (const json& node : out.doc.value("nodes", json::array())) instanced += node.contains("extensions");
    EXPECT_EQ(instanced, c.types);
  }
}

}  // namespace
}  // namespace export_test
