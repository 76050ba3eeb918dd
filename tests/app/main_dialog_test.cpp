/*
 * Runs the main dialog's logic against a fake window system and checks both sides of it: what the
 * fake recorded (texts, checks, enabled states, messages, timers) and the state of dialog.view.
 * Tests start from Started, which wires the two together and performs the start-up, then call the
 * handlers directly as the message loop would. Load tests first write plant and dictionary files
 * through PlantFiles and queue the path that the fake file dialog will answer.
 */
#include "app/main_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/resource.h"
#include "fake_dialog.h"
#include "viewer_files.h"

namespace app_test {

using namespace test_support;

using namespace ramulo;

namespace {

constexpr char kNoDsp[] = "No *.dsp file detected, only skeleton can be shown!";

// The dialog after start-up, over a fake window system.
struct Started {
  // Declared before the dialog, which takes its address; it is thus built first and destroyed
  // last.
  FakeDialog fake;
  CMainDialog dialog{&fake};
  Started() {
    // Must be set before OnInitDialog: the fake passes on the time span's change notification only
    // once it knows the dialog.
    fake.dialog = &dialog;
    dialog.view.timeSpan = -1;  // so that the start-up notification shows
    dialog.OnInitDialog();
  }
  // Queues the answer before pressing Load, because the fake takes it from the queue during the
  // call. An empty optional stands for a cancelled file dialog.
  void LoadAnswer(std::optional<std::string> answer) {
    fake.fileAnswers.push_back(std::move(answer));
    dialog.OnLoadButton();
  }
};

TEST(MainDialogStartUp, CreatesTheViewAndSelectsSkeletonRotationAnd200) {
  Started s;
  // The fake records an entry as its decimal command id and text, and a separator as "-".
  EXPECT_EQ(s.fake.menu, (std::vector<std::string>{"-", "16 About Ramulo(&A)..."}));
  ASSERT_EQ(s.fake.iconsSet.size(), 2u);
  EXPECT_EQ(s.fake.iconsSet[0].first, s.dialog.icon);
  EXPECT_NE(s.dialog.icon, IconHandle{0});
  // The same icon is set twice, first as the big one and then as the small one.
  EXPECT_TRUE(s.fake.iconsSet[0].second);
  EXPECT_FALSE(s.fake.iconsSet[1].second);
  EXPECT_EQ(s.dialog.OnQueryDragIcon(), s.dialog.icon);

  ASSERT_TRUE(s.fake.viewCreated);
  EXPECT_EQ(s.fake.viewStyle, 0x56000000u);
  EXPECT_EQ(s.fake.viewId, IDC_GL_VIEW);
  EXPECT_EQ(s.fake.viewRect.left, 21);
  EXPECT_EQ(s.fake.viewRect.bottom, 750);
  EXPECT_TRUE(s.dialog.view.HasContext());
  // The view takes the placeholder's size from the fake: 729 - 21 = 708 wide and 750 - 16 = 734
  // high.
  EXPECT_EQ(s.dialog.view.scene.viewWidth, 708);
  EXPECT_EQ(s.dialog.view.scene.viewHeight, 734);

  for (int id : {IDC_SKELETON, IDC_ROTATION}) EXPECT_TRUE(s.fake.Checked(id)) << id;
  for (int id : {IDC_WIREFRAME, IDC_MESH, IDC_MOVE, IDC_ZOOM}) EXPECT_FALSE(s.fake.Checked(id)) << id;
  for (int id : {IDC_SKELETON, IDC_WIREFRAME, IDC_MESH}) EXPECT_TRUE(s.fake.Enabled(id)) << id;
  EXPECT_EQ(s.dialog.view.drawMode, 1);
  EXPECT_EQ(s.dialog.view.viewMode, 1);
  EXPECT_EQ(s.fake.Text(IDC_TIME_SPAN), "200");
  // Started put -1 here, so 200 shows that writing the text reached the view through the change
  // notification.
  EXPECT_EQ(s.dialog.view.timeSpan, 200);
  EXPECT_FALSE(s.dialog.view.playing);
  EXPECT_FALSE(s.dialog.view.scene.IsLoaded());
}

// One Load, from a fresh start, of whatever the file dialog answers.
struct LoadCase {
  // Names both the test files and the generated test, so it has to be unique among the rows and
  // hold just characters that googletest accepts in a name.
  const char* name;
  bool writeLig;
  bool writeDsp;
  bool cancel;
  // What LoadPlant returns: 0 with a dictionary, 1 for a plant without one, 2 when the dialog was
  // cancelled or the file could not be loaded.
  int result;
  // Also true for the rows that load nothing, since a fresh dialog has the solid modes enabled.
  bool solidModesEnabled;
  const char* totalOrgans;
  const char* meshNumber;
};

class LoadFlow : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFlow, SetsFieldsRadiosAndEnabledStates) {
  const LoadCase& c = GetParam();
  PlantFiles files(c.name);
  // The path is built whether or not the file gets written; the Failing row answers the dialog
  // with a path that leads nowhere.
  const std::string lig = files.Lig() + "/plant.lig";
  if (c.writeLig) files.WritePlant("plant.lig", {3, 5, 3});
  if (c.writeDsp) files.WriteDictionary("plant.dsp", {3, 5});
  Started s;
  // Modes and radios start away from their defaults, so that a reset can be told from a value that
  // was never touched.
  s.dialog.view.drawMode = 3;
  s.dialog.view.viewMode = 2;
  s.fake.CheckDlgButton(IDC_MOVE, true);
  s.fake.CheckDlgButton(IDC_ROTATION, false);

