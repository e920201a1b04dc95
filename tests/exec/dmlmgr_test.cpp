// INSERT, UPDATE and DELETE through their execution managers, over real
// tables: the statements compiled from SQL text, the rows read back through
// SELECT. Plan texts are compared byte for byte with golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qlxdmlmgr.h"
#include "qlxerror.h"
#include "qlxlocalsession.h"
#include "qlxlockmgr.h"
#include "qlxlocalstmtmgr.h"
#include "qlxos.h"
#include "qlxparser.h"
#include "qlxtable.h"
#include "qlxtablefile.h"
#include "comma_locale.h"
#include "plan_golden.h"
#include "query_fixture.h"

namespace qlx::query_test {
namespace {

// A statement text that may hold `?` markers anywhere a client's prepared
// statement may.
class ParamStatement : public TQLXCatalogStatement {
 public:
  using TQLXCatalogStatement::TQLXCatalogStatement;
  TQLXExprTokenPtr Parse() override {
    TQLXExprParser* parser = BeginParse();
    return parser != nullptr ? parser->ParseStatement(pfSchemaQualifier | pfQualifiedNames |
                                                      pfQueries | pfParameters)
                             : nullptr;
  }
};

// One compiled INSERT, UPDATE or DELETE and its manager.
class Dml {
 public:
  Dml(TQLXLocalDatabaseManager& db, TQLXLocalExprEvaluator& evaluator, const std::string& sql)
      : evaluator_(evaluator), statement_(nullptr, &db.Catalog()) {
    statement_.SetText(sql);
    statement_.Prepare();
    TQLXLocalContextScope scope(evaluator, DatabaseContext(db));
    TQLXExprToken* root = statement_.Root();
    switch (root->Op) {
      case sqInsert:
        manager_ = std::make_unique<TQLXInsertManager>(evaluator, root);
        break;
      case sqUpdate:
        manager_ = std::make_unique<TQLXUpdateManager>(evaluator, root);
        break;
      default:
        manager_ = std::make_unique<TQLXDeleteManager>(evaluator, root);
        break;
    }
    manager_->Prepare();
  }
  ~Dml() {
    manager_.reset();
    TQLXLocalEvaluatorContext context;
    TQLXLocalContextScope scope(evaluator_, context);
    evaluator_.UnprepareExpr(statement_.Root());
  }

  TQLXDmlManager& Manager() { return *manager_; }
  // The value of the statement's i-th `?` parameter.
  TQLXValue& Param(Int32 i) {
    return *statement_.Root()->Item(stQuery)->Item(qiParameters)->Item(i)->Value();
  }
  // Executes; answers whether the run completed.
  bool Run(bool plan = false) {
    manager_->SetPlanRequested(plan);
    return manager_->Execute();
  }
  Int32 Rows() const { return manager_->RowsAffected(); }

 private:
  TQLXLocalExprEvaluator& evaluator_;
  ParamStatement statement_;
  std::unique_ptr<TQLXDmlManager> manager_;
};

class DmlTest : public QueryFixture {
 protected:
  std::unique_ptr<Dml> Statement(const std::string& sql) {
    return std::make_unique<Dml>(Db(), Evaluator(), sql);
  }
  // Runs sql once; the rows it affected.
  Int32 Run(const std::string& sql) {
    auto statement = Statement(sql);
    statement->Run();
    return statement->Rows();
  }
  // The rows of a SELECT as "a,b;c,d".
  std::string Select(const std::string& sql) {
    auto q = Compile(sql);
    q->Run();
    return q->Text();
  }
  TQLXTableManager& Manager(const std::string& table) {
    return Db().TableManagers().GetTableManager(DbPeer::Table(Db(), table));
  }
  // A table of n rows (K = i, or scattered: a permutation of 0 to n - 1
  // unrelated to the rows' order; C = i % 5), its manager held open: how
  // much counted (a rows-file statistic) grows by a DELETE of a fifth of the
  // rows beyond a DELETE that finds none, per deleted row.
  struct TDeleteCost {
    double perRow = 0;
    Int32 cacheBlocks = 0;
  };
  enum class TCountedFile { Rows, Index };
  enum class TKeyOrder { Rows, Scattered };
  TDeleteCost DeleteAFifth(Int32 n, UInt64 TQLXTableFileManager::TStatistics::*counted,
                           bool hitsToo = false, TCountedFile file = TCountedFile::Rows,
                           TKeyOrder order = TKeyOrder::Rows) {
    const std::string table =
        std::string(order == TKeyOrder::Rows ? "D" : "DS") + std::to_string(n);
    AddTable(table, {"K", "C"}, {"K"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 i = 0; i < n; ++i) {
      const Int32 key = order == TKeyOrder::Rows ? i : static_cast<Int32>((Int64{i} * 7919) % n);
      rows.push_back({key, i % 5});
    }
    Fill(table, rows);
    TQLXTableManager& manager = Manager(table);
    // Every block the passes ask of the file is read from it: no stored
    // pages answer the second pass for the first.
    manager.Session().PageBudget()->Limit = 0;
    manager.Open(true);
    const auto& statistics = file == TCountedFile::Rows ? manager.GetRowsFile()->Statistics()
                                                        : manager.GetIndexFile()->Statistics();
    auto count = [&] {
      return statistics.*counted + (hitsToo ? statistics.Hits : 0);
    };
    auto growth = [&](const std::string& sql, Int32 expected) {
      const UInt64 before = count();
      EXPECT_EQ(Run(sql), expected) << sql;
      return count() - before;
    };
    TDeleteCost cost;
    cost.cacheBlocks = manager.GetRowsFile()->Capacity();
    const UInt64 none = growth("DELETE FROM " + table + " WHERE C = 7", 0);
    const UInt64 fifth = growth("DELETE FROM " + table + " WHERE C = 2", n / 5);
    // The scattered rows' blocks were flushed in runs across those between.
    bool damaged = false;
    EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged);
    manager.Close(false, true, true);
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(C) FROM " + table),
              std::to_string(n - n / 5) + "," + std::to_string(n / 5 * 8));
    cost.perRow = static_cast<double>(fifth - none) / (n / 5);
    return cost;
  }
};

// ----- INSERT -------------------------------------------------------------------------------------

TEST_F(DmlTest, InsertValuesInsertsEveryRowAndCountsThem) {
  AddTable("T", {"A", "B"});
  auto insert = Statement("INSERT INTO T (A, B) VALUES (1, 2), (3, 4)");
  EXPECT_TRUE(insert->Run());
  EXPECT_EQ(insert->Rows(), 2);
  EXPECT_EQ(Select("SELECT A, B FROM T ORDER BY A"), "1,2;3,4");
  // A second execution of the same statement inserts again.
  EXPECT_TRUE(insert->Run());
  EXPECT_EQ(insert->Rows(), 2);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), "4");
  // A manager run without Prepare prepares itself.
  {
    TQLXCatalogStatement statement(nullptr, &Db().Catalog());
    statement.SetText("INSERT INTO T (A) VALUES (9)");
    statement.Prepare();
    TQLXLocalContextScope scope(Evaluator(), DatabaseContext(Db()));
    {
      TQLXInsertManager unprepared(Evaluator(), statement.Root());
      EXPECT_TRUE(unprepared.Execute());
      EXPECT_EQ(unprepared.RowsAffected(), 1);
    }
    Evaluator().UnprepareExpr(statement.Root());
  }
  // Columns not listed are NULL; the list order decides which gets what.
  EXPECT_EQ(Run("INSERT INTO T (B) VALUES (7 * 2)"), 1);
  EXPECT_EQ(Select("SELECT A, B FROM T WHERE B = 14"), "NULL,14");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T WHERE A = 9"), "1");
}

TEST_F(DmlTest, InsertSelectIntoItsOwnTableExactlyDoublesItDeletedRowsIncluded) {
  AddTable("T", {"A", "B"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 1; i <= 300; ++i) rows.push_back({i, i % 3});
  Fill("T", rows);
  // Deleted slots among the live rows: a live view of the table being
  // filled would reuse them, or read the new rows back.
  EXPECT_EQ(Run("DELETE FROM T WHERE B = 0"), 100);
  auto copy = Statement("INSERT INTO T SELECT * FROM T");
  EXPECT_TRUE(copy->Run());
  EXPECT_EQ(copy->Rows(), 200);
  EXPECT_FALSE(static_cast<TQLXInsertManager&>(copy->Manager()).Query()->Sensitive());
  EXPECT_EQ(Select("SELECT COUNT(*), COUNT(DISTINCT A), SUM(A) FROM T"),
            std::to_string(400) + ",200," + std::to_string(2 * (45150 - 3 * 5050)));
  EXPECT_EQ(Select("SELECT A FROM T GROUP BY A HAVING COUNT(*) <> 2"), "");
  // Again: the copy reads the table as it stands now.
  EXPECT_TRUE(copy->Run());
  EXPECT_EQ(copy->Rows(), 400);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), "800");
}

