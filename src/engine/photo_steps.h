#pragma once
// What a photo carries besides its pixels, on its way from a source to an output: the page
// turned upright (done at load), its colour profile kept or applied, and its EXIF, XMP and
// IPTC kept true to the written picture.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "codecs/io_params.h"
#include "decoders/image_reader.h"
#include "image/file_type.h"
#include "image/image_buffer.h"
#include "photo/metadata.h"
#include "settings/convert_settings.h"

namespace pelmora {

// Whether an output type can carry a colour profile, and EXIF, XMP and IPTC.
bool carriesColourProfile(FileTypeCode type);
bool carriesMetadata(FileTypeCode type);

// The profile, if any, the output of this page will carry. With Keep the pixels stay as they
// are when the output can carry the source's RGB profile; otherwise (and with ConvertToSrgb)
// they are converted to sRGB here and no profile is carried. Ignore and pages without a
// profile cost nothing. A profile lcms2 cannot open is ignored, and warning (when given) says
// so.
std::vector<std::uint8_t> applyColourProfile(ImageBuffer& image, const ImageInfo& info,
                                             FileTypeCode outputType,
                                             const ConvertSettings& settings,
                                             std::string* warning = nullptr);

// The source's metadata for an output that can hold it when "keep metadata" is on; empty
// otherwise. info supplies the EXIF block of formats exiv2 cannot read.
PhotoMetadata sourceMetadata(const std::filesystem::path& source, const ImageInfo& info,
                             FileTypeCode outputType, const ConvertSettings& settings);

// Makes the metadata true to the picture about to be written (see makeMetadataTrue).
void fitMetadataToPicture(PhotoMetadata& metadata, const ImageInfo& info,
                          const ImageBuffer& written, const ConvertSettings& settings);

// Puts the profile and the metadata into the save parameters the writers read: IccProfile,
// Exif, XmpText and IptcData. Each writer stores them in its format's own way.
void setPhotoSaveParams(IOParams& save, const PhotoMetadata& metadata,
                        const std::vector<std::uint8_t>& icc);

// Adds the EXIF block to a TIFF file already written, through exiv2 (the TIFF writer itself
// carries XMP, IPTC and the profile). Returns false and leaves the file as it was when exiv2
// cannot write it; throws Error when the file could not be written back.
bool addExifToTiffFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& exif);

// Gives output the modification time of source.
void copyModificationTime(const std::filesystem::path& source, const std::filesystem::path& output);

}  // namespace pelmora
