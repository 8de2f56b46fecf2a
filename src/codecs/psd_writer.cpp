#include "codecs/psd_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs/deep_samples.h"
#include "codecs/packbits.h"
#include "image/error.h"

namespace pelmora {

namespace {

struct Mode {
  int channels = 0;
  int depth = 0;
  int colourMode = 0;
};

// Channel count, bits per channel and colour mode of a buffer format; channels 0 when the
// format cannot be written.
Mode modeOf(PixelFormat pf) {
  switch (pf) {
    case pf1g:
      return {1, 1, 0};
    case pf8p:
      return {1, 8, 2};
    case pf8g:
      return {1, 8, 1};
    case pf16g:
      return {1, 16, 1};
    case pf24RGB:
      return {3, 8, 3};
    case pfCMYK:
      return {4, 8, 4};
    case pfRGB48:
      return {3, 16, 3};
    case pfCIELab:
      return {3, 8, 9};
    case pfRGBA32:
      return {4, 8, 3};
    default:
      return {};
  }
}

const std::string kWriterName = "Pelmora 2.0.0";
const std::string kReaderName = kWriterName + " 2020";

class Resources {
 public:
  Resources(Stream& out, std::uint64_t start) : out_(out), start_(start) {}

  void block(std::uint16_t id, const std::vector<std::uint8_t>& data) {
    if ((out_.position() - start_) & 1) out_.writeByte(0);
    out_.writeText("8BIM");
    out_.writeBE16(id);
    out_.writeBE16(0);  // empty name
    out_.writeBE32(static_cast<std::uint32_t>(data.size()));
    out_.write(data);
  }

 private:
  Stream& out_;
  std::uint64_t start_;
};

void appendBE16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
void appendBE32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  appendBE16(v, x >> 16);
  appendBE16(v, x);
}
void appendWide(std::vector<std::uint8_t>& v, const std::string& text) {
  appendBE32(v, static_cast<std::uint32_t>(text.size()));
  for (char c : text) appendBE16(v, static_cast<unsigned char>(c));
}

std::vector<std::uint8_t> resolutionData(const IOParams& params) {
  std::vector<std::uint8_t> d;
  for (int dpi : {params.DpiX, params.DpiY}) {
    appendBE32(d, static_cast<std::uint32_t>(std::clamp(dpi, 0, 65535)) << 16);
    appendBE16(d, 1);  // pixels per inch
    appendBE16(d, 1);  // inches
  }
  return d;
}

std::vector<std::uint8_t> versionData() {
  std::vector<std::uint8_t> d;
  appendBE32(d, 1);
  d.push_back(1);  // has real merged data
  appendWide(d, kWriterName);
  appendWide(d, kReaderName);
  appendBE32(d, 1);
  return d;
}

void writeResources(Stream& out, std::uint64_t start, const ImageBuffer& image,
                    const IOParams& params) {
  const std::uint64_t lengthAt = out.position();
  out.writeBE32(0);
  Resources r(out, start);
  r.block(1005, resolutionData(params));
  if (image.pixelFormat() == pf8p) r.block(1047, {0x00, 0xFF});
  if (!params.IptcData.empty()) r.block(1028, params.IptcData);
  if (!params.IccProfile.empty()) r.block(1039, params.IccProfile);
  r.block(1057, versionData());
  if (!params.XmpText.empty())
    r.block(1060, std::vector<std::uint8_t>(params.XmpText.begin(), params.XmpText.end()));
  if (params.ExifPresent && !params.Exif.empty()) {
    // The record keeps the block as in a JPEG APP1 segment; the resource holds the bare TIFF
    // structure.
    const bool prefixed =
        params.Exif.size() >= 6 && std::memcmp(params.Exif.data(), "Exif\0\0", 6) == 0;
    r.block(1058,
            std::vector<std::uint8_t>(params.Exif.begin() + (prefixed ? 6 : 0), params.Exif.end()));
  }
  if ((out.position() - start) & 1) out.writeByte(0);
  const std::uint64_t end = out.position();
  out.seek(lengthAt);
  out.writeBE32(static_cast<std::uint32_t>(end - lengthAt - 4));
  out.seek(end);
}

// Whether the document takes the picture's alpha plane as one more channel: a deep page's plane
// goes along as 16-bit samples.
bool alphaChannelWritten(const ImageBuffer& image) {
  return isDeep(image.pixelFormat()) && image.hasAlphaChannel();
}

// Channel c of row y in the file's form; the channel after the colour ones is the alpha plane.
void channelRow(const ImageBuffer& image, int c, int y, std::uint8_t* row) {
  const std::uint8_t* src = image.scanLine(y);
  const int width = image.width();
  if (alphaChannelWritten(image) && c == deepSamples(image.pixelFormat())) {
    for (int x = 0; x < width; ++x)
      putBigEndian16(row + 2 * x, alpha16(*image.alphaChannelOrNull(), x, y));
    return;
  }
  switch (image.pixelFormat()) {
    case pf1g:  // the buffer keeps 1 for white, the file 1 for black
      for (std::size_t i = 0; i < (static_cast<std::size_t>(width) + 7) / 8; ++i)
        row[i] = static_cast<std::uint8_t>(~src[i]);
      break;
    case pf8p:
    case pf8g:
      std::memcpy(row, src, static_cast<std::size_t>(width));
      break;
    case pf24RGB:  // stored blue, green, red
      for (int x = 0; x < width; ++x) row[x] = src[3 * x + 2 - c];
      break;
    case pfRGBA32:  // stored blue, green, red, alpha; the file wants red, green, blue, alpha
      for (int x = 0; x < width; ++x) row[x] = src[4 * x + (c < 3 ? 2 - c : 3)];
      break;
    case pfCMYK:  // the buffer counts ink, the file keeps 255 for no ink
      for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(255 - src[4 * x + c]);
      break;
    case pfCIELab:  // a and b are signed in the buffer, centred on 128 in the file
      for (int x = 0; x < width; ++x)
        row[x] = c == 0 ? src[3 * x] : static_cast<std::uint8_t>(src[3 * x + c] ^ 0x80);
      break;
    case pf16g:
    case pfRGB48: {
      const int samples = image.pixelFormat() == pf16g ? 1 : 3;
      for (int x = 0; x < width; ++x) {
        putBigEndian16(row + 2 * x, nativeSample(src, samples * x + c));
      }
      break;
    }
    default:
      throw Error("this pixel format has no Photoshop form");
  }
}

}  // namespace

