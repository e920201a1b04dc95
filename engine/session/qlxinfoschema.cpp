// The Information schema of a database: 25 read-only tables that show the
// objects of its Default schema as rows.
//
// The rows are never stored with the database. Each table is filled from the
// catalog in memory when it is first read and again only after it went stale
// (after each load or save of the catalog file, and for single tables after
// the events that change only what they show). A fill runs as System, but
// what it lists follows the rights of the user who logged in: an object the
// reader may not see gives no row, and the texts of views and routines are
// shown only to their owner and to administrators.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qlxcatalog.h"
#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconfig.h"
#include "qlxconstraint.h"
#include "qlxdbcontainer.h"
#include "qlxdependencies.h"
#include "qlxindex.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxprivilege.h"
#include "qlxquote.h"
#include "qlxreadrun.h"
#include "qlxroutine.h"
#include "qlxrow.h"
#include "qlxrowsetnav.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxselect.h"
#include "qlxstring.h"
#include "qlxsysrows.h"
#include "qlxsystable.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxtrigger.h"
#include "qlxtype.h"
#include "qlxview.h"

namespace qlx {

namespace {

// Writes the rows of one Information table for one reader.
class TQLXInformationFiller : public TQLXSystemRowWriter {
 public:
  // Binds the filler to the database's Default schema and settles the reader's standing once,
  // because the visibility tests ask for it per object. caller may be nil; Sees, OwnerTexts and
  // SeesEntry then answer false and the table is filled with no rows.
  TQLXInformationFiller(TQLXLocalDatabaseManager& database, TQLXTableManager& manager,
                        TQLXUser* caller)
      : TQLXSystemRowWriter(manager),
        session_(database.LocalSession()),
        schema_(*database.Catalog().DefaultSchema()),
        caller_(caller),
        administrator_(caller != nullptr && session_.IsAdministrator(caller)) {}

  // fill is the position recorded when the table was registered: BuildInformationSchema passes its
  // loop index over ListClasses, and FillInformationTable hands the same number back here. It is
  // not range-checked, so it must be 0 to 24; the Configuration tables' numbers, from
  // CONFIGURATION_FILL_BASE up, go to RunConfigurationFill instead.
  void Run(Int32 fill) {
    using Fill = void (TQLXInformationFiller::*)();
    // Position is the only link between a table's definition and its routine. Fill 3, for example,
    // pairs TQLXBaseTables in ListClasses with FillTables here. An entry added, removed or moved
    // in one list needs the same change in the other, or a routine writes its cells into a table
    // with other columns.
    static const Fill fills[] = {
        &TQLXInformationFiller::FillSchemaObjects,
        &TQLXInformationFiller::FillSchemaDifference,
        &TQLXInformationFiller::FillDependencies,
        &TQLXInformationFiller::FillTables,
        &TQLXInformationFiller::FillTemporaryTables,
        &TQLXInformationFiller::FillTablePrivileges,
        &TQLXInformationFiller::FillTableColumns,
        &TQLXInformationFiller::FillConstraints,
        &TQLXInformationFiller::FillConstraintColumns,
        &TQLXInformationFiller::FillIndexes,
        &TQLXInformationFiller::FillIndexColumns,
        &TQLXInformationFiller::FillTriggers,
        &TQLXInformationFiller::FillTriggerColumns,
        &TQLXInformationFiller::FillViews,
        &TQLXInformationFiller::FillTemporaryViews,
        &TQLXInformationFiller::FillViewPrivileges,
        &TQLXInformationFiller::FillViewColumns,
        &TQLXInformationFiller::FillViewIndexes,
        &TQLXInformationFiller::FillViewIndexColumns,
        &TQLXInformationFiller::FillProcedures,
        &TQLXInformationFiller::FillProcedurePrivileges,
        &TQLXInformationFiller::FillProcedureParams,
        &TQLXInformationFiller::FillFunctions,
        &TQLXInformationFiller::FillFunctionPrivileges,
        &TQLXInformationFiller::FillFunctionParams,
    };
    (this->*fills[fill])();
  }

  // The 25 list classes, in the order of the schema's tables and of Run.
  static const std::vector<const TQLXSystemTableDef*>& ListClasses() {
    // Built on the first call and shared by every database after that. The entries are pointers to
    // the classes' own definitions, which AddSystemTable passes on to the table by address.
    static const std::vector<const TQLXSystemTableDef*> classes = {
        &TQLXSchemaObjects::SystemTableDef(),     &TQLXSchemaDifference::SystemTableDef(),
        &TQLXDependencies::SystemTableDef(),      &TQLXBaseTables::SystemTableDef(),
        &TQLXTemporaryTables::SystemTableDef(),   &TQLXTablePrivileges::SystemTableDef(),
        &TQLXColumns::SystemTableDef(),           &TQLXConstraints::SystemTableDef(),
        &TQLXConstraintColumns::SystemTableDef(), &TQLXIndexes::SystemTableDef(),
        &TQLXIndexColumns::SystemTableDef(),      &TQLXTriggers::SystemTableDef(),
        &TQLXTriggerColumns::SystemTableDef(),    &TQLXViews::SystemTableDef(),
        &TQLXTemporaryViews::SystemTableDef(),    &TQLXViewPrivileges::SystemTableDef(),
        &TQLXViewColumns::SystemTableDef(),       &TQLXViewIndexes::SystemTableDef(),
        &TQLXViewIndexColumns::SystemTableDef(),  &TQLXProcedures::SystemTableDef(),
        &TQLXProcedurePrivileges::SystemTableDef(), &TQLXProcedureParams::SystemTableDef(),
        &TQLXFunctions::SystemTableDef(),         &TQLXFunctionPrivileges::SystemTableDef(),
        &TQLXFunctionParams::SystemTableDef(),
    };
    return classes;
  }

 private:
  // ----- Rows ---------------------------------------------------------------------------

