// Definition building blocks: the small pieces every definition statement is
// assembled from (object names, table names, privileges, table attributes,
// column definitions and their value rules, constraints, routine parameters,
// day and month lists). The validater and the execution layer read the nodes
// by item position, so every optional piece leaves its nil slot.
#include "qlxcompiled.h"
#include "qlxcompiler.h"
#include "qlxparser.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// Position is meaning here: ParseWeekList uses the index as the list slot (Mon 0, Sun 6) and
// ParseDay stores the index plus one. Reordering the names would change what a parsed schedule
// says.
constexpr std::string_view kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// ParseWeekList takes its month count as a literal 12, so this table must keep twelve entries in
// calendar order.
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ParsePrivilege spells the same words out again in its error text, so a word added here has to be
// added there too.
constexpr std::string_view kPrivilegeWords[] = {"SELECT", "INSERT",  "UPDATE", "DELETE",
                                                "CREATE", "ALTER",   "DROP",   "MAINTAIN",
                                                "BACKUP", "RESTORE", "EXECUTE"};

// Words after which a column definition's constraint list ends.
constexpr std::string_view kColumnStopWords[] = {
    "DESCRIPTION", "VERSION", "READONLY", "READWRITE", "ENCRYPTED", "UNENCRYPTED",
    "INDEX",       "BLOB",    "PUBLISH",  "MAX",       "ATTRIBUTES"};

}  // namespace

// ----- Small node makers -------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::NewMarker() const {
  // An empty list node carries no data; its presence in a slot says the clause was written, and
  // nil says it was not.
  return NewNode(nkList, opNone);
}

TQLXExprTokenPtr TQLXExprParser::NewBooleanConstant(bool value) const {
  TQLXExprTokenPtr constant = NewNode(nkConstant, opNone);
  constant->Text = value ? "TRUE" : "FALSE";
  constant->SetDataType(DT_BOOLEAN);
  return constant;
}

// Unlike NewBooleanConstant, this sets only the text and assigns no DT_BOOLEAN data type.
TQLXExprTokenPtr TQLXExprParser::NewTrueConstant() const {
  TQLXExprTokenPtr constant = NewNode(nkConstant, opNone);
  constant->Text = "TRUE";
  return constant;
}

TQLXExprTokenPtr TQLXExprParser::ParseValue() {
  return ParsePrimary(pfNone);
}

// Returns nil without consuming anything when the keyword is absent. Callers hand the result
// straight to AddItem, which is how an unwritten clause still takes up its slot.
TQLXExprTokenPtr TQLXExprParser::ParseOptionalValue(std::string_view keyword) {
  if (!AcceptKeyword(keyword)) return nullptr;
  return ParseValue();
}

bool TQLXExprParser::AcceptClause(std::string_view keyword,
                                  std::initializer_list<std::string_view> rest) {
  // Only the first word is optional. Once it has been consumed there is no way back, so each
  // remaining word is demanded and a partly written clause is an error.
  if (!AcceptKeyword(keyword)) return false;
  for (std::string_view word : rest) ExpectKeyword(word);
  return true;
}

TQLXExprTokenPtr TQLXExprParser::ParseMarkerClause(std::string_view keyword,
                                                   std::initializer_list<std::string_view> rest) {
  return AcceptClause(keyword, rest) ? NewMarker() : nullptr;
}

TQLXExprTokenPtr TQLXExprParser::ParseValueClause(std::string_view keyword,
                                                  std::initializer_list<std::string_view> rest) {
  return AcceptClause(keyword, rest) ? ParseValue() : nullptr;
}

// Both words are mandatory, so a caller that treats the store as optional must test for IN before
// calling.
TQLXExprTokenPtr TQLXExprParser::ParseInStore() {
  ExpectKeyword("IN");
  ExpectKeyword("STORE");
  return ParseStoreName();
}

