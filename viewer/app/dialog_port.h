// What the main dialog needs from a window system: the controls, message box
// and open-file dialog it shares with the view (DialogControls), and its
// own icon, system menu, about box, painting and the creation of the view's
// window.
#pragma once

#include <cstdint>
#include <string>

#include "render/dialog_controls.h"
#include "render/window_port.h"

class CGLView;

namespace ramulo {

/// A binding's handle of a loaded icon; 0 is no icon.
using IconHandle = std::uintptr_t;

class DialogPort : public DialogControls {
 public:
  /// A control's rectangle in the dialog's client coordinates.
  virtual ClientRect GetDlgItemClientRect(int id) = 0;

  /// Creates the view's window over rect with this style and control id,
  /// attaches view to the window's WindowPort and to this port as the
  /// dialog's controls, and runs (or schedules, when the window system gives
  /// the context later) view.OnCreate and the first OnSize.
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

}  // namespace ramulo
