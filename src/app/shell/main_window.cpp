#include "app/shell/main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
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
#include "app/watermark/watermark_tab.h"
#include "image/error.h"
#include "image/file_helpers.h"
#include "settings/settings_file.h"
#include "settings/template_file.h"

namespace pelmora {

namespace {
constexpr int kRightWidth = 380;
constexpr int kPreviewHeight = 254;
constexpr int kPartsPerRow = 200;
// A failure list longer than this is cut in the message box; the rest is counted.
constexpr std::size_t kMaxListedFailures = 30;

QString qpath(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}
}  // namespace

MainWindow::MainWindow(AppFolders folders, UiServices& services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      folders_(std::move(folders)),
      services_(services) {
  FormCreate();
}

MainWindow::~MainWindow() {
  if (running_) {
    cancelRequested_ = true;
    runWatcher_.waitForFinished();
  }
  FormDestroy();
}

void MainWindow::FormCreate() {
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
  setMinimumSize(800, 590);
  resize(962, 590);
  applying_ = true;

  strip_ = new TitleStrip(this);
  SkinButton* btnMenu = strip_->addButton("BtnMenu", "BtnMenu", "主菜单");
  SkinButton* btnFolder = strip_->addButton("BtnOpenDFolder", "BtnFolder", "打开输出文件夹");
  SkinButton* btnHelp = strip_->addButton("BtnHelp", "BtnHelp", "帮助");
  SkinButton* btnMin = strip_->addButton("BtnSysMinSize", "BtnMin", "最小化");
  connect(this, &QWidget::windowTitleChanged, strip_->title(), &QLabel::setText);

  panelRight_ = new QWidget(this);
  panelRight_->setObjectName("PanelRight");
  options_ = new OptionTabs(services_, messages_, panelRight_);
  options_->setObjectName("PanelOptions");
  options_->watermarkTab()->setDesktop(&services_, folders_);
  sourceList_ = new SourceListPanel(messages_, services_, options_->settings(), this);
  preview_ = new PreviewPanel(messages_, options_->settings(), panelRight_);
  busy_ = new BusyPanel(this);

  popupMenu_ = new QMenu(this);
  popupMenu_->setObjectName("PopupMenu");
  QAction* help = popupMenu_->addAction("帮助");
  help->setObjectName("M_Help");
  popupMenu_->addSeparator();
  languageMenu_ = popupMenu_->addMenu("Language / 语言");
  languageMenu_->setObjectName("PopupMenuLug");
  languageMenu_->menuAction()->setObjectName("M_Language");
  QAction* quit = popupMenu_->addAction("退出");
  quit->setObjectName("M_Close");

  connect(btnMenu, &QAbstractButton::clicked, this, &MainWindow::BtnMenuClick);
  connect(btnFolder, &QAbstractButton::clicked, this, &MainWindow::BtnOpenDFolderClick);
  connect(btnHelp, &QAbstractButton::clicked, this, &MainWindow::BtnHelpClick);
  connect(help, &QAction::triggered, this, &MainWindow::BtnHelpClick);
  connect(btnMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
  connect(strip_->closeButton(), &QAbstractButton::clicked, this, &QWidget::close);
  connect(quit, &QAction::triggered, this, &QWidget::close);
  connect(sourceList_->startButton(), &QAbstractButton::clicked, this,
          &MainWindow::BtnStartConvertClick);
  connect(sourceList_, &SourceListPanel::selectionChanged, this,
          [this] { preview_->showSelection(sourceList_->selectedItems()); });
  connect(sourceList_, &SourceListPanel::rowsRemoved, preview_, &PreviewPanel::rowsRemoved);
  connect(preview_, &PreviewPanel::busyChanged, sourceList_, &SourceListPanel::setPreviewBusy);
  // The opening state while files are added: the busy panel with a bar and Cancel when there
  // is more than one page to read; nothing on the right can be used meanwhile.
  connect(sourceList_, &SourceListPanel::openingShown, this, [this](const QString& text, int n) {
    busy_->ShowConvertState(text, n);
    busy_->progressBar()->setVisible(n > 1);
    busy_->cancelButton()->setVisible(n > 1);
    panelRight_->setEnabled(false);
  });
  connect(sourceList_, &SourceListPanel::openingProgress, busy_, &BusyPanel::UpdateConvertState);
  connect(sourceList_, &SourceListPanel::openingHidden, this, [this] {
    busy_->HideConvertState();
    busy_->progressBar()->show();
    busy_->cancelButton()->show();
    panelRight_->setEnabled(true);
  });
  connect(busy_->cancelButton(), &QAbstractButton::clicked, sourceList_,
          &SourceListPanel::cancelAdding);
  connect(busy_->cancelButton(), &QAbstractButton::clicked, this, &MainWindow::BtnCancelClick);
  connect(preview_->saveTemplateButton(), &QAbstractButton::clicked, this,
          &MainWindow::BtnSaveMBClick);
  connect(preview_->openTemplateButton(), &QAbstractButton::clicked, this,
          &MainWindow::BtnOpenMBClick);
  connect(preview_->viewCombo(), &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!applying_ && i >= 0) options_->settings().Prev = i;
  });
  connect(options_, &OptionTabs::ComboBoxColorChange, this, &MainWindow::optionsChanged);
  connect(&runWatcher_, &QFutureWatcher<RunReport>::finished, this, &MainWindow::onRunFinished);

  // Settings and language are applied with Applying set, so no handler rebuilds the preview.
  buildLanguageMenu();
  SettingsLoadResult loaded = LoadSettings(folders_.settingsFile(), folders_.pictureStart);
  refused_ = loaded.refused;
  currentLanguage_ = QString::fromStdString(loaded.settings.Default);
  updateCheckAtExit_ = loaded.settings.Pos;
  options_->settings() = loaded.settings.convert;
  options_->settings().WatermarkImage = nullptr;
  options_->showSettings();
  preview_->viewCombo()->setCurrentIndex(options_->settings().Prev);
  for (const LanguageEntry& e : languages_)
    if (e.name == currentLanguage_) ApplyLanguage(currentLanguage_);

  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    shadow_ = std::make_unique<ShadowWindow>();
    shadow_->Attach(this);
    shadow_->SetColor(0);
  }
  loadHistory();
  loadWatermark();
  sourceList_->UpdateListInfo();
  applying_ = false;

