// A user added to a session's configuration and committed, as CREATE USER
// makes one: no roles, no privileges.
#pragma once

#include <memory>
#include <string>

#include "qlxconfig.h"
#include "qlxlocalsession.h"
#include "qlxsecret.h"

namespace qlx::testing {

inline TQLXUser& AddConfigUser(TQLXLocalSessionManager& session, const std::string& name,
                               const std::string& password) {
  TQLXConfig& config = *session.Config();
  session.ConfigManager()->BeginUpdate();
  std::unique_ptr<TQLXUser> user(static_cast<TQLXUser*>(config.Users().NewMember().release()));
  user->SetName(name);
  user->SetPassword(TQLXSecretText(password));
  user->SetLockNumber(config.NextUserLockNumber());
  config.Users().Add(user.get());
  TQLXUser& added = *user.release();
  session.ConfigManager()->CommitUpdate();
  return added;
}

}  // namespace qlx::testing
