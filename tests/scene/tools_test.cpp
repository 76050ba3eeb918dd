// The bundled example and the tools, run as the user runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fixtures.h"
#include "sample_plant.h"
#include "scene/animation_list.h"
#include "scene/load_status.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace scene_test {
namespace {

const std::filesystem::path kExample = RAMULO_EXAMPLE_DIR;

// exitCode stays -1 when the pipe could not be opened.
struct ToolRun {
  int exitCode = -1;
  std::string out;
};

// Runs the tool through the shell and collects its stdout. args goes into the command as it is, so
// callers can add redirections but must quote a path that the shell would split or change. stderr
// is captured when args redirects it to stdout.
ToolRun RamuloInfo(const std::string& args) {
  ToolRun run;
  const std::string command = std::string("\"") + RAMULO_INFO + "\" " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose waits for the process and returns a wait status, not the exit code. A process ended by
  // a signal has no exit code and gives -1.
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // file_size throws if the file is absent, so a missing file fails the test instead of comparing
  // as empty.
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST(RamuloInfo, DescribesTheExamplePlantAsTheSceneLoadsIt) {
  const std::string lig = (kExample / "lig" / "plant_04.lig").string();
  const ToolRun run = RamuloInfo(lig);
  ASSERT_EQ(run.exitCode, 0);
  const nlohmann::json info = nlohmann::json::parse(run.out);

  CPlantScene scene;
  ASSERT_TRUE(scene.Load(lig, ramulo::DspPathFromLig(lig)));
  ASSERT_TRUE(scene.HasTypes());
  EXPECT_EQ(info["organCount"], 400);
  EXPECT_EQ(info["hasTypes"], true);
  EXPECT_EQ(info["faceCount"], scene.CountFaces());
  // The bounds are walked from minX in the order the box declares them, so the JSON array must
  // list them in that same order.
  const float* box = &scene.box.minX;
  ASSERT_EQ(info["box"].size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(info["box"][i].get<float>(), box[i]) << i;

  ASSERT_EQ(info["groups"].size(), 4u);
  // Groups come in the order in which their types first appear in the file, so the order is part
  // of the check.
  const int32_t order[] = {ramulo::sample::kApex, ramulo::sample::kInternode, ramulo::sample::kLeaf,
                           ramulo::sample::kFruit};
  int total = 0;
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(info["groups"][g]["typeId"], order[g]);
    EXPECT_EQ(info["groups"][g]["count"], scene.groupById.at(order[g])->instances.GetCount());
    total += info["groups"][g]["count"].get<int>();
  }
  EXPECT_EQ(total, 400);
}

TEST(RamuloInfo, ListsTheExampleAnimation) {
  const ToolRun run = RamuloInfo((kExample / "lig" / "growth.ani").string());
  ASSERT_EQ(run.exitCode, 0);
  const nlohmann::json info = nlohmann::json::parse(run.out);
  ASSERT_EQ(info["frames"].size(), 4u);
  for (int f = 0; f < 4; ++f) {
    const std::filesystem::path frame = info["frames"][f].get<std::string>();
    EXPECT_EQ(frame.filename(), "plant_0" + std::to_string(f + 1) + ".lig");
    EXPECT_TRUE(std::filesystem::exists(frame)) << frame;
  }
  // The box holds every frame at once.
  ASSERT_EQ(info["box"].size(), 6u);
  for (int f = 0; f < 4; ++f) {
    const std::string lig = info["frames"][f].get<std::string>();
    CPlantScene scene;
    ASSERT_TRUE(scene.Load(lig, ramulo::DspPathFromLig(lig)));
    const float* box = &scene.box.minX;
    // Bounds come in pairs, the minimum at an even index and the maximum after it, so the loop
    // steps by two and the comparison turns round within a pair.
    for (int i = 0; i < 6; i += 2) {
      EXPECT_LE(info["box"][i].get<float>(), box[i]) << f << " " << i;
      EXPECT_GE(info["box"][i + 1].get<float>(), box[i + 1]) << f << " " << i;
    }
  }
}

TEST(RamuloInfo, AFileThatCannotBeOpenedExitsOne) {
  for (const char* name : {"absent.lig", "absent.ani"}) {
    // stderr is dropped, so out is stdout alone, and it must stay empty when no JSON can be given.
    const ToolRun run = RamuloInfo((kExample / name).string() + " 2>/dev/null");
    EXPECT_EQ(run.exitCode, 1) << name;
    EXPECT_TRUE(run.out.empty());
  }
  const ToolRun withMessage = RamuloInfo((kExample / "absent.lig").string() + " 2>&1");
  EXPECT_NE(withMessage.out.find("cannot open"), std::string::npos) << withMessage.out;
}

// path as one word for the shell (the paths of these tests hold no quote).
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The bytes a ramulo-info path text stands for: \xHH is one byte, \\ one
// backslash.
std::string PathBytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The double backslash is tested first and both characters are consumed, so \\xE9 gives one
    // backslash and the letters xE9, not the byte 0xE9.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      // Three here and one from the loop pass the four characters of \xHH.
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

TEST(RamuloInfo, PathsThatAreNotUtf8AreEscapedIntoValidJson) {
  TempDir dir;
  // A Latin-1 folder, and names with every kind of byte run that is not UTF-8
  // beside some that are.
  const std::string folder = "caf\xE9";
  // bytes is the name in the list, text what the JSON must show. Valid sequences of two, three and
  // four bytes pass unchanged. A stray continuation byte, an overlong form, a surrogate, a code
  // point past U+10FFFF, an impossible lead byte and a cut sequence are escaped byte by byte, so
  // the surrogate gives three \xHH. A hex escape in a C++ literal runs on through any hex digits
  // after it, so the next character in these names must not be one.
  struct Name {
    std::string bytes;
    std::string text;
  } names[] = {
      {"plant\xE9.lig", "plant\\xE9.lig"},
      {"caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9D\x84\x9E.lig", "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9D\x84\x9E.lig"},
      {"\x80stray", "\\x80stray"},
      {"over\xC0\xAFlong", "over\\xC0\\xAFlong"},
      {"sur\xED\xA0\x80rogate", "sur\\xED\\xA0\\x80rogate"},
      {"big\xF4\x90\x80\x80", "big\\xF4\\x90\\x80\\x80"},
      {"five\xF5", "five\\xF5"},
      {"cut\xE2\x82", "cut\\xE2\\x82"},
  };
  std::string list = "0 0 0 1 1 1\n1\n";
  for (const Name& n : names) list += n.bytes + "\n";
  const std::string ani = dir.Write(folder + "/lig/growth.ani", list);
  // The first frame of the list is the one that exists on disk; the tool lists the others without
  // their files.
  const std::string lig = dir.Write(folder + "/lig/plant\xE9.lig", Bytes().Fill(80).Str());

  const ToolRun run = RamuloInfo(Quoted(ani));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const nlohmann::json info = nlohmann::json::parse(run.out);  // throws on bytes that are not UTF-8
  ASSERT_EQ(info["frames"].size(), std::size(names));
  const std::string prefixBytes = dir.Path(folder + "/lig/");
  // The folder's 0xE9 is escaped too, since the rule covers the whole path and not just the file
  // name.
  const std::string prefixText = dir.Path("caf\\xE9/lig/");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string text = info["frames"][i].get<std::string>();
    EXPECT_EQ(text, prefixText + names[i].text) << i;
    // Decoding must give back the exact bytes, so that a caller can open the file from the JSON
    // text.
    EXPECT_EQ(PathBytes(text), prefixBytes + names[i].bytes) << i;
  }
  EXPECT_TRUE(std::filesystem::exists(PathBytes(info["frames"][0].get<std::string>())));

  // A plant in that folder, and the usage that states the rule.
  const ToolRun plant = RamuloInfo(Quoted(lig));
  EXPECT_EQ(plant.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(plant.out)["organCount"], 0);
  // No path at all, just the redirection: exit code 2 tells wrong usage from a file that cannot be
  // read, which gives 1.
  const ToolRun usage = RamuloInfo("2>&1");
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.out.find("\\xHH"), std::string::npos) << usage.out;
}

