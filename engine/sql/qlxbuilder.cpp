/*
 * Turns an expression tree back into SQL text by walking it recursively and appending to Text.
 * WriteExpression picks a writer by node kind, and the writers for operators, predicates and
 * functions come back to it for their operands, while WriteNodeText supplies a node's own word or
 * name. A parenthesis is opened in WriteExpression but closed by whichever branch or writer
 * finishes the node. IndentLevel, LineBreaks, PlanMode and ParamValues are shared state that
 * steers the layout; in plan mode conditions are spread over lines and followed by plan notes.
 */
#include "qlxbuilder.h"

#include "qlxcompiler.h"
#include "qlxexprtree.h"
#include "qlxliteral.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxtype.h"
#include "qlxvalue.h"

namespace qlx {

namespace {

// Canonical names of the built-in functions 17-109; empty for the ids that
// are never written by name.
constexpr const char* kFunctionNames[] = {"ABORTED",
                                          "ABS",
                                          "ACOS",
                                          "ASIN",
                                          "ATAN",
                                          "ATAN2",
                                          "AVG",
                                          "BOF",
                                          "CARDINALITY",
                                          "",
                                          "",
                                          "CAST",
                                          "CEILING",
                                          "COALESCE",
                                          "COLUMNCOUNT",
                                          "COLUMNNAME",
                                          "CONCAT",
                                          "COS",
                                          "COT",
                                          "COUNT",
                                          "CURRENT_COMPUTER",
                                          "CURRENT_DATABASE",
                                          "CURRENT_DATE",
                                          "CURRENT_GUID",
                                          "CURRENT_TIME",
                                          "CURRENT_TIMESTAMP",
                                          "CURRENT_USER",
                                          "CURRENT_VERSION",
                                          "DEGREES",
                                          "EOF",
                                          "ERRORCODE",
                                          "ERRORMSG",
                                          "EXISTS",
                                          "EXP",
                                          "",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "EXTRACT",
                                          "FLOOR",
                                          "CASE",
                                          "IFNULL",
                                          "IF",
                                          "INTRANSACTION",
                                          "LASTIDENTITY",
                                          "LEFT",
                                          "LENGTH",
                                          "LIST",
                                          "LOADINGUPDATES",
                                          "LOG",
                                          "LOG10",
                                          "LOWER",
                                          "MAX",
                                          "MIN",
                                          "NULLIF",
                                          "OCCURS",
                                          "OPERATION",
                                          "PI",
                                          "POS",
                                          "POWER",
                                          "QUOTEDSTR",
                                          "RADIANS",
                                          "RAND",
                                          "REPEAT",
                                          "REPLACE",
                                          "RIGHT",
                                          "ROUND",
                                          "ROWCOUNT",
                                          "ROWSAFFECTED",
                                          "RUNSUM",
                                          "SENSITIVE",
                                          "SIGN",
                                          "SIN",
                                          "SQRT",
                                          "STDDEV",
                                          "STMTRESULT",
                                          "SUBSTRING",
                                          "SUM",
                                          "SUMSQUARE",
                                          "TAN",
                                          "",
                                          "TRIM",
                                          "TRIM",
                                          "TRIM",
                                          "TRUNCATE",
                                          "",
                                          "UPPER"};
// WriteNodeText indexes the table by id less FirstFunctionId, so FirstFunctionId + 11 must be
// CAST. An entry left out would shift the names after it; the assertion catches a wrong count, but
// two swapped names still compile.
static_assert(std::size(kFunctionNames) == FunctionIdCount);

// The order must follow the ids from fnExtractDay to fnExtractYear, since WriteFunction picks the
// field by subtraction: fnExtractDay + 3 gives HOUR.
constexpr const char* kExtractFields[] = {"DAY",   "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE",
                                          "MONTH", "MSECOND",   "SECOND",    "WEEK", "YEAR"};

// An operator without a case gives an empty text, and WriteBinary then puts just its two spaces
// between the operands.
const char* BinaryOperatorText(TQLXOperationId op) {
  switch (op) {
    case opAdd:
      return "+";
    case opAnd:
      return "AND";
    case opDivide:
      return "/";
    case opEqual:
      return "=";
    case opGreaterOrEqual:
      return ">=";
    case opGreater:
      return ">";
    case opLessOrEqual:
      return "<=";
    case opLess:
      return "<";
    case opMod:
      return "MOD";
    case opMultiply:
      return "*";
    case opNotEqual:
      return "<>";
    case opOr:
      return "OR";
    // Both subtractions share the sign; what tells an interval difference apart in the text is the
    // qualifier WriteBinary adds after it.
    case opSubtract:
    case opIntervalDifference:
      return "-";
    default:
      return "";
  }
}

// The words stand between the subject and the remaining operands. The negated CONTAINS forms have
// wording of their own, so a negation cannot be made by putting NOT in front of the positive text.
const char* PredicateText(TQLXOperationId op) {
  switch (op) {
    case opBetween:
      return "BETWEEN";
    case opContains:
      return "CONTAINS";
    case opContainsAny:
      return "CONTAINS ANY";
    case opIn:
      return "IN";
    case opIsNotNull:
      return "IS NOT NULL";
    case opIsNull:
      return "IS NULL";
    case opLike:
      return "LIKE";
    case opNotBetween:
      return "NOT BETWEEN";
    case opNotContains:
      return "DOES NOT CONTAIN";
    case opNotContainsAny:
      return "DOES NOT CONTAIN ANY";
    case opNotIn:
      return "NOT IN";
    case opNotLike:
      return "NOT LIKE";
    default:
      return "";
  }
}

}  // namespace

void TQLXExprBuilder::WriteIndent() {
  // The loop runs IndentLevel + 1 times: level 0 gives three spaces, level 2 gives nine, and -1
  // gives none, which WriteNestedQuery relies on.
  for (Int32 i = 0; i <= IndentLevel; ++i) Text.Append("   ");
}

void TQLXExprBuilder::NewLine() {
  // Without line breaks a space still keeps the neighbouring words apart. The indentation follows
  // in both cases, so at level 0 this adds four spaces, at level -1 exactly one.
  Text.Append(LineBreaks ? "\r\n" : " ");
  WriteIndent();
}

// Chooses prefix and quoting from the data type, so that the type can be read from the text: a
// DT_DATE value 2024-01-31 becomes DATE '2024-01-31'. Types without a case, numbers among them, go
// out unquoted exactly as given.
QLX_BEGIN_STRING_CONCAT
void TQLXExprBuilder::WriteLiteral(const std::string& text, Int32 dataType, Int32 subType) {
  // Every quoted text goes through QuoteText, so a quote inside a date,
  // time, hex or interval text cannot end the literal early.
  switch (dataType) {
    case DT_CHAR:
      Text.Append(QuoteText(text, '\''));
      return;
    case DT_BLOB:
      if (subType == ST_CLOB) {
        Text.Append(QuoteText(text, '\''));
      } else if (subType == 0) {
        // The text must already consist of hex digits; nothing here converts raw bytes.
        Text.Append("X" + QuoteText(text, '\''));
      } else {
        Text.Append(text);
      }
      return;
    case DT_BYTE:
      Text.Append("X" + QuoteText(text, '\''));
      return;
    case DT_DATE:
      Text.Append("DATE " + QuoteText(text, '\''));
      return;
    case DT_TIME:
      Text.Append("TIME " + QuoteText(text, '\''));
      return;
    case DT_TIMESTAMP:
      Text.Append("TIMESTAMP " + QuoteText(text, '\''));
      return;
    case DT_YEARMONTH_INTERVAL:
    case DT_DAYTIME_INTERVAL: {
      Text.Append("INTERVAL " + QuoteText(text, '\''));
      const std::string qualifier = IntervalQualifierSQL(dataType, subType);
      // The qualifier stands outside the quotes. When there is none, the separating space is left
      // out with it.
      if (!qualifier.empty()) Text.Append(" " + qualifier);
      return;
    }
    default:
      Text.Append(text);
  }
}
QLX_END_STRING_CONCAT

void TQLXExprBuilder::WriteQuotedName(const std::string& name) {
  Text.Append(QuoteText(name, '"'));
}

// Adds the COLLATE clause with its leading space, or nothing when the item is absent, so callers
// need no test of their own. The item at index is a holder; the collation name itself sits one
// level down at liCollation.
void TQLXExprBuilder::WriteCollateItem(const TQLXExprToken* node, Int32 index) {
  const TQLXExprToken* collate = node->Item(index);
  if (collate == nullptr) return;
  Text.Append(" COLLATE ");
  WriteExpression(collate->Item(liCollation));
}

// A nested query stays on one line without indentation; the text around it
// keeps its own indentation afterwards.
void TQLXExprBuilder::WriteNestedQuery(const TQLXExprToken* query) {
  const Int32 saved = IndentLevel;
  // At -1 WriteIndent writes nothing, so NewLine adds its separator alone.
  IndentLevel = -1;
  WriteQuery(query, true);
  IndentLevel = saved;
}

// Writes a node without its surrounding parentheses. For operators, predicates and functions that
// is just the word, and the operands are left to WriteBinary, WritePredicate and WriteFunction;
// names, constants and parameters are written whole.
void TQLXExprBuilder::WriteNodeText(const TQLXExprToken* node) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case nkUnresolved:
    case nkColumn:
    case nkOuterColumn:
    case nkRowColumn:
    case nkTableReference:
      // Op is tested before the name parts because a derived table is written as its query in
      // parentheses, not as a name.
      if (node->Op == clDerivedTable) {
        Text.AppendChar('(');
        WriteNestedQuery(node->Item(tiDerivedQuery));
        Text.AppendChar(')');
      } else {
        // Empty parts are dropped together with their dot: database Main, no qualifier and name T
        // give "Main"."T".
        if (!node->DatabaseName.empty()) {
          WriteQuotedName(node->DatabaseName);
          Text.AppendChar('.');
        }
        if (!node->Qualifier.empty()) {
          WriteQuotedName(node->Qualifier);
          Text.AppendChar('.');
        }
        WriteQuotedName(node->Name);
      }
      // This follows both branches above, so a derived table gets its alias as well: (SELECT ...)
      // AS "d". Other kinds skip it even if they carry a correlation name.
      if (node->Kind == nkTableReference && !node->CorrelationName.empty()) {
        Text.Append(" AS ");
        WriteQuotedName(node->CorrelationName);
      }
      if (node->Kind == nkColumn) {
        // A column has brackets just when a subscript is present, and they come before the
        // collation, which applies to the element picked.
        if (const TQLXExprToken* subscript = node->Item(ciSubscript)) {
          Text.Append(" [");
          WriteExpression(subscript->Item(liSubscript));
          Text.AppendChar(']');
        }
        WriteCollateItem(node, ciCollate);
      }
      return;
    case nkArrayDeclaration:
      // The bracketed number is the count of the node's items: a declaration named A with 3 items
      // gives A [3]. The name is not quoted, as with variables and parameters below.
      Text.Append(node->Name + " [" + Int32ToStr(node->Count()) + "]");
      return;
    case nkArrayVariable:
    case nkParameterReference:
    case nkVariable:
      Text.Append(node->Name);
      WriteCollateItem(node, ciCollate);
      return;
    case nkArrayElement:
      Text.Append(node->Name + " [");
      if (const TQLXExprToken* subscript = node->Item(ciSubscript))
        WriteExpression(subscript->Item(liSubscript));
      Text.AppendChar(']');
      WriteCollateItem(node, ciCollate);
      return;
    case nkBinaryOperator:
      Text.Append(BinaryOperatorText(node->Op));
      return;
    case nkConstant:
      // The node's type decides on the quotes, so a constant whose type is changed without its
      // text is written differently: text 12 is 12 as a number and '12' as DT_CHAR.
      WriteLiteral(node->Text, node->DataType(), node->SubType());
      return;
    case nkCursorDeclaration:
    case nkCursor:
    case nkRoutineParameter:
    case nkProcedureCall:
    case nkStatementDeclaration:
    case nkStatementReference:
    case nkVariableDeclaration:
      Text.Append(node->Name);
      return;
    case nkDataType:
      Text.Append(node->Text);
      return;
    case nkDynamicParameter:
      // The marker is replaced by a literal when ParamValues is set and a value is bound; with
      // either missing the text keeps its question mark. Quoting follows the type of the node
      // rather than that of the value.
      if (ParamValues && node->Value() != nullptr) {
        // The text of a NULL value is its type's empty value, which would
        // show a different condition.
        if (node->Value()->IsNull()) {
          Text.Append("NULL");
        } else {
          WriteLiteral(node->Value()->GetAsString(), node->DataType(), node->SubType());
        }
      } else {
        Text.AppendChar('?');
      }
      return;
    case nkPredicate:
      Text.Append(PredicateText(node->Op));
      return;
    case nkFunction:
      // User functions have no place in the name table, so they bring their own name. For the rest
      // the range test must come before the subtraction, which would otherwise index outside the
      // table.
      if (node->Op == fnUserFunction) {
        Text.Append(node->Name);
      } else if (node->Op >= FirstFunctionId && node->Op <= LastFunctionId) {
        Text.Append(kFunctionNames[node->Op - FirstFunctionId]);
      }
      return;
    case nkQuery: {
      const TQLXExprToken* list = node->Item(qiSelectList);
      // As a node's own text a query is represented by its first select item alone, preferring the
      // text stored with that item over one rebuilt from its expression. The full query is written
      // by WriteNestedQuery.
      const TQLXExprToken* item = list != nullptr ? list->Item(FirstItem) : nullptr;
      if (item == nullptr) return;
      if (!item->Text.empty()) {
        Text.Append(item->Text);
      } else {
        WriteExpression(item->Item(siExpression));
      }
      return;
    }
    case nkSelectItem:
      WriteQuotedName(node->CorrelationName);
      return;
    case nkSelectItemReference:
      // A reference is written as the expression of the item it is bound to, not as that item's
      // name. An unbound reference leaves no text.
      if (node->Binding != nullptr) WriteExpression(node->Binding->Item(siExpression));
      return;
    case nkUnaryOperator:
      if (node->Op == opNegate) Text.AppendChar('-');
      if (node->Op == opNot) Text.Append("NOT");
      return;
    // These kinds yield no text here. A row value, for one, is spelled out by WriteExpression
    // instead.
    case nkBlock:
    case nkStatementList:
    case nkList:
    case nkProceduralStatement:
    case nkParameterDeclaration:
    case nkStatement:
    case nkFileName:
    case nkJoin:
    case nkPrivilege:
    case nkRowValue:
    case nkTriggerRow:
    case nkScript:
    case nkStoreName:
    case nkTriggerName:
    case nkUpdatesName:
    case nkViewName:
      return;
    default:
      // A kind up to 60 without a case of its own falls through to a quoted name, so a new kind
      // whose name must not be quoted needs a case above.
      if (node->Kind > 60) return;
      WriteQuotedName(node->Name);
  }
}

