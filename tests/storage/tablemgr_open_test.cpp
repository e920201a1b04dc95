// The table manager's open and close: counted holders, keeping a table open,
// revalidation on reopen, and what an open does about missing files.
#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.h"
#include "qlxerrorcodes.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

bool Logged(const FakeSession& session, const std::string& part) {
  return std::any_of(session.logged.begin(), session.logged.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

class TableManagerOpenTest : public ::testing::Test, public TableManagerFixture {
 protected:
  void SetUp() override { Manager().CreateFiles(); }
};

TEST_F(TableManagerOpenTest, KeptOpenTableStaysOpenAtCountZeroUntilCloseAll) {
  host.settings.KeepTablesOpen = true;
  TQLXTableManager& manager = Open();
  TQLXRowsetManager* rows = manager.GetRowsFile();
  manager.Close(false, true, true);
  EXPECT_EQ(manager.OpenCount(), 0);
  ASSERT_TRUE(manager.IsOpen());
  EXPECT_TRUE(rows->IsOpen());

  // The reopen revalidates the files it has; it does not open them again.
  const Int32 readsBefore = ReadsOf(FileName(TQLXTableFileKind::Rows));
  Open();
  EXPECT_EQ(manager.GetRowsFile(), rows);
  EXPECT_EQ(manager.OpenCount(), 1);
  EXPECT_GT(ReadsOf(FileName(TQLXTableFileKind::Rows)), readsBefore);  // header compared
  manager.Close(false, true, true);

  registry.CloseAll();
  EXPECT_FALSE(manager.IsOpen());
  EXPECT_EQ(manager.GetRowsFile(), nullptr);
}

TEST_F(TableManagerOpenTest, UnkeptTableClosesAtCountZeroAndForcedCloseIgnoresHolders) {
  TQLXTableManager& manager = Open();
  Open();
  manager.Close(false, true, true);
  EXPECT_TRUE(manager.IsOpen());
  manager.Close(false, true, true);
  EXPECT_FALSE(manager.IsOpen());

  Open();
  Open();
  manager.Close(true, true, true);
  EXPECT_FALSE(manager.IsOpen());
  EXPECT_EQ(manager.OpenCount(), 0);
  // The open lock went with it.
  EXPECT_FALSE(table->HoldsLock(TQLXConfigLockType::Shared));
}

TEST_F(TableManagerOpenTest, TableInTransactionIsNotRevalidatedOnReopen) {
  host.settings.KeepTablesOpen = true;
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction);
    TQLXTableManager& manager = Open();
    if (inTransaction) manager.BeginTableTransaction();
    manager.Close(false, true, true);
    const Int32 readsBefore = files.plan.reads;
    Open();
    EXPECT_EQ(files.plan.reads > readsBefore, !inTransaction);
    if (inTransaction) manager.CommitTableTransaction();
    manager.Close(false, true, true);
    registry.CloseAll();
  }
}

// An open runs as the system user only around the opens of the tables the
// table's foreign keys name, and gives the caller back; a table that names
// none switches no user at all.
TEST_F(TableManagerOpenTest, OnlyAnOpenOfRelatedTablesRunsAsTheSystemUser) {
  Open();
  EXPECT_TRUE(host.userChanges.empty());

  TQLXBaseTable* child = AddTable("C", {{"P", DT_INTEGER}});
  table_test::TableTree::AddKey(*table, CONSTRAINT_TYPE_UNIQUE, "UN", {"N"});
  table_test::TableTree::AddForeignKey(*child, "FN", {"P"}, *table, {"N"});
  for (TQLXBaseTable* t : {table, child}) Reshaped(*t);
  Manager(*child).CreateFiles();
  Open(*child);
  ASSERT_EQ(host.userChanges.size(), 2u);
  EXPECT_EQ(host.userChanges.front(), host.systemUser);
  EXPECT_EQ(host.userChanges.back(), nullptr);  // the caller's user
}

TEST_F(TableManagerOpenTest, TemporaryTableNeverLooksForFiles) {
  TQLXBaseTable* temp = AddTable("Tmp", {{"N", DT_INTEGER}});
  temp->SetTemporary(true);
  // Whatever lies under its name is not the temporary table's.
  files.CreateFileStream(FileName(*temp, TQLXTableFileKind::Rows), false, false, false)
      ->Write("garbage", 7);
  TQLXTableManager& manager = Open(*temp);
  EXPECT_EQ(manager.GetRowCount(), 0);
  EXPECT_EQ(manager.GetLastRowNumber(), 0);
  EXPECT_TRUE(host.session.logged.empty());
  manager.Close(true, true, true);
}

