#pragma once
// The left half of the main window: the command buttons (BtnAdd, BtnStartConvert, BtnClear),
// the list of source pages ListViewFiles with its three columns (file, size, folder), the
// count label and the hint shown while the list is empty. Adding reads each file's header;
// the multi-page prompt, drag and drop, sorting and the list commands build on this class.

#include <QWidget>
#include <filesystem>
#include <vector>

#include "app/shell/message_table.h"
#include "app/sourcelist/source_item.h"
#include "engine/batch_run.h"
#include "settings/convert_settings.h"

class QLabel;
class QTreeWidget;

namespace pelmora {

class SkinButton;
class UiServices;

class SourceListPanel : public QWidget {
  Q_OBJECT
 public:
  // settings gives the last source folder (CurPath), which the open dialog starts in and keeps.
  SourceListPanel(const MessageTable& messages, UiServices& services, ConvertSettings& settings,
                  QWidget* parent);

  // The open dialog (BtnAdd and the Insert key).
  void BtnAddClick();
  // The rows selected now, in list order.
  std::vector<SourceItemPtr> selectedItems() const;
  // While the preview loads a row, nothing can be removed.
  void setPreviewBusy(bool busy) { previewBusy_ = busy; }

  // Adds one row per path (the first page of each); returns how many were refused (unreadable
  // or already listed).
  int addFiles(const std::vector<std::filesystem::path>& paths);
  void clear();
  int rowCount() const;
  std::vector<SourceRow> rows() const;
  // Refreshes the count label and the empty-list hint.
  void UpdateListInfo();

  SkinButton* addButton() const { return btnAdd_; }
  SkinButton* startButton() const { return btnStart_; }
  SkinButton* clearButton() const { return btnClear_; }
  QWidget* buttonPanel() const { return panelBtns_; }
  QWidget* listArea() const { return panelLeft_; }

 signals:
  // The selection changed (the preview follows it).
  void selectionChanged();
  // Rows were removed; their records stay valid as long as someone holds them.
  void rowsRemoved(const std::vector<SourceItemPtr>& removed);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const MessageTable& messages_;
  UiServices& services_;
  ConvertSettings& settings_;
  bool previewBusy_ = false;
  QWidget* panelBtns_;
  QWidget* panelLeft_;
  SkinButton* btnAdd_;
  SkinButton* btnStart_;
  SkinButton* btnClear_;
  QTreeWidget* list_;
  QWidget* bottom_;
  QLabel* labelItems_;
  QLabel* listInfo_;
};

}  // namespace pelmora