void TQLXExprBuilder::WriteExpression(const TQLXExprToken* node) {
  if (node == nullptr) return;
  // Queries are left out because their branch below closes nothing, and an opening parenthesis
  // would stay unbalanced. A new case in this switch has to close what is opened here.
  if (node->Parenthesized && node->Kind != nkQuery) Text.AppendChar('(');
  switch (node->Kind) {
    case nkBinaryOperator:
      // Binary operators, predicates and functions close the parenthesis themselves, since a
      // qualifier or a plan note may have to follow it.
      WriteBinary(node);
      return;
    case nkPredicate:
      WritePredicate(node);
      return;
    case nkFunction:
      WriteFunction(node);
      return;
    case nkQuery:
      WriteNestedQuery(node);
      return;
    case nkRowValue:
      Text.AppendChar('(');
      for (Int32 i = 0; i < node->Count(); ++i) {
        if (i > 0) Text.Append(", ");
        WriteExpression(node->Item(i));
      }
      Text.AppendChar(')');
      // The row's own parentheses are written above; a parenthesized row
      // opened one more.
      if (node->Parenthesized) Text.AppendChar(')');
      return;
    case nkUnaryOperator:
      WriteNodeText(node);
      // The space keeps a negated negative number readable as SQL: the negation of -5 becomes -
      // -5, whereas --5 would begin a comment.
      Text.AppendChar(' ');
      // The operand may hang on the left link or be the first item; the left link wins when both
      // are there.
      WriteExpression(node->Left() != nullptr ? node->Left() : node->Item(FirstItem));
      if (node->Parenthesized) Text.AppendChar(')');
      return;
    default:
      WriteNodeText(node);
      if (node->Parenthesized) Text.AppendChar(')');
  }
}

