/*
 * Checks how animation lists are parsed, applied to a scene and read from disk, and how the paths
 * of meshes, plants and frames are derived. The parsing tests go through Parse, which works on
 * text alone, while the reading tests write real files into a temporary folder. One test measures
 * heap use with PeakHeap, to hold the frame list to a few bytes per frame. Expected paths use
 * forward slashes, so several of the path checks are left out on Windows.
 */
#include "scene/animation_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_count.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"
#include "viewer_files.h"

namespace scene_test {

using namespace test_support;
namespace {

using ramulo::AnimationList;
using ramulo::FrameList;

AnimationList Parse(const std::string& text, const std::string& prefix = "p/lig/") {
  AnimationList list;
  // The stale frame shows whether parsing replaces the list's contents: if it only appended, each
  // comparison of frames would find this one in front.
  list.frameFiles.Add("left over from an earlier parse");
  EXPECT_TRUE(ramulo::ParseAnimationList(text, prefix, &list));
  return list;
}

std::vector<std::string> Paths(const FrameList& frames) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < frames.size(); ++i) paths.push_back(frames[i]);
  return paths;
}

// The header gives the three minima and then the three maxima, so -40 -40 0 40 40 120 puts 0 in
// minZ and 120 in maxZ. The prefix keeps the backslashes it was given; they turn into slashes when
// a frame's path is built.
TEST(AnimationList, TheExampleList) {
  const std::string prefix = ramulo::FramePrefix("D:\\runs\\p1\\lig\\growth.ani");
  EXPECT_EQ(prefix, "D:\\runs\\p1\\lig\\");
  const AnimationList list =
      Parse("# growth of p1\n-40 -40 0 40 40 120\n3\nday10.lig\nday20.lig\nday30.lig\n", prefix);
  ASSERT_TRUE(list.HasBox());
  const BoundingBox box = list.Box();
  EXPECT_EQ(box.minX, -40);
  EXPECT_EQ(box.maxX, 40);
  EXPECT_EQ(box.minY, -40);
  EXPECT_EQ(box.maxY, 40);
  EXPECT_EQ(box.minZ, 0);
  EXPECT_EQ(box.maxZ, 120);
#ifndef _WIN32
  EXPECT_EQ(Paths(list.frameFiles), (std::vector<std::string>{"D:/runs/p1/lig/day10.lig", "D:/runs/p1/lig/day20.lig",
                                                       "D:/runs/p1/lig/day30.lig"}));
#endif
}

TEST(AnimationList, ParseStates) {
  struct Case {
    const char* name;
    const char* text;
    // Counts the numbers read before the first word that is not one: "1 2 x 4 5 6" gives 2,
    // although three more numbers follow. Only a count of 6 makes a box.
    int headerValues;
    std::vector<std::string> frames;
  } cases[] = {
      {"comments anywhere", "#a\n1 2 3 4 5 6\n#b\n7\n#c\nf1.lig\n#d\nf2.lig\n#e", 6, {"p/lig/f1.lig", "p/lig/f2.lig"}},
      {"header and count only", "1 2 3 4 5 6\n2\n", 6, {}},
      {"comments only", "# nothing\n#\n", 0, {}},
      {"empty name line", "1 2 3 4 5 6\n2\nf1.lig\n\nf2.lig\n", 6, {"p/lig/f1.lig", "p/lig/", "p/lig/f2.lig"}},
      {"two words", "1 2 3 4 5 6\n1\n  f1.lig  and more\n", 6, {"p/lig/f1.lig"}},
      {"the count limits nothing", "1 2 3 4 5 6\n1\na\nb\nc\n", 6, {"p/lig/a", "p/lig/b", "p/lig/c"}},
      {"a blank before # is data", "1 2 3 4 5 6\n1\n #x\n", 6, {"p/lig/#x"}},
      {"short header", "1 2 3 4\n1\na\n", 4, {"p/lig/a"}},
      {"word in the header", "1 2 x 4 5 6\n1\na\n", 2, {"p/lig/a"}},
      {"no infinities", "-1 .5 -.5e1 +4 inf 6\n1\na\n", 4, {"p/lig/a"}},
      {"empty header line", "\n1\na\n", 0, {"p/lig/a"}},
      {"windows line ends", "#c\r\n1 2 3 4 5 6\r\n2\r\nf1.lig\r\n\r\nsub\\f2.lig\r\n", 6,
       {"p/lig/f1.lig", "p/lig/", "p/lig/sub/f2.lig"}},
      {"no final line end", "1 2 3 4 5 6\n1\nlast.lig", 6, {"p/lig/last.lig"}},
  };
  // Comment lines aside, the first line is the header, the second the count and each later one a
  // frame. In "\n1\na\n" the empty line is thus a header of no values, 1 is the count and a is the
  // sole frame. A frame's name is the first word of its line, and an empty line gives the bare
  // prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AnimationList list = Parse(c.text);
    EXPECT_EQ(list.headerValues, c.headerValues);
    EXPECT_EQ(list.HasBox(), c.headerValues == 6);
#ifndef _WIN32
    EXPECT_EQ(Paths(list.frameFiles), c.frames);
#endif
  }
  // Both a list of comments and an empty header line give zero header values; headerLineSeen
  // records whether a header line was there at all.
  const AnimationList onlyComments = Parse("#\n");
  EXPECT_FALSE(onlyComments.headerLineSeen);
  EXPECT_TRUE(onlyComments.Box().IsEmpty());
  const AnimationList shortHeader = Parse("1 2 3 4\n");
  EXPECT_TRUE(shortHeader.headerLineSeen);
  EXPECT_EQ(shortHeader.header[3], 4.0f);
  EXPECT_TRUE(shortHeader.Box().IsEmpty());
}

