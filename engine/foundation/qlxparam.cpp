/*
 * Stores parameters in memory streams and loads them back, counts their type changes for the whole
 * process and finds them in lists. A load with a header reads and checks the full descriptor
 * before it assigns anything, then goes through the setters, so a load that alters a type, subtype
 * or scale is counted as well. The exchange of output values writes bare values, one after
 * another. The loading list must therefore hold the same output parameters, in the same order, as
 * the list that saved them.
 */
#include "qlxparam.h"

#include <atomic>
#include <limits>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Mode, the name's count, then after the name five descriptor fields and the
// NULL flag.
constexpr Int32 HEADER_HEAD_SIZE = 8;
// Five Int32 fields take 20 bytes and the flag one more. The flag is only checked for here;
// TQLXValue::LoadFromStream reads it with the value.
constexpr Int32 HEADER_TAIL_SIZE = 21;

[[noreturn]] void RaiseBadHeader(std::string_view what, Int64 value, Int64 position,
                                 Int64 remaining) {
  throw EQLXException(
      ecFile,
      FormatText(
          "File manager error (%s)",
          {FormatText("Invalid parameter %s %s at stream position %s with %s bytes left",
                      {what, Int64ToStr(value), Int64ToStr(position), Int64ToStr(remaining)})}));
}

// Whether a declared length gives a storage size the engine can hold.
bool LengthFits(TQLXCharacterSet characterSet, Int32 dataType, Int32 length) {
  if (length < 0) return false;
  if (dataType != DT_CHAR && dataType != DT_BYTE && dataType != DT_BLOB) return true;
  const Int64 width = dataType == DT_BYTE ? 1 : CharacterSetCharSize(characterSet);
  // The sum is formed in Int64 so that it cannot wrap. At two bytes a character, a length of
  // 1073741822 gives 2147483644 + 4 = 2147483648, one more than an Int32 holds, and is refused.
  return static_cast<Int64>(length) * width + 4 <= std::numeric_limits<Int32>::max();
}

// Relaxed order keeps the count itself exact but orders no other memory: a thread that sees a new
// count may not yet see the parameter change behind it.
std::atomic<UInt64> gParamTypeChanges{0};

}  // namespace

bool TQLXParamValue::IsOutput() const {
  return mode_ == TQLXParamMode::Out || mode_ == TQLXParamMode::InOut ||
         mode_ == TQLXParamMode::Returns;
}

void TQLXParamValue::SetDataType(Int32 value) {
  // Compared before the base setter replaces the old value. Setting the same type again leaves the
  // count alone, so prepared statements need not compare their markers anew.
  if (value != DataType()) NoteTypeChange();
  TQLXContainedValue::SetDataType(value);
}

void TQLXParamValue::SetSubType(Int32 value) {
  if (value != SubType()) NoteTypeChange();
  TQLXContainedValue::SetSubType(value);
}

void TQLXParamValue::SetScale(Int32 value) {
  if (value != Scale()) NoteTypeChange();
  TQLXContainedValue::SetScale(value);
}

UInt64 TQLXParamValue::TypeChanges() {
  return gParamTypeChanges.load(std::memory_order_relaxed);
}

void TQLXParamValue::NoteTypeChange() {
  gParamTypeChanges.fetch_add(1, std::memory_order_relaxed);
}

void TQLXParamValue::RaiseTruncationError(const std::string& valueText, bool withValue) const {
  RaiseValueError("parameter", name_, TruncationErrorDetail(valueText, withValue));
}

void TQLXParamValue::RaiseRangeError(const std::string& valueText, bool withValue,
                                     TQLXTypeCode rangeType, TQLXSubTypeCode rangeSubType) const {
  RaiseValueError("parameter", name_,
                  RangeErrorDetail(valueText, withValue, rangeType, rangeSubType));
}

void TQLXParamValue::RaiseConversionError(const std::string& valueText, bool withValue) const {
  RaiseValueError("parameter", name_, ConversionErrorDetail(valueText, withValue));
}

