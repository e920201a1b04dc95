// The data-definition statements: CREATE, ALTER, DROP and RENAME of tables,
// views, indexes, text indexes, triggers, functions and procedures, ENABLE
// and DISABLE of triggers, and EMPTY, VERIFY, REPAIR and OPTIMIZE TABLE.
//
// Each runs in the current database of the evaluator's context: the
// database manager's Begin checks state and rights and opens the catalog
// change, a builder fills the object, Commit writes it; any failure after
// Begin cancels the change. A failure is logged under the statement's
// request code and passes on unchanged.
//
// ALTER TABLE applies every clause to a work copy of the table; a clause
// that fails leaves the table, its catalog and its files as they were.
// CREATE TABLE ... AS ... WITH DATA whose rows cannot be copied drops the
// new table again, so that a failed statement leaves nothing behind.
#include <exception>
#include <string>

#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxddlbuilders.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxquerymgr.h"
#include "qlxroutine.h"
#include "qlxstmtdispatch.h"
#include "qlxstmteval.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtrigger.h"
#include "qlxview.h"

namespace qlx {

namespace {

using ddl::ClauseInteger;
using ddl::NameIn;
using ddl::ClauseText;
using ddl::ClauseValue;

// Request codes the statements log their failures under.
constexpr Int32 REQUEST_VERIFY_TABLE = 119;
// The codes run in blocks by kind of object: tables from 119 to 129, views from 130, indexes from
// 140, triggers from 150, functions from 160 and procedures from 170. Text indexes have no codes
// of their own and log under those of indexes.
constexpr Int32 REQUEST_CREATE_TABLE = 120;
constexpr Int32 REQUEST_ALTER_TABLE = 121;
constexpr Int32 REQUEST_DROP_TABLE = 122;
constexpr Int32 REQUEST_REPAIR_TABLE = 124;
constexpr Int32 REQUEST_OPTIMIZE_TABLE = 125;
constexpr Int32 REQUEST_RENAME_TABLE = 128;
constexpr Int32 REQUEST_EMPTY_TABLE = 129;
constexpr Int32 REQUEST_CREATE_VIEW = 130;
constexpr Int32 REQUEST_ALTER_VIEW = 131;
constexpr Int32 REQUEST_DROP_VIEW = 132;
constexpr Int32 REQUEST_RENAME_VIEW = 134;
constexpr Int32 REQUEST_CREATE_INDEX = 140;
constexpr Int32 REQUEST_ALTER_INDEX = 141;
constexpr Int32 REQUEST_DROP_INDEX = 142;
constexpr Int32 REQUEST_RENAME_INDEX = 143;
constexpr Int32 REQUEST_CREATE_TRIGGER = 150;
constexpr Int32 REQUEST_ALTER_TRIGGER = 151;
constexpr Int32 REQUEST_DROP_TRIGGER = 152;
constexpr Int32 REQUEST_RENAME_TRIGGER = 154;
constexpr Int32 REQUEST_ENABLE_TRIGGER = 155;
constexpr Int32 REQUEST_DISABLE_TRIGGER = 156;
constexpr Int32 REQUEST_CREATE_FUNCTION = 160;
constexpr Int32 REQUEST_ALTER_FUNCTION = 161;
constexpr Int32 REQUEST_DROP_FUNCTION = 162;
constexpr Int32 REQUEST_RENAME_FUNCTION = 163;
constexpr Int32 REQUEST_CREATE_PROCEDURE = 170;
constexpr Int32 REQUEST_ALTER_PROCEDURE = 171;
constexpr Int32 REQUEST_DROP_PROCEDURE = 172;
constexpr Int32 REQUEST_RENAME_PROCEDURE = 173;

// The ALTER TABLE alteration that adds (the others carry their verb's id).
constexpr TQLXOperationId kAlterationAdd = 1;

// Runs body; a failure is logged under requestCode before it passes on.
template <typename Body>
void RunLogged(TQLXLocalDatabaseManager& database, Int32 requestCode, Body body) {
  // The session comes from the database manager, so a statement only has to hand over its manager
  // and its code. Whatever is to be logged must run inside body; work done before this call fails
  // unlogged.
  ddl::RunLogged(database.LocalSession(), requestCode, body);
}


// Anything but okFunction counts as a procedure, so only function and procedure statements may be
// passed in. IsFunction tests the same option, which keeps the logged code and the routine kind in
// step.
TQLXRoutineKind RoutineKindOf(const TQLXExprToken& statement) {
  return statement.Option == okFunction ? TQLXRoutineKind::Function : TQLXRoutineKind::Procedure;
}

bool IsFunction(const TQLXExprToken& statement) { return statement.Option == okFunction; }

// Begin, build, Commit; Cancel when the build or the commit fails.
template <typename Build, typename Commit, typename Cancel>
void BuildAndCommit(Build build, Commit commit, Cancel cancel) {
  // The caller runs Begin before this call, so a Begin that throws never leads to a cancel.
  try {
    build();
    commit();
  } catch (...) {
    // This runs after a failed commit as well as after a failed build, so cancel has to cope with
    // a change whose commit had already started. The bare throw then hands on the original
    // exception.
    cancel();
    throw;
  }
}

// The visible columns of a table made from a query take the names of the
// statement's column list, one for one.
void RenameQueryColumns(TQLXBaseTable& table, const TQLXExprToken* names) {
  // Without a column list the columns keep the names the query gave them.
  if (names == nullptr) return;
  TQLXColumns& columns = table.Columns();
  // Counts the visible columns, not the renamed ones. With 2 names and 3 visible columns it ends
  // at 3: the third column keeps its name and the check after the loop reports 2 against 3.
  Int32 named = 0;
  for (Int32 i = 0; i < columns.Count(); ++i) {
    TQLXColumn& column = *columns.GetItem(i);
    // A hidden column uses up no name. If column 0 is hidden, columns 1 and 2 take the names 0 and
    // 1.
    if (column.Hidden()) continue;
    // The test keeps the index within the list while the count goes on, so that the error message
    // can give the full number of columns.
    if (named < names->Count()) column.SetName(names->Item(named)->Name);
    ++named;
  }
  // Too few and too many names both fail here. Some columns are renamed by then, which does no
  // harm because the caller cancels the whole table.
  if (named != names->Count())
    table.RaiseMetadataError(
        FormatText("The column list names %s columns and the query gives %s",
                   {Int32ToStr(names->Count()), Int32ToStr(named)}),
        0, 0);
  // A name written twice.
  for (Int32 i = 0; i < columns.Count(); ++i)
    columns.CheckRename(columns.GetItem(i), columns.GetItem(i)->Name());
}

}  // namespace

// ----- Tables ---------------------------------------------------------------------------

void TQLXStatementEvaluator::ApplyTableOptions(TQLXBaseTable& table, TQLXExprToken& statement) {
  // Applies a whole-number option through the setter it is given. As with the other options, an
  // empty slot calls no setter: CREATE keeps the new table's own value and ALTER the value in the
  // work copy.
  auto integer = [&](Int32 slot, void (TQLXBaseTable::*set)(Int32)) {
    if (TQLXExprToken* clause = statement.Item(slot)) (table.*set)(ClauseInteger(*this, *clause));
  };
  if (TQLXExprToken* description = statement.Item(stTableDescription))
    table.SetDescription(ClauseText(*this, *description));
  if (TQLXExprToken* version = statement.Item(stTableVersion))
    table.SetVersion(ClauseValue(*this, *version).GetAsDecimal());
  if (TQLXExprToken* readOnly = statement.Item(stTableReadOnly))
    table.SetReadOnly(ClauseValue(*this, *readOnly).GetAsBoolean());
  if (TQLXExprToken* encrypted = statement.Item(stTableEncrypted))
    table.SetEncrypted(ClauseValue(*this, *encrypted).GetAsBoolean());
  integer(stTableIndexPageSize, &TQLXBaseTable::SetIndexPageSize);
  integer(stTableBlobBlockSize, &TQLXBaseTable::SetBlobBlockSize);
  integer(stTablePublishBlockSize, &TQLXBaseTable::SetPublishBlockSize);
  integer(stTablePublishCompression, &TQLXBaseTable::SetPublishCompression);
  integer(stTableMaxRowBuffer, &TQLXBaseTable::SetMaxRowBufferSize);
  integer(stTableMaxIndexBuffer, &TQLXBaseTable::SetMaxIndexBufferSize);
  integer(stTableMaxBlobBuffer, &TQLXBaseTable::SetMaxBlobBufferSize);
  integer(stTableMaxPublishBuffer, &TQLXBaseTable::SetMaxPublishBufferSize);
  if (TQLXExprToken* attributes = statement.Item(stTableAttributes))
    table.SetAttributes(ClauseText(*this, *attributes));
}

// Runs the query through a manager of its own with the new table as its target. The target is set
// before Prepare and the run. A failure leaves as an exception, on which ExecuteCreateTable drops
// the table.
void TQLXStatementEvaluator::CopyQueryRows(TQLXBaseTable& table, TQLXExprToken& query) {
  TQLXQueryManager manager(*this, &query);
  manager.SetTargetTable(&table, true);
  manager.Prepare();
  bool executed = false;
  TQLXLocalCursor* cursor = nullptr;
  manager.ExecuteQuery({.Cursor = {.Indexed = true, .ReadOnly = true}}, std::string(), executed,
                       cursor);
}

// Works in two steps under one request code. The first builds the definition and commits or
// cancels it; the second, for published updates or AS with data, fills the committed table. A
// failure in the second step can no longer be cancelled, so it drops the table instead.
TQLXExprToken* TQLXStatementEvaluator::ExecuteCreateTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  const TQLXExprToken& nameNode = *statement.Item(stObjectName);
  const std::string name = nameNode.Name;
  // Option 1 on the name node marks a temporary table. The flag picks the matching call for begin,
  // commit, cancel and drop, and these four must agree.
  const bool temporary = nameNode.Option == 1;
  RunLogged(database, REQUEST_CREATE_TABLE, [&] {
    TQLXBaseTable& table =
        temporary ? database.NewTemporaryTable(name, true) : database.BeginCreateTable(name);
    TQLXExprToken* as = statement.Item(stTableAsQuery);
    // A query implies that the AS clause exists, so the code below may use the clause without a
    // test wherever it has found a query.
    TQLXExprToken* query = as != nullptr ? as->Item(liAsQuery) : nullptr;
    BuildAndCommit(
        [&] {
          TQLXCatalog& catalog = database.Catalog();
          // Here the query supplies the columns, and only the definition is made; rows follow
          // after the commit. The return skips the table options and the element list.
          if (query != nullptr) {
            catalog.BuildResultTable(*query, table, false, true);
            RenameQueryColumns(table, as->Item(liAsColumns));
            // Comes after the renaming, so that the final column names are the ones checked.
            table.Validate();
            return;
          }
          // The catalog sets the columns of a published updates table, so neither options nor
          // elements are read. Its rows are loaded after the commit.
          if (statement.Item(stTableFromUpdates) != nullptr) {
            catalog.BuildPublishedUpdatesTable(table);
            return;
          }
          // The row id column goes in ahead of the columns in the element list.
          table.AddRowIDColumn();
          ApplyTableOptions(table, statement);
          const TQLXExprToken* elements = statement.Item(stTableElements);
          // Elements are added in the order written. A statement without an element list runs the
          // loop zero times.
          for (Int32 i = 0; elements != nullptr && i < elements->Count(); ++i) {
            const TQLXExprToken* element = elements->Item(i);
            TQLXExprToken* subject = element != nullptr ? element->Item(liElement) : nullptr;
            if (subject == nullptr) continue;
            // A subject that is neither a column nor a constraint is taken as a LIKE clause. ALTER
            // TABLE calls AddColumn and AddConstraint too, but passes true where this passes
            // false.
            if (subject->Kind == nkColumnName)
              AddColumn(table, *subject, false);
            else if (subject->Kind == nkConstraint)
              AddConstraint(table, *subject, false);
            else
              CopyLikeColumns(table, *subject);
          }
          // Compiling checks every default, computed and generated column and
          // every CHECK condition against the new columns.
          table.Prepare();
          // The compiled state served only for the checks, and it is dropped before
          // EnsurePrimaryKey, which may still change the table. Validate stands last so that it
          // sees the finished definition.
          table.Unprepare();
          table.EnsurePrimaryKey();
          table.Validate();
        },
        [&] {
          // A temporary table is added to the database's temporary tables, while a permanent one
          // goes through the commit. The cancel below makes the same choice.
          if (temporary)
            database.AddTemporaryTable(table);
          else
            database.CommitCreateTable(table);
        },
        [&] {
          if (temporary)
            database.CancelTemporaryTable(table);
          else
            database.CancelCreateTable(&table);
        });
    TQLXExprToken* fromUpdates = statement.Item(stTableFromUpdates);
    // Ends the statement when there is nothing to copy: a plain CREATE TABLE, or AS without the
    // data clause, which leaves an empty table. The AS clause is read only once a query is known
    // to exist.
    if (fromUpdates == nullptr && (query == nullptr || as->Item(liWithData) == nullptr)) return;
    // BuildAndCommit has returned by now and its cancel no longer applies, so this step needs its
    // own handler.
    try {
      // The clause carries two names, in slots 0 and 1, and both must be present.
      if (fromUpdates != nullptr)
        database.LoadUpdatesIntoTable(fromUpdates->Item(0)->Name, fromUpdates->Item(1)->Name,
                                      table);
      else
        CopyQueryRows(table, *query);
    } catch (...) {
      // The table was committed for the copy: a copy that fails takes it
      // away again.
      try {
        // A temporary table is dropped through its object, a permanent one by its name.
        if (temporary) {
          TQLXBaseTable* dropped = &table;
          database.DropTemporaryTable(dropped);
        } else {
          database.DropTable(name);
        }
      } catch (...) {
      }
      // Passes on the exception of the copy. A failure of the drop is swallowed just above, so it
      // cannot hide the reason why the statement failed.
      throw;
    }
  });
  return nullptr;
}

