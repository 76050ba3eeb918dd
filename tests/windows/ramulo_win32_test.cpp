// Ramulo's Win32 binding on a virtual display: the dialogs as the resources
// build them, the view window and its GL context, and the load, close,
// mouse, playback and about flows driven by messages. The open-file dialog
// is replaced by a chooser that names the bundled example.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/win32_api.h"

#include <GL/gl.h>

#include "app/dialog_template.h"
#include "app/resource.h"
#include "app/win32/gl_window.h"
#include "app/win32/open_file_filter.h"
#include "app/win32/win32_dialog.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"
#include "win_check.h"

namespace win32_test {

using namespace ramulo;

namespace {

using ramulo::win32::MainDialog;
using ramulo::win32::WglPort;

const std::string kExampleDir = PK_EXAMPLE_DIR;

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted in the result. Empty input returns early because the conversion treats a
// length of zero as an error.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The extra character makes room for the terminator that GetWindowTextW writes. The second resize
// then cuts the string to what was really copied, which can be less than the length announced.
std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassName(HWND hwnd) {
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  return name;
}

/// Handles the messages that are waiting, for at least ms milliseconds or
/// until done() holds.
void Pump(DWORD ms, const std::function<bool()>& done = {}) {
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFFF0
  // to 0x10 is 32 ms.
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    // The queue is emptied before done() is asked, so the condition sees the effect of all waiting
    // messages, and even a wait of 0 ms handles them once.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done && done()) return;
    if (::GetTickCount() - start >= ms) return;
    ::Sleep(5);
  }
}

// MapWindowPoints takes the rectangle as two points and moves both from screen coordinates to the
// dialog's client coordinates.
RECT ChildRect(HWND dialog, HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

/// A dialog-unit rectangle in pixels as the dialog manager places a control:
/// position and size are converted each on its own.
RECT DialogUnitsToPixels(HWND dialog, const DialogRect& d) {
  // The width and height travel in the right and bottom fields so that each is rounded by itself.
  // At 1.5 pixels per unit, x 1 and width 1 both become 2 and the right edge is 4, while
  // converting the edge 2 directly would give 3.
  RECT r{d.x, d.y, d.width, d.height};
  ::MapDialogRect(dialog, &r);
  return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
}

/// One control of a DIALOGEX resource.
struct ItemResource {
  DWORD style = 0;
  DWORD exStyle = 0;
  DialogRect rect;
  int id = 0;
  WORD classAtom = 0;  ///< 0x80 button, 0x81 edit, 0x82 static
  std::wstring title;
  // Stays -1 when the title is text, so a missing ordinal cannot pass for an icon id.
  int titleOrdinal = -1;  ///< a resource id in place of a title
};

/// The frame fields, font and controls of a DIALOGEX resource of the module.
struct DialogResource {
  DWORD style = 0;
  DWORD exStyle = 0;
  int width = 0;
  int height = 0;
  std::wstring title;
  int pointSize = 0;
  std::wstring face;
  std::vector<ItemResource> items;
};

// Reads one variable-length field and returns the position after it. The word 0xFFFF announces an
// ordinal in the next word; anything else is a zero-terminated string, and an empty one takes a
// single word. Only the output that fits the form found is written, and either pointer may be null
// to skip the value.
const WORD* ReadSzOrOrd(const WORD* p, std::wstring* text, int* ordinal) {
  if (*p == 0xFFFF) {
    if (ordinal) *ordinal = p[1];
    return p + 2;
  }
  const auto* start = reinterpret_cast<const wchar_t*>(p);
  while (*p != 0) ++p;
  if (text) *text = std::wstring(start, reinterpret_cast<const wchar_t*>(p));
  return p + 1;
}

// The offset is counted in words from the start of the resource, so an odd one is two bytes short
// of a DWORD boundary: 27 becomes 28, and 28 stays.
const WORD* AlignDword(const WORD* p, const WORD* base) {
  return (p - base) % 2 != 0 ? p + 1 : p;
}

// The low word comes first: the words 0x0000 and 0x5000 give 0x50000000.
DWORD Dword(const WORD* p) { return p[0] | (static_cast<DWORD>(p[1]) << 16); }

// Walks the resource from front to back, since the strings in it have no fixed length and each
// position follows from the field before. Controls are appended to out, so the caller passes a
// fresh object. The result is false when the resource is absent or is not an extended template.
bool ReadDialogResource(int id, DialogResource* out) {
  HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  if (res == nullptr) return false;
  const auto* base = static_cast<const WORD*>(::LockResource(::LoadResource(nullptr, res)));
  if (base == nullptr || base[0] != 1 || base[1] != 0xFFFF) return false;  // not a DIALOGEX
  // Up to word 12 the header has fixed positions: the extended style at 4, the style at 6, the
  // control count at 8 and the size at 11 and 12. The variable fields begin at word 13.
  out->exStyle = Dword(base + 4);
  out->style = Dword(base + 6);
  const int count = base[8];
  out->width = static_cast<short>(base[11]);
  out->height = static_cast<short>(base[12]);
  const WORD* p = ReadSzOrOrd(base + 13, nullptr, nullptr);  // menu
  p = ReadSzOrOrd(p, nullptr, nullptr);                       // class
  p = ReadSzOrOrd(p, &out->title, nullptr);
  // The font block exists only with this style bit. Reading it regardless would take the first
  // control's data for a font and shift everything that follows.
  if (out->style & DS_SETFONT) {
    out->pointSize = p[0];
    p = ReadSzOrOrd(p + 3, &out->face, nullptr);  // after weight, italic and charset
  }
  for (int i = 0; i < count; ++i) {
    // Each control starts on a DWORD boundary, the first one included. The padding depends on the
    // strings before it, so it has to be worked out anew on every pass.
    p = AlignDword(p, base);
    ItemResource item;
    // A control's fixed part is 12 words: a help id that is skipped, then the extended style at 2,
    // the style at 4, the rectangle at 6 to 9 and the id at 10.
    item.exStyle = Dword(p + 2);
    item.style = Dword(p + 4);
    item.rect = {static_cast<short>(p[6]), static_cast<short>(p[7]), static_cast<short>(p[8]),
                 static_cast<short>(p[9])};
    item.id = static_cast<int>(Dword(p + 10));
    p += 12;
    // The class is an atom or, as windres writes some, its name.
    int atom = 0;
    std::wstring className;
    p = ReadSzOrOrd(p, &className, &atom);
    // Upper case makes the name comparison independent of how the class was spelled. When the
    // class was an atom the name is empty, no comparison matches and the atom read above stands.
    CharUpperW(className.data());
    if (className == L"BUTTON") atom = 0x80;
    if (className == L"EDIT") atom = 0x81;
    if (className == L"STATIC") atom = 0x82;
    item.classAtom = static_cast<WORD>(atom);
    p = ReadSzOrOrd(p, &item.title, &item.titleOrdinal);
    // An odd byte count is rounded up to whole words: 3 bytes advance 1 + 2 = 3 words, and a count
    // of 0 advances just the count word.
    p += 1 + (*p + 1) / 2;  // creation data: a byte count, then the bytes
    out->items.push_back(item);
  }
  return true;
}

/// The controls of a dialog in creation order, without the view window.
std::vector<HWND> Controls(HWND dialog) {
  std::vector<HWND> controls;
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
    // The view window has no entry in the resource or the template. Leaving it out keeps index i
    // the same control in all three lists that ExpectMatchesTemplate compares.
    if (::GetDlgCtrlID(c) != IDC_GL_VIEW) controls.push_back(c);
  }
  return controls;
}

struct KindTraits {
  WORD atom;
  const wchar_t* className;
  // The type is one value within the low style bits and not a set of flags, so it is compared
  // under this mask. An edit has no type, and its zero mask makes that comparison hold trivially.
  DWORD typeMask;
  DWORD type;
};

KindTraits Traits(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton: return {0x80, L"Button", BS_TYPEMASK, BS_PUSHBUTTON};
    case ControlKind::kDefPushButton: return {0x80, L"Button", BS_TYPEMASK, BS_DEFPUSHBUTTON};
    case ControlKind::kAutoRadioButton: return {0x80, L"Button", BS_TYPEMASK, BS_AUTORADIOBUTTON};
    case ControlKind::kGroupBox: return {0x80, L"Button", BS_TYPEMASK, BS_GROUPBOX};
    case ControlKind::kStatic: return {0x82, L"Static", SS_TYPEMASK, SS_LEFT};
    case ControlKind::kBlackRect: return {0x82, L"Static", SS_TYPEMASK, SS_BLACKRECT};
    case ControlKind::kIcon: return {0x82, L"Static", SS_TYPEMASK, SS_ICON};
    case ControlKind::kEdit: return {0x81, L"Edit", 0, 0};
  }
  // A kind outside the switch gets atom 0 and a null class name.
  return {};
}