TEST_F(DmlTest, InsertSelectFromAnotherTableConvertsAndMapsColumnsByPosition) {
  AddTable("S", {"A", "B"});
  AddTable("T", {"X", "Y"});
  Fill("S", {{1, 10}, {2, 20}, {3, 30}});
  auto copy = Statement("INSERT INTO T (Y, X) SELECT A, B FROM S WHERE A > 1");
  EXPECT_TRUE(copy->Run());
  EXPECT_EQ(copy->Rows(), 2);
  EXPECT_EQ(Select("SELECT X, Y FROM T ORDER BY X"), "20,2;30,3");
}

TEST_F(DmlTest, AnInOutParameterOfARowReceivesTheGeneratedIdentity) {
  DbPeer::AddTable(Db(), "T", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"ID", DT_INTEGER})->SetIdentity(true);
    TableTree::AddColumn(table, {"X", DT_INTEGER});
  });
  auto insert = Statement("INSERT INTO T (ID, X) VALUES (?, ?)");
  ASSERT_TRUE(insert->Manager().HasParams());
  // A number given for the identity is replaced as well: the parameter
  // receives the generated one, not the number it gave.
  for (Int32 x : {10, 20, 30}) {
    if (x == 30) {
      insert->Param(0).SetAsInteger(1000);
    } else {
      insert->Param(0).SetNull(true);
    }
    insert->Param(1).SetAsInteger(x);
    ASSERT_TRUE(insert->Run());
    EXPECT_EQ(insert->Rows(), 1);
    ASSERT_FALSE(insert->Param(0).IsNull());
    EXPECT_EQ(Select("SELECT X FROM T WHERE ID = " + insert->Param(0).GetAsString()),
              std::to_string(x));
  }
  EXPECT_EQ(Select("SELECT COUNT(DISTINCT ID) FROM T"), "3");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T WHERE ID = 1000"), "0");
}

// Text goes back to its parameter as the row stores it: blanks past the
// column's length are dropped, a fixed column pads; text stored as given
// stays as it is.
TEST_F(DmlTest, AnInOutTextParameterReceivesTheTextAsStored) {
  DbPeer::AddTable(Db(), "T", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"V", DT_CHAR, ST_NONE, 4});
    TableTree::AddColumn(table, {"F", DT_CHAR, ST_FIXED, 4});
  });
  auto insert = Statement("INSERT INTO T (V, F) VALUES (?, ?)");
  const struct {
    const char* given;
    const char* varying;
    const char* fixed;
  } cases[] = {{"abc   ", "abc ", "abc "}, {"ab", "ab", "ab  "}, {"abcd", "abcd", "abcd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    insert->Param(0).SetAsString(c.given);
    insert->Param(1).SetAsString(c.given);
    ASSERT_TRUE(insert->Run());
    EXPECT_EQ(insert->Param(0).GetAsString(), c.varying);
    EXPECT_EQ(insert->Param(1).GetAsString(), c.fixed);
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T WHERE V = 'abc '"), "1");
}

// A prepared INSERT fills one kept row run after run, and the table writes
// its identities into that row: a column the statement does not name starts
// NULL again at every run, or an identity BY DEFAULT would keep the first
// run's number.
TEST_F(DmlTest, APreparedInsertGivesAnUnnamedIdentityANewNumberAtEveryRun) {
  DbPeer::AddTable(Db(), "T", [](TQLXBaseTable& table) {
    TQLXColumn* id = TableTree::AddColumn(table, {"ID", DT_INTEGER});
    id->SetIdentity(true);
    id->SetIdentityByDefault(true);
    TableTree::AddColumn(table, {"X", DT_INTEGER});
  });
  auto insert = Statement("INSERT INTO T (X) VALUES (?)");
  for (Int32 x : {1, 2, 3}) {
    insert->Param(0).SetAsInteger(x);
    ASSERT_TRUE(insert->Run());
  }
  EXPECT_EQ(Select("SELECT COUNT(DISTINCT ID), COUNT(*) FROM T"), "3,3");
}

// A bulk load: a prepared INSERT run once a row inside one transaction, its
// keys ascending. Each row's key of each index (K's, and the row identifier's
// the table keeps) goes to the leaf the last one ended on: neither the row's
// savepoint nor the statement's run between rows makes the index walk from
// the root again, so the index pages fetched a key stay near one (a walk
// costs the tree's height) at n rows and at 4n more, where the trees are
// deeper.
TEST_F(DmlTest, RowsInsertedInKeyOrderInOneTransactionFetchAboutOneIndexPageEach) {
  constexpr Int32 n = 500;
  AddTable("T", {"K", "C"}, {"K"});
  TQLXTableManager& manager = Manager("T");
  manager.Open(true);
  auto insert = Statement("INSERT INTO T (K, C) VALUES (?, ?)");
  const auto& statistics = manager.GetIndexFile()->Statistics();
  Db().StartTransaction(nullptr, -1);
  const Int32 indexes = manager.GetIndexes().Count();
  ASSERT_EQ(indexes, 2);
  std::vector<double> perKey;
  Int32 next = 1;
  for (const Int32 count : {n, 4 * n}) {
    const UInt64 before = statistics.Hits + statistics.Misses;
    for (const Int32 last = next + count; next < last; ++next) {
      insert->Param(0).SetAsInteger(next);
      insert->Param(1).SetAsInteger(next % 7);
      ASSERT_TRUE(insert->Run());
    }
    perKey.push_back(static_cast<double>(statistics.Hits + statistics.Misses - before) /
                    (count * indexes));
  }
  Db().Commit(true, false);
  EXPECT_LT(perKey[0], 1.2);
  EXPECT_LT(perKey[1], 1.2);
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(K), MAX(K) FROM T"), "2500,1,2500");
  manager.Close(false, true, true);
}

// ----- UPDATE -------------------------------------------------------------------------------------

TEST_F(DmlTest, UpdateEvaluatesEverySetValueBeforeAssigningAny) {
  AddTable("T", {"A", "B", "C"});
  Fill("T", {{1, 2, 0}, {5, 7, 0}});
  EXPECT_EQ(Run("UPDATE T SET A = B, B = A"), 2);
  EXPECT_EQ(Select("SELECT A, B FROM T ORDER BY A"), "2,1;7,5");
  // Later values see the row as it stood, not the earlier assignments.
  EXPECT_EQ(Run("UPDATE T SET A = A + 1, C = A"), 2);
  EXPECT_EQ(Select("SELECT A, C FROM T ORDER BY A"), "3,2;8,7");
  EXPECT_EQ(Run("UPDATE T SET (A, B) = (B, A) WHERE A = 3"), 1);
  EXPECT_EQ(Select("SELECT A, B FROM T ORDER BY A"), "1,3;8,5");
}

TEST_F(DmlTest, SubqueriesOfTheTargetReadItAsItStoodBeforeTheStatement) {
  AddTable("T", {"K", "C"}, {"K"});
  Fill("T", {{1, 1}, {2, 2}, {3, 3}});
  // Read while the rows change, the maximum would grow row by row.
  EXPECT_EQ(Run("UPDATE T SET C = C + (SELECT MAX(C) FROM T)"), 3);
  EXPECT_EQ(Select("SELECT K, C FROM T ORDER BY K"), "1,4;2,5;3,6");
  // Correlated: each row's sum of the others, all from the rows as they were.
  EXPECT_EQ(Run("UPDATE T SET C = (SELECT SUM(u.C) FROM T u WHERE u.K <> T.K) WHERE K > 1"), 2);
  EXPECT_EQ(Select("SELECT K, C FROM T ORDER BY K"), "1,4;2,10;3,9");
  // The average of the rows before the delete: 7.67.
  EXPECT_EQ(Run("DELETE FROM T WHERE C < (SELECT AVG(C) FROM T)"), 1);
  EXPECT_EQ(Run("DELETE FROM T WHERE K = 2 AND C > (SELECT MIN(C) FROM T)"), 1);
  EXPECT_EQ(Select("SELECT K, C FROM T ORDER BY K"), "3,9");
}

TEST_F(DmlTest, EachExecutionReadsTheParametersItIsGiven) {
  AddTable("T", {"K", "C"}, {"K"});
  Fill("T", {{1, 0}, {2, 0}, {2, 0}, {3, 0}});
  auto update = Statement("UPDATE T SET C = ? WHERE K = ?");
  ASSERT_TRUE(update->Manager().HasParams());
  const Int32 cases[][3] = {{2, 7, 2}, {3, 8, 1}, {9, 9, 0}, {2, 5, 2}};
  for (const auto& [k, c, rows] : cases) {
    update->Param(0).SetAsInteger(c);
    update->Param(1).SetAsInteger(k);
    ASSERT_TRUE(update->Run());
    EXPECT_EQ(update->Rows(), rows) << "K = " << k;
  }
  EXPECT_EQ(Select("SELECT K, C FROM T ORDER BY K"), "1,0;2,5;2,5;3,8");
  EXPECT_FALSE(Statement("DELETE FROM T")->Manager().HasParams());
}

TEST_F(DmlTest, UpdateThroughAnIndexVisitsOnlyTheMatchingRows) {
  // The same rows in two tables, K indexed in one only.
  AddTable("I", {"K", "C"}, {"K"});
  AddTable("N", {"K", "C"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 0; i < 2000; ++i) rows.push_back({i % 100, 0});
  Fill("I", rows);
  Fill("N", rows);
  auto lookups = [&](const std::string& table, const std::string& sql) {
    TQLXTableManager& manager = Manager(table);
    manager.Open(true);
    const auto& statistics = manager.GetRowsFile()->Statistics();
    const UInt64 before = statistics.Hits + statistics.Misses;
    EXPECT_EQ(Run(sql), 20) << sql;
    const UInt64 after = statistics.Hits + statistics.Misses;
    manager.Close(false, true, true);
    return after - before;
  };
  const UInt64 indexed = lookups("I", "UPDATE I SET C = C + 1 WHERE K = 5");
  const UInt64 scanned = lookups("N", "UPDATE N SET C = C + 1 WHERE K = 5");
  EXPECT_LT(indexed * 20, scanned) << indexed << " against " << scanned;
  EXPECT_EQ(Select("SELECT K, SUM(C) FROM I WHERE C <> 0 GROUP BY K"), "5,20");
  // A change of the indexed column moves the row out of the filter; each
  // matching row is still changed exactly once.
  EXPECT_EQ(Run("UPDATE I SET K = K + 1000 WHERE K = 7"), 20);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM I WHERE K = 1007"), "20");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM I WHERE K = 7"), "0");
  // A change that keeps the row in the range it was found by, indexed or
  // not, is made once.
  EXPECT_EQ(Run("UPDATE I SET K = K + 1 WHERE K >= 90 AND K < 1000"), 200);
  EXPECT_EQ(Run("UPDATE N SET K = K + 1 WHERE K >= 90"), 200);
  EXPECT_EQ(Select("SELECT MIN(K), MAX(K), COUNT(*) FROM I WHERE K > 90 AND K < 1000"), "91,100,200");
  EXPECT_EQ(Select("SELECT MIN(K), MAX(K), COUNT(*) FROM N WHERE K > 90"), "91,100,200");
}

