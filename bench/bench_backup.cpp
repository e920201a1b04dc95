// BACKUP and RESTORE DATABASE on disk next to SQLite's online backup
// (sqlite3_backup_step of all pages) and VACUUM INTO on the same rows: MB/s
// over the database's bytes, the peak resident memory of each run (reset
// before it), and the backup's size; then the listing of a store of 1,000
// backups: bytes of header read per file and milliseconds per listing.
//
//   bench_backup [MB [BACKUPS]]   database size in MB (default 500), backups
//                                 in the listed store (default 1000)
//
// The table: an integer primary key (index file), a name, a quantity and a
// CLOB note of about 400 characters (BLOB file).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_disk.h"
#include "bench_store.h"
#include "qlxbackupfile.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxstore.h"
#include "qlxstoremgr.h"
#include "sql_setup.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory since the last reset, in MB.
void ResetPeak() {
  // Writing 5 to clear_refs makes Linux lower the high-water mark to the memory resident now, so a
  // later peak includes what the process already holds and does not start from zero. The temporary
  // stream closes at the end of the statement, which sends the write before the measured work
  // begins.
  std::ofstream("/proc/self/clear_refs") << "5";
}
// The kernel gives the value in kB after a six-character label; stod skips the padding and stops
// at the unit, so "VmHWM:  204800 kB" becomes 200 MB. Without such a line, or without the file,
// the result is 0.
double PeakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Counts only the files directly in the folder, not those in subfolders, and throws if the folder
// cannot be read.
Int64 FolderBytes(const fs::path& folder) {
  Int64 bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) bytes += static_cast<Int64>(entry.file_size());
  return bytes;
}

// Adds a word and a number until the text has at least 400 characters. The longest round adds 11
// (a six-letter word, three digits, two spaces), so a note is 400 to 410 characters long.
std::string Note(std::mt19937& random) {
  static const char* words[] = {"shelf", "bolt", "washer", "crate", "north", "bin", "blue",
                                "spare", "order", "count", "pallet", "return", "check", "lot"};
  std::string text;
  while (text.size() < 400) {
    text += words[random() % 14];
    text += ' ';
    text += std::to_string(random() % 1000);
    text += ' ';
  }
  return text;
}

struct Run {
  double seconds;
  double peak;
};

template <typename Work>
Run Measure(Work work) {
  ResetPeak();
  const auto start = Clock::now();
  work();
  // Braces evaluate left to right, so the time is taken before /proc is read and the reading is
  // not charged to the run.
  return {Seconds(start), PeakMB()};
}

