// What the benchmarks that run on disk next to SQLite share: a fresh folder
// of their own under the temporary path, and the check of SQLite's answers.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "qlxos.h"

namespace bench_disk {

// <temp>/qlx_bench_<program>_<name>_<pid>, emptied.
inline std::filesystem::path BenchFolder(const std::string& program, const std::string& name) {
  std::string leaf("qlx_bench_");
  leaf.append(program).append("_").append(name).append("_");
  leaf.append(std::to_string(qlx::platform::ProcessId()));
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / leaf;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// SQLite's error text, raised, for any answer but OK, DONE and ROW.
inline void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace bench_disk
