/*
 * Turns parse trees into readable text and checks a freshly parsed tree for consistency. One
 * pre-order walk over child slots serves both jobs: the dump prints a line for each slot visited,
 * and the checker tests links, capacities and positions. The checker also copies the tree and
 * compares the copy's dump with the original's, so whatever the dump prints becomes part of that
 * check. The last part runs the parser at a chosen entry point, picked by name or by value.
 */
#include "qlxexprdump.h"

#include <array>
#include <unordered_set>
#include <vector>

#include "qlxexprtree.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Indexed by the numeric kind, so the order must follow the kind values exactly. The entry "10"
// only fills a gap in the numbering and is not printed as a name.
constexpr std::array<std::string_view, 61> KindNames = {
    "nkUnresolved",
    "nkArrayDeclaration",
    "nkArrayVariable",
    "nkArrayElement",
    "nkGrantee",
    "nkBackupName",
    "nkBinaryOperator",
    "nkBlock",
    "nkStatementList",
    "nkList",
    "10",
    "nkCollation",
    "nkColumnName",
    "nkColumn",
    "nkConstant",
    "nkConstraint",
    "nkProceduralStatement",
    "nkCursorDeclaration",
    "nkCursor",
    "nkDatabaseName",
    "nkDataType",
    "nkParameterDeclaration",
    "nkDynamicParameter",
    "nkStatement",
    "nkPredicate",
    "nkFileName",
    "nkFunction",
    "nkFunctionName",
    "nkIndexName",
    "nkJobName",
    "nkJoin",
    "nkOuterColumn",
    "nkMigratorName",
    "nkModuleName",
    "nkRoutineParameter",
    "nkParameterReference",
    "nkPrivilege",
    "nkProcedureName",
    "nkProcedureCall",
    "nkQuery",
    "nkRoleName",
    "nkRowColumn",
    "nkRowValue",
    "nkTriggerRow",
    "nkScript",
    "nkSelectItem",
    "nkSelectItemReference",
    "nkStatementDeclaration",
    "nkStatementReference",
    "nkStoreName",
    "nkTableName",
    "nkTableReference",
    "nkTextFilterName",
    "nkTriggerName",
    "nkUnaryOperator",
    "nkUpdatesName",
    "nkUserName",
    "nkVariableDeclaration",
    "nkVariable",
    "nkViewName",
    "nkWordGeneratorName",
};

// Operators 1-16.
constexpr std::array<std::string_view, 16> OperatorNames = {
    "+",   "AND", "/",  "=",   ">=",  ">",  "<=", "<",
    "MOD", "*",   "<>", "NEG", "NOT", "OR", "-",  "INTERVAL-DIFFERENCE",
};

// Predicates, query clauses, joins and set operators 110-142.
constexpr std::array<std::string_view, 33> ClauseNames = {
    "BETWEEN",
    "CONTAINS",
    "CONTAINS-ANY",
    "IN",
    "IS-NOT-NULL",
    "IS-NULL",
    "LIKE",
    "NOT-BETWEEN",
    "NOT-CONTAINS",
    "NOT-CONTAINS-ANY",
    "NOT-IN",
    "NOT-LIKE",
    "ALL",
    "ASC",
    "COLLATE",
    "CORRELATED",
    "CROSS-JOIN",
    "DERIVED-TABLE",
    "DESC",
    "DISTINCT",
    "EXCEPT",
    "EXCEPT-ALL",
    "INNER-JOIN",
    "INTERSECT",
    "INTERSECT-ALL",
    "JOINOPTIMIZECOSTS",
    "LEFT-OUTER-JOIN",
    "NOJOINOPTIMIZE",
    "RANGE",
    "RIGHT-OUTER-JOIN",
    "UNION",
    "UNION-ALL",
    "SUBQUERY",
};

