#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoders/raw_reader.h"
#include "image/error.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(PELMORA_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Bad {
  const char* name;
  Bytes data;
};

class RawRefuses : public testing::TestWithParam<Bad> {};

TEST_P(RawRefuses, EveryEntryPointEndsInError) {
  auto reader = makeRawReader();
  const Bytes& data = GetParam().data;
  EXPECT_FALSE(reader->canRead(data));
  EXPECT_THROW(reader->pageCount(data), Error);
  EXPECT_THROW(reader->readInfo(data, 0), Error);
  EXPECT_THROW(reader->load(data, 0, {}, nullptr), Error);
  LoadOptions fast;
  fast.fast = true;
  fast.desiredWidth = fast.desiredHeight = 16;
  EXPECT_THROW(reader->load(data, 0, fast, nullptr), Error);
}

Bytes tiffHeaderOnly() {
  return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
}

// A TIFF whose first directory claims a 2^30 x 2^30 picture of 16-bit samples at offset 0.
Bytes absurdTiff() {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    const std::uint8_t e[12] = {static_cast<std::uint8_t>(tag),
                                static_cast<std::uint8_t>(tag >> 8),
                                static_cast<std::uint8_t>(type),
                                0,
                                1,
                                0,
                                0,
                                0,
                                static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(value >> 8),
                                static_cast<std::uint8_t>(value >> 16),
                                static_cast<std::uint8_t>(value >> 24)};
    b.insert(b.end(), e, e + 12);
  };
  entry(256, 4, 1u << 30);  // width
  entry(257, 4, 1u << 30);  // height
  entry(258, 3, 16);        // bits per sample
  entry(273, 4, 0);         // strip offset
  b.insert(b.end(), 4, 0);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RawRefuses,
    testing::Values(Bad{"Empty", {}}, Bad{"Garbage", Bytes(256, 0x5A)},
                    Bad{"TiffHeaderOnly", tiffHeaderOnly()}, Bad{"AbsurdTiff", absurdTiff()},
                    Bad{"WebP", fixture("webp_lossy.webp")},
                    Bad{"JpegSignatureOnly",
                        Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}}),
    [](const testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

TEST(RawReader, PagesOutsideTheFileAreRefusedBeforeDecoding) {
  auto reader = makeRawReader();
  EXPECT_THROW(reader->readInfo(Bytes(64, 1), 1), Error);
  EXPECT_THROW(reader->load(Bytes(64, 1), -1, {}, nullptr), Error);
}

}  // namespace
}  // namespace pelmora
