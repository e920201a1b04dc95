// The database manager's table definition operations: CREATE, ALTER, DROP,
// RENAME and EMPTY TABLE and the session's temporary tables, each through
// its checks, its status messages and one catalog update that commits or
// cancels whole, with the table files following the catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alter_test_support.h"
#include "ddl_fixture.h"
#include "qlxconstraint.h"
#include "qlxprivatetemp.h"
#include "qlxtablemaint.h"

namespace qlx::ddl_test {
namespace {

// ---------------------------------------------------------------------------
// CREATE TABLE

TEST_F(DdlTest, CreateMovesLeftoverFilesAsideAndStartsEmpty) {
  // An earlier table of the name left its files, and an older ".Old" copy.
  std::ofstream(Folder() + "T.QLXTbl") << "leftover rows";
  std::ofstream(Folder() + "T.QLXBlb") << "leftover blobs";
  // With an ".Old" copy already in place, moving the leftover table file aside has to replace that
  // copy: the check below expects "leftover rows" there and not "older copy".
  std::ofstream(Folder() + "T.QLXTbl.Old") << "older copy";

  TQLXBaseTable& table = CreateTable("T");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Creating the table T...",
                                                      "The table T was created successfully"}));
  EXPECT_EQ(Db().LastCreatedTable(), &table);
  EXPECT_EQ(Bytes(Folder() + "T.QLXTbl.Old"), "leftover rows");
  EXPECT_EQ(Bytes(Folder() + "T.QLXBlb.Old"), "leftover blobs");
  // The leftover text must not be taken for rows of the new table.
  EXPECT_TRUE(Rows("T").empty());
  Insert("T", {"7"});
  EXPECT_EQ(Rows("T"), std::vector<std::string>{"7"});
  ExpectCatalogSettled();

  // Another session reads the new table from the catalog file.
  std::unique_ptr<TQLXLocalSessionManager> other = peer->NewSession("Other");
  // This session has to find both the definition and the row through the files, as it shares no
  // table objects with the first one.
  TQLXLocalDatabaseManager& db = peer->Db("D", other.get());
  db.Open(1);
  EXPECT_EQ(Rows("T", &db), std::vector<std::string>{"7"});
}

TEST_F(DdlTest, ACreateThatCannotCommitLeavesNothing) {
  CreateTable("T");
  // Taken with T in place, so the comparison below covers the existing table's files as well as
  // strays of the failed one.
  const auto before = Files();
  TakeStatuses();
  // The begin call accepts a name that is already in use. The clash is found at the commit, so the
  // test has to build a complete definition first.
  TQLXBaseTable& duplicate = Db().BeginCreateTable("T");
  duplicate.AddRowIDColumn();
  duplicate.EnsurePrimaryKey();
  const EQLXException error = ErrorOf([&] { Db().CommitCreateTable(duplicate); });
  EXPECT_EQ(error.ErrorCode(), ecAlreadyExists);
  // The caller's cancel after the failed commit is harmless.
  Db().CancelCreateTable(&duplicate);
  // One closing message, although both the failed commit and the cancel ended the creation: the
  // second of them reports nothing more.
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Creating the table T...",
                                                      "The creation of the table T did not complete"}));
  EXPECT_EQ(Files(), before);
  // T was created successfully before, but the failed attempt clears the record of the last
  // created table.
  EXPECT_EQ(Db().LastCreatedTable(), nullptr);
  ExpectCatalogSettled();

  // A cancel after a successful commit (the rows of CREATE TABLE ... AS
  // failed) keeps the table and only reports.
  TQLXBaseTable& kept = CreateTable("U");
  TakeStatuses();
  // The table has already been committed, so this takes back neither the catalog entry nor the
  // files.
  Db().CancelCreateTable(&kept);
  EXPECT_EQ(TakeStatuses(),
            std::vector<std::string>{"The creation of the table U did not complete"});
  EXPECT_NE(Schema().BaseTables().FindByName("U", false), nullptr);
  ExpectCatalogSettled();
}

// ---------------------------------------------------------------------------
// Temporary tables

