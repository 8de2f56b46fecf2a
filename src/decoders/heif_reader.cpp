/*
 * Reads HEIF and AVIF files through libheif, with each top-level image as a page and the primary
 * image first. For each call the reader builds a Container from the bytes after checking the
 * 'ftyp' brands, then takes a handle for the page. infoOf gathers size, alpha, depth, EXIF and ICC
 * from that handle, and decode turns it into an ImageBuffer. Decoding takes one of three paths: a
 * studio-range grey picture read plane by plane, a picture of more than 8 bits widened to 16 bits
 * per sample, or an 8-bit picture. Studio-range alpha is stretched separately, and premultiplied
 * colour is divided back by its opacity.
 */
#include "decoders/heif_reader.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "decoders/deep_alpha.h"
#include "decoders/exif_block.h"
#include "decoders/library_messages.h"
#include "image/error.h"

namespace pelmora {
namespace {

// Called before any libheif use, both from Container's constructor and from heifCanDecode.
void initLibrary() {
  // Loads the decoder plugins once; never undone, as other threads may still decode.
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

// The caller must make sure four bytes are readable. For example, bytes 00 00 00 18 give 24.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The brands of the leading 'ftyp' box: the major brand first, then the compatible ones.
std::vector<std::string> brandsOf(std::span<const std::uint8_t> data) {
  std::vector<std::string> brands;
  // Bytes 0..3 hold the box size and bytes 4..7 the box type. Sixteen bytes are needed to cover
  // the size, the type, the major brand and the minor version.
  if (data.size() < 16 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) return brands;
  // The size is clamped to the buffer so that a declared size larger than the data cannot lead to
  // reads past its end. A size field below 16, including 0 and 1, yields no brands.
  const std::size_t boxSize = std::min<std::size_t>(bigEndian32(data.data()), data.size());
  if (boxSize < 16) return brands;
  // The major brand sits at bytes 8..11. The minor version at 12..15 is skipped.
  brands.emplace_back(reinterpret_cast<const char*>(data.data() + 8), 4);
  // Each compatible brand is 4 bytes, read from offset 16 to the box end. A 24-byte box gives two,
  // at 16 and 20.
  for (std::size_t at = 16; at + 4 <= boxSize; at += 4)
    brands.emplace_back(reinterpret_cast<const char*>(data.data() + at), 4);
  return brands;
}

bool isAvif(const std::vector<std::string>& brands) {
  if (brands.empty()) return false;
  // The major brand decides at once. Otherwise an "avif" brand among the others counts only when
  // no HEVC brand is listed, so a file that lists both "heic" and "avif" is read as HEIF.
  if (brands[0] == "avif" || brands[0] == "avis") return true;
  const bool hevc = std::any_of(brands.begin(), brands.end(), [](const std::string& b) {
    return b == "heic" || b == "heix" || b == "hevc" || b == "hevx";
  });
  return !hevc && std::find(brands.begin(), brands.end(), "avif") != brands.end();
}

bool isHeifFamily(const std::vector<std::string>& brands) {
  static constexpr std::string_view kKnown[] = {"heic", "heix", "hevc", "hevx", "heim",
                                                "heis", "hevm", "hevs", "mif1", "mif2",
                                                "msf1", "avif", "avis"};
  // Only the major brand is matched. A file whose major brand is not in the list is rejected even
  // if a compatible brand is.
  return !brands.empty() &&
         std::find(std::begin(kKnown), std::end(kKnown), brands[0]) != std::end(kKnown);
}

// These deleters let unique_ptr release libheif objects on every exit path, thrown errors
// included.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(const heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(const heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HandlePtr = std::unique_ptr<const heif_image_handle, HandleDeleter>;

std::string formatName(bool avif) {
  return avif ? "AVIF" : "HEIF";
}

void check(const heif_error& err, const std::string& what) {
  // A missing codec gets its own message. Any other failure uses libheif's text folded to one
  // line, or "the file is damaged" when that text is null or empty.
  if (err.code == heif_error_Ok) return;
  if (err.code == heif_error_Unsupported_feature && err.subcode == heif_suberror_Unsupported_codec)
    throw Error("no HEIF/AVIF decoder available for this file");
  // libheif's messages may end in a line break or hold several lines.
  throw Error(what + ": " +
              (err.message && *err.message ? LibraryMessages::oneLine(err.message)
                                           : "the file is damaged"));
}

// The parsed container; the bytes must outlive it.
class Container {
 public:
  // Brands are checked before a context is allocated, so non-HEIF data is rejected without
  // involving libheif.
  explicit Container(std::span<const std::uint8_t> data) {
    initLibrary();
    brands_ = brandsOf(data);
    if (!isHeifFamily(brands_)) throw Error("not a HEIF or AVIF file: the signature is missing");
    avif_ = isAvif(brands_);
    context_.reset(heif_context_alloc());
    if (!context_) throw Error("cannot start the HEIF decoder");
    // The "without copy" read makes libheif refer to the caller's bytes, which is why they must
    // outlive the Container.
    check(heif_context_read_from_memory_without_copy(context_.get(), data.data(), data.size(),
                                                     nullptr),
          "cannot read the " + formatName(avif_) + " file");
    const int count = heif_context_get_number_of_top_level_images(context_.get());
    if (count < 1) throw Error("the " + formatName(avif_) + " file holds no image");
    ids_.resize(static_cast<std::size_t>(count));
    // libheif may list fewer IDs than it counted, so the vector is shrunk to the number listed. A
    // negative result is treated as zero.
    const int listed =
        heif_context_get_list_of_top_level_image_IDs(context_.get(), ids_.data(), count);
    ids_.resize(static_cast<std::size_t>(std::max(0, listed)));
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(context_.get(), &primary).code == heif_error_Ok) {
      auto at = std::find(ids_.begin(), ids_.end(), primary);
      // The rotate moves only the primary ID to the front and keeps the others in order. For
      // example, IDs [5, 7, 9] with primary 9 become [9, 5, 7]. If the primary is not among the
      // listed IDs, the order is unchanged.
      if (at != ids_.end()) std::rotate(ids_.begin(), at, at + 1);
    }
    // This repeats the empty check because the list can shrink to nothing after the count was
    // found positive.
    if (ids_.empty()) throw Error("the " + formatName(avif_) + " file holds no image");
  }

  bool avif() const { return avif_; }
  int pages() const { return static_cast<int>(ids_.size()); }

  HandlePtr handle(int page) const {
    // The page index is checked against pages() before ids_ is indexed. The error message numbers
    // pages from 1.
    checkPage(page, pages());
    heif_image_handle* h = nullptr;
    check(
        heif_context_get_image_handle(context_.get(), ids_[static_cast<std::size_t>(page)], &h),
        "cannot read image " + std::to_string(page + 1) + " of the " + formatName(avif_) + " file");
    return HandlePtr(h);
  }

 private:
  // These are the brands of the 'ftyp' box, major brand first. They decide avif_.
  std::vector<std::string> brands_;
  bool avif_ = false;
  // This is the libheif context that reads the caller's bytes, freed through ContextDeleter.
  std::unique_ptr<heif_context, ContextDeleter> context_;
  // These are the page order of top-level image IDs, with the primary image at index 0.
  std::vector<heif_item_id> ids_;
};

// The "Exif" metadata block as in a JPEG APP1 segment. The block starts with a 4-byte offset
// from its fifth byte to the TIFF header; what lies between is dropped.
std::vector<std::uint8_t> exifOf(const heif_image_handle* handle) {
  std::vector<std::uint8_t> exif;
  heif_item_id id = 0;
  // Only the first "Exif" block is fetched.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return exif;
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  // A block of four bytes or fewer holds no more than the offset and carries no TIFF data.
  if (size <= 4) return exif;
  std::vector<std::uint8_t> block(size);
  if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return exif;
  const std::uint64_t skip = bigEndian32(block.data());
  // The offset counts from byte 4 and must leave at least one byte. For example, with size 100 and
  // offset 6 the TIFF header is at byte 10, and 90 bytes follow the 6-byte prefix, giving 96 in
  // all.
  if (skip >= size - 4) return exif;
  const auto tiff = block.begin() + 4 + static_cast<std::ptrdiff_t>(skip);
  static constexpr std::uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  // The "Exif\0\0" prefix makes the result match a JPEG APP1 payload, so the same EXIF code can
  // parse it.
  exif.assign(kPrefix, kPrefix + 6);
  exif.insert(exif.end(), tiff, block.end());
  return exif;
}

// The embedded ICC profile ("prof" or "rICC"); empty for none or an nclx colour description.
std::vector<std::uint8_t> iccProfileOf(const heif_image_handle* handle) {
  std::vector<std::uint8_t> icc;
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  // An nclx description or no colour information at all yields an empty profile.
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return icc;
  icc.resize(heif_image_handle_get_raw_color_profile_size(handle));
  if (icc.empty()) return icc;
  if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
    icc.clear();
  return icc;
}

ImageInfo infoOf(const Container& c, const heif_image_handle* handle) {
  ImageInfo info;
  // The file type comes from the container's brands, the same for every page.
  info.fileType = c.avif() ? ftAVIF : ftHEIF;
  info.width = heif_image_handle_get_width(handle);
  info.height = heif_image_handle_get_height(handle);
  info.hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
  info.samplesPerPixel = info.hasAlpha ? 4 : 3;
  // Pictures of more than 8 bits are decoded to 16 bits per sample.
  const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
  info.bitsPerSample = deep ? 16 : 8;
  info.pixelFormat = deep ? pfRGB48 : pf24RGB;
  info.pageCount = c.pages();
  info.exif = exifOf(handle);
  info.exifPresent = !info.exif.empty();
  // libheif turns the picture by the container's own transforms; the EXIF value only
  // describes the camera and must not turn it a second time.
  info.orientation = exifOrientation(info.exif);
  // Setting orientationApplied to true tells callers the pixels are already turned.
  info.orientationApplied = true;
  info.iccProfile = iccProfileOf(handle);
  return info;
}

// A thumbnail that is at least the desired size, the smallest such one; null when none is.
HandlePtr thumbnailFor(const heif_image_handle* handle, const LoadOptions& options) {
  HandlePtr best;
  const int count = heif_image_handle_get_number_of_thumbnails(handle);
  // Thumbnails are used only for fast loads that ask for a size. Otherwise the full image is
  // decoded.
  if (count < 1 || !options.fast || (options.desiredWidth <= 0 && options.desiredHeight <= 0))
    return best;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  const int listed = heif_image_handle_get_list_of_thumbnail_IDs(handle, ids.data(), count);
  for (int i = 0; i < listed; ++i) {
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_thumbnail(handle, ids[static_cast<std::size_t>(i)], &t).code !=
        heif_error_Ok)
      continue;
    HandlePtr thumb(t);
    const int w = heif_image_handle_get_width(t);
    const int h = heif_image_handle_get_height(t);
    // Both sides must reach the desired size. A desired side of zero or less accepts any length.
    if (w < options.desiredWidth || h < options.desiredHeight) continue;
    // The smallest area wins, computed in long long to avoid int overflow. For example, with a
    // desired size of 200x150, thumbnails of 160x120 and 320x240 leave only 320x240. A rejected
    // thumbnail is released when its HandlePtr goes out of scope.
    if (!best || static_cast<long long>(w) * h <
                     static_cast<long long>(heif_image_handle_get_width(best.get())) *
                         heif_image_handle_get_height(best.get()))
      best = std::move(thumb);
  }
  return best;
}

// Whether the samples may use only the studio range (16..235 for 8 bits); without a colour
// description in the container only the coded stream knows.
bool mayBeLimitedRange(const heif_image_handle* handle) {
  heif_color_profile_nclx* nclx = nullptr;
  // With no nclx box the range is unknown, so true is returned, which sends callers on to decode
  // and look.
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
    return true;
  const bool limited = nclx->full_range_flag == 0;
  heif_nclx_color_profile_free(nclx);
  return limited;
}

// This checks the container's nclx first, then the one the decoded stream reports. If neither
// exists the range is taken as full.
bool limitedRange(const heif_image_handle* handle, const heif_image* decoded) {
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx) {
    // The pointer is reset before the second query so that a failed first query leaves nothing
    // behind to use or free.
    nclx = nullptr;
    if (heif_image_get_nclx_color_profile(decoded, &nclx).code != heif_error_Ok || !nclx)
      return false;
  }
  const bool limited = nclx->full_range_flag == 0;
  heif_nclx_color_profile_free(nclx);
  return limited;
}