// The rate divides the database's size, not the output's, by the time, so runs at different
// compression levels compare directly. An outBytes of 0 leaves out the size part; otherwise 250 MB
// written from a 500 MB database prints as 0.50.
void Print(const char* what, Int64 bytes, const Run& run, Int64 outBytes) {
  std::printf("%-40s %8.2f s %9.1f MB/s  peak %7.1f MB", what, run.seconds,
              bytes / 1048576.0 / run.seconds, run.peak);
  if (outBytes > 0) std::printf("  out %8.1f MB (%.2f of the database)", outBytes / 1048576.0,
                                static_cast<double>(outBytes) / static_cast<double>(bytes));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Int64 megabytes = argc > 1 ? std::atoll(argv[1]) : 500;
  const int listed = argc > 2 ? std::atoi(argv[2]) : 1000;
  const fs::path folder = bench_disk::BenchFolder("backup", "db");
  try {
    testing::SqlTestDatabase db(folder.string(), {.configOnDisk = true});
    TQLXLocalSessionManager& session = db.Session();
    bench_store::AddStore(session, "S", "Backups");
    bench_store::AddStore(session, "L", "Listed");

    sqlite3* lite = nullptr;
    const std::string litePath = (folder / "lite.db").string();
    bench_disk::Check(sqlite3_open(litePath.c_str(), &lite), lite);
    auto liteExec = [&](const char* sql) {
      bench_disk::Check(sqlite3_exec(lite, sql, nullptr, nullptr, nullptr), lite);
    };
    liteExec("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, note TEXT)");
    db.Execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, note CLOB)");

    // The same rows into both until this engine's files reach the size.
    std::mt19937 random(42);
    Int64 rows = 0;
    const fs::path dbFolder = folder / "D";
    const auto fillStart = Clock::now();
    {  // the prepared insert is freed before the database closes
      testing::SqlStatement insert(db, "INSERT INTO items VALUES (?, ?, ?, ?)");
      sqlite3_stmt* liteInsert = nullptr;
      bench_disk::Check(sqlite3_prepare_v2(lite, "INSERT INTO items VALUES (?, ?, ?, ?)", -1,
                                           &liteInsert, nullptr),
                        lite);
      // The size is looked at only between batches of 20,000 rows, so the database can end past
      // the target by up to a batch, which carries about 8 MB of note text.
      while (FolderBytes(dbFolder) < megabytes * 1048576) {
        db.Db().StartTransaction(nullptr, -1);
        liteExec("BEGIN");
        for (int i = 0; i < 20000; ++i, ++rows) {
          // Each value is drawn once and bound to both inserts, and the fixed seed repeats the
          // same sequence on the next run. Adding or reordering a draw changes the data after it.
          const std::string name = "item " + std::to_string(random() % 100000);
          const std::string note = Note(random);
          const Int32 qty = static_cast<Int32>(random() % 500);
          insert.Param(0).SetAsInteger(static_cast<Int32>(rows + 1));
          insert.Param(1).SetAsString(name);
          insert.Param(2).SetAsInteger(qty);
          insert.Param(3).SetAsString(note);
          insert.Execute();
          sqlite3_bind_int64(liteInsert, 1, rows + 1);
          // SQLITE_TRANSIENT has SQLite copy the text: bindings outlive sqlite3_reset, while name
          // and note end with each pass of the loop.
          sqlite3_bind_text(liteInsert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(liteInsert, 3, qty);
          sqlite3_bind_text(liteInsert, 4, note.c_str(), -1, SQLITE_TRANSIENT);
          bench_disk::Check(sqlite3_step(liteInsert), lite);
          sqlite3_reset(liteInsert);
        }
        db.Db().Commit(false, false);
        liteExec("COMMIT");
      }
      sqlite3_finalize(liteInsert);
    }
    db.Db().TableManagers().CloseAll();
    const Int64 ours = FolderBytes(dbFolder);
    const Int64 theirs = static_cast<Int64>(fs::file_size(litePath));
    std::printf("rows %lld, filled in %.1f s; this engine's files %.1f MB, SQLite's %.1f MB\n",
                static_cast<long long>(rows), Seconds(fillStart), ours / 1048576.0,
                theirs / 1048576.0);

    for (const int level : {0, 6}) {
      const std::string name = "level" + std::to_string(level);
      const Run backup = Measure([&] {
        db.Execute("BACKUP DATABASE D AS \"" + name + "\" TO STORE \"S\" COMPRESSION " +
                   std::to_string(level));
      });
      const Int64 size = static_cast<Int64>(fs::file_size(folder / "Backups" / (name + ".QLXBkp")));
      Print(("BACKUP DATABASE, COMPRESSION " + std::to_string(level)).c_str(), ours, backup, size);
      // A restore needs the database closed in this session too.
      db.Db().Close(true);
      TQLXRestoreOptions options;
      options.BackupName = name;
      options.StoreName = "S";
      // Closing the database before and reopening it after stay outside the timed part; the next
      // level's backup needs it open again.
      const Run restore = Measure([&] { session.RestoreDatabase("D", options); });
      db.Db().Open(1);
      Print(("RESTORE DATABASE, COMPRESSION " + std::to_string(level)).c_str(), ours, restore, 0);
      db.Db().TableManagers().CloseAll();
    }

    const std::string copyPath = (folder / "lite-backup.db").string();
    const Run online = Measure([&] {
      sqlite3* target = nullptr;
      bench_disk::Check(sqlite3_open(copyPath.c_str(), &target), target);
      // A null handle means the backup could not start and leaves the reason in the target
      // connection, so that is the one handed to Check.
      sqlite3_backup* backup = sqlite3_backup_init(target, "main", lite, "main");
      if (!backup) bench_disk::Check(SQLITE_ERROR, target);
      // -1 copies all remaining pages in one call, which then returns SQLITE_DONE rather than
      // SQLITE_OK.
      bench_disk::Check(sqlite3_backup_step(backup, -1), target);
      sqlite3_backup_finish(backup);
      sqlite3_close(target);
    });
    Print("SQLite sqlite3_backup_step(-1)", theirs, online,
          static_cast<Int64>(fs::file_size(copyPath)));
    const std::string vacuumPath = (folder / "lite-vacuum.db").string();
    // VACUUM INTO writes a rebuilt copy instead of copying pages, so its size can differ from the
    // source's and is measured separately.
    const Run vacuum = Measure([&] { liteExec(("VACUUM INTO '" + vacuumPath + "'").c_str()); });
    Print("SQLite VACUUM INTO", theirs, vacuum, static_cast<Int64>(fs::file_size(vacuumPath)));
    sqlite3_close(lite);

    // A store of many backups of a small database: the listing reads only
    // each header.
    db.Execute("CREATE TABLE small (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    db.Execute("INSERT INTO small VALUES (1, 'one')");
    db.Execute("BACKUP DATABASE D AS \"seed\" TO STORE \"L\" TABLES small INCLUDE CATALOG");
    const fs::path listed_folder = folder / "Listed";
    // Starts at 1 because the seed counts as one of the backups: 1000 gives the seed and b1 to
    // b999.
    for (int i = 1; i < listed; ++i)
      fs::copy_file(listed_folder / "seed.QLXBkp",
                    listed_folder / ("b" + std::to_string(i) + ".QLXBkp"));
    const Int64 fileBytes = static_cast<Int64>(fs::file_size(listed_folder / "seed.QLXBkp"));
    TQLXStoreManager* store = session.OpenStore("L", 1, true);
    constexpr int kListings = 5;
    // The counter is a running total, so the listings' share is the difference of two readings.
    const Int64 readBefore = HeaderBytesRead();
    const auto listStart = Clock::now();
    for (int i = 0; i < kListings; ++i) store->ListFiles("*");
    const double perListing = Seconds(listStart) / kListings;
    const Int64 read = HeaderBytesRead() - readBefore;
    // The time is averaged over the five listings, the bytes over listings and entries: 10,240,000
    // bytes over 5 listings of 1,000 files print as 2048 per file.
    std::printf("listing %d backups (%lld bytes each, catalog included): %.2f ms per listing, "
                "%.0f header bytes read per file, %d entries\n",
                store->Files().Count(), static_cast<long long>(fileBytes), perListing * 1000,
                static_cast<double>(read) / kListings / store->Files().Count(),
                store->Files().Count());
    session.CloseStore(store);
  } catch (const std::exception& error) {
    // The database object belongs to the try block and is destroyed before this handler runs, so
    // the folder is removed only after it is gone.
    std::printf("failed: %s\n", error.what());
    fs::remove_all(folder);
    return 1;
  }
  fs::remove_all(folder);
  return 0;
}
