// Sub-queries and set operands as values of the local evaluator, run by their
// own query managers over a real database: scalar values (NULL without a
// row, 1011 with two), IN through a locate in the result, EXISTS, the result
// cache of an uncorrelated sub-query against the regeneration of a correlated
// one, a first-row read past a group HAVING removed, and the columns a query
// reads through its FROM items (outer columns included).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlockmgr.h"
#include "qlxlocalfilter.h"
#include "qlxqueryvalue.h"
#include "qlxrowsfile.h"
#include "qlxtablemgr.h"
#include "model_size.h"
#include "sql_setup.h"
#include "viewquery_fixture.h"

namespace qlx::subquery_test {
namespace {

// O(N, K): five outer rows. T(ID, K, Y, F) with an index on K; K 30 only in
// a row whose F is FALSE.
class SubqueryTest : public QueryFixture {
 protected:
  SubqueryTest() {
    AddTable("O", {{"N"}, {"K"}});
    AddTable("T", {{"ID"}, {"K"}, {"Y"}, {"F", DT_BOOLEAN}}, {"K"});
    for (int n = 1; n <= 5; ++n) Insert("O", {std::to_string(n), std::to_string(n * 10)});
    Insert("T", {"1", "10", "100", "TRUE"});
    Insert("T", {"2", "30", "200", "FALSE"});
    Insert("T", {"3", "20", "250", "TRUE"});
    Insert("T", {"4", "40", "400", "TRUE"});
  }