/// Compares a dialog resource, and the window made from it, with the
/// platform-free description every binding builds from.
void ExpectMatchesTemplate(HWND dialog, const DialogTemplate& t) {
  TRACE("dialog " + std::to_string(t.id));
  DialogResource res;
  REQUIRE(ReadDialogResource(t.id, &res));
  // Only the bits named here are compared. The template's constants are masked directly against
  // the resource's style, so they have to carry the Win32 values.
  const DWORD frameBits = kDialogPopup | kDialogCaption | kDialogSysMenu | kDialogModalFrame | kDialogSetFont | WS_VISIBLE;
  CHECK_EQ(res.style & frameBits, t.style & frameBits);
  CHECK_EQ(res.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  CHECK_EQ(res.exStyle & WS_EX_APPWINDOW, t.exStyle & kDialogExAppWindow);
  CHECK_EQ(res.width, t.width);
  CHECK_EQ(res.height, t.height);
  CHECK_EQ(res.title, Widen(t.caption));
  CHECK_EQ(res.pointSize, t.fontPointSize);
  CHECK_EQ(res.face, Widen(t.fontName));
  // The loop below indexes both lists with one counter, so a difference in length must end the
  // test here.
  REQUIRE_EQ(res.items.size(), t.controls.size());

  CHECK_EQ(WindowText(dialog), Widen(t.caption));
  RECT client{};
  ::GetClientRect(dialog, &client);
  // A template's width and height describe the client area, so the converted size is held against
  // GetClientRect and not against the outer window with its caption and frame.
  RECT size{0, 0, t.width, t.height};
  ::MapDialogRect(dialog, &size);
  CHECK_EQ(client.right, size.right);
  CHECK_EQ(client.bottom, size.bottom);

  const std::vector<HWND> controls = Controls(dialog);
  REQUIRE_EQ(controls.size(), t.controls.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    const ControlTemplate& c = t.controls[i];
    const ItemResource& item = res.items[i];
    HWND w = controls[i];
    TRACE("control " + std::to_string(i) + " id " + std::to_string(c.id) + " \"" + std::string(c.caption) + "\"");
    const KindTraits k = Traits(c.kind);

    // As compiled from the .rc script.
    CHECK_EQ(item.id, c.id);
    CHECK_EQ(item.classAtom, k.atom);
    CHECK_EQ(item.style & k.typeMask, k.type);
    CHECK_EQ(item.rect.x, c.rect.x);
    CHECK_EQ(item.rect.y, c.rect.y);
    CHECK_EQ(item.rect.width, c.rect.width);
    CHECK_EQ(item.rect.height, c.rect.height);
    // An icon control names its picture by resource id where other controls carry a caption, so
    // the two cases read different fields.
    if (c.kind == ControlKind::kIcon) {
      CHECK_EQ(item.titleOrdinal, c.iconId);
    } else {
      CHECK_EQ(item.title, Widen(c.caption));
    }
    CHECK_EQ((item.style & WS_CHILD) != 0, true);
    // Both sides are reduced to yes or no, so the template's style constants need not share the
    // Win32 bit values.
    CHECK_EQ((item.style & WS_VISIBLE) != 0, (c.style & kStyleVisible) != 0);
    CHECK_EQ((item.style & WS_TABSTOP) != 0, (c.style & kStyleTabStop) != 0);
    CHECK_EQ((item.style & WS_GROUP) != 0, (c.style & kStyleGroup) != 0);
    if (c.kind == ControlKind::kEdit) {
      CHECK_EQ((item.style & WS_BORDER) != 0, (c.style & kStyleBorder) != 0);
      CHECK_EQ((item.style & ES_MULTILINE) != 0, (c.style & kStyleMultiLine) != 0);
      CHECK_EQ((item.style & ES_AUTOHSCROLL) != 0, (c.style & kStyleAutoHScroll) != 0);
      CHECK_EQ((item.style & ES_READONLY) != 0, (c.style & kStyleReadOnly) != 0);
    }

    // As the dialog manager made it.
    CHECK_EQ(::GetDlgCtrlID(w), c.id);
    CHECK_EQ(ClassName(w), std::wstring(k.className));
    // An icon's title is an ordinal and not window text, so a loaded picture is the evidence that
    // the resource was found.
    if (c.kind != ControlKind::kEdit && c.kind != ControlKind::kIcon) CHECK_EQ(WindowText(w), Widen(c.caption));
    if (c.kind == ControlKind::kIcon) CHECK_NE(::SendMessageW(w, STM_GETICON, 0, 0), 0);
    CHECK_EQ((::GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0, (c.style & kStyleVisible) != 0);
    CHECK(::IsWindowEnabled(w));
    // Positions are compared in the dialog's client pixels, with the expected rectangle converted
    // by the live dialog's own font metrics.
    const RECT want = DialogUnitsToPixels(dialog, c.rect);
    const RECT got = ChildRect(dialog, w);
    CHECK_EQ(got.left, want.left);
    CHECK_EQ(got.top, want.top);
    if (c.kind != ControlKind::kIcon) {  // an icon control takes the icon's size
      CHECK_EQ(got.right, want.right);
      CHECK_EQ(got.bottom, want.bottom);
    }
  }
}

/// The view's picture.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  ///< bottom row first

  // Counts pixels with at least one channel above zero. The bound i + 2 keeps the loop from
  // running on an empty buffer.
  int Lit() const {
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += (rgb[i] | rgb[i + 1] | rgb[i + 2]) != 0;
    return n;
  }
  // The caller keeps x and y inside the picture, as nothing is checked here. With a width of 100,
  // pixel (5, 2) is number 205 and starts at byte 615, in the third row from the bottom.
  bool IsLit(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (rgb[i] | rgb[i + 1] | rgb[i + 2]) != 0;
  }
};

// Wine keeps a GL child window's front buffer from glReadPixels, so the
// picture is the view's own RenderScene into the back buffer of its context,
// as a paint draws it before swapping.
Picture ReadPicture(WglPort& port, CGLView* view) {
  Picture p;
  const ClientRect r = port.GetClientRect();
  p.width = r.right - r.left;
  p.height = r.bottom - r.top;
  // The filler is not black. If the context cannot be made current the picture comes back entirely
  // lit, and a test that expects a black view fails instead of passing by accident.
  p.rgb.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3, 0xAB);
  if (!port.MakeCurrent()) return p;
  view->RenderScene();
  glFinish();
  glReadBuffer(GL_BACK);
  // Rows must follow each other without padding, as IsLit assumes. With the default alignment of
  // 4, a width of 101 would give rows of 304 bytes instead of 303, slanting the picture and
  // writing past the end of the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, p.width, p.height, GL_RGB, GL_UNSIGNED_BYTE, p.rgb.data());
  port.ReleaseCurrent();
  return p;
}

