/*
 * Builds the left panel (command buttons, source list, count label and empty-list hint) and runs
 * adds of files one job at a time. An add goes enqueue, then scheduleNext, then startNext from the
 * event loop. startNext plans the pages with planTasks, asking about multi-page files, then
 * disables the list and hands the tasks to the header reader. The reader's ready batches become
 * rows in onHeadersReady, and its finished signal reaches finishJob, which re-enables the list,
 * reports refused files and schedules the next job. job_, tasks_, failures_, refused_ and done_
 * belong to the running job and are reset by startNext; drops arrive through the event filter and
 * are gathered by a short timer before being queued.
 */
#include "app/sourcelist/source_list_panel.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/shell_helpers.h"
#include "app/shell/skin.h"
#include "app/shell/ui_services.h"
#include "app/sourcelist/multi_sel_dialog.h"
#include "app/sourcelist/source_list_view.h"
#include "decoders/image_input.h"
#include "decoders/open_filter.h"
#include "decoders/reader_registry.h"
#include "engine/source_folders.h"

namespace pelmora {

namespace {
constexpr int kPanelBtnsHeight = 66;
constexpr int kBottomHeight = 28;

// Makes a skinned command button with the faces Btn100 and Btn100H, the given object name and a
// 110x34 minimum size.
SkinButton* bigButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new SkinButton(parent);
  b->setObjectName(name);
  b->setFaces("Btn100", "Btn100H");
  b->setText(text);
  b->setMinimumSize(110, 34);
  return b;
}

// Adds an action with the given text and object name; the caller keeps the pointer to enable and
// connect it.
QAction* menuItem(QMenu* menu, const char* name, const QString& text) {
  QAction* a = menu->addAction(text);
  a->setObjectName(name);
  return a;
}

// Qt wants "Description (*.a *.b)" entries separated by ";;".
QString qtOpenFilter(const MessageTable& messages) {
  // The filter string is split at '|' into description and pattern pairs. The i + 1 bound drops a
  // trailing odd element, and a pair with no patterns is skipped. Any " (...)" in the description
  // is cut and rebuilt from the patterns, with ';' turned to spaces, so "PNG (*.png)" and
  // "*.png;*.apng" become "PNG (*.png *.apng)".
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

std::filesystem::path toPath(const QString& path) {
  return std::filesystem::path(path.toStdString());
}
}  // namespace

SourceListPanel::SourceListPanel(const MessageTable& messages, UiServices& services,
                                 ConvertSettings& settings, QWidget* parent)
    : QWidget(parent), messages_(messages), services_(services), settings_(settings) {
  panelBtns_ = new QWidget(this);
  panelBtns_->setObjectName("PanelBtns");
  btnAdd_ = bigButton(panelBtns_, "BtnAdd", "添加源图");
  btnAddFolder_ = bigButton(panelBtns_, "BtnAddFolder", "添加文件夹");
  btnStart_ = bigButton(panelBtns_, "BtnStartConvert", "开始转换");
  btnClear_ = bigButton(panelBtns_, "BtnClear", "×");
  btnClear_->setMinimumWidth(34);
  btnClear_->setToolTip("清除列表");
  auto* buttons = new QHBoxLayout(panelBtns_);
  buttons->setContentsMargins(12, 16, 12, 16);
  buttons->setSpacing(12);
  buttons->addWidget(btnAdd_);
  buttons->addWidget(btnAddFolder_);
  buttons->addWidget(btnStart_);
  buttons->addWidget(btnClear_);
  buttons->addStretch(1);

  // panelLeft_ holds the list and the count row; during an add startNext disables it and
  // panelBtns_, not the panel itself.
  panelLeft_ = new QWidget(this);
  panelLeft_->setObjectName("PanelLeft");
  model_ = new SourceListModel(this);
  list_ = new SourceListView(panelLeft_);
  list_->setModel(model_);
  list_->header()->resizeSection(SourceListModel::NameColumn, 150);
  // The size column is as wide as its widest text ("12000x9000  48bit"), so it is never cut;
  // the name column starts wide enough for common names, and the full path is its tooltip.
  list_->header()->setSectionResizeMode(SourceListModel::SizeColumn, QHeaderView::ResizeToContents);
  bottom_ = new QWidget(panelLeft_);
  bottom_->setObjectName("PanelLeftBottom");
  labelItems_ = new QLabel(bottom_);
  labelItems_->setObjectName("LabelItems");
  auto* bottomRow = new QHBoxLayout(bottom_);
  bottomRow->setContentsMargins(8, 4, 8, 4);
  bottomRow->addWidget(labelItems_);
  bottomRow->addStretch(1);
  subfolders_ = new QCheckBox("包含子文件夹", bottom_);
  subfolders_->setObjectName("CheckBoxSubfolders");
  subfolders_->setChecked(true);
  bottomRow->addWidget(subfolders_);
  auto* leftColumn = new QVBoxLayout(panelLeft_);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(0);
  leftColumn->addWidget(list_, 1);
  leftColumn->addWidget(bottom_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(panelBtns_);
  column->addWidget(panelLeft_, 1);
  // A child of the viewport, so it paints over the empty list; eventFilter keeps it at the
  // viewport's size and updateListInfo shows it only while there are no rows.
  listInfo_ = new QLabel("点击“添加源图”或拖动图片文件到这里", list_->viewport());
  listInfo_->setObjectName("PanelListInfo");
  listInfo_->setAlignment(Qt::AlignCenter);
  listInfo_->setWordWrap(true);
  listInfo_->setStyleSheet("background: white; color: silver;");
  // A child of the panel, not of panelLeft_, so it stays enabled while panelLeft_ is disabled;
  // startNext lays it over panelLeft_ and raises it.
  dropShield_ = new QWidget(this);
  dropShield_->setObjectName("PanelDropShield");
  dropShield_->hide();
  // Drops are taken by the panel itself, also while an add keeps the list disabled.
  for (QWidget* target : {list_->viewport(), static_cast<QWidget*>(listInfo_), dropShield_}) {
    target->setAcceptDrops(true);
    target->installEventFilter(this);
  }

  popupMenuList_ = new QMenu(this);
  popupMenuList_->setObjectName("PopupMenuList");
  pmSelAll_ = menuItem(popupMenuList_, "PM_SelAll", "全部选择");
  pmSelNone_ = menuItem(popupMenuList_, "PM_SelNone", "全部不选择");
  pmSelD_ = menuItem(popupMenuList_, "PM_SelD", "反向选择");
  popupMenuList_->addSeparator()->setObjectName("N8");
  pmDelAll_ = menuItem(popupMenuList_, "PM_DelAll", "移除所有");
  pmDelSel_ = menuItem(popupMenuList_, "PM_DelSel", "移除选择");
  popupMenuDel_ = new QMenu(this);
  popupMenuDel_->setObjectName("PopupMenuDel");
  pmTopDelAll_ = menuItem(popupMenuDel_, "PM_TopDelAll", "移除所有");
  pmTopDelSel_ = menuItem(popupMenuDel_, "PM_TopDelSel", "移除选择");

  // Single-shot: each filesDropped restarts it, so files dropped less than 10 ms apart are
  // gathered into one add by onAddTimer.
  timerAddFiles_ = new QTimer(this);
  timerAddFiles_->setObjectName("TimerAddFiles");
  timerAddFiles_->setSingleShot(true);
  timerAddFiles_->setInterval(10);
  reader_ = new HeaderReader(this);

  // An empty message keeps the model's built-in format.
  if (!messages_[Msg::PageOf].isEmpty()) model_->setPageFormat(messages_[Msg::PageOf]);
  if (!messages_[Msg::Frames].isEmpty()) model_->setFramesFormat(messages_[Msg::Frames]);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &SourceListPanel::onSelectionChanged);
  connect(list_->header(), &QHeaderView::sectionClicked, this, &SourceListPanel::onHeaderClicked);
  // The menu items are enabled for the rows and selection at the moment of the click.
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    updateListMenu();
    popupMenuList_->popup(list_->viewport()->mapToGlobal(at));
  });
  connect(list_, &SourceListView::deletePressed, this, &SourceListPanel::onDeletePressed);
  connect(list_, &SourceListView::insertPressed, this, &SourceListPanel::onAddClicked);
  connect(btnAdd_, &QAbstractButton::clicked, this, &SourceListPanel::onAddClicked);
  connect(btnAddFolder_, &QAbstractButton::clicked, this, &SourceListPanel::onAddFolderClicked);
  connect(btnClear_, &QAbstractButton::clicked, this, &SourceListPanel::onClearClicked);
  connect(pmSelAll_, &QAction::triggered, this, &SourceListPanel::onSelectAllClicked);
  connect(pmSelNone_, &QAction::triggered, this, &SourceListPanel::onSelectNoneClicked);
  connect(pmSelD_, &QAction::triggered, this, &SourceListPanel::onInvertSelectionClicked);
  // The context menu and the clear-button menu share the same two removal slots.
  for (QAction* a : {pmDelAll_, pmTopDelAll_})
    connect(a, &QAction::triggered, this, &SourceListPanel::onRemoveAllClicked);
  for (QAction* a : {pmDelSel_, pmTopDelSel_})
    connect(a, &QAction::triggered, this, &SourceListPanel::onRemoveSelectedClicked);
  connect(timerAddFiles_, &QTimer::timeout, this, &SourceListPanel::onAddTimer);
  connect(reader_, &HeaderReader::ready, this, &SourceListPanel::onHeadersReady);
  // ready delivers header batches while a job runs; finished ends the running job.
  connect(reader_, &HeaderReader::finished, this, &SourceListPanel::finishJob);
  updateListInfo();
}