  // The value of the first sub-query of the query (nil when it has none).
  static TQLXQueryValue* FirstSubquery(Query& query) {
    std::vector<TQLXExprToken*> queries;
    CollectNodes(query.Root().Item(qiSelectList), nkQuery, queries);
    CollectNodes(query.Root().Item(qiFrom), nkQuery, queries);
    CollectNodes(query.Root().Item(qiWhere), nkQuery, queries);
    for (TQLXExprToken* node : queries)
      if (auto* value = dynamic_cast<TQLXQueryValue*>(node->Value())) return value;
    return nullptr;
  }
};

Rows Column(std::initializer_list<const char*> values) {
  Rows rows;
  for (const char* value : values) rows.push_back({value});
  return rows;
}

TEST_F(SubqueryTest, SubqueryValuesInEveryPlaceAnExpressionTakesThem) {
  const struct {
    const char* sql;
    Rows rows;
  } cases[] = {
      // A scalar sub-query without a row is NULL; one row gives its value.
      {"SELECT N, (SELECT Y FROM T WHERE Y > 1000) FROM O WHERE N = 1", {{"1", "NULL"}}},
      {"SELECT N, (SELECT MAX(Y) FROM T) FROM O WHERE N = 1", {{"1", "400"}}},
      {"SELECT N FROM O WHERE K = (SELECT K FROM T WHERE ID = 2)", Column({"3"})},
      // A comparison with an indexed column (O's key N) is answered from the
      // index with the sub-query's value; a correlated one row by row.
      {"SELECT N FROM O WHERE N = (SELECT MAX(ID) FROM T)", Column({"4"})},
      {"SELECT N FROM O WHERE N > (SELECT MIN(ID) FROM T WHERE F = FALSE)",
       Column({"3", "4", "5"})},
      {"SELECT N FROM O WHERE N BETWEEN (SELECT MIN(ID) FROM T) AND 2", Column({"1", "2"})},
      {"SELECT N FROM O WHERE N = (SELECT MAX(ID) FROM T WHERE T.ID <= O.N)",
       Column({"1", "2", "3", "4"})},
      // Several rows are fine under EXISTS, IN and NOT IN.
      {"SELECT N FROM O WHERE EXISTS (SELECT K FROM T)", Column({"1", "2", "3", "4", "5"})},
      {"SELECT N FROM O WHERE EXISTS (SELECT K FROM T WHERE K > 1000)", {}},
      {"SELECT N FROM O WHERE K IN (SELECT K FROM T)", Column({"1", "2", "3", "4"})},
      {"SELECT N FROM O WHERE K NOT IN (SELECT K FROM T)", Column({"5"})},
      // A live result restricted by a filter: the locate goes through the
      // index on K and still sees only the rows the filter keeps.
      {"SELECT N FROM O WHERE K IN (SELECT K FROM T WHERE F = TRUE)", Column({"1", "2", "4"})},
      {"SELECT N FROM O WHERE K NOT IN (SELECT K FROM T WHERE F = TRUE)", Column({"3", "5"})},
      // A row value is located member by member.
      {"SELECT N FROM O WHERE (N, K) IN (SELECT ID, K FROM T)", Column({"1", "4"})},
      // Correlated: the inner filter reads the outer row through its FROM item.
      {"SELECT N FROM O WHERE EXISTS (SELECT ID FROM T WHERE T.K = O.K AND T.F = TRUE)",
       Column({"1", "2", "4"})},
      {"SELECT N, (SELECT MAX(Y) FROM T WHERE T.K = O.K) FROM O",
       {{"1", "100"}, {"2", "250"}, {"3", "200"}, {"4", "400"}, {"5", "NULL"}}},
      // Expressions of a live sub-query result: computed as its rows are
      // read, located by their values.
      {"SELECT N, (SELECT Y + 1 FROM T WHERE T.K = O.K) FROM O",
       {{"1", "101"}, {"2", "251"}, {"3", "201"}, {"4", "401"}, {"5", "NULL"}}},
      {"SELECT N FROM O WHERE K IN (SELECT K + 10 FROM T)", Column({"2", "3", "4", "5"})},
      {"SELECT N FROM O WHERE K + 10 NOT IN (SELECT K * 1 + 10 FROM T WHERE F = TRUE)",
       Column({"3", "5"})},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// The message names the sub-query as the builder writes it, on one line and
// without plan annotations.
TEST_F(SubqueryTest, AScalarSubqueryWithTwoRowsRaisesNamingItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT N FROM O WHERE K = (SELECT K FROM T)", "(SELECT ALL \"K\" AS \"K\" FROM \"T\")"},
      {"SELECT N, (SELECT Y FROM T WHERE F = TRUE AND Y > 1) FROM O",
       "(SELECT ALL \"Y\" AS \"Y\" FROM \"T\" WHERE \"Y\" > 1 AND \"F\" = TRUE)"},
  };
  for (const auto& [sql, text] : cases) {
    std::unique_ptr<Query> query = Prepare(sql);
    try {
      query->Execute();
      ADD_FAILURE() << sql << " gave no error";
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), ecValue) << sql;
      EXPECT_EQ(error.ErrorMsg(), std::string("An error occurred with the query ") + text +
                                      " (A scalar query can only return a single value)");
    }
  }
}

// x = (SELECT MIN(K) FROM T): generated on first use, then served while T
// does not change, also when the outer query regenerates; a change of T
// makes it generate again.
TEST_F(SubqueryTest, AnUncorrelatedSubqueryIsGeneratedOnceWhileItsTableIsUnchanged) {
  std::unique_ptr<Query> query = Prepare("SELECT N FROM O WHERE K = (SELECT MIN(K) FROM T)");
  TQLXQueryValue* subquery = FirstSubquery(*query);
  ASSERT_NE(subquery, nullptr);
  EXPECT_EQ(query->Execute(), Column({"1"}));
  EXPECT_EQ(subquery->Generations(), 1);
  EXPECT_EQ(query->Execute(), Column({"1"}));
  EXPECT_EQ(subquery->Generations(), 1);

  Insert("O", {"6", "10"});
  EXPECT_EQ(query->Execute(), Column({"1", "6"}));
  EXPECT_EQ(subquery->Generations(), 1);

  Insert("T", {"5", "5", "500", "TRUE"});
  EXPECT_EQ(query->Execute(), Rows{});
  EXPECT_EQ(subquery->Generations(), 2);
}

// IN over an uncorrelated sub-query of 10^4 rows (a quarter of them under
// the sanitizers: any count over 150 still holds every outer value) reads
// those rows once per generation into its value set, however many outer rows
// probe it; a second
// execution with the sub-query's table unchanged reads none, a change makes
// one generation and one more read of the rows. NOT IN, NULLs in the result
// and a DECIMAL column probed with INTEGERs answer as the locate does.
TEST_F(SubqueryTest, InOverASubqueryReadsItsRowsOncePerGeneration) {
  const Int32 kRows = testing::ModelSize(10000);
  AddTable("S", {{"ID"}, {"V"}, {"D", DT_DECIMAL}});
  Db().StartTransaction(nullptr, -1);
  for (Int32 i = 1; i <= kRows; ++i)
    Insert("S", {std::to_string(i), i % 50 == 0 ? "NULL" : std::to_string(i * 2),
                 std::to_string(i * 3) + ".00"});
  Db().Commit(true, false);
  AddTable("Q", {{"N"}});
  Rows even, odd, thirds;
  for (Int32 n = 1; n <= 300; ++n) {
    Insert("Q", {std::to_string(n)});
    // V = 2i is NULL where i is a multiple of 50: 100, 200 and 300 are missing.
    (n % 2 == 0 && n % 100 != 0 ? even : odd).push_back({std::to_string(n)});
    if (n % 3 == 0) thirds.push_back({std::to_string(n)});
  }
  std::unique_ptr<Query> in = Prepare("SELECT N FROM Q WHERE N IN (SELECT V FROM S)");
  TQLXQueryValue* subquery = FirstSubquery(*in);
  ASSERT_NE(subquery, nullptr);
  const TQLXInSetCounters start = InSetCounters();
  EXPECT_EQ(in->Execute(), even);
  EXPECT_EQ(subquery->Generations(), 1);
  EXPECT_EQ(InSetCounters().RowsRead - start.RowsRead, static_cast<UInt64>(kRows));
  EXPECT_GE(InSetCounters().Probes - start.Probes, 290u);
  EXPECT_EQ(in->Execute(), even);
  EXPECT_EQ(InSetCounters().RowsRead - start.RowsRead, static_cast<UInt64>(kRows));
  Insert("S", {std::to_string(kRows + 1), "300", "0"});
  even.push_back({"300"});
  EXPECT_EQ(in->Execute(), even);
  EXPECT_EQ(subquery->Generations(), 2);
  EXPECT_EQ(InSetCounters().RowsRead - start.RowsRead, static_cast<UInt64>(2 * kRows + 1));
  // NOT IN passes over the NULLs of the list, as the locate does.
  odd.erase(std::remove(odd.begin(), odd.end(), Row{"300"}), odd.end());
  EXPECT_EQ(Select("SELECT N FROM Q WHERE N NOT IN (SELECT V FROM S)"), odd);
  EXPECT_EQ(Select("SELECT N FROM Q WHERE N IN (SELECT D FROM S)"), thirds);
}

// IN over a sub-query of texts, SQL in and rows out: the sub-query's rows
// are read once into the value set however many outer rows probe it (n and
// 4n), under the collation of the column that ignores case, with NULLs and
// duplicates in the result and NULLs among the tested values; a change to
// the sub-query's table between two runs of the prepared query makes one
// set more and shows in the answer.
TEST(InTextSet, ReadsTheSubqueryOncePerGenerationUnderItsCollation) {
  TempFolder folder;
  testing::SqlTestDatabase sql(folder.Path());
  sql.Execute("CREATE TABLE S (Id INTEGER PRIMARY KEY, Code VARCHAR(10) COLLATE ANSI_CI)");
  constexpr Int32 kMembers = 40;
  // Codes c0..c39 in upper case, every fifth twice, one NULL.
  for (Int32 i = 0; i < kMembers; ++i)
    sql.Execute("INSERT INTO S VALUES (" + std::to_string(i + 1) + ", 'C" + std::to_string(i) +
                "')");
  for (Int32 i = 0; i < kMembers; i += 5)
    sql.Execute("INSERT INTO S VALUES (" + std::to_string(100 + i) + ", 'C" + std::to_string(i) +
                "')");
  sql.Execute("INSERT INTO S VALUES (999, NULL)");
  const UInt64 setRows = kMembers + kMembers / 5 + 1;
  for (const Int32 n : {300, 1200}) {
    const std::string o = "O" + std::to_string(n);
    sql.Execute("CREATE TABLE " + o + " (Id INTEGER PRIMARY KEY, Code VARCHAR(10))");
    sql.Db().StartTransaction(nullptr, -1);
    // Code c<i mod 80> in lower case, every seventh NULL: half of the codes
    // are members.
    std::vector<std::vector<std::string>> in, notIn;
    for (Int32 i = 1; i <= n; ++i) {
      const bool null = i % 7 == 0;
      sql.Execute("INSERT INTO " + o + " VALUES (" + std::to_string(i) + ", " +
                  (null ? std::string("NULL") : "'c" + std::to_string(i % 80) + "'") + ")");
      if (!null) (i % 80 < kMembers ? in : notIn).push_back({std::to_string(i)});
    }
    sql.Db().Commit(true, false);
    testing::SqlStatement query(sql, "SELECT Id FROM " + o +
                                         " WHERE Code IN (SELECT Code FROM S) ORDER BY Id");
    const TQLXInSetCounters start = InSetCounters();
    query.Execute();
    EXPECT_EQ(query.Rows(), in) << n;
    EXPECT_EQ(InSetCounters().Builds - start.Builds, 1u) << n;
    EXPECT_EQ(InSetCounters().RowsRead - start.RowsRead, setRows) << n;
    EXPECT_GE(InSetCounters().Probes - start.Probes, static_cast<UInt64>(in.size() + notIn.size() - 1))
        << n;
    testing::SqlStatement negated(sql, "SELECT Id FROM " + o +
                                           " WHERE Code NOT IN (SELECT Code FROM S) ORDER BY Id");
    negated.Execute();
    EXPECT_EQ(negated.Rows(), notIn) << n;
    // A member more, and the prepared query's next run answers with it.
    sql.Execute("INSERT INTO S VALUES (998, 'C40')");
    const TQLXInSetCounters again = InSetCounters();
    query.Execute();
    std::vector<std::vector<std::string>> more;
    for (Int32 i = 1; i <= n; ++i)
      if (i % 7 != 0 && i % 80 <= kMembers) more.push_back({std::to_string(i)});
    EXPECT_EQ(query.Rows(), more) << n;
    EXPECT_EQ(InSetCounters().Builds - again.Builds, 1u) << n;
    EXPECT_EQ(InSetCounters().RowsRead - again.RowsRead, setRows + 1) << n;
    sql.Execute("DELETE FROM S WHERE Id = 998");
  }
}

// The filters of the query's one table (its WHERE conditions).
std::vector<TQLXLocalFilter*> WhereFilters(Query& query) {
  std::vector<TQLXLocalFilter*> filters;
  TQLXExprToken* table = query.Root().Item(qiFrom)->Item(0);
  for (TQLXExprToken* list : {table->Item(tiConditions), query.Root().Item(qiWhere)})
    for (Int32 i = 0; list != nullptr && i < list->Count(); ++i)
      if (auto* filter = dynamic_cast<TQLXLocalFilter*>(list->Item(i)->Filter))
        filters.push_back(filter);
  return filters;
}

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// IN over an uncorrelated sub-query tested on an integer column with an
// index walks the index once per member of the result and reads no row of
// the outer table: it visits no more keys than it finds rows, plus one per
// member (n and 4n rows). Without an index, IN and NOT IN test each row's
// integer among the members in the row's bytes. Its answers are the row scan's (the same test on C + 0, which no
// index answers) across the result's types, NULLs in the result and in the
// column, members the column's type cannot hold, fractional members, an
// empty result, NOT IN, a unique index, restrictions by another condition
// to many or to few rows, and a correlated sub-query.
TEST_F(SubqueryTest, InOverAnIndexedIntegerColumnWalksTheIndexOncePerMember) {
  // M: the members, in every exact number type; V's NULL and a member too
  // large for SMALLINT or INTEGER; a fractional DECIMAL.
  AddTable("M", {{"ID"}, {"V"}, {"S", DT_SMALLINT}, {"B", DT_BIGINT}, {"D", DT_DECIMAL}});
  const char* members[][5] = {{"1", "3", "3", "3", "3.00"},       {"2", "7", "7", "7", "7.50"},
                              {"3", "NULL", "NULL", "NULL", "NULL"}, {"4", "11", "11", "11", "11"},
                              {"5", "40000", "12", "5000000000", "12"}, {"6", "3", "3", "3", "3"}};
  for (const auto& row : members) Insert("M", {row[0], row[1], row[2], row[3], row[4]});
  for (const Int32 rows : {400, 1600}) {
    const std::string p = "P" + std::to_string(rows);
    // U is C without an index.
    AddTable(p, {{"ID"}, {"C"}, {"S", DT_SMALLINT}, {"B", DT_BIGINT}, {"U"}}, {"C", "S", "B"});
    Db().StartTransaction(nullptr, -1);
    for (Int32 i = 1; i <= rows; ++i) {
      const std::string c = i % 37 == 0 ? "NULL" : std::to_string(i % 16);
      Insert(p, {std::to_string(i), c, c, c, c});
    }
    Db().Commit(true, false);
    const std::string from = "SELECT ID FROM " + p + " WHERE ";
    // {tested column, condition after it}; the row scan tests "column + 0".
    const std::pair<const char*, const char*> cases[] = {
        {"C", "IN (SELECT V FROM M)"},
        {"C", "IN (SELECT V FROM M WHERE V > 1000000)"},
        {"C", "IN (SELECT S FROM M)"},
        {"C", "IN (SELECT B FROM M)"},
        {"C", "IN (SELECT D FROM M)"},
        {"C", "NOT IN (SELECT V FROM M)"},
        {"C", "NOT IN (SELECT V FROM M WHERE V IS NOT NULL)"},
        {"S", "IN (SELECT V FROM M)"},
        {"S", "IN (SELECT D FROM M)"},
        {"B", "IN (SELECT B FROM M)"},
        {"B", "IN (SELECT V FROM M)"},
        {"ID", "IN (SELECT V FROM M)"},
        {"ID", "IN (SELECT V FROM M) AND C > 2"},
        {"C", "IN (SELECT V FROM M) AND ID > 10"},
        {"C", "IN (SELECT V FROM M) AND ID < 3"},
        {"U", "IN (SELECT V FROM M)"},
        {"U", "IN (SELECT D FROM M)"},
        {"U", "NOT IN (SELECT V FROM M)"},
        {"U", "NOT IN (SELECT D FROM M WHERE D < 10)"},
        {"U", "NOT IN (SELECT V FROM M WHERE V > 1000000)"},
        {"U", "IN (SELECT V FROM M) AND ID < 0"},
        {"U", "IN (SELECT V FROM M) AND ID > 10"},
    };
    for (const auto& [column, condition] : cases) {
      const std::string indexed = from + column + " " + condition;
      const std::string scanned = from + column + " + 0 " + condition;
      const Rows expected = Sorted(Select(scanned));
      EXPECT_EQ(Sorted(Select(indexed)), expected) << indexed;
    }
    // Correlated: a result of its own for every row, tested row by row.
    const std::string correlated = "IN (SELECT V FROM M WHERE M.ID * 300 <= " + p + ".ID)";
    EXPECT_EQ(Sorted(Select(from + "C " + correlated)),
              Sorted(Select(from + "C + 0 " + correlated)));
    std::unique_ptr<Query> query = Prepare(from + "C IN (SELECT V FROM M)");
    const Rows found = query->Execute();
    ASSERT_FALSE(found.empty());
    UInt64 keys = 0, rowsRead = 0, evaluations = 0;
    for (TQLXLocalFilter* filter : WhereFilters(*query)) {
      keys += filter->KeysVisited();
      rowsRead += filter->RowsRead();
      if (auto* expression = dynamic_cast<TQLXExprFilter*>(filter))
        evaluations += expression->RowEvaluations();
    }
    EXPECT_EQ(rowsRead, 0u) << rows << " rows";
    EXPECT_EQ(evaluations, 0u) << rows << " rows";
    // An index entry holds a key's rows together: the keys of members 3, 7
    // and 11, at most the key past each of the four members, and the
    // entries a key's rows spill into.
    EXPECT_GE(keys, 3u) << rows << " rows";
    EXPECT_LE(keys, found.size() + 4) << rows << " rows";
  }
}

// Under EXISTS a sub-query of plain rows stops at its first row: what it
// writes does not grow with the rows its join gives (n and 4n), and the
// answers stay those of the whole result.
TEST_F(SubqueryTest, ASubqueryUnderExistsStopsAtItsFirstRow) {
  std::vector<UInt64> written;
  for (const Int32 rows : {400, 1600}) {
    const std::string a = "A" + std::to_string(rows), b = "B" + std::to_string(rows);
    AddTable(a, {{"K"}});
    AddTable(b, {{"K"}});
    Db().StartTransaction(nullptr, -1);
    for (Int32 k = 1; k <= rows; ++k) {
      Insert(a, {std::to_string(k)});
      Insert(b, {std::to_string(k)});
    }
    Db().Commit(true, false);
    const std::string join = " FROM " + a + " INNER JOIN " + b + " ON " + b + ".K = " + a + ".K";
    const UInt64 before = ResultWriteCounters().Inserts;
    EXPECT_EQ(Select("SELECT N FROM O WHERE EXISTS (SELECT " + a + ".K" + join + ")"),
              Column({"1", "2", "3", "4", "5"}));
    written.push_back(ResultWriteCounters().Inserts - before);
    EXPECT_EQ(Select("SELECT N FROM O WHERE EXISTS (SELECT " + a + ".K" + join + " WHERE " + a +
                     ".K > " + std::to_string(rows) + ")"),
              Rows{});
    // Correlated: only the outer row 5 finds K = rows.
    EXPECT_EQ(Select("SELECT N FROM O WHERE NOT EXISTS (SELECT " + a + ".K" + join + " WHERE " +
                     a + ".K + O.N > " + std::to_string(rows + 4) + ")"),
              Column({"1", "2", "3", "4"}));
  }
  EXPECT_EQ(written[0], written[1]) << "rows written at n and 4n joined rows";
  // The outer query's five rows and the sub-query's one.
  EXPECT_LE(written[1], 6u);
}

// A cached sub-query evaluated for every outer row reads its table's headers
// once per run of the outer query, not once per row: the reads do not grow
// with the outer rows (n and 4n), scalar or under IN, live or kept.
TEST_F(SubqueryTest, ACachedSubqueryReadsItsTableHeadersOncePerOuterRun) {
  const char* queries[] = {
      "SELECT N FROM O WHERE K > (SELECT AVG(K) FROM T)",
      "SELECT N FROM O WHERE K IN (SELECT K FROM T WHERE F = TRUE)",
      "SELECT N FROM O WHERE K IN (SELECT K FROM T GROUP BY K)",
  };
  std::vector<Int64> checks[std::size(queries)];
  int rows = 5;
  for (int outer : {20, 80}) {
    for (; rows < outer; ++rows) Insert("O", {std::to_string(rows + 1), std::to_string(rows)});
    for (std::size_t q = 0; q < std::size(queries); ++q) {
      std::unique_ptr<Query> query = Prepare(queries[q]);
      TQLXQueryValue* subquery = FirstSubquery(*query);
      ASSERT_NE(subquery, nullptr) << queries[q];
      query->Execute();
      EXPECT_EQ(subquery->Generations(), 1) << queries[q];
      // T's header reads over the second execution (after the first, which
      // generated the result).
      const auto headerReads = [&] {
        UInt64 reads = 0;
        for (TQLXVirtualTableManager* source : subquery->QueryManager().SourceTables())
          if (auto* table = dynamic_cast<TQLXTableManager*>(source))
            reads += table->GetRowsFile()->Statistics().HeaderReads;
        return reads;
      };
      const UInt64 before = headerReads();
      query->Execute();
      checks[q].push_back(static_cast<Int64>(headerReads() - before));
    }
  }
  for (std::size_t q = 0; q < std::size(queries); ++q) {
    EXPECT_EQ(checks[q][0], checks[q][1]) << queries[q];
    EXPECT_LE(checks[q][1], 2) << queries[q];
  }
}

TEST_F(SubqueryTest, ACorrelatedSubqueryIsGeneratedForEveryOuterRow) {
  for (const char* sql : {"SELECT N FROM O WHERE EXISTS (SELECT ID FROM T WHERE T.K = O.K)",
                          "SELECT N, (SELECT MAX(Y) FROM T WHERE T.K = O.K) FROM O"}) {
    std::unique_ptr<Query> query = Prepare(sql);
    TQLXQueryValue* subquery = FirstSubquery(*query);
    ASSERT_NE(subquery, nullptr) << sql;
    query->Execute();
    EXPECT_EQ(subquery->Generations(), 5) << sql;
  }
}

class CorrelatedTest : public SubqueryTest {
 protected:
  // Deletes table's row whose first column reads first.
  void DeleteWhereFirstIs(const std::string& table, const std::string& first) {
    auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", table, false));
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    const Int32 column = cursor->CursorColumns().GetItem(0)->GetColumn()->IndexInOwner();
    for (bool more = cursor->FirstRow(); more && cursor->SettleOnLiveRow(*row);
         more = cursor->Next()) {
      if (row->Values().Value(column).GetAsString() != first) continue;
      cursor->DeleteRow(*row);
      break;
    }
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }

