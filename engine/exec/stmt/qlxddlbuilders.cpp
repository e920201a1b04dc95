// The definition builders of a table's columns and constraints: the clauses
// of CREATE TABLE and of ALTER TABLE's alterations turned into the columns,
// constraints and enforcing indexes of a table (the new one, or the work copy
// an alteration edits), each ALTER step adding its restructure flags.
//
// Unnamed constraints are named by kind: "PrimaryKey"; inline on a column
// "UniqueKey_", "ForeignKey_" or "Check_" and the column's name; in the
// table's list the same words followed by the first number from 1 that no
// constraint of the table carries.
#include "qlxddlbuilders.h"

#include <algorithm>
#include <memory>
#include <string>

#include "qlxcatalog.h"
#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlocaldbmgr.h"
#include "qlxschema.h"
#include "qlxstmtdispatch.h"
#include "qlxstmteval.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

namespace ddl {

// The result refers to the value held by the clause's node, not to a copy. Read it before the node
// is evaluated again or freed, as ClauseText and ClauseInteger do within their own return
// statement.
const TQLXValue& ClauseValue(TQLXExprEvaluator& evaluator, TQLXExprToken& clause) {
  evaluator.Evaluate(clause);
  return *clause.Value();
}

std::string ClauseText(TQLXExprEvaluator& evaluator, TQLXExprToken& clause) {
  return ClauseValue(evaluator, clause).GetAsString();
}

Int32 ClauseInteger(TQLXExprEvaluator& evaluator, TQLXExprToken& clause) {
  return ClauseValue(evaluator, clause).GetAsInteger();
}

// The column is set before the entry joins the list. The list gets a bare pointer, and the local
// owner lets go after Add has returned, so an exception in Add still frees the entry. The other
// builders here use the same Add-then-release order.
void AddColumnReference(TQLXColumnReferences& list, TQLXColumn& column) {
  std::unique_ptr<TQLXConfigObject> entry = list.NewMember();
  static_cast<TQLXColumnReference&>(*entry).SetColumn(&column);
  list.Add(entry.get());
  entry.release();
}

}  // namespace ddl

