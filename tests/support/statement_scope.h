// One SQL statement compiled against a database's catalog and the database
// installed as the evaluator's context, as the statement manager does before
// it runs a statement: Dispatch runs it through the statement table. The
// compiled tree is freed, and the context taken down, when the scope ends.
#pragma once

#include <string>

#include "qlxcatexpr.h"
#include "qlxlocaldbmgr.h"
#include "qlxstmteval.h"

namespace qlx::testing {

class StatementScope {
 public:
  StatementScope(TQLXLocalDatabaseManager& database, const std::string& sql)
      : evaluator_(static_cast<TQLXStatementEvaluator&>(database.Exec().Evaluator())),
        statement_(nullptr, &database.Catalog()),
        context_(ContextOf(database)) {
    statement_.SetText(sql);
    statement_.Prepare();
    previous_ = evaluator_.PushContext(context_);
  }
  ~StatementScope() {
    evaluator_.UnprepareExpr(statement_.Root());
    evaluator_.PopContext(previous_);
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

  TQLXExprToken& Root() { return *statement_.Root(); }
  TQLXStatementEvaluator& Evaluator() { return evaluator_; }
  // Runs the statement; answers the verify result it left.
  bool Dispatch() {
    evaluator_.DispatchStatement(Root());
    return evaluator_.CurrentContext()->VerifyResult;
  }

 private:
  static TQLXLocalEvaluatorContext ContextOf(TQLXLocalDatabaseManager& database) {
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&database);
    context.Database = &database;
    return context;
  }

  TQLXStatementEvaluator& evaluator_;
  TQLXCatalogStatement statement_;
  TQLXLocalEvaluatorContext context_;
  TQLXLocalEvaluatorContext* previous_ = nullptr;
};

}  // namespace qlx::testing
