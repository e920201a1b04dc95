/*
 * Feeds one fuzz input to ReadBackupHeader and judges the outcome, and builds seed inputs in the
 * same format. RunBackupHeaderInput splits off the mode byte, puts the rest in a memory stream,
 * lets the reader fill a header, then checks how much was read and, for an accepted header, the
 * ranges of its fields. BackupFile writes well-formed inputs through WriteBackupHeader, and
 * BackupHeaderSeeds damages some at fixed byte positions, so those edits depend on the layout that
 * BackupFile produces.
 */
#include "backup_header_target.h"

#include <exception>

#include "qlxbackupfile.h"
#include "qlxenv.h"
#include "qlxerror.h"

namespace qlx {

namespace {

constexpr std::uint8_t kUpdate = 1;
constexpr std::uint8_t kUnicode = 2;
constexpr std::uint8_t kOwnSignature = 4;

TQLXDigest SignatureOf(const std::string& text) {
  TQLXDigest digest;
  digest.DigestString(text);
  return digest;
}

std::vector<std::uint8_t> Bytes(const TQLXMemoryStream& stream) {
  return std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// A whole backup file: the length, the header, then filler for the sections.
std::vector<std::uint8_t> BackupFile(std::uint8_t mode, Int32 tables, Int32 catalogBytes,
                                     Int32 characterSet) {
  TQLXBackupHeader header;
  // Moved in, not assigned from literals (which GCC 12 warns about wrongly).
  header.Description = std::string("daily");
  header.DatabaseName = std::string("D");
  header.DatabasePath = std::string("D");
  header.CreatedBy = std::string("Administrator");
  // The flag and the catalog pointer passed to WriteBackupHeader both follow catalogBytes > 0, so
  // they agree.
  header.IncludesCatalog = catalogBytes > 0;
  TQLXMemoryStream catalog(characterSet);
  if (catalogBytes > 0) {
    catalog.WriteCurrency(20500);
    catalog.SetSize(catalogBytes);
  }
  TQLXMemoryStream proper(characterSet);
  // The sections start after the header; the first pass sizes it.
  for (Int32 i = 0; i < tables; ++i) header.Tables.push_back({std::string(1, 'T').append(std::to_string(i)), 7, 0, 10});
  WriteBackupHeader(proper, SignatureOf("sig"), header, catalogBytes > 0 ? &catalog : nullptr);
  // Offsets count from the length field, not from the mode byte: after a 200-byte header each
  // entry gets 204. The second pass must come out as long as the first, or the offsets no longer
  // point just behind the header.
  for (auto& entry : header.Tables) entry.SectionOffset = 4 + proper.Size();
  proper.Clear();
  WriteBackupHeader(proper, SignatureOf("sig"), header, catalogBytes > 0 ? &catalog : nullptr);
  TQLXMemoryStream file(characterSet);
  file.WriteByte(mode);
  file.WriteInteger(proper.Size());
  file.Write(proper.Memory(), proper.Size());
  for (Int32 i = 0; i < tables; ++i) file.WriteInteger(0);
  return Bytes(file);
}

}  // namespace

TQLXBackupHeaderOutcome RunBackupHeaderInput(const std::uint8_t* data, std::size_t size) {
  TQLXBackupHeaderOutcome outcome;
  if (size == 0) {
    outcome.Report = "empty";
    return outcome;
  }
  const std::uint8_t mode = data[0];
  const Int32 characterSet = (mode & kUnicode) ? CHARSET_UNICODE : CHARSET_ANSI;
  TQLXMemoryStream file(-1);
  file.Write(data + 1, static_cast<Int32>(size - 1));
  TQLXDigest signature = SignatureOf("sig");
  // The signature lies behind the 4-byte length and takes 16 bytes, hence 20. A shorter file is
  // read against the fixed digest instead.
  if ((mode & kOwnSignature) && file.Size() >= 20) {
    file.SetPosition(4);
    signature.LoadFromStream(file);
  }
  const auto kind = (mode & kUpdate) ? TQLXHeaderKind::Update : TQLXHeaderKind::Backup;
  TQLXBackupHeader header;
  TQLXHeaderError result;
  // The counter is not reset for an input, so only its growth during this call is judged.
  const Int64 readBefore = HeaderBytesRead();
  try {
    result = ReadBackupHeader(file, kind, characterSet, signature, header);
  } catch (const std::exception& error) {
    outcome.Crash = true;
    outcome.Report = std::string("the reader raised: ") + error.what();
    return outcome;
  }
  const Int64 fileSize = file.Size();
  // A header whose front outgrows a read is read again four times larger:
  // at most 4/3 of the header, plus the catalog's version and the entries.
  if (HeaderBytesRead() - readBefore > 2 * fileSize + 8) {
    // A 100-byte file allows 208 bytes. Refused headers are held to this too, since the test
    // precedes the switch.
    outcome.Crash = true;
    outcome.Report = "read more bytes than twice the file holds";
    return outcome;
  }
  switch (result) {
    case TQLXHeaderError::Short:
      outcome.Report = "short";
      return outcome;
    case TQLXHeaderError::Signature:
      outcome.Report = "signature";
      return outcome;
    case TQLXHeaderError::None:
      // Only an accepted header reaches the range checks; after a refusal its fields are not
      // looked at.
      break;
  }
  auto crash = [&](const std::string& why) {
    outcome.Crash = true;
    outcome.Report = why;
    return outcome;
  };
  if (header.Tables.size() > static_cast<std::size_t>(BACKUP_MAX_TABLES))
    return crash("more than 4096 tables");
  if (header.CatalogLength < 0 || header.CatalogOffset + header.CatalogLength > fileSize)
    return crash("the catalog lies outside the file");
  for (const TQLXBackupTableEntry& entry : header.Tables)
    if (entry.SectionOffset < 0 || entry.SectionOffset > fileSize || entry.Size < 0)
      return crash("an entry lies outside the file");
  outcome.Report = "ok " + std::to_string(header.Tables.size());
  return outcome;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> BackupHeaderSeeds() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  seeds.push_back({"backup-two-tables", BackupFile(kOwnSignature, 2, 0, CHARSET_ANSI)});
  seeds.push_back({"backup-catalog-unicode",
                   BackupFile(kOwnSignature | kUnicode, 3, 40, CHARSET_UNICODE)});
  std::vector<std::uint8_t> truncated = BackupFile(kOwnSignature, 2, 16, CHARSET_ANSI);
  // The stored header length stays that of the whole file, so the input now ends inside its
  // header.
  truncated.resize(truncated.size() / 2);
  seeds.push_back({"backup-truncated", truncated});
  // NumTables 5,000: the count lies in the header's last part.
  std::vector<std::uint8_t> many = BackupFile(kOwnSignature, 0, 0, CHARSET_ANSI);
  // With no tables there is no filler, so the count is the last four bytes, low byte first: 0x88
  // 0x13 is 0x1388, which is 5000.
  const std::size_t count = many.size() - 4;
  many[count] = 0x88;
  many[count + 1] = 0x13;
  seeds.push_back({"backup-5000-tables", many});
  // A header length past the end, and a negative one.
  std::vector<std::uint8_t> huge = BackupFile(kOwnSignature, 1, 0, CHARSET_ANSI);
  // Byte 0 is the mode, so the length fills bytes 1 to 4 and byte 4 is its highest: 0x7F makes it
  // at least 2,130,706,432. Four bytes of 0xFF, set further down, make it -1.
  huge[4] = 0x7F;
  seeds.push_back({"backup-huge-length", huge});
  huge[4] = 0xFF;
  huge[1] = huge[2] = huge[3] = 0xFF;
  seeds.push_back({"backup-negative-length", huge});
  // A section offset past the end of the file.
  std::vector<std::uint8_t> far = BackupFile(kOwnSignature, 1, 0, CHARSET_ANSI);
  // From the end come 4 bytes of filler, then the entry's last 16 bytes, which start with the
  // 8-byte offset. Its byte 7 is the highest, so 0x40 there makes the offset at least 2^62.
  far[far.size() - 4 - 16 + 7] = 0x40;
  seeds.push_back({"backup-offset-past-end", far});
  return seeds;
}

}  // namespace qlx
