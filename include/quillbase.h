// quillbase.h - the one header a program includes to embed the Quillbase
// engine: the engine, session and database components, the datasets that
// show a table's rows to grids and forms, the errors they raise and the
// types they exchange with the program.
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
#include <exception>
#include <functional>
#include <memory>
#include <span>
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
class TQLXCursor;
class TQLXCursorRow;
class TQLXRowValue;
class TQLXKeyValues;
class TQLXStatementManager;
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
class TQLXDBDataSet;
class TQLXComponentOwner;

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
// The engine's reports while a statement runs or a row is posted: a
// percentage (clearing proceed asks the engine to stop), a status line, a
// log line.
using TQLXProgressEvent = std::function<void(std::int32_t percentDone, bool& proceed)>;
using TQLXMessageEvent = std::function<void(const std::string& message)>;
class TQLXQuery;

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

// ----- The program's folder, held ----------------------------------------------------------

// A program that holds its data folder open (and locked) through a
// descriptor can have every file under the folder reached through that
// descriptor rather than by the folder's name: the files the engine opens,
// makes, renames or deletes there, and the paths the program turns with
// ReachedPath for its own file calls. Moved away, the folder keeps the work;
// deleted, nothing more can be made in it; a folder made at the name
// meanwhile is never touched. Paths are as the file system takes them
// (UTF-8); configurations and messages keep the folder's name.
//
// REQUIRES: called before any session opens files under folder, with
// folder absolute as the program writes its paths, and fd open on it for as
// long as the program runs. Called again with another name of the same
// folder (a link to it, a name an earlier run recorded), both names hold.
// False when the descriptor cannot be reached that way (no /proc): no rule
// is set, and the program must look for itself whether the name still
// leads to its folder.
bool ReachFolderThrough(const std::string& folder, int fd);

// path as a file call is to take it under that rule ("/proc/self/fd/<fd>"
// and the rest, for a path in the folder); path itself otherwise. Safe from
// any thread.
std::string ReachedPath(const std::string& path);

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
  // "Cannot perform this operation on the open auto-session" while
  // AutoSessionName is on.
  const std::string& SessionName() const;
  void SetSessionName(const std::string& value);
  // The component's own name, as a form names its components; an auto-named
  // session is named after it again when it changes.
  const std::string& Name() const;
  void SetName(const std::string& value);
  // On: SessionName becomes "<Name>_<n>", n the number the engine hands out
  // plus 1 (Session1 with number 0: "Session1_1"), and every database and
  // dataset of its owner takes it, as do those inserted there later. Off
  // gives the number back. Refused while connected, and with "The open
  // auto-session can be the only open session" when its owner holds another
  // session.
  bool AutoSessionName() const;
  void SetAutoSessionName(bool value);
  // Nil when no owner holds it.
  TQLXComponentOwner* Owner() const;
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
  // Whether another session, of this process or another, has the engine
  // database name open: it is opened exclusively for a moment, and closed
  // again at once. The lock is tried for about a second and a half before
  // the answer is true; any other failure of the open raises as an open's
  // does. REQUIRES: no component of this session has it open (it would
  // count as another).
  bool DatabaseInUse(const std::string& name);
  // Runs one statement on the "Configuration" database; the rows affected.
  // A query given is left open on the result of a SELECT; without one a
  // temporary query runs it and is freed, with its result, before the call
  // returns. Output values come back into params.
  std::int32_t Execute(const std::string& sql, TQLXParams* params = nullptr,
                       TQLXQuery* query = nullptr);
  // Handed to the temporary query of Execute.
  void SetOnProgress(TQLXProgressEvent handler);
  void SetOnStatusMessage(TQLXMessageEvent handler);
  void SetOnLogMessage(TQLXMessageEvent handler);

  // Connects when needed.
  qlx::TQLXSessionManager& GetSessionManager();

 private:
  friend class TQLXDatabase;
  friend class TQLXEngineInstance;
  friend class TQLXComponentOwner;
  struct Impl;
  void Connect();
  void Disconnect();
  // Disconnect without its events, as the session's end and the runtime's
  // run it when a handler refused: every database closes (its datasets
  // first) and the engine session goes; the first failure is raised after.
  void EndSession();
  // Refuses an auto-named session beside another session of owner
  // (switching to auto) or a second session beside an auto-named one.
  void CheckAutoSessions(const TQLXComponentOwner* owner, bool forAuto) const;
  void SetAutoName();
  void PropagateSessionName();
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
  // A query given is left open on the result of a SELECT; without one a
  // temporary query runs it and is freed before the call returns.
  std::int32_t Execute(const std::string& sql, TQLXParams* params = nullptr,
                       TQLXQuery* query = nullptr);
  // Handed to the temporary query of Execute.
  void SetOnProgress(TQLXProgressEvent handler);
  void SetOnStatusMessage(TQLXMessageEvent handler);
  void SetOnLogMessage(TQLXMessageEvent handler);

  // Closes every dataset that uses this database, the last to take it
  // first; an unposted edit is cancelled, not written. Every one ends
  // closed; the first failure of an event handler is raised afterwards.
  // Closing, disconnecting and destroying the database do it first.
  void CloseDataSets();
  // The datasets that use it now.
  std::int32_t DataSetCount() const;

  // Nil while closed.
  qlx::TQLXDatabaseManager* Handle() const;

 private:
  friend class TQLXSession;
  friend class TQLXDBDataSet;
  friend class TQLXComponentOwner;
  struct Impl;
  void Connect();
  void Disconnect();
  std::unique_ptr<Impl> impl_;
};

// ----- The component owner ---------------------------------------------------------------------
//
// The components a form or data module groups. An auto-named session of the
// group gives its session name to the group's databases and datasets (see
// TQLXSession::SetAutoSessionName). Neither owns the other: a component that
// goes leaves its owner, an owner that goes lets its components go. A
// component belongs to one owner at a time; inserting it elsewhere moves it.
class TQLXComponentOwner {
 public:
  TQLXComponentOwner() = default;
  ~TQLXComponentOwner();
  TQLXComponentOwner(const TQLXComponentOwner&) = delete;
  TQLXComponentOwner& operator=(const TQLXComponentOwner&) = delete;

  // "This auto-session already exists" when the owner holds an auto-named
  // session; an auto-named session joins only an owner with no session and
  // names its components.
  void InsertComponent(TQLXSession& session);
  // With an auto-named session here: a database is bound to it (refused
  // while the database is open), a dataset takes its name.
  void InsertComponent(TQLXDatabase& database);
  void InsertComponent(TQLXDBDataSet& dataSet);
  void RemoveComponent(TQLXSession& session);
  void RemoveComponent(TQLXDatabase& database);
  void RemoveComponent(TQLXDBDataSet& dataSet);

