// Query grammar: SELECT and TABLE queries, select items, table references
// and joins, the clauses after FROM, set operations, and the pieces queries
// share with statements (column references, calls of user-defined functions
// and procedures, collation names, data types, CAST formats).
#include "qlxcompiled.h"
#include "qlxcompiler.h"
#include "qlxparser.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// Words that end a select item instead of naming it.
constexpr std::string_view kSelectItemEndWords[] = {"INTO", "FROM", "UNION", "INTERSECT",
                                                     "EXCEPT"};

// Words that follow a table reference instead of naming it.
constexpr std::string_view kCorrelationStopWords[] = {"SET",
                                                      "LEFT",
                                                      "RIGHT",
                                                      "INNER",
                                                      "JOIN",
                                                      "FULL",
                                                      "ON",
                                                      "WHERE",
                                                      "ORDER",
                                                      "GROUP",
                                                      "HAVING",
                                                      "RANGE",
                                                      "NOJOINOPTIMIZE",
                                                      "JOINOPTIMIZECOSTS",
                                                      "UNION",
                                                      "INTERSECT",
                                                      "EXCEPT",
                                                      "DESCRIPTION",
                                                      "VERSION",
                                                      "ATTRIBUTES",
                                                      "WITH",
                                                      "WITHOUT"};

}  // namespace

// Looks at the current word without consuming it. ParseQuery uses it to choose flags, and
// ParseSetChain to decide whether another operand follows.
bool TQLXExprParser::AtSetOperator() const {
  return IsKeyword("UNION") || IsKeyword("INTERSECT") || IsKeyword("EXCEPT");
}

QLX_BEGIN_STRING_CONCAT
TQLXExprTokenPtr TQLXExprParser::ParseQuery(TQLXParseFlags flags) {
  // Callers that know nothing of set chains get a leading query, which reads the whole chain after
  // itself.
  return ParseQuery(flags, TSetChainRole::Lead);
}