namespace {

using ddl::ClauseInteger;
using ddl::ClauseText;
using ddl::ClauseValue;

const std::string kPrimaryKeyName = "PrimaryKey";

// Everything but the three key operations counts as CHECK, so callers must pass constraint nodes.
// A new constraint kind needs its own case here, or it would be built as a check with no columns
// and no index.
TQLXConstraintType ConstraintTypeOf(TQLXOperationId op) {
  switch (op) {
    case dfPrimaryKey:
      return CONSTRAINT_TYPE_PRIMARY_KEY;
    case dfForeignKey:
      return CONSTRAINT_TYPE_FOREIGN_KEY;
    case dfUnique:
      return CONSTRAINT_TYPE_UNIQUE;
    default:
      return CONSTRAINT_TYPE_CHECK;
  }
}

// Unique keys arrive through the default branch. The code that adds constraints leaves its CHECK
// branch before it makes an index, so a check does not reach this from there.
TQLXIndexType IndexTypeOf(TQLXConstraintType type) {
  switch (type) {
    case CONSTRAINT_TYPE_PRIMARY_KEY:
      return INDEX_TYPE_PRIMARY_KEY;
    case CONSTRAINT_TYPE_FOREIGN_KEY:
      return INDEX_TYPE_FOREIGN_KEY;
    default:
      return INDEX_TYPE_UNIQUE;
  }
}

// The word an unnamed constraint's name starts with.
std::string DefaultNameBase(TQLXConstraintType type) {
  // A primary key has no case here because both naming sites pick kPrimaryKeyName before they call
  // this. One passed in by mistake would come out as "Check_".
  switch (type) {
    case CONSTRAINT_TYPE_FOREIGN_KEY:
      return "ForeignKey_";
    case CONSTRAINT_TYPE_UNIQUE:
      return "UniqueKey_";
    default:
      return "Check_";
  }
}

// A missing clause and an operation not listed here both read as NO ACTION.
TQLXReferentialAction ActionOf(const TQLXExprToken* action) {
  if (action == nullptr) return REFERENTIAL_NO_ACTION;
  switch (action->Op) {
    case dfCascade:
      return REFERENTIAL_CASCADE;
    case dfSetNull:
      return REFERENTIAL_SET_NULL;
    case dfSetDefault:
      return REFERENTIAL_SET_DEFAULT;
    case dfRestrict:
      return REFERENTIAL_RESTRICT;
    default:
      return REFERENTIAL_NO_ACTION;
  }
}

// The result is dereferenced without a null test, so the lookup relies on its second argument to
// raise for an unknown name. The index lookup in BuildConstraintIndex passes false and tests for
// null instead.
TQLXColumn& FindColumn(const TQLXBaseTable& table, const std::string& name) {
  return *static_cast<TQLXColumn*>(table.Columns().FindByName(name, true));
}

TQLXConstraint& FindConstraint(const TQLXBaseTable& table, const std::string& name) {
  return *static_cast<TQLXConstraint*>(table.Constraints().FindByName(name, true));
}

// A new, unadded constraint of table.
std::unique_ptr<TQLXConstraint> NewConstraint(TQLXBaseTable& table) {
  // The list hands out its base type. Releasing that straight into an owner of the derived type
  // leaves no step in between at which the member could leak.
  return std::unique_ptr<TQLXConstraint>(
      static_cast<TQLXConstraint*>(table.Constraints().NewMember().release()));
}

// ERROR CODE c MESSAGE m of a NOT NULL rule or a constraint, when given.
template <typename Target>
void ApplyErrorClause(TQLXExprEvaluator& evaluator, Target& target, TQLXExprToken* clause) {
  // A template because columns and constraints offer the same two setters. Code and message are
  // independent: whichever is absent leaves the target's value as it was.
  if (clause == nullptr) return;
  if (TQLXExprToken* code = clause->Item(liErrorCode))
    target.SetErrorCode(ClauseInteger(evaluator, *code));
  if (TQLXExprToken* message = clause->Item(liErrorMessage))
    target.SetErrorMessage(ClauseText(evaluator, *message));
}

// Adds the member and hands it to its list; the caller's pointer stays valid.
template <typename Member, typename List>
Member* AddTo(List& list, std::unique_ptr<Member>& member) {
  // The caller's owner is emptied after the list has accepted the member. If Add throws, that
  // owner still frees it.
  list.Add(member.get());
  return member.release();
}

}  // namespace

// ----- Columns ---------------------------------------------------------------------

void TQLXStatementEvaluator::ResolveCollationName(TQLXExprToken& collation) {
  // The result is left in the node itself: AddIndexColumns reads the node's Collation right after
  // this call.
  DefinitionDatabase().Catalog().ResolveName(collation, nkCollation, std::string(), std::string(),
                                             nullptr, nullptr);
}

// Both callers pass a column fresh from NewMember, never one already in the table. A clause the
// definition leaves out therefore keeps the new member's initial value.
void TQLXStatementEvaluator::BuildColumnProperties(TQLXColumn& column, TQLXExprToken& definition) {
  // The validater copied the type child, with its resolved collation, onto
  // the column node.
  column.SetName(definition.Name);
  column.SetDataType(definition.DataType());
  column.SetSubType(definition.SubType());
  column.SetLength(definition.Length());
  column.SetScale(definition.Scale());
  column.SetCollation(definition.Collation);
  if (const TQLXExprToken* compression = definition.Item(cdCompression))
    if (TQLXExprToken* value = compression->Item(liValue))
      column.SetCompression(ClauseInteger(*this, *value));
  // There is a single rule slot, so a column is computed, defaulted, an identity or generated, but
  // not two of these at once. Computed and generated columns also become read-only, while one with
  // a default stays writable.
  if (TQLXExprToken* rule = definition.Item(cdValueRule)) {
    switch (rule->Op) {
      case dfComputed:
        column.SetComputed(true);
        column.ComputedExpr()->SetText(rule->Text);
        column.SetReadOnly(true);
        break;
      case dfDefault:
        column.SetHasDefault(true);
        column.DefaultExpr()->SetText(rule->Text);
        break;
      case dfGeneratedIdentity:
      // Both identity forms share this branch and differ in who may write the column:
      // dfGeneratedIdentity makes it read-only, dfGeneratedByDefault does not. With
      // dfGeneratedByDefault and the items 100 and 5, the column becomes a writable identity with
      // seed 100 and increment 5. An absent item leaves the new column's own seed or increment.
      case dfGeneratedByDefault:
        column.SetIdentity(true);
        column.SetIdentityByDefault(rule->Op == dfGeneratedByDefault);
        if (rule->Op == dfGeneratedIdentity) column.SetReadOnly(true);
        if (TQLXExprToken* seed = rule->Item(0)) column.SetIdentitySeed(ClauseInteger(*this, *seed));
        if (TQLXExprToken* step = rule->Item(1))
          column.SetIdentityIncrement(ClauseInteger(*this, *step));
        break;
      case dfGeneratedExpression:
        column.SetGenerated(true);
        column.GeneratedExpr()->SetText(rule->Text);
        column.SetReadOnly(true);
        break;
      default:
        break;
    }
  }
  // The node's presence alone means NOT NULL; its children carry the optional error code and
  // message.
  if (TQLXExprToken* notNull = definition.Item(cdNotNull)) {
    column.SetNotNull(true);
    ApplyErrorClause(*this, column, notNull);
  }
  if (TQLXExprToken* description = definition.Item(cdDescription))
    column.SetDescription(ClauseText(*this, *description));
}

