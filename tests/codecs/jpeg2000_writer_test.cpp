/*
 * Tests the JPEG 2000 writer by writing into memory and decoding the result with OpenJPEG's own
 * decompressor, independent of the project's reader. The option text helpers are checked for
 * formatting under a decimal-comma locale and for parsing of odd input. The writer is checked for
 * lossless round trips in both containers, grey precision and grey weights, alpha as an opacity
 * component, bit-depth scaling, and the effect of rate and progression on size and order. Further
 * tests cover tiny images, abort and stream failure, placement of the ICC profile in the JP2 colr
 * box, and the header rewriting done by withIccColourBox.
 */
#include "codecs/jpeg2000_writer.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "codecs/jp2_colour_box.h"
#include "codecs/library_readback.h"
#include "decoders/jpeg2000_reader.h"
#include "image/error.h"
#include "support/fixtures.h"
#include "support/memory_write.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

using test::makeRgb;

// Colour from small linear and quadratic forms masked to 8 bits, so neighbouring pixels differ in
// every channel; e.g. (1,1) gives r=48, g=34, b=4.
Rgb busy(int x, int y) {
  return Rgb{static_cast<std::uint8_t>((37 * x + 11 * y) & 255),
             static_cast<std::uint8_t>((5 * x + 29 * y) & 255),
             static_cast<std::uint8_t>((x * x + 3 * y) & 255)};
}

// Runs the writer into memory through writeToMemory, adds a non-fatal failure if it aborted, and
// returns whatever bytes were written either way.
std::vector<std::uint8_t> writeJ2(const ImageBuffer& image, IOParams& params, FileTypeCode type) {
  const test::Written w = test::writeToMemory([&](Stream& out, ProgressRecord& progress) {
    WriteJpeg2000Stream(out, image, params, progress, type);
  });
  EXPECT_FALSE(w.aborted);
  return w.bytes;
}

// An independent decode through OpenJPEG's own reading side.
struct Decoded {
  // One vector per component with comp.w*comp.h samples in row-major order.
  std::vector<std::vector<int>> comps;
  std::vector<int> precision;
  // OpenJPEG's alpha flag for each component, in the same order as comps.
  std::vector<int> alpha;
  int width = 0, height = 0;
  // Defaults remain when the header or the data cannot be read, so callers then see no components.
  OPJ_COLOR_SPACE colourSpace = OPJ_CLRSPC_UNKNOWN;
  OPJ_PROG_ORDER progression = OPJ_PROG_UNKNOWN;
  std::vector<std::uint8_t> icc;  // the colr box's ICC profile
};

// Read cursor over a borrowed byte vector; the vector must outlive the stream that uses it.
struct Source {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos = 0;
};

Decoded decodeJ2(const std::vector<std::uint8_t>& bytes) {
  // Bytes starting with a zero and having 0x0C as the fourth byte, as the JP2 signature box does,
  // are decoded as JP2; anything else is decoded as a bare code stream.
  const bool jp2 = bytes.size() > 4 && bytes[0] == 0 && bytes[3] == 0x0C;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(
      opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), opj_destroy_codec);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  EXPECT_TRUE(opj_setup_decoder(codec.get(), &dp));
  Source src{&bytes};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(4096, OPJ_TRUE),
                                                                opj_stream_destroy);
  // No free function is given because the Source lives in this stack frame.
  opj_stream_set_user_data(stream.get(), &src, nullptr);
  opj_stream_set_user_data_length(stream.get(), bytes.size());
  opj_stream_set_read_function(stream.get(), [](void* buf, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* s = static_cast<Source*>(user);
    const std::size_t left = s->bytes->size() - s->pos;
    // When nothing is left the callback returns (OPJ_SIZE_T)-1, which OpenJPEG takes as end of
    // data; otherwise it copies at most what remains.
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    n = std::min<std::size_t>(n, left);
    std::memcpy(buf, s->bytes->data() + s->pos, n);
    s->pos += n;
    return n;
  });
  // Skip reports the whole requested distance as skipped and only moves the cursor.
  opj_stream_set_skip_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    auto* s = static_cast<Source*>(user);
    s->pos = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
    return n;
  });
  opj_stream_set_seek_function(stream.get(), [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
    static_cast<Source*>(user)->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
  });
  opj_image_t* raw = nullptr;
  Decoded d;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    ADD_FAILURE() << "OpenJPEG cannot read the header";
    return d;
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get());
  // The progression order is read from the default tile info between reading the header and
  // decoding, and the info is released with its own destroy call.
  d.progression = info->m_default_tile_info.prg;
  opj_destroy_cstr_info(&info);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    ADD_FAILURE() << "OpenJPEG cannot decode the data";
    return d;
  }
  d.width = static_cast<int>(image->x1 - image->x0);
  d.height = static_cast<int>(image->y1 - image->y0);
  d.colourSpace = image->color_space;
  // The profile is copied only when the decoder filled a buffer, so a file without one compares
  // equal to empty Bytes.
  if (image->icc_profile_buf)
    d.icc.assign(image->icc_profile_buf, image->icc_profile_buf + image->icc_profile_len);
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    d.comps.emplace_back(comp.data, comp.data + comp.w * comp.h);
    d.precision.push_back(static_cast<int>(comp.prec));
    d.alpha.push_back(comp.alpha);
  }
  return d;
}

