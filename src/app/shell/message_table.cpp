/*
 * Turns a language file's text into two lookups: a fixed table of interface texts indexed by Msg,
 * and a list of patterns that rewrite the engine's English reasons. messagesFromText walks
 * messageKeys() in order and fills every slot, either from section Messages or from the built-in
 * text. EngineMessages::fromText splits each line of section EngineMessages into literal pieces
 * and placeholder numbers. translate tries the entries in file order with matchParts, rebuilds the
 * target of the first match and translates the captured parts in turn.
 */
#include "app/shell/message_table.h"

#include <algorithm>
#include <optional>

#include "app/shell/language_text.h"
#include "settings/ini_file.h"

namespace pelmora {

const std::array<MessageKey, kMessageCount>& messageKeys() {
  // The position of each pair is its Msg value, because messagesFromText casts the index to Msg; a
  // key added here must go into the enum at the same place, and kMessageCount must grow with it.
  static const std::array<MessageKey, kMessageCount> keys{{
      {"MS_Error", "错误"},
      {"MS_Warning", "警告"},
      {"MS_Confirm", "确认"},
      {"MS_Info", "提示"},
      {"MS_NotExists", "文件夹不存在！请重新选择合适的输出文件夹。"},
      {"MS_NotWrite", "没有权限写入，请重新选择合适的输出文件夹。"},
      {"MS_Convert", "确实要这样执行吗？"},
      {"MS_StopConvert", "确实要取消转换吗？"},
      {"MS_SaveTo", "转换后文件保存到："},
      {"MS_AddSource", "请先添加需要转换的源文件"},
      {"MS_Del1", "从列表中移除选择的源文件，确定吗？"},
      {"MS_Del2", "从列表中移除所有源文件，确定吗？"},
      {"MS_Ready", "准备"},
      {"MS_Press", "正在处理"},
      {"MS_Opening", "正在打开..."},
      {"MS_Succeed", "文件转换成功！转换后文件被保存到："},
      {"MS_Fail", "文件转换错误"},
      {"MS_Canceled", "转换被取消"},
      {"MS_Size", "尺寸:"},
      {"MS_Open", "打开"},
      {"MS_Original", "原始格式"},
      {"MS_SelItem", "请选择条件"},
      {"MS_OpenError", "文件打开错误"},
      {"MS_HasErrFile", "添加到列表时发现有重复或无法识别的文件，这些文件已被忽略。"},
      {"MS_AllImages", "图片文件"},
      {"MS_AllFiles", "所有文件"},
      {"MS_ListInfo", "共 %1 个，选择 %2 个"},
      {"MS_RowOf", "第 %1 个，共 %2 个"},
      {"MS_TimeLeft", "剩余 %1"},
      {"MS_ListInfoOne", "共 %1 个，选择 %2 个"},
      {"MS_PageOf", "第 %1 页，共 %2 页"},
      {"MS_Frames", "%1 帧"},
      {"MS_NotAdded", "以下文件重复或无法识别，未添加到列表："},
      {"MS_MultiPage", "所选文件中有 %1 个包含多张图片。要添加哪些？"},
      {"MS_AllPages", "全部图片"},
      {"MS_FirstPage", "仅第一张"},
      {"MS_Templates", "模板文件"},
      {"MS_PngImages", "PNG 图片"},
      {"MS_ChoosePicture", "选择图片文件"},
      {"MS_Cancel", "取消"},
      {"MS_Lossless", "无损"},
      {"MS_SameKind", "与源相同"},
      {"MS_MakeFolder", "输出文件夹不存在。要创建它吗？"},
      {"MS_WrittenOf", "已写入 %1 个文件，共 %2 个"},
      {"MS_Estimate", "约 %1，源文件的 %2%"},
      {"MS_Estimating", "正在估算文件大小…"},
  }};
  return keys;
}

MessageTable LoadMessages(const std::filesystem::path& file) {
  return messagesFromText(readLanguageText(file));
}

MessageTable messagesFromText(const QString& text) {
  const IniFile ini = IniFile::parse(text.toStdString());
  MessageTable table;
  for (int i = 0; i < kMessageCount; ++i) {
    const MessageKey& k = messageKeys()[static_cast<std::size_t>(i)];
    const auto value = ini.value("Messages", k.key);
    // A key the section lacks takes the built-in text; the text passes through std::string as
    // UTF-8 both ways.
    const std::string text = value ? *value : std::string(k.chineseText);
    table[static_cast<Msg>(i)] = QString::fromStdString(text);
  }
  return table;
}

namespace {

// A placeholder %1 .. %9 at text[i]: its number, else 0.
int placeholderAt(const QString& text, qsizetype i) {
  if (text[i] != '%' || i + 1 >= text.size()) return 0;
  const char16_t d = text[i + 1].unicode();
  return d >= '1' && d <= '9' ? d - '0' : 0;
}

// The varying parts of reason, by the placeholders' order, when it matches the literals whole.
// Each part is one character at least and ends at the first place the next literal follows.
std::optional<QStringList> matchParts(const QString& reason, const QStringList& literals) {
  // Example: with literals {"cannot create the folder ", ": ", ""} and reason "cannot create the
  // folder /x: Permission denied", pos starts at 25 and the middle literal is found at 27, giving
  // the part "/x". pos then moves to 29, and the empty last literal takes the remaining 17
  // characters, "Permission denied".
  if (!reason.startsWith(literals.front())) return std::nullopt;
  QStringList parts;
  qsizetype pos = literals.front().size();
  for (qsizetype i = 1; i < literals.size(); ++i) {
    const QString& lit = literals[i];
    qsizetype end;
    if (i + 1 == literals.size()) {
      if (!reason.endsWith(lit) || reason.size() - lit.size() <= pos) return std::nullopt;
      end = reason.size() - lit.size();
    } else {
      // Searching from pos + 1 keeps each part at least one character long, and the earliest
      // following occurrence ends the part.
      end = reason.indexOf(lit, pos + 1);
      if (end < 0) return std::nullopt;
    }
    parts << reason.mid(pos, end - pos);
    pos = end + lit.size();
  }
  // With no placeholder the loop does nothing, so the reason must equal the single literal exactly
  // and the part list is empty.
  if (literals.size() == 1 && reason.size() != literals.front().size()) return std::nullopt;
  return parts;
}

}  // namespace

EngineMessages EngineMessages::fromText(const QString& languageText) {
  EngineMessages table;
  for (const QString& line : sectionLines(languageText, QStringLiteral("EngineMessages"))) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString english = line.left(eq).trimmed();
    const QString target = line.mid(eq + 1).trimmed();
    if (english.isEmpty() || target.isEmpty()) continue;
    Entry e;
    e.target = target;
    QString literal;
    bool usable = true;
    for (qsizetype i = 0; i < english.size(); ++i) {
      if (const int n = placeholderAt(english, i)) {
        // Two placeholders side by side could split the text anywhere.
        usable = usable && (literal.size() > 0 || e.places.empty());
        e.literals << literal;
        literal.clear();
        e.places.push_back(n);
        ++i;
      } else {
        literal += english[i];
      }
    }
    e.literals << literal;
    for (const int n : e.places)
      usable = usable && target.contains(QStringLiteral("%") + QChar(u'0' + n));
    if (usable) table.entries_.push_back(std::move(e));
  }
  return table;
}

