// Triggers: the SQL routines a table or view runs before or after a row is
// inserted, updated or deleted, when such a change fails (Error), or when
// loaded updates are applied (Load Update).
//
// A trigger holds its body (the routine text "TRIGGER "name"", CR LF, then
// the BEGIN ... END block), an optional WHEN condition, and for Update
// triggers the UPDATE OF columns. The body sees the changed row through two
// row variables, OldRow and NewRow; every table column the body or the
// condition reads is written OldRow.column or NewRow.column, and the
// trigger's event decides which of the two it may use (an Insert trigger has
// no OldRow, a Delete trigger no NewRow). Columns of the tables that
// statements inside the body query are bound to those tables as usual.
//
// The table's trigger list is in firing order. It keeps twelve event lists
// (Before/After/Error x Insert/Update/Delete/Load Update), rebuilt whenever
// the list changes; a trigger of type All is in the four lists of its time.
//
// Enabled is not part of the stream form: a disabled trigger stays in its
// event lists (the firing code skips it), and it is enabled again whenever
// the catalog is read anew.
//
// Stream form (after the object form of a named object):
//   Int32 ActionTime; Int32 ActionType
//   Columns (list form)             [only when ActionType is Update]
//   Condition text; Body text
//   Int64 VersionStamp              [catalog version >= 2.04]
// The key-only form has the same elements, the object and Columns in
// key-only form.
//
// Not thread-safe: a catalog tree belongs to one session.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "qlxcatobj.h"
#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxroutine.h"

namespace qlx {

class TQLXTrigger;

// Action times and types.
constexpr Int32 TRIGGER_TIME_BEFORE = 1;
constexpr Int32 TRIGGER_TIME_AFTER = 2;
constexpr Int32 TRIGGER_TIME_ERROR = 3;
constexpr Int32 TRIGGER_TYPE_INSERT = 1;
constexpr Int32 TRIGGER_TYPE_UPDATE = 2;
constexpr Int32 TRIGGER_TYPE_DELETE = 3;
constexpr Int32 TRIGGER_TYPE_ALL = 4;
constexpr Int32 TRIGGER_TYPE_LOAD_UPDATE = 5;

// The parts of a trigger's stored SQL share the trigger's binding of row
// columns and its table.
class TQLXTriggerText : public TQLXCatalogExpr {
 public:
  explicit TQLXTriggerText(TQLXTrigger& trigger);

  TQLXTrigger& Trigger() const { return trigger_; }
  // The trigger's table name: OldRow and NewRow columns resolve against it.
  std::string GetColumnTableName(const TQLXExprToken& node) override;
  // Makes the column a row column bound by its qualifier (the trigger's
  // ResolveRowColumn).
  void ResolveRowColumn(TQLXExprToken& column) override;
  void NoteColumnReference(TQLXExprToken& column) override;
  // The trigger's table: unqualified columns outside a query mean it.
  TQLXVirtualTable* GetTable() const override;

 protected:
  // Row columns bind to the trigger's own table, also while that table is
  // being created and not yet in its schema.
  void BindName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) override;

 private:
  TQLXTrigger& trigger_;
};

// The WHEN condition: one plain expression, Boolean.
class TQLXTriggerExpr : public TQLXTriggerText {
 public:
  using TQLXTriggerText::TQLXTriggerText;

  // "<name> trigger condition".
  std::string GetDescription() const override;
  TQLXExprTokenPtr Parse() override;
  // Expects a Boolean result.
  void Validate() override;
};

// The body, parsed with the trigger-routine grammar.
class TQLXTriggerRoutine : public TQLXTriggerText {
 public:
  using TQLXTriggerText::TQLXTriggerText;

  // The flag word Parse uses: 0x1000C10 for Before and After triggers,
  // 0x3000D10 for Error triggers, with the legacy flag while the trigger's
  // VersionStamp is below 2.04.
  TQLXParseFlags ParseFlags() const;

