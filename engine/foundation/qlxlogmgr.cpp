/*
 * Appends events to a log file used as a ring of equal slots and reads them back. An append takes
 * the transaction lock, re-reads the header to learn the next slot, builds the record in memory,
 * then takes the write lock to store the record and the new header. Reading takes the read lock,
 * refreshes the header and loads runs of slots into a buffer, from the oldest event to the end of
 * the file and then from slot 1. Both paths share nextSlot_ and need the file opened first.
 */
#include "qlxlogmgr.h"

#include <algorithm>
#include <array>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlockmgr.h"
#include "qlxrequest.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Category, RequestCode, ErrorCode, LogTimeStamp, Version, Build, ThreadID,
// SessionID and Encrypted, and the count of each of the eight texts.
constexpr Int32 kFixedRecordBytes = 4 + 4 + 4 + 8 + 8 + 4 + 4 + 4 + 1 + 8 * 4;
constexpr Int32 kHeaderSize = 4;
// One record less than this is the read buffer: 32,256 bytes hold 63 records of 512, and 31,744
// hold 31 of 1,024.
constexpr Int32 kReadBufferBytes = 32768;

// Reads the fields of one record without passing the end of its slot.
class SlotReader {
 public:
  SlotReader(TQLXMemoryStream& stream, Int64 end, Int32 charSize)
      : stream_(stream), end_(end), charSize_(charSize) {}

  Int32 Integer() { return Fits(4) ? stream_.ReadInteger() : 0; }
  Int64 Int64Value() { return Fits(8) ? stream_.ReadInt64() : 0; }
  bool Boolean() { return Fits(1) && stream_.ReadBoolean(); }
  std::string Text() {
    std::string text;
    if (!Fits(4)) return text;
    const Int32 count = stream_.ReadInteger();
    // ReadString reads the count itself, so the peeked count is given back first.
    stream_.Seek(-4, SEEK_FROM_CURRENT);
    // Multiplied in 64 bits, so that a huge count cannot wrap to a small size and pass the check.
    if (count < 0 || !Fits(4 + Int64{count} * charSize_)) return text;
    stream_.ReadString(text, false, 0);
    return text;
  }

 private:
  // Once a field runs past the slot, nothing more is read from it.
  bool Fits(Int64 bytes) {
    if (ok_ && stream_.GetPosition() + bytes <= end_) return true;
    ok_ = false;
    return false;
  }

  TQLXMemoryStream& stream_;
  Int64 end_;
  Int32 charSize_;
  bool ok_ = true;
};

}  // namespace

// ---------------------------------------------------------------------------
// TQLXLogEvent

std::string TQLXLogEvent::GetCategoryName() const {
  switch (Category) {
    case LOG_CATEGORY_INFORMATION:
      return "Information";
    case LOG_CATEGORY_WARNING:
      return "Warning";
    case LOG_CATEGORY_ERROR:
      return "Error";
    default:
      return "";
  }
}

std::string TQLXLogEvent::GetRequestName() const {
  return qlx::GetRequestName(RequestCode);
}

