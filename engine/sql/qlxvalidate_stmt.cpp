// SQL statement validation: the clause values of CREATE and ALTER, INSERT,
// UPDATE and DELETE, the administrative statements that carry values, and
// the statement half of the release walk.
#include <string_view>

#include "qlxcompiled.h"
#include "qlxexprtree.h"
#include "qlxliteral.h"
#include "qlxstring.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

// Error codes below this one belong to the engine.
constexpr std::string_view kFirstUserErrorCode = "10000";
// The same limit as kFirstUserErrorCode in numeric form. CheckErrorCode compares with this one and
// prints the string in its message, so the two have to change together.
constexpr Int32 kFirstUserErrorCodeValue = 10000;

// What stands for a password in a message.
constexpr std::string_view kPasswordMask = "********";

// Shared by both halves of ValidateInsert: a source query with the wrong number of members and a
// VALUES row of the wrong length give the same text.
constexpr const char* kInsertCountMessage =
    "the number of INSERT values does not match the number of columns";

// Alteration actions of ALTER TABLE (CREATE TABLE elements are additions).
constexpr TQLXOperationId kElementAdd = 1;

// Job schedule kinds whose interval slot is filled.
bool ScheduleHasInterval(Int32 schedule) {
  // For a kind outside this list ValidateJobSchedule leaves the interval slot unchecked, so a
  // further kind that carries an interval has to be added here.
  return schedule == 4 || schedule == 5 || schedule == 7 || schedule == 8;
}
constexpr Int32 kScheduleMonthly = 3;

}  // namespace

// Fills the table that DispatchStatement reads, so it has to run before the first dispatch.
// Statements with the same clause layout share a handler, such as sqDisconnect and sqRemove. An id
// that is not set here gets no handler from this method.
void TQLXExprValidater::InitStatementHandlers() {
  const auto set = [this](TQLXOperationId id, TQLXNodeHandler handler) {
    // The index is the distance from FirstStatementId, which puts that id in slot 0. An id below
    // it would wrap to a huge size_t and write outside the table.
    StatementHandlers_[static_cast<size_t>(id - FirstStatementId)] = handler;
  };
  set(sqAlter, &TQLXExprValidater::ValidateCreateOrAlter);
  set(sqCreate, &TQLXExprValidater::ValidateCreateOrAlter);
  set(sqBackup, &TQLXExprValidater::ValidateBackup);
  set(sqCompare, &TQLXExprValidater::ValidateCompare);
  set(sqDelete, &TQLXExprValidater::ValidateDelete);
  set(sqDisconnect, &TQLXExprValidater::ValidateSessionStatement);
  set(sqRemove, &TQLXExprValidater::ValidateSessionStatement);
  set(sqExport, &TQLXExprValidater::ValidateImportExport);
  set(sqImport, &TQLXExprValidater::ValidateImportExport);
  set(sqInsert, &TQLXExprValidater::ValidateInsert);
  set(sqMigrate, &TQLXExprValidater::ValidateMigrate);
  set(sqReset, &TQLXExprValidater::ValidateReset);
  set(sqSave, &TQLXExprValidater::ValidateSaveUpdates);
  set(sqUpdate, &TQLXExprValidater::ValidateUpdate);
}

// A statement without a handler is not an error: it simply passes with no clause checks.
void TQLXExprValidater::DispatchStatement(TQLXExprToken& statement) {
  if (TQLXNodeHandler handler = StatementHandler(statement.Op)) (this->*handler)(statement);
}

// ----- Clause values ------------------------------------------------------------------

void TQLXExprValidater::CheckClauseConstant(TQLXExprToken* value, TQLXClauseType type) {
  // A clause that was not written arrives as null and is accepted. Callers rely on this and pass
  // optional slots straight through without testing them.
  if (value == nullptr) return;
  // The kind is tested before the type, so an operator node is refused even where its result type
  // would fit the clause.
  CheckKind(*value, {nkConstant});
  switch (type) {
    case TQLXClauseType::Character:
      CheckCharacterExpr(*value);
      break;
    case TQLXClauseType::Numeric:
      CheckNumericExpr(*value);
      break;
    case TQLXClauseType::Integer:
      CheckIntegerExpr(*value);
      break;
    case TQLXClauseType::Date:
      CheckDateExpr(*value);
      break;
    case TQLXClauseType::Time:
      CheckTimeExpr(*value);
      break;
  }
}

