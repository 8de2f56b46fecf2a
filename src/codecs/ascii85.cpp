/*
 * Turns bytes into ASCII85 text appended to a caller's string. put() packs bytes into four-byte
 * groups, keeping up to three leftover bytes in group_ between calls, and hands each full group to
 * emitGroup(), which writes five base-85 digits or 'z' and breaks the line when needed. finish()
 * must end each segment: it writes the short last group and the terminator, then resets the line
 * count. Ascii85Segment runs this sequence once on a fresh string.
 */
#include "codecs/ascii85.h"

namespace pelmora {

namespace {
constexpr int kMaxLine = 74;  // a line is broken after the group that takes it past this
}

void Ascii85Encoder::emitGroup(std::uint32_t value, int characters, bool allowZ) {
  if (allowZ && value == 0) {
    out_.push_back('z');
    ++lineLength_;
    ++dataCount_;
  } else {
    char digits[5];
    // Digits are filled from the last, so digits[0] is the most significant; a short group keeps
    // only its leading characters.
    for (int i = 4; i >= 0; --i) {
      digits[i] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    out_.append(digits, static_cast<std::size_t>(characters));
    lineLength_ += characters;
    dataCount_ += static_cast<std::size_t>(characters);
  }
  // A group is never split across lines, so a line can end at up to 78 characters.
  if (lineLength_ > kMaxLine) {
    out_.append(lineBreak_);
    lineLength_ = 0;
  }
}

void Ascii85Encoder::put(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  // Complete a group begun by an earlier piece first.
  while (groupBytes_ > 0 && groupBytes_ < 4 && i < size) group_[groupBytes_++] = data[i++];
  if (groupBytes_ == 4) {
    emitGroup(static_cast<std::uint32_t>(group_[0]) << 24 |
                  static_cast<std::uint32_t>(group_[1]) << 16 |
                  static_cast<std::uint32_t>(group_[2]) << 8 | group_[3],
              5, true);
    groupBytes_ = 0;
  }
  // Whole groups are read straight from data without copying into group_.
  for (; i + 4 <= size; i += 4) {
    const std::uint32_t value = static_cast<std::uint32_t>(data[i]) << 24 |
                                static_cast<std::uint32_t>(data[i + 1]) << 16 |
                                static_cast<std::uint32_t>(data[i + 2]) << 8 | data[i + 3];
    emitGroup(value, 5, true);
  }
  while (i < size) group_[groupBytes_++] = data[i++];
}

void Ascii85Encoder::finish() {
  if (groupBytes_ > 0) {
    std::uint32_t value = 0;
    // Missing bytes are zero on the right: one byte 0x41 becomes 0x41000000 and gives two
    // characters.
    for (int b = 0; b < 4; ++b) value = value << 8 | (b < groupBytes_ ? group_[b] : 0);
    // A short group is never 'z': the reader would take it for four whole zero bytes.
    emitGroup(value, groupBytes_ + 1, false);
    groupBytes_ = 0;
  }
  out_.append("~>");
  out_.append(lineBreak_);
  lineLength_ = 0;
}

std::string Ascii85Segment(const std::uint8_t* data, std::size_t size, std::string_view lineBreak) {
  std::string text;
  Ascii85Encoder encoder(text, lineBreak);
  encoder.put(data, size);
  encoder.finish();
  return text;
}

}  // namespace pelmora