// A readable name for an op where one exists: operator symbols, predicate
// and clause words, and built-in function names; empty otherwise.
std::string_view OpName(const TQLXExprToken& node) {
  const TQLXOperationId op = node.Op;
  // Ids in a range turn into a table index by subtracting the first id: operator 4 reads entry 3,
  // "=", and clause 112 reads entry 2, "CONTAINS-ANY". Both tables must keep the order of the ids.
  if (op >= opAdd && op <= opIntervalDifference) return OperatorNames[op - opAdd];
  if (op >= opBetween && op <= clSubquery) return ClauseNames[op - opBetween];
  // Function names are looked up only for these two kinds; on another kind, an op outside the two
  // ranges shows as a bare number.
  if (node.Kind == nkFunction || node.Kind == nkConstant) {
    if (op == fnCaseConditions) return "CASE-CONDITIONS";
    if (op == fnCaseResults) return "CASE-RESULTS";
    if (op == fnUserFunction) return "USER-FUNCTION";
    if (op == fnSumSquare) return "SUMSQUARE";
    // The names and ids are parallel arrays, so a match at index i in one names the function at i
    // in the other.
    for (size_t i = 0; i < FunctionNames.size(); ++i) {
      if (FunctionNameIds[i] == op) return FunctionNames[i];
    }
    switch (op) {  // EXTRACT variants carry the part in the id
      case fnExtractDay:
        return "EXTRACT-DAY";
      case fnExtractDayOfWeek:
        return "EXTRACT-DAYOFWEEK";
      case fnExtractDayOfYear:
        return "EXTRACT-DAYOFYEAR";
      case fnExtractHour:
        return "EXTRACT-HOUR";
      case fnExtractMinute:
        return "EXTRACT-MINUTE";
      case fnExtractMonth:
        return "EXTRACT-MONTH";
      case fnExtractMSecond:
        return "EXTRACT-MSECOND";
      case fnExtractSecond:
        return "EXTRACT-SECOND";
      case fnExtractWeek:
        return "EXTRACT-WEEK";
      case fnExtractYear:
        return "EXTRACT-YEAR";
      default:
        break;
    }
  }
  return {};
}

