/*
 * Connects the render view to the dialog's file choosers, information fields and playback timer.
 * Plants and frames are opened through the render half, then their path and counts are written to
 * the controls and the window is repainted. Playback and manual stepping share frameIndex and
 * frameFiles, so the stepping methods do nothing while playing is set. A list has to be loaded
 * before playback has frames to show.
 */
#include "app/gl_view.h"

#include <string>

#include "app/resource.h"

namespace {

constexpr unsigned kOpenFlags = ramulo::kOfnHideReadOnly | ramulo::kOfnOverwritePrompt;
constexpr char kLigFilter[] = "lig Files (*.lig)|*.lig||";
constexpr char kAniFilter[] = "Animation Files (*.ani)|*.ani||";
constexpr unsigned kPlaybackTimer = 1;

int FrameCount(const ramulo::FrameList& frames) {
  // Clamps before narrowing, so a huge list cannot turn into a negative count.
  return frames.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(frames.size());
}

}  // namespace

void CGLView::SelectRotation() {
  RenderView::SelectRotation();
  Controls()->CheckDlgButton(IDC_ROTATION, true);
  Controls()->CheckDlgButton(IDC_ZOOM, false);
  Controls()->CheckDlgButton(IDC_MOVE, false);
}

void CGLView::ShowPlantInfo(const std::string& path) {
  Controls()->SetDlgItemText(IDC_FILE_PATH, path);
  Controls()->SetDlgItemText(IDC_TOTAL_ORGANS, std::to_string(scene.organCount));
  Controls()->SetDlgItemText(IDC_MESH_NUMBER, scene.HasTypes() ? std::to_string(scene.CountFaces()) : std::string());
}

int CGLView::LoadPlant() {
  // Reset before the dialog opens, so both flags stay false even when the user cancels.
  animationLoaded = false;
  scene.fixedBox = false;
  std::string path;
  if (!Controls()->GetOpenFileName(kLigFilter, kOpenFlags, &path)) {
    // Nothing was chosen: the plant on show stays, so report what it allows.
    if (!scene.IsLoaded()) return 2;
    return scene.HasTypes() ? 0 : 1;
  }
  if (OpenPlant(path) != ramulo::LoadStatus::kOk) return 2;
  ShowPlantInfo(path);
  Window()->Invalidate(true);
  return scene.HasTypes() ? 0 : 1;
}

void CGLView::ClearPlant() {
  scene.Clear();
  Window()->Invalidate(true);
  Controls()->SetDlgItemText(IDC_FILE_PATH, "");
  Controls()->SetDlgItemText(IDC_TOTAL_ORGANS, "");
  Controls()->SetDlgItemText(IDC_MESH_NUMBER, "");
}

int CGLView::LoadAnimation() {
  // Scene and frame list are emptied before the file is chosen, so cancelling leaves no plant and
  // no frames.
  scene.Clear();
  frameFiles.clear();
  std::string path;
  if (!Controls()->GetOpenFileName(kAniFilter, kOpenFlags, &path)) return 0;
  if (OpenAnimation(path) != ramulo::LoadStatus::kOk) return 0;
  Controls()->SetDlgItemText(IDC_TIME_SPAN, std::to_string(timeSpan));
  Controls()->SetDlgItemText(IDC_FILE_PATH, "");
  return 1;
}

void CGLView::StartAnimation() {
  playing = true;
  // No frame is loaded here; frame 0 appears on the first tick, one timeSpan later.
  frameIndex = 0;
  timerId = Window()->SetTimer(kPlaybackTimer, timeSpan);
}

void CGLView::StopAnimation() {
  if (!playing) return;
  Window()->KillTimer(timerId);
  playing = false;
}

void CGLView::OnTimer(unsigned /*id*/) {
  if (!playing) return;
  const int n = FrameCount(frameFiles);
  if (frameIndex < 0) return;  // never below 0 in these flows; no index before the list
  // Loads first and advances afterwards. With three frames the ticks show 0, 1 and 2, and the
  // third tick ends playback with frameIndex still at 2.
  if (frameIndex < n - 1) {
    LoadFrame(frameFiles[frameIndex]);
    ++frameIndex;
  } else if (frameIndex == n - 1) {
    LoadFrame(frameFiles[frameIndex]);
    Window()->KillTimer(timerId);
    playing = false;
  }
}

void CGLView::NextFrame() {
  if (playing) return;
  // Stops at the last frame instead of wrapping round.
  if (frameIndex >= 0 && frameIndex + 1 < FrameCount(frameFiles)) {
    ++frameIndex;
    LoadFrame(frameFiles[frameIndex]);
  }
}

void CGLView::PreviousFrame() {
  if (playing) return;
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
  OpenFrame(path);
  ShowPlantInfo(path);
  Window()->Invalidate(true);
  Window()->UpdateWindow();
}