  void Kind(std::string_view name, const std::string& word) {
    Text(name, CapitalizeWords(word));
  }

  // The owner's name, the member's name and its description.
  void Head(const char* ownerColumn, const TQLXConfigObject& owner, const TQLXConfigObject& member) {
    // Writes into the row the caller has opened; the caller also ends it. ownerColumn is passed in
    // because the owner's name goes under TableName for tables and under ViewName for views, while
    // the member's own name goes under Name in both.
    Text(ownerColumn, owner.Name());
    Text("Name", member.Name());
    TextIfAny("Description", member.Description());
  }

  // ----- Visibility -----------------------------------------------------------------------

  bool Sees(TQLXPrivilegedConfigObject& object) {
    // Completion comes before the answer, and for administrators too, since the callers read
    // columns, indexes and texts from the object as soon as this returns true.
    object.EnsureComplete();
    return administrator_ || (caller_ != nullptr && object.IsVisibleTo(caller_));
  }
  // A member without privileges of its own goes with its owner's.
  bool SeesMember(TQLXConfigObject& member) {
    // An object with privileges of its own is judged by those alone, and its owner is not asked. A
    // table is therefore tested itself, while a member without privileges falls through to the
    // owner test below.
    if (auto* privileged = dynamic_cast<TQLXPrivilegedConfigObject*>(&member))
      return Sees(*privileged);
    auto* owner = dynamic_cast<TQLXPrivilegedConfigObject*>(member.GetOwnerObject());
    // The test against &member covers an object that names itself as its owner. With no privileged
    // owner to ask, the answer is false, for an administrator as well, so such a member gives no
    // row.
    return owner != nullptr && owner != &member && Sees(*owner);
  }
  bool OwnerTexts(TQLXPrivilegedConfigObject& object) {
    // Stricter than Sees: being allowed to see the object is not enough, the caller must be the
    // very user the object names as its owner. Callers use it to leave out the text cells while
    // still writing the rest of the row.
    return administrator_ || (caller_ != nullptr && object.GetOwner() == caller_);
  }
  bool SeesEntry(const TQLXPrivilege& entry) {
    // An entry shows to its grantee, to a user who holds the role it was granted to, and to
    // administrators. The nil test comes before the administrator test because Privileges reads
    // the grantee's name for each entry that passes here.
    TQLXAuthorization* grantee = entry.GetGrantee();
    if (grantee == nullptr) return false;
    if (administrator_) return true;
    if (caller_ == nullptr) return false;
    if (grantee == caller_) return true;
    const auto* role = dynamic_cast<const TQLXRole*>(grantee);
    return role != nullptr && caller_->HasRole(*role);
  }

  template <typename List, typename Body>
  void EachVisible(List& list, Body body) {
    // Sees both filters and completes, so body receives an object that is ready to read. Fills
    // that loop over a list by hand have to call Sees or SeesMember themselves before they write a
    // row.
    for (Int32 i = 0; i < list.Count(); ++i) {
      auto* object = list.GetItem(i);
      if (Sees(*object)) body(*object);
    }
  }
  template <typename Body>
  void EachTable(Body body) {
    EachVisible(schema_.BaseTables(), body);
  }

  // ----- Shared column groups ----------------------------------------------------------

