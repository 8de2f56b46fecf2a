#pragma once
// The question asked when one file with several pages is added (FrmMultiSel): add one page,
// chosen by number, or all of them.

#include <filesystem>

#include "app/shell/frameless_dialog.h"

class QLabel;
class QRadioButton;
class QSpinBox;

namespace pelmora {

class UiServices;

class MultiSelDialog : public FramelessDialog {
  Q_OBJECT
 public:
  explicit MultiSelDialog(QWidget* parent);
  // The language step (font and texts), then "%n" in the caption becomes the page count.
  void prepare(const QString& language, const std::filesystem::path& appFolder, int pageCount,
               int proposedPage1Based);
  bool addAll() const;
  // 0-based.
  int selectedPage() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* caption_;
  QRadioButton* one_;
  QRadioButton* all_;
  QSpinBox* spin_;
  QLabel* selOne1_;
  QLabel* selOne2_;
  QLabel* selAll_;
};

// Asks which pages of a file of pageCount pages to add. True only for OK; selectedPage is
// 0-based. language may be empty (the built-in texts stay).
bool AskPages(QWidget* parent, UiServices& services, const QString& language,
              const std::filesystem::path& appFolder, int initialPage1Based, int pageCount,
              int& selectedPage, bool& addAll);

}  // namespace pelmora
