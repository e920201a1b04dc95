// Queries, data-change statements and plan annotations of TQLXExprBuilder.
#include "qlxbuilder.h"
#include "qlxexprtree.h"
#include "qlxliteral.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// A cross join link does not count. Its table is written as an ordinary comma item of the FROM
// list, so WriteFrom must not look for an ON clause for it.
bool IsJoinLink(const TQLXExprToken* link) {
  return link != nullptr && link->Kind == nkJoin && link->Op != clCrossJoin;
}

// True when the table starts at least one join that WriteFrom will spell out. A table without a
// join list answers false, so after a true answer the list at tiJoins is known to exist.
bool HasJoinLinks(const TQLXExprToken* table) {
  const TQLXExprToken* links = table->Item(tiJoins);
  for (Int32 i = 0; links != nullptr && i < links->Count(); ++i) {
    if (IsJoinLink(links->Item(i))) return true;
  }
  return false;
}

// Gives nil for any other operation, opNone included, and WriteQuery then writes no operator
// before the query.
const char* SetOperatorWords(TQLXOperationId op) {
  switch (op) {
    case clExcept:
      return "EXCEPT";
    case clExceptAll:
      return "EXCEPT ALL";
    case clIntersect:
      return "INTERSECT";
    case clIntersectAll:
      return "INTERSECT ALL";
    case clUnion:
      return "UNION";
    case clUnionAll:
      return "UNION ALL";
    default:
      return nullptr;
  }
}

}  // namespace

// Writes one query and, by calling itself on qiSetOperand, the rest of its chain. An operator is
// stored with the query on its right: for A UNION B EXCEPT C, B holds UNION and C holds EXCEPT.
// The text comes out as A's clauses, UNION, B's clauses with B's ordering and options, EXCEPT, C,
// and last A's ORDER BY and options.
void TQLXExprBuilder::WriteQuery(const TQLXExprToken* node, bool nested) {
  if (node == nullptr) return;
  // The operator goes before the opening parenthesis, because the parentheses enclose the operand
  // and not the operator.
  if (const TQLXExprToken* setList = node->Item(qiSetOperator)) {
    if (const char* words = SetOperatorWords(setList->Op)) {
      Text.Append(words);
      NewLine();
    }
  }
  if (node->Parenthesized) Text.AppendChar('(');
  {
    const bool oneLine = nested || node->Op == clCorrelated || node->Op == clSubquery;
    // Once a query is written on one line, everything inside it is too. The recursive calls below
    // pass nested as false, but they run within this scope and so find LineBreaks already false.
    // The scope only ever turns breaks off, and the caller's setting returns when it ends.
    TQLXFlagScope lineBreaks(LineBreaks, oneLine ? false : LineBreaks);
    const TQLXExprToken* selectList = node->Item(qiSelectList);
    // The default is spelled out, so a query without DISTINCT, or without a select list, reads
    // SELECT ALL.
    Text.Append(selectList != nullptr && selectList->Op == clDistinct ? "SELECT DISTINCT"
                                                                      : "SELECT ALL");
    WriteSelectList(selectList);
    WriteInto(node->Item(qiInto));
    WriteFrom(node->Item(qiFrom));
    WriteWhere(node->Item(qiFrom), node->Item(qiWhere));
    WriteOrdering(node->Item(qiGroupBy), "GROUP BY ");
    if (const TQLXExprToken* having = node->Item(qiHaving)) {
      NewLine();
      Text.Append("HAVING ");
      WriteExpression(having);
    }
    // The first query of a chain (or of an operand's parentheses) is
    // followed by the chain, then its ORDER BY and options; an operand in
    // the chain by its own options, then the next operand.
    const TQLXExprToken* setOperator = node->Item(qiSetOperator);
    const bool leads =
        node->Parenthesized || setOperator == nullptr || setOperator->Op == opNone;
    const TQLXExprToken* next = node->Item(qiSetOperand);
    // At most one of the two calls for the next operand runs, depending on leads. That choice
    // alone decides whether ORDER BY and the options land after the whole chain or before the next
    // operator.
    if (leads && next != nullptr) {
      NewLine();
      WriteQuery(next, false);
    }
    WriteOrdering(node->Item(qiOrderBy), "ORDER BY ");
    WriteQueryOptions(node);
    if (!leads && next != nullptr) {
      NewLine();
      WriteQuery(next, false);
    }
  }
  if (node->Parenthesized) Text.AppendChar(')');
}