// The slots are checked in the order of the list, so with two bad clauses the earlier entry is the
// one reported. Slots that hold nothing are skipped by CheckClauseConstant.
void TQLXExprValidater::CheckClauseConstants(TQLXExprToken& statement,
                                             std::initializer_list<TQLXClauseSlot> slots) {
  for (const TQLXClauseSlot& slot : slots)
    CheckClauseConstant(statement.Item(slot.Item), slot.Type);
}

// Separates a missing clause from an empty one: null passes, while a literal '' is a valid
// character constant and is then refused with the caller's reason.
void TQLXExprValidater::CheckNonEmptyCharacter(TQLXExprToken* value, const char* reason) {
  if (value == nullptr) return;
  CheckClauseConstant(value, TQLXClauseType::Character);
  if (value->Text.empty()) RaiseInvalid(*value, reason);
}

// A slot that holds a password has to come here and not go through CheckClauseConstant. The store
// branch of ValidateCreateOrAlter splits its slot lists for this purpose.
void TQLXExprValidater::CheckPasswordConstant(TQLXExprToken* password) {
  if (password == nullptr) return;
  // The checks of a character constant, raised with the value hidden.
  const auto raise = [this, password](const std::string& expected) {
    // The message is built from the expected description and the mask alone; the password's text
    // is not read anywhere in this method.
    RaiseAt(*password, FormatText("Expected %s but instead found %s", {expected, kPasswordMask}));
  };
  if (password->Kind != nkConstant) raise(KindListText({nkConstant}));
  // The constant's own type picks the rule it is measured by. A BLOB has to be of subtype CLOB,
  // and anything else is compared with the character types, so an integer given as a password is
  // answered with the character types as the expected ones.
  const bool blob = password->DataType() == DT_BLOB;
  const TQLXCodeSet types = blob ? TQLXCodeSet{DT_BLOB} : TQLXCodeSet{DT_CHAR};
  const TQLXCodeSet subTypes =
      blob ? TQLXCodeSet{ST_CLOB} : TQLXCodeSet{ST_NONE, ST_FIXED, ST_GUID};
  if (!types.Contains(password->DataType()) || !subTypes.Contains(password->SubType()))
    raise(TypeListText(types, subTypes));
}

// Applies three tests in turn: an integer constant, a value that fits 32 bits, and a value of at
// least 10000. So 9999 is refused by the last test, 10000 passes, and 3000000000 already stops at
// the second.
void TQLXExprValidater::CheckErrorCode(TQLXExprToken& code) {
  CheckClauseConstant(&code, TQLXClauseType::Integer);
  // A code beyond 32 bits cannot be stored: it is refused as a type, not
  // left to the number reader's conversion error.
  if (!IsInt32Literal(code.Text, true)) RaiseExpectedTypes(code, {DT_SMALLINT, DT_INTEGER}, {0});
  // ParseInt32 depends on the range test above having passed; moving this comparison up would hand
  // it literals that do not fit.
  if (ParseInt32(code.Text) < kFirstUserErrorCodeValue)
    RaiseInvalid(code, FormatText("an invalid error code was specified, the error code must be "
                                  "greater than or equal to %s",
                                  {kFirstUserErrorCode}));
}

// Both parts are optional on their own. The code is tested for null because CheckErrorCode takes a
// reference, whereas CheckClauseConstant accepts a null message.
void TQLXExprValidater::CheckErrorClause(TQLXExprToken* clause) {
  if (clause == nullptr) return;
  if (TQLXExprToken* code = clause->Item(liErrorCode)) CheckErrorCode(*code);
  CheckClauseConstant(clause->Item(liErrorMessage), TQLXClauseType::Character);
}

// ----- CREATE and ALTER ----------------------------------------------------------------

