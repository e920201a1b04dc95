// Statements prepared through the database manager, as a client prepares
// them: SQL text in, parameters set, rows, status texts and log entries out.
#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "qlxdbstatement.h"
#include "qlxlocalstmtmgr.h"
#include "qlxos.h"
#include "query_fixture.h"

namespace qlx::query_test {
namespace {

using testing::EngineErrorCode;
using testing::LastLoggedError;

// Each reading of the clock moves it 1001 ms, so that every run takes time
// and its seconds have a fraction to write.
class AdvancingClock {
 public:
  AdvancingClock() {
    platform::SetTickHook([this] { return ticks_ += 1001; });
  }
  ~AdvancingClock() { platform::SetTickHook(nullptr); }

 private:
  UInt32 ticks_ = 50000;
};

class StatementTest : public QueryFixture {
 protected:
  StatementTest() {
    AddTable("T", {"K"}, {"K"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 k = 1; k <= 12; ++k) rows.push_back({k});
    Fill("T", rows);
    peer.session->SetOnStatusMessage(
        [this](TQLXSessionManager&, const std::string& text) { messages.push_back(text); });
  }
  ~StatementTest() override {
    for (TQLXLocalStatementManager* statement : statements_)
      Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }

  TQLXLocalStatementManager& Prepare(const std::string& sql) {
    auto* statement = static_cast<TQLXLocalStatementManager*>(Db().PrepareStatement(sql));
    statements_.push_back(statement);
    return *statement;
  }
  // The rows of an Execute, joined as Query::Text does; the cursor is freed.
  std::string Run(TQLXStatementManager& statement) {
    auto* cursor = static_cast<TQLXLocalCursor*>(statement.Execute());
    std::string text;
    if (cursor == nullptr) return text;
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    while (cursor->SettleOnLiveRow(*row)) {
      if (!text.empty()) text += ";";
      TQLXCursorColumns& columns = cursor->CursorColumns();
      for (Int32 i = 0; i < columns.Count(); ++i) {
        const TQLXValue& value = row->Values().Value(columns.GetItem(i)->GetColumn()->IndexInOwner());
        text += (i ? "," : "") + (value.IsNull() ? std::string("NULL") : value.GetAsString());
      }
      cursor->Next();
    }
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return text;
  }
  void Forget(TQLXLocalStatementManager* statement) { std::erase(statements_, statement); }
  Int32 Count(TQLXDatabaseObjectKind kind) {
    Int32 count = 0;
    Int32 handle = 0;
    TQLXHandleObject* object = nullptr;
    while (Db().Objects(kind).FindNext(handle, object)) ++count;
    return count;
  }
  Int32 StatementCount() { return Count(TQLXDatabaseObjectKind::Statement); }
  Int32 CursorCount() { return Count(TQLXDatabaseObjectKind::Cursor); }

  std::vector<std::string> messages;

 private:
  std::vector<TQLXLocalStatementManager*> statements_;
};

TEST_F(StatementTest, MarkersAreParamsInTextOrderAndEachRunReadsTheirValues) {
  TQLXLocalStatementManager& statement =
      Prepare("SELECT K FROM T WHERE K BETWEEN ? AND ? AND K <> ?");
  EXPECT_TRUE(statement.RequestSensitive());
  ASSERT_EQ(statement.Params().Count(), 3);
  statement.Params()[0].SetAsInteger(2);
  statement.Params()[1].SetAsInteger(6);
  statement.Params()[2].SetAsInteger(4);
  EXPECT_EQ(Run(statement), "2;3;5;6");
  EXPECT_EQ(statement.GetRowsAffected(), 4);
  statement.Params()[1].SetAsInteger(3);
  EXPECT_EQ(Run(statement), "2;3");
  statement.Params()[2].SetNull(true);
  EXPECT_EQ(Run(statement), "");
}

// An INSERT of VALUES runs its markers' types as the client last set them,
// and a sub-query among the values reads each run's parameters too.
TEST_F(StatementTest, EachRunOfAPreparedInsertTakesItsParametersAsTheyAreThen) {
  TQLXLocalStatementManager& insert = Prepare("INSERT INTO T (K) VALUES (?)");
  ASSERT_EQ(insert.Params().Count(), 1);
  TQLXValue& marker = insert.Params()[0];
  marker.SetAsInteger(20);
  Run(insert);
  marker.SetDataType(DT_CHAR);
  marker.SetLength(10);
  marker.SetAsString("21");
  Run(insert);
  marker.SetDataType(DT_FLOAT);
  marker.SetAsFloat(22.0);
  Run(insert);
  EXPECT_EQ(insert.GetRowsAffected(), 1);
  // Text that is no number fails the run and stores nothing; NULL is stored
  // as NULL, not as what the marker held before.
  marker.SetDataType(DT_CHAR);
  marker.SetAsString("x");
  EXPECT_ANY_THROW(insert.Execute());
  marker.SetNull(true);
  Run(insert);
  EXPECT_EQ(Run(Prepare("SELECT COUNT(*) FROM T WHERE K IS NULL")), "1");
  TQLXLocalStatementManager& nested =
      Prepare("INSERT INTO T (K) VALUES ((SELECT MAX(K) FROM T WHERE K < ?) + 100)");
  for (const Int32 bound : {5, 21}) {
    nested.Params()[0].SetAsInteger(bound);
    Run(nested);
  }
  EXPECT_EQ(Run(Prepare("SELECT K FROM T WHERE K > 12 ORDER BY K")), "20;21;22;104;120");
}

// A re-run leaves its markers' types alone only while no parameter was
// re-typed and no parameter's value object replaced: each case changes one
// of them after two runs with an integer, and the runs after it follow (a
// text compared with the integer column is refused as the compile refuses it).
TEST_F(StatementTest, ARerunFollowsAParameterRetypedOrReplacedSinceTheLastRun) {
  TQLXLocalStatementManager& lookup = Prepare("SELECT K FROM T WHERE K = ?");
  const std::function<TQLXExprToken*(TQLXExprToken*)> declarationIn =
      [&](TQLXExprToken* node) -> TQLXExprToken* {
    if (node == nullptr || node->Kind == nkParameterDeclaration) return node;
    for (TQLXExprToken* child : {node->Left(), node->Right()})
      if (TQLXExprToken* found = declarationIn(child)) return found;
    for (Int32 i = 0; i < node->Count(); ++i)
      if (TQLXExprToken* found = declarationIn(node->Item(i))) return found;
    return nullptr;
  };
  TQLXExprToken* declaration = declarationIn(lookup.Statement().Root());
  ASSERT_NE(declaration, nullptr);
  const TQLXCharacterSet set = declaration->Value()->CharacterSet();
  const auto text = [](TQLXValue& value) {
    value.SetDataType(DT_CHAR);
    value.SetLength(10);
    value.SetAsString("3");
  };
  const auto replace = [&](std::unique_ptr<TQLXValue> value) {
    declaration->SetValue(std::move(value));
    lookup.Params().Clear();
    lookup.Params().Add(*declaration->Value());
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* rows;  // nullptr when the runs after the change are refused
  };
  const Case cases[] = {
      {"re-typed to text", [&] { text(lookup.Params()[0]); }, nullptr},
      {"re-typed to a float", [&] {
         lookup.Params()[0].SetDataType(DT_FLOAT);
         lookup.Params()[0].SetAsFloat(3.0);
       }, "3"},
      // A value object typed before it replaces the parameter's.
      {"replaced by text", [&] {
         auto fresh = TQLXContainedValue::Create<TQLXContainedValue>(set);
         text(*fresh);
         replace(std::move(fresh));
       }, nullptr},
      // A fresh parameter whose type is never set has no type to compare.
      {"replaced by an untyped parameter",
       [&] { replace(TQLXContainedValue::Create<TQLXParamValue>(set)); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replace(TQLXContainedValue::Create<TQLXDynamicParamValue>(set, *declaration));
    lookup.Params()[0].SetDataType(DT_INTEGER);
    lookup.Params()[0].SetAsInteger(2);
    for (Int32 run = 0; run < 2; ++run) EXPECT_EQ(Run(lookup), "2");
    c.change();
    // Twice: the run after a refused one has nothing new to look at, and is
    // refused the same way.
    for (Int32 run = 0; run < 2; ++run) {
      if (c.rows == nullptr) {
        EXPECT_EQ(EngineErrorCode([&] { Run(lookup); }), 700);
      } else {
        EXPECT_EQ(Run(lookup), c.rows);
      }
    }
  }
}

// A prepared INSERT re-run after its parameter's value object was replaced,
// or the value re-typed, stores the value of each run: the replacement ends
// what the earlier runs found bound.
TEST_F(StatementTest, APreparedInsertStoresTheValueOfAParameterReplacedBetweenRuns) {
  TQLXLocalStatementManager& insert = Prepare("INSERT INTO T (K) VALUES (?)");
  TQLXExprToken* root = insert.Statement().Root();
  TQLXExprToken* parts = root->Kind == nkStatement ? root->Item(stQuery) : root;
  TQLXExprToken* parameters = parts->Item(qiParameters);
  ASSERT_NE(parameters, nullptr);
  TQLXExprToken* declaration = parameters->Item(0);
  ASSERT_NE(declaration, nullptr);
  const TQLXCharacterSet set = declaration->Value()->CharacterSet();
  const auto replace = [&] {
    declaration->SetValue(TQLXContainedValue::Create<TQLXDynamicParamValue>(set, *declaration));
    insert.Params().Clear();
    insert.Params().Add(*declaration->Value());
  };
  const std::vector<std::function<void(TQLXValue&)>> runs = {
      [](TQLXValue& v) { v.SetAsInteger(30); },
      [](TQLXValue& v) { v.SetAsInteger(31); },
      [&](TQLXValue&) {
        replace();
        insert.Params()[0].SetDataType(DT_FLOAT);
        insert.Params()[0].SetAsFloat(32.0);
      },
      [](TQLXValue& v) {
        v.SetDataType(DT_CHAR);
        v.SetLength(10);
        v.SetAsString("33");
      },
      [&](TQLXValue&) {
        replace();
        insert.Params()[0].SetDataType(DT_INTEGER);
        insert.Params()[0].SetAsInteger(34);
      },
      [](TQLXValue& v) { v.SetAsInteger(35); },
  };
  for (const auto& setValue : runs) {
    setValue(insert.Params()[0]);
    Run(insert);
    EXPECT_EQ(insert.GetRowsAffected(), 1);
  }
  EXPECT_EQ(Run(Prepare("SELECT K FROM T WHERE K >= 30 ORDER BY K")), "30;31;32;33;34;35");
}

// A prepared INSERT run through the session after its runs have settled: a
// run whose INOUT parameter cannot take back what its fixed column stored
// fails and leaves no row, and the runs after it store theirs.
TEST_F(StatementTest, ASettledInsertWhoseParameterRefusesTheStoredValueLeavesNoRow) {
  Run(Prepare("CREATE TABLE P (N INTEGER, F CHAR(4))"));
  TQLXLocalStatementManager& insert = Prepare("INSERT INTO P (N, F) VALUES (?, ?)");
  for (Int32 n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    insert.Params()[0].SetAsInteger(n);
    TQLXValue& f = insert.Params()[1];
    if (n == 3) {
      f.SetDataType(DT_INTEGER);
      f.SetAsInteger(5);
      EXPECT_NE(EngineErrorCode([&] { Run(insert); }), 0);
      continue;
    }
    f.SetDataType(DT_CHAR);
    f.SetLength(4);
    f.SetAsString("t");
    Run(insert);
    EXPECT_EQ(insert.GetRowsAffected(), 1);
  }
  EXPECT_EQ(Run(Prepare("SELECT N, F FROM P ORDER BY N")), "1,t   ;2,t   ;4,t   ");
}

// The reset before each run of an INSERT of VALUES visits the nodes it resets,
// not the whole tree: as many for a long expression as for a short one.
TEST_F(StatementTest, TheResetBeforeAnInsertRunDoesNotGrowWithItsExpression) {
  const auto stepsOfARun = [&](Int32 terms) {
    std::string sql = "INSERT INTO T (K) VALUES (?";
    for (Int32 i = 0; i < terms; ++i) sql += " + 0";
    TQLXLocalStatementManager& insert = Prepare(sql + ")");
    insert.Params()[0].SetAsInteger(100 + terms);
    const UInt64 before = insert.ResetSteps();
    Run(insert);
    return insert.ResetSteps() - before;
  };
  const UInt64 steps = stepsOfARun(10);
  EXPECT_GT(steps, 0u);
  EXPECT_EQ(stepsOfARun(40), steps);
  EXPECT_EQ(Run(Prepare("SELECT K FROM T WHERE K > 100 ORDER BY K")), "110;140");
}

// A prepared INSERT of parameters alone, into a table with no trigger, runs
// in its manager's own context once its first run has planned the row: no
// copy of the context is installed per row of a bulk load. A value that
// computes, or a trigger, may write in the context: each run then takes a
// copy that goes with it. Either way a failed run leaves the evaluator's
// contexts as they were, and the rows are the ones given.
TEST_F(StatementTest, APreparedInsertOfParametersRunsInItsManagersOwnContext) {
  Run(Prepare("CREATE TABLE P (K INTEGER PRIMARY KEY)"));
  Run(Prepare("CREATE TABLE Trig (K INTEGER PRIMARY KEY)"));
  Run(Prepare("CREATE TRIGGER Tr BEFORE INSERT ON Trig BEGIN END"));
  // The trigger's body installs one context of its own per row.
  struct Case {
    const char* sql;
    UInt64 firstRun;
    UInt64 installsPerRun;
  };
  const Case cases[] = {{"INSERT INTO P (K) VALUES (?)", 1, 0},
                        {"INSERT INTO P (K) VALUES (? + 0)", 1, 1},
                        {"INSERT INTO Trig (K) VALUES (?)", 2, 2}};
  Int32 key = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TQLXLocalStatementManager& insert = Prepare(c.sql);
    const auto installsOf = [&](Int32 runs) {
      const UInt64 before = Evaluator().ContextInstalls();
      for (Int32 run = 0; run < runs; ++run) {
        insert.Params()[0].SetAsInteger(key++);
        Run(insert);
        EXPECT_EQ(insert.GetRowsAffected(), 1);
      }
      return Evaluator().ContextInstalls() - before;
    };
    // The first run plans the row in a copy.
    EXPECT_EQ(installsOf(1), c.firstRun);
    EXPECT_EQ(installsOf(5), 5 * c.installsPerRun);
    // A key that is there already: the run fails, and the contexts it
    // installed go with it.
    const TQLXLocalEvaluatorContext* current = Evaluator().CurrentContext();
    insert.Params()[0].SetAsInteger(key - 1);
    EXPECT_THROW(insert.Execute(), EQLXException);
    EXPECT_EQ(Evaluator().CurrentContext(), current);
    EXPECT_EQ(installsOf(20), 20 * c.installsPerRun);
  }
  EXPECT_EQ(Run(Prepare("SELECT MIN(K), MAX(K), COUNT(*) FROM P")), "100,151,52");
  EXPECT_EQ(Run(Prepare("SELECT MIN(K), MAX(K), COUNT(*) FROM Trig")), "152,177,26");
}

// A query's runs after the first reset the nodes noted once, not the whole
// tree: as many steps for a long WHERE as for a short one, and the same for
// every run while the tree keeps its shape.
TEST_F(StatementTest, TheResetBeforeAQueryRunDoesNotGrowWithItsExpression) {
  const auto stepsOfRuns = [&](Int32 terms, Int32 runs) {
    std::string sql = "SELECT K FROM T WHERE K = ?";
    for (Int32 i = 0; i < terms; ++i) sql += " + 0";
    TQLXLocalStatementManager& lookup = Prepare(sql);
    lookup.Params()[0].SetAsInteger(7);
    EXPECT_EQ(Run(lookup), "7");
    const UInt64 before = lookup.ResetSteps();
    for (Int32 run = 0; run < runs; ++run) {
      lookup.Params()[0].SetAsInteger(1 + run % 12);
      EXPECT_EQ(Run(lookup), std::to_string(1 + run % 12));
    }
    return lookup.ResetSteps() - before;
  };
  const UInt64 steps = stepsOfRuns(10, 5);
  EXPECT_GT(steps, 0u);
  EXPECT_EQ(stepsOfRuns(40, 5), steps);
  EXPECT_EQ(stepsOfRuns(10, 20), 4 * steps);
}

// A prepared lookup by a unique key re-run after changes between its runs:
// each run sees the parameter as last set (its type too) and the rows as they
// are then; a sub-query and RUNSUM in the select list start anew each run.
TEST_F(StatementTest, APreparedKeyLookupSeesWhatChangedBetweenItsRuns) {
  Run(Prepare("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name VARCHAR(8), Qty INTEGER)"));
  Run(Prepare("INSERT INTO Items VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)"));
  TQLXLocalStatementManager& lookup = Prepare("SELECT Name, Qty FROM Items WHERE Id = ?");
  TQLXLocalStatementManager& counted =
      Prepare("SELECT Qty, (SELECT COUNT(*) FROM Items) FROM Items WHERE Id = ?");
  TQLXLocalStatementManager& summed =
      Prepare("SELECT Qty, RUNSUM(Qty) FROM Items WHERE Id = ? GROUP BY Qty");
  struct Step {
    const char* change;  // run before the lookups, when not empty
    std::function<void(TQLXValue&)> set;
    const char* found;
    const char* count;  // Qty and the count of all rows
    const char* sum;    // Qty and its RUNSUM
  };
  const auto integer = [](Int32 key) { return [key](TQLXValue& v) { v.SetAsInteger(key); }; };
  const std::vector<Step> steps = {
      {"", integer(2), "b,20", "20,3", "20,20"},
      {"", integer(2), "b,20", "20,3", "20,20"},
      {"",
       [](TQLXValue& v) {
         v.SetDataType(DT_FLOAT);
         v.SetAsFloat(3);
       },
       "c,30", "30,3", "30,30"},
      {"", [](TQLXValue& v) { v.SetNull(true); }, "", "", ""},
      {"DELETE FROM Items WHERE Id = 3", integer(3), "", "", ""},
      {"INSERT INTO Items VALUES (3, 'z', 33)", integer(3), "z,33", "33,3", "33,33"},
      {"UPDATE Items SET Id = 9 WHERE Id = 3", integer(3), "", "", ""},
      {"", integer(9), "z,33", "33,3", "33,33"},
      {"INSERT INTO Items VALUES (4, 'd', 40)", integer(9), "z,33", "33,4", "33,33"},
      {"UPDATE Items SET Qty = 5 WHERE Id = 9", integer(9), "z,5", "5,4", "5,5"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    if (*step.change != 0) Run(Prepare(step.change));
    step.set(lookup.Params()[0]);
    step.set(counted.Params()[0]);
    step.set(summed.Params()[0]);
    EXPECT_EQ(Run(lookup), step.found);
    EXPECT_EQ(Run(counted), step.count);
    EXPECT_EQ(Run(summed), step.sum);
  }
}

// A client that gives a parameter another type between runs meets the check
// the compile makes of a literal of that type at the marker's place: text
// where an integer is compared fails the run with the compile's error 700
// (never answering for every row, or with the last run's row), and the type
// set back answers again.
TEST_F(StatementTest, AParameterRetypedBetweenRunsIsCheckedAsItsTypeIsAtCompile) {
  Run(Prepare("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name VARCHAR(8))"));
  Run(Prepare("INSERT INTO Items VALUES (1, 'a'), (2, 'b'), (3, 'c')"));
  struct Case {
    const char* sql;
    const char* at2;  // the rows for the integer 2, and for 3
    const char* at3;
    const char* refused;  // what the error says it found
  };
  const Case cases[] = {
      {"SELECT Name FROM Items WHERE Id = ?", "b", "c", "?"},  // the unique key
      {"SELECT K FROM T WHERE K = ?", "2", "3", "?"},          // an index
      {"SELECT K FROM T WHERE K + 0 = ?", "2", "3", "?"},      // no index
      {"SELECT K FROM T WHERE K < ?", "1", "1;2", "?"},
      // Text first: the column is what a text cannot be compared with.
      {"SELECT K FROM T WHERE ? = K", "2", "3", "\"K\""},
      {"SELECT K FROM T WHERE K IN (?, 5)", "2;5", "3;5", "?"},
      {"SELECT K FROM T WHERE K BETWEEN ? AND 3", "2;3", "3", "?"},
      {"SELECT K FROM T WHERE (K, 1) = (?, 1)", "2", "3", "?"},
  };
  // The part of a compile error that names the types it expected.
  const auto expected = [](const std::string& message) {
    const std::size_t from = message.find("(Expected ");
    return from == std::string::npos ? message
                                     : message.substr(from, message.find(" but ", from) - from);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string literal = c.sql;
    literal.replace(literal.find('?'), 1, "'3'");
    std::string compiled;
    try {
      Prepare(literal);
    } catch (const EQLXException& error) {
      compiled = error.what();
    }
    TQLXLocalStatementManager& statement = Prepare(c.sql);
    TQLXValue& marker = statement.Params()[0];
    marker.SetAsInteger(2);
    EXPECT_EQ(Run(statement), c.at2);
    for (const char* text : {"3", "x"}) {
      marker.SetDataType(DT_CHAR);
      marker.SetLength(10);
      marker.SetAsString(text);
      try {
        Run(statement);
        ADD_FAILURE() << "no error for " << text;
      } catch (const EQLXException& error) {
        EXPECT_EQ(error.ErrorCode(), 700);
        const std::string message = error.what();
        EXPECT_NE(message.find(std::string("but instead found ") + c.refused + ")"),
                  std::string::npos)
            << message;
        EXPECT_EQ(expected(message), expected(compiled)) << compiled;
      }
    }
    marker.SetDataType(DT_INTEGER);
    marker.SetAsInteger(3);
    EXPECT_EQ(Run(statement), c.at3);
  }
}

// An integer compared with an interval of one field counts that field, on
// either side, through an index or not; before, the two compared equal
// whatever they held.
TEST_F(StatementTest, AnIntegerComparedWithAnIntervalCountsItsField) {
  struct Case {
    const char* sql;
    const char* rows;
  };
  const Case cases[] = {
      {"SELECT K FROM T WHERE K = INTERVAL '3' DAY", "3"},
      {"SELECT K FROM T WHERE INTERVAL '3' DAY = K", "3"},
      {"SELECT K FROM T WHERE K + 0 = INTERVAL '3' DAY", "3"},
      {"SELECT K FROM T WHERE K < INTERVAL '3' MONTH", "1;2"},
      {"SELECT K FROM T WHERE INTERVAL '11' HOUR < K + 0", "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(Prepare(c.sql)), c.rows) << c.sql;
}

TEST_F(StatementTest, SubQueriesAndDerivedTablesReadTheNewValuesOfEachRun) {
  TQLXLocalStatementManager& statement = Prepare(
      "SELECT D.K FROM (SELECT K FROM T WHERE K > ?) D "
      "WHERE D.K < (SELECT MAX(K) FROM T WHERE K < ?) ORDER BY D.K");
  ASSERT_EQ(statement.Params().Count(), 2);
  statement.Params()[0].SetAsInteger(8);
  statement.Params()[1].SetAsInteger(12);
  EXPECT_EQ(Run(statement), "9;10");
  statement.Params()[0].SetAsInteger(5);
  statement.Params()[1].SetAsInteger(9);
  EXPECT_EQ(Run(statement), "6;7");
}

TEST_F(StatementTest, RunsumStartsFromZeroOnEveryRun) {
  TQLXLocalStatementManager& statement = Prepare("SELECT K, RUNSUM(K) FROM T WHERE K <= 3 GROUP BY K");
  EXPECT_EQ(Run(statement), "1,1;2,3;3,6");
  EXPECT_EQ(Run(statement), "1,1;2,3;3,6");
}

TEST_F(StatementTest, ParseErrorRaises700AtItsPositionLeavesNoStatementAndLogs250) {
  const Int32 before = StatementCount();
  try {
    Db().PrepareStatement("SELECT K\nFROM T WHERE ORDER");
    FAIL() << "no error";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), 700);
    EXPECT_EQ(error.ErrorLine(), 2);
    EXPECT_EQ(error.ErrorColumn(), 14);
  }
  EXPECT_EQ(StatementCount(), before);
  EXPECT_EQ(LastLoggedError(*peer.session), std::make_pair(250, 700));
}

TEST_F(StatementTest, FixedErrorPositionReplacesThePlaceInTheText) {
  try {
    Db().PrepareStatementEx("SELECT K FROM Nowhere", 7, 3);
    FAIL() << "no error";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), 700);
    EXPECT_EQ(error.ErrorLine(), 7);
    EXPECT_EQ(error.ErrorColumn(), 3);
  }
}

TEST_F(StatementTest, TwelveRowSelectSendsTwoStatusTextsWithAPointInTheSeconds) {
  AdvancingClock clock;
  CommaLocale comma;
  TQLXLocalStatementManager& statement = Prepare("SELECT K FROM T");
  statement.SetPlanRequested(true);
  auto* cursor = statement.Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(statement.GetResultCursor(), cursor);
  EXPECT_EQ(cursor->GetRowCount(), 12);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Executing the statement...");
  // The milliseconds as seconds, their trailing zeros dropped.
  const Int32 ms = statement.GetExecutionTime();
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  ASSERT_FALSE(fraction.empty()) << ms;
  EXPECT_EQ(messages[1], "The statement was executed successfully, 12 rows were affected in " +
                             std::to_string(ms / 1000) + "." + fraction + " seconds");
  EXPECT_EQ(statement.GetRowsAffected(), 12);
  EXPECT_GT(statement.GetExecutionTime(), 0);
  const std::string plan = statement.GetPlan();
  EXPECT_EQ(plan.rfind(std::string(80, '='), 0), 0u) << plan;
  EXPECT_NE(plan.find("12 row(s) returned in " + std::to_string(ms / 1000) + "." + fraction +
                      " secs"),
            std::string::npos)
      << plan;
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  EXPECT_EQ(statement.GetResultCursor(), nullptr);
}

TEST_F(StatementTest, RunStoppedThroughProgressIsNoErrorAndSaysItDidNotComplete) {
  AdvancingClock clock;
  peer.session->SetOnProgress([](TQLXSessionManager&, Int32, bool& proceed) { proceed = false; });
  TQLXLocalStatementManager& statement = Prepare("SELECT K, COUNT(*) FROM T GROUP BY K");
  TQLXCursor* cursor = statement.Execute();
  if (cursor != nullptr) Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].rfind("The execution of the statement did not complete, ", 0), 0u)
      << messages[1];
  EXPECT_EQ(LastLoggedError(*peer.session), std::make_pair(0, 0));
}

TEST_F(StatementTest, FailedRunSendsDidNotCompleteAndLogs251) {
  // DISTINCT computes every row at the run (a live result would compute the
  // failing column only when its rows are read).
  TQLXLocalStatementManager& statement = Prepare("SELECT DISTINCT (SELECT K FROM T) FROM T");
  EXPECT_EQ(EngineErrorCode([&] { statement.Execute(); }), 1011);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Executing the statement...");
  EXPECT_EQ(messages[1].rfind("The execution of the statement did not complete, ", 0), 0u)
      << messages[1];
  EXPECT_EQ(LastLoggedError(*peer.session), std::make_pair(251, 1011));
  // The statement stays usable.
  EXPECT_EQ(EngineErrorCode([&] { statement.Execute(); }), 1011);
}

TEST_F(StatementTest, RowChangesCountTheirRowsAndReportThem) {
  struct Case {
    const char* sql;
    std::vector<Int32> params;
    Int32 rows;
    const char* after;
  };
  const Case cases[] = {
      {"INSERT INTO T VALUES (?), (?)", {20, 21}, 2, "1;2;3;4;5;6;7;8;9;10;11;12;20;21"},
      {"UPDATE T SET K = K + ? WHERE K > ?", {100, 10}, 4, "1;2;3;4;5;6;7;8;9;10;111;112;120;121"},
      {"DELETE FROM T WHERE K > ?", {9}, 5, "1;2;3;4;5;6;7;8;9"},
  };
  TQLXLocalStatementManager& all = Prepare("SELECT K FROM T ORDER BY K");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    messages.clear();
    TQLXLocalStatementManager& statement = Prepare(c.sql);
    ASSERT_EQ(statement.Params().Count(), static_cast<Int32>(c.params.size()));
    for (std::size_t i = 0; i < c.params.size(); ++i)
      statement.Params()[static_cast<Int32>(i)].SetAsInteger(c.params[i]);
    EXPECT_EQ(statement.Execute(), nullptr);
    EXPECT_EQ(statement.GetRowsAffected(), c.rows);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Executing the statement...");
    EXPECT_EQ(messages[1].rfind("The statement was executed successfully, " +
                                    std::to_string(c.rows) + " rows were affected in ",
                                0),
              0u)
        << messages[1];
    EXPECT_EQ(Run(all), c.after);
  }
}

