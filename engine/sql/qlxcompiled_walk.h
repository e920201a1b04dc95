// The walk shared by the compiled expression's units: every node of a tree,
// children first (left operand, right operand, items in order, then the
// node), with an explicit stack so trees of any depth are safe.
#pragma once

#include <vector>

#include "qlxexpr.h"

namespace qlx {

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

}  // namespace qlx
