// The OpenGL view of the plant: scene, camera, drawing mode and animation
// state, and the operations the dialog and the window system call. Drawing
// goes to OpenGL 1.1 directly; everything that needs a window goes through
// the CWindowPort of a binding.
#pragma once

#include <string>
#include <vector>

#include "render/window_port.h"
#include "scene/animation_list.h"
#include "scene/bounding_box.h"
#include "scene/plant_scene.h"

class CGLView {
 public:
  CGLView() = default;
  virtual ~CGLView();
  CGLView(const CGLView&) = delete;
  CGLView& operator=(const CGLView&) = delete;

  /// Binds the view to its window; called by the binding before OnCreate.
  void Attach(CWindowPort* port) { port_ = port; }
  CWindowPort* Port() const { return port_; }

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

  // Load flow.
  int LoadPlant();
  void ClearPlant();

  // Animation.
  int LoadAnimation();
  void StartAnimation();
  void StopAnimation();
  void NextFrame();
  void PreviousFrame();
  void FirstFrame();
  void LoadFrame(const std::string& path);
  void OnTimer(unsigned id);
  void SetTimeSpan(int ms) { timeSpan = ms; }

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
  ramulo::FrameList frameFiles;
  BoundingBox animBox;
  int frameIndex = 0;
  bool animationLoaded = false;
  unsigned timerId = 0;
  int timeSpan = 200;  ///< [ms] playback timer period
  bool playing = false;
  PixelFormatRequest pixelFormat;
  bool hasContext = false;  ///< a rendering context was made in OnCreate

 private:
  CWindowPort* port_ = nullptr;
};
