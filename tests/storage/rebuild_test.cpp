// Rebuilds of a table into a work copy: the shared row walk and maintenance
// log lines, OPTIMIZE TABLE, the row copies and re-checks of an alteration,
// the published-updates copy and the work copy itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alter_test_support.h"
#include "fake_maintenance_host.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxos.h"
#include "qlxstrutil.h"
#include "qlxswapintent.h"

namespace qlx::testing {
namespace {

using table_test::TableTree;

// Local time 10:20:30 on 5 March 2024 (UTC+1).
constexpr platform::WallClock kClock{1709630430000, 60};

// "P" (row id, Integer "ID", VarChar(20) "NAME", Integer "QTY") with the
// primary key "PK" on ID and the plain index "BYNAME" on NAME.
class RebuildTest : public ::testing::Test, public MaintenanceFixture {
 protected:
  void SetUp() override { platform::SetClockHook([] { return kClock; }); }
  void TearDown() override { platform::SetClockHook(nullptr); }

  // A base table of the Default schema: its row-id column, then what build
  // adds; validated, with its files made.
  TQLXBaseTable& Define(const std::string& name, const std::function<void(TQLXBaseTable&)>& build) {
    std::unique_ptr<TQLXBaseTable> definition = NewTable(name);
    definition->AddRowIDColumn();
    build(*definition);
    definition->SetLockNumber(tree.catalog.NextTableNumber());
    tree.Schema().BaseTables().Add(definition.get());
    TQLXBaseTable& made = *definition.release();
    Reshaped(made);
    Manager(made).CreateFiles();
    return made;
  }

  TQLXBaseTable& MakeTable(const std::string& name = "P") {
    return Define(name, [](TQLXBaseTable& t) {
      TableTree::AddColumn(t, {"ID", DT_INTEGER});
      TableTree::AddColumn(t, {"NAME", DT_CHAR, ST_NONE, 20});
      TableTree::AddColumn(t, {"QTY", DT_INTEGER});
      TableTree::AddKey(t, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"ID"});
      TableTree::AddIndex(t, "BYNAME", {"NAME"});
    });
  }

  std::unique_ptr<TQLXBaseTable> NewTable(const std::string& name) {
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
    table->SetName(name);
    return table;
  }

  struct Row {
    Int32 id;
    std::string name;
    std::optional<Int32> qty;
  };

  // Inserts through the row write (keys and all) the values fill sets on
  // an all-NULL row of m's table.
  static StoredRow InsertWith(TQLXTableManager& m, const std::function<void(TQLXRowValues&)>& fill) {
    std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                             m.Table().Columns(), m);
    values->SetRow(buffer.get());
    values->SetAllNull();
    fill(*values);
    StoredRow stored;
    m.InsertRow(*values, stored.number, stored.version, stored.updateCount, false);
    values->SetRow(nullptr);
    return stored;
  }
  static StoredRow Insert(TQLXTableManager& m, const Row& row) {
    return InsertWith(m, [&](TQLXRowValues& values) {
      values[1].SetAsInteger(row.id);
      values[2].SetAsString(row.name);
      if (row.qty) values[3].SetAsInteger(*row.qty);
    });
  }

  static void Delete(TQLXTableManager& m, const StoredRow& row) {
    m.CheckRow(row.number, row.version, row.updateCount, true, false);
    Int32 updateCount = 0;
    m.DeleteRow(m.RowsetNavigator().CurrentValues(), row.number, row.version, updateCount);
  }

  // "row number: value 0 value 1 ..." (the first columns values of the
  // table, the row id first) of every live row, in row order.
  static std::vector<std::string> Rows(TQLXTableManager& m, Int32 columns = 3) {
    std::vector<std::string> rows;
    m.ForEachRow(nullptr, false, false, [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32 r) {
      std::string text = std::to_string(r) + ":";
      for (Int32 i = 0; i < columns; ++i) text += " " + (row[i].IsNull() ? "NULL" : row[i].GetAsString());
      rows.push_back(text);
    });
    return rows;
  }

  // A work copy as its statement leaves it: validated, its files made, open
  // exclusively.
  TQLXTableManager& OpenWork(TQLXBaseTable& work) {
    Reshaped(work);
    Manager(work).CreateFiles();
    return Open(work, TQLXConfigLockType::Exclusive);
  }
  static void RetypeToInteger(TQLXBaseTable& work, const std::string& column) {
    AlterColumn(work, column, [](TQLXColumn& altered) {
      altered.SetDataType(DT_INTEGER);
      altered.SetLength(0);
    });
  }

