// COMPARE DATABASE and MIGRATE DATABASE through SQL text: the databases
// each may name, the status messages around them, SchemaDifference after a
// comparison, and migrations driven by the test migrator module (both
// protocols) into the open database "D".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "db_peer.h"
#include "qlxdbhost.h"
#include "qlxprivilege.h"
#include "qlxtablemgr.h"
#include "sql_setup.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using backup_test::ErrorOf;
using Rows = std::vector<std::vector<std::string>>;

class SchemaStatementTest : public ::testing::Test {
 protected:
  SchemaStatementTest() : db(MadeFolder(folder.Path() + "/cfg")) {
    db.Session().SetOnStatusMessage(
        [this](TQLXSessionManager&, const std::string& text) { statuses.push_back(text); });
  }
  static std::string MadeFolder(const std::string& path) {
    fs::create_directories(path + "/modules");
    return path;
  }

  std::pair<Int32, std::string> Fails(const std::string& sql) {
    return ErrorOf([&] { db.Run(sql); });
  }
  Rows Query(TQLXLocalDatabaseManager& database, const std::string& sql) {
    testing::SqlStatement statement(database, sql);
    statement.Execute();
    return statement.Rows();
  }
  Rows Query(const std::string& sql) { return Query(db.Db(), sql); }
  // The statuses of the comparisons and migrations, not of the statements.
  std::vector<std::string> Own() const {
    std::vector<std::string> own;
    for (const std::string& status : statuses)
      if (status.find("ompar") != std::string::npos || status.find("igrat") != std::string::npos)
        own.push_back(status);
    return own;
  }

  // D has T (changed in E) and Gone (not in E); E has T with another
  // column and New. Answers E.
  TQLXLocalDatabaseManager& TwoSchemas() {
    db.Run("CREATE TABLE T (A INTEGER)");
    db.Run("CREATE TABLE Gone (A INTEGER)");
    TQLXLocalDatabaseManager& other = db.Other();
    db.RunIn(other, "CREATE TABLE T (A INTEGER, B VARCHAR(10))");
    db.RunIn(other, "CREATE TABLE New (C INTEGER)");
    return other;
  }

  testing::TempFolder folder;
  backup_test::BackupDatabase db;
  std::vector<std::string> statuses;
};

// ----- COMPARE DATABASE ------------------------------------------------------------------------

// D's SchemaDifference, read before the comparison and after it, shows
// what would make D like E.
TEST_F(SchemaStatementTest, CompareFillsTheFirstDatabasesSchemaDifference) {
  TQLXLocalDatabaseManager& other = TwoSchemas();
  const char* read = R"(SELECT "Name", "AlterSQL" FROM "Information"."SchemaDifference" ORDER BY "Name")";
  EXPECT_EQ(Query(read), Rows{});

  statuses.clear();
  db.Run("COMPARE DATABASE D TO E");
  const Rows difference = Query(read);
  ASSERT_EQ(difference.size(), 3u);
  EXPECT_EQ(difference[0][0], "Gone");
  EXPECT_NE(difference[0][1].find("DROP TABLE"), std::string::npos) << difference[0][1];
  EXPECT_EQ(difference[1][0], "New");
  EXPECT_NE(difference[1][1].find("CREATE TABLE"), std::string::npos) << difference[1][1];
  EXPECT_EQ(difference[2][0], "T");
  EXPECT_NE(difference[2][1].find("ALTER TABLE"), std::string::npos) << difference[2][1];
  EXPECT_NE(difference[2][1].find("\"B\""), std::string::npos) << difference[2][1];
  EXPECT_EQ(Own(),
            (std::vector<std::string>{"Comparing the database D to the database E...",
                                      "The database D was compared successfully to the database E"}));
  // E's own difference is untouched; a comparison the other way fills it.
  EXPECT_EQ(Query(other, read), Rows{});
  // The alter scripts end their statements with "!", or the clause's
  // first character.
  EXPECT_EQ(difference[2][1].back(), '!');
  db.Run("COMPARE DATABASE D TO E STATEMENT TERM CHAR ';'");
  const Rows semicolons = Query(read);
  ASSERT_EQ(semicolons.size(), 3u);
  EXPECT_EQ(semicolons[2][1].back(), ';') << semicolons[2][1];
  // Comparing a database with itself leaves nothing to do.
  db.Run("COMPARE DATABASE D TO D");
  EXPECT_EQ(Query(read), Rows{});
}

