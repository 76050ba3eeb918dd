// The Qt program under a display: the dialog's own code paths driven through
// its widgets, with the file dialog's answer set by the test.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QOpenGLContext>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/resource.h"
#include "qt_main_dialog.h"
#include "qt_open_file_dialog.h"
#include "qt_view_widget.h"
#include "scene/animation_list.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace gui_test {

using namespace ramulo;

using ramulo::qt::MainDialog;
using ramulo::qt::OpenFileDialog;
using ramulo::qt::ViewWidget;

namespace {

// The three macros must expand to string literals, since QStringLiteral builds its data at compile
// time and the folder is joined to "/lig" by literal concatenation.
const QString kExampleLig = QStringLiteral(RAMULO_EXAMPLE_DIR "/lig");
const QString kArtefacts = QStringLiteral(RAMULO_ARTEFACT_DIR);
const QString kRenderer = QStringLiteral(RAMULO_RENDER_TOOL);

std::string ExamplePath(const char* file) { return (kExampleLig + "/" + file).toStdString(); }

// Pixels that are not the black of the clear colour.
int LitPixels(const QImage& image) {
  // RGB888 gives three bytes a pixel and no alpha, so x below counts bytes and not pixels. Rows
  // are fetched one by one because QImage pads them to four bytes: a row 3 pixels wide has 9 bytes
  // of colour and takes 12.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  int lit = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* row = rgb.constScanLine(y);
    // The three channels are joined with OR, so a pixel counts once however many of them are lit.
    for (int x = 0; x < rgb.width() * 3; x += 3) lit += (row[x] | row[x + 1] | row[x + 2]) != 0;
  }
  return lit;
}

// Pixels whose channels differ by more than one step.
int DifferentPixels(const QImage& a, const QImage& b) {
  const QImage p = a.convertToFormat(QImage::Format_RGB888);
  const QImage q = b.convertToFormat(QImage::Format_RGB888);
  // Pictures of different sizes give -1, which fails a comparison with 0 instead of passing as no
  // difference.
  if (p.size() != q.size()) return -1;
  int different = 0;
  for (int y = 0; y < p.height(); ++y) {
    const uchar* r = p.constScanLine(y);
    const uchar* s = q.constScanLine(y);
    for (int x = 0; x < p.width() * 3; x += 3) {
      // One step of rounding in a channel is let through: 100 against 101 is equal, 100 against
      // 102 makes the pixel different.
      different += std::abs(r[x] - s[x]) > 1 || std::abs(r[x + 1] - s[x + 1]) > 1 || std::abs(r[x + 2] - s[x + 2]) > 1;
    }
  }
  return different;
}

/// Captions of a dialog's controls that do not fit the room their control's
/// style leaves for them, in the font the control is drawn with.
QStringList ClippedCaptions(QWidget* dialog, const DialogTemplate& t) {
  // Each captioned entry of the template is paired with the child widget that shows the same text.
  // The widget's style is then asked for the rectangle it leaves for text, and the caption's size
  // in the widget's own font is compared with it. An empty result means that the checked captions
  // fit.
  QStringList clipped;
  const QList<QWidget*> children = dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (const ControlTemplate& c : t.controls) {
    if (c.caption.empty() || c.kind == ControlKind::kEdit) continue;
    const QString caption = QString::fromUtf8(c.caption.data(), static_cast<qsizetype>(c.caption.size()));
    QWidget* w = nullptr;
    for (QWidget* child : children) {
      const auto* b = qobject_cast<QAbstractButton*>(child);
      const auto* l = qobject_cast<QLabel*>(child);
      const auto* g = qobject_cast<QGroupBox*>(child);
      // The pairing goes by text alone, so captions within one dialog must differ for each control
      // to be measured itself.
      if ((b != nullptr && b->text() == caption) || (l != nullptr && l->text() == caption) ||
          (g != nullptr && g->title() == caption)) {
        w = child;
      }
    }
    if (w == nullptr) {
      // A caption without a widget is reported as well; otherwise a control left out of the dialog
      // would pass as fitting.
      clipped << caption + " (no control)";
      continue;
    }
    const QFontMetrics metrics(w->font());
    const QStyle* style = w->style();
    QRect room;
    // Each kind of control needs its own style option and sub-element, because a push button loses
    // room to its frame, a radio button to its indicator, and a group box places its title on the
    // frame.
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(b);
      option.text = b->text();
      // A style may draw a wider frame round the default button, which leaves less room, so the
      // option must carry that state.
      if (b->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
      room = style->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(r);
      option.text = r->text();
      room = style->subElementRect(QStyle::SE_RadioButtonContents, &option, r);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      QStyleOptionGroupBox option;
      option.initFrom(g);
      option.text = g->title();
      option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
      option.textAlignment = g->alignment();
      const QRect label = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
      // The label's rectangle is as wide as its text; it must lie within the box.
      room = label.intersected(g->rect());
      // A label rectangle narrower than the text is turned into an empty one, which the common
      // check below then reports as clipped.
      if (label.width() < metrics.horizontalAdvance(caption)) room = QRect();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      room = l->contentsRect();
    }
    const int width = metrics.horizontalAdvance(caption);
    // The room must also lie inside the widget: a style can return a rectangle that is large
    // enough but sticks out, and the part outside would not be drawn.
    if (room.width() < width || room.height() < metrics.height() || !w->rect().contains(room)) {
      // An entry gives the needed size, then the room, for example "Load (30 x 15 in 26 x 15)" for
      // a caption four pixels too wide.
      clipped << QStringLiteral("%1 (%2 x %3 in %4 x %5)")
                     .arg(caption)
                     .arg(width)
                     .arg(metrics.height())
                     .arg(room.width())
                     .arg(room.height());
    }
  }
  return clipped;
}