TEST_F(DmlTest, AFailureKeepsTheRowsOfEarlierFlushesAndUndoesTheRest) {
  // Changes flushed every n rows (n read from a table of the same row
  // size); row 2n + 20 of 3n violates the check.
  AddTable("P", {"K", "C"});
  const Int32 n = Manager("P").GetRowCacheBlocks();
  const Int32 failing = 2 * n + 20;
  DbPeer::AddTable(Db(), "U", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddColumn(table, {"C", DT_INTEGER});
    TableTree::AddCheck(table, "CK_U", "C <> " + std::to_string(failing));
  });
  ASSERT_EQ(Manager("U").GetRowCacheBlocks(), n);
  std::vector<std::vector<Int32>> rows;
  for (Int32 k = 1; k <= 3 * n; ++k) rows.push_back({k, 0});
  Fill("U", rows);
  auto update = Statement("UPDATE U SET C = K");
  EXPECT_THROW(update->Run(), EQLXException);
  EXPECT_EQ(update->Rows(), 2 * n);
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(K), MAX(K) FROM U WHERE C = K"),
            std::to_string(2 * n) + ",1," + std::to_string(2 * n));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C = 0"), std::to_string(n));
  // Inside a database transaction the transaction decides: row n + 10
  // fails after n rows were flushed, and they go with the rollback.
  Db().StartTransaction(nullptr, -1);
  EXPECT_THROW(Run("UPDATE U SET C = K + " + std::to_string(failing - n - 10)), EQLXException);
  Db().Rollback();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C = K"), std::to_string(2 * n));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C = 0"), std::to_string(n));
  // The table stays usable: a change that passes the check goes through.
  EXPECT_EQ(Run("UPDATE U SET C = K WHERE K <> " + std::to_string(failing)), 3 * n - 1);
}

TEST_F(DmlTest, InsideATransactionAFailedStatementChangesNoRowAndEarlierStatementsStay) {
  DbPeer::AddTable(Db(), "U", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddColumn(table, {"C", DT_INTEGER});
    TableTree::AddCheck(table, "CK_U", "C <> 30");
    TableTree::AddIndex(table, "IX_C", {"C"});
  });
  std::vector<std::vector<Int32>> rows;
  for (Int32 k = 1; k <= 50; ++k) rows.push_back({k, 0});
  Fill("U", rows);
  Db().StartTransaction(nullptr, -1);
  EXPECT_EQ(Run("UPDATE U SET C = 1 WHERE K <= 10"), 10);
  // Row 30 fails the check: the rows before it go back with the statement.
  EXPECT_THROW(Run("UPDATE U SET C = K"), EQLXException);
  Db().Commit(true, false);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C = 1"), "10");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C = 0"), "40");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C = 0 AND K > 10"), "40");
}

// Another cursor of the session edits row 5 of T (rows K = 1..10, C = 0),
// pessimistic, until CancelRow(*edited).
struct EditedRowFive {
  explicit EditedRowFive(TQLXLocalDatabaseManager& db)
      : editor(static_cast<TQLXLocalCursor*>(db.OpenTableCursor("", "T", false)),
               cursor_test::CursorDeleter{&db}),
        edited(editor->NewRow(true)) {
    EXPECT_TRUE(editor->SetToRowNumber(5));
    editor->GetCurrentRow(*edited, false);
    editor->GetCurrentRow(*edited, true);
    EXPECT_EQ(edited->Values().Value(1).GetAsInteger(), 5);
  }
  CursorPtr editor;
  std::unique_ptr<TQLXCursorRow> edited;
};

TEST_F(DmlTest, ARowAnotherCursorIsEditingStopsTheUpdateAndNoLockIsLeftBehind) {
  AddTable("T", {"K", "C"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 k = 1; k <= 10; ++k) rows.push_back({k, 0});
  Fill("T", rows);
  EditedRowFive edit(Db());
  CursorPtr& editor = edit.editor;
  std::unique_ptr<TQLXCursorRow>& edited = edit.edited;

  auto update = Statement("UPDATE T SET C = K");
  EXPECT_THROW(update->Run(), EQLXException);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T WHERE C <> 0"), "0");
  TQLXTableManager& manager = Manager("T");
  for (Int32 row = 1; row <= 10; ++row)
    EXPECT_EQ(manager.IsRowLocked(row, false), row == edited->RowNumber()) << row;
  // Once the edit ends the statement goes through.
  editor->CancelRow(*edited);
  EXPECT_TRUE(update->Run());
  EXPECT_EQ(update->Rows(), 10);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T WHERE C = K"), "10");
  // Under the optimistic protocol no lock is held between read and write.
  peer.session->SetRecordLockProtocol(RECORD_LOCK_OPTIMISTIC);
  EXPECT_EQ(Run("UPDATE T SET C = K * 2, K = C WHERE K > 5"), 5);
  EXPECT_EQ(Select("SELECT SUM(K), SUM(C) FROM T"), std::to_string(15 + 40) + "," +
                                                        std::to_string(15 + 80));
  for (Int32 row = 1; row <= 10; ++row) EXPECT_FALSE(manager.IsRowLocked(row, false)) << row;
}

// ----- DELETE -------------------------------------------------------------------------------------

TEST_F(DmlTest, DeleteRemovesTheQualifyingRowsOrEveryRow) {
  AddTable("T", {"K", "C"}, {"K"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 0; i < 500; ++i) rows.push_back({i % 10, i});
  Fill("T", rows);
  // An indexed condition and a residual one.
  EXPECT_EQ(Run("DELETE FROM T WHERE K = 3 AND C > 100"), 40);
  EXPECT_EQ(Run("DELETE FROM T WHERE K + C = 4"), 1);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), "459");
  EXPECT_EQ(Run("DELETE FROM T"), 459);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), "0");
  EXPECT_EQ(Run("DELETE FROM T"), 0);
}

TEST_F(DmlTest, ADeleteLooksUpEachOfItsRowsAFixedNumberOfTimes) {
  // Beyond the pass over every row (the same for a delete that finds
  // nothing), each deleted row costs a fixed number of row lookups: the
  // check of its version against the stored block and the change. The pass
  // deletes the row as it finds it: no walk reads it again, and the table's
  // navigator does not move onto it.
  using TStatistics = TQLXTableFileManager::TStatistics;
  const double small = DeleteAFifth(1000, &TStatistics::Misses, true).perRow;
  const double large = DeleteAFifth(4000, &TStatistics::Misses, true).perRow;
  EXPECT_LE(small, 2.0);
  EXPECT_LE(large, 2.0);
  EXPECT_NEAR(small, large, 0.1);
}

TEST_F(DmlTest, ADeleteReadsNoRowBeyondThePassThatFindsIt) {
  // The rows deleted are scattered (one in five) through a table larger than
  // its row cache: each goes as the pass over the table reads it, a
  // read-ahead window at a time, so the delete reads about what a delete
  // that finds nothing reads: not each deleted row again, nor each window.
  using TStatistics = TQLXTableFileManager::TStatistics;
  for (const Int32 n : {6000, 24000}) {
    const TDeleteCost cost = DeleteAFifth(n, &TStatistics::Reads);
    EXPECT_LT(cost.cacheBlocks, n / 4);
    EXPECT_LE(cost.perRow, 0.02) << n;
  }
}

