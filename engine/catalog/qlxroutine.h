// Stored procedures and functions of a schema, their parameters, and the
// stored SQL of routines and triggers.
//
// A routine is implemented in SQL (its Statement holds the routine text) or
// by an external module (Implementation 1, ModuleName names the module and
// the routine has no body). The routine text is what the CREATE grammar
// keeps: "PROCEDURE" or "FUNCTION", the quoted name, then the text as
// written from the parameter list to the end of the BEGIN ... END block or
// of the EXTERNAL NAME clause. An external routine opens an instance of its
// module (holding one load of the library) until it is closed or freed, and
// is called there with its parameter values.
//
// A procedure and a function of one schema never share a name: each of the
// two lists checks new members against the other as well (error 400).
//
// Stream form of a routine (after the privileged schema object's form):
//   Int32 Implementation; Int32 reserved (0); Statement text; ModuleName text
//   Params (list form); ResultParam (object form of a named object, then
//   its seven Int32 fields)
//   Int64 VersionStamp              [catalog version >= 2.04]
//   Int32 LockNumber
// A parameter: the object form, then Mode, DataType, SubType, Length, Size,
// Scale, Collation as Int32. The key-only form has the same elements with
// the objects and the list in key-only form. The reference lists are not
// streamed; they live from Prepare to Unprepare.
//
// VersionStamp is the catalog version at creation and at every change since;
// a routine last changed below version 2.04 keeps parsing its text with the
// older syntax until it is changed.
//
// Lock range in the database lock file (n = LockNumber, 1 to 4096): shared
// and exclusive open at 4096 * n + 33566721, 4096 bytes; no other kinds.
//
// A routine's text is a catalog expression (qlxcatexpr.h): it binds any
// name of any schema or database its catalog can reach.
//
// Not thread-safe: a catalog tree belongs to one session.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qlxcachedref.h"
#include "qlxcatexpr.h"
#include "qlxcolexpr.h"
#include "qlxcompiled.h"
#include "qlxprivilege.h"
#include "qlxschemaobj.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXFunction;
class TQLXFunctions;
class TQLXProcedure;
class TQLXProcedures;
class TQLXRoutine;
class TQLXRoutineParam;
class TQLXModule;
class TQLXOpenModuleInstance;
class TQLXParamValues;
class TQLXRoutines;

// Parameter modes.
constexpr Int32 PARAM_MODE_NONE = 0;
constexpr Int32 PARAM_MODE_IN = 1;
constexpr Int32 PARAM_MODE_OUT = 2;
constexpr Int32 PARAM_MODE_INOUT = 3;
constexpr Int32 PARAM_MODE_RESULT = 4;

// Implementations of a routine.
constexpr Int32 ROUTINE_IMPLEMENTATION_SQL = 0;
constexpr Int32 ROUTINE_IMPLEMENTATION_EXTERNAL = 1;

// The name of a function's result parameter.
inline constexpr const char* RESULT_PARAM_NAME = "Result";

// A stored text last changed below this version is parsed with the older
// syntax (the parser's legacy flag).
constexpr Int64 CURRENT_SYNTAX_VERSION = METADATA_VERSION_2_04;

// What routines and stored SQL need of the Default schema besides its
// tables: its procedures and functions. The schema implements it.
class TQLXSchemaRoutines {
 public:
  virtual ~TQLXSchemaRoutines() = default;

  virtual TQLXProcedures& Procedures() = 0;
  virtual TQLXFunctions& Functions() = 0;
  // Every function, then every procedure (not owning).
  virtual TQLXRoutines& Routines() = 0;
  // Fills Routines again from Functions and Procedures.
  virtual void RebuildRoutines() = 0;
};

// The text from the first token the scanner reads as the word BEGIN (the
// whole text when there is none): the body of a routine's or a job's stored
// text, whatever its header spells.
std::string TextFromBeginWord(const std::string& text);

// The routines of the Default schema of catalog; nil when there is none or it
// does not answer them.
TQLXSchemaRoutines* DefaultSchemaRoutines(TQLXConfigObject* catalog);

// What BuildAlterSQL of routines and triggers stores: the CREATE text of a
// new object, the DROP text of a dropped one, and for a changed one (other:
// the new definition) changedText(other), or nothing when the two are equal.
template <typename T, typename ChangedText>
std::string AlterSQLOf(const T& self, Int32 kind, const TQLXConfigObject* other,
                       ChangedText changedText) {
  if (kind == ALTER_KIND_NEW) return self.GetCreateSQL(0);
  if (kind == ALTER_KIND_DROPPED) return self.GetDropSQL(0);
  const auto* changed = dynamic_cast<const T*>(other);
  if (kind != ALTER_KIND_CHANGED || !changed || self.IsEqual(*changed, false)) return {};
  return changedText(*changed);
}

