// The headers of backup files (".QLXBkp") and update files (".QLXUpd"): the
// stored form a backup is written in and the reader that listings, restores
// and the fuzz target share.
//
// Backup file (little-endian; a string is an Int32 character count and the
// characters, one byte each under the ANSI character set, two (UTF-16)
// under Unicode):
//   Int32 HeaderLength (bytes of what follows up to the first section)
//   16 bytes signature digest; string Description; string DatabaseName;
//   string DatabasePath; Int64 CreatedOn; string CreatedBy;
//   Int32 CompressionLevel; byte IncludesCatalog; Int32 CatalogLength;
//   CatalogLength bytes of catalog stream (it starts with its Int64 version);
//   Int32 NumTables; per table: string Name, UInt32 StructureChecksum,
//   Int64 SectionOffset, Int64 Size.
// Then per table its files as chunk streams (rows, index, BLOB when the
// table has BLOB columns, published updates when it is published): Int32 n
// > 0 and n bytes (raw, or one zlib stream when CompressionLevel > 0), ...,
// Int32 0. The catalog stream is written as the catalog file keeps it in
// memory: not enciphered.
//
// Update file: the same header without IncludesCatalog, the catalog and the
// checksum; per table Name, Int64 SectionOffset, Int64 SectionSize.
//
// The reader treats every file as hostile: every length, count and offset is
// checked against the bytes present before anything is allocated or read.
//
// Thread safety: none needed; pure functions over the caller's streams.
#pragma once

#include <string>
#include <vector>

#include "qlxdatetime.h"
#include "qlxdigest.h"
#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

// A backup or update file names at most this many tables.
constexpr Int32 BACKUP_MAX_TABLES = 4096;

enum class TQLXHeaderKind : Int32 { Backup = 1, Update = 2 };

struct TQLXBackupTableEntry {
  std::string Name;
  UInt32 StructureChecksum = 0;  // backup files only
  Int64 SectionOffset = 0;
  Int64 Size = 0;
};

struct TQLXBackupHeader {
  std::string Description;
  std::string DatabaseName;
  std::string DatabasePath;
  Timestamp CreatedOn;
  std::string CreatedBy;
  Int32 CompressionLevel = 6;
  bool IncludesCatalog = false;
  // The catalog stream's first 8 bytes (a currency); 0 without a catalog.
  Int64 CatalogVersion = 0;
  // Where the catalog stream lies in the file and its length (0 when none).
  Int64 CatalogOffset = 0;
  Int32 CatalogLength = 0;
  std::vector<TQLXBackupTableEntry> Tables;
};

// Writes fields 2 to 13 (everything after HeaderLength) into out, whose
// character set is the engine's. catalog: the catalog stream, or nil.
void WriteBackupHeader(TQLXMemoryStream& out, const TQLXDigest& signature,
                       const TQLXBackupHeader& header, const TQLXMemoryStream* catalog);

// Writes the update file's fields 2 to 10 (everything after HeaderLength).
void WriteUpdateHeader(TQLXMemoryStream& out, const TQLXDigest& signature,
                       const TQLXBackupHeader& header);

// Why a header did not read.
enum class TQLXHeaderError : Int32 { None, Short, Signature };

// Reads the header of a backup or update file from source (positioned
// anywhere; its size is the file's) in the engine's character set. The
// catalog bytes are skipped, only their first 8 read. Answers None with the
// header filled; Short for any header that does not hold together (too few
// bytes, a length, count or offset outside the file, over 4096 tables);
// Signature when the digest differs. Never raises for a bad file; a failing
// read of source passes on.
TQLXHeaderError ReadBackupHeader(TQLXStream& source, TQLXHeaderKind kind, Int32 characterSet,
                                 const TQLXDigest& signature, TQLXBackupHeader& header);

// The bytes all ReadBackupHeader calls of this thread have read from their
// sources (the listing benchmark's and the fuzz target's figure).
Int64 HeaderBytesRead();

}  // namespace qlx
