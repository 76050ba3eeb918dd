// CWindowPort on plain Win32 and WGL: the view's child window, its own device
// context and rendering context, and the controls of the dialog around it.
#pragma once

#include <functional>
#include <string>

#include "app/win32/win32_api.h"
#include "render/window_port.h"

/// Stands in for the open-file dialog (a test seam): the contract of
/// CWindowPort::GetOpenFileName.
using FileChooser = std::function<bool(const std::string& filter, unsigned flags, std::string* path)>;

class CWin32Port : public CWindowPort {
 public:
  CWin32Port() = default;
  ~CWin32Port() override;
  CWin32Port(const CWin32Port&) = delete;
  CWin32Port& operator=(const CWin32Port&) = delete;

  /// Binds the port to the view window and the dialog whose controls it sets,
  /// and takes the window's own device context (its class has CS_OWNDC).
  void Bind(HWND view, HWND dialog);
  /// Deletes the rendering context; called when the view window goes away.
  void Unbind();
  /// Replaces the common open-file dialog; an empty chooser restores it.
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  HWND View() const { return view_; }
  HDC Dc() const { return dc_; }
  HGLRC Context() const { return context_; }
  /// The pixel-format record as last handed to or filled in by GDI.
  const PIXELFORMATDESCRIPTOR& Descriptor() const { return pfd_; }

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
  void MessageBox(const std::string& text) override;

  void SetDlgItemText(int id, const std::string& text) override;
  std::string GetDlgItemText(int id) override;
  void CheckDlgButton(int id, bool checked) override;
  bool IsDlgButtonChecked(int id) override;
  void EnableDlgItem(int id, bool enabled) override;

  bool GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) override;

 private:
  void Load(const PixelFormatRequest& request);

  HWND view_ = nullptr;
  HWND dialog_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
  PIXELFORMATDESCRIPTOR pfd_{};
  FileChooser chooser_;
};
