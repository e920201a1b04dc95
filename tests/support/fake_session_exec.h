// A fake execution layer for sessions and their databases: each database's
// services are storage's fake (fake_exec.h); statements, procedures and
// scripts are small fakes that count how many are alive and whose
// preparation a hook may fail. A cursor factory may be plugged in (the
// session tests give one of their fake cursors). Register it for a scope
// with FakeSessionExecScope.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_exec.h"
#include "qlxerror.h"
#include "qlxexecfactory.h"
#include "qlxparam.h"
#include "qlxprocmgr.h"
#include "qlxscriptmgr.h"
#include "qlxstmtmgr.h"

namespace qlx::testing {

class FakeStatementManager : public TQLXStatementManager {
 public:
  explicit FakeStatementManager(Int32& live) : live_(live) { ++live_; }
  ~FakeStatementManager() override { --live_; }
  std::unique_ptr<TQLXParamValues> CreateParams() override {
    return std::make_unique<TQLXParamValues>(TQLXCharacterSet{});
  }
  TQLXCursor* GetResultCursor() override { return nullptr; }
  bool IsSensitive() override { return false; }
  std::string GetPlan() override { return {}; }
  Int32 GetRowsAffected() override { return 0; }
  Int32 GetExecutionTime() override { return 0; }
  bool GetVerifyResult() override { return false; }
  TQLXCursor* Execute() override { return nullptr; }

  std::string sql;
  Int32 errorLine = 0;
  Int32 errorColumn = 0;

 private:
  Int32& live_;
};

class FakeSessionExec : public TQLXSessionExecFactory {
 public:
  using CursorFactory = std::function<std::unique_ptr<TQLXCursor>(const FakeExecServices::CursorRequest&)>;

  std::unique_ptr<TQLXSessionExecObject> CreateEvaluator(TQLXLocalSessionManager&, Int32,
                                                         bool) override {
    return nullptr;
  }
  std::unique_ptr<TQLXSessionExecObject> CreateEvaluatorContext(
      TQLXLocalSessionManager&) override {
    return nullptr;
  }
  std::unique_ptr<TQLXExecServices> CreateExecServices(TQLXLocalDatabaseManager&) override {
    auto services = std::make_unique<FakeExecServices>();
    services->cursorFactory = cursorFactory;
    return services;
  }
  std::unique_ptr<TQLXStatementManager> CreateStatementManager(
      TQLXLocalDatabaseManager&) override {
    return std::make_unique<FakeStatementManager>(liveStatements);
  }
  void PrepareStatement(TQLXStatementManager& statement, const std::string& sql, Int32 errorLine,
                        Int32 errorColumn) override {
    auto& fake = static_cast<FakeStatementManager&>(statement);
    fake.sql = sql;
    fake.errorLine = errorLine;
    fake.errorColumn = errorColumn;
    if (failPrepare) failPrepare(sql);
  }
  std::unique_ptr<TQLXProcedureManager> CreateProcedureManager(
      TQLXLocalDatabaseManager&) override {
    throw EQLXRuntimeError("The fake execution layer makes no procedures");
  }
  void PrepareProcedure(TQLXProcedureManager&, const std::string&) override {}
  std::unique_ptr<TQLXScriptManager> CreateScriptManager(TQLXLocalDatabaseManager&) override {
    throw EQLXRuntimeError("The fake execution layer makes no scripts");
  }
  void PrepareScript(TQLXScriptManager&, const std::string&) override {}

  // Set before the database makes its services (its first table open).
  CursorFactory cursorFactory;
  // Throw from it to fail preparing (the SQL is given).
  std::function<void(const std::string&)> failPrepare;
  Int32 liveStatements = 0;
};

// Registers factory for the scope; the one registered before comes back.
class FakeSessionExecScope {
 public:
  explicit FakeSessionExecScope(TQLXSessionExecFactory& factory)
      : before_(RegisterSessionExecFactory(&factory)) {}
  ~FakeSessionExecScope() { RegisterSessionExecFactory(before_); }
  FakeSessionExecScope(const FakeSessionExecScope&) = delete;
  FakeSessionExecScope& operator=(const FakeSessionExecScope&) = delete;

 private:
  TQLXSessionExecFactory* before_;
};

}  // namespace qlx::testing
