#pragma once
// The preview area on the right (PanelPreview): the top bar with the view choice
// (ComboBoxView), the output size label and the two template buttons, and the view itself.
// Showing the selected page and the converted result builds on this class.

#include <QWidget>

class QComboBox;
class QLabel;

namespace pelmora {

class SkinButton;

class PreviewPanel : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPanel(QWidget* parent);
  QComboBox* viewCombo() const { return comboView_; }
  QLabel* outputSizeLabel() const { return labelOutputSize_; }
  SkinButton* openTemplateButton() const { return btnOpenMB_; }
  SkinButton* saveTemplateButton() const { return btnSaveMB_; }
  // Rebuilds the converted preview after an option changed (nothing to show yet).
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* top_;
  QComboBox* comboView_;
  QLabel* labelOutputSize_;
  SkinButton* btnOpenMB_;
  SkinButton* btnSaveMB_;
  QLabel* imagePrev_;
};

}  // namespace pelmora
