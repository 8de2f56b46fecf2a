#include "codecs/jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

namespace {

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kApp13 = 0xED;
constexpr std::uint8_t kApp14 = 0xEE;
// The length field of a segment counts itself.
constexpr std::size_t kMaxSegmentPayload = 65533;
constexpr std::size_t kIccChunkBytes = 32000;
constexpr char kIccSignature[] = "ICC_PROFILE";  // followed by its terminating 0 byte

bool startsWith(const std::vector<std::uint8_t>& data, const char* prefix, std::size_t n) {
  return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}
bool isExif(const JpegMarker& m) {
  return m.marker == kApp1 && startsWith(m.data, "Exif", 4);
}

// IPTC records wrapped as a Photoshop image resource (8BIM, id 0x0404, empty name), the form
// an APP13 segment holds.
std::vector<std::uint8_t> photoshopIptcResource(const std::vector<std::uint8_t>& iptc) {
  static constexpr char kSignature[] = "Photoshop 3.0";  // with its terminating 0
  std::vector<std::uint8_t> out(kSignature, kSignature + sizeof kSignature);
  const std::uint8_t head[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
  out.insert(out.end(), head, head + sizeof head);
  const auto n = static_cast<std::uint32_t>(iptc.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), iptc.begin(), iptc.end());
  if (iptc.size() & 1) out.push_back(0);
  return out;
}

void addSegment(std::vector<JpegMarker>& list, std::uint8_t marker,
                std::vector<std::uint8_t> payload) {
  // What does not fit one segment is left out rather than cut.
  if (payload.size() > kMaxSegmentPayload) return;
  list.push_back({marker, std::move(payload)});
}

// The metadata of params as the segments a JPEG holds it in: EXIF and XMP as APP1, IPTC as
// APP13. A new EXIF block replaces any EXIF segment of the list.
void addMetadataSegments(std::vector<JpegMarker>& list, const IOParams& params) {
  if (params.ExifPresent && !params.Exif.empty()) {
    std::erase_if(list, isExif);
    addSegment(list, kApp1, params.Exif);
  }
  if (!params.XmpText.empty()) {
    static constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its 0
    std::vector<std::uint8_t> payload(kXmpNamespace, kXmpNamespace + sizeof kXmpNamespace);
    payload.insert(payload.end(), params.XmpText.begin(), params.XmpText.end());
    addSegment(list, kApp1, std::move(payload));
  }
  if (!params.IptcData.empty()) addSegment(list, kApp13, photoshopIptcResource(params.IptcData));
}

// The library's error exit jumps back to the frame that called setjmp, with the message kept.
struct ErrorManager {
  jpeg_error_mgr pub;  // first, so the library's pointer is ours too
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void silentMessage(j_common_ptr, int) {}

// Hands the library's output to a Stream. A failing write is kept and turned into the library's
// error exit, so no C++ exception ever travels through libjpeg's C frames.
struct Destination {
  jpeg_destination_mgr pub;  // first, so the library's pointer is ours too
  Stream* out = nullptr;
  std::exception_ptr failure;
  std::vector<JOCTET> buffer = std::vector<JOCTET>(64 * 1024);
};

void initDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer.data();
  d->pub.free_in_buffer = d->buffer.size();
}

bool flushDestination(j_compress_ptr cinfo, std::size_t bytes) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  try {
    d->out->write(d->buffer.data(), bytes);
  } catch (...) {
    d->failure = std::current_exception();
  }
  return !d->failure;
}

[[noreturn]] void failWrite(j_compress_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "cannot write the JPEG data");
  std::longjmp(err->jump, 1);
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (!flushDestination(cinfo, d->buffer.size())) failWrite(cinfo);
  d->pub.next_output_byte = d->buffer.data();
  d->pub.free_in_buffer = d->buffer.size();
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (!flushDestination(cinfo, d->buffer.size() - d->pub.free_in_buffer)) failWrite(cinfo);
}

struct ColourSetup {
  J_COLOR_SPACE input;
  int components;
  J_COLOR_SPACE output;
};

ColourSetup colourSetup(std::uint8_t jpegColorSpace) {
  switch (jpegColorSpace) {
    case 0:
      return {JCS_RGB, 3, JCS_RGB};
    case 1:
      return {JCS_RGB, 3, JCS_GRAYSCALE};
    case 3:
      return {JCS_CMYK, 4, JCS_CMYK};
    case 4:
      return {JCS_CMYK, 4, JCS_YCCK};
    default:
      return {JCS_RGB, 3, JCS_YCbCr};
  }
}

