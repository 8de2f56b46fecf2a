#pragma once
// A small JPEG carrying EXIF tags, written through exiv2: the source of the text stamp's
// {exif:...} and {date} fields in the tests.

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <map>
#include <string>

#include "codecs/image_io.h"
#include "image/image_buffer.h"

namespace pelmora::test {

// A width x height JPEG of a soft colour ramp at path with tags ("Exif.Image.Artist" ->
// "Ada Lovelace"); no tags gives a JPEG without EXIF.
inline void writeJpegWithExif(const std::filesystem::path& path, int width, int height,
                              const std::map<std::string, std::string>& tags) {
  ImageBuffer img(width, height, pf24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = img.scanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(60 + y % 100);
      p[1] = static_cast<std::uint8_t>(40 + x % 120);
      p[2] = 90;
    }
  ImageIO io;
  io.attachedBitmap(&img);
  io.SaveFile(path, ftJPEG);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  if (tags.empty()) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
#pragma GCC diagnostic pop
  ASSERT_TRUE(image.get());
  image->readMetadata();
  Exiv2::ExifData data;
  for (const auto& [key, value] : tags) data[key] = value;
  image->setExifData(data);
  image->writeMetadata();
}

}  // namespace pelmora::test
