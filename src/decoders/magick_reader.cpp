#include "decoders/magick_reader.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "decoders/frames_decoded.h"
#include "decoders/live_source.h"
#include "decoders/mapped_file.h"
#include "image/error.h"
#include "image/image_buffer.h"

namespace pelmora {
namespace {

// MagickWand's C interface, declared here with opaque pointers so that no ImageMagick headers
// are needed. MagickBooleanType, ExceptionType, StorageType and ResolutionType are C enums
// (int-sized); CharPixel is 1 and PixelsPerInch 1, PixelsPerCentimeter 2 in versions 6 and 7.
using Wand = void;
constexpr int kCharPixel = 1;
constexpr int kPixelsPerInch = 1;
constexpr int kPixelsPerCentimeter = 2;

struct MagickApi {
  void (*genesis)() = nullptr;
  Wand* (*newWand)() = nullptr;
  Wand* (*destroyWand)(Wand*) = nullptr;
  int (*readBlob)(Wand*, const void*, std::size_t) = nullptr;
  int (*pingBlob)(Wand*, const void*, std::size_t) = nullptr;
  std::size_t (*numberImages)(Wand*) = nullptr;
  int (*setIteratorIndex)(Wand*, ssize_t) = nullptr;
  std::size_t (*imageWidth)(Wand*) = nullptr;
  std::size_t (*imageHeight)(Wand*) = nullptr;
  int (*exportPixels)(Wand*, ssize_t, ssize_t, std::size_t, std::size_t, const char*, int,
                      void*) = nullptr;
  char* (*exception)(const Wand*, int*) = nullptr;
  char** (*queryFormats)(const char*, std::size_t*) = nullptr;
  void* (*relinquish)(void*) = nullptr;
  char* (*imageFormat)(Wand*) = nullptr;
  // Optional: older or trimmed builds may lack them.
  int (*alphaChannel)(Wand*) = nullptr;
  int (*resolution)(Wand*, double*, double*) = nullptr;
  int (*units)(Wand*) = nullptr;
  void* (*acquireException)() = nullptr;
  void* (*destroyException)(void*) = nullptr;
  const void* (*magickInfo)(const char*, void*) = nullptr;
  void* (*imageDecoder)(const void*) = nullptr;
  int (*securityPolicy)(const char*, void*) = nullptr;
  int (*setResourceLimit)(int, unsigned long long) = nullptr;
  unsigned long long (*getResourceLimit)(int) = nullptr;
  using ProgressMonitor = int (*)(const char*, long long, unsigned long long, void*);
  ProgressMonitor (*setProgressMonitor)(Wand*, ProgressMonitor, void*) = nullptr;
  // ResourceType values: version 7 sorted the names, so they differ from version 6.
  int areaResource = 1;
  int memoryResource = 5;
  // The library's own limits as its policy set them; ours only ever lower them.
  unsigned long long policyArea = 0;
  unsigned long long policyMemory = 0;
};

std::atomic<std::int64_t> gMagickMemoryLimit{0};
std::atomic<std::int64_t> gMagickTimeLimitMs{120'000};

template <typename F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// Formats that are not pictures to convert: video, documents, vector drawings, scripts, text,
// raw sample dumps that need a size given from outside, and generated or device pseudo formats.
// The script and vector coders are also switched off in ImageMagick itself, so a renamed file
// cannot make it run a drawing script or read other files.
constexpr std::string_view kUnwanted[] = {"3G2",        "3GP",
                                          "AVI",        "FLV",
                                          "M2V",        "M4V",
                                          "MKV",        "MOV",
                                          "MP4",        "MPEG",
                                          "MPG",        "MPE",
                                          "WEBM",       "WMV",
                                          "MNG",        "JNG",
                                          "VIDEO",      "APNG",
                                          "POCKETMOD",  "AI",
                                          "EPDF",       "EPI",
                                          "EPS",        "EPSF",
                                          "EPSI",       "EPT",
                                          "EPT2",       "EPT3",
                                          "PCL",        "PDF",
                                          "PDFA",       "PS",
                                          "PS2",        "PS3",
                                          "XPS",        "SVG",
                                          "SVGZ",       "MSVG",
                                          "RSVG",       "WMF",
                                          "EMF",        "WMZ",
                                          "MSL",        "MVG",
                                          "TXT",        "TEXT",
                                          "HTML",       "HTM",
                                          "SHTML",      "CAPTION",
                                          "LABEL",      "PANGO",
                                          "UBRL",       "UBRL6",
                                          "BRF",        "ISOBRL",
                                          "ISOBRL6",    "BRAILLE",
                                          "A",          "B",
                                          "C",          "G",
                                          "K",          "M",
                                          "O",          "R",
                                          "Y",          "RGB",
                                          "RGBA",       "RGBO",
                                          "RGB565",     "BGR",
                                          "BGRA",       "BGRO",
                                          "CMYK",       "CMYKA",
                                          "GRAY",       "GRAYA",
                                          "MONO",       "UYVY",
                                          "YUV",        "YCBCR",
                                          "YCBCRA",     "PAL",
                                          "CANVAS",     "CACHE",
                                          "CLIP",       "CLIPBOARD",
                                          "DATA",       "EPHEMERAL",
                                          "FD",         "FILE",
                                          "FRACTAL",    "FTP",
                                          "GRADIENT",   "GRANITE",
                                          "HALD",       "HISTOGRAM",
                                          "HTTP",       "HTTPS",
                                          "IMPLICIT",   "INFO",
                                          "INLINE",     "LOGO",
                                          "MAGICK",     "MAP",
                                          "MASK",       "MATTE",
                                          "MPC",        "MPR",
                                          "MPRI",       "NETSCAPE",
                                          "NULL",       "PATTERN",
                                          "PLASMA",     "PREVIEW",
                                          "PRINT",      "RADIAL-GRADIENT",
                                          "ROSE",       "SCAN",
                                          "SCREENSHOT", "SHOW",
                                          "STEGANO",    "THUMBNAIL",
                                          "TILE",       "URL",
                                          "VID",        "WIN",
                                          "WIZARD",     "X",
                                          "XC"};

constexpr const char kPolicy[] =
    "<policymap>"
    "<policy domain=\"coder\" rights=\"none\" "
    "pattern=\"{MSL,MVG,SVG,MSVG,RSVG,TEXT,TXT,LABEL,CAPTION,PANGO,URL,HTTP,HTTPS,FTP,"
    "EPHEMERAL,SHOW,WIN,X,PS,PS2,PS3,EPS,EPI,EPSF,EPSI,EPT,PDF,XPS}\"/>"
    "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
    "</policymap>";

bool unwanted(std::string_view format) {
  return std::find(std::begin(kUnwanted), std::end(kUnwanted), format) != std::end(kUnwanted);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every wand call goes through this lock: the library's global state (format registry,
// exception handling, resources) is not meant for unsynchronised use from several threads.
std::mutex& wandMutex() {
  static std::mutex m;
  return m;
}

const MagickApi* loadApi() {
  static constexpr const char* kNames[] = {
      "libMagickWand-6.Q16.so.6",  "libMagickWand-6.Q16HDRI.so.6",
      "libMagickWand-6.Q16.so.7",  "libMagickWand-6.Q16HDRI.so.7",
      "libMagickWand-6.Q8.so.6",   "libMagickWand-7.Q16HDRI.so.10",
      "libMagickWand-7.Q16.so.10", "libMagickWand-7.Q16HDRI.so.9",
      "libMagickWand-7.Q16.so.9",  "libMagickWand-7.Q8.so.10"};
  for (const char* name : kNames) {
    // Never closed: the library keeps threads and handlers that outlive any one call.
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    auto api = std::make_unique<MagickApi>();
    const bool complete = resolve(lib, "MagickWandGenesis", api->genesis) &&
                          resolve(lib, "NewMagickWand", api->newWand) &&
                          resolve(lib, "DestroyMagickWand", api->destroyWand) &&
                          resolve(lib, "MagickReadImageBlob", api->readBlob) &&
                          resolve(lib, "MagickPingImageBlob", api->pingBlob) &&
                          resolve(lib, "MagickGetNumberImages", api->numberImages) &&
                          resolve(lib, "MagickSetIteratorIndex", api->setIteratorIndex) &&
                          resolve(lib, "MagickGetImageWidth", api->imageWidth) &&
                          resolve(lib, "MagickGetImageHeight", api->imageHeight) &&
                          resolve(lib, "MagickExportImagePixels", api->exportPixels) &&
                          resolve(lib, "MagickGetException", api->exception) &&
                          resolve(lib, "MagickQueryFormats", api->queryFormats) &&
                          resolve(lib, "MagickRelinquishMemory", api->relinquish) &&
                          resolve(lib, "MagickGetImageFormat", api->imageFormat);
    if (!complete) continue;
    resolve(lib, "MagickGetImageAlphaChannel", api->alphaChannel);
    resolve(lib, "MagickGetImageResolution", api->resolution);
    resolve(lib, "MagickGetImageUnits", api->units);
    resolve(lib, "AcquireExceptionInfo", api->acquireException);
    resolve(lib, "DestroyExceptionInfo", api->destroyException);
    resolve(lib, "GetMagickInfo", api->magickInfo);
    resolve(lib, "GetImageDecoder", api->imageDecoder);
    resolve(lib, "SetMagickSecurityPolicy", api->securityPolicy);
    resolve(lib, "MagickSetResourceLimit", api->setResourceLimit);
    resolve(lib, "MagickGetResourceLimit", api->getResourceLimit);
    resolve(lib, "MagickSetProgressMonitor", api->setProgressMonitor);
    if (std::string_view(name).find("Wand-7") != std::string_view::npos) api->memoryResource = 6;
    api->genesis();
    if (api->getResourceLimit) {
      api->policyArea = api->getResourceLimit(api->areaResource);
      api->policyMemory = api->getResourceLimit(api->memoryResource);
    }
    if (api->securityPolicy && api->acquireException && api->destroyException) {
      void* exception = api->acquireException();
      api->securityPolicy(kPolicy, exception);
      api->destroyException(exception);
    }
    return api.release();
  }
  return nullptr;
}

std::atomic<bool> gStarted{false};

const MagickApi* api() {
  static const MagickApi* loaded = [] {
    gStarted = true;
    std::lock_guard lock(wandMutex());
    return loadApi();
  }();
  return loaded;
}

// Our pixel limit and the run's memory limit, applied to the library before each use. Its own
// time limit is left alone: version 6 counts it from the library's start, for the whole process,
// and ends the process when it passes. Each decode has its own deadline instead (ReadDeadline).
void applyLimits(const MagickApi& api) {
  if (!api.setResourceLimit) return;
  const auto lower = [](unsigned long long policy, std::int64_t ours) {
    if (ours <= 0) return policy;
    const auto o = static_cast<unsigned long long>(ours);
    return policy == 0 ? o : std::min(policy, o);
  };
  api.setResourceLimit(api.areaResource, lower(api.policyArea, ImageBuffer::pixelLimit()));
  api.setResourceLimit(api.memoryResource, lower(api.policyMemory, gMagickMemoryLimit.load()));
}

// The time one decode may take. The coders report their progress row by row; once the deadline
// has passed, the monitor answers "stop", the coder ends early, and the read is refused. Called
// from the library's threads too, so it only reads the clock and sets a flag.
struct ReadDeadline {
  std::chrono::steady_clock::time_point end;
  std::atomic<bool> passed{false};

  static int monitor(const char*, long long, unsigned long long, void* self) {
    auto* d = static_cast<ReadDeadline*>(self);
    if (std::chrono::steady_clock::now() >= d->end) d->passed = true;
    return d->passed ? 0 : 1;
  }
};

// A wand and what it decoded, kept beyond the session that decoded it: the deadline its
// pictures report their progress to lives as long as they do.
struct KeptWand {
  Wand* wand = nullptr;
  std::shared_ptr<ReadDeadline> deadline;
};

// One wand, with the lock held for the session's whole life.
class WandSession {
 public:
  explicit WandSession(const MagickApi& api)
      : api_(api), lock_(wandMutex()), deadline_(std::make_shared<ReadDeadline>()) {
    applyLimits(api);
    wand_ = api.newWand();
    if (!wand_) throw Error("cannot start ImageMagick");
  }
  // A session on a wand kept from an earlier one, which stays with its keeper.
  WandSession(const MagickApi& api, const KeptWand& kept)
      : api_(api), lock_(wandMutex()), deadline_(kept.deadline), wand_(kept.wand), owned_(false) {
    applyLimits(api);
  }
  ~WandSession() {
    if (owned_) api_.destroyWand(wand_);
  }
  WandSession(const WandSession&) = delete;
  WandSession& operator=(const WandSession&) = delete;

  Wand* get() const { return wand_; }

  // Hands the wand over to be kept; the decode is over, so its deadline no longer applies.
  KeptWand keep() {
    owned_ = false;
    deadline_->end = std::chrono::steady_clock::time_point::max();
    return KeptWand{wand_, deadline_};
  }

  [[noreturn]] void fail(const std::string& what) const {
    int severity = 0;
    char* text = api_.exception(wand_, &severity);
    std::string reason = text && *text ? text : "the file is damaged or not supported";
    if (text) api_.relinquish(text);
    throw Error(what + ": " + reason);
  }

  // Reads (or with ping only the headers of) every picture in the bytes.
  void open(std::span<const std::uint8_t> data, bool ping) {
    if (data.empty()) throw Error("cannot read the file: it is empty");
    // The pictures read keep the monitor, so the deadline lives as long as the wand.
    const std::int64_t limitMs = gMagickTimeLimitMs.load();
    deadline_->end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const bool timed = !ping && limitMs > 0 && api_.setProgressMonitor;
    if (timed) api_.setProgressMonitor(wand_, &ReadDeadline::monitor, deadline_.get());
    const int ok = ping ? api_.pingBlob(wand_, data.data(), data.size())
                        : api_.readBlob(wand_, data.data(), data.size());
    if (deadline_->passed) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limitMs) / 1000);
      throw Error(std::string("ImageMagick was stopped: decoding the file took longer than the ") +
                  seconds + " s allowed for one file");
    }
    if (!ok) fail("ImageMagick cannot read the file");
    char* format = api_.imageFormat(wand_);
    const std::string name = format ? upper(format) : std::string();
    if (format) api_.relinquish(format);
    // The bytes decide the coder, not the file name: refuse what is not a picture.
    if (unwanted(name)) throw Error("the file holds " + name + " data, which is not read here");
    if (!ping) countFramesDecoded(FrameFormat::Magick, api_.numberImages(wand_));
  }