  // The names of the database folder's files, lock file aside.
  std::vector<std::string> FolderFiles() {
    TQLXStringsList list;
    files.ListFiles(host.Folder() + "/*", true, list);
    std::vector<std::string> names;
    for (const std::string& name : list.Items()) {
      if (name != "Db.QLXLck") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::vector<UInt8>> Contents(TQLXBaseTable& t) {
    std::vector<std::vector<UInt8>> contents;
    for (TQLXTableFileKind kind : {TQLXTableFileKind::Rows, TQLXTableFileKind::Index}) {
      contents.push_back(files.Contents(FileName(t, kind)));
    }
    return contents;
  }
  // Closes the table's manager, as a statement leaves it when it ends.
  void CloseTable(TQLXBaseTable& t) { Manager(t).Close(true, true, true); }

  FakeSession& session = host.session;
};

TEST_F(RebuildTest, ForEachRowWalksInRowOrderAndStopsWhenAsked) {
  TQLXBaseTable& p = MakeTable();
  TQLXTableManager& m = Open(p, TQLXConfigLockType::Exclusive);
  std::vector<StoredRow> stored;
  for (Int32 i = 1; i <= 4; ++i) stored.push_back(Insert(m, {i * 10, "n" + std::to_string(i), i}));
  Delete(m, stored[1]);

  struct Case {
    bool withDeleted;
    Int32 stopAfter;
    bool completes;
    std::vector<Int32> visited;
    std::vector<Int32> steps;
  };
  const std::vector<Case> cases = {
      {false, 0, true, {1, 3, 4}, {25, 50, 75, 100}},
      {true, 0, true, {1, 2, 3, 4}, {25, 50, 75, 100}},
      {false, 2, false, {1}, {25, 50}},  // the second answer ends the walk
  };
  for (const Case& c : cases) {
    session.progress.clear();
    session.stopAfter = c.stopAfter;
    std::vector<Int32> visited;
    const bool completed =
        m.ForEachRow(nullptr, c.withDeleted, true, [&](TQLXRowsetRowValues& row, TQLXRowsetRow& block,
                                                        Int32 r) {
          EXPECT_EQ(row.Row(), &block);
          EXPECT_EQ(row[1].IsNull(), false);
          visited.push_back(r);
        });
    EXPECT_EQ(completed, c.completes);
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(session.progress, c.steps);
  }
  EXPECT_EQ(session.progressStarts, session.progressStops);
}

TEST_F(RebuildTest, KeyTextAndLogLines) {
  TQLXBaseTable& p = MakeTable();
  TQLXTableManager& m = Open(p, TQLXConfigLockType::Exclusive);
  Insert(m, {7, "seven", std::nullopt});
  // A copy of the definition, as a work copy has: the key's columns are
  // found by ID, not by object.
  std::unique_ptr<TQLXBaseTable> copy = NewTable("Copy");
  copy->Assign(p, true);
  std::vector<std::string> texts;
  m.ForEachRow(&copy->Columns(), false, false, [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32) {
    texts.push_back(m.PrimaryKeyText(row));
    m.LogRowError("Row %s failed (%s)", row, "because");
  });
  EXPECT_EQ(texts, std::vector<std::string>{"7"});

  m.LogMaintenanceEvent("Optimization", false);
  m.LogMaintenanceEvent("Optimization", true);
  EXPECT_EQ(session.messages,
            (std::vector<std::string>{"Row 7 failed (because)",
                                      "Optimization of the table P started at 2024-03-05 10:20:30",
                                      "Optimization of the table P ended at 2024-03-05 10:20:30"}));
}

// Six rows, two deleted: the rebuilt rows file holds the four live rows,
// numbered in the order of the index followed, with their row ids, values
// and the table's counters.
TEST_F(RebuildTest, OptimizeKeepsOnlyLiveRowsInIndexOrder) {
  struct Case {
    std::string index;
    std::vector<std::string> rows;  // "row number: row id ID NAME"
  };
  const std::vector<Case> cases = {
      {"BYNAME", {"1: 6 1 alma", "2: 5 2 berta", "3: 1 6 cecil", "4: 4 3 dora"}},
      {"", {"1: 6 1 alma", "2: 5 2 berta", "3: 4 3 dora", "4: 1 6 cecil"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TQLXBaseTable& p = MakeTable("P" + std::to_string(c.index.size()));
    TQLXTableManager& m = Open(p, TQLXConfigLockType::Exclusive);
    const std::vector<Row> rows = {{6, "cecil", 60}, {5, "emil", 50}, {4, "dora", 40},
                                   {3, "dora", 30},  {2, "berta", 20}, {1, "alma", 10}};
    std::vector<StoredRow> stored;
    for (const Row& row : rows) stored.push_back(Insert(m, row));
    Delete(m, stored[1]);
    Delete(m, stored[2]);
    const Int32 lastRowID = m.GetRowsFile()->LastRowID();
    const Int32 lastVersion = m.GetRowsFile()->LastRowVersion();
    m.FlushBuffers(true);
    CloseTable(p);
    session.statuses.clear();

    ASSERT_TRUE(maintenance.OptimizeTable(p.Name(), c.index));

    EXPECT_EQ(session.statuses,
              (std::vector<std::string>{"O0 table " + p.Name(), "O2 table " + p.Name()}));
    TQLXTableManager& after = Open(p, TQLXConfigLockType::Exclusive);
    EXPECT_EQ(Rows(after), c.rows);
    EXPECT_EQ(after.GetLastRowNumber(), 4);
    EXPECT_EQ(after.GetRowCount(), 4);
    EXPECT_EQ(after.GetRowsFile()->LastRowID(), lastRowID);
    EXPECT_EQ(after.GetRowsFile()->LastRowVersion(), lastVersion);
    // Both indexes answer for every row (a verification finds nothing).
    bool damaged = false;
    EXPECT_TRUE(after.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged);
    // A new row gets the next row id, not one of the copy's own count.
    EXPECT_EQ(Insert(after, {7, "fritz", 70}).number, 5);
    EXPECT_EQ(after.GetRowsFile()->LastRowID(), lastRowID + 1);
    CloseTable(p);
    EXPECT_EQ(FolderFiles(), (std::vector<std::string>{p.Name() + ".QLXIdx", p.Name() + ".QLXTbl"}));
    EXPECT_FALSE(p.HasWorkCopy());
    EXPECT_EQ(tree.Schema().TemporaryTables().Count(), 0);
    EXPECT_EQ(maintenanceHost.readDepth, 0);
    EXPECT_EQ(maintenanceHost.checks,
              (std::vector<std::string>{"CheckOpen OPTIMIZE TABLE " + p.Name(),
                                        "CheckNotReadOnly OPTIMIZE TABLE " + p.Name(),
                                        "CheckNoTransaction OPTIMIZE TABLE " + p.Name()}));
    maintenanceHost.checks.clear();
    files.DeleteFile(FileName(p, TQLXTableFileKind::Rows));
    files.DeleteFile(FileName(p, TQLXTableFileKind::Index));
  }
}

TEST_F(RebuildTest, CancelledOptimizeLeavesTheFilesAsTheyWere) {
  TQLXBaseTable& p = MakeTable();
  TQLXTableManager& m = Open(p, TQLXConfigLockType::Exclusive);
  for (Int32 i = 1; i <= 4; ++i) Insert(m, {i, "n" + std::to_string(5 - i), i});
  m.FlushBuffers(true);
  CloseTable(p);
  const std::vector<std::vector<UInt8>> before = Contents(p);
  const std::vector<std::string> folder = FolderFiles();
  session.statuses.clear();
  session.stopAfter = 2;

  EXPECT_FALSE(maintenance.OptimizeTable("P", "BYNAME"));

  EXPECT_EQ(session.statuses, (std::vector<std::string>{"O0 table P", "O1 table P"}));
  EXPECT_EQ(Contents(p), before);
  EXPECT_EQ(FolderFiles(), folder);  // no work copy, no intent, no ".Old"
  EXPECT_FALSE(p.HasWorkCopy());
  EXPECT_EQ(tree.Schema().TemporaryTables().Count(), 0);
  // The table is free again: another statement can have it exclusively.
  session.stopAfter = 0;
  EXPECT_TRUE(maintenance.OptimizeTable("P", ""));
}

TEST_F(RebuildTest, OptimizeRefusesWhatItMayNotDo) {
  TQLXBaseTable& p = MakeTable();
  struct Case {
    std::string refused;  // the check that throws; empty: the privilege
    std::string index;
    Int32 code;
  };
  const std::vector<Case> cases = {
      {"CheckOpen", "", 402},
      {"CheckNoTransaction", "", 404},
      {"", "", 503},
      {"-", "NOSUCH", ecDoesNotExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused + c.index);
    maintenanceHost.onCheck = [&](const std::string& check, const std::string&) {
      if (check == c.refused) throw EQLXException(c.code, "refused");
    };
    host.onCheckPrivilege = [&](TQLXPrivilegedConfigObject&, Int32 privilege, const std::string&) {
      EXPECT_EQ(privilege, pkMaintain);
      if (c.refused.empty()) throw EQLXException(c.code, "refused");
    };
    try {
      maintenance.OptimizeTable("P", c.index);
      ADD_FAILURE() << "not refused";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
    }
    EXPECT_EQ(maintenanceHost.readDepth, 0);
    EXPECT_FALSE(p.HasWorkCopy());
    EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"P.QLXIdx", "P.QLXTbl"}));
  }
}

// VARCHAR to INTEGER with the rows "12", "abc", a deleted row and "7": the
// value that does not convert becomes NULL and is logged with its row's
// key; the rows keep their numbers and the deleted slot stays on the free
// list.
TEST_F(RebuildTest, AlterRowsInPlaceSetsUnconvertibleValuesNull) {
  TQLXBaseTable& p = MakeTable();
  TQLXTableManager& from = Open(p, TQLXConfigLockType::Exclusive);
  Insert(from, {1, "12", 1});
  Insert(from, {2, "abc", 2});
  const StoredRow gone = Insert(from, {3, "5", 3});
  Insert(from, {4, "7", 4});
  Delete(from, gone);
  TQLXBaseTable& work = maintenance.CreateWorkCopy(p);
  RetypeToInteger(work, "NAME");
  work.AddRestructureFlags({rbRestructure, rbAlterRows});
  TQLXTableManager& to = OpenWork(work);
  session.messages.clear();

  ASSERT_TRUE(from.AlterRowsInPlace(to));

  EXPECT_EQ(from.NulledValues(), 1);
  ASSERT_EQ(session.messages.size(), 1u);
  EXPECT_EQ(session.messages[0].rfind(
                "The value for the NAME column has been set to NULL for the row 2 due to an error (", 0),
            0u)
      << session.messages[0];
  EXPECT_EQ(Rows(to), (std::vector<std::string>{"1: 1 1 12", "2: 2 2 NULL", "4: 4 4 7"}));
  EXPECT_EQ(to.GetRowCount(), 3);
  EXPECT_EQ(to.GetRowsFile()->Header().FreeListHead, 3);
  // The freed slot is the next insert's.
  std::unique_ptr<TQLXRowsetRow> buffer = to.NewRowBuffer();
  auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(to.GetRowsFile()->CharacterSet(),
                                                           work.Columns(), to);
  values->SetRow(buffer.get());
  values->SetAllNull();
  (*values)[1].SetAsInteger(9);
  StoredRow added;
  to.RowsetNavigator().InsertRow(to.GetRowsFile()->NextRowVersion(), *values, added.updateCount,
                                 added.number);
  values->SetRow(nullptr);
  EXPECT_EQ(added.number, 3);
  EXPECT_EQ(to.GetRowsFile()->LastRowID(), from.GetRowsFile()->LastRowID());
}

// NOT NULL added over a NULL: the pass logs the row and raises the NOT NULL
// error; without the column's NULL it passes.
TEST_F(RebuildTest, AddNotNullOverANullFails) {
  TQLXBaseTable& p = MakeTable();
  TQLXTableManager& from = Open(p, TQLXConfigLockType::Exclusive);
  Insert(from, {1, "a", 1});
  Insert(from, {2, "b", std::nullopt});
  TQLXBaseTable& work = maintenance.CreateWorkCopy(p);
  AlterColumn(work, "QTY", [](TQLXColumn& column) { column.SetNotNull(true); });
  work.AddRestructureFlags({rbConstraintsChanged, rbCheckAltered});
  Reshaped(work);
  session.messages.clear();
  try {
    from.AlterCheckConstraints(work);
    ADD_FAILURE() << "not raised";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecConstraint);
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0],
              "The alteration could not complete due to an error with the row 2 (" + e.ErrorMsg() + ")");
  }
  EXPECT_TRUE(std::find(session.statuses.begin(), session.statuses.end(),
                        "A0 table P - Altering check constraints") != session.statuses.end())
      << ::testing::PrintToString(session.statuses);
}