TEST_F(StatementTest, RerunInsertReportsEachRunsProgressAndTimeAndIgnoresAStopRequest) {
  AdvancingClock clock;
  std::vector<Int32> percents;
  bool proceed = true;
  peer.session->SetOnProgress([&](TQLXSessionManager&, Int32 percent, bool& answer) {
    percents.push_back(percent);
    answer = proceed;
  });
  TQLXLocalStatementManager& statement = Prepare("INSERT INTO T VALUES (?)");
  TQLXLocalStatementManager& all = Prepare("SELECT K FROM T WHERE K > 12 ORDER BY K");
  for (const Int32 k : {20, 21, 22}) {
    SCOPED_TRACE(k);
    // The last run's listener asks to stop: one row inserts at once, so
    // there is nothing left to stop and the run completes.
    proceed = k != 22;
    percents.clear();
    messages.clear();
    statement.Params()[0].SetAsInteger(k);
    EXPECT_EQ(statement.Execute(), nullptr);
    EXPECT_EQ(percents, (std::vector<Int32>{0, 100}));
    // One clock reading at the start and one at the end of the run.
    EXPECT_EQ(statement.GetExecutionTime(), 1001);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1],
              "The statement was executed successfully, 1 rows were affected in 1.001 seconds");
  }
  peer.session->SetOnProgress(nullptr);
  EXPECT_EQ(Run(all), "20;21;22");
}

