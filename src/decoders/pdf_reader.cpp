#include "decoders/pdf_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <string>
#include <string_view>

#include "decoders/library_messages.h"
#include "image/error.h"

// Threads: every load opens a document of its own, and poppler keeps the state its documents
// share (its global parameters, the font lookup) behind its own locks, so pages of different
// documents, or of one document opened twice, are drawn on several threads at once as
// pdftoppm's and Okular's threads do. The message callback is set once for the process and
// hands each message to the collector of the thread that caused it.

namespace pelmora {

namespace {

std::atomic<std::int64_t> gPdfTimeLimitMs{120'000};

// A page is drawn in horizontal bands of at most this many pixels, so that poppler's bitmap
// beside ours stays small; every band draws the page again with only its rows kept.
constexpr std::int64_t kBandPixels = std::int64_t{8} << 20;

// poppler-cpp gives "error: <message>"; the reason says which library spoke.
void popplerMessage(const std::string& message, void*) {
  std::string_view text = message;
  if (text.starts_with("error: ")) text.remove_prefix(7);
  LibraryMessages::add(text);
}

void routePopplerMessages() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(popplerMessage, nullptr); });
}

int densityOf(const LoadOptions& options) {
  return drawnDensity(options, kDefaultPdfDensity);
}

struct Document {
  std::unique_ptr<poppler::document> doc;
  int pages = 0;
};

Document open(std::span<const std::uint8_t> data, LibraryMessages& messages) {
  routePopplerMessages();
  if (data.size() > static_cast<std::size_t>(INT_MAX))
    throw Error("the PDF is larger than 2 GB, which poppler cannot read");
  Document d;
  // The bytes are read in place; they outlive the document, which lives within one call.
  d.doc.reset(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<int>(data.size())));
  if (!d.doc) throw Error(messages.explain("the PDF is damaged or not a PDF", "poppler"));
  // A document whose user password is empty is opened already; one that is still locked needs
  // a password nobody gave.
  if (d.doc->is_locked()) throw Error("the PDF is protected by a password");
  d.pages = d.doc->pages();
  if (d.pages <= 0) throw Error(messages.explain("the PDF has no pages", "poppler"));
  if (d.pages > kMaxPdfPages)
    throw Error("the PDF has " + std::to_string(d.pages) + " pages, more than the limit of " +
                std::to_string(kMaxPdfPages));
  return d;
}

struct PageGeometry {
  std::unique_ptr<poppler::page> page;
  double widthPt = 0;  // the crop box in points, turned as the page's /Rotate asks
  double heightPt = 0;
  int width = 0;  // pixels at the density
  int height = 0;
};

// A side in points at dpi, rounded up as pdftoppm rounds it (points * dpi first: a letter
// page at 150 DPI is 1650 pixels high, not 1651).
int pixels(double points, double dpi) {
  return std::max(1, static_cast<int>(std::ceil(points * dpi / 72.0)));
}

// The size pdftoppm gives the page: the box in points at density / 72, each side rounded up.
PageGeometry geometry(const Document& d, int index, int density, LibraryMessages& messages) {
  checkPage(index, d.pages);
  PageGeometry g;
  g.page.reset(d.doc->create_page(index));
  if (!g.page)
    throw Error(messages.explain("page " + std::to_string(index + 1) + " cannot be read", "poppler"));
  const poppler::rectf box = g.page->page_rect(poppler::crop_box);
  g.widthPt = std::abs(box.width());
  g.heightPt = std::abs(box.height());
  const auto turn = g.page->orientation();
  if (turn == poppler::page::landscape || turn == poppler::page::seascape)
    std::swap(g.widthPt, g.heightPt);
  const double w = g.widthPt * density / 72.0, h = g.heightPt * density / 72.0;
  if (!(w > 0 && h > 0) || w > INT_MAX / 2 || h > INT_MAX / 2)
    throw Error("page " + std::to_string(index + 1) + " has no usable size");
  g.width = pixels(g.widthPt, density);
  g.height = pixels(g.heightPt, density);
  ImageBuffer::checkSize(g.width, g.height);
  return g;
}

