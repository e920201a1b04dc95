// The Stock Details window over the stock database: the footer totals and
// their write-back, a new item, the product code's capitals, the wheel, the
// deletes and the notes.
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTableView>
#include <QWheelEvent>

#include "kit/qkgrid.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "stock/fmstockdetails.h"
#include "stockwindows_fixture.h"

namespace tarnley::testing {
namespace {

// Opens the window on items of a stock database, drives it through its panel, grid and navigator,
// and checks what the editors show, what state the tables are in and what SQL finds stored. The
// window and the tests share the data module's taStock and taStockCosts, so a test can also change
// a table directly and see the window follow. Footer sums and their write-back run from the event
// queue: a test that changes cost lines calls Settle, or closes the window, before it reads the
// totals. TearDown drops the window before the module it works on.
class StockDetailsTest : public StockWindowsTest {
 protected:
  // Opens the window on the item with code and lets its footer refresh.
  TfmStockDetails& Open(const char* code) {
    // The ASSERT inside GoToStock returns from GoToStock alone. With an unknown code the test is
    // marked failed, but the window still opens, on whichever item is then current.
    GoToStock(code);
    return OpenOnCurrent();
  }
  // Opens the window on the item taStock is on, which may be one still being inserted. The
  // returned reference dies with window_, so it must not be used after a reset.
  TfmStockDetails& OpenOnCurrent() {
    // The new window is built before the assignment destroys an old one. Tests that reopen
    // therefore reset window_ first, so that two windows do not share the tables.
    window_ = std::make_unique<TfmStockDetails>();
    window_->show();
    Settle();
    return *window_;
  }
  QString Footer(const char* field) const { return window_->wwDBGrid2->FooterText(QString::fromLatin1(field)); }
  // The stored Qty and Lots of the item with code.
  QString Totals(const char* code) {
    // One matching row comes back as a single string such as 35|3.5; a comma would appear only
    // between rows. No match gives an empty string.
    return Stored(QStringLiteral("SELECT Qty, Lots FROM Stock WHERE ProductCode = '%1'").arg(code)).join(',');
  }
  // Counts the item's posts from now on.
  void CountStockPosts() {
    // The handler writes to this fixture and cannot outlive it, since TearDown destroys the
    // module, and taStock with it, while the fixture still exists.
    module_->taStock.SetEvent(quillbase::TQLXDataSetEvent::AfterPost, [this](quillbase::TQLXBaseDataSet&) { ++posts_; });
  }
  // Adds a line to the current item, giving only a date and the lots. The quantity follows from
  // the lot size: 2.5 lots on CD34, at 10 a lot, add 25. A negative value takes lots away.
  void AddCostLine(double lots) {
    quillbase::TQLXTable& costs = module_->taStockCosts;
    costs.Append();
    costs.FieldByName("Date").SetAsString("2024-03-01");
    costs.FieldByName("Lots").SetAsFloat(lots);
    costs.Post();
  }
  void TearDown() override {
    // Must come before the base TearDown, which destroys the data module. Left to the destructor,
    // the window would outlive the tables it shows.
    window_.reset();
    StockWindowsTest::TearDown();
  }

