// What the main dialog needs from a window system beyond the view's own
// CWindowPort: its controls, icon, system menu, about box and the creation
// of the view window.
#pragma once

#include <cstdint>
#include <string>

#include "render/window_port.h"

class CGLView;

/// A binding's handle of a loaded icon; 0 is no icon.
using IconHandle = std::uintptr_t;

class CDialogPort {
 public:
  virtual ~CDialogPort() = default;

  // Controls of the dialog, by id.
  virtual void SetDlgItemText(int id, const std::string& text) = 0;
  virtual std::string GetDlgItemText(int id) = 0;
  virtual void CheckDlgButton(int id, bool checked) = 0;
  virtual bool IsDlgButtonChecked(int id) = 0;
  virtual void EnableDlgItem(int id, bool enabled) = 0;
  /// A control's rectangle in the dialog's client coordinates.
  virtual ClientRect GetDlgItemClientRect(int id) = 0;

  /// Creates the view's window over rect with this style and control id,
  /// attaches its CWindowPort to view and runs (or schedules, when the window
  /// system gives the context later) view.OnCreate and the first OnSize.
  virtual bool CreateViewWindow(CGLView* view, const ClientRect& rect, unsigned style, int id) = 0;

  virtual IconHandle LoadIcon(int resourceId) = 0;
  virtual void SetIcon(IconHandle icon, bool big) = 0;
  /// The system menu (or the binding's stand-in for it) exists.
  virtual bool HasSystemMenu() = 0;
  virtual void AppendMenuSeparator() = 0;
  virtual void AppendMenuItem(unsigned commandId, const std::string& text) = 0;
  /// Runs the about box (dialog 100) modally.
  virtual void RunAboutBox() = 0;
  /// The window system's own handling of a system command.
  virtual void DefaultSysCommand(unsigned id, long param) = 0;

  // Painting of the minimised dialog.
  virtual bool IsIconic() = 0;
  virtual ClientRect GetDialogClientRect() = 0;
  virtual void IconSize(int* width, int* height) = 0;
  virtual void EraseIconBackground() = 0;
  virtual void DrawIcon(int x, int y, IconHandle icon) = 0;
  virtual void DefaultPaint() = 0;
};