QString EngineMessages::translate(const QString& reason) const {
  return translate(reason, 0);
}

QString EngineMessages::translate(const QString& reason, int depth) const {
  // A reason quotes another at most a few levels deep; deeper parts stay as they are.
  constexpr int kMaxDepth = 2;
  // depth starts at 0, so parts are translated down to depth 2, and a part reached at depth 3
  // comes back unchanged.
  if (depth > kMaxDepth) return reason;
  for (const Entry& e : entries_) {
    const auto parts = matchParts(reason, e.literals);
    if (!parts) continue;
    // Each placeholder of the translation takes its part, translated in turn.
    QString out;
    for (qsizetype i = 0; i < e.target.size(); ++i) {
      const int n = placeholderAt(e.target, i);
      const auto slot = std::find(e.places.begin(), e.places.end(), n);
      if (n == 0 || slot == e.places.end()) {
        out += e.target[i];
        continue;
      }
      // slot - places.begin() is the placeholder's index in the English text, which is also the
      // index of its part; a number repeated in the English text takes its first part.
      out += translate((*parts)[slot - e.places.begin()], depth + 1);
      ++i;
    }
    return out;
  }
  return reason;
}

EngineMessages LoadEngineMessages(const std::filesystem::path& file) {
  return EngineMessages::fromText(readLanguageText(file));
}

}  // namespace pelmora
