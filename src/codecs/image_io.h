#pragma once
// The save front: the one road from an image buffer to an output file. It looks the writer up
// in the writer registry by file-type code (or by the name's extension), brings the picture to
// a pixel format the writer accepts (on a copy, only when needed), opens the file (writers only
// ever see streams), and turns what a writer threw into the operation's failure in one place:
// Aborting set, the reason in LastError(). A save reads the attached buffer and the record and
// changes neither; only FileName and FileType record the file last written.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/image_writer.h"
#include "codecs/io_params.h"
#include "codecs/write_plan.h"
#include "image/file_type.h"
#include "image/image_buffer.h"

namespace pelmora {

struct WritableType;

class ImageIO {
 public:
  ImageIO();
  ~ImageIO();
  ImageIO(const ImageIO&) = delete;
  ImageIO& operator=(const ImageIO&) = delete;

  // The buffer every save reads (not owned); null detaches.
  void attachedBitmap(ImageBuffer* image) { image_ = image; }
  ImageBuffer* attachedBitmap() const { return image_; }

  IOParams& Params() { return params_; }
  const IOParams& Params() const { return params_; }

  // Cleared when an operation starts, set when it did not complete. Another thread may set it
  // to stop a running save between rows.
  std::atomic<bool> Aborting{false};
  // Why the last operation did not complete; empty after one that did.
  const std::string& LastError() const { return lastError_; }
  // What the writer decided for the last page it wrote (an empty plan before the first).
  const WritePlan& LastPlan() const { return lastPlan_; }

  // Called with 0..100 while a writer works, on the caller's thread.
  void setProgressCallback(std::function<void(int percent)> callback) {
    progress_ = std::move(callback);
  }
  // Called when a save or insert operation has run (completed or not: see Aborting).
  void setFinishCallback(std::function<void()> callback) { finish_ = std::move(callback); }

  // Writes the buffer as one file with the writer the registry holds for code. code 0 (or
  // below) derives the type from the extension, then falls back to Params().FileType, then to
  // JPEG. A type no writer exists for writes nothing and leaves Aborting set. Failures (write
  // errors included) leave Aborting set with the reason in LastError(); a partly written file
  // is left where it is. Throws Error only when no buffer is attached.
  void SaveFile(const std::filesystem::path& path, FileTypeCode code = ftUnknown);
  // Inserts the buffer as page Params().ImageIndex into an existing file of a type that holds
  // pages (TIFF, DCX).
  void InsertPage(const std::filesystem::path& path, FileTypeCode code);
  // Writes the buffer as one file of type code into bytes (replaced), as SaveFile would write
  // it under a name with extension (without its dot, for writers that tell variants by it:
  // "jp2" or "j2k"). Failures leave Aborting set as SaveFile does; no file is touched.
  void SaveToMemory(std::vector<std::uint8_t>& bytes, FileTypeCode code,
                    const std::string& extension);
  void SaveWbmpFile(const std::filesystem::path& path) { SaveFile(path, ftWBMP); }
  void SaveTiffFile(const std::filesystem::path& path) { SaveFile(path, ftTIFF); }
  void InsertTiffPage(const std::filesystem::path& path) { InsertPage(path, ftTIFF); }
  void SaveDcxFile(const std::filesystem::path& path) { SaveFile(path, ftDCX); }
  void InsertDcxPage(const std::filesystem::path& path) { InsertPage(path, ftDCX); }

  // A document (a type whose writer takes pages one by one: PDF, PostScript) is open from
  // Begin to End; pages go in call order. Begin creates the file; End finishes and closes it.
  // A failing step leaves Aborting set and drops the document.
  void BeginDocument(const std::filesystem::path& path, FileTypeCode code);
  // With a type given, a document of another type counts as none open.
  void AddDocumentPage(FileTypeCode expected = ftUnknown);
  void EndDocument(FileTypeCode expected = ftUnknown);
  void BeginPdfDocument(const std::filesystem::path& path) { BeginDocument(path, ftPDF); }
  void AddPdfPage() { AddDocumentPage(ftPDF); }
  void EndPdfDocument() { EndDocument(ftPDF); }
  void BeginPsDocument(const std::filesystem::path& path) { BeginDocument(path, ftPS); }
  void AddPsPage() { AddDocumentPage(ftPS); }
  void EndPsDocument() { EndDocument(ftPS); }

  // An animation (a type whose writer animates: GIF, WebP, PNG, JPEG XL) is open from
  // BeginAnimation to EndAnimation; the attached buffer is added as its next frame by
  // AddAnimationFrame. Failures leave Aborting set, as for documents; an animation open counts
  // as no document and the other way round.
  void BeginAnimation(const std::filesystem::path& path, FileTypeCode code,
                      const AnimationHeader& header);
  void AddAnimationFrame(int delayMs);
  void EndAnimation();

 private:
  enum class Open { Create, ReadWrite };
  struct Document;

  // The file-level writer shared by every save and insert operation.
  void writeFile(
      const std::filesystem::path& path, Open open, FileTypeCode recordedType,
      const WritableType& row,
      const std::function<WritePlan(Stream&, const ImageBuffer&, ProgressRecord&)>& writer);
  const WritableType* writerFor(const std::filesystem::path& path, FileTypeCode code);
  ImageBuffer& requireBuffer() const;
  // Opens path as the document or animation of type code that begin starts on the file.
  void beginOn(const std::filesystem::path& path, FileTypeCode code,
               const std::function<void(Document&, std::unique_ptr<Stream>)>& begin);
  // Finishes the open document or animation (what names it in an error) with end, closes its
  // file and records its name and type in the parameters.
  void endOn(const std::string& what, const std::function<void(Document&, ProgressRecord&)>& end);
  // Whether a document (of type expected, unless ftUnknown) is open; fails when not.
  bool openDocument(FileTypeCode expected);
  ProgressRecord makeProgress();
  void fail(std::string reason);
  void finished();

  ImageBuffer* image_ = nullptr;
  IOParams params_;
  std::string lastError_;
  WritePlan lastPlan_;
  std::function<void(int)> progress_;
  std::function<void()> finish_;
  std::unique_ptr<Document> document_;
};

}  // namespace pelmora
