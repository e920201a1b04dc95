// Catalog expressions: every piece of SQL the catalog stores or a session
// prepares, bound against real catalogs.
//
// The compiler parses and validates without knowing any database; whenever
// the validater meets a name it calls a hook of the expression it validates.
// TQLXCatalogExpr answers those hooks from a catalog: tables, views,
// temporary tables and derived tables of any schema, columns (an updatable
// view's column is followed to its base table's column), stored functions and
// procedures, collations of the configuration, other databases named as
// qualifiers, and wildcards. With a User set, objects that user may not see
// are answered exactly as missing ones; without one (stored SQL bound at
// load) nothing is checked.
//
// Which catalog a name belongs to: the node's database qualifier, else that
// of the FROM item it is linked to, else that of the first FROM item of its
// query, else the current catalog. The current catalog starts as the home
// catalog at every parse, validation and release pass and moves only while a
// statement that names a database as its context is validated.
//
// A database named as a qualifier is read through the configuration root
// (TQLXCatalogRootHost): referencing it takes its catalog read lock, held
// from validation until ReleaseReferences, or released at once when the
// validation fails. Each node remembers whether it holds one, so a release
// pass never gives back what was not taken.
//
// A derived table (a query in FROM) becomes a temporary view of its schema,
// named after its alias plus a number, for as long as the tree lives; freeing
// the tree drops it.
//
// Every binding failure is error 700 at the node, naming the expression by
// its description; a database qualifier that names no database (or one the
// user may not see) is the bare 401 of the database list.
//
// Kinds (each chooses its grammar, its description and what its owner
// learns): statements and scripts here, routine bodies in qlxroutine.h, view
// queries in qlxview.h, trigger texts in qlxtrigger.h, column expressions in
// qlxcolexpr.h, CHECK constraints in qlxconstraint.h.
//
// Not thread-safe: an expression belongs to one session.
#pragma once

#include <string>

#include "qlxcompiled.h"

namespace qlx {

class TQLXCatalog;
class TQLXCollations;
class TQLXConfigObject;
class TQLXDatabaseContainer;
class TQLXExprBuilder;
class TQLXExprParser;
class TQLXExprValidater;
class TQLXUser;
class TQLXVirtualTable;

// The compiler a session owns. Any member may be nil.
struct TQLXCompilerTools {
  TQLXExprParser* Parser = nullptr;
  TQLXExprValidater* Validater = nullptr;
  TQLXExprBuilder* Builder = nullptr;
};

// What a catalog or configuration root that compiles stored SQL implements.
class TQLXCompilerHost {
 public:
  virtual ~TQLXCompilerHost() = default;
  virtual TQLXCompilerTools GetCompilerTools() = 0;
};

// What the configuration root gives the catalog expressions besides its
// compiler: its databases, the opening of another database's catalog for
// reading, and its collations.
class TQLXCatalogRootHost : public TQLXCompilerHost {
 public:
  // The configuration's database entry of that name. With a user given, an
  // entry the user may not see is answered exactly as a missing one: 401
  // "The database <name> does not exist" when mustExist, else nil.
  virtual TQLXDatabaseContainer* FindDatabaseEntry(const std::string& name, const TQLXUser* user,
                                                   bool mustExist) = 0;
  // Opens the entry's database when needed and takes its catalog read lock;
  // the entry's Catalog is then set. EndCatalogRead gives back one such read.
  virtual void BeginCatalogRead(TQLXDatabaseContainer& entry) = 0;
  virtual void EndCatalogRead(TQLXDatabaseContainer& entry) = 0;
  // The configuration's collations; nil when it has none.
  virtual TQLXCollations* GetCollations() = 0;
};

// The compiler of catalog (or of its configuration root); none otherwise.
TQLXCompilerTools CompilerToolsOfCatalog(TQLXConfigObject* catalog);
// The root host of catalog's configuration; nil when it has none.
TQLXCatalogRootHost* RootHostOfCatalog(TQLXConfigObject* catalog);

// What owners with a version stamp answer: a text last changed below the
// current syntax version is parsed with the older syntax.
class TQLXVersionStamped {
 public:
  virtual ~TQLXVersionStamped() = default;
  virtual Int64 VersionStamp() const = 0;
};

class TQLXCatalogExpr : public TQLXCompiledExpr {
 public:
  // owner: the catalog object that owns the text, nil for statements,
  // scripts and filters. catalog: the home catalog (nil: none yet; column
  // expressions of a cursor's column list never have one).
  // REQUIRES: owner and catalog outlive the expression.
  TQLXCatalogExpr(TQLXConfigObject* owner, TQLXConfigObject* catalog);
  ~TQLXCatalogExpr() override;