  // "<name> trigger".
  std::string GetDescription() const override;
  // The tree's trigger node carries the trigger's time and event, which
  // decide what the body may assign to.
  TQLXExprTokenPtr Parse() override;
  void AfterPrepare() override;
  void AfterUnprepare() override;
  void NoteFunctionReference(TQLXExprToken& function) override;
  void NoteProcedureReference(TQLXExprToken& procedure) override;
};

class TQLXTrigger : public TQLXCatalogObject {
 public:
  TQLXTrigger(TQLXConfigObject* root, TQLXConfigObject* catalog);
  ~TQLXTrigger() override;

  // Also renews VersionStamp when flag is true.
  void SetModified(bool flag) override;
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  std::string GetTypeName() const override { return "trigger"; }
  // The trigger's table or view.
  TQLXConfigObject* GetOwnerObject() override;
  // Each prepares the trigger first. Columns reach the three column lists,
  // routines the two routine lists.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  // A column read through OldRow or NewRow, or a routine called, is renamed
  // in the condition and the body.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  // Enabled, PositionRequested and PreviousIndex are not copied.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The name, then ActionTime 1 to 3 and ActionType 1 to 5 (error 100).
  void Validate() override;
  // The body, then the condition when it has text.
  void Prepare() override;
  void Unprepare() override;
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  // "DROP TRIGGER "name" FROM "table"".
  std::string GetDropSQL(Int32 options) const override;

  [[noreturn]] virtual void RaiseInvalidActionTime() const;
  [[noreturn]] virtual void RaiseInvalidActionType() const;

  void SetActionTime(Int32 value);
  void SetActionType(Int32 value);
  // Store the text (unpreparing it when it differs).
  void SetConditionText(const std::string& text);
  void SetBodyText(const std::string& text);
  // Enabled changes directly, without marking the catalog modified.
  void SetEnabled(bool value) { enabled_ = value; }
  void SaveEnabled() { savedEnabled_ = enabled_; }
  void RestoreEnabled() { enabled_ = savedEnabled_; }
  void SetPositionRequested(bool value) { positionRequested_ = value; }
  void SetPreviousIndex(Int32 value) { previousIndex_ = value; }

  // "Before", "After", "Error"; "Insert", "Update", "Delete", "All",
  // "Load Update"; empty for other codes.
  std::string GetActionTimeName() const;
  std::string GetActionTypeName() const;
  std::string GetDefinitionSQL(bool withDescription) const;
  void AppendDescriptionChange(const TQLXTrigger& other, std::string& text) const;

  // The compile hooks (through the condition and the body).
  void ResolveRowColumn(TQLXExprToken& token);
  void AddReferencedColumn(const TQLXExprToken& token);
  void AddReferencedFunction(const TQLXExprToken& token);
  void AddReferencedProcedure(const TQLXExprToken& token);
  void RebuildReferences();
  void ClearReferences();

  // The table or view whose list holds the trigger; nil outside one.
  TQLXVirtualTable* GetTable() const;

  bool Enabled() const { return enabled_; }
  bool SavedEnabled() const { return savedEnabled_; }
  Int32 ActionTime() const { return actionTime_; }
  Int32 ActionType() const { return actionType_; }
  TQLXTriggerColumns& Columns() const { return *columns_; }
  TQLXTriggerExpr& Condition() const { return *condition_; }
  TQLXTriggerRoutine& Body() const { return *body_; }
  TQLXSelectedColumns& OldRowColumns() const { return *oldRowColumns_; }
  TQLXSelectedColumns& NewRowColumns() const { return *newRowColumns_; }
  TQLXSelectedFunctions& ReferencedFunctions() const { return *referencedFunctions_; }
  TQLXSelectedProcedures& ReferencedProcedures() const { return *referencedProcedures_; }
  bool PositionRequested() const { return positionRequested_; }
  Int32 PreviousIndex() const { return previousIndex_; }
  Int64 VersionStamp() const { return versionStamp_; }

 private:
  // Renames every reference of kind in both texts.
  void RenameInTexts(UInt8 kind, const std::string& oldName, const std::string& newName);

