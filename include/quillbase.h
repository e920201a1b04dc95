// quillbase.h - the one header a program includes to embed the Quillbase
// engine: the engine, session and database components, the errors they
// raise and the types they exchange with the program.
//
// Start of a program: create one TQLXRuntime in main() (or per test fixture)
// and keep it for the program's life. It makes the engine component
// DefaultEngine() and the session component DefaultSession() ("Default");
// freeing it stops the engine, disconnects every session still registered and
// frees what it made. Every engine component reads and writes the one engine
// of the process: settings changed through one show through all of them.
//
// Errors: component refusals (a missing name, a wrong state, a duplicate
// name) raise EQLXDatabaseError with a component message and no code; engine
// failures raise EQLXError (derived from it) with the engine's code, or 9999
// for a failure that is not the engine's. An aborted operation raises
// EQLXSilentAbort where the operation cannot go on (opening, connecting,
// starting a transaction) and nothing where it can (closing, commit,
// rollback).
//
// Secrets: the default EncryptionPassword is built in and public; files it
// encrypts are not secret until a program sets its own.
//
// Thread safety: components belong to the thread that made them; the session
// registry and the auto-session numbers may be reached from any thread.
#ifndef QUILLBASE_H
#define QUILLBASE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qlx {
// The engine's own objects behind the components, for the components of this
// library and for tests; a program has no use for them.
class TQLXEngineManager;
class TQLXSessionManager;
class TQLXDatabaseManager;
}  // namespace qlx

namespace quillbase {

// ----- Errors ------------------------------------------------------------------------

// A refusal or failure of a data-access operation.
class EQLXDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An engine failure: its code (9999 for a failure that was not the engine's),
// its message without the "Quillbase Error #<code> " prefix that what()
// carries, and the line and column of an SQL error (else 0).
class EQLXError : public EQLXDatabaseError {
 public:
  EQLXError(const std::string& message, std::int32_t errorCode, std::string errorMsg,
            std::int32_t errorLine = 0, std::int32_t errorColumn = 0)
      : EQLXDatabaseError(message),
        errorCode_(errorCode),
        errorMsg_(std::move(errorMsg)),
        errorLine_(errorLine),
        errorColumn_(errorColumn) {}

  std::int32_t ErrorCode() const noexcept { return errorCode_; }
  const std::string& ErrorMsg() const noexcept { return errorMsg_; }
  std::int32_t ErrorLine() const noexcept { return errorLine_; }
  std::int32_t ErrorColumn() const noexcept { return errorColumn_; }

 private:
  std::int32_t errorCode_;
  std::string errorMsg_;
  std::int32_t errorLine_;
  std::int32_t errorColumn_;
};

// Ends the current action without a message: a program's top level catches
// it and shows nothing.
class EQLXSilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// ----- Types exchanged with the program ---------------------------------------------------

enum class TQLXCharacterSet { csAnsi, csUnicode };
enum class TQLXEngineType { etClient, etServer };
enum class TQLXSessionType { stLocal, stRemote };
enum class TQLXRecordLockProtocol { lpPessimistic, lpOptimistic };

enum class TQLXFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftTypedBinary, ftFixedChar, ftWideString, ftLargeint, ftGuid, ftFixedWideChar, ftWideMemo
};
enum class TQLXParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// The events the engine writes to its log.
struct TQLXLogCategories {
  bool Information = true;
  bool Warning = true;
  bool Error = true;
  friend bool operator==(const TQLXLogCategories&, const TQLXLogCategories&) = default;
};

// A value handed to or from the engine: empty (never assigned), NULL, a
// Boolean, an integer, a float, single-byte text or UTF-16 text.
struct TQLXNull {
  friend bool operator==(TQLXNull, TQLXNull) { return true; }
};
using TQLXVariant =
    std::variant<std::monostate, TQLXNull, bool, std::int64_t, double, std::string, std::u16string>;

// A statement parameter, matched to the statement's markers by position.
// Size is a decimal's scale or a text's length; a parameter of unknown type
// takes its type from the statement.
struct TQLXParam {
  std::string Name;
  TQLXFieldType DataType = TQLXFieldType::ftUnknown;
  TQLXParamType ParamType = TQLXParamType::ptUnknown;
  std::int32_t Size = 0;
  TQLXVariant Value;
};
using TQLXParams = std::vector<TQLXParam>;

// The engine's settings, as the engine component keeps them and the session
// component's local copy (Local* of a session) does. An empty extension is
// ignored and one without a leading "." gets it; a log size below 262144
// becomes 262144; an empty TempTablesPath names the engine's private folder
// of this process.
struct TQLXEngineSettings {
  std::string Signature;          // default: the engine's built-in signature
  std::string EncryptionPassword; // default: the engine's built-in password
  bool LargeFileSupport = false;
  bool ExclusiveFileAccess = false;
  TQLXCharacterSet CharacterSet = TQLXCharacterSet::csAnsi;
  bool StandardNullBehavior = true;
  bool ConfigMemory = false;
  std::string ConfigPath;
  std::string ConfigName = "QLXConfig";
  std::string ConfigExtension = ".QLXCfg";
  std::string LockExtension = ".QLXLck";
  std::string LogExtension = ".QLXLog";
  std::int32_t MaxLogFileSize = 1048576;
  TQLXLogCategories LogCategories;
  std::string CatalogName = "QLXDatabase";
  std::string CatalogExtension = ".QLXCat";
  std::string BackupExtension = ".QLXBkp";
  std::string UpdateExtension = ".QLXUpd";
  std::string TableExtension = ".QLXTbl";
  std::string TableIndexExtension = ".QLXIdx";
  std::string TableBlobExtension = ".QLXBlb";
  std::string TablePublishExtension = ".QLXPbl";
  std::string TempTablesPath;
  bool ShowUserPasswords = false;
  bool ShowDatabaseCatalogInfo = true;
  bool CacheModules = false;

