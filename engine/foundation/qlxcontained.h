// The two basic storage classes of TQLXValue.
//
// TQLXContainedValue keeps its datum in a memory stream of its own, in the
// value's character set (one byte per ANSI character, one UTF-16 unit per
// Unicode character), always starting at offset 0:
//   Char(n)/GUID  exactly Length characters, blank-padded, no count
//   VarChar       Int32 character count, then the characters
//   Byte(n)/GUID  exactly Length bytes, zero-padded, no count
//   VarByte       Int32 byte count, then the bytes
//   BLOB, CLOB    the bytes (a CLOB: characters), no count
//   other types   the native datum in its width, little-endian
// The storage may be longer than the datum (writes grow it and never shrink
// it); variable data is read by its count, and a count larger than the
// storage holds is read as what the storage holds.
//
// A new contained value is NULL and untyped. Over-long VarChar and VarByte
// data meets the declared length only when the class has a length limit
// (HasLengthLimit): with TruncationCheck on it is refused with error 1011 and
// nothing is stored; with it off it is cut to the length. Excess blanks of a
// text are always cut silently. The values of index keys
// (TQLXContainedKeyValue) cut; the values of stored columns refuse.
//
// Construction is two-step because HasLengthLimit is a virtual answer of the
// concrete class: create values with TQLXContainedValue::Create<T>(...), which
// constructs and then runs InitializeValue.
//
// The NULL flag, the native reads and Compare are final: a comparison of two
// contained values reads both data directly (CompareContained) instead of
// through virtual calls, which key lists and sorts rely on for speed.
//
// TQLXReferenceValue keeps no datum: storage operations go to the value that
// GetTargetValue names, read through the reference's own descriptor (whoever
// creates a reference gives it the target's descriptor).
//
// Thread safety: none; a value belongs to one thread at a time. Buffers
// handed out stay valid until the next write.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "qlxstream.h"
#include "qlxtype.h"
#include "qlxtypes.h"
#include "qlxvalue.h"

namespace qlx {

class TQLXContainedValue : public TQLXValue {
 public:
  explicit TQLXContainedValue(TQLXCharacterSet characterSet);
  ~TQLXContainedValue() override;

  // Constructs a T and runs its second construction step.
  template <typename T = TQLXContainedValue, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto value = std::make_unique<T>(std::forward<Args>(args)...);
    value->InitializeValue();
    return value;
  }
  // Second construction step: LengthLimited := HasLengthLimit.
  void InitializeValue();

  // Whether VarChar and VarByte data is held to the declared length.
  virtual bool HasLengthLimit() const { return false; }
  bool LengthLimited() const { return lengthLimited_; }
  // Public: the evaluator and free-standing index keys clear it.
  bool TruncationCheck() const { return truncationCheck_; }
  void SetTruncationCheck(bool value) { truncationCheck_ = value; }
  // The declared length as set through SetLength (GetLength answers the
  // current length of variable data).
  Int32 DeclaredLength() const { return length_; }
  // Length when LengthLimited, else 0.
  Int32 GetLengthLimit() const { return lengthLimited_ ? length_ : 0; }
  // Adds 4 for Char and Byte of subtype 0.
  void AddLengthPrefixSize(Int32& size) const;

  // TQLXValue.
  void SetDataType(Int32 value) override;
  void SetSubType(Int32 value) override;
  void SetScale(Int32 value) override;
  void SetCollation(Int32 value) override;
  Int32 GetLength() const override;
  void SetLength(Int32 length) override;
  Int32 GetDataSize() const override;
  void SetDataSize(Int32 size) override;
  bool GetNullFlag() const final { return nullFlag_; }
  void SetNullFlag(bool value) override { nullFlag_ = value; }
  // The flag itself, one call instead of two (subclasses whose NULL state is
  // more than the flag override it again).
  bool IsNull() const override { return nullFlag_; }
  // TQLXValue::Compare's answer; direct when other is contained too.
  Int32 Compare(const TQLXValue& other, const TQLXCompareOptions& options) const final;
  using TQLXValue::Compare;
  // TQLXValue::Compare of two contained values without virtual calls.
  static Int32 CompareContained(const TQLXContainedValue& a, const TQLXContainedValue& b,
                                const TQLXCompareOptions& options);

