#include "app/shell/shell_helpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace pelmora {

AppFolders ProgramFolders() {
  return ChooseAppFolders(
      ProcessFolderEnvironment(QCoreApplication::applicationDirPath().toStdString()));
}

QStringList CommandLineFiles(const QStringList& arguments, const QString& workingFolder) {
  QStringList files;
  const QDir base(workingFolder);
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    const QUrl url(argument);
    const bool address = url.isLocalFile() && argument.startsWith("file:", Qt::CaseInsensitive);
    files << QDir::cleanPath(base.absoluteFilePath(address ? url.toLocalFile() : argument));
  }
  return files;
}

std::optional<std::vector<std::string>> LoadOutputFolderHistory(const std::filesystem::path& file,
                                                                const std::string& defaultFolder) {
  std::error_code ec;
  // A history is ten short lines; anything large is not ours.
  constexpr std::uintmax_t kMaxBytes = 1 << 20;
  if (!std::filesystem::is_regular_file(file, ec) ||
      std::filesystem::file_size(file, ec) > kMaxBytes)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.empty()) return std::vector<std::string>{defaultFolder};
  if (lines.front().empty()) lines.front() = defaultFolder;
  return lines;
}

bool SaveOutputFolderHistory(const std::filesystem::path& file,
                             const std::vector<std::string>& history) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& folder : history) out << folder << '\n';
  out.flush();
  return static_cast<bool>(out);
}

void CenterOn(const QWidget* reference, QWidget* control) {
  if (!reference || !control) return;
  control->move(control->x(), reference->y() + (reference->height() - control->height()) / 2);
}

void FitTextWidths(QWidget* container) {
  if (!container) return;
  constexpr int kGap = 4;
  constexpr const char* kLaidOutWidth = "pelmoraLaidOutWidth";
  constexpr const char* kFittedWidth = "pelmoraFittedWidth";
  const auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* w : children) {
    if (!qobject_cast<QCheckBox*>(w) && !qobject_cast<QRadioButton*>(w) &&
        !qobject_cast<QLabel*>(w) && !qobject_cast<QGroupBox*>(w))
      continue;
    // The width the control was laid out with, unless someone else (a language file, say)
    // resized it since we last did.
    const QVariant fitted = w->property(kFittedWidth);
    const int base = fitted.isValid() && fitted.toInt() == w->width()
                         ? w->property(kLaidOutWidth).toInt()
                         : w->width();
    w->setProperty(kLaidOutWidth, base);
    int width = base;
    if (!w->isHidden() && w->sizeHint().width() > base) {
      int right = container->width() - kGap;
      for (const QWidget* other : children) {
        if (other == w || other->isHidden()) continue;
        const QRect r = other->geometry();
        const bool sameRow = r.top() <= w->geometry().bottom() && r.bottom() >= w->y();
        if (sameRow && r.left() > w->x()) right = std::min(right, r.left() - kGap);
      }
      width = std::max(base, std::min(w->sizeHint().width(), right - w->x()));
    }
    if (width != w->width()) w->resize(width, w->height());
    w->setProperty(kFittedWidth, width);
  }
}

namespace {

class TextFitter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
      FitTextWidths(static_cast<QWidget*>(watched));
    return false;
  }
};

}  // namespace

void KeepTextsFitted(QWidget* container) {
  if (container) container->installEventFilter(new TextFitter(container));
}

std::filesystem::path helpPage(const std::filesystem::path& dataFolder, const QString& language) {
  return dataFolder / "help" /
         (language == QLatin1String("Chinese") ? "index-zh.html" : "index-en.html");
}

QStringList UpdaterArguments(quintptr windowId, const QString& language) {
  const bool chinese = language == QLatin1String("Chinese");
  QString product = kProductName;
  product.replace(' ', '^');
  return {
      QString::number(windowId),
      product,
      kProductVersion,
      language,
      chinese ? "https://pelmora.example/zh/update.html" : "https://pelmora.example/en/update.html",
      chinese ? "https://pelmora.example/zh/" : "https://pelmora.example/en/"};
}

}  // namespace pelmora
