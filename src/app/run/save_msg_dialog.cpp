/*
 * Builds the question asked before a run: a message, two independent radio choices and OK/Cancel.
 * One choice is the output folder or the source folder; the other is rename or overwrite.
 * AskSaveLocation fills the texts, applies the language and runs the dialog through services. It
 * then turns the return code and the radio states into a SaveLocation. folder_ holds the full
 * output folder while the radio shows it elided. The Modify button, enabled while the folder
 * choice is checked, replaces folder_ only with an existing, writable folder.
 */
#include "app/run/save_msg_dialog.h"

#include <QButtonGroup>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/shell/language.h"
#include "app/shell/skin.h"
#include "image/file_helpers.h"

namespace pelmora {

namespace {
// A folder longer than this is shortened in the middle; the hint shows it whole.
constexpr int kFolderTextWidth = 420;
}  // namespace

SaveMsgDialog::SaveMsgDialog(QWidget* parent, UiServices& services, const MessageTable& messages)
    : FramelessDialog(parent, "FrmSaveMsg", QSize(482, 265)),
      services_(services),
      messages_(messages) {
  QWidget* b = body();
  labelMsg_ = new QLabel(b);
  labelMsg_->setObjectName("LabelMsg");
  options_ = new QWidget(b);
  options_->setObjectName("PanelOptions");
  dPath_ = new QRadioButton(options_);
  dPath_->setObjectName("RadioButtonDPath");
  btnModify_ = new SkinButton(options_);
  btnModify_->setObjectName("BtnModify");
  btnModify_->setFaces("Btn70", "Btn70H");
  btnModify_->setText("更改");
  oPath_ = new QRadioButton("与源文件相同文件夹", options_);
  oPath_->setObjectName("RadioButtonOPath");
  auto* same = new QLabel("如果该位置包含同名文件：", options_);
  same->setObjectName("LabelSameFile");
  rename_ = new QRadioButton("重命名（命名规则：原文件名 - 数字）", options_);
  rename_->setObjectName("RadioButtonRename");
  cover_ = new QRadioButton("覆盖同名文件", options_);
  cover_->setObjectName("RadioButtonCover");
  // Two independent choices.
  auto* g1 = new QButtonGroup(this);
  g1->addButton(dPath_);
  g1->addButton(oPath_);
  auto* g2 = new QButtonGroup(this);
  g2->addButton(rename_);
  g2->addButton(cover_);
  // Checked only once grouped: before that all four are siblings excluding each other.
  dPath_->setChecked(true);
  rename_->setChecked(true);
  // The heading of each group, then its choices indented below it.
  auto* grid = new QGridLayout(options_);
  grid->setContentsMargins(24, 0, 16, 0);
  // Column 0 holds only the 16-pixel indent: the choices sit in columns 1 and 2, while the heading
  // spans all three.
  grid->setColumnMinimumWidth(0, 16);
  grid->setVerticalSpacing(8);
  grid->addWidget(dPath_, 0, 1);
  grid->addWidget(btnModify_, 0, 2);
  grid->addWidget(oPath_, 1, 1, 1, 2);
  // A 10-pixel gap between the folder choice and the name-clash heading.
  grid->addItem(new QSpacerItem(0, 10), 2, 0);
  grid->addWidget(same, 3, 0, 1, 3);
  grid->addWidget(rename_, 4, 1, 1, 2);
  grid->addWidget(cover_, 5, 1, 1, 2);
  // Column 1 takes the spare width, which pushes Modify to the right edge.
  grid->setColumnStretch(1, 1);

  auto* icon = new QLabel(b);
  icon->setObjectName("Image1");
  icon->setPixmap(LoadSkinBitmap("Info"));
  auto* ok = new SkinButton(b);
  ok->setObjectName("BtnOk");
  ok->setFaces("Btn100", "Btn100H");
  ok->setText("确 定");
  auto* cancel = new SkinButton(b);
  cancel->setObjectName("BtnCancel");
  cancel->setFaces("Btn100", "Btn100H");
  cancel->setText("取 消");
  setDefaultButton(ok);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(icon);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* column = new QVBoxLayout(b);
  column->setContentsMargins(16, 16, 16, 8);
  column->setSpacing(12);
  column->addWidget(labelMsg_);
  column->addWidget(options_);
  column->addStretch(1);
  column->addLayout(buttons);
  connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  // toggled fires when dPath_ is checked and when it is unchecked, so Modify is enabled exactly
  // while the output folder choice stands.
  connect(dPath_, &QRadioButton::toggled, this, &SaveMsgDialog::onOutputFolderChoiceToggled);
  connect(btnModify_, &QAbstractButton::clicked, this, &SaveMsgDialog::onModifyClicked);
}

void SaveMsgDialog::showFolder(const QString& folder) {
  folder_ = folder;
  // Elided to 420 pixels in the current font, so this must run again whenever the font changes.
  dPath_->setText(dPath_->fontMetrics().elidedText(folder, Qt::ElideMiddle, kFolderTextWidth));
}

void SaveMsgDialog::setTexts(const QString& caption, const QString& message,
                             const QString& folder) {
  titleStrip()->title()->setText(caption);
  labelMsg_->setText(message);
  showFolder(folder);
  dPath_->setToolTip(folder);
}

void SaveMsgDialog::applyLanguage(const QString& language, const std::filesystem::path& appFolder) {
  StyleDialog(this, language, appFolder);
  showFolder(folder_);  // elided again in the language's font
}

SaveLocation SaveMsgDialog::result(int dialogResult) const {
  SaveLocation r;
  // Any return code other than Accepted, such as the rejection from Cancel, gives ok = false; the
  // other fields are filled either way.
  r.ok = dialogResult == QDialog::Accepted;
  r.renameOnClash = rename_->isChecked();
  r.useSourceFolder = oPath_->isChecked();
  r.folder = folder_;
  return r;
}

void SaveMsgDialog::onOutputFolderChoiceToggled() {
  btnModify_->setEnabled(dPath_->isChecked());
}

void SaveMsgDialog::onModifyClicked() {
  const QString folder = services_.browseFolder(this, dPath_->text());
  // A cancelled browse gives an empty string and leaves the folder as it was, as does a folder
  // that no longer exists.
  if (folder.isEmpty() || !QDir(folder).exists()) return;
  // An unwritable folder is refused with the NotWrite message under the Info caption, and folder_
  // stays unchanged.
  if (CanWriteFolder(folder.toStdString())) {
    showFolder(folder);  // the hint keeps the first folder
  } else {
    services_.message(this, folder + "\n" + messages_[Msg::NotWrite], messages_[Msg::Info],
                      MessageIcon::Information);
  }
}

SaveLocation AskSaveLocation(QWidget* parent, UiServices& services, const MessageTable& messages,
                             const QString& language, const std::filesystem::path& appFolder,
                             const QString& caption, const QString& message,
                             const QString& folder) {
  SaveMsgDialog dialog(parent, services, messages);
  dialog.setTexts(caption, message, folder);
  // Runs after setTexts, so the folder is elided again in the language's font.
  dialog.applyLanguage(language, appFolder);
  return dialog.result(services.execDialog(dialog));
}

}  // namespace pelmora
