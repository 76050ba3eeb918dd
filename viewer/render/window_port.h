// What the view needs from the window system for its own window: the pixel
// format and OpenGL context, the client area, repainting and the timer. A
// binding (Qt, Win32, headless) implements this; the controls of the dialog
// around the view come through DialogControls (render/dialog_controls.h).
// Everything above the two is free of any toolkit and runs in tests against
// fakes.
//
// How the view uses it: the binding calls OnCreate once its window (and,
// where the toolkit makes it, its context) exists, OnSize on every resize,
// OnPaint whenever the window must be painted, and the mouse handlers with
// MK_-style flags. Every view handler that does GL work calls MakeCurrent
// first, does its work only when that returns true, and calls ReleaseCurrent
// before returning; OnPaint calls SwapBuffers in between. A toolkit that
// paints with its own context already current (a GL widget's paint callback)
// answers MakeCurrent with true and may treat ReleaseCurrent and SwapBuffers
// as no-ops while it paints. The view never binds a framebuffer of its own,
// so a toolkit's default framebuffer stays bound.
#pragma once

namespace ramulo {

/// Client rectangle in pixels.
struct ClientRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct ClientPoint {
  int x = 0;
  int y = 0;
};

/// Mouse-key state word, with the meanings (and values) of the Win32 MK_ flags.
enum MouseKeyFlags : unsigned {
  kMouseLeft = 0x0001,
  kMouseRight = 0x0002,
  kMouseShift = 0x0004,
  kMouseControl = 0x0008,
  kMouseMiddle = 0x0010,
};

/// The pixel-format request, with the fields and values of the platform's
/// PIXELFORMATDESCRIPTOR that the view sets; every other field is 0.
struct PixelFormatRequest {
  unsigned short nSize = 40;
  unsigned short nVersion = 1;
  unsigned dwFlags = 0x25;  // PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER
  unsigned char iPixelType = 0;  // PFD_TYPE_RGBA
  unsigned char cColorBits = 24;
  unsigned char cDepthBits = 16;
  unsigned char iLayerType = 0;  // PFD_MAIN_PLANE
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // Pixel format and rendering context of the view window.
  /// Index (from 1) of the format closest to the request, 0 when none. A
  /// toolkit that picks the format itself answers with the one it picked.
  virtual int ChoosePixelFormat(const PixelFormatRequest& request) = 0;
  virtual bool SetPixelFormat(int format, const PixelFormatRequest& request) = 0;
  /// Overwrites request with the description of format number `format`.
  virtual bool DescribePixelFormat(int format, PixelFormatRequest* request) = 0;
  /// Creates the view's OpenGL 1.1 context (compatibility profile) on the set
  /// format; true when the view has a context afterwards.
  virtual bool CreateContext() = 0;
  /// Makes the view's context current; false when there is none.
  virtual bool MakeCurrent() = 0;
  virtual void ReleaseCurrent() = 0;
  virtual void SwapBuffers() = 0;

  // The view window.
  virtual ClientRect GetClientRect() = 0;
  /// Marks the whole client area for repainting; the paint comes later, from
  /// the message loop. erase is the Win32 flag; without a background brush it
  /// clears nothing.
  virtual void Invalidate(bool erase) = 0;
  /// Repaints at once what is invalid, before returning.
  virtual void UpdateWindow() = 0;
  /// Starts (or replaces) the view's timer; returns its id, 0 on failure.
  virtual unsigned SetTimer(unsigned id, int periodMs) = 0;
  virtual void KillTimer(unsigned id) = 0;
};

}  // namespace ramulo
