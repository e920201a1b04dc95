// Stored procedures and functions of the database "D" of the query tests,
// made through the database manager's definition operations from their
// CREATE text, prepared through the database as a client prepares them, and
// called from SELECT texts run through the query manager. Users without
// roles are added to the configuration; a test acts as one of them through
// TQLXRunAsUser.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config_user.h"
#include "qlxauth.h"
#include "qlxconfig.h"
#include "qlxlocalprocmgr.h"
#include "qlxroutine.h"
#include "query_fixture.h"
#include "routine_text.h"

namespace qlx::routine_test {

class RoutineFixture : public query_test::QueryFixture {
 protected:
  RoutineFixture() {
    peer.session->SetOnStatusMessage(
        [this](TQLXSessionManager&, const std::string& text) { statuses.push_back(text); });
  }

  // A function or procedure from its CREATE text ("CREATE FUNCTION" or
  // "CREATE PROCEDURE", then the quoted name), committed.
  TQLXRoutine& CreateRoutine(const std::string& createSQL) {
    const bool function = createSQL.rfind("CREATE FUNCTION", 0) == 0;
    const std::size_t open = createSQL.find('"');
    const std::string name = createSQL.substr(open + 1, createSQL.find('"', open + 1) - open - 1);
    TQLXRoutine& routine = Db().BeginCreateRoutine(
        function ? TQLXRoutineKind::Function : TQLXRoutineKind::Procedure, name);
    try {
      testing::FillRoutineFromText(*peer.session, routine, createSQL);
      Db().CommitCreateRoutine(routine);
    } catch (...) {
      Db().CancelCreateRoutine(&routine);
      throw;
    }
    return routine;
  }

  // Prepared through the database; freed by the fixture.
  TQLXLocalProcedureManager& Prepare(const std::string& name) {
    auto* procedure = static_cast<TQLXLocalProcedureManager*>(Db().PrepareProcedure(name));
    prepared_.push_back(procedure);
    return *procedure;
  }
  void Free(TQLXLocalProcedureManager& procedure) {
    Db().FreeObject(TQLXDatabaseObjectKind::Procedure, &procedure);
    std::erase(prepared_, &procedure);
  }
  ~RoutineFixture() override {
    for (TQLXLocalProcedureManager* procedure : prepared_)
      Db().FreeObject(TQLXDatabaseObjectKind::Procedure, procedure);
  }

  // Parameter i's value as text, "NULL" for NULL.
  static std::string Param(TQLXProcedureManager& procedure, Int32 i) {
    const TQLXValue& value = procedure.Params()[i];
    return value.IsNull() ? "NULL" : value.GetAsString();
  }

  // The single value a one-row, one-column SELECT gives.
  std::string Scalar(const std::string& sql) {
    std::unique_ptr<query_test::Query> query = Compile(sql);
    query->Run();
    return query->Text();
  }

  // A user of the configuration without roles.
  TQLXUser& AddUser(const std::string& name) {
    return testing::AddConfigUser(*peer.session, name, "Pass word 1");
  }
  // A privilege on the database itself (Create, Alter...).
  void GrantOnDatabase(TQLXUser& user, Int32 privilege) {
    peer.session->ConfigManager()->BeginUpdate();
    peer.Entry("D").Grant(peer.session->CurrentUser(), &user, privilege);
    peer.session->ConfigManager()->CommitUpdate();
  }

  // The cursors (statements...) the database holds now.
  Int32 Held(TQLXDatabaseObjectKind kind) {
    Int32 held = 0;
    Int32 handle = 0;
    TQLXHandleObject* object = nullptr;
    for (TQLXHandleObjects& table = Db().Objects(kind); table.FindNext(handle, object);) ++held;
    return held;
  }
  // The values of the cursor's first column, in its order, joined by ",".
  static std::string Column(TQLXCursor& cursor) {
    std::string text;
    std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
    for (cursor.FirstRow(); !cursor.CachedEOF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      text += (text.empty() ? "" : ",") + row->Values().Value(1).GetAsString();
    }
    return text;
  }

  // The statuses sent since the last call.
  std::vector<std::string> TakeStatuses() {
    std::vector<std::string> taken;
    taken.swap(statuses);
    return taken;
  }

  std::vector<std::string> statuses;

 private:
  std::vector<TQLXLocalProcedureManager*> prepared_;
};

// The engine error step raises; code 0 when it raises none.
inline EQLXException ErrorOf(const std::function<void()>& step) {
  std::optional<EQLXException> caught;
  try {
    step();
  } catch (const EQLXException& error) {
    caught.emplace(error);
  }
  return caught.value_or(EQLXException(0, ""));
}

}  // namespace qlx::routine_test
