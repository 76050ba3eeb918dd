#include "app/win32/win32_port.h"

#include <vector>

#include "app/win32/open_file_filter.h"

CWin32Port::~CWin32Port() { Unbind(); }

void CWin32Port::Bind(HWND view, HWND dialog) {
  view_ = view;
  dialog_ = dialog;
  dc_ = ::GetDC(view);
}

void CWin32Port::Unbind() {
  if (context_ != nullptr) {
    if (::wglGetCurrentContext() == context_) ::wglMakeCurrent(nullptr, nullptr);
    ::wglDeleteContext(context_);
    context_ = nullptr;
  }
  if (dc_ != nullptr && view_ != nullptr) ::ReleaseDC(view_, dc_);
  dc_ = nullptr;
  view_ = nullptr;
}

void CWin32Port::Load(const PixelFormatRequest& request) {
  pfd_ = PIXELFORMATDESCRIPTOR{};
  pfd_.nSize = request.nSize;
  pfd_.nVersion = request.nVersion;
  pfd_.dwFlags = request.dwFlags;
  pfd_.iPixelType = request.iPixelType;
  pfd_.cColorBits = request.cColorBits;
  pfd_.cDepthBits = request.cDepthBits;
  pfd_.iLayerType = request.iLayerType;
}

int CWin32Port::ChoosePixelFormat(const PixelFormatRequest& request) {
  Load(request);
  return ::ChoosePixelFormat(dc_, &pfd_);
}

bool CWin32Port::SetPixelFormat(int format, const PixelFormatRequest& request) {
  Load(request);
  return ::SetPixelFormat(dc_, format, &pfd_) != FALSE;
}

bool CWin32Port::DescribePixelFormat(int format, PixelFormatRequest* request) {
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

bool CWin32Port::CreateContext() {
  context_ = ::wglCreateContext(dc_);
  return context_ != nullptr;
}

bool CWin32Port::MakeCurrent() {
  return context_ != nullptr && ::wglMakeCurrent(dc_, context_) != FALSE;
}

void CWin32Port::ReleaseCurrent() { ::wglMakeCurrent(nullptr, nullptr); }

void CWin32Port::SwapBuffers() { ::SwapBuffers(dc_); }

ClientRect CWin32Port::GetClientRect() {
  RECT r{};
  ::GetClientRect(view_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void CWin32Port::Invalidate(bool erase) { ::InvalidateRect(view_, nullptr, erase ? TRUE : FALSE); }

void CWin32Port::UpdateWindow() { ::UpdateWindow(view_); }

unsigned CWin32Port::SetTimer(unsigned id, int periodMs) {
  // A period of 0 or below goes to the platform unchanged, as the user typed it.
  return static_cast<unsigned>(::SetTimer(view_, id, static_cast<UINT>(periodMs), nullptr));
}

void CWin32Port::KillTimer(unsigned id) { ::KillTimer(view_, id); }

void CWin32Port::MessageBox(const std::string& text) {
  ::MessageBoxA(view_ != nullptr ? view_ : dialog_, text.c_str(), "Ramulo", MB_OK | MB_ICONEXCLAMATION);
}

void CWin32Port::SetDlgItemText(int id, const std::string& text) {
  ::SetDlgItemTextA(dialog_, id, text.c_str());
}

std::string CWin32Port::GetDlgItemText(int id) {
  HWND item = ::GetDlgItem(dialog_, id);
  if (item == nullptr) return {};
  std::vector<char> buffer(static_cast<size_t>(::GetWindowTextLengthA(item)) + 1);
  const int n = ::GetWindowTextA(item, buffer.data(), static_cast<int>(buffer.size()));
  return std::string(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
}

void CWin32Port::CheckDlgButton(int id, bool checked) {
  ::CheckDlgButton(dialog_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool CWin32Port::IsDlgButtonChecked(int id) {
  return ::IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
}

void CWin32Port::EnableDlgItem(int id, bool enabled) {
  ::EnableWindow(::GetDlgItem(dialog_, id), enabled ? TRUE : FALSE);
}

bool CWin32Port::GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) {
  if (chooser_) return chooser_(filter, flags, path);
  const std::string list = ToCommonDialogFilter(filter);
  std::vector<char> file(32768, '\0');
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog_;
  ofn.lpstrFilter = list.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.Flags = flags | OFN_EXPLORER;
  if (::GetOpenFileNameA(&ofn) == FALSE) return false;
  *path = file.data();
  return true;
}
