/*
 * Applies language files to live widgets. BuildLanguageList turns the index file into entries.
 * LoadFormLanguage takes the parsed entries of one window's section, finds each control by object
 * name, and hands every property to SetComponentProperty, which dispatches on the property name
 * and the widget's type. StyleDialog is the shared entry for dialogs: it sets the font first and
 * then loads the texts. UseQtTranslations swaps Qt's own translator independently of these.
 */
#include "app/shell/language.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMetaProperty>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTranslator>
#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <set>

namespace pelmora {

namespace {

bool isIdentifierTail(const QString& name) {
  if (name.isEmpty()) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool ok =
        (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
    if (!ok) return false;
  }
  return true;
}

int parseInteger(const QString& value) {
  bool ok = false;
  // Surrounding spaces are allowed: " 12 " gives 12, but "12px" throws.
  const int v = value.trimmed().toInt(&ok);
  if (!ok) throw LanguageEntryError("\"" + value.toStdString() + "\" is not a whole number");
  return v;
}

// The tab widget and index when w is one page of a tab widget.
QTabWidget* tabOfPage(QWidget* w, int& index) {
  if (!w || !w->parentWidget()) return nullptr;
  // A tab page's parent is the tab widget's internal stacked widget, whose parent is the tab
  // widget itself.
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  if (!stack) return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (!tabs) return nullptr;
  index = tabs->indexOf(w);
  return index >= 0 ? tabs : nullptr;
}

void setCaption(QObject* target, const QString& value) {
  auto* w = qobject_cast<QWidget*>(target);
  int tabIndex = -1;
  // The order of the checks decides the target: a button, label, group box or action takes the
  // text first. A tab page gets the tab text even if it is also a window. A widget that is neither
  // gets nothing.
  if (auto* b = qobject_cast<QAbstractButton*>(target)) {
    b->setText(value);
  } else if (auto* l = qobject_cast<QLabel*>(target)) {
    l->setText(value);
  } else if (auto* g = qobject_cast<QGroupBox*>(target)) {
    g->setTitle(value);
  } else if (auto* a = qobject_cast<QAction*>(target)) {
    a->setText(value);
  } else if (QTabWidget* tabs = tabOfPage(w, tabIndex)) {
    tabs->setTabText(tabIndex, value);
  } else if (w && w->isWindow()) {
    w->setWindowTitle(value);
  }
}

bool layoutHolds(const QLayout* layout, const QWidget* w) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == w) return true;
    // Nested layouts are searched recursively, so a control inside a row of a grid still counts as
    // laid out.
    if (item->layout() && layoutHolds(item->layout(), w)) return true;
  }
  return false;
}

// Whether a layout of the parent places w.
bool inLayout(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  return parent && parent->layout() && layoutHolds(parent->layout(), w);
}

void setItems(QComboBox* combo, const QStringList& items) {
  const int index = combo->currentIndex();
  // Signals are blocked so that clearing and refilling does not fire index-change handlers. The
  // old index is restored only when it still exists in the new list.
  const QSignalBlocker block(combo);
  combo->clear();
  combo->addItems(items);
  if (index >= 0 && index < combo->count()) combo->setCurrentIndex(index);
}

}  // namespace

std::vector<LanguageEntry> BuildLanguageList(const std::filesystem::path& folder) {
  std::vector<LanguageEntry> list;
  const QString text = readLanguageText(folder / "Lug.idx");
  std::set<QString> seen;  // control names compare without regard to case
  for (const QString& raw : text.split('\n')) {
    const QString name = raw.trimmed();
    if (name.isEmpty() || !isIdentifierTail(name)) continue;
    // Lowercasing the key makes "english" after "English" a duplicate, which is skipped.
    if (!seen.insert(name.toLower()).second) continue;
    const std::filesystem::path isl = folder / (name.toStdString() + ".isl");
    // Through Qt, which reads the built-in resource folder as well as the disk.
    if (!QFileInfo(QString::fromStdString(isl.string())).isFile()) continue;
    LanguageEntry e;
    e.name = name;
    // The tag counts only accepted names, so skipped lines leave no gaps.
    e.tag = static_cast<int>(list.size());
    e.islFile = isl;
    e.flagFile = folder / (name.toStdString() + ".bmp");
    list.push_back(std::move(e));
  }
  return list;
}

