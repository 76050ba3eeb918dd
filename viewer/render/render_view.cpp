/*
 * Keeps camera, drawing mode and scene state, and turns it into OpenGL calls when the window asks
 * for a paint. Input and load methods change the state and invalidate the window directly or
 * through ResetView; OnPaint then rebuilds both matrices from it. Methods called from outside make
 * the context current around their GL calls and release it afterwards, while RenderScene,
 * InitGLState and InitLighting rely on their caller for that. Attach must come before OnCreate,
 * and OnCreate before drawing.
 */
#include "render/render_view.h"

#include <cmath>

#include "render/gl_api.h"
#include "scene/animation_list.h"
#include "scene/path_rules.h"

namespace {

/// 3.1415926 / 180: the view's degree-to-radian factor, kept as it is rather
/// than the exact pi / 180 so that pictures stay as they were.
constexpr double kDegreesToRadians = 0.017453292222222222;
/// One zoom step per handled mouse move or wheel notch.
constexpr double kZoomStep = 0.05;

}  // namespace

namespace ramulo {

RenderView::~RenderView() = default;

// Returns -1 only when no window is attached. A missing pixel format or context still gives 0, so
// callers must look at hasContext.
int RenderView::OnCreate() {
  if (window_ == nullptr) return -1;
  if (!SetupPixelFormat()) return 0;
  hasContext = window_->CreateContext();
  if (hasContext && window_->MakeCurrent()) {
    InitGLState();
    window_->ReleaseCurrent();
  }
  const ClientRect rect = window_->GetClientRect();
  // SetProjection takes the aspect ratio from this size and sets no projection without it.
  scene.SetViewSize(rect.right - rect.left, rect.bottom - rect.top);
  return 0;
}

bool RenderView::SetupPixelFormat() {
  pixelFormat.cColorBits = 24;
  const int format = window_->ChoosePixelFormat(pixelFormat);
  if (format == 0) {
    controls_->MessageBox("ChoosePixelFormat failed");
    return false;
  }
  if (window_->SetPixelFormat(format, pixelFormat)) return true;
  // When the chosen format is refused, being able to describe format 1 still counts as success;
  // the message appears only if both calls fail.
  if (window_->DescribePixelFormat(1, &pixelFormat)) return true;
  controls_->MessageBox("SetPixelFormat failed (no OpenGL compatible video mode)");
  return false;
}

void RenderView::InitGLState() {
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  // Organ transforms scale by widthScale, which would change the length of the normals and so the
  // brightness.
  glEnable(GL_NORMALIZE);
  InitLighting();
}

void RenderView::InitLighting() {
  // Given while the model-view matrix is the identity: the light stays fixed
  // in eye space and does not turn with the plant.
  const GLfloat position[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const GLfloat ambient[4] = {0.4f, 0.4f, 0.4f, 1.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  // Lets glColor3f set the ambient and diffuse material, so organ colours also show while lighting
  // is on.
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
}

void RenderView::OnSize(int, int cx, int cy) {
  if (cx <= 0 || cy <= 0) return;
  if (window_->MakeCurrent()) {
    glViewport(0, 0, cx, cy);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    window_->ReleaseCurrent();
  }
  window_->Invalidate(true);
}

void RenderView::OnPaint() {
  if (!window_->MakeCurrent()) return;
  RenderScene();
  window_->SwapBuffers();
  window_->ReleaseCurrent();
}

void RenderView::RenderScene() {
  glLoadIdentity();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!scene.IsLoaded()) return;
  // SetProjection multiplies with glOrtho, so the projection matrix must be selected and reset
  // first, or the ranges would compound from paint to paint.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // All frames of an animation use one box, so the scale does not jump as the plant grows.
  if (animationLoaded) {
    scene.box = animBox;
    scene.fixedBox = true;
  }
  scene.SetProjection(static_cast<double>(zoom));
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Issued before the rotations, so panning follows the screen axes however the plant is turned.
  glTranslatef(panX, panY, 0.0f);
  glRotatef(yaw, 0.0f, 1.0f, 0.0f);
  const double a = static_cast<double>(yaw) * kDegreesToRadians;
  // The pitch axis is turned against the yaw so that it ends up along the screen's x axis. At yaw
  // 90 it is (0, 0, 1), which the yaw rotation carries to (1, 0, 0).
  glRotatef(pitch, static_cast<float>(std::cos(a)), 0.0f, static_cast<float>(std::sin(a)));
  switch (drawMode) {
    case 1: scene.DrawSkeleton(); break;
    case 2: scene.DrawWireframe(); break;
    case 3: scene.DrawMesh(); break;
    default: break;
  }
}

void RenderView::SetViewMode(int mode) {
  viewMode = mode;
  window_->Invalidate(true);
}

void RenderView::ResetView() {
  yaw = 0.0f;
  pitch = 0.0f;
  zoom = 1.0f;
  panX = 0.0f;
  panY = 0.0f;
  const ClientRect rect = window_->GetClientRect();
  if (window_->MakeCurrent()) {
    glViewport(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    window_->ReleaseCurrent();
  }
  window_->Invalidate(true);
}

void RenderView::SetDrawMode(int mode) {
  // Refused only for a loaded plant without types; drawMode and the GL state then stay as they
  // were. An empty scene accepts any mode.
  if (scene.IsLoaded() && !scene.HasTypes() && (mode == 2 || mode == 3)) {
    controls_->MessageBox("No *.dsp file detected, only skeleton can be shown!");
    return;
  }
  drawMode = mode;
  if (window_->MakeCurrent()) {
    if (mode == 3) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glEnable(GL_LIGHTING);
    } else {
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glDisable(GL_LIGHTING);
    }
    window_->ReleaseCurrent();
  }
  window_->Invalidate(true);
}

void RenderView::OnLButtonDown(unsigned, ClientPoint point) { lastMouse = point; }

void RenderView::OnMouseMove(unsigned flags, ClientPoint point) {
  // An exact comparison: a drag with another button or modifier flag set is ignored.
  if (flags != kMouseLeft) return;
  const float dx = static_cast<float>(point.x - lastMouse.x);
  const float dy = static_cast<float>(point.y - lastMouse.y);
  const ClientRect rect = window_->GetClientRect();
  const float rx = dx / static_cast<float>(rect.right - rect.left);
  const float ry = dy / static_cast<float>(rect.bottom - rect.top);
  switch (viewMode) {
    case 1:
      // A drag over the full height turns by 180 degrees. Moving 50 pixels down in a view 200 high
      // adds 0.25 * 180 = 45, so a pitch of 350 becomes 395 and wraps to 35.
      pitch = static_cast<float>(std::fmod(static_cast<double>(ry) * 180.0 + static_cast<double>(pitch), 360.0));
      yaw = static_cast<float>(std::fmod(static_cast<double>(rx) * 180.0 + static_cast<double>(yaw), 360.0));
      break;
    case 2:
      panX = panX + dx;
      // Client y grows downwards and OpenGL's y upwards, hence the minus.
      panY = panY - dy;
      break;
    case 3:
      if (ry > 0.0f) {
        zoom = static_cast<float>(static_cast<double>(zoom) + kZoomStep);
      } else if (ry < 0.0f) {
        zoom = static_cast<float>(static_cast<double>(zoom) - kZoomStep);
      }
      break;
    default:
      break;
  }
  lastMouse = point;
  window_->Invalidate(true);
}

// With a remainder of 50, a delta of 200 makes 250: two notches lower zoom by 0.10 and 10 is kept.
// The remainder stays between -119 and 119, so narrowing it back to int loses nothing.
void RenderView::OnMouseWheel(unsigned, int delta) {
  // Widened: a flood of deltas must not overflow the sum.
  long long pending = static_cast<long long>(wheelRemainder) + delta;
  int notches = 0;
  while (pending >= kWheelNotch) {
    pending -= kWheelNotch;
    zoom = static_cast<float>(static_cast<double>(zoom) - kZoomStep);
    ++notches;
  }
  while (pending <= -kWheelNotch) {
    pending += kWheelNotch;
    zoom = static_cast<float>(static_cast<double>(zoom) + kZoomStep);
    ++notches;
  }
  wheelRemainder = static_cast<int>(pending);
  if (notches > 0) window_->Invalidate(true);
}

LoadStatus RenderView::OpenPlant(const std::string& ligPath) {
  // Cleared before loading, or RenderScene would go on forcing the animation's box onto the single
  // plant.
  animationLoaded = false;
  scene.fixedBox = false;
  return OpenFrame(ligPath);
}

// Loads no frame itself: the scene stays empty until OpenFrame is called with one of frameFiles.
LoadStatus RenderView::OpenAnimation(const std::string& aniPath) {
  scene.Clear();
  frameFiles.clear();
  AnimationList list;
  LoadStatus status = LoadStatus::kOk;
  if (!ReadAnimationList(aniPath, &list, &status)) return status;
  ApplyAnimationBox(list, &animBox, &scene);
  // Moved out only after ApplyAnimationBox has used the list.
  frameFiles = std::move(list.frameFiles);
  animationLoaded = true;
  frameIndex = 0;
  return LoadStatus::kOk;
}

LoadStatus RenderView::OpenFrame(const std::string& ligPath) {
  // Emptied first, so a failed load does not leave the previous plant on show.
  scene.Clear();
  SelectRotation();
  ResetView();
  scene.Load(ligPath, DspPathFromLig(ligPath));
  return scene.lastStatus;
}

}  // namespace ramulo
