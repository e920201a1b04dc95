#include "qlxcompiled.h"

#include <utility>
#include <vector>

#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxstream.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Visits every node of the tree children first (left operand, right operand,
// items in order, then the node) with an explicit stack, so trees of any
// depth are safe.
template <typename Visit>
void VisitChildrenFirst(TQLXExprToken* root, Visit visit) {
  struct Frame {
    TQLXExprToken* Node;
    Int32 Next;  // 0 left, 1 right, 2.. items
  };
  if (root == nullptr) return;
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    TQLXExprToken* node = frame.Node;
    TQLXExprToken* child = nullptr;
    while (child == nullptr && frame.Next < node->Count() + 2) {
      const Int32 next = frame.Next++;
      child = next == 0 ? node->Left() : next == 1 ? node->Right() : node->Item(next - 2);
    }
    if (child != nullptr) {
      stack.push_back({child, 0});  // invalidates frame
    } else {
      stack.pop_back();
      visit(*node);
    }
  }
}

// The first FROM item of the node's enclosing query, or nil.
const TQLXExprToken* FirstFromItem(const TQLXExprToken& node) {
  const TQLXExprToken* query = EnclosingQuery(&node);
  if (query == nullptr) return nullptr;
  const TQLXExprToken* from = query->Item(qiFrom);
  return from == nullptr ? nullptr : from->Item(0);
}

// Trailing blanks, then trailing CR LF pairs, removed.
std::string_view WithoutTrailingLineEnds(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  return text;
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

std::string TQLXCompiledExpr::GetSQL() {
  return GetSQLText(Root(), true, UseCosts_, true);
}

void TQLXCompiledExpr::RaiseError(const std::string& message, Int32 line, Int32 column) {
  const Int32 reportedLine = FixedLine_ != 0 ? FixedLine_ : line;
  const Int32 reportedColumn = FixedColumn_ != 0 ? FixedColumn_ : column;
  throw EQLXException::CreateAtPosition(
      COMPILE_ERROR_CODE,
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
  TQLXExpr::Assign(source, copyTree);
  if (const auto* compiled = dynamic_cast<const TQLXCompiledExpr*>(&source)) {
    Prepared_ = copyTree ? compiled->Prepared_ : false;
    StoreText(compiled->Text_);
  }
}

bool TQLXCompiledExpr::Equals(const TQLXExpr& other) const {
  const auto* compiled = dynamic_cast<const TQLXCompiledExpr*>(&other);
  if (compiled == nullptr) return TQLXExpr::Equals(other);
  return TextEquals(WithoutTrailingLineEnds(Text_), WithoutTrailingLineEnds(compiled->Text_));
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
