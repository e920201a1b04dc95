// The local database manager: folders and file names, counted opens and the
// open locks across processes, the catalog's version, grants, dropping a
// database, and table access and prepared SQL through the fake execution layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../cursor/cursor_test_fake.h"
#include "child_process.h"
#include "db_peer.h"
#include "qlxcfgfile.h"
#include "qlxlockfile.h"
#include "qlxroutine.h"
#include "qlxroutinemgr.h"
#include "qlxtablemaint.h"
#include "qlxview.h"

namespace qlx {
namespace {

using testing::ChildProcess;
using testing::DbPeer;
using testing::FakeSessionExec;
using testing::FakeSessionExecScope;
using testing::TempFolder;
namespace fs = std::filesystem;

// The fake execution layer, a configuration folder, another process over it
// (forked before this one opens anything; it connects on "connect"), and
// this process's session with the database "D" (Path "D").
struct DatabaseTest : ::testing::Test {
  DatabaseTest() {
    // The factory ignores what is asked for, so a table opened in these tests yields a FakeCursor
    // and no real rows are needed to check the locking.
    exec.cursorFactory = [](const testing::FakeExecServices::CursorRequest&) {
      return std::unique_ptr<TQLXCursor>(std::make_unique<cursor_test::FakeCursor>(false));
    };
    const std::string path = folder.Path();
    child = testing::StartPeerProcess(path);
    peer = std::make_unique<DbPeer>(path);
    peer->CountSleeps();
    peer->AddDatabase("D", "D");
  }
  // A fatal assertion needs a void function. It returns from ConnectChild alone, so the calling
  // test goes on to its own checks.
  void ConnectChild() { ASSERT_EQ(child->Ask("connect"), "OK"); }
  TQLXLocalDatabaseManager& Db() { return peer->Db(); }
  std::pair<Int32, Int32> LastError() { return testing::LastLoggedError(*peer->session); }

  // The order of the members matters. They are destroyed from the last to the first, so peer goes
  // while the child process, the folder and the registered fake still exist, and registered goes
  // before the exec it refers to.
  FakeSessionExec exec;
  FakeSessionExecScope registered{exec};
  TempFolder folder;
  std::unique_ptr<ChildProcess> child;
  std::unique_ptr<DbPeer> peer;
};

Int32 CodeOf(const std::function<void()>& step) {
  return testing::EngineErrorCode(step);
}

// ---------------------------------------------------------------------------
// Folders and names

TEST_F(DatabaseTest, ARelativePathLiesUnderTheConfigurationAnAbsoluteOneStays) {
  // D has not been opened here, so these names must follow from the entry's path and the
  // configuration folder alone. TableFolder ends in a slash so that a file name can be appended,
  // and GetDatabasePath does not.
  EXPECT_EQ(Db().GetDatabasePath(), folder.Path() + "/D");
  EXPECT_EQ(Db().TableFolder(), folder.Path() + "/D/");
  EXPECT_EQ(Db().CatalogManager().GetFileName(), folder.Path() + "/D/QLXDatabase.QLXCat");
  EXPECT_EQ(Db().LockManager().GetLockFileName(), folder.Path() + "/D/QLXDatabase.QLXLck");
  // The absolute path lies inside the same temporary folder. If it were joined to the
  // configuration folder as "D" is, the folder would appear twice in the result.
  peer->AddDatabase("Abs", folder.Path() + "/elsewhere/Abs");
  EXPECT_EQ(peer->Db("Abs").GetDatabasePath(), folder.Path() + "/elsewhere/Abs");
}

// Neither "a" nor "a/b" exists beforehand, so one Open has to make three levels and then put the
// catalog file into the last one.
TEST_F(DatabaseTest, OpenMakesAMissingFolderWithItsParentsOrNamesThePathItCannotMake) {
  peer->AddDatabase("Deep", "a/b/Deep");
  peer->Db("Deep").Open(1);
  EXPECT_TRUE(fs::is_directory(folder / "a/b/Deep"));
  EXPECT_TRUE(fs::exists(folder / "a/b/Deep/QLXDatabase.QLXCat"));
  peer->Db("Deep").Close(false);

  // A plain file stands where the parent folder would have to be, so no folder can be made below
  // it and Open must fail.
  std::ofstream(folder / "plain") << "x";
  peer->AddDatabase("Under", "plain/Under");
  try {
    peer->Db("Under").Open(1);
    FAIL() << "opened";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), 401);
    EXPECT_EQ(error.ErrorMsg(), "The path specified for the database Under does not exist (" +
                                    folder.Path() + "/plain/Under)");
  }
  // The failed open must not leave the lock file open either.
  EXPECT_FALSE(peer->Db("Under").LockManager().IsOpen());
}

