#include "app/sourcelist/open_image_dialog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "app/shell/image_bridge.h"
#include "decoders/image_input.h"

namespace pelmora {

namespace {
constexpr int kPreviewSide = 180;

}  // namespace

PagePreview::PagePreview(QWidget* parent) : QWidget(parent) {
  setObjectName("PanelPreview");
  image_ = new QLabel(this);
  image_->setObjectName("ImagePreview");
  // The least room; a larger dialog gives the picture more.
  image_->setMinimumSize(kPreviewSide, kPreviewSide);
  image_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  image_->setAlignment(Qt::AlignCenter);
  image_->setFrameShape(QFrame::StyledPanel);
  sizeLabel_ = new QLabel(this);
  sizeLabel_->setObjectName("LabelPreviewSize");
  sizeLabel_->setAlignment(Qt::AlignCenter);
  prev_ = new QToolButton(this);
  prev_->setObjectName("BtnPrevPage");
  prev_->setArrowType(Qt::LeftArrow);
  next_ = new QToolButton(this);
  next_->setObjectName("BtnNextPage");
  next_->setArrowType(Qt::RightArrow);
  pageLabel_ = new QLabel(this);
  pageLabel_->setObjectName("LabelPage");
  pageLabel_->setAlignment(Qt::AlignCenter);
  auto* pages = new QHBoxLayout;
  pages->addWidget(prev_);
  pages->addWidget(pageLabel_, 1);
  pages->addWidget(next_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(image_);
  column->addWidget(sizeLabel_);
  column->addLayout(pages);
  connect(prev_, &QToolButton::clicked, this, [this] { stepPage(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { stepPage(1); });
  connect(&watcher_, &QFutureWatcherBase::finished, this, &PagePreview::onDecoded);
  updateControls();
}

PagePreview::~PagePreview() {
  if (cancel_) *cancel_ = true;
  watcher_.waitForFinished();
}

void PagePreview::showFile(const QString& file) {
  if (file == file_) return;
  file_ = QFileInfo(file).isFile() ? file : QString();
  page_ = 0;
  pageCount_ = 0;
  request();
}

void PagePreview::stepPage(int delta) {
  const int page = page_ + delta;
  if (file_.isEmpty() || page < 0 || page >= pageCount_) return;
  page_ = page;
  request();
}

void PagePreview::waitForPicture() {
  // The watcher's notice is posted before waitForFinished() returns.
  while (decoding_) {
    watcher_.waitForFinished();
    QCoreApplication::sendPostedEvents(&watcher_);
  }
}

void PagePreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  showPicture();
  // More room than the page was read for: read it again at the new size, showing the smaller
  // picture meanwhile.
  const QSize room = image_->contentsRect().size();
  if (!file_.isEmpty() && pageCount_ > 0 && std::max(room.width(), room.height()) > side_)
    request(true);
}

void PagePreview::showPicture() {
  if (picture_.isNull()) {
    image_->clear();
    return;
  }
  // Shrunk to the room there is, never blown up past the pixels decoded.
  const QSize room = image_->contentsRect().size();
  const QImage shown = picture_.width() > room.width() || picture_.height() > room.height()
                           ? picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           : picture_;
  image_->setPixmap(QPixmap::fromImage(shown));
}

void PagePreview::request(bool keepShown) {
  if (!keepShown) {
    picture_ = QImage();
    image_->clear();
  }
  updateControls();
  if (file_.isEmpty()) {
    sizeLabel_->clear();
    return;
  }
  // One decode at a time; the newest request waits for the running one and replaces older ones.
  if (decoding_) {
    pending_ = true;
    if (cancel_) *cancel_ = true;
    return;
  }
  pending_ = false;
  decoding_ = true;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  const QSize room = image_->contentsRect().size();
  const int side = std::max({kPreviewSide, room.width(), room.height()});
  side_ = side;
  watcher_.setFuture(
      QtConcurrent::run([file = file_, page = page_, count = pageCount_, side, cancel = cancel_] {
        return decode(file, page, count, side, cancel.get());
      }));
}

PagePreview::Picture PagePreview::decode(const QString& file, int page, int knownPageCount,
                                         int side, const std::atomic<bool>* cancel) {
  Picture p;
  p.file = file;
  p.page = page;
  try {
    const std::filesystem::path path(file.toStdString());
    p.pageCount = knownPageCount > 0 ? knownPageCount : ImageInput::pageCount(path);
    LoadOptions options;
    options.desiredWidth = side;
    options.desiredHeight = side;
    options.fast = true;
    options.cancel = cancel;
    ImageInfo info;
    const ImageBuffer buffer = ImageInput::load(path, page, options, &info);
    p.sizeText = QString::fromStdString(SizeText(info));
    p.image = toQImage(buffer).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  } catch (...) {
    // Nothing to show; the page count stays when it was read.
  }
  return p;
}

void PagePreview::onDecoded() {
  decoding_ = false;
  const Picture p = watcher_.result();
  if (pending_) {
    request(true);  // what it replaces was cleared when it was asked for
    return;
  }
  if (p.file != file_ || p.page != page_) return;
  pageCount_ = p.pageCount;
  picture_ = p.image;
  showPicture();
  sizeLabel_->setText(p.sizeText);
  updateControls();
  emit pictureShown();
}

void PagePreview::updateControls() {
  const bool pages = !file_.isEmpty() && pageCount_ > 0;
  pageLabel_->setText(pages ? QString("%1 / %2").arg(page_ + 1).arg(pageCount_) : QString());
  prev_->setEnabled(pages && page_ > 0);
  next_->setEnabled(pages && page_ + 1 < pageCount_);
}

OpenImageDialog::OpenImageDialog(QWidget* parent, const QString& title, const QString& folder,
                                 const QString& filter)
    : QFileDialog(parent, title, folder, filter) {
  setObjectName("OpenImageDialog1");
  // Qt's own dialog, because the desktop's dialog cannot carry the page preview.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::ExistingFiles);
  // "All images" lists a few hundred patterns: the type box shows the names only, which it has
  // room for; the patterns still filter.
  setOption(QFileDialog::HideNameFilterDetails, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  preview_ = new PagePreview(this);
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    const int column = grid->columnCount();
    grid->addWidget(preview_, 0, column, grid->rowCount(), 1);
    // Room the dialog gains goes to the file list and, a third of it, to the preview.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(column, 1);
  }
  connect(this, &QFileDialog::currentChanged, preview_, &PagePreview::showFile);
}

int OpenImageDialog::shownPage() const {
  const QStringList chosen = selectedFiles();
  if (chosen.size() != 1 || chosen.front() != preview_->file()) return 0;
  return preview_->page();
}

}  // namespace pelmora
