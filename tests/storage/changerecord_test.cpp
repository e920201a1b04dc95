// Change records of a published table (written by the row writes, read back
// from the log), BLOB values through compression, and hostile records and
// compressed data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qlxcolumn.h"
#include "qlxerrorcodes.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

using table_test::TableTree;
using Bytes = std::vector<UInt8>;

// A record's expected bytes, field by field (ANSI database).
struct RecordBytes {
  Bytes bytes;
  RecordBytes& Byte(UInt8 value) {
    bytes.push_back(value);
    return *this;
  }
  RecordBytes& I32(Int32 value) {
    for (Int32 i = 0; i < 4; ++i) Byte(static_cast<UInt8>(static_cast<UInt32>(value) >> (8 * i)));
    return *this;
  }
  RecordBytes& I64(Int64 value) {
    for (Int32 i = 0; i < 8; ++i) Byte(static_cast<UInt8>(static_cast<UInt64>(value) >> (8 * i)));
    return *this;
  }
  RecordBytes& Text(const std::string& text) {
    I32(static_cast<Int32>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // Entries: column name, data type, subtype, then the value (NULL flag 0
  // and the datum, or NULL flag 1 alone).
  RecordBytes& Integer(const std::string& name, Int32 value) {
    return Text(name).I32(DT_INTEGER).I32(ST_NONE).Byte(0).I32(value);
  }
  RecordBytes& VarChar(const std::string& name, const std::string& value) {
    return Text(name).I32(DT_CHAR).I32(ST_NONE).Byte(0).Text(value);
  }
  RecordBytes& NullInteger(const std::string& name) {
    return Text(name).I32(DT_INTEGER).I32(ST_NONE).Byte(1);
  }
};

Bytes Contents(TQLXMemoryStream& stream) {
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

void Fill(TQLXMemoryStream& stream, const Bytes& bytes) {
  stream.SetSize(0);
  stream.Write(bytes.data(), static_cast<Int32>(bytes.size()));
  stream.SetPosition(0);
}

class ChangeRecordTest : public ::testing::Test, public TableManagerFixture {
 protected:
  ~ChangeRecordTest() override {
    if (values_) values_->SetRow(nullptr);
  }

  // "P" (row id, Integer "K" primary key, VarChar(8) "V", Integer "W", and a
  // BLOB "B" when withBlob), published, open.
  TQLXTableManager& CreatePublished(Int32 publishValue, Int32 compression, bool withBlob = false) {
    std::unique_ptr<TQLXBaseTable> t(
        static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
    t->SetName("P");
    t->AddRowIDColumn();
    TableTree::AddColumn(*t, {"K", DT_INTEGER});
    TableTree::AddColumn(*t, {"V", DT_CHAR, ST_NONE, 8});
    TableTree::AddColumn(*t, {"W", DT_INTEGER});
    if (withBlob) TableTree::AddColumn(*t, {"B", DT_BLOB})->SetCompression(6);
    TableTree::AddKey(*t, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"K"});
    t->SetPublished(true);
    t->SetPublishValue(publishValue);
    t->SetPublishCompression(compression);
    t->SetLockNumber(tree.catalog.NextTableNumber());
    tree.Schema().BaseTables().Add(t.get());
    published_ = t.release();
    Reshaped(*published_);
    Manager(*published_).CreateFiles();
    m_ = &Open(*published_);
    buffer_ = m_->NewRowBuffer();
    values_ = TQLXRowValues::Create<TQLXRowsetRowValues>(m_->GetRowsFile()->CharacterSet(),
                                                         published_->Columns(), *m_);
    values_->SetRow(buffer_.get());
    values_->SetAllNull();
    return *m_;
  }

  // The row writes as a cursor makes them, on the one row of the test.
  void Insert(Int32 k, const std::string& v) {
    values_->SetAllNull();
    values_->Value(1).SetAsInteger(k);
    values_->Value(2).SetAsString(v);
    m_->InsertRow(*values_, row_.number, row_.version, row_.updateCount, false);
  }
  void Update(Int32 k, const std::string& v) {
    m_->CheckRow(row_.number, row_.version, row_.updateCount, true, false);
    values_->Assign(m_->RowsetNavigator().CurrentValues());
    values_->ClearModified();
    values_->Value(1).SetAsInteger(k);
    values_->Value(2).SetAsString(v);
    m_->UpdateRow(*values_, row_.number, row_.version, row_.updateCount);
  }
  void Delete() {
    m_->CheckRow(row_.number, row_.version, row_.updateCount, true, false);
    Int32 updateCount = 0;
    m_->DeleteRow(m_->RowsetNavigator().CurrentValues(), row_.number, row_.version, updateCount);
  }
  Int64 LastSequence() { return m_->GetPublishFile()->LastSequence(); }

  // Every entry of the log, in order, decompressed when compressed.
  std::vector<Bytes> LogEntries(bool compressed) {
    std::vector<Bytes> entries;
    TQLXMemoryStream entry(CHARSET_ANSI);
    Int32 block = 1;
    while (block <= m_->GetPublishFile()->GetBlockCount()) {
      m_->ReadPublishedUpdate(block, entry, compressed);
      entries.push_back(Contents(entry));
    }
    return entries;
  }

  // Runs insert (1, "ab"), update to (5, "xyz"), delete; answers the
  // sequences of the three records.
  std::vector<Int64> InsertUpdateDelete() {
    std::vector<Int64> sequences;
    Insert(1, "ab");
    sequences.push_back(LastSequence());
    Update(5, "xyz");
    sequences.push_back(LastSequence());
    Delete();
    sequences.push_back(LastSequence());
    return sequences;
  }

  RecordBytes Head(Int32 operation, Int64 sequence) {
    RecordBytes record;
    record.I32(1).Text(published_->PublishID()).I32(operation).I64(sequence);
    return record;
  }

  TQLXBaseTable* published_ = nullptr;
  TQLXTableManager* m_ = nullptr;
  std::unique_ptr<TQLXRowsetRow> buffer_;
  std::unique_ptr<TQLXRowsetRowValues> values_;
  StoredRow row_;
};

// PublishValue 0: only the modified columns; the update's key is the stored
// one (1), not the new one (5); the delete carries the key alone.
TEST_F(ChangeRecordTest, PublishValueZeroLogsChangedColumnsOnly) {
  CreatePublished(0, 0);
  const std::vector<Int64> sequences = InsertUpdateDelete();
  EXPECT_LT(sequences[0], sequences[1]);
  EXPECT_LT(sequences[1], sequences[2]);

  const std::vector<Bytes> expected = {
      Head(1, sequences[0]).I32(2).Integer("K", 1).VarChar("V", "ab").bytes,
      Head(2, sequences[1]).I32(1).Integer("K", 1).I32(2).Integer("K", 5).VarChar("V", "xyz").bytes,
      Head(3, sequences[2]).I32(1).Integer("K", 5).bytes,
  };
  EXPECT_EQ(LogEntries(false), expected);
}

// PublishValue 1: every column but the hidden row id, NULLs included.
TEST_F(ChangeRecordTest, PublishValueOneLogsEveryVisibleColumn) {
  CreatePublished(1, 0);
  const std::vector<Int64> sequences = InsertUpdateDelete();
  const std::vector<Bytes> expected = {
      Head(1, sequences[0]).I32(3).Integer("K", 1).VarChar("V", "ab").NullInteger("W").bytes,
      Head(2, sequences[1])
          .I32(1)
          .Integer("K", 1)
          .I32(3)
          .Integer("K", 5)
          .VarChar("V", "xyz")
          .NullInteger("W")
          .bytes,
      Head(3, sequences[2]).I32(1).Integer("K", 5).bytes,
  };
  EXPECT_EQ(LogEntries(false), expected);
}

TEST_F(ChangeRecordTest, UpdateThatChangesNothingWritesNoRecord) {
  CreatePublished(1, 0);
  Insert(1, "ab");
  Update(1, "ab");
  EXPECT_EQ(LogEntries(false).size(), 1u);
  Update(1, "abc");
  EXPECT_EQ(LogEntries(false).size(), 2u);
}

// Compressed at level 6, the entry is a zlib stream that reads back as the
// very record and parses field by field; loaded identifiers come first.
TEST_F(ChangeRecordTest, CompressedRecordRoundTrips) {
  CreatePublished(0, 6);
  m_->SetLoadedPublishIDs({"X1", "Y2"});
  Insert(1, "ab");
  const Int64 sequence = LastSequence();
  m_->SetLoadedPublishIDs({});

  const std::vector<Bytes> raw = LogEntries(false);
  ASSERT_EQ(raw.size(), 1u);
  ASSERT_GE(raw[0].size(), 2u);
  EXPECT_EQ(raw[0][0], 0x78);  // zlib header

  const Bytes expected = RecordBytes()
                             .I32(3)
                             .Text("X1")
                             .Text("Y2")
                             .Text(published_->PublishID())
                             .I32(1)
                             .I64(sequence)
                             .I32(2)
                             .Integer("K", 1)
                             .VarChar("V", "ab")
                             .bytes;
  const std::vector<Bytes> entries = LogEntries(true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], expected);

  TQLXMemoryStream stream(CHARSET_ANSI);
  Fill(stream, entries[0]);
  TQLXChangeRecord record;
  m_->ReadChangeRecord(stream, record);
  EXPECT_EQ(record.Identifiers, (std::vector<std::string>{"X1", "Y2", published_->PublishID()}));
  EXPECT_EQ(record.Operation, 1);
  EXPECT_EQ(record.Sequence, sequence);
  EXPECT_TRUE(record.KeyColumns.empty());
  ASSERT_EQ(record.Columns.size(), 2u);
  EXPECT_EQ(record.Columns[0].Name, "K");
  EXPECT_EQ(record.Columns[0].Value->GetAsInteger(), 1);
  EXPECT_EQ(record.Columns[1].Name, "V");
  EXPECT_EQ(record.Columns[1].DataType, DT_CHAR);
  EXPECT_EQ(record.Columns[1].Value->GetAsString(), "ab");
}

// A cut or forged record is 601 and leaves the record empty; no count or
// length sizes anything before it is checked against the bytes left.
TEST_F(ChangeRecordTest, HostileRecordsAreCorruptNotCrashes) {
  CreatePublished(0, 0);
  const Bytes good =
      Head(2, 77).I32(1).Integer("K", 1).I32(2).Integer("K", 5).VarChar("V", "xyz").bytes;
  TQLXMemoryStream stream(CHARSET_ANSI);
  TQLXChangeRecord record;
  Fill(stream, good);
  m_->ReadChangeRecord(stream, record);
  ASSERT_EQ(record.Columns.size(), 2u);

  const auto corruptWith = [&](const Bytes& bytes) {
    Fill(stream, bytes);
    const Int32 code = ErrorOf([&] { m_->ReadChangeRecord(stream, record); }).first;
    EXPECT_TRUE(record.Identifiers.empty() && record.KeyColumns.empty() && record.Columns.empty());
    return code;
  };
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_EQ(corruptWith(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size))),
              ecFileCorrupt)
        << "cut to " << size;
  }

  const std::string id = published_->PublishID();
  const Int64 idEnd = 4 + 4 + static_cast<Int64>(id.size());
  const Int64 keyCountAt = idEnd + 4 + 8;
  const Int64 keyNameAt = keyCountAt + 4;
  const Int64 columnCountAt = keyNameAt + 4 + 1 + 4 + 4 + 1 + 4;
  const Int64 vLengthAt = static_cast<Int64>(good.size()) - 3 - 4;
  struct Forgery {
    const char* what;
    Int64 at;
    Int32 value;
  };
  const Forgery forgeries[] = {
      {"identifier count huge", 0, 0x7FFFFFFF},
      {"identifier count zero", 0, 0},
      {"identifier count negative", 0, -1},
      {"identifier length huge", 4, 0x7FFFFFFF},
      {"operation unknown", idEnd, 4},
      {"key count huge", keyCountAt, 0x7FFFFFFF},
      {"key count negative", keyCountAt, -5},
      {"key name length huge", keyNameAt, 0x40000000},
      {"key data type unknown", keyNameAt + 4 + 1, 99},
      {"column count huge", columnCountAt, 0x7FFFFFFF},
      {"column count one short", columnCountAt, 1},
      {"value length huge", vLengthAt, 0x7FFFFFF0},
      {"value length negative", vLengthAt, -3},
  };
  for (const Forgery& forgery : forgeries) {
    Bytes bytes = good;
    for (Int32 i = 0; i < 4; ++i) {
      bytes[static_cast<std::size_t>(forgery.at + i)] =
          static_cast<UInt8>(static_cast<UInt32>(forgery.value) >> (8 * i));
    }
    EXPECT_EQ(corruptWith(bytes), ecFileCorrupt) << forgery.what;
  }
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(corruptWith(trailing), ecFileCorrupt);
}