// ---------------------------------------------------------------------------
// Counted opens and the open locks

TEST_F(DatabaseTest, OnlyTheLastCloseOrAForcedOneReleasesTheSharedOpen) {
  ConnectChild();
  // A mode of 1 can be shared between processes and 2 excludes the others. Two opens bring the
  // count to 2, so the first Close(false) leaves 1 and the child's exclusive open still meets
  // error 300. The second brings it to 0 and frees the lock.
  Db().Open(1);
  Db().Open(1);
  Db().Close(false);
  EXPECT_TRUE(Db().IsOpen());
  EXPECT_EQ(child->Ask("open 2"), "ERR 300");
  Db().Close(false);
  EXPECT_FALSE(Db().IsOpen());
  EXPECT_FALSE(Db().LockManager().IsOpen());
  EXPECT_EQ(child->Ask("open 2"), "OK");
  // The child has to give up its exclusive open, or the shared opens below would be refused.
  EXPECT_EQ(child->Ask("close"), "OK");

  Db().Open(1);
  Db().Open(1);
  // Two opens are outstanding, and the forced close drops both in one call.
  Db().Close(true);
  EXPECT_FALSE(Db().IsOpen());
  EXPECT_EQ(child->Ask("open 2"), "OK");
  // Held exclusively there: no shared open here, and no exclusive one.
  EXPECT_EQ(CodeOf([&] { Db().Open(1); }), 300);
  EXPECT_EQ(CodeOf([&] { Db().Open(2); }), 300);
  EXPECT_EQ(child->Ask("close"), "OK");
  // The same clash the other way round: an exclusive open here refuses even a shared one there.
  Db().Open(2);
  EXPECT_EQ(child->Ask("open 1"), "ERR 300");
  Db().Close(false);
}

// An Open whose last step fails after the lock was taken.
class FailingOpenDatabase : public TQLXLocalDatabaseManager {
 public:
  using TQLXLocalDatabaseManager::TQLXLocalDatabaseManager;
  // Throwing here makes Open undo work it has already done, which the test below checks piece by
  // piece.
  void BuildInformationSchema() override { throw EQLXRuntimeError("no Information schema"); }
};

TEST_F(DatabaseTest, AnOpenFailingAfterItsLockLeavesNoLockAndNoSlot) {
  ConnectChild();
  // The entry F uses the same folder as D, so the child, which works on D's lock file, can see
  // whatever this manager locks or leaves locked.
  TQLXDatabaseContainer& entry = peer->AddDatabase("F", "D");
  // The manager is built directly instead of being fetched from the peer, so that the failing
  // override is the one that runs.
  FailingOpenDatabase failing(entry, true, *peer->session, *peer->engine.GetFileManager(false, false));
  EXPECT_THROW(failing.Open(2), EQLXRuntimeError);
  EXPECT_FALSE(failing.IsOpen());
  EXPECT_FALSE(failing.LockManager().IsOpen());
  // The exclusive lock on the entry is checked apart from the lock file, because both have to be
  // given back.
  EXPECT_FALSE(entry.HoldsLock(TQLXConfigLockType::Exclusive));
  EXPECT_EQ(child->Ask("probe 0"), "free");  // this session's slot byte
  // This would answer ERR 300 if any open lock had been left behind.
  EXPECT_EQ(child->Ask("open 2"), "OK");
}

