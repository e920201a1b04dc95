/*
 * Holds a trigger's definition, compiles its body and optional WHEN condition, writes it as SQL or
 * to a stream, and files a table's triggers into lists by time and event. Compiling runs through
 * two text objects that call back into their trigger, which resolves OldRow and NewRow columns and
 * collects the columns and routines found. Both texts share those reference lists and the body's
 * row nodes, so the body must be prepared before the condition and outlive it. Code that reports,
 * renumbers or renames references prepares the trigger first, because compiling is what fills the
 * lists.
 */
#include "qlxtrigger.h"

#include <algorithm>

#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxparser.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxtype.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

constexpr const char* OLD_ROW = "OldRow";
constexpr const char* NEW_ROW = "NewRow";
// The items of the body's trigger-rows list.
constexpr Int32 kOldRowItem = 0;
// These values serve twice: as positions under the body's riTriggerRows node and, in
// AddReferencedColumn, as the Option value that tells the two row nodes apart.
constexpr Int32 kNewRowItem = 1;

// A WHEN condition is one plain expression; a body ends the text.
constexpr TQLXParseFlags kConditionFlags = pfSchemaQualifier | pfQualifiedNames;
constexpr TQLXParseFlags kBodyFlags =
    pfEndOfText | pfSchemaQualifier | pfQualifiedNames | pfNoParameterList;
// Error triggers may retry and use the exception functions.
constexpr TQLXParseFlags kErrorBodyFlags = kBodyFlags | pfRetry | pfExceptionHandling;

// Indexed by the action code minus one, so the order must follow the TRIGGER_TIME_ and
// TRIGGER_TYPE_ constants: type 5 reads entry 4, "Load Update".
constexpr const char* kTimeNames[] = {"Before", "After", "Error"};
constexpr const char* kTypeNames[] = {"Insert", "Update", "Delete", "All", "Load Update"};

// The trigger node's op by time (1-3) and type (1-5).
constexpr TQLXOperationId kTriggerOps[3][5] = {
    {dfBeforeInsert, dfBeforeUpdate, dfBeforeDelete, dfBeforeAll, dfBeforeLoadUpdate},
    {dfAfterInsert, dfAfterUpdate, dfAfterDelete, dfAfterAll, dfAfterLoadUpdate},
    {dfErrorInsert, dfErrorUpdate, dfErrorDelete, dfErrorAll, dfErrorLoadUpdate}};

// Guards the tables indexed by time - 1. A new trigger starts with time 0, which would otherwise
// index entry -1.
bool ValidTime(Int32 time) {
  return time >= TRIGGER_TIME_BEFORE && time <= TRIGGER_TIME_ERROR;
}

bool ValidType(Int32 type) {
  return type >= TRIGGER_TYPE_INSERT && type <= TRIGGER_TYPE_LOAD_UPDATE;
}

// Climbs from the node's parent to the root, so a query at any depth above the node counts, while
// the node's own kind is not looked at.
bool InsideQuery(const TQLXExprToken& node) {
  for (const TQLXExprToken* parent = node.Parent(); parent; parent = parent->Parent())
    if (parent->Kind == nkQuery) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXTriggerText and its kinds

TQLXTriggerText::TQLXTriggerText(TQLXTrigger& trigger)
    : TQLXCatalogExpr(&trigger, trigger.Catalog()), trigger_(trigger) {}

TQLXVirtualTable* TQLXTriggerText::GetTable() const {
  return trigger_.GetTable();
}

// The node is ignored: whatever the column, the answer is the trigger's one table, or an empty
// name while the trigger has none.
std::string TQLXTriggerText::GetColumnTableName(const TQLXExprToken& /*node*/) {
  const TQLXVirtualTable* table = trigger_.GetTable();
  return table ? table->Name() : std::string();
}

void TQLXTriggerText::ResolveRowColumn(TQLXExprToken& column) {
  trigger_.ResolveRowColumn(column);
}

void TQLXTriggerText::NoteColumnReference(TQLXExprToken& column) {
  trigger_.AddReferencedColumn(column);
}

// Only row columns take the special path; other kinds of name go to the base class. A row column
// needs the trigger to sit in a table's list, and without a table it is reported as a column that
// does not exist, at the node's own line and column.
void TQLXTriggerText::BindName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) {
  if (expectedKind != nkRowColumn) {
    TQLXCatalogExpr::BindName(node, expectedKind);
    return;
  }
  const TQLXVirtualTable* table = trigger_.GetTable();
  if (!table) RaiseError("The column " + node.Name + " does not exist", node.Line, node.Column);
  BindOwnColumn(*this, node, table->Columns());
}