  // P(ID, G, V), G indexed: two rows in group 1, one in groups 2, 3 (V
  // NULL) and 4, and one with G NULL.
  CorrelatedTest() {
    AddTable("P", {{"ID"}, {"G"}, {"V"}}, {"G"});
    for (const Row& row : std::vector<Row>{{"1", "1", "10"},
                                           {"2", "1", "30"},
                                           {"3", "2", "20"},
                                           {"4", "NULL", "50"},
                                           {"5", "3", "NULL"},
                                           {"6", "4", "5"}})
      Insert("P", row);
  }
};

// The answer changes with the outer row, the outer table being the inner
// one: a NULL outer value and a group without rows give an empty inner set,
// over which COUNT is 0 and MAX and SUM are NULL; IN meets NULLs on either
// side, NOT IN an empty set.
TEST_F(CorrelatedTest, ACorrelatedSubqueryAnswersForEachOuterRow) {
  const struct {
    const char* sql;
    Rows rows;
  } cases[] = {
      {"SELECT ID FROM P a WHERE V > (SELECT MAX(V) FROM P b WHERE b.G = a.G) - 15",
       Column({"2", "3", "6"})},
      {"SELECT ID, (SELECT COUNT(*) FROM P b WHERE b.G = a.G), "
       "(SELECT SUM(V) FROM P b WHERE b.G = a.G) FROM P a",
       {{"1", "2", "40"},
        {"2", "2", "40"},
        {"3", "1", "20"},
        {"4", "0", "NULL"},
        {"5", "1", "NULL"},
        {"6", "1", "5"}}},
      {"SELECT ID FROM P a WHERE EXISTS (SELECT ID FROM P b WHERE b.G = a.G AND b.ID <> a.ID)",
       Column({"1", "2"})},
      {"SELECT ID FROM P a WHERE NOT EXISTS (SELECT ID FROM P b WHERE b.G = a.G AND b.ID <> a.ID)",
       Column({"3", "4", "5", "6"})},
      {"SELECT ID FROM P a WHERE V IN (SELECT V + 10 FROM P b WHERE b.G = a.G - 1)", Column({"3"})},
      {"SELECT ID FROM P a WHERE ID <> 5 AND "
       "V NOT IN (SELECT V FROM P b WHERE b.G = a.G AND b.ID <> a.ID)",
       Column({"1", "2", "3", "4", "6"})},
      {"SELECT ID FROM P a WHERE G IN (SELECT G FROM P b WHERE b.V > a.V)", Column({"1"})},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// A prepared query re-run after the sub-query's table changed answers with
// its new rows, a group emptied included. The sub-query's filter is made by
// its first generation and kept: re-evaluated with each outer row's value,
// it is the one filter its cursor made after n and 4n outer rows alike.
TEST_F(CorrelatedTest, APreparedCorrelatedSubqueryKeepsItsFilterAndSeesItsTableChange) {
  AddTable("R", {{"N"}, {"G"}});
  std::vector<Int32> made;
  for (const int outer : {25, 100}) {
    Db().StartTransaction(nullptr, -1);
    for (int n = static_cast<int>(made.size()) * 25 + 1; n <= outer; ++n)
      Insert("R", {std::to_string(n), n % 5 == 0 ? "NULL" : std::to_string(n % 5)});
    Db().Commit(true, false);
    std::unique_ptr<Query> query = Prepare("SELECT N, (SELECT MAX(V) FROM P WHERE P.G = R.G) FROM R");
    TQLXQueryValue* subquery = FirstSubquery(*query);
    ASSERT_NE(subquery, nullptr);
    auto answer = [&](std::initializer_list<const char*> maxima) {
      const std::vector<const char*> byGroup(maxima);
      Rows rows;
      for (int n = 1; n <= outer; ++n)
        rows.push_back({std::to_string(n), byGroup[static_cast<std::size_t>(n % 5)]});
      return rows;
    };
    // Group 0 stands for the NULL outer value.
    EXPECT_EQ(query->Execute(), answer({"NULL", "30", "20", "NULL", "5"})) << outer;
    EXPECT_EQ(subquery->Generations(), outer);
    TQLXExprToken* condition =
        subquery->QueryNode().Item(qiFrom)->Item(0)->Item(tiConditions)->Item(0);
    ASSERT_NE(condition->Filter, nullptr);
    made.push_back(condition->Filter->Handle());

    // Group 3 gains a row, group 4 loses its only one.
    Insert("P", {std::to_string(10 + outer), "3", "70"});
    DeleteWhereFirstIs("P", "6");
    EXPECT_EQ(query->Execute(), answer({"NULL", "30", "20", "70", "NULL"})) << outer;
    EXPECT_EQ(subquery->Generations(), 2 * outer);
    EXPECT_EQ(condition->Filter->Handle(), made.back()) << outer;
    DeleteWhereFirstIs("P", std::to_string(10 + outer));
    Insert("P", {"6", "4", "5"});
  }
  EXPECT_EQ(made[0], made[1]);
}

// Each outer row empties the sub-query's private result before its next
// generation fills it. The emptying keeps the result's navigators: they are
// made by the result's open alone, at n outer rows as at 4n, where they were
// made again for every outer row; the answers, a group without rows among
// them, stay right.
TEST_F(CorrelatedTest, AnOuterRowEmptiesTheSubqueryResultKeepingItsNavigators) {
  AddTable("R", {{"N"}, {"G"}});
  std::vector<UInt64> builds;
  int rows = 0;
  for (const int outer : {25, 100}) {
    for (; rows < outer; ++rows) Insert("R", {std::to_string(rows + 1), std::to_string(rows % 5)});
    std::unique_ptr<Query> query = Prepare("SELECT N, (SELECT MAX(V) FROM P WHERE P.G = R.G) FROM R");
    TQLXQueryValue* subquery = FirstSubquery(*query);
    ASSERT_NE(subquery, nullptr);
    const char* const byGroup[] = {"NULL", "30", "20", "NULL", "5"};
    Rows expected;
    for (int n = 1; n <= outer; ++n) expected.push_back({std::to_string(n), byGroup[(n - 1) % 5]});
    EXPECT_EQ(query->Execute(), expected) << outer;
    EXPECT_EQ(subquery->Generations(), outer);
    auto* result = dynamic_cast<TQLXTableManager*>(subquery->QueryManager().ResultTableManager());
    ASSERT_NE(result, nullptr);
    builds.push_back(result->NavigatorBuilds());
  }
  EXPECT_EQ(builds[0], builds[1]);
  EXPECT_LE(builds[1], 1u);
}

// A correlated sub-query over an indexed column of its own table reads, for
// each outer row, that row's category: a few rows spread over the whole
// table. Walked through the filter's bitmap, a cache miss brings in the
// visible rows of the span it would read ahead, not every row between them:
// the rows copied into the cache stay within twice the rows the generations
// keep (the outer walk reads the same table), where they were twenty times
// as many at n rows and forty at 4n.
TEST_F(SubqueryTest, ACorrelatedSubqueryCopiesOnlyTheRowsItReadsIntoTheCache) {
  constexpr int kCategories = 50;
  for (const int rows : {1000, 4000}) {
    SCOPED_TRACE(rows);
    const std::string name = "I" + std::to_string(rows);
    AddTable(name, {{"ID"}, {"C"}, {"Q"}}, {"C"});
    std::vector<int> quantity(static_cast<std::size_t>(rows) + 1);
    std::vector<int> highest(kCategories, -1);
    Db().StartTransaction(nullptr, -1);
    for (int i = 1; i <= rows; ++i) {
      const int q = (i * 7919) % 500;
      quantity[static_cast<std::size_t>(i)] = q;
      highest[static_cast<std::size_t>(i % kCategories)] =
          std::max(highest[static_cast<std::size_t>(i % kCategories)], q);
      Insert(name, {std::to_string(i), std::to_string(i % kCategories), std::to_string(q)});
    }
    Db().Commit(true, false);
    Rows expected;
    for (int i = 1; i <= rows; ++i)
      if (quantity[static_cast<std::size_t>(i)] > highest[static_cast<std::size_t>(i % kCategories)] - 20)
        expected.push_back({std::to_string(i)});
    std::unique_ptr<Query> query = Prepare("SELECT ID FROM " + name + " i WHERE Q > (SELECT MAX(Q) FROM " +
                                           name + " j WHERE j.C = i.C) - 20");
    TQLXQueryValue* subquery = FirstSubquery(*query);
    ASSERT_NE(subquery, nullptr);
    auto* table = dynamic_cast<TQLXTableManager*>(subquery->QueryManager().SourceTables().at(0));
    ASSERT_NE(table, nullptr);
    const auto before = table->GetRowsFile()->Statistics();
    EXPECT_EQ(query->Execute(), expected);
    const auto after = table->GetRowsFile()->Statistics();
    EXPECT_EQ(subquery->Generations(), rows);
    // Every generation keeps rows / kCategories rows.
    const UInt64 kept = static_cast<UInt64>(rows) * static_cast<UInt64>(rows / kCategories);
    const UInt64 copied =
        (after.BytesCopied - before.BytesCopied) / static_cast<UInt64>(table->GetRowsFile()->GetBlockSize());
    EXPECT_GT(after.Misses - before.Misses, static_cast<UInt64>(rows)) << "the table must outgrow the cache";
    EXPECT_LE(copied, 2 * kept);
  }
}

// A correlated sub-query generated for every outer row holds its table's
// read lock for each generation: the rows it reads through the index on K
// lie scattered past what the table's cache keeps, yet its header is read
// once per outer row however many rows each generation reads (n and 4n).
class OnDiskSubqueryTest : public QueryFixture {
 public:
  void InsertRow(const std::string& table, const Row& values) { Insert(table, values); }

 protected:
  OnDiskSubqueryTest() : QueryFixture(false) {}
};

TEST_F(OnDiskSubqueryTest, ACorrelatedSubqueryChecksItsTableOncePerGenerationNotPerMiss) {
  AddTable("P", {{"N"}, {"K"}});
  for (int k = 0; k < 4; ++k) Insert("P", {std::to_string(k + 1), std::to_string(k)});
  std::vector<UInt64> perRun;
  for (int rows : {128, 512}) {
    const std::string w = "W" + std::to_string(rows);
    // Wide rows and a cache of 64 blocks: each generation's rows are mostly
    // read from disk.
    DbPeer::AddTable(Db(), w, [&](TQLXBaseTable& table) {
      for (const char* column : {"ID", "K", "Y"}) TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddColumn(table, {"Pad", DT_CHAR, ST_NONE, 1024});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + w, {"ID"});
      TableTree::AddIndex(table, "IX_K", {"K"});
      table.SetMaxRowBufferSize(64);
    });
    Db().StartTransaction(nullptr, -1);
    for (int i = 1; i <= rows; ++i)
      Insert(w, {std::to_string(i), std::to_string(i % 4), std::to_string(i)});
    Db().Commit(true, false);
    const std::string sql =
        "SELECT N, (SELECT COUNT(Y) FROM " + w + " WHERE " + w + ".K = P.K) FROM P";
    const std::string quarter = std::to_string(rows / 4);
    const Rows expected = {{"1", quarter}, {"2", quarter}, {"3", quarter}, {"4", quarter}};
    EXPECT_EQ(Select(sql), expected);
    // A second query of its own generates everything again.
    std::unique_ptr<Query> query = Prepare(sql);
    std::vector<TQLXExprToken*> nodes;
    CollectNodes(query->Root().Item(qiSelectList), nkQuery, nodes);
    ASSERT_EQ(nodes.size(), 1u);
    auto* subquery = dynamic_cast<TQLXQueryValue*>(nodes[0]->Value());
    ASSERT_NE(subquery, nullptr);
    auto* table = dynamic_cast<TQLXTableManager*>(subquery->QueryManager().SourceTables().at(0));
    ASSERT_NE(table, nullptr);
    const auto before = table->GetRowsFile()->Statistics();
    EXPECT_EQ(query->Execute(), expected);
    EXPECT_EQ(subquery->Generations(), 4);
    const auto after = table->GetRowsFile()->Statistics();
    EXPECT_GT(after.Misses - before.Misses, static_cast<UInt64>(rows / 8))
        << "the rows must be read from disk, every few rows";
    perRun.push_back(after.HeaderReads - before.HeaderReads);
  }
  // One check per outer row (four), not one per row read from disk.
  EXPECT_EQ(perRun[0], perRun[1]);
  EXPECT_LE(perRun[1], 4u);
}

// A generation holds its source's read lock from the execution's one change
// check to its end: over 10^4 wide rows and a cache of 64 blocks, nearly
// every row is a cache miss, yet the rows and index files' headers are each
// read once per execution (each such check is one lock pair), not once per
// miss.
// W(ID, K, Pad): rows of 512-byte pads under a cache of 64 blocks (unless
// cacheBytes asks for more), K = ID % 7.
void AddWideTable(OnDiskSubqueryTest& test, TQLXLocalDatabaseManager& db, int rows,
                  const std::string& name = "W", Int32 cacheBytes = 64) {
  DbPeer::AddTable(db, name, [&](TQLXBaseTable& table) {
    for (const char* column : {"ID", "K"}) TableTree::AddColumn(table, {column, DT_INTEGER});
    TableTree::AddColumn(table, {"Pad", DT_CHAR, ST_NONE, 512});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + name, {"ID"});
    table.SetMaxRowBufferSize(cacheBytes);
  });
  db.StartTransaction(nullptr, -1);
  for (int i = 1; i <= rows; ++i) test.InsertRow(name, {std::to_string(i), std::to_string(i % 7)});
  db.Commit(true, false);
}

TEST_F(OnDiskSubqueryTest, AGenerationReadsItsSourcesHeadersOnceNotPerMiss) {
  constexpr int kRows = 10000;
  AddWideTable(*this, Db(), kRows);
  for (const char* sql : {"SELECT K, COUNT(*) FROM W GROUP BY K", "SELECT DISTINCT K FROM W",
                          "SELECT ID + 1 FROM W WHERE K = 3 ORDER BY 1"}) {
    std::unique_ptr<Query> query = Prepare(sql);
    auto* table = dynamic_cast<TQLXTableManager*>(query->manager->SourceTables().at(0));
    ASSERT_NE(table, nullptr) << sql;
    const auto rowsBefore = table->GetRowsFile()->Statistics();
    const auto indexBefore = table->GetIndexFile()->Statistics();
    EXPECT_FALSE(query->Execute().empty()) << sql;
    const auto rowsAfter = table->GetRowsFile()->Statistics();
    EXPECT_GT(rowsAfter.Misses - rowsBefore.Misses, static_cast<UInt64>(kRows / 100))
        << sql << ": the rows must mostly be read from disk";
    EXPECT_EQ(rowsAfter.HeaderReads - rowsBefore.HeaderReads, 1u) << sql;
    EXPECT_LE(table->GetIndexFile()->Statistics().HeaderReads - indexBefore.HeaderReads, 1u)
        << sql;
  }
}

// A client call on a live cursor that reads many blocks (a locate that no
// index answers walks every row) checks the table's headers once, at its
// first cache miss, not at every miss.
TEST_F(OnDiskSubqueryTest, ALiveCursorChecksItsTableOncePerClientCall) {
  constexpr int kRows = 10000;
  AddWideTable(*this, Db(), kRows);
  auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "W", true));
  auto* table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
  ASSERT_NE(table, nullptr);
  TQLXMappedCursorColumns columns(cursor);
  TQLXCursorColumns& shown = cursor->CursorColumns();
  for (Int32 i = 0; i < shown.Count(); ++i)
    if (shown.GetItem(i)->Name() == "K") columns.Add(shown.GetItem(i));
  ASSERT_EQ(columns.Count(), 1);
  std::unique_ptr<TQLXContainedCursorColumnValues> values =
      TQLXContainedCursorColumnValues::Create(columns);
  (*values)[0].SetAsInteger(99);
  const auto before = table->GetRowsFile()->Statistics();
  EXPECT_FALSE(cursor->LocateRow(columns, *values, 0, false));
  const auto after = table->GetRowsFile()->Statistics();
  EXPECT_GT(after.Misses - before.Misses, static_cast<UInt64>(kRows / 100));
  EXPECT_LE(after.HeaderReads - before.HeaderReads, 1u);
  // The call's lock went with it: another check takes it again.
  EXPECT_TRUE(table->HasChanged(false).ReadLock.Taken());
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
}

