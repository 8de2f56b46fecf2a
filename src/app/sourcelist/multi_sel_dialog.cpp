#include "app/sourcelist/multi_sel_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

#include "app/shell/language.h"
#include "app/shell/skin.h"
#include "app/shell/ui_services.h"

namespace pelmora {

namespace {
QLabel* label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  return l;
}
}  // namespace

MultiSelDialog::MultiSelDialog(QWidget* parent)
    : FramelessDialog(parent, "FrmMultiSel", QSize(362, 180)) {
  setWindowTitle("提示");
  titleStrip()->closeButton()->setToolTip("关闭");
  QWidget* b = body();
  auto* icon = new QLabel(b);
  icon->setObjectName("Image1");
  icon->setPixmap(LoadSkinBitmap("Info"));
  icon->setGeometry(16, 14, 40, 40);
  caption_ = label(b, "LabelCaption", "文件中包含 %n 张图片", QRect(70, 12, 280, 22));
  one_ = new QRadioButton(b);
  one_->setObjectName("RzRadioButton1");
  one_->setGeometry(70, 44, 20, 22);
  selOne1_ = label(b, "LabelSelOne1", "添加第", QRect(92, 44, 60, 22));
  spin_ = new QSpinBox(b);
  spin_->setObjectName("RzSpinEdit1");
  spin_->setGeometry(154, 43, 64, 24);
  spin_->setMinimum(1);
  spin_->setMaximum(1);
  selOne2_ = label(b, "LabelSelOne2", "张图片", QRect(224, 44, 110, 22));
  all_ = new QRadioButton(b);
  all_->setObjectName("RzRadioButton2");
  all_->setGeometry(70, 76, 20, 22);
  selAll_ = label(b, "LabelSelAll", "添加全部图片", QRect(92, 76, 240, 22));
  auto* group = new QButtonGroup(this);
  group->addButton(one_);
  group->addButton(all_);
  one_->setChecked(true);
  auto* ok = new SkinButton(b);
  ok->setObjectName("BtnClose");
  ok->setFaces("Btn100", "Btn100H");
  ok->setFixedSize(100, 25);
  ok->setText("确 定");
  ok->move(b->width() - 116, b->height() - 37);
  connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
  // The labels beside the radio buttons choose them too, as does typing a page number.
  for (QWidget* w : {static_cast<QWidget*>(selOne1_), static_cast<QWidget*>(selOne2_),
                     static_cast<QWidget*>(selAll_), static_cast<QWidget*>(spin_)})
    w->installEventFilter(this);
  connect(spin_, &QSpinBox::valueChanged, this, [this] { one_->setChecked(true); });
}

void MultiSelDialog::prepare(const QString& language, const std::filesystem::path& appFolder,
                             int pageCount, int proposedPage1Based) {
  if (!language.isEmpty()) StyleDialog(this, language, appFolder);
  QString text = caption_->text();
  const qsizetype at = text.indexOf("%n");
  if (at >= 0) text.replace(at, 2, QString::number(pageCount));
  caption_->setText(text);
  spin_->setMaximum(std::max(1, pageCount));
  {
    const QSignalBlocker block(spin_);
    spin_->setValue(proposedPage1Based);
  }
}

bool MultiSelDialog::addAll() const {
  return all_->isChecked();
}

int MultiSelDialog::selectedPage() const {
  return spin_->value() - 1;
}

bool MultiSelDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
    if (watched == selAll_)
      all_->setChecked(true);
    else if (watched == selOne1_ || watched == selOne2_ || watched == spin_)
      one_->setChecked(true);
  }
  return FramelessDialog::eventFilter(watched, event);
}

bool AskPages(QWidget* parent, UiServices& services, const QString& language,
              const std::filesystem::path& appFolder, int initialPage1Based, int pageCount,
              int& selectedPage, bool& addAll) {
  MultiSelDialog dialog(parent);
  dialog.prepare(language, appFolder, pageCount, initialPage1Based);
  const bool ok = services.execDialog(dialog) == QDialog::Accepted;
  addAll = dialog.addAll();
  selectedPage = dialog.selectedPage();
  return ok;
}

}  // namespace pelmora