  int pages() const {
    const std::size_t n = api_.numberImages(wand_);
    if (n < 1) throw Error("ImageMagick found no picture in the file");
    return static_cast<int>(std::min<std::size_t>(n, 1u << 20));
  }

  void select(int page) {
    checkPage(page, pages());
    if (!api_.setIteratorIndex(wand_, page)) fail("cannot select the picture");
  }

  // What the pictures hold in the library: up to four 16-bit samples a pixel.
  std::size_t pixelBytes() const {
    std::size_t total = 0;
    for (int i = 0; i < pages(); ++i)
      if (api_.setIteratorIndex(wand_, i))
        total += api_.imageWidth(wand_) * api_.imageHeight(wand_) * 8;
    return total;
  }

 private:
  const MagickApi& api_;
  std::lock_guard<std::mutex> lock_;
  std::shared_ptr<ReadDeadline> deadline_;
  Wand* wand_ = nullptr;
  bool owned_ = true;
};

// Every picture of a file as ImageMagick decoded it (it decodes a file only whole), kept for the
// loads of its other pages until each page was taken once.
class DecodedPictures final : public LiveSource {
 public:
  DecodedPictures(const MagickApi& api, int pages, std::size_t bytes)
      : api_(api), taken_(static_cast<std::size_t>(pages)), bytes_(bytes) {}
  ~DecodedPictures() override {
    if (!kept_.wand) return;
    std::lock_guard lock(wandMutex());
    api_.destroyWand(kept_.wand);
  }
  DecodedPictures(const DecodedPictures&) = delete;
  DecodedPictures& operator=(const DecodedPictures&) = delete;