// Executes query as a live result over its source, its cursor indexed or
// not, into query.cursor.
void ExecuteLive(Query& query, bool indexed) {
  query.manager->SetRequestSensitive(true);
  bool executed = false;
  query.manager->ExecuteQuery(
      {.OpenCursor = true, .Cursor = {.Indexed = indexed, .ReadOnly = true}}, "Q", executed,
      query.cursor);
}

// Executes query as a live indexed result over table name, its one source:
// that table, nil with a failure where the result is not live over it.
TQLXTableManager* ExecuteLiveOver(Query& query, const std::string& name) {
  auto* table = dynamic_cast<TQLXTableManager*>(query.manager->SourceTables().at(0));
  if (table == nullptr) {
    ADD_FAILURE() << name << " is not a table";
    return nullptr;
  }
  ExecuteLive(query, true);
  if (query.cursor == nullptr || &query.cursor->Manager() != table) {
    ADD_FAILURE() << "the result must be live over " << name;
    return nullptr;
  }
  return table;
}

// A live result whose filter keeps five rows in seven, in runs of three and
// one, is walked to its end in natural and in key order: a file read brings
// in the span an unfiltered walk reads, not only the run of visible rows it
// starts, so the rows file's reads (each with a change check when the walk
// misses the cache) stay a small share of the rows shown, at n and 4n rows.
TEST_F(OnDiskSubqueryTest, ALiveFilteredResultReadsManyVisibleRowsPerFileRead) {
  for (const bool indexed : {false, true}) {
    std::vector<UInt64> reads;
    for (const int rows : {2500, 10000}) {
      const std::string w = std::string(indexed ? "X" : "N") + std::to_string(rows);
      AddWideTable(*this, Db(), rows, w);
      std::unique_ptr<Query> query = Prepare("SELECT ID FROM " + w + " WHERE K <> 3 AND K <> 5");
      auto* table = dynamic_cast<TQLXTableManager*>(query->manager->SourceTables().at(0));
      ASSERT_NE(table, nullptr);
      const auto before = table->GetRowsFile()->Statistics();
      ExecuteLive(*query, indexed);
      ASSERT_NE(query->cursor, nullptr);
      ASSERT_EQ(&query->cursor->Manager(), table) << "the result must be live over " << w;
      const Rows shown = ReadRows(*query->cursor);
      const auto after = table->GetRowsFile()->Statistics();
      int visible = 0;
      for (int i = 1; i <= rows; ++i) visible += (i % 7 != 3 && i % 7 != 5) ? 1 : 0;
      ASSERT_EQ(shown.size(), static_cast<std::size_t>(visible)) << w;
      EXPECT_GT(after.Misses - before.Misses, static_cast<UInt64>(rows / 100))
          << w << ": the rows must be read from disk";
      EXPECT_LE(after.Reads - before.Reads, static_cast<UInt64>(visible / 4)) << w;
      EXPECT_LE(after.HeaderReads - before.HeaderReads, static_cast<UInt64>(visible / 4)) << w;
      reads.push_back(after.Reads - before.Reads);
    }
    EXPECT_LE(reads[1], 4 * reads[0] + 4) << (indexed ? "key order" : "natural order");
  }
}