// One plane of a decoded picture as 8-bit samples, a studio-range plane stretched to the whole
// range.
struct PlaneReader {
  // This is the first byte of row 0. It is null when libheif has no such plane.
  const std::uint8_t* data = nullptr;
  int stride = 0;
  // These are the significant bits per sample. Values outside 8..16 fall back to 8.
  int bits = 8;
  // An output value is computed as (v - low) * scale.
  double low = 0, scale = 1;

  PlaneReader(const heif_image* image, heif_channel channel, bool studio) {
    data = heif_image_get_plane_readonly(image, channel, &stride);
    bits = heif_image_get_bits_per_pixel_range(image, channel);
    if (bits < 8 || bits > 16) bits = 8;
    // The unit is 2^(bits-8), so the studio range is 16..235 units wide. At 10 bits the unit is 4,
    // low is 64 and scale is 255/876, so 940 maps to 255. At full range, scale is 255/(2^bits -
    // 1).
    const double unit = static_cast<double>(1 << (bits - 8));
    low = studio ? 16 * unit : 0;
    scale = 255.0 / (studio ? 219 * unit : static_cast<double>((1 << bits) - 1));
  }

  std::uint8_t at(int x, int y) const {
    const std::uint8_t* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    double v = row[x];
    if (bits > 8) {
      std::uint16_t wide = 0;
      // Samples above 8 bits take two bytes in host order. memcpy avoids an unaligned 16-bit read.
      std::memcpy(&wide, row + 2 * static_cast<std::size_t>(x), 2);
      v = wide;
    }
    // Adding 0.5 rounds the result, and the clamp handles values outside the studio range. At 8
    // bits, 16 maps to 0, 235 to 255, and 10 clamps to 0.
    return static_cast<std::uint8_t>(std::clamp((v - low) * scale + 0.5, 0.0, 255.0));
  }
};

