#pragma once
// The watermark tab ("水印"): the switch, the watermark picture with its size, the nine
// position buttons, the margins, opacity and scale. Choosing a picture file, saving it and
// the text watermark editor plug in through the three button signals.

#include <QImage>
#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>

#include "app/shell/message_table.h"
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
  // The desktop the tab's dialogs go through, and the program folder (its Temp/ keeps the text
  // editor's state).
  void setDesktop(UiServices* services, std::filesystem::path appFolder);
  // Re-reads the size label after a language change.
  void refreshSizeLabel();

 signals:
  void changed();  // an option that the converted preview shows changed
  void selectFileRequested();
  void writeTextRequested();
  void saveRequested();

 private:
  void CheckBoxShuiYinClick();
  void BtnPos1Click(int tag);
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
  std::filesystem::path appFolder_;
};

// An ImageBuffer (24-bit with an alpha plane when the picture has one) from a QImage.
std::shared_ptr<const ImageBuffer> imageBufferFromQImage(const QImage& image);

}  // namespace pelmora
