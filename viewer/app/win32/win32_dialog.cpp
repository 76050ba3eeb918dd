/*
 * Connects the dialog templates to the platform-free dialog logic. Window messages enter at
 * DialogProc, which finds the MainDialog through a pointer stored in the window, and OnMessage
 * passes them to logic_. The logic calls back into MainDialogPort, which turns its requests into
 * Win32 calls on hwnd_. That handle is bound at WM_INITDIALOG and cleared at WM_NCDESTROY, so the
 * port's window operations belong between the two. The drawing methods and EndPaint share one
 * paint session per WM_PAINT.
 */
#include "app/win32/win32_dialog.h"

#include <vector>

#include "app/resource.h"
#include "app/win32/open_file_filter.h"

namespace ramulo::win32 {

namespace {

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

INT_PTR RunAboutDialog(HWND parent) {
  return ::DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX), parent, &AboutProc, 0);
}

void MainDialogPort::SetDlgItemText(int id, const std::string& text) {
  ::SetDlgItemTextA(hwnd_, id, text.c_str());
}

std::string MainDialogPort::GetDlgItemText(int id) {
  HWND item = ::GetDlgItem(hwnd_, id);
  if (item == nullptr) return {};
  // One extra char holds the terminating NUL. The reported length may exceed the real one, so the
  // result is cut to the count actually copied.
  std::vector<char> buffer(static_cast<size_t>(::GetWindowTextLengthA(item)) + 1);
  const int n = ::GetWindowTextA(item, buffer.data(), static_cast<int>(buffer.size()));
  return std::string(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
}

void MainDialogPort::CheckDlgButton(int id, bool checked) {
  ::CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool MainDialogPort::IsDlgButtonChecked(int id) {
  // A three-state button in its indeterminate state counts as not checked.
  return ::IsDlgButtonChecked(hwnd_, id) == BST_CHECKED;
}

void MainDialogPort::EnableDlgItem(int id, bool enabled) {
  ::EnableWindow(::GetDlgItem(hwnd_, id), enabled ? TRUE : FALSE);
}

void MainDialogPort::MessageBox(const std::string& text) {
  ::MessageBoxA(hwnd_, text.c_str(), "Ramulo", MB_OK | MB_ICONEXCLAMATION);
}

// On cancel or failure of the common dialog *path is left untouched. An installed chooser takes
// over completely and gets the filter in its original "text|pattern||" form.
bool MainDialogPort::GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) {
  if (chooser_) return chooser_(filter, flags, path);
  // Kept in a local because ofn holds only a pointer into it, which must stay valid until the
  // dialog returns.
  const std::string list = ToCommonDialogFilter(filter);
  // The zero fill matters: the dialog reads this buffer first as the initial file name, and an
  // empty one means none.
  std::vector<char> file(32768, '\0');
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = list.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.Flags = flags | OFN_EXPLORER;
  if (::GetOpenFileNameA(&ofn) == FALSE) return false;
  *path = file.data();
  return true;
}

// Converts the control's screen rectangle to the dialog's client coordinates by mapping its two
// corners as points. With the client origin at screen (500, 300), a control at (510, 340) comes
// out at (10, 40). A missing control gives an empty rectangle.
ClientRect MainDialogPort::GetDlgItemClientRect(int id) {
  RECT r{};
  HWND item = ::GetDlgItem(hwnd_, id);
  if (item == nullptr) return {};
  ::GetWindowRect(item, &r);
  ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

bool MainDialogPort::CreateViewWindow(CGLView* view, const ClientRect& rect, unsigned style, int id) {
  // Held locally until creation succeeds, so ViewWindow() does not yet report it while the view's
  // creation messages run, and a failed window is discarded here.
  auto window = std::make_unique<GLWindow>(view, this);
  const RECT r{rect.left, rect.top, rect.right, rect.bottom};
  if (!window->Create(hwnd_, r, style, id)) return false;
  viewWindow_ = std::move(window);
  return true;
}

IconHandle MainDialogPort::LoadIcon(int resourceId) {
  return reinterpret_cast<IconHandle>(::LoadIconW(Instance(), MAKEINTRESOURCEW(resourceId)));
}

void MainDialogPort::SetIcon(IconHandle icon, bool big) {
  ::SendMessageW(hwnd_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, static_cast<LPARAM>(icon));
}

// FALSE asks for this window's own copy of the menu, which the two append methods then extend;
// TRUE would reset it and drop the added items.
bool MainDialogPort::HasSystemMenu() { return ::GetSystemMenu(hwnd_, FALSE) != nullptr; }

void MainDialogPort::AppendMenuSeparator() {
  ::AppendMenuW(::GetSystemMenu(hwnd_, FALSE), MF_SEPARATOR, 0, nullptr);
}

void MainDialogPort::AppendMenuItem(unsigned commandId, const std::string& text) {
  ::AppendMenuA(::GetSystemMenu(hwnd_, FALSE), MF_STRING, commandId, text.c_str());
}

void MainDialogPort::RunAboutBox() { RunAboutDialog(hwnd_); }

// Goes straight to the default procedure; sending WM_SYSCOMMAND to the dialog instead would lead
// back into OnSysCommand.
void MainDialogPort::DefaultSysCommand(unsigned id, long param) {
  ::DefWindowProcW(hwnd_, WM_SYSCOMMAND, id, param);
}

bool MainDialogPort::IsIconic() { return ::IsIconic(hwnd_) != FALSE; }

ClientRect MainDialogPort::GetDialogClientRect() {
  RECT r{};
  ::GetClientRect(hwnd_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void MainDialogPort::IconSize(int* width, int* height) {
  *width = ::GetSystemMetrics(SM_CXICON);
  *height = ::GetSystemMetrics(SM_CYICON);
}

// Calls BeginPaint once per WM_PAINT and hands the same device context to later callers, since
// BeginPaint also validates the window and a second call would get an empty clip region.
HDC MainDialogPort::PaintDc() {
  if (!painting_) {
    ::BeginPaint(hwnd_, &paint_);
    painting_ = true;
  }
  return paint_.hdc;
}

void MainDialogPort::EndPaint() {
  if (!painting_) return;
  ::EndPaint(hwnd_, &paint_);
  painting_ = false;
}

void MainDialogPort::EraseIconBackground() {
  ::SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(PaintDc()), 0);
}

void MainDialogPort::DrawIcon(int x, int y, IconHandle icon) {
  ::DrawIcon(PaintDc(), x, y, reinterpret_cast<HICON>(icon));
}

void MainDialogPort::DefaultPaint() {
  // The dialog's own painting: validate what is invalid; the controls paint
  // themselves.
  PaintDc();
}

MainDialog::~MainDialog() {
  // A modal window is already gone when DoModal returns. A modeless one is destroyed here, while
  // port_ and logic_ still exist to receive its last messages.
  if (!modal_ && port_.Hwnd() != nullptr) ::DestroyWindow(port_.Hwnd());
}

INT_PTR MainDialog::DoModal(HWND parent) {
  // Set before the call because the dialog handles its messages, including the one that closes it,
  // inside DialogBoxParamW.
  modal_ = true;
  return ::DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_RAMULO_DIALOG), parent,
                           &MainDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

HWND MainDialog::Create(HWND parent) {
  modal_ = false;
  return ::CreateDialogParamW(Instance(), MAKEINTRESOURCEW(IDD_RAMULO_DIALOG), parent,
                              &MainDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK MainDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<MainDialog*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->port_.Bind(hwnd);
  }
  auto* self = reinterpret_cast<MainDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no pointer is stored yet;
  // they get default handling.
  if (self == nullptr) return FALSE;
  return self->OnMessage(message, wParam, lParam);
}

INT_PTR MainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = port_.Hwnd();
  switch (message) {
    case WM_INITDIALOG:
      return logic_.OnInitDialog() ? TRUE : FALSE;
    case WM_SYSCOMMAND:
      // For most messages a dialog procedure's TRUE only means handled; the actual result is read
      // from DWLP_MSGRESULT.
      logic_.OnSysCommand(static_cast<unsigned>(wParam), static_cast<long>(lParam));
      ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
      return TRUE;
    case WM_PAINT:
      logic_.OnPaint();
      // Closes the session only if the logic's drawing opened one through PaintDc. DefaultPaint
      // opens it without drawing, so the region is validated and WM_PAINT does not keep coming
      // back.
      port_.EndPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      // One of the few messages whose result a dialog procedure returns directly.
      return static_cast<INT_PTR>(logic_.OnQueryDragIcon());
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const unsigned code = HIWORD(wParam);
      // The time-span edit reports its changes, every other control its clicks.
      const bool routed = id == IDC_TIME_SPAN ? code == EN_CHANGE : code == BN_CLICKED;
      // The logic gets the first say, even on IDOK and IDCANCEL: Enter and Escape arrive with a
      // zero notification code, which equals BN_CLICKED.
      if (routed && logic_.OnCommand(id)) return TRUE;
      if (id == IDOK || id == IDCANCEL) {
        // Enter, Escape and the close box end the dialog and the program.
        if (modal_) {
          ::EndDialog(hwnd, id);
        } else {
          ::DestroyWindow(hwnd);
        }
        return TRUE;
      }
      return FALSE;
    }
    case WM_MOUSEWHEEL: {
      // The wheel goes to the focus window, which the view never is; a turn
      // over the view is the view's.
      GLWindow* view = port_.ViewWindow();
      if (view == nullptr || view->Hwnd() == nullptr) return FALSE;
      RECT r{};
      ::GetWindowRect(view->Hwnd(), &r);
      // Wheel coordinates are in screen space, like the window rectangle. The signed macros keep
      // positions left of or above the primary monitor negative.
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (!::PtInRect(&r, at)) return FALSE;
      ::SendMessageW(view->Hwnd(), WM_MOUSEWHEEL, wParam, lParam);
      ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case WM_NCDESTROY:
      // This is the window's last message; clearing the handle keeps the destructor from
      // destroying a window that no longer exists.
      port_.Bind(nullptr);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace ramulo::win32