TEST_F(DdlTest, TemporaryTablesOfTwoSessionsShareANameButNotTheirFiles) {
  // The child process is there to test the byte ranges of the lock file from outside, since a lock
  // is seen by another process and not by its holder.
  ConnectChild();
  std::unique_ptr<TQLXLocalSessionManager> other = peer->NewSession("Other");
  TQLXLocalDatabaseManager& db2 = peer->Db("D", other.get());
  db2.Open(1);
  const std::string catalogBefore = Bytes(Folder() + "QLXDatabase.QLXCat");

  std::vector<TQLXTableManager*> managers;
  // Both sessions create a table of the same name at the same time. The managers are kept so that
  // their file names can be compared afterwards.
  for (TQLXLocalDatabaseManager* db : {&Db(), &db2}) {
    TQLXBaseTable& table = CreateTemporaryTable(*db, "Tmp");
    EXPECT_EQ(table.Name(), "Tmp");
    EXPECT_EQ(table.GetTypeName(), "temporary table");
    managers.push_back(&db->TableManagers().GetTableManager(table));
  }
  // One pair of messages for two creations: those of the second session do not arrive in this
  // list.
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Creating the temporary table Tmp...",
                                                      "The temporary table Tmp was created successfully"}));
  EXPECT_NE(managers[0]->FileBaseName(), managers[1]->FileBaseName());

  // Its files lie in the engine's private folder, nothing in the database's.
  Insert("Tmp", {"1"});
  const std::string temporaryFolder = peer->engine.Settings().TempTablesPath();
  // Octal 0700 gives the owner full access and the group and others none.
  EXPECT_EQ(platform::PathMode(temporaryFolder), 0700);
  EXPECT_TRUE(fs::exists(temporaryFolder + "/" + managers[0]->FileBaseName() + ".QLXTbl"));
  EXPECT_TRUE(FilesOf(managers[0]->FileBaseName()).empty());
  EXPECT_EQ(Bytes(Folder() + "QLXDatabase.QLXCat"), catalogBefore);

  // Open and written, it holds no byte of the lock file: not the catalog's,
  // nor any table's open, transaction or write range.
  TQLXTableManager& open = static_cast<TQLXTableManager&>(
      Db().TableManagers().OpenManager(Table("Tmp"), TQLXConfigLockType::Shared));
  Insert("Tmp", {"2"});
  for (Int64 offset : {0x2000LL, 0x2001LL, 0x3001LL, 0x1003001LL, 0x1004001LL, 0x1005001LL})
    EXPECT_EQ(child->Ask("probe " + std::to_string(offset)), "free") << offset;
  open.Close(false, true, true);
  EXPECT_EQ(Rows("Tmp"), (std::vector<std::string>{"1", "2"}));

  // Dropped: its files go, the catalog file is never written.
  const std::string stored = temporaryFolder + "/" + managers[0]->FileBaseName() + ".QLXTbl";
  Db().DropTable("Tmp");
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_EQ(Bytes(Folder() + "QLXDatabase.QLXCat"), catalogBefore);
  // The second session's table of the same name has to survive the drop in the first.
  EXPECT_NE(Table("Tmp", &db2).Name(), "");
}

// The tables are built outside CREATE TABLE: NewTemporaryTable with false makes one quietly, the
// row ID column and primary key are added, and AddTemporaryTable puts it in place. The names
// passed in cover a repeated one and an empty one.
TEST_F(DdlTest, InternalTemporaryTablesAreNamedApartAndReportNothing) {
  std::vector<TQLXBaseTable*> made;
  for (const char* name : {"Result", "Result", ""}) {
    TQLXBaseTable& table = Db().NewTemporaryTable(name, false);
    table.AddRowIDColumn();
    table.EnsurePrimaryKey();
    Db().AddTemporaryTable(table);
    made.push_back(&table);
  }
  // The requested name gets a number even on its first use: "Result" gives Result1 and then
  // Result2.
  EXPECT_EQ(made[0]->Name(), "Result1");
  EXPECT_EQ(made[1]->Name(), "Result2");
  EXPECT_EQ(made[2]->Name(), made[2]->LoadedName());  // named by its stored name
  EXPECT_TRUE(made[0]->Temporary());
  EXPECT_TRUE(statuses.empty());

  // Made but not added, so it is given up by a cancel and not by a drop. The final count of 0
  // covers it along with the three dropped tables.
  TQLXBaseTable& cancelled = Db().NewTemporaryTable("Never", false);
  Db().CancelTemporaryTable(cancelled);
  for (TQLXBaseTable* table : made) Db().DropTemporaryTable(table);
  EXPECT_EQ(Schema().TemporaryTables().Count(), 0);
}

