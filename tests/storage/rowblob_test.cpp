// BLOB values through the row writes: stored with the row they belong to,
// written into a new chain on update (the old one freed once the row is
// written), given up by a recycled row slot, and never shared between two
// rows when a stored row is copied.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

// "B" (row id, Integer "N", CLOB "C"), its hidden primary key, open.
class RowBlobTest : public ::testing::TestWithParam<Int32> {
 protected:
  void SetUp() override {
    table = fixture.AddTable("B", {{"N", DT_INTEGER}, {"C", DT_BLOB, ST_CLOB}});
    table_test::TableTree::Column(*table, "C")->SetCompression(GetParam());
    TableManagerFixture::Reshaped(*table);
    fixture.Manager(*table).CreateFiles();
    m = &fixture.Open(*table);
    buffer = m->NewRowBuffer();
    values = NewValues(*buffer);
  }
  void TearDown() override { values->SetRow(nullptr); }

  std::unique_ptr<TQLXRowsetRowValues> NewValues(TQLXRowsetRow& row) {
    auto made = TQLXRowValues::Create<TQLXRowsetRowValues>(m->GetRowsFile()->CharacterSet(),
                                                           table->Columns(), *m);
    made->SetRow(&row);
    return made;
  }

  TableManagerFixture::StoredRow Insert(Int32 n, const std::string& text) {
    values->SetAllNull();
    values->Value(1).SetAsInteger(n);
    values->Value(2).SetAsString(text);
    TableManagerFixture::StoredRow row;
    m->InsertRow(*values, row.number, row.version, row.updateCount, false);
    return row;
  }
  // Sets only the columns given (n < 0: N untouched) on the stored row.
  void Update(TableManagerFixture::StoredRow& row, Int32 n, const std::string* text) {
    m->CheckRow(row.number, row.version, row.updateCount, true, false);
    values->Assign(m->RowsetNavigator().CurrentValues());
    values->ClearModified();
    if (n >= 0) values->Value(1).SetAsInteger(n);
    if (text != nullptr) values->Value(2).SetAsString(*text);
    m->UpdateRow(*values, row.number, row.version, row.updateCount);
  }
  void Delete(const TableManagerFixture::StoredRow& row) {
    m->CheckRow(row.number, row.version, row.updateCount, true, false);
    Int32 updateCount = 0;
    m->DeleteRow(m->RowsetNavigator().CurrentValues(), row.number, row.version, updateCount);
  }

  // The stored row's text and the first block of its chain, read afresh.
  std::pair<std::string, Int32> Stored(Int32 rowNumber) {
    std::unique_ptr<TQLXRowsetRow> read = m->NewRowBuffer();
    EXPECT_TRUE(m->ReadRow(rowNumber, *read));
    auto stored = NewValues(*read);
    std::pair<std::string, Int32> result{stored->Value(2).GetAsString(),
                                         stored->Value(2).GetBlobBlock()};
    stored->SetRow(nullptr);
    return result;
  }

  TableManagerFixture fixture;
  TQLXBaseTable* table = nullptr;
  TQLXTableManager* m = nullptr;
  std::unique_ptr<TQLXRowsetRow> buffer;
  std::unique_ptr<TQLXRowsetRowValues> values;
};

std::string Long(char c) { return std::string(5000, c) + "end"; }

TEST_P(RowBlobTest, ValuesAreStoredReplacedAndGivenUpWithTheirRows) {
  TQLXBlobManager& blobs = *m->GetBlobFile();
  auto first = Insert(1, Long('a'));
  auto second = Insert(2, "beta");
  EXPECT_EQ(Stored(first.number).first, Long('a'));
  EXPECT_EQ(Stored(second.number).first, "beta");
  const Int32 firstChain = Stored(first.number).second;
  const Int32 secondChain = Stored(second.number).second;
  EXPECT_GT(secondChain, 0);

  // An update writes a new chain; the old one is free once the row is.
  const std::string shorter = "gamma";
  Update(first, -1, &shorter);
  EXPECT_EQ(Stored(first.number).first, shorter);
  EXPECT_NE(Stored(first.number).second, firstChain);
  EXPECT_EQ(blobs.Header().FreeListHead, firstChain);
  Update(second, 20, nullptr);  // the text is not touched
  EXPECT_EQ(Stored(second.number), std::make_pair(std::string("beta"), secondChain));

  // The reopened table reads what was written.
  m->ReloadFiles();
  EXPECT_EQ(Stored(first.number).first, shorter);

  // A new row in the deleted row's slot has a chain of its own; the deleted
  // row's goes to the free list with the new row's write.
  Delete(second);
  auto third = Insert(3, Long('d'));
  EXPECT_EQ(third.number, second.number);
  EXPECT_EQ(Stored(third.number).first, Long('d'));
  EXPECT_NE(Stored(third.number).second, secondChain);
  EXPECT_EQ(blobs.Header().FreeListHead, secondChain);
  EXPECT_EQ(Stored(first.number).first, shorter);

  // Values growing and shrinking in turn reuse the freed blocks: the file
  // stops growing.
  Int32 blocks = 0;
  for (Int32 round = 0; round < 12; ++round) {
    const std::string text = round % 2 == 0 ? Long(static_cast<char>('e' + round)) : "short";
    Update(third, -1, &text);
    EXPECT_EQ(Stored(third.number).first, text);
    if (round == 3) blocks = blobs.GetBlockCount();
  }
  EXPECT_EQ(blobs.GetBlockCount(), blocks);
}