// A log entry read as compressed that does not inflate is 1201, and the
// target holds nothing of it (never a shorter value).
TEST_F(ChangeRecordTest, EntryThatFailsToInflateIsAnError) {
  CreatePublished(0, 6);
  TQLXMemoryStream source(CHARSET_ANSI);
  Bytes text(600, 'a');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<UInt8>('a' + i % 26);
  Fill(source, text);
  m_->AppendPublishedUpdate(source, 6);
  const Bytes zlib = LogEntries(false).at(0);

  const std::vector<Bytes> bad = {
      Bytes(zlib.begin(), zlib.end() - 6),   // cut inside the deflate data
      Bytes(zlib.begin(), zlib.begin() + 1),  // a header byte alone
      Bytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'},
  };
  for (const Bytes& entry : bad) {
    TQLXMemoryStream stored(CHARSET_ANSI);
    Fill(stored, entry);
    m_->AppendPublishedUpdate(stored, 0);
  }
  Int32 block = 1;
  TQLXMemoryStream target(CHARSET_ANSI);
  m_->ReadPublishedUpdate(block, target, true);
  EXPECT_EQ(Contents(target), text);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    Fill(target, Bytes(50, 'z'));
    EXPECT_EQ(ErrorOf([&] { m_->ReadPublishedUpdate(block, target, true); }).first, ecDecompress)
        << "entry " << i;
    EXPECT_EQ(target.Size(), 0) << "entry " << i;
  }
}