  void TypeColumns(Int32 dataType, Int32 subType, Int32 length, Int32 scale, Int32 collation,
                   bool integerScale) {
    // Sets just the cells that mean something for the type. A DT_CHAR column of length 30 gets
    // Collation and Length 30, a DT_DECIMAL one with scale 2 gets Precision 19 and Scale 2, and a
    // type that is not listed gets its name alone.
    Text("Type", DataTypeName(dataType, subType));
    switch (dataType) {
      case DT_CHAR:
        Text("Collation", session_.GetCollationName(collation));
        Integer("Length", length);
        break;
      case DT_BYTE:
        Integer("Length", length);
        break;
      case DT_BLOB:
        // Only character blobs have a collation; for other subtypes the cell is left out.
        if (subType == ST_CLOB) Text("Collation", session_.GetCollationName(collation));
        break;
      case DT_SMALLINT:
      case DT_INTEGER:
      case DT_BIGINT:
        // Whole numbers show their scale for columns and parameters. Routines passes false for a
        // function's result, so an integer result writes no Scale there, while a decimal result
        // still does.
        if (integerScale) Integer("Scale", scale);
        break;
      case DT_FLOAT:
        Integer("Precision", 16);
        break;
      case DT_DECIMAL:
        Integer("Precision", 19);
        Integer("Scale", scale);
        break;
      default:
        break;
    }
  }
  void ColumnType(const TQLXColumn& column) {
    TypeColumns(column.DataType(), column.SubType(), column.Length(), column.Scale(),
                column.Collation(), true);
  }
  void ParamType(const TQLXRoutineParam& param, bool integerScale) {
    TypeColumns(param.DataType(), param.SubType(), param.Length(), param.Scale(),
                param.Collation(), integerScale);
  }
  void Version(Int64 version) { Cell("Version").SetAsDecimal(version); }
  void CreateAndDrop(const TQLXConfigObject& object) {
    // Asks for the foreign keys as part of the create text. FillSchemaObjects does not use this
    // helper, because it has to leave them out when the member has a separate post-create
    // statement.
    Text("CreateSQL", object.GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS));
    Text("DropSQL", object.GetDropSQL(0));
  }
  // Entries are filtered one by one on top of the object's own visibility. A user who may see a
  // table with grants to himself, to a role he holds and to a stranger gets two rows, not three.
  void Privileges(const std::string& name, TQLXPrivileges& privileges) {
    for (Int32 i = 0; i < privileges.Count(); ++i) {
      TQLXPrivilege& entry = *privileges.GetItem(i);
      if (!SeesEntry(entry)) continue;
      BeginRow();
      Text("Name", name);
      Text("Privilege", entry.GetName());
      Text("GrantedTo", entry.GetGrantee()->Name());
      Text("GrantedBy", entry.GetGrantor()->Name());
      EndRow();
    }
  }
  void IndexColumns(const char* ownerColumn, const std::string& owner, TQLXIndexes& indexes) {
    for (Int32 i = 0; i < indexes.Count(); ++i) {
      TQLXIndex& index = *indexes.GetItem(i);
      // A hidden index is left out together with its columns, so this listing agrees with
      // FillIndexes and FillViewIndexes, which skip the same ones.
      if (index.Hidden()) continue;
      TQLXIndexColumns& columns = index.IndexColumns();
      for (Int32 c = 0; c < columns.Count(); ++c) {
        TQLXIndexColumn& column = *columns.GetItem(c);
        BeginRow();
        Text(ownerColumn, owner);
        Text("IndexName", index.Name());
        Text("ColumnName", column.GetName());
        Boolean("Descending", column.Descending());
        // Whether a collation applies is decided by the table column's type, but the name written
        // is that of the index column's own collation, which is held separately. When the column
        // cannot be found, the row is still written, without a collation.
        if (const TQLXColumn* source = column.FindColumn())
          if (source->DataType() == DT_CHAR ||
              (source->DataType() == DT_BLOB && source->SubType() == ST_CLOB))
            Text("Collation", session_.GetCollationName(column.Collation()));
        // Counts from 0 within the index, so the first key column has position 0.
        Integer("OrdinalPos", c);
        EndRow();
      }
    }
  }
  // The rows of visible columns; the hidden ones count in OrdinalPos.
  template <typename Body>
  void EachColumn(TQLXColumns& columns, Body body) {
    // The index in the full list is what body gets as the position. With column 0 hidden and
    // columns 1 and 2 visible, two rows come out, with OrdinalPos 1 and 2.
    for (Int32 i = 0; i < columns.Count(); ++i) {
      TQLXColumn& column = *columns.GetItem(i);
      if (!column.Hidden()) body(column, i);
    }
  }
  // Serves both Procedures and Functions. The two tables differ in the result type's cells, which
  // are written only when function is true; a procedure passes false and its ResultParam is not
  // read.
  void Routines(TQLXRoutineList& list, bool function) {
    for (Int32 i = 0; i < list.Count(); ++i) {
      TQLXRoutine& routine = *list.GetItem(i);
      if (!Sees(routine)) continue;
      // Taken once for the row, since it governs two places: the body text, and the create and
      // drop statements. Someone who may merely see the routine still gets its name, version,
      // implementation and number of parameters.
      const bool texts = OwnerTexts(routine);
      BeginRow();
      Text("Name", routine.Name());
      TextIfAny("Description", routine.Description());
      TextIfAny("Attributes", routine.Attributes());
      Version(routine.Version());
      const bool external = routine.Implementation() == ROUTINE_IMPLEMENTATION_EXTERNAL;
      Text("Implementation", external ? "External" : "SQL");
      if (texts) Text("Definition", routine.GetBodySQL());
      // Written for an external routine whether or not the reader owns it; a routine in SQL has no
      // module to name.
      if (external) Text("ModuleName", routine.ModuleName());
      Integer("NumParams", routine.Params().Count());
      if (function) ParamType(routine.ResultParam(), false);
      if (texts) CreateAndDrop(routine);
      EndRow();
    }
  }
  void RoutineParams(TQLXRoutineList& list, const char* ownerColumn) {
    static const char* const modes[] = {"Unknown", "In", "Out", "InOut"};
    // Parameters follow the routine's visibility, not its ownership, so a reader without the right
    // to the body still learns how to call it. A routine without parameters gives no rows.
    EachVisible(list, [&](TQLXRoutine& routine) {
      TQLXRoutineParams& params = routine.Params();
      for (Int32 p = 0; p < params.Count(); ++p) {
        TQLXRoutineParam& param = *params.GetItem(p);
        BeginRow();
        Text(ownerColumn, routine.Name());
        Text("Name", param.Name());
        TextIfAny("Description", param.Description());
        // The range test keeps an unexpected mode from indexing past the four words; the cell is
        // then left out and the row is still written. Mode 3 gives "InOut".
        if (param.Mode() >= 0 && param.Mode() <= 3) Text("Mode", modes[param.Mode()]);
        ParamType(param, true);
        Integer("OrdinalPos", p);
        EndRow();
      }
    });
  }

  // ----- The fill routines ----------------------------------------------------------------

  void FillSchemaObjects() {
    TQLXSchemaObjects& objects = schema_.SchemaObjects();
    // The list is built before its count is read, so the loop walks the schema as it is at this
    // fill. The members are of mixed kinds, which is why the test below is SeesMember and not
    // Sees.
    objects.Build();
    for (Int32 i = 0; i < objects.Count(); ++i) {
      TQLXConfigObject& member = *objects.GetItem(i);
      if (!SeesMember(member)) continue;
      BeginRow();
      Text("ParentName", member.GetParentName());
      Kind("ParentType", member.GetParentTypeName());
      Text("Name", member.Name());
      Kind("Type", member.GetTypeName());
      // Read before the create text because it decides the options for it. When there is a
      // post-create statement, the create text is asked for with options 0, that is without
      // foreign keys; otherwise it is asked for with them included.
      const std::string postCreate = member.GetPostCreateSQL();
      Text("CreateSQL",
           member.GetCreateSQL(postCreate.empty() ? CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS : 0));
      TextIfAny("PostCreateSQL", postCreate);
      TextIfAny("PreDropSQL", member.GetPreDropSQL());
      Text("DropSQL", member.GetDropSQL(0));
      EndRow();
    }
  }