/// A fresh main dialog, created without a modal loop, whose open-file
/// dialog names chosen_ (or is cancelled when chosen_ is empty).
class RamuloDialogTest {
 public:
  bool SetUp() {
    dialog_ = std::make_unique<MainDialog>();
    // The chooser is in place before the dialog exists, so no open-file dialog can block a test.
    // It captures this object, which therefore has to outlive the dialog.
    dialog_->Port().SetFileChooser([this](const std::string& filter, unsigned flags, std::string* path) {
      filters_.push_back(filter);
      flags_ = flags;
      if (chosen_.empty()) return false;
      *path = chosen_;
      return true;
    });
    hwnd_ = dialog_->Create(nullptr);
    if (hwnd_ == nullptr || dialog_->Port().ViewWindow() == nullptr) {
      ::test_support::Fail(__FILE__, __LINE__, "the main dialog and its view window are created");
      return false;
    }
    // Lets the messages left by creation run, so that a test body starts from a settled window.
    Pump(200);
    return true;
  }
  ~RamuloDialogTest() {
    // Members are destroyed in reverse order, which would take chosen_ and filters_ away before
    // the dialog whose chooser uses them. Resetting it here ends the dialog first, and the pump
    // then clears the messages that this leaves.
    dialog_.reset();
    Pump(20);
  }

