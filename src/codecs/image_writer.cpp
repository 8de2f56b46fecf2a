/*
 * Default behaviour for ImageWriter subclasses. A format with a single picture refuses insertPage,
 * and a null from beginDocument or beginAnimation tells the save front that the format cannot take
 * pages one by one or animate. DocumentImageWriter builds a one-piece write() from its own
 * beginDocument, addPage and end. transparencyMask gives the PNG and TGA writers a separate mask
 * plane.
 */
#include "codecs/image_writer.h"

namespace pelmora {

namespace {

// Lends a stream to a document writer that wants to own one, for one-page documents.
class BorrowedStream : public Stream {
 public:
  explicit BorrowedStream(Stream& s) : s_(s) {}
  void write(const void* data, std::size_t size) override { s_.write(data, size); }
  std::size_t read(void* data, std::size_t size) override { return s_.read(data, size); }
  void seek(std::uint64_t position) override { s_.seek(position); }
  std::uint64_t position() const override { return s_.position(); }
  std::uint64_t size() const override { return s_.size(); }
  void flush() override { s_.flush(); }

 private:
  Stream& s_;
};

}  // namespace

WritePlan ImageWriter::insertPage(Stream&, const ImageBuffer&, const IOParams&,
                                  ProgressRecord&) const {
  throw Error("this file format holds only one picture; no page can be added to it");
}

std::unique_ptr<DocumentWriter> ImageWriter::beginDocument(std::unique_ptr<Stream>,
                                                           const IOParams&) const {
  return nullptr;
}

std::unique_ptr<AnimationWriter> ImageWriter::beginAnimation(std::unique_ptr<Stream>,
                                                             const IOParams&,
                                                             const AnimationHeader&) const {
  return nullptr;
}

WritePlan DocumentImageWriter::write(Stream& out, const ImageBuffer& image, const IOParams& params,
                                     ProgressRecord& progress, const WriteTarget&) const {
  auto document = beginDocument(std::make_unique<BorrowedStream>(out), params);
  // The one page's plan is what write() returns.
  WritePlan plan = document->addPage(image, params, progress);
  // A stopped save skips end(), so the document is left unfinished and the save front reports the
  // stop.
  if (!progress.aborted()) document->end(progress);
  return plan;
}

ImageBuffer transparencyMask(const ImageBuffer& image) {
  // A separate alpha plane comes first; it is copied as it is.
  if (const ImageBuffer* alpha = image.alphaChannelOrNull()) return *alpha;
  // Any other format without a plane has no mask: an empty buffer.
  if (image.pixelFormat() != pfRGBA32) return ImageBuffer();
  // A 32-bit RGBA buffer carries its alpha inside the pixels; the writers would convert it away.
  ImageBuffer mask(image.width(), image.height(), pf8g);
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.scanLine(y);
    std::uint8_t* m = mask.scanLine(y);
    // Alpha is the fourth byte of each 4-byte pixel; for x = 2 that is p[11].
    for (int x = 0; x < image.width(); ++x) m[x] = p[4 * x + 3];
  }
  return mask;
}

}  // namespace pelmora
