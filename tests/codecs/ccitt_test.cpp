/*
 * Tests the CCITT fax row coders: modified Huffman, Group 3 one- and two-dimensional, and Group 4.
 * Small rows are checked bit for bit in both fill orders, along with how rows join in one stream
 * and the refusal of zero width. Random pictures are then decoded back with libtiff. codeRows
 * feeds every row through one CcittState and ends with a null row that closes the stream, after
 * which no bits may remain pending and no reference row may be held.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/ccitt_encoder.h"
#include "codecs/libtiff_roundtrip.h"
#include "image/error.h"

namespace pelmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using RowCoder = void (*)(const std::uint8_t*, int, Stream&, int, CcittState&);

// Codes a whole picture of packed rows as one stream and returns the bytes.
Bytes codeRows(RowCoder coder, const std::vector<Bytes>& rows, int width, int fillOrder) {
  MemoryStream out;
  CcittState state;
  for (const auto& r : rows) coder(r.data(), width, out, fillOrder, state);
  // The null row is the closing call. The expected bits show a closing EOL for Group 3
  // two-dimensional and two EOLs for Group 4, while Group 3 one-dimensional only pads out its last
  // byte.
  coder(nullptr, width, out, fillOrder, state);
  EXPECT_EQ(state.pendingBits, 0);
  EXPECT_FALSE(state.hasReference);
  return out.bytes();
}

// Renders bits as text, most significant bit of each byte first.
std::string bitText(const Bytes& bytes) {
  std::string s;
  for (auto b : bytes)
    for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
  return s;
}

struct ExactCase {
  const char* name;
  RowCoder coder;
  int width;
  Bytes row;
  int fillOrder;
  std::string expectedBits;  // whole output, as bits
};

class CcittExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(CcittExact, CodesRowAsDocumented) {
  const auto& c = GetParam();
  EXPECT_EQ(bitText(codeRows(c.coder, {c.row}, c.width, c.fillOrder)), c.expectedBits);
}

// 3000 white = 2560 + 384 + 56, so it takes two make-up codes and one terminating code. The
// expected row adds four zero bits to finish the byte.
const std::string kWhite3000 =
    // make-up 2560, make-up 384, terminating 56
    "000000011111"
    "00110111"
    "01011001";

INSTANTIATE_TEST_SUITE_P(
    Rows, CcittExact,
    ::testing::Values(
        ExactCase{"HuffmanWhite8", CcittHuffmanRow, 8, {0x00}, 1, "10011000"},
        ExactCase{"HuffmanWhite8LsbFirst", CcittHuffmanRow, 8, {0x00}, 2, "00011001"},
        // A row starting black begins with the white run of 0, then black 1, white 7.
        ExactCase{"HuffmanBlackFirst",
                  CcittHuffmanRow,
                  8,
                  {0x80},
                  1,
                  "00110101"
                  "010"
                  "1111"
                  "0"},
        ExactCase{"HuffmanWhite3000", CcittHuffmanRow, 3000, Bytes(375, 0x00), 1,
                  kWhite3000 + "0000"},
        // Black run of 20 then white 4 (width 24): 00001101000 then 1011, padded.
        ExactCase{"HuffmanBlack20",
                  CcittHuffmanRow,
                  24,
                  {0xFF, 0xFF, 0xF0},
                  1,
                  "00110101"
                  "00001101000"
                  "1011"
                  "0"},
        ExactCase{"G3OneDEndsWithPendingByte",
                  CcittG3OneDRow,
                  8,
                  {0x00},
                  1,
                  "000000000001"
                  "10011"
                  "0000000"},
        ExactCase{"G3OneDEndsLsbFirst",
                  CcittG3OneDRow,
                  8,
                  {0x00},
                  2,
                  "00000000"
                  "10011000"
                  "00000001"},
        // EOL, tag 1, white 8, then the closing EOL and zero fill.
        ExactCase{"G3TwoDFirstRowTagged1",
                  CcittG3TwoDRow,
                  8,
                  {0x00},
                  1,
                  "000000000001"
                  "1"
                  "10011"
                  "000000000001"
                  "00"},
        ExactCase{"G4SingleWhiteRow",
                  CcittG4Row,
                  8,
                  {0x00},
                  1,
                  "10000000"
                  "00001000"
                  "00000000"
                  "10000000"},
        ExactCase{"G4SingleWhiteRowLsbFirst",
                  CcittG4Row,
                  8,
                  {0x00},
                  2,
                  "00000001"
                  "00010000"
                  "00000000"
                  "00000001"},
        // a1 = 0 under an all-white reference (b1 = 8): horizontal mode, white 0, black 8.
        ExactCase{"G4BlackRowIsHorizontal",
                  CcittG4Row,
                  8,
                  {0xFF},
                  1,
                  "001"
                  "00110101"
                  "000101"
                  "000000000001"
                  "000000000001"
                  "0000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second row is tagged 0 and coded against the first row, which is identical, so it needs only
// vertical 0.
TEST(Ccitt, G3TwoDTagsLaterRowsZero) {
  // Two identical white rows: the second is EOL, 0, one vertical 0 code.
  const Bytes bits = codeRows(CcittG3TwoDRow, {{0x00}, {0x00}}, 8, 1);
  EXPECT_EQ(bitText(bits), std::string("000000000001"
                                       "1"
                                       "10011") +
                               "000000000001"
                               "0"
                               "1" +
                               "000000000001"
                               "0000");
}

// Rows are not byte-aligned: 17 bits per row puts the second EOL at bit 17, and 34 bits pad to 40.
TEST(Ccitt, G3OneDRowsContinueThePendingByte) {
  // EOL and white 8 make 17 bits: the second row starts inside the third byte.
  EXPECT_EQ(bitText(codeRows(CcittG3OneDRow, {{0x00}, {0x00}}, 8, 1)),
            "000000000001"
            "10011"
            "000000000001"
            "10011"
            "000000");
}

TEST(Ccitt, RefusesEmptyWidth) {
  MemoryStream out;
  CcittState state;
  const std::uint8_t row[1] = {0};
  EXPECT_THROW(CcittG4Row(row, 0, out, 1, state), Error);
}

// Random pictures with long and short runs, decoded back by libtiff for every coder and
// both fill orders.
struct RoundTripCase {
  const char* name;
  RowCoder coder;
  int compression;
  int t4Options;
};

// Each instance combines one coder, fill order 1 or 2, and a width of 1, 13, 64 or 4000. Width 13
// ends partway through a byte, and 4000 needs make-up codes beyond 2560.
class CcittRoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripCase, int, int>> {};

std::vector<Bytes> randomPicture(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> rows;
  const int rowBytes = (width + 7) / 8;
  Bytes prev(rowBytes, 0);
  for (int y = 0; y < height; ++y) {
    Bytes r(rowBytes, 0);
    int x = 0;
    int colour = static_cast<int>(rng() % 2);
    while (x < width) {
      // Mix very short runs, medium ones and runs longer than 2560.
      int pick = static_cast<int>(rng() % 10);
      // Half the runs are 1 to 4 pixels, four in ten are up to 200, and one in ten is up to 3000.
      int run = pick < 5   ? 1 + static_cast<int>(rng() % 4)
                : pick < 9 ? 1 + static_cast<int>(rng() % 200)
                           : 1 + static_cast<int>(rng() % 3000);
      for (int i = 0; i < run && x < width; ++i, ++x)
        if (colour) r[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      colour ^= 1;
    }
    if (y % 3 == 1) r = prev;  // identical rows give long vertical-mode stretches
    // Garbage past the last pixel must not leak into the code.
    if (width % 8) r.back() |= static_cast<std::uint8_t>(0xFF >> (width % 8));
    rows.push_back(r);
    prev = r;
  }
  return rows;
}

TEST_P(CcittRoundTrip, LibtiffDecodesThePicture) {
  const auto& [c, fillOrder, width] = GetParam();
  const int height = 40;
  // The seed depends only on the width and fill order, so every coder sees the same picture for a
  // given pair.
  auto rows = randomPicture(width, height, static_cast<unsigned>(width * 7 + fillOrder));
  const Bytes coded = codeRows(c.coder, rows, width, fillOrder);

  testing::RawStrip s;
  s.width = width;
  s.height = height;
  s.compression = c.compression;
  s.fillOrder = fillOrder;
  s.t4Options = c.t4Options;
  const Bytes decoded = testing::decodeRawStrip(s, coded);
  ASSERT_FALSE(decoded.empty());
  const int rowBytes = (width + 7) / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Only pixels inside the width are compared, because the source rows carry set garbage bits
      // past the width.
      int want = (rows[y][x / 8] >> (7 - x % 8)) & 1;
      int got = (decoded[static_cast<std::size_t>(y) * rowBytes + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(got, want) << "row " << y << " pixel " << x;
    }
}

// Four coders times two fill orders times four widths make 32 instances, with names such as
// G4_Fill2_W4000.
INSTANTIATE_TEST_SUITE_P(
    Coders, CcittRoundTrip,
    ::testing::Combine(
        ::testing::Values(RoundTripCase{"Huffman", CcittHuffmanRow, COMPRESSION_CCITTRLE, -1},
                          RoundTripCase{"G3OneD", CcittG3OneDRow, COMPRESSION_CCITTFAX3, 0},
                          RoundTripCase{"G3TwoD", CcittG3TwoDRow, COMPRESSION_CCITTFAX3, 1},
                          RoundTripCase{"G4", CcittG4Row, COMPRESSION_CCITTFAX4, -1}),
        ::testing::Values(1, 2), ::testing::Values(1, 13, 64, 4000)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_Fill" +
             std::to_string(std::get<1>(info.param)) + "_W" +
             std::to_string(std::get<2>(info.param));
    });

}  // namespace
}  // namespace pelmora