  // In the order they were inserted.
  const std::vector<TQLXSession*>& Sessions() const { return sessions_; }
  const std::vector<TQLXDatabase*>& Databases() const { return databases_; }
  const std::vector<TQLXDBDataSet*>& DataSets() const { return dataSets_; }

 private:
  // The auto-named session among its sessions, else nil.
  TQLXSession* AutoSession() const;

  std::vector<TQLXSession*> sessions_;
  std::vector<TQLXDatabase*> databases_;
  std::vector<TQLXDBDataSet*> dataSets_;
};

// ----- The dataset framework ------------------------------------------------------------------
//
// A dataset shows rows to a program's grids and forms through a window of
// record buffers: the active record is the one fields read and write, the
// buffered records are those a grid shows. Data sources connect a dataset to
// data links (a grid, a form, a detail dataset), which hear of activity,
// record, scroll and data-set changes. TQLXBaseDataSet is the framework: it
// owns the states, the buffers, the fields and the events and calls its
// protected steps, which TQLXDataSet implements over an engine cursor.
//
// Failures of a fetch while the window scrolls or refills end the scroll
// there; the dataset operation that scrolled (Open, First, Next, MoveBy,
// Last, Resync, GotoBookmark ...) then raises the failure once as EQLXError.
// When a data link drove the refill (a grid asking for more buffers), the
// failure goes once to the exception sink instead.

enum class TQLXDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsInternalCalc, dsBlockRead
};
enum class TQLXFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum class TQLXGetMode { gmCurrent, gmNext, gmPrior };
enum class TQLXGetResult { grOK, grBOF, grEOF, grError };
enum class TQLXBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TQLXDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode
};
enum class TQLXBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TQLXDataSetEvent {
  BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
  AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
  BeforeScroll, AfterScroll, OnNewRecord, OnCalcFields
};

// A bookmark: the bytes that find a record again. Empty is the nil bookmark.
using TQLXBookmark = std::vector<std::uint8_t>;

class TQLXBaseDataSet;
class TQLXDataSet;
class TQLXDataSetBlobStream;
class TQLXField;
class TQLXDataSource;

using TQLXDataSetNotifyEvent = std::function<void(TQLXBaseDataSet& dataSet)>;
// Receives failures no operation of the program's can raise (a refill that a
// data link drove, a data-change notification after a BLOB stream closed).
using TQLXExceptionSink = std::function<void(const std::exception& failure)>;

// One record buffer. The row slot belongs to the dataset that implements the
// steps; the framework keeps the calculated-field area (per calculated or
// lookup field one present byte, then its data, at the field's offset), the
// record number, the bookmark flag and the bookmark.
struct TQLXRecordBuffer {
  std::int32_t RowSlot = -1;
  std::vector<std::uint8_t> CalcArea;
  std::int32_t RecordNumber = 0;
  TQLXBookmarkFlag Flag = TQLXBookmarkFlag::bfCurrent;
  TQLXBookmark Bookmark;
};

// A column as the dataset found it, before fields are made.
struct TQLXFieldDef {
  std::string Name;
  TQLXFieldType DataType = TQLXFieldType::ftUnknown;
  // Characters or bytes of text and byte columns, a decimal's scale, else 0.
  std::int32_t Size = 0;
  // Position counting from 1.
  std::int32_t FieldNo = 0;
  bool Required = false;
  bool InternalCalc = false;
  bool ReadOnly = false;
  // The engine's type of the column (the type codes above EngineTypeToFieldType),
  // its length and scale; 0 when the field type alone describes the data.
  std::int32_t EngineType = 0;
  std::int32_t EngineSubType = 0;
  std::int32_t EngineLength = 0;
  std::int32_t EngineScale = 0;
};

// An index as the dataset offers it: Fields lists column names with ";".
struct TQLXIndexDef {
  std::string Name;
  std::string Fields;
  bool Primary = false;
  bool Unique = false;
  // The fields of Fields the index sorts descending, and those it compares
  // without regard to letter case, each joined with ";".
  std::string DescFields;
  std::string CaseInsFields;
};

// A field: one value of the active record, read and written in the engine's
// native field-data form and handed to the program as TQLXVariant. Data
// fields read a column; calculated fields are set by OnCalcFields; lookup
// fields take the result field of the lookup dataset's row whose lookup key
// fields equal this dataset's key fields.
class TQLXField {
 public:
  TQLXField(std::string fieldName, TQLXFieldKind kind, TQLXFieldType dataType,
            std::int32_t size = 0);
  ~TQLXField();
  TQLXField(const TQLXField&) = delete;
  TQLXField& operator=(const TQLXField&) = delete;

  const std::string& FieldName() const { return fieldName_; }
  TQLXFieldKind FieldKind() const { return kind_; }
  TQLXFieldType DataType() const { return dataType_; }
  std::int32_t Size() const { return size_; }
  // The column's position counting from 1; 0 for calculated and lookup fields.
  std::int32_t FieldNo() const { return fieldNo_; }
  // Bytes of the native field-data form (0 for BLOB and memo fields).
  std::int32_t DataSize() const;
  bool IsBlob() const;
  TQLXBaseDataSet* DataSet() const { return dataSet_; }

  // The display label, else the field name.
  const std::string& DisplayName() const;
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const std::string& value);
  // For numbers: "0", "0.00", "#,##0.00" (places after the point, a comma
  // groups thousands); empty: plain text.
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& value) { displayFormat_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  // The column the field's data came from, when the cursor names one.
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& value) { origin_ = value; }
  // Unposted changes of a BLOB field.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // Lookup fields: this dataset's key fields, the lookup dataset and its key
  // and result fields (";"-separated lists).
  void SetLookup(TQLXDataSet* lookupDataSet, const std::string& keyFields,
                 const std::string& lookupKeyFields, const std::string& lookupResultField);
  TQLXDataSet* LookupDataSet() const { return lookupDataSet_; }
  const std::string& KeyFields() const { return keyFields_; }
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  const std::string& LookupResultField() const { return lookupResultField_; }

  // The value of the active record (TQLXNull for NULL); a BLOB or memo field
  // reads its stream into text.
  TQLXVariant Value() const;
  // Writes through the dataset: refused outside the editing states and for
  // read-only fields.
  void SetValue(const TQLXVariant& value);
  // The value before the current edit began.
  TQLXVariant OldValue() const;
  bool IsNull() const;
  void Clear();
  std::string AsString() const;
  void SetAsString(const std::string& value) { SetValue(value); }
  std::int64_t AsInteger() const;
  void SetAsInteger(std::int64_t value) { SetValue(value); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(value); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(value); }
  // The value as a grid shows it, with DisplayFormat applied.
  std::string DisplayText() const;

  // The native field-data form: false for NULL (buffer untouched).
  bool GetData(void* buffer) const;
  // Nil makes the value NULL.
  void SetData(const void* buffer);

 private:
  friend class TQLXBaseDataSet;
  friend class TQLXDataSet;
  struct Scratch;
  // def: the column of a data field; nil for calculated and lookup fields.
  void Bind(TQLXBaseDataSet& dataSet, const TQLXFieldDef* def, TQLXCharacterSet characterSet);
  void Unbind();
  // The engine value holding the active record's value; nil for NULL.
  const Scratch* Load() const;

  std::string fieldName_;
  TQLXFieldKind kind_;
  TQLXFieldType dataType_;
  std::int32_t size_;
  std::int32_t fieldNo_ = 0;
  std::int32_t offset_ = 0;  // in the calculated-field area
  std::int32_t dataSize_ = 0;
  // Types read straight from their native form (else through the engine).
  enum class Native : std::uint8_t { None, Int16, Int32, Int64, Float, AnsiText };
  Native native_ = Native::None;
  TQLXBaseDataSet* dataSet_ = nullptr;
  std::string displayLabel_;
  std::string displayFormat_;
  std::string origin_;
  bool readOnly_ = false;
  bool required_ = false;
  bool modified_ = false;
  TQLXDataSet* lookupDataSet_ = nullptr;
  std::string keyFields_, lookupKeyFields_, lookupResultField_;
  std::unique_ptr<Scratch> scratch_;
};

