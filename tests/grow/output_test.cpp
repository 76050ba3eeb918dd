// The grown plant's files where they land: a link at an output path is
// replaced, never followed; an empty path is refused; a run that fails (a
// file past the size the system allows) or is killed mid-write leaves the
// previous run whole, and one that succeeds replaces it whole, its stale
// frames gone and a user's own files kept; an organ placed past the viewers'
// range is left out, so that the list's box and the .glb stay in float range.
// The viewer's own readers judge the files.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "builds.h"
#include "glb.h"
#include "grow.h"
#include "limited_child.h"
#include "plant.h"
#include "plant_files.h"
#include "scene/animation_list.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"
#include "simulation.h"

namespace grow_test {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, the same as an empty file. The comparisons
// below are against known text, so a missing file fails them. A link is followed, so the bytes are
// its target's.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. An existing file is cut to the new text.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A scratch folder of its own for each use.
fs::path Scratch(const std::string& name) {
  // The folder lies under the working directory, and whatever an earlier run left there goes
  // first. Removal takes a link itself and not its target, which matters for the cases that put
  // links here. Two uses of one name would wipe each other, so callers keep their names distinct.
  const fs::path dir = fs::current_path() / "grow-output" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Every entry under dir, links as links, by relative path: its bytes, "<dir>"
// or "-> target".
std::map<std::string, std::string> Tree(const fs::path& dir, bool hidden = true) {
  std::map<std::string, std::string> out;
  // The iterator does not descend through links to folders by default, so what lies behind such a
  // link is not listed.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (!hidden && it->path().filename().string()[0] == '.') {
      // Skipping the hidden folder's own entry is not enough: the files inside it need not start
      // with a dot, and without this they would still be listed.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // The link test has to come first, because is_directory follows links and would report a link
    // to a folder as a folder.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<dir>";
    else
      out[rel] = ReadBytes(it->path());
  }
  return out;
}

// The realistic plant simulated once, grown with the default geometry and with another.
struct Realistic {
  // The simulation is kept beside the growths because GrowInto takes the simulation, while the
  // other writers take a growth's cycles and geometry.
  std::unique_ptr<pk::sim::Simulation> sim;
  pk::grow::Growth growth, turned;
};
const Realistic& TheRealistic() {
  // Built on the first call and shared, read-only, by the tests that follow, so the simulation
  // runs once. If the build throws, the static stays uninitialised and the next call tries again.
  static const Realistic realistic = [] {
    Realistic r;
    std::string error;
    scihost::Plugin* plugin = pk::builds::Load(scihost::Build::Linux, &error);
    if (!plugin) throw std::runtime_error(error);
    r.sim = std::make_unique<pk::sim::Simulation>(*plugin, pk::plant::Realistic());
    if (!r.sim->RunAll(&error)) throw std::runtime_error(error);
    r.growth = pk::grow::GrowAll(*r.sim);
    pk::grow::Geometry turned = pk::grow::Geometry::Defaults();
    // Only the insertion at each age changes; the plant and the sizes are those of the first
    // growth. The two growths thus give different bytes for a frame, which lets a test tell which
    // run wrote a file.
    for (auto& age : turned.ages) age.insertion = 30;
    r.turned = pk::grow::GrowAll(r.sim->plant(), pk::grow::SizesOf(*r.sim), turned, r.sim->N());
    return r;
  }();
  return realistic;
}

// The small plant's growth (6 cycles).
pk::grow::Growth SmallGrowth() {
  // Simulated anew on each call, with the build the plant itself names, where the realistic plant
  // is given the Linux one.
  std::string error;
  pk::plant::Plant plant;
  if (!pk::plant::Load(PK_SMALL_PLANT, &plant, &error)) throw std::runtime_error(error);
  scihost::Plugin* plugin = pk::builds::Load(plant.build, &error);
  if (!plugin) throw std::runtime_error(error);
  pk::sim::Simulation sim(*plugin, plant);
  if (!sim.RunAll(&error)) throw std::runtime_error(error);
  return pk::grow::GrowAll(sim);
}

// The animation in dir as the viewer reads it: its frames' names and each one's organ count.
std::vector<std::pair<std::string, int>> ViewerReads(const fs::path& dir) {
  ramulo::AnimationList list;
  // A list that cannot be read gives no frames, which cannot equal the expected frames of a growth
  // that has cycles.
  if (!ramulo::ReadAnimationList((dir / "lig" / "growth.ani").string(), &list)) return {};
  std::vector<std::pair<std::string, int>> frames;
  for (std::size_t i = 0; i < list.frameFiles.size(); ++i) {
    // A new scene for each frame, so that a frame that fails to load cannot show the count of the
    // one before it.
    CPlantScene scene;
    const std::string lig = list.frameFiles[i];
    // A frame that does not load, or loads without organ types, counts as -1. No expected count is
    // negative, so it shows up as a mismatch on that frame's name.
    frames.emplace_back(fs::path(lig).filename().string(),
                        scene.Load(lig, ramulo::DspPathFromLig(lig)) && scene.HasTypes() ? scene.organCount : -1);
  }
  return frames;
}

// The counterpart of ViewerReads, taken from the growth in memory: the same names in cycle order,
// with the number of records as the organ count. Comparing the two checks the frames' order and
// number as well as their contents.
std::vector<std::pair<std::string, int>> Expected(const pk::grow::Growth& g) {
  std::vector<std::pair<std::string, int>> frames;
  for (const auto& c : g.cycles)
    frames.emplace_back(pk::grow::CycleName(c.cycle) + ".lig", static_cast<int>(c.records.size()));
  return frames;
}

// Each case puts a link where a writer is about to write, runs the writer, then looks at both
// ends: the target outside must be untouched, and the path must hold a real file or folder. The
// lambdas give the writers one signature, with dir as the root that the table's link paths are
// relative to.
TEST(GrowOutput, ALinkAtAnOutputPathIsReplacedNotFollowed) {
  const Realistic& r = TheRealistic();
  const auto& g = r.growth;
  using Write = std::function<bool(const fs::path& dir, std::string* error)>;
  const Write animation = [&](const fs::path& dir, std::string* error) {
    return pk::grow::WriteAnimation(dir.string(), g.cycles, g.geometry, error);
  };
  const Write growInto = [&](const fs::path& dir, std::string* error) {
    pk::grow::Written written;
    return pk::grow::GrowInto(*r.sim, dir.string(), true, &written, error);
  };
  const Write glbCycles = [&](const fs::path& dir, std::string* error) {
    return pk::grow::WriteGlbPerCycle((dir / "glb").string(), g.cycles, g.geometry, error);
  };
  const Write oneLig = [&](const fs::path& dir, std::string* error) {
    return pk::grow::WriteLig((dir / "plant.lig").string(), g.cycles.back(), g.geometry, error);
  };
  const Write oneGlb = [&](const fs::path& dir, std::string* error) {
    return pk::grow::WriteGlb((dir / "plant.glb").string(), g.cycles.back(), g.geometry, error);
  };
  const Write symbols = [&](const fs::path& dir, std::string* error) {
    return pk::grow::WriteSymbols((dir / "smb").string(), g.geometry, error);
  };
  struct Case {
    const char* writer;
    // A pointer to one of the lambdas above and not a copy, so that the end of the loop can tell
    // by address which writer ran.
    const Write* write;
    const char* link;   // the output path made a link, to a file or (folder) to a folder outside
    bool folder;
  };
  const Case cases[] = {
      {"the animation", &animation, "lig/cycle_01.lig", false},
      {"the animation", &animation, "lig/cycle_20.dsp", false},
      {"the animation", &animation, "lig/growth.ani", false},
      {"the animation", &animation, "smb/leaf.smb", false},
      {"the animation", &animation, "lig", true},
      {"the animation", &animation, "smb", true},
      {"a grow into a folder", &growInto, "lig/cycle_02.lig", false},
      {"a grow into a folder", &growInto, "glb/cycle_01.glb", false},
      {"a grow into a folder", &growInto, "glb", true},
      {"the .glb of every cycle", &glbCycles, "glb/cycle_03.glb", false},
      {"one .lig", &oneLig, "plant.lig", false},
      {"one .lig", &oneLig, "plant.dsp", false},
      {"one .glb", &oneGlb, "plant.glb", false},
      {"the meshes", &symbols, "smb/fruit.smb", false},
  };
  // Numbers the scratch folders, link-0 to link-13 for the fourteen cases, since several cases
  // share a writer.
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = std::string(c.writer) + ", a link at " + c.link;
    const fs::path base = Scratch("link-" + std::to_string(k++));
    const fs::path dir = base / "out", victim = base / "victim";
    // All three folders exist beforehand, so that a link to a file has a parent to sit in,
    // whichever one the case names.
    fs::create_directories(dir / "lig");
    fs::create_directories(dir / "smb");
    fs::create_directories(dir / "glb");
    if (c.folder) {
      fs::create_directories(victim);
      WriteText(victim / "keep.txt", "the victim's own");
      // The folder just made is still empty, so a plain remove takes it away. The link could not
      // be created while something stood at that path.
      fs::remove(dir / c.link);
      fs::create_directory_symlink(victim, dir / c.link);
    } else {
      WriteText(victim, "the victim's own");
      fs::create_symlink(victim, dir / c.link);
    }
    std::string error;
    ASSERT_TRUE((*c.write)(dir, &error)) << name << ": " << error;
    // The victim is as it was, and the path holds what was written.
    if (c.folder) {
      // The whole tree is compared, not just keep.txt, so a frame written through the link into
      // the victim would show as an extra entry.
      EXPECT_EQ(Tree(victim), (std::map<std::string, std::string>{{"keep.txt", "the victim's own"}})) << name;
      // symlink_status looks at the path itself. Plain status would follow a surviving link to the
      // victim and pass.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / c.link))) << name;
    } else {
      EXPECT_EQ(ReadBytes(victim), "the victim's own") << name;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.link))) << name;
      EXPECT_GT(fs::file_size(dir / c.link), 0u) << name;
    }
    // Only these two writers produce the list and frames that ViewerReads needs; the others write
    // single files, meshes or .glb files.
    if (c.write == &animation || c.write == &growInto) {
      EXPECT_EQ(ViewerReads(dir), Expected(g)) << name;
    }
  }
}