bool isAlphaType(const heif_image_handle* aux) {
  const char* type = nullptr;
  // The types string is freed only after it has been compared. The two URNs are the alpha
  // identifiers of the MPEG systems and HEVC specifications.
  if (heif_image_handle_get_auxiliary_type(aux, &type).code != heif_error_Ok || !type) return false;
  const std::string_view t(type);
  const bool alpha =
      t == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" || t == "urn:mpeg:hevc:2015:auxid:1";
  heif_image_handle_free_auxiliary_types(aux, &type);
  return alpha;
}

// The opacity of a picture whose alpha plane is coded in the studio range, stretched to the
// whole range, w x h values row by row. libheif hands such a plane over as it is coded. Empty
// when the plane uses the whole range, as nearly all do, or does not match the picture.
std::vector<std::uint8_t> studioAlpha(const heif_image_handle* handle, int w, int h) {
  // The filter value 0 asks for auxiliary images of every kind.
  const int count = heif_image_handle_get_number_of_auxiliary_images(handle, 0);
  // A negative count is treated as zero so that the vector size cannot wrap.
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
  const int listed = heif_image_handle_get_list_of_auxiliary_image_IDs(
      handle, 0, ids.data(), static_cast<int>(ids.size()));
  for (int i = 0; i < listed; ++i) {
    heif_image_handle* raw = nullptr;
    if (heif_image_handle_get_auxiliary_image_handle(handle, ids[static_cast<std::size_t>(i)], &raw)
            .code != heif_error_Ok)
      continue;
    const HandlePtr aux(raw);
    // Auxiliary images that are not alpha, or whose container says full range, are skipped without
    // being decoded.
    if (!isAlphaType(aux.get()) || !mayBeLimitedRange(aux.get())) continue;
    heif_image* plane = nullptr;
    // Decoding only the first alpha image that may be limited decides the outcome. Any failure
    // here returns empty, so the caller uses the alpha libheif delivered with the colour.
    if (heif_decode_image(aux.get(), &plane, heif_colorspace_undefined, heif_chroma_undefined,
                          nullptr)
            .code != heif_error_Ok)
      return {};
    std::unique_ptr<const heif_image, ImageDeleter> decoded(plane);
    // A plane that is not monochrome, not sized w x h, or actually full range also returns empty.
    if (heif_image_get_colorspace(plane) != heif_colorspace_monochrome ||
        heif_image_get_width(plane, heif_channel_Y) != w ||
        heif_image_get_height(plane, heif_channel_Y) != h || !limitedRange(aux.get(), plane))
      return {};
    const PlaneReader studio(plane, heif_channel_Y, true);
    if (!studio.data) return {};
    // The values are laid out row by row, with index y * w + x, which is the indexing every caller
    // uses.
    std::vector<std::uint8_t> values(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        values[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(x)] = studio.at(x, y);
    return values;
  }
  return {};
}

// libheif copies the grey samples of a monochrome picture into red, green and blue as they are,
// even when they only use the studio range; such pictures are read here, their samples
// stretched to the whole range as for colour pictures. Empty when the picture is in colour or
// uses the whole range.
std::optional<ImageBuffer> decodeStudioGrey(const heif_image_handle* handle, bool avif) {
  // When the container states full range, this returns at once and the picture is not decoded
  // here.
  if (!mayBeLimitedRange(handle)) return std::nullopt;
  heif_image* raw = nullptr;
  // The picture is decoded in its own colourspace to learn whether it is grey. A colour picture
  // that passes the range check is therefore decoded here and again by the caller's path.
  check(heif_decode_image(handle, &raw, heif_colorspace_undefined, heif_chroma_undefined, nullptr),
        "cannot decode the " + formatName(avif) + " image");
  std::unique_ptr<const heif_image, ImageDeleter> decoded(raw);
  if (heif_image_get_colorspace(raw) != heif_colorspace_monochrome || !limitedRange(handle, raw))
    return std::nullopt;
  const int w = heif_image_get_width(raw, heif_channel_Y);
  const int h = heif_image_get_height(raw, heif_channel_Y);
  const PlaneReader grey(raw, heif_channel_Y, true);
  const bool alpha = heif_image_has_channel(raw, heif_channel_Alpha) != 0;
  // Only the alpha width is compared with the grey plane.
  if (!grey.data || w < 1 || h < 1 || (alpha && heif_image_get_width(raw, heif_channel_Alpha) != w))
    throw Error("cannot decode the " + formatName(avif) + " image: the decoder gave no pixels");
  ImageBuffer::checkSize(w, h);
  // Output is 8 bits per sample whatever the coded depth, because PlaneReader yields 8-bit values.
  ImageBuffer image(w, h, pf24RGB);
  std::optional<PlaneReader> opacity;
  // The decoded alpha plane is read as full range unless studioAlpha supplies stretched values.
  if (alpha) opacity.emplace(raw, heif_channel_Alpha, false);
  const std::vector<std::uint8_t> studio =
      alpha ? studioAlpha(handle, w, h) : std::vector<std::uint8_t>{};
  const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* dst = image.scanLine(y);
    std::uint8_t* a = alpha ? image.alphaChannel().scanLine(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      int v = grey.at(x, y);
      if (a) {
        a[x] = studio.empty() ? opacity->at(x, y)
                              : studio[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                       static_cast<std::size_t>(x)];
        // Premultiplied grey is divided by the opacity and rounded, capped at 255, and only for
        // opacities 1..254. For example, 64 at opacity 128 gives (16320 + 64) / 128 = 128.
        if (premultiplied && a[x] > 0 && a[x] < 255) v = std::min(255, (v * 255 + a[x] / 2) / a[x]);
      }
      // The same grey value fills all three colour bytes.
      std::memset(dst + 3 * x, v, 3);
    }
  }
  return image;
}

