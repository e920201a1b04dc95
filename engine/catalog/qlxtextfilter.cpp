/*
 * Connects text filters and word generators to the module libraries that do their work.
 * TQLXModuleUser holds a module's name and resolves it on demand, through the configuration root,
 * to a cached pointer; TQLXOpenModuleInstance holds an instance handle together with the load
 * taken for it. Work runs from FilterText or GetNextWord through Open, which prepares the module
 * and opens an instance once, to a Run call on the module that opened it. The instance then stays
 * open for later calls, so CloseAll must come before the modules go away. Links are kept by name,
 * so a rename has to be passed along to whoever stores that name.
 */
#include "qlxtextfilter.h"

#include <exception>
#include <string_view>

#include "qlxcommon.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxliteral.h"
#include "qlxquote.h"
#include "qlxschemaobj.h"
#include "qlxsecurity.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Reads a text field; a stream that ends before its length prefix is corrupt.
void ReadText(const TQLXConfigObject& obj, TQLXMemoryStream& stream, std::string& text) {
  // The 4 bytes are the Int32 character count in front of the text. Only the count is checked
  // here; the characters themselves are left to ReadString.
  RequireStreamBytes(obj, stream, 4);
  stream.ReadString(text);
}

// Releases a module load at the end of a scope unless dismissed. While an
// error unwinds, a failing release is dropped: the first error is reported.
class LoadRelease {
 public:
  explicit LoadRelease(TQLXModule& module) : module_(&module) {}
  // Destructors are noexcept by default, so without noexcept(false) an error from Release would
  // end the program instead of reaching the caller.
  ~LoadRelease() noexcept(false) {
    if (!module_) return;
    // Compares against the count taken at construction, not against zero, so the guard also works
    // inside a cleanup that itself runs during unwinding. Built with 0 errors in flight, it sees 1
    // when CloseInstance raises: 1 > 0, so a Release error is dropped. Built with 1 in flight and
    // left normally, it sees 1 <= 1 and lets a Release error out.
    if (std::uncaught_exceptions() <= unwinding_) {
      module_->Release();
      return;
    }
    try {
      module_->Release();
    } catch (...) {  // the error already unwinding is the one to report
    }
  }
  LoadRelease(const LoadRelease&) = delete;
  LoadRelease& operator=(const LoadRelease&) = delete;
  void Dismiss() { module_ = nullptr; }

 private:
  TQLXModule* module_;
  int unwinding_ = std::uncaught_exceptions();
};

// Close on every member of list; all are closed, the first error passes on.
template <typename List>
void CloseEvery(const List& list) {
  TQLXFirstFailure failure;
  for (Int32 i = 0; i < list.Count(); ++i) failure.Run([&list, i] { list.GetItem(i)->Close(); });
  failure.Rethrow();
}

}  // namespace

TQLXTextModuleHost* TextModuleHostOf(const TQLXConfigObject& obj) {
  TQLXConfigObject* root = obj.Root();
  // The host interface is not derived from TQLXConfigObject, so this is a cross-cast that depends
  // on the root's run-time class; a root without the interface gives nil, not an error.
  return root ? dynamic_cast<TQLXTextModuleHost*>(root) : nullptr;
}

// ---------------------------------------------------------------------------
// TQLXModuleUser

TQLXModuleUser::~TQLXModuleUser() = default;

void TQLXModuleUser::ResetDependents() {
  TQLXConfigObject::ResetDependents();
  module_.Reset();
}

bool TQLXModuleUser::IsModuleNamed(const TQLXConfigObject* target) const {
  // A null target fails the cast, so its Name is not read. The match is by name and does not call
  // GetModule, so it works without a lookup that could raise.
  return dynamic_cast<const TQLXModule*>(target) != nullptr &&
         TextEquals(target->Name(), moduleName_);
}

void TQLXModuleUser::ReportReferences(TQLXReferenceVisitor& visitor) {
  visitor.RefersByName(TQLXReferenceKind::Module, moduleName_, this);
}

void TQLXModuleUser::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  if (!IsModuleNamed(target)) return;
  // The name follows the module here rather than choosing another one, so the cached pointer is
  // left in place, unlike in SetModuleName.
  moduleName_ = newName;
  SetModified(true);
}