  timerUpgrade_ = new QTimer(this);
  timerUpgrade_->setSingleShot(true);
  timerUpgrade_->setInterval(500);
  connect(timerUpgrade_, &QTimer::timeout, this, &MainWindow::LaunchUpdater);
  if (updateCheckAtExit_ == 0) timerUpgrade_->start();
}

void MainWindow::buildLanguageMenu() {
  languages_ = BuildLanguageList(folders_.languages());
  auto* group = new QActionGroup(languageMenu_);
  for (const LanguageEntry& e : languages_) {
    QAction* a = languageMenu_->addAction(e.name);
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
  ApplyLanguage(name);
  applying_ = false;
}

void MainWindow::ApplyLanguage(const QString& name) {
  currentLanguage_ = name;
  const std::filesystem::path file = folders_.languages() / (name.toStdString() + ".isl");
  messages_ = LoadMessages(file);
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
  options_->fitTexts();
  QLabel* outputSize = preview_->outputSizeLabel();
  const QString sizeText = outputSize->text();
  const qsizetype colon = sizeText.indexOf(':');
  outputSize->setText(colon >= 0 ? messages_[Msg::Size] + sizeText.mid(colon + 1)
                                 : messages_[Msg::Size] + " N/A");
  outputSize->adjustSize();
  sourceList_->UpdateListInfo();
  for (QAction* a : languageMenu_->actions()) a->setChecked(a->objectName() == "PM_" + name);
}

void MainWindow::loadHistory() {
  const std::string defPath = options_->settings().DefPath.string();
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

void MainWindow::BtnStartConvertClick() {
  if (running_) return;
  const QString folder = options_->outputFolderText();
  QString problem;
  std::error_code ec;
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
  busy_->ShowConvertState(messages_[Msg::Ready], static_cast<int>(rows.size()) * kPartsPerRow);
  sourceList_->setEnabled(false);
  panelRight_->setEnabled(false);
  const QString press = messages_[Msg::Press];
  auto progress = [this, press](int row, int part, const std::string& fileName) {
    const QString text =
        fileName.empty() ? QString() : press + "... " + QString::fromStdString(fileName);
    const int position = row * kPartsPerRow + part;
    QMetaObject::invokeMethod(
        this, [this, text, position] { busy_->UpdateConvertState(text, position); },
        Qt::QueuedConnection);
  };
  runWatcher_.setFuture(QtConcurrent::run([rows, run, progress, this] {
    return BatchRun::run(rows, run, progress, &cancelRequested_);
  }));
}

void MainWindow::BtnCancelClick() {
  if (!running_ || cancelRequested_) return;
  // The question is asked at once; the row in progress completes before the run stops.
  if (services_.message(this, messages_[Msg::StopConvert], messages_[Msg::Confirm],
                        MessageIcon::Question, MessageButtons::YesNo))
    cancelRequested_ = true;
}

void MainWindow::onRunFinished() {
  RunReport report;
  try {
    report = runWatcher_.result();
  } catch (const std::exception& e) {
    report.failed.push_back({-1, {}, e.what()});
  }
  running_ = false;
  busy_->HideConvertState();
  sourceList_->setEnabled(true);
  panelRight_->setEnabled(true);
  bool completed = false;
  if (!report.failed.empty()) {
    QString text = messages_[Msg::Fail] + ":";
    std::size_t listed = 0;
    for (const FailedRow& f : report.failed) {
      if (listed++ == kMaxListedFailures) {
        text += QString("\n… (+%1)").arg(report.failed.size() - kMaxListedFailures);
        break;
      }
      text += "\n" + qpath(f.path);
      if (!f.reason.empty()) text += " — " + QString::fromStdString(f.reason);
    }
    services_.message(this, text, messages_[Msg::Error], MessageIcon::Error);
  } else if (report.cancelled) {
    services_.message(this, messages_[Msg::Canceled], messages_[Msg::Info],
                      MessageIcon::Information);
  } else {
    const QString file = qpath(report.MergedFile);
    ShowEndDialog(this, services_, currentLanguage_, folders_.data, messages_[Msg::Info],
                  messages_[Msg::Succeed], qpath(report.MergedFile.parent_path()),
                  report.FolderChanges, file);
    options_->RememberOutputFolder();
    completed = true;
  }
  emit runFinished(completed);
  if (closeAfterRun_) close();
}

void MainWindow::BtnSaveMBClick() {
  ConvertSettings& s = options_->settings();
  const QString folder = s.BMPath.empty() ? qpath(folders_.templates) : qpath(s.BMPath);
  const QString path =
      services_.saveFile(this, preview_->saveTemplateButton()->toolTip(), folder, "(*.ecv)", "ecv");
  if (path.isEmpty()) return;
  const std::filesystem::path watermarkFile = folders_.watermarkFile();
  try {
    // The template carries the watermark shown now, not the one kept from the last session.
    const QImage& mark = options_->watermarkTab()->watermark();
    if (s.ShuiYin && !mark.isNull() && !mark.save(qpath(watermarkFile), "PNG"))
      throw Error("The watermark picture could not be written to " + watermarkFile.string());
    SaveTemplate(path.toStdString(), s, {watermarkFile, {}});
    s.BMPath = std::filesystem::path(path.toStdString()).parent_path();
  } catch (const std::exception& e) {
    services_.message(this, messages_[Msg::Error] + "\n" + QString::fromUtf8(e.what()),
                      messages_[Msg::Error], MessageIcon::Error);
  }
}

void MainWindow::BtnOpenMBClick() {
  ConvertSettings& s = options_->settings();
  const QString folder = s.BMPath.empty() ? qpath(folders_.templates) : qpath(s.BMPath);
  const QString path =
      services_.openFile(this, preview_->openTemplateButton()->toolTip(), folder, "(*.ecv)");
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
    s.BMPath = std::filesystem::path(path.toStdString()).parent_path();
    optionsChanged();
  } catch (const std::exception&) {
    // A file that is not a template is ignored; the options stay as they were.
    applying_ = false;
  }
}

void MainWindow::BtnOpenDFolderClick() {
  const QString folder = options_->outputFolderText();
  std::error_code ec;
  if (!folder.isEmpty() && std::filesystem::is_directory(folder.toStdString(), ec)) {
    services_.openFolder(folder);
  } else {
    services_.message(this, "\"" + folder + "\" " + messages_[Msg::NotExists],
                      messages_[Msg::Warning], MessageIcon::Warning);
  }
}

void MainWindow::BtnHelpClick() {
  services_.openUrl(
      QUrl::fromLocalFile(qpath(helpPage(folders_.data, currentLanguage_))).toString());
}

void MainWindow::BtnMenuClick() {
  auto* b = findChild<QWidget*>("BtnMenu");
  popupMenu_->popup(b->mapToGlobal(QPoint(0, b->height())));
}

void MainWindow::LaunchUpdater() {
  timerUpgrade_->stop();
  if (folders_.updater.empty()) return;
  const QFileInfo program(qpath(folders_.updater));
  if (!program.isFile() || !program.isExecutable()) return;
  services_.startDetached(program.absoluteFilePath(),
                          UpdaterArguments(static_cast<quintptr>(winId()), currentLanguage_));
}

void MainWindow::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  sourceList_->clear();
  StoredSettings stored;
  stored.Default = currentLanguage_.toStdString();
  stored.Pos = updateCheckAtExit_;
  stored.convert = options_->settings();
  stored.convert.OutputFolder = options_->outputFolderText().toStdString();
  try {
    SaveSettings(folders_.settingsFile(), stored);
  } catch (const std::exception&) {
    // Nothing to tell the user at exit; the next start uses the defaults.
  }
  SaveOutputFolderHistory(folders_.historyFile(), options_->history());
  const QImage& mark = options_->watermarkTab()->watermark();
  std::error_code ec;
  if (!mark.isNull() && std::filesystem::is_directory(folders_.temp, ec))
    mark.save(qpath(folders_.watermarkFile()), "PNG");
  if (updateCheckAtExit_ != 0) LaunchUpdater();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    // Stop after the row in progress, then close.
    cancelRequested_ = true;
    closeAfterRun_ = true;
    event->ignore();
    return;
  }
  FormDestroy();
  if (shadow_) shadow_->SetShown(false);
  event->accept();
}

void MainWindow::resizeEvent(QResizeEvent*) {
  strip_->setGeometry(0, 0, width(), kTitleStripHeight);
  const int top = kTitleStripHeight;
  const int rightWidth = std::max(340, std::min(kRightWidth, width() - 300));
  sourceList_->setGeometry(0, top, width() - rightWidth, height() - top);
  panelRight_->setGeometry(width() - rightWidth, top, rightWidth, height() - top);
  preview_->setGeometry(0, 0, rightWidth, kPreviewHeight);
  options_->setGeometry(0, kPreviewHeight, rightWidth, panelRight_->height() - kPreviewHeight);
  if (busy_->isVisible())
    busy_->move((width() - busy_->width()) / 2, (height() - busy_->height()) / 2);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shadow_) shadow_->SetShown(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
  if (shadow_) shadow_->SetShown(false);
  QWidget::hideEvent(event);
}

}  // namespace pelmora