WritePlan WritePsdStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                         ProgressRecord& /*progress*/, std::optional<bool> largeDocument) {
  Mode mode = modeOf(image.pixelFormat());
  if (alphaChannelWritten(image)) ++mode.channels;
  if (mode.channels == 0 || image.empty()) {
    throw Error(std::string("a Photoshop document cannot hold ") +
                (image.empty() ? "an empty picture"
                               : std::string(pixelFormatName(image.pixelFormat())) + " pixels"));
  }
  const bool large = largeDocument.value_or(params.PsdLargeDocument);
  const int limit = large ? 300000 : 30000;
  if (image.width() > limit || image.height() > limit) {
    throw Error(std::string(large ? "a PSB" : "a PSD") + " file holds at most " +
                std::to_string(limit) + " pixels a side; this picture is " +
                std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                (large ? "" : " (the .psb form holds up to 300000)"));
  }
  const std::uint64_t start = out.position();
  const int width = image.width();
  const int height = image.height();

  // Header
  out.writeText("8BPS");
  out.writeBE16(large ? 2 : 1);
  const std::uint8_t reserved[6] = {};
  out.write(reserved, sizeof reserved);
  out.writeBE16(static_cast<std::uint16_t>(mode.channels));
  out.writeBE32(static_cast<std::uint32_t>(height));
  out.writeBE32(static_cast<std::uint32_t>(width));
  out.writeBE16(static_cast<std::uint16_t>(mode.depth));
  out.writeBE16(static_cast<std::uint16_t>(mode.colourMode));

  // Colour mode data: the palette as planes of 256 red, green and blue values; entries past a
  // shorter palette are black.
  if (image.pixelFormat() == pf8p) {
    out.writeBE32(768);
    std::vector<std::uint8_t> planes(768, 0);
    const auto& pal = image.palette();
    for (std::size_t i = 0; i < std::min<std::size_t>(pal.size(), 256); ++i) {
      planes[i] = pal[i].r;
      planes[256 + i] = pal[i].g;
      planes[512 + i] = pal[i].b;
    }
    out.write(planes);
  } else {
    out.writeBE32(0);
  }

  writeResources(out, start, image, params);

  // Layer and mask information: its length alone, zero.
  if (large)
    out.writeBE64(0);
  else
    out.writeBE32(0);

  // Image data: PackBits rows, channel by channel; room is left for the row byte counts, which
  // are filled in once a channel's rows are written.
  out.writeBE16(1);
  const std::uint64_t tableAt = out.position();
  const std::size_t entryBytes = large ? 4 : 2;
  const std::vector<std::uint8_t> zeros(entryBytes * static_cast<std::size_t>(height), 0);
  for (int c = 0; c < mode.channels; ++c) out.write(zeros);

  const std::size_t rowBytes = mode.depth == 1 ? (static_cast<std::size_t>(width) + 7) / 8
                                               : static_cast<std::size_t>(width) * mode.depth / 8;
  std::vector<std::uint8_t> row(rowBytes);
  std::vector<std::uint8_t> packed;
  packed.reserve(rowBytes + rowBytes / 128 + 2);
  std::vector<std::uint8_t> counts;
  counts.reserve(zeros.size());
  for (int c = 0; c < mode.channels; ++c) {
    counts.clear();
    for (int y = 0; y < height; ++y) {
      channelRow(image, c, y, row.data());
      packed.clear();
      packBitsRow(row.data(), row.size(), packed);
      out.write(packed);
      if (large)
        appendBE32(counts, static_cast<std::uint32_t>(packed.size()));
      else
        appendBE16(counts, static_cast<std::uint32_t>(packed.size()));
    }
    const std::uint64_t end = out.position();
    out.seek(tableAt + static_cast<std::uint64_t>(c) * zeros.size());
    out.write(counts);
    out.seek(end);
  }
  WritePlan plan;
  plan.handed = image.pixelFormat();
  plan.bitsPerSample = mode.depth;
  plan.samplesPerPixel = image.pixelFormat() == pfRGBA32 || alphaChannelWritten(image)
                            ? mode.channels - 1
                            : mode.channels;
  plan.largeDocument = large;
  if (image.pixelFormat() == pf8p) plan.palette = image.palette();
  return plan;
}

namespace {

class PsdWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget& target) const override {
    // The name's extension decides; a path without one leaves it to the record.
    std::optional<bool> large;
    if (!target.extension.empty()) large = target.extension == "psb";
    return WritePsdStream(out, image, params, progress, large);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> psdWriter() {
  return std::make_shared<const PsdWriter>();
}

}  // namespace pelmora
