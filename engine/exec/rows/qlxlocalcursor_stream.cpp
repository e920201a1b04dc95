// The cursor stream: every live row of a cursor with the names of its
// columns, in blocks, signed with the digest of the engine's signature.
//
//   [Int32 total length of the blocks, prefixes included; optional]
//   block: Int32 n, then n bytes
//     header:  the 16-byte signature digest, Int64 22400
//     columns: Int32 c, then c names (Int32 character count, characters in
//              the session's character set)
//     rows:    whole rows, each the c values' stream form (NULL byte, data);
//              a block ends after the first row that takes it past 65,536
//              bytes, or at the last row. No row block without rows.
//
// The columns are the cursor's columns after the hidden row-id column.
// Loading matches them by name, inserts every row in one bulk change and
// undoes the whole load on any failure; a foreign signature is refused
// before the first insert.
#include "qlxdbhost.h"
#include "qlxdigest.h"
#include "qlxerror.h"
#include "qlxlocalcursor.h"
#include "qlxrow.h"
#include "qlxstorageenv.h"
#include "qlxstream.h"
#include "qlxvtablemgr.h"
#include "qlxlocalcursor_run.h"

namespace qlx {

namespace {

constexpr Int64 kStreamVersion = 22400;
// A row block takes rows while its body is at most this many bytes.
constexpr Int32 kStreamBlockBytes = 65536;
constexpr char kStreamWriteFailed[] = "The stream data could not be written";
constexpr char kStreamTruncated[] = "The stream data is truncated or invalid";

}  // namespace

void TQLXLocalCursor::SaveToStream(TQLXMemoryStream& stream, bool withLength) {
  Run(REQUEST_SAVE_TO_STREAM, [&] {
    TQLXMemoryStream block(CharacterSet());
    block.SetCapacity(kStreamBlockBytes);
    const Int64 start = stream.GetPosition();
    Int32 total = 0;
    auto writeInt32 = [&](Int32 value) {
      if (stream.WriteInt32(value) != 4) RaiseStreamError(kStreamWriteFailed);
    };
    auto flush = [&] {
      const Int32 size = static_cast<Int32>(block.Size());
      writeInt32(size);
      if (size > 0 && block.SaveToStream(stream, size) != size) RaiseStreamError(kStreamWriteFailed);
      block.Clear();
      total += size + 4;
    };
    if (withLength) writeInt32(0);

    const TQLXBytes& digest = manager_.Host().Session().SignatureDigest().Digest();
    block.Write(digest.data(), static_cast<Int32>(digest.size()));
    block.WriteInt64(kStreamVersion);
    flush();

    TQLXColumns& columns = Columns();
    block.WriteInteger(columns.Count() - 1);
    for (Int32 i = 1; i < columns.Count(); ++i) block.WriteString(columns.GetItem(i)->GetName());
    flush();

    // Only live rows: a deleted slot that an unfiltered cursor walks over
    // would otherwise come back as a row where the stream is loaded.
    std::unique_ptr<TQLXCursorRow> row = NewRow(false);
    FirstRow();
    while (SettleOnLiveRow(*row)) {
      TQLXCursorRowValues& values = row->Values();
      for (Int32 i = 1; i < values.Count(); ++i) values.Value(i).SaveToStream(block);
      Next();
      if (block.Size() > kStreamBlockBytes) flush();
    }
    if (block.Size() > 0) flush();

    if (withLength) {
      const Int64 end = stream.GetPosition();
      stream.SetPosition(start);
      try {
        writeInt32(total);
      } catch (...) {
        stream.SetPosition(end);
        throw;
      }
      stream.SetPosition(end);
    }
    SkipRejectedRows(SKIP_IN_PLACE);
  });
}

void TQLXLocalCursor::LoadFromStream(TQLXMemoryStream& stream, Int32 length) {
  Run(REQUEST_LOAD_FROM_STREAM, [&] {
    const Int64 count = length > 0 ? length : stream.GetSize() - stream.GetPosition();
    CheckWritable();
    TQLXMemoryStream block(CharacterSet());
    Int64 consumed = 0;
    // The next block into block; false when none is left. The header and
    // column blocks must be there; a block shorter than its prefix is
    // refused wherever it stands.
    auto readBlock = [&](bool required) {
      Int32 size = 0;
      if (consumed >= count || stream.ReadInt32(size) != 4) {
        if (required) RaiseStreamError(kStreamTruncated);
        return false;
      }
      if (size < 0 || consumed + 4 + size > count) RaiseStreamError(kStreamTruncated);
      block.Clear();
      if (size > 0 && block.LoadFromStream(stream, size) != size) RaiseStreamError(kStreamTruncated);
      block.SetPosition(0);
      block.ClearReadPastEnd();
      consumed += static_cast<Int64>(size) + 4;
      return true;
    };

    readBlock(true);
    if (block.Size() < TQLXDigest::DIGEST_SIZE + 8) RaiseStreamError(kStreamTruncated);
    // The digest of this engine's signature setting, or of its built-in one.
    TQLXDigest digest;
    digest.LoadFromStream(block);
    const bool signed_ = manager_.Host().Session().SignatureMatches(digest);
    if (!signed_) RaiseStreamError("The stream signature is invalid");

    readBlock(true);
    const Int32 columnCount = block.ReadInteger();
    if (block.ReadPastEnd()) RaiseStreamError(kStreamTruncated);
    if (columnCount < 1) RaiseStreamError("The stream column count is invalid");
    std::vector<Int32> targets;
    TQLXColumns& columns = Columns();
    for (Int32 i = 0; i < columnCount; ++i) {
      std::string name;
      try {
        block.ReadString(name);
      } catch (const EQLXException&) {
        RaiseStreamError(kStreamTruncated);
      }
      targets.push_back(columns.FindByName(name, true)->IndexInOwner());
    }

    InBulkChange([&] {
      std::unique_ptr<TQLXCursorRow> row = NewRow(false);
      while (readBlock(false)) {
        while (block.Position() < block.Size()) {
          row->ClearValues();
          TQLXCursorRowValues& values = row->Values();
          try {
            for (const Int32 target : targets) values.Value(target).LoadFromStream(block);
          } catch (const EQLXException&) {
            RaiseStreamError(kStreamTruncated);
          }
          if (block.ReadPastEnd()) RaiseStreamError(kStreamTruncated);
          InsertRow(*row);
        }
      }
      ResyncPosition();
    });
    SkipRejectedRows(SKIP_IN_PLACE);
  });
}

}  // namespace qlx
