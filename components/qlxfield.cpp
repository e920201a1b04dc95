// Fields: a field reads its dataset's native field data into an engine value
// typed like its column and hands it to the program as a variant; writes go
// the other way. The value and its byte buffer are made once, at open, so
// reading a field allocates nothing beyond what the variant itself holds.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qlxcompbase.h"
#include "qlxcontained.h"
#include "qlxtype.h"
#include "qlxvalue.h"

namespace quillbase {

// Working storage that Bind creates and Unbind drops. Load, the typed getters and SetValue all
// share the one byte buffer, so each read or write overwrites what the previous one left there.
struct TQLXField::Scratch {
  std::unique_ptr<qlx::TQLXContainedValue> value;
  std::vector<std::uint8_t> bytes;
};

namespace {

// Types listed here bypass the scratch buffer: Value, SetValue and AsString move their content
// through a blob stream instead.
bool IsBlobType(TQLXFieldType type) {
  using enum TQLXFieldType;
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftTypedBinary ||
         type == ftWideMemo;
}

// Decides in DisplayText whether a display format applies; a format set on a field of another type
// is ignored.
bool IsNumberType(TQLXFieldType type) {
  using enum TQLXFieldType;
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftFloat ||
         type == ftCurrency || type == ftBCD || type == ftLargeint || type == ftAutoInc;
}

// "0.00", "#,##0.0", "$#,##0.00": places after the point; a comma groups
// thousands; text before the first and after the last digit placeholder is
// kept as it stands, the minus sign going before all of it.
std::string FormatNumber(double number, const std::string& format) {
  // The format splits into prefix, body and suffix. For "$#,##0.00" and -1234.5 the prefix is "$",
  // the body "#,##0.00" and the suffix empty; two places give "-1234.50", grouping turns the
  // digits into "1,234.50", and the result is "-$1,234.50".
  const std::size_t first = format.find_first_of("#0,.");
  // A format without any placeholder is returned literally, so the number itself does not appear.
  if (first == std::string::npos) return format;
  const std::size_t last = format.find_last_of("#0");
  const std::string prefix = format.substr(0, first);
  const std::string suffix =
      last == std::string::npos || last < first ? std::string() : format.substr(last + 1);
  const std::string body = format.substr(first, format.size() - first - suffix.size());
  const std::size_t point = body.find('.');
  int places = 0;
  // Counting stops at the first character that is neither '0' nor '#', and both count as a fixed
  // place: "0.##" prints two decimals just as "0.00" does.
  if (point != std::string::npos)
    for (std::size_t i = point + 1; i < body.size() && (body[i] == '0' || body[i] == '#'); ++i)
      ++places;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, number);
  const std::string plain = text;
  const bool negative = !plain.empty() && plain[0] == '-';
  // The sign is taken off before grouping, so that it neither counts as a digit nor ends up behind
  // the prefix.
  std::string digits = plain.substr(negative ? 1 : 0);
  if (body.find(',') != std::string::npos) {
    std::size_t end = digits.find('.');
    if (end == std::string::npos) end = digits.size();
    std::string grouped;
    for (std::size_t i = 0; i < end; ++i) {
      // A comma goes in wherever a multiple of three integer digits remains. With "1234" the end
      // is 4, so i = 1 leaves three digits and gives "1,234"; the test on i keeps "123" from
      // starting with a comma.
      if (i > 0 && (end - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    digits = grouped + digits.substr(end);
  }
  return (negative ? "-" : "") + prefix + digits + suffix;
}

// Copying with memcpy avoids alignment and aliasing trouble when a number is read out of a byte
// buffer. T must be trivially copyable and the buffer must hold at least sizeof(T) bytes.
template <typename T>
T ReadAs(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Widens a native integer to 64 bits, keeping its sign. The kind is the numeric value of the
// field's Native enum, so cases 1 and 2 must stay in step with Int16 and Int32 there; any other
// value reads eight bytes.
std::int64_t NativeInteger(const std::uint8_t* bytes, std::uint8_t kind) {
  switch (kind) {
    case 1: return ReadAs<std::int16_t>(bytes);
    case 2: return ReadAs<std::int32_t>(bytes);
    default: return ReadAs<std::int64_t>(bytes);
  }
}

}  // namespace

// Records the description only. The engine value and the buffer come with Bind, and until then
// reads and writes raise the "has no dataset" error.
TQLXField::TQLXField(std::string fieldName, TQLXFieldKind kind, TQLXFieldType dataType,
                     std::int32_t size)
    : fieldName_(std::move(fieldName)), kind_(kind), dataType_(dataType), size_(size) {}

// Defined here because the unique_ptr to Scratch needs the complete type to delete it.
TQLXField::~TQLXField() = default;

bool TQLXField::IsBlob() const { return IsBlobType(dataType_); }

std::int32_t TQLXField::DataSize() const { return dataSize_; }

// The field name stands in when no label is set, so error messages built from this still name the
// field.
const std::string& TQLXField::DisplayName() const {
  return displayLabel_.empty() ? fieldName_ : displayLabel_;
}

void TQLXField::SetDisplayLabel(const std::string& value) {
  displayLabel_ = value;
  // Only an open dataset is told about the new label; a closed one has no layout event raised for
  // it.
  if (dataSet_ != nullptr && dataSet_->Active())
    dataSet_->DataEvent(TQLXDataEvent::deLayoutChange);
}

void TQLXField::SetLookup(TQLXDataSet* lookupDataSet, const std::string& keyFields,
                          const std::string& lookupKeyFields,
                          const std::string& lookupResultField) {
  // Checked before the first assignment, so a refusal leaves the previous lookup settings whole.
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  lookupDataSet_ = lookupDataSet;
  keyFields_ = keyFields;
  lookupKeyFields_ = lookupKeyFields;
  lookupResultField_ = lookupResultField;
}

// Ties the field to a dataset and settles how its data is read: it chooses the engine type, sizes
// the buffer and picks a native shortcut where there is one. A null def is accepted and gives
// field number 0 with a type derived from the field itself.
void TQLXField::Bind(TQLXBaseDataSet& dataSet, const TQLXFieldDef* def,
                     TQLXCharacterSet characterSet) {
  dataSet_ = &dataSet;
  fieldNo_ = def != nullptr ? def->FieldNo : 0;
  const qlx::Int32 engineSet =
      characterSet == TQLXCharacterSet::csUnicode ? qlx::csUnicode : qlx::csAnsi;
  qlx::Int32 type = FieldTypeToEngineType(dataType_);
  qlx::Int32 subType = FieldTypeToEngineSubType(dataType_);
  qlx::Int32 length = size_;
  // For ftBCD the size doubles as the scale: a size of 4 means four decimal places. Other types
  // get scale 0 here.
  qlx::Int32 scale = dataType_ == TQLXFieldType::ftBCD ? size_ : 0;
  // What the definition says about the engine type replaces all four derived values together, so
  // type and length never come from different sources. An EngineType of 0 keeps the derived ones.
  if (def != nullptr && def->EngineType != 0) {
    type = def->EngineType;
    subType = def->EngineSubType;
    length = def->EngineLength;
    scale = def->EngineScale;
  }
  scratch_ = std::make_unique<Scratch>();
  scratch_->value = qlx::TQLXContainedValue::Create(engineSet);
  scratch_->value->SetDataType(type);
  scratch_->value->SetSubType(subType);
  scratch_->value->SetLength(length);
  scratch_->value->SetScale(scale);
  dataSize_ = qlx::FieldDataSize(engineSet, type, subType, length, true);
  // Reset first because a field can be bound again with another type. Types not matched below stay
  // None and are read through the engine value; character data counts as native text only in the
  // ANSI set.
  native_ = Native::None;
  if (type == qlx::DT_SMALLINT) native_ = Native::Int16;
  else if (type == qlx::DT_INTEGER) native_ = Native::Int32;
  else if (type == qlx::DT_BIGINT) native_ = Native::Int64;
  else if (type == qlx::DT_FLOAT) native_ = Native::Float;
  else if (type == qlx::DT_CHAR && engineSet == qlx::csAnsi) native_ = Native::AnsiText;
  // Room for the largest form a value of the type can take.
  scratch_->bytes.assign(static_cast<std::size_t>(std::max(dataSize_, 32)), 0);
}

// Both members go together. The getters rely on this: with no scratch there is no dataset either,
// so GetData raises its error before a null buffer could be read.
void TQLXField::Unbind() {
  dataSet_ = nullptr;
  scratch_.reset();
}

// Reads the current record's data into the shared buffer and then into the engine value. Returns
// null when the field is null; otherwise the result stays owned by the field and is good until the
// next read, write or Unbind.
const TQLXField::Scratch* TQLXField::Load() const {
  if (dataSet_ == nullptr || !scratch_) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  if (!dataSet_->GetFieldData(const_cast<TQLXField&>(*this), scratch_->bytes.data())) return nullptr;
  scratch_->value->SetFieldData(scratch_->bytes.data(), true);
  return scratch_.get();
}

// Returns false when the field is null. A null buffer asks just that question, as IsNull does; any
// other buffer must have room for the field's native data.
bool TQLXField::GetData(void* buffer) const {
  if (dataSet_ == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return dataSet_->GetFieldData(const_cast<TQLXField&>(*this), buffer);
}

// A null pointer stores a null, which is how SetValue clears a field that is not a blob.
void TQLXField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  dataSet_->SetFieldData(*this, buffer);
}

// Takes one of three routes: a stream for blobs, the raw bytes for native kinds, and the engine
// value for the rest. Each gives TQLXNull for a null field.
TQLXVariant TQLXField::Value() const {
  if (IsBlob()) {
    if (!GetData(nullptr)) return TQLXNull{};
    std::unique_ptr<TQLXBlobStream> stream =
        dataSet_->CreateBlobStream(const_cast<TQLXField&>(*this), TQLXBlobStreamMode::bmRead);
    // Seeking to the end yields the size, and the second seek returns to the start; without it the
    // read would begin behind the data.
    const std::int64_t size = stream->Seek(0, 2);
    stream->Seek(0, 0);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (size > 0) stream->Read(data.data(), static_cast<std::int32_t>(size));
    if (dataType_ == TQLXFieldType::ftWideMemo) {
      // Two bytes make one UTF-16 unit, and the division rounds down: 7 bytes give 3 units and the
      // last byte is left out.
      std::u16string wide(data.size() / 2, u'\0');
      std::memcpy(wide.data(), data.data(), wide.size() * 2);
      return wide;
    }
    return data;
  }
  // The native kinds skip the engine value and its conversion. NativeInteger gets what is left
  // after Float and AnsiText, which can only be the three integer kinds.
  if (native_ != Native::None) {
    const std::uint8_t* bytes = scratch_ ? scratch_->bytes.data() : nullptr;
    if (!GetData(const_cast<std::uint8_t*>(bytes))) return TQLXNull{};
    switch (native_) {
      case Native::Float: return ReadAs<double>(bytes);
      case Native::AnsiText:
        // The length is bounded by dataSize_, so text that fills the field to its last byte needs
        // no terminator.
        return std::string(reinterpret_cast<const char*>(bytes),
                           strnlen(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(dataSize_)));
      default: return NativeInteger(bytes, static_cast<std::uint8_t>(native_));
    }
  }
  const Scratch* loaded = Load();
  if (loaded == nullptr) return TQLXNull{};
  return FromEngineVariant(loaded->value->GetAsVariant());
}

// An unset variant and an explicit TQLXNull are both stored as null. Other values are converted to
// the column's type by the engine before the dataset sees them.
void TQLXField::SetValue(const TQLXVariant& value) {
  const bool null =
      std::holds_alternative<std::monostate>(value) || std::holds_alternative<TQLXNull>(value);
  if (IsBlob()) {
    std::unique_ptr<TQLXBlobStream> stream =
        dataSet_ != nullptr ? dataSet_->CreateBlobStream(*this, TQLXBlobStreamMode::bmWrite)
                            : nullptr;
    if (!stream) DatabaseError("Field '" + DisplayName() + "' has no dataset");
    // For a null the stream has been opened for writing but gets no bytes, so clearing a blob
    // rests on that opening alone.
    if (null) return;
    if (const auto* text = std::get_if<std::string>(&value)) {
      stream->Write(text->data(), static_cast<std::int32_t>(text->size()));
    } else if (const auto* wide = std::get_if<std::u16string>(&value)) {
      // Write counts bytes, not characters, hence the doubling for two-byte units.
      stream->Write(wide->data(), static_cast<std::int32_t>(wide->size() * 2));
    } else {
      DatabaseError("Invalid value for field '" + DisplayName() + "'");
    }
    return;
  }
  if (null) {
    SetData(nullptr);
    return;
  }
  if (!scratch_) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  try {
    // The conversion comes before SetData, so a value the engine rejects raises an error and
    // leaves the record as it was.
    scratch_->value->SetAsVariant(ToEngineVariant(value));
  } catch (const std::exception& failure) {
    throw MakeError(failure);
  }
  scratch_->value->GetFieldData(scratch_->bytes.data(), true);
  SetData(scratch_->bytes.data());
}

// The scope keeps the dataset in dsOldValue while Value runs, so the ordinary reading code serves
// here too. The result is built before the scope ends and the state goes back.
TQLXVariant TQLXField::OldValue() const {
  if (dataSet_ == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  TQLXBaseDataSet::StateScope scope(*dataSet_, TQLXDataSetState::dsOldValue, nullptr);
  return Value();
}

bool TQLXField::IsNull() const { return !GetData(nullptr); }

void TQLXField::Clear() { SetValue(TQLXNull{}); }

// A null field gives an empty string, the same as empty text; IsNull tells the two apart.
std::string TQLXField::AsString() const {
  if (IsBlob()) {
    TQLXVariant value = Value();
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    return "";
  }
  if (native_ == Native::AnsiText) {
    const std::uint8_t* bytes = scratch_ ? scratch_->bytes.data() : nullptr;
    if (!GetData(const_cast<std::uint8_t*>(bytes))) return "";
    return std::string(reinterpret_cast<const char*>(bytes),
                       strnlen(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(dataSize_)));
  }
  const Scratch* loaded = Load();
  if (loaded == nullptr) return "";
  try {
    return loaded->value->GetAsString();
  } catch (const std::exception& failure) {
    throw MakeError(failure);
  }
}

// Null reads as 0. Integer columns are taken straight from their bytes, while other types go
// through the engine's conversion, whose failure is raised as a component error.
std::int64_t TQLXField::AsInteger() const {
  if (native_ == Native::Int16 || native_ == Native::Int32 || native_ == Native::Int64) {
    const std::uint8_t* bytes = scratch_ ? scratch_->bytes.data() : nullptr;
    if (!GetData(const_cast<std::uint8_t*>(bytes))) return 0;
    return NativeInteger(bytes, static_cast<std::uint8_t>(native_));
  }
  const Scratch* loaded = Load();
  if (loaded == nullptr) return 0;
  try {
    return loaded->value->GetAsLargeInt();
  } catch (const std::exception& failure) {
    throw MakeError(failure);
  }
}

// Only a native float is read directly; integers and BCD are converted by the engine. Null reads
// as 0.
double TQLXField::AsFloat() const {
  if (native_ == Native::Float) {
    const std::uint8_t* bytes = scratch_ ? scratch_->bytes.data() : nullptr;
    if (!GetData(const_cast<std::uint8_t*>(bytes))) return 0;
    return ReadAs<double>(bytes);
  }
  const Scratch* loaded = Load();
  if (loaded == nullptr) return 0;
  try {
    return loaded->value->GetAsFloat();
  } catch (const std::exception& failure) {
    throw MakeError(failure);
  }
}

// There is no native shortcut for booleans, so the engine value does the conversion. Null reads as
// false.
bool TQLXField::AsBoolean() const {
  const Scratch* loaded = Load();
  if (loaded == nullptr) return false;
  try {
    return loaded->value->GetAsBoolean();
  } catch (const std::exception& failure) {
    throw MakeError(failure);
  }
}

std::string TQLXField::DisplayText() const {
  // Tested first because AsFloat gives 0 for a null, which a format such as "0.00" would show as a
  // real value.
  if (IsNull()) return "";
  if (!displayFormat_.empty() && IsNumberType(dataType_))
    return FormatNumber(AsFloat(), displayFormat_);
  return AsString();
}

}  // namespace quillbase
