/*
 * Table model over the source rows: items_ holds the rows in display order, and keys_ holds one
 * key per row (built from full path and page) so contains can check for a duplicate without
 * scanning. Every insertion and removal updates items_ and keys_ together, which keeps them in
 * step. Removal takes row spans sorted ascending and disjoint, as MergeRowSpans makes them, and
 * returns the removed rows. Sorting first computes a permutation, then moves the rows and remaps
 * persistent indexes so selections follow their rows.
 */
#include "app/sourcelist/source_list_model.h"

#include <QCollator>
#include <algorithm>
#include <numeric>

namespace pelmora {

// Default captions for the three columns; setHeaderData replaces them.
SourceListModel::SourceListModel(QObject* parent)
    : QAbstractTableModel(parent), captions_{"文件", "尺寸", "路径"} {}

int SourceListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: an index with a valid parent has no rows beneath it.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int SourceListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SourceItem& it = *item(index.row());
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case NameColumn:
        return nameText(it);
      case SizeColumn:
        return it.sizeText;
      case FolderColumn:
        return it.folder;
      default:
        return {};
    }
  }
  if (role == Qt::ToolTipRole) return it.fullPath();
  return {};
}

QVariant SourceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display captions come from captions_; every other request falls back to the
  // base class.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < captions_.size())
    return captions_[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

bool SourceListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                    int role) {
  // Both Edit and Display roles are accepted, since headerData serves the caption as display text.
  if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) ||
      section < 0 || section >= captions_.size())
    return false;
  captions_[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

Qt::ItemFlags SourceListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void SourceListModel::setPageFormat(const QString& format) {
  pageFormat_ = format;
  // Only the name column depends on the formats, so one dataChanged covers that column over all
  // rows.
  if (!items_.empty()) emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn));
}

void SourceListModel::setFramesFormat(const QString& format) {
  framesFormat_ = format;
  if (!items_.empty()) emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn));
}

QString SourceListModel::nameText(const SourceItem& it) const {
  // With pageFormat_ taking two arguments, page index 2 of 5 fills them with 3 then 5. An animated
  // row fills framesFormat_ with its frame count instead.
  if (it.PageCount <= 1) return it.name;
  if (it.Animation) return it.name + " · " + QString(framesFormat_).arg(it.PageCount);
  return it.name + " · " + QString(pageFormat_).arg(it.PageIndex + 1).arg(it.PageCount);
}

bool SourceListModel::contains(const QString& fullPath, int page) const {
  return keys_.contains(Key{fullPath, page});
}

void SourceListModel::append(std::vector<SourceItemPtr> items) {
  if (items.empty()) return;
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(items.size()) - 1);
  items_.reserve(items_.size() + items.size());
  for (SourceItemPtr& it : items) {
    // Only the presence of the key is read here; the stored value is 0.
    keys_.insert(keyOf(*it), 0);
    items_.push_back(std::move(it));
  }
  endInsertRows();
}

std::vector<SourceItemPtr> SourceListModel::removeSpans(const std::vector<RowSpan>& spans) {
  std::vector<SourceItemPtr> removed;
  if (spans.empty()) return removed;
  removed.reserve(static_cast<std::size_t>(RowsInSpans(spans)));
  if (spans.size() == 1) {
    // One block: the view keeps everything outside it as it is.
    const RowSpan s = spans.front();
    // RowSpan.last is inclusive, so the erase range ends one past it.
    beginRemoveRows({}, s.first, s.last);
    const auto from = items_.begin() + s.first;
    const auto to = items_.begin() + s.last + 1;
    for (auto it = from; it != to; ++it) {
      // The key is taken while the pointer is still in place, because keyOf reads the item before
      // it is moved out.
      keys_.remove(keyOf(**it));
      removed.push_back(std::move(*it));
    }
    items_.erase(from, to);
    endRemoveRows();
    return removed;
  }
  // Many blocks: one compacting pass instead of one erase per block.
  beginResetModel();
  std::size_t write = 0, next = 0;
  for (std::size_t read = 0; read < items_.size(); ++read) {
    while (next < spans.size() && static_cast<int>(read) > spans[next].last) ++next;
    const bool gone = next < spans.size() && static_cast<int>(read) >= spans[next].first;
    if (gone) {
      keys_.remove(keyOf(*items_[read]));
      removed.push_back(std::move(items_[read]));
    } else {
      // write never passes read, so the compaction works in place.
      items_[write++] = std::move(items_[read]);
    }
  }
  items_.resize(write);
  endResetModel();
  return removed;
}