void TQLXExprValidater::ValidateCreateOrAlter(TQLXExprToken& statement) {
  using C = TQLXClauseType;
  // The object kind in Option decides which slot constants may be used on the statement, so each
  // case reads its own set. A kind without a case passes unchecked.
  switch (statement.Option) {
    case okDatabase:
      CheckClauseConstants(statement, {{stDatabasePath, C::Character},
                                       {stDatabaseDescription, C::Character},
                                       {stDatabaseAttributes, C::Character}});
      break;
    case okFunction:
    case okProcedure:
      // The header token in the name slot is what ValidateRoutine works on. It goes first, so a
      // fault in the routine is reported ahead of one in its description, version or attributes.
      if (TQLXExprToken* header = statement.Item(stObjectName)) ValidateRoutine(*header);
      CheckClauseConstants(statement, {{stRoutineDescription, C::Character},
                                       {stRoutineVersion, C::Numeric},
                                       {stRoutineAttributes, C::Character}});
      break;
    case okIndex:
      CheckClauseConstants(statement, {{stIndexDescription, C::Character}});
      break;
    case okJob:
      // A job is treated as a routine with a schedule: the header is validated first, then the
      // schedule slots, then the plain constants.
      if (TQLXExprToken* header = statement.Item(stObjectName)) ValidateRoutine(*header);
      ValidateJobSchedule(statement);
      CheckClauseConstants(statement, {{stJobCategory, C::Character},
                                       {stJobDescription, C::Character},
                                       {stJobVersion, C::Numeric},
                                       {stJobAttributes, C::Character}});
      break;
    case okStore:
      // The list is cut into three around the two passwords, so that these get the masked check
      // while the slots are still checked in one fixed sequence.
      CheckClauseConstants(statement, {{stStorePath, C::Character},
                                       {stStoreAddress, C::Character},
                                       {stStoreHost, C::Character},
                                       {stStoreService, C::Character}});
      CheckPasswordConstant(statement.Item(stStorePassword));
      CheckClauseConstants(statement, {{stStoreSignature, C::Character}});
      CheckPasswordConstant(statement.Item(stStoreEncryptionPassword));
      CheckClauseConstants(statement,
                           {{stStoreDescription, C::Character}, {stStoreAttributes, C::Character}});
      break;
    // A word generator is read through the migrator's slot constant, so both statement layouts
    // have to keep the description at the same index.
    case okMigrator:
    case okWordGenerator:
      CheckClauseConstants(statement, {{stMigratorDescription, C::Character}});
      break;
    case okRole:
      CheckClauseConstants(statement,
                           {{stRoleDescription, C::Character}, {stRoleAttributes, C::Character}});
      break;
    case okTable:
      // A table made from a query takes its own path: the query is validated and the break skips
      // the element and attribute checks below.
      if (const TQLXExprToken* as = statement.Item(stTableAsQuery)) {
        if (TQLXExprToken* query = as->Item(liAsQuery)) ValidateQuery(*query);
        break;
      }
      ValidateTableElements(statement);
      ValidateTableAttributes(statement);
      break;
    case okTextFilter:
      CheckClauseConstants(
          statement, {{stTextFilterType, C::Character}, {stTextFilterDescription, C::Character}});
      break;
    case okTextIndex:
      CheckClauseConstants(
          statement, {{stTextIndexDescription, C::Character}, {stTextIndexWordLength, C::Integer}});
      break;
    case okTrigger:
      if (const TQLXExprToken* when = statement.Item(stTriggerWhen)) {
        if (TQLXExprToken* condition = when->Item(liCondition)) {
          // The walk gives the condition its type, which CheckLogicalExpr then needs. The slot is
          // read again for that check, so it applies to whatever node the slot holds after the
          // walk.
          ValidateNode(*condition);
          CheckLogicalExpr(*when->Item(liCondition));
        }
      }
      if (TQLXExprToken* header = statement.Item(stObjectName)) ValidateRoutine(*header);
      CheckClauseConstants(statement, {{stTriggerDescription, C::Character}});
      break;
    case okUser:
      CheckPasswordConstant(statement.Item(stUserPassword));
      CheckClauseConstants(statement,
                           {{stUserDescription, C::Character}, {stUserAttributes, C::Character}});
      break;
    case okView:
      // The query is a full SELECT and goes through ValidateQuery; ReleaseStatementReferences
      // walks the same slot to give its references back.
      if (TQLXExprToken* query = statement.Item(stViewQuery)) ValidateQuery(*query);
      CheckClauseConstants(statement, {{stViewDescription, C::Character},
                                       {stViewVersion, C::Numeric},
                                       {stViewAttributes, C::Character}});
      break;
    case okModule:
      CheckClauseConstants(statement,
                           {{stModulePath, C::Character}, {stModuleDescription, C::Character}});
      break;
    default:
      break;
  }
}

