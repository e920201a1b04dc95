// The configuration through SQL next to SQLite in the same run:
//   1. SELECT * FROM "Databases" of the session's Configuration database
//      (50 databases), 1,000 reads with no change between them (each read
//      checks the configuration file's header only) and 1,000 reads each
//      after another session changed the file (each read refills); against
//      SELECT * of a 50-row SQLite table, prepared once.
//   2. CREATE USER + DROP USER (each commit rewrites the configuration
//      file) with 10 and with 1,000 users in the configuration; against an
//      SQLite INSERT + DELETE with synchronous=FULL.
// Microseconds per read or per pair.
//
//   bench_configstmts [READS [PAIRS]]   defaults 1000 and 200
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "qlxauth.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxsecret.h"
#include "sql_setup.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The double representation keeps fractions of a microsecond.
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Ends the program on any result other than the three that mean success, so that no timing is
// printed for work that failed. The message comes from the connection, which therefore must be the
// one that made the call.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Users added in one update of the configuration file.
void AddUsers(TQLXLocalSessionManager& session, int count, const std::string& prefix) {
  TQLXConfig& config = *session.Config();
  // All the users go into one commit, so the file is written once and not once per user.
  session.ConfigManager()->BeginUpdate();
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<TQLXConfigObject> member = config.Users().NewMember();
    auto* user = static_cast<TQLXUser*>(member.get());
    user->SetName(prefix + std::to_string(i));
    user->SetPassword(TQLXSecretText("Pass word " + std::to_string(i)));
    user->SetLockNumber(config.NextUserLockNumber());
    config.Users().Add(user);
    // The pointer is given up only after Add has taken the user; if Add throws, the unique_ptr
    // still frees it.
    member.release();
  }
  session.ConfigManager()->CommitUpdate();
}

// Lists databases in the configuration without opening them. The session must be logged in, as its
// current user is passed on as the owner of each entry.
void AddDatabases(TQLXLocalSessionManager& session, int count) {
  TQLXConfig& config = *session.Config();
  session.ConfigManager()->BeginUpdate();
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<TQLXPrivilegedConfigObject> member =
        config.Databases().NewOwnedMember(session.CurrentUser());
    auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
    entry->SetName("Db" + std::to_string(i));
    entry->SetPath("Db" + std::to_string(i));
    entry->GrantDefaultPrivileges();
    config.Databases().Add(entry);
    member.release();
  }
  session.ConfigManager()->CommitUpdate();
}

// Times the same SELECT three ways: on an unchanged file, after a change by a second session, and
// in SQLite. In each case the clock covers executing the statement and running through its rows.
void ReadDatabases(int reads) {
  testing::TempFolder folder;
  // The configuration has to be a real file here, since the second session's changes reach the
  // first one through it.
  testing::SqlTestDatabase db(folder.Path(), {.configOnDisk = true});
  TQLXLocalSessionManager& session = db.Session();
  AddDatabases(session, 49);  // and "D"
  testing::SqlStatement select(*session.ConfigDatabase(), "SELECT * FROM \"Databases\"");
  // This untimed run takes the first fill, so the unchanged reads start from a filled table. Its
  // row count also sets the size of the SQLite table.
  select.Execute();
  const Int64 rows = select.CountRows();

  Clock::duration unchanged{};
  // The counter's difference over the loop shows whether reads without a change really avoided
  // refilling; it is printed beside their time.
  const Int64 fillsBefore = session.ConfigDatabase()->InformationFillCount();
  for (int i = 0; i < reads; ++i) {
    const auto start = Clock::now();
    select.Execute();
    select.CountRows();
    unchanged += Clock::now() - start;
  }
  const Int64 unchangedFills = session.ConfigDatabase()->InformationFillCount() - fillsBefore;

  // Another session of the same configuration changes the file before each
  // read.
  std::unique_ptr<TQLXLocalSessionManager> other(
      new TQLXMixedSessionManager(&db.Engine(), true, false));
  // The second session logs in by itself and has its own configuration manager, through which it
  // makes its updates.
  other->Connect("host:1", "Other", "");
  other->Login("Administrator", "Quiet Harbour 7");
  // Looked up once and kept across all the commits, which relies on this session being the only
  // one that writes the file during the loop.
  TQLXRole& role = *static_cast<TQLXRole*>(other->Config()->Roles().FindByName("Public", true));
  Clock::duration changed{};
  for (int i = 0; i < reads; ++i) {
    // The update is finished before the clock starts, so only the read that notices it is timed.
    other->ConfigManager()->BeginUpdate();
    // The value differs on every pass ("n=0", "n=1" and so on). Changing a role leaves the list of
    // databases alone, so the timed SELECT still returns the same rows.
    role.SetAttributes("n=" + std::to_string(i));
    other->Config()->SetModified(true);
    other->ConfigManager()->CommitUpdate();
    const auto start = Clock::now();
    select.Execute();
    select.CountRows();
    changed += Clock::now() - start;
  }

  // SQLite: the same number of rows of a table of names and paths.
  sqlite3* lite = nullptr;
  Check(sqlite3_open((folder.Path() + "/lite.db").c_str(), &lite), lite);
  // The table has eleven columns, and the read loop below fetches column numbers 0 to 10; a column
  // added here must be added to that bound too.
  Check(sqlite3_exec(lite,
                     "CREATE TABLE Databases (Name TEXT, Description TEXT, Attributes TEXT, Path "
                     "TEXT, InMemory INTEGER, EncryptedCatalog INTEGER, DefaultCollation TEXT, "
                     "CatalogCharacterSet TEXT, CatalogVersion REAL, CreateSQL TEXT, DropSQL TEXT)",
                     nullptr, nullptr, nullptr),
        lite);
  // Each insert is a commit of its own, which is slow but happens outside the timing.
  for (Int64 i = 0; i < rows; ++i) {
    // Doubled quotes inside the literal become single ones in the stored text: for i = 3 the
    // CreateSQL column holds CREATE DATABASE "Db3" PATH 'Db3'.
    const std::string sql = "INSERT INTO Databases VALUES ('Db" + std::to_string(i) +
                            "', NULL, NULL, 'Db" + std::to_string(i) +
                            "', 0, 0, 'ANSI', NULL, NULL, 'CREATE DATABASE \"Db" +
                            std::to_string(i) + "\" PATH ''Db" + std::to_string(i) +
                            "''', 'DROP DATABASE \"Db" + std::to_string(i) + "\"')";
    Check(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr), lite);
  }
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(lite, "SELECT * FROM Databases", -1, &stmt, nullptr), lite);
  Clock::duration sqlite{};
  for (int i = 0; i < reads; ++i) {
    const auto start = Clock::now();
    // Every column is asked for as text, so the integer columns are converted as well.
    while (sqlite3_step(stmt) == SQLITE_ROW)
      for (int c = 0; c < 11; ++c) sqlite3_column_text(stmt, c);
    // Ends the read and makes the statement ready for the next pass; it is inside the timing, as
    // every read needs it.
    sqlite3_reset(stmt);
    sqlite += Clock::now() - start;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(lite);

  std::printf("SELECT * FROM Databases (%lld rows), %d reads:\n", static_cast<long long>(rows),
              reads);
  std::printf("  unchanged            %9.1f us/read  (%lld refills)\n", Micros(unchanged) / reads,
              static_cast<long long>(unchangedFills));
  std::printf("  changed before each  %9.1f us/read\n", Micros(changed) / reads);
  std::printf("  SQLite SELECT *      %9.1f us/read\n", Micros(sqlite) / reads);
  // Both totals cover the same number of reads, so their quotient is also the ratio per read.
  std::printf("  ratio unchanged/SQLite %.2f\n", Micros(unchanged) / Micros(sqlite));
}