// The field order here must match ReadFromStream, as the record carries no field tags.
void TQLXLogEvent::WriteToStream(TQLXMemoryStream& stream) const {
  const Int32 recordSize = logManager_->RecordSize();
  const Int32 charSize = CharacterSetCharSize(stream.CharacterSet());
  struct Field {
    const std::string* text;
    Int32 length;
  };
  // In the order they are shortened when the event would not fit its slot.
  std::array<Field, 7> texts{{
      {&Description, LOG_DESCRIPTION_LENGTH},
      {&SessionDescription, LOG_SESSION_DESCRIPTION_LENGTH},
      {&SessionName, LOG_SESSION_NAME_LENGTH},
      {&Process, LOG_PROCESS_LENGTH},
      {&User, LOG_USER_LENGTH},
      {&ProductType, LOG_PRODUCT_TYPE_LENGTH},
      {&IPAddress, LOG_IP_ADDRESS_LENGTH},
  }};
  Int32 size = kFixedRecordBytes;
  for (Field& f : texts) {
    // Each text is first held to its own limit; only then is the total compared with the slot.
    f.length = std::min(f.length, TextLength(*f.text));
    size += f.length * charSize;
  }
  for (Field& f : texts) {
    if (size <= recordSize) break;
    // Bytes are rounded up to whole characters. Seven full texts are 476 characters: at one byte
    // each the size is 73 + 476 = 549, so the description loses 37 and keeps 263; at two bytes it
    // is 1,025 against 1,024, and (1 + 1) / 2 cuts one character.
    const Int32 cut = std::min(f.length, (size - recordSize + charSize - 1) / charSize);
    f.length -= cut;
    size -= cut * charSize;
  }
  // Finds the shortened length by the member's address, so it must be given the member itself; a
  // copy would come out empty.
  auto text = [&](const std::string& field) {
    for (const Field& f : texts) {
      if (f.text == &field) return std::string_view(field).substr(0, f.length);
    }
    return std::string_view();
  };

  const Int64 start = stream.GetPosition();
  stream.EnsureSize(recordSize);
  stream.ZeroFill(recordSize);
  stream.SetPosition(start);
  stream.WriteInteger(Category);
  stream.WriteInteger(RequestCode);
  stream.WriteInteger(ErrorCode);
  stream.WriteString(text(Description));
  stream.WriteInt64(LogTimeStamp.Value);
  stream.WriteCurrency(Version);
  stream.WriteInteger(Build);
  stream.WriteString(text(ProductType));
  stream.WriteString(text(User));
  stream.WriteString(text(Process));
  stream.WriteInteger(ThreadID);
  stream.WriteInteger(SessionID);
  stream.WriteString(text(SessionName));
  stream.WriteString(text(SessionDescription));
  stream.WriteString(text(IPAddress));
  stream.WriteBoolean(Encrypted);
  // The texts vary in length, so the position is set to the slot's end and not left after the last
  // field.
  stream.Seek(start + recordSize, SEEK_FROM_BEGINNING);
}

void TQLXLogEvent::ReadFromStream(TQLXMemoryStream& stream) {
  const Int64 start = stream.GetPosition();
  const Int32 recordSize = logManager_->RecordSize();
  SlotReader reader(stream, start + recordSize, CharacterSetCharSize(stream.CharacterSet()));
  Category = reader.Integer();
  RequestCode = reader.Integer();
  ErrorCode = reader.Integer();
  Description = reader.Text();
  LogTimeStamp = Timestamp(reader.Int64Value());
  Version = reader.Int64Value();
  Build = reader.Integer();
  ProductType = reader.Text();
  User = reader.Text();
  Process = reader.Text();
  ThreadID = reader.Integer();
  SessionID = reader.Integer();
  SessionName = reader.Text();
  SessionDescription = reader.Text();
  IPAddress = reader.Text();
  Encrypted = reader.Boolean();
  stream.Seek(start + recordSize, SEEK_FROM_BEGINNING);
}

// ---------------------------------------------------------------------------
// TQLXLogManager

TQLXLogManager::TQLXLogManager(TQLXLockTarget* log, TQLXFileManager* fileManager,
                               TQLXLockManager* lockManager)
    : characterSet_(lockManager->Owner()->LockTargetCharacterSet()),
      recordSize_(512 * std::max(1, CharacterSetCharSize(characterSet_))),
      readBufferBytes_(kReadBufferBytes - recordSize_),
      log_(log),
      lockManager_(lockManager),
      fileManager_(fileManager),
      headerBuffer_(characterSet_),
      readBuffer_(characterSet_),
      recordBuffer_(characterSet_) {
  // File reads and writes go straight through Memory(), so these two buffers get their full size
  // here; the read buffer is sized at each load.
  headerBuffer_.SetSize(kHeaderSize);
  recordBuffer_.SetSize(recordSize_);
}

// In a base destructor the virtual CloseLogFile resolves to this class's version, so a subclass
// that overrides it has to call Close in its own destructor.
TQLXLogManager::~TQLXLogManager() {
  try {
    Close();
  } catch (...) {
    // A failed close of the file cannot be reported from a destructor.
  }
}

void TQLXLogManager::RaiseReadOnly() const {
  throw EQLXException(ecReadOnly,
                      FormatText("There was an error updating the %s %s (%s)",
                                 {log_->LockTargetTypeName(), log_->LockTargetName(), "The file is read-only"}));
}

void TQLXLogManager::RaiseWriteError() const {
  throw EQLXException(
      ecReadOnly, FormatText("There was an error updating the %s %s (%s)",
                      {log_->LockTargetTypeName(), log_->LockTargetName(), "The file could not be written"}));
}