// A self-referencing table followed by an index that puts a child before
// its parent: the copy's own key test is put off until every row is in,
// then every row's foreign key is checked against the copy.
TEST_F(RebuildTest, OptimizeChecksSelfReferencesAfterTheCopy) {
  TQLXBaseTable& t = Define("Tree", [](TQLXBaseTable& d) {
    for (const char* name : {"Id", "Up", "Ord"}) TableTree::AddColumn(d, {name, DT_INTEGER});
    TableTree::AddKey(d, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"Id"});
    TableTree::AddForeignKey(d, "FUp", {"Up"}, d, {"Id"});
    TableTree::AddIndex(d, "BYORD", {"Ord"});
  });
  TQLXTableManager& m = Open(t, TQLXConfigLockType::Exclusive);
  for (const std::vector<Int32>& row : std::vector<std::vector<Int32>>{{1, 1, 30}, {2, 1, 20}, {3, 2, 10}}) {
    InsertWith(m, [&](TQLXRowValues& values) {
      for (Int32 i = 0; i < 3; ++i) values[i + 1].SetAsInteger(row[static_cast<std::size_t>(i)]);
    });
  }
  CloseTable(t);
  session.statuses.clear();

  ASSERT_TRUE(maintenance.OptimizeTable("Tree", "BYORD"));

  EXPECT_EQ(session.statuses, (std::vector<std::string>{"O0 table Tree", "A0 table Tree - Checking constraints",
                                                        "O2 table Tree"}));
  TQLXTableManager& after = Open(t, TQLXConfigLockType::Exclusive);
  EXPECT_EQ(Rows(after), (std::vector<std::string>{"1: 3 3 2", "2: 2 2 1", "3: 1 1 1"}));
  bool damaged = false;
  EXPECT_TRUE(after.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged);
}

