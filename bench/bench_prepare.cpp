// Statement prepare against a real catalog of 200 tables, compared with
// sqlite3_prepare_v2 + sqlite3_finalize of the same texts on the same tables
// in an in-memory SQLite database, in the same run.
//
// Tables T0..T199 of 8 to 12 columns (integers, VARCHAR, DECIMAL, DATE,
// BOOLEAN, TIMESTAMP, BIGINT, FLOAT), each with the hidden primary key and an
// index on its join column RefID (SQLite: the same index, no primary key).
// Two texts:
//   Join10:   ten tables chained by inner equi-joins on integer columns, a
//             WHERE of three conditions and an ORDER BY of two columns;
//   Derived5: five derived tables, each a filtered SELECT of one table,
//             chained by inner equi-joins, with WHERE and ORDER BY.
// Stages on our side, each a whole cycle per iteration:
//   .../Quillbase:       what a session does to prepare a SELECT: set the
//                        text, parse, bind every name against the catalog
//                        (a derived table becomes a temporary view), the
//                        query shape (whether it can be a live cursor; when
//                        it cannot, its result table built as a cursor builds
//                        it), release the references and free the tree (which
//                        drops the temporary views);
//   .../QuillbaseBind:   the same without the query shape;
//   .../QuillbaseParse:  set the text and parse only.
//   .../SQLite:          sqlite3_prepare_v2 (parse, name resolution, planning
//                        and code generation) and sqlite3_finalize.
// Every iteration takes the next of 16 texts that differ in one literal, so
// no tree or statement outlives its iteration on either side.
// Counter "allocs": operator new calls per prepare on our side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_alloc_counter.h"
#include "qlxcatalog.h"
#include "qlxcatexpr.h"
#include "qlxerror.h"
#include "qlxparser.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using bench_alloc::allocations;
using table_test::CatalogTree;
using table_test::ColumnDef;
using table_test::TableTree;

constexpr Int32 kTables = 200;
constexpr size_t kVariants = 16;

// Built by append: GCC 12 warns falsely (-Wrestrict) on a literal + string.
std::string Numbered(const char* prefix, Int32 i) {
  return std::string(prefix).append(std::to_string(i));
}
std::string TableName(Int32 i) {
  return Numbered("T", i);
}

// One column of both schemas: our definition and SQLite's declared type.
struct SharedColumn {
  ColumnDef def;
  const char* sqliteType;
};

// The first 8 + i % 5 columns make table i.
const std::array<SharedColumn, 12>& ColumnPool() {
  static const std::array<SharedColumn, 12> pool = {{
      {{"ID", DT_INTEGER}, "INTEGER"},
      {{"RefID", DT_INTEGER}, "INTEGER"},
      {{"Name", DT_CHAR, ST_NONE, 40}, "VARCHAR(40)"},
      {{"Amount", DT_DECIMAL, ST_NONE, 0, 2}, "DECIMAL(19,2)"},
      {{"Created", DT_DATE}, "DATE"},
      {{"Qty", DT_INTEGER}, "INTEGER"},
      {{"Note", DT_CHAR, ST_NONE, 100}, "VARCHAR(100)"},
      {{"Price", DT_DECIMAL, ST_NONE, 0, 4}, "DECIMAL(19,4)"},
      {{"Active", DT_BOOLEAN}, "BOOLEAN"},
      {{"Stamp", DT_TIMESTAMP}, "TIMESTAMP"},
      {{"Total", DT_BIGINT}, "BIGINT"},
      {{"Ratio", DT_FLOAT}, "FLOAT"},
  }};
  return pool;
}

size_t ColumnCount(Int32 table) {
  return 8 + static_cast<size_t>(table % 5);
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "exec";
    sqlite3_free(error);
    throw std::runtime_error(message + " in: " + sql);
  }
}

// ----- Texts -----------------------------------------------------------------------------