  HWND Item(int id) const { return ::GetDlgItem(hwnd_, id); }
  // The message is sent and not posted, so the click has been handled when this returns and its
  // effects can be checked at once.
  void Click(int id) { ::SendMessageW(Item(id), BM_CLICK, 0, 0); }
  bool Checked(int id) const { return ::IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; }
  std::wstring Text(int id) const { return WindowText(Item(id)); }
  CGLView& View() { return dialog_->Logic().view; }
  HWND ViewHwnd() const { return dialog_->Port().ViewWindow()->Hwnd(); }
  // The forced redraw sends the view a real paint message; the picture returned is then rendered
  // separately by ReadPicture.
  Picture Paint() {
    ::RedrawWindow(ViewHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Pump(50);
    return ReadPicture(dialog_->Port().ViewWindow()->Port(), &View());
  }
  void Load(const std::string& relative) {
    // Set before the click, because the chooser is called while the click is being handled.
    chosen_ = kExampleDir + "/" + relative;
    Click(IDC_LOAD);
  }

  std::unique_ptr<MainDialog> dialog_;
  // Kept apart from dialog_ so that a test can still ask IsWindow about the handle after the
  // dialog has closed.
  HWND hwnd_ = nullptr;
  std::string chosen_;
  // One entry for each time the chooser ran, so the size also tells how often a file was asked
  // for.
  std::vector<std::string> filters_;
  unsigned flags_ = 0;
};

// Each test gets its own fixture object and thus its own dialog, destroyed when the test ends. The
// body is skipped when SetUp fails, which has already been recorded as a failure there.
#define DIALOG_TEST(name)                   \
  struct name##Case : RamuloDialogTest {    \
    void Body();                            \
  };                                        \
  WT_TEST(name) {                           \
    name##Case c;                           \
    if (c.SetUp()) c.Body();                \
  }                                         \
  void name##Case::Body()

DIALOG_TEST(MainDialogMatchesTemplate102) { ExpectMatchesTemplate(hwnd_, MainDialogTemplate()); }

// Returning true for WM_INITDIALOG leaves the initial focus to the dialog manager. Everything else
// gets default handling, so the box appears just as its resource describes it.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

WT_TEST(RamuloResources_AboutBoxMatchesTemplate100) {
  // Created without a modal loop, so control returns at once and the box can be inspected while it
  // is open.
  HWND about = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), nullptr,
                                    &PlainDialogProc, 0);
  REQUIRE_NE(about, nullptr);
  ExpectMatchesTemplate(about, AboutDialogTemplate());
  ::DestroyWindow(about);
}

WT_TEST(RamuloResources_StringAndIcon) {
  wchar_t text[64] = {};
  REQUIRE_GT(::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 64), 0);
  CHECK_EQ(std::wstring(text), L"About Ramulo(&A)...");
  // The text is reachable by two routes, the module's string table and the program's own lookup,
  // and both must agree.
  CHECK_EQ(std::wstring(text), Widen(LoadResourceString(IDS_ABOUTBOX)));
  HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
  REQUIRE_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo hands over new bitmaps for colour and mask, which the caller has to delete.
  REQUIRE(::GetIconInfo(icon, &info));
  BITMAP bm{};
  ::GetObjectW(info.hbmColor, sizeof bm, &bm);
  // LoadIconW picks or scales the image to the system's icon size, so the width is compared with
  // that metric and not with a fixed number.
  CHECK_EQ(bm.bmWidth, ::GetSystemMetrics(SM_CXICON));
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
}

WT_TEST(RamuloOpenFileFilter_BecomesNulSeparatedList) {
  using namespace std::string_literals;
  const struct {
    const char* filter;
    // A std::string with a counted literal, because a plain C string would end at the first NUL
    // and the comparison would miss the rest. Each bar turns into a NUL and the list ends with
    // two, even for the input that lacks its closing bars; empty input gives a single NUL.
    std::string list;
  } cases[] = {
      {"lig Files (*.lig)|*.lig||", "lig Files (*.lig)\0*.lig\0\0"s},
      {"Animation Files (*.ani)|*.ani||", "Animation Files (*.ani)\0*.ani\0\0"s},
      {"A|*.a;*.b|B|*.c||", "A\0*.a;*.b\0B\0*.c\0\0"s},
      {"No terminator|*.x", "No terminator\0*.x\0\0"s},
      {"", "\0"s},
  };
  for (const auto& c : cases) {
    TRACE(c.filter);
    CHECK_EQ(ramulo::win32::ToCommonDialogFilter(c.filter), c.list);
  }
}

