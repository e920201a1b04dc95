/*
 * Implements a table's constraints: primary key, foreign key, unique and check, together with the
 * check expression and the list that holds them. The constraint type decides which owned objects
 * exist, so copying and loading first shape the object for its type. The enforcing index, target
 * table and target constraint are held as IDs, with pointers cached on first lookup and dropped by
 * ResetDependents. A check expression records the columns it uses in its constraint while it is
 * prepared, so code that needs those references calls Prepare first.
 */
#include "qlxconstraint.h"

#include <array>

#include "qlxbuilder.h"
#include "qlxcolexpr.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxindex.h"
#include "qlxparser.h"
#include "qlxquote.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

// A CHECK expression: one expression whose names may carry schema and table
// qualifiers.
constexpr TQLXParseFlags kCheckExprFlags = pfSchemaQualifier | pfQualifiedNames;

// TypeName goes into SQL after upper-casing, so it must read as valid SQL then: "Primary Key"
// becomes PRIMARY KEY.
struct TConstraintTypeText {
  const char* TypeName;
  const char* KindDescription;
};

// By constraint type 1 to 4.
constexpr TConstraintTypeText kConstraintTypeTexts[] = {
    {"Primary Key", "primary key constraint"},
    {"Foreign Key", "foreign key constraint"},
    {"Unique", "unique constraint"},
    {"Check", "check constraint"},
};

// By referential action 0 to 4.
constexpr const char* kActionNames[] = {"No Action", "Cascade", "Set Null", "Set Default",
                                        "Restrict"};

// Types start at 1 and the array at 0, so type 3 reads entry 2, "Unique". A type outside 1 to 4
// gives null, which Validate turns into an error and the name getters into an empty text.
const TConstraintTypeText* TypeTextOf(TQLXConstraintType type) {
  if (type < CONSTRAINT_TYPE_PRIMARY_KEY || type > CONSTRAINT_TYPE_CHECK) return nullptr;
  return &kConstraintTypeTexts[type - CONSTRAINT_TYPE_PRIMARY_KEY];
}

// A foreign key does not count as a key here. Primary and unique keys can be the target of foreign
// keys and so own a list of source constraints; code that also means foreign keys tests for them
// separately.
bool IsKeyType(TQLXConstraintType type) {
  return type == CONSTRAINT_TYPE_PRIMARY_KEY || type == CONSTRAINT_TYPE_UNIQUE;
}

// Cascade, Set Null and Set Default have names and can be stored, but Validate refuses them.
bool IsSupportedAction(TQLXReferentialAction action) {
  return action == REFERENTIAL_NO_ACTION || action == REFERENTIAL_RESTRICT;
}

// Two owned lists of the same kind; a missing list equals only a missing one.
bool ListsEqual(const TQLXConfigObjects* a, const TQLXConfigObjects* b, bool compareIDs) {
  if (!a || !b) return a == b;
  return a->IsEqual(*b, compareIDs);
}

// Two missing expressions are equal and a missing one differs from a present one, so callers need
// no null test.
bool ExpressionsEqual(const TQLXCheckExpr* a, const TQLXCheckExpr* b) {
  if (!a || !b) return a == b;
  return a->Equals(*b);
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXCheckExpr

TQLXCheckExpr::TQLXCheckExpr(TQLXConstraint& constraint)
    : TQLXCatalogExpr(&constraint, constraint.Catalog()), constraint_(constraint) {}

TQLXCheckExpr::~TQLXCheckExpr() = default;

// Looked up through the constraint on each call rather than stored, so it follows the constraint's
// current owner. Null while the constraint is in no table, which the methods below allow for.
TQLXBaseTable* TQLXCheckExpr::OwnTable() const {
  return constraint_.GetTable();
}

TQLXVirtualTable* TQLXCheckExpr::GetTable() const {
  return OwnTable();
}

TQLXColumns* TQLXCheckExpr::TableColumns() const {
  TQLXBaseTable* table = OwnTable();
  return table ? &table->Columns() : nullptr;
}

// The tools come from the table's columns, so without a table a default set is returned.
TQLXCompilerTools TQLXCheckExpr::Tools() const {
  const TQLXColumns* columns = TableColumns();
  return columns ? CompilerToolsOf(*columns) : TQLXCompilerTools{};
}

std::string TQLXCheckExpr::GetDescription() const {
  return constraint_.GetName() + " check constraint expression";
}

// Gives null when BeginParse supplies no parser.
TQLXExprTokenPtr TQLXCheckExpr::Parse() {
  TQLXExprParser* parser = BeginParse();
  return parser ? parser->ParseExpression(kCheckExprFlags) : nullptr;
}

void TQLXCheckExpr::Validate() {
  // A failed prepare leaves the references it recorded behind.
  constraint_.ClearReferences();
  ValidateExpecting(DT_NONE, 0, true);
}


// A column can be recorded more than once, as in A > 0 AND A < 10. The rebuild leaves one entry
// per ID.
void TQLXCheckExpr::AfterPrepare() {
  constraint_.RebuildReferences();
}

// The recorded references belong to the prepared form, so they go with it; otherwise the next
// prepare would add to old entries.
void TQLXCheckExpr::AfterUnprepare() {
  constraint_.ClearReferences();
}

// The node is ignored: the answer is the schema of the constraint's own table whatever the column,
// or an empty text when there is none.
std::string TQLXCheckExpr::GetColumnSchemaName(const TQLXExprToken& /*node*/) {
  const TQLXConfigObject* schema = constraint_.GetSchema();
  return schema ? schema->GetName() : std::string();
}

std::string TQLXCheckExpr::GetColumnTableName(const TQLXExprToken& /*node*/) {
  const TQLXBaseTable* table = OwnTable();
  return table ? table->GetName() : std::string();
}

// With a catalog the general lookup does the work. Without one, just columns can be bound, against
// the constraint's own table; a node of another expected kind is left as it is, with no error.
void TQLXCheckExpr::ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) {
  if (CurrentCatalog()) return TQLXCatalogExpr::ResolveName(node, expectedKind);
  if (expectedKind != nkColumn) return;
  const TQLXColumns* columns = TableColumns();
  if (!columns) RaiseError("The column " + node.Name + " does not exist", node.Line, node.Column);
  BindOwnColumn(*this, node, *columns);
}

