// The work of a prepared point lookup run again and again with a new `?`
// value, counted in heap allocations: each run makes its cursor, filter and
// navigators and frees them with the cursor, so that nothing piles up from
// run to run, and a table four times larger costs a run no more than a few
// index levels' worth.
//
// This program's global operator new counts; nothing else changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "qlxlocalstmtmgr.h"
#include "query_fixture.h"

// The address sanitizer keeps its own operator new and delete, which must pair
// with each other: under it nothing is counted and the tests are skipped.
#if defined(__SANITIZE_ADDRESS__)
#define QLX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QLX_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef QLX_COUNT_ALLOCATIONS
#define QLX_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<long> allocations{0};
}  // namespace

#if QLX_COUNT_ALLOCATIONS
// GCC cannot see that the deletes below pair with this new where they are
// inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace qlx::query_test {
namespace {

// Skipped where nothing is counted; frees the statements it prepared.
class CountedWork : public QueryFixture {
 protected:
  void SetUp() override {
    if (!QLX_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under the sanitizer";
  }
  ~CountedWork() override {
    for (TQLXStatementManager* statement : statements_)
      Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }
  TQLXStatementManager& Prepared(const std::string& sql) {
    statements_.push_back(Db().PrepareStatement(sql));
    return *statements_.back();
  }

 private:
  std::vector<TQLXStatementManager*> statements_;
};

class PointLookupWork : public CountedWork {
 protected:

  // Table name with Id 1..rows indexed and Qty = Id * 10, and its lookup
  // prepared.
  TQLXStatementManager& Lookup(const std::string& name, Int32 rows) {
    AddTable(name, {"Id", "Qty"}, {"Id"});
    std::vector<std::vector<Int32>> values;
    for (Int32 id = 1; id <= rows; ++id) values.push_back({id, id * 10});
    Fill(name, values);
    return Prepared("SELECT Qty FROM " + name + " WHERE Id = ?");
  }

  // Allocations of count runs, each for a new key (the keys cycle through the
  // table); every run must find its row.
  long AllocationsOfRuns(TQLXStatementManager& statement, Int32 count, Int32 rows) {
    const long before = allocations.load();
    for (Int32 i = 0; i < count; ++i) {
      const Int32 id = 1 + (next_++ * 7) % rows;
      statement.Params()[0].SetAsInteger(id);
      auto* cursor = static_cast<TQLXLocalCursor*>(statement.Execute());
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      cursor->FirstRow();
      EXPECT_TRUE(cursor->SettleOnLiveRow(*row)) << id;
      EXPECT_EQ(row->Values().Value(2).GetAsInteger(), id * 10);
      EXPECT_EQ(cursor->GetRowCount(), 1);
      row.reset();
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    return allocations.load() - before;
  }

 private:
  Int32 next_ = 0;
};

TEST_F(PointLookupWork, RunsAllocateTheSameAtNAndFourNRuns) {
  constexpr Int32 kRows = 300;
  TQLXStatementManager& statement = Lookup("Items", kRows);
  AllocationsOfRuns(statement, 5, kRows);  // the result's first set-up
  const long n = AllocationsOfRuns(statement, 25, kRows);
  const long fourN = AllocationsOfRuns(statement, 100, kRows);
  ASSERT_GT(n, 0);
  EXPECT_LE(fourN, 4 * n + n / 10) << n << " allocations at n runs, " << fourN << " at 4n";
}

TEST_F(PointLookupWork, AFourTimesLargerTableCostsARunOnlyItsDeeperIndex) {
  constexpr Int32 kSmall = 500;
  TQLXStatementManager& small = Lookup("Small", kSmall);
  TQLXStatementManager& large = Lookup("Large", 4 * kSmall);
  AllocationsOfRuns(small, 5, kSmall);
  AllocationsOfRuns(large, 5, 4 * kSmall);
  constexpr Int32 kRuns = 40;
  const long perSmallRun = AllocationsOfRuns(small, kRuns, kSmall) / kRuns;
  const long perLargeRun = AllocationsOfRuns(large, kRuns, 4 * kSmall) / kRuns;
  // A level more in each of the run's few index walks, not a share of the rows.
  EXPECT_LE(perLargeRun, perSmallRun + 24)
      << perSmallRun << " allocations a run at n rows, " << perLargeRun << " at 4n";
}

// A prepared INSERT of one row run again and again inside a transaction:
// its runs fill one kept row, so a wider table costs a run no more
// allocations than a narrow one, and nothing piles up from run to run.
class InsertRunWork : public CountedWork {
 protected:

  // A table of columns INTEGER columns; the INSERT sets the first two.
  TQLXStatementManager& Insert(const std::string& name, Int32 columns) {
    std::vector<std::string> names;
    for (Int32 i = 0; i < columns; ++i) names.push_back("C" + std::to_string(i));
    AddTable(name, names);
    return Prepared("INSERT INTO " + name + " (C0, C1) VALUES (?, ?)");
  }

  long AllocationsOfRuns(TQLXStatementManager& statement, Int32 count) {
    const long before = allocations.load();
    for (Int32 i = 0; i < count; ++i) {
      statement.Params()[0].SetAsInteger(next_);
      statement.Params()[1].SetAsInteger(next_++ % 7);
      statement.Execute();
      EXPECT_EQ(statement.GetRowsAffected(), 1);
    }
    return allocations.load() - before;
  }

 private:
  Int32 next_ = 0;
};

TEST_F(InsertRunWork, AWiderRowAndMoreRunsCostNoMorePerRun) {
  TQLXStatementManager& narrow = Insert("Narrow", 2);
  TQLXStatementManager& wide = Insert("Wide", 32);
  Db().StartTransaction(nullptr, -1);
  AllocationsOfRuns(narrow, 5);
  AllocationsOfRuns(wide, 5);
  constexpr Int32 kRuns = 50;
  const long narrowRuns = AllocationsOfRuns(narrow, kRuns);
  const long wideRuns = AllocationsOfRuns(wide, kRuns);
  const long wideFourN = AllocationsOfRuns(wide, 4 * kRuns);
  Db().Commit(true, false);
  // Thirty more NULL columns: no value of theirs is made again per run.
  EXPECT_LE(wideRuns, narrowRuns + kRuns) << narrowRuns << " allocations narrow, " << wideRuns
                                          << " wide, in " << kRuns << " runs";
  EXPECT_LE(wideFourN, 4 * wideRuns + wideRuns / 10)
      << wideRuns << " allocations at n runs, " << wideFourN << " at 4n";
  CursorPtr cursor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "Wide", false)),
                   cursor_test::CursorDeleter{&Db()});
  EXPECT_EQ(cursor->GetRowCount(), 5 + 5 * kRuns);
}

}  // namespace
}  // namespace qlx::query_test
