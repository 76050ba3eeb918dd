#include "qt_open_file_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

namespace ramulo::qt {

namespace {

// Entries carry their absolute path and whether they are a folder.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;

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

OpenFileDialog::OpenFileDialog(QWidget* parent, const QString& folder, const std::string& filter)
    : QDialog(parent), filters_(ParseFileFilter(filter)), nameFilters_(qt::NameFilters(filter)) {
  setWindowTitle(QStringLiteral("Open"));
  folderField_ = new QLineEdit(this);
  folderField_->setObjectName(QStringLiteral("folder"));
  folderField_->setReadOnly(true);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("entries"));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("fileName"));
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("fileType"));
  type_->addItems(nameFilters_);
  auto* buttons = new QDialogButtonBox(this);
  open_ = buttons->addButton(QStringLiteral("Open"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  open_->setDefault(true);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Look in:"), this), 0, 0);
  grid->addWidget(folderField_, 0, 1);
  grid->addWidget(list_, 1, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("File name:"), this), 2, 0);
  grid->addWidget(name_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Files of type:"), this), 3, 0);
  grid->addWidget(type_, 3, 1);
  grid->addWidget(buttons, 4, 0, 1, 2);
  resize(520, 380);

  connect(open_, &QPushButton::clicked, this, &OpenFileDialog::Open);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemActivated, this, &OpenFileDialog::Activated);
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (item != nullptr && !item->data(kFolderRole).toBool()) name_->setText(item->text());
  });
  connect(type_, &QComboBox::currentIndexChanged, this, [this] { List(); });
  SetDirectory(folder);
}

void OpenFileDialog::SetDirectory(const QString& folder) {
  folder_ = QDir::cleanPath(QDir(folder).absolutePath());
  folderField_->setText(QDir::toNativeSeparators(folder_));
  List();
}

void OpenFileDialog::List() {
  list_->clear();
  const QDir dir(folder_);
  const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
  for (const QFileInfo& info : dir.entryInfoList(QDir::AllDirs | QDir::NoDot, order)) {
    auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DirIcon), info.fileName(), list_);
    item->setData(kPathRole, info.absoluteFilePath());
    item->setData(kFolderRole, true);
  }
  QStringList patterns;
  const int type = type_->currentIndex();
  if (type >= 0 && static_cast<std::size_t>(type) < filters_.size()) {
    for (const std::string& p : filters_[static_cast<std::size_t>(type)].patterns) {
      patterns << QString::fromStdString(p);
    }
  }
  for (const QFileInfo& info : dir.entryInfoList(patterns, QDir::Files, order)) {
    auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_FileIcon), info.fileName(), list_);
    item->setData(kPathRole, info.absoluteFilePath());
    item->setData(kFolderRole, false);
  }
}

void OpenFileDialog::SelectFile(const QString& path) {
  const QFileInfo info(QDir(folder_), path);
  SetDirectory(info.absolutePath());
  name_->setText(info.fileName());
}

void OpenFileDialog::Open() {
  const QString typed = name_->text();
  if (typed.isEmpty()) return;
  const QFileInfo info(QDir(folder_), typed);
  if (info.isDir()) {
    SetDirectory(info.absoluteFilePath());
    name_->clear();
    return;
  }
  selected_ = QDir::cleanPath(info.absoluteFilePath());
  accept();
}

void OpenFileDialog::Activated(QListWidgetItem* item) {
  if (item->data(kFolderRole).toBool()) {
    SetDirectory(item->data(kPathRole).toString());
    name_->clear();
    return;
  }
  name_->setText(item->text());
  Open();
}

}  // namespace ramulo::qt