TEST_F(DatabaseTest, ASessionHoldsItsConfigurationSlotInEveryDatabaseLockFile) {
  ConnectChild();
  std::unique_ptr<TQLXLocalSessionManager> second = peer->NewSession("Second");
  const Int32 slot = second->LockManager()->GetSessionSlot();
  // Slots count from 1 and their bytes from 0. A slot above 1 keeps the second session's byte
  // apart from byte 0, which the checks below expect to be free.
  ASSERT_GT(slot, 1);
  TQLXLocalDatabaseManager& db = peer->Db("D", second.get());
  db.Open(1);
  EXPECT_EQ(child->Ask("probe " + std::to_string(slot - 1)), "busy");
  // The session holds two bytes, one at slot - 1 and one 0x1000 further on. For slot 2 these are
  // bytes 1 and 4097.
  EXPECT_EQ(child->Ask("probe " + std::to_string(0x1000 + slot - 1)), "busy");
  // Byte 0 belongs to the fixture's own session, which has not opened D, so the lock must come
  // from the session that opens and not from the process.
  EXPECT_EQ(child->Ask("probe 0"), "free");
  db.Close(false);
  EXPECT_EQ(child->Ask("probe " + std::to_string(slot - 1)), "free");
}

TEST(DatabaseMemory, SessionsShareAnInMemoryDatabaseAndKeepTheirConfigurationPrivate) {
  FakeSessionExec exec;
  FakeSessionExecScope registered(exec);
  TempFolder folder;
  DbPeer peer(folder.Path(), true, "A");
  std::unique_ptr<TQLXLocalSessionManager> b = peer.NewSession("B");
  TQLXLocalSessionManager& a = *peer.session;
  // Each session gets its own entry for M, with an empty path. What they share is the set of files
  // kept under that database name.
  peer.AddDatabase("M", "", true, &a);
  peer.AddDatabase("M", "", true, b.get());
  TQLXLocalDatabaseManager& ma = peer.Db("M", &a);
  TQLXLocalDatabaseManager& mb = peer.Db("M", b.get());
  // With no folder to put in front, the database name itself is the first part of the file name.
  EXPECT_EQ(ma.CatalogManager().GetFileName(), "M/QLXDatabase.QLXCat");
  ma.Open(1);
  mb.Open(1);
  // B opened M before this table was added, so finding it below shows that a catalog read picks up
  // the other session's change.
  DbPeer::AddTable(ma, "Shared");
  mb.BeginCatalogRead();
  EXPECT_NE(mb.Catalog().DefaultSchema()->BaseTables().FindByName("Shared", false), nullptr);
  mb.EndCatalogRead();

  TQLXFileManager& internal =
      *peer.engine.GetDatabaseFileManager(TQLXDatabaseStorage::Internal, false);
  // Both private catalogs live in the same internal file store, and the folder of each session
  // keeps their names apart.
  for (TQLXLocalSessionManager* s : {&a, b.get()}) {
    const std::string catalog = s->PrivateConfigFolder() + "Configuration/QLXDatabase.QLXCat";
    EXPECT_EQ(s->ConfigDatabase()->CatalogManager().GetFileName(), catalog);
    EXPECT_TRUE(internal.FileExists(catalog)) << catalog;
  }
  // Once both sessions have left, nothing may stay in the store, neither the files of M nor the
  // private configurations.
  b->Disconnect();
  a.Disconnect();
  EXPECT_EQ(internal.FileCount(), 0);
}

// ---------------------------------------------------------------------------
// The catalog

TEST_F(DatabaseTest, TheCatalogVersionIsReadOpenOrClosedAndIsZeroForAMissingFolder) {
  Db().Open(1);
  EXPECT_EQ(Db().GetCatalogVersion(), 20500);
  EXPECT_EQ(Db().GetCatalogCharacterSet(), 0);
  Db().Close(false);
  // With the database closed the version is still found, and the lock file must be closed again
  // afterwards.
  EXPECT_EQ(Db().GetCatalogVersion(), 20500);
  EXPECT_FALSE(Db().LockManager().IsOpen());

  // Asking for the version must not have the side effect of Open: the folder is still absent
  // afterwards.
  peer->AddDatabase("Nowhere", "Nowhere");
  EXPECT_EQ(peer->Db("Nowhere").GetCatalogVersion(), 0);
  EXPECT_FALSE(fs::exists(folder / "Nowhere"));
  // Here the folder exists but holds no catalog. The answer is 0 again, and no catalog or lock
  // file may appear.
  fs::create_directory(folder / "Empty");
  peer->AddDatabase("Empty", "Empty");
  EXPECT_EQ(peer->Db("Empty").GetCatalogCharacterSet(), 0);
  EXPECT_TRUE(fs::is_empty(folder / "Empty"));
}