// A stream over a BLOB or memo field of the active record, as the dataset's
// CreateBlobStream makes it. Origins of Seek: 0 start, 1 current, 2 end.
class TQLXBlobStream {
 public:
  virtual ~TQLXBlobStream() = default;
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, std::int32_t origin) = 0;
  virtual void SetSize(std::int64_t size) = 0;
};

// Connects a dataset to data links.
class TQLXDataSource {
 public:
  explicit TQLXDataSource(TQLXBaseDataSet* dataSet = nullptr);
  ~TQLXDataSource();
  TQLXDataSource(const TQLXDataSource&) = delete;
  TQLXDataSource& operator=(const TQLXDataSource&) = delete;

  TQLXBaseDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TQLXBaseDataSet* value);
  // A disabled source tells its links the dataset is inactive.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // A link's Edit puts the dataset into edit state only with AutoEdit.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  TQLXDataSetState State() const;

 private:
  friend class TQLXBaseDataSet;
  friend class TQLXDataLink;
  void DataEvent(TQLXDataEvent event, std::intptr_t info);
  void NotifyActive();

  TQLXBaseDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  std::vector<class TQLXDataLink*> links_;
};

// What a control holds to follow a dataset through its data source. A grid
// sets BufferCount to its visible rows; ActiveRecord is the link's row of the
// active record within its window (0 .. RecordCount - 1), and setting it
// makes another buffered record active while the grid reads its fields.
class TQLXDataLink {
 public:
  TQLXDataLink();
  virtual ~TQLXDataLink();
  TQLXDataLink(const TQLXDataLink&) = delete;
  TQLXDataLink& operator=(const TQLXDataLink&) = delete;

  TQLXDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TQLXDataSource* value);
  TQLXBaseDataSet* DataSet() const;
  bool Active() const { return active_; }
  std::int32_t BufferCount() const { return bufferCount_; }
  void SetBufferCount(std::int32_t value);
  std::int32_t ActiveRecord() const;
  void SetActiveRecord(std::int32_t value);
  // Buffered records in the link's window.
  std::int32_t RecordCount() const;
  bool Editing() const { return editing_; }
  // Puts the dataset into edit state when the source allows; true when editing.
  bool Edit();
  // A detail link (a master link of a detail dataset) is silenced with the
  // other controls.
  virtual bool IsDetailLink() const { return false; }

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void RecordChanged(TQLXField* /*field*/) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // distance: how far the window moved (positive toward the end).
  virtual void DataSetScrolled(std::int32_t /*distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  friend class TQLXDataSource;
  friend class TQLXBaseDataSet;
  void DataEvent(TQLXDataEvent event, std::intptr_t info);
  void UpdateState();
  void UpdateRange();

  TQLXDataSource* dataSource_ = nullptr;
  std::int32_t bufferCount_ = 1;
  std::int32_t firstRecord_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

// The link of a detail dataset to its master: OnMasterChange runs when the
// master's record or data set changes, OnMasterDisable when it closes.
class TQLXMasterDataLink : public TQLXDataLink {
 public:
  TQLXMasterDataLink() = default;
  // The master's fields the detail follows, ";"-separated.
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& value) { fieldNames_ = value; }
  // The master's fields of FieldNames; empty while inactive.
  std::vector<TQLXField*> Fields() const;
  void SetOnMasterChange(std::function<void()> handler) { onMasterChange_ = std::move(handler); }
  void SetOnMasterDisable(std::function<void()> handler) { onMasterDisable_ = std::move(handler); }
  bool IsDetailLink() const override { return true; }

 protected:
  void ActiveChanged() override;
  void RecordChanged(TQLXField* field) override;
  void DataSetChanged() override;
  void DataSetScrolled(std::int32_t distance) override;
  void LayoutChanged() override;

 private:
  void MasterChanged();
  std::string fieldNames_;
  std::function<void()> onMasterChange_;
  std::function<void()> onMasterDisable_;
};

// The framework dataset.
class TQLXBaseDataSet {
 public:
  TQLXBaseDataSet();
  virtual ~TQLXBaseDataSet();
  TQLXBaseDataSet(const TQLXBaseDataSet&) = delete;
  TQLXBaseDataSet& operator=(const TQLXBaseDataSet&) = delete;

  // ----- Activity and state
  bool Active() const { return state_ != TQLXDataSetState::dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TQLXDataSetState State() const { return state_; }
  // Calculated fields are computed at every fetch (else only on demand).
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  void SetEvent(TQLXDataSetEvent event, TQLXDataSetNotifyEvent handler);
  // The sink of failures no operation can raise; empty: written to stderr.
  static void SetExceptionSink(TQLXExceptionSink sink);

  // ----- Navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // The records actually moved (negative toward the start).
  std::int32_t MoveBy(std::int32_t distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const;
  std::int32_t RecordCount();
  std::int32_t RecNo();
  void SetRecNo(std::int32_t value);
  // Reads the window again around the cursor's current row.
  void Resync(bool center = false);
  void Refresh();
  // Above 0 (on an open dataset): the block-read state, in which the
  // program walks the records while its controls hear nothing until the
  // size goes back to 0 (or another state begins).
  std::int32_t BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(std::int32_t value);

  // ----- Editing
  // On an empty dataset Edit starts an insert.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // A whole new record in one call: field i takes values[i] (an empty value
  // leaves the field as a new record starts it), then the record is added
  // as Post adds it. A failure cancels the new record.
  void InsertRecord(const std::vector<TQLXVariant>& values) { AddRecord(values, false); }
  void AppendRecord(const std::vector<TQLXVariant>& values) { AddRecord(values, true); }
  // Posts or cancels a pending edit (posts when anything was changed).
  void CheckBrowseMode();
  // Asks the links to write their controls' data into the fields.
  void UpdateRecord();
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }

  // ----- Bookmarks
  TQLXBookmark GetBookmark();
  void GotoBookmark(const TQLXBookmark& bookmark);
  bool BookmarkValid(const TQLXBookmark& bookmark) { return IsBookmarkValid(bookmark); }
  // Both nil 0; only the second nil -1; only the first nil 1; else their order.
  std::int32_t CompareBookmarks(const TQLXBookmark& a, const TQLXBookmark& b) {
    return DoCompareBookmarks(a, b);
  }

  // ----- Fields
  std::int32_t FieldCount() const { return static_cast<std::int32_t>(fields_.size()); }
  TQLXField& Fields(std::int32_t index) const { return *fields_.at(index); }
  // Case-insensitive; nil when none.
  TQLXField* FindField(const std::string& name) const;
  // "Field '<name>' not found" for none.
  TQLXField& FieldByName(const std::string& name) const;
  // Persistent fields, added while closed. With any, open makes no default
  // fields: data fields must be added too.
  TQLXField& AddField(std::unique_ptr<TQLXField> field);
  virtual const std::vector<TQLXFieldDef>& FieldDefs();
  virtual const std::vector<TQLXIndexDef>& IndexDefs();
  // The bytes of one record's data (0 while closed).
  std::int32_t RecordSize() { return GetRecordSize(); }
  // The fields of a master-detail link: the master's fields and this
  // dataset's fields that follow them (empty when it follows none).
  virtual void GetDetailLinkFields(std::vector<TQLXField*>& masterFields,
                                   std::vector<TQLXField*>& detailFields);
  // Makes a BLOB or memo field's stream on the active record.
  std::unique_ptr<TQLXBlobStream> CreateBlobStream(TQLXField& field, TQLXBlobStreamMode mode) {
    return DoCreateBlobStream(field, mode);
  }

  // ----- Controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // The buffers the links asked for (at least 1), the active one and the
  // records held in them.
  std::int32_t BufferCount() const { return bufferCount_; }
  std::int32_t ActiveRecord() const { return activeRecord_; }
  std::int32_t BufferedRecordCount() const { return recordCount_; }
  // Tells the dataset the cursor may stand elsewhere than on the record it
  // last read: it is positioned again before the next step that needs it.
  void CursorPosChanged() { currentRecord_ = -1; }
  // The data source this dataset follows (a master), else nil.
  virtual TQLXDataSource* LinkedSource() const { return nullptr; }
  // Whether following source would close a circle back to this dataset.
  bool IsLinkedTo(const TQLXDataSource* source) const;
  // Whether field follows the order: a field of a column of the active index.
  bool IsIndexField(const TQLXField& field) { return GetIsIndexField(field); }

 protected:
  // ----- The steps a dataset implements
  virtual void OpenCursor();
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InitFieldDefs(std::vector<TQLXFieldDef>& defs) = 0;
  virtual void InitIndexDefs(std::vector<TQLXIndexDef>& /*defs*/) {}
  virtual TQLXCharacterSet FieldCharacterSet() const { return TQLXCharacterSet::csAnsi; }
  virtual void AllocRecordBuffer(TQLXRecordBuffer& buffer) = 0;
  virtual void FreeRecordBuffer(TQLXRecordBuffer& buffer) = 0;
  virtual TQLXGetResult GetRecord(TQLXRecordBuffer& buffer, TQLXGetMode mode) = 0;
  // Fill the window from its end or its start; the records fetched.
  virtual std::int32_t GetNextRecords();
  virtual std::int32_t GetPriorRecords();
  // Reads the records after the one the cursor stands on (the window's
  // last) into buffers, in order, in one walk of the cursor, each as
  // GetRecord(gmNext) would read it: the records read, atEnd set when the
  // walk passed the last row or failed (the failure kept as a fetch's).
  // -1, nothing read: no walk serves, the window fetches a record at a time.
  virtual std::int32_t GetNextRecordRun(std::span<TQLXRecordBuffer* const> /*buffers*/,
                                        bool& /*atEnd*/) {
    return -1;
  }
  // After the fields are bound at open, before the first fetch.
  virtual void FieldsBound() {}
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalRefresh() {}
  virtual std::int32_t GetRecordCount() = 0;
  virtual std::int32_t GetRecNo() { return -1; }
  virtual void SetRecNo_(std::int32_t /*value*/) {}
  virtual bool IsSequenced() { return false; }
  virtual bool GetCanModify() { return true; }
  virtual void InternalInitRecord(TQLXRecordBuffer& buffer) = 0;
  virtual void InitRecord(TQLXRecordBuffer& buffer);
  virtual void ClearCalcFields(TQLXRecordBuffer& buffer);
  virtual void DoOnNewRecord();
  virtual void InternalEdit() = 0;
  virtual void InternalPost() = 0;
  // Adds the new record of an InsertRecord or AppendRecord (the default
  // posts it).
  virtual void InternalAddRecord(TQLXRecordBuffer& /*buffer*/, bool /*append*/) { InternalPost(); }
  virtual std::int32_t GetRecordSize() { return 0; }
  virtual bool GetIsIndexField(const TQLXField& /*field*/) { return false; }
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;
  virtual void DoBeforeClose();
  virtual void DoBeforeDelete();
  virtual bool GetCurrentRecord(TQLXRecordBuffer& buffer) = 0;
  virtual void GetBookmarkData(const TQLXRecordBuffer& buffer, TQLXBookmark& bookmark);
  virtual void SetBookmarkData(TQLXRecordBuffer& buffer, const TQLXBookmark& bookmark);
  virtual TQLXBookmarkFlag GetBookmarkFlag(const TQLXRecordBuffer& buffer) { return buffer.Flag; }
  virtual void SetBookmarkFlag(TQLXRecordBuffer& buffer, TQLXBookmarkFlag flag) {
    buffer.Flag = flag;
  }
  virtual void InternalGotoBookmark(const TQLXBookmark& bookmark) = 0;
  virtual void InternalSetToRecord(TQLXRecordBuffer& buffer) = 0;
  virtual bool IsBookmarkValid(const TQLXBookmark& bookmark) = 0;
  virtual std::int32_t DoCompareBookmarks(const TQLXBookmark& a, const TQLXBookmark& b) = 0;
  virtual bool GetFieldData(TQLXField& field, void* buffer) = 0;
  virtual void SetFieldData(TQLXField& field, const void* buffer) = 0;
  virtual TQLXRecordBuffer* GetActiveRecordBuffer() = 0;
  virtual std::unique_ptr<TQLXBlobStream> DoCreateBlobStream(TQLXField& field,
                                                             TQLXBlobStreamMode mode) = 0;
  virtual void CloseBlob(TQLXField& /*field*/) {}
  // Ends the set-key state: commit keeps the key edited, else it is undone.
  virtual void PostKeyBuffer(bool /*commit*/) { SetState(TQLXDataSetState::dsBrowse); }
  // A failure of a step no caller can take (the default: the exception sink).
  virtual void HandleException(const std::exception& failure);

  // ----- What the steps use
  void SetState(TQLXDataSetState value);
  void DataEvent(TQLXDataEvent event, std::intptr_t info = 0);
  void CheckActive() const;
  void CheckInactive() const;
  // "Dataset not in edit or insert mode" unless the state is one of these.
  void CheckEditing() const;
  // The buffer a state's field access uses (framework part).
  TQLXRecordBuffer* ActiveBuffer() const;
  // The active record in browse state; nil when there is none.
  TQLXRecordBuffer* BrowseBuffer() const {
    return recordCount_ > 0 ? buffers_[static_cast<std::size_t>(activeRecord_)] : nullptr;
  }
  TQLXRecordBuffer* CalcBuffer() const { return calcBuffer_; }
  // The buffer for temporary reads (a lookup's row).
  TQLXRecordBuffer& TempBuffer() const { return *buffers_.back(); }
  std::int32_t CalcFieldsSize() const { return calcFieldsSize_; }
  bool HasCalcFields() const { return hasCalcFields_; }
  // Computes the calculated and lookup fields of buffer.
  void CalculateFields(TQLXRecordBuffer& buffer);
  // Keeps the first failure of a fetch; the scrolling operation raises it.
  void KeepFetchError(const std::exception& failure);
  // Field access in another state for one call (the lookup's read).
  class StateScope {
   public:
    StateScope(TQLXBaseDataSet& dataSet, TQLXDataSetState state, TQLXRecordBuffer* calcBuffer);
    ~StateScope();
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

   private:
    TQLXBaseDataSet& dataSet_;
    TQLXDataSetState saved_;
    TQLXRecordBuffer* savedCalc_;
  };
  // Positions the cursor on the active record.
  void UpdateCursorPos();
  void Fire(TQLXDataSetEvent event);
  void ClearBuffers();
  bool DestroyingDataSet() const { return destroying_; }
  // Call first in the destructor of the class that implements the steps.
  void Destroying();

 private:
  friend class TQLXField;
  friend class TQLXDataSource;
  friend class TQLXDataLink;
  class ScrollScope;

  void DoOpen();
  void DoClose();
  void BindFields();
  void UnbindFields();
  void SetBufferList(std::int32_t count);
  void UpdateBufferCount();
  void SetCurrentRecord(std::int32_t index);
  bool GetNextRecord();
  bool GetPriorRecord();
  void MoveBuffer(std::int32_t from, std::int32_t to);
  void ActivateBuffers();
  void BeginInsertAppend();
  void EndInsertAppend(bool append);
  void AddRecord(const std::vector<TQLXVariant>& values, bool append);
  // "Field '<name>' must have a value" for a required data field left NULL.
  void CheckRequiredFields() const;
  void RaiseKeptFetchError();
  void NotifyAfterFailure(TQLXDataEvent event, std::intptr_t info);
  void HandOverKeptFetchError();
  void NotifyLinks(TQLXDataEvent event, std::intptr_t info);

  TQLXDataSetState state_ = TQLXDataSetState::dsInactive;
  std::vector<std::unique_ptr<TQLXField>> fields_;
  std::vector<std::unique_ptr<TQLXField>> defaultFields_;
  bool persistentFields_ = false;
  std::vector<TQLXFieldDef> fieldDefs_;
  std::vector<TQLXIndexDef> indexDefs_;
  // buffers_[0 .. recordCount_ - 1] hold records; the rest are free, the
  // last is the temporary buffer.
  std::vector<TQLXRecordBuffer*> buffers_;
  std::int32_t bufferCount_ = 1;
  std::int32_t recordCount_ = 0;
  std::int32_t activeRecord_ = 0;
  std::int32_t currentRecord_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool autoCalcFields_ = true;
  bool hasCalcFields_ = false;
  bool destroying_ = false;
  std::int32_t calcFieldsSize_ = 0;
  TQLXRecordBuffer* calcBuffer_ = nullptr;
  std::int32_t disableCount_ = 0;
  TQLXDataSetState disableState_ = TQLXDataSetState::dsInactive;
  std::int32_t scrollDepth_ = 0;
  std::int32_t blockReadSize_ = 0;
  std::unique_ptr<EQLXError> keptFetchError_;
  std::vector<TQLXDataSource*> dataSources_;
  TQLXDataSetNotifyEvent events_[18];
};