SourceListPanel::~SourceListPanel() {
  // Waits for the reader's workers before QObject deletes the children, the reader and the model
  // among them, so no worker is left running when they go.
  reader_->stopAndWait();
}

void SourceListPanel::setDialogLanguage(const QString& language,
                                        const std::filesystem::path& appFolder) {
  language_ = language;
  appFolder_ = appFolder;
  // Unlike the constructor, this sets the formats even when a message is empty.
  model_->setPageFormat(messages_[Msg::PageOf]);
  model_->setFramesFormat(messages_[Msg::Frames]);
}

// ---------------------------------------------------------------------------------------------
// Adding

void SourceListPanel::onAddClicked() {
  const OpenImagesResult chosen = services_.openImages(
      this, messages_[Msg::Open], QString::fromStdString(settings_.lastSourceFolder.string()),
      qtOpenFilter(messages_));
  // A cancelled dialog gives no files and changes nothing, not even the last folder.
  if (chosen.files.isEmpty()) return;
  settings_.lastSourceFolder = toPath(chosen.files.front()).parent_path();
  AddJob job;
  job.paths = chosen.files;
  // The page picked in the dialog is proposed only for a single file; the question for several
  // files ignores initialPage.
  job.initialPage = chosen.files.size() > 1 ? 0 : chosen.page;
  job.report = true;
  enqueue(std::move(job));
}

