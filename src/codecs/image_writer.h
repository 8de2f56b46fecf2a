#pragma once
// One writer per output format behind one small interface, the counterpart of the readers'
// ImageReader. Writers only ever see streams; the save front (image_io.h) opens the files.
// Every failure throws pelmora::Error with a reason a user understands; the only other way out
// of a writer is the cancel request the progress record carries between rows.

#include <memory>
#include <string>
#include <vector>

#include "codecs/animation_writer.h"
#include "codecs/document_writer.h"
#include "codecs/io_params.h"
#include "codecs/write_plan.h"
#include "image/error.h"
#include "image/file_type.h"
#include "image/image_buffer.h"
#include "image/pixel_format.h"
#include "image/stream.h"

namespace pelmora {

// What a format can hold; the run and the option rules ask it instead of listing formats.
struct WriterCapabilities {
  // The pixel formats the writer is handed as they are; the save front brings any other page
  // to the nearest of them first (handedFormat() in writer_registry.h).
  std::vector<PixelFormat> pixelFormats;
  bool alpha = false;          // is handed pictures with their alpha (or transparent colour)
  bool pages = false;          // several pages in one file
  bool metadata = false;       // EXIF, IPTC, XMP or text blocks
  bool colourProfile = false;  // an embedded ICC profile
  // Pages go one by one into an open document that is finished at the end (PDF, PostScript),
  // rather than being inserted into a finished file (TIFF, DCX).
  bool pageByPage = false;
  // Stores the record's EXIF block itself (a TIFF gets its block added once it is written).
  bool exif = false;
  // Writes animations: beginAnimation() gives a writer of frames.
  bool animation = false;
};

// The file a save goes to, as far as a writer needs to know it.
struct WriteTarget {
  FileTypeCode type = ftUnknown;
  std::string extension;  // lower case, without the dot ("psb")
};

// Writers only read the picture and the record: what they decide goes into the plan they
// return, and a picture they need in another form is converted on a copy of their own.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // Writes the image as a complete file onto out. Throws Error when it cannot.
  virtual WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress, const WriteTarget& target) const = 0;

  // Inserts the image as page params.ImageIndex into a file of this format open for reading
  // and writing. Formats without pages throw Error.
  virtual WritePlan insertPage(Stream& io, const ImageBuffer& image, const IOParams& params,
                               ProgressRecord& progress) const;

  // Begins a document that takes its pages one by one and is finished by end() (PDF,
  // PostScript); null for formats written in one piece.
  virtual std::unique_ptr<DocumentWriter> beginDocument(std::unique_ptr<Stream> out,
                                                        const IOParams& params) const;

  // Begins an animated file on out with the record's settings (quality, metadata, profile);
  // null for formats that cannot animate.
  virtual std::unique_ptr<AnimationWriter> beginAnimation(std::unique_ptr<Stream> out,
                                                          const IOParams& params,
                                                          const AnimationHeader& header) const;
};

// The base of document formats: write() is a document of one page.
class DocumentImageWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget& target) const override;
  std::unique_ptr<DocumentWriter> beginDocument(std::unique_ptr<Stream> out,
                                                const IOParams& params) const override = 0;
};

// The transparency mask handed to the PNG and TGA writers: a copy of the alpha plane (16-bit
// for a deep page), or of the in-pixel alpha of a pfRGBA32 buffer; an empty buffer when there
// is neither.
ImageBuffer transparencyMask(const ImageBuffer& image);

}  // namespace pelmora
