// The viewer tools (ramulo-info, ramulo-sample) and the bundled example they
// describe and write, run as the user runs them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "sample_plant.h"
#include "scene/animation_list.h"
#include "scene/load_status.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"
#include "viewer_files.h"

namespace tools_test {

using namespace test_support;
namespace {

// Tests only read this folder; the one that renames files works on a copy.
const std::filesystem::path kExample = RAMULO_EXAMPLE_DIR;

struct ToolRun {
  // Stays -1 when the pipe could not be opened or the command did not exit normally.
  int exitCode = -1;
  std::string out;
};

ToolRun RamuloInfo(const std::string& args) {
  ToolRun run;
  // The arguments go to the shell as they are, so a caller can add a redirection such as 2>&1 but
  // has to quote paths itself. Without one, only standard output ends up in out.
  const std::string command = std::string("\"") + RAMULO_INFO + "\" " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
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
  // plant_04 is the last frame of the sample, whose organ counts are 33, 113, 243 and 400.
  EXPECT_EQ(info["organCount"], 400);
  EXPECT_EQ(info["hasTypes"], true);
  EXPECT_EQ(info["faceCount"], scene.CountFaces());
  // The box's six floats are read as an array from minX on, so this relies on their order in
  // memory being the order in the JSON.
  const float* box = &scene.box.minX;
  ASSERT_EQ(info["box"].size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(info["box"][i].get<float>(), box[i]) << i;

  ASSERT_EQ(info["groups"].size(), 4u);
  // Groups come in the order in which their types first appear in the plant, so the position is
  // checked as well as the count.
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
    // A frame is listed with its folder, so the path can be opened from where the test runs.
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
    // Minimum and maximum alternate, so i = 2 compares box[2] as a lower bound and box[3] as an
    // upper one.
    for (int i = 0; i < 6; i += 2) {
      EXPECT_LE(info["box"][i].get<float>(), box[i]) << f << " " << i;
      EXPECT_GE(info["box"][i + 1].get<float>(), box[i + 1]) << f << " " << i;
    }
  }
}

// Lists written on Windows may carry the extension in capitals: any case of
// .ani is a list, and nothing else is.
TEST(RamuloInfo, AnUpperCaseAniIsAnAnimationList) {
  TempDir dir;
  std::filesystem::copy(kExample, dir.path(), std::filesystem::copy_options::recursive);
  std::filesystem::rename(dir.path() / "lig" / "growth.ani", dir.path() / "lig" / "GROWTH.ANI");
  const ToolRun run = RamuloInfo(dir.Path("lig/GROWTH.ANI"));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const nlohmann::json info = nlohmann::json::parse(run.out);
  ASSERT_EQ(info["frames"].size(), 4u) << run.out;
  EXPECT_EQ(std::filesystem::path(info["frames"][3].get<std::string>()).filename(), "plant_04.lig");
  // A plant whose name merely contains "ani" is read as a plant.
  std::filesystem::copy_file(dir.path() / "lig" / "plant_01.lig", dir.path() / "lig" / "ANI.lig");
  std::filesystem::copy_file(dir.path() / "lig" / "plant_01.dsp", dir.path() / "lig" / "ANI.dsp");
  const ToolRun plant = RamuloInfo(dir.Path("lig/ANI.lig"));
  ASSERT_EQ(plant.exitCode, 0) << plant.out;
  EXPECT_FALSE(nlohmann::json::parse(plant.out).contains("frames")) << plant.out;
}

TEST(RamuloInfo, AFileThatCannotBeOpenedExitsOne) {
  for (const char* name : {"absent.lig", "absent.ani"}) {
    // The message goes to standard error: dropped here, it must leave standard output empty, and
    // the run below merges the two to find it.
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
    // The pair is tested first and taken whole, so \\xE9 gives a backslash and the text xE9, not
    // the byte E9.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      // In caf\xE9 the backslash is at 3 and the digits E9 at 5 and 6; the step of 3 with the
      // loop's own leaves i at 7, past the escape.
      bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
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
  // Each name as bytes and as expected text. Valid sequences of two, three and four bytes stay; a
  // lone continuation byte, an overlong slash (C0 AF), a surrogate (ED A0 80 is U+D800), a value
  // past the end (F4 90 80 80 is U+110000), the byte F5 and a sequence cut short are escaped byte
  // by byte. A C++ hex escape takes in all hex digits that follow, so the next character must not
  // be one.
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
  // The count line says 1 although eight names follow, and the test expects all eight frames.
  std::string list = "0 0 0 1 1 1\n1\n";
  for (const Name& n : names) list += n.bytes + "\n";
  const std::string ani = dir.Write(folder + "/lig/growth.ani", list);
  // A header of 80 zero bytes and no records, hence the organ count of 0 further down.
  const std::string lig = dir.Write(folder + "/lig/plant\xE9.lig", Bytes().Fill(80).Str());

  const ToolRun run = RamuloInfo(Quoted(ani));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const nlohmann::json info = nlohmann::json::parse(run.out);  // throws on bytes that are not UTF-8
  ASSERT_EQ(info["frames"].size(), std::size(names));
  const std::string prefixBytes = dir.Path(folder + "/lig/");
  const std::string prefixText = dir.Path("caf\\xE9/lig/");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string text = info["frames"][i].get<std::string>();
    EXPECT_EQ(text, prefixText + names[i].text) << i;
    EXPECT_EQ(PathBytes(text), prefixBytes + names[i].bytes) << i;
  }
  // Of the names in the list only the first exists as a file, the one written above.
  EXPECT_TRUE(std::filesystem::exists(PathBytes(info["frames"][0].get<std::string>())));

  // A plant in that folder, and the usage that states the rule.
  const ToolRun plant = RamuloInfo(Quoted(lig));
  EXPECT_EQ(plant.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(plant.out)["organCount"], 0);
  const ToolRun usage = RamuloInfo("2>&1");
  // Exit code 2 is for a call without a file, 1 for a file that cannot be read.
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.out.find("\\xHH"), std::string::npos) << usage.out;
}

TEST(RamuloInfo, SaysWhyAFileCannotBeReadInTheScenesWords) {
  TempDir dir;
  // Opening a pipe that has no writer would block, and /dev/zero never ends, so neither can be
  // read like a plain file. The tool must refuse both with the same words as for a missing file.
  ASSERT_EQ(::mkfifo(dir.Path("pipe.ani").c_str(), 0600), 0);
  const std::string cases[] = {dir.Path("pipe.ani"), dir.Path("absent.lig"), "/dev/zero"};
  for (const std::string& path : cases) {
    const ToolRun run = RamuloInfo(Quoted(path) + " 2>&1");
    EXPECT_EQ(run.exitCode, 1) << path;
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
    // Slurp throws when the example lacks a file the tool writes, so a missing file fails the test
    // as a different one does.
    EXPECT_EQ(Slurp(entry.path()), Slurp(kExample / rel)) << rel;
    ++files;
  }
  // Four frames with a .lig and a .dsp each, one list and two meshes make 11 files; without the
  // count, a run that wrote nothing would pass the loop.
  EXPECT_EQ(files, 4 * 2 + 1 + 2);
}

// Every file below root, by relative path, with its bytes.
std::map<std::string, std::string> Files(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), root).string()] = Slurp(entry.path());
  }
  return files;
}