// The box starts with values of its own, so a refused header that still wrote to it would show.
// Three numbers are refused and leave box, scene and fixedBox alone; six set both boxes and fix
// the scene's, which keeps later records from growing it.
TEST(AnimationList, ApplyingSetsBothBoxesOnlyForAWholeHeader) {
  CPlantScene scene;
  BoundingBox animBox;
  animBox.Set(9, 9, 9, 10, 10, 10);
  EXPECT_FALSE(ramulo::ApplyAnimationBox(Parse("1 2 3\n"), &animBox, &scene));
  EXPECT_EQ(animBox.minX, 9);
  EXPECT_TRUE(scene.box.IsEmpty());
  EXPECT_FALSE(scene.fixedBox);

  EXPECT_TRUE(ramulo::ApplyAnimationBox(Parse("-1 -2 -3 1 2 3\n"), &animBox, &scene));
  for (const BoundingBox* b : {&animBox, &scene.box}) {
    EXPECT_EQ(b->minX, -1);
    EXPECT_EQ(b->minY, -2);
    EXPECT_EQ(b->minZ, -3);
    EXPECT_EQ(b->maxX, 1);
    EXPECT_EQ(b->maxY, 2);
    EXPECT_EQ(b->maxZ, 3);
  }
  EXPECT_TRUE(scene.fixedBox);
}

TEST(AnimationList, ReadsAFileWithThePrefixOfItsPath) {
  TempDir dir;
  const std::string text = "0 0 0 1 1 1\n2\na.lig\nb.lig\n";
  AnimationList list;
  ASSERT_TRUE(ramulo::ReadAnimationList(dir.Write("run/lig/growth.ani", text), &list));
  EXPECT_EQ(Paths(list.frameFiles), (std::vector<std::string>{dir.Path("run/lig/a.lig"), dir.Path("run/lig/b.lig")}));
  // Without a lig folder the frames are beside the list.
  ASSERT_TRUE(ramulo::ReadAnimationList(dir.Write("anims/growth.ani", text), &list));
  EXPECT_EQ(list.frameFiles[0], dir.Path("anims/a.lig"));

  // Known contents go in first because a failed read must leave the list as it was. The two
  // failures differ: absent.ani does not exist, while anims is a folder, made by the write above,
  // and cannot be read as a file.
  list.frameFiles = FrameList("kept/");
  list.frameFiles.Add("x");
  EXPECT_FALSE(ramulo::ReadAnimationList(dir.Path("absent.ani"), &list));
  EXPECT_FALSE(ramulo::ReadAnimationList(dir.Path("anims"), &list));
  EXPECT_EQ(Paths(list.frameFiles), (std::vector<std::string>{"kept/x"}));
}

