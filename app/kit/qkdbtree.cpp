/*
 * Keeps a flat list of nodes and the current row of a dataset in step through one link object. A
 * reset rebuilds the nodes and a move rewrites their texts, and both end in Follow, which selects
 * the node of the current row. A choice made in the tree goes the other way, through MoveTo.
 */
#include "qkdbtree.h"

#include <QHeaderView>

#include "qkdatalink.h"
#include "qkexceptions.h"
#include "sqltext.h"

namespace tarnley {

TQkDBTreeView::TQkDBTreeView(QWidget* parent)
    : QTreeWidget(parent), link_(std::make_unique<TQkAllRowsLink>()) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
  link_->OnReset = [this] { Reload(); };
  link_->OnMoved = [this] {
    // A changed name shows at once; the node count is the same.
    following_ = true;
    for (int i = 0; i < topLevelItemCount(); ++i)
      topLevelItem(i)->setText(0, link_->TextAt(i, displayField_));
    following_ = false;
    Follow();
  };
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    // The code's own clear() and setCurrentItem() can raise this signal too; following_ keeps them
    // from moving the dataset.
    if (following_ || current == nullptr) return;
    try {
      link_->MoveTo(indexOfTopLevelItem(current));
    } catch (...) {
      ShowException(std::current_exception());
      // The move failed, so the selection goes back to the row the link reports.
      Follow();
    }
  });
}

TQkDBTreeView::~TQkDBTreeView() {
  // Both callbacks capture this, so they go before the detach, which could otherwise call into a
  // tree being destroyed.
  link_->OnReset = nullptr;
  link_->OnMoved = nullptr;
  link_->SetDataSource(nullptr);
}

quillbase::TQLXDataSource* TQkDBTreeView::DataSource() const { return link_->DataSource(); }

void TQkDBTreeView::SetDataSource(quillbase::TQLXDataSource* source) {
  link_->SetDataSource(source);
  Reload();
}

void TQkDBTreeView::SetDisplayField(const QString& field) {
  displayField_ = field;
  Reload();
}

void TQkDBTreeView::Reload() {
  following_ = true;
  clear();
  const int rows = link_->Rows();
  for (int i = 0; i < rows; ++i) {
    auto* item = new QTreeWidgetItem(this);
    const QString text = link_->TextAt(i, displayField_);
    item->setText(0, text);
    item->setToolTip(0, text);
  }
  following_ = false;
  Follow();
}

void TQkDBTreeView::Follow() {
  following_ = true;
  const int rows = topLevelItemCount();
  // Clamped to the last node: with 3 nodes and current row 5, node 2 is selected.
  setCurrentItem(rows > 0 && link_->Active() ? topLevelItem(std::min(link_->Current(), rows - 1))
                                             : nullptr);
  following_ = false;
}

QStringList TQkDBTreeView::Texts() const {
  QStringList texts;
  for (int i = 0; i < topLevelItemCount(); ++i) texts << topLevelItem(i)->text(0);
  return texts;
}

int TQkDBTreeView::CurrentNode() const { return currentItem() ? indexOfTopLevelItem(currentItem()) : -1; }

void TQkDBTreeView::SelectNode(int index) {
  if (index >= 0 && index < topLevelItemCount()) setCurrentItem(topLevelItem(index));
}

}  // namespace tarnley
