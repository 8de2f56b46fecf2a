#include "app/shell/main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include "app/options/option_tabs.h"
#include "app/run/busy_panel.h"
#include "app/run/end_msg_dialog.h"
#include "app/run/save_msg_dialog.h"
#include "app/shell/drop_shadow.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/title_strip.h"
#include "app/sourcelist/preview_panel.h"
#include "app/sourcelist/source_list_panel.h"
#include "app/sourcelist/source_list_view.h"
#include "app/watermark/watermark_tab.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "settings/format_rules.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"
#include "settings/temp_file.h"
#include "settings/template_file.h"

namespace pelmora {

namespace {
// The right column's width at the start; its layout may ask for more (longer texts).
constexpr int kRightWidth = 380;
// Pixels along the window's edges that resize it.
constexpr int kResizeEdge = 5;
constexpr int kPartsPerRow = 200;
// A failure list longer than this is cut in the message box; the rest is counted.
constexpr int kMaxListedFailures = 30;
// The list kept for the next start, beside the settings file: "page<TAB>path" per row.
constexpr const char* kKeptListFile = "Sources.lst";
constexpr std::string_view kListSection = "LIST";
constexpr std::string_view kKeepListKey = "Keep";
// The window's placement, kept beside the settings: "x,y,width,height" of the normal (not
// maximised) window, whether it was maximised, and the width of the right pane.
constexpr std::string_view kWindowSection = "WINDOW";
constexpr std::string_view kGeometryKey = "Geometry";
constexpr std::string_view kMaximizedKey = "Maximized";
constexpr std::string_view kRightPaneKey = "RightPane";

QString qpath(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}

Qt::Edges edgesAt(const QPoint& at, const QSize& size) {
  Qt::Edges edges;
  if (at.x() < kResizeEdge) edges |= Qt::LeftEdge;
  if (at.x() >= size.width() - kResizeEdge) edges |= Qt::RightEdge;
  if (at.y() < kResizeEdge) edges |= Qt::TopEdge;
  if (at.y() >= size.height() - kResizeEdge) edges |= Qt::BottomEdge;
  return edges;
}

Qt::CursorShape cursorFor(Qt::Edges e) {
  const bool h = e & (Qt::LeftEdge | Qt::RightEdge);
  const bool v = e & (Qt::TopEdge | Qt::BottomEdge);
  if (h && v)
    return ((e & Qt::LeftEdge) && (e & Qt::TopEdge)) ||
                   ((e & Qt::RightEdge) && (e & Qt::BottomEdge))
               ? Qt::SizeFDiagCursor
               : Qt::SizeBDiagCursor;
  if (h) return Qt::SizeHorCursor;
  if (v) return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

// A first start (no settings file yet) keeps the pictures as they are: true colour, and a
// resize to a size fits the picture instead of stretching it. A settings file that exists keeps
// every value it holds, and the built-in defaults of keys it lacks.
void applyFirstStartDefaults(ConvertSettings& s) {
  const DepthListKind kind = depthListKind(s.outputFormat);
  s.depthChoice = depthListSize(kind) - 1;  // true colour is the last item of every list
  s.resizeMode = ResizeMode::Fit;
}

// "0:42" or "1:05:00".
QString durationText(qint64 seconds) {
  const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  return h > 0 ? QString("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'))
               : QString("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}
}  // namespace

MainWindow::MainWindow(AppFolders folders, UiServices& services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      folders_(withShippedFiles(std::move(folders))),
      services_(services) {
  build();
}

MainWindow::~MainWindow() {
  if (running_) {
    cancelRequested_ = true;
    hold_.releaseAll();
    runWatcher_.waitForFinished();
  }
  saveState();
}

void MainWindow::build() {
  setObjectName("FrmConvert");
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(64, 74, 87));
  pal.setColor(QPalette::WindowText, Qt::white);
  pal.setColor(QPalette::Button, QColor(84, 96, 110));
  pal.setColor(QPalette::ButtonText, Qt::white);
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Text, QColor(20, 20, 20));
  setPalette(pal);
  setAutoFillBackground(true);
  setMouseTracking(true);
  resize(962, 590);
  applying_ = true;

  strip_ = new TitleStrip(this);
  SkinButton* btnMenu = strip_->addButton("BtnMenu", "BtnMenu", "主菜单");
  SkinButton* btnFolder = strip_->addButton("BtnOpenDFolder", "BtnFolder", "打开输出文件夹");
  SkinButton* btnHelp = strip_->addButton("BtnHelp", "BtnHelp", "帮助");
  SkinButton* btnMin = strip_->addButton("BtnSysMinSize", "BtnMin", "最小化");
  strip_->addMaximiseButton("最大化");
  connect(this, &QWidget::windowTitleChanged, strip_->title(), &QLabel::setText);

  panelRight_ = new QWidget(this);
  panelRight_->setObjectName("PanelRight");
  options_ = new OptionTabs(services_, messages_, panelRight_);
  options_->setObjectName("PanelOptions");
  options_->watermarkTab()->setDesktop(&services_, folders_);
  sourceList_ = new SourceListPanel(messages_, services_, options_->settings(), this);
  preview_ = new PreviewPanel(messages_, options_->settings(), panelRight_);
  busy_ = new BusyPanel(this);
  buildLayout();
  buildMenu();

  connect(btnMenu, &QAbstractButton::clicked, this, &MainWindow::onMenuClicked);
  connect(btnFolder, &QAbstractButton::clicked, this, &MainWindow::onOpenOutputFolderClicked);
  connect(btnHelp, &QAbstractButton::clicked, this, &MainWindow::onHelpClicked);
  connect(btnMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
  connect(strip_->closeButton(), &QAbstractButton::clicked, this, &QWidget::close);
  connect(sourceList_->startButton(), &QAbstractButton::clicked, this, &MainWindow::onStartClicked);
  connect(sourceList_, &SourceListPanel::selectionChanged, this,
          [this] { preview_->showSelection(sourceList_->selectedItems()); });
  connect(sourceList_, &SourceListPanel::rowsRemoved, preview_, &PreviewPanel::rowsRemoved);
  connect(preview_, &PreviewPanel::busyChanged, sourceList_, &SourceListPanel::setPreviewBusy);
  // The opening state while files are added: the busy panel with a bar and Cancel when there
  // is more than one page to read; nothing on the right can be used meanwhile.
  connect(sourceList_, &SourceListPanel::openingShown, this, [this](const QString& text, int n) {
    busy_->showProgress(text, n);
    busy_->progressBar()->setVisible(n > 1);
    busy_->cancelButton()->setVisible(n > 1);
    panelRight_->setEnabled(false);
  });
  connect(sourceList_, &SourceListPanel::openingProgress, busy_, &BusyPanel::updateProgress);
  connect(sourceList_, &SourceListPanel::openingHidden, this, [this] {
    busy_->hideProgress();
    busy_->progressBar()->show();
    busy_->cancelButton()->show();
    panelRight_->setEnabled(true);
  });
  connect(busy_->cancelButton(), &QAbstractButton::clicked, sourceList_,
          &SourceListPanel::cancelAdding);
  connect(busy_->cancelButton(), &QAbstractButton::clicked, this, &MainWindow::onCancelClicked);
  connect(preview_->saveTemplateButton(), &QAbstractButton::clicked, this,
          &MainWindow::onSaveTemplateClicked);
  connect(preview_->openTemplateButton(), &QAbstractButton::clicked, this,
          &MainWindow::onOpenTemplateClicked);
  connect(preview_->viewCombo(), &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!applying_ && i >= 0) options_->settings().preview = static_cast<PreviewMode>(i);
  });
  connect(options_, &OptionTabs::previewOptionsChanged, this, &MainWindow::optionsChanged);
  connect(&runWatcher_, &QFutureWatcher<RunReport>::finished, this, &MainWindow::onRunFinished);

  // Settings and language are applied with Applying set, so no handler rebuilds the preview.
  buildLanguageMenu();
  const std::filesystem::path settingsFile = folders_.settingsFile();
  std::error_code ec;
  const bool firstStart = !std::filesystem::exists(settingsFile, ec);
  SettingsLoadResult loaded = LoadSettings(settingsFile, folders_.pictureStart);
  if (firstStart) applyFirstStartDefaults(loaded.settings.convert);
  refused_ = loaded.refused;
  // A first start speaks the user's language; later starts the one last chosen.
  currentLanguage_ =
      firstStart ? localeLanguage(QLocale()) : QString::fromStdString(loaded.settings.language);
  updateCheckAtExit_ = loaded.settings.askUpdaterAtExit;
  options_->settings() = loaded.settings.convert;
  options_->settings().watermarkImage = nullptr;
  options_->showSettings();
  preview_->viewCombo()->setCurrentIndex(static_cast<int>(options_->settings().preview));
  for (const LanguageEntry& e : languages_)
    if (e.name == currentLanguage_) applyLanguage(currentLanguage_);

  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    shadow_ = std::make_unique<ShadowWindow>();
    shadow_->attach(this);
    shadow_->setColor(0);
  }
  loadHistory();
  loadWatermark();
  loadKeptList();
  restorePlacement();
  sourceList_->updateListInfo();
  applying_ = false;

  timerUpgrade_ = new QTimer(this);
  timerUpgrade_->setSingleShot(true);
  timerUpgrade_->setInterval(500);
  connect(timerUpgrade_, &QTimer::timeout, this, &MainWindow::launchUpdater);
  if (updateCheckAtExit_ == 0) timerUpgrade_->start();
}

void MainWindow::buildLayout() {
  // The list and the right column share the room; the splitter between them moves, the right
  // column keeps its width when the window grows and the preview takes the height.
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName("SplitterMain");
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(sourceList_);
  splitter_->addWidget(panelRight_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  auto* right = new QVBoxLayout(panelRight_);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(preview_, 1);
  right->addWidget(options_, 0);
  auto* outer = new QVBoxLayout(this);
  // A thin border on every side, the top too, belongs to the window itself: dragging it resizes.
  outer->setContentsMargins(kResizeEdge - 1, kResizeEdge - 1, kResizeEdge - 1, kResizeEdge - 1);
  outer->setSpacing(0);
  outer->addWidget(strip_);
  outer->addWidget(splitter_, 1);
  const int rightWidth = std::max(kRightWidth, panelRight_->minimumSizeHint().width());
  splitter_->setSizes({width() - rightWidth, rightWidth});
  // Tab follows the reading order: the list's buttons, the list, the preview's bar, the tabs.
  const QList<QWidget*> order{sourceList_->addButton(),
                              sourceList_->addFolderButton(),
                              sourceList_->startButton(),
                              sourceList_->clearButton(),
                              sourceList_->listView(),
                              preview_->viewCombo(),
                              preview_->fitButton(),
                              preview_->actualButton(),
                              preview_->openTemplateButton(),
                              preview_->saveTemplateButton(),
                              options_};
  for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void MainWindow::buildMenu() {
  popupMenu_ = new QMenu(this);
  popupMenu_->setObjectName("PopupMenu");
  QAction* help = popupMenu_->addAction("帮助");
  help->setObjectName("M_Help");
  keepList_ = popupMenu_->addAction("下次启动时保留列表");
  keepList_->setObjectName("M_KeepList");
  keepList_->setCheckable(true);
  keepList_->setChecked(true);
  popupMenu_->addSeparator();
  languageMenu_ = popupMenu_->addMenu("Language / 语言");
  languageMenu_->setObjectName("PopupMenuLug");
  languageMenu_->menuAction()->setObjectName("M_Language");
  QAction* quit = popupMenu_->addAction("退出");
  quit->setObjectName("M_Close");
  connect(help, &QAction::triggered, this, &MainWindow::onHelpClicked);
  connect(quit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::restorePlacement() {
  std::optional<std::string> geometry, maximized, rightPane;
  try {
    const IniFile ini = IniFile::load(folders_.settingsFile());
    geometry = ini.value(kWindowSection, kGeometryKey);
    maximized = ini.value(kWindowSection, kMaximizedKey);
    rightPane = ini.value(kWindowSection, kRightPaneKey);
  } catch (const std::exception&) {
    // The loader told of an unreadable settings file; the window takes its first place.
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  const QStringList parts = QString::fromStdString(geometry.value_or("")).split(',');
  QRect saved;
  if (parts.size() == 4) {
    bool ok[4] = {};
    saved = QRect(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]),
                  parts[3].toInt(&ok[3]));
    if (!(ok[0] && ok[1] && ok[2] && ok[3])) saved = QRect();
  }
  // A place on no screen any more (a monitor unplugged) counts as none.
  bool onScreen = false;
  for (QScreen* s : QGuiApplication::screens())
    onScreen = onScreen || s->availableGeometry().intersects(saved);
  if (saved.isValid() && onScreen) {
    setGeometry(saved.x(), saved.y(), std::max(saved.width(), minimumWidth()),
                std::max(saved.height(), minimumHeight()));
  } else if (available.isValid()) {
    move(available.center() - QPoint(width() / 2, height() / 2));
  }
  // The splitter takes the width once the window is laid out at its size (see showEvent).
  bool ok = false;
  const int right = QString::fromStdString(rightPane.value_or("")).toInt(&ok);
  restoredRightPane_ = ok && right > 0 ? right : 0;
  if (maximized == "1") setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::savePlacement(IniFile& ini) const {
  const QRect g = isMaximized() ? normalGeometry() : geometry();
  ini.setValue(
      kWindowSection, kGeometryKey,
      QString("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).toStdString());
  ini.setValue(kWindowSection, kMaximizedKey, isMaximized() ? "1" : "0");
  ini.setValue(kWindowSection, kRightPaneKey, std::to_string(splitter_->sizes().value(1)));
}

void MainWindow::loadKeptList() {
  const std::filesystem::path settingsFile = folders_.settingsFile();
  try {
    const auto keep = IniFile::load(settingsFile).value(kListSection, kKeepListKey);
    keepList_->setChecked(!keep || *keep != "0");
  } catch (const std::exception&) {
    // An unreadable settings file was already reported by the loader; the list is kept.
  }
  if (!keepList_->isChecked()) return;
  QFile file(qpath(folders_.settings / kKeptListFile));
  if (!file.open(QIODevice::ReadOnly)) return;
  std::vector<SourceRow> rows;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype tab = line.indexOf('\t');
    bool ok = false;
    const int page = line.left(tab).toInt(&ok);
    if (tab <= 0 || !ok || page < 0) continue;
    rows.push_back({QString::fromUtf8(line.mid(tab + 1)).toStdString(), page});
  }
  sourceList_->restoreRows(rows);
}

void MainWindow::buildLanguageMenu() {
  languages_ = BuildLanguageList(folders_.languages());
  auto* group = new QActionGroup(languageMenu_);
  for (const LanguageEntry& e : languages_) {
    QAction* a = languageMenu_->addAction(nativeLanguageName(e.name));
    a->setObjectName("PM_" + e.name);
    a->setCheckable(true);
    a->setData(e.tag);
    QPixmap flag(18, 13);
    if (flag.load(qpath(e.flagFile))) a->setIcon(QIcon(flag));
    group->addAction(a);
    const QString name = e.name;
    connect(a, &QAction::triggered, this, [this, name] { switchLanguage(name); });
  }
}

void MainWindow::switchLanguage(const QString& name) {
  if (name == currentLanguage_) return;
  applying_ = true;
  applyLanguage(name);
  applying_ = false;
}

void MainWindow::applyLanguage(const QString& name) {
  currentLanguage_ = name;
  const std::filesystem::path file = folders_.languages() / (name.toStdString() + ".isl");
  messages_ = LoadMessages(file);
  engineMessages_ = LoadEngineMessages(file);
  UseQtTranslations(name);
  const bool chinese = name == QLatin1String("Chinese");
  setWindowTitle(QString("%1 %2").arg(kProductName, kProductVersion));
  setFont(languageFont(name));
  QFont titleFont = languageFont(name);
  titleFont.setBold(!chinese);
  strip_->title()->setFont(titleFont);
  options_->setDepthNames(chinese ? chineseDepthNames() : englishDepthNames());
  options_->setOriginalText(messages_[Msg::Original]);
  QComboBox* view = preview_->viewCombo();
  auto* rote = findChild<QComboBox*>("ComboBoxRote");
  const int viewIndex = view->currentIndex();
  const int roteIndex = rote ? rote->currentIndex() : -1;
  LoadFormLanguage(this, file);
  sourceList_->setDialogLanguage(name, folders_.data);
  {
    const QSignalBlocker b1(view);
    view->setCurrentIndex(viewIndex);
  }
  if (rote) {
    const QSignalBlocker b2(rote);
    rote->setCurrentIndex(roteIndex);
  }
  options_->watermarkTab()->setLanguage(name);
  options_->watermarkTab()->refreshSizeLabel();
  preview_->retranslate();
  sourceList_->updateListInfo();
  for (QAction* a : languageMenu_->actions()) a->setChecked(a->objectName() == "PM_" + name);
}

QString MainWindow::templateFilter() const {
  return messages_[Msg::Templates] + " (*.ecv)";
}

void MainWindow::loadHistory() {
  const std::string defPath = options_->settings().fallbackOutputFolder.string();
  if (auto history = LoadOutputFolderHistory(folders_.historyFile(), defPath)) {
    options_->setHistory(*history);
  } else {
    options_->setOutputFolderText(QString::fromStdString(defPath));
  }
}

void MainWindow::loadWatermark() {
  QImage image;
  if (image.load(qpath(folders_.watermarkFile()), "PNG"))
    options_->watermarkTab()->setWatermark(image);
  else
    options_->watermarkTab()->refreshSizeLabel();
}

void MainWindow::optionsChanged() {
  if (!applying_) preview_->refresh();
}

void MainWindow::onStartClicked() {
  if (running_) return;
  const QString folder = options_->outputFolderText();
  QString problem;
  std::error_code ec;
  if (sourceList_->rowCount() > 0 && !folder.isEmpty() &&
      !std::filesystem::exists(folder.toStdString(), ec)) {
    // A folder typed that is not there yet is made, as the command line makes it, once the
    // user agrees; a folder that cannot be made is told below like any missing folder.
    if (!services_.message(this, folder + "\n" + messages_[Msg::MakeFolder],
                           messages_[Msg::Confirm], MessageIcon::Question, MessageButtons::YesNo))
      return;
    std::filesystem::create_directories(folder.toStdString(), ec);
  }
  if (sourceList_->rowCount() == 0) {
    problem = messages_[Msg::AddSource];
  } else if (folder.isEmpty() || !std::filesystem::is_directory(folder.toStdString(), ec)) {
    problem = folder + "\n" + messages_[Msg::NotExists];
  } else if (!CanWriteFolder(folder.toStdString())) {
    problem = folder + "\n" + messages_[Msg::NotWrite];
  }
  if (!problem.isEmpty()) {
    services_.message(this, problem, messages_[Msg::Info], MessageIcon::Information);
    return;
  }
  // Values of the settings file that could not be used are told once, before the first run.
  if (!refused_.empty()) {
    QString text;
    for (const std::string& r : refused_) text += QString::fromStdString(r) + "\n";
    refused_.clear();
    services_.message(this, text.trimmed(), messages_[Msg::Info], MessageIcon::Information);
  }
  const SaveLocation where =
      AskSaveLocation(this, services_, messages_, currentLanguage_, folders_.data,
                      messages_[Msg::Info], messages_[Msg::SaveTo], folder);
  if (!where.ok) return;
  if (where.folder != folder) options_->setOutputFolderText(where.folder);

  RunOptions run;
  run.settings = options_->settings();
  run.outputFolder = options_->outputFolderText().toStdString();
  run.useSourceFolder = where.useSourceFolder;
  run.renameOnClash = where.renameOnClash;
  const std::vector<SourceRow> rows = sourceList_->rows();

  cancelRequested_ = false;
  running_ = true;
  runRows_ = static_cast<int>(rows.size());
  runClock_.start();
  busy_->showProgress(messages_[Msg::Ready], runRows_ * kPartsPerRow);
  busy_->setCountText(messages_[Msg::RowOf].arg(0).arg(runRows_));
  sourceList_->setEnabled(false);
  panelRight_->setEnabled(false);
  const QString press = messages_[Msg::Press];
  auto progress = [this, press](int row, int part, const std::string& fileName) {
    const QString text =
        fileName.empty() ? QString() : press + "... " + QString::fromStdString(fileName);
    QMetaObject::invokeMethod(
        this, [this, row, part, text] { onRunProgress(row, part, text); }, Qt::QueuedConnection);
  };
  // The cancel question holds the run before its next row; tests add a hook of their own.
  run.beforeRow = [this, hook = beforeRowHook_](int row) {
    hold_.waitWhileHeld();
    if (hook) hook(row);
  };
  runWatcher_.setFuture(QtConcurrent::run([rows, run, progress, this] {
    return BatchRun::run(rows, run, progress, &cancelRequested_);
  }));
}

void MainWindow::onRunProgress(int row, int part, const QString& text) {
  busy_->updateProgress(text, row * kPartsPerRow + part);
  if (part != 0) return;
  // "17 of 31", and once a row is done, the time left at the pace so far.
  QString count = messages_[Msg::RowOf].arg(row + 1).arg(runRows_);
  if (row > 0) {
    const qint64 left = runClock_.elapsed() * (runRows_ - row) / row / 1000;
    count += " · " + messages_[Msg::TimeLeft].arg(durationText(left));
  }
  busy_->setCountText(count);
}

void MainWindow::onCancelClicked() {
  askToCancel();
}

bool MainWindow::askToCancel() {
  if (!running_ || cancelRequested_ || asking_) return false;
  // While the question is open no new row starts; rows being written complete.
  asking_ = true;
  hold_.hold();
  const bool yes = services_.message(this, messages_[Msg::StopConvert], messages_[Msg::Confirm],
                                     MessageIcon::Question, MessageButtons::YesNo);
  asking_ = false;
  // A run that ended meanwhile closed the question; its answer no longer matters.
  const bool cancelling = yes && !finishPending_;
  if (cancelling) cancelRequested_ = true;
  hold_.release();
  if (finishPending_) {
    finishPending_ = false;
    onRunFinished();
  }
  return cancelling;
}

QString MainWindow::writtenCount(const RunReport& report) const {
  // A merged file holds the rows' pages; otherwise each row is a file of its own.
  const int written =
      report.mergedFile.empty() ? static_cast<int>(report.written.size()) : report.mergedPages;
  return messages_[Msg::WrittenOf].arg(written).arg(runRows_);
}

void MainWindow::onRunFinished() {
  if (asking_) {
    // The end is told once the question, closed here, has returned.
    finishPending_ = true;
    services_.dismissMessages(this);
    return;
  }
  RunReport report;
  try {
    report = runWatcher_.result();
  } catch (const std::exception& e) {
    report.failed.push_back({-1, {}, e.what()});
  }
  running_ = false;
  busy_->hideProgress();
  sourceList_->setEnabled(true);
  panelRight_->setEnabled(true);
  bool completed = false;
  if (!report.failed.empty()) {
    QString text = messages_[Msg::Fail] + ":";
    QStringList lines;
    for (const FailedRow& f : report.failed) {
      lines << qpath(f.path);
      if (!f.reason.empty())
        lines.back() += " — " + engineMessages_.translate(QString::fromStdString(f.reason));
    }
    text += "\n" + listedLines(lines, kMaxListedFailures) + "\n" + writtenCount(report);
    services_.message(this, text, messages_[Msg::Error], MessageIcon::Error);
  } else if (report.cancelled) {
    services_.message(this, messages_[Msg::Canceled] + "\n" + writtenCount(report),
                      messages_[Msg::Info], MessageIcon::Information);
  } else {
    if (!report.warnings.empty()) {
      // Written, with something given up on the way (a colour profile): said before the end.
      QStringList lines;
      for (const RowWarning& w : report.warnings)
        lines << qpath(w.source) + " — " +
                     engineMessages_.translate(QString::fromStdString(w.message));
      services_.message(this, listedLines(lines, kMaxListedFailures), messages_[Msg::Warning],
                        MessageIcon::Warning);
    }
    const QString file = qpath(report.lastWritten);
    ShowEndDialog(this, services_, currentLanguage_, folders_.data, messages_[Msg::Info],
                  messages_[Msg::Succeed], qpath(report.lastWritten.parent_path()),
                  report.FolderChanges, file);
    options_->rememberOutputFolder();
    completed = true;
  }
  emit runFinished(completed);
  if (closeAfterRun_) close();
}

void MainWindow::onSaveTemplateClicked() {
  ConvertSettings& s = options_->settings();
  const QString folder =
      s.lastTemplateFolder.empty() ? qpath(folders_.templates) : qpath(s.lastTemplateFolder);
  const QString path = services_.saveFile(this, preview_->saveTemplateButton()->toolTip(), folder,
                                          templateFilter(), "ecv");
  if (path.isEmpty()) return;
  const std::filesystem::path watermarkFile = folders_.watermarkFile();
  try {
    // The template carries the watermark shown now, not the one kept from the last session.
    const QImage& mark = options_->watermarkTab()->watermark();
    if (s.watermark && !mark.isNull() && !mark.save(qpath(watermarkFile), "PNG"))
      throw Error("The watermark picture could not be written to " + watermarkFile.string());
    SaveTemplate(path.toStdString(), s, {watermarkFile, {}});
    s.lastTemplateFolder = std::filesystem::path(path.toStdString()).parent_path();
  } catch (const std::exception& e) {
    services_.message(this, messages_[Msg::Error] + "\n" + QString::fromUtf8(e.what()),
                      messages_[Msg::Error], MessageIcon::Error);
  }
}

void MainWindow::onOpenTemplateClicked() {
  ConvertSettings& s = options_->settings();
  const QString folder =
      s.lastTemplateFolder.empty() ? qpath(folders_.templates) : qpath(s.lastTemplateFolder);
  const QString path =
      services_.openFile(this, preview_->openTemplateButton()->toolTip(), folder, templateFilter());
  if (path.isEmpty()) return;
  try {
    applying_ = true;
    // Without the Temp folder the template's picture still loads, from a temporary file.
    std::error_code ec;
    const bool haveTemp = std::filesystem::is_directory(folders_.temp, ec);
    const TemplateLoadResult loaded = LoadTemplate(
        path.toStdString(), s, {haveTemp ? folders_.watermarkFile() : std::filesystem::path(), {}});
    options_->showSettings();
    if (loaded.watermark) {
      QImage image;
      if (image.load(qpath(*loaded.watermark), "PNG"))
        options_->watermarkTab()->setWatermark(image);
      if (!haveTemp) std::filesystem::remove(*loaded.watermark, ec);
    }
    applying_ = false;
    s.lastTemplateFolder = std::filesystem::path(path.toStdString()).parent_path();
    optionsChanged();
  } catch (const std::exception&) {
    // A file that is not a template is ignored; the options stay as they were.
    applying_ = false;
  }
}

void MainWindow::onOpenOutputFolderClicked() {
  const QString folder = options_->outputFolderText();
  std::error_code ec;
  if (!folder.isEmpty() && std::filesystem::is_directory(folder.toStdString(), ec)) {
    services_.openFolder(folder);
  } else {
    services_.message(this, "\"" + folder + "\" " + messages_[Msg::NotExists],
                      messages_[Msg::Warning], MessageIcon::Warning);
  }
}

void MainWindow::onHelpClicked() {
  const QString page = qpath(helpPage(folders_.data, currentLanguage_));
  if (!page.startsWith(QLatin1Char(':'))) {
    services_.openUrl(QUrl::fromLocalFile(page).toString());
    return;
  }
  // The page built into the program has no file a browser could open: it is shown here.
  QDialog dialog(this);
  dialog.setObjectName("HelpDialog");
  dialog.setWindowTitle(strip_->title()->text());
  auto* browser = new QTextBrowser(&dialog);
  browser->setObjectName("HelpText");
  browser->setOpenExternalLinks(true);
  browser->setSource(QUrl("qrc" + page));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(browser);
  dialog.resize(720, 560);
  services_.execDialog(dialog);
}

void MainWindow::onMenuClicked() {
  auto* b = findChild<QWidget*>("BtnMenu");
  popupMenu_->popup(b->mapToGlobal(QPoint(0, b->height())));
}

void MainWindow::launchUpdater() {
  timerUpgrade_->stop();
  if (folders_.updater.empty()) return;
  const QFileInfo program(qpath(folders_.updater));
  if (!program.isFile() || !program.isExecutable()) return;
  services_.startDetached(program.absoluteFilePath(),
                          UpdaterArguments(static_cast<quintptr>(winId()), currentLanguage_));
}

void MainWindow::saveState() {
  if (destroyed_) return;
  destroyed_ = true;
  saveKeptList();
  sourceList_->clear();
  StoredSettings stored;
  stored.language = currentLanguage_.toStdString();
  stored.askUpdaterAtExit = updateCheckAtExit_;
  stored.convert = options_->settings();
  stored.convert.outputFolder = options_->outputFolderText().toStdString();
  try {
    const std::filesystem::path settingsFile = folders_.settingsFile();
    IniFile ini = IniFile::load(settingsFile);
    SaveSettings(ini, stored);
    ini.setValue(kListSection, kKeepListKey, keepList_->isChecked() ? "1" : "0");
    savePlacement(ini);
    ini.save(settingsFile);
  } catch (const std::exception&) {
    // Nothing to tell the user at exit; the next start uses the defaults.
  }
  SaveOutputFolderHistory(folders_.historyFile(), options_->history());
  const QImage& mark = options_->watermarkTab()->watermark();
  std::error_code ec;
  if (!mark.isNull() && std::filesystem::is_directory(folders_.temp, ec))
    mark.save(qpath(folders_.watermarkFile()), "PNG");
  if (updateCheckAtExit_ != 0) launchUpdater();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    // Closing is cancelling: asked like the cancel button (the run holds meanwhile), and once
    // agreed the run stops after the row in progress and the window closes.
    event->ignore();
    if (closeAfterRun_ || cancelRequested_ || askToCancel()) closeAfterRun_ = true;
    return;
  }
  saveState();
  if (shadow_) shadow_->setShown(false);
  event->accept();
}

void MainWindow::saveKeptList() {
  const std::filesystem::path file = folders_.settings / kKeptListFile;
  std::error_code ec;
  if (!keepList_->isChecked() || sourceList_->rowCount() == 0) {
    std::filesystem::remove(file, ec);
    return;
  }
  QByteArray text;
  for (const SourceRow& r : sourceList_->rows())
    text +=
        QByteArray::number(r.pageIndex) + '\t' + QByteArray::fromStdString(r.path.string()) + '\n';
  try {
    TempFile temp = TempFile::create(folders_.settings, ".tmp");
    temp.write(text.constData(), static_cast<std::size_t>(text.size()));
    temp.replace(file);
  } catch (const std::exception&) {
    // Nothing to tell at exit; the next start shows an empty list.
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (busy_->isVisible())
    busy_->move((width() - busy_->width()) / 2, (height() - busy_->height()) / 2);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  // Only the thin border around the contents reaches the window itself: it resizes.
  const Qt::Edges edges = edgesAt(event->position().toPoint(), size());
  if (event->button() == Qt::LeftButton && edges && !isMaximized() && windowHandle())
    windowHandle()->startSystemResize(edges);
  QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  setCursor(isMaximized() ? Qt::ArrowCursor
                          : cursorFor(edgesAt(event->position().toPoint(), size())));
  QWidget::mouseMoveEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (restoredRightPane_ > 0) {
    const int right = std::exchange(restoredRightPane_, 0);
    const int total = splitter_->sizes().value(0) + splitter_->sizes().value(1);
    const int least = panelRight_->minimumSizeHint().width();
    const int fitted = std::clamp(right, least, std::max(least, total - 100));
    splitter_->setSizes({std::max(1, total - fitted), fitted});
  }
  if (shadow_) shadow_->setShown(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
  if (shadow_) shadow_->setShown(false);
  QWidget::hideEvent(event);
}

}  // namespace pelmora
