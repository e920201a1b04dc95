// Data-manipulation, maintenance and administration statements: queries,
// INSERT, UPDATE and DELETE (laid out like queries so names bind the same
// way), table maintenance, import and export, triggers and jobs on and off,
// configuration SET statements, backup and restore, publishing and update
// files, store files, privileges and server sessions. Also the registration
// of every definition-grammar handler in the statement table.
#include "qlxparser.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// ParseGrantOrRevoke compares the word after GRANT or REVOKE with these to choose its branch: a
// match means a list of privileges, anything else a list of roles. A privilege whose first word is
// missing here would be read as a role name.
constexpr std::string_view kPrivilegeStarts[] = {"ALL",      "SELECT", "INSERT",  "UPDATE",
                                                 "DELETE",   "CREATE", "ALTER",   "DROP",
                                                 "MAINTAIN", "BACKUP", "RESTORE", "EXECUTE"};

// Pairs a statement id with its member routine, so that the registration below can be one table
// and one loop.
struct StatementRoutine {
  TQLXOperationId Id;
  TQLXExprParser::TQLXGrammarRoutine Routine;
};

}  // namespace

// Writes only the slots of the ids listed here and leaves the rest of statementHandlers_ as it
// was. The routines share one signature, which is why several of them take a flags argument and
// ignore it.
void TQLXExprParser::RegisterDefinitionHandlers() {
  using P = TQLXExprParser;
  const StatementRoutine routines[] = {
      {sqAlter, &P::ParseAlterStatement},         {sqBackup, &P::ParseBackupStatement},
      {sqCompare, &P::ParseCompareStatement},     {sqCopy, &P::ParseCopyStatement},
      {sqCreate, &P::ParseCreateStatement},       {sqDelete, &P::ParseDeleteStatement},
      {sqDisable, &P::ParseDisableStatement},     {sqDisconnect, &P::ParseDisconnectStatement},
      {sqDrop, &P::ParseDropStatement},           {sqEmpty, &P::ParseEmptyStatement},
      {sqEnable, &P::ParseEnableStatement},       {sqExport, &P::ParseExportStatement},
      {sqGrant, &P::ParseGrantStatement},         {sqImport, &P::ParseImportStatement},
      {sqInsert, &P::ParseInsertStatement},       {sqLoad, &P::ParseLoadStatement},
      {sqMigrate, &P::ParseMigrateStatement},     {sqOptimize, &P::ParseOptimizeStatement},
      {sqPublish, &P::ParsePublishStatement},     {sqRemove, &P::ParseRemoveStatement},
      {sqRename, &P::ParseRenameStatement},       {sqRepair, &P::ParseRepairStatement},
      {sqReset, &P::ParseResetStatement},         {sqRestore, &P::ParseRestoreStatement},
      {sqRevoke, &P::ParseRevokeStatement},       {sqSave, &P::ParseSaveStatement},
      {sqSelect, &P::ParseSelectStatement},       {sqSet, &P::ParseSetStatement},
      {sqUnpublish, &P::ParseUnpublishStatement}, {sqUpdate, &P::ParseUpdateStatement},
      {sqVerify, &P::ParseVerifyStatement}};
  // Slots count from FirstStatementId, so that id itself lands in slot 0. Each id in the table
  // above must be at or after it, or the index would fall outside the array.
  for (const StatementRoutine& entry : routines)
    statementHandlers_[entry.Id - FirstStatementId] = entry.Routine;
}

// ----- Shared pieces -----------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseTablesList(const std::string& databaseName) {
  // Null means that the clause was not written. ParseBackupStatement and ParseRestoreStatement
  // rely on this to decide whether ONLY is permitted later, so an empty list must not be returned
  // in its place.
  if (!AcceptKeyword("TABLES")) return nullptr;
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  std::vector<TQLXExprTokenPtr> tables;
  // At least one table must follow the keyword, and a trailing comma demands another. The database
  // name goes along with each table, since the tables belong to the database named earlier in the
  // statement.
  do {
    tables.push_back(ParseStatementTableName(pfNone, databaseName));
  } while (AcceptSymbol(','));
  MoveItems(*list, tables);
  return list;
}