// A published table's log comes along record for record, with its last
// sequence.
TEST_F(RebuildTest, OptimizeCarriesThePublishedUpdatesLog) {
  TQLXBaseTable& t = Define("Pub", [](TQLXBaseTable& d) {
    TableTree::AddColumn(d, {"ID", DT_INTEGER});
    TableTree::AddColumn(d, {"NAME", DT_CHAR, ST_NONE, 20});
    TableTree::AddColumn(d, {"QTY", DT_INTEGER});
    TableTree::AddKey(d, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"ID"});
    d.SetPublished(true);
  });
  auto records = [&](TQLXTableManager& m) {
    std::vector<std::vector<UInt8>> all;
    TQLXMemoryStream record(m.GetRowsFile()->CharacterSet());
    for (Int32 position = 1; position <= m.GetPublishFile()->GetBlockCount();) {
      m.ReadPublishedUpdate(position, record, t.PublishCompression() > 0);
      all.emplace_back(record.Memory(), record.Memory() + record.Size());
    }
    return all;
  };
  TQLXTableManager& m = Open(t, TQLXConfigLockType::Exclusive);
  std::vector<StoredRow> stored;
  for (Int32 i = 1; i <= 3; ++i) stored.push_back(Insert(m, {i, "n" + std::to_string(i), i}));
  Delete(m, stored[1]);
  const std::vector<std::vector<UInt8>> before = records(m);
  const Int64 lastSequence = m.GetPublishFile()->LastSequence();
  ASSERT_EQ(before.size(), 4u);
  CloseTable(t);

  ASSERT_TRUE(maintenance.OptimizeTable("Pub", ""));

  TQLXTableManager& after = Open(t, TQLXConfigLockType::Exclusive);
  EXPECT_EQ(records(after), before);
  EXPECT_EQ(after.GetPublishFile()->LastSequence(), lastSequence);
  EXPECT_EQ(Rows(after), (std::vector<std::string>{"1: 1 1 n1", "2: 3 3 n3"}));
  CloseTable(t);
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"Pub.QLXIdx", "Pub.QLXPbl", "Pub.QLXTbl"}));
}

