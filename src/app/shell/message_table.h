#pragma once
// The localised message texts of the program. Every text is empty until a language has been
// applied; then each key the language file leaves out takes its built-in Chinese text.

#include <QString>
#include <QStringList>
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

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

// The engine's reasons (English: "JPEG: the file is truncated", "cannot create the folder
// /x: Permission denied") in the language, from section "EngineMessages" of a language file:
// one "English text=translated text" a line, where %1 .. %9 stand for the parts that vary
// ("cannot create the folder %1: %2=无法创建文件夹 %1: %2"). The first line matching the whole
// reason gives its text, the varying parts translated in turn (a reason quoting another);
// a reason no line matches stays as it is.
class EngineMessages {
 public:
  QString translate(const QString& reason) const;
  bool empty() const { return entries_.empty(); }

  // The lines of the section; lines without "=", with nothing on either side, with a
  // placeholder right after another or that the text does not hold are left out.
  static EngineMessages fromText(const QString& languageText);

 private:
  struct Entry {
    QStringList literals;     // the English text around its placeholders, one more than places
    std::vector<int> places;  // the number of each placeholder, in order
    QString target;
  };
  QString translate(const QString& reason, int depth) const;
  std::vector<Entry> entries_;
};

EngineMessages LoadEngineMessages(const std::filesystem::path& file);

}  // namespace pelmora
