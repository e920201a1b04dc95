// A test double of the compiled expression for validater tests: it parses
// its text with one parser entry and answers the binding hooks from a small
// in-memory schema of tables and typed columns, functions and procedures
// (parameter types) and text indexes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlxbuilder.h"
#include "qlxcompiled.h"
#include "qlxexprdump.h"
#include "qlxparser.h"
#include "qlxtype.h"

namespace qlx {
namespace testing_validate {

struct TTestType {
  Int32 DataType = 0;
  Int32 SubType = 0;
  Int32 Length = 0;
  Int32 Scale = 0;
};

struct TTestColumn {
  std::string Name;
  TTestType Type;
  bool TextIndex = false;
};

struct TTestSchema {
  std::map<std::string, std::vector<TTestColumn>> Tables;
  std::map<std::string, std::vector<TTestType>> Functions;
  std::map<std::string, std::vector<TTestType>> Procedures;

  // One table "t" whose columns cover the types the rules distinguish.
  static TTestSchema Standard() {
    TTestSchema schema;
    schema.Tables["t"] = {
        {"vc1", {DT_CHAR, ST_NONE, 1}},
        {"vc2", {DT_CHAR, ST_NONE, 2}},
        {"c3", {DT_CHAR, ST_FIXED, 3}},
        {"g", {DT_CHAR, ST_GUID, GUID_CHAR_LENGTH}},
        {"vb", {DT_BYTE, ST_NONE, 4}},
        {"clob", {DT_BLOB, ST_CLOB}},
        {"blob", {DT_BLOB, ST_NONE}},
        {"b", {DT_BOOLEAN}},
        {"i", {DT_INTEGER}},
        {"si", {DT_SMALLINT}},
        {"bi", {DT_BIGINT}},
        {"f", {DT_FLOAT}},
        {"d2", {DT_DECIMAL, 0, 0, 2}},
        {"d4", {DT_DECIMAL, 0, 0, 4}},
        {"dt", {DT_DATE}},
        {"tm", {DT_TIME}},
        {"ts", {DT_TIMESTAMP}},
        {"note", {DT_CHAR, ST_NONE, 100}, true},
    };
    schema.Functions["twice"] = {{DT_INTEGER}};
    schema.Procedures["log"] = {{DT_CHAR, ST_NONE, 40}};
    return schema;
  }
};

inline void AssignTestType(TQLXExprToken& node, const TTestType& type) {
  node.SetDataType(type.DataType);
  node.SetSubType(type.SubType);
  node.SetLength(type.Length);
  node.SetScale(type.Scale);
}

// The text a session's builder makes of a node (a statement or expression).
inline std::string BuildSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                                bool parameterValues) {
  TQLXExprBuilder builder;
  builder.PlanMode = planMode;
  builder.PlanDetail = planDetail;
  builder.ParamValues = parameterValues;
  builder.WriteStatement(node);
  return builder.GetText();
}

// The flags the catalog and the execution layer parse each routine kind with
// (a trigger: BEFORE or AFTER; an ERROR trigger adds RETRY and RAISE).
inline TQLXParseFlags RoutineParseFlags(TQLXParseEntry entry) {
  switch (entry) {
    case TQLXParseEntry::Function:
      return TQLXParseFlags{0x1000000};
    case TQLXParseEntry::Procedure:
      return TQLXParseFlags{0x1001000};
    case TQLXParseEntry::Script:
      return TQLXParseFlags{0x1001C80};
    case TQLXParseEntry::Job:
      return TQLXParseFlags{0x1000C90};
    default:
      return TQLXParseFlags{0x1000C10};  // trigger
  }
}

class TValidateTestExpr : public TQLXEntryExpr {
 public:
  TValidateTestExpr(TQLXExprParser& parser, const TTestSchema& schema,
                    std::string description = "expression",
                    TQLXParseEntry entry = TQLXParseEntry::Expression,
                    TQLXParseFlags flags = pfParameters)
      : TQLXEntryExpr(parser, entry, flags, std::move(description)), schema_(schema) {}

  std::string GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                         bool parameterValues) override {
    return BuildSQLText(node != nullptr ? node : Root(), planMode, planDetail, parameterValues);
  }

  // Columns take the type of the first schema column of their name.
  void ResolveName(TQLXExprToken& node, TQLXExprTokenKind) override {
    if (const TTestColumn* column = FindColumn(node.Name)) AssignTestType(node, column->Type);
  }
  bool HasTextIndex(const TQLXExprToken& column) override {
    const TTestColumn* found = FindColumn(column.Name);
    return found != nullptr && found->TextIndex;
  }
  TQLXExprTokenPtr GetFunctionParam(const std::string& name, Int32 index) override {
    return ParamOf(schema_.Functions, name, index);
  }
  TQLXExprTokenPtr GetProcedureParam(const std::string& name, Int32 index) override {
    return ParamOf(schema_.Procedures, name, index);
  }
  void ReleaseDatabase(TQLXExprToken& node) override { Released.push_back(node.Name); }

  std::vector<std::string> Released;

 private:
  const TTestColumn* FindColumn(const std::string& name) const {
    for (const auto& [table, columns] : schema_.Tables)
      for (const TTestColumn& column : columns)
        if (column.Name == name) return &column;
    return nullptr;
  }
  static TQLXExprTokenPtr ParamOf(const std::map<std::string, std::vector<TTestType>>& routines,
                                  const std::string& name, Int32 index) {
    auto found = routines.find(name);
    if (found == routines.end() || index < 0 || index >= static_cast<Int32>(found->second.size()))
      return nullptr;
    auto node = std::make_unique<TQLXExprToken>(nkParameterDeclaration, opNone);
    AssignTestType(*node, found->second[static_cast<size_t>(index)]);
    return node;
  }

  const TTestSchema& schema_;
};

}  // namespace testing_validate
}  // namespace qlx