// The body of a catalog file that cannot be loaded: the error names the
// catalog as the database's (the load is tried on a scratch catalog first).
TEST_F(DatabaseTest, ACatalogWhoseBodyCannotBeLoadedIsNamedInItsError) {
  // One open and close writes a complete catalog file, which is then damaged.
  Db().Open(1);
  Db().Close(false);
  const std::string file = folder / "D/QLXDatabase.QLXCat";
  const std::size_t size = fs::file_size(file);
  // There must be a body behind the header. The sizes below are unsigned, so a file shorter than
  // the header would make the subtraction wrap round to a huge number.
  ASSERT_GT(size, static_cast<std::size_t>(CONFIG_FILE_HEADER_SIZE));
  {
    // Opening for both reading and writing keeps the existing content. The header stays as it was
    // and the body is overwritten with zeros of the same length, so neither the header nor the
    // file size gives the damage away. The block closes the stream, which writes the bytes out
    // before the next open reads them.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(CONFIG_FILE_HEADER_SIZE);
    out.write(std::string(size - CONFIG_FILE_HEADER_SIZE, '\0').data(),
              static_cast<std::streamsize>(size - CONFIG_FILE_HEADER_SIZE));
  }
  // Another session's manager, which has not read the catalog before.
  std::unique_ptr<TQLXLocalSessionManager> other = peer->NewSession("B");
  try {
    peer->Db("D", other.get()).Open(1);
    FAIL() << "opened";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), 601);
    EXPECT_NE(error.ErrorMsg().find("(The catalog D is corrupt (it has no Default schema))"),
              std::string::npos)
        << error.ErrorMsg();
  }
}

TEST_F(DatabaseTest, AChangeOfAnotherProcessIsReloadedAndMarksInformationTablesStale) {
  ConnectChild();
  Db().Open(1);
  EXPECT_EQ(child->Ask("open 1"), "OK");
  // The Information schema's Tables, as if it had been filled.
  TQLXSchema& information = *Db().Catalog().InformationSchema();
  // The flag is set by hand so that the reload can be seen to clear it.
  static_cast<TQLXBaseTable*>(information.BaseTables().FindByName("Tables", false))
      ->SetFilled(true);

  TQLXDatabaseContainer& entry = peer->Entry("D");
  (void)entry;
  // The other process adds a table; the next read here sees it.
  ASSERT_EQ(child->Ask("addtable T2"), "OK");
  Db().BeginCatalogRead();
  EXPECT_NE(Db().Catalog().DefaultSchema()->BaseTables().FindByName("T2", false), nullptr);
  // The table is looked up again after the read instead of through a pointer kept from before it.
  auto* tables = static_cast<TQLXBaseTable*>(information.BaseTables().FindByName("Tables", false));
  ASSERT_NE(tables, nullptr);
  EXPECT_FALSE(tables->Filled());
  Db().EndCatalogRead();
  EXPECT_EQ(Db().Catalog().GetVersion(), 20500);
}

// ---------------------------------------------------------------------------
// Grants