// T3, T23, ..., T183 joined in a chain: each table's RefID to the one before's ID.
std::string Join10(size_t variant) {
  std::vector<std::string> t;
  for (Int32 k = 0; k < 10; ++k) t.push_back(TableName(k * 20 + 3));
  std::string text = "SELECT " + t[0] + ".ID, " + t[0] + ".Name, " + t[1] + ".Amount, " + t[2] +
                     ".Created, " + t[3] + ".Qty, " + t[4] + ".Note, " + t[5] + ".Price, " +
                     t[9] + ".RefID FROM " + t[0];
  for (size_t k = 1; k < t.size(); ++k)
    text += " INNER JOIN " + t[k] + " ON " + t[k] + ".RefID = " + t[k - 1] + ".ID";
  return text + " WHERE " + t[0] + ".Qty > " + std::to_string(variant) + " AND " + t[4] +
         ".Name <> 'closed' AND " + t[6] + ".Amount BETWEEN 10 AND 500 ORDER BY " + t[0] +
         ".Name, " + t[1] + ".Amount DESC";
}

// Five filtered one-table queries in FROM, chained like Join10's tables.
std::string Derived5(size_t variant) {
  const std::string n = std::to_string(variant);
  const char* const derived[5] = {
      "SELECT ID, RefID, Name FROM T10 WHERE Qty > ",  // the varying literal follows
      "SELECT ID, RefID, Amount FROM T50 WHERE Amount > 100",
      "SELECT ID, RefID, Created, Name FROM T90 WHERE Name LIKE 'A%'",
      "SELECT ID, RefID, Qty FROM T130 WHERE Qty BETWEEN 1 AND 50",
      "SELECT ID, RefID, Note FROM T170 WHERE Note IS NOT NULL",
  };
  std::string text =
      "SELECT d1.ID, d1.Name, d2.Amount, d3.Created, d4.Qty, d5.Note FROM (" +
      std::string(derived[0]) + n + ") AS d1";
  for (Int32 k = 1; k < 5; ++k) {
    const std::string alias = Numbered("d", k + 1);
    text += " INNER JOIN (" + std::string(derived[k]) + ") AS " + alias + " ON " + alias +
            ".RefID = " + Numbered("d", k) + ".ID";
  }
  return text + " WHERE d1.Name <> 'closed' ORDER BY d1.Name";
}

using TextMaker = std::string (*)(size_t);

std::vector<std::string> Variants(TextMaker make) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < kVariants; ++i) texts.push_back(make(i));
  return texts;
}

// ----- The two databases -----------------------------------------------------------------

struct Databases {
  CatalogTree tree;
  sqlite3* db = nullptr;

  Databases() {
    const auto& pool = ColumnPool();
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec(db, "BEGIN");
    for (Int32 i = 0; i < kTables; ++i) {
      const std::string name = TableName(i);
      std::vector<ColumnDef> columns;
      std::string create = "CREATE TABLE " + name + " (";
      for (size_t c = 0; c < ColumnCount(i); ++c) {
        columns.push_back(pool[c].def);
        create += (c ? ", " : "") + pool[c].def.name + " " + pool[c].sqliteType;
      }
      TableTree::AddIndex(*tree.AddTable(name, columns), "ByRefID", {"RefID"});
      Exec(db, create + ")");
      Exec(db, "CREATE INDEX " + name + "_ByRefID ON " + name + " (RefID)");
    }
    Exec(db, "COMMIT");
  }
  ~Databases() { sqlite3_close(db); }
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // Empty when every statement gave back its references and temporary views.
  std::string LeftBehind() {
    std::string open = tree.root.OpenCatalogReads();
    if (tree.Schema().TemporaryViews().Count() != 0) open += " temporary views left";
    return open;
  }
};

Databases& TheDatabases() {
  static Databases databases;
  return databases;
}

// ----- Our side --------------------------------------------------------------------------

// A session's statement: the statement manager's grammar (parameters,
// queries, INTO, database and schema qualifiers, qualified column names).
class SessionStatement : public TQLXCatalogStatement {
 public:
  using TQLXCatalogStatement::TQLXCatalogStatement;
  TQLXExprTokenPtr Parse() override {
    TQLXExprParser* parser = BeginParse();
    return parser ? parser->ParseStatement(TQLXParseFlags{0x4000E44}) : nullptr;
  }
};

