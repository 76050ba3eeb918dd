// Fakes of the view's two ports for the render tests: a window whose answers
// are set by the test, and a dialog that keeps the message boxes. The events
// that matter for GL work (context current and released, swaps,
// invalidations, message boxes) go into the GL recorder's log as markers.
#pragma once

#include <string>
#include <vector>

#include "gl_recorder.h"
#include "render/dialog_controls.h"
#include "render/window_port.h"

namespace render_test {

class FakeWindow : public ramulo::WindowPort {
 public:
  int chooseResult = 7;
  bool setResult = true;
  bool describeResult = true;
  bool createResult = true;
  ramulo::ClientRect rect{0, 0, 400, 300};
  int invalidations = 0;
  bool contextMade = false;
  int describedFormat = 0;

  int ChoosePixelFormat(const ramulo::PixelFormatRequest&) override { return chooseResult; }
  bool SetPixelFormat(int, const ramulo::PixelFormatRequest&) override { return setResult; }
  bool DescribePixelFormat(int format, ramulo::PixelFormatRequest* request) override {
    describedFormat = format;
    if (!describeResult) return false;
    request->cColorBits = 32;
    request->cDepthBits = 24;
    return true;
  }
  bool CreateContext() override {
    contextMade = createResult;
    return createResult;
  }
  bool MakeCurrent() override {
    if (!contextMade) return false;
    test_support::gl_recorder::Note("<current>");
    return true;
  }
  void ReleaseCurrent() override { test_support::gl_recorder::Note("<release>"); }
  void SwapBuffers() override { test_support::gl_recorder::Note("<swap>"); }
  ramulo::ClientRect GetClientRect() override { return rect; }
  void Invalidate(bool erase) override {
    ++invalidations;
    test_support::gl_recorder::Note(erase ? "<invalidate erase>" : "<invalidate>");
  }
  void UpdateWindow() override {}
  unsigned SetTimer(unsigned id, int) override { return id; }
  void KillTimer(unsigned) override {}
};

class FakeControls : public ramulo::DialogControls {
 public:
  std::vector<std::string> messages;

  void SetDlgItemText(int, const std::string&) override {}
  std::string GetDlgItemText(int) override { return {}; }
  void CheckDlgButton(int, bool) override {}
  bool IsDlgButtonChecked(int) override { return false; }
  void EnableDlgItem(int, bool) override {}
  void MessageBox(const std::string& text) override {
    messages.push_back(text);
    test_support::gl_recorder::Note("<message>");
  }
  bool GetOpenFileName(const std::string&, unsigned, std::string*) override { return false; }
};

}  // namespace render_test
