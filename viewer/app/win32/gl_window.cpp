/*
 * Creates the window the GL view draws in and routes its messages to that view. Create fills a
 * CREATESTRUCTW, PreCreateWindow registers the window classes and selects one, and CreateWindowExW
 * then calls WindowProc before it returns. WindowProc ties the handle to the object on
 * WM_NCCREATE; OnMessage binds port_ and attaches the view on WM_CREATE. Teardown runs in reverse:
 * WM_DESTROY unbinds the port, then WM_NCDESTROY cuts the tie between handle and object.
 */
#include "app/win32/gl_window.h"

#include "app/gl_view.h"

namespace ramulo::win32 {

namespace {

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

// The binding's default class, as a framework registers one for its windows:
// it carries the routing window procedure that GL_WINDOW_CLASS inherits.
bool RegisterDefaultClass(WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Registering a name twice fails, so a class left by an earlier window counts as success.
  if (::GetClassInfoExW(Instance(), kDefaultWindowClass, &wc)) return true;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = Instance();
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kDefaultWindowClass;
  return ::RegisterClassExW(&wc) != 0;
}

}  // namespace

GLWindow::~GLWindow() {
  // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, so OnMessage still runs on
  // this object here, while its members exist.
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

bool GLWindow::PreCreateWindow(CREATESTRUCTW* cs) {
  cs->style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (!RegisterDefaultClass(&GLWindow::WindowProc)) return false;
  cs->lpszClass = kDefaultWindowClass;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!::GetClassInfoExW(Instance(), kGLWindowClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    if (!::GetClassInfoExW(Instance(), cs->lpszClass, &wc)) return false;
    wc.cbSize = sizeof wc;
    wc.hInstance = Instance();
    wc.lpszClassName = kGLWindowClass;
    // CS_OWNDC keeps one device context for the window's whole life, so the pixel format and GL
    // context stay with it.
    wc.style |= CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    // No background brush: an erase before the paint clears nothing, so the
    // picture does not flicker.
    wc.hbrBackground = nullptr;
    if (::RegisterClassExW(&wc) == 0) return false;
  }
  cs->lpszClass = kGLWindowClass;
  return true;
}

bool GLWindow::Create(HWND parent, const RECT& rect, unsigned style, int id) {
  CREATESTRUCTW cs{};
  cs.lpCreateParams = this;
  cs.hInstance = Instance();
  cs.hMenu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
  cs.hwndParent = parent;
  cs.cy = rect.bottom - rect.top;
  cs.cx = rect.right - rect.left;
  cs.y = rect.top;
  cs.x = rect.left;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = L"";
  if (!PreCreateWindow(&cs)) return false;
  HWND hwnd = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y,
                                cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, this);
  // hwnd_ was already set during WM_NCCREATE, so the returned handle only tells success from
  // failure.
  return hwnd != nullptr;
}

LRESULT CALLBACK GLWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<GLWindow*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<GLWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object yet.
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT GLWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      if (::DefWindowProcW(hwnd_, message, wParam, lParam) == -1) return -1;
      port_.Bind(hwnd_);
      view_->Attach(&port_, controls_);
      // The view needs its port before OnCreate; a result of -1 makes CreateWindowExW destroy the
      // window and return null.
      return view_->OnCreate();
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      ::BeginPaint(hwnd_, &ps);
      view_->OnPaint();
      ::EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_SIZE:
      view_->OnSize(static_cast<int>(wParam), LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_MOUSEMOVE:
      view_->OnMouseMove(static_cast<unsigned>(wParam), {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      break;
    case WM_LBUTTONDOWN:
      view_->OnLButtonDown(static_cast<unsigned>(wParam), {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      break;
    case WM_MOUSEWHEEL:
      view_->OnMouseWheel(GET_KEYSTATE_WPARAM(wParam), GET_WHEEL_DELTA_WPARAM(wParam));
      // Returning here keeps DefWindowProcW from passing the wheel on to the parent; the mouse
      // cases above do go on to it.
      return 0;
    case WM_TIMER:
      view_->OnTimer(static_cast<unsigned>(wParam));
      return 0;
    case WM_DESTROY:
      // The context goes while its window still exists.
      port_.Unbind();
      return 0;
    case WM_NCDESTROY: {
      // Default handling still needs hwnd_; clearing it afterwards keeps the destructor from
      // destroying the window again.
      const LRESULT r = ::DefWindowProcW(hwnd_, message, wParam, lParam);
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return r;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace ramulo::win32
