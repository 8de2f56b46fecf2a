#pragma once
// The save front: the one road from an image buffer to an output file. It picks the writer by
// file-type code or by the name's extension, opens the file (writers only ever see streams),
// and reports how the save went through Aborting and LastError().

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "codecs/io_params.h"
#include "image/file_type.h"
#include "image/image_buffer.h"

namespace pelmora {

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

  // Called with 0..100 while a writer works, on the caller's thread.
  void setProgressCallback(std::function<void(int percent)> callback) {
    progress_ = std::move(callback);
  }
  // Called when a save or insert operation has run (completed or not: see Aborting).
  void setFinishCallback(std::function<void()> callback) { finish_ = std::move(callback); }

  // Writes the buffer as one file. code 0 (or below) derives the type from the extension, then
  // falls back to Params().FileType, then to JPEG. A type no writer exists for writes nothing
  // and leaves Aborting set. Failures (write errors included) leave Aborting set with the
  // reason in LastError(); a partly written file is left where it is. Throws Error only when
  // no buffer is attached.
  void SaveFile(const std::filesystem::path& path, FileTypeCode code = ftUnknown);
  void SaveWbmpFile(const std::filesystem::path& path);
  void SaveTiffFile(const std::filesystem::path& path);
  // Inserts the buffer as page Params().ImageIndex into an existing TIFF; returns the TIFF
  // writer's result (-1 when it could not run).
  int InsertTiffPage(const std::filesystem::path& path);
  void SaveDcxFile(const std::filesystem::path& path);
  void InsertDcxPage(const std::filesystem::path& path);

  // A document is open from Begin to End; pages go in call order. Begin creates (empties) the
  // file; End finishes and closes it. A failing step leaves Aborting set and drops the
  // document.
  void BeginPdfDocument(const std::filesystem::path& path);
  void AddPdfPage();
  void EndPdfDocument();
  void BeginPsDocument(const std::filesystem::path& path);
  void AddPsPage();
  void EndPsDocument();

  // Rewrites the JPEG file so that it carries Params().Exif in place of its own EXIF block.
  // Returns false (the file left as it was, the reason in LastError()) when it cannot.
  bool InjectJpegExif(const std::filesystem::path& path);

 private:
  enum class Open { Create, ReadWrite };
  struct Document;

  // The file-level writer shared by every save and insert operation.
  void writeFile(const std::filesystem::path& path, Open open, FileTypeCode recordedType,
                 const std::function<void(Stream&, ImageBuffer&, ProgressRecord&)>& writer);
  ImageBuffer& requireBuffer() const;
  ProgressRecord makeProgress();
  void fail(std::string reason);
  void finished();
  void beginDocument(const std::filesystem::path& path, bool pdf);
  void addDocumentPage(bool pdf);
  void endDocument(bool pdf);

  ImageBuffer* image_ = nullptr;
  IOParams params_;
  std::string lastError_;
  std::function<void(int)> progress_;
  std::function<void()> finish_;
  std::unique_ptr<Document> document_;
};

// The 8-bit transparency mask handed to the PNG and TGA writers: a copy of the alpha plane, or
// of the in-pixel alpha of a pfRGBA32 buffer; an empty buffer when there is neither.
ImageBuffer transparencyMask(const ImageBuffer& image);

}  // namespace pelmora
