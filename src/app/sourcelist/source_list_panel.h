#pragma once
// The left half of the main window: the command buttons (BtnAdd, BtnStartConvert, BtnClear),
// the list of source pages ListViewFiles with its three columns (file, size, folder), the
// count label and the hint shown while the list is empty; adding files through the open
// dialog, the multi-page prompt and drag and drop; sorting, selecting and removing rows.
//
// Adding reads the file headers on worker threads and appends the rows in the order given.
// Adds run one after another: an add asked for while another runs (a drop, a second dialog)
// waits in a queue, so two adds never interleave.

#include <QStringList>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <map>
#include <vector>

#include "app/shell/message_table.h"
#include "app/sourcelist/header_reader.h"
#include "app/sourcelist/source_item.h"
#include "app/sourcelist/source_list_model.h"
#include "engine/batch_run.h"
#include "settings/convert_settings.h"

class QLabel;
class QMenu;
class QAction;
class QCheckBox;
class QTimer;

namespace pelmora {

class SkinButton;
class SourceListView;
class UiServices;

class SourceListPanel : public QWidget {
  Q_OBJECT
 public:
  // settings gives the last source folder (CurPath), which the open dialog starts in and keeps.
  SourceListPanel(const MessageTable& messages, UiServices& services, ConvertSettings& settings,
                  QWidget* parent);
  ~SourceListPanel() override;

  // The language the dialogs of the panel (the multi-page prompt) are styled for.
  void setDialogLanguage(const QString& language, const std::filesystem::path& appFolder);

  // --- Adding ---
  // The open dialog (BtnAdd and the Insert key); refused files are told in one message.
  void onAddClicked();
  // The folder dialog (BtnAddFolder): the pictures of the chosen folder are added, with those of
  // its sub-folders when CheckBoxSubfolders is ticked.
  void onAddFolderClicked();
  // Adds the pictures a reader takes in folder (and, with withSubfolders, in its tree, each row
  // keeping the sub-folder it came from for the output), in path order.
  void addFolder(const QString& folder, bool withSubfolders);
  QCheckBox* subfoldersCheckBox() const { return subfolders_; }
  // Queues an add of paths; initialPage is the 0-based page the multi-page prompt proposes
  // when exactly one file with several pages is given. Returns at once; addFinished tells the
  // number of files or pages that were not added (duplicates and unreadable ones).
  void queueFiles(const QStringList& paths, int initialPage);
  // Adds the first page of each path, without the multi-page prompt, and waits for the add
  // (and any add queued before it) to finish; returns how many were refused.
  int addFiles(const std::vector<std::filesystem::path>& paths);
  // Queues an add of rows with their pages as given (the list kept from the last session);
  // nothing is asked and nothing told.
  void restoreRows(const std::vector<SourceRow>& rows);
  // A row with exactly this full path (letter case counts) and page exists.
  bool isDuplicateSource(const QString& path, int pageIndex) const;
  // Paths dropped on the list: those with a reader for their extension are queued for an add
  // 10 ms later (failures are not told); folders and everything else are ignored. Returns how
  // many were taken.
  int filesDropped(const QStringList& paths);
  const QStringList& pendingFiles() const { return pendingFiles_; }
  // Stops the running add after the pages read so far; rows already added stay.
  void cancelAdding();
  // No add is running, queued or waiting for its timer.
  bool isIdle() const;
  // Processes events until isIdle().
  void waitForIdle();

  // --- The rows ---
  // The rows selected now, in list order.
  std::vector<SourceItemPtr> selectedItems() const;
  int selectedCount() const;
  int rowCount() const;
  std::vector<SourceRow> rows() const;
  const SourceListModel& model() const { return *model_; }
  // Releases every row (shutdown); stops a running add and forgets queued ones.
  void clear();
  // Refreshes the count label and the empty-list hint.
  void updateListInfo();

  // --- List commands ---
  // While the preview loads a row, nothing can be removed.
  void setPreviewBusy(bool busy) { previewBusy_ = busy; }
  bool previewBusy() const { return previewBusy_; }
  void onHeaderClicked(int column);
  int sortColumn() const { return sortColumn_; }
  bool sortAscending() const { return sortAscending_; }
  // Enables the items of PopupMenuList, and of PopupMenuDel, for the rows and selection now.
  void updateListMenu();
  void onClearClicked();
  void onSelectAllClicked();
  void onSelectNoneClicked();
  void onInvertSelectionClicked();
  void onRemoveAllClicked();
  void onRemoveSelectedClicked();
  // The Delete key: "remove selected" when it can run now; the Insert key: the open dialog.
  void onDeletePressed();

