#pragma once
// The rows of the source list as a table model: one SourceItem per row, three columns (file
// name, size text, folder). Built for lists of a hundred thousand rows: the duplicate test is
// a hash lookup, removing a scattered set of rows is one pass, and sorting compares
// precomputed keys.

#include <QAbstractTableModel>
#include <QHash>
#include <QItemSelection>
#include <QStringList>
#include <utility>
#include <vector>

#include "app/sourcelist/source_item.h"

namespace pelmora {

// Rows first to last, inclusive.
struct RowSpan {
  int first = 0;
  int last = 0;
};

class SourceListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { NameColumn = 0, SizeColumn = 1, FolderColumn = 2, ColumnCount = 3 };

  explicit SourceListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // How a page row names its page, "page %1 of %2"; set by the language.
  void setPageFormat(const QString& format);
  // How a row of a whole animation tells its frames, "%1 frames"; set by the language.
  void setFramesFormat(const QString& format);
  // Column 0 of a row: the file name, and its page when the file has several.
  QString nameText(const SourceItem& item) const;
  // Column 0 by locale and without regard to case (pages of a file in page order), column 1 by
  // pixel count and then depth, column 2 as text without regard to case. Rows that compare equal
  // keep their order; persistent indexes (the selection) follow their rows.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  const std::vector<SourceItemPtr>& items() const { return items_; }
  const SourceItemPtr& item(int row) const { return items_[static_cast<std::size_t>(row)]; }

  // True when a row stands for exactly this full path (compared as written, letter case
  // included) and page.
  bool contains(const QString& fullPath, int page) const;
  // Appends the items at the end in the given order. The caller keeps them unique.
  void append(std::vector<SourceItemPtr> items);
  // Removes the rows of the spans (sorted, not overlapping) and returns their records in list
  // order.
  std::vector<SourceItemPtr> removeSpans(const std::vector<RowSpan>& spans);
  // Removes every row and returns the records.
  std::vector<SourceItemPtr> removeAll();

 private:
  struct Key {
    QString fullPath;
    int page = 0;
    bool operator==(const Key& other) const = default;
  };
  friend size_t qHash(const Key& key, size_t seed) noexcept {
    return qHashMulti(seed, key.fullPath, key.page);
  }
  static Key keyOf(const SourceItem& item) { return {item.fullPath(), item.PageIndex}; }

  std::vector<SourceItemPtr> items_;
  QHash<Key, int> keys_;  // value unused: a set keyed by path and page
  QStringList captions_;
  QString pageFormat_ = QStringLiteral("page %1 of %2");
  QString framesFormat_ = QStringLiteral("%1 frames");
};

// Joins spans into sorted, non-overlapping ones.
std::vector<RowSpan> MergeRowSpans(std::vector<RowSpan> spans);
// The rows a selection touches, as merged spans. Cheap for any selection: it walks the
// selection's ranges, never its cells.
std::vector<RowSpan> SelectedRowSpans(const QItemSelection& selection);
// Number of rows covered by sorted, non-overlapping spans.
int RowsInSpans(const std::vector<RowSpan>& spans);

}  // namespace pelmora
