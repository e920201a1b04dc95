// The second data module: the queries of the stock details, list and report
// windows. Created right after the main data module, on its database.
#pragma once

#include "dmdata.h"
#include "quillbase.h"

namespace tarnley {

class TdmDataQueries {
 public:
  // Wires the queries to module's data sources (none when nil); they stay
  // closed until a window opens them.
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
};

// The single instance while the program runs (nil before and after).
TdmDataQueries* dmDataQueries();
void SetDmDataQueries(TdmDataQueries* module);

}  // namespace tarnley
