// The configuration statements through SQL text: users, roles, grants,
// databases, stores and their files, modules, word generators and the SET
// statements, each checked against the configuration in memory, its file
// and the files on disk, and against a second session of the same
// configuration (which has its own lock file handle, so the locks conflict
// as between processes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "qlxauth.h"
#include "qlxcatalog.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxdbhost.h"
#include "qlxfilecalls.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalprocmgr.h"
#include "qlxlocalsession.h"
#include "qlxjob.h"
#include "qlxmigrator.h"
#include "qlxmodule.h"
#include "qlxprivilege.h"
#include "qlxstore.h"
#include "qlxstream.h"
#include "qlxtable.h"
#include "qlxtablefile.h"
#include "qlxtablemgr.h"
#include "qlxmgrregistry.h"
#include "sql_setup.h"

namespace qlx::config_stmt_test {
namespace {

namespace fs = std::filesystem;
using backup_test::Bytes;
using backup_test::ErrorOf;
using backup_test::Exists;
using backup_test::ReadBytes;
using backup_test::WriteBytes;

constexpr char kAdminPassword[] = "Quiet Harbour 7";

// The configuration folder sits one level down, so that a store pointing at
// its parent stays inside the test's folder.
std::string MadeFolder(const std::string& path) {
  fs::create_directories(path);
  return path;
}

class ConfigStatementTest : public ::testing::Test {
 protected:
  ConfigStatementTest() : db(MadeFolder(folder / "cfg")) {
    Session().SetOnStatusMessage(
        [this](TQLXSessionManager&, const std::string& text) { statuses.push_back(text); });
  }

  TQLXLocalSessionManager& Session() { return db.Session(); }
  TQLXConfig& Config() { return *Session().Config(); }
  std::string ConfigFolder() const { return folder / "cfg"; }
  void Run(const std::string& sql) { db.Run(sql); }
  std::pair<Int32, std::string> Fails(const std::string& sql) {
    return ErrorOf([&] { db.Run(sql); });
  }

  TQLXUser* User(const std::string& name) { return Config().Users().FindUser(name); }
  TQLXUser& Current() { return *Session().CurrentUser(); }

  // The tree as its stream form, to compare with the file's.
  Bytes TreeBytes() {
    TQLXMemoryStream stream(Config().GetCharacterSet());
    Config().SaveToStream(stream, false);
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.Memory());
    return Bytes(data, data + stream.Size());
  }
  Bytes FileBytes() { return ReadBytes(Session().ConfigManager()->GetFileName()); }

  // Another session of the same configuration, logged in as user.
  std::unique_ptr<TQLXLocalSessionManager> Other(const std::string& user,
                                                 const std::string& password) {
    std::unique_ptr<TQLXLocalSessionManager> other(
        new TQLXMixedSessionManager(&db.Engine(), true, false));
    other->Connect("host:1", "Other", "");
    other->Login(user, password);
    return other;
  }

  // Whether another session can take the configuration's transaction lock
  // now (it holds it for a moment only).
  bool TransactionLockFree() {
    auto other = Other("Administrator", kAdminPassword);
    const auto [code, text] = ErrorOf([&] {
      other->ConfigManager()->BeginUpdate();
      other->ConfigManager()->CancelUpdate();
    });
    return code == 0;
  }

  // The rows of a query of the session's Configuration database.
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    testing::SqlStatement statement(*Session().ConfigDatabase(), sql);
    statement.Execute();
    return statement.Rows();
  }
  using Rows = std::vector<std::vector<std::string>>;
  Int64 Fills() { return Session().ConfigDatabase()->InformationFillCount(); }

  bool HasStatus(const std::string& text) const {
    for (const std::string& status : statuses)
      if (status == text) return true;
    return false;
  }

  testing::TempFolder folder;
  backup_test::BackupDatabase db;
  std::vector<std::string> statuses;
};

// A user made by SQL exists at once with the Public role, is saved (another
// session logs in with its password), and a second CREATE of the name fails
// without a trace.
TEST_F(ConfigStatementTest, CreateUserHoldsPublicAndIsSaved) {
  Run("CREATE USER \"U\" PASSWORD 'Blue Kettle 4' DESCRIPTION 'Counter clerk'");
  ASSERT_NE(User("U"), nullptr);
  EXPECT_TRUE(User("U")->HasRole(*Config().PublicRole()));
  EXPECT_EQ(User("U")->Description(), "Counter clerk");
  EXPECT_TRUE(HasStatus("The user U was created successfully"));
  auto other = Other("U", "Blue Kettle 4");
  EXPECT_EQ(other->CurrentUser()->Name(), "U");
}

