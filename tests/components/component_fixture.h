// A runtime over a fresh configuration folder: the engine points at it, and
// DefaultSession logs in as the Administrator of a new configuration.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxlocalsession.h"
#include "quillbase.h"

namespace quillbase::testing {

// The Administrator's password in a configuration the engine makes.
inline constexpr char kAdminPassword[] = "WrenHollow";

// Logs session in as the Administrator.
inline void UseAdministrator(TQLXSession& session) {
  session.SetLoginUser("Administrator");
  session.SetLoginPassword(kAdminPassword);
}

class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest() : runtime_(std::make_unique<TQLXRuntime>()) {
    TQLXEngineSettings settings = Engine().Settings();
    settings.ConfigPath = folder_.Path();
    Engine().SetSettings(settings);
  }

  TQLXEngine& Engine() { return *DefaultEngine(); }
  TQLXSession& Session() { return *DefaultSession(); }
  const std::string& Folder() const { return folder_.Path(); }

  // Ends the runtime before the folder goes.
  void EndRuntime() { runtime_.reset(); }

  qlx::testing::TempFolder folder_;
  std::unique_ptr<TQLXRuntime> runtime_;
};

// Lists a database name stored in folder path in the configuration of
// session (connected as the Administrator), as the setup helper will with
// CREATE DATABASE.
inline void AddDatabase(TQLXSession& session, const std::string& name, const std::string& path) {
  auto& local = dynamic_cast<qlx::TQLXLocalSessionManager&>(session.GetSessionManager());
  qlx::TQLXConfig& root = *local.Config();
  local.ConfigManager()->BeginUpdate();
  std::unique_ptr<qlx::TQLXPrivilegedConfigObject> member =
      root.Databases().NewOwnedMember(local.CurrentUser());
  auto* entry = static_cast<qlx::TQLXDatabaseContainer*>(member.get());
  entry->SetName(name);
  entry->SetPath(path);
  entry->GrantDefaultPrivileges();
  root.Databases().Add(entry);
  member.release();
  local.ConfigManager()->CommitUpdate();
}

// The message of what call raises as a database error ("" for none).
template <typename F>
std::string DatabaseErrorOf(F&& call) {
  try {
    call();
  } catch (const EQLXDatabaseError& error) {
    return error.what();
  }
  return "";
}

// The code of the EQLXError call raises (0 for none).
template <typename F>
std::int32_t ErrorCodeOf(F&& call, std::string* message = nullptr) {
  try {
    call();
  } catch (const EQLXError& error) {
    if (message != nullptr) *message = error.ErrorMsg();
    return error.ErrorCode();
  }
  return 0;
}

}  // namespace quillbase::testing
