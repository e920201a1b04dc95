// What table storage needs of the session and the database that use it.
//
// Storage sits below sessions and database management, so it never includes
// their headers: it declares here the narrow set of answers it asks for, and
// the session layer implements them (tests use a fake). The interface grows
// member by member as storage needs more of its users.
//
// Thread safety: an implementation is used from the thread of the session
// that owns the storage objects calling it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "qlxdatetime.h"
#include "qlxdigest.h"
#include "qlxtypes.h"

namespace qlx {

// The four kinds of table file; each has its own extension setting.
enum class TQLXTableFileKind : Int32 { Rows, Index, Blob, PublishedUpdates };

class TQLXFilePages;

// The bytes the page stores of one session's tables hold (qlxpagestore.h),
// and their bound; never stored in any file. A Limit of 0 keeps no pages.
struct TQLXPageBudget {
  std::atomic<Int64> Limit{0};
  std::atomic<Int64> Used{0};
  // The slots of tables nobody holds open, the longest unheld first, and
  // the bytes of Used they charge: what a fill short of room takes first.
  // Kept by the slots themselves, on the session's thread.
  std::vector<TQLXFilePages*> Unheld;
  Int64 UnheldBytes = 0;
};

// The request code under which storage logs what happened while a table opened.
constexpr Int32 REQUEST_OPEN_TABLE = 123;

class TQLXStorageSession {
 public:
  virtual ~TQLXStorageSession() = default;

  // Engine settings.
  // The engine's character set (0 ANSI, 1 Unicode).
  virtual Int32 CharacterSet() const = 0;
  // MD5 of the current engine signature.
  virtual const TQLXDigest& SignatureDigest() const = 0;
  // True when digest is that of the current or of the built-in signature.
  virtual bool SignatureMatches(const TQLXDigest& digest) const = 0;
  // MD5 of the engine's encryption password: the key of enciphered files.
  virtual const TQLXDigest& EncryptionPasswordDigest() const = 0;
  // ".QLXTbl", ".QLXIdx", ".QLXBlb" or ".QLXPbl" unless configured otherwise.
  virtual std::string TableFileExtension(TQLXTableFileKind kind) const = 0;

  // Raises the engine's last issued timestamp to t when t is later, so that
  // stamps given afterwards follow every stamp already stored in a file.
  virtual void AdvanceTimestamp(Timestamp t) = 0;
  // The next unique timestamp: the current local time, or one above the last
  // stamp given when the clock has not moved past it. The session layer
  // answers with the engine's stamps, which are unique across the process;
  // this default keeps them unique within the session only.
  virtual Timestamp NextTimestamp() {
    const Int64 now = CurrentTimestampValue(false).Value;
    lastTimestamp_ = now > lastTimestamp_ ? now : lastTimestamp_ + 1;
    return Timestamp(lastTimestamp_);
  }

  // The bound every table of the session shares for the pages it keeps of
  // its files on disk; the Limit is the default when the session began.
  const std::shared_ptr<TQLXPageBudget>& PageBudget();
  // The page budget a new session starts with (32 MB unless changed): a
  // join that visits a table's rows again reads them from the files once.
  static Int64 DefaultPageBudget();
  static void SetDefaultPageBudget(Int64 bytes);

  // Writes an event into the session's log (category LOG_CATEGORY_*).
  virtual void LogEvent(Int32 category, Int32 requestCode, const std::string& message,
                        Int32 errorCode) = 0;

  // Progress of a long operation: a bracket of start and stop around reports
  // of a percentage, each answering false when the user asked to stop.
  virtual void ProgressStart() = 0;
  virtual bool Progress(Int32 percent) = 0;
  virtual void ProgressStop() = 0;
  // A text for the user's status line, and one for the session's log.
  virtual void StatusMessage(const std::string& text) = 0;
  virtual void LogMessage(const std::string& text) = 0;
  // The status of a verification of the object named name, of the type word
  // typeName ("table"): phase 0 "Verifying the table T..." (then " - " and
  // the detail when there is one), 1 did not complete, 2 done.
  virtual void VerifyStatus(Int32 phase, const std::string& typeName, const std::string& name,
                            const std::string& detail) = 0;
  // The same three messages for an alteration ("Altering", "alteration",
  // "altered") and an optimisation ("Optimizing", "optimization", "optimized").
  virtual void AlterStatus(Int32 phase, const std::string& typeName, const std::string& name,
                           const std::string& detail) = 0;
  virtual void OptimizeStatus(Int32 phase, const std::string& typeName,
                              const std::string& name) = 0;
  // And for emptying ("Emptying", "empty", "emptied").
  virtual void EmptyStatus(Int32 phase, const std::string& typeName, const std::string& name,
                           const std::string& detail) = 0;

 private:
  Int64 lastTimestamp_ = 0;
  std::shared_ptr<TQLXPageBudget> pageBudget_;
};

// The session's progress bracket for a scope: stopped however the scope ends.
class TQLXProgressBracket {
 public:
  explicit TQLXProgressBracket(TQLXStorageSession& session) : session_(session) {
    session_.ProgressStart();
  }
  ~TQLXProgressBracket() { session_.ProgressStop(); }
  TQLXProgressBracket(const TQLXProgressBracket&) = delete;
  TQLXProgressBracket& operator=(const TQLXProgressBracket&) = delete;

 private:
  TQLXStorageSession& session_;
};

}  // namespace qlx