/// The open-file dialog on show, or null.
OpenFileDialog* ActiveFileDialog() { return qobject_cast<OpenFileDialog*>(QApplication::activeModalWidget()); }

}  // namespace

// First arguments with which the test program starts itself again. These scenarios depend on state
// that belongs to a whole process, such as its environment, its fonts or its user id, so they run
// in a child and report through the exit code.
constexpr char kLoadCancelQuit[] = "--load-cancel-quit";
constexpr char kCaptionsFit[] = "--captions-fit";
constexpr char kUnreadableFolder[] = "--unreadable-folder";

/// Opens the file dialog in folder, which this user cannot list (root gives
/// up its rights first): the dialog says so and ".." leaves the folder.
/// Returns 0 when it does, else the step that failed.
int UnreadableFolder(int argc, char** argv) {
  QApplication app(argc, argv);  // connected to the display before the rights go
  if (argc < 3) return 9;
  const QString folder = QString::fromLocal8Bit(argv[2]);
  // Root may list a folder whatever its permission bits say, so the test would prove nothing
  // without changing user.
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    // The order is fixed: groups and group id go first, because once the user id is given up the
    // process may no longer change them. Setting the real, effective and saved ids together leaves
    // no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      return 8;
    }
  }
  // The condition under test is checked before any window opens, so a folder that can be read
  // gives 7 and not a misleading failure of the note.
  if (ramulo::qt::FolderUnreadableReason(folder).isEmpty()) return 7;  // readable after all
  OpenFileDialog files(nullptr, folder, "lig Files (*.lig)|*.lig||");
  files.show();
  if (!QTest::qWaitForWindowExposed(&files)) return 2;
  QLabel* note = files.FolderNote();
  if (note == nullptr || !note->isVisible() || !note->text().contains(QStringLiteral("cannot be read"))) return 3;
  std::fprintf(stderr, "%s\n", qPrintable(note->text()));
  // Leaving goes through the name field, since an unreadable folder has no entries to click. For a
  // folder path, absolutePath is the parent, here the place where the dialog must arrive.
  files.NameField()->setText(QStringLiteral(".."));
  QTest::keyClick(files.NameField(), Qt::Key_Return);
  if (files.Directory() != QFileInfo(folder).absolutePath()) return 4;
  // Entering a folder must clear the note and must not count as accepting the dialog, which
  // therefore stays open.
  if (note->isVisible() || !files.isVisible()) return 5;
  // Back in, by name: it says so again.
  files.NameField()->setText(QFileInfo(folder).fileName());
  QTest::keyClick(files.NameField(), Qt::Key_Return);
  if (files.Directory() != QFileInfo(folder).absoluteFilePath() || !note->isVisible()) return 6;
  return 0;
}