void TQLXLogManager::OpenLogFile() {
  // One step: another process that made the log meanwhile may already have
  // written its first event, which a create would cut away.
  stream_ = fileManager_->OpenOrCreateFileStream(GetLogFileName(), false, false, false);
  // Only ever turns the flag on: a log already marked read-only stays so even if its file can be
  // written.
  if (!log_->LockTargetReadOnly()) log_->SetLockTargetReadOnly(stream_->IsReadOnly());
}

void TQLXLogManager::CloseLogFile() {
  stream_.reset();
}

void TQLXLogManager::Open() {
  if (open_) return;
  OpenLogFile();
  open_ = true;
}

void TQLXLogManager::Close() {
  if (!open_) return;
  // Cleared first, so a close that throws is not tried again by the destructor.
  open_ = false;
  CloseLogFile();
}

void TQLXLogManager::CloseAndDelete() {
  Close();
  fileManager_->DeleteFile(GetLogFileName());
}

void TQLXLogManager::Changed() {
  // Runs inside the append or the header refresh, with the locks still held. After an append the
  // header is not yet written, so an exception from the callback keeps the new slot number out of
  // the file.
  if (changeCallback_) changeCallback_(log_);
}

void TQLXLogManager::ReadHeader() {
  const Int64 size = stream_->GetSize();
  // An empty file leaves nextSlot_ as it was, which is 1 in a new manager.
  if (size <= 0) return;
  headerBuffer_.SetPosition(0);
  stream_->SetPosition(0);
  if (stream_->Read(headerBuffer_.Memory(), kHeaderSize) != kHeaderSize) return;
  const Int32 stored = headerBuffer_.ReadInteger();
  // A corrupt or foreign header never points before the first slot or past
  // the slot after the last one in the file.
  const Int64 slotsInFile = std::max<Int64>(0, (size - kHeaderSize) / recordSize_);
  // A file of 1,540 bytes has (1,540 - 4) / 512 = 3 slots, so a stored 900 becomes 4 and a stored
  // 0 becomes 1.
  nextSlot_ = static_cast<Int32>(std::clamp<Int64>(stored, 1, slotsInFile + 1));
}

void TQLXLogManager::WriteHeader() {
  headerBuffer_.SetPosition(0);
  headerBuffer_.WriteInteger(nextSlot_);
  stream_->SetPosition(0);
  if (stream_->Write(headerBuffer_.Memory(), kHeaderSize) != kHeaderSize) RaiseWriteError();
  // The event and the slot count reach the device; time stamps need not.
  stream_->FlushData();
}

void TQLXLogManager::RefreshHeader() {
  const Int32 before = nextSlot_;
  ReadHeader();
  if (nextSlot_ != before) Changed();
}

void TQLXLogManager::WriteRecord() {
  // With 512-byte records and the default limit of 1,048,576, slot 2,047 ends at 1,048,068 and
  // slot 2,048 would end at 1,048,580, so the log wraps there.
  if (Int64{nextSlot_} * recordSize_ + kHeaderSize > maxFileSize_) {
    // Slots past the wrap point, left from a larger limit, are cut off; a reader would otherwise
    // return them after newer events.
    stream_->SetSize(kHeaderSize + Int64{nextSlot_ - 1} * recordSize_);
    nextSlot_ = 1;
  }
  stream_->SetPosition(kHeaderSize + Int64{nextSlot_ - 1} * recordSize_);
  if (stream_->Write(recordBuffer_.Memory(), recordSize_) != recordSize_) RaiseWriteError();
  ++nextSlot_;
  Changed();
}

void TQLXLogManager::BeginWrite() {
  if (log_->LockTargetReadOnly()) RaiseReadOnly();
  if (writing_) return;
  // Held from reading the header until the new one is written, so two writers cannot pick the same
  // slot.
  lockManager_->LockObject(log_, TQLXConfigLockType::Transaction, LOCK_NO_TIME_LIMIT);
  try {
    TQLXFileAccessGuard access(*stream_);
    ReadHeader();
  } catch (...) {
    // writing_ is still false here, so CancelWrite would not release this lock.
    lockManager_->UnlockObject(log_, TQLXConfigLockType::Transaction);
    throw;
  }
  writing_ = true;
}

