/*
 * Drives the dialog's animation commands without a window and checks which frame is shown, where
 * frameIndex stands and what was asked of the timer. A Player joins temporary plant files, a fake
 * dialog and the real dialog logic; a test queues a file answer, sends button commands and calls
 * Tick for each timer message. During playback frameIndex names the frame the next tick will show,
 * while after the last frame or a step it names the frame on show. The last tests check the
 * interval's text conversion and the timer's limits by themselves.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "app/time_span.h"
#include "fake_dialog.h"
#include "viewer_files.h"

namespace app_test {

using namespace test_support;

using namespace ramulo;

namespace {

// The member order matters: the dialog is built with the address of fake, and view refers into
// dialog, so each must come after what it uses.
struct Player {
  PlantFiles files;
  FakeDialog fake;
  CMainDialog dialog{&fake};
  CGLView& view = dialog.view;

  explicit Player(const std::string& name) : files(name) {
    // The fake and the dialog point at each other, so this link can only be set once both exist;
    // it is in place before OnInitDialog runs.
    fake.dialog = &dialog;
    dialog.OnInitDialog();
  }
  std::string Frame(int i) const { return files.Lig() + "/frame" + std::to_string(i) + ".lig"; }
  /// Loads a list of n frames through the "Animaton" button.
  void LoadList(int n, const std::string& file = "growth.ani") {
    // The answer is queued first because the command asks for a file while it runs.
    fake.fileAnswers.push_back(files.WriteFrames(file, n));
    dialog.OnCommand(IDC_ANIMATION);
  }
  /// One tick of the view's timer, when it runs.
  void Tick() {
    // With the timer stopped this does nothing, as no message would arrive.
    if (fake.window.timerRunning) view.OnTimer(fake.window.runningTimer);
  }
  std::string Shown() const { return fake.Text(IDC_FILE_PATH); }
};

TEST(Playback, ThreeFramesPlayInOrderThenStepsWorkFromTheLast) {
  Player p("three");
  p.LoadList(3);
  ASSERT_EQ(p.fake.fileRequests.size(), 1u);
  EXPECT_EQ(p.fake.fileRequests[0].filter, "Animation Files (*.ani)|*.ani||");
  EXPECT_EQ(p.fake.fileRequests[0].flags, 6u);
  EXPECT_TRUE(p.view.animationLoaded);
  EXPECT_EQ(p.view.frameFiles.size(), 3u);
  EXPECT_FALSE(p.view.scene.IsLoaded());
  EXPECT_EQ(p.Shown(), "");
  EXPECT_EQ(p.fake.Text(IDC_TIME_SPAN), "200");

  p.dialog.OnCommand(IDC_PLAY);
  ASSERT_EQ(p.fake.window.timerCalls.size(), 1u);
  EXPECT_TRUE(p.fake.window.timerCalls[0].set);
  EXPECT_EQ(p.fake.window.timerCalls[0].id, 1u);
  EXPECT_EQ(p.fake.window.timerCalls[0].periodMs, 200);
  EXPECT_EQ(p.view.timerId, 1u);
  // Play only starts the timer; the path stays empty until the first message.
  EXPECT_EQ(p.Shown(), "");  // the first tick shows frame 0

  for (int i = 0; i < 3; ++i) {
    const int paints = p.fake.window.paints;
    p.Tick();
    EXPECT_EQ(p.Shown(), p.Frame(i));
    EXPECT_EQ(p.fake.Text(IDC_TOTAL_ORGANS), std::to_string(i + 1));
    // Five faces are expected for each organ, so the three frames give 5, 10 and 15.
    EXPECT_EQ(p.fake.Text(IDC_MESH_NUMBER), std::to_string(5 * (i + 1)));
    EXPECT_EQ(p.fake.window.paints, paints + 1) << "each frame is painted before the next message";
  }
  EXPECT_FALSE(p.view.playing);
  EXPECT_FALSE(p.fake.window.timerRunning);
  EXPECT_FALSE(p.fake.window.timerCalls.back().set);
  EXPECT_EQ(p.fake.window.timerCalls.back().id, 1u);
  // The index stays on the last frame instead of moving past it, so Previous leads to frame 1 and
  // Next has nowhere to go.
  EXPECT_EQ(p.view.frameIndex, 2);

  p.dialog.OnCommand(IDC_NEXT);
  EXPECT_EQ(p.Shown(), p.Frame(2));
  EXPECT_EQ(p.view.frameIndex, 2);
  p.dialog.OnCommand(IDC_PREVIOUS);
  EXPECT_EQ(p.Shown(), p.Frame(1));
  EXPECT_EQ(p.view.frameIndex, 1);
}

TEST(Playback, NextRightAfterLoadingSkipsFrameZeroAndFirstShowsIt) {
  Player p("next-first");
  p.LoadList(3);
  // Loading leaves the index at 0 with nothing shown, so Next goes from 0 to 1 and frame 0 is
  // passed over.
  p.dialog.OnCommand(IDC_NEXT);
  EXPECT_EQ(p.Shown(), p.Frame(1));
  p.dialog.OnCommand(IDC_FIRST);
  EXPECT_EQ(p.Shown(), p.Frame(0));
  EXPECT_EQ(p.view.frameIndex, 0);
  p.dialog.OnCommand(IDC_PREVIOUS);  // nothing before frame 0
  EXPECT_EQ(p.view.frameIndex, 0);
}

// Stopped after the tick that showed frame 3 of 10: frameIndex is 4.
TEST(Playback, PausingAfterFrameThreeOfTen) {
  // From index 4, Next gives 4 + 1 = 5 and Previous 4 - 1 = 3. Frame 3 is therefore shown again by
  // Previous, and Next passes over frame 4.
  struct {
    int button;
    int shown;
  } const cases[] = {{IDC_NEXT, 5}, {IDC_PREVIOUS, 3}, {IDC_FIRST, 0}};
  for (const auto& c : cases) {
    Player p("pause-" + std::to_string(c.button));
    p.LoadList(10);
    p.dialog.OnCommand(IDC_PLAY);
    for (int i = 0; i < 4; ++i) p.Tick();
    ASSERT_EQ(p.Shown(), p.Frame(3));
    p.dialog.OnCommand(IDC_STOP);
    EXPECT_FALSE(p.fake.window.timerRunning);
    EXPECT_EQ(p.view.frameIndex, 4);
    p.dialog.OnCommand(IDC_STOP);  // stopped already: nothing more
    // One call set the timer and one stopped it; the second Stop must add none.
    EXPECT_EQ(p.fake.window.timerCalls.size(), 2u);
    p.dialog.OnCommand(c.button);
    EXPECT_EQ(p.Shown(), p.Frame(c.shown)) << c.button;
  }
}

TEST(Playback, StepsAreIgnoredWhilePlaying) {
  Player p("ignored");
  p.LoadList(5);
  p.dialog.OnCommand(IDC_PLAY);
  p.Tick();
  p.Tick();
  // The number of text writes shows that the ignored buttons did not even refresh the fields with
  // the same values.
  const std::size_t writes = p.fake.textWrites.size();
  for (int id : {IDC_NEXT, IDC_PREVIOUS, IDC_FIRST}) {
    p.dialog.OnCommand(id);
    EXPECT_EQ(p.view.frameIndex, 2) << id;
  }
  EXPECT_EQ(p.fake.textWrites.size(), writes);
  EXPECT_EQ(p.Shown(), p.Frame(1));
}

TEST(Playback, PlayDuringPlaybackRestartsFromFrameZero) {
  Player p("restart");
  p.LoadList(4);
  p.dialog.OnCommand(IDC_PLAY);
  p.Tick();
  p.Tick();
  p.dialog.OnCommand(IDC_PLAY);
  EXPECT_EQ(p.view.frameIndex, 0);
  // The second Play adds exactly one timer call to the first; the index is back at 0 before any
  // tick.
  EXPECT_EQ(p.fake.window.timerCalls.size(), 2u);
  p.Tick();
  EXPECT_EQ(p.Shown(), p.Frame(0));
}

TEST(Playback, WithoutAListStepsReadNothing) {
  Player p("no-list");
  for (int id : {IDC_NEXT, IDC_PREVIOUS, IDC_FIRST}) p.dialog.OnCommand(id);
  EXPECT_EQ(p.view.frameIndex, 0);
  EXPECT_EQ(p.fake.Text(IDC_FILE_PATH), "");
  EXPECT_EQ(p.fake.window.updates, 0);
}

// With no last frame to reach, ticks never end playback here: both the flag and the timer stay on
// until Stop.
TEST(Playback, EmptyListTicksDoNothingUntilStopped) {
  Player p("empty");
  p.fake.fileAnswers.push_back(p.files.WriteAnimation("empty.ani", {}));
  p.dialog.OnCommand(IDC_ANIMATION);
  EXPECT_TRUE(p.view.animationLoaded);
  EXPECT_TRUE(p.view.frameFiles.empty());
  p.dialog.OnCommand(IDC_PLAY);
  for (int i = 0; i < 3; ++i) p.Tick();
  EXPECT_TRUE(p.view.playing);
  EXPECT_TRUE(p.fake.window.timerRunning);
  EXPECT_EQ(p.fake.window.updates, 0);
  p.dialog.OnCommand(IDC_STOP);
  EXPECT_FALSE(p.view.playing);
  EXPECT_FALSE(p.fake.window.timerRunning);
}

// Zero and negative intervals must reach the timer call as they are; the limits a real timer puts
// on them are tested separately through TimerPeriod.
TEST(Playback, TimeSpanTextIsReadAsAtoiAndPassedUnchanged) {
  struct {
    const char* text;
    int ms;
  } const cases[] = {{"abc", 0}, {"150xyz", 150}, {"-20", -20}, {"  35", 35}};
  Player p("span");
  p.LoadList(2);
  for (const auto& c : cases) {
    p.fake.TypeTimeSpan(c.text);
    EXPECT_EQ(p.view.timeSpan, c.ms) << c.text;
    p.dialog.OnCommand(IDC_PLAY);
    EXPECT_EQ(p.fake.window.timerCalls.back().periodMs, c.ms) << c.text;
    p.dialog.OnCommand(IDC_STOP);
  }
  // A list shows the interval in force, not one of its own.
  p.LoadList(2, "again.ani");
  EXPECT_EQ(p.fake.Text(IDC_TIME_SPAN), "35");
}

// Typing changes timeSpan at once but makes no timer call, so the running timer keeps its period.
TEST(Playback, RunningTimerOnlyTakesANewSpanAtTheNextPlay) {
  Player p("span-running");
  p.LoadList(3);
  p.dialog.OnCommand(IDC_PLAY);
  p.fake.TypeTimeSpan("50");
  EXPECT_EQ(p.fake.window.timerCalls.size(), 1u);
  EXPECT_EQ(p.view.timeSpan, 50);
}

TEST(Playback, NewListWhileTheTimerRunsGoesOnFromItsFrameZero) {
  Player p("new-list");
  p.LoadList(3, "a.ani");
  p.dialog.OnCommand(IDC_PLAY);
  p.Tick();
  p.Tick();
  // The list names frame 2 before frame 0, both written by the first LoadList, so the shown path
  // proves that list order counts and not the number in the name.
  p.fake.fileAnswers.push_back(p.files.WriteAnimation("b.ani", {"frame2.lig", "frame0.lig"}));
  p.dialog.OnCommand(IDC_ANIMATION);
  EXPECT_TRUE(p.view.playing);
  EXPECT_TRUE(p.fake.window.timerRunning);
  EXPECT_EQ(p.view.frameIndex, 0);
  p.Tick();
  EXPECT_EQ(p.Shown(), p.Frame(2));
  p.Tick();
  EXPECT_EQ(p.Shown(), p.Frame(0));
  // The new list has two entries, so its second tick is the last and ends playback.
  EXPECT_FALSE(p.view.playing);
}

TEST(Playback, EveryFrameResetsTheCameraAndSelectsRotation) {
  Player p("camera");
  p.LoadList(3);
  p.dialog.OnCommand(IDC_MESH);
  // Moves each camera value off its default and selects Move. The check marks are set by hand
  // beside the command, so that expectReset can see them change back.
  const auto disturb = [&p] {
    p.view.yaw = 45.0f;
    p.view.pitch = 20.0f;
    p.view.zoom = 0.3f;
    p.view.panX = 7.0f;
    p.view.panY = -2.0f;
    p.dialog.OnCommand(IDC_MOVE);
    p.fake.CheckDlgButton(IDC_MOVE, true);
    p.fake.CheckDlgButton(IDC_ROTATION, false);
  };
  const auto expectReset = [&p](const char* how) {
    EXPECT_EQ(p.view.yaw, 0.0f) << how;
    EXPECT_EQ(p.view.pitch, 0.0f) << how;
    EXPECT_EQ(p.view.zoom, 1.0f) << how;
    EXPECT_EQ(p.view.panX, 0.0f) << how;
    EXPECT_EQ(p.view.panY, 0.0f) << how;
    EXPECT_EQ(p.view.viewMode, 1) << how;
    EXPECT_TRUE(p.fake.Checked(IDC_ROTATION)) << how;
    EXPECT_FALSE(p.fake.Checked(IDC_MOVE)) << how;
    // Mode 3 comes from the IDC_MESH command at the start of the test.
    EXPECT_EQ(p.view.drawMode, 3) << how << ": the drawing mode stays";
  };
  disturb();
  p.dialog.OnCommand(IDC_NEXT);
  expectReset("next");
  disturb();
  p.dialog.OnCommand(IDC_PREVIOUS);
  expectReset("previous");
  disturb();
  p.dialog.OnCommand(IDC_FIRST);
  expectReset("first");
  p.dialog.OnCommand(IDC_PLAY);
  // Disturbed after Play, so the reset seen next can only come from the tick.
  disturb();
  p.Tick();
  expectReset("tick");
}

TEST(Playback, FramesAreFramedByTheListsBox) {
  Player p("box");
  p.LoadList(2);
  EXPECT_TRUE(p.view.scene.fixedBox);
  // The list's box line reads -5 -5 0 5 5 10: the three minima, then the three maxima.
  EXPECT_EQ(p.view.animBox.minX, -5.0f);
  EXPECT_EQ(p.view.animBox.maxZ, 10.0f);
  p.dialog.OnCommand(IDC_NEXT);
  // Loading the frame did not grow the box.
  EXPECT_EQ(p.view.scene.box.maxZ, 10.0f);
  EXPECT_EQ(p.view.scene.box.minX, -5.0f);
}

TEST(Playback, MissingFrameIsShownEmptyAndPlaybackGoesOn) {
  Player p("missing");
  p.fake.fileAnswers.push_back(p.files.WriteFrames("growth.ani", 3));
  // Removed before the list is read, so loading the list must also accept a name without a file.
  std::filesystem::remove(p.Frame(1));
  p.dialog.OnCommand(IDC_ANIMATION);
  p.dialog.OnCommand(IDC_PLAY);
  p.Tick();
  p.Tick();
  EXPECT_EQ(p.Shown(), p.Frame(1));
  EXPECT_FALSE(p.view.scene.IsLoaded());
  EXPECT_EQ(p.fake.Text(IDC_MESH_NUMBER), "0");  // the empty scene's count
  EXPECT_TRUE(p.view.playing);
  p.Tick();
  EXPECT_EQ(p.Shown(), p.Frame(2));
  EXPECT_TRUE(p.view.scene.IsLoaded());
}

TEST(Playback, CancelledListEmptiesSceneAndListButKeepsTheRest) {
  Player p("cancel");
  p.LoadList(3);
  p.dialog.OnCommand(IDC_NEXT);
  ASSERT_TRUE(p.view.scene.IsLoaded());
  p.fake.TypeTimeSpan("70");
  // Written straight into the fake, past the dialog, so timeSpan stays 70 and a rewrite of the
  // field on cancel would show.
  p.fake.texts[IDC_TIME_SPAN] = "edited";
  p.fake.fileAnswers.push_back(std::nullopt);
  p.dialog.OnCommand(IDC_ANIMATION);
  EXPECT_FALSE(p.view.scene.IsLoaded());
  EXPECT_TRUE(p.view.frameFiles.empty());
  EXPECT_TRUE(p.view.animationLoaded);
  // The index still stands at 1 although the list is now empty, so the steps below must check the
  // list and not rely on the index.
  EXPECT_EQ(p.view.frameIndex, 1);
  EXPECT_EQ(p.fake.Text(IDC_TIME_SPAN), "edited");
  EXPECT_EQ(p.Shown(), p.Frame(1));
  for (int id : {IDC_NEXT, IDC_PREVIOUS, IDC_FIRST}) p.dialog.OnCommand(id);
  EXPECT_FALSE(p.view.scene.IsLoaded());
}

TEST(Playback, LoadDuringPlaybackDropsTheBoxButNotTheTimer) {
  Player p("load-during");
  const std::string lig = p.files.WritePlant("single.lig", {1});
  p.LoadList(3);
  p.dialog.OnCommand(IDC_PLAY);
  p.Tick();
  p.fake.fileAnswers.push_back(lig);
  p.dialog.OnCommand(IDC_LOAD);
  EXPECT_FALSE(p.view.animationLoaded);
  EXPECT_FALSE(p.view.scene.fixedBox);
  EXPECT_TRUE(p.fake.window.timerRunning);
  // Load leaves the frame list and the index alone, so the running timer carries on with frame 1
  // and replaces the single plant.
  p.Tick();
  EXPECT_EQ(p.Shown(), p.Frame(1));
  // The frame's stems are 1 long and start at z = 0, so a top of 1 and not the list's 10 shows
  // that the fixed box is gone.
  EXPECT_EQ(p.view.scene.box.maxZ, 1.0f);  // the frame's own box
}

// Leading white space and one sign are taken, then digits up to the first other character, so "-
// 5" gives 0 and "12 34" gives 12. Values out of range stop at the int limits, while a long run of
// leading zeros must not count as overflow.
TEST(TimeSpanText, ConvertsAsAtoiAndSaturates) {
  struct {
    const char* text;
    int value;
  } const cases[] = {
      {"", 0},          {"abc", 0},        {"150xyz", 150},  {"-20", -20},
      {"+7", 7},        {" \t\n42", 42},   {"- 5", 0},       {"12 34", 12},
      {"2147483647", INT_MAX},             {"-2147483648", INT_MIN},
      {"2147483648", INT_MAX},             {"99999999999999999999999", INT_MAX},
      {"-99999999999999999999999", INT_MIN}, {"0000000000000000000000012", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeSpan(c.text), c.value) << '"' << c.text << '"';
}

// Periods below 10 ms are raised to 10. A negative one read as unsigned is huge, -20 being
// 4294967276, so it ends at the upper limit 0x7FFFFFFF.
TEST(TimeSpanText, TimerPeriodFollowsTheWindowTimersLimits) {
  EXPECT_EQ(TimerPeriod(200), 200);
  EXPECT_EQ(TimerPeriod(10), 10);
  EXPECT_EQ(TimerPeriod(0), 10);
  EXPECT_EQ(TimerPeriod(3), 10);
  EXPECT_EQ(TimerPeriod(-20), 0x7FFFFFFF);
}

}  // namespace
}  // namespace app_test