// ----- Names -------------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseObjectName(UInt8 kind, std::string_view what) {
  // All the name readers below funnel through here and differ only in node kind and error wording.
  // ExpectedError does not come back, so the node is built only for a real identifier.
  if (!IsIdentifier()) ExpectedError(what);
  TQLXExprTokenPtr node = NewNode(kind, opNone);
  // The name must be taken before NextToken, which moves the parser off the identifier.
  node->Name = GetTokenValue();
  NextToken();
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseBackupName() {
  return ParseObjectName(nkBackupName, "backup name");
}
TQLXExprTokenPtr TQLXExprParser::ParseDatabaseName() {
  return ParseObjectName(nkDatabaseName, "database name");
}
TQLXExprTokenPtr TQLXExprParser::ParseUpdatesName() {
  return ParseObjectName(nkUpdatesName, "updates name");
}
TQLXExprTokenPtr TQLXExprParser::ParseTextFilterName() {
  return ParseObjectName(nkTextFilterName, "text filter name");
}
TQLXExprTokenPtr TQLXExprParser::ParseWordGeneratorName() {
  return ParseObjectName(nkWordGeneratorName, "word generator name");
}
TQLXExprTokenPtr TQLXExprParser::ParseMigratorName() {
  return ParseObjectName(nkMigratorName, "migrator name");
}
TQLXExprTokenPtr TQLXExprParser::ParseModuleName() {
  return ParseObjectName(nkModuleName, "module name");
}
TQLXExprTokenPtr TQLXExprParser::ParseJobName() {
  return ParseObjectName(nkJobName, "job name");
}
TQLXExprTokenPtr TQLXExprParser::ParseStoreName() {
  return ParseObjectName(nkStoreName, "store name");
}
TQLXExprTokenPtr TQLXExprParser::ParseFileName() {
  return ParseObjectName(nkFileName, "file name");
}
TQLXExprTokenPtr TQLXExprParser::ParseUserName() {
  return ParseObjectName(nkUserName, "user name");
}
TQLXExprTokenPtr TQLXExprParser::ParseRoleName() {
  return ParseObjectName(nkRoleName, "role name");
}
// One kind covers both users and roles; the parser does not tell which of the two the name refers
// to.
TQLXExprTokenPtr TQLXExprParser::ParseGranteeName() {
  return ParseObjectName(nkGrantee, "user or role name");
}
TQLXExprTokenPtr TQLXExprParser::ParseColumnName() {
  return ParseObjectName(nkColumnName, "column name");
}
// Gives a bare nkConstraint node holding just a name. ParseConstraint makes the same kind, but
// with an Op and items filled in.
TQLXExprTokenPtr TQLXExprParser::ParseConstraintName() {
  return ParseObjectName(nkConstraint, "constraint name");
}
TQLXExprTokenPtr TQLXExprParser::ParseViewName() {
  return ParseObjectName(nkViewName, "view name");
}
TQLXExprTokenPtr TQLXExprParser::ParseProcedureName() {
  return ParseObjectName(nkProcedureName, "procedure name");
}
TQLXExprTokenPtr TQLXExprParser::ParseFunctionName() {
  return ParseObjectName(nkFunctionName, "function name");
}
TQLXExprTokenPtr TQLXExprParser::ParseIndexName() {
  return ParseObjectName(nkIndexName, "index name");
}
TQLXExprTokenPtr TQLXExprParser::ParseTriggerName() {
  return ParseObjectName(nkTriggerName, "trigger name");
}
TQLXExprTokenPtr TQLXExprParser::ParseParameterName() {
  return ParseObjectName(nkRoutineParameter, "parameter name");
}

