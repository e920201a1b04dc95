// What the tests of the stock details, list and substitution-list windows
// share: a stock database the setup helper made, both data modules started
// on it, a few rows, and helpers that answer a modal window from inside it.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>

#include "app_fixture.h"
#include "stock/dmdata.h"
#include "stock/dmdataqueries.h"
#include "ui_steps.h"

namespace tarnley::testing {

// Categories Fasteners (AB12 with no cost lines, CD34 with two lines of
// half a lot of 10 each, AB05) and Hinges (HG01); suppliers Acme and Zed;
// locations Bay A and Bay B; colour Red. CD34's stored totals match its
// lines; the others hold none.
class StockWindowsTest : public StartupTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunSetup(), 0);
    module_ = std::make_unique<TdmData>();
    SetDmData(module_.get());
    ASSERT_TRUE(module_->DataModuleCreate()) << services_.Texts().join('|').toStdString();
    for (const char* sql : {
             "INSERT INTO StockCategories VALUES (1, 'Fasteners')",
             "INSERT INTO StockCategories VALUES (2, 'Hinges')",
             "INSERT INTO Supplier (Name) VALUES ('Zed')",
             "INSERT INTO Supplier (Name) VALUES ('Acme')",
             "INSERT INTO Location (Name) VALUES ('Bay A')",
             "INSERT INTO Location (Name) VALUES ('Bay B')",
             "INSERT INTO Colours (Colour) VALUES ('Red')",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize, LocationID) "
             "VALUES (1, 'AB12', 'Brass screw', 1, 1)",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize, Qty, Lots, LocationID, ColourID) "
             "VALUES (1, 'CD34', 'Steel bolt', 10, 10, 1, 2, 1)",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize) VALUES (1, 'AB05', 'Wood screw', 2)",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize) VALUES (2, 'HG01', 'Hinge', 1)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) VALUES (2, DATE '2024-01-10', 0.5, 10, 2)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) VALUES (2, DATE '2024-02-10', 0.5, 10, 2)",
         })
      module_->QLXDatabase1.Execute(sql);
    for (quillbase::TQLXTable* table : {&module_->taStockCategories, &module_->taSupplier, &module_->taLocation,
                                        &module_->taColours, &module_->taStock, &module_->taStockCosts}) {
      table->Refresh();
      table->First();
    }
    module_->taStockCategories.First();
    queries_ = std::make_unique<TdmDataQueries>(module_.get());
    SetDmDataQueries(queries_.get());
    services_.boxes.clear();
  }
  void TearDown() override {
    SetDmDataQueries(nullptr);
    queries_.reset();
    SetDmData(nullptr);
    module_.reset();
  }

  // Puts taStock on the item with this product code.
  void GoToStock(const char* code) { ASSERT_TRUE(module_->taStock.Locate("ProductCode", {std::string(code)})); }
  static void Settle() { SettleEvents(); }
  static void AnswerModal(std::function<void(QWidget&)> answer) { AnswerNextModal(std::move(answer)); }
  // The stored values of a query's rows, each as its columns joined by '|'.
  static QStringList Stored(const QString& sql) { return ProgramRows(sql); }

  std::unique_ptr<TdmData> module_;
  std::unique_ptr<TdmDataQueries> queries_;
};

}  // namespace tarnley::testing