// After a failure at any step the configuration in memory equals its file,
// the file is as before, and no lock remains.
TEST_F(ConfigStatementTest, AFailureLeavesTheConfigurationAsItsFileAndNoLock) {
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  Run("CREATE USER \"B\" PASSWORD 'Pass word 2'");
  const struct {
    const char* Sql;
    Int32 Code;
    const char* Message;
  } cases[] = {
      // The builder fails after Begin made the user.
      {"CREATE USER \"U\" PASSWORD ' '", 100, nullptr},
      // The list refuses the name at the commit.
      {"CREATE USER \"Administrator\" PASSWORD 'x y z'", 400, nullptr},
      {"RENAME USER \"A\" TO \"B\"", 400, "The user B already exists"},
      {"RENAME ROLE \"Public\" TO \"A\"", 200, nullptr},
      {"DROP USER \"Nobody\"", 401, nullptr},
      {"GRANT \"Administrators\" TO \"Nobody\"", 401, nullptr},
      {"GRANT SELECT ON DATABASE \"Nowhere\" TO \"A\"", 401, nullptr},
      {"DROP WORD GENERATOR \"Default\"", 200,
       "This operation cannot be performed on the system word generator Default or any "
       "privileges granted to it"},
      {"DROP DATABASE \"Configuration\"", 200, nullptr},
      // The statement runs in D: D stays, its files too.
      {"DROP DATABASE \"D\" KEEP CONTENTS", 300, nullptr},
      {"DROP DATABASE \"D\"", 300, nullptr},
      {"ALTER DATABASE \"D\" PATH 'D3'", 300, nullptr},
      {"REVOKE \"Administrators\" FROM \"Administrator\"", 200, nullptr},
      {"SET BACKUPS STORE TO \"Nowhere\"", 401, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const Bytes file = FileBytes();
    const Bytes tree = TreeBytes();
    const auto [code, message] = Fails(c.Sql);
    EXPECT_EQ(code, c.Code) << message;
    if (c.Message != nullptr) {
      EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    }
    EXPECT_EQ(FileBytes(), file);
    EXPECT_EQ(TreeBytes(), tree);
    EXPECT_TRUE(TransactionLockFree());
  }
  EXPECT_TRUE(HasStatus("The creation of the user U did not complete"));
  EXPECT_EQ(User("U"), nullptr);
  EXPECT_NE(User("A"), nullptr);
  EXPECT_NE(User("B"), nullptr);
  // What another session reads from the file is what this one holds.
  auto other = Other("Administrator", kAdminPassword);
  TQLXMemoryStream mine(Config().GetCharacterSet());
  TQLXMemoryStream theirs(Config().GetCharacterSet());
  Config().SaveToStream(mine, false);
  other->Config()->SaveToStream(theirs, false);
  ASSERT_EQ(mine.Size(), theirs.Size());
  EXPECT_EQ(0, std::memcmp(mine.Memory(), theirs.Memory(), static_cast<std::size_t>(mine.Size())));
}

// Even System cannot drop the system word generator.
TEST_F(ConfigStatementTest, SystemCannotDropTheSystemWordGenerator) {
  TQLXSystemUserScope asSystem(Session());
  EXPECT_EQ(Fails("DROP WORD GENERATOR \"Default\"").first, 200);
}

// Users change their own password without administrator rights and
// without taking their own lock; a user logged in elsewhere cannot be
// altered; a non-administrator changes nobody else.
TEST_F(ConfigStatementTest, AlterUserOfOneselfNeedsNoRightsAndALoggedInUserIsLocked) {
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  Run("CREATE USER \"B\" PASSWORD 'Pass word 2'");
  {
    TQLXRunAsUser as(db.Db(), User("A"));
    Run("ALTER USER \"A\" PASSWORD 'New word 1'");
    EXPECT_EQ(Fails("ALTER USER \"B\" PASSWORD 'New word 2'").first, 502);
    EXPECT_EQ(Fails("CREATE USER \"C\" PASSWORD 'Pass word 3'").first, 502);
  }
  auto other = Other("A", "New word 1");
  EXPECT_EQ(Fails("ALTER USER \"A\" PASSWORD 'Third word 1'").first, 300);
  EXPECT_EQ(Fails("DROP USER \"A\"").first, 300);
  EXPECT_TRUE(TransactionLockFree());
  other.reset();
  Run("DROP USER \"A\"");
  EXPECT_EQ(User("A"), nullptr);
}

// The last holder of Administrators keeps the role and stays, even for
// System; once another user holds it, both go.
TEST_F(ConfigStatementTest, TheLastAdministratorCannotLoseTheRoleOrBeDropped) {
  Run("CREATE USER \"Boss\" PASSWORD 'Pass word 1'");
  EXPECT_EQ(Fails("REVOKE \"Administrators\" FROM \"Administrator\"").first, 200);
  Run("GRANT \"Administrators\" TO \"Boss\"");
  Run("REVOKE \"Administrators\" FROM \"Administrator\"");
  EXPECT_FALSE(Config().IsAdministrator(User("Administrator")));

  TQLXSystemUserScope asSystem(Session());
  // Boss never logged in: only the rule stops the drop.
  EXPECT_EQ(Fails("REVOKE \"Administrators\" FROM \"Boss\"").first, 200);
  EXPECT_EQ(Fails("DROP USER \"Boss\"").first, 200);
  Run("CREATE USER \"Deputy\" PASSWORD 'Pass word 2'");
  Run("GRANT \"Administrators\" TO \"Deputy\"");
  Run("REVOKE \"Administrators\" FROM \"Boss\"");
  Run("DROP USER \"Boss\"");
  EXPECT_EQ(User("Boss"), nullptr);
}

// Privilege by privilege, grantee by grantee, each pair committed alone:
// the first failure ends the statement and what came before stays.
TEST_F(ConfigStatementTest, GrantRunsPrivilegeMajorAndKeepsThePairsBeforeAFailure) {
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  Run("CREATE USER \"B\" PASSWORD 'Pass word 2'");
  Run("CREATE ROLE \"Clerks\"");
  Run("CREATE TABLE \"T\" (\"K\" INTEGER)");
  Run("GRANT SELECT, INSERT ON TABLE \"T\" TO \"A\", \"Clerks\"");
  TQLXBaseTable& t = *static_cast<TQLXBaseTable*>(
      db.Db().Catalog().DefaultSchema()->BaseTables().FindByName("T", true));
  TQLXAuthorization& clerks =
      *static_cast<TQLXAuthorization*>(Config().Roles().FindByName("Clerks", true));
  Int32 at = 0;
  EXPECT_TRUE(t.FindPrivilege(*User("A"), pkSelect, at));
  EXPECT_TRUE(t.FindPrivilege(clerks, pkInsert, at));

  const auto [code, message] = Fails("GRANT SELECT, INSERT ON DATABASE \"D\" TO \"B\", \"Nobody\"");
  EXPECT_EQ(code, 401) << message;
  TQLXDatabaseContainer& d = db.Entry();
  EXPECT_TRUE(d.FindPrivilege(*User("B"), pkSelect, at));
  EXPECT_FALSE(d.FindPrivilege(*User("B"), pkInsert, at));

  Run("GRANT ALL PRIVILEGES ON DATABASE \"D\" TO \"A\"");
  EXPECT_TRUE(d.FindPrivilege(*User("A"), pkRestore, at));
  Run("REVOKE ALL PRIVILEGES ON DATABASE \"D\" FROM \"A\"");
  EXPECT_FALSE(d.FindPrivilege(*User("A"), pkSelect, at));
  Run("GRANT \"Clerks\" TO \"A\", \"B\"");
  EXPECT_TRUE(User("B")->HasRole(static_cast<TQLXRole&>(clerks)));
  Run("REVOKE \"Clerks\" FROM \"B\"");
  EXPECT_FALSE(User("B")->HasRole(static_cast<TQLXRole&>(clerks)));
  EXPECT_TRUE(User("A")->HasRole(static_cast<TQLXRole&>(clerks)));
}

// The files of a database: KEEP CONTENTS leaves them byte for byte, a new
// PATH moves no table file, a new catalog encryption rewrites the catalog.
TEST_F(ConfigStatementTest, DatabaseStatementsTouchOnlyTheFilesTheySay) {
  Run("CREATE DATABASE \"E\" PATH 'E'");
  {
    TQLXDatabaseManager* e = Session().OpenDatabase("E", 1);
    backup_test::BackupDatabase::RunIn(static_cast<TQLXLocalDatabaseManager&>(*e),
                                       "CREATE TABLE \"T\" (\"K\" INTEGER)");
    Session().CloseDatabase(e);
  }
  const std::string eFolder = ConfigFolder() + "/E";
  std::vector<std::string> tableFiles;
  for (const auto& entry : fs::directory_iterator(eFolder))
    if (entry.path().stem() == "T") tableFiles.push_back(entry.path().filename());
  ASSERT_FALSE(tableFiles.empty());

  // Encryption: the catalog is written again and still reads.
  auto& eEntry = *static_cast<TQLXDatabaseContainer*>(Config().Databases().FindByName("E", true));
  const std::string catalog = Session().GetDatabaseManager(eEntry)->CatalogManager().GetFileName();
  ASSERT_TRUE(Exists(catalog));
  const Bytes plain = ReadBytes(catalog);
  EXPECT_EQ(plain[20], 0);
  Run("ALTER DATABASE \"E\" PATH 'E' ENCRYPTED CATALOG");
  EXPECT_NE(ReadBytes(catalog), plain);
  EXPECT_TRUE(static_cast<TQLXDatabaseContainer*>(Config().Databases().FindByName("E", true))
                  ->EncryptedCatalog());
  {
    auto other = Other("Administrator", kAdminPassword);
    TQLXDatabaseManager* e = other->OpenDatabase("E", 1);
    auto& local = static_cast<TQLXLocalDatabaseManager&>(*e);
    EXPECT_TRUE(local.CatalogManager().HeaderEncrypted());
    EXPECT_NE(local.Catalog().DefaultSchema()->BaseTables().FindByName("T", false), nullptr);
    other->CloseDatabase(e);
  }

  // A new path: the catalog is made there, the table files stay.
  Run("ALTER DATABASE \"E\" PATH 'E2'");
  for (const std::string& name : tableFiles) {
    EXPECT_TRUE(Exists(eFolder + "/" + name)) << name;
    EXPECT_FALSE(Exists(ConfigFolder() + "/E2/" + name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(ConfigFolder() + "/E2"));

  // Back, and dropped keeping the contents.
  Run("ALTER DATABASE \"E\" PATH 'E' ENCRYPTED CATALOG");
  std::vector<std::pair<std::string, Bytes>> before;
  for (const auto& entry : fs::directory_iterator(eFolder))
    before.emplace_back(entry.path().filename(), ReadBytes(entry.path()));
  Run("DROP DATABASE \"E\" KEEP CONTENTS");
  EXPECT_EQ(Config().Databases().FindByName("E", false), nullptr);
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(eFolder)) {
    ++count;
    bool same = false;
    for (const auto& [name, bytes] : before)
      if (name == entry.path().filename()) same = bytes == ReadBytes(entry.path());
    EXPECT_TRUE(same) << entry.path();
  }
  EXPECT_EQ(count, before.size());

  Run("RENAME DATABASE \"D\" TO \"Stock\"");
  EXPECT_EQ(db.Entry().Name(), "Stock");
  EXPECT_EQ(db.Entry().LoadedName(), "Stock");
}

// DROP STORE refuses a folder that is, holds or lies in the configuration
// folder or a database folder, deleting nothing; a plain store is emptied
// and removed.
TEST_F(ConfigStatementTest, DropStoreDeletesOnlyAPlainStoreFolder) {
  WriteBytes(folder / "neighbour", Bytes{1, 2, 3});
  Run("CREATE STORE \"Here\" AS LOCAL PATH ''");
  Run("CREATE STORE \"Up\" AS LOCAL PATH '" + folder.Path() + "'");
  Run("CREATE STORE \"InD\" AS LOCAL PATH 'D'");
  Run("CREATE STORE \"Plain\" AS LOCAL PATH 'Plain'");
  const std::string configFile = Session().ConfigManager()->GetFileName();
  for (const char* store : {"Here", "Up", "InD"}) {
    SCOPED_TRACE(store);
    EXPECT_EQ(Fails(std::string("DROP STORE \"") + store + "\"").first, 1306);
    EXPECT_NE(Config().Stores().FindByName(store, false), nullptr);
  }
  EXPECT_TRUE(Exists(configFile));
  EXPECT_TRUE(Exists(folder / "neighbour"));
  EXPECT_TRUE(fs::is_directory(ConfigFolder() + "/D"));

  fs::create_directories(ConfigFolder() + "/Plain");
  WriteBytes(ConfigFolder() + "/Plain/a", Bytes{1});
  WriteBytes(ConfigFolder() + "/Plain/b.QLXBkp", Bytes{2});
  Run("DROP STORE \"Plain\"");
  EXPECT_FALSE(fs::exists(ConfigFolder() + "/Plain"));
  EXPECT_EQ(Config().Stores().FindByName("Plain", false), nullptr);
  // KEEP CONTENTS drops only the definition, wherever it points.
  Run("DROP STORE \"Here\" KEEP CONTENTS");
  EXPECT_EQ(Config().Stores().FindByName("Here", false), nullptr);
  EXPECT_TRUE(Exists(configFile));
}

// Store files: plain names only, local stores only, each store's rights.
TEST_F(ConfigStatementTest, StoreFileStatements) {
  Run("CREATE STORE \"S\" AS LOCAL PATH 'S'");
  Run("CREATE STORE \"T\" AS LOCAL PATH 'T'");
  Run("CREATE STORE \"R\" AS REMOTE ADDRESS '10.0.0.9' PORT 12010 USER \"Administrator\" "
      "PASSWORD 'Far word 1' STORE \"Backups\"");
  EXPECT_EQ(static_cast<TQLXStore*>(Config().Stores().FindByName("R", true))->StoreType(),
            STORE_TYPE_REMOTE);
  fs::create_directories(ConfigFolder() + "/S");
  WriteBytes(ConfigFolder() + "/S/a", Bytes{7, 8, 9});

  Run("COPY FILE \"a\" IN STORE \"S\" TO \"b\"");
  EXPECT_EQ(ReadBytes(ConfigFolder() + "/S/b"), (Bytes{7, 8, 9}));
  Run("COPY FILE \"a\" IN STORE \"S\" TO \"c\" IN STORE \"T\"");
  EXPECT_EQ(ReadBytes(ConfigFolder() + "/T/c"), (Bytes{7, 8, 9}));
  Run("RENAME FILE \"b\" IN STORE \"S\" TO \"d\"");
  EXPECT_FALSE(Exists(ConfigFolder() + "/S/b"));
  EXPECT_TRUE(Exists(ConfigFolder() + "/S/d"));
  Run("DELETE FILE \"d\" FROM STORE \"S\"");
  EXPECT_FALSE(Exists(ConfigFolder() + "/S/d"));

  for (const char* sql : {"COPY FILE \"../x\" IN STORE \"S\" TO \"y\"",
                          "COPY FILE \"a\" IN STORE \"S\" TO \"../y\" IN STORE \"T\"",
                          "RENAME FILE \"a\" IN STORE \"S\" TO \"sub/y\"",
                          "DELETE FILE \"..\" FROM STORE \"S\"",
                          "COPY FILE \"a\" IN STORE \"S\" TO \"a\" IN STORE \"R\""}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Fails(sql).first, 1306);
  }
  EXPECT_FALSE(Exists(ConfigFolder() + "/x"));
  EXPECT_FALSE(Exists(ConfigFolder() + "/y"));

  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  TQLXRunAsUser as(db.Db(), User("A"));
  // Public sees the store but may not delete from it.
  EXPECT_EQ(Fails("DELETE FILE \"a\" FROM STORE \"S\"").first, 503);
}

// A copy from one store to another reports its progress per block and
// stops when asked; a stopped copy leaves no target and an older file of
// that name as it was.
TEST_F(ConfigStatementTest, ACopyBetweenStoresReportsProgressAndStopsOnRequest) {
  Run("CREATE STORE \"S\" AS LOCAL PATH 'S'");
  Run("CREATE STORE \"T\" AS LOCAL PATH 'T'");
  fs::create_directories(ConfigFolder() + "/S");
  fs::create_directories(ConfigFolder() + "/T");
  WriteBytes(ConfigFolder() + "/S/big", Bytes(300000, 3));
  WriteBytes(ConfigFolder() + "/T/old", Bytes{5});
  std::vector<Int32> percents;
  Int32 stopAt = 101;
  Session().ProgressObject().SetInterval(0);
  Session().SetOnProgress([&](TQLXSessionManager&, Int32 percent, bool& proceed) {
    percents.push_back(percent);
    proceed = percent < stopAt;
  });

  Run("COPY FILE \"big\" IN STORE \"S\" TO \"copy\" IN STORE \"T\"");
  EXPECT_EQ(ReadBytes(ConfigFolder() + "/T/copy"), Bytes(300000, 3));
  // The progress frame reports 0 when it starts and 100 when it ends; each
  // 65,536-byte block reports between them.
  EXPECT_EQ(percents, (std::vector<Int32>{0, 21, 43, 65, 87, 100, 100}));
  EXPECT_EQ(statuses.back(), "The file big in the store S was copied successfully");

  stopAt = 40;
  for (const char* target : {"new", "old"}) {
    SCOPED_TRACE(target);
    percents.clear();
    statuses.clear();
    Run(std::string("COPY FILE \"big\" IN STORE \"S\" TO \"") + target + "\" IN STORE \"T\"");
    EXPECT_EQ(percents, (std::vector<Int32>{0, 21, 43, 100}));
    EXPECT_EQ(statuses.back(), "The copy of the file big in the store S did not complete");
    EXPECT_FALSE(Exists(ConfigFolder() + "/T/" + target + ".Tmp"));
  }
  EXPECT_FALSE(Exists(ConfigFolder() + "/T/new"));
  EXPECT_EQ(ReadBytes(ConfigFolder() + "/T/old"), Bytes{5});
  Session().SetOnProgress(nullptr);
}

// The session's selections, and what the statements without a local
// effect leave.
TEST_F(ConfigStatementTest, SetStatementsSelectAndClear) {
  Run("CREATE STORE \"S\" AS LOCAL PATH 'S'");
  Run("SET BACKUPS STORE TO \"s\"");
  EXPECT_EQ(Session().BackupsStore(), "S");
  Run("SET UPDATES STORE TO \"S\"");
  Run("SET FILES STORE TO \"S\"");
  EXPECT_EQ(Session().UpdatesStore(), "S");
  EXPECT_EQ(Session().FilesStore(), "S");
  EXPECT_TRUE(HasStatus("The backups store setting was set successfully"));
  EXPECT_EQ(Fails("SET MIGRATOR TO \"Nowhere\"").first, 401);

  Session().SetInformationCollation("ANSI");
  Run("SET INFORMATION COLLATE TO");
  EXPECT_EQ(Session().InformationCollation(), "");

  const Bytes file = FileBytes();
  Run("DISCONNECT SERVER SESSION 5");
  Run("REMOVE SERVER SESSION 5");
  Run("RESET SERVER SESSION STATISTICS 5");
  EXPECT_EQ(FileBytes(), file);
}

// Roles: made, described, renamed with what refers to them, dropped.
TEST_F(ConfigStatementTest, RoleStatementsAndRenames) {
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  Run("CREATE ROLE \"Clerks\" DESCRIPTION 'Front desk'");
  Run("GRANT \"Clerks\" TO \"A\"");
  Run("ALTER ROLE \"Clerks\" DESCRIPTION 'Counter'");
  EXPECT_EQ(Config().Roles().FindByName("Clerks", true)->Description(), "Counter");
  Run("RENAME ROLE \"Clerks\" TO \"Tellers\"");
  TQLXRole& tellers = *static_cast<TQLXRole*>(Config().Roles().FindByName("Tellers", true));
  EXPECT_TRUE(User("A")->HasRole(tellers));
  // A user and a role share one name space.
  EXPECT_EQ(Fails("RENAME USER \"A\" TO \"Tellers\"").first, 400);
  Run("RENAME USER \"A\" TO \"Z\"");
  EXPECT_NE(User("Z"), nullptr);
  // Refused while a user holds it.
  EXPECT_EQ(Fails("DROP ROLE \"Tellers\"").first, 201);
  Run("REVOKE \"Tellers\" FROM \"Z\"");
  Run("DROP ROLE \"Tellers\"");
  EXPECT_EQ(Config().Roles().FindByName("Tellers", false), nullptr);
}

// A module must load and be of a kind before anything is saved.
TEST_F(ConfigStatementTest, CreateModuleOfAMissingLibraryLeavesNoModule) {
  const Bytes file = FileBytes();
  const auto [code, message] = Fails("CREATE MODULE \"M\" PATH 'missing_module.so'");
  EXPECT_EQ(code, 202);
  EXPECT_EQ(message, "An error occurred with the module M (The module missing_module.so does not exist)");
  EXPECT_EQ(Config().Modules().FindByName("M", false), nullptr);
  EXPECT_EQ(FileBytes(), file);
}

// What each reader sees follows the rights of the user who logged in.
TEST_F(ConfigStatementTest, TheConfigurationTablesShowWhatTheReaderMaySee) {
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  Run("CREATE USER \"B\" PASSWORD 'Pass word 2'");
  Run("CREATE ROLE \"Clerks\"");
  Run("CREATE ROLE \"Buyers\"");
  Run("GRANT \"Clerks\" TO \"A\"");
  Run("CREATE JOB \"Nightly Run\" RUN AS \"Administrator\" FROM DATE '2024-01-01' TO DATE "
      "'2024-12-31' DAILY BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END");
  Run("CREATE STORE \"R\" AS REMOTE ADDRESS '10.0.0.9' PORT 12010 USER \"Administrator\" "
      "PASSWORD 'Far word 1' STORE \"Backups\" ENCRYPTED WITH PASSWORD 'Deep word 2'");
  {
    TQLXRunAsUser as(db.Db(), User("A"));
    EXPECT_EQ(Query("SELECT \"Name\", \"Password\" FROM \"Users\""), (Rows{{"A", "NULL"}}));
    EXPECT_EQ(Query("SELECT \"Name\" FROM \"Roles\" ORDER BY \"Name\""),
              (Rows{{"Clerks"}, {"Public"}}));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Jobs\""), (Rows{{"0"}}));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM \"LogEvents\""), (Rows{{"0"}}));
    EXPECT_EQ(Query("SELECT \"Name\", \"Path\" FROM \"Databases\""), (Rows{{"D", "NULL"}}));
    const Rows create = Query("SELECT \"CreateSQL\" FROM \"Databases\"");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_NE(create[0][0].find("PATH ''"), std::string::npos) << create[0][0];
  }
  EXPECT_EQ(Query("SELECT \"Name\", \"Path\" FROM \"Databases\""), (Rows{{"D", "D"}}));
  // An administrator reads the log; a failure logged later shows at the
  // next read.
  const Rows errors = Query("SELECT COUNT(*) FROM \"LogEvents\" WHERE \"Category\" = 'Error'");
  EXPECT_EQ(Fails("DROP USER \"Nobody\"").first, 401);
  EXPECT_NE(Query("SELECT COUNT(*) FROM \"LogEvents\" WHERE \"Category\" = 'Error'"), errors);
  // Under the statement's request code.
  EXPECT_EQ(Query("SELECT \"ErrorCode\" FROM \"LogEvents\" WHERE \"Function\" = 'Drop User'"),
            (Rows{{"401"}}));
  EXPECT_EQ(Query("SELECT \"Password\" FROM \"Users\" WHERE \"Name\" = 'A'"), (Rows{{"NULL"}}));
  Config().SetShowUserPasswords(true);
  Run("CREATE ROLE \"Refresh\"");
  EXPECT_EQ(Query("SELECT \"Password\" FROM \"Users\" WHERE \"Name\" = 'A'"),
            (Rows{{"Pass word 1"}}));
  EXPECT_EQ(Query("SELECT \"Type\", \"Password\", \"Signature\", \"EncryptionPassword\", "
                  "\"Address\" FROM \"Stores\" WHERE \"Name\" = 'R'"),
            (Rows{{"Remote", "NULL", "NULL", "NULL", "10.0.0.9"}}));
  const Rows storeCreate = Query("SELECT \"CreateSQL\" FROM \"Stores\" WHERE \"Name\" = 'R'");
  EXPECT_EQ(storeCreate[0][0].find("Far word"), std::string::npos);
  EXPECT_EQ(storeCreate[0][0].find("Deep word"), std::string::npos);
  EXPECT_EQ(Query("SELECT \"Enabled\", \"NextRun\" FROM \"Jobs\""), (Rows{{"FALSE", "NULL"}}));
  for (const char* table : {"ServerSessions", "ServerSessionLocks", "ServerSessionStatistics"})
    EXPECT_EQ(Query(std::string("SELECT COUNT(*) FROM \"") + table + "\""), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT \"Name\", \"GrantedTo\" FROM \"UserRoles\" WHERE \"GrantedTo\" = 'A' "
                  "ORDER BY \"Name\""),
            (Rows{{"Clerks", "A"}, {"Public", "A"}}));
}