TEST_F(StatementTest, StatementWithoutRowsHasNoManagerOrPlan) {
  // The store does not exist: the statement prepares, and its run fails.
  TQLXLocalStatementManager& statement = Prepare("EXPORT TABLE T TO \"f.csv\" IN STORE \"Store\"");
  EXPECT_EQ(statement.QueryManager(), nullptr);
  EXPECT_EQ(statement.Params().Count(), 0);
  EXPECT_THROW(statement.Execute(), EQLXException);
  EXPECT_EQ(statement.GetPlan(), "");
  EXPECT_EQ(statement.GetRowsAffected(), 0);
  EXPECT_FALSE(statement.IsSensitive());
}

// ----- The catalog changes between runs ------------------------------------------

TEST_F(StatementTest, TableOfAPreparedStatementCannotBeDroppedUnderIt) {
  TQLXLocalStatementManager* statement = &Prepare("SELECT K FROM T WHERE K = ?");
  statement->Params()[0].SetAsInteger(5);
  EXPECT_EQ(Run(*statement), "5");
  EXPECT_EQ(EngineErrorCode([&] { Db().DropTable("T"); }), 300);
  EXPECT_EQ(Run(*statement), "5");
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  Forget(statement);
  Db().DropTable("T");
}

TEST_F(StatementTest, RunAfterTheCatalogChangedCompilesAgainKeepingTheParameterValues) {
  TQLXLocalStatementManager& statement = Prepare("SELECT * FROM T WHERE K > ?");
  statement.Params()[0].SetAsInteger(10);
  EXPECT_EQ(Run(statement), "11;12");
  EXPECT_EQ(statement.CompileCount(), 1);
  AddTable("U", {"K"});
  EXPECT_EQ(Run(statement), "11;12");
  EXPECT_EQ(statement.CompileCount(), 2);
  EXPECT_EQ(Run(statement), "11;12");
  EXPECT_EQ(statement.CompileCount(), 2);
}

