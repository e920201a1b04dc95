#include "qlxmodule.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qlxddltext.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxfilemgr.h"
#include "qlxlockfile.h"
#include "qlxosfilemgr.h"
#include "qlxquote.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "quillbase_module.h"

namespace qlx {

namespace {

constexpr const char* kEntryNames[] = {
    "ValidateQLXModule",
    "ValidateQLXModuleCharacterSet",
    "SetQLXModuleCallbackFunction",
    "OpenQLXModule",
    "GetQLXModuleErrorMsg",
    "CloseQLXModule",
    "CallQLXRoutine",
    "GetQLXOutputParams",
    "CallQLXTextFilter",
    "GetQLXOutputText",
    "CallQLXWordGenerator",
    "GetQLXParams",
    "SetQLXParams",
    "GetQLXObjectNames",
    "GetQLXCreateObjectStatement",
    "GetQLXTableNames",
    "GetQLXCreateTableStatement",
    "GetQLXIndexNames",
    "GetQLXCreateIndexStatement",
    "GetQLXTriggerNames",
    "GetQLXCreateTriggerStatement",
    "GetQLXViewNames",
    "GetQLXCreateViewStatement",
    "GetQLXFunctionNames",
    "GetQLXCreateFunctionStatement",
    "GetQLXProcedureNames",
    "GetQLXCreateProcedureStatement",
    "GetQLXRowsToInsert",
    "GetQLXInsertStatement",
};
static_assert(std::size(kEntryNames) == static_cast<size_t>(TQLXModuleEntry::Count));

constexpr TQLXModuleEntry kSetupEntries[] = {
    TQLXModuleEntry::ValidateQLXModule,    TQLXModuleEntry::ValidateQLXModuleCharacterSet,
    TQLXModuleEntry::SetQLXModuleCallbackFunction, TQLXModuleEntry::OpenQLXModule,
    TQLXModuleEntry::GetQLXModuleErrorMsg, TQLXModuleEntry::CloseQLXModule,
};

std::string Quoted(std::string_view text) {
  return QuoteText(text, '\'');
}

// The text of the calling thread's last system error (an entry point that
// answered false).
std::string LastOSErrorText() {
  return GetSystemErrorText(GetLastErrorCode());
}

// The raise operations are virtual: an override that returned would break
// their contract.
[[noreturn]] void NoReturnAfterRaise() {
  std::abort();
}

std::u16string Wide(const std::string& text) {
  return AnsiToWideText(text, 0);
}

std::string Narrow(std::u16string_view text) {
  return WideToAnsiText(text, 0);
}

// How many text arguments a migrator listing or statement entry point takes
// after the handle; -1 for the others.
Int32 MigratorNameCount(TQLXModuleEntry entry) {
  switch (entry) {
    case TQLXModuleEntry::GetQLXObjectNames:
    case TQLXModuleEntry::GetQLXTableNames:
    case TQLXModuleEntry::GetQLXViewNames:
    case TQLXModuleEntry::GetQLXFunctionNames:
    case TQLXModuleEntry::GetQLXProcedureNames:
      return 0;
    case TQLXModuleEntry::GetQLXIndexNames:
    case TQLXModuleEntry::GetQLXTriggerNames:
    case TQLXModuleEntry::GetQLXCreateTableStatement:
    case TQLXModuleEntry::GetQLXCreateViewStatement:
    case TQLXModuleEntry::GetQLXCreateFunctionStatement:
    case TQLXModuleEntry::GetQLXCreateProcedureStatement:
    case TQLXModuleEntry::GetQLXInsertStatement:
      return 1;
    case TQLXModuleEntry::GetQLXCreateIndexStatement:
    case TQLXModuleEntry::GetQLXCreateTriggerStatement:
      return 2;
    default:
      return -1;
  }
}

// Texts in the module's character set.
template <typename Char>
std::basic_string<Char> ToModuleText(const std::string& text) {
  if constexpr (std::is_same_v<Char, char>) {
    return text;
  } else {
    return Wide(text);
  }
}

template <typename Char>
std::string FromModuleText(const std::basic_string<Char>& text) {
  if constexpr (std::is_same_v<Char, char>) {
    return text;
  } else {
    return Narrow(text);
  }
}

// A zero-terminated text a module handed the callback, read up to
// MODULE_CALLBACK_MAX_TEXT characters.
template <typename Char>
std::string ReadBoundedText(const void* buffer) {
  if (buffer == nullptr) return {};
  const Char* chars = static_cast<const Char*>(buffer);
  size_t length = 0;
  while (length < static_cast<size_t>(MODULE_CALLBACK_MAX_TEXT) && chars[length] != 0) ++length;
  return FromModuleText(std::basic_string<Char>(chars, length));
}

// Holds one counted load for a question; the normal path releases through
// Done (whose errors pass on), an exception releases quietly.
class TQLXModuleLoadScope {
 public:
  explicit TQLXModuleLoadScope(TQLXModule& module) : module_(module) { module_.Load(); }
  ~TQLXModuleLoadScope() {
    if (!done_) {
      try {
        module_.Release();
      } catch (...) {
        // The error that unwinds is the one to report.
      }
    }
  }
  TQLXModuleLoadScope(const TQLXModuleLoadScope&) = delete;
  TQLXModuleLoadScope& operator=(const TQLXModuleLoadScope&) = delete;
  void Done() {
    done_ = true;
    module_.Release();
  }
  // The load stays with the caller.
  void Keep() { done_ = true; }