// What a program attaches to a dataset (its UpdateObject) to carry its own
// way of applying updates. The object and the dataset know each other: an
// object serves one dataset at a time, and whichever of the two goes first
// leaves the other.
class TQLXDataSetUpdateObject {
 public:
  TQLXDataSetUpdateObject() = default;
  virtual ~TQLXDataSetUpdateObject();
  TQLXDataSetUpdateObject(const TQLXDataSetUpdateObject&) = delete;
  TQLXDataSetUpdateObject& operator=(const TQLXDataSetUpdateObject&) = delete;
  TQLXDataSet* DataSet() const { return dataSet_; }

 protected:
  // The dataset's UpdateObject setter tells the object (nil: none).
  virtual void SetDataSet(TQLXDataSet* value) { dataSet_ = value; }

 private:
  friend class TQLXDataSet;
  TQLXDataSet* dataSet_ = nullptr;
};

// A dataset over an engine cursor: it opens, scrolls, edits, posts, cancels
// and deletes rows under the engine's row locks. The cursor comes from
// CreateCursor; OpenWithCursor opens on a cursor the program made (the
// dataset then owns it).
class TQLXDataSet : public TQLXBaseDataSet {
 public:
  TQLXDataSet();
  ~TQLXDataSet() override;

  // Opens on cursor (nil: nothing). When the dataset closes it hands the
  // cursor to release (empty: deletes it), so a cursor of a database goes
  // back to the database that made it.
  void OpenWithCursor(qlx::TQLXCursor* cursor,
                      std::function<void(qlx::TQLXCursor*)> release = {});
  // Nil while closed.
  qlx::TQLXCursor* Cursor() const { return cursor_; }

