// A minimal storage for TQLXValue tests: one field per native form, text kept
// in the value's character set (ANSI bytes or UTF-16), BLOB and CLOB in a
// memory stream. Like the engine's contained storage, a Byte value has no
// string form (SetNativeString stores nothing into it), a fixed Byte(n) is
// zero-padded or cut to n, and a variable Char with a declared length refuses
// longer text with the truncation error.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "qlxenv.h"
#include "qlxvalue.h"

namespace qlx::test {

// The base class turns conversions and NULL handling into calls of the overrides here. The setters
// store a datum without touching the null flag, which changes through SetNullFlag alone. Boolean,
// integer and decimal data share one 64-bit field, so a value is meaningful only when read
// according to its data type.
class TestValue : public TQLXValue {
 public:
  explicit TestValue(TQLXCharacterSet characterSet = csAnsi)
      : TQLXValue(characterSet), blob_(characterSet) {}

  // A variable Char or Byte reports its current size, in bytes for ANSI text and UTF-16 units for
  // Unicode; the other subtypes report the declared length. A BLOB counts bytes, even when it
  // holds UTF-16 text.
  Int32 GetLength() const override {
    switch (DataType()) {
      case DT_CHAR:
        if (SubType() != ST_NONE) return length_;
        return CharacterSet() == csUnicode ? static_cast<Int32>(wide_.size())
                                           : static_cast<Int32>(text_.size());
      case DT_BYTE:
        return SubType() != ST_NONE ? length_ : static_cast<Int32>(bytes_.size());
      case DT_BLOB:
        return blob_.Size();
      default:
        return 0;
    }
  }
  void SetLength(Int32 length) override { length_ = length; }
  Int32 GetDataSize() const override {
    return DataTypeStorageSize(CharacterSet(), DataType(), length_);
  }
  // Nothing to store, because GetDataSize works the size out from type and declared length.
  void SetDataSize(Int32) override {}

  bool GetNullFlag() const override { return null_; }
  void SetNullFlag(bool value) override { null_ = value; }

  TQLXMemoryStream& GetNativeBlob() override { return blob_; }
  // Calls the wide getter only for Unicode values, while the wide getter calls back only for the
  // others. The two can therefore lean on each other without endless recursion, and both
  // conditions must stay opposite.
  void GetNativeString(std::string& text) const override {
    if (CharacterSet() == csUnicode) {
      std::u16string wide;
      GetNativeWideString(wide);
      text = WideToAnsiText(wide, CodePage());
    } else if (IsClob()) {
      text.assign(reinterpret_cast<const char*>(blob_.Memory()), blob_.Size());
    } else {
      text = text_;
    }
  }
  void GetNativeAnsiString(std::string& text) const override { GetNativeString(text); }
  void GetNativeWideString(std::u16string& text) const override {
    if (CharacterSet() != csUnicode) {
      std::string ansi;
      GetNativeString(ansi);
      text = AnsiToWideText(ansi, CodePage());
    } else if (IsClob()) {
      // Two bytes make one UTF-16 unit, so an odd last byte is dropped. The empty case skips
      // memcpy, which needs valid pointers even for a size of 0.
      text.resize(blob_.Size() / 2);
      if (!text.empty()) std::memcpy(text.data(), blob_.Memory(), text.size() * 2);
    } else {
      text = wide_;
    }
  }
  // Points into the value's own memory, so the result lasts only until the value is changed or
  // destroyed. The character set is not consulted: a Unicode Char keeps its text in wide_ and has
  // to be read through GetNativeWideBuffer.
  const char* GetNativeStringBuffer(Int32& count) const override {
    if (IsClob()) {
      count = blob_.Size();
      return reinterpret_cast<const char*>(blob_.Memory());
    }
    count = static_cast<Int32>(text_.size());
    return text_.data();
  }
  const char16_t* GetNativeWideBuffer(Int32& count) const override {
    if (IsClob()) {
      count = blob_.Size() / 2;
      return reinterpret_cast<const char16_t*>(blob_.Memory());
    }
    count = static_cast<Int32>(wide_.size());
    return wide_.data();
  }
  void GetNativeBytes(TQLXBytes& bytes) const override {
    Int32 count = 0;
    const UInt8* data = GetNativeBytesBuffer(count);
    bytes.assign(data, data + count);
  }
  const UInt8* GetNativeBytesBuffer(Int32& count) const override {
    switch (DataType()) {
      case DT_CHAR:
        if (CharacterSet() == csUnicode) {
          // The count is in bytes here, twice the number of UTF-16 units.
          count = static_cast<Int32>(wide_.size() * 2);
          return reinterpret_cast<const UInt8*>(wide_.data());
        }
        count = static_cast<Int32>(text_.size());
        return reinterpret_cast<const UInt8*>(text_.data());
      case DT_BLOB:
        count = blob_.Size();
        return blob_.Memory();
      default:
        count = static_cast<Int32>(bytes_.size());
        return bytes_.data();
    }
  }
  bool GetNativeBoolean() const override { return integer_ != 0; }
  Int16 GetNativeSmallInt() const override { return static_cast<Int16>(integer_); }
  Int32 GetNativeInteger() const override { return static_cast<Int32>(integer_); }
  Int64 GetNativeLargeInt() const override { return integer_; }
  Int64 GetNativeDecimal() const override { return integer_; }
  double GetNativeFloat() const override { return float_; }