 private:
  TQLXModule& module_;
  bool done_ = false;
};

}  // namespace

// The engine's callback as the library sees it. Nothing escapes it: every
// exception becomes a false answer.
struct TQLXModuleCallbackAccess {
  static bool Answer(TQLXModule& module, Int32 request, void* buffer, Int32* length);
  static bool AnswerPath(TQLXModule& module, const std::string& path, void* buffer,
                         Int32* length);
};

extern "C" {
static QLXBool QLXEngineModuleCallback(void* context, int32_t request, void* buffer,
                                       int32_t* length) noexcept {
  if (context == nullptr) return QLX_FALSE;
  try {
    return TQLXModuleCallbackAccess::Answer(*static_cast<TQLXModule*>(context), request, buffer,
                                            length)
               ? QLX_TRUE
               : QLX_FALSE;
  } catch (...) {
    return QLX_FALSE;
  }
}
}

bool TQLXModuleCallbackAccess::AnswerPath(TQLXModule& module, const std::string& path,
                                          void* buffer, Int32* length) {
  if (length == nullptr) return false;
  std::string bytes;
  if (module.Unicode()) {
    const std::u16string wide = Wide(path);
    bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
  } else {
    bytes = path;
  }
  const Int32 needed = static_cast<Int32>(bytes.size());
  if (buffer == nullptr) {
    *length = needed;
  } else if (*length >= needed) {
    std::memcpy(buffer, bytes.data(), bytes.size());
  }
  return true;
}

bool TQLXModuleCallbackAccess::Answer(TQLXModule& module, Int32 request, void* buffer,
                                      Int32* length) {
  TQLXModuleHost* host = ModuleHostOf(module);
  if (host == nullptr) return false;
  switch (request) {
    case QLX_CALLBACK_CONFIGURATION_PATH:
      return AnswerPath(module, host->ModuleConfigurationPath(), buffer, length);
    case QLX_CALLBACK_TEMPORARY_PATH:
      return AnswerPath(module, host->ModuleTemporaryPath(), buffer, length);
    case QLX_CALLBACK_PROGRESS: {
      const auto percent = static_cast<Int32>(reinterpret_cast<intptr_t>(buffer));
      const bool goOn = host->ModuleProgress(percent);
      if (length != nullptr) *length = goOn ? 1 : 0;
      return true;
    }
    case QLX_CALLBACK_STATUS_MESSAGE:
    case QLX_CALLBACK_LOG_MESSAGE: {
      const std::string text = module.Unicode() ? ReadBoundedText<char16_t>(buffer)
                                                : ReadBoundedText<char>(buffer);
      if (request == QLX_CALLBACK_STATUS_MESSAGE)
        host->ModuleStatusMessage(text);
      else
        host->ModuleLogMessage(text);
      return true;
    }
    default:
      return true;
  }
}

std::string ModuleKindName(Int32 kind) {
  switch (kind) {
    case MODULE_KIND_EXTERNAL_ROUTINES:
      return "External Routines";
    case MODULE_KIND_TEXT_FILTER:
      return "Text Filter";
    case MODULE_KIND_WORD_GENERATOR:
      return "Word Generator";
    case MODULE_KIND_MIGRATOR:
      return "Migrator";
    default:
      return {};
  }
}

const char* ModuleEntryName(TQLXModuleEntry entry) {
  const auto index = static_cast<size_t>(entry);
  return index < std::size(kEntryNames) ? kEntryNames[index] : "";
}

TQLXModuleHost* ModuleHostOf(const TQLXConfigObject& obj) {
  TQLXConfigObject* root = obj.Root();
  return root ? dynamic_cast<TQLXModuleHost*>(root) : nullptr;
}

// ---------------------------------------------------------------------------
// TQLXModule

TQLXModule::TQLXModule(TQLXConfigObject* root)
    : TQLXLockableConfigObject(root),
      exchangeStream_(std::make_unique<TQLXMemoryStream>(
          GetCharacterSet() == CHARSET_UNICODE ? CHARSET_UNICODE : CHARSET_ANSI)) {}

TQLXModule::~TQLXModule() {
  // The root may be going away with its lists: close the library without
  // telling it.
  std::string ignored;
  library_.Close(ignored);
}

bool TQLXModule::Unicode() const {
  return GetCharacterSet() == CHARSET_UNICODE;
}

void TQLXModule::CollectDependents() {
  if (TQLXModuleHost* host = ModuleHostOf(*this))
    for (TQLXConfigObjects* list : host->ModuleReferenceLists()) list->CollectReference(this);
}

void TQLXModule::PropagateRename(const std::string& newName) {
  if (TQLXModuleHost* host = ModuleHostOf(*this))
    for (TQLXConfigObjects* list : host->ModuleReferenceLists())
      list->RenameReference(this, newName);
}

void TQLXModule::PropagateDrop() {
  if (TQLXModuleHost* host = ModuleHostOf(*this))
    for (TQLXConfigObjects* list : host->ModuleReferenceLists()) list->DropReference(this);
}

Int64 TQLXModule::GetMemorySize() const {
  return TQLXLockableConfigObject::GetMemorySize() + TextLength(filePath_);
}

void TQLXModule::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXLockableConfigObject::Assign(source, flag);
  if (const auto* module = dynamic_cast<const TQLXModule*>(&source)) filePath_ = module->filePath_;
}

