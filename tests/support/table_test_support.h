// A small catalog for the tests and benchmarks of tables and views: a
// configuration root with users, roles and collation names, a catalog root
// that answers version, modified flag, IDs, character set and its Default
// schema, and a schema holding base tables, temporary tables and the combined
// list of tables and views. Helpers build tables the way the data-definition
// statements do: the row-id column, columns, indexes and constraints, the
// hidden primary key when none is declared, then the table is added (which
// validates it) and its structure checksum computed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxenv.h"
#include "qlxindex.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtype.h"
#include "security_test_root.h"

namespace qlx::table_test {

// A word generator of the configuration.
class TestWordGenerator : public TQLXConfigObject {
 public:
  TestWordGenerator() : TQLXConfigObject(nullptr) { SetName("Default"); }
  std::string GetTypeName() const override { return "word generator"; }
};

// The configuration root, also naming collations for COLLATE clauses and
// holding the built-in word generator "Default" of text indexes.
class TestRoot : public testing::TTestSecurityRoot,
                 public TQLXCollationNames,
                 public TQLXIndexRoot {
 public:
  std::string GetCollationName(Int32 collation) override {
    std::string name = characterSet == CHARSET_UNICODE ? "UNI" : "ANSI";
    if (collation & (1 << COLLATION_CI)) name += "_CI";
    return name;
  }
  TQLXConfigObject* FindWordGenerator(const std::string& name) override {
    return TextEquals(name, generator.Name()) ? &generator : nullptr;
  }
  TQLXConfigObject* FindWordGeneratorByID(Int32 /*id*/) override { return nullptr; }
  TQLXConfigObject* DefaultWordGenerator() override { return &generator; }
  std::string NextGeneratedWord(TQLXConfigObject& /*generator*/, Int32 /*collation*/,
                                const std::string& /*text*/, Int32& /*position*/,
                                bool /*allowWildcards*/) override {
    return {};
  }
  bool FilterText(const std::string& /*filterType*/, Int32 /*collation*/,
                  const std::string& /*text*/, std::string& /*result*/) override {
    return false;
  }

  TestWordGenerator generator;
};

class TestCatalog : public TQLXConfigObject, public TQLXSchemaCatalog {
 public:
  TestCatalog() : TQLXConfigObject(nullptr) { SetName("Db"); }

  Int32 GetCharacterSet() const override { return characterSet; }
  Int64 GetVersion() const override { return version; }
  bool GetModified() const override { return modified; }
  void SetModified(bool flag) override { modified = flag; }
  std::string GetTypeName() const override { return "catalog"; }
  Int32 NewID() override { return ++lastID; }
  TQLXSchemaTables* DefaultSchemaTables() override { return defaultSchema; }

  Int32 characterSet = CHARSET_ANSI;
  Int64 version = ENGINE_METADATA_VERSION;
  bool modified = false;
  Int32 lastID = 4;
  TQLXSchemaTables* defaultSchema = nullptr;
};

class TestSchema : public TQLXPrivilegedCatalogObject, public TQLXSchemaTables {
 public:
  TestSchema(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXPrivilegedCatalogObject(root, catalog),
        tablesAndViews_(root, catalog),
        baseTables_(root, catalog),
        temporaryTables_(root, catalog) {
    SetName("Default");
    tablesAndViews_.SetOwner(this);
    baseTables_.SetOwner(this);
    temporaryTables_.SetOwner(this);
    temporaryTables_.SetTemporary(true);
  }

  std::string GetTypeName() const override { return "schema"; }
  TQLXBaseTables& BaseTables() override { return baseTables_; }
  TQLXTemporaryTables& TemporaryTables() override { return temporaryTables_; }
  TQLXVirtualTables& TablesAndViews() override { return tablesAndViews_; }
  TQLXConfigObjects* ViewList() override { return views; }
  TQLXConfigObjects* TemporaryViewList() override { return nullptr; }
  void RebuildTablesAndViews() override {
    tablesAndViews_.Clear();
    for (Int32 i = 0; i < baseTables_.Count(); ++i) tablesAndViews_.Add(baseTables_.GetItem(i));
    if (views)
      for (Int32 i = 0; i < views->Count(); ++i) tablesAndViews_.Add(views->GetItem(i));
  }

  // Stands in for the schema's views (for the duplicate checks).
  TQLXConfigObjects* views = nullptr;

 private:
  // The combined list first: the owning lists refill it while they change.
  TQLXVirtualTables tablesAndViews_;
  TQLXBaseTables baseTables_;
  TQLXTemporaryTables temporaryTables_;
};

struct ColumnDef {
  std::string name;
  Int32 dataType;
  Int32 subType = ST_NONE;
  Int32 length = 0;
  Int32 scale = 0;
};

// The objects of one catalog, with the builders of its tables.
class TableTree {
 public:
  explicit TableTree(Int32 characterSet = CHARSET_ANSI) {
    root.characterSet = characterSet;
    catalog.characterSet = characterSet;
    catalog.defaultSchema = &schema;
  }

  // A new table of the schema's base-table list, not yet added, with its
  // row-id column.
  std::unique_ptr<TQLXBaseTable> NewTable(const std::string& name) {
    std::unique_ptr<TQLXConfigObject> member = schema.BaseTables().NewMember();
    std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(member.release()));
    table->SetName(name);
    table->AddRowIDColumn();
    return table;
  }

