// VERIFY TABLE and REPAIR TABLE: the findings over rows whose images were
// damaged by hand, the repairs, the rows a repair takes out (kept in a side
// table), the indexes rebuilt from the rows, and the statement's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_maintenance_host.h"
#include "qlxblobfile.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxos.h"
#include "qlxprivilege.h"

namespace qlx::testing {
namespace {

using table_test::ColumnDef;
using table_test::TableTree;
using Texts = std::vector<std::optional<std::string>>;

// 2024-03-05 14:07:09 local time.
constexpr std::int64_t kNow = 1709647629000;
const std::string kAt = " at 2024-03-05 14:07:09";
constexpr Int32 kPrivilegeRefused = 503;

class TableVerifyTest : public ::testing::Test, public MaintenanceFixture {
 protected:
  void SetUp() override {
    platform::SetClockHook([] { return platform::WallClock{kNow, 0}; });
  }
  void TearDown() override { platform::SetClockHook(nullptr); }

  // A table of the Default schema with its row-id column and columns; the
  // caller adds keys and indexes, then calls Ready.
  TQLXBaseTable& NewTable(const std::string& name, const std::vector<ColumnDef>& columns) {
    std::unique_ptr<TQLXBaseTable> made(
        static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
    made->SetName(name);
    made->AddRowIDColumn();
    for (const ColumnDef& column : columns) TableTree::AddColumn(*made, column);
    made->SetLockNumber(tree.catalog.NextTableNumber());
    tree.Schema().BaseTables().Add(made.get());
    return *made.release();
  }
  // The hidden primary key when none was declared, the layout, the files.
  void Ready(TQLXBaseTable& t) {
    t.EnsurePrimaryKey();
    Reshaped(t);
    Manager(t).CreateFiles();
  }

  // Values of m's table bound to block, texts from column 1 on (nullopt: NULL).
  std::unique_ptr<TQLXRowsetRowValues> Values(TQLXTableManager& m, TQLXRowsetRow& block,
                                              const Texts& texts = {}) {
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                             m.Table().Columns(), m);
    values->SetRow(&block);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      TQLXRowValue& value = values->Value(static_cast<Int32>(i) + 1);
      if (texts[i]) {
        value.SetAsString(*texts[i]);
      } else {
        value.SetNull(true);
      }
    }
    return values;
  }
  // A row through the row write: keys, constraints and BLOBs.
  Int32 Insert(TQLXTableManager& m, const Texts& texts) {
    std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
    auto values = Values(m, *buffer);
    values->SetAllNull();
    values = Values(m, *buffer, texts);
    Int32 number = 0, version = 0, updateCount = 0;
    m.InsertRow(*values, number, version, updateCount, false);
    values->SetRow(nullptr);
    return number;
  }
  // A row through the rows file alone: no key enters any index.
  Int32 Append(TQLXTableManager& m, const Texts& texts) {
    TQLXRowsetManager& rows = *m.GetRowsFile();
    std::unique_ptr<TQLXRowsetRow> buffer = rows.CreateBlockBuffer();
    auto values = Values(m, *buffer);
    values->SetAllNull();
    values = Values(m, *buffer, texts);
    (*values)[0].SetAsInteger(rows.NextRowID());
    Int32 updateCount = 0, number = 0;
    m.RowsetNavigator().InsertRow(rows.NextRowVersion(), *values, updateCount, number);
    values->SetRow(nullptr);
    return number;
  }
  // Edits row's stored block in place and writes it out.
  template <typename Edit>
  void EditRow(TQLXTableManager& m, Int32 row, Edit edit) {
    TQLXRowRef ref = m.GetRowsFile()->GetBlock(row, false, 0, TQLXReadDirection::None);
    auto values = Values(m, *ref);
    edit(*ref, *values);
    values->SetRow(nullptr);
    ref->SetDirty();
    ref.Release();
  }
  static void CloseWritten(TQLXTableManager& m) {
    m.FlushBuffers(true);
    m.Close(true, true, true);
  }
  TQLXBaseTable* Find(const std::string& name) {
    return tree.catalog.FindBaseTable(tree.Schema(), name, false, false, nullptr);
  }
  // Column c of the stored row; nullopt for a deleted row.
  std::optional<std::string> Stored(TQLXTableManager& m, Int32 row, Int32 c) {
    std::unique_ptr<TQLXRowsetRow> block = m.NewRowBuffer();
    if (!m.ReadRow(row, *block) || block->Status() == rows_file::STATUS_DELETED) return {};
    auto values = Values(m, *block);
    const std::string text = (*values)[c].GetAsString();
    values->SetRow(nullptr);
    return text;
  }

