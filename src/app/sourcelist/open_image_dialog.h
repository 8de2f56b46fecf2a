#pragma once
// The open dialog of the source list (OpenImageDialog1): Qt's own file dialog with a preview
// beside it that shows the current file small (larger when the dialog is made larger) and
// steps through the pages of a multi-page file. Enter opens the chosen files, Escape cancels.
// Decoding runs on a worker thread, so browsing a folder of large files stays smooth.

#include <QFileDialog>
#include <QFutureWatcher>
#include <QImage>
#include <atomic>
#include <memory>

class QLabel;
class QToolButton;

namespace pelmora {

// The preview beside the file list.
class PagePreview : public QWidget {
  Q_OBJECT
 public:
  explicit PagePreview(QWidget* parent);
  ~PagePreview() override;

  // Shows page 0 of file (an empty or unreadable path shows nothing).
  void showFile(const QString& file);
  void stepPage(int delta);
  const QString& file() const { return file_; }
  int page() const { return page_; }
  int pageCount() const { return pageCount_; }
  // Blocks until the picture asked for last is shown (for tests).
  void waitForPicture();

  struct Picture {
    QString file;
    int page = 0;
    int pageCount = 0;  // 0 when the file could not be read
    QImage image;
    QString sizeText;
  };
  // Decodes page of file reduced to fit side x side; never throws.
  static Picture decode(const QString& file, int page, int knownPageCount, int side,
                        const std::atomic<bool>* cancel);

 signals:
  void pictureShown();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Reads the page asked for; keepShown leaves the picture shown until the new one comes.
  void request(bool keepShown = false);
  void showPicture();
  void onDecoded();
  void updateControls();

  QLabel* image_;
  QLabel* pageLabel_;
  QLabel* sizeLabel_;
  QToolButton* prev_;
  QToolButton* next_;
  QImage picture_;  // as decoded, before it is fitted into the room
  int side_ = 0;    // the square the page was last read to fit
  QString file_;
  int page_ = 0;
  int pageCount_ = 0;
  bool pending_ = false;   // a newer request waits for the running decode
  bool decoding_ = false;  // a decode was started and its result not yet taken
  std::shared_ptr<std::atomic<bool>> cancel_;
  QFutureWatcher<Picture> watcher_;
};

class OpenImageDialog : public QFileDialog {
  Q_OBJECT
 public:
  OpenImageDialog(QWidget* parent, const QString& title, const QString& folder,
                  const QString& filter);
  PagePreview* preview() const { return preview_; }
  // The page the preview shows when it shows the one chosen file; 0 otherwise.
  int shownPage() const;

 private:
  PagePreview* preview_;
};

}  // namespace pelmora