  // The defaults, with the built-in signature and password filled in.
  static TQLXEngineSettings Defaults();
};

// The options a session copies into its engine session when it connects.
// Negative lock counts and times become 0; a progress interval below 100 ms
// becomes 100.
struct TQLXSessionOptions {
  bool KeepTablesOpen = false;
  bool ForceBufferFlush = false;
  TQLXRecordLockProtocol RecordLockProtocol = TQLXRecordLockProtocol::lpPessimistic;
  std::int32_t RecordLockRetryCount = 15;
  std::int32_t RecordLockWaitTime = 100;
  bool RecordChangeDetection = false;
  std::int32_t ProgressTimeInterval = 1000;
  friend bool operator==(const TQLXSessionOptions&, const TQLXSessionOptions&) = default;
};

inline constexpr char kEngineVersion[] = "2.24 Build 2";

// ----- Type maps ------------------------------------------------------------------------

// Engine types: 1 character, 2 bytes, 3 BLOB, 4 Boolean, 5 small integer,
// 6 integer, 7 big integer, 8 float, 9 decimal, 10 date, 11 time,
// 12 timestamp, 13 year-month interval, 14 day-time interval; subtypes 130
// fixed length, 140 GUID, 150 character BLOB.
TQLXFieldType EngineTypeToFieldType(std::int32_t dataType, std::int32_t subType,
                                    TQLXCharacterSet characterSet);
std::int32_t FieldTypeToEngineType(TQLXFieldType fieldType);
std::int32_t FieldTypeToEngineSubType(TQLXFieldType fieldType);
// Engine modes 1 IN, 2 OUT, 3 INOUT, 4 RETURNS.
TQLXParamType ParamModeToParamType(std::int32_t mode);
// Every parameter of unknown kind becomes an input.
void DefaultParamTypes(TQLXParams& params);

class TQLXEngine;
class TQLXSession;
class TQLXDatabase;

using TQLXNotifyEvent = std::function<void(TQLXEngine& sender)>;
using TQLXSessionNotifyEvent = std::function<void(TQLXSession& sender)>;
using TQLXDatabaseNotifyEvent = std::function<void(TQLXDatabase& sender)>;
// Answers a login request: may change the user and password and clear
// continueLogin to give up.
using TQLXSessionLoginEvent = std::function<void(TQLXSession& sender, std::string& userName,
                                                 std::string& password, bool& continueLogin)>;
// A program's login dialog, used by every session without an OnLogin
// handler: shown with the current user and password; true when confirmed.
using TQLXLoginDialog = std::function<bool(std::string& userName, std::string& password)>;

// ----- The runtime ------------------------------------------------------------------------

// Unit start and end: makes DefaultEngine and DefaultSession, and frees them
// (stopping the engine, disconnecting every session) when it goes. One at a
// time per process.
class TQLXRuntime {
 public:
  TQLXRuntime();
  ~TQLXRuntime();
  TQLXRuntime(const TQLXRuntime&) = delete;
  TQLXRuntime& operator=(const TQLXRuntime&) = delete;
};

// Nil outside a runtime.
TQLXEngine* DefaultEngine();
TQLXSession* DefaultSession();

// ----- The engine component ------------------------------------------------------------------

enum class TQLXEngineEvent { BeforeStart, AfterStart, BeforeStop, AfterStop };

class TQLXEngine {
 public:
  TQLXEngine();
  ~TQLXEngine();
  TQLXEngine(const TQLXEngine&) = delete;
  TQLXEngine& operator=(const TQLXEngine&) = delete;