  // Sets the current catalog, and the home catalog while it is still empty.
  void SetCatalog(TQLXConfigObject* catalog);
  // The current catalog becomes the home catalog again.
  void ResetCatalog();
  TQLXCatalog* CurrentCatalog() const { return current_; }
  TQLXCatalog* HomeCatalog() const { return home_; }
  TQLXConfigObject* Owner() const { return owner_; }
  // The user whose privileges decide what is visible; nil binds without
  // privilege checks.
  TQLXUser* User() const { return user_; }
  void SetUser(TQLXUser* user) { user_ = user; }

  // The compiler of the home catalog's configuration.
  virtual TQLXCompilerTools Tools() const;
  TQLXCatalogRootHost* Host() const;

  // The catalog a node's names belong to (see the file comment). 401 for a
  // database that does not exist or that the user may not see; 100 for one
  // whose catalog was not read.
  TQLXCatalog& GetTokenCatalog(const TQLXExprToken& node);

  // Stored SQL is checked once against the user who creates or alters the
  // object: prepares the text with creator as User, so that every object it
  // names must be visible to the creator, then gives back the references and
  // unprepares; later bindings (at load) run without a user. Raises the
  // binding error (700) of the first object the creator may not see.
  void ValidateForCreator(TQLXUser* creator);

  // The table unqualified column names mean when no FROM item binds them:
  // none here; column, check and trigger expressions answer their table.
  virtual TQLXVirtualTable* GetTable() const { return nullptr; }

  // ----- Hooks ------------------------------------------------------------------

  std::string GetDescription() const override { return "expression"; }
  // Resets the catalog; one expression, schema qualifiers and table-qualified
  // column names allowed.
  TQLXExprTokenPtr Parse() override;
  // Resets the catalog and validates with no expected type; a failure runs
  // the release pass before the error passes on.
  void Validate() override;
  // Unprepares, then marks the owner modified.
  void TextChanged() override;
  void EnterDatabase(const TQLXExprToken* node) override;
  void LeaveDatabase(const TQLXExprToken* node) override;
  void ExpandAllColumns(TQLXExprToken& query, TQLXExprToken* fromItem, Int32& position,
                        TQLXExprToken& wildcardItem) override;
  void ExpandTableColumns(TQLXExprToken& table, TQLXExprToken& target) override;
  void ReferenceDatabase(TQLXExprToken& node) override;
  void ReleaseDatabase(TQLXExprToken& node) override;
  TQLXExprTokenPtr GetFunctionParam(const std::string& functionName, Int32 index) override;
  TQLXExprTokenPtr GetProcedureParam(const std::string& procedureName, Int32 index) override;
  bool TableHasColumn(const TQLXExprToken& fromItem, const TQLXExprToken& column) override;
  void ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) override;
  void DropDerivedTable(TQLXExprToken& node) override;
  bool HasTextIndex(const TQLXExprToken& column) override;
  // The builder's text of the node (the whole tree for nil) as an expression.
  std::string GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                         bool parameterValues) override;
  // Resets the catalog and runs the release pass over the tree.
  void ReleaseReferences() override;
  // The second pass after a text ran that moved name resolution (a script's
  // USE): the home catalog is current again, then the deferred pass over
  // the tree's user-defined function calls and nested queries (the release
  // pass) gives back what they referenced. Also without a tree the home
  // catalog is current after it.
  void ValidateSecondPass();

 protected:
  // The parser, begun on this expression; nil without one.
  TQLXExprParser* BeginParse();
  // Validates with the expected type (DT_NONE: none); with releaseOnFailure
  // a failure first runs the release pass.
  void ValidateExpecting(Int32 dataType, Int32 subType, bool releaseOnFailure);
  // Binds one node against the catalogs; raises the engine's errors, which
  // ResolveName turns into 700 at the node.
  virtual void BindName(TQLXExprToken& node, TQLXExprTokenKind expectedKind);
  // Writes node with the builder, as a statement when asStatement.
  std::string BuildText(const TQLXExprToken* node, bool planMode, bool planDetail,
                        bool parameterValues, bool asStatement);
  // Runs body; an engine or runtime error becomes 700 at node.
  template <typename Body>
  void WrapAt(const TQLXExprToken& node, Body body);

 private:
  TQLXConfigObject* owner_;
  TQLXCatalog* home_ = nullptr;
  TQLXCatalog* current_ = nullptr;
  TQLXUser* user_ = nullptr;
  // The home catalog's hosts, found once: the home never changes once set,
  // and every run of a statement asks for its tools.
  mutable TQLXCompilerHost* compilerHost_ = nullptr;
  mutable TQLXCatalogRootHost* rootHost_ = nullptr;
  // Whether a database reference may have been taken since the release pass
  // last ran to its end over releasedRoot_: a prepared statement runs that
  // pass after every run, and most runs take none.
  bool mayHoldReferences_ = true;
  const TQLXExprToken* releasedRoot_ = nullptr;
};