// Keeps each value on one line of plain ASCII, so a dump has one line per slot whatever the text
// holds. Bytes below 32 or above 126 become two hex digits: byte 195 prints as \xC3.
void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  out += '"';
  for (const char c : text) {
    // Char may be signed; without the cast a byte above 127 would be negative and index outside
    // the hex digits.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 32 || byte > 126) {
          out += "\\x";
          out += Hex[byte >> 4];
          out += Hex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Prints zero as well; the callers leave out default values.
void AppendNumber(std::string& out, std::string_view label, Int64 value) {
  out += ' ';
  out += label;
  out += '=';
  out += Int64ToStr(value);
}

void AppendText(std::string& out, std::string_view label, std::string_view value) {
  if (value.empty()) return;
  out += ' ';
  out += label;
  out += '=';
  AppendQuoted(out, value);
}

// Writes one line and leaves out fields at their defaults, so an equality node at the third
// character may print as nkBinaryOperator op=4(=) @1:3/3, which is line, column and position.
void AppendNodeLine(std::string& out, const TQLXExprToken& node, bool withPositions) {
  out += NodeKindName(node.Kind);
  if (node.Op != opNone) {
    AppendNumber(out, "op", node.Op);
    const std::string_view name = OpName(node);
    if (!name.empty()) {
      out += '(';
      out += name;
      out += ')';
    }
  }
  AppendText(out, "name", node.Name);
  AppendText(out, "qualifier", node.Qualifier);
  AppendText(out, "database", node.DatabaseName);
  AppendText(out, "correlation", node.CorrelationName);
  AppendText(out, "text", node.Text);
  if (node.Option != 0) AppendNumber(out, "option", node.Option);
  if (node.DataType() != 0) AppendNumber(out, "type", node.DataType());
  if (node.SubType() != 0) AppendNumber(out, "subtype", node.SubType());
  if (node.Length() != 0) AppendNumber(out, "length", node.Length());
  if (node.Scale() != 0) AppendNumber(out, "scale", node.Scale());
  if (node.Collation != 0) AppendNumber(out, "collation", node.Collation);
  if (node.PartialLength != 0) AppendNumber(out, "partial", node.PartialLength);
  // The default is -1, so a number of 0 is printed.
  if (node.Number != -1) AppendNumber(out, "number", node.Number);
  if (node.Parenthesized) out += " parenthesized";
  if (node.Hidden) out += " hidden";
  if (node.JoinedTable != nullptr) AppendText(out, "joined", node.JoinedTable->Name);
  // Only the presence of the link is shown. An address would differ between a tree and its copy,
  // and their dumps could then never match.
  if (node.Binding != nullptr) out += " bound";
  if (withPositions) {
    out += " @";
    out += Int32ToStr(node.Line);
    out += ':';
    out += Int32ToStr(node.Column);
    out += '/';
    out += Int32ToStr(node.Position);
  }
  out += '\n';
}

// A child slot of a node: 0 left, 1 right, 2.. items.
const TQLXExprToken* Child(const TQLXExprToken& node, Int32 slot) {
  return slot == 0 ? node.Left() : slot == 1 ? node.Right() : node.Item(slot - 2);
}

// Pre-order walk with explicit stack: visit(node, depth, slot, holder) for every
// slot that is set, and for nil item slots with node nil.
template <typename Visit>
void WalkSlots(const TQLXExprToken& root, Visit visit) {
  struct Frame {
    const TQLXExprToken* Node;
    Int32 Depth;
    Int32 Next;
  };
  // The root sits in no slot, so it is reported with slot -1 and no holder.
  visit(&root, 0, -1, nullptr);
  std::vector<Frame> stack{{&root, 0, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // A node has two operand slots plus its items, so a node with 3 items is done when Next
    // reaches 5.
    if (frame.Next >= frame.Node->Count() + 2) {
      stack.pop_back();
      continue;
    }
    // Slot, holder and depth are read out of the frame before the push below, which may move the
    // stack's storage.
    const Int32 slot = frame.Next++;
    const TQLXExprToken* holder = frame.Node;
    const Int32 depth = frame.Depth + 1;
    const TQLXExprToken* child = Child(*holder, slot);
    // Nil items are still visited because item positions carry meaning: a node with a left child
    // and two items, the second nil, reports slots 0, 2 and 3.
    if (child == nullptr && slot < 2) continue;  // unset operands are not shown
    visit(child, depth, slot, holder);
    if (child != nullptr) stack.push_back({child, depth, 0});  // invalidates frame
  }
}

// Line and line start of every position 1..length+1 of a text, by the
// scanner's rules (LF, CR and CR LF each end one line).
struct TextLines {
  // Two extra elements make indexes 1 to length+1 valid; index 0 is unused, as positions count
  // from 1.
  explicit TextLines(std::string_view text) : LineOf(text.size() + 2), StartOf(text.size() + 2) {
    const Int32 length = static_cast<Int32>(text.size());
    Int32 line = 1, start = 1, p = 1;
    while (p <= length) {
      LineOf[p] = line;
      StartOf[p] = start;
      const char c = text[p - 1];
      if (c == '\n' || c == '\r') {
        if (c == '\r' && p < length && text[p] == '\n') {
          LineOf[p + 1] = line;
          StartOf[p + 1] = start;
          ++p;
        }
        ++p;
        ++line;
        start = p;
      } else {
        ++p;
      }
    }
    // The position just past the text gets an entry too, since a node may stand at the end of the
    // input.
    LineOf[length + 1] = line;
    StartOf[length + 1] = start;
  }
  std::vector<Int32> LineOf;
  std::vector<Int32> StartOf;
};

std::string Describe(const TQLXExprToken& node) {
  std::string line;
  AppendNodeLine(line, node, true);
  // Drops the line feed that AppendNodeLine adds, so the text can end a message.
  line.pop_back();
  return line;
}

// Parent links, capacities and links into the tree; positions when lines is given.
std::string CheckLinks(const TQLXExprToken& root, const TextLines* lines, Int32 textLength) {
  // Returns the first fault found, or an empty string. Two walks are needed: the first collects
  // the nodes and checks each on its own, the second checks links against the finished set.
  if (root.Parent() != nullptr) return "root has a parent: " + Describe(root);
  std::unordered_set<const TQLXExprToken*> nodes;
  std::string fault;
  WalkSlots(root, [&](const TQLXExprToken* node, Int32, Int32, const TQLXExprToken* holder) {
    // The walk cannot be stopped early, so once a fault is recorded the remaining visits do
    // nothing and the first message is kept.
    if (node == nullptr || !fault.empty()) return;
    nodes.insert(node);
    if (holder != nullptr && node->Parent() != holder) {
      fault = "wrong parent link: " + Describe(*node);
    } else if (node->Capacity() % 8 != 0 || node->Capacity() < node->Count()) {
      fault = "item capacity " + Int32ToStr(node->Capacity()) + " for count " +
              Int32ToStr(node->Count()) + ": " + Describe(*node);
    } else if (lines != nullptr) {
      const Int32 p = node->Position;
      // This must come before the table lookups below, as it keeps p within their valid indexes.
      if (p < 1 || p > textLength + 1) {
        fault = "position outside the text: " + Describe(*node);
      } else {
        // Past the end the scanner reports the last character's column.
        const Int32 start = lines->StartOf[p];
        // For "ab", position 3 is past the end and must report column 2. For an empty text the
        // formula gives 0, so the maximum lifts it to 1.
        const Int32 column = p <= textLength ? p - start + 1 : std::max(1, textLength - start + 1);
        // A procedural statement keeps the line its statement began on,
        // which may precede the token it stands at (SET a = ... over lines).
        const bool lineAgrees = node->Kind == nkProceduralStatement
                                    ? node->Line >= 1 && node->Line <= lines->LineOf[p]
                                    : node->Line == lines->LineOf[p];
        if (!lineAgrees || node->Column != column) {
          fault = "line and column disagree with the position: " + Describe(*node);
        }
      }
    }
  });
  if (!fault.empty()) return fault;
  WalkSlots(root, [&](const TQLXExprToken* node, Int32, Int32, const TQLXExprToken*) {
    if (node == nullptr || !fault.empty()) return;
    // The full set is needed here, because a binding may point at a node that the walk reaches
    // later than the one holding it.
    if (node->Binding != nullptr && nodes.count(node->Binding) == 0) {
      fault = "binding outside the tree: " + Describe(*node);
    } else if (node->JoinedTable != nullptr && nodes.count(node->JoinedTable) == 0) {
      fault = "joined table outside the tree: " + Describe(*node);
    }
  });
  return fault;
}

}  // namespace

// Kind 10 and kinds past the table print as a number, such as kind10 or kind61.
std::string NodeKindName(UInt8 kind) {
  if (kind < KindNames.size() && kind != 10) return std::string(KindNames[kind]);
  return "kind" + Int32ToStr(kind);
}

// Indents two spaces per level and labels each line by its slot: L and R for the operands, [0],
// [1] and so on for the items. The root has no label, and an empty item slot prints nil so that
// the numbering stays visible.
std::string DumpTree(const TQLXExprToken* root, bool withPositions) {
  if (root == nullptr) return "(no tree)\n";
  std::string out;
  WalkSlots(*root, [&](const TQLXExprToken* node, Int32 depth, Int32 slot, const TQLXExprToken*) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (slot == 0) out += "L: ";
    if (slot == 1) out += "R: ";
    if (slot >= 2) {
      out += '[';
      out += Int32ToStr(slot - 2);
      out += "] ";
    }
    if (node == nullptr) {
      out += "nil\n";
    } else {
      AppendNodeLine(out, *node, withPositions);
    }
  });
  return out;
}