std::vector<SourceItemPtr> SourceListModel::removeAll() {
  beginResetModel();
  // A moved-from vector is valid but unspecified, so clear leaves it definitely empty.
  std::vector<SourceItemPtr> removed = std::move(items_);
  items_.clear();
  keys_.clear();
  endResetModel();
  return removed;
}

void SourceListModel::sort(int column, Qt::SortOrder order) {
  // Fewer than two rows, or an unknown column, leave the order as it is.
  if (column < 0 || column >= ColumnCount || items_.size() < 2) return;
  const std::size_t n = items_.size();
  std::vector<int> perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  // The sign flips the three-way comparison for descending order; stable_sort keeps equal rows in
  // their previous order.
  const int direction = order == Qt::AscendingOrder ? 1 : -1;
  if (column == NameColumn) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(n);
    // Folded first: the collator of the "C" locale compares code points and ignores the case
    // setting, so "X" would come before "b".
    for (const SourceItemPtr& it : items_)
      keys.push_back(collator.sortKey(it->name.toCaseFolded()));
    std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
      const int byName = keys[a].compare(keys[b]);
      // Equal names fall back to the page index, so the pages of one file stay in page order.
      const int c = byName != 0 ? byName : items_[a]->PageIndex - items_[b]->PageIndex;
      return direction * c < 0;
    });
  } else if (column == SizeColumn) {
    // By pixel count, then by depth: 640x480 comes before 4000x3000.
    const auto key = [](const SourceItem& it) {
      // The product is computed in 64 bits because 50000x50000 would overflow int.
      return std::pair(static_cast<qint64>(it.OriginalWidth) * it.OriginalHeight, it.BitsPerPixel);
    };
    std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
      const auto ka = key(*items_[a]), kb = key(*items_[b]);
      // Descending order swaps the operands rather than negating, since pairs only offer
      // operator<.
      return direction > 0 ? ka < kb : kb < ka;
    });
  } else {
    // Folding once per row beats folding both texts in every comparison.
    std::vector<QString> keys;
    keys.reserve(n);
    for (const SourceItemPtr& it : items_) keys.push_back(it->folder.toCaseFolded());
    std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
      // A case-sensitive compare of case-folded text orders the folders without regard to case.
      return direction * QString::compare(keys[a], keys[b], Qt::CaseSensitive) < 0;
    });
  }

  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> newRowOf(n);
  std::vector<SourceItemPtr> sorted(n);
  for (std::size_t i = 0; i < n; ++i) {
    // newRowOf maps an old row to its new row: with perm {2,0,1}, old row 2 moves to row 0, so
    // newRowOf[2] = 0.
    newRowOf[static_cast<std::size_t>(perm[i])] = static_cast<int>(i);
    sorted[i] = std::move(items_[static_cast<std::size_t>(perm[i])]);
  }
  items_ = std::move(sorted);
  // The persistent indexes still name the old rows here, and newRowOf carries each one to where
  // its row went.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& i : before)
    after.push_back(index(newRowOf[static_cast<std::size_t>(i.row())], i.column()));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<RowSpan> MergeRowSpans(std::vector<RowSpan> spans) {
  // Sorted by start, then overlapping or adjacent spans are joined: {4,5},{1,3},{8,9} becomes
  // {1,5},{8,9}.
  std::sort(spans.begin(), spans.end(),
            [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
  std::vector<RowSpan> merged;
  for (const RowSpan& s : spans) {
    if (!merged.empty() && s.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, s.last);
    else
      merged.push_back(s);
  }
  return merged;
}

std::vector<RowSpan> SelectedRowSpans(const QItemSelection& selection) {
  std::vector<RowSpan> spans;
  spans.reserve(static_cast<std::size_t>(selection.size()));
  for (const QItemSelectionRange& r : selection)
    if (r.isValid()) spans.push_back({r.top(), r.bottom()});
  return MergeRowSpans(std::move(spans));
}

int RowsInSpans(const std::vector<RowSpan>& spans) {
  int n = 0;
  // Spans are inclusive, so {2,4} counts 3 rows.
  for (const RowSpan& s : spans) n += s.last - s.first + 1;
  return n;
}

}  // namespace pelmora