std::string TQLXTriggerExpr::GetDescription() const {
  return Trigger().Name() + " trigger condition";
}

// Returns a null tree when BeginParse supplies no parser.
TQLXExprTokenPtr TQLXTriggerExpr::Parse() {
  TQLXExprParser* parser = BeginParse();
  return parser ? parser->ParseExpression(kConditionFlags) : nullptr;
}

void TQLXTriggerExpr::Validate() {
  ValidateExpecting(DT_BOOLEAN, 0, true);
}

TQLXParseFlags TQLXTriggerRoutine::ParseFlags() const {
  TQLXParseFlags flags =
      Trigger().ActionTime() == TRIGGER_TIME_ERROR ? kErrorBodyFlags : kBodyFlags;
  // The stamp belongs to the trigger, not the catalog, so triggers of one table can be parsed
  // under different syntax rules. SetModified renews the stamp, and the choice can change with it.
  if (Trigger().VersionStamp() < CURRENT_SYNTAX_VERSION) flags |= pfLegacySyntax;
  return flags;
}

std::string TQLXTriggerRoutine::GetDescription() const {
  return Trigger().Name() + " trigger";
}

// Parses the body, then stamps its root with the op for the trigger's time and type. After (2)
// with Load Update (5) reads kTriggerOps[1][4], dfAfterLoadUpdate. A code out of range leaves the
// op as the parser set it; Validate is where such codes raise an error.
TQLXExprTokenPtr TQLXTriggerRoutine::Parse() {
  TQLXExprParser* parser = BeginParse();
  if (!parser) return nullptr;
  TQLXExprTokenPtr root = parser->ParseTrigger(ParseFlags());
  const Int32 time = Trigger().ActionTime();
  const Int32 type = Trigger().ActionType();
  if (root && ValidTime(time) && ValidType(type)) root->Op = kTriggerOps[time - 1][type - 1];
  // References recorded by a validation that failed are dropped first.
  Trigger().ClearReferences();
  return root;
}

// By now binding the body has recorded its columns and routines in the order they were met,
// repeats included; this puts the lists in order.
void TQLXTriggerRoutine::AfterPrepare() {
  Trigger().RebuildReferences();
}

void TQLXTriggerRoutine::AfterUnprepare() {
  // The condition's row columns are bound to this tree's rows.
  Trigger().Condition().Unprepare();
  // Both texts record into these lists, so they are emptied only after the condition has been
  // unprepared as well.
  Trigger().ClearReferences();
}

// Functions with any other op are skipped, as the reference list is filled by looking names up
// among the schema's own functions.
void TQLXTriggerRoutine::NoteFunctionReference(TQLXExprToken& function) {
  if (function.Op == fnUserFunction) Trigger().AddReferencedFunction(function);
}

void TQLXTriggerRoutine::NoteProcedureReference(TQLXExprToken& procedure) {
  Trigger().AddReferencedProcedure(procedure);
}

// ---------------------------------------------------------------------------
// TQLXTrigger

TQLXTrigger::TQLXTrigger(TQLXConfigObject* root, TQLXConfigObject* catalog)
    : TQLXCatalogObject(root, catalog),
      columns_(std::make_unique<TQLXTriggerColumns>(root, catalog)),
      oldRowColumns_(std::make_unique<TQLXSelectedColumns>(root)),
      newRowColumns_(std::make_unique<TQLXSelectedColumns>(root)),
      referencedFunctions_(std::make_unique<TQLXSelectedFunctions>(root)),
      referencedProcedures_(std::make_unique<TQLXSelectedProcedures>(root)),
      versionStamp_(GetVersion()) {
  // Both texts keep a reference to this trigger and call back into it; the reference lists they
  // report to already exist at this point.
  condition_ = std::make_unique<TQLXTriggerExpr>(*this);
  body_ = std::make_unique<TQLXTriggerRoutine>(*this);
  // The list type is spelled out because the pointers are of different classes and need their
  // common base.
  for (TQLXConfigObject* list : std::initializer_list<TQLXConfigObject*>{
           columns_.get(), oldRowColumns_.get(), newRowColumns_.get(), referencedFunctions_.get(),
           referencedProcedures_.get()})
    list->SetOwner(this);
}