// The difference stays readable, as it was, after the objects it names
// are dropped or changed in either database.
TEST_F(SchemaStatementTest, TheDifferenceOutlivesTheObjectsItNames) {
  TQLXLocalDatabaseManager& other = TwoSchemas();
  db.Run("COMPARE DATABASE D TO E");
  db.Run("DROP TABLE Gone");
  db.Run("ALTER TABLE T ADD COLUMN Z INTEGER");
  db.RunIn(other, "DROP TABLE New");
  const Rows difference =
      Query(R"(SELECT "Name", "AlterSQL" FROM "Information"."SchemaDifference" ORDER BY "Name")");
  ASSERT_EQ(difference.size(), 3u);
  EXPECT_EQ(difference[0], (std::vector<std::string>{"Gone", "DROP TABLE \"Gone\""}));
  EXPECT_EQ(difference[1][1].rfind("CREATE TABLE \"New\"", 0), 0u) << difference[1][1];
  EXPECT_EQ(difference[2][1].rfind("ALTER TABLE \"T\"", 0), 0u) << difference[2][1];
  EXPECT_EQ(difference[2][1].find("\"Z\""), std::string::npos) << difference[2][1];
}

// A missing second database is refused before any status; a system database
// after the start status, with the not-completed status; a database the
// user may not see is answered as a missing one.
TEST_F(SchemaStatementTest, CompareRefusesMissingSystemAndInvisibleDatabases) {
  statuses.clear();
  auto [code, message] = Fails("COMPARE DATABASE D TO Nowhere");
  EXPECT_EQ(code, 401);
  EXPECT_NE(message.find("The database Nowhere does not exist"), std::string::npos) << message;
  EXPECT_EQ(Own(), std::vector<std::string>{});

  std::tie(code, message) = Fails("COMPARE DATABASE D TO \"Configuration\"");
  EXPECT_EQ(code, 200) << message;
  EXPECT_EQ(Own(),
            (std::vector<std::string>{
                "Comparing the database D to the database Configuration...",
                "The comparison of the database D to the database Configuration did not complete"}));

  db.Other();
  TQLXUser& user = db.AddUser("Ann");
  db.Grant(db.Entry(), user, pkSelect);
  statuses.clear();
  {
    TQLXRunAsUser as(db.Db(), &user);
    std::tie(code, message) = Fails("COMPARE DATABASE D TO E");
  }
  EXPECT_EQ(code, 401);
  EXPECT_NE(message.find("The database E does not exist"), std::string::npos) << message;
  EXPECT_EQ(Own(), std::vector<std::string>{});
}

// ----- MIGRATE DATABASE ------------------------------------------------------------------------

