#include "qlxcompiled.h"

#include <utility>
#include <vector>

#include "qlxcompiled_walk.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxexprtree.h"
#include "qlxparser.h"
#include "qlxstream.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The first node found deeper than limit (nil: none). Iterative, so a tree
// of any height is measured without exhausting the stack.
const TQLXExprToken* NodeDeeperThan(const TQLXExprToken& root, Int32 limit) {
  std::vector<std::pair<const TQLXExprToken*, Int32>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return node;
    if (node->Left() != nullptr) pending.emplace_back(node->Left(), depth + 1);
    if (node->Right() != nullptr) pending.emplace_back(node->Right(), depth + 1);
    for (Int32 i = 0; i < node->Count(); ++i)
      if (const TQLXExprToken* item = node->Item(i)) pending.emplace_back(item, depth + 1);
  }
  return nullptr;
}

}  // namespace

namespace {

// The first FROM item of the node's enclosing query, or nil.
const TQLXExprToken* FirstFromItem(const TQLXExprToken& node) {
  const TQLXExprToken* query = EnclosingQuery(&node);
  if (query == nullptr) return nullptr;
  const TQLXExprToken* from = query->Item(qiFrom);
  return from == nullptr ? nullptr : from->Item(FirstItem);
}

// Trailing blanks, then trailing CR LF pairs, then the blanks before them
// removed.
std::string_view WithoutTrailingLineEnds(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Two SQL texts say the same: letter case is ignored in words, but not inside
// string literals and quoted identifiers, where 'a' and 'A' are different
// data or names. Comments count as words (a quote inside one opens nothing).
// Outside literals the two texts hold the same delimiters at the same
// places, so one scan tracks the state of both.
bool SQLTextsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::string upperA = UpperCaseText(a);
  const std::string upperB = UpperCaseText(b);
  if (upperA.size() != a.size() || upperB.size() != b.size()) return TextEquals(a, b);
  enum class State { Words, String, QuotedName, LineComment, BlockComment };
  State state = State::Words;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    const bool exact = state == State::String || state == State::QuotedName;
    if (exact ? c != b[i] : upperA[i] != upperB[i]) return false;
    const char next = i + 1 < a.size() ? a[i + 1] : '\0';
    switch (state) {
      case State::Words:
        if (c == '\'') {
          state = State::String;
        } else if (c == '"') {
          state = State::QuotedName;
        } else if (c == '-' && next == '-') {
          state = State::LineComment;
        } else if (c == '/' && next == '*') {
          state = State::BlockComment;
          if (next != b[i + 1]) return false;
          ++i;  // the star opens the comment, it does not close one
        }
        break;
      case State::String:  // a doubled quote closes and reopens: same state after
        if (c == '\'') state = State::Words;
        break;
      case State::QuotedName:
        if (c == '"') state = State::Words;
        break;
      case State::LineComment:
        if (c == '\r' || c == '\n') state = State::Words;
        break;
      case State::BlockComment:
        if (c == '*' && next == '/') {
          state = State::Words;
          if (next != b[i + 1]) return false;
          ++i;
        }
        break;
    }
  }
  return true;
}

}  // namespace

TQLXCompiledExpr::TQLXCompiledExpr() = default;

TQLXCompiledExpr::~TQLXCompiledExpr() = default;

void TQLXCompiledExpr::StoreText(std::string value) {
  Text_ = std::move(value);
  TextLength_ = static_cast<Int32>(Text_.size());
}

void TQLXCompiledExpr::SetText(const std::string& value) {
  if (value == Text_) return;
  StoreText(value);
  TextChanged();
}