  void FillSchemaDifference() {
    // Unlike FillSchemaObjects, this reads the list as it stands and builds nothing first. While
    // the schema holds no difference, the table has no rows.
    TQLXSchemaDifference& difference = schema_.Difference();
    for (Int32 i = 0; i < difference.Count(); ++i) {
      TQLXConfigObject& member = *difference.GetItem(i);
      if (!SeesMember(member)) continue;
      BeginRow();
      Text("ParentName", member.GetParentName());
      Kind("ParentType", member.GetParentTypeName());
      Text("Name", member.Name());
      Kind("Type", member.GetTypeName());
      Text("AlterSQL", member.GetAlterSQL());
      EndRow();
    }
  }

  // The object's dependents are collected afresh, all objects' in one walk of
  // the schema (asking every table once per object made the fill quadratic).
  void AddDependencyRows(TQLXDependencyCollector& collector, TQLXConfigObject& object) {
    // The reset has to come before DependentsOf, so that what an earlier fill collected for this
    // object is not carried into the new list. An object that nothing depends on gives no rows.
    object.ResetDependents();
    TQLXSelectedConfigObjects& dependents = collector.DependentsOf(object);
    for (Int32 i = 0; i < dependents.Count(); ++i) {
      TQLXConfigObject& dependent = *dependents.GetItem(i);
      if (!administrator_)
        if (auto* privileged = dynamic_cast<TQLXPrivilegedConfigObject*>(&dependent))
          if (!Sees(*privileged)) continue;
      BeginRow();
      Text("ParentName", object.GetParentName());
      Kind("ParentType", object.GetParentTypeName());
      Text("Name", object.GetName());
      Kind("Type", object.GetTypeName());
      Text("DependentParentName", dependent.GetParentName());
      Kind("DependentParentType", dependent.GetParentTypeName());
      Text("DependentName", dependent.GetName());
      Kind("DependentType", dependent.GetTypeName());
      EndRow();
    }
  }

  void FillDependencies() {
    // One collector serves the whole fill and is passed to each call below, which is what keeps
    // the schema to a single walk. A collector made per object would bring the repeated walks
    // back.
    TQLXDependencyCollector collector;
    EachTable([&](TQLXBaseTable& table) {
      AddDependencyRows(collector, table);
      TQLXColumns& columns = table.Columns();
      // Starts at 1, so column 0 gives no dependency rows; the loop over a view's columns does the
      // same.
      for (Int32 i = 1; i < columns.Count(); ++i) AddDependencyRows(collector, *columns.GetItem(i));
      TQLXConstraints& constraints = table.Constraints();
      for (Int32 i = 0; i < constraints.Count(); ++i)
        AddDependencyRows(collector, *constraints.GetItem(i));
      TQLXIndexes& indexes = table.Indexes();
      for (Int32 i = 0; i < indexes.Count(); ++i) {
        TQLXIndex& index = *indexes.GetItem(i);
        // Indexes that enforce a primary, foreign or unique key are passed over, since the
        // constraint itself was asked for its dependents in the loop above. Plain and text indexes
        // belong to no constraint and are asked here.
        if (index.IndexType() == INDEX_TYPE_INDEX || index.IndexType() == INDEX_TYPE_TEXT)
          AddDependencyRows(collector, index);
      }
    });
    EachVisible(schema_.Views(), [&](TQLXView& view) {
      AddDependencyRows(collector, view);
      TQLXColumns& columns = view.Columns();
      for (Int32 i = 1; i < columns.Count(); ++i) AddDependencyRows(collector, *columns.GetItem(i));
      TQLXIndexes& indexes = view.Indexes();
      for (Int32 i = 0; i < indexes.Count(); ++i) AddDependencyRows(collector, *indexes.GetItem(i));
    });
    // Covers procedures and functions in one list. The loop does what EachVisible does, with the
    // visibility test written out.
    TQLXRoutines& routines = schema_.Routines();
    for (Int32 i = 0; i < routines.Count(); ++i) {
      TQLXRoutine& routine = *routines.GetItem(i);
      if (Sees(routine)) AddDependencyRows(collector, routine);
    }
  }

  // The columns Tables and TemporaryTables share (published tables: also
  // the publishing sizes).
  void TableSettings(TQLXBaseTable& table, bool publishing) {
    // Writes the shared cells only: the caller opens the row before and ends it after, and may add
    // cells of its own in between, as FillTables does for the publishing state and the SQL texts.
    Text("Name", table.Name());
    TextIfAny("Description", table.Description());
    TextIfAny("Attributes", table.Attributes());
    Version(table.Version());
    Boolean("ReadOnly", table.ReadOnly());
    Boolean("Encrypted", table.Encrypted());
    Integer("RowSize", table.RowSize());
    Integer("IndexPageSize", table.IndexPageSize());
    Integer("BlobBlockSize", table.BlobBlockSize());
    if (publishing) {
      Integer("PublishBlockSize", table.PublishBlockSize());
      Integer("PublishCompression", table.PublishCompression());
    }
    Integer("MaxRowBufferSize", table.MaxRowBufferSize());
    Integer("MaxIndexBufferSize", table.MaxIndexBufferSize());
    Integer("MaxBlobBufferSize", table.MaxBlobBufferSize());
    if (publishing) Integer("MaxPublishBufferSize", table.MaxPublishBufferSize());
  }

  void FillTables() {
    EachTable([&](TQLXBaseTable& table) {
      BeginRow();
      TableSettings(table, true);
      Boolean("Published", table.Published());
      // The date and the ID have a meaning only while the table is published, so for other tables
      // both cells are left out.
      if (table.Published()) {
        Cell("PublishedOn").SetAsTimestamp(static_cast<Timestamp>(table.PublishedOn()));
        Text("PublishID", table.PublishID());
      }
      CreateAndDrop(table);
      EndRow();
    });
  }

  void FillTemporaryTables() {
    TQLXTemporaryTables& tables = schema_.TemporaryTables();
    for (Int32 i = 0; i < tables.Count(); ++i) {
      TQLXBaseTable& table = *tables.GetItem(i);
      // Only what a user made: the engine's result and cache tables stay out.
      if (!table.Transient() || !Sees(table)) continue;
      BeginRow();
      TableSettings(table, false);
      EndRow();
    }
  }

