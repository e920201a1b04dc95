// TQLXExprBuilder: writes parse trees (as parsed, or as validated and
// optimised) back into SQL text, for messages, plan texts and the text of
// executed statements.
//
// Every name is written between double quotes and every literal between
// single quotes with the quote character doubled inside, so the text parses
// back to an equal tree whatever the names and literals hold.
//
// Settings are plain fields the caller assigns before writing; nothing
// resets them. The text accumulates until Clear.
//
// Thread safety: one builder per session, used by that session's thread.
#pragma once

#include <string>

#include "qlxexpr.h"
#include "qlxstrutil.h"

namespace qlx {

// Sets a Boolean setting for a scope and restores it when the scope ends.
class TQLXFlagScope {
 public:
  TQLXFlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~TQLXFlagScope() { flag_ = saved_; }
  TQLXFlagScope(const TQLXFlagScope&) = delete;
  TQLXFlagScope& operator=(const TQLXFlagScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

class TQLXExprBuilder {
 public:
  TQLXExprBuilder() = default;
  TQLXExprBuilder(const TQLXExprBuilder&) = delete;
  TQLXExprBuilder& operator=(const TQLXExprBuilder&) = delete;

  // Settings.
  bool ParamValues = false;  // a dynamic parameter with a value is written as its literal
  bool PlanMode = false;     // comparisons and predicates carry plan annotations
  bool PlanDetail = false;   // annotations carry counts and estimated costs
  Int32 IndentLevel = -1;    // groups of three blanks after a line break, less one
  bool LineBreaks = false;   // a line break is CR LF, else one blank

  // nil writes nothing.
  void WriteExpression(const TQLXExprToken* node);
  // DELETE, INSERT and UPDATE statements; another statement writes nothing;
  // a node that is not a statement is written as an expression.
  void WriteStatement(const TQLXExprToken* node);
  // A query and its chain of set operations.
  void WriteQuery(const TQLXExprToken* node, bool nested);

  void GetText(std::string& s) const { s = Text.GetText(); }
  std::string GetText() const { return Text.GetText(); }
  void Clear() { Text.Clear(); }

 private:
  void WriteIndent();
  void NewLine();
  void WriteLiteral(const std::string& text, Int32 dataType, Int32 subType);
  void WriteQuotedName(const std::string& name);
  void WriteNodeText(const TQLXExprToken* node);
  void WriteNestedQuery(const TQLXExprToken* query);
  void WritePlanNote(const TQLXExprToken* node);
  void WriteHint(const TQLXExprToken* node);
  void WriteBinary(const TQLXExprToken* node);
  void WritePredicate(const TQLXExprToken* node);
  void WriteFunction(const TQLXExprToken* node);
  void WriteCollateItem(const TQLXExprToken* node, Int32 index);
  void WriteSelectList(const TQLXExprToken* list);
  void WriteInto(const TQLXExprToken* list);
  void WriteFrom(const TQLXExprToken* list);
  void WriteWhere(const TQLXExprToken* fromList, const TQLXExprToken* whereList);
  void WriteOrdering(const TQLXExprToken* list, const char* words);
  void WriteQueryOptions(const TQLXExprToken* query);
  void WriteInsert(const TQLXExprToken* parts);
  void WriteUpdate(const TQLXExprToken* parts);
  void WriteDelete(const TQLXExprToken* parts);
  void WriteDataType(const TQLXExprToken* node);
  void WriteIntervalQualifier(const TQLXExprToken* node);
  void WriteTarget(const TQLXExprToken* parts);

  TQLXStringBuilder Text;
};

}  // namespace qlx