void TQLXModule::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXLockableConfigObject::SaveToStream(stream, keyOnly);
  stream.WriteString(filePath_);
  stream.WriteInteger(lockNumber_);
}

void TQLXModule::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXLockableConfigObject::LoadFromStream(stream);
  RequireStreamBytes(*this, stream, 4);
  stream.ReadString(filePath_);
  if (GetVersion() >= METADATA_VERSION_2_04) {
    RequireStreamBytes(*this, stream, 4);
    lockNumber_ = stream.ReadInteger();
  }
}

std::string TQLXModule::GetCreateSQL(Int32 options) const {
  const bool masked = (options & CREATE_SQL_MASKED) != 0;
  std::string sql = "CREATE MODULE " + QuotedName(Name()) + "\r\nPATH " +
                    Quoted(masked ? std::string() : filePath_);
  if (!Description().empty()) sql += "\r\nDESCRIPTION " + Quoted(TrimForSQL(Description()));
  return sql;
}

std::string TQLXModule::GetDropSQL(Int32 /*options*/) const {
  return "DROP MODULE " + QuotedName(Name());
}

Int32 TQLXModule::GetLockPosition(TQLXConfigLockType kind) const {
  if (lockNumber_ < 1 || lockNumber_ > MAX_LOCK_NUMBER) return 0;
  return ModuleLockSpan(lockNumber_, kind).Position;
}

Int32 TQLXModule::GetLockLength(TQLXConfigLockType kind) const {
  if (lockNumber_ < 1 || lockNumber_ > MAX_LOCK_NUMBER) return 0;
  return ModuleLockSpan(lockNumber_, kind).Length;
}

void TQLXModule::RaiseModuleError(const std::string& message) const {
  RaiseError(ecModule, FormatText("An error occurred with the %s %s (%s)",
                                  {GetTypeName(), GetName(), message}));
}

void TQLXModule::RaiseLoadError(const std::string& osErrorText) const {
  RaiseModuleError("The module could not be loaded (OS Error: " + osErrorText + ")");
  NoReturnAfterRaise();
}

void TQLXModule::RaiseCallError(const std::string& entryName,
                                const std::string& osErrorText) const {
  RaiseModuleError("An error occurred with the module call " + entryName +
                   " (OS Error: " + osErrorText + ")");
  NoReturnAfterRaise();
}

void TQLXModule::RaiseExecutionError(const std::string& text) const {
  RaiseModuleError("Module execution error: " + text);
  NoReturnAfterRaise();
}

void TQLXModule::RaiseUnloadError(const std::string& text) const {
  RaiseModuleError("Error unloading the module: " + text);
  NoReturnAfterRaise();
}

void TQLXModule::SetFilePath(const std::string& path) {
  if (path == filePath_) return;
  filePath_ = path;
  SetModified(true);
}

void TQLXModule::SetLockNumber(Int32 value) {
  if (value == lockNumber_) return;
  lockNumber_ = value;
  SetModified(true);
}

std::string TQLXModule::GetFullPath() const {
  const TQLXModuleHost* host = ModuleHostOf(*this);
  const std::string folder = host ? host->ModulesPath() : std::string();
  if (folder.empty()) return {};
  if (!IsRelativePath(filePath_)) return filePath_;
  if (folder.back() == '/') return folder + filePath_;
  return folder + "/" + filePath_;
}

std::string TQLXModule::CheckFullPath(std::string& reason) const {
  const TQLXModuleHost* host = ModuleHostOf(*this);
  const std::string folder = host ? host->ModulesPath() : std::string();
  if (folder.empty()) {
    reason = "no modules folder is set";
    return {};
  }
  TQLXModuleFileCheck check =
      CheckModuleFile(EngineNameToSystemPath(folder), EngineNameToSystemPath(GetFullPath()));
  if (!check.Ok) {
    reason = SystemPathToEngineName(check.Reason);
    return {};
  }
  return std::move(check.RealPath);
}

std::string TQLXModule::CheckedFullPath() const {
  std::string reason;
  std::string path = CheckFullPath(reason);
  if (path.empty()) RaiseLoadError(reason);
  return path;
}

void TQLXModule::ClearEntries() {
  entries_.fill(nullptr);
  for (std::string& text : bindErrors_) text.clear();
}