// Builds the constraints written inline on one column. The column must already be in its final
// place in memory, as each key keeps a pointer to it: AddColumn calls this after the insert,
// AlterColumn after the new definition has been assigned. With noIndex the enforcing indexes are
// left to the alteration's commit.
void TQLXStatementEvaluator::BuildColumnConstraints(TQLXBaseTable& table, TQLXColumn& column,
                                                    bool noIndex, TQLXExprToken& definition) {
  const TQLXExprToken* constraints = definition.Item(cdConstraints);
  for (Int32 i = 0; constraints != nullptr && i < constraints->Count(); ++i) {
    TQLXExprToken* node = constraints->Item(i);
    // The list may have empty slots, which are passed over.
    if (node == nullptr) continue;
    const TQLXConstraintType type = ConstraintTypeOf(node->Op);
    std::unique_ptr<TQLXConstraint> member = NewConstraint(table);
    member->SetConstraintType(type);
    std::string name = node->Name;
    if (name.empty())
      name = type == CONSTRAINT_TYPE_PRIMARY_KEY ? kPrimaryKeyName
                                                 : DefaultNameBase(type) + column.GetName();
    member->SetName(name);
    ApplyErrorClause(*this, *member, node->Item(cnErrorClause));
    // A check has its expression text and nothing else to link, so it is finished here, before the
    // steps for key columns, index and target.
    if (type == CONSTRAINT_TYPE_CHECK) {
      member->CheckExpr()->SetText(node->Text);
      AddTo(table.Constraints(), member);
      table.AddRestructureFlags(kRestructureAddCheck);
      continue;
    }
    // Must precede BuildConstraintIndex, which takes the index's columns from the constraint's
    // list.
    ddl::AddColumnReference(*member->Columns(), column);
    TQLXConstraint* constraint = AddTo(table.Constraints(), member);
    table.AddRestructureFlags(kRestructureInlineKey);
    // Without an index made here the alteration's commit builds it.
    if (noIndex) table.AddRestructureFlags(kRestructureKeyIndex);
    // The index takes its name, type and columns from the constraint, so it is built once all
    // three are set. It joins the table's list before the constraint points to it.
    if (!noIndex) {
      std::unique_ptr<TQLXIndex> index(
          static_cast<TQLXIndex*>(table.Indexes().NewMember().release()));
      BuildConstraintIndex(table, *constraint, *index);
      constraint->SetIndex(AddTo(table.Indexes(), index));
      table.AddRestructureFlags(kRestructureKeyIndex);
    }
    // Linked after the constraint is in the table's list, because the referenced key stores a
    // pointer back to it. Linking first would leave that pointer dangling if the add failed.
    if (type == CONSTRAINT_TYPE_FOREIGN_KEY) BuildForeignKeyTarget(table, *constraint, *node);
  }
}

