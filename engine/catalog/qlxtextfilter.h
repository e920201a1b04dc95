// Text filters and word generators: the configuration objects through which
// module libraries take part in text indexes. A text filter turns the text of
// one filter type (a document format, a markup, whatever the module and the
// index's filter-type column agree on) into plain text before the words are
// taken; a word generator replaces the engine's own word splitter. Each names
// a module of its kind (text filter 200, word generator 300, qlxmodule.h),
// opens one instance of it on first use and keeps it open until Close. The
// built-in word generator "Default" names no module: it is the engine's own
// splitter (GetNextWord, qlxliteral.h).
//
// Calling protocol of a text index (the caller cuts every word to its indexed
// word length):
//   text = filters.FilterText(type, collation, raw, text) ? filtered : raw
//   position = 1; loop { word = generator.GetNextWord(collation, text,
//   position, wildcards); empty word: stop }
//
// A module's answers are untrusted: the module layer refuses any length that
// is negative or beyond the buffer it gave (202 "Module execution error"),
// and a generator that answers a word without moving the position forward is
// refused the same way, so a faulty module can neither over-read nor loop an
// index forever.
//
// Stream forms (after the object's form, qlxconfigobj.h; texts as an Int32
// character count and the characters in the tree's character set; the same
// in the key-only form):
//   text filter:    FilterType, ModuleName
//   word generator: ModuleName
// A stream that ends inside these fields raises 601.
//
// Instances and their modules: an open instance holds one load of the module
// object that opened it. The root closes every filter and generator
// (CloseAll) before it unloads or frees its modules.
//
// Not thread-safe: these objects belong to one session's configuration tree,
// and each session opens its own module instances.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxcachedref.h"
#include "qlxconfigobj.h"
#include "qlxmodule.h"
#include "qlxsystable.h"
#include "qlxvariant.h"

namespace qlx {

// The name of the built-in word generator.
inline constexpr const char* DEFAULT_WORD_GENERATOR_NAME = "Default";

// What text filters and word generators need of the configuration root: the
// Modules list, in which they find the module they name, and the Databases
// list, whose catalogs' text indexes name word generators. Without such a
// root no module is found (error 401) and a generator has no dependents.
class TQLXTextModuleHost {
 public:
  virtual ~TQLXTextModuleHost() = default;
  virtual TQLXModules& Modules() = 0;
  virtual TQLXConfigObjects& Databases() = 0;
};

// obj's Root() when it implements TQLXTextModuleHost; nil otherwise.
TQLXTextModuleHost* TextModuleHostOf(const TQLXConfigObject& obj);

// The configuration's module of that name, found through owner's root;
// error 401 when there is none (or no root with modules).
TQLXModule* FindConfigModule(const TQLXConfigObject& owner, const std::string& name);

// An instance an object (a filter, a generator, an external routine) has
// open in a module: the module, prepared for the object's kind, holds one
// load for as long as the instance is open.
class TQLXOpenModuleInstance {
 public:
  TQLXOpenModuleInstance() = default;
  // Closes; errors are dropped (a destructor cannot raise).
  ~TQLXOpenModuleInstance();
  TQLXOpenModuleInstance(const TQLXOpenModuleInstance&) = delete;
  TQLXOpenModuleInstance& operator=(const TQLXOpenModuleInstance&) = delete;

  // Nothing when open; else Prepare(kind) on module and OpenInstance. A
  // failure releases the module's load again and leaves nothing open.
  void Open(TQLXModule& module, Int32 kind);
  // Nothing when closed; else CloseInstance and, also when that raised,
  // Release on the module.
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  TQLXModuleInstance Handle() const { return handle_; }
  // REQUIRES: IsOpen.
  TQLXModule& Module() const { return *module_; }

 private:
  TQLXModule* module_ = nullptr;
  TQLXModuleInstance handle_ = nullptr;
};

// What a filter and a generator share: the named module, its cached object,
// the instance opened in it, and the module's references. Not used alone.
class TQLXModuleUser : public TQLXConfigObject {
 public:
  // The instance closes with it; errors are dropped.
  ~TQLXModuleUser() override;

  // The base behaviour, then the cached module is forgotten.
  void ResetDependents() override;
  // A module whose name equals ModuleName (ignoring case): this object
  // enters its dependents. A module named by a filter or generator cannot
  // be dropped (there is no DropReference).
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // A module whose name equals ModuleName (ignoring case): ModuleName takes
  // the new name.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  Int64 GetMemorySize() const override;

  const std::string& ModuleName() const { return moduleName_; }
  // Stores a name that differs in any character, forgets the cached module
  // and marks the object modified.
  void SetModuleName(const std::string& name);
  // The cached module, else the root's module named ModuleName, cached;
  // error 401 when there is none.
  TQLXModule* GetModule() const;
  // Caches module; stores its name when it differs (exact compare).
  void SetModule(TQLXModule* module);