  // Starts or stops the engine. A failed start fires BeforeStop and AfterStop
  // and raises EQLXError; an exception of BeforeStart passes unchanged.
  bool Active() const;
  void SetActive(bool value);
  // Written when components are stored; settable while started.
  bool StoreActive() const;
  void SetStoreActive(bool value);
  std::string EngineVersion() const { return kEngineVersion; }
  TQLXEngineType EngineType() const;
  // etServer is refused: this engine runs local sessions only.
  void SetEngineType(TQLXEngineType value);
  bool UseLocalSessionEngineSettings() const;
  void SetUseLocalSessionEngineSettings(bool value);

  // Every setting but those above. Changing any while the engine runs raises
  // "Cannot perform this operation when the engine has been started" and
  // keeps the old values; settings equal to the current ones raise nothing.
  const TQLXEngineSettings& Settings() const;
  void SetSettings(const TQLXEngineSettings& value);

  // One handler per event for all engine components; the component it was
  // set through is the Sender it receives.
  void SetEvent(TQLXEngineEvent event, TQLXNotifyEvent handler);

  qlx::TQLXEngineManager* GetEngineManager() const;

  // The session registry.
  // The first session named name (case-insensitive, trailing blanks
  // ignored); an empty name gives DefaultSession; nil when none.
  TQLXSession* FindSession(const std::string& name) const;
  // As FindSession; raises "Session name '<name>' is not valid" for none.
  TQLXSession& GetSession(const std::string& name) const;
  // The lowest free number from 0; a negative release is ignored.
  std::int32_t AllocateAutoSessionNumber();
  void ReleaseAutoSessionNumber(std::int32_t number);
};

// ----- The session component -----------------------------------------------------------------

class TQLXSession {
 public:
  // Registered with the engine for its life; its local settings start as the
  // engine's.
  TQLXSession();
  // Disconnects (errors swallowed) and leaves the registry.
  ~TQLXSession();
  TQLXSession(const TQLXSession&) = delete;
  TQLXSession& operator=(const TQLXSession&) = delete;

  bool Connected() const;
  // Connects (starting the engine, making and logging in the engine session)
  // or disconnects (freeing temporary databases, closing the others).
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  std::string EngineVersion() const { return kEngineVersion; }

  // Unique among the sessions (case-insensitive, trailing blanks ignored).
  const std::string& SessionName() const;
  void SetSessionName(const std::string& value);
  const std::string& SessionDescription() const;
  void SetSessionDescription(const std::string& value);
  TQLXSessionType SessionType() const;
  void SetSessionType(TQLXSessionType value);
  const std::string& LoginUser() const;
  void SetLoginUser(const std::string& value);
  const std::string& LoginPassword() const;
  void SetLoginPassword(const std::string& value);
  // Temporary databases take it as their KeepConnection; settable while
  // connected.
  bool KeepConnections() const;
  void SetKeepConnections(bool value);
  const TQLXSessionOptions& Options() const;
  void SetOptions(const TQLXSessionOptions& value);
  // Used instead of the engine's settings only when the engine's
  // UseLocalSessionEngineSettings is on (ExclusiveFileAccess stays the
  // engine's).
  const TQLXEngineSettings& LocalSettings() const;
  void SetLocalSettings(const TQLXEngineSettings& value);