void TQLXStatementEvaluator::AddColumn(TQLXBaseTable& table, TQLXExprToken& definition,
                                       bool noIndex) {
  std::unique_ptr<TQLXColumn> member(
      static_cast<TQLXColumn*>(table.Columns().NewMember().release()));
  BuildColumnProperties(*member, definition);
  // Positions count the hidden row-id column (member 0): n is the n-th
  // visible column, and no position appends.
  const Int32 count = table.Columns().Count();
  // With three visible columns the count is 4 and the new column is not yet in it. No position
  // gives 4, the end; position 2 gives 2; position 0 is raised to 1, which keeps the hidden column
  // first; position 9 is cut to 4.
  Int32 position = count;
  if (TQLXExprToken* at = definition.Item(cdPosition)) {
    const Int32 n = ClauseInteger(*this, *at);
    position = n <= 0 ? 1 : (n > count ? count : n);
  }
  // A new column has no data to carry over.
  member->SetSourceColumnIndex(-1);
  table.Columns().Insert(position, member.get());
  TQLXColumn& column = *member.release();
  table.AddRestructureFlags(kRestructureAddColumn);
  BuildColumnConstraints(table, column, noIndex, definition);
}

// The new definition is built in a separate column that borrows the old one's ID, place and
// source, is compared with it and is then assigned over it. The column object itself stays, so the
// constraints and indexes pointing to it remain valid. The definition replaces the old one as a
// whole: BuildColumnProperties starts from a new member, not from the old column's settings.
void TQLXStatementEvaluator::AlterColumn(TQLXBaseTable& table, TQLXColumn& column,
                                         TQLXExprToken& definition) {
  std::unique_ptr<TQLXColumn> altered(
      static_cast<TQLXColumn*>(table.Columns().NewMember().release()));
  altered->SetID(column.ID());
  altered->SetIndexInOwner(column.IndexInOwner());
  altered->SetSourceColumnIndex(column.SourceColumnIndex());
  BuildColumnProperties(*altered, definition);
  // The comparison fixes the new definition's source column and marks the
  // constraints and indexes that depend on the column.
  table.AddRestructureFlags(altered->GetRestructureFlags(column));
  column.Assign(*altered, true);
  // Set separately so that the source column settled by the comparison is the one that stays,
  // whatever the assignment did with it.
  column.SetSourceColumnIndex(altered->SourceColumnIndex());
  altered.reset();
  // The alteration's commit builds the enforcing index of every key it
  // finds new, as it does for ADD CONSTRAINT: one made here would be a
  // second index of the key.
  BuildColumnConstraints(table, column, true, definition);
}

// The name is checked before anything changes, so a refused rename leaves the table as it was. A
// node without a new name passes an empty one to that check.
void TQLXStatementEvaluator::RenameColumn(TQLXBaseTable& table, TQLXExprToken& node) {
  TQLXColumn& column = FindColumn(table, node.Name);
  column.CheckNotSystem();
  const TQLXExprToken* newName = node.Item(FirstItem);
  const std::string name = newName != nullptr ? newName->Name : std::string();
  table.Columns().CheckRename(&column, name);
  // Runs while the column still carries its old name, so whatever is notified can see both the old
  // name and the new one. Swapping this with SetName would lose the old one.
  column.NotifyRenamed(name);
  column.SetName(name);
  table.AddRestructureFlags(kRestructureRenameColumn);
}

// The reference check has to come before the extraction. Constraints and indexes hold plain
// pointers to columns, and the extracted column is destroyed on the spot.
void TQLXStatementEvaluator::DropColumn(TQLXBaseTable& table, TQLXExprToken& node) {
  TQLXColumn& column = FindColumn(table, node.Name);
  column.CheckNotSystem();
  column.CheckNotReferenced("dropped");
  table.Columns().Extract(&column).reset();
  table.AddRestructureFlags(kRestructureDropColumn);
}