  // "K" (row id, Integer "N" with index ByN, CHECK N > 0) with N = 1, -2, 3:
  // row 2 breaks the CHECK.
  TQLXBaseTable& CheckedTable() {
    TQLXBaseTable& k = NewTable("K", {{"N", DT_INTEGER}});
    TableTree::AddIndex(k, "ByN", {"N"});
    TableTree::AddCheck(k, "Positive", "N > 0");
    Ready(k);
    TQLXTableManager& m = Open(k);
    for (const char* n : {"1", "2", "3"}) Insert(m, {n});
    EditRow(m, 2, [](TQLXRowsetRow&, TQLXRowsetRowValues& v) { v[1].SetAsInteger(-2); });
    CloseWritten(m);
    host.exec.evaluator.onEvaluate = [](TQLXCatalogExpr&, TQLXValue& result,
                                        TQLXEvaluatorContext& context) {
      FakeEvaluator::SetBoolean(result, (*context.CurrentRow)[1].GetAsInteger() > 0);
    };
    return k;
  }
  // name (row id, Integer "N" with index ByN) with N = 1, 2, 3 and, in its
  // first index, an entry for a key no row has, which no check can see.
  TQLXBaseTable& StaleKeyTable(const std::string& name) {
    TQLXBaseTable& t = NewTable(name, {{"N", DT_INTEGER}});
    TableTree::AddIndex(t, "ByN", {"N"});
    Ready(t);
    TQLXTableManager& m = Open(t);
    for (const char* n : {"1", "2", "3"}) Insert(m, {n});
    std::unique_ptr<TQLXRowsetRow> block = m.NewRowBuffer();
    EXPECT_TRUE(m.ReadRow(1, *block));
    auto values = Values(m, *block, {"99"});
    m.InsertIndexKey(*values, 1, 0);
    values->SetRow(nullptr);
    CloseWritten(m);
    return t;
  }
  // After a repair that took row 2 out: the rows file and the indexes agree
  // with the two rows left, and the freed slot is the next insert's.
  void ExpectRowTwoGone(TQLXBaseTable& k) {
    ClearLog();
    EXPECT_FALSE(maintenance.VerifyTable("K", false));
    EXPECT_TRUE(Findings().empty()) << Findings()[0];
    TQLXTableManager& again = Open(k);
    EXPECT_EQ(again.GetRowCount(), 2);
    for (Int32 i = 0; i < k.Indexes().Count(); ++i) EXPECT_EQ(again.IndexNavigator(i).GetRowCount(), 2);
    EXPECT_EQ(Stored(again, 2, 1), std::nullopt);
    EXPECT_EQ(Insert(again, {"4"}), 2);
    again.Close(true, true, true);
  }
  std::vector<std::string> Findings() const {
    std::vector<std::string> found;
    for (const std::string& m : host.session.messages) {
      if (m.rfind("Verification error", 0) == 0) found.push_back(m);
    }
    return found;
  }
  void ClearLog() {
    host.session.messages.clear();
    host.session.statuses.clear();
  }
  bool HasStatus(const std::string& status) const {
    const auto& s = host.session.statuses;
    return std::find(s.begin(), s.end(), status) != s.end();
  }
};

// "S" (row id, VARCHAR(10) "C"): one row whose stored count says 12.
TEST_F(TableVerifyTest, OverlongStringIsReportedThenCutByRepair) {
  TQLXBaseTable& s = NewTable("S", {{"C", DT_CHAR, ST_NONE, 10}});
  Ready(s);
  TQLXTableManager& m = Open(s);
  Insert(m, {"abcdefghij"});
  const Int32 offset = TableTree::Column(s, "C")->RowOffset();
  EditRow(m, 1, [&](TQLXRowsetRow& block, TQLXRowsetRowValues&) {
    block.Image()[static_cast<std::size_t>(offset) + 1] = 12;
  });
  CloseWritten(m);
  const std::string rowsFile = FileName(s, TQLXTableFileKind::Rows);
  const std::vector<UInt8> before = files.Contents(rowsFile);

  EXPECT_TRUE(maintenance.VerifyTable("S", false));
  const std::vector<std::string> verified = {
      "Verification of the table S started" + kAt,
      "Verification error for the column C in the S table (Invalid string column size in the "
      "row 1 (12)) - Not Fixed",
      "Verification of the table S ended" + kAt};
  EXPECT_EQ(host.session.messages, verified);
  EXPECT_EQ(files.Contents(rowsFile), before);
  EXPECT_EQ(host.session.statuses.back(), "2 table S");

  ClearLog();
  EXPECT_TRUE(maintenance.RepairTable("S", false));
  EXPECT_EQ(Findings(),
            std::vector<std::string>{"Verification error for the column C in the S table (Invalid "
                                     "string column size in the row 1 (12)) - Fixed"});
  ClearLog();
  EXPECT_FALSE(maintenance.VerifyTable("S", false));
  EXPECT_TRUE(Findings().empty());
  EXPECT_EQ(Stored(Open(s), 1, 1), "abcdefghij");
}

// "B" (row id, Integer "N", CLOB "D"): each case damages one reference.
TEST_F(TableVerifyTest, BlobReferenceFindingsAndTheirRepairs) {
  struct Case {
    const char* name;
    // Damages the rows (1 and 2, values "first" and "second"); answers the
    // number the finding names.
    std::function<Int32(TQLXTableManager&)> damage;
    Int32 row;  // the row reported
    const char* message;
    std::optional<std::string> first, second;  // values after the repair
    // The row's own chain, no longer referred to: one unreferenced block,
    // which the repair frees.
    bool orphans = false;
  };
  auto blockOf = [&](TQLXTableManager& m, Int32 row) {
    Int32 block = 0;
    EditRow(m, row, [&](TQLXRowsetRow&, TQLXRowsetRowValues& v) { block = v.Value(2).GetBlobBlock(); });
    return block;
  };
  const std::vector<Case> cases = {
      {"a first block shared with row 1",
       [&](TQLXTableManager& m) {
         const Int32 shared = blockOf(m, 1);
         EditRow(m, 2, [&](TQLXRowsetRow&, TQLXRowsetRowValues& v) {
           v.Value(2).SetBlobBlock(shared);
         });
         return shared;
       },
       2, "Invalid BLOB block number", "first", "", true},
      {"a block beyond the file",
       [&](TQLXTableManager& m) {
         EditRow(m, 1, [&](TQLXRowsetRow&, TQLXRowsetRowValues& v) { v.Value(2).SetBlobBlock(999); });
         return 999;
       },
       1, "Invalid BLOB block number", "", "second", true},
      {"a stamp of a later row version",
       [&](TQLXTableManager& m) {
         const Int32 stamp = m.GetRowsFile()->LastRowVersion() + 5;
         m.GetBlobFile()->SetBlockOwnerStamp(blockOf(m, 1), stamp);
         return stamp;
       },
       1, "Invalid BLOB row version", "first", "second"},
      {"a stored size the chain does not have",
       [&](TQLXTableManager& m) {
         EditRow(m, 1, [&](TQLXRowsetRow&, TQLXRowsetRowValues& v) { v.Value(2).SetBlobSize(3); });
         return 5;  // the chain's total size: "first"
       },
       1, "Invalid BLOB size", "first", "second"},
  };
  Int32 tableNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "B" + std::to_string(++tableNumber);
    TQLXBaseTable& b = NewTable(name, {{"N", DT_INTEGER}, {"D", DT_BLOB, ST_CLOB}});
    Ready(b);
    TQLXTableManager& m = Open(b);
    Insert(m, {"1", "first"});
    Insert(m, {"2", "second"});
    const Int32 found = c.damage(m);
    CloseWritten(m);
    const std::string finding = "Verification error for the column D in the " + name +
                                " table (" + c.message + " in the row " + std::to_string(c.row) +
                                " (" + std::to_string(found) + ")) - ";

    const auto expected = [&](const std::string& fixed) {
      std::vector<std::string> lines{finding + fixed};
      if (c.orphans) {
        lines.push_back("Verification error for the " + name + " table file /db/" + name +
                        ".QLXBlb (Unreferenced BLOB blocks (1)) - " + fixed);
      }
      return lines;
    };

    ClearLog();
    EXPECT_TRUE(maintenance.VerifyTable(name, false));
    EXPECT_EQ(Findings(), expected("Not Fixed"));
    ClearLog();
    EXPECT_TRUE(maintenance.RepairTable(name, false));
    EXPECT_EQ(Findings(), expected("Fixed"));
    ClearLog();
    EXPECT_FALSE(maintenance.VerifyTable(name, false));
    EXPECT_TRUE(Findings().empty()) << Findings()[0];
    TQLXTableManager& again = Open(b);
    EXPECT_EQ(Stored(again, 1, 2), c.first);
    EXPECT_EQ(Stored(again, 2, 2), c.second);
    again.Close(true, true, true);
  }
}

