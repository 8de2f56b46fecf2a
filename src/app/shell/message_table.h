#pragma once
// The localised message texts of the program. Every text is empty until a language has been
// applied; then each key the language file leaves out takes its built-in Chinese text.

#include <QString>
#include <array>
#include <filesystem>
#include <string_view>

namespace pelmora {

enum class Msg {
  Error,
  Warning,
  Confirm,
  Info,
  NotExists,
  NotWrite,
  Convert,
  StopConvert,
  SaveTo,
  AddSource,
  Del1,
  Del2,
  Ready,
  Press,
  Opening,
  Succeed,
  Fail,
  Canceled,
  Size,
  Open,
  Original,
  SelItem,
  OpenError,
  HasErrFile,
  AllImages,
  AllFiles,
  ListInfo,
  RowOf,
  TimeLeft,
  ListInfoOne,
  PageOf,
  Frames,
  NotAdded,
  MultiPage,
  AllPages,
  FirstPage,
  Templates,
  PngImages,
  ChoosePicture,
  Cancel,
  Lossless,
  SameKind,
  MakeFolder,
  WrittenOf,
  Estimate,
  Estimating,
};
inline constexpr int kMessageCount = 46;

struct MessageKey {
  std::string_view key;          // "MS_Error"
  std::string_view chineseText;  // the built-in text
};
// The keys in the order they are read, with their built-in texts.
const std::array<MessageKey, kMessageCount>& messageKeys();

class MessageTable {
 public:
  const QString& operator[](Msg m) const { return texts_[static_cast<std::size_t>(m)]; }
  QString& operator[](Msg m) { return texts_[static_cast<std::size_t>(m)]; }

 private:
  std::array<QString, kMessageCount> texts_;
};

// Reads section "Messages" of a language file; a missing file or key gives the built-in text.
MessageTable LoadMessages(const std::filesystem::path& file);
// The same from a language file's text.
MessageTable messagesFromText(const QString& text);

}  // namespace pelmora
