// Writing the rows of a system table (the Information schema's and the
// Configuration database's): one row buffer bound to the table's columns,
// cells set by column name, each row inserted through the table manager.
//
// Used by one fill at a time on the session's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qlxcolumn.h"
#include "qlxerror.h"
#include "qlxrow.h"
#include "qlxrowsetnav.h"
#include "qlxtablemgr.h"

namespace qlx {

class TQLXSystemRowWriter {
 public:
  explicit TQLXSystemRowWriter(TQLXTableManager& manager) : manager_(manager) {
    buffer_ = manager.NewRowBuffer();
    row_ = TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                      manager.GetColumns(), manager);
    row_->SetRow(buffer_.get());
    TQLXColumns& columns = manager.GetColumns();
    for (Int32 i = 0; i < columns.Count(); ++i) positions_[columns.GetItem(i)->Name()] = i;
  }

 protected:
  void BeginRow() {
    row_->SetAllNull();
    row_->ClearModified();
  }
  void EndRow() {
    Int32 number = 0, version = 0, updateCount = 0;
    manager_.InsertRowWithTriggers(*row_, number, version, updateCount, false);
  }
  TQLXValue& Cell(std::string_view name) {
    // The names here are written as the descriptors write them: no case
    // folding, no allocation per cell.
    auto found = positions_.find(name);
    if (found == positions_.end())
      throw EQLXRuntimeError("The system table has no column " + std::string(name));
    return (*row_)[found->second];
  }
  void Text(std::string_view name, const std::string& value) { Cell(name).SetAsString(value); }
  // Description, Attributes and the like stay NULL when empty.
  void TextIfAny(std::string_view name, const std::string& value) {
    if (!value.empty()) Text(name, value);
  }
  void Integer(std::string_view name, Int32 value) { Cell(name).SetAsInteger(value); }
  void Boolean(std::string_view name, bool value) { Cell(name).SetAsBoolean(value); }

  TQLXTableManager& manager_;

 private:
  std::unique_ptr<TQLXRowsetRow> buffer_;
  std::unique_ptr<TQLXRowsetRowValues> row_;
  std::map<std::string, Int32, std::less<>> positions_;
};

}  // namespace qlx
