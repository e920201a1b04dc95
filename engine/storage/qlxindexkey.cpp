/*
 * Turns column values into flat index keys and reads, compares, hashes and walks such keys on
 * index pages. A layout gives each column a slot, a presence byte followed by data, and the slots
 * lie end to end in column order, so a key is a plain run of bytes that can be compared without
 * building value objects. Encoding clears a key and writes values slot by slot, while comparing,
 * sort prefixes and hashing read the same slots back. The page cursor keeps a key position and, in
 * a non-unique layout, a position among that key's duplicate entries. Its bound values hold no
 * column data and read whatever key the cursor stands on, so a page must be set before they are
 * used. Free-standing keys follow the same layout but hold value objects instead of page bytes.
 */
#include "qlxindexkey.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "qlxbitmap.h"
#include "qlxcolumn.h"
#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxindexpage.h"
#include "qlxlayout.h"
#include "qlxrow.h"
#include "qlxrowimage.h"

namespace qlx {

namespace {

// The longest string a key holds: the longest column and the longest word.
constexpr Int32 MAX_KEY_CHARS = 1024;
// CompareSlotData copies wide text into stack arrays of this many units, so raising either limit
// past it has to stop the build here.
static_assert(MAX_COLUMN_LENGTH <= MAX_KEY_CHARS && MAX_INDEXED_WORD_LENGTH <= MAX_KEY_CHARS);

// 16-bit little-endian fields: string lengths, duplicate counts, UTF-16 units.
inline UInt16 LoadUInt16LE(const UInt8* p) {
  // The low byte comes first: bytes 34 12 load as 0x1234. Reading byte by byte also works at odd
  // addresses, which slots often have.
  return static_cast<UInt16>(p[0] | (static_cast<UInt16>(p[1]) << 8));
}
inline void StoreUInt16LE(UInt8* p, UInt16 value) {
  p[0] = static_cast<UInt8>(value);
  p[1] = static_cast<UInt8>(value >> 8);
}
inline std::span<const UInt8> Field(const UInt8* p, std::size_t width) { return {p, width}; }
inline std::span<UInt8> Field(UInt8* p, std::size_t width) { return {p, width}; }

// Every subtype other than ST_NONE counts as fixed, and the layout and both encoders rely on this
// same test to agree on the slot's form.
bool IsFixedSubType(Int32 subType) { return subType != ST_NONE; }

// The characters or bytes a variable slot holds, clamped to its room.
inline Int32 VariableCount(const UInt8* data, Int32 length) {
  // The clamp keeps a stored count from leading a reader out of the slot: a count of 50 in a slot
  // of length 10 gives 10.
  return std::min<Int32>(LoadUInt16LE(data), length);
}

// Units of a slot's data: its text or bytes and their count.
inline const UInt8* SlotUnits(const TQLXIndexKeyColumn& c, const UInt8* data, Int32& count) {
  // data starts after the presence byte. The count is in units, so wide text counts characters
  // rather than bytes, and a fixed slot reports its full length with the padding included.
  switch (c.Kind) {
    case TQLXKeySlotKind::AnsiFixed:
    case TQLXKeySlotKind::WideFixed:
    case TQLXKeySlotKind::BytesFixed:
      count = c.Length;
      return data;
    case TQLXKeySlotKind::AnsiVariable:
    case TQLXKeySlotKind::WideVariable:
    case TQLXKeySlotKind::BytesVariable:
      count = VariableCount(data, c.Length);
      return data + 2;
    default:
      count = 0;
      return data;
  }
}

// count UTF-16 units from little-endian bytes into an aligned buffer.
inline void LoadWide(const UInt8* bytes, Int32 count, char16_t* target) {
  // The target needs room for count units; CompareSlotData relies on the layout's length limit for
  // that, and the bound values size their buffer first.
  for (Int32 i = 0; i < count; ++i) target[i] = static_cast<char16_t>(LoadUInt16LE(bytes + 2 * i));
}

// Compares two slots that both hold a value; CompareKeys settles NULLs beforehand and applies the
// descending order afterwards. partialLength and ignoreCase matter to text alone, and a partial
// length of 0 means the whole text.
Int32 CompareSlotData(const TQLXIndexKeyColumn& c, const UInt8* a, const UInt8* b,
                      Int32 partialLength, bool ignoreCase) {
  switch (c.Kind) {
    case TQLXKeySlotKind::Boolean:
      // Testing against zero makes all nonzero bytes count as the same true.
      return CompareOrderedValues<int>(a[0] != 0, b[0] != 0);
    case TQLXKeySlotKind::Int16:
      // The cast back to a signed type matters: bytes FF FF must sort as -1, before 0, and not as
      // 65535.
      return CompareOrderedValues(static_cast<Int16>(LoadUInt16LE(a)),
                                  static_cast<Int16>(LoadUInt16LE(b)));
    case TQLXKeySlotKind::Int32:
      return CompareOrderedValues(LoadInt32LE(Field(a, 4), 0), LoadInt32LE(Field(b, 4), 0));
    case TQLXKeySlotKind::Int64:
      return CompareOrderedValues(LoadInt64LE(Field(a, 8), 0), LoadInt64LE(Field(b, 8), 0));
    case TQLXKeySlotKind::Float:
      // The slot holds the double's bit pattern, so it is loaded as a 64-bit integer and turned
      // back before the numbers are compared.
      return CompareValueDoubles(std::bit_cast<double>(LoadInt64LE(Field(a, 8), 0)),
                                 std::bit_cast<double>(LoadInt64LE(Field(b, 8), 0)));
    case TQLXKeySlotKind::AnsiFixed:
    case TQLXKeySlotKind::AnsiVariable: {
      Int32 aCount = 0, bCount = 0;
      const UInt8* aText = SlotUnits(c, a, aCount);
      const UInt8* bText = SlotUnits(c, b, bCount);
      // Single-byte text has no alignment need, so it is compared in place in the key, without the
      // copies that wide text takes.
      return CompareAnsiBuffers(c.Collation, reinterpret_cast<const char*>(aText), aCount,
                                reinterpret_cast<const char*>(bText), bCount, partialLength,
                                ignoreCase);
    }
    case TQLXKeySlotKind::WideFixed:
    case TQLXKeySlotKind::WideVariable: {
      Int32 aCount = 0, bCount = 0;
      const UInt8* aText = SlotUnits(c, a, aCount);
      const UInt8* bText = SlotUnits(c, b, bCount);
      // A positive partial length compares only that many characters.
      if (partialLength > 0) {
        // Cutting before the copy also saves loading units that the comparison would not look at.
        aCount = std::min(aCount, partialLength);
        bCount = std::min(bCount, partialLength);
      }
      // Page bytes sit at any offset: the units go to aligned buffers.
      char16_t aWide[MAX_KEY_CHARS];
      // Both arrays are left uninitialised; only the first aCount and bCount units are filled and
      // passed on.
      char16_t bWide[MAX_KEY_CHARS];
      LoadWide(aText, aCount, aWide);
      LoadWide(bText, bCount, bWide);
      return CompareWideBuffers(c.Collation, aWide, aCount, bWide, bCount, partialLength,
                                ignoreCase);
    }
    case TQLXKeySlotKind::BytesFixed:
    case TQLXKeySlotKind::BytesVariable: {
      Int32 aCount = 0, bCount = 0;
      const UInt8* aData = SlotUnits(c, a, aCount);
      const UInt8* bData = SlotUnits(c, b, bCount);
      // Binary data is compared over its whole count; neither a partial length nor a collation
      // plays a part.
      return CompareBuffers(aData, aCount, bData, bCount);
    }
    case TQLXKeySlotKind::None:
      break;
  }
  // Slots of kind None hold nothing comparable and come out equal, which leaves the order to the
  // other columns.
  return 0;
}

// Slot writers shared by the bound values and the encoder. data is the slot
// after its presence byte.
void StoreAnsiText(const TQLXIndexKeyColumn& c, UInt8* data, const char* text, Int32 count) {
  // The clamp turns a negative count into an empty text and cuts a long one to the slot. With
  // length 5, "abc" becomes "abc" and two blanks in a fixed slot, and 03 00 61 62 63 in a variable
  // one.
  const Int32 n = std::clamp(count, 0, c.Length);
  if (c.Kind == TQLXKeySlotKind::AnsiFixed) {
    // The test keeps memcpy from being called with a null pointer when the text is empty.
    if (n > 0) std::memcpy(data, text, static_cast<std::size_t>(n));
    std::memset(data + n, ' ', static_cast<std::size_t>(c.Length - n));
    return;
  }
  StoreUInt16LE(data, static_cast<UInt16>(n));
  // Bytes after the count are left as they were. Readers stop at the count, so stale bytes there
  // do no harm to a comparison or a hash.
  if (n > 0) std::memcpy(data + 2, text, static_cast<std::size_t>(n));
}

void StoreWideText(const TQLXIndexKeyColumn& c, UInt8* data, const char16_t* text, Int32 count) {
  // n counts UTF-16 units, so the data takes 2 * n bytes: "ab" in a variable slot is 02 00 61 00
  // 62 00.
  const Int32 n = std::clamp(count, 0, c.Length);
  UInt8* units = data;
  if (c.Kind == TQLXKeySlotKind::WideVariable) {
    StoreUInt16LE(data, static_cast<UInt16>(n));
    units = data + 2;
  }
  for (Int32 i = 0; i < n; ++i) StoreUInt16LE(units + 2 * i, static_cast<UInt16>(text[i]));
  if (c.Kind == TQLXKeySlotKind::WideFixed) {
    // Only a fixed slot is padded, because its readers take the full length as the text.
    for (Int32 i = n; i < c.Length; ++i) StoreUInt16LE(units + 2 * i, u' ');
  }
}

void StoreBytes(const TQLXIndexKeyColumn& c, UInt8* data, const UInt8* bytes, Int32 count) {
  const Int32 n = std::clamp(count, 0, c.Length);
  UInt8* target = data;
  if (c.Kind == TQLXKeySlotKind::BytesVariable) {
    StoreUInt16LE(data, static_cast<UInt16>(n));
    target = data + 2;
  }
  if (n > 0) std::memcpy(target, bytes, static_cast<std::size_t>(n));
  if (c.Kind == TQLXKeySlotKind::BytesFixed) {
    // Fixed bytes are filled up with zeros where fixed text takes blanks.
    std::memset(target + n, 0, static_cast<std::size_t>(c.Length - n));
  }
}

bool IsTextKind(TQLXKeySlotKind kind) {
  // The range test needs the four text kinds to stand together in the enum, from AnsiFixed to
  // WideVariable. A kind inserted between them would be treated as text.
  return kind >= TQLXKeySlotKind::AnsiFixed && kind <= TQLXKeySlotKind::WideVariable;
}

bool IsFixedKind(TQLXKeySlotKind kind) {
  return kind == TQLXKeySlotKind::AnsiFixed || kind == TQLXKeySlotKind::WideFixed ||
         kind == TQLXKeySlotKind::BytesFixed;
}

// A fixed slot takes exactly its length; a variable one anything when cutting
// is allowed, else at most its length.
inline bool FitsSlot(const TQLXIndexKeyColumn& c, Int32 count, bool exact) {
  // A shorter value is turned down too: 8 characters for a fixed slot of 10 do not fit, whatever
  // exact says.
  if (IsFixedKind(c.Kind)) return count == c.Length;
  // With length 10, a count of 12 is refused when exact is set; otherwise it passes and the slot
  // writer cuts it to 10.
  return !exact || count <= c.Length;
}

// What EncodeStoredValue made of a value.
enum class TStoredEncode : UInt8 { Written, Refused, Undecided };

// The text or bytes of a stored column (EncodeStoredValue) into the slot's
// data, area being the column's bytes in the row image (null byte first).
TStoredEncode EncodeStoredUnits(const TQLXIndexKeyColumn& c, TQLXCharacterSet characterSet,
                                const TQLXStaticRowValue& v, const UInt8* area, UInt8* data) {
  const Int32 subType = v.SubType();
  // The value reads fixed text for these subtypes alone.
  if (subType != ST_NONE && subType != ST_FIXED && subType != ST_GUID)
    return TStoredEncode::Undecided;
  const bool fixed = IsFixedKind(c.Kind);
  // Refused rather than Undecided, since EncodeValue makes the same test and would turn the value
  // down as well.
  if (IsFixedSubType(subType) != fixed) return TStoredEncode::Refused;
  const bool wide = c.Kind == TQLXKeySlotKind::WideFixed || c.Kind == TQLXKeySlotKind::WideVariable;
  if (IsTextKind(c.Kind)) {
    if (v.CharacterSet() != characterSet) return TStoredEncode::Refused;
    // The slot's kind settles the unit size used below, so text in a character set that does not
    // go with that size is left to the general reads.
    if (v.CharacterSet() != (wide ? csUnicode : csAnsi)) return TStoredEncode::Undecided;
  }
  const TQLXColumn& column = v.Column();
  const Int32 length = std::max(column.Length(), 0);
  // Equal lengths mean that nothing has to be cut or padded, which is why this path needs no exact
  // flag. For other lengths EncodeValue applies FitsSlot.
  if (length != c.Length) return TStoredEncode::Undecided;
  const Int32 unit = wide ? 2 : 1;
  if (fixed) {
    // Fixed text is taken with the padding it has in the image; 10 wide characters are 20 bytes.
    // The + 1 steps over the null byte.
    std::memcpy(data, area + 1, static_cast<std::size_t>(length * unit));
    return TStoredEncode::Written;
  }
  // A stored count beyond the column's room reads as what the room holds.
  const Int32 count = StoredColumnCount(area, length, column.Size(), unit);
  // The count written is the limited one, so that it agrees with the number of units copied after
  // it.
  StoreUInt16LE(data, static_cast<UInt16>(count));
  std::memcpy(data + STORED_COUNT_SIZE, area + 1 + STORED_COUNT_SIZE,
              static_cast<std::size_t>(count * unit));
  return TStoredEncode::Written;
}

// A stored column of a row (a TQLXStaticRowValue, not a subclass) read
// straight from its row image, whose forms the key slots share (null byte,
// little-endian numbers, UTF-16LE units, 16-bit counts): the bytes the
// value's own reads would give, without the virtual calls of a read per
// column. Every key a row write puts into an index comes here. Undecided
// for what it does not cover (another subtype or character set, a column
// length other than the slot's): the value is then read as any other.
inline TStoredEncode EncodeStoredValue(const TQLXIndexKeyColumn& c, TQLXCharacterSet characterSet,
                                       const TQLXStaticRowValue& v, UInt8* slot) {
  const TQLXColumn& column = v.Column();
  // A buffer too short for the column reads NULL, as the value reads it.
  const UInt8* area =
      StoredColumnValue(v.Values().Image(), column.RowOffset(), column.GetRowWidth());
  // This comes before the type check, so a NULL is accepted whatever its data type, as in
  // EncodeValue.
  if (area == nullptr) return TStoredEncode::Written;  // NULL: the slot stays zero
  if (v.DataType() != c.DataType) return TStoredEncode::Refused;
  UInt8* data = slot + 1;
  // Numbers are little-endian in the image and the slot alike: their bytes
  // are copied as they lie.
  switch (c.Kind) {
    case TQLXKeySlotKind::Boolean:
      data[0] = static_cast<UInt8>(StoredColumnInteger(area, DT_BOOLEAN));
      break;
    case TQLXKeySlotKind::Int16:
      std::memcpy(data, area + 1, 2);
      break;
    case TQLXKeySlotKind::Int32:
      std::memcpy(data, area + 1, 4);
      break;
    case TQLXKeySlotKind::Int64:  // a decimal's scaled integer too
    case TQLXKeySlotKind::Float:  // the double's bytes are the slot's
      std::memcpy(data, area + 1, 8);
      break;
    case TQLXKeySlotKind::None:
      return TStoredEncode::Refused;
    default: {
      const TStoredEncode units = EncodeStoredUnits(c, characterSet, v, area, data);
      // EncodeStoredUnits turns a value down before it writes anything, so after Undecided the
      // general encoder still finds the slot as the caller prepared it.
      if (units != TStoredEncode::Written) return units;
      break;
    }
  }
  // The presence byte is set last, so a value that was refused leaves a cleared slot reading as
  // NULL.
  slot[0] = 1;
  return TStoredEncode::Written;
}

// One value into its slot; false when it cannot be written faithfully.
bool EncodeValue(const TQLXIndexKeyColumn& c, TQLXCharacterSet characterSet, const TQLXValue& v,
                 UInt8* slot, bool exact) {
  if (v.GetNullFlag()) return true;  // the slot stays zero: NULL
  // No conversion is made here: a BIGINT value does not fit an INTEGER slot even when its number
  // would.
  if (v.DataType() != c.DataType) return false;
  UInt8* data = slot + 1;
  switch (c.Kind) {
    case TQLXKeySlotKind::Boolean:
      data[0] = v.GetNativeBoolean() ? 1 : 0;
      break;
    case TQLXKeySlotKind::Int16:
      StoreUInt16LE(data, static_cast<UInt16>(v.GetNativeSmallInt()));
      break;
    case TQLXKeySlotKind::Int32:
      StoreInt32LE(Field(data, 4), 0, v.GetNativeInteger());
      break;
    case TQLXKeySlotKind::Int64:
      // Decimals and big integers share one kind of slot but are read by different getters, so the
      // column's data type has to choose.
      StoreInt64LE(Field(data, 8), 0,
                   c.DataType == DT_DECIMAL ? v.GetNativeDecimal() : v.GetNativeLargeInt());
      break;
    case TQLXKeySlotKind::Float:
      StoreInt64LE(Field(data, 8), 0, std::bit_cast<Int64>(v.GetNativeFloat()));
      break;
    case TQLXKeySlotKind::None:
      return false;
    default: {
      // Strings and bytes: the same kind of column (fixed ones of the same
      // length), so that padding and cutting change nothing a compare sees.
      if (IsFixedSubType(v.SubType()) != IsFixedKind(c.Kind)) return false;
      // Text of the other character set is not converted; the caller is told false instead.
      if (IsTextKind(c.Kind) && v.CharacterSet() != characterSet) return false;
      Int32 count = 0;
      if (c.Kind == TQLXKeySlotKind::AnsiFixed || c.Kind == TQLXKeySlotKind::AnsiVariable) {
        const char* text = v.GetNativeStringBuffer(count);
        // A null buffer with a count of 0 is an empty text and goes on to the length test; only a
        // null buffer that claims units is refused.
        if (text == nullptr && count > 0) return false;
        // The test precedes the write because the slot writers cut a long text without reporting
        // it.
        if (!FitsSlot(c, count, exact)) return false;
        StoreAnsiText(c, data, text, count);
      } else if (c.Kind == TQLXKeySlotKind::WideFixed ||
                 c.Kind == TQLXKeySlotKind::WideVariable) {
        const char16_t* text = v.GetNativeWideBuffer(count);
        if (text == nullptr && count > 0) return false;
        if (!FitsSlot(c, count, exact)) return false;
        StoreWideText(c, data, text, count);
      } else {
        const UInt8* bytes = v.GetNativeBytesBuffer(count);
        if (bytes == nullptr && count > 0) return false;
        if (!FitsSlot(c, count, exact)) return false;
        StoreBytes(c, data, bytes, count);
      }
      break;
    }
  }
  slot[0] = 1;
  return true;
}

// EncodeValue, a stored column of a row read from the row image.
inline bool EncodeAny(const TQLXIndexKeyColumn& c, TQLXCharacterSet characterSet,
                      const TQLXValue& v, UInt8* slot, bool exact) {
  // The type's identity compared by address: a value of another type does
  // not pay for a comparison of names, and a copy of the type's record in
  // another module (never met in practice) only takes the general way.
  if (&typeid(v) == &typeid(TQLXStaticRowValue)) {
    const TStoredEncode stored =
        EncodeStoredValue(c, characterSet, static_cast<const TQLXStaticRowValue&>(v), slot);
    // Refused is final and gives false. Undecided alone falls through to the value's own reads.
    if (stored != TStoredEncode::Undecided) return stored == TStoredEncode::Written;
  }
  return EncodeValue(c, characterSet, v, slot, exact);
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout and comparator

TQLXIndexKeyLayout::TQLXIndexKeyLayout(TQLXCharacterSet characterSet, std::string indexName,
                                       TQLXIndexType indexType,
                                       std::vector<TQLXIndexKeyColumn> columns)
    : characterSet_(characterSet),
      indexName_(std::move(indexName)),
      indexType_(indexType),
      columns_(std::move(columns)) {
  // The slots are derived here once, and the offsets, widths and key size serve every key of this
  // layout.
  DeriveSlots();
}

// Gives each column its kind, offset and width, where the width is the data plus one presence
// byte. An INTEGER column followed by a SMALLINT one gets offsets 0 and 5, widths 5 and 3, and a
// key size of 8. Bytes already written with one layout can only be read with the same columns in
// the same order.
void TQLXIndexKeyLayout::DeriveSlots() {
  const bool unicode = characterSet_ == csUnicode;
  const Int32 charSize = unicode ? 2 : 1;
  Int32 offset = 0;
  for (TQLXIndexKeyColumn& c : columns_) {
    // A negative length would otherwise make the width, and with it all following offsets, too
    // small.
    c.Length = std::max(c.Length, 0);
    const bool fixed = IsFixedSubType(c.SubType);
    Int32 dataSize = 0;
    switch (c.DataType) {
      case DT_CHAR:
        // Only text needs this limit, because CompareSlotData copies wide text into arrays of
        // MAX_KEY_CHARS units, while byte columns are compared in place.
        if (c.Length > MAX_KEY_CHARS) {
          throw EQLXRuntimeError("An index key column is longer than a key can hold");
        }
        c.Kind = unicode ? (fixed ? TQLXKeySlotKind::WideFixed : TQLXKeySlotKind::WideVariable)
                         : (fixed ? TQLXKeySlotKind::AnsiFixed : TQLXKeySlotKind::AnsiVariable);
        // A variable text carries a two-byte count in front. With length 10, Unicode text takes 22
        // bytes when variable and 20 when fixed, and ANSI text 12 and 10.
        dataSize = c.Length * charSize + (fixed ? 0 : 2);
        break;
      case DT_BYTE:
        c.Kind = fixed ? TQLXKeySlotKind::BytesFixed : TQLXKeySlotKind::BytesVariable;
        dataSize = c.Length + (fixed ? 0 : 2);
        break;
      case DT_BOOLEAN:
        c.Kind = TQLXKeySlotKind::Boolean;
        dataSize = 1;
        break;
      case DT_SMALLINT:
        c.Kind = TQLXKeySlotKind::Int16;
        dataSize = 2;
        break;
      case DT_INTEGER:
      case DT_DATE:
      case DT_TIME:
      case DT_YEARMONTH_INTERVAL:
        // Dates, times and year-month intervals are compared as plain 32-bit integers.
        c.Kind = TQLXKeySlotKind::Int32;
        dataSize = 4;
        break;
      case DT_BIGINT:
      case DT_DECIMAL:
      case DT_TIMESTAMP:
      case DT_DAYTIME_INTERVAL:
        // Decimals are compared by their integer alone. That holds within one column, whose values
        // share a scale.
        c.Kind = TQLXKeySlotKind::Int64;
        dataSize = 8;
        break;
      case DT_FLOAT:
        c.Kind = TQLXKeySlotKind::Float;
        dataSize = 8;
        break;
      default:
        // BLOBs are refused by the catalog; their slot keeps its size.
        c.Kind = TQLXKeySlotKind::None;
        dataSize = DataTypeStorageSize(characterSet_, c.DataType, c.Length);
        break;
    }
    c.Offset = offset;
    c.Width = dataSize + 1;
    offset += c.Width;
  }
  keySize_ = offset;
  // Set only when the whole key is one ascending 32-bit slot; EncodeKey and TQLXSortEntry::Of then
  // take a short path. A descending column stays out because the short path in Of builds the
  // ascending image. -1 means that there is no such slot.
  integerSlot_ = columns_.size() == 1 && columns_[0].Kind == TQLXKeySlotKind::Int32 &&
                         !columns_[0].Descending
                     ? columns_[0].Offset
                     : -1;
}

// Builds a layout from the index's definition; the caller owns the result. The column settings are
// copied, so the layout does not refer back to the index.
std::unique_ptr<TQLXIndexKeyLayout> TQLXIndexKeyLayout::FromIndex(const TQLXIndex& index,
                                                                  TQLXCharacterSet characterSet) {
  TQLXIndexColumns& indexColumns = index.IndexColumns();
  std::vector<TQLXIndexKeyColumn> columns;
  if (index.IndexType() == INDEX_TYPE_TEXT) {
    // One column, the word.
    TQLXIndexKeyColumn word;
    word.DataType = DT_CHAR;
    // The length is that of an indexed word and not that of the column the words come from.
    word.Length = index.IndexedWordLength();
    if (indexColumns.Count() > 0) word.Collation = indexColumns.GetItem(0)->Collation();
    columns.push_back(word);
  } else {
    for (Int32 i = 0; i < indexColumns.Count(); ++i) {
      TQLXIndexColumn* indexColumn = indexColumns.GetItem(i);
      const TQLXColumn* column = indexColumn->GetColumn();
      // An index column that resolves to no table column has no type or length to build a slot
      // from, so this throws rather than guess.
      if (column == nullptr) {
        throw EQLXRuntimeError("The index " + index.Name() + " is not in a table's index list");
      }
      TQLXIndexKeyColumn c;
      c.DataType = column->DataType();
      c.SubType = column->SubType();
      c.Length = column->Length();
      c.Scale = column->Scale();
      c.Collation = indexColumn->Collation();
      c.Descending = indexColumn->Descending();
      columns.push_back(c);
    }
  }
  return std::make_unique<TQLXIndexKeyLayout>(characterSet, index.Name(), index.IndexType(),
                                              std::move(columns));
}

Int32 TQLXIndexKeyLayout::CompareKeys(const UInt8* a, const UInt8* b, Int32 count,
                                      Int32 partialColumn, Int32 partialLength,
                                      bool ignoreCase) const {
  // As a key list: no columns on either side positions before every key.
  if (count <= 0) return -1;
  // A caller may ask for more columns than the layout has; the surplus is ignored.
  count = std::min(count, ColumnCount());
  for (Int32 i = 0; i < count; ++i) {
    const TQLXIndexKeyColumn& c = columns_[static_cast<std::size_t>(i)];
    const UInt8* slotA = a + c.Offset;
    const UInt8* slotB = b + c.Offset;
    const bool presentA = slotA[0] != 0;
    const bool presentB = slotB[0] != 0;
    Int32 result;
    if (!presentA || !presentB) {
      // A NULL sorts before every present value and equals another NULL: absent against present
      // gives 0 - 1 = -1.
      result = static_cast<Int32>(presentA) - static_cast<Int32>(presentB);
    } else {
      // The partial length goes to one column only; the others are compared whole.
      result = CompareSlotData(c, slotA + 1, slotB + 1, i == partialColumn ? partialLength : 0,
                               ignoreCase);
    }
    // The first column that differs decides. Turning the result round also moves NULLs, which come
    // last in a descending column.
    if (result != 0) return c.Descending ? -result : result;
  }
  return 0;
}

// Writes the leading columns of source into key, which needs KeySize() bytes. Returns false at the
// first value that does not fit, and the key is then only partly filled and should not be used.
// Columns that source does not have stay NULL.
bool TQLXIndexKeyLayout::EncodeKey(const TQLXValues& source, UInt8* key, bool exact) const {
  ++keysEncoded_;
  if (integerSlot_ >= 0 && source.Count() > 0) {
    // One INTEGER column (a row id, a join's probe): its slot, a presence
    // byte and four, is the whole key.
    constexpr std::size_t size = 5;
    const TQLXValue* value = source.Item(0);
    // A lone column has offset 0, so clearing these five bytes clears the whole key.
    std::memset(key, 0, size);
    return value != nullptr &&
           EncodeAny(columns_.front(), characterSet_, *value, key + integerSlot_, exact);
  }
  // Clearing comes first because the encoders write nothing for a NULL and leave the bytes after a
  // short text alone. Without it, bytes of an earlier key would show through.
  std::memset(key, 0, static_cast<std::size_t>(keySize_));
  const Int32 n = std::min(source.Count(), ColumnCount());
  for (Int32 i = 0; i < n; ++i) {
    const TQLXValue* value = source.Item(i);
    const TQLXIndexKeyColumn& c = columns_[static_cast<std::size_t>(i)];
    // A missing value object is a failure, unlike a value that is NULL.
    if (value == nullptr || !EncodeAny(c, characterSet_, *value, key + c.Offset, exact))
      return false;
  }
  return true;
}

// Writes one slot and clears nothing. The caller must hand over a key whose slot is zeroed, since
// a NULL is expressed by leaving the slot as it is.
bool TQLXIndexKeyLayout::EncodeColumn(Int32 column, const TQLXValue& value, UInt8* key,
                                      bool exact) const {
  const TQLXIndexKeyColumn& c = columns_[static_cast<std::size_t>(column)];
  return EncodeAny(c, characterSet_, value, key + c.Offset, exact);
}

namespace {

constexpr UInt64 kHashPrime = 0x100000001B3ULL;

// The multiplication carries differences only towards the high bits; the shift afterwards brings
// them down again, so that the low bits depend on the whole word.
inline void MixHash(UInt64& hash, UInt64 word) {
  hash ^= word;
  hash *= kHashPrime;
  hash ^= hash >> 29;
}

}  // namespace

// Builds bytes that, compared unsigned from the left, follow the order of the columns. A SMALLINT
// 5 gives 01 80 05, -1 gives 01 7F FF and NULL gives 00 00 00. The prefix may stop early, so two
// equal prefixes do not prove equal keys, and the full keys still have to be compared.
void TQLXIndexKeyLayout::SortPrefix(const UInt8* key, UInt8* prefix, Int32 room) const {
  std::memset(prefix, 0, static_cast<std::size_t>(std::max(room, 0)));
  Int32 at = 0;
  for (const TQLXIndexKeyColumn& c : columns_) {
    // Remembers where this column's image begins, for the inversion of a descending column at the
    // end.
    const Int32 start = at;
    // Appends one byte of the column's image; false once the prefix is full.
    const auto put = [&](UInt32 byte) {
      if (at >= room) return false;
      prefix[at++] = static_cast<UInt8>(byte);
      return true;
    };
    const auto putNumber = [&](UInt64 bits, Int32 width) {
      // The most significant byte goes first, as a byte comparison from the left requires; the
      // slot itself has the opposite order.
      for (Int32 i = width - 1; i >= 0; --i)
        if (!put(static_cast<UInt8>(bits >> (8 * i)))) return false;
      return true;
    };
    const UInt8* slot = key + c.Offset;
    const bool present = slot[0] != 0;
    const UInt8* data = slot + 1;
    bool wide = false;
    switch (c.Kind) {
      case TQLXKeySlotKind::Float:
      case TQLXKeySlotKind::None:
        // No image is built for these kinds. The walk must end here and not skip the column, as a
        // later column may only decide once this one is known to be equal.
        return;
      case TQLXKeySlotKind::WideFixed:
      case TQLXKeySlotKind::WideVariable:
        wide = true;
        [[fallthrough]];
      case TQLXKeySlotKind::AnsiFixed:
      case TQLXKeySlotKind::AnsiVariable:
        // With a locale set, the character codes do not give the order, so the prefix ends before
        // this column.
        if (CollationLocale(c.Collation) != 0) return;
        break;
      default:
        break;
    }
    // The presence byte leads, so that NULL (0) sorts before every value (1).
    if (!put(present ? 1 : 0)) return;
    // A NULL's value bytes stay zero, so that the next column lines up.
    bool full = false;
    switch (c.Kind) {
      case TQLXKeySlotKind::Boolean:
        full = !put(present && data[0] != 0 ? 1 : 0);
        break;
      case TQLXKeySlotKind::Int16:
        // Flipping the sign bit turns signed order into unsigned order: -1 goes from FFFF to 7FFF
        // and 0 from 0000 to 8000.
        full = !putNumber(present ? (LoadUInt16LE(data) ^ 0x8000u) : 0, 2);
        break;
      case TQLXKeySlotKind::Int32:
        full = !putNumber(
            present ? (static_cast<UInt32>(LoadInt32LE(Field(data, 4), 0)) ^ 0x80000000u) : 0,
            4);
        break;
      case TQLXKeySlotKind::Int64:
        full = !putNumber(present ? (static_cast<UInt64>(LoadInt64LE(Field(data, 8), 0)) ^
                                     0x8000000000000000ULL)
                                  : 0,
                          8);
        break;
      case TQLXKeySlotKind::AnsiFixed:
      case TQLXKeySlotKind::AnsiVariable:
      case TQLXKeySlotKind::WideFixed:
      case TQLXKeySlotKind::WideVariable: {
        // Under a case-insensitive collation the units are folded to upper case, so that "Ab" and
        // "aB" get the same image.
        const bool upper = CollationHasFlag(c.Collation, COLLATION_CI);
        Int32 count = 0;
        // For a NULL the count stays 0, so the loops below write zeros and do not read the slot's
        // text.
        const UInt8* text = present ? SlotUnits(c, data, count) : data;
        const auto unit = [&](Int32 i) -> UInt32 {
          return wide ? LoadUInt16LE(text + 2 * i) : text[i];
        };
        while (count > 0 && unit(count - 1) == ' ') --count;
        if (!wide && !upper) {
          // One byte a unit as the page holds it: the units copied at once,
          // the padding left as the clearing above wrote it.
          const Int32 left = room - at;
          // Limited three ways: by the text without its trailing blanks, by the column's length,
          // and by the room left in the prefix.
          std::memcpy(prefix + at, text, static_cast<std::size_t>(std::min({count, c.Length, left})));
          // When the column fills the rest exactly, the prefix is also full, since no room is left
          // for the count.
          if (c.Length >= left) {
            at = room;
            full = true;
          } else {
            at += c.Length;
            // The count follows the padded text, because zero padding alone cannot tell a short
            // text from one that ends in zero units. "ab" in a column of length 4 gives 01 61 62
            // 00 00 00 02.
            full = !putNumber(static_cast<UInt32>(count), 2);
          }
          break;
        }
        const Int32 unitBytes = wide ? 2 : 1;
        // Runs to the column's length and not to the text's, so that the next column starts at the
        // same place in every prefix.
        for (Int32 i = 0; i < c.Length && !full; ++i) {
          UInt32 u = 0;
          if (i < count) {
            u = unit(i);
            if (upper)
              u = wide ? UpCaseWideChar(static_cast<char16_t>(u)) : UpCaseAnsiChar(static_cast<UInt8>(u));
          }
          full = !putNumber(u, unitBytes);
        }
        if (!full) full = !putNumber(static_cast<UInt32>(count), 2);
        break;
      }
      case TQLXKeySlotKind::BytesFixed:
      case TQLXKeySlotKind::BytesVariable: {
        Int32 count = 0;
        const UInt8* bytes = present ? SlotUnits(c, data, count) : data;
        // Bytes are taken as they are, with no trimming and no folding, then filled up with zeros
        // and followed by their count.
        for (Int32 i = 0; i < c.Length && !full; ++i) full = !put(i < count ? bytes[i] : 0);
        if (!full) full = !putNumber(static_cast<UInt32>(count), 2);
        break;
      }
      default:
        break;
    }
    // Inverts everything the column wrote, the presence byte included, which puts NULLs last. A
    // descending SMALLINT 5 becomes FE 7F FA.
    if (c.Descending)
      for (Int32 i = start; i < at; ++i) prefix[i] = static_cast<UInt8>(~prefix[i]);
    // Leaving only after the inversion matters: a descending column cut off by the end of the
    // prefix must be inverted too.
    if (full) return;
  }
}

// Packs the sort prefix of key into two integers, so that comparing High and then Low gives the
// order of the prefix bytes. index travels along to lead back to the key.
TQLXSortEntry TQLXSortEntry::Of(const TQLXIndexKeyLayout& layout, const UInt8* key, UInt32 index) {
  TQLXSortEntry entry;
  entry.Index = index;
  if (const Int32 slot = layout.IntegerSlot(); slot >= 0) {
    // One ascending INTEGER column, the bytes SortPrefix gives it without
    // their walk: its presence byte, then (present) its value big-endian
    // with the sign bit flipped, then zeros.
    const UInt8* at = key + slot;
    if (at[0] != 0) {
      const UInt32 value = static_cast<UInt32>(LoadInt32LE(Field(at + 1, 4), 0)) ^ 0x80000000u;
      // The presence byte fills the top 8 bits and the value the next 32. For 5 the value is
      // 0x80000005 and High is 0x0180000005000000.
      entry.High = UInt64{1} << 56 | UInt64{value} << 24;
    }
    return entry;
  }
  UInt8 prefix[kPrefixBytes];
  layout.SortPrefix(key, prefix, kPrefixBytes);
  // The first prefix byte ends up in the highest bits, so an integer comparison weighs the bytes
  // in their order on the prefix.
  for (Int32 i = 0; i < 8; ++i) entry.High = entry.High << 8 | prefix[i];
  for (Int32 i = 8; i < kPrefixBytes; ++i) entry.Low = entry.Low << 8 | prefix[i];
  return entry;
}

// Hashes all columns from normalised values rather than raw slot bytes. Returns false for text
// under a locale collation, and hash then holds only a partial result that must not be used. Equal
// hashes do not prove equal keys.
bool TQLXIndexKeyLayout::HashKey(const UInt8* key, UInt64& hash) const {
  hash = 0xCBF29CE484222325ULL;
  for (const TQLXIndexKeyColumn& c : columns_) {
    const UInt8* slot = key + c.Offset;
    if (slot[0] == 0) {
      // A NULL mixes in a fixed word and skips its data, so left-over bytes in the slot cannot
      // change the hash.
      MixHash(hash, 0x4E);
      continue;
    }
    const UInt8* data = slot + 1;
    switch (c.Kind) {
      case TQLXKeySlotKind::Boolean:
        MixHash(hash, data[0] != 0 ? 1 : 2);
        break;
      case TQLXKeySlotKind::Int16:
        MixHash(hash, LoadUInt16LE(data));
        break;
      case TQLXKeySlotKind::Int32:
        // Going through an unsigned type avoids sign extension: -1 is mixed in as
        // 0x00000000FFFFFFFF.
        MixHash(hash, static_cast<UInt32>(LoadInt32LE(Field(data, 4), 0)));
        break;
      case TQLXKeySlotKind::Int64:
        MixHash(hash, static_cast<UInt64>(LoadInt64LE(Field(data, 8), 0)));
        break;
      case TQLXKeySlotKind::Float: {
        double number = std::bit_cast<double>(LoadInt64LE(Field(data, 8), 0));
        if (number == 0.0) number = 0.0;  // -0 equals 0
        if (number != number) number = 0.5;  // every NaN alike
        MixHash(hash, std::bit_cast<UInt64>(number));
        break;
      }
      case TQLXKeySlotKind::AnsiFixed:
      case TQLXKeySlotKind::AnsiVariable:
      case TQLXKeySlotKind::WideFixed:
      case TQLXKeySlotKind::WideVariable: {
        // Texts with different units may be equal under a locale, and no folding here could make
        // their hashes agree.
        if (CollationLocale(c.Collation) != 0) return false;
        const bool upper = CollationHasFlag(c.Collation, COLLATION_CI);
        const bool wide =
            c.Kind == TQLXKeySlotKind::WideFixed || c.Kind == TQLXKeySlotKind::WideVariable;
        Int32 count = 0;
        const UInt8* text = SlotUnits(c, data, count);
        const auto unit = [&](Int32 i) -> UInt32 {
          return wide ? LoadUInt16LE(text + 2 * i) : text[i];
        };
        while (count > 0 && unit(count - 1) == ' ') --count;
        // Mixing the count first marks where a column ends: ("ab", "c") and ("a", "bc") have the
        // same units but different counts. Trailing blanks are already off, so padded and unpadded
        // text hash alike.
        MixHash(hash, static_cast<UInt64>(count));
        for (Int32 i = 0; i < count; ++i) {
          const UInt32 u = unit(i);
          MixHash(hash, wide ? (upper ? UpCaseWideChar(static_cast<char16_t>(u)) : u)
                             : (upper ? UpCaseAnsiChar(static_cast<UInt8>(u)) : u));
        }
        break;
      }
      case TQLXKeySlotKind::BytesFixed:
      case TQLXKeySlotKind::BytesVariable: {
        Int32 count = 0;
        const UInt8* bytes = SlotUnits(c, data, count);
        MixHash(hash, static_cast<UInt64>(count));
        for (Int32 i = 0; i < count; ++i) MixHash(hash, bytes[i]);
        break;
      }
      case TQLXKeySlotKind::None:
        // Nothing is mixed in, so keys that differ only in such a column get the same hash.
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Values bound to a key

TQLXIndexKeyValue::TQLXIndexKeyValue(TQLXIndexKey& key, Int32 column)
    : TQLXValue(key.Layout().CharacterSet()),
      key_(key),
      column_(column),
      blob_(key.Layout().CharacterSet()) {
  // The type settings are copied from the layout once; the contents are looked up in the key at
  // every read.
  const TQLXIndexKeyColumn& c = Def();
  SetDataType(c.DataType);
  SetSubType(c.SubType);
  SetScale(c.Scale);
  if (IsTextKind(c.Kind)) SetCollation(c.Collation);
}

// The bound value refers to its key, which must outlive it.
inline const TQLXIndexKeyColumn& TQLXIndexKeyValue::Def() const {
  return key_.Layout().Column(column_);
}

// Worked out anew at each call, so one value object follows the cursor from key to key.
inline const UInt8* TQLXIndexKeyValue::Slot() const { return key_.KeyBytes() + Def().Offset; }

inline UInt8* TQLXIndexKeyValue::MutableSlot() const {
  return key_.MutableKeyBytes() + Def().Offset;
}

inline const UInt8* TQLXIndexKeyValue::Data(Int32& count) const {
  return SlotUnits(Def(), Slot() + 1, count);
}

// The length comes from the slot: the stored count for a variable column, the full length for a
// fixed one. Wide text counts characters, and other data types give 0.
Int32 TQLXIndexKeyValue::GetLength() const {
  const TQLXIndexKeyColumn& c = Def();
  if (c.DataType != DT_CHAR && c.DataType != DT_BYTE) return 0;
  Int32 count = 0;
  Data(count);
  return count;
}

// Leaves out only the presence byte, so for a variable column the size includes its two-byte
// count.
Int32 TQLXIndexKeyValue::GetDataSize() const { return Def().Width - 1; }

bool TQLXIndexKeyValue::GetNullFlag() const { return Slot()[0] == 0; }

void TQLXIndexKeyValue::SetNullFlag(bool value) {
  // Only the presence byte changes. The data bytes keep what they held, so clearing the flag
  // brings the former value back.
  MutableSlot()[0] = value ? 0 : 1;
  key_.Page()->SetDirty();
}

TQLXMemoryStream& TQLXIndexKeyValue::GetNativeBlob() { return blob_; }

void TQLXIndexKeyValue::GetNativeString(std::string& text) const { GetNativeAnsiString(text); }

void TQLXIndexKeyValue::GetNativeAnsiString(std::string& text) const {
  // For a column that is not text the caller's string stays unchanged.
  if (!IsTextKind(Def().Kind)) return;
  Int32 count = 0;
  const UInt8* data = Data(count);
  if (CharacterSet() == csUnicode) {
    // wide_ is a work buffer shared with GetNativeWideBuffer, so this call overwrites what that
    // one returned.
    wide_.resize(static_cast<std::size_t>(count));
    LoadWide(data, count, wide_.data());
    text = WideToAnsiText(wide_, CodePage());
  } else {
    text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
  }
}

void TQLXIndexKeyValue::GetNativeWideString(std::u16string& text) const {
  if (!IsTextKind(Def().Kind)) return;
  Int32 count = 0;
  const UInt8* data = Data(count);
  if (CharacterSet() == csUnicode) {
    text.resize(static_cast<std::size_t>(count));
    LoadWide(data, count, text.data());
  } else {
    text = AnsiToWideText(std::string_view(reinterpret_cast<const char*>(data),
                                           static_cast<std::size_t>(count)),
                          CodePage());
  }
}

const char* TQLXIndexKeyValue::GetNativeStringBuffer(Int32& count) const {
  count = 0;
  if (CharacterSet() != csAnsi || !IsTextKind(Def().Kind)) return nullptr;
  // Points straight into the page and has no terminator; it is good only while the page's bytes
  // stay where and as they are.
  return reinterpret_cast<const char*>(Data(count));
}

const char16_t* TQLXIndexKeyValue::GetNativeWideBuffer(Int32& count) const {
  count = 0;
  if (CharacterSet() != csUnicode || !IsTextKind(Def().Kind)) return nullptr;
  const UInt8* data = Data(count);
  // The units are copied because page bytes may lie at an odd address. The pointer returned stays
  // valid until the buffer is filled again by this value.
  wide_.resize(static_cast<std::size_t>(count));
  LoadWide(data, count, wide_.data());
  return wide_.data();
}

void TQLXIndexKeyValue::GetNativeBytes(TQLXBytes& bytes) const {
  Int32 count = 0;
  const UInt8* data = GetNativeBytesBuffer(count);
  if (count > 0) {
    bytes.assign(data, data + count);
  } else {
    bytes.clear();
  }
}

const UInt8* TQLXIndexKeyValue::GetNativeBytesBuffer(Int32& count) const {
  count = 0;
  const TQLXIndexKeyColumn& c = Def();
  if (c.DataType != DT_CHAR && c.DataType != DT_BYTE) return nullptr;
  const UInt8* data = Data(count);
  // The caller expects bytes, while a wide slot counts characters: 5 characters give 10 bytes.
  if (c.DataType == DT_CHAR && CharacterSet() == csUnicode) count *= 2;
  return data;
}

// The numeric getters read the slot directly and test neither the column's kind nor its presence
// byte. The caller picks the one that suits the data type and asks GetNullFlag first.
bool TQLXIndexKeyValue::GetNativeBoolean() const { return Slot()[1] != 0; }

Int16 TQLXIndexKeyValue::GetNativeSmallInt() const {
  return static_cast<Int16>(LoadUInt16LE(Slot() + 1));
}

Int32 TQLXIndexKeyValue::GetNativeInteger() const { return LoadInt32LE(Field(Slot() + 1, 4), 0); }

Int64 TQLXIndexKeyValue::GetNativeLargeInt() const {
  // Reads eight bytes, so it suits only the slots of kind Int64 and Float; the decimal and float
  // getters build on it.
  return LoadInt64LE(Field(Slot() + 1, 8), 0);
}

Int64 TQLXIndexKeyValue::GetNativeDecimal() const { return GetNativeLargeInt(); }

double TQLXIndexKeyValue::GetNativeFloat() const {
  return std::bit_cast<double>(GetNativeLargeInt());
}

// Converts to the layout's character set where needed and cuts what is longer than the slot. The
// presence byte is not touched here.
void TQLXIndexKeyValue::SetNativeString(std::string_view text) {
  const TQLXIndexKeyColumn& c = Def();
  if (!IsTextKind(c.Kind)) return;
  if (CharacterSet() == csUnicode) {
    const std::u16string wide = AnsiToWideText(text, CodePage());
    StoreWideText(c, MutableSlot() + 1, wide.data(), static_cast<Int32>(wide.size()));
  } else {
    StoreAnsiText(c, MutableSlot() + 1, text.data(), static_cast<Int32>(text.size()));
  }
  // Each setter marks the page dirty after writing its bytes; a new setter has to do the same.
  key_.Page()->SetDirty();
}

void TQLXIndexKeyValue::SetNativeAnsiString(std::string_view text) { SetNativeString(text); }

void TQLXIndexKeyValue::SetNativeWideString(std::u16string_view text) {
  const TQLXIndexKeyColumn& c = Def();
  if (!IsTextKind(c.Kind)) return;
  if (CharacterSet() == csUnicode) {
    StoreWideText(c, MutableSlot() + 1, text.data(), static_cast<Int32>(text.size()));
  } else {
    const std::string ansi = WideToAnsiText(text, CodePage());
    StoreAnsiText(c, MutableSlot() + 1, ansi.data(), static_cast<Int32>(ansi.size()));
  }
  key_.Page()->SetDirty();
}

void TQLXIndexKeyValue::SetNativeBytes(const TQLXBytes& bytes) {
  const TQLXIndexKeyColumn& c = Def();
  // A column that does not hold bytes is left alone, and the page is not marked.
  if (c.Kind != TQLXKeySlotKind::BytesFixed && c.Kind != TQLXKeySlotKind::BytesVariable) return;
  StoreBytes(c, MutableSlot() + 1, bytes.data(), BytesLength(bytes));
  key_.Page()->SetDirty();
}

void TQLXIndexKeyValue::SetNativeBoolean(bool value) {
  MutableSlot()[1] = value ? 1 : 0;
  key_.Page()->SetDirty();
}

void TQLXIndexKeyValue::SetNativeSmallInt(Int16 value) {
  StoreUInt16LE(MutableSlot() + 1, static_cast<UInt16>(value));
  key_.Page()->SetDirty();
}

void TQLXIndexKeyValue::SetNativeInteger(Int32 value) {
  StoreInt32LE(Field(MutableSlot() + 1, 4), 0, value);
  key_.Page()->SetDirty();
}

void TQLXIndexKeyValue::SetNativeLargeInt(Int64 value) {
  // Decimals arrive here as scaled integers and doubles as bit patterns, so the slot takes eight
  // bytes in all three cases.
  StoreInt64LE(Field(MutableSlot() + 1, 8), 0, value);
  key_.Page()->SetDirty();
}

void TQLXIndexKeyValue::SetNativeDecimal(Int64 value) { SetNativeLargeInt(value); }

void TQLXIndexKeyValue::SetNativeFloat(double value) {
  SetNativeLargeInt(std::bit_cast<Int64>(value));
}

// ---------------------------------------------------------------------------
// The key cursor

TQLXIndexKey::TQLXIndexKey(const TQLXIndexKeyLayout& layout)
    : TQLXKeyValues(layout.CharacterSet()),
      layout_(layout),
      scratch_(static_cast<std::size_t>(std::max(layout.KeySize(), 1))) {}

// Creates the cursor first and then one bound value per column, in layout order, since each value
// refers to the finished cursor. No page is set yet, so the values cannot be read until SetPage.
std::unique_ptr<TQLXIndexKey> TQLXIndexKey::Create(const TQLXIndexKeyLayout& layout) {
  auto key = TQLXValues::Create<TQLXIndexKey>(layout);
  for (Int32 i = 0; i < layout.ColumnCount(); ++i) key->Add(key->CreateValue(i));
  return key;
}

std::unique_ptr<TQLXValue> TQLXIndexKey::CreateValue(Int32 index) {
  return std::make_unique<TQLXIndexKeyValue>(*this, index);
}

Int32 TQLXIndexKey::GetColumnCollation(Int32 index) const {
  return layout_.Column(index).Collation;
}

bool TQLXIndexKey::GetColumnDescending(Int32 index) const {
  return layout_.Column(index).Descending;
}

// as_const selects the const form of Bytes for reading; writers go through MutableKeyBytes.
const UInt8* TQLXIndexKey::KeyBytes() const { return std::as_const(*page_).Bytes() + keyPos_; }

UInt8* TQLXIndexKey::MutableKeyBytes() { return page_->Bytes() + keyPos_; }

// Moves the cursor to a page and to its first key. With nullptr the old positions stay as they
// are, and they mean nothing until the next page is set.
void TQLXIndexKey::SetPage(TQLXIndexPage* page) {
  page_ = page;
  if (page_ == nullptr) return;
  // Comes before First, which reads the page's key count and offsets.
  page_->Validate();
  First();
}

void TQLXIndexKey::SetAllNull() {
  // Clears the slots alone. The pointer or the duplicate count stored behind them is kept.
  std::memset(MutableKeyBytes(), 0, static_cast<std::size_t>(layout_.KeySize()));
  // Only the row id in the first four bytes of the duplicate entry is reset, not the pointer after
  // it.
  if (dupPos_ >= 0) StoreInt32LE(Field(page_->Bytes() + dupPos_, 4), 0, 0);
  page_->SetDirty();
}

Int32 TQLXIndexKey::GetRowId() const {
  // A negative dupPos_ means that there is no duplicate entry, either because the layout is unique
  // or because the page is empty.
  if (dupPos_ < 0) return 0;
  return LoadInt32LE(Field(std::as_const(*page_).Bytes() + dupPos_, 4), 0);
}

void TQLXIndexKey::SetRowId(Int32 id) {
  if (dupPos_ < 0) return;
  StoreInt32LE(Field(page_->Bytes() + dupPos_, 4), 0, id);
  page_->SetDirty();
}

// Where the pointer lies depends on the layout. A unique one keeps it right behind the key's
// slots; otherwise it is the second four bytes of the current duplicate entry, after the row id.
Int32 TQLXIndexKey::GetPointer() const {
  if (layout_.UniqueLayout()) {
    return LoadInt32LE(Field(std::as_const(*page_).Bytes() + keyPos_ + layout_.KeySize(), 4), 0);
  }
  if (dupPos_ < 0) return 0;
  return LoadInt32LE(Field(std::as_const(*page_).Bytes() + dupPos_ + 4, 4), 0);
}

void TQLXIndexKey::SetPointer(Int32 value) {
  if (layout_.UniqueLayout()) {
    StoreInt32LE(Field(page_->Bytes() + keyPos_ + layout_.KeySize(), 4), 0, value);
  } else if (dupPos_ >= 0) {
    StoreInt32LE(Field(page_->Bytes() + dupPos_ + 4, 4), 0, value);
  } else {
    // There is nowhere to write, so the page is not marked dirty either.
    return;
  }
  page_->SetDirty();
}

Int32 TQLXIndexKey::GetDuplicateCount() const {
  if (layout_.UniqueLayout()) return 1;
  // The cursor may stand just past the last key, where there is no count to read.
  if (keyIndex_ >= page_->KeyCount()) return 0;
  return LoadUInt16LE(std::as_const(*page_).Bytes() + keyPos_ + layout_.KeySize());
}

void TQLXIndexKey::SetDuplicateCount(Int32 value) {
  if (layout_.UniqueLayout()) return;
  // The count takes the place behind the slots where a unique layout has the pointer.
  StoreUInt16LE(page_->Bytes() + keyPos_ + layout_.KeySize(), static_cast<UInt16>(value));
  page_->SetDirty();
}

// ordinal counts entries over the whole page and not within one key, because the entries of all
// keys lie in one run.
inline Int32 TQLXIndexKey::DuplicatePositionOf(Int32 ordinal) const {
  return page_->DuplicateAreaStart() + ordinal * index_page::DUPLICATE_ENTRY_WIDTH;
}

// On an empty page the cursor still gets a key position, the place just behind the header.
void TQLXIndexKey::First() {
  keyIndex_ = 0;
  dupIndex_ = 0;
  Locate();
}

// Goes to the last duplicate of the last key, so that walking back with Prior passes every entry.
void TQLXIndexKey::Last() {
  const Int32 n = page_->KeyCount();
  if (n == 0) {
    First();
    return;
  }
  keyIndex_ = n - 1;
  dupIndex_ = 0;
  Locate();
  // Follows Locate, which always sets the first duplicate. EntryOffset(n) is the end of the last
  // key's entries: with offsets 3 and 5 the last duplicate index is 5 - 3 - 1 = 1.
  if (!layout_.UniqueLayout()) SetDuplicateIndex(page_->EntryOffset(n) - page_->EntryOffset(n - 1) - 1);
}

// Moves by one entry and returns false at the end, leaving the position as it was. A key with
// several duplicates is visited once for each of them.
bool TQLXIndexKey::Next() {
  const Int32 n = page_->KeyCount();
  if (layout_.UniqueLayout()) {
    if (keyIndex_ + 1 >= n) return false;
    ++keyIndex_;
    keyPos_ += page_->KeyEntryWidth();
    return true;
  }
  if (n == 0) return false;
  // EntryOffset gives the number of a key's first entry. With offsets 0, 3, 5 and key 0 at
  // duplicate 2, 0 + 2 + 1 is not below 3, so the step goes to key 1.
  if (page_->EntryOffset(keyIndex_) + dupIndex_ + 1 < page_->EntryOffset(keyIndex_ + 1)) {
    ++dupIndex_;
  } else if (keyIndex_ + 1 < n) {
    // The duplicate area runs on continuously into the next key's entries.
    ++keyIndex_;
    dupIndex_ = 0;
    keyPos_ += page_->KeyEntryWidth();
  } else {
    return false;
  }
  // Both kinds of step move one entry on, so the position is adjusted in one place for both.
  dupPos_ += index_page::DUPLICATE_ENTRY_WIDTH;
  return true;
}

// The mirror of Next: it returns false at the first entry and changes nothing there.
bool TQLXIndexKey::Prior() {
  if (layout_.UniqueLayout()) {
    if (keyIndex_ <= 0) return false;
    --keyIndex_;
    keyPos_ -= page_->KeyEntryWidth();
    return true;
  }
  if (page_->KeyCount() == 0) return false;
  if (dupIndex_ > 0) {
    --dupIndex_;
  } else if (keyIndex_ > 0) {
    --keyIndex_;
    keyPos_ -= page_->KeyEntryWidth();
    // Entering a key from behind means standing on its last duplicate, the difference of the
    // offsets less one.
    dupIndex_ = page_->EntryOffset(keyIndex_ + 1) - page_->EntryOffset(keyIndex_) - 1;
  } else {
    return false;
  }
  dupPos_ -= index_page::DUPLICATE_ENTRY_WIDTH;
  return true;
}

// The index is not checked here. It may equal the key count, the place behind the last key.
void TQLXIndexKey::SetKeyIndex(Int32 i) {
  keyIndex_ = i;
  dupIndex_ = 0;
  Locate();
}

void TQLXIndexKey::SetDuplicateIndex(Int32 j) {
  // A unique layout or an empty page has no duplicate entries, so dupPos_ keeps its -1.
  if (layout_.UniqueLayout() || page_->KeyCount() == 0) return;
  dupIndex_ = j;
  dupPos_ = DuplicatePositionOf(page_->EntryOffset(keyIndex_) + j);
}

// Works out both byte positions from keyIndex_ alone. Steps by Next and Prior adjust them bit by
// bit instead, so both ways have to agree on the entry widths.
void TQLXIndexKey::Locate() {
  dupIndex_ = 0;
  keyPos_ = page_->GetHeaderSize() + keyIndex_ * page_->KeyEntryWidth();
  dupPos_ = layout_.UniqueLayout() || page_->KeyCount() == 0
                ? -1
                : DuplicatePositionOf(page_->EntryOffset(keyIndex_));
}

// Searches the current key's duplicates, which must be in ascending order of row id, and leaves
// the cursor on the last one looked at. The result is 0 when found, negative when that entry's id
// is smaller than rowId and positive when it is larger. Without duplicates it is 1 and the cursor
// does not move.
Int32 TQLXIndexKey::BinaryFindDuplicate(Int32 rowId) {
  Int32 low = 0;
  Int32 high = GetDuplicateCount() - 1;
  Int32 result = 1;
  const Int32 first = page_->EntryOffset(keyIndex_);
  const UInt8* bytes = std::as_const(*page_).Bytes();
  while (low <= high) {
    const Int32 mid = (low + high) / 2;
    const Int32 position = DuplicatePositionOf(first + mid);
    result = CompareOrderedValues(LoadInt32LE(Field(bytes + position, 4), 0), rowId);
    dupIndex_ = mid;
    dupPos_ = position;
    if (result < 0) {
      low = mid + 1;
    } else if (result > 0) {
      high = mid - 1;
    } else {
      break;
    }
  }
  return result;
}

Int32 TQLXIndexKey::FindDuplicate(Int32 rowId) {
  // Each key has just one entry here, so there is nothing to search and 0 is returned without
  // looking at rowId.
  if (layout_.UniqueLayout()) return 0;
  return BinaryFindDuplicate(rowId);
}

Int32 TQLXIndexKey::FindDuplicateInsertPosition(Int32 rowId) {
  if (layout_.UniqueLayout()) return 0;
  const Int32 result = BinaryFindDuplicate(rowId);
  // After a failed search the place is either the last entry looked at or the one behind it. Among
  // 10, 20, 30 a search for 15 ends on 10 with a negative result, so the index moves from 0 to 1;
  // one for 25 ends on 30 and stays at 2.
  if (result < 0) SetDuplicateIndex(dupIndex_ + 1);
  return result;
}

// Copies the positions but not the page, so both cursors must stand on the same page contents and
// layout for them to make sense.
void TQLXIndexKey::CopyPosition(const TQLXIndexKey& other) {
  keyIndex_ = other.keyIndex_;
  dupIndex_ = other.dupIndex_;
  keyPos_ = other.keyPos_;
  dupPos_ = other.dupPos_;
}

template <typename Bitmap>
void TQLXIndexKey::AddDuplicateRowsTo(Bitmap& bitmap) {
  // Rows beyond the bitmap's size are left out, since it has no bit for them.
  ForEachDuplicateRow([&bitmap](Int32 row) {
    if (row <= bitmap.Size()) bitmap.SetBit(row);
  });
}

void TQLXIndexKey::AddDuplicateRows(TQLXSparseBitmap& bitmap) { AddDuplicateRowsTo(bitmap); }

void TQLXIndexKey::AddDuplicateRows(TQLXBitmap& bitmap) { AddDuplicateRowsTo(bitmap); }

// Takes the rows from the current duplicate back to the key's first one and leaves the cursor
// there. Duplicates behind the starting point are not added.
void TQLXIndexKey::AddDuplicateRowsBackward(TQLXSparseBitmap& bitmap) {
  for (;;) {
    const Int32 row = GetPointer();
    if (row <= bitmap.Size()) bitmap.SetBit(row);
    if (dupIndex_ <= 0) break;
    --dupIndex_;
    dupPos_ -= index_page::DUPLICATE_ENTRY_WIDTH;
  }
}

bool TQLXIndexKey::HasNullColumn(Int32 n) const { return NullAmong(KeyBytes(), n); }

// Looks only at presence bytes of the first n columns, so it also serves keys that are not under
// the cursor. With n = 0 the answer is false.
bool TQLXIndexKey::NullAmong(const UInt8* key, Int32 n) const {
  n = std::min(n, layout_.ColumnCount());
  for (Int32 i = 0; i < n; ++i) {
    if (key[layout_.Column(i).Offset] == 0) return true;
  }
  return false;
}

// Takes the rows of the entries after the current one, through index last, into the bitmap and
// returns how many entries the cursor moved. The current entry's own row is not added. From index
// 2 to last 5 with no NULL met, it takes 3, 4 and 5 and returns 3.
Int32 TQLXIndexKey::AddRowsThrough(Int32 last, Int32 nullColumns, TQLXBitmap& bitmap,
                                   Int32& lowest, Int32& highest, std::vector<Int32>* rows) {
  if (!layout_.UniqueLayout()) return 0;
  const UInt8* bytes = std::as_const(*page_).Bytes();
  const Int32 width = page_->KeyEntryWidth();
  const Int32 keySize = layout_.KeySize();
  // Also covers an empty page: last becomes -1 and the walk does not start.
  last = std::min(last, page_->KeyCount() - 1);
  // The walk runs in locals, written back once: through the members and the
  // caller's references every bit set made the loop load and store them all
  // again, as the bitmap's words might have been any of them.
  const Int32 size = bitmap.Size();
  // Zero or less turns the NULL test off for the walk.
  const Int32 checked = std::min(nullColumns, layout_.ColumnCount());
  // One column (a single-column key) is told by its flag's offset alone.
  const Int32 nullFlag = checked == 1 ? layout_.Column(0).Offset : -1;
  Int32 index = keyIndex_;
  Int32 position = keyPos_;
  Int32 low = lowest;
  Int32 high = highest;
  const TQLXBitmap::TSetter bits = bitmap.Setter();
  // Two loops, so that the bitmap-only one tests nothing more per entry.
  const auto walk = [&](auto noteRow) {
    while (index < last) {
      // Looks at the next entry before stepping onto it, so that a NULL leaves the cursor on the
      // last entry taken.
      const UInt8* key = bytes + position + width;
      if (nullFlag >= 0 ? key[nullFlag] == 0 : checked > 0 && NullAmong(key, checked)) break;
      ++index;
      position += width;
      const Int32 row = LoadInt32LE(Field(key + keySize, 4), 0);
      // A row outside the bitmap is skipped but its entry still counts as passed, so the result
      // can be larger than the number of bits set.
      if (row < 1 || row > size) continue;
      bits.Set(row);
      noteRow(row);
      low = std::min(low, row);
      high = std::max(high, row);
    }
  };
  if (rows != nullptr) {
    walk([rows](Int32 row) { rows->push_back(row); });
  } else {
    walk([](Int32) {});
  }
  // Has to be taken before keyIndex_ is overwritten below.
  const Int32 taken = index - keyIndex_;
  keyIndex_ = index;
  keyPos_ = position;
  lowest = low;
  highest = high;
  return taken;
}

bool TQLXIndexKey::AllColumnsNull(Int32 n) const {
  const UInt8* key = KeyBytes();
  // With n = 0 no column is looked at and the answer is true, the opposite of what NullAmong
  // gives.
  n = std::min(n, layout_.ColumnCount());
  for (Int32 i = 0; i < n; ++i) {
    if (key[layout_.Column(i).Offset] != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Free-standing key buffers

TQLXIndexKeyValues::TQLXIndexKeyValues(const TQLXIndexKeyLayout& layout)
    : TQLXKeyValues(layout.CharacterSet()), layout_(layout) {}

void TQLXIndexKeyValues::SetAllNull() {
  TQLXKeyValues::SetAllNull();
  // The base class knows only the column values, so the row id is reset here.
  rowId_ = 0;
}

Int32 TQLXIndexKeyValues::GetColumnCollation(Int32 index) const {
  // An index past the layout's columns gets collation 0 instead of reading beyond the column list.
  return index < layout_.ColumnCount() ? layout_.Column(index).Collation : 0;
}

bool TQLXIndexKeyValues::GetColumnDescending(Int32 index) const {
  return index < layout_.ColumnCount() && layout_.Column(index).Descending;
}

// Values are added after construction and in layout order, as CreateValue takes its type from the
// position it is given.
std::unique_ptr<TQLXContainedIndexKeyValues> TQLXContainedIndexKeyValues::Create(
    const TQLXIndexKeyLayout& layout) {
  auto key = TQLXValues::Create<TQLXContainedIndexKeyValues>(layout);
  for (Int32 i = 0; i < layout.ColumnCount(); ++i) key->Add(key->CreateValue(i));
  return key;
}

std::unique_ptr<TQLXValue> TQLXContainedIndexKeyValues::CreateValue(Int32 index) {
  const TQLXIndexKeyColumn& c = Layout().Column(index);
  auto value = TQLXContainedValue::Create<TQLXContainedIndexKeyValue>(Layout().CharacterSet());
  value->SetDataType(c.DataType);
  value->SetSubType(c.SubType);
  // A length is set for text and bytes only.
  if (c.DataType == DT_CHAR || c.DataType == DT_BYTE) value->SetLength(c.Length);
  value->SetScale(c.Scale);
  value->SetCollation(c.Collation);
  return value;
}

void TQLXContainedIndexKeyValues::Assign(const TQLXValues& source) {
  // Resizing below would work on the source itself if both were the same object.
  if (&source == this) return;
  // The key may end up shorter than the layout: a source of two values for three columns leaves
  // two. Values are dropped from the end, and new ones are made with Count() as their index, so
  // that each gets the type of its own column.
  const Int32 n = std::min(source.Count(), Layout().ColumnCount());
  while (Count() > n) Delete(Count() - 1);
  while (Count() < n) Add(CreateValue(Count()));
  // Comes last, once the list has its values and their types in place.
  TQLXKeyValues::Assign(source);
}

}  // namespace qlx
