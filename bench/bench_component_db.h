// The benchmarks of the components: the database "Bench", stored in the
// folder "bench" of a temporary configuration folder, listed in the
// configuration through DefaultSession logged in as the Administrator.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxlocalsession.h"
#include "quillbase.h"

namespace bench_components {

inline void ListBenchDatabase(const std::filesystem::path& folder, const std::string& password) {
  using namespace quillbase;
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = folder.string();
  DefaultEngine()->SetSettings(settings);
  TQLXSession& session = *DefaultSession();
  session.SetLoginUser("Administrator");
  session.SetLoginPassword(password);
  auto& local = dynamic_cast<qlx::TQLXLocalSessionManager&>(session.GetSessionManager());
  std::filesystem::create_directory(folder / "bench");
  qlx::TQLXConfig& root = *local.Config();
  local.ConfigManager()->BeginUpdate();
  std::unique_ptr<qlx::TQLXPrivilegedConfigObject> member =
      root.Databases().NewOwnedMember(local.CurrentUser());
  auto* entry = static_cast<qlx::TQLXDatabaseContainer*>(member.get());
  entry->SetName("Bench");
  entry->SetPath(folder / "bench");
  entry->GrantDefaultPrivileges();
  root.Databases().Add(entry);
  member.release();
  local.ConfigManager()->CommitUpdate();
}

}  // namespace bench_components