// A node typed like parameter index of the routine named name in list (its
// mode as the node's operation); nil when there is none or the index is
// outside its parameters.
TQLXExprTokenPtr RoutineParamToken(TQLXConfigObjects& list, const std::string& name, Int32 index);
// Gives node the parameter's type, subtype, length, scale and collation.
void TypeNodeLikeParam(TQLXExprToken& node, const TQLXRoutineParam& param);

// A stored routine's text: the procedure or function body grammar,
// reporting the stored functions and procedures it calls to its routine.
class TQLXUserRoutine : public TQLXCatalogRoutine {
 public:
  explicit TQLXUserRoutine(TQLXRoutine& routine);

  TQLXRoutine& Routine() const { return routine_; }

  // Drops the references a failed validation recorded, then parses.
  TQLXExprTokenPtr Parse() override;
  void AfterPrepare() override;
  void AfterUnprepare() override;
  void NoteFunctionReference(TQLXExprToken& function) override;
  void NoteProcedureReference(TQLXExprToken& procedure) override;

 protected:
  bool LegacyOwner() const override;

 private:
  TQLXRoutine& routine_;
};

class TQLXProcedureRoutine : public TQLXUserRoutine {
 public:
  using TQLXUserRoutine::TQLXUserRoutine;
  // "<name> procedure".
  std::string GetDescription() const override;

 protected:
  bool IsFunction() const override { return false; }
};

class TQLXFunctionRoutine : public TQLXUserRoutine {
 public:
  using TQLXUserRoutine::TQLXUserRoutine;
  // "<name> function".
  std::string GetDescription() const override;

 protected:
  bool IsFunction() const override { return true; }
};

class TQLXRoutineParam : public TQLXCatalogObject {
 public:
  using TQLXCatalogObject::TQLXCatalogObject;

  // The catalog's character set.
  Int32 GetCharacterSet() const override;
  std::string GetTypeName() const override { return "routine parameter"; }
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // "RETURNS <type>" for the result; else "<mode> "<name>" <type>"; then the
  // collation of character data and the description.
  std::string GetCreateSQL(Int32 options) const override;

  // Each stores a changed value by the data-type rules and marks the
  // parameter modified. A variable-length CHAR or BYTE parameter is 4 bytes
  // larger than its data: Size counts the length prefix.
  void SetMode(Int32 value);
  void SetDataType(Int32 value);
  void SetSubType(Int32 value);
  void SetLength(Int32 value);
  void SetScale(Int32 value);
  void SetCollation(Int32 value);
  // Mode 0, no name and no type.
  void Reset();
  // Name, type and description from a parameter node of a parse tree.
  void FillFrom(const TQLXExprToken& declaration);
  // The mode's name in the system tables: "Unknown", "In", "Out", "InOut".
  std::string GetModeName() const;

  Int32 Mode() const { return mode_; }
  Int32 DataType() const { return type_.DataType; }
  Int32 SubType() const { return type_.SubType; }
  Int32 Length() const { return type_.Length; }
  Int32 Size() const { return type_.Size; }
  Int32 Scale() const { return type_.Scale; }
  Int32 Collation() const { return type_.Collation; }

 private:
  // The type descriptor the data-type rules keep consistent.
  struct TTypeFields {
    Int32 DataType = 0;
    Int32 SubType = 0;
    Int32 Length = 0;
    Int32 Size = 0;
    Int32 Scale = 0;
    Int32 Collation = 0;
    bool operator==(const TTypeFields&) const = default;
  };
  // Applies rule to a copy of the type and stores a changed result.
  template <typename Rule>
  void ChangeType(Rule rule);
  void StoreType(const TTypeFields& type);

  Int32 mode_ = PARAM_MODE_NONE;
  TTypeFields type_;
};

// A routine's parameters in declaration order; two cannot share a name.
class TQLXRoutineParams : public TQLXCatalogObjects {
 public:
  using TQLXCatalogObjects::TQLXCatalogObjects;

