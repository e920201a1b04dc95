// Data-definition statements: CREATE, ALTER, DROP and RENAME of every object
// kind, the body of CREATE TABLE (columns, table constraints, LIKE, AS a
// query, FROM UPDATES) and the alteration list of ALTER TABLE. Functions,
// procedures, jobs and triggers get the routine header of a stored routine
// text on their name node, and the statement's Text holds that stored text.
#include "qlxcompiled.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxparser.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// Turns the tokens of CREATE, ALTER, DROP and RENAME statements into nkStatement nodes whose
// Option holds the object kind. Each statement method reads the kind through ParseObjectKind, then
// hands over to a clause method that appends items in a fixed order. Later readers find a clause
// by its item index, so an omitted clause has to leave a null item behind. Views, triggers,
// routines and jobs also bracket part of their source with PushTextMark and PopTextMark to fill
// the statement's Text. Input that doesn't fit ends in an error rather than a partial tree.
constexpr std::string_view kCreateKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, "
    "INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE";
// These lists only word the error raised by ParseObjectKind. The words accepted come from
// kKindWords and the TEXT, WORD and FILE branches, so a new kind has to be added in both places.
// DROP shares this list.
constexpr std::string_view kAlterKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, "
    "FUNCTION, PROCEDURE, STORE";
constexpr std::string_view kRenameKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, "
    "FUNCTION, PROCEDURE, STORE, FILE";

// Pairs a keyword with its object kind. ParseObjectKind scans the table from the top and consumes
// the first word that matches.
struct KindWord {
  std::string_view Word;
  Int32 Kind;
};
// Kinds named by one word.
constexpr KindWord kKindWords[] = {{"DATABASE", okDatabase},   {"FUNCTION", okFunction},
                                   {"INDEX", okIndex},         {"JOB", okJob},
                                   {"STORE", okStore},         {"MIGRATOR", okMigrator},
                                   {"PROCEDURE", okProcedure}, {"ROLE", okRole},
                                   {"TABLE", okTable},         {"TRIGGER", okTrigger},
                                   {"USER", okUser},           {"VIEW", okView},
                                   {"MODULE", okModule}};

// Timing and event of a trigger: the trigger name node's Op.
constexpr std::string_view kTriggerEvents[] = {"ALL", "INSERT", "UPDATE", "DELETE", "LOAD"};
// Rows are the timing (BEFORE, AFTER, ERROR) and columns follow kTriggerEvents, so AFTER DELETE is
// row 1, column 3, dfAfterDelete. The order of both must match the indexes computed in
// ParseTriggerClauses.
constexpr TQLXOperationId kTriggerOps[3][5] = {
    {dfBeforeAll, dfBeforeInsert, dfBeforeUpdate, dfBeforeDelete, dfBeforeLoadUpdate},
    {dfAfterAll, dfAfterInsert, dfAfterUpdate, dfAfterDelete, dfAfterLoadUpdate},
    {dfErrorAll, dfErrorInsert, dfErrorUpdate, dfErrorDelete, dfErrorLoadUpdate}};

// The options of a LIKE element, each at the index of its slot.
constexpr std::string_view kLikeOptions[] = {"IDENTITY",    "DEFAULTS", "GENERATED",
                                             "CONSTRAINTS", "INDEXES",  "TRIGGERS"};
// Relies on lkTriggers being the last slot. With six words in kLikeOptions, the assertion below
// holds only while lkTriggers is 5.
constexpr Int32 kLikeOptionCount = lkTriggers + 1;
static_assert(std::size(kLikeOptions) == kLikeOptionCount, "one word per LIKE option slot");

// The placeholder that stands for a password in error messages.
constexpr std::string_view kHiddenPassword = "********";

// Looks at the current token without consuming it, so the caller can still pass the whole
// constraint on. A column name that reads as one of these keywords is taken for a constraint.
bool IsConstraintStart(const TQLXExprParser& parser) {
  return parser.IsKeyword("CONSTRAINT") || parser.IsKeyword("PRIMARY") ||
         parser.IsKeyword("UNIQUE") || parser.IsKeyword("FOREIGN") || parser.IsKeyword("CHECK");
}

}  // namespace

// ----- Helpers ---------------------------------------------------------------------

std::string TQLXExprParser::RoutineText(std::string_view kind, const std::string& name,
                                        std::string_view separator, const std::string& text) {
  // The name is quoted with inner quotes doubled, so no name can change what
  // the stored text means.
  std::string result(kind);
  // For the kind TRIGGER and the name a"b the result starts with TRIGGER "a""b", followed by the
  // separator and the marked source text.
  result += " \"";
  for (char c : name) {
    result += c;
    if (c == '"') result += '"';
  }
  result += '"';
  result += separator;
  result += text;
  return result;
}

TQLXExprTokenPtr TQLXExprParser::ParseDefinitionTableName(TQLXParseFlags flags) {
  // Drops pfSchemaQualifier for a table that is being defined or changed. The table of a LIKE
  // element doesn't come through here and keeps the caller's flags.
  return ParseStatementTableName(flags.Without(pfSchemaQualifier), std::string());
}

// Reads one or more names separated by commas, each with the member function passed in. The list
// can't be empty: the name parser runs before the first comma test, and again after each comma, so
// a trailing comma is left for it to deal with.
TQLXExprTokenPtr TQLXExprParser::ParseNameList(TQLXNameParser name) {
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  std::vector<TQLXExprTokenPtr> names;
  do {
    names.push_back((this->*name)());
  } while (AcceptSymbol(','));
  MoveItems(*list, names);
  return list;
}