  void FillTablePrivileges() {
    EachTable([&](TQLXBaseTable& table) { Privileges(table.Name(), table.Privileges()); });
  }

  void FillTableColumns() {
    EachTable([&](TQLXBaseTable& table) {
      EachColumn(table.Columns(), [&](TQLXColumn& column, Int32 position) {
        BeginRow();
        Head("TableName", table, column);
        ColumnType(column);
        // Compression is a property of blob columns alone; for other types the cell is left out.
        if (column.DataType() == DT_BLOB) Integer("BlobCompression", column.Compression());
        Boolean("Nullable", !column.NotNull());
        if (column.ErrorCode() != 0) {
          Integer("ErrorCode", column.ErrorCode());
          TextIfAny("ErrorMessage", column.ErrorMessage());
        }
        // At most one of the four groups is written, and the first that matches wins. An identity
        // column "By Default" gets Generated, GeneratedWhen, Identity, its seed and its increment,
        // and no DefaultExpr. A column marked generated, computed or defaulted but without its
        // expression does not match and falls through to the next test, so Text() is not called on
        // nil.
        if (column.Generated() && column.GeneratedExpr() != nullptr) {
          Boolean("Generated", true);
          Text("GeneratedWhen", "Always");
          Text("GenerateExpr", column.GeneratedExpr()->Text());
        } else if (column.Identity()) {
          Boolean("Generated", true);
          Text("GeneratedWhen", column.IdentityByDefault() ? "By Default" : "Always");
          Boolean("Identity", true);
          Integer("IdentitySeed", column.IdentitySeed());
          Integer("IdentityIncrement", column.IdentityIncrement());
        } else if (column.Computed() && column.ComputedExpr() != nullptr) {
          Boolean("Computed", true);
          Text("ComputeExpr", column.ComputedExpr()->Text());
        } else if (column.HasDefault() && column.DefaultExpr() != nullptr) {
          Text("DefaultExpr", column.DefaultExpr()->Text());
        }
        Integer("OrdinalPos", position);
        CreateAndDrop(column);
        EndRow();
      });
    });
  }

  void FillConstraints() {
    // Indexed by the update and delete action numbers, so the order must follow theirs: action 1
    // reads "Cascade" and action 4 "Restrict".
    static const char* const actions[] = {"No Action", "Cascade", "Set Null", "Set Default",
                                          "Restrict"};
    EachTable([&](TQLXBaseTable& table) {
      TQLXConstraints& constraints = table.Constraints();
      for (Int32 i = 0; i < constraints.Count(); ++i) {
        TQLXConstraint& constraint = *constraints.GetItem(i);
        if (constraint.Hidden()) continue;
        BeginRow();
        Head("TableName", table, constraint);
        switch (constraint.ConstraintType()) {
          case CONSTRAINT_TYPE_PRIMARY_KEY:
          case CONSTRAINT_TYPE_FOREIGN_KEY:
          case CONSTRAINT_TYPE_UNIQUE: {
            // Indexed by the constraint type constant itself, with an empty word in place 0. The
            // order must therefore follow the values of the three key constants in the case labels
            // above.
            static const char* const types[] = {"", "Primary Key", "Foreign Key", "Unique"};
            Text("Type", types[constraint.ConstraintType()]);
            if (TQLXIndex* index = constraint.GetIndex()) Text("EnforcingIndex", index->Name());
            if ((constraint.ConstraintType() == CONSTRAINT_TYPE_FOREIGN_KEY)) {
              // A target that cannot be found leaves its cell out but does not drop the row: the
              // constraint is still listed with its actions and SQL.
              if (TQLXBaseTable* target = constraint.GetTargetTable())
                Text("TargetTable", target->Name());
              if (TQLXConstraint* key = constraint.GetTargetConstraint())
                Text("TargetTableConstraint", key->Name());
              const Int32 update = constraint.UpdateAction(), del = constraint.DeleteAction();
              // Each action is tested against the range of the word list before it is used as an
              // index; a value outside 0 to 4 leaves that cell out.
              if (update >= 0 && update <= 4) Text("UpdateAction", actions[update]);
              if (del >= 0 && del <= 4) Text("DeleteAction", actions[del]);
            }
            break;
          }
          case CONSTRAINT_TYPE_CHECK:
            Text("Type", "Check");
            if (constraint.CheckExpr() != nullptr)
              Text("CheckExpr", constraint.CheckExpr()->Text());
            break;
          default:
            break;
        }
        if (constraint.ErrorCode() != 0) {
          Integer("ErrorCode", constraint.ErrorCode());
          TextIfAny("ErrorMessage", constraint.ErrorMessage());
        }
        CreateAndDrop(constraint);
        EndRow();
      }
    });
  }

  void FillConstraintColumns() {
    EachTable([&](TQLXBaseTable& table) {
      TQLXConstraints& constraints = table.Constraints();
      for (Int32 i = 0; i < constraints.Count(); ++i) {
        TQLXConstraint& constraint = *constraints.GetItem(i);
        // Check constraints have an expression rather than key columns, and FillConstraints shows
        // that. The nil test must stay ahead of the dereference on the next line.
        if (constraint.Hidden() || constraint.ConstraintType() == CONSTRAINT_TYPE_CHECK || constraint.Columns() == nullptr)
          continue;
        TQLXConstraintColumns& columns = *constraint.Columns();
        for (Int32 c = 0; c < columns.Count(); ++c) {
          TQLXColumn* column = columns.GetItem(c)->GetColumn();
          BeginRow();
          Text("TableName", table.Name());
          Text("ConstraintName", constraint.Name());
          // A column that cannot be resolved still takes its row, without a name. Its position is
          // then visibly in use, and the positions of a key with three columns stay 0, 1, 2.
          if (column != nullptr) Text("ColumnName", column->Name());
          Integer("OrdinalPos", c);
          EndRow();
        }
      }
    });
  }

