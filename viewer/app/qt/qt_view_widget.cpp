#include "qt_view_widget.h"

#include <QMouseEvent>
#include <QOpenGLContext>

#include "app/time_span.h"
#include "qt_main_dialog.h"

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

unsigned MouseFlags(const QMouseEvent& e) {
  unsigned flags = 0;
  if (e.buttons() & Qt::LeftButton) flags |= kMouseLeft;
  if (e.buttons() & Qt::RightButton) flags |= kMouseRight;
  if (e.buttons() & Qt::MiddleButton) flags |= kMouseMiddle;
  if (e.modifiers() & Qt::ShiftModifier) flags |= kMouseShift;
  if (e.modifiers() & Qt::ControlModifier) flags |= kMouseControl;
  return flags;
}

}  // namespace

QSurfaceFormat QtViewWidget::RequestedFormat() {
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

QtViewWidget::QtViewWidget(QtMainDialog* dialog, CGLView* view)
    : QOpenGLWidget(dialog), dialog_(dialog), view_(view) {
  setFormat(RequestedFormat());
  setMouseTracking(true);  // moves arrive with and without a button, as window messages do
  setFocusPolicy(Qt::NoFocus);
  connect(&timer_, &QTimer::timeout, this, [this] { view_->OnTimer(timerId_); });
}

QtViewWidget::~QtViewWidget() { timer_.stop(); }

int QtViewWidget::ChoosePixelFormat(const PixelFormatRequest&) {
  // Qt chooses the framebuffer configuration from RequestedFormat(); it is
  // the one format there is.
  return 1;
}

bool QtViewWidget::SetPixelFormat(int format, const PixelFormatRequest&) { return format == 1; }

bool QtViewWidget::DescribePixelFormat(int format, PixelFormatRequest* request) {
  if (format != 1 || context() == nullptr) return false;
  const QSurfaceFormat f = context()->format();
  request->cColorBits = static_cast<unsigned char>(f.redBufferSize() + f.greenBufferSize() + f.blueBufferSize());
  request->cDepthBits = static_cast<unsigned char>(f.depthBufferSize());
  return true;
}

bool QtViewWidget::CreateContext() { return context() != nullptr && context()->isValid(); }

bool QtViewWidget::MakeCurrent() {
  if (context() == nullptr || !context()->isValid()) return false;
  if (!inGLCallback_) makeCurrent();
  return true;
}

void QtViewWidget::ReleaseCurrent() {
  if (!inGLCallback_) doneCurrent();
}

void QtViewWidget::SwapBuffers() {
  // The widget draws into its framebuffer object; Qt shows that picture once
  // paintGL returns, which is the swap.
}

ClientRect QtViewWidget::GetClientRect() {
  const qreal dpr = devicePixelRatioF();
  return {0, 0, qRound(width() * dpr), qRound(height() * dpr)};
}

void QtViewWidget::Invalidate(bool) { update(); }

void QtViewWidget::UpdateWindow() { repaint(); }

unsigned QtViewWidget::SetTimer(unsigned id, int periodMs) {
  timerId_ = id;
  timer_.start(TimerPeriod(periodMs));
  return id;
}

void QtViewWidget::KillTimer(unsigned id) {
  if (id == timerId_) timer_.stop();
}

void QtViewWidget::MessageBox(const std::string& text) { dialog_->ShowMessage(text); }

void QtViewWidget::SetDlgItemText(int id, const std::string& text) { dialog_->SetDlgItemText(id, text); }

std::string QtViewWidget::GetDlgItemText(int id) { return dialog_->GetDlgItemText(id); }

void QtViewWidget::CheckDlgButton(int id, bool checked) { dialog_->CheckDlgButton(id, checked); }

bool QtViewWidget::IsDlgButtonChecked(int id) { return dialog_->IsDlgButtonChecked(id); }

void QtViewWidget::EnableDlgItem(int id, bool enabled) { dialog_->EnableDlgItem(id, enabled); }

bool QtViewWidget::GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) {
  return dialog_->OpenFile(filter, flags, path);
}

void QtViewWidget::initializeGL() {
  InCallback scope(&inGLCallback_);
  view_->OnCreate();
  // The context comes with the first show and starts from the defaults:
  // give it the state of the drawing mode chosen before it existed.
  if (!view_->scene.IsLoaded() || view_->scene.HasTypes() || view_->drawMode == 1) {
    view_->SetDrawMode(view_->drawMode);
  }
}

void QtViewWidget::resizeGL(int w, int h) {
  InCallback scope(&inGLCallback_);
  const qreal dpr = devicePixelRatioF();
  view_->OnSize(0, qRound(w * dpr), qRound(h * dpr));
}

void QtViewWidget::paintGL() {
  InCallback scope(&inGLCallback_);
  view_->OnPaint();
}

ClientPoint QtViewWidget::DevicePoint(const QPointF& p) const {
  const qreal dpr = devicePixelRatioF();
  return {qRound(p.x() * dpr), qRound(p.y() * dpr)};
}

void QtViewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) view_->OnLButtonDown(MouseFlags(*event), DevicePoint(event->position()));
  QOpenGLWidget::mousePressEvent(event);
}

void QtViewWidget::mouseMoveEvent(QMouseEvent* event) {
  view_->OnMouseMove(MouseFlags(*event), DevicePoint(event->position()));
  QOpenGLWidget::mouseMoveEvent(event);
}