// The condition is bound into the body's tree: it goes first.
TQLXTrigger::~TQLXTrigger() {
  // Left to itself, C++ destroys members in reverse order of declaration, which would take the
  // reference lists first, then the body, then the condition. The explicit resets take the
  // condition before the body while the lists still exist.
  condition_.reset();
  body_.reset();
}

void TQLXTrigger::SetModified(bool flag) {
  TQLXCatalogObject::SetModified(flag);
  // ParseFlags reads this stamp, so a changed trigger is parsed by the syntax of the version
  // GetVersion() gives. Clearing the flag leaves the stamp alone.
  if (flag) versionStamp_ = GetVersion();
}

// The UPDATE OF columns are part of the trigger's definition, so they follow its system, temporary
// and transient marks. The reference lists are derived from the texts and do not.
void TQLXTrigger::SetSystem(bool flag) {
  TQLXCatalogObject::SetSystem(flag);
  columns_->SetSystem(flag);
}

void TQLXTrigger::SetTemporary(bool flag) {
  TQLXCatalogObject::SetTemporary(flag);
  columns_->SetTemporary(flag);
}

void TQLXTrigger::SetTransient(bool flag) {
  TQLXCatalogObject::SetTransient(flag);
  columns_->SetTransient(flag);
}

// The table is two owners up: the trigger's owner is the list, and the list's owner is the table.
// The result is null when the trigger has no owner, or when the object above the list is missing
// or not a table.
TQLXVirtualTable* TQLXTrigger::GetTable() const {
  return Owner() ? dynamic_cast<TQLXVirtualTable*>(Owner()->Owner()) : nullptr;
}

// Falls back to the trigger itself, so the result is never null.
TQLXConfigObject* TQLXTrigger::GetOwnerObject() {
  TQLXVirtualTable* table = GetTable();
  return table ? static_cast<TQLXConfigObject*>(table) : this;
}

void TQLXTrigger::ReportReferences(TQLXReferenceVisitor& visitor) {
  const bool columns = visitor.Wants(TQLXReferenceKind::Column);
  const bool routines = visitor.Wants(TQLXReferenceKind::Routine);
  // Leaves before Prepare, so a visitor that wants neither kind does not cause the trigger to be
  // compiled.
  if (!columns && !routines) return;
  Prepare();
  if (columns) {
    columns_->ReportReferences(visitor);
    oldRowColumns_->ReportReferences(visitor, TQLXReferenceKind::Column);
    newRowColumns_->ReportReferences(visitor, TQLXReferenceKind::Column);
  }
  if (routines) {
    referencedFunctions_->ReportReferences(visitor, TQLXReferenceKind::Routine);
    referencedProcedures_->ReportReferences(visitor, TQLXReferenceKind::Routine);
  }
}

// The target's class picks the lists to update, and targets that are neither columns nor routines
// cost no compile. Without Prepare the row and routine lists could be empty and the old ID would
// be missed.
void TQLXTrigger::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  if (dynamic_cast<TQLXColumn*>(target)) {
    Prepare();
    columns_->ReplaceReferencedID(target, newID);
    oldRowColumns_->ReplaceReferencedID(target, newID);
    newRowColumns_->ReplaceReferencedID(target, newID);
  } else if (dynamic_cast<TQLXRoutine*>(target)) {
    Prepare();
    referencedFunctions_->ReplaceReferencedID(target, newID);
    referencedProcedures_->ReplaceReferencedID(target, newID);
  }
}

void TQLXTrigger::RenameInTexts(UInt8 kind, const std::string& oldName,
                                const std::string& newName) {
  // An empty condition is passed over, as it is in Prepare.
  if (!condition_->Text().empty()) condition_->RenameReferences(kind, oldName, newName);
  body_->RenameReferences(kind, oldName, newName);
  SetModified(true);
}