ImageInfo infoOf(const Document& d, const PageGeometry& g, int density) {
  ImageInfo info;
  info.width = g.width;
  info.height = g.height;
  info.bitsPerSample = 8;
  info.samplesPerPixel = 3;
  info.pixelFormat = pf24RGB;
  info.dpiX = density;
  info.dpiY = density;
  info.pageCount = d.pages;
  info.fileType = ftPDF;
  return info;
}

// The density a reduced load is drawn at: the largest reduction that keeps the page at least
// as large as the desired size in both directions.
double reducedDensity(const PageGeometry& g, int density, const LoadOptions& options) {
  if (options.desiredWidth <= 0 && options.desiredHeight <= 0) return density;
  const double sx = options.desiredWidth > 0 ? double(options.desiredWidth) / g.width : 0;
  const double sy = options.desiredHeight > 0 ? double(options.desiredHeight) / g.height : 0;
  const double scale = std::max(sx, sy);
  return scale > 0 && scale < 1 ? density * scale : density;
}

void copyBand(const poppler::image& band, ImageBuffer& image, int top) {
  const char* src = band.const_data();
  const int bpr = band.bytes_per_row();
  for (int y = 0; y < band.height(); ++y) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(src + std::size_t(y) * bpr);
    std::uint8_t* out = image.scanLine(top + y);
    for (int x = 0; x < band.width(); ++x, in += 3, out += 3) {
      out[0] = in[2];  // poppler gives red, green, blue; pf24RGB holds blue, green, red
      out[1] = in[1];
      out[2] = in[0];
    }
  }
}

class PdfReader : public ImageReader {
 public:
  bool canRead(std::span<const std::uint8_t> data) const override {
    // "%PDF-" at the start, or within the first kilobyte after a preamble, as viewers allow.
    constexpr std::string_view kMagic = "%PDF-";
    const std::size_t n = std::min<std::size_t>(data.size(), 1024);
    const std::string_view head(reinterpret_cast<const char*>(data.data()), n);
    return head.find(kMagic) != std::string_view::npos;
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    LibraryMessages messages;
    return open(data, messages).pages;
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    return readInfoWith(data, page, LoadOptions{});
  }

  ImageInfo readInfoWith(std::span<const std::uint8_t> data, int page,
                         const LoadOptions& options) const override {
    LibraryMessages messages;
    const Document d = open(data, messages);
    const int density = densityOf(options);
    return infoOf(d, geometry(d, page, density, messages), density);
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    LoadProgress progress(options);
    progress.start();
    LibraryMessages messages;
    const Document d = open(data, messages);
    const int density = densityOf(options);
    const PageGeometry full = geometry(d, page, density, messages);
    if (info) *info = infoOf(d, full, density);

    const double drawn = reducedDensity(full, density, options);
    const int width = drawn == density ? full.width : pixels(full.widthPt, drawn);
    const int height = drawn == density ? full.height : pixels(full.heightPt, drawn);
    ImageBuffer image = ImageBuffer::unfilled(width, height, pf24RGB);

    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_rgb24);

    const auto started = std::chrono::steady_clock::now();
    const std::int64_t limitMs = gPdfTimeLimitMs.load();
    const int bandRows = static_cast<int>(std::clamp<std::int64_t>(kBandPixels / width, 1, height));
    for (int top = 0; top < height; top += bandRows) {
      progress.step(top, height);
      const int rows = std::min(bandRows, height - top);
      const poppler::image band =
          renderer.render_page(full.page.get(), drawn, drawn, 0, top, width, rows);
      if (!band.is_valid() || band.width() != width || band.height() != rows ||
          band.format() != poppler::image::format_rgb24)
        throw Error(messages.explain("page " + std::to_string(page + 1) + " cannot be drawn",
                                     "poppler"));
      copyBand(band, image, top);
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      if (limitMs > 0 && spent.count() > limitMs && top + rows < height)
        throw Error("page " + std::to_string(page + 1) + " took longer than " +
                    std::to_string(limitMs / 1000) + " s to draw");
    }
    progress.finish();
    return image;
  }
};

}  // namespace

std::shared_ptr<const ImageReader> makePdfReader() {
  return std::make_shared<PdfReader>();
}

void setPdfTimeLimit(std::chrono::milliseconds limit) {
  gPdfTimeLimitMs = limit.count();
}

}  // namespace pelmora