// Carries out one clause on the work copy. The clause's verb chooses between add, drop, rename and
// alter, and the kind of its subject between column and constraint. For an alter, the subject's
// own operation then says which property changes.
void TQLXStatementEvaluator::ApplyTableAlteration(TQLXBaseTable& workCopy,
                                                  TQLXExprToken& alteration) {
  TQLXExprToken* subject = alteration.Item(liElement);
  if (subject == nullptr) return;
  const bool column = subject->Kind == nkColumnName;
  switch (alteration.Op) {
    case kAlterationAdd:
      if (column)
        AddColumn(workCopy, *subject, true);
      else
        AddConstraint(workCopy, *subject, true);
      return;
    case sqDrop:
      if (column)
        DropColumn(workCopy, *subject);
      else
        DropConstraint(workCopy, *subject);
      return;
    case sqRename:
      if (column)
        RenameColumn(workCopy, *subject);
      else
        RenameConstraint(workCopy, *subject);
      return;
    // Any other verb is an alter and goes on below the switch.
    default:
      break;
  }
  if (!column) {
    // Only a change of description is done in place; any other change of a constraint goes to
    // AlterConstraint. A description operation with an empty slot changes nothing.
    if (subject->Op != dfDescription) {
      AlterConstraint(workCopy, *subject);
    } else if (TQLXExprToken* description = subject->Item(cnDescription)) {
      auto& constraint =
          *static_cast<TQLXConstraint*>(workCopy.Constraints().FindByName(subject->Name, true));
      constraint.SetDescription(ClauseText(*this, *description));
    }
    return;
  }
  auto& target = *static_cast<TQLXColumn*>(workCopy.Columns().FindByName(subject->Name, true));
  // Stands before the switch so that each form of ALTER COLUMN is checked, and before the first
  // change to the column.
  target.CheckNotSystem();
  switch (subject->Op) {
    case dfSetDefault:
      // The default is switched on before its text is set. The text is stored as written and not
      // evaluated here; the Prepare at the end of ExecuteAlterTable compiles it, so a faulty
      // expression fails the statement there.
      target.SetHasDefault(true);
      if (const TQLXExprToken* rule = subject->Item(cdValueRule))
        target.DefaultExpr()->SetText(rule->Text);
      break;
    case dfDropDefault:
      target.SetHasDefault(false);
      break;
    case dfDescription:
      if (TQLXExprToken* description = subject->Item(cdDescription))
        target.SetDescription(ClauseText(*this, *description));
      break;
    case dfRestartWith:
      // Refused for a column that is not an identity column.
      target.SetRestartIdentity(true);
      // Without a value the column restarts from the seed it already has.
      if (TQLXExprToken* seed = subject->Item(cdRestartValue))
        target.SetIdentitySeed(ClauseInteger(*this, *seed));
      // The flags from the storage comparison were worked out before the clauses run, so the
      // restart has to add its own.
      workCopy.AddRestructureFlags(kRestructureRestartIdentity);
      break;
    case dfMoveTo:
      // The position may be a computed clause; it is evaluated before the column moves.
      if (TQLXExprToken* position = subject->Item(cdPosition))
        MoveColumn(workCopy, target, ClauseInteger(*this, *position));
      break;
    default:
      // Takes the operations not listed above and hands the whole column definition to
      // AlterColumn.
      AlterColumn(workCopy, target, *subject);
      break;
  }
}