TEST_F(RebuildTest, CreateWorkCopyNamesAndFlags) {
  TQLXBaseTable& p = MakeTable();
  TableTree::Column(p, "QTY")->SetIdentity(true);
  Reshaped(p);
  TableTree::Column(p, "QTY")->SetRestartIdentity(true);

  TQLXBaseTable& copy = maintenance.CreateWorkCopy(p);
  TQLXBaseTable& second = maintenance.CreateWorkCopy(p);

  EXPECT_TRUE(copy.WorkCopy());
  EXPECT_TRUE(copy.Transient());
  EXPECT_FALSE(copy.Temporary());
  EXPECT_TRUE(p.HasWorkCopy());
  EXPECT_EQ(copy.ID(), p.ID());
  EXPECT_EQ(copy.StructureChecksum(), p.StructureChecksum());
  EXPECT_NE(copy.Name(), p.Name());
  EXPECT_NE(copy.Name(), second.Name());
  EXPECT_EQ(copy.GetTypeName(), "table");
  for (Int32 i = 0; i < copy.Columns().Count(); ++i) {
    EXPECT_EQ(copy.Columns().GetItem(i)->SourceColumnIndex(), i);
    EXPECT_FALSE(copy.Columns().GetItem(i)->RestartIdentity());
  }
  EXPECT_EQ(tree.Schema().TemporaryTables().FindByID(p.ID(), false), &copy);
  maintenance.DropWorkCopy(p, second);
  maintenance.DropWorkCopy(p, copy);
  EXPECT_FALSE(p.HasWorkCopy());
  EXPECT_EQ(tree.Schema().TemporaryTables().Count(), 0);
}

