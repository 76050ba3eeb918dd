/*
 * Runs the view without a window system: EglPort renders into a framebuffer object on a
 * surfaceless EGL display, and Controls keeps dialog state in maps. The calls follow the Win32
 * order of choosing a format, setting it, creating the context and making it current. SwapBuffers
 * copies the rendered pixels into front_, which plays the part of the screen. Painting and timers
 * are driven by the caller: Invalidate only sets a flag, UpdateWindow runs the paint callback, and
 * SetTimer merely records a period.
 */
#include "render/headless/headless_port.h"

#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

namespace ramulo::headless {

// The context field stays EGL_NO_CONTEXT until the framebuffer is complete, so testing it alone
// tells the other methods whether all the GL objects exist.
struct EglPort::Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  std::vector<EGLConfig> configs;  // pixel format n is configs[n - 1]
  EGLConfig config = nullptr;      // set by SetPixelFormat
  EGLContext context = EGL_NO_CONTEXT;
  GLuint framebuffer = 0;
  GLuint colourBuffer = 0;
  GLuint depthBuffer = 0;
};

// Sizes below 1 become 1, since a framebuffer with a zero-sized attachment is incomplete; 0 by -5
// gives a 1 by 1 image.
EglPort::EglPort(int width, int height)
    : width_(width < 1 ? 1 : width), height_(height < 1 ? 1 : height), egl_(std::make_unique<Egl>()) {}

EglPort::~EglPort() {
  if (egl_->context == EGL_NO_CONTEXT) return;
  // GL objects can only be deleted with their context current. If that fails, they go with the
  // context when it is destroyed. On success the thread is left with no current context.
  if (eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_->context)) {
    glDeleteFramebuffers(1, &egl_->framebuffer);
    glDeleteRenderbuffers(1, &egl_->colourBuffer);
    glDeleteRenderbuffers(1, &egl_->depthBuffer);
    eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(egl_->display, egl_->context);
}

// Records the reason and returns false, so a caller can fail in a single return statement.
bool EglPort::Fail(const std::string& what) {
  error_ = what;
  return false;
}

// The display is one per process on the surfaceless platform and is never
// terminated here: other ports may still hold contexts on it.
bool EglPort::OpenDisplay() {
  // The display and configs are stored only after every step has succeeded, so a failed attempt
  // leaves nothing behind and the next call tries again.
  if (egl_->display != EGL_NO_DISPLAY) return true;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return Fail("no EGL surfaceless display");
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return Fail("eglInitialize failed");
  EGLint count = 0;
  if (!eglGetConfigs(display, nullptr, 0, &count) || count <= 0) return Fail("no EGL configs");
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  // The first query gave only the count; this one fills the array and may report fewer, hence the
  // resize below.
  if (!eglGetConfigs(display, configs.data(), count, &count)) return Fail("no EGL configs");
  configs.resize(static_cast<std::size_t>(count));
  egl_->display = display;
  egl_->configs = std::move(configs);
  return true;
}

int EglPort::ChoosePixelFormat(const PixelFormatRequest& request) {
  if (!OpenDisplay()) return 0;
  // Splits the colour depth over three channels, with 8 bits as the ceiling: 24 and 32 both give
  // 8, while 16 gives 5.
  const EGLint perChannel = request.cColorBits >= 24 ? 8 : request.cColorBits / 3;
  // The sizes are minimums. The surface type is set to 0 because EGL otherwise asks for window
  // support, which this port does not need.
  const EGLint attributes[] = {EGL_RED_SIZE, perChannel, EGL_GREEN_SIZE, perChannel, EGL_BLUE_SIZE, perChannel,
                               EGL_DEPTH_SIZE, request.cDepthBits, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_SURFACE_TYPE, 0, EGL_NONE};
  EGLConfig chosen = nullptr;
  EGLint found = 0;
  if (!eglChooseConfig(egl_->display, attributes, &chosen, 1, &found) || found < 1) {
    Fail("no EGL config for an OpenGL RGB context");
    return 0;
  }
  // Turns the config handle into a format number counted from 1, keeping 0 free to mean failure as
  // on Win32: a match at index 0 returns 1.
  for (std::size_t i = 0; i < egl_->configs.size(); ++i) {
    if (egl_->configs[i] == chosen) return static_cast<int>(i + 1);
  }
  Fail("chosen EGL config not among the display's configs");
  return 0;
}

// A format can be set only once, as for a Win32 window. The config list is empty until
// ChoosePixelFormat or DescribePixelFormat has opened the display, so before that every number is
// refused.
bool EglPort::SetPixelFormat(int format, const PixelFormatRequest&) {
  if (egl_->config != nullptr) return Fail("pixel format already set");
  if (format < 1 || static_cast<std::size_t>(format) > egl_->configs.size()) return Fail("no such pixel format");
  egl_->config = egl_->configs[static_cast<std::size_t>(format - 1)];
  return true;
}

bool EglPort::DescribePixelFormat(int format, PixelFormatRequest* request) {
  if (!OpenDisplay()) return false;
  if (format < 1 || static_cast<std::size_t>(format) > egl_->configs.size()) return Fail("no such pixel format");
  EGLConfig config = egl_->configs[static_cast<std::size_t>(format - 1)];
  EGLint red = 0;
  EGLint green = 0;
  EGLint blue = 0;
  EGLint depth = 0;
  eglGetConfigAttrib(egl_->display, config, EGL_RED_SIZE, &red);
  eglGetConfigAttrib(egl_->display, config, EGL_GREEN_SIZE, &green);
  eglGetConfigAttrib(egl_->display, config, EGL_BLUE_SIZE, &blue);
  eglGetConfigAttrib(egl_->display, config, EGL_DEPTH_SIZE, &depth);
  *request = PixelFormatRequest{};
  // Alpha is left out of the sum, so a config with 8 bits in each of four channels reports 24.
  request->cColorBits = static_cast<unsigned char>(red + green + blue);
  request->cDepthBits = static_cast<unsigned char>(depth);
  return true;
}