/// Shows the main dialog and its about box and prints every caption that does
/// not fit its control. Returns 0 when all fit.
int CaptionsFit(int argc, char** argv) {
  QApplication app(argc, argv);
  MainDialog dialog;
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 2;
  QStringList clipped = ClippedCaptions(&dialog, MainDialogTemplate());
  bool aboutSeen = false;
  // RunAboutBox does not return while the box is open, so the check is queued beforehand and runs
  // from the box's own event loop. Closing the box at the end of the callback is what lets
  // RunAboutBox return.
  QTimer::singleShot(0, [&] {
    QWidget* about = QApplication::activeModalWidget();
    if (about == nullptr || about == &dialog) return;
    aboutSeen = true;
    clipped << ClippedCaptions(about, AboutDialogTemplate());
    qobject_cast<QDialog*>(about)->accept();
  });
  dialog.RunAboutBox();
  // Printed before any exit code is chosen, so the captions and measurements are in the log for a
  // failing run too.
  for (const QString& c : clipped) std::fprintf(stderr, "clipped: %s\n", qPrintable(c));
  std::fprintf(stderr, "font %s, %d px high, base units %d x %d, dialog %d x %d\n",
               qPrintable(QFontInfo(dialog.DialogFont()).family()), QFontMetrics(dialog.DialogFont()).height(),
               dialog.BaseUnits().x, dialog.BaseUnits().y, dialog.width(), dialog.height());
  if (!aboutSeen || !clipped.isEmpty()) return 1;
  const bool fallbackWanted = argc > 2 && std::string_view(argv[2]) == "fallback";
  if (dialog.FallbackFont() != fallbackWanted) return 3;
  // The fallback lays the dialog out as it was made, at 96 dpi 885 x 707.
  const DialogBaseUnits design = DesignBaseUnits(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
  if (fallbackWanted && (dialog.BaseUnits().x != design.x || dialog.BaseUnits().y != design.y)) return 4;
  return 0;
}

/// What a user does in a first run of the program: Load, Cancel in the file
/// dialog, then Escape. Returns 0 when each step was seen to happen.
int LoadCancelQuit(int argc, char** argv) {
  QApplication app(argc, argv);
  ramulo::qt::SetUpApplication();
  MainDialog dialog;
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 2;
  bool cancelled = false;
  // Queued before the click on Load, because that click returns only after the modal file dialog
  // has closed. The flag stays false if no file dialog came up, and the run then returns 1.
  QTimer::singleShot(0, [&cancelled] {
    if (OpenFileDialog* files = ActiveFileDialog()) {
      QTest::mouseClick(files->CancelButton(), Qt::LeftButton);
      cancelled = true;
    }
  });
  QTest::mouseClick(qobject_cast<QAbstractButton*>(dialog.Control(IDC_LOAD)), Qt::LeftButton);
  // By now the file dialog is gone, so Escape goes to the main dialog and must close it.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  return cancelled && !dialog.isVisible() ? 0 : 1;
}

// Qt Test runs the private slots that take no arguments as tests, in the order they are declared.
// The tests that need a dialog make their own, so no view or button state passes from one to the
// next.
class RamuloGuiTest : public QObject
{
  Q_OBJECT

 private:
  // A main dialog on show whose file dialog and message box are replaced by hooks, so that neither
  // blocks a test. Filters and messages are recorded in order. Answers are used up from the front,
  // and an empty list acts as Cancel. The hooks capture this, so the object must stay where it was
  // made.
  struct Shown {
    MainDialog dialog;
    std::vector<std::string> filters;
    std::vector<std::string> answers;
    std::vector<std::string> messages;
    Shown() {
      dialog.SetOpenFileHook([this](const std::string& filter, std::string* path) {
        filters.push_back(filter);
        if (answers.empty()) return false;
        *path = answers.front();
        answers.erase(answers.begin());
        return true;
      });
      dialog.SetMessageHook([this](const std::string& text) { messages.push_back(text); });
      dialog.show();
    }
    // The result is null when the control is not a button, so this is for button ids only.
    QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(dialog.Control(id)); }
    std::string Text(int id) { return dialog.GetDlgItemText(id); }
    // Reads the picture back from the view's own OpenGL framebuffer, so windows lying over it do
    // not matter.
    QImage Picture() { return dialog.View()->grabFramebuffer(); }
  };

  // The same plant drawn by the headless renderer at the view's size.
  QImage Rendered(const QStringList& arguments, const QString& output) {
    // Runs the renderer as a separate process and then loads the file it wrote. A run longer than
    // 20 seconds or a nonzero exit code gives a null image, which callers must check before
    // comparing. The output path must match the one in the arguments.
    QProcess render;
    render.start(kRenderer, arguments);
    if (!render.waitForFinished(20000) || render.exitCode() != 0) return {};
    return QImage(output);
  }

 private slots:
  void startsWithSkeletonRotationAnEmptyViewAndFixedLayout() {
    Shown s;
    // The OpenGL context and the final layout are there only after the window has been shown, so
    // the tests wait for this before they look at the view.
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    QCOMPARE(s.dialog.windowTitle(), QStringLiteral("Plant Ramulo"));
    QVERIFY(!s.dialog.windowIcon().isNull());
    QVERIFY(s.Button(IDC_SKELETON)->isChecked());
    QVERIFY(s.Button(IDC_ROTATION)->isChecked());
    QVERIFY(!s.Button(IDC_WIREFRAME)->isChecked());
    QVERIFY(!s.Button(IDC_MOVE)->isChecked());
    QCOMPARE(s.Text(IDC_TIME_SPAN), std::string("200"));
    QCOMPARE(s.dialog.Logic().view.timeSpan, 200);
    QVERIFY(s.dialog.Logic().view.HasContext());
    QVERIFY(!s.dialog.Control(IDC_VIEW_PLACEHOLDER)->isVisible());

    const DialogBaseUnits base = s.dialog.BaseUnits();
    QVERIFY(base.x > 0 && base.y > 0);
    // Dialog units are quarters of the base width and eighths of the base height. With base units
    // of 6 x 12, 590 units give 885 pixels and 471 give 706.5, rounded to 707.
    QCOMPARE(s.dialog.size(), QSize(MulDiv(590, base.x, 4), MulDiv(471, base.y, 8)));
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    QCOMPARE(s.dialog.minimumSize(), s.dialog.maximumSize());
    // At base units of 6 x 12 this rectangle starts at 21, 15 and measures 708 x 678 pixels.
    const DialogRect view = DialogToPixels({14, 10, 472, 452}, base);
    QCOMPARE(s.dialog.View()->geometry(), QRect(view.x, view.y, view.width, view.height));
    const DialogRect stop = DialogToPixels({560, 356, 14, 14}, base);
    QCOMPARE(s.dialog.Control(IDC_STOP)->geometry(), QRect(stop.x, stop.y, stop.width, stop.height));
    QCOMPARE(s.Button(IDC_STOP)->text(), QStringLiteral("||"));
    // The scene must know the same size as the widget, or the plant would be drawn with the wrong
    // proportions.
    QCOMPARE(s.dialog.Logic().view.scene.viewWidth, view.width);
    QCOMPARE(s.dialog.Logic().view.scene.viewHeight, view.height);
    // Tab can reach Load, while the drawing mode buttons take the focus only from a click.
    QCOMPARE(s.dialog.Control(IDC_LOAD)->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(s.dialog.Control(IDC_SKELETON)->focusPolicy(), Qt::ClickFocus);

    // The format is read from the context that was made, because Qt may deliver another one than
    // was requested.
    const QSurfaceFormat format = s.dialog.View()->context()->format();
    QCOMPARE(format.profile(), QSurfaceFormat::CompatibilityProfile);
    QVERIFY(format.depthBufferSize() >= 16);
    QCOMPARE(LitPixels(s.Picture()), 0);
  }

  // Laid out in the stand-in of the design font, with base units measured
  // from it: every caption fits its control, and at 96 dpi the dialog with a
  // window manager's frame (title bar and borders) fits a 1366 x 768 screen.
  void captionsFitTheirControlsAndTheDialogFitsTheScreen() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    const QFont font = s.dialog.DialogFont();
    // QFontInfo names the font actually found, while QFont would only repeat the family that was
    // asked for.
    QCOMPARE(QFontInfo(font).family(), QString::fromLatin1(ramulo::qt::kDialogFontStandIn));
    QCOMPARE(font.pointSize(), 9);
    const DialogBaseUnits base = s.dialog.BaseUnits();
    const QFontMetrics metrics(font);
    // Twice the average letter width is the advance of the 52 letters divided by 26; adding 1 and
    // halving rounds it. An advance of 312 gives 12 and then 6, one of 338 gives 13 and then 7.
    QCOMPARE(base.x, (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2);
    QCOMPARE(base.y, metrics.height());
    QCOMPARE(s.dialog.Control(IDC_LOAD)->font(), font);
    const QStringList clipped = ClippedCaptions(&s.dialog, MainDialogTemplate());
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
    if (qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()) == 96) {
      constexpr int kTitleBar = 32;
      constexpr int kBorder = 4;
      // Without a window manager the frame geometry equals the dialog itself, so a typical title
      // bar and borders are added as a minimum. A dialog of 885 x 707 then counts as 893 x 743.
      const QSize framed = s.dialog.frameGeometry().size().expandedTo(s.dialog.size() + QSize(2 * kBorder, kTitleBar + kBorder));
      QVERIFY2(framed.width() <= 1366 && framed.height() <= 768,
               qPrintable(QStringLiteral("%1 x %2").arg(framed.width()).arg(framed.height())));
    }
    s.dialog.grab().save(kArtefacts + "/ramulo-dialog-start.png");
  }

  // The same check in a run of its own, for the about box too: at 96 dpi, at
  // a scale factor of 2, and with the stand-in font hidden from fontconfig,
  // where the fallback keeps the design's base units.
  void captionsFitAtScaleTwoAndInTheFallbackFont() {
    // Holds the font configuration for the children, so it must live until the last run has ended.
    QTemporaryDir fonts;
    QVERIFY(fonts.isValid());
    QFile config(fonts.filePath(QStringLiteral("fonts.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        "  <selectfont><rejectfont><glob>*uming*</glob><glob>*UMing*</glob></rejectfont></selectfont>\n"
        "</fontconfig>\n");
    // Closing writes out the buffered text; a child started before that could read an incomplete
    // configuration.
    config.close();
    const struct {
      const char* scale;
      bool hideStandIn;
    } runs[] = {{"1", false}, {"2", false}, {"1", true}};
    for (const auto& r : runs) {
      // Qt reads the scale factor and fontconfig its file when a program starts, so the variables
      // are set for a new process instead of this one.
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(r.scale));
      if (r.hideStandIn) env.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
      QProcess run;
      run.setProcessEnvironment(env);
      // The child's list of clipped captions goes straight to this test's output, since the exit
      // code alone would not name them.
      run.setProcessChannelMode(QProcess::ForwardedChannels);
      QStringList arguments{QString::fromLatin1(kCaptionsFit)};
      // Tells the child which font to expect; without this word it treats use of the fallback as a
      // failure.
      if (r.hideStandIn) arguments << QStringLiteral("fallback");
      run.start(QCoreApplication::applicationFilePath(), arguments);
      QVERIFY(run.waitForFinished(60000));
      QCOMPARE(run.exitStatus(), QProcess::NormalExit);
      QVERIFY2(run.exitCode() == 0, qPrintable(QStringLiteral("scale %1%2").arg(r.scale, r.hideStandIn ? " fallback" : "")));
    }
  }

  void loadsTheExampleSwitchesModesAndPlaysItsGrowth() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    // The example's last frame, its growth list's own.
    ramulo::AnimationList growth;
    QVERIFY(ramulo::ReadAnimationList(ExamplePath("growth.ani"), &growth));
    const int frames = static_cast<int>(growth.frameFiles.size());
    QVERIFY(frames >= 2);
    const std::string lig = growth.frameFiles.back();
    // The same files are loaded directly through the scene class, which gives the organ and face
    // counts without going through the dialog.
    CPlantScene expected;
    QVERIFY(expected.Load(lig, ramulo::DspPathFromLig(lig)));
    // The mesh button is expected to be enabled below, which needs a plant whose dictionary was
    // found.
    QVERIFY(expected.HasTypes());

    s.answers = {lig};
    QTest::mouseClick(s.Button(IDC_LOAD), Qt::LeftButton);
    QCOMPARE(s.filters.back(), std::string("lig Files (*.lig)|*.lig||"));
    QCOMPARE(s.Text(IDC_FILE_PATH), lig);
    QCOMPARE(s.Text(IDC_TOTAL_ORGANS), std::to_string(expected.organCount));
    QCOMPARE(s.Text(IDC_MESH_NUMBER), std::to_string(expected.CountFaces()));
    QVERIFY(s.Button(IDC_MESH)->isEnabled());

    // The reference pictures are drawn at the view's exact size, as pictures of different sizes
    // cannot be compared pixel by pixel.
    const QSize size = s.dialog.View()->size();
    const QString sizeArg = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    QTemporaryDir out;
    const struct {
      int id;
      // Wireframe comes last on purpose: the drawing mode checked after the loop is the one it
      // leaves, 2.
      const char* mode;
    } modes[] = {{IDC_SKELETON, "skeleton"}, {IDC_MESH, "mesh"}, {IDC_WIREFRAME, "wireframe"}};
    int skeletonPixels = 0;
    int meshPixels = 0;
    for (const auto& m : modes) {
      QTest::mouseClick(s.Button(m.id), Qt::LeftButton);
      QVERIFY(s.Button(m.id)->isChecked());
      const QImage picture = s.Picture();
      picture.save(kArtefacts + "/ramulo-view-" + m.mode + ".png");
      const int lit = LitPixels(picture);
      // Two black pictures would also be equal, so the view must first show a fair number of lit
      // pixels before the comparison means anything.
      QVERIFY2(lit > 500, m.mode);
      if (m.id == IDC_SKELETON) skeletonPixels = lit;
      if (m.id == IDC_MESH) meshPixels = lit;
      const QString file = out.filePath(QStringLiteral("%1.png").arg(m.mode));
      const QImage reference =
          Rendered({QString::fromStdString(lig), "-o", file, "--mode", m.mode, "--size", sizeArg}, file);
      QVERIFY2(!reference.isNull(), "ramulo-render drew the plant");
      QCOMPARE(DifferentPixels(picture, reference), 0);
    }
    QCOMPARE(s.dialog.Logic().view.drawMode, 2);
    // Filled surfaces must cover more of the view than the skeleton's lines, which shows that the
    // modes really draw differently.
    QVERIFY(meshPixels > skeletonPixels);
    QVERIFY(!s.Button(IDC_SKELETON)->isChecked());

    s.answers = {ExamplePath("growth.ani")};
    QTest::mouseClick(s.Button(IDC_ANIMATION), Qt::LeftButton);
    QCOMPARE(s.filters.back(), std::string("Animation Files (*.ani)|*.ani||"));
    // Reading a list drops the loaded plant and shows no frame yet, so the path is empty and the
    // view black. The drawing mode is back at skeleton, although wireframe was chosen before.
    QCOMPARE(s.Text(IDC_FILE_PATH), std::string());
    QCOMPARE(s.dialog.Logic().view.frameFiles.size(), growth.frameFiles.size());
    QVERIFY(s.Button(IDC_SKELETON)->isChecked());
    QCOMPARE(LitPixels(s.Picture()), 0);

    auto* span = qobject_cast<QLineEdit*>(s.dialog.Control(IDC_TIME_SPAN));
    // With the old text selected, the first key replaces it; otherwise the digits would be added
    // to the 200 already there.
    span->selectAll();
    QTest::keyClicks(span, "30");
    QCOMPARE(s.dialog.Logic().view.timeSpan, 30);
    QTest::mouseClick(s.Button(IDC_PLAY), Qt::LeftButton);
    QVERIFY(s.dialog.View()->TimerActive());
    QCOMPARE(s.dialog.View()->TimerInterval(), 30);
    // This check keeps the event loop running until playback ends, so the view's real timer
    // delivers the frames.
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog.Logic().view.playing, 10000);
    QVERIFY(!s.dialog.View()->TimerActive());
    QCOMPARE(s.dialog.Logic().view.frameIndex, frames - 1);
    QCOMPARE(s.Text(IDC_FILE_PATH), lig);
    QCOMPARE(s.Text(IDC_TOTAL_ORGANS), std::to_string(expected.organCount));

    const QImage last = s.Picture();
    // For a list the output is a folder, where the last frame's file carries its index padded to
    // four digits: with 4 frames it is frame-0003.png. No mode is given, so the renderer's default
    // must match the mode the dialog chose on loading the list.
    const QImage rendered = Rendered({QString::fromStdString(ExamplePath("growth.ani")), "-o", out.path(), "--size",
                                    sizeArg},
                                   out.filePath(QStringLiteral("frame-%1.png").arg(frames - 1, 4, 10, QLatin1Char('0'))));
    QVERIFY2(!rendered.isNull(), "ramulo-render drew the frames");
    QCOMPARE(DifferentPixels(last, rendered), 0);

    QTest::mouseClick(s.Button(IDC_PREVIOUS), Qt::LeftButton);
    QCOMPARE(s.Text(IDC_FILE_PATH), growth.frameFiles[frames - 2]);
    QVERIFY(s.dialog.grab().save(kArtefacts + "/ramulo-dialog.png"));
    // A message would have been recorded by the hook, so an empty list shows that the whole run
    // raised none.
    QVERIFY(s.messages.empty());
  }

  void dragTurnsThePlantAndResetReturnsIt() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    ViewWidget* view = s.dialog.View();
    const QPoint from(100, 100);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view, from + QPoint(view->width() / 2, 0));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, from + QPoint(view->width() / 2, 0));
    // A drag over half the view's width turns the plant by 90 degrees.
    QCOMPARE(s.dialog.Logic().view.yaw, 90.0f);

    QTest::mouseClick(s.Button(IDC_MOVE), Qt::LeftButton);
    QVERIFY(s.Button(IDC_MOVE)->isChecked());
    QVERIFY(!s.Button(IDC_ROTATION)->isChecked());
    QCOMPARE(s.dialog.Logic().view.viewMode, 2);
    QTest::mouseClick(s.Button(IDC_MOVE), Qt::LeftButton);  // an auto radio button stays checked
    QVERIFY(s.Button(IDC_MOVE)->isChecked());
    QTest::mouseClick(s.Button(IDC_RESET), Qt::LeftButton);
    QCOMPARE(s.dialog.Logic().view.yaw, 0.0f);
    // Reset also goes back to rotation, so the mode and both buttons must change along with the
    // angles.
    QCOMPARE(s.dialog.Logic().view.viewMode, 1);
    QVERIFY(s.Button(IDC_ROTATION)->isChecked());
    QVERIFY(!s.Button(IDC_MOVE)->isChecked());
  }

  // A notch of the wheel is one zoom step in any viewing mode; towards the
  // user (negative delta) enlarges, as a downward drag in zoom mode does.
  void wheelZoomsTheView() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    ViewWidget* view = s.dialog.View();
    // Sends a wheel event to the middle of the view and returns after it has been handled. The
    // delta is in eighths of a degree, where 120 is one notch.
    const auto turn = [view](int delta) {
      const QPointF at(view->width() / 2.0, view->height() / 2.0);
      QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(view, &event);
    };
    turn(-120);
    QCOMPARE(s.dialog.Logic().view.zoom, 1.05f);
    QCOMPARE(s.dialog.Logic().view.viewMode, 1);
    // Half a notch changes nothing yet. It is kept, and the second half completes the step, so
    // devices with fine scrolling zoom at the same rate as a notched wheel.
    turn(60);
    QCOMPARE(s.dialog.Logic().view.zoom, 1.05f);
    turn(60);
    turn(120);
    // The expected value repeats the arithmetic step by step: 0.05 is taken off in double and the
    // result is rounded to float each time. From 1.05 the zoom goes to about 1.0 and then to about
    // 0.95.
    const float back = static_cast<float>(static_cast<double>(1.05f) - 0.05);
    QCOMPARE(s.dialog.Logic().view.zoom, static_cast<float>(static_cast<double>(back) - 0.05));
    QTest::mouseClick(s.Button(IDC_RESET), Qt::LeftButton);
    QCOMPARE(s.dialog.Logic().view.zoom, 1.0f);
  }

  // The view does not capture the mouse: moves that leave it are not seen,
  // even while the button pressed in it is held.
  void dragOutsideTheViewIsNotSeen() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    ViewWidget* view = s.dialog.View();
    const QPoint from(100, 100);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    // The three points lie to the right, to the left and below. The view's rows run from 0 to
    // height - 1, so y = height is the first row outside.
    for (const QPoint outside : {QPoint(view->width() + 20, 100), QPoint(-5, 100), QPoint(100, view->height())}) {
      QTest::mouseMove(view, outside);
      QCOMPARE(s.dialog.Logic().view.yaw, 0.0f);
      QCOMPARE(s.dialog.Logic().view.pitch, 0.0f);
    }
    // Back inside: the move is measured from the press, the last move seen.
    QTest::mouseMove(view, from + QPoint(view->width() / 2, 0));
    // Had a move outside been counted, the last step would start from that point and the angle
    // would not come to exactly half a view width, 90 degrees.
    QCOMPARE(s.dialog.Logic().view.yaw, 90.0f);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, from + QPoint(view->width() / 2, 0));
  }

  void aboutEntrySitsInTheContextMenu() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    QAction* about = nullptr;
    for (QAction* a : s.dialog.SystemMenu()->actions()) {
      if (a->text() == QStringLiteral("About Ramulo(&A)...")) about = a;
    }
    QVERIFY(about != nullptr);
    // What the box shows is copied out and checked after it has closed. A failed check inside the
    // callback would leave only the callback, and the box would stay open.
    QString title;
    QStringList texts;
    bool iconShown = false;
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      title = box->windowTitle();
      for (QLabel* l : box->findChildren<QLabel*>()) {
        texts << l->text();
        iconShown = iconShown || !l->pixmap().isNull();
      }
      box->grab().save(kArtefacts + "/ramulo-about.png");
      for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
        // Clicking OK closes the box, and only then does trigger return to the checks.
        if (b->text() == QStringLiteral("OK")) b->click();
      }
    });
    about->trigger();
    QCOMPARE(title, QStringLiteral("About Ramulo"));
    QVERIFY(iconShown);
    QVERIFY(texts.contains(QStringLiteral("Ramulo Version 1.0")));
  }

  void fileDialogStartsInTheCurrentFolderWithTheFilter() {
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(kExampleLig));
    MainDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStringList filters;
    QString folder;
    const QString chosen = QDir(kExampleLig).absoluteFilePath(QStringLiteral("plant_02.lig"));
    // Runs inside the file dialog's event loop, which the click on Load below starts.
    QTimer::singleShot(0, [&] {
      OpenFileDialog* files = ActiveFileDialog();
      if (files == nullptr) return;
      filters = files->NameFilters();
      folder = files->Directory();
      files->SelectFile(chosen);
      QTest::mouseClick(files->OpenButton(), Qt::LeftButton);
    });
    QTest::mouseClick(qobject_cast<QAbstractButton*>(dialog.Control(IDC_LOAD)), Qt::LeftButton);
    // The current folder belongs to the whole process, so it is put back before the comparisons,
    // where a failure would leave the test at once.
    QDir::setCurrent(previous);
    QCOMPARE(filters, QStringList{QStringLiteral("lig Files (*.lig)")});
    QCOMPARE(folder, QDir(kExampleLig).absolutePath());
    QCOMPARE(dialog.GetDlgItemText(IDC_FILE_PATH), chosen.toStdString());
    QVERIFY(dialog.Logic().view.scene.IsLoaded());
  }

  // Names the dialog lists for its folder, once it has listed it.
  static QStringList Listed(OpenFileDialog& files) {
    // The list is found by the object name that Qt's own file dialog gives it. Without it the
    // result is empty, which then fails the comparison with the expected names. Since it takes an
    // argument, Qt Test does not run this slot as a test.
    auto* view = files.findChild<QListView*>(QStringLiteral("listView"));
    if (view == nullptr || view->model() == nullptr) return {};
    QStringList names;
    // The model holds more than one folder, so only the rows under the view's root belong to the
    // folder on show.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
      names << view->model()->index(row, 0, root).data().toString();
    }
    // Sorting makes the result independent of the order on show. It goes by character code, so
    // capitals come first and "Upper.LIG" stands before "lower.lig".
    names.sort();
    return names;
  }

  // Qt's file dialog as the view asks for it: one folder listed through the
  // filter, a folder's name enters it, any other name is taken as typed,
  // without a default extension; nothing can be changed from it.
  void openFileDialogListsTheFolderAndTakesATypedName() {
    const std::string filter = "lig Files (*.lig)|*.lig||";
    OpenFileDialog files(nullptr, kExampleLig, filter);
    files.show();
    QVERIFY(QTest::qWaitForWindowExposed(&files));
    const QStringList plants{"plant_01.lig", "plant_02.lig", "plant_03.lig", "plant_04.lig"};
    // Qt fills the list from a background thread, so the comparison is repeated until the names
    // have arrived.
    QTRY_COMPARE(Listed(files), plants);
    QCOMPARE(files.acceptMode(), QFileDialog::AcceptOpen);
    // AnyFile is what lets a name be accepted although no such file exists, as the typed names
    // below need.
    QCOMPARE(files.fileMode(), QFileDialog::AnyFile);
    QVERIFY(files.testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(files.testOption(QFileDialog::ReadOnly));
    QCOMPARE(files.defaultSuffix(), QString());
    QVERIFY(files.findChildren<QCheckBox*>().isEmpty());  // no "open as read-only"
    auto* newFolder = files.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
    QVERIFY(newFolder == nullptr || !newFolder->isEnabled());
    QLineEdit* name = files.NameField();
    QVERIFY(name != nullptr);

    // Folders are always listed; patterns match whatever the case, as on Windows.
    QTemporaryDir mixed;
    QVERIFY(mixed.isValid());
    // Besides another extension there is a file called just "lig", which must not pass as *.lig
    // because it has no dot.
    for (const char* file : {"Upper.LIG", "lower.lig", "notes.dsp", "lig"}) {
      QFile f(mixed.filePath(QString::fromLatin1(file)));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(mixed.path()).mkdir(QStringLiteral("sub.d")));
    OpenFileDialog mixedFiles(nullptr, mixed.path(), filter);
    mixedFiles.show();
    QTRY_COMPARE(Listed(mixedFiles), (QStringList{"Upper.LIG", "lower.lig", "sub.d"}));

    // A folder's name moves the dialog there, leaves it open and selects nothing.
    name->setText(QStringLiteral(".."));
    QTest::mouseClick(files.OpenButton(), Qt::LeftButton);
    QCOMPARE(files.Directory(), QDir(kExampleLig + "/..").absolutePath());
    QVERIFY(files.isVisible());
    QVERIFY(files.SelectedFile().isEmpty());

    // The name is relative to the folder entered just before, one level above the example's, so
    // the accepted path leads back into lig/. The file does not exist and is still taken.
    name->setText(QStringLiteral("lig/not-written-yet.lig"));
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(files.result(), int(QDialog::Accepted));
    QCOMPARE(files.SelectedFile(), QDir(kExampleLig).absoluteFilePath(QStringLiteral("not-written-yet.lig")));

    OpenFileDialog bare(nullptr, kExampleLig, filter);
    bare.show();
    // A file plant_02.lig exists, yet the name must come back without an extension added.
    bare.NameField()->setText(QStringLiteral("plant_02"));
    QTest::keyClick(bare.NameField(), Qt::Key_Return);
    QCOMPARE(bare.result(), int(QDialog::Accepted));
    QCOMPARE(bare.SelectedFile(), QDir(kExampleLig).absoluteFilePath(QStringLiteral("plant_02")));

    OpenFileDialog cancelled(nullptr, kExampleLig, filter);
    cancelled.show();
    QTest::mouseClick(cancelled.CancelButton(), Qt::LeftButton);
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
    QVERIFY(cancelled.SelectedFile().isEmpty());
  }

  // Load and Animaton open the dialog with their filters; what is typed as
  // soon as it shows goes into its name field, and Return opens that file.
  void typingInTheFileDialogRightAwayOpensTheFile() {
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(kExampleLig));
    const struct {
      int button;
      QString filter;
      QStringList listed;
      const char* typed;
    } cases[] = {
        {IDC_LOAD, QStringLiteral("lig Files (*.lig)"),
         {"plant_01.lig", "plant_02.lig", "plant_03.lig", "plant_04.lig"}, "plant_03.lig"},
        {IDC_ANIMATION, QStringLiteral("Animation Files (*.ani)"), {"growth.ani"}, "growth.ani"},
    };
    for (const auto& c : cases) {
      MainDialog dialog;
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      QStringList filters;
      QStringList listed;
      QString focused;
      QTimer::singleShot(0, [&] {
        OpenFileDialog* files = ActiveFileDialog();
        if (files == nullptr) return;
        filters = files->NameFilters();
        // The keys go to whichever widget has the focus and not directly to the name field, so the
        // test fails if the dialog does not place the focus there itself.
        if (QTest::qWaitForWindowActive(files) && QApplication::focusWidget() != nullptr) {
          focused = QApplication::focusWidget()->objectName();
          QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.typed));
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
        // When typing did not close the dialog it is rejected here; otherwise the click below
        // would never return and the test would hang instead of failing.
        if (files->isVisible()) {
          listed = Listed(*files);
          files->reject();
        }
      });
      QTest::mouseClick(qobject_cast<QAbstractButton*>(dialog.Control(c.button)), Qt::LeftButton);
      QCOMPARE(filters, QStringList{c.filter});
      QCOMPARE(focused, QStringLiteral("fileNameEdit"));
      if (c.button == IDC_LOAD) {
        QCOMPARE(dialog.GetDlgItemText(IDC_FILE_PATH), QDir(kExampleLig).absoluteFilePath(c.typed).toStdString());
        QVERIFY(dialog.Logic().view.scene.IsLoaded());
      } else {
        // The example's growth list names four frames.
        QCOMPARE(dialog.Logic().view.frameFiles.size(), size_t{4});
        QVERIFY(dialog.Logic().view.animationLoaded);
      }
      // The listing itself, with the dialog left open.
      OpenFileDialog files(nullptr, kExampleLig, c.button == IDC_LOAD ? "lig Files (*.lig)|*.lig||"
                                                                       : "Animation Files (*.ani)|*.ani||");
      files.show();
      QTRY_COMPARE(Listed(files), c.listed);
    }
    QDir::setCurrent(previous);
  }

  // A folder too large for a synchronous listing: the dialog takes keys
  // while it lists, and lists every entry.
  void aLargeFolderListsWhileTheDialogTakesKeys() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The files are empty; only their number matters. Names run from plant_00000.lig to
    // plant_19999.lig, so the one typed below is the last by name.
    constexpr int kEntries = 20000;
    for (int i = 0; i < kEntries; ++i) {
      QFile f(folder.filePath(QStringLiteral("plant_%1.lig").arg(i, 5, 10, QLatin1Char('0'))));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    OpenFileDialog files(nullptr, folder.path(), "lig Files (*.lig)|*.lig||");
    files.show();
    QVERIFY(QTest::qWaitForWindowExposed(&files));
    QTest::keyClicks(files.NameField(), QStringLiteral("plant_19999.lig"));
    // The text must be complete while entries are still arriving, so the listing neither blocks
    // the keys nor overwrites the field.
    QCOMPARE(files.NameField()->text(), QStringLiteral("plant_19999.lig"));
    auto* view = files.findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(view != nullptr);
    // Reading this many entries takes longer than the default time for a repeated check, so it
    // gets up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()), kEntries, 30000);
    QTest::keyClick(files.NameField(), Qt::Key_Return);
    QCOMPARE(files.SelectedFile(), QDir(folder.path()).absoluteFilePath(QStringLiteral("plant_19999.lig")));
  }

  // A folder that cannot be listed says so below the list, and ".." leaves
  // it. Run as a user who cannot read it: as root, in a child that gives up
  // its rights.
  void anUnreadableFolderSaysSoAndCanBeLeft() {
    QTemporaryDir top;
    QVERIFY(top.isValid());
    // A temporary folder is open to its owner only. The child may run as another user and must
    // reach the locked folder and then list this one after "..", so reading and entering are
    // opened to everybody.
    QVERIFY(QFile::setPermissions(top.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther));
    const QString locked = top.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(locked));
    // With no permission bits left, even the owner cannot list the folder unless it is root.
    QVERIFY(QFile::setPermissions(locked, QFile::Permissions()));
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kUnreadableFolder), locked});
    QVERIFY(run.waitForFinished(60000));
    // The rights come back before the results are checked, so the temporary folder can be removed
    // even when a check fails.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
  }

  void filtersAreTranslatedToQtsForm() {
    using ramulo::qt::NameFilters;
    // The source form is a chain of label and pattern pairs divided by bars and ended by two. Qt
    // wants one string per pair with the patterns in brackets, divided by spaces. Patterns come
    // from the second half of the pair: "Plants" has none in its label and still gets them, and
    // the semicolons in "Both" become a space.
    QCOMPARE(NameFilters("lig Files (*.lig)|*.lig||"), QStringList{QStringLiteral("lig Files (*.lig)")});
    QCOMPARE(NameFilters("Animation Files (*.ani)|*.ani||"), QStringList{QStringLiteral("Animation Files (*.ani)")});
    QCOMPARE(NameFilters("Plants|*.lig;*.LIG|Both (*.a;*.b)|*.a;*.b||"),
             (QStringList{QStringLiteral("Plants (*.lig *.LIG)"), QStringLiteral("Both (*.a *.b)")}));
  }

  void escapeEndsTheDialog() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    QTest::keyClick(&s.dialog, Qt::Key_Escape);
    QVERIFY(!s.dialog.isVisible());
    // Escape must count as a rejection and not as OK.
    QCOMPARE(s.dialog.result(), int(QDialog::Rejected));
  }

  // The program keeps no settings: a first run in a fresh home folder, with
  // the file dialog opened and cancelled, leaves nothing there but caches.
  void writesNothingButCachesIntoTheHomeFolder() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // If these were set, settings and data would go to the folders they name, and a file written
    // there would be missed. Without them the defaults under HOME apply.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env.remove(QString::fromLatin1(name));
    }
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child opens the file dialog, cancels it and quits, which gives Qt its chance to store
    // dialog settings.
    run.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kLoadCancelQuit)});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QStringList written;
    // Settings usually sit in names with a leading dot, so hidden entries have to be listed, and
    // at any depth.
    QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir root(home.path());
    while (it.hasNext()) {
      const QString entry = root.relativeFilePath(it.next());
      // The folder itself and paths below it are let through. The slash in the second test
      // matters: a name such as .cached would otherwise pass too.
      if (entry != QStringLiteral(".cache") && !entry.startsWith(QStringLiteral(".cache/"))) written << entry;
    }
    QVERIFY2(written.isEmpty(), qPrintable(written.join(QStringLiteral(", "))));
  }
};

}  // namespace gui_test

// The child scenarios are chosen before a QApplication is made, because each makes its own and a
// process may hold only one at a time. Their flags also must not reach Qt Test, which would refuse
// them as unknown options. Without such a flag the whole test class runs, and its number of
// failures becomes the exit code.
int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == gui_test::kLoadCancelQuit) return gui_test::LoadCancelQuit(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == gui_test::kCaptionsFit) return gui_test::CaptionsFit(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == gui_test::kUnreadableFolder) {
    return gui_test::UnreadableFolder(argc, argv);
  }
  QApplication app(argc, argv);
  gui_test::RamuloGuiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ramulo_gui_test.moc"