  s.fake.fileAnswers.push_back(c.cancel ? std::nullopt : std::optional<std::string>(lig));
  // Called directly to see the return value; the button handler below then repeats the load. The
  // fake uses up an answer per request, which is why the same one is queued twice.
  const int result = s.dialog.view.LoadPlant();
  EXPECT_EQ(result, c.result);
  // OnLoadButton's steps after LoadPlant, run with the same answer again.
  s.fake.fileAnswers.push_back(c.cancel ? std::nullopt : std::optional<std::string>(lig));
  s.dialog.OnLoadButton();

  ASSERT_EQ(s.fake.fileRequests.size(), 2u);
  EXPECT_EQ(s.fake.fileRequests[0].filter, "lig Files (*.lig)|*.lig||");
  EXPECT_EQ(s.fake.fileRequests[0].flags, 6u);
  EXPECT_TRUE(s.fake.Checked(IDC_SKELETON));
  EXPECT_FALSE(s.fake.Checked(IDC_WIREFRAME));
  EXPECT_FALSE(s.fake.Checked(IDC_MESH));
  EXPECT_EQ(s.fake.Enabled(IDC_WIREFRAME), c.solidModesEnabled);
  EXPECT_EQ(s.fake.Enabled(IDC_MESH), c.solidModesEnabled);
  EXPECT_EQ(s.dialog.view.drawMode, 1);
  // A chosen file resets the viewing mode; a cancel leaves it.
  EXPECT_EQ(s.dialog.view.viewMode, c.cancel ? 2 : 1);
  EXPECT_EQ(s.fake.Checked(IDC_ROTATION), !c.cancel);
  EXPECT_EQ(s.fake.Checked(IDC_MOVE), c.cancel);
  // Holds without a dictionary too: the skeleton needs the .lig file alone.
  EXPECT_EQ(s.dialog.view.scene.IsLoaded(), c.writeLig && !c.cancel);
  EXPECT_EQ(s.fake.Text(IDC_FILE_PATH), c.writeLig && !c.cancel ? lig : "");
  EXPECT_EQ(s.fake.Text(IDC_TOTAL_ORGANS), c.totalOrgans);
  // The mesh count comes to 5 per organ in these test plants: 15 for three organs here, 5 for one
  // and 10 for two in later tests. Without a dictionary the field stays empty.
  EXPECT_EQ(s.fake.Text(IDC_MESH_NUMBER), c.meshNumber);
  EXPECT_TRUE(s.fake.messages.empty());
}

// The Cancelled row writes both files, so the cancel alone explains that nothing is loaded.
INSTANTIATE_TEST_SUITE_P(
    MainDialog, LoadFlow,
    ::testing::Values(LoadCase{"WithDsp", true, true, false, 0, true, "3", "15"},
                      LoadCase{"WithoutDsp", true, false, false, 1, false, "3", ""},
                      LoadCase{"Cancelled", true, true, true, 2, true, "", ""},
                      LoadCase{"Failing", false, false, false, 2, true, "", ""}),
    [](const ::testing::TestParamInfo<LoadCase>& row) { return std::string(row.param.name); });

TEST(MainDialogLoad, FailingLoadKeepsThePreviousFieldsAndEmptiesTheView) {
  PlantFiles files("failing-after");
  const std::string lig = files.WritePlant("a.lig", {1, 1});
  Started s;
  s.LoadAnswer(lig);
  // The first load had no dictionary and disabled the solid modes. The failing one enables them
  // again and empties the scene, but leaves the texts of the first plant.
  s.LoadAnswer(files.Lig() + "/missing.lig");
  EXPECT_FALSE(s.dialog.view.scene.IsLoaded());
  EXPECT_EQ(s.fake.Text(IDC_FILE_PATH), lig);
  EXPECT_EQ(s.fake.Text(IDC_TOTAL_ORGANS), "2");
  EXPECT_TRUE(s.fake.Enabled(IDC_WIREFRAME));
}

TEST(MainDialogLoad, CancelKeepsThePlantAndWhatItAllowsButDropsTheAnimationBox) {
  PlantFiles files("cancel-after");
  const std::string lig = files.WritePlant("a.lig", {1, 1});
  Started s;
  s.LoadAnswer(lig);
  // Makes sure the solid modes are disabled beforehand; otherwise the last two checks would prove
  // nothing about the cancel.
  ASSERT_FALSE(s.fake.Enabled(IDC_MESH));
  // Set by hand, so no animation file is needed to see that a cancel clears both flags.
  s.dialog.view.animationLoaded = true;
  s.dialog.view.scene.fixedBox = true;
  s.dialog.view.yaw = 30.0f;
  s.dialog.view.drawMode = 2;

  s.LoadAnswer(std::nullopt);
  EXPECT_TRUE(s.dialog.view.scene.IsLoaded());
  EXPECT_FALSE(s.dialog.view.animationLoaded);
  EXPECT_FALSE(s.dialog.view.scene.fixedBox);
  // The camera is reset for a newly loaded plant, not for a cancelled dialog.
  EXPECT_EQ(s.dialog.view.yaw, 30.0f);
  EXPECT_EQ(s.fake.Text(IDC_FILE_PATH), lig);
  EXPECT_EQ(s.dialog.view.drawMode, 1);
  EXPECT_TRUE(s.fake.Checked(IDC_SKELETON));
  // Still the plant without a dictionary: the solid modes stay unreachable.
  EXPECT_FALSE(s.fake.Enabled(IDC_WIREFRAME));
  EXPECT_FALSE(s.fake.Enabled(IDC_MESH));
}

TEST(MainDialogLoad, ExtensionOfOtherLengthStillLosesFourCharacters) {
  PlantFiles files("short-ext");
  const std::string lig = files.WritePlant("tree.lg", {4});
  // The dictionary's path is the plant's without its last four characters, plus ".dsp": "tree.lg"
  // loses "e.lg", leaving "tre", hence "tre.dsp".
  files.WriteDictionary("tre.dsp", {4});
  Started s;
  s.LoadAnswer(lig);
  EXPECT_TRUE(s.dialog.view.scene.HasTypes());
  EXPECT_EQ(s.fake.Text(IDC_MESH_NUMBER), "5");
  EXPECT_TRUE(s.fake.Enabled(IDC_MESH));
}

TEST(MainDialogLoad, NewPlantResetsTheCamera) {
  PlantFiles files("camera");
  const std::string lig = files.WritePlant("a.lig", {1});
  Started s;
  CGLView& v = s.dialog.view;
  // Values other than the defaults, so that each check below sees a real reset; zoom returns to 1,
  // the others to 0.
  v.yaw = 40.0f;
  v.pitch = -10.0f;
  v.zoom = 2.5f;
  v.panX = 3.0f;
  v.panY = 4.0f;
  s.LoadAnswer(lig);
  EXPECT_EQ(v.yaw, 0.0f);
  EXPECT_EQ(v.pitch, 0.0f);
  EXPECT_EQ(v.zoom, 1.0f);
  EXPECT_EQ(v.panX, 0.0f);
  EXPECT_EQ(v.panY, 0.0f);
}

TEST(MainDialogLoad, SolidModeWithoutDictionaryIsRefusedWithTheMessage) {
  PlantFiles files("refused");
  Started s;
  s.LoadAnswer(files.WritePlant("a.lig", {1}));
  s.fake.CheckDlgButton(IDC_MESH, true);  // what the auto radio button does itself
  s.dialog.OnCommand(IDC_MESH);
  EXPECT_EQ(s.fake.messages, std::vector<std::string>{kNoDsp});
  // The refused mode leaves drawMode at the skeleton's 1, while the radio button stays where the
  // click put it.
  EXPECT_EQ(s.dialog.view.drawMode, 1);
  EXPECT_TRUE(s.fake.Checked(IDC_MESH));
}

TEST(MainDialogClose, ClearsThePlantAndChecksWireframeThenLoadChecksSkeleton) {
  PlantFiles files("close");
  const std::string lig = files.WritePlant("a.lig", {1, 2});
  files.WriteDictionary("a.dsp", {1, 2});
  Started s;
  s.LoadAnswer(lig);
  s.dialog.view.drawMode = 3;
  s.dialog.view.viewMode = 3;
  s.dialog.view.yaw = 12.0f;
  // Started so that the checks below can show that closing a plant stops neither the animation nor
  // its timer.
  s.dialog.view.StartAnimation();

  s.dialog.OnCommand(IDC_CLOSE);
  EXPECT_FALSE(s.dialog.view.scene.IsLoaded());
  for (int id : {IDC_FILE_PATH, IDC_TOTAL_ORGANS, IDC_MESH_NUMBER}) EXPECT_EQ(s.fake.Text(id), "") << id;
  EXPECT_TRUE(s.fake.Checked(IDC_WIREFRAME));
  EXPECT_FALSE(s.fake.Checked(IDC_SKELETON));
  EXPECT_FALSE(s.fake.Checked(IDC_MESH));
  EXPECT_TRUE(s.fake.Checked(IDC_ROTATION));
  EXPECT_FALSE(s.fake.Checked(IDC_ZOOM));
  // Radio buttons and view modes are separate state: Close checks wireframe and rotation but
  // leaves both modes at 3. It does reset the camera, as yaw shows.
  EXPECT_EQ(s.dialog.view.drawMode, 3);
  EXPECT_EQ(s.dialog.view.viewMode, 3);
  EXPECT_EQ(s.dialog.view.yaw, 0.0f);
  EXPECT_TRUE(s.dialog.view.playing);
  EXPECT_TRUE(s.fake.window.timerRunning);

  // Loading the same file again fills the fields anew and moves the check from wireframe to
  // skeleton.
  s.LoadAnswer(lig);
  EXPECT_TRUE(s.fake.Checked(IDC_SKELETON));
  EXPECT_FALSE(s.fake.Checked(IDC_WIREFRAME));
  EXPECT_TRUE(s.fake.Checked(IDC_ROTATION));
  EXPECT_EQ(s.fake.Text(IDC_TOTAL_ORGANS), "2");
  EXPECT_EQ(s.fake.Text(IDC_MESH_NUMBER), "10");
}

TEST(MainDialogModes, RadioHandlersAndResetSetTheViewsModes) {
  Started s;
  struct {
    int id;
    int drawMode;
    int viewMode;
  } const steps[] = {{IDC_WIREFRAME, 2, 1}, {IDC_MOVE, 2, 2},     {IDC_MESH, 3, 2},
                     {IDC_ZOOM, 3, 3},      {IDC_SKELETON, 1, 3}, {IDC_ROTATION, 1, 1}};
  for (const auto& step : steps) {
    EXPECT_TRUE(s.dialog.OnCommand(step.id));
    EXPECT_EQ(s.dialog.view.drawMode, step.drawMode) << step.id;
    EXPECT_EQ(s.dialog.view.viewMode, step.viewMode) << step.id;
  }
  s.dialog.OnCommand(IDC_MOVE);
  // The fake does not switch the other radios off as real auto radio buttons do, so the test puts
  // them in the state a click on Move would leave.
  s.fake.CheckDlgButton(IDC_MOVE, true);
  s.fake.CheckDlgButton(IDC_ROTATION, false);
  s.dialog.view.zoom = 3.0f;
  s.dialog.OnCommand(IDC_RESET);
  EXPECT_EQ(s.dialog.view.viewMode, 1);
  EXPECT_EQ(s.dialog.view.zoom, 1.0f);
  EXPECT_TRUE(s.fake.Checked(IDC_ROTATION));
  EXPECT_FALSE(s.fake.Checked(IDC_MOVE));
  // False tells the caller that the id has no handler, here that of a read-only field.
  EXPECT_FALSE(s.dialog.OnCommand(IDC_TOTAL_ORGANS));
}

TEST(MainDialogSysCommand, AboutEntryOpensTheAboutBoxOthersGoToTheDefault) {
  Started s;
  s.dialog.OnSysCommand(IDM_ABOUTBOX, 0);
  // IDM_ABOUTBOX is 0x10, so this sends 0x13, which still has to count as the about entry once the
  // low four bits are masked off.
  s.dialog.OnSysCommand(IDM_ABOUTBOX | 0x3, 0);  // low bits are the system's own
  s.dialog.OnSysCommand(0xF060, 0);               // SC_CLOSE
  s.dialog.OnSysCommand(0x0020, 0);
  EXPECT_EQ(s.fake.aboutBoxes, 2);
  EXPECT_EQ(s.fake.defaultCommands, (std::vector<unsigned>{0xF060, 0x0020}));
}

TEST(MainDialogPaint, MinimisedDrawsTheIconCentredElseDefault) {
  Started s;
  // Painted first while not minimised, so the default paint is counted before the icon branch is
  // tried.
  s.dialog.OnPaint();
  EXPECT_EQ(s.fake.defaultPaints, 1);
  s.fake.iconic = true;
  s.dialog.OnPaint();
  EXPECT_EQ(s.fake.erases, 1);
  ASSERT_EQ(s.fake.iconsDrawn.size(), 1u);
  EXPECT_EQ(s.fake.iconsDrawn[0].x, 35);  // (101 - 32 + 1) / 2
  // 29 / 2 is 14 in integer division; the half is dropped.
  EXPECT_EQ(s.fake.iconsDrawn[0].y, 14);  // (60 - 32 + 1) / 2
}

}  // namespace
}  // namespace app_test