// Raises the error for a password clause without quoting the token found, since that token may be
// the password or part of it. It must not return: ParsePasswordValue ends with this call and has
// no value to give back after it.
void TQLXExprParser::PasswordError(std::string_view expected) {
  // A token that starts beyond the text means the input has ended, so there is nothing to mask and
  // the message says what is missing.
  if (TokenStart() > TextLength())
    RaiseParseError(FormatText("Missing %s", {expected}), Line(), TokenColumn());
  RaiseParseError(FormatText("Expected %s but instead found %s", {expected, kHiddenPassword}),
                  Line(), TokenColumn());
}

// Reads a password and checks that the next token may follow it. The followers must name each
// keyword that can legally come next in the caller's grammar; one left out would make valid
// statements fail here.
TQLXExprTokenPtr TQLXExprParser::ParsePasswordValue(
    std::initializer_list<std::string_view> followers) {
  TQLXExprTokenPtr value;
  try {
    value = ParseValue();
  } catch (const EQLXException& e) {
    // Only compile errors can quote source text, so those alone are replaced. Other errors keep
    // their own code and pass through.
    if (e.ErrorCode() != ecCompile) throw;
    // The error would show a piece of the password: say only what was due.
    PasswordError("password value");
  }
  // A password written as several words would show its tail in the error
  // of the next clause; refuse it here instead.
  if (TokenKind() == lxEnd || IsSymbol(GetTerminator())) return value;
  std::string expected;
  // The loop tests the followers and builds the message at the same time. When none matches,
  // expected holds the complete list for the error below.
  for (std::string_view word : followers) {
    if (IsKeyword(word)) return value;
    AppendName(expected, word);
  }
  PasswordError(expected);
}

// ----- Object kinds --------------------------------------------------------------------

Int32 TQLXExprParser::ParseObjectKind(std::string_view expected, bool textIndex, bool file) {
  for (const KindWord& entry : kKindWords) {
    if (AcceptKeyword(entry.Word)) return entry.Kind;
  }
  if (AcceptKeyword("TEXT")) {
    if (AcceptKeyword("FILTER")) return okTextFilter;
    // Without textIndex only FILTER can follow TEXT, so this raises the error before INDEX is
    // tried. DROP and RENAME take this path.
    if (!textIndex) ExpectedError("FILTER");
    if (AcceptKeyword("INDEX")) return okTextIndex;
    ExpectedError("INDEX, FILTER");
  }
  if (AcceptKeyword("WORD")) {
    ExpectKeyword("GENERATOR");
    return okWordGenerator;
  }
  // FILE is not an object kind, so it gets -1, which ParseRenameStatement recognises by its sign.
  if (file && AcceptKeyword("FILE")) return -1;
  ExpectedError(expected);
}

// ----- CREATE and ALTER ----------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseCreateStatement(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqCreate);
  NextToken();
  if (AcceptKeyword("TEMPORARY")) {
    ExpectKeyword("TABLE");
    statement->Option = okTable;
    TQLXExprToken* table = statement->AddItem(ParseDefinitionTableName(flags));
    // An Option of 1 on the table's name node marks a temporary table. The statement's own Option
    // is okTable, as for a permanent one.
    table->Option = 1;
    ParseTableElements(*statement, flags);
    ParseTableAttributes(*statement);
    return statement;
  }
  statement->Option = ParseObjectKind(kCreateKinds, true, false);
  switch (statement->Option) {
    case okTable:
      statement->AddItem(ParseDefinitionTableName(flags));
      // ParseTableElements appends items 1 to 3, so the attributes must be parsed after it to
      // start at item 4.
      ParseTableElements(*statement, flags);
      ParseTableAttributes(*statement);
      break;
    case okWordGenerator:
    case okMigrator:
      statement->AddItem(statement->Option == okMigrator ? ParseMigratorName()
                                                         : ParseWordGeneratorName());
      ExpectKeyword("MODULE");
      statement->AddItem(ParseModuleName());
      statement->AddItem(ParseOptionalValue("DESCRIPTION"));
      break;
    case okTextFilter:
      statement->AddItem(ParseTextFilterName());
      ExpectKeyword("TYPE");
      statement->AddItem(ParseValue());
      ExpectKeyword("MODULE");
      statement->AddItem(ParseModuleName());
      statement->AddItem(ParseOptionalValue("DESCRIPTION"));
      break;
    default:
      ParseCommonDefinition(*statement, flags);
  }
  return statement;
}

// Builds the ALTER statement with the same item positions as CREATE. For kinds that go to
// ParseCommonDefinition the grammar is the same too, so ALTER USER, for example, has to state the
// password again.
TQLXExprTokenPtr TQLXExprParser::ParseAlterStatement(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqAlter);
  NextToken();
  statement->Option = ParseObjectKind(kAlterKinds, true, false);
  switch (statement->Option) {
    case okTable:
      statement->AddItem(ParseDefinitionTableName(flags));
      ParseTableAlterations(*statement, flags);
      ParseTableAttributes(*statement);
      break;
    case okWordGenerator:
    case okMigrator:
      statement->AddItem(statement->Option == okMigrator ? ParseMigratorName()
                                                         : ParseWordGeneratorName());
      // The module can't be altered. A null takes its place so that the description stays item 2,
      // as in CREATE.
      statement->AddItem(nullptr);
      statement->AddItem(ParseOptionalValue("DESCRIPTION"));
      break;
    case okTextFilter:
      statement->AddItem(ParseTextFilterName());
      // Two nulls stand for the type and the module, which keeps the description at item 3, as in
      // CREATE.
      statement->AddItem(nullptr);
      statement->AddItem(nullptr);
      statement->AddItem(ParseOptionalValue("DESCRIPTION"));
      break;
    default:
      ParseCommonDefinition(*statement, flags);
  }
  return statement;
}

