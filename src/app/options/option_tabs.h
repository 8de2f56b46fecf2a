#pragma once
// The four option tabs ("常规", "尺寸", "效果", "水印") bound to one ConvertSettings. Every
// control writes its field on change; the format-dependent rules come from format_rules.h and
// are only applied here. Every change of an option ends in previewOptionsChanged, the single
// refresh signal of the converted preview. Brightness and contrast show as signed values
// (positive raises, negative lowers, 0 keeps) over their stored direction and step. Each tab is
// an OptionPage of the pane's one height, so no option moves the tab bar.

#include <QTabWidget>
#include <string>
#include <vector>

#include "app/shell/message_table.h"
#include "app/shell/ui_services.h"
#include "settings/convert_settings.h"
#include "settings/format_rules.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;

namespace pelmora {

class RadioGroup;
class SkinButton;
class WatermarkTab;

class OptionTabs : public QTabWidget {
  Q_OBJECT
 public:
  OptionTabs(UiServices& services, const MessageTable& messages, QWidget* parent);

  ConvertSettings& settings() { return model_; }
  const ConvertSettings& settings() const { return model_; }
  // Shows every value of the model in its control and applies all the rules.
  void showSettings();
  // New colour-depth names (a language change); the chosen depth keeps its position.
  void setDepthNames(const DepthNameList& names);
  const DepthNameList& depthNames() const { return depthNames_; }
  // The localised text of the format list's first entry.
  void setOriginalText(const QString& text);

  std::vector<std::string> history() const;
  // Replaces the drop-down items; the folder shown becomes item 1 when there is one.
  void setHistory(const std::vector<std::string>& history);
  // Moves the folder shown to the top of the history (at most 10 folders).
  void rememberOutputFolder();
  QString outputFolderText() const;
  void setOutputFolderText(const QString& folder);

  WatermarkTab* watermarkTab() const { return watermark_; }

  void onTypeChanged(int index);
  void onCompressionChanged(int index);
  void onChooseFolderClicked();
  void onColorClicked();

 signals:
  // An option the converted preview shows has changed.
  void previewOptionsChanged();

 private:
  QWidget* buildGeneral();
  QWidget* buildSize();
  QWidget* buildEffect();
  void buildPhotoOptions(QWidget* page, QGridLayout* grid, int firstRow);
  // The edits of the size tab below the resize panel: crop, trim and pad (edit_controls.cpp).
  QWidget* buildCutAndPad(QWidget* page);
  QHBoxLayout* buildVariantsRow(QWidget* page);
  // The tone rows of the effect tab: saturation, automatic levels and contrast, tone, sharpen.
  void buildToneRows(QWidget* page, QGridLayout* grid, int firstRow);
  void showEdits();
  void applyEditRules();
  // The crop, pad and sharpen requests the edit controls describe, into the model.
  void storeCrop();
  void storePad();
  void storeSharpen();
  void showPadColour();
  // The box writes the field and, with refresh, refreshes the preview.
  void bindCheck(QCheckBox* box, bool ConvertSettings::*field, bool refresh);
  // The list keeps the width of its longest item when a language file replaces the items.
  void keepFitted(QComboBox* combo);
  void onPadColourClicked();
  void applyFormat(const FormatOptions& options);
  void applyDepthList(DepthListKind kind);
  // The lossless item of the compression list in the current language.
  void showLosslessText();
  void applyControlRules();
  void showFillColor();
  void changed();

  UiServices& services_;
  const MessageTable& messages_;
  ConvertSettings model_;
  DepthNameList depthNames_;
  bool updating_ = false;

  // General
  QGridLayout* generalGrid_;
  QComboBox* comboPath_;
  SkinButton* btnSelPath_;
  QComboBox* comboType_;
  QComboBox* comboColor_;
  QLabel* labelQuality_;
  QLabel* labelCompression_;
  QLabel* labelMaxSize_;
  QComboBox* comboCom_;
  QCheckBox* checkExif_;
  QCheckBox* checkDPI_;
  QSpinBox* spinDPI_;
  QLabel* labelPaper_;
  QComboBox* comboPaper_;
  QLabel* labelMargin_;
  QSpinBox* spinMargin_;
  QLabel* labelCM_;
  QCheckBox* checkInOne_;
  QCheckBox* checkIcoTran_;
  QCheckBox* checkDelAP_;
  QCheckBox* checkAutoRotate_;
  QCheckBox* checkKeepDate_;
  QCheckBox* checkKeepAnimation_;
  QComboBox* comboColorProfile_;
  // Size
  QCheckBox* checkRotate_;
  QComboBox* comboRote_;
  QCheckBox* checkResize_;
  QCheckBox* checkShrinkOnly_;
  QLineEdit* editVariants_;  // the outputs of every page, as the Variants key writes them
  QLabel* labelResizeFilter_;
  QComboBox* comboResizeFilter_;
  QWidget* panelOptinSize_;
  RadioGroup* radioResize_;
  QStackedWidget* notebookSize_;
  QSpinBox* spinScale_;
  QSpinBox* spinWidth_;
  QSpinBox* spinHeight_;
  RadioGroup* radioSize_;
  QCheckBox* checkFill_;
  QPushButton* panelColor_;
  QComboBox* comboCrop_;
  QComboBox* comboCropAnchor_;
  QStackedWidget* notebookCrop_;
  QSpinBox* spinCropX_;
  QSpinBox* spinCropY_;
  QSpinBox* spinCropWidth_;
  QSpinBox* spinCropHeight_;
  QSpinBox* spinCropAspectW_;
  QSpinBox* spinCropAspectH_;
  QCheckBox* checkTrim_;
  QLabel* labelTrimTolerance_;
  QSpinBox* spinTrimTolerance_;
  QComboBox* comboPad_;
  QComboBox* comboPadAnchor_;
  QPushButton* panelPadColor_;
  QStackedWidget* notebookPad_;
  QSpinBox* spinPadWidth_;
  QSpinBox* spinPadHeight_;
  QSpinBox* spinPadAspectW_;
  QSpinBox* spinPadAspectH_;
  // Effect: brightness, contrast and saturation as signed values, each a slider with its number
  QSlider* sliderBright_;
  QSpinBox* spinBright_;
  QSlider* sliderContrast_;
  QSpinBox* spinContrast_;
  QSlider* sliderSaturation_;
  QSpinBox* spinSaturation_;
  QCheckBox* checkAutoLevels_;
  QCheckBox* checkAutoContrast_;
  QComboBox* comboTone_;
  QCheckBox* checkSharpen_;
  QDoubleSpinBox* spinSharpenRadius_;
  QSpinBox* spinSharpenAmount_;
  QSpinBox* spinSharpenThreshold_;
  WatermarkTab* watermark_;
};

}  // namespace pelmora