  // Rows the cursor reads ahead (at least 1; default 10).
  std::int32_t ReadAhead() const { return readAhead_; }
  void SetReadAhead(std::int32_t count);
  // Fields take the column descriptions as display labels.
  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool value);
  // A new record starts as a copy of the current row (as a new row).
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }
  // Changed only while closed; while open, whether the cursor is read-only.
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  // Also the cursor's read-ahead.
  void SetBlockReadSize(std::int32_t value) override;
  // An object of another dataset leaves that one first.
  TQLXDataSetUpdateObject* UpdateObject() const { return updateObject_; }
  void SetUpdateObject(TQLXDataSetUpdateObject* value);

  // ----- Filters and find
  // The rows shown while Filtered: those the engine's filter Filter accepts
  // (an SQL condition on the columns; empty: every row) and OnFilterRecord
  // does not refuse. A Filter that does not compile raises EQLXError 1001
  // and the previous filter stays. Set while closed, it compiles at open.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& value);
  struct TQLXFilterOptions {
    bool CaseInsensitive = false;
    // Text compares whole values rather than by a leading part.
    bool NoPartialCompare = false;
    friend bool operator==(const TQLXFilterOptions&, const TQLXFilterOptions&) = default;
  };
  const TQLXFilterOptions& FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(const TQLXFilterOptions& value);
  bool Filtered() const { return filtered_; }
  // Switches the filter on or off and moves to the first record.
  void SetFiltered(bool value);
  // Called with the candidate row's fields readable; clearing accept hides
  // the row. A failure of the handler goes to the exception sink and hides
  // the row; the scan goes on.
  using TQLXFilterRecordEvent = std::function<void(TQLXDataSet& dataSet, bool& accept)>;
  void SetOnFilterRecord(TQLXFilterRecordEvent handler);
  // Seconds the engine took to build the filter at its last activation.
  double FilterTime() const { return filterTime_; }
  // The first, last, next or prior row the filter accepts, also while the
  // dataset is not Filtered (it stays unfiltered).
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }
  // SaveFilters puts Filtered, the find mode, Filter, FilterOptions,
  // OnFilterRecord and the engine's filter aside and leaves the dataset
  // unfiltered; ClearFilters switches them off through their setters;
  // RestoreFilters brings the saved ones back (nothing when none are saved).
  // A table also puts its master link and key ranges aside.
  virtual void SaveFilters();
  virtual void ClearFilters();
  virtual void RestoreFilters();

  // Moves to the first row (in the cursor's order) whose fields (";"-list)
  // equal values (one value, or one per field as a list).
  bool Locate(const std::string& keyFields, const std::vector<TQLXVariant>& values,
              bool caseInsensitive = false, bool partialKey = false);
  // The result fields' value of the row Locate would find (one field: its
  // value; TQLXNull when none); the current record stays.
  TQLXVariant Lookup(const std::string& keyFields, const std::vector<TQLXVariant>& values,
                     const std::string& resultField);

 protected:
  // The cursor to open on; nil raises "Error creating table handle".
  virtual qlx::TQLXCursor* CreateCursor();
  virtual void FreeCursor();
  // Gives a closing cursor back to whoever made it; false: the dataset
  // deletes it.
  virtual bool ReturnCursor(qlx::TQLXCursor* /*cursor*/) { return false; }
  virtual void AfterOpenCursor() {}
  virtual void BeforeCloseCursor() {}
  virtual void ApplyDisplayLabels();
  virtual void ApplyFieldOrigins();
  virtual void RecreateRows();

  void OpenCursor() override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InitFieldDefs(std::vector<TQLXFieldDef>& defs) override;
  void InitIndexDefs(std::vector<TQLXIndexDef>& defs) override;
  TQLXCharacterSet FieldCharacterSet() const override;
  void AllocRecordBuffer(TQLXRecordBuffer& buffer) override;
  void FreeRecordBuffer(TQLXRecordBuffer& buffer) override;
  TQLXGetResult GetRecord(TQLXRecordBuffer& buffer, TQLXGetMode mode) override;
  std::int32_t GetNextRecordRun(std::span<TQLXRecordBuffer* const> buffers, bool& atEnd) override;
  std::int32_t GetNextRecords() override;
  std::int32_t GetPriorRecords() override;
  void FieldsBound() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalRefresh() override;
  std::int32_t GetRecordCount() override;
  std::int32_t GetRecNo() override;
  void SetRecNo_(std::int32_t value) override;
  bool GetCanModify() override;
  void InternalInitRecord(TQLXRecordBuffer& buffer) override;
  void InitRecord(TQLXRecordBuffer& buffer) override;
  void DoOnNewRecord() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(TQLXRecordBuffer& buffer, bool append) override;
  std::int32_t GetRecordSize() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  bool GetCurrentRecord(TQLXRecordBuffer& buffer) override;
  void InternalGotoBookmark(const TQLXBookmark& bookmark) override;
  void InternalSetToRecord(TQLXRecordBuffer& buffer) override;
  bool IsBookmarkValid(const TQLXBookmark& bookmark) override;
  std::int32_t DoCompareBookmarks(const TQLXBookmark& a, const TQLXBookmark& b) override;
  bool GetFieldData(TQLXField& field, void* buffer) override;
  void SetFieldData(TQLXField& field, const void* buffer) override;
  TQLXRecordBuffer* GetActiveRecordBuffer() override;
  std::unique_ptr<TQLXBlobStream> DoCreateBlobStream(TQLXField& field,
                                                     TQLXBlobStreamMode mode) override;
  void CloseBlob(TQLXField& field) override;

  // The cursor row of a buffer.
  qlx::TQLXCursorRow& RowOf(const TQLXRecordBuffer& buffer) const;
  // The indexes of cursor a program can choose, without the hidden row-id
  // key and text indexes.
  static void CursorIndexDefs(qlx::TQLXCursor& cursor, std::vector<TQLXIndexDef>& defs);
  // The field definitions of cursor's columns.
  static void CursorFieldDefs(qlx::TQLXCursor& cursor, std::vector<TQLXFieldDef>& defs);
  // After the cursor's active index changed: bookmarks take the new index's
  // columns (earlier bookmarks are no longer valid) and the window is read
  // again around the cursor's row.
  void ActiveIndexChanged();

 private:
  friend class TQLXDataSetBlobStream;
  friend class TQLXDataSetUpdateObject;
  struct Impl;
  // The BLOB streams made on this dataset learn when its rows and fields go
  // (close, destruction) and touch them no more.
  void DetachBlobStreams();
  std::int32_t AllocRow(bool computedColumns);
  void MapSlotValues(std::int32_t slot);
  void FreeRow(std::int32_t slot);
  void FetchCurrentRow(TQLXRecordBuffer& buffer);
  // A fetched record's flag and bookmark, once its row holds the cursor's.
  void MarkFetched(TQLXRecordBuffer& buffer);
  // Leaves the cursor on row, which it sits on at its start (or end), with
  // that state cleared.
  static void ClearEndState(qlx::TQLXCursor& cursor, qlx::TQLXCursorRow& row, bool atStart);
  void WriteBookmark(const qlx::TQLXKeyValues& values, TQLXBookmark& bytes) const;
  void ReadBookmark(qlx::TQLXKeyValues& values, const TQLXBookmark& bytes) const;
  void CopyRecord(const TQLXRecordBuffer& source, TQLXRecordBuffer& target);
  void ComputeBookmarkLayout();
  bool LocateRecord(const std::string& keyFields, const std::vector<TQLXVariant>& values,
                    bool caseInsensitive, bool partialKey);
  std::int32_t CompileFilter(const std::string& text, const TQLXFilterOptions& options);
  void SetEngineFilter(std::int32_t handle);
  void ActivateFilters();
  void DeactivateFilters(bool closing);
  void SetFilterTextAndOptions(const std::string& text, const TQLXFilterOptions& options);
  void SetFindMode(bool value);
  bool FindRecord(bool restart, bool forward);
  void InstallRowFilter();
  // The filter buffer's row; nil while closed.
  qlx::TQLXCursorRow* FilterBufferRow();
  void FilterRecordCallback(bool& accept);
  qlx::TQLXRowValue* ColumnValue(const TQLXRecordBuffer& buffer, const TQLXField& field) const;

  qlx::TQLXCursor* cursor_ = nullptr;
  std::unique_ptr<Impl> impl_;
  std::int32_t readAhead_ = 10;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  bool readOnly_ = false;
  bool canModify_ = false;
  std::string filterText_;
  TQLXFilterOptions filterOptions_;
  bool filtered_ = false;
  bool findMode_ = false;
  bool found_ = false;
  std::int32_t filterHandle_ = 0;
  double filterTime_ = 0;
  TQLXFilterRecordEvent onFilterRecord_;
  struct SavedFilters {
    bool saved = false;
    bool filtered = false;
    bool findMode = false;
    std::string text;
    TQLXFilterOptions options;
    std::int32_t handle = 0;
    TQLXFilterRecordEvent onFilterRecord;
    double filterTime = 0;
  };
  SavedFilters savedFilters_;
  TQLXDataSetUpdateObject* updateObject_ = nullptr;
  std::vector<TQLXDataSetBlobStream*> blobStreams_;
};