TEST_F(DmlTest, ADeleteFetchesIndexBlocksPerLeafNotPerKey) {
  // The deleted rows' keys leave the index together, leaf by leaf: a leaf is
  // reached from the root once for the keys it holds, so the index blocks
  // fetched per deleted row are a fraction of one and do not grow with the
  // table (one search from the root per key would fetch the tree's depth).
  // Keys scattered against the rows' order are taken in the index's order.
  using TStatistics = TQLXTableFileManager::TStatistics;
  for (const TKeyOrder order : {TKeyOrder::Rows, TKeyOrder::Scattered}) {
    SCOPED_TRACE(order == TKeyOrder::Rows ? "rows' order" : "scattered");
    const double small =
        DeleteAFifth(1000, &TStatistics::Misses, true, TCountedFile::Index, order).perRow;
    const double large =
        DeleteAFifth(4000, &TStatistics::Misses, true, TCountedFile::Index, order).perRow;
    EXPECT_LE(small, 0.5);
    EXPECT_NEAR(small, large, 0.05);
  }
}

TEST_F(DmlTest, ADeleteOfScatteredDuplicateKeysLeavesTheIndexAsTheRowsSay) {
  // K repeats each value three times, in an order unrelated to the rows'
  // (D copies it, unindexed, E = row % 5): one delete takes a fifth of the
  // keys out of every leaf, another a range of K that empties whole leaves.
  // The index then holds just the rows left, as deleting key by key would
  // leave it; a rollback of both puts every key back.
  const Int32 n = 4000;
  AddTable("M", {"K", "C", "D", "E"}, {"K"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 0; i < n; ++i) {
    const Int32 key = static_cast<Int32>((Int64{i} * 7919) % n) / 3;
    rows.push_back({key, i, key, i % 5});
  }
  Fill("M", rows);
  const auto expected = [&](bool deleted) {
    std::vector<std::pair<Int32, Int32>> kept;
    for (const std::vector<Int32>& row : rows)
      if (!deleted || (row[3] != 2 && (row[2] < 300 || row[2] > 700))) kept.push_back({row[0], row[1]});
    std::sort(kept.begin(), kept.end());
    std::string text;
    for (const auto& [key, c] : kept)
      text += (text.empty() ? "" : ";") + std::to_string(key) + "," + std::to_string(c);
    return text;
  };
  const std::string indexed = "SELECT K, C FROM M WHERE K >= 0 ORDER BY K, C";
  TQLXTableManager& manager = Manager("M");
  manager.Open(true);
  const auto verified = [&] {
    bool damaged = false;
    EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged);
  };
  for (const bool rolledBack : {true, false}) {
    SCOPED_TRACE(rolledBack ? "rolled back" : "kept");
    if (rolledBack) Db().StartTransaction(nullptr, -1);
    EXPECT_EQ(Run("DELETE FROM M WHERE E = 2"), n / 5);
    EXPECT_GT(Run("DELETE FROM M WHERE D BETWEEN 300 AND 700"), 0);
    EXPECT_EQ(Select(indexed), expected(true));
    verified();
    if (!rolledBack) continue;
    Db().Rollback();
    EXPECT_EQ(Select(indexed), expected(false));
    verified();
  }
  manager.Close(false, true, true);
}

TEST_F(DmlTest, ADeletePutsItsCursorBackOnItsRowOnceNotOnceARow) {
  // The pass that tests the rows on their own reads them through its
  // filter's navigator: the statement's cursor is put back on its row once
  // at the end, the same number of times at n and at 4n rows.
  UInt64 made[2] = {0, 0};
  for (const Int32 n : {1000, 4000}) {
    const std::string table = "RP" + std::to_string(n);
    AddTable(table, {"K", "C"}, {"K"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 i = 0; i < n; ++i) rows.push_back({i, i % 5});
    Fill(table, rows);
    const UInt64 before = CursorCounters().RePlaces;
    EXPECT_EQ(Run("DELETE FROM " + table + " WHERE C = 2"), n / 5);
    made[n == 4000] = CursorCounters().RePlaces - before;
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(C) FROM " + table),
              std::to_string(n - n / 5) + "," + std::to_string(n / 5 * 8));
  }
  EXPECT_EQ(made[0], made[1]);
  EXPECT_LE(made[0], 4U);
}

TEST_F(DmlTest, ADeleteOrAnUpdateAsksTheLockManagerNothingPerRow) {
  // The statement holds the table's transaction lock over all its rows: a
  // row's change and its checks under it take no object lock of their own.
  // What is left are the statement's own calls and those of the flushes of
  // a full cache, a few more at 4n than at n (three or more calls per row
  // would be thousands).
  struct TCase {
    const char* before;
    const char* after;
    const char* outcome;  // COUNT(*), SUM(C) at n = 1000
  };
  const TCase cases[] = {
      {"DELETE FROM ", " WHERE C < 3", "400,1400"},
      {"UPDATE ", " SET C = C + 10 WHERE C < 3", "1000,8000"},
  };
  for (const TCase& c : cases) {
    UInt64 made[2] = {0, 0};
    for (const Int32 n : {1000, 4000}) {
      const std::string table = std::string("L") + c.before[0] + std::to_string(n);
      AddTable(table, {"K", "C"}, {"K"});
      std::vector<std::vector<Int32>> rows;
      for (Int32 i = 0; i < n; ++i) rows.push_back({i, i % 5});
      Fill(table, rows);
      const UInt64 before = ObjectLockCounters().Calls.load();
      EXPECT_EQ(Run(c.before + table + c.after), n / 5 * 3) << c.before;
      made[n == 4000] = ObjectLockCounters().Calls.load() - before;
      if (n == 1000) {
        EXPECT_EQ(Select("SELECT COUNT(*), SUM(C) FROM " + table), c.outcome);
      }
    }
    EXPECT_LE(made[1], made[0] + 8) << c.before << made[0] << " " << made[1];
    EXPECT_LT(made[0], 100U) << c.before;
  }
}

TEST_F(DmlTest, ARowAnotherCursorIsEditingStopsTheDeleteAndNoLockIsLeftBehind) {
  AddTable("T", {"K", "C"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 k = 1; k <= 10; ++k) rows.push_back({k, 0});
  Fill("T", rows);
  EditedRowFive edit(Db());
  std::unique_ptr<TQLXCursorRow>& edited = edit.edited;

  auto erase = Statement("DELETE FROM T WHERE K > 2");
  EXPECT_THROW(erase->Run(), EQLXException);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), "10");
  TQLXTableManager& manager = Manager("T");
  for (Int32 row = 1; row <= 10; ++row)
    EXPECT_EQ(manager.IsRowLocked(row, false), row == edited->RowNumber()) << row;
  edit.editor->CancelRow(*edited);
  EXPECT_TRUE(erase->Run());
  EXPECT_EQ(erase->Rows(), 8);
  for (Int32 row = 1; row <= 10; ++row) EXPECT_FALSE(manager.IsRowLocked(row, false)) << row;
}

// ----- Through a prepared statement ----------------------------------------------------------------

// A statement prepared as a client prepares it; freed at the end of scope.
struct Prepared {
  Prepared(TQLXLocalDatabaseManager& db, const std::string& sql)
      : db(db), statement(static_cast<TQLXLocalStatementManager*>(db.PrepareStatement(sql))) {}
  ~Prepared() { db.FreeObject(TQLXDatabaseObjectKind::Statement, statement); }
  // Runs with the parameters given; the rows affected.
  Int32 Run(const std::vector<Int32>& params = {}) {
    for (std::size_t i = 0; i < params.size(); ++i)
      statement->Params()[static_cast<Int32>(i)].SetAsInteger(params[i]);
    EXPECT_EQ(statement->Execute(), nullptr);
    return statement->GetRowsAffected();
  }
  TQLXLocalDatabaseManager& db;
  TQLXLocalStatementManager* statement;
};

// A row of a table without insert triggers is written without the trigger
// runner; a trigger made, disabled or enabled between two INSERTs acts on
// the later rows accordingly.
TEST_F(DmlTest, AnInsertObeysTheInsertTriggersOfItsTable) {
  AddTable("T", {"K", "C"}, {"K"});
  const auto insert = [&](Int32 k) {
    return Prepared(Db(), "INSERT INTO T (K, C) VALUES (?, ?)").Run({k, k});
  };
  EXPECT_EQ(insert(1), 1);
  Prepared(Db(), "CREATE TRIGGER \"Times Ten\" BEFORE INSERT ON T "
                 "BEGIN SET NewRow.C = NewRow.C * 10; END").Run();
  EXPECT_EQ(insert(2), 1);
  Prepared(Db(), "DISABLE TRIGGER \"Times Ten\" ON T").Run();
  EXPECT_EQ(insert(3), 1);
  Prepared(Db(), "ENABLE TRIGGERS ON T").Run();
  EXPECT_EQ(insert(4), 1);
  EXPECT_EQ(Select("SELECT K, C FROM T ORDER BY K"), "1,1;2,20;3,3;4,40");
}

