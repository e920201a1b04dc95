// The second data module: the queries of the stock details, list and report
// windows. Created right after the main data module, on its database.
#pragma once

#include "dmdata.h"
#include "quillbase.h"

namespace tarnley {

class TdmDataQueries {
 public:
  // Wires the queries to module's data sources (none when nil); they stay
  // closed until a window opens them, but for the cost report's query, which
  // opens here when there is a module.
  explicit TdmDataQueries(TdmData* module = dmData());
  ~TdmDataQueries();
  TdmDataQueries(const TdmDataQueries&) = delete;
  TdmDataQueries& operator=(const TdmDataQueries&) = delete;

  // The current stock item's cost-line totals (StockID, SumQty, SumLots); no
  // row when the item has none. Master: dsStock.
  quillbase::TQLXQuery qySumQty;
  // The current category's items for a substitution list, by product code.
  // Master: dsStockCategories.
  quillbase::TQLXQuery qyStockForList;
  quillbase::TQLXDataSource dsStockForList{&qyStockForList};

  // The report queries, read-only. The first three cover the current
  // category's items that have a supplier (master: dsStockCategories, :ID).
  // The cost report: each item with its cost lines, once without any.
  quillbase::TQLXQuery qyStock1;
  quillbase::TQLXDataSource dsStock1{&qyStock1};
  // The stock report: each item with its colours.
  quillbase::TQLXQuery qyStock2;
  quillbase::TQLXDataSource dsStock2{&qyStock2};
  // The reorder report: items whose Qty is at most their ReorderQty.
  quillbase::TQLXQuery qyStock3;
  quillbase::TQLXDataSource dsStock3{&qyStock3};
  // The cost summary per category over every cost line (Name, Lots, Qty,
  // CostPrice), and over the lines dated up to :ReportDate (a date).
  quillbase::TQLXQuery qyStock4;
  quillbase::TQLXDataSource dsStock4{&qyStock4};
  quillbase::TQLXQuery qyStock5;
  quillbase::TQLXDataSource dsStock5{&qyStock5};

 private:
  void SetReportQueries(TdmData* module);
};

// The single instance while the program runs (nil before and after).
TdmDataQueries* dmDataQueries();
void SetDmDataQueries(TdmDataQueries* module);

}  // namespace tarnley
