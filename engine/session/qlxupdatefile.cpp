/*
 * Reads one length-prefixed change record from a section, holding the length against the section,
 * the file and the cap before a buffer is sized by it, and inflates it when the level asks for
 * that. Calling it again with the same remaining and consumed walks on through the section.
 */
#include "qlxupdatefile.h"

#include "qlxerror.h"

namespace qlx {

TQLXUpdateRecordError ReadUpdateRecord(TQLXStream& source, Int64& remaining, Int32 level,
                                       TQLXCompressionManager& inflater,
                                       TQLXMemoryStream& scratch, TQLXMemoryStream& record,
                                       Int64& consumed) {
  record.SetSize(0);
  if (remaining < 4) return TQLXUpdateRecordError::Short;
  UInt8 lengthBytes[4] = {};
  if (source.Read(lengthBytes, 4) != 4) return TQLXUpdateRecordError::Short;
  // The lowest byte comes first: the hex bytes 10 01 00 00 give 272. A set top bit makes the
  // length negative.
  const Int32 length = static_cast<Int32>(static_cast<UInt32>(lengthBytes[0]) |
                                          (static_cast<UInt32>(lengthBytes[1]) << 8) |
                                          (static_cast<UInt32>(lengthBytes[2]) << 16) |
                                          (static_cast<UInt32>(lengthBytes[3]) << 24));
  remaining -= 4;
  consumed += 4;
  if (length < 0) return TQLXUpdateRecordError::Corrupt;
  if (length > UPDATE_RECORD_MAX_BYTES) return TQLXUpdateRecordError::TooLarge;
  if (length > remaining || length > source.GetSize() - source.GetPosition())
    return TQLXUpdateRecordError::Short;
  // At level 0 the bytes go straight into record; otherwise scratch keeps the input apart from the
  // inflated output.
  TQLXMemoryStream& stored = level > 0 ? scratch : record;
  stored.SetSize(length);
  stored.SetPosition(0);
  if (length > 0 && source.Read(stored.Memory(), length) != length)
    return TQLXUpdateRecordError::Short;
  remaining -= length;
  consumed += length;
  if (level > 0 && length > 0) {
    record.SetSize(0);
    record.SetPosition(0);
    try {
      inflater.Decompress(stored, record, UPDATE_RECORD_MAX_BYTES);
    } catch (const EQLXException&) {
      record.SetSize(0);
      return TQLXUpdateRecordError::Corrupt;
    }
  }
  record.SetPosition(0);
  return TQLXUpdateRecordError::None;
}

}  // namespace qlx
