/*
 * Implements the dialog port with Qt widgets and forwards user input to the toolkit-free
 * CMainDialog. The constructor picks a font and its base units, builds the controls from the
 * template, then creates the logic object, which calls back to fill in icons, menu, view and
 * start-up state. Clicks and text changes travel to OnCommand, and the logic answers through the
 * port methods, which find widgets by control id. Painting takes the same round trip, with the
 * painter and event lent to the port methods for the length of one paint event.
 */
#include "qt_main_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>

#include "app/file_filter.h"
#include "app/resource.h"
#include "qt_open_file_dialog.h"
#include "qt_view_widget.h"

// The resources sit in a static library, whose initialiser the linker would
// drop. Qt's macro declares a function, which must not sit in a namespace.
static void InitRamuloResources() { Q_INIT_RESOURCE(ramulo); }

namespace ramulo::qt {

namespace {

// System command codes as Windows numbers them, compared in DefaultSysCommand after the low four
// bits are masked off.
constexpr unsigned kScClose = 0xF060;
constexpr unsigned kScMinimize = 0xF020;
constexpr int kIconPixels = 32;  // the system's icon size in a dialog

// Passes the length explicitly because a string_view need not end in a null character.
QString ToQ(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QRect PixelRect(const DialogRect& r, DialogBaseUnits base) {
  const DialogRect p = DialogToPixels(r, base);
  return {p.x, p.y, p.width, p.height};
}

// Builds the widget for one template entry, owned by parent. Geometry is left to BuildTemplate;
// style bits decide read-only, border, focus and visibility here.
QWidget* MakeControl(const ControlTemplate& c, QWidget* parent, const QIcon& icon) {
  const QString caption = ToQ(c.caption);
  const bool readOnly = (c.style & kStyleReadOnly) != 0;
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton: {
      auto* b = new QPushButton(caption, parent);
      // Only a default push button answers Enter; focus alone does not make one.
      b->setAutoDefault(false);
      b->setDefault(c.kind == ControlKind::kDefPushButton);
      w = b;
      break;
    }
    case ControlKind::kAutoRadioButton: {
      auto* b = new QRadioButton(caption, parent);
      b->setAutoExclusive(false);  // the dialog checks and unchecks the group itself
      w = b;
      break;
    }
    case ControlKind::kGroupBox: w = new QGroupBox(caption, parent); break;
    case ControlKind::kStatic: {
      auto* l = new QLabel(caption, parent);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = l;
      break;
    }
    case ControlKind::kBlackRect: {
      auto* f = new QFrame(parent);
      // A plain QFrame does not paint its background by itself, so the black palette colour shows
      // only with auto-fill on.
      f->setAutoFillBackground(true);
      QPalette p = f->palette();
      p.setColor(QPalette::Window, Qt::black);
      f->setPalette(p);
      w = f;
      break;
    }
    case ControlKind::kIcon: {
      auto* l = new QLabel(parent);
      l->setPixmap(icon.pixmap(kIconPixels, kIconPixels));
      w = l;
      break;
    }
    case ControlKind::kEdit:
      if (c.style & kStyleMultiLine) {
        auto* e = new QPlainTextEdit(parent);
        e->setReadOnly(readOnly);
        e->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Text that does not fit stays reachable by cursor but gets no scroll bar, so the whole
        // rectangle remains for text.
        e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        e->setFrameShape((c.style & kStyleBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
        w = e;
      } else {
        auto* e = new QLineEdit(parent);
        e->setReadOnly(readOnly);
        e->setFrame((c.style & kStyleBorder) != 0);
        w = e;
      }
      break;
  }
  w->setObjectName(QStringLiteral("control%1").arg(c.id));
  const bool tabStop = (c.style & kStyleTabStop) != 0;
  if (c.kind == ControlKind::kEdit || c.kind == ControlKind::kPushButton ||
      c.kind == ControlKind::kDefPushButton || c.kind == ControlKind::kAutoRadioButton) {
    // Controls without the tab-stop style can still take focus by mouse, but Tab passes over them.
    w->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
  } else {
    w->setFocusPolicy(Qt::NoFocus);
  }
  // A child explicitly hidden here stays hidden when the dialog is shown, while a visible one
  // appears together with its parent.
  w->setVisible((c.style & kStyleVisible) != 0);
  return w;
}

// Every control of t on parent, in creation order, with its id.
std::vector<std::pair<int, QWidget*>> BuildTemplate(const DialogTemplate& t, QWidget* parent, DialogBaseUnits base,
                                                    const QIcon& icon) {
  std::vector<std::pair<int, QWidget*>> made;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& c : t.controls) {
    QWidget* w = MakeControl(c, parent, icon);
    w->setGeometry(PixelRect(c.rect, base));
    if (c.style & kStyleTabStop) {
      // Links each tab stop to the one before it, so Tab follows template order and skips controls
      // without the style.
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, w);
      previousTabStop = w;
    }
    made.emplace_back(c.id, w);
  }
  return made;
}

QSize DialogPixels(const DialogTemplate& t, DialogBaseUnits base) {
  // Uses the same scaling as the control rectangles, horizontal in quarters and vertical in
  // eighths of the base units, so dialog and contents stay in proportion.
  return {MulDiv(t.width, base.x, 4), MulDiv(t.height, base.y, 8)};
}

Qt::WindowFlags DialogFlags() {
  // Caption, system menu and a fixed frame: no minimise, maximise or sizing.
  return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

}  // namespace

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Ramulo"));
  QApplication::setDesktopFileName(QStringLiteral("ramulo"));
}

namespace {

bool Installed(const QString& family) { return QFontDatabase::families().contains(family); }

// Pixels a control of this kind keeps beside its caption, as the style draws it.
int CaptionReserve(ControlKind kind, const QStyle* style) {
  // The amounts come from the current style, because a radio button's indicator or a button's
  // frame takes width away from the caption.
  switch (kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton: return 2 * (style->pixelMetric(QStyle::PM_DefaultFrameWidth) + 1);
    case ControlKind::kAutoRadioButton:
      return style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
             style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    case ControlKind::kGroupBox: return 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    default: return 0;
  }
}

bool CaptionsFit(const DialogTemplate& t, const QFont& font, DialogBaseUnits base, const QStyle* style) {
  const QFontMetrics metrics(font);
  for (const ControlTemplate& c : t.controls) {
    // Edit controls are left out since MakeControl does not show their caption.
    if (c.caption.empty() || c.kind == ControlKind::kEdit) continue;
    const DialogRect r = DialogToPixels(c.rect, base);
    // Width and height must both fit, and one caption that is too large rejects the font size for
    // the whole template.
    if (metrics.horizontalAdvance(ToQ(c.caption)) + CaptionReserve(c.kind, style) > r.width) return false;
    if (metrics.height() > r.height) return false;
  }
  return true;
}

}  // namespace

DialogLook ChooseDialogLook(const DialogTemplate& t, std::initializer_list<const DialogTemplate*> dialogs) {
  DialogLook look;
  for (const QString& family : {ToQ(t.fontName), QString::fromLatin1(kDialogFontStandIn)}) {
    if (!Installed(family)) continue;
    look.font = QFont(family);
    look.font.setPointSize(t.fontPointSize);
    look.base = DialogBaseUnitsOf(look.font);
    return look;
  }
  // The layout as it was made, in whatever font there is: its captions are
  // wider than the design font's, so it is made smaller until they fit.
  look.fallback = true;
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Falls back to 96 dots per inch when there is no screen to ask.
  const int dpi = screen != nullptr ? qRound(screen->logicalDotsPerInch()) : 96;
  look.base = DesignBaseUnits(dpi);
  look.font = QApplication::font();
  const QStyle* style = QApplication::style();
  // Starts at the template's point size in pixels: 9 points at 96 dpi give 9 * 96 / 72 = 12.
  int pixels = MulDiv(t.fontPointSize, dpi, 72);
  for (; pixels > 6; --pixels) {
    look.font.setPixelSize(pixels);
    bool fits = true;
    // The templates share one font, so a size counts only if the captions of all of them fit.
    for (const DialogTemplate* d : dialogs) fits = fits && CaptionsFit(*d, look.font, look.base, style);
    if (fits) break;
  }
  // Needed when the loop runs out: it ends with pixels at 6, a size the body has not set. After a
  // break this repeats the size that fitted.
  look.font.setPixelSize(pixels);
  return look;
}

DialogBaseUnits DialogBaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  // Measures the same alphabet that the averaging in BaseUnitsFromFont expects.
  return BaseUnitsFromFont(metrics.horizontalAdvance(ToQ(kBaseUnitAlphabet)), metrics.height());
}

