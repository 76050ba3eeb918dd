/*
 * Connects a RenderView to an in-memory window and dialog and turns its state into pictures.
 * Create must succeed before the view can paint; loads, drawing mode and camera then only change
 * state, and Paint runs the window's paint cycle into RenderView::OnPaint. Failures return false
 * with a text in error.
 */
#include "render/headless/headless_view.h"

#include "scene/load_status.h"

namespace ramulo::headless {

View::View(int width, int height, std::ostream* messages) : window_(width, height), controls_(messages) {
  view_.Attach(&window_, &controls_);
  window_.SetPaintHandler([this] { view_.OnPaint(); });
}

bool View::Create(std::string* error) {
  // OnCreate returns 0 even when no pixel format or context could be had, so HasContext is tested
  // as well.
  if (view_.OnCreate() != 0 || !view_.HasContext()) {
    *error = window_.Error().empty() ? "no rendering context" : window_.Error();
    return false;
  }
  const ClientRect rect = window_.GetClientRect();
  view_.OnSize(0, rect.right - rect.left, rect.bottom - rect.top);
  view_.viewMode = 1;
  view_.SetDrawMode(1);
  return true;
}

bool View::LoadPlant(const std::string& ligPath, std::string* error) {
  const LoadStatus status = view_.OpenPlant(ligPath);
  view_.SetDrawMode(1);
  if (status != LoadStatus::kOk) {
    *error = ligPath + ": " + DescribeLoadStatus(status);
    return false;
  }
  return true;
}

bool View::LoadAnimation(const std::string& aniPath, std::string* error) {
  const LoadStatus status = view_.OpenAnimation(aniPath);
  if (status != LoadStatus::kOk) {
    *error = aniPath + ": " + DescribeLoadStatus(status);
    return false;
  }
  view_.SetDrawMode(1);
  return true;
}

bool View::LoadFrame(std::size_t index, std::string* error) {
  if (index >= view_.frameFiles.size()) {
    *error = "no frame " + std::to_string(index);
    return false;
  }
  view_.frameIndex = static_cast<int>(index);
  const std::string path = view_.frameFiles[index];
  const LoadStatus status = view_.OpenFrame(path);
  if (status != LoadStatus::kOk) {
    *error = path + ": " + DescribeLoadStatus(status);
    return false;
  }
  return true;
}

bool View::SetDrawMode(int mode) {
  view_.SetDrawMode(mode);
  return view_.drawMode == mode;
}

// Loading a plant or a frame resets the camera through ResetView, so set these values after the
// load.
void View::SetCamera(const CameraSettings& camera) {
  view_.yaw = camera.yaw;
  view_.pitch = camera.pitch;
  view_.zoom = camera.zoom;
  view_.panX = camera.panX;
  view_.panY = camera.panY;
  window_.Invalidate(true);
}

const RgbImage& View::Paint() {
  // UpdateWindow paints only an invalid view. The returned reference is the window's own front
  // buffer, which a later swap replaces.
  window_.Invalidate(true);
  window_.UpdateWindow();
  return window_.FrontBuffer();
}

}  // namespace ramulo::headless
