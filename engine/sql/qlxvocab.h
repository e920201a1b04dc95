// The SQL dialect's vocabulary: the operation ids carried in a parse-tree
// node's Op, the node kinds, the parse flags every grammar routine takes, and
// the word tables with their lookups.
//
// The numbers are shared with the validater, the builder and the executors:
// an id never changes once given. All tables are constant and may be read by
// any number of threads at once.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "qlxtypes.h"

namespace qlx {

// ---------------------------------------------------------------------------
// Operation ids (a node's Op)
// ---------------------------------------------------------------------------
using TQLXOperationId = UInt16;

constexpr TQLXOperationId opNone = 0;

// Operators 1-16.
constexpr TQLXOperationId opAdd = 1;  // + and ||
constexpr TQLXOperationId opAnd = 2;
constexpr TQLXOperationId opDivide = 3;
constexpr TQLXOperationId opEqual = 4;
constexpr TQLXOperationId opGreaterOrEqual = 5;
constexpr TQLXOperationId opGreater = 6;
constexpr TQLXOperationId opLessOrEqual = 7;
constexpr TQLXOperationId opLess = 8;
constexpr TQLXOperationId opMod = 9;
constexpr TQLXOperationId opMultiply = 10;
constexpr TQLXOperationId opNotEqual = 11;
constexpr TQLXOperationId opNegate = 12;  // unary minus
constexpr TQLXOperationId opNot = 13;
constexpr TQLXOperationId opOr = 14;
constexpr TQLXOperationId opSubtract = 15;
// A parenthesised subtraction followed by an interval qualifier.
constexpr TQLXOperationId opIntervalDifference = 16;

// Built-in functions 17-109. Ids marked "no name" are made by the grammar or
// the validater and have no entry in FunctionNames.
constexpr TQLXOperationId fnAborted = 17;
constexpr TQLXOperationId fnAbs = 18;
constexpr TQLXOperationId fnAcos = 19;
constexpr TQLXOperationId fnAsin = 20;
constexpr TQLXOperationId fnAtan = 21;
constexpr TQLXOperationId fnAtan2 = 22;
constexpr TQLXOperationId fnAvg = 23;
constexpr TQLXOperationId fnBof = 24;
constexpr TQLXOperationId fnCardinality = 25;
constexpr TQLXOperationId fnCaseConditions = 26;  // WHEN-condition list of a CASE (no name)
constexpr TQLXOperationId fnCaseResults = 27;     // THEN-result list of a CASE (no name)
constexpr TQLXOperationId fnCast = 28;
constexpr TQLXOperationId fnCeiling = 29;
constexpr TQLXOperationId fnCoalesce = 30;
constexpr TQLXOperationId fnColumnCount = 31;
constexpr TQLXOperationId fnColumnName = 32;
constexpr TQLXOperationId fnConcat = 33;
constexpr TQLXOperationId fnCos = 34;
constexpr TQLXOperationId fnCot = 35;
constexpr TQLXOperationId fnCount = 36;
constexpr TQLXOperationId fnCurrentComputer = 37;
constexpr TQLXOperationId fnCurrentDatabase = 38;
constexpr TQLXOperationId fnCurrentDate = 39;
constexpr TQLXOperationId fnCurrentGuid = 40;
constexpr TQLXOperationId fnCurrentTime = 41;
constexpr TQLXOperationId fnCurrentTimestamp = 42;
constexpr TQLXOperationId fnCurrentUser = 43;
constexpr TQLXOperationId fnCurrentVersion = 44;
constexpr TQLXOperationId fnDegrees = 45;
constexpr TQLXOperationId fnEof = 46;
constexpr TQLXOperationId fnErrorCode = 47;
constexpr TQLXOperationId fnErrorMsg = 48;
constexpr TQLXOperationId fnExists = 49;
constexpr TQLXOperationId fnExp = 50;
constexpr TQLXOperationId fnExtract = 51;  // the name only; a call carries 52-61
constexpr TQLXOperationId fnExtractDay = 52;
constexpr TQLXOperationId fnExtractDayOfWeek = 53;
constexpr TQLXOperationId fnExtractDayOfYear = 54;
constexpr TQLXOperationId fnExtractHour = 55;
constexpr TQLXOperationId fnExtractMinute = 56;
constexpr TQLXOperationId fnExtractMonth = 57;
constexpr TQLXOperationId fnExtractMSecond = 58;
constexpr TQLXOperationId fnExtractSecond = 59;
constexpr TQLXOperationId fnExtractWeek = 60;
constexpr TQLXOperationId fnExtractYear = 61;
constexpr TQLXOperationId fnFloor = 62;
constexpr TQLXOperationId fnCase = 63;
constexpr TQLXOperationId fnIfNull = 64;
constexpr TQLXOperationId fnIf = 65;
constexpr TQLXOperationId fnInTransaction = 66;
constexpr TQLXOperationId fnLastIdentity = 67;
constexpr TQLXOperationId fnLeft = 68;
constexpr TQLXOperationId fnLength = 69;
constexpr TQLXOperationId fnList = 70;
constexpr TQLXOperationId fnLoadingUpdates = 71;
constexpr TQLXOperationId fnLn = 72;
constexpr TQLXOperationId fnLog10 = 73;
constexpr TQLXOperationId fnLower = 74;
constexpr TQLXOperationId fnMax = 75;
constexpr TQLXOperationId fnMin = 76;
constexpr TQLXOperationId fnNullIf = 77;
constexpr TQLXOperationId fnOccurs = 78;
constexpr TQLXOperationId fnOperation = 79;
constexpr TQLXOperationId fnPi = 80;
constexpr TQLXOperationId fnPosition = 81;
constexpr TQLXOperationId fnPower = 82;
constexpr TQLXOperationId fnQuotedStr = 83;
constexpr TQLXOperationId fnRadians = 84;
constexpr TQLXOperationId fnRand = 85;
constexpr TQLXOperationId fnRepeat = 86;
constexpr TQLXOperationId fnReplace = 87;
constexpr TQLXOperationId fnRight = 88;
constexpr TQLXOperationId fnRound = 89;
constexpr TQLXOperationId fnRowCount = 90;
constexpr TQLXOperationId fnRowsAffected = 91;
constexpr TQLXOperationId fnRunSum = 92;
constexpr TQLXOperationId fnSensitive = 93;
constexpr TQLXOperationId fnSign = 94;
constexpr TQLXOperationId fnSin = 95;
constexpr TQLXOperationId fnSqrt = 96;
constexpr TQLXOperationId fnStdDev = 97;
constexpr TQLXOperationId fnStmtResult = 98;
constexpr TQLXOperationId fnSubstring = 99;
constexpr TQLXOperationId fnSum = 100;
constexpr TQLXOperationId fnSumSquare = 101;  // aggregate made by the system only (no name)
constexpr TQLXOperationId fnTan = 102;
constexpr TQLXOperationId fnTrim = 103;
constexpr TQLXOperationId fnAllTrim = 104;  // also TRIM BOTH
constexpr TQLXOperationId fnLTrim = 105;    // also TRIM LEADING
constexpr TQLXOperationId fnRTrim = 106;    // also TRIM TRAILING
constexpr TQLXOperationId fnTrunc = 107;
constexpr TQLXOperationId fnUserFunction = 108;  // a user-defined function, named by Name (no name)
constexpr TQLXOperationId fnUpper = 109;

constexpr TQLXOperationId FirstFunctionId = fnAborted;
constexpr TQLXOperationId LastFunctionId = fnUpper;
constexpr Int32 FunctionIdCount = LastFunctionId - FirstFunctionId + 1;  // 93 handler slots

// Predicates 110-121, each with its negated twin: 110/117, 111/118, 112/119,
// 113/120, 115/114 (IS NULL / IS NOT NULL) and 116/121 (LIKE / NOT LIKE).
constexpr TQLXOperationId opBetween = 110;
constexpr TQLXOperationId opContains = 111;
constexpr TQLXOperationId opContainsAny = 112;
constexpr TQLXOperationId opIn = 113;
constexpr TQLXOperationId opIsNotNull = 114;
constexpr TQLXOperationId opIsNull = 115;
constexpr TQLXOperationId opLike = 116;
constexpr TQLXOperationId opNotBetween = 117;
constexpr TQLXOperationId opNotContains = 118;  // DOES NOT CONTAIN
constexpr TQLXOperationId opNotContainsAny = 119;
constexpr TQLXOperationId opNotIn = 120;
constexpr TQLXOperationId opNotLike = 121;

// Query clauses, joins, set operators and ordering 122-142.
constexpr TQLXOperationId clAll = 122;  // select list without DISTINCT
constexpr TQLXOperationId clAscending = 123;
constexpr TQLXOperationId clCollate = 124;
constexpr TQLXOperationId clCorrelated = 125;  // correlated subquery (set by validation)
constexpr TQLXOperationId clCrossJoin = 126;   // comma in a FROM list
constexpr TQLXOperationId clDerivedTable = 127;
constexpr TQLXOperationId clDescending = 128;
constexpr TQLXOperationId clDistinct = 129;
constexpr TQLXOperationId clExcept = 130;
constexpr TQLXOperationId clExceptAll = 131;
constexpr TQLXOperationId clInnerJoin = 132;
constexpr TQLXOperationId clIntersect = 133;
constexpr TQLXOperationId clIntersectAll = 134;
constexpr TQLXOperationId clJoinOptimizeCosts = 135;
constexpr TQLXOperationId clLeftOuterJoin = 136;
constexpr TQLXOperationId clNoJoinOptimize = 137;
constexpr TQLXOperationId clRange = 138;
constexpr TQLXOperationId clRightOuterJoin = 139;
constexpr TQLXOperationId clUnion = 140;
constexpr TQLXOperationId clUnionAll = 141;
constexpr TQLXOperationId clSubquery = 142;  // uncorrelated subquery in an expression

// Definition and option markers 143-181.
constexpr TQLXOperationId dfAfterAll = 143;
constexpr TQLXOperationId dfAfterDelete = 144;
constexpr TQLXOperationId dfAfterInsert = 145;
constexpr TQLXOperationId dfAfterLoadUpdate = 146;
constexpr TQLXOperationId dfAfterUpdate = 147;
constexpr TQLXOperationId dfBeforeAll = 148;
constexpr TQLXOperationId dfBeforeDelete = 149;
constexpr TQLXOperationId dfBeforeInsert = 150;
constexpr TQLXOperationId dfBeforeLoadUpdate = 151;
constexpr TQLXOperationId dfBeforeUpdate = 152;
constexpr TQLXOperationId dfCascade = 153;
constexpr TQLXOperationId dfCheck = 154;
constexpr TQLXOperationId dfComputed = 155;
constexpr TQLXOperationId dfDefault = 156;
constexpr TQLXOperationId dfGeneratedByDefault = 157;
constexpr TQLXOperationId dfDropDefault = 158;
constexpr TQLXOperationId dfErrorAll = 159;
constexpr TQLXOperationId dfErrorDelete = 160;
constexpr TQLXOperationId dfErrorInsert = 161;
constexpr TQLXOperationId dfErrorLoadUpdate = 162;
constexpr TQLXOperationId dfErrorUpdate = 163;
constexpr TQLXOperationId dfForeignKey = 164;
constexpr TQLXOperationId dfGeneratedExpression = 165;
constexpr TQLXOperationId dfGeneratedIdentity = 166;
constexpr TQLXOperationId dfIfConditions = 167;  // the WHEN/IF conditions of an IF or CASE
constexpr TQLXOperationId dfIfBodies = 168;      // the branch bodies of an IF or CASE
constexpr TQLXOperationId dfIn = 169;
constexpr TQLXOperationId dfInOut = 170;
constexpr TQLXOperationId dfMoveTo = 171;
constexpr TQLXOperationId dfBeginBlock = 172;
constexpr TQLXOperationId dfOut = 173;
constexpr TQLXOperationId dfPrimaryKey = 174;
constexpr TQLXOperationId dfRestartWith = 175;
constexpr TQLXOperationId dfRestrict = 176;
constexpr TQLXOperationId dfResult = 177;
constexpr TQLXOperationId dfDescription = 178;
constexpr TQLXOperationId dfSetDefault = 179;
constexpr TQLXOperationId dfSetNull = 180;
constexpr TQLXOperationId dfUnique = 181;

// Procedural statements 182-214 (192 is not used).
constexpr TQLXOperationId psAbort = 182;
constexpr TQLXOperationId psCall = 183;
constexpr TQLXOperationId psCase = 184;
constexpr TQLXOperationId psClose = 185;
constexpr TQLXOperationId psCommit = 186;
constexpr TQLXOperationId psDeclare = 187;
constexpr TQLXOperationId psDelete = 188;
constexpr TQLXOperationId psExecute = 189;
constexpr TQLXOperationId psExecuteImmediate = 190;
constexpr TQLXOperationId psFetch = 191;
constexpr TQLXOperationId psIf = 193;
constexpr TQLXOperationId psInsert = 194;
constexpr TQLXOperationId psIterate = 195;
constexpr TQLXOperationId psLeave = 196;
constexpr TQLXOperationId psLoop = 197;
constexpr TQLXOperationId psOpen = 198;
constexpr TQLXOperationId psPrepare = 199;
constexpr TQLXOperationId psRaise = 200;
constexpr TQLXOperationId psRefresh = 201;
constexpr TQLXOperationId psRepeat = 202;
constexpr TQLXOperationId psRetry = 203;
constexpr TQLXOperationId psReturn = 204;
constexpr TQLXOperationId psRollback = 205;
constexpr TQLXOperationId psSet = 206;
constexpr TQLXOperationId psSetLogMessage = 207;
constexpr TQLXOperationId psSetProgress = 208;
constexpr TQLXOperationId psSetStatusMessage = 209;
constexpr TQLXOperationId psStartTransaction = 210;
constexpr TQLXOperationId psUnprepare = 211;
constexpr TQLXOperationId psUpdate = 212;
constexpr TQLXOperationId psUse = 213;
constexpr TQLXOperationId psWhile = 214;

constexpr TQLXOperationId FirstProceduralId = psAbort;
constexpr TQLXOperationId LastProceduralId = psWhile;
constexpr Int32 ProceduralIdCount = LastProceduralId - FirstProceduralId + 1;  // 33 handler slots

// SQL statements 215-256. Ids without a first word are put on variant forms
// by the handler of the form that shares their first word.
constexpr TQLXOperationId sqAlter = 215;
constexpr TQLXOperationId sqBackup = 216;
constexpr TQLXOperationId sqSetBackupsStore = 217;
constexpr TQLXOperationId sqCompare = 218;
constexpr TQLXOperationId sqCopy = 219;
constexpr TQLXOperationId sqCreate = 220;
constexpr TQLXOperationId sqDelete = 221;
constexpr TQLXOperationId sqDeleteFile = 222;
constexpr TQLXOperationId sqDisable = 223;
constexpr TQLXOperationId sqDisconnect = 224;
constexpr TQLXOperationId sqDrop = 225;
constexpr TQLXOperationId sqEmpty = 226;
constexpr TQLXOperationId sqEnable = 227;
constexpr TQLXOperationId sqExport = 228;
constexpr TQLXOperationId sqSetFilesStore = 229;
constexpr TQLXOperationId sqGrant = 230;
constexpr TQLXOperationId sqGrantPrivileges = 231;
constexpr TQLXOperationId sqGrantRoles = 232;
constexpr TQLXOperationId sqImport = 233;
constexpr TQLXOperationId sqSetInformationCollate = 234;
constexpr TQLXOperationId sqInsert = 235;
constexpr TQLXOperationId sqLoad = 236;
constexpr TQLXOperationId sqMigrate = 237;
constexpr TQLXOperationId sqOptimize = 238;
constexpr TQLXOperationId sqPublish = 239;
constexpr TQLXOperationId sqRemove = 240;
constexpr TQLXOperationId sqRename = 241;
constexpr TQLXOperationId sqRenameFile = 242;
constexpr TQLXOperationId sqRepair = 243;
constexpr TQLXOperationId sqReset = 244;
constexpr TQLXOperationId sqRestore = 245;
constexpr TQLXOperationId sqRevoke = 246;
constexpr TQLXOperationId sqRevokePrivileges = 247;
constexpr TQLXOperationId sqRevokeRoles = 248;
constexpr TQLXOperationId sqSave = 249;
constexpr TQLXOperationId sqSelect = 250;  // SELECT and TABLE
constexpr TQLXOperationId sqSet = 251;
constexpr TQLXOperationId sqSetMigrator = 252;
constexpr TQLXOperationId sqUnpublish = 253;
constexpr TQLXOperationId sqUpdate = 254;
constexpr TQLXOperationId sqSetUpdatesStore = 255;
constexpr TQLXOperationId sqVerify = 256;

constexpr TQLXOperationId FirstStatementId = sqAlter;
constexpr TQLXOperationId LastStatementId = sqVerify;
constexpr Int32 StatementIdCount = LastStatementId - FirstStatementId + 1;  // 42 handler slots

// Family tests.
constexpr bool IsComparisonOp(TQLXOperationId op) {
  return (op >= opEqual && op <= opLess) || op == opNotEqual;
}
constexpr bool IsAggregateFunctionId(TQLXOperationId op) {
  return op == fnAvg || op == fnCount || op == fnList || op == fnMax || op == fnMin ||
         op == fnRunSum || op == fnStdDev || op == fnSum || op == fnSumSquare;
}

// ---------------------------------------------------------------------------
// Node kinds (a node's Kind)
// ---------------------------------------------------------------------------
enum TQLXExprTokenKind : UInt8 {
  nkUnresolved = 0,
  nkArrayDeclaration = 1,
  nkArrayVariable = 2,
  nkArrayElement = 3,
  nkGrantee = 4,
  nkBackupName = 5,
  nkBinaryOperator = 6,
  nkBlock = 7,
  nkStatementList = 8,
  nkList = 9,
  // 10 is not used.
  nkCollation = 11,
  nkColumnName = 12,
  nkColumn = 13,
  nkConstant = 14,
  nkConstraint = 15,
  nkProceduralStatement = 16,
  nkCursorDeclaration = 17,
  nkCursor = 18,
  nkDatabaseName = 19,
  nkDataType = 20,
  nkParameterDeclaration = 21,
  nkDynamicParameter = 22,
  nkStatement = 23,
  nkPredicate = 24,
  nkFileName = 25,
  nkFunction = 26,
  nkFunctionName = 27,
  nkIndexName = 28,
  nkJobName = 29,
  nkJoin = 30,
  nkOuterColumn = 31,
  nkMigratorName = 32,
  nkModuleName = 33,
  nkRoutineParameter = 34,
  nkParameterReference = 35,
  nkPrivilege = 36,
  nkProcedureName = 37,
  nkProcedureCall = 38,
  nkQuery = 39,
  nkRoleName = 40,
  nkRowColumn = 41,
  nkRowValue = 42,
  nkTriggerRow = 43,
  nkScript = 44,
  nkSelectItem = 45,
  nkSelectItemReference = 46,
  nkStatementDeclaration = 47,
  nkStatementReference = 48,
  nkStoreName = 49,
  nkTableName = 50,
  nkTableReference = 51,
  nkTextFilterName = 52,
  nkTriggerName = 53,
  nkUnaryOperator = 54,
  nkUpdatesName = 55,
  nkUserName = 56,
  nkVariableDeclaration = 57,
  nkVariable = 58,
  nkViewName = 59,
  nkWordGeneratorName = 60,
};

// ---------------------------------------------------------------------------
// Item positions (slots). Readers index a node's items by position, so each
// node kind's layout is named here, one group per kind; names that share a
// value belong to different forms of the node. An optional clause that is
// not written leaves a nil item in its slot.
// ---------------------------------------------------------------------------

// The first item of any node: the first entry of a list, the first operand
// of a predicate, a call or a row value.
constexpr Int32 FirstItem = 0;

// A query node (kind 39). INSERT, UPDATE and DELETE keep their parts in a
// query node of the same layout, so that their names bind as a query's; the
// table they change is the first item of the FROM list.
enum TQLXQueryItem : Int32 {
  qiParameters = 0,
  qiSetOperator = 1,
  qiSelectList = 2,
  qiTargetColumns = 2,  // INSERT's column list, UPDATE's SET targets
  qiValues = 3,         // INSERT's VALUES rows, UPDATE's SET values
  qiSourceQuery = 4,    // the query of INSERT ... SELECT
  qiInto = 5,
  qiFrom = 6,
  qiWhere = 7,
  qiGroupBy = 8,
  qiHaving = 9,
  qiSetOperand = 10,
  qiOrderBy = 11,
  qiFirstOption = 12,
};

// A table reference (FROM item, kind 51).
enum TQLXTableReferenceItem : Int32 {
  tiDerivedQuery = 0,
  tiConditions = 1,
  tiJoins = 2,
};

// A join (kind 30) in a table reference's join list: its ON conditions.
enum TQLXJoinItem : Int32 {
  jiCondition = 0,
};

// A select item (kind 45).
enum TQLXSelectItemItem : Int32 {
  siExpression = 0,
};

// A GROUP BY or ORDER BY entry (kind 46).
enum TQLXOrderingItem : Int32 {
  oiExpression = 0,
  oiCollate = 1,    // a COLLATE list (op 124)
  oiDirection = 2,  // ORDER BY only: a list whose op is ASC (123) or DESC (128)
};

// A column reference (kind 13), and the variable, array element and
// parameter references binding makes of one.
enum TQLXColumnItem : Int32 {
  ciSubscript = 0,  // a list holding the index written in brackets
  ciCollate = 1,    // a COLLATE list (op 124)
};

// A predicate (kind 24).
enum TQLXPredicateItem : Int32 {
  piSubject = 0,     // the value tested
  piPattern = 1,     // LIKE's pattern, CONTAINS's search text
  piEscape = 2,      // LIKE's ESCAPE character
  piLowerBound = 1,  // BETWEEN
  piUpperBound = 2,
  piInValues = 1,  // IN: the first value of the list; the others follow it
};

// A built-in function call (kind 26): the arguments in the order written.
enum TQLXFunctionItem : Int32 {
  fiArgument = 0,  // the value a call works on: its only or first argument
  // CASE: the WHEN conditions (id 26) and the THEN results (id 27), pairwise.
  fiCaseConditions = 0,
  fiCaseResults = 1,
  // IF and IFNULL: the condition (IFNULL: the value tested), then the results.
  fiIfCondition = 0,
  fiIfThen = 1,
  fiIfElse = 2,
  // CAST: the value, the target data type and the optional formats.
  fiCastValue = 0,
  fiCastType = 1,
  fiCastDateFormat = 2,
  fiCastTimeFormat = 3,
  fiCastDecimalChar = 4,
  fiCastBooleans = 5,
  // CONCAT.
  fiConcatLeft = 0,
  fiConcatRight = 1,
  // LEFT, RIGHT, REPEAT and SUBSTRING: the text and a count of characters
  // (of repeats for REPEAT); SUBSTRING counts from a start.
  fiText = 0,
  fiCount = 1,
  fiSubstringStart = 1,
  fiSubstringLength = 2,
  // LIST: the separator after the value.
  fiListSeparator = 1,
  // QUOTEDSTR: the quote character after the text.
  fiQuote = 1,
  // REPLACE: what is replaced, by what, in which text.
  fiReplaceOld = 0,
  fiReplaceNew = 1,
  fiReplaceText = 2,
  // TRIM and its variants: the character trimmed, then the text.
  fiTrimCharacter = 0,
  fiTrimText = 1,
};

// The format clauses of CAST, IMPORT and EXPORT: a TIME FORMAT constant holds
// its AM and PM literals, a BOOLEAN list its TRUE and FALSE literals.
enum TQLXFormatItem : Int32 {
  fmAmLiteral = 0,
  fmPmLiteral = 1,
  fmTrueLiteral = 0,
  fmFalseLiteral = 1,
};

// A data type (kind 20).
enum TQLXDataTypeItem : Int32 {
  diLength = 0,     // CHAR, VARCHAR, BYTE, VARBYTE
  diPrecision = 0,  // DECIMAL, NUMERIC, FLOAT
  diScale = 1,      // DECIMAL, NUMERIC
  diCollation = 1,  // CHAR, VARCHAR, CLOB: the COLLATE name
};

// Lists (kind 9) that hold a clause or stand for one.
enum TQLXListItem : Int32 {
  liCollation = 0,  // a COLLATE list (op 124): the collation name
  liSubscript = 0,  // a column's subscript: the index expression
  liCondition = 0,  // a trigger's WHEN clause
  liValue = 0,      // a COMPRESSION clause
  liRangeFrom = 0,  // RANGE (op 138)
  liRangeTo = 1,
  liResult = 0,     // a function header's result list: the result parameter
  liPosition = 0,   // FETCH ABSOLUTE or RELATIVE: the position
  liErrorCode = 0,  // ERROR CODE ... MESSAGE ..., and a NOT NULL rule
  liErrorMessage = 1,
  liAsQuery = 0,  // CREATE TABLE ... AS: the query, then WITH DATA
  liWithData = 1,
  liAsColumns = 2,  // CREATE TABLE name (columns) AS: the new names, else nil
  liElement = 0,  // a CREATE TABLE element or an ALTER TABLE alteration
};

// A block (kind 7).
enum TQLXBlockItem : Int32 {
  biDeclarations = 0,
  biStatements = 1,
  biReturn = 2,    // the RETURN statement
  biHandlers = 3,  // the FINALLY or EXCEPTION section
};

// The header of a stored routine: the name node of a function, procedure,
// job or trigger, or a script node. Every routine kind has every slot.
enum TQLXRoutineItem : Int32 {
  riParameters = 0,
  riTriggerRows = 1,   // a trigger's old row and new row
  riResult = 2,        // a function's result list
  riResultCursor = 3,  // set by validation: a reference to the result cursor
  riModule = 4,        // EXTERNAL NAME: the module; the routine has no body
  riBody = 5,
};

// A routine parameter (kind 34).
enum TQLXRoutineParameterItem : Int32 {
  rpDataType = 0,
  rpDescription = 1,
};

// A cursor declaration (kind 17): the first name of its DECLARE statement.
enum TQLXCursorDeclarationItem : Int32 {
  cuWithReturn = 0,  // a marker when declared WITH RETURN
  cuStatement = 1,   // the statement declaration it is declared FOR
};

// A column definition: the column name node (kind 12) of CREATE and ALTER
// TABLE.
enum TQLXColumnDefinitionItem : Int32 {
  cdDataType = 0,
  cdCompression = 1,
  cdValueRule = 2,  // a DEFAULT, GENERATED or COMPUTED list
  cdNotNull = 3,
  cdConstraints = 4,
  cdDescription = 5,
  cdPosition = 6,      // ADD ... AT and ALTER ... MOVE TO
  cdRestartValue = 7,  // ALTER ... RESTART WITH
};

// A constraint (kind 15).
enum TQLXConstraintItem : Int32 {
  cnColumns = 0,         // PRIMARY KEY, UNIQUE, FOREIGN KEY
  cnCheckCondition = 0,  // CHECK
  cnReferencedTable = 1,
  cnReferencedColumns = 2,
  cnOnUpdate = 3,
  cnOnDelete = 4,
  cnErrorClause = 5,
  cnDescription = 6,
};

// The table name of a LIKE element of CREATE TABLE (kind 50): a marker in the
// slot of each option written INCLUDING.
enum TQLXLikeItem : Int32 {
  lkIdentity = 0,
  lkDefaults = 1,
  lkGenerated = 2,
  lkConstraints = 3,
  lkIndexes = 4,
  lkTriggers = 5,
};

// A procedural statement (kind 16), by statement.
enum TQLXProceduralItem : Int32 {
  prValue = 0,       // RETURN, SET LOG MESSAGE, SET PROGRESS, SET STATUS MESSAGE
  prCall = 0,        // CALL: the procedure call
  prConditions = 0,  // IF and CASE: the conditions (ELSE has a nil one)
  prBodies = 1,      // IF and CASE: a block for each condition
  prNoFlush = 0,     // COMMIT: a marker for NO FLUSH
  prDeclareNames = 0,
  prDeclareType = 1,
  prDeclareArraySize = 2,
  prDeclareDefault = 3,
  prCursor = 0,         // CLOSE, REFRESH, OPEN, and the cursor DELETE, INSERT and UPDATE
  prPairs = 1,          // cursor INSERT and UPDATE: the column and value pairs
  prStatement = 0,      // EXECUTE, PREPARE, UNPREPARE: the statement name
  prStatementText = 0,  // EXECUTE IMMEDIATE
  prUsing = 1,          // EXECUTE and OPEN: the USING values
  prPreparedText = 1,   // PREPARE ... FROM
  prFetchOrientation = 0,
  prFetchCursor = 1,
  prFetchPairs = 2,
  prLoopBody = 0,         // LOOP and REPEAT
  prRepeatCondition = 1,  // UNTIL
  prWhileCondition = 0,
  prWhileBody = 1,
  prErrorCode = 0,  // RAISE ERROR: both nil for a bare RAISE
  prErrorMessage = 1,
  prTransactionTables = 0,  // START TRANSACTION
  prTransactionTimeout = 1,
  prDatabase = 0,  // USE
};

// A statement (kind 23), by statement and, for CREATE and ALTER, by the
// kind of object.
enum TQLXStatementItem : Int32 {
  stQuery = 0,       // INSERT, UPDATE, DELETE: the query node of their parts
  stObjectName = 0,  // CREATE, ALTER, DROP, RENAME: the object's name node,
                     // which holds the header of a routine, job or trigger
  stSessionId = 0,   // DISCONNECT, REMOVE, RESET SERVER SESSION STATISTICS

