// The view's child window on Win32: the registered class "GL_WINDOW_CLASS"
// and the message routing to CGLView.
#pragma once

#include "app/win32/win32_api.h"
#include "app/win32/win32_port.h"

class CGLView;

namespace ramulo {
class DialogControls;
}  // namespace ramulo

namespace ramulo::win32 {

/// Name of the window class the view registers and uses.
inline constexpr wchar_t kGLWindowClass[] = L"GL_WINDOW_CLASS";
/// Name of the binding's default window class, which GL_WINDOW_CLASS is
/// derived from.
inline constexpr wchar_t kDefaultWindowClass[] = L"RamuloWnd";

/// Window of a CGLView. The view is attached to this window's port and to
/// the controls of the dialog around it when the window is created.
class GLWindow {
 public:
  GLWindow(CGLView* view, ramulo::DialogControls* controls) : view_(view), controls_(controls) {}
  ~GLWindow();
  GLWindow(const GLWindow&) = delete;
  GLWindow& operator=(const GLWindow&) = delete;

  /// Completes a creation request: adds WS_CLIPSIBLINGS | WS_CLIPCHILDREN to
  /// the style, registers GL_WINDOW_CLASS on first use (the default class's
  /// attributes with CS_OWNDC | CS_HREDRAW | CS_VREDRAW and no background
  /// brush) and names it in the request. False when the class cannot be read
  /// or registered; the window is then not created.
  static bool PreCreateWindow(CREATESTRUCTW* cs);

  /// Creates the child window with this style, no text and the given
  /// control id over rect, in the parent's client coordinates. The view's
  /// OnCreate and first OnSize run during the creation.
  bool Create(HWND parent, const RECT& rect, unsigned style, int id);
  HWND Hwnd() const { return hwnd_; }
  WglPort& Port() { return port_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  CGLView* view_;
  ramulo::DialogControls* controls_;
  HWND hwnd_ = nullptr;
  WglPort port_;
};

}  // namespace ramulo::win32