void TQLXStatementEvaluator::MoveColumn(TQLXBaseTable& table, TQLXColumn& column, Int32 position) {
  TQLXColumns& columns = table.Columns();
  // Count includes the hidden column, so the upper bound is one past the last visible position.
  // With four visible columns the target runs from 1 to 5, and 5 means the end.
  const Int32 target = std::max(1, std::min(position, columns.Count()));
  const Int32 current = column.IndexInOwner();
  // Nothing moves and no flag is set, so this request alone causes no restructure.
  if (target == current) return;
  // After its own place it lands before the column that held the target.
  const Int32 place = target < current ? target : target - 1;
  // Extracting first shifts the later columns down by one, which is why place was reduced for a
  // move towards the end. Moving column 1 of four to position 3 gives place 2: the order becomes
  // 2, 1, 3, 4. Moving column 4 to position 2 keeps place 2 and gives 1, 4, 2, 3.
  std::unique_ptr<TQLXConfigObject> moved = columns.Extract(&column);
  columns.Insert(place, moved.get());
  moved.release();
  table.AddRestructureFlags(kRestructureMoveColumn);
}

// ----- Constraints ------------------------------------------------------------------

void TQLXStatementEvaluator::BuildConstraintProperties(TQLXBaseTable& table,
                                                       TQLXConstraint& constraint,
                                                       TQLXExprToken& definition) {
  // Shared by ADD and ALTER, and applied to a constraint that is not yet in the table. The target
  // of a foreign key is not touched here; BuildForeignKeyTarget adds it once the constraint has
  // its final address.
  const TQLXConstraintType type = ConstraintTypeOf(definition.Op);
  constraint.SetConstraintType(type);
  std::string name = definition.Name;
  // MakeUniqueName looks through the constraints already in the table. If "Check_1" and "Check_3"
  // are taken, an unnamed check becomes "Check_2".
  if (name.empty())
    name = type == CONSTRAINT_TYPE_PRIMARY_KEY
               ? kPrimaryKeyName
               : table.Constraints().MakeUniqueName(DefaultNameBase(type));
  constraint.SetName(name);
  // A check keeps its text alone. The column list is read for keys, and its order becomes the
  // order of the enforcing index.
  if (type == CONSTRAINT_TYPE_CHECK) {
    constraint.CheckExpr()->SetText(definition.Text);
  } else if (const TQLXExprToken* columns = definition.Item(cnColumns)) {
    for (Int32 i = 0; i < columns->Count(); ++i)
      if (const TQLXExprToken* column = columns->Item(i))
        ddl::AddColumnReference(*constraint.Columns(), FindColumn(table, column->Name));
  }
  ApplyErrorClause(*this, constraint, definition.Item(cnErrorClause));
  if (TQLXExprToken* description = definition.Item(cnDescription))
    constraint.SetDescription(ClauseText(*this, *description));
}

// Fills an index from its constraint, for a new index and for one AlterConstraint refills. Columns
// are appended, so the index must arrive with an empty column list. Adding it to the table is left
// to the caller.
void TQLXStatementEvaluator::BuildConstraintIndex(TQLXBaseTable& table, TQLXConstraint& constraint,
                                                  TQLXIndex& index) {
  std::string name = constraint.GetName();
  const TQLXConfigObject* same = table.Indexes().FindByName(name, false);
  // When an existing index is refilled, the lookup may find that index itself. Without the second
  // test it would be renamed to avoid its own name. A clash with another index changes the index's
  // name, not the constraint's.
  if (same != nullptr && same != &index) name = table.Indexes().MakeUniqueName(name);
  index.SetName(name);
  index.SetIndexType(IndexTypeOf(constraint.ConstraintType()));
  index.SetConstraint(&constraint);
  const TQLXConstraintColumns& columns = *constraint.Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    std::unique_ptr<TQLXConfigObject> entry = index.IndexColumns().NewMember();
    static_cast<TQLXIndexColumn&>(*entry).SetColumn(columns.GetItem(i)->GetColumn());
    index.IndexColumns().Add(entry.get());
    entry.release();
  }
}