  bool enabled_ = true;
  bool savedEnabled_ = true;
  Int32 actionTime_ = 0;
  Int32 actionType_ = 0;
  std::unique_ptr<TQLXTriggerColumns> columns_;
  std::unique_ptr<TQLXTriggerExpr> condition_;
  std::unique_ptr<TQLXTriggerRoutine> body_;
  std::unique_ptr<TQLXSelectedColumns> oldRowColumns_;
  std::unique_ptr<TQLXSelectedColumns> newRowColumns_;
  std::unique_ptr<TQLXSelectedFunctions> referencedFunctions_;
  std::unique_ptr<TQLXSelectedProcedures> referencedProcedures_;
  bool positionRequested_ = false;
  Int32 previousIndex_ = -1;
  Int64 versionStamp_ = 0;
  std::string alterSQL_;
};

// A non-owning list of triggers: never frees, numbers or marks anything.
class TQLXReferencedTriggers : public TQLXCatalogObjects {
 public:
  TQLXReferencedTriggers(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog, false) {}

  std::string GetTypeName() const override { return "trigger"; }
  void SetModified(bool /*flag*/) override {}
  void Changed() override {}
  // REQUIRES: 0 <= index < Count.
  TQLXTrigger* GetItem(Int32 index) const;
};

// A table's triggers in firing order, with the event lists.
class TQLXTriggers : public TQLXCatalogObjects {
 public:
  TQLXTriggers(TQLXConfigObject* root, TQLXConfigObject* catalog);
  ~TQLXTriggers() override;

  std::string GetTypeName() const override { return "trigger"; }
  Int64 GetMemorySize() const override;
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // Every trigger read is enabled, also one the refresh keeps.
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // Rebuilds the event lists.
  void Changed() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "Triggers".
  static const TQLXSystemTableDef& SystemTableDef();

  // REQUIRES: 0 <= index < Count.
  TQLXTrigger* GetItem(Int32 index) const;

  // Each made (empty) on first use.
  TQLXReferencedTriggers& GetBeforeInsertTriggers() { return EventList(0, 0); }
  TQLXReferencedTriggers& GetBeforeUpdateTriggers() { return EventList(0, 1); }
  TQLXReferencedTriggers& GetBeforeDeleteTriggers() { return EventList(0, 2); }
  TQLXReferencedTriggers& GetBeforeLoadUpdateTriggers() { return EventList(0, 3); }
  TQLXReferencedTriggers& GetAfterInsertTriggers() { return EventList(1, 0); }
  TQLXReferencedTriggers& GetAfterUpdateTriggers() { return EventList(1, 1); }
  TQLXReferencedTriggers& GetAfterDeleteTriggers() { return EventList(1, 2); }
  TQLXReferencedTriggers& GetAfterLoadUpdateTriggers() { return EventList(1, 3); }
  TQLXReferencedTriggers& GetErrorInsertTriggers() { return EventList(2, 0); }
  TQLXReferencedTriggers& GetErrorUpdateTriggers() { return EventList(2, 1); }
  TQLXReferencedTriggers& GetErrorDeleteTriggers() { return EventList(2, 2); }
  TQLXReferencedTriggers& GetErrorLoadUpdateTriggers() { return EventList(2, 3); }

  // Empties every existing event list, then files each trigger by its time
  // and type in list order.
  void BuildEventLists();
  // Adds a new trigger, or moves one of the list (an ALTER), where the
  // statement asked: with PositionRequested, at IndexInOwner (negative taken
  // as 0) when that is below Count, else at the end; without, at the end or
  // where it is. The list owns a new trigger once this returns.
  void Place(TQLXTrigger* trigger);

 private:
  static constexpr Int32 kTimes = 3;
  static constexpr Int32 kEvents = 4;
  TQLXReferencedTriggers& EventList(Int32 time, Int32 event);

  std::array<std::unique_ptr<TQLXReferencedTriggers>, kTimes * kEvents> eventLists_;
};

}  // namespace qlx