DIALOG_TEST(SystemMenuEndsWithTheAboutEntry) {
  // FALSE asks for the window's own copy of the menu, the one that holds entries added to it.
  HMENU menu = ::GetSystemMenu(hwnd_, FALSE);
  REQUIRE_NE(menu, nullptr);
  const int n = ::GetMenuItemCount(menu);
  // The last two positions are read below, the entry itself at n - 1 and its separator at n - 2.
  REQUIRE_GE(n, 2);
  CHECK_EQ(::GetMenuItemID(menu, n - 1), static_cast<UINT>(IDM_ABOUTBOX));
  wchar_t text[64] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(n - 1), text, 64, MF_BYPOSITION);
  CHECK_EQ(std::wstring(text), L"About Ramulo(&A)...");
  CHECK(::GetMenuState(menu, static_cast<UINT>(n - 2), MF_BYPOSITION) & MF_SEPARATOR);

  // Icon 128 is the dialog's big and small icon and its drag icon.
  const auto icon = reinterpret_cast<LRESULT>(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)));
  // LoadIconW returns the same shared handle for repeated loads of one resource, so comparing
  // handles is enough. The check against 0 keeps a failed load from matching a window without
  // icons.
  CHECK_NE(icon, 0);
  CHECK_EQ(::SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0), icon);
  CHECK_EQ(::SendMessageW(hwnd_, WM_GETICON, ICON_SMALL, 0), icon);
  CHECK_EQ(::SendMessageW(hwnd_, WM_QUERYDRAGICON, 0, 0), icon);
}

// The timer callback receives no pointer of the caller's, so what it sees is passed back through
// globals.
HWND g_aboutSeen = nullptr;
HWND g_aboutOwner = nullptr;
bool g_aboutHasVersion = false;

// Runs inside the about box's modal loop: notes what it shows, then closes it.
void CALLBACK CloseAboutBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND about = ::FindWindowW(L"#32770", L"About Ramulo");
  // The timer is left running when the box is not up yet, so the next tick tries again.
  if (about == nullptr) return;
  g_aboutSeen = about;
  g_aboutOwner = ::GetWindow(about, GW_OWNER);
  for (HWND c = ::GetWindow(about, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
    // Once found, the text stays found, whatever the remaining controls say.
    g_aboutHasVersion = g_aboutHasVersion || WindowText(c) == L"Ramulo Version 1.0";
  }
  ::KillTimer(nullptr, timer);
  ::PostMessageW(about, WM_COMMAND, IDOK, 0);
}

DIALOG_TEST(AboutCommandRunsTheAboutBoxModally) {
  // Globals outlive a test, so stale values are cleared before the box is opened.
  g_aboutSeen = nullptr;
  g_aboutHasVersion = false;
  // The command below blocks until the box closes, so the timer must be set first. It belongs to
  // no window, and the box's own message loop delivers its ticks.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &CloseAboutBox);
  ::SendMessageW(hwnd_, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);  // returns when the box is closed
  ::KillTimer(nullptr, timer);
  REQUIRE_NE(g_aboutSeen, nullptr);
  CHECK_EQ(g_aboutOwner, hwnd_);
  CHECK(g_aboutHasVersion);
  // The box must be gone while its owner survives.
  CHECK(!(::IsWindow(g_aboutSeen)));
  CHECK(::IsWindow(hwnd_));
}

DIALOG_TEST(ViewWindowHasItsClassStylesAndContext) {
  HWND view = Item(IDC_GL_VIEW);
  REQUIRE_NE(view, nullptr);
  CHECK_EQ(view, ViewHwnd());
  CHECK_EQ(ClassName(view), L"GL_WINDOW_CLASS");
  const auto classStyle = static_cast<unsigned>(::GetClassLongPtrW(view, GCL_STYLE));
  // The three flags together make 0x23: a device context of its own, 0x20, plus a full redraw on a
  // change of height, 1 and 2 between them with width.
  CHECK_EQ(classStyle & (CS_OWNDC | CS_HREDRAW | CS_VREDRAW), 0x23u);
  // Without a background brush the default erase paints nothing over the GL picture.
  CHECK_EQ(::GetClassLongPtrW(view, GCLP_HBRBACKGROUND), ULONG_PTR{0});
  CHECK_EQ(static_cast<DWORD>(::GetWindowLongW(view, GWL_STYLE)) & 0x56000000u, 0x56000000u);
  CHECK_EQ(WindowText(view), L"");
  // The placeholder is hidden but still there: its rectangle marks where the view has to lie, edge
  // for edge.
  CHECK(!(::IsWindowVisible(Item(IDC_VIEW_PLACEHOLDER))));
  const RECT placeholder = ChildRect(hwnd_, Item(IDC_VIEW_PLACEHOLDER));
  const RECT got = ChildRect(hwnd_, view);
  CHECK_EQ(got.left, placeholder.left);
  CHECK_EQ(got.top, placeholder.top);
  CHECK_EQ(got.right, placeholder.right);
  CHECK_EQ(got.bottom, placeholder.bottom);

  WglPort& port = dialog_->Port().ViewWindow()->Port();
  REQUIRE(View().HasContext());
  REQUIRE_NE(port.Context(), nullptr);
  PIXELFORMATDESCRIPTOR pfd{};
  const int format = ::GetPixelFormat(port.Dc());
  REQUIRE_GT(format, 0);
  REQUIRE_NE(::DescribePixelFormat(port.Dc(), format, sizeof pfd, &pfd), 0);
  CHECK_EQ(pfd.dwFlags & 0x25u, 0x25u);
  CHECK_EQ(pfd.iPixelType, PFD_TYPE_RGBA);
  // A driver may offer more than was asked for, so depths are checked as lower limits.
  CHECK_GE(pfd.cColorBits, 24);
  CHECK_GE(pfd.cDepthBits, 16);
  CHECK_EQ(View().scene.viewWidth, got.right - got.left);
  CHECK_EQ(View().scene.viewHeight, got.bottom - got.top);
}