TEST_F(StatementTest, TableOfAPreparedStatementCannotBeAlteredUnderIt) {
  TQLXLocalStatementManager& statement = Prepare("SELECT * FROM T WHERE K = 4");
  EXPECT_EQ(Run(statement), "4");
  auto alter = [this](bool addColumn) {
    TQLXBaseTable& table = Db().BeginAlterTable("T");
    TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
    if (addColumn) {
      TableTree::AddColumn(*work, {"X", DT_INTEGER})->SetSourceColumnIndex(-1);
      work->AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnAdded});
    } else {
      work->SetDescription("Stock on hand");
    }
    Db().CommitAlterTable(table, work);
  };
  // Whether it rewrites the table's files or only the catalog, an
  // alteration waits for the statement to let go of the table.
  EXPECT_EQ(EngineErrorCode([&] { alter(true); }), 300);
  EXPECT_EQ(EngineErrorCode([&] { alter(false); }), 300);
  EXPECT_EQ(Run(statement), "4");
  EXPECT_EQ(statement.CompileCount(), 1);
}

TEST_F(StatementTest, ResultCursorStillOpenKeepsTheTreeItCameFromUntilFreed) {
  TQLXLocalStatementManager& statement = Prepare("SELECT K FROM T WHERE K > ?");
  statement.Params()[0].SetAsInteger(10);
  auto* first = static_cast<TQLXLocalCursor*>(statement.Execute());
  AddTable("U", {"K"});
  statement.Params()[0].SetAsInteger(11);
  auto* second = static_cast<TQLXLocalCursor*>(statement.Execute());
  EXPECT_EQ(statement.CompileCount(), 1);
  // The cursor of the first run is whole, and so is the second's.
  EXPECT_EQ(first->GetRowCount(), 2);
  EXPECT_EQ(second->GetRowCount(), 1);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, first);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, second);
  EXPECT_EQ(Run(statement), "12");
  EXPECT_EQ(statement.CompileCount(), 2);
}