  TQLXMemoryStream& GetNativeBlob() override { return storage_; }
  void GetNativeString(std::string& text) const override;
  void GetNativeAnsiString(std::string& text) const override;
  void GetNativeWideString(std::u16string& text) const override;
  // The buffer of the value's own character set; the other form answers
  // nullptr and 0.
  const char* GetNativeStringBuffer(Int32& count) const final;
  const char16_t* GetNativeWideBuffer(Int32& count) const final;
  void GetNativeBytes(TQLXBytes& bytes) const override;
  const UInt8* GetNativeBytesBuffer(Int32& count) const final;
  bool GetNativeBoolean() const final { return ReadFixed<UInt8>() != 0; }
  Int16 GetNativeSmallInt() const final { return ReadFixed<Int16>(); }
  Int32 GetNativeInteger() const final { return ReadFixed<Int32>(); }
  Int64 GetNativeLargeInt() const final { return ReadFixed<Int64>(); }
  Int64 GetNativeDecimal() const final { return ReadFixed<Int64>(); }
  double GetNativeFloat() const final { return ReadFixed<double>(); }
  void SetNativeString(std::string_view text) override;
  void SetNativeAnsiString(std::string_view text) override;
  void SetNativeWideString(std::u16string_view text) override;
  void SetNativeBytes(const TQLXBytes& bytes) override;
  void SetNativeBlob(TQLXMemoryStream* source, Int32 count) override;
  void SetNativeBoolean(bool value) override;
  void SetNativeSmallInt(Int16 value) override;
  void SetNativeInteger(Int32 value) override;
  void SetNativeLargeInt(Int64 value) override;
  void SetNativeDecimal(Int64 value) override;
  void SetNativeFloat(double value) override;
  Int64 GetMemorySize() const override;

 private:
  enum class TypeStep { DataType, SubType };
  void ChangeType(TypeStep step, Int32 value);
  // SetLength without the "nothing when equal" shortcut.
  void ApplyLength(Int32 length);
  bool IsFixed() const;
  Int32 CharWidth() const;
  // Characters (Char) or bytes (Byte) of variable data, at most what the
  // storage holds behind the count.
  Int32 StoredCount() const;
  // Where the characters or bytes of Char and Byte start, and how many.
  const UInt8* DataBytes(Int32& count, Int32 unitSize) const;
  // The characters of Char and BLOB data and their count; false for other types.
  bool TextData(const UInt8*& data, Int32& count) const;
  // The fixed-width datum; 0 when the storage is shorter.
  template <typename T>
  T ReadFixed() const {
    if (storage_.Size() < static_cast<Int32>(sizeof(T))) return T{};
    T value;
    std::memcpy(&value, storage_.Memory(), sizeof(T));
    return value;
  }
  // CompareContained past the NULL flags and the fixed-width types.
  static Int32 CompareContainedData(const TQLXContainedValue& a, const TQLXContainedValue& b,
                                    const TQLXCompareOptions& options);
  template <typename T>
  void WriteFixed(T value);
  // Text in the storage's own form (char for ANSI, char16_t for Unicode).
  template <typename Char>
  void StoreText(std::basic_string_view<Char> text);

  bool nullFlag_ = true;
  bool lengthLimited_ = false;
  Int32 length_ = 0;
  bool truncationCheck_ = true;
  // Held in place: fixed-width data is one load away from the value.
  TQLXMemoryStream storage_;
};

inline Int32 TQLXContainedValue::CompareContained(const TQLXContainedValue& a,
                                                  const TQLXContainedValue& b,
                                                  const TQLXCompareOptions& options) {
  if (a.nullFlag_ || b.nullFlag_) {
    return static_cast<Int32>(b.nullFlag_) - static_cast<Int32>(a.nullFlag_);
  }
  if (a.DataType() != b.DataType()) return a.CompareConverted(b, options);
  switch (a.DataType()) {
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      return CompareOrderedValues(a.ReadFixed<Int32>(), b.ReadFixed<Int32>());
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
    case DT_DECIMAL:
      return CompareOrderedValues(a.ReadFixed<Int64>(), b.ReadFixed<Int64>());
    case DT_SMALLINT:
      return CompareOrderedValues(a.ReadFixed<Int16>(), b.ReadFixed<Int16>());
    case DT_FLOAT:
      return CompareValueDoubles(a.ReadFixed<double>(), b.ReadFixed<double>());
    default:
      return CompareContainedData(a, b, options);
  }
}