// The messages are compared whole, and they differ by what the path stands for: an output folder,
// a folder of .glb files, or a single file.
TEST(GrowOutput, AnEmptyPathIsRefused) {
  const Realistic& r = TheRealistic();
  const auto& g = r.growth;
  std::string error;
  EXPECT_FALSE(pk::grow::WriteAnimation("", g.cycles, g.geometry, &error));
  EXPECT_EQ(error, "an output folder expected, got an empty path");
  pk::grow::Written written;
  EXPECT_FALSE(pk::grow::GrowInto(*r.sim, "", true, &written, &error));
  EXPECT_EQ(error, "an output folder expected, got an empty path");
  EXPECT_FALSE(pk::grow::WriteGlbPerCycle("", g.cycles, g.geometry, &error));
  EXPECT_EQ(error, "a folder expected, got an empty path");
  EXPECT_FALSE(pk::grow::WriteGlb("", g.cycles[0], g.geometry, &error));
  EXPECT_EQ(error, "a file path expected, got an empty one");
  EXPECT_FALSE(pk::grow::ReplaceFile("", {"x"}, &error));
  EXPECT_EQ(error, "a file path expected, got an empty one");
}

// A first run completes in this process, then a second one into the same folder runs in a child
// that may not write a file past 1 MB. The folder is compared before and after. The child is
// forked, so it has the simulation and both growths already in memory.
TEST(GrowOutput, ARunThatFailsOrIsKilledLeavesThePreviousOneWhole) {
  const Realistic& r = TheRealistic();
  // The second run's frames differ from the first's, and its last ones are
  // larger than the files the child may write (1 MB).
  ASSERT_NE(pk::grow::LigBytes(r.turned.cycles[3], r.turned.geometry),
            pk::grow::LigBytes(r.growth.cycles[3], r.growth.geometry));
  // Without this the second run might fit under the limit and finish, and there would be no
  // interruption to test. The bound is 1048576 bytes, the same as the child's fileBytes.
  ASSERT_GT(r.turned.cycles.back().records.size() * sizeof(pk::grow::Record), std::size_t{1} << 20);
  struct Case {
    const char* name;
    bool killed;
    bool glb;
  };
  for (const Case& c : {Case{"the disk full", false, false}, Case{"killed mid-write", true, false},
                        Case{"a grow with .glb files, the disk full", false, true},
                        Case{"a grow with .glb files, killed mid-write", true, true}}) {
    // Gives interrupted-full, interrupted-killed and the same two with -glb, one folder for each
    // case.
    const fs::path dir = Scratch(std::string("interrupted-") + (c.killed ? "killed" : "full") + (c.glb ? "-glb" : ""));
    std::string error;
    if (c.glb) {
      pk::grow::Written first;
      ASSERT_TRUE(pk::grow::GrowInto(*r.sim, dir.string(), true, &first, &error)) << error;
    } else {
      ASSERT_TRUE(pk::grow::WriteAnimation(dir.string(), r.growth.cycles, r.growth.geometry, &error)) << error;
    }
    // Hidden entries are included here, while the killed case compares against a listing without
    // them. The two can only match if the completed first run left nothing hidden.
    const auto before = Tree(dir);
    const ChildEnd end = RunInChild(
        [&](std::string* said) {
          bool ok;
          if (c.glb) {
            // The same run: its .glb files are the ones too large.
            pk::grow::Written second;
            // The child's said doubles as the writer's error string, so the message travels back
            // through the pipe and can be checked as end.said.
            ok = pk::grow::GrowInto(*r.sim, dir.string(), true, &second, said);
          } else {
            ok = pk::grow::WriteAnimation(dir.string(), r.turned.cycles, r.turned.geometry, said);
          }
          return ok ? 0 : 1;
        },
        {.cpuSeconds = 60, .fileBytes = rlim_t{1} << 20, .killedPastFileBytes = c.killed});
    if (c.killed) {
      // With killedPastFileBytes the signal keeps its default action and ends the child during the
      // write. Otherwise it is ignored, and the write fails with an error the writer can report.
      EXPECT_EQ(end.signal, SIGXFSZ) << c.name << ": exit " << end.exitCode << ", " << end.said;
      // What a reader sees is the first run; the killed one's folders stay hidden.
      EXPECT_EQ(Tree(dir, false), before) << c.name;
    } else {
      EXPECT_EQ(end.exitCode, 1) << c.name << ": " << end.said;
      EXPECT_NE(end.said.find("cannot write " + dir.string()), std::string::npos) << c.name << ": " << end.said;
      // The system's text for EFBIG, which shows that the size limit stopped the run and not some
      // other failure.
      EXPECT_NE(end.said.find(": File too large"), std::string::npos) << c.name << ": " << end.said;
      // Hidden entries count here: a run that fails but lives on must also remove its own
      // temporary files, which a killed one has no chance to do.
      EXPECT_EQ(Tree(dir), before) << c.name << ": nothing left behind";
    }
    EXPECT_EQ(ViewerReads(dir), Expected(r.growth)) << c.name;
  }
}