DIALOG_TEST(StartsWithSkeletonRotationAndBlackView) {
  CHECK(Checked(IDC_SKELETON));
  CHECK(Checked(IDC_ROTATION));
  // The modes are numbers tied to the radio buttons: drawing 1 is the skeleton and 3 the mesh,
  // viewing 1 is rotation and 2 moving.
  CHECK_EQ(View().drawMode, 1);
  CHECK_EQ(View().viewMode, 1);
  CHECK_EQ(Text(IDC_TIME_SPAN), L"200");
  CHECK_EQ(View().timeSpan, 200);
  const Picture p = Paint();
  REQUIRE_GT(p.width, 0);
  CHECK_EQ(p.Lit(), 0);
}

DIALOG_TEST(LoadDrawsTheExamplePlantAndCloseEmptiesIt) {
  const std::string lig = kExampleDir + "/lig/plant_04.lig";
  // The same files loaded straight into a scene supply the counts that the dialog has to display,
  // so no totals are written into the test.
  CPlantScene expected;
  REQUIRE(expected.Load(lig, ramulo::DspPathFromLig(lig)));
  REQUIRE(expected.HasTypes());

  // Mesh is selected first so that the change back to skeleton can be seen as an effect of
  // loading.
  Click(IDC_MESH);
  Load("lig/plant_04.lig");
  REQUIRE_EQ(filters_.size(), 1u);
  CHECK_EQ(filters_[0], "lig Files (*.lig)|*.lig||");
  CHECK_EQ(flags_, static_cast<unsigned>(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT));
  CHECK_EQ(Text(IDC_FILE_PATH), Widen(lig));
  CHECK_EQ(Text(IDC_TOTAL_ORGANS), std::to_wstring(expected.organCount));
  CHECK_EQ(Text(IDC_MESH_NUMBER), std::to_wstring(expected.CountFaces()));
  CHECK(Checked(IDC_SKELETON));
  CHECK(!(Checked(IDC_MESH)));
  CHECK(::IsWindowEnabled(Item(IDC_WIREFRAME)));
  CHECK(::IsWindowEnabled(Item(IDC_MESH)));
  CHECK_EQ(View().drawMode, 1);

  const Picture skeleton = Paint();
  REQUIRE_GT(skeleton.Lit(), 0);
  // The corners stay black and the plant stands in the middle: the
  // projection centres the box and spans 1.5 times its largest extent.
  CHECK(!(skeleton.IsLit(0, 0)));
  CHECK(!(skeleton.IsLit(skeleton.width - 1, skeleton.height - 1)));
  // The bounds start inverted, so the first lit pixel sets all four. The check for lit pixels
  // above guarantees that there is one.
  int minX = skeleton.width, maxX = -1, minY = skeleton.height, maxY = -1;
  for (int y = 0; y < skeleton.height; ++y) {
    for (int x = 0; x < skeleton.width; ++x) {
      if (!skeleton.IsLit(x, y)) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  CHECK_NEAR((minX + maxX) / 2.0, skeleton.width / 2.0, skeleton.width * 0.15);
  CHECK_NEAR((minY + maxY) / 2.0, skeleton.height / 2.0, skeleton.height * 0.15);
  // The view's width sets the scale for the height too. At a width of 300 the plant may be at most
  // 300 / 1.5 + 4 = 204 pixels tall and must be at least 75.
  CHECK_LE(maxY - minY, skeleton.width / 1.5 + 4);
  CHECK_GE(maxY - minY, skeleton.width / 4);

  Click(IDC_MESH);
  CHECK_EQ(View().drawMode, 3);
  const Picture mesh = Paint();
  // Filled faces cover more pixels than the lines of the same plant.
  CHECK_GT(mesh.Lit(), skeleton.Lit());

  Click(IDC_CLOSE);
  CHECK_EQ(Text(IDC_FILE_PATH), L"");
  CHECK_EQ(Text(IDC_TOTAL_ORGANS), L"");
  CHECK_EQ(Text(IDC_MESH_NUMBER), L"");
  // Closing selects wireframe, which is neither the state at the start nor the one that loading
  // sets.
  CHECK(Checked(IDC_WIREFRAME));
  CHECK(!(Checked(IDC_SKELETON)));
  CHECK_EQ(Paint().Lit(), 0);
}

DIALOG_TEST(CancelledLoadKeepsThePlant) {
  Load("lig/plant_02.lig");
  const std::wstring organs = Text(IDC_TOTAL_ORGANS);
  REQUIRE(!organs.empty());
  chosen_.clear();
  // The command a click sends, straight to the dialog.
  ::SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDC_LOAD, BN_CLICKED), reinterpret_cast<LPARAM>(Item(IDC_LOAD)));
  // The second entry proves that the chooser was asked again, so the unchanged plant comes from
  // the cancel and not from a command that never arrived.
  CHECK_EQ(filters_.size(), 2u);
  CHECK_EQ(Text(IDC_TOTAL_ORGANS), organs);
  CHECK_GT(Paint().Lit(), 0);
}