// The constraint keeps the list, because it is the constraint that reports, replaces and renames
// references.
void TQLXCheckExpr::NoteColumnReference(TQLXExprToken& column) {
  constraint_.AddReferencedColumn(column);
}

// ---------------------------------------------------------------------------
// TQLXConstraint: shape and flags

TQLXConstraint::TQLXConstraint(TQLXConfigObject* root, TQLXConfigObject* catalog)
    : TQLXCatalogObject(root, catalog) {}

TQLXConstraint::~TQLXConstraint() {
  // The expression goes before the lists its hooks fill.
  checkExpr_.reset();
}

bool TQLXConstraint::IsKey() const {
  return IsKeyType(constraintType_);
}

// Makes a list owned by this constraint that starts with its current flags. The flag setters reach
// just the lists that exist when they run, so a list made later has to pick the flags up here.
template <typename List>
std::unique_ptr<List> TQLXConstraint::NewOwnedList() {
  auto list = std::make_unique<List>(Root(), Catalog());
  list->SetOwner(this);
  list->SetSystem(System());
  list->SetTemporary(Temporary());
  list->SetTransient(Transient());
  return list;
}

// Adds what the type needs and leaves existing objects and their content alone, so it can be
// called again. Keys get columns and source constraints, foreign keys get columns and target
// columns, and checks get an expression.
void TQLXConstraint::CreateObjectsFor(TQLXConstraintType type) {
  const bool key = IsKeyType(type);
  const bool foreignKey = type == CONSTRAINT_TYPE_FOREIGN_KEY;
  if ((key || foreignKey) && !columns_) columns_ = NewOwnedList<TQLXConstraintColumns>();
  if (key && !sourceConstraints_) sourceConstraints_ = NewOwnedList<TQLXSourceConstraints>();
  if (foreignKey && !targetColumns_) targetColumns_ = NewOwnedList<TQLXTargetTableColumns>();
  // The two reference lists are made together with the expression, and ShapeFor drops them
  // together, so testing the expression covers all three.
  if (type == CONSTRAINT_TYPE_CHECK && !checkExpr_) {
    checkExpr_ = std::make_unique<TQLXCheckExpr>(*this);
    referencedColumns_ = std::make_unique<TQLXSelectedColumns>(Root());
    referencedColumns_->SetOwner(this);
    referencedFunctions_ = std::make_unique<TQLXSelectedConfigObjects>(Root());
    referencedFunctions_->SetOwner(this);
  }
}

// Unlike SetConstraintType, this also drops what the type does not use. Going from primary key to
// foreign key, the source constraints go, the columns list stays and the target columns are made.
void TQLXConstraint::ShapeFor(TQLXConstraintType type) {
  const bool key = IsKeyType(type);
  const bool foreignKey = type == CONSTRAINT_TYPE_FOREIGN_KEY;
  if (type != CONSTRAINT_TYPE_CHECK) {
    // Same order as in the destructor: the expression goes first, then the lists it fills.
    checkExpr_.reset();
    referencedColumns_.reset();
    referencedFunctions_.reset();
  }
  if (!key) sourceConstraints_.reset();
  if (!foreignKey) targetColumns_.reset();
  if (!key && !foreignKey) columns_.reset();
  CreateObjectsFor(type);
}

// Entries are null for lists the type does not use, so callers test each one. The reference lists
// of a check constraint are not included; the size and count methods add them separately.
std::array<TQLXConfigObject*, 3> TQLXConstraint::OwnedLists() const {
  return {columns_.get(), sourceConstraints_.get(), targetColumns_.get()};
}

