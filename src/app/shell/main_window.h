#pragma once
// The main window (FrmConvert): borderless, its own title strip, the source list on the left,
// the preview and the four option tabs on the right, and the busy panel over them. It loads
// the settings, the language, the output-folder history and the watermark at creation, runs
// conversions on a worker thread, and saves everything back when it closes.

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/run/run_hold.h"
#include "app/shell/language.h"
#include "app/shell/message_table.h"
#include "app/shell/ui_services.h"
#include "engine/batch_run.h"
#include "settings/app_folders.h"

class QAction;
class QMenu;
class QSplitter;
class QTimer;

namespace pelmora {

class IniFile;

class BusyPanel;
class OptionTabs;
class PreviewPanel;
class ShadowWindow;
class SourceListPanel;
class TitleStrip;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // folders: where the settings, history, templates and shipped files are (one folder is a
  // portable copy).
  MainWindow(AppFolders folders, UiServices& services);
  ~MainWindow() override;

  const AppFolders& folders() const { return folders_; }
  const MessageTable& messages() const { return messages_; }
  const QString& currentLanguage() const { return currentLanguage_; }
  const std::vector<LanguageEntry>& languages() const { return languages_; }
  bool applying() const { return applying_; }
  bool running() const { return running_; }
  OptionTabs* options() const { return options_; }
  SourceListPanel* sourceList() const { return sourceList_; }
  PreviewPanel* preview() const { return preview_; }
  BusyPanel* busyPanel() const { return busy_; }
  QMenu* languageMenu() const { return languageMenu_; }
  QMenu* mainMenu() const { return popupMenu_; }
  QSplitter* splitter() const { return splitter_; }
  TitleStrip* titleStrip() const { return strip_; }
  // The main menu's check box: the list is kept for the next start.
  QAction* keepListAction() const { return keepList_; }
  // Test hook: runs on the writing thread before each row, once the run is no longer held.
  void setBeforeRowHook(std::function<void(int row)> hook) { beforeRowHook_ = std::move(hook); }
  // The hold the cancel question puts on a run; tests look at it.
  RunHold& runHold() { return hold_; }
  // Values read from the settings file that could not be used, in words for the user.
  const std::vector<std::string>& refusedSettings() const { return refused_; }

  void applyLanguage(const QString& name);
  // A click on a language in the language menu.
  void switchLanguage(const QString& name);
  void onStartClicked();
  void onCancelClicked();
  void onSaveTemplateClicked();
  void onOpenTemplateClicked();
  void onOpenOutputFolderClicked();
  void onHelpClicked();
  void onMenuClicked();
  void launchUpdater();
  // Saves the settings, the output-folder history, the list and the watermark picture (once).
  void saveState();

 signals:
  // A run ended; completed is true when it ended with the completion dialog.
  void runFinished(bool completed);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Asks whether to cancel the run under way, holding it meanwhile; true when it is cancelled.
  bool askToCancel();
  // "12 of 38 written": the files (or merged pages) the run wrote of its rows.
  QString writtenCount(const RunReport& report) const;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void build();
  void buildLanguageMenu();
  void loadHistory();
  void loadWatermark();
  void buildLayout();
  void buildMenu();
  void loadKeptList();
  // The window's place, size, maximised state and splitter as the last session left them; the
  // first start centres the window on its screen.
  void restorePlacement();
  void savePlacement(IniFile& ini) const;
  QString templateFilter() const;
  void saveKeptList();
  void optionsChanged();
  void onRunProgress(int row, int part, const QString& text);
  void onRunFinished();

  AppFolders folders_;
  UiServices& services_;
  MessageTable messages_;
  // The engine's reasons in the language (English ones stay as they are).
  EngineMessages engineMessages_;
  QString currentLanguage_;
  int updateCheckAtExit_ = 0;
  bool applying_ = true;
  bool destroyed_ = false;
  bool running_ = false;
  bool closeAfterRun_ = false;
  int restoredRightPane_ = 0;   // the right pane's width of the last session, until first shown
  bool asking_ = false;         // the cancel question is open
  bool finishPending_ = false;  // the run ended while it was open
  int runRows_ = 0;
  QElapsedTimer runClock_;
  std::vector<LanguageEntry> languages_;
  std::vector<std::string> refused_;

  TitleStrip* strip_ = nullptr;
  SourceListPanel* sourceList_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* panelRight_ = nullptr;
  PreviewPanel* preview_ = nullptr;
  OptionTabs* options_ = nullptr;
  BusyPanel* busy_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  QAction* keepList_ = nullptr;
  QTimer* timerUpgrade_ = nullptr;
  std::unique_ptr<ShadowWindow> shadow_;

  std::atomic<bool> cancelRequested_{false};
  RunHold hold_;
  std::function<void(int row)> beforeRowHook_;
  QFutureWatcher<RunReport> runWatcher_;
};

}  // namespace pelmora