TQLXExprTokenPtr TQLXExprParser::ParsePrivilege() {
  bool known = false;
  // IsKeyword only looks at the current token, so the matched word is still current when its text
  // is stored as the privilege's name below.
  for (std::string_view word : kPrivilegeWords) known = known || IsKeyword(word);
  if (!known)
    ExpectedError(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE");
  TQLXExprTokenPtr privilege = NewNode(nkPrivilege, opNone);
  privilege->Name = GetTokenValue();
  NextToken();
  return privilege;
}

TQLXExprTokenPtr TQLXExprParser::ParseStatementTableName(TQLXParseFlags flags,
                                                         const std::string& databaseName) {
  // The same name rules as a FROM item's; a written database wins.
  TQLXExprTokenPtr table = ParseTableName(flags);
  // Whatever kind ParseTableName gave the node is overwritten, so statement readers can rely on
  // nkTableName.
  table->Kind = nkTableName;
  // The caller's database is only a fallback. ParseConstraintBody passes an empty string, so a
  // referenced table written without a database keeps an empty DatabaseName.
  if (table->DatabaseName.empty()) table->DatabaseName = databaseName;
  return table;
}

// ----- Table attributes ----------------------------------------------------------

void TQLXExprParser::ParseTableAttributes(TQLXExprToken& statement) {
  // Appends exactly thirteen items whatever is written: description, version, read-only,
  // encrypted, index page size, blob block size, publish block size, publish compression, four MAX
  // sizes and attributes. Apart from the MAX group, the clauses are accepted only in this order.
  statement.AddItem(ParseOptionalValue("DESCRIPTION"));
  statement.AddItem(ParseOptionalValue("VERSION"));
  // The slot has three states: TRUE for READONLY, FALSE for READWRITE and nil when neither is
  // written. A reader can thus tell an explicit READWRITE from silence. The encryption slot below
  // works the same way.
  if (AcceptKeyword("READONLY"))
    statement.AddItem(NewBooleanConstant(true));
  else if (AcceptKeyword("READWRITE"))
    statement.AddItem(NewBooleanConstant(false));
  else
    statement.AddItem(nullptr);
  if (AcceptKeyword("ENCRYPTED"))
    statement.AddItem(NewBooleanConstant(true));
  else if (AcceptKeyword("UNENCRYPTED"))
    statement.AddItem(NewBooleanConstant(false));
  else
    statement.AddItem(nullptr);
  if (AcceptKeyword("INDEX")) {
    ExpectKeyword("PAGE");
    ExpectKeyword("SIZE");
    statement.AddItem(ParseValue());
  } else {
    statement.AddItem(nullptr);
  }
  if (AcceptKeyword("BLOB")) {
    ExpectKeyword("BLOCK");
    ExpectKeyword("SIZE");
    statement.AddItem(ParseValue());
  } else {
    statement.AddItem(nullptr);
  }
  // PUBLISH opens two different clauses that fill two neighbouring slots, block size first and
  // compression second. Every path that does not end in an error must add both items, or all later
  // positions shift.
  if (!AcceptKeyword("PUBLISH")) {
    statement.AddItem(nullptr);
    statement.AddItem(nullptr);
  } else if (AcceptKeyword("BLOCK")) {
    ExpectKeyword("SIZE");
    statement.AddItem(ParseValue());
    // After a block size, a second PUBLISH can only introduce COMPRESSION.
    if (AcceptKeyword("PUBLISH")) {
      ExpectKeyword("COMPRESSION");
      statement.AddItem(ParseValue());
    } else {
      statement.AddItem(nullptr);
    }
  } else if (AcceptKeyword("COMPRESSION")) {
    // The block size slot is filled with nil first so that the compression value lands in the
    // second slot. A block size is not accepted after compression.
    statement.AddItem(nullptr);
    statement.AddItem(ParseValue());
  } else {
    ExpectedError("BLOCK, COMPRESSION");
  }
  // The four MAX clauses come in any order, each at most once.
  constexpr std::string_view kBufferWords[] = {"ROW", "INDEX", "BLOB", "PUBLISH"};
  // The statement may already hold items from its caller, so the four slots are addressed relative
  // to this point. If it held one item on entry, first is 9 and MAX BLOB goes to item 11.
  const Int32 first = statement.Count();
  // The slots are reserved up front so that SetItem can fill them in whatever order the clauses
  // are written.
  for (int i = 0; i < 4; ++i) statement.AddItem(nullptr);
  auto anyEmpty = [&] {
    for (Int32 i = 0; i < 4; ++i)
      if (statement.Item(first + i) == nullptr) return true;
    return false;
  };
  // The emptiness test comes first so that, with all four sizes set, a further MAX is left
  // unconsumed.
  while (anyEmpty() && AcceptKeyword("MAX")) {
    Int32 slot = -1;
    // Only empty slots are considered, which is what rejects repeats. In MAX ROW followed by
    // another MAX ROW, the second finds the ROW slot taken and slot stays -1.
    for (Int32 i = 0; i < 4 && slot < 0; ++i)
      if (statement.Item(first + i) == nullptr && IsKeyword(kBufferWords[i])) slot = i;
    if (slot < 0) {
      // The error names the first size still missing, so a repeated ROW after just one MAX ROW
      // reports INDEX. The loop condition guarantees that at least one slot is empty here.
      for (Int32 i = 0; i < 4; ++i)
        if (statement.Item(first + i) == nullptr) ExpectedError(kBufferWords[i]);
    }
    // The size word was only peeked at during the slot search, so it has to be stepped over now.
    NextToken();
    ExpectKeyword("BUFFER");
    ExpectKeyword("SIZE");
    statement.SetItem(first + slot, ParseValue());
  }
  statement.AddItem(ParseOptionalValue("ATTRIBUTES"));
}

// ----- Column definitions ----------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseCompression() {
  if (!AcceptKeyword("COMPRESSION")) return nullptr;
  // The value is wrapped in a list node, unlike the table attributes, whose values sit directly in
  // their slots.
  TQLXExprTokenPtr compression = NewNode(nkList, opNone);
  compression->AddItem(ParseValue());
  return compression;
}

