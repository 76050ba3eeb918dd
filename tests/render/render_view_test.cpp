// The view's OpenGL calls, checked against a recording stand-in for libGL.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake_port.h"
#include "gl_recorder.h"
#include "render/render_view.h"
#include "viewer_files.h"

namespace render_test {

using namespace test_support;

using namespace ramulo;

namespace {

namespace gl_recorder = test_support::gl_recorder;

using gl_recorder::Call;

// Pins down the order and arguments of the GL calls behind projection, camera, drawing modes and
// window events. A test sets up a scene or view, empties the recorder, runs an operation and
// compares the recorded list with expected calls built by C and Marker. The recorder is shared
// between tests, so it has to be emptied after set-up and before the operation under test. Window
// events such as making the context current, swapping and invalidating land in the same list as GL
// calls, which lets a test show that drawing happens while the context is current.
template <typename... Arg>
Call C(const char* name, Arg... args) {
  // The cast is needed because braces refuse narrowing, and it lets enums, ints, floats and
  // doubles share one argument list. A float keeps its rounded value when widened, so 0.7f * 0.3f
  // is expected as that float product and not as 0.21.
  return Call{name, {static_cast<double>(args)...}};
}

// Names in angle brackets stand for window and context events, which carry no arguments here. They
// are compared by their place among the GL calls.
Call Marker(const char* name) { return Call{name, {}}; }

class ViewTest : public ::testing::Test {
 protected:
  // Attach comes before any handler runs, since the view reaches the window and the controls
  // through these two pointers. Clearing drops whatever an earlier test left in the recorder.
  ViewTest() {
    view.Attach(&port, &controls);
    gl_recorder::Clear();
  }

  /// A view with a context, as after OnCreate on a working window.
  void Create() {
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(view.OnCreate(), 0);
    // Mode 1 draws the skeleton, so tests that call RenderScene after Create expect GL_LINES
    // unless they change the mode.
    view.drawMode = 1;
    view.viewMode = 1;
    // Creation itself makes GL calls; they are dropped so that a test sees only what its own
    // operation adds.
    gl_recorder::Clear();
  }

  // Declared before the view so that it is destroyed after it: the view is given the addresses of
  // this window and of the controls.
  FakeWindow port;

