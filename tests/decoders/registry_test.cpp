/*
 * Checks how image readers are registered and found: the shared registry's built-in list, lookups
 * by extension and by leading bytes, the open-dialog filter string and the drop check built from a
 * registry, and when ImageMagick gets started. Most tests fill a private ReaderRegistry with types
 * whose reader answers canRead by comparing the first byte with a tag, so content lookups can be
 * steered byte by byte. No test here decodes pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/magick_reader.h"
#include "decoders/open_filter.h"
#include "decoders/reader_registry.h"
#include "image/error.h"

namespace pelmora {
namespace {

// A reader that only says whether the bytes start with its tag.
class TaggedReader final : public ImageReader {
 public:
  explicit TaggedReader(std::uint8_t tag) : tag_(tag) {}
  // True only for non-empty data whose first byte equals the tag, so an empty span never matches
  // any reader.
  bool canRead(std::span<const std::uint8_t> data) const override {
    return !data.empty() && data[0] == tag_;
  }
  int pageCount(std::span<const std::uint8_t>) const override { return 1; }
  ImageInfo readInfo(std::span<const std::uint8_t>, int) const override { return {}; }
  ImageBuffer load(std::span<const std::uint8_t>, int, const LoadOptions&,
                   ImageInfo*) const override {
    // No test in this file decodes pixels, so any call to load throws Error.
    throw Error("not used");
  }

 private:
  std::uint8_t tag_;
};

// Goes through builtInType so each code gets its standard description and extensions. The default
// tag 0 only matches content that starts with a zero byte.
ReadableType fake(FileTypeCode code, std::uint8_t tag = 0) {
  return builtInType(code, std::make_shared<TaggedReader>(tag));
}

// Builds an entry shaped like one listed through ImageMagick: code ftMagick, the caller's
// description and extensions, and fromMagick set. The open filter gathers such entries into one
// line of their own.
ReadableType magick(const char* description, std::vector<std::string> extensions) {
  ReadableType t;
  t.code = ftMagick;
  t.description = description;
  t.extensions = std::move(extensions);
  t.reader = std::make_shared<TaggedReader>(0);
  t.fromMagick = true;
  return t;
}

TEST(ReaderRegistry, BuiltInTypesAreListedInCodeOrderWithTheirDescriptions) {
  const auto& types = ReaderRegistry::instance().types();
  ASSERT_FALSE(types.empty());
  // Neighbouring codes may be equal but must never decrease, since every ImageMagick entry shares
  // ftMagick.
  for (std::size_t i = 1; i < types.size(); ++i) EXPECT_LE(types[i - 1].code, types[i].code);
  struct Expect {
    FileTypeCode code;
    const char* description;
    const char* pattern;
  };
  for (const auto& e :
       {Expect{ftTIFF, "TIFF Image", "*.tif;*.tiff;*.fax;*.g3f;*.g3n"},
        Expect{ftGIF, "GIF Image", "*.gif"},
        Expect{ftJPEG, "JPEG Image", "*.jpg;*.jpeg;*.jpe;*.jif;*.jfif"},
        Expect{ftPNG, "Portable Network Graphics", "*.png"}, Expect{ftJXL, "JPEG XL", "*.jxl"}}) {
    // Each expected code is searched for rather than indexed, so other types may sit between them.
    auto it = std::find_if(types.begin(), types.end(),
                           [&](const ReadableType& t) { return t.code == e.code; });
    ASSERT_NE(it, types.end()) << e.description;
    EXPECT_EQ(it->description, e.description);
    // pattern() gives each extension as "*.ext", joined by semicolons, as TIFF's five extensions
    // show.
    EXPECT_EQ(it->pattern(), e.pattern);
  }
}

TEST(ReaderRegistry, FindsReadersByExtensionAndByContent) {
  ReaderRegistry r;
  r.add(fake(ftPNG, 'P'));
  r.add(fake(ftTIFF, 'T'));
  r.add(fake(ftJPEG, 'J'));
  ASSERT_EQ(r.types().size(), 3u);
  EXPECT_EQ(r.types()[0].code, ftTIFF);  // kept in code order whatever the order of adding
  EXPECT_EQ(r.types()[2].code, ftPNG);

  struct Case {
    const char* extension;
    FileTypeCode want;
  };
  // Lookups ignore case and a leading dot, so "JPEG" and ".Tif" still match. An extension that no
  // reader names, and the empty one, give null.
  for (const auto& c : {Case{"jpg", ftJPEG}, Case{"JPEG", ftJPEG}, Case{".Tif", ftTIFF},
                        Case{"png", ftPNG}, Case{"bmp", ftUnknown}, Case{"", ftUnknown}}) {
    const ReadableType* t = r.forExtension(c.extension);
    EXPECT_EQ(t ? t->code : ftUnknown, c.want) << c.extension;
  }
  // The first byte of tiff is the TIFF reader's tag 'T'. 'X' matches no tag, and the empty buffer
  // fails every canRead.
  const std::vector<std::uint8_t> tiff = {'T', 0}, other = {'X'}, none;
  ASSERT_NE(r.forContent(tiff), nullptr);
  EXPECT_EQ(r.forContent(tiff)->code, ftTIFF);
  EXPECT_EQ(r.forContent(other), nullptr);
  EXPECT_EQ(r.forContent(none), nullptr);
}

TEST(OpenFilter, ListsEveryOfferedTypeThenAvifAndTheImageMagickTypes) {
  ReaderRegistry r;
  r.add(magick("FITS", {"fits", "fts"}));
  r.add(fake(ftWEBP));
  r.add(fake(ftRAW));
  r.add(fake(ftPDF));  // documents are not offered
  r.add(fake(ftPS));
  ReadableType metafile = fake(ftWMF);
  metafile.extensions = {"WMF"};
  r.add(metafile);
  r.add(fake(ftAVIF));  // has its own line at the end
  r.add(fake(ftJXL));
  r.add(fake(ftGIF));
  r.add(magick("OpenEXR", {"exr"}));
  // The raw pattern comes from builtInType itself, so the expectation need not repeat its long
  // list.
  const std::string rawPattern = builtInType(ftRAW, nullptr).pattern();
  // The "all" line lists the built-in types in code order, then the ImageMagick extensions in the
  // order added, then avif last. PDF and PS never appear, and the upper-case "WMF" shows as
  // "*.wmf". The raw description's list is cut with "..." while its pattern stays whole. The
  // ImageMagick line keeps a fixed description and lists only the extensions actually added.
  const std::string expected =
      "All images|*.gif;*.wmf;" + rawPattern + ";*.webp;*.jxl;*.fits;*.fts;*.exr;*.avif" +
      "|All files (*.*)|*.*" + "|GIF Image (*.gif)|*.gif" + "|Windows Metafile (*.wmf)|*.wmf" +
      "|Camera Raw Image (*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw...)|" + rawPattern +
      "|WebP (*.webp)|*.webp" + "|JPEG XL (*.jxl)|*.jxl" + "|AV1 Image File (*.avif)|*.avif" +
      "|Expand image (*.fits;*.fts;*.bie;*.cin;*.exr;*.dfont...)|*.fits;*.fts;*.exr";
  // The two labels head the "all images" pair and the "all files" pair, and the latter gains "
  // (*.*)".
  EXPECT_EQ(BuildOpenFilter(r, "All images", "All files"), expected);
}

TEST(OpenFilter, WithoutImageMagickTheLastPatternIsEmpty) {
  ReaderRegistry r;
  r.add(fake(ftPNG));
  // Avif is offered even though no avif type was added. With no ImageMagick types, the final pair
  // ends in an empty pattern.
  EXPECT_EQ(BuildOpenFilter(r, "A", "B"),
            "A|*.png;*.avif|B (*.*)|*.*|Portable Network Graphics (*.png)|*.png|AV1 Image File "
            "(*.avif)|*.avif|Expand image (*.fits;*.fts;*.bie;*.cin;*.exr;*.dfont...)|");
}

TEST(OpenFilter, DroppedFilesAreAcceptedByExtension) {
  ReaderRegistry r;
  r.add(fake(ftJPEG));
  r.add(magick("Video", {"avi", "mpg", "mpeg", "mpe", "wmv", "mov"}));
  struct Case {
    const char* path;
    bool accepted;
  };
  // Only the last path part's extension counts, so "/photos.jpg/" has none. Of the Video
  // extensions only .mov is expected to be accepted: avi, mpeg and wmv are refused although an
  // ImageMagick type names them. .AVIF is accepted with no avif type in the registry.
  for (const auto& c :
       {Case{"/photos/a.jpg", true}, Case{"/photos/B.JPEG", true}, Case{"/photos/c.AVIF", true},
        Case{"/photos/d.avi", false}, Case{"/photos/e.MPEG", false}, Case{"/photos/f.wmv", false},
        Case{"/photos/g.mov", true}, Case{"/photos/h.txt", false},
        Case{"/photos/noextension", false}, Case{"/photos.jpg/", false}}) {
    EXPECT_EQ(HasReaderForExtension(r, c.path), c.accepted) << c.path;
  }
}

// Exits with 0 when the lookups the built-in readers answer leave ImageMagick unstarted and one
// they cannot answer starts it.
[[noreturn]] void lookUpInAFreshProcess() {
  // The built-in JPEG, TIFF and PNG readers must answer the first three lookups, so
  // magickStarted() must still be false after them.
  const ReaderRegistry& r = ReaderRegistry::instance();
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  bool ok =
      r.forExtension("JPG") && r.forExtension(".tiff") && r.forContent(png) && !magickStarted();
  const ReadableType* fits = r.forExtension("fits");  // only ImageMagick reads it
  // Where ImageMagick is not available, starting it still has to happen but the fits lookup may
  // give null. Otherwise fits must come from an ImageMagick entry.
  ok = ok && magickStarted() && (!magickAvailable() || (fits && fits->fromMagick));
  // The verdict leaves through the exit code because EXPECT_EXIT judges only how the child process
  // ends.
  std::exit(ok ? 0 : 1);
}

// The shared registry starts ImageMagick only when the built-in readers cannot answer: a run of
// JPEG and PNG files never starts it. Run in a fresh process, where nothing has started it yet.
TEST(ReaderRegistryDeathTest, ImageMagickStartsOnFirstNeedOnly) {
  // The threadsafe style re-runs the test binary for the child, so the shared registry and
  // ImageMagick start untouched even if earlier tests in this process used them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lookUpInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

// Looking up by extension in the shared registry, started or not, gives the first type of the
// complete list that names the extension.
TEST(ReaderRegistry, LookupsMatchTheCompleteList) {
  const ReaderRegistry& r = ReaderRegistry::instance();
  for (const ReadableType& t : r.types())
    for (const std::string& ext : t.extensions) {
      const ReadableType* found = r.forExtension(ext);
      ASSERT_NE(found, nullptr) << ext;
      // The reference search skips types without a reader. forExtension must agree with it on both
      // the code and the reader object.
      const auto first = std::find_if(r.types().begin(), r.types().end(), [&](const auto& u) {
        return u.reader &&
               std::find(u.extensions.begin(), u.extensions.end(), ext) != u.extensions.end();
      });
      EXPECT_EQ(found->code, first->code) << ext;
      EXPECT_EQ(found->reader, first->reader) << ext;
    }
}

}  // namespace
}  // namespace pelmora