// A routine runs with its owner's rights, but what it reads of the
// configuration follows the user who logged in.
TEST_F(ConfigStatementTest, ARoutineOfAnAdministratorShowsItsCallerOnlyTheirOwnUser) {
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  Run("CREATE PROCEDURE \"Who\" (OUT n INTEGER, OUT first VARCHAR(40)) BEGIN "
      "DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT COUNT(*), MIN(\"Name\") FROM "
      "\"Configuration\".\"Users\"'; OPEN c; FETCH FIRST FROM c INTO n, first; CLOSE c; END");
  Run("GRANT EXECUTE ON PROCEDURE \"Who\" TO \"A\"");
  auto call = [&] {
    auto* procedure = static_cast<TQLXLocalProcedureManager*>(db.Db().PrepareProcedure("Who"));
    procedure->Execute();
    const std::pair<Int32, std::string> result{procedure->Params()[0].GetAsInteger(),
                                               procedure->Params()[1].GetAsString()};
    db.Db().FreeObject(TQLXDatabaseObjectKind::Procedure, procedure);
    return result;
  };
  // Administrator, A and the built-in System user.
  EXPECT_EQ(call(), (std::pair<Int32, std::string>{3, "A"}));
  TQLXRunAsUser as(db.Db(), User("A"));
  EXPECT_EQ(call(), (std::pair<Int32, std::string>{1, "A"}));
}