struct GrantTest : DatabaseTest {
  // This runs after the base constructor and leaves D open for the whole test. Each test starts
  // with the table T, the view V, the procedure P and a user U who has been granted nothing on
  // them.
  GrantTest() {
    Db().Open(1);
    DbPeer::AddTable(Db(), "T");
    TQLXSchema& schema = *Db().Catalog().DefaultSchema();
    // The view and the procedure go into one catalog change.
    Db().CommitCatalogChange([&] {
      std::unique_ptr<TQLXView> view(static_cast<TQLXView*>(
          schema.Views().NewOwnedMember(peer->session->CurrentUser()).release()));
      view->SetName("V");
      view->Definition().SetText("SELECT N FROM T");
      view->SetLockNumber(Db().Catalog().NextTableNumber());
      view->GrantDefaultPrivileges();
      schema.Views().Add(view.get());
      // The pointer is released only after Add has returned. Until then an exception in one of the
      // steps above frees the view, and afterwards the list holds it.
      view.release();
      std::unique_ptr<TQLXRoutine> procedure(static_cast<TQLXRoutine*>(
          schema.Procedures().NewOwnedMember(peer->session->CurrentUser()).release()));
      procedure->SetName("P");
      procedure->SetStatementText("PROCEDURE P() BEGIN END");
      procedure->SetLockNumber(Db().Catalog().NextRoutineNumber());
      procedure->GrantDefaultPrivileges();
      schema.Procedures().Add(procedure.get());
      procedure.release();
      // The rebuilds come after both additions so that they take in V and P.
      schema.RebuildTablesAndViews();
      schema.RebuildRoutines();
    });
    user = peer->session->Config()->Users().FindUser("U");
    if (!user) {
      // The lock number is drawn and the user added between BeginUpdate and CommitUpdate, so both
      // belong to the same configuration update.
      peer->session->ConfigManager()->BeginUpdate();
      std::unique_ptr<TQLXUser> u(
          static_cast<TQLXUser*>(peer->session->Config()->Users().NewMember().release()));
      u->SetName("U");
      u->SetPassword(TQLXSecretText("pw"));
      u->SetLockNumber(peer->session->Config()->NextUserLockNumber());
      peer->session->Config()->Users().Add(u.get());
      user = u.release();
      peer->session->ConfigManager()->CommitUpdate();
    }
  }
  // Returns the names of the privileges that U holds on the object, in the order of their numbers.
  // The object must be in the list, as it is used without a null check.
  std::vector<std::string> Held(const std::string& name, TQLXConfigObjects& list) {
    auto* object = static_cast<TQLXPrivilegedConfigObject*>(list.FindByName(name, true));
    std::vector<std::string> held;
    // The loop stops before pkAll, which stands for the whole set and is no privilege of its own.
    for (Int32 p = pkSelect; p < pkAll; ++p)
      if (Int32 index = 0; object->FindPrivilege(*user, p, index)) held.push_back(PrivilegeName(p));
    return held;
  }
  TQLXUser* user = nullptr;
};

TEST_F(GrantTest, AllOnAViewIsSelectToDropOnAProcedureExecuteAndRevokeAllRemovesThem) {
  TQLXSchema& schema = *Db().Catalog().DefaultSchema();
  // The same pkAll is narrowed by the kind of object: seven privileges for the view, one for the
  // procedure.
  Db().Grant("U", "V", pkAll, TQLXGrantObjectKind::View);
  Db().Grant("U", "P", pkAll, TQLXGrantObjectKind::Procedure);
  EXPECT_EQ(Held("V", schema.Views()),
            (std::vector<std::string>{"Select", "Insert", "Update", "Delete", "Create", "Alter",
                                      "Drop"}));
  EXPECT_EQ(Held("P", schema.Procedures()), (std::vector<std::string>{"Execute"}));
  // Written to the file: a reread catalog holds them too.
  Db().CancelCatalogUpdate();
  Db().BeginCatalogUpdate();
  Db().CancelCatalogUpdate();
  EXPECT_EQ(Held("V", schema.Views()).size(), 7u);
  Db().Revoke("U", "V", pkAll, TQLXGrantObjectKind::View);
  Db().Revoke("U", "P", pkAll, TQLXGrantObjectKind::Procedure);
  EXPECT_TRUE(Held("V", schema.Views()).empty());
  EXPECT_TRUE(Held("P", schema.Procedures()).empty());
}

