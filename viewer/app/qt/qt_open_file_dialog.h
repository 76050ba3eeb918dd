// The open-file dialog of the Qt binding. Qt's own file dialog reads and
// rewrites a settings file of the user's (its folder history, last folder
// and view state) whenever it is made or closed; this one keeps nothing
// between runs: it lists one folder at a time, starting where it is told.
// Its parts are named "folder", "entries", "fileName" and "fileType".
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "app/file_filter.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ramulo::qt {

/// Qt name filters ("text (patterns)") for a "text|pattern||" filter.
QStringList NameFilters(const std::string& filter);

class OpenFileDialog : public QDialog {
  Q_OBJECT

 public:
  /// Starts in folder, with the entries of filter ("text|pattern||") to
  /// choose from; the first one applies.
  OpenFileDialog(QWidget* parent, const QString& folder, const std::string& filter);

  /// The filters as the dialog shows them.
  QStringList NameFilters() const { return nameFilters_; }
  /// The folder listed, as an absolute path.
  QString Directory() const { return folder_; }
  /// Lists the folder of path and puts its file name into the name field.
  void SelectFile(const QString& path);
  /// The chosen file, absolute, once the dialog was accepted.
  QString SelectedFile() const { return selected_; }
  QPushButton* OpenButton() const { return open_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void SetDirectory(const QString& folder);
  void List();
  /// The Open button and Enter: a folder is entered, anything else is taken
  /// as it stands (relative to the folder listed), whether or not it exists.
  void Open();
  void Activated(QListWidgetItem* item);

  std::vector<FileFilter> filters_;
  QStringList nameFilters_;
  QString folder_;
  QString selected_;
  QLineEdit* folderField_ = nullptr;
  QListWidget* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* type_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace ramulo::qt
