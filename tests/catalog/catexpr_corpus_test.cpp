// The compiler's validation corpus (tests/sql/validate_corpus) run a second
// time, against the stock schema built in a real catalog, with the goldens
// the fake catalog's run wrote.
//
// Every case must succeed or fail as it does against the fake, with the same
// error (code, position and message), and must leave nothing behind: no
// catalog read of another database open once the references are released,
// no derived table's temporary view once the tree is freed.
//
// A successful case's dump must equal the golden but for two differences
// the real catalog has by design:
//   - every real table and result table (a derived table's view) has a
//     hidden row-id column in front, which only the fake's Stock table has,
//     so a column of any other table binds to a number one higher;
//   - a derived table's temporary view is named after its alias plus a
//     number drawn from a process-wide counter, the fake's from its own.
// Lines may differ only so.
//
// A second test checks that the real stock schema is the fake's: every table
// and view expands to the same typed columns, and the routines answer the
// same types.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../sql/corpus_files.h"
#include "fake_catalog.h"
#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxparser.h"
#include "qlxvalidate.h"
#include "real_stock_catalog.h"

namespace qlx {
namespace {

using namespace testing_corpus;
using testing_catalog::RealStockCatalog;
using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;
using testing_catalog::TStockCatalogExpr;

// The flags of the fake's corpus run.
constexpr TQLXParseFlags kQueryFlags = testing_catalog::kFakeQueryFlags;

fs::path CorpusFolder() {
  return fs::path(QLX_SQL_TESTS_DIR) / "validate_corpus";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line with a derived table's view name numbered 0.
std::string WithoutDerivedNumber(const std::string& line) {
  static const std::regex derived(R"(^(.*nkTableReference op=\d+\(DERIVED-TABLE\) name="\D*)\d+")");
  return std::regex_replace(line, derived, "$010\"", std::regex_constants::format_first_only);
}

// Empty when the real dump equals the fake's golden but for column numbers
// one higher (the row-id column) and derived tables' view numbers; else the
// first line that differs otherwise.
std::string CompareWithGolden(const std::string& real, const std::string& golden) {
  const std::vector<std::string> got = Lines(real);
  const std::vector<std::string> expected = Lines(golden);
  if (got.size() != expected.size())
    return std::to_string(got.size()) + " lines, the golden has " + std::to_string(expected.size());
  static const std::regex column(R"(^(\s*\S*\s?nkColumn .* number=)(-?\d+)( .*|)$)");
  for (size_t i = 0; i < got.size(); ++i) {
    if (WithoutDerivedNumber(got[i]) == WithoutDerivedNumber(expected[i])) continue;
    std::smatch g;
    std::smatch e;
    const bool shifted = std::regex_match(got[i], g, column) &&
                         std::regex_match(expected[i], e, column) && g[1] == e[1] && g[3] == e[3] &&
                         std::stoi(g[2]) == std::stoi(e[2]) + 1;
    if (!shifted)
      return "line " + std::to_string(i + 1) + ":\n  got      " + got[i] + "\n  expected " +
             expected[i];
  }
  return std::string();
}

class CatalogExprCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CatalogExprCorpusTest, MatchesFakeCatalogGolden) {
  const fs::path base = CorpusFolder() / GetParam();
  TCorpusCase corpusCase = ReadCase(ReadFile(fs::path(base).concat(".sql")));
  if (!corpusCase.HasEntry) corpusCase.Entry = TQLXParseEntry::Query;
  if (!corpusCase.HasFlags) corpusCase.Flags = kQueryFlags;

  RealStockCatalog stock;
  TQLXExprValidater validater(true);
  bool isError = false;
  std::string actual;
  {
    TStockCatalogExpr expr(stock, &validater, corpusCase.Entry, corpusCase.Flags,
                           ParseEntryDescription(corpusCase.Entry));
    expr.SetText(corpusCase.Text);
    actual = PrepareForGolden(expr, isError);
    EXPECT_EQ(stock.Root().OpenCatalogReads(), "");
  }
  EXPECT_EQ(stock.Leftovers(), "");
  EXPECT_EQ(validater.CurrentExpr(), nullptr);

  const fs::path golden = fs::path(base).concat(isError ? ".error" : ".tree");
  ASSERT_TRUE(fs::exists(golden)) << "the fake catalog's run " << (isError ? "succeeds" : "fails")
                                  << "; here:\n"
                                  << actual;
  if (isError)
    EXPECT_EQ(actual, ReadFile(golden));
  else
    EXPECT_EQ(CompareWithGolden(actual, ReadFile(golden)), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, CatalogExprCorpusTest,
                         ::testing::ValuesIn(CorpusCases(CorpusFolder())), CaseName);

// The typed select items of a validated query, one line each: "name type
// subtype length scale collation". An interval's subtype (its qualifier) is
// left out: the fake's interval columns have none, a real one always has.
std::string SelectItemTypes(const TQLXExprToken* query) {
  std::string types;
  const TQLXExprToken* list = query ? query->Item(qiSelectList) : nullptr;
  for (Int32 i = 0; list && i < list->Count(); ++i) {
    const TQLXExprToken& item = *list->Item(i);
    if (item.Hidden) continue;
    const bool interval =
        item.DataType() == DT_YEARMONTH_INTERVAL || item.DataType() == DT_DAYTIME_INTERVAL;
    types += item.CorrelationName + " " + std::to_string(item.DataType()) + " " +
             (interval ? std::string("-") : std::to_string(item.SubType())) + " " +
             std::to_string(item.Length()) + " " + std::to_string(item.Scale()) + " " +
             std::to_string(item.Collation) + "\n";
  }
  return types;
}

TEST(RealStockCatalogTest, TypesColumnsAndRoutinesAsTheFake) {
  std::unique_ptr<TFakeCatalog> fake = TFakeCatalog::Stock();
  RealStockCatalog stock;
  TQLXExprParser parser;
  TQLXExprValidater validater(true);
  std::vector<std::string> queries = {
      "SELECT Twice(1) AS t, LotValue(2, 1.5) AS v FROM Stock",
      "SELECT Description FROM StockCodes WHERE Description CONTAINS 'drill'",
  };
  for (const auto& table : fake->Home().Default().Tables)
    queries.push_back("SELECT * FROM " + table->Name);
  queries.push_back("SELECT * FROM Archive.Stock");
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    std::string expected;
    {
      TFakeCatalogExpr expr(parser, *fake, &validater, TQLXParseEntry::Query, kQueryFlags, "query");
      expr.SetText(query);
      expr.Prepare();
      expected = SelectItemTypes(expr.Root());
      expr.ReleaseReferences();
    }
    TStockCatalogExpr expr(stock, &validater, TQLXParseEntry::Query, kQueryFlags, "query");
    expr.SetText(query);
    expr.Prepare();
    EXPECT_EQ(SelectItemTypes(expr.Root()), expected);
    expr.ReleaseReferences();
  }
  EXPECT_EQ(stock.Leftovers(), "");
}

TEST(RealStockCatalogTest, ViewsUpdatableAsTheFake) {
  RealStockCatalog stock;
  auto* codes = dynamic_cast<TQLXView*>(stock.Home().FindTableOrView(
      *stock.Home().DefaultSchema(), "StockCodes", false, true, nullptr));
  auto* totals = dynamic_cast<TQLXView*>(stock.Home().FindTableOrView(
      *stock.Home().DefaultSchema(), "StockTotals", false, true, nullptr));
  ASSERT_TRUE(codes && totals);
  EXPECT_TRUE(codes->Updateable());
  EXPECT_FALSE(totals->Updateable());
}

}  // namespace
}  // namespace qlx