QLX_BEGIN_STRING_CONCAT
TQLXExprTokenPtr TQLXExprParser::ParseDefault(bool keywordRequired) {
  // With keywordRequired false the expression is read at once and DEFAULT is not looked for, so
  // nil is returned only when the keyword was required and missing.
  if (keywordRequired && !AcceptKeyword("DEFAULT")) return nullptr;
  TQLXExprTokenPtr rule = NewNode(nkList, dfDefault);
  // A hexadecimal literal's text starts at its opening quote, so its X is
  // put back. Only when the literal opens the text: a parenthesised one
  // already carries its X, and prefixing it then would store a text that no
  // longer parses.
  const bool hexFirst = TokenKind() == lxHexString;
  // The mark brackets the expression so that its source text is kept beside the parsed tree. Each
  // PushTextMark needs its matching PopTextMark right after the expression.
  PushTextMark();
  rule->AddItem(ParseAdditive(pfNone));
  rule->Text = PopTextMark();
  // For a default of X'0A' the captured text is '0A' with its quotes, and this restores X'0A'.
  if (hexFirst) rule->Text.insert(0, "X");
  return rule;
}
QLX_END_STRING_CONCAT

TQLXExprTokenPtr TQLXExprParser::ParseNotNull() {
  if (!AcceptKeyword("NOT")) return nullptr;
  ExpectKeyword("NULL");
  // The node itself means NOT NULL was written. Its two items, error code and message, are either
  // both set or both nil.
  TQLXExprTokenPtr rule = NewNode(nkList, opNone);
  if (AcceptKeyword("ERROR")) {
    ExpectKeyword("CODE");
    rule->AddItem(ParseValue());
    ExpectKeyword("MESSAGE");
    rule->AddItem(ParseValue());
  } else {
    rule->AddItem(nullptr);
    rule->AddItem(nullptr);
  }
  return rule;
}

TQLXExprTokenPtr TQLXExprParser::ParseIdentityOptions(TQLXOperationId op) {
  // The op passed in is all that separates GENERATED ALWAYS from GENERATED BY DEFAULT identities;
  // the items are start and increment in both cases.
  TQLXExprTokenPtr rule = NewNode(nkList, op);
  if (AcceptSymbol('(')) {
    ExpectKeyword("START");
    ExpectKeyword("WITH");
    rule->AddItem(ParseValue());
    // The increment is optional but cannot be given without a start. (START WITH 10, INCREMENT BY
    // 5) yields 10 and 5, while (START WITH 10) yields 10 and nil.
    if (!IsSymbol(')')) {
      ExpectSymbol(',');
      ExpectKeyword("INCREMENT");
      ExpectKeyword("BY");
      rule->AddItem(ParseValue());
    } else {
      rule->AddItem(nullptr);
    }
    ExpectSymbol(')');
  } else {
    rule->AddItem(nullptr);
    rule->AddItem(nullptr);
  }
  return rule;
}

