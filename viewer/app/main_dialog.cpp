/*
 * Holds the dialog's behaviour apart from any toolkit: button clicks and paint requests come in,
 * and the answers go out through the port and the view. OnInitDialog has to run before the other
 * handlers, since it creates the view window and sets the first modes. Drawing and viewing modes
 * live in the view, while the check marks are set separately through the port, so a handler that
 * changes one often has to change the other. OnCommand is the single entry for control ids.
 */
#include "app/main_dialog.h"

#include <string>

#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/resource.h"
#include "app/time_span.h"

using ramulo::ClientRect;

CMainDialog::CMainDialog(ramulo::DialogPort* port) : port_(port) { icon = port_->LoadIcon(IDR_MAINFRAME); }

bool CMainDialog::OnInitDialog() {
  const std::string about(ramulo::LoadResourceString(IDS_ABOUTBOX));
  // An empty resource string adds neither the entry nor its separator.
  if (port_->HasSystemMenu() && !about.empty()) {
    port_->AppendMenuSeparator();
    port_->AppendMenuItem(IDM_ABOUTBOX, about);
  }
  port_->SetIcon(icon, true);
  port_->SetIcon(icon, false);

  // The placeholder control only supplies the rectangle that the view window takes over.
  port_->CreateViewWindow(&view, port_->GetDlgItemClientRect(IDC_VIEW_PLACEHOLDER), ramulo::kViewWindowStyle,
                          IDC_GL_VIEW);

  port_->CheckDlgButton(IDC_SKELETON, true);
  view.SetViewMode(1);
  port_->CheckDlgButton(IDC_ROTATION, true);
  view.SetDrawMode(1);
  // Agrees with the view's initial timeSpan of 200.
  port_->SetDlgItemText(IDC_TIME_SPAN, "200");
  return true;
}

void CMainDialog::OnSysCommand(unsigned id, long param) {
  // Windows uses the low four bits of a system command internally, so they are masked off before
  // comparing; 0xF063 and 0xF060 count as the same command.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    port_->RunAboutBox();
  } else {
    port_->DefaultSysCommand(id, param);
  }
}

void CMainDialog::OnPaint() {
  if (!port_->IsIconic()) {
    port_->DefaultPaint();
    return;
  }
  port_->EraseIconBackground();
  const ClientRect r = port_->GetDialogClientRect();
  int iconWidth = 0;
  int iconHeight = 0;
  port_->IconSize(&iconWidth, &iconHeight);
  int x = 0;
  int y = 0;
  // The port reports edges, so width and height are taken as differences before centring the icon.
  ramulo::IconPosition(r.right - r.left, r.bottom - r.top, iconWidth, iconHeight, &x, &y);
  port_->DrawIcon(x, y, icon);
}

void CMainDialog::OnLoadButton() {
  const int r = view.LoadPlant();
  port_->CheckDlgButton(IDC_SKELETON, true);
  port_->CheckDlgButton(IDC_WIREFRAME, false);
  // Only result 1, a plant loaded without organ types, disables wireframe and mesh; 0 and 2 leave
  // them enabled.
  port_->EnableDlgItem(IDC_WIREFRAME, r != 1);
  port_->CheckDlgButton(IDC_MESH, false);
  port_->EnableDlgItem(IDC_MESH, r != 1);
  // Matches the skeleton button checked above, which does not itself change the view's mode.
  view.SetDrawMode(1);
}

void CMainDialog::OnCloseButton() {
  view.ClearPlant();
  port_->CheckDlgButton(IDC_WIREFRAME, true);
  port_->CheckDlgButton(IDC_SKELETON, false);
  port_->CheckDlgButton(IDC_MESH, false);
  port_->CheckDlgButton(IDC_ROTATION, true);
  port_->CheckDlgButton(IDC_ZOOM, false);
  port_->CheckDlgButton(IDC_MOVE, false);
  view.ResetView();
}

void CMainDialog::OnReset() {
  view.SetViewMode(1);
  port_->CheckDlgButton(IDC_ROTATION, true);
  port_->CheckDlgButton(IDC_ZOOM, false);
  port_->CheckDlgButton(IDC_MOVE, false);
  view.ResetView();
}

// The field is read back through the port on every change, so a new period reaches the view at
// once but is used only at the next StartAnimation.
void CMainDialog::OnTimeSpanChange() { view.SetTimeSpan(ramulo::ParseTimeSpan(port_->GetDlgItemText(IDC_TIME_SPAN))); }

void CMainDialog::OnAnimation() {
  view.LoadAnimation();
  port_->CheckDlgButton(IDC_SKELETON, true);
  port_->CheckDlgButton(IDC_WIREFRAME, false);
  // Undoes the disabling that an earlier plant without organ types may have caused.
  port_->EnableDlgItem(IDC_WIREFRAME, true);
  port_->CheckDlgButton(IDC_MESH, false);
  port_->EnableDlgItem(IDC_MESH, true);
  view.SetDrawMode(1);
}

bool CMainDialog::OnCommand(int id) {
  switch (id) {
    case IDC_LOAD: OnLoadButton(); break;
    case IDC_CLOSE: OnCloseButton(); break;
    case IDC_MESH: OnMesh(); break;
    case IDC_MOVE: OnMove(); break;
    case IDC_ROTATION: OnRotation(); break;
    case IDC_SKELETON: OnSkeleton(); break;
    case IDC_WIREFRAME: OnWireframe(); break;
    case IDC_ZOOM: OnZoom(); break;
    case IDC_RESET: OnReset(); break;
    case IDC_TIME_SPAN: OnTimeSpanChange(); break;
    case IDC_PLAY: OnPlay(); break;
    case IDC_ANIMATION: OnAnimation(); break;
    case IDC_NEXT: OnNext(); break;
    case IDC_STOP: OnStop(); break;
    case IDC_PREVIOUS: OnPrevious(); break;
    case IDC_FIRST: OnFirst(); break;
    // Lets the caller tell an id without a handler from one that was handled.
    default: return false;
  }
  return true;
}