  void adopt(KeptWand kept) { kept_ = std::move(kept); }
  const KeptWand& wand() const { return kept_; }
  void taken(int page) {
    if (page >= 0 && static_cast<std::size_t>(page) < taken_.size() &&
        !taken_[static_cast<std::size_t>(page)]) {
      taken_[static_cast<std::size_t>(page)] = true;
      ++takenCount_;
    }
  }

  std::size_t bytes() const override { return bytes_; }
  bool useful() const override { return takenCount_ < taken_.size(); }

 private:
  const MagickApi& api_;
  KeptWand kept_;
  std::vector<bool> taken_;
  std::size_t takenCount_ = 0;
  std::size_t bytes_;
};

ImageInfo infoOf(const MagickApi& api, WandSession& s) {
  ImageInfo info;
  info.fileType = ftMagick;
  info.pageCount = s.pages();
  const std::size_t w = api.imageWidth(s.get());
  const std::size_t h = api.imageHeight(s.get());
  if (w == 0 || h == 0 || w > 1u << 30 || h > 1u << 30)
    throw Error("ImageMagick reports an impossible picture size");
  info.width = static_cast<int>(w);
  info.height = static_cast<int>(h);
  info.hasAlpha = api.alphaChannel && api.alphaChannel(s.get()) != 0;
  info.samplesPerPixel = info.hasAlpha ? 4 : 3;
  info.bitsPerSample = 8;
  info.pixelFormat = pf24RGB;
  double x = 0, y = 0;
  if (api.resolution && api.units && api.resolution(s.get(), &x, &y)) {
    const int units = api.units(s.get());
    const double perInch = units == kPixelsPerCentimeter ? 2.54 : (units == kPixelsPerInch ? 1 : 0);
    if (perInch > 0 && x >= 1 && y >= 1 && x * perInch < 1e6 && y * perInch < 1e6) {
      info.dpiX = static_cast<int>(std::lround(x * perInch));
      info.dpiY = static_cast<int>(std::lround(y * perInch));
    }
  }
  return info;
}

class MagickReader final : public ImageReader {
 public:
  explicit MagickReader(const MagickApi& api) : api_(api) {}

