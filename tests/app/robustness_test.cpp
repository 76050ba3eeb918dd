// Broken and hostile files through the dialog's own flows: the program stays
// usable in the states the flows give, and it writes nothing of the user's.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "fake_dialog.h"
#include "viewer_files.h"

namespace app_test {

using namespace test_support;

using namespace ramulo;

namespace {

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on each run and a failure can be repeated.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

struct Dialog {
  FakeDialog fake;
  // Declared after fake because it is built with fake's address; the constructor then points fake
  // back at it before OnInitDialog runs.
  CMainDialog dialog{&fake};
  Dialog() {
    fake.dialog = &dialog;
    dialog.OnInitDialog();
  }
  // The path is queued before the command goes out, so the answer is already waiting when the
  // handler asks for a file.
  void Answer(const std::string& path, int button) {
    fake.fileAnswers.push_back(path);
    dialog.OnCommand(button);
  }
  // Does nothing once the timer is stopped, so a test may tick past the end of playback.
  void Tick() {
    if (fake.window.timerRunning) dialog.view.OnTimer(fake.window.runningTimer);
  }
};

TEST(Robustness, CorruptPlantsAndDictionariesLoadOrFailCleanly) {
  PlantFiles files("corrupt");
  // Plant bytes of no meaning: read as whatever records they hold.
  const std::string noise = files.WriteBytes("lig/noise.lig", RandomBytes(80 + 76 * 5 + 3, 1));
  files.WriteBytes("lig/noise.dsp", RandomBytes(700, 2));
  // A dictionary whose mesh is cut short: no types, so skeleton only.
  const std::string cut = files.WritePlant("cut.lig", {1, 2});
  files.WriteText("cut.dsp", "organtype 1 1 leaf.smb 0 1 0\norgantype 2 0 none.smb 1 0 0\n");
  files.WriteBytes("smb/leaf.smb", RandomBytes(11, 3));
  // A folder where the plant file should be.
  const std::string folder = files.Lig() + "/folder.lig";
  std::filesystem::create_directory(folder);

  Dialog d;
  d.Answer(noise, IDC_LOAD);
  EXPECT_TRUE(d.dialog.view.scene.IsLoaded());
  // The file has 463 bytes: 80, then five runs of 76, then 3 left over. The odd tail must not
  // count as a sixth organ.
  EXPECT_EQ(d.fake.Text(IDC_TOTAL_ORGANS), "5");
  for (int mode : {IDC_WIREFRAME, IDC_MESH, IDC_SKELETON}) d.dialog.OnCommand(mode);

  d.Answer(cut, IDC_LOAD);
  EXPECT_FALSE(d.dialog.view.scene.HasTypes());
  EXPECT_EQ(d.fake.Text(IDC_MESH_NUMBER), "");
  EXPECT_FALSE(d.fake.Enabled(IDC_MESH));

  d.Answer(folder, IDC_LOAD);
  EXPECT_FALSE(d.dialog.view.scene.IsLoaded());
  // A failed load empties the scene but keeps the last good path on show, and the mesh button that
  // the cut plant had disabled is enabled again.
  EXPECT_EQ(d.fake.Text(IDC_FILE_PATH), cut);
  EXPECT_TRUE(d.fake.Enabled(IDC_MESH));
}

TEST(Robustness, GarbageAnimationListPlaysToItsEndWithoutFrames) {
  PlantFiles files("garbage-ani");
  std::string list = RandomBytes(2000, 4);
  list += "\n\n\nframe.lig\n";
  const std::string ani = files.WriteBytes("lig/noise.ani", list);
  Dialog d;
  d.Answer(ani, IDC_ANIMATION);
  ASSERT_TRUE(d.dialog.view.animationLoaded);
  const int n = static_cast<int>(d.dialog.view.frameFiles.size());
  // Must stop the test here, since n - 1 and frameFiles[0] below need at least one entry.
  ASSERT_GT(n, 0);
  d.dialog.OnCommand(IDC_PLAY);
  // Two ticks more than there are frames, so the index has to stop at n - 1 and not run on.
  for (int i = 0; i < n + 2; ++i) d.Tick();
  EXPECT_FALSE(d.dialog.view.playing);
  EXPECT_EQ(d.dialog.view.frameIndex, n - 1);
  d.dialog.OnCommand(IDC_FIRST);
  d.dialog.OnCommand(IDC_NEXT);
  // With a single frame, Next has nowhere to go and the path stays at entry 0.
  EXPECT_EQ(d.fake.Text(IDC_FILE_PATH), d.dialog.view.frameFiles[n > 1 ? 1 : 0]);
}

TEST(Robustness, NothingIsWrittenToTheUsersFiles) {
  PlantFiles files("read-only");
  const std::string ani = files.WriteFrames("growth.ani", 3);
  const std::string lig = files.Lig() + "/frame1.lig";
  // Taken after the test's own files are written and before the dialog exists, so start-up is
  // covered too.
  const auto before = files.Snapshot();
  Dialog d;
  d.Answer(lig, IDC_LOAD);
  d.dialog.OnCommand(IDC_MESH);
  d.dialog.OnCommand(IDC_CLOSE);
  d.Answer(ani, IDC_ANIMATION);
  d.dialog.OnCommand(IDC_PLAY);
  for (int i = 0; i < 3; ++i) d.Tick();
  d.dialog.OnCommand(IDC_PREVIOUS);
  // An answer without a path, so this load command gets no file to open.
  d.fake.fileAnswers.push_back(std::nullopt);
  d.dialog.OnCommand(IDC_LOAD);
  EXPECT_EQ(files.Snapshot(), before);
}

}  // namespace
}  // namespace app_test