// The compacting copy of an alteration: live rows only, renumbered, with
// the unconvertible value NULL and a column the alteration added NULL too.
TEST_F(RebuildTest, CopyRowsCompactingConvertsWhatItCan) {
  TQLXBaseTable& p = MakeTable();
  TQLXTableManager& from = Open(p, TQLXConfigLockType::Exclusive);
  const StoredRow gone = Insert(from, {1, "x", 1});
  Insert(from, {2, "abc", 2});
  Insert(from, {3, "33", 3});
  Delete(from, gone);
  TQLXBaseTable& work = maintenance.CreateWorkCopy(p);
  RetypeToInteger(work, "NAME");
  TableTree::Column(work, "QTY")->SetSourceColumnIndex(-1);  // as a new column
  work.AddRestructureFlags({rbRestructure, rbCopyAll});
  TQLXTableManager& to = OpenWork(work);
  session.messages.clear();

  ASSERT_TRUE(from.CopyRowsCompacting(to));

  EXPECT_EQ(from.NulledValues(), 1);
  EXPECT_EQ(session.messages.size(), 1u);
  EXPECT_EQ(Rows(to, 4), (std::vector<std::string>{"1: 2 2 NULL NULL", "2: 3 3 33 NULL"}));
  EXPECT_EQ(to.GetRowsFile()->LastRowID(), 3);
}

// A work copy is transient, and a transient table's flush does not sync:
// the copy's files must still be on disk before the intent says they are
// ready, or a crash after the renames could keep files that never reached
// the disk. OPTIMIZE, and an ALTER (a renamed column: files copied and
// stamped).
TEST_F(RebuildTest, RebuildSyncsTheCopyBeforeItIsReady) {
  for (const bool alter : {false, true}) {
    SCOPED_TRACE(alter ? "alter" : "optimize");
    TQLXBaseTable& p = MakeTable(alter ? "Q" : "P");
    TQLXTableManager& m = Open(p, TQLXConfigLockType::Exclusive);
    for (Int32 i = 1; i <= 3; ++i) Insert(m, {i, "n" + std::to_string(i), i});
    CloseTable(p);
    files.plan.events.clear();

    if (alter) {
      TQLXBaseTable& work = maintenance.CreateWorkCopy(p);
      AlterColumn(work, "QTY", [](TQLXColumn& column) { column.SetName("AMOUNT"); });
      ASSERT_TRUE(maintenance.AlterTable(p, work).Completed);
      maintenance.DropWorkCopy(p, work);
    } else {
      ASSERT_TRUE(maintenance.OptimizeTable("P", ""));
    }

    const std::vector<FileEvent>& events = files.plan.events;
    const std::string own = host.Folder() + "/" + p.Name() + ".";
    const std::string intent = own + "QLXSwp";
    std::size_t ready = events.size();
    for (std::size_t i = 0; i < events.size() && ready == events.size(); ++i) {
      if (events[i].kind == FileEvent::Write && events[i].file == intent &&
          events[i].offset == SWAP_INTENT_SLOT_SIZE) {
        ready = i;
      }
    }
    ASSERT_LT(ready, events.size()) << "no Ready slot written";
    std::vector<std::string> copyFiles;
    for (std::size_t i = 0; i < ready; ++i) {
      const std::string& file = events[i].file;
      // The table's own files, the lock file, and the scratch files of a
      // file copy (the copy syncs them itself) are not the copy's files.
      if (file.rfind(own, 0) == 0 || file.find("Db.QLXLck") != std::string::npos ||
          file.ends_with(".Old") || file.ends_with(".New")) {
        continue;
      }
      if (std::find(copyFiles.begin(), copyFiles.end(), file) == copyFiles.end()) copyFiles.push_back(file);
    }
    ASSERT_EQ(copyFiles.size(), 2u) << ::testing::PrintToString(copyFiles);  // rows and index
    for (const std::string& file : copyFiles) {
      SCOPED_TRACE(file);
      std::size_t lastWrite = 0;
      bool synced = false;
      for (std::size_t i = 0; i < ready; ++i) {
        if (events[i].file != file) continue;
        if (events[i].kind == FileEvent::Write) {
          lastWrite = i;
          synced = false;
        } else if (events[i].kind == FileEvent::Sync && i > lastWrite) {
          synced = true;
        }
      }
      EXPECT_TRUE(synced);
    }
  }
}