  stDatabasePath = 1,
  stDatabaseEncryptedCatalog = 2,
  stDatabaseDescription = 3,
  stDatabaseAttributes = 4,

  stRoutineDescription = 1,  // FUNCTION and PROCEDURE
  stRoutineVersion = 2,
  stRoutineAttributes = 3,

  stIndexTable = 1,
  stIndexColumns = 2,
  stIndexDescription = 3,

  stTextIndexTable = 1,
  stTextIndexColumns = 2,
  stTextIndexDescription = 3,
  stTextIndexWordLength = 4,
  stTextIndexFilterColumn = 5,
  stTextIndexWordGenerator = 6,

  stJobUser = 1,
  stJobStartDate = 2,
  stJobEndDate = 3,
  stJobSchedule = 4,  // a list whose Option is the kind of schedule
  stJobInterval = 5,
  stJobDays = 6,
  stJobDayOfMonth = 7,
  stJobWeekOfMonth = 8,
  stJobMonths = 9,
  stJobStartTime = 10,
  stJobEndTime = 11,
  stJobCategory = 12,
  stJobDescription = 13,
  stJobVersion = 14,
  stJobAttributes = 15,

  stStorePath = 1,  // LOCAL
  stStoreAddress = 2,
  stStoreHost = 3,
  stStorePort = 4,
  stStoreService = 5,
  stStoreUser = 6,
  stStorePassword = 7,
  stStoreRemoteStore = 8,
  stStoreSignature = 9,
  stStoreEncrypted = 10,
  stStoreEncryptionPassword = 11,
  stStoreCompression = 12,
  stStoreTimeout = 13,
  stStorePing = 14,
  stStoreDescription = 15,
  stStoreAttributes = 16,