std::uint16_t densityOf(int dpi, int fallback) {
  int v = dpi > 0 ? dpi : fallback;
  return static_cast<std::uint16_t>(std::clamp(v, 1, 65535));
}

// Everything the libjpeg calls touch. It outlives the setjmp frame, and its destructor releases
// the library's state however the compression ended.
struct Compression {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  Destination dest;
  bool created = false;

  const ImageBuffer* rgb = nullptr;  // pf24RGB rows to write
  const IOParams* params = nullptr;
  ProgressRecord* progress = nullptr;
  std::vector<JpegMarker> markers;
  std::vector<JSAMPLE> row;
  bool aborted = false;

  ~Compression() {
    if (created) jpeg_destroy_compress(&cinfo);
  }

  void fillRow(int y, bool cmyk) {
    const std::uint8_t* src = rgb->scanLine(y);
    JSAMPLE* dst = row.data();
    const int w = rgb->width();
    if (cmyk) {
      // Written the Adobe way (the library adds its APP14 marker): 0 means full ink.
      for (int x = 0; x < w; ++x, src += 3, dst += 4) {
        const Cmyk ink = cmykFromRgb(Rgb{src[2], src[1], src[0]});
        dst[0] = static_cast<JSAMPLE>(255 - ink.c);
        dst[1] = static_cast<JSAMPLE>(255 - ink.m);
        dst[2] = static_cast<JSAMPLE>(255 - ink.y);
        dst[3] = static_cast<JSAMPLE>(255 - ink.k);
      }
    } else {
      for (int x = 0; x < w; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
  }
};

void configure(Compression& c) {
  jpeg_compress_struct& ci = c.cinfo;
  const IOParams& p = *c.params;
  const ColourSetup colour = colourSetup(p.JpegColorSpace);
  ci.image_width = static_cast<JDIMENSION>(c.rgb->width());
  ci.image_height = static_cast<JDIMENSION>(c.rgb->height());
  ci.in_color_space = colour.input;
  ci.input_components = colour.components;
  jpeg_set_defaults(&ci);
  jpeg_set_colorspace(&ci, colour.output);
  ci.density_unit = 1;  // dots per inch
  ci.X_density = densityOf(p.DpiX, ioDefaults().dpiX);
  ci.Y_density = densityOf(p.DpiY, ioDefaults().dpiY);
  switch (p.JpegDctMethod) {
    case 1:
      ci.dct_method = JDCT_IFAST;
      break;
    case 2:
      ci.dct_method = JDCT_FLOAT;
      break;
    default:
      ci.dct_method = JDCT_ISLOW;
      break;
  }
  ci.optimize_coding = p.JpegOptimalHuffman ? TRUE : FALSE;
  ci.smoothing_factor = std::clamp(p.JpegSmoothing, 0, 100);
  jpeg_set_quality(&ci, std::clamp(p.JpegQuality, 1, 100), TRUE);
  if (colour.output == JCS_YCbCr) {
    int h = 2, v = 2;
    if (p.JpegChromaSubsampling == 0) v = 1;
    if (p.JpegChromaSubsampling == 2) h = v = 1;
    ci.comp_info[0].h_samp_factor = h;
    ci.comp_info[0].v_samp_factor = v;
    for (int i = 1; i < 3; ++i) ci.comp_info[i].h_samp_factor = ci.comp_info[i].v_samp_factor = 1;
  }
  // The density travels in the JFIF header, which the library leaves out for CMYK.
  if (colour.output == JCS_CMYK) ci.write_JFIF_header = TRUE;
  if (p.JpegProgressive) jpeg_simple_progression(&ci);
}

// Runs the library from creation to the last row. Only trivially destructible locals live in
// this frame, so the long jump out of the library skips no destructor. Returns false with
// c.err.message set when the library gave up.
bool runCompression(Compression& c) {
  c.cinfo.err = jpeg_std_error(&c.err.pub);
  c.err.pub.error_exit = errorExit;
  c.err.pub.emit_message = silentMessage;
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  c.dest.pub.init_destination = initDestination;
  c.dest.pub.empty_output_buffer = emptyOutputBuffer;
  c.dest.pub.term_destination = termDestination;
  c.cinfo.dest = &c.dest.pub;

  configure(c);
  const bool cmyk = c.cinfo.in_color_space == JCS_CMYK;
  c.row.resize(static_cast<std::size_t>(c.rgb->width()) * (cmyk ? 4 : 3));
  jpeg_start_compress(&c.cinfo, TRUE);
  for (const JpegMarker& m : c.markers)
    jpeg_write_marker(&c.cinfo, m.marker, m.data.data(), static_cast<unsigned>(m.data.size()));

  const int height = c.rgb->height();
  int lastPercent = -1;
  for (int y = 0; y < height; ++y) {
    if (c.progress->aborted()) {
      c.aborted = true;
      return true;
    }
    c.fillRow(y, cmyk);
    JSAMPROW rows[1] = {c.row.data()};
    jpeg_write_scanlines(&c.cinfo, rows, 1);
    const int percent = static_cast<int>(static_cast<std::int64_t>(y + 1) * 100 / height);
    if (percent != lastPercent) {
      lastPercent = percent;
      c.progress->report(percent);
    }
  }
  jpeg_finish_compress(&c.cinfo);
  return true;
}

}  // namespace

std::vector<JpegMarker> jpegMarkersToWrite(const IOParams& params) {
  std::vector<JpegMarker> list;
  const std::size_t iccChunks = (params.IccProfile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
  // A chunk count is one byte: a larger profile cannot be carried and is left out.
  const bool icc = iccChunks > 0 && iccChunks <= 255;
  for (const JpegMarker& m : params.JpegMarkers)
    if (!(icc && m.marker == kApp2)) list.push_back(m);
  addMetadataSegments(list, params);
  if (icc) {
    for (std::size_t i = 0; i < iccChunks; ++i) {
      JpegMarker m;
      m.marker = kApp2;
      m.data.assign(kIccSignature, kIccSignature + sizeof(kIccSignature));
      m.data.push_back(static_cast<std::uint8_t>(i + 1));
      m.data.push_back(static_cast<std::uint8_t>(iccChunks));
      const auto begin =
          params.IccProfile.begin() + static_cast<std::ptrdiff_t>(i * kIccChunkBytes);
      const auto end =
          params.IccProfile.begin() +
          static_cast<std::ptrdiff_t>(std::min(params.IccProfile.size(), (i + 1) * kIccChunkBytes));
      m.data.insert(m.data.end(), begin, end);
      list.push_back(std::move(m));
    }
  }
  // Stable: the ICC chunks stay in their numbering order and equal markers in list order.
  std::stable_sort(list.begin(), list.end(),
                   [](const JpegMarker& a, const JpegMarker& b) { return a.marker < b.marker; });
  auto firstApp1 =
      std::find_if(list.begin(), list.end(), [](const JpegMarker& m) { return m.marker == kApp1; });
  auto exif = std::find_if(list.begin(), list.end(), isExif);
  if (exif != list.end() && exif != firstApp1) std::rotate(firstApp1, exif, exif + 1);
  std::erase_if(list, [](const JpegMarker& m) { return m.marker == kApp14; });
  return list;
}

WritePlan WriteJpegStream(Stream& out, const ImageBuffer& image, const IOParams& params,
                          ProgressRecord& progress) {
  if (image.empty()) {
    throw Error("The image is empty: a JPEG needs at least one pixel");
  }
  // The caller's buffer stays untouched: conversion and blending happen on a copy, made only
  // when one of them is needed.
  ImageBuffer copy;
  const ImageBuffer* rgb = &image;
  if (image.pixelFormat() != pf24RGB || image.hasAlphaChannel()) {
    copy = image.pixelFormat() == pf24RGB ? image : convertTo(image, pf24RGB);
    copy.removeAlphaChannel(true, 0xFFFFFF);
    rgb = &copy;
  }

  Compression c;
  c.rgb = rgb;
  c.params = &params;
  c.progress = &progress;
  c.dest.out = &out;
  c.markers = jpegMarkersToWrite(params);
  progress.perRow = 100.0 / rgb->height();
  if (!runCompression(c)) {
    if (c.dest.failure) std::rethrow_exception(c.dest.failure);
    throw Error(std::string("JPEG encoding failed: ") + c.err.message);
  }
  WritePlan plan;
  plan.handed = image.pixelFormat();
  plan.bitsPerSample = 8;
  const J_COLOR_SPACE stored = colourSetup(params.JpegColorSpace).output;
  plan.samplesPerPixel = stored == JCS_GRAYSCALE                    ? 1
                         : stored == JCS_CMYK || stored == JCS_YCCK ? 4
                                                                    : 3;
  return plan;
}

namespace {

class JpegWriter : public ImageWriter {
 public:
  WritePlan write(Stream& out, const ImageBuffer& image, const IOParams& params,
                  ProgressRecord& progress, const WriteTarget&) const override {
    return WriteJpegStream(out, image, params, progress);
  }
};

}  // namespace

std::shared_ptr<const ImageWriter> jpegWriter() {
  return std::make_shared<const JpegWriter>();
}

}  // namespace pelmora
