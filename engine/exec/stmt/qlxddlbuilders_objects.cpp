// The definition builders of the schema objects around tables: the columns
// a CREATE TABLE ... LIKE copies, triggers, indexes and text indexes, views,
// functions and procedures.
//
// The stored texts of triggers and routines are the statement's own text as
// the parser composed it: the kind word and the name in double quotes with
// inner quotes doubled, so that a name holding a quote cannot change the SQL
// that is parsed again when the database is next opened.
#include <memory>
#include <string>

#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxddlbuilders.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstmteval.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtrigger.h"
#include "qlxview.h"

namespace qlx {

namespace {

using ddl::ClauseInteger;
using ddl::ClauseText;
using ddl::ClauseValue;

// With the kind "word generator" and the name G the message reads "The word generator G does not
// exist".
[[noreturn]] void RaiseMissing(const std::string& kind, const std::string& name) {
  throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {kind, name}));
}

// One row ties the operation the parser puts in a trigger's header to the time and type the
// trigger stores.
struct TTriggerEvent {
  TQLXOperationId Op;
  Int32 Time;
  Int32 Type;
};
// Three times by five types make fifteen rows, with each operation listed once.
// BuildTriggerDefinition leaves the trigger's time and type unchanged for an operation that has no
// row, so a new trigger event must be added here as well.
constexpr TTriggerEvent kTriggerEvents[] = {
    {dfBeforeInsert, TRIGGER_TIME_BEFORE, TRIGGER_TYPE_INSERT},
    {dfBeforeUpdate, TRIGGER_TIME_BEFORE, TRIGGER_TYPE_UPDATE},
    {dfBeforeDelete, TRIGGER_TIME_BEFORE, TRIGGER_TYPE_DELETE},
    {dfBeforeAll, TRIGGER_TIME_BEFORE, TRIGGER_TYPE_ALL},
    {dfBeforeLoadUpdate, TRIGGER_TIME_BEFORE, TRIGGER_TYPE_LOAD_UPDATE},
    {dfAfterInsert, TRIGGER_TIME_AFTER, TRIGGER_TYPE_INSERT},
    {dfAfterUpdate, TRIGGER_TIME_AFTER, TRIGGER_TYPE_UPDATE},
    {dfAfterDelete, TRIGGER_TIME_AFTER, TRIGGER_TYPE_DELETE},
    {dfAfterAll, TRIGGER_TIME_AFTER, TRIGGER_TYPE_ALL},
    {dfAfterLoadUpdate, TRIGGER_TIME_AFTER, TRIGGER_TYPE_LOAD_UPDATE},
    {dfErrorInsert, TRIGGER_TIME_ERROR, TRIGGER_TYPE_INSERT},
    {dfErrorUpdate, TRIGGER_TIME_ERROR, TRIGGER_TYPE_UPDATE},
    {dfErrorDelete, TRIGGER_TIME_ERROR, TRIGGER_TYPE_DELETE},
    {dfErrorAll, TRIGGER_TIME_ERROR, TRIGGER_TYPE_ALL},
    {dfErrorLoadUpdate, TRIGGER_TIME_ERROR, TRIGGER_TYPE_LOAD_UPDATE},
};

// DESCRIPTION, VERSION and ATTRIBUTES, each only when the statement gives it.
void ApplySchemaObjectOptions(TQLXExprEvaluator& evaluator, TQLXPrivilegedSchemaObject& target,
                              TQLXExprToken& statement, Int32 descriptionSlot, Int32 versionSlot,
                              Int32 attributesSlot) {
  // The slots are parameters because views and routines number these clauses differently. An
  // option the statement omits keeps the target's current value, so applying a statement to an
  // existing object does not blank it.
  if (TQLXExprToken* description = statement.Item(descriptionSlot))
    target.SetDescription(ClauseText(evaluator, *description));
  if (TQLXExprToken* version = statement.Item(versionSlot))
    target.SetVersion(ClauseValue(evaluator, *version).GetAsDecimal());
  if (TQLXExprToken* attributes = statement.Item(attributesSlot))
    target.SetAttributes(ClauseText(evaluator, *attributes));
}

// Takes a virtual table so that it serves index builders that may be given a view as well as a
// base table. As in the table builders, the result is dereferenced without a null test.
TQLXColumn& FindColumn(const TQLXVirtualTable& table, const std::string& name) {
  return *static_cast<TQLXColumn*>(table.Columns().FindByName(name, true));
}

}  // namespace

