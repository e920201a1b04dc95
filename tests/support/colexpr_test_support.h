// Fixtures for columns and their expressions: a compiler (parser,
// validater, builder), a catalog stand-in that hands it out, as a catalog
// root does, and a configuration root that names collations.
#pragma once

#include <string>

#include "column_test_helpers.h"
#include "qlxbuilder.h"
#include "qlxcolexpr.h"
#include "qlxcolumn.h"
#include "qlxparser.h"
#include "qlxvalidate.h"

namespace qlx::column_test {

struct TestCompiler {
  TQLXExprParser parser;
  TQLXExprValidater validater{false};
  TQLXExprBuilder builder;

  TQLXCompilerTools Tools() { return {&parser, &validater, &builder}; }
};

// A catalog that compiles stored SQL with its own compiler.
class CompilingCatalog : public FakeCatalog, public TQLXCompilerHost {
 public:
  TQLXCompilerTools GetCompilerTools() override { return compiler.Tools(); }
  TestCompiler compiler;
};

// Names collation 1033 "ENU" (with "_CI" when case-insensitive); others by
// their number.
class NamingRoot : public TQLXConfigObject, public TQLXCollationNames {
 public:
  NamingRoot() : TQLXConfigObject(nullptr) {}
  std::string GetCollationName(Int32 collation) override {
    const Int32 locale = collation & ~COLLATION_CASE_INSENSITIVE;
    std::string name = locale == 1033 ? "ENU" : locale == 0 ? "ANSI" : std::to_string(locale);
    return (collation & COLLATION_CASE_INSENSITIVE) != 0 ? name + "_CI" : name;
  }
};

}  // namespace qlx::column_test
