// External modules: shared libraries registered in the configuration that
// extend the engine with external routines, text filters, word generators
// and migrators. TQLXModule is the configuration entry of one library: it
// loads the library on demand with a load count, binds its entry points by
// exported name (quillbase_module.h is the interface module writers build
// against), checks the kind and character set the library serves, hands it
// the engine's callback, opens and closes instances, and passes calls and
// their data across the boundary. Every failure becomes error 202
// "An error occurred with the module <name> (<detail>)". TQLXModules is the
// configuration's list of modules.
//
// Safety. A module runs with the rights of the engine's process, so:
//  - only administrators create modules (the session layer enforces it);
//  - libraries load only from the ModulesPath folder the host names: a
//    relative path is taken inside it; an absolute path outside it, a ".."
//    component, or a symbolic link that leads out of it is refused before
//    the library is opened, and so is a file (or folder on the way) that
//    other users may write; every load is reported to the host's log;
//  - everything a module answers is untrusted: each length it returns is
//    checked against the buffer the engine gave or the bytes present, and a
//    negative or over-long one is error 202 "Module execution error: ..."
//    without reading past the buffer; texts handed to the callback are read
//    up to QLX_MODULE_CALLBACK_MAX_TEXT characters;
//  - no C++ exception crosses the interface: the callback catches them all.
//
// Stream form (after the lockable object's, qlxlockable.h): FilePath text,
// then Int32 LockNumber (read from stream version 2.04 on).
// Lock range in the configuration lock file: kinds 1 and 2, the 4096 bytes
// of module n (0x3003002 + (n - 1) * 0x1000, qlxlockfile.h).
//
// Not thread-safe: a module object belongs to one session's configuration
// tree. Other sessions load their own copies of the library.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "qlxlockable.h"
#include "qlxmodulelib.h"
#include "qlxparam.h"
#include "qlxstream.h"
#include "qlxsystable.h"
#include "qlxtypes.h"
#include "qlxvariant.h"
#include "quillbase_module.h"

namespace qlx {

class EQLXException;
class TQLXModule;

constexpr Int32 MAX_MODULE_COUNT = 1024;

// Module kinds: what a library is asked to implement, and the two answers
// GetModuleType adds.
constexpr Int32 MODULE_KIND_NONE = 0;         // loaded, but implements none of the four
constexpr Int32 MODULE_KIND_NOT_LOADED = 10;  // the library could not be loaded
constexpr Int32 MODULE_KIND_EXTERNAL_ROUTINES = 100;
constexpr Int32 MODULE_KIND_TEXT_FILTER = 200;
constexpr Int32 MODULE_KIND_WORD_GENERATOR = 300;
constexpr Int32 MODULE_KIND_MIGRATOR = 400;

// "External Routines", "Text Filter", "Word Generator", "Migrator"; empty
// for any other code.
std::string ModuleKindName(Int32 kind);

// The word buffer a word generator fills, in characters.
constexpr Int32 MODULE_WORD_BUFFER_SIZE = 1024;
// The most characters the engine reads of a text a module hands the callback.
constexpr Int32 MODULE_CALLBACK_MAX_TEXT = 65536;
// The largest result (text characters or data bytes) the engine accepts
// from one call.
constexpr Int32 MODULE_MAX_RESULT_SIZE = 256 * 1024 * 1024;

// The entry points by exported name. The text-bearing ones are bound in the
// variant of the root's character set.
enum class TQLXModuleEntry : Int32 {
  ValidateQLXModule,
  ValidateQLXModuleCharacterSet,
  SetQLXModuleCallbackFunction,
  OpenQLXModule,
  GetQLXModuleErrorMsg,
  CloseQLXModule,
  // Kind 100.
  CallQLXRoutine,
  GetQLXOutputParams,
  // Kind 200.
  CallQLXTextFilter,
  GetQLXOutputText,
  // Kind 300.
  CallQLXWordGenerator,
  // Kind 400.
  GetQLXParams,
  SetQLXParams,
  GetQLXObjectNames,
  GetQLXCreateObjectStatement,
  GetQLXTableNames,
  GetQLXCreateTableStatement,
  GetQLXIndexNames,
  GetQLXCreateIndexStatement,
  GetQLXTriggerNames,
  GetQLXCreateTriggerStatement,
  GetQLXViewNames,
  GetQLXCreateViewStatement,
  GetQLXFunctionNames,
  GetQLXCreateFunctionStatement,
  GetQLXProcedureNames,
  GetQLXCreateProcedureStatement,
  GetQLXRowsToInsert,
  GetQLXInsertStatement,
  Count
};
// The exported name of an entry point.
const char* ModuleEntryName(TQLXModuleEntry entry);

// An instance handle a module chose in OpenQLXModule; nil while closed.
using TQLXModuleInstance = void*;

// What modules need of the configuration root (and, through it, of the
// session and the engine settings). The root implements it; without such a
// root no module can load (ModulesPath is empty) and nothing is notified.
class TQLXModuleHost {
 public:
  virtual ~TQLXModuleHost() = default;