// Rate is printed in its shortest form with a point, and progression 0 prints lrcp, 1 prints rlcp,
// and an out-of-range 7 falls back to lrcp; the cases run in the C locale and then under the first
// installed locale with a decimal comma.
TEST(Jpeg2000Options, TextUsesAPointAndTheProgressionName) {
  struct Case {
    double rate;
    std::uint8_t progression;
    const char* text;
  } cases[] = {{0.95, 0, "rate=0.95 prg=lrcp"},
               {0.07, 1, "rate=0.07 prg=rlcp"},
               {1.0, 0, "rate=1 prg=lrcp"},
               {0.125, 7, "rate=0.125 prg=lrcp"}};
  auto check = [&](const char* locale) {
    for (const Case& c : cases) {
      IOParams params;
      params.Jpeg2000Rate = c.rate;
      params.Jpeg2000Progression = c.progression;
      EXPECT_EQ(Jpeg2000OptionsText(params), c.text) << locale;
    }
  };
  check("C");
  // Copied into a string because the pointer setlocale returns can be overwritten by the next
  // setlocale call.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  // Reached only when every setlocale call failed, so the locale has not been changed at that
  // point.
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  char probe[16];
  // Confirms the chosen locale really prints a comma, so the second check means something.
  std::snprintf(probe, sizeof probe, "%.2f", 0.07);
  EXPECT_STREQ(probe, "0,07");  // the locale really writes a comma
  check(comma);
  std::setlocale(LC_NUMERIC, previous.c_str());
}

// Keys parse in either order; "0,07" is not read as a rate and leaves the default 1.0, unknown
// words keep rate 1.0 and LayerResolution, and empty text gives the same defaults.
TEST(Jpeg2000Options, ParsingReadsRateAndProgression) {
  struct Case {
    const char* text;
    double rate;
    Jpeg2000Progression progression;
  } cases[] = {{"rate=0.5 prg=rlcp", 0.5, Jpeg2000Progression::ResolutionLayer},
               {"prg=lrcp rate=0.07", 0.07, Jpeg2000Progression::LayerResolution},
               {"rate=0,07 prg=rlcp", 1.0, Jpeg2000Progression::ResolutionLayer},
               {"rate=abc prg=xyz", 1.0, Jpeg2000Progression::LayerResolution},
               {"", 1.0, Jpeg2000Progression::LayerResolution}};
  for (const Case& c : cases) {
    const auto o = parseJpeg2000Options(c.text);
    EXPECT_DOUBLE_EQ(o.rate, c.rate) << c.text;
    EXPECT_EQ(o.progression, c.progression) << c.text;
  }
}