  FakeControls controls;
  ramulo::RenderView view;
};

// Projection.

struct ProjectionCase {
  const char* name;
  BoundingBox box;
  int width;
  int height;
  double zoom;
  double left, right, bottom, top;
  // The expected middle of the box, which SetProjection stores in the scene for the drawing
  // methods to translate by.
  float centre[3];
};

// Takes the three minima first and then the three maxima, not pairs per axis.
BoundingBox Box(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
  BoundingBox box;
  box.Set(minX, minY, minZ, maxX, maxY, maxZ);
  return box;
}

// S is 1.5 times the largest extent, and the half width is S / 2 / zoom. For the plant, 1.5 x 40 =
// 60 gives 30 at zoom 1 and 15 at zoom 2; the half height is that times height / width, so 30 x
// 300 / 400 = 22.5. An empty box behaves like extent 1: S = 1.5 and a half width of 0.75.
TEST(SetProjection, OrthoRangesFromBoxViewAndZoom) {
  const BoundingBox plant = Box(0, -0.1f, 0, 10, 0.1f, 40);  // extents 10, 0.2, 40: S = 60
  const double s11 = 0.5 * static_cast<double>(1.6500001f);  // S = 1.5 x 1.1 rounded to a float
  // The last three rows cover zooms that cannot serve as divisors. They act as a step of 0.05 with
  // the sign kept, so 30 / 0.05 = 600, and -0.0 swaps left with right and bottom with top just as
  // a negative zoom does.
  const ProjectionCase cases[] = {
      {"extents 10 0.2 40", plant, 400, 300, 1.0, -30, 30, -22.5, 22.5, {5, 0, 20}},
      {"zoom 2 halves", plant, 400, 300, 2.0, -15, 15, -11.25, 11.25, {5, 0, 20}},
      {"negative zoom reverses", plant, 400, 300, -1.0, 30, -30, 22.5, -22.5, {5, 0, 20}},
      {"empty box", BoundingBox{}, 400, 300, 1.0, -0.75, 0.75, -0.5625, 0.5625, {0, 0, 0}},
      {"flat plant", Box(-2, 1, 3, 2, 1, 3), 100, 100, 1.0, -3, 3, -3, 3, {0, 1, 3}},
      {"S rounded to a float", Box(0, 0, 0, 1.1f, 0, 0), 100, 100, 1.0, -s11, s11, -s11, s11, {0.55f, 0, 0}},
      {"zoom 0 as the smallest step", plant, 400, 300, 0.0, -600, 600, -450, 450, {5, 0, 20}},
      {"zoom -0 as the smallest step below", plant, 400, 300, -0.0, 600, -600, 450, -450, {5, 0, 20}},
      {"zoom too small to divide by", plant, 400, 300, 1e-320, -600, 600, -450, 450, {5, 0, 20}},
  };
  for (const ProjectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPlantScene scene;
    scene.box = c.box;
    scene.SetViewSize(c.width, c.height);
    // SetViewSize and the box are set-up; from here on a single glOrtho is allowed, so
    // SetProjection itself must not touch the matrix mode or load an identity. RenderScene does
    // that around it.
    gl_recorder::Clear();
    scene.SetProjection(c.zoom);
    ASSERT_EQ(gl_recorder::Calls().size(), 1u);
    EXPECT_EQ(gl_recorder::Calls()[0], C("glOrtho", c.left, c.right, c.bottom, c.top, -1000.0, 1000.0));
    EXPECT_EQ(scene.centre[0], c.centre[0]);
    EXPECT_EQ(scene.centre[1], c.centre[1]);
    EXPECT_EQ(scene.centre[2], c.centre[2]);
  }
}

// With no view size there is no height to width ratio to work with, so the method makes no call at
// all. A view whose creation failed stays in this state.
TEST(SetProjection, UnrecordedViewSizeSetsNoProjection) {
  CPlantScene scene;
  scene.box = Box(0, 0, 0, 1, 1, 1);
  gl_recorder::Clear();
  scene.SetProjection(1.0);
  EXPECT_TRUE(gl_recorder::Calls().empty());
}

// Paint cycle.

TEST_F(ViewTest, RenderSceneWithoutPlantOnlyClears) {
  // The scene holds no records, so the cycle ends after the clear: no projection, no camera, and
  // no drawing even though mode 1 is set.
  Create();
  view.RenderScene();
  EXPECT_EQ(gl_recorder::Calls(), (std::vector<Call>{C("glLoadIdentity"), C("glClear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)}));
}

// Order matters because GL multiplies each new matrix on the right: the last transform issued
// reaches the vertices first. The plant is therefore moved to its centre, turned by -90 degrees so
// that its z axis points up, then pitched, yawed and finally panned in screen directions.
TEST_F(ViewTest, RenderSceneProjectionThenCameraThenDrawing) {
  Create();
  AddRecords(&view.scene, {Stem(4, {0, 0, 0}, {0, 0, 2}, 0.1f)});
  view.yaw = 120;  // where the view's factor and pi / 180 give different floats
  view.pitch = 20;
  view.panX = 3;
  view.panY = -2;
  view.zoom = 2;
  view.RenderScene();
  // The pitch axis is (cos yaw, 0, sin yaw), which the yaw rotation issued before it carries onto
  // the x axis. Pitch thus tilts the plant about the screen's horizontal whatever the yaw. The
  // factor is written out because pi / 180 would give another float at 120 degrees.
  const double a = 120 * 0.017453292222222222;
  // Box (0, 0, 0)-(0, 0, 2): centre (0, 0, 1), S = 3, halved by zoom 2.
  const std::vector<Call> expected = {
      C("glLoadIdentity"), C("glClear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT),
      C("glMatrixMode", GL_PROJECTION), C("glLoadIdentity"),
      C("glOrtho", -0.75, 0.75, -0.5625, 0.5625, -1000.0, 1000.0),
      C("glMatrixMode", GL_MODELVIEW), C("glLoadIdentity"),
      C("glTranslatef", 3, -2, 0),
      C("glRotatef", 120, 0, 1, 0),
      C("glRotatef", 20, static_cast<float>(std::cos(a)), 0, static_cast<float>(std::sin(a))),
      C("glRotatef", -90, 1, 0, 0), C("glTranslatef", 0, 0, -1),
      C("glBegin", GL_LINES), C("glColor3f", 1, 1, 1), C("glVertex3f", 0, 0, 0), C("glVertex3f", 0, 0, 2),
      C("glEnd")};
  EXPECT_EQ(gl_recorder::Calls(), expected);
}

TEST_F(ViewTest, RenderSceneFramesAnAnimationByItsBox) {
  Create();
  AddRecords(&view.scene, {Stem(4, {0, 0, 0}, {0, 0, 2}, 0.1f)});
  // This box is far larger than the stem's, so the results show which one was used: extent 120
  // gives S = 180, a half width of 90 and a half height of 67.5.
  view.animBox = Box(-40, -40, 0, 40, 40, 120);
  view.animationLoaded = true;
  view.RenderScene();
  // RenderScene copies the animation's box into the scene and marks it as fixed, so the framing
  // comes from the whole animation and not from the current frame.
  EXPECT_TRUE(view.scene.fixedBox);
  EXPECT_EQ(view.scene.box.maxZ, 120.0f);
  EXPECT_EQ(gl_recorder::Named("glOrtho")[0], C("glOrtho", -90.0, 90.0, -67.5, 67.5, -1000.0, 1000.0));
  // Index 0 is the pan; index 1 is the move to the centre, here z = 120 / 2 = 60.
  EXPECT_EQ(gl_recorder::Named("glTranslatef")[1], C("glTranslatef", 0, 0, -60));
}

TEST_F(ViewTest, RenderSceneWithUnknownModeDrawsNothingAfterCamera) {
  Create();
  AddRecords(&view.scene, {Stem(4, {0, 0, 0}, {0, 0, 2}, 0.1f)});
  view.drawMode = 4;
  view.RenderScene();
  // The last call is the pitch rotation, about (1, 0, 0) since yaw is 0. The -90 degree turn
  // belongs to the drawing methods, so its absence shows that none of them ran.
  EXPECT_EQ(gl_recorder::Calls().back(), C("glRotatef", 0, 1, 0, 0));
}

// GL_NORMALIZE matters to the solids: prism normals have length 0.5 and organ matrices scale them,
// while lighting needs unit length. GL_COLOR_MATERIAL lets the glColor3f calls of the drawing
// methods tint lit surfaces. A light position with w = 0 is a direction, not a point.
TEST_F(ViewTest, InitGLStateInOrderThenLighting) {
  view.InitGLState();
  const std::vector<Call> expected = {
      C("glEnable", GL_DEPTH_TEST), C("glShadeModel", GL_SMOOTH), C("glClearColor", 0, 0, 0, 1),
      C("glClearDepth", 1.0), C("glDepthFunc", GL_LEQUAL), C("glHint", GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST),
      C("glEnable", GL_NORMALIZE),
      C("glLightfv", GL_LIGHT0, GL_POSITION, 1, 1, 1, 0), C("glLightfv", GL_LIGHT0, GL_DIFFUSE, 1, 1, 1, 1),
      C("glLightfv", GL_LIGHT0, GL_AMBIENT, 0.4f, 0.4f, 0.4f, 1),
      C("glEnable", GL_LIGHTING), C("glEnable", GL_LIGHT0), C("glEnable", GL_NORMALIZE),
      C("glEnable", GL_COLOR_MATERIAL), C("glColorMaterial", GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE)};
  EXPECT_EQ(gl_recorder::Calls(), expected);
}

TEST_F(ViewTest, OnCreateInitialisesStateInsideTheContextAndRecordsViewSize) {
  // The offsets 10 and 20 differ from zero so that a size taken from right and bottom alone would
  // show: 410 - 10 = 400 and 320 - 20 = 300.
  port.rect = {10, 20, 410, 320};
  EXPECT_EQ(view.OnCreate(), 0);
  EXPECT_TRUE(view.HasContext());
  EXPECT_EQ(view.scene.viewWidth, 400);
  EXPECT_EQ(view.scene.viewHeight, 300);
  const std::vector<std::string> names = gl_recorder::Names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "<current>");
  EXPECT_EQ(names[1], "glEnable");
  EXPECT_EQ(names.back(), "<release>");
  EXPECT_EQ(gl_recorder::Named("glColorMaterial").size(), 1u);
  EXPECT_TRUE(controls.messages.empty());
}

// Creation returns 0 even when no pixel format could be had; failure shows in the message and in
// the absent context. When setting the chosen format fails, format 1 is described instead, and if
// that works creation goes on with the described format, hence 32 colour bits in place of the 24
// requested.
TEST(OnCreate, PixelFormatOutcomes) {
  struct Case {
    const char* name;
    int choose;
    bool set;
    bool describe;
    const char* message;  // null: none
    bool context;
    int colourBits;       // of the request afterwards
  };
  const Case cases[] = {
      {"chosen and set", 7, true, true, nullptr, true, 24},
      {"not chosen", 0, true, true, "ChoosePixelFormat failed", false, 24},
      {"not set, format 1 described", 7, false, true, nullptr, true, 32},
      {"not set, not described", 7, false, false, "SetPixelFormat failed (no OpenGL compatible video mode)", false, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow port;
    FakeControls controls;
    port.chooseResult = c.choose;
    port.setResult = c.set;
    port.describeResult = c.describe;
    ramulo::RenderView view;
    view.Attach(&port, &controls);
    view.pixelFormat.cColorBits = 8;  // SetupPixelFormat asks for 24 whatever was there
    gl_recorder::Clear();
    EXPECT_EQ(view.OnCreate(), 0);
    EXPECT_EQ(controls.messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(view.HasContext(), c.context);
    EXPECT_EQ(static_cast<int>(view.pixelFormat.cColorBits), c.colourBits);
    // Without a pixel format the view size stays unrecorded and no GL call is made.
    EXPECT_EQ(view.scene.viewWidth, c.context ? 400 : 0);
    EXPECT_EQ(gl_recorder::Named("glEnable").empty(), !c.context);
    // The fallback is reached only when setting fails, so the described format is checked for
    // those rows alone.
    if (!c.set) {
      EXPECT_EQ(port.describedFormat, 1);
    }
  }
}

TEST_F(ViewTest, OnSizeSetsViewportInsideTheContext) {
  Create();
  // A zero width or height, as a minimised window reports, returns before the context is even made
  // current.
  view.OnSize(0, 0, 300);
  view.OnSize(0, 400, 0);
  EXPECT_TRUE(gl_recorder::Calls().empty());
  // Both matrices are reset and modelview is left as the current mode. The repaint is requested
  // after the release, and the projection itself is set again by the next RenderScene.
  view.OnSize(0, 640, 480);
  const std::vector<Call> expected = {Marker("<current>"), C("glViewport", 0, 0, 640, 480),
                                      C("glMatrixMode", GL_PROJECTION), C("glLoadIdentity"),
                                      C("glMatrixMode", GL_MODELVIEW), C("glLoadIdentity"),
                                      Marker("<release>"), Marker("<invalidate erase>")};
  EXPECT_EQ(gl_recorder::Calls(), expected);
  EXPECT_EQ(view.scene.viewWidth, 400);  // the size recorded at creation stays
}

// The swap has to come before the release, while the context is still current. With no plant the
// frame is just the clear.
TEST_F(ViewTest, OnPaintRendersAndSwapsInsideTheContext) {
  Create();
  view.OnPaint();
  const std::vector<Call> expected = {Marker("<current>"), C("glLoadIdentity"),
                                      C("glClear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT), Marker("<swap>"),
                                      Marker("<release>")};
  EXPECT_EQ(gl_recorder::Calls(), expected);
}

TEST_F(ViewTest, WithoutContextNoGLWorkIsDone) {
  port.chooseResult = 0;
  EXPECT_EQ(view.OnCreate(), 0);
  gl_recorder::Clear();
  view.OnPaint();
  view.OnSize(0, 400, 300);
  view.ResetView();
  view.SetDrawMode(3);
  // Repaint requests are still allowed without a context; context markers and GL calls are not.
  for (const Call& call : gl_recorder::Calls()) EXPECT_EQ(call.name, "<invalidate erase>");
  // The mode is stored even without a context. Mode 3 is accepted here because no plant is loaded,
  // so the check for a dictionary does not apply.
  EXPECT_EQ(view.drawMode, 3);
}

TEST_F(ViewTest, ResetViewRestoresCameraAndKeepsViewMode) {
  Create();
  // Changed after Create so that the viewport must come from the window's present rectangle. It
  // keeps the origin (10, 20) and takes the size as differences, 400 by 300.
  port.rect = {10, 20, 410, 320};
  view.viewMode = 3;
  view.yaw = 12;
  view.pitch = -7;
  view.panX = 5;
  view.panY = 6;
  view.zoom = 1.35f;
  // The last mouse position must survive the reset, as it belongs to the pointer and not to the
  // camera.
  view.lastMouse = {33, 44};
  view.ResetView();
  EXPECT_EQ(view.yaw, 0.0f);
  EXPECT_EQ(view.pitch, 0.0f);
  EXPECT_EQ(view.panX, 0.0f);
  EXPECT_EQ(view.panY, 0.0f);
  EXPECT_EQ(view.zoom, 1.0f);
  EXPECT_EQ(view.viewMode, 3);
  EXPECT_EQ(view.lastMouse.x, 33);
  EXPECT_EQ(view.lastMouse.y, 44);
  const std::vector<Call> expected = {Marker("<current>"), C("glViewport", 10, 20, 400, 300), Marker("<release>"),
                                      Marker("<invalidate erase>")};
  EXPECT_EQ(gl_recorder::Calls(), expected);
}

TEST_F(ViewTest, SetViewModeStoresAndInvalidates) {
  Create();
  view.SetViewMode(2);
  EXPECT_EQ(view.viewMode, 2);
  EXPECT_EQ(gl_recorder::Calls(), std::vector<Call>{Marker("<invalidate erase>")});
}

// Drawing modes.

TEST_F(ViewTest, SetDrawModeRefusesSolidsWithoutDictionary) {
  Create();
  AddRecords(&view.scene, {Stem(4, {0, 0, 0}, {0, 0, 2}, 0.1f)});
  // Modes 2 and 3 need organ types, and this scene has records but no dictionary. The refusal
  // leaves the earlier mode 1 in place.
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    controls.messages.clear();
    gl_recorder::Clear();
    view.SetDrawMode(mode);
    EXPECT_EQ(controls.messages, std::vector<std::string>{"No *.dsp file detected, only skeleton can be shown!"});
    EXPECT_EQ(view.drawMode, 1);
    EXPECT_EQ(gl_recorder::Calls(), std::vector<Call>{Marker("<message>")});  // no GL state, no repaint
  }
}

TEST_F(ViewTest, SetDrawModeSwitchesPolygonModeAndLighting) {
  struct Case {
    int mode;
    bool loaded;
    std::vector<Call> gl;
  };
  const std::vector<Call> lines = {C("glPolygonMode", GL_FRONT_AND_BACK, GL_LINE), C("glDisable", GL_LIGHTING)};
  const std::vector<Call> filled = {C("glPolygonMode", GL_FRONT_AND_BACK, GL_FILL), C("glEnable", GL_LIGHTING)};
  // Mode 3 alone fills polygons and turns lighting on; any other number listed, even the unknown
  // 7, gives unlit lines and is stored as it is. The row with no plant shows that solids are
  // refused only when a plant is loaded without its types.
  const Case cases[] = {{1, true, lines}, {2, true, lines}, {3, true, filled}, {3, false, filled}, {7, true, lines}};
  Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each row starts from an empty scene, or records and types of the row before would decide the
    // outcome.
    view.scene.Clear();
    if (c.loaded) {
      AddRecords(&view.scene, {Stem(4, {0, 0, 0}, {0, 0, 2}, 0.1f)});
      AddType(&view.scene, 4, {0, 1, 0});
    }
    gl_recorder::Clear();
    view.SetDrawMode(c.mode);
    EXPECT_EQ(view.drawMode, c.mode);
    std::vector<Call> expected = {Marker("<current>")};
    expected.insert(expected.end(), c.gl.begin(), c.gl.end());
    expected.push_back(Marker("<release>"));
    expected.push_back(Marker("<invalidate erase>"));
    EXPECT_EQ(gl_recorder::Calls(), expected);
  }
  EXPECT_TRUE(controls.messages.empty());
}

// Organs are drawn grouped by type, so the two of type 7 come out together under one colour
// although a type 2 record lies between them. A line runs from the base to base plus axis: (0.1,
// 1, 2) + (0.2, 0, 3) = (0.3, 1, 5).
TEST(DrawSkeleton, OneLinePerOrganColouredOncePerGroup) {
  CPlantScene scene;
  AddRecords(&scene, {Stem(7, {0.1f, 1, 2}, {0.2f, 0, 3}, 1),
                               Stem(2, {5, 5, 5}, {0, 1, 0}, 1),
                               Stem(7, {0, 0, 0}, {0, 0, 0}, 1)});
  AddType(&scene, 7, {1, 0, 0});  // type 2 is missing from the dictionary
  scene.centre[0] = 1;
  scene.centre[1] = 2;
  scene.centre[2] = 3;
  // With hasTypes false the dictionary entry for type 7 is ignored and its red becomes white; type
  // 2 is white both times because it has no entry.
  for (bool hasTypes : {true, false}) {
    SCOPED_TRACE(hasTypes);
    scene.hasTypes = hasTypes;
    gl_recorder::Clear();
    scene.DrawSkeleton();
    const std::vector<Call> expected = {
        C("glRotatef", -90, 1, 0, 0), C("glTranslatef", -1, -2, -3), C("glBegin", GL_LINES),
        hasTypes ? C("glColor3f", 1, 0, 0) : C("glColor3f", 1, 1, 1),
        C("glVertex3f", 0.1f, 1, 2), C("glVertex3f", 0.3f, 1, 5),
        C("glVertex3f", 0, 0, 0), C("glVertex3f", 0, 0, 0),  // an axis of zero: a line of length zero
        C("glColor3f", 1, 1, 1),
        C("glVertex3f", 5, 5, 5), C("glVertex3f", 5, 6, 5),
        C("glEnd")};
    EXPECT_EQ(gl_recorder::Calls(), expected);
  }
}

/// The calls from index `from` up to the matching glEnd, inclusive.
std::vector<Call> Block(const std::vector<Call>& calls, std::size_t from) {
  std::vector<Call> block;
  for (std::size_t i = from; i < calls.size(); ++i) {
    block.push_back(calls[i]);
    // If no glEnd follows, the block runs to the end of the recording.
    if (calls[i].name == "glEnd") break;
  }
  return block;
}

// Five pairs of vertices make only four faces of the strip. The fifth face is a separate quad from
// the last pair back to angle 0, which is why the closing part is checked on its own.
TEST(DrawPrism, FiveSidesAroundTheXAxis) {
  CPlantScene scene;
  for (bool shaded : {false, true}) {
    SCOPED_TRACE(shaded);
    gl_recorder::Clear();
    shaded ? scene.DrawPrismShaded() : scene.DrawPrismOutline();
    const std::vector<Call> calls = gl_recorder::Calls();
    const std::vector<Call> strip = Block(calls, 0);
    ASSERT_EQ(strip.front(), C("glBegin", GL_QUAD_STRIP));
    std::vector<Call> vertices;
    for (const Call& call : strip) {
      if (call.name == "glVertex3f") vertices.push_back(call);
    }
    ASSERT_EQ(vertices.size(), 10u);
    // The closing quad has 4 normals in both forms; shading adds one for each of the 10 strip
    // vertices.
    EXPECT_EQ(gl_recorder::Named("glNormal3f").size(), shaded ? 14u : 4u);
    // The angle is kept as a float and rounded after each step, as the expected vertices must
    // match exactly and not just within a tolerance.
    float a = 0.0f;
    for (std::size_t k = 0; k < 5; ++k) {
      const auto y = static_cast<float>(0.5 * std::cos(static_cast<double>(a)));
      const auto z = static_cast<float>(0.5 * std::sin(static_cast<double>(a)));
      EXPECT_EQ(vertices[2 * k], C("glVertex3f", 0, y, z)) << k;
      EXPECT_EQ(vertices[2 * k + 1], C("glVertex3f", 1, y, z)) << k;
      EXPECT_NEAR(std::hypot(y, z), 0.5, 1e-7);
      a = static_cast<float>(static_cast<double>(a) + 1.256636);
    }
    // The angles are sums of 1.256636, not fifths of a turn: the last is 5.026544.
    EXPECT_NEAR(vertices[8].args[1], 0.5 * std::cos(5.026544), 1e-7);
    EXPECT_NEAR(vertices[8].args[2], 0.5 * std::sin(5.026544), 1e-7);
    if (shaded) {
      // Skips glBegin at index 0 and walks in pairs of normal and vertex. The normal repeats the
      // vertex's y and z, so it points straight out from the x axis with length 0.5.
      for (std::size_t i = 1; i + 1 < strip.size(); i += 2) {
        EXPECT_EQ(strip[i].name, "glNormal3f");
        EXPECT_EQ(strip[i].args[1], strip[i + 1].args[1]);
        EXPECT_EQ(strip[i].args[2], strip[i + 1].args[2]);
      }
    }
    const double ly = vertices[8].args[1];
    const double lz = vertices[8].args[2];
    const std::vector<Call> closing(calls.begin() + static_cast<std::ptrdiff_t>(strip.size()), calls.end());
    const std::vector<Call> expected = {
        C("glBegin", GL_QUADS),
        C("glNormal3f", 0, ly, lz), C("glVertex3f", 0, ly, lz), C("glNormal3f", 0, ly, lz), C("glVertex3f", 1, ly, lz),
        C("glNormal3f", 0, 0.5, 0), C("glVertex3f", 1, 0.5, 0), C("glNormal3f", 0, 0.5, 0), C("glVertex3f", 0, 0.5, 0),
        C("glEnd")};
    EXPECT_EQ(closing, expected);
  }
}

// The matrix is listed column by column. The first axis goes in as it is and sets the length,
// while the other two are multiplied by the organ's last value, so {4, 5, 6} x 0.5 becomes 2, 2.5,
// 3. The position fills the last column.
TEST(DrawWireframe, OrganTransformAroundEachPrism) {
  CPlantScene scene;
  AddRecords(&scene, {Organ(3, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 0.5f),
                               Organ(3, {0, 0, 1}, {0.7f, 0, 0}, {0, 0.7f, 0}, {0, 0, 0}, 0.3f)});
  AddType(&scene, 3, {0, 0.5f, 0});
  gl_recorder::Clear();
  scene.DrawWireframe();
  const std::vector<Call> matrices = gl_recorder::Named("glMultMatrixf");
  ASSERT_EQ(matrices.size(), 2u);
  EXPECT_EQ(matrices[0], C("glMultMatrixf", 1, 2, 3, 0, 2, 2.5, 3, 0, 3.5, 4, 4.5, 0, 10, 11, 12, 1));
  EXPECT_EQ(matrices[1], C("glMultMatrixf", 0, 0, 1, 0, 0.7f * 0.3f, 0, 0, 0, 0, 0.7f * 0.3f, 0, 0, 0, 0, 0, 1));
  const std::vector<std::string> names = gl_recorder::Names();
  const std::vector<std::string> head(names.begin(), names.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"glRotatef", "glTranslatef", "glColor3f", "glPushMatrix",
                                            "glMultMatrixf", "glBegin"}));
  // Both organs are of type 3, so the colour is set once for the group, while each organ has its
  // own push and pop to keep its matrix from reaching the next.
  EXPECT_EQ(gl_recorder::Named("glColor3f"), std::vector<Call>{C("glColor3f", 0, 0.5f, 0)});
  EXPECT_EQ(gl_recorder::Named("glPushMatrix").size(), 2u);
  EXPECT_EQ(gl_recorder::Named("glPopMatrix").size(), 2u);
  EXPECT_EQ(names.back(), "glPopMatrix");
  EXPECT_EQ(gl_recorder::Named("glNormal3f").size(), 8u);  // the closing quads only
}

TEST(DrawSolids, MeshTypesMissingTypesAndEmptyScenes) {
  CPlantScene scene;
  AddRecords(&scene, {Stem(1, {0, 0, 0}, {1, 0, 0}, 1), Stem(9, {0, 0, 0}, {1, 0, 0}, 1)});
  COrganType* leaf = AddType(&scene, 1, {0.2f, 0.8f, 0.1f});
  // With a mesh the type draws its own polygons in place of the prism.
  leaf->hasMesh = true;
  leaf->mesh.vertices = {Vertex({0, 0, 1}, {0, 0, 0}), Vertex({0, 1, 0}, {1, 0, 0}),
                         Vertex({1, 0, 0}, {1, 1, 0})};
  leaf->mesh.polygons = {Polygon({0, 1, 2})};
  gl_recorder::Clear();
  scene.DrawMesh();
  const std::vector<Call> calls = gl_recorder::Calls();
  const std::vector<Call> expected = {
      C("glRotatef", -90, 1, 0, 0), C("glTranslatef", 0, 0, 0), C("glColor3f", 0.2f, 0.8f, 0.1f),
      C("glPushMatrix"), C("glMultMatrixf", 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
      C("glBegin", GL_POLYGON), C("glNormal3f", 0, 0, 1), C("glVertex3f", 0, 0, 0), C("glNormal3f", 0, 1, 0),
      C("glVertex3f", 1, 0, 0), C("glNormal3f", 1, 0, 0), C("glVertex3f", 1, 1, 0), C("glEnd"), C("glPopMatrix"),
      // Type 9 is not in the dictionary: the default prism, in white.
      C("glColor3f", 1, 1, 1), C("glPushMatrix")};
  ASSERT_GT(calls.size(), expected.size());
  EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  // The call at expected.size() is the organ's glMultMatrixf, so the prism starts one further on.
  EXPECT_EQ(calls[expected.size() + 1], C("glBegin", GL_QUAD_STRIP));
  EXPECT_EQ(gl_recorder::Named("glNormal3f").size(), 3u + 14u);

  // A frame without organ types: every organ is a white prism.
  scene.types.Clear();
  scene.hasTypes = false;
  gl_recorder::Clear();
  scene.DrawWireframe();
  EXPECT_EQ(gl_recorder::Named("glColor3f"), (std::vector<Call>{C("glColor3f", 1, 1, 1), C("glColor3f", 1, 1, 1)}));
  // Two prisms, each with a strip and a closing quad. Type 1 falls back to the prism too, since
  // its mesh went with the dictionary.
  EXPECT_EQ(gl_recorder::Named("glBegin").size(), 4u);

  CPlantScene empty;
  // Marked as loaded but without records: each method still sets up its transform, and only the
  // skeleton opens a block, because its single glBegin encloses all organs.
  empty.loaded = true;
  gl_recorder::Clear();
  empty.DrawMesh();
  empty.DrawWireframe();
  empty.DrawSkeleton();
  EXPECT_EQ(gl_recorder::Names(), (std::vector<std::string>{"glRotatef", "glTranslatef", "glRotatef", "glTranslatef",
                                                      "glRotatef", "glTranslatef", "glBegin", "glEnd"}));
}

TEST(OrganTypeDraw, PolygonsThroughTheirCornersSkippingCornersThatNameNoVertex) {
  COrganType type;
  type.hasMesh = true;
  type.mesh.vertices = {Vertex({0, 0, 1}, {1, 2, 3}), Vertex({0, 1, 0}, {4, 5, 6}),
                        Vertex({1, 0, 0}, {7, 8, 9})};
  // With 3 vertices the valid corners are 0 to 2, so 3 and -1 are dropped and the second polygon
  // keeps vertices 2 and 0. A polygon without corners still gives an empty glBegin and glEnd pair.
  type.mesh.polygons = {Polygon({0, 1, 2}), Polygon({2, 3, -1, 0}), Polygon({})};
  gl_recorder::Clear();
  type.DrawWire();
  EXPECT_EQ(gl_recorder::Calls(), (std::vector<Call>{C("glBegin", GL_POLYGON), C("glVertex3f", 1, 2, 3),
                                               C("glVertex3f", 4, 5, 6), C("glVertex3f", 7, 8, 9), C("glEnd"),
                                               C("glBegin", GL_POLYGON), C("glVertex3f", 7, 8, 9),
                                               C("glVertex3f", 1, 2, 3), C("glEnd"), C("glBegin", GL_POLYGON),
                                               C("glEnd")}));
  gl_recorder::Clear();
  type.DrawShaded();
  const std::vector<Call> shaded = gl_recorder::Calls();
  // 8 calls for the first polygon, 6 for the second with its two remaining corners, and 2 for the
  // empty one. The second therefore starts at index 8, with its first normal at 9.
  ASSERT_EQ(shaded.size(), 16u);
  EXPECT_EQ(shaded[1], C("glNormal3f", 0, 0, 1));
  EXPECT_EQ(shaded[2], C("glVertex3f", 1, 2, 3));
  EXPECT_EQ(shaded[9], C("glNormal3f", 1, 0, 0));
  EXPECT_EQ(shaded[10], C("glVertex3f", 7, 8, 9));

  // A type without a mesh draws nothing itself; the prism that replaces it comes from the scene.
  COrganType none;
  gl_recorder::Clear();
  none.DrawShaded();
  EXPECT_TRUE(gl_recorder::Calls().empty());
}

}  // namespace
}  // namespace render_test