Int64 TQLXModuleUser::GetMemorySize() const {
  return TQLXConfigObject::GetMemorySize() + TextLength(moduleName_);
}

// An instance that is already open is not touched: it goes on using the module that opened it, and
// the new name takes effect at the first Open after a Close.
void TQLXModuleUser::SetModuleName(const std::string& name) {
  if (name == moduleName_) return;
  moduleName_ = name;
  module_.Reset();
  SetModified(true);
}

TQLXModule* FindConfigModule(const TQLXConfigObject& owner, const std::string& name) {
  TQLXTextModuleHost* host = TextModuleHostOf(owner);
  if (!host)
    throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {"module", name}));
  // The cast is unchecked, so the Modules list must hold nothing but TQLXModule objects.
  // GetModule's callers dereference the result without a test, which is why a missing module has
  // to be an error and not nil.
  return static_cast<TQLXModule*>(host->Modules().FindByName(name, true));
}

TQLXOpenModuleInstance::~TQLXOpenModuleInstance() {
  try {
    Close();
  } catch (...) {  // the holder goes regardless
  }
}

void TQLXOpenModuleInstance::Open(TQLXModule& module, Int32 kind) {
  if (handle_) return;
  // Prepare comes before the guard because there is no load to give back until it has succeeded.
  // From then on a failing OpenInstance releases the load, while Dismiss leaves it in place for
  // Close to release.
  module.Prepare(kind);
  LoadRelease release(module);
  handle_ = module.OpenInstance();
  module_ = &module;
  release.Dismiss();
}

void TQLXOpenModuleInstance::Close() {
  if (!handle_) return;
  TQLXModule* module = module_;
  module_ = nullptr;
  // The instance's load is released whatever CloseInstance did: a close that
  // failed must not keep the library loaded for the rest of the session.
  LoadRelease release(*module);
  module->CloseInstance(handle_);
}

TQLXModule* TQLXModuleUser::GetModule() const {
  // The cached pointer is looked up and stored under the same generation value, read once before
  // the search. The method is const, yet it fills the mutable cache.
  const UInt64 generation = ObjectGenerationOf(*this);
  if (TQLXModule* cached = module_.Get(generation)) return cached;
  TQLXModule* module = FindConfigModule(*this, moduleName_);
  module_.Set(module, generation);
  return module;
}

// A null module only empties the cache: the name stays, and the next GetModule searches by it
// again. Because the compare is exact, a module that differs just in letter case still replaces
// the stored spelling and marks the object modified.
void TQLXModuleUser::SetModule(TQLXModule* module) {
  module_.Set(module, ObjectGenerationOf(*this));
  if (!module || module->Name() == moduleName_) return;
  moduleName_ = module->Name();
  SetModified(true);
}

void TQLXModuleUser::Open() {
  // Testing IsOpen first means that an open instance needs no module lookup, so repeated calls
  // cannot fail on a name that no longer resolves.
  if (!IsOpen()) instance_.Open(*GetModule(), kind_);
}

void TQLXModuleUser::Close() {
  instance_.Close();
}

std::string TQLXModuleUser::ModuleClauseSQL() const {
  return Line("MODULE " + QuotedName(GetModule()->Name()));
}

std::string TQLXModuleUser::DescriptionClauseSQL() const {
  if (Description().empty()) return {};
  return Line("DESCRIPTION " + QuoteText(TrimForSQL(Description()), '\''));
}

// Writes the field directly instead of through SetModuleName, so reading a stream does not mark
// the object modified; the cached module is dropped because the name may now be another.
void TQLXModuleUser::ReadModuleName(TQLXMemoryStream& stream) {
  ReadText(*this, stream, moduleName_);
  module_.Reset();
}

// ---------------------------------------------------------------------------
// TQLXTextFilter

Int64 TQLXTextFilter::GetMemorySize() const {
  return TQLXModuleUser::GetMemorySize() + TextLength(filterType_);
}

void TQLXTextFilter::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXModuleUser::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXTextFilter*>(&source);
  // A source of another class contributes only what the base Assign copies.
  if (!other) return;
  filterType_ = other->filterType_;
  CopyModuleName(*other);
}