// Returns an empty string when all checks pass, otherwise the first fault. The tree's own links
// are checked before it is copied, so a fault reported in the copy did not show up in the
// original.
std::string CheckParsedTree(const TQLXExprToken& root, std::string_view text) {
  const TextLines lines(text);
  std::string fault = CheckLinks(root, &lines, static_cast<Int32>(text.size()));
  if (!fault.empty()) return fault;
  TQLXExprTokenPtr copy = CopyTree(&root);
  if (copy == nullptr || !TreesEqual(&root, copy.get())) return "the copy differs from the tree";
  // No line table is passed: the copy's positions are compared through the dumps instead. The link
  // check still matters, as it catches a copied binding that points back into the original tree.
  fault = CheckLinks(*copy, nullptr, 0);
  if (!fault.empty()) return "in the copy, " + fault;
  // The dumps also cover fields that the node's Equals does not compare, such as Number, Hidden,
  // Parenthesized and the position.
  if (DumpTree(copy.get(), true) != DumpTree(&root, true)) return "the copy dumps differently";
  return std::string();
}

// Only stores the settings; nothing is parsed until Parse is called.
TQLXEntryExpr::TQLXEntryExpr(TQLXExprParser& parser, TQLXParseEntry entry, TQLXParseFlags flags,
                             std::string description)
    : parser_(parser), entry_(entry), flags_(flags), description_(std::move(description)) {}