// The schedule's Option selects which slots are looked at. Option 3 checks the dates, the day of
// the month and the times; option 5 checks the dates, the interval and the times; option 1 checks
// only the dates and times. Without a schedule node, too, only the dates and times are checked.
void TQLXExprValidater::ValidateJobSchedule(TQLXExprToken& statement) {
  using C = TQLXClauseType;
  CheckClauseConstants(statement, {{stJobStartDate, C::Date}, {stJobEndDate, C::Date}});
  if (const TQLXExprToken* schedule = statement.Item(stJobSchedule)) {
    if (ScheduleHasInterval(schedule->Option))
      CheckClauseConstants(statement, {{stJobInterval, C::Integer}});
    if (schedule->Option == kScheduleMonthly)
      CheckClauseConstants(statement, {{stJobDayOfMonth, C::Integer}});
  }
  CheckClauseConstants(statement, {{stJobStartTime, C::Time}, {stJobEndTime, C::Time}});
}

// Sorts each element into a full definition, whose clauses are all checked, or an alteration of
// one property, where only that property's value is. Empty slots in the list are skipped.
void TQLXExprValidater::ValidateTableElements(TQLXExprToken& statement) {
  using C = TQLXClauseType;
  const TQLXExprToken* elements = statement.Item(stTableElements);
  if (elements == nullptr) return;
  for (Int32 i = 0; i < elements->Count(); ++i) {
    const TQLXExprToken* element = elements->Item(i);
    TQLXExprToken* subject = element != nullptr ? element->Item(liElement) : nullptr;
    if (subject == nullptr) continue;
    // Two forms count as a definition: an added element that is not a table name, and an ALTER
    // whose subject has no operation of its own and so restates the whole element. An ALTER with
    // an operation on its subject, such as dfMoveTo, goes on to the single-property checks below.
    const bool definition = (element->Op == kElementAdd && subject->Kind != nkTableName) ||
                            (element->Op == sqAlter && subject->Op == opNone);
    if (definition) {
      if (subject->Kind == nkColumnName) ValidateColumnDefinition(*subject);
      if (subject->Kind == nkConstraint) ValidateConstraintClauses(*subject);
      continue;
    }
    if (element->Op != sqAlter) continue;  // RENAME, DROP and LIKE
    if (subject->Kind == nkColumnName) {
      // Each of these operations carries one value in its own slot. Any other operation on a
      // column falls through without a check.
      if (subject->Op == dfMoveTo) {
        CheckClauseConstant(subject->Item(cdPosition), C::Integer);
      } else if (subject->Op == dfRestartWith) {
        CheckClauseConstant(subject->Item(cdRestartValue), C::Integer);
      } else if (subject->Op == dfDescription) {
        CheckClauseConstant(subject->Item(cdDescription), C::Character);
      }
    } else if (subject->Kind == nkConstraint) {
      if (subject->Op == dfDescription) {
        CheckClauseConstant(subject->Item(cnDescription), C::Character);
      } else {
        // ALTER CONSTRAINT ... AS body: the new body's clauses are checked
        // as those of an added constraint.
        ValidateConstraintClauses(*subject);
      }
    }
  }
}

