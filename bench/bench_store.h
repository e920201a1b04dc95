// A local store added to the configuration of a benchmark's session,
// owned by the current user.
#pragma once

#include <string>

#include "qlxconfig.h"
#include "qlxlocalsession.h"
#include "qlxstore.h"

namespace bench_store {

inline void AddStore(qlx::TQLXLocalSessionManager& session, const std::string& name, const std::string& path) {
  qlx::TQLXConfig& config = *session.Config();
  session.ConfigManager()->BeginUpdate();
  auto* store = static_cast<qlx::TQLXStore*>(config.Stores().NewOwnedMember(session.CurrentUser()).release());
  store->SetName(name);
  store->SetStoreType(qlx::STORE_TYPE_LOCAL);
  store->SetPath(path);
  store->SetLockNumber(config.NextStoreLockNumber());
  store->GrantDefaultPrivileges();
  config.Stores().Add(store);
  session.ConfigManager()->CommitUpdate();
}

}  // namespace bench_store