TQLXExprTokenPtr TQLXExprParser::ParseGenerated() {
  if (!AcceptKeyword("GENERATED")) return nullptr;
  if (AcceptKeyword("ALWAYS")) {
    ExpectKeyword("AS");
    // IDENTITY is tested before an expression is tried, so that word directly after AS selects the
    // identity form.
    if (AcceptKeyword("IDENTITY")) return ParseIdentityOptions(dfGeneratedIdentity);
    TQLXExprTokenPtr rule = NewNode(nkList, dfGeneratedExpression);
    PushTextMark();
    // pfStopAtNotNull leaves a trailing NOT NULL unread, because ParseColumnDefinition calls
    // ParseNotNull for it next.
    rule->AddItem(ParseDisjunction(pfStopAtNotNull));
    rule->Text = PopTextMark();
    return rule;
  }
  // BY DEFAULT exists only for identities; a generated expression has to be written with ALWAYS.
  if (AcceptKeyword("BY")) {
    ExpectKeyword("DEFAULT");
    ExpectKeyword("AS");
    ExpectKeyword("IDENTITY");
    return ParseIdentityOptions(dfGeneratedByDefault);
  }
  ExpectedError("ALWAYS, BY");
}

TQLXExprTokenPtr TQLXExprParser::ParseComputed() {
  if (!AcceptKeyword("COMPUTED")) return nullptr;
  if (!AcceptKeyword("ALWAYS")) ExpectedError("ALWAYS");
  ExpectKeyword("AS");
  TQLXExprTokenPtr rule = NewNode(nkList, dfComputed);
  PushTextMark();
  // A computed value may not call user-defined functions; a generated one may.
  rule->AddItem(ParseDisjunction(pfStopAtNotNull | pfNoUserFunctions));
  rule->Text = PopTextMark();
  return rule;
}

TQLXExprTokenPtr TQLXExprParser::ParseColumnDescription() {
  return ParseOptionalValue("DESCRIPTION");
}

bool TQLXExprParser::AtColumnDefinitionStop(bool alterTable) const {
  if (TokenKind() == lxEnd || IsSymbol(',')) return true;
  // A closing parenthesis ends the definition only outside ALTER TABLE.
  if (!alterTable && IsSymbol(')')) return true;
  // expr_ may be null, so it is checked before its terminator is asked for.
  if (expr_ != nullptr && IsSymbol(expr_->Terminator())) return true;
  if (alterTable && IsKeyword("AT")) return true;
  // These words are the openers of the clauses ParseTableAttributes reads, so a new table
  // attribute needs its first word in kColumnStopWords. Without it, the constraint loop would take
  // the word for a constraint and fail.
  for (std::string_view word : kColumnStopWords)
    if (IsKeyword(word)) return true;
  return false;
}

// Appends six items to the column: data type, compression, value rule, not-null rule, constraint
// list and description. The written order is fixed in the same way, so NOT NULL must come before
// any constraint.
void TQLXExprParser::ParseColumnDefinition(TQLXExprToken& column, TQLXParseFlags flags,
                                           bool alterTable) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr type = NewNode(nkDataType, opNone);
  ParseDataType(*type, flags, true);
  column.AddItem(std::move(type));
  column.AddItem(ParseCompression());
  // The three kinds of value rule exclude each other and share one slot; the node's Op tells them
  // apart. IsKeyword is used rather than AcceptKeyword because the called method consumes the word
  // itself.
  if (IsKeyword("GENERATED"))
    column.AddItem(ParseGenerated());
  else if (IsKeyword("COMPUTED"))
    column.AddItem(ParseComputed());
  else
    column.AddItem(ParseDefault(true));
  column.AddItem(ParseNotNull());
  // A column without constraints gets nil here, not an empty list.
  if (AtColumnDefinitionStop(alterTable)) {
    column.AddItem(nullptr);
  } else {
    TQLXExprTokenPtr constraints = NewNode(nkList, opNone);
    // The column is implied, so its constraints take no column list of their own.
    // pfColumnListRequired has to be cleared as well, because it would stop ParseConstraintBody
    // from accepting a bare REFERENCES.
    const TQLXParseFlags constraintFlags = flags.Without(pfColumnListRequired).With(pfNoColumnList);
    do {
      // AddItem hands back a pointer to the node now held by the list. ParseConstraintBody has
      // already added five items, so the error clause, or nil, becomes the sixth.
      TQLXExprToken* constraint = constraints->AddItem(ParseConstraint(constraintFlags));
      constraint->AddItem(ParseErrorClause());
    } while (!AtColumnDefinitionStop(alterTable));
    column.AddItem(std::move(constraints));
  }
  column.AddItem(ParseColumnDescription());
}

