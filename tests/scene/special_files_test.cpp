// Paths that name something other than a regular file: a FIFO, a device, a
// folder. Every reader takes them for files that cannot be opened, at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "scene/animation_list.h"
#include "scene/organ_type.h"
#include "scene/plant_scene.h"
#include "scene/symbol_mesh.h"
#include "viewer_files.h"

namespace scene_test {

using namespace test_support;
namespace {

// Runs load and says whether it waited on the FIFO at fifo: an ordinary open
// of a FIFO with no writer waits for one. Should load still be running after
// a few seconds, a writer comes and goes at once; its open succeeds only when
// a reader holds the FIFO open, and then releases it, so that a wrong reader
// shows as a failure rather than hanging the suite.
bool WaitedForAWriter(const std::string& fifo, const std::function<void()>& load) {
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  bool waited = false;
  std::thread writer([&] {
    std::unique_lock lock(m);
    if (done.wait_for(lock, std::chrono::seconds(3), [&] { return finished; })) return;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      waited = true;
      ::close(fd);
    }
  });
  load();
  {
    std::lock_guard lock(m);
    finished = true;
  }
  done.notify_one();
  writer.join();
  return waited;
}

// A path from the smb folder of dir up to the root, with sep between its
// parts: ".." past the root stays at the root.
std::string UpToRoot(const std::filesystem::path& dir, char sep) {
  std::string up;
  for (const auto& part : dir) {
    (void)part;
    up += std::string("..") + sep;
  }
  return up + ".." + sep;
}

TEST(SpecialFiles, AFifoCannotBeOpenedAndNothingWaitsForAWriter) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "lig");
  std::filesystem::create_directories(dir.path() / "smb");
  for (const char* name : {"lig/p.lig", "lig/p.dsp", "lig/growth.ani", "smb/pipe.smb"}) {
    ASSERT_EQ(::mkfifo(dir.Path(name).c_str(), 0600), 0) << name;
  }
  const std::string lig = dir.Path("lig/p.lig");
  const std::string dsp = dir.Path("lig/p.dsp");
  const std::string ani = dir.Path("lig/growth.ani");
  const std::string pipe = dir.Path("smb/pipe.smb");

  {
    CPlantScene scene;
    bool loaded = true;
    EXPECT_FALSE(WaitedForAWriter(lig, [&] { loaded = scene.Load(lig, dsp); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kCannotOpen);
  }
  {
    COrganTypeDict dict;
    bool loaded = true;
    EXPECT_FALSE(WaitedForAWriter(dsp, [&] { loaded = dict.Load(dsp); }));
    EXPECT_FALSE(loaded);
  }
  {
    ramulo::AnimationList list;
    ramulo::LoadStatus status = ramulo::LoadStatus::kOk;
    bool read = true;
    EXPECT_FALSE(WaitedForAWriter(ani, [&] { read = ramulo::ReadAnimationList(ani, &list, &status); }));
    EXPECT_FALSE(read);
    EXPECT_EQ(status, ramulo::LoadStatus::kCannotOpen);
  }
  {
    // A dictionary whose mesh is the FIFO: the mesh cannot be opened, so the
    // dictionary is discarded; the plant still loads, skeleton only.
    const std::string goodDsp = dir.Write("lig/q.dsp", "organtype 1 1 pipe.smb 0 1 0\n");
    const std::string goodLig = dir.Write("lig/q.lig", Bytes().Fill(80 + 76).Str());
    CPlantScene scene;
    bool loaded = false;
    EXPECT_FALSE(WaitedForAWriter(pipe, [&] { loaded = scene.Load(goodLig, goodDsp); }));
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(scene.HasTypes());
    EXPECT_EQ(scene.types.types.GetCount(), 0);
  }
}

TEST(SpecialFiles, AMeshNameLeadingToADeviceCannotBeOpenedInEitherSeparator) {
  if (!std::filesystem::is_character_file("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  TempDir dir;
  const std::string lig = dir.Write("lig/p.lig", Bytes().Fill(80 + 76 * 2).Str());
  dir.Write("smb/leaf.smb", TriangleMesh(1));
  for (char sep : {'/', '\\'}) {
    SCOPED_TRACE(std::string(1, sep));
    const std::string device = UpToRoot(dir.path(), sep) + "dev" + sep + "zero";
    const std::string dsp = dir.Write("lig/p.dsp", "organtype 2 1 leaf.smb 0 1 0\norgantype 1 1 " + device + " 1 0 0\n");
    CPlantScene scene;
    ASSERT_TRUE(scene.Load(lig, dsp));
    EXPECT_FALSE(scene.HasTypes());
    EXPECT_EQ(scene.types.types.GetCount(), 0);
    EXPECT_EQ(scene.organCount, 2);
  }
  // Named directly, a device is no plant, list, dictionary or mesh either.
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(device);
    CPlantScene scene;
    EXPECT_FALSE(scene.Load(device, "/dev/zero"));
    EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kCannotOpen);
    COrganTypeDict dict;
    EXPECT_FALSE(dict.Load(device));
    CSymbolMesh mesh;
    EXPECT_FALSE(mesh.Load(std::string(device)));
    ramulo::AnimationList list;
    ramulo::LoadStatus status = ramulo::LoadStatus::kOk;
    EXPECT_FALSE(ramulo::ReadAnimationList(device, &list, &status));
    EXPECT_EQ(status, ramulo::LoadStatus::kCannotOpen);
  }
}

TEST(SpecialFiles, AMeshIsReadNoFurtherThanItsCountsAnnounce) {
  // 64 GiB of nothing after the records (a sparse file): reading them would
  // take minutes and more memory than there is.
  TempDir dir;
  const Bytes mesh = TriangleMesh(4);
  const std::string path = dir.Write("smb/leaf.smb", mesh);
  std::error_code ec;
  std::filesystem::resize_file(path, std::uintmax_t{1} << 36, ec);
  if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
  CSymbolMesh read;
  ASSERT_TRUE(read.Load(path));
  EXPECT_EQ(read.polygonCount, 4);
  EXPECT_EQ(read.vertices.size(), 3u);
}

}  // namespace
}  // namespace scene_test