// Unlike ParseTablesList, this returns an empty list when its keyword is absent, so callers can
// walk the result without a null test. Each written parameter becomes a small list with the name
// on the left and the value on the right.
TQLXExprTokenPtr TQLXExprParser::ParseUsingParameters() {
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  if (!AcceptKeyword("USING")) return list;
  std::vector<TQLXExprTokenPtr> pairs;
  do {
    TQLXExprTokenPtr pair = NewNode(nkList, opNone);
    pair->SetLeft(ParseParameterName());
    ExpectSymbol('=');
    pair->SetRight(ParseValue());
    pairs.push_back(std::move(pair));
  } while (AcceptSymbol(','));
  MoveItems(*list, pairs);
  return list;
}

// ----- Queries and data manipulation ---------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseSelectStatement(TQLXParseFlags flags) {
  // Queries are permitted by the caller's flags; without pfQueries the statement is refused before
  // any of it is read.
  if (!flags.Has(pfQueries)) InvalidError("query expression not allowed");
  return ParseQuery(flags);
}

// Starts the item layout that INSERT, UPDATE and DELETE share, with two empty lists at 0 and 1.
// The callers then add columns or targets at 2, rows or values at 3, a source query at 4, a null
// at 5 and the FROM list at 6; UPDATE and DELETE put the condition at 7. Items are found by
// position, so an unused place must be filled with null or an empty list.
TQLXExprTokenPtr TQLXExprParser::NewDmlQuery() const {
  TQLXExprTokenPtr query = NewNode(nkQuery, opNone);
  query->AddItem(NewNode(nkList, opNone));
  query->AddItem(NewNode(nkList, opNone));
  return query;
}

// Wraps the one target table in a list, so that it has the shape of a FROM clause. The null and
// the two empty lists fill the table node's further places. INSERT passes false for correlation,
// so a word after its table name is not taken as an alias.
TQLXExprTokenPtr TQLXExprParser::ParseDmlTarget(TQLXParseFlags flags, bool correlation) {
  TQLXExprTokenPtr from = NewNode(nkList, opNone);
  TQLXExprTokenPtr table = ParseTableName(flags);
  table->AddItem(nullptr);
  table->AddItem(NewNode(nkList, opNone));
  table->AddItem(NewNode(nkList, opNone));
  if (correlation) ParseCorrelationName(*table, false);
  from->AddItem(std::move(table));
  return from;
}

// The text names the table first, but the tree wants it last. The target is therefore parsed into
// a local and added to the query only after the columns, rows and source.
TQLXExprTokenPtr TQLXExprParser::ParseInsertStatement(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqInsert);
  NextToken();
  ExpectKeyword("INTO");
  TQLXExprTokenPtr query = NewDmlQuery();
  TQLXExprTokenPtr from = ParseDmlTarget(flags, false);
  // A parenthesis after the table always opens the column list.
  TQLXExprTokenPtr columns = NewNode(nkList, opNone);
  if (AcceptSymbol('(')) {
    std::vector<TQLXExprTokenPtr> references;
    // The list cannot be empty: once the parenthesis is open, at least one column name is
    // required.
    do {
      if (!IsIdentifier()) ExpectedError("column name");
      references.push_back(ParseColumnReference(pfQualifiedNames));
    } while (AcceptSymbol(','));
    ExpectSymbol(')');
    MoveItems(*columns, references);
  }
  query->AddItem(std::move(columns));
  // Added before it is known which source follows, so the place exists in both forms. With VALUES
  // the rows are moved in through this pointer; with a query the list stays empty.
  TQLXExprToken* rows = query->AddItem(NewNode(nkList, opNone));
  if (AcceptKeyword("VALUES")) {
    std::vector<TQLXExprTokenPtr> values;
    do {
      // pfRowValueList makes even a single value a row: VALUES (1), (2) gives two rows of one item
      // each, not two plain constants.
      values.push_back(ParsePrimary(flags | pfRowValues | pfRowValueList | pfParameters));
    } while (AcceptSymbol(','));
    MoveItems(*rows, values);
    query->AddItem(nullptr);
  } else if (IsSymbol('(') || IsKeyword("SELECT")) {
    // Since a parenthesis right after the table opens the column list, a parenthesized query can
    // get here only when a column list came before it: INSERT INTO t (a) (SELECT ...).
    const bool parenthesized = AcceptSymbol('(');
    // An INTO clause is not permitted in the source query, so its flag is taken away. The query
    // fills place 4, which the VALUES branch fills with null.
    TQLXExprToken* source = query->AddItem(ParseQuery(flags.Without(pfInto)));
    if (parenthesized) {
      ExpectSymbol(')');
      source->Parenthesized = true;
    }
  } else {
    ExpectedError("VALUES, SELECT");
  }
  query->AddItem(nullptr);
  query->AddItem(std::move(from));
  statement->AddItem(std::move(query));
  return statement;
}

