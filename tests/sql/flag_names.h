// Names of the parse flags as the corpus headers write them.
#pragma once

#include <string_view>

#include "qlxvocab.h"

namespace qlx {

// Pairs a flag's spelling with its value. Name is only a view, so the text it refers to must
// outlive the entry; string literals do.
struct FlagName {
  std::string_view Name;
  TQLXParseFlags Flag;
};
// Nothing ties this array to the flag declarations: a flag added to or renamed in the vocabulary
// header has to be changed here by hand, and the text must match the identifier exactly. Being
// inline and constexpr, the array can be included by several source files without duplicate
// definitions.
inline constexpr FlagName FlagNames[] = {
    {"pfAggregates", pfAggregates},
    {"pfColumnWildcard", pfColumnWildcard},
    {"pfParameters", pfParameters},
    {"pfOutputParameters", pfOutputParameters},
    {"pfNoParameterList", pfNoParameterList},
    {"pfSubqueryParameters", pfSubqueryParameters},
    {"pfQueries", pfQueries},
    {"pfDatabaseOperations", pfDatabaseOperations},
    {"pfExceptionHandling", pfExceptionHandling},
    {"pfDatabaseQualifier", pfDatabaseQualifier},
    {"pfSchemaQualifier", pfSchemaQualifier},
    {"pfQualifiedNames", pfQualifiedNames},
    {"pfResultCursors", pfResultCursors},
    {"pfColumnListRequired", pfColumnListRequired},
    {"pfNoColumnList", pfNoColumnList},
    {"pfOrdering", pfOrdering},
    {"pfDeclarations", pfDeclarations},
    {"pfTerminator", pfTerminator},
    {"pfReturn", pfReturn},
    {"pfNoUserFunctions", pfNoUserFunctions},
    {"pfSetOperand", pfSetOperand},
    {"pfBeginRequired", pfBeginRequired},
    {"pfNoCollate", pfNoCollate},
    {"pfContains", pfContains},
    {"pfEndOfText", pfEndOfText},
    {"pfRetry", pfRetry},
    {"pfInto", pfInto},
    {"pfStopAtNotNull", pfStopAtNotNull},
    {"pfNoRange", pfNoRange},
    {"pfRowValues", pfRowValues},
    {"pfRowValueList", pfRowValueList},
    {"pfLegacySyntax", pfLegacySyntax},
};

}  // namespace qlx