TEST_F(TableVerifyTest, RepairMovesARowBreakingACheckIntoTheSideTable) {
  TQLXBaseTable& k = CheckedTable();

  EXPECT_TRUE(maintenance.VerifyTable("K", false));
  const std::string deleted =
      "Verification error for the K table (Row 2 deleted (The check constraint Positive for the "
      "table K has been violated (Check expression evaluated to False))) - ";
  EXPECT_EQ(Findings(), std::vector<std::string>{deleted + "Not Fixed"});
  ClearLog();
  EXPECT_TRUE(maintenance.RepairTable("K", false));
  EXPECT_EQ(Findings(), std::vector<std::string>{deleted + "Fixed"});
  const auto& log = host.session.messages;
  const auto at = std::find(log.begin(), log.end(), deleted + "Fixed");
  ASSERT_NE(at, log.end());
  EXPECT_EQ(*(at + 1), "The row 2 of the table K was kept in the table K_Repair");
  EXPECT_TRUE(HasStatus("0 table K - Rebuilding index ByN"));
  EXPECT_FALSE(Exists(FileName(k, TQLXTableFileKind::Index) + ".Old"));

  // The row is in the side table with its row id and values.
  TQLXBaseTable* side = Find("K_Repair");
  ASSERT_NE(side, nullptr);
  TQLXTableManager& kept = Open(*side);
  EXPECT_EQ(kept.GetRowCount(), 1);
  EXPECT_EQ(Stored(kept, 1, 0), "2");
  EXPECT_EQ(Stored(kept, 1, 1), "-2");
  kept.Close(true, true, true);

  ExpectRowTwoGone(k);
}

// Stopped after the row that breaks the CHECK was taken out: the indexes
// are rebuilt all the same, and the statement reports that it stopped.
TEST_F(TableVerifyTest, StoppedRepairStillRebuildsTheIndexesOfRowsItRemoved) {
  TQLXBaseTable& k = CheckedTable();
  maintenance.VerifyTable("K", true);
  const Int32 structureReports = static_cast<Int32>(host.session.progress.size());
  host.session.progress.clear();
  host.session.stopAfter = structureReports + 2;  // after the logical pass's second row
  EXPECT_TRUE(maintenance.RepairTable("K", false));
  EXPECT_EQ(host.session.statuses.back(), "1 table K");
  host.session.stopAfter = 0;
  ExpectRowTwoGone(k);
}

// The side table is found again by its columns; a table of another shape
// under the name moves it to the next free suffix. Its columns are plain.
TEST_F(TableVerifyTest, SideTableIsReusedOnlyWithTheSameColumns) {
  TQLXColumn& n = *TableTree::Column(*table, "N");
  n.SetNotNull(true);
  Reshaped(*table);
  TQLXBaseTable& other = NewTable("T_Repair", {{"X", DT_CHAR, ST_NONE, 4}});
  Ready(other);
  TQLXBaseTable& side = maintenance.RepairSideTable(*table);
  EXPECT_EQ(side.Name(), "T_Repair1");
  EXPECT_EQ(&maintenance.RepairSideTable(*table), &side);
  EXPECT_EQ(maintenanceHost.commits, 1);
  EXPECT_FALSE(TableTree::Column(side, "N")->NotNull());
  EXPECT_TRUE(Exists(FileName(side, TQLXTableFileKind::Rows)));
}