void TQLXExprBuilder::WriteSelectList(const TQLXExprToken* list) {
  for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    // Hidden items stay in the tree but are left out of the text.
    if (item == nullptr || item->Hidden) continue;
    if (i > 0) Text.AppendChar(',');
    NewLine();
    const TQLXExprToken* expression = item->Item(siExpression);
    WriteExpression(expression);
    if (!item->CorrelationName.empty()) {
      // The grammar takes a name after a wildcard only without AS.
      const bool wildcard =
          expression != nullptr && expression->Kind == nkColumn && expression->Name == "*";
      Text.Append(wildcard ? " " : " AS ");
      WriteQuotedName(item->CorrelationName);
    }
  }
}

void TQLXExprBuilder::WriteInto(const TQLXExprToken* list) {
  if (list == nullptr) return;
  NewLine();
  Text.Append("INTO");
  for (Int32 i = 0; i < list->Count(); ++i) {
    if (i > 0) Text.AppendChar(',');
    Text.AppendChar(' ');
    WriteNodeText(list->Item(i));
  }
}

// Writes joins from the links held by each table. With a, b and c in the list and an inner join
// link from a to b, the text is FROM a INNER JOIN b ON ..., c.
void TQLXExprBuilder::WriteFrom(const TQLXExprToken* list) {
  if (list == nullptr) return;
  const TQLXExprToken* query = list->Parent();
  NewLine();
  Text.Append("FROM");
  for (Int32 i = 0; i < list->Count(); ++i) {
    const TQLXExprToken* table = list->Item(i);
    if (table == nullptr) continue;
    // A table that is the joined side of a link is written by that link, so writing it again as a
    // list item would name it twice. Cross joins are not asked about here, which matches
    // IsJoinLink: their tables stay comma items.
    const bool joinedSide =
        query != nullptr && (FindJoinSource(*query, clInnerJoin, table) != nullptr ||
                             FindJoinSource(*query, clLeftOuterJoin, table) != nullptr ||
                             FindJoinSource(*query, clRightOuterJoin, table) != nullptr);
    const bool written = !joinedSide;
    if (written) {
      if (i > 0) {
        Text.AppendChar(',');
        const TQLXExprToken* previous = list->Item(i - 1);
        // After a table with joins the next one starts on a new line, since the ON conditions may
        // have made the text long. Otherwise a blank follows the comma.
        if (previous != nullptr && HasJoinLinks(previous)) {
          NewLine();
        } else {
          Text.AppendChar(' ');
        }
      } else {
        Text.AppendChar(' ');
      }
      WriteNodeText(table);
    }
    // A joined table is not skipped altogether: it may have links of its own. With a joined to b
    // and b joined to c, the entry for b adds only the join to c, on a new line after the join to
    // b.
    if (!HasJoinLinks(table)) continue;
    if (written) {
      Text.AppendChar(' ');
    } else {
      NewLine();
    }
    const TQLXExprToken* links = table->Item(tiJoins);
    bool first = true;
    // Cross join links are passed over, so first, not j, tells whether a line break is due between
    // two joins.
    for (Int32 j = 0; j < links->Count(); ++j) {
      const TQLXExprToken* link = links->Item(j);
      if (!IsJoinLink(link)) continue;
      if (!first) NewLine();
      first = false;
      // Cross joins are already filtered out, and whatever is neither inner nor left outer is
      // written as a right outer join. A new join operation needs its own branch here.
      Text.Append(link->Op == clInnerJoin       ? "INNER JOIN"
                  : link->Op == clLeftOuterJoin ? "LEFT OUTER JOIN"
                                                : "RIGHT OUTER JOIN");
      Text.AppendChar(' ');
      WriteNodeText(link->JoinedTable);
      Text.Append(" ON");
      // The link's own items are its ON conditions, joined by AND.
      for (Int32 k = 0; k < link->Count(); ++k) {
        if (k > 0) Text.Append(" AND");
        Text.AppendChar(' ');
        WriteExpression(link->Item(k));
      }
    }
  }
}

// Joins two sources of conditions into one clause: first those stored with each table of the FROM
// list, then the WHERE list itself. If a table keeps x and the list holds y and z, the text is
// WHERE x AND y AND z.
void TQLXExprBuilder::WriteWhere(const TQLXExprToken* fromList, const TQLXExprToken* whereList) {
  bool any = false;
  // The word WHERE waits for the first condition that is not nil, so a query without conditions
  // gets neither the word nor a line break.
  auto writeCondition = [&](const TQLXExprToken* condition) {
    if (condition == nullptr) return;
    if (any) {
      Text.Append(" AND ");
    } else {
      NewLine();
      Text.Append("WHERE ");
      any = true;
    }
    WriteExpression(condition);
  };
  for (Int32 i = 0; fromList != nullptr && i < fromList->Count(); ++i) {
    const TQLXExprToken* table = fromList->Item(i);
    const TQLXExprToken* kept = table != nullptr ? table->Item(tiConditions) : nullptr;
    for (Int32 j = 0; kept != nullptr && j < kept->Count(); ++j) writeCondition(kept->Item(j));
  }
  for (Int32 i = 0; whereList != nullptr && i < whereList->Count(); ++i) {
    writeCondition(whereList->Item(i));
  }
}

