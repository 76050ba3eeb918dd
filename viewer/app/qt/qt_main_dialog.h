// Dialog 102 on Qt Widgets: the controls built from the dialog template,
// laid out in dialog units of the dialog font, wired to CMainDialog, with the
// view's window, the message box and the open-file dialog.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_port.h"
#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/main_dialog.h"

class QMenu;
class QPainter;

namespace ramulo::qt {

class ViewWidget;

/// The Debian font that stands in for the template's 9-point SimSun: a Ming
/// face with the same Latin metrics (letters half an em wide, ascent plus
/// descent one em), so that the captions fit as they were laid out.
inline constexpr char kDialogFontStandIn[] = "AR PL UMing CN";

/// The font a dialog is drawn in and the base units that lay it out.
struct DialogLook {
  QFont font;
  DialogBaseUnits base;
  bool fallback = false;  ///< neither the named font nor its stand-in is installed
};

/// The template's font when it is installed, else kDialogFontStandIn, at the
/// template's size, with base units measured from it as the dialog manager
/// measures them. When neither is installed: the base units of the font the
/// dialogs were made for at the screen's dpi, and the application's font at
/// the largest pixel size (at most the template's) at which every caption
/// of dialogs fits its control.
DialogLook ChooseDialogLook(const DialogTemplate& t, std::initializer_list<const DialogTemplate*> dialogs);
/// Base units of a font, measured as the dialog manager measures them.
DialogBaseUnits DialogBaseUnitsOf(const QFont& font);
/// Names the application as the program does, before its dialog is made.
void SetUpApplication();

class MainDialog : public QDialog, public ramulo::DialogPort {
  Q_OBJECT

 public:
  /// Replaces the open-file dialog: returns false for a cancel, else true
  /// with the chosen path.
  using OpenFileHook = std::function<bool(const std::string& filter, std::string* path)>;
  /// Replaces the modal message box.
  using MessageHook = std::function<void(const std::string& text)>;

  /// Builds the dialog and runs its initialisation.
  explicit MainDialog(QWidget* parent = nullptr);
  ~MainDialog() override;

  CMainDialog& Logic() { return *logic_; }
  /// The control with this id (200 is the view), or null.
  QWidget* Control(int id) const;
  ViewWidget* View() const { return viewWidget_; }
  QMenu* SystemMenu() const { return menu_; }
  DialogBaseUnits BaseUnits() const { return base_; }
  const QFont& DialogFont() const { return font_; }
  /// Neither the template's font nor its stand-in was found.
  bool FallbackFont() const { return fallbackFont_; }

  void SetOpenFileHook(OpenFileHook hook) { openFileHook_ = std::move(hook); }
  void SetMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }

  void SetDlgItemText(int id, const std::string& text) override;
  std::string GetDlgItemText(int id) override;
  void CheckDlgButton(int id, bool checked) override;
  bool IsDlgButtonChecked(int id) override;
  void EnableDlgItem(int id, bool enabled) override;
  /// The hook's answer when one is set, else the binding's own dialog,
  /// which starts in the folder of the last file chosen (at first the
  /// current folder).
  bool GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) override;
  void MessageBox(const std::string& text) override;
  ClientRect GetDlgItemClientRect(int id) override;
  bool CreateViewWindow(CGLView* view, const ClientRect& rect, unsigned style, int id) override;
  IconHandle LoadIcon(int resourceId) override;
  void SetIcon(IconHandle icon, bool big) override;
  bool HasSystemMenu() override { return true; }
  void AppendMenuSeparator() override;
  void AppendMenuItem(unsigned commandId, const std::string& text) override;
  void RunAboutBox() override;
  void DefaultSysCommand(unsigned id, long param) override;
  bool IsIconic() override { return isMinimized(); }
  ClientRect GetDialogClientRect() override;
  void IconSize(int* width, int* height) override;
  void EraseIconBackground() override;
  void DrawIcon(int x, int y, IconHandle icon) override;
  void DefaultPaint() override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildControls();
  void AutoRadioClicked(int id);

  QFont font_;
  DialogBaseUnits base_;
  bool fallbackFont_ = false;
  std::map<int, QWidget*> controls_;
  ViewWidget* viewWidget_ = nullptr;
  QMenu* menu_ = nullptr;
  std::vector<QIcon> icons_;  // IconHandle n is icons_[n - 1]
  QString lastFolder_;
  OpenFileHook openFileHook_;
  MessageHook messageHook_;
  QPainter* painter_ = nullptr;  // set during paintEvent
  QPaintEvent* paintEvent_ = nullptr;
  std::unique_ptr<CMainDialog> logic_;
};

}  // namespace ramulo::qt