// The runs of a prepared insert key each row by its own values, also when
// another statement's write of the table keyed other rows in between: the
// index finds every row by its value, and no row by a value it does not hold.
TEST_F(DmlTest, APreparedInsertKeysEachRowByItsOwnValuesAroundOtherWrites) {
  Prepared(Db(), "CREATE TABLE T (K INTEGER, C INTEGER, D INTEGER)").Run();
  Prepared(Db(), "CREATE INDEX T_CD ON T (C, D)").Run();
  Prepared insert(Db(), "INSERT INTO T (K, C, D) VALUES (?, ?, ?)");
  Prepared update(Db(), "UPDATE T SET C = C + 100 WHERE K = ?");
  Prepared remove(Db(), "DELETE FROM T WHERE K = ?");
  EXPECT_EQ(insert.Run({1, 10, 1}), 1);
  EXPECT_EQ(insert.Run({2, 20, 2}), 1);
  EXPECT_EQ(update.Run({1}), 1);
  EXPECT_EQ(insert.Run({3, 30, 3}), 1);
  EXPECT_EQ(remove.Run({2}), 1);
  EXPECT_EQ(insert.Run({4, 40, 4}), 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C = 110 AND D = 1", "1"}, {"C = 10", ""},  {"C = 20", ""},
      {"C = 30 AND D = 3", "3"},  {"C = 40 AND D = 4", "4"}, {"C > 25", "1;3;4"}};
  for (const auto& [where, keys] : cases)
    EXPECT_EQ(Select("SELECT K FROM T WHERE " + where + " ORDER BY K"), keys) << where;
}

// What the table or a trigger stores in place of a given value goes back to
// an INOUT parameter: a column's default for NULL, a BEFORE INSERT trigger's
// change; a value stored as given stays as the client set it.
TEST_F(DmlTest, AnInOutParameterReceivesWhatTheTableOrATriggerStored) {
  Prepared(Db(), "CREATE TABLE T (K INTEGER, C INTEGER DEFAULT 7, S VARCHAR(8))").Run();
  std::unique_ptr<Dml> insert;
  const auto run = [&](Int32 k, bool nullC) {
    if (!insert) insert = Statement("INSERT INTO T (K, C, S) VALUES (?, ?, ?)");
    insert->Param(0).SetAsInteger(k);
    if (nullC) {
      insert->Param(1).SetNull(true);
    } else {
      insert->Param(1).SetAsInteger(k);
    }
    insert->Param(2).SetAsString("s" + std::to_string(k));
    EXPECT_TRUE(insert->Run());
    return insert->Param(0).GetAsString() + "," + insert->Param(1).GetAsString() + "," +
           insert->Param(2).GetAsString();
  };
  EXPECT_EQ(run(1, false), "1,1,s1");
  EXPECT_EQ(run(2, true), "2,7,s2");
  insert.reset();
  Prepared(Db(), "CREATE TRIGGER Tens BEFORE INSERT ON T "
                 "BEGIN SET NewRow.K = NewRow.K * 10; SET NewRow.S = 'x'; END").Run();
  EXPECT_EQ(run(3, false), "30,3,x");
  EXPECT_EQ(Select("SELECT K, C, S FROM T ORDER BY K"), "1,1,s1;2,7,s2;30,3,x");
}

// Whether a column keeps a given value as given is decided by the column:
// a value for a generated column, or of another type, comes back as the row
// holds it; a column another is computed from holds its value as given.
TEST_F(DmlTest, AnInOutParameterReceivesWhatItsColumnMadeOfIt) {
  Prepared(Db(), "CREATE TABLE W (K INTEGER, G INTEGER GENERATED ALWAYS AS (K * 2), "
                 "B BIGINT, V VARCHAR(3), N INTEGER, T INTEGER GENERATED ALWAYS AS (N + 1))").Run();
  std::unique_ptr<Dml> insert = Statement("INSERT INTO W (K, G, B, V, N) VALUES (?, ?, ?, ?, ?)");
  struct TCase {
    const char* v;
    const char* expected;  // the parameters after the run, as "K|G|B|V|N"
  };
  const TCase cases[] = {{"xyz", "1|2|10|xyz|100"}, {"12", "2|4|20|12|200"}, {"7", "3|6|30|7|300"}};
  Int32 k = 0;
  for (const TCase& c : cases) {
    ++k;
    insert->Param(0).SetAsInteger(k);
    insert->Param(1).SetAsInteger(-1);
    insert->Param(2).SetAsInteger(k * 10);
    if (k == 3) {
      insert->Param(3).SetAsInteger(7);
    } else {
      insert->Param(3).SetAsString(c.v);
    }
    insert->Param(4).SetAsInteger(k * 100);
    ASSERT_TRUE(insert->Run()) << c.v;
    std::string got;
    for (Int32 i = 0; i < 5; ++i) got += (i > 0 ? "|" : "") + insert->Param(i).GetAsString();
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(Select("SELECT K, G, T FROM W ORDER BY K"), "1,2,101;2,4,201;3,6,301");
}

// A prepared INSERT run after run with its parameters given as other types,
// NULL, too long or out of range: each row holds what the column makes of
// its value, a refused row is not there, and each INOUT parameter holds the
// stored value afterwards (text cut to its column, padded to a fixed one).
TEST_F(DmlTest, APreparedInsertStoresEachRunsParametersAsItsColumnsMakeThem) {
  Prepared(Db(), "CREATE TABLE D (I INTEGER, V VARCHAR(4), F CHAR(4), N INTEGER NOT NULL)").Run();
  std::unique_ptr<Dml> insert = Statement("INSERT INTO D (I, V, F, N) VALUES (?, ?, ?, ?)");
  // A parameter re-typed as "i:" INTEGER, "l:" BIGINT, "f:" FLOAT or "s:"
  // varying text of up to 12 characters, or "n:" NULL of the type it had.
  const auto set = [&](Int32 i, const std::string& given) {
    TQLXValue& param = insert->Param(i);
    const std::string text = given.substr(2);
    switch (given[0]) {
      case 'i':
        param.SetDataType(DT_INTEGER);
        param.SetAsInteger(std::stoi(text));
        break;
      case 'l':
        param.SetDataType(DT_BIGINT);
        param.SetAsLargeInt(std::stoll(text));
        break;
      case 'f':
        param.SetDataType(DT_FLOAT);
        param.SetAsFloat(std::stod(text));
        break;
      case 's':
        param.SetDataType(DT_CHAR);
        param.SetSubType(ST_NONE);
        param.SetLength(12);
        param.SetAsString(text);
        break;
      default:
        param.SetNull(true);
        break;
    }
  };
  struct TCase {
    const char* given[4];  // I, V, F, N
    const char* back;      // the parameters after the run as "I|V|F|N"; "!" refused
  };
  const TCase cases[] = {
      {{"i:5", "s:ab", "s:cd", "i:1"}, "5|ab|cd  |1"},
      {{"n:", "n:", "n:", "i:2"}, "null|null|null|2"},
      {{"s:12", "i:34", "s:5", "i:3"}, "12|34|5   |3"},
      {{"i:6", "s:abcdef", "s:x", "i:4"}, "!"},
      {{"i:7", "s:ab      ", "s:x", "i:5"}, "7|ab  |x   |5"},
      {{"l:8", "s:abcd", "s:wxyz", "i:6"}, "8|abcd|wxyz|6"},
      {{"l:9999999999", "s:ab", "s:x", "i:7"}, "!"},
      {{"i:9", "s:ab", "s:x", "n:"}, "!"},
      {{"f:9.0", "s:", "s:abcdefgh", "i:9"}, "9||abcd|9"},
      {{"f:11.0", "s:  ", "s:", "l:10"}, "11|  |    |10"},
      {{"s:x", "s:ab", "s:x", "i:11"}, "!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.given[0]) + " " + c.given[1] + " " + c.given[2] + " " + c.given[3]);
    for (Int32 i = 0; i < 4; ++i) set(i, c.given[i]);
    if (std::string(c.back) == "!") {
      EXPECT_THROW(insert->Run(), EQLXException);
      continue;
    }
    ASSERT_TRUE(insert->Run());
    std::string back;
    for (Int32 i = 0; i < 4; ++i) {
      const TQLXValue& param = insert->Param(i);
      back += (i > 0 ? "|" : "") + (param.IsNull() ? std::string("null") : param.GetAsString());
    }
    EXPECT_EQ(back, c.back);
  }
  EXPECT_EQ(Select("SELECT N, I, V, F FROM D ORDER BY N"),
            "1,5,ab,cd  ;2,NULL,NULL,NULL;3,12,34,5   ;5,7,ab  ,x   ;6,8,abcd,wxyz;9,9,,abcd;"
            "10,11,  ,    ");
}

// An INOUT parameter that cannot take what its column stored back (a fixed
// column pads "5" to "5   ", which is no number) fails the INSERT, and the
// row goes with it: in autocommit, inside a transaction (where the earlier
// rows stay and commit), and as one row of several.
TEST_F(DmlTest, AnInsertWhoseParameterRefusesTheStoredValueLeavesNoRow) {
  Prepared(Db(), "CREATE TABLE P (N INTEGER PRIMARY KEY, F CHAR(4))").Run();
  std::unique_ptr<Dml> one = Statement("INSERT INTO P (N, F) VALUES (?, ?)");
  std::unique_ptr<Dml> two = Statement("INSERT INTO P (N, F) VALUES (?, ?), (?, 'x')");
  const auto give = [](Dml& insert, Int32 n, bool number) {
    insert.Param(0).SetAsInteger(n);
    TQLXValue& f = insert.Param(1);
    f.SetDataType(number ? DT_INTEGER : DT_CHAR);
    if (number) {
      f.SetAsInteger(5);
    } else {
      f.SetSubType(ST_NONE);
      f.SetLength(4);
      f.SetAsString("t");
    }
  };
  give(*one, 1, true);
  EXPECT_THROW(one->Run(), EQLXException);
  give(*one, 2, false);
  ASSERT_TRUE(one->Run());
  EXPECT_EQ(one->Param(1).GetAsString(), "t   ");

  Db().StartTransaction(nullptr, -1);
  give(*one, 3, false);
  ASSERT_TRUE(one->Run());
  give(*one, 4, true);
  EXPECT_THROW(one->Run(), EQLXException);
  give(*two, 5, true);
  two->Param(2).SetAsInteger(6);
  EXPECT_THROW(two->Run(), EQLXException);
  Db().Commit(true, false);

  give(*two, 7, false);
  two->Param(2).SetAsInteger(8);
  ASSERT_TRUE(two->Run());
  EXPECT_EQ(Select("SELECT N, F FROM P ORDER BY N"), "2,t   ;3,t   ;7,t   ;8,x   ");
}

TEST_F(DmlTest, AnUpdateTakesAnEditLockARowOnlyWhereSomethingCouldSeeIt) {
  // The statement holds every row of the table: an edit lock taken and let
  // go around a row's write would show to nothing, unless code runs in
  // between (a function in the SET, a CHECK on the table). The answers are
  // the same either way.
  struct TCase {
    const char* check;  // the table's CHECK, or none
    const char* set;
    bool locksEachRow;
  };
  const TCase cases[] = {
      {"", "C + 10", false},
      {"", "ABS(C) + 10", true},
      {", CHECK (C < 1000)", "C + 10", true},
  };
  Int32 made = 0;
  for (const TCase& c : cases) {
    for (const Int32 n : {1000, 4000}) {
      const std::string table = "E" + std::to_string(made++);
      SCOPED_TRACE(table + " SET C = " + c.set + c.check);
      Prepared(Db(), "CREATE TABLE " + table + " (K INTEGER PRIMARY KEY, C INTEGER" + c.check + ")").Run();
      {
        Prepared insert(Db(), "INSERT INTO " + table + " VALUES (?, ?)");
        for (Int32 i = 0; i < n; ++i) insert.Run({i, i % 5});
      }
      const UInt64 before = CursorCounters().EditLocks;
      EXPECT_EQ(Run("UPDATE " + table + " SET C = " + c.set + " WHERE C < 3"), n / 5 * 3);
      EXPECT_EQ(CursorCounters().EditLocks - before, c.locksEachRow ? UInt64(n / 5 * 3) : 0u);
      EXPECT_EQ(Select("SELECT COUNT(*), SUM(C) FROM " + table),
                std::to_string(n) + "," + std::to_string(n / 5 * 40));
    }
  }
}

TEST_F(DmlTest, PreparedStatementsInsertUpdateAndDeleteWithTheirParameters) {
  AddTable("T", {"K", "C"}, {"K"});
  Prepared insert(Db(), "INSERT INTO T (K, C) VALUES (?, ?), (? + 100, 0)");
  ASSERT_EQ(insert.statement->Params().Count(), 3);
  for (Int32 k = 1; k <= 5; ++k) EXPECT_EQ(insert.Run({k, k * 10, k}), 2);
  Prepared swap(Db(), "UPDATE T SET K = C, C = K WHERE K > ? AND C <> 0");
  EXPECT_EQ(swap.Run({3}), 2);
  EXPECT_EQ(Select("SELECT K, C FROM T WHERE C <> 0 ORDER BY K"),
            "1,10;2,20;3,30;40,4;50,5");
  Prepared remove(Db(), "DELETE FROM T WHERE K >= ?");
  EXPECT_EQ(remove.Run({100}), 5);
  EXPECT_EQ(remove.Run({40}), 2);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), "3");
  // The plan the statement asked for comes from the manager.
  remove.statement->SetPlanRequested(true);
  EXPECT_EQ(remove.Run({0}), 3);
  EXPECT_NE(remove.statement->GetPlan().find("3 row(s) deleted in "), std::string::npos);
}