// ---------------------------------------------------------------------------
// ALTER TABLE

// The file times of the folder's files, by name.
std::map<std::string, fs::file_time_type> Times(const std::string& folder) {
  // Keyed by bare file name, so that a time can be looked up with the same names that FilesOf
  // returns.
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::directory_iterator(folder))
    times[entry.path().filename().string()] = entry.last_write_time();
  return times;
}

bool Contains(const std::vector<std::string>& lines, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix. The log lines end in times or error texts that a test cannot know beforehand.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

TEST_F(DdlTest, ADescriptionChangeRewritesOnlyTheCatalog) {
  CreateTable("T");
  Insert("T", {"1"});
  const std::string catalogBefore = Bytes(Folder() + "QLXDatabase.QLXCat");
  std::map<std::string, std::string> tableFiles;
  // Contents and times are both kept: a file rewritten with the same bytes would pass the
  // comparison of contents but show a new time.
  for (const std::string& name : FilesOf("T.")) tableFiles[name] = Bytes(Folder() + name);
  const auto times = Times(Folder());
  TakeStatuses();

  TQLXBaseTable& table = Db().BeginAlterTable("T");
  // Changes are made on a work copy, and the table itself keeps its old definition until the
  // commit.
  TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
  work->SetDescription("Stock on hand");
  const TQLXAlterResult result = Db().CommitAlterTable(table, work);
  EXPECT_TRUE(result.Completed);
  // The commit takes the pointer by reference and clears it, as the work copy is gone afterwards.
  EXPECT_EQ(work, nullptr);
  EXPECT_EQ(Table("T").Description(), "Stock on hand");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Altering the table T...",
                                                      "The table T was altered successfully"}));
  EXPECT_TRUE(Contains(logged, "Alteration of the table T started at "));
  EXPECT_TRUE(Contains(logged, "Alteration of the table T ended at "));
  for (const auto& [name, bytes] : tableFiles) {
    EXPECT_EQ(Bytes(Folder() + name), bytes) << name;
    EXPECT_EQ(fs::last_write_time(Folder() + name), times.at(name)) << name;
  }
  EXPECT_NE(Bytes(Folder() + "QLXDatabase.QLXCat"), catalogBefore);
  EXPECT_EQ(Schema().TemporaryTables().Count(), 0);  // the work copy went
  ExpectCatalogSettled();
}

// The blob column gives the table a blob file and publishing gives it a ".QLXPbl" file, so that
// with rows and index there are four files to rebuild. The rows are read before and after and must
// be equal, although the bytes of the four files must differ.
TEST_F(DdlTest, AnEncryptionChangeRebuildsAllFourFilesAndKeepsTheRows) {
  CreateTable("T", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"N", DT_INTEGER});
    TableTree::AddColumn(table, {"B", DT_BLOB, ST_CLOB});
    table.SetPublished(true);
  });
  Insert("T", {"1", "first blob"});
  // A long value beside a short one, so that the blob file holds contents of different sizes.
  Insert("T", {"2", std::string(3000, 'x')});
  const std::vector<std::string> rows = Rows("T");
  std::map<std::string, std::string> before;
  for (const char* name : {"T.QLXTbl", "T.QLXIdx", "T.QLXBlb", "T.QLXPbl"})
    before[name] = Bytes(Folder() + name);

  TQLXBaseTable& table = Db().BeginAlterTable("T");
  TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
  work->SetEncrypted(true);
  // Compares the work copy with the table once the setting has been changed. Called before
  // SetEncrypted it would find the two alike.
  work->CompareStorage(table);
  ASSERT_TRUE(Db().CommitAlterTable(table, work).Completed);
  for (const auto& [name, bytes] : before) EXPECT_NE(Bytes(Folder() + name), bytes) << name;
  EXPECT_TRUE(Table("T").Encrypted());
  EXPECT_EQ(Rows("T"), rows);
  // The number depends on whether a file for the collations is there, so both counts are accepted.
  EXPECT_TRUE(FilesOf("T.").size() == 4u || FilesOf("T.").size() == 5u);  // and the collations
  for (const std::string& name : FilesOf("T.")) EXPECT_EQ(name.find(".Old"), std::string::npos);
  ExpectCatalogSettled();
}