// Makes a work copy, applies the options and then the clauses to it, compiles it, and only then
// commits it against the table. The order matters for the restructure flags, which start empty,
// are set from the options and then grow with the clauses.
TQLXExprToken* TQLXStatementEvaluator::ExecuteAlterTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  const std::string name = NameIn(statement, stObjectName);
  RunLogged(database, REQUEST_ALTER_TABLE, [&] {
    TQLXBaseTable& table = database.BeginAlterTable(name);
    // Declared outside the build because commit and cancel need it too. It is still null if making
    // the copy fails, so cancel can be called with a null work copy.
    TQLXBaseTable* workCopy = nullptr;
    BuildAndCommit(
        [&] {
          workCopy = &database.NewAlterWorkCopy(table);
          workCopy->SetRestructureFlags(TQLXRestructureFlags());
          ApplyTableOptions(*workCopy, statement);
          // Compares the copy with the table while only the options have changed. This call sets
          // the flags afresh, so if it came after the clauses it would lose what they had added,
          // such as the identity restart.
          workCopy->SetRestructureFlags(workCopy->CompareStorage(table));
          const TQLXExprToken* alterations = statement.Item(stTableElements);
          // Each clause works on the result of those before it, so a column added by one clause
          // can be altered by the next.
          for (Int32 i = 0; alterations != nullptr && i < alterations->Count(); ++i)
            if (TQLXExprToken* alteration = alterations->Item(i))
              ApplyTableAlteration(*workCopy, *alteration);
          // Drops any compiled state and compiles again, so that expressions are checked against
          // the changed columns. An error here still cancels the change, as nothing has been
          // committed.
          workCopy->Unprepare();
          workCopy->Prepare();
        },
        [&] { database.CommitAlterTable(table, workCopy); },
        [&] { database.CancelAlterTable(&table, workCopy); });
  });
  return nullptr;
}