// A job's quoted name survives a reload and its text parses again.
TEST_F(ConfigStatementTest, AJobSurvivesAReloadAndItsTextParsesAgain) {
  Run("CREATE JOB \"Nightly Run\" RUN AS \"Administrator\" FROM DATE '2024-01-01' TO DATE "
      "'2024-12-31' DAILY BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END");
  auto other = Other("Administrator", kAdminPassword);
  TQLXJob* job = static_cast<TQLXJob*>(other->Config()->Jobs().FindByName("Nightly Run", false));
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->Body().Text().rfind("JOB \"Nightly Run\"\r\n", 0), 0u) << job->Body().Text();
  job->Body().Parse();

  // Jobs run only under a server: switching them writes nothing.
  const Bytes file = FileBytes();
  Run("ENABLE JOB \"Nightly Run\"");
  Run("DISABLE JOBS");
  EXPECT_EQ(FileBytes(), file);
  Run("RESET JOB \"Nightly Run\"");
  Run("RENAME JOB \"Nightly Run\" TO \"Daily Run\"");
  other.reset();
  other = Other("Administrator", kAdminPassword);
  job = static_cast<TQLXJob*>(other->Config()->Jobs().FindByName("Daily Run", false));
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->Body().Text().rfind("JOB \"Daily Run\"\r\n", 0), 0u) << job->Body().Text();
  Run("DROP JOB \"Daily Run\"");
  EXPECT_EQ(Config().Jobs().Count(), 0);

  // A configuration name holds no double quote, so none can reach a
  // composed source text.
  EXPECT_EQ(Fails("CREATE JOB \"a\"\"b\" RUN AS \"Administrator\" FROM DATE '2024-01-01' TO DATE '2024-12-31' DAILY "
                  "BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END")
                .first,
            406);
  EXPECT_EQ(Config().Jobs().Count(), 0);
}

