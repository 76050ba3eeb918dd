#include "qt_open_file_dialog.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>

#include <filesystem>
#include <system_error>

#include "app/file_filter.h"

namespace ramulo::qt {

namespace {

QTemporaryDir* g_settingsFolder = nullptr;

void RemoveSettingsFolder() {
  delete g_settingsFolder;  // removes the folder with what Qt wrote into it
  g_settingsFolder = nullptr;
}

KindIcons* g_icons = nullptr;

// One provider for every dialog: the file model's lister thread may still
// use it while a dialog goes, so it lives as long as the application.
KindIcons* Icons() {
  if (g_icons == nullptr) {
    g_icons = new KindIcons;
    qAddPostRoutine([] {
      delete g_icons;
      g_icons = nullptr;
    });
  }
  return g_icons;
}

// Qt's dialog reads its settings while it is constructed.
QWidget* WithPrivateSettings(QWidget* parent) {
  KeepUserSettingsPrivate();
  return parent;
}

}  // namespace

QStringList NameFilters(const std::string& filter) {
  QStringList filters;
  for (const FileFilter& entry : ParseFileFilter(filter)) {
    QStringList patterns;
    for (const std::string& p : entry.patterns) patterns << QString::fromStdString(p);
    QString text = QString::fromStdString(entry.text);
    // Shown as Qt shows filters: the patterns in the text's last parentheses.
    const QString spaced = "(" + patterns.join(' ') + ")";
    const QString semicolons = "(" + patterns.join(';') + ")";
    if (!text.endsWith(spaced) && !text.endsWith(semicolons)) text += " " + spaced;
    else if (text.endsWith(semicolons)) text = text.left(text.size() - semicolons.size()) + spaced;
    filters << text;
  }
  return filters;
}

void KeepUserSettingsPrivate() {
  if (g_settingsFolder != nullptr) return;
  g_settingsFolder = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/ramulo-settings-XXXXXX"));
  // Without a temporary folder, a path under a file: nothing can be written there.
  const QString path = g_settingsFolder->isValid() ? g_settingsFolder->path() : QStringLiteral("/dev/null/ramulo");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
  qAddPostRoutine(&RemoveSettingsFolder);
}

KindIcons::KindIcons()
    : folder_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      file_(QApplication::style()->standardIcon(QStyle::SP_FileIcon)) {}

QIcon KindIcons::icon(IconType type) const { return type == Folder ? folder_ : file_; }

QIcon KindIcons::icon(const QFileInfo& info) const { return info.isDir() ? folder_ : file_; }

QString KindIcons::type(const QFileInfo& info) const {
  if (info.isDir()) return QStringLiteral("Folder");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
}

PatternFilter::PatternFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

void PatternFilter::SetPatterns(const std::vector<std::string>& patterns) {
  patterns_.clear();
  for (const std::string& p : patterns) {
    // As the platform's dialog matches them: whatever the case.
    patterns_.push_back(QRegularExpression::fromWildcard(QString::fromStdString(p), Qt::CaseInsensitive));
    patterns_.back().optimize();
  }
  invalidateFilter();
}

bool PatternFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (files == nullptr) return true;
  const QModelIndex index = files->index(row, 0, parent);
  if (files->isDir(index)) return true;
  const QString name = files->fileName(index);
  for (const QRegularExpression& p : patterns_) {
    if (p.match(name).hasMatch()) return true;
  }
  return patterns_.empty();
}

bool PatternFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // The file model keeps its rows sorted (folders first, names in natural
  // order); the proxy keeps that order and only drops rows.
  return left.row() < right.row();
}

QString FolderUnreadableReason(const QString& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
  if (!error) return {};
  return QString::fromStdString(error.message());
}

OpenFileDialog::OpenFileDialog(QWidget* parent, const QString& folder, const std::string& filter)
    : QFileDialog(WithPrivateSettings(parent)),
      filters_(ParseFileFilter(filter)),
      nameFilters_(ramulo::qt::NameFilters(filter)) {
  setWindowTitle(QStringLiteral("Open"));
  // Qt's own widgets: the same dialog on every desktop, and one whose
  // settings go where KeepUserSettingsPrivate sent them.
  setOption(QFileDialog::DontUseNativeDialog, true);
  // Nothing is created, renamed or deleted from a dialog that only opens.
  setOption(QFileDialog::ReadOnly, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  // A name is taken as typed, whether or not the file exists, and gets no
  // default extension.
  setFileMode(QFileDialog::AnyFile);
  setDefaultSuffix(QString());
  // Qt's file model compiles each name filter anew for every entry it
  // checks, on the program's thread: 20,000 entries stall it for a second.
  // The model gets no name filter; the proxy matches precompiled patterns.
  setIconProvider(Icons());
  filter_ = new PatternFilter(this);
  setProxyModel(filter_);
  setNameFilters(nameFilters_);
  connect(this, &QFileDialog::filterSelected, this, &OpenFileDialog::UseFilter);
  UseFilter(selectedNameFilter());

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("folderNote"));
  note_->setWordWrap(true);
  note_->hide();
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addWidget(note_, grid->rowCount(), 0, 1, grid->columnCount());
  }
  if (auto* model = findChild<QFileSystemModel*>()) {
    connect(model, &QFileSystemModel::rootPathChanged, this, &OpenFileDialog::FolderShown);
  }
  setDirectory(QDir(folder).absolutePath());
  FolderShown(Directory());
  if (QLineEdit* name = NameField()) {
    // Typing starts in the name field as soon as the dialog shows.
    setFocusProxy(name);
    name->setFocus();
  }
}

void OpenFileDialog::UseFilter(const QString& shown) {
  if (auto* model = findChild<QFileSystemModel*>()) model->setNameFilters({});
  const qsizetype index = nameFilters_.indexOf(shown);
  filter_->SetPatterns(index >= 0 && static_cast<std::size_t>(index) < filters_.size()
                           ? filters_[static_cast<std::size_t>(index)].patterns
                           : std::vector<std::string>{});
}

void OpenFileDialog::FolderShown(const QString& folder) {
  const QString reason = FolderUnreadableReason(folder);
  if (reason.isEmpty()) {
    note_->hide();
    note_->clear();
    return;
  }
  note_->setText(QStringLiteral("The folder %1 cannot be read (%2). Go back or up a folder, or type another path.")
                     .arg(QDir::toNativeSeparators(folder), reason));
  note_->show();
}

void OpenFileDialog::SelectFile(const QString& path) {
  const QFileInfo info(QDir(Directory()), path);
  setDirectory(info.absolutePath());
  selectFile(info.fileName());
}

QString OpenFileDialog::SelectedFile() const {
  if (result() != QDialog::Accepted) return {};
  const QStringList files = selectedFiles();
  return files.isEmpty() ? QString() : QDir::cleanPath(files.front());
}

QPushButton* OpenFileDialog::OpenButton() const {
  auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  return box != nullptr ? box->button(QDialogButtonBox::Open) : nullptr;
}

QPushButton* OpenFileDialog::CancelButton() const {
  auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  return box != nullptr ? box->button(QDialogButtonBox::Cancel) : nullptr;
}

QLineEdit* OpenFileDialog::NameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

}  // namespace ramulo::qt