  void FillIndexes() {
    // Indexed by the index type, where 0 is a plain index and 4 a text index. This order is the
    // index types' own and differs from the word list in FillConstraints, which has an empty first
    // entry.
    static const char* const types[] = {"Index", "Primary Key", "Foreign Key", "Unique",
                                        "Text Index"};
    EachTable([&](TQLXBaseTable& table) {
      TQLXIndexes& indexes = table.Indexes();
      for (Int32 i = 0; i < indexes.Count(); ++i) {
        TQLXIndex& index = *indexes.GetItem(i);
        if (index.Hidden()) continue;
        BeginRow();
        Head("TableName", table, index);
        const TQLXIndexType type = index.IndexType();
        if (type >= INDEX_TYPE_INDEX && type <= INDEX_TYPE_TEXT) Text("Type", types[type]);
        // Only an index that enforces a constraint names one. A plain or text index leaves
        // OwnerConstraint out.
        if (IsConstraintIndexType(type))
          if (TQLXConstraint* owner = index.GetConstraint()) Text("OwnerConstraint", owner->Name());
        // These settings belong to text indexes alone. The filter type column and the word
        // generator are both optional, and each cell is written only when there is an object to
        // name.
        if (type == INDEX_TYPE_TEXT) {
          Integer("IndexedWordLength", index.IndexedWordLength());
          if (TQLXColumn* filter = index.GetFilterTypeColumn())
            Text("FilterTypeColumn", filter->Name());
          if (TQLXConfigObject* generator = index.GetWordGenerator())
            Text("WordGenerator", generator->Name());
        }
        CreateAndDrop(index);
        EndRow();
      }
    });
  }

  void FillIndexColumns() {
    EachTable([&](TQLXBaseTable& table) {
      IndexColumns("TableName", table.Name(), table.Indexes());
    });
  }

  void FillTriggers() {
    // Both word lists begin with an empty entry because the numbers count from 1, and the tests
    // below refuse 0. Action time 2 with action type 4 reads "After" and "All"; a number outside
    // the range leaves its cell out.
    static const char* const times[] = {"", "Before", "After", "Error"};
    static const char* const types[] = {"", "Insert", "Update", "Delete", "All", "Load Update"};
    EachTable([&](TQLXBaseTable& table) {
      TQLXTriggers& triggers = table.Triggers();
      for (Int32 i = 0; i < triggers.Count(); ++i) {
        TQLXTrigger& trigger = *triggers.GetItem(i);
        BeginRow();
        Head("TableName", table, trigger);
        if (trigger.ActionTime() >= 1 && trigger.ActionTime() <= 3)
          Text("ActionTime", times[trigger.ActionTime()]);
        if (trigger.ActionType() >= 1 && trigger.ActionType() <= 5)
          Text("ActionType", types[trigger.ActionType()]);
        TextIfAny("Condition", trigger.Condition().Text());
        Text("Definition", TextFromBeginWord(TQLXConfigObject::TrimForSQL(trigger.Body().Text())));
        Boolean("Enabled", trigger.Enabled());
        Integer("OrdinalPos", i);
        CreateAndDrop(trigger);
        EndRow();
      }
    });
  }

  void FillTriggerColumns() {
    EachTable([&](TQLXBaseTable& table) {
      TQLXTriggers& triggers = table.Triggers();
      for (Int32 i = 0; i < triggers.Count(); ++i) {
        TQLXTrigger& trigger = *triggers.GetItem(i);
        // A trigger that names no columns gives no rows here. As with constraints, a column that
        // cannot be resolved keeps its row and position but has no name.
        TQLXTriggerColumns& columns = trigger.Columns();
        for (Int32 c = 0; c < columns.Count(); ++c) {
          TQLXColumn* column = columns.GetItem(c)->GetColumn();
          BeginRow();
          Text("TableName", table.Name());
          Text("TriggerName", trigger.Name());
          if (column != nullptr) Text("ColumnName", column->Name());
          Integer("OrdinalPos", c);
          EndRow();
        }
      }
    });
  }

  void FillViews() {
    EachVisible(schema_.Views(), [&](TQLXView& view) {
      // The definition and the SQL texts need ownership, so the answer is taken once for both. The
      // other cells, such as Updateable and WithCheck, go to anyone who may see the view.
      const bool texts = OwnerTexts(view);
      BeginRow();
      Text("Name", view.Name());
      TextIfAny("Description", view.Description());
      TextIfAny("Attributes", view.Attributes());
      Version(view.Version());
      if (texts) Text("Definition", view.Definition().Text());
      Boolean("Updateable", view.Updateable());
      Boolean("WithCheck", view.WithCheck());
      if (texts) CreateAndDrop(view);
      EndRow();
    });
  }

  void FillTemporaryViews() {
    EachVisible(schema_.TemporaryViews(), [&](TQLXView& view) {
      BeginRow();
      // The loaded name comes first, and Name is used only when the loaded name is empty.
      Text("Name", view.LoadedName().empty() ? view.Name() : view.LoadedName());
      TextIfAny("Description", view.Description());
      if (OwnerTexts(view)) Text("Definition", view.Definition().Text());
      Boolean("Updateable", view.Updateable());
      EndRow();
    });
  }

  void FillViewPrivileges() {
    EachVisible(schema_.Views(),
                [&](TQLXView& view) { Privileges(view.Name(), view.Privileges()); });
  }

  void FillViewColumns() {
    EachVisible(schema_.Views(), [&](TQLXView& view) {
      EachColumn(view.Columns(), [&](TQLXColumn& column, Int32 position) {
        BeginRow();
        Text("ViewName", view.Name());
        Text("Name", column.Name());
        Text("Origin", column.OriginName());
        ColumnType(column);
        Integer("OrdinalPos", position);
        EndRow();
      });
    });
  }

