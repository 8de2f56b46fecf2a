/*
 * Sets up a tree view as a flat, read-only list whose selection is made of whole rows, and turns
 * unmodified Delete and Insert presses into signals. The column captions are read from and written
 * to the attached model's header data, so columns() and setColumns() return empty or do nothing
 * until a model is set.
 */
#include "app/sourcelist/source_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace pelmora {

SourceListView::SourceListView(QWidget* parent) : QTreeView(parent) {
  setObjectName("ListViewFiles");
  // No expand arrows and no expanding, so the model's rows show as a flat list.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Row heights are never measured one by one, which keeps huge lists fast.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  // A right click emits customContextMenuRequested instead of opening a default menu.
  setContextMenuPolicy(Qt::CustomContextMenu);
  setSortingEnabled(false);  // the panel sorts on a header click with its own rules
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  header()->setStretchLastSection(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  setPalette(pal);
}

QStringList SourceListView::columns() const {
  QStringList captions;
  if (!model()) return captions;
  for (int i = 0; i < model()->columnCount(); ++i)
    captions << model()->headerData(i, Qt::Horizontal).toString();
  return captions;
}

void SourceListView::setColumns(const QStringList& captions) {
  if (!model()) return;
  for (int i = 0; i < model()->columnCount() && i < captions.size(); ++i)
    model()->setHeaderData(i, Qt::Horizontal, captions[i]);
}

void SourceListView::keyPressEvent(QKeyEvent* event) {
  // Keypad Delete and Insert arrive with KeypadModifier, so they count as unmodified. With Shift
  // or Ctrl held, the keys go on to the tree view.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Delete) {
      emit deletePressed();
      return;
    }
    if (event->key() == Qt::Key_Insert) {
      emit insertPressed();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace pelmora