// Serves both GROUP BY and ORDER BY; words carries its own trailing blank. A nil or empty list
// writes nothing.
void TQLXExprBuilder::WriteOrdering(const TQLXExprToken* list, const char* words) {
  if (list == nullptr || list->Count() == 0) return;
  NewLine();
  Text.Append(words);
  for (Int32 i = 0; i < list->Count(); ++i) {
    const TQLXExprToken* entry = list->Item(i);
    if (i > 0) Text.Append(", ");
    if (entry == nullptr) continue;
    WriteExpression(entry->Item(oiExpression));
    if (const TQLXExprToken* collate = entry->Item(oiCollate)) {
      Text.Append(" COLLATE ");
      WriteNodeText(collate->Item(liCollation));
    }
    // An entry without a direction gets no word, so the text does not claim one that was not
    // given.
    if (const TQLXExprToken* order = entry->Item(oiDirection)) {
      if (order->Op == clAscending) Text.Append(" ASC");
      if (order->Op == clDescending) Text.Append(" DESC");
    }
  }
}

// Options fill the query's items from qiFirstOption to the end, and are written in that order.
// Unknown operations are passed over.
void TQLXExprBuilder::WriteQueryOptions(const TQLXExprToken* query) {
  for (Int32 i = qiFirstOption; i < query->Count(); ++i) {
    const TQLXExprToken* option = query->Item(i);
    if (option == nullptr) continue;
    if (option->Op == clJoinOptimizeCosts) {
      NewLine();
      Text.Append("JOINOPTIMIZECOSTS");
    } else if (option->Op == clNoJoinOptimize) {
      NewLine();
      Text.Append("NOJOINOPTIMIZE");
    } else if (option->Op == clRange) {
      NewLine();
      Text.Append("RANGE ");
      WriteNodeText(option->Item(liRangeFrom));
      // The upper bound is optional: RANGE with one value is written without TO.
      if (option->Item(liRangeTo) != nullptr) {
        Text.Append(" TO ");
        WriteNodeText(option->Item(liRangeTo));
      }
    }
  }
}

void TQLXExprBuilder::WriteStatement(const TQLXExprToken* node) {
  if (node == nullptr) return;
  if (node->Kind != nkStatement) {
    WriteExpression(node);
    return;
  }
  const TQLXExprToken* parts = node->Item(stQuery);
  if (parts == nullptr) return;
  if (node->Op == sqDelete) WriteDelete(parts);
  if (node->Op == sqInsert) WriteInsert(parts);
  if (node->Op == sqUpdate) WriteUpdate(parts);
}

// The target table of a data-change statement is the first item of its FROM list, the same list a
// query uses.
void TQLXExprBuilder::WriteTarget(const TQLXExprToken* parts) {
  const TQLXExprToken* from = parts->Item(qiFrom);
  if (from != nullptr) WriteNodeText(from->Item(FirstItem));
}

void TQLXExprBuilder::WriteInsert(const TQLXExprToken* parts) {
  NewLine();
  Text.Append("INSERT INTO ");
  WriteTarget(parts);
  // Without columns the statement was written without a list; an empty
  // one does not parse.
  const TQLXExprToken* columns = parts->Item(qiTargetColumns);
  if (columns != nullptr && columns->Count() > 0) {
    NewLine();
    Text.AppendChar('(');
    for (Int32 i = 0; i < columns->Count(); ++i) {
      if (i > 0) Text.Append(", ");
      WriteNodeText(columns->Item(i));
    }
    Text.AppendChar(')');
  }
  // A source query takes the place of VALUES, so the values are not looked at when there is one.
  if (const TQLXExprToken* source = parts->Item(qiSourceQuery)) {
    NewLine();
    WriteQuery(source, false);
    return;
  }
  NewLine();
  Text.Append("VALUES ");
  const TQLXExprToken* values = parts->Item(qiValues);
  for (Int32 i = 0; values != nullptr && i < values->Count(); ++i) {
    if (i > 0) Text.Append(", ");
    // No parentheses are added here; those of a row come from WriteExpression.
    WriteExpression(values->Item(i));
  }
}