// A long animation is replaced by a six-cycle one, with the user's files added in between. A frame
// of the first run that survived would show as an extra name.
TEST(GrowOutput, ARunReplacesThePreviousOneWholeAndKeepsTheUsersFiles) {
  const Realistic& r = TheRealistic();
  const pk::grow::Growth small = SmallGrowth();
  ASSERT_EQ(small.cycles.size(), 6u);
  const fs::path dir = Scratch("replaced");
  std::string error;
  ASSERT_TRUE(pk::grow::WriteAnimation(dir.string(), r.growth.cycles, r.growth.geometry, &error)) << error;
  ASSERT_TRUE(pk::grow::WriteGlbPerCycle((dir / "glb").string(), r.growth.cycles, r.growth.geometry, &error)) << error;
  // Two of these carry the extensions the writers use themselves, .smb and .glb, so clearing stale
  // output by extension alone would lose them. Each file's text is its own path, which the last
  // line checks.
  const char* const mine[] = {"lig/notes.txt", "smb/mine.smb", "glb/notes.txt", "glb/plant.glb"};
  for (const char* file : mine) WriteText(dir / file, file);
  ASSERT_TRUE(pk::grow::WriteAnimation(dir.string(), small.cycles, small.geometry, &error)) << error;
  ASSERT_TRUE(pk::grow::WriteGlbPerCycle((dir / "glb").string(), small.cycles, small.geometry, &error)) << error;
  EXPECT_EQ(ViewerReads(dir), Expected(small));
  std::set<std::string> names;
  // Hidden entries are listed too, so a temporary file or folder left by either run would break
  // the comparison.
  for (const auto& [path, bytes] : Tree(dir)) names.insert(path);
  std::set<std::string> want = {"lig", "smb", "glb", "lig/growth.ani", "lig/notes.txt", "smb/mine.smb",
                                "glb/notes.txt", "glb/plant.glb", "smb/leaf.smb", "smb/internode.smb",
                                "smb/fruit.smb"};
  // Each pattern is split after its fourth character and the frame's name goes between: "lig/.dsp"
  // becomes "lig/", the cycle's name, then ".dsp". This relies on folder names of three letters.
  // Cycles are numbered from 0, so 0 to 5 name the six frames.
  for (int c = 0; c < 6; ++c)
    for (const char* file : {"lig/.lig", "lig/.dsp", "glb/.glb"})
      want.insert(std::string(file, 4) + pk::grow::CycleName(c) + (file + 4));
  EXPECT_EQ(names, want);
  for (const char* file : mine) EXPECT_EQ(ReadBytes(dir / file), file);
}