// Writes left operand, operator and right operand. Precedence is not worked out here: grouping
// comes from the Parenthesized flags, so a sum placed under a product without its flag is written
// as a + b * c. Code that rearranges a tree must set them.
void TQLXExprBuilder::WriteBinary(const TQLXExprToken* node) {
  // Plan mode needs real line breaks for its notes, so they are switched on until this call
  // returns. Outside plan mode the flag is set to the value it already has.
  TQLXFlagScope lineBreaks(LineBreaks, PlanMode ? true : LineBreaks);
  const bool logical = node->Op == opAnd || node->Op == opOr;
  if (logical && PlanMode) {
    // A scan name on an AND or OR means that the whole condition shares one plan note, in place of
    // a note for each side.
    if (!node->ScanName.empty()) {
      {
        // With plan mode off the nested call takes the plain path below, which ends the recursion
        // and keeps notes out of the operands. It also closes the parenthesis, so this branch must
        // not. The scope ends before WritePlanNote, which therefore runs with plan mode on again.
        TQLXFlagScope plan(PlanMode, false);
        WriteBinary(node);
      }
      NewLine();
      NewLine();
      WritePlanNote(node);
      return;
    }
    WriteExpression(node->Left());
    // The first call ends the line and the second leaves an empty one. For A = 1 AND B = 2 the
    // output is A = 1 with its note, AND on a line of its own, then B = 2 with its note.
    NewLine();
    NewLine();
    WriteNodeText(node);
    NewLine();
    NewLine();
    WriteExpression(node->Right());
    if (node->Parenthesized) Text.AppendChar(')');
    return;
  }
  WriteExpression(node->Left());
  Text.AppendChar(' ');
  WriteNodeText(node);
  Text.AppendChar(' ');
  WriteExpression(node->Right());
  // The qualifier follows the closed parentheses of the difference, where
  // the grammar reads it.
  if (node->Parenthesized) Text.AppendChar(')');
  if (node->Op == opIntervalDifference) {
    Text.AppendChar(' ');
    WriteIntervalQualifier(node);
  }
  // Arithmetic gets no note, so in A + 1 > 5 the inner sum stays on the line and a single note
  // follows the comparison.
  if (PlanMode && IsComparisonOp(node->Op)) {
    NewLine();
    NewLine();
    WritePlanNote(node);
  }
}