  stMigratorModule = 1,  // MIGRATOR and WORD GENERATOR alike
  stMigratorDescription = 2,

  stTextFilterType = 1,
  stTextFilterModule = 2,
  stTextFilterDescription = 3,

  stRoleDescription = 1,
  stRoleAttributes = 2,

  stUserPassword = 1,
  stUserDescription = 2,
  stUserAttributes = 3,

  stViewQuery = 1,
  stViewCheckOption = 2,
  stViewDescription = 3,
  stViewVersion = 4,
  stViewAttributes = 5,

  stModulePath = 1,
  stModuleDescription = 2,

  stTriggerColumns = 1,  // UPDATE OF
  stTriggerTable = 2,
  stTriggerPosition = 3,
  stTriggerWhen = 4,
  stTriggerDescription = 5,

  stTableAsQuery = 1,      // CREATE TABLE ... AS
  stTableFromUpdates = 2,  // CREATE TABLE ... FROM UPDATES
  stTableElements = 3,     // CREATE's elements, ALTER's alterations
  stTableDescription = 4,
  stTableVersion = 5,
  stTableReadOnly = 6,
  stTableEncrypted = 7,
  stTableIndexPageSize = 8,
  stTableBlobBlockSize = 9,
  stTablePublishBlockSize = 10,
  stTablePublishCompression = 11,
  stTableMaxRowBuffer = 12,
  stTableMaxIndexBuffer = 13,
  stTableMaxBlobBuffer = 14,
  stTableMaxPublishBuffer = 15,
  stTableAttributes = 16,