  std::unique_ptr<TfmStockDetails> window_;
  int posts_ = 0;
};

TEST_F(StockDetailsTest, TheFooterShowsTheSumsAndTheItemStoresThem) {
  // No cost lines: zeros shown, and zeros stored where there was nothing.
  TfmStockDetails& window = Open("AB12");
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Stock Details: Fasteners"));
  EXPECT_EQ(Footer("Date"), QStringLiteral("Total:"));
  EXPECT_EQ(Footer("Qty"), QStringLiteral("0.00"));
  EXPECT_EQ(Footer("Lots"), QStringLiteral("0.00"));
  // The item was inserted without Qty and Lots, so these zeros come from the write-back made while
  // the window opened.
  EXPECT_EQ(Totals("AB12"), QStringLiteral("0|0"));
  window_.reset();

  // Lines summing to 1 lot; one of 2.5 lots more.
  Open("CD34");
  EXPECT_EQ(Footer("Lots"), QStringLiteral("1.00"));
  AddCostLine(2.5);
  Settle();
  EXPECT_EQ(Footer("Lots"), QStringLiteral("3.50"));
  // Three lines add up here: 0.5 + 0.5 + 2.5 = 3.5 lots, and at 10 a lot 5 + 5 + 25 = 35.
  EXPECT_EQ(Footer("Qty"), QStringLiteral("35.00"));
  EXPECT_EQ(Totals("CD34"), QStringLiteral("35|3.5"));
  // The panel shows the written-back value as well, with two decimals like the footer, though the
  // stored number reads 3.5.
  EXPECT_EQ(window_->wwRecordViewPanel1->EditorText("Lots"), QStringLiteral("3.50"));
}

TEST_F(StockDetailsTest, AFooterRefreshPostsTheItemAtMostOnceAndOnlyWhenTheSumsDiffer) {
  // Counting starts before the window opens, so a post made by the first footer refresh would be
  // seen too.
  CountStockPosts();
  Open("CD34");  // stored totals already match
  EXPECT_EQ(posts_, 0);
  window_->wwDBGrid2UpdateFooter();
  EXPECT_EQ(posts_, 0);
  // Lots fall from 1 to 0.5 and Qty from 10 to 5, a difference that calls for exactly one post.
  AddCostLine(-0.5);
  Settle();
  EXPECT_EQ(posts_, 1);
  EXPECT_EQ(Totals("CD34"), QStringLiteral("5|0.5"));
  // The write-back's own post asked for no second one.
  EXPECT_FALSE(window_->FooterPending());
  // A pending change of the user's is posted with the totals.
  module_->taStock.Edit();
  // taStock is already being edited when the refresh comes. The totals join that edit, so the
  // count goes from 1 to 2 and not to 3, and the new description is stored together with 0.5 + 1 =
  // 1.5 lots.
  module_->taStock.FieldByName("Description").SetAsString("Long bolt");
  AddCostLine(1);
  Settle();
  EXPECT_EQ(posts_, 2);
  EXPECT_EQ(Stored("SELECT Description, Lots FROM Stock WHERE ID = 2").join(','), QStringLiteral("Long bolt|1.5"));
}

TEST_F(StockDetailsTest, ANewItemIsNotWrittenBackAndCancelClosesWithNoRow) {
  CountStockPosts();
  module_->taStock.Insert();
  TfmStockDetails& window = OpenOnCurrent();
  // Opening ran a footer refresh on the unposted item. Writing totals back would have posted it
  // half filled, so it must still be in insert state.
  EXPECT_EQ(module_->taStock.State(), quillbase::TQLXDataSetState::dsInsert);
  EXPECT_EQ(posts_, 0);
  window.wwDBNavigator2->Click(TQkNavButton::Cancel);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), QDialog::Rejected);
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM Stock"), QStringList{"4"});

  // Cancel on an item being edited only discards the change.
  window_.reset();
  TfmStockDetails& again = Open("AB05");
  again.wwRecordViewPanel1->TypeText("Description", "Changed");
  EXPECT_EQ(module_->taStock.State(), quillbase::TQLXDataSetState::dsEdit);
  again.wwDBNavigator2->Click(TQkNavButton::Cancel);
  EXPECT_TRUE(again.isVisible());
  EXPECT_EQ(again.wwRecordViewPanel1->EditorText("Description"), QStringLiteral("Wood screw"));
}

TEST_F(StockDetailsTest, AProductCodeTypedInLowerCaseIsStoredInCapitals) {
  module_->taStock.Insert();
  TfmStockDetails& window = OpenOnCurrent();
  window.wwRecordViewPanel1->TypeText("ProductCode", "ab-12");
  EXPECT_EQ(window.wwRecordViewPanel1->EditorText("ProductCode"), QStringLiteral("AB-12"));
  // Zed was inserted before Acme, so the stored SupplierID below is 1 although Zed comes second by
  // name.
  ASSERT_TRUE(window.wwRecordViewPanel1->ChooseLookup("SupplierName", "Zed"));
  window.wwDBNavigator2->Click(TQkNavButton::Post);
  // The fixture's four items hold IDs 1 to 4, so ID > 4 picks out the new one.
  EXPECT_EQ(Stored("SELECT ProductCode, CategoryID, SupplierID FROM Stock WHERE ID > 4"), QStringList{"AB-12|1|1"});
  // Once posted, the new item's totals are written too.
  Settle();
  EXPECT_EQ(Totals("AB-12"), QStringLiteral("0|0"));
}

TEST_F(StockDetailsTest, TheWheelMovesThroughAllItemsAndStopsAtTheEnds) {
  TfmStockDetails& window = Open("AB05");
  // Sends one notch of the wheel, 120 in Qt's units, and returns the code of the item taStock is
  // then on. A negative delta asks for the next item, a positive one for the previous. sendEvent
  // delivers at once, so no Settle is needed.
  const auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.wwDBGrid2->View()->viewport(), &event);
    return FromEngineText(module_->taStock.FieldByName("ProductCode").AsString());
  };
  EXPECT_EQ(wheel(-120), QStringLiteral("HG01"));  // the next item, of another category
  EXPECT_EQ(wheel(-120), QStringLiteral("HG01"));  // the last stays
  EXPECT_EQ(wheel(120), QStringLiteral("AB05"));
  EXPECT_EQ(window.wwRecordViewPanel1->EditorText("ProductCode"), QStringLiteral("AB05"));
  // AB12 was inserted first, and the table runs in that order. By product code AB05 would come
  // first.
  module_->taStock.First();
  EXPECT_EQ(wheel(120), QStringLiteral("AB12"));
}

