// Readable dumps and consistency checks of parse trees, and a compiled
// expression that parses with a chosen entry and flags: the support of the
// parser's golden-file tests and of its fuzz target.
//
// A dump is one node per line, children indented by two blanks under their
// holder and labelled by slot ("L:" left operand, "R:" right operand, "[i]"
// item i, "nil" for an empty item slot). A node line holds its kind, its op
// and every field that differs from a new node's; texts are quoted with
// control and non-ASCII bytes escaped, so a dump is plain ASCII whatever the
// code page. Positions ("@line:column/position") are added on request.
//
// Both walk iteratively, so trees of any depth are safe. Stateless.
#pragma once

#include <string>
#include <string_view>

#include "qlxcompiled.h"
#include "qlxexpr.h"
#include "qlxparser.h"

namespace qlx {

// "(no tree)" for nil; otherwise the lines of the tree, each ending in "\n".
std::string DumpTree(const TQLXExprToken* root, bool withPositions);

// The name of a node kind ("nkQuery"), or its number for an unknown kind.
std::string NodeKindName(UInt8 kind);

// Checks a tree the parser returned for the text it was parsed from: the
// root has no parent and every child's Parent is its holder; item capacity
// is a multiple of 8 that holds the count; every node has a line, column and
// position within the text that agree with each other (a procedural
// statement's line may be an earlier one, where its statement began); every Binding and
// JoinedTable points at a node of the same tree; and a deep copy (CopyTree)
// equals the original while its own links point into the copy. Answers the
// first fault found, or an empty text.
std::string CheckParsedTree(const TQLXExprToken& root, std::string_view text);

// The parser entries the compiled-expression classes call.
enum class TQLXParseEntry : UInt8 {
  Expression,      // ParseExpression: nothing may follow the expression
  Query,           // ParseQuery: a query and nothing after it
  QueryStatement,  // a query statement: the query, an optional terminator, nothing after
  Statement,       // ParseStatement: one SQL statement
  Function,        // ParseFunction: a stored function's text
  Procedure,       // ParseProcedure: a stored procedure's text
  Script,          // ParseScript
  Job,             // ParseJob: a job's stored text
  Trigger,         // ParseTrigger: a trigger's stored text
};

// The entry a corpus case names ("expression", "query", "statement",
// "function", "procedure", "script", "job", "trigger"); false for another name.
bool ParseEntryOfName(std::string_view name, TQLXParseEntry& entry);
// The word compile errors name the parsed text by ("expression", "statement",
// "function" ...).
std::string ParseEntryDescription(TQLXParseEntry entry);

// A compiled expression that parses its text with one entry and flags, as
// the catalog's and the execution layer's expression classes do, and reports
// errors under the given description ("expression", "statement").
class TQLXEntryExpr : public TQLXCompiledExpr {
 public:
  // REQUIRES: parser outlives the expression.
  TQLXEntryExpr(TQLXExprParser& parser, TQLXParseEntry entry, TQLXParseFlags flags,
                std::string description);

  std::string GetDescription() const override { return description_; }
  TQLXExprTokenPtr Parse() override;

 private:
  TQLXExprParser& parser_;
  TQLXParseEntry entry_;
  TQLXParseFlags flags_;
  std::string description_;
};

}  // namespace qlx
