// Fixtures shared by the column and index tests: a fake catalog root and a
// helper that adds typed columns.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store_test_bytes.h"
#include "qlxcolumn.h"
#include "qlxconfigobj.h"
#include "qlxerror.h"
#include "qlxstream.h"
#include "qlxtype.h"

namespace qlx::column_test {

// Stands in for the catalog: answers version, modified flag, IDs and the
// character set, as a tree root does.
class FakeCatalog : public TQLXConfigObject {
 public:
  FakeCatalog() : TQLXConfigObject(nullptr) {}
  Int64 Version = ENGINE_METADATA_VERSION;
  bool Modified = false;
  Int32 NextID = 100;
  Int32 CharSet = 0;

  Int32 GetCharacterSet() const override { return CharSet; }
  Int64 GetVersion() const override { return Version; }
  bool GetModified() const override { return Modified; }
  void SetModified(bool flag) override { Modified = flag; }
  Int32 NewID() override { return NextID++; }
};

// An object that owns lists (a table stands in the real catalog).
class FakeTable : public TQLXConfigObject {
 public:
  FakeTable() : TQLXConfigObject(nullptr) {}
  std::string GetTypeName() const override { return "table"; }
};

struct ColumnSpec {
  std::string name;
  Int32 dataType;
  Int32 subType = ST_NONE;
  Int32 length = 0;
  bool computed = false;
};

// Adds a column made by the list; id 0 leaves the ID to the list.
inline TQLXColumn* AddColumn(TQLXColumns& columns, const ColumnSpec& spec, Int32 id = 0) {
  std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
  auto* column = static_cast<TQLXColumn*>(member.get());
  column->SetName(spec.name);
  if (id != 0) column->SetID(id);
  column->SetDataType(spec.dataType);
  column->SetSubType(spec.subType);
  if (spec.length != 0) column->SetLength(spec.length);
  column->SetComputed(spec.computed);
  columns.Add(column);
  member.release();  // the list owns it now
  return column;
}

using test_bytes::Bytes;
using test_bytes::ImageOf;

// The code and message of a call that must raise an engine error.
template <typename F>
std::pair<Int32, std::string> ErrorOf(F&& call) {
  try {
    call();
  } catch (const EQLXException& e) {
    return {e.ErrorCode(), e.ErrorMsg()};
  }
  ADD_FAILURE() << "no engine error";
  return {0, {}};
}

}  // namespace qlx::column_test