void TQLXParamValue::SaveToStreamEx(TQLXMemoryStream& stream, TQLXParamHeader header) const {
  // Field order and widths are a contract with LoadFromStreamEx; a change here needs the same
  // change there and in the two header sizes.
  if (header == TQLXParamHeader::With) {
    stream.WriteInteger(static_cast<Int32>(mode_));
    stream.WriteString(name_, 0, 0, false);
    stream.WriteInteger(DataType());
    stream.WriteInteger(SubType());
    stream.WriteInteger(GetLengthLimit());
    stream.WriteInteger(Scale());
    stream.WriteInteger(Collation());
  }
  TQLXValue::SaveToStream(stream);
}

void TQLXParamValue::LoadFromStreamEx(TQLXMemoryStream& stream, TQLXParamHeader header) {
  if (header == TQLXParamHeader::With) {
    const Int64 start = stream.GetPosition();
    if (stream.GetRemaining() < HEADER_HEAD_SIZE) {
      RaiseBadHeader("header", stream.GetRemaining(), start, stream.GetRemaining());
    }
    const Int32 mode = stream.ReadInteger();
    std::string name;
    stream.ReadString(name, false, 0);
    // The name's length is not known until it has been read, so the fixed fields after it need a
    // check of their own.
    if (stream.GetRemaining() < HEADER_TAIL_SIZE) {
      RaiseBadHeader("header", stream.GetRemaining(), start, stream.GetRemaining());
    }
    const Int64 descriptorPosition = stream.GetPosition();
    const Int32 dataType = stream.ReadInteger();
    const Int32 subType = stream.ReadInteger();
    const Int32 length = stream.ReadInteger();
    const Int32 scale = stream.ReadInteger();
    const Int32 collation = stream.ReadInteger();
    if (!LengthFits(CharacterSet(), dataType, length)) {
      // The length is the third descriptor field: two Int32 fields, 8 bytes, lie before it, which
      // gives the position to report.
      RaiseBadHeader("length", length, descriptorPosition + 8, stream.GetRemaining());
    }
    // Nothing was assigned up to this point, so a refused header leaves the parameter as it was.
    // The value is loaded after the descriptor is in place.
    mode_ = static_cast<TQLXParamMode>(mode);
    name_ = std::move(name);
    SetDataType(dataType);
    SetSubType(subType);
    SetLength(length);
    SetScale(scale);
    SetCollation(collation);
  }
  TQLXValue::LoadFromStream(stream);
}

// ---------------------------------------------------------------------------
// Lists

std::unique_ptr<TQLXValue> TQLXParamValues::CreateValue(Int32 /*index*/) {
  return TQLXContainedValue::Create<TQLXParamValue>(CharacterSet());
}

TQLXParamValue* TQLXParamValues::Param(Int32 index) const {
  return dynamic_cast<TQLXParamValue*>(Item(index));
}

TQLXParamValue& TQLXParamValues::FindParam(std::string_view name) const {
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXParamValue* param = Param(i);
    if (param != nullptr && TextEquals(param->Name(), name)) return *param;
  }
  RaiseParamNotFound(name);
  // Not reached: an override of RaiseParamNotFound that returns is a fault.
  throw EQLXRuntimeError("RaiseParamNotFound returned");
}

void TQLXParamValues::ClearParams() {
  if (Owning()) FreeValues();
}

void TQLXParamValues::RaiseParamNotFound(std::string_view name) const {
  throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {"parameter", name}));
}

void TQLXParamValues::SaveOutputValues(TQLXMemoryStream& stream) const {
  for (Int32 i = 0; i < Count(); ++i) {
    const TQLXParamValue* param = Param(i);
    if (param != nullptr && param->IsOutput()) {
      param->SaveToStreamEx(stream, TQLXParamHeader::Without);
    }
  }
}

// The stream does not say whose value comes next; the modes of this list decide. With p1 In, p2
// Out and p3 Returns, the first value goes to p2 and the second to p3, so modes must be set before
// the call.
void TQLXParamValues::LoadOutputValues(TQLXMemoryStream& stream) {
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXParamValue* param = Param(i);
    if (param != nullptr && param->IsOutput()) {
      param->LoadFromStreamEx(stream, TQLXParamHeader::Without);
    }
  }
}

}  // namespace qlx