  SkinButton* addButton() const { return btnAdd_; }
  SkinButton* addFolderButton() const { return btnAddFolder_; }
  SkinButton* startButton() const { return btnStart_; }
  SkinButton* clearButton() const { return btnClear_; }
  QWidget* buttonPanel() const { return panelBtns_; }
  QWidget* listArea() const { return panelLeft_; }
  SourceListView* listView() const { return list_; }
  QMenu* listMenu() const { return popupMenuList_; }
  QMenu* deleteMenu() const { return popupMenuDel_; }

 signals:
  // The selection changed (the preview follows it).
  void selectionChanged();
  // Rows were removed; their records stay valid as long as someone holds them.
  void rowsRemoved(const std::vector<SourceItemPtr>& removed);
  // An add ended (also when it was cancelled or added nothing).
  void addFinished(int failures);
  // Every queued add has ended.
  void idle();
  // The opening state: shown with its text and the number of pages to read, updated with the
  // number read so far, hidden at the end of each add.
  void openingShown(const QString& text, int total);
  void openingProgress(const QString& text, int done);
  void openingHidden();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct AddJob {
    QStringList paths;
    std::vector<int> pages;  // when not empty: the page of each path, nothing asked
    // The output sub-folder of each path found in a folder's tree, by path.
    std::map<QString, std::filesystem::path> subfolders;
    QStringList unreadable;  // told with the files the add refuses (folders that cannot be read)
    int initialPage = 0;
    bool askPages = true;     // one file with several pages asks which to add
    bool report = false;      // refused files are told in a message
    bool keepResult = false;  // addFiles waits for the failure count
    int id = 0;
  };

  int enqueue(AddJob job);
  void scheduleNext();
  void startNext();
  // The pages to read for the job, after the multi-page question; false when it was cancelled.
  bool planTasks();
  void onHeadersReady(int first, const std::vector<std::optional<PageHeader>>& headers);
  void finishJob();
  void onAddTimer();
  void onSelectionChanged();
  std::vector<RowSpan> selectedSpans() const;
  bool removalAllowed() const;
  // Asks, then removes every row or the selected ones.
  void removeRows(bool selectedOnly);

  const MessageTable& messages_;
  UiServices& services_;
  ConvertSettings& settings_;
  QString language_;
  std::filesystem::path appFolder_;
  bool previewBusy_ = false;
  int sortColumn_ = -1;
  bool sortAscending_ = true;

  // Adding.
  std::deque<AddJob> queue_;
  bool jobActive_ = false;
  bool startScheduled_ = false;
  int nextJobId_ = 1;
  AddJob job_;
  std::vector<HeaderTask> tasks_;
  int failures_ = 0;
  QStringList refused_;  // files (or pages of them) not added by the running job
  int done_ = 0;
  std::vector<std::pair<int, int>> results_;  // job id, failures: for addFiles
  QString lastFolder_;                        // rows of one folder share its text
  QStringList pendingFiles_;
  QTimer* timerAddFiles_;
  HeaderReader* reader_;

  // Removing: selection signals are gathered into one.
  bool removing_ = false;

  SourceListModel* model_;
  QWidget* panelBtns_;
  QWidget* panelLeft_;
  SkinButton* btnAdd_;
  SkinButton* btnAddFolder_;
  QCheckBox* subfolders_;
  SkinButton* btnStart_;
  SkinButton* btnClear_;
  SourceListView* list_;
  QWidget* bottom_;
  QLabel* labelItems_;
  QLabel* listInfo_;
  // Covers the disabled list during an add: disabled widgets get no drops, this one does.
  QWidget* dropShield_;
  QMenu* popupMenuList_;
  QMenu* popupMenuDel_;
  QAction* pmSelAll_;
  QAction* pmSelNone_;
  QAction* pmSelD_;
  QAction* pmDelAll_;
  QAction* pmDelSel_;
  QAction* pmTopDelAll_;
  QAction* pmTopDelSel_;
};

}  // namespace pelmora
