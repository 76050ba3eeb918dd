// The view's part of the load flow and of animation playback.
#include <string>

#include "app/resource.h"
#include "render/gl_view.h"
#include "scene/animation_list.h"
#include "scene/path_rules.h"

namespace {

// Combined once because the plant dialog and the animation dialog pass the same flags.
constexpr unsigned kOpenFlags = kOfnHideReadOnly | kOfnOverwritePrompt;
constexpr char kLigFilter[] = "lig Files (*.lig)|*.lig||";
constexpr char kAniFilter[] = "Animation Files (*.ani)|*.ani||";
constexpr unsigned kPlaybackTimer = 1;

// Rotation is selected whenever a new plant or frame comes in.
void SelectRotation(CGLView* view, CWindowPort* port) {
  // Sets the mode directly and then brings the three buttons into line, since checking one does
  // not uncheck the others here.
  view->viewMode = 1;
  port->CheckDlgButton(IDC_ROTATION, true);
  port->CheckDlgButton(IDC_ZOOM, false);
  port->CheckDlgButton(IDC_MOVE, false);
}

void ShowPlantInfo(CPlantScene* scene, CWindowPort* port, const std::string& path) {
  port->SetDlgItemText(IDC_FILE_PATH, path);
  port->SetDlgItemText(IDC_TOTAL_ORGANS, std::to_string(scene->organCount));
  // Without organ types the mesh field is blanked rather than showing a count.
  port->SetDlgItemText(IDC_MESH_NUMBER, scene->HasTypes() ? std::to_string(scene->CountFaces()) : std::string());
}

int FrameCount(const ramulo::FrameList& frames) {
  // The frame index is a signed int, so the size is capped at the largest int before the
  // comparisons use it.
  return frames.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(frames.size());
}

}  // namespace

int CGLView::LoadPlant() {
  // These two resets happen even if the dialog is cancelled, whereas the scene itself is left
  // alone until a path has been chosen.
  animationLoaded = false;
  scene.fixedBox = false;
  std::string path;
  if (!port_->GetOpenFileName(kLigFilter, kOpenFlags, &path)) {
    // Nothing was chosen: the plant on show stays, so report what it allows.
    if (!scene.IsLoaded()) return 2;
    return scene.HasTypes() ? 0 : 1;
  }
  // The old plant is dropped before the new one is read. If Load then fails, the method returns 2
  // without updating the information fields or requesting a repaint.
  scene.Clear();
  SelectRotation(this, port_);
  ResetView();
  if (!scene.Load(path, ramulo::DspPathFromLig(path))) return 2;
  ShowPlantInfo(&scene, port_, path);
  port_->Invalidate(true);
  return scene.HasTypes() ? 0 : 1;
}

void CGLView::ClearPlant() {
  scene.Clear();
  port_->Invalidate(true);
  port_->SetDlgItemText(IDC_FILE_PATH, "");
  port_->SetDlgItemText(IDC_TOTAL_ORGANS, "");
  port_->SetDlgItemText(IDC_MESH_NUMBER, "");
}

int CGLView::LoadAnimation() {
  // Unlike LoadPlant, this clears the scene before asking, so a cancelled dialog still removes the
  // plant and the frame list.
  scene.Clear();
  frameFiles.clear();
  std::string path;
  if (!port_->GetOpenFileName(kAniFilter, kOpenFlags, &path)) return 0;
  ramulo::AnimationList list;
  if (!ramulo::ReadAnimationList(path, &list)) return 0;
  // Must come before the move below, because it reads the list that the move takes the frame paths
  // from.
  ramulo::ApplyAnimationBox(list, &animBox, &scene);
  frameFiles = std::move(list.frameFiles);
  port_->SetDlgItemText(IDC_TIME_SPAN, std::to_string(timeSpan));
  port_->SetDlgItemText(IDC_FILE_PATH, "");
  animationLoaded = true;
  // Points at the first frame without loading it; OnTimer or FirstFrame brings it on show.
  frameIndex = 0;
  return 1;
}

void CGLView::StartAnimation() {
  playing = true;
  frameIndex = 0;
  // The returned id is kept because both StopAnimation and the last tick of OnTimer need it to
  // kill the timer.
  timerId = port_->SetTimer(kPlaybackTimer, timeSpan);
}

void CGLView::StopAnimation() {
  if (!playing) return;
  port_->KillTimer(timerId);
  playing = false;
}

void CGLView::OnTimer(unsigned /*id*/) {
  if (!playing) return;
  const int n = FrameCount(frameFiles);
  if (frameIndex < 0) return;  // never below 0 in these flows; no index before the list
  // The last frame is handled apart so that the index never passes the end: with two frames, the
  // first tick loads 0 and moves to 1, the second loads 1 and kills the timer.
  if (frameIndex < n - 1) {
    LoadFrame(frameFiles[frameIndex]);
    ++frameIndex;
  } else if (frameIndex == n - 1) {
    LoadFrame(frameFiles[frameIndex]);
    port_->KillTimer(timerId);
    playing = false;
  }
}

void CGLView::NextFrame() {
  if (playing) return;
  // With three frames, index 1 moves to 2, and at 2 the test 3 < 3 fails and nothing changes.
  if (frameIndex >= 0 && frameIndex + 1 < FrameCount(frameFiles)) {
    ++frameIndex;
    LoadFrame(frameFiles[frameIndex]);
  }
}

void CGLView::PreviousFrame() {
  if (playing) return;
  // The second test keeps the target inside the list even if the index lies beyond its end.
  if (frameIndex > 0 && frameIndex - 1 < FrameCount(frameFiles)) {
    --frameIndex;
    LoadFrame(frameFiles[frameIndex]);
  }
}

void CGLView::FirstFrame() {
  if (playing) return;
  frameIndex = 0;
  if (!frameFiles.empty()) LoadFrame(frameFiles[0]);
}

void CGLView::LoadFrame(const std::string& path) {
  // Each frame replaces the scene completely and resets the view, so a camera change made on one
  // frame does not carry over to the next.
  scene.Clear();
  SelectRotation(this, port_);
  ResetView();
  scene.Load(path, ramulo::DspPathFromLig(path));
  ShowPlantInfo(&scene, port_, path);
  port_->Invalidate(true);
  port_->UpdateWindow();
}
