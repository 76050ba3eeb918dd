// The Win32 dialogs of Ramulo: the main dialog (template 102) bound to the
// platform-free CMainDialog, and the about box (template 100).
#pragma once

#include <memory>

#include "app/dialog_port.h"
#include "app/main_dialog.h"
#include "app/win32/gl_window.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_port.h"

/// CDialogPort on a Win32 dialog window.
class CWin32DialogPort : public CDialogPort {
 public:
  CWin32DialogPort() = default;
  CWin32DialogPort(const CWin32DialogPort&) = delete;
  CWin32DialogPort& operator=(const CWin32DialogPort&) = delete;

  void Bind(HWND dialog) { hwnd_ = dialog; }
  HWND Hwnd() const { return hwnd_; }
  /// The view's window, once CreateViewWindow has made it.
  CGLWindow* ViewWindow() const { return viewWindow_.get(); }
  /// Passed on to the view window's port (now, or when it is created).
  void SetFileChooser(FileChooser chooser);

  /// The painting of one WM_PAINT: begun on first use, ended by EndPaint.
  void EndPaint();

  void SetDlgItemText(int id, const std::string& text) override;
  std::string GetDlgItemText(int id) override;
  void CheckDlgButton(int id, bool checked) override;
  bool IsDlgButtonChecked(int id) override;
  void EnableDlgItem(int id, bool enabled) override;
  ClientRect GetDlgItemClientRect(int id) override;
  bool CreateViewWindow(CGLView* view, const ClientRect& rect, unsigned style, int id) override;
  IconHandle LoadIcon(int resourceId) override;
  void SetIcon(IconHandle icon, bool big) override;
  bool HasSystemMenu() override;
  void AppendMenuSeparator() override;
  void AppendMenuItem(unsigned commandId, const std::string& text) override;
  void RunAboutBox() override;
  void DefaultSysCommand(unsigned id, long param) override;
  bool IsIconic() override;
  ClientRect GetDialogClientRect() override;
  void IconSize(int* width, int* height) override;
  void EraseIconBackground() override;
  void DrawIcon(int x, int y, IconHandle icon) override;
  void DefaultPaint() override;

 private:
  HDC PaintDc();

  HWND hwnd_ = nullptr;
  std::unique_ptr<CGLWindow> viewWindow_;
  FileChooser chooser_;
  PAINTSTRUCT paint_{};
  bool painting_ = false;
};

/// The main dialog window: routes its messages to CMainDialog.
class CWin32MainDialog {
 public:
  CWin32MainDialog() = default;
  ~CWin32MainDialog();
  CWin32MainDialog(const CWin32MainDialog&) = delete;
  CWin32MainDialog& operator=(const CWin32MainDialog&) = delete;

  /// Runs the dialog modally; returns the id it ended with, -1 when it could
  /// not be created.
  INT_PTR DoModal(HWND parent);
  /// Creates the dialog without a loop of its own, for a caller that pumps
  /// the messages; null on failure.
  HWND Create(HWND parent);

  CMainDialog& Logic() { return logic_; }
  CWin32DialogPort& Port() { return port_; }
  HWND Hwnd() const { return port_.Hwnd(); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  CWin32DialogPort port_;
  CMainDialog logic_{&port_};
  bool modal_ = false;
};

/// Runs the about box (template 100) modally over parent.
INT_PTR RunAboutDialog(HWND parent);
