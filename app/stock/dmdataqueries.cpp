/*
 * Sets up the SQL, the typed result fields and the master links of the seven queries behind the
 * stock windows and reports. The constructor passes a query through SetQueryLines, which binds it
 * to the database and session, and then declares its fields; SetReportQueries does the same for
 * the five report queries and ends by opening the first. Queries with an :ID parameter hang on raw
 * pointers into the main data module, so that module has to stay alive until the destructor here
 * has detached them. A file-level pointer publishes the current instance, and the instance it
 * names clears it on destruction.
 */
#include "dmdataqueries.h"

#include <memory>
#include <string>
#include <vector>

#include "dmdata.h"

namespace tarnley {

using FT = quillbase::TQLXFieldType;

namespace {

// Not owned: the module belongs to whoever created it, and nothing here deletes it.
TdmDataQueries* current_queries = nullptr;

// The query's statement, one line each; an :ID takes the master's ID.
void SetQueryLines(quillbase::TQLXQuery& query, const std::vector<const char*>& lines,
                   quillbase::TQLXDataSource* master) {
  query.SetDatabaseName("dbTev");
  query.SetSessionName("QLXSession1");
  query.SetSQL(std::vector<std::string>(lines.begin(), lines.end()));
  query.SetReadOnly(true);
  query.SetDataSource(master);
  // No parameter is added by hand: the loop finds those that came with the statement, so it has to
  // follow SetSQL. Only ID is typed here; ReportDate is left to SetReportQueries.
  for (quillbase::TQLXParam& param : query.Params())
    if (param.Name == "ID") param.DataType = FT::ftInteger;
}

// The query takes ownership of the field, and the returned reference is only borrowed. Text fields
// pass their length as size; integers and floats leave it at 0.
quillbase::TQLXField& AddQueryField(quillbase::TQLXQuery& query, const char* name, FT type, std::int32_t size = 0) {
  return query.AddField(std::make_unique<quillbase::TQLXField>(name, quillbase::TQLXFieldKind::fkData, type, size));
}

// The cost summary's statement; dated adds the report date's condition.
std::vector<const char*> CostSummaryLines(bool dated) {
  // The first line is an SQL comment, which runs to the end of its line. The lines must therefore
  // stay separate entries: joined by spaces, the whole statement would be commented out.
  std::vector<const char*> lines = {"-- Query for Cost Summary Report",
                                    "SELECT StockCategories.Name, Sum(Lots) AS Lots, Sum(Qty) AS Qty,",
                                    "Sum(TotalCost) AS CostPrice",
                                    "FROM",
                                    "StockCosts",
                                    "INNER JOIN Stock",
                                    "ON StockCosts.StockID = Stock.ID",
                                    "INNER JOIN StockCategories",
                                    "ON Stock.CategoryID = StockCategories.ID"};
  // SQL wants the condition between the joins and GROUP BY, hence the push in the middle. A cost
  // line dated on the report date itself still counts; one dated the day after does not.
  if (dated) lines.push_back("WHERE StockCosts.Date <= :ReportDate");
  // Groups form by name and not by ID, so two categories of the same name would share a row. Both
  // joins are inner, so a category without cost lines gets no row at all.
  lines.push_back("GROUP BY StockCategories.Name");
  lines.push_back("ORDER BY StockCategories.Name");
  return lines;
}

}  // namespace

TdmDataQueries* dmDataQueries() { return current_queries; }
// The constructor does not register the module; its creator has to call this, and until then
// dmDataQueries returns null.
void SetDmDataQueries(TdmDataQueries* module) { current_queries = module; }

TdmDataQueries::TdmDataQueries(TdmData* module) {
  // GROUP BY is what makes an item without cost lines return no row. A bare Sum with no grouping
  // would return one row of nulls instead.
  SetQueryLines(qySumQty,
                {"SELECT StockID, Sum(Qty) as SumQty, Sum(Lots) as SumLots", "FROM", "StockCosts", "WHERE",
                 "StockID = :ID", "GROUP BY StockID"},
                module != nullptr ? &module->dsStock : nullptr);
  AddQueryField(qySumQty, "StockID", FT::ftInteger);
  AddQueryField(qySumQty, "SumQty", FT::ftFloat);
  AddQueryField(qySumQty, "SumLots", FT::ftFloat);
  // Both colour tables call their column Colour, so the alias is needed to tell the two apart. The
  // outer joins keep items that have no colour or core colour.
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
  SetReportQueries(module);
}

void TdmDataQueries::SetReportQueries(TdmData* module) {
  quillbase::TQLXDataSource* categories = module != nullptr ? &module->dsStockCategories : nullptr;
  // An item with three cost lines comes out as three rows that repeat its stock columns; an item
  // with none keeps one row with null cost columns. A missing location does not drop an item, but
  // a missing category or supplier does.
  SetQueryLines(qyStock1,
                {"-- Query for Cost report --", "SELECT Stock.*, StockCategories.Name AS StockCategoryName,",
                 "Location.Name AS LocationName, StockCosts.*,", "Supplier.Name AS SupplierName", "FROM", "Stock",
                 "INNER JOIN StockCategories", "ON Stock.CategoryID = StockCategories.ID", "INNER JOIN Supplier",
                 "ON Stock.SupplierID = Supplier.ID", "LEFT OUTER JOIN Location", "ON Stock.LocationID = Location.ID",
                 "LEFT OUTER JOIN StockCosts", "ON Stock.ID = StockCosts.StockID", "WHERE", "Stock.CategoryID = :ID",
                 "ORDER BY", "Stock.ProductCode"},
                categories);
  // The fields follow the order of the select list: stock columns, category and location names,
  // cost columns, supplier name. Change an alias there and the field name here together.
  AddStockFields(qyStock1);
  AddQueryField(qyStock1, "StockCategoryName", FT::ftString, 16);
  AddQueryField(qyStock1, "LocationName", FT::ftString, 32);
  AddStockCostFields(qyStock1, true);
  AddQueryField(qyStock1, "SupplierName", FT::ftString, 24);

  SetQueryLines(qyStock2,
                {"-- Query for Stock Report", "SELECT Stock.*, StockCategories.Name AS StockCategoryName,",
                 "Location.Name AS LocationName,", "Supplier.Name AS SupplierName,",
                 "Colours.Colour, CoreColours.Colour AS CoreColour", "FROM", "Stock", "INNER JOIN StockCategories",
                 "ON Stock.CategoryID = StockCategories.ID", "INNER JOIN Supplier", "ON Stock.SupplierID = Supplier.ID",
                 "LEFT OUTER JOIN Location", "ON Stock.LocationID = Location.ID", "LEFT OUTER JOIN Colours",
                 "ON Stock.ColourID = Colours.ID", "LEFT OUTER JOIN CoreColours", "ON Stock.CoreColourID = CoreColours.ID",
                 "WHERE", "Stock.CategoryID = :ID", "ORDER BY", "Stock.ProductCode"},
                categories);
  AddStockFields(qyStock2);
  AddQueryField(qyStock2, "StockCategoryName", FT::ftString, 16);
  AddQueryField(qyStock2, "LocationName", FT::ftString, 32);
  AddQueryField(qyStock2, "SupplierName", FT::ftString, 24);
  AddQueryField(qyStock2, "Colour", FT::ftString, 32);
  AddQueryField(qyStock2, "CoreColour", FT::ftString, 20);

  // An item exactly at its limit is listed: with ReorderQty 10, Qty 10 appears and Qty 11 does
  // not. A null in either column makes the comparison unknown, so that item is left out.
  SetQueryLines(qyStock3,
                {"-- Query for Reorder Report", "SELECT Stock.*, StockCategories.Name AS StockCategoryName,",
                 "Location.Name AS LocationName, Supplier.Name AS SupplierName", "FROM", "Stock",
                 "INNER JOIN StockCategories", "ON Stock.CategoryID = StockCategories.ID", "INNER JOIN Supplier",
                 "ON Stock.SupplierID = Supplier.ID", "LEFT OUTER JOIN Location", "ON Stock.LocationID = Location.ID",
                 "WHERE", "Stock.Qty <= Stock.ReorderQty AND", "Stock.CategoryID = :ID", "ORDER BY",
                 "Stock.ProductCode"},
                categories);
  AddStockFields(qyStock3);
  AddQueryField(qyStock3, "StockCategoryName", FT::ftString, 16);
  AddQueryField(qyStock3, "LocationName", FT::ftString, 32);
  AddQueryField(qyStock3, "SupplierName", FT::ftString, 24);

  // The two summaries differ only in the date condition, so comparing addresses picks the dated
  // statement for qyStock5. They get no master because they cover all categories at once.
  for (quillbase::TQLXQuery* summary : {&qyStock4, &qyStock5}) {
    SetQueryLines(*summary, CostSummaryLines(summary == &qyStock5), nullptr);
    AddQueryField(*summary, "Name", FT::ftString, 16);
    AddQueryField(*summary, "Lots", FT::ftFloat);
    AddQueryField(*summary, "Qty", FT::ftFloat);
    AddQueryField(*summary, "CostPrice", FT::ftFloat);
  }
  // The parameter comes with qyStock5's statement, so this has to follow the loop. Only its type
  // is set; whoever opens the query must give it a value first.
  quillbase::TQLXParam& reportDate = qyStock5.ParamByName("ReportDate");
  reportDate.DataType = FT::ftDate;
  reportDate.ParamType = quillbase::TQLXParamType::ptInput;

  // The cost report's query is the one that opens with the module.
  if (module != nullptr) qyStock1.Open();
}

TdmDataQueries::~TdmDataQueries() {
  for (quillbase::TQLXQuery* query :
       {&qyStock5, &qyStock4, &qyStock3, &qyStock2, &qyStock1, &qyStockForList, &qySumQty}) {
    // The try sits inside the loop so that one failing query does not stop the others from being
    // closed. An exception that left a destructor would end the program.
    try {
      query->Close();
      query->SetDataSource(nullptr);
    } catch (...) {
      // A module that goes cannot report.
    }
  }
  // Destroying an instance that is not the registered one must leave the registration alone.
  if (current_queries == this) current_queries = nullptr;
}

}  // namespace tarnley