  // The only folder modules load from (the ModulesPath setting; its default
  // is a "modules" folder beside the configuration). Engine text; empty:
  // no module may load.
  virtual std::string ModulesPath() const = 0;
  // CacheModules: a library stays loaded after its last release.
  virtual bool KeepModulesLoaded() const = 0;

  // The session takes the module's shared open lock on the first load and
  // releases it when the load failed or the library was unloaded.
  virtual void NotifyModuleLoaded(TQLXModule& module) = 0;
  virtual void NotifyModuleLoadFailed(TQLXModule& module, const EQLXException& error) = 0;
  virtual void NotifyModuleUnloaded(TQLXModule& module) = 0;
  // Every attempt to open a library file, with the full path and whether it
  // loaded (the log line; detail is the refusal or system text when not).
  virtual void LogModuleLoad(const TQLXModule& module, const std::string& fullPath, bool loaded,
                             const std::string& detail) = 0;

  // The callback requests a module makes. They may raise; the callback
  // turns any exception into a false answer.
  virtual std::string ModuleConfigurationPath() = 0;
  virtual std::string ModuleTemporaryPath() = 0;
  // False: the operation is to stop.
  virtual bool ModuleProgress(Int32 percentDone) = 0;
  virtual void ModuleStatusMessage(const std::string& text) = 0;
  virtual void ModuleLogMessage(const std::string& text) = 0;

  // The lists that may name a module, asked in this order by the dependency
  // walks (the root's Databases, TextFilters, WordGenerators, Migrators).
  virtual std::vector<TQLXConfigObjects*> ModuleReferenceLists() { return {}; }
};

// obj's Root() when it implements TQLXModuleHost; nil otherwise.
TQLXModuleHost* ModuleHostOf(const TQLXConfigObject& obj);

class TQLXModule : public TQLXLockableConfigObject {
 public:
  explicit TQLXModule(TQLXConfigObject* root);
  // Unloads the library (force).
  ~TQLXModule() override;

  // Overridden configuration-object operations.
  std::string GetTypeName() const override { return "module"; }
  // Databases, text filters, word generators and migrators of the root that
  // name this module (the root's lists, through CollectReference).
  void CollectDependents() override;
  void PropagateRename(const std::string& newName) override;
  void PropagateDrop() override;
  // Modules never take an object ID: their lock range comes from LockNumber.
  void AssignNewID() override {}
  Int64 GetMemorySize() const override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // options: CREATE_SQL_MASKED (non-administrators: PATH '') or 0.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;

  static constexpr Int32 CREATE_SQL_MASKED = 1;

  // Error 202 "An error occurred with the module <name> (<message>)".
  [[noreturn]] virtual void RaiseModuleError(const std::string& message) const;
  // "The module could not be loaded (OS Error: <text>)".
  [[noreturn]] virtual void RaiseLoadError(const std::string& osErrorText) const;
  // "An error occurred with the module call <entry> (OS Error: <text>)".
  [[noreturn]] virtual void RaiseCallError(const std::string& entryName,
                                           const std::string& osErrorText) const;
  // "Module execution error: <text>".
  [[noreturn]] virtual void RaiseExecutionError(const std::string& text) const;
  // "Error unloading the module: <text>".
  [[noreturn]] virtual void RaiseUnloadError(const std::string& text) const;

