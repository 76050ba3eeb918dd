// The smallest WGL program that shows whether a picture drawn with OpenGL in
// a child window reaches the screen: a top-level window with a child window
// of its own device context (CS_OWNDC), cleared to pure red in one of these
// ways, then the screen read back (BitBlt from the screen's device context)
// at the child's centre and at the top-level window's own area beside it:
//   paint        the view's paint cycle: in WM_PAINT, between BeginPaint and
//                EndPaint, glClear and SwapBuffers
//   swap         double-buffered, glClear, SwapBuffers, outside WM_PAINT
//   finish-swap  the same with glFinish before SwapBuffers
//   flush        single-buffered, glClear, glFlush
//   gdi          double-buffered, glClear, glReadPixels of the back buffer,
//                then SetDIBitsToDevice into the child's device context
//   gdi-parent   as gdi, into a device context of the top-level window that
//                does not leave out its children, over the child's rectangle
//   top-swap     as swap, in the top-level window itself (no child)
//   plain-gdi    no pixel format: FillRect into the child's device context
// Prints one line per way. A way may say what the screen should then show,
// WAY=shown or WAY=hidden; the exit status is 0 when every way showed what it
// said (a way without =... should be shown), 1 when one did not, 2 on a setup
// failure.
//   wgl_present_probe [--hold MS] [WAY[=shown|=hidden]...]   (default: every way)
// --hold keeps each window on the screen that long after its picture, for a
// look from outside (xwd -root).
#include <windows.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 160;

// Set while the "paint" way draws in WM_PAINT.
HGLRC g_paintContext = nullptr;

// The view's window: no background, nothing painted but the picture.
LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    ::BeginPaint(hwnd, &ps);
    if (g_paintContext != nullptr) {
      HDC dc = ::GetDC(hwnd);  // the window's own (CS_OWNDC)
      ::wglMakeCurrent(dc, g_paintContext);
      glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ::SwapBuffers(dc);
      ::wglMakeCurrent(nullptr, nullptr);
      ::ReleaseDC(hwnd, dc);
    }
    ::EndPaint(hwnd, &ps);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void Pump(DWORD ms) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < ms) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(10);
  }
}

/// The screen's colour at (x, y) in screen coordinates, as 0xRRGGBB.
unsigned ScreenPixel(int x, int y) {
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 1;
  bi.bmiHeader.biHeight = 1;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, 1, 1, screen, x, y, SRCCOPY);
  ::GdiFlush();
  unsigned bgrx = 0;
  std::memcpy(&bgrx, bits, 4);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return bgrx & 0xFFFFFF;  // a DIB keeps blue in the low byte: 0xRRGGBB
}

bool SetFormat(HDC dc, bool doubleBuffered) {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | (doubleBuffered ? PFD_DOUBLEBUFFER : 0);
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 16;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ::ChoosePixelFormat(dc, &pfd);
  return format != 0 && ::SetPixelFormat(dc, format, &pfd);
}