  stBackupDatabase = 0,  // BACKUP
  stBackupName = 1,
  stBackupStore = 2,
  stBackupTables = 3,
  stBackupDescription = 4,
  stBackupCompression = 5,
  stBackupIncludeCatalog = 6,
  stBackupCatalogOnly = 7,
  stBackupExcludeUpdates = 8,

  stSaveDatabase = 0,  // SAVE UPDATES
  stSaveUpdatesName = 1,
  stSaveStore = 2,
  stSaveTables = 3,
  stSaveDescription = 4,
  stSaveCompression = 5,
  stSaveIfNotEmpty = 6,

  stCompareDatabase = 0,
  stCompareOtherDatabase = 1,
  stCompareTerminator = 2,  // STATEMENT TERM CHAR

  stMigrateMigrator = 0,
  stMigrateParameters = 1,  // USING name = value pairs
  stMigrateWithData = 2,

  stTransferTable = 0,  // IMPORT and EXPORT
  stTransferFile = 1,
  stTransferStore = 2,
  stTransferColumns = 3,
  stTransferEncoding = 4,
  stTransferDelimiter = 5,
  stTransferQuote = 6,
  stTransferDateFormat = 7,
  stTransferTimeFormat = 8,
  stTransferDecimalChar = 9,
  stTransferBooleans = 10,
  stTransferHeaders = 11,
  stTransferMaxRows = 12,
};

// The object kinds of the data-definition statements: the Option of a
// CREATE, ALTER, DROP or RENAME statement node (and of the RESET, ENABLE and
// DISABLE variants that name a kind). The execution layer dispatches on them;
// a code never changes once given.
enum TQLXStatementObjectKind : Int32 {
  okNone = 0,
  okDatabase = 1,
  okFunction = 2,
  okIndex = 3,
  okJob = 4,
  okStore = 5,
  okMigrator = 6,
  okProcedure = 7,
  okRole = 8,
  okTable = 9,
  okTextFilter = 10,
  okTextIndex = 11,
  okTrigger = 12,
  okUser = 13,
  okView = 14,
  okWordGenerator = 15,
  okModule = 16,
  okServerSessionStatistics = 17,
};

// ---------------------------------------------------------------------------
// Parse flags: the set of constructs a grammar routine may accept. A strong
// 32-bit type so it cannot be confused with other integers; callers outside
// the compiler pass fixed sets as literals, e.g. TQLXParseFlags{0x4000E44}.
// ---------------------------------------------------------------------------
class TQLXParseFlags {
 public:
  constexpr TQLXParseFlags() = default;
  constexpr explicit TQLXParseFlags(UInt32 bits) : Bits_(bits) {}