void TQLXConstraint::SetConstraintType(TQLXConstraintType type) {
  if (type == constraintType_) return;
  constraintType_ = type;
  // Objects of the former type stay; only what the new type lacks is made.
  CreateObjectsFor(type);
  SetModified(true);
}

// The early return keeps an unchanged value from marking the constraint as modified.
void TQLXConstraint::SetHidden(bool flag) {
  if (flag == Hidden()) return;
  TQLXCatalogObject::SetHidden(flag);
  SetModified(true);
}

// The owned lists hold flags of their own, so a change is passed down to keep them in step with
// the constraint. The next two setters do the same.
void TQLXConstraint::SetSystem(bool flag) {
  TQLXCatalogObject::SetSystem(flag);
  for (TQLXConfigObject* list : OwnedLists())
    if (list) list->SetSystem(flag);
}

void TQLXConstraint::SetTemporary(bool flag) {
  TQLXCatalogObject::SetTemporary(flag);
  for (TQLXConfigObject* list : OwnedLists())
    if (list) list->SetTemporary(flag);
}

void TQLXConstraint::SetTransient(bool flag) {
  TQLXCatalogObject::SetTransient(flag);
  for (TQLXConfigObject* list : OwnedLists())
    if (list) list->SetTransient(flag);
}

// Clears the cached pointers but keeps the IDs, so the next getter looks the object up again. The
// getters return a cached pointer without checking it, so this has to run before the object behind
// it goes away.
void TQLXConstraint::ResetDependents() {
  TQLXCatalogObject::ResetDependents();
  cachedIndex_ = nullptr;
  cachedTargetTable_ = nullptr;
  cachedTargetConstraint_ = nullptr;
}

// Passes the reset on to the owned lists, which ResetDependents above does not visit.
void TQLXConstraint::ResetAllDependents() {
  TQLXCatalogObject::ResetAllDependents();
  for (TQLXConfigObject* list : OwnedLists())
    if (list) list->ResetAllDependents();
}

Int64 TQLXConstraint::GetMemorySize() const {
  // The base figure stands for a TQLXCatalogObject, so just the bytes this class adds are put on
  // top. With sizes of 200 and 120, for example, that would be 80, plus the two texts.
  Int64 size = TQLXCatalogObject::GetMemorySize() + sizeof(TQLXConstraint) -
               sizeof(TQLXCatalogObject) + TextLength(errorMessage_) + TextLength(alterSQL_);
  for (const TQLXConfigObject* list : OwnedLists())
    if (list) size += list->GetMemorySize();
  if (checkExpr_) size += checkExpr_->MemorySize();
  if (referencedColumns_) size += referencedColumns_->GetMemorySize();
  if (referencedFunctions_) size += referencedFunctions_->GetMemorySize();
  return size;
}

// The check expression counts towards the memory size but not as an object.
Int32 TQLXConstraint::GetObjectCount() const {
  Int32 count = TQLXCatalogObject::GetObjectCount();
  for (const TQLXConfigObject* list : OwnedLists())
    if (list) count += list->GetObjectCount();
  if (referencedColumns_) count += referencedColumns_->GetObjectCount();
  if (referencedFunctions_) count += referencedFunctions_->GetObjectCount();
  return count;
}

// ---------------------------------------------------------------------------
// Table, index, target

TQLXBaseTable* TQLXConstraint::GetTable() const {
  // The chain of owners is constraint, list, table. The result is null when the constraint is in
  // no list, or when the list's owner is not a base table.
  TQLXConfigObject* list = Owner();
  return list ? dynamic_cast<TQLXBaseTable*>(list->Owner()) : nullptr;
}

TQLXConfigObject* TQLXConstraint::GetSchema() const {
  TQLXBaseTable* table = GetTable();
  return table ? table->GetSchema() : nullptr;
}

// A constraint outside a table stands as its own owner object, so the result is not null.
TQLXConfigObject* TQLXConstraint::GetOwnerObject() {
  TQLXBaseTable* table = GetTable();
  return table ? static_cast<TQLXConfigObject*>(table) : this;
}

// The ID is resolved on the first call and the pointer reused after that. Without a table there is
// no index list to search, and nothing is cached.
TQLXIndex* TQLXConstraint::GetIndex() const {
  if (cachedIndex_) return cachedIndex_;
  TQLXBaseTable* table = GetTable();
  if (!table) return nullptr;
  cachedIndex_ = static_cast<TQLXIndex*>(table->Indexes().FindByID(enforcingIndexID_, true));
  return cachedIndex_;
}

// The pointer and the ID are handed over together, because they must keep naming the same index.
void TQLXConstraint::SetIndex(TQLXIndex* index) {
  CacheReference(*this, cachedIndex_, enforcingIndexID_, index);
}