  // Stored fields.
  const std::string& FilePath() const { return filePath_; }
  void SetFilePath(const std::string& path);
  Int32 LockNumber() const { return lockNumber_; }
  void SetLockNumber(Int32 value);

  // The library file: a relative FilePath inside the host's ModulesPath, an
  // absolute one as it is. Empty without a ModulesPath.
  std::string GetFullPath() const;
  // The full path when it may be loaded: inside ModulesPath after resolving
  // "." and symbolic links, no ".." component, a regular file that neither
  // it nor a folder on the way inside ModulesPath is writable by other users.
  // Else error 202 "The module could not be loaded (OS Error: <reason>)".
  std::string CheckedFullPath() const;

  // Counted load: the library is opened on the first load (a failure is kept
  // and reported by Prepare). Unload(false) = Release: the library is closed
  // when the count reaches 0, unless the host keeps modules loaded.
  void Load();
  void Unload(bool force);
  void Release() { Unload(false); }
  // Load, then (for a kind other than 0) the kind and character-set check,
  // the callback registration and the kind's entry points. A failure
  // releases the load again and passes on.
  void Prepare(Int32 kind);
  using TQLXConfigObject::Prepare;

  // MODULE_KIND_NOT_LOADED, MODULE_KIND_NONE or the first kind of 100, 200,
  // 300, 400 the library accepts. Loads and releases the library.
  Int32 GetModuleType();
  std::string GetModuleTypeName();
  // RaiseModuleError("The module is not a <kind name> module") unless
  // GetModuleType is kind.
  void CheckModuleType(Int32 kind);
  // 0 or 1 for the first character set the library accepts; -1 when it is
  // not loaded, has no character-set entry point or accepts neither.
  Int32 GetModuleCharacterSet();
  // "ANSI", "Unicode" or empty.
  std::string GetCharacterSetName();
  // Whether the library exports GetQLXObjectNames (the migrator's object
  // list protocol).
  bool HasObjectNames();

  // Instances. REQUIRES: Prepare.
  TQLXModuleInstance OpenInstance();
  // Nothing for a nil handle; the handle is nil afterwards in every case.
  void CloseInstance(TQLXModuleInstance& handle);
  // Raises the instance's last error as "Module execution error: <text>"
  // (nothing for a nil handle).
  void RaiseInstanceError(TQLXModuleInstance handle);

  // Kind 100: writes params in the parameter-list stream form with headers,
  // calls routineName and loads the OUT, INOUT and RETURNS values back (an
  // output size of 0 leaves them as they were).
  void CallRoutine(TQLXModuleInstance handle, const std::string& routineName,
                   TQLXParamValues& params);
  // Kind 200: the filtered text is left in OutputText. The collation does
  // not reach the library.
  void RunTextFilter(TQLXModuleInstance handle, Int32 collation, const std::string& filterType,
                     const std::string& text);
  const std::string& OutputText() const { return outputText_; }
  // Kind 300: the next word of text from position (1 for a new text; the
  // library advances it); an empty word ends the text.
  void RunWordGenerator(TQLXModuleInstance handle, Int32 collation, const std::string& text,
                        Int32& position, std::string& word, bool wildcardsAllowed);

  // Kind 400. Params: cleared, then loaded from GetQLXParams (left empty for
  // a size of 0 or less); StoreMigratorParams hands them to SetQLXParams.
  void LoadMigratorParams(TQLXModuleInstance handle, TQLXParamValues& params);
  void StoreMigratorParams(TQLXModuleInstance handle, const TQLXParamValues& params);
  // A text result of a listing or statement entry point that takes `names`
  // text arguments after the handle (0: the *Names lists, 1: a table, view,
  // function or procedure name, 2: a table and an index or trigger name).
  // A names result is the raw comma text. REQUIRES: names.size() matches
  // the entry point (else EQLXRuntimeError).
  std::string CallMigratorText(TQLXModuleInstance handle, TQLXModuleEntry entry,
                               const std::vector<std::string>& names);
  std::string CallMigratorCreateObject(TQLXModuleInstance handle, const std::string& objectName,
                                       const std::string& objectType, bool afterData);
  Int32 CallMigratorRowsToInsert(TQLXModuleInstance handle, const std::string& tableName);

