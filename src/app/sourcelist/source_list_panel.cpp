#include "app/sourcelist/source_list_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include "app/shell/skin.h"
#include "app/shell/ui_services.h"
#include "decoders/image_input.h"
#include "decoders/open_filter.h"
#include "decoders/reader_registry.h"
#include "image/error.h"
#include "image/file_helpers.h"

namespace pelmora {

namespace {
constexpr int kPageRole = Qt::UserRole + 1;
constexpr int kPanelBtnsHeight = 66;
constexpr int kBottomHeight = 28;

SkinButton* bigButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new SkinButton(parent);
  b->setObjectName(name);
  b->setFaces("Btn100", "Btn100H");
  b->setFixedSize(110, 34);
  b->setText(text);
  return b;
}
}  // namespace

SourceListPanel::SourceListPanel(const MessageTable& messages, UiServices& services,
                                 ConvertSettings& settings, QWidget* parent)
    : QWidget(parent), messages_(messages), services_(services), settings_(settings) {
  panelBtns_ = new QWidget(this);
  panelBtns_->setObjectName("PanelBtns");
  btnAdd_ = bigButton(panelBtns_, "BtnAdd", "添加源图");
  btnAdd_->move(12, 16);
  btnStart_ = bigButton(panelBtns_, "BtnStartConvert", "开始转换");
  btnStart_->move(134, 16);
  btnClear_ = bigButton(panelBtns_, "BtnClear", "×");
  btnClear_->setFixedSize(34, 34);
  btnClear_->setToolTip("清除列表");
  btnClear_->move(256, 16);

  panelLeft_ = new QWidget(this);
  panelLeft_->setObjectName("PanelLeft");
  list_ = new QTreeWidget(panelLeft_);
  list_->setObjectName("ListViewFiles");
  list_->setColumnCount(3);
  list_->setHeaderLabels({"文件", "尺寸", "路径"});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setUniformRowHeights(true);
  list_->header()->resizeSection(0, 150);
  list_->header()->resizeSection(1, 120);
  list_->header()->setStretchLastSection(true);
  bottom_ = new QWidget(panelLeft_);
  bottom_->setObjectName("PanelLeftBottom");
  labelItems_ = new QLabel(bottom_);
  labelItems_->setObjectName("LabelItems");
  listInfo_ = new QLabel("点击“添加源图”或拖动图片文件到这里", list_->viewport());
  listInfo_->setObjectName("PanelListInfo");
  listInfo_->setAlignment(Qt::AlignCenter);
  listInfo_->setStyleSheet("background: white; color: silver;");
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &SourceListPanel::UpdateListInfo);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &SourceListPanel::selectionChanged);
  connect(btnAdd_, &QAbstractButton::clicked, this, &SourceListPanel::BtnAddClick);
  connect(btnClear_, &QAbstractButton::clicked, this, &SourceListPanel::clear);
  UpdateListInfo();
}

int SourceListPanel::addFiles(const std::vector<std::filesystem::path>& paths) {
  int refused = 0;
  for (const auto& path : paths) {
    const QString folder =
        QString::fromStdString(WithTrailingSeparator(path.parent_path().string()));
    const QString name = QString::fromStdString(path.filename().string());
    bool duplicate = false;
    for (int i = 0; i < list_->topLevelItemCount() && !duplicate; ++i) {
      const QTreeWidgetItem* it = list_->topLevelItem(i);
      duplicate = it->text(2) + it->text(0) == folder + name && it->data(0, kPageRole).toInt() == 0;
    }
    if (duplicate) {
      ++refused;
      continue;
    }
    try {
      const ImageInfo info = ImageInput::readInfo(path, 0);
      auto* item = new QTreeWidgetItem(list_);
      item->setText(0, name);
      item->setText(1, QString::fromStdString(SizeText(info)));
      item->setText(2, folder);
      item->setData(0, kPageRole, 0);
    } catch (const std::exception&) {
      ++refused;
    }
  }
  UpdateListInfo();
  return refused;
}

namespace {
// Qt wants "Description (*.a *.b)" entries separated by ";;".
QString qtOpenFilter(const MessageTable& messages) {
  const std::string filter =
      BuildOpenFilter(ReaderRegistry::instance(), messages[Msg::AllImages].toStdString(),
                      messages[Msg::AllFiles].toStdString());
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i + 1].isEmpty()) continue;
    QString description = parts[i];
    const qsizetype paren = description.indexOf(" (");
    if (paren >= 0) description.truncate(paren);
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    entries << QString("%1 (%2)").arg(description, patterns.trimmed());
  }
  return entries.join(";;");
}
}  // namespace

void SourceListPanel::BtnAddClick() {
  const QStringList files = services_.openFiles(this, messages_[Msg::Open],
                                                QString::fromStdString(settings_.CurPath.string()),
                                                qtOpenFilter(messages_));
  if (files.isEmpty()) return;
  std::vector<std::filesystem::path> paths;
  for (const QString& f : files) paths.emplace_back(f.toStdString());
  settings_.CurPath = paths.front().parent_path();
  if (addFiles(paths) > 0)
    services_.message(this, messages_[Msg::HasErrFile], messages_[Msg::Info],
                      MessageIcon::Information);
}

std::vector<SourceItemPtr> SourceListPanel::selectedItems() const {
  return {};
}

void SourceListPanel::clear() {
  list_->clear();
  UpdateListInfo();
}

int SourceListPanel::rowCount() const {
  return list_->topLevelItemCount();
}

std::vector<SourceRow> SourceListPanel::rows() const {
  std::vector<SourceRow> rows;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = list_->topLevelItem(i);
    rows.push_back({std::filesystem::path((it->text(2) + it->text(0)).toStdString()),
                    it->data(0, kPageRole).toInt()});
  }
  return rows;
}

void SourceListPanel::UpdateListInfo() {
  QString text = messages_[Msg::ListInfo];
  text.replace("%1", QString::number(rowCount()));
  text.replace("%2", QString::number(list_->selectedItems().size()));
  labelItems_->setText(text);
  labelItems_->adjustSize();
  listInfo_->setVisible(rowCount() == 0);
}

void SourceListPanel::resizeEvent(QResizeEvent*) {
  panelBtns_->setGeometry(0, 0, width(), kPanelBtnsHeight);
  panelLeft_->setGeometry(0, kPanelBtnsHeight, width(), height() - kPanelBtnsHeight);
  list_->setGeometry(0, 0, panelLeft_->width(), panelLeft_->height() - kBottomHeight);
  bottom_->setGeometry(0, panelLeft_->height() - kBottomHeight, panelLeft_->width(), kBottomHeight);
  labelItems_->move(8, (kBottomHeight - labelItems_->height()) / 2);
  listInfo_->setGeometry(list_->viewport()->rect());
}

}  // namespace pelmora