// The target is searched for among the tables of the own table's schema, so a foreign key outside
// a table has no target.
TQLXBaseTable* TQLXConstraint::GetTargetTable() const {
  if (cachedTargetTable_) return cachedTargetTable_;
  TQLXBaseTable* table = GetTable();
  if (!table) return nullptr;
  cachedTargetTable_ = ResolveSchemaTable(table->GetSchemaTables(), targetTableID_);
  return cachedTargetTable_;
}

// A foreign key may not join a transient table to a lasting one unless the transient one is a work
// copy. If the own table is lasting and the target transient, it is the target's WorkCopy that
// counts. With either table missing the test is skipped, so a null target is let through.
void TQLXConstraint::SetTargetTable(TQLXBaseTable* table) {
  const TQLXBaseTable* own = GetTable();
  if (own && table && own->Transient() != table->Transient()) {
    const TQLXBaseTable* temporary = own->Transient() ? own : table;
    if (!temporary->WorkCopy()) RaiseTemporaryMismatch();
  }
  CacheReference(*this, cachedTargetTable_, targetTableID_, table);
}

// An ID of 0 means no target yet; a target already set is kept and the call does nothing.
void TQLXConstraint::SetTargetTableIDIfUnset(Int32 id) {
  if (targetTableID_ != 0) return;
  targetTableID_ = id;
  SetModified(true);
}

// Found in two steps, since a constraint ID is looked up in the target table's own list.
TQLXConstraint* TQLXConstraint::GetTargetConstraint() const {
  if (cachedTargetConstraint_) return cachedTargetConstraint_;
  TQLXBaseTable* target = GetTargetTable();
  if (!target) return nullptr;
  cachedTargetConstraint_ = target->Constraints().FindConstraint(targetConstraintID_, true);
  return cachedTargetConstraint_;
}

void TQLXConstraint::SetTargetConstraint(TQLXConstraint* constraint) {
  CacheReference(*this, cachedTargetConstraint_, targetConstraintID_, constraint);
}

// Takes any action; unsupported ones are refused later, by Validate.
void TQLXConstraint::SetUpdateAction(TQLXReferentialAction value) {
  StoreChanged(*this, updateAction_, value);
}

void TQLXConstraint::SetDeleteAction(TQLXReferentialAction value) {
  StoreChanged(*this, deleteAction_, value);
}

void TQLXConstraint::SetErrorCode(Int32 value) {
  StoreChanged(*this, errorCode_, value);
}

void TQLXConstraint::SetErrorMessage(const std::string& value) {
  StoreChanged(*this, errorMessage_, value);
}

// Called on the referenced key to drop its back-reference to the given foreign key, which is
// matched by ID. Finding no match is an error, not a silent success.
void TQLXConstraint::RemoveSourceConstraint(const TQLXConstraint& foreignKey) {
  if (sourceConstraints_) {
    for (Int32 i = 0; i < sourceConstraints_->Count(); ++i) {
      if (sourceConstraints_->GetItem(i)->SourceConstraintID() != foreignKey.ID()) continue;
      // Returning at once matters, as the deletion shifts the entries behind it.
      sourceConstraints_->Delete(i);
      return;
    }
    sourceConstraints_->RaiseNotFoundByID(foreignKey.ID());
  }
  // A constraint that is not a key holds no back-references at all.
  TQLXSourceConstraints none(Root(), Catalog());
  // This empty list exists just to raise the same error as above, with this constraint as its
  // owner.
  none.SetOwner(this);
  none.RaiseNotFoundByID(foreignKey.ID());
}

// ---------------------------------------------------------------------------
// Errors and texts

void TQLXConstraint::RaiseInvalidType() const {
  // The qualified call runs the base class version directly, whatever a derived class may define.
  TQLXConfigObject::RaiseMetadataError("The constraint type is invalid", 0, 0);
}

void TQLXConstraint::RaiseInvalidAction() const {
  TQLXConfigObject::RaiseMetadataError(
      "The constraint update or delete action is invalid or not supported", 0, 0);
}

void TQLXConstraint::RaiseTemporaryMismatch() const {
  TQLXConfigObject::RaiseMetadataError(
      "Foreign keys cannot be established between temporary tables and non-temporary tables", 0, 0);
}

void TQLXConstraint::CheckTypeUnchanged(TQLXConstraintType type) const {
  if (type != constraintType_) RaiseMetadataError("You cannot alter the constraint type", 0, 0);
}

std::string TQLXConstraint::GetKindDescription() const {
  const TConstraintTypeText* text = TypeTextOf(constraintType_);
  return text ? text->KindDescription : std::string();
}

std::string TQLXConstraint::GetConstraintTypeName() const {
  const TConstraintTypeText* text = TypeTextOf(constraintType_);
  return text ? text->TypeName : std::string();
}

// The range test keeps an unknown action from reading outside the names; 0 gives "No Action" and 4
// gives "Restrict".
std::string TQLXConstraint::GetActionName(TQLXReferentialAction action) {
  if (action < REFERENTIAL_NO_ACTION || action > REFERENTIAL_RESTRICT) return std::string();
  return kActionNames[action];
}

