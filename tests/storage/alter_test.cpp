// The index and constraint rebuild of an alteration: the work copy's index
// file copied and only the changed indexes rebuilt, or every index built from
// the rows; key constraints added, dropped and changed with their indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alter_test_support.h"
#include "fake_maintenance_host.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxschema.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

using table_test::TableTree;

struct SourceRow {
  Int32 n;
  const char* name;  // nullptr: NULL
};

// Rows 1..4: NAME in binary order A, B, b, c is rows 2, 4, 1, 3.
const std::vector<SourceRow> kRows = {{3, "b"}, {1, "A"}, {2, "c"}, {4, "B"}};

// S(row id, N, NAME VARCHAR(20)) with BYNAME and BYN and rows (kRows unless
// given), and its work copy; with primaryKey, S has PK_S on N instead of the
// hidden key.
struct AlterWorld : TableManagerFixture {
  explicit AlterWorld(bool primaryKey = false, const std::vector<SourceRow>& rows = kRows)
      : maintenanceHost(host, tree.catalog), maintenance(maintenanceHost) {
    source = AddTable("S", {{"N", DT_INTEGER}, {"NAME", DT_CHAR, ST_NONE, 20}});
    if (primaryKey) {
      source->RemoveHiddenPrimaryKey(false);
      TableTree::AddKey(*source, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_S", {"N"});
    }
    TableTree::AddIndex(*source, "BYNAME", {"NAME"});
    TableTree::AddIndex(*source, "BYN", {"N"});
    Reshaped(*source);
    Manager(*source).CreateFiles();
    TQLXTableManager& m = Open(*source);
    for (const SourceRow& row : rows) Insert(m, row);
    registry.CloseAll();
    work = &maintenance.CreateWorkCopy(*source);
  }

  void Insert(TQLXTableManager& m, const SourceRow& values) {
    std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                          m.Table().Columns(), m);
    row->SetRow(buffer.get());
    row->SetAllNull();
    (*row)[1].SetAsInteger(values.n);
    if (values.name != nullptr) (*row)[2].SetAsString(values.name);
    Int32 number = 0;
    Int32 version = 0;
    Int32 updateCount = 0;
    m.InsertRow(*row, number, version, updateCount, false);
    row->SetRow(nullptr);
  }

  // Both opened exclusively, the work copy's files made first.
  void OpenBoth() {
    Manager(*work).CreateFiles();
    from = &Open(*source, TQLXConfigLockType::Exclusive);
    to = &Open(*work, TQLXConfigLockType::Exclusive);
  }

  static Int32 Position(const TQLXBaseTable& t, const std::string& indexName) {
    for (Int32 i = 0; i < t.Indexes().Count(); ++i) {
      if (t.Indexes().GetItem(i)->Name() == indexName) return i;
    }
    return -1;
  }
  // The row numbers in the order of the index's keys.
  static std::vector<Int32> RowOrder(TQLXTableManager& m, Int32 index) {
    std::vector<Int32> order;
    TQLXIndexNavigator& navigator = m.IndexNavigator(index);
    bool restart = false;
    for (bool found = navigator.First(restart); found && !navigator.IsEOF();
         navigator.Next(restart), found = true) {
      order.push_back(navigator.GetCurrentRow());
    }
    return order;
  }
  // Every file of S and of the work copy, by name, with its bytes.
  std::map<std::string, std::vector<UInt8>> Files() {
    std::map<std::string, std::vector<UInt8>> found;
    for (TQLXBaseTable* t : {source, work}) {
      for (TQLXTableFileKind kind : {TQLXTableFileKind::Rows, TQLXTableFileKind::Index}) {
        for (const std::string& name :
             {FileName(*t, kind), FileName(*t, kind) + ".Old", FileName(*t, kind) + ".collation"}) {
          if (Exists(name)) found[name] = files.Contents(name);
        }
      }
    }
    const std::string intent = host.Folder() + "/S.QLXSwp";
    if (Exists(intent)) found[intent] = files.Contents(intent);
    return found;
  }
  std::vector<std::string> Names(const std::map<std::string, std::vector<UInt8>>& found) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : found) names.push_back(name);
    return names;
  }
  std::vector<std::string> Details() const {
    std::vector<std::string> details;
    const std::string prefix = "A0 table S - ";
    for (const std::string& status : host.session.statuses) {
      if (status.rfind(prefix, 0) == 0) details.push_back(status.substr(prefix.size()));
    }
    return details;
  }

  TQLXBaseTable* source = nullptr;
  TQLXBaseTable* work = nullptr;
  TQLXTableManager* from = nullptr;
  TQLXTableManager* to = nullptr;
  FakeMaintenanceHost maintenanceHost;
  TQLXTableMaintenance maintenance;
};