void TQLXExprBuilder::WriteUpdate(const TQLXExprToken* parts) {
  NewLine();
  Text.Append("UPDATE ");
  WriteTarget(parts);
  NewLine();
  Text.Append("SET ");
  const TQLXExprToken* columns = parts->Item(qiTargetColumns);
  const TQLXExprToken* values = parts->Item(qiValues);
  // Columns and values are two parallel lists: the value at index i belongs to the column at index
  // i, so both must keep the same order.
  for (Int32 i = 0; columns != nullptr && i < columns->Count(); ++i) {
    if (i > 0) {
      Text.AppendChar(',');
      NewLine();
    }
    // A row of target columns is written with its parentheses.
    WriteExpression(columns->Item(i));
    Text.Append(" = ");
    if (values != nullptr) WriteExpression(values->Item(i));
  }
  if (parts->Item(qiWhere) != nullptr) WriteWhere(parts->Item(qiFrom), parts->Item(qiWhere));
}

void TQLXExprBuilder::WriteDelete(const TQLXExprToken* parts) {
  NewLine();
  Text.Append("DELETE FROM ");
  WriteTarget(parts);
  if (parts->Item(qiWhere) != nullptr) WriteWhere(parts->Item(qiFrom), parts->Item(qiWhere));
}

// Only a node at level 0, the level written as a row scan, with columns to suggest gets a hint. A
// nil node is accepted, which lets WritePlanNote pass operands unchecked.
void TQLXExprBuilder::WriteHint(const TQLXExprToken* node) {
  if (node == nullptr || node->OptimizeLevel != 0 || node->HintColumns.empty()) return;
  NewLine();
  // Two breaks set the hint apart by an empty line, or by two blanks when LineBreaks is off.
  NewLine();
  Text.Append(
      FormatText("Hint: Create index(es) (%s) on column(s) %s for possible better performance",
                 {node->ScanName, node->HintColumns}));
}

// Notes how a condition is scanned, then any index hints. Conditions without a column reference or
// a scan name get nothing. Level 0 is written as a row scan and level 2 as an index scan; other
// levels get no scan text, though a partial length note may still appear.
void TQLXExprBuilder::WritePlanNote(const TQLXExprToken* node) {
  if (node == nullptr || !ExprContainsColumnRef(node) || node->ScanName.empty()) return;
  if (node->PartialLength != 0) {
    Text.Append(
        FormatText("Partial length match on %s char(s)", {Int32ToStr(node->PartialLength)}));
    Text.AppendChar(' ');
  }
  const std::string rows = Int32ToStr(node->RowCount);
  const std::string cost = ByteSizeToText(node->Cost);
  // This test must precede the plain level 0 test below, which would also accept these nodes and
  // lose the mention of eliminated index scans.
  if (node->OptimizeLevel == 0 && node->EliminatedLevel != 0) {
    Text.Append(PlanDetail ? FormatText("Row scan with one or more index scans eliminated due to "
                                        "cost (%s): %s rows, %s estimated cost",
                                        {node->ScanName, rows, cost})
                           : FormatText("Row scan with one or more index scans eliminated due to "
                                        "cost (%s)",
                                        {node->ScanName}));
  } else if (node->OptimizeLevel == 0) {
    Text.Append(PlanDetail ? FormatText("Row scan (%s): %s rows, %s estimated cost",
                                        {node->ScanName, rows, cost})
                           : FormatText("Row scan (%s)", {node->ScanName}));
  } else if (node->OptimizeLevel == 2) {
    Text.Append(PlanDetail ? FormatText("Index scan (%s): %s keys, %s estimated cost",
                                        {node->ScanName, rows, cost})
                           : FormatText("Index scan (%s)", {node->ScanName}));
  }
  // For AND and OR the two operands may be scanned differently. When level and scan name agree,
  // one hint from the node itself covers both; otherwise each operand gives its own. A missing
  // operand counts as a difference.
  const bool logical = node->Kind == nkBinaryOperator && (node->Op == opAnd || node->Op == opOr);
  const TQLXExprToken* left = node->Left();
  const TQLXExprToken* right = node->Right();
  const bool same = left != nullptr && right != nullptr &&
                    left->OptimizeLevel == right->OptimizeLevel &&
                    TextEquals(left->ScanName, right->ScanName);
  if (!logical || same) {
    WriteHint(node);
  } else {
    WriteHint(left);
    WriteHint(right);
  }
}

}  // namespace qlx