  constexpr UInt32 Bits() const { return Bits_; }
  // True when every flag of the argument is set.
  constexpr bool Has(TQLXParseFlags flags) const { return (Bits_ & flags.Bits_) == flags.Bits_; }
  constexpr TQLXParseFlags With(TQLXParseFlags flags) const {
    return TQLXParseFlags(Bits_ | flags.Bits_);
  }
  constexpr TQLXParseFlags Without(TQLXParseFlags flags) const {
    return TQLXParseFlags(Bits_ & ~flags.Bits_);
  }

  constexpr explicit operator bool() const { return Bits_ != 0; }
  friend constexpr TQLXParseFlags operator|(TQLXParseFlags a, TQLXParseFlags b) {
    return TQLXParseFlags(a.Bits_ | b.Bits_);
  }
  friend constexpr TQLXParseFlags operator&(TQLXParseFlags a, TQLXParseFlags b) {
    return TQLXParseFlags(a.Bits_ & b.Bits_);
  }
  friend constexpr TQLXParseFlags operator~(TQLXParseFlags a) { return TQLXParseFlags(~a.Bits_); }
  constexpr TQLXParseFlags& operator|=(TQLXParseFlags other) {
    Bits_ |= other.Bits_;
    return *this;
  }
  constexpr TQLXParseFlags& operator&=(TQLXParseFlags other) {
    Bits_ &= other.Bits_;
    return *this;
  }
  friend constexpr bool operator==(TQLXParseFlags a, TQLXParseFlags b) = default;

