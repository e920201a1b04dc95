// The SQL corpus: every tests/sql/e2e/*.sql file runs on a fresh
// configuration and database of its own, statement by statement, as a client
// would send them; what follows a statement says what it must give.
//
// A statement is text up to a line that ends with ";" (so a routine whose
// body has statements of its own stays on one line); every statement is
// prepared and executed through the database.
// Directives are comment lines of their own:
//   -- nulls legacy            (before the first statement) the session runs
//                              without the standard NULL behaviour
//   -- params V1|V2            (before a statement) its `?` values, NULL for NULL
//   -- same-as-sqlite          (before a query) also run on SQLite, whose
//                              rows must be the same multiset
//   -- pending WHY             (before a statement) the statement is skipped
//   -- as @NAME                (before a statement) keeps it prepared under NAME
//   -- wait MS                 sleeps MS milliseconds (what changes with time)
// and after a statement:
//   -- rows                    the rows in order, one a line, cells separated
//                              by tabs, up to a blank line; NULL, decimals with
//                              their scale, floats to 15 digits, TRUE/FALSE
//   -- rows unordered          the same as a multiset
//   -- error CODE FRAGMENT     fails with CODE, FRAGMENT in its message
//   -- affected N              N rows affected
//   -- plan NAME               its plan text equals plans/NAME byte for byte,
//                              seconds written as <s> (QLX_UPDATE_GOLDEN=1
//                              rewrites it)
//   -- rows changed            rows other than this statement's last run gave
//   -- again [@NAME] [V1|V2]   the last (or the named) prepared statement
//                              executed again, with these `?` values; its own
//                              expectations follow
// A statement without an expectation must succeed. Failures name file:line.
//
// On SQLite the file's other statements run first (their failures reported
// with the first same-as-sqlite case); cells compare after numbers are
// written alike (%.15g) and TRUE/FALSE become 1/0. Where the dialects differ
// by design a case is not marked: see kSqliteDifferences.
#include <gtest/gtest.h>

#ifdef QLX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "sql_setup.h"

namespace qlx::sql_corpus {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Where this dialect answers otherwise than SQLite, by design: cases that
// show one of these are not marked same-as-sqlite.
constexpr const char* kSqliteDifferences[] = {
    "integer / integer is FLOAT",
    "AVG of integers truncates",
    "\"+\" joins texts",
    "INTEGER is 32-bit and overflow raises an error",
    "IN and NOT IN with NULLs",
    "trailing blanks are ignored; comparisons and LIKE follow collations",
    "an explicit NULL into a defaulted column stores the default",
    "DATE, TIME and INTERVAL types",
    "RANGE in place of LIMIT",
    "INTERSECT ALL",
};

std::string Differences() {
  std::string text;
  for (const char* d : kSqliteDifferences) text += std::string("\n  - ") + d;
  return text;
}

struct Expectation {
  enum Kind { None, RowsInOrder, RowsUnordered, RowsChanged, Error, Affected, Plan } kind = None;
  Rows rows;
  Int32 code = 0;
  std::string text;  // error fragment or plan name
  Int32 count = 0;
};

struct Step {
  int line = 0;
  std::string sql;  // empty for "again"
  std::vector<std::string> params;
  bool again = false;
  std::string name;  // "@NAME": kept, or executed again
  int waitMs = 0;
  bool sqlite = false;
  std::string pending;
  std::vector<Expectation> expect;
};

struct CorpusFile {
  bool standardNulls = true;
  bool usesSqlite = false;
  std::vector<Step> steps;
};

std::string Trim(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

CorpusFile ReadCorpus(const fs::path& path) {
  CorpusFile file;
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  Step next;
  std::string sql;
  int sqlLine = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    const int number = static_cast<int>(i) + 1;
    if (sql.empty() && StartsWith(line, "--")) {
      const std::string directive = Trim(line.substr(2));
      Step* last = file.steps.empty() ? nullptr : &file.steps.back();
      if (directive == "nulls legacy") {
        file.standardNulls = false;
      } else if (StartsWith(directive, "params")) {
        next.params = Split(Trim(directive.substr(6)), '|');
      } else if (directive == "same-as-sqlite") {
        next.sqlite = true;
        file.usesSqlite = true;
      } else if (StartsWith(directive, "pending")) {
        next.pending = Trim(directive.substr(7));
      } else if (StartsWith(directive, "as @")) {
        next.name = Trim(directive.substr(3));
      } else if (StartsWith(directive, "wait ")) {
        Step step;
        step.line = number;
        step.waitMs = std::atoi(directive.substr(5).c_str());
        file.steps.push_back(step);
      } else if (StartsWith(directive, "again")) {
        Step step;
        step.line = number;
        step.again = true;
        std::string values = Trim(directive.substr(5));
        if (StartsWith(values, "@")) {
          const std::size_t space = values.find(' ');
          step.name = values.substr(0, space);
          values = space == std::string::npos ? "" : Trim(values.substr(space));
        }
        if (!values.empty()) step.params = Split(values, '|');
        file.steps.push_back(step);
      } else if (last != nullptr && directive == "rows changed") {
        Expectation e;
        e.kind = Expectation::RowsChanged;
        last->expect.push_back(e);
      } else if (last != nullptr && StartsWith(directive, "rows")) {
        Expectation e;
        e.kind = directive == "rows unordered" ? Expectation::RowsUnordered
                                               : Expectation::RowsInOrder;
        while (i + 1 < lines.size() && !lines[i + 1].empty() && !StartsWith(lines[i + 1], "--")) {
          e.rows.push_back(Split(lines[++i], '\t'));
        }
        last->expect.push_back(e);
      } else if (last != nullptr && StartsWith(directive, "error ")) {
        Expectation e;
        e.kind = Expectation::Error;
        const std::string rest = Trim(directive.substr(6));
        const std::size_t space = rest.find(' ');
        e.code = std::atoi(rest.substr(0, space).c_str());
        e.text = space == std::string::npos ? "" : Trim(rest.substr(space));
        last->expect.push_back(e);
      } else if (last != nullptr && StartsWith(directive, "affected ")) {
        Expectation e;
        e.kind = Expectation::Affected;
        e.count = std::atoi(directive.substr(9).c_str());
        last->expect.push_back(e);
      } else if (last != nullptr && StartsWith(directive, "plan ")) {
        Expectation e;
        e.kind = Expectation::Plan;
        e.text = Trim(directive.substr(5));
        last->expect.push_back(e);
      }
      continue;
    }
    if (sql.empty() && line.empty()) continue;
    if (sql.empty()) sqlLine = number;
    sql += (sql.empty() ? "" : "\n") + lines[i];
    if (!line.empty() && line.back() == ';') {
      std::string text = Trim(sql);
      text.pop_back();
      next.sql = Trim(text);
      next.line = sqlLine;
      file.steps.push_back(next);
      next = Step();
      sql.clear();
    }
  }
  return file;
}

// Numbers written alike on both engines, Booleans as 1 and 0.
std::string Normalize(const std::string& cell) {
  if (cell == "TRUE") return "1";
  if (cell == "FALSE") return "0";
  if (cell.empty() || cell == "NULL") return cell;
  char* end = nullptr;
  const double number = std::strtod(cell.c_str(), &end);
  if (end == cell.c_str() + cell.size() && !std::isspace(static_cast<unsigned char>(cell[0]))) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", number);
    return text;
  }
  return cell;
}

