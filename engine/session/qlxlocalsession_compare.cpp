// The local session's COMPARE DATABASE: finding both databases the user may
// see, the status messages around the first database's comparison.
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxscopeexit.h"
#include "qlxstring.h"

namespace qlx {

bool TQLXLocalSessionManager::CompareDatabase(const std::string& first, const std::string& second,
                                              char terminator) {
  CheckLoggedIn(FormatText("COMPARE DATABASE %s TO %s", {first, second}));
  configManager_->BeginRead();
  TQLXScopeExit endRead([this] { configManager_->EndRead(); });
  // A database the user may not see is answered as a missing one: the
  // comparison would otherwise show its objects' definitions.
  auto findVisible = [this](const std::string& name) {
    return static_cast<TQLXDatabaseContainer*>(
        config_->Databases().FindByNameVisible(name, currentUser_, true));
  };
  TQLXDatabaseContainer& firstEntry = *findVisible(first);
  TQLXDatabaseContainer& secondEntry = *findVisible(second);
  CompareStatus(STATUS_START, firstEntry, secondEntry);
  bool completed = false;
  try {
    firstEntry.CheckNotSystem();
    secondEntry.CheckNotSystem();
    completed = GetDatabaseManager(firstEntry)
                    ->CompareDatabase(*GetDatabaseManager(secondEntry), terminator);
  } catch (...) {
    CompareStatus(STATUS_INCOMPLETE, firstEntry, secondEntry);
    throw;
  }
  CompareStatus(completed ? STATUS_DONE : STATUS_INCOMPLETE, firstEntry, secondEntry);
  return completed;
}

}  // namespace qlx