// Builds a query node whose clauses sit at the positions named by the qi constants; SetCount moves
// on to the next position and a missing clause is nil. A Lead query reads the set operations
// behind it, while an Operand stops before the next operator and leaves its qiSetOperand nil for
// ParseSetChain to fill.
TQLXExprTokenPtr TQLXExprParser::ParseQuery(TQLXParseFlags flags, TSetChainRole role) {
  DepthGuard depth(*this);
  const bool leads = role == TSetChainRole::Lead;
  // An aggregate allowed around this query must not leak into its clauses. ParseSelectItem and
  // ParseHavingCondition add the flag back for themselves.
  const TQLXParseFlags a = flags.Without(pfAggregates);
  TQLXExprTokenPtr query = NewNode(nkQuery, opNone);
  if (AcceptKeyword("TABLE")) {
    // TABLE t means SELECT * FROM t.
    query->AddItem(NewNode(nkList, opNone));
    // These lists start empty but must exist: ParseSetOperand writes the operator's code into the
    // item at qiSetOperator without a nil check.
    query->AddItem(NewNode(nkList, opNone));
    TQLXExprTokenPtr list = NewNode(nkList, clAll);
    TQLXExprTokenPtr item = NewNode(nkSelectItem, opNone);
    TQLXExprTokenPtr wildcard = NewNode(nkColumn, opNone);
    wildcard->Name = "*";
    // Two nil items, for the index and the collation, give this column the shape
    // ParseColumnReference produces.
    wildcard->AddItem(nullptr);
    wildcard->AddItem(nullptr);
    item->AddItem(std::move(wildcard));
    item->Text = "*";
    list->AddItem(std::move(item));
    query->AddItem(std::move(list));
    query->SetCount(qiFrom);
    TQLXExprTokenPtr from = NewNode(nkList, opNone);
    TQLXExprTokenPtr table = ParseTableReference(a);
    // ParseTableReference leaves one item on the table; these two lists complete the shape that
    // ParseFromList gives its tables, with tiJoins among them.
    table->AddItem(NewNode(nkList, opNone));
    table->AddItem(NewNode(nkList, opNone));
    from->AddItem(std::move(table));
    query->AddItem(std::move(from));
    // Fills the clauses from WHERE to ORDER BY with nil. The function returns here, so nothing
    // after the table name is read as part of a TABLE query.
    query->SetCount(qiOrderBy + 1);
    return query;
  }
  if (!IsKeyword("SELECT")) ExpectedError("SELECT, TABLE");
  NextToken();
  query->AddItem(NewNode(nkList, opNone));
  query->AddItem(NewNode(nkList, opNone));
  TQLXExprTokenPtr list = NewNode(nkList, clAll);
  // clAll is the default, so a written ALL is merely skipped.
  if (AcceptKeyword("DISTINCT"))
    list->Op = clDistinct;
  else
    AcceptKeyword("ALL");
  std::vector<TQLXExprTokenPtr> items;
  do {
    TQLXExprTokenPtr item = NewNode(nkSelectItem, opNone);
    ParseSelectItem(*item, a);
    items.push_back(std::move(item));
  } while (AcceptSymbol(','));
  MoveItems(*list, items);
  query->AddItem(std::move(list));
  query->SetCount(qiInto);
  if (IsKeyword("INTO")) {
    // Set operands and derived tables arrive here with pfInto removed, so INTO belongs to an outer
    // query.
    if (!flags.Has(pfInto)) InvalidError("INTO clause not allowed");
    TQLXExprTokenPtr into = NewNode(nkList, opNone);
    NextToken();
    std::vector<TQLXExprTokenPtr> targets;
    do {
      // Targets see pfParameters and none of the query's other flags.
      targets.push_back(ParsePrimary(pfParameters));
    } while (AcceptSymbol(','));
    MoveItems(*into, targets);
    query->AddItem(std::move(into));
  } else {
    query->AddItem(nullptr);
  }
  // These are the flags for the set operands. pfSetOperand tells each operand to leave ORDER BY
  // unread for the leading query.
  TQLXParseFlags b = a | pfSetOperand;
  if (!IsKeyword("FROM")) {
    // Without FROM, the clauses from FROM to HAVING are skipped as nil. A set operation may still
    // follow, as in SELECT 1 UNION SELECT 2; the last nil stands for ORDER BY, which is not read
    // in this branch.
    query->SetCount(qiSetOperand);
    if (!AtSetOperator()) b = a;
    query->AddItem(leads ? ParseSetChain(b) : nullptr);
    query->AddItem(nullptr);
    return query;
  }
  query->AddItem(ParseFromList(a));
  if (IsKeyword("WHERE")) {
    TQLXExprTokenPtr where = NewNode(nkList, opNone);
    NextToken();
    where->AddItem(ParseWhereCondition(a));
    query->AddItem(std::move(where));
  } else {
    query->AddItem(nullptr);
  }
  if (IsKeyword("GROUP")) {
    NextToken();
    ExpectKeyword("BY");
    query->AddItem(ParseReferenceList(false));
  } else {
    query->AddItem(nullptr);
  }
  // The condition is stored directly, while WHERE wraps its condition in a list. Code that walks
  // the tree has to allow for the difference.
  query->AddItem(AcceptKeyword("HAVING") ? ParseHavingCondition(a) : nullptr);
  // With no operator ahead b falls back to the query's own flags, and ParseSetChain then returns
  // nil.
  if (!AtSetOperator()) b = a;
  query->AddItem(leads ? ParseSetChain(b) : nullptr);
  // In a chain of set operations ORDER BY is read once, by the first query,
  // after the whole chain: the operands were parsed with pfSetOperand.
  if (!flags.Has(pfSetOperand)) b = b.Without(pfSetOperand);
  // In SELECT a FROM t UNION SELECT a FROM u ORDER BY a, the second query has pfSetOperand and
  // stops at ORDER. The first drops the flag once the chain is read and takes the clause for the
  // whole result.
  if (!b.Has(pfSetOperand) && IsKeyword("ORDER")) {
    NextToken();
    ExpectKeyword("BY");
    query->AddItem(ParseReferenceList(true));
  } else {
    query->AddItem(nullptr);
  }
  // From here on items are appended only when written, so they have no fixed position and are told
  // apart by their Op. The words are accepted in this order: RANGE, NOJOINOPTIMIZE,
  // JOINOPTIMIZECOSTS.
  if (IsKeyword("RANGE")) {
    if (b.Has(pfNoRange)) InvalidError("RANGE clause not allowed");
    NextToken();
    query->AddItem(ParseRangeClause(b | pfParameters));
  }
  if (IsKeyword("NOJOINOPTIMIZE")) {
    query->AddItem(NewNode(nkList, clNoJoinOptimize));
    NextToken();
  }
  if (IsKeyword("JOINOPTIMIZECOSTS")) {
    query->AddItem(NewNode(nkList, clJoinOptimizeCosts));
    NextToken();
  }
  return query;
}
QLX_END_STRING_CONCAT

