// B+-tree indexes against SQLite, both on disk in a temporary folder with a
// 2 MB page cache (SQLite's default):
// - 10^6 random keys inserted into one index inside one transaction and
//   committed, then 10^6 point lookups of keys in random order; for an
//   integer key and for a VARCHAR(24) key under a linguistic case-insensitive
//   collation (SQLite: COLLATE NOCASE, its only case-insensitive collation);
// - a range scan of 10^5 consecutive keys.
// SQLite indexes a table (k, r) with CREATE INDEX and answers through
// prepared statements in one transaction, reading only the index (the rowid
// it keeps with each key, as our leaves keep the row number).
//
// Figures: ns_per_op; for our trees also height, leaf pages and leaf fill.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxenv.h"
#include "qlxindexfile.h"
#include "qlxosfilemgr.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace {

using namespace qlx;
using qlx::table_test::TableTree;
using qlx::testing::FakeOwner;
using qlx::testing::FakeSession;
using qlx::testing::TestTableFile;

constexpr Int32 kKeys = 1000000;
// The SQLite range query spells this count out as LIMIT 100000, so change both together or the two
// scans cover different lengths.
constexpr Int32 kRange = 100000;
constexpr Int32 kCacheBytes = 2 * 1024 * 1024;
constexpr Int32 kEnglishCI = 1033 | (1 << COLLATION_CI);

// Position i in numbers and in words belongs to the same row, number i + 1. lookupOrder is a
// permutation of all positions, so a lookup pass asks for each row's key once.
struct Keys {
  std::vector<Int32> numbers;       // insertion order
  std::vector<std::string> words;   // insertion order
  std::vector<Int32> lookupOrder;   // positions into the above
};

// Built once, on the first call, from a fixed seed, so both engines index identical data. The
// benchmarks call it before their timing loop to keep key generation out of the figures. The
// strings stay in place until the program exits, which the SQLite bindings rely on.
const Keys& TheKeys() {
  static const Keys keys = [] {
    Keys k;
    std::mt19937 random(2026);
    k.numbers.resize(kKeys);
    // The mask clears the sign bit, leaving 0 to 2^31 - 1. Duplicates are possible: a million
    // draws from 2^31 values give roughly 230 equal pairs, so neither index may be unique.
    for (Int32& n : k.numbers) n = static_cast<Int32>(random() & 0x7FFFFFFF);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    k.words.resize(kKeys);
    for (std::string& w : k.words) {
      // Gives 8 to 23 letters, which fits the 24 characters of column S.
      const std::size_t length = 8 + random() % 16;
      for (std::size_t i = 0; i < length; ++i) w += letters[random() % 52];
    }
    k.lookupOrder.resize(kKeys);
    for (Int32 i = 0; i < kKeys; ++i) k.lookupOrder[static_cast<std::size_t>(i)] = i;
    std::shuffle(k.lookupOrder.begin(), k.lookupOrder.end(), random);
    return k;
  }();
  return keys;
}

