// A window-system binding with no display: an EGL context on Mesa's
// surfaceless platform drawing into a framebuffer object of the image size,
// and a dialog that exists only in memory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "render/headless/rgb_image.h"
#include "render/dialog_controls.h"
#include "render/window_port.h"

namespace ramulo::headless {

/// The view window as a picture in memory. The client rectangle is the image
/// size; SwapBuffers presents the back buffer into FrontBuffer(); timers are
/// recorded and never fire on their own (the owner calls the tick handler).
class EglPort : public ramulo::WindowPort {
 public:
  /// width and height in pixels, both at least 1.
  EglPort(int width, int height);
  ~EglPort() override;
  EglPort(const EglPort&) = delete;
  EglPort& operator=(const EglPort&) = delete;

  int ChoosePixelFormat(const PixelFormatRequest& request) override;
  bool SetPixelFormat(int format, const PixelFormatRequest& request) override;
  bool DescribePixelFormat(int format, PixelFormatRequest* request) override;
  bool CreateContext() override;
  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  void SwapBuffers() override;

  ClientRect GetClientRect() override;
  void Invalidate(bool erase) override;
  void UpdateWindow() override;
  unsigned SetTimer(unsigned id, int periodMs) override;
  void KillTimer(unsigned id) override;

  /// The paint handler UpdateWindow calls while the view is invalid.
  void SetPaintHandler(std::function<void()> paint) { paint_ = std::move(paint); }
  /// The picture of the last SwapBuffers; empty before the first.
  const RgbImage& FrontBuffer() const { return front_; }
  /// Reads the framebuffer object; the context must be current.
  RgbImage ReadBackBuffer() const;
  /// Why the last EGL or framebuffer step failed; empty when none did.
  const std::string& Error() const { return error_; }
  /// GL_RENDERER of the context; empty before CreateContext.
  const std::string& Renderer() const { return renderer_; }
  /// Period of a running timer, 0 when id does not run.
  int TimerPeriod(unsigned id) const;

 private:
  struct Egl;

  bool OpenDisplay();
  bool Fail(const std::string& what);

  int width_;
  int height_;
  std::unique_ptr<Egl> egl_;
  std::string error_;
  std::string renderer_;
  bool invalid_ = false;
  std::function<void()> paint_;
  RgbImage front_;
  std::map<unsigned, int> timers_;
};

/// The dialog around the view, in memory: message boxes go to a stream and
/// are kept; controls are kept by id; open-file dialogs answer from a queue
/// of paths and cancel when it is empty.
class Controls : public ramulo::DialogControls {
 public:
  /// messages may be null.
  explicit Controls(std::ostream* messages) : messageStream_(messages) {}

  void SetDlgItemText(int id, const std::string& text) override;
  std::string GetDlgItemText(int id) override;
  void CheckDlgButton(int id, bool checked) override;
  bool IsDlgButtonChecked(int id) override;
  void EnableDlgItem(int id, bool enabled) override;
  void MessageBox(const std::string& text) override;
  bool GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) override;

  const std::vector<std::string>& Messages() const { return messages_; }
  bool IsDlgItemEnabled(int id) const;
  /// The answer of the next open-file dialog.
  void QueueOpenFileName(const std::string& path) { openFileAnswers_.push_back(path); }

 private:
  std::ostream* messageStream_;
  std::vector<std::string> messages_;
  std::map<int, std::string> texts_;
  std::map<int, bool> checked_;
  std::map<int, bool> enabled_;
  std::vector<std::string> openFileAnswers_;
};

}  // namespace ramulo::headless