// The FROM list (FROM is current). Every table reference, joined ones too,
// is an item of the list; a join hangs in the join list of the table written
// just before it, and a comma joins the next table to the first table of the
// preceding comma group.
TQLXExprTokenPtr TQLXExprParser::ParseFromList(TQLXParseFlags flags) {
  TQLXExprTokenPtr from = NewNode(nkList, opNone);
  NextToken();
  std::vector<TQLXExprTokenPtr> tables;
  // Null during the first group, since no comma has been read yet.
  TQLXExprToken* groupFirst = nullptr;
  for (;;) {
    TQLXExprTokenPtr table = ParseTableReference(flags);
    table->AddItem(NewNode(nkList, opNone));
    table->AddItem(NewNode(nkList, opNone));
    TQLXExprToken* first = table.get();
    if (groupFirst != nullptr) {
      // For FROM a JOIN b ON ..., c, d the list is a, b, c, d. The join list of a holds the inner
      // join to b and the cross join to c, and that of c holds the cross join to d.
      TQLXExprTokenPtr join = NewNode(nkJoin, clCrossJoin);
      // A plain pointer: the table is owned by tables and later by the FROM list. Growing the
      // vector or moving its items moves the owners, not the nodes, so the pointer stays valid.
      join->JoinedTable = first;
      groupFirst->Item(tiJoins)->AddItem(std::move(join));
    }
    tables.push_back(std::move(table));
    TQLXExprToken* last = first;
    for (;;) {
      TQLXOperationId op;
      if (IsKeyword("JOIN") || IsKeyword("INNER"))
        op = clInnerJoin;
      else if (IsKeyword("LEFT"))
        op = clLeftOuterJoin;
      else if (IsKeyword("RIGHT"))
        op = clRightOuterJoin;
      else if (IsKeyword("FULL"))
        InvalidError("FULL OUTER JOINs not supported");
      else
        break;
      TQLXExprTokenPtr join = NewNode(nkJoin, op);
      // A bare JOIN is left for ExpectKeyword below. INNER, LEFT or RIGHT is skipped first, and
      // OUTER is optional after the last two.
      if (!IsKeyword("JOIN")) {
        NextToken();
        if (op != clInnerJoin) AcceptKeyword("OUTER");
      }
      ExpectKeyword("JOIN");
      TQLXExprTokenPtr joined = ParseTableReference(flags);
      joined->AddItem(NewNode(nkList, opNone));
      joined->AddItem(NewNode(nkList, opNone));
      join->JoinedTable = joined.get();
      // The join is handed to the table before it, and the returned pointer is kept so that the ON
      // condition can be added once it is parsed.
      TQLXExprToken* joinNode = last->Item(tiJoins)->AddItem(std::move(join));
      // Set before joined is moved away. Each further join hangs on the table just read: in a JOIN
      // b ... JOIN c ... the join to c is in the list of b.
      last = joined.get();
      tables.push_back(std::move(joined));
      ExpectKeyword("ON");
      joinNode->AddItem(ParseJoinCondition(flags));
    }
    if (!AcceptSymbol(',')) break;
    // The next comma joins to the first table of this group, not to the last one joined in it.
    groupFirst = first;
  }
  MoveItems(*from, tables);
  return from;
}

TQLXExprTokenPtr TQLXExprParser::ParseReferenceList(bool orderBy) {
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  std::vector<TQLXExprTokenPtr> items;
  do {
    // Reads at least one item. Both kinds produce a nkSelectItemReference; ORDER BY items carry a
    // direction item as well.
    items.push_back(orderBy ? ParseOrderByItem() : ParseGroupByItem());
  } while (AcceptSymbol(','));
  MoveItems(*list, items);
  return list;
}

QLX_BEGIN_STRING_CONCAT
void TQLXExprParser::ParseSelectItem(TQLXExprToken& item, TQLXParseFlags flags) {
  // The mark is taken before the expression and popped before any name is read, so Text holds the
  // expression as written, without AS or the correlation name.
  PushTextMark();
  TQLXExprToken* expression = item.AddItem(ParseDisjunction(
      flags.With(pfAggregates | pfColumnWildcard | pfSubqueryParameters).Without(pfParameters)));
  item.Text = PopTextMark();
  if (AcceptKeyword("AS")) {
    // A name cannot be given to *, since it stands for several columns.
    CheckNoWildcard(expression);
    if (!IsIdentifier()) ExpectedError("column correlation name");
    item.CorrelationName = GetTokenValue();
    NextToken();
  } else if (IsIdentifier()) {
    // Without AS an identifier names the item unless it is one of the words that end it. In SELECT
    // a b FROM t the name is b; in SELECT a FROM t, FROM is left for ParseQuery. After AS those
    // words are accepted as names.
    bool stop = false;
    for (std::string_view word : kSelectItemEndWords) stop = stop || IsKeyword(word);
    if (!stop) {
      item.CorrelationName = GetTokenValue();
      NextToken();
    }
  }
  // Text becomes * for t.* too, so both wildcards look alike to code that tests the text. The
  // qualifier is still on the column.
  if (expression->Kind == nkColumn && expression->Name == "*") item.Text = "*";
}
QLX_END_STRING_CONCAT