// Looks the target up by ID in the lists that compiling filled, and edits the texts only on a
// match. The old name is read from the target itself, so this must run before the target takes its
// new name.
void TQLXTrigger::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  const bool column = dynamic_cast<TQLXColumn*>(target) != nullptr;
  const bool function = dynamic_cast<TQLXFunction*>(target) != nullptr;
  const bool procedure = dynamic_cast<TQLXProcedure*>(target) != nullptr;
  if (!column && !function && !procedure) return;
  Prepare();
  const Int32 id = target->ID();
  // One match in either list is enough, since the rename covers both the OldRow and the NewRow
  // uses in one pass over each text.
  if (column && (oldRowColumns_->FindByID(id, false) || newRowColumns_->FindByID(id, false)))
    RenameInTexts(nkRowColumn, target->GetName(), newName);
  if (function && referencedFunctions_->FindByID(id, false))
    RenameInTexts(nkFunction, target->GetName(), newName);
  if (procedure && referencedProcedures_->FindByID(id, false))
    RenameInTexts(nkProcedureCall, target->GetName(), newName);
}

std::string TQLXTrigger::GetActionTimeName() const {
  return ValidTime(actionTime_) ? kTimeNames[actionTime_ - 1] : std::string();
}

std::string TQLXTrigger::GetActionTypeName() const {
  return ValidType(actionType_) ? kTypeNames[actionType_ - 1] : std::string();
}

// Builds the statement without its leading CREATE or ALTER, which the callers add. Time 1 and type
// 5 on a table T give TRIGGER "A" BEFORE LOAD UPDATE ON "T", followed by the WHEN line if there is
// a condition, then the body.
std::string TQLXTrigger::GetDefinitionSQL(bool withDescription) const {
  std::string sql = "TRIGGER " + QuotedName(Name()) + " " + UpperCaseText(GetActionTimeName()) +
                    " " + UpperCaseText(GetActionTypeName());
  // The column list is kept for other types too, but has meaning only for Update; the stream form
  // follows the same rule.
  if (actionType_ == TRIGGER_TYPE_UPDATE) {
    const std::string columns = columns_->GetCreateSQL(0);
    if (!columns.empty()) sql += " OF " + columns;
  }
  sql += " ON " + QuotedName(GetParentName());
  const std::string condition = TrimForSQL(condition_->Text());
  if (!condition.empty()) sql += kLineBreak + ("WHEN " + condition);
  // The body's first line names the trigger as it was created.
  const std::string body = TrimForSQL(body_->Text());
  // The stored first line is dropped because the header built above replaces it. Adding 2 steps
  // over the CR and LF. A body without a line break has nothing after its first line, so nothing
  // of it is written.
  const size_t lineEnd = body.find(kLineBreak);
  sql += kLineBreak + (lineEnd == std::string::npos ? std::string() : body.substr(lineEnd + 2));
  if (withDescription && !Description().empty())
    sql += kLineBreak + ("DESCRIPTION " + QuoteText(TrimForSQL(Description()), '\''));
  return sql;
}

// Unlike GetDefinitionSQL, this writes an empty description too when it differs from the present
// one, so that removing a description shows up in the ALTER statement.
void TQLXTrigger::AppendDescriptionChange(const TQLXTrigger& other, std::string& text) const {
  if (other.Description() != Description())
    text += kLineBreak + ("DESCRIPTION " + QuoteText(TrimForSQL(other.Description()), '\''));
}

std::string TQLXTrigger::GetCreateSQL(Int32 /*options*/) const {
  return "CREATE " + GetDefinitionSQL(true);
}

std::string TQLXTrigger::GetDropSQL(Int32 /*options*/) const {
  return "DROP TRIGGER " + QuotedName(Name()) + " FROM " + QuotedName(GetParentName());
}

void TQLXTrigger::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 /*flags*/) {
  // Inside the callback `changed` is the new state and `this` the present one: the definition is
  // written in full from the new state, the description only when the two differ. The result is
  // kept for GetAlterSQL.
  alterSQL_ = AlterSQLOf(*this, kind, other, [this](const TQLXTrigger& changed) {
    std::string sql = "ALTER " + changed.GetDefinitionSQL(false);
    AppendDescriptionChange(changed, sql);
    return sql;
  });
}

Int64 TQLXTrigger::GetMemorySize() const {
  return TQLXCatalogObject::GetMemorySize() + columns_->GetMemorySize() +
         condition_->TextLength() + body_->TextLength() + oldRowColumns_->GetMemorySize() +
         newRowColumns_->GetMemorySize() + referencedFunctions_->GetMemorySize() +
         referencedProcedures_->GetMemorySize();
}