TEST_F(GrantTest, ANonAdministratorIsRefusedBeforeTheCatalogIsTouched) {
  // The counter is taken before the attempt, so any committed catalog change would show as a
  // difference at the end.
  const Int32 counter = Db().CatalogManager().ChangeCounter();
  TQLXUser* admin = peer->session->CurrentUser();
  peer->session->SetCurrentUser(user);
  try {
    Db().Grant("U", "V", pkAll, TQLXGrantObjectKind::View);
    FAIL() << "granted";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), 502);
    EXPECT_EQ(error.ErrorMsg(),
              "Administrator privileges are required to perform this operation (GRANT All ON V "
              "TO U)");
  }
  peer->session->SetCurrentUser(admin);
  // The read comes before the comparison, so that a change written to the file would be noticed
  // too. The administrator is put back first.
  Db().BeginCatalogRead();
  EXPECT_EQ(Db().CatalogManager().ChangeCounter(), counter);
  Db().EndCatalogRead();
}

TEST_F(GrantTest, AnUnknownGranteeOrObjectEndsTheUpdateWithNothingChanged) {
  TQLXSchema& schema = *Db().Catalog().DefaultSchema();
  const Int32 counter = Db().CatalogManager().ChangeCounter();
  // Three ways to name something unknown: the grantee, the object, and an object of the wrong
  // kind. V exists, but as a view, so asking for a table of that name fails as well.
  EXPECT_EQ(CodeOf([&] { Db().Grant("Nobody", "V", pkAll, TQLXGrantObjectKind::View); }), 401);
  EXPECT_EQ(CodeOf([&] { Db().Grant("U", "Missing", pkSelect, TQLXGrantObjectKind::Table); }),
            401);
  EXPECT_EQ(CodeOf([&] { Db().Grant("U", "V", pkSelect, TQLXGrantObjectKind::Table); }), 401);
  // After the failures no update may be pending and no transaction lock held, or later changes
  // would be blocked.
  EXPECT_FALSE(Db().CatalogManager().Updating());
  EXPECT_FALSE(Db().Catalog().HoldsLock(TQLXConfigLockType::Transaction));
  EXPECT_TRUE(Held("V", schema.Views()).empty());
  EXPECT_EQ(Db().CatalogManager().ChangeCounter(), counter);
}

TEST_F(GrantTest, AnotherUsersViewWithoutSelectIsMissingAndTheFailureIsLoggedAsOpenTable) {
  // The administrator finds V first, which proves that it exists. The 401 below can then only come
  // from what U may see.
  ASSERT_NE(Db().Catalog().FindTableOrView(*Db().Catalog().DefaultSchema(), "V", false, false,
                                           peer->session->CurrentUser()),
            nullptr);
  TQLXUser* admin = peer->session->CurrentUser();
  peer->session->SetCurrentUser(user);
  EXPECT_EQ(CodeOf([&] { Db().OpenTable("", "V", false, false); }), 401);
  peer->session->SetCurrentUser(admin);
  // The second number is the error code that was raised. The first is 123 for the failed OpenTable
  // in the exclusive open test as well.
  EXPECT_EQ(LastError(), (std::pair<Int32, Int32>{123, 401}));
}

TEST_F(GrantTest, ARoutineOpensSharedForWhoMaySeeItAndIsMissingForOthers) {
  TQLXRoutineManager& manager = Db().OpenRoutineManager("", "P");
  EXPECT_TRUE(manager.IsOpen());
  EXPECT_TRUE(manager.Object().HoldsLock(TQLXConfigLockType::Shared));
  // Closing the manager gives back the shared lock on the routine, and its object can still be
  // asked about it.
  manager.Close(false, true, true);
  EXPECT_FALSE(manager.Object().HoldsLock(TQLXConfigLockType::Shared));
  TQLXUser* admin = peer->session->CurrentUser();
  peer->session->SetCurrentUser(user);
  // U has no privilege on P and gets the same code as for a name that does not exist.
  EXPECT_EQ(CodeOf([&] { Db().OpenRoutineManager("", "P"); }), 401);
  peer->session->SetCurrentUser(admin);
}

// ---------------------------------------------------------------------------
// Dropping a database