TEST_F(StatementTest, StatementWhoseTableWentAwayRaisesTheCompileError) {
  // A statement that holds no table: its table can go, and its next run
  // compiles against the catalog as it now is.
  AddTable("U", {"K"});
  TQLXLocalStatementManager& statement =
      Prepare("CREATE TABLE X AS (SELECT K FROM U WHERE K = ?) WITH DATA");
  EXPECT_EQ(statement.Params().Count(), 1);
  Db().DropTable("U");
  EXPECT_EQ(EngineErrorCode([&] { statement.Execute(); }), 700);
  EXPECT_EQ(LastLoggedError(*peer.session), std::make_pair(251, 700));
}

TEST_F(StatementTest, AnotherDatabaseNamedInTheTextIsNotKeptReadLockedBetweenRuns) {
  peer.AddDatabase("E", "E", false);
  TQLXLocalDatabaseManager& other = peer.Db("E");
  other.Open(1);
  DbPeer::AddTable(other, "V");
  DbPeer::Insert(other, "V", 7);
  TQLXLocalStatementManager& statement = Prepare("SELECT N FROM E.V");
  TQLXLocalStatementManager& insert = Prepare("INSERT INTO E.V (N) VALUES (8)");
  // The other catalog can be changed at once: compiling gave its read back.
  DbPeer::AddTable(other, "W");
  EXPECT_EQ(Run(statement), "7");
  Run(insert);
  DbPeer::AddTable(other, "X");
  Run(insert);
  EXPECT_EQ(Run(statement), "7;8;8");
  DbPeer::AddTable(other, "Y");
}

