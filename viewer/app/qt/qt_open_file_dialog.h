// The open-file dialog of the Qt binding: Qt's own (non-native) file dialog,
// set up as the view asks for it: open mode, the filter's entries, no default
// extension, any name accepted as it stands, nothing created, renamed or
// deleted from it. What Qt's dialog keeps between runs (its folder history,
// last folder and view state) goes into a private temporary folder that is
// removed when the program ends, so nothing is kept. A folder that cannot be
// listed says so below the list.
#pragma once

#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QIcon>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "app/file_filter.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ramulo::qt {

/// Qt name filters ("text (patterns)") for a "text|pattern||" filter.
QStringList NameFilters(const std::string& filter);

/// Sends what Qt would save for the user (QSettings of the user scope) to a
/// temporary folder of this process, removed when the application object
/// goes. Safe to call more than once; the file dialog calls it before it is
/// made.
void KeepUserSettingsPrivate();

/// The reason why folder cannot be listed, empty when it can.
QString FolderUnreadableReason(const QString& folder);

/// Folder and file icons by kind alone. Qt's own provider looks up each
/// file's type, reading the files no name pattern knows (.lig, .dsp, .ani).
/// Its icons are made on the program's thread; the file model's lister
/// thread only copies them.
class KindIcons : public QAbstractFileIconProvider {
 public:
  KindIcons();
  QIcon icon(IconType type) const override;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;

 private:
  QIcon folder_;
  QIcon file_;
};

/// Keeps the folders and the files whose names match one of the patterns
/// ("*.lig"), in the file model's order.
class PatternFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit PatternFilter(QObject* parent);
  /// Glob patterns; none keeps every file.
  void SetPatterns(const std::vector<std::string>& patterns);

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  std::vector<QRegularExpression> patterns_;
};

class OpenFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  /// Starts in folder, with the entries of filter ("text|pattern||") to
  /// choose from; the first one applies.
  OpenFileDialog(QWidget* parent, const QString& folder, const std::string& filter);

  /// The filters as the dialog shows them.
  QStringList NameFilters() const { return nameFilters(); }
  /// The folder listed, as an absolute path.
  QString Directory() const { return directory().absolutePath(); }
  /// Lists the folder of path and puts its file name into the name field.
  void SelectFile(const QString& path);
  /// The chosen file, absolute, once the dialog was accepted.
  QString SelectedFile() const;
  QPushButton* OpenButton() const;
  QPushButton* CancelButton() const;
  QLineEdit* NameField() const;
  /// The line below the list that tells why a folder shows nothing.
  QLabel* FolderNote() const { return note_; }

 private:
  void FolderShown(const QString& folder);
  void UseFilter(const QString& shown);

  std::vector<FileFilter> filters_;
  QStringList nameFilters_;
  PatternFilter* filter_ = nullptr;
  QLabel* note_ = nullptr;
};

}  // namespace ramulo::qt