void TQLXModule::BindEntry(TQLXModuleEntry entry) {
  const auto index = static_cast<size_t>(entry);
  std::string error;
  entries_[index] = library_.Symbol(ModuleEntryName(entry), error);
  bindErrors_[index] = entries_[index] ? std::string() : error;
}

void TQLXModule::BindSetupEntries() {
  for (TQLXModuleEntry entry : kSetupEntries) {
    // The error text entry carries texts: only the two known character sets
    // bind it.
    if (entry == TQLXModuleEntry::GetQLXModuleErrorMsg && GetCharacterSet() != CHARSET_ANSI &&
        GetCharacterSet() != CHARSET_UNICODE)
      continue;
    BindEntry(entry);
  }
}

void TQLXModule::BindKindEntries(Int32 kind) {
  const bool textsBind = GetCharacterSet() == CHARSET_ANSI || GetCharacterSet() == CHARSET_UNICODE;
  auto bindText = [&](TQLXModuleEntry entry) {
    if (textsBind) BindEntry(entry);
  };
  switch (kind) {
    case MODULE_KIND_EXTERNAL_ROUTINES:
      bindText(TQLXModuleEntry::CallQLXRoutine);
      BindEntry(TQLXModuleEntry::GetQLXOutputParams);
      break;
    case MODULE_KIND_TEXT_FILTER:
      bindText(TQLXModuleEntry::CallQLXTextFilter);
      bindText(TQLXModuleEntry::GetQLXOutputText);
      break;
    case MODULE_KIND_WORD_GENERATOR:
      bindText(TQLXModuleEntry::CallQLXWordGenerator);
      break;
    case MODULE_KIND_MIGRATOR:
      BindEntry(TQLXModuleEntry::GetQLXParams);
      BindEntry(TQLXModuleEntry::SetQLXParams);
      for (auto e = static_cast<Int32>(TQLXModuleEntry::GetQLXObjectNames);
           e < static_cast<Int32>(TQLXModuleEntry::Count); ++e)
        bindText(static_cast<TQLXModuleEntry>(e));
      break;
    default:
      break;
  }
}

void TQLXModule::Load() {
  if (!library_.IsOpen()) {
    TQLXModuleHost* host = ModuleHostOf(*this);
    if (loadCount_ == 0 && host) host->NotifyModuleLoaded(*this);
    // Shared libraries carry no version resource.
    fileVersion_.clear();
    fileDescription_.clear();
    loadErrorText_.clear();
    // A refused path is never opened; Prepare reports why.
    const std::string path = CheckFullPath(loadErrorText_);
    if (!path.empty()) {
      std::string error;
      if (library_.Open(path, error)) {
        try {
          BindSetupEntries();
        } catch (const EQLXException& bindError) {
          ClearEntries();
          if (host) host->NotifyModuleLoadFailed(*this, bindError);
        }
      } else {
        loadErrorText_ = SystemPathToEngineName(error);
      }
    }
    if (host)
      host->LogModuleLoad(*this, path.empty() ? GetFullPath() : SystemPathToEngineName(path),
                          library_.IsOpen(), loadErrorText_);
  }
  ++loadCount_;
}

void TQLXModule::Unload(bool force) {
  const bool wasInUse = loadCount_ > 0 || library_.IsOpen();
  if (loadCount_ > 0) --loadCount_;
  TQLXModuleHost* host = ModuleHostOf(*this);
  if (!force) {
    if (loadCount_ > 0) return;
    if (host && host->KeepModulesLoaded()) {
      if (wasInUse) host->NotifyModuleUnloaded(*this);
      return;
    }
  }
  prepared_ = false;
  ClearEntries();
  std::string error;
  const bool closed = library_.Close(error);
  if (host && wasInUse) host->NotifyModuleUnloaded(*this);
  if (!closed) RaiseUnloadError(error);
}

void TQLXModule::CheckKindAndCharacterSet(Int32 kind) {
  const auto validate = Entry<QLXFn_ValidateQLXModule>(TQLXModuleEntry::ValidateQLXModule);
  if (validate == nullptr || !validate(kind))
    RaiseModuleError("The module is not a " + ModuleKindName(kind) + " module");
  const auto charset =
      Entry<QLXFn_ValidateQLXModuleCharacterSet>(TQLXModuleEntry::ValidateQLXModuleCharacterSet);
  if (charset != nullptr && !charset(GetCharacterSet()))
    RaiseModuleError("The module is not compiled to use the " +
                     std::string(Unicode() ? "Unicode" : "ANSI") + " character set");
}

void TQLXModule::RegisterCallback() {
  const auto set =
      Entry<QLXFn_SetQLXModuleCallbackFunction>(TQLXModuleEntry::SetQLXModuleCallbackFunction);
  if (set == nullptr) return;
  if (!set(this, &QLXEngineModuleCallback))
    RaiseCallError(ModuleEntryName(TQLXModuleEntry::SetQLXModuleCallbackFunction),
                   LastOSErrorText());
}