  std::string GetTypeName() const override { return "routine parameter"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::string GetSQLSeparator() const override { return ", "; }
  // REQUIRES: 0 <= index < Count.
  TQLXRoutineParam* GetItem(Int32 index) const;
};

// The stored functions and procedures a text calls (not owning).
class TQLXSelectedFunctions : public TQLXSelectedConfigObjects {
 public:
  using TQLXSelectedConfigObjects::TQLXSelectedConfigObjects;
  std::string GetTypeName() const override { return "function"; }
  std::optional<TQLXReferenceKind> MemberKind() const override {
    return TQLXReferenceKind::Function;
  }
};

class TQLXSelectedProcedures : public TQLXSelectedConfigObjects {
 public:
  using TQLXSelectedConfigObjects::TQLXSelectedConfigObjects;
  std::string GetTypeName() const override { return "procedure"; }
  std::optional<TQLXReferenceKind> MemberKind() const override {
    return TQLXReferenceKind::Routine;
  }
};

class TQLXRoutine : public TQLXPrivilegedSchemaObject {
 public:
  ~TQLXRoutine() override;

  // Also renews VersionStamp when flag is true.
  void SetModified(bool flag) override;
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  std::string GetTypeName() const override { return "routine"; }
  // Tables, views and routines of the Default schema that call this routine.
  std::vector<TQLXConfigObjects*> DependentSources() override;
  void PropagateRename(const std::string& newName) override;
  // Prepares the Statement, then: a routine target passes to the reference
  // lists; a module target named ModuleName enters this routine.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // Calls of this routine itself or of a routine it calls are renamed in the
  // text; a module named ModuleName is renamed in ModuleName.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  // Copies everything but LockNumber.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // SQL routines compare their bodies (GetBodySQL) ignoring case, external
  // ones their module names.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  void Prepare() override;
  void Unprepare() override;
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;
  // Both grant Execute only.
  void GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;
  void GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;

  // The routine text object of the class.
  virtual std::unique_ptr<TQLXUserRoutine> CreateStatement() = 0;

  // Filling from the parse tree of CREATE or ALTER (the header node of the
  // routine: its name node with the routine items).
  void BuildParams(const TQLXExprToken& header);
  void BuildResultParam(const TQLXExprToken& header);
  // Implementation 1 and ModuleName from an EXTERNAL NAME clause, else 0.
  // With a configuration that has modules, the module must exist (401) and
  // serve external routines (202).
  void SetImplementationFromParse(const TQLXExprToken& header);

  // ----- The external side -----------------------------------------------------

  // The configuration's module named ModuleName, cached; 401 when it is gone.
  TQLXModule* GetModule();
  // Caches module; stores its name when it differs (exact compare).
  void SetModule(TQLXModule* module);
  // For an external routine not yet open: the module prepared for external
  // routines (a counted load) and an instance opened in it. A failure
  // releases the module again and passes on.
  void OpenExternalRoutine();
  // Calls this routine in the open instance: the IN and INOUT values go in,
  // the OUT, INOUT and RETURNS values come back. Error 202 when the routine
  // is not open.
  void CallExternalRoutine(TQLXParamValues& params);
  // Closes the instance (cleared in any case) and releases the module, also
  // when closing fails. Destroying the routine closes it.
  void CloseExternalRoutine();
  bool ExternalRoutineOpen() const;
  // Also forgets the cached module.
  void ResetDependents() override;

  // "PROCEDURE" or "FUNCTION", name, parameters, result, then the body or
  // EXTERNAL NAME; with options the DESCRIPTION, VERSION, ATTRIBUTES lines.
  std::string GetDefinitionSQL(bool withOptions) const;
  // The trimmed text from its first BEGIN token; the whole text without one.
  std::string GetBodySQL() const;
  // Lines for the options of other that differ from this routine's.
  void AppendAlterClauses(const TQLXRoutine& other, std::string& text) const;

  // The compile hooks (through the Statement).
  void AddReferencedFunction(const TQLXExprToken& token);
  void AddReferencedProcedure(const TQLXExprToken& token);
  void RebuildReferences();
  void ClearReferences();

  void SetImplementation(Int32 value);
  void SetModuleName(const std::string& value);
  void SetLockNumber(Int32 value);
  // Stores the text (unpreparing it when it differs).
  void SetStatementText(const std::string& text);

  Int32 Implementation() const { return implementation_; }
  TQLXUserRoutine& Statement() const { return *statement_; }
  const std::string& ModuleName() const { return moduleName_; }
  TQLXRoutineParams& Params() const { return *params_; }
  TQLXRoutineParam& ResultParam() const { return *resultParam_; }
  Int64 VersionStamp() const { return versionStamp_; }
  Int32 LockNumber() const { return lockNumber_; }
  TQLXSelectedFunctions& ReferencedFunctions() const { return *referencedFunctions_; }
  TQLXSelectedProcedures& ReferencedProcedures() const { return *referencedProcedures_; }

