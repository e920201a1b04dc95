#include "sql_validate_target.h"

#include <exception>
#include <iterator>
#include <memory>

#include "fake_catalog.h"
#include "qlxerror.h"
#include "qlxstring.h"
#include "real_stock_catalog.h"

namespace qlx {

namespace {

using testing_catalog::RealStockCatalog;
using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;
using testing_catalog::TFakeType;
using testing_catalog::TStockCatalogExpr;

// An entry and flag set, the table its unqualified column names mean (the
// expression's own table; nil for none), and who passes them. The order
// follows the parser fuzz target's, so that the first byte of an input means
// the same entry in both corpora.
struct TQLXValidateCaller {
  TQLXParseEntry Entry;
  TQLXParseFlags Flags;
  const char* DefaultTable;
  std::string_view Who;
};

const TQLXValidateCaller Callers[] = {
    {TQLXParseEntry::Expression, pfNone, "Stock", "default and generated columns"},
    {TQLXParseEntry::Expression, pfNoUserFunctions, "Stock",
     "column and computed-column expressions"},
    {TQLXParseEntry::Expression, pfSchemaQualifier | pfQualifiedNames, "Stock",
     "check constraints and trigger conditions"},
    {TQLXParseEntry::Expression, pfContains, "Stock", "filter expressions"},
    {TQLXParseEntry::Query, TQLXParseFlags{0xC40}, nullptr, "view queries"},
    {TQLXParseEntry::Statement, TQLXParseFlags{0xC40}, nullptr, "catalog statements"},
    {TQLXParseEntry::Statement, TQLXParseFlags{0x4000E44}, nullptr, "statement managers"},
    {TQLXParseEntry::Function, TQLXParseFlags{0x1000000}, nullptr, "stored functions"},
    {TQLXParseEntry::Procedure, TQLXParseFlags{0x1001000}, nullptr, "stored procedures"},
    {TQLXParseEntry::Script, TQLXParseFlags{0x1001C80}, nullptr, "scripts of a script manager"},
    {TQLXParseEntry::Job, TQLXParseFlags{0x1000C90}, nullptr, "job bodies"},
    {TQLXParseEntry::Trigger, TQLXParseFlags{0x1000C10}, "Stock", "triggers"},
    {TQLXParseEntry::Trigger, TQLXParseFlags{0x3000D10}, "Stock", "error triggers"},
    {TQLXParseEntry::Procedure, TQLXParseFlags{0x81001000}, nullptr,
     "procedures stored by an engine before version 2.04"},
};
constexpr std::size_t StatementCaller = 6;

// The stock catalog, plus the small tables the SQL corpus names (t, u), so
// that seeds taken from it bind.
std::unique_ptr<TFakeCatalog> MakeCatalog() {
  using T = TFakeType;
  std::unique_ptr<TFakeCatalog> catalog = TFakeCatalog::Stock();
  catalog->Table("t")
      .Column("a", T::Integer())
      .Column("b", T::VarChar(20))
      .Column("c", T::Decimal(2))
      .Column("d", T::Date())
      .Column("x", T::Integer())
      .Column("y", T::Float())
      .Column("id", T::Integer())
      .Column("name", T::VarChar(40))
      .TextIndexedColumn("note", T::VarChar(100));
  catalog->Table("u")
      .Column("a", T::Integer())
      .Column("b", T::VarChar(20))
      .Column("c", T::Timestamp());
  return catalog;
}

// The same schema in a real catalog (with t and u too), built once per
// process: a prepare cycle leaves nothing behind in it while the invariants
// hold, and every run checks them. Never freed, so that no input runs
// against a catalog being destroyed at exit.
RealStockCatalog& RealCatalog() {
  static RealStockCatalog* stock = [] {
    auto* built = new RealStockCatalog();
    built->AddTable(built->Home(),
                    "CREATE TABLE t (a INTEGER, b VARCHAR(20), c DECIMAL(20,2), d DATE, "
                    "x INTEGER, y FLOAT, id INTEGER, name VARCHAR(40), note VARCHAR(100))");
    table_test::TableTree::AddIndex(*RealStockCatalog::FindBaseTable(built->Home(), "t"), "tNote",
                                    {"note"}, INDEX_TYPE_TEXT);
    built->AddTable(built->Home(), "CREATE TABLE u (a INTEGER, b VARCHAR(20), c TIMESTAMP)");
    return built;
  }();
  return *stock;
}

// One validater per NULL behaviour serves every input, as one serves every
// text of a session: state one input leaves behind shows in the next.
TQLXExprValidater& ValidaterFor(bool standardNullBehavior) {
  static TQLXExprValidater standard(true);
  static TQLXExprValidater legacy(false);
  return standardNullBehavior ? standard : legacy;
}

TQLXValidateOutcome Crash(std::string what) {
  return TQLXValidateOutcome{true, std::move(what)};
}

std::string BrokenInvariants(const TFakeCatalog& catalog, const TQLXExprValidater& validater) {
  std::string faults;
  auto add = [&](const std::string& fault) { faults += (faults.empty() ? "" : "; ") + fault; };
  if (std::string held = catalog.CheckReferencesReleased(); !held.empty())
    add("database references still held (" + held + ")");
  if (std::string views = catalog.CheckDerivedTablesDropped(); !views.empty()) add(views);
  if (validater.CurrentExpr() != nullptr) add("the validater's saved state was not restored");
  return faults;
}

// One prepare cycle of expr: the outcome's report is "ok" or the refusal;
// a crash for anything but an engine error, a failed prepare that kept a
// tree, or a release pass that raised.
template <typename Expr>
TQLXValidateOutcome PrepareCycle(Expr& expr, std::string_view text) {
  std::string report = "ok";
  expr.SetText(std::string(text));
  try {
    expr.Prepare();
  } catch (const EQLXException& e) {
    report = "error " + Int32ToStr(e.ErrorCode()) + ": " + e.ErrorMsg();
    if (expr.Root() != nullptr || expr.Prepared()) return Crash("a failed prepare kept a tree");
  } catch (const std::exception& e) {
    return Crash(std::string("unexpected exception: ") + e.what());
  } catch (...) {
    return Crash("unexpected exception of an unknown type");
  }
  // The owner of a prepared expression releases its references before it
  // frees the tree.
  try {
    expr.ReleaseReferences();
    expr.Unprepare();
  } catch (const std::exception& e) {
    return Crash(std::string("releasing a prepared tree raised: ") + e.what());
  } catch (...) {
    return Crash("releasing a prepared tree raised an exception of an unknown type");
  }
  return TQLXValidateOutcome{false, report};
}

// The same input against the real catalog; its faults are reported as the
// real run's.
TQLXValidateOutcome ValidateAgainstRealCatalog(const TQLXValidateCaller& caller,
                                               TQLXExprValidater& validater,
                                               std::string_view text) {
  RealStockCatalog& stock = RealCatalog();
  TQLXValidateOutcome outcome;
  {
    TStockCatalogExpr expr(stock, &validater, caller.Entry, caller.Flags,
                           ParseEntryDescription(caller.Entry));
    if (caller.DefaultTable != nullptr)
      expr.SetDefaultTable(RealStockCatalog::FindBaseTable(stock.Home(), caller.DefaultTable));
    outcome = PrepareCycle(expr, text);
  }
  std::string faults = stock.Leftovers();
  if (validater.CurrentExpr() != nullptr)
    faults +=
        std::string(faults.empty() ? "" : "; ") + "the validater's saved state was not restored";
  if (!faults.empty()) outcome = Crash(faults + " (" + outcome.Report + ")");
  if (outcome.Crash) outcome.Report = "real catalog: " + outcome.Report;
  return outcome;
}

TQLXValidateOutcome Validate(const TQLXValidateCaller& caller, bool standardNullBehavior,
                             std::string_view text) {
  static TQLXExprParser parser;
  TQLXExprValidater& validater = ValidaterFor(standardNullBehavior);
  if (validater.CurrentExpr() != nullptr) return Crash("an earlier input left the validater busy");
  std::unique_ptr<TFakeCatalog> catalog = MakeCatalog();
  TQLXValidateOutcome outcome;
  {
    TFakeCatalogExpr expr(parser, *catalog, &validater, caller.Entry, caller.Flags,
                          ParseEntryDescription(caller.Entry));
    if (caller.DefaultTable != nullptr)
      expr.SetDefaultTable(catalog->Home().Default().FindTable(caller.DefaultTable));
    outcome = PrepareCycle(expr, text);
    if (outcome.Crash) return outcome;
  }
  const std::string faults = BrokenInvariants(*catalog, validater);
  if (!faults.empty()) return Crash(faults + " (" + outcome.Report + ")");
  // The fake's answer stays the input's report; the real run only adds
  // crash-class failures.
  if (TQLXValidateOutcome real = ValidateAgainstRealCatalog(caller, validater, text); real.Crash)
    return real;
  return outcome;
}

}  // namespace

TQLXValidateOutcome RunSqlValidateInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return TQLXValidateOutcome{false, "empty input"};
  const TQLXValidateCaller& caller = Callers[(data[0] & 0x7F) % std::size(Callers)];
  const bool standardNullBehavior = (data[0] & 0x80) == 0;
  return Validate(caller, standardNullBehavior,
                  std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
}

TQLXValidateOutcome ValidateStatementText(std::string_view text) {
  return Validate(Callers[StatementCaller], true, text);
}

}  // namespace qlx