TEST_F(TableManagerOpenTest, MissingIndexFileIsRebuiltFromTheRows) {
  table_test::TableTree::AddIndex(*table, "ByN", {"N"});
  Reshaped(*table);
  Manager().DeleteFiles();
  Manager().CreateFiles();
  {
    TQLXTableManager& manager = Open();
    {
      TQLXObjectLock write(manager, TQLXConfigLockType::Write);
      for (Int32 n : {30, 10, 20}) AppendRow(manager, n);
      manager.FlushBuffers(true);
    }
    manager.Close(true, true, true);
  }
  files.DeleteFile(FileName(TQLXTableFileKind::Index));

  TQLXTableManager& manager = Open();
  EXPECT_TRUE(Exists(FileName(TQLXTableFileKind::Index)));
  EXPECT_TRUE(Logged(host.session, "rebuilt from the rows"));
  // Every index holds a key per row again.
  for (Int32 i = 0; i < table->Indexes().Count(); ++i) {
    EXPECT_EQ(manager.IndexNavigator(i).GetRowCount(), 3) << i;
  }
  manager.Close(true, true, true);
}

// Without a swap's intent, a ".Old" copy is an older generation of the
// file (a restore, an index change, an unpublish keep one): a missing rows
// file beside it is missing, and the copy stays where it is.
TEST_F(TableManagerOpenTest, MissingRowsFileIsNotTakenBackFromItsCopy) {
  const std::string rows = FileName(TQLXTableFileKind::Rows);
  Manager().SaveOldCopies(true, {true, false, false, false});
  ASSERT_FALSE(Exists(rows));
  ASSERT_TRUE(Exists(rows + ".Old"));

  const auto [code, message] = ErrorOf([&] { Open(); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(message.find("The table file " + rows + " is missing"), std::string::npos) << message;
  EXPECT_FALSE(Exists(rows));
  EXPECT_TRUE(Exists(rows + ".Old"));
  EXPECT_TRUE(Exists(FileName(TQLXTableFileKind::Index)));
  EXPECT_FALSE(Logged(host.session, "restored from its copy"));
}

TEST_F(TableManagerOpenTest, MissingRowsFileWithoutCopyFailsAndCreatesNothing) {
  files.DeleteFile(FileName(TQLXTableFileKind::Rows));
  files.DeleteFile(FileName(TQLXTableFileKind::Index));
  const auto [code, message] = ErrorOf([&] { Open(); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(message.find(FileName(TQLXTableFileKind::Rows)), std::string::npos) << message;
  EXPECT_FALSE(Exists(FileName(TQLXTableFileKind::Rows)));
  EXPECT_FALSE(Exists(FileName(TQLXTableFileKind::Index)));
  EXPECT_EQ(registry.Count(), 0);  // the failed manager was dropped
}

TEST_F(TableManagerOpenTest, MissingBlobFileIsMadeOnlyWhenNoRowCanReferToIt) {
  table_test::TableTree::AddColumn(*table, {"B", DT_BLOB});
  Reshaped(*table);
  Manager().DeleteFiles();
  Manager().CreateFiles();
  const std::string blobName = FileName(TQLXTableFileKind::Blob);

  // Just gained its BLOB column: no row holds a BLOB, the file is made.
  files.DeleteFile(blobName);
  Open().Close(true, true, true);
  EXPECT_TRUE(Exists(blobName));

  // A row refers to a BLOB block: its file must not come back empty.
  {
    TQLXTableManager& manager = Open();
    TQLXObjectLock write(manager, TQLXConfigLockType::Write);
    const Int32 row = AppendRow(manager, 1);
    // The stored reference, as a row whose BLOB was written holds it.
    TQLXRowRef ref = manager.GetRowBuffer(row, false);
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager.GetRowsFile()->CharacterSet(), table->Columns(), manager);
    values->SetRow(ref.Get());
    values->Value(2).SetBlobBlock(5);
    values->SetRow(nullptr);
    ref->SetDirty();
    ref.Release();
    manager.FlushBuffers(true);
    write.Release();
    manager.Close(true, true, true);
  }
  files.DeleteFile(blobName);
  EXPECT_EQ(ErrorOf([&] { Open(); }).first, ecMetadata);
  EXPECT_FALSE(Exists(blobName));
}

// Memory file managers never warn about made files: this one is on disk.
TEST(TableManagerCreateFilesTest, NewTablesFilesAreMadeWithoutTheMissingFileWarning) {
  TempFolder folder;
  RowLockOSFileManager disk;
  table_test::CatalogTree tree;
  TQLXBaseTable& t = *tree.AddTable("T", {{"N", DT_INTEGER}});
  FakeDbHost diskHost(tree.catalog, &disk, folder.Path());
  TQLXTableManager manager(diskHost, t);
  manager.CreateFiles();
  EXPECT_TRUE(disk.FileExists(folder / "T.QLXTbl"));
  EXPECT_TRUE(disk.FileExists(folder / "T.QLXIdx"));
  EXPECT_TRUE(diskHost.session.logged.empty()) << diskHost.session.logged.front();
  // Making them again over the existing ones is refused.
  EXPECT_EQ(ErrorOf([&] { manager.CreateFiles(); }).first, ecAlreadyExists);
}

}  // namespace
}  // namespace qlx::testing