// Writes the subject, the predicate's words, then the operands in the form the operator calls for.
// As in WriteBinary, line breaks are forced on in plan mode.
void TQLXExprBuilder::WritePredicate(const TQLXExprToken* node) {
  TQLXFlagScope lineBreaks(LineBreaks, PlanMode ? true : LineBreaks);
  WriteExpression(node->Item(piSubject));
  Text.AppendChar(' ');
  WriteNodeText(node);
  switch (node->Op) {
    case opBetween:
    case opNotBetween:
      Text.AppendChar(' ');
      WriteExpression(node->Item(piLowerBound));
      // The items from piUpperBound to the end are each joined with AND: bounds 1 and 5 give
      // BETWEEN 1 AND 5.
      for (Int32 i = piUpperBound; i < node->Count(); ++i) {
        Text.Append(" AND ");
        WriteExpression(node->Item(i));
      }
      break;
    case opIn:
    case opNotIn:
      Text.Append(" (");
      // The first value goes out before the loop so that commas fall between values: 1, 2 and 3
      // give IN (1, 2, 3). The parentheses of the list are written here, also around a lone nested
      // query.
      WriteExpression(node->Item(piInValues));
      for (Int32 i = piInValues + 1; i < node->Count(); ++i) {
        Text.Append(", ");
        WriteExpression(node->Item(i));
      }
      Text.AppendChar(')');
      break;
    case opIsNull:
    case opIsNotNull:
      // The words from PredicateText already complete these two, so no operand follows.
      break;
    case opLike:
    case opNotLike:
      // The escape character needs its keyword, or the text does not parse.
      for (Int32 i = piPattern; i < node->Count(); ++i) {
        Text.Append(i == piEscape ? " ESCAPE " : " ");
        WriteExpression(node->Item(i));
      }
      break;
    default:
      // The CONTAINS forms end up here, with a single operand in the pattern's place.
      Text.AppendChar(' ');
      WriteExpression(node->Item(piPattern));
  }
  // Closing before the note keeps the note outside the parenthesized condition.
  if (node->Parenthesized) Text.AppendChar(')');
  if (PlanMode) {
    NewLine();
    NewLine();
    WritePlanNote(node);
  }
}

