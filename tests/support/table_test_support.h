// A small catalog for the tests and benchmarks of tables and views: a
// configuration root with users, roles and collation names, a catalog root
// that answers version, modified flag, IDs, character set and its Default
// schema, and a schema holding base tables, temporary tables and the combined
// list of tables and views. Helpers build tables the way the data-definition
// statements do: the row-id column, columns, indexes and constraints, the
// hidden primary key when none is declared, then the table is added (which
// validates it) and its structure checksum computed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "colexpr_test_support.h"
#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxenv.h"
#include "qlxindex.h"
#include "qlxliteral.h"
#include "qlxroutine.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtrigger.h"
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

namespace qlx::table_test {

// Builders that fill routines and triggers from their CREATE statements as
// the statement handlers do.

// The object's stream form.
inline TQLXBytes SavedBytes(const TQLXConfigObject& obj) {
  TQLXMemoryStream stream(CHARSET_ANSI);
  obj.SaveToStream(stream, false);
  return TQLXBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Loads the first count bytes of image into obj; answers whether every one
// of them was read.
inline bool LoadBytes(TQLXConfigObject& obj, const TQLXBytes& image, size_t count) {
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteFromBytes(image, 0, static_cast<Int32>(count));
  stream.SetPosition(0);
  obj.LoadFromStream(stream);
  return stream.Position() == stream.Size();
}

// A statement parsed by the catalog's compiler; the holder keeps the text.
struct ParsedStatement {
  TQLXCompiledExpr holder;
  TQLXExprTokenPtr root;
};

// One statement parsed by compiler (error 700 when it does not parse).
inline std::unique_ptr<ParsedStatement> ParseStatementWith(column_test::TestCompiler& compiler,
                                                           const std::string& sql) {
  auto parsed = std::make_unique<ParsedStatement>();
  parsed->holder.SetText(sql);
  compiler.parser.BeginParse(parsed->holder);
  parsed->root = compiler.parser.ParseStatement(TQLXParseFlags{0xC40});
  return parsed;
}

// Validation gives the declared types of the parameters and the result
// their lengths and scales, as the statement's validation does.
inline void TypeRoutineDeclarations(column_test::TestCompiler& compiler, ParsedStatement& parsed,
                                    const TQLXExprToken& header) {
  TQLXExprValidater& validater = compiler.validater;
  validater.BeginValidate(parsed.holder);
  for (Int32 list : {riParameters, riResult}) {
    const TQLXExprToken* declarations = header.Item(list);
    for (Int32 i = 0; declarations && i < declarations->Count(); ++i)
      if (TQLXExprToken* type = declarations->Item(i)->Item(rpDataType))
        validater.ValidateDataType(*type);
  }
  validater.Validate();  // the holder has no tree: this only ends the validation
}

// A new routine of list owned by owner, filled from a CREATE FUNCTION or
// PROCEDURE text as the statement handlers fill it; not yet added.
template <typename List>
std::unique_ptr<TQLXRoutine> RoutineFromCreate(column_test::TestCompiler& compiler,
                                               TQLXUser* owner, List& list,
                                               const std::string& createSQL) {
  std::unique_ptr<ParsedStatement> parsed = ParseStatementWith(compiler, createSQL);
  const TQLXExprToken& statement = *parsed->root;
  const TQLXExprToken& header = *statement.Item(stObjectName);
  TypeRoutineDeclarations(compiler, *parsed, header);
  std::unique_ptr<TQLXRoutine> routine(
      static_cast<TQLXRoutine*>(list.NewOwnedMember(owner).release()));
  routine->SetName(header.Name);
  routine->SetStatementText(statement.Text);
  routine->BuildParams(header);
  routine->BuildResultParam(header);
  routine->SetImplementationFromParse(header);
  if (const TQLXExprToken* text = statement.Item(stRoutineDescription))
    routine->SetDescription(text->Text);
  if (const TQLXExprToken* version = statement.Item(stRoutineVersion)) {
    Int64 value = 0;
    LiteralToCurrency(version->Text, value);
    routine->SetVersion(value);
  }
  if (const TQLXExprToken* text = statement.Item(stRoutineAttributes))
    routine->SetAttributes(text->Text);
  return routine;
}

}  // namespace qlx::table_test

#include "qlxcatalog.h"
#include "qlxdatatype.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxformat.h"
#include "qlxschema.h"
#include "qlxview.h"

namespace qlx::table_test {

// A real catalog root with its Information and Default schemas; stored SQL
// compiles through the configuration root's compiler. Builders make tables,
// views and routines of the Default schema the way the data-definition
// statements do, lock numbers included.
//
// The root answers the catalog expressions: its collations (the binary
// "ANSI", "DEU" 1031 and "ENU" 1033), and its database entries. An entry is
// visible to a user when the privileged database of the same name in the
// security root's Databases list is (a database with no such twin is
// visible to nobody but the binding without a user). Catalog reads are
// counted per database, and run onCatalogRead / onCatalogReadEnd when set;
// catalog updates are counted (begun, committed, cancelled) and run
// onCatalogUpdate / onCatalogCommit / onCatalogCancel when set.
class CompilingTestRoot : public TestRoot,
                          public TQLXCatalogRootHost,
                          public TQLXCatalogUpdateHost {
 public:
  CompilingTestRoot() {
    databaseEntries.SetOwner(this);
    collations.SetOwner(this);
    for (const auto& [name, id] : {std::pair<const char*, Int32>{"ANSI", 0}, {"DEU", 1031},
                                   {"ENU", 1033}}) {
      std::unique_ptr<TQLXConfigObject> collation = collations.NewMember();
      collation->SetID(id);
      collation->SetName(name);
      collations.Add(collation.release());
    }
  }

  TQLXCompilerTools GetCompilerTools() override { return compiler.Tools(); }
  TQLXDatabaseContainer* FindDatabaseEntry(const std::string& name, const TQLXUser* user,
                                           bool mustExist) override {
    auto* entry = static_cast<TQLXDatabaseContainer*>(databaseEntries.FindByName(name, false));
    if (entry && user && !Databases().FindByNameVisible(name, user, false)) entry = nullptr;
    if (!entry && mustExist)
      throw EQLXException(ecDoesNotExist,
                          FormatText("The %s %s does not exist", {"database", name}));
    return entry;
  }
  void BeginCatalogRead(TQLXDatabaseContainer& entry) override {
    ++catalogReads[entry.Name()];
    if (onCatalogRead) onCatalogRead(entry);
  }
  void EndCatalogRead(TQLXDatabaseContainer& entry) override {
    --catalogReads[entry.Name()];
    if (onCatalogReadEnd) onCatalogReadEnd(entry);
  }
  TQLXCollations* GetCollations() override { return &collations; }
  void BeginCatalogUpdate(TQLXDatabaseContainer& entry) override {
    if (onCatalogUpdate) onCatalogUpdate(entry);
    ++catalogUpdates[entry.Name()];
  }
  void CommitCatalogUpdate(TQLXDatabaseContainer& entry) override {
    if (onCatalogCommit) onCatalogCommit(entry);
    --catalogUpdates[entry.Name()];
  }
  void CancelCatalogUpdate(TQLXDatabaseContainer& entry) override {
    --catalogUpdates[entry.Name()];
    if (onCatalogCancel) onCatalogCancel(entry);
  }

  // Empty when every database's read count is back to 0; else "Other: 1"
  // for each that is not.
  std::string OpenCatalogReads() const {
    std::string open;
    for (const auto& [name, count] : catalogReads)
      if (count != 0) open += (open.empty() ? "" : ", ") + name + ": " + std::to_string(count);
    return open;
  }

  column_test::TestCompiler compiler;
  TQLXDatabaseContainers databaseEntries{this};
  TQLXCollations collations{this};
  std::map<std::string, Int32> catalogReads;
  std::function<void(TQLXDatabaseContainer&)> onCatalogRead;
  std::function<void(TQLXDatabaseContainer&)> onCatalogReadEnd;
  // Updates begun and not yet committed or cancelled, per database.
  std::map<std::string, Int32> catalogUpdates;
  std::function<void(TQLXDatabaseContainer&)> onCatalogUpdate;
  std::function<void(TQLXDatabaseContainer&)> onCatalogCommit;
  std::function<void(TQLXDatabaseContainer&)> onCatalogCancel;
};

struct CatalogTree {
  CatalogTree() : CatalogTree("Main") {}
  // The catalog is the database entry homeDatabase's.
  explicit CatalogTree(const std::string& homeDatabase) {
    catalog.SetVersion(ENGINE_METADATA_VERSION);
    AttachDatabase(homeDatabase, catalog);
  }
  ~CatalogTree() {
    for (Int32 i = 0; i < root.databaseEntries.Count(); ++i)
      root.databaseEntries.GetItem(i)->SetCatalog(nullptr);
  }