  bool canRead(std::span<const std::uint8_t> data) const override {
    if (data.empty()) return false;
    try {
      WandSession s(api_);
      s.open(data, true);
      return s.pages() > 0;
    } catch (const Error&) {
      return false;
    }
  }

  int pageCount(std::span<const std::uint8_t> data) const override {
    WandSession s(api_);
    s.open(data, true);
    return s.pages();
  }

  ImageInfo readInfo(std::span<const std::uint8_t> data, int page) const override {
    WandSession s(api_);
    s.open(data, true);
    s.select(page);
    return infoOf(api_, s);
  }

  ImageBuffer load(std::span<const std::uint8_t> data, int page, const LoadOptions& options,
                   ImageInfo* info) const override {
    if (options.progress) options.progress(0);
    // The headers first, so that an absurd size is refused before ImageMagick decodes it.
    ImageInfo header = readInfo(data, page);
    ImageBuffer::checkSize(header.width, header.height);
    if (options.cancel && options.cancel->load()) throw Error("loading was cancelled");
    ImageInfo decoded;
    ImageBuffer image = bytesOfFile(options.file, data) ? loadKept(options.file, page, decoded)
                                                        : loadOnce(data, page, decoded);
    if (options.progress) options.progress(100);
    header.width = decoded.width;
    header.height = decoded.height;
    header.hasAlpha = decoded.hasAlpha;
    if (info) *info = std::move(header);
    return image;
  }