void SourceListPanel::onAddFolderClicked() {
  const QString folder =
      services_.browseFolder(this, QString::fromStdString(settings_.lastSourceFolder.string()));
  if (folder.isEmpty()) return;
  // The folder is remembered even when nothing in it gets added.
  settings_.lastSourceFolder = toPath(folder);
  addFolder(folder, subfolders_->isChecked());
}

void SourceListPanel::addFolder(const QString& folder, bool withSubfolders) {
  std::vector<SourceProblem> problems;
  AddJob job;
  // expandSources fills problems with the paths it could not read; each file's sub-folder is kept
  // only when the tree is walked.
  for (SourceFile& f : expandSources({folder.toStdString()}, withSubfolders, problems)) {
    const QString path = QString::fromStdString(f.path.string());
    job.paths << path;
    if (withSubfolders && !f.subfolder.empty()) job.subfolders[path] = std::move(f.subfolder);
  }
  // A folder with nothing to add says so, as a file that cannot be added does.
  for (const SourceProblem& p : problems) job.unreadable << QString::fromStdString(p.path.string());
  if (job.paths.isEmpty() && job.unreadable.isEmpty()) job.unreadable << folder;
  job.report = true;
  enqueue(std::move(job));
}

void SourceListPanel::queueFiles(const QStringList& paths, int initialPage) {
  AddJob job;
  job.paths = paths;
  job.initialPage = initialPage;
  // Default flags: the page prompt may be asked, nothing is reported and no result is kept.
  enqueue(std::move(job));
}

