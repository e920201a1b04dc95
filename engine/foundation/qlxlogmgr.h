// The engine's log: one circular file of fixed-size records per configuration,
// shared by every session of every process that uses the configuration.
//
// File format (little-endian): Int32 NextSlot at offset 0 (the 1-based slot the
// next event goes into; an empty file has no header yet), then slots of
// RecordSize bytes (512 for an ANSI configuration, 1,024 for a Unicode one),
// slot k at 4 + (k - 1) x RecordSize. After a wrap the oldest event is in slot
// NextSlot and the newest in slot NextSlot - 1.
//
// Record: Category, RequestCode, ErrorCode (Int32 each), Description (at most
// 300 characters), LogTimeStamp (Int64), Version (Int64 currency), Build
// (Int32), ProductType (10), User (30), Process (30), ThreadID, SessionID
// (Int32 each), SessionName (30), SessionDescription (60), IPAddress (16),
// Encrypted (one byte). A text is an Int32 character count and the characters
// in the configuration's character set. The description is shortened further
// when the event would not fit its slot; the rest of the slot is zero.
//
// Writers are serialised by the log's transaction lock and exclude readers by
// its write lock while they write; readers hold a read lock from BeginRead to
// EndRead. A log manager is used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qlxdatetime.h"
#include "qlxfilemgr.h"
#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXLockTarget;
class TQLXLockManager;
class TQLXLogManager;

// Event categories.
constexpr Int32 LOG_CATEGORY_INFORMATION = 0;
constexpr Int32 LOG_CATEGORY_WARNING = 1;
constexpr Int32 LOG_CATEGORY_ERROR = 2;

// Largest stored length of each text field, in characters.
constexpr Int32 LOG_DESCRIPTION_LENGTH = 300;
constexpr Int32 LOG_PRODUCT_TYPE_LENGTH = 10;
constexpr Int32 LOG_USER_LENGTH = 30;
constexpr Int32 LOG_PROCESS_LENGTH = 30;
constexpr Int32 LOG_SESSION_NAME_LENGTH = 30;
constexpr Int32 LOG_SESSION_DESCRIPTION_LENGTH = 60;
constexpr Int32 LOG_IP_ADDRESS_LENGTH = 16;

// The default and the smallest maximum size of a log file.
constexpr Int32 DEFAULT_MAX_LOG_FILE_SIZE = 1048576;
constexpr Int32 MIN_MAX_LOG_FILE_SIZE = 262144;

class TQLXLogEvent {
 public:
  explicit TQLXLogEvent(TQLXLogManager* logManager) : logManager_(logManager) {}

  // "Information", "Warning" or "Error"; empty for any other category.
  std::string GetCategoryName() const;
  std::string GetRequestName() const;
  // The record at the stream's position, then the position moves to the start
  // of the record plus RecordSize. Writing zero-fills the slot first.
  void WriteToStream(TQLXMemoryStream& stream) const;
  // Reads nothing beyond the slot: a count that runs past its end (a corrupt
  // or foreign record) leaves that field and the fields after it empty.
  void ReadFromStream(TQLXMemoryStream& stream);

  TQLXLogManager* LogManager() const { return logManager_; }

  Int32 Category = LOG_CATEGORY_INFORMATION;
  Int32 RequestCode = 0;
  Int32 ErrorCode = 0;
  std::string Description;
  Timestamp LogTimeStamp;
  Int64 Version = 0;  // the value times 10,000
  Int32 Build = 0;
  std::string ProductType;
  std::string User;
  std::string Process;
  Int32 ThreadID = 0;
  Int32 SessionID = 0;
  std::string SessionName;
  std::string SessionDescription;
  std::string IPAddress;
  bool Encrypted = false;

 private:
  TQLXLogManager* logManager_;
};

class TQLXLogManager {
 public:
  // Called after every append and whenever a refreshed header shows that
  // another session appended.
  using ChangeCallback = std::function<void(TQLXLockTarget* log)>;

  // The record size follows the character set of the lock manager's owner.
  TQLXLogManager(TQLXLockTarget* log, TQLXFileManager* fileManager, TQLXLockManager* lockManager);
  // Closes the file.
  virtual ~TQLXLogManager();
  TQLXLogManager(const TQLXLogManager&) = delete;
  TQLXLogManager& operator=(const TQLXLogManager&) = delete;

  // The stored name; subclasses put the configuration's folder in front.
  virtual std::string GetLogFileName() const { return logFileName_; }
  // Error 101 "There was an error updating the %s %s (%s)" for the log object.
  [[noreturn]] virtual void RaiseReadOnly() const;
  // Opens the file, or creates it when missing; a log whose file refuses
  // writing becomes read-only.
  virtual void OpenLogFile();
  virtual void CloseLogFile();

  void Open();
  void Close();
  // Close, then delete the file; errors pass on.
  void CloseAndDelete();
  // Appends the event; raises 101 for a read-only log before any lock is taken.
  void WriteEvent(const TQLXLogEvent& event);
  // BeginRead ... EndRead hold the log's read lock (nestable).
  void BeginRead();
  void EndRead();
  // The oldest event; false when the log is empty.
  bool ReadFirstEvent(TQLXLogEvent& event);
  // The next event in the order they were written; false after the newest.
  bool ReadNextEvent(TQLXLogEvent& event);

  Int32 RecordSize() const { return recordSize_; }
  Int32 CharacterSet() const { return characterSet_; }
  TQLXLockTarget* Log() const { return log_; }
  TQLXFileManager* FileManager() const { return fileManager_; }
  TQLXLockManager* LockManager() const { return lockManager_; }
  const std::string& LogFileName() const { return logFileName_; }
  void SetLogFileName(const std::string& name) { logFileName_ = name; }
  Int32 MaxFileSize() const { return maxFileSize_; }
  void SetMaxFileSize(Int32 bytes) { maxFileSize_ = bytes; }
  Int32 NextSlot() const { return nextSlot_; }
  bool IsOpen() const { return open_; }
  void SetChangeCallback(ChangeCallback callback) { changeCallback_ = std::move(callback); }

 protected:
  TQLXFileStream* Stream() const { return stream_.get(); }
  void SetStream(std::unique_ptr<TQLXFileStream> stream) { stream_ = std::move(stream); }

 private:
  void BeginWrite();
  void EndWrite();
  void CancelWrite();
  void ReadHeader();
  void WriteHeader();
  void RefreshHeader();
  void WriteRecord();
  // Loads whole records into the read buffer; the bytes loaded.
  Int32 FillReadBuffer();
  Int32 LoadRecords(Int64 count);
  void Changed();
  [[noreturn]] void RaiseWriteError() const;

  Int32 characterSet_;
  Int32 recordSize_;
  Int32 readBufferBytes_;  // a whole number of records below 32 KB
  TQLXLockTarget* log_;
  TQLXLockManager* lockManager_;
  TQLXFileManager* fileManager_;
  std::string logFileName_;
  std::unique_ptr<TQLXFileStream> stream_;
  Int32 maxFileSize_ = DEFAULT_MAX_LOG_FILE_SIZE;
  Int32 nextSlot_ = 1;
  Int32 readSlot_ = 1;
  bool readWrapped_ = false;
  TQLXMemoryStream headerBuffer_;
  TQLXMemoryStream readBuffer_;
  TQLXMemoryStream recordBuffer_;
  bool open_ = false;
  bool writing_ = false;
  Int32 readNesting_ = 0;
  ChangeCallback changeCallback_;
};

}  // namespace qlx