// Resolves the data type before anything else, since the column takes its type from it and the
// value rule is checked against it.
void TQLXExprValidater::ValidateColumnDefinition(TQLXExprToken& column) {
  using C = TQLXClauseType;
  TQLXExprToken* dataType = column.Item(cdDataType);
  // An altered column may come without a data type. Its own type is then left as it was, and the
  // integer test of the value rule is skipped too.
  if (dataType != nullptr) {
    ResolveDataType(*dataType);
    column.AssignDataType(*dataType);
  }
  // The compression slot holds a wrapper node, and the constant is one level down in liValue. A
  // wrapper without a value passes.
  if (const TQLXExprToken* compression = column.Item(cdCompression))
    CheckClauseConstant(compression->Item(liValue), C::Integer);
  // Only the two generated forms are checked here: the column's type has to be an integer one and
  // every item of the rule an integer constant. Other value rules are passed over.
  if (const TQLXExprToken* rule = column.Item(cdValueRule);
      rule != nullptr && (rule->Op == dfGeneratedByDefault || rule->Op == dfGeneratedIdentity)) {
    if (dataType != nullptr) CheckIntegerExpr(*dataType);
    for (Int32 i = 0; i < rule->Count(); ++i) CheckClauseConstant(rule->Item(i), C::Integer);
  }
  // The NOT NULL token is itself the holder of the error code and message, so it is passed
  // directly as the error clause.
  CheckErrorClause(column.Item(cdNotNull));
  // A column's own constraints carry error clauses under the same rule as
  // table constraints.
  if (const TQLXExprToken* constraints = column.Item(cdConstraints))
    for (Int32 i = 0; i < constraints->Count(); ++i)
      if (TQLXExprToken* constraint = constraints->Item(i)) ValidateConstraintClauses(*constraint);
  CheckClauseConstant(column.Item(cdDescription), C::Character);
  CheckClauseConstant(column.Item(cdPosition), C::Integer);
}

// Serves added table constraints, redefined ones and the constraints inside a column definition.
// It looks at the error clause and the description only.
void TQLXExprValidater::ValidateConstraintClauses(TQLXExprToken& constraint) {
  CheckErrorClause(constraint.Item(cnErrorClause));
  CheckClauseConstant(constraint.Item(cnDescription), TQLXClauseType::Character);
}

// The version may be any numeric constant, while the sizes, buffers and compression have to be
// integers. ValidateCreateOrAlter calls this after the elements, so element faults are reported
// first.
void TQLXExprValidater::ValidateTableAttributes(TQLXExprToken& statement) {
  using C = TQLXClauseType;
  CheckClauseConstants(statement, {{stTableDescription, C::Character},
                                   {stTableVersion, C::Numeric},
                                   {stTableIndexPageSize, C::Integer},
                                   {stTableBlobBlockSize, C::Integer},
                                   {stTablePublishBlockSize, C::Integer},
                                   {stTablePublishCompression, C::Integer},
                                   {stTableMaxRowBuffer, C::Integer},
                                   {stTableMaxIndexBuffer, C::Integer},
                                   {stTableMaxBlobBuffer, C::Integer},
                                   {stTableMaxPublishBuffer, C::Integer},
                                   {stTableAttributes, C::Character}});
}

// ----- INSERT, UPDATE and DELETE --------------------------------------------------------

TQLXExprToken& TQLXExprValidater::ValidateDataChangeTarget(TQLXExprToken& inner) {
  // Common first step of INSERT, UPDATE and DELETE. A Number of -1 on the parameters node becomes
  // 0, and any other value is kept.
  if (TQLXExprToken* parameters = inner.Item(qiParameters);
      parameters != nullptr && parameters->Number == -1)
    parameters->Number = 0;
  TQLXExprToken* from = inner.Item(qiFrom);
  TQLXExprToken* target = from != nullptr ? from->Item(FirstItem) : nullptr;
  // With no target node to point at, the error is raised on the enclosing node. The code below
  // dereferences target, so this call must not return.
  if (target == nullptr) RaiseExpectedKinds(inner, {nkTableReference});
  // Takes the reference on the target's database that ReleaseDataChangeReferences gives back; the
  // two calls have to stay paired.
  CurrentExpr_->ReferenceDatabase(*target);
  ResolveNodeName(*target, nkTableReference);
  return *target;
}

// Prepares the conditions one by one and hands them on for distribution. A statement without a
// WHERE clause returns at once.
void TQLXExprValidater::ValidateDataChangeWhere(TQLXExprToken& inner) {
  TQLXExprToken* where = inner.Item(qiWhere);
  if (where == nullptr) return;
  {
    // The extra braces end the condition mode with the loop, so DistributeWhereConditions runs
    // outside it.
    TQLXConditionModeScope conditions(*this, true);
    for (Int32 i = 0; i < where->Count(); ++i) {
      if (where->Item(i) == nullptr) continue;
      // The order matters: the walk types the condition, CheckType then requires a boolean, and
      // only after that does RemoveNots take the node out of its slot and put its result back.
      // Each step reads the slot afresh.
      ValidateNode(*where->Item(i));
      CheckType(*where->Item(i), {DT_BOOLEAN}, {0});
      where->SetItem(i, RemoveNots(where->TakeItem(i), false));
    }
  }
  DistributeWhereConditions(inner);
}

