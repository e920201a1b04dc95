// The state of a database component, which its session reaches too (use
// count, temporary flag, the session binding).
#pragma once

#include <string>
#include <vector>

#include "qlxcompquery.h"
#include "quillbase.h"

namespace quillbase {

struct TQLXDatabase::Impl {
  TQLXDatabase& self;
  // Nil when its session went and no DefaultSession was left to take it.
  TQLXSession* session = nullptr;
  qlx::TQLXDatabaseManager* handle = nullptr;
  std::int32_t useCount = 0;
  bool temporary = false;
  bool destroying = false;
  // Set while it closes: the datasets it closes end their use of it
  // without closing or freeing it again.
  bool closing = false;
  // The datasets that use it, in the order they took it; not owned.
  std::vector<TQLXDBDataSet*> clients;
  TQLXComponentOwner* owner = nullptr;
  std::string databaseName;
  std::string database;
  std::string sessionName;
  bool keepConnection = true;
  bool inTransaction = false;
  std::vector<std::string> transactionTables;
  TQLXDatabaseNotifyEvent beforeConnect, afterConnect, beforeDisconnect, afterDisconnect;
  TQLXExecuteEvents executeEvents;

  explicit Impl(TQLXDatabase& database) : self(database) {}
  // With required, an unknown session name raises and the session connects.
  void BindSession(bool required);
  void CheckDuplicateName(const std::string& name);
  // Its session goes: bound to DefaultSession unless that is the one going.
  void DetachSession(TQLXSession& going);
  void AddClient(TQLXDBDataSet& dataSet);
  void RemoveClient(TQLXDBDataSet& dataSet);
};

}  // namespace quillbase