TQLXExprTokenPtr TQLXExprParser::ParseTableReference(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  if (!IsSymbol('(')) {
    TQLXExprTokenPtr table = ParseTableName(flags);
    // Item 0 is the query of a derived table and nil for a named one. Both kinds keep the item so
    // that tiJoins means the same position for either.
    table->AddItem(nullptr);
    ParseCorrelationName(*table, false);
    return table;
  }
  NextToken();
  if (!IsKeyword("SELECT")) ExpectedError("SELECT");
  if (!flags.Has(pfQueries)) InvalidError("query expression not allowed");
  TQLXExprTokenPtr table = NewNode(nkTableReference, clDerivedTable);
  PushTextMark();
  // Dropping pfSetOperand makes the inner query independent: it may have its own ORDER BY even
  // when the outer one is an operand of a UNION.
  table->AddItem(ParseQuery(flags.Without(pfInto | pfSetOperand)));
  table->Text = PopTextMark();
  table->Parenthesized = true;
  ExpectSymbol(')');
  ParseCorrelationName(*table, true);
  // A derived table has no name of its own, so its required correlation name serves as Name as
  // well.
  table->Name = table->CorrelationName;
  return table;
}

// Reads one to three names. They are shifted left as more arrive, because the meaning of the first
// is not known until the last period has been seen.
TQLXExprTokenPtr TQLXExprParser::ParseTableName(TQLXParseFlags flags) {
  if (!IsIdentifier()) ExpectedError("table name");
  TQLXExprTokenPtr table = NewNode(nkTableReference, opNone);
  table->Name = GetTokenValue();
  NextToken();
  if (!IsSymbol('.')) return table;
  if (!flags.Has(pfSchemaQualifier)) InvalidError("schema qualifier not allowed");
  NextToken();
  if (!IsIdentifier()) ExpectedError("table name");
  table->Qualifier = std::move(table->Name);
  table->Name = GetTokenValue();
  NextToken();
  if (IsSymbol('.')) {
    if (!flags.Has(pfDatabaseQualifier)) InvalidError("database qualifier not allowed");
    NextToken();
    if (!IsIdentifier()) ExpectedError("table name");
    // For Db.Default.T the fields hold Db in Qualifier and Default in Name at this point. The
    // database must be moved out first, then the schema, or the first name would be overwritten.
    table->DatabaseName = std::move(table->Qualifier);
    table->Qualifier = std::move(table->Name);
    table->Name = GetTokenValue();
    NextToken();
  } else if (!TextEquals(table->Qualifier, "Information") &&
             !TextEquals(table->Qualifier, "Default")) {
    // With one period the first name is a database unless it names one of
    // the two schemas.
    table->DatabaseName = std::move(table->Qualifier);
    // Sales.Orders ends with DatabaseName Sales and an empty Qualifier, whereas Information.Tables
    // keeps Information as its Qualifier. The clear is needed because a moved-from string has an
    // unspecified value.
    table->Qualifier.clear();
  }
  return table;
}

// After AS any identifier is taken, even one of the stop words. Without AS a stop word is left
// unread, so that in FROM t WHERE ... the table is not named WHERE.
void TQLXExprParser::ParseCorrelationName(TQLXExprToken& node, bool required) {
  if (AcceptKeyword("AS")) {
    if (!IsIdentifier()) ExpectedError("table or query correlation name");
    node.CorrelationName = GetTokenValue();
    NextToken();
    return;
  }
  if (IsIdentifier()) {
    bool stop = false;
    for (std::string_view word : kCorrelationStopWords) stop = stop || IsKeyword(word);
    if (!stop) {
      node.CorrelationName = GetTokenValue();
      NextToken();
      return;
    }
  }
  // Reached when no name was found. Derived tables insist on one; named tables go on without.
  if (required) ExpectedError("table or query correlation name");
}

