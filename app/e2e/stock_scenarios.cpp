// The stock itself as a user keeps it: categories and items entered in
// their windows, cost lines and the totals they make, finding items, and
// substitution lists.
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <cmath>

#include "kit/qkcomboedit.h"
#include "kit/qkdbtree.h"
#include "kit/qkfilter.h"
#include "kit/qkformat.h"
#include "kit/qklocate.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "scenario_fixture.h"
#include "stock/fmlistdefault.h"
#include "stock/fmstockdetails.h"
#include "stock/fmsubstitutionlists.h"

namespace tarnley::testing {
namespace {

using StockScenario = ScenarioTest;

// A number as a grid or footer shows it ("1,234.50") as a double.
double Shown(const QString& text) { return QLocale().toDouble(text); }

// Adds a row in a list window: Insert, the cells typed, Post.
void AddListRow(TfmListDefault& list, const std::vector<std::pair<QString, QString>>& cells) {
  list.wwDBNavigator4->Click(TQkNavButton::Insert);
  for (const auto& [field, text] : cells) TypeCell(*list.wwDBGrid1, list.wwDBGrid1->CurrentRow(), field, text);
  list.wwDBNavigator4->Click(TQkNavButton::Post);
}

TEST_F(StockScenario, ACategoryAndAnItemEnteredInTheirWindowsShowInTheTreeAndGridAndStay) {
  StartFresh(0);
  TfmOrrStock& w = Main();
  EXPECT_EQ(w.fcDBTreeView1->Texts(), QStringList());
  QStringList captions;
  AnswerNextModal([&](QWidget& modal) {
    auto& list = static_cast<TfmListDefault&>(modal);
    captions << list.windowTitle();
    AddListRow(list, {{"ID", "1"}, {"Name", "Fixings"}});
    AddListRow(list, {{"ID", "2"}, {"Name", "Paint"}});
    Snap(list);
  });
  w.sbStockCategories->click();
  AnswerNextModal([&](QWidget& modal) {
    auto& list = static_cast<TfmListDefault&>(modal);
    captions << list.windowTitle();
    AddListRow(list, {{"Name", "Pellow Trade"}});
  });
  w.sbSuppliers->click();
  EXPECT_EQ(w.fcDBTreeView1->Texts(), (QStringList{"Fixings", "Paint"}));

  // An item of Fixings: the category chosen in the tree, Insert in the main
  // window, the details typed and posted in the Stock Details window.
  w.fcDBTreeView1->SelectNode(0);
  AnswerNextModal([&](QWidget& modal) {
    auto& details = static_cast<TfmStockDetails&>(modal);
    captions << details.windowTitle();
    TQkRecordViewPanel& item = *details.wwRecordViewPanel1;
    item.TypeText("ProductCode", "fx-100");
    item.TypeText("Description", "Wall plug");
    item.TypeText("LotSize", "50");
    EXPECT_TRUE(item.ChooseLookup("SupplierName", "Pellow Trade"));
    details.wwDBNavigator2->Click(TQkNavButton::Post);
    Snap(details);
  });
  w.wwDBNavigator2->Click(TQkNavButton::Insert);
  EXPECT_EQ(captions, (QStringList{"Stock Categories", "Suppliers", "Stock Details: Fixings"}));
  EXPECT_EQ(Column(*w.wwDBGrid2, "ProductCode"), QStringList{"FX-100"});
  EXPECT_EQ(Column(*w.wwDBGrid2, "Description"), QStringList{"Wall plug"});
  w.fcDBTreeView1->SelectNode(1);
  EXPECT_EQ(w.wwDBGrid2->RowCount(), 0);

  // Started again, the program shows them as they were entered.
  ASSERT_TRUE(Restart());
  EXPECT_EQ(Main().fcDBTreeView1->Texts(), (QStringList{"Fixings", "Paint"}));
  EXPECT_EQ(Column(*Main().wwDBGrid2, "ProductCode"), QStringList{"FX-100"});
  Stop();
  EXPECT_EQ(StoredAfterwards("SELECT s.ProductCode, c.Name, p.Name, s.LotSize FROM Stock s "
                             "JOIN StockCategories c ON c.ID = s.CategoryID JOIN Supplier p ON p.ID = s.SupplierID"),
            QStringList{"FX-100|Fixings|Pellow Trade|50"});
}

TEST_F(StockScenario, CostLinesEnteredInTheDetailsGridMakeTheItemsQtyAndLots) {
  StartFresh(30);
  TfmOrrStock& w = Main();
  const QString code = Column(*w.wwDBGrid2, "ProductCode").value(0);
  const QString id = Stored("SELECT ID FROM Stock WHERE ProductCode = '" + code + "'").value(0);
  const QString lotSize = Stored("SELECT LotSize FROM Stock WHERE ID = " + id).value(0);
  const QString sums = "SELECT COUNT(*), SUM(Lots), SUM(Qty) FROM StockCosts WHERE StockID = " + id;
  const QStringList before = Stored(sums).value(0).split('|');
  ASSERT_EQ(before.size(), 3);
  const double lots = before[1].toDouble();

  // Typed as the grid shows dates.
  // Typed and shown as the user writes dates: the short date format.
  const QString today = FormatShortDate(script_.now.date());
  QStringList footers;
  AnswerNextModal([&](QWidget& modal) {
    auto& details = static_cast<TfmStockDetails&>(modal);
    TQkDBGrid& costs = *details.wwDBGrid2;
    SettleEvents();  // the footer is summed once the window shows
    footers << costs.FooterText("Lots");
    // Into the costs grid: the navigator now works on the cost lines.
    costs.View()->setFocus();
    SettleEvents();
    EXPECT_EQ(details.wwDBNavigator2->DataSource(), &Data().dsStockCosts);
    for (const char* lineLots : {"4", "-1.5"}) {  // a delivery and a return
      details.wwDBNavigator2->Click(TQkNavButton::Insert);
      TypeCell(costs, costs.CurrentRow(), "Date", today);
      TypeCell(costs, costs.CurrentRow(), "Lots", lineLots);
      TypeCell(costs, costs.CurrentRow(), "UnitCost", "2.40");
      details.wwDBNavigator2->Click(TQkNavButton::Post);
      SettleEvents();
      footers << costs.FooterText("Lots");
    }
    footers << costs.FooterText("Qty") << details.wwRecordViewPanel1->EditorText("Lots");
    Snap(details);
  });
  w.wwDBNavigator2->Click(TQkNavButton::Edit);
  ASSERT_EQ(footers.size(), 5);
  EXPECT_DOUBLE_EQ(Shown(footers[0]), lots);
  EXPECT_DOUBLE_EQ(Shown(footers[1]), lots + 4);
  EXPECT_DOUBLE_EQ(Shown(footers[2]), lots + 2.5);
  EXPECT_DOUBLE_EQ(Shown(footers[3]), (lots + 2.5) * lotSize.toDouble());
  EXPECT_DOUBLE_EQ(Shown(footers[4]), lots + 2.5);

  // The main window: the item's totals in the stock grid, the new lines on
  // top of its costs grid (newest first), each line's total cost.
  EXPECT_DOUBLE_EQ(Shown(Column(*w.wwDBGrid2, "Lots").value(0)), lots + 2.5);
  EXPECT_DOUBLE_EQ(Shown(Column(*w.wwDBGrid2, "Qty").value(0)), (lots + 2.5) * lotSize.toDouble());
  EXPECT_EQ(w.wwDBGrid1->RowCount(), before[0].toInt() + 2);
  EXPECT_EQ(Column(*w.wwDBGrid1, "Date").mid(0, 2), (QStringList{today, today}));
  QStringList newLots = Column(*w.wwDBGrid1, "Lots").mid(0, 2);
  newLots.sort();
  EXPECT_EQ(newLots, (QStringList{"-1.50", "4.00"}));
  const auto money = [](double value) {
    return (value < 0 ? QStringLiteral("-$") : QStringLiteral("$")) + QLocale().toString(std::abs(value), 'f', 2);
  };
  QStringList newCosts = Column(*w.wwDBGrid1, "TotalCost").mid(0, 2);
  newCosts.sort();
  QStringList expectedCosts = {money(4 * lotSize.toDouble() * 2.4), money(-1.5 * lotSize.toDouble() * 2.4)};
  expectedCosts.sort();
  EXPECT_EQ(newCosts, expectedCosts);
  // Stored: the item's totals are its lines' sums.
  EXPECT_EQ(Stored("SELECT s.Lots - SUM(c.Lots), s.Qty - SUM(c.Qty) FROM Stock s JOIN StockCosts c "
                   "ON c.StockID = s.ID WHERE s.ID = " + id + " GROUP BY s.Lots, s.Qty"),
            QStringList{"0|0"});
}

TEST_F(StockScenario, TheFilterNarrowsTheGridAndLocateMovesToTheItemFound) {
  StartFresh(30);
  TfmOrrStock& w = Main();
  const QStringList all = Column(*w.wwDBGrid2, "ProductCode");
  ASSERT_EQ(all.size(), 10);
  // Items of the first category whose code starts with its second item's
  // prefix, as the database finds them.
  const QString prefix = all[1].left(2);
  const QStringList expected =
      Stored("SELECT ProductCode FROM Stock WHERE CategoryID = 1 AND ProductCode LIKE '" + prefix +
             "%' ORDER BY ProductCode");
  ASSERT_LT(expected.size(), all.size());
  AnswerNextModal([&](QWidget& modal) {
    auto& filter = static_cast<TQkFilterDialog&>(modal);
    EXPECT_EQ(filter.windowTitle(), QStringLiteral("Filter Stock"));
    filter.SetCriterion("ProductCode", prefix.toLower());
    modal.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  w.wwDBNavigator3->Click(QStringLiteral("Filter"));
  EXPECT_EQ(Column(*w.wwDBGrid2, "ProductCode"), expected);
  Snap(w);
  // Clear All and OK: every item again.
  AnswerNextModal([&](QWidget& modal) {
    ClickButton(modal, QStringLiteral("Clear All"));
    modal.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  w.wwDBNavigator3->Click(QStringLiteral("Filter"));
  EXPECT_EQ(Column(*w.wwDBGrid2, "ProductCode"), all);

  // Locate: a word of the last item's description, anywhere, any case.
  const QString wanted = Column(*w.wwDBGrid2, "Description").value(9);
  const QString word = wanted.section(' ', 1, 1).toUpper();
  const int first = Column(*w.wwDBGrid2, "Description").indexOf(QRegularExpression(".*" + word + ".*",
                                                                                    QRegularExpression::CaseInsensitiveOption));
  script_.Expect(QStringLiteral("No match found"));
  AnswerNextModal([&](QWidget& modal) {
    auto& locate = static_cast<TQkLocateDialog&>(modal);
    locate.SetSearchField("Description");
    locate.SetSearchValue(word);
    ClickButton(modal, QStringLiteral("Find First"));
    EXPECT_EQ(w.wwDBGrid2->CurrentRow(), first);
    locate.SetSearchValue("no such thing");
    ClickButton(modal, QStringLiteral("Find First"));
    ClickButton(modal, QStringLiteral("Close"));
  });
  w.wwDBNavigator3->Click(QStringLiteral("Locate"));
  EXPECT_EQ(w.wwDBGrid2->CurrentRow(), first);
  EXPECT_TRUE(Column(*w.wwDBGrid2, "Description").value(first).contains(word, Qt::CaseInsensitive));
}

TEST_F(StockScenario, ASubstitutionListMadeInItsWindowShowsOnTheMainWindowsSubstitutesPage) {
  StartFresh(30);
  TfmOrrStock& w = Main();
  const QStringList codes = Column(*w.wwDBGrid2, "ProductCode");
  // Three items of the first category in no list of the demo's, each with
  // a location (the Substitutes page shows only those).
  const QStringList free = Stored(
      "SELECT ProductCode FROM Stock WHERE CategoryID = 1 AND LocationID IS NOT NULL AND ID NOT IN "
      "(SELECT StockID FROM SubstitutionItem) ORDER BY ProductCode");
  ASSERT_GE(free.size(), 3);
  const QStringList both = {free[0], free[1]};
  QStringList offered;
  AnswerNextModal([&](QWidget& modal) {
    auto& lists = static_cast<TfmSubstitutionLists&>(modal);
    lists.wwRecordViewPanel1Enter();
    lists.wwDBNavigator4->Click(TQkNavButton::Insert);
    lists.wwRecordViewPanel1->TypeText("Description", "Spare hinges");
    // Into the items grid: the list is posted, the navigator takes items.
    lists.wwDBGrid1->View()->setFocus();
    SettleEvents();
    EXPECT_EQ(lists.wwDBNavigator4->DataSource(), &Data().dsSubstitutionItem);
    for (const QString& code : both) {
      lists.wwDBNavigator4->Click(TQkNavButton::Insert);
      AnswerNextModal([&](QWidget& lookup) {
        auto& dialog = static_cast<TfmLookupStock&>(lookup);
        offered = dialog.Offered();
        dialog.ChooseRow(static_cast<int>(offered.indexOf(code)));
        dialog.accept();
      });
      lists.lcStock->ClickButton();
      lists.wwDBNavigator4->Click(TQkNavButton::Post);
    }
    Snap(lists);
  });
  w.sbSubstitutes->click();
  EXPECT_EQ(offered, codes);

  // On the Substitutes page of either item: both items of the list; of
  // an item in no list, nothing.
  for (const QString& code : both) {
    ClickRow(*w.wwDBGrid2, static_cast<int>(codes.indexOf(code)));
    EXPECT_EQ(Column(*w.wwDBGrid3, "ProductCode2"), both) << code.toStdString();
  }
  ClickRow(*w.wwDBGrid2, static_cast<int>(codes.indexOf(free[2])));
  EXPECT_EQ(w.wwDBGrid3->RowCount(), 0);
  EXPECT_EQ(Stored("SELECT s.ProductCode FROM SubstitutionList l JOIN SubstitutionItem i ON i.SubstitutionListID = l.ID "
                   "JOIN Stock s ON s.ID = i.StockID WHERE l.Description = 'Spare hinges' ORDER BY s.ProductCode"),
            both);
}

}  // namespace
}  // namespace tarnley::testing