// Inside a database transaction a row that fails (a duplicate key after
// its row was written, a CHECK or a NULL in a NOT NULL column before)
// leaves the table as it was before that row: the rows file's counters and
// the index's key count included, and the committed table verifies clean,
// so that the next run of the prepared INSERT and the commit go on from there.
// A failing row of an INSERT ... SELECT takes its statement's other rows
// with it; the transaction's earlier statements stay.
TEST_F(DmlTest, InsideATransactionAFailedInsertRowLeavesTheTableAsBeforeIt) {
  DbPeer::AddTable(Db(), "U", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddColumn(table, {"C", DT_INTEGER});
    TableTree::AddColumn(table, {"N", DT_INTEGER})->SetNotNull(true);
    TableTree::AddCheck(table, "CK_U", "C <> 99");
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_U", {"K"});
  });
  Fill("U", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TQLXTableManager& manager = Manager("U");
  manager.Open(true);
  const auto expectCounts = [&](Int32 rows, const std::string& sum) {
    EXPECT_EQ(manager.GetRowsFile()->RowCount(), rows);
    EXPECT_EQ(manager.GetIndexFile()->GetLeafKeyCount(), rows);
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(K) FROM U"), std::to_string(rows) + "," + sum);
  };
  Db().StartTransaction(nullptr, -1);
  Prepared insert(Db(), "INSERT INTO U (K, C, N) VALUES (?, ?, 0)");
  Prepared insertNull(Db(), "INSERT INTO U (K, C, N) VALUES (?, ?, NULL)");
  EXPECT_EQ(insert.Run({4, 0}), 1);
  const Int32 lastRowId = manager.GetRowsFile()->LastRowID();
  EXPECT_THROW(insert.Run({2, 0}), EQLXException);
  EXPECT_EQ(manager.GetRowsFile()->LastRowID(), lastRowId);
  EXPECT_THROW(insert.Run({5, 99}), EQLXException);
  EXPECT_THROW(insertNull.Run({5, 0}), EQLXException);
  expectCounts(4, "10");
  EXPECT_EQ(insert.Run({5, 0}), 1);
  expectCounts(5, "15");
  // 9, 8, 7 and 6 go in before 5 collides.
  EXPECT_THROW(Run("INSERT INTO U (K, C, N) SELECT 10 - K, C, N FROM U"), EQLXException);
  expectCounts(5, "15");
  EXPECT_EQ(insert.Run({6, 0}), 1);
  Db().Commit(true, false);
  manager.ReloadFiles();
  expectCounts(6, "21");
  // Verified once the transaction has committed: what the failed rows
  // undid left nothing behind in the files.
  bool damaged = false;
  EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged);
  manager.Close(false, true, true);
}

// Enough rows one by one in a transaction that the leaves of both indexes
// split many times, then statements that fail part-way: each goes whole,
// the rows before it stay, and both indexes verify clean and agree with the
// rows after the commit.
TEST_F(DmlTest, InATransactionFailedInsertsAmongManyLeaveTheIndexesExactlyAsBefore) {
  DbPeer::AddTable(Db(), "U", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddColumn(table, {"C", DT_INTEGER});
    TableTree::AddCheck(table, "CK_U", "C <> 99");
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_U", {"K"});
    TableTree::AddIndex(table, "IX_C", {"C"});
  });
  TQLXTableManager& manager = Manager("U");
  manager.Open(true);
  constexpr Int32 n = 3000;
  const auto expectRows = [&](Int32 rows, Int64 sum) {
    EXPECT_EQ(manager.GetRowsFile()->RowCount(), rows);
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(K) FROM U"),
              std::to_string(rows) + "," + std::to_string(sum));
    // Read through the index on C: the same rows.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C >= 0"), std::to_string(rows));
  };
  Db().StartTransaction(nullptr, -1);
  Prepared insert(Db(), "INSERT INTO U (K, C) VALUES (?, ?)");
  Int64 sum = 0;
  for (Int32 k = 1; k <= n; ++k) {
    ASSERT_EQ(insert.Run({k, k % 50}), 1);
    sum += k;
  }
  ASSERT_GT(manager.GetIndexFile()->GetBlockCount(), 10);
  // The k-th row of each statement collides, or fails the check.
  EXPECT_THROW(Run("INSERT INTO U (K, C) SELECT K + " + std::to_string(n) +
                   " - 10, C FROM U WHERE K <= 2000"),
               EQLXException);
  expectRows(n, sum);
  EXPECT_THROW(Run("INSERT INTO U (K, C) SELECT K + " + std::to_string(n) +
                   ", C + 50 FROM U WHERE K <= 2000"),
               EQLXException);
  expectRows(n, sum);
  EXPECT_THROW(Run("INSERT INTO U (K, C) VALUES (" + std::to_string(n + 1) + ", 1), (7, 2)"),
               EQLXException);
  expectRows(n, sum);
  // The prepared insert again, failing and then passing.
  EXPECT_THROW(insert.Run({n / 2, 3}), EQLXException);
  EXPECT_THROW(insert.Run({n + 1, 99}), EQLXException);
  expectRows(n, sum);
  EXPECT_EQ(insert.Run({n + 1, 3}), 1);
  sum += n + 1;
  Db().Commit(true, false);
  manager.ReloadFiles();
  expectRows(n + 1, sum);
  bool damaged = false;
  EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM U WHERE C = 3"), std::to_string(n / 50 + 1));
  manager.Close(false, true, true);
}