// Reads a whole chain in a loop and links it through qiSetOperand: for A UNION B EXCEPT C the
// returned node is B, and C hangs in B. The loop stops at a parenthesized operand, whose
// qiSetOperand belongs to the chain inside its parentheses and must not be replaced.
TQLXExprTokenPtr TQLXExprParser::ParseSetChain(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr first = ParseSetOperation(flags);
  for (TQLXExprToken* last = first.get();
       last != nullptr && !last->Parenthesized && AtSetOperator();
       last = last->Item(qiSetOperand)) {
    // What walks the chain later follows it operand by operand: it is
    // bounded as deeply nested operands were.
    depth.Deepen(ParseRoutineDepth);
    last->SetItem(qiSetOperand, ParseSetOperation(flags));
  }
  return first;
}

// Returns nil when no set operator is current, which lets ParseQuery call the chain without
// testing first.
TQLXExprTokenPtr TQLXExprParser::ParseSetOperation(TQLXParseFlags flags) {
  TQLXOperationId op;
  if (IsKeyword("UNION"))
    op = clUnion;
  else if (IsKeyword("EXCEPT"))
    op = clExcept;
  else if (IsKeyword("INTERSECT"))
    op = clIntersect;
  else
    return nullptr;
  NextToken();
  // Depends on the ALL variant being coded exactly one above the plain operator. Renumbering these
  // operations must keep that spacing.
  if (AcceptKeyword("ALL")) ++op;  // UNION ALL 141, EXCEPT ALL 131, INTERSECT ALL 134
  return ParseSetOperand(flags, op);
}

TQLXExprTokenPtr TQLXExprParser::ParseSetOperand(TQLXParseFlags flags, TQLXOperationId op) {
  bool parenthesized = AcceptSymbol('(');
  PushTextMark();
  // Within parentheses the query leads a chain of its own; otherwise it reads just itself and
  // ParseSetChain carries on. pfSetOperand stays in the flags in both cases, so ORDER BY is not
  // read inside the parentheses either.
  TQLXExprTokenPtr query = ParseQuery(
      flags.Without(pfInto), parenthesized ? TSetChainRole::Lead : TSetChainRole::Operand);
  query->Text = PopTextMark();
  if (parenthesized) {
    query->Parenthesized = true;
    ExpectSymbol(')');
  }
  // The operator is stored on the right-hand query: in A UNION B it is B that carries clUnion. It
  // cannot be set earlier, because ParseQuery creates the node and the list it is written to.
  query->Item(qiSetOperator)->Op = op;
  return query;
}

TQLXExprTokenPtr TQLXExprParser::ParseJoinCondition(TQLXParseFlags flags) {
  // Join conditions accept row values, but neither aggregates nor the pfContains forms, unless the
  // caller's flags already had them.
  return ParseDisjunction(flags | pfRowValues);
}

TQLXExprTokenPtr TQLXExprParser::ParseWhereCondition(TQLXParseFlags flags) {
  // Of the three condition helpers this is the one that adds pfContains.
  return ParseDisjunction(flags | pfRowValues | pfContains);
}

TQLXExprTokenPtr TQLXExprParser::ParseHavingCondition(TQLXParseFlags flags) {
  // Restores pfAggregates, which ParseQuery removed from the flags it passes down.
  return ParseDisjunction(flags | pfRowValues | pfAggregates);
}

// GROUP BY and ORDER BY items see none of the query's own flags: no
// aggregates and no parameters there.
TQLXExprTokenPtr TQLXExprParser::ParseGroupByItem() {
  TQLXExprTokenPtr reference = NewNode(nkSelectItemReference, opNone);
  // pfNoCollate keeps a column reference from taking COLLATE for itself. ParseCollateAndOrder then
  // finds it and stores it on the reference, so it applies to the whole item.
  reference->AddItem(ParseDisjunction(pfQueries | pfQualifiedNames | pfNoCollate));
  ParseCollateAndOrder(*reference, pfNone);
  return reference;
}

TQLXExprTokenPtr TQLXExprParser::ParseOrderByItem() {
  TQLXExprTokenPtr reference = NewNode(nkSelectItemReference, opNone);
  reference->AddItem(ParseDisjunction(pfQueries | pfQualifiedNames | pfNoCollate));
  // pfOrdering adds the direction in item 2; GROUP BY items end after the collation in item 1.
  ParseCollateAndOrder(*reference, pfOrdering);
  return reference;
}

TQLXExprTokenPtr TQLXExprParser::ParseRangeClause(TQLXParseFlags flags) {
  TQLXExprTokenPtr range = NewNode(nkList, clRange);
  range->AddItem(ParsePrimary(flags));
  // RANGE 1 TO 10 gives the items 1 and 10; RANGE 5 gives 5 and nil.
  range->AddItem(AcceptKeyword("TO") ? ParsePrimary(flags) : nullptr);
  return range;
}