// The tables of the migrator chosen by SET MIGRATOR list what its module
// offers; none is chosen at first, and a secret parameter stays masked.
TEST_F(ConfigStatementTest, TheMigratorTablesListTheChosenMigratorsOffer) {
  fs::create_directories(ConfigFolder() + "/modules");
  fs::copy_file(std::string(QLX_TEST_MODULES_DIR) + "/migrator_tables_module.so",
                ConfigFolder() + "/modules/migrator_tables_module.so");
  Run("CREATE MODULE \"M\" PATH 'migrator_tables_module.so'");
  Run("CREATE MIGRATOR \"G\" MODULE \"M\"");
  for (const char* table : {"MigratorParams", "MigratorTables", "MigratorViews",
                            "MigratorFunctions", "MigratorProcedures"})
    EXPECT_EQ(Query(std::string("SELECT COUNT(*) FROM \"") + table + "\""), (Rows{{"0"}}))
        << table;
  Run("SET MIGRATOR TO \"G\"");
  EXPECT_EQ(Query("SELECT \"Name\" FROM \"MigratorTables\" ORDER BY \"Name\""),
            (Rows{{"Customers"}, {"Orders"}}));
  EXPECT_EQ(Query("SELECT \"Name\" FROM \"MigratorViews\""), (Rows{{"BigOrders"}}));
  EXPECT_EQ(Query("SELECT \"Name\", \"Mode\", \"Length\", \"Precision\", \"Scale\", "
                  "\"DefaultValue\", \"OrdinalPos\" FROM \"MigratorParams\" "
                  "WHERE \"Name\" = 'Database'"),
            (Rows{{"Database", "In", "60", "NULL", "NULL", "shop", "NULL"}}));
  const Rows password =
      Query("SELECT \"DefaultValue\" FROM \"MigratorParams\" WHERE \"Name\" = 'Password'");
  ASSERT_EQ(password.size(), 1u);
  EXPECT_TRUE(password[0][0] == "NULL" || password[0][0] == MASKED_PARAM_VALUE) << password[0][0];
  auto& module = *static_cast<TQLXModule*>(Config().Modules().FindByName("M", true));
  EXPECT_FALSE(module.Loaded());
  Session().SetMigrator("");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"MigratorTables\""), (Rows{{"0"}}));
}