  void FillViewIndexes() {
    EachVisible(schema_.Views(), [&](TQLXView& view) {
      TQLXIndexes& indexes = view.Indexes();
      for (Int32 i = 0; i < indexes.Count(); ++i) {
        TQLXIndex& index = *indexes.GetItem(i);
        if (index.Hidden()) continue;
        BeginRow();
        Head("ViewName", view, index);
        // A fixed word rather than a lookup by index type as in FillIndexes: indexes of views are
        // all listed as plain ones.
        Text("Type", "Index");
        CreateAndDrop(index);
        EndRow();
      }
    });
  }

  void FillViewIndexColumns() {
    EachVisible(schema_.Views(),
                [&](TQLXView& view) { IndexColumns("ViewName", view.Name(), view.Indexes()); });
  }

  void FillProcedures() { Routines(schema_.Procedures(), false); }
  void FillProcedurePrivileges() {
    EachVisible(schema_.Procedures(), [&](TQLXRoutine& routine) {
      Privileges(routine.Name(), routine.Privileges());
    });
  }
  void FillProcedureParams() { RoutineParams(schema_.Procedures(), "ProcedureName"); }
  void FillFunctions() { Routines(schema_.Functions(), true); }
  void FillFunctionPrivileges() {
    EachVisible(schema_.Functions(), [&](TQLXRoutine& routine) {
      Privileges(routine.Name(), routine.Privileges());
    });
  }
  void FillFunctionParams() { RoutineParams(schema_.Functions(), "FunctionName"); }

  // The filler owns none of these. It is made for one fill and dropped afterwards, so the session,
  // the schema and the caller need to outlive only that call.
  TQLXLocalSessionManager& session_;
  TQLXSchema& schema_;
  TQLXUser* caller_;
  bool administrator_;
};

}  // namespace

// ----- The schema ---------------------------------------------------------------------------

void TQLXLocalDatabaseManager::BuildInformationSchema() {
  // The cursor cache database and databases that are not a user's get no Information tables.
  // Nothing is then registered in informationTables_, so the refresh and close calls below find no
  // entry to act on.
  if (!userDatabase_ || TextEquals(entry_.Name(), CURSOR_CACHE_DATABASE_NAME)) return;
  const std::vector<const TQLXSystemTableDef*>& classes = TQLXInformationFiller::ListClasses();
  for (size_t i = 0; i < classes.size(); ++i)
    AddSystemTable(catalog_->InformationSchema()->BaseTables(), *classes[i], false, false,
                   static_cast<Int32>(i));
  // The session's Configuration database also shows the configuration.
  TQLXConfig* config = session_.Config();
  // The entry is compared by address, so only the session's own Configuration database gets the
  // extra tables, not another database that happens to have the same name.
  if (session_.BuildSystemTables() && config != nullptr && &entry_ == config->ConfigurationDatabase())
    BuildConfigurationTables();
}

void TQLXLocalDatabaseManager::AddSystemTable(TQLXBaseTables& tables,
                                              const TQLXSystemTableDef& listClass,
                                              bool refillOnRefresh, bool outsideSource,
                                              Int32 fill) {
  std::unique_ptr<TQLXConfigObject> member = tables.NewMember();
  // The cast relies on TQLXBaseTables making members that are base tables; nothing checks it at
  // run time.
  auto* table = static_cast<TQLXBaseTable*>(member.get());
  table->SetCompletionPending(true);
  table->SetSystem(true);
  table->SetTemporary(true);
  table->SetReadOnly(true);
  table->SetName(listClass.Name);
  table->SetLoadedName(listClass.Name);
  table->SetSystemTableClass(&listClass);
  // The table starts as not filled, so no rows are computed when the database opens; the first
  // refresh asked for it does the work.
  table->SetFilled(false);
  // The entry keeps a plain pointer and owns nothing. The unique_ptr gives up the table below,
  // after it has been added to tables, so an entry must not be used once its table is gone.
  informationTables_.push_back({table, fill, refillOnRefresh, outsideSource, nullptr});
  tables.Add(table);
  member.release();
}

void TQLXLocalDatabaseManager::MarkInformationTablesStale() {
  // Only the flags change. The old rows stay where they are until the next refresh reaches
  // FillInformationTable, which empties the table, so marking is cheap however often the catalog
  // is loaded or saved.
  for (InformationTable& entry : informationTables_) entry.Table->SetFilled(false);
}