TEST_F(DmlTest, ADeleteDeletesTheRowsItSelectedWhereItsDeletesChangeOtherRows) {
  // A chain 1 <- 2 <- 3 <- 4 through Up; a trigger on the delete of a row
  // sets Up of the row after it to NULL, so that it would no longer qualify.
  // Every row was selected before the first went, so every row goes. A
  // table whose deletes change nothing else is the control.
  const std::string plain =
      R"(CREATE TABLE "T" ("K" INTEGER PRIMARY KEY, "Up" INTEGER, "C" INTEGER))";
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"no trigger", {plain}},
      {"trigger",
       {plain, R"(CREATE TRIGGER "Unchain" AFTER DELETE ON "T"
           BEGIN EXECUTE IMMEDIATE 'UPDATE "T" SET "Up" = NULL WHERE "Up" = ?' USING OldRow."K";
           END)"}},
  };
  for (const auto& [name, setup] : cases) {
    SCOPED_TRACE(name);
    for (const std::string& sql : setup) Prepared(Db(), sql).Run();
    Prepared(Db(), R"(INSERT INTO "T" VALUES (1, NULL, 1), (2, 1, 0), (3, 2, 0), (4, 3, 0))").Run();
    EXPECT_EQ(Prepared(Db(), R"(DELETE FROM "T" WHERE "Up" IS NOT NULL OR "C" = 1)").Run(), 4);
    EXPECT_EQ(Select(R"(SELECT COUNT(*) FROM "T")"), "0");
    Prepared(Db(), R"(DROP TABLE "T")").Run();
  }
}

TEST_F(DmlTest, ADeleteTestedOnTheRowAloneDeletesWhatTheSameWhereSelects) {
  // Such a delete tests its rows as one pass reads them, through the row
  // scan's quick tests where they apply; a SELECT with the same WHERE (its
  // `?` written out), asked before, names the rows that stay.
  struct Case {
    const char* where;
    std::vector<std::string> params;  // quoted: text, else an integer
  };
  const std::vector<Case> cases = {
      {R"("N" LIKE '%7%')", {}},
      {R"("N" NOT LIKE 'a1%')", {}},
      {R"("N" LIKE ?)", {"'%1%'"}},
      {R"("Q" BETWEEN ? AND ?)", {"3", "5"}},
      {R"("Q" < ? AND "N" LIKE 'a%')", {"4"}},
      {R"("Q" IS NULL OR "N" LIKE '%3')", {}},
      // Each width of integer, read from the row's image in place.
      {R"("B" >= 2000000000)", {}},
      {R"("S" <> 3)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Prepared(Db(), R"(CREATE TABLE "T" ("K" INTEGER PRIMARY KEY, "N" VARCHAR(10), "Q" INTEGER, )"
                   R"("B" BIGINT, "S" SMALLINT))")
        .Run();
    for (Int32 k = 1; k <= 60; ++k) {
      const std::string name = k % 11 == 0 ? "NULL" : "'a" + std::to_string(k) + "'";
      const std::string qty = k % 7 == 0 ? "NULL" : std::to_string(k % 9);
      const std::string big = k % 13 == 0 ? "NULL" : std::to_string(Int64{k} * 1000000000);
      Prepared(Db(), "INSERT INTO \"T\" VALUES (" + std::to_string(k) + ", " + name + ", " +
                         qty + ", " + big + ", " + std::to_string(k % 5) + ")")
          .Run();
    }
    std::string written = c.where;
    for (const std::string& value : c.params) written.replace(written.find('?'), 1, value);
    const std::string kept = Select("SELECT \"K\" FROM \"T\" WHERE NOT (" + written + ") OR (" +
                                    written + ") IS NULL ORDER BY \"K\"");
    {
      Prepared remove(Db(), std::string("DELETE FROM \"T\" WHERE ") + c.where);
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        TQLXValue& param = remove.statement->Params()[static_cast<Int32>(i)];
        if (c.params[i].front() == '\'')
          param.SetAsString(c.params[i].substr(1, c.params[i].size() - 2));
        else
          param.SetAsInteger(std::stoi(c.params[i]));
      }
      EXPECT_EQ(remove.statement->Execute(), nullptr);
    }
    EXPECT_EQ(Select(R"(SELECT "K" FROM "T" ORDER BY "K")"), kept);
    Prepared(Db(), R"(DROP TABLE "T")").Run();
  }
}

TEST_F(DmlTest, AFailedPreparedUpdateRaisesAndUndoesItsUnflushedRows) {
  DbPeer::AddTable(Db(), "T", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddCheck(table, "CK_T", "K < 10");
  });
  Fill("T", {{1}, {2}, {3}});
  Prepared update(Db(), "UPDATE T SET K = K * ?");
  EXPECT_THROW(update.Run({4}), EQLXException);
  EXPECT_EQ(Select("SELECT K FROM T ORDER BY K"), "1;2;3");
  EXPECT_EQ(update.Run({3}), 3);
  EXPECT_EQ(Select("SELECT K FROM T ORDER BY K"), "3;6;9");
}

// A statement that fails part way, outside a transaction before its first
// flush and inside one after several, leaves its table as it found it: the
// same rows in the same slots, every index holding their keys and nothing
// else (VERIFY is clean), the row and key counts as they were.
TEST_F(DmlTest, AStatementFailingPartWayLeavesTheTableAndItsIndexesAsBefore) {
  Prepared(Db(), R"(CREATE TABLE "P" ("K" INTEGER PRIMARY KEY, "C" INTEGER, CHECK ("C" < 10000)))")
      .Run();
  Prepared(Db(), R"(CREATE INDEX "P_C" ON "P" ("C"))").Run();
  Prepared(Db(), R"(CREATE TABLE "R" ("K" INTEGER PRIMARY KEY, "P" INTEGER REFERENCES "P" ("K")))")
      .Run();
  const Int32 n = 3000;
  Prepared insert(Db(), R"(INSERT INTO "P" VALUES (?, ?))");
  // C is K * 2, but 9999 at K = 2500: an UPDATE adding 1 fails there.
  for (Int32 k = 1; k <= n; ++k) insert.Run({k, k == 2500 ? 9999 : k * 2});
  Prepared(Db(), R"(INSERT INTO "R" VALUES (1, 200), (2, 2500))").Run();
  TQLXTableManager& manager = Manager("P");
  manager.Open(true);
  const auto state = [&] {
    return Select(R"(SELECT "K", "C" FROM "P")") + "|" +
           Select(R"(SELECT "K" FROM "P" WHERE "C" BETWEEN 300 AND 420)") + "|" +
           Select(R"(SELECT "C" FROM "P" WHERE "K" BETWEEN 190 AND 210)") + "|" +
           std::to_string(manager.GetRowsFile()->RowCount());
  };
  const std::string before = state();
  struct Case {
    const char* sql;
    bool inTransaction;
  };
  const std::vector<Case> cases = {
      // A referenced row stops the delete after 199 rows went.
      {R"(DELETE FROM "P" WHERE "C" > 0)", false},
      // After 2499 rows, several flushes' worth.
      {R"(DELETE FROM "P" WHERE "K" <> 200)", true},
      {R"(UPDATE "P" SET "C" = "C" + 1 WHERE "K" < 300 OR "K" = 2500)", false},
      {R"(UPDATE "P" SET "C" = "C" + 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.inTransaction) Db().StartTransaction(nullptr, -1);
    EXPECT_THROW(Run(c.sql), EQLXException);
    if (c.inTransaction) Db().Commit(true, false);
    EXPECT_EQ(state(), before);
    bool damaged = false;
    EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged);
  }
  manager.Close(false, true, true);
}

