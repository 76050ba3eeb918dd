// ramulo::WindowPort on plain Win32 and WGL: the view's child window, its own device
// context and rendering context, painting and the window timer.
#pragma once

#include "app/win32/win32_api.h"
#include "render/window_port.h"

namespace ramulo::win32 {

class WglPort : public ramulo::WindowPort {
 public:
  WglPort() = default;
  ~WglPort() override;
  WglPort(const WglPort&) = delete;
  WglPort& operator=(const WglPort&) = delete;

  /// Binds the port to the view window and takes the window's own device
  /// context (its class has CS_OWNDC).
  void Bind(HWND view);
  /// Deletes the rendering context; called when the view window goes away.
  void Unbind();

  HWND View() const { return view_; }
  HDC Dc() const { return dc_; }
  HGLRC Context() const { return context_; }

  int ChoosePixelFormat(const PixelFormatRequest& request) override;
  bool SetPixelFormat(int format, const PixelFormatRequest& request) override;
  bool DescribePixelFormat(int format, PixelFormatRequest* request) override;
  bool CreateContext() override;
  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  void SwapBuffers() override;

  ClientRect GetClientRect() override;
  void Invalidate(bool erase) override;
  void UpdateWindow() override;
  unsigned SetTimer(unsigned id, int periodMs) override;
  void KillTimer(unsigned id) override;

 private:
  void Load(const PixelFormatRequest& request);

  HWND view_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
  PIXELFORMATDESCRIPTOR pfd_{};
};

}  // namespace ramulo::win32
