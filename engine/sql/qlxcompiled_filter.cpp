// The steps of TQLXCompiledExpr that run on a prepared tree: filter
// preparation, marking of outer column references, and renaming of the
// references to a catalog object in the tree and in the stored text.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qlxcompiled.h"
#include "qlxcompiled_walk.h"
#include "qlxexprtree.h"
#include "qlxlexer.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtype.h"

namespace qlx {

namespace {

constexpr char kFilterWildcard = '*';

// ----- Filter preparation ------------------------------------------------------

// A column operand takes the case-insensitive comparison when asked; one that
// already compares case-insensitively keeps it.
void MakeCaseInsensitive(TQLXExprToken* operand, bool caseInsensitive) {
  if (operand != nullptr && !operand->IsCaseInsensitive())
    operand->SetCaseInsensitive(caseInsensitive);
}

// Turns the comparison of a column with a constant made only of wildcards
// into a test for NULL: "= '*'" matches every value (IS NOT NULL), "<> '*'"
// matches none, leaving the rows without a value (IS NULL), as NOT (x = '*')
// does once its NOT is pushed down.
void MakeNullTest(TQLXExprToken& comparison) {
  const TQLXOperationId op = comparison.Op == opEqual ? opIsNotNull : opIsNull;
  TQLXExprTokenPtr column = comparison.TakeLeft();
  TQLXExprTokenPtr constant = comparison.TakeRight();
  auto null = std::make_unique<TQLXExprToken>(nkConstant, opNone);
  null->Text = "NULL";
  null->AssignPosition(*constant);
  comparison.Kind = nkPredicate;
  comparison.Op = op;
  comparison.PartialLength = 0;
  comparison.SetCount(0);
  comparison.AddItem(std::move(column));
  comparison.AddItem(std::move(null));
}

}  // namespace

// ----- Filter preparation -------------------------------------------------------

void TQLXCompiledExpr::PrepareFilter(bool caseInsensitive, bool noPartialMatch) {
  if (!Prepared() || Root() == nullptr) return;
  PrepareFilterNode(*Root(), caseInsensitive, noPartialMatch);
  RemoveRootNots();
}

void TQLXCompiledExpr::PrepareFilterNode(TQLXExprToken& node, bool caseInsensitive,
                                         bool noPartialMatch) {
  switch (node.Kind) {
    case nkBinaryOperator: {
      const bool leftColumns = ExprIsColumnRefs(node.Left());
      const bool rightColumns = ExprIsColumnRefs(node.Right());
      if (!IsComparisonOp(node.Op) || leftColumns == rightColumns) {
        if (node.Left() != nullptr)
          PrepareFilterNode(*node.Left(), caseInsensitive, noPartialMatch);
        if (node.Right() != nullptr)
          PrepareFilterNode(*node.Right(), caseInsensitive, noPartialMatch);
        return;
      }
      if (rightColumns) MirrorAndSwap(node);
      TQLXExprToken* constant = node.Right();
      if (constant == nullptr || constant->Kind != nkConstant || constant->DataType() != DT_CHAR ||
          (node.Op != opEqual && node.Op != opNotEqual))
        return;
      MakeCaseInsensitive(node.Left(), caseInsensitive);
      if (node.PartialLength != 0 || noPartialMatch ||
          !IsPrefixPattern(constant->Text, kFilterWildcard, '\0'))
        return;
      std::string prefix = constant->Text;
      const Int32 length = StripTrailingWildcards(prefix, kFilterWildcard, '\0');
      if (length > 0) {
        node.PartialLength = length;
        constant->Text = std::move(prefix);
      } else {
        MakeNullTest(node);
      }
      return;
    }
    case nkPredicate:
      MakeCaseInsensitive(node.Item(piSubject), caseInsensitive);
      [[fallthrough]];
    case nkFunction:
    case nkRowValue:
      for (Int32 i = 0; i < node.Count(); ++i)
        if (TQLXExprToken* item = node.Item(i))
          PrepareFilterNode(*item, caseInsensitive, noPartialMatch);
      return;
    case nkUnaryOperator:
      if (node.Left() != nullptr) PrepareFilterNode(*node.Left(), caseInsensitive, noPartialMatch);
      return;
    default:
      return;
  }
}

// NOT removal keeps the root node itself: a root NOT takes over the fields
// and subtrees of the condition it stood for, so a tree borrowed from a query
// stays linked where its owner holds it.
void TQLXCompiledExpr::RemoveRootNots() {
  TQLXExprToken& root = *Root();
  if (root.Kind == nkUnaryOperator && root.Op == opNot) {
    TQLXExprTokenPtr result = RemoveNots(root.TakeLeft(), true);
    if (result == nullptr) return;
    const TQLXExprToken* source = root.Source;
    result->SetParent(root.Parent());
    root.AssignTakingSubtrees(*result);
    root.Source = source;
    return;
  }
  if (root.Kind == nkBinaryOperator && (root.Op == opAnd || root.Op == opOr)) {
    root.SetLeft(RemoveNots(root.TakeLeft(), false));
    root.SetRight(RemoveNots(root.TakeRight(), false));
  }
}

// ----- Outer columns -------------------------------------------------------------

namespace {

void MarkOuterColumnsIn(TQLXExprToken* node, const TQLXExprToken* table) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case nkColumn:
      if (table != nullptr && node->Binding != nullptr && node->Binding != table)
        node->Kind = nkOuterColumn;
      return;
    case nkOuterColumn:
      if (table == nullptr || node->Binding == nullptr || node->Binding == table)
        node->Kind = nkColumn;
      return;
    case nkBinaryOperator:
      MarkOuterColumnsIn(node->Left(), table);
      MarkOuterColumnsIn(node->Right(), table);
      return;
    case nkUnaryOperator:
      MarkOuterColumnsIn(node->Left(), table);
      return;
    case nkPredicate:
    case nkFunction:
    case nkRowValue:
      for (Int32 i = 0; i < node->Count(); ++i) MarkOuterColumnsIn(node->Item(i), table);
      return;
    default:
      return;
  }
}

}  // namespace

