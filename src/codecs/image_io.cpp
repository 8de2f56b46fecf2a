#include "codecs/image_io.h"

#include "codecs/bmp_writer.h"
#include "codecs/document_writer.h"
#include "codecs/gif_writer.h"
#include "codecs/heif_writer.h"
#include "codecs/ico_writer.h"
#include "codecs/jpeg2000_writer.h"
#include "codecs/jpeg_exif.h"
#include "codecs/jpeg_writer.h"
#include "codecs/jxl_writer.h"
#include "codecs/pcx_writer.h"
#include "codecs/png_writer.h"
#include "codecs/psd_writer.h"
#include "codecs/tga_writer.h"
#include "codecs/tiff_writer.h"
#include "codecs/webp_writer.h"
#include "image/error.h"
#include "image/stream.h"

namespace pelmora {

namespace {

// Lends a stream to a writer that wants to own one, for the one-page documents SaveFile writes.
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

using DocumentBegin = std::unique_ptr<DocumentWriter> (*)(std::unique_ptr<Stream>, IOParams&);

void writeOnePageDocument(DocumentBegin begin, Stream& out, const ImageBuffer& image,
                          IOParams& params, ProgressRecord& progress) {
  auto document = begin(std::make_unique<BorrowedStream>(out), params);
  document->addPage(image, params, progress);
  if (!progress.aborted()) document->end(params, progress);
}

// The options of a WebP, AVIF, HEIC or JPEG XL save with what the last load left behind.
template <class Options>
Options withLoadedMetadata(Options options, const IOParams& params) {
  if (params.ExifPresent) options.metadata.exif = params.Exif;
  options.metadata.icc = params.IccProfile;
  options.metadata.xmp = params.XmpText;
  return options;
}

std::string typeName(const std::filesystem::path& path, FileTypeCode code) {
  std::string ext = lowerExtension(path.string());
  return ext.empty() ? "type " + std::to_string(static_cast<int>(code)) : "\"." + ext + "\"";
}

}  // namespace

struct ImageIO::Document {
  bool pdf = true;
  std::filesystem::path path;
  FileStream* file = nullptr;  // owned by writer
  std::unique_ptr<DocumentWriter> writer;
};

ImageIO::ImageIO() = default;
ImageIO::~ImageIO() = default;

ImageBuffer transparencyMask(const ImageBuffer& image) {
  if (const ImageBuffer* alpha = image.alphaChannelOrNull()) return *alpha;
  if (image.pixelFormat() != pfRGBA32) return ImageBuffer();
  // A 32-bit RGBA buffer carries its alpha inside the pixels; the writers would convert it away.
  ImageBuffer mask(image.width(), image.height(), pf8g);
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.scanLine(y);
    std::uint8_t* m = mask.scanLine(y);
    for (int x = 0; x < image.width(); ++x) m[x] = p[4 * x + 3];
  }
  return mask;
}

ImageBuffer& ImageIO::requireBuffer() const {
  if (!image_) throw Error("Active layer does not contain bitmap");
  return *image_;
}

ProgressRecord ImageIO::makeProgress() {
  ProgressRecord progress;
  progress.aborting = &Aborting;
  progress.callback = progress_;
  return progress;
}

void ImageIO::fail(std::string reason) {
  Aborting = true;
  if (lastError_.empty()) lastError_ = std::move(reason);
}

void ImageIO::finished() {
  if (finish_) finish_();
}

void ImageIO::writeFile(const std::filesystem::path& path, Open open, FileTypeCode recordedType,
                        const std::function<void(Stream&, ImageBuffer&, ProgressRecord&)>& writer) {
  ImageBuffer& image = requireBuffer();
  lastError_.clear();
  Aborting = true;
  ProgressRecord progress = makeProgress();
  try {
    FileStream file(
        path, open == Open::Create ? FileStream::Mode::CreateNew : FileStream::Mode::ReadWrite);
    Aborting = false;
    writer(file, image, progress);
    // A writer that gave up is not a written file, whatever it left behind.
    if (Aborting)
      fail(progress.reason.empty() ? "The save of " + path.string() + " was stopped"
                                   : progress.reason);
    file.close();  // surfaces what the disk refused at the last flush
    if (!Aborting && recordedType != ftUnknown) {
      params_.FileName = path.string();
      params_.FileType = recordedType;
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  finished();
}

void ImageIO::SaveFile(const std::filesystem::path& path, FileTypeCode code) {
  requireBuffer();
  if (code < 1) code = fileTypeFromName(path.string());
  if (code == ftUnknown) code = params_.FileType;
  if (code == ftUnknown) code = ftJPEG;

  IOParams& p = params_;
  auto save = [&](auto&& writer) { writeFile(path, Open::Create, code, writer); };
  switch (code) {
    case ftTIFF:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WriteTiffStream(s, im, p, pr); });
    case ftGIF:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WriteGifStream(s, im, p, pr); });
    case ftJPEG:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WriteJpegStream(s, im, p, pr); });
    case ftPCX:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WritePcxStream(s, im, p, pr); });
    case ftBMP:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WriteBmpStream(s, im, p, pr); });
    case ftICO:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WriteIcoStream(s, im, p, pr); });
    case ftPNG:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        const ImageBuffer mask = transparencyMask(im);
        WritePngStream(s, im, mask.empty() ? nullptr : &mask, p, pr);
      });
    case ftTGA:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        const ImageBuffer mask = transparencyMask(im);
        WriteTgaStream(s, im, mask.empty() ? nullptr : &mask, p, pr);
      });
    case ftJP2:
    case ftJ2K:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        WriteJpeg2000Stream(s, im, p, pr, code);
      });
    case ftWBMP:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WriteWbmpStream(s, im, p, pr); });
    case ftPS:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        writeOnePageDocument(BeginPsDocumentStream, s, im, p, pr);
      });
    case ftPDF:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        writeOnePageDocument(BeginPdfDocumentStream, s, im, p, pr);
      });
    case ftDCX:
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WriteDcxStream(s, im, p, pr); });
    case ftPSD:
      p.PsdLargeDocument = lowerExtension(path.string()) == "psb";
      return save(
          [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) { WritePsdStream(s, im, p, pr); });
    case ftWEBP:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        WriteWebpStream(s, im, withLoadedMetadata(p.Webp, p), pr);
      });
    case ftAVIF:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        WriteHeifStream(s, im, withLoadedMetadata(p.Avif, p), pr);
      });
    case ftHEIF:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        WriteHeifStream(s, im, withLoadedMetadata(p.Heic, p), pr);
      });
    case ftJXL:
      return save([&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
        WriteJxlStream(s, im, withLoadedMetadata(p.Jxl, p), pr);
      });
    default:
      lastError_.clear();
      fail("Pelmora cannot write files of " + typeName(path, code) + "; nothing was written to " +
           path.string());
      return;
  }
}