// A dataset bound to a database component by name: it holds one use of the
// database, and is on the database's list of datasets, while any use flag is
// set (its cursor is open, a query is prepared ...). A database that closes
// or goes closes it first.
class TQLXDBDataSet : public TQLXDataSet {
 public:
  TQLXDBDataSet() = default;
  ~TQLXDBDataSet() override;

  const std::string& DatabaseName() const { return databaseName_; }
  // "Cannot perform this operation on an open database" while one is held.
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);
  // Nil while no flag holds it.
  TQLXDatabase* Database() const { return database_; }
  // The session's database component for DatabaseName, opened.
  TQLXDatabase& GetDatabase();
  // Sets or clears one of the 8 use flags; the first set opens the use of
  // the database, the last cleared ends it. The previous state.
  virtual bool SetDBFlag(std::int32_t flag, bool value);
  std::uint8_t DBFlags() const { return dbFlags_; }

 protected:
  // Closes the dataset and lets go of what it holds of its database (a
  // query its prepared statement).
  virtual void CloseDataSet() { Close(); }
  void OpenCursor() override;
  void CloseCursor() override;
  void DoBeforeClose() override;
  // A cursor of the database goes back to it.
  bool ReturnCursor(qlx::TQLXCursor* cursor) override;

 private:
  friend class TQLXDatabase;
  friend class TQLXComponentOwner;
  // Its database closes: the dataset ends closed, an unposted edit
  // cancelled, every flag cleared, even when an event handler raises; the
  // first failure is kept in failure.
  void CloseForDatabase(std::exception_ptr& failure);
  // Its database went without it: nothing of it may be reached.
  void ForgetDatabase();

  std::string databaseName_;
  std::string sessionName_;
  TQLXDatabase* database_ = nullptr;
  std::uint8_t dbFlags_ = 0;
  // Set while its database closes it.
  std::exception_ptr* closingFailure_ = nullptr;
  TQLXComponentOwner* owner_ = nullptr;
};

// ----- The query component ----------------------------------------------------------------
//
// A dataset over one SQL statement. Parameter markers ":name" and
// ':"quoted name"' become "?" and make one input parameter each, in text
// order (a colon inside quoted text or a comment is no marker). Open runs a
// SELECT and shows its result; ExecSQL runs any statement (a SELECT leaves
// the query open). The query is prepared while it is open or executing, or
// from Prepare until UnPrepare. With a DataSource, parameters left empty take
// the master's field of the same name and the query reopens whenever the
// master's record changes.
class TQLXQuery : public TQLXDBDataSet {
 public:
  TQLXQuery();
  ~TQLXQuery() override;

  const std::vector<std::string>& SQL() const { return sql_; }
  // The lines joined, each ending in a line break.
  std::string SQLText() const;
  // A text that differs from the current one only in leading or trailing
  // blanks and line breaks changes nothing; another closes and unprepares
  // the query and (with ParamCheck) rebuilds Params, keeping the values of
  // the names that stay.
  void SetSQL(const std::vector<std::string>& lines);
  void SetSQLText(const std::string& text);
  // The statement the engine prepares.
  const std::string& StatementText() const { return statementText_; }

