// A window system for the dialog logic: the dialog, with its controls, file
// dialogs, message boxes, icon, menu and paint, and the view's window that it
// creates, with its timer and paints. The dialog keeps the controls' texts,
// checks and enabled states, answers the file dialogs from a queue and sends
// the time span's change notification as an edit would; the window records
// timers, invalidations and paints.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_port.h"
#include "app/main_dialog.h"
#include "app/resource.h"

namespace app_test {

class FakeViewWindow : public ramulo::WindowPort {
 public:
  struct TimerCall {
    bool set;  ///< SetTimer, else KillTimer
    unsigned id;
    int periodMs;
  };

  ramulo::ClientRect rect{};  ///< in the dialog's client coordinates
  std::vector<TimerCall> timerCalls;
  bool timerRunning = false;
  unsigned runningTimer = 0;
  int invalidations = 0;
  int updates = 0;
  int paints = 0;
  CGLView* view = nullptr;  ///< painted by UpdateWindow

  int ChoosePixelFormat(const ramulo::PixelFormatRequest&) override { return 1; }
  bool SetPixelFormat(int, const ramulo::PixelFormatRequest&) override { return true; }
  bool DescribePixelFormat(int, ramulo::PixelFormatRequest*) override { return true; }
  bool CreateContext() override { return true; }
  bool MakeCurrent() override { return true; }
  void ReleaseCurrent() override {}
  void SwapBuffers() override {}
  ramulo::ClientRect GetClientRect() override { return {0, 0, rect.right - rect.left, rect.bottom - rect.top}; }
  void Invalidate(bool) override { ++invalidations; }
  void UpdateWindow() override {
    ++updates;
    if (view != nullptr) {
      ++paints;
      view->OnPaint();
    }
  }
  unsigned SetTimer(unsigned id, int periodMs) override {
    timerCalls.push_back({true, id, periodMs});
    timerRunning = true;
    runningTimer = id;
    return id;
  }
  void KillTimer(unsigned id) override {
    timerCalls.push_back({false, id, 0});
    if (id == runningTimer) timerRunning = false;
  }
};

class FakeDialog : public ramulo::DialogPort {
 public:
  struct FileRequest {
    std::string filter;
    unsigned flags;
  };

  /// Receives EN_CHANGE of the time span, as the dialog's message table does.
  CMainDialog* dialog = nullptr;

  std::map<int, std::string> texts;
  std::map<int, bool> checks;
  std::map<int, bool> disabled;
  std::vector<int> textWrites;  ///< ids, in order of SetDlgItemText

  std::deque<std::optional<std::string>> fileAnswers;  ///< nullopt: cancel
  std::vector<FileRequest> fileRequests;

  std::vector<std::string> messages;
  std::vector<std::string> menu;  ///< "-" for a separator, else "id text"
  std::vector<std::pair<ramulo::IconHandle, bool>> iconsSet;
  int aboutBoxes = 0;
  std::vector<unsigned> defaultCommands;

  /// The view's window, once CreateViewWindow has made it.
  FakeViewWindow window;
  bool viewCreated = false;
  ramulo::ClientRect viewRect{};
  unsigned viewStyle = 0;
  int viewId = 0;

  bool iconic = false;
  int erases = 0;
  std::vector<ramulo::ClientPoint> iconsDrawn;
  int defaultPaints = 0;

  bool Checked(int id) const {
    const auto it = checks.find(id);
    return it != checks.end() && it->second;
  }
  bool Enabled(int id) const {
    const auto it = disabled.find(id);
    return it == disabled.end() || !it->second;
  }
  std::string Text(int id) const {
    const auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }

  // ramulo::DialogControls.
  void SetDlgItemText(int id, const std::string& text) override {
    texts[id] = text;
    textWrites.push_back(id);
    if (id == IDC_TIME_SPAN && dialog != nullptr) dialog->OnTimeSpanChange();
  }
  std::string GetDlgItemText(int id) override { return Text(id); }
  void CheckDlgButton(int id, bool checked) override { checks[id] = checked; }
  bool IsDlgButtonChecked(int id) override { return Checked(id); }
  void EnableDlgItem(int id, bool enabled) override { disabled[id] = !enabled; }
  void MessageBox(const std::string& text) override { messages.push_back(text); }
  bool GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) override {
    fileRequests.push_back({filter, flags});
    if (fileAnswers.empty() || !fileAnswers.front()) {
      if (!fileAnswers.empty()) fileAnswers.pop_front();
      return false;
    }
    *path = *fileAnswers.front();
    fileAnswers.pop_front();
    return true;
  }

  /// Types text into the time-span edit.
  void TypeTimeSpan(const std::string& text) { SetDlgItemText(IDC_TIME_SPAN, text); }

  // ramulo::DialogPort.
  ramulo::ClientRect GetDlgItemClientRect(int id) override {
    if (id == IDC_VIEW_PLACEHOLDER) return {21, 16, 729, 750};
    return {};
  }
  bool CreateViewWindow(CGLView* view, const ramulo::ClientRect& rect, unsigned style, int id) override {
    viewCreated = true;
    viewRect = rect;
    viewStyle = style;
    viewId = id;
    window.rect = rect;
    view->Attach(&window, this);
    view->OnCreate();
    view->OnSize(0, rect.right - rect.left, rect.bottom - rect.top);
    window.view = view;
    return true;
  }
  ramulo::IconHandle LoadIcon(int resourceId) override { return static_cast<ramulo::IconHandle>(resourceId) + 0x1000; }
  void SetIcon(ramulo::IconHandle icon, bool big) override { iconsSet.emplace_back(icon, big); }
  bool HasSystemMenu() override { return true; }
  void AppendMenuSeparator() override { menu.push_back("-"); }
  void AppendMenuItem(unsigned commandId, const std::string& text) override {
    menu.push_back(std::to_string(commandId) + " " + text);
  }
  void RunAboutBox() override { ++aboutBoxes; }
  void DefaultSysCommand(unsigned id, long) override { defaultCommands.push_back(id); }
  bool IsIconic() override { return iconic; }
  ramulo::ClientRect GetDialogClientRect() override { return {0, 0, 101, 60}; }
  void IconSize(int* width, int* height) override {
    *width = 32;
    *height = 32;
  }
  void EraseIconBackground() override { ++erases; }
  void DrawIcon(int x, int y, ramulo::IconHandle) override { iconsDrawn.push_back({x, y}); }
  void DefaultPaint() override { ++defaultPaints; }
};

}  // namespace app_test
