#pragma once
// What the document libraries (poppler, GLib and librsvg) say while a file is read: their
// messages never go to standard error. While a LibraryMessages lives on a thread, a message
// a library gives on that thread is kept there, for the reason of the row that fails; without
// one the message is dropped. The libraries' callbacks call add().

#include <string>
#include <string_view>

namespace pelmora {

class LibraryMessages {
 public:
  LibraryMessages();
  ~LibraryMessages();
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

  // The first message kept, on one line (line breaks and tabs become spaces, trimmed, cut at
  // 200 characters); empty when there was none.
  const std::string& first() const { return first_; }
  // reason, followed by " (" library ": " first() ")" when a message was kept.
  std::string explain(const std::string& reason, std::string_view library) const;

  // Hands a library's message to the collector of the calling thread; dropped when the
  // thread has none. Returns whether it was kept.
  static bool add(std::string_view message);
  // A message on one line as first() gives it.
  static std::string oneLine(std::string_view message);

 private:
  LibraryMessages* outer_;
  std::string first_;
};

}  // namespace pelmora