// The first row holds text that is no number and the second one that is. The alteration has to
// finish with one value set to NULL, row 1, while "12" is carried over as the integer 12.
TEST_F(DdlTest, AValueThatCannotBeConvertedBecomesNullAndIsNamed) {
  CreateTable("T", [](TQLXBaseTable& table) { TableTree::AddColumn(table, {"C", DT_CHAR, ST_NONE, 10}); });
  Insert("T", {"abc"});
  Insert("T", {"12"});
  TQLXBaseTable& table = Db().BeginAlterTable("T");
  TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
  testing::AlterColumn(*work, "C", [](TQLXColumn& column) { column.SetDataType(DT_INTEGER); });
  const TQLXAlterResult result = Db().CommitAlterTable(table, work);
  ASSERT_TRUE(result.Completed);
  EXPECT_EQ(result.NulledValues, 1);
  EXPECT_TRUE(Contains(
      logged, "The value for the C column has been set to NULL for the row 1 due to an error ("))
      << ::testing::PrintToString(logged);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"NULL", "12"}));
  EXPECT_EQ(TableTree::Column(Table("T"), "C")->DataType(), DT_INTEGER);
  ExpectCatalogSettled();
}

// The second row holds NULL, so a NOT NULL on the column cannot be met by the stored rows. The
// failure comes during the commit, after the alteration has started, which is why files,
// definition and work copy are checked afterwards.
TEST_F(DdlTest, AFailingRowCheckLeavesTheTableAndItsFilesAsTheyWere) {
  CreateTable("T");
  Insert("T", {"1"});
  Insert("T", {std::nullopt});
  const auto before = Files();
  TakeStatuses();
  TQLXBaseTable& table = Db().BeginAlterTable("T");
  TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
  testing::AlterColumn(*work, "N", [](TQLXColumn& column) { column.SetNotNull(true); });
  EXPECT_EQ(CodeOf([&] { Db().CommitAlterTable(table, work); }), ecConstraint);
  // Passed the same two variables as the commit. It has to cope with an alteration that has
  // already been ended.
  Db().CancelAlterTable(&table, work);  // after the commit's own: nothing more
  EXPECT_EQ(work, nullptr);
  // One closing message again, even though the commit failed and a cancel followed.
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Altering the table T...",
                                                      "Altering the table T - Altering check constraints...",
                                                      "The alteration of the table T did not complete"}));
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(TableTree::Column(Table("T"), "N")->NotNull());
  EXPECT_EQ(Schema().TemporaryTables().Count(), 0);
  ExpectCatalogSettled();
}

TEST_F(DdlTest, AViewOverARetypedColumnTakesTheNewType) {
  CreateTable("T", [](TQLXBaseTable& table) { TableTree::AddColumn(table, {"C", DT_CHAR, ST_NONE, 10}); });
  TQLXView& view = Db().BeginCreateView("V");
  view.Definition().SetText("SELECT C FROM T");
  Db().CommitCreateView(view);
  // Compiled before the alteration, so that the view holds the old length of 10 and could go on
  // using it.
  view.Prepare();
  ASSERT_EQ(view.Columns().GetItem(1)->Length(), 10);

  TQLXBaseTable& table = Db().BeginAlterTable("T");
  TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
  testing::AlterColumn(*work, "C", [](TQLXColumn& column) { column.SetLength(30); });
  ASSERT_TRUE(Db().CommitAlterTable(table, work).Completed);
  ExpectCatalogSettled();
  // Compiled again on its next use, against the new column.
  EXPECT_FALSE(view.Definition().Prepared());
  view.Prepare();
  EXPECT_EQ(view.Columns().GetItem(1)->Length(), 30);
}

// The database's takeover of the new definition fails (its expressions do
// not compile, say) after the rows were rewritten: the catalog change is
// cancelled and the swap puts the old files back.
class FailingTakeoverDatabase : public TQLXLocalDatabaseManager {
 public:
  using TQLXLocalDatabaseManager::TQLXLocalDatabaseManager;
  // The base class takes the definition over first and the exception follows, so the failure meets
  // a takeover that has already been carried out and has to be undone.
  void DefinitionTaken(TQLXBaseTable& table) override {
    TQLXLocalDatabaseManager::DefinitionTaken(table);
    throw EQLXException(ecMetadata, "the definition does not compile");
  }
};

