#pragma once
// The list view of ListViewFiles: report style over a SourceListModel, several whole rows
// selectable, nothing editable. Language files set its column captions through "Columns".

#include <QStringList>
#include <QTreeView>

namespace pelmora {

class SourceListView : public QTreeView {
  Q_OBJECT
  Q_PROPERTY(QStringList Columns READ columns WRITE setColumns)
 public:
  explicit SourceListView(QWidget* parent);
  QStringList columns() const;
  // Captions from the first column on; extra captions are ignored.
  void setColumns(const QStringList& captions);

 signals:
  void deletePressed();
  void insertPressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace pelmora