TQLXExprTokenPtr TQLXExprParser::ParseNameOrUserFunction(TQLXParseFlags flags) {
  // The name is still current, so one token of lookahead separates a call from a column.
  if (!PeekSymbol('(')) return ParseColumnReference(flags);
  if (flags.Has(pfNoUserFunctions)) InvalidError("user-defined function references not allowed");
  TQLXExprTokenPtr function = NewNode(nkFunction, fnUserFunction);
  function->Name = GetTokenValue();
  // The first step leaves the name, the second the opening parenthesis that the lookahead has
  // already confirmed.
  NextToken();
  NextToken();
  if (AcceptSymbol(')')) return function;
  std::vector<TQLXExprTokenPtr> arguments;
  do {
    // A select item allows the wildcard, but its function arguments must not, so the flag is
    // dropped for them.
    arguments.push_back(ParseDisjunction(flags.Without(pfColumnWildcard)));
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
  MoveItems(*function, arguments);
  return function;
}

TQLXExprTokenPtr TQLXExprParser::ParseProcedureCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr call = NewNode(nkProcedureCall, opNone);
  call->Name = GetTokenValue();
  NextToken();
  // CALL p and CALL p() give the same node without items. The second test runs only when the
  // opening parenthesis was consumed.
  if (!AcceptSymbol('(') || AcceptSymbol(')')) return call;
  std::vector<TQLXExprTokenPtr> arguments;
  do {
    arguments.push_back(ParseDisjunction(flags.Without(pfColumnWildcard)));
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
  MoveItems(*call, arguments);
  return call;
}

QLX_BEGIN_STRING_CONCAT
TQLXExprTokenPtr TQLXExprParser::ParseColumnReference(TQLXParseFlags flags) {
  // Item 0 is the index or nil, item 1 the collation or nil, and item 2 the direction when
  // pfOrdering is set.
  TQLXExprTokenPtr column = NewNode(nkColumn, opNone);
  column->Name = GetTokenValue();
  NextToken();
  if (IsSymbol('.')) {
    // With pfQualifiedNames the first name is kept as Qualifier. Otherwise a qualifier needs the
    // expression's AllowTableQualifier, and is then dropped: Name is overwritten by the name after
    // the period.
    if (flags.Has(pfQualifiedNames)) {
      column->Qualifier = std::move(column->Name);
    } else if (expr_ == nullptr || !expr_->AllowTableQualifier()) {
      InvalidError("table qualifier not allowed");
    }
    NextToken();
    if (IsSymbol('*')) {
      // The wildcard covers several columns, so it cannot be indexed; the lookahead catches t.*[
      // before the bracket is reached.
      if (!flags.Has(pfColumnWildcard) || PeekSymbol('['))
        InvalidError("columns wildcard (*) not allowed");
      column->Name = "*";
    } else if (IsIdentifier()) {
      column->Name = GetTokenValue();
    } else {
      ExpectedError("column name");
    }
    NextToken();
  }
  if (AcceptSymbol('[')) {
    TQLXExprTokenPtr index = NewNode(nkList, opNone);
    index->AddItem(ParseAdditive(flags.Without(pfColumnWildcard)));
    ExpectSymbol(']');
    column->AddItem(std::move(index));
  } else {
    column->AddItem(nullptr);
  }
  ParseCollateAndOrder(*column, flags);
  return column;
}
QLX_END_STRING_CONCAT

void TQLXExprParser::ParseCollateAndOrder(TQLXExprToken& node, TQLXParseFlags flags) {
  if (!flags.Has(pfNoCollate) && IsKeyword("COLLATE")) {
    TQLXExprTokenPtr collate = NewNode(nkList, clCollate);
    NextToken();
    collate->AddItem(ParseCollationName());
    node.AddItem(std::move(collate));
  } else {
    // A nil item keeps the later positions fixed. With pfNoCollate a written COLLATE stays unread
    // for the caller.
    node.AddItem(nullptr);
  }
  if (!flags.Has(pfOrdering)) return;
  TQLXOperationId direction = opNone;
  if (IsKeyword("ASC") || IsKeyword("ASCENDING"))
    direction = clAscending;
  else if (IsKeyword("DESC") || IsKeyword("DESCENDING"))
    direction = clDescending;
  if (direction == opNone) {
    // No written direction is recorded as nil, not as ascending, so the default is left to whoever
    // reads the tree.
    node.AddItem(nullptr);
    return;
  }
  node.AddItem(NewNode(nkList, direction));
  NextToken();
}

TQLXExprTokenPtr TQLXExprParser::ParseCollationName() {
  if (!IsIdentifier()) ExpectedError("collation name");
  TQLXExprTokenPtr collation = NewNode(nkCollation, opNone);
  collation->Name = GetTokenValue();
  NextToken();
  return collation;
}

TQLXExprTokenPtr TQLXExprParser::ParseCursorName() {
  if (!IsIdentifier()) ExpectedError("cursor name");
  // The kind tells this name from the statement names read by ParseStatementName; the name is not
  // looked up here.
  TQLXExprTokenPtr cursor = NewNode(nkCursor, opNone);
  cursor->Name = GetTokenValue();
  NextToken();
  return cursor;
}

TQLXExprTokenPtr TQLXExprParser::ParseStatementName() {
  if (!IsIdentifier()) ExpectedError("statement name");
  TQLXExprTokenPtr statement = NewNode(nkStatementReference, opNone);
  statement->Name = GetTokenValue();
  NextToken();
  return statement;
}

QLX_BEGIN_STRING_CONCAT
void TQLXExprParser::ParseDataType(TQLXExprToken& node, TQLXParseFlags flags, bool lengthRequired) {
  (void)flags;  // no type reads flags yet; kept for the definition grammars
  // Taken before any token is consumed, so for types of several words it holds the first word.
  node.Text = GetTokenText();
  Int32 dataType = DT_NONE;
  Int32 subType = ST_NONE;
  // 0: no items; 1: (p [, s]) or two nils; 2: (p [, s]) or none; 3: length
  // and collation; 4: nil and collation; 5: length only.
  int items = 0;
  // A quoted identifier is a name even when it spells a type, so it is refused here.
  if (!IsIdentifier() || TokenKind() == lxQuotedIdentifier) ExpectedError("data type");
  if (IsKeyword("BOOLEAN") || IsKeyword("BOOL")) {
    dataType = DT_BOOLEAN;
  } else if (IsKeyword("SMALLINT")) {
    dataType = DT_SMALLINT;
  } else if (IsKeyword("INTEGER") || IsKeyword("INT")) {
    dataType = DT_INTEGER;
  } else if (IsKeyword("BIGINT")) {
    dataType = DT_BIGINT;
  } else if (IsKeyword("DECIMAL") || IsKeyword("NUMERIC")) {
    dataType = DT_DECIMAL;
    items = 1;
  } else if (IsKeyword("FLOAT")) {
    dataType = DT_FLOAT;
    items = 2;
  } else if (IsKeyword("DOUBLE")) {
    NextToken();
    // The branches leave the last word of the type current, because the shared NextToken below
    // consumes it. That is why PRECISION is checked rather than expected.
    CheckKeyword("PRECISION");
    dataType = DT_FLOAT;
  } else if (IsKeyword("CHARACTER") || IsKeyword("CHAR")) {
    bool character = IsKeyword("CHARACTER");
    if (PeekKeyword("VARYING")) {
      NextToken();
      dataType = DT_CHAR;
      // CHAR VARYING and CHARACTER VARYING end up the same as VARCHAR: DT_CHAR without ST_FIXED.
      items = 3;
    } else if (character && PeekKeyword("LARGE")) {
      NextToken();
      NextToken();
      CheckKeyword("OBJECT");
      dataType = DT_BLOB;
      subType = ST_CLOB;
      items = 4;
    } else {
      dataType = DT_CHAR;
      subType = ST_FIXED;
      items = 3;
    }
  } else if (IsKeyword("VARCHAR")) {
    dataType = DT_CHAR;
    items = 3;
  } else if (IsKeyword("CLOB")) {
    dataType = DT_BLOB;
    subType = ST_CLOB;
    items = 4;
  } else if (IsKeyword("GUID")) {
    dataType = DT_CHAR;
    subType = ST_GUID;
    items = 4;
  } else if (IsKeyword("BYTE")) {
    dataType = DT_BYTE;
    items = 5;
    if (PeekKeyword("VARYING"))
      NextToken();
    else
      subType = ST_FIXED;
  } else if (IsKeyword("VARBYTE")) {
    dataType = DT_BYTE;
    items = 5;
  } else if (IsKeyword("BINARY")) {
    NextToken();
    // Expecting LARGE consumes it, while checking OBJECT leaves it current as the last word.
    ExpectKeyword("LARGE");
    CheckKeyword("OBJECT");
    dataType = DT_BLOB;
  } else if (IsKeyword("BLOB")) {
    dataType = DT_BLOB;
  } else if (IsKeyword("DATE")) {
    dataType = DT_DATE;
  } else if (IsKeyword("TIME")) {
    dataType = DT_TIME;
  } else if (IsKeyword("TIMESTAMP")) {
    dataType = DT_TIMESTAMP;
  } else if (IsKeyword("INTERVAL")) {
    NextToken();
    // The qualifier parser fills in the node itself, so this branch returns and skips the shared
    // type, length and collation steps.
    if (!ParseIntervalQualifier(node))
      ExpectedError("YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    return;
  } else {
    ExpectedError("data type");
  }
  NextToken();
  node.SetDataType(dataType);
  node.SetSubType(subType);
  if (items == 1 || items == 2) {
    if (AcceptSymbol('(')) {
      // DECIMAL(10, 2) gives two items and DECIMAL(10) a single one, while a bare DECIMAL gives
      // two nils and a bare FLOAT none. Readers must therefore check Count before asking for the
      // scale.
      node.AddItem(ParsePrimary(pfNone));
      if (AcceptSymbol(',')) node.AddItem(ParsePrimary(pfNone));
      ExpectSymbol(')');
      node.Parenthesized = true;
    } else if (items == 1) {
      node.AddItem(nullptr);
      node.AddItem(nullptr);
    }
    return;
  }
  if (items == 3 || items == 5) {
    if (AcceptSymbol('(')) {
      node.AddItem(ParsePrimary(pfNone));
      ExpectSymbol(')');
      node.Parenthesized = true;
    } else if (subType == ST_FIXED) {
      // CHAR means CHAR(1).
      TQLXExprTokenPtr one = NewNode(nkConstant, opNone);
      // Parenthesized is not set for this implied length, so CHAR can still be told from a written
      // CHAR(1).
      one->Text = "1";
      one->SetDataType(DT_INTEGER);
      node.AddItem(std::move(one));
    } else if (lengthRequired) {
      // Raises the error for a missing length: the parenthesis was already found absent above, so
      // this cannot succeed.
      ExpectSymbol('(');
    } else {
      node.AddItem(nullptr);
    }
  } else if (items == 4) {
    // These types take no length, but the nil keeps the collation in item 1, where the character
    // types have it.
    node.AddItem(nullptr);
  }
  if (items == 3 || items == 4) {
    if (AcceptKeyword("COLLATE"))
      node.AddItem(ParseCollationName());
    else
      node.AddItem(nullptr);
  }
}
QLX_END_STRING_CONCAT

void TQLXExprParser::ParseCastFormat(TQLXExprToken& node) {
  // Adds four items in a fixed order: date format, time format, decimal character and boolean
  // literals, nil where unwritten. The clauses must be written in that order; one that comes too
  // early leaves those before it nil, and they are not looked for again.
  if (AcceptKeyword("DATE")) {
    ExpectKeyword("FORMAT");
    node.AddItem(ParsePrimary(pfNone));
  } else {
    node.AddItem(nullptr);
  }
  if (AcceptKeyword("TIME")) {
    ExpectKeyword("FORMAT");
    TQLXExprTokenPtr format = ParsePrimary(pfNone);
    if (AcceptKeyword("AM")) {
      ExpectKeyword("LITERAL");
      // The AM and PM literals hang on the time format itself, as two items that are either both
      // written or both nil.
      format->AddItem(ParsePrimary(pfNone));
      ExpectKeyword("PM");
      ExpectKeyword("LITERAL");
      format->AddItem(ParsePrimary(pfNone));
    } else {
      format->AddItem(nullptr);
      format->AddItem(nullptr);
    }
    node.AddItem(std::move(format));
  } else {
    node.AddItem(nullptr);
  }
  if (AcceptKeyword("DECIMAL")) {
    ExpectKeyword("CHAR");
    node.AddItem(ParsePrimary(pfNone));
  } else {
    node.AddItem(nullptr);
  }
  if (IsKeyword("BOOLEAN")) {
    TQLXExprTokenPtr literals = NewNode(nkList, opNone);
    NextToken();
    ExpectKeyword("TRUE");
    ExpectKeyword("LITERAL");
    // The list holds the TRUE literal first and the FALSE literal second; both are required once
    // BOOLEAN is written.
    literals->AddItem(ParsePrimary(pfNone));
    ExpectKeyword("FALSE");
    ExpectKeyword("LITERAL");
    literals->AddItem(ParsePrimary(pfNone));
    node.AddItem(std::move(literals));
  } else {
    node.AddItem(nullptr);
  }
}

}  // namespace qlx
