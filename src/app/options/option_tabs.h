#pragma once
// The four option tabs ("常规", "尺寸", "效果", "水印") bound to one ConvertSettings. Every
// control writes its field on change; the format-dependent rules come from format_rules.h and
// are only applied here. Every change of an option ends in previewOptionsChanged, the single
// refresh signal of the converted preview.

#include <QTabWidget>
#include <string>
#include <vector>

#include "app/shell/message_table.h"
#include "app/shell/ui_services.h"
#include "settings/convert_settings.h"
#include "settings/format_rules.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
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
  QComboBox* comboColorProfile_;
  // Size
  QCheckBox* checkRotate_;
  QComboBox* comboRote_;
  QCheckBox* checkResize_;
  QWidget* panelOptinSize_;
  RadioGroup* radioResize_;
  QStackedWidget* notebookSize_;
  QSpinBox* spinScale_;
  QSpinBox* spinWidth_;
  QSpinBox* spinHeight_;
  RadioGroup* radioSize_;
  QCheckBox* checkFill_;
  QPushButton* panelColor_;
  // Effect
  RadioGroup* radioBright_;
  QLabel* labelBrightValue_;
  QSpinBox* spinBright_;
  RadioGroup* radioContrast_;
  QLabel* labelContrastValue_;
  QSpinBox* spinContrast_;
  WatermarkTab* watermark_;
};

}  // namespace pelmora