// ramulo-sample with args in a child under a limit on resource, its
// standard error in errFile.
int RamuloSampleLimited(const std::vector<std::string>& args, int resource, rlim_t limit,
                        const std::string& errFile) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // From here to execv the code runs in the child. Exit code 126 means the set-up failed and 127
    // that the tool could not be started, so neither looks like the tool's own 1.
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    // Both the limit and the ignored signal below carry over execv, so they bind the tool while
    // the test process stays free of them.
    const rlimit cap{limit, limit};
    if (::setrlimit(resource, &cap) != 0) ::_exit(126);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the size limit fails instead of killing
    std::vector<char*> argv;
    std::string tool = RAMULO_SAMPLE;
    argv.push_back(tool.data());
    // execv wants writable strings, so the arguments are copied; argv points into the copies,
    // which must not grow or move after this.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RamuloSample, AWriteThatFailsMidwayLeavesNoPartialFileAndTheOldOnesUntouched) {
  TempDir dir;
  // An earlier data set, and a file of the user's own, in the output folder.
  ramulo::sample::Written old;
  std::string error;
  ASSERT_TRUE(ramulo::sample::WriteSamplePlant(dir.path() / "out", ramulo::sample::Options{}, &old, &error)) << error;
  dir.Write("out/lig/notes.txt", "mine");
  const auto before = Files(dir.path() / "out");
  ASSERT_EQ(before.size(), 4u * 2 + 1 + 2 + 1);

  // 20000 organs in 4 frames: the meshes and the first frame fit under
  // 200 kB a file, the second frame's .lig does not.
  const rlim_t kFileBytes = 200'000;
  // With an 80-byte header and 76 bytes an organ, 200000 bytes hold at most 2630 organs: 80 + 76 *
  // 2630 = 199960.
  const std::vector<std::string> args = {"--organs", "20000", "--frames", "4"};
  // The first folder holds an older set; the second does not exist, nor does its parent.
  for (const std::string out : {"out", "fresh/new"}) {
    std::vector<std::string> run = {dir.Path(out)};
    run.insert(run.end(), args.begin(), args.end());
    const std::string err = dir.Path("stderr.txt");
    EXPECT_EQ(RamuloSampleLimited(run, RLIMIT_FSIZE, kFileBytes, err), 1) << out;
    const std::string message = Slurp(err);
    EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
    EXPECT_NE(message.find("plant_02.lig"), std::string::npos) << message;
  }
  // Equal maps mean the same names with the same bytes, so a leftover temporary file would show
  // here too.
  EXPECT_EQ(Files(dir.path() / "out"), before);
  // Folders made for the run are gone with it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fresh"));

  // Without the limit the same run replaces the old set whole.
  ramulo::sample::Written written;
  ASSERT_TRUE(ramulo::sample::WriteSamplePlant(dir.path() / "out", {4, 20000, 1}, &written, &error)) << error;
  const auto after = Files(dir.path() / "out");
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after.at("lig/notes.txt"), "mine");
  EXPECT_NE(after.at("lig/plant_04.lig"), before.at("lig/plant_04.lig"));
  EXPECT_EQ(after.at("lig/plant_04.lig").size(), 80u + 76u * 20000u);
}