TEST_F(DdlTest, ATakeoverThatFailsLeavesTheCatalogAndTheFilesAsTheyWere) {
  CreateTable("T");
  InsertRows("T", {{"1"}, {"2"}});
  // The fixture's own manager is closed, so that the failing one below opens the database in its
  // place.
  Db().Close(true);
  FailingTakeoverDatabase db(peer->Entry("D"), true, *peer->session,
                             *peer->engine.GetFileManager(false, false));
  db.Open(1);
  // Taken after the failing manager has opened the database, so changes made by opening do not
  // count as a difference.
  const auto before = Files();
  TQLXBaseTable& table = db.BeginAlterTable("T");
  TQLXBaseTable* work = &db.NewAlterWorkCopy(table);
  testing::AlterColumn(*work, "N", [](TQLXColumn& column) { column.SetDataType(DT_BIGINT); });
  EXPECT_EQ(CodeOf([&] { db.CommitAlterTable(table, work); }), ecMetadata);
  EXPECT_EQ(Files(), before);
  // Read through the table object itself: the definition in memory must be back at INTEGER too,
  // not just the files.
  EXPECT_EQ(TableTree::Column(table, "N")->DataType(), DT_INTEGER);
  EXPECT_FALSE(db.CatalogManager().Updating());

  // A temporary table's definition, which no catalog file holds, too.
  TQLXBaseTable& temporary = CreateTemporaryTable(db, "Tmp");
  // With no catalog file to compare, the checksum stands in as evidence that the temporary table's
  // whole structure came back.
  const UInt32 checksum = temporary.StructureChecksum();
  TQLXBaseTable& altered = db.BeginAlterTable("Tmp");
  work = &db.NewAlterWorkCopy(altered);
  testing::AlterColumn(*work, "N", [](TQLXColumn& column) { column.SetDataType(DT_BIGINT); });
  EXPECT_EQ(CodeOf([&] { db.CommitAlterTable(altered, work); }), ecMetadata);
  EXPECT_EQ(TableTree::Column(temporary, "N")->DataType(), DT_INTEGER);
  EXPECT_EQ(temporary.StructureChecksum(), checksum);
  // The one temporary table left is Tmp itself, so the work copy has been removed.
  EXPECT_EQ(db.Catalog().DefaultSchema()->TemporaryTables().Count(), 1);
  // Opening the table shows that it can still be used with its old definition and files.
  TQLXTableManager& manager = static_cast<TQLXTableManager&>(
      db.TableManagers().OpenManager(temporary, TQLXConfigLockType::Shared));
  manager.Close(false, true, true);

  db.Close(true);
  // The rows are read through the ordinary manager, which opens the database anew from the files.
  Db().Open(1);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1", "2"}));
  ExpectCatalogSettled();
}

// The catalog commit of an alteration fails (its backup copy cannot be
// written): the swap puts the old files back and the catalog is as its file.
TEST_F(DdlTest, AnAlterationWhoseCatalogCommitFailsLeavesEverythingAsItWas) {
  CreateTable("T");
  InsertRows("T", {{"1"}, {"2"}});
  // The backup copy has to go first so that a folder can take its name. A file cannot be written
  // over a folder, which makes the commit fail late, after the rows have been rewritten.
  fs::remove(Folder() + "QLXDatabase.QLXCat.Old");
  fs::create_directory(Folder() + "QLXDatabase.QLXCat.Old");
  const auto before = Files();
  // Kept as a lambda so that the very same alteration runs twice, once against the blocked backup
  // and once without it.
  const auto alter = [this] {
    TQLXBaseTable& table = Db().BeginAlterTable("T");
    TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
    TQLXColumn& added = *TableTree::AddColumn(*work, {"X", DT_INTEGER});
    // An index of -1 says that the column has no source in the old table, so the existing rows get
    // NULL in it.
    added.SetSourceColumnIndex(-1);
    // The definition is edited directly here, so the flags that tell the commit to rewrite the
    // rows for an added column are set by hand.
    work->AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnAdded});
    Db().CommitAlterTable(table, work);
  };
  EXPECT_NE(CodeOf(alter), 0);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Table("T").Columns().FindByName("X", false), nullptr);
  ExpectCatalogSettled();

  // The folder is empty, so a plain remove is enough to clear the way for the backup copy.
  fs::remove(Folder() + "QLXDatabase.QLXCat.Old");
  alter();
  // The values of a row are joined with "|": row 1 with its new column X reads "1|NULL".
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|NULL", "2|NULL"}));
  ExpectCatalogSettled();
}