// Keeps two parallel lists: SET a = 1, b = 2 gives the targets a, b and the values 1, 2, and item
// n of one belongs to item n of the other. Both are pushed once in each round of the loop, which
// keeps their lengths equal.
TQLXExprTokenPtr TQLXExprParser::ParseUpdateStatement(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqUpdate);
  NextToken();
  TQLXExprTokenPtr query = NewDmlQuery();
  TQLXExprTokenPtr from = ParseDmlTarget(flags, true);
  ExpectKeyword("SET");
  std::vector<TQLXExprTokenPtr> targets;
  std::vector<TQLXExprTokenPtr> values;
  do {
    // The target is read as a primary so that parsing stops at the equals sign; a full expression
    // would swallow a = 1 as a comparison. With pfRowValues a target may also be a row, as in (a,
    // b) = (1, 2).
    targets.push_back(ParsePrimary(pfRowValues | pfQualifiedNames));
    ExpectSymbol('=');
    // The value may be any expression, so SET a = b = c assigns to a the Boolean result of b = c.
    values.push_back(ParseDisjunction(flags | pfRowValues | pfParameters));
  } while (AcceptSymbol(','));
  MoveItems(*query->AddItem(NewNode(nkList, opNone)), targets);
  MoveItems(*query->AddItem(NewNode(nkList, opNone)), values);
  // Places 4 and 5 are not used by UPDATE, but must be filled to keep the FROM list at 6.
  query->AddItem(nullptr);
  query->AddItem(nullptr);
  query->AddItem(std::move(from));
  if (IsKeyword("WHERE")) {
    // Created while WHERE is still the current token, because NewNode takes its position from
    // there. Moving on first would place the clause at its condition.
    TQLXExprTokenPtr where = NewNode(nkList, opNone);
    NextToken();
    where->AddItem(ParseWhereCondition(flags));
    query->AddItem(std::move(where));
  } else {
    query->AddItem(nullptr);
  }
  statement->AddItem(std::move(query));
  return statement;
}

// Covers two statements that share the verb: DELETE FROM builds a query, while DELETE FILE changes
// the operation and holds just a file name and a store name.
TQLXExprTokenPtr TQLXExprParser::ParseDeleteStatement(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqDelete);
  NextToken();
  if (AcceptKeyword("FILE")) {
    statement->Op = sqDeleteFile;
    statement->AddItem(ParseFileName());
    // The store is required here; DELETE FILE has no form without it.
    ExpectKeyword("FROM");
    ExpectKeyword("STORE");
    statement->AddItem(ParseStoreName());
    return statement;
  }
  if (!AcceptKeyword("FROM")) ExpectedError("FROM, FILE");
  TQLXExprTokenPtr query = NewDmlQuery();
  TQLXExprTokenPtr from = ParseDmlTarget(flags, true);
  // Fills places 2 to 5, which hold columns, rows and source in the other statements, so that FROM
  // lands at 6 as it does for INSERT and UPDATE.
  for (int i = 0; i < 4; ++i) query->AddItem(nullptr);
  query->AddItem(std::move(from));
  if (IsKeyword("WHERE")) {
    TQLXExprTokenPtr where = NewNode(nkList, opNone);
    NextToken();
    where->AddItem(ParseWhereCondition(flags));
    query->AddItem(std::move(where));
  } else {
    query->AddItem(nullptr);
  }
  statement->AddItem(std::move(query));
  return statement;
}