// Another process of the same configuration: its catalog changes reach this
// session's prepared statements through the catalog file.
class StatementOfTwoProcesses : public ::testing::Test {
 protected:
  StatementOfTwoProcesses()
      : child(testing::StartPeerProcess(folder.Path(), false, DropCommand)), peer(folder.Path()) {
    peer.CountSleeps();
    peer.AddDatabase("D", "D");
    Db().Open(1);
    DbPeer::AddTable(Db(), "T");
    for (Int32 n = 1; n <= 3; ++n) DbPeer::Insert(Db(), "T", n);
    EXPECT_EQ(child->Ask("connect"), "OK");
    EXPECT_EQ(child->Ask("open 1"), "OK");
  }
  // "drop TABLE": DROP TABLE in the child; "OK" or "ERR <code>".
  static std::string DropCommand(DbPeer& peer, const std::string& command) {
    if (command.rfind("drop ", 0) != 0) return std::string();
    const Int32 code = EngineErrorCode([&] { peer.Db().DropTable(command.substr(5)); });
    return code == 0 ? "OK" : "ERR " + std::to_string(code);
  }
  TQLXLocalDatabaseManager& Db() { return peer.Db(); }

  LocalExecRegistration registration;
  TempFolder folder;
  std::unique_ptr<testing::ChildProcess> child;
  DbPeer peer;
};