// The test migrator module as "Tables" (the table protocol) and "Objects"
// (the object-list protocol), with migrators "T" and "O" on them; its call
// trace goes to a file.
class MigrateStatementTest : public SchemaStatementTest {
 protected:
  MigrateStatementTest() {
    const std::string built = QLX_TEST_MODULES_DIR;
    fs::copy_file(built + "/migrator_tables_module.so", folder.Path() + "/cfg/modules/tables.so");
    fs::copy_file(built + "/migrator_module.so", folder.Path() + "/cfg/modules/objects.so");
    db.Run("CREATE MODULE \"Tables\" PATH 'tables.so'");
    db.Run("CREATE MODULE \"Objects\" PATH 'objects.so'");
    db.Run("CREATE MIGRATOR \"T\" MODULE \"Tables\"");
    db.Run("CREATE MIGRATOR \"O\" MODULE \"Objects\"");
  }
  // MIGRATE from migrator with the data set and the trace file, then rest.
  std::string Migrate(const std::string& migrator, const std::string& dataSet,
                      const std::string& rest = " WITH DATA") {
    return "MIGRATE DATABASE FROM \"" + migrator + "\" USING \"Database\" = '" + dataSet +
           "', \"TraceFile\" = '" + TracePath() + "'" + rest;
  }
  std::string TracePath() const { return folder.Path() + "/trace.txt"; }
  std::vector<std::string> Trace() const {
    std::vector<std::string> lines;
    std::ifstream file(TracePath());
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  bool Traced(const std::string& call) const {
    for (const std::string& line : Trace())
      if (line.rfind(call, 0) == 0) return true;
    return false;
  }
  Rows Tables() { return Query(R"(SELECT "Name" FROM "Information"."Tables" ORDER BY "Name")"); }
  Rows Names(const char* table) {
    return Query(std::string(R"(SELECT "Name" FROM "Information".")") + table +
                 R"(" ORDER BY "Name")");
  }
};

// The table protocol fills D: each table with its rows (Orders announces
// five and delivers two), its index and trigger, then the view, function and
// procedure; the statuses name the database and each table copied.
TEST_F(MigrateStatementTest, TheTableProtocolFillsTheDatabase) {
  statuses.clear();
  db.Run(Migrate("T", "shop"));
  EXPECT_EQ(Tables(), (Rows{{"Customers"}, {"Orders"}}));
  EXPECT_EQ(Query(R"(SELECT "ID", "Name" FROM "Customers" ORDER BY "ID")"),
            (Rows{{"1", "Ann"}, {"2", "Bob"}}));
  EXPECT_EQ(Query(R"(SELECT COUNT(*) FROM "Orders")"), (Rows{{"2"}}));
  EXPECT_EQ(Query(R"(SELECT "Name" FROM "Information"."Indexes" WHERE "Name" = 'ByName')"),
            (Rows{{"ByName"}}));
  EXPECT_EQ(Names("Triggers"), (Rows{{"OrdersCheck"}}));
  EXPECT_EQ(Names("Views"), (Rows{{"BigOrders"}}));
  EXPECT_EQ(Names("Functions"), (Rows{{"Twice"}}));
  EXPECT_EQ(Names("Procedures"), (Rows{{"Purge"}}));
  const std::vector<std::string> expected = {
      "Migrating the database D...", "Migrating the table Customers...",
      "Migrating the table Orders...", "The database D was migrated successfully"};
  EXPECT_EQ(Own(), expected);
}

// The object-list protocol: every object before the rows, the rows of the
// TABLE items, then the view after the data.
TEST_F(MigrateStatementTest, TheObjectProtocolFillsTheDatabase) {
  db.Run(Migrate("O", "shop"));
  EXPECT_EQ(Tables(), (Rows{{"Customers"}, {"Orders"}}));
  EXPECT_EQ(Query(R"(SELECT COUNT(*) FROM "Customers")"), (Rows{{"2"}}));
  EXPECT_EQ(Query(R"(SELECT "ID" FROM "BigOrders")"), (Rows{{"10"}}));
}

// Without WITH DATA no row is asked for; a table announcing no rows gets an
// empty copy; a USING name the migrator lacks is refused before anything is
// created.
TEST_F(MigrateStatementTest, RowsOnlyWithDataAndUnknownParametersAreRefused) {
  db.Run(Migrate("T", "shop", ""));
  EXPECT_EQ(Tables(), (Rows{{"Customers"}, {"Orders"}}));
  EXPECT_EQ(Query(R"(SELECT COUNT(*) FROM "Customers")"), (Rows{{"0"}}));
  EXPECT_FALSE(Traced("GetQLXRowsToInsert"));
  EXPECT_FALSE(Traced("GetQLXInsertStatement"));
  db.Run("DROP VIEW \"BigOrders\"");
  db.Run("DROP PROCEDURE \"Purge\"");
  db.Run("DROP FUNCTION \"Twice\"");
  db.Run("DROP TABLE \"Orders\"");
  db.Run("DROP TABLE \"Customers\"");

  fs::remove(TracePath());
  statuses.clear();
  db.Run(Migrate("T", "norows"));
  EXPECT_TRUE(Traced("GetQLXRowsToInsert(Customers)"));
  EXPECT_FALSE(Traced("GetQLXInsertStatement"));
  EXPECT_EQ(Query(R"(SELECT COUNT(*) FROM "Customers")"), (Rows{{"0"}}));
  // The copy ran (with no row): its table's status shows.
  const std::vector<std::string> own = Own();
  EXPECT_NE(std::find(own.begin(), own.end(), "Migrating the table Customers..."), own.end());
  EXPECT_EQ(own.back(), "The database D was migrated successfully");
  db.Run("DROP VIEW \"BigOrders\"");
  db.Run("DROP PROCEDURE \"Purge\"");
  db.Run("DROP FUNCTION \"Twice\"");
  db.Run("DROP TABLE \"Orders\"");
  db.Run("DROP TABLE \"Customers\"");

  statuses.clear();
  const auto [unknownCode, unknownMessage] =
      Fails("MIGRATE DATABASE FROM \"T\" USING \"Nope\" = 'x' WITH DATA");
  EXPECT_EQ(unknownCode, 401);
  EXPECT_NE(unknownMessage.find("The parameter Nope does not exist"), std::string::npos)
      << unknownMessage;
  EXPECT_EQ(Tables(), Rows{});
  ASSERT_FALSE(Own().empty());
  EXPECT_EQ(Own().back(), "The migrate of the database D did not complete");
  EXPECT_EQ(Fails("MIGRATE DATABASE FROM \"Nowhere\"").first, 401);

  // Inside a transaction: refused before any status.
  statuses.clear();
  db.Db().StartTransaction(nullptr, -1);
  EXPECT_EQ(Fails(Migrate("T", "shop")).first, 404);
  db.Db().Rollback();
  EXPECT_EQ(Own(), std::vector<std::string>{});
}

// A progress answer of false during a table's copy keeps the rows copied so
// far and creates nothing more; the statement returns normally with the
// not-completed status.
TEST_F(MigrateStatementTest, AProgressStopKeepsTheRowsAndCreatesNothingMore) {
  db.Session().ProgressObject().SetInterval(0);
  db.Session().SetOnProgress([](TQLXSessionManager&, Int32 percent, bool& proceed) {
    proceed = percent != 50;  // the first of Customers' two rows
  });
  statuses.clear();
  db.Run(Migrate("T", "shop"));
  db.Session().SetOnProgress(nullptr);
  EXPECT_EQ(Tables(), (Rows{{"Customers"}}));
  EXPECT_EQ(Query(R"(SELECT "ID" FROM "Customers")"), (Rows{{"1"}}));
  EXPECT_EQ(Query(R"(SELECT COUNT(*) FROM "Information"."Indexes" WHERE "Name" = 'ByName')"),
            (Rows{{"0"}}));
  EXPECT_EQ(Names("Views"), Rows{});
  EXPECT_EQ(Own().back(), "The migrate of the database D did not complete");
}

// A row that fails ends the migration with its error: the table's rows
// copied in its transaction are rolled back, the table itself stays.
TEST_F(MigrateStatementTest, AFailingRowRollsTheTablesCopyBack) {
  const auto [code, message] = Fails(Migrate("T", "failinsert"));
  EXPECT_EQ(code, 202);
  EXPECT_NE(message.find("Row 2 of Customers cannot be read"), std::string::npos) << message;
  EXPECT_EQ(Tables(), (Rows{{"Customers"}}));
  EXPECT_EQ(Query(R"(SELECT COUNT(*) FROM "Customers")"), (Rows{{"0"}}));
  EXPECT_EQ(Own().back(), "The migrate of the database D did not complete");
}

// Thousands of rows: the copy flushes its table's pending writes every
// row-cache capacity rows, so a row that fails loses only the rows since the
// last flush; a whole copy reports its progress up to 100.
TEST_F(MigrateStatementTest, RowsAreFlushedEveryRowCacheCapacity) {
  EXPECT_EQ(Fails(Migrate("T", "manyfail")).first, 202);
  TQLXTableManager& customers = testing::DbPeer::OpenManager(db.Db(), "Customers");
  const Int32 capacity = customers.GetRowCacheBlocks();
  customers.Close(false, true, true);
  ASSERT_LT(capacity, 2499);
  // The module fails on its 2,500th row.
  EXPECT_EQ(Query(R"(SELECT COUNT(*) FROM "Customers")"),
            (Rows{{std::to_string(2499 / capacity * capacity)}}));
  db.Run("DROP TABLE \"Customers\"");

  std::vector<Int32> percents;
  db.Session().ProgressObject().SetInterval(0);
  db.Session().SetOnProgress([&percents](TQLXSessionManager&, Int32 percent, bool&) {
    percents.push_back(percent);
  });
  db.Run(Migrate("T", "many"));
  db.Session().SetOnProgress(nullptr);
  EXPECT_EQ(Query(R"(SELECT COUNT(*), MIN("ID"), MAX("ID") FROM "Customers")"),
            (Rows{{"3000", "1", "3000"}}));
  // Customers' copy rises to 100 (Orders' follows, from 0 again).
  const auto full = std::find(percents.begin(), percents.end(), 100);
  ASSERT_NE(full, percents.end());
  EXPECT_TRUE(std::is_sorted(percents.begin(), full + 1));
  EXPECT_NE(std::find(percents.begin(), full, 33), full);  // row 1,000
}

}  // namespace
}  // namespace qlx
