#pragma once
// The report after a run without failures (FrmEndMsg): the message, the output folder (with a
// line "......" when the output went to several folders) and a button that shows the last
// output file in the file manager.

#include <filesystem>

#include "app/shell/frameless_dialog.h"
#include "app/shell/ui_services.h"

class QLabel;

namespace pelmora {

class EndMsgDialog : public FramelessDialog {
  Q_OBJECT
 public:
  EndMsgDialog(QWidget* parent, UiServices& services);
  void setTexts(const QString& caption, const QString& message, const QString& folder,
                int folderChanges);
  QString ResultFolder;
  QString ResultFile;

  void onOpenClicked();

 private:
  UiServices& services_;
  QLabel* label1_;
  QLabel* label2_;
};

void ShowEndDialog(QWidget* parent, UiServices& services, const QString& language,
                   const std::filesystem::path& appFolder, const QString& caption,
                   const QString& message, const QString& folder, int folderChanges,
                   const QString& file);

}  // namespace pelmora
