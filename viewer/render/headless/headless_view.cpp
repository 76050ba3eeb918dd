#include "render/headless/headless_view.h"

#include "scene/animation_list.h"
#include "scene/path_rules.h"

CHeadlessView::CHeadlessView(int width, int height, std::ostream* messages) : port_(width, height, messages) {
  view_.Attach(&port_);
  port_.SetPaintHandler([this] { view_.OnPaint(); });
}

bool CHeadlessView::Create(std::string* error) {
  if (view_.OnCreate() != 0 || !view_.HasContext()) {
    *error = port_.Error().empty() ? "no rendering context" : port_.Error();
    return false;
  }
  const ClientRect rect = port_.GetClientRect();
  view_.OnSize(0, rect.right - rect.left, rect.bottom - rect.top);
  view_.viewMode = 1;
  view_.SetDrawMode(1);
  return true;
}

bool CHeadlessView::LoadPlant(const std::string& ligPath, std::string* error) {
  view_.animationLoaded = false;
  view_.scene.fixedBox = false;
  view_.scene.Clear();
  view_.viewMode = 1;
  view_.ResetView();
  const bool loaded = view_.scene.Load(ligPath, ramulo::DspPathFromLig(ligPath));
  view_.SetDrawMode(1);
  if (!loaded) {
    *error = ligPath + ": " + ramulo::DescribeLoadStatus(view_.scene.lastStatus);
    return false;
  }
  return true;
}

bool CHeadlessView::LoadAnimation(const std::string& aniPath, std::string* error) {
  view_.scene.Clear();
  view_.frameFiles.clear();
  ramulo::AnimationList list;
  ramulo::LoadStatus status;
  if (!ramulo::ReadAnimationList(aniPath, &list, &status)) {
    *error = aniPath + ": " + ramulo::DescribeLoadStatus(status);
    return false;
  }
  ramulo::ApplyAnimationBox(list, &view_.animBox, &view_.scene);
  view_.frameFiles = list.frameFiles;
  view_.animationLoaded = true;
  view_.frameIndex = 0;
  view_.SetDrawMode(1);
  return true;
}

bool CHeadlessView::LoadFrame(std::size_t index, std::string* error) {
  if (index >= view_.frameFiles.size()) {
    *error = "no frame " + std::to_string(index);
    return false;
  }
  view_.frameIndex = static_cast<int>(index);
  const std::string& path = view_.frameFiles[index];
  view_.scene.Clear();
  view_.viewMode = 1;
  view_.ResetView();
  if (!view_.scene.Load(path, ramulo::DspPathFromLig(path))) {
    *error = path + ": " + ramulo::DescribeLoadStatus(view_.scene.lastStatus);
    return false;
  }
  return true;
}

bool CHeadlessView::SetDrawMode(int mode) {
  view_.SetDrawMode(mode);
  return view_.drawMode == mode;
}

void CHeadlessView::SetCamera(const CameraSettings& camera) {
  view_.yaw = camera.yaw;
  view_.pitch = camera.pitch;
  view_.zoom = camera.zoom;
  view_.panX = camera.panX;
  view_.panY = camera.panY;
  port_.Invalidate(true);
}

const RgbImage& CHeadlessView::Paint() {
  port_.Invalidate(true);
  port_.UpdateWindow();
  return port_.FrontBuffer();
}
