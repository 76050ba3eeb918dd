// The render half of the view: its window's OpenGL state and paint cycle, the
// projection, the drawing modes and the camera, with the loaded plant and the
// frames and box of an animation list. It opens a plant, an animation list
// or one frame by path and says why a plant could not be read. CGLView
// (app/gl_view.h) derives from it and adds what belongs to the main dialog:
// the file dialogs of the Load flow, the information fields and playback.
//
// Drawing goes to OpenGL 1.1 directly; the window, its context and its timer
// come through a WindowPort, message boxes through the DialogControls of
// the dialog around the view.
#pragma once

#include <string>

#include "render/dialog_controls.h"
#include "render/window_port.h"
#include "scene/animation_list.h"
#include "scene/bounding_box.h"
#include "scene/load_status.h"
#include "scene/plant_scene.h"

namespace ramulo {

/// Wheel delta of one notch, as the window systems report it (WHEEL_DELTA;
/// Qt's angleDelta in eighths of a degree).
inline constexpr int kWheelNotch = 120;

class RenderView {
 public:
  RenderView() = default;
  virtual ~RenderView();
  RenderView(const RenderView&) = delete;
  RenderView& operator=(const RenderView&) = delete;

  /// Binds the view to its window and to the dialog around it; called by
  /// whoever creates the window, before OnCreate. Both must outlive the
  /// view's use of them.
  void Attach(WindowPort* window, DialogControls* controls) {
    window_ = window;
    controls_ = controls;
  }
  WindowPort* Window() const { return window_; }
  DialogControls* Controls() const { return controls_; }

  // Window, context and paint cycle.
  int OnCreate();
  void OnSize(int type, int cx, int cy);
  void OnPaint();
  virtual void RenderScene();
  virtual void InitGLState();
  void InitLighting();
  bool SetupPixelFormat();
  void SetViewMode(int mode);
  void ResetView();

  // Drawing modes.
  void SetDrawMode(int mode);

  // Camera interaction.
  void OnLButtonDown(unsigned flags, ClientPoint point);
  void OnMouseMove(unsigned flags, ClientPoint point);
  /// The mouse wheel zooms in every viewing mode, one zoom step per notch
  /// (kWheelNotch of delta), with the drag's sign: a notch towards the user
  /// (negative delta, like a downward drag) enlarges. Finer deltas add up
  /// until they make a notch.
  void OnMouseWheel(unsigned flags, int delta);

  // Opening files by path, as the Load flow and playback do once the path is
  // known. Each says why it failed; DescribeLoadStatus words it.
  /// The single-file load of a chosen .lig file: drops the animation's box,
  /// empties the scene, selects rotation, resets the camera and reads the
  /// plant with the .dsp beside it. kOk when the plant was read (with or
  /// without its dictionary: HasTypes); otherwise the scene stays empty.
  LoadStatus OpenPlant(const std::string& ligPath);
  /// Empties the scene and the frame list, then reads the animation list and
  /// applies it: the frames, the fixed box when the list has one, frame index
  /// 0 and animationLoaded. When the list cannot be read the rest of the
  /// animation state is kept.
  LoadStatus OpenAnimation(const std::string& aniPath);
  /// One frame as playback shows it: empties the scene, selects rotation,
  /// resets the camera and reads the frame with the .dsp beside it. A frame
  /// that cannot be read leaves the scene empty.
  LoadStatus OpenFrame(const std::string& ligPath);

  bool HasContext() const { return hasContext; }

  CPlantScene scene;
  float pitch = 0.0f;  ///< [degrees] tilt about the screen's horizontal axis
  float yaw = 0.0f;    ///< [degrees] turn about the plant's vertical axis
  float panX = 0.0f;   ///< [model units] shift along the screen's x axis
  float panY = 0.0f;   ///< [model units] shift along the screen's y axis
  ClientPoint lastMouse{};
  int drawMode = 0;    ///< 1 skeleton, 2 wireframe, 3 mesh
  int viewMode = 0;    ///< 1 rotation, 2 move, 3 zoom
  float zoom = 1.0f;
  FrameList frameFiles;
  BoundingBox animBox;
  int frameIndex = 0;
  bool animationLoaded = false;
  PixelFormatRequest pixelFormat;
  bool hasContext = false;  ///< a rendering context was made in OnCreate
  int wheelRemainder = 0;   ///< wheel delta not yet worth a notch

 protected:
  /// Sets viewMode to 1, as every new plant and frame does; the dialog's
  /// view also checks the Rotation radio button.
  virtual void SelectRotation() { viewMode = 1; }

 private:
  WindowPort* window_ = nullptr;
  DialogControls* controls_ = nullptr;
};

}  // namespace ramulo