// No evaluation context, no current database and a database manager of another kind all lead to
// the same configuration error. Callers can use the reference without a test.
TQLXLocalDatabaseManager& TQLXStatementEvaluator::DefinitionDatabase() {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  auto* database = context != nullptr
                       ? dynamic_cast<TQLXLocalDatabaseManager*>(context->CurrentDatabaseManager)
                       : nullptr;
  if (database == nullptr)
    throw EQLXException(ecConfiguration,
                        "A database must be open in order to perform this operation");
  return *database;
}

// ----- LIKE ---------------------------------------------------------------------------

void TQLXStatementEvaluator::CopyLikeColumns(TQLXBaseTable& table, TQLXExprToken& like) {
  TQLXLocalDatabaseManager* source = &DefinitionDatabase();
  // Another database of the configuration is opened shared and its catalog
  // read for the copy, both released however it ends.
  TQLXLocalDatabaseManager* other = nullptr;
  // An unqualified name, or one qualified with the current database, keeps the source set above
  // and opens nothing.
  if (!like.DatabaseName.empty() && !TextEquals(like.DatabaseName, source->Entry().Name())) {
    TQLXLocalSessionManager& session = source->LocalSession();
    auto* entry = static_cast<TQLXDatabaseContainer*>(
        session.Config()->Databases().FindByName(like.DatabaseName, true));
    source = session.GetDatabaseManager(*entry);
    source->Open(1);
    // Covers the moment between the open and the start of the catalog read: if the read cannot
    // start, the database is closed again. Once it has started, the guard is dismissed and the
    // release guard below takes over both duties.
    TQLXScopeExit close([source] { source->Close(false); });
    source->BeginCatalogRead();
    close.Dismiss();
    // Set last, so the release guard acts when both the open and the catalog read have succeeded.
    other = source;
  }
  // Lives to the end of the method, which keeps the other catalog readable while its columns are
  // copied. For the current database it does nothing.
  TQLXScopeExit release([other] {
    if (other == nullptr) return;
    // Declared before EndCatalogRead so that the database is closed after the read ends, and also
    // when ending it throws.
    TQLXScopeExit close([other] { other->Close(false); });
    other->EndCatalogRead();
  });
  TQLXCatalog& catalog = source->Catalog();
  TQLXSchema& schema = *catalog.FindSchemaOfToken(like, true);
  TQLXBaseTable& from =
      *catalog.FindBaseTable(schema, like.Name, true, true, source->CurrentUser());
  // Each option counts as given when its node exists; the node's content is not read.
  const bool identity = like.Item(lkIdentity) != nullptr;
  const bool defaults = like.Item(lkDefaults) != nullptr;
  const bool generated = like.Item(lkGenerated) != nullptr;
  for (Int32 i = 0; i < from.Columns().Count(); ++i) {
    const TQLXColumn& original = *from.Columns().GetItem(i);
    // Hidden columns, such as a table's row-id column, are not part of the copied definition.
    if (original.Hidden()) continue;
    std::unique_ptr<TQLXColumn> column(
        static_cast<TQLXColumn*>(table.Columns().NewMember().release()));
    column->Assign(original, true);
    // The assignment also brought the original's ID along, and the copy is a column of its own.
    column->SetID(0);
    // A property the statement did not ask for is taken off the copy. An identity column starting
    // at 10 becomes a plain writable column with seed 0 and increment 0. Read-only is cleared with
    // identity and with generated, since those rules set it, but not with a default, which does
    // not. Computed columns have no option here and are copied as they are.
    if (original.Identity() && !identity) {
      column->SetIdentity(false);
      column->SetIdentityByDefault(false);
      column->SetIdentitySeed(0);
      column->SetIdentityIncrement(0);
      column->SetReadOnly(false);
    } else if (original.HasDefault() && !defaults) {
      column->SetHasDefault(false);
    } else if (original.Generated() && !generated) {
      column->SetGenerated(false);
      column->SetReadOnly(false);
    }
    // A source index copied from the original would refer to a column of the other table. As in
    // AddColumn, -1 marks a column with no data to carry over.
    column->SetSourceColumnIndex(-1);
    table.Columns().Add(column.get());
    column.release();
  }
}