bool TQLXTextFilter::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXModuleUser::IsEqual(other, compareIDs)) return false;
  const auto* filter = dynamic_cast<const TQLXTextFilter*>(&other);
  // For an object that is not a text filter the base comparison alone decides. Between filters,
  // "HTML" and "html" count as different here, although FindByFilterType treats them as the same
  // type.
  if (!filter) return true;
  return filterType_ == filter->filterType_ && TextEquals(ModuleName(), filter->ModuleName());
}

void TQLXTextFilter::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXModuleUser::SaveToStream(stream, keyOnly);
  stream.WriteString(filterType_);
  stream.WriteString(ModuleName());
}

void TQLXTextFilter::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXModuleUser::LoadFromStream(stream);
  // The fields must be read in the order SaveToStream writes them: base form, filter type, module
  // name. They carry no tags, so a swap would put one text into the other's field.
  ReadText(*this, stream, filterType_);
  ReadModuleName(stream);
}

std::string TQLXTextFilter::GetCreateSQL(Int32 /*options*/) const {
  return "CREATE TEXT FILTER " + QuotedName(Name()) + Line("TYPE " + QuoteText(filterType_, '\'')) +
         ModuleClauseSQL() + DescriptionClauseSQL();
}

std::string TQLXTextFilter::GetDropSQL(Int32 /*options*/) const {
  return "DROP TEXT FILTER " + QuotedName(Name());
}

void TQLXTextFilter::SetFilterType(const std::string& value) {
  // A change of letter case alone is ignored: with "HTML" stored, setting "html" keeps "HTML" and
  // leaves the object unmodified.
  if (TextEquals(value, filterType_)) return;
  filterType_ = value;
  SetModified(true);
}

std::string TQLXTextFilter::Filter(Int32 collation, const std::string& filterType,
                                   const std::string& text) {
  Open();
  TQLXModule& module = OpenModule();
  // The module receives the caller's spelling of the type, not the stored one. The result is
  // fetched by a second call that takes no handle, so nothing else should run on this module in
  // between.
  module.RunTextFilter(Handle(), collation, filterType, text);
  return module.OutputText();
}

std::vector<TQLXVariant> TQLXTextFilter::GetTextFiltersRow() const {
  // The values must stay in the column order of SystemTableDef. GetCreateSQL resolves the module,
  // so building the row raises 401 when the module is gone.
  return {Name(), Description(), filterType_, ModuleName(), GetCreateSQL(0), GetDropSQL(0)};
}

// ---------------------------------------------------------------------------
// TQLXTextFilters

std::unique_ptr<TQLXConfigObject> TQLXTextFilters::CreateMember() {
  // Members get the list's root, through which they later find their modules. GetItem's unchecked
  // cast relies on this list holding only the class created here.
  return std::make_unique<TQLXTextFilter>(Root());
}

TQLXTextFilter* TQLXTextFilters::GetItem(Int32 index) const {
  return static_cast<TQLXTextFilter*>(TQLXConfigObjects::GetItem(index));
}

TQLXTextFilter* TQLXTextFilters::FindByFilterType(const std::string& filterType) const {
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXTextFilter* filter = GetItem(i);
    if (TextEquals(filter->FilterType(), filterType)) return filter;
  }
  return nullptr;
}

bool TQLXTextFilters::FilterText(const std::string& filterType, Int32 collation,
                                 const std::string& text, std::string& result) {
  TQLXTextFilter* filter = FindByFilterType(filterType);
  if (!filter) return false;
  // Filter returns a new string before result is assigned, so text and result may be the same
  // variable, and an error leaves result unchanged. A failing filter raises and does not answer
  // false, so it is not mistaken for a type without a filter.
  result = filter->Filter(collation, filterType, text);
  return true;
}

void TQLXTextFilters::CloseAll() {
  CloseEvery(*this);
}