std::string TQLXConstraint::QuotedName() const {
  return QuoteText(Name(), '"');
}

// Builds what follows the constraint's name. A unique constraint gives UNIQUE and its columns in
// parentheses, while a check has no column list and puts its expression after the keyword. Error
// and description clauses come last. An ALTER leaves the description out here and adds it only
// when it changed.
std::string TQLXConstraint::GetDefinitionSQL(bool withDescription) const {
  std::string text = UpperCaseText(GetConstraintTypeName());
  if (!IsCheck()) text += " (" + (columns_ ? columns_->GetCreateSQL(0) : std::string()) + ")";
  if (IsForeignKey()) {
    // Without a target table the text gets an empty quoted name instead of failing.
    const TQLXBaseTable* target = GetTargetTable();
    text += " REFERENCES " + QuoteText(target ? target->GetName() : std::string(), '"') + " (" +
            targetColumns_->GetCreateSQL(0) + ")" + kLineBreak + "   ON UPDATE " +
            UpperCaseText(GetActionName(updateAction_)) + " ON DELETE " +
            UpperCaseText(GetActionName(deleteAction_));
  }
  if (IsCheck()) text += " " + checkExpr_->Text();
  // Code 0 means that no error is set, so a message is written only along with a code.
  if (errorCode_ != 0)
    text += std::string(kLineBreak) + "ERROR CODE " + Int32ToStr(errorCode_) + " MESSAGE " +
            QuoteText(TrimForSQL(errorMessage_), '\'');
  if (withDescription && !Description().empty())
    text += std::string(kLineBreak) + "DESCRIPTION " + QuoteText(TrimForSQL(Description()), '\'');
  return text;
}

bool TQLXConstraint::IsForeignKeyIncluded(Int32 options) const {
  // Foreign keys appear in the foreign-key pass, or in the first pass when
  // asked for; every other type in the first pass only.
  const bool foreignKeyPass = (options & CONSTRAINT_SQL_FOREIGN_KEY_PASS) != 0;
  // With no options a key is included and a foreign key is not; in the foreign-key pass it is the
  // other way round; with just the include option both are.
  if (!IsForeignKey()) return !foreignKeyPass;
  return foreignKeyPass || (options & CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS) != 0;
}

// An empty result means that the constraint has no place in this pass.
std::string TQLXConstraint::GetCreateSQL(Int32 options) const {
  if (!IsForeignKeyIncluded(options)) return std::string();
  // Only the foreign-key pass brings its own ADD; in the other form a caller such as BuildAlterSQL
  // puts it in front.
  const char* prefix =
      (options & CONSTRAINT_SQL_FOREIGN_KEY_PASS) ? "ADD CONSTRAINT " : "CONSTRAINT ";
  return prefix + QuotedName() + " " + GetDefinitionSQL(true);
}

std::string TQLXConstraint::GetDropSQL(Int32 options) const {
  if (!IsForeignKeyIncluded(options)) return std::string();
  return "DROP CONSTRAINT " + QuotedName();
}

// Here other holds the new state. A description that was removed is written as an empty text,
// since leaving the clause out would mean no change.
void TQLXConstraint::AppendDescriptionChange(const TQLXConstraint& other, std::string& text) const {
  if (other.Description() == Description()) return;
  text +=
      std::string(kLineBreak) + "DESCRIPTION " + QuoteText(TrimForSQL(other.Description()), '\'');
}

// Leaves the result in alterSQL_, where an empty text means there is nothing to alter. For a
// change, this object is the old state and other the new one.
void TQLXConstraint::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 /*flags*/) {
  alterSQL_.clear();
  if (kind == ALTER_KIND_NEW) {
    // The include option is needed because a foreign key would otherwise give an empty text and
    // leave a bare ADD.
    alterSQL_ = "ADD " + GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS);
  } else if (kind == ALTER_KIND_DROPPED) {
    alterSQL_ = GetDropSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS);
  } else if (kind == ALTER_KIND_CHANGED) {
    const auto* changed = dynamic_cast<const TQLXConstraint*>(other);
    // IDs are left out of the comparison, so constraints that differ in nothing but their IDs give
    // no statement.
    if (!changed || IsEqual(*changed, false)) return;
    std::string name = QuotedName();
    // Only a primary key is matched whatever its name; any other renamed
    // constraint is dropped and added again.
    if (constraintType_ == CONSTRAINT_TYPE_PRIMARY_KEY && !TextEquals(Name(), changed->Name())) {
      // Renaming PK_A to PK_B gives RENAME CONSTRAINT "PK_A" TO "PK_B", and then ALTER CONSTRAINT
      // "PK_B". The second clause must use the new name, as the rename comes before it.
      alterSQL_ = "RENAME CONSTRAINT " + name + " TO " + changed->QuotedName() + "," + kLineBreak;
      name = changed->QuotedName();
    }
    alterSQL_ += "ALTER CONSTRAINT " + name + " AS " + changed->GetDefinitionSQL(false);
    AppendDescriptionChange(*changed, alterSQL_);
  }
}