  TQLXSchema& Schema() const { return *catalog.DefaultSchema(); }

  // A database entry whose catalog is other (the tree does not own it).
  TQLXDatabaseContainer* AttachDatabase(const std::string& name, TQLXCatalog& other) {
    std::unique_ptr<TQLXConfigObject> member = root.databaseEntries.NewMember();
    auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
    entry->SetName(name);
    root.databaseEntries.Add(member.release());
    entry->SetCatalog(&other);
    other.SetOwner(entry);
    return entry;
  }
  // A privileged database of that name that user may see (Select): what
  // makes the entry of that name visible to a user.
  void LetSee(const std::string& database, TQLXUser* user) {
    auto* twin = root.Databases().FindByNameVisible(database, nullptr, false);
    if (!twin) {
      std::unique_ptr<TQLXPrivilegedConfigObject> member =
          root.Databases().NewOwnedMember(root.SystemUser());
      member->SetName(database);
      root.Databases().Add(member.get());
      twin = member.release();
      twin->GrantOwnerPrivileges();
    }
    twin->Grant(root.SystemUser(), user, pkSelect);
  }

  // A table of the Default schema with its row-id column and the given
  // columns, the hidden primary key and the next lock number.
  TQLXBaseTable* AddTable(const std::string& name, const std::vector<ColumnDef>& columns = {}) {
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(Schema().BaseTables().NewMember().release()));
    table->SetName(name);
    table->AddRowIDColumn();
    for (const ColumnDef& column : columns) TableTree::AddColumn(*table, column);
    table->EnsurePrimaryKey();
    table->SetLockNumber(catalog.NextTableNumber());
    Schema().BaseTables().Add(table.get());
    TQLXBaseTable* added = table.release();
    added->UpdateStructureChecksum();
    return added;
  }