// A table T (row id, K INTEGER, S VARCHAR(24) case-insensitive English) with
// an index on K and one on S, its index file on disk, and a navigator.
struct Tree {
  Tree(const std::string& folder, bool text) : owner(session, files), rowsOwner(session, files) {
    owner.path = folder + "/";
    rowsOwner.path = folder + "/";
    owner.exclusive = true;
    std::unique_ptr<TQLXBaseTable> definition = tables.NewTable("T");
    TableTree::AddColumn(*definition, {"K", DT_INTEGER});
    TQLXColumn* s = TableTree::AddColumn(*definition, {"S", DT_CHAR, ST_NONE, 24});
    s->SetCollation(kEnglishCI);
    TableTree::AddIndex(*definition, "ByK", {"K"});
    TableTree::AddIndex(*definition, "ByS", {"S"});
    definition->SetMaxIndexBufferSize(kCacheBytes);
    table = tables.Create(std::move(definition));
    // Taken from the created table, after both indexes were defined, and stored before the index
    // manager is built on this owner.
    owner.checksum = table->StructureChecksum();
    rowsOwner.name = "R";
    // The index manager needs a rows file to be built on, but no row is written to it here; row
    // numbers in the index are just key positions plus one.
    rows = std::make_unique<TestTableFile>(rowsOwner, 64, 8);
    rows->OpenOrCreate();
    index = std::make_unique<TQLXIndexManager>(owner, *table, *rows);
    // The link runs both ways: the manager was built on the owner, which now gets a plain pointer
    // back before the index file is opened.
    owner.manager = index.get();
    index->OpenOrCreate();
    number = IndexNumber(text ? "ByS" : "ByK");
    // The table defines two indexes, but only the chosen one is added to the file, so an insert
    // run pays for a single tree.
    index->AddIndex(number);
    host = std::make_unique<TQLXIndexFileTree>(*index);
    nav = std::make_unique<TQLXIndexNavigator>(*host, number);
  }
  // The navigator goes first because it works through the host on the index; the index is closed
  // before the rows file it was built on.
  ~Tree() {
    nav.reset();
    index->Close();
    rows->Close();
  }
  // Returns the index's position in the table's list, the number AddIndex and Entry take, or -1
  // when no index has that name.
  Int32 IndexNumber(const std::string& name) const {
    for (Int32 i = 0; i < table->Indexes().Count(); ++i) {
      if (table->Indexes().GetItem(i)->Name() == name) return i;
    }
    return -1;
  }
  // Fills the navigator's own search key and returns a reference to it, so the next call
  // overwrites the result. The row id matches the one InsertAll uses (position 0 gives row 1), so
  // a lookup carries the same key and row id as its insert.
  TQLXKeyValues& Key(Int32 position, bool text) {
    const Keys& keys = TheKeys();
    TQLXKeyValues& key = nav->SearchKey();
    const auto at = static_cast<std::size_t>(position);
    if (text) key[0].SetAsString(keys.words[at]);
    else key[0].SetAsInteger(keys.numbers[at]);
    key.SetRowId(position + 1);
    return key;
  }
  void InsertAll(bool text) {
    index->StartTransaction();
    for (Int32 i = 0; i < kKeys; ++i) nav->InsertKey(Key(i, text), i + 1);
    index->CommitTransaction(false, true);
  }
  // Levels from the root to the leaves.
  Int32 Height() {
    // GetRootPage and CurrentKeyLayout take no index number, so the index has to be selected
    // first.
    index->SetCurrentIndex(number);
    Int32 height = 0;
    Int32 page = index->GetRootPage();
    auto cursor = TQLXIndexKey::Create(index->CurrentKeyLayout());
    // A page number of zero or less ends the walk, and 64 bounds it should the pointers never
    // reach a leaf.
    while (page > 0 && height < 64) {
      ++height;
      TQLXIndexPageRef ref = index->GetPage(page);
      // The level is counted before this test, so a tree whose root is its only leaf has height 1.
      if (ref->PageType() == INDEX_PAGE_LEAF || ref->PageType() == INDEX_PAGE_ROOT_LEAF) break;
      // Following the first child is enough, since all leaves of a B+-tree lie at the same depth.
      cursor->SetPage(ref.Get());
      cursor->First();
      page = cursor->GetPointer();
    }
    return height;
  }
  void Report(benchmark::State& state, bool text) {
    const TQLXIndexHeader& entry = index->Entry(number);
    // Must come before the key width is read below: Height selects the index whose layout
    // CurrentKeyLayout returns.
    state.counters["height"] = Height();
    state.counters["leaf_pages"] = entry.LeafPageCount;
    const Int32 width = index->CurrentKeyLayout().KeyEntryWidth() + 8;
    // Bytes used by keys over bytes in leaf pages: 100 entries of 20 bytes on one 4,096-byte page
    // would give 2000 / 4096, about 0.49.
    state.counters["leaf_fill"] = static_cast<double>(entry.LeafKeyCount) * width /
                                  (static_cast<double>(entry.LeafPageCount) * table->IndexPageSize());
    (void)text;
  }

  // Order matters: the owners are built from session and files, and reverse destruction removes
  // the navigator and host before the index manager.
  FakeSession session;
  TQLXOSFileManager files{nullptr};
  FakeOwner owner;
  FakeOwner rowsOwner;
  TableTree tables;
  TQLXBaseTable* table = nullptr;
  std::unique_ptr<TestTableFile> rows;
  std::unique_ptr<TQLXIndexManager> index;
  std::unique_ptr<TQLXIndexFileTree> host;
  std::unique_ptr<TQLXIndexNavigator> nav;
  Int32 number = 0;
};