/// Draws red in the way named; the child's (or the top level's) colour on
/// the screen afterwards, and the colour of the top level beside the child.
bool Probe(const std::string& way, DWORD hold, unsigned* inside, unsigned* beside) {
  const bool child = way != "top-swap";
  const bool doubleBuffered = way != "flush";
  const bool gl = way != "plain-gdi";
  HWND top = ::CreateWindowExW(0, L"ProbeWindow", L"wgl present probe", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 40, 40,
                               kWidth * 2, kHeight, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (top == nullptr) return false;
  HWND target = top;
  if (child) {
    target = ::CreateWindowExW(0, L"ProbeView", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                               kWidth, kHeight, top, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (target == nullptr) return false;
  }
  Pump(300);
  HDC dc = ::GetDC(target);
  HGLRC context = nullptr;
  if (!gl) {
    HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
    const RECT all{0, 0, kWidth, kHeight};
    ::FillRect(dc, &all, red);
    ::DeleteObject(red);
    ::GdiFlush();
  } else if (!SetFormat(dc, doubleBuffered) || (context = ::wglCreateContext(dc)) == nullptr ||
             !::wglMakeCurrent(dc, context)) {
    return false;
  }
  if (gl) {
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (way == "paint") {
    ::wglMakeCurrent(nullptr, nullptr);
    g_paintContext = context;
    ::InvalidateRect(target, nullptr, FALSE);
    ::UpdateWindow(target);
    g_paintContext = nullptr;
    ::wglMakeCurrent(dc, context);
  } else if (way == "swap" || way == "top-swap") {
    ::SwapBuffers(dc);
  } else if (way == "finish-swap") {
    glFinish();
    ::SwapBuffers(dc);
  } else if (way == "flush") {
    glFlush();
  } else if (way == "gdi" || way == "gdi-parent") {
    std::vector<unsigned char> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);  // to BGRA
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = kWidth;
    bi.bmiHeader.biHeight = kHeight;  // bottom row first, as GL reads
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    if (way == "gdi") {
      ::SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, rgba.data(), &bi, DIB_RGB_COLORS);
    } else {
      HDC parent = ::GetDCEx(top, nullptr, DCX_CACHE);  // no DCX_CLIPCHILDREN
      POINT origin{0, 0};
      ::MapWindowPoints(target, top, &origin, 1);
      ::SetDIBitsToDevice(parent, origin.x, origin.y, kWidth, kHeight, 0, 0, 0, kHeight, rgba.data(), &bi,
                          DIB_RGB_COLORS);
      ::ReleaseDC(top, parent);
    }
    ::GdiFlush();
  }
  ::wglMakeCurrent(nullptr, nullptr);
  }
  Pump(500);
  RECT r{};
  ::GetWindowRect(target, &r);
  *inside = ScreenPixel((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  RECT t{};
  ::GetWindowRect(top, &t);
  *beside = ScreenPixel(t.right - kWidth / 2, (t.top + t.bottom) / 2);
  Pump(hold);
  if (context != nullptr) ::wglDeleteContext(context);
  ::ReleaseDC(target, dc);
  ::DestroyWindow(top);
  Pump(100);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  WNDCLASSEXW top{};
  top.cbSize = sizeof top;
  top.lpfnWndProc = &::DefWindowProcW;
  top.hInstance = ::GetModuleHandleW(nullptr);
  top.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  top.lpszClassName = L"ProbeWindow";
  top.style = CS_OWNDC;
  WNDCLASSEXW view = top;
  view.lpszClassName = L"ProbeView";
  view.lpfnWndProc = &ViewProc;
  view.hbrBackground = nullptr;
  view.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  if (::RegisterClassExW(&top) == 0 || ::RegisterClassExW(&view) == 0) return 2;

  struct Want {
    std::string way;
    bool shown;
  };
  std::vector<Want> wants;
  DWORD hold = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hold" && i + 1 < argc) {
      hold = static_cast<DWORD>(std::atoi(argv[++i]));
      continue;
    }
    const size_t eq = arg.find('=');
    wants.push_back({arg.substr(0, eq), eq == std::string::npos || arg.substr(eq + 1) != "hidden"});
  }
  if (wants.empty()) {
    for (const char* way : {"paint", "swap", "finish-swap", "flush", "gdi", "gdi-parent", "top-swap", "plain-gdi"}) {
      wants.push_back({way, true});
    }
  }
  int status = 0;
  for (const Want& want : wants) {
    unsigned inside = 0;
    unsigned beside = 0;
    if (!Probe(want.way, hold, &inside, &beside)) {
      std::printf("%s: could not set up the window and its context\n", want.way.c_str());
      return 2;
    }
    const bool shown = inside == 0xFF0000;
    std::printf("%-12s screen at the picture: %06X (%s), beside it: %06X%s\n", want.way.c_str(), inside,
                shown ? "red: the picture is on the screen" : "not the picture", beside,
                shown == want.shown ? "" : want.shown ? "  [expected on the screen]" : "  [expected hidden]");
    std::fflush(stdout);
    if (shown != want.shown) status = 1;
  }
  return status;
}