// DataTypes shows each type's storage size; Databases the catalog's
// character set and version (the setting is on by default).
TEST_F(ConfigStatementTest, DataTypesAndDatabasesShowSizesAndCatalogFacts) {
  EXPECT_EQ(Query("SELECT \"Name\", \"BinarySize\" FROM \"DataTypes\" WHERE \"Name\" IN "
                  "('Integer', 'BigInt', 'VarChar') ORDER BY \"Name\""),
            (Rows{{"BigInt", "8"}, {"Integer", "4"}, {"VarChar", "0"}}));
  EXPECT_EQ(Query("SELECT \"CatalogCharacterSet\", \"CatalogVersion\" FROM \"Databases\""),
            (Rows{{"ANSI", "2.05"}}));
}

// RESET SERVER SESSION STATISTICS zeroes the buffer counters of the open
// tables, and only while it can lock the session.
TEST_F(ConfigStatementTest, ResetServerSessionStatisticsZeroesTheBufferCounters) {
  Run("CREATE TABLE \"T\" (\"K\" INTEGER, \"V\" VARCHAR(20))");
  Run("INSERT INTO \"T\" VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  // An open result keeps the table open.
  testing::SqlStatement reader(db.Db(), "SELECT * FROM \"T\" WHERE \"K\" > 1");
  reader.Execute();
  // The sum of the counters of T's open files; 1 << 63 when T is not open.
  const auto counters = [&] {
    UInt64 sum = 0;
    bool open = false;
    Int32 position = 0;
    TQLXSchemaObjectManager* manager = nullptr;
    while (db.Db().TableManagers().NextManager(position, manager)) {
      auto& table = static_cast<TQLXTableManager&>(*manager);
      if (table.Table().Name() != "T" || !table.IsOpen()) continue;
      open = true;
      for (TQLXTableFileManager* file :
           {static_cast<TQLXTableFileManager*>(table.GetRowsFile()),
            static_cast<TQLXTableFileManager*>(table.GetIndexFile())}) {
        if (file == nullptr) continue;
        const auto& s = file->Statistics();
        sum += s.Hits + s.Misses + s.Reads + s.BytesRead + s.Writes + s.BytesWritten;
      }
    }
    return open ? sum : UInt64{1} << 63;
  };
  const UInt64 before = counters();
  ASSERT_NE(before, 0u);

  Session().LockSession(1, 0);
  EXPECT_EQ(Fails("RESET SERVER SESSION STATISTICS 1").first, 506);
  Session().UnlockSession();
  EXPECT_EQ(counters(), before);

  Run("RESET SERVER SESSION STATISTICS 1");
  EXPECT_EQ(counters(), 0u);
  // The session is unlocked again.
  EXPECT_TRUE(Session().TryLockSession(1, 0));
  Session().UnlockSession();
}

// Rows are built once until their source changes: the configuration file
// for most tables, the store for the store tables.
TEST_F(ConfigStatementTest, TheTablesRefillOnlyAfterTheirSourceChanged) {
  EXPECT_EQ(Query("SELECT \"Name\" FROM \"Databases\""), (Rows{{"D"}}));
  const Int64 once = Fills();
  EXPECT_EQ(Query("SELECT \"Name\" FROM \"Databases\""), (Rows{{"D"}}));
  EXPECT_EQ(Fills(), once);
  {
    // Another session stands for another process.
    auto other = Other("Administrator", kAdminPassword);
    backup_test::BackupDatabase::RunIn(*static_cast<TQLXLocalDatabaseManager*>(
                                           other->OpenDatabase("D", 1)),
                                       "CREATE DATABASE \"F\" IN MEMORY");
  }
  EXPECT_EQ(Query("SELECT \"Name\" FROM \"Databases\" ORDER BY \"Name\""), (Rows{{"D"}, {"F"}}));
  EXPECT_EQ(Fills(), once + 1);

  Run("CREATE STORE \"S\" AS LOCAL PATH 'S'");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Backups\""), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Files\""), (Rows{{"0"}}));
  Run("SET BACKUPS STORE TO \"S\"");
  Run("SET FILES STORE TO \"S\"");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Backups\""), (Rows{{"0"}}));
  Run("CREATE TABLE \"A\" (\"K\" INTEGER)");
  Run("CREATE TABLE \"B\" (\"K\" INTEGER)");
  Run("BACKUP DATABASE \"D\" AS \"nightly\" TO STORE \"S\"");
  const Rows backups = Query("SELECT \"Name\", \"DatabaseName\", \"NumTables\", \"Tables\" FROM \"Backups\"");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0][0], "nightly");
  EXPECT_EQ(backups[0][1], "D");
  EXPECT_EQ(backups[0][2], "2");
  EXPECT_EQ(backups[0][3], "A\r\nB");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Files\""), (Rows{{"1"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Updates\""), (Rows{{"0"}}));
}