// A drop is a single call to the database manager with nothing to build, so no BuildAndCommit is
// needed. The name is read inside the logged body, so a failure there is logged as well.
TQLXExprToken* TQLXStatementEvaluator::ExecuteDropTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_DROP_TABLE,
            [&] { database.DropTable(NameIn(statement, stObjectName)); });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRenameTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_RENAME_TABLE, [&] {
    // The new name stands in the slot right after the old one, as it does for views and routines.
    database.RenameTable(NameIn(statement, stObjectName), NameIn(statement, stObjectName + 1));
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteEmptyTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_EMPTY_TABLE, [&] {
    // Slot 1 counts by its presence alone; its content is not read. VERIFY and REPAIR treat that
    // slot in the same way.
    database.EmptyTable(NameIn(statement, stObjectName), statement.Item(1) != nullptr);
  });
  return nullptr;
}

// VERIFY and REPAIR answer through the context's verify result, which the
// statement's manager reports.
TQLXExprToken* TQLXStatementEvaluator::ExecuteVerifyTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_VERIFY_TABLE, [&] {
    // A false result is an answer and not a failure: nothing is thrown, so nothing is logged. It
    // travels in the context because the return value is null for these statements.
    const bool result =
        database.VerifyTable(NameIn(statement, stObjectName), statement.Item(1) != nullptr);
    CurrentContext()->VerifyResult = result;
  });
  return nullptr;
}