void TQLXLogManager::EndWrite() {
  lockManager_->LockObject(log_, TQLXConfigLockType::Write, LOCK_NO_TIME_LIMIT);
  try {
    TQLXFileAccessGuard access(*stream_);
    // The record goes before the header: if it fails, the stored header is unchanged and the next
    // writer, which re-reads it, starts from the same place.
    WriteRecord();
    WriteHeader();
  } catch (...) {
    lockManager_->UnlockObject(log_, TQLXConfigLockType::Write);
    throw;
  }
  lockManager_->UnlockObject(log_, TQLXConfigLockType::Write);
  lockManager_->UnlockObject(log_, TQLXConfigLockType::Transaction);
  // Cleared last, so that after a failure above CancelWrite still sees the write as open and
  // releases the transaction lock.
  writing_ = false;
}

void TQLXLogManager::CancelWrite() {
  if (!writing_) return;
  writing_ = false;
  lockManager_->UnlockObject(log_, TQLXConfigLockType::Transaction);
}

void TQLXLogManager::WriteEvent(const TQLXLogEvent& event) {
  BeginWrite();
  try {
    recordBuffer_.SetPosition(0);
    event.WriteToStream(recordBuffer_);
    recordBuffer_.SetPosition(0);
    EndWrite();
  } catch (...) {
    CancelWrite();
    throw;
  }
}

void TQLXLogManager::BeginRead() {
  // On false the call only adds a nesting level and keeps the known header; on true the header is
  // read again under the lock.
  if (!lockManager_->LockObject(log_, TQLXConfigLockType::Read, LOCK_NO_TIME_LIMIT)) {
    ++readNesting_;
    return;
  }
  ++readNesting_;
  try {
    TQLXFileAccessGuard access(*stream_);
    RefreshHeader();
  } catch (...) {
    --readNesting_;
    lockManager_->UnlockObject(log_, TQLXConfigLockType::Read);
    throw;
  }
}

void TQLXLogManager::EndRead() {
  if (readNesting_ <= 0) return;
  if (--readNesting_ == 0) lockManager_->UnlockObject(log_, TQLXConfigLockType::Read);
}

Int32 TQLXLogManager::LoadRecords(Int64 count) {
  count = std::min<Int64>(count, readBufferBytes_);
  if (count <= 0) return 0;
  TQLXFileAccessGuard access(*stream_);
  stream_->SetPosition(kHeaderSize + Int64{readSlot_ - 1} * recordSize_);
  readBuffer_.SetSize(count);
  const Int32 read = stream_->Read(readBuffer_.Memory(), static_cast<Int32>(count));
  // Only whole records count: a cut-off tail is no event.
  return read <= 0 ? 0 : read - read % recordSize_;
}

// Goes round the ring in two passes. With nextSlot_ 4 in a file of 10 slots it loads 4 to 10, then
// 1 to 3. If the file has only 3 slots, the first pass finds nothing and the same call goes on at
// slot 1. A return of 0 after the wrap means the newest event has been passed.
Int32 TQLXLogManager::FillReadBuffer() {
  auto wantedBytes = [this] {
    Int64 count = readBufferBytes_;
    // After the wrap the load stops before nextSlot_, or the oldest events would be returned
    // twice.
    if (readWrapped_) count = std::min(count, Int64{nextSlot_ - readSlot_} * recordSize_);
    return count;
  };
  Int32 loaded = LoadRecords(wantedBytes());
  if (loaded == 0 && !readWrapped_) {
    readSlot_ = 1;
    readWrapped_ = true;
    loaded = LoadRecords(wantedBytes());
  }
  readBuffer_.SetSize(loaded);
  readBuffer_.SetPosition(0);
  readSlot_ += loaded / recordSize_;
  return loaded;
}

bool TQLXLogManager::ReadFirstEvent(TQLXLogEvent& event) {
  // After a wrap the slot to be overwritten next holds the oldest event. Callers keep the read
  // lock from here to the last ReadNextEvent, so that other writers cannot move the ring
  // meanwhile.
  readSlot_ = nextSlot_;
  readWrapped_ = false;
  if (FillReadBuffer() <= 0) return false;
  event.ReadFromStream(readBuffer_);
  return true;
}

bool TQLXLogManager::ReadNextEvent(TQLXLogEvent& event) {
  // Refills only when less than one record is left. ReadFirstEvent has to come first, since it
  // sets the starting slot and the pass.
  if (readBuffer_.GetSize() - readBuffer_.GetPosition() < recordSize_ && FillReadBuffer() <= 0)
    return false;
  event.ReadFromStream(readBuffer_);
  return true;
}

}  // namespace qlx