  void SetOnLogin(TQLXSessionLoginEvent handler);
  void SetBeforeConnect(TQLXSessionNotifyEvent handler);
  void SetAfterConnect(TQLXSessionNotifyEvent handler);
  void SetBeforeDisconnect(TQLXSessionNotifyEvent handler);
  void SetAfterDisconnect(TQLXSessionNotifyEvent handler);
  // The dialog of every session without OnLogin; empty: none.
  static void SetLoginDialog(TQLXLoginDialog dialog);

  // The database component of this session named name (case-insensitive,
  // trailing blanks ignored), else nil.
  TQLXDatabase* FindDatabase(const std::string& name) const;
  // Opens the database component named name, or a temporary one for the
  // engine database of that name ("Configuration" included), and counts one
  // use of it.
  TQLXDatabase& OpenDatabase(const std::string& name);
  // Ends one use; at none, without KeepConnection, a temporary component is
  // freed and another one closed.
  void CloseDatabase(TQLXDatabase& database);
  // Runs one statement on the "Configuration" database; the rows affected.
  std::int32_t Execute(const std::string& sql, TQLXParams* params = nullptr);

  // Connects when needed.
  qlx::TQLXSessionManager& GetSessionManager();

 private:
  friend class TQLXDatabase;
  friend class TQLXEngineInstance;
  struct Impl;
  void Connect();
  void Disconnect();
  bool HandleLogin(std::string& userName, std::string& password, bool& continueLogin);
  void AddDatabase(TQLXDatabase& database);
  void RemoveDatabase(TQLXDatabase& database);
  void FreeTemporary(TQLXDatabase& database);
  std::unique_ptr<Impl> impl_;
};

// ----- The database component ----------------------------------------------------------------

class TQLXDatabase {
 public:
  // Belongs to session (nil: DefaultSession).
  explicit TQLXDatabase(TQLXSession* session = nullptr);
  // Closes and leaves its session.
  ~TQLXDatabase();
  TQLXDatabase(const TQLXDatabase&) = delete;
  TQLXDatabase& operator=(const TQLXDatabase&) = delete;

  bool Connected() const;
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  std::string EngineVersion() const { return kEngineVersion; }

  // The alias, unique among the session's databases; refused while open.
  const std::string& DatabaseName() const;
  void SetDatabaseName(const std::string& value);
  // The engine database it opens; refused while open.
  const std::string& Database() const;
  void SetDatabase(const std::string& value);
  // The session's name (empty: DefaultSession); refused while open.
  const std::string& SessionName() const;
  void SetSessionName(const std::string& value);
  bool KeepConnection() const;
  // False while no one uses it closes it.
  void SetKeepConnection(bool value);
  bool Temporary() const;
  std::int32_t UseCount() const;
  TQLXSession* Session() const;

  void SetBeforeConnect(TQLXDatabaseNotifyEvent handler);
  void SetAfterConnect(TQLXDatabaseNotifyEvent handler);
  void SetBeforeDisconnect(TQLXDatabaseNotifyEvent handler);
  void SetAfterDisconnect(TQLXDatabaseNotifyEvent handler);

  // Locks the tables named (none: every table of the database) within
  // timeout milliseconds (-1: only the session's lock retries limit it).
  void StartTransaction(const std::vector<std::string>& tables = {},
                        std::int32_t timeout = -1);
  // The same with each name a text of either width (a list of values, as a
  // program's framework hands them over); another value raises
  // "Invalid table name passed to StartTransaction in position <n>".
  void StartTransactionValues(const std::vector<TQLXVariant>& tables, std::int32_t timeout = -1);
  enum class TQLXCommitFlush { NoForce, Force };
  void Commit(TQLXCommitFlush flush = TQLXCommitFlush::NoForce);
  void Rollback();
  bool InTransaction() const;

  // Runs one statement (opening the database first) with its `?` values in
  // params; a parameter's output value comes back into it. The rows affected.
  std::int32_t Execute(const std::string& sql, TQLXParams* params = nullptr);

  // Nil while closed.
  qlx::TQLXDatabaseManager* Handle() const;

 private:
  friend class TQLXSession;
  struct Impl;
  void Connect();
  void Disconnect();
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillbase

#endif  // QUILLBASE_H