void TQLXCompiledExpr::SetPrepared(bool value) {
  if (Preparing_) return;
  Preparing_ = true;
  struct PreparingGuard {
    bool& Flag;
    ~PreparingGuard() { Flag = false; }
  } guard{Preparing_};

  if (value == Prepared_) return;
  FreeTree();
  if (value) {
    TQLXExprTokenPtr root = Parse();
    if (root != nullptr) {
      SetRoot(std::move(root));
      try {
        RefuseOverDeepTree();
        Validate();
        AfterPrepare();
      } catch (...) {
        FreeTree();
        throw;
      }
    }
  } else {
    AfterUnprepare();
  }
  Prepared_ = value;
}

// The parser bounds how deeply its own routines nest, but operator chains
// written inside one another (a bracketed chain as the operand of the next)
// stack their lengths into one path of the tree. Every later stage walks that
// path, some of them recursively, so a tree deeper than the parser's bound is
// refused here, before anything else sees it.
void TQLXCompiledExpr::RefuseOverDeepTree() {
  const TQLXExprToken* node = NodeDeeperThan(*Root(), MaxParseDepth);
  if (node == nullptr) return;
  // Name the leaf the path leads to: the place the reader can find.
  for (;;) {
    const TQLXExprToken* next = node->Left() != nullptr ? node->Left() : node->Item(FirstItem);
    if (next == nullptr) break;
    node = next;
  }
  RaiseError(
      FormatText("Invalid expression %s found, %s",
                 {node->Name.empty() ? node->Text : node->Name, "expression nested too deeply"}),
      node->Line, node->Column);
}

std::string TQLXCompiledExpr::GetSQL() {
  return GetSQLText(Root(), true, UseCosts_, true);
}

void TQLXCompiledExpr::RaiseError(const std::string& message, Int32 line, Int32 column) {
  const Int32 reportedLine = FixedLine_ != 0 ? FixedLine_ : line;
  const Int32 reportedColumn = FixedColumn_ != 0 ? FixedColumn_ : column;
  throw EQLXException::CreateAtPosition(
      ecCompile,
      FormatText("An error was found in the %s at line %s and column %s (%s)",
                 {GetDescription(), Int32ToStr(reportedLine), Int32ToStr(reportedColumn), message}),
      reportedLine, reportedColumn);
}

void TQLXCompiledExpr::SetTree(TQLXExprToken* node) {
  TQLXExpr::SetTree(node);
  if (node != nullptr) {
    StoreText(node->Parent() != nullptr ? node->Parent()->Text : std::string());
    Prepared_ = true;
  } else {
    StoreText(std::string());
    Prepared_ = false;
  }
}

Int64 TQLXCompiledExpr::MemorySize() const {
  return TQLXExpr::MemorySize() + TextLength_;
}

void TQLXCompiledExpr::FreeTree() {
  if (OwnsTree() && Root() != nullptr) {
    VisitChildrenFirst(Root(), [this](TQLXExprToken& node) { DropDerivedTable(node); });
  }
  TQLXExpr::FreeTree();
}

void TQLXCompiledExpr::Assign(const TQLXExpr& source, bool copyTree) {
  const auto* compiled = dynamic_cast<const TQLXCompiledExpr*>(&source);
  // Without the tree the old text's tree must not outlive it: unprepared
  // with its owner told, as for any change of text.
  if (compiled != nullptr && !copyTree) Unprepare();
  TQLXExpr::Assign(source, copyTree);
  if (compiled != nullptr) {
    Prepared_ = copyTree ? compiled->Prepared_ : false;
    StoreText(compiled->Text_);
  }
}

bool TQLXCompiledExpr::Equals(const TQLXExpr& other) const {
  const auto* compiled = dynamic_cast<const TQLXCompiledExpr*>(&other);
  if (compiled == nullptr) return TQLXExpr::Equals(other);
  return SQLTextsEqual(WithoutTrailingLineEnds(Text_), WithoutTrailingLineEnds(compiled->Text_));
}

void TQLXCompiledExpr::WriteToStream(TQLXMemoryStream& stream) {
  stream.WriteString(Text_);
}