// At rate 1.0 both containers must decode to exactly the pixels of busy; the JP2 output starts
// with the signature box and the J2K output with the code stream start.
TEST(Jpeg2000Writer, LosslessRoundTripAndContainerChoice) {
  struct Case {
    FileTypeCode type;
    std::vector<std::uint8_t> magic;
  } cases[] = {{ftJP2, {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '}}, {ftJ2K, {0xFF, 0x4F, 0xFF, 0x51}}};
  const ImageBuffer image = makeRgb(32, 24, busy);
  for (const Case& c : cases) {
    IOParams params;
    params.Jpeg2000Rate = 1.0;
    const auto bytes = writeJ2(image, params, c.type);
    ASSERT_GE(bytes.size(), c.magic.size());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.type;
    const Decoded d = decodeJ2(bytes);
    ASSERT_EQ(d.comps.size(), 3u);
    EXPECT_EQ(d.width, 32);
    EXPECT_EQ(d.height, 24);
    int mismatches = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        const Rgb want = busy(x, y);
        const std::size_t i = static_cast<std::size_t>(y * 32 + x);
        mismatches += d.comps[0][i] != want.r || d.comps[1][i] != want.g || d.comps[2][i] != want.b;
      }
    EXPECT_EQ(mismatches, 0) << c.type;
  }
}

// Grey buffers of 1, 8 and 16 bits must each become a single component of that precision whose
// samples are unchanged.
TEST(Jpeg2000Writer, GreyBuffersKeepTheirPrecision) {
  ImageBuffer bits(19, 5, pf1g);
  ImageBuffer grey(19, 5, pf8g);
  ImageBuffer deep(19, 5, pf16g);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x) {
      // 1-bit rows pack eight pixels per byte, most significant bit first, so x=10 is mask 0x20 in
      // byte 1.
      if ((x + y) % 3 == 0) bits.scanLine(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      grey.scanLine(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
      // One native uint16 per pixel; the largest value, 18*3000+4 = 54004, fits in 16 bits.
      reinterpret_cast<std::uint16_t*>(deep.scanLine(y))[x] =
          static_cast<std::uint16_t>(x * 3000 + y);
    }
  struct Case {
    const ImageBuffer* image;
    int precision;
    std::function<int(int, int)> value;
  } cases[] = {{&bits, 1, [](int x, int y) { return (x + y) % 3 == 0 ? 1 : 0; }},
               {&grey, 8, [](int x, int y) { return x * 13 + y; }},
               {&deep, 16, [](int x, int y) { return x * 3000 + y; }}};
  for (const Case& c : cases) {
    IOParams params;
    params.Jpeg2000Rate = 1.0;
    const Decoded d = decodeJ2(writeJ2(*c.image, params, ftJ2K));
    ASSERT_EQ(d.comps.size(), 1u) << c.precision;
    EXPECT_EQ(d.precision[0], c.precision);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 19; ++x)
        ASSERT_EQ(d.comps[0][static_cast<std::size_t>(y * 19 + x)], c.value(x, y)) << c.precision;
    // Still 1 after a grey buffer is written, so the writer picks a single component without
    // rewriting the record.
    EXPECT_EQ(params.Jpeg2000ColorSpace, 1);  // the record keeps its setting for the next image
  }
}

// Setting 0 reduces RGB to one grey component with integer weights over 100, truncated; busy(1,1)
// = (48,34,4) gives (1008+2414+32)/100 = 34.
TEST(Jpeg2000Writer, GreyColourSpaceUsesTheProgramWeights) {
  const ImageBuffer image = makeRgb(8, 4, busy);
  IOParams params;
  params.Jpeg2000Rate = 1.0;
  params.Jpeg2000ColorSpace = 0;
  const Decoded d = decodeJ2(writeJ2(image, params, ftJP2));
  ASSERT_EQ(d.comps.size(), 1u);
  EXPECT_EQ(d.colourSpace, OPJ_CLRSPC_GRAY);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const Rgb c = busy(x, y);
      EXPECT_EQ(d.comps[0][static_cast<std::size_t>(y * 8 + x)],
                (21 * c.r + 71 * c.g + 8 * c.b) / 100);
    }
}

// The alpha plane becomes a fourth component flagged as alpha, with values kept; the largest,
// 8*28+5 = 229, fits in 8 bits.
TEST(Jpeg2000Writer, AlphaBecomesAnOpacityComponent) {
  ImageBuffer image = makeRgb(9, 6, busy);
  ImageBuffer& a = image.alphaChannel();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) a.scanLine(y)[x] = static_cast<std::uint8_t>(x * 28 + y);
  IOParams params;
  params.Jpeg2000Rate = 1.0;
  const Decoded d = decodeJ2(writeJ2(image, params, ftJP2));
  ASSERT_EQ(d.comps.size(), 4u);
  EXPECT_EQ(d.alpha[3], 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(d.comps[3][static_cast<std::size_t>(y * 9 + x)], x * 28 + y);
}

// With BitsPerSample 4, 8-bit samples scale to 0..15 rounding to nearest: x=3 gives v=108 and
// (1620+127)/255 = 6, and green 255 gives 15.
TEST(Jpeg2000Writer, FewerBitsPerSampleScaleTheSamples) {
  const ImageBuffer image = makeRgb(8, 2, [](int x, int) {
    const auto v = static_cast<std::uint8_t>(x * 36);
    return Rgb{v, 255, 0};
  });
  IOParams params;
  params.Jpeg2000Rate = 1.0;
  params.BitsPerSample = 4;
  const Decoded d = decodeJ2(writeJ2(image, params, ftJ2K));
  ASSERT_EQ(d.comps.size(), 3u);
  EXPECT_EQ(d.precision[0], 4);
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ(d.comps[0][static_cast<std::size_t>(x)], (x * 36 * 15 + 127) / 255);
  EXPECT_EQ(d.comps[1][0], 15);
}

TEST(Jpeg2000Writer, RateAndProgressionDriveTheEncoder) {
  // A fixed seed makes the noise, and so the compressed sizes, the same on every run.
  std::mt19937 random(7);
  const ImageBuffer noise = makeRgb(64, 64, [&](int, int) {
    return Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
               static_cast<std::uint8_t>(random())};
  });
  // 64*64*3 = 12288 bytes of samples.
  const std::size_t raw = 64 * 64 * 3;
  struct Case {
    double rate;
    std::uint8_t progression;
    std::size_t maxBytes, minBytes;
    OPJ_PROG_ORDER order;
  } cases[] = {{1.0, 0, raw * 2, raw * 9 / 10, OPJ_LRCP},
               {0.0, 1, raw * 2, raw * 9 / 10, OPJ_RLCP},
               {0.1, 0, raw / 10 + 300, raw / 20, OPJ_LRCP},
               {0.25, 1, raw / 4 + 300, raw / 8, OPJ_RLCP}};
  for (const Case& c : cases) {
    IOParams params;
    params.Jpeg2000Rate = c.rate;
    params.Jpeg2000Progression = c.progression;
    const auto bytes = writeJ2(noise, params, ftJ2K);
    EXPECT_LE(bytes.size(), c.maxBytes) << c.rate;
    EXPECT_GE(bytes.size(), c.minBytes) << c.rate;
    EXPECT_EQ(decodeJ2(bytes).progression, c.order) << c.rate;
  }
}

