/*
 * Describes the columns of six system tables, each through a SystemTableDef method that hands out
 * one shared, constant descriptor. A descriptor is a local static, so it is built on the first
 * call and the same object is returned afterwards; C++ makes other threads wait while the first
 * one builds it. The names in a descriptor's last list also occur in its column list, so a renamed
 * column must be changed in both places. Backups and updates share one column builder.
 */
#include "qlxconfigtables.h"

#include <vector>

namespace qlx {

namespace {

// DECIMAL columns of these tables keep two places.
constexpr Int32 kDecimalScale = 2;

// The columns of a backup or update file; CreatedBy alone among the names
// compares with case.
std::vector<TQLXSystemColumnDef> FileColumns(bool withCatalog) {
  // The list is built in steps because the catalog columns belong in the middle: with them a file
  // table has 12 columns, without them 10.
  std::vector<TQLXSystemColumnDef> columns = {
      SysVarChar("Name", 255),      SysClob("Description"),
      SysVarChar("DatabaseName", 40), SysVarChar("DatabasePath", 255),
      SysTimestamp("CreatedOn"),    SysVarChar("CreatedBy", 40, false),
      SysInteger("CompressionLevel"), SysBigInt("Size")};
  if (withCatalog) {
    columns.push_back(SysBoolean("IncludesCatalog"));
    columns.push_back(SysDecimal("CatalogVersion", kDecimalScale));
  }
  // These two stay last in both tables, so they are added after the optional pair.
  columns.push_back(SysInteger("NumTables"));
  columns.push_back(SysClob("Tables"));
  return columns;
}

}  // namespace

const TQLXSystemTableDef& TQLXLogEvents::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "LogEvents",
      {SysVarChar("Category", 15), SysVarChar("Function", 40), SysInteger("ErrorCode"),
       SysClob("Description"), SysTimestamp("LogTimeStamp"),
       SysDecimal("Version", kDecimalScale), SysInteger("Build"), SysVarChar("ProductType", 40),
       SysVarChar("User", 40), SysVarChar("Process", 40), SysInteger("ThreadID"),
       SysInteger("SessionID"), SysVarChar("SessionName", 40), SysClob("SessionDescription"),
       SysVarChar("IPAddress", 16), SysBoolean("Encrypted")},
      {"Category", "Version", "User", "Process"}};
  return def;
}

const TQLXSystemTableDef& TQLXBackups::SystemTableDef() {
  // True adds the two catalog columns, which Updates goes without.
  static const TQLXSystemTableDef def = {"Backups", FileColumns(true), {"Name", "CreatedOn"}};
  return def;
}

const TQLXSystemTableDef& TQLXUpdates::SystemTableDef() {
  static const TQLXSystemTableDef def = {"Updates", FileColumns(false), {"Name", "CreatedOn"}};
  return def;
}

const TQLXSystemTableDef& TQLXServerSessions::SystemTableDef() {
  // Here the session's own number is called ID; the lock and statistics tables call theirs
  // SessionID.
  static const TQLXSystemTableDef def = {
      "ServerSessions",
      {SysInteger("ID"), SysVarChar("Name", 40), SysClob("Description"), SysTimestamp("Created"),
       SysTimestamp("LastConnected"), SysBoolean("Connected"), SysBoolean("Encrypted"),
       SysVarChar("IPAddress", 16), SysVarChar("User", 40), SysVarChar("Process", 40)},
      {"ID", "Name"}};
  return def;
}

const TQLXSystemTableDef& TQLXServerSessionLocks::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "ServerSessionLocks",
      {SysInteger("SessionID"), SysVarChar("SessionName", 40), SysVarChar("DatabaseName", 40),
       SysVarChar("ObjectName", 40), SysVarChar("ObjectType", 15), SysVarChar("LockType", 15),
       SysInteger("Number")},
      {"SessionID", "SessionName", "DatabaseName"}};
  return def;
}

const TQLXSystemTableDef& TQLXServerStatistics::SystemTableDef() {
  // The table name differs from the class name, and GetSystemTableName returns the one given here.
  static const TQLXSystemTableDef def = {
      "ServerSessionStatistics",
      {SysInteger("SessionID"), SysVarChar("SessionName", 40), SysVarChar("DatabaseName", 40),
       SysVarChar("TableName", 40), SysVarChar("BufferMgr", 40), SysInteger("MaxBufferSize"),
       SysInteger("CurrentBufferSize"), SysBigInt("Hits"), SysBigInt("Misses"),
       SysDecimal("HitRatio", kDecimalScale), SysBigInt("Reads"), SysBigInt("BytesRead"),
       SysBigInt("Writes"), SysBigInt("BytesWritten")},
      {"SessionID", "SessionName", "DatabaseName", "TableName"}};
  return def;
}

}  // namespace qlx
