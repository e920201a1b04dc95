// Update files (".QLXUpd"): the bounded reader of one record of a table's
// section. The header's writer and reader are WriteUpdateHeader and
// ReadBackupHeader with TQLXHeaderKind::Update (qlxbackupfile.h).
//
// Update file (little-endian; strings as in qlxbackupfile.h):
//   Int32 HeaderLength (bytes of what follows up to the first section)
//   16 bytes signature digest; string Description; string DatabaseName;
//   string DatabasePath; Int64 CreatedOn (the last record's time stamp);
//   string CreatedBy; Int32 CompressionLevel; Int32 NumTables; per table:
//   string Name, Int64 SectionOffset (absolute), Int64 SectionSize.
// Then per table in header order its section: the change records of its
// log, each as Int32 n and n bytes (the record itself at CompressionLevel 0
// or below, else the record compressed on its own as one zlib stream). The
// section size bounds the section; there is no end marker.
//
// The reader treats every file as hostile: a record length is checked
// against the bytes its section still holds, the file's bytes and the
// record cap before anything is sized by it, and inflation stops at the cap.
//
// Thread safety: none needed; pure functions over the caller's streams.
#pragma once

#include "qlxbackupfile.h"
#include "qlxcompressmgr.h"
#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

// No record of an update file, stored or inflated, is larger.
constexpr Int32 UPDATE_RECORD_MAX_BYTES = 64 * 1024 * 1024;

// Why a record did not read.
enum class TQLXUpdateRecordError : Int32 { None, Short, TooLarge, Corrupt };

// Reads the record at source's position: its Int32 length and its bytes,
// which must lie within remaining (the section's bytes still unread) and the
// file; inflated when level is above 0. record holds the record, position
// 0; remaining and consumed fall and grow by the bytes read. Never raises
// for a bad file (Corrupt: the record does not inflate); a failing read of
// source passes on.
TQLXUpdateRecordError ReadUpdateRecord(TQLXStream& source, Int64& remaining, Int32 level,
                                       TQLXCompressionManager& inflater,
                                       TQLXMemoryStream& scratch, TQLXMemoryStream& record,
                                       Int64& consumed);

}  // namespace qlx
