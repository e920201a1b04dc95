// A one-level data-aware tree: one node per row of the dataset, showing one
// field. The current row follows the selected node and the other way.
#pragma once

#include <QString>
#include <QTreeWidget>
#include <memory>

#include "quillbase.h"

namespace tarnley {

class TQkAllRowsLink;

class TQkDBTreeView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TQkDBTreeView(QWidget* parent = nullptr);
  ~TQkDBTreeView() override;

  quillbase::TQLXDataSource* DataSource() const;
  void SetDataSource(quillbase::TQLXDataSource* source);
  const QString& DisplayField() const { return displayField_; }
  void SetDisplayField(const QString& field);

  // The node texts and the selected node (-1 when none).
  QStringList Texts() const;
  int CurrentNode() const;
  // Selects a node as the user would (the dataset follows).
  void SelectNode(int index);

 private:
  void Reload();
  void Follow();

  std::unique_ptr<TQkAllRowsLink> link_;
  QString displayField_;
  bool following_ = false;
};

}  // namespace tarnley