MainDialog::MainDialog(QWidget* parent) : QDialog(parent, DialogFlags()) {
  InitRamuloResources();
  const DialogTemplate& t = MainDialogTemplate();
  // Both templates are considered because RunAboutBox reuses this font and these base units.
  const DialogLook look = ChooseDialogLook(t, {&t, &AboutDialogTemplate()});
  font_ = look.font;
  base_ = look.base;
  fallbackFont_ = look.fallback;
  setFont(font_);
  setWindowTitle(ToQ(t.caption));
  setFixedSize(DialogPixels(t, base_));
  lastFolder_ = QDir::currentPath();
  // The menu and the controls must exist before the logic starts, since OnInitDialog appends menu
  // entries and looks controls up by id.
  menu_ = new QMenu(this);
  BuildControls();
  logic_ = std::make_unique<CMainDialog>(this);
  // Called only after logic_ is assigned: start-up sets the time span text, and the handler for
  // text changes reaches the logic through that pointer.
  logic_->OnInitDialog();
}

MainDialog::~MainDialog() {
  // The view's window goes before the view it serves.
  delete viewWidget_;
  viewWidget_ = nullptr;
}

void MainDialog::BuildControls() {
  const DialogTemplate& t = MainDialogTemplate();
  for (const auto& [id, w] : BuildTemplate(t, this, base_, QIcon())) {
    // Entries with the static id are not registered, so the port methods cannot address them by
    // id.
    if (id == IDC_STATIC) continue;
    controls_[id] = w;
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      // Qt emits clicked for user clicks but not for setChecked, so CheckDlgButton can update
      // radios without starting a handler again.
      connect(radio, &QRadioButton::clicked, this, [this, id = id] { AutoRadioClicked(id); });
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      connect(button, &QPushButton::clicked, this, [this, id = id] { logic_->OnCommand(id); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      connect(edit, &QLineEdit::textChanged, this, [this, id = id] {
        // textChanged also fires for text set by the program, so SetDlgItemText on a line edit
        // runs this too. The test covers changes that arrive before the logic exists.
        if (logic_) logic_->OnCommand(id);
      });
    }
  }
}

void MainDialog::AutoRadioClicked(int id) {
  // With auto-exclusion off, clicking a radio that is already checked would uncheck it. Setting
  // each member of the group from other == id checks the clicked one again and clears the rest
  // before the handler runs.
  for (int other : RadioGroupIds(MainDialogTemplate(), id)) CheckDlgButton(other, other == id);
  logic_->OnCommand(id);
}

QWidget* MainDialog::Control(int id) const {
  // The view is created after the template controls and is not in controls_, so its id is answered
  // separately.
  if (id == IDC_GL_VIEW) return viewWidget_;
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

bool MainDialog::GetOpenFileName(const std::string& filter, unsigned, std::string* path) {
  // An installed hook replaces the dialog entirely, and lastFolder_ is not updated then.
  if (openFileHook_) return openFileHook_(filter, path);
  OpenFileDialog dialog(this, lastFolder_, filter);
  // On this exit neither the path nor the remembered folder is touched.
  if (dialog.exec() != QDialog::Accepted || dialog.SelectedFile().isEmpty()) return false;
  const QString chosen = dialog.SelectedFile();
  // The next dialog opens in the folder of the file chosen last.
  lastFolder_ = QFileInfo(chosen).absolutePath();
  *path = QDir::toNativeSeparators(chosen).toStdString();
  return true;
}

void MainDialog::MessageBox(const std::string& text) {
  // With a hook installed, the text goes there and no modal box opens.
  if (messageHook_) {
    messageHook_(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Ramulo"), QString::fromStdString(text), QMessageBox::Ok, this);
  box.exec();
}

void MainDialog::SetDlgItemText(int id, const std::string& text) {
  QWidget* w = Control(id);
  const QString q = QString::fromStdString(text);
  // An unknown id gives a null widget, for which every cast fails, so the call does nothing.
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(q);
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    m->setPlainText(q);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(q);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(q);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(q);
  }
}

std::string MainDialog::GetDlgItemText(int id) {
  QWidget* w = Control(id);
  QString q;
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    q = e->text();
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    q = m->toPlainText();
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    q = b->text();
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    q = l->text();
  }
  return q.toStdString();
}

void MainDialog::CheckDlgButton(int id, bool checked) {
  // Ids that do not belong to a button are ignored, because the cast yields null.
  if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) b->setChecked(checked);
}

bool MainDialog::IsDlgButtonChecked(int id) {
  auto* b = qobject_cast<QAbstractButton*>(Control(id));
  return b != nullptr && b->isChecked();
}

void MainDialog::EnableDlgItem(int id, bool enabled) {
  if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

ClientRect MainDialog::GetDlgItemClientRect(int id) {
  QWidget* w = Control(id);
  if (w == nullptr) return {};
  const QRect r = w->geometry();
  // QRect::right() is left + width - 1, so the edges are computed instead: left 10 and width 100
  // give 110, not 109. CreateViewWindow relies on this when it subtracts the edges to get the size
  // back.
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool MainDialog::CreateViewWindow(CGLView* view, const ClientRect& rect, unsigned, int) {
  // The context arrives with the widget's first show; OnCreate runs then.
  viewWidget_ = new ViewWidget(this, view);
  viewWidget_->setObjectName(QStringLiteral("control%1").arg(IDC_GL_VIEW));
  viewWidget_->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // The view has to be attached before show, because showing the widget may already lead to calls
  // on it.
  view->Attach(viewWidget_, this);
  viewWidget_->show();
  return true;
}

IconHandle MainDialog::LoadIcon(int resourceId) {
  if (resourceId != IDR_MAINFRAME) return 0;
  icons_.emplace_back(QStringLiteral(":/ramulo/ramulo.png"));
  // The handle is the position plus one, so the first icon is 1 and 0 is left to mean no icon.
  // Icons are only appended, which keeps earlier handles valid.
  return icons_.size();
}

void MainDialog::SetIcon(IconHandle icon, bool) {
  // Qt picks the size it needs from one window icon, so the large and small requests both end in
  // the same call.
  if (icon >= 1 && icon <= icons_.size()) setWindowIcon(icons_[icon - 1]);
}

void MainDialog::AppendMenuSeparator() { menu_->addSeparator(); }

void MainDialog::AppendMenuItem(unsigned commandId, const std::string& text) {
  QAction* action = menu_->addAction(QString::fromStdString(text));
  // The command id is captured by value, and a chosen entry takes the same route as a system
  // command.
  connect(action, &QAction::triggered, this, [this, commandId] { logic_->OnSysCommand(commandId, 0); });
}

void MainDialog::RunAboutBox() {
  const DialogTemplate& t = AboutDialogTemplate();
  QDialog about(this, DialogFlags());
  about.setFont(font_);
  about.setWindowTitle(ToQ(t.caption));
  about.setFixedSize(DialogPixels(t, base_));
  // Uses the first icon loaded, or an empty one when LoadIcon has not stored any.
  const QIcon icon = icons_.empty() ? QIcon() : icons_.front();
  for (const auto& [id, w] : BuildTemplate(t, &about, base_, icon)) {
    if (id == IDOK) {
      // Accepting ends the modal exec below; the box and its controls are then destroyed on
      // return.
      connect(qobject_cast<QPushButton*>(w), &QPushButton::clicked, &about, &QDialog::accept);
      w->setFocus();
    }
  }
  about.exec();
}

void MainDialog::DefaultSysCommand(unsigned id, long) {
  // Closing through reject ends the modal loop the dialog runs in. Commands other than close and
  // minimise have no effect here.
  if ((id & 0xFFF0) == kScClose) reject();
  if ((id & 0xFFF0) == kScMinimize) showMinimized();
}

// In Qt, width() and height() exclude the window frame, so this is the client area with its origin
// at zero.
ClientRect MainDialog::GetDialogClientRect() { return {0, 0, width(), height()}; }

void MainDialog::IconSize(int* width, int* height) {
  *width = kIconPixels;
  *height = kIconPixels;
}

void MainDialog::EraseIconBackground() {
  // The painter exists only during paintEvent; a call at another time draws nothing.
  if (painter_ != nullptr) painter_->fillRect(rect(), palette().window());
}

void MainDialog::DrawIcon(int x, int y, IconHandle icon) {
  // Checks the range of the one-based handle before indexing, so 0 or an unknown handle draws
  // nothing.
  if (painter_ != nullptr && icon >= 1 && icon <= icons_.size()) {
    painter_->drawPixmap(x, y, icons_[icon - 1].pixmap(kIconPixels, kIconPixels));
  }
}

void MainDialog::DefaultPaint() {
  if (paintEvent_ != nullptr) QDialog::paintEvent(paintEvent_);
}

void MainDialog::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter_ = &painter;
  paintEvent_ = event;
  // OnPaint calls back into DefaultPaint, or into the icon methods when minimised, and these use
  // the two pointers set above. They are cleared afterwards because the painter and the event do
  // not outlive this call.
  logic_->OnPaint();
  painter_ = nullptr;
  paintEvent_ = nullptr;
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
  // Stands in for the system menu, which holds the about entry.
  menu_->exec(event->globalPos());
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the numeric keypad carries the keypad modifier, so that one is disregarded; with
  // Shift, Ctrl or Alt held, the key goes to QDialog instead.
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
    // A focused push button takes Enter; anywhere else Enter is OK and ends the dialog.
    if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
      b->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);  // Escape cancels and ends the dialog
}

}  // namespace ramulo::qt