Int32 TQLXTrigger::GetObjectCount() const {
  return TQLXCatalogObject::GetObjectCount() + columns_->GetObjectCount();
}

void TQLXTrigger::ResetAllDependents() {
  TQLXCatalogObject::ResetAllDependents();
  columns_->ResetAllDependents();
}

void TQLXTrigger::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXTrigger*>(&source);
  // The base part is copied even from an object of another class; the rest needs a trigger as its
  // source. Assigning a trigger to itself stops here.
  if (!other || other == this) return;
  actionTime_ = other->actionTime_;
  actionType_ = other->actionType_;
  columns_->Assign(*other->columns_, flag);
  // Only the texts: the copies prepare (and record their references) anew.
  condition_->Assign(*other->condition_, false);
  body_->Assign(*other->body_, false);
  // Copied last, so the source's stamp stands whatever the steps above did to this one. The copied
  // texts are then parsed under the same syntax rules as the originals.
  versionStamp_ = other->versionStamp_;
}

bool TQLXTrigger::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* trigger = dynamic_cast<const TQLXTrigger*>(&other);
  if (!trigger) return true;
  // VersionStamp, Enabled and the position fields are not compared, so triggers that differ in
  // those alone count as equal.
  return actionTime_ == trigger->actionTime_ && actionType_ == trigger->actionType_ &&
         columns_->IsEqual(*trigger->columns_, compareIDs) &&
         condition_->Equals(*trigger->condition_) && body_->Equals(*trigger->body_);
}

void TQLXTrigger::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(actionTime_);
  stream.WriteInteger(actionType_);
  // LoadFromStream makes the same test on the type it has just read, so the type must be written
  // before the columns, and both tests must change together.
  if (actionType_ == TRIGGER_TYPE_UPDATE) columns_->SaveToStream(stream, keyOnly);
  condition_->WriteToStream(stream);
  body_->WriteToStream(stream);
  // Written as it is read at the tree's version.
  if (keyOnly || GetVersion() >= METADATA_VERSION_2_04) stream.WriteInt64(versionStamp_);
}

void TQLXTrigger::LoadFromStream(TQLXMemoryStream& stream) {
  constexpr Int32 kInt32 = sizeof(Int32);
  TQLXCatalogObject::LoadFromStream(stream);
  // Checks room for both integers at once, 2 * 4 = 8 bytes, before either is read.
  RequireStreamBytes(*this, stream, 2 * kInt32);
  actionTime_ = stream.ReadInteger();
  actionType_ = stream.ReadInteger();
  if (actionType_ == TRIGGER_TYPE_UPDATE) columns_->LoadFromStream(stream);
  // Each text needs at least four bytes left before its read starts. This check does not cover the
  // length of the text itself.
  RequireStreamBytes(*this, stream, kInt32);
  condition_->ReadFromStream(stream);
  RequireStreamBytes(*this, stream, kInt32);
  body_->ReadFromStream(stream);
  // For an older tree version nothing is read here, and a newly made trigger keeps the stamp its
  // constructor took from GetVersion().
  if (GetVersion() >= METADATA_VERSION_2_04) {
    RequireStreamBytes(*this, stream, sizeof(Int64));
    versionStamp_ = stream.ReadInt64();
  }
}

void TQLXTrigger::Validate() {
  TQLXCatalogObject::Validate();
  // Both fields start at 0, so a trigger whose time or type was never set fails here. The time is
  // checked first, and when both are wrong it is the one reported.
  if (!ValidTime(actionTime_)) RaiseInvalidActionTime();
  if (!ValidType(actionType_)) RaiseInvalidActionType();
}

void TQLXTrigger::RaiseInvalidActionTime() const {
  TQLXCatalogObject::RaiseMetadataError("The trigger action time is invalid", 0, 0);
}

void TQLXTrigger::RaiseInvalidActionType() const {
  TQLXCatalogObject::RaiseMetadataError("The trigger action type is invalid", 0, 0);
}

// ResolveRowColumn binds the condition's OldRow and NewRow columns to nodes in the body's tree.
// Prepared the other way round, the condition would find no body root and its row columns would
// stay unbound.
void TQLXTrigger::Prepare() {
  body_->Prepare();
  if (!condition_->Text().empty()) condition_->Prepare();
}

void TQLXTrigger::Unprepare() {
  body_->Unprepare();
  if (!condition_->Text().empty()) condition_->Unprepare();
}