  void SetNativeString(std::string_view text) override {
    if (DataType() == DT_BYTE) return;  // no string form for bytes
    if (CharacterSet() == csUnicode) {
      // The wide setter then handles CLOBs and the length check, so the limit is measured in
      // UTF-16 units for Unicode values.
      SetNativeWideString(AnsiToWideText(text, CodePage()));
      return;
    }
    if (IsClob() || DataType() == DT_BLOB) {
      // Without emptying the stream and going back to its start, the write would land at the old
      // position and leave earlier content behind.
      blob_.SetSize(0);
      blob_.SetPosition(0);
      blob_.Write(text.data(), static_cast<Int32>(text.size()));
      return;
    }
    // Comes before the assignment: the error leaves text_ as it was, which is what keeps a target
    // unchanged after a failed Assign.
    CheckLength(static_cast<Int32>(text.size()), std::string(text));
    text_.assign(text);
  }
  void SetNativeAnsiString(std::string_view text) override { SetNativeString(text); }
  void SetNativeWideString(std::u16string_view text) override {
    if (DataType() == DT_BYTE) return;
    if (CharacterSet() != csUnicode) {
      SetNativeString(WideToAnsiText(text, CodePage()));
      return;
    }
    if (IsClob() || DataType() == DT_BLOB) {
      blob_.SetSize(0);
      blob_.SetPosition(0);
      blob_.Write(text.data(), static_cast<Int32>(text.size() * 2));
      return;
    }
    // The limit applies to UTF-16 units; the ANSI conversion only supplies the text for the error
    // message.
    CheckLength(static_cast<Int32>(text.size()), WideToAnsiText(text, CodePage()));
    wide_.assign(text);
  }
  void SetNativeBytes(const TQLXBytes& bytes) override {
    switch (DataType()) {
      case DT_CHAR:
        if (CharacterSet() == csUnicode) {
          std::u16string wide(bytes.size() / 2, u'\0');
          if (!wide.empty()) std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
          SetNativeWideString(wide);
        } else {
          SetNativeString(std::string(bytes.begin(), bytes.end()));
        }
        return;
      case DT_BLOB:
        blob_.SetSize(0);
        blob_.SetPosition(0);
        blob_.Write(bytes.data(), static_cast<Int32>(bytes.size()));
        return;
      default:
        bytes_ = bytes;
        // Pads with zeros or cuts to the declared length: {5} with length 4 becomes 05 00 00 00.
        if (SubType() != ST_NONE) bytes_.resize(static_cast<std::size_t>(length_), 0);
    }
  }
  void SetNativeBlob(TQLXMemoryStream* source, Int32 count) override {
    blob_.SetSize(0);
    blob_.SetPosition(0);
    // A null source or a count of 0 or less leaves an empty BLOB.
    if (source != nullptr && count > 0) blob_.CopyFrom(*source, count);
  }
  void SetNativeBoolean(bool value) override { integer_ = value ? 1 : 0; }
  void SetNativeSmallInt(Int16 value) override { integer_ = value; }
  void SetNativeInteger(Int32 value) override { integer_ = value; }
  void SetNativeLargeInt(Int64 value) override { integer_ = value; }
  void SetNativeDecimal(Int64 value) override { integer_ = value; }
  void SetNativeFloat(double value) override { float_ = value; }

 private:
  bool IsClob() const { return DataType() == DT_BLOB && SubType() == ST_CLOB; }
  // A length of 0 means no limit, and text of exactly the declared length passes. With length 3,
  // "abc" is accepted and "abcdef" raises the truncation error.
  void CheckLength(Int32 count, const std::string& text) {
    if (length_ > 0 && count > length_) RaiseTruncationError(text, true);
  }

  bool null_ = true;
  Int32 length_ = 0;
  std::string text_;
  std::u16string wide_;
  TQLXBytes bytes_;
  TQLXMemoryStream blob_;
  // Holds decimals as well, in units of 1/10000, so 1.2345 is 12345.
  Int64 integer_ = 0;
  double float_ = 0.0;
};

// A typed, NULL value.
inline std::unique_ptr<TestValue> MakeValue(TQLXTypeCode type, TQLXSubTypeCode subType = 0,
                                            Int32 length = 0,
                                            TQLXCharacterSet characterSet = csAnsi,
                                            Int32 scale = 0) {
  // The character set goes in through the constructor because the BLOB stream is created with it
  // too.
  auto value = std::make_unique<TestValue>(characterSet);
  value->SetDataType(type);
  value->SetSubType(subType);
  value->SetLength(length);
  value->SetScale(scale);
  value->SetCollation(0);
  return value;
}

}  // namespace qlx::test