// A filtered walk reads the rows the filter keeps near one another in one
// read, across the rows it leaves out between them: with every other few
// rows kept, a read per kept row (and its change check in a client call of
// its own) would be several times the reads.
TEST_F(OnDiskSubqueryTest, AFilteredWalkReadsTheKeptRowsNearOneAnotherTogether) {
  for (const int rows : {1000, 4000}) {
    SCOPED_TRACE(rows);
    const std::string name = "W" + std::to_string(rows);
    // Wide rows under a cache of 64 blocks: the walk reads from disk.
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      for (const char* column : {"ID", "K"}) TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddColumn(table, {"Pad", DT_CHAR, ST_NONE, 512});
      table.SetMaxRowBufferSize(64);
    });
    Db().StartTransaction(nullptr, -1);
    UInt64 expected = 0;
    for (int i = 1; i <= rows; ++i) {
      Insert(name, {std::to_string(i), std::to_string(i % 7)});
      if (i % 7 == 1 || i % 7 == 3 || i % 7 == 5) ++expected;
    }
    Db().Commit(true, false);
    auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", name, true));
    auto* table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
    ASSERT_NE(table, nullptr);
    // Three rows kept out of every seven, none beside another.
    cursor->ActivateFilter(cursor->CreateFilter("K = 1 OR K = 3 OR K = 5", false, false, true));
    const auto before = table->GetRowsFile()->Statistics();
    UInt64 kept = 0;
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    for (bool more = cursor->FirstRow(); more && cursor->SettleOnLiveRow(*row);
         more = cursor->Next())
      ++kept;
    const auto after = table->GetRowsFile()->Statistics();
    EXPECT_EQ(kept, expected);
    EXPECT_LE(after.Reads - before.Reads, kept / 2);
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
}