  // State.
  bool Loaded() const { return library_.IsOpen(); }
  Int32 LoadCount() const { return loadCount_; }
  bool Prepared() const { return prepared_; }
  // Read as empty texts: shared libraries carry no version resource.
  const std::string& FileVersion() const { return fileVersion_; }
  const std::string& FileDescription() const { return fileDescription_; }
  // Whether an entry point is bound.
  bool IsBound(TQLXModuleEntry entry) const { return EntryAddress(entry) != nullptr; }
  TQLXMemoryStream& ExchangeStream() { return *exchangeStream_; }

  // One row of the Modules table: Name, Description, FilePath (only for
  // administrators), FileVersion, FileDescription, Type, CharacterSet,
  // CreateSQL (masked for others), DropSQL. Loads (errors ignored) and
  // releases the library.
  std::vector<TQLXVariant> GetModulesRow(bool administrator);

 private:
  void* EntryAddress(TQLXModuleEntry entry) const {
    return entries_[static_cast<size_t>(entry)];
  }
  template <typename F>
  F Entry(TQLXModuleEntry entry) const {
    return reinterpret_cast<F>(EntryAddress(entry));
  }
  bool Unicode() const;
  void BindEntry(TQLXModuleEntry entry);
  void BindSetupEntries();
  void BindKindEntries(Int32 kind);
  void ClearEntries();
  void CheckKindAndCharacterSet(Int32 kind);
  void RegisterCallback();
  // A nil entry point raises RaiseCallError(name, why it is not bound).
  void* RequireEntry(TQLXModuleEntry entry) const;
  // A length a module answered: 0 <= length <= limit, else "Module
  // execution error".
  void CheckAnsweredLength(Int32 length, Int32 limit, const char* entryName) const;
  // The real path to open, or empty with the reason it is refused.
  std::string CheckFullPath(std::string& reason) const;
  // A working entry point answered false: the instance's error text.
  [[noreturn]] void FailCall(TQLXModuleInstance handle);
  std::string InstanceErrorText(TQLXModuleInstance handle);
  // The two-call protocol of a text result: call(buffer, &length), buffer
  // nil first. In the module's characters.
  template <typename Char, typename Call>
  std::basic_string<Char> ReadResultChars(TQLXModuleInstance handle, const char* entryName,
                                          Call&& call);
  // The two-call protocol of a data result into ExchangeStream (empty for
  // size 0), positioned at 0.
  void ReadDataResult(TQLXModuleInstance handle, const char* entryName,
                      QLXFn_GetQLXOutputParams get);
  template <typename Char>
  std::string CallMigratorTextAs(TQLXModuleInstance handle, TQLXModuleEntry entry,
                                 const std::vector<std::string>& names);
  friend struct TQLXModuleCallbackAccess;

  std::string filePath_;
  Int32 lockNumber_ = 0;
  TQLXModuleLibrary library_;
  Int32 loadCount_ = 0;
  bool prepared_ = false;
  // The failure text of the last load attempt, reported by Prepare.
  std::string loadErrorText_;
  std::string fileVersion_;
  std::string fileDescription_;
  std::array<void*, static_cast<size_t>(TQLXModuleEntry::Count)> entries_{};
  // Why an entry point is not bound (dlsym's text), for the call error.
  std::array<std::string, static_cast<size_t>(TQLXModuleEntry::Count)> bindErrors_;
  std::unique_ptr<TQLXMemoryStream> exchangeStream_;
  std::string outputText_;
  // The last text RunWordGenerator converted for a Unicode library, with
  // its code page, and the conversion.
  std::string wordSource_;
  Int32 wordCodePage_ = -1;
  std::u16string wordText_;
  // The word buffer of those calls, kept between them.
  std::u16string wordBuffer_;
};

class TQLXModules : public TQLXConfigObjects {
 public:
  explicit TQLXModules(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "module"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  Int32 GetMaximumCount() const override { return MAX_MODULE_COUNT; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXModule* GetItem(Int32 index) const;
  // Unload(force) on every module (the end of a session).
  void UnloadModules();

  // "Modules": Name, Description, FilePath, FileVersion, FileDescription,
  // Type, CharacterSet, CreateSQL, DropSQL; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
