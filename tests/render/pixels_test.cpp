// Real pictures through the headless binding: EGL surfaceless, a framebuffer
// object, and the view's own paint path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "render/headless/headless_view.h"
#include "viewer_files.h"

namespace render_test {

using namespace test_support;

using namespace ramulo;

namespace {

using ramulo::headless::CameraSettings;
using ramulo::headless::RgbImage;
using ramulo::headless::View;


/// Whether some pixel within one pixel of (x, y) has the colour, each
/// channel within tolerance.
bool NearPixelIs(const RgbImage& image, int x, int y, RgbImage::Rgb colour, int tolerance = 2) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const RgbImage::Rgb p = image.At(x + dx, y + dy);
      if (std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
          std::abs(p.b - colour.b) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

bool IsBlack(RgbImage::Rgb p) { return p.r == 0 && p.g == 0 && p.b == 0; }

int Brightness(RgbImage::Rgb p) { return p.r + p.g + p.b; }

class PixelTest : public ::testing::Test {
 protected:
  /// A 100 x 100 view, created as the dialog creates it.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(view.Create(&error)) << error;
  }

  std::ostringstream messages;
  View view{100, 100, &messages};
};

// A red stem from (0, 0, 0) up to (0, 0, 10) and a blue branch from its tip
// to (5, 0, 10): box centre (2.5, 0, 5), S = 15, so the view spans 15 units
// and one unit is 100 / 15 pixels, with z up the screen.
TEST_F(PixelTest, SkeletonOrgansLandOnTheirPixels) {
  PlantFiles files("render-pixels-skeleton");
  const std::string lig = files.WriteRecords("plant",
                                      {Stem(1, {0, 0, 0}, {0, 0, 10}, 1), Stem(2, {0, 0, 10}, {5, 0, 0}, 1)},
                                      "organtype 1 0 none 1 0 0\norgantype 2 0 none 0 0 1\n");
  const RgbImage& before = view.Paint();
  ASSERT_EQ(before.width, 100);
  ASSERT_EQ(before.height, 100);
  EXPECT_EQ(before.pixels, std::vector<std::uint8_t>(before.pixels.size(), 0));  // black before any plant
  std::string error;
  ASSERT_TRUE(view.LoadPlant(lig, &error)) << error;
  const RgbImage& image = view.Paint();
  const RgbImage::Rgb red{255, 0, 0};
  const RgbImage::Rgb blue{0, 0, 255};
  // Column of x = 0: (0 - 2.5) / 7.5 of the half width from the middle.
  EXPECT_TRUE(NearPixelIs(image, 33, 50, red));
  EXPECT_TRUE(NearPixelIs(image, 33, 75, red));
  EXPECT_TRUE(NearPixelIs(image, 60, 16, blue));  // z = 10 is row 100 - 83.3
  EXPECT_TRUE(NearPixelIs(image, 65, 16, blue));
  EXPECT_TRUE(IsBlack(image.At(60, 50)));
  EXPECT_TRUE(IsBlack(image.At(10, 90)));
  EXPECT_TRUE(IsBlack(image.At(70, 16)));  // beyond the branch's tip at column 66.7

  // The camera: a pan of 3 units to the right moves the stem by 20 pixels;
  // zoom 2 doubles distances from the middle.
  view.SetCamera({0, 0, 1, 3, 0});
  const RgbImage& panned = view.Paint();
  EXPECT_TRUE(NearPixelIs(panned, 53, 50, red));
  EXPECT_TRUE(IsBlack(panned.At(33, 50)));
  view.SetCamera({0, 0, 2, 0, 0});
  const RgbImage& zoomed = view.Paint();
  EXPECT_TRUE(NearPixelIs(zoomed, 17, 50, red));
  // Yaw 90 turns the branch toward the viewer: the whole plant lies in the
  // middle column, the branch reduced to a point on the stem's tip.
  view.SetCamera({90, 0, 1, 0, 0});
  const RgbImage& turned = view.Paint();
  EXPECT_TRUE(NearPixelIs(turned, 50, 50, red));
  EXPECT_TRUE(IsBlack(turned.At(33, 50)));
  EXPECT_TRUE(IsBlack(turned.At(60, 16)));
}

TEST_F(PixelTest, SkeletonWithoutDictionaryIsWhiteAndSolidsAreRefused) {
  PlantFiles files("render-pixels-nodsp");
  const std::string lig = files.WriteRecords("plant", {Stem(1, {0, 0, 0}, {0, 0, 10}, 1)}, "");
  std::string error;
  ASSERT_TRUE(view.LoadPlant(lig, &error)) << error;
  EXPECT_FALSE(view.SetDrawMode(3));
  EXPECT_EQ(messages.str(), "No *.dsp file detected, only skeleton can be shown!\n");
  const RgbImage& image = view.Paint();
  EXPECT_TRUE(NearPixelIs(image, 50, 50, {255, 255, 255}, 0));
}

// A vertical prism 10 long and 4 wide seen from the front: its side edges lie
// at x = 2 cos a for the five angles, that is 2, 0.618 and -1.618 (columns 63,
// 54 and 39, S = 15).
TEST_F(PixelTest, WireframeShowsOutlinesOnlyAndMeshFillsThem) {
  PlantFiles files("render-pixels-prism");
  const std::string lig =
      files.WriteRecords("plant", {Organ(3, {0, 0, 10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 4)}, "organtype 3 0 none 0 1 0\n");
  std::string error;
  ASSERT_TRUE(view.LoadPlant(lig, &error)) << error;
  ASSERT_TRUE(view.SetDrawMode(2));
  const RgbImage wire = view.Paint();
  const RgbImage::Rgb green{0, 255, 0};
  EXPECT_TRUE(NearPixelIs(wire, 63, 50, green));
  EXPECT_TRUE(NearPixelIs(wire, 54, 50, green));
  EXPECT_TRUE(NearPixelIs(wire, 39, 50, green));
  for (int x : {46, 58}) {
    EXPECT_TRUE(IsBlack(wire.At(x, 50))) << x;
  }
  EXPECT_TRUE(IsBlack(wire.At(70, 50)));

  ASSERT_TRUE(view.SetDrawMode(3));
  const RgbImage mesh = view.Paint();
  for (int x : {46, 58}) {
    EXPECT_GT(mesh.At(x, 50).g, 40) << x;
    EXPECT_EQ(mesh.At(x, 50).r, 0) << x;
  }
  EXPECT_TRUE(IsBlack(mesh.At(70, 50)));
}

// A roof of two faces meeting in a vertical ridge toward the viewer: the left
// face's normal is (-1, 0, 1) / sqrt 2 in eye space, the right face's
// (1, 0, 1) / sqrt 2. With the light from (1, 1, 1), ambient 0.4 plus the
// default scene ambient 0.2, and grey 0.5, the left face gets 0.6 x 0.5 =
// 0.3 and the right one 0.3 + 0.5 x sqrt(2/3).
TEST_F(PixelTest, LitMeshIsBrighterOnTheSideFacingTheLight) {
  PlantFiles files("render-pixels-roof");
  CSymbolMesh roof;
  const float h = std::sqrt(0.5f);
  roof.vertices = {Vertex({0, -h, -h}, {0, -1, 0}), Vertex({0, -h, -h}, {1, -1, 0}),
                   Vertex({0, -h, -h}, {1, 0, -1}), Vertex({0, -h, -h}, {0, 0, -1}),
                   Vertex({0, h, -h}, {0, 0, -1}), Vertex({0, h, -h}, {1, 0, -1}),
                   Vertex({0, h, -h}, {1, 1, 0}), Vertex({0, h, -h}, {0, 1, 0})};
  roof.polygons = {Polygon({0, 1, 2, 3}), Polygon({4, 5, 6, 7})};
  WriteSmb(files / "smb/roof.smb", roof);
  // Local x runs up the organ (length 2), local y to the right, local z away.
  const std::string lig = files.WriteRecords("plant", {Organ(5, {0, 0, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 1)},
                                      "organtype 5 1 roof.smb 0.5 0.5 0.5\n");
  std::string error;
  ASSERT_TRUE(view.LoadPlant(lig, &error)) << error;
  ASSERT_TRUE(view.SetDrawMode(3));
  const RgbImage& image = view.Paint();
  const RgbImage::Rgb left = image.At(33, 50);
  const RgbImage::Rgb right = image.At(66, 50);
  EXPECT_NEAR(left.r, 0.3 * 255, 2);
  EXPECT_NEAR(right.r, (0.3 + 0.5 * std::sqrt(2.0 / 3.0)) * 255, 2);
  EXPECT_EQ(left.r, left.g);
  EXPECT_EQ(right.r, right.b);
  EXPECT_GT(Brightness(right), Brightness(left) + 200);

  // Unlit, the same faces in wireframe are outlines of the flat colour.
  ASSERT_TRUE(view.SetDrawMode(2));
  const RgbImage& wire = view.Paint();
  EXPECT_TRUE(IsBlack(wire.At(33, 50)));
  EXPECT_TRUE(NearPixelIs(wire, 50, 50, {128, 128, 128}, 1));  // the ridge
}

// Every frame of an animation is framed by the list's box, so an organ that
// stays put stays on the same pixels while the plant grows around it.
TEST_F(PixelTest, AnimationFramesShareTheListBox) {
  PlantFiles files("render-pixels-animation");
  const std::string dsp = "organtype 1 0 none 1 1 0\n";
  const OrganRecord stem = Stem(1, {0, 0, 0}, {0, 0, 4}, 1);
  files.WriteRecords("day1", {stem}, dsp);
  files.WriteRecords("day2", {stem, Stem(1, {0, 0, 4}, {0, 0, 16}, 1)}, dsp);
  const std::string ani = files / "lig/growth.ani";
  WriteText(ani, "# two days\n-10 -10 0 10 10 20\n2\nday1.lig\nday2.lig\n");
  std::string error;
  ASSERT_TRUE(view.LoadAnimation(ani, &error)) << error;
  ASSERT_EQ(view.Render().frameFiles.size(), 2u);
  // Box 20 x 20 x 20 around (0, 0, 10): S = 30; z = 2 is row 50 + 8 / 15 x 50.
  std::vector<RgbImage> frames;
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(view.LoadFrame(i, &error)) << error;
    frames.push_back(view.Paint());
  }
  const RgbImage::Rgb yellow{255, 255, 0};
  for (const RgbImage& frame : frames) EXPECT_TRUE(NearPixelIs(frame, 50, 77, yellow));
  EXPECT_TRUE(IsBlack(frames[0].At(50, 30)));
  EXPECT_TRUE(NearPixelIs(frames[1], 50, 30, yellow));

  // The same first frame loaded on its own is framed by its own box.
  ASSERT_TRUE(view.LoadPlant(view.Render().frameFiles[0], &error)) << error;
  const RgbImage& single = view.Paint();
  EXPECT_TRUE(NearPixelIs(single, 50, 30, yellow));
}

/// The share of pixels whose channels differ from the reference's by more
/// than 16.
double DifferingShare(const RgbImage& a, const RgbImage& b) {
  int differing = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const RgbImage::Rgb p = a.At(x, y);
      const RgbImage::Rgb q = b.At(x, y);
      if (std::abs(p.r - q.r) > 16 || std::abs(p.g - q.g) > 16 || std::abs(p.b - q.b) > 16) ++differing;
    }
  }
  return static_cast<double>(differing) / (a.width * a.height);
}

// The bundled example plant in each mode against small reference pictures.
// A missing reference is written from this run, and the test fails; after the
// example is regenerated, delete the pictures in data/ and check the new ones.
TEST(ReferencePictures, ExamplePlantInEachMode) {
  const std::string example = std::string(PK_EXAMPLE_DIR) + "/lig/plant_04.lig";
  if (!std::filesystem::exists(example)) GTEST_SKIP() << "no bundled example at " << example;
  std::ostringstream messages;
  View view(160, 120, &messages);
  std::string error;
  ASSERT_TRUE(view.Create(&error)) << error;
  ASSERT_TRUE(view.LoadPlant(example, &error)) << error;
  const struct {
    int mode;
    const char* name;
    CameraSettings camera;
  } cases[] = {{1, "plant_04_skeleton", {}}, {2, "plant_04_wireframe", {30, 20, 1.5f, 0, 0}},
               {3, "plant_04_mesh", {30, 20, 1.5f, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(view.SetDrawMode(c.mode));
    view.SetCamera(c.camera);
    const RgbImage image = view.Paint();
    const std::string reference = std::string(PK_RENDER_DATA_DIR) + "/" + c.name + ".png";
    RgbImage expected;
    if (!std::filesystem::exists(reference)) {
      ASSERT_TRUE(ramulo::headless::WritePng(reference, image, &error)) << error;
      ADD_FAILURE() << "no reference picture: wrote " << reference << "; check it and run again";
      continue;
    }
    ASSERT_TRUE(ramulo::headless::ReadPng(reference, &expected, &error)) << error;
    ASSERT_EQ(expected.width, image.width);
    ASSERT_EQ(expected.height, image.height);
    const double share = DifferingShare(image, expected);
    EXPECT_LT(share, 0.002) << "differs from " << reference;
    if (share >= 0.002) {
      const std::string actual = std::filesystem::temp_directory_path() / (std::string(c.name) + "-actual.png");
      ramulo::headless::WritePng(actual, image, &error);
      ADD_FAILURE() << "this run's picture: " << actual;
    }
  }
}

TEST(HeadlessPort, DialogInMemory) {
  std::ostringstream messages;
  ramulo::headless::Controls controls(&messages);
  controls.SetDlgItemText(1005, "200");
  controls.CheckDlgButton(1002, true);
  controls.EnableDlgItem(1003, false);
  EXPECT_EQ(controls.GetDlgItemText(1005), "200");
  EXPECT_TRUE(controls.IsDlgButtonChecked(1002));
  EXPECT_FALSE(controls.IsDlgButtonChecked(1004));
  EXPECT_FALSE(controls.IsDlgItemEnabled(1003));
  EXPECT_TRUE(controls.IsDlgItemEnabled(1004));

  std::string path = "unchanged";
  EXPECT_FALSE(controls.GetOpenFileName("lig Files (*.lig)|*.lig||", kOfnHideReadOnly | kOfnOverwritePrompt, &path));
  EXPECT_EQ(path, "unchanged");
  controls.QueueOpenFileName("/data/lig/a.lig");
  EXPECT_TRUE(controls.GetOpenFileName("lig Files (*.lig)|*.lig||", 6, &path));
  EXPECT_EQ(path, "/data/lig/a.lig");

  controls.MessageBox("ChoosePixelFormat failed");
  EXPECT_EQ(messages.str(), "ChoosePixelFormat failed\n");
  EXPECT_EQ(controls.Messages(), std::vector<std::string>{"ChoosePixelFormat failed"});
}

TEST(HeadlessPort, WindowWithoutDisplay) {
  ramulo::headless::EglPort port(64, 32);
  EXPECT_FALSE(port.MakeCurrent());  // no context yet
  const ClientRect rect = port.GetClientRect();
  EXPECT_EQ(rect.right - rect.left, 64);
  EXPECT_EQ(rect.bottom - rect.top, 32);

  int paints = 0;
  port.SetPaintHandler([&paints] { ++paints; });
  port.UpdateWindow();
  port.Invalidate(true);
  port.Invalidate(true);
  port.UpdateWindow();
  port.UpdateWindow();
  EXPECT_EQ(paints, 1);  // one paint per invalidation, none while valid

  EXPECT_EQ(port.SetTimer(1, 200), 1u);
  EXPECT_EQ(port.TimerPeriod(1), 200);
  port.KillTimer(1);
  EXPECT_EQ(port.TimerPeriod(1), 0);


  PixelFormatRequest request;
  const int format = port.ChoosePixelFormat(request);
  ASSERT_GT(format, 0) << port.Error();
  EXPECT_FALSE(port.SetPixelFormat(0, request));
  ASSERT_TRUE(port.SetPixelFormat(format, request));
  PixelFormatRequest described;
  described.cColorBits = 0;
  ASSERT_TRUE(port.DescribePixelFormat(format, &described));
  EXPECT_GE(described.cColorBits, 24);
  EXPECT_GE(described.cDepthBits, 16);
  ASSERT_TRUE(port.CreateContext()) << port.Error();
  EXPECT_FALSE(port.Renderer().empty());
  ASSERT_TRUE(port.MakeCurrent());
  const RgbImage back = port.ReadBackBuffer();
  EXPECT_EQ(back.width, 64);
  EXPECT_EQ(back.height, 32);
  port.ReleaseCurrent();
  EXPECT_TRUE(port.ReadBackBuffer().pixels.empty());  // not current: nothing read
}

TEST(Png, RoundTripAndRefusals) {
  TempDir dir("render-png");
  RgbImage image{3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  std::string error;
  ASSERT_TRUE(ramulo::headless::WritePng(dir / "a.png", image, &error)) << error;
  RgbImage back;
  ASSERT_TRUE(ramulo::headless::ReadPng(dir / "a.png", &back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, image.pixels);

  WriteText(dir / "bad.png", "not a picture");
  RgbImage untouched{1, 1, {9, 9, 9}};
  EXPECT_FALSE(ramulo::headless::ReadPng(dir / "bad.png", &untouched, &error));
  EXPECT_NE(error.find("bad.png"), std::string::npos);
  EXPECT_EQ(untouched.pixels, (std::vector<std::uint8_t>{9, 9, 9}));
  EXPECT_FALSE(ramulo::headless::ReadPng(dir / "missing.png", &untouched, &error));
  EXPECT_FALSE(ramulo::headless::WritePng(dir / "no/such/folder.png", image, &error));
  RgbImage wrongSize{4, 4, {1, 2, 3}};
  EXPECT_FALSE(ramulo::headless::WritePng(dir / "b.png", wrongSize, &error));
}

}  // namespace
}  // namespace render_test