// Writes the name, an opening parenthesis, the arguments in the shape the function's syntax asks
// for, and the closing one. Functions with keywords between their arguments have branches of their
// own; the others share the comma-separated list at the end.
void TQLXExprBuilder::WriteFunction(const TQLXExprToken* node) {
  const TQLXOperationId op = node->Op;
  // INTRANSACTION takes parentheses only around an argument.
  const bool bare = op == fnCase || (op == fnInTransaction && node->Item(fiArgument) == nullptr);
  WriteNodeText(node);
  // These two read as keywords, as in EXISTS (SELECT ...), while ordinary functions have the
  // parenthesis directly after the name. CASE is closed by END and takes no parentheses.
  if (op == fnExists || op == fnCase) Text.AppendChar(' ');
  if (!bare) Text.AppendChar('(');
  if (IsAggregateFunctionId(op)) {
    // Option is a set of bits: 1 asks for DISTINCT and 2 for ORDERED, so 3 writes both in this
    // order.
    if ((node->Option & 1) != 0) Text.Append("DISTINCT ");
    if ((node->Option & 2) != 0) Text.Append("ORDERED ");
    WriteExpression(node->Item(fiArgument));
    // Of the aggregates just LIST has a second argument, and its separator is optional.
    if (op == fnList && node->Item(fiListSeparator) != nullptr) {
      Text.Append(", ");
      WriteExpression(node->Item(fiListSeparator));
    }
  } else if (op == fnCast) {
    // The type follows a comma, not the word AS. The optional clauses come after the type in a
    // fixed order: date format, time format, decimal character, boolean literals.
    WriteExpression(node->Item(fiCastValue));
    Text.Append(", ");
    WriteDataType(node->Item(fiCastType));
    if (const TQLXExprToken* item = node->Item(fiCastDateFormat)) {
      Text.Append(" DATE FORMAT ");
      WriteExpression(item);
    }
    if (const TQLXExprToken* item = node->Item(fiCastTimeFormat)) {
      Text.Append(" TIME FORMAT ");
      WriteExpression(item);
      // The AM and PM literals hang under the time format item, so a cast without a time format
      // cannot show them. Either one may be absent.
      if (item->Item(fmAmLiteral) != nullptr) {
        Text.Append(" AM LITERAL ");
        WriteExpression(item->Item(fmAmLiteral));
      }
      if (item->Item(fmPmLiteral) != nullptr) {
        Text.Append(" PM LITERAL ");
        WriteExpression(item->Item(fmPmLiteral));
      }
    }
    if (const TQLXExprToken* item = node->Item(fiCastDecimalChar)) {
      Text.Append(" DECIMAL CHAR ");
      WriteExpression(item);
    }
    if (const TQLXExprToken* item = node->Item(fiCastBooleans)) {
      // The word BOOLEAN is written once for both literals, as in BOOLEAN TRUE LITERAL 'Y' FALSE
      // LITERAL 'N'.
      Text.Append(" BOOLEAN");
      if (item->Item(fmTrueLiteral) != nullptr) {
        Text.Append(" TRUE LITERAL ");
        WriteExpression(item->Item(fmTrueLiteral));
      }
      if (item->Item(fmFalseLiteral) != nullptr) {
        Text.Append(" FALSE LITERAL ");
        WriteExpression(item->Item(fmFalseLiteral));
      }
    }
  } else if (op >= fnExtractDay && op <= fnExtractYear) {
    // The ten extract ids share the name EXTRACT, and the field word restores which one it was:
    // fnExtractYear gives EXTRACT(YEAR, ...).
    Text.Append(kExtractFields[op - fnExtractDay]);
    Text.Append(", ");
    WriteExpression(node->Item(fiArgument));
  } else if (op == fnCase) {
    NewLine();
    // Conditions and results are two parallel lists matched by index, so an entry added to or
    // removed from one must be matched in the other.
    const TQLXExprToken* whens = node->Item(fiCaseConditions);
    const TQLXExprToken* thens = node->Item(fiCaseResults);
    for (Int32 i = 0; whens != nullptr && i < whens->Count(); ++i) {
      const TQLXExprToken* entry = whens->Item(i);
      // The ELSE branch is a marker entry among the conditions, which keeps its result at the same
      // index in the other list.
      if (entry != nullptr && entry->Op == dfDefault) {
        Text.Append("ELSE");
      } else {
        Text.Append("WHEN ");
        WriteExpression(entry);
        Text.Append(" THEN");
      }
      Text.AppendChar(' ');
      if (thens != nullptr) WriteExpression(thens->Item(i));
      NewLine();
    }
    Text.Append("END");
  } else if (op == fnAllTrim || op == fnLTrim || op == fnRTrim) {
    // Three ids share the name TRIM; this word tells them apart, as in TRIM(LEADING '0', "Code").
    Text.Append(op == fnAllTrim ? "BOTH " : op == fnLTrim ? "LEADING " : "TRAILING ");
    WriteExpression(node->Item(fiTrimCharacter));
    Text.Append(", ");
    WriteExpression(node->Item(fiTrimText));
  } else {
    // A null item writes nothing but still has its comma, so later arguments keep their positions.
    for (Int32 i = 0; i < node->Count(); ++i) {
      if (i > 0) Text.Append(", ");
      WriteExpression(node->Item(i));
    }
  }
  if (!bare) Text.AppendChar(')');
  if (node->Parenthesized) Text.AppendChar(')');
}