  // A view of the Default schema on query (the SELECT text), not yet prepared.
  std::unique_ptr<TQLXView> NewView(const std::string& name, const std::string& query) {
    std::unique_ptr<TQLXView> view(
        static_cast<TQLXView*>(Schema().Views().NewMember().release()));
    view->SetName(name);
    view->Definition().SetText(query);
    return view;
  }

  // The view added and prepared, as CREATE VIEW does.
  TQLXView* AddView(const std::string& name, const std::string& query) {
    std::unique_ptr<TQLXView> view = NewView(name, query);
    view->SetLockNumber(catalog.NextTableNumber());
    Schema().Views().Add(view.get());
    TQLXView* added = view.release();
    added->Prepare();
    return added;
  }

  // A routine of list with the routine text (from its PROCEDURE or FUNCTION
  // word on) and the next routine lock number.
  template <typename List>
  TQLXRoutine* AddRoutine(List& list, const std::string& name, const std::string& text) {
    std::unique_ptr<TQLXRoutine> routine(
        static_cast<TQLXRoutine*>(list.NewOwnedMember(root.SystemUser()).release()));
    routine->SetName(name);
    routine->SetStatementText(text);
    routine->SetLockNumber(catalog.NextRoutineNumber());
    list.Add(routine.get());
    return routine.release();
  }

  // A routine of list filled from its CREATE text, with the next routine
  // lock number.
  template <typename List>
  TQLXRoutine* AddRoutine(List& list, const std::string& createSQL) {
    std::unique_ptr<TQLXRoutine> routine =
        RoutineFromCreate(root.compiler, root.SystemUser(), list, createSQL);
    routine->SetLockNumber(catalog.NextRoutineNumber());
    list.Add(routine.get());
    return routine.release();
  }