// One SQL statement (a session's statement, or a catalog object's).
class TQLXCatalogStatement : public TQLXCatalogExpr {
 public:
  using TQLXCatalogExpr::TQLXCatalogExpr;

  std::string GetDescription() const override { return "statement"; }
  // One statement, flag word 0xC40; the current catalog is not reset.
  TQLXExprTokenPtr Parse() override;
  // In CREATE and ALTER TRIGGER, the trigger's table; else the first FROM
  // item of the node's query.
  std::string GetColumnTableName(const TQLXExprToken& node) override;
  // In CREATE and ALTER TRIGGER, a column becomes a row column linked to the
  // OldRow or NewRow its qualifier names where the event has that row.
  void ResolveRowColumn(TQLXExprToken& column) override;
  std::string GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                         bool parameterValues) override;

 private:
  // The CREATE or ALTER TRIGGER statement node of the tree; nil otherwise.
  const TQLXExprToken* TriggerStatement() const;
};

// A routine body (BEGIN ... END).
class TQLXCatalogRoutine : public TQLXCatalogStatement {
 public:
  using TQLXCatalogStatement::TQLXCatalogStatement;

  std::string GetDescription() const override { return "routine"; }
  // With the FUNCTION body grammar for a function owner, else the PROCEDURE
  // body grammar: flag word 0x1001000 (0x1000000 for functions), with the
  // legacy flag while the owner's text was last changed below the current
  // syntax version.
  TQLXExprTokenPtr Parse() override;
  TQLXParseFlags ParseFlags() const;
  // The text with its second word replaced by newName (quoted when the old
  // name was quoted); the first word and everything after the old name stay.
  void SetRoutineName(const std::string& newName);

 protected:
  virtual bool IsFunction() const { return false; }
  // Whether the owner's text was last changed below the current syntax
  // version: an owner that answers TQLXVersionStamped decides.
  virtual bool LegacyOwner() const;
};

// A body in the job grammar owned by a configuration object.
class TQLXConfigRoutine : public TQLXCatalogRoutine {
 public:
  using TQLXCatalogRoutine::TQLXCatalogRoutine;

  // The JOB grammar, flag word 0x1000C90 (with the legacy flag for an owner
  // last changed below the current syntax version).
  TQLXExprTokenPtr Parse() override;
};

// A scheduled job's body.
class TQLXJobRoutine : public TQLXConfigRoutine {
 public:
  // REQUIRES: job outlives the expression.
  TQLXJobRoutine(TQLXConfigObject& job, TQLXConfigObject* catalog)
      : TQLXConfigRoutine(&job, catalog) {}
  // "<job> job".
  std::string GetDescription() const override;
};

// A script a session runs.
class TQLXScriptRoutine : public TQLXConfigRoutine {
 public:
  explicit TQLXScriptRoutine(TQLXConfigObject* catalog) : TQLXConfigRoutine(nullptr, catalog) {}
  std::string GetDescription() const override { return "script"; }
};

}  // namespace qlx