bool TQLXLocalDatabaseManager::RefreshSystemTable(TQLXTableManager& manager, TQLXRefreshAsk ask) {
  // The method works in three steps: it turns away asks that need no look, brings the source up to
  // date, which may mark the table stale, and then decides whether to fill. It returns true only
  // when it asked for a fill, and false means that the rows the reader has still stand.
  const bool force = ask == TQLXRefreshAsk::Forced;
  TQLXBaseTable& table = manager.Table();
  // Every information table is made a system table (AddSystemTable): a
  // user table, asked at every statement's change check, needs no search.
  if (!table.System()) return false;
  InformationTable* entry = nullptr;
  for (InformationTable& candidate : informationTables_)
    if (candidate.Table == &table) entry = &candidate;
  // A system table without an entry is not one of those filled here, so it is left as it is.
  if (entry == nullptr) return false;
  // A read takes one listing: only the ask that starts it looks for a
  // change. The asks in the middle of a read (each cache miss asks) keep
  // the rows its reader is reading, whatever another process changed
  // meanwhile: a refill there would start the read over, and a busy writer
  // would keep it from ever ending.
  const UInt64 run = CurrentReadRun();
  // A table that is not filled passes in any case. Inside a run, even a forced ask counts only
  // once: with run 7 and CheckedForRun 6 the ask goes on and sets 7, and later asks of run 7 stop
  // here. The comparison is >= so that an older run still reading does not undo what was done for
  // a newer one.
  if (table.Filled() && (run != 0 ? entry->CheckedForRun >= run : ask == TQLXRefreshAsk::Check))
    return false;
  if (run != 0) entry->CheckedForRun = run;
  // A change by another process is seen only through the catalog file: a
  // shared read reloads it, and the reload marks every table stale.
  // The Configuration tables are read without a catalog read of their own
  // source: each read checks the configuration file's header (a change
  // reloads it, which marks them stale), and the store tables and Jobs,
  // whose sources the file does not describe, fill at every read: once a
  // read, however often its cursors ask (each cache miss asks).
  const bool configuration = entry->Fill >= CONFIGURATION_FILL_BASE;
  const bool check = force || entry->RefillOnRefresh || configuration;
  if (table.Filled() && !entry->OutsideSource && check) {
    if (IsLogEventsFill(entry->Fill)) {
      // Another session's append shows in the log's header.
      session_.LogManager()->BeginRead();
      session_.LogManager()->EndRead();
    } else if (configuration) {
      // The bracket is opened only for its effect: beginning the read compares the file's header
      // and reloads a changed file, which clears the Filled flag that is tested again below.
      session_.ConfigManager()->BeginRead();
      session_.ConfigManager()->EndRead();
    } else {
      BeginCatalogRead();
      EndCatalogRead();
    }
  }
  // Past the test above, a run's ask is its first and the rows were not
  // filled for it. Outside any run an open takes the rows filled since the
  // last run began (by a statement's prepare, for its run); a forced
  // refresh never does.
  const bool everyRead = entry->RefillOnRefresh && (force || configuration) &&
                         (run != 0 || force || entry->FilledForRun < NextReadRun());
  // Filled is read again because the check above may have cleared it. Rows depend on the reader's
  // rights, so another logged-in user also forces a fill. For everyRead outside a run, suppose the
  // rows were filled for run 9: while NextReadRun still gives 9, an open keeps them (9 < 9 is
  // false), and once it gives 10 the next open fills again.
  if (table.Filled() && entry->FilledFor == session_.LoggedInUser() && !everyRead) return false;
  FillInformationTable(manager);
  return true;
}

void TQLXLocalDatabaseManager::SystemTableClosed(TQLXBaseTable& table) {
  // Once the table is closed its rows no longer count as filled, so the next refresh fills it
  // afresh. A table without an entry is left alone.
  for (InformationTable& entry : informationTables_)
    if (entry.Table == &table) table.SetFilled(false);
}

void TQLXLocalDatabaseManager::FillInformationTable(TQLXTableManager& manager) {
  InformationTable* entry = nullptr;
  for (InformationTable& candidate : informationTables_)
    if (candidate.Table == &manager.Table()) entry = &candidate;
  // Without an entry there is no fill number to run, so nothing is touched, not even the
  // transaction.
  if (entry == nullptr) return;
  // A configuration table fills from the tree as the file holds it: the
  // read bracket reloads a tree another session or process changed. The
  // refresh looks at the file only for a filled table; one that the
  // session's own change marked stale would otherwise fill from a tree
  // that misses a later change of another. (LogEvents reads the log under
  // the log's own bracket.)
  const bool configuration =
      entry->Fill >= CONFIGURATION_FILL_BASE && !IsLogEventsFill(entry->Fill);
  // Begun before the scope guard exists, so a BeginRead that raises is not followed by an EndRead.
  // Once begun, the bracket stays open until the function is left, and the tree cannot be reloaded
  // halfway through the listing.
  if (configuration) session_.ConfigManager()->BeginRead();
  TQLXScopeExit endRead([this, configuration] {
    if (configuration) session_.ConfigManager()->EndRead();
  });
  // Visibility follows the user who logged in, whoever runs above them.
  TQLXUser* caller = session_.LoggedInUser();
  // Lasts until the function is left, by return or by exception. The filler is given caller, not
  // the System user, so the wider rights serve to read the catalog and do not widen what is
  // listed.
  TQLXSystemUserScope system(session_);
  // Marks this manager as the one being filled. Restore clears the mark on any way out, so it
  // cannot outlast a fill that failed.
  fillingTable_ = &manager;
  // Declared last, so it runs first on the way out, while the System scope and the read bracket
  // are still in force.
  struct Restore {
    TQLXLocalDatabaseManager& db;
    TQLXTableManager& manager;
    ~Restore() {
      manager.SetKeepOpen(true);
      db.fillingTable_ = nullptr;
    }
  } restore{*this, manager};
  // Emptying and filling share one transaction, so a fill that fails midway is undone as a whole
  // and does not leave a partial listing. The call stands before the try, so a transaction that
  // could not begin is not rolled back.
  manager.BeginTableTransaction();
  try {
    manager.EmptyTable(true);
    if (entry->Fill >= CONFIGURATION_FILL_BASE)
      RunConfigurationFill(manager, caller, entry->Fill);
    else
      TQLXInformationFiller(*this, manager, caller).Run(entry->Fill);
    // Inside the try, so a commit that raises is rolled back as well.
    manager.CommitTableTransaction();
  } catch (...) {
    // A rollback may raise too. Its exception ends in the inner handler, and the plain throw after
    // it passes on the one that stopped the fill.
    try {
      manager.RollbackTableTransaction();
    } catch (...) {
      // The fill's own failure is the one to report.
    }
    throw;
  }
  // Reached only after the commit. A fill that failed leaves the flag as it was, so a table that
  // was stale stays stale and the next refresh tries again.
  entry->Table->SetFilled(true);
  entry->FilledFor = caller;
  // Outside any run the rows serve the run that starts next (a statement
  // prepared here and then executed reads them once).
  entry->FilledForRun = CurrentReadRun() != 0 ? CurrentReadRun() : NextReadRun();
  // The rows count as checked for the run they were filled for. Filled outside a run while
  // NextReadRun gives 12, both fields become 12; when run 12 then asks, 12 >= 12 holds and the
  // rows are used without another look at the source.
  entry->CheckedForRun = entry->FilledForRun;
  // Counts completed fills only; an exception leaves before this line.
  ++informationFills_;
}

}  // namespace qlx
