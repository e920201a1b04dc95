// Parameters of statements, procedures, functions and migrators: named, typed
// contained values with a mode, and lists of them.
//
// A parameter holds text and bytes to its declared length (HasLengthLimit)
// and names itself in its errors ("An error occurred with the parameter p1
// (...)"). Its stored form is self-describing (little-endian):
//   Int32 mode, name (Int32 character count and the characters in the
//   stream's character set), Int32 data type, subtype, length limit, scale,
//   collation, then the value form of TQLXValue.
// The header is left out only by the output-value exchange (SaveOutputValues,
// LoadOutputValues), where both sides describe the same routine.
//
// Create parameters with TQLXContainedValue::Create<TQLXParamValue>(...) and
// lists with TQLXValues::Create<TQLXParamValues>(...).
//
// Thread safety: none; parameters belong to one session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxcontained.h"
#include "qlxerrorcodes.h"
#include "qlxstream.h"
#include "qlxtypes.h"
#include "qlxvalues.h"

namespace qlx {

enum class TQLXParamMode : Int32 { None = 0, In = 1, Out = 2, InOut = 3, Returns = 4 };

// Whether a parameter's stored form carries its header.
enum class TQLXParamHeader { Without, With };

class TQLXParamValue : public TQLXContainedValue {
 public:
  using TQLXContainedValue::TQLXContainedValue;

  bool HasLengthLimit() const override { return true; }
  // The flag alone, for good: a prepared INSERT reads a parameter's flag
  // for its NULL state without the virtual call.
  bool IsNull() const final { return GetNullFlag(); }

  TQLXParamMode Mode() const { return mode_; }
  void SetMode(TQLXParamMode value) { mode_ = value; }
  const std::string& Name() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }
  // OUT, INOUT and RETURNS parameters.
  bool IsOutput() const;

  // A change of type, subtype or scale is counted in TypeChanges.
  void SetDataType(Int32 value) override;
  void SetSubType(Int32 value) override;
  void SetScale(Int32 value) override;
  // Counts, for every thread, each change of a parameter's type, subtype or
  // scale, of the type of a reference to one, and each replacement of the
  // value object of a parameter node: a prepared statement whose markers
  // followed their parameters' types when the count was n need not compare
  // them again on a re-run while the count is still n.
  static UInt64 TypeChanges();
  static void NoteTypeChange();

  [[noreturn]] void RaiseTruncationError(const std::string& valueText,
                                         bool withValue) const override;
  [[noreturn]] void RaiseRangeError(const std::string& valueText, bool withValue,
                                    TQLXTypeCode rangeType,
                                    TQLXSubTypeCode rangeSubType) const override;
  [[noreturn]] void RaiseConversionError(const std::string& valueText,
                                         bool withValue) const override;

  // With the header.
  void SaveToStream(TQLXMemoryStream& stream) const override {
    SaveToStreamEx(stream, TQLXParamHeader::With);
  }
  void LoadFromStream(TQLXMemoryStream& stream) override {
    LoadFromStreamEx(stream, TQLXParamHeader::With);
  }
  virtual void SaveToStreamEx(TQLXMemoryStream& stream, TQLXParamHeader header) const;
  // A header that the stream cannot hold, or a negative or impossibly large
  // length in it, raises error 600 before the parameter changes.
  virtual void LoadFromStreamEx(TQLXMemoryStream& stream, TQLXParamHeader header);

 private:
  TQLXParamMode mode_ = TQLXParamMode::None;
  std::string name_;
};

class TQLXParamValues : public TQLXValues {
 public:
  using TQLXValues::TQLXValues;

  // A new parameter in the list's character set.
  std::unique_ptr<TQLXValue> CreateValue(Int32 index) override;

  // The parameter at a position (nullptr for an element that is not one).
  TQLXParamValue* Param(Int32 index) const;
  // The first parameter whose name equals name without regard to case and
  // trailing blanks; RaiseParamNotFound when none.
  TQLXParamValue& FindParam(std::string_view name) const;
  // Frees the parameters when the list owns them.
  void ClearParams();

  // Error 401 "The parameter <name> does not exist".
  [[noreturn]] virtual void RaiseParamNotFound(std::string_view name) const;
  // The values (no headers) of the OUT, INOUT and RETURNS parameters in list
  // order; IN parameters are skipped on both sides.
  virtual void SaveOutputValues(TQLXMemoryStream& stream) const;
  virtual void LoadOutputValues(TQLXMemoryStream& stream);

 protected:
  // Mode, name count, five descriptor fields and the NULL flag.
  Int32 MinimumElementStreamSize() const override { return 29; }
};

// A view of parameters owned by another list (or by parse-tree nodes).
class TQLXReferencedParamValues : public TQLXParamValues {
 public:
  using TQLXParamValues::TQLXParamValues;
  bool OwnsValues() const override { return false; }
};

}  // namespace qlx