namespace {

struct EntryName {
  std::string_view Name;
  TQLXParseEntry Entry;
};
// QueryStatement has no name here, so ParseEntryOfName cannot select it; it has to be passed by
// value.
constexpr EntryName EntryNames[] = {
    {"expression", TQLXParseEntry::Expression},
    {"query", TQLXParseEntry::Query},
    {"statement", TQLXParseEntry::Statement},
    {"function", TQLXParseEntry::Function},
    {"procedure", TQLXParseEntry::Procedure},
    {"script", TQLXParseEntry::Script},
    {"job", TQLXParseEntry::Job},
    {"trigger", TQLXParseEntry::Trigger},
};

}  // namespace

// Matches the exact lower-case name. On failure the result is false and entry keeps the value it
// had.
bool ParseEntryOfName(std::string_view name, TQLXParseEntry& entry) {
  for (const EntryName& known : EntryNames) {
    if (known.Name != name) continue;
    entry = known.Entry;
    return true;
  }
  return false;
}

std::string ParseEntryDescription(TQLXParseEntry entry) {
  if (entry == TQLXParseEntry::Expression) return "expression";
  // Tested before the table, which would otherwise answer "query" for the Query entry.
  if (entry == TQLXParseEntry::Query || entry == TQLXParseEntry::QueryStatement) return "statement";
  for (const EntryName& known : EntryNames)
    if (known.Entry == entry) return std::string(known.Name);
  return "statement";
}

// BeginParse comes first and receives this object, before any parse method runs. The entries that
// return from the switch hand back the parser's result as it is, while the two query entries share
// the steps after it.
TQLXExprTokenPtr TQLXEntryExpr::Parse() {
  parser_.BeginParse(*this);
  switch (entry_) {
    case TQLXParseEntry::Expression:
      return parser_.ParseExpression(flags_);
    case TQLXParseEntry::Statement:
      return parser_.ParseStatement(flags_);
    case TQLXParseEntry::Function:
      return parser_.ParseFunction(flags_);
    case TQLXParseEntry::Procedure:
      return parser_.ParseProcedure(flags_);
    case TQLXParseEntry::Script:
      return parser_.ParseScript(flags_);
    case TQLXParseEntry::Job:
      return parser_.ParseJob(flags_);
    case TQLXParseEntry::Trigger:
      return parser_.ParseTrigger(flags_);
    case TQLXParseEntry::Query:
    case TQLXParseEntry::QueryStatement:
      break;
  }
  TQLXExprTokenPtr query = parser_.ParseQuery(flags_);
  // Only QueryStatement lets the parser accept a terminator symbol before the end test; for Query,
  // a token left after the query is reported as an error.
  if (entry_ == TQLXParseEntry::QueryStatement) parser_.AcceptSymbol(Terminator());
  if (parser_.TokenKind() != lxEnd) parser_.ExpectedError("end of expression");
  return query;
}

}  // namespace qlx