TEST_F(StockDetailsTest, DeletesAskAndAnItemWithCostLinesStays) {
  TfmStockDetails& window = Open("CD34");
  services_.answers = {BoxAnswer::Yes};
  window.wwDBNavigator2->Click(TQkNavButton::Delete);
  EXPECT_EQ(services_.Texts(), (QStringList{"Delete stock item: CD34",
                                            "Stock has associated stock cost items - cannot delete."}));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM Stock WHERE ID = 2"), QStringList{"1"});

  // On the cost side the delete removes a line, and the totals follow.
  services_.boxes.clear();
  window.wwDBGrid2->View()->setFocus();
  // The enter handler is called directly, so the navigator turns to the cost lines even if no
  // focus event arrives.
  window.wwDBGrid2Enter();
  // The answers are used in turn: No keeps the line on the first click, Yes removes it on the
  // second. Both lines hold 0.5 lots of 10, so 5 and 0.5 remain whichever one goes.
  services_.answers = {BoxAnswer::No, BoxAnswer::Yes};
  window.wwDBNavigator2->Click(TQkNavButton::Delete);
  window.wwDBNavigator2->Click(TQkNavButton::Delete);
  Settle();
  EXPECT_EQ(services_.Texts(), (QStringList{"Delete stock cost item", "Delete stock cost item"}));
  EXPECT_EQ(window.wwDBGrid2->RowCount(), 1);
  EXPECT_EQ(Totals("CD34"), QStringLiteral("5|0.5"));

  // An item without lines goes, and so does the window.
  window_.reset();
  services_.boxes.clear();
  TfmStockDetails& other = Open("AB05");
  services_.answers = {BoxAnswer::Yes};
  other.wwDBNavigator2->Click(TQkNavButton::Delete);
  EXPECT_FALSE(other.isVisible());
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM Stock WHERE ProductCode = 'AB05'"), QStringList{"0"});
}

TEST_F(StockDetailsTest, ClosingPostsBothSides) {
  TfmStockDetails& window = Open("AB12");
  window.wwRecordViewPanel1->TypeText("Description", "Brass screw 12mm");
  // Post is not clicked: closing has to store the typed description by itself.
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(Stored("SELECT Description FROM Stock WHERE ID = 1"), QStringList{"Brass screw 12mm"});
  window_.reset();

  TfmStockDetails& again = Open("AB12");
  AddCostLine(1);
  // The new line is reopened and left in edit state, with no Settle since it was added. Closing
  // must post the comment and also bring the totals up to date: 1 lot of 1 gives 1|1.
  module_->taStockCosts.Edit();
  module_->taStockCosts.FieldByName("Comments").SetAsString("late");
  again.close();
  EXPECT_EQ(Stored("SELECT Comments FROM StockCosts WHERE StockID = 1"), QStringList{"late"});
  EXPECT_EQ(Totals("AB12"), QStringLiteral("1|1"));
}

TEST_F(StockDetailsTest, NotesArePlainTextEditedWithF2AndPrintedWithCentimetreMargins) {
  TfmStockDetails& window = Open("AB12");
  QString caption;
  // Queued before F2 is sent, because sendEvent does not return until the editor is closed. The
  // answer runs inside that call, so caption is still alive when it is written.
  AnswerModal([&](QWidget& editor) {
    caption = editor.windowTitle();
    editor.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("Keep dry\nSecond line"));
    static_cast<QDialog&>(editor).accept();
  });
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(window.wwDBRichEdit1, &f2);
  EXPECT_EQ(caption, QStringLiteral("Edit Stock Notes"));
  EXPECT_EQ(window.wwDBRichEdit1->toPlainText(), QStringLiteral("Keep dry\nSecond line"));
  window.close();
  EXPECT_EQ(Stored("SELECT Notes FROM Stock WHERE ID = 1"), QStringList{"Keep dry\nSecond line"});

  const QString pdf = Path(QStringLiteral("notes.pdf"));
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  // PrintNotes is static and works on the caller's printer, so the margins it set can be read back
  // afterwards. 10 mm is the one centimetre wanted, and 0.01 allows for unit conversion.
  TfmStockDetails::PrintNotes(QStringLiteral("Keep dry"), printer);
  const QMarginsF margins = printer.pageLayout().margins(QPageLayout::Millimeter);
  EXPECT_NEAR(margins.left(), 10.0, 0.01);
  EXPECT_NEAR(margins.top(), 10.0, 0.01);
  EXPECT_NEAR(margins.right(), 10.0, 0.01);
  EXPECT_NEAR(margins.bottom(), 10.0, 0.01);
  EXPECT_GT(QFile(pdf).size(), 0);
}