TEST_F(StatementOfTwoProcesses, ItsCatalogChangesAreCompiledAgainstAndItsTablesStayHeld) {
  auto* statement = static_cast<TQLXLocalStatementManager*>(
      Db().PrepareStatement("SELECT COUNT(*) FROM T WHERE N >= ?"));
  statement->Params()[0].SetAsInteger(2);
  auto count = [&] {
    TQLXCursor* cursor = statement->Execute();
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    cursor->GetCurrentRow(*row, false);
    const Int32 value = row->Values().Value(1).GetAsInteger();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return value;
  };
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(child->Ask("addtable U"), "OK");
  EXPECT_EQ(child->Ask("drop T"), "ERR 300");
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(statement->CompileCount(), 2);
  EXPECT_EQ(child->Ask("drop U"), "OK");
  EXPECT_EQ(child->Ask("insert T 9"), "OK");
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(statement->CompileCount(), 3);
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  EXPECT_EQ(child->Ask("drop T"), "OK");
}


// Inside a transaction a run finds the catalog as it was compiled against
// without taking the catalog's read lock, yet still sees each change the
// other process commits meanwhile, at its next run. The transaction began
// over every table and ends so, although a table was added meanwhile: its
// commit lets go of every lock it took, and the other process can write.
TEST_F(StatementOfTwoProcesses, InsideATransactionEachRunStillSeesTheirCatalogChanges) {
  auto* statement =
      static_cast<TQLXLocalStatementManager*>(Db().PrepareStatement("INSERT INTO T (N) VALUES (?)"));
  auto insert = [&](Int32 value) {
    statement->Params()[0].SetAsInteger(value);
    statement->Execute();
    return statement->GetRowsAffected();
  };
  Db().StartTransaction(nullptr, -1);
  EXPECT_EQ(insert(10), 1);
  EXPECT_EQ(insert(11), 1);
  EXPECT_EQ(statement->CompileCount(), 1);
  EXPECT_EQ(child->Ask("addtable U"), "OK");
  EXPECT_EQ(insert(12), 1);
  EXPECT_EQ(statement->CompileCount(), 2);
  EXPECT_EQ(insert(13), 1);
  EXPECT_EQ(statement->CompileCount(), 2);
  Db().Commit(true, false);
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  EXPECT_EQ(child->Ask("insert T 9"), "OK");
}