  // Nothing when open; else Prepare(kind) on the module and OpenInstance.
  // A failure releases the module's load again and leaves Handle nil.
  void Open();
  // Nothing when closed; else CloseInstance and, also when that raised,
  // Release on the module that opened the instance.
  void Close();
  TQLXModuleInstance Handle() const { return instance_.Handle(); }
  bool IsOpen() const { return instance_.IsOpen(); }

 protected:
  // kind: MODULE_KIND_TEXT_FILTER or MODULE_KIND_WORD_GENERATOR.
  TQLXModuleUser(TQLXConfigObject* root, Int32 kind) : TQLXConfigObject(root), kind_(kind) {}

  // The module that holds the open instance. REQUIRES: IsOpen.
  TQLXModule& OpenModule() const { return instance_.Module(); }
  bool IsModuleNamed(const TQLXConfigObject* target) const;
  // "MODULE "name"" with the module's current name (401 when it is gone).
  std::string ModuleClauseSQL() const;
  // The CR LF "DESCRIPTION '...'" line, or nothing.
  std::string DescriptionClauseSQL() const;
  // ModuleName only (the subclass writes and reads its own fields before).
  void CopyModuleName(const TQLXModuleUser& source) { moduleName_ = source.moduleName_; }
  void ReadModuleName(TQLXMemoryStream& stream);

 private:
  Int32 kind_;
  std::string moduleName_;
  mutable TQLXCachedRef<TQLXModule> module_;
  TQLXOpenModuleInstance instance_;
};

class TQLXTextFilter : public TQLXModuleUser {
 public:
  explicit TQLXTextFilter(TQLXConfigObject* root)
      : TQLXModuleUser(root, MODULE_KIND_TEXT_FILTER) {}

  std::string GetTypeName() const override { return "text filter"; }
  Int64 GetMemorySize() const override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // FilterType with letter case, ModuleName ignoring case.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // CREATE TEXT FILTER "name" / TYPE 'type' / MODULE "module" [/ DESCRIPTION
  // '...'], lines joined by CR LF. Error 401 when the module is gone.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;

  const std::string& FilterType() const { return filterType_; }
  // Stores a text that differs ignoring letter case; marks modified.
  void SetFilterType(const std::string& value);

  // Open, then the module filters text of filterType; the filtered text.
  std::string Filter(Int32 collation, const std::string& filterType, const std::string& text);

  // One row of the TextFilters table: Name, Description, Type, ModuleName,
  // CreateSQL, DropSQL.
  std::vector<TQLXVariant> GetTextFiltersRow() const;

 private:
  std::string filterType_;
};

class TQLXTextFilters : public TQLXConfigObjects {
 public:
  explicit TQLXTextFilters(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "text filter"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXTextFilter* GetItem(Int32 index) const;
  // The first member, in list order, whose FilterType equals filterType
  // ignoring letter case; nil when none.
  TQLXTextFilter* FindByFilterType(const std::string& filterType) const;
  // A text index's filtering: the filter of filterType filters text into
  // result; false, result untouched, when no filter handles filterType (the
  // raw text is then indexed).
  bool FilterText(const std::string& filterType, Int32 collation, const std::string& text,
                  std::string& result);
  // Close on every member, in list order; every member is closed even when
  // one raises, and the first error then passes on.
  void CloseAll();

  // "TextFilters": Name, Description, Type, ModuleName, CreateSQL, DropSQL;
  // indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXWordGenerator : public TQLXModuleUser {
 public:
  explicit TQLXWordGenerator(TQLXConfigObject* root)
      : TQLXModuleUser(root, MODULE_KIND_WORD_GENERATOR) {}

  std::string GetTypeName() const override { return "word generator"; }
  // Text indexes of the root's databases that name this generator.
  void CollectDependents() override;
  void PropagateRename(const std::string& newName) override;
  void PropagateDrop() override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // ModuleName ignoring case.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // Empty for the built-in generator; else CREATE WORD GENERATOR "name" /
  // MODULE "module" [/ DESCRIPTION '...']. Error 401 when the module is gone.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;

  // Names no module: the engine's own splitter.
  bool IsBuiltIn() const { return ModuleName().empty(); }

  // The next word of text from the 1-based position, which advances; empty
  // when the text is exhausted. The built-in generator splits with the
  // engine's splitter; any other opens its module and asks it. A module that
  // delivers a word but leaves the position where it was raises 202.
  std::string GetNextWord(Int32 collation, const std::string& text, Int32& position,
                          bool allowWildcards);

  // One row of the WordGenerators table: Name, Description, ModuleName,
  // CreateSQL, DropSQL.
  std::vector<TQLXVariant> GetWordGeneratorsRow() const;
};

class TQLXWordGenerators : public TQLXConfigObjects {
 public:
  explicit TQLXWordGenerators(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "word generator"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXWordGenerator* GetItem(Int32 index) const;
  // Adds the built-in System generator "Default" (no module) and answers it.
  TQLXWordGenerator* AddDefaultGenerator();
  // Close on every member, as TQLXTextFilters::CloseAll.
  void CloseAll();

  // "WordGenerators": Name, Description, ModuleName, CreateSQL, DropSQL;
  // indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