// A DELETE that tests its rows on their own, rolled back with its
// transaction, or undone to its statement's savepoint when the statement
// after it in the transaction fails, leaves the rows, every index and
// VERIFY as they were before it (or before the failing statement).
TEST_F(DmlTest, ADeleteRolledBackWholeOrToAStatementLeavesTheTableAsBefore) {
  Prepared(Db(), R"(CREATE TABLE "V" ("K" INTEGER PRIMARY KEY, "C" INTEGER, "D" INTEGER))").Run();
  Prepared(Db(), R"(CREATE INDEX "V_C" ON "V" ("C"))").Run();
  {
    Prepared insert(Db(), R"(INSERT INTO "V" VALUES (?, ?, ?))");
    for (Int32 k = 1; k <= 3000; ++k) insert.Run({k, (k * 7) % 1000, k % 5});
  }
  TQLXTableManager& manager = Manager("V");
  manager.Open(true);
  const auto state = [&] {
    return Select(R"(SELECT "K", "C", "D" FROM "V")") + "|" +
           Select(R"(SELECT "K" FROM "V" WHERE "C" BETWEEN 300 AND 310 ORDER BY "K")") + "|" +
           Select(R"(SELECT "C" FROM "V" WHERE "K" BETWEEN 190 AND 210)") + "|" +
           std::to_string(manager.GetRowsFile()->RowCount());
  };
  const auto verified = [&] {
    bool damaged = false;
    EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged);
  };
  const std::string before = state();
  // Rolled back with its transaction: several flushes' worth of rows.
  Db().StartTransaction(nullptr, -1);
  EXPECT_EQ(Run(R"(DELETE FROM "V" WHERE "D" < 3)"), 1800);
  EXPECT_EQ(Select(R"(SELECT COUNT(*) FROM "V" WHERE "C" BETWEEN 0 AND 999)"), "1200");
  Db().Rollback();
  EXPECT_EQ(state(), before);
  verified();
  // Kept, then a second DELETE stops far into the table (a row another
  // cursor is editing): only the second is undone, to its statement's
  // savepoint; the transaction's rollback then undoes the first.
  Db().StartTransaction(nullptr, -1);
  EXPECT_EQ(Run(R"(DELETE FROM "V" WHERE "D" = 0)"), 600);
  const std::string afterFirst = state();
  {
    CursorPtr editor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "V", false)),
                     cursor_test::CursorDeleter{&Db()});
    std::unique_ptr<TQLXCursorRow> row = editor->NewRow(true);
    ASSERT_TRUE(editor->SetToRowNumber(2499));
    editor->GetCurrentRow(*row, false);
    editor->GetCurrentRow(*row, true);
    EXPECT_THROW(Run(R"(DELETE FROM "V" WHERE "D" > 2)"), EQLXException);
    editor->CancelRow(*row);
  }
  EXPECT_EQ(state(), afterFirst);
  verified();
  Db().Rollback();
  EXPECT_EQ(state(), before);
  verified();
  manager.Close(false, true, true);
}

// A DELETE that tests its rows on their own (D has no index) takes their
// keys out of the indexes together, leaf by leaf; stopped part way (a row another cursor is editing), before
// its first flush outside a transaction and after several inside one,
// leaves every row and every key where it was.
TEST_F(DmlTest, ADeleteStoppedPartWayLeavesTheKeysItWasTakingOut) {
  Prepared(Db(), R"(CREATE TABLE "Q" ("K" INTEGER PRIMARY KEY, "C" INTEGER, "D" INTEGER))").Run();
  Prepared(Db(), R"(CREATE INDEX "Q_C" ON "Q" ("C"))").Run();
  {
    Prepared insert(Db(), R"(INSERT INTO "Q" VALUES (?, ?, ?))");
    for (Int32 k = 1; k <= 3000; ++k) insert.Run({k, (k * 7) % 1000, k});
  }
  TQLXTableManager& manager = Manager("Q");
  manager.Open(true);
  const auto state = [&] {
    return Select(R"(SELECT "K", "C" FROM "Q")") + "|" +
           Select(R"(SELECT "K" FROM "Q" WHERE "C" BETWEEN 300 AND 310 ORDER BY "K")") + "|" +
           Select(R"(SELECT "C" FROM "Q" WHERE "K" BETWEEN 190 AND 210)") + "|" +
           std::to_string(manager.GetRowsFile()->RowCount());
  };
  const std::string before = state();
  for (const Int32 edited : {150, 2500}) {
    SCOPED_TRACE(edited);
    const bool inTransaction = edited > 150;
    CursorPtr editor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "Q", false)),
                     cursor_test::CursorDeleter{&Db()});
    std::unique_ptr<TQLXCursorRow> row = editor->NewRow(true);
    ASSERT_TRUE(editor->SetToRowNumber(edited));
    editor->GetCurrentRow(*row, false);
    editor->GetCurrentRow(*row, true);
    if (inTransaction) Db().StartTransaction(nullptr, -1);
    EXPECT_THROW(Run(R"(DELETE FROM "Q" WHERE "D" > 0)"), EQLXException);
    if (inTransaction) Db().Commit(true, false);
    editor->CancelRow(*row);
    EXPECT_EQ(state(), before);
    bool damaged = false;
    EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged);
  }
  // Not stopped, it deletes them all, keys included.
  EXPECT_EQ(Run(R"(DELETE FROM "Q" WHERE "D" > 0)"), 3000);
  EXPECT_EQ(Select(R"(SELECT COUNT(*) FROM "Q" WHERE "C" BETWEEN 0 AND 999)"), "0");
  bool damaged = false;
  EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged);
  manager.Close(false, true, true);
}

// ----- Plans -------------------------------------------------------------------------------------

// Every progress report moves the tick count on by 5 ms, so a run's elapsed
// time is the number of reports times the step.
class DmlPlanTest : public DmlTest {
 protected:

  // t: 1000 rows, K = 0 to 99 ten times (indexed), C = the row's number.
  void AddT() {
    AddTable("t", {"K", "C"}, {"K"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 i = 0; i < 1000; ++i) rows.push_back({i % 100, i});
    Fill("t", rows);
  }

  PlanClock clock{*peer.session, 5};
};

TEST_F(DmlPlanTest, AnUpdateWithWhere) {
  AddT();
  auto update = Statement("UPDATE t SET C = C + 1 WHERE K = 5 AND C + K > 100");
  ASSERT_TRUE(update->Run(true));
  EXPECT_EQ(update->Rows(), 9);
  const std::string plan = update->Manager().GetPlanText();
  ExpectGolden("update_where.txt", plan);
  // Run again, the plan counts the table's rows, not those the last run's
  // filters let through, and shows this run's filters only.
  ASSERT_TRUE(update->Run(true));
  EXPECT_EQ(update->Rows(), 9);
  const std::string again = update->Manager().GetPlanText();
  auto section = [](const std::string& text) {
    const std::size_t start = text.find("Target Table");
    return text.substr(start, text.rfind(" row(s) updated in ") - start);
  };
  EXPECT_EQ(section(again), section(plan));
}

TEST_F(DmlPlanTest, AnInsertAndADeleteWithoutWhere) {
  AddT();
  auto insert = Statement("INSERT INTO t (K, C) VALUES (1, 2), (3, 4)");
  ASSERT_TRUE(insert->Run(true));
  ExpectGolden("insert_values.txt", insert->Manager().GetPlanText());
  auto remove = Statement("DELETE FROM t");
  ASSERT_TRUE(remove->Run(true));
  EXPECT_EQ(remove->Rows(), 1002);
  const std::string plan = remove->Manager().GetPlanText();
  EXPECT_EQ(plan.find("Filtering"), std::string::npos);
  ExpectGolden("delete_all.txt", plan);
}

TEST_F(DmlPlanTest, ADeleteStoppedThroughProgressKeepsTheRowsItDeleted) {
  AddT();
  clock.stopAt = 250;
  auto remove = Statement("DELETE FROM t WHERE C >= 500");
  {
    // The footer writes "." in the seconds under a "," locale too.
    CommaLocale comma;
    EXPECT_FALSE(remove->Run(true));
  }
  EXPECT_GT(remove->Rows(), 200);
  EXPECT_LT(remove->Rows(), 500);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), std::to_string(1000 - remove->Rows()));
  ExpectGolden("delete_aborted.txt", remove->Manager().GetPlanText());
}

TEST_F(DmlPlanTest, AnInsertWhoseQueryIsStoppedInsertsNothing) {
  AddT();
  AddTable("u", {"K", "C"});
  clock.stopAt = 3;
  auto copy = Statement("INSERT INTO u SELECT DISTINCT K, C FROM t");
  EXPECT_FALSE(copy->Run(true));
  EXPECT_EQ(copy->Rows(), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM u"), "0");
  EXPECT_NE(copy->Manager().GetPlanText().find("The execution was aborted, 0 row(s) inserted in "),
            std::string::npos);
  clock.stopAt = 0;
  EXPECT_TRUE(copy->Run());
  EXPECT_EQ(copy->Rows(), 1000);
  EXPECT_EQ(Run("DELETE FROM u"), 1000);
  // Stopped while inserting (the query's rows are kept from the last run),
  // the rows inserted so far stay.
  clock.reports = 0;
  clock.stopAt = 5;
  EXPECT_FALSE(copy->Run());
  EXPECT_GT(copy->Rows(), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM u"), std::to_string(copy->Rows()));
}

}  // namespace
}  // namespace qlx::query_test
