// The system tables that expose metadata lists as rows.
//
// Each list class whose objects appear in a system table names and describes
// that table once, as a static descriptor: the table's name, its columns in
// order (the hidden row-id column comes first in the real table, so the n-th
// column listed here is the table's column n) and its indexes, each a plain
// index named after its one column. Every descriptor is registered in one
// table (SystemTableDefs), in which the session finds the table it creates
// for a list class. Building the base-table definition from a descriptor is
// the base table's work.
//
// Descriptors are constant data: safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "qlxtype.h"
#include "qlxtypes.h"

namespace qlx {

struct TQLXSystemColumnDef {
  std::string Name;
  TQLXTypeCode Type = DT_NONE;
  TQLXSubTypeCode SubType = ST_NONE;
  Int32 Length = 0;
  Int32 Scale = 0;
  // The column's collation has the case-insensitive bit set.
  bool CaseInsensitive = false;
};

// Every system table starts with these buffer sizes; its BLOB block size is
// the smallest one of the catalog's character set.
constexpr Int32 SYSTEM_TABLE_MAX_ROW_BUFFER = 4096;
constexpr Int32 SYSTEM_TABLE_MAX_INDEX_BUFFER = 8192;
constexpr Int32 SYSTEM_TABLE_MAX_BLOB_BUFFER = 4096;

struct TQLXSystemTableDef {
  std::string Name;
  std::vector<TQLXSystemColumnDef> Columns;
  // Names of indexed columns; each index is named after its column.
  std::vector<std::string> Indexes;
};

// Column shorthands for the definitions.
inline TQLXSystemColumnDef SysVarChar(std::string name, Int32 length, bool ci = true) {
  return {std::move(name), DT_CHAR, ST_NONE, length, 0, ci};
}
inline TQLXSystemColumnDef SysClob(std::string name, bool ci = false) {
  return {std::move(name), DT_BLOB, ST_CLOB, 0, 0, ci};
}
inline TQLXSystemColumnDef SysInteger(std::string name) { return {std::move(name), DT_INTEGER}; }
inline TQLXSystemColumnDef SysBigInt(std::string name) { return {std::move(name), DT_BIGINT}; }
inline TQLXSystemColumnDef SysBoolean(std::string name) { return {std::move(name), DT_BOOLEAN}; }
inline TQLXSystemColumnDef SysTimestamp(std::string name) { return {std::move(name), DT_TIMESTAMP}; }
inline TQLXSystemColumnDef SysDecimal(std::string name, Int32 scale) {
  return {std::move(name), DT_DECIMAL, ST_NONE, 0, scale, false};
}

// Every registered descriptor, in no particular order.
const std::vector<const TQLXSystemTableDef*>& SystemTableDefs();
// The descriptor of the table with that name (ignoring case); nil when none.
const TQLXSystemTableDef* FindSystemTableDef(const std::string& name);

}  // namespace qlx