class AlterRebuildTest : public ::testing::Test, public AlterWorld {};

TEST_F(AlterRebuildTest, PageSizeChangeBuildsEveryIndexFromTheRows) {
  const Int32 newSize = source->IndexPageSize() * 2;
  SetIndexPageSize(*work, *source, newSize);
  OpenBoth();
  ASSERT_TRUE(to->AlterIndexes(*from));
  EXPECT_EQ(Details(), (std::vector<std::string>{"Altering index __PrimaryKey",
                                                 "Altering index BYNAME", "Altering index BYN"}));
  EXPECT_EQ(to->GetIndexFile()->GetBlockSize(), newSize);
  EXPECT_EQ(RowOrder(*to, Position(*work, "__PrimaryKey")), (std::vector<Int32>{1, 2, 3, 4}));
  EXPECT_EQ(RowOrder(*to, Position(*work, "BYNAME")), (std::vector<Int32>{2, 4, 1, 3}));
  EXPECT_EQ(RowOrder(*to, Position(*work, "BYN")), (std::vector<Int32>{2, 3, 1, 4}));
}

// A column change that reorders one index's keys copies the index file and
// rebuilds that index only; a column no index uses leaves every index as
// copied.
TEST(AlterRebuild, ChangedColumnRebuildsOnlyTheIndexesOverIt) {
  struct Case {
    const char* column;
    std::vector<std::string> details;
    std::vector<Int32> byName;
  };
  const std::vector<Case> cases = {
      // Case-insensitive NAME: A, b, B, c (equal keys by row id); the rows
      // stay as they are.
      {"NAME",
       {"Backing up indexes used for constraints", "Altering index BYNAME"},
       {2, 1, 4, 3}},
      // A new description only.
      {"N", {"Backing up indexes used for constraints"}, {2, 4, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    AlterWorld w;
    AlterColumn(*w.work, c.column, [&](TQLXColumn& column) {
      if (std::string(c.column) == "NAME") {
        column.SetCollation(1 << COLLATION_CI);
      } else {
        column.SetDescription("counted");
      }
    });
    w.work->AddRestructureFlags({rbRestructure, rbRebuildIndexes});
    EXPECT_FALSE(w.work->RestructureFlags().Has(rbAlterRows));
    w.OpenBoth();
    const TQLXIndexHeader byNBefore = w.from->GetIndexFile()->Entry(w.Position(*w.source, "BYN"));
    ASSERT_TRUE(w.to->AlterIndexes(*w.from));
    EXPECT_EQ(w.Details(), c.details);
    EXPECT_EQ(w.RowOrder(*w.to, w.Position(*w.work, "BYNAME")), c.byName);
    EXPECT_EQ(w.RowOrder(*w.to, w.Position(*w.work, "BYN")), (std::vector<Int32>{2, 3, 1, 4}));
    const TQLXIndexHeader byNAfter = w.to->GetIndexFile()->Entry(w.Position(*w.work, "BYN"));
    EXPECT_EQ(byNAfter.RootPage, byNBefore.RootPage);
    EXPECT_EQ(byNAfter.LeafKeyCount, byNBefore.LeafKeyCount);
    EXPECT_FALSE(w.Exists(w.to->GetIndexFile()->OldCopyName()));
  }
}

// Rows 1 and 4 hold b and B: equal keys once NAME is case-insensitive.
TEST_F(AlterRebuildTest, UniqueOverDuplicatesFailsOnTheSecondRow) {
  AlterColumn(*work, "NAME", [](TQLXColumn& column) { column.SetCollation(1 << COLLATION_CI); });
  AddKeyConstraint(*work, CONSTRAINT_TYPE_UNIQUE, "UQ_NAME", {"NAME"});
  OpenBoth();
  ASSERT_TRUE(to->AlterIndexes(*from));
  try {
    to->AlterConstraints(*from);
    FAIL() << "no violation";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecConstraint);
  }
  ASSERT_FALSE(host.session.messages.empty());
  const std::string& logged = host.session.messages.back();
  EXPECT_EQ(logged.rfind("The alteration could not complete due to an error with the row 4 (", 0),
            0u)
      << logged;
  EXPECT_NE(logged.find("Duplicate key"), std::string::npos) << logged;
}

TEST_F(AlterRebuildTest, AddedKeyGetsAnIndexBuiltAndCheckedOverTheRows) {
  TQLXConstraint* key = AddKeyConstraint(*work, CONSTRAINT_TYPE_UNIQUE, "UQ_N", {"N"});
  OpenBoth();
  ASSERT_TRUE(to->AlterConstraints(*from));
  EXPECT_EQ(Details(), (std::vector<std::string>{"Backing up indexes used for constraints",
                                                 "Adding unique constraint UQ_N"}));
  ASSERT_NE(key->GetIndex(), nullptr);
  const Int32 position = Position(*work, "UQ_N");
  ASSERT_EQ(position, work->Indexes().Count() - 1);
  EXPECT_EQ(key->GetIndex(), work->Indexes().GetItem(position));
  EXPECT_EQ(to->GetIndexFile()->IndexCount(), work->Indexes().Count());
  EXPECT_EQ(RowOrder(*to, position), (std::vector<Int32>{2, 3, 1, 4}));
}

// The enforcing index of a dropped primary key leaves the file; the hidden
// key that comes back gets its own, and the indexes after the dropped one
// still answer through their renumbered navigators.
TEST(AlterRebuild, DroppedPrimaryKeyTakesItsIndexAlong) {
  AlterWorld w(true);
  DropKeyConstraint(*w.work, "PK_S");
  w.OpenBoth();
  ASSERT_TRUE(w.to->AlterConstraints(*w.from));
  EXPECT_EQ(w.Details(),
            (std::vector<std::string>{"Backing up indexes used for constraints",
                                      "Dropping primary key constraint PK_S",
                                      "Adding primary key constraint __PrimaryKey"}));
  EXPECT_EQ(w.Position(*w.work, "PK_S"), -1);
  EXPECT_EQ(w.to->GetIndexFile()->IndexCount(), w.work->Indexes().Count());
  EXPECT_EQ(w.RowOrder(*w.to, w.Position(*w.work, "BYNAME")), (std::vector<Int32>{2, 4, 1, 3}));
  EXPECT_EQ(w.RowOrder(*w.to, w.Position(*w.work, "BYN")), (std::vector<Int32>{2, 3, 1, 4}));
  EXPECT_EQ(w.RowOrder(*w.to, w.Position(*w.work, "__PrimaryKey")),
            (std::vector<Int32>{1, 2, 3, 4}));
}

TEST(AlterRebuild, NewConstraintIndexNameClashGetsASuffix) {
  struct Case {
    std::vector<std::string> taken;
    const char* expected;
  };
  const std::vector<Case> cases = {{{}, "BYNAME1"}, {{"BYNAME1"}, "BYNAME2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    AlterWorld w;
    for (const std::string& name : c.taken) TableTree::AddIndex(*w.work, name, {"N"});
    TQLXConstraint* key = AddKeyConstraint(*w.work, CONSTRAINT_TYPE_UNIQUE, "BYNAME", {"NAME"});
    std::unique_ptr<TQLXConfigObject> member = w.work->Indexes().NewMember();
    auto& index = static_cast<TQLXIndex&>(*member);
    w.Manager(*w.work).CopyConstraintIndexDefinition(*key, index);
    EXPECT_EQ(index.Name(), c.expected);
    EXPECT_EQ(index.IndexType(), INDEX_TYPE_UNIQUE);
    EXPECT_EQ(index.GetConstraint(), key);
    ASSERT_EQ(index.IndexColumns().Count(), 1);
    EXPECT_EQ(index.IndexColumns().GetItem(0)->ColumnID(),
              TableTree::Column(*w.work, "NAME")->ID());
  }
}

// The old tree is freed under the key shape it was written with; a failure
// while doing so must not leave the definition with the old shape.
TEST(AlterRebuild, KeyShapeRestoredAfterAFailedEmpty) {
  // A longer NAME widens BYNAME's keys. Only the index pass runs here (the
  // rows are not rewritten), and the first page read of the work copy's
  // index file after the copy (the old tree, while it is freed) fails.
  auto prepare = [](AlterWorld& w) {
    AlterColumn(*w.work, "NAME", [](TQLXColumn& column) { column.SetLength(30); });
    w.work->SetRestructureFlags({rbRestructure, rbRebuildIndexes, rbIndexAltered});
    TQLXIndex& byName = *w.work->Indexes().GetItem(w.Position(*w.work, "BYNAME"));
    byName.SetRebuildMark(true);
    byName.IndexColumns().Changed();  // the key size of the longer column
    w.OpenBoth();
  };
  // Which read that is, from a run that does not fail.
  Int32 failAt = 0;
  {
    AlterWorld w;
    prepare(w);
    const std::size_t first = w.files.plan.events.size();
    const Int32 readsBefore = w.files.plan.reads;
    ASSERT_TRUE(w.to->AlterIndexes(*w.from));
    const std::string name = w.to->GetIndexFile()->FullFileName();
    Int32 reads = readsBefore;
    for (std::size_t i = first; i < w.files.plan.events.size() && failAt == 0; ++i) {
      const FileEvent& e = w.files.plan.events[i];
      if (e.kind != FileEvent::Read) continue;
      ++reads;
      if (e.file == name && e.offset >= index_file::DATA_START) failAt = reads - readsBefore;
    }
    ASSERT_GT(failAt, 0);
  }
  AlterWorld w;
  prepare(w);
  TQLXIndex& byName = *w.work->Indexes().GetItem(w.Position(*w.work, "BYNAME"));
  const Int32 newKeySize = byName.IndexColumns().KeySize();
  ASSERT_NE(newKeySize, w.source->Indexes()
                            .GetItem(w.Position(*w.source, "BYNAME"))
                            ->IndexColumns()
                            .KeySize());
  TQLXColumn* bound = byName.IndexColumns().GetItem(0)->FindColumn();
  w.files.plan.failReadAt = w.files.plan.reads + failAt;
  EXPECT_ANY_THROW(w.to->AlterIndexes(*w.from));
  w.files.plan.failReadAt = 0;
  EXPECT_EQ(byName.IndexColumns().KeySize(), newKeySize);
  EXPECT_EQ(byName.IndexColumns().GetItem(0)->FindColumn(), bound);
  EXPECT_EQ(bound->Length(), 30);
}

TEST_F(AlterRebuildTest, CancelledCopyLeavesNoScratchFile) {
  work->SetRestructureFlags({rbRestructure, rbRebuildIndexes, rbIndexAltered});
  OpenBoth();
  host.session.stopAfter = 1;
  EXPECT_FALSE(to->AlterIndexes(*from));
  EXPECT_FALSE(Exists(to->GetIndexFile()->OldCopyName()));
}

TEST_F(AlterRebuildTest, ResultSetIndexesLeaveTheCopy) {
  TableTree::AddIndex(*work, "__OrderBy", {"NAME"})->SetHidden(true);
  OpenBoth();
  const Int32 before = work->Indexes().Count();
  to->DropResultSetIndexes();
  EXPECT_EQ(work->Indexes().Count(), before - 1);
  EXPECT_EQ(Position(*work, "__OrderBy"), -1);
  EXPECT_EQ(to->GetIndexFile()->IndexCount(), before - 1);
}

// ----- The commit -----------------------------------------------------------------------

// A committed alteration leaves the table's own names holding the new files
// (the table opens with its new definition), and nothing of the swap.
TEST(AlterCommit, CommittedAlterationReplacesTheTableFiles) {
  AlterWorld w;
  AlterColumn(*w.work, "NAME", [](TQLXColumn& column) { column.SetCollation(1 << COLLATION_CI); });
  const TQLXAlterResult result = w.maintenance.AlterTable(*w.source, *w.work);
  EXPECT_TRUE(result.Completed);
  EXPECT_EQ(result.NulledValues, 0);
  EXPECT_EQ(w.maintenanceHost.commits, 1);
  EXPECT_EQ(w.source->StructureChecksum(), w.work->StructureChecksumAs("S"));
  EXPECT_EQ(w.Names(w.Files()), (std::vector<std::string>{"/db/S.QLXIdx", "/db/S.QLXTbl"}));
  TQLXTableManager& m = w.Open(*w.source);
  EXPECT_EQ(m.GetRowCount(), 4);
  EXPECT_EQ(w.RowOrder(m, w.Position(*w.source, "BYNAME")), (std::vector<Int32>{2, 1, 4, 3}));
  EXPECT_EQ(w.RowOrder(m, w.Position(*w.source, "BYN")), (std::vector<Int32>{2, 3, 1, 4}));
  ASSERT_GE(w.host.session.messages.size(), 2u);
  EXPECT_EQ(w.host.session.messages.front().rfind("Alteration of the table S started at ", 0), 0u);
  EXPECT_EQ(w.host.session.messages.back().rfind("Alteration of the table S ended at ", 0), 0u);
}

// A pass that fails leaves the table's files as they were, the catalog not
// committed and no file of the work copy or the swap behind.
TEST(AlterCommit, FailedAlterationLeavesTheTableUnchanged) {
  AlterWorld w;
  const auto before = w.Files();
  const UInt32 checksum = w.source->StructureChecksum();
  AlterColumn(*w.work, "NAME", [](TQLXColumn& column) { column.SetCollation(1 << COLLATION_CI); });
  AddKeyConstraint(*w.work, CONSTRAINT_TYPE_UNIQUE, "UQ_NAME", {"NAME"});
  EXPECT_THROW(w.maintenance.AlterTable(*w.source, *w.work), EQLXException);
  EXPECT_EQ(w.maintenanceHost.commitsTried, 0);
  EXPECT_EQ(w.source->StructureChecksum(), checksum);
  EXPECT_EQ(w.Files(), before);
  EXPECT_EQ(w.host.session.messages.back().rfind("Alteration of the table S ended at ", 0), 0u);
  // The table is free again and opens as before.
  EXPECT_EQ(w.Open(*w.source).GetRowCount(), 4);
}

// A commit that fails after the renames puts the old files back.
TEST(AlterCommit, FailedCommitRollsTheFilesBack) {
  AlterWorld w;
  const auto before = w.Files();
  AlterColumn(*w.work, "NAME", [](TQLXColumn& column) { column.SetCollation(1 << COLLATION_CI); });
  w.maintenanceHost.onCommit = [] { throw EQLXException(ecFileCorrupt, "commit failed"); };
  EXPECT_THROW(w.maintenance.AlterTable(*w.source, *w.work), EQLXException);
  EXPECT_EQ(w.maintenanceHost.commits, 0);
  EXPECT_EQ(w.Files(), before);
}

// A column's new NOT NULL rule over a stored NULL ends the alteration
// before anything is swapped or committed: checked in place, and while the
// rows are rewritten for a longer column.
TEST(AlterCommit, AddNotNullOverANullLeavesTheTableUnchanged) {
  for (const bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "rows rewritten" : "in place");
    AlterWorld w(false, {{3, nullptr}, {1, "A"}});
    const auto before = w.Files();
    const UInt32 checksum = w.source->StructureChecksum();
    AlterColumn(*w.work, "NAME", [&](TQLXColumn& column) {
      column.SetNotNull(true);
      if (rewrite) column.SetLength(30);
    });
    ASSERT_EQ(w.work->RestructureFlags().Has(rbAlterRows), rewrite);
    w.host.session.messages.clear();
    try {
      w.maintenance.AlterTable(*w.source, *w.work);
      ADD_FAILURE() << "not raised";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecConstraint);
      EXPECT_NE(std::find(w.host.session.messages.begin(), w.host.session.messages.end(),
                          "The alteration could not complete due to an error with the row 1 (" +
                              e.ErrorMsg() + ")"),
                w.host.session.messages.end())
          << ::testing::PrintToString(w.host.session.messages);
    }
    EXPECT_EQ(w.maintenanceHost.commitsTried, 0);
    EXPECT_EQ(w.source->StructureChecksum(), checksum);
    // The table's files as they were; no work copy, ".Old" or intent file.
    EXPECT_EQ(w.Files(), before);
    EXPECT_EQ(w.Open(*w.source).GetRowCount(), 2);
  }
}