// A temporary table's work copy lies beside it in the private folder, and
// the swap leaves it there under its stored name.
TEST_F(DdlTest, AlteringATemporaryTableKeepsItInThePrivateFolder) {
  TQLXBaseTable& table = CreateTemporaryTable(Db(), "Tmp");
  InsertRows("Tmp", {{"1"}, {"2"}});
  // The name on disk differs from the table's own name, so it is noted before the swap for the
  // comparison afterwards.
  const std::string stored = Db().TableManagers().GetTableManager(table).FileBaseName();
  const std::string privateFolder = peer->engine.Settings().TempTablesPath();
  const auto databaseFiles = Files();

  TQLXBaseTable& altered = Db().BeginAlterTable("Tmp");
  TQLXBaseTable* work = &Db().NewAlterWorkCopy(altered);
  TQLXColumn& added = *TableTree::AddColumn(*work, {"X", DT_INTEGER});
  added.SetSourceColumnIndex(-1);
  work->AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnAdded});
  ASSERT_TRUE(Db().CommitAlterTable(altered, work).Completed);
  EXPECT_EQ(Rows("Tmp"), (std::vector<std::string>{"1|NULL", "2|NULL"}));
  // Asked for through the original reference, which is still valid: the alteration changed the
  // table object in place.
  EXPECT_EQ(Db().TableManagers().GetTableManager(table).FileBaseName(), stored);
  std::vector<std::string> inPrivate;
  // The folder holds its mark of life besides the table's files.
  for (const auto& [name, bytes] : FilesIn(privateFolder))
    if (name != platform::kScratchMarkerName) inPrivate.push_back(name);
  // Just the index and row files under the stored name: neither a file of the work copy nor an
  // ".Old" copy stays behind.
  EXPECT_EQ(inPrivate, (std::vector<std::string>{stored + ".QLXIdx", stored + ".QLXTbl"}));
  EXPECT_EQ(Files(), databaseFiles);
}

// ---------------------------------------------------------------------------
// The exclusive open lock of ALTER, DROP and RENAME

TEST_F(DdlTest, AlterDropAndRenameWaitForNoOtherProcessToHaveTheTableOpen) {
  ConnectChild();
  CreateTable("T");
  Insert("T", {"1"});
  // The child opens the database and then keeps T open, which puts a hold on the table that
  // belongs to another process.
  ASSERT_EQ(child->Ask("open 1"), "OK");
  ASSERT_EQ(child->Ask("hold T"), "OK");
  const auto before = Files();
  // The three operations share one set of checks, so a case carries its step and the closing
  // message expected when the step fails.
  struct Case {
    const char* name;
    std::function<void()> step;
    const char* incomplete;
  };
  const std::vector<Case> cases = {
      {"alter",
       [&] {
         // The whole alteration is one step, so the case passes whether the lock is refused at the
         // begin or at the commit.
         TQLXBaseTable& table = Db().BeginAlterTable("T");
         TQLXBaseTable* work = &Db().NewAlterWorkCopy(table);
         testing::AlterColumn(*work, "N", [](TQLXColumn& column) { column.SetDataType(DT_BIGINT); });
         Db().CommitAlterTable(table, work);
       },
       "The alteration of the table T did not complete"},
      {"drop", [&] { Db().DropTable("T"); }, "The drop of the table T did not complete"},
      {"rename", [&] { Db().RenameTable("T", "U"); }, "The rename of the table T did not complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeStatuses();
    EXPECT_EQ(CodeOf(c.step), ecCannotLock);
    // Just the last message is compared, as the ones before it differ between the three
    // operations.
    EXPECT_EQ(TakeStatuses().back(), c.incomplete);
    EXPECT_EQ(Files(), before);
    // The rows can still be read here while the child has the table open: its hold keeps out the
    // exclusive lock and not ordinary reading.
    EXPECT_EQ(Rows("T"), std::vector<std::string>{"1"});
    EXPECT_EQ(Schema().TemporaryTables().Count(), 0);
    ExpectCatalogSettled();
  }
}

// ---------------------------------------------------------------------------
// DROP TABLE

TEST_F(DdlTest, ATableAViewUsesCannotBeDropped) {
  CreateTable("T");
  TQLXView& view = Db().BeginCreateView("V");
  view.Definition().SetText("SELECT N FROM T");
  Db().CommitCreateView(view);
  TakeStatuses();
  // The check has to come before any file is touched, since the view would otherwise be left
  // without its table.
  const EQLXException error = ErrorOf([&] { Db().DropTable("T"); });
  EXPECT_EQ(error.ErrorCode(), ecStillReferenced);
  EXPECT_EQ(error.ErrorMsg(),
            "The table T in the schema Default cannot be dropped because it is still referenced "
            "by the view V in the schema Default");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Dropping the table T...",
                                                      "The drop of the table T did not complete"}));
  EXPECT_FALSE(FilesOf("T.").empty());
  ExpectCatalogSettled();
}