// A value of an index key: held to its column's declared length, an
// over-long text or byte string cut to it, not refused. Keys are built from
// search texts and range bounds that may be longer than the column, and are
// compared with stored values that never are; the refusal belongs to the
// values stored into a row.
class TQLXContainedKeyValue : public TQLXContainedValue {
 public:
  explicit TQLXContainedKeyValue(TQLXCharacterSet characterSet) : TQLXContainedValue(characterSet) {
    SetTruncationCheck(false);
  }
  bool HasLengthLimit() const override { return true; }
};

class TQLXReferenceValue : public TQLXValue {
 public:
  using TQLXValue::TQLXValue;

  // The value that holds the datum.
  virtual TQLXValue& GetTargetValue() const = 0;

  Int32 GetLength() const override { return GetTargetValue().GetLength(); }
  void SetLength(Int32 length) override { GetTargetValue().SetLength(length); }
  Int32 GetDataSize() const override { return GetTargetValue().GetDataSize(); }
  void SetDataSize(Int32 size) override { GetTargetValue().SetDataSize(size); }
  bool GetNullFlag() const override { return GetTargetValue().GetNullFlag(); }
  void SetNullFlag(bool value) override { GetTargetValue().SetNullFlag(value); }

  TQLXMemoryStream& GetNativeBlob() override { return GetTargetValue().GetNativeBlob(); }
  void GetNativeString(std::string& text) const override { GetTargetValue().GetNativeString(text); }
  void GetNativeAnsiString(std::string& text) const override {
    GetTargetValue().GetNativeAnsiString(text);
  }
  void GetNativeWideString(std::u16string& text) const override {
    GetTargetValue().GetNativeWideString(text);
  }
  const char* GetNativeStringBuffer(Int32& count) const override {
    return GetTargetValue().GetNativeStringBuffer(count);
  }
  const char16_t* GetNativeWideBuffer(Int32& count) const override {
    return GetTargetValue().GetNativeWideBuffer(count);
  }
  void GetNativeBytes(TQLXBytes& bytes) const override { GetTargetValue().GetNativeBytes(bytes); }
  const UInt8* GetNativeBytesBuffer(Int32& count) const override {
    return GetTargetValue().GetNativeBytesBuffer(count);
  }
  bool GetNativeBoolean() const override { return GetTargetValue().GetNativeBoolean(); }
  Int16 GetNativeSmallInt() const override { return GetTargetValue().GetNativeSmallInt(); }
  Int32 GetNativeInteger() const override { return GetTargetValue().GetNativeInteger(); }
  Int64 GetNativeLargeInt() const override { return GetTargetValue().GetNativeLargeInt(); }
  Int64 GetNativeDecimal() const override { return GetTargetValue().GetNativeDecimal(); }
  double GetNativeFloat() const override { return GetTargetValue().GetNativeFloat(); }
  void SetNativeString(std::string_view text) override { GetTargetValue().SetNativeString(text); }
  void SetNativeAnsiString(std::string_view text) override {
    GetTargetValue().SetNativeAnsiString(text);
  }
  void SetNativeWideString(std::u16string_view text) override {
    GetTargetValue().SetNativeWideString(text);
  }
  void SetNativeBytes(const TQLXBytes& bytes) override { GetTargetValue().SetNativeBytes(bytes); }
  void SetNativeBlob(TQLXMemoryStream* source, Int32 count) override {
    GetTargetValue().SetNativeBlob(source, count);
  }
  void SetNativeBoolean(bool value) override { GetTargetValue().SetNativeBoolean(value); }
  void SetNativeSmallInt(Int16 value) override { GetTargetValue().SetNativeSmallInt(value); }
  void SetNativeInteger(Int32 value) override { GetTargetValue().SetNativeInteger(value); }
  void SetNativeLargeInt(Int64 value) override { GetTargetValue().SetNativeLargeInt(value); }
  void SetNativeDecimal(Int64 value) override { GetTargetValue().SetNativeDecimal(value); }
  void SetNativeFloat(double value) override { GetTargetValue().SetNativeFloat(value); }
};

}  // namespace qlx