const TQLXSystemTableDef& TQLXTextFilters::SystemTableDef() {
  // Built once, on the first call, and kept for the rest of the program, so the returned reference
  // stays valid.
  static const TQLXSystemTableDef def = {
      "TextFilters",
      {SysVarChar("Name", 40), SysClob("Description"), SysVarChar("Type", 15),
       SysVarChar("ModuleName", 255), SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXWordGenerator

void TQLXWordGenerator::CollectDependents() {
  // Indexes refer to a generator by name, so collecting, renaming and dropping are all handed to
  // the Databases list; without a host root the three do nothing.
  if (TQLXTextModuleHost* host = TextModuleHostOf(*this)) host->Databases().CollectReference(this);
}

void TQLXWordGenerator::PropagateRename(const std::string& newName) {
  if (TQLXTextModuleHost* host = TextModuleHostOf(*this))
    host->Databases().RenameReference(this, newName);
}

void TQLXWordGenerator::PropagateDrop() {
  if (TQLXTextModuleHost* host = TextModuleHostOf(*this)) host->Databases().DropReference(this);
}

void TQLXWordGenerator::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXModuleUser::Assign(source, flag);
  if (const auto* other = dynamic_cast<const TQLXWordGenerator*>(&source)) CopyModuleName(*other);
}

bool TQLXWordGenerator::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXModuleUser::IsEqual(other, compareIDs)) return false;
  const auto* generator = dynamic_cast<const TQLXWordGenerator*>(&other);
  return !generator || TextEquals(ModuleName(), generator->ModuleName());
}

void TQLXWordGenerator::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXModuleUser::SaveToStream(stream, keyOnly);
  stream.WriteString(ModuleName());
}

void TQLXWordGenerator::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXModuleUser::LoadFromStream(stream);
  ReadModuleName(stream);
}

std::string TQLXWordGenerator::GetCreateSQL(Int32 /*options*/) const {
  // Must come before ModuleClauseSQL, which would otherwise search for a module with no name.
  if (IsBuiltIn()) return {};
  return "CREATE WORD GENERATOR " + QuotedName(Name()) + ModuleClauseSQL() +
         DescriptionClauseSQL();
}

std::string TQLXWordGenerator::GetDropSQL(Int32 /*options*/) const {
  return "DROP WORD GENERATOR " + QuotedName(Name());
}

std::string TQLXWordGenerator::GetNextWord(Int32 collation, const std::string& text,
                                           Int32& position, bool allowWildcards) {
  // The qlx:: prefix is needed because this method hides the free function of the same name;
  // without it the call would recurse. This path opens no instance.
  if (IsBuiltIn()) return qlx::GetNextWord(collation, text, position, allowWildcards);
  Open();
  TQLXModule& module = OpenModule();
  const Int32 before = position;
  std::string word;
  module.RunWordGenerator(Handle(), collation, text, position, word, allowWildcards);
  // The caller loops until an empty word: a word without progress would
  // make that loop endless.
  if (!word.empty() && position <= before)
    module.RaiseExecutionError(FormatText(
        "The word generator %s did not advance the position %s", {Name(), Int32ToStr(before)}));
  return word;
}

std::vector<TQLXVariant> TQLXWordGenerator::GetWordGeneratorsRow() const {
  // The built-in generator's CreateSQL is empty and needs no module, so its row can be built
  // without a lookup; for other generators a missing module raises 401.
  return {Name(), Description(), ModuleName(), GetCreateSQL(0), GetDropSQL(0)};
}

// ---------------------------------------------------------------------------
// TQLXWordGenerators

std::unique_ptr<TQLXConfigObject> TQLXWordGenerators::CreateMember() {
  return std::make_unique<TQLXWordGenerator>(Root());
}

TQLXWordGenerator* TQLXWordGenerators::GetItem(Int32 index) const {
  return static_cast<TQLXWordGenerator*>(TQLXConfigObjects::GetItem(index));
}

TQLXWordGenerator* TQLXWordGenerators::AddDefaultGenerator() {
  std::unique_ptr<TQLXConfigObject> member = NewMember();
  member->SetName(DEFAULT_WORD_GENERATOR_NAME);
  member->SetDescription("Default Word Generator");
  member->SetSystem(true);
  // The unique_ptr gives up the member only after Add has returned, so the object is still freed
  // if an earlier step raises; afterwards the list owns it and the caller gets a plain pointer. No
  // module name is set, which is what makes IsBuiltIn true.
  Add(member.get());
  return static_cast<TQLXWordGenerator*>(member.release());
}

void TQLXWordGenerators::CloseAll() {
  CloseEvery(*this);
}

const TQLXSystemTableDef& TQLXWordGenerators::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "WordGenerators",
      {SysVarChar("Name", 40), SysClob("Description"), SysVarChar("ModuleName", 255),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

}  // namespace qlx
