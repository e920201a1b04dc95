// How an open of a database, table or view finds what it opens in the
// catalog: the choice the executor's reopen of a kept statement makes.
#pragma once

namespace qlx {

// How an open finds what it opens in the catalog.
enum class TQLXCatalogRead {
  // Under the catalog's read lock, the catalog read again when another
  // process changed it: every open but the one below.
  Locked,
  // As this session last read the catalog, without its read lock, for a
  // caller that looks at the catalog file's header itself once it holds
  // what it opened (TQLXCatalogManager::HeaderCurrent), and takes the
  // locked way when the catalog changed. A closed database opens Locked.
  AsLastRead,
};

}  // namespace qlx