// The IDs of cursor's rows from its last back to its first.
std::vector<std::string> IdsBackward(TQLXLocalCursor& cursor) {
  std::vector<std::string> ids;
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  cursor.LastRow();
  if (cursor.GetRowNumber() == 0) return ids;
  do {
    cursor.ReadCurrentRow(*row);
    ids.push_back(ReadRow(cursor, *row).at(0));
    cursor.Prior();
  } while (!cursor.IsBOF());
  return ids;
}

// Walked in the order of an index that scatters its rows all over the file,
// a cursor used to miss the cache, and check the table's headers, at nearly
// every row. A miss now brings in the rows the walk shows next in the
// index's leaf, only those: misses and header reads stay a small share of
// the rows shown at n and 4n rows, filtered or not, within a key range or
// not. The rows come in key order both ways, on that index and on the
// primary key (whose walk follows the rows' own order).
TEST_F(OnDiskSubqueryTest, AKeyOrderWalkOverScatteredRowsMissesOncePerManyRows) {
  for (const int rows : {1000, 4000}) {
    const std::string name = "S" + std::to_string(rows);
    // Wide rows under a cache of 64 blocks; K a permutation of the rows.
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      for (const char* column : {"ID", "K"}) TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddColumn(table, {"Pad", DT_CHAR, ST_NONE, 512});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + name, {"ID"});
      TableTree::AddIndex(table, "IX_K", {"K"});
      table.SetMaxRowBufferSize(64);
    });
    std::vector<std::pair<int, int>> rowKeys;
    Db().StartTransaction(nullptr, -1);
    for (int i = 1; i <= rows; ++i) {
      rowKeys.emplace_back(i, (i * 7919) % rows);
      Insert(name, {std::to_string(i), std::to_string(rowKeys.back().second)});
    }
    Db().Commit(true, false);
    // No filter, a filter of rows spread over every key, and one of a span
    // of keys (on IX_K the cursor's key range).
    const int low = rows / 4;
    const int high = rows / 2;
    const std::vector<std::string> filters = {
        "", "ID > " + std::to_string(rows / 3),
        "K >= " + std::to_string(low) + " AND K < " + std::to_string(high)};
    for (const bool byK : {true, false}) {
      for (std::size_t f = 0; f < filters.size(); ++f) {
        const std::string& filter = filters[f];
        SCOPED_TRACE(name + (byK ? " IX_K " : " PK ") + filter);
        std::vector<std::pair<int, int>> ordered;
        for (const auto& [id, k] : rowKeys)
          if (f == 0 || (f == 1 && id > rows / 3) || (f == 2 && k >= low && k < high))
            ordered.emplace_back(byK ? k : id, id);
        std::sort(ordered.begin(), ordered.end());
        std::vector<std::string> expected;
        for (const auto& entry : ordered) expected.push_back(std::to_string(entry.second));
        // An indexed cursor whose table files were just opened.
        auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTable("", name, false, false));
        auto* table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
        ASSERT_NE(table, nullptr);
        cursor->SetActiveIndexName(byK ? "IX_K" : "PK_" + name);
        ASSERT_GE(cursor->GetActiveIndex(), 0);
        if (!filter.empty()) cursor->ActivateFilter(cursor->CreateFilter(filter, false, false, true));
        if (byK && f == 2) {
          EXPECT_TRUE(cursor->IsRangeActive());
        }
        const auto before = table->GetRowsFile()->Statistics();
        const Rows shown = ReadRows(*cursor);
        const auto after = table->GetRowsFile()->Statistics();
        std::vector<std::string> ids;
        for (const Row& row : shown) ids.push_back(row.at(0));
        EXPECT_EQ(ids, expected);
        const UInt64 bound = expected.size() / 8;
        EXPECT_GT(after.BytesRead - before.BytesRead, bound * 512)
            << "the rows must be read from disk";
        EXPECT_LE(after.Misses - before.Misses, bound);
        EXPECT_LE(after.HeaderReads - before.HeaderReads, bound);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(IdsBackward(*cursor), expected);
        Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      }
    }
  }
}