TEST_F(DatabaseTest, DropDeletesTheFilesButNotWhileAnotherProcessHasItOpen) {
  ConnectChild();
  Db().Open(1);
  DbPeer::AddTable(Db(), "T1");
  DbPeer::AddTable(Db(), "T2");
  Db().Close(false);
  const std::vector<std::string> before = {"QLXDatabase.QLXCat", "QLXDatabase.QLXLck",
                                           "T1.QLXTbl", "T2.QLXTbl", "T1.QLXIdx"};
  EXPECT_EQ(child->Ask("open 1"), "OK");
  // Dropping needs the database exclusively. The child's shared open refuses it before any file is
  // deleted, and the attempt must not leave the lock file open here.
  EXPECT_EQ(CodeOf([&] { Db().DropDatabase(false); }), 300);
  for (const std::string& name : before) EXPECT_TRUE(fs::exists(folder / ("D/" + name))) << name;
  EXPECT_FALSE(Db().LockManager().IsOpen());
  EXPECT_EQ(child->Ask("close"), "OK");

  Db().DropDatabase(true);  // KEEP CONTENTS
  for (const std::string& name : before) EXPECT_TRUE(fs::exists(folder / ("D/" + name))) << name;

  // A table file that cannot be deleted stops neither the rest nor the drop.
  std::unique_ptr<TQLXFileStream> held = peer->engine.GetFileManager(false, false)->OpenFileStream(
      folder / "D/T1.QLXTbl", false, false, false);
  Db().DropDatabase(false);
  // The stream is closed before the folder is listed, and T1.QLXTbl must still be there because it
  // was open during the drop.
  held.reset();
  std::vector<std::string> left;
  for (const auto& file : fs::directory_iterator(folder / "D"))
    left.push_back(file.path().filename().string());
  // A directory iterator gives the files in no fixed order, so the names are sorted before they
  // are compared.
  std::sort(left.begin(), left.end());
  // The old catalog survives under a new name. T2's files, T1's index and the lock file are gone,
  // although T1's table file could not be deleted.
  EXPECT_EQ(left, (std::vector<std::string>{"QLXDatabase.QLXCat.Old", "T1.QLXTbl"}));
}

TEST_F(DatabaseTest, RenameTakesTheDatabaseExclusivelyForTheMomentOfTheChange) {
  ConnectChild();
  // The same manager is used before and after the rename, and its entry changes its name
  // underneath it.
  TQLXLocalDatabaseManager& db = Db();
  db.Open(1);
  db.Close(false);
  EXPECT_EQ(child->Ask("open 1"), "OK");
  EXPECT_EQ(CodeOf([&] { db.RenameDatabase("Renamed"); }), 300);
  EXPECT_EQ(db.Entry().Name(), "D");
  EXPECT_EQ(child->Ask("close"), "OK");
  db.RenameDatabase("Renamed");
  EXPECT_EQ(db.Entry().Name(), "Renamed");
  EXPECT_FALSE(db.LockManager().IsOpen());
  // An exclusive open there succeeds only if the rename has left no lock behind.
  EXPECT_EQ(child->Ask("open 2"), "OK");
}

// ---------------------------------------------------------------------------
// Tables and prepared SQL

TEST_F(DatabaseTest, AnExclusiveOpenTableWaitsForNoOtherProcess) {
  ConnectChild();
  Db().Open(1);
  DbPeer::AddTable(Db(), "T");
  EXPECT_EQ(child->Ask("open 1"), "OK");
  // Both processes share the database, so the refusal below comes from the table's own lock.
  EXPECT_EQ(child->Ask("hold T"), "OK");
  EXPECT_EQ(CodeOf([&] { Db().OpenTable("", "T", true, false); }), 300);
  EXPECT_EQ(LastError(), (std::pair<Int32, Int32>{123, 300}));
}

