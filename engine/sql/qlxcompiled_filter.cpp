// The steps of TQLXCompiledExpr that run on a prepared tree: filter
// preparation, marking of outer column references, and renaming of the
// references to a catalog object in the tree and in the stored text.
#include <algorithm>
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

// Whether an identifier written bare would read back as this name.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || !NameStartChars.Contains(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return NameStartChars.Contains(c) || DigitChars.Contains(c);
  });
}

// ----- Rename ---------------------------------------------------------------------

struct TToken {
  TQLXLexemeKind Kind;
  Int32 Start;  // 1-based
  Int32 End;    // 1-based, one past the last character
  std::string Value;
};

std::vector<TToken> LexText(const std::string& text) {
  std::vector<TToken> tokens;
  TQLXLexer lexer;
  lexer.BeginText(text);
  while (lexer.NextToken() != lxEnd) {
    std::string value = lexer.IsIdentifier() ? lexer.GetTokenValue() : std::string();
    tokens.push_back({lexer.TokenKind(), lexer.TokenStart(), lexer.ScanPosition(), std::move(value)});
  }
  return tokens;
}

bool IsNameToken(const TToken& token) {
  return token.Kind == lxIdentifier || token.Kind == lxQuotedIdentifier;
}

// The dotted name that starts at a position (a.b.c, or a.* for a wildcard).
struct TDottedName {
  std::vector<const TToken*> Parts;  // empty when no identifier starts there
  bool Wildcard = false;
};

TDottedName DottedNameAt(const std::vector<TToken>& tokens, Int32 position) {
  TDottedName name;
  auto at = std::lower_bound(tokens.begin(), tokens.end(), position,
                             [](const TToken& t, Int32 p) { return t.Start < p; });
  if (at == tokens.end() || at->Start != position || !IsNameToken(*at)) return name;
  name.Parts.push_back(&*at);
  for (++at; at != tokens.end() && at->Kind == '.' && at + 1 != tokens.end(); at += 2) {
    if (IsNameToken(*(at + 1))) {
      name.Parts.push_back(&*(at + 1));
    } else {
      name.Wildcard = (at + 1)->Kind == '*';
      break;
    }
  }
  return name;
}

struct TTextEdit {
  Int32 Start;
  Int32 Length;
  std::string Replacement;
};

// The new name spelt like the old one: quoted when the old one was, or when
// the new one would not read back as a bare identifier.
TTextEdit RenameEdit(const TToken& token, const std::string& newName) {
  std::string spelling = newName;
  if (token.Kind == lxQuotedIdentifier || !IsPlainIdentifier(newName))
    spelling = "\"" + DoubleChars('"', newName) + "\"";
  return {token.Start, token.End - token.Start, std::move(spelling)};
}

bool RenamesNode(const TQLXExprToken& node, UInt8 kind, const std::string& oldName) {
  if (node.Kind != kind || !TextEquals(node.Name, oldName)) return false;
  if (kind == nkFunction) return node.Op == fnUserFunction;
  if (kind == nkTableReference) return node.Op != clDerivedTable;
  return true;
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
        if (node.Left() != nullptr) PrepareFilterNode(*node.Left(), caseInsensitive, noPartialMatch);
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
      MakeCaseInsensitive(node.Item(0), caseInsensitive);
      [[fallthrough]];
    case nkFunction:
    case nkRowValue:
      for (Int32 i = 0; i < node.Count(); ++i)
        if (TQLXExprToken* item = node.Item(i)) PrepareFilterNode(*item, caseInsensitive, noPartialMatch);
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

void TQLXCompiledExpr::RenameReferences(UInt8 kind, const std::string& oldName,
                                        const std::string& newName) {
  SetPrepared(true);
  if (Root() == nullptr) return;

  std::vector<TQLXExprToken*> renamed;
  std::set<const TQLXExprToken*> renamedTables;
  VisitChildrenFirst(Root(), [&](TQLXExprToken& node) {
    if (!RenamesNode(node, kind, oldName)) return;
    renamed.push_back(&node);
    if (kind == nkTableReference && node.CorrelationName.empty()) renamedTables.insert(&node);
  });
  // Columns qualified by the table's own name follow the table.
  std::vector<TQLXExprToken*> qualified;
  if (!renamedTables.empty()) {
    VisitChildrenFirst(Root(), [&](TQLXExprToken& node) {
      if ((node.Kind == nkColumn || node.Kind == nkOuterColumn) &&
          renamedTables.count(node.Binding) != 0 && TextEquals(node.Qualifier, oldName))
        qualified.push_back(&node);
    });
  }
  if (renamed.empty() && qualified.empty()) return;

  // Copies made by the parser and the validater (the operand of a simple
  // CASE in every WHEN, the columns a wildcard stands for, hidden select
  // items) share a position with their original or stand at another
  // construct: only a position where the text spells the name is rewritten,
  // and each one once.
  const std::vector<TToken> tokens = LexText(Text_);
  std::vector<TTextEdit> edits;
  std::set<Int32> edited;
  auto edit = [&](const TToken& token) {
    if (edited.insert(token.Start).second) edits.push_back(RenameEdit(token, newName));
  };
  for (const TQLXExprToken* node : renamed) {
    const TDottedName name = DottedNameAt(tokens, node->Position);
    if (!name.Wildcard && !name.Parts.empty() && TextEquals(name.Parts.back()->Value, oldName))
      edit(*name.Parts.back());
  }
  for (const TQLXExprToken* column : qualified) {
    // t.a or t.* (the columns the wildcard stands for)
    const TDottedName name = DottedNameAt(tokens, column->Position);
    if (name.Parts.size() == (name.Wildcard ? 1u : 2u) &&
        TextEquals(name.Parts.front()->Value, oldName))
      edit(*name.Parts.front());
  }

  for (TQLXExprToken* node : renamed) node->Name = newName;
  for (TQLXExprToken* column : qualified) column->Qualifier = newName;
  std::sort(edits.begin(), edits.end(),
            [](const TTextEdit& a, const TTextEdit& b) { return a.Start > b.Start; });
  std::string text = Text_;
  for (const TTextEdit& edit : edits)
    text.replace(static_cast<size_t>(edit.Start - 1), static_cast<size_t>(edit.Length),
                 edit.Replacement);
  StoreText(std::move(text));
}

}  // namespace qlx