// BLOB contents come along with their rows, in chains of the new files
// stamped with the new rows: OPTIMIZE renumbers the rows, the in-place
// rewrite keeps them.
TEST_F(RebuildTest, RowCopiesCarryBlobContents) {
  TQLXBaseTable& b = Define("B", [](TQLXBaseTable& d) {
    TableTree::AddColumn(d, {"ID", DT_INTEGER});
    TableTree::AddColumn(d, {"C", DT_BLOB, ST_CLOB});
    TableTree::AddKey(d, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"ID"});
  });
  TQLXTableManager& m = Open(b, TQLXConfigLockType::Exclusive);
  std::vector<StoredRow> stored;
  for (const char* text : {"alpha", "beta", "gamma"}) {
    stored.push_back(InsertWith(m, [&](TQLXRowValues& values) {
      values[1].SetAsInteger(static_cast<Int32>(stored.size()) + 1);
      values[2].SetAsString(std::string(text) + std::string(3000, '.'));
    }));
  }
  Delete(m, stored[0]);
  auto contents = [](TQLXTableManager& manager) {
    std::vector<std::string> texts;
    manager.ForEachRow(nullptr, false, false, [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32 r) {
      texts.push_back(std::to_string(r) + " " + row[2].GetAsString().substr(0, 5));
    });
    return texts;
  };

  // In place, into a work copy (the rows keep their numbers).
  TQLXBaseTable& work = maintenance.CreateWorkCopy(b);
  work.AddRestructureFlags({rbRestructure, rbAlterRows});
  TQLXTableManager& to = OpenWork(work);
  ASSERT_TRUE(m.AlterRowsInPlace(to));
  EXPECT_EQ(contents(to), (std::vector<std::string>{"2 beta.", "3 gamma"}));
  EXPECT_GT(to.GetBlobFile()->GetBlockCount(), 0);
  maintenance.DropWorkCopy(b, work);

  // OPTIMIZE (the rows renumbered).
  CloseTable(b);
  ASSERT_TRUE(maintenance.OptimizeTable("B", ""));
  TQLXTableManager& after = Open(b, TQLXConfigLockType::Exclusive);
  EXPECT_EQ(contents(after), (std::vector<std::string>{"1 beta.", "2 gamma"}));
  bool damaged = false;
  EXPECT_TRUE(after.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged) << ::testing::PrintToString(session.messages);
}

// A rebuild keeps the values the rows have: no identity, generated value
// or default is made again for a column the rows already have; only a
// column the alteration adds, while the rows are rewritten, gets one.
TEST_F(RebuildTest, WorkCopyValueRules) {
  TQLXBaseTable& v = *AddTable("V", {{"Id", DT_INTEGER}, {"D", DT_INTEGER}, {"G", DT_INTEGER}});
  TQLXColumn& id = *TableTree::Column(v, "Id");
  id.SetIdentity(true);
  id.SetIdentitySeed(10);
  id.SetIdentityIncrement(5);
  TQLXColumn& d = *TableTree::Column(v, "D");
  d.SetHasDefault(true);
  d.DefaultExpr()->SetText("7");
  TQLXColumn& g = *TableTree::Column(v, "G");
  g.SetGenerated(true);
  g.GeneratedExpr()->SetText("Id * 2");
  Reshaped(v);
  Manager(v).CreateFiles();
  FakeEvaluator& evaluator = host.exec.evaluator;
  evaluator.onEvaluate = [](TQLXCatalogExpr& expr, TQLXValue& result, TQLXEvaluatorContext& context) {
    if (expr.Text() == "7") {
      result.SetAsInteger(7);
    } else {
      const TQLXValue& source = (*context.CurrentRow)[1];
      if (source.IsNull()) result.SetNull(true); else result.SetAsInteger(source.GetAsInteger() * 2);
    }
  };
  TQLXTableManager& m = Open(v, TQLXConfigLockType::Exclusive);
  auto insert = [&](TQLXTableManager& manager, std::optional<Int32> dValue) {
    InsertWith(manager, [&](TQLXRowValues& values) {
      if (dValue) values[2].SetAsInteger(*dValue);
    });
  };
  insert(m, std::nullopt);
  insert(m, 3);
  const std::vector<std::string> stored = {"1: 1 15 7 30", "2: 2 20 3 40"};
  ASSERT_EQ(Rows(m, 4), stored);

  // The in-place rewrite with a column E DEFAULT 7 added.
  TQLXBaseTable& work = maintenance.CreateWorkCopy(v);
  TQLXColumn& e = *TableTree::AddColumn(work, {"E", DT_INTEGER});
  e.SetSourceColumnIndex(-1);
  e.SetHasDefault(true);
  e.DefaultExpr()->SetText("7");
  work.AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnAdded});
  TQLXTableManager& to = OpenWork(work);
  evaluator.evaluations = 0;
  ASSERT_TRUE(m.AlterRowsInPlace(to));
  EXPECT_EQ(Rows(to, 5), (std::vector<std::string>{"1: 1 15 7 30 7", "2: 2 20 3 40 7"}));
  EXPECT_EQ(evaluator.evaluations, 2);  // E's default, once per row
  maintenance.DropWorkCopy(v, work);

  // OPTIMIZE: nothing evaluated, the identity sequence goes on.
  CloseTable(v);
  evaluator.evaluations = 0;
  ASSERT_TRUE(maintenance.OptimizeTable("V", ""));
  EXPECT_EQ(evaluator.evaluations, 0);
  TQLXTableManager& after = Open(v, TQLXConfigLockType::Exclusive);
  EXPECT_EQ(Rows(after, 4), stored);
  insert(after, std::nullopt);
  EXPECT_EQ(Rows(after, 4).back(), "3: 3 25 7 50");
}

