/*
 * Builds the end-of-run dialog: the info icon left of a message and a wrapped folder line, above
 * an open-folder button and a close button. ShowEndDialog makes the dialog on the stack and styles
 * it for the language. It then fills the texts and the ResultFolder and ResultFile fields and runs
 * the dialog through services. Clicking open shows the file if it still exists, otherwise the
 * folder; close accepts.
 */
#include "app/run/end_msg_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/language.h"
#include "app/shell/skin.h"

namespace pelmora {

EndMsgDialog::EndMsgDialog(QWidget* parent, UiServices& services)
    : FramelessDialog(parent, "FrmEndMsg", QSize(432, 165)), services_(services) {
  QWidget* b = body();
  auto* icon = new QLabel(b);
  icon->setObjectName("Image1");
  icon->setPixmap(LoadSkinBitmap("Info"));
  icon->setFixedSize(40, 40);
  label1_ = new QLabel(b);
  label1_->setObjectName("Label1");
  label2_ = new QLabel(b);
  label2_->setObjectName("Label2");
  label2_->setWordWrap(true);
  label2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label2_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* open = new SkinButton(b);
  open->setObjectName("BtnOpen");
  open->setFaces("Btn100", "Btn100H");
  open->setText("打开文件夹");
  auto* close = new SkinButton(b);
  close->setObjectName("BtnClose");
  close->setFaces("Btn100", "Btn100H");
  close->setText("关 闭");
  setDefaultButton(close);
  // The icon on the left of the texts, never under them; the folder wraps below the message.
  auto* texts = new QVBoxLayout;
  texts->addWidget(label1_);
  // Stretch 1 gives the folder label the leftover height, so long paths wrap downward.
  texts->addWidget(label2_, 1);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(open);
  buttons->addWidget(close);
  auto* column = new QVBoxLayout(b);
  column->setContentsMargins(16, 14, 16, 10);
  column->addLayout(top, 1);
  column->addLayout(buttons);
  connect(open, &QAbstractButton::clicked, this, &EndMsgDialog::onOpenClicked);
  connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
}

void EndMsgDialog::setTexts(const QString& caption, const QString& message, const QString& folder,
                            int folderChanges) {
  titleStrip()->title()->setText(caption);
  label1_->setText(message);
  // With folderChanges 2 or more, a folder "out" shows as "out" with a second line "......". With
  // 0 or 1 the folder stands alone.
  label2_->setText(folderChanges >= 2 ? folder + "\n......" : folder);
}

void EndMsgDialog::onOpenClicked() {
  // The file is handed over as one argument, so no character in its name needs refusing.
  if (!ResultFile.isEmpty() && QFileInfo(ResultFile).isFile()) {
    services_.showFileInFolder(ResultFile);
  } else if (!ResultFolder.isEmpty() && QDir(ResultFolder).exists()) {
    services_.openFolder(ResultFolder);
  }
}

void ShowEndDialog(QWidget* parent, UiServices& services, const QString& language,
                   const std::filesystem::path& appFolder, const QString& caption,
                   const QString& message, const QString& folder, int folderChanges,
                   const QString& file) {
  EndMsgDialog dialog(parent, services);
  StyleDialog(&dialog, language, appFolder);
  dialog.setTexts(caption, message, folder, folderChanges);
  // onOpenClicked reads these fields, so they must be set before execDialog runs the dialog.
  dialog.ResultFolder = folder;
  dialog.ResultFile = file;
  services.execDialog(dialog);
}

}  // namespace pelmora
