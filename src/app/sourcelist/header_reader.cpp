/*
 * Reads the list-row facts of pages on Qt's thread pool through QtConcurrent::mapped and hands
 * them back on the owner's thread in task order. The watcher announces results in whatever ranges
 * they finish. arrived_ marks those results, and deliver emits only the unbroken run starting at
 * next_. cancelled_ stops delivery, and running_ spans the time from start to onFinished.
 */
#include "app/sourcelist/header_reader.h"

#include <QtConcurrent/QtConcurrentMap>

#include "decoders/image_input.h"

namespace pelmora {

std::optional<PageHeader> ReadPageHeader(const std::filesystem::path& path, int page) {
  try {
    ImageInfo info;
    bool known = false;
    try {
      info = ImageInput::readInfo(path, page);
      // A header that reports 0 x 0 counts as unknown, as does one that throws.
      known = info.width != 0 || info.height != 0;
    } catch (...) {
      known = false;
    }
    // Some files tell nothing in their header; whether the page decodes is what counts.
    if (!known) ImageInput::load(path, page, {}, &info);
    // bitsPerPixel is bits per sample times samples per pixel, e.g. 8 x 3 = 24.
    return PageHeader{info.width, info.height, QString::fromStdString(SizeText(info)),
                      info.bitsPerSample * info.samplesPerPixel, info.pageCount, info.animated};
  } catch (...) {
    // A worker thread must not let anything escape; the row is simply refused.
    return std::nullopt;
  }
}

HeaderReader::HeaderReader(QObject* parent) : QObject(parent) {
  connect(&watcher_, &QFutureWatcherBase::resultsReadyAt, this, &HeaderReader::onResults);
  connect(&watcher_, &QFutureWatcherBase::finished, this, &HeaderReader::onFinished);
}

HeaderReader::~HeaderReader() {
  stopAndWait();
}

void HeaderReader::start(std::vector<HeaderTask> tasks) {
  // State is reset before setFuture, since results can be announced as soon as the future is set.
  arrived_.assign(tasks.size(), 0);
  next_ = 0;
  cancelled_ = false;
  running_ = true;
  watcher_.setFuture(QtConcurrent::mapped(std::move(tasks), [](const HeaderTask& t) {
    // A skipped task still yields a nullopt result, so its index arrives and deliver never stalls
    // on it.
    if (t.skip) return std::optional<PageHeader>();
    return ReadPageHeader(std::filesystem::path(t.path.toStdString()), t.page);
  }));
}

void HeaderReader::cancel() {
  if (!running_ || cancelled_) return;
  cancelled_ = true;
  watcher_.cancel();
}

void HeaderReader::stopAndWait() {
  if (!running_) return;
  cancelled_ = true;
  watcher_.cancel();
  watcher_.waitForFinished();
}

void HeaderReader::onResults(int begin, int end) {
  if (cancelled_) return;
  // Ranges may arrive out of order. Example: if 2..3 comes before 0..1, the first call emits
  // nothing and the second emits 0..3 with first 0.
  for (int i = begin; i < end; ++i) arrived_[static_cast<std::size_t>(i)] = 1;
  deliver();
}

void HeaderReader::deliver() {
  const int first = next_;
  std::vector<std::optional<PageHeader>> headers;
  while (next_ < static_cast<int>(arrived_.size()) && arrived_[static_cast<std::size_t>(next_)])
    headers.push_back(watcher_.resultAt(next_++));
  if (!headers.empty()) emit ready(first, headers);
}

void HeaderReader::onFinished() {
  if (!running_) return;
  if (!cancelled_) {
    // Results whose notice is still queued are ready by now.
    for (int i = next_; i < static_cast<int>(arrived_.size()); ++i)
      if (watcher_.future().isResultReadyAt(i)) arrived_[static_cast<std::size_t>(i)] = 1;
    deliver();
  }
  running_ = false;
  arrived_.clear();
  // finished carries whether the batch was cancelled; cancelled_ keeps that value until the next
  // start.
  emit finished(cancelled_);
}

}  // namespace pelmora