// Writes a type with its size and collation. Completed types take their numbers from the node,
// uncompleted ones from the items.
void TQLXExprBuilder::WriteDataType(const TQLXExprToken* node) {
  if (node == nullptr) return;
  const Int32 type = node->DataType();
  // Until the validater completes a data type, its length (Char, Byte) or its
  // precision and scale (Decimal, Float) stand only in the items it was
  // written with; they are written as given so that the text keeps them.
  const bool sized = (type == DT_CHAR || type == DT_BYTE) && node->SubType() != ST_GUID;
  const bool numeric = type == DT_DECIMAL || type == DT_FLOAT;
  const TQLXExprToken* first = node->Item(diLength);  // or a number's precision
  const TQLXExprToken* second = node->Item(diScale);
  // A zero length marks the type as not yet completed. DataTypeSQL is then asked without a size,
  // and an item of 20 adds (20); once the node has its length, the item is ignored.
  if (sized && node->Length() == 0 && first != nullptr) {
    Text.Append(DataTypeSQL(type, node->SubType(), 0, 0));
    Text.AppendChar('(');
    WriteExpression(first);
    Text.AppendChar(')');
  } else if (numeric && node->Scale() == 0 && (first != nullptr || second != nullptr)) {
    Text.Append(DataTypeSQL(type, node->SubType(), 0, 0));
    Text.AppendChar('(');
    if (first != nullptr) {
      WriteExpression(first);
    } else {
      // A scale cannot stand alone in the parentheses, where the first number is the precision, so
      // a missing precision is filled with DECIMAL_PRECISION.
      Text.Append(Int32ToStr(DECIMAL_PRECISION));
    }
    if (second != nullptr) {
      Text.AppendChar(',');
      WriteExpression(second);
    }
    Text.AppendChar(')');
  } else {
    Text.Append(DataTypeSQL(type, node->SubType(), node->Length(), node->Scale()));
  }
  // Collation belongs to character data, so it is skipped for other types even when an item is
  // present. Here the item is the collation name itself, without the holder that WriteCollateItem
  // steps through.
  const bool character = type == DT_CHAR || (type == DT_BLOB && node->SubType() == ST_CLOB);
  if (character && node->Item(diCollation) != nullptr) {
    Text.Append(" COLLATE ");
    WriteNodeText(node->Item(diCollation));
  }
}

// The qualifier comes from the node's own type and subtype, by the same function WriteLiteral
// uses, so both spell it alike. The caller writes the space before it.
void TQLXExprBuilder::WriteIntervalQualifier(const TQLXExprToken* node) {
  Text.Append(IntervalQualifierSQL(node->DataType(), node->SubType()));
}

}  // namespace qlx