DIALOG_TEST(LeftButtonDragTurnsThePlantOnlyWithoutModifiers) {
  HWND view = ViewHwnd();
  RECT client{};
  ::GetClientRect(view, &client);
  const int half = client.right / 2;
  ::SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  ::SendMessageW(view, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, MAKELPARAM(10 + half, 10));
  ::SendMessageW(view, WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(10 + half, 10));
  // Neither move with an extra key or button may turn the plant.
  CHECK_EQ(View().yaw, 0.0f);
  ::SendMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10 + half, 10));
  // A drag across the full width is 180 degrees: with a width of 400, half is 200 and the yaw 90.
  // The pointer is where the ignored moves already left it, so this also shows that they did not
  // shift the starting point of the drag.
  CHECK_NEAR(View().yaw, 180.0 * half / client.right, 1e-3);
  CHECK_EQ(View().pitch, 0.0f);

  Click(IDC_MOVE);
  CHECK_EQ(View().viewMode, 2);
  ::SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
  ::SendMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 54));
  // The pointer went from (50, 50) to (60, 54). Moving right counts as positive, while moving down
  // turns negative because client y grows downwards.
  CHECK_EQ(View().panX, 10.0f);
  CHECK_EQ(View().panY, -4.0f);

  Click(IDC_RESET);
  CHECK_EQ(View().yaw, 0.0f);
  CHECK_EQ(View().panX, 0.0f);
  // Reset also returns to rotation, so a later drag turns the plant again.
  CHECK_EQ(View().viewMode, 1);
  CHECK(Checked(IDC_ROTATION));
  CHECK(!(Checked(IDC_MOVE)));
}

// The wheel message goes to the focus window and up to the dialog; a notch
// over the view zooms it by one step, towards the user enlarging.
DIALOG_TEST(WheelOverTheViewZoomsOneStepPerNotch) {
  // One zoom step as the view takes it: in double, stored as a float.
  const auto step = [](float zoom, double by) { return static_cast<float>(static_cast<double>(zoom) + by); };
  RECT view{};
  ::GetWindowRect(ViewHwnd(), &view);
  RECT load{};
  ::GetWindowRect(Item(IDC_LOAD), &load);
  // Wheel messages carry screen coordinates, unlike the other mouse messages, so the points come
  // from window rectangles.
  const LPARAM overView = MAKELPARAM((view.left + view.right) / 2, (view.top + view.bottom) / 2);
  const LPARAM overLoad = MAKELPARAM((load.left + load.right) / 2, (load.top + load.bottom) / 2);
  // The distance is signed and sits in the high word; negative means towards the user.
  const WPARAM towardsUser = MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA));
  ::SetFocus(Item(IDC_LOAD));
  ::SendMessageW(Item(IDC_LOAD), WM_MOUSEWHEEL, towardsUser, overView);
  float zoom = step(1.0f, 0.05);
  CHECK_EQ(View().zoom, zoom);
  ::SendMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), overLoad);
  // The position decides and not the receiver: a notch over the load button leaves the zoom alone.
  CHECK_EQ(View().zoom, zoom);
  ::SendMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(0, 2 * WHEEL_DELTA), overView);
  // Two notches are two steps, each rounded to float in turn. One step of -0.10 could differ in
  // the last bit and fail the exact comparison.
  zoom = step(step(zoom, -0.05), -0.05);
  CHECK_EQ(View().zoom, zoom);
  ::SendMessageW(ViewHwnd(), WM_MOUSEWHEEL, towardsUser, overView);
  // Sent to the view itself, the notch still counts once and is not applied again on its way
  // through the dialog.
  CHECK_EQ(View().zoom, step(zoom, 0.05));
  CHECK_EQ(View().viewMode, 1);
  CHECK_EQ(View().yaw, 0.0f);
}

DIALOG_TEST(PlaybackTimerShowsEveryFrameThenStops) {
  chosen_ = kExampleDir + "/lig/growth.ani";
  Click(IDC_ANIMATION);
  REQUIRE_EQ(filters_.size(), 1u);
  CHECK_EQ(filters_[0], "Animation Files (*.ani)|*.ani||");
  REQUIRE(View().animationLoaded);
  const int n = static_cast<int>(View().frameFiles.size());
  REQUIRE_EQ(n, 4);
  ::SetDlgItemTextW(hwnd_, IDC_TIME_SPAN, L"20ms");
  // The leading digits are taken and the unit after them is ignored, as soon as the text changes
  // and before playback is started.
  CHECK_EQ(View().timeSpan, 20);

  Click(IDC_PLAY);
  CHECK(View().playing);
  // Playback advances on timer messages, so it only moves while the queue is pumped. The wait ends
  // as soon as playing stops, and 5 seconds is the limit for a playback that hangs.
  Pump(5000, [&] { return !View().playing; });
  CHECK(!(View().playing));
  // Playback rests on the last frame, index 3 of 4, and does not wrap to the first.
  CHECK_EQ(View().frameIndex, n - 1);
  CHECK_EQ(Text(IDC_FILE_PATH), Widen(View().frameFiles.back()));
  CHECK_GT(Paint().Lit(), 0);

  Click(IDC_PREVIOUS);
  CHECK_EQ(View().frameIndex, n - 2);
  CHECK_EQ(Text(IDC_FILE_PATH), Widen(View().frameFiles[static_cast<size_t>(n - 2)]));
}