// A dropped table's ".Old" copies (an index change's, an earlier table's)
// went with it: its rows stayed on disk before.
TEST_F(DdlTest, DropLeavesNoFileAndNoOldCopy) {
  // Written before the table exists, so that CREATE TABLE moves it aside as "T.QLXPbl.Old". T
  // itself is not published, so that copy matches no file of its own.
  std::ofstream(Folder() + "T.QLXPbl") << "an earlier table's";
  CreateTable("T", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"N", DT_INTEGER});
    TableTree::AddColumn(table, {"S", DT_CHAR, ST_NONE, 20});
  });
  Insert("T", {"1", "secret"});
  // The copy an index change in place (ALTER INDEX) keeps.
  std::ofstream(Folder() + "T.QLXIdx.Old") << "secret";
  // Both copies must really be there before the drop, or the empty list expected after it would
  // prove nothing about them.
  ASSERT_FALSE(FilesOf("T.QLXIdx.Old").empty());
  ASSERT_FALSE(FilesOf("T.QLXPbl.Old").empty());

  TakeStatuses();
  Db().DropTable("T");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Dropping the table T...",
                                                      "The table T was dropped successfully"}));
  // The prefix "T." covers the live files and the ".Old" copies alike.
  EXPECT_EQ(FilesOf("T."), std::vector<std::string>{});
  EXPECT_EQ(Schema().BaseTables().FindByName("T", false), nullptr);
  ExpectCatalogSettled();
  // The name is free again, for a table that starts empty.
  CreateTable("T");
  EXPECT_TRUE(Rows("T").empty());
}

// ---------------------------------------------------------------------------
// RENAME TABLE

TEST_F(DdlTest, RenameMovesTheFilesAndRewritesTheViewsThatUseTheTable) {
  // The row is inserted before the rename and read back under the new name, so the data must have
  // moved with the files. The view's text is checked through the reference taken when the view was
  // created.
  CreateTable("T");
  Insert("T", {"5"});
  TQLXView& view = Db().BeginCreateView("V");
  view.Definition().SetText("SELECT N FROM T");
  Db().CommitCreateView(view);
  Db().RenameTable("T", "Stock");
  EXPECT_TRUE(FilesOf("T.").empty());
  EXPECT_FALSE(FilesOf("Stock.").empty());
  EXPECT_EQ(Rows("Stock"), std::vector<std::string>{"5"});
  EXPECT_EQ(view.Definition().Text(), "SELECT N FROM Stock");
  ExpectCatalogSettled();

  CreateTable("Other");
  // Refused for a table and, on the next line, for a view: the two kinds share one set of names.
  // The rows are read again afterwards, as a refused rename must not have moved the files.
  EXPECT_EQ(CodeOf([&] { Db().RenameTable("Stock", "Other"); }), ecAlreadyExists);
  EXPECT_EQ(CodeOf([&] { Db().RenameTable("Stock", "V"); }), ecAlreadyExists);
  EXPECT_EQ(Rows("Stock"), std::vector<std::string>{"5"});
  ExpectCatalogSettled();
}

