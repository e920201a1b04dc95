// Component errors, the conversion rules and the type maps.
#include "qlxcompbase.h"
#include "qlxerror.h"
#include "qlxparam.h"
#include "qlxstring.h"
#include "qlxtype.h"
#include "qlxvalue.h"
#include "qlxvariant.h"

namespace quillbase {

namespace {

// Turns engine exceptions into component errors and translates types, variants and parameters
// between the program and the engine. The three policies share one function and differ only in
// what they do with an abort. The type maps work in both directions but are not exact inverses,
// since several field types share one engine type. Around an execution, ParamsToEngineValues fills
// the engine's list and EngineValuesToParams reads the results back, both by position.
constexpr std::int32_t kForeignErrorCode = 9999;

enum class AbortRule { Silent, Quiet, Convert };

void RunConverted(AbortRule rule, const std::function<void()>& call) {
  try {
    call();
  } catch (const EQLXDatabaseError&) {
    // This clause and the next stand before the general one because the first match is taken: a
    // component error raised by a handler inside the call keeps its own type.
    throw;
  } catch (const EQLXSilentAbort&) {
    throw;
  } catch (const qlx::EQLXAbortException& abort) {
    // Quiet matches neither test and returns as if the call had finished; the caller is not told
    // and goes on.
    if (rule == AbortRule::Silent) throw EQLXSilentAbort();
    if (rule == AbortRule::Convert) throw MakeError(abort);
  } catch (const std::exception& failure) {
    throw MakeError(failure);
  }
}

}  // namespace

void DatabaseError(const std::string& message) { throw EQLXDatabaseError(message); }

EQLXError MakeError(const std::exception& failure) {
  // The real type behind the base reference decides, so an engine exception passed as
  // std::exception keeps its code, line and column. Other failures carry the same text as full and
  // as plain message.
  if (const auto* engine = dynamic_cast<const qlx::EQLXException*>(&failure))
    return EQLXError(engine->what(), engine->ErrorCode(), engine->ErrorMsg(), engine->ErrorLine(),
                     engine->ErrorColumn());
  return EQLXError(failure.what(), kForeignErrorCode, failure.what());
}

void SilentAbortPolicy(const std::function<void()>& call) { RunConverted(AbortRule::Silent, call); }
void QuietAbortPolicy(const std::function<void()>& call) { RunConverted(AbortRule::Quiet, call); }
void ConvertAllPolicy(const std::function<void()>& call) { RunConverted(AbortRule::Convert, call); }

bool NamesEqual(const std::string& a, const std::string& b) { return qlx::TextEquals(a, b); }

// ----- Type maps ------------------------------------------------------------------------

TQLXFieldType EngineTypeToFieldType(std::int32_t dataType, std::int32_t subType,
                                    TQLXCharacterSet characterSet) {
  using enum TQLXFieldType;
  // Indexed by the engine's type number, entries 0 to 14: 5 gives ftSmallint and 9 gives ftBCD.
  // The order must follow the engine's numbering, and a new engine type needs an entry before
  // DT_LAST grows.
  static constexpr TQLXFieldType kAnsi[] = {
      ftUnknown, ftString,  ftVarBytes, ftBlob, ftBoolean,  ftSmallint, ftInteger, ftLargeint,
      ftFloat,   ftBCD,     ftDate,     ftTime, ftDateTime, ftInteger,  ftLargeint};
  if (dataType <= 0 || dataType > qlx::DT_LAST) return ftUnknown;
  if (characterSet != TQLXCharacterSet::csAnsi && characterSet != TQLXCharacterSet::csUnicode)
    return ftUnknown;
  const bool unicode = characterSet == TQLXCharacterSet::csUnicode;
  TQLXFieldType type = kAnsi[dataType];
  switch (dataType) {
    case qlx::DT_CHAR:
      type = unicode ? ftWideString : ftString;
      if (subType == qlx::ST_FIXED) type = unicode ? ftFixedWideChar : ftFixedChar;
      // With csUnicode a GUID kept as characters stays ftWideString, as set above.
      if (subType == qlx::ST_GUID && !unicode) type = ftGuid;
      break;
    case qlx::DT_BYTE:
      if (subType == qlx::ST_FIXED) type = ftBytes;
      if (subType == qlx::ST_GUID) type = ftGuid;
      break;
    case qlx::DT_BLOB:
      type = subType == qlx::ST_CLOB ? (unicode ? ftWideMemo : ftMemo) : ftBlob;
      break;
    default:
      break;
  }
  return type;
}

// Several field types fall onto one engine type, so a trip there and back can change them:
// ftAutoInc goes out as DT_INTEGER and returns as ftInteger. A field type with no counterpart
// gives DT_NONE.
std::int32_t FieldTypeToEngineType(TQLXFieldType fieldType) {
  using enum TQLXFieldType;
  switch (fieldType) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftFixedWideChar:
      return qlx::DT_CHAR;
    case ftBytes: case ftVarBytes:
      return qlx::DT_BYTE;
    case ftBlob: case ftMemo: case ftGraphic: case ftTypedBinary: case ftWideMemo:
      return qlx::DT_BLOB;
    case ftBoolean: return qlx::DT_BOOLEAN;
    case ftSmallint: return qlx::DT_SMALLINT;
    case ftInteger: case ftWord: case ftAutoInc: return qlx::DT_INTEGER;
    case ftLargeint: return qlx::DT_BIGINT;
    case ftFloat: case ftCurrency: return qlx::DT_FLOAT;
    case ftBCD: return qlx::DT_DECIMAL;
    case ftDate: return qlx::DT_DATE;
    case ftTime: return qlx::DT_TIME;
    case ftDateTime: return qlx::DT_TIMESTAMP;
    default: return qlx::DT_NONE;
  }
}