// A renamed column asks for no rebuild but changes the checksum the files
// carry: the files are copied, stamped and swapped in before the catalog
// commit, so what a crash right after the commit leaves is the finished
// table; a failed commit leaves the old files.
TEST(AlterCommit, RenamedColumnSwapsInStampedFilesBeforeTheCommit) {
  {
    AlterWorld w;
    AlterColumn(*w.work, "N", [](TQLXColumn& column) { column.SetName("NUM"); });
    ASSERT_FALSE(w.work->RestructureFlags().Has(rbRestructure));
    const UInt32 renamed = w.work->StructureChecksumAs("S");
    ASSERT_NE(renamed, w.source->StructureChecksum());
    std::map<std::string, std::vector<UInt8>> atCommit;
    w.maintenanceHost.onCommit = [&] { atCommit = w.Files(); };
    ASSERT_TRUE(w.maintenance.AlterTable(*w.source, *w.work).Completed);
    EXPECT_EQ(w.source->StructureChecksum(), renamed);
    const auto after = w.Files();
    EXPECT_EQ(w.Names(after), (std::vector<std::string>{"/db/S.QLXIdx", "/db/S.QLXTbl"}));
    for (const auto& [name, bytes] : after) EXPECT_EQ(atCommit[name], bytes) << name;
    TQLXTableManager& m = w.Open(*w.source);
    EXPECT_EQ(m.GetRowCount(), 4);
    EXPECT_EQ(w.RowOrder(m, w.Position(*w.source, "BYN")), (std::vector<Int32>{2, 3, 1, 4}));
  }
  {
    AlterWorld w;
    const auto before = w.Files();
    AlterColumn(*w.work, "N", [](TQLXColumn& column) { column.SetName("NUM"); });
    w.maintenanceHost.onCommit = [] { throw EQLXException(ecFileCorrupt, "commit failed"); };
    EXPECT_THROW(w.maintenance.AlterTable(*w.source, *w.work), EQLXException);
    EXPECT_EQ(w.maintenanceHost.commits, 0);
    EXPECT_EQ(w.Files(), before);
  }
}