// "D" (row id, Integer "N" under a UNIQUE or PRIMARY KEY constraint "UK"):
// rows 1 and 2 share N = 5, written past the index, whose only entry for 5
// points at row 2. Checking against that entry condemns row 1; the rows
// themselves say row 1 came first.
TEST_F(TableVerifyTest, RepairKeepsTheLowestRowIdOfDuplicates) {
  for (const TQLXConstraintType type : {CONSTRAINT_TYPE_UNIQUE, CONSTRAINT_TYPE_PRIMARY_KEY}) {
    const std::string name = type == CONSTRAINT_TYPE_UNIQUE ? "DU" : "DP";
    SCOPED_TRACE(name);
    TQLXBaseTable& d = NewTable(name, {{"N", DT_INTEGER}});
    TableTree::AddKey(d, type, "UK", {"N"});
    Ready(d);
    TQLXTableManager& m = Open(d);
    Append(m, {"5"});
    Append(m, {"5"});
    Insert(m, {"7"});
    std::unique_ptr<TQLXRowsetRow> block = m.NewRowBuffer();
    ASSERT_TRUE(m.ReadRow(2, *block));
    auto values = Values(m, *block);
    for (Int32 i = 0; i < d.Indexes().Count(); ++i) m.InsertIndexKey(*values, 2, i);
    values->SetRow(nullptr);
    CloseWritten(m);

    ClearLog();
    EXPECT_TRUE(maintenance.RepairTable(name, false));
    TQLXTableManager& again = Open(d);
    EXPECT_EQ(Stored(again, 1, 1), "5");
    EXPECT_EQ(Stored(again, 2, 1), std::nullopt);
    EXPECT_EQ(again.GetRowCount(), 2);
    again.Close(true, true, true);
    TQLXBaseTable* side = Find(name + "_Repair");
    ASSERT_NE(side, nullptr);
    TQLXTableManager& kept = Open(*side);
    EXPECT_EQ(Stored(kept, 1, 0), "2");
    kept.Close(true, true, true);
    ClearLog();
    EXPECT_FALSE(maintenance.VerifyTable(name, false));
    EXPECT_TRUE(Findings().empty()) << Findings()[0];
  }
}

// The flag a flush sets first and clears last, set as an interrupted flush
// leaves it.
void MarkWriteInterrupted(FaultFileManager& files, const std::string& name) {
  auto stream = files.OpenFileStream(name, false, false, false);
  stream->SetPosition(static_cast<Int64>(table_header::WRITE_IN_PROGRESS));
  const UInt8 set = 1;
  stream->Write(&set, 1);
}