// ----- Table maintenance ---------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::BeginTableMaintenance(TQLXOperationId op, TQLXParseFlags flags) {
  // Common start of EMPTY, REPAIR, VERIFY and OPTIMIZE: the verb, the word TABLE and the table at
  // item 0. The node is made before the verb is passed, so it carries the verb's position. Callers
  // append their own options from item 1.
  TQLXExprTokenPtr statement = NewNode(nkStatement, op);
  NextToken();
  ExpectKeyword("TABLE");
  statement->AddItem(ParseDefinitionTableName(flags));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseEmptyStatement(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginTableMaintenance(sqEmpty, flags);
  statement->AddItem(ParseMarkerClause("IGNORE", {"CONSTRAINTS"}));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseRepairStatement(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginTableMaintenance(sqRepair, flags);
  // Both options may be given, but only in this order. STATISTICS written first leaves STRUCTURE
  // ONLY unread.
  statement->AddItem(ParseMarkerClause("STRUCTURE", {"ONLY"}));
  statement->AddItem(AcceptKeyword("STATISTICS") ? NewMarker() : nullptr);
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseVerifyStatement(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginTableMaintenance(sqVerify, flags);
  statement->AddItem(ParseMarkerClause("STRUCTURE", {"ONLY"}));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseOptimizeStatement(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginTableMaintenance(sqOptimize, flags);
  // The index is optional, and item 1 is null when USING is not written.
  statement->AddItem(AcceptKeyword("USING") ? ParseIndexName() : nullptr);
  return statement;
}

// ----- Import and export ---------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseTransferStatement(TQLXOperationId op, TQLXParseFlags flags) {
  // Import and export differ in two words: FROM against TO before the file, and USE HEADERS
  // against INCLUDE HEADERS. Everything else, including the order of the items, is shared, so a
  // change to one affects the other.
  const bool import = op == sqImport;
  TQLXExprTokenPtr statement = NewNode(nkStatement, op);
  NextToken();
  ExpectKeyword("TABLE");
  statement->AddItem(ParseStatementTableName(flags, std::string()));
  ExpectKeyword(import ? "FROM" : "TO");
  statement->AddItem(ParseFileName());
  statement->AddItem(ParseInStore());
  if (AcceptSymbol('(')) {
    TQLXExprTokenPtr columns = NewNode(nkList, opNone);
    std::vector<TQLXExprTokenPtr> names;
    do {
      names.push_back(ParseColumnName());
    } while (AcceptSymbol(','));
    ExpectSymbol(')');
    MoveItems(*columns, names);
    statement->AddItem(std::move(columns));
  } else {
    // Null tells that no column list was written. An empty pair of parentheses cannot produce it,
    // since a column name is demanded after the opening one.
    statement->AddItem(nullptr);
  }
  if (AcceptKeyword("FORMAT")) {
    // Option 1 marks XML. DELIMITED is the default and only gets read past, so Option then keeps
    // the 0 that the delimiter test below looks for.
    if (AcceptKeyword("XML"))
      statement->Option = 1;
    else if (!AcceptKeyword("DELIMITED"))
      ExpectedError("DELIMITED, XML");
  }
  TQLXExprTokenPtr encoding = NewNode(nkList, opNone);
  // -1 stands for AUTO and also for a missing ENCODING clause; ANSI is 0 and UNICODE is 1. The
  // node is added in each case, so readers need no null test.
  encoding->Option = -1;
  if (AcceptKeyword("ENCODING")) {
    if (AcceptKeyword("ANSI"))
      encoding->Option = 0;
    else if (AcceptKeyword("UNICODE"))
      encoding->Option = 1;
    else if (!AcceptKeyword("AUTO"))
      ExpectedError("AUTO, ANSI, UNICODE");
  }
  statement->AddItem(std::move(encoding));
  // An XML file has no delimiter: the word is then not read at all.
  statement->AddItem(statement->Option == 0 ? ParseValueClause("DELIMITER", {"CHAR"}) : nullptr);
  statement->AddItem(ParseValueClause("QUOTE", {"CHAR"}));
  ParseCastFormat(*statement);
  statement->AddItem(ParseMarkerClause(import ? "USE" : "INCLUDE", {"HEADERS"}));
  // Takes a sign and one primary, not a whole sum: MAX ROWS 10 + 5 stops after the 10, while MAX
  // ROWS (10 + 5) is read in full.
  statement->AddItem(AcceptClause("MAX", {"ROWS"}) ? ParseUnary(pfNone) : nullptr);
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseImportStatement(TQLXParseFlags flags) {
  return ParseTransferStatement(sqImport, flags);
}

TQLXExprTokenPtr TQLXExprParser::ParseExportStatement(TQLXParseFlags flags) {
  return ParseTransferStatement(sqExport, flags);
}

// ----- Triggers and jobs on and off ------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseEnableOrDisable(TQLXOperationId op) {
  // Option tells triggers from jobs, and a null first item stands for the plural form, in which no
  // name is given. Both trigger forms still need ON and a table; the job forms have no further
  // clause.
  TQLXExprTokenPtr statement = NewNode(nkStatement, op);
  NextToken();
  if (IsKeyword("TRIGGER") || IsKeyword("TRIGGERS")) {
    // Singular or plural must be noted before NextToken moves past the word.
    const bool one = IsKeyword("TRIGGER");
    NextToken();
    statement->Option = okTrigger;
    statement->AddItem(one ? ParseTriggerName() : nullptr);
    statement->AddItem(nullptr);
    ExpectKeyword("ON");
    statement->AddItem(ParseStatementTableName(pfNone, std::string()));
  } else if (AcceptKeyword("JOB")) {
    statement->Option = okJob;
    statement->AddItem(ParseJobName());
  } else if (AcceptKeyword("JOBS")) {
    statement->Option = okJob;
    statement->AddItem(nullptr);
  } else {
    ExpectedError("TRIGGER, TRIGGERS, JOB, JOBS");
  }
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseEnableStatement(TQLXParseFlags) {
  return ParseEnableOrDisable(sqEnable);
}

TQLXExprTokenPtr TQLXExprParser::ParseDisableStatement(TQLXParseFlags) {
  return ParseEnableOrDisable(sqDisable);
}

// ----- Configuration SET statements -------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseSetStatement(TQLXParseFlags) {
  // The node starts as sqSet and gets its real operation once the next words are known. Three of
  // the settings differ only in that operation, so they are sorted out first and then share one
  // reading of STORE TO and a store name.
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqSet);
  NextToken();
  TQLXOperationId op = opNone;
  if (AcceptKeyword("BACKUPS"))
    op = sqSetBackupsStore;
  else if (AcceptKeyword("FILES"))
    op = sqSetFilesStore;
  else if (AcceptKeyword("UPDATES"))
    op = sqSetUpdatesStore;
  if (op != opNone) {
    statement->Op = op;
    ExpectKeyword("STORE");
    ExpectKeyword("TO");
    statement->AddItem(ParseStoreName());
  } else if (AcceptKeyword("MIGRATOR")) {
    statement->Op = sqSetMigrator;
    ExpectKeyword("TO");
    statement->AddItem(ParseMigratorName());
    statement->AddItem(ParseUsingParameters());
  } else if (AcceptKeyword("INFORMATION")) {
    statement->Op = sqSetInformationCollate;
    ExpectKeyword("COLLATE");
    ExpectKeyword("TO");
    // The name may be left out after TO; the item is then null rather than an error.
    statement->AddItem(IsIdentifier() ? ParseCollationName() : nullptr);
  } else {
    ExpectedError("BACKUPS, FILES, UPDATES");
  }
  return statement;
}

// ----- Backup, restore, comparison, migration ---------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseBackupStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqBackup);
  NextToken();
  ExpectKeyword("DATABASE");
  // The reference points into the name node that the statement now owns. It stays good while
  // further items are added, because these are separate nodes and the name node itself does not
  // move.
  const std::string& database = statement->AddItem(ParseDatabaseName())->Name;
  ExpectKeyword("AS");
  statement->AddItem(ParseBackupName());
  ExpectKeyword("TO");
  ExpectKeyword("STORE");
  statement->AddItem(ParseStoreName());
  // Whether tables were listed is remembered here because ParseIncludeCatalog needs it several
  // clauses later, to refuse ONLY.
  const bool tables = statement->AddItem(ParseTablesList(database)) != nullptr;
  statement->AddItem(ParseOptionalValue("DESCRIPTION"));
  statement->AddItem(ParseOptionalValue("COMPRESSION"));
  ParseIncludeCatalog(*statement, tables);
  // The optional clauses are tried once each and in this order. A clause written out of turn is
  // not picked up afterwards.
  statement->AddItem(AcceptClause("EXCLUDE", {"PUBLISHED", "UPDATES"}) ? NewTrueConstant()
                                                                       : nullptr);
  return statement;
}