  TQLXParams& Params() { return params_; }
  const TQLXParams& Params() const { return params_; }
  // Each parameter of the same name takes the value given.
  void SetParams(const TQLXParams& values);
  // "Parameter '<name>' not found" for none.
  TQLXParam& ParamByName(const std::string& name);
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }
  bool RequestSensitive() const { return requestSensitive_; }
  void SetRequestSensitive(bool value);
  bool Constrained() const { return constrained_; }
  void SetConstrained(bool value) { constrained_ = value; }

  // The master of the parameters; a source whose dataset follows this query
  // raises "Circular datalinks are not allowed".
  TQLXDataSource* DataSource() const;
  void SetDataSource(TQLXDataSource* value);

  bool Prepared() const { return statement_ != nullptr; }
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  // Engine aborts are ignored.
  void UnPrepare();
  void ExecSQL();

  // Of the last execution.
  const std::string& Plan() const { return plan_; }
  std::int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  bool VerifyResult() const { return verifyResult_; }

  void SetOnProgress(TQLXProgressEvent handler) { onProgress_ = std::move(handler); }
  void SetOnStatusMessage(TQLXMessageEvent handler) { onStatusMessage_ = std::move(handler); }
  void SetOnLogMessage(TQLXMessageEvent handler) { onLogMessage_ = std::move(handler); }
  void SetBeforePrepare(TQLXDataSetNotifyEvent handler) { beforePrepare_ = std::move(handler); }
  void SetAfterPrepare(TQLXDataSetNotifyEvent handler) { afterPrepare_ = std::move(handler); }
  void SetBeforeUnPrepare(TQLXDataSetNotifyEvent handler) { beforeUnPrepare_ = std::move(handler); }
  void SetAfterUnPrepare(TQLXDataSetNotifyEvent handler) { afterUnPrepare_ = std::move(handler); }

  // Closes the query and opens it again when its master is open and not
  // editing a key.
  void RefreshParams();
  TQLXDataSource* LinkedSource() const override { return DataSource(); }
  bool SetDBFlag(std::int32_t flag, bool value) override;

 protected:
  qlx::TQLXCursor* CreateCursor() override;
  void CloseDataSet() override;

 private:
  class Link;
  void SQLChanged(const std::string& text);
  void PreprocessSQL(bool rebuild);
  qlx::TQLXCursor* PrepareAndExecute();
  qlx::TQLXCursor* Execute();

  std::vector<std::string> sql_;
  std::string cachedText_;
  std::string statementText_;
  TQLXParams params_;
  bool paramCheck_ = true;
  bool requestSensitive_ = false;
  bool constrained_ = false;
  bool preparedFlag_ = false;
  qlx::TQLXStatementManager* statement_ = nullptr;
  std::unique_ptr<Link> link_;
  std::string plan_;
  std::int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  bool verifyResult_ = false;
  TQLXProgressEvent onProgress_;
  TQLXMessageEvent onStatusMessage_, onLogMessage_;
  TQLXDataSetNotifyEvent beforePrepare_, afterPrepare_, beforeUnPrepare_, afterUnPrepare_;
};

// ----- The table component ----------------------------------------------------------------
//
// A dataset over one table or view. TableName is "Table" or "Schema.Table".
// The rows follow the active index, chosen by IndexName or by
// IndexFieldNames (the index whose leading columns are those fields). Key
// ranges restrict the rows: SetRangeStart / SetRangeEnd put the dataset in
// the set-key state, where the index fields take the key values, Post ends
// it, ApplyRange applies both keys. With MasterSource and MasterFields the
// table follows a master: its rows are those whose leading index fields
// equal the master's fields, and a new row starts with them.
class TQLXTable : public TQLXDBDataSet {
 public:
  TQLXTable();
  ~TQLXTable() override;

  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& value);
  std::string EngineVersion() const { return kEngineVersion; }
  // Written when components are stored, with the field and index
  // definitions.
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);

  // Empty unless the index was chosen that way.
  std::string IndexName() const { return byFields_ ? std::string() : indexText_; }
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames() const { return byFields_ ? indexText_ : std::string(); }
  // No index that covers the fields: "No index for fields '<names>'".
  void SetIndexFieldNames(const std::string& value);
  // The table's columns and indexes, also while closed.
  const std::vector<TQLXFieldDef>& FieldDefs() override;
  const std::vector<TQLXIndexDef>& IndexDefs() override;
  // The master's fields of MasterFields; the fields of the index of
  // IndexName, else of the one whose fields are IndexFieldNames (in their
  // letter case), else of the first primary index.
  void GetDetailLinkFields(std::vector<TQLXField*>& masterFields,
                           std::vector<TQLXField*>& detailFields) override;
  void SaveFilters() override;
  void ClearFilters() override;
  void RestoreFilters() override;
  // Columns of the active index and the field of one of them ("Field index
  // out of range"; "Cannot access index field '<name>'" for a column that is
  // no field).
  std::int32_t IndexFieldCount() const { return keyFieldCount_; }
  TQLXField& IndexFields(std::int32_t index);

  void SetRangeStart();
  void SetRangeEnd();
  void ApplyRange();
  void CancelRange();

  TQLXDataSource* MasterSource() const;
  // A source whose dataset follows this table: "Circular datalinks are not
  // allowed".
  void SetMasterSource(TQLXDataSource* value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  TQLXDataSource* LinkedSource() const override { return MasterSource(); }

  // The engine's reports while a row is posted or deleted.
  void SetOnProgress(TQLXProgressEvent handler) { onProgress_ = std::move(handler); }
  void SetOnStatusMessage(TQLXMessageEvent handler) { onStatusMessage_ = std::move(handler); }
  void SetOnLogMessage(TQLXMessageEvent handler) { onLogMessage_ = std::move(handler); }

 protected:
  qlx::TQLXCursor* CreateCursor() override;
  void AfterOpenCursor() override;
  void BeforeCloseCursor() override;
  TQLXRecordBuffer* GetActiveRecordBuffer() override;
  void PostKeyBuffer(bool commit) override;
  void DoOnNewRecord() override;
  void InternalPost() override;
  void InternalDelete() override;
  bool GetIsIndexField(const TQLXField& field) override;

 private:
  struct Keys;
  std::string ResolveIndexName(const std::string& text, bool byFields);
  void ChangeIndex(const std::string& text, bool byFields);
  void SetKeyBuffer(std::int32_t which, bool clear);
  bool ApplyRangeBuffers();
  bool CancelRangeBuffers();
  void SetKeyFields(const std::vector<TQLXField*>& fields);
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  void WithReports(const std::function<void()>& call);
  void SplitTableName(std::string& schema, std::string& table) const;
  // Runs read on a cursor of the table: the open one, else a temporary
  // read-only one held under use flag.
  void ReadDefinitions(std::int32_t flag, const std::function<void(qlx::TQLXCursor&)>& read);

  std::string tableName_;
  bool exclusive_ = false;
  bool storeDefs_ = false;
  std::string indexText_;
  bool byFields_ = false;
  std::vector<TQLXIndexDef> tableIndexDefs_;
  std::vector<TQLXFieldDef> closedFieldDefs_;
  bool indexDefsCurrent_ = false;
  // The master link SaveFilters put aside.
  bool masterSaved_ = false;
  std::string savedMasterFields_;
  // The master source put aside, held through a link of its own so that a
  // source destroyed before the restore leaves it empty, not dangling.
  TQLXDataLink savedMasterSource_;
  std::string indexDefsSource_;
  std::int32_t keyFieldCount_ = 0;
  std::unique_ptr<Keys> keys_;
  std::unique_ptr<TQLXMasterDataLink> masterLink_;
  TQLXProgressEvent onProgress_;
  TQLXMessageEvent onStatusMessage_, onLogMessage_;
};

}  // namespace quillbase

#endif  // QUILLBASE_H
