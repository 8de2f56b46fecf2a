#pragma once
// The left half of the main window: the command buttons (BtnAdd, BtnStartConvert, BtnClear),
// the list of source pages ListViewFiles with its three columns (file, size, folder), the
// count label and the hint shown while the list is empty. Adding reads each file's header;
// the multi-page prompt, drag and drop, sorting and the list commands build on this class.

#include <QWidget>
#include <filesystem>
#include <vector>

#include "app/shell/message_table.h"
#include "engine/batch_run.h"

class QLabel;
class QTreeWidget;

namespace pelmora {

class SkinButton;

class SourceListPanel : public QWidget {
  Q_OBJECT
 public:
  SourceListPanel(const MessageTable& messages, QWidget* parent);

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

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const MessageTable& messages_;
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