  // Adds table as CREATE TABLE does: the hidden primary key when none is
  // declared, the table added to the schema, its checksum computed.
  TQLXBaseTable* Create(std::unique_ptr<TQLXBaseTable> table) {
    table->EnsurePrimaryKey();
    schema.BaseTables().Add(table.get());
    TQLXBaseTable* added = table.release();
    added->UpdateStructureChecksum();
    return added;
  }

  static TQLXColumn* AddColumn(TQLXBaseTable& table, const ColumnDef& def) {
    std::unique_ptr<TQLXConfigObject> member = table.Columns().NewMember();
    auto* column = static_cast<TQLXColumn*>(member.get());
    column->SetName(def.name);
    column->SetDataType(def.dataType);
    column->SetSubType(def.subType);
    if (def.length != 0) column->SetLength(def.length);
    if (def.scale != 0) column->SetScale(def.scale);
    table.Columns().Add(column);
    return static_cast<TQLXColumn*>(member.release());
  }

  static TQLXColumn* Column(const TQLXBaseTable& table, const std::string& name) {
    return static_cast<TQLXColumn*>(table.Columns().FindByName(name, true));
  }

  // An index of type on the named columns; a key index belongs to key.
  static TQLXIndex* AddIndex(TQLXBaseTable& table, const std::string& name,
                             const std::vector<std::string>& columns,
                             TQLXIndexType type = INDEX_TYPE_INDEX,
                             TQLXConstraint* key = nullptr) {
    std::unique_ptr<TQLXConfigObject> member = table.Indexes().NewMember();
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetName(name);
    index->SetIndexType(type);
    if (key) index->SetConstraint(key);
    for (const std::string& column : columns) {
      std::unique_ptr<TQLXConfigObject> entry = index->IndexColumns().NewMember();
      static_cast<TQLXIndexColumn*>(entry.get())->SetColumn(Column(table, column));
      index->IndexColumns().Add(entry.get());
      entry.release();
    }
    table.Indexes().Add(index);
    return static_cast<TQLXIndex*>(member.release());
  }

  // A primary or unique key on the named columns with its enforcing index.
  static TQLXConstraint* AddKey(TQLXBaseTable& table, TQLXConstraintType type,
                                const std::string& name, const std::vector<std::string>& columns) {
    TQLXConstraint* key = NewConstraint(table, type, name);
    AddColumnReferences(table, *key->Columns(), columns);
    table.Constraints().Add(key);
    const TQLXIndexType indexType =
        type == CONSTRAINT_TYPE_PRIMARY_KEY ? INDEX_TYPE_PRIMARY_KEY : INDEX_TYPE_UNIQUE;
    key->SetIndex(AddIndex(table, name, columns, indexType, key));
    return key;
  }

  // A foreign key to target's key on the named columns, with its index and
  // the back-reference in the target key; target may be table itself.
  static TQLXConstraint* AddForeignKey(TQLXBaseTable& table, const std::string& name,
                                       const std::vector<std::string>& columns,
                                       TQLXBaseTable& target,
                                       const std::vector<std::string>& targetColumns) {
    TQLXConstraint* foreignKey = NewConstraint(table, CONSTRAINT_TYPE_FOREIGN_KEY, name);
    AddColumnReferences(table, *foreignKey->Columns(), columns);
    foreignKey->SetTargetTable(&target);
    AddColumnReferences(target, *foreignKey->TargetColumns(), targetColumns);
    TQLXConstraint* key = target.FindCandidateKey(*foreignKey->TargetColumns());
    foreignKey->SetTargetConstraint(key);
    table.Constraints().Add(foreignKey);
    foreignKey->SetIndex(AddIndex(table, name, columns, INDEX_TYPE_FOREIGN_KEY, foreignKey));
    TQLXSourceConstraints& sources = *key->SourceConstraints();
    std::unique_ptr<TQLXConfigObject> entry = sources.NewMember();
    auto* source = static_cast<TQLXSourceConstraint*>(entry.get());
    source->SetSourceTable(&table);
    source->SetSourceConstraint(foreignKey);
    sources.Add(source);
    entry.release();
    return foreignKey;
  }

  static TQLXConstraint* AddCheck(TQLXBaseTable& table, const std::string& name,
                                  const std::string& text) {
    TQLXConstraint* check = NewConstraint(table, CONSTRAINT_TYPE_CHECK, name);
    check->CheckExpr()->SetText(text);
    table.Constraints().Add(check);
    return check;
  }

  TestRoot root;
  TestCatalog catalog;
  TestSchema schema{&root, &catalog};

 private:
  static TQLXConstraint* NewConstraint(TQLXBaseTable& table, TQLXConstraintType type,
                                       const std::string& name) {
    std::unique_ptr<TQLXConfigObject> member = table.Constraints().NewMember();
    auto* constraint = static_cast<TQLXConstraint*>(member.release());
    constraint->SetName(name);
    constraint->SetConstraintType(type);
    return constraint;
  }

  // list is owned by a constraint of table or of a table referring to table.
  static void AddColumnReferences(TQLXBaseTable& table, TQLXColumnReferences& list,
                                  const std::vector<std::string>& columns) {
    for (const std::string& name : columns) {
      std::unique_ptr<TQLXConfigObject> entry = list.NewMember();
      static_cast<TQLXColumnReference*>(entry.get())->SetColumn(Column(table, name));
      list.Add(entry.get());
      entry.release();
    }
  }
};

}  // namespace qlx::table_test
