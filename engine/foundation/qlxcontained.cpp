/*
 * Keeps one typed value in a memory stream and reads, writes, resizes and compares it there. The
 * descriptor held by the base class decides how the bytes are laid out and read. Retyping runs
 * through ChangeType and length changes through ApplyLength; both let the SetType helpers work out
 * the adjusted values and then resize the stream to match. Text and byte writes cut or refuse
 * over-long data by length_, lengthLimited_ and truncationCheck_, while reads find their data
 * through DataBytes and TextData. Type and length therefore have to be in place before data is
 * written, and the writers leave the NULL flag as it is, so callers set it separately.
 */
#include "qlxcontained.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxliteral.h"
#include "qlxstream.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

// The buffer operations hand out the storage's little-endian UTF-16 units and
// numbers as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "contained values expose their storage as host-order units");

namespace {

// Bytes taken by the Int32 count in front of variable Char and Byte data.
constexpr Int32 COUNT_SIZE = 4;

bool IsCharOrByte(Int32 dataType) {
  return dataType == DT_CHAR || dataType == DT_BYTE;
}

}  // namespace

TQLXContainedValue::TQLXContainedValue(TQLXCharacterSet characterSet)
    : TQLXValue(characterSet), storage_(characterSet) {
  // Compare relies on this mark: IsContained is what lets it cast the other value to
  // TQLXContainedValue.
  MarkContained();
}

TQLXContainedValue::~TQLXContainedValue() = default;

// Caches the virtual answer so that writes test a plain field. A value constructed without this
// step keeps lengthLimited_ false, and its variable data is then neither cut nor refused.
void TQLXContainedValue::InitializeValue() {
  lengthLimited_ = HasLengthLimit();
}

// Decides between the two layouts: fixed data starts at offset 0 and is measured by length_, other
// Char and Byte data starts behind its count.
inline bool TQLXContainedValue::IsFixed() const {
  return SubType() == ST_FIXED || SubType() == ST_GUID;
}

inline Int32 TQLXContainedValue::CharWidth() const {
  return CharacterSet() == csUnicode ? 2 : 1;
}

// Example: a VarChar whose characters need 10 bytes gets a size of 14; for a fixed Char the size
// stays 10.
void TQLXContainedValue::AddLengthPrefixSize(Int32& size) const {
  if (IsCharOrByte(DataType()) && SubType() == ST_NONE) size += COUNT_SIZE;
}

// ---------------------------------------------------------------------------
// Descriptor

void TQLXContainedValue::SetDataType(Int32 value) {
  if (value != DataType()) ChangeType(TypeStep::DataType, value);
}

void TQLXContainedValue::SetSubType(Int32 value) {
  if (value != SubType()) ChangeType(TypeStep::SubType, value);
}

// The data in the storage is not converted: callers assign or clear the value
// after typing it. Only the storage size follows the new type.
void TQLXContainedValue::ChangeType(TypeStep step, Int32 value) {
  // Length and size are taken while the old type is still set, because GetLength interprets the
  // storage by the current type.
  Int32 length = GetLength();
  Int32 size = GetDataSize();
  Int32 dataType = DataType();
  Int32 subType = SubType();
  Int32 scale = Scale();
  Int32 collation = Collation();
  if (step == TypeStep::DataType) {
    SetTypeDataType(CharacterSet(), value, dataType, subType, length, size, scale, collation);
  } else {
    SetTypeSubType(CharacterSet(), dataType, value, subType, length, size, scale, collation);
  }
  // The base setters are called by name because this class's own overrides would lead back into
  // ChangeType.
  TQLXValue::SetDataType(dataType);
  TQLXValue::SetSubType(subType);
  if (scale != Scale()) TQLXValue::SetScale(scale);
  if (collation != Collation()) TQLXValue::SetCollation(collation);
  // GetLength now answers under the new type. If it still matches the adjusted length, only the
  // storage size can need a change, with the count's 4 bytes added for variable data. Otherwise
  // the length is applied as a declared length, which sizes the storage as well.
  if (GetLength() == length) {
    AddLengthPrefixSize(size);
    if (size != GetDataSize()) SetDataSize(size);
  } else {
    ApplyLength(length);
  }
}