TEST_F(DdlTest, RenamingATemporaryTableChangesOnlyItsName) {
  TQLXBaseTable& table = CreateTemporaryTable(Db(), "Tmp");
  Insert("Tmp", {"3"});
  // A temporary table's files go by a stored name and not by its visible one, so a rename has no
  // file to move and this name must stay the same.
  const std::string stored = Db().TableManagers().GetTableManager(table).FileBaseName();
  const std::string catalogBefore = Bytes(Folder() + "QLXDatabase.QLXCat");
  TakeStatuses();
  Db().RenameTable("Tmp", "Scratch");
  // The first message carries the old name and the second the new one.
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Renaming the temporary table Tmp...",
                                                      "The temporary table Scratch was renamed successfully"}));
  EXPECT_EQ(table.Name(), "Scratch");
  EXPECT_EQ(Db().TableManagers().GetTableManager(table).FileBaseName(), stored);
  EXPECT_EQ(Rows("Scratch"), std::vector<std::string>{"3"});
  EXPECT_EQ(Bytes(Folder() + "QLXDatabase.QLXCat"), catalogBefore);
}

// ---------------------------------------------------------------------------
// EMPTY TABLE

TEST_F(DdlTest, EmptyNeedsDeleteOrWithIgnoreConstraintsAnAdministrator) {
  CreateTable("T");
  Insert("T", {"1"});
  TQLXUser& user = AddUser("U");
  // Select lets U read the rows, which the check inside the second block relies on. It does not
  // allow emptying the table.
  Db().Grant("U", "T", pkSelect, TQLXGrantObjectKind::Table);
  {
    // In a block of its own, so that U's turn ends before the next grant, which the original user
    // has to make.
    TQLXRunAsUser as(Db(), &user);
    EXPECT_EQ(CodeOf([&] { Db().EmptyTable("T", false); }), ecNoPrivilege);
  }
  Db().Grant("U", "T", pkDelete, TQLXGrantObjectKind::Table);
  TakeStatuses();
  {
    TQLXRunAsUser as(Db(), &user);
    // U holds Delete by now, yet this is refused: skipping the constraints takes an administrator.
    const EQLXException error = ErrorOf([&] { Db().EmptyTable("T", true); });
    EXPECT_EQ(error.ErrorCode(), ecAdministratorRequired);
    EXPECT_NE(error.ErrorMsg().find("(EMPTY TABLE T)"), std::string::npos);
    EXPECT_EQ(Rows("T"), std::vector<std::string>{"1"});
    EXPECT_TRUE(Db().EmptyTable("T", false));
  }
  // Five messages from two calls: the refused one reports its start and its failure, the other its
  // start, the constraint check and its success.
  EXPECT_EQ(TakeStatuses(),
            (std::vector<std::string>{"Emptying the table T...",
                                      "The empty of the table T did not complete",
                                      "Emptying the table T...", "Emptying the table T - Checking constraints...",
                                      "The table T was emptied successfully"}));
  EXPECT_TRUE(Rows("T").empty());
}

// Without IGNORE CONSTRAINTS every row is checked as its delete would be;
// with it none is.
TEST_F(DdlTest, EmptyChecksEveryRowUnlessConstraintsAreIgnored) {
  // P has to be created first, as the foreign key of C looks up P and its column K.
  CreateTable("P", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddKey(table, CONSTRAINT_TYPE_UNIQUE, "UK", {"K"});
  });
  CreateTable("C", [this](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"R", DT_INTEGER});
    TableTree::AddForeignKey(table, "FK", {"R"}, Table("P"), {"K"});
  });
  Insert("P", {"1"});
  Insert("P", {"2"});
  // C refers to the value 2, so the first row of P could be deleted and the second could not. That
  // is why the log is expected to name row 2.
  Insert("C", {"2"});
  TakeStatuses();
  EXPECT_EQ(CodeOf([&] { Db().EmptyTable("P", false); }), ecConstraint);
  EXPECT_EQ(TakeStatuses().back(), "The empty of the table P did not complete");
  EXPECT_TRUE(Contains(logged, "The empty could not complete due to an error with the row 2 ("));
  // Row 1 passed its check and is still there: nothing is removed when a later row fails.
  EXPECT_EQ(Rows("P").size(), 2u);

  EXPECT_TRUE(Db().EmptyTable("P", true));
  EXPECT_TRUE(Rows("P").empty());
  // The row of C stays and refers to a value that P no longer holds, which is the price of leaving
  // out the check.
  EXPECT_EQ(Rows("C"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace qlx::ddl_test
