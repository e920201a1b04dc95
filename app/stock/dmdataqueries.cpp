#include "dmdataqueries.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dmdata.h"

namespace tarnley {

using FT = quillbase::TQLXFieldType;

namespace {

TdmDataQueries* current_queries = nullptr;

void SetQueryLines(quillbase::TQLXQuery& query, std::initializer_list<const char*> lines,
                   quillbase::TQLXDataSource* master) {
  query.SetDatabaseName("dbTev");
  query.SetSessionName("QLXSession1");
  query.SetSQL(std::vector<std::string>(lines.begin(), lines.end()));
  query.SetReadOnly(true);
  query.SetDataSource(master);
  query.ParamByName("ID").DataType = FT::ftInteger;
}

void AddQueryField(quillbase::TQLXQuery& query, const char* name, FT type, std::int32_t size = 0) {
  query.AddField(std::make_unique<quillbase::TQLXField>(name, quillbase::TQLXFieldKind::fkData, type, size));
}

}  // namespace

TdmDataQueries* dmDataQueries() { return current_queries; }
void SetDmDataQueries(TdmDataQueries* module) { current_queries = module; }

TdmDataQueries::TdmDataQueries(TdmData* module) {
  SetQueryLines(qySumQty,
                {"SELECT StockID, Sum(Qty) as SumQty, Sum(Lots) as SumLots", "FROM", "StockCosts", "WHERE",
                 "StockID = :ID", "GROUP BY StockID"},
                module != nullptr ? &module->dsStock : nullptr);
  AddQueryField(qySumQty, "StockID", FT::ftInteger);
  AddQueryField(qySumQty, "SumQty", FT::ftFloat);
  AddQueryField(qySumQty, "SumLots", FT::ftFloat);
  SetQueryLines(qyStockForList,
                {"Select", "ID, ProductCode, Description, Colours.Colour, CoreColours.Colour  AS CoreColour", "FROM",
                 "Stock", "LEFT OUTER JOIN Colours", "ON Stock.ColourID = Colours.ID", "LEFT OUTER JOIN CoreColours",
                 "ON Stock.CoreColourID = CoreColours.ID", "WHERE", "CategoryID = :ID", "ORDER BY ProductCode"},
                module != nullptr ? &module->dsStockCategories : nullptr);
  AddQueryField(qyStockForList, "ID", FT::ftInteger);
  AddQueryField(qyStockForList, "ProductCode", FT::ftString, 20);
  AddQueryField(qyStockForList, "Description", FT::ftString, 40);
  AddQueryField(qyStockForList, "Colour", FT::ftString, 20);
  AddQueryField(qyStockForList, "CoreColour", FT::ftString, 20);
}

TdmDataQueries::~TdmDataQueries() {
  for (quillbase::TQLXQuery* query : {&qyStockForList, &qySumQty}) {
    try {
      query->Close();
      query->SetDataSource(nullptr);
    } catch (...) {
      // A module that goes cannot report.
    }
  }
  if (current_queries == this) current_queries = nullptr;
}

}  // namespace tarnley
