// The Stock Details window: one stock item with its cost lines. The item's
// Qty and Lots follow the sums of its cost lines: each time the cost grid's
// footer is refreshed the totals are written back into the item.
#pragma once

#include <QDialog>
#include <QPageLayout>
#include <QString>
#include <memory>

#include "quillbase.h"

class QPlainTextEdit;
class QPrinter;

namespace tarnley {

class TQkDBGrid;
class TQkDBNavigator;
class TQkFormStorage;
class TQkRecordViewPanel;

class TfmStockDetails : public QDialog {
  Q_OBJECT
 public:
  // Builds the window on dmData() and dmDataQueries() and runs FormCreate.
  explicit TfmStockDetails(QWidget* parent = nullptr);
  ~TfmStockDetails() override;

  void FormCreate();
  // Saves the layout and posts both sides; false (the failure shown) when a
  // post was refused, and the window stays.
  bool FormClose();

  // The footer totals and the write-back of Qty and Lots into the item.
  void wwDBGrid2UpdateFooter();
  void wwDBGrid2CalcCellColors(const quillbase::TQLXField& field, QColor& text, QColor& background);
  void wwRecordViewPanel1AfterCreateControl(const QString& field, QWidget& editor);
  void wwDBGrid2Enter();
  void Panel1Enter();
  void wwDBNavigator2CancelClick();
  void wwDBNavigator2DeleteClick();
  void CancelStock();
  void CancelStockCost();
  void DeleteStock();
  void DeleteStockCost();
  // A positive delta moves to the prior item, a negative one to the next.
  void FormMouseWheel(int delta);
  // F2 on the notes: the full editor "Edit Stock Notes".
  void EditNotes();
  // That editor over notes (its text editor into text), not yet shown.
  std::unique_ptr<QDialog> NotesEditor(const QString& notes, QPlainTextEdit*& text);

  // Prints notes on printer with 1.0 cm margins on every side.
  static void PrintNotes(const QString& notes, QPrinter& printer);
  static QPageLayout NotesPageLayout(const QPageLayout& page);
  // The ini file of the window's placement.
  static QString FormIniFile();

  // Whether a footer refresh is waiting for the event loop.
  bool FooterPending() const { return footerPending_; }

  QWidget* Panel1 = nullptr;
  TQkRecordViewPanel* wwRecordViewPanel1 = nullptr;
  TQkRecordViewPanel* wwRecordViewPanel4 = nullptr;
  QPlainTextEdit* wwDBRichEdit1 = nullptr;
  QWidget* Panel2 = nullptr;
  TQkDBGrid* wwDBGrid2 = nullptr;
  QWidget* Panel3 = nullptr;
  TQkDBNavigator* wwDBNavigator2 = nullptr;

 public slots:
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class CostsLink;
  void BuildItemPanel();
  void BuildCostGrid();
  void BuildNavigator();
  // Asks for a footer refresh once the current event is handled.
  void ScheduleFooter();
  void Guard(const std::function<void()>& handler);

  std::unique_ptr<CostsLink> costsLink_;
  std::unique_ptr<TQkFormStorage> storage_;
  bool footerPending_ = false;
  bool writingBack_ = false;
  bool closed_ = false;
  bool costQtyWasReadOnly_ = false;
};

}  // namespace tarnley
