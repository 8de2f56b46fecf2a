#pragma once
// ASCII85 text for binary data inside PostScript: four bytes become five characters '!'..'u'
// (a group of four zero bytes becomes 'z'), lines are broken once they pass 74 characters,
// and a segment is closed by "~>" and a line break.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora {

// Encodes one segment after another into a growing text. Bytes may be handed over in pieces of
// any size; finish() closes the segment, after which the next put() starts a new one.
class Ascii85Encoder {
 public:
  explicit Ascii85Encoder(std::string& out, std::string_view lineBreak = "\r\n")
      : out_(out), lineBreak_(lineBreak) {}

  void put(const std::uint8_t* data, std::size_t size);
  // Writes the last short group, "~>" and a line break.
  void finish();

  // Characters of encoded data written so far, over all segments: line breaks and the closing
  // "~>" are not counted.
  std::size_t dataCount() const { return dataCount_; }

 private:
  void emitGroup(std::uint32_t value, int characters, bool allowZ);

  std::string& out_;
  std::string lineBreak_;
  std::uint8_t group_[4] = {};
  int groupBytes_ = 0;
  int lineLength_ = 0;
  std::size_t dataCount_ = 0;
};

// One closed segment of data, as a convenience.
std::string Ascii85Segment(const std::uint8_t* data, std::size_t size,
                           std::string_view lineBreak = "\r\n");

}  // namespace pelmora
