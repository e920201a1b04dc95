// Small builders shared by the contained-value, value-list and parameter tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxcontained.h"
#include "qlxerror.h"
#include "qlxstream.h"
#include "qlxvalues.h"

namespace qlx::test {

// A contained value typed in the setter order.
template <typename T = TQLXContainedValue>
std::unique_ptr<T> Typed(TQLXCharacterSet characterSet, Int32 dataType, Int32 subType = 0,
                         Int32 length = 0, Int32 collation = 0) {
  auto value = TQLXContainedValue::Create<T>(characterSet);
  value->SetDataType(dataType);
  value->SetSubType(subType);
  value->SetLength(length);
  value->SetCollation(collation);
  return value;
}

inline std::unique_ptr<TQLXContainedValue> IntegerValue(Int32 n) {
  auto value = Typed(csAnsi, DT_INTEGER);
  value->SetAsInteger(n);
  return value;
}

inline std::unique_ptr<TQLXContainedValue> TextValue(const std::string& text, Int32 collation = 0) {
  auto value = Typed(csAnsi, DT_CHAR, ST_NONE, 0, collation);
  value->SetAsString(text);
  return value;
}

// The bytes of a memory stream from offset 0.
inline TQLXBytes StreamBytes(const TQLXMemoryStream& stream) {
  return TQLXBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// The engine error code raised by action, or 0.
inline Int32 ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQLXException& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A key over values owned elsewhere, with per-column collation and direction.
class TestKey : public TQLXKeyValues {
 public:
  using TQLXKeyValues::TQLXKeyValues;
  Int32 GetColumnCollation(Int32 index) const override {
    return index < static_cast<Int32>(Collations.size()) ? Collations[index] : 0;
  }
  bool GetColumnDescending(Int32 index) const override {
    return index < static_cast<Int32>(Descending.size()) && Descending[index];
  }
  Int32 GetRowId() const override { return RowId; }
  void SetRowId(Int32 id) override { RowId = id; }

  std::vector<Int32> Collations;
  std::vector<bool> Descending;
  Int32 RowId = 0;
};

}  // namespace qlx::test