TEST(Jpeg2000Writer, TinyImagesAreWritten) {
  // Sizes include a single pixel, a single column and odd sizes; the last sample of component 0
  // must be busy's red at the bottom-right corner.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{1, 40}, std::pair{33, 17}}) {
    IOParams params;
    params.Jpeg2000Rate = 1.0;
    const Decoded d = decodeJ2(writeJ2(makeRgb(w, h, busy), params, ftJP2));
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    ASSERT_EQ(d.comps.size(), 3u);
    EXPECT_EQ(d.comps[0].back(), busy(w - 1, h - 1).r);
  }
}

TEST(Jpeg2000Writer, AbortAndStreamFailure) {
  const ImageBuffer image = makeRgb(64, 64, busy);
  IOParams params;
  {
    // The callback sets the shared flag once progress reaches 10%, and the writer then leaves
    // nothing in the memory stream.
    MemoryStream out;
    std::atomic<bool> aborting{false};
    ProgressRecord progress;
    progress.aborting = &aborting;
    progress.callback = [&](int p) {
      if (p >= 10) aborting = true;
    };
    WriteJpeg2000Stream(out, image, params, progress, ftJP2);
    EXPECT_TRUE(out.bytes().empty());
  }
  // With a FailingStream built with limit 0 and with 100, the writer must throw Error.
  for (std::size_t limit : {std::size_t{0}, std::size_t{100}}) {
    testing::FailingStream out(limit);
    std::atomic<bool> aborting{false};
    ProgressRecord progress;
    progress.aborting = &aborting;
    EXPECT_THROW(WriteJpeg2000Stream(out, image, params, progress, ftJP2), Error) << limit;
  }
}