 protected:
  TQLXRoutine(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner);
  // The second construction step of the concrete classes: the Statement.
  void CreateStatementObject() { statement_ = CreateStatement(); }

 private:
  TQLXLockSpan LockSpan(TQLXConfigLockType kind) const;
  bool IsNamedModule(const TQLXConfigObject* target) const;

  Int32 implementation_ = ROUTINE_IMPLEMENTATION_SQL;
  Int32 reserved_ = 0;
  std::unique_ptr<TQLXUserRoutine> statement_;
  std::string moduleName_;
  std::unique_ptr<TQLXRoutineParams> params_;
  std::unique_ptr<TQLXRoutineParam> resultParam_;
  Int64 versionStamp_ = 0;
  Int32 lockNumber_ = 0;
  std::unique_ptr<TQLXSelectedFunctions> referencedFunctions_;
  std::unique_ptr<TQLXSelectedProcedures> referencedProcedures_;
  std::string alterSQL_;
  mutable TQLXCachedRef<TQLXModule> module_;
  std::unique_ptr<TQLXOpenModuleInstance> moduleInstance_;
};

class TQLXProcedure : public TQLXRoutine {
 public:
  TQLXProcedure(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner = nullptr);

  std::string GetTypeName() const override { return "procedure"; }
  std::string GetDropSQL(Int32 options) const override;
  std::unique_ptr<TQLXUserRoutine> CreateStatement() override;
};

class TQLXFunction : public TQLXRoutine {
 public:
  TQLXFunction(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner = nullptr);

  std::string GetTypeName() const override { return "function"; }
  std::string GetDropSQL(Int32 options) const override;
  std::unique_ptr<TQLXUserRoutine> CreateStatement() override;
};

// The common part of the schema's procedure and function lists: a new member
// is checked against the other list of the schema too.
class TQLXRoutineList : public TQLXPrivilegedCatalogObjects {
 public:
  using TQLXPrivilegedCatalogObjects::TQLXPrivilegedCatalogObjects;

  // The own check, then the other list's (error 400 for either).
  void CheckDuplicate(TQLXConfigObject* obj) override;
  // The schema rebuilds its combined routine list.
  void Changed() override;

  // REQUIRES: 0 <= index < Count.
  TQLXRoutine* GetItem(Int32 index) const;

 protected:
  // The schema's other routine list; nil outside a schema.
  virtual TQLXRoutineList* OtherList() const = 0;

 private:
  bool crossChecking_ = false;
};

class TQLXProcedures : public TQLXRoutineList {
 public:
  using TQLXRoutineList::TQLXRoutineList;

  std::string GetTypeName() const override { return "procedure"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "Procedures".
  static const TQLXSystemTableDef& SystemTableDef();

  TQLXProcedure* GetItem(Int32 index) const;

 protected:
  TQLXRoutineList* OtherList() const override;
};

class TQLXFunctions : public TQLXRoutineList {
 public:
  using TQLXRoutineList::TQLXRoutineList;

  std::string GetTypeName() const override { return "function"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "Functions": as Procedures, with the result's type columns.
  static const TQLXSystemTableDef& SystemTableDef();

  TQLXFunction* GetItem(Int32 index) const;

 protected:
  TQLXRoutineList* OtherList() const override;
};

// Every function, then every procedure of a schema; owns none of them (their
// lists do) and is refilled by the schema. Like the combined table list it is
// a plain catalog list, since privileged lists always own their members.
class TQLXRoutines : public TQLXCatalogObjects {
 public:
  TQLXRoutines(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog, false) {}

  std::string GetTypeName() const override { return "routine"; }
  // REQUIRES: 0 <= index < Count.
  TQLXRoutine* GetItem(Int32 index) const;
};

// The classes below only name and describe system tables.
class TQLXProcedureParams : public TQLXRoutineParams {
 public:
  using TQLXRoutineParams::TQLXRoutineParams;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ProcedureParams": each parameter with its mode and type.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXFunctionParams : public TQLXRoutineParams {
 public:
  using TQLXRoutineParams::TQLXRoutineParams;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "FunctionParams".
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXProcedurePrivileges : public TQLXPrivileges {
 public:
  using TQLXPrivileges::TQLXPrivileges;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ProcedurePrivileges".
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXFunctionPrivileges : public TQLXPrivileges {
 public:
  using TQLXPrivileges::TQLXPrivileges;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "FunctionPrivileges".
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