 private:
  ImageBuffer loadOnce(std::span<const std::uint8_t> data, int page, ImageInfo& decoded) const {
    WandSession s(api_);
    s.open(data, false);
    return exportPage(s, page, decoded);
  }

  // The page from the pictures the last load of the file left, decoding the file when none are
  // kept; the pictures stay for the file's other pages.
  ImageBuffer loadKept(const std::shared_ptr<const MappedFile>& file, int page,
                       ImageInfo& decoded) const {
    ImageBuffer image;
    withLiveSource(*file, SourceKind::MagickPictures, [&](std::unique_ptr<LiveSource>& slot) {
      if (!slot) {
        WandSession s(api_);
        s.open(file->bytes(), false);
        auto pictures = std::make_unique<DecodedPictures>(api_, s.pages(), s.pixelBytes());
        pictures->adopt(s.keep());
        slot = std::move(pictures);
      }
      auto& pictures = static_cast<DecodedPictures&>(*slot);
      WandSession s(api_, pictures.wand());
      image = exportPage(s, page, decoded);
      pictures.taken(page);
    });
    return image;
  }

  ImageBuffer exportPage(WandSession& s, int page, ImageInfo& decoded) const {
    s.select(page);
    decoded = infoOf(api_, s);
    ImageBuffer::checkSize(decoded.width, decoded.height);
    ImageBuffer image(decoded.width, decoded.height, pf24RGB);
    // Rows are tightly packed, so the whole picture comes out in one call.
    if (!api_.exportPixels(s.get(), 0, 0, static_cast<std::size_t>(decoded.width),
                           static_cast<std::size_t>(decoded.height), "BGR", kCharPixel,
                           image.data()))
      s.fail("cannot decode the picture");
    if (decoded.hasAlpha &&
        !api_.exportPixels(s.get(), 0, 0, static_cast<std::size_t>(decoded.width),
                           static_cast<std::size_t>(decoded.height), "A", kCharPixel,
                           image.alphaChannel().data()))
      s.fail("cannot decode the picture's transparency");
    return image;
  }

