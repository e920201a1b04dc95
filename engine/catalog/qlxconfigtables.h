// The configuration's tables whose rows the session gathers from outside the
// object tree: the engine's log events, the backup and update files found in
// stores, and the sessions, locks and buffer statistics of a server engine
// (which stay empty while the engine runs locally). Each list class only
// names and describes its table; none holds members.
//
// Descriptors are constant data: safe for concurrent use.
#pragma once

#include <string>

#include "qlxconfigobj.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXLogEvents : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "LogEvents": one row per event of the engine's log.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXBackups : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "Backups": one row per backup file found in a store.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXServerSessions : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ServerSessions": one row per session of a server engine.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXServerSessionLocks : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ServerSessionLocks": one row per lock a server session holds.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXServerStatistics : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "ServerSessionStatistics": one row per buffer of a table a server
  // session uses.
  static const TQLXSystemTableDef& SystemTableDef();
};

class TQLXUpdates : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "Updates": one row per update file found in a store; the columns of
  // Backups without those of an included catalog.
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