void TQLXModule::Prepare(Int32 kind) {
  TQLXModuleLoadScope load(*this);
  if (!prepared_) {
    if (!library_.IsOpen()) RaiseLoadError(loadErrorText_);
    if (kind != MODULE_KIND_NONE) {
      CheckKindAndCharacterSet(kind);
      RegisterCallback();
      BindKindEntries(kind);
      prepared_ = true;
    }
  } else if (kind != MODULE_KIND_NONE) {
    CheckKindAndCharacterSet(kind);
  }
  // The load stays: the caller releases it.
  load.Keep();
}

Int32 TQLXModule::GetModuleType() {
  TQLXModuleLoadScope load(*this);
  Int32 type = MODULE_KIND_NOT_LOADED;
  if (library_.IsOpen()) {
    type = MODULE_KIND_NONE;
    const auto validate = Entry<QLXFn_ValidateQLXModule>(TQLXModuleEntry::ValidateQLXModule);
    if (validate != nullptr) {
      for (Int32 kind : {MODULE_KIND_EXTERNAL_ROUTINES, MODULE_KIND_TEXT_FILTER,
                         MODULE_KIND_WORD_GENERATOR, MODULE_KIND_MIGRATOR}) {
        if (validate(kind)) {
          type = kind;
          break;
        }
      }
    }
  }
  load.Done();
  return type;
}

std::string TQLXModule::GetModuleTypeName() {
  return ModuleKindName(GetModuleType());
}

void TQLXModule::CheckModuleType(Int32 kind) {
  if (GetModuleType() != kind)
    RaiseModuleError("The module is not a " + ModuleKindName(kind) + " module");
}

Int32 TQLXModule::GetModuleCharacterSet() {
  TQLXModuleLoadScope load(*this);
  Int32 charset = -1;
  const auto validate =
      Entry<QLXFn_ValidateQLXModuleCharacterSet>(TQLXModuleEntry::ValidateQLXModuleCharacterSet);
  if (library_.IsOpen() && validate != nullptr) {
    if (validate(CHARSET_ANSI))
      charset = CHARSET_ANSI;
    else if (validate(CHARSET_UNICODE))
      charset = CHARSET_UNICODE;
  }
  load.Done();
  return charset;
}

std::string TQLXModule::GetCharacterSetName() {
  switch (GetModuleCharacterSet()) {
    case CHARSET_ANSI:
      return "ANSI";
    case CHARSET_UNICODE:
      return "Unicode";
    default:
      return {};
  }
}

bool TQLXModule::HasObjectNames() {
  TQLXModuleLoadScope load(*this);
  std::string ignored;
  const bool has = library_.IsOpen() &&
                   (GetCharacterSet() == CHARSET_ANSI || GetCharacterSet() == CHARSET_UNICODE) &&
                   library_.Symbol(ModuleEntryName(TQLXModuleEntry::GetQLXObjectNames), ignored);
  load.Done();
  return has;
}

void* TQLXModule::RequireEntry(TQLXModuleEntry entry) const {
  void* address = EntryAddress(entry);
  if (address == nullptr) {
    const std::string& why = bindErrors_[static_cast<size_t>(entry)];
    RaiseCallError(ModuleEntryName(entry), why.empty() ? "the entry point is not bound" : why);
  }
  return address;
}

TQLXModuleInstance TQLXModule::OpenInstance() {
  const auto open = reinterpret_cast<QLXFn_OpenQLXModule>(RequireEntry(TQLXModuleEntry::OpenQLXModule));
  QLXModuleHandle handle = nullptr;
  if (!open(&handle))
    RaiseCallError(ModuleEntryName(TQLXModuleEntry::OpenQLXModule), LastOSErrorText());
  return handle;
}

void TQLXModule::CloseInstance(TQLXModuleInstance& handle) {
  if (handle == nullptr) return;
  const TQLXModuleInstance closing = handle;
  handle = nullptr;
  const auto close =
      reinterpret_cast<QLXFn_CloseQLXModule>(RequireEntry(TQLXModuleEntry::CloseQLXModule));
  if (!close(closing))
    RaiseCallError(ModuleEntryName(TQLXModuleEntry::CloseQLXModule), LastOSErrorText());
}

void TQLXModule::CheckAnsweredLength(Int32 length, Int32 limit, const char* entryName) const {
  if (length < 0 || length > limit)
    RaiseExecutionError(FormatText("the module call %s answered the length %s for a buffer of %s",
                                   {entryName, Int32ToStr(length), Int32ToStr(limit)}));
}

template <typename Char, typename Call>
std::basic_string<Char> TQLXModule::ReadResultChars(TQLXModuleInstance handle,
                                                    const char* entryName, Call&& call) {
  Int32 length = 0;
  if (!call(static_cast<Char*>(nullptr), &length)) FailCall(handle);
  CheckAnsweredLength(length, MODULE_MAX_RESULT_SIZE, entryName);
  // One more character for a terminating zero the module may write.
  std::basic_string<Char> buffer(static_cast<size_t>(length) + 1, Char(0));
  Int32 delivered = length;
  if (!call(buffer.data(), &delivered)) FailCall(handle);
  CheckAnsweredLength(delivered, length, entryName);
  buffer.resize(static_cast<size_t>(delivered));
  return buffer;
}