void SetComponentProperty(QObject* target, const QString& name, const QString& value) {
  if (!target) return;
  auto* widget = qobject_cast<QWidget*>(target);
  if (name == QLatin1String("Caption")) {
    setCaption(target, value);
  } else if (name == QLatin1String("Hint")) {
    if (widget) widget->setToolTip(value);
    // QAction is not a QWidget, so a tool tip for an action is set on its own.
    if (auto* a = qobject_cast<QAction*>(target)) a->setToolTip(value);
  } else if (name == QLatin1String("Text")) {
    if (auto* l = qobject_cast<QLabel*>(target)) l->setText(value);
    if (auto* e = qobject_cast<QLineEdit*>(target)) e->setText(value);
  } else if (name == QLatin1String("Width") || name == QLatin1String("Height") ||
             name == QLatin1String("Left") || name == QLatin1String("Top")) {
    if (!widget) return;
    // The number is parsed before the layout check, so a bad value throws even where it would be
    // ignored.
    const int v = parseInteger(value);
    if (inLayout(widget)) {
      // Inside a layout a width or height is the least room the control takes; the layout
      // gives it more when its text needs more, and places it itself.
      if (name == QLatin1String("Width")) widget->setMinimumWidth(v);
      if (name == QLatin1String("Height")) widget->setMinimumHeight(v);
      return;
    }
    // Each of these changes one coordinate and keeps the other; for example, Width=200 on a 150×40
    // control gives 200×40.
    if (name == QLatin1String("Width")) widget->resize(v, widget->height());
    if (name == QLatin1String("Height")) widget->resize(widget->width(), v);
    if (name == QLatin1String("Left")) widget->move(v, widget->y());
    if (name == QLatin1String("Top")) widget->move(widget->x(), v);
  } else if (name == QLatin1String("Items") && qobject_cast<QComboBox*>(target)) {
    setItems(qobject_cast<QComboBox*>(target), SplitString(value, "||"));
  } else if (name == QLatin1String("Columns") && qobject_cast<QTreeWidget*>(target)) {
    auto* tree = qobject_cast<QTreeWidget*>(target);
    const QStringList captions = SplitString(value, "||");
    // Only existing columns are renamed: extra captions are ignored, and missing ones leave the
    // later headers as they were.
    for (int i = 0; i < tree->columnCount() && i < captions.size(); ++i)
      tree->headerItem()->setText(i, captions[i]);
  } else {
    // Properties our own widgets declare under their documented names (RadioGroup's Items).
    const QByteArray key = name.toLatin1();
    // The property is looked up by the exact name from the file.
    const int index = target->metaObject()->indexOfProperty(key.constData());
    if (index < 0) return;
    const QMetaProperty p = target->metaObject()->property(index);
    if (!p.isWritable()) return;
    switch (p.metaType().id()) {
      case QMetaType::Int:
        p.write(target, parseInteger(value));
        break;
      case QMetaType::QString:
        p.write(target, value);
        break;
      case QMetaType::QStringList:
        p.write(target, SplitString(value, "||"));
        break;
      default:
        break;  // other kinds are not addressed by language files
    }
  }
}

bool LoadFormLanguage(QWidget* window, const std::filesystem::path& file) {
  if (!window) return true;
  for (const FormEntry& e : formEntries(readLanguageText(file), window->objectName())) {
    // findChild searches all descendants by object name. A name that matches nothing gives null,
    // which SetComponentProperty ignores.
    QObject* target = e.component.isEmpty() ? window : window->findChild<QObject*>(e.component);
    try {
      SetComponentProperty(target, e.property, e.value);
    } catch (const LanguageEntryError&) {
      // The first invalid integer stops the whole section; the entries before it stay applied.
      break;
    }
  }
  return true;
}

QFont languageFont(const QString& language) {
  QFont font;
  if (language == QLatin1String("Chinese")) {
    // Families are tried in order, so the nearest installed one is used on each desktop.
    font.setFamilies({"Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei", "Sans Serif"});
    font.setPixelSize(14);
  } else {
    font.setFamilies({"Tahoma", "DejaVu Sans", "Noto Sans", "Sans Serif"});
    font.setPixelSize(13);
  }
  return font;
}

void StyleDialog(QWidget* dialog, const QString& language, const std::filesystem::path& appFolder) {
  if (!dialog) return;
  // The font is set before the texts load, so that controls sized by their layout measure with the
  // language's font.
  dialog->setFont(languageFont(language));
  if (language != QLatin1String("Chinese")) {
    if (auto* title = dialog->findChild<QLabel*>("LabelTitle")) {
      QFont f = title->font();
      f.setBold(true);
      title->setFont(f);
    }
  }
  LoadFormLanguage(dialog, appFolder / "Languages" / (language.toStdString() + ".isl"));
}

bool UseQtTranslations(const QString& language) {
  // One translator for the application's life, installed while the language is Chinese.
  static std::unique_ptr<QTranslator> qtTexts;
  // Any earlier translator is removed first, so switching from Chinese to another language
  // restores English.
  if (qtTexts) {
    QCoreApplication::removeTranslator(qtTexts.get());
    qtTexts.reset();
  }
  if (language != QLatin1String("Chinese")) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.get());
  qtTexts = std::move(translator);
  return true;
}

}  // namespace pelmora