// A picture of more than 8 bits as a pfRGB48 page: libheif hands over little-endian samples of
// b bits, each scaled to 16 bits as v * 65535 / (2^b - 1), rounded.
ImageBuffer decodeDeep(const heif_image_handle* handle, bool avif, const LoadOptions& options) {
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  heif_image* raw = nullptr;
  check(
      heif_decode_image(
          handle, &raw, heif_colorspace_RGB,
          alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE, nullptr),
      "cannot decode the " + formatName(avif) + " image");
  std::unique_ptr<const heif_image, ImageDeleter> decoded(raw);
  // Cancellation is checked only after libheif has finished decoding.
  if (options.cancel && options.cancel->load()) throw Error("loading was cancelled");
  const int outW = heif_image_get_width(raw, heif_channel_interleaved);
  const int outH = heif_image_get_height(raw, heif_channel_interleaved);
  const int bits = heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  // The depth must be 9..16 bits, and each row must hold two bytes per channel per pixel.
  if (!plane || outW < 1 || outH < 1 || bits < 9 || bits > 16 || stride < outW * channels * 2)
    throw Error("cannot decode the " + formatName(avif) + " image: the decoder gave no pixels");
  ImageBuffer::checkSize(outW, outH);
  ImageBuffer image(outW, outH, pfRGB48);
  ImageBuffer* alphaPlane = alpha ? &image.alphaChannel() : nullptr;
  const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
  const std::vector<std::uint8_t> studio =
      alpha ? studioAlpha(handle, outW, outH) : std::vector<std::uint8_t>{};
  // This is the largest b-bit value, for example 1023 at 10 bits.
  const std::uint32_t top = (1u << bits) - 1;
  const auto wide = [top](const std::uint8_t* p) {
    // Samples are clamped to the largest b-bit value so that stray high bits cannot push the
    // result past 65535. At 10 bits, 512 gives (33553920 + 511) / 1023 = 32800, and 1023 gives
    // 65535.
    const std::uint32_t v = std::min<std::uint32_t>(top, p[0] | (p[1] << 8));
    return (v * 65535u + top / 2) / top;
  };
  for (int y = 0; y < outH; ++y) {
    const std::uint8_t* src =
        plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* dst = image.scanLine(y);
    // The source advances two bytes per channel and the destination six bytes per pixel.
    for (int x = 0; x < outW; ++x, src += 2 * channels, dst += 6) {
      std::uint32_t rgb[3] = {wide(src), wide(src + 2), wide(src + 4)};
      if (alphaPlane) {
        const std::uint32_t opacity =
            studio.empty() ? wide(src + 6)
                           : studio[static_cast<std::size_t>(y) * static_cast<std::size_t>(outW) +
                                    static_cast<std::size_t>(x)] *
                                 257u;
        storeAlpha16(*alphaPlane, x, y, static_cast<std::uint16_t>(opacity));
        // Premultiplied colour is divided back at 16 bits, rounded and capped at 65535. Fully
        // transparent and fully opaque pixels are left as they are.
        if (premultiplied && opacity > 0 && opacity < 65535)
          for (auto& c : rgb)
            c = std::min<std::uint32_t>(65535, (c * 65535 + opacity / 2) / opacity);
      }
      // The channels are written red, green and blue at byte offsets 0, 2 and 4 through
      // storeNative16.
      for (int k = 0; k < 3; ++k) storeNative16(dst + 2 * k, static_cast<std::uint16_t>(rgb[k]));
    }
  }
  return image;
}

