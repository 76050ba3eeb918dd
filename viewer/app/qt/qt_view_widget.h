// The view's window on Qt: a QOpenGLWidget in a compatibility-profile
// context that forwards the window system's events to CGLView and answers
// its ramulo::WindowPort. The dialog's controls reach the view through the dialog.
#pragma once

#include <QOpenGLWidget>
#include <QTimer>

#include "app/gl_view.h"
#include "render/window_port.h"

namespace ramulo::qt {

class ViewWidget : public QOpenGLWidget, public ramulo::WindowPort {
  Q_OBJECT

 public:
  /// The format the view asks for: RGB 8-8-8 without alpha, 16-bit depth,
  /// double-buffered, compatibility profile.
  static QSurfaceFormat RequestedFormat();

  ViewWidget(QWidget* parent, CGLView* view);
  ~ViewWidget() override;

  bool TimerActive() const { return timer_.isActive(); }
  int TimerInterval() const { return timer_.interval(); }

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

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  ClientPoint DevicePoint(const QPointF& p) const;

  CGLView* view_;
  QTimer timer_;
  unsigned timerId_ = 0;
  bool inGLCallback_ = false;  // Qt holds the context current around these
};

}  // namespace ramulo::qt
