#include "qlxbackupfile.h"

#include <algorithm>
#include <cstring>

#include "qlxenv.h"

namespace qlx {

namespace {

// A listing reads this much of a header first, enough for the fields before
// the catalog in all but hostile files; when they do not fit, four times as
// much, up to the whole header (bounded by the file's size). The catalog is
// skipped, the table entries read after it.
constexpr Int32 HEADER_PREFIX_BYTES = 1024;
constexpr Int32 DIGEST_BYTES = TQLXDigest::DIGEST_SIZE;

thread_local Int64 headerBytesRead = 0;

// A parse step's answer: the bytes in hand ran out (NeedMore) or the
// header is not one (Bad).
enum class Parse { Ok, NeedMore, Bad };

Int32 CharWidth(Int32 characterSet) {
  return characterSet == CHARSET_UNICODE ? 2 : 1;
}

// Reads a string only when the stream holds all of it.
Parse ReadBoundedString(TQLXMemoryStream& in, Int32 width, std::string& text) {
  if (in.GetRemaining() < 4) return Parse::NeedMore;
  const Int32 start = in.Position();
  const Int32 count = in.ReadInteger();
  if (count < 0) return Parse::Bad;
  if (static_cast<Int64>(count) * width > in.GetRemaining()) {
    in.SetPosition(start);
    return Parse::NeedMore;
  }
  in.SetPosition(start);
  in.ReadString(text);
  return Parse::Ok;
}

bool Fits(TQLXMemoryStream& in, Int32 bytes) {
  return in.GetRemaining() >= bytes;
}

// Reads count bytes at offset of source into a new buffer of the engine's
// character set. REQUIRES: offset + count within source.
bool ReadSpan(TQLXStream& source, Int64 offset, Int32 count, TQLXMemoryStream& out) {
  out.SetSize(count);
  out.SetPosition(0);
  source.SetPosition(offset);
  const Int32 got = source.Read(out.Memory(), count);
  headerBytesRead += std::max(got, 0);
  return got == count;
}

// Fields 2 to 10 from the front of the header proper.
Parse ParseFront(TQLXMemoryStream& in, TQLXHeaderKind kind, Int32 width,
                 const TQLXDigest& signature, TQLXBackupHeader& header, bool& signatureOk) {
  if (!Fits(in, DIGEST_BYTES)) return Parse::NeedMore;
  const TQLXBytes& expected = signature.Digest();
  signatureOk = expected.size() == static_cast<std::size_t>(DIGEST_BYTES) &&
                std::memcmp(in.Memory(), expected.data(), DIGEST_BYTES) == 0;
  if (!signatureOk) return Parse::Bad;
  in.SetPosition(DIGEST_BYTES);
  for (std::string* text : {&header.Description, &header.DatabaseName, &header.DatabasePath}) {
    if (Parse p = ReadBoundedString(in, width, *text); p != Parse::Ok) return p;
  }
  if (!Fits(in, 8)) return Parse::NeedMore;
  header.CreatedOn = Timestamp(in.ReadInt64());
  if (Parse p = ReadBoundedString(in, width, header.CreatedBy); p != Parse::Ok) return p;
  if (!Fits(in, 4)) return Parse::NeedMore;
  header.CompressionLevel = in.ReadInteger();
  if (kind == TQLXHeaderKind::Backup) {
    if (!Fits(in, 5)) return Parse::NeedMore;
    header.IncludesCatalog = in.ReadBoolean();
    header.CatalogLength = in.ReadInteger();
    if (header.CatalogLength < 0) return Parse::Bad;
  }
  return Parse::Ok;
}

// NumTables and the entries; every entry must lie within the bytes in hand.
bool ParseTables(TQLXMemoryStream& in, TQLXHeaderKind kind, Int32 width, Int64 firstSection,
                 Int64 fileSize, TQLXBackupHeader& header) {
  if (!Fits(in, 4)) return false;
  const Int32 count = in.ReadInteger();
  if (count < 0 || count > BACKUP_MAX_TABLES) return false;
  const Int32 fixed = kind == TQLXHeaderKind::Backup ? 20 : 16;
  // Each entry takes at least its name's count and its fixed fields.
  if (static_cast<Int64>(count) * (4 + fixed) > in.GetRemaining()) return false;
  header.Tables.resize(static_cast<std::size_t>(count));
  for (TQLXBackupTableEntry& entry : header.Tables) {
    if (ReadBoundedString(in, width, entry.Name) != Parse::Ok || !Fits(in, fixed)) return false;
    if (kind == TQLXHeaderKind::Backup) entry.StructureChecksum = in.ReadCardinal();
    entry.SectionOffset = in.ReadInt64();
    entry.Size = in.ReadInt64();
    const Int64 lowest = kind == TQLXHeaderKind::Backup ? firstSection : 0;
    if (entry.SectionOffset < lowest || entry.SectionOffset > fileSize || entry.Size < 0)
      return false;
  }
  return true;
}

}  // namespace

namespace {

// The fields both kinds of header begin with: signature to CompressionLevel.
void WriteHeaderFront(TQLXMemoryStream& out, const TQLXDigest& signature,
                      const TQLXBackupHeader& header) {
  signature.SaveToStream(out);
  out.WriteString(header.Description);
  out.WriteString(header.DatabaseName);
  out.WriteString(header.DatabasePath);
  out.WriteInt64(header.CreatedOn.Value);
  out.WriteString(header.CreatedBy);
  out.WriteInteger(header.CompressionLevel);
}

}  // namespace

void WriteUpdateHeader(TQLXMemoryStream& out, const TQLXDigest& signature,
                       const TQLXBackupHeader& header) {
  WriteHeaderFront(out, signature, header);
  out.WriteInteger(static_cast<Int32>(header.Tables.size()));
  for (const TQLXBackupTableEntry& entry : header.Tables) {
    out.WriteString(entry.Name);
    out.WriteInt64(entry.SectionOffset);
    out.WriteInt64(entry.Size);
  }
}

void WriteBackupHeader(TQLXMemoryStream& out, const TQLXDigest& signature,
                       const TQLXBackupHeader& header, const TQLXMemoryStream* catalog) {
  WriteHeaderFront(out, signature, header);
  out.WriteBoolean(header.IncludesCatalog);
  const Int32 catalogLength = catalog ? catalog->Size() : 0;
  out.WriteInteger(catalogLength);
  if (catalogLength > 0) out.Write(catalog->Memory(), catalogLength);
  out.WriteInteger(static_cast<Int32>(header.Tables.size()));
  for (const TQLXBackupTableEntry& entry : header.Tables) {
    out.WriteString(entry.Name);
    out.WriteCardinal(entry.StructureChecksum);
    out.WriteInt64(entry.SectionOffset);
    out.WriteInt64(entry.Size);
  }
}

TQLXHeaderError ReadBackupHeader(TQLXStream& source, TQLXHeaderKind kind, Int32 characterSet,
                                 const TQLXDigest& signature, TQLXBackupHeader& header) {
  header = TQLXBackupHeader();
  const Int32 width = CharWidth(characterSet);
  const Int64 fileSize = source.GetSize();
  if (fileSize < 4) return TQLXHeaderError::Short;
  TQLXMemoryStream lengthBytes(-1);
  if (!ReadSpan(source, 0, 4, lengthBytes)) return TQLXHeaderError::Short;
  const Int32 headerLength = lengthBytes.ReadInteger();
  if (headerLength < DIGEST_BYTES || headerLength > fileSize - 4) return TQLXHeaderError::Short;

  TQLXMemoryStream front(characterSet);
  Int32 frontLength = std::min(headerLength, HEADER_PREFIX_BYTES);
  bool signatureOk = false;
  while (true) {
    if (!ReadSpan(source, 4, frontLength, front)) return TQLXHeaderError::Short;
    header = TQLXBackupHeader();
    const Parse p = ParseFront(front, kind, width, signature, header, signatureOk);
    if (!signatureOk) return TQLXHeaderError::Signature;
    if (p == Parse::Ok) break;
    if (p == Parse::Bad || frontLength == headerLength) return TQLXHeaderError::Short;
    frontLength = static_cast<Int32>(std::min<Int64>(headerLength, Int64{frontLength} * 4));
  }

  // The catalog: its version from its first 8 bytes, the rest skipped.
  const Int32 catalogStart = front.Position();
  if (header.CatalogLength > headerLength - catalogStart) return TQLXHeaderError::Short;
  header.CatalogOffset = 4 + static_cast<Int64>(catalogStart);
  if (header.IncludesCatalog && header.CatalogLength >= 8) {
    if (Fits(front, 8)) {
      header.CatalogVersion = front.ReadCurrency();
    } else {
      TQLXMemoryStream version(-1);
      if (!ReadSpan(source, header.CatalogOffset, 8, version)) return TQLXHeaderError::Short;
      header.CatalogVersion = version.ReadCurrency();
    }
  }

  const Int32 tailStart = catalogStart + header.CatalogLength;
  TQLXMemoryStream tailBuffer(characterSet);
  TQLXMemoryStream* tail = &front;
  if (tailStart <= front.Size() && front.Size() == headerLength) {
    front.SetPosition(tailStart);
  } else {
    if (!ReadSpan(source, 4 + static_cast<Int64>(tailStart), headerLength - tailStart,
                  tailBuffer))
      return TQLXHeaderError::Short;
    tail = &tailBuffer;
  }
  if (!ParseTables(*tail, kind, width, 4 + static_cast<Int64>(headerLength), fileSize, header))
    return TQLXHeaderError::Short;
  return TQLXHeaderError::None;
}

Int64 HeaderBytesRead() {
  return headerBytesRead;
}

}  // namespace qlx