// ----- Ends of a statement's life ----------------------------------------------------

TEST_F(StatementTest, ClosingTheDatabaseFreesItsStatementsAndTheirResults) {
  auto* statement = static_cast<TQLXLocalStatementManager*>(Db().PrepareStatement("SELECT K FROM T"));
  ASSERT_NE(statement->Execute(), nullptr);
  Db().Close(true);
  EXPECT_EQ(StatementCount(), 0);
  Db().Open(1);
  // The table is free again.
  Db().DropTable("T");
}

TEST_F(StatementTest, FreeingAStatementFreesTheResultCursorsOfAllItsRuns) {
  auto* statement = Db().PrepareStatement("SELECT K FROM T WHERE K > 10");
  const Int32 own = CursorCount();  // the cursor the query reads T through
  ASSERT_NE(statement->Execute(), nullptr);
  ASSERT_NE(statement->Execute(), nullptr);
  EXPECT_EQ(CursorCount(), own + 2);
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  // Neither is left reading through the freed query manager.
  EXPECT_EQ(CursorCount(), 0);
}

TEST_F(StatementTest, ASessionEndingWithStatementsStillPreparedFreesThem) {
  TQLXStatementManager* statement = Db().PrepareStatement("SELECT K FROM T WHERE K > ?");
  statement->Params()[0].SetAsInteger(10);
  ASSERT_NE(statement->Execute(), nullptr);
  // The fixture's end takes the session down with the statement and its
  // result cursor still registered.
}

}  // namespace
}  // namespace qlx::query_test