// BLOB values: compressed chains round-trip and store fewer bytes; an
// emptied value replaces a chain it had and writes nothing without one; a
// compressed empty chain reads as empty; a chain that does not inflate is
// 1201 with an empty target.
TEST_F(ChangeRecordTest, BlobValuesThroughCompression) {
  CreatePublished(0, 0, true);
  const Bytes value(4000, 'q');
  TQLXMemoryStream stream(CHARSET_ANSI);
  Fill(stream, value);
  Int32 block = 0;
  Int32 size = 0;
  m_->WriteBlob(nullptr, 7, block, size, 6, stream);
  EXPECT_GT(block, 0);
  EXPECT_GT(size, 0);
  EXPECT_LT(size, 4000);
  TQLXMemoryStream back(CHARSET_ANSI);
  m_->ReadBlob(7, block, back, true);
  EXPECT_EQ(Contents(back), value);

  // Emptied once stored: a new empty chain replaces the old one and reads
  // back empty, compressed or not; the old chain stays as it was until the
  // rows are written again, and is free then.
  m_->FlushBuffers(false);
  stream.SetSize(0);
  const Int32 chain = block;
  m_->WriteBlob(nullptr, 7, block, size, 6, stream);
  EXPECT_EQ(size, 0);
  EXPECT_NE(block, chain);
  Fill(back, Bytes(10, 'z'));
  m_->ReadBlob(7, block, back, true);
  EXPECT_EQ(back.Size(), 0);
  m_->ReadBlob(7, chain, back, true);
  EXPECT_EQ(Contents(back), value);
  m_->FlushBuffers(false);
  EXPECT_EQ(m_->GetBlobFile()->Header().FreeListHead, chain);
  // A chain not stored yet is rewritten where it is.
  const Int32 unstored = block;
  Fill(stream, Bytes(3, 'r'));
  m_->WriteBlob(nullptr, 7, block, size, 0, stream);
  m_->WriteBlob(nullptr, 7, block, size, 0, stream);
  EXPECT_NE(block, unstored);
  const Int32 again = block;
  m_->WriteBlob(nullptr, 7, block, size, 0, stream);
  EXPECT_EQ(block, again);
  stream.SetSize(0);

  const Int32 blocksBefore = m_->GetBlobFile()->GetBlockCount();
  Int32 none = 0;
  m_->WriteBlob(nullptr, 8, none, size, 6, stream);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(m_->GetBlobFile()->GetBlockCount(), blocksBefore);

  // Stored plainly, read as compressed: not a zlib stream.
  Fill(stream, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  Int32 plain = 0;
  m_->WriteBlob(nullptr, 9, plain, size, 0, stream);
  Fill(back, Bytes(10, 'z'));
  EXPECT_EQ(ErrorOf([&] { m_->ReadBlob(9, plain, back, true); }).first, ecDecompress);
  EXPECT_EQ(back.Size(), 0);
}

// Row and key reads: rows in primary-key order, a key lookup that copies the
// row, entries tested with their row number, and row numbers outside the file.
TEST_F(ChangeRecordTest, RowAndKeyReadsThroughTheManager) {
  CreatePublished(0, 0);
  std::vector<Int32> numbers;
  for (Int32 k : {3, 1, 2}) {
    Insert(k, "r" + std::to_string(k));
    numbers.push_back(row_.number);
  }
  std::unique_ptr<TQLXRowsetRow> target = m_->NewRowBuffer();
  auto read = TQLXRowValues::Create<TQLXRowsetRowValues>(m_->GetRowsFile()->CharacterSet(),
                                                         published_->Columns(), *m_);
  read->SetRow(target.get());
  const auto readK = [&] {
    read->ResetValues();
    return read->Value(1).GetAsInteger();
  };

  std::vector<Int32> order;
  for (bool more = m_->FetchFirstIndexRow(*target, 0); more; more = m_->FetchNextIndexRow(*target, 0)) {
    order.push_back(readK());
  }
  EXPECT_EQ(order, (std::vector<Int32>{1, 2, 3}));

  EXPECT_FALSE(m_->ReadRow(0, *target));
  EXPECT_FALSE(m_->ReadRow(m_->GetLastRowNumber() + 1, *target));
  ASSERT_TRUE(m_->ReadRow(numbers[0], *target));
  EXPECT_EQ(readK(), 3);

  values_->SetAllNull();
  values_->Value(1).SetAsInteger(2);
  ASSERT_TRUE(m_->FindRowByKey(*target, *values_, true, 0));
  EXPECT_EQ(readK(), 2);
  EXPECT_EQ(read->Value(2).GetAsString(), "r2");
  values_->Value(1).SetAsInteger(9);
  EXPECT_FALSE(m_->FindRowByKey(*target, *values_, true, 0));

  m_->GotoRow(numbers[1]);
  TQLXRowValues& stored = m_->RowsetNavigator().CurrentValues();
  EXPECT_TRUE(m_->HasIndexEntry(stored, numbers[1], 0));
  EXPECT_FALSE(m_->HasIndexEntry(stored, numbers[2], 0));
  read->SetRow(nullptr);
}

}  // namespace
}  // namespace qlx::testing