// The rate flag divides by elapsed seconds and the invert flag takes the reciprocal: 1,000,000
// operations in 0.5 s become 5e-7 seconds each, printed as 500n.
void SetOpRate(benchmark::State& state, Int64 ops) {
  state.counters["ns_per_op"] = benchmark::Counter(
      static_cast<double>(ops), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range(0): 0 integer key, 1 text key; range(1): 0 insert, 1 lookup, 2 range scan.
void BM_Index(benchmark::State& state) {
  const bool text = state.range(0) == 1;
  const Int64 what = state.range(1);
  const Keys& keys = TheKeys();
  Int64 found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qlx::testing::TempFolder folder;
    auto tree = std::make_unique<Tree>(folder.Path(), text);
    if (what != 0) tree->InsertAll(text);
    state.ResumeTiming();
    bool restart = false;
    if (what == 0) {
      tree->InsertAll(text);
    } else if (what == 1) {
      for (Int32 position : keys.lookupOrder) {
        // Zero means the key was found, so a complete tree reports found equal to kKeys.
        if (tree->nav->FindKey(tree->Key(position, text), restart) == 0) ++found;
      }
    } else {
      // From the smallest key on: kRange entries in key order.
      tree->nav->First(restart);
      // First already stands on entry one, so Next runs at most kRange - 1 times, and found leaves
      // out that first entry.
      for (Int32 i = 1; i < kRange && !tree->nav->IsEOF(); ++i) {
        tree->nav->Next(restart);
        found += tree->nav->GetCurrentRow() > 0;
      }
    }
    // Height reads pages and the tree's destructor closes files; neither belongs in the measured
    // time.
    state.PauseTiming();
    tree->Report(state, text);
    tree.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(found);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  SetOpRate(state, state.iterations() * (what == 2 ? kRange : kKeys));
}
// One iteration already performs up to a million operations, and more would repeat the untimed
// rebuild.
BENCHMARK(BM_Index)
    ->ArgNames({"text", "op"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// SQLITE_ROW and SQLITE_DONE are the normal results of a step, so they pass along with SQLITE_OK.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The index exists before the first insert, so it grows key by key as our tree does. SQLite's time
// also includes writing the table rows.
void SqliteInsertAll(sqlite3* db, bool text) {
  const Keys& keys = TheKeys();
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO T(k, r) VALUES (?, ?)", -1, &insert, nullptr), db);
  for (Int32 i = 0; i < kKeys; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // SQLITE_STATIC makes SQLite use the string without copying it, which holds because the shared
    // keys outlive the statement.
    if (text) sqlite3_bind_text(insert, 1, keys.words[at].c_str(), -1, SQLITE_STATIC);
    else sqlite3_bind_int(insert, 1, keys.numbers[at]);
    sqlite3_bind_int(insert, 2, i + 1);
    Check(sqlite3_step(insert), db);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

void BM_Sqlite(benchmark::State& state) {
  const bool text = state.range(0) == 1;
  const Int64 what = state.range(1);
  const Keys& keys = TheKeys();
  Int64 found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qlx::testing::TempFolder folder;
    sqlite3* db = nullptr;
    if (sqlite3_open((folder.Path() + "/t.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    // With synchronous off, SQLite does not wait for data to reach the disk, so the commit time
    // contains no such wait.
    Check(sqlite3_exec(db,
                       text ? "PRAGMA synchronous=OFF; CREATE TABLE T(k TEXT COLLATE NOCASE, r INTEGER);"
                              " CREATE INDEX ByK ON T(k)"
                            : "PRAGMA synchronous=OFF; CREATE TABLE T(k INTEGER, r INTEGER);"
                              " CREATE INDEX ByK ON T(k)",
                       nullptr, nullptr, nullptr),
          db);
    if (what != 0) SqliteInsertAll(db, text);
    sqlite3_stmt* query = nullptr;
    // One open transaction spares each lookup from starting and ending a read transaction of its
    // own.
    if (what != 0) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    Check(sqlite3_prepare_v2(db,
                             what == 1 ? "SELECT rowid FROM T WHERE k = ?"
                                       : "SELECT rowid FROM T ORDER BY k LIMIT 100000",
                             -1, &query, nullptr),
          db);
    state.ResumeTiming();
    if (what == 0) {
      SqliteInsertAll(db, text);
    } else if (what == 1) {
      for (Int32 position : keys.lookupOrder) {
        const auto at = static_cast<std::size_t>(position);
        if (text) sqlite3_bind_text(query, 1, keys.words[at].c_str(), -1, SQLITE_STATIC);
        else sqlite3_bind_int(query, 1, keys.numbers[at]);
        // Only the first match is stepped to, so a duplicated key still counts once per lookup.
        if (sqlite3_step(query) == SQLITE_ROW) ++found;
        sqlite3_reset(query);
      }
    } else {
      while (sqlite3_step(query) == SQLITE_ROW) found += sqlite3_column_int(query, 0) > 0;
    }
    state.PauseTiming();
    // The statement is finalized first because sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(query);
    if (what != 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(found);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  SetOpRate(state, state.iterations() * (what == 2 ? kRange : kKeys));
}
BENCHMARK(BM_Sqlite)
    ->ArgNames({"text", "op"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