// A key range, and a filter of rows spread over every key, walked in key
// order on files through a live result over the table: a client call that
// misses the cache checks the table's files (a lock pair and the headers)
// and reads ahead the rows the walk shows next. Where the rows follow their
// keys, the read-ahead goes on past the end of the index leaf the walk
// stands on, into the leaves after it, so that the calls stepping into those
// leaves find them and their rows cached and check nothing: the checks stay
// well under one per leaf walked. A range's read-ahead stops at its leaf's
// end: at most one check a leaf. At n and 4n rows, both ways.
TEST_F(OnDiskSubqueryTest, AKeyOrderWalkChecksTheTableAtMostOncePerLeaf) {
  for (const int rows : {4000, 16000}) {
    SCOPED_TRACE(rows);
    const std::string name = "R" + std::to_string(rows);
    // A cache of about 1900 blocks: a read-ahead spans several leaves of
    // the primary key, and the walk outgrows the cache.
    AddWideTable(*this, Db(), rows, name, 1024 * 1024);
    for (const bool range : {true, false}) {
      const std::string where = range ? "ID BETWEEN 2 AND " + std::to_string(rows - 1)
                                      : "K <> 3 AND K <> 5";
      SCOPED_TRACE(where);
      std::unique_ptr<Query> query = Prepare("SELECT ID, K FROM " + name + " WHERE " + where);
      TQLXTableManager* table = ExecuteLiveOver(*query, name);
      ASSERT_NE(table, nullptr);
      const UInt64 leaves = static_cast<UInt64>(table->GetIndexFile()->GetBlockCount());
      ASSERT_GT(leaves, static_cast<UInt64>(rows / 400)) << "the walk must cross many leaves";
      std::vector<std::string> expected;
      for (int id = 1; id <= rows; ++id)
        if (range ? id > 1 && id < rows : id % 7 != 3 && id % 7 != 5)
          expected.push_back(std::to_string(id));
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        const auto before = table->GetRowsFile()->Statistics();
        const UInt64 locksBefore = ObjectLockCounters().Calls.load();
        std::vector<std::string> ids;
        if (forward) {
          for (const Row& row : ReadRows(*query->cursor)) ids.push_back(row.at(0));
        } else {
          ids = IdsBackward(*query->cursor);
          std::reverse(ids.begin(), ids.end());
        }
        const auto after = table->GetRowsFile()->Statistics();
        EXPECT_EQ(ids, expected);
        EXPECT_GT(after.Misses - before.Misses, static_cast<UInt64>(rows / 4000))
            << "the rows must be read from disk";
        // A check is one header read of each file and one lock pair. Rows
        // that follow their keys are gathered on across leaves: fewer
        // checks than leaves. A range's gather stops at its leaf's end:
        // no more than one check a leaf.
        const UInt64 checks = after.HeaderReads - before.HeaderReads;
        const UInt64 lockCalls = ObjectLockCounters().Calls.load() - locksBefore;
        EXPECT_LE(range ? checks : 2 * checks, leaves);
        EXPECT_LE(range ? lockCalls / 2 : lockCalls, leaves);
      }
    }
  }
}