// Reading Modules loads libraries only for an administrator.
TEST_F(ConfigStatementTest, ModulesAreLoadedOnlyForAnAdministrator) {
  fs::create_directories(ConfigFolder() + "/modules");
  fs::copy_file(std::string(QLX_TEST_MODULES_DIR) + "/wordgen_module.so",
                ConfigFolder() + "/modules/wordgen_module.so");
  fs::copy_file(std::string(QLX_TEST_MODULES_DIR) + "/nokind_module.so",
                ConfigFolder() + "/modules/nokind_module.so");
  const auto [code, message] = Fails("CREATE MODULE \"N\" PATH 'nokind_module.so'");
  EXPECT_EQ(code, 202);
  EXPECT_NE(message.find("is not a valid Quillbase module"), std::string::npos) << message;
  Run("CREATE MODULE \"W\" PATH 'wordgen_module.so'");
  TQLXModule& module = *static_cast<TQLXModule*>(Config().Modules().FindByName("W", true));
  module.Unload(true);
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  {
    TQLXRunAsUser as(db.Db(), User("A"));
    EXPECT_EQ(Query("SELECT \"Name\", \"FilePath\", \"Type\" FROM \"Modules\""),
              (Rows{{"W", "NULL", "NULL"}}));
    EXPECT_FALSE(module.Loaded());
    EXPECT_EQ(module.LoadCount(), 0);
  }
  EXPECT_EQ(Query("SELECT \"Name\", \"FilePath\", \"Type\" FROM \"Modules\""),
            (Rows{{"W", "wordgen_module.so", "Word Generator"}}));

  // A word generator on the module; a text filter needs a module of its kind.
  Run("CREATE WORD GENERATOR \"G\" MODULE \"W\" DESCRIPTION 'Words'");
  EXPECT_EQ(Fails("CREATE TEXT FILTER \"F\" TYPE 'txt' MODULE \"W\"").first, 202);
  EXPECT_EQ(Config().TextFilters().FindByName("F", false), nullptr);
  Run("ALTER WORD GENERATOR \"G\" DESCRIPTION 'Tokens'");
  Run("RENAME WORD GENERATOR \"G\" TO \"H\"");
  EXPECT_EQ(Query("SELECT \"Name\", \"Description\", \"ModuleName\" FROM \"WordGenerators\" "
                  "WHERE \"Name\" = 'H'"),
            (Rows{{"H", "Tokens", "W"}}));
  // The module is in use by H.
  EXPECT_EQ(Fails("DROP MODULE \"W\"").first, 201);
  Run("DROP WORD GENERATOR \"H\"");
  Run("DROP MODULE \"W\"");
  EXPECT_EQ(Config().Modules().Count(), 0);
}

}  // namespace
}  // namespace qlx::config_stmt_test

namespace qlx::config_stmt_test {
namespace {

// A table that fills at every read ends its read whatever its rows fill:
// each statement fills it once and sees that one listing, however many
// blocks its rows take and however its cursor reads them (an aggregate
// within the run, rows read after it). The work of a read grows in line
// with the store: each backup's header is read once.
TEST_F(ConfigStatementTest, ATableFilledAtEveryReadEndsItsReadPastOneBlock) {
  Run("CREATE STORE \"S\" AS LOCAL PATH 'S'");
  Run("SET BACKUPS STORE TO \"S\"");
  Run("SET FILES STORE TO \"S\"");
  Run("CREATE TABLE \"A\" (\"K\" INTEGER)");
  Run("BACKUP DATABASE \"D\" AS \"day\" TO STORE \"S\"");
  const std::string store = ConfigFolder() + "/S/";
  const Bytes backup = ReadBytes(store + "day.QLXBkp");
  Int32 made = 1;
  std::vector<std::uint64_t> callsPerRead;
  for (const Int32 n : {80, 320}) {
    SCOPED_TRACE(n);
    for (; made < n; ++made) WriteBytes(store + "day " + std::to_string(made) + ".QLXBkp", backup);
    const std::string count = std::to_string(n);
    Int64 before = Fills();
    const std::uint64_t calls = platform::FileCallCount();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Backups\""), (Rows{{count}}));
    callsPerRead.push_back(platform::FileCallCount() - calls);
    EXPECT_EQ(Fills(), before + 1);
    before = Fills();
    EXPECT_EQ(Query("SELECT \"Name\" FROM \"Backups\"").size(), static_cast<size_t>(n));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Files\""), (Rows{{count}}));
    EXPECT_EQ(Fills(), before + 2);
  }
  // A sub-query of the same table, opened again for each outer row, reads
  // the outer query's listing: nothing is emptied under the outer reader.
  const Int64 before = Fills();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Backups\" \"B\" WHERE EXISTS (SELECT 1 FROM "
                  "\"Backups\" \"C\" WHERE \"C\".\"Name\" = \"B\".\"Name\")"),
            (Rows{{"320"}}));
  EXPECT_EQ(Fills(), before + 1);
  // 4 times the backups, about 4 times the file calls: never a second pass.
  EXPECT_LT(callsPerRead[1], callsPerRead[0] * 5) << callsPerRead[0] << " " << callsPerRead[1];

  // Jobs fill at every read from the configuration.
  for (Int32 i = 0; i < 120; ++i)
    Run("CREATE JOB \"Job " + std::to_string(i) + "\" RUN AS \"Administrator\" FROM DATE "
        "'2024-01-01' TO DATE '2024-12-31' DAILY BETWEEN TIME '01:00:00' AND TIME '02:00:00' "
        "BEGIN END");
  const Int64 beforeJobs = Fills();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"Jobs\""), (Rows{{"120"}}));
  EXPECT_EQ(Fills(), beforeJobs + 1);
}

