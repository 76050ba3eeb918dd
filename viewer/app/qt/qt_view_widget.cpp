#include "qt_view_widget.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

#include "app/time_span.h"

namespace ramulo::qt {

namespace {

// Runs a Qt GL callback with the flag that tells MakeCurrent and
// ReleaseCurrent that Qt owns the context right now.
class InCallback {
 public:
  explicit InCallback(bool* flag) : flag_(flag) { *flag_ = true; }
  ~InCallback() { *flag_ = false; }
  InCallback(const InCallback&) = delete;
  InCallback& operator=(const InCallback&) = delete;

 private:
  bool* flag_;
};

unsigned MouseFlags(const QSinglePointEvent& e) {
  unsigned flags = 0;
  if (e.buttons() & Qt::LeftButton) flags |= kMouseLeft;
  if (e.buttons() & Qt::RightButton) flags |= kMouseRight;
  if (e.buttons() & Qt::MiddleButton) flags |= kMouseMiddle;
  if (e.modifiers() & Qt::ShiftModifier) flags |= kMouseShift;
  if (e.modifiers() & Qt::ControlModifier) flags |= kMouseControl;
  return flags;
}

}  // namespace

QSurfaceFormat ViewWidget::RequestedFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(0);
  format.setDepthBufferSize(16);
  format.setStencilBufferSize(0);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

ViewWidget::ViewWidget(QWidget* parent, CGLView* view) : QOpenGLWidget(parent), view_(view) {
  setFormat(RequestedFormat());
  setMouseTracking(true);  // moves arrive with and without a button, as window messages do
  setFocusPolicy(Qt::NoFocus);
  connect(&timer_, &QTimer::timeout, this, [this] { view_->OnTimer(timerId_); });
}

ViewWidget::~ViewWidget() { timer_.stop(); }

int ViewWidget::ChoosePixelFormat(const PixelFormatRequest&) {
  // Qt chooses the framebuffer configuration from RequestedFormat(); it is
  // the one format there is.
  return 1;
}

bool ViewWidget::SetPixelFormat(int format, const PixelFormatRequest&) { return format == 1; }

bool ViewWidget::DescribePixelFormat(int format, PixelFormatRequest* request) {
  if (format != 1 || context() == nullptr) return false;
  const QSurfaceFormat f = context()->format();
  request->cColorBits = static_cast<unsigned char>(f.redBufferSize() + f.greenBufferSize() + f.blueBufferSize());
  request->cDepthBits = static_cast<unsigned char>(f.depthBufferSize());
  return true;
}

bool ViewWidget::CreateContext() { return context() != nullptr && context()->isValid(); }

bool ViewWidget::MakeCurrent() {
  if (context() == nullptr || !context()->isValid()) return false;
  if (!inGLCallback_) makeCurrent();
  return true;
}

void ViewWidget::ReleaseCurrent() {
  if (!inGLCallback_) doneCurrent();
}

void ViewWidget::SwapBuffers() {
  // The widget draws into its framebuffer object; Qt shows that picture once
  // paintGL returns, which is the swap.
}

ClientRect ViewWidget::GetClientRect() {
  const qreal dpr = devicePixelRatioF();
  return {0, 0, qRound(width() * dpr), qRound(height() * dpr)};
}

void ViewWidget::Invalidate(bool) { update(); }

void ViewWidget::UpdateWindow() { repaint(); }

unsigned ViewWidget::SetTimer(unsigned id, int periodMs) {
  timerId_ = id;
  timer_.start(TimerPeriod(periodMs));
  return id;
}

void ViewWidget::KillTimer(unsigned id) {
  if (id == timerId_) timer_.stop();
}

void ViewWidget::initializeGL() {
  InCallback scope(&inGLCallback_);
  view_->OnCreate();
  // The context comes with the first show and starts from the defaults:
  // give it the state of the drawing mode chosen before it existed.
  if (!view_->scene.IsLoaded() || view_->scene.HasTypes() || view_->drawMode == 1) {
    view_->SetDrawMode(view_->drawMode);
  }
}

void ViewWidget::resizeGL(int w, int h) {
  InCallback scope(&inGLCallback_);
  const qreal dpr = devicePixelRatioF();
  view_->OnSize(0, qRound(w * dpr), qRound(h * dpr));
}

void ViewWidget::paintGL() {
  InCallback scope(&inGLCallback_);
  view_->OnPaint();
}

ClientPoint ViewWidget::DevicePoint(const QPointF& p) const {
  const qreal dpr = devicePixelRatioF();
  return {qRound(p.x() * dpr), qRound(p.y() * dpr)};
}

void ViewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) view_->OnLButtonDown(MouseFlags(*event), DevicePoint(event->position()));
  QOpenGLWidget::mousePressEvent(event);
}

void ViewWidget::mouseMoveEvent(QMouseEvent* event) {
  // The view does not capture the mouse: the moves Qt still delivers while a
  // button pressed in the view is held are not seen outside the view.
  if (rect().contains(event->position().toPoint())) {
    view_->OnMouseMove(MouseFlags(*event), DevicePoint(event->position()));
  }
  QOpenGLWidget::mouseMoveEvent(event);
}

void ViewWidget::wheelEvent(QWheelEvent* event) {
  // angleDelta is in eighths of a degree, 120 to a notch, as WHEEL_DELTA.
  const int delta = event->angleDelta().y();
  if (delta != 0) view_->OnMouseWheel(MouseFlags(*event), delta);
  event->accept();
}

}  // namespace ramulo::qt