ImageBuffer decode(const heif_image_handle* handle, bool avif, const LoadOptions& options) {
  const int w = heif_image_handle_get_width(handle);
  const int h = heif_image_handle_get_height(handle);
  // The coded size is checked before any decoding starts.
  ImageBuffer::checkSize(w, h);
  // The studio-grey check runs first because the 8-bit and deep paths would pass grey samples
  // through without stretching them.
  if (std::optional<ImageBuffer> grey = decodeStudioGrey(handle, avif)) {
    if (options.cancel && options.cancel->load()) throw Error("loading was cancelled");
    return std::move(*grey);
  }
  // Pictures of more than 8 bits take the 16-bit path, matching the pfRGB48 that infoOf reports
  // for them.
  if (heif_image_handle_get_luma_bits_per_pixel(handle) > 8)
    return decodeDeep(handle, avif, options);
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  std::unique_ptr<heif_decoding_options, OptionsDeleter> decodeOptions(
      heif_decoding_options_alloc());
  heif_image* raw = nullptr;
  check(heif_decode_image(handle, &raw, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          decodeOptions.get()),
        "cannot decode the " + formatName(avif) + " image");
  std::unique_ptr<const heif_image, ImageDeleter> decoded(raw);
  if (options.cancel && options.cancel->load()) throw Error("loading was cancelled");

  // The output size comes from the decoded picture, so transforms applied by libheif, such as
  // rotation, are reflected in it.
  const int outW = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int outH = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  // Each row must hold at least width x channels bytes. The stride may be larger, so rows are
  // stepped by the stride.
  if (!plane || outW < 1 || outH < 1 || stride < outW * channels)
    throw Error("cannot decode the " + formatName(avif) + " image: the decoder gave no pixels");
  ImageBuffer::checkSize(outW, outH);
  ImageBuffer image(outW, outH, pf24RGB);
  ImageBuffer* alphaPlane = alpha ? &image.alphaChannel() : nullptr;
  const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
  const std::vector<std::uint8_t> studio =
      alpha ? studioAlpha(handle, outW, outH) : std::vector<std::uint8_t>{};
  for (int y = 0; y < outH; ++y) {
    const std::uint8_t* src =
        plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* dst = image.scanLine(y);
    std::uint8_t* a = alphaPlane ? alphaPlane->scanLine(y) : nullptr;
    for (int x = 0; x < outW; ++x, src += channels, dst += 3) {
      int r = src[0], g = src[1], b = src[2];
      if (a) {
        // Alpha comes from the fourth interleaved byte unless studioAlpha returned stretched
        // values for this picture.
        const int opacity =
            studio.empty() ? src[3]
                           : studio[static_cast<std::size_t>(y) * static_cast<std::size_t>(outW) +
                                    static_cast<std::size_t>(x)];
        a[x] = static_cast<std::uint8_t>(opacity);
        // The division rounds and caps at 255, and runs only for opacities 1..254. For example,
        // red 100 at opacity 200 gives (25500 + 100) / 200 = 128.
        if (premultiplied && opacity > 0 && opacity < 255) {
          r = std::min(255, (r * 255 + opacity / 2) / opacity);
          g = std::min(255, (g * 255 + opacity / 2) / opacity);
          b = std::min(255, (b * 255 + opacity / 2) / opacity);
        }
      }
      // The 8-bit output is stored blue, green, red.
      dst[0] = static_cast<std::uint8_t>(b);
      dst[1] = static_cast<std::uint8_t>(g);
      dst[2] = static_cast<std::uint8_t>(r);
    }
  }
  return image;
}

