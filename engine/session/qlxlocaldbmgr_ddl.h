// What the database manager's definition operations share: the catalog
// update a Begin opens for its Commit or Cancel, and a step whose failure
// must not hide the one being reported.
//
// Thread safety: as TQLXLocalDatabaseManager.
#pragma once

#include <functional>

#include "qlxlocaldbmgr.h"

namespace qlx {

// Runs step; a failure of its own is dropped, so that the failure that made
// the caller undo its work is the one that passes on.
inline void Quietly(const std::function<void()>& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// Begins the catalog update; unless kept, the scope's end cancels it (the
// catalog is read again from its file when it changed).
class TQLXCatalogUpdateScope {
 public:
  explicit TQLXCatalogUpdateScope(TQLXLocalDatabaseManager& database) : database_(database) {
    database_.BeginCatalogUpdate();
  }
  ~TQLXCatalogUpdateScope() {
    if (!kept_) Quietly([this] { database_.CancelCatalogUpdate(); });
  }
  TQLXCatalogUpdateScope(const TQLXCatalogUpdateScope&) = delete;
  TQLXCatalogUpdateScope& operator=(const TQLXCatalogUpdateScope&) = delete;

  // The update stays open for a later Commit or Cancel.
  void Keep() { kept_ = true; }
  // Commits now; a failed commit is cancelled by the scope's end.
  void Commit() {
    database_.CommitCatalogUpdate();
    kept_ = true;
  }

 private:
  TQLXLocalDatabaseManager& database_;
  bool kept_ = false;
};

}  // namespace qlx