void TQLXContainedValue::SetScale(Int32 value) {
  if (value == Scale()) return;
  Int32 scale = Scale();
  // The local starts as the current scale and comes back adjusted to the type, so the scale stored
  // can differ from the one requested.
  SetTypeScale(DataType(), SubType(), value, scale);
  TQLXValue::SetScale(scale);
}

void TQLXContainedValue::SetCollation(Int32 value) {
  if (value == Collation()) return;
  Int32 collation = Collation();
  SetTypeCollation(DataType(), SubType(), value, collation);
  TQLXValue::SetCollation(collation);
}

// Fixed data answers the declared length, variable data the count found in the storage, and a CLOB
// its size in characters: 10 bytes are 5 characters in a Unicode value. Types without a length
// answer 0.
Int32 TQLXContainedValue::GetLength() const {
  switch (DataType()) {
    case DT_CHAR:
    case DT_BYTE:
      return IsFixed() ? length_ : StoredCount();
    case DT_BLOB:
      return SubType() == ST_CLOB ? storage_.Size() / CharWidth() : storage_.Size();
    default:
      return 0;
  }
}

// Compares with the declared length, not with GetLength, which for variable data is the current
// count and says nothing about the declaration.
void TQLXContainedValue::SetLength(Int32 length) {
  if (length != length_) ApplyLength(length);
}

void TQLXContainedValue::ApplyLength(Int32 length) {
  Int32 size = storage_.Size();
  // The one place that changes length_: the helper updates it together with the local size, and
  // the storage is resized only when that size differs.
  SetTypeLength(CharacterSet(), DataType(), SubType(), length, length_, size, false);
  if (size != storage_.Size()) storage_.SetSize(size);
}

// The size of the whole storage, including the count and any room left over from a longer datum.
Int32 TQLXContainedValue::GetDataSize() const {
  return storage_.Size();
}

void TQLXContainedValue::SetDataSize(Int32 size) {
  storage_.SetSize(size);
}

// Adds only what this class has beyond its base, so the base part is not counted twice, and takes
// the storage's capacity rather than its size because reserved memory counts too.
Int64 TQLXContainedValue::GetMemorySize() const {
  return TQLXValue::GetMemorySize() +
         static_cast<Int64>(sizeof(TQLXContainedValue) - sizeof(TQLXValue)) + storage_.Capacity();
}

// ---------------------------------------------------------------------------
// Native reads

inline Int32 TQLXContainedValue::StoredCount() const {
  const Int32 size = storage_.Size();
  if (size < COUNT_SIZE) return 0;
  Int32 count = 0;
  std::memcpy(&count, storage_.Memory(), COUNT_SIZE);
  // A retyped value can carry a count its storage does not hold; read only
  // what is there.
  const Int32 unit = DataType() == DT_CHAR ? CharWidth() : 1;
  // Example: a Unicode value with 10 bytes of storage has room for (10 - 4) / 2 = 3 characters, so
  // a count of 5 is read as 3. A negative count is read as 0.
  return std::clamp(count, 0, (size - COUNT_SIZE) / unit);
}

// The count is in units of unitSize, not in bytes, and the pointer may be used for that many units
// only. Callers pass the character width for Char and 1 for Byte.
inline const UInt8* TQLXContainedValue::DataBytes(Int32& count, Int32 unitSize) const {
  const UInt8* memory = storage_.Memory();
  if (IsFixed()) {
    // The declared length can exceed what the storage holds, so the storage size caps it.
    count = std::clamp(length_, 0, storage_.Size() / unitSize);
    return memory;
  }
  count = StoredCount();
  // An unallocated storage has no address to step from, so it stays null.
  return memory == nullptr ? nullptr : memory + COUNT_SIZE;
}

void TQLXContainedValue::GetNativeString(std::string& text) const {
  GetNativeAnsiString(text);
}

// A true answer can still come with a count of 0. A BLOB is measured in characters here whatever
// its subtype, so callers that want raw bytes use GetNativeBytesBuffer.
inline bool TQLXContainedValue::TextData(const UInt8*& data, Int32& count) const {
  count = 0;
  data = nullptr;
  if (DataType() == DT_CHAR) {
    data = DataBytes(count, CharWidth());
    return true;
  }
  if (DataType() == DT_BLOB) {
    data = storage_.Memory();
    count = storage_.Size() / CharWidth();
    return true;
  }
  return false;
}