// Completes FieldTypeToEngineType: ftFixedChar and ftString both give DT_CHAR, and only ST_FIXED
// tells them apart.
std::int32_t FieldTypeToEngineSubType(TQLXFieldType fieldType) {
  using enum TQLXFieldType;
  switch (fieldType) {
    case ftBytes: case ftFixedChar: case ftFixedWideChar: return qlx::ST_FIXED;
    case ftGuid: return qlx::ST_GUID;
    case ftMemo: case ftWideMemo: return qlx::ST_CLOB;
    default: return 0;
  }
}

// A mode with no match here gives ptUnknown, which DefaultParamTypes can then turn into input.
TQLXParamType ParamModeToParamType(std::int32_t mode) {
  switch (static_cast<qlx::TQLXParamMode>(mode)) {
    case qlx::TQLXParamMode::In: return TQLXParamType::ptInput;
    case qlx::TQLXParamMode::Out: return TQLXParamType::ptOutput;
    case qlx::TQLXParamMode::InOut: return TQLXParamType::ptInputOutput;
    case qlx::TQLXParamMode::Returns: return TQLXParamType::ptResult;
    default: return TQLXParamType::ptUnknown;
  }
}

void DefaultParamTypes(TQLXParams& params) {
  for (TQLXParam& param : params)
    if (param.ParamType == TQLXParamType::ptUnknown) param.ParamType = TQLXParamType::ptInput;
}

void SetParamDataType(TQLXParam& param, std::int32_t dataType, std::int32_t subType,
                      std::int32_t scale, TQLXCharacterSet characterSet) {
  const TQLXFieldType type = EngineTypeToFieldType(dataType, subType, characterSet);
  // Only a decimal carries its scale in Size. For other types the 0 tells ParamsToEngineValues
  // that no length is declared.
  param.Size = dataType == qlx::DT_DECIMAL ? scale : 0;
  if (param.DataType != type) param.DataType = type;
}

// ----- Parameter exchange ------------------------------------------------------------------

qlx::TQLXVariant ToEngineVariant(const TQLXVariant& value) {
  return std::visit(
      [](const auto& v) -> qlx::TQLXVariant {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return qlx::TQLXVariantEmpty{};
        else if constexpr (std::is_same_v<T, TQLXNull>) return qlx::TQLXVariantNull{};
        else if constexpr (std::is_same_v<T, std::int64_t>) return qlx::Int64{v};
        else return v;
      },
      value);
}