bool EglPort::CreateContext() {
  // A repeated call keeps the existing context and its framebuffer.
  if (egl_->context != EGL_NO_CONTEXT) return true;
  if (egl_->config == nullptr) return Fail("no pixel format set");
  if (!eglBindAPI(EGL_OPENGL_API)) return Fail("EGL cannot bind desktop OpenGL");
  // The compatibility profile is needed because the rendering core uses OpenGL 1.1 calls, which
  // the core profile largely removed.
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                               EGL_NONE};
  EGLContext context = eglCreateContext(egl_->display, egl_->config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return Fail("eglCreateContext failed");
  if (!eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    eglDestroyContext(egl_->display, context);
    return Fail("eglMakeCurrent failed without a surface");
  }
  // Without a surface there is no default framebuffer to draw on, so colour and depth buffers are
  // made here at the port's fixed size. The new context must be current for these calls.
  GLuint buffers[2] = {};
  GLuint framebuffer = 0;
  glGenRenderbuffers(2, buffers);
  glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
  glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width_, height_);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    const GLubyte* renderer = glGetString(GL_RENDERER);
    renderer_ = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
  } else {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(2, buffers);
  }
  // Released again, so drawing needs a MakeCurrent first, as with WGL. The framebuffer binding
  // belongs to the context and is still in force then.
  eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (!complete) {
    eglDestroyContext(egl_->display, context);
    return Fail("framebuffer object incomplete");
  }
  // Ownership passes to the port only here; the failure paths above have already deleted what they
  // made.
  egl_->context = context;
  egl_->framebuffer = framebuffer;
  egl_->colourBuffer = buffers[0];
  egl_->depthBuffer = buffers[1];
  return true;
}

bool EglPort::MakeCurrent() {
  if (egl_->context == EGL_NO_CONTEXT) return false;
  return eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_->context) == EGL_TRUE;
}

void EglPort::ReleaseCurrent() {
  if (egl_->display == EGL_NO_DISPLAY) return;
  eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EglPort::SwapBuffers() {
  // Without this context current nothing can be read, and front_ keeps the previous frame.
  if (egl_->context == EGL_NO_CONTEXT || eglGetCurrentContext() != egl_->context) return;
  front_ = ReadBackBuffer();
}

// Returns the image as packed RGB with the top row first, or a default one when this port's
// context is not current.
RgbImage EglPort::ReadBackBuffer() const {
  RgbImage image;
  if (egl_->context == EGL_NO_CONTEXT || eglGetCurrentContext() != egl_->context) return image;
  const std::size_t row = static_cast<std::size_t>(width_) * 3;
  std::vector<std::uint8_t> bottomUp(row * static_cast<std::size_t>(height_));
  // Rows are packed without padding. At width 5 a row is 15 bytes, but the default alignment of 4
  // would step 16 and run past the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
  image.width = width_;
  image.height = height_;
  image.pixels.resize(bottomUp.size());
  // OpenGL delivers the bottom row first, so rows are copied in reverse: at height 4, output row 0
  // comes from row 3.
  for (int y = 0; y < height_; ++y) {
    const auto from = bottomUp.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(height_ - 1 - y));
    std::copy(from, from + static_cast<std::ptrdiff_t>(row),
              image.pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y)));
  }
  return image;
}

ClientRect EglPort::GetClientRect() { return {0, 0, width_, height_}; }

void EglPort::Invalidate(bool) { invalid_ = true; }

void EglPort::UpdateWindow() {
  // Several invalidations lead to one paint. Since the flag is cleared beforehand, an Invalidate
  // made while painting survives for the next call.
  if (!invalid_) return;
  invalid_ = false;  // painting validates the window first
  if (paint_) paint_();
}

unsigned EglPort::SetTimer(unsigned id, int periodMs) {
  // Id 0 is refused because 0 is also the failure result. Setting an existing id again replaces
  // its period.
  if (id == 0) return 0;
  timers_[id] = periodMs;
  return id;
}

void EglPort::KillTimer(unsigned id) { timers_.erase(id); }

int EglPort::TimerPeriod(unsigned id) const {
  const auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second;
}

void Controls::MessageBox(const std::string& text) {
  // Returns at once instead of waiting for a user; the text is kept and, if a stream is set,
  // written there too.
  messages_.push_back(text);
  if (messageStream_ != nullptr) *messageStream_ << text << '\n';
}

void Controls::SetDlgItemText(int id, const std::string& text) { texts_[id] = text; }

std::string Controls::GetDlgItemText(int id) {
  const auto it = texts_.find(id);
  // A control never written to reads as empty text.
  return it == texts_.end() ? std::string() : it->second;
}

void Controls::CheckDlgButton(int id, bool checked) { checked_[id] = checked; }

bool Controls::IsDlgButtonChecked(int id) {
  const auto it = checked_.find(id);
  return it != checked_.end() && it->second;
}

void Controls::EnableDlgItem(int id, bool enabled) { enabled_[id] = enabled; }

bool Controls::IsDlgItemEnabled(int id) const {
  const auto it = enabled_.find(id);
  return it == enabled_.end() || it->second;  // controls start enabled
}

bool Controls::GetOpenFileName(const std::string&, unsigned, std::string* path) {
  // Answers are used up in order, one per call. An empty queue behaves like a user who cancels and
  // leaves *path unchanged.
  if (openFileAnswers_.empty()) return false;
  *path = openFileAnswers_.front();
  openFileAnswers_.erase(openFileAnswers_.begin());
  return true;
}

}  // namespace ramulo::headless
