/*
 * Gives typed access to the columns of a row that lie in one shared byte image. Each column has an
 * area at its RowOffset: a flag byte, 0 for NULL and 1 for present, then the datum. Reads go
 * through Area and accept a missing image; writes go through DataForWrite, which makes the buffer
 * large enough first, and then mark the value and the computed columns depending on it. BLOB data
 * lives in a stream beside the image, loaded on first use and written back by SaveBlob. Shortcuts
 * for values of equal type or form copy bytes directly and have to leave the same marks as the
 * generic path.
 */
#include "qlxrow.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "qlxcolumn.h"
#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxliteral.h"
#include "qlxrow_internal.h"
#include "qlxrowimage.h"
#include "qlxstream.h"
#include "qlxstring.h"

namespace qlx {

using row_internal::TQLXFlagGuard;

// Row images are little-endian and the value buffers hand out host-order
// units that lie in them.
static_assert(std::endian::native == std::endian::little,
              "row values read their image as host-order numbers");

namespace {

constexpr Int32 COUNT_SIZE = STORED_COUNT_SIZE;  // the UInt16 count of VarChar and VarByte

bool IsCharOrByte(Int32 dataType) {
  return dataType == DT_CHAR || dataType == DT_BYTE;
}

// Writes count units of text, then blanks up to padTo units.
template <typename Char>
void WriteUnits(TQLXMemoryStream& stream, const Char* text, Int32 count, Int32 padTo) {
  // The stream counts bytes, so 3 UTF-16 units are written as 6 bytes. Text "AB" with padTo 5 gets
  // three blanks, and padTo 0 turns padding off.
  if (count > 0) stream.Write(text, count * static_cast<Int32>(sizeof(Char)));
  for (Int32 i = count; i < padTo; ++i) {
    if constexpr (sizeof(Char) == 1) {
      stream.WriteByte(' ');
    } else {
      stream.WriteWord(u' ');
    }
  }
}

// The two overloads let the StoreText template build its error text for either character width;
// narrow text needs no code page.
std::string MessageText(std::string_view text, Int32 /*codePage*/) {
  return std::string(text);
}
std::string MessageText(std::u16string_view text, Int32 codePage) {
  return WideToAnsiText(text, codePage);
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXRowValue

TQLXRowValue::TQLXRowValue(TQLXRowValues& values, TQLXColumn& column)
    : TQLXValue(values.CharacterSet()), values_(values), column_(column) {
  // These properties are copied once, whereas length, size and offset are read from the column
  // whenever they are needed.
  SetDataType(column.DataType());
  SetSubType(column.SubType());
  SetScale(column.Scale());
  SetCollation(column.Collation());
}

TQLXRowValue::~TQLXRowValue() = default;

void TQLXRowValue::RaiseReadOnlyError() const {
  RaiseValueError("column", column_.GetName(), "The assignment target is read-only");
}

void TQLXRowValue::CheckWritable() const {
  if (column_.ReadOnly()) RaiseReadOnlyError();
}

void TQLXRowValue::RaiseTruncationError(const std::string& valueText, bool withValue) const {
  RaiseValueError("column", column_.GetName(), TruncationErrorDetail(valueText, withValue));
}

void TQLXRowValue::RaiseRangeError(const std::string& valueText, bool withValue,
                                   TQLXTypeCode rangeType, TQLXSubTypeCode rangeSubType) const {
  RaiseValueError("column", column_.GetName(),
                  RangeErrorDetail(valueText, withValue, rangeType, rangeSubType));
}

void TQLXRowValue::RaiseConversionError(const std::string& valueText, bool withValue) const {
  RaiseValueError("column", column_.GetName(), ConversionErrorDetail(valueText, withValue));
}

void TQLXRowValue::SetModified(bool value) {
  // A computed column that reads itself through a cycle stops here.
  if (settingModified_) return;
  TQLXFlagGuard guard(settingModified_);
  // Reported for false as well as true, before the flags change.
  values_.NoteValueState();
  // Keeps the flag as it was before this call, so two marks in a row leave both flags true. The
  // number of marks a write makes therefore matters, and the shortcuts below reproduce it.
  previousModified_ = modified_;
  modified_ = value;
  // Clearing the flag does not spread to dependent columns.
  if (!value) return;
  if (column_.HasDependentColumns()) {
    TQLXSelectedColumns& dependents = column_.GetDependentColumns();
    for (Int32 i = 0; i < dependents.Count(); ++i) {
      // A dependent column that has no value in this list is skipped. Marking the others recurses,
      // so columns computed from computed columns are reached too.
      if (TQLXRowValue* dependent = values_.ValueOf(*dependents.GetItem(i))) {
        dependent->SetModified(true);
      }
    }
  }
  values_.NoteModified();
}

void TQLXRowValue::ClearModified() {
  // The flag must fall first, because UnloadBlob keeps the data of a modified value.
  modified_ = false;
  UnloadBlob();
}

void TQLXRowValue::ResetState() {
  modified_ = false;
  previousModified_ = false;
}

// ---------------------------------------------------------------------------
// TQLXStaticRowValueBlobMemoryStream

TQLXStaticRowValueBlobMemoryStream::TQLXStaticRowValueBlobMemoryStream(
    TQLXStaticRowValue& value, TQLXCharacterSet characterSet)
    : TQLXMemoryStream(characterSet), value_(value) {}

// Bytes that arrive during loading are stored content, not a change by the client. Any other write
// marks the value modified and makes it non-NULL.
void TQLXStaticRowValueBlobMemoryStream::MarkWritten() {
  if (loading_) return;
  value_.SetModified(true);
  value_.SetNull(false);
}

// Setting the size to 0 counts as a write too: the value becomes empty rather than NULL.
void TQLXStaticRowValueBlobMemoryStream::SetSize(Int64 value) {
  TQLXMemoryStream::SetSize(value);
  MarkWritten();
}

Int32 TQLXStaticRowValueBlobMemoryStream::WriteFromBytes(const TQLXBytes& bytes, Int32 offset,
                                                         Int32 count) {
  const Int32 written = TQLXMemoryStream::WriteFromBytes(bytes, offset, count);
  // Empty input leaves the value unmarked here, whereas Write marks it even for a count of 0.
  if (!bytes.empty()) MarkWritten();
  return written;
}

Int32 TQLXStaticRowValueBlobMemoryStream::Write(const void* buffer, Int32 count) {
  const Int32 written = TQLXMemoryStream::Write(buffer, count);
  MarkWritten();
  return written;
}

// ---------------------------------------------------------------------------
// TQLXStaticRowValue: layout helpers

TQLXStaticRowValue::TQLXStaticRowValue(TQLXRowValues& values, TQLXColumn& column)
    : TQLXRowValue(values, column) {
  // CHAR and BYTE values get a stream too, which LoadBlob fills with a copy of their image data.
  // The other types have none, and GetBlobStream raises for them.
  if (IsCharOrByte(DataType()) || DataType() == DT_BLOB) {
    blobStream_ = std::make_unique<TQLXStaticRowValueBlobMemoryStream>(*this, CharacterSet());
  }
}

TQLXStaticRowValue::~TQLXStaticRowValue() = default;

// Fixed values store no count: their data follows the flag byte directly and has the declared
// length.
bool TQLXStaticRowValue::IsFixed() const {
  return SubType() == ST_FIXED || SubType() == ST_GUID;
}

Int32 TQLXStaticRowValue::CharWidth() const {
  return CharacterSet() == csUnicode ? 2 : 1;
}

const UInt8* TQLXStaticRowValue::Area() const { return AreaIn(Values().Image()); }

// Works on whichever image is passed, not just the bound one. Callers must be ready for nullptr,
// which GetNullFlag takes as NULL and ReadDataAt as zero.
const UInt8* TQLXStaticRowValue::AreaIn(std::span<const UInt8> image) const {
  return StoredColumnArea(image, Column().RowOffset(), Column().GetRowWidth());
}

inline TQLXMemoryStream& TQLXStaticRowValue::DataForWrite() {
  TQLXMemoryStream* buffer = Values().RowBuffer();
  const Int32 offset = Column().RowOffset();
  // The buffer must hold both the whole row and this column; otherwise the slower path grows it.
  // Growth may move the memory, so pointers into the buffer taken earlier must not be used
  // afterwards.
  if (buffer == nullptr || buffer->Size() < Values().Columns().RowDataSize() ||
      buffer->Size() < offset + Column().GetRowWidth()) [[unlikely]]
    return DataForWriteGrown();
  // The position is left on the datum, behind the flag byte: for RowOffset 17 that is 18. The flag
  // itself is not written here.
  buffer->SetPosition(offset + 1);
  return *buffer;
}

TQLXMemoryStream& TQLXStaticRowValue::DataForWriteGrown() {
  // WritableBuffer only for its error.
  TQLXMemoryStream* buffer = Values().RowBuffer();
  if (buffer == nullptr) buffer = &Values().WritableBuffer();
  const Int32 offset = Column().RowOffset();
  // Grows to the whole row at once, so writes to the other columns then find the buffer large
  // enough.
  const Int32 end = std::max(Values().Columns().RowDataSize(), offset + Column().GetRowWidth());
  if (buffer->Size() < end) buffer->SetSize(end);
  buffer->SetPosition(offset + 1);
  return *buffer;
}

const UInt8* TQLXStaticRowValue::ImageData(Int32& count) const {
  return ImageDataAt(Area(), count);
}

const UInt8* TQLXStaticRowValue::ImageDataAt(const UInt8* area, Int32& count) const {
  // The count is in units of the column: characters for CHAR, bytes for BYTE. The null flag is not
  // looked at.
  count = 0;
  if (area == nullptr) return nullptr;
  const Int32 length = std::max(Column().Length(), 0);
  if (IsFixed()) {
    count = length;
    return area + 1;
  }
  // A stored count beyond the room of the column is corrupt: read what the
  // column can hold.
  const Int32 unit = DataType() == DT_CHAR ? CharWidth() : 1;
  count = StoredColumnCount(area, length, Column().Size(), unit);
  // With RowOffset 20 the flag is byte 20, the count bytes 21 and 22, and the data starts at 23.
  return area + 1 + COUNT_SIZE;
}

// False means the type holds no text, and callers then leave their output unchanged. True can
// still come with a null pointer, when a CHAR column has no image.
bool TQLXStaticRowValue::TextData(const UInt8*& data, Int32& count) const {
  data = nullptr;
  count = 0;
  if (DataType() == DT_CHAR) {
    data = ImageData(count);
    return true;
  }
  if (DataType() == DT_BLOB && SubType() == ST_CLOB) {
    Self().LoadBlob();
    data = blobStream_->Memory();
    // An odd last byte of a Unicode CLOB is dropped: 5 bytes make 2 units.
    count = blobStream_->Size() / CharWidth();
    return true;
  }
  return false;
}

const char16_t* TQLXStaticRowValue::WideUnits(const UInt8* data, Int32 count) const {
  if (data == nullptr || count <= 0) return nullptr;
  // Text can start at an odd address, since a one-byte flag precedes it in the image. Such text is
  // copied to scratch memory, and that pointer holds only until the next call on this value that
  // needs the copy.
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(char16_t) == 0) {
    return reinterpret_cast<const char16_t*>(data);
  }
  wideScratch_.resize(static_cast<std::size_t>(count));
  std::memcpy(wideScratch_.data(), data, static_cast<std::size_t>(count) * 2);
  return wideScratch_.data();
}

template <typename T>
T TQLXStaticRowValue::ReadData() const {
  return ReadDataAt<T>(Area());
}

template <typename T>
T TQLXStaticRowValue::ReadDataAt(const UInt8* area) {
  // A missing image reads as zero. The datum can lie at any address, hence memcpy instead of a
  // typed pointer. The null flag is not checked, so callers that care must ask for it themselves.
  if (area == nullptr) return T{};
  T value;
  std::memcpy(&value, area + 1, sizeof(T));
  return value;
}

// Reads this column out of another image of the same layout without binding the value to it. The
// result is nullptr for anything but ANSI CHAR, and a NULL column is not singled out.
const char* TQLXStaticRowValue::AnsiTextIn(std::span<const UInt8> image, Int32& count) const {
  count = 0;
  if (DataType() != DT_CHAR || CharacterSet() != csAnsi) return nullptr;
  return reinterpret_cast<const char*>(ImageDataAt(AreaIn(image), count));
}

template <typename T>
void TQLXStaticRowValue::WriteData(T value) {
  // DataForWrite made the buffer hold the whole column.
  std::memcpy(DataForWrite().Memory() + Column().RowOffset() + 1, &value, sizeof(T));
  // The flag byte stays as it was: a native write alone does not turn a NULL value into a present
  // one.
  SetModified(true);
}

// ---------------------------------------------------------------------------
// TQLXStaticRowValue: descriptor and NULL flag

Int32 TQLXStaticRowValue::GetLength() const {
  switch (DataType()) {
    case DT_CHAR:
    case DT_BYTE: {
      // The declared length counts here, however much of it is padding.
      if (IsFixed()) return Column().Length();
      Int32 count = 0;
      ImageData(count);
      return count;
    }
    case DT_BLOB: {
      // Asking for the length loads the BLOB. A Unicode CLOB of 10 bytes has length 5.
      const Int32 size = GetDataSize();
      return SubType() == ST_CLOB && CharacterSet() == csUnicode ? size / 2 : size;
    }
    default:
      return 0;
  }
}

// For a BLOB this is the size of the loaded stream, so unsaved changes count; GetBlobSize reads
// the size stored in the image without loading anything.
Int32 TQLXStaticRowValue::GetDataSize() const {
  if (DataType() != DT_BLOB) return Column().Size();
  Self().LoadBlob();
  return blobStream_->Size();
}

bool TQLXStaticRowValue::GetNullFlag() const {
  const UInt8* area = Area();
  return area == nullptr || area[0] == 0;
}

void TQLXStaticRowValue::SetNullFlag(bool value) {
  // The datum bytes stay in place behind a NULL flag. The write counts as a modification even when
  // the flag already had this value.
  DataForWrite().Memory()[Column().RowOffset()] = value ? 0 : 1;
  SetModified(true);
}

void TQLXStaticRowValue::Assign(const TQLXValue& source) {
  // A false result means the value was not changed, so the generic assignment can still do the
  // whole job.
  if (AssignSameType(source)) return;
  TQLXValue::Assign(source);
  SetModified(true);
}

template <typename T>
void TQLXStaticRowValue::WriteAssigned(T value) {
  // Writes flag and datum together but marks nothing; the caller has to add the marks.
  UInt8* area = DataForWrite().Memory() + Column().RowOffset();
  area[0] = 1;
  std::memcpy(area + 1, &value, sizeof(T));
}

bool TQLXStaticRowValue::AssignSameType(const TQLXValue& source) {
  // Dependent columns take their marks from every write of this one.
  if (&source == this || source.DataType() != DataType() || Column().HasDependentColumns() ||
      source.GetNullFlag())
    return false;
  switch (DataType()) {
    case DT_BOOLEAN:
      WriteAssigned<UInt8>(source.GetNativeBoolean() ? 1 : 0);
      break;
    case DT_SMALLINT:
      WriteAssigned(source.GetNativeSmallInt());
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      WriteAssigned(source.GetNativeInteger());
      break;
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
      WriteAssigned(source.GetNativeLargeInt());
      break;
    case DT_FLOAT:
      WriteAssigned(source.GetNativeFloat());
      break;
    case DT_CHAR: {
      // Only ANSI to ANSI is copied without conversion.
      if (CharacterSet() != csAnsi || source.CharacterSet() != csAnsi) return false;
      // The buffer is grown first: text the source holds in this same row
      // would move with it.
      TQLXMemoryStream& buffer = DataForWrite();
      Int32 count = 0;
      const char* text = source.GetNativeStringBuffer(count);
      if (text == nullptr) return false;
      if (IsFixed()) {
        // Fixed text is cut or blank-padded to the declared length, with no truncation error.
        StoreText<char>({text, static_cast<std::size_t>(count)});
      } else {
        StoreVarAnsi(buffer, text, count);
      }
      // Only now: a truncation error leaves the value as it was.
      buffer.Memory()[Column().RowOffset()] = 1;
      break;
    }
    default:
      // DECIMAL, BYTE and BLOB values end up here and take the generic path.
      return false;
  }
  MarkAssignedAlone();
  return true;
}

TQLXStaticRowValue::TDirectForm TQLXStaticRowValue::DirectForm(const TQLXRowValue& value) {
  // The exact type is required, so a derived class with its own behaviour never gets a direct
  // write. AssignInteger and AssignVarAnsi check none of these conditions themselves; they rely on
  // the answer given here.
  if (typeid(value) != typeid(TQLXStaticRowValue) || value.Column().HasDependentColumns())
    return TDirectForm::None;
  const auto& stored = static_cast<const TQLXStaticRowValue&>(value);
  if (stored.DataType() == DT_INTEGER) return TDirectForm::Integer;
  if (stored.DataType() == DT_CHAR && stored.CharacterSet() == csAnsi && !stored.IsFixed())
    return TDirectForm::VarAnsi;
  return TDirectForm::None;
}

void TQLXStaticRowValue::AssignInteger(Int32 value) {
  WriteAssigned(value);
  MarkAssignedAlone();
}

// Expects a target for which DirectForm answered VarAnsi. The text must stay valid if the row
// buffer grows.
void TQLXStaticRowValue::AssignVarAnsi(const char* text, Int32 count) {
  TQLXMemoryStream& buffer = DataForWrite();
  StoreVarAnsi(buffer, text, count);
  // Only now: a truncation error leaves the value as it was.
  buffer.Memory()[Column().RowOffset()] = 1;
  MarkAssignedAlone();
}

void TQLXStaticRowValue::StoreVarAnsi(TQLXMemoryStream& buffer, const char* text, Int32 count) {
  // StoreText's variable-length case, written in place: DataForWrite made
  // the buffer hold the whole column, count and characters included.
  const Int32 length = std::max(Column().Length(), 0);
  // Blanks beyond the declared length are dropped silently.
  if (Values().TruncationCheck() && LengthWithoutTrailingBlanks(text, count) > length) {
    RaiseTruncationError(MessageText(std::string_view(text, static_cast<std::size_t>(count)),
                                     CodePage()),
                         true);
  }
  const Int32 kept = std::min(count, length);
  UInt8* area = buffer.Memory() + Column().RowOffset();
  const UInt16 stored = static_cast<UInt16>(kept);
  // The count can lie at an odd address, so it is copied bytewise.
  std::memcpy(area + 1, &stored, COUNT_SIZE);
  // The source may be another column of this same row.
  if (kept > 0) std::memmove(area + 1 + COUNT_SIZE, text, static_cast<std::size_t>(kept));
  // Leaves the stream position just behind the text, where StoreText's stream writes would leave
  // it.
  buffer.SetPosition(Column().RowOffset() + 1 + COUNT_SIZE + kept);
}

void TQLXStaticRowValue::StoreInteger(Int32 value) {
  // Dependent columns take their marks from every write of this one.
  if (DataType() != DT_INTEGER || Column().HasDependentColumns()) {
    SetAsInteger(value);
    return;
  }
  // Must be read before WriteAssigned, which sets the flag to present.
  const bool wasNull = GetNullFlag();
  WriteAssigned(value);
  // The generic path marks once for the datum, and once more for the null
  // flag when it was set.
  if (wasNull) {
    MarkAssignedAlone();
  } else {
    MarkModifiedAlone();
  }
}

void TQLXStaticRowValue::StoreNull() {
  // The datum width of the types whose empty value is all zero bytes.
  std::size_t width = 0;
  switch (DataType()) {
    case DT_BOOLEAN:
      width = sizeof(UInt8);
      break;
    case DT_SMALLINT:
      width = sizeof(Int16);
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      width = sizeof(Int32);
      break;
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
    case DT_DECIMAL:
      width = sizeof(Int64);
      break;
    case DT_FLOAT:
      width = sizeof(double);
      break;
    default:
      break;
  }
  // Dependent columns take their marks from every write of this one.
  if (width == 0 || Column().HasDependentColumns()) {
    SetNull(true);
    return;
  }
  // A value that is already NULL is neither written nor marked.
  if (GetNullFlag()) return;
  UInt8* area = DataForWrite().Memory() + Column().RowOffset();
  // Clears flag and datum in one step: for an INTEGER that is 1 + 4 = 5 bytes, and a zero flag
  // means NULL.
  std::memset(area, 0, 1 + width);
  // The generic path marks once for the emptied datum and once for the flag.
  MarkAssignedAlone();
}

// On false nothing was copied, and the caller has to assign in the ordinary way.
bool TQLXStaticRowValue::AssignSameForm(TQLXValue& target, const TQLXValue& source) {
  return SameForm(target, source) && CopySameForm(static_cast<TQLXStaticRowValue&>(target),
                                                  static_cast<const TQLXStaticRowValue&>(source));
}

bool TQLXStaticRowValue::SameForm(const TQLXValue& target, const TQLXValue& source) {
  // The static casts below need exactly this class, and a derived value might not keep its data in
  // the image.
  if (typeid(target) != typeid(TQLXStaticRowValue) || typeid(source) != typeid(TQLXStaticRowValue))
    return false;
  const auto& to = static_cast<const TQLXStaticRowValue&>(target);
  const auto& from = static_cast<const TQLXStaticRowValue&>(source);
  // The answer rests on column definitions and character sets, not on row content. Equal forms
  // give the same bytes the same meaning in both rows, which the copying methods below take for
  // granted without testing it.
  const TQLXColumn& a = to.Column();
  const TQLXColumn& b = from.Column();
  // A BLOB's data lives outside the image.
  return a.DataType() != DT_BLOB && !a.Computed() && !b.Computed() &&
         a.DataType() == b.DataType() && a.SubType() == b.SubType() && a.Length() == b.Length() &&
         a.Size() == b.Size() && a.Scale() == b.Scale() &&
         to.CharacterSet() == from.CharacterSet();
}

bool TQLXStaticRowValue::CopySameForm(TQLXStaticRowValue& to, const TQLXStaticRowValue& from) {
  // A text value keeps a stream beside its image, which means something
  // only while loaded.
  if (to.blobLoaded_ || from.blobLoaded_) return false;
  const UInt8* area = from.Area();
  if (area == nullptr) return false;
  TQLXMemoryStream& buffer = to.DataForWrite();
  // The whole area is copied, flag included, so a NULL source makes the target NULL without a case
  // of its own.
  std::memcpy(buffer.Memory() + to.Column().RowOffset(), area,
              static_cast<std::size_t>(to.Column().GetRowWidth()));
  // The full mark, because this path also serves targets that computed columns depend on.
  to.SetModified(true);
  return true;
}

namespace {

// Each value's column right after the one before's, all in one row.
template <class TValue>
bool EndToEnd(std::span<TValue* const> values) {
  // A column at offset 17 with width 5 must be followed by one at 22. A list with a single value
  // passes without a comparison.
  for (std::size_t k = 1; k < values.size(); ++k) {
    const TQLXColumn& before = values[k - 1]->Column();
    if (&values[k]->Values() != &values[0]->Values() ||
        values[k]->Column().RowOffset() != before.RowOffset() + before.GetRowWidth())
      return false;
  }
  return true;
}

// As many targets as sources, in two rows, the targets end to end and none
// of them read by a computed column when marked (the marks would then wait
// for the bytes they read).
bool TargetsAdjoin(std::span<TQLXStaticRowValue* const> to,
                   std::span<const TQLXStaticRowValue* const> from) {
  // The test for an empty list comes first, because the row comparison reads element 0. Two
  // separate rows also mean that source and target bytes do not overlap in the copy.
  if (to.empty() || to.size() != from.size() || &to[0]->Values() == &from[0]->Values())
    return false;
  for (const TQLXStaticRowValue* value : to)
    if (value->Column().HasDependentColumns()) return false;
  return EndToEnd(to);
}

}  // namespace

// Sources must lie end to end as well, which lets CopySameFormRun move all columns in one copy.
// Each pair must also satisfy SameForm, which is not tested here.
bool TQLXStaticRowValue::Adjoining(std::span<TQLXStaticRowValue* const> to,
                                   std::span<const TQLXStaticRowValue* const> from) {
  return TargetsAdjoin(to, from) && EndToEnd(from);
}

bool TQLXStaticRowValue::CopySameFormRun(std::span<TQLXStaticRowValue* const> to,
                                         std::span<const TQLXStaticRowValue* const> from) {
  // All checks come before the first write, so a false result leaves the targets as they were.
  for (std::size_t k = 0; k < to.size(); ++k)
    if (to[k]->blobLoaded_ || from[k]->blobLoaded_) return false;
  const std::span<const UInt8> image = from.front()->Values().Image();
  const TQLXColumn& last = from.back()->Column();
  const Int64 offset = from.front()->Column().RowOffset();
  // Computed in 64 bits so that a large offset plus width cannot overflow. Columns at 17 with
  // width 5 and at 22 with width 23 span bytes 17 to 44, which is 28 bytes.
  const Int64 end = static_cast<Int64>(last.RowOffset()) + last.GetRowWidth();
  if (image.data() == nullptr || offset < 0 || end > static_cast<Int64>(image.size())) return false;
  // The last column's write grows the buffer as far as each one's would
  // have, and leaves it where the last of them would.
  TQLXMemoryStream& buffer = to.back()->DataForWrite();
  std::memcpy(buffer.Memory() + to.front()->Column().RowOffset(), image.data() + offset,
              static_cast<std::size_t>(end - offset));
  // Adjoining let no target have a computed column depend on it.
  for (TQLXStaticRowValue* value : to) value->MarkModifiedAlone();
  return true;
}

// Weaker than Adjoining: the sources need only share one row and may lie there in any order, with
// gaps between them.
bool TQLXStaticRowValue::Gathers(std::span<TQLXStaticRowValue* const> to,
                                 std::span<const TQLXStaticRowValue* const> from) {
  if (!TargetsAdjoin(to, from)) return false;
  for (const TQLXStaticRowValue* value : from)
    if (&value->Values() != &from[0]->Values()) return false;
  return true;
}

bool TQLXStaticRowValue::CopySameFormGather(std::span<TQLXStaticRowValue* const> to,
                                            std::span<const TQLXStaticRowValue* const> from) {
  const std::span<const UInt8> image = from.front()->Values().Image();
  if (image.data() == nullptr) return false;
  // Every source is checked against the image before anything is written, so the copy is done for
  // all columns or for none.
  for (std::size_t k = 0; k < to.size(); ++k) {
    if (to[k]->blobLoaded_ || from[k]->blobLoaded_) return false;
    const TQLXColumn& column = from[k]->Column();
    if (column.RowOffset() < 0 ||
        static_cast<Int64>(column.RowOffset()) + column.GetRowWidth() >
            static_cast<Int64>(image.size()))
      return false;
  }
  // As in CopySameFormRun, the last target's write grows the buffer for all.
  TQLXMemoryStream& buffer = to.back()->DataForWrite();
  UInt8* into = buffer.Memory() + to.front()->Column().RowOffset();
  for (std::size_t k = 0; k < to.size(); ++k) {
    const TQLXColumn& column = from[k]->Column();
    const auto width = static_cast<std::size_t>(column.GetRowWidth());
    std::memcpy(into, image.data() + column.RowOffset(), width);
    // Sources at offsets 40 and 17 with widths 5 and 9 land side by side as 5 and then 9 bytes.
    // This works because the targets adjoin and each has the width of its source.
    into += width;
  }
  // Gathers let no target have a computed column depend on it.
  for (TQLXStaticRowValue* value : to) value->MarkModifiedAlone();
  return true;
}

Int64 TQLXStaticRowValue::GetMemorySize() const {
  Int64 size = TQLXValue::GetMemorySize() +
               static_cast<Int64>(sizeof(TQLXStaticRowValue) - sizeof(TQLXValue));
  // The stream counts with its capacity, the memory it holds, not with the bytes in use.
  if (blobStream_) size += static_cast<Int64>(sizeof(*blobStream_)) + blobStream_->Capacity();
  return size;
}

// ---------------------------------------------------------------------------
// TQLXStaticRowValue: native reads

void TQLXStaticRowValue::GetNativeString(std::string& text) const {
  GetNativeAnsiString(text);
}

void TQLXStaticRowValue::GetNativeAnsiString(std::string& text) const {
  const UInt8* data;
  Int32 count;
  // For a type without text the caller's string is left unchanged.
  if (!TextData(data, count)) return;
  if (CharacterSet() == csUnicode) {
    const char16_t* units = WideUnits(data, count);
    // Unicode text passes through the code page here; GetNativeWideString copies the units
    // unconverted.
    text =
        units == nullptr ? std::string() : WideToAnsiText({units, std::size_t(count)}, CodePage());
  } else if (count > 0) {
    text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
  } else {
    text.clear();
  }
}

void TQLXStaticRowValue::GetNativeWideString(std::u16string& text) const {
  const UInt8* data;
  Int32 count;
  if (!TextData(data, count)) return;
  if (count <= 0) {
    text.clear();
  } else if (CharacterSet() == csUnicode) {
    text.resize(static_cast<std::size_t>(count));
    std::memcpy(text.data(), data, static_cast<std::size_t>(count) * 2);
  } else {
    text = AnsiToWideText(std::string_view(reinterpret_cast<const char*>(data), count), CodePage());
  }
}

const char* TQLXStaticRowValue::GetNativeStringBuffer(Int32& count) const {
  const UInt8* data = nullptr;
  count = 0;
  // A Unicode row yields nullptr and count 0, since nothing is converted here. For CHAR the
  // pointer leads into the row image and is valid only until the buffer moves or changes.
  if (CharacterSet() == csAnsi) TextData(data, count);
  return reinterpret_cast<const char*>(data);
}

const char16_t* TQLXStaticRowValue::GetNativeWideBuffer(Int32& count) const {
  const UInt8* data = nullptr;
  count = 0;
  if (CharacterSet() != csUnicode) return nullptr;
  TextData(data, count);
  const char16_t* units = WideUnits(data, count);
  // Keeps pointer and count consistent: empty text comes back as nullptr with 0.
  if (units == nullptr) count = 0;
  return units;
}

const UInt8* TQLXStaticRowValue::GetNativeBytesBuffer(Int32& count) const {
  count = 0;
  switch (DataType()) {
    case DT_CHAR: {
      const UInt8* data = ImageData(count);
      // Turns characters into bytes: 3 Unicode units become 6.
      count *= CharWidth();
      return data;
    }
    case DT_BYTE:
      return ImageData(count);
    case DT_BLOB:
      Self().LoadBlob();
      count = blobStream_->Size();
      return blobStream_->Memory();
    default:
      return nullptr;
  }
}

void TQLXStaticRowValue::GetNativeBytes(TQLXBytes& bytes) const {
  // The other types leave the caller's bytes unchanged, while an empty value clears them.
  if (!IsCharOrByte(DataType()) && DataType() != DT_BLOB) return;
  Int32 count = 0;
  const UInt8* data = GetNativeBytesBuffer(count);
  if (count > 0) {
    bytes.assign(data, data + count);
  } else {
    bytes.clear();
  }
}

bool TQLXStaticRowValue::GetNativeBoolean() const {
  // The native reads from here on ignore the null flag and give zero or false without an image;
  // GetPresentInteger is the one that tests it.
  return ReadData<UInt8>() != 0;
}
Int16 TQLXStaticRowValue::GetNativeSmallInt() const {
  return ReadData<Int16>();
}
Int32 TQLXStaticRowValue::GetNativeInteger() const {
  return ReadData<Int32>();
}
bool TQLXStaticRowValue::GetPresentInteger(Int32& value) const {
  if (DataType() != DT_INTEGER) return false;
  const UInt8* area = Area();
  // One lookup of the area serves both the null test and the read. On false the caller's variable
  // is untouched.
  if (area == nullptr || area[0] == 0) return false;
  value = ReadDataAt<Int32>(area);
  return true;
}
Int64 TQLXStaticRowValue::GetNativeLargeInt() const {
  return ReadData<Int64>();
}
Int64 TQLXStaticRowValue::GetNativeDecimal() const {
  // The stored number as it is, with no scale applied.
  return ReadData<Int64>();
}
double TQLXStaticRowValue::GetNativeFloat() const {
  return ReadData<double>();
}

// ---------------------------------------------------------------------------
// TQLXStaticRowValue: native writes

void TQLXStaticRowValue::SetNativeBoolean(bool value) {
  WriteData<UInt8>(value ? 1 : 0);
}
void TQLXStaticRowValue::SetNativeSmallInt(Int16 value) {
  WriteData(value);
}
void TQLXStaticRowValue::SetNativeInteger(Int32 value) {
  WriteData(value);
}
void TQLXStaticRowValue::SetNativeLargeInt(Int64 value) {
  WriteData(value);
}
void TQLXStaticRowValue::SetNativeDecimal(Int64 value) {
  WriteData(value);
}
void TQLXStaticRowValue::SetNativeFloat(double value) {
  WriteData(value);
}

// Text is converted once into the row's own form, so a Unicode row never
// passes its text through a code page.
void TQLXStaticRowValue::SetNativeString(std::string_view text) {
  if (CharacterSet() == csUnicode) {
    const std::u16string wide = AnsiToWideText(text, CodePage());
    StoreText<char16_t>(wide);
  } else {
    StoreText<char>(text);
  }
}

void TQLXStaticRowValue::SetNativeAnsiString(std::string_view text) {
  SetNativeString(text);
}

void TQLXStaticRowValue::SetNativeWideString(std::u16string_view text) {
  if (CharacterSet() == csUnicode) {
    StoreText<char16_t>(text);
  } else {
    const std::string ansi = WideToAnsiText(text, CodePage());
    StoreText<char>(ansi);
  }
}

template <typename Char>
void TQLXStaticRowValue::StoreText(std::basic_string_view<Char> text) {
  const Int32 count = static_cast<Int32>(text.size());
  const Int32 length = std::max(Column().Length(), 0);
  switch (DataType()) {
    case DT_CHAR: {
      if (IsFixed()) {
        // In a column of length 5, "AB" is stored with three blanks and "ABCDEFG" becomes "ABCDE",
        // without an error.
        WriteUnits(DataForWrite(), text.data(), std::min(count, length), length);
        break;
      }
      // Blanks beyond the declared length are dropped silently.
      if (Values().TruncationCheck() && LengthWithoutTrailingBlanks(text.data(), count) > length) {
        RaiseTruncationError(MessageText(text, CodePage()), true);
      }
      const Int32 kept = std::min(count, length);
      TQLXMemoryStream& buffer = DataForWrite();
      // DataForWrite left the position behind the flag byte, which is where the count belongs.
      buffer.WriteWord(static_cast<UInt16>(kept));
      WriteUnits(buffer, text.data(), kept, 0);
      break;
    }
    case DT_BLOB: {
      if (SubType() != ST_CLOB) return;
      // The value must count as loaded before it is replaced; otherwise a later access would load
      // the stored data over the new text.
      LoadBlob();
      TQLXMemoryStream& blob = *blobStream_;
      {
        TQLXStreamPositionGuard guard(blob);
        blob.SetSize(0);
        blob.SetPosition(0);
        WriteUnits(blob, text.data(), count, 0);
      }
      // Keeps the size in the image in step with the stream, counted in bytes rather than
      // characters.
      SetBlobSize(blob.Size());
      break;
    }
    default:
      return;
  }
  SetModified(true);
}

void TQLXStaticRowValue::SetNativeBytes(const TQLXBytes& bytes) {
  const Int32 byteCount = BytesLength(bytes);
  const Int32 length = std::max(Column().Length(), 0);
  const bool check = Values().TruncationCheck();
  switch (DataType()) {
    case DT_CHAR: {
      const Int32 width = CharWidth();
      if (IsFixed()) {
        DataForWrite().WriteFixedBytes(bytes, length * width);
        break;
      }
      // A trailing odd byte is dropped in a Unicode row: 5 bytes give 2 units.
      Int32 count = byteCount / width;
      if (count > length) {
        // Bytes get no allowance for trailing blanks, unlike text: with the check on, any excess
        // raises.
        if (check) RaiseTruncationError(BytesToHexText(bytes), true);
        count = length;
      }
      TQLXMemoryStream& buffer = DataForWrite();
      buffer.WriteWord(static_cast<UInt16>(count));
      if (count > 0) buffer.Write(bytes.data(), count * width);
      break;
    }
    case DT_BYTE: {
      if (IsFixed()) {
        DataForWrite().WriteFixedBytes(bytes, length);
        break;
      }
      Int32 count = byteCount;
      if (count > length) {
        if (check) RaiseTruncationError(BytesToHexText(bytes), true);
        count = length;
      }
      TQLXMemoryStream& buffer = DataForWrite();
      buffer.WriteWord(static_cast<UInt16>(count));
      if (count > 0) buffer.Write(bytes.data(), count);
      break;
    }
    case DT_BLOB: {
      LoadBlob();
      TQLXMemoryStream& blob = *blobStream_;
      {
        TQLXStreamPositionGuard guard(blob);
        // Resizing outside of loading already marks the value and makes it non-NULL, so empty
        // input yields an empty BLOB, not NULL.
        blob.SetSize(byteCount);
        blob.SetPosition(0);
        if (byteCount > 0) blob.Write(bytes.data(), byteCount);
      }
      SetBlobSize(blob.Size());
      break;
    }
    default:
      return;
  }
  SetModified(true);
}

void TQLXStaticRowValue::SetNativeBlob(TQLXMemoryStream* source, Int32 count) {
  if (DataType() != DT_BLOB) return;
  LoadBlob();
  // A negative count is taken as 0 and empties the BLOB.
  blobStream_->SetSize(std::max(count, 0));
  if (source != nullptr && count > 0) blobStream_->LoadFromStream(*source, count);
  SetModified(true);
}

// ---------------------------------------------------------------------------
// TQLXStaticRowValue: BLOB handling

TQLXMemoryStream& TQLXStaticRowValue::GetBlobStream() {
  if (!blobStream_) {
    throw EQLXRuntimeError(FormatText("The column %s has no BLOB stream", {Column().GetName()}));
  }
  LoadBlob();
  return *blobStream_;
}

Int32 TQLXStaticRowValue::GetBlobBlock() const {
  // The BLOB's area holds the flag at byte 0, the block number at bytes 1 to 4 and the size at
  // bytes 5 to 8.
  return DataType() == DT_BLOB ? ReadData<Int32>() : 0;
}

void TQLXStaticRowValue::SetBlobBlock(Int32 block) {
  // Neither this nor SetBlobSize marks the value: they record where the data is stored, not a
  // change of the data.
  if (DataType() == DT_BLOB) DataForWrite().WriteInteger(block);
}

Int32 TQLXStaticRowValue::GetBlobSize() const {
  if (DataType() != DT_BLOB) return 0;
  const UInt8* area = Area();
  if (area == nullptr) return 0;
  Int32 size = 0;
  std::memcpy(&size, area + 5, sizeof(size));
  return size;
}

void TQLXStaticRowValue::SetBlobSize(Int32 size) {
  if (DataType() != DT_BLOB) return;
  TQLXMemoryStream& buffer = DataForWrite();
  buffer.SetPosition(Column().RowOffset() + 5);
  buffer.WriteInteger(size);
}

void TQLXStaticRowValue::LoadBlob() {
  // A loaded stream is left alone, which protects changes the client has made in it.
  if (blobLoaded_ || !blobStream_) return;
  TQLXStaticRowValueBlobMemoryStream& blob = *blobStream_;
  {
    TQLXBlobStreamLoading loading(blob);
    blob.SetSize(0);
    blob.SetPosition(0);
    if (IsCharOrByte(DataType())) {
      if (!GetNullFlag()) {
        Int32 count = 0;
        // For CHAR and BYTE this reads the image and does not come back to LoadBlob.
        const UInt8* data = GetNativeBytesBuffer(count);
        if (count > 0) blob.Write(data, count);
      }
    } else {
      const Int32 block = GetBlobBlock();
      const Int32 size = GetBlobSize();
      // The stream starts empty: the stored size comes from the row image,
      // and a damaged one must not decide an allocation. The BLOB storage
      // knows, and checks, how many bytes the value really holds.
      if (!GetNullFlag() && block > 0 && size > 0) {
        Values().ReadBlob(block, blob, Column().Compression() > 0);
      }
    }
  }
  // Set only after the read succeeded: if ReadBlob raises, the value stays unloaded and the next
  // access tries again.
  blobLoaded_ = true;
  Values().NoteValueState();
  blob.SetPosition(0);
}

void TQLXStaticRowValue::SaveBlob(void* context) {
  // Data that was never loaded cannot have changed, so its stored block stays as it is.
  if (!blobLoaded_ || !Modified() || DataType() != DT_BLOB) return;
  Int32 block = GetBlobBlock();
  Int32 size = 0;
  // Block and size are passed by reference, and what the storage returns in them is then recorded
  // in the image.
  Values().WriteBlob(context, block, size, Column().Compression(), *blobStream_);
  SetBlobBlock(block);
  SetBlobSize(size);
}

void TQLXStaticRowValue::UnloadBlob() {
  // Modified data is kept, since dropping it would lose the change. Columns without a positive ID
  // keep their data too.
  if (!blobStream_ || Column().ID() <= 0 || !blobLoaded_ || Modified()) return;
  DropBlob();
}

void TQLXStaticRowValue::SetBlobLoaded(bool value) {
  if (value) Values().NoteValueState();
  blobLoaded_ = value;
}

void TQLXStaticRowValue::DropBlob() {
  blobLoaded_ = false;
  // The inherited size change marks nothing. An empty stream has nothing
  // to drop.
  if (blobStream_ && blobStream_->Size() != 0) blobStream_->TQLXMemoryStream::SetSize(0);
}

void TQLXStaticRowValue::SetBlobOwner(Int32 stamp) {
  if (DataType() == DT_BLOB) blobOwner_ = stamp;
}

void TQLXStaticRowValue::ResetState() {
  // Unlike UnloadBlob, this drops the stream's data even when it was modified.
  TQLXRowValue::ResetState();
  DropBlob();
}

}  // namespace qlx