std::string TQLXModule::InstanceErrorText(TQLXModuleInstance handle) {
  const char* name = ModuleEntryName(TQLXModuleEntry::GetQLXModuleErrorMsg);
  void* address = EntryAddress(TQLXModuleEntry::GetQLXModuleErrorMsg);
  if (address == nullptr) RaiseCallError(name, LastOSErrorText());
  auto callFailed = [&]() { RaiseCallError(name, LastOSErrorText()); };
  auto read = [&]<typename Char, typename Fn>(Fn fn) {
    Int32 length = 0;
    if (!fn(handle, static_cast<Char*>(nullptr), &length)) callFailed();
    CheckAnsweredLength(length, MODULE_MAX_RESULT_SIZE, name);
    std::basic_string<Char> buffer(static_cast<size_t>(length) + 1, Char(0));
    Int32 delivered = length;
    if (!fn(handle, buffer.data(), &delivered)) callFailed();
    CheckAnsweredLength(delivered, length, name);
    buffer.resize(static_cast<size_t>(delivered));
    return FromModuleText(buffer);
  };
  if (Unicode())
    return read.template operator()<char16_t>(
        reinterpret_cast<QLXFn_GetQLXModuleErrorMsgW>(address));
  return read.template operator()<char>(reinterpret_cast<QLXFn_GetQLXModuleErrorMsgA>(address));
}

void TQLXModule::RaiseInstanceError(TQLXModuleInstance handle) {
  if (handle == nullptr) return;
  RaiseExecutionError(InstanceErrorText(handle));
}

void TQLXModule::FailCall(TQLXModuleInstance handle) {
  RaiseInstanceError(handle);
  RaiseExecutionError("the module call failed");
  NoReturnAfterRaise();
}

void TQLXModule::ReadDataResult(TQLXModuleInstance handle, const char* entryName,
                                QLXFn_GetQLXOutputParams get) {
  TQLXMemoryStream& stream = *exchangeStream_;
  stream.Clear();
  Int32 size = 0;
  if (!get(handle, nullptr, &size)) FailCall(handle);
  if (size == 0) return;
  CheckAnsweredLength(size, MODULE_MAX_RESULT_SIZE, entryName);
  stream.SetSize(size);
  Int32 delivered = size;
  if (!get(handle, stream.Memory(), &delivered)) FailCall(handle);
  CheckAnsweredLength(delivered, size, entryName);
  stream.SetSize(delivered);
  stream.SetPosition(0);
}

void TQLXModule::CallRoutine(TQLXModuleInstance handle, const std::string& routineName,
                             TQLXParamValues& params) {
  TQLXMemoryStream& stream = *exchangeStream_;
  stream.Clear();
  params.SaveToStream(stream);
  const void* data = stream.Size() > 0 ? stream.Memory() : nullptr;
  void* call = RequireEntry(TQLXModuleEntry::CallQLXRoutine);
  bool ran;
  if (Unicode())
    ran = reinterpret_cast<QLXFn_CallQLXRoutineW>(call)(handle, Wide(routineName).c_str(), data,
                                                        stream.Size()) != 0;
  else
    ran = reinterpret_cast<QLXFn_CallQLXRoutineA>(call)(handle, routineName.c_str(), data,
                                                        stream.Size()) != 0;
  if (!ran) FailCall(handle);

  const char* outputName = ModuleEntryName(TQLXModuleEntry::GetQLXOutputParams);
  ReadDataResult(handle, outputName,
                 reinterpret_cast<QLXFn_GetQLXOutputParams>(
                     RequireEntry(TQLXModuleEntry::GetQLXOutputParams)));
  if (stream.Size() == 0) return;
  try {
    params.LoadOutputValues(stream);
  } catch (const EQLXException& error) {
    RaiseExecutionError(error.ErrorMsg());
  }
  if (stream.ReadPastEnd())
    RaiseExecutionError(std::string("the module call ") + outputName +
                        " delivered fewer bytes than the output parameters need");
}

void TQLXModule::RunTextFilter(TQLXModuleInstance handle, Int32 /*collation*/,
                               const std::string& filterType, const std::string& text) {
  void* filter = RequireEntry(TQLXModuleEntry::CallQLXTextFilter);
  void* output = RequireEntry(TQLXModuleEntry::GetQLXOutputText);
  const char* outputName = ModuleEntryName(TQLXModuleEntry::GetQLXOutputText);
  if (Unicode()) {
    const std::u16string wideText = Wide(text);
    if (!reinterpret_cast<QLXFn_CallQLXTextFilterW>(filter)(
            handle, Wide(filterType).c_str(), wideText.c_str(), WideTextLength(wideText)))
      FailCall(handle);
    const auto get = reinterpret_cast<QLXFn_GetQLXOutputTextW>(output);
    outputText_ = Narrow(ReadResultChars<char16_t>(
        handle, outputName, [&](char16_t* buffer, Int32* length) { return get(handle, buffer, length) != 0; }));
  } else {
    if (!reinterpret_cast<QLXFn_CallQLXTextFilterA>(filter)(handle, filterType.c_str(),
                                                            text.c_str(), TextLength(text)))
      FailCall(handle);
    const auto get = reinterpret_cast<QLXFn_GetQLXOutputTextA>(output);
    outputText_ = ReadResultChars<char>(
        handle, outputName, [&](char* buffer, Int32* length) { return get(handle, buffer, length) != 0; });
  }
}