// A column change the definition was not validated after keeps the old row
// size: rows rewritten under it would overrun their slots. Refused before
// anything is opened or logged.
TEST(AlterCommit, StaleRowLayoutIsRefusedUntouched) {
  AlterWorld w;
  const auto before = w.Files();
  TableTree::Column(*w.work, "NAME")->SetLength(30);
  w.work->AddRestructureFlags({rbRestructure, rbAlterRows});
  w.host.session.messages.clear();
  try {
    w.maintenance.AlterTable(*w.source, *w.work);
    ADD_FAILURE() << "not refused";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecMetadata);
  }
  EXPECT_TRUE(w.host.session.messages.empty()) << ::testing::PrintToString(w.host.session.messages);
  EXPECT_EQ(w.Files(), before);
  EXPECT_EQ(w.Open(*w.source).GetRowCount(), 4);
}

// A cancelled pass is no failure: the result says not completed.
TEST(AlterCommit, CancelledAlterationReportsNotCompleted) {
  AlterWorld w;
  const auto before = w.Files();
  AlterColumn(*w.work, "NAME", [](TQLXColumn& column) { column.SetCollation(1 << COLLATION_CI); });
  w.host.session.stopAfter = 1;
  const TQLXAlterResult result = w.maintenance.AlterTable(*w.source, *w.work);
  EXPECT_FALSE(result.Completed);
  EXPECT_EQ(w.maintenanceHost.commitsTried, 0);
  EXPECT_EQ(w.Files(), before);
}