// RESTART WITH takes effect with the alteration's commit and only then: a
// failed commit leaves the identity counter as it was.
TEST_F(RebuildTest, RestartWithTakesEffectOnlyWithTheCommit) {
  for (const bool commitFails : {false, true}) {
    SCOPED_TRACE(commitFails ? "commit fails" : "committed");
    const std::string name = commitFails ? "R2" : "R1";
    TQLXBaseTable& r = *AddTable(name, {{"Id", DT_INTEGER}});
    TQLXColumn& id = *TableTree::Column(r, "Id");
    id.SetIdentity(true);
    id.SetIdentitySeed(10);
    id.SetIdentityIncrement(5);
    Reshaped(r);
    Manager(r).CreateFiles();
    TQLXTableManager& m = Open(r, TQLXConfigLockType::Exclusive);
    InsertWith(m, [](TQLXRowValues&) {});
    InsertWith(m, [](TQLXRowValues&) {});
    const Int32 before = m.GetRowsFile()->LastIdentity(1);
    CloseTable(r);

    TQLXBaseTable& work = maintenance.CreateWorkCopy(r);
    TQLXColumn& restarted = *TableTree::Column(work, "Id");
    restarted.SetIdentitySeed(100);
    restarted.SetRestartIdentity(true);
    work.AddRestructureFlags({rbRestartIdentity});
    maintenanceHost.onCommit = nullptr;
    if (commitFails) {
      maintenanceHost.onCommit = [] { throw EQLXException(ecFileCorrupt, "commit failed"); };
      EXPECT_THROW(maintenance.AlterTable(r, work), EQLXException);
    } else {
      EXPECT_TRUE(maintenance.AlterTable(r, work).Completed);
    }
    maintenance.DropWorkCopy(r, work);
    registry.CloseAll();
    EXPECT_EQ(Open(r, TQLXConfigLockType::Exclusive).GetRowsFile()->LastIdentity(1),
              commitFails ? before : 100);
    CloseTable(r);
  }
}

// A write that fails anywhere in OPTIMIZE (the intent, the copy's rows or
// index, the swap's phases) leaves the table whole, old or new, readable
// and consistent, and no work copy, intent or ".Old" file behind.
TEST_F(RebuildTest, AFailedWriteLeavesTheOldOrTheNewTable) {
  auto make = [&](const std::string& name) {
    TQLXBaseTable& t = MakeTable(name);
    TQLXTableManager& m = Open(t, TQLXConfigLockType::Exclusive);
    for (Int32 i = 1; i <= 4; ++i) Insert(m, {i, "n" + std::to_string(5 - i), i});
    CloseTable(t);
    return &t;
  };
  const std::vector<std::string> oldRows = {"1: 1 1 n4", "2: 2 2 n3", "3: 3 3 n2", "4: 4 4 n1"};
  const std::vector<std::string> newRows = {"1: 4 4 n1", "2: 3 3 n2", "3: 2 2 n3", "4: 1 1 n4"};
  make("Q0");
  const Int32 start = files.plan.writes;
  ASSERT_TRUE(maintenance.OptimizeTable("Q0", "BYNAME"));
  const Int32 total = files.plan.writes - start;
  std::vector<std::string> expected = FolderFiles();
  Int32 failures = 0;
  for (Int32 k = 1; k <= total; ++k) {
    const std::string name = "Q" + std::to_string(k);
    SCOPED_TRACE(name);
    TQLXBaseTable& t = *make(name);
    expected.push_back(name + ".QLXIdx");
    expected.push_back(name + ".QLXTbl");
    std::sort(expected.begin(), expected.end());
    files.plan.failWriteAt = files.plan.writes + k;
    try {
      maintenance.OptimizeTable(name, "BYNAME");
    } catch (const EQLXBaseException&) {
      ++failures;
    }
    files.plan.failWriteAt = 0;
    EXPECT_EQ(FolderFiles(), expected);
    TQLXTableManager& after = Open(t, TQLXConfigLockType::Exclusive);
    const std::vector<std::string> rows = Rows(after);
    EXPECT_TRUE(rows == oldRows || rows == newRows) << ::testing::PrintToString(rows);
    bool damaged = false;
    EXPECT_TRUE(after.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged);
    CloseTable(t);
    EXPECT_FALSE(t.HasWorkCopy());
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace qlx::testing