void TQLXModule::RunWordGenerator(TQLXModuleInstance handle, Int32 collation,
                                  const std::string& text, Int32& position, std::string& word,
                                  bool wildcardsAllowed) {
  void* generator = RequireEntry(TQLXModuleEntry::CallQLXWordGenerator);
  const char* name = ModuleEntryName(TQLXModuleEntry::CallQLXWordGenerator);
  Int32 wordLength = 0;
  Int32 next = position;
  const QLXBool wildcards = wildcardsAllowed ? QLX_TRUE : QLX_FALSE;
  if (Unicode()) {
    Int32 plain = collation;
    ClearCollationFlags(plain);
    // A text index asks for every word of one text in turn: the text is
    // converted once, not once per word.
    const Int32 codePage = GetLocaleCodePage(CollationLocale(plain));
    if (codePage != wordCodePage_ || text != wordSource_) {
      wordText_ = AnsiToWideText(text, codePage);
      wordSource_ = text;
      wordCodePage_ = codePage;
    }
    const std::u16string& wideText = wordText_;
    std::u16string& buffer = wordBuffer_;
    buffer.resize(static_cast<size_t>(MODULE_WORD_BUFFER_SIZE) + 1);
    if (!reinterpret_cast<QLXFn_CallQLXWordGeneratorW>(generator)(
            handle, collation, wideText.c_str(), WideTextLength(wideText), buffer.data(),
            MODULE_WORD_BUFFER_SIZE, &wordLength, &next, wildcards))
      FailCall(handle);
    CheckAnsweredLength(wordLength, MODULE_WORD_BUFFER_SIZE, name);
    word = Narrow(std::u16string_view(buffer.data(), static_cast<size_t>(wordLength)));
  } else {
    std::string buffer(static_cast<size_t>(MODULE_WORD_BUFFER_SIZE) + 1, '\0');
    if (!reinterpret_cast<QLXFn_CallQLXWordGeneratorA>(generator)(
            handle, collation, text.c_str(), TextLength(text), buffer.data(),
            MODULE_WORD_BUFFER_SIZE, &wordLength, &next, wildcards))
      FailCall(handle);
    CheckAnsweredLength(wordLength, MODULE_WORD_BUFFER_SIZE, name);
    buffer.resize(static_cast<size_t>(wordLength));
    word = std::move(buffer);
  }
  position = next;
}

void TQLXModule::LoadMigratorParams(TQLXModuleInstance handle, TQLXParamValues& params) {
  params.ClearParams();
  const char* name = ModuleEntryName(TQLXModuleEntry::GetQLXParams);
  ReadDataResult(handle, name,
                 reinterpret_cast<QLXFn_GetQLXParams>(RequireEntry(TQLXModuleEntry::GetQLXParams)));
  TQLXMemoryStream& stream = *exchangeStream_;
  if (stream.Size() == 0) return;
  try {
    params.LoadFromStream(stream);
  } catch (const EQLXException& error) {
    RaiseExecutionError(error.ErrorMsg());
  }
  if (stream.ReadPastEnd())
    RaiseExecutionError(std::string("the module call ") + name +
                        " delivered fewer bytes than its parameters need");
}

void TQLXModule::StoreMigratorParams(TQLXModuleInstance handle, const TQLXParamValues& params) {
  const auto set =
      reinterpret_cast<QLXFn_SetQLXParams>(RequireEntry(TQLXModuleEntry::SetQLXParams));
  TQLXMemoryStream& stream = *exchangeStream_;
  stream.Clear();
  params.SaveToStream(stream);
  if (!set(handle, stream.Size() > 0 ? stream.Memory() : nullptr, stream.Size()))
    FailCall(handle);
}