// Retyping NAME to INTEGER rewrites the rows: values that do not convert
// become NULL and are counted, and BYNAME is rebuilt from the new rows.
TEST(AlterCommit, TypeChangeSetsUnconvertibleValuesNull) {
  AlterWorld w;
  AlterColumn(*w.work, "NAME", [](TQLXColumn& column) {
    column.SetDataType(DT_INTEGER);
    column.SetLength(0);
  });
  ASSERT_TRUE(w.work->RestructureFlags().Has(rbAlterRows));
  const TQLXAlterResult result = w.maintenance.AlterTable(*w.source, *w.work);
  ASSERT_TRUE(result.Completed);
  EXPECT_EQ(result.NulledValues, 4);
  EXPECT_NE(std::find_if(w.host.session.messages.begin(), w.host.session.messages.end(),
                         [](const std::string& m) {
                           return m.rfind("The value for the NAME column has been set to NULL "
                                          "for the row 2 due to an error (",
                                          0) == 0;
                         }),
            w.host.session.messages.end());
  TQLXTableManager& m = w.Open(*w.source);
  EXPECT_EQ(TableTree::Column(*w.source, "NAME")->DataType(), DT_INTEGER);
  EXPECT_EQ(w.RowOrder(m, w.Position(*w.source, "BYNAME")), (std::vector<Int32>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace qlx::testing