TEST_P(RowBlobTest, ACopyOfAStoredRowGetsAChainOfItsOwn) {
  auto original = Insert(1, Long('x'));
  std::unique_ptr<TQLXRowsetRow> read = m->NewRowBuffer();
  ASSERT_TRUE(m->ReadRow(original.number, *read));
  auto copy = NewValues(*read);
  copy->Value(1).SetAsInteger(2);
  TableManagerFixture::StoredRow copied;
  m->InsertRow(*copy, copied.number, copied.version, copied.updateCount, false);
  copy->SetRow(nullptr);

  EXPECT_NE(Stored(copied.number).second, Stored(original.number).second);
  EXPECT_EQ(Stored(copied.number).first, Long('x'));
  const std::string changed = "changed";
  Update(copied, -1, &changed);
  EXPECT_EQ(Stored(copied.number).first, changed);
  EXPECT_EQ(Stored(original.number).first, Long('x'));
}

// A table held exclusively writes when its cache is full: rows that reach
// the file must not refer to BLOB blocks that have not. Rows with a value now
// and then fill the rows cache while the BLOB cache has room; a read of a row
// stored before then makes room by writing.
TEST(RowBlobExclusiveTest, RowsEvictedFromTheCacheAreWrittenAfterTheirValues) {
  TableManagerFixture fixture;
  TQLXBaseTable* table = fixture.AddTable("B", {{"N", DT_INTEGER}, {"C", DT_BLOB, ST_CLOB}});
  fixture.Manager(*table).CreateFiles();
  const auto insert = [&](TQLXTableManager& m, Int32 from, Int32 to) {
    std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                             table->Columns(), m);
    values->SetRow(buffer.get());
    for (Int32 n = from; n <= to; ++n) {
      values->SetAllNull();
      values->Value(1).SetAsInteger(n);
      if (n % 50 == 1) values->Value(2).SetAsString("value of row " + std::to_string(n));
      TableManagerFixture::StoredRow row;
      m.InsertRow(*values, row.number, row.version, row.updateCount, false);
    }
    values->SetRow(nullptr);
  };
  insert(fixture.Open(*table), 1, 2);
  fixture.registry.CloseAll();
  fixture.files.plan.events.clear();

  TQLXTableManager& m = fixture.Open(*table, TQLXConfigLockType::Exclusive);
  insert(m, 3, m.GetRowsFile()->Capacity() * 2);
  std::unique_ptr<TQLXRowsetRow> read = m.NewRowBuffer();
  ASSERT_TRUE(m.ReadRow(1, *read));

  const std::string rowsFile = fixture.FileName(*table, TQLXTableFileKind::Rows);
  const std::string blobFile = fixture.FileName(*table, TQLXTableFileKind::Blob);
  bool blobsWritten = false;
  bool rowsWritten = false;
  for (const FileEvent& e : fixture.files.plan.Of(FileEvent::Write)) {
    if (e.file == blobFile && e.offset >= m.GetBlobFile()->GetDataStart()) blobsWritten = true;
    if (e.file == rowsFile && e.offset >= m.GetRowsFile()->GetDataStart()) {
      rowsWritten = true;
      EXPECT_TRUE(blobsWritten) << "rows written at " << e.offset << " before any BLOB block";
      break;
    }
  }
  EXPECT_TRUE(rowsWritten);
}

INSTANTIATE_TEST_SUITE_P(Compression, RowBlobTest, ::testing::Values(0, 6),
                         [](const ::testing::TestParamInfo<Int32>& info) {
                           return info.param == 0 ? std::string("Stored")
                                                  : std::string("Compressed");
                         });

}  // namespace
}  // namespace qlx::testing