template <typename Char>
std::string TQLXModule::CallMigratorTextAs(TQLXModuleInstance handle, TQLXModuleEntry entry,
                                           const std::vector<std::string>& names) {
  void* address = RequireEntry(entry);
  const char* name = ModuleEntryName(entry);
  std::vector<std::basic_string<Char>> args;
  for (const std::string& n : names) args.push_back(ToModuleText<Char>(n));
  using Names0 = QLXBool (*)(QLXModuleHandle, Char*, int32_t*);
  using Names1 = QLXBool (*)(QLXModuleHandle, const Char*, Char*, int32_t*);
  using Names2 = QLXBool (*)(QLXModuleHandle, const Char*, const Char*, Char*, int32_t*);
  return FromModuleText(ReadResultChars<Char>(handle, name, [&](Char* buffer, Int32* length) {
    switch (args.size()) {
      case 0:
        return reinterpret_cast<Names0>(address)(handle, buffer, length) != 0;
      case 1:
        return reinterpret_cast<Names1>(address)(handle, args[0].c_str(), buffer, length) != 0;
      default:
        return reinterpret_cast<Names2>(address)(handle, args[0].c_str(), args[1].c_str(), buffer,
                                                 length) != 0;
    }
  }));
}

std::string TQLXModule::CallMigratorText(TQLXModuleInstance handle, TQLXModuleEntry entry,
                                         const std::vector<std::string>& names) {
  if (MigratorNameCount(entry) != static_cast<Int32>(names.size()))
    throw EQLXRuntimeError(std::string("Wrong arguments for the module call ") +
                           ModuleEntryName(entry));
  if (Unicode()) return CallMigratorTextAs<char16_t>(handle, entry, names);
  return CallMigratorTextAs<char>(handle, entry, names);
}

std::string TQLXModule::CallMigratorCreateObject(TQLXModuleInstance handle,
                                                 const std::string& objectName,
                                                 const std::string& objectType, bool afterData) {
  void* address = RequireEntry(TQLXModuleEntry::GetQLXCreateObjectStatement);
  const char* name = ModuleEntryName(TQLXModuleEntry::GetQLXCreateObjectStatement);
  const QLXBool after = afterData ? QLX_TRUE : QLX_FALSE;
  if (Unicode()) {
    const std::u16string objName = Wide(objectName), objType = Wide(objectType);
    const auto fn = reinterpret_cast<QLXFn_GetQLXCreateObjectStatementW>(address);
    return Narrow(ReadResultChars<char16_t>(handle, name, [&](char16_t* buffer, Int32* length) {
      return fn(handle, objName.c_str(), objType.c_str(), after, buffer, length) != 0;
    }));
  }
  const auto fn = reinterpret_cast<QLXFn_GetQLXCreateObjectStatementA>(address);
  return ReadResultChars<char>(handle, name, [&](char* buffer, Int32* length) {
    return fn(handle, objectName.c_str(), objectType.c_str(), after, buffer, length) != 0;
  });
}

Int32 TQLXModule::CallMigratorRowsToInsert(TQLXModuleInstance handle,
                                           const std::string& tableName) {
  void* address = RequireEntry(TQLXModuleEntry::GetQLXRowsToInsert);
  Int32 count = 0;
  bool ok;
  if (Unicode())
    ok = reinterpret_cast<QLXFn_GetQLXRowsToInsertW>(address)(handle, Wide(tableName).c_str(),
                                                              &count) != 0;
  else
    ok = reinterpret_cast<QLXFn_GetQLXRowsToInsertA>(address)(handle, tableName.c_str(),
                                                              &count) != 0;
  if (!ok) FailCall(handle);
  if (count < 0)
    RaiseExecutionError(FormatText("the module call %s answered the count %s",
                                   {ModuleEntryName(TQLXModuleEntry::GetQLXRowsToInsert),
                                    Int32ToStr(count)}));
  return count;
}

std::vector<TQLXVariant> TQLXModule::GetModulesRow(bool administrator) {
  std::string typeName;
  std::string charsetName;
  try {
    typeName = GetModuleTypeName();
    charsetName = GetCharacterSetName();
  } catch (const EQLXException&) {
    // A library that cannot be loaded leaves both empty.
  }
  return {
      Name(),
      Description(),
      administrator ? TQLXVariant(filePath_) : TQLXVariant(TQLXVariantNull{}),
      fileVersion_,
      fileDescription_,
      typeName,
      charsetName,
      GetCreateSQL(administrator ? 0 : CREATE_SQL_MASKED),
      GetDropSQL(0),
  };
}

// ---------------------------------------------------------------------------
// TQLXModules

std::unique_ptr<TQLXConfigObject> TQLXModules::CreateMember() {
  return std::make_unique<TQLXModule>(Root());
}

TQLXModule* TQLXModules::GetItem(Int32 index) const {
  return static_cast<TQLXModule*>(TQLXConfigObjects::GetItem(index));
}

void TQLXModules::UnloadModules() {
  for (Int32 i = 0; i < Count(); ++i) GetItem(i)->Unload(true);
}

const TQLXSystemTableDef& TQLXModules::SystemTableDef() {
  static const TQLXSystemTableDef def = {"Modules",
                                         {SysVarChar("Name", 40), SysClob("Description"),
                                          SysVarChar("FilePath", 255), SysVarChar("FileVersion", 15),
                                          SysClob("FileDescription"), SysVarChar("Type", 30),
                                          SysVarChar("CharacterSet", 30), SysClob("CreateSQL", true),
                                          SysClob("DropSQL", true)},
                                         {"Name"}};
  return def;
}

}  // namespace qlx
