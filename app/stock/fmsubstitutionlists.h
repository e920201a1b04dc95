// The Substitution Lists window: a list's description above, its items
// below; an item's stock is chosen in the "Lookup Stock" dialog, which offers
// the items of the category current in the main window.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "quillbase.h"

namespace tarnley {

class TQkComboEdit;
class TQkDBGrid;
class TQkDBNavigator;
class TQkRecordViewPanel;

// The "Lookup Stock" dialog: the stock chooser query's rows, one chosen.
class TfmLookupStock : public QDialog {
  Q_OBJECT
 public:
  explicit TfmLookupStock(quillbase::TQLXDataSource& source, QWidget* parent = nullptr);
  // The product codes offered, top to bottom.
  QStringList Offered() const;
  // Makes row the chosen one.
  void ChooseRow(int row);
  TQkDBGrid* Grid() const { return grid_; }

 private:
  TQkDBGrid* grid_ = nullptr;
};

class TfmSubstitutionLists : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSubstitutionLists(QWidget* parent = nullptr);
  ~TfmSubstitutionLists() override;

  void FormCreate();
  void wwDBGrid1Enter();
  void wwRecordViewPanel1Enter();
  // Posts the list, then the item; false (the failure shown) when a post was
  // refused, and the window stays.
  bool FormClose();
  void FormDestroy();
  // The lookup's dialog: the chosen stock item's ID goes into StockID.
  void lcStockCustomDlg();

  TQkRecordViewPanel* wwRecordViewPanel1 = nullptr;
  TQkDBGrid* wwDBGrid1 = nullptr;
  TQkDBNavigator* wwDBNavigator4 = nullptr;
  TQkDBNavigator* wwDBNavigator1 = nullptr;
  TQkComboEdit* lcStock = nullptr;

 public slots:
  void done(int result) override;

 private:
  class StockLink;
  void Guard(const std::function<void()>& handler);
  void ShowCurrentStock();
  std::unique_ptr<StockLink> stockLink_;
  bool closed_ = false;
  bool destroyed_ = false;
};

}  // namespace tarnley