// ----- Triggers -----------------------------------------------------------------------

void TQLXStatementEvaluator::BuildTriggerDefinition(TQLXBaseTable& table, TQLXTrigger& trigger,
                                                    TQLXExprToken& statement) {
  // The node in the name slot does double duty: its operation tells the trigger's time and event.
  const TQLXExprToken& header = *statement.Item(stObjectName);
  for (const TTriggerEvent& event : kTriggerEvents) {
    if (event.Op != header.Op) continue;
    trigger.SetActionTime(event.Time);
    trigger.SetActionType(event.Type);
  }
  // Emptied first, so a statement applied to an existing trigger replaces the column list, and one
  // without columns leaves it empty.
  trigger.Columns().Clear();
  if (const TQLXExprToken* columns = statement.Item(stTriggerColumns)) {
    for (Int32 i = 0; i < columns->Count(); ++i)
      if (const TQLXExprToken* column = columns->Item(i))
        ddl::AddColumnReference(trigger.Columns(), FindColumn(table, column->Name));
  }
  // The statement counts from 1 and the list from 0, so position 1 becomes index 0 and position 3
  // becomes index 2. The flag tells a requested place apart from an index the trigger merely
  // happens to have; no range check is made here.
  if (TQLXExprToken* position = statement.Item(stTriggerPosition)) {
    const Int32 n = ClauseInteger(*this, *position);
    trigger.SetPositionRequested(true);
    trigger.SetIndexInOwner(n - 1);
  } else {
    trigger.SetPositionRequested(false);
  }
  const TQLXExprToken* when = statement.Item(stTriggerWhen);
  // A missing WHEN stores an empty text and so removes an earlier condition, whereas a missing
  // description further down leaves the old one.
  trigger.SetConditionText(when != nullptr ? when->Text : std::string());
  trigger.SetBodyText(statement.Text);
  if (TQLXExprToken* description = statement.Item(stTriggerDescription))
    trigger.SetDescription(ClauseText(*this, *description));
}

// ----- Indexes ------------------------------------------------------------------------

namespace {

// One index column per column node of the statement's list, with its
// COLLATE and direction.
void AddIndexColumns(TQLXStatementEvaluator& evaluator, TQLXVirtualTable& table, TQLXIndex& index,
                     const TQLXExprToken* columns) {
  // The statement's list replaces the index's columns. Without a list the index ends up with none.
  index.IndexColumns().Clear();
  for (Int32 i = 0; columns != nullptr && i < columns->Count(); ++i) {
    const TQLXExprToken* node = columns->Item(i);
    if (node == nullptr) continue;
    std::unique_ptr<TQLXConfigObject> member = index.IndexColumns().NewMember();
    auto& entry = static_cast<TQLXIndexColumn&>(*member);
    entry.SetColumn(&FindColumn(table, node->Name));
    if (const TQLXExprToken* collate = node->Item(oiCollate))
      if (TQLXExprToken* collation = collate->Item(liCollation)) {
        // Must run before the next line, as it fills in the Collation that is read there.
        evaluator.ResolveCollationName(*collation);
        entry.SetCollation(collation->Collation);
      }
    // Without a direction the entry keeps its initial one.
    if (const TQLXExprToken* direction = node->Item(oiDirection))
      entry.SetDescending(direction->Op == clDescending);
    index.IndexColumns().Add(member.get());
    member.release();
  }
}

}  // namespace

// Sets the type, columns and description. The index is neither named nor added to the table here.
void TQLXStatementEvaluator::BuildIndexDefinition(TQLXVirtualTable& table, TQLXIndex& index,
                                                  TQLXExprToken& statement) {
  index.SetIndexType(INDEX_TYPE_INDEX);
  AddIndexColumns(*this, table, index, statement.Item(stIndexColumns));
  if (TQLXExprToken* description = statement.Item(stIndexDescription))
    index.SetDescription(ClauseText(*this, *description));
}

