// The view in a headless window, driven the way the main dialog drives it:
// open a plant or an animation list, pick a drawing mode, set the camera,
// paint, and take the picture.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "render/headless/headless_port.h"
#include "render/headless/rgb_image.h"
#include "render/render_view.h"

namespace ramulo::headless {

/// Camera values to draw with, as the mouse would leave them.
struct CameraSettings {
  float yaw = 0.0f;    ///< [degrees]
  float pitch = 0.0f;  ///< [degrees]
  float zoom = 1.0f;
  float panX = 0.0f;   ///< [model units]
  float panY = 0.0f;   ///< [model units]
};

class View {
 public:
  /// A view of width × height pixels whose message boxes go to messages
  /// (which may be null).
  View(int width, int height, std::ostream* messages);

  /// Creates the view window as the dialog does at start-up: OnCreate, the
  /// first size message, then rotation and skeleton modes. False when no
  /// rendering context could be made (the view's message, if any, was shown;
  /// error says what the window system reported).
  bool Create(std::string* error);
  /// The single-file load (RenderView::OpenPlant), then the skeleton mode as
  /// the Load button selects it. False with the reason when the .lig file
  /// cannot be read.
  bool LoadPlant(const std::string& ligPath, std::string* error);
  /// Opens an animation list (RenderView::OpenAnimation), then the skeleton
  /// mode. False with the reason when the list cannot be opened.
  bool LoadAnimation(const std::string& aniPath, std::string* error);
  /// Shows frame `index` of the animation as playback does
  /// (RenderView::OpenFrame). False with the reason when there is no such
  /// frame or its .lig file cannot be read (the view then shows the empty
  /// scene, as the viewer would).
  bool LoadFrame(std::size_t index, std::string* error);
  /// The drawing-mode switch of the dialog; false when the view refused it.
  bool SetDrawMode(int mode);
  void SetCamera(const CameraSettings& camera);
  /// Paints the view as the window system would after an invalidation and
  /// returns the picture that the swap presented.
  const RgbImage& Paint();

  RenderView& Render() { return view_; }
  EglPort& Window() { return window_; }
  Controls& Dialog() { return controls_; }

 private:
  EglPort window_;
  Controls controls_;
  RenderView view_;
};

}  // namespace ramulo::headless
