// The view in a headless window, driven the way the main dialog drives it:
// load a plant or an animation list, pick a drawing mode, set the camera,
// paint, and take the picture.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "render/gl_view.h"
#include "render/headless/headless_port.h"
#include "render/headless/rgb_image.h"

/// Camera values to draw with, as the mouse would leave them.
struct CameraSettings {
  float yaw = 0.0f;    ///< [degrees]
  float pitch = 0.0f;  ///< [degrees]
  float zoom = 1.0f;
  float panX = 0.0f;   ///< [model units]
  float panY = 0.0f;   ///< [model units]
};

class CHeadlessView {
 public:
  /// A view of width × height pixels whose message boxes go to messages.
  CHeadlessView(int width, int height, std::ostream* messages);

  /// Creates the view window as the dialog does at start-up: OnCreate, the
  /// first size message, then rotation and skeleton modes. False when no
  /// rendering context could be made (the view's message, if any, was shown;
  /// error says what the window system reported).
  bool Create(std::string* error);
  /// The single-file load: clears any animation, empties the scene, resets
  /// the camera and reads the .lig file with the .dsp beside it, then selects
  /// the skeleton mode. False with a reason when the .lig file cannot be read.
  bool LoadPlant(const std::string& ligPath, std::string* error);
  /// Reads an animation list and applies it as the viewer's LoadAnimation
  /// does: frames, fixed box, frame index 0, empty scene, skeleton mode.
  /// False with a reason when the list cannot be opened.
  bool LoadAnimation(const std::string& aniPath, std::string* error);
  /// Loads frame `index` of the animation as playback does. False with a
  /// reason when there is no such frame or its .lig file cannot be read (the
  /// view then shows the empty scene, as the viewer would).
  bool LoadFrame(std::size_t index, std::string* error);
  /// The drawing-mode switch of the dialog; false when the view refused it.
  bool SetDrawMode(int mode);
  void SetCamera(const CameraSettings& camera);
  /// Paints the view as the window system would after an invalidation and
  /// returns the picture that the swap presented.
  const RgbImage& Paint();

  CGLView& View() { return view_; }
  CHeadlessPort& Port() { return port_; }

 private:
  CHeadlessPort port_;
  CGLView view_;
};
