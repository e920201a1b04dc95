// A fixture for the tests of the validater's walk and name binding: texts
// are prepared against the fake stock catalog with a real validater, and
// every test ends by checking that the release pass gave back every database
// reference and that freeing the tree dropped every derived table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_catalog.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxvalidate.h"

namespace qlx {
namespace testing_binding {

using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;
using testing_catalog::TFakeType;

constexpr TQLXParseFlags kQueryFlags = pfQueries | pfQualifiedNames | pfSchemaQualifier |
                                       pfDatabaseQualifier | pfParameters | pfSubqueryParameters |
                                       pfRowValues | pfContains | pfAggregates | pfColumnWildcard;
// The stored forms of routines and triggers.
constexpr TQLXParseFlags kRoutineFlags{0x1000000};
constexpr TQLXParseFlags kStatementFlags{0x4000E44};

class BindingFixture : public ::testing::Test {
 protected:
  // Prepares (parses and validates) text; answers the error message, empty
  // when it passed. The expression stays in expr_.
  std::string Prepare(const std::string& text, TQLXParseEntry entry = TQLXParseEntry::Query,
                      TQLXParseFlags flags = kQueryFlags) {
    Finish();
    expr_ = MakeExpr(entry, flags);
    expr_->SetText(text);
    try {
      expr_->Prepare();
    } catch (const EQLXException& e) {
      return e.ErrorMsg();
    }
    return std::string();
  }
  // The detail in parentheses of a compile error, or the whole message.
  static std::string Detail(const std::string& message) {
    const size_t open = message.find(" (");
    if (open == std::string::npos || message.empty() || message.back() != ')') return message;
    return message.substr(open + 2, message.size() - open - 3);
  }
  std::string PrepareDetail(const std::string& text, TQLXParseEntry entry = TQLXParseEntry::Query,
                            TQLXParseFlags flags = kQueryFlags) {
    return Detail(Prepare(text, entry, flags));
  }

  // Expressions of the table Types: a bare column names one of its columns.
  std::string PrepareExpression(const std::string& text) {
    Finish();
    expr_ = MakeExpr(TQLXParseEntry::Expression, kQueryFlags);
    expr_->SetDefaultTable(catalog_->Home().Default().FindTable("Types"));
    expr_->SetText(text);
    try {
      expr_->Prepare();
    } catch (const EQLXException& e) {
      return Detail(e.ErrorMsg());
    }
    return std::string();
  }

  // Runs check on the prepared tree between BeginValidate and the restore
  // of the release pass; answers the error detail, empty when it passed.
  template <typename Check>
  std::string OnTree(const Check& check) {
    validater_.BeginValidate(*expr_);
    std::string message;
    try {
      check(Root());
    } catch (const EQLXException& e) {
      message = Detail(e.ErrorMsg());
    }
    validater_.ReleaseReferences();
    return message;
  }
  virtual std::unique_ptr<TFakeCatalogExpr> MakeExpr(TQLXParseEntry entry, TQLXParseFlags flags) {
    return std::make_unique<TFakeCatalogExpr>(parser_, *catalog_, &validater_, entry, flags,
                                              "query");
  }

  // Releases what the last expression referenced and frees its tree, then
  // checks that nothing was left behind.
  void Finish() {
    if (expr_ == nullptr) return;
    expr_->ReleaseReferences();
    expr_.reset();
    EXPECT_EQ(catalog_->CheckReferencesReleased(), "");
    EXPECT_EQ(catalog_->CheckDerivedTablesDropped(), "");
  }
  void TearDown() override { Finish(); }

  TQLXExprToken& Root() { return *expr_->Root(); }
  // The first node of the tree, in tree order, for which match holds; nil
  // when there is none.
  template <typename Match>
  TQLXExprToken* Find(const Match& match) {
    std::vector<TQLXExprToken*> pending{expr_->Root()};
    while (!pending.empty()) {
      TQLXExprToken* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      if (match(*node)) return node;
      for (Int32 i = node->Count() - 1; i >= 0; --i) pending.push_back(node->Item(i));
      pending.push_back(node->Right());
      pending.push_back(node->Left());
    }
    return nullptr;
  }
  TQLXExprToken* FindKind(UInt8 kind, TQLXOperationId op = opNone) {
    return Find([&](const TQLXExprToken& n) { return n.Kind == kind && n.Op == op; });
  }
  TQLXExprToken& SelectExpr(Int32 i) { return *Root().Item(qiSelectList)->Item(i)->Item(0); }
  TQLXExprToken& FromItem(Int32 i) { return *Root().Item(qiFrom)->Item(i); }
  // The i-th condition the query left in a FROM item's condition list.
  TQLXExprToken& Condition(Int32 fromItem, Int32 i) {
    return *FromItem(fromItem).Item(tiConditions)->Item(i);
  }

  TQLXExprParser parser_;
  std::unique_ptr<TFakeCatalog> catalog_ = TFakeCatalog::Stock();
  TQLXExprValidater validater_{true};
  std::unique_ptr<TFakeCatalogExpr> expr_;
};

}  // namespace testing_binding
}  // namespace qlx
