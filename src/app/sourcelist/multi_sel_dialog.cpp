/*
 * A frameless dialog asks whether to add one page of a many-paged file, and which one, or to add
 * them all; AskPages runs it through UiServices so tests can answer it. The constructor builds the
 * widgets and layout. prepare must run before the dialog is shown: it puts the page count into the
 * caption and sets the spin box's range and proposed page. addAll and selectedPage read the
 * answer, and an event filter keeps the radio buttons in step with clicks on their labels and the
 * spin box.
 */
#include "app/sourcelist/multi_sel_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/shell/language.h"
#include "app/shell/skin.h"
#include "app/shell/ui_services.h"

namespace pelmora {

namespace {
// parent takes ownership, so the label is freed with the dialog.
QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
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
  icon->setFixedSize(40, 40);
  // The caption keeps a %n placeholder until prepare puts the page count into it.
  caption_ = label(b, "LabelCaption", "文件中包含 %n 张图片");
  one_ = new QRadioButton(b);
  one_->setObjectName("RzRadioButton1");
  selOne1_ = label(b, "LabelSelOne1", "添加第");
  spin_ = new QSpinBox(b);
  spin_->setObjectName("RzSpinEdit1");
  // The range 1..1 stands until prepare sets the real maximum.
  spin_->setMinimum(1);
  spin_->setMaximum(1);
  selOne2_ = label(b, "LabelSelOne2", "张图片");
  all_ = new QRadioButton(b);
  all_->setObjectName("RzRadioButton2");
  selAll_ = label(b, "LabelSelAll", "添加全部图片");
  auto* group = new QButtonGroup(this);
  group->addButton(one_);
  group->addButton(all_);
  // one_ starts checked, so the default answer is a single page.
  one_->setChecked(true);
  auto* ok = new SkinButton(b);
  ok->setObjectName("BtnClose");
  ok->setFaces("Btn100", "Btn100H");
  ok->setText("确 定");
  // The OK button is the default, so Enter accepts the dialog.
  setDefaultButton(ok);
  auto* choices = new QGridLayout;
  choices->setHorizontalSpacing(6);
  choices->addWidget(caption_, 0, 0, 1, 5);
  choices->addWidget(one_, 1, 0);
  choices->addWidget(selOne1_, 1, 1);
  choices->addWidget(spin_, 1, 2);
  choices->addWidget(selOne2_, 1, 3);
  choices->addWidget(all_, 2, 0);
  choices->addWidget(selAll_, 2, 1, 1, 4);
  choices->setColumnStretch(4, 1);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(choices, 1);
  auto* column = new QVBoxLayout(b);
  column->setContentsMargins(16, 12, 16, 10);
  column->addLayout(top);
  column->addStretch(1);
  column->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
  // The labels beside the radio buttons choose them too, as does typing a page number.
  for (QWidget* w : {static_cast<QWidget*>(selOne1_), static_cast<QWidget*>(selOne2_),
                     static_cast<QWidget*>(selAll_), static_cast<QWidget*>(spin_)})
    w->installEventFilter(this);
  // Changing the page by the arrows or the wheel also switches to the single-page choice.
  connect(spin_, &QSpinBox::valueChanged, this, [this] { one_->setChecked(true); });
}

void MultiSelDialog::prepare(const QString& language, const std::filesystem::path& appFolder,
                             int pageCount, int proposedPage1Based) {
  // An empty language leaves the built-in texts and styling as they are.
  if (!language.isEmpty()) StyleDialog(this, language, appFolder);
  QString text = caption_->text();
  const qsizetype at = text.indexOf("%n");
  // Only the first %n is replaced; without one, the caption stays as it is.
  if (at >= 0) text.replace(at, 2, QString::number(pageCount));
  caption_->setText(text);
  // The maximum is set before the value, so the proposed page is not clamped to the old maximum of
  // 1. Example: with 5 pages a proposal of 3 shows 3 and a proposal of 9 is clamped to 5. A
  // pageCount of 0 still allows page 1.
  spin_->setMaximum(std::max(1, pageCount));
  {
    // Signals are blocked so that setting the proposal does not fire the valueChanged handler.
    const QSignalBlocker block(spin_);
    spin_->setValue(proposedPage1Based);
  }
}

bool MultiSelDialog::addAll() const {
  return all_->isChecked();
}

int MultiSelDialog::selectedPage() const {
  // The spin box counts from 1 but the result is 0-based, so 3 gives 2.
  return spin_->value() - 1;
}

bool MultiSelDialog::eventFilter(QObject* watched, QEvent* event) {
  // Both a mouse press and keyboard focus select the matching choice.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
    if (watched == selAll_)
      all_->setChecked(true);
    else if (watched == selOne1_ || watched == selOne2_ || watched == spin_)
      one_->setChecked(true);
  }
  // The event is passed on, not swallowed, so the spin box still gets its clicks and focus.
  return FramelessDialog::eventFilter(watched, event);
}

bool AskPages(QWidget* parent, UiServices& services, const QString& language,
              const std::filesystem::path& appFolder, int initialPage1Based, int pageCount,
              int& selectedPage, bool& addAll) {
  MultiSelDialog dialog(parent);
  dialog.prepare(language, appFolder, pageCount, initialPage1Based);
  const bool ok = services.execDialog(dialog) == QDialog::Accepted;
  // The answers are read even after a cancel, so callers must check the returned bool before using
  // them.
  addAll = dialog.addAll();
  selectedPage = dialog.selectedPage();
  return ok;
}

}  // namespace pelmora