// Links a foreign key in both directions: the constraint points to its target table and key, and
// that key gets an entry pointing back. Every path that later drops or alters the constraint must
// remove that entry through RemoveSourceConstraint.
void TQLXStatementEvaluator::BuildForeignKeyTarget(TQLXBaseTable& table, TQLXConstraint& constraint,
                                                   TQLXExprToken& definition) {
  const TQLXExprToken* reference = definition.Item(cnReferencedTable);
  const std::string targetName = reference != nullptr ? reference->Name : std::string();
  TQLXBaseTable* target = &table;
  // A table that references itself uses the object being built. A catalog lookup could miss a
  // table still being created, or find the stored one instead of the work copy.
  if (!TextEquals(targetName, table.GetName())) {
    TQLXLocalDatabaseManager& database = DefinitionDatabase();
    target = database.Catalog().FindBaseTable(*database.Catalog().DefaultSchema(), targetName,
                                              true, true, database.CurrentUser());
  }
  // The target changes too, since one of its keys gains an entry below, even when the statement
  // names a different table.
  target->SetModified(true);
  constraint.SetTargetTable(target);
  constraint.TargetColumns()->Clear();
  if (const TQLXExprToken* columns = definition.Item(cnReferencedColumns)) {
    for (Int32 i = 0; i < columns->Count(); ++i)
      if (const TQLXExprToken* column = columns->Item(i))
        ddl::AddColumnReference(*constraint.TargetColumns(), FindColumn(*target, column->Name));
  }
  // The key is matched by the target columns, so that list has to be filled first. When the clause
  // names no columns, the search gets an empty list.
  TQLXConstraint* key = target->FindCandidateKey(*constraint.TargetColumns());
  constraint.SetTargetConstraint(key);
  std::unique_ptr<TQLXConfigObject> entry = key->SourceConstraints()->NewMember();
  auto& source = static_cast<TQLXSourceConstraint&>(*entry);
  source.SetSourceTable(&table);
  source.SetSourceConstraint(&constraint);
  key->SourceConstraints()->Add(entry.get());
  entry.release();
  // Without ON UPDATE or ON DELETE the constraint keeps the action it already has.
  if (const TQLXExprToken* onUpdate = definition.Item(cnOnUpdate))
    constraint.SetUpdateAction(ActionOf(onUpdate));
  if (const TQLXExprToken* onDelete = definition.Item(cnOnDelete))
    constraint.SetDeleteAction(ActionOf(onDelete));
}

// CREATE TABLE (alter false) makes the enforcing index at once. ALTER TABLE records restructure
// flags instead, and the commit builds the index.
void TQLXStatementEvaluator::AddConstraint(TQLXBaseTable& table, TQLXExprToken& definition,
                                           bool alter) {
  std::unique_ptr<TQLXConstraint> member = NewConstraint(table);
  BuildConstraintProperties(table, *member, definition);
  const TQLXConstraintType type = member->ConstraintType();
  // A declared primary key takes the hidden one's place; under ALTER its
  // index stays for the commit's rebuild to drop.
  if (type == CONSTRAINT_TYPE_PRIMARY_KEY && table.RemoveHiddenPrimaryKey(alter) && alter)
    table.AddRestructureFlags(kRestructureHiddenKeyReplaced);
  // Added after the hidden key is gone, so the table does not hold two primary keys at the same
  // time.
  TQLXConstraint* constraint = AddTo(table.Constraints(), member);
  if (type == CONSTRAINT_TYPE_CHECK) {
    if (alter) table.AddRestructureFlags(kRestructureAddCheck);
    return;
  }
  if (alter) {
    table.AddRestructureFlags(kRestructureAddKey);
  } else {
    std::unique_ptr<TQLXIndex> index(
        static_cast<TQLXIndex*>(table.Indexes().NewMember().release()));
    BuildConstraintIndex(table, *constraint, *index);
    constraint->SetIndex(AddTo(table.Indexes(), index));
  }
  // Needs the constraint in the table's list, because the referenced key will point back to it.
  if (type == CONSTRAINT_TYPE_FOREIGN_KEY) BuildForeignKeyTarget(table, *constraint, definition);
}