// The query's shape as a cursor takes it: a live cursor on the base table
// when it can be one, else a new result table. Answers the result table's
// column count, row id included (0 for a live cursor).
Int32 ShapeQuery(Databases& dbs, const TQLXExprToken& query) {
  Int32 position = -1;
  if (dbs.tree.catalog.CanBeSensitive(query, position)) return 0;
  std::unique_ptr<TQLXBaseTable> table(
      static_cast<TQLXBaseTable*>(dbs.tree.Schema().BaseTables().NewMember().release()));
  table->SetName("Result");
  dbs.tree.catalog.BuildResultTable(query, *table, true, false);
  return table->Columns().Count();
}

enum class Stage { Parse, Bind, Full };

// One cycle of stage over text; answers the result table's column count
// (Full only, else 0).
Int32 PrepareOnce(Databases& dbs, SessionStatement& statement, const std::string& text,
                  Stage stage) {
  statement.SetText(text);
  if (stage == Stage::Parse) {
    benchmark::DoNotOptimize(statement.Parse().get());
    return 0;
  }
  statement.Prepare();
  const Int32 columns = stage == Stage::Full ? ShapeQuery(dbs, *statement.Root()) : 0;
  statement.ReleaseReferences();
  statement.Unprepare();
  return columns;
}

// SQLite's result column count of text, -1 when it does not prepare.
int SQLiteColumns(sqlite3* db, const std::string& text) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement, nullptr) !=
      SQLITE_OK)
    return -1;
  const int columns = sqlite3_column_count(statement);
  sqlite3_finalize(statement);
  return columns;
}

void Quillbase(benchmark::State& state, TextMaker make, Stage stage) {
  Databases& dbs = TheDatabases();
  const std::vector<std::string> texts = Variants(make);
  SessionStatement statement(nullptr, &dbs.tree.catalog);
  try {
    // Both sides must agree on the result before either is timed.
    const Int32 ours = PrepareOnce(dbs, statement, texts[0], Stage::Full);
    if (ours - 1 != SQLiteColumns(dbs.db, texts[0]))
      return state.SkipWithError("the result columns differ from SQLite's");
    long allocs = 0;
    size_t next = 0;
    for (auto _ : state) {
      const long before = allocations.load(std::memory_order_relaxed);
      PrepareOnce(dbs, statement, texts[next], stage);
      allocs += allocations.load(std::memory_order_relaxed) - before;
      next = (next + 1) % kVariants;
    }
    state.counters["allocs"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations());
  } catch (const EQLXException& e) {
    return state.SkipWithError((e.ErrorMsg() + " in: " + statement.Text()).c_str());
  }
  const std::string left = dbs.LeftBehind();
  if (!left.empty()) state.SkipWithError(left.c_str());
}

void SQLite(benchmark::State& state, TextMaker make) {
  sqlite3* db = TheDatabases().db;
  const std::vector<std::string> texts = Variants(make);
  size_t next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next];
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement,
                           nullptr) != SQLITE_OK) {
      state.SkipWithError((std::string(sqlite3_errmsg(db)) + " in: " + text).c_str());
      break;
    }
    sqlite3_finalize(statement);
    next = (next + 1) % kVariants;
  }
}

// Per text: our three stages, then SQLite.
const bool registered = [] {
  const std::pair<const char*, TextMaker> texts[] = {{"Join10/", Join10}, {"Derived5/", Derived5}};
  const std::pair<const char*, Stage> stages[] = {
      {"Quillbase", Stage::Full}, {"QuillbaseBind", Stage::Bind}, {"QuillbaseParse", Stage::Parse}};
  for (const auto& [text, make] : texts) {
    for (const auto& [name, stage] : stages)
      benchmark::RegisterBenchmark((std::string(text) + name).c_str(), Quillbase, make, stage)
          ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(text) + "SQLite").c_str(), SQLite, make)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace qlx

BENCHMARK_MAIN();