// STATISTICS is accepted and not passed on.
TQLXExprToken* TQLXStatementEvaluator::ExecuteRepairTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_REPAIR_TABLE, [&] {
    // The result goes into the same context field that VERIFY uses.
    const bool result =
        database.RepairTable(NameIn(statement, stObjectName), statement.Item(1) != nullptr);
    CurrentContext()->VerifyResult = result;
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteOptimizeTable(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_OPTIMIZE_TABLE, [&] {
    // Slot 1 holds a name here, unlike the clause that EMPTY, VERIFY and REPAIR test for in that
    // place.
    database.OptimizeTable(NameIn(statement, stObjectName), NameIn(statement, 1));
  });
  return nullptr;
}

// ----- Views, indexes, triggers, functions and procedures -----------------------------

namespace {

// CREATE or ALTER of a view: Begin, build, Commit; Cancel on failure.
void ViewDefinition(TQLXStatementEvaluator& evaluator, TQLXExprToken& statement, bool alter) {
  TQLXLocalDatabaseManager& database = evaluator.DefinitionDatabase();
  RunLogged(database, alter ? REQUEST_ALTER_VIEW : REQUEST_CREATE_VIEW, [&] {
    const std::string name = NameIn(statement, stObjectName);
    // The alter flag chooses begin, commit, cancel and the request code. The four must stay
    // paired, or a change opened one way would be closed the other.
    TQLXView& view = alter ? database.BeginAlterView(name) : database.BeginCreateView(name);
    BuildAndCommit([&] { evaluator.BuildViewDefinition(view, statement); },
                   [&] { alter ? database.CommitAlterView(view) : database.CommitCreateView(view); },
                   [&] { alter ? database.CancelAlterView(&view) : database.CancelCreateView(&view); });
  });
}

// INDEX and TEXT INDEX share the layout: name, table, columns.
void IndexDefinition(TQLXStatementEvaluator& evaluator, TQLXExprToken& statement, bool alter) {
  TQLXLocalDatabaseManager& database = evaluator.DefinitionDatabase();
  RunLogged(database, alter ? REQUEST_ALTER_INDEX : REQUEST_CREATE_INDEX, [&] {
    const std::string tableName = NameIn(statement, stIndexTable);
    const std::string name = NameIn(statement, stObjectName);
    // Begin fills this with the table that owns the index. The build, commit and cancel steps use
    // it only after Begin has returned.
    TQLXVirtualTable* table = nullptr;
    TQLXIndex& index = alter ? database.BeginAlterIndex(tableName, table, name)
                             : database.BeginCreateIndex(tableName, table, name);
    BuildAndCommit(
        [&] {
          // The option chooses the builder and nothing else; begin, commit, cancel and request
          // codes are the same for both sorts of index.
          if (statement.Option == okTextIndex)
            evaluator.BuildTextIndexDefinition(*table, index, statement);
          else
            evaluator.BuildIndexDefinition(*table, index, statement);
        },
        [&] {
          alter ? database.CommitAlterIndex(*table, index)
                : database.CommitCreateIndex(*table, index);
        },
        [&] {
          alter ? database.CancelAlterIndex(table, &index)
                : database.CancelCreateIndex(table, &index);
        });
  });
}

// Follows the same course as an index definition, except that the owner is a base table. Begin
// sets the table pointer, which the later steps dereference.
void TriggerDefinition(TQLXStatementEvaluator& evaluator, TQLXExprToken& statement, bool alter) {
  TQLXLocalDatabaseManager& database = evaluator.DefinitionDatabase();
  RunLogged(database, alter ? REQUEST_ALTER_TRIGGER : REQUEST_CREATE_TRIGGER, [&] {
    // CREATE and ALTER find the table under stTriggerTable, while the other trigger statements use
    // kTriggerStatementTable.
    const std::string tableName = NameIn(statement, stTriggerTable);
    const std::string name = NameIn(statement, stObjectName);
    TQLXBaseTable* table = nullptr;
    TQLXTrigger& trigger = alter ? database.BeginAlterTrigger(tableName, table, name)
                                 : database.BeginCreateTrigger(tableName, table, name);
    BuildAndCommit(
        [&] { evaluator.BuildTriggerDefinition(*table, trigger, statement); },
        [&] {
          alter ? database.CommitAlterTrigger(*table, trigger)
                : database.CommitCreateTrigger(*table, trigger);
        },
        [&] {
          alter ? database.CancelAlterTrigger(table, &trigger)
                : database.CancelCreateTrigger(table, &trigger);
        });
  });
}

void RoutineDefinition(TQLXStatementEvaluator& evaluator, TQLXExprToken& statement, bool alter) {
  TQLXLocalDatabaseManager& database = evaluator.DefinitionDatabase();
  const bool function = IsFunction(statement);
  // Two choices give four codes: altering a function logs under 161, creating a procedure under
  // 170.
  const Int32 request = function ? (alter ? REQUEST_ALTER_FUNCTION : REQUEST_CREATE_FUNCTION)
                                 : (alter ? REQUEST_ALTER_PROCEDURE : REQUEST_CREATE_PROCEDURE);
  RunLogged(database, request, [&] {
    const TQLXRoutineKind kind = RoutineKindOf(statement);
    const std::string name = NameIn(statement, stObjectName);
    TQLXRoutine& routine = alter ? database.BeginAlterRoutine(kind, name)
                                 : database.BeginCreateRoutine(kind, name);
    BuildAndCommit(
        [&] {
          // Only the builder differs between the two kinds; begin received the kind, and commit
          // and cancel work on the routine itself.
          if (function)
            evaluator.BuildFunctionDefinition(routine, statement);
          else
            evaluator.BuildProcedureDefinition(routine, statement);
        },
        [&] { alter ? database.CommitAlterRoutine(routine) : database.CommitCreateRoutine(routine); },
        [&] {
          alter ? database.CancelAlterRoutine(&routine) : database.CancelCreateRoutine(&routine);
        });
  });
}

// DROP TRIGGER name FROM table, RENAME TRIGGER name ON table TO new, and
// ENABLE and DISABLE TRIGGER(S): the name (nil for all), an empty slot, the
// table.
constexpr Int32 kTriggerStatementTable = 2;

// ENABLE or DISABLE of one trigger, or of every trigger of the table.
void SwitchTriggers(TQLXStatementEvaluator& evaluator, TQLXExprToken& statement, bool enable) {
  TQLXLocalDatabaseManager& database = evaluator.DefinitionDatabase();
  RunLogged(database, enable ? REQUEST_ENABLE_TRIGGER : REQUEST_DISABLE_TRIGGER, [&] {
    const std::string table = NameIn(statement, kTriggerStatementTable);
    // Read even when the slot is empty, so NameIn has to accept an empty slot. The name is used
    // only when one trigger is meant.
    const std::string name = NameIn(statement, stObjectName);
    // The filled slot decides, not the text of the name: an empty slot switches all triggers of
    // the table.
    const bool one = statement.Item(stObjectName) != nullptr;
    if (enable)
      one ? database.EnableTrigger(table, name) : database.EnableTriggers(table);
    else
      one ? database.DisableTrigger(table, name) : database.DisableTriggers(table);
  });
}

}  // namespace