int SourceListPanel::addFiles(const std::vector<std::filesystem::path>& paths) {
  AddJob job;
  for (const auto& p : paths) job.paths << QString::fromStdString(p.string());
  job.askPages = false;
  job.keepResult = true;
  // waitForIdle returns only when every job, including those queued after this one, and any
  // pending drop have ended; the result is then looked up by id and erased, so results_ does not
  // grow.
  const int id = enqueue(std::move(job));
  waitForIdle();
  for (auto it = results_.begin(); it != results_.end(); ++it) {
    if (it->first != id) continue;
    const int failures = it->second;
    results_.erase(it);
    return failures;
  }
  return 0;  // forgotten by clear()
}

void SourceListPanel::restoreRows(const std::vector<SourceRow>& rows) {
  if (rows.empty()) return;
  AddJob job;
  for (const SourceRow& r : rows) {
    job.paths << QString::fromStdString(r.path.string());
    // pages runs parallel to paths; a non-empty pages makes planTasks read exactly these pages
    // without asking.
    job.pages.push_back(r.pageIndex);
  }
  job.askPages = false;
  enqueue(std::move(job));
}

int SourceListPanel::enqueue(AddJob job) {
  // Ids start at 1 and grow, so addFiles can find its own entry in results_.
  job.id = nextJobId_++;
  const int id = job.id;
  queue_.push_back(std::move(job));
  scheduleNext();
  return id;
}

void SourceListPanel::scheduleNext() {
  // From the event loop, never from inside a handler of the previous add: the multi-page
  // prompt and the failure message are modal.
  if (startScheduled_ || jobActive_ || queue_.empty()) return;
  // startScheduled_ keeps at most one start posted; startNext clears it.
  startScheduled_ = true;
  QMetaObject::invokeMethod(this, &SourceListPanel::startNext, Qt::QueuedConnection);
}

bool SourceListPanel::isDuplicateSource(const QString& path, int pageIndex) const {
  return model_->contains(path, pageIndex);
}

void SourceListPanel::startNext() {
  startScheduled_ = false;
  // clear() may have emptied the queue after the start was posted, so the checks are repeated.
  if (jobActive_ || queue_.empty()) return;
  jobActive_ = true;
  job_ = std::move(queue_.front());
  queue_.pop_front();
  done_ = 0;
  tasks_.clear();
  // Paths already found unreadable (by addFolder) count as failures from the start and appear in
  // the report.
  refused_ = job_.unreadable;
  failures_ = static_cast<int>(refused_.size());
  // With no paths the job ends at once; tasks_ is empty, so finishJob skips restoring the widgets.
  if (job_.paths.isEmpty()) {
    finishJob();
    return;
  }

  // A cancelled page question also ends the job, still reporting the unreadable paths when report
  // is set.
  if (!planTasks()) {
    finishJob();
    return;
  }

  // Only the list and buttons are disabled; the panel stays enabled, so eventFilter's isEnabled()
  // test lets the shield keep taking drops.
  panelLeft_->setEnabled(false);
  panelBtns_->setEnabled(false);
  dropShield_->setGeometry(panelLeft_->geometry());
  dropShield_->show();
  dropShield_->raise();
  // total is the number of pages to read, one per task.
  emit openingShown(messages_[Msg::Opening], static_cast<int>(tasks_.size()));
  reader_->start(tasks_);
}