void TQLXContainedValue::GetNativeAnsiString(std::string& text) const {
  const UInt8* data;
  Int32 count;
  // For types without text the caller's string keeps its former content; it is not cleared.
  if (!TextData(data, count)) return;
  if (CharacterSet() == csUnicode) {
    text = WideToAnsiText(std::u16string_view(reinterpret_cast<const char16_t*>(data), count),
                          CodePage());
  } else {
    text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
  }
}

void TQLXContainedValue::GetNativeWideString(std::u16string& text) const {
  const UInt8* data;
  Int32 count;
  if (!TextData(data, count)) return;
  if (CharacterSet() == csUnicode) {
    text.assign(reinterpret_cast<const char16_t*>(data), static_cast<std::size_t>(count));
  } else {
    text = AnsiToWideText(std::string_view(reinterpret_cast<const char*>(data), count), CodePage());
  }
}

const char* TQLXContainedValue::GetNativeStringBuffer(Int32& count) const {
  const UInt8* data = nullptr;
  count = 0;
  // A value in the other character set skips the lookup and keeps the nullptr and 0 set above,
  // because a buffer can only be handed out in the stored form; conversion is left to the string
  // getters.
  if (CharacterSet() == csAnsi) TextData(data, count);
  return reinterpret_cast<const char*>(data);
}

const char16_t* TQLXContainedValue::GetNativeWideBuffer(Int32& count) const {
  const UInt8* data = nullptr;
  count = 0;
  if (CharacterSet() == csUnicode) TextData(data, count);
  return reinterpret_cast<const char16_t*>(data);
}

const UInt8* TQLXContainedValue::GetNativeBytesBuffer(Int32& count) const {
  count = 0;
  switch (DataType()) {
    case DT_CHAR: {
      const Int32 width = CharWidth();
      const UInt8* data = DataBytes(count, width);
      // DataBytes counted characters; callers expect bytes, so 3 Unicode characters become 6.
      count *= width;
      return data;
    }
    case DT_BYTE:
      return DataBytes(count, 1);
    case DT_BLOB:
      count = storage_.Size();
      return storage_.Memory();
    default:
      return nullptr;
  }
}

void TQLXContainedValue::GetNativeBytes(TQLXBytes& bytes) const {
  // Other types leave the caller's bytes untouched, whereas an empty Char, Byte or BLOB clears
  // them.
  if (DataType() != DT_CHAR && DataType() != DT_BYTE && DataType() != DT_BLOB) return;
  Int32 count = 0;
  const UInt8* data = GetNativeBytesBuffer(count);
  if (count > 0) {
    bytes.assign(data, data + count);
  } else {
    bytes.clear();
  }
}

// ---------------------------------------------------------------------------
// Comparison

Int32 TQLXContainedValue::Compare(const TQLXValue& other, const TQLXCompareOptions& options) const {
  // Only contained values have a storage that can be read directly; the rest go through the
  // virtual reads of the base comparison.
  if (other.IsContained()) {
    return CompareContained(*this, static_cast<const TQLXContainedValue&>(other), options);
  }
  return TQLXValue::Compare(other, options);
}