// A JP2 file carries a colour profile that fits its components in the colr box, byte for byte:
// OpenJPEG's reader, the project's reader and opj_decompress all take the file, and the
// samples are those written. A bare code stream, and a profile of other components, leave it
// out.
TEST(Jpeg2000Writer, Jp2CarriesAFittingColourProfile) {
  // The fixture profile must fit three components, or the carried cases below would prove nothing.
  const test::Bytes rgbProfile = test::readFixture("icc_rgb_gamma18.icc");
  ASSERT_TRUE(iccProfileFitsComponents(rgbProfile, 3));
  ImageBuffer grey(20, 12, pf8g);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) grey.scanLine(y)[x] = static_cast<std::uint8_t>(12 * x + y);
  const ImageBuffer colour = makeRgb(21, 13, busy);
  ImageBuffer withAlpha = makeRgb(9, 7, busy);
  withAlpha.alphaChannel().scanLine(3)[4] = 77;
  const struct Case {
    const char* name;
    const ImageBuffer* image;
    FileTypeCode type;
    bool carried;
  } cases[] = {{"colour jp2", &colour, ftJP2, true},
               {"colour and alpha jp2", &withAlpha, ftJP2, true},
               {"colour j2k", &colour, ftJ2K, false},
               {"grey page, colour profile", &grey, ftJP2, false}};
  // True when opj_decompress is on the path; without it, only the external-tool step of each case
  // is skipped.
  const bool tool = std::system("command -v opj_decompress >/dev/null 2>&1") == 0;
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IOParams params;
    params.Jpeg2000Rate = 1.0;
    params.IccProfile = rgbProfile;
    const auto bytes = writeJ2(*c.image, params, c.type);
    const Decoded d = decodeJ2(bytes);
    EXPECT_EQ(d.icc, c.carried ? rgbProfile : test::Bytes{});
    ASSERT_EQ(d.width, c.image->width());
    // One component for an 8-bit grey page, four when an alpha plane is attached, three otherwise.
    ASSERT_EQ(d.comps.size(), c.image->pixelFormat() == pf8g ? 1u : c.image->hasAlphaChannel() ? 4u : 3u);
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * d.width + x);
        if (c.image->pixelFormat() == pf8g) {
          ASSERT_EQ(d.comps[0][i], c.image->scanLine(y)[x]);
        } else {
          const Rgb want = busy(x, y);
          // For colour pages red and blue are compared, the outer components of the three.
          ASSERT_EQ(d.comps[0][i], want.r);
          ASSERT_EQ(d.comps[2][i], want.b);
        }
      }
    if (c.type == ftJ2K) continue;
    // The project's own reader must report the same profile the OpenJPEG decode found.
    const ImageInfo info = makeJpeg2000Reader(ftJP2)->readInfo(bytes, 0);
    EXPECT_EQ(info.iccProfile, c.carried ? rgbProfile : test::Bytes{});
    if (!tool) continue;
    const auto file = dir.path() / "page.jp2";
    const auto decoded = dir.path() / "page.png";
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    // Removed first so the existence check reflects this run's decode, not an earlier case's.
    std::filesystem::remove(decoded);
    EXPECT_EQ(std::system(("opj_decompress -quiet -i '" + file.string() + "' -o '" +
                           decoded.string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_TRUE(std::filesystem::exists(decoded));
  }
}

// The header is rewritten with every length right: a colr box replaced by a larger one, and
// one added after the image header where there was none; the boxes around are kept.
TEST(Jp2ColourBox, HeaderLengthsFollowTheNewBox) {
  // Boxes are built as text, whose bytes are what the file holds.
  const auto box = [](const char* type, const std::string& contents) {
    // Three zero bytes and one length byte, so this builder fits boxes under 256 bytes; the colr
    // box, with 3 + 130 bytes of contents, has length 141.
    std::string b(3, '\0');
    b += static_cast<char>(8 + contents.size());
    return b + type + contents;
  };
  const auto bytes = [](const std::string& text) { return test::Bytes(text.begin(), text.end()); };
  const std::string icc(130, 'Z');
  const std::string signature = box("jP  ", "\x0D\x0A\x87\x0A");
  const std::string ihdr = box("ihdr", std::string(14, '\x01'));
  const std::string cdef = box("cdef", std::string("\0\x01\0\0\0\0\0", 7));
  const std::string codestream = box("jp2c", "\xFF\x4F\xFF\xD9");
  // A colr box with method byte 2, two zero bytes and the profile, and below an enumerated one
  // with method byte 1.
  const std::string colr = box("colr", std::string("\x02\0\0", 3) + icc);
  const std::string enumerated = box("colr", std::string("\x01\0\0\0\0\0\x10", 7));
  const std::string header = ihdr + colr + cdef;
  // The jp2h length is written as two bytes computed from the expected header: 22 + 141 + 15 =
  // 178, plus 8 gives 186.
  const std::string jp2h = std::string("\0\0", 2) + static_cast<char>((8 + header.size()) >> 8) +
                           static_cast<char>((8 + header.size()) & 0xFF) + "jp2h";
  const test::Bytes wanted = bytes(signature + jp2h + header + codestream);
  // A header with an enumerated colr and one with no colr must both come out with the ICC colr
  // between ihdr and cdef and every length updated.
  for (const std::string& before : {ihdr + enumerated + cdef, ihdr + cdef}) {
    const test::Bytes file = bytes(signature + box("jp2h", before) + codestream);
    EXPECT_EQ(withIccColourBox(file, bytes(icc)), wanted) << before.size();
  }
  // A file with no jp2h, a jp2h without ihdr, and a file cut 3 bytes short each throw Error.
  EXPECT_THROW(withIccColourBox(bytes(signature + codestream), bytes(icc)), Error);
  EXPECT_THROW(withIccColourBox(bytes(signature + box("jp2h", cdef)), bytes(icc)), Error);
  std::string cut = signature + box("jp2h", ihdr + cdef);
  cut.resize(cut.size() - 3);
  EXPECT_THROW(withIccColourBox(bytes(cut), bytes(icc)), Error);
}

}  // namespace
}  // namespace pelmora
