#include "cli/cli_report.h"

#include <cstdio>

namespace pelmora::cli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  if (lead < 0x80) return 1;
  // The lead byte chooses the length, the smallest code point that needs that length, and the
  // lead's payload bits. For example, C3 A9 gives length 2 and code (0x03 << 6) | 0x29 = 0xE9,
  // which is at least 0x80, so the result is 2; C0 80 gives code 0, an overlong form, so the
  // result is 0.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    // A continuation byte (10xxxxxx) or a byte from F8 up cannot start a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // Surrogates and values beyond U+10FFFF are refused even when well-formed.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string budgetFields(const std::optional<BudgetFields>& budget) {
  if (!budget) return {};
  std::string text = ",\"quality\":" + std::to_string(budget->quality) +
                     ",\"tries\":" + std::to_string(budget->tries);
  if (budget->lossless) text += ",\"lossless\":true";
  // Scale is printed only when the page was shrunk; %.4g turns 0.333333 into 0.3333.
  if (budget->scale < 1) {
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.4g", budget->scale);
    text += ",\"scale\":" + std::string(scale);
  }
  return text;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const std::size_t length = utf8Length(text);
    if (length == 0) {
      json += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return json + "\"";
}

std::string jsonLine(const RowRecord& row) {
  return "{\"source\":" + jsonString(row.source) +
         ",\"page\":" + (row.page ? std::to_string(*row.page) : std::string("null")) +
         ",\"output\":" + jsonString(row.output) + ",\"status\":" + jsonString(row.status) +
         ",\"reason\":" + jsonString(row.reason) + ",\"bytes\":" + std::to_string(row.bytes) +
         ",\"ms\":" + std::to_string(row.ms) + budgetFields(row.budget) + "}";
}

std::string summaryLine(int written, int skipped, int failed, double seconds, int pictures) {
  char line[160];
  // A run of zero seconds reports 0.0 pictures a second rather than dividing by zero.
  std::snprintf(line, sizeof line, "written %d, skipped %d, failed %d in %.1f s (%.1f pictures/s)",
                written, skipped, failed, seconds, seconds > 0 ? pictures / seconds : 0.0);
  return line;
}

}  // namespace pelmora::cli