TQLXVariant FromEngineVariant(const qlx::TQLXVariant& value) {
  // Empty and Null both come back as TQLXNull, so Empty does not survive a round trip. A currency
  // counts ten-thousandths: a stored 125000 gives 12.5. Bytes go one by one into a string, zeros
  // included.
  return std::visit(
      [](const auto& v) -> TQLXVariant {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, qlx::TQLXVariantEmpty> ||
                      std::is_same_v<T, qlx::TQLXVariantNull>)
          return TQLXNull{};
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                           std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>)
          return v;
        else if constexpr (std::is_same_v<T, qlx::Int16> || std::is_same_v<T, qlx::Int32> ||
                           std::is_same_v<T, qlx::Int64>)
          return std::int64_t{v};
        else if constexpr (std::is_same_v<T, qlx::TQLXCurrency>)
          return static_cast<double>(v.Value) / 10000.0;
        else if constexpr (std::is_same_v<T, qlx::TQLXDateTime>)
          return v.Value;
        else
          return std::string(v.begin(), v.end());  // bytes
      },
      value);
}

namespace {

qlx::TQLXParamValue* ParamAt(const qlx::TQLXParamValues& values, std::size_t index) {
  return values.Param(static_cast<qlx::Int32>(index));
}

}  // namespace

void ParamsToEngineValues(const TQLXParams& params, qlx::TQLXParamValues& values) {
  const auto count = static_cast<std::size_t>(values.Count());
  // Covers the values past the end of params too: with 3 values and 2 parameters the third stays
  // NULL instead of keeping what an earlier execution left.
  for (std::size_t i = 0; i < count; ++i) values.Item(static_cast<qlx::Int32>(i))->SetNull(true);
  for (std::size_t i = 0; i < params.size() && i < count; ++i) {
    qlx::TQLXParamValue* value = ParamAt(values, i);
    if (value == nullptr) continue;
    const TQLXParam& param = params[i];
    value->SetName(param.Name);
    // A type the engine value already has is left alone. Otherwise the field type decides how Size
    // is read: ftBCD with Size 2 sets a scale of 2, ftString with Size 20 a length of 20.
    if (value->DataType() == qlx::DT_NONE) {
      const std::int32_t type = FieldTypeToEngineType(param.DataType);
      value->SetDataType(type);
      value->SetSubType(FieldTypeToEngineSubType(param.DataType));
      if (type == qlx::DT_DECIMAL) {
        value->SetScale(param.Size);
      } else if (param.Size > 0) {
        // A size of 0 declares none: the value keeps the type's own length
        // rather than refusing every text as too long.
        value->SetLength(param.Size);
      }
    }
    // A marker the statement left without a direction takes the
    // parameter's, so that an output parameter receives its value.
    if (value->Mode() == qlx::TQLXParamMode::None) {
      if (param.ParamType == TQLXParamType::ptOutput) value->SetMode(qlx::TQLXParamMode::Out);
      else if (param.ParamType == TQLXParamType::ptInputOutput)
        value->SetMode(qlx::TQLXParamMode::InOut);
    }
    // Other parameters send no value and stay NULL. That includes ptUnknown, unless
    // DefaultParamTypes has made it an input beforehand.
    if (param.ParamType == TQLXParamType::ptInput ||
        param.ParamType == TQLXParamType::ptInputOutput)
      value->SetAsVariant(ToEngineVariant(param.Value));
  }
}

void EngineValuesToParams(TQLXParams& params, const qlx::TQLXParamValues& values) {
  const auto count = static_cast<std::size_t>(values.Count());
  for (std::size_t i = 0; i < params.size() && i < count; ++i) {
    TQLXParam& param = params[i];
    if (param.ParamType != TQLXParamType::ptOutput &&
        param.ParamType != TQLXParamType::ptInputOutput &&
        param.ParamType != TQLXParamType::ptResult)
      continue;
    const qlx::TQLXValue* value = values.Item(static_cast<qlx::Int32>(i));
    // NULL is asked for first, so the parameter becomes TQLXNull and does not keep the value it
    // held before the execution.
    param.Value = value->IsNull() ? TQLXVariant(TQLXNull{}) : FromEngineVariant(value->GetAsVariant());
  }
}

}  // namespace quillbase