// Binds the target, settles the column list, then measures either the source query or each VALUES
// row against that list.
void TQLXExprValidater::ValidateInsert(TQLXExprToken& statement) {
  TQLXExprToken* inner = statement.Item(stQuery);
  if (inner == nullptr) return;
  TQLXExprToken& target = ValidateDataChangeTarget(*inner);
  TQLXExprToken* columns = inner->Item(qiTargetColumns);
  if (columns == nullptr) RaiseExpectedKinds(*inner, {nkColumn});
  // An empty column list is not an error. It is filled from the bound target table, which is why
  // the target has to be resolved first; a written list is validated item by item instead.
  if (columns->Count() == 0) {
    CurrentExpr_->ExpandTableColumns(target, *columns);
  } else {
    for (Int32 i = 0; i < columns->Count(); ++i)
      if (columns->Item(i) != nullptr) ValidateNode(*columns->Item(i));
  }
  // Taken after the expansion. For a table of three columns and no written list this gives 3; read
  // earlier it would give 0 and refuse every row.
  const Int32 columnCount = columns->Count();

  if (TQLXExprToken* source = inner->Item(qiSourceQuery)) {
    ValidateQuery(*source);
    TQLXExprToken* selectList = source->Item(qiSelectList);
    // The select list can hold hidden items, so its plain Count() is not the number to compare.
    // The error is placed on the select list, or on the query itself if there is none.
    if (RowMemberCount(*source) != columnCount || selectList == nullptr)
      RaiseInvalid(selectList != nullptr ? *selectList : *source, kInsertCountMessage);
    // Counts target columns apart from select items. With the list a, hidden h, b going into x, y,
    // a is checked against x, h is skipped without advancing, and b is checked against y.
    Int32 column = 0;
    for (Int32 i = 0; i < selectList->Count() && column < columnCount; ++i) {
      TQLXExprToken* item = selectList->Item(i);
      if (item == nullptr || item->Hidden) continue;
      if (TQLXExprToken* into = columns->Item(column)) CheckAssignable(*item, *into);
      // Advances even when the target slot was empty, which keeps the later pairs aligned.
      ++column;
    }
    return;
  }

  // The dynamic parameters of the rows are both read and written by the
  // statement.
  TQLXParameterModeScope parameters(*this, dfInOut);
  // Only the VALUES form reaches this point, as the query form has returned above, so the
  // parameter mode does not apply to a source query.
  TQLXExprToken* rows = inner->Item(qiValues);
  for (Int32 r = 0; rows != nullptr && r < rows->Count(); ++r) {
    TQLXExprToken* row = rows->Item(r);
    if (row == nullptr) continue;
    CheckKind(*row, {nkRowValue});
    ValidateNode(*row);
    // Each row is measured on its own: with three columns, (1, 2) is refused even if the rows
    // before it had three values.
    if (row->Count() != columnCount) RaiseInvalid(*row, kInsertCountMessage);
    for (Int32 j = 0; j < columnCount; ++j)
      if (row->Item(j) != nullptr && columns->Item(j) != nullptr)
        CheckAssignable(*row->Item(j), *columns->Item(j));
  }
}