TQLXExprToken* TQLXStatementEvaluator::ExecuteCreateView(TQLXExprToken& statement) {
  ViewDefinition(*this, statement, false);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteAlterView(TQLXExprToken& statement) {
  ViewDefinition(*this, statement, true);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteDropView(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_DROP_VIEW,
            [&] { database.DropView(NameIn(statement, stObjectName)); });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRenameView(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_RENAME_VIEW, [&] {
    // The old name comes first and the new one from the next slot.
    database.RenameView(NameIn(statement, stObjectName), NameIn(statement, stObjectName + 1));
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteCreateIndex(TQLXExprToken& statement) {
  IndexDefinition(*this, statement, false);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteAlterIndex(TQLXExprToken& statement) {
  IndexDefinition(*this, statement, true);
  return nullptr;
}

// DROP INDEX name FROM table (text indexes too).
TQLXExprToken* TQLXStatementEvaluator::ExecuteDropIndex(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_DROP_INDEX, [&] {
    // The table goes first in the call although the statement names the index first.
    database.DropIndex(NameIn(statement, stIndexTable), NameIn(statement, stObjectName));
  });
  return nullptr;
}

// RENAME INDEX name ON table TO new.
TQLXExprToken* TQLXStatementEvaluator::ExecuteRenameIndex(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_RENAME_INDEX, [&] {
    // The new name follows the table, not the old name, because the table stands between them in
    // the statement.
    database.RenameIndex(NameIn(statement, stIndexTable), NameIn(statement, stObjectName),
                         NameIn(statement, stIndexTable + 1));
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteCreateTrigger(TQLXExprToken& statement) {
  TriggerDefinition(*this, statement, false);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteAlterTrigger(TQLXExprToken& statement) {
  TriggerDefinition(*this, statement, true);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteDropTrigger(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_DROP_TRIGGER, [&] {
    database.DropTrigger(NameIn(statement, kTriggerStatementTable),
                         NameIn(statement, stObjectName));
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRenameTrigger(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, REQUEST_RENAME_TRIGGER, [&] {
    // The table is in slot 2 and the new name in slot 3.
    database.RenameTrigger(NameIn(statement, kTriggerStatementTable),
                           NameIn(statement, stObjectName),
                           NameIn(statement, kTriggerStatementTable + 1));
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteEnableTrigger(TQLXExprToken& statement) {
  SwitchTriggers(*this, statement, true);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteDisableTrigger(TQLXExprToken& statement) {
  SwitchTriggers(*this, statement, false);
  return nullptr;
}

// Serves CREATE FUNCTION and CREATE PROCEDURE alike; the statement's option tells
// RoutineDefinition which one it has.
TQLXExprToken* TQLXStatementEvaluator::ExecuteCreateRoutine(TQLXExprToken& statement) {
  RoutineDefinition(*this, statement, false);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteAlterRoutine(TQLXExprToken& statement) {
  RoutineDefinition(*this, statement, true);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteDropRoutine(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  // The option is used twice, for the code and for the kind: a function is dropped as a function
  // under 162, a procedure as a procedure under 172.
  RunLogged(database, IsFunction(statement) ? REQUEST_DROP_FUNCTION : REQUEST_DROP_PROCEDURE,
            [&] { database.DropRoutine(RoutineKindOf(statement), NameIn(statement, stObjectName)); });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRenameRoutine(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  RunLogged(database, IsFunction(statement) ? REQUEST_RENAME_FUNCTION : REQUEST_RENAME_PROCEDURE,
            [&] {
              // The kind is passed along with both names, since functions and procedures share
              // this one call.
              database.RenameRoutine(RoutineKindOf(statement), NameIn(statement, stObjectName),
                                     NameIn(statement, stObjectName + 1));
            });
  return nullptr;
}

}  // namespace qlx
