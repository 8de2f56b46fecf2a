#pragma once
// The floating busy display (PanelState): what is being done (LabelState), how far the run is
// and the time left (LabelCount), the progress bar (ProgressBarDo) and the cancel button
// (BtnCancel), centred over the window.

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
  void showProgress(const QString& text, int total);
  // A new text when not empty, and the bar position.
  void updateProgress(const QString& text, int position);
  void hideProgress();
  // "17 of 31 · 0:42 left"; empty hides the line.
  void setCountText(const QString& text);
  QLabel* stateLabel() const { return label_; }
  QLabel* countLabel() const { return count_; }
  QProgressBar* progressBar() const { return bar_; }
  SkinButton* cancelButton() const { return cancel_; }

 private:
  void setStateText(const QString& text);
  QLabel* label_;
  QLabel* count_;
  QProgressBar* bar_;
  SkinButton* cancel_;
};

}  // namespace pelmora