// The kinds whose CREATE and ALTER share one layout.
void TQLXExprParser::ParseCommonDefinition(TQLXExprToken& statement, TQLXParseFlags flags) {
  switch (statement.Option) {
    case okDatabase:
      ParseDatabaseClauses(statement);
      break;
    case okUser:
      ParseUserClauses(statement);
      break;
    case okRole:
      ParseRoleClauses(statement);
      break;
    case okModule:
      statement.AddItem(ParseModuleName());
      ExpectKeyword("PATH");
      statement.AddItem(ParseValue());
      statement.AddItem(ParseOptionalValue("DESCRIPTION"));
      break;
    case okView:
      ParseViewClauses(statement, flags);
      break;
    case okIndex:
      ParseIndexClauses(statement, flags);
      break;
    case okTextIndex:
      ParseTextIndexClauses(statement, flags);
      break;
    case okTrigger:
      ParseTriggerClauses(statement, flags);
      break;
    case okFunction:
      ParseRoutineDefinitionClauses(statement, flags, true);
      break;
    case okProcedure:
      ParseRoutineDefinitionClauses(statement, flags, false);
      break;
    case okJob:
      ParseJobClauses(statement, flags);
      break;
    case okStore:
      ParseStoreClauses(statement);
      break;
    // Tables, text filters, word generators and migrators are handled by the callers before they
    // get here, so no items are added for them.
    default:
      break;
  }
}