// The same answers as TQLXValue::Compare, with the buffers taken straight
// from the storage; mixed character sets and anything else take the general
// path.
Int32 TQLXContainedValue::CompareContainedData(const TQLXContainedValue& a,
                                               const TQLXContainedValue& b,
                                               const TQLXCompareOptions& options) {
  const TQLXCharacterSet set = a.CharacterSet();
  switch (a.DataType()) {
    case DT_BOOLEAN:
      return CompareOrderedValues<int>(a.GetNativeBoolean(), b.GetNativeBoolean());
    case DT_BYTE: {
      Int32 aCount = 0, bCount = 0;
      const UInt8* aData = a.DataBytes(aCount, 1);
      const UInt8* bData = b.DataBytes(bCount, 1);
      return CompareBuffers(aData, aCount, bData, bCount);
    }
    case DT_BLOB:
      // Only a's subtype is asked. Unless it is a CLOB, both storages are compared as raw bytes; a
      // CLOB goes on to the text comparison below.
      if (a.SubType() != ST_CLOB) {
        return CompareBuffers(a.storage_.Memory(), a.storage_.Size(), b.storage_.Memory(),
                              b.storage_.Size());
      }
      [[fallthrough]];
    case DT_CHAR: {
      if (set != b.CharacterSet() || (set != csAnsi && set != csUnicode)) break;
      const UInt8* aData;
      const UInt8* bData;
      Int32 aCount, bCount;
      a.TextData(aData, aCount);
      b.TextData(bData, bCount);
      if (set == csAnsi) {
        return CompareAnsiBuffers(options.Collation, reinterpret_cast<const char*>(aData), aCount,
                                  reinterpret_cast<const char*>(bData), bCount,
                                  options.PartialLength, options.IgnoreCase);
      }
      return CompareWideBuffers(options.Collation, reinterpret_cast<const char16_t*>(aData), aCount,
                                reinterpret_cast<const char16_t*>(bData), bCount,
                                options.PartialLength, options.IgnoreCase);
    }
    default:
      break;
  }
  // The qualified call matters: a plain Compare would dispatch back to this class and recurse
  // without end.
  return a.TQLXValue::Compare(b, options);
}

// ---------------------------------------------------------------------------
// Native writes

template <typename T>
void TQLXContainedValue::WriteFixed(T value) {
  // Growing first guarantees room for the copy. Longer storage keeps its size, so an Int16 written
  // into 8 bytes replaces the first 2 and leaves the rest.
  if (storage_.Size() < static_cast<Int32>(sizeof(T))) storage_.SetSize(sizeof(T));
  std::memcpy(storage_.Memory(), &value, sizeof(T));
}

void TQLXContainedValue::SetNativeBoolean(bool value) {
  WriteFixed<UInt8>(value ? 1 : 0);
}
void TQLXContainedValue::SetNativeSmallInt(Int16 value) {
  WriteFixed(value);
}
void TQLXContainedValue::SetNativeInteger(Int32 value) {
  WriteFixed(value);
}
void TQLXContainedValue::SetNativeLargeInt(Int64 value) {
  WriteFixed(value);
}
void TQLXContainedValue::SetNativeDecimal(Int64 value) {
  WriteFixed(value);
}
void TQLXContainedValue::SetNativeFloat(double value) {
  WriteFixed(value);
}

// Text is stored in the storage's own form, so a Unicode value never passes
// its text through a code page.
void TQLXContainedValue::SetNativeString(std::string_view text) {
  if (CharacterSet() == csUnicode) {
    // The converted text is a temporary that lives until StoreText returns, which is long enough
    // because StoreText copies it into the storage.
    StoreText<char16_t>(AnsiToWideText(text, CodePage()));
  } else {
    StoreText<char>(text);
  }
}

void TQLXContainedValue::SetNativeAnsiString(std::string_view text) {
  // Goes through the virtual setter, so a subclass that overrides SetNativeString handles this
  // form too.
  SetNativeString(text);
}

void TQLXContainedValue::SetNativeWideString(std::u16string_view text) {
  if (CharacterSet() == csUnicode) {
    StoreText<char16_t>(text);
  } else {
    StoreText<char>(WideToAnsiText(text, CodePage()));
  }
}

namespace {

// The stream's text writers for one character form.
void WriteFixedText(TQLXMemoryStream& stream, std::string_view text, Int32 count, Int32 codePage) {
  stream.WriteFixedString(text, count, codePage);
}
void WriteFixedText(TQLXMemoryStream& stream, std::u16string_view text, Int32 count,
                    Int32 codePage) {
  stream.WriteFixedWideString(text, count, codePage);
}
void WriteText(TQLXMemoryStream& stream, std::string_view text, Int32 count, Int32 codePage) {
  stream.WriteString(text, count, codePage, false);
}
void WriteText(TQLXMemoryStream& stream, std::u16string_view text, Int32 count, Int32 codePage) {
  stream.WriteWideString(text, count, codePage, false);
}
// Truncation errors take narrow text, so only the wide overload has something to convert.
std::string MessageText(std::string_view text, Int32 /*codePage*/) {
  return std::string(text);
}
std::string MessageText(std::u16string_view text, Int32 codePage) {
  return WideToAnsiText(text, codePage);
}

}  // namespace