// One reader serves one family. canRead accepts a file only when its AVIF test matches code_, so
// HEIF and AVIF need separate instances.
class HeifReader final : public ImageReader {
 public:
  explicit HeifReader(FileTypeCode code) : code_(code) {}

  bool canRead(std::span<const std::uint8_t> data) const override {
    const std::vector<std::string> brands = brandsOf(data);
    return isHeifFamily(brands) && isAvif(brands) == (code_ == ftAVIF);
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    // The whole container is parsed on every call, since nothing is cached between calls.
    return Container(data).pages();
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    const Container c(data);
    const HandlePtr handle = c.handle(page);
    return infoOf(c, handle.get());
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    const Container c(data);
    const HandlePtr handle = c.handle(page);
    // The header is taken from the full-size handle even when a thumbnail is decoded, so info
    // describes the page rather than the thumbnail.
    ImageInfo header = infoOf(c, handle.get());
    // Progress is reported only at 0 and at 100.
    if (options.progress) options.progress(0);
    const HandlePtr thumb = thumbnailFor(handle.get(), options);
    ImageBuffer image = decode(thumb ? thumb.get() : handle.get(), c.avif(), options);
    if (options.progress) options.progress(100);
    // info is written only after decoding has succeeded.
    if (info) *info = std::move(header);
    return image;
  }

 private:
  FileTypeCode code_;
};

}  // namespace

bool heifCanDecode(FileTypeCode code) {
  // The check asks whether libheif has a decoder plugin for AV1. Any code other than ftAVIF asks
  // about HEVC instead.
  initLibrary();
  return heif_have_decoder_for_format(code == ftAVIF ? heif_compression_AV1
                                                     : heif_compression_HEVC) != 0;
}

std::shared_ptr<const ImageReader> makeHeifReader(FileTypeCode code) {
  return std::make_shared<HeifReader>(code);
}

}  // namespace pelmora