// Targets and values are parallel lists. All targets are walked first, so their types are known
// when the values are compared with them.
void TQLXExprValidater::ValidateUpdate(TQLXExprToken& statement) {
  TQLXExprToken* inner = statement.Item(stQuery);
  if (inner == nullptr) return;
  ValidateDataChangeTarget(*inner);
  TQLXExprToken* targets = inner->Item(qiTargetColumns);
  for (Int32 i = 0; targets != nullptr && i < targets->Count(); ++i) {
    TQLXExprToken* target = targets->Item(i);
    if (target == nullptr) continue;
    ValidateNode(*target);
    // A target may be a single column or a row such as (a, b), in which case each of its items has
    // to be a column.
    if (target->Kind == nkRowValue)
      CheckItemKinds(*target, {nkColumn});
    else
      CheckKind(*target, {nkColumn});
  }
  TQLXExprToken* values = inner->Item(qiValues);
  for (Int32 j = 0; values != nullptr && j < values->Count(); ++j) {
    TQLXExprToken* value = values->Item(j);
    if (value == nullptr) continue;
    ValidateNode(*value);
    // Value j belongs to target j. For a row target the whole row value is compared with the whole
    // row of columns.
    if (TQLXExprToken* target = targets != nullptr ? targets->Item(j) : nullptr)
      CheckAssignable(*value, *target);
  }
  ValidateDataChangeWhere(*inner);
}

void TQLXExprValidater::ValidateDelete(TQLXExprToken& statement) {
  TQLXExprToken* inner = statement.Item(stQuery);
  if (inner == nullptr) return;
  ValidateDataChangeTarget(*inner);
  ValidateDataChangeWhere(*inner);
}

// ----- Administration -------------------------------------------------------------------

void TQLXExprValidater::ValidateBackup(TQLXExprToken& statement) {
  // ValidateSaveUpdates also calls this, so a slot added here has to mean the same in that
  // statement.
  CheckClauseConstants(statement, {{stBackupDescription, TQLXClauseType::Character},
                                   {stBackupCompression, TQLXClauseType::Integer}});
}

void TQLXExprValidater::ValidateSaveUpdates(TQLXExprToken& statement) {
  // Stops the build if the two layouts drift apart; without it ValidateBackup could check the
  // wrong slots of a SAVE statement.
  static_assert(stSaveDescription == stBackupDescription &&
                stSaveCompression == stBackupCompression);
  ValidateBackup(statement);  // the same description and compression slots
}

void TQLXExprValidater::ValidateCompare(TQLXExprToken& statement) {
  CheckNonEmptyCharacter(statement.Item(stCompareTerminator),
                         "the statement termination character cannot be empty");
}

void TQLXExprValidater::ValidateMigrate(TQLXExprToken& statement) {
  const TQLXExprToken* parameters = statement.Item(stMigrateParameters);
  for (Int32 i = 0; parameters != nullptr && i < parameters->Count(); ++i) {
    const TQLXExprToken* pair = parameters->Item(i);
    if (pair == nullptr) continue;
    // Only the kind of the value is tested, so a constant of any type passes, 'abc' as well as 5.
    // A pair without a right side is skipped.
    if (TQLXExprToken* value = pair->Right()) CheckKind(*value, {nkConstant});
  }
}

// The delimiter, quote and decimal characters may be left out but not given as empty strings,
// while the format texts and the literals may be empty.
void TQLXExprValidater::ValidateImportExport(TQLXExprToken& statement) {
  using C = TQLXClauseType;
  CheckNonEmptyCharacter(statement.Item(stTransferDelimiter),
                         "the delimiter character cannot be empty");
  CheckNonEmptyCharacter(statement.Item(stTransferQuote), "the quote character cannot be empty");
  CheckClauseConstant(statement.Item(stTransferDateFormat), C::Character);
  // The format is a character constant that also carries the AM and PM literals as its items, so
  // these are only looked at when a format is present.
  if (TQLXExprToken* timeFormat = statement.Item(stTransferTimeFormat)) {
    CheckClauseConstant(timeFormat, C::Character);
    CheckClauseConstant(timeFormat->Item(fmAmLiteral), C::Character);
    CheckClauseConstant(timeFormat->Item(fmPmLiteral), C::Character);
  }
  CheckNonEmptyCharacter(statement.Item(stTransferDecimalChar),
                         "the decimal character cannot be empty");
  // Here the node is just a holder for the two literals and is not checked as a constant itself.
  if (const TQLXExprToken* literals = statement.Item(stTransferBooleans)) {
    CheckClauseConstant(literals->Item(fmTrueLiteral), C::Character);
    CheckClauseConstant(literals->Item(fmFalseLiteral), C::Character);
  }
  if (TQLXExprToken* maxRows = statement.Item(stTransferMaxRows)) {
    // A unary operator is let through so that a negative count such as -1
    // (no limit) is accepted; it is typed by the walk.
    CheckKind(*maxRows, {nkConstant, nkUnaryOperator});
    // A plain constant already has its type, but an operator gets one only from the walk. So -1 is
    // typed here and then passes the integer test that both forms share.
    if (maxRows->Kind == nkUnaryOperator) ValidateNode(*maxRows);
    CheckIntegerExpr(*maxRows);
  }
}

