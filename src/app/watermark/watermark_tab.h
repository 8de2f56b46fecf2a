#pragma once
// The watermark tab ("水印"): the switch, the watermark picture with its size (opened from a
// file, saved as PNG, or composed in the text watermark editor), the nine position buttons,
// the margins, opacity and scale.

#include <QImage>
#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>

#include "app/shell/message_table.h"
#include "settings/app_folders.h"
#include "settings/convert_settings.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace pelmora {

class UiServices;

class WatermarkTab : public QWidget {
  Q_OBJECT
 public:
  WatermarkTab(ConvertSettings& model, const MessageTable& messages, QWidget* parent);
  // Shows the watermark values of the model (the switch, position, margins, opacity, scale).
  void showSettings();
  // The watermark picture: shown in ImageWM and handed to the model; an empty image clears it.
  void setWatermark(const QImage& image);
  const QImage& watermark() const { return image_; }
  // The desktop the tab's dialogs go through, and the program's folders (the scratch folder
  // keeps the text editor's state).
  void setDesktop(UiServices* services, AppFolders folders);
  // The language the text watermark editor opens in.
  void setLanguage(const QString& language) { language_ = language; }
  // Re-reads the size label after a language change.
  void refreshSizeLabel();
  // The tag of the pressed position button, -1 when none is pressed.
  int SelectedPosition() const;

  // The three buttons: open a picture file, compose a text watermark, save as PNG.
  void onChooseWatermarkFileClicked();
  void onWriteTextClicked();
  void onSaveWatermarkClicked();

 signals:
  void changed();  // an option that the converted preview shows changed

 private:
  void onWatermarkToggled();
  void onPositionClicked(int tag);
  void applyVisibility();

  ConvertSettings& model_;
  const MessageTable& messages_;
  QImage image_;
  QCheckBox* checkShuiYin_;
  QPushButton* btnSelFile_;
  QPushButton* btnWriteText_;
  QPushButton* btnSaveWM_;
  QLabel* imageWM_;
  QLabel* labelWmSize_;
  QWidget* groupPos_;
  QWidget* groupMargin_;
  std::array<QToolButton*, 9> pos_{};
  QSpinBox* spinLR_;
  QSpinBox* spinTB_;
  QSpinBox* spinTrans_;
  QSpinBox* spinScale_;
  QLabel* labelTrans_;
  QLabel* labelScale_;
  bool updating_ = false;
  UiServices* services_ = nullptr;
  AppFolders folders_;
  QString language_ = QStringLiteral("Chinese");
};

}  // namespace pelmora