void TQLXCompiledExpr::MarkOuterColumns(const TQLXExprToken* table) {
  if (!Prepared()) return;
  MarkOuterColumnsIn(Root(), table);
}

// ----- Rename ---------------------------------------------------------------------

namespace {

struct TToken {
  TQLXLexemeKind Kind;
  Int32 Start;  // 1-based
  Int32 End;    // 1-based, one past the last character
  std::string Value;
};

// Whether an identifier written bare would read back as this name.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || !NameStartChars.Contains(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return NameStartChars.Contains(c) || DigitChars.Contains(c); });
}

bool IsNameToken(const TToken& token) {
  return token.Kind == lxIdentifier || token.Kind == lxQuotedIdentifier;
}

// The dotted name that starts at a position (a.b.c, or a.* for a wildcard).
struct TDottedName {
  std::vector<const TToken*> Parts;  // empty when no identifier starts there
  bool Wildcard = false;
  const TToken* Next = nullptr;  // the token after the name, nil at the end
};

// Words after a select item's expression that do not name the item.
constexpr std::string_view kSelectItemStopWords[] = {"INTO", "FROM", "UNION", "INTERSECT",
                                                     "EXCEPT"};

// Rewrites the references of one renamed object in a prepared tree and in its
// text. The tree is the guide, the text the authority: a node leads to the
// place in the text where it was written, and that place is rewritten only
// when it spells the old name there, once however many nodes lead to it.
// Copies of a node (the operand of a simple CASE in every WHEN, the columns a
// wildcard stands for, hidden select items) share their original's position
// or stand at another construct's, so neither doubles nor misplaces an edit.
//
// A column of a derived table names an item of the derived query's select
// list, not a table's column: it is renamed exactly when that item took the
// new name with its column, never because it spells the old name.
class TRenamer {
 public:
  TRenamer(TQLXCompiledExpr& expr, UInt8 kind, const std::string& oldName,
           const std::string& newName, const std::string& tableName)
      : expr_(expr),
        text_(expr.Text()),
        kind_(kind),
        oldName_(oldName),
        newName_(newName),
        tableName_(kind == nkColumn ? tableName : std::string()) {}

  // Returns the new text; renames the nodes on the way.
  std::string Run(TQLXExprToken* root) {
    std::vector<TQLXExprToken*> renamed;
    std::vector<TDerivedColumn> derived;
    VisitChildrenFirst(root, [&](TQLXExprToken& node) {
      if (!RenamesNode(node)) return;
      if (const TQLXExprToken* table = DerivedTableOf(node))
        derived.push_back({&node, NamedItem(*table)});
      else if (BelongsToTable(node))
        renamed.push_back(&node);
    });
    if (renamed.empty()) return text_;  // a derived table's column only follows
    Lex();
    for (TQLXExprToken* node : renamed) RenameAt(*node);
    // A derived table's renamed item may itself show the column of a derived
    // table nested in it: repeat until no column follows any more.
    for (bool followed = true; followed;) {
      followed = false;
      for (TDerivedColumn& column : derived) {
        if (column.Node == nullptr || items_.count(column.Item) == 0) continue;
        RenameAt(*column.Node);
        renamed.push_back(column.Node);
        column.Node = nullptr;
        followed = true;
      }
    }
    VisitChildrenFirst(root, [&](TQLXExprToken& node) { FollowDependentName(node); });
    for (TQLXExprToken* node : renamed) node->Name = newName_;
    // The tree stays prepared: its nodes must point into the new text, or a
    // second rename would look for names where they no longer are.
    ShiftPositions(root);
    return ApplyEdits();
  }