namespace {
// Only files of formats that may hold several pages are opened to count them.
bool mayHoldPages(const QString& path) {
  // An extension with no registered type gives null and is not opened.
  const ReadableType* type =
      ReaderRegistry::instance().forExtension(QFileInfo(path).suffix().toStdString());
  return type && (type->pages || type->fromMagick);
}

int pagesOf(const QString& path) {
  try {
    // A file that throws still counts as one page, so it gets one task and is refused when its
    // header fails.
    return mayHoldPages(path) ? ImageInput::pageCount(toPath(path)) : 1;
  } catch (...) {
    return 1;  // unreadable: the add refuses it
  }
}

bool isAnimation(const QString& path) {
  try {
    // Only page 0 is read to tell whether the file is animated.
    return ImageInput::readInfo(toPath(path), 0).animated;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool SourceListPanel::planTasks() {
  // With animations kept, an animated file is one row for all its frames: its frames are not
  // pages to choose from.
  const auto add = [this](const QString& path, int first, int last, int pageCount) {
    for (int page = first; page <= last; ++page)
      tasks_.push_back({path, page, isDuplicateSource(path, page), pageCount,
                        page == 0 && settings_.keepAnimation});
  };
  // The pages to choose from in a file, and all its pages (its frames).
  const auto pagesToChoose = [this](const QString& path) -> std::pair<int, int> {
    const int pages = pagesOf(path);
    // first is what the prompt offers, second the count the rows record. A 3-page file gives {3,
    // 3}; a 12-frame animation with keepAnimation gives {1, 12}: no question, and one task for
    // page 0 that keeps all 12 frames.
    return {pages > 1 && settings_.keepAnimation && isAnimation(path) ? 1 : pages, pages};
  };
  if (!job_.pages.empty()) {  // rows restored with their own pages
    for (qsizetype i = 0; i < job_.paths.size(); ++i) {
      const int page = job_.pages[static_cast<std::size_t>(i)];
      // Page count 0 here; onHeadersReady takes the larger of it and the header's count, so the
      // header decides.
      add(job_.paths[i], page, page, 0);
    }
    return true;
  }
  if (job_.paths.size() == 1) {
    const QString& path = job_.paths.front();
    int selectedPage = job_.initialPage;
    bool addAll = false;
    // Without askPages the file counts as one page, and the job's initialPage is added as is.
    const auto [pageCount, frames] = job_.askPages ? pagesToChoose(path) : std::pair{1, 1};
    // AskPages is given the proposed page 1-based and writes selectedPage, used below as a 0-based
    // page, and addAll. false means cancelled, which ends the job with nothing planned.
    if (pageCount > 1 && !AskPages(this, services_, language_, appFolder_, job_.initialPage + 1,
                                   pageCount, selectedPage, addAll))
      return false;
    // For a 5-page file, addAll plans pages 0 to 4; otherwise only selectedPage.
    add(path, addAll ? 0 : selectedPage, addAll ? pageCount - 1 : selectedPage, frames);
    return true;
  }
  // Several files: one question for all those that hold several pages.
  std::vector<std::pair<int, int>> counts;  // pages to choose from, all pages
  // The number of files that offer a choice, shown as %1 in the question.
  int multiPage = 0;
  for (const QString& path : job_.paths) {
    counts.push_back(job_.askPages ? pagesToChoose(path) : std::pair{1, 1});
    if (counts.back().first > 1) ++multiPage;
  }
  bool addAll = false;
  if (multiPage > 0) {
    const int choice = services_.choose(
        this, messages_[Msg::MultiPage].arg(multiPage), messages_[Msg::Info],
        {messages_[Msg::AllPages], messages_[Msg::FirstPage]}, messages_[Msg::Cancel]);
    // A negative choice (Cancel) drops the whole job; choice 0 is the first option, all pages.
    if (choice < 0) return false;
    addAll = choice == 0;
  }
  for (qsizetype i = 0; i < job_.paths.size(); ++i) {
    const auto [count, frames] = counts[static_cast<std::size_t>(i)];
    // With three files, one of them a 4-page file, all pages gives 1 + 4 + 1 = 6 tasks and first
    // page gives 3.
    add(job_.paths[i], 0, addAll ? count - 1 : 0, frames);
  }
  return true;
}

// first is the index in tasks_ of headers[0]; a missing header means that page could not be read
// and is refused.
void SourceListPanel::onHeadersReady(int first,
                                     const std::vector<std::optional<PageHeader>>& headers) {
  std::vector<SourceItemPtr> rows;
  rows.reserve(headers.size());
  // Earlier batches are already in the model; inBatch catches a path and page repeated within this
  // batch, whose rows reach the model only after the loop.
  QSet<std::pair<QString, int>> inBatch;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const HeaderTask& task = tasks_[static_cast<std::size_t>(first) + i];
    // Decided here, not by the workers: a file given twice in one add counts once.
    if (!headers[i] || isDuplicateSource(task.path, task.page) ||
        inBatch.contains({task.path, task.page})) {
      // Every refused page counts as a failure, while refused_ names each file once.
      ++failures_;
      if (!refused_.contains(task.path)) refused_ << task.path;
      continue;
    }
    inBatch.insert({task.path, task.page});
    auto item = std::make_shared<SourceItem>();
    // Split at the last '/'. With no slash, lastIndexOf gives -1, so the name is the whole path
    // and the folder is empty.
    const qsizetype slash = task.path.lastIndexOf('/');
    item->name = task.path.mid(slash + 1);
    const QString folder = task.path.left(slash + 1);
    // Keeping one QString while the folder repeats lets consecutive rows share its implicitly
    // shared text instead of each holding a copy.
    if (folder != lastFolder_) lastFolder_ = folder;
    item->folder = lastFolder_;
    item->sizeText = headers[i]->sizeText;
    item->PageIndex = task.page;
    // The larger count wins: restored rows plan 0, and the header may know more pages than
    // planning found.
    item->PageCount = std::max(task.pageCount, headers[i]->pageCount);
    // An animated page 0 becomes a whole-animation row only when it was planned that way with
    // keepAnimation.
    item->Animation = task.wholeAnimation && headers[i]->animated;
    item->BitsPerPixel = headers[i]->bitsPerPixel;
    item->OriginalWidth = headers[i]->width;
    item->OriginalHeight = headers[i]->height;
    if (const auto it = job_.subfolders.find(task.path); it != job_.subfolders.end())
      item->outputSubfolder = it->second;
    rows.push_back(std::move(item));
  }
  // One append per batch keeps model insertions few for large adds.
  model_->append(std::move(rows));
  // done_ counts pages handled, refused ones included, against the total sent with openingShown.
  done_ += static_cast<int>(headers.size());
  emit openingProgress(
      QString("%1 %2 / %3").arg(messages_[Msg::Opening]).arg(done_).arg(tasks_.size()), done_);
  updateListInfo();
}

void SourceListPanel::finishJob() {
  // A non-empty tasks_ means startNext disabled the widgets and showed the opening state; jobs
  // ended before planning skip this.
  if (!tasks_.empty()) {
    panelLeft_->setEnabled(true);
    panelBtns_->setEnabled(true);
    dropShield_->hide();
    emit openingHidden();
  }
  updateListInfo();
  tasks_.clear();
  // The message lists each refused file once, with native separators.
  if (job_.report && failures_ > 0) {
    QStringList names;
    for (const QString& path : refused_) names << QDir::toNativeSeparators(path);
    services_.message(this, messages_[Msg::NotAdded] + "\n" + listedLines(names),
                      messages_[Msg::Info], MessageIcon::Information);
  }
  // Only addFiles jobs leave a result, and addFiles erases it.
  if (job_.keepResult) results_.emplace_back(job_.id, failures_);
  const int failures = failures_;
  // The job is marked over before addFinished and scheduleNext, so both see the panel free. idle
  // follows only when nothing is queued and no dropped files wait for the timer.
  jobActive_ = false;
  emit addFinished(failures);
  scheduleNext();
  if (isIdle()) emit idle();
}

void SourceListPanel::cancelAdding() {
  // Queued jobs are untouched; only the reader's current work is stopped.
  reader_->cancel();
}

bool SourceListPanel::isIdle() const {
  // pendingFiles_ counts too: dropped files waiting for the timer are an add not yet queued.
  return !jobActive_ && queue_.empty() && pendingFiles_.isEmpty();
}

void SourceListPanel::waitForIdle() {
  // Without this check the loop would wait for an idle signal that is not coming.
  if (isIdle()) return;
  // A nested event loop processes timers, the reader's signals and user input until idle quits it,
  // so callers see re-entry into the panel.
  QEventLoop loop;
  connect(this, &SourceListPanel::idle, &loop, &QEventLoop::quit);
  loop.exec();
}

int SourceListPanel::filesDropped(const QStringList& paths) {
  int taken = 0;
  for (const QString& path : paths) {
    // The full path is kept, however long.
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
      addFolder(path, subfolders_->isChecked());
      ++taken;
      continue;
    }
    // Files with no reader for their extension are skipped and not counted.
    if (path.isEmpty() || !HasReaderForExtension(toPath(path))) continue;
    pendingFiles_ << path;
    ++taken;
  }
  // Also runs when only folders were taken; the add it then queues has no paths and ends at once.
  if (taken > 0) timerAddFiles_->start();
  return taken;
}

void SourceListPanel::onAddTimer() {
  timerAddFiles_->stop();
  // The paths are copied into the job before pendingFiles_ is cleared.
  queueFiles(pendingFiles_, 0);
  pendingFiles_.clear();
}

bool SourceListPanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      // The hint covers the whole list area, whatever size the view gives it.
      if (watched == list_->viewport()) listInfo_->setGeometry(list_->viewport()->rect());
      // false lets the viewport handle its own resize as well.
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
      auto* e = static_cast<QDragMoveEvent*>(event);
      // A run keeps the whole panel disabled; files wait until it is over.
      if (isEnabled() && e->mimeData()->hasUrls())
        e->acceptProposedAction();
      else
        e->ignore();
      // These events are always consumed here, so the view's own drag handling never runs on these
      // targets.
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      if (!isEnabled() || !e->mimeData()->hasUrls()) {
        e->ignore();
        return true;
      }
      QStringList paths;
      // Only local files are taken; other URLs are dropped silently, and the drop is accepted even
      // when none was usable.
      for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
      filesDropped(paths);
      e->acceptProposedAction();
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

// ---------------------------------------------------------------------------------------------
// The rows

std::vector<RowSpan> SourceListPanel::selectedSpans() const {
  return SelectedRowSpans(list_->selectionModel()->selection());
}

std::vector<SourceItemPtr> SourceListPanel::selectedItems() const {
  std::vector<SourceItemPtr> items;
  for (const RowSpan& s : selectedSpans())
    for (int row = s.first; row <= s.last; ++row) items.push_back(model_->item(row));
  return items;
}

int SourceListPanel::selectedCount() const {
  return RowsInSpans(selectedSpans());
}

int SourceListPanel::rowCount() const {
  return model_->rowCount();
}

// One record per row in list order, with the path and page restoreRows takes back.
std::vector<SourceRow> SourceListPanel::rows() const {
  std::vector<SourceRow> rows;
  rows.reserve(model_->items().size());
  for (const SourceItemPtr& it : model_->items())
    rows.push_back({it->path(), it->PageIndex, it->outputSubfolder});
  return rows;
}

void SourceListPanel::clear() {
  // Queued adds are forgotten and a running one stops; its rows so far are released below.
  queue_.clear();
  pendingFiles_.clear();
  timerAddFiles_->stop();
  // jobActive_ is left as it is; only finishJob clears it.
  reader_->cancel();
  // Read before removal, since removeAll empties the selection.
  const bool hadSelection = selectedCount() > 0;
  std::vector<SourceItemPtr> removed = model_->removeAll();
  updateListInfo();
  if (!removed.empty()) emit rowsRemoved(removed);
  if (hadSelection) emit selectionChanged();
}

void SourceListPanel::updateListInfo() {
  // ListInfoOne is the form for exactly one row. The placeholders are replaced rather than filled
  // with arg, so with 3 rows and 1 selected, %1 becomes 3 and %2 becomes 1, and a message without
  // %2 still works.
  QString text = messages_[rowCount() == 1 ? Msg::ListInfoOne : Msg::ListInfo];
  text.replace("%1", QString::number(rowCount()));
  text.replace("%2", QString::number(selectedCount()));
  labelItems_->setText(text);
  labelItems_->adjustSize();
  listInfo_->setVisible(rowCount() == 0);
}

void SourceListPanel::onSelectionChanged() {
  // During removeRows each selection change is ignored; removeRows reports once afterwards.
  if (removing_) return;
  updateListInfo();
  emit selectionChanged();
}

// ---------------------------------------------------------------------------------------------
// List commands

void SourceListPanel::onHeaderClicked(int column) {
  // Only the model's three columns sort.
  if (column < 0 || column >= SourceListModel::ColumnCount) return;
  // A new column starts ascending, and the same column flips, so two clicks on the size column
  // give ascending, then descending.
  sortAscending_ = column != sortColumn_ ? true : !sortAscending_;
  sortColumn_ = column;
  const Qt::SortOrder order = sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder;
  model_->sort(column, order);
  // The indicator is set by hand to match the order just applied.
  list_->header()->setSortIndicatorShown(true);
  list_->header()->setSortIndicator(column, order);
}

bool SourceListPanel::removalAllowed() const {
  // A running add is never cut short by a removal under it.
  return !previewBusy_ && !jobActive_;
}

void SourceListPanel::updateListMenu() {
  const int rows = rowCount();
  const int selected = selectedCount();
  // Selection commands follow the removal rule too: nothing while an add runs, the preview is busy
  // or the list is empty.
  const bool delAll = rows > 0 && removalAllowed();
  const bool delSel = selected > 0 && removalAllowed();
  pmDelAll_->setEnabled(delAll);
  pmDelSel_->setEnabled(delSel);
  // Select all only while not every row is selected; select none only while some are.
  pmSelAll_->setEnabled(delAll && selected < rows);
  pmSelNone_->setEnabled(delAll && selected > 0);
  pmSelD_->setEnabled(delAll);
}

void SourceListPanel::onClearClicked() {
  pmTopDelAll_->setEnabled(rowCount() > 0 && removalAllowed());
  pmTopDelSel_->setEnabled(selectedCount() > 0 && removalAllowed());
  // Pops up at the button's bottom-left corner.
  popupMenuDel_->popup(btnClear_->mapToGlobal(QPoint(0, btnClear_->height())));
}

void SourceListPanel::onSelectAllClicked() {
  list_->selectAll();
}

void SourceListPanel::onSelectNoneClicked() {
  list_->clearSelection();
}

void SourceListPanel::onInvertSelectionClicked() {
  // The complement of the selected spans, applied as one selection.
  QItemSelection inverted;
  // next is the first row after the last span handled; with 10 rows and spans 2-3 and 7, the
  // complement is 0-1, 4-6 and 8-9.
  int next = 0;
  const int last = rowCount() - 1;
  const auto addRows = [&](int from, int to) {
    if (from <= to)
      inverted.select(model_->index(from, 0), model_->index(to, SourceListModel::ColumnCount - 1));
  };
  for (const RowSpan& s : selectedSpans()) {
    addRows(next, s.first - 1);
    next = s.last + 1;
  }
  // On an empty list last is -1, so nothing is added and the selection is just cleared.
  addRows(next, last);
  // One ClearAndSelect changes the selection in a single step, with one selectionChanged.
  list_->selectionModel()->select(inverted, QItemSelectionModel::ClearAndSelect);
}

void SourceListPanel::onRemoveAllClicked() {
  if (rowCount() > 0) removeRows(false);
}

void SourceListPanel::onRemoveSelectedClicked() {
  // Nothing is asked when there is nothing to remove.
  if (selectedCount() > 0) removeRows(true);
}

void SourceListPanel::removeRows(bool selectedOnly) {
  if (!removalAllowed()) return;
  // Del1 asks about the selection, Del2 about the whole list; answering no leaves the list
  // unchanged.
  if (!services_.message(this, messages_[selectedOnly ? Msg::Del1 : Msg::Del2],
                         messages_[Msg::Confirm], MessageIcon::Question, MessageButtons::YesNo))
    return;
  // The preview may have become busy while the question was open.
  if (!removalAllowed()) return;
  // Taken before removal, since removed rows leave the selection.
  const bool hadSelection = selectedCount() > 0;
  removing_ = true;
  std::vector<SourceItemPtr> removed =
      selectedOnly ? model_->removeSpans(selectedSpans()) : model_->removeAll();
  removing_ = false;
  updateListInfo();
  if (!removed.empty()) emit rowsRemoved(removed);
  if (hadSelection) emit selectionChanged();
}

void SourceListPanel::onDeletePressed() {
  // Checked here too, so the key does nothing, without any question, when removal cannot run.
  if (selectedCount() > 0 && removalAllowed()) onRemoveSelectedClicked();
}

void SourceListPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The shield and panelLeft_ are both children of the panel, so the same geometry lines them up.
  dropShield_->setGeometry(panelLeft_->geometry());
}

}  // namespace pelmora
