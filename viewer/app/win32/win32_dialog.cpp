#include "app/win32/win32_dialog.h"

#include <vector>

#include "app/resource.h"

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

void CWin32DialogPort::SetFileChooser(FileChooser chooser) {
  chooser_ = std::move(chooser);
  if (viewWindow_) viewWindow_->Port().SetFileChooser(chooser_);
}

void CWin32DialogPort::SetDlgItemText(int id, const std::string& text) {
  ::SetDlgItemTextA(hwnd_, id, text.c_str());
}

std::string CWin32DialogPort::GetDlgItemText(int id) {
  HWND item = ::GetDlgItem(hwnd_, id);
  if (item == nullptr) return {};
  std::vector<char> buffer(static_cast<size_t>(::GetWindowTextLengthA(item)) + 1);
  const int n = ::GetWindowTextA(item, buffer.data(), static_cast<int>(buffer.size()));
  return std::string(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
}

void CWin32DialogPort::CheckDlgButton(int id, bool checked) {
  ::CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool CWin32DialogPort::IsDlgButtonChecked(int id) {
  return ::IsDlgButtonChecked(hwnd_, id) == BST_CHECKED;
}

void CWin32DialogPort::EnableDlgItem(int id, bool enabled) {
  ::EnableWindow(::GetDlgItem(hwnd_, id), enabled ? TRUE : FALSE);
}

ClientRect CWin32DialogPort::GetDlgItemClientRect(int id) {
  RECT r{};
  HWND item = ::GetDlgItem(hwnd_, id);
  if (item == nullptr) return {};
  ::GetWindowRect(item, &r);
  ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

bool CWin32DialogPort::CreateViewWindow(CGLView* view, const ClientRect& rect, unsigned style, int id) {
  auto window = std::make_unique<CGLWindow>(view);
  window->Port().SetFileChooser(chooser_);
  const RECT r{rect.left, rect.top, rect.right, rect.bottom};
  if (!window->Create(hwnd_, r, style, id)) return false;
  viewWindow_ = std::move(window);
  return true;
}

IconHandle CWin32DialogPort::LoadIcon(int resourceId) {
  return reinterpret_cast<IconHandle>(::LoadIconW(Instance(), MAKEINTRESOURCEW(resourceId)));
}

void CWin32DialogPort::SetIcon(IconHandle icon, bool big) {
  ::SendMessageW(hwnd_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, static_cast<LPARAM>(icon));
}

bool CWin32DialogPort::HasSystemMenu() { return ::GetSystemMenu(hwnd_, FALSE) != nullptr; }

void CWin32DialogPort::AppendMenuSeparator() {
  ::AppendMenuW(::GetSystemMenu(hwnd_, FALSE), MF_SEPARATOR, 0, nullptr);
}

void CWin32DialogPort::AppendMenuItem(unsigned commandId, const std::string& text) {
  ::AppendMenuA(::GetSystemMenu(hwnd_, FALSE), MF_STRING, commandId, text.c_str());
}

void CWin32DialogPort::RunAboutBox() { RunAboutDialog(hwnd_); }

void CWin32DialogPort::DefaultSysCommand(unsigned id, long param) {
  ::DefWindowProcW(hwnd_, WM_SYSCOMMAND, id, param);
}

bool CWin32DialogPort::IsIconic() { return ::IsIconic(hwnd_) != FALSE; }

ClientRect CWin32DialogPort::GetDialogClientRect() {
  RECT r{};
  ::GetClientRect(hwnd_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void CWin32DialogPort::IconSize(int* width, int* height) {
  *width = ::GetSystemMetrics(SM_CXICON);
  *height = ::GetSystemMetrics(SM_CYICON);
}

HDC CWin32DialogPort::PaintDc() {
  if (!painting_) {
    ::BeginPaint(hwnd_, &paint_);
    painting_ = true;
  }
  return paint_.hdc;
}

void CWin32DialogPort::EndPaint() {
  if (!painting_) return;
  ::EndPaint(hwnd_, &paint_);
  painting_ = false;
}

void CWin32DialogPort::EraseIconBackground() {
  ::SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(PaintDc()), 0);
}

void CWin32DialogPort::DrawIcon(int x, int y, IconHandle icon) {
  ::DrawIcon(PaintDc(), x, y, reinterpret_cast<HICON>(icon));
}

void CWin32DialogPort::DefaultPaint() {
  // The dialog's own painting: validate what is invalid; the controls paint
  // themselves.
  PaintDc();
}

CWin32MainDialog::~CWin32MainDialog() {
  if (!modal_ && port_.Hwnd() != nullptr) ::DestroyWindow(port_.Hwnd());
}

INT_PTR CWin32MainDialog::DoModal(HWND parent) {
  modal_ = true;
  return ::DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_RAMULO_DIALOG), parent,
                           &CWin32MainDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

HWND CWin32MainDialog::Create(HWND parent) {
  modal_ = false;
  return ::CreateDialogParamW(Instance(), MAKEINTRESOURCEW(IDD_RAMULO_DIALOG), parent,
                              &CWin32MainDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CWin32MainDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CWin32MainDialog*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->port_.Bind(hwnd);
  }
  auto* self = reinterpret_cast<CWin32MainDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  if (self == nullptr) return FALSE;
  return self->OnMessage(message, wParam, lParam);
}

INT_PTR CWin32MainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = port_.Hwnd();
  switch (message) {
    case WM_INITDIALOG:
      return logic_.OnInitDialog() ? TRUE : FALSE;
    case WM_SYSCOMMAND:
      logic_.OnSysCommand(static_cast<unsigned>(wParam), static_cast<long>(lParam));
      ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
      return TRUE;
    case WM_PAINT:
      logic_.OnPaint();
      port_.EndPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      return static_cast<INT_PTR>(logic_.OnQueryDragIcon());
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const unsigned code = HIWORD(wParam);
      // The time-span edit reports its changes, every other control its clicks.
      const bool routed = id == IDC_TIME_SPAN ? code == EN_CHANGE : code == BN_CLICKED;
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
    case WM_NCDESTROY:
      port_.Bind(nullptr);
      return FALSE;
    default:
      return FALSE;
  }
}