Rows Sorted(Rows rows, bool normalize) {
  if (normalize)
    for (auto& row : rows)
      for (auto& cell : row) cell = Normalize(cell);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Show(const Rows& rows) {
  std::string text;
  for (const auto& row : rows) {
    text += "\n  ";
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "\t" : "") + row[i];
  }
  return text.empty() ? "\n  (no rows)" : text;
}

#ifdef QLX_HAVE_SQLITE
class Sqlite {
 public:
  Sqlite() { sqlite3_open(":memory:", &db_); }
  ~Sqlite() { sqlite3_close(db_); }
  // The rows of sql, or nothing with error set.
  std::optional<Rows> Run(const std::string& sql, std::string& error) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      return std::nullopt;
    }
    Rows rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        char text[40];
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL:
            row.emplace_back("NULL");
            break;
          case SQLITE_INTEGER:
            std::snprintf(text, sizeof text, "%lld",
                          static_cast<long long>(sqlite3_column_int64(statement, c)));
            row.emplace_back(text);
            break;
          case SQLITE_FLOAT:
            std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(statement, c));
            row.emplace_back(text);
            break;
          default:
            row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};
#endif

bool IsQuery(const std::string& sql) {
  std::string head = sql.substr(0, 6);
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return head == "SELECT" || StartsWith(sql, "(");
}

