// The main dialog of Ramulo: start-up, the load and close flows, the drawing
// and viewing modes, the about box and the animation controls.
#pragma once

#include "app/dialog_port.h"
#include "app/gl_view.h"

namespace ramulo {

/// View window style: WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN.
inline constexpr unsigned kViewWindowStyle = 0x56000000;

}  // namespace ramulo

class CMainDialog {
 public:
  /// Loads the application icon; port must outlive the dialog.
  explicit CMainDialog(ramulo::DialogPort* port);
  virtual ~CMainDialog() = default;
  CMainDialog(const CMainDialog&) = delete;
  CMainDialog& operator=(const CMainDialog&) = delete;

  /// Adds the about entry, sets the icons, creates the view and selects the
  /// start-up modes and time span. Returns true: the binding sets the focus.
  virtual bool OnInitDialog();
  void OnSysCommand(unsigned id, long param);
  void OnPaint();
  ramulo::IconHandle OnQueryDragIcon() const { return icon; }

  void OnLoadButton();
  void OnCloseButton();
  void OnSkeleton() { view.SetDrawMode(1); }
  void OnWireframe() { view.SetDrawMode(2); }
  void OnMesh() { view.SetDrawMode(3); }
  void OnRotation() { view.SetViewMode(1); }
  void OnMove() { view.SetViewMode(2); }
  void OnZoom() { view.SetViewMode(3); }
  void OnReset();
  void OnTimeSpanChange();
  void OnAnimation();
  void OnPlay() { view.StartAnimation(); }
  void OnStop() { view.StopAnimation(); }
  void OnNext() { view.NextFrame(); }
  void OnPrevious() { view.PreviousFrame(); }
  void OnFirst() { view.FirstFrame(); }

  /// Calls the handler of the message table for a click (or, for the time
  /// span, a change) of control id; false when the table has none.
  bool OnCommand(int id);

  ramulo::IconHandle icon = 0;
  CGLView view;

 private:
  ramulo::DialogPort* port_;
};
