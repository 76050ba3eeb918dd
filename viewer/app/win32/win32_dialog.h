// The Win32 dialogs of Ramulo: the main dialog (template 102) bound to the
// platform-free CMainDialog, and the about box (template 100).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/dialog_port.h"
#include "app/main_dialog.h"
#include "app/win32/gl_window.h"
#include "app/win32/win32_api.h"

namespace ramulo::win32 {

/// Stands in for the open-file dialog (a test seam): the contract of
/// ramulo::DialogControls::GetOpenFileName.
using FileChooser = std::function<bool(const std::string& filter, unsigned flags, std::string* path)>;

/// ramulo::DialogPort on a Win32 dialog window: its controls, message boxes and
/// open-file dialog, which the view shares, and the rest of the dialog.
class MainDialogPort : public ramulo::DialogPort {
 public:
  MainDialogPort() = default;
  MainDialogPort(const MainDialogPort&) = delete;
  MainDialogPort& operator=(const MainDialogPort&) = delete;

  void Bind(HWND dialog) { hwnd_ = dialog; }
  HWND Hwnd() const { return hwnd_; }
  /// The view's window, once CreateViewWindow has made it.
  GLWindow* ViewWindow() const { return viewWindow_.get(); }
  /// Replaces the common open-file dialog; an empty chooser restores it.
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  /// The painting of one WM_PAINT: begun on first use, ended by EndPaint.
  void EndPaint();

  void SetDlgItemText(int id, const std::string& text) override;
  std::string GetDlgItemText(int id) override;
  void CheckDlgButton(int id, bool checked) override;
  bool IsDlgButtonChecked(int id) override;
  void EnableDlgItem(int id, bool enabled) override;
  /// Owned by the dialog, with the program's name as its caption.
  void MessageBox(const std::string& text) override;
  bool GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) override;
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
  std::unique_ptr<GLWindow> viewWindow_;
  FileChooser chooser_;
  PAINTSTRUCT paint_{};
  bool painting_ = false;
};

/// The main dialog window: routes its messages to CMainDialog.
class MainDialog {
 public:
  MainDialog() = default;
  ~MainDialog();
  MainDialog(const MainDialog&) = delete;
  MainDialog& operator=(const MainDialog&) = delete;

  /// Runs the dialog modally; returns the id it ended with, -1 when it could
  /// not be created.
  INT_PTR DoModal(HWND parent);
  /// Creates the dialog without a loop of its own, for a caller that pumps
  /// the messages; null on failure.
  HWND Create(HWND parent);

  CMainDialog& Logic() { return logic_; }
  MainDialogPort& Port() { return port_; }
  HWND Hwnd() const { return port_.Hwnd(); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  MainDialogPort port_;
  CMainDialog logic_{&port_};
  bool modal_ = false;
};

/// Runs the about box (template 100) modally over parent.
INT_PTR RunAboutDialog(HWND parent);

}  // namespace ramulo::win32