// The value is not range-checked here; Validate does that.
void TQLXTrigger::SetActionTime(Int32 value) {
  StoreChanged(*this, actionTime_, value);
}

void TQLXTrigger::SetActionType(Int32 value) {
  StoreChanged(*this, actionType_, value);
}

void TQLXTrigger::SetConditionText(const std::string& text) {
  condition_->SetText(text);
}

void TQLXTrigger::SetBodyText(const std::string& text) {
  body_->SetText(text);
}

// Decides what a column name means. OldRow and NewRow names become row columns everywhere, even
// inside a query. Any other name becomes a row column outside a query, but without a binding, and
// inside one it is left for the query's tables.
void TQLXTrigger::ResolveRowColumn(TQLXExprToken& token) {
  token.Op = opNone;
  const bool oldRow = TextEquals(token.Qualifier, OLD_ROW);
  const bool newRow = TextEquals(token.Qualifier, NEW_ROW);
  // Inside a query, other names are columns of the query's tables.
  if (!oldRow && !newRow && InsideQuery(token)) return;
  token.Kind = nkRowColumn;
  token.Binding = nullptr;
  // While the condition is compiled this is the body's finished tree. If there is none, the column
  // stays a row column with a null binding.
  const TQLXExprToken* root = body_->Root();
  const TQLXExprToken* rows = root ? root->Item(riTriggerRows) : nullptr;
  if (!rows) return;
  // A row the event lacks leaves the binding null: in an Insert trigger OldRow.Qty stays unbound
  // while NewRow.Qty gets item 1. Types All and Load Update may bind either row.
  if (oldRow && actionType_ != TRIGGER_TYPE_INSERT) token.Binding = rows->Item(kOldRowItem);
  if (newRow && actionType_ != TRIGGER_TYPE_DELETE) token.Binding = rows->Item(kNewRowItem);
}

// Runs for every column reported, so it filters: unbound columns and columns of a query's tables
// are dropped. Number is the column's index in the trigger's table, so with 5 columns only 0 to 4
// are accepted.
void TQLXTrigger::AddReferencedColumn(const TQLXExprToken& token) {
  const TQLXVirtualTable* table = GetTable();
  if (token.Kind != nkRowColumn || !token.Binding || !table) return;
  const TQLXColumns& columns = table->Columns();
  if (token.Number < 0 || token.Number >= columns.Count()) return;
  TQLXSelectedColumns& list =
      token.Binding->Option == kOldRowItem ? *oldRowColumns_ : *newRowColumns_;
  list.Add(columns.GetItem(token.Number));
}

// The token carries only a name, which is looked up in the catalog's default schema. Without that
// schema nothing is recorded.
void TQLXTrigger::AddReferencedFunction(const TQLXExprToken& token) {
  if (TQLXSchemaRoutines* routines = DefaultSchemaRoutines(Catalog()))
    referencedFunctions_->Add(routines->Functions().FindByName(token.Name, true));
}

void TQLXTrigger::AddReferencedProcedure(const TQLXExprToken& token) {
  if (TQLXSchemaRoutines* routines = DefaultSchemaRoutines(Catalog()))
    referencedProcedures_->Add(routines->Procedures().FindByName(token.Name, true));
}

// Sorting brings equal IDs side by side before duplicates are removed: 7, 3, 7 becomes 3, 7, 7 and
// then 3, 7.
void TQLXTrigger::RebuildReferences() {
  for (TQLXSelectedConfigObjects* list : std::initializer_list<TQLXSelectedConfigObjects*>{
           oldRowColumns_.get(), newRowColumns_.get(), referencedFunctions_.get(),
           referencedProcedures_.get()}) {
    list->SortByID();
    list->RemoveDuplicateIDs();
  }
}

// The UPDATE OF columns stay, since they are part of the definition and cannot be rebuilt from the
// texts.
void TQLXTrigger::ClearReferences() {
  oldRowColumns_->Clear();
  newRowColumns_->Clear();
  referencedFunctions_->Clear();
  referencedProcedures_->Clear();
}

// ---------------------------------------------------------------------------
// TQLXReferencedTriggers, TQLXTriggers

TQLXTrigger* TQLXReferencedTriggers::GetItem(Int32 index) const {
  return static_cast<TQLXTrigger*>(TQLXCatalogObjects::GetItem(index));
}