// A read of a configuration table keeps the listing it started with: a
// writer that changes the table's source between every two rows it reads
// (another process appending to the log) never starts it over.
TEST_F(ConfigStatementTest, AWriterBetweenEveryTwoRowsNeverStartsAReadOver) {
  for (Int32 i = 0; i < 300; ++i) Fails("DROP USER \"Nobody\"");
  auto other = Other("Administrator", kAdminPassword);
  const std::string events = Query("SELECT COUNT(*) FROM \"LogEvents\"")[0][0];
  TQLXLocalDatabaseManager& otherConfig = *other->ConfigDatabase();
  testing::SqlStatement statement(*Session().ConfigDatabase(), "SELECT \"ErrorCode\" FROM \"LogEvents\"");
  statement.Execute();
  constexpr std::size_t kWriteLimit = 5000;  // ends the writes if the read keeps starting over
  std::size_t writes = 0;
  const auto rows = statement.Rows([&](std::size_t) {
    if (writes >= kWriteLimit) return;
    ++writes;
    ErrorOf([&] { backup_test::BackupDatabase::RunIn(otherConfig, "DROP USER \"Nobody\""); });
  });
  EXPECT_EQ(std::to_string(rows.size()), events);
  EXPECT_EQ(writes, rows.size());
  // The next read sees what was written meanwhile.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM \"LogEvents\"")[0][0], std::to_string(rows.size() + 2 * writes));
}

// Every configuration table of a session holds that session's own rows:
// two sessions of one process read each of them, one after the other (a
// closed read keeps its table open for the next) and with both reads open
// at once, and each sees what its own user may see.
TEST_F(ConfigStatementTest, TwoSessionsOfOneProcessReadEveryConfigurationTable) {
  Run("CREATE USER \"A\" PASSWORD 'Pass word 1'");
  auto other = Other("Administrator", kAdminPassword);
  TQLXLocalDatabaseManager& mine = *Session().ConfigDatabase();
  TQLXLocalDatabaseManager& theirs = *other->ConfigDatabase();
  // Every table the Configuration database fills from the configuration.
  std::vector<std::string> tables;
  TQLXBaseTables& listed = mine.Catalog().DefaultSchema()->BaseTables();
  for (Int32 i = 0; i < listed.Count(); ++i)
    if (listed.GetItem(i)->SystemTableClass() != nullptr) tables.push_back(listed.GetItem(i)->Name());
  for (const char* name : {"Users", "Databases", "Backups", "LogEvents", "Updates", "Files",
                           "Jobs", "Stores", "ServerSessions", "ServerSessionLocks",
                           "ServerSessionStatistics"})
    EXPECT_NE(std::find(tables.begin(), tables.end(), name), tables.end()) << name;
  const auto read = [](TQLXLocalDatabaseManager& config, const std::string& sql) {
    testing::SqlStatement statement(config, sql);
    statement.Execute();
    return statement.Rows();
  };
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    for (TQLXLocalDatabaseManager* config : {&mine, &theirs, &mine, &theirs})
      EXPECT_EQ(ErrorOf([&] { read(*config, sql); }).first, 0);
    testing::SqlStatement first(mine, sql);
    testing::SqlStatement second(theirs, sql);
    first.Execute();
    second.Execute();
    EXPECT_EQ(ErrorOf([&] { second.Rows(); }).first, 0);
    EXPECT_EQ(ErrorOf([&] { first.Rows(); }).first, 0);
  }
  // Each session's rows follow its own login, also while the other's read
  // of the same table stands open between two of its rows.
  auto clerk = Other("A", "Pass word 1");
  const std::string users = "SELECT \"Name\" FROM \"Users\" ORDER BY \"Name\"";
  testing::SqlStatement all(mine, users);
  all.Execute();
  Rows clerkSees;
  const Rows adminSees = all.Rows([&](std::size_t row) {
    if (row == 1) clerkSees = read(*clerk->ConfigDatabase(), users);
  });
  EXPECT_EQ(adminSees, (Rows{{"A"}, {"Administrator"}, {"System"}}));
  EXPECT_EQ(clerkSees, (Rows{{"A"}}));
}

// A change made through one session shows at the other session's next
// statement, as a change made by another process does: for tables filled
// from the configuration file, for one that fills at every read, and for
// the log; in both directions, through a statement kept prepared and a new
// one.
TEST_F(ConfigStatementTest, AChangeThroughOneSessionShowsAtTheOthersNextStatement) {
  auto other = Other("Administrator", kAdminPassword);
  TQLXLocalDatabaseManager& mine = *Session().ConfigDatabase();
  TQLXLocalDatabaseManager& theirs = *other->ConfigDatabase();
  const struct {
    const char* Count;
    const char* Change;
    Int64 Added;
  } cases[] = {
      {"SELECT COUNT(*) FROM \"Users\"", "CREATE USER \"U%s\" PASSWORD 'Pass word 1'", 1},
      {"SELECT COUNT(*) FROM \"Stores\"", "CREATE STORE \"S%s\" AS LOCAL PATH ''", 1},
      {"SELECT COUNT(*) FROM \"Jobs\"",
       "CREATE JOB \"J%s\" RUN AS \"Administrator\" FROM DATE '2024-01-01' TO DATE '2024-12-31' "
       "DAILY BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END",
       1},
      // A failed statement logs two errors: the statement's and its request's.
      {"SELECT COUNT(*) FROM \"LogEvents\" WHERE \"Category\" = 'Error'",
       "DROP USER \"Nobody%s\"", 2},
  };
  const auto count = [](testing::SqlStatement& statement) {
    statement.Execute();
    return std::stoll(statement.Rows().at(0).at(0));
  };
  Int32 serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Count);
    testing::SqlStatement mineCount(mine, c.Count);
    testing::SqlStatement theirCount(theirs, c.Count);
    EXPECT_EQ(count(mineCount), count(theirCount));
    for (const bool fromMine : {false, true}) {
      for (const bool kept : {true, false}) {
        SCOPED_TRACE(fromMine ? "from the first session" : "from the second session");
        SCOPED_TRACE(kept ? "a kept statement" : "a new statement");
        TQLXLocalDatabaseManager& writer = fromMine ? mine : theirs;
        testing::SqlStatement& written = fromMine ? mineCount : theirCount;
        const Int64 before = count(written);
        ErrorOf([&] {
          backup_test::BackupDatabase::RunIn(writer,
                                             FormatText(c.Change, {std::to_string(++serial)}));
        });
        if (kept) {
          EXPECT_EQ(count(fromMine ? theirCount : mineCount), before + c.Added);
        } else {
          testing::SqlStatement fresh(fromMine ? theirs : mine, c.Count);
          EXPECT_EQ(count(fresh), before + c.Added);
        }
        EXPECT_EQ(count(written), before + c.Added);
      }
    }
    // A session's own change, then the other's: its next statement sees
    // both, though its own change had already marked its table stale.
    const Int64 before = count(mineCount);
    for (TQLXLocalDatabaseManager* writer : {&mine, &theirs})
      ErrorOf([&] {
        backup_test::BackupDatabase::RunIn(*writer,
                                           FormatText(c.Change, {std::to_string(++serial)}));
      });
    EXPECT_EQ(count(mineCount), before + 2 * c.Added);
    EXPECT_EQ(count(theirCount), before + 2 * c.Added);
  }
}

}  // namespace
}  // namespace qlx::config_stmt_test