void TQLXCompiledExpr::ReadFromStream(TQLXMemoryStream& stream) {
  std::string text;
  stream.ReadString(text);
  if (text == Text_) return;
  StoreText(std::move(text));
  SetPrepared(false);
}

// ----- Hooks with their neutral answers ---------------------------------------

TQLXExprTokenPtr TQLXCompiledExpr::Parse() {
  return nullptr;
}

void TQLXCompiledExpr::Validate() {}

void TQLXCompiledExpr::TextChanged() {
  SetPrepared(false);
}

void TQLXCompiledExpr::AfterPrepare() {}

void TQLXCompiledExpr::AfterUnprepare() {}

bool TQLXCompiledExpr::AllowTableQualifier() const {
  return false;
}

std::string TQLXCompiledExpr::GetColumnDatabaseName(const TQLXExprToken& column) {
  if (column.Kind != nkColumn) return std::string();
  const TQLXExprToken* first = FirstFromItem(column);
  return first != nullptr ? first->DatabaseName : std::string();
}

std::string TQLXCompiledExpr::GetColumnSchemaName(const TQLXExprToken& node) {
  const TQLXExprToken* first = FirstFromItem(node);
  return first != nullptr ? first->Qualifier : std::string();
}

std::string TQLXCompiledExpr::GetColumnTableName(const TQLXExprToken& node) {
  const TQLXExprToken* first = FirstFromItem(node);
  return first != nullptr ? first->Name : std::string();
}

void TQLXCompiledExpr::EnterDatabase(const TQLXExprToken*) {}

void TQLXCompiledExpr::LeaveDatabase(const TQLXExprToken*) {}

void TQLXCompiledExpr::ExpandAllColumns(TQLXExprToken&, TQLXExprToken*, Int32&, TQLXExprToken&) {}

void TQLXCompiledExpr::ExpandTableColumns(TQLXExprToken&, TQLXExprToken&) {}

void TQLXCompiledExpr::ReferenceDatabase(TQLXExprToken&) {}

void TQLXCompiledExpr::ReleaseDatabase(TQLXExprToken&) {}

TQLXExprTokenPtr TQLXCompiledExpr::GetFunctionParam(const std::string&, Int32) {
  return nullptr;
}

TQLXExprTokenPtr TQLXCompiledExpr::GetProcedureParam(const std::string&, Int32) {
  return nullptr;
}

bool TQLXCompiledExpr::TableHasColumn(const TQLXExprToken&, const TQLXExprToken&) {
  return false;
}

void TQLXCompiledExpr::ResolveName(TQLXExprToken&, TQLXExprTokenKind) {}

void TQLXCompiledExpr::DropDerivedTable(TQLXExprToken&) {}

bool TQLXCompiledExpr::HasTextIndex(const TQLXExprToken&) {
  return false;
}

void TQLXCompiledExpr::ResolveRowColumn(TQLXExprToken& column) {
  column.Op = opNone;
}

void TQLXCompiledExpr::ReleaseReferences() {}

void TQLXCompiledExpr::NoteTableReference(TQLXExprToken&) {}

void TQLXCompiledExpr::NoteColumnReference(TQLXExprToken&) {}

void TQLXCompiledExpr::NoteFunctionReference(TQLXExprToken&) {}

void TQLXCompiledExpr::NoteProcedureReference(TQLXExprToken&) {}

Int32 TQLXCompiledExpr::GetRowCost() {
  return 0;
}

Int32 TQLXCompiledExpr::GetRowCount() {
  return 0;
}

std::string TQLXCompiledExpr::GetScanName() {
  return std::string();
}

void TQLXCompiledExpr::EstimateCondition(TQLXExprToken& condition, bool) {
  condition.OptimizeLevel = 0;
  condition.RowCount = 0;
  condition.Cost = 0;
  condition.ScanName.clear();
  condition.HintColumns.clear();
}

std::string TQLXCompiledExpr::GetSQLText(const TQLXExprToken*, bool, bool, bool) {
  return std::string();
}

}  // namespace qlx
