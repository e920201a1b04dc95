/*
 * Reads an update file the way a load does and checks the reader's counters after each record; the
 * builders above it make the seed files. RunUpdateFileInput drops the mode byte, reads the header,
 * then walks each table's section until its byte count is used up. Refusals come back as error
 * codes and end the run with a plain report, while an exception or a broken count is a crash.
 * UpdateFileBytes fills the sections and FileOf puts the header before them, with offsets counted
 * as the reader counts them, without the mode byte.
 */
#include "update_file_target.h"

#include <exception>

#include "qlxcompressmgr.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxtablemgr.h"
#include "qlxupdatefile.h"

namespace qlx {

namespace {

// Both the mask tested in an input's first byte and the whole mode byte FileOf writes.
constexpr std::uint8_t kOwnSignature = 1;

// FileOf signs its headers with this digest, and the reader expects it when an input does not
// supply its own.
TQLXDigest UpdateSignature() {
  TQLXDigest digest;
  digest.DigestString("sig");
  return digest;
}

// An insert change record of one INTEGER column.
TQLXMemoryStream& InsertRecordInto(TQLXMemoryStream& record, Int64 stamp, Int32 id) {
  // The order and widths of these writes are the record's layout. Only stamp and id vary and both
  // have fixed widths, so these records are all of one size, which UpdateFileSeeds relies on to
  // find a length field.
  record.WriteInteger(1);
  record.WriteString(std::string("{publish-id}"));
  record.WriteInteger(1);
  record.WriteInt64(stamp);
  record.WriteInteger(1);
  record.WriteString(std::string("ID"));
  record.WriteInteger(DT_INTEGER);
  record.WriteInteger(0);
  record.WriteByte(0);
  record.WriteInteger(id);
  return record;
}

// The mode byte, the header (its entries' offsets taken as relative to the
// sections) and the sections.
std::vector<std::uint8_t> FileOf(TQLXBackupHeader header, const TQLXMemoryStream& sections) {
  TQLXMemoryStream proper(CHARSET_ANSI);
  // This first write only measures the header. The offsets are then moved by its size plus the 4
  // bytes of its length: with a 100-byte header, offset 0 becomes 104. The second write must come
  // out at the same size, or the offsets would be wrong.
  WriteUpdateHeader(proper, UpdateSignature(), header);
  for (TQLXBackupTableEntry& entry : header.Tables) entry.SectionOffset += 4 + proper.Size();
  proper.Clear();
  WriteUpdateHeader(proper, UpdateSignature(), header);
  TQLXMemoryStream file(CHARSET_ANSI);
  file.WriteByte(kOwnSignature);
  file.WriteInteger(proper.Size());
  file.Write(proper.Memory(), proper.Size());
  file.Write(sections.Memory(), sections.Size());
  return std::vector<std::uint8_t>(file.Memory(), file.Memory() + file.Size());
}

// A whole update file (mode byte first): tables sections of records each.
std::vector<std::uint8_t> UpdateFileBytes(Int32 tables, Int32 records, Int32 level) {
  TQLXCompressionManager compressor;
  TQLXMemoryStream sections(CHARSET_ANSI);
  TQLXBackupHeader header;
  header.DatabaseName = std::string("D");
  header.DatabasePath = std::string("D");
  header.CreatedBy = std::string("Administrator");
  header.CompressionLevel = level;
  for (Int32 t = 0; t < tables; ++t) {
    // The offset is the sections' size so far, relative until FileOf moves it. The size is filled
    // in once the records are written.
    header.Tables.push_back({std::string(1, 'T').append(std::to_string(t)), 0, sections.Size(), 0});
    for (Int32 r = 0; r < records; ++r) {
      TQLXMemoryStream record(CHARSET_ANSI);
      // The stamps interleave across tables: with two tables, T0 gets 1000, 1002, 1004 and T1 gets
      // 1001, 1003, 1005.
      InsertRecordInto(record, 1000 + r * tables + t, r);
      TQLXMemoryStream stored(CHARSET_ANSI);
      if (level > 0) {
        compressor.SetCompressionLevel(level);
        // Writing left the position at the end, so it goes back to the start before the record is
        // compressed.
        record.SetPosition(0);
        compressor.Compress(record, stored);
      } else {
        stored.Write(record.Memory(), record.Size());
      }
      // The length is that of the stored bytes, after any compression.
      sections.WriteInteger(stored.Size());
      sections.Write(stored.Memory(), stored.Size());
    }
    header.Tables.back().Size = sections.Size() - header.Tables.back().SectionOffset;
  }
  return FileOf(header, sections);
}

// The first record length of the first section (4 bytes) set to length.
void SetFirstLength(std::vector<std::uint8_t>& file, std::size_t at, Int32 length) {
  // Lowest byte first: 5000 becomes 88 13 00 00 in hex. The unsigned cast lets a negative length
  // such as -7 keep its bit pattern, F9 FF FF FF.
  for (int i = 0; i < 4; ++i) file[at + i] = std::uint8_t(std::uint32_t(length) >> (8 * i));
}

}  // namespace

TQLXUpdateFileOutcome RunUpdateFileInput(const std::uint8_t* data, std::size_t size) {
  TQLXUpdateFileOutcome outcome;
  // Without this check, reading the mode byte and computing size - 1 would both go wrong.
  if (size == 0) {
    outcome.Report = "empty";
    return outcome;
  }
  TQLXMemoryStream file(-1);
  file.Write(data + 1, static_cast<Int32>(size - 1));
  TQLXDigest signature = UpdateSignature();
  // 20 bytes are the 4 of the header length and the 16 of the signature; a shorter file keeps the
  // default signature.
  if ((data[0] & kOwnSignature) && file.Size() >= 20) {
    file.SetPosition(4);
    signature.LoadFromStream(file);
  }
  auto crash = [&](const std::string& why) {
    outcome.Crash = true;
    outcome.Report = why;
    return outcome;
  };
  try {
    TQLXBackupHeader header;
    switch (ReadBackupHeader(file, TQLXHeaderKind::Update, CHARSET_ANSI, signature, header)) {
      case TQLXHeaderError::Short:
        outcome.Report = "short";
        return outcome;
      case TQLXHeaderError::Signature:
        outcome.Report = "signature";
        return outcome;
      case TQLXHeaderError::None:
        break;
    }
    TQLXCompressionManager inflater;
    TQLXMemoryStream scratch(CHARSET_ANSI);
    TQLXMemoryStream record(CHARSET_ANSI);
    Int64 records = 0;
    for (const TQLXBackupTableEntry& entry : header.Tables) {
      // The loader refuses a section that runs past the file.
      if (entry.Size > file.Size() - entry.SectionOffset) {
        outcome.Report = "short";
        return outcome;
      }
      // ReadUpdateRecord counts remaining down and consumed up, so the two can be checked against
      // each other at the section's end.
      Int64 remaining = entry.Size;
      Int64 consumed = 0;
      file.SetPosition(entry.SectionOffset);
      while (remaining > 0) {
        const Int64 before = remaining;
        const TQLXUpdateRecordError error =
            ReadUpdateRecord(file, remaining, header.CompressionLevel, inflater, scratch, record,
                             consumed);
        // The bounds are checked before the error code, so they hold for refused records too.
        if (remaining < 0 || remaining > before) return crash("the section's count left its bounds");
        if (record.Size() > UPDATE_RECORD_MAX_BYTES) return crash("a record over the cap");
        if (error != TQLXUpdateRecordError::None) {
          outcome.Report = "record " + std::to_string(static_cast<int>(error));
          return outcome;
        }
        // A refused record may have read nothing (fewer bytes left than a
        // length takes); a record read always takes its length's bytes.
        if (remaining == before) return crash("the section did not shrink");
        Int64 stamp = 0;
        ChangeRecordTimestamp(record, stamp);
        // Each record uses up at least one byte, so a higher count means that bytes were read
        // twice.
        if (++records > static_cast<Int64>(size)) return crash("more records than bytes");
      }
      if (consumed != entry.Size) return crash("a section read past its size");
    }
    outcome.Report = "ok " + std::to_string(records);
  } catch (const std::exception& error) {
    // Engine errors land here as well: this reader is to answer with codes, not exceptions.
    return crash(std::string("the reader raised: ") + error.what());
  }
  return outcome;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> UpdateFileSeeds() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  seeds.push_back({"update-two-tables", UpdateFileBytes(2, 3, 0)});
  seeds.push_back({"update-compressed", UpdateFileBytes(2, 3, 6)});
  std::vector<std::uint8_t> truncated = UpdateFileBytes(1, 2, 0);
  // 30 bytes are the mode byte, the header length, the signature and 9 bytes more, so the cut
  // falls after the signature.
  truncated.resize(30);
  seeds.push_back({"update-truncated-header", truncated});
  // NumTables 5,000: the header's last field when there are no tables.
  std::vector<std::uint8_t> many = UpdateFileBytes(0, 0, 0);
  SetFirstLength(many, many.size() - 4, 5000);
  seeds.push_back({"update-5000-tables", many});
  // The first record's length: negative, huge, and over the 64 MB cap.
  const std::vector<std::uint8_t> one = UpdateFileBytes(1, 1, 0);
  // One record: its length field sits before its bytes at the file's end.
  TQLXMemoryStream sample(CHARSET_ANSI);
  // Counted back from the file's end: the record's size, then the 4 bytes of its length.
  const std::size_t lengthAt = one.size() - InsertRecordInto(sample, 1000, 0).Size() - 4;
  for (const auto& [name, length] : {std::pair<const char*, Int32>{"update-negative-length", -7},
                                     {"update-huge-length", 0x7FFFFFF0},
                                     {"update-over-cap", UPDATE_RECORD_MAX_BYTES + 1}}) {
    std::vector<std::uint8_t> bad = one;
    SetFirstLength(bad, lengthAt, length);
    seeds.push_back({name, bad});
  }
  // An inflate bomb: 65 MB of zeros, deflated, as one record at level 9.
  {
    TQLXCompressionManager compressor;
    TQLXMemoryStream zeros(-1), packed(-1);
    zeros.SetSize(UPDATE_RECORD_MAX_BYTES + 1024 * 1024);
    std::fill(zeros.Memory(), zeros.Memory() + zeros.Size(), 0);
    zeros.SetPosition(0);
    compressor.SetCompressionLevel(9);
    compressor.Compress(zeros, packed);
    TQLXBackupHeader header;
    header.CompressionLevel = 9;
    // The size includes the 4-byte length before the packed data. The level above must match the
    // compressor's, as the reader inflates by the header.
    header.Tables.push_back({std::string("T"), 0, 0, 4 + packed.Size()});
    TQLXMemoryStream section(CHARSET_ANSI);
    section.WriteInteger(packed.Size());
    section.Write(packed.Memory(), packed.Size());
    seeds.push_back({"update-inflate-bomb", FileOf(header, section)});
  }
  return seeds;
}

}  // namespace qlx