TEST(AnimationList, TakesASmallMultipleOfItsFileEvenForOneByteLines) {
  // An empty line is a frame (the prefix alone), so a list of line ends
  // holds a frame per byte: each must cost a few bytes, not a path.
  constexpr std::size_t kLines = std::size_t{1} << 21;
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {{"empty lines", "\n"}, {"one-letter names", "a\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string text = "0 0 0 1 1 1\n1\n";
    // Reserving the whole size avoids repeated regrowth while two million lines are appended.
    text.reserve(text.size() + kLines * c.line.size());
    for (std::size_t i = 0; i < kLines; ++i) text += c.line;
    const std::string path = dir.Write("a folder of a long name, as data sets have/lig/growth.ani", text);
    AnimationList list;
    std::size_t peak = 0;
    std::ptrdiff_t held = 0;
    {
      // The text and path are allocated before this point and so are not counted. The figures are
      // copied out while heap is alive, and held is taken after the read has returned, when its
      // working memory should be gone.
      PeakHeap heap;
      ASSERT_TRUE(ramulo::ReadAnimationList(path, &list));
      peak = heap.Peak();
      held = heap.Now();
    }
    ASSERT_EQ(list.frameFiles.size(), kLines);
    // Drops the line end, leaving an empty name or "a" to append to the prefix.
    const std::string name = c.line.substr(0, c.line.size() - 1);
    EXPECT_EQ(list.frameFiles[0], dir.Path("a folder of a long name, as data sets have/lig/" + name));
    EXPECT_EQ(list.frameFiles.back(), list.frameFiles[0]);
    // The file's text while it is parsed, four bytes per frame, the names.
    EXPECT_LE(peak, 6 * text.size()) << peak;
    // For empty lines the text is about one byte per frame, so the limits are about 6 bytes at the
    // peak and 5 held. The folder's part of the prefix alone is over 40 characters, so storing a
    // full path per frame would go far beyond them.
    EXPECT_LE(static_cast<std::size_t>(held), 5 * text.size()) << held;
    // The list's own account of its memory must cover at least nine tenths of what the counter
    // saw.
    EXPECT_GE(list.frameFiles.HeapBytes(), static_cast<std::size_t>(held) * 9 / 10);
  }
}

TEST(PathRules, MeshDspAndFramePaths) {
#ifdef _WIN32
  GTEST_SKIP() << "the expectations are written with Linux separators";
#else
  struct MeshCase {
    const char* dsp;
    const char* name;
    const char* mesh;
  } meshCases[] = {
      {"D:\\runs\\p1\\lig\\day30.dsp", "leaf.smb", "D:/runs/p1/smb/leaf.smb"},
      {"/data/p1/lig/day30.dsp", "leaf.smb", "/data/p1/smb/leaf.smb"},
      {"/data/p1\\lig/day30.dsp", "leaf.smb", "/data/p1/smb/leaf.smb"},
      {"/a/lig/b/lig/day.dsp", "leaf.smb", "/a/lig/b/smb/leaf.smb"},
      {"/data/p1/lig/day30.dsp", "organs\\leaf.smb", "/data/p1/smb/organs/leaf.smb"},
      {"day30.dsp", "leaf.smb", "smb/leaf.smb"},
      {"/data/LIG/day30.dsp", "leaf.smb", "smb/leaf.smb"},
      {"/data/blig/day30.dsp", "leaf.smb", "smb/leaf.smb"},
      {"/data/ligs/day30.dsp", "leaf.smb", "smb/leaf.smb"},
  };
  // The last folder named exactly lig is replaced by smb and whatever followed it is dropped, so
  // /a/lig/b/lig/day.dsp leads to /a/lig/b/smb. LIG, blig and ligs do not match, and without a
  // match the result is a relative smb folder.
  for (const MeshCase& c : meshCases) EXPECT_EQ(ramulo::MeshPath(c.dsp, c.name), c.mesh) << c.dsp << " " << c.name;

  EXPECT_EQ(ramulo::DspPathFromLig("/d/p1/lig/day30.lig"), "/d/p1/lig/day30.dsp");
  EXPECT_EQ(ramulo::DspPathFromLig("D:\\p\\day30.LIG"), "D:\\p\\day30.dsp");
  // The last four characters give way to .dsp, whatever their case; a name of only three must
  // leave nothing in front instead of running past its start.
  EXPECT_EQ(ramulo::DspPathFromLig("abc"), ".dsp");

  EXPECT_EQ(ramulo::FramePrefix("/d/p1/lig/growth.ani"), "/d/p1/lig/");
  EXPECT_EQ(ramulo::FramePrefix("/d/lig/p1/lig/growth.ani"), "/d/lig/p1/lig/");
  EXPECT_EQ(ramulo::FramePrefix("/d/anims/growth.ani"), "/d/anims/");
  EXPECT_EQ(ramulo::FramePrefix("C:\\anims\\growth.ani"), "C:\\anims\\");
  // Without a separator there is no folder to keep, so frames are named relative to the working
  // folder.
  EXPECT_EQ(ramulo::FramePrefix("growth.ani"), "");
  EXPECT_EQ(ramulo::FramePath("C:\\p\\lig\\", "sub\\day.lig"), "C:/p/lig/sub/day.lig");
#endif
}

// The tools take a file for an animation list by its extension, in any case
// (lists written on Windows may carry it in capitals), and nothing else.
TEST(PathRules, AnAnimationListIsAnyCaseOfDotAni) {
  const struct {
    const char* path;
    bool list;
  } cases[] = {
      {"growth.ani", true},       {"lig/GROWTH.ANI", true}, {"Growth.Ani", true},
      {"C:\\runs\\day.aNI", true}, {".ani", true},           {"plant.lig", false},
      {"growth.ani.lig", false},  {"growth.anim", false},   {"growthani", false},
      {"ani", false},             {"", false},              {"growth.an", false},
  };
  // The ending must be the final four characters, dot included: .ani alone passes, growth.ani.lig
  // does not, and shorter names such as ani or the empty one must be handled without reading
  // before their start.
  for (const auto& c : cases) EXPECT_EQ(ramulo::HasAnimationExtension(c.path), c.list) << c.path;
}

}  // namespace
}  // namespace scene_test
