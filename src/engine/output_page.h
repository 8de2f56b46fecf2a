#pragma once
// The one road from a loaded page to the page an output writes. The batch, the converted
// preview and the 1:1 view all make their pages here, so what the window shows is what is
// written: turned upright when the settings ask, its colours settled by the profile choice,
// taken through the pipeline, its metadata made true to the result, and prepared for the
// writer (alpha, JPEG's size limit, icon entries).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/io_params.h"
#include "decoders/image_reader.h"
#include "engine/edit_steps.h"
#include "image/file_type.h"
#include "image/image_buffer.h"
#include "photo/metadata.h"
#include "settings/convert_settings.h"

namespace pelmora {

// What the page is for.
enum class PageUse {
  File,       // a file of its own, or a page of a merged TIFF, DCX, PDF or PostScript file
  IconEntry,  // an entry of a merged icon file: brought down to the icon size here
  Preview,    // the converted preview: a reduced copy, at most 500 pixels, fast filters, the
              // simulated page of PDF and PostScript, no metadata
  AnimationFrame,  // a frame after the first of an animated file: as File, but the metadata
                   // is the first frame's, which the file carries once
};

struct OutputPage {
  ImageBuffer image;              // ready for the writer
  ImageInfo info;                 // what the load reported, turned with the page
  std::vector<std::uint8_t> icc;  // the colour profile the output carries
  PhotoMetadata metadata;         // what the output keeps of the source's EXIF, XMP, IPTC
  // The size the file is written at, for {w} and {h} of a name pattern: the icon size for
  // icons, the page's own otherwise.
  int width = 0;
  int height = 0;
  // What the edit steps measured of the picture (trim box, levels), for the later frames of
  // an animation.
  EditDecisions decisions;
  // What was given up on the way without failing the page (a colour profile that could not be
  // read or written), one line each, for the run to report with the source's name.
  std::vector<std::string> warnings;
};

// Makes the page for one output of type from a page loaded as stored (LoadOptions::upright
// off) or already turned by the load: info is what the load reported, source the file it came
// from (its metadata is read again). For a preview, image may be a reduced copy of the page;
// info still gives its full size. rowNumber is the row's number in the list, from 1 ({n} of
// the text stamp). carried, when given, is the first frame's decisions, which a later frame of
// an animation takes as they are. Throws Error when a step fails.
OutputPage makeOutputPage(ImageBuffer image, ImageInfo info, const std::filesystem::path& source,
                          FileTypeCode type, const ConvertSettings& settings,
                          PageUse use = PageUse::File, int rowNumber = 1,
                          const EditDecisions* carried = nullptr);

// The save parameters of page for an output of type with extension ext (with its dot):
// SetSaveParams over base, the profile and the metadata the page carries.
IOParams outputSaveParams(const OutputPage& page, FileTypeCode type, const std::string& ext,
                          bool sameAsSource, const ConvertSettings& settings,
                          IOParams base = IOParams());

// Writes page as one complete file of type at path with params (see outputSaveParams). A
// TIFF gets the EXIF block to keep added afterwards. A colour profile the format's encoder
// refuses never fails the page: it is written again with its colours converted to sRGB and
// no profile, and a warning is added to the page. Throws Error with the reason when the file
// could not be written.
void writeOutputPage(OutputPage& page, FileTypeCode type, const IOParams& params,
                     const std::filesystem::path& path);

// Encodes picture with params through encode, which returns the reason when it failed. When
// that fails and params carry a colour profile (the encoder may refuse it), the picture
// converted to sRGB is encoded without one: the warning goes into page, params lose the
// profile and the converted picture is returned for further encodes of the page. Throws Error
// with the first reason when the page cannot be encoded either way.
using PageEncoder = std::function<std::optional<std::string>(ImageBuffer&, const IOParams&)>;
std::optional<ImageBuffer> encodeOrFallBackToSrgb(OutputPage& page, ImageBuffer& picture,
                                                  IOParams& params, const PageEncoder& encode);

// Whether a page loaded with info is the first of an animation that an output of type keeps
// animated: the settings keep animations and the type's writer animates.
bool keepsAnimation(const ImageInfo& info, FileTypeCode type, const ConvertSettings& settings);

// Writes an animation of frameCount frames as one file of type at path with params (see
// outputSaveParams of first): first is the page of frame 0; frame(i) makes the page of frame i
// (1..frameCount-1, asked for in order, one held at a time). Each frame shows for the delay its
// info states; the loop count is first's. Throws Error with the reason when the file could not
// be written.
void writeAnimation(OutputPage& first, int frameCount,
                    const std::function<OutputPage(int frame)>& frame, FileTypeCode type,
                    const IOParams& params, const std::filesystem::path& path);

}  // namespace pelmora