DIALOG_TEST(OtherSystemCommandsKeepTheirDefault) {
  ::SendMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Gives the messages that the close leaves behind time to be handled before the handle is
  // tested.
  Pump(50);
  CHECK(!::IsWindow(hwnd_));
}

// The dialog has no OK button, but Enter still sends IDOK, which ends it.
DIALOG_TEST(EnterEndsTheDialog) {
  ::SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  Pump(50);
  CHECK(!::IsWindow(hwnd_));
}

/// The texts of the message boxes shown while a call runs, each closed as soon
/// as it is seen.
std::vector<std::wstring> g_messages;

// Finds a box by its exact title, so neither the main dialog nor the about box matches. The timer
// is not stopped here, which lets later ticks close further boxes; the caller ends it.
void CALLBACK CloseMessageBox(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = ::FindWindowW(L"#32770", L"Ramulo");
  if (box == nullptr) return;
  // 0xFFFF is the id of a message box's text control. It is read before the close is posted, while
  // the box still exists.
  g_messages.push_back(WindowText(::GetDlgItem(box, 0xFFFF)));
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
}

/// A Win32 port whose pixel-format calls fail as asked.
class FailingPort : public WglPort {
 public:
  bool failChoose = false;
  bool failSet = false;
  bool failDescribe = false;
  int ChoosePixelFormat(const PixelFormatRequest& request) override {
    // Zero is how ChoosePixelFormat reports failure. With its flag off, each override passes the
    // call to the real port, so one step can fail while the others work on a real window.
    return failChoose ? 0 : WglPort::ChoosePixelFormat(request);
  }
  bool SetPixelFormat(int format, const PixelFormatRequest& request) override {
    return !failSet && WglPort::SetPixelFormat(format, request);
  }
  bool DescribePixelFormat(int format, PixelFormatRequest* request) override {
    return !failDescribe && WglPort::DescribePixelFormat(format, request);
  }
};

WT_TEST(RamuloView_PixelFormatFailuresShowTheirMessages) {
  // The cases follow the steps of the set-up. A failed choice has its own message; a failed set is
  // reported only when describing the format fails as well, and otherwise ends silently without a
  // context.
  const struct {
    bool choose, set, describe;
    const wchar_t* message;  ///< null: no message
    bool created;            ///< OnCreate makes a context
  } cases[] = {
      {false, false, false, nullptr, true},
      {true, false, false, L"ChoosePixelFormat failed", false},
      {false, true, false, nullptr, false},
      {false, true, true, L"SetPixelFormat failed (no OpenGL compatible video mode)", false},
  };
  for (const auto& c : cases) {
    TRACE(std::string("choose ") + (c.choose ? "fails" : "works") + ", set " + (c.set ? "fails" : "works") +
          ", describe " + (c.describe ? "fails" : "works"));
    // Each window is new: a window's pixel format can be set only once.
    HWND window = ::CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    REQUIRE_NE(window, nullptr);
    FailingPort port;
    port.failChoose = c.choose;
    port.failSet = c.set;
    port.failDescribe = c.describe;
    port.Bind(window);
    ramulo::win32::MainDialogPort controls;
    controls.Bind(window);
    CGLView view;
    view.Attach(&port, &controls);
    // Cleared for each case, so the count below belongs to this window alone.
    g_messages.clear();
    // A message box would block OnCreate, so the timer that closes it has to run beforehand.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, &CloseMessageBox);
    // The result is 0 in every case, even when no context could be made, so success is judged by
    // the context instead.
    CHECK_EQ(view.OnCreate(), 0);
    ::KillTimer(nullptr, timer);
    if (c.message != nullptr) {
      REQUIRE_EQ(g_messages.size(), 1u);
      CHECK_EQ(g_messages[0], std::wstring(c.message));
    } else {
      CHECK_EQ(g_messages.size(), 0u);
    }
    CHECK_EQ(view.HasContext(), c.created);
    CHECK_EQ(port.Context() != nullptr, c.created);
    // The size is recorded only when the format was set up.
    CHECK_EQ(view.scene.viewWidth, c.message == nullptr ? 64 : 0);
    // Unbound while the window still exists, since the port works on that window's device context.
    port.Unbind();
    ::DestroyWindow(window);
  }
}

WT_TEST(RamuloProgram_StartsItsDialogAndEndsWhenItCloses) {
  // Quoted because the path may contain spaces, and held in a string of its own because
  // CreateProcessW may write to the command line.
  std::wstring command = L"\"" + Widen(PK_RAMULO_EXE) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  REQUIRE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The dialog exists before its initialisation has made the view: wait for both.
  HWND dialog = nullptr;
  HWND view = nullptr;
  // Up to 400 tries of 25 ms, about 10 seconds. The dialog is looked up again on each try, so a
  // null result early on does no harm.
  for (int i = 0; i < 400 && view == nullptr; ++i) {
    dialog = ::FindWindowW(L"#32770", L"Plant Ramulo");
    view = dialog != nullptr ? ::GetDlgItem(dialog, IDC_GL_VIEW) : nullptr;
    if (view == nullptr) ::Sleep(25);
  }
  REQUIRE_NE(dialog, nullptr);
  REQUIRE_NE(view, nullptr);
  CHECK_EQ(ClassName(view), L"GL_WINDOW_CLASS");
  ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  // The wait has a limit so that a program that ignores the close cannot hang the test run.
  CHECK_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  // Starts at 1, so a failed query of the exit code does not look like a clean exit.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  CHECK_EQ(code, 0u);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
}

}  // namespace
}  // namespace win32_test
