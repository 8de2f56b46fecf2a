#include "decoders/svg_reader.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "decoders/library_messages.h"
#include "image/error.h"

// Threads: every load makes a handle of its own, and librsvg, cairo and GLib keep what they
// share behind their own locks, so several pages are drawn on several threads at once.

namespace pelmora {

namespace {

// cairo's image surfaces have at most this many pixels a side.
constexpr int kCairoLargestSide = 32767;
// How much of the start of a file (after gzip's decompression) is looked at for the <svg>.
constexpr std::size_t kSniffBytes = 64 * 1024;

// ---- Recognising SVG ---------------------------------------------------------------------

std::string inflateStart(std::span<const std::uint8_t> data) {
  std::string out(kSniffBytes, '\0');
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_NO_FLUSH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text after whatever precedes the first element: a byte-order mark, white space, the XML
// declaration, processing instructions, comments and a DOCTYPE with its internal subset.
// Returns false when it runs out of text before an element starts.
bool skipProlog(std::string_view& t) {
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  for (;;) {
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    std::size_t end = std::string_view::npos;
    if (t.starts_with("<?")) {
      end = t.find("?>");
      if (end != std::string_view::npos) end += 2;
    } else if (t.starts_with("<!--")) {
      end = t.find("-->", 4);
      if (end != std::string_view::npos) end += 3;
    } else if (t.starts_with("<!DOCTYPE") || t.starts_with("<!doctype")) {
      int depth = 0;
      for (std::size_t i = 9; i < t.size() && end == std::string_view::npos; ++i) {
        if (t[i] == '[') ++depth;
        if (t[i] == ']') --depth;
        if (t[i] == '>' && depth <= 0) end = i + 1;
      }
    } else {
      return t.starts_with('<');
    }
    if (end == std::string_view::npos) return false;
    t.remove_prefix(end);
  }
}

bool startsWithSvgElement(std::string_view t) {
  if (!skipProlog(t)) return false;
  t.remove_prefix(1);  // '<'
  std::size_t nameEnd = 0;
  while (nameEnd < t.size() && !isSpace(t[nameEnd]) && t[nameEnd] != '>' && t[nameEnd] != '/')
    ++nameEnd;
  if (nameEnd == t.size()) return false;
  std::string_view name = t.substr(0, nameEnd);
  if (const auto colon = name.find(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name == "svg";
}

// ---- Drawing -----------------------------------------------------------------------------

// GLib's messages (librsvg's own, and those of the libraries it draws with) go to the row's
// reason while one of our loads runs on the thread, and to GLib's default handler otherwise
// (the desktop app's own GLib messages stay as they were).
void glibMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (!LibraryMessages::add(message ? message : "")) g_log_default_handler(domain, level, message, nullptr);
}

void routeGlibMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                                    G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                                    G_LOG_LEVEL_DEBUG);
    for (const char* domain : {"librsvg", "GLib", "GLib-GObject", "GLib-GIO", "GdkPixbuf",
                               "Gdk-Pixbuf", "Pango"})
      g_log_set_handler(domain, levels, glibMessage, nullptr);
  });
}

struct HandleDeleter {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;

struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const {
    return error && error->message ? LibraryMessages::oneLine(error->message) : std::string();
  }
};

std::string withLibrary(const std::string& reason, const ErrorText& e,
                        const LibraryMessages& messages) {
  const std::string said = e.text();
  if (said.empty()) return messages.explain(reason, "librsvg");
  return reason + " (librsvg: " + said + ")";
}

// A handle on the bytes with no base file: librsvg then resolves no reference to another file
// or address, only data: ones.
Handle open(std::span<const std::uint8_t> data, LibraryMessages& messages) {
  routeGlibMessages();
  GInputStream* stream = g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
  ErrorText e;
  Handle handle(rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr,
                                                 &e.error));
  g_object_unref(stream);
  if (!handle) throw Error(withLibrary("the SVG cannot be read", e, messages));
  rsvg_handle_set_dpi(handle.get(), kDefaultSvgDensity);
  return handle;
}

struct Geometry {
  double width = 0;  // the drawing's size in pixels at the density, before rounding
  double height = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  int density = kDefaultSvgDensity;
};

