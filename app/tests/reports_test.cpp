// The report queries, the template chooser, the report window and the
// Reports button, on the stock windows' database with suppliers and cost
// lines added.
#include <gtest/gtest.h>

#include <QStringList>
#include <QWidget>

#include "stockwindows_fixture.h"

namespace tarnley::testing {
namespace {

// The stock windows' rows plus: suppliers on AB12 and CD34 (Fasteners) and
// HG01 (Hinges), none on AB05; CD34's Qty equals its ReorderQty; cost lines
// on CD34 dated 31 March and 1 April 2024 and on HG01 dated 15 March 2024.
class ReportsTest : public StockWindowsTest {
 protected:
  void SetUp() override {
    StockWindowsTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* sql : {
             "UPDATE Stock SET SupplierID = 1 WHERE ProductCode IN ('AB12', 'CD34')",
             "UPDATE Stock SET SupplierID = 2, Qty = 3, ReorderQty = 5 WHERE ProductCode = 'HG01'",
             "UPDATE Stock SET ReorderQty = 10 WHERE ProductCode = 'CD34'",
             "UPDATE Stock SET Qty = 1, ReorderQty = 9 WHERE ProductCode = 'AB05'",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost, UnitSell) "
             "VALUES (2, DATE '2024-03-31', 2, 10, 3, 4.5)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) VALUES (2, DATE '2024-04-01', 1, 10, 7)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) VALUES (4, DATE '2024-03-15', 4, 1, 2.5)",
         })
      module_->QLXDatabase1.Execute(sql);
  }

  // The rows of an open query: the named fields' texts joined by '|'.
  static QStringList Read(quillbase::TQLXQuery& query, const QStringList& fields) {
    QStringList rows;
    for (query.First(); !query.Eof(); query.Next()) {
      QStringList values;
      for (const QString& field : fields) values << FromEngineText(query.FieldByName(ToEngineText(field)).AsString());
      rows << values.join(QLatin1Char('|'));
    }
    return rows;
  }
  // Reopens query on the current category and reads it.
  static QStringList Reopen(quillbase::TQLXQuery& query, const QStringList& fields) {
    query.Close();
    query.Open();
    return Read(query, fields);
  }
};

TEST_F(ReportsTest, TheItemReportsCoverTheCurrentCategorysItemsWithASupplier) {
  // The cost report opened with the module; AB12 has no cost lines and is
  // there once, AB05 has no supplier.
  ASSERT_TRUE(queries_->qyStock1.Active());
  const QStringList costFields{"ProductCode", "StockCategoryName", "LocationName", "SupplierName", "Date", "Lots1",
                               "UnitCost", "UnitSell", "TotalCost"};
  EXPECT_EQ(Reopen(queries_->qyStock1, costFields),
            (QStringList{"AB12|Fasteners|Bay A|Zed|||||", "CD34|Fasteners|Bay B|Zed|2024-01-10|0.5|2||10",
                         "CD34|Fasteners|Bay B|Zed|2024-02-10|0.5|2||10",
                         "CD34|Fasteners|Bay B|Zed|2024-03-31|2|3|4.5|60",
                         "CD34|Fasteners|Bay B|Zed|2024-04-01|1|7||70"}));
  EXPECT_EQ(Reopen(queries_->qyStock2, {"ProductCode", "SupplierName", "LocationName", "Colour", "CoreColour"}),
            (QStringList{"AB12|Zed|Bay A||", "CD34|Zed|Bay B|Red|"}));
  // CD34's Qty equals its ReorderQty; AB05 is below its own but has no supplier.
  EXPECT_EQ(Reopen(queries_->qyStock3, {"ProductCode", "Qty", "ReorderQty", "SupplierName"}),
            (QStringList{"CD34|10|10|Zed"}));
  EXPECT_EQ(queries_->qyStock3.FieldByName("Qty").DisplayText(), "10.00");

  module_->taStockCategories.Last();
  EXPECT_EQ(Reopen(queries_->qyStock1, {"ProductCode", "SupplierName", "Qty1"}), (QStringList{"HG01|Acme|4"}));
  EXPECT_EQ(Reopen(queries_->qyStock3, {"ProductCode"}), (QStringList{"HG01"}));
}

TEST_F(ReportsTest, TheCostSummariesEqualPlainSums) {
  const QStringList fields{"Name", "Lots", "Qty", "CostPrice"};
  quillbase::TQLXQuery& all = queries_->qyStock4;
  all.Open();
  EXPECT_EQ(Read(all, fields), (QStringList{"Fasteners|4|40|150", "Hinges|4|4|10"}));
  EXPECT_EQ(Read(all, fields),
            Stored("SELECT c.Name, Sum(s.Lots), Sum(s.Qty), Sum(s.TotalCost) FROM StockCosts s, Stock t, "
                   "StockCategories c WHERE s.StockID = t.ID AND t.CategoryID = c.ID GROUP BY c.Name ORDER BY c.Name"));
  // Up to and including the day.
  quillbase::TQLXQuery& dated = queries_->qyStock5;
  const auto upTo = [&](const char* day) {
    dated.Close();
    dated.ParamByName("ReportDate").Value = std::string(day);
    dated.Open();
    return Read(dated, fields);
  };
  EXPECT_EQ(upTo("2024-03-31"), (QStringList{"Fasteners|3|30|80", "Hinges|4|4|10"}));
  EXPECT_EQ(upTo("2024-03-30"), (QStringList{"Fasteners|1|10|20", "Hinges|4|4|10"}));
  EXPECT_EQ(upTo("2024-01-09"), QStringList{});
}

}  // namespace
}  // namespace tarnley::testing