// Adds exactly two items whichever way it returns, so the items that the callers add next keep
// their places. The result tells whether INCLUDE CATALOG was written; backup ignores it, while
// restore uses it to decide if RESET may follow.
bool TQLXExprParser::ParseIncludeCatalog(TQLXExprToken& statement, bool tables) {
  if (!AcceptClause("INCLUDE", {"CATALOG"})) {
    statement.AddItem(nullptr);
    statement.AddItem(nullptr);
    return false;
  }
  statement.AddItem(NewTrueConstant());
  // A table list asks for part of the data and ONLY for none of it, so the two together are
  // refused instead of one silently winning.
  if (tables && IsKeyword("ONLY"))
    InvalidError("the ONLY clause can only be specified when the TABLES clause is not specified");
  statement.AddItem(AcceptKeyword("ONLY") ? NewTrueConstant() : nullptr);
  return true;
}

TQLXExprTokenPtr TQLXExprParser::ParseRestoreStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqRestore);
  NextToken();
  ExpectKeyword("DATABASE");
  const std::string& database = statement->AddItem(ParseDatabaseName())->Name;
  ExpectKeyword("FROM");
  statement->AddItem(ParseBackupName());
  statement->AddItem(ParseInStore());
  const bool tables = statement->AddItem(ParseTablesList(database)) != nullptr;
  // RESET PUBLISHED TABLES belongs to INCLUDE CATALOG.
  const bool catalog = ParseIncludeCatalog(*statement, tables);
  // The test of catalog comes first, so without INCLUDE CATALOG the word RESET is not consumed and
  // remains the current token. The item is added either way, null when the clause is absent.
  statement->AddItem(catalog && AcceptClause("RESET", {"PUBLISHED", "TABLES"}) ? NewTrueConstant()
                                                                               : nullptr);
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseCompareStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqCompare);
  NextToken();
  ExpectKeyword("DATABASE");
  // The order of the two databases matters: item 0 is the one before TO, item 1 the one after it.
  statement->AddItem(ParseDatabaseName());
  ExpectKeyword("TO");
  statement->AddItem(ParseDatabaseName());
  statement->AddItem(ParseValueClause("STATEMENT", {"TERM", "CHAR"}));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseMigrateStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqMigrate);
  NextToken();
  ExpectKeyword("DATABASE");
  ExpectKeyword("FROM");
  statement->AddItem(ParseMigratorName());
  statement->AddItem(ParseUsingParameters());
  // Only WITH DATA yields a marker. WITH NO DATA and a missing WITH clause both give null, so the
  // tree does not tell these two apart.
  if (AcceptKeyword("WITH")) {
    if (AcceptKeyword("NO")) {
      ExpectKeyword("DATA");
      statement->AddItem(nullptr);
    } else {
      ExpectKeyword("DATA");
      statement->AddItem(NewMarker());
    }
  } else {
    statement->AddItem(nullptr);
  }
  return statement;
}

