#pragma once
// The question before a run (FrmSaveMsg): write into the chosen output folder or beside each
// source, and rename or overwrite on a name clash. Every run starts with the chosen folder and
// renaming selected.

#include <filesystem>

#include "app/shell/frameless_dialog.h"
#include "app/shell/message_table.h"
#include "app/shell/ui_services.h"

class QLabel;
class QRadioButton;

namespace pelmora {

class SkinButton;

struct SaveLocation {
  bool ok = false;
  bool renameOnClash = true;
  bool useSourceFolder = false;
  QString folder;  // the output folder, changed when the user picked another one
};

class SaveMsgDialog : public FramelessDialog {
  Q_OBJECT
 public:
  SaveMsgDialog(QWidget* parent, UiServices& services, const MessageTable& messages);
  void setTexts(const QString& caption, const QString& message, const QString& folder);
  // The language step: fonts and texts from the language file.
  void applyLanguage(const QString& language, const std::filesystem::path& appFolder);
  SaveLocation result(int dialogResult) const;

  void onOutputFolderChoiceToggled();
  void onModifyClicked();

 private:
  void showFolder(const QString& folder);
  UiServices& services_;
  const MessageTable& messages_;
  QLabel* labelMsg_;
  QWidget* options_;
  QRadioButton* dPath_;
  QRadioButton* oPath_;
  SkinButton* btnModify_;
  QRadioButton* rename_;
  QRadioButton* cover_;
  QString folder_;
};

// Asks where the output goes; the dialog is created, shown through services and freed.
SaveLocation AskSaveLocation(QWidget* parent, UiServices& services, const MessageTable& messages,
                             const QString& language, const std::filesystem::path& appFolder,
                             const QString& caption, const QString& message, const QString& folder);

}  // namespace pelmora
