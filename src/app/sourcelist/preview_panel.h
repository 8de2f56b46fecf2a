#pragma once
// The preview area on the right (PanelPreview): the top bar with the view choice
// (ComboBoxView), the output size label and the two template buttons, and the view itself.
// Showing the selected page and the converted result builds on this class.

#include <QWidget>
#include <vector>

#include "app/shell/message_table.h"
#include "app/sourcelist/source_item.h"
#include "settings/convert_settings.h"

class QComboBox;
class QLabel;

namespace pelmora {

class SkinButton;

class PreviewPanel : public QWidget {
  Q_OBJECT
 public:
  // settings are the options the converted view shows (the watermark image included).
  PreviewPanel(const MessageTable& messages, const ConvertSettings& settings, QWidget* parent);
  // The selection of the source list changed: previews its row when exactly one is selected.
  void showSelection(const std::vector<SourceItemPtr>& selected);
  // Rows left the list: resets the pane when it shows one of them.
  void rowsRemoved(const std::vector<SourceItemPtr>& removed);
  void ResetPreview();
  QComboBox* viewCombo() const { return comboView_; }
  QLabel* outputSizeLabel() const { return labelOutputSize_; }
  SkinButton* openTemplateButton() const { return btnOpenMB_; }
  SkinButton* saveTemplateButton() const { return btnSaveMB_; }
  // Rebuilds the converted preview after an option changed.
  void refresh();

 signals:
  // True while a row's page is being loaded for the preview.
  void busyChanged(bool busy);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const MessageTable& messages_;
  const ConvertSettings& settings_;
  QWidget* top_;
  QComboBox* comboView_;
  QLabel* labelOutputSize_;
  SkinButton* btnOpenMB_;
  SkinButton* btnSaveMB_;
  QLabel* imagePrev_;
};

}  // namespace pelmora