 private:
  const MagickApi& api_;
};

// Whether the library has a decoder for a format (true when it cannot tell).
bool decodable(const MagickApi& api, const std::string& format) {
  if (!api.magickInfo || !api.imageDecoder || !api.acquireException || !api.destroyException)
    return true;
  void* exception = api.acquireException();
  const void* info = api.magickInfo(format.c_str(), exception);
  const bool result = info && api.imageDecoder(info) != nullptr;
  api.destroyException(exception);
  return result;
}

}  // namespace

bool magickAvailable() {
  return api() != nullptr;
}

bool magickStarted() {
  return gStarted;
}

void setMagickMemoryLimit(std::int64_t bytes) {
  gMagickMemoryLimit = bytes;
}

void setMagickTimeLimit(std::chrono::milliseconds limit) {
  gMagickTimeLimitMs = limit.count();
}

namespace {
std::int64_t limitInEffect(int MagickApi::*resource) {
  const MagickApi* a = api();
  if (!a || !a->getResourceLimit) return 0;
  std::lock_guard lock(wandMutex());
  applyLimits(*a);
  return static_cast<std::int64_t>(
      std::min<unsigned long long>(a->getResourceLimit(a->*resource), INT64_MAX));
}
}  // namespace

std::int64_t magickPixelLimitInEffect() {
  return limitInEffect(&MagickApi::areaResource);
}
std::int64_t magickMemoryLimitInEffect() {
  return limitInEffect(&MagickApi::memoryResource);
}

std::shared_ptr<const ImageReader> makeMagickReader() {
  const MagickApi* a = api();
  return a ? std::make_shared<MagickReader>(*a) : nullptr;
}

std::vector<std::string> magickOnlyExtensions(std::span<const std::string> formats,
                                              const ReaderRegistry& registry) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& format : formats) {
    if (format.empty() || unwanted(upper(format))) continue;
    std::string ext = lower(format);
    if (registry.forExtension(ext) || !seen.insert(ext).second) continue;
    out.push_back(std::move(ext));
  }
  return out;
}

bool registerMagickReaders(ReaderRegistry& registry) {
  const MagickApi* a = api();
  if (!a) return false;
  std::vector<std::string> formats;
  {
    std::lock_guard lock(wandMutex());
    std::size_t count = 0;
    char** list = a->queryFormats("*", &count);
    if (list) {
      for (std::size_t i = 0; i < count; ++i) {
        if (list[i] && decodable(*a, list[i])) formats.emplace_back(list[i]);
        a->relinquish(list[i]);
      }
      a->relinquish(list);
    }
  }
  std::vector<std::string> extensions = magickOnlyExtensions(formats, registry);
  if (extensions.empty()) return false;
  ReadableType type;
  type.code = ftMagick;
  type.description = "Expand image";
  type.extensions = std::move(extensions);
  type.reader = makeMagickReader();
  type.fromMagick = true;
  registry.add(std::move(type));
  return true;
}

}  // namespace pelmora