TEST(RamuloInfo, SaysWhyAFileCannotBeReadInTheScenesWords) {
  TempDir dir;
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would wait and
  // the test would not end.
  ASSERT_EQ(::mkfifo(dir.Path("pipe.ani").c_str(), 0600), 0);
  const std::string cases[] = {dir.Path("pipe.ani"), dir.Path("absent.lig"), "/dev/zero"};
  for (const std::string& path : cases) {
    const ToolRun run = RamuloInfo(Quoted(path) + " 2>&1");
    EXPECT_EQ(run.exitCode, 1) << path;
    // The whole output is compared, so the message must be this one line with nothing else on
    // stdout or stderr.
    EXPECT_EQ(run.out, "ramulo-info: " + path + ": " +
                           ramulo::DescribeLoadStatus(ramulo::LoadStatus::kCannotOpen) + "\n");
  }
}

TEST(RamuloSample, TheBundledExampleIsWhatTheToolWrites) {
  TempDir dir;
  ramulo::sample::Written written;
  std::string error;
  ASSERT_TRUE(ramulo::sample::WriteSamplePlant(dir.path(), ramulo::sample::Options{}, &written, &error)) << error;
  EXPECT_EQ(written.organsPerFrame, (std::vector<int64_t>{33, 113, 243, 400}));
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path rel = std::filesystem::relative(entry.path(), dir.path());
    // The comparison is byte for byte, so a change in what the sample writer produces needs the
    // bundled example written anew.
    EXPECT_EQ(Slurp(entry.path()), Slurp(kExample / rel)) << rel;
    ++files;
  }
  // Eleven files: a .lig and its .dsp for each of the four frames, one .ani list, and the meshes
  // of the two types that have one.
  EXPECT_EQ(files, 4 * 2 + 1 + 2);
}

TEST(RamuloSample, EveryMeshIndexNamesAVertexAndEveryTypeLoads) {
  const std::string lig = (kExample / "lig" / "plant_01.lig").string();
  CPlantScene scene;
  ASSERT_TRUE(scene.Load(lig, ramulo::DspPathFromLig(lig)));
  ASSERT_TRUE(scene.HasTypes());
  for (int32_t id : {ramulo::sample::kInternode, ramulo::sample::kLeaf}) {
    const COrganType* type = scene.types.Find(id);
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(type->hasMesh);
    EXPECT_GT(type->mesh.polygonCount, 0);
    for (const MeshPolygon& p : type->mesh.polygons) {
      EXPECT_GE(p.cornerCount, 3);
      // Vertex gives null for an index outside the mesh, so this shows that no corner of the
      // example points past its vertices.
      for (const PolygonCorner& c : p.corners) EXPECT_NE(type->mesh.Vertex(c.vertexIndex), nullptr);
    }
  }
  for (int32_t id : {ramulo::sample::kFruit, ramulo::sample::kApex}) {
    ASSERT_NE(scene.types.Find(id), nullptr);
    EXPECT_FALSE(scene.types.Find(id)->hasMesh);
  }
}

}  // namespace
}  // namespace scene_test