void TQLXExprValidater::ValidateReset(TQLXExprToken& statement) {
  // Only the session statistics form goes on to the session id check; the other RESET options pass
  // with no clause checked.
  if (statement.Option == okServerSessionStatistics) ValidateSessionStatement(statement);
}

// Used for DISCONNECT, REMOVE and one form of RESET, which all keep the id in the same slot. A
// statement without an id passes.
void TQLXExprValidater::ValidateSessionStatement(TQLXExprToken& statement) {
  CheckClauseConstant(statement.Item(stSessionId), TQLXClauseType::Integer);
}

// ----- Release walk ----------------------------------------------------------------------

void TQLXExprValidater::ReleaseStatementReferences(TQLXExprToken& statement) {
  // Mirrors the validation: what was walked there as a routine, query or condition is walked again
  // here to give its references back. A new statement or object kind that validates such parts
  // needs a case here as well.
  switch (statement.Op) {
    case sqAlter:
    case sqCreate:
      switch (statement.Option) {
        case okFunction:
        case okJob:
        case okProcedure:
          if (TQLXExprToken* header = statement.Item(stObjectName))
            ReleaseRoutineReferences(*header);
          break;
        case okTrigger:
          // The WHEN condition may call stored functions of a database.
          if (const TQLXExprToken* when = statement.Item(stTriggerWhen))
            ReleaseNodeReferences(when->Item(liCondition));
          if (TQLXExprToken* header = statement.Item(stObjectName))
            ReleaseRoutineReferences(*header);
          break;
        case okTable:
          if (const TQLXExprToken* as = statement.Item(stTableAsQuery))
            ReleaseQueryReferences(as->Item(liAsQuery));
          break;
        case okView:
          ReleaseQueryReferences(statement.Item(stViewQuery));
          break;
        // The remaining object kinds had only constants checked in ValidateCreateOrAlter, so no
        // routine or query of theirs was walked.
        default:
          break;
      }
      break;
    case sqDelete:
    case sqInsert:
    case sqUpdate:
      ReleaseDataChangeReferences(statement);
      break;
    default:
      break;
  }
}

void TQLXExprValidater::ReleaseDataChangeReferences(TQLXExprToken& statement) {
  // Accepts a null list, so the calls below can pass optional slots without testing them.
  const auto releaseItems = [this](const TQLXExprToken* list) {
    for (Int32 i = 0; list != nullptr && i < list->Count(); ++i)
      ReleaseNodeReferences(list->Item(i));
  };
  TQLXExprToken* inner = statement.Item(stQuery);
  if (inner == nullptr) return;
  const TQLXExprToken* from = inner->Item(qiFrom);
  // Finds the target as ValidateDataChangeTarget does, but a missing one is no error here:
  // whatever parts exist are still released.
  TQLXExprToken* target = from != nullptr ? from->Item(FirstItem) : nullptr;
  if (target != nullptr) {
    // Conditions may have been moved out of the WHERE list by DistributeWhereConditions, so those
    // attached to the target and its joins are walked along with what is left in qiWhere.
    releaseItems(target->Item(tiConditions));
    releaseItems(target->Item(tiJoins));
  }
  // Follows the same choice as ValidateInsert: a source query takes precedence, and the rows are
  // walked only without one.
  if (statement.Op == sqInsert) {
    if (TQLXExprToken* source = inner->Item(qiSourceQuery))
      ReleaseQueryReferences(source);
    else
      releaseItems(inner->Item(qiValues));
  }
  if (statement.Op == sqUpdate) releaseItems(inner->Item(qiValues));
  if (statement.Op != sqInsert) releaseItems(inner->Item(qiWhere));
  // The target's database was referenced when it was bound; without this
  // release a table of another database kept that database open.
  if (target != nullptr) CurrentExpr_->ReleaseDatabase(*target);
}

}  // namespace qlx