// One body serves both character forms; the overloads above pick the stream call by the view's
// type. Text for types other than Char and BLOB is ignored.
template <typename Char>
void TQLXContainedValue::StoreText(std::basic_string_view<Char> text) {
  TQLXMemoryStream& storage = storage_;
  const Int32 length = static_cast<Int32>(text.size());
  switch (DataType()) {
    case DT_CHAR:
      storage.SetPosition(0);
      if (IsFixed()) {
        // The declared length is passed rather than the text's, so the stored width stays the same
        // for every text.
        WriteFixedText(storage, text, length_, CodePage());
      } else if (lengthLimited_ && length_ != 0) {
        // With a declared length of 5, "abcde" plus two blanks measures 5 and passes, while
        // "abcdefg" measures 7 and is refused. The test comes before the write, so a refused text
        // leaves the old datum in place.
        if (truncationCheck_ && LengthWithoutTrailingBlanks(text.data(), length) > length_) {
          RaiseTruncationError(MessageText(text, CodePage()), true);
        }
        WriteText(storage, text, std::min(length_, length), CodePage());
      } else {
        WriteText(storage, text, 0, CodePage());
      }
      return;
    case DT_BLOB: {
      TQLXStreamPositionGuard guard(storage);
      // A BLOB's length is its storage size, so the old content has to go first; otherwise the
      // tail of a longer text would count as part of the new one.
      storage.SetSize(0);
      storage.SetPosition(0);
      WriteFixedText(storage, text, length, CodePage());
      return;
    }
    default:
      return;
  }
}

void TQLXContainedValue::SetNativeBytes(const TQLXBytes& bytes) {
  TQLXMemoryStream& storage = storage_;
  const Int32 byteCount = BytesLength(bytes);
  // A declared length of 0 means no limit, even for a class that has one.
  const bool limited = lengthLimited_ && length_ != 0;
  switch (DataType()) {
    case DT_CHAR: {
      const Int32 width = CharWidth();
      storage.SetPosition(0);
      if (IsFixed()) {
        storage.WriteFixedBytes(bytes, length_ * width);
        return;
      }
      // Whole characters only: 7 bytes in a Unicode value give a count of 3.
      Int32 count = byteCount / width;
      Int32 written = byteCount;
      if (limited && count > length_) {
        // Unlike StoreText, this makes no allowance for trailing blanks: every character beyond
        // the length counts as excess.
        if (truncationCheck_) RaiseTruncationError(BytesToHexText(bytes), true);
        count = length_;
        // Count and bytes are cut together: with a declared length of 5, 8 Unicode characters are
        // stored as a count of 5 and 10 bytes.
        written = length_ * width;
      }
      storage.WriteInteger(count);
      storage.WriteFixedBytes(bytes, written);
      return;
    }
    case DT_BYTE:
      storage.SetPosition(0);
      if (IsFixed()) {
        storage.WriteFixedBytes(bytes, length_);
        return;
      }
      if (limited && byteCount > length_) {
        if (truncationCheck_) RaiseTruncationError(BytesToHexText(bytes), true);
        storage.WriteInteger(length_);
        storage.WriteFixedBytes(bytes, length_);
        return;
      }
      storage.WriteInteger(byteCount);
      storage.WriteFixedBytes(bytes, byteCount);
      return;
    case DT_BLOB: {
      TQLXStreamPositionGuard guard(storage);
      // Sized exactly, so the storage size is again the BLOB's length; empty input leaves an empty
      // storage and skips the write.
      storage.SetSize(byteCount);
      storage.SetPosition(0);
      if (byteCount > 0) storage.Write(bytes.data(), byteCount);
      return;
    }
    default:
      return;
  }
}

// Works on the storage whatever the data type. A negative count is taken as 0, and with a null
// source the storage is only sized to count, with nothing loaded.
void TQLXContainedValue::SetNativeBlob(TQLXMemoryStream* source, Int32 count) {
  storage_.SetSize(std::max(count, 0));
  if (source != nullptr && count > 0) storage_.LoadFromStream(*source, count);
}

}  // namespace qlx