// Works as AlterColumn does: the new definition is built aside, compared, then assigned over the
// constraint, so pointers held by its index and by foreign keys stay valid. A change of constraint
// type is refused before anything is modified.
void TQLXStatementEvaluator::AlterConstraint(TQLXBaseTable& table, TQLXExprToken& definition) {
  TQLXConstraint& constraint = FindConstraint(table, definition.Name);
  constraint.CheckNotSystem();
  constraint.CheckTypeUnchanged(ConstraintTypeOf(definition.Op));
  // The old target is released first, while the constraint still knows it; the assignment below
  // replaces those fields. BuildForeignKeyTarget links the new target at the end.
  if (constraint.ConstraintType() == CONSTRAINT_TYPE_FOREIGN_KEY) {
    if (TQLXBaseTable* oldTarget = constraint.GetTargetTable()) oldTarget->SetModified(true);
    if (TQLXConstraint* oldKey = constraint.GetTargetConstraint())
      oldKey->RemoveSourceConstraint(constraint);
  }
  std::unique_ptr<TQLXConstraint> altered = NewConstraint(table);
  altered->SetID(constraint.ID());
  // The constraint keeps its place: the list finds a member by it.
  altered->SetIndexInOwner(constraint.IndexInOwner());
  BuildConstraintProperties(table, *altered, definition);
  // The existing name is put back, so the spelling used in the statement does not replace it.
  altered->SetName(constraint.GetName());
  if (constraint.HasIndex()) altered->SetIndex(constraint.GetIndex());
  table.AddRestructureFlags(altered->GetRestructureFlags(constraint));
  // Foreign keys that reference this key are recorded in this list, and the new definition starts
  // without them. Unless they are copied before the assignment, the key would lose track of its
  // dependents.
  if (constraint.ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY ||
      constraint.ConstraintType() == CONSTRAINT_TYPE_UNIQUE)
    altered->SourceConstraints()->Assign(*constraint.SourceConstraints());
  // Read from the altered copy before that is freed, and set again after the assignment so the
  // result does not depend on what Assign copies.
  const bool compared = altered->ComparedMark();
  constraint.Assign(*altered, true);
  constraint.SetComparedMark(compared);
  altered.reset();
  // The index object is kept and refilled. Its columns are cleared first because
  // BuildConstraintIndex appends; otherwise the old columns would remain in front of the new ones.
  if (TQLXIndex* index = constraint.HasIndex() ? constraint.GetIndex() : nullptr) {
    index->IndexColumns().Clear();
    BuildConstraintIndex(table, constraint, *index);
  }
  if (constraint.ConstraintType() == CONSTRAINT_TYPE_FOREIGN_KEY) BuildForeignKeyTarget(table, constraint, definition);
}

void TQLXStatementEvaluator::RenameConstraint(TQLXBaseTable& table, TQLXExprToken& node) {
  TQLXConstraint& constraint = FindConstraint(table, node.Name);
  const TQLXExprToken* newName = node.Item(FirstItem);
  const std::string name = newName != nullptr ? newName->Name : std::string();
  table.Constraints().CheckRename(&constraint, name);
  constraint.SetName(name);
  table.AddRestructureFlags(kRestructureRenameConstraint);
}

// The order matters: the reference check comes first, then everything that reads the constraint,
// then its destruction. Whether it was the primary key is kept in a local because it is needed
// after the object is gone.
void TQLXStatementEvaluator::DropConstraint(TQLXBaseTable& table, TQLXExprToken& node) {
  TQLXConstraint& constraint = FindConstraint(table, node.Name);
  constraint.CheckNotReferenced("dropped");
  const bool primary = constraint.ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY;
  if (constraint.ConstraintType() == CONSTRAINT_TYPE_CHECK) {
    table.AddRestructureFlags(kRestructureDropCheck);
  } else {
    table.AddRestructureFlags(kRestructureDropKey);
    if (primary) table.AddRestructureFlags(kRestructureDropPrimaryKey);
  }
  // The referenced key's entry must go before the constraint does, or it would point to a
  // destroyed object.
  if (constraint.ConstraintType() == CONSTRAINT_TYPE_FOREIGN_KEY) {
    if (TQLXBaseTable* target = constraint.GetTargetTable()) target->SetModified(true);
    if (TQLXConstraint* key = constraint.GetTargetConstraint())
      key->RemoveSourceConstraint(constraint);
  }
  // Extract gives up ownership and the reset destroys the constraint, so the reference is dead
  // from here on.
  table.Constraints().Extract(&constraint).reset();
  // The commit builds the hidden key's index.
  if (primary) table.AddHiddenPrimaryKey(true);
}

}  // namespace qlx
