// COMPARE DATABASE and MIGRATE DATABASE: their clauses become the arguments
// of the session's comparison and of the current database's migration; a
// failure is logged under the statement's request code and passes on.
#include <string>

#include "qlxddlbuilders.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxmigrator.h"
#include "qlxstmteval.h"
#include "qlxvocab.h"

namespace qlx {

namespace {

constexpr Int32 REQUEST_COMPARE_DATABASE = 36;
constexpr Int32 REQUEST_MIGRATE_DATABASE = 54;
// Used when COMPARE DATABASE has no terminator clause, or one whose text is empty.
constexpr char kDefaultStatementTerminator = '!';

}  // namespace

TQLXExprToken* TQLXStatementEvaluator::ExecuteCompareDatabase(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  // The clauses are read inside the logged call, so an error raised while evaluating the
  // terminator is logged just like one from the comparison itself.
  ddl::RunLogged(session, REQUEST_COMPARE_DATABASE, [&] {
    char terminator = kDefaultStatementTerminator;
    if (TQLXExprToken* clause = statement.Item(stCompareTerminator)) {
      const std::string text = ddl::ClauseText(*this, *clause);
      // Only the first character counts: a text of "$$" gives '$'. The empty test guards the index
      // and leaves '!' in place.
      if (!text.empty()) terminator = text[0];
    }
    session.CompareDatabase(ddl::NameIn(statement, stCompareDatabase),
                            ddl::NameIn(statement, stCompareOtherDatabase), terminator);
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteMigrateDatabase(TQLXExprToken& statement) {
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  ddl::RunLogged(database.LocalSession(), REQUEST_MIGRATE_DATABASE, [&] {
    TQLXMigrateOptions options;
    if (const TQLXExprToken* parameters = statement.Item(stMigrateParameters)) {
      for (Int32 i = 0; i < parameters->Count(); ++i) {
        TQLXExprToken* pair = parameters->Item(i);
        // A pair lacking either side is skipped, so ParamValues receives complete pairs only, in
        // clause order. The name is taken from the left node as written, while the value is the
        // text of the right clause.
        if (pair == nullptr || pair->Left() == nullptr || pair->Right() == nullptr) continue;
        options.ParamValues.emplace_back(pair->Left()->Name,
                                         ddl::ClauseText(*this, *pair->Right()));
      }
    }
    // The presence of the clause alone decides; its content is not looked at.
    options.WithData = statement.Item(stMigrateWithData) != nullptr;
    database.MigrateDatabase(ddl::NameIn(statement, stMigrateMigrator), options);
  });
  return nullptr;
}

}  // namespace qlx
