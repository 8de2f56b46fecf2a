#pragma once
// What a list row needs to know of one page of a file, read on worker threads so that adding
// thousands of files leaves the window free. Results come back on the owner's thread in the
// order the pages were given.

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelmora {

struct PageHeader {
  int width = 0;  // full stored size of the page
  int height = 0;
  QString sizeText;  // "1024x768  24bit"
  int bitsPerPixel = 0;
  int pageCount = 1;  // pages of the file
  bool animated = false;  // the pages are the frames of an animation
};

// The header of one page (format from the content); when that fails or tells a size of 0 x 0,
// a full load of the page (reader by extension, then by content) decides whether the page can
// be read at all. Nothing when neither works; never throws.
std::optional<PageHeader> ReadPageHeader(const std::filesystem::path& path, int page);

struct HeaderTask {
  QString path;
  int page = 0;
  bool skip = false;  // already known to be refused; not read
  int pageCount = 0;  // pages of the file when already counted
  // The row is to stand for the whole animation when the file is one (page 0 only).
  bool wholeAnimation = false;
};

class HeaderReader : public QObject {
  Q_OBJECT
 public:
  explicit HeaderReader(QObject* parent = nullptr);
  // Stops the workers and waits for them.
  ~HeaderReader() override;

  // Starts reading; a reader runs one batch at a time.
  void start(std::vector<HeaderTask> tasks);
  // No further results are delivered; finished(true) follows once the workers have stopped.
  void cancel();
  bool running() const { return running_; }
  // Blocks until the workers have stopped (results not yet delivered are dropped).
  void stopAndWait();

 signals:
  // Results of tasks first, first + 1, ... in task order; every task is delivered exactly once
  // unless the batch is cancelled.
  void ready(int first, const std::vector<std::optional<PageHeader>>& headers);
  void finished(bool cancelled);

 private:
  void onResults(int begin, int end);
  void onFinished();
  void deliver();

  QFutureWatcher<std::optional<PageHeader>> watcher_;
  std::vector<char> arrived_;
  int next_ = 0;
  bool running_ = false;
  bool cancelled_ = false;
};

}  // namespace pelmora