TEST(GrowOutput, OrgansPlacedPastTheViewersRangeLeaveTheBoxAndTheGlbInFloatRange) {
  // The realistic plant's internodes 1e29 times as long: the stem passes the
  // range within a few units.
  const Realistic& r = TheRealistic();
  pk::grow::Geometry far = pk::grow::Geometry::Defaults();
  for (auto& o : far.organs)
    if (o.draw == pk::grow::Draw::Internode) o.length.scale *= 1e29;
  const pk::grow::Growth g = pk::grow::GrowAll(r.sim->plant(), pk::grow::SizesOf(*r.sim), far, r.sim->N());
  const auto& last = g.cycles.back();
  // Together with the next check this makes sure the case is a mixed one: some organs are kept and
  // some are left out. With either count at zero the checks below would prove little.
  EXPECT_GT(last.records.size(), 0u);
  EXPECT_GT(last.Beyond(), 0u);
  const fs::path dir = Scratch("far");
  std::string error;
  ASSERT_TRUE(pk::grow::WriteAnimation(dir.string(), g.cycles, g.geometry, &error)) << error;
  ramulo::AnimationList list;
  ASSERT_TRUE(ramulo::ReadAnimationList((dir / "lig" / "growth.ani").string(), &list));
  ASSERT_TRUE(list.HasBox());
  for (float v : list.header) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e30f) << v;
  // The lower bound matters as much as the upper: a box that had shrunk to nothing would also be
  // finite and within 1e30.
  EXPECT_GT(list.header[5], 1e29f);  // the box reaches up to the range
  // The viewer's counts match the kept records, so the organs left out are missing from the files
  // and not merely from the box.
  EXPECT_EQ(ViewerReads(dir), Expected(g));
  ASSERT_TRUE(pk::grow::WriteGlb((dir / "far.glb").string(), last, g.geometry, &error)) << error;
#ifdef PK_GLTF_VALIDATE
  // The validator's output goes to a log so that a failure can print it. The quotes keep paths
  // with spaces in one piece.
  const std::string log = (dir / "validate.log").string();
  const int status = std::system((std::string(PK_GLTF_VALIDATE) + " '" + (dir / "far.glb").string() + "' > '" + log +
                                  "' 2>&1").c_str());
  // std::system gives a wait status, not an exit code, so a normal exit is checked before the code
  // is taken from it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(log);
#endif
}

}  // namespace
}  // namespace grow_test
