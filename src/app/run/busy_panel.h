#pragma once
// The floating busy display (PanelState): what is being done (LabelState), the progress bar
// (ProgressBarDo) and the cancel button (BtnCancel), centred over the window.

#include <QFrame>

class QLabel;
class QProgressBar;

namespace pelmora {

class SkinButton;

class BusyPanel : public QFrame {
  Q_OBJECT
 public:
  explicit BusyPanel(QWidget* parent);
  // Shows the panel centred over its parent with text and the bar at 0 of total.
  void ShowConvertState(const QString& text, int total);
  // A new text when not empty, and the bar position.
  void UpdateConvertState(const QString& text, int position);
  void HideConvertState();
  QLabel* stateLabel() const { return label_; }
  QProgressBar* progressBar() const { return bar_; }
  SkinButton* cancelButton() const { return cancel_; }

 private:
  QLabel* label_;
  QProgressBar* bar_;
  SkinButton* cancel_;
};

}  // namespace pelmora