TQLXTriggers::TQLXTriggers(TQLXConfigObject* root, TQLXConfigObject* catalog)
    : TQLXCatalogObjects(root, catalog) {}

TQLXTriggers::~TQLXTriggers() = default;

Int64 TQLXTriggers::GetMemorySize() const {
  Int64 size = TQLXCatalogObjects::GetMemorySize();
  // Event lists are made on demand, so slots that were never used are null and add nothing.
  for (const auto& list : eventLists_)
    if (list) size += list->GetMemorySize();
  return size;
}

std::unique_ptr<TQLXConfigObject> TQLXTriggers::CreateMember() {
  return std::make_unique<TQLXTrigger>(Root(), Catalog());
}

void TQLXTriggers::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObjects::LoadFromStream(stream);
  for (Int32 i = 0; i < Count(); ++i) GetItem(i)->SetEnabled(true);
}

void TQLXTriggers::Changed() {
  BuildEventLists();
}

TQLXTrigger* TQLXTriggers::GetItem(Int32 index) const {
  return static_cast<TQLXTrigger*>(TQLXCatalogObjects::GetItem(index));
}

// Both arguments count from 0 and are not checked. After (1) and Delete (2) give slot 1 * 4 + 2 =
// 6; the highest, 2 * 4 + 3 = 11, is the last of the twelve.
TQLXReferencedTriggers& TQLXTriggers::EventList(Int32 time, Int32 event) {
  std::unique_ptr<TQLXReferencedTriggers>& list = eventLists_[time * kEvents + event];
  if (!list) list = std::make_unique<TQLXReferencedTriggers>(Root(), Catalog());
  return *list;
}

void TQLXTriggers::BuildEventLists() {
  // Lists are emptied rather than destroyed, so a reference obtained from one of the getters stays
  // valid across a rebuild.
  for (const auto& list : eventLists_)
    if (list) list->Clear();
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXTrigger* trigger = GetItem(i);
    const Int32 type = trigger->ActionType();
    // A trigger with an invalid time or type stays in the table's list but is filed under no
    // event.
    if (!ValidTime(trigger->ActionTime()) || !ValidType(type)) continue;
    const Int32 time = trigger->ActionTime() - 1;
    // Insert, Update, Delete and Load Update are events 0 to 3; All is each.
    if (type == TRIGGER_TYPE_ALL) {
      for (Int32 event = 0; event < kEvents; ++event) EventList(time, event).Add(trigger);
    } else {
      // Delete (3) becomes event 2, but Load Update (5) has to map to 3 explicitly, because All
      // holds code 4 and would leave a gap.
      EventList(time, type == TRIGGER_TYPE_LOAD_UPDATE ? kEvents - 1 : type - 1).Add(trigger);
    }
  }
}

void TQLXTriggers::Place(TQLXTrigger* trigger) {
  const Int32 previous = trigger->PreviousIndex();
  // The remembered index may be out of date, so it counts only if this very trigger is still found
  // there. For a new trigger it is -1, and GetItem is not called.
  const bool inList = previous >= 0 && previous < Count() && GetItem(previous) == trigger;
  if (!trigger->PositionRequested()) {
    if (!inList) Add(trigger);
    return;
  }
  const Int32 index = std::max(trigger->IndexInOwner(), 0);
  // Checked before it leaves its place, so that putting it back cannot fail.
  trigger->Validate();
  // Taking the trigger out shortens the list, so the index is measured against the remaining
  // members. Moving A to index 2 in A, B, C leaves B, C; 2 is not below 2, so A goes to the end.
  // For a new trigger `moved` is null and the release below does nothing.
  std::unique_ptr<TQLXConfigObject> moved = inList ? Delete(previous) : nullptr;
  if (index < Count())
    Insert(index, trigger);
  else
    Add(trigger);
  moved.release();  // the list owns it again
}

// The definition is built on the first call and shared by later ones, so the returned reference
// stays valid.
const TQLXSystemTableDef& TQLXTriggers::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Triggers",
      {SysVarChar("TableName", 40), SysVarChar("Name", 40), SysClob("Description"),
       SysVarChar("ActionTime", 15), SysVarChar("ActionType", 15), SysClob("Condition"),
       SysClob("Definition"), SysBoolean("Enabled"), SysInteger("OrdinalPos"),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"TableName", "Name"}};
  return def;
}

}  // namespace qlx
