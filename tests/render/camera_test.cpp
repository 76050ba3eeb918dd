// Mouse-driven camera arithmetic of the view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fake_port.h"
#include "gl_recorder.h"
#include "render/render_view.h"

namespace render_test {

using namespace ramulo;

namespace {

// The five camera fields of the view, used both to start a case and to state its result. The
// defaults are the resting camera, so {} as the expected value means unchanged only in a row that
// also starts from {}, as the refused drags do.
struct Camera {
  float yaw = 0;
  float pitch = 0;
  float panX = 0;
  float panY = 0;
  float zoom = 1;
};

// One press followed by one move. The member handled is kept apart from expected because a move
// can be taken and still leave the camera alone, as in mode 4 or a sideways zoom.
struct DragCase {
  const char* name;
  int viewMode;
  Camera start;
  ClientPoint press;
  unsigned flags;
  ClientPoint move;
  Camera expected;
  bool handled;
};

// Angles scale with the view's size: 200 of 400 pixels across, or 150 of 300 down, is half of 180
// degrees. Panning counts pixels and flips y, so 4 pixels down take panY from 1 to -3. Zooming
// looks only at the direction: 200 pixels down and 1 pixel up are one step each.
TEST(Camera, OneMoveWithTheLeftButton) {
  constexpr unsigned L = kMouseLeft;
  // The view is 400 x 300 pixels.
  const DragCase cases[] = {
      {"half a width right turns yaw 90", 1, {}, {100, 50}, L, {300, 50}, {90, 0, 0, 0, 1}, true},
      {"half a width left turns yaw -90", 1, {}, {300, 50}, L, {100, 50}, {-90, 0, 0, 0, 1}, true},
      {"350 + 36 gives 26", 1, {350, 0, 0, 0, 1}, {0, 0}, L, {80, 0}, {26, 0, 0, 0, 1}, true},
      {"-350 - 36 gives -26", 1, {-350, 0, 0, 0, 1}, {80, 0}, L, {0, 0}, {-26, 0, 0, 0, 1}, true},
      {"half a height down tilts pitch 90", 1, {}, {0, 0}, L, {0, 150}, {0, 90, 0, 0, 1}, true},
      {"full diagonal turns both by 180", 1, {}, {0, 0}, L, {400, 300}, {180, 180, 0, 0, 1}, true},
      {"move pans by raw pixels", 2, {0, 0, 1, 1, 1}, {50, 50}, L, {60, 54}, {0, 0, 11, -3, 1}, true},
      {"zoom down one step", 3, {}, {50, 50}, L, {50, 250}, {0, 0, 0, 0, 1.05f}, true},
      {"zoom up one step", 3, {}, {50, 50}, L, {50, 49}, {0, 0, 0, 0, 0.95f}, true},
      {"zoom sideways no step", 3, {}, {50, 50}, L, {90, 50}, {0, 0, 0, 0, 1}, true},
      {"unknown mode changes nothing", 4, {}, {50, 50}, L, {90, 80}, {0, 0, 0, 0, 1}, true},
      {"shift held", 1, {}, {0, 0}, L | kMouseShift, {200, 0}, {}, false},
      {"control held", 2, {}, {0, 0}, L | kMouseControl, {200, 0}, {}, false},
      {"right button too", 1, {}, {0, 0}, L | kMouseRight, {200, 0}, {}, false},
      {"middle button too", 3, {}, {0, 0}, L | kMouseMiddle, {0, 100}, {}, false},
      {"no button", 1, {}, {0, 0}, 0, {200, 0}, {}, false},
      {"right button alone", 1, {}, {0, 0}, kMouseRight, {200, 0}, {}, false},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow port;
    FakeControls controls;
    ramulo::RenderView view;
    view.Attach(&port, &controls);
    view.viewMode = c.viewMode;
    view.yaw = c.start.yaw;
    view.pitch = c.start.pitch;
    view.panX = c.start.panX;
    view.panY = c.start.panY;
    view.zoom = c.start.zoom;
    // The press sets the point the move is measured from. It always has the left button alone, so
    // a refusal can come only from the flags of the move.
    view.OnLButtonDown(kMouseLeft, c.press);
    EXPECT_EQ(view.lastMouse.x, c.press.x);
    view.OnMouseMove(c.flags, c.move);
    EXPECT_EQ(view.yaw, c.expected.yaw);
    EXPECT_EQ(view.pitch, c.expected.pitch);
    EXPECT_EQ(view.panX, c.expected.panX);
    EXPECT_EQ(view.panY, c.expected.panY);
    EXPECT_EQ(view.zoom, c.expected.zoom);
    // A refused move must leave the last point at the press and ask for no repaint. A taken one
    // advances the point and invalidates once, even if no camera value changed.
    EXPECT_EQ(view.lastMouse.x, c.handled ? c.move.x : c.press.x);
    EXPECT_EQ(view.lastMouse.y, c.handled ? c.move.y : c.press.y);
    EXPECT_EQ(port.invalidations, c.handled ? 1 : 0);
    EXPECT_EQ(view.viewMode, c.viewMode);
  }
}

TEST(Camera, TwentyZoomStepsEachWay) {
  FakeWindow port;
  FakeControls controls;
  ramulo::RenderView view;
  view.Attach(&port, &controls);
  view.viewMode = 3;
  view.OnLButtonDown(kMouseLeft, {0, 0});
  // Each move is 7 pixels further down than the last, which still makes one step of 0.05 per move.
  for (int i = 1; i <= 20; ++i) view.OnMouseMove(kMouseLeft, {0, i * 7});
  EXPECT_NEAR(view.zoom, 2.0, 1e-5);

  // The last point is now y = 140, so counting down from 139 makes each move an upward one.
  view.zoom = 1.0f;
  for (int i = 1; i <= 20; ++i) view.OnMouseMove(kMouseLeft, {0, 140 - i});
  // Twenty float steps down from 1 leave a tiny remainder instead of exact zero. The view neither
  // snaps nor stops there, so the next step gives about -0.05.
  EXPECT_NE(view.zoom, 0.0f);
  EXPECT_LT(std::fabs(view.zoom), 1e-6f);
  view.OnMouseMove(kMouseLeft, {0, 0});
  EXPECT_NEAR(view.zoom, -0.05, 1e-6);
}

/// The zoom after steps of 0.05 from 1.0 (upward when steps < 0), each
/// rounded to a float as the view stores it.
float ZoomAfter(int steps) {
  float zoom = 1.0f;
  // The sum is rounded to float after every step because the tests compare exactly; 1 + 0.05 *
  // steps, rounded once, could differ in the last bits.
  for (int i = 0; i < std::abs(steps); ++i) zoom = static_cast<float>(static_cast<double>(zoom) + (steps > 0 ? 0.05 : -0.05));
  return zoom;
}

// Deltas collect until they fill a notch of 120, and the rest is kept: -180 makes one step and
// leaves -60, which the next -60 completes. The sums -100, -40, -100 never fill one. Repaints are
// counted per wheel event that zooms, so -360 makes three steps but one invalidation.
TEST(Camera, WheelZoomsOneStepPerNotchInEveryMode) {
  const struct {
    const char* name;
    int viewMode;
    std::vector<int> deltas;
    float expected;
    int invalidations;
  } cases[] = {
      {"a notch towards the user enlarges, as a downward drag", 1, {-120}, 1.05f, 1},
      {"a notch away shrinks", 2, {120}, 0.95f, 1},
      {"in zoom mode alike", 3, {-120, -120}, ZoomAfter(2), 2},
      {"three notches at once are three steps", 1, {-360}, ZoomAfter(3), 1},
      {"fine deltas add up to a notch", 1, {-40, -40, -40}, 1.05f, 1},
      {"fine deltas short of a notch do nothing", 1, {-100, 60, -60}, 1.0f, 0},
      {"a remainder carries over", 1, {-180, -60}, ZoomAfter(2), 2},
      {"twenty-one notches away pass zero", 1, {21 * 120}, ZoomAfter(-21), 1},
      {"zero does nothing", 1, {0}, 1.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow port;
    FakeControls controls;
    // A new view for each case starts with no wheel remainder from the case before.
    ramulo::RenderView view;
    view.Attach(&port, &controls);
    view.viewMode = c.viewMode;
    for (int delta : c.deltas) view.OnMouseWheel(0, delta);
    EXPECT_EQ(view.zoom, c.expected);
    EXPECT_EQ(port.invalidations, c.invalidations);
    EXPECT_EQ(view.viewMode, c.viewMode);
    EXPECT_EQ(view.yaw, 0.0f);
    EXPECT_EQ(view.panX, 0.0f);
  }
}

// Both input paths must round alike, so the zooms are compared exactly after every step and not
// just at the end. The shared window is harmless here, as its invalidations are not looked at.
TEST(Camera, TwentyWheelNotchesMatchTwentyZoomDrags) {
  FakeWindow port;
  FakeControls controls;
  ramulo::RenderView dragged;
  dragged.Attach(&port, &controls);
  ramulo::RenderView wheeled;
  wheeled.Attach(&port, &controls);
  dragged.viewMode = 3;
  dragged.OnLButtonDown(kMouseLeft, {0, 0});
  for (int i = 1; i <= 20; ++i) {
    dragged.OnMouseMove(kMouseLeft, {0, i});
    wheeled.OnMouseWheel(0, -kWheelNotch);
    EXPECT_EQ(wheeled.zoom, dragged.zoom);
  }
  // The drag goes on from y = 20, where the first loop ended. Forty-five steps up take the zoom
  // from about 2 to about -0.25.
  for (int i = 1; i <= 45; ++i) {
    dragged.OnMouseMove(kMouseLeft, {0, 20 - i});
    wheeled.OnMouseWheel(0, kWheelNotch);
    EXPECT_EQ(wheeled.zoom, dragged.zoom);
  }
  EXPECT_LT(wheeled.zoom, 0.0f);  // past zero, as upward drags go
}

TEST(Camera, AnglesStayWithinOneTurn) {
  FakeWindow port;
  FakeControls controls;
  ramulo::RenderView view;
  view.Attach(&port, &controls);
  view.viewMode = 1;
  view.OnLButtonDown(kMouseLeft, {0, 0});
  // Eight half-width drags to the right: yaw 90, 180, 270, 0, ...
  for (int i = 0; i < 8; ++i) {
    view.OnMouseMove(kMouseLeft, {200, 0});
    // Pressing again at x = 0 resets the start point without turning the view; otherwise the next
    // move to x = 200 would cover no distance. Eight turns of 90 make 720 degrees, which must wrap
    // back to about 0.
    view.OnLButtonDown(kMouseLeft, {0, 0});
    EXPECT_GT(view.yaw, -360.0f);
    EXPECT_LT(view.yaw, 360.0f);
  }
  EXPECT_NEAR(view.yaw, 0.0, 1e-3);
}

}  // namespace
}  // namespace render_test