// ---------------------------------------------------------------------------
// Copy, comparison, stream

void TQLXConstraint::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXConstraint*>(&source);
  if (!other || other == this) return;
  constraintType_ = other->constraintType_;
  // Must come before the copying below, which uses the owned objects without a null test. The
  // source needs none either, since setting, copying or loading a type also makes its objects.
  ShapeFor(constraintType_);
  if (IsKey() || IsForeignKey()) {
    columns_->Assign(*other->columns_, flag);
    enforcingIndexID_ = other->enforcingIndexID_;
  }
  if (IsKey()) sourceConstraints_->Assign(*other->sourceConstraints_, flag);
  if (IsForeignKey()) {
    targetTableID_ = other->targetTableID_;
    targetColumns_->Assign(*other->targetColumns_, flag);
    targetConstraintID_ = other->targetConstraintID_;
    updateAction_ = other->updateAction_;
    deleteAction_ = other->deleteAction_;
  }
  // Just the text is copied. The reference lists are filled when this constraint is prepared
  // against its own table.
  if (IsCheck()) checkExpr_->SetText(other->checkExpr_->Text());
  errorCode_ = other->errorCode_;
  errorMessage_ = other->errorMessage_;
}

bool TQLXConstraint::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* constraint = dynamic_cast<const TQLXConstraint*>(&other);
  if (!constraint) return false;
  // The message compares exactly, as a column's does: a change of letter
  // case is a change of what the user sees.
  if (constraintType_ != constraint->constraintType_ || errorCode_ != constraint->errorCode_ ||
      errorMessage_ != constraint->errorMessage_)
    return false;
  // Source constraints are not compared, so a foreign key added elsewhere does not make the key
  // itself different.
  if (IsKey())
    return ListsEqual(columns_.get(), constraint->columns_.get(), compareIDs) &&
           (!compareIDs || enforcingIndexID_ == constraint->enforcingIndexID_);
  if (IsForeignKey()) {
    if (!ListsEqual(columns_.get(), constraint->columns_.get(), compareIDs)) return false;
    if (compareIDs) {
      if (enforcingIndexID_ != constraint->enforcingIndexID_ ||
          targetTableID_ != constraint->targetTableID_)
        return false;
    } else {
      // Without IDs the target tables are compared by name. If either target cannot be found, the
      // two count as different.
      const TQLXBaseTable* mine = GetTargetTable();
      const TQLXBaseTable* theirs = constraint->GetTargetTable();
      if (!mine || !theirs || !TextEquals(mine->GetName(), theirs->GetName())) return false;
    }
    if (!ListsEqual(targetColumns_.get(), constraint->targetColumns_.get(), compareIDs))
      return false;
    if (compareIDs && targetConstraintID_ != constraint->targetConstraintID_) return false;
    return updateAction_ == constraint->updateAction_ && deleteAction_ == constraint->deleteAction_;
  }
  if (IsCheck()) return ExpressionsEqual(checkExpr_.get(), constraint->checkExpr_.get());
  // Reached only with a type outside 1 to 4, which has no parts of its own to compare.
  return true;
}

// Two primary keys count as the same constraint even under different names, which is what lets
// BuildAlterSQL see a rename. Other types follow the base class rule, and a different type is a
// different constraint.
bool TQLXConstraint::IsSameObject(const TQLXConfigObject& other) const {
  const auto* constraint = dynamic_cast<const TQLXConstraint*>(&other);
  if (!constraint || constraint->constraintType_ != constraintType_) return false;
  if (constraintType_ == CONSTRAINT_TYPE_PRIMARY_KEY) return true;
  return TQLXCatalogObject::IsSameObject(other);
}

// The order of the writes is the format, and LoadFromStream must read in the same order. The type
// comes ahead of the parts because it tells the reader which of them follow.
void TQLXConstraint::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(constraintType_);
  if (IsKey() || IsForeignKey()) {
    columns_->SaveToStream(stream, keyOnly);
    stream.WriteInteger(enforcingIndexID_);
  }
  if (IsKey()) sourceConstraints_->SaveToStream(stream, keyOnly);
  if (IsForeignKey()) {
    stream.WriteInteger(targetTableID_);
    targetColumns_->SaveToStream(stream, keyOnly);
    stream.WriteInteger(targetConstraintID_);
    stream.WriteInteger(updateAction_);
    stream.WriteInteger(deleteAction_);
  }
  if (IsCheck()) checkExpr_->WriteToStream(stream);
  stream.WriteInteger(errorCode_);
  stream.WriteString(errorMessage_);
}