// Measures how the cost of a pair grows with the size of the configuration. The number of users
// must be at least 2, because the two built-in accounts are part of it: for 10, eight are added,
// Existing0 to Existing7.
void CreateAndDropUsers(int users, int pairs) {
  testing::TempFolder folder;
  testing::SqlTestDatabase db(folder.Path(), {.configOnDisk = true});
  AddUsers(db.Session(), users - 2, "Existing");  // and Administrator, System
  Clock::duration ours{};
  for (int i = 0; i < pairs; ++i) {
    const auto start = Clock::now();
    // The user is dropped again within the pair, so the name is free for the next pass and every
    // pass meets the same number of users.
    db.Execute("CREATE USER \"Temp\" PASSWORD 'Pass word 1'");
    db.Execute("DROP USER \"Temp\"");
    ours += Clock::now() - start;
  }

  sqlite3* lite = nullptr;
  Check(sqlite3_open((folder.Path() + "/lite.db").c_str(), &lite), lite);
  // With FULL, SQLite syncs its file at each commit, so its pairs pay for durability too.
  Check(sqlite3_exec(lite, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), lite);
  // The primary key gives the DELETE below an index on Name, so it does not scan the table.
  Check(sqlite3_exec(lite, "CREATE TABLE Users (Name TEXT PRIMARY KEY, Password TEXT)", nullptr,
                     nullptr, nullptr),
        lite);
  // The filling is one transaction. The timed statements run outside it, so INSERT and DELETE
  // commit separately, as the two user statements do.
  Check(sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr), lite);
  // No accounts are built in here, so all the rows are inserted and both sides hold the same
  // number.
  for (int i = 0; i < users; ++i) {
    const std::string sql =
        "INSERT INTO Users VALUES ('Existing" + std::to_string(i) + "', 'Pass word')";
    Check(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr), lite);
  }
  Check(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), lite);
  Clock::duration sqlite{};
  for (int i = 0; i < pairs; ++i) {
    const auto start = Clock::now();
    Check(sqlite3_exec(lite, "INSERT INTO Users VALUES ('Temp', 'Pass word 1')", nullptr,
                       nullptr, nullptr),
          lite);
    Check(sqlite3_exec(lite, "DELETE FROM Users WHERE Name = 'Temp'", nullptr, nullptr, nullptr),
          lite);
    sqlite += Clock::now() - start;
  }
  sqlite3_close(lite);
  std::printf("CREATE USER + DROP USER with %d users, %d pairs:\n", users, pairs);
  std::printf("  ours                 %9.1f us/pair\n", Micros(ours) / pairs);
  std::printf("  SQLite INSERT+DELETE %9.1f us/pair (synchronous=FULL)\n", Micros(sqlite) / pairs);
  std::printf("  ratio %.2f\n", Micros(ours) / Micros(sqlite));
}

}  // namespace

int main(int argc, char** argv) {
  // Both counts must be above zero, since the totals are divided by them.
  const int reads = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 200;
  ReadDatabases(reads);
  // The same number of pairs runs against a small and a large configuration, each in a new folder,
  // so the two results differ only by the number of users.
  CreateAndDropUsers(10, pairs);
  CreateAndDropUsers(1000, pairs);
  return 0;
}
