// The word tables and their lookups. The order and uniqueness the lookups
// and the id numbering rely on are checked when this file compiles.
#include "qlxvocab.h"

#include <algorithm>
#include <iterator>

#include "qlxstring.h"

namespace qlx {

// The word tables hold ASCII words only, so upper-casing A-Z compares them
// exactly as the run-time lookup compares a token with a table word.
namespace {

// Folds one letter without the C library, so that it can run inside static_assert and does not
// depend on the locale. In ASCII a lower-case letter is 32 above its capital, so 'a' (97) becomes
// 'A' (65). Digits, the underscore, the space and bytes above 127 pass through unchanged.
constexpr char UpCaseAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Three-way comparison that ignores ASCII case: negative, zero or positive as a sorts before,
// equal to or after b. It exists beside CompareTextIgnoreCase because the order checks need a
// constexpr function. The two must order words alike, or a table could pass its check and still be
// searched wrongly.
constexpr int CompareWords(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The unsigned cast makes the order the same whether plain char is signed or not; with a
    // signed char, bytes above 127 would sort before the letters.
    const auto x = static_cast<unsigned char>(UpCaseAscii(a[i]));
    const auto y = static_cast<unsigned char>(UpCaseAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one word is a prefix of the other, the shorter sorts first, so ATAN comes before ATAN2
  // and LOG before LOG10.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Compares each word with its predecessor, which is enough because the ordering is transitive. A
// table of zero or one word passes.
template <size_t N>
constexpr bool StrictlyAscending(const std::array<std::string_view, N>& words) {
  for (size_t i = 1; i < N; ++i) {
    // Equality fails as well as wrong order, so a duplicate word stops the build. An array
    // declared larger than its word list fails too: the unfilled tail holds empty views, and an
    // empty view sorts before the last real word.
    if (CompareWords(words[i - 1], words[i]) >= 0) return false;
  }
  return true;
}

}  // namespace

// clang-format off
constexpr std::array<std::string_view, 279> SQLKeywords = {
    "ABORT", "ABSOLUTE", "ACTION", "ADD", "ADDRESS", "AFTER", "ALL", "ALTER", "ALWAYS", "AND",
    "ANSI", "ANY", "ARRAY", "AS", "ASENSITIVE", "AT", "ATTRIBUTES", "AUTO", "BACKUP", "BACKUPS",
    "BEFORE", "BEGIN", "BETWEEN", "BLOCK", "BOTH", "BUFFER", "BY", "CALL", "CARDINALITY", "CASCADE",
    "CASE", "CATALOG", "CATEGORY", "CHECK", "CLOSE", "CODE", "COLLATE", "COLUMN", "COMMIT",
    "COMPARE", "COMPRESSION", "COMPUTED", "CONSTRAINT", "CONSTRAINTS", "CONTAIN", "CONTAINS",
    "CONTENTS", "COPY", "CREATE", "CURSOR", "CURSOR_SENSITIVITY", "DAILY", "DATA", "DATABASE",
    "DATE", "DAYS", "DECLARE", "DEFAULT", "DEFAULTS", "DELETE", "DELIMITED", "DELIMITER", "DESC",
    "DESCENDING", "DESCRIPTION", "DISABLE", "DISCONNECT", "DISTINCT", "DO", "DOES", "DROP", "ELSE",
    "ELSEIF", "EMPTY", "ENABLE", "ENCODING", "ENCRYPTED", "ENCRYPTION", "END", "ERROR", "ESCAPE",
    "EVERY", "EXCEPT", "EXCEPTION", "EXCLUDE", "EXCLUDING", "EXECUTE", "EXPORT", "EXTERNAL",
    "FETCH", "FILE", "FILES", "FILTER", "FINALLY", "FIRST", "FLUSH", "FOR", "FOREIGN", "FORMAT",
    "FOURTH", "FROM", "FULL", "FUNCTION", "GENERATED", "GENERATOR", "GRANT", "GROUP", "HAVING",
    "HEADERS", "HOST", "HOURLY", "HOURS", "IDENTITY", "IF", "IGNORE", "IMMEDIATE", "IMPORT", "IN",
    "INCLUDE", "INCLUDING", "INCREMENT", "INDEX", "INDEXED", "INDEXES", "INFORMATION", "INNER",
    "INOUT", "INSENSITIVE", "INSERT", "INTERSECT", "INTO", "IS", "ITERATE", "JOB", "JOBS", "JOIN",
    "JOINOPTIMIZECOSTS", "KEEP", "KEY", "LAST", "LEADING", "LEAVE", "LEFT", "LENGTH", "LIKE",
    "LIST", "LITERAL", "LOAD", "LOCAL", "LOCK", "LOG", "LOOP", "MAINTAIN", "MEMORY", "MESSAGE",
    "MIGRATE", "MIGRATOR", "MINUTES", "MISSING", "MODULE", "MONTHLY", "MOVE", "NAME", "NEXT", "NO",
    "NOJOINOPTIMIZE", "NONE", "NOT", "NULLABLE", "OF", "ON", "ONCE", "ONLY", "OPEN", "OPTIMIZE",
    "OPTION", "OR", "ORDER", "ORDERED", "OUT", "OUTER", "PAGE", "PASSWORD", "PATH", "PM", "PORT",
    "PREPARE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PROGRESS", "PUBLISH", "PUBLISHED",
    "QUOTE", "RAISE", "RANGE", "READONLY", "READWRITE", "REDEFINE", "REFERENCES", "REFRESH",
    "RELATIVE", "REMOTE", "REMOVE", "RENAME", "REPAIR", "REPEAT", "RESET", "RESTART", "RESTORE",
    "RESTRICT", "RETRY", "RETURN", "RETURNS", "REVOKE", "RIGHT", "ROLE", "ROLLBACK", "ROW", "ROWS",
    "RUN", "SAVE", "SCRIPT", "SELECT", "SENSITIVE", "SERVER", "SERVICE", "SESSION", "SET",
    "SIGNATURE", "SIZE", "START", "STATEMENT", "STATISTICS", "STATUS", "STORE", "STRUCTURE",
    "TABLE", "TABLES", "TEMPORARY", "TERM", "TEXT", "THEN", "THIRD", "TIMEOUT", "TO", "TRAILING",
    "TRANSACTION", "TRIGGER", "TRIGGERS", "TYPE", "UNENCRYPTED", "UNICODE", "UNION", "UNIQUE",
    "UNPREPARE", "UNPUBLISH", "UNTIL", "UPDATE", "UPDATES", "USE", "USER", "USING", "UTC", "VALUES",
    "VERIFY", "VERSION", "VIEW", "WEEKLY", "WEEKS", "WHEN", "WHERE", "WHILE", "WITH", "WITHOUT",
    "WORD", "WORK", "XML"};

// Words that can open a statement, paired by position with StatementFirstWordIds. TABLE is the
// only one of them that does not also begin an entry in StatementNames. A new word goes in at its
// sorted place, with its id at the same index in the other array and both sizes raised.
constexpr std::array<std::string_view, 32> StatementFirstWords = {
    "ALTER", "BACKUP", "COMPARE", "COPY", "CREATE", "DELETE", "DISABLE", "DISCONNECT", "DROP",
    "EMPTY", "ENABLE", "EXPORT", "GRANT", "IMPORT", "INSERT", "LOAD", "MIGRATE", "OPTIMIZE",
    "PUBLISH", "REMOVE", "RENAME", "REPAIR", "RESET", "RESTORE", "REVOKE", "SAVE", "SELECT", "SET",
    "TABLE", "UNPUBLISH", "UPDATE", "VERIFY"};
// Entry i is the id of StatementFirstWords[i]. The order checks look at words only, so this
// pairing has to be kept by hand. Ids may repeat: SELECT at index 26 and TABLE at index 28 both
// give sqSelect.
constexpr std::array<TQLXOperationId, 32> StatementFirstWordIds = {
    sqAlter, sqBackup, sqCompare, sqCopy, sqCreate, sqDelete, sqDisable, sqDisconnect, sqDrop,
    sqEmpty, sqEnable, sqExport, sqGrant, sqImport, sqInsert, sqLoad, sqMigrate, sqOptimize,
    sqPublish, sqRemove, sqRename, sqRepair, sqReset, sqRestore, sqRevoke, sqSave, sqSelect, sqSet,
    sqSelect, sqUnpublish, sqUpdate, sqVerify};

// Words that open a procedural statement. DELETE, INSERT, SET and UPDATE are also in
// StatementFirstWords but carry different ids there, for example psDelete here and sqDelete there,
// so the caller's choice of lookup decides which one it gets.
constexpr std::array<std::string_view, 27> ProceduralWords = {
    "ABORT", "CALL", "CASE", "CLOSE", "COMMIT", "DECLARE", "DELETE", "EXECUTE", "FETCH", "IF",
    "INSERT", "ITERATE", "LEAVE", "LOOP", "OPEN", "PREPARE", "RAISE", "REFRESH", "REPEAT", "RETRY",
    "ROLLBACK", "SET", "START", "UNPREPARE", "UPDATE", "USE", "WHILE"};
// Parallel to ProceduralWords, index by index. START maps to psStartTransaction on the strength of
// that one word; the lookup does not see whether TRANSACTION follows.
constexpr std::array<TQLXOperationId, 27> ProceduralWordIds = {
    psAbort, psCall, psCase, psClose, psCommit, psDeclare, psDelete, psExecute, psFetch, psIf,
    psInsert, psIterate, psLeave, psLoop, psOpen, psPrepare, psRaise, psRefresh, psRepeat, psRetry,
    psRollback, psSet, psStartTransaction, psUnprepare, psUpdate, psUse, psWhile};

// Function names including their synonyms, each spelling being an entry of its own. Several are
// also in SQLKeywords, such as CASE, IF and LEFT, so a match here does not rule out a match there.
constexpr std::array<std::string_view, 88> FunctionNames = {
    "ABORTED", "ABS", "ACOS", "ALLTRIM", "ASIN", "ATAN", "ATAN2", "AVG", "BOF", "CARDINALITY",
    "CASE", "CAST", "CEIL", "CEILING", "CHARACTER_LENGTH", "CHAR_LENGTH", "COALESCE", "COLUMNCOUNT",
    "COLUMNNAME", "CONCAT", "COS", "COT", "COUNT", "CURRENT_COMPUTER", "CURRENT_DATABASE",
    "CURRENT_DATE", "CURRENT_GUID", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
    "CURRENT_VERSION", "DEGREES", "EOF", "ERRORCODE", "ERRORMSG", "EXISTS", "EXP", "EXTRACT",
    "FLOOR", "IF", "IFNULL", "INTRANSACTION", "LASTIDENTITY", "LCASE", "LEFT", "LENGTH", "LIST",
    "LN", "LOADINGUPDATES", "LOG", "LOG10", "LOWER", "LTRIM", "MAX", "MIN", "NULLIF", "OCCURS",
    "OPERATION", "PI", "POS", "POSITION", "POWER", "QUOTEDSTR", "RADIANS", "RAND", "REPEAT",
    "REPLACE", "RIGHT", "ROUND", "ROWCOUNT", "ROWSAFFECTED", "RTRIM", "RUNSUM", "SENSITIVE", "SIGN",
    "SIN", "SQRT", "STDDEV", "STMTRESULT", "SUBSTR", "SUBSTRING", "SUM", "TAN", "TRIM", "TRUNC",
    "TRUNCATE", "UCASE", "UPPER"};
// Parallel to FunctionNames. Synonyms share an id: CEIL and CEILING give fnCeiling, LCASE and
// LOWER give fnLower, and LENGTH, CHAR_LENGTH and CHARACTER_LENGTH give fnLength. LOG shares fnLn
// with LN, while LOG10 has its own id. Because of this an id cannot be turned back into the
// spelling that was used.
constexpr std::array<TQLXOperationId, 88> FunctionNameIds = {
    fnAborted, fnAbs, fnAcos, fnAllTrim, fnAsin, fnAtan, fnAtan2, fnAvg, fnBof, fnCardinality,
    fnCase, fnCast, fnCeiling, fnCeiling, fnLength, fnLength, fnCoalesce, fnColumnCount,
    fnColumnName, fnConcat, fnCos, fnCot, fnCount, fnCurrentComputer, fnCurrentDatabase,
    fnCurrentDate, fnCurrentGuid, fnCurrentTime, fnCurrentTimestamp, fnCurrentUser,
    fnCurrentVersion, fnDegrees, fnEof, fnErrorCode, fnErrorMsg, fnExists, fnExp, fnExtract,
    fnFloor, fnIf, fnIfNull, fnInTransaction, fnLastIdentity, fnLower, fnLeft, fnLength, fnList,
    fnLn, fnLoadingUpdates, fnLn, fnLog10, fnLower, fnLTrim, fnMax, fnMin, fnNullIf, fnOccurs,
    fnOperation, fnPi, fnPosition, fnPosition, fnPower, fnQuotedStr, fnRadians, fnRand, fnRepeat,
    fnReplace, fnRight, fnRound, fnRowCount, fnRowsAffected, fnRTrim, fnRunSum, fnSensitive, fnSign,
    fnSin, fnSqrt, fnStdDev, fnStmtResult, fnSubstring, fnSubstring, fnSum, fnTan, fnTrim, fnTrunc,
    fnTrunc, fnUpper, fnUpper};

// Full statement names with exactly one space between words. The space (32) takes part in the
// ordering and sorts below the letters and the underscore. There is no parallel id array for this
// table.
constexpr std::array<std::string_view, 65> StatementNames = {
    "ALTER DATABASE", "ALTER FUNCTION", "ALTER INDEX", "ALTER JOB", "ALTER MIGRATOR",
    "ALTER MODULE", "ALTER PROCEDURE", "ALTER ROLE", "ALTER STORE", "ALTER TABLE", "ALTER TEXT",
    "ALTER TRIGGER", "ALTER USER", "ALTER VIEW", "ALTER WORD", "BACKUP DATABASE",
    "COMPARE DATABASE", "COPY FILE", "CREATE", "DELETE", "DISABLE JOB", "DISABLE TRIGGER",
    "DISCONNECT SERVER SESSION", "DROP DATABASE", "DROP FUNCTION", "DROP INDEX", "DROP JOB",
    "DROP MIGRATOR", "DROP MODULE", "DROP PROCEDURE", "DROP ROLE", "DROP STORE", "DROP TABLE",
    "DROP TEXT", "DROP TRIGGER", "DROP USER", "DROP VIEW", "DROP WORD", "EMPTY TABLE", "ENABLE JOB",
    "ENABLE TRIGGER", "EXPORT TABLE", "GRANT", "IMPORT TABLE", "INSERT", "LOAD UPDATES",
    "MIGRATE DATABASE", "OPTIMIZE TABLE", "PUBLISH DATABASE", "REMOVE SERVER SESSION", "RENAME",
    "REPAIR TABLE", "RESET JOB", "RESET SERVER SESSION STATISTICS", "RESTORE DATABASE", "REVOKE",
    "SAVE UPDATES", "SELECT", "SET BACKUPS STORE", "SET FILES STORE", "SET INFORMATION STORE",
    "SET UPDATES STORE", "UNPUBLISH DATABASE", "UPDATE", "VERIFY TABLE"};

// Single words that occur in type names, including pieces of longer ones such as DOUBLE PRECISION,
// along with date and time units such as DAY and MSECOND. DATE is in SQLKeywords as well; words
// have to be unique within a table, not across tables.
constexpr std::array<std::string_view, 35> TypeWords = {
    "BIGINT", "BINARY", "BLOB", "BOOL", "BOOLEAN", "BYTE", "CHAR", "CHARACTER", "CLOB", "DATE",
    "DAY", "DECIMAL", "DOUBLE", "FLOAT", "GUID", "HOUR", "INT", "INTEGER", "INTERVAL", "LARGE",
    "MINUTE", "MONTH", "MSECOND", "NUMERIC", "OBJECT", "PRECISION", "SECOND", "SMALLINT", "TIME",
    "TIMESTAMP", "VARBYTE", "VARCHAR", "VARYING", "WEEK", "YEAR"};

// These three words are not in SQLKeywords, which has NULLABLE but not NULL.
constexpr std::array<std::string_view, 3> LiteralWords = {"FALSE", "NULL", "TRUE"};
// clang-format on

static_assert(StrictlyAscending(SQLKeywords));
static_assert(StrictlyAscending(StatementFirstWords));
static_assert(StrictlyAscending(StatementNames));
static_assert(StrictlyAscending(ProceduralWords));
static_assert(StrictlyAscending(FunctionNames));
static_assert(StrictlyAscending(TypeWords));
static_assert(StrictlyAscending(LiteralWords));
// Pins the direction of case folding. The words first differ at index 4, where 'A' is 65 and '_'
// is 95, so CHARACTER_LENGTH comes first. Folding to lower case would compare 'a' (97) with '_'
// (95) and reverse the two, which would break the binary search over FunctionNames.
static_assert(CompareWords("CHARACTER_LENGTH", "CHAR_LENGTH") < 0);
static_assert(CompareWords("COUNT", "CURRENT_COMPUTER") < 0);

namespace {

// Every named operation id, once. The numbering runs from 1 to 256 with 192
// the only gap, so the sorted list must be exactly that.
// clang-format off
constexpr TQLXOperationId AllOperationIds[] = {
    opAdd, opAnd, opDivide, opEqual, opGreaterOrEqual, opGreater, opLessOrEqual, opLess, opMod,
    opMultiply, opNotEqual, opNegate, opNot, opOr, opSubtract, opIntervalDifference, fnAborted,
    fnAbs, fnAcos, fnAsin, fnAtan, fnAtan2, fnAvg, fnBof, fnCardinality, fnCaseConditions,
    fnCaseResults, fnCast, fnCeiling, fnCoalesce, fnColumnCount, fnColumnName, fnConcat, fnCos,
    fnCot, fnCount, fnCurrentComputer, fnCurrentDatabase, fnCurrentDate, fnCurrentGuid,
    fnCurrentTime, fnCurrentTimestamp, fnCurrentUser, fnCurrentVersion, fnDegrees, fnEof,
    fnErrorCode, fnErrorMsg, fnExists, fnExp, fnExtract, fnExtractDay, fnExtractDayOfWeek,
    fnExtractDayOfYear, fnExtractHour, fnExtractMinute, fnExtractMonth, fnExtractMSecond,
    fnExtractSecond, fnExtractWeek, fnExtractYear, fnFloor, fnCase, fnIfNull, fnIf, fnInTransaction,
    fnLastIdentity, fnLeft, fnLength, fnList, fnLoadingUpdates, fnLn, fnLog10, fnLower, fnMax,
    fnMin, fnNullIf, fnOccurs, fnOperation, fnPi, fnPosition, fnPower, fnQuotedStr, fnRadians,
    fnRand, fnRepeat, fnReplace, fnRight, fnRound, fnRowCount, fnRowsAffected, fnRunSum,
    fnSensitive, fnSign, fnSin, fnSqrt, fnStdDev, fnStmtResult, fnSubstring, fnSum, fnSumSquare,
    fnTan, fnTrim, fnAllTrim, fnLTrim, fnRTrim, fnTrunc, fnUserFunction, fnUpper, opBetween,
    opContains, opContainsAny, opIn, opIsNotNull, opIsNull, opLike, opNotBetween, opNotContains,
    opNotContainsAny, opNotIn, opNotLike, clAll, clAscending, clCollate, clCorrelated, clCrossJoin,
    clDerivedTable, clDescending, clDistinct, clExcept, clExceptAll, clInnerJoin, clIntersect,
    clIntersectAll, clJoinOptimizeCosts, clLeftOuterJoin, clNoJoinOptimize, clRange,
    clRightOuterJoin, clUnion, clUnionAll, clSubquery, dfAfterAll, dfAfterDelete, dfAfterInsert,
    dfAfterLoadUpdate, dfAfterUpdate, dfBeforeAll, dfBeforeDelete, dfBeforeInsert,
    dfBeforeLoadUpdate, dfBeforeUpdate, dfCascade, dfCheck, dfComputed, dfDefault,
    dfGeneratedByDefault, dfDropDefault, dfErrorAll, dfErrorDelete, dfErrorInsert,
    dfErrorLoadUpdate, dfErrorUpdate, dfForeignKey, dfGeneratedExpression, dfGeneratedIdentity,
    dfIfConditions, dfIfBodies, dfIn, dfInOut, dfMoveTo, dfBeginBlock, dfOut, dfPrimaryKey,
    dfRestartWith, dfRestrict, dfResult, dfDescription, dfSetDefault, dfSetNull, dfUnique, psAbort,
    psCall, psCase, psClose, psCommit, psDeclare, psDelete, psExecute, psExecuteImmediate, psFetch,
    psIf, psInsert, psIterate, psLeave, psLoop, psOpen, psPrepare, psRaise, psRefresh, psRepeat,
    psRetry, psReturn, psRollback, psSet, psSetLogMessage, psSetProgress, psSetStatusMessage,
    psStartTransaction, psUnprepare, psUpdate, psUse, psWhile, sqAlter, sqBackup, sqSetBackupsStore,
    sqCompare, sqCopy, sqCreate, sqDelete, sqDeleteFile, sqDisable, sqDisconnect, sqDrop, sqEmpty,
    sqEnable, sqExport, sqSetFilesStore, sqGrant, sqGrantPrivileges, sqGrantRoles, sqImport,
    sqSetInformationCollate, sqInsert, sqLoad, sqMigrate, sqOptimize, sqPublish, sqRemove, sqRename,
    sqRenameFile, sqRepair, sqReset, sqRestore, sqRevoke, sqRevokePrivileges, sqRevokeRoles, sqSave,
    sqSelect, sqSet, sqSetMigrator, sqUnpublish, sqUpdate, sqSetUpdatesStore, sqVerify};
// clang-format on

constexpr bool OperationIdsUniqueAndComplete() {
  // Sized from the list itself, so adding an id there needs no second count. The sort works on
  // this copy because the list is constant and grouped by kind, not by value.
  std::array<TQLXOperationId, std::size(AllOperationIds)> sorted{};
  std::copy(std::begin(AllOperationIds), std::end(AllOperationIds), sorted.begin());
  std::sort(sorted.begin(), sorted.end());
  TQLXOperationId expected = 1;
  // Walks the sorted ids beside a counter that holds the only value allowed next. A duplicate such
  // as 5, 5 fails because 6 was expected, and a hole such as 5, 7 fails for the same reason.
  for (TQLXOperationId id : sorted) {
    // Steps over the gap before comparing, so 191 must be followed by 193, and an id given the
    // value 192 fails the check.
    if (expected == 192) ++expected;
    if (id != expected) return false;
    ++expected;
  }
  // Catches ids missing from the top end, which the loop cannot notice. After 256 the counter
  // stands at 257, so LastStatementId must be 256; if the list stopped at 255, the counter would
  // be 256 and the check would fail. The id type therefore has to hold 257.
  return expected == LastStatementId + 1;
}

}  // namespace

static_assert(OperationIdsUniqueAndComplete(), "operation ids must be unique, 1-256 without 192");
// The check above sees only the set of values, so two names could swap numbers and still pass.
// This fixes the numbers of these three names individually.
static_assert(dfIfConditions == 167 && dfIfBodies == 168 && dfDropDefault == 158);

// Binary search that ignores case and returns the id at the matching word's index, or opNone when
// there is no match. The words must be in ascending order. For TABLE in StatementFirstWords it
// probes 15 (LOAD), 23 (RESTORE), 27 (SET), 29 (UNPUBLISH) and then 28, where it finds sqSelect.
TQLXOperationId LookupWordId(std::span<const std::string_view> words,
                             std::span<const TQLXOperationId> ids, std::string_view value) {
  Int32 low = 0;
  // The bounds are signed because high can become -1: at once for an empty table, or when the
  // value sorts before the first word. With an unsigned type that would wrap to a huge index and
  // the loop would go on.
  Int32 high = static_cast<Int32>(words.size()) - 1;
  while (high >= low) {
    const Int32 middle = (low + high) / 2;
    const Int32 result = CompareTextIgnoreCase(words[middle], value);
    // A negative result means the table word sorts before the value, so the match can only lie in
    // the upper half.
    if (result < 0) {
      low = middle + 1;
    } else if (result > 0) {
      high = middle - 1;
    } else {
      // The spans carry their own lengths, so a word beyond the end of ids yields opNone instead
      // of an out-of-range read. The caller cannot tell that from a word that was not found.
      return static_cast<size_t>(middle) < ids.size() ? ids[middle] : opNone;
    }
  }
  return opNone;
}

// Accepts any letter case and any listed synonym, so "ucase" and "UPPER" both return fnUpper. A
// name outside the table, such as that of a user's own function, returns opNone.
TQLXOperationId FunctionIdOfWord(std::string_view value) {
  return LookupWordId(FunctionNames, FunctionNameIds, value);
}

// Classifies by the first word alone. SET returns sqSet whatever follows it, so more specific ids
// such as sqSetFilesStore never come from this lookup.
TQLXOperationId StatementIdOfWord(std::string_view value) {
  return LookupWordId(StatementFirstWords, StatementFirstWordIds, value);
}

// Likewise sees one word only: EXECUTE returns psExecute, and psExecuteImmediate is not in the id
// table, so it cannot be returned here.
TQLXOperationId ProceduralIdOfWord(std::string_view value) {
  return LookupWordId(ProceduralWords, ProceduralWordIds, value);
}

}  // namespace qlx