// A key range walked on files through a live result over a table whose
// rows cache holds fewer rows than a leaf has keys: each leaf's rows are
// read at once, one read and one change check a leaf, not a read-ahead's
// share at a time. At n and 4n rows.
TEST_F(OnDiskSubqueryTest, AKeyRangeWalkReadsEachLeafsRowsInOneRead) {
  for (const int rows : {2000, 8000}) {
    SCOPED_TRACE(rows);
    const std::string name = "L" + std::to_string(rows);
    AddWideTable(*this, Db(), rows, name);
    std::unique_ptr<Query> query = Prepare("SELECT ID, K FROM " + name +
                                           " WHERE ID BETWEEN 2 AND " + std::to_string(rows - 1));
    TQLXTableManager* table = ExecuteLiveOver(*query, name);
    ASSERT_NE(table, nullptr);
    const UInt64 leaves = static_cast<UInt64>(table->GetIndexFile()->GetBlockCount());
    ASSERT_LT(static_cast<UInt64>(2 * table->GetRowsFile()->GetReadAheadCount()), rows / leaves)
        << "a leaf must hold the rows of more than two read-aheads";
    const auto before = table->GetRowsFile()->Statistics();
    const UInt64 locksBefore = ObjectLockCounters().Calls.load();
    const Rows shown = ReadRows(*query->cursor);
    const auto after = table->GetRowsFile()->Statistics();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(rows - 2));
    EXPECT_LE(after.Reads - before.Reads, leaves);
    EXPECT_LE((ObjectLockCounters().Calls.load() - locksBefore) / 2, leaves);
  }
}

// The groups' result rows are stored in the order groups appear; HAVING
// removes the first one afterwards, leaving a deleted slot ahead of the only
// live row; EXCEPT and INTERSECT leave such slots too.
TEST_F(SubqueryTest, AFirstRowReadPassesOverAGroupHavingRemoved) {
  AddTable("G", {{"ID"}, {"V"}});
  Insert("G", {"1", "1"});
  Insert("G", {"2", "2"});
  Insert("G", {"3", "2"});
  EXPECT_EQ(Select("SELECT N FROM O WHERE N = (SELECT V FROM G GROUP BY V HAVING COUNT(*) > 1)"),
            Column({"2"}));
  EXPECT_EQ(Select("SELECT (SELECT V FROM G GROUP BY V HAVING COUNT(*) > 1) FROM O WHERE N = 1"),
            Column({"2"}));
  EXPECT_EQ(Select("SELECT N FROM O WHERE EXISTS (SELECT V FROM G GROUP BY V HAVING COUNT(*) > 2)"),
            Rows{});
  // EXCEPT and INTERSECT delete the first two stored rows (IDs 1 and 2).
  EXPECT_EQ(Select("SELECT N FROM O WHERE N = (SELECT ID FROM G EXCEPT SELECT N FROM O WHERE N < 3)"),
            Column({"3"}));
  EXPECT_EQ(
      Select("SELECT N FROM O WHERE N = (SELECT ID FROM G INTERSECT SELECT N FROM O WHERE N > 2)"),
      Column({"3"}));
}

// The right operand of a set operation as a value: executing it brings its
// own result up to date; it has no single value.
TEST_F(SubqueryTest, ASetOperandValueKeepsItsResultAndReadsAsNull) {
  std::unique_ptr<Query> query = Prepare("SELECT N FROM O UNION SELECT K FROM T WHERE F = TRUE");
  TQLXExprToken& operand = *query->Root().Item(qiSetOperand);
  TQLXLocalContextScope scope(Evaluator(), query->manager->Context());
  Evaluator().PrepareExpr(&operand);
  auto* value = dynamic_cast<TQLXQueryManagerValue*>(operand.Value());
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(dynamic_cast<TQLXQueryValue*>(operand.Value()), nullptr);
  EXPECT_TRUE(value->Prepared());
  EXPECT_TRUE(value->Execute());
  EXPECT_TRUE(value->IsNull());
  ASSERT_NE(value->QueryManager().ResultTableManager(), nullptr);
  EXPECT_EQ(value->QueryManager().ResultTableManager()->GetRowCount(), 3);
  Evaluator().UnprepareExpr(&operand);
}

// Plain and outer columns read the current row of their FROM item's cursor;
// a column whose FROM item has no open cursor raises 1000.
TEST_F(SubqueryTest, ColumnsReadTheirFromItemsCurrentRow) {
  EXPECT_EQ(Select("SELECT O.N, T.Y FROM O, T WHERE O.K = T.K AND T.F = TRUE"),
            (Rows{{"1", "100"}, {"2", "250"}, {"4", "400"}}));

  for (const UInt8 kind : {nkColumn, nkOuterColumn}) {
    TQLXCatalogStatement statement(nullptr, &Db().Catalog());
    statement.SetText("SELECT N + 1 FROM O");
    statement.Prepare();
    TQLXExprToken& item = *statement.Root()->Item(qiSelectList)->Item(0)->Item(siExpression);
    item.Left()->Kind = kind;
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&Db());
    TQLXLocalContextScope scope(Evaluator(), context);
    Evaluator().PrepareExpr(&item);
    try {
      Evaluator().Evaluate(item);
      ADD_FAILURE() << "a column of a closed FROM item was read (kind " << Int32(kind) << ")";
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), ecCursor);
      EXPECT_EQ(error.ErrorMsg(),
                "An error occurred with the cursor O at line 1 and column 8 (An attempt was "
                "made to access a closed cursor)");
    }
    Evaluator().UnprepareExpr(&item);
  }
}

TEST_F(SubqueryTest, TheTableOfAColumnIsItsFromItemsOrTheContextsCurrentOne) {
  TQLXCatalogStatement statement(nullptr, &Db().Catalog());
  statement.SetText("SELECT N FROM O x");
  statement.Prepare();
  std::vector<TQLXExprToken*> columns;
  CollectNodes(statement.Root(), nkColumn, columns);
  ASSERT_FALSE(columns.empty());
  TQLXExprToken unbound(nkColumn, opNone);
  TQLXVirtualTable& t = DbPeer::Table(Db(), "T");

  TQLXLocalEvaluatorContext context;
  context.SetDatabaseManager(&Db());
  TQLXLocalContextScope scope(Evaluator(), context);
  EXPECT_EQ(Evaluator().FindTableForToken(*columns[0]), &DbPeer::Table(Db(), "O"));
  EXPECT_EQ(Evaluator().FindTableForToken(unbound), nullptr);
  scope.Context().CurrentTable = &t;
  EXPECT_EQ(Evaluator().FindTableForToken(unbound), &t);
  // A FROM item still names its own table.
  EXPECT_EQ(Evaluator().FindTableForToken(*columns[0]), &DbPeer::Table(Db(), "O"));
}

}  // namespace
}  // namespace qlx::subquery_test