// ----- Constraints -----------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseConstraintColumns(TQLXParseFlags flags) {
  // pfNoColumnList is checked first and so wins over pfColumnListRequired. With neither flag, the
  // list is read only if a parenthesis follows.
  if (flags.Has(pfNoColumnList)) return nullptr;
  if (!flags.Has(pfColumnListRequired) && !IsSymbol('(')) return nullptr;
  ExpectSymbol('(');
  TQLXExprTokenPtr columns = NewNode(nkList, opNone);
  std::vector<TQLXExprTokenPtr> names;
  // At least one name is demanded, so an empty pair of parentheses is an error.
  do {
    names.push_back(ParseColumnName());
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
  MoveItems(*columns, names);
  return columns;
}

TQLXExprTokenPtr TQLXExprParser::ParseConstraint(TQLXParseFlags flags) {
  TQLXExprTokenPtr constraint = NewNode(nkConstraint, opNone);
  // The name is optional; an unnamed constraint goes straight to its body.
  if (AcceptKeyword("CONSTRAINT")) {
    if (!IsIdentifier()) ExpectedError("constraint name");
    constraint->Name = GetTokenValue();
    NextToken();
  }
  ParseConstraintBody(*constraint, flags);
  return constraint;
}

// Each accepted form leaves exactly five items: own columns or check expression, referenced table,
// referenced columns, update action and delete action. Items that do not apply are nil.
void TQLXExprParser::ParseConstraintBody(TQLXExprToken& constraint, TQLXParseFlags flags) {
  DepthGuard depth(*this);
  auto references = [&] {
    constraint.AddItem(ParseStatementTableName(flags.Without(pfSchemaQualifier), std::string()));
    // The referenced columns must always be listed. The flags are reversed here because a column's
    // own constraint arrives with pfNoColumnList set, which would otherwise skip the list.
    constraint.AddItem(
        ParseConstraintColumns(flags.Without(pfNoColumnList).With(pfColumnListRequired)));
    ParseReferentialActions(constraint);
  };
  auto fourNils = [&] {
    for (int i = 0; i < 4; ++i) constraint.AddItem(nullptr);
  };
  if (AcceptKeyword("PRIMARY")) {
    ExpectKeyword("KEY");
    constraint.Op = dfPrimaryKey;
    constraint.AddItem(ParseConstraintColumns(flags));
    fourNils();
  } else if (AcceptKeyword("UNIQUE")) {
    constraint.Op = dfUnique;
    constraint.AddItem(ParseConstraintColumns(flags));
    fourNils();
  } else if (AcceptKeyword("FOREIGN")) {
    ExpectKeyword("KEY");
    constraint.Op = dfForeignKey;
    constraint.AddItem(ParseConstraintColumns(flags));
    ExpectKeyword("REFERENCES");
    references();
  } else if (!flags.Has(pfColumnListRequired) && AcceptKeyword("REFERENCES")) {
    constraint.Op = dfForeignKey;
    // Nil stands for the referencing columns, which this form leaves implied.
    constraint.AddItem(nullptr);
    references();
  } else if (AcceptKeyword("CHECK")) {
    constraint.Op = dfCheck;
    PushTextMark();
    // No stop flag is passed, unlike for generated and computed values, so the condition is not
    // cut short at a NOT NULL.
    constraint.AddItem(ParseDisjunction(pfNone));
    constraint.Text = PopTextMark();
    fourNils();
  } else {
    ExpectedError("PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
}

void TQLXExprParser::ParseReferentialActions(TQLXExprToken& constraint) {
  // Adds two items, update action first and delete action second. ON DELETE CASCADE alone
  // therefore gives nil followed by a dfCascade node.
  if (!AcceptKeyword("ON")) {
    constraint.AddItem(nullptr);
    constraint.AddItem(nullptr);
    return;
  }
  if (AcceptKeyword("UPDATE")) {
    ParseReferentialAction(constraint);
    // Only DELETE may follow an UPDATE action. When DELETE is written first, no second ON is
    // looked for.
    if (AcceptKeyword("ON")) {
      if (!AcceptKeyword("DELETE")) ExpectedError("DELETE");
      ParseReferentialAction(constraint);
    } else {
      constraint.AddItem(nullptr);
    }
  } else if (AcceptKeyword("DELETE")) {
    constraint.AddItem(nullptr);
    ParseReferentialAction(constraint);
  } else {
    ExpectedError("UPDATE, DELETE");
  }
}

void TQLXExprParser::ParseReferentialAction(TQLXExprToken& constraint) {
  TQLXOperationId action = opNone;
  TQLXExprTokenPtr node = NewNode(nkList, opNone);
  if (AcceptKeyword("CASCADE")) {
    action = dfCascade;
  } else if (AcceptKeyword("SET")) {
    if (AcceptKeyword("NULL"))
      action = dfSetNull;
    else if (AcceptKeyword("DEFAULT"))
      action = dfSetDefault;
    else
      ExpectedError("NULL, DEFAULT");
  } else if (AcceptKeyword("RESTRICT")) {
    action = dfRestrict;
  } else if (AcceptKeyword("NO")) {
    ExpectKeyword("ACTION");
  } else {
    ExpectedError("CASCADE, SET, RESTRICT, NO");
  }
  // NO ACTION leaves action at opNone and is stored as nil, so readers see it exactly as if the
  // clause had been left out.
  if (action == opNone) {
    constraint.AddItem(nullptr);
    return;
  }
  node->Op = action;
  constraint.AddItem(std::move(node));
}

TQLXExprTokenPtr TQLXExprParser::ParseErrorClause() {
  if (!AcceptKeyword("ERROR")) return nullptr;
  // Unlike in ParseNotNull, code and message get a node of their own, and both are required once
  // ERROR is written.
  TQLXExprTokenPtr clause = NewNode(nkList, opNone);
  ExpectKeyword("CODE");
  clause->AddItem(ParseValue());
  ExpectKeyword("MESSAGE");
  clause->AddItem(ParseValue());
  return clause;
}

TQLXExprTokenPtr TQLXExprParser::ParseConstraintDescription() {
  return ParseOptionalValue("DESCRIPTION");
}

// ----- Triggers and routines ---------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseWhenCondition(TQLXParseFlags flags) {
  if (!AcceptKeyword("WHEN")) return nullptr;
  TQLXExprTokenPtr condition = NewNode(nkList, opNone);
  PushTextMark();
  // The caller's flags decide what the condition may contain; the text is captured in the same way
  // as for a CHECK.
  condition->AddItem(ParseDisjunction(flags));
  condition->Text = PopTextMark();
  return condition;
}

TQLXExprTokenPtr TQLXExprParser::ParseParameter(TQLXParseFlags flags) {
  // The direction starts as dfIn, so IN is optional and a bare name means an input parameter.
  TQLXExprTokenPtr parameter = NewNode(nkRoutineParameter, dfIn);
  if (IsKeyword("IN")) {
    NextToken();
  } else if (IsKeyword("OUT") || IsKeyword("INOUT")) {
    if (!flags.Has(pfOutputParameters)) InvalidError("output parameters not allowed");
    // The word must be examined before NextToken, as it is what separates dfOut from dfInOut.
    parameter->Op = IsKeyword("OUT") ? dfOut : dfInOut;
    NextToken();
  }
  if (!IsIdentifier()) ExpectedError("parameter name");
  parameter->Name = GetTokenValue();
  NextToken();
  return parameter;
}

TQLXExprTokenPtr TQLXExprParser::ParseParameterList(TQLXParseFlags flags) {
  // The result is never nil: a missing list, an empty pair of parentheses and pfNoParameterList
  // all give an empty list. With that flag, an opening parenthesis is left unread.
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  if (flags.Has(pfNoParameterList)) return list;
  if (!AcceptSymbol('(')) return list;
  if (!IsSymbol(')')) {
    std::vector<TQLXExprTokenPtr> parameters;
    do {
      TQLXExprTokenPtr parameter = ParseParameter(flags);
      TQLXExprTokenPtr type = NewNode(nkDataType, opNone);
      ParseDataType(*type, flags, false);
      parameter->AddItem(std::move(type));
      // Each parameter holds two items, its type and its description or nil.
      parameter->AddItem(ParseOptionalValue("DESCRIPTION"));
      parameters.push_back(std::move(parameter));
    } while (AcceptSymbol(','));
    MoveItems(*list, parameters);
  }
  ExpectSymbol(')');
  return list;
}

TQLXExprTokenPtr TQLXExprParser::ParseResultParameter(TQLXParseFlags flags) {
  (void)flags;  // the result's type is read without the caller's flags
  // The result is wrapped in a one-element list, the same shape ParseParameterList returns, but
  // its parameter holds only a type and no description item.
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  TQLXExprTokenPtr result = NewNode(nkRoutineParameter, dfResult);
  result->Name = "Result";
  TQLXExprTokenPtr type = NewNode(nkDataType, opNone);
  ParseDataType(*type, pfNone, false);
  result->AddItem(std::move(type));
  list->AddItem(std::move(result));
  return list;
}

// ----- Job schedules ----------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseWeekList(std::string_view what, bool months) {
  const std::string_view* names = months ? kMonthNames : kDayNames;
  const Int32 count = months ? 12 : 7;
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  // The list is sized before parsing so that each name has a fixed slot. Wed, Mon fills slots 2
  // and 0 of seven and leaves the rest nil; the order in which names were written is not kept.
  list->SetCount(count);
  do {
    Int32 match = -1;
    for (Int32 i = 0; i < count && match < 0; ++i)
      if (IsKeyword(names[i])) match = i;
    // This also fires after a trailing comma, since every comma must be followed by another name.
    if (match < 0) InvalidError(FormatText("at least one %s must be specified", {what}));
    // A filled slot means the name was already given, so Mon, Mon is rejected rather than merged.
    if (list->Item(match) != nullptr) InvalidError(FormatText("duplicate %s specified", {what}));
    TQLXExprTokenPtr constant = NewNode(nkConstant, opNone);
    // The text comes from the table, not the token, so the stored spelling is uniform.
    constant->Text = names[match];
    list->SetItem(match, std::move(constant));
    NextToken();
  } while (AcceptSymbol(','));
  return list;
}

TQLXExprTokenPtr TQLXExprParser::ParseDayList() {
  return ParseWeekList("day", false);
}

TQLXExprTokenPtr TQLXExprParser::ParseMonthList() {
  return ParseWeekList("month", true);
}

TQLXExprTokenPtr TQLXExprParser::ParseDay() {
  TQLXExprTokenPtr day = NewNode(nkConstant, opNone);
  day->SetDataType(DT_INTEGER);
  for (Int32 i = 0; i < 7; ++i) {
    if (IsKeyword(kDayNames[i])) {
      // A single day is stored as a number counted from one, Mon as 1 and Sun as 7, whereas
      // ParseDayList uses slots counted from zero.
      day->Text = Int32ToStr(i + 1);
      NextToken();
      return day;
    }
  }
  InvalidError("a day must be specified");
}

}  // namespace qlx