TEST_F(StockDetailsTest, TheNavigatorFollowsTheSideLastEnteredAndLeavingASidePostsIt) {
  TfmStockDetails& window = Open("CD34");
  window.wwRecordViewPanel1->TypeText("Dimensions", "M8");
  // Entering the grid means leaving the panel, so this one call must both post the typed
  // dimensions and hand the navigator to the cost lines.
  window.wwDBGrid2Enter();
  EXPECT_EQ(window.wwDBNavigator2->DataSource(), &module_->dsStockCosts);
  EXPECT_EQ(Stored("SELECT Dimensions FROM Stock WHERE ID = 2"), QStringList{"M8"});
  module_->taStockCosts.Edit();
  module_->taStockCosts.FieldByName("Comments").SetAsString("checked");
  window.Panel1Enter();
  EXPECT_EQ(window.wwDBNavigator2->DataSource(), &module_->dsStock);
  EXPECT_EQ(module_->taStockCosts.State(), quillbase::TQLXDataSetState::dsBrowse);
  // The database computes a line's Qty: the grid cannot write it.
  EXPECT_TRUE(module_->taStockCosts.FieldByName("Qty").ReadOnly());
}

TEST_F(StockDetailsTest, TextTheDatabaseCannotStoreIsRefusedAndStaysInTheEditors) {
  TfmStockDetails& window = Open("AB12");
  TQkRecordViewPanel& panel = *window.wwRecordViewPanel1;
  // The second letter occurs three times and the third twice, yet the refusal names each character
  // once, in order of first appearance. The digit and the spaces can be stored and go unmentioned.
  const QString description = QString::fromUtf8("\u041c\u043e\u043b\u043e\u043a\u043e 1 \u043b");
  panel.TypeText("ProductCode", QString::fromUtf8("\u0436\u044c-12"));
  panel.TypeText("Description", description);
  // The code was typed in small letters, but the refusal shows capitals, because the panel had
  // already converted it.
  const QString refusal =
      QStringLiteral("The record was not saved: the database stores only Western European (Windows-1252) "
                     "characters, and \"Product Code\" holds %1; \"Description\" holds %2. Change or remove them, "
                     "or cancel the edit.")
          .arg(QString::fromUtf8("\u0416, \u042c"), QString::fromUtf8("\u041c, \u043e, \u043b, \u043a"));
  // Posted, then on closing the window: refused both times, and the window stays.
  window.wwDBNavigator2->Click(TQkNavButton::Post);
  window.close();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(services_.Texts(), (QStringList{refusal, refusal}));
  EXPECT_EQ(Stored("SELECT ProductCode, Description FROM Stock WHERE ID = 1"), QStringList{"AB12|Brass screw"});
  // A refused post leaves the item in edit state, so the typed text can still be corrected or
  // cancelled.
  EXPECT_EQ(module_->taStock.State(), quillbase::TQLXDataSetState::dsEdit);
  EXPECT_EQ(panel.EditorText("ProductCode"), QString::fromUtf8("\u0416\u042c-12"));
  EXPECT_EQ(panel.EditorText("Description"), description);

  // Corrected into Western European letters, the item is stored as typed.
  services_.boxes.clear();
  panel.TypeText("ProductCode", QStringLiteral("AB12"));
  // These letters lie outside ASCII but inside Windows-1252, which has the euro sign as well. The
  // escape takes exactly four digits, so the 5 after the euro sign is plain text.
  panel.TypeText("Description", QString::fromUtf8("Cr\u00e8me br\u00fbl\u00e9e \u20ac5 Stra\u00dfe"));
  window.wwDBNavigator2->Click(TQkNavButton::Post);
  EXPECT_EQ(services_.Texts(), QStringList());
  EXPECT_EQ(Stored("SELECT Description FROM Stock WHERE ID = 1"),
            QStringList{QString::fromUtf8("Cr\u00e8me br\u00fbl\u00e9e \u20ac5 Stra\u00dfe")});
}

}  // namespace
}  // namespace tarnley::testing