// ----- Server sessions -----------------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseDisconnectStatement(TQLXParseFlags) {
  // Has the same shape as ParseRemoveStatement, with the session value as the single item; the
  // operation alone separates them.
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqDisconnect);
  NextToken();
  ExpectKeyword("SERVER");
  ExpectKeyword("SESSION");
  statement->AddItem(ParseValue());
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseRemoveStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqRemove);
  NextToken();
  ExpectKeyword("SERVER");
  ExpectKeyword("SESSION");
  statement->AddItem(ParseValue());
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseResetStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqReset);
  NextToken();
  if (AcceptKeyword("SERVER")) {
    ExpectKeyword("SESSION");
    ExpectKeyword("STATISTICS");
    // Option must be set along with the item, since it tells whether item 0 is a session value or
    // a job name.
    statement->Option = okServerSessionStatistics;
    statement->AddItem(ParseValue());
  } else if (AcceptKeyword("JOB")) {
    statement->Option = okJob;
    statement->AddItem(ParseJobName());
  } else {
    ExpectedError("SERVER SESSION STATISTICS, JOB");
  }
  return statement;
}

// ----- Privileges ----------------------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseGrantOrRevoke(bool grant) {
  // Starts out as the role form and switches to the privilege form once a known privilege word is
  // seen. Item 0 is what is given or taken; the role form then has the users at 1, the privilege
  // form the object at 1 and the grantees at 2.
  TQLXExprTokenPtr statement = NewNode(nkStatement, grant ? sqGrantRoles : sqRevokeRoles);
  NextToken();
  const std::string_view direction = grant ? "TO" : "FROM";
  bool privileges = false;
  // This only looks at the current token and consumes nothing, so whichever branch is chosen still
  // reads the list from its first word.
  for (std::string_view word : kPrivilegeStarts) privileges = privileges || IsKeyword(word);
  if (!privileges) {
    statement->AddItem(ParseNameList(&TQLXExprParser::ParseRoleName));
    ExpectKeyword(direction);
    statement->AddItem(ParseNameList(&TQLXExprParser::ParseUserName));
    return statement;
  }
  statement->Op = grant ? sqGrantPrivileges : sqRevokePrivileges;
  if (IsKeyword("ALL")) {
    // ALL PRIVILEGES is wrapped in a list of one privilege node, the same shape as a written list,
    // so readers of item 0 need no separate case for it.
    TQLXExprTokenPtr list = NewNode(nkList, opNone);
    TQLXExprTokenPtr all = NewNode(nkPrivilege, opNone);
    all->Name = "ALL";
    NextToken();
    ExpectKeyword("PRIVILEGES");
    list->AddItem(std::move(all));
    statement->AddItem(std::move(list));
  } else {
    statement->AddItem(ParseNameList(&TQLXExprParser::ParsePrivilege));
  }
  ExpectKeyword("ON");
  if (AcceptKeyword("DATABASE"))
    statement->AddItem(ParseDatabaseName());
  else if (AcceptKeyword("STORE"))
    statement->AddItem(ParseStoreName());
  else if (AcceptKeyword("TABLE"))
    statement->AddItem(ParseDefinitionTableName(pfNone));
  else if (AcceptKeyword("VIEW"))
    statement->AddItem(ParseViewName());
  else if (AcceptKeyword("PROCEDURE"))
    statement->AddItem(ParseProcedureName());
  else if (AcceptKeyword("FUNCTION"))
    statement->AddItem(ParseFunctionName());
  else
    ExpectedError("DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
  ExpectKeyword(direction);
  statement->AddItem(ParseNameList(&TQLXExprParser::ParseGranteeName));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseGrantStatement(TQLXParseFlags) {
  return ParseGrantOrRevoke(true);
}

TQLXExprTokenPtr TQLXExprParser::ParseRevokeStatement(TQLXParseFlags) {
  return ParseGrantOrRevoke(false);
}

// ----- Publishing and update files -------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParsePublishStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqPublish);
  NextToken();
  ExpectKeyword("DATABASE");
  const std::string& database = statement->AddItem(ParseDatabaseName())->Name;
  statement->AddItem(ParseTablesList(database));
  // A null item means that BY was not written. BY COLUMN gives a list node with Option untouched,
  // BY ROW the same node with Option 1.
  if (AcceptKeyword("BY")) {
    TQLXExprTokenPtr by = NewNode(nkList, opNone);
    if (AcceptKeyword("ROW"))
      by->Option = 1;
    else if (!AcceptKeyword("COLUMN"))
      ExpectedError("COLUMN, ROW");
    statement->AddItem(std::move(by));
  } else {
    statement->AddItem(nullptr);
  }
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseUnpublishStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqUnpublish);
  NextToken();
  ExpectKeyword("DATABASE");
  const std::string& database = statement->AddItem(ParseDatabaseName())->Name;
  // The table list may be null here as in ParsePublishStatement, but there is no BY clause to take
  // back.
  statement->AddItem(ParseTablesList(database));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseSaveStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqSave);
  NextToken();
  ExpectKeyword("UPDATES");
  ExpectKeyword("FOR");
  ExpectKeyword("DATABASE");
  const std::string& database = statement->AddItem(ParseDatabaseName())->Name;
  ExpectKeyword("AS");
  statement->AddItem(ParseUpdatesName());
  ExpectKeyword("TO");
  ExpectKeyword("STORE");
  statement->AddItem(ParseStoreName());
  statement->AddItem(ParseTablesList(database));
  statement->AddItem(ParseOptionalValue("DESCRIPTION"));
  statement->AddItem(ParseOptionalValue("COMPRESSION"));
  // Comes last: IF NOT EMPTY is recognized only after the description and the compression have
  // been tried.
  statement->AddItem(ParseMarkerClause("IF", {"NOT", "EMPTY"}));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseLoadStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqLoad);
  NextToken();
  ExpectKeyword("UPDATES");
  ExpectKeyword("FOR");
  ExpectKeyword("DATABASE");
  const std::string& database = statement->AddItem(ParseDatabaseName())->Name;
  ExpectKeyword("FROM");
  statement->AddItem(ParseUpdatesName());
  statement->AddItem(ParseInStore());
  statement->AddItem(ParseTablesList(database));
  // IGNORE MISSING UPDATES must come before DISABLE TRIGGERS. In the reverse order the IGNORE
  // words stay unread.
  statement->AddItem(ParseMarkerClause("IGNORE", {"MISSING", "UPDATES"}));
  statement->AddItem(ParseMarkerClause("DISABLE", {"TRIGGERS"}));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseCopyStatement(TQLXParseFlags) {
  TQLXExprTokenPtr statement = NewNode(nkStatement, sqCopy);
  NextToken();
  ExpectKeyword("FILE");
  statement->AddItem(ParseFileName());
  statement->AddItem(ParseInStore());
  ExpectKeyword("TO");
  statement->AddItem(ParseFileName());
  // Source and target each have a file and a store, in items 0 and 1 and items 2 and 3. The target
  // store may be omitted, which leaves item 3 null.
  statement->AddItem(AcceptClause("IN", {"STORE"}) ? ParseStoreName() : nullptr);
  return statement;
}

}  // namespace qlx