void ImageIO::SaveWbmpFile(const std::filesystem::path& path) {
  writeFile(path, Open::Create, ftWBMP, [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
    WriteWbmpStream(s, im, params_, pr);
  });
}

void ImageIO::SaveTiffFile(const std::filesystem::path& path) {
  writeFile(path, Open::Create, ftTIFF, [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
    WriteTiffStream(s, im, params_, pr);
  });
}

int ImageIO::InsertTiffPage(const std::filesystem::path& path) {
  int result = -1;
  writeFile(path, Open::ReadWrite, ftUnknown, [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
    result = InsertTiffStream(s, im, params_, pr);
  });
  return result;
}

void ImageIO::SaveDcxFile(const std::filesystem::path& path) {
  writeFile(path, Open::Create, ftDCX, [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
    WriteDcxStream(s, im, params_, pr);
  });
}

void ImageIO::InsertDcxPage(const std::filesystem::path& path) {
  writeFile(path, Open::ReadWrite, ftUnknown, [&](Stream& s, ImageBuffer& im, ProgressRecord& pr) {
    InsertDcxStream(s, im, params_, pr);
  });
}

void ImageIO::beginDocument(const std::filesystem::path& path, bool pdf) {
  document_.reset();  // an unfinished document is dropped
  lastError_.clear();
  Aborting = true;
  try {
    auto file = std::make_unique<FileStream>(path, FileStream::Mode::CreateNew);
    auto doc = std::make_unique<Document>();
    doc->pdf = pdf;
    doc->path = path;
    doc->file = file.get();
    doc->writer = pdf ? BeginPdfDocumentStream(std::move(file), params_)
                      : BeginPsDocumentStream(std::move(file), params_);
    document_ = std::move(doc);
    Aborting = false;
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void ImageIO::addDocumentPage(bool pdf) {
  ImageBuffer& image = requireBuffer();
  lastError_.clear();
  Aborting = true;
  if (!document_ || document_->pdf != pdf) {
    fail(std::string("No ") + (pdf ? "PDF" : "PostScript") + " document is open");
    return;
  }
  ProgressRecord progress = makeProgress();
  try {
    Aborting = false;
    document_->writer->addPage(image, params_, progress);
    if (Aborting)
      fail(progress.reason.empty() ? "The page was not added: the save was stopped"
                                   : progress.reason);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  finished();
}

void ImageIO::endDocument(bool pdf) {
  lastError_.clear();
  Aborting = true;
  if (!document_ || document_->pdf != pdf) {
    fail(std::string("No ") + (pdf ? "PDF" : "PostScript") + " document is open");
    return;
  }
  std::unique_ptr<Document> doc = std::move(document_);
  ProgressRecord progress = makeProgress();
  try {
    Aborting = false;
    doc->writer->end(params_, progress);
    if (Aborting)
      fail(progress.reason.empty() ? "The document " + doc->path.string() + " was not finished"
                                   : progress.reason);
    doc->file->close();
    if (!Aborting) {
      params_.FileName = doc->path.string();
      params_.FileType = pdf ? ftPDF : ftPS;
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  finished();
}

void ImageIO::BeginPdfDocument(const std::filesystem::path& path) {
  beginDocument(path, true);
}
void ImageIO::AddPdfPage() {
  addDocumentPage(true);
}
void ImageIO::EndPdfDocument() {
  endDocument(true);
}
void ImageIO::BeginPsDocument(const std::filesystem::path& path) {
  beginDocument(path, false);
}
void ImageIO::AddPsPage() {
  addDocumentPage(false);
}
void ImageIO::EndPsDocument() {
  endDocument(false);
}

bool ImageIO::InjectJpegExif(const std::filesystem::path& path) {
  lastError_.clear();
  Aborting = false;
  ProgressRecord progress = makeProgress();
  std::string reason;
  const bool ok = pelmora::InjectJpegExif(path, params_, &progress, &reason);
  if (!ok) fail(reason);
  return ok;
}

}  // namespace pelmora
