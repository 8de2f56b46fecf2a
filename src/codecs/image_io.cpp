/*
 * Implements the save front. Every public operation clears LastError() and sets or clears
 * Aborting, looks the writer up through writerFor and brings the page to an accepted format
 * through handedPage. It then calls the registry's writer inside a try, and any exception goes to
 * fail(). SaveFile and InsertPage share writeFile, which opens the FileStream and records FileName
 * and FileType only when nothing failed. A document or animation lives in document_ across calls:
 * beginOn creates the file and passes the stream to the writer, the Add calls go to that writer,
 * and endOn moves it out, finishes it and closes the file.
 */
#include "codecs/image_io.h"

#include <optional>

#include "codecs/writer_registry.h"
#include "image/convert.h"
#include "image/error.h"
#include "image/stream.h"

namespace pelmora {

namespace {

// Names a type no writer exists for in the error message: the extension lowerExtension gives, in
// quotes, or "type 7" for code 7 when the path has no extension.
std::string typeName(const std::filesystem::path& path, FileTypeCode code) {
  std::string ext = lowerExtension(path.string());
  return ext.empty() ? "type " + std::to_string(static_cast<int>(code)) : "\"." + ext + "\"";
}

// The registry's name for the type, with the same "type N" fallback when the registry holds no row
// for it.
std::string documentName(FileTypeCode code) {
  const WritableType* row = WriterRegistry::instance().forType(code);
  return row ? row->name : "type " + std::to_string(static_cast<int>(code));
}

// The page in a pixel format the row's writer accepts: the picture itself, or a converted copy
// kept in converted. An empty picture goes as it is, for the writer to refuse in its own words.
const ImageBuffer& handedPage(const ImageBuffer& image, const WritableType& row,
                              std::optional<ImageBuffer>& converted) {
  if (image.empty()) return image;
  // handedFormat picks the nearest of the formats the row's capabilities list.
  const PixelFormat target = handedFormat(image.pixelFormat(), row.capabilities);
  if (target == image.pixelFormat()) return image;
  // The copy lives in the caller's optional, so the returned reference stays valid only while that
  // optional does; each caller declares it right before the writer call.
  converted = convertTo(image, target);
  return *converted;
}

}  // namespace

// Exactly one of writer and animation is set in a stored document, because beginOn stores it only
// after the begin step returned one without throwing.
struct ImageIO::Document {
  FileTypeCode type = ftUnknown;
  const WritableType* row = nullptr;
  std::filesystem::path path;
  // The stream itself belongs to the writer or animation; this pointer stays so that endOn can
  // still close it.
  FileStream* file = nullptr;                  // owned by writer or animation
  std::unique_ptr<DocumentWriter> writer;      // a document
  std::unique_ptr<AnimationWriter> animation;  // or an animation
};

ImageIO::ImageIO() = default;
ImageIO::~ImageIO() = default;

ImageBuffer& ImageIO::requireBuffer() const {
  // Thrown before any state is touched, so a call with no buffer attached leaves Aborting and
  // LastError() as they were.
  if (!image_) throw Error("no picture was given to save");
  return *image_;
}

ProgressRecord ImageIO::makeProgress() {
  ProgressRecord progress;
  // The writer's cancel check and a request from another thread share this one flag.
  progress.aborting = &Aborting;
  progress.callback = progress_;
  return progress;
}

// Only the first reason of an operation is kept. When a writer stopped and close() then throws as
// well, LastError() still says the save was stopped.
void ImageIO::fail(std::string reason) {
  Aborting = true;
  if (lastError_.empty()) lastError_ = std::move(reason);
}

void ImageIO::finished() {
  if (finish_) finish_();
}

const WritableType* ImageIO::writerFor(const std::filesystem::path& path, FileTypeCode code) {
  const WritableType* row = WriterRegistry::instance().forType(code);
  if (row) return row;
  // Cleared first because fail() keeps an earlier reason, which here would be the previous
  // operation's.
  lastError_.clear();
  fail("Pelmora cannot write files of " + typeName(path, code) + "; nothing was written to " +
       path.string());
  return nullptr;
}

void ImageIO::writeFile(
    const std::filesystem::path& path, Open open, FileTypeCode recordedType,
    const WritableType& row,
    const std::function<WritePlan(Stream&, const ImageBuffer&, ProgressRecord&)>& writer) {
  const ImageBuffer& image = requireBuffer();
  lastError_.clear();
  lastPlan_ = WritePlan{};
  // Set until the file has opened, so a failed open ends with Aborting set.
  Aborting = true;
  ProgressRecord progress = makeProgress();
  try {
    FileStream file(
        path, open == Open::Create ? FileStream::Mode::CreateNew : FileStream::Mode::ReadWrite);
    Aborting = false;
    std::optional<ImageBuffer> converted;
    lastPlan_ = writer(file, handedPage(image, row, converted), progress);
    // A writer that gave up is not a written file, whatever it left behind.
    if (Aborting) fail("The save of " + path.string() + " was stopped");
    file.close();  // surfaces what the disk refused at the last flush
    // InsertPage passes ftUnknown, so inserting a page never changes FileName or FileType.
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
  // Example: code 0 with "a.png" takes the type from the extension. When the name gives no type,
  // Params().FileType is used, and JPEG when that is unknown too.
  if (code < 1) code = fileTypeFromName(path.string());
  if (code == ftUnknown) code = params_.FileType;
  if (code == ftUnknown) code = ftJPEG;
  const WritableType* row = writerFor(path, code);
  if (!row) return;
  // Writers that tell variants apart by the extension read it from the target.
  const WriteTarget target{code, lowerExtension(path.string())};
  writeFile(path, Open::Create, code, *row,
            [&](Stream& s, const ImageBuffer& page, ProgressRecord& pr) {
              return row->writer->write(s, page, params_, pr, target);
            });
}

void ImageIO::SaveToMemory(std::vector<std::uint8_t>& bytes, FileTypeCode code,
                           const std::string& extension) {
  const ImageBuffer& image = requireBuffer();
  // Cleared first, so a failure, including an unknown type, leaves bytes empty.
  bytes.clear();
  const WritableType* row = writerFor("." + extension, code);
  if (!row) return;
  lastError_.clear();
  lastPlan_ = WritePlan{};
  // Cleared at once: there is no file to open before the writer runs.
  Aborting = false;
  ProgressRecord progress = makeProgress();
  try {
    MemoryStream memory;
    std::optional<ImageBuffer> converted;
    lastPlan_ = row->writer->write(memory, handedPage(image, *row, converted), params_, progress,
                                   WriteTarget{code, extension});
    if (Aborting) fail("The save was stopped");
    // The bytes are replaced only when the writer neither threw nor was stopped.
    if (!Aborting) bytes = std::move(memory.bytes());
  } catch (const std::exception& e) {
    fail(e.what());
  }
  finished();
}

void ImageIO::InsertPage(const std::filesystem::path& path, FileTypeCode code) {
  requireBuffer();
  const WritableType* row = writerFor(path, code);
  if (!row) return;
  writeFile(path, Open::ReadWrite, ftUnknown, *row,
            [&](Stream& s, const ImageBuffer& page, ProgressRecord& pr) {
              // Formats that keep the default insertPage throw, and that becomes the failure.
              return row->writer->insertPage(s, page, params_, pr);
            });
}

void ImageIO::beginOn(const std::filesystem::path& path, FileTypeCode code,
                      const std::function<void(Document&, std::unique_ptr<Stream>)>& begin) {
  // A document or animation still open is dropped unfinished, even when this begin then fails.
  document_.reset();  // an unfinished document or animation is dropped
  lastError_.clear();
  Aborting = true;
  const WritableType* row = writerFor(path, code);
  if (!row) return;
  try {
    // The stream's ownership goes to begin, which hands it to the writer.
    auto file = std::make_unique<FileStream>(path, FileStream::Mode::CreateNew);
    auto doc = std::make_unique<Document>();
    doc->type = code;
    doc->row = row;
    doc->path = path;
    doc->file = file.get();
    begin(*doc, std::move(file));
    // Stored only once begin succeeded, so a failed begin leaves nothing open. No begin calls the
    // finish callback.
    document_ = std::move(doc);
    Aborting = false;
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void ImageIO::BeginDocument(const std::filesystem::path& path, FileTypeCode code) {
  beginOn(path, code, [this, code](Document& doc, std::unique_ptr<Stream> file) {
    doc.writer = doc.row->writer->beginDocument(std::move(file), params_);
    // A null result means the format is written in one piece; the throw reaches beginOn's catch.
    if (!doc.writer)
      throw Error(documentName(code) + " files are written in one piece, not page by page");
  });
}

bool ImageIO::openDocument(FileTypeCode expected) {
  // With ftUnknown any open document counts. An open animation has no writer, so it never counts.
  if (document_ && document_->writer && (expected == ftUnknown || document_->type == expected))
    return true;
  fail(expected == ftUnknown ? std::string("No document is open")
                             : "No " + documentName(expected) + " document is open");
  return false;
}

void ImageIO::BeginAnimation(const std::filesystem::path& path, FileTypeCode code,
                             const AnimationHeader& header) {
  beginOn(path, code, [this, code, &header](Document& doc, std::unique_ptr<Stream> file) {
    doc.animation = doc.row->writer->beginAnimation(std::move(file), params_, header);
    // header is captured by reference, which holds because beginOn runs the lambda before
    // returning.
    if (!doc.animation) throw Error(documentName(code) + " files cannot hold an animation");
  });
}

void ImageIO::AddAnimationFrame(int delayMs) {
  const ImageBuffer& image = requireBuffer();
  lastError_.clear();
  Aborting = true;
  if (!document_ || !document_->animation) {
    fail("No animation is open");
    return;
  }
  ProgressRecord progress = makeProgress();
  try {
    Aborting = false;
    std::optional<ImageBuffer> converted;
    document_->animation->addFrame(handedPage(image, *document_->row, converted), delayMs,
                                   progress);
    if (Aborting) fail("The frame was not added: the save was stopped");
  } catch (const std::exception& e) {
    fail(e.what());
  }
  // Any failure of this frame drops the animation, so the next AddAnimationFrame finds none open.
  if (Aborting) document_.reset();
  finished();
}

void ImageIO::EndAnimation() {
  lastError_.clear();
  lastPlan_ = WritePlan{};
  Aborting = true;
  // Checked here because endOn dereferences the document without a check of its own.
  if (!document_ || !document_->animation) {
    fail("No animation is open");
    return;
  }
  endOn("animation", [this](Document& doc, ProgressRecord& progress) {
    lastPlan_ = doc.animation->finish(progress);
  });
}

void ImageIO::endOn(const std::string& what,
                    const std::function<void(Document&, ProgressRecord&)>& end) {
  // Moved out first, so the document is gone after this call whether end succeeds or not.
  std::unique_ptr<Document> doc = std::move(document_);
  ProgressRecord progress = makeProgress();
  try {
    Aborting = false;
    end(*doc, progress);
    if (Aborting) fail("The " + what + " " + doc->path.string() + " was not finished");
    // Closed even after a stop, to surface what the disk refused.
    doc->file->close();
    if (!Aborting) {
      params_.FileName = doc->path.string();
      params_.FileType = doc->type;
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  finished();
}

void ImageIO::AddDocumentPage(FileTypeCode expected) {
  const ImageBuffer& image = requireBuffer();
  lastError_.clear();
  lastPlan_ = WritePlan{};
  Aborting = true;
  // A failed page leaves the document open.
  if (!openDocument(expected)) return;
  ProgressRecord progress = makeProgress();
  try {
    Aborting = false;
    std::optional<ImageBuffer> converted;
    lastPlan_ = document_->writer->addPage(handedPage(image, *document_->row, converted), params_,
                                           progress);
    if (Aborting) fail("The page was not added: the save was stopped");
  } catch (const std::exception& e) {
    fail(e.what());
  }
  finished();
}

void ImageIO::EndDocument(FileTypeCode expected) {
  lastError_.clear();
  Aborting = true;
  if (!openDocument(expected)) return;
  // lastPlan_ is not reset here, so after the end LastPlan() still holds the plan of the last page
  // added.
  endOn("document", [](Document& doc, ProgressRecord& progress) { doc.writer->end(progress); });
}

}  // namespace pelmora