Geometry geometry(RsvgHandle* handle, const LoadOptions& options) {
  Geometry g;
  g.density = drawnDensity(options, kDefaultSvgDensity);
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height,
                                         &hasViewBox, &viewBox);
    w = hasViewBox ? viewBox.width : kDefaultSvgSide;
    h = hasViewBox ? viewBox.height : kDefaultSvgSide;
  }
  const double scale = g.density / double(kDefaultSvgDensity);
  g.width = w * scale;
  g.height = h * scale;
  if (!(g.width > 0 && g.height > 0)) throw Error("the SVG has no size to draw");
  if (g.width > kCairoLargestSide || g.height > kCairoLargestSide)
    throw Error("the SVG at " + std::to_string(g.density) + " DPI is " +
                std::to_string(std::llround(g.width)) + "x" +
                std::to_string(std::llround(g.height)) + " pixels, more than the " +
                std::to_string(kCairoLargestSide) + " a side cairo draws");
  g.pixelWidth = std::max(1, static_cast<int>(std::ceil(g.width)));
  g.pixelHeight = std::max(1, static_cast<int>(std::ceil(g.height)));
  ImageBuffer::checkSize(g.pixelWidth, g.pixelHeight);
  return g;
}

ImageInfo infoOf(const Geometry& g) {
  ImageInfo info;
  info.width = g.pixelWidth;
  info.height = g.pixelHeight;
  info.bitsPerSample = 8;
  info.samplesPerPixel = 4;
  info.pixelFormat = pf24RGB;
  info.hasAlpha = true;
  info.dpiX = g.density;
  info.dpiY = g.density;
  info.fileType = ftSVG;
  return info;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// cairo's premultiplied ARGB (blue, green, red, alpha in memory) into blue, green, red and an
// alpha plane, divided out as cairo's own PNG writer does.
ImageBuffer fromSurface(cairo_surface_t* surface, int width, int height) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  ImageBuffer image = ImageBuffer::unfilled(width, height, pf24RGB);
  ImageBuffer alpha = ImageBuffer::unfilled(width, height, pf8g);
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = data + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = image.scanLine(y);
    std::uint8_t* a = alpha.scanLine(y);
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
      std::uint32_t px;
      std::memcpy(&px, in, 4);
      const unsigned al = px >> 24;
      const unsigned r = (px >> 16) & 0xFF, gr = (px >> 8) & 0xFF, b = px & 0xFF;
      a[x] = static_cast<std::uint8_t>(al);
      if (al == 0) {
        out[0] = out[1] = out[2] = 0;
        continue;
      }
      out[0] = static_cast<std::uint8_t>((b * 255 + al / 2) / al);
      out[1] = static_cast<std::uint8_t>((gr * 255 + al / 2) / al);
      out[2] = static_cast<std::uint8_t>((r * 255 + al / 2) / al);
    }
  }
  image.setAlphaChannel(std::move(alpha));
  return image;
}

class SvgReader : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override { return looksLikeSvg(data); }

  int pageCount(std::span<const std::uint8_t> data) const override {
    LibraryMessages messages;
    open(data, messages);
    return 1;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    return readInfoWith(data, page, LoadOptions{});
  }

  ImageInfo readInfoWith(std::span<const std::uint8_t> data, int page,
                         const LoadOptions& options) const override {
    checkPage(page, 1);
    LibraryMessages messages;
    const Handle handle = open(data, messages);
    return infoOf(geometry(handle.get(), options));
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    checkPage(page, 1);
    LoadProgress progress(options);
    progress.start();
    LibraryMessages messages;
    const Handle handle = open(data, messages);
    const Geometry g = geometry(handle.get(), options);
    if (info) *info = infoOf(g);
    progress.step(1, 3);

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, g.pixelWidth, g.pixelHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
      throw Error(std::string("cannot make the surface to draw the SVG on (cairo: ") +
                  cairo_status_to_string(cairo_surface_status(surface.get())) + ")");
    cairo_t* cr = cairo_create(surface.get());
    const RsvgRectangle viewport{0, 0, g.width, g.height};
    ErrorText e;
    const gboolean drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &e.error);
    cairo_destroy(cr);
    if (!drawn) throw Error(withLibrary("the SVG cannot be drawn", e, messages));
    progress.step(2, 3);
    ImageBuffer image = fromSurface(surface.get(), g.pixelWidth, g.pixelHeight);
    progress.finish();
    return image;
  }
};

}  // namespace

bool looksLikeSvg(std::span<const std::uint8_t> data) {
  if (data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B)
    return startsWithSvgElement(inflateStart(data));
  const std::size_t n = std::min(data.size(), kSniffBytes);
  return startsWithSvgElement(std::string_view(reinterpret_cast<const char*>(data.data()), n));
}

std::shared_ptr<const ImageReader> makeSvgReader() {
  return std::make_shared<SvgReader>();
}

}  // namespace pelmora