void TQLXExprParser::ParseDatabaseClauses(TQLXExprToken& statement) {
  statement.AddItem(ParseDatabaseName());
  if (AcceptKeyword("PATH")) {
    statement.AddItem(ParseValue());
  } else {
    ExpectKeyword("IN");
    ExpectKeyword("MEMORY");
    // A null path is what marks a database held in memory; no other item records it.
    statement.AddItem(nullptr);
  }
  // Item 2 has three states: true, false, or null when the statement says nothing about catalog
  // encryption. Null must not be read as false, or the difference between UNENCRYPTED and no
  // clause is lost.
  if (AcceptKeyword("ENCRYPTED")) {
    ExpectKeyword("CATALOG");
    statement.AddItem(NewBooleanConstant(true));
  } else if (AcceptKeyword("UNENCRYPTED")) {
    ExpectKeyword("CATALOG");
    statement.AddItem(NewBooleanConstant(false));
  } else {
    statement.AddItem(nullptr);
  }
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

void TQLXExprParser::ParseUserClauses(TQLXExprToken& statement) {
  statement.AddItem(ParseUserName());
  // The keyword is tested by hand because a user who forgot it may have typed the password in its
  // place, and PasswordError hides the token found.
  if (!AcceptKeyword("PASSWORD")) PasswordError("PASSWORD");
  statement.AddItem(ParsePasswordValue({"DESCRIPTION", "ATTRIBUTES"}));
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

void TQLXExprParser::ParseRoleClauses(TQLXExprToken& statement) {
  statement.AddItem(ParseRoleName());
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

void TQLXExprParser::ParseViewClauses(TQLXExprToken& statement, TQLXParseFlags flags) {
  statement.AddItem(ParseViewName());
  ExpectKeyword("AS");
  // The mark is set after AS and taken back before the CHECK OPTION clause, so Text covers the
  // query alone. Moving either call would change the stored view text.
  PushTextMark();
  statement.AddItem(ParseQuery(flags.Without(pfDatabaseQualifier | pfParameters)));
  statement.Text = PopTextMark();
  if (AcceptKeyword("WITH")) {
    ExpectKeyword("CHECK");
    ExpectKeyword("OPTION");
    statement.AddItem(NewBooleanConstant(true));
  } else if (AcceptKeyword("WITHOUT")) {
    ExpectKeyword("CHECK");
    ExpectKeyword("OPTION");
    statement.AddItem(NewBooleanConstant(false));
  } else {
    // As with the catalog clause of a database, null means that neither WITH nor WITHOUT CHECK
    // OPTION was written.
    statement.AddItem(nullptr);
  }
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("VERSION"));
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

void TQLXExprParser::ParseIndexClauses(TQLXExprToken& statement, TQLXParseFlags flags) {
  statement.AddItem(ParseIndexName());
  ExpectKeyword("ON");
  statement.AddItem(ParseDefinitionTableName(flags));
  ExpectSymbol('(');
  TQLXExprTokenPtr columns = NewNode(nkList, opNone);
  std::vector<TQLXExprTokenPtr> items;
  do {
    TQLXExprTokenPtr column = ParseColumnName();
    // Fills the column's first item with null before ParseCollateAndOrder runs, so whatever that
    // adds starts at item 1. The text index does the same.
    column->AddItem(nullptr);
    ParseCollateAndOrder(*column, pfOrdering);
    items.push_back(std::move(column));
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
  MoveItems(*columns, items);
  statement.AddItem(std::move(columns));
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
}

void TQLXExprParser::ParseTextIndexClauses(TQLXExprToken& statement, TQLXParseFlags flags) {
  statement.AddItem(ParseIndexName());
  ExpectKeyword("ON");
  statement.AddItem(ParseDefinitionTableName(flags));
  ExpectSymbol('(');
  // The column still goes into a list, giving item 2 the same shape as in a plain index, but the
  // closing parenthesis is required straight after the first column. It is parsed with pfNone
  // where the plain index passes pfOrdering.
  TQLXExprTokenPtr columns = NewNode(nkList, opNone);
  TQLXExprToken* column = columns->AddItem(ParseColumnName());
  column->AddItem(nullptr);
  ParseCollateAndOrder(*column, pfNone);
  ExpectSymbol(')');
  statement.AddItem(std::move(columns));
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseValueClause("INDEXED", {"WORD", "LENGTH"}));
  statement.AddItem(AcceptClause("FILTER", {"TYPE", "COLUMN"}) ? ParseColumnName() : nullptr);
  statement.AddItem(AcceptClause("WORD", {"GENERATOR"}) ? ParseWordGeneratorName() : nullptr);
}

void TQLXExprParser::ParseTriggerClauses(TQLXExprToken& statement, TQLXParseFlags flags) {
  // The statement owns the node and this pointer only borrows it. The operation and the routine
  // parts are attached to it further down, once they are known.
  TQLXExprToken* name = statement.AddItem(ParseTriggerName());
  Int32 timing;
  if (AcceptKeyword("BEFORE"))
    timing = 0;
  else if (AcceptKeyword("AFTER"))
    timing = 1;
  else if (AcceptKeyword("ERROR"))
    timing = 2;
  else
    ExpectedError("BEFORE, AFTER, ERROR");
  Int32 event = -1;
  // IsKeyword only looks, so the matched word is still the current token when the loop ends. The
  // NextToken below consumes it once an event has been found.
  for (Int32 i = 0; i < 5 && event < 0; ++i)
    if (IsKeyword(kTriggerEvents[i])) event = i;
  if (event < 0) ExpectedError("ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  NextToken();
  // LOAD is only half of the event's name. AFTER LOAD UPDATE gives timing 1 and event 4, hence
  // dfAfterLoadUpdate.
  if (event == 4) ExpectKeyword("UPDATE");
  name->Op = kTriggerOps[timing][event];
  const bool errorTrigger = timing == 2;
  // A column list is read only for BEFORE and AFTER triggers on ALL or UPDATE. In other cases OF
  // is not consumed and the ON check below rejects it. The null keeps the table at item 2, where
  // DROP and RENAME put it too.
  if (timing < 2 && (event == 0 || event == 2) && AcceptKeyword("OF"))
    statement.AddItem(ParseNameList(&TQLXExprParser::ParseColumnName));
  else
    statement.AddItem(nullptr);
  ExpectKeyword("ON");
  statement.AddItem(ParseDefinitionTableName(flags));
  statement.AddItem(ParseOptionalValue("AT"));
  statement.AddItem(ParseWhenCondition(errorTrigger ? flags | pfExceptionHandling : flags));
  TQLXExprTokenPtr rows = NewNode(nkList, opNone);
  // Adds two row nodes, told apart only by their Option of 0 and 1. They are passed on with the
  // body so that it is stored together with its rows.
  for (Int32 option = 0; option < 2; ++option) {
    TQLXExprTokenPtr row = NewNode(nkTriggerRow, opNone);
    row->Option = option;
    rows->AddItem(std::move(row));
  }
  // Marked after the WHEN condition, so the stored text holds the body only. The condition is kept
  // as item 4 of the statement.
  PushTextMark();
  TQLXExprTokenPtr body =
      ParseRoutineBody(errorTrigger ? flags | pfRetry | pfExceptionHandling : flags);
  statement.Text = RoutineText("TRIGGER", name->Name, "\r\n", PopTextMark());
  AddRoutineItems(*name, NewNode(nkList, opNone), std::move(rows), nullptr, nullptr,
                  std::move(body));
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
}

// Serves both functions and procedures. The mark is set right after the name, so the stored text
// includes the whole routine header as well as the body, joined to the quoted name by a space.
void TQLXExprParser::ParseRoutineDefinitionClauses(TQLXExprToken& statement, TQLXParseFlags flags,
                                                   bool function) {
  TQLXExprToken* name = statement.AddItem(function ? ParseFunctionName() : ParseProcedureName());
  PushTextMark();
  // Only a procedure's body may open result cursors.
  ParseRoutineClauses(*name, flags, function, function ? pfNone : pfResultCursors);
  statement.Text = RoutineText(function ? "FUNCTION" : "PROCEDURE", name->Name, " ", PopTextMark());
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("VERSION"));
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

// Appends exactly six items: the schedule node, whose Option of 0 to 9 tells the form, and five
// slots. Called after the job's name, user and two dates, it puts the node at item 4 and slots[i]
// at item 5 + i. A slot the chosen form doesn't use stays null.
void TQLXExprParser::ParseScheduleClause(TQLXExprToken& statement) {
  TQLXExprTokenPtr schedule = NewNode(nkList, opNone);
  // Slots 5 to 9: interval, day list, day of the month, week of the month,
  // month list.
  TQLXExprTokenPtr slots[5];
  // Used by the forms where the day list may be left out; slots[1] then stays null. WEEKLY and
  // EVERY n WEEKS require ON and call ParseDayList themselves.
  auto optionalDays = [&] {
    if (AcceptKeyword("ON")) slots[1] = ParseDayList();
  };
  if (AcceptKeyword("ONCE")) {
    schedule->Option = 0;
  } else if (AcceptKeyword("DAILY")) {
    schedule->Option = 1;
    optionalDays();
  } else if (AcceptKeyword("WEEKLY")) {
    schedule->Option = 2;
    ExpectKeyword("ON");
    slots[1] = ParseDayList();
  } else if (AcceptKeyword("MONTHLY")) {
    schedule->Option = 3;
    ExpectKeyword("ON");
    if (AcceptKeyword("DAY")) {
      slots[2] = ParseValue();
    } else {
      constexpr std::string_view kWeeks[] = {"FIRST", "SECOND", "THIRD", "FOURTH", "LAST"};
      TQLXExprTokenPtr week = NewNode(nkConstant, opNone);
      week->SetDataType(DT_INTEGER);
      // The loop stops once Text is set, so at most one week word is consumed. THIRD is index 2
      // and gives "3", and LAST gives "5". The day then becomes the only child of this constant.
      for (Int32 i = 0; i < 5 && week->Text.empty(); ++i)
        if (AcceptKeyword(kWeeks[i])) week->Text = Int32ToStr(i + 1);
      week->AddItem(ParseDay());
      slots[3] = std::move(week);
    }
    ExpectKeyword("OF");
    slots[4] = ParseMonthList();
  } else if (AcceptKeyword("EVERY")) {
    slots[0] = ParseValue();
    if (AcceptKeyword("DAYS")) {
      schedule->Option = 4;
    } else if (AcceptKeyword("WEEKS")) {
      schedule->Option = 5;
      ExpectKeyword("ON");
      slots[1] = ParseDayList();
    } else if (AcceptKeyword("HOURS")) {
      schedule->Option = 7;
      optionalDays();
    } else if (AcceptKeyword("MINUTES")) {
      schedule->Option = 8;
      optionalDays();
    } else {
      ExpectedError("DAYS, WEEKS");
    }
  } else if (AcceptKeyword("HOURLY")) {
    schedule->Option = 6;
    optionalDays();
  } else if (AcceptKeyword("AT")) {
    schedule->Option = 9;
    ExpectKeyword("SERVER");
    ExpectKeyword("START");
  } else {
    ExpectedError("ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }
  statement.AddItem(std::move(schedule));
  // Runs for all forms, including ONCE and AT SERVER START, which fill no slot. The nulls keep
  // BETWEEN at items 10 and 11 and CATEGORY at item 12.
  for (TQLXExprTokenPtr& slot : slots) statement.AddItem(std::move(slot));
}

void TQLXExprParser::ParseJobClauses(TQLXExprToken& statement, TQLXParseFlags flags) {
  TQLXExprToken* name = statement.AddItem(ParseJobName());
  ExpectKeyword("RUN");
  ExpectKeyword("AS");
  statement.AddItem(ParseUserName());
  ExpectKeyword("FROM");
  statement.AddItem(ParseValue());
  ExpectKeyword("TO");
  statement.AddItem(ParseValue());
  ParseScheduleClause(statement);
  ExpectKeyword("BETWEEN");
  statement.AddItem(ParseValue());
  ExpectKeyword("AND");
  statement.AddItem(ParseValue());
  statement.AddItem(ParseOptionalValue("CATEGORY"));
  // The name, user, dates and schedule are items of the statement, so the text marked here starts
  // at the body. RoutineText puts JOB and the quoted name in front of it.
  PushTextMark();
  TQLXExprTokenPtr body = ParseRoutineBody(flags | pfDatabaseOperations);
  statement.Text = RoutineText("JOB", name->Name, "\r\n", PopTextMark());
  AddRoutineItems(*name, ParseParameterList(pfNoParameterList), nullptr, nullptr, nullptr,
                  std::move(body));
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("VERSION"));
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

// Reads a local or remote store into one common layout. The name is item 0, so slots[i] becomes
// item i + 1: the password in slots[6] ends up as item 7. A local store uses only slots[0] and
// leaves the other 13 null.
void TQLXExprParser::ParseStoreClauses(TQLXExprToken& statement) {
  statement.AddItem(ParseStoreName());
  ExpectKeyword("AS");
  // Slots 1 to 14, in the layout's order.
  TQLXExprTokenPtr slots[14];
  if (AcceptKeyword("LOCAL")) {
    ExpectKeyword("PATH");
    slots[0] = ParseValue();
  } else if (AcceptKeyword("REMOTE")) {
    if (AcceptKeyword("ADDRESS"))
      slots[1] = ParseValue();
    else if (AcceptKeyword("HOST"))
      slots[2] = ParseValue();
    else
      ExpectedError("ADDRESS, HOST");
    if (AcceptKeyword("PORT"))
      slots[3] = ParseValue();
    else if (AcceptKeyword("SERVICE"))
      slots[4] = ParseValue();
    else
      ExpectedError("PORT, SERVICE");
    ExpectKeyword("USER");
    slots[5] = ParseUserName();
    if (!AcceptKeyword("PASSWORD")) PasswordError("PASSWORD");
    slots[6] = ParsePasswordValue({"STORE"});
    ExpectKeyword("STORE");
    slots[7] = ParseStoreName();
    slots[8] = ParseOptionalValue("SIGNATURE");
    // Lists what may follow the encryption password, shared by both ways of writing it. A new
    // optional clause after ENCRYPTION has to be added here too, or a statement using it right
    // after the password is refused.
    const std::initializer_list<std::string_view> afterEncryption = {
        "ENCRYPTION", "COMPRESSION", "TIMEOUT", "PING", "DESCRIPTION", "ATTRIBUTES"};
    if (AcceptKeyword("ENCRYPTED")) {
      // The marker records the word ENCRYPTED by itself. The password has its own slot, since
      // ENCRYPTED may be written without one.
      slots[9] = NewMarker();
      if (AcceptKeyword("WITH")) {
        if (!AcceptKeyword("PASSWORD")) PasswordError("PASSWORD");
        slots[10] = ParsePasswordValue(afterEncryption);
      }
    }
    // ENCRYPTION PASSWORD is the second way to give the same password. It is tried only if
    // ENCRYPTED WITH PASSWORD has not already filled the slot.
    if (slots[10] == nullptr && AcceptKeyword("ENCRYPTION")) {
      if (!AcceptKeyword("PASSWORD")) PasswordError("PASSWORD");
      slots[10] = ParsePasswordValue(afterEncryption);
    }
    slots[11] = ParseOptionalValue("COMPRESSION");
    slots[12] = ParseOptionalValue("TIMEOUT");
    slots[13] = ParseOptionalValue("PING");
  } else {
    ExpectedError("LOCAL, REMOTE");
  }
  for (TQLXExprTokenPtr& slot : slots) statement.AddItem(std::move(slot));
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

// ----- DROP and RENAME --------------------------------------------------------------

TQLXExprParser::TQLXNameParser TQLXExprParser::NameParserOfKind(Int32 kind) {
  using P = TQLXExprParser;
  switch (kind) {
    case okDatabase:
      return &P::ParseDatabaseName;
    case okFunction:
      return &P::ParseFunctionName;
    case okIndex:
    case okTextIndex:
      return &P::ParseIndexName;
    case okJob:
      return &P::ParseJobName;
    case okStore:
      return &P::ParseStoreName;
    case okMigrator:
      return &P::ParseMigratorName;
    case okProcedure:
      return &P::ParseProcedureName;
    case okRole:
      return &P::ParseRoleName;
    case okTextFilter:
      return &P::ParseTextFilterName;
    case okTrigger:
      return &P::ParseTriggerName;
    case okUser:
      return &P::ParseUserName;
    case okView:
      return &P::ParseViewName;
    case okWordGenerator:
      return &P::ParseWordGeneratorName;
    // Serves okModule, but also catches kinds without a case, so a newly added kind would be read
    // as a module name until it gets its own case.
    default:
      return &P::ParseModuleName;
  }
}

TQLXExprTokenPtr TQLXExprParser::ParseDropStatement(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqDrop);
  NextToken();
  statement->Option = ParseObjectKind(kAlterKinds, false, false);
  switch (statement->Option) {
    case okTable:
      statement->AddItem(ParseDefinitionTableName(flags));
      break;
    case okDatabase:
    case okStore:
      statement->AddItem((this->*NameParserOfKind(statement->Option))());
      if (AcceptKeyword("KEEP")) {
        ExpectKeyword("CONTENTS");
        // The marker in item 1 says that the contents are to be kept; null means that KEEP was not
        // written.
        statement->AddItem(NewMarker());
      } else {
        statement->AddItem(nullptr);
      }
      break;
    case okIndex:
      statement->AddItem(ParseIndexName());
      ExpectKeyword("FROM");
      statement->AddItem(ParseDefinitionTableName(flags));
      break;
    case okTrigger:
      statement->AddItem(ParseTriggerName());
      // Stands where CREATE TRIGGER has its column list, so the table is item 2 in both.
      statement->AddItem(nullptr);
      ExpectKeyword("FROM");
      statement->AddItem(ParseDefinitionTableName(flags));
      break;
    default:
      statement->AddItem((this->*NameParserOfKind(statement->Option))());
  }
  return statement;
}

// Appends the old name first and the new name last. For most kinds these are items 0 and 1, for an
// index the table sits between them as item 1, and for a trigger a null and the table fill items 1
// and 2, which moves the new name to item 3.
TQLXExprTokenPtr TQLXExprParser::ParseRenameStatement(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqRename);
  NextToken();
  const Int32 kind = ParseObjectKind(kRenameKinds, false, true);
  if (kind < 0) {
    // A file has no object kind, so the operation itself is changed instead of Option. The items
    // are the old name, the store and the new name.
    statement->Op = sqRenameFile;
    statement->AddItem(ParseFileName());
    ExpectKeyword("IN");
    ExpectKeyword("STORE");
    statement->AddItem(ParseStoreName());
    ExpectKeyword("TO");
    statement->AddItem(ParseFileName());
    return statement;
  }
  statement->Option = kind;
  if (kind == okTable) {
    statement->AddItem(ParseDefinitionTableName(flags));
    ExpectKeyword("TO");
    statement->AddItem(ParseDefinitionTableName(flags));
    return statement;
  }
  // The same parser reads both names, so the new one follows the same rules as the old.
  const TQLXNameParser name = NameParserOfKind(kind);
  statement->AddItem((this->*name)());
  if (kind == okIndex || kind == okTrigger) {
    if (kind == okTrigger) statement->AddItem(nullptr);
    ExpectKeyword("ON");
    statement->AddItem(ParseDefinitionTableName(flags));
  }
  ExpectKeyword("TO");
  statement->AddItem((this->*name)());
  return statement;
}

// ----- CREATE TABLE body ---------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseLikeElement(TQLXParseFlags flags) {
  TQLXExprTokenPtr table = ParseStatementTableName(flags, std::string());
  table->SetCount(kLikeOptionCount);
  auto anyEmpty = [&] {
    for (Int32 i = 0; i < kLikeOptionCount; ++i)
      if (table->Item(i) == nullptr) return true;
    return false;
  };
  // Stops reading options once all six slots hold markers. This also means that the error below
  // has at least one option left to offer.
  while (anyEmpty() && (IsKeyword("INCLUDING") || IsKeyword("EXCLUDING"))) {
    const bool including = IsKeyword("INCLUDING");
    NextToken();
    Int32 option = -1;
    for (Int32 i = 0; i < kLikeOptionCount && option < 0; ++i)
      if (IsKeyword(kLikeOptions[i])) option = i;
    // Rejects an unknown word and a second INCLUDING of the same option. After INCLUDING INDEXES
    // the message no longer offers INDEXES.
    if (option < 0 || (including && table->Item(option) != nullptr)) {
      std::string expected;
      for (Int32 i = 0; i < kLikeOptionCount; ++i)
        if (table->Item(i) == nullptr) AppendName(expected, kLikeOptions[i]);
      ExpectedError(expected);
    }
    if (including) table->SetItem(option, NewMarker());
    NextToken();
  }
  return table;
}

// Reserves three items after the table name: the AS query holder, the FROM UPDATES holder and the
// element list. Only one of them gets filled, so a reader can tell the form of the statement by
// which it is.
void TQLXExprParser::ParseTableElements(TQLXExprToken& statement, TQLXParseFlags flags) {
  DepthGuard depth(*this);
  const Int32 asSlot = statement.Count();
  statement.AddItem(nullptr);
  statement.AddItem(nullptr);
  TQLXExprToken* elements = statement.AddItem(NewNode(nkList, opNone));
  // AS a query may follow a list of the new columns' names: a name followed
  // by a comma or the closing parenthesis is no column definition, which
  // always has a type.
  TQLXExprTokenPtr columnNames;
  if (IsSymbol('(')) {
    NextToken();
    // One token of lookahead decides. In (a, b) AS ... the comma after a shows a name list, while
    // in (a INTEGER) the type after a shows a column definition. The constraint and LIKE tests
    // come first because those words may start an element instead.
    const bool names = IsIdentifier() && !IsConstraintStart(*this) && !IsKeyword("LIKE") &&
                       (PeekSymbol(',') || PeekSymbol(')'));
    if (names) {
      columnNames = ParseNameList(&TQLXExprParser::ParseColumnName);
      ExpectSymbol(')');
      // A plain name list has no types and can't define a table, so AS must follow it.
      if (!IsKeyword("AS")) ExpectedError("AS");
    } else {
      ParseTableElementList(*elements, flags);
      return;
    }
  }
  if (IsKeyword("AS")) {
    NextToken();
    TQLXExprTokenPtr holder = NewNode(nkList, opNone);
    const TQLXParseFlags queryFlags = flags.Without(pfInto).With(pfNoRange | pfSetOperand);
    if (AcceptSymbol('(')) {
      TQLXExprToken* query = holder->AddItem(ParseQuery(queryFlags));
      ExpectSymbol(')');
      query->Parenthesized = true;
    } else {
      holder->AddItem(ParseQuery(queryFlags));
    }
    ExpectKeyword("WITH");
    if (AcceptKeyword("NO")) {
      ExpectKeyword("DATA");
      holder->AddItem(nullptr);
    } else {
      ExpectKeyword("DATA");
      holder->AddItem(NewMarker());
    }
    // The names are written before the query but stored after it. The holder has the query at item
    // 0 and the data marker at item 1, and gets an item 2 only when names were given, so check its
    // count before reading that.
    if (columnNames != nullptr) holder->AddItem(std::move(columnNames));
    statement.SetItem(asSlot, std::move(holder));
    return;
  }
  if (IsKeyword("FROM")) {
    NextToken();
    ExpectKeyword("UPDATES");
    TQLXExprTokenPtr holder = NewNode(nkList, opNone);
    holder->AddItem(ParseUpdatesName());
    ExpectKeyword("IN");
    ExpectKeyword("STORE");
    holder->AddItem(ParseStoreName());
    statement.SetItem(asSlot + 1, std::move(holder));
    return;
  }
  ExpectSymbol('(');
  ParseTableElementList(*elements, flags);
}

// The elements after the opening parenthesis, and the closing one.
void TQLXExprParser::ParseTableElementList(TQLXExprToken& elements, TQLXParseFlags flags) {
  do {
    // The wrapper has Op 1, the same as the node ParseTableAlterations builds for ADD, so a new
    // column or constraint has the same outer shape in both statements.
    TQLXExprToken* wrapper = elements.AddItem(NewNode(nkList, 1));
    if (IsConstraintStart(*this)) {
      // A table constraint doesn't belong to a single column, so pfColumnListRequired makes it
      // name its columns. The error clause and the description are appended next, in the same
      // order as in ParseConstraintAlteration.
      TQLXExprToken* constraint = wrapper->AddItem(ParseConstraint(flags | pfColumnListRequired));
      constraint->AddItem(ParseErrorClause());
      constraint->AddItem(ParseConstraintDescription());
    } else if (AcceptKeyword("LIKE")) {
      wrapper->AddItem(ParseLikeElement(flags));
    } else {
      TQLXExprToken* column = wrapper->AddItem(ParseColumnName());
      ParseColumnDefinition(*column, flags, false);
    }
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
}

// ----- ALTER TABLE alterations -----------------------------------------------------------

void TQLXExprParser::ParseConstraintAlteration(TQLXExprToken& alteration, TQLXParseFlags flags) {
  const TQLXParseFlags tableFlags = flags | pfColumnListRequired;
  // Op 1 is ADD. ParseConstraint reads the constraint from its first keyword, so CONSTRAINT must
  // not be consumed before this call.
  if (alteration.Op == 1) {
    TQLXExprToken* constraint = alteration.AddItem(ParseConstraint(tableFlags));
    constraint->AddItem(ParseErrorClause());
    constraint->AddItem(ParseConstraintDescription());
    return;
  }
  // The other actions refer to an existing constraint by name. PRIMARY or CHECK also leads to this
  // method, but is refused here because CONSTRAINT is required.
  ExpectKeyword("CONSTRAINT");
  TQLXExprToken* constraint = alteration.AddItem(ParseConstraintName());
  if (alteration.Op == sqAlter) {
    if (AcceptKeyword("AS")) {
      ParseConstraintBody(*constraint, tableFlags);
      constraint->AddItem(ParseErrorClause());
      constraint->AddItem(ParseConstraintDescription());
    } else {
      ExpectKeyword("DESCRIPTION");
      constraint->Op = dfDescription;
      // Sizing the node to cnDescription items makes the next AddItem land exactly at index
      // cnDescription, with nulls in any slots not filled before it.
      constraint->SetCount(cnDescription);
      constraint->AddItem(ParseValue());
    }
  } else if (alteration.Op == sqRename) {
    ExpectKeyword("TO");
    constraint->AddItem(ParseConstraintName());
  }
}

// Reads the part of a column alteration after the action word. ADD and ALTER ... AS take a full
// definition, RENAME adds the new name below the old one, DROP needs the name only, and the rest
// of ALTER changes one property, told by the column's Op.
void TQLXExprParser::ParseColumnAlteration(TQLXExprToken& alteration, TQLXParseFlags flags) {
  // COLUMN is optional, so the result is ignored on purpose.
  AcceptKeyword("COLUMN");
  TQLXExprToken* column = alteration.AddItem(ParseColumnName());
  const TQLXOperationId action = alteration.Op;
  if (action == 1 || (action == sqAlter && AcceptKeyword("AS"))) {
    ParseColumnDefinition(*column, flags, true);
    // Only ADD may state a position. ALTER ... AS gets a null instead, so that both forms have the
    // same number of items.
    column->AddItem(action == 1 ? ParseOptionalValue("AT") : nullptr);
    column->AddItem(nullptr);
    return;
  }
  if (action == sqRename) {
    ExpectKeyword("TO");
    column->AddItem(ParseColumnName());
    return;
  }
  if (action != sqAlter) return;
  // Creates all slots up to cdRestartValue first, so that each branch below can set its own by
  // index and the others stay null.
  column->SetCount(cdRestartValue + 1);
  if (AcceptKeyword("MOVE")) {
    ExpectKeyword("TO");
    column->Op = dfMoveTo;
    column->SetItem(cdPosition, ParseValue());
  } else if (AcceptKeyword("SET")) {
    column->Op = dfSetDefault;
    column->SetItem(cdValueRule, ParseDefault(false));
  } else if (AcceptKeyword("DROP")) {
    ExpectKeyword("DEFAULT");
    // Needs no value, so the operation alone carries the change.
    column->Op = dfDropDefault;
  } else if (AcceptKeyword("DESCRIPTION")) {
    column->Op = dfDescription;
    column->SetItem(cdDescription, ParseValue());
  } else if (AcceptKeyword("RESTART")) {
    ExpectKeyword("WITH");
    column->Op = dfRestartWith;
    column->SetItem(cdRestartValue, ParseValue());
  } else {
    ExpectedError("SET, DROP, MOVE, DESCRIPTION, RESTART");
  }
}

// Mirrors the layout of ParseTableElements: two nulls at items 1 and 2 and the list at item 3.
// Each alteration starts with its own action word, so ADD a ..., DROP b gives two nodes, with Op 1
// and sqDrop.
void TQLXExprParser::ParseTableAlterations(TQLXExprToken& statement, TQLXParseFlags flags) {
  DepthGuard depth(*this);
  statement.AddItem(nullptr);
  statement.AddItem(nullptr);
  TQLXExprToken* alterations = statement.AddItem(NewNode(nkList, opNone));
  bool first = true;
  do {
    TQLXOperationId action = opNone;
    if (IsKeyword("ADD"))
      action = 1;
    else if (IsKeyword("ALTER"))
      action = sqAlter;
    else if (IsKeyword("RENAME"))
      action = sqRename;
    else if (IsKeyword("DROP"))
      action = sqDrop;
    if (action == opNone) {
      // An ALTER TABLE may change the table's attributes only.
      if (first) break;
      ExpectedError("ADD, ALTER, RENAME, DROP");
    }
    first = false;
    TQLXExprToken* alteration = alterations->AddItem(NewNode(nkList, action));
    NextToken();
    // Tested after the action word has been consumed, since it is the next word that tells a
    // constraint from a column.
    if (IsConstraintStart(*this))
      ParseConstraintAlteration(*alteration, flags);
    else
      ParseColumnAlteration(*alteration, flags);
  } while (AcceptSymbol(','));
}

}  // namespace qlx