// Slots the file system gave the rows file before their data reached it:
// zero status, version and row id. At the end of the file they are cut, in
// the middle freed; never are they rows.
TEST_F(TableVerifyTest, UnwrittenSlotsAreNeverRows) {
  TQLXBaseTable& z = NewTable("Z", {{"N", DT_INTEGER}});
  TableTree::AddIndex(z, "ByN", {"N"});
  Ready(z);
  TQLXTableManager& m = Open(z);
  for (const char* n : {"1", "2", "3"}) Insert(m, {n});
  const Int32 rowSize = z.RowSize();
  CloseWritten(m);
  const std::string rows = FileName(z, TQLXTableFileKind::Rows);
  const Int64 size = static_cast<Int64>(files.Contents(rows).size());
  const std::vector<UInt8> zeros(static_cast<std::size_t>(rowSize), 0);
  {
    auto stream = files.OpenFileStream(rows, false, false, false);
    stream->SetPosition(size);
    stream->Write(zeros.data(), rowSize);
  }

  ClearLog();
  EXPECT_TRUE(maintenance.VerifyTable("Z", false));
  ASSERT_EQ(Findings().size(), 1u);
  EXPECT_NE(Findings()[0].find("(Unwritten rows at the end of the file (1)) - Not Fixed"),
            std::string::npos)
      << Findings()[0];
  EXPECT_TRUE(maintenance.RepairTable("Z", false));
  EXPECT_EQ(static_cast<Int64>(files.Contents(rows).size()), size);
  ClearLog();
  EXPECT_FALSE(maintenance.VerifyTable("Z", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
  EXPECT_EQ(Open(z).GetRowCount(), 3);
  Open(z).Close(true, true, true);

  // Row 2's slot as the disk may hold it after a crash.
  {
    auto stream = files.OpenFileStream(rows, false, false, false);
    stream->SetPosition(rows_file::DATA_START + rowSize);
    stream->Write(zeros.data(), rowSize);
  }
  ClearLog();
  EXPECT_TRUE(maintenance.RepairTable("Z", false));
  const std::vector<std::string> findings = Findings();
  EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const std::string& f) {
    return f.find("(Unwritten row 2) - Fixed") != std::string::npos;
  }));
  ClearLog();
  EXPECT_FALSE(maintenance.VerifyTable("Z", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
  TQLXTableManager& again = Open(z);
  EXPECT_EQ(again.GetRowCount(), 2);
  EXPECT_EQ(again.IndexNavigator(0).GetRowCount(), 2);
  EXPECT_EQ(Insert(again, {"4"}), 2);  // the freed slot
  again.Close(true, true, true);
}

// A new table's files are their headers alone; a file grown to its data
// start, as earlier builds made them, verifies as clean.
TEST_F(TableVerifyTest, NewFilesAreTheirHeadersAndAFileAtItsDataStartIsClean) {
  TQLXBaseTable& h = NewTable("H", {{"N", DT_INTEGER}});
  Ready(h);
  {
    TQLXTableManager& m = Open(h);
    EXPECT_EQ(static_cast<Int32>(files.Contents(FileName(h, TQLXTableFileKind::Rows)).size()),
              m.GetRowsFile()->GetHeaderSize());
    EXPECT_EQ(static_cast<Int32>(files.Contents(FileName(h, TQLXTableFileKind::Index)).size()),
              m.GetIndexFile()->GetHeaderSize());
    m.Close(true, true, true);
  }
  ClearLog();
  EXPECT_FALSE(maintenance.VerifyTable("H", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
  files.OpenFileStream(FileName(h, TQLXTableFileKind::Rows), false, false, false)
      ->SetSize(rows_file::DATA_START);
  EXPECT_FALSE(maintenance.VerifyTable("H", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
}

// A stale key (see StaleKeyTable) and an interrupted flush of the index file.
TEST_F(TableVerifyTest, InterruptedWriteMakesRepairRebuildEveryIndex) {
  TQLXBaseTable& w = StaleKeyTable("W");
  MarkWriteInterrupted(files, FileName(w, TQLXTableFileKind::Index));

  EXPECT_TRUE(maintenance.RepairTable("W", false));
  for (Int32 i = 0; i < w.Indexes().Count(); ++i) {
    EXPECT_TRUE(HasStatus("0 table W - Rebuilding index " + w.Indexes().GetItem(i)->Name()));
  }
  ClearLog();
  EXPECT_FALSE(maintenance.VerifyTable("W", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
  EXPECT_EQ(Open(w).IndexNavigator(0).GetRowCount(), 3);
}

// A repair that fails at any of its writes leaves the table asking for a
// repair, even once it has cleared the flag of the write that did not
// complete: a later VERIFY never passes indexes it may have left half
// rebuilt, and the next repair rebuilds every one. Each write of the repair
// of an interrupted table with a stale key fails in turn, on a table of its
// own, until the repair needs no more writes than that.
TEST_F(TableVerifyTest, RepairThatFailsAtAnyWriteLeavesTheTableAskingForARepair) {
  Int32 failures = 0;
  for (Int32 at = 1;; ++at) {
    SCOPED_TRACE(at);
    const std::string name = "F" + std::to_string(at);
    TQLXBaseTable& f = StaleKeyTable(name);
    MarkWriteInterrupted(files, FileName(f, TQLXTableFileKind::Rows));

    files.plan.writes = 0;
    files.plan.failWriteAt = at;
    bool failed = false;
    try {
      maintenance.RepairTable(name, false);
    } catch (const EQLXException&) {
      failed = true;
    }
    files.plan.failWriteAt = 0;
    if (!failed) break;
    ++failures;
    EXPECT_THROW(maintenance.VerifyTable(name, false), EQLXException);
    EXPECT_TRUE(maintenance.RepairTable(name, false));
    ClearLog();
    EXPECT_FALSE(maintenance.VerifyTable(name, false));
    EXPECT_TRUE(Findings().empty()) << Findings()[0];
    TQLXTableManager& whole = Open(f);
    EXPECT_EQ(whole.GetRowCount(), 3);
    EXPECT_EQ(whole.IndexNavigator(0).GetRowCount(), 3);
    whole.Close(true, true, true);
  }
  EXPECT_GT(failures, 2);
}

// A repair stopped through the progress answer leaves the table whole, or
// asking for a repair while an index it was to rebuild is not rebuilt yet:
// never an index that misses rows or keeps a stale key while the table
// opens. The repair of an interrupted table with a stale key (every index
// rebuilt) is stopped at each of its progress answers in turn, on a table
// of its own, until it completes.
TEST_F(TableVerifyTest, RepairStoppedAtAnyProgressLeavesTheTableWholeOrAskingForARepair) {
  Int32 asking = 0, whole = 0;
  for (Int32 at = 1;; ++at) {
    SCOPED_TRACE(at);
    const std::string name = "C" + std::to_string(at);
    TQLXBaseTable& c = StaleKeyTable(name);
    MarkWriteInterrupted(files, FileName(c, TQLXTableFileKind::Index));

    ClearLog();
    host.session.progress.clear();
    host.session.stopAfter = at;
    maintenance.RepairTable(name, false);
    host.session.stopAfter = 0;
    if (host.session.statuses.back() != "1 table " + name) break;
    const auto [code, message] = ErrorOf([&] { maintenance.VerifyTable(name, false); });
    if (code != 0) {
      ++asking;
      EXPECT_NE(message.find("A write operation did not complete and a repair is required"),
                std::string::npos)
          << message;
      EXPECT_TRUE(maintenance.RepairTable(name, false));
    } else {
      ++whole;
    }
    ClearLog();
    EXPECT_FALSE(maintenance.VerifyTable(name, false));
    EXPECT_TRUE(Findings().empty()) << Findings()[0];
    TQLXTableManager& opened = Open(c);
    EXPECT_EQ(opened.GetRowCount(), 3);
    for (Int32 i = 0; i < c.Indexes().Count(); ++i) EXPECT_EQ(opened.IndexNavigator(i).GetRowCount(), 3);
    opened.Close(true, true, true);
  }
  EXPECT_GT(asking, 0);
}

// "I" (row id, Integer "N" with index ByN): the index file is lost, and its
// ".Old" copy is an older generation, the keys of two rows of three. The
// open rebuilds the file from the rows and leaves the copy as it was. The
// file made anew is flagged unfinished from its very first header: killed
// before the rebuild was written, it asks for a repair, never opening as
// an empty index of a table with rows.
TEST_F(TableVerifyTest, MissingIndexFileIsRebuiltFromTheRowsNotFromAnOlderCopy) {
  TQLXBaseTable& t = NewTable("I", {{"N", DT_INTEGER}});
  TableTree::AddIndex(t, "ByN", {"N"});
  Ready(t);
  const std::string index = FileName(t, TQLXTableFileKind::Index);
  TQLXTableManager& m = Open(t);
  for (const char* n : {"1", "2"}) Insert(m, {n});
  CloseWritten(m);
  const std::vector<UInt8> older = files.Contents(index);
  files.CreateFileStream(index + ".Old", false, false, false)
      ->Write(older.data(), static_cast<Int32>(older.size()));
  TQLXTableManager& more = Open(t);
  Insert(more, {"3"});
  CloseWritten(more);
  files.DeleteFile(index);

  ClearLog();
  files.plan.events.clear();
  EXPECT_FALSE(maintenance.VerifyTable("I", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
  EXPECT_EQ(files.Contents(index + ".Old"), older);
  // Every header the new file had on disk before its keys were written.
  int headers = 0;
  for (const FileEvent& e : files.plan.events) {
    if (e.kind != FileEvent::Write || e.file != index) continue;
    if (e.offset > 0) break;
    ++headers;
    ASSERT_GT(e.head.size(), table_header::WRITE_IN_PROGRESS);
    EXPECT_EQ(e.head[table_header::WRITE_IN_PROGRESS], 1) << "header write " << headers;
  }
  EXPECT_GT(headers, 0);
  TQLXTableManager& again = Open(t);
  for (Int32 i = 0; i < t.Indexes().Count(); ++i) EXPECT_EQ(again.IndexNavigator(i).GetRowCount(), 3);
  again.Close(true, true, true);
}

// "U" (row id, Integer "N" under PRIMARY KEY "PK"): rows 1 and 2 share N = 5,
// written past the index, and the index file is lost. An open cannot build
// the key index from such rows: it fails naming the file and leaves none
// half built; the repair builds it, keeping row 2 aside.
TEST_F(TableVerifyTest, IndexFileTheRowsCannotRebuildIsRefusedUntilARepairRebuildsIt) {
  TQLXBaseTable& u = NewTable("U", {{"N", DT_INTEGER}});
  TableTree::AddKey(u, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"N"});
  Ready(u);
  TQLXTableManager& m = Open(u);
  for (const char* n : {"5", "5", "7"}) Append(m, {n});
  CloseWritten(m);
  const std::string index = FileName(u, TQLXTableFileKind::Index);
  files.DeleteFile(index);

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto [code, message] = ErrorOf([&] { maintenance.VerifyTable("U", false); });
    EXPECT_EQ(code, ecMetadata);
    EXPECT_NE(message.find("The table file " + index + " is missing and could not be rebuilt from the rows ("),
              std::string::npos)
        << message;
    EXPECT_FALSE(Exists(index));
  }

  ClearLog();
  EXPECT_TRUE(maintenance.RepairTable("U", false));
  EXPECT_NE(std::find(host.session.messages.begin(), host.session.messages.end(),
                      "The row 5 of the table U was kept in the table U_Repair"),
            host.session.messages.end());
  ClearLog();
  EXPECT_FALSE(maintenance.VerifyTable("U", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
  TQLXTableManager& again = Open(u);
  EXPECT_EQ(again.GetRowCount(), 2);
  for (Int32 i = 0; i < u.Indexes().Count(); ++i) EXPECT_EQ(again.IndexNavigator(i).GetRowCount(), 2);
  again.Close(true, true, true);
}

// "P" (row id, Integer "N" with index ByN, then PRIMARY KEY "PK" on N): row
// 3 repeats row 1's key past the index, and the index file's last flush was
// interrupted. A structure-only repair rebuilds both indexes from the rows;
// the key index cannot take row 3.
TEST_F(TableVerifyTest, RowAnIndexRebuildCannotKeyIsKeptAndLeavesNoKeyBehind) {
  TQLXBaseTable& p = NewTable("P", {{"N", DT_INTEGER}});
  TableTree::AddIndex(p, "ByN", {"N"});
  TableTree::AddKey(p, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"N"});
  Ready(p);
  TQLXTableManager& m = Open(p);
  Insert(m, {"1"});
  Insert(m, {"2"});
  Append(m, {"1"});
  CloseWritten(m);
  MarkWriteInterrupted(files, FileName(p, TQLXTableFileKind::Index));

  EXPECT_TRUE(maintenance.RepairTable("P", true));
  const std::vector<std::string> findings = Findings();
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings.back().rfind("Verification error for the P table (Row 1 deleted (", 0), 0u)
      << findings.back();
  EXPECT_EQ(host.session.messages[host.session.messages.size() - 2],
            "The row 1 of the table P was kept in the table P_Repair");
  TQLXTableManager& again = Open(p);
  EXPECT_EQ(again.GetRowCount(), 2);
  EXPECT_EQ(Stored(again, 3, 1), std::nullopt);
  // ByN was built before the key index dropped row 3: built again without it.
  EXPECT_EQ(again.IndexNavigator(0).GetRowCount(), 2);
  EXPECT_EQ(again.IndexNavigator(1).GetRowCount(), 2);
  again.Close(true, true, true);
  ClearLog();
  EXPECT_FALSE(maintenance.VerifyTable("P", false));
  EXPECT_TRUE(Findings().empty()) << Findings()[0];
}

// "D" (row id, Integer "N" with index ByN) with N = 1, 2, 3, whose index
// file is damaged in its header, one way after another: cut to nothing, cut
// to the header-only file the table had before its last index (a header too
// short for today's), a byte of its signature changed. An open refuses the
// file, naming what is wrong, and leaves it; a repair keeps it whole under a
// name of its own and rebuilds every index from the rows. A file an earlier
// repair kept stays as it was.
TEST_F(TableVerifyTest, IndexFileWithADamagedHeaderIsKeptAsideAndRebuiltByRepair) {
  TQLXBaseTable& d = NewTable("D", {{"N", DT_INTEGER}});
  TableTree::AddIndex(d, "ByN", {"N"});
  Ready(d);
  TQLXTableManager& m = Open(d);
  for (const char* n : {"1", "2", "3"}) Insert(m, {n});
  CloseWritten(m);
  const std::string index = FileName(d, TQLXTableFileKind::Index);
  Int32 byN = 0;
  while (d.Indexes().GetItem(byN)->Name() != "ByN") ++byN;
  const std::size_t olderHeader =
      (TABLE_FILE_HEADER_SIZE + 20 * (d.Indexes().Count() - 1) + 7) / 8 * 8;
  const std::string reading = "Error reading header from disk";
  struct Case {
    const char* name;
    std::function<void(std::vector<UInt8>&)> damage;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"cut to nothing", [](std::vector<UInt8>& bytes) { bytes.clear(); }, reading},
      {"cut to an older header", [&](std::vector<UInt8>& bytes) { bytes.resize(olderHeader); },
       reading},
      {"signature byte changed",
       [](std::vector<UInt8>& bytes) { bytes[table_header::SIGNATURE_DIGEST] ^= 0xFF; },
       "The signature does not match the default or current engine signature"},
  };
  std::vector<std::pair<std::string, std::vector<UInt8>>> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UInt8> damaged = files.Contents(index);
    c.damage(damaged);
    files.DeleteFile(index);
    files.CreateFileStream(index, false, false, false)
        ->Write(damaged.data(), static_cast<Int32>(damaged.size()));

    for (const auto& refused : std::vector<std::function<void()>>{
             [&] { Open(d); }, [&] { maintenance.VerifyTable("D", false); }}) {
      const auto [code, message] = ErrorOf(refused);
      EXPECT_NE(code, 0);
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_EQ(files.Contents(index), damaged);
    }

    ClearLog();
    EXPECT_TRUE(maintenance.RepairTable("D", false));
    const std::string keptName =
        index + ".Damaged" + (kept.empty() ? std::string() : std::to_string(kept.size()));
    kept.emplace_back(keptName, damaged);
    for (const auto& [name, bytes] : kept) EXPECT_EQ(files.Contents(name), bytes) << name;
    const std::vector<std::string>& messages = host.session.messages;
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "The table file " + index + " has a damaged header (" + c.says +
                            "); it was kept as " + keptName +
                            " and made anew for the repair to rebuild from the rows"),
              messages.end());

    // Whole again: a second repair and a verification find nothing.
    ClearLog();
    EXPECT_FALSE(maintenance.RepairTable("D", false));
    EXPECT_FALSE(maintenance.VerifyTable("D", false));
    EXPECT_TRUE(Findings().empty()) << Findings()[0];
    TQLXTableManager& again = Open(d);
    EXPECT_EQ(again.GetRowCount(), 3);
    for (Int32 i = 0; i < d.Indexes().Count(); ++i)
      EXPECT_EQ(again.IndexNavigator(i).GetRowCount(), 3);
    std::unique_ptr<TQLXRowsetRow> probe = again.NewRowBuffer();
    auto key = Values(again, *probe);
    key->SetAllNull();
    key = Values(again, *probe, {"2"});
    std::unique_ptr<TQLXRowsetRow> found = again.NewRowBuffer();
    EXPECT_TRUE(again.FindRowByKey(*found, *key, true, byN));
    key->SetRow(nullptr);
    auto row = Values(again, *found);
    EXPECT_EQ(row->Value(1).GetAsInteger(), 2);
    row->SetRow(nullptr);
    again.Close(true, true, true);
  }
}

// "R" (row id, Integer "N" with index ByN): a whole index file whose header
// read comes back short (the disk failed it) is no damaged file: the repair
// fails as the read did and sets nothing aside.
TEST_F(TableVerifyTest, HeaderReadThatFailsIsNotTakenForADamagedIndexFile) {
  TQLXBaseTable& r = NewTable("R", {{"N", DT_INTEGER}});
  TableTree::AddIndex(r, "ByN", {"N"});
  Ready(r);
  TQLXTableManager& m = Open(r);
  Insert(m, {"1"});
  CloseWritten(m);
  const std::string index = FileName(r, TQLXTableFileKind::Index);
  // The repair's first read of the index file, as a run that fails none finds it.
  files.plan.events.clear();
  files.plan.reads = 0;
  EXPECT_FALSE(maintenance.RepairTable("R", false));
  const std::vector<FileEvent> reads = files.plan.Of(FileEvent::Read);
  const auto first = std::find_if(reads.begin(), reads.end(), [&](const FileEvent& e) {
    return e.file == index && e.offset == 0;
  });
  ASSERT_NE(first, reads.end());
  const std::vector<UInt8> whole = files.Contents(index);

  files.plan.reads = 0;
  files.plan.shortReadAt = static_cast<Int32>(first - reads.begin()) + 1;
  const auto [code, message] = ErrorOf([&] { maintenance.RepairTable("R", false); });
  files.plan.shortReadAt = 0;
  EXPECT_EQ(code, ecFileCorrupt);
  EXPECT_NE(message.find("Error reading header from disk"), std::string::npos) << message;
  EXPECT_EQ(files.Contents(index), whole);
  EXPECT_FALSE(Exists(index + ".Damaged"));
  EXPECT_FALSE(maintenance.VerifyTable("R", false));
}

// "S" (row id, VARCHAR(10) "C") with five rows, the first too long.
class TableVerifyStopTest : public TableVerifyTest {
 protected:
  void SetUp() override {
    TableVerifyTest::SetUp();
    TQLXBaseTable& s = NewTable("S", {{"C", DT_CHAR, ST_NONE, 10}});
    Ready(s);
    TQLXTableManager& m = Open(s);
    for (const char* c : {"a", "b", "c", "d", "e"}) Insert(m, {c});
    const Int32 offset = TableTree::Column(s, "C")->RowOffset();
    EditRow(m, 1, [&](TQLXRowsetRow& block, TQLXRowsetRowValues&) {
      block.Image()[static_cast<std::size_t>(offset) + 1] = 12;
    });
    CloseWritten(m);
    table = &s;
  }
};

TEST_F(TableVerifyStopTest, CancelDuringTheLogicalPassReturnsTheDamageSoFar) {
  maintenance.VerifyTable("S", true);
  const Int32 structureReports = static_cast<Int32>(host.session.progress.size());
  ClearLog();
  host.session.progress.clear();
  host.session.stopAfter = structureReports + 2;  // after the logical pass's second row

  EXPECT_TRUE(maintenance.VerifyTable("S", false));
  EXPECT_TRUE(HasStatus("0 table S - Verifying table contents (logical)"));
  EXPECT_EQ(host.session.statuses.back(), "1 table S");
  EXPECT_EQ(Findings().size(), 1u);
  EXPECT_EQ(host.session.messages.back(), "Verification of the table S ended" + kAt);
  EXPECT_EQ(static_cast<Int32>(host.session.progress.size()), structureReports + 2);
  EXPECT_EQ(maintenanceHost.readDepth, 0);
  EXPECT_FALSE(Manager(*table).IsOpen());
}

// The table has neither BLOB columns nor a publication: its BLOB and
// published-updates files do not exist and are not asked for.
TEST_F(TableVerifyStopTest, StructureOnlyChecksOnlyTheFilesThereAre) {
  for (const bool structureOnly : {true, false}) {
    SCOPED_TRACE(structureOnly ? "structure only" : "with the rows");
    ClearLog();
    EXPECT_EQ(maintenance.VerifyTable("S", structureOnly), !structureOnly);
    EXPECT_EQ(HasStatus("0 table S - Verifying table contents (logical)"), !structureOnly);
    EXPECT_EQ(Findings().size(), structureOnly ? 0u : 1u);
    EXPECT_EQ(host.session.statuses.back(), "2 table S");
    EXPECT_FALSE(Exists(FileName(*table, TQLXTableFileKind::Blob)));
    EXPECT_FALSE(Exists(FileName(*table, TQLXTableFileKind::PublishedUpdates)));
  }
}

// The statement's checks come before the table is opened, and REPAIR alone
// lets a file with an interrupted write open (flag 4, for its duration).
// "T" is an ordinary table, "Sys" a system table, each with a CHECK that
// notes the flag whenever a row is checked.
TEST_F(TableVerifyTest, StatementChecksItsCallerFirst) {
  TQLXBaseTable& sys = NewTable("Sys", {{"N", DT_INTEGER}});
  sys.SetSystem(true);
  for (TQLXBaseTable* t : {table, &sys}) {
    TableTree::AddCheck(*t, "Spy", "TRUE");
    Ready(*t);
    Insert(Open(*t), {"1"});
    Manager(*t).Close(true, true, true);
  }
  std::vector<bool> flagSeen;
  TQLXBaseTable* checked = nullptr;
  host.exec.evaluator.onEvaluate = [&](TQLXCatalogExpr&, TQLXValue& result, TQLXEvaluatorContext&) {
    flagSeen.push_back((checked->StateFlags() & TQLXPrivilegedConfigObject::STATE_FLAG_4) != 0);
    FakeEvaluator::SetBoolean(result, true);
  };
  auto refuse = [](const std::string& check, Int32 code) {
    return [check, code](const std::string& name, const std::string&) {
      if (name == check) throw EQLXException(code, "refused");
    };
  };
  struct Case {
    const char* name;
    TQLXBaseTable* table;
    bool repair;
    std::function<void()> arrange;
    Int32 error;
  };
  const std::vector<Case> cases = {
      {"not open", table, false, [&] { maintenanceHost.onCheck = refuse("CheckOpen", 402); }, 402},
      {"read-only", table, true, [&] { maintenanceHost.onCheck = refuse("CheckNotReadOnly", 403); },
       403},
      {"in a transaction", table, false,
       [&] { maintenanceHost.onCheck = refuse("CheckNoTransaction", 404); }, 404},
      {"no Maintain privilege", table, true,
       [&] {
         host.onCheckPrivilege = [](TQLXPrivilegedConfigObject&, Int32 privilege,
                                    const std::string&) {
           if (privilege == pkMaintain) throw EQLXException(kPrivilegeRefused, "refused");
         };
       },
       kPrivilegeRefused},
      {"system table, not the System user", &sys, false, [] {}, ecSystemObject},
      {"system table, the System user", &sys, true, [&] { maintenanceHost.systemUser = true; }, 0},
      {"verify", table, false, [] {}, 0},
      {"repair", table, true, [] {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    maintenanceHost.onCheck = nullptr;
    maintenanceHost.systemUser = false;
    host.onCheckPrivilege = nullptr;
    flagSeen.clear();
    checked = c.table;
    c.arrange();
    const std::string name = c.table->Name();
    auto run = [&] {
      if (c.repair) {
        maintenance.RepairTable(name, false);
      } else {
        maintenance.VerifyTable(name, false);
      }
    };
    EXPECT_EQ(ErrorOf(run).first, c.error);
    EXPECT_EQ(flagSeen.empty(), c.error != 0);
    for (bool seen : flagSeen) EXPECT_EQ(seen, c.repair);
    EXPECT_EQ(c.table->StateFlags() & TQLXPrivilegedConfigObject::STATE_FLAG_4, 0);
    EXPECT_EQ(maintenanceHost.readDepth, 0);
    EXPECT_FALSE(Manager(*c.table).IsOpen());
  }
  EXPECT_EQ(maintenanceHost.checks.back(), "CheckNoTransaction REPAIR TABLE T");
  ASSERT_FALSE(host.privilegeChecks.empty());
  EXPECT_EQ(host.privilegeChecks.back().privilege, pkMaintain);
  EXPECT_EQ(host.privilegeChecks.back().statementText, "REPAIR TABLE T");
}

}  // namespace
}  // namespace qlx::testing