  CompilingTestRoot root;
  TQLXCatalog catalog{&root};
};

// Stored routines and triggers over a real catalog.
struct RoutineTree : CatalogTree {

  // The parse tree of one statement (error 700 when it does not parse).
  std::unique_ptr<ParsedStatement> Parse(const std::string& sql) {
    return ParseStatementWith(root.compiler, sql);
  }

  // A new routine of list filled from a CREATE FUNCTION or PROCEDURE text,
  // not yet added.
  template <typename List>
  std::unique_ptr<TQLXRoutine> NewRoutine(List& list, const std::string& createSQL) {
    return RoutineFromCreate(root.compiler, root.SystemUser(), list, createSQL);
  }

  TQLXRoutine* AddFunction(const std::string& sql) { return AddRoutine(schema.Functions(), sql); }
  TQLXRoutine* AddProcedure(const std::string& sql) {
    return AddRoutine(schema.Procedures(), sql);
  }

  // A new trigger of table filled from a CREATE TRIGGER text, not yet placed:
  // time and type, the OF columns, WHEN, body, description and AT position.
  std::unique_ptr<TQLXTrigger> NewTrigger(TQLXVirtualTable& table, const std::string& createSQL) {
    std::unique_ptr<ParsedStatement> parsed = Parse(createSQL);
    const TQLXExprToken& statement = *parsed->root;
    const TQLXExprToken& header = *statement.Item(stObjectName);
    std::unique_ptr<TQLXTrigger> trigger(
        static_cast<TQLXTrigger*>(table.Triggers().NewMember().release()));
    trigger->SetName(header.Name);
    // The trigger node's op: After 143-147, Before 148-152, Error 159-163,
    // each in the order All, Delete, Insert, Load Update, Update.
    const Int32 op = header.Op;
    const Int32 time = op >= dfErrorAll ? TRIGGER_TIME_ERROR
                       : op >= dfBeforeAll ? TRIGGER_TIME_BEFORE
                                           : TRIGGER_TIME_AFTER;
    const Int32 base = time == TRIGGER_TIME_ERROR    ? dfErrorAll
                       : time == TRIGGER_TIME_BEFORE ? dfBeforeAll
                                                     : dfAfterAll;
    constexpr Int32 types[] = {TRIGGER_TYPE_ALL, TRIGGER_TYPE_DELETE, TRIGGER_TYPE_INSERT,
                               TRIGGER_TYPE_LOAD_UPDATE, TRIGGER_TYPE_UPDATE};
    trigger->SetActionTime(time);
    trigger->SetActionType(types[op - base]);
    if (const TQLXExprToken* columns = statement.Item(stTriggerColumns)) {
      for (Int32 i = 0; i < columns->Count(); ++i) {
        std::unique_ptr<TQLXConfigObject> entry = trigger->Columns().NewMember();
        static_cast<TQLXTriggerColumn*>(entry.get())
            ->SetColumn(static_cast<TQLXColumn*>(
                table.Columns().FindByName(columns->Item(i)->Name, true)));
        trigger->Columns().Add(entry.get());
        entry.release();
      }
    }
    if (const TQLXExprToken* when = statement.Item(stTriggerWhen))
      trigger->SetConditionText(TQLXConfigObject::TrimForSQL(when->Text));
    trigger->SetBodyText(statement.Text);
    if (const TQLXExprToken* text = statement.Item(stTriggerDescription))
      trigger->SetDescription(text->Text);
    if (const TQLXExprToken* position = statement.Item(stTriggerPosition)) {
      trigger->SetPositionRequested(true);
      trigger->SetIndexInOwner(std::stoi(position->Text) - 1);
    }
    return trigger;
  }

  // The trigger of createSQL placed in table's list.
  TQLXTrigger* AddTrigger(TQLXVirtualTable& table, const std::string& createSQL) {
    std::unique_ptr<TQLXTrigger> trigger = NewTrigger(table, createSQL);
    table.Triggers().Place(trigger.get());
    return trigger.release();
  }

  TQLXSchema& schema = *catalog.DefaultSchema();
};

}  // namespace qlx::table_test