 private:
  UInt32 Bits_ = 0;
};

inline constexpr TQLXParseFlags pfNone{0};
inline constexpr TQLXParseFlags pfAggregates{0x1};
inline constexpr TQLXParseFlags pfColumnWildcard{0x2};
inline constexpr TQLXParseFlags pfParameters{0x4};
inline constexpr TQLXParseFlags pfOutputParameters{0x8};
inline constexpr TQLXParseFlags pfNoParameterList{0x10};
inline constexpr TQLXParseFlags pfSubqueryParameters{0x20};
inline constexpr TQLXParseFlags pfQueries{0x40};
inline constexpr TQLXParseFlags pfDatabaseOperations{0x80};
inline constexpr TQLXParseFlags pfExceptionHandling{0x100};
inline constexpr TQLXParseFlags pfDatabaseQualifier{0x200};
inline constexpr TQLXParseFlags pfSchemaQualifier{0x400};
inline constexpr TQLXParseFlags pfQualifiedNames{0x800};
inline constexpr TQLXParseFlags pfResultCursors{0x1000};
inline constexpr TQLXParseFlags pfColumnListRequired{0x2000};
inline constexpr TQLXParseFlags pfNoColumnList{0x4000};
inline constexpr TQLXParseFlags pfOrdering{0x8000};
inline constexpr TQLXParseFlags pfDeclarations{0x10000};
inline constexpr TQLXParseFlags pfTerminator{0x20000};
inline constexpr TQLXParseFlags pfReturn{0x40000};
inline constexpr TQLXParseFlags pfNoUserFunctions{0x80000};
inline constexpr TQLXParseFlags pfSetOperand{0x100000};
inline constexpr TQLXParseFlags pfBeginRequired{0x200000};
inline constexpr TQLXParseFlags pfNoCollate{0x400000};
inline constexpr TQLXParseFlags pfContains{0x800000};
inline constexpr TQLXParseFlags pfEndOfText{0x1000000};
inline constexpr TQLXParseFlags pfRetry{0x2000000};
inline constexpr TQLXParseFlags pfInto{0x4000000};
inline constexpr TQLXParseFlags pfStopAtNotNull{0x8000000};
inline constexpr TQLXParseFlags pfNoRange{0x10000000};
inline constexpr TQLXParseFlags pfRowValues{0x20000000};
inline constexpr TQLXParseFlags pfRowValueList{0x40000000};
inline constexpr TQLXParseFlags pfLegacySyntax{0x80000000};

// ---------------------------------------------------------------------------
// Word tables. The three searched tables are strictly ascending under the
// lookup's comparison (upper-cased bytes, so "_" sorts after every letter);
// each has a parallel table of ids, entry i being the id of word i (several
// words may share an id). A word added to a searched table goes to its
// sorted place and its id to the same place; the build checks the order.
// ---------------------------------------------------------------------------
extern const std::array<std::string_view, 279> SQLKeywords;         // published reserved words
extern const std::array<std::string_view, 32> StatementFirstWords;  // searched
extern const std::array<TQLXOperationId, 32> StatementFirstWordIds;
extern const std::array<std::string_view, 65> StatementNames;   // published statement names
extern const std::array<std::string_view, 27> ProceduralWords;  // searched
extern const std::array<TQLXOperationId, 27> ProceduralWordIds;
extern const std::array<std::string_view, 88> FunctionNames;  // searched
extern const std::array<TQLXOperationId, 88> FunctionNameIds;
extern const std::array<std::string_view, 35> TypeWords;
extern const std::array<std::string_view, 3> LiteralWords;

// Binary search of value (case ignored, trailing blanks ignored) in a sorted
// word table; returns ids[i] of the matching word i, or 0 when it is absent.
// The parser passes its own copy of the id table.
TQLXOperationId LookupWordId(std::span<const std::string_view> words,
                             std::span<const TQLXOperationId> ids, std::string_view value);

// Lookups over the default id tables.
TQLXOperationId FunctionIdOfWord(std::string_view value);
TQLXOperationId StatementIdOfWord(std::string_view value);
TQLXOperationId ProceduralIdOfWord(std::string_view value);

}  // namespace qlx
