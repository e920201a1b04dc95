// The two pairings every comparison with SQLite runs: where each engine
// keeps its data.
//   memory  this engine's database in memory, SQLite :memory: with
//           synchronous=OFF and journal_mode=MEMORY;
//   files   this engine's database on files in a temporary folder (its
//           defaults), SQLite on a file there in WAL mode with
//           synchronous=NORMAL.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "qlxfilemgr.h"

namespace bench_pairing {

struct Pairing {
  const char* name;
  qlx::TQLXDatabaseStorage ours;
  bool liteOnFile;  // else ":memory:"
  std::vector<const char*> litePragmas;
  const char* description;
};

// A new pairing is one more entry.
inline const Pairing kPairings[] = {
    {"memory", qlx::TQLXDatabaseStorage::InMemory, false,
     {"PRAGMA synchronous=OFF", "PRAGMA journal_mode=MEMORY"},
     "both in memory; SQLite :memory:, synchronous=OFF, journal_mode=MEMORY"},
    {"files", qlx::TQLXDatabaseStorage::Disk, true,
     {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"},
     "both on files; SQLite journal_mode=WAL, synchronous=NORMAL"},
};

// SQLite's database for pairing: a file lite.db in folder, or :memory:,
// with the pairing's pragmas run.
inline sqlite3* OpenLite(const Pairing& pairing, const std::string& folder) {
  sqlite3* db = nullptr;
  sqlite3_open(pairing.liteOnFile ? (folder + "/lite.db").c_str() : ":memory:", &db);
  for (const char* pragma : pairing.litePragmas)
    sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
  return db;
}

}  // namespace bench_pairing