std::string MaskSeconds(const std::string& plan) {
  static const std::regex seconds(R"(in [0-9]+(\.[0-9]+)? secs)");
  return std::regex_replace(plan, seconds, "in <s> secs");
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SqlCorpus : public ::testing::TestWithParam<std::string> {
 protected:
  void RunFile(const fs::path& path);
  void Check(const std::string& where, const Step& step, testing::SqlStatement* statement,
             const Rows& rows, const EQLXException* error, const fs::path& folder);

  // What each statement's last run gave, for "rows changed".
  std::map<testing::SqlStatement*, Rows> lastRows_;
};

void SqlCorpus::Check(const std::string& where, const Step& step,
                      testing::SqlStatement* statement, const Rows& rows,
                      const EQLXException* error, const fs::path& folder) {
  bool errorExpected = false;
  for (const Expectation& e : step.expect) {
    if (e.kind == Expectation::Error) {
      errorExpected = true;
      if (error == nullptr) {
        ADD_FAILURE() << where << ": expected error " << e.code << ", the statement succeeded";
      } else {
        EXPECT_EQ(error->ErrorCode(), e.code) << where << ": " << error->ErrorMsg();
        EXPECT_NE(error->ErrorMsg().find(e.text), std::string::npos)
            << where << ": \"" << error->ErrorMsg() << "\" lacks \"" << e.text << "\"";
      }
    }
  }
  if (error != nullptr) {
    if (!errorExpected)
      ADD_FAILURE() << where << ": error " << error->ErrorCode() << " " << error->ErrorMsg();
    return;
  }
  const auto previous = lastRows_.find(statement);
  for (const Expectation& e : step.expect) {
    switch (e.kind) {
      case Expectation::RowsChanged:
        if (previous == lastRows_.end()) {
          ADD_FAILURE() << where << ": rows changed, but the statement has not run before";
        } else {
          EXPECT_NE(rows, previous->second) << where << ": the rows did not change" << Show(rows);
        }
        break;
      case Expectation::RowsInOrder:
        EXPECT_EQ(rows, e.rows) << where << ": rows" << Show(rows) << "\nexpected" << Show(e.rows);
        break;
      case Expectation::RowsUnordered:
        EXPECT_EQ(Sorted(rows, false), Sorted(e.rows, false))
            << where << ": rows" << Show(rows) << "\nexpected" << Show(e.rows);
        break;
      case Expectation::Affected:
        EXPECT_EQ(statement->RowsAffected(), e.count) << where << ": rows affected";
        break;
      case Expectation::Plan: {
        const fs::path golden = folder / "plans" / e.text;
        const std::string plan = MaskSeconds(statement->Plan());
        if (std::getenv("QLX_UPDATE_GOLDEN") != nullptr) {
          fs::create_directories(golden.parent_path());
          std::ofstream(golden, std::ios::binary) << plan;
        }
        EXPECT_EQ(plan, ReadFile(golden)) << where << ": plan differs from " << golden;
        break;
      }
      default:
        break;
    }
  }
  if (statement != nullptr) lastRows_[statement] = rows;
}

void SqlCorpus::RunFile(const fs::path& path) {
  const CorpusFile file = ReadCorpus(path);
  ASSERT_FALSE(file.steps.empty()) << path << " has no statements";
  qlx::testing::TempFolder folder;
  testing::SqlTestDatabase database(folder.Path(), file.standardNulls);
#ifdef QLX_HAVE_SQLITE
  Sqlite lite;
  std::string liteSetupError;
#endif
  std::unique_ptr<testing::SqlStatement> unnamed;
  std::map<std::string, std::unique_ptr<testing::SqlStatement>> named;
  testing::SqlStatement* last = nullptr;
  const std::string name = path.filename().string();
  for (const Step& step : file.steps) {
    const std::string where = name + ":" + std::to_string(step.line);
    if (!step.pending.empty()) {
      std::printf("%s: pending (%s)\n", where.c_str(), step.pending.c_str());
      continue;
    }
    // Rows are read as a client reads them: an error on the way is the
    // statement's error.
    std::optional<EQLXException> error;
    testing::SqlStatement* statement = nullptr;
    Rows rows;
    if (step.waitMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.waitMs));
      continue;
    }
    if (step.again) {
      statement = step.name.empty() ? last
                  : named.count(step.name) ? named[step.name].get()
                                           : nullptr;
      if (statement == nullptr) {
        ADD_FAILURE() << where << ": no statement to execute again";
        continue;
      }
      try {
        statement->SetParams(step.params);
        statement->Execute();
        rows = statement->Rows();
      } catch (const EQLXException& e) {
        error = e;
      }
      Check(where, step, statement, rows, error ? &*error : nullptr, path.parent_path());
      continue;
    }
    unnamed.reset();
    last = nullptr;
    try {
      auto made = std::make_unique<testing::SqlStatement>(database, step.sql);
      statement = last = made.get();
      if (step.name.empty()) {
        unnamed = std::move(made);
      } else {
        named[step.name] = std::move(made);
      }
      statement->SetParams(step.params);
      statement->Execute(true);
      rows = statement->Rows();
    } catch (const EQLXException& e) {
      error = e;
    }
    Check(where, step, statement, rows, error ? &*error : nullptr, path.parent_path());
#ifdef QLX_HAVE_SQLITE
    // Unmarked queries and statements expected to fail stay off SQLite.
    if (!file.usesSqlite || (!step.sqlite && (IsQuery(step.sql) || error))) continue;
    std::string liteError;
    const std::optional<Rows> liteRows = lite.Run(step.sql, liteError);
    if (!step.sqlite) {
      if (!liteRows && liteSetupError.empty())
        liteSetupError = where + ": " + liteError;
      continue;
    }
    if (!liteSetupError.empty()) {
      ADD_FAILURE() << where << ": SQLite failed earlier at " << liteSetupError;
      continue;
    }
    if (!liteRows) {
      ADD_FAILURE() << where << ": SQLite: " << liteError;
    } else if (statement != nullptr && !error) {
      EXPECT_EQ(Sorted(rows, true), Sorted(*liteRows, true))
          << where << ": rows differ from SQLite's\nours" << Show(rows) << "\nSQLite"
          << Show(*liteRows) << "\nknown differences, never marked:" << Differences();
    }
#endif
  }
}

TEST_P(SqlCorpus, RunsAsWritten) { RunFile(fs::path(QLX_SQL_CORPUS_DIR) / GetParam()); }

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(QLX_SQL_CORPUS_DIR))
    if (entry.path().extension() == ".sql") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlCorpus, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.size() - 4);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace qlx::sql_corpus