 private:
  struct TDerivedColumn {
    TQLXExprToken* Node;        // nil once renamed
    const TQLXExprToken* Item;  // the select item it names, nil when none
  };

  bool RenamesNode(const TQLXExprToken& node) const {
    if (node.Kind != kind_ || !TextEquals(node.Name, oldName_)) return false;
    if (kind_ == nkFunction) return node.Op == fnUserFunction;
    if (kind_ == nkTableReference) return node.Op != clDerivedTable;
    return true;
  }

  // The derived table a column reference is bound to; nil otherwise.
  static const TQLXExprToken* DerivedTableOf(const TQLXExprToken& node) {
    const TQLXExprToken* table = node.Binding;
    return node.Kind == nkColumn && table != nullptr && table->Kind == nkTableReference &&
                   table->Op == clDerivedTable
               ? table
               : nullptr;
  }

  // The visible select item of a derived table's query that carries the old
  // name (asked before any item takes the new one).
  const TQLXExprToken* NamedItem(const TQLXExprToken& table) const {
    const TQLXExprToken* query = table.Item(tiDerivedQuery);
    const TQLXExprToken* list = query != nullptr ? query->Item(qiSelectList) : nullptr;
    for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
      const TQLXExprToken* item = list->Item(i);
      if (item != nullptr && !item->Hidden && TextEquals(item->CorrelationName, oldName_))
        return item;
    }
    return nullptr;
  }

  // Whether a column belongs to the renamed column's table: the table of the
  // FROM item it is bound to, else the expression's own table. Without a
  // table name, or when the expression cannot tell its table, every column
  // of the old name does.
  bool BelongsToTable(const TQLXExprToken& node) const {
    if (tableName_.empty()) return true;
    const TQLXExprToken* table = node.Binding;
    if (table != nullptr && table->Kind == nkTableReference)
      return TextEquals(table->Name, tableName_);
    const std::string owner = expr_.GetColumnTableName(node);
    return owner.empty() || TextEquals(owner, tableName_);
  }

  // Rewrites the place where the node spells the old name.
  void RenameAt(TQLXExprToken& node) {
    const TDottedName name = DottedNameAt(node.Position);
    if (!name.Wildcard && !name.Parts.empty() && TextEquals(name.Parts.back()->Value, oldName_))
      Edit(*name.Parts.back());
    if (kind_ == nkColumn) FollowImplicitItemName(node, name);
    if (kind_ == nkTableReference && node.CorrelationName.empty()) tables_.insert(&node);
  }

  void Lex() {
    TQLXLexer lexer;
    lexer.BeginText(text_);
    while (lexer.NextToken() != lxEnd) {
      std::string value = lexer.IsIdentifier() ? lexer.GetTokenValue() : std::string();
      tokens_.push_back(
          {lexer.TokenKind(), lexer.TokenStart(), lexer.ScanPosition(), std::move(value)});
    }
  }

  TDottedName DottedNameAt(Int32 position) const {
    TDottedName name;
    auto at = std::lower_bound(tokens_.begin(), tokens_.end(), position,
                               [](const TToken& t, Int32 p) { return t.Start < p; });
    if (at == tokens_.end() || at->Start != position) return name;
    if (!IsNameToken(*at)) {
      name.Wildcard = at->Kind == '*';
      return name;
    }
    name.Parts.push_back(&*at);
    for (++at; at != tokens_.end() && at->Kind == '.' && at + 1 != tokens_.end(); at += 2) {
      if (!IsNameToken(*(at + 1))) {
        name.Wildcard = (at + 1)->Kind == '*';
        at += 2;
        break;
      }
      name.Parts.push_back(&*(at + 1));
    }
    name.Next = at != tokens_.end() ? &*at : nullptr;
    return name;
  }

  // A select item that shows a column under the column's own name (no alias
  // written, or a wildcard) takes the new name too, and so must the ORDER BY
  // and GROUP BY entries that name the item.
  void FollowImplicitItemName(const TQLXExprToken& column, const TDottedName& name) {
    TQLXExprToken* item = column.Parent();
    if (item == nullptr || item->Kind != nkSelectItem || item->Item(siExpression) != &column ||
        !TextEquals(item->CorrelationName, oldName_))
      return;
    if (!name.Wildcard) {
      if (name.Parts.empty() || !TextEquals(name.Parts.back()->Value, oldName_))
        return;  // a copy standing at another construct
      if (IsAlias(name.Next)) return;
    }
    item->CorrelationName = newName_;
    items_.insert(item);
  }

  // What the parser takes for a select item's alias after its expression.
  static bool IsAlias(const TToken* token) {
    if (token == nullptr || !IsNameToken(*token)) return false;
    if (token->Kind == lxQuotedIdentifier) return true;
    for (std::string_view word : kSelectItemStopWords)
      if (TextEquals(token->Value, word)) return false;
    return true;  // AS or a bare alias
  }

  // References that name a renamed thing by its name: columns qualified by a
  // renamed table's name, and select-item references to an item renamed with
  // its column.
  void FollowDependentName(TQLXExprToken& node) {
    if (node.Binding == nullptr) return;
    if ((node.Kind == nkColumn || node.Kind == nkOuterColumn) && tables_.count(node.Binding) != 0 &&
        TextEquals(node.Qualifier, oldName_)) {
      // t.a or t.* (the columns the wildcard stands for)
      const TDottedName name = DottedNameAt(node.Position);
      if (name.Parts.size() == (name.Wildcard ? 1u : 2u) &&
          TextEquals(name.Parts.front()->Value, oldName_))
        Edit(*name.Parts.front());
      node.Qualifier = newName_;
    } else if (node.Kind == nkSelectItemReference && items_.count(node.Binding) != 0 &&
               TextEquals(node.Name, oldName_)) {
      const TDottedName name = DottedNameAt(node.Position);
      if (name.Parts.size() == 1 && TextEquals(name.Parts.front()->Value, oldName_))
        Edit(*name.Parts.front());
      node.Name = newName_;
    }
  }

  // The new name spelt like the old one: quoted when the old one was, or
  // when the new one would not read back as a bare identifier.
  void Edit(const TToken& token) {
    if (!edited_.insert(token.Start).second) return;
    std::string spelling;
    if (token.Kind == lxQuotedIdentifier || !IsPlainIdentifier(newName_)) {
      spelling.push_back('"');
      spelling.append(DoubleChars('"', newName_));
      spelling.push_back('"');
    } else {
      spelling = newName_;
    }
    edits_.push_back({token.Start, token.End - token.Start, std::move(spelling)});
  }

  // Every node after an edit moves by the length the edits before it added.
  void ShiftPositions(TQLXExprToken* root) const {
    std::vector<std::pair<Int32, Int32>> shifts;  // edit start, growth up to and including it
    for (const TTextEdit& edit : edits_)
      shifts.push_back({edit.Start, static_cast<Int32>(edit.Replacement.size()) - edit.Length});
    std::sort(shifts.begin(), shifts.end());
    for (size_t i = 1; i < shifts.size(); ++i) shifts[i].second += shifts[i - 1].second;
    VisitChildrenFirst(root, [&](TQLXExprToken& node) {
      auto after = std::lower_bound(
          shifts.begin(), shifts.end(), node.Position,
          [](const std::pair<Int32, Int32>& shift, Int32 p) { return shift.first < p; });
      if (after != shifts.begin()) node.Position += std::prev(after)->second;
    });
  }

  // From the end backwards, so every position still holds when it is used.
  std::string ApplyEdits() {
    std::sort(edits_.begin(), edits_.end(),
              [](const TTextEdit& a, const TTextEdit& b) { return a.Start > b.Start; });
    std::string text = text_;
    for (const TTextEdit& edit : edits_)
      text.replace(static_cast<size_t>(edit.Start - 1), static_cast<size_t>(edit.Length),
                   edit.Replacement);
    return text;
  }

  struct TTextEdit {
    Int32 Start;
    Int32 Length;
    std::string Replacement;
  };

  TQLXCompiledExpr& expr_;
  const std::string& text_;
  const UInt8 kind_;
  const std::string& oldName_;
  const std::string& newName_;
  const std::string tableName_;  // empty: every table's column
  std::vector<TToken> tokens_;
  std::set<const TQLXExprToken*> tables_;
  std::set<const TQLXExprToken*> items_;
  std::set<Int32> edited_;
  std::vector<TTextEdit> edits_;
};

}  // namespace

void TQLXCompiledExpr::RenameReferences(UInt8 kind, const std::string& oldName,
                                        const std::string& newName, const std::string& tableName) {
  SetPrepared(true);
  if (Root() == nullptr) return;
  StoreText(TRenamer(*this, kind, oldName, newName, tableName).Run(Root()));
}

}  // namespace qlx
