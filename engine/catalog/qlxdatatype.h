// The configuration's two read-only catalogs of what the engine supports: the
// built-in data types and the available collations.
//
// The session fills both lists once when it starts (FillDataTypes,
// FillCollations) and exposes them through the DataTypes and Collations system
// tables. They are never written to the configuration file, so their members
// keep the base stream form and carry IDs that the root does not hand out: a
// data type's ID stays 0, a collation's ID is its collation identifier (0 for
// the binary collation).
//
// Not thread-safe: the lists belong to one session's configuration tree.
#pragma once

#include <memory>
#include <string>

#include "qlxconfigobj.h"
#include "qlxsystable.h"
#include "qlxtype.h"

namespace qlx {

class TQLXEnvironment;

class TQLXDataType : public TQLXConfigObject {
 public:
  explicit TQLXDataType(TQLXConfigObject* root) : TQLXConfigObject(root) {}

  std::string GetTypeName() const override { return "data type"; }
  // A data type keeps the ID it was given (0).
  void AssignNewID() override {}
  // The base copy, then TypeCode and SubType.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;

  // Bytes of the type's native form in the tree's character set, for length 0
  // (so 0 for the variable-length kinds).
  Int32 GetBinarySize() const;

  TQLXTypeCode TypeCode() const { return typeCode_; }
  void SetTypeCode(TQLXTypeCode value) { typeCode_ = value; }
  // 0, ST_FIXED, ST_GUID, ST_CLOB or an interval qualifier mask.
  TQLXSubTypeCode SubType() const { return subType_; }
  void SetSubType(TQLXSubTypeCode value) { subType_ = value; }

 private:
  TQLXTypeCode typeCode_ = DT_NONE;
  TQLXSubTypeCode subType_ = ST_NONE;
};

class TQLXDataTypes : public TQLXConfigObjects {
 public:
  explicit TQLXDataTypes(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "data type"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;

  // REQUIRES: 0 <= index < Count.
  TQLXDataType* GetItem(Int32 index) const;

  // "DataTypes": Name, Description, BinarySize; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
};

// A collation's ID is its collation identifier; Name and Description are its
// name and display text.
class TQLXCollation : public TQLXConfigObject {
 public:
  explicit TQLXCollation(TQLXConfigObject* root) : TQLXConfigObject(root) {}

  std::string GetTypeName() const override { return "collation"; }
  // The filler sets the ID.
  void AssignNewID() override {}
};

class TQLXCollations : public TQLXConfigObjects {
 public:
  explicit TQLXCollations(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "collation"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // No check: the filler itself skips a name that is already present.
  void CheckDuplicate(TQLXConfigObject* /*obj*/) override {}

  // REQUIRES: 0 <= index < Count.
  TQLXCollation* GetItem(Int32 index) const;

  // "Collations": Name, Description; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
};

// Adds the 34 built-in data types, in their fixed order.
// REQUIRES: types holds none of them yet.
void FillDataTypes(TQLXDataTypes& types);

// Adds the binary collation (ID 0, named "ANSI" or "UNI" by the character
// set), then every locale of the environment under its abbreviation, with the
// locale identifier as ID; a name already in the list is skipped.
// REQUIRES: characterSet is CHARSET_ANSI or CHARSET_UNICODE.
void FillCollations(TQLXCollations& collations, const TQLXEnvironment& environment,
                    Int32 characterSet);

}  // namespace qlx
