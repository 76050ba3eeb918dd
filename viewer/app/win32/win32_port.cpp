/*
 * Implements the view's window operations on one HWND, its device context and one WGL context.
 * Bind must come first. A pixel format is then chosen and set before CreateContext, and
 * MakeCurrent precedes drawing. Unbind undoes this in reverse, and pfd_ is scratch space that the
 * format methods refill.
 */
#include "app/win32/win32_port.h"

namespace ramulo::win32 {

WglPort::~WglPort() { Unbind(); }

void WglPort::Bind(HWND view) {
  view_ = view;
  dc_ = ::GetDC(view);
}

// Must run while the window still exists, since ReleaseDC needs it. The handles are nulled, so the
// destructor's later call does nothing.
void WglPort::Unbind() {
  if (context_ != nullptr) {
    if (::wglGetCurrentContext() == context_) ::wglMakeCurrent(nullptr, nullptr);
    ::wglDeleteContext(context_);
    context_ = nullptr;
  }
  if (dc_ != nullptr && view_ != nullptr) ::ReleaseDC(view_, dc_);
  dc_ = nullptr;
  view_ = nullptr;
}

// Starts from a zeroed descriptor, so fields the request does not carry stay 0 instead of keeping
// values from an earlier DescribePixelFormat.
void WglPort::Load(const PixelFormatRequest& request) {
  pfd_ = PIXELFORMATDESCRIPTOR{};
  pfd_.nSize = request.nSize;
  pfd_.nVersion = request.nVersion;
  pfd_.dwFlags = request.dwFlags;
  pfd_.iPixelType = request.iPixelType;
  pfd_.cColorBits = request.cColorBits;
  pfd_.cDepthBits = request.cDepthBits;
  pfd_.iLayerType = request.iLayerType;
}

int WglPort::ChoosePixelFormat(const PixelFormatRequest& request) {
  Load(request);
  return ::ChoosePixelFormat(dc_, &pfd_);
}

bool WglPort::SetPixelFormat(int format, const PixelFormatRequest& request) {
  Load(request);
  return ::SetPixelFormat(dc_, format, &pfd_) != FALSE;
}

bool WglPort::DescribePixelFormat(int format, PixelFormatRequest* request) {
  // A return of 0 means failure, and *request is then left unchanged.
  if (::DescribePixelFormat(dc_, format, sizeof pfd_, &pfd_) == 0) return false;
  request->nSize = pfd_.nSize;
  request->nVersion = pfd_.nVersion;
  request->dwFlags = static_cast<unsigned>(pfd_.dwFlags);
  request->iPixelType = pfd_.iPixelType;
  request->cColorBits = pfd_.cColorBits;
  request->cDepthBits = pfd_.cDepthBits;
  request->iLayerType = pfd_.iLayerType;
  return true;
}

bool WglPort::CreateContext() {
  context_ = ::wglCreateContext(dc_);
  return context_ != nullptr;
}

bool WglPort::MakeCurrent() {
  // The null check matters because wglMakeCurrent with a null context would release the current
  // one instead of failing.
  return context_ != nullptr && ::wglMakeCurrent(dc_, context_) != FALSE;
}

void WglPort::ReleaseCurrent() { ::wglMakeCurrent(nullptr, nullptr); }

void WglPort::SwapBuffers() { ::SwapBuffers(dc_); }

ClientRect WglPort::GetClientRect() {
  RECT r{};
  ::GetClientRect(view_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void WglPort::Invalidate(bool erase) { ::InvalidateRect(view_, nullptr, erase ? TRUE : FALSE); }

void WglPort::UpdateWindow() { ::UpdateWindow(view_); }

unsigned WglPort::SetTimer(unsigned id, int periodMs) {
  // A period of 0 or below goes to the platform unchanged, as the user typed it.
  return static_cast<unsigned>(::SetTimer(view_, id, static_cast<UINT>(periodMs), nullptr));
}

void WglPort::KillTimer(unsigned id) { ::KillTimer(view_, id); }

}  // namespace ramulo::win32