void TQLXConstraint::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  constraintType_ = stream.ReadInteger();
  // The owned objects must exist before they can load themselves, and those of a former type must
  // go.
  ShapeFor(constraintType_);
  if (IsKey() || IsForeignKey()) {
    columns_->LoadFromStream(stream);
    enforcingIndexID_ = stream.ReadInteger();
  }
  if (IsKey()) sourceConstraints_->LoadFromStream(stream);
  if (IsForeignKey()) {
    targetTableID_ = stream.ReadInteger();
    targetColumns_->LoadFromStream(stream);
    targetConstraintID_ = stream.ReadInteger();
    updateAction_ = stream.ReadInteger();
    deleteAction_ = stream.ReadInteger();
  }
  if (IsCheck()) checkExpr_->ReadFromStream(stream);
  // Streams of older catalogs have no error fields here, and reading them anyway would take bytes
  // that belong to what follows. The two fields then keep their present values.
  if (OwningCatalogVersion(*this) >= METADATA_VERSION_2_04) {
    errorCode_ = stream.ReadInteger();
    stream.ReadString(errorMessage_);
  }
}

// ---------------------------------------------------------------------------
// Validation and preparation

void TQLXConstraint::Validate() {
  TQLXCatalogObject::Validate();
  // Tested first, because the branches below would pass over an unknown type without notice.
  if (!TypeTextOf(constraintType_)) RaiseInvalidType();
  if (IsKey()) sourceConstraints_->Validate();
  if (IsForeignKey() && (!IsSupportedAction(updateAction_) || !IsSupportedAction(deleteAction_)))
    RaiseInvalidAction();
}

// For a check constraint this fills the reference lists through the expression's hooks; for the
// other types there is nothing to prepare.
void TQLXConstraint::Prepare() {
  if (checkExpr_) checkExpr_->Prepare();
}

void TQLXConstraint::Unprepare() {
  if (checkExpr_) checkExpr_->Unprepare();
}

// Records the column if the token names one of the own table's columns and drops it silently
// otherwise. Repeats are let in here and removed by RebuildReferences.
void TQLXConstraint::AddReferencedColumn(const TQLXExprToken& token) {
  TQLXBaseTable* table = GetTable();
  if (!referencedColumns_ || !table) return;
  if (TQLXColumn* column = OwnColumnOf(token, table->Columns())) referencedColumns_->Add(column);
}

void TQLXConstraint::AddReferencedFunction(TQLXConfigObject* function) {
  if (referencedFunctions_ && function) referencedFunctions_->Add(function);
}

void TQLXConstraint::RebuildReferences() {
  // The cast gives both entries the same pointer type, which the braced list needs.
  for (TQLXSelectedConfigObjects* list :
       {static_cast<TQLXSelectedConfigObjects*>(referencedColumns_.get()),
        referencedFunctions_.get()}) {
    if (!list) continue;
    // Sorting first puts equal IDs side by side: 7, 3, 7 becomes 3, 7, 7 and then 3, 7.
    list->SortByID();
    list->RemoveDuplicateIDs();
  }
}

void TQLXConstraint::ClearReferences() {
  if (referencedColumns_) referencedColumns_->Clear();
  if (referencedFunctions_) referencedFunctions_->Clear();
}

// Tells which work on the table follows when this constraint takes the place of the existing one.
// It also marks this constraint as compared, and rbConstraintsChanged is in the result whatever
// the comparisons find.
TQLXRestructureFlags TQLXConstraint::GetRestructureFlags(const TQLXConstraint& existing) {
  comparedMark_ = true;
  TQLXRestructureFlags flags{rbConstraintsChanged};
  const TQLXRestructureFlags keyRebuilt{rbRestructure, rbRebuildIndexes, rbKeyAltered};
  // IDs take part here, unlike in BuildAlterSQL.
  const bool columnsChanged = !ListsEqual(columns_.get(), existing.columns_.get(), true);
  if (IsKey() && columnsChanged) flags |= keyRebuilt;
  if (IsForeignKey()) {
    // Other columns in the key call for a restructure and rebuilt indexes. A new target or action
    // leaves the key's own columns as they are, so it just marks the key as altered.
    if (columnsChanged)
      flags |= keyRebuilt;
    else if (targetTableID_ != existing.targetTableID_ ||
             !ListsEqual(targetColumns_.get(), existing.targetColumns_.get(), true) ||
             targetConstraintID_ != existing.targetConstraintID_ ||
             updateAction_ != existing.updateAction_ || deleteAction_ != existing.deleteAction_)
      flags.Include(rbKeyAltered);
  }
  if (IsCheck() && !ExpressionsEqual(checkExpr_.get(), existing.checkExpr_.get()))
    flags.Include(rbCheckAltered);
  return flags;
}

// ---------------------------------------------------------------------------
// Dependencies

std::vector<TQLXConfigObjects*> TQLXConstraint::DependentSources() {
  // Without a default schema there are no tables or views to hand out, and the result is empty.
  if (TQLXSchemaTables* schema = DefaultSchemaTables(Catalog())) return {&schema->TablesAndViews()};
  return {};
}

