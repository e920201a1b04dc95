// The bulk append of a query's result rows: the files it leaves are those
// that row-by-row inserts leave, its allocations grow with its rows alone,
// and it refuses a table that is not a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "counting_new.h"
#include "qlxerror.h"
#include "qlxrowsfile.h"
#include "qlxtablefile.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

using table_test::TableTree;

class ResultAppendTest : public ::testing::Test, public TableManagerFixture {
 protected:
  // A result table as a query makes one: an Integer, a string and an index
  // on the string.
  TQLXTableManager& CreateResult(const std::string& name) {
    TQLXBaseTable& t = *AddTable(name, {{"N", DT_INTEGER}, {"NAME", DT_CHAR, ST_NONE, 12}});
    TableTree::AddIndex(t, name + "_BYNAME", {"NAME"});
    t.SetQueryResult(true);
    Reshaped(t);
    Manager(t).CreateFiles();
    return Open(t);
  }

  // Row i's values: some NULL, names repeating so the index holds duplicates.
  static void Fill(TQLXRowValues& row, Int32 i) {
    row.SetAllNull();
    if (i % 5 != 0) row[1].SetAsInteger(i * 7 - 40);
    if (i % 7 != 3) row[2].SetAsString("name " + std::to_string(i % 9));
  }

  // A row image for m's columns; unbound before the buffer goes.
  struct Image {
    std::unique_ptr<TQLXRowsetRow> buffer;
    std::unique_ptr<TQLXRowsetRowValues> values;
    explicit Image(TQLXTableManager& m)
        : buffer(m.NewRowBuffer()),
          values(TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                            m.Table().Columns(), m)) {
      values->SetRow(buffer.get());
      values->SetAllNull();
    }
    ~Image() { values->SetRow(nullptr); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
  };

  // A file's bytes but those that differ between any two tables: the
  // table's own structure id and the rows file's time of its last write.
  std::vector<UInt8> FileOf(TQLXTableManager& m, TQLXTableFileKind kind) {
    std::vector<UInt8> bytes = files.Contents(FileName(m.Table(), kind));
    auto clear = [&bytes](std::size_t from, std::size_t to) {
      if (bytes.size() >= to) std::fill(bytes.begin() + from, bytes.begin() + to, UInt8{0});
    };
    clear(table_header::STRUCTURE_ID, table_header::SIGNATURE_DIGEST);
    if (kind == TQLXTableFileKind::Rows) clear(rows_file::LAST_UPDATE, rows_file::IDENTITIES);
    return bytes;
  }
};

TEST_F(ResultAppendTest, AppendedRowsLeaveTheFilesThatInsertsLeave) {
  constexpr Int32 kRows = 300;  // rows over several index pages
  TQLXTableManager& inserted = CreateResult("R1");
  TQLXTableManager& appended = CreateResult("R2");
  // Each written inside a table transaction, as a query's generation writes
  // its result, and once outside one.
  Image insertedRow(inserted), appendedRow(appended);
  inserted.BeginTableTransaction();
  appended.BeginTableTransaction();
  std::vector<Int32> numbers;
  for (Int32 i = 0; i < kRows; ++i) {
    if (i == kRows / 2) inserted.FlushTableTransaction();
    if (i == kRows - 1) inserted.CommitTableTransaction();
    Fill(*insertedRow.values, i);
    Int32 number = 0, version = 0, updateCount = 0;
    inserted.InsertRow(*insertedRow.values, number, version, updateCount, false);
    numbers.push_back(number);
  }
  // Two batches, the second after the first is on file, as a result grows.
  std::vector<Int32> appendedNumbers;
  auto append = [&](Int32 from, Int32 count) {
    appendedNumbers.resize(static_cast<std::size_t>(from + count));
    appended.AppendResultRows(
        count,
        [&](Int32 i) -> TQLXRowValues& {
          Fill(*appendedRow.values, from + i);
          return *appendedRow.values;
        },
        [&](Int32 i, Int32 number) {
          appendedNumbers[static_cast<std::size_t>(from + i)] = number;
        });
  };
  append(0, 1);
  append(1, kRows / 2 - 1);
  appended.FlushTableTransaction();  // as a long generation does now and then
  append(kRows / 2, kRows - kRows / 2 - 1);
  appended.CommitTableTransaction();
  append(kRows - 1, 1);
  EXPECT_EQ(appendedNumbers, numbers);

  inserted.Close(true, true, true);
  appended.Close(true, true, true);
  for (const TQLXTableFileKind kind : {TQLXTableFileKind::Rows, TQLXTableFileKind::Index}) {
    const std::vector<UInt8> expected = FileOf(inserted, kind);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FileOf(appended, kind), expected) << static_cast<int>(kind);
  }
}

// The work of a batch grows with its rows alone: what each row costs in
// heap allocations is no more for 4n rows than for n.
TEST_F(ResultAppendTest, EachAppendedRowCostsTheSameAllocationsWhateverTheBatch) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizer";
  constexpr Int32 kRows = 400;
  auto allocationsOf = [this](const std::string& name, Int32 rows) {
    TQLXTableManager& m = CreateResult(name);
    Image image(m);
    m.BeginTableTransaction();
    const long before = heapAllocations.load();
    m.AppendResultRows(
        rows,
        [&](Int32 i) -> TQLXRowValues& {
          Fill(*image.values, i);
          return *image.values;
        },
        [](Int32, Int32) {});
    const long counted = heapAllocations.load() - before;
    m.CommitTableTransaction();
    return counted;
  };
  const long small = allocationsOf("R1", kRows);
  const long large = allocationsOf("R2", 4 * kRows);
  // One cache block per row, and the index pages its keys fill: at 4n no more
  // per row than at n.
  EXPECT_GE(small, kRows);
  EXPECT_LE(large, 4 * small);
}

TEST_F(ResultAppendTest, ATableThatIsNoResultIsRefused) {
  Manager().CreateFiles();
  TQLXTableManager& m = Open();
  Image row(m);
  EXPECT_THROW(m.AppendResultRows(
                   1, [&](Int32) -> TQLXRowValues& { return *row.values; }, [](Int32, Int32) {}),
               EQLXRuntimeError);
  EXPECT_EQ(m.GetLastRowNumber(), 0);
}

}  // namespace
}  // namespace qlx::testing