TEST_F(DatabaseTest, ATemporaryTableAndAnAlterationCopyOpenWithNoByteLocked) {
  ConnectChild();
  Db().Open(1);
  TQLXBaseTable& table = DbPeer::AddTable(Db(), "T");
  TQLXBaseTable& copy = TQLXTableMaintenance(Db()).CreateWorkCopy(table);
  // The work copy needs its files created before it can be opened.
  Db().TableManagers().GetTableManager(copy).CreateFiles();
  const Int32 slot = Db().LockManager().GetSessionSlot();
  TQLXCursor* cursor = Db().OpenTable("", copy.Name(), false, false);
  ASSERT_NE(cursor, nullptr);
  const TQLXLockSpan span = TableLockSpan(copy.LockNumber(), TQLXConfigLockType::Shared);
  // A session's byte within the table's span is Position + slot - 1, so slot 1 uses Position
  // itself. It stays free although the copy is open.
  EXPECT_EQ(child->Ask("probe " + std::to_string(span.Position + slot - 1)), "free");
  EXPECT_FALSE(copy.HoldsLock(TQLXConfigLockType::Shared));
  // The table itself takes its slot's byte.
  Db().OpenTable("", "T", false, false);
  const TQLXLockSpan own = TableLockSpan(table.LockNumber(), TQLXConfigLockType::Shared);
  EXPECT_EQ(child->Ask("probe " + std::to_string(own.Position + slot - 1)), "busy");
  // The forced close ends both table opens and also removes the work copy from the catalog.
  Db().Close(true);
  EXPECT_EQ(Db().Catalog().DefaultSchema()->TemporaryTables().Count(), 0);
  // The copy's files went with it.
  for (const auto& file : fs::directory_iterator(folder / "D")) {
    const std::string name = file.path().filename().string();
    // Searching backwards from position 0 tests for a prefix. "T.QLXTbl" passes, while a leftover
    // such as "T1.QLXTbl" would fail because of the character before the dot.
    EXPECT_TRUE(name.rfind("T.", 0) == 0 || name.rfind("QLXDatabase.", 0) == 0) << name;
  }
}

TEST_F(DatabaseTest, TableMaintenanceRunsOnTheDatabase) {
  Db().Open(1);
  DbPeer::AddTable(Db(), "T");
  DbPeer::Insert(Db(), "T", 5);
  // The Administrator's Maintain on the database covers its tables.
  EXPECT_FALSE(Db().VerifyTable("T", false));  // not damaged
  EXPECT_TRUE(Db().OptimizeTable("T", ""));
  // The one inserted row must survive the optimizing.
  EXPECT_EQ(DbPeer::RowCount(Db(), "T"), 1);
  Db().StartTransaction(nullptr, LOCK_NO_TIME_LIMIT);
  // A repair is refused while a transaction is running. The rollback ends it before the database
  // is closed.
  EXPECT_EQ(CodeOf([&] { Db().RepairTable("T", false); }), 404);
  Db().Rollback();
  Db().Close(false);
  // A closed database gives a different code, 402, from the 404 inside a transaction.
  EXPECT_EQ(CodeOf([&] { Db().VerifyTable("T", false); }), 402);
}

TEST_F(DatabaseTest, AFailingPrepareFreesItsStatementAndIsLogged) {
  Db().Open(1);
  TQLXStatementManager* statement = Db().PrepareStatementEx("SELECT 1", 4, 7);
  ASSERT_NE(statement, nullptr);
  // The 4 passed to PrepareStatementEx arrives at the statement as its error line.
  EXPECT_EQ(static_cast<testing::FakeStatementManager*>(statement)->errorLine, 4);
  EXPECT_EQ(peer->session->Statements().Find(statement->Handle()), statement);
  // The failure is switched on after the first statement was prepared, so it hits the second one
  // alone.
  exec.failPrepare = [](const std::string&) {
    throw EQLXException(700, "Syntax error");
  };
  EXPECT_EQ(CodeOf([&] { Db().PrepareStatement("SELEC"); }), 700);
  // The one left is the first statement, so the failed one has been freed.
  EXPECT_EQ(exec.liveStatements, 1);
  EXPECT_EQ(LastError(), (std::pair<Int32, Int32>{250, 700}));
  Db().Close(false);
  // Closing the database frees its statements, so the pointer above must not be used after this.
  EXPECT_EQ(exec.liveStatements, 0);
  // The prepare would still fail with 700 if it were reached. Getting 402 shows that the check for
  // an open database comes first.
  EXPECT_EQ(CodeOf([&] { Db().PrepareStatement("SELECT 1"); }), 402);
}

}  // namespace
}  // namespace qlx