void TQLXConstraint::ReportReferences(TQLXReferenceVisitor& visitor) {
  // Without this the reference lists of an unprepared check constraint would be empty, and its
  // columns and functions would go unreported.
  Prepare();
  if (IsKey() || IsForeignKey()) {
    // An ID of 0 stands for no reference and is not reported.
    if (enforcingIndexID_ != 0)
      visitor.RefersByID(TQLXReferenceKind::Index, enforcingIndexID_, this);
    if (IsForeignKey() && targetTableID_ != 0)
      visitor.RefersByID(TQLXReferenceKind::BaseTable, targetTableID_, this);
    if (IsForeignKey() && targetConstraintID_ != 0)
      visitor.RefersByID(TQLXReferenceKind::Constraint, targetConstraintID_, this);
    columns_->ReportReferences(visitor);
  }
  if (IsCheck()) {
    referencedColumns_->ReportReferences(visitor);
    referencedFunctions_->ReportReferences(visitor, TQLXReferenceKind::Function);
  }
}

void TQLXConstraint::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  Prepare();
  if (IsKey() || IsForeignKey()) {
    // The target is a single object of one kind, so at most one of these IDs is replaced. The list
    // calls after the chain run either way, as the lists hold references of their own.
    if (IsReferenceTo<TQLXIndex>(target, enforcingIndexID_))
      StoreChanged(*this, enforcingIndexID_, newID);
    else if (IsForeignKey() && IsReferenceTo<TQLXBaseTable>(target, targetTableID_))
      StoreChanged(*this, targetTableID_, newID);
    else if (IsForeignKey() && IsReferenceTo<TQLXConstraint>(target, targetConstraintID_))
      StoreChanged(*this, targetConstraintID_, newID);
    columns_->ReplaceReferencedID(target, newID);
  }
  if (IsKey()) sourceConstraints_->ReplaceReferencedID(target, newID);
  if (IsForeignKey()) targetColumns_->ReplaceReferencedID(target, newID);
  if (IsCheck()) {
    referencedColumns_->ReplaceReferencedID(target, newID);
    referencedFunctions_->ReplaceReferencedID(target, newID, TQLXReferenceKind::Function);
  }
}

void TQLXConstraint::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  Prepare();
  // Just a check constraint holds names in its text; the others refer by ID, so a rename leaves
  // them unchanged.
  if (!IsCheck()) return;
  UInt8 kind;
  // The kind is tested along with the ID, as a column and a function may carry the same number. If
  // neither list holds the target, the text and the modified mark stay as they are.
  if (ReferenceFits(TQLXReferenceKind::Column, *target) &&
      referencedColumns_->FindByID(target->ID(), false))
    kind = nkColumn;
  else if (ReferenceFits(TQLXReferenceKind::Function, *target) &&
           referencedFunctions_->FindByID(target->ID(), false))
    kind = nkFunction;
  else
    return;
  // The old name is read from the target, so this must run before the target itself is renamed.
  checkExpr_->RenameReferences(kind, target->GetName(), newName);
  SetModified(true);
}

// ---------------------------------------------------------------------------
// TQLXConstraints

std::unique_ptr<TQLXConfigObject> TQLXConstraints::CreateMember() {
  return std::make_unique<TQLXConstraint>(Root(), Catalog());
}

TQLXConstraint* TQLXConstraints::GetItem(Int32 index) const {
  // The cast relies on CreateMember, which makes each new member a TQLXConstraint.
  return static_cast<TQLXConstraint*>(TQLXCatalogObjects::GetItem(index));
}

TQLXConstraint* TQLXConstraints::FindConstraint(Int32 id, bool mustExist) const {
  return static_cast<TQLXConstraint*>(FindByID(id, mustExist));
}

// Adds to the base rule that a table has at most one primary key, so two of them clash even under
// different names.
bool TQLXConstraints::IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const {
  if (TQLXCatalogObjects::IsDuplicate(obj, member)) return true;
  const auto* a = dynamic_cast<const TQLXConstraint*>(obj);
  const auto* b = dynamic_cast<const TQLXConstraint*>(member);
  return a && b && a->ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY &&
         b->ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY;
}

const TQLXSystemTableDef& TQLXConstraints::SystemTableDef() {
  // The 15 characters for Type and the two actions must hold the names from the arrays above, the
  // longest being 11, such as "Primary Key" and "Set Default".
  static const TQLXSystemTableDef def = {
      "Constraints",
      {SysVarChar("TableName", 40), SysVarChar("Name", 40), SysClob("Description"),
       SysVarChar("Type", 15), SysVarChar("EnforcingIndex", 40), SysVarChar("TargetTable", 40),
       SysVarChar("TargetTableConstraint", 40), SysVarChar("UpdateAction", 15),
       SysVarChar("DeleteAction", 15), SysClob("CheckExpr"), SysInteger("ErrorCode"),
       SysClob("ErrorMessage"), SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"TableName", "Name", "Type", "TargetTable"}};
  return def;
}

}  // namespace qlx
