// A block read that finds the table's files changed stops the operation's
// step, which starts again: forced at every block read of a walk, a locate
// and a key search in turn, each gives the answer of a run without it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursor_fixture.h"

namespace qlx::cursor_test {
namespace {

constexpr Int32 kRows = 1500;

// Counts the cache misses of every table file from its construction on and
// reports a change at the restartAt-th (0: never).
class RestartAt {
 public:
  explicit RestartAt(Int32 restartAt) {
    TQLXTableFileManager::SetChangeCheckHook(
        [this, restartAt](TQLXTableFileManager&) { return ++misses == restartAt; });
  }
  ~RestartAt() { TQLXTableFileManager::SetChangeCheckHook(nullptr); }
  RestartAt(const RestartAt&) = delete;
  RestartAt& operator=(const RestartAt&) = delete;
  Int32 misses = 0;
};

// What an operation answers: its Boolean result and the rows it went through.
struct Outcome {
  bool result = false;
  std::vector<Seen> rows;
  bool operator==(const Outcome&) const = default;
};

class CursorRestarts : public CursorFixture {
 protected:
  CursorRestarts() {
    CursorPtr cursor = OpenCursor(Db(), false);
    cursor->BeginBulkChange();
    // S orders the rows unlike their numbers; every 97th has F set.
    for (Int32 n = 1; n <= kRows; ++n) {
      InsertRow(*cursor, n, "k" + std::to_string(100000 + (n * 7919) % 4999), n % 97 == 0);
    }
    cursor->CommitBulkChange();
  }

  // operation on a cursor whose table files were just opened (so its reads
  // miss the cache), with a change reported at the restartAt-th miss; the
  // misses of the run.
  Outcome Run(const std::function<Outcome(TQLXLocalCursor&)>& operation, bool indexed,
              const char* index, Int32 restartAt, Int32& misses) {
    CursorPtr cursor = OpenCursor(Db(), indexed);
    if (index != nullptr) cursor->SetActiveIndexName(index);
    RestartAt restart(restartAt);
    Outcome outcome = operation(*cursor);
    misses = restart.misses;
    return outcome;
  }

  void ExpectSameAtEveryRestart(const std::function<Outcome(TQLXLocalCursor&)>& operation,
                                bool indexed, const char* index = nullptr) {
    Int32 misses = 0;
    const Outcome clean = Run(operation, indexed, index, 0, misses);
    ASSERT_GT(misses, 0);
    // Every read of a short run; of a long one, reads spread over all of it.
    const Int32 stride = misses <= 60 ? 1 : misses / 60;
    for (Int32 k = 1; k <= misses; k += stride) {
      Int32 seen = 0;
      EXPECT_EQ(Run(operation, indexed, index, k, seen), clean) << "restart at read " << k;
      EXPECT_EQ(seen, misses + 1) << "restart at read " << k;
    }
  }
};

Outcome WalkBothWays(TQLXLocalCursor& cursor) {
  Outcome outcome;
  outcome.rows = Walk(cursor);
  for (const Seen& seen : Walk(cursor, false)) outcome.rows.push_back(seen);
  return outcome;
}

TEST_F(CursorRestarts, StepsInEveryOrder) {
  ExpectSameAtEveryRestart(WalkBothWays, false);
  ExpectSameAtEveryRestart(WalkBothWays, true);
  ExpectSameAtEveryRestart(WalkBothWays, true, "IX_S");
}

// Locates through an index and by scanning, then a step on from the row found.
TEST_F(CursorRestarts, Locates) {
  for (const char* columnList : {"S", "F"}) {
    SCOPED_TRACE(columnList);
    const std::string list = columnList;
    const auto locate = [list](TQLXLocalCursor& cursor) {
      std::unique_ptr<TQLXMappedCursorColumns> columns = cursor.ParseColumnList(list);
      auto values = TQLXContainedCursorColumnValues::Create(*columns);
      if (list == "S") {
        (*values)[0].SetAsString("k100584");
      } else {
        (*values)[0].SetAsBoolean(true);
      }
      Outcome outcome;
      outcome.result = cursor.LocateRow(*columns, *values, 0, false);
      outcome.rows.push_back(Current(cursor));
      cursor.Next();
      outcome.rows.push_back(Current(cursor));
      return outcome;
    };
    ExpectSameAtEveryRestart(locate, false);
    ExpectSameAtEveryRestart(locate, true, "IX_S");
  }
}

TEST_F(CursorRestarts, KeySearches) {
  const auto search = [](TQLXLocalCursor& cursor) {
    Outcome outcome;
    auto key = TQLXContainedCursorKeyValues::Create(cursor);
    for (const char* text : {"k100584", "k2", "k104"}) {
      for (bool nearest : {false, true}) {
        (*key)[0].SetAsString(text);
        outcome.result = cursor.FindRowByKey(*key, nearest, false) || outcome.result;
        outcome.rows.push_back(Current(cursor));
      }
    }
    cursor.SetToSequenceNumber(kRows - 10);
    outcome.rows.push_back(Current(cursor));
    return outcome;
  };
  ExpectSameAtEveryRestart(search, true, "IX_S");
}

}  // namespace
}  // namespace qlx::cursor_test
