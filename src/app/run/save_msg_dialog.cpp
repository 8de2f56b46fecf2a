#include "app/run/save_msg_dialog.h"

#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QRadioButton>

#include "app/shell/language.h"
#include "app/shell/skin.h"
#include "image/file_helpers.h"

namespace pelmora {

namespace {
constexpr int kMiddleHeight = 215;
constexpr int kButtonBar = 49;
constexpr int kShrink = 30;
}  // namespace

SaveMsgDialog::SaveMsgDialog(QWidget* parent, UiServices& services, const MessageTable& messages)
    : FramelessDialog(parent, "FrmSaveMsg", QSize(482, 295)),
      services_(services),
      messages_(messages) {
  QWidget* b = body();
  labelMsg_ = new QLabel(b);
  labelMsg_->setObjectName("LabelMsg");
  labelMsg_->setGeometry(24, 16, 440, 22);
  // The options are anchored to the bottom of the middle area.
  options_ = new QWidget(b);
  options_->setObjectName("PanelOptions");
  options_->setGeometry(0, kMiddleHeight - 160, 482, 160);
  dPath_ = new QRadioButton(options_);
  dPath_->setObjectName("RadioButtonDPath");
  dPath_->setGeometry(40, 0, 330, 22);
  btnModify_ = new SkinButton(options_);
  btnModify_->setObjectName("BtnModify");
  btnModify_->setFaces("Btn70", "Btn70H");
  btnModify_->setText("更改");
  btnModify_->move(380, 0);
  oPath_ = new QRadioButton("与源文件相同文件夹", options_);
  oPath_->setObjectName("RadioButtonOPath");
  oPath_->setGeometry(40, 30, 330, 22);
  auto* same = new QLabel("如果该位置包含同名文件：", options_);
  same->setObjectName("LabelSameFile");
  same->setGeometry(24, 70, 400, 22);
  rename_ = new QRadioButton("重命名（命名规则：原文件名 - 数字）", options_);
  rename_->setObjectName("RadioButtonRename");
  rename_->setGeometry(40, 98, 400, 22);
  cover_ = new QRadioButton("覆盖同名文件", options_);
  cover_->setObjectName("RadioButtonCover");
  cover_->setGeometry(40, 126, 400, 22);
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

  auto* icon = new QLabel(b);
  icon->setObjectName("Image1");
  icon->setPixmap(LoadSkinBitmap("Info"));
  icon->setGeometry(16, b->height() - kButtonBar + 4, 40, 40);
  auto* ok = new SkinButton(b);
  ok->setObjectName("BtnOk");
  ok->setFaces("Btn100", "Btn100H");
  ok->setText("确 定");
  auto* cancel = new SkinButton(b);
  cancel->setObjectName("BtnCancel");
  cancel->setFaces("Btn100", "Btn100H");
  cancel->setText("取 消");
  const auto placeButtons = [b, ok, cancel, icon] {
    ok->move(b->width() - 220, b->height() - kButtonBar + 12);
    cancel->move(b->width() - 112, b->height() - kButtonBar + 12);
    icon->move(16, b->height() - kButtonBar + 4);
  };
  placeButtons();
  connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(dPath_, &QRadioButton::toggled, this, &SaveMsgDialog::RadioButtonDPathClick);
  connect(btnModify_, &QAbstractButton::clicked, this, &SaveMsgDialog::BtnModifyClick);
}

void SaveMsgDialog::setTexts(const QString& caption, const QString& message,
                             const QString& folder) {
  titleStrip()->title()->setText(caption);
  labelMsg_->setText(message);
  dPath_->setText(folder);
  dPath_->setToolTip(folder);
  folder_ = folder;
}

void SaveMsgDialog::applyLanguage(const QString& language, const std::filesystem::path& appFolder) {
  StyleDialog(this, language, appFolder);
  setFixedSize(width(), height() - kShrink);
  options_->move(options_->x(), options_->y() - kShrink);
  for (auto* name : {"BtnOk", "BtnCancel", "Image1"})
    if (auto* w = body()->findChild<QWidget*>(name)) w->move(w->x(), w->y() - kShrink);
}

SaveLocation SaveMsgDialog::result(int dialogResult) const {
  SaveLocation r;
  r.ok = dialogResult == QDialog::Accepted;
  r.renameOnClash = rename_->isChecked();
  r.useSourceFolder = oPath_->isChecked();
  r.folder = folder_;
  return r;
}

void SaveMsgDialog::RadioButtonDPathClick() {
  btnModify_->setEnabled(dPath_->isChecked());
}

void SaveMsgDialog::BtnModifyClick() {
  const QString folder = services_.browseFolder(this, dPath_->text());
  if (folder.isEmpty() || !QDir(folder).exists()) return;
  if (CanWriteFolder(folder.toStdString())) {
    dPath_->setText(folder);  // the hint keeps the first folder
    folder_ = folder;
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
  dialog.applyLanguage(language, appFolder);
  return dialog.result(services.execDialog(dialog));
}

}  // namespace pelmora