void TQLXStatementEvaluator::BuildTextIndexDefinition(TQLXVirtualTable& table, TQLXIndex& index,
                                                      TQLXExprToken& statement) {
  index.SetIndexType(INDEX_TYPE_TEXT);
  if (TQLXExprToken* length = statement.Item(stTextIndexWordLength))
    index.SetIndexedWordLength(ClauseInteger(*this, *length));
  AddIndexColumns(*this, table, index, statement.Item(stTextIndexColumns));
  if (TQLXExprToken* description = statement.Item(stTextIndexDescription))
    index.SetDescription(ClauseText(*this, *description));
  // There are three cases: no clause keeps the current filter column, a clause with an empty name
  // removes it, and a name selects a column of the table. The word generator below follows the
  // same pattern.
  if (const TQLXExprToken* filter = statement.Item(stTextIndexFilterColumn))
    index.SetFilterTypeColumn(filter->Name.empty() ? nullptr : &FindColumn(table, filter->Name));
  if (const TQLXExprToken* generator = statement.Item(stTextIndexWordGenerator)) {
    TQLXConfigObject* found = nullptr;
    if (!generator->Name.empty()) {
      // The generator is searched for from the index's root. A root of another kind yields null
      // and is reported like an unknown name, so a bad name raises before the index is given a
      // generator.
      auto* root = dynamic_cast<TQLXIndexRoot*>(index.Root());
      found = root != nullptr ? root->FindWordGenerator(generator->Name) : nullptr;
      if (found == nullptr) RaiseMissing("word generator", generator->Name);
    }
    index.SetWordGenerator(found);
  }
}

// ----- Views --------------------------------------------------------------------------

void TQLXStatementEvaluator::BuildViewDefinition(TQLXView& view, TQLXExprToken& statement) {
  // The query may be absent, in which case only the check option and the descriptive clauses are
  // applied.
  TQLXExprToken* query = statement.Item(stViewQuery);
  // The query's text as written, letter case included; the blanks that
  // separate it from the next clause are not part of it.
  const std::string text = TQLXConfigObject::TrimForSQL(statement.Text);
  // Columns and indexes are rebuilt when the text differs from the stored one. Repeating the same
  // query leaves them, and the updatable state, as they are.
  if (query != nullptr && text != view.Definition().Text()) {
    TQLXCatalog& catalog = DefinitionDatabase().Catalog();
    // Both lists are emptied before the new definition is read, because the builders below fill
    // them anew for the new query.
    view.Columns().Clear();
    view.Indexes().Clear();
    view.Definition().SetText(text);
    Int32 indexPosition = -1;
    // This answer picks the builder: an updatable view gets columns alone, any other gets a full
    // result table.
    const bool updatable = catalog.CanBeSensitive(*query, indexPosition);
    // Updateable first: an updatable view refuses indexes, a result table
    // takes its hidden ones.
    view.SetUpdateable(updatable);
    if (updatable)
      catalog.BuildViewColumns(*query, view);
    else
      catalog.BuildResultTable(*query, view, true, false);
  }
  // Outside the rebuild branch, so the check option can change while the query stays the same.
  if (TQLXExprToken* check = statement.Item(stViewCheckOption))
    view.SetWithCheckOption(ClauseValue(*this, *check).GetAsBoolean());
  ApplySchemaObjectOptions(*this, view, statement, stViewDescription, stViewVersion,
                           stViewAttributes);
}

// ----- Functions and procedures -----------------------------------------------------

namespace {

// Parameters, result and implementation come from the header node, while the stored text is that
// of the whole statement. Functions and procedures share all of it, so a change here affects both.
void BuildRoutine(TQLXExprEvaluator& evaluator, TQLXRoutine& routine, TQLXExprToken& statement) {
  const TQLXExprToken& header = *statement.Item(stObjectName);
  routine.SetStatementText(statement.Text);
  routine.BuildParams(header);
  routine.BuildResultParam(header);
  routine.SetImplementationFromParse(header);
  ApplySchemaObjectOptions(evaluator, routine, statement, stRoutineDescription,
                           stRoutineVersion, stRoutineAttributes);
}

}  // namespace

void TQLXStatementEvaluator::BuildFunctionDefinition(TQLXRoutine& routine,
                                                     TQLXExprToken& statement) {
  BuildRoutine(*this, routine, statement);
}

void TQLXStatementEvaluator::BuildProcedureDefinition(TQLXRoutine& routine,
                                                      TQLXExprToken& statement) {
  // A procedure's header has no result list: its result parameter is reset.
  BuildRoutine(*this, routine, statement);
}

}  // namespace qlx
