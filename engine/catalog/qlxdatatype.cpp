/*
 * Fills two catalog lists, the built-in data types and the collations, and describes the system
 * tables that show them. FillDataTypes makes a member for each row of a constant table, while
 * FillCollations adds a binary collation with ID 0 and then the environment's locales, skipping
 * names the list already has. Both take a new member from the list, set its fields, then add it
 * and give up ownership.
 */
#include "qlxdatatype.h"

#include <set>

#include "qlxenv.h"

namespace qlx {

namespace {

// For the interval types SubType carries the IQ_ qualifier instead of an ST_ code. A day-time
// interval ORs one flag for each field it spans, so "Interval Hour To Second" is IQ_HOUR |
// IQ_MINUTE | IQ_SECOND.
struct BuiltInType {
  const char* Name;
  TQLXTypeCode TypeCode;
  TQLXSubTypeCode SubType;
};

// The order and names are those the DataTypes table shows.
constexpr BuiltInType kBuiltInTypes[] = {
    {"Char", DT_CHAR, ST_FIXED},
    {"VarChar", DT_CHAR, ST_NONE},
    {"GUID", DT_CHAR, ST_GUID},
    {"Byte", DT_BYTE, ST_FIXED},
    {"VarByte", DT_BYTE, ST_NONE},
    {"BLOB", DT_BLOB, ST_NONE},
    {"CLOB", DT_BLOB, ST_CLOB},
    {"Boolean", DT_BOOLEAN, ST_NONE},
    {"SmallInt", DT_SMALLINT, ST_NONE},
    {"Integer", DT_INTEGER, ST_NONE},
    {"BigInt", DT_BIGINT, ST_NONE},
    {"Float", DT_FLOAT, ST_NONE},
    {"Decimal", DT_DECIMAL, ST_NONE},
    {"Date", DT_DATE, ST_NONE},
    {"Time", DT_TIME, ST_NONE},
    {"Timestamp", DT_TIMESTAMP, ST_NONE},
    {"Interval Year", DT_YEARMONTH_INTERVAL, IQ_YEAR},
    {"Interval Year To Month", DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH},
    {"Interval Month", DT_YEARMONTH_INTERVAL, IQ_MONTH},
    {"Interval Day", DT_DAYTIME_INTERVAL, IQ_DAY},
    {"Interval Day To Hour", DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR},
    {"Interval Day To Minute", DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR | IQ_MINUTE},
    {"Interval Day To Second", DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND},
    {"Interval Day To MSecond", DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND},
    {"Interval Hour", DT_DAYTIME_INTERVAL, IQ_HOUR},
    {"Interval Hour To Minute", DT_DAYTIME_INTERVAL, IQ_HOUR | IQ_MINUTE},
    {"Interval Hour To Second", DT_DAYTIME_INTERVAL, IQ_HOUR | IQ_MINUTE | IQ_SECOND},
    {"Interval Hour To MSecond", DT_DAYTIME_INTERVAL, IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND},
    {"Interval Minute", DT_DAYTIME_INTERVAL, IQ_MINUTE},
    {"Interval Minute To Second", DT_DAYTIME_INTERVAL, IQ_MINUTE | IQ_SECOND},
    {"Interval Minute To MSecond", DT_DAYTIME_INTERVAL, IQ_MINUTE | IQ_SECOND | IQ_MSECOND},
    {"Interval Second", DT_DAYTIME_INTERVAL, IQ_SECOND},
    {"Interval Second To MSecond", DT_DAYTIME_INTERVAL, IQ_SECOND | IQ_MSECOND},
    {"Interval MSecond", DT_DAYTIME_INTERVAL, IQ_MSECOND},
};

// names: the upper-case names already in the list (names compare without
// case), kept up to date here: a look-up by name per added collation would
// rebuild the list's name index every time.
void AddCollationIfAbsent(TQLXCollations& collations, std::set<std::string>& names, Int32 id,
                          const std::string& name, const std::string& description) {
  // The insert is both test and record: it fails when the upper-case name is already there, so the
  // first holder of a name wins. With "ENU" present, a later "enu" is dropped together with its ID
  // and description.
  if (!names.insert(UpperCaseBinaryText(name)).second) return;
  std::unique_ptr<TQLXConfigObject> collation = collations.NewMember();
  collation->SetID(id);
  collation->SetName(name);
  collation->SetDescription(description);
  // The unique_ptr keeps the member until Add has returned, so an exception thrown before the
  // release does not leak it.
  collations.Add(collation.get());
  collation.release();  // the list owns it now
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXDataType

void TQLXDataType::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXConfigObject::Assign(source, flag);
  // A source of another class gives null here; the base fields are copied by then, and the two
  // type codes keep their values.
  const auto* other = dynamic_cast<const TQLXDataType*>(&source);
  if (!other) return;
  typeCode_ = other->typeCode_;
  subType_ = other->subType_;
}

bool TQLXDataType::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  const auto* type = dynamic_cast<const TQLXDataType*>(&other);
  // The null test must come first because the later operands read through the pointer; an object
  // of another class is thus unequal.
  return type && TQLXConfigObject::IsEqual(other, compareIDs) && typeCode_ == type->typeCode_ &&
         subType_ == type->subType_;
}

Int32 TQLXDataType::GetBinarySize() const {
  // The subtype is not passed, so types sharing a code, such as Char, VarChar and GUID, report the
  // same size under one character set.
  return DataTypeStorageSize(GetCharacterSet(), typeCode_, 0);
}

// ---------------------------------------------------------------------------
// TQLXDataTypes

std::unique_ptr<TQLXConfigObject> TQLXDataTypes::CreateMember() {
  return std::make_unique<TQLXDataType>(Root());
}

TQLXDataType* TQLXDataTypes::GetItem(Int32 index) const {
  // The unchecked cast relies on the list holding only objects of the class CreateMember makes.
  return static_cast<TQLXDataType*>(TQLXConfigObjects::GetItem(index));
}

const TQLXSystemTableDef& TQLXDataTypes::SystemTableDef() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const TQLXSystemTableDef def = {
      "DataTypes",
      {SysVarChar("Name", 40), SysClob("Description"), SysInteger("BinarySize")},
      {"Name"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXCollations

std::unique_ptr<TQLXConfigObject> TQLXCollations::CreateMember() {
  return std::make_unique<TQLXCollation>(Root());
}

TQLXCollation* TQLXCollations::GetItem(Int32 index) const {
  return static_cast<TQLXCollation*>(TQLXConfigObjects::GetItem(index));
}

const TQLXSystemTableDef& TQLXCollations::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Collations", {SysVarChar("Name", 40), SysClob("Description")}, {"Name"}};
  return def;
}

// ---------------------------------------------------------------------------
// Fillers

void FillDataTypes(TQLXDataTypes& types) {
  // Members are added in table order without a look-up of names already present, so the list
  // passed in should not contain them yet.
  for (const BuiltInType& builtIn : kBuiltInTypes) {
    std::unique_ptr<TQLXConfigObject> member = types.NewMember();
    auto* type = static_cast<TQLXDataType*>(member.get());
    type->SetName(builtIn.Name);
    // Deriving the description from the codes means a new table row needs only a name and its two
    // codes.
    type->SetDescription(DataTypeSQL(builtIn.TypeCode, builtIn.SubType, 0, 0));
    type->SetTypeCode(builtIn.TypeCode);
    type->SetSubType(builtIn.SubType);
    types.Add(type);
    member.release();  // the list owns it now
  }
}

void FillCollations(TQLXCollations& collations, const TQLXEnvironment& environment,
                    Int32 characterSet) {
  // Seeding the set with the current members lets a filled list be passed again: existing
  // collations keep their ID and description, and only absent names are added.
  std::set<std::string> names;
  for (Int32 i = 0; i < collations.Count(); ++i)
    names.insert(UpperCaseBinaryText(collations.GetItem(i)->Name()));
  // Added before the locales, so a locale with the same abbreviation cannot take the binary
  // collation's name.
  AddCollationIfAbsent(collations, names, 0, environment.GetLocaleAbbreviation(0, characterSet),
                       CharacterSetName(characterSet) + " (Binary)");
  for (Int32 i = 0; i < environment.LocaleCount(); ++i) {
    const TQLXLocale& locale = environment.Locale(i);
    AddCollationIfAbsent(collations, names, locale.LocaleID, locale.Abbreviation,
                         locale.LanguageName);
  }
}

}  // namespace qlx
