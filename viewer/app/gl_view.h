// The view as the main dialog holds it: the render half (ramulo::RenderView,
// render/render_view.h: window, paint, drawing modes, camera, and the opening
// of plants, lists and frames by path) with what belongs to the dialog: the
// Load and Close flows with their file dialog and information fields, the
// animation list's file dialog and the playback timer. It reaches the
// dialog's controls through the ramulo::DialogControls it was attached with.
#pragma once

#include <string>

#include "render/render_view.h"

class CGLView : public ramulo::RenderView {
 public:
  // Load flow.
  /// Asks for a .lig file and loads it with its .dsp; 0 loaded with organ
  /// types, 1 loaded without, 2 not loaded. A cancelled dialog answers for
  /// the plant on show: 0 or 1 as it allows, 2 when there is none.
  int LoadPlant();
  void ClearPlant();

  // Animation.
  /// Asks for an .ani file and applies it; 1 when it was read, 0 when the
  /// dialog was cancelled or the file could not be opened.
  int LoadAnimation();
  void StartAnimation();
  void StopAnimation();
  void NextFrame();
  void PreviousFrame();
  void FirstFrame();
  void LoadFrame(const std::string& path);
  /// The playback timer's tick.
  void OnTimer(unsigned id);
  void SetTimeSpan(int ms) { timeSpan = ms; }

  unsigned timerId = 0;
  int timeSpan = 200;  ///< [ms] playback timer period
  bool playing = false;

 protected:
  /// Also checks "Rotation" and unchecks "Zoom" and "Move".
  void SelectRotation() override;

 private:
  /// The information fields for the plant or frame at path.
  void ShowPlantInfo(const std::string& path);
};