TEST(RamuloSample, WhatCannotFitIsRefusedBeforeAnythingIsWritten) {
  using ramulo::sample::Estimate;
  using ramulo::sample::WhyItCannotFit;
  // The estimate counts what the writer writes.
  const ramulo::sample::Needs small = Estimate(ramulo::sample::Options{});
  EXPECT_EQ(small.organsPerFrame, (std::vector<int64_t>{33, 113, 243, 400}));
  for (const auto& [frames, organs] : {std::pair{1, int64_t{1}}, {3, 2}, {7, 12345}, {4, 20000}}) {
    TempDir dir;
    ramulo::sample::Written written;
    std::string error;
    const ramulo::sample::Options options{frames, organs, 1};
    ASSERT_TRUE(ramulo::sample::WriteSamplePlant(dir.path(), options, &written, &error)) << error;
    const ramulo::sample::Needs needs = Estimate(options);
    EXPECT_EQ(needs.organsPerFrame, written.organsPerFrame) << organs;
    uint64_t disk = 0;
    for (const auto& [rel, bytes] : Files(dir.path())) disk += bytes.size();
    EXPECT_GE(needs.diskBytes, disk) << organs;
    // The estimate may exceed the real size by up to 4096 bytes a file: 7 frames make 2 * 7 + 3 =
    // 17 files and 69632 bytes of slack.
    EXPECT_LE(needs.diskBytes, disk + 4096 * (2 * frames + 3)) << organs;
  }

  const uint64_t kGiB = uint64_t{1} << 30;
  // At 76 bytes each, 100 million organs take 7.6 GB in the last frame alone, more than the 4 GiB
  // given in the cases below.
  const ramulo::sample::Needs huge = Estimate({4, 100'000'000, 1});
  struct Case {
    ramulo::sample::Room room;
    const char* says;
  } cases[] = {{{4 * kGiB, 1024 * kGiB}, "not enough memory"},
               {{1024 * kGiB, 4 * kGiB}, "not enough disk space"},
               {{1024 * kGiB, 1024 * kGiB}, ""}};
  for (const Case& c : cases) {
    const std::string why = WhyItCannotFit(huge, c.room);
    // Every string starts with the empty one, so the case that fits needs an exact comparison.
    if (*c.says == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(why.rfind(c.says, 0), 0u) << why;
    }
  }
}

TEST(RamuloSample, AHugeSetUnderAMemoryLimitIsRefusedAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not apply to a sanitizer build";
#else
  // 100 million organs under a 3 GiB address space: refused at once, and the
  // output folder is never made.
  const uint64_t kGiB = uint64_t{1} << 30;
  TempDir dir;
  const std::string err = dir.Path("stderr.txt");
  // The machine may have more memory than this, so the refusal has to come from the limit. Exit
  // code 1 with the tool's message shows that it did not die on a failed allocation.
  EXPECT_EQ(RamuloSampleLimited({dir.Path("out"), "--organs", "100000000"}, RLIMIT_AS, 3 * kGiB, err), 1);
  const std::string message = Slurp(err);
  EXPECT_EQ(message.rfind("ramulo-sample: not enough memory", 0), 0u) << message;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
#endif
}

TEST(RamuloSample, EveryMeshIndexNamesAVertexAndEveryTypeLoads) {
  const std::string lig = (kExample / "lig" / "plant_01.lig").string();
  CPlantScene scene;
  ASSERT_TRUE(scene.Load(lig, ramulo::DspPathFromLig(lig)));
  ASSERT_TRUE(scene.HasTypes());
  // These two types have a mesh; the fruit and the apex below load without one.
  for (int32_t id : {ramulo::sample::kInternode, ramulo::sample::kLeaf}) {
    const COrganType* type = scene.types.Find(id);
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(type->hasMesh);
    EXPECT_GT(type->mesh.polygonCount, 0);
    for (const MeshPolygon& p : type->mesh.polygons) {
      EXPECT_GE(p.cornerCount, 3);
      // A null here means that a corner names a vertex the mesh does not have.
      for (const PolygonCorner& c : p.corners) EXPECT_NE(type->mesh.Vertex(c.vertexIndex), nullptr);
    }
  }
  for (int32_t id : {ramulo::sample::kFruit, ramulo::sample::kApex}) {
    ASSERT_NE(scene.types.Find(id), nullptr);
    EXPECT_FALSE(scene.types.Find(id)->hasMesh);
  }
}

}  // namespace
}  // namespace tools_test
