/*
 * Fills an empty stock database with invented rows, drawing the varying values from one generator
 * with a fixed seed. Lookup names and categories go in first, because the stock rows refer to them
 * by number; each stock row is then followed by its cost lines, in transactions of 500 items, and
 * the substitution lists come last. The numbers used as references are worked out from insertion
 * order instead of being read back, so the tables must start empty and the order of inserts must
 * stay.
 */
#include "setup_demo.h"

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tarnley {

namespace {

using quillbase::TQLXFieldType;
using quillbase::TQLXNull;
using quillbase::TQLXParamType;
using quillbase::TQLXQuery;
using quillbase::TQLXVariant;

// The first entries are used when there are fewer categories than names, and the position gives
// the category's ID less one.
constexpr std::array kCategories = {"Hinges", "Handles", "Locks",  "Screws", "Bolts",
                                    "Brackets", "Paint", "Adhesives", "Timber", "Tools"};
constexpr std::array kSuppliers = {"Harbour Hardware", "Kestrel Fasteners", "Mayne & Sons",
                                   "Oakridge Supply", "Pellow Trade", "Westgate Metals"};
constexpr std::array kLocations = {"Aisle 1 Bay A", "Aisle 1 Bay B", "Aisle 2 Bay A", "Aisle 2 Bay B",
                                   "Aisle 3",       "Back store",    "Yard"};
constexpr std::array kColours = {"Black", "White", "Brass", "Chrome", "Red", "Green", "Grey", "Natural"};
constexpr std::array kCoreColours = {"None", "White", "Black", "Grey", "Brown"};
constexpr std::array kPrefixes = {"AB", "CK", "HX", "MP", "TR", "WZ"};
constexpr std::array kMaterials = {"Brass", "Steel", "Zinc", "Nylon", "Oak", "Pine", "Alloy"};
constexpr std::array kShapes = {"round", "square", "flat", "heavy", "light", "long", "short"};
constexpr std::array kLotSizes = {1.0, 5.0, 10.0, 12.0, 25.0, 50.0};
constexpr std::array kLotUnits = {"Box", "Pack", "Carton", "Bag"};

// std::minstd_rand is defined exactly by the standard: the same numbers on
// every machine, unlike the standard distributions.
class Numbers {
 public:
  // Gives 0 to bound - 1 and moves the engine on by one step. The bound must be above zero, as it
  // is the divisor.
  int Below(int bound) { return static_cast<int>(engine_() % static_cast<unsigned>(bound)); }

 private:
  std::minstd_rand engine_{20240307};
};

// Inserts rows through one prepared statement.
class Inserter {
 public:
  // Types are matched to the parameters by position, in the order they stand in the SQL text, and
  // are set before the statement is prepared.
  Inserter(const std::string& sql, std::vector<TQLXFieldType> types) {
    query_.SetDatabaseName("Setup");
    query_.SetSQLText(sql);
    for (std::size_t i = 0; i < types.size(); ++i) query_.Params()[i].DataType = types[i];
    query_.Prepare();
  }
  // Values take the same order as the types. A parameter left out of a shorter list would keep its
  // value from the row before.
  void Insert(const std::vector<TQLXVariant>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) query_.Params()[i].Value = values[i];
    query_.ExecSQL();
  }

 private:
  TQLXQuery query_;
};

// Table and column are joined into the SQL as quoted names, since a parameter can stand only for a
// value. The rows go in array order, which lets AddDemoData refer to a name as its array position
// plus one.
void InsertNames(quillbase::TQLXDatabase& database, const char* table, const char* column,
                 const auto& names) {
  Inserter insert(std::string("INSERT INTO \"") + table + "\" (\"" + column + "\") VALUES (:Name)",
                  {TQLXFieldType::ftString});
  (void)database;
  for (const char* name : names) insert.Insert({std::string(name)});
}

// For example, 400 is one year of 336 days and 64 days more: two months of 28 and 8 days, so
// "2024-03-09". Later offsets give later dates.
std::string DateText(int dayOffset) {
  // Days from 1 January 2023, in months of 28 days: every date exists.
  const int year = 2023 + dayOffset / 336;
  const int month = 1 + (dayOffset % 336) / 28;
  const int day = 1 + dayOffset % 28;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// A cost line kept in memory until its stock row has been inserted.
struct CostLine {
  std::string date;
  double lots;
  double unitCost;
};

}  // namespace

void AddDemoData(quillbase::TQLXDatabase& database, int items, int costsPerItem) {
  // One generator serves the whole run, so an added, removed or moved draw changes the values
  // drawn after it.
  Numbers numbers;
  InsertNames(database, "Supplier", "Name", kSuppliers);
  InsertNames(database, "Location", "Name", kLocations);
  InsertNames(database, "Colours", "Colour", kColours);
  InsertNames(database, "CoreColours", "Colour", kCoreColours);
  // One category for every ten items, from 1 up to the number of names: 35 items give 3, 5 items
  // give 1. It must not be zero, because the code below divides by it.
  const int categories = std::max(1, std::min<int>(static_cast<int>(kCategories.size()), items / 10));
  {
    // The IDs are given outright here, so that i % categories + 1 names the right category in the
    // stock rows.
    Inserter insert("INSERT INTO \"StockCategories\" (\"ID\", \"Name\") VALUES (:ID, :Name)",
                    {TQLXFieldType::ftInteger, TQLXFieldType::ftString});
    for (int c = 0; c < categories; ++c) insert.Insert({std::int64_t{c + 1}, std::string(kCategories[static_cast<std::size_t>(c)])});
  }

  Inserter stock(
      "INSERT INTO \"Stock\" (\"CategoryID\", \"SupplierID\", \"ProductCode\", \"Description\", \"Dimensions\", "
      "\"Lots\", \"LotSize\", \"LotUOM\", \"Qty\", \"UOM\", \"ReorderQty\", \"LocationID\", \"ColourID\", "
      "\"CoreColourID\", \"Notes\") VALUES (:CategoryID, :SupplierID, :ProductCode, :Description, :Dimensions, "
      ":Lots, :LotSize, :LotUOM, :Qty, :UOM, :ReorderQty, :LocationID, :ColourID, :CoreColourID, :Notes)",
      {TQLXFieldType::ftInteger, TQLXFieldType::ftInteger, TQLXFieldType::ftString, TQLXFieldType::ftString,
       TQLXFieldType::ftString, TQLXFieldType::ftFloat, TQLXFieldType::ftFloat, TQLXFieldType::ftString,
       TQLXFieldType::ftFloat, TQLXFieldType::ftString, TQLXFieldType::ftInteger, TQLXFieldType::ftInteger,
       TQLXFieldType::ftInteger, TQLXFieldType::ftInteger, TQLXFieldType::ftMemo});
  // The day is passed as text and cast by the engine, which is why its parameter is a string.
  Inserter cost(
      "INSERT INTO \"StockCosts\" (\"StockID\", \"Date\", \"Lots\", \"LotSize\", \"UnitCost\", \"UnitSell\", "
      "\"Comments\") VALUES (:StockID, CAST(:Day AS DATE), :Lots, :LotSize, :UnitCost, :UnitSell, :Comments)",
      {TQLXFieldType::ftInteger, TQLXFieldType::ftString, TQLXFieldType::ftFloat, TQLXFieldType::ftFloat,
       TQLXFieldType::ftFloat, TQLXFieldType::ftFloat, TQLXFieldType::ftString});

  const std::vector<std::string> tables = {"Stock", "StockCosts"};
  constexpr int kItemsPerTransaction = 500;
  database.StartTransaction(tables);
  for (int i = 0; i < items; ++i) {
    // The identity of a new table counts from 1 in insertion order.
    const std::int64_t stockId = i + 1;
    const double lotSize = kLotSizes[static_cast<std::size_t>(numbers.Below(kLotSizes.size()))];
    // The lines are drawn before the stock row is written, because its Lots and Qty are their
    // totals. Lines of 5, 12 and -2 lots make 15 lots; with a lot size of 10, Qty is 150.
    std::vector<CostLine> lines;
    double lots = 0;
    for (int k = 0; k < costsPerItem; ++k) {
      const bool returned = (i + k) % 23 == 22;
      const double lineLots = returned ? -(1 + numbers.Below(3)) : 1 + numbers.Below(20);
      // Line k falls on day 30k to 30k + 27, so an item's lines are in date order and no two share
      // a date. The unit cost runs from 0.50 to 49.99.
      lines.push_back({DateText(k * 30 + numbers.Below(28)), lineLots, 0.5 + numbers.Below(4950) / 100.0});
      lots += lineLots;
    }
    // The prefix changes after each round of the categories and the number is the item's own, so
    // codes do not repeat. With 10 categories, item 12 (counting from 0) becomes "CK0013".
    const std::size_t prefix = static_cast<std::size_t>((i / categories) % static_cast<int>(kPrefixes.size()));
    char code[24];
    std::snprintf(code, sizeof code, "%s%04d", kPrefixes[prefix], i + 1);
    const std::string description = std::string(kMaterials[static_cast<std::size_t>(numbers.Below(kMaterials.size()))]) +
                                     " " + kShapes[static_cast<std::size_t>(numbers.Below(kShapes.size()))] + " " +
                                     kCategories[static_cast<std::size_t>(i % categories)];
    char dimensions[24];
    std::snprintf(dimensions, sizeof dimensions, "%dx%dmm", 10 + numbers.Below(90), 5 + numbers.Below(45));
    // The values follow the order of the INSERT's parameters. LocationID (index 11) and Notes
    // (index 14) start as null and are filled below for some items.
    std::vector<TQLXVariant> row = {
        std::int64_t{i % categories + 1}, std::int64_t{1 + numbers.Below(kSuppliers.size())}, std::string(code),
        description, std::string(dimensions), lots, lotSize,
        std::string(kLotUnits[static_cast<std::size_t>(numbers.Below(kLotUnits.size()))]), lots * lotSize,
        std::string("Each"), std::int64_t{10 * (1 + numbers.Below(10))}, TQLXNull{},
        std::int64_t{1 + numbers.Below(kColours.size())}, std::int64_t{1 + numbers.Below(kCoreColours.size())},
        TQLXNull{}};
    // Every seventh item has no location: the substitutes list skips it.
    if (i % 7 != 6) row[11] = std::int64_t{1 + numbers.Below(kLocations.size())};
    if (i % 5 == 0) row[14] = std::string("Check the finish before reordering.");
    stock.Insert(row);
    // The cost lines go in after their stock row, whose number they carry. The sign of the lots
    // picks the comment, and the sell price is the cost plus 40 percent.
    for (const CostLine& line : lines)
      cost.Insert({stockId, line.date, line.lots, lotSize, line.unitCost, line.unitCost * 1.4,
                   std::string(line.lots < 0 ? "Returned" : "Delivery")});
    // Commits after every 500 items and opens the next transaction at once, so one is always open
    // for the Commit after the loop, even when the item count is a multiple of 500.
    if ((i + 1) % kItemsPerTransaction == 0) {
      database.Commit();
      database.StartTransaction(tables);
    }
  }
  database.Commit();

  // Lists of three items of one category: items i, i + categories, i + 2 * categories.
  Inserter list("INSERT INTO \"SubstitutionList\" (\"Description\") VALUES (:Description)",
                {TQLXFieldType::ftString});
  Inserter member("INSERT INTO \"SubstitutionItem\" (\"SubstitutionListID\", \"StockID\") VALUES (:List, :Stock)",
                  {TQLXFieldType::ftInteger, TQLXFieldType::ftInteger});
  // About one list per 25 items, but at least one. There are none when a category cannot supply
  // three items, which happens only below three items in all.
  const int lists = items >= 3 * categories ? std::max(1, items / 25) : 0;
  for (int l = 0; l < lists; ++l) {
    // The remainder keeps the third member, first + 2 * categories, inside the items. With 100
    // items and 10 categories, list 3 (counting from 0) starts at 90 % 80 = 10 and holds StockIDs
    // 11, 21 and 31. Lists may share items.
    const int first = (l * 3 * categories) % std::max(1, items - 2 * categories);
    char description[48];
    std::snprintf(description, sizeof description, "Alternatives %d (%s)", l + 1,
                  kCategories[static_cast<std::size_t>(first % categories)]);
    list.Insert({std::string(description)});
    for (int m = 0; m < 3; ++m) member.Insert({std::int64_t{l + 1}, std::int64_t{first + m * categories + 1}});
  }
}

}  // namespace tarnley
