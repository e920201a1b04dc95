/*
 * Connects compiled expressions to the catalog their names live in. The parser, validater and
 * builder are borrowed from a host found through the home catalog; they work on the expression's
 * tree and call back here to have names resolved. A current catalog starts at the home one and
 * moves when the validater enters another database. A reference taken on a database is marked on
 * its node, so that the release pass over the same tree can give it back. Failed lookups are
 * mostly turned into compile errors at the node's line and column. Statements, routines and jobs
 * supply their own grammar, and statements also the table and rows of a trigger.
 */
#include "qlxcatexpr.h"

#include <exception>

#include "qlxbuilder.h"
#include "qlxcatalog.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxlexer.h"
#include "qlxparser.h"
#include "qlxquote.h"
#include "qlxroutine.h"
#include "qlxstring.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

constexpr TQLXParseFlags kExpressionFlags = pfSchemaQualifier | pfQualifiedNames;  // 0xC00
constexpr TQLXParseFlags kStatementFlags = kExpressionFlags | pfQueries;          // 0xC40
constexpr TQLXParseFlags kProcedureBodyFlags = pfEndOfText | pfResultCursors;     // 0x1001000
constexpr TQLXParseFlags kFunctionBodyFlags = pfEndOfText;                        // 0x1000000
// 0x1000C90: the job grammar also allows database operations and
// parameter-free procedure calls.
constexpr TQLXParseFlags kJobFlags =
    pfEndOfText | pfSchemaQualifier | pfQualifiedNames | pfDatabaseOperations | pfNoParameterList;

// The catalog itself is asked first, then its root; nil when neither is a host.
TQLXCompilerHost* CompilerHostOf(TQLXConfigObject* catalog) {
  if (!catalog) return nullptr;
  if (auto* host = dynamic_cast<TQLXCompilerHost*>(catalog)) return host;
  return catalog->Root() ? dynamic_cast<TQLXCompilerHost*>(catalog->Root()) : nullptr;
}

// The catalog of a database entry, read for this session.
TQLXCatalog& CatalogOfEntry(TQLXDatabaseContainer& entry) {
  auto* catalog = dynamic_cast<TQLXCatalog*>(entry.Catalog());
  // RaiseMetadataError must not return, as the pointer is dereferenced right after. The cast gives
  // nil for an entry without a catalog as well as for one of another type.
  if (!catalog) entry.RaiseMetadataError("The catalog was not read properly", 0, 0);
  return *catalog;
}

[[noreturn]] void RaiseNoDatabase(const std::string& name) {
  throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {"database", name}));
}

// One kind of change has three events: before, after and error.
bool IsTriggerEvent(TQLXOperationId op, TQLXOperationId before, TQLXOperationId after,
                    TQLXOperationId error) {
  return op == before || op == after || op == error;
}

}  // namespace

// Without a host the set is empty, so callers test the tool they need for nil before using it.
TQLXCompilerTools CompilerToolsOfCatalog(TQLXConfigObject* catalog) {
  TQLXCompilerHost* host = CompilerHostOf(catalog);
  return host ? host->GetCompilerTools() : TQLXCompilerTools{};
}

TQLXCatalogRootHost* RootHostOfCatalog(TQLXConfigObject* catalog) {
  if (!catalog) return nullptr;
  if (auto* host = dynamic_cast<TQLXCatalogRootHost*>(catalog)) return host;
  return catalog->Root() ? dynamic_cast<TQLXCatalogRootHost*>(catalog->Root()) : nullptr;
}

// ---------------------------------------------------------------------------
// TQLXCatalogExpr

TQLXCatalogExpr::TQLXCatalogExpr(TQLXConfigObject* owner, TQLXConfigObject* catalog)
    : owner_(owner) {
  SetCatalog(catalog);
}

TQLXCatalogExpr::~TQLXCatalogExpr() {
  // DropDerivedTable is this class's: the tree goes while it still answers.
  FreeTree();
}

// The first catalog that is not nil becomes home for good; later calls only move the current one.
// An object that is no TQLXCatalog leaves the current catalog nil.
void TQLXCatalogExpr::SetCatalog(TQLXConfigObject* catalog) {
  current_ = dynamic_cast<TQLXCatalog*>(catalog);
  if (!home_) home_ = current_;
}

void TQLXCatalogExpr::ResetCatalog() {
  current_ = home_;
}

TQLXCompilerTools TQLXCatalogExpr::Tools() const {
  // The search starts from the home catalog, so the tools stay the same while another database is
  // current. A host once found is kept; a failed search is repeated at the next call.
  if (compilerHost_ == nullptr) compilerHost_ = CompilerHostOf(home_);
  return compilerHost_ != nullptr ? compilerHost_->GetCompilerTools() : TQLXCompilerTools{};
}

TQLXCatalogRootHost* TQLXCatalogExpr::Host() const {
  if (rootHost_ == nullptr) rootHost_ = RootHostOfCatalog(home_);
  return rootHost_;
}

// Runs body and reports its failure at node. Callers nest, so an error that is already a compile
// error passes unchanged and keeps the innermost position; other engine errors and standard
// exceptions are raised again with node's line and column.
template <typename Body>
void TQLXCatalogExpr::WrapAt(const TQLXExprToken& node, Body body) {
  try {
    body();
  } catch (const EQLXException& e) {
    if (e.ErrorCode() == ecCompile) throw;
    RaiseError(e.ErrorMsg(), node.Line, node.Column);
  } catch (const std::exception& e) {
    RaiseError(e.what(), node.Line, node.Column);
  }
}

// Picks the catalog a node's names belong to. The node's own database name comes first, then that
// of the FROM item it is bound to; only a node with no binding asks GetColumnDatabaseName. A
// column without a database of its own, bound to an item of database "Sales", is therefore looked
// up in the catalog of Sales. No name at all means the current catalog.
TQLXCatalog& TQLXCatalogExpr::GetTokenCatalog(const TQLXExprToken& node) {
  if (!current_) throw EQLXException(ecMetadata, "The expression has no catalog");
  std::string database = node.DatabaseName;
  if (database.empty() && node.Binding && node.Binding->Kind == nkTableReference)
    database = node.Binding->DatabaseName;
  else if (database.empty() && !node.Binding)
    database = GetColumnDatabaseName(node);
  if (database.empty()) return *current_;
  TQLXCatalogRootHost* host = Host();
  if (!host) RaiseNoDatabase(database);
  // The entry is looked up for the expression's user, and must exist.
  return CatalogOfEntry(*host->FindDatabaseEntry(database, user_, true));
}

// Checks the expression as creator would see it and leaves nothing behind: whether Prepare
// succeeds or throws, the expression ends up unprepared and under its former user.
void TQLXCatalogExpr::ValidateForCreator(TQLXUser* creator) {
  struct RestoreUser {
    TQLXCatalogExpr& expr;
    TQLXUser* saved;
    ~RestoreUser() {
      // References go back first, because the release pass needs the tree that was just validated.
      expr.ReleaseReferences();
      expr.Unprepare();
      expr.user_ = saved;
    }
  } restore{*this, user_};
  // A tree prepared for the former user must not stand in for the check, so it is dropped before
  // the user changes.
  Unprepare();
  user_ = creator;
  Prepare();
}

TQLXExprParser* TQLXCatalogExpr::BeginParse() {
  TQLXExprParser* parser = Tools().Parser;
  if (parser) parser->BeginParse(*this);
  return parser;
}

TQLXExprTokenPtr TQLXCatalogExpr::Parse() {
  // An earlier pass may have ended in another database; parsing starts from home.
  ResetCatalog();
  TQLXExprParser* parser = BeginParse();
  return parser ? parser->ParseExpression(kExpressionFlags) : nullptr;
}

// DT_NONE means that no particular type is expected. Without a validater nothing is checked and no
// error is raised.
void TQLXCatalogExpr::ValidateExpecting(Int32 dataType, Int32 subType, bool releaseOnFailure) {
  // A validated tree may carry nodes copied with their references.
  mayHoldReferences_ = true;
  TQLXExprValidater* validater = Tools().Validater;
  if (!validater) return;
  ResetCatalog();
  validater->BeginValidate(*this);
  if (dataType != DT_NONE) validater->SetExpectedType(dataType, subType);
  try {
    validater->Validate();
  } catch (...) {
    if (releaseOnFailure) {
      // Every database reference taken so far goes back before the error.
      ResetCatalog();
      validater->BeginValidate(*this);
      validater->ReleaseReferences();
    }
    // The caller gets the validation error itself, after the references have gone back.
    throw;
  }
}

void TQLXCatalogExpr::Validate() {
  ValidateExpecting(DT_NONE, 0, true);
}

void TQLXCatalogExpr::ReleaseReferences() {
  // Only EnterDatabase and ReferenceDatabase take a reference, and the pass
  // over the same tree ended with none held: there is nothing to give back.
  // That pass had the validater, which the session sets once: a statement
  // run again asks no tools for it.
  if (!mayHoldReferences_ && releasedRoot_ != nullptr && releasedRoot_ == Root()) {
    ResetCatalog();
    return;
  }
  TQLXExprValidater* validater = Tools().Validater;
  if (!validater || !Root()) return;
  ResetCatalog();
  if (!mayHoldReferences_ && releasedRoot_ == Root()) return;
  validater->BeginValidate(*this);
  validater->ReleaseReferences();
  // Noted only after the pass has finished: if it throws, the next call goes over the tree again.
  // A different root also calls for a new pass.
  mayHoldReferences_ = false;
  releasedRoot_ = Root();
}

// Validates nothing again; it only returns the references. The catalog is reset here as well
// because ReleaseReferences returns before doing so when there is no validater or no tree.
void TQLXCatalogExpr::ValidateSecondPass() {
  ResetCatalog();
  ReleaseReferences();
}

void TQLXCatalogExpr::TextChanged() {
  TQLXCompiledExpr::TextChanged();
  // Marks the owner modified, since the expression's text is part of it.
  if (owner_) owner_->SetModified(true);
}

// Makes the named database current; a nil node means home. A read is begun only if that database
// is not current already, so entering the same one again takes no second reference.
void TQLXCatalogExpr::EnterDatabase(const TQLXExprToken* node) {
  if (!node) return ResetCatalog();
  WrapAt(*node, [&] {
    TQLXCatalogRootHost* host = Host();
    if (!host) RaiseNoDatabase(node->Name);
    TQLXDatabaseContainer& entry = *host->FindDatabaseEntry(node->Name, user_, true);
    if (!current_ || entry.Catalog() != current_) {
      mayHoldReferences_ = true;
      host->BeginCatalogRead(entry);
      // Marked only after the read has begun: if BeginCatalogRead throws, there is nothing to give
      // back for this node.
      const_cast<TQLXExprToken*>(node)->DatabaseReferenced = true;
    }
    // Asked for only now, because before the read has begun the entry may have no catalog.
    current_ = &CatalogOfEntry(entry);
  });
}

void TQLXCatalogExpr::LeaveDatabase(const TQLXExprToken* node) {
  if (!node) return ResetCatalog();
  WrapAt(*node, [&] {
    TQLXCatalogRootHost* host = Host();
    if (!host) RaiseNoDatabase(node->Name);
    // The entry was visible when it was entered: look it up without a user
    // so a read is never left behind.
    TQLXDatabaseContainer& entry = *host->FindDatabaseEntry(node->Name, nullptr, true);
    auto* token = const_cast<TQLXExprToken*>(node);
    // A node that entered the database already current carries no mark, so it ends no read that
    // another node began.
    if (token->DatabaseReferenced) {
      // Cleared before the read ends, so an error there cannot lead to the same reference being
      // given back twice.
      token->DatabaseReferenced = false;
      host->EndCatalogRead(entry);
    }
    current_ = dynamic_cast<TQLXCatalog*>(entry.Catalog());
    if (!current_) ResetCatalog();
  });
}

// Holds a read on the database the node names, even when it is the current one, until
// ReleaseDatabase. The mark stands for a single reference, so call this once per node between
// releases. Errors are raised without a position.
void TQLXCatalogExpr::ReferenceDatabase(TQLXExprToken& node) {
  if (node.DatabaseName.empty()) return;
  TQLXCatalogRootHost* host = Host();
  if (!host) RaiseNoDatabase(node.DatabaseName);
  TQLXDatabaseContainer& entry = *host->FindDatabaseEntry(node.DatabaseName, user_, true);
  mayHoldReferences_ = true;
  host->BeginCatalogRead(entry);
  node.DatabaseReferenced = true;
}

void TQLXCatalogExpr::ReleaseDatabase(TQLXExprToken& node) {
  // A node that took no reference releases nothing, so the release pass
  // never stops half-way on a database that does not exist.
  if (node.DatabaseName.empty() || !node.DatabaseReferenced) return;
  TQLXCatalogRootHost* host = Host();
  if (!host) return;
  // Looked up without a user, so a change in what the user may see cannot keep the read open.
  TQLXDatabaseContainer& entry = *host->FindDatabaseEntry(node.DatabaseName, nullptr, true);
  node.DatabaseReferenced = false;
  host->EndCatalogRead(entry);
}

// Replaces a wildcard by the columns it stands for: those of fromItem when one is given, else
// those of each FROM item in order. For "SELECT a, * FROM t, u", with two visible columns in t and
// three in u, position starts at 1, the columns of t go to 1 and 2, those of u to 3 to 5, and
// position ends at 6. The wildcard item is freed on return, so the caller must not touch it
// afterwards.
void TQLXCatalogExpr::ExpandAllColumns(TQLXExprToken& query, TQLXExprToken* fromItem,
                                       Int32& position, TQLXExprToken& wildcardItem) {
  TQLXExprToken& list = *query.Item(qiSelectList);
  // Freed at the end, also on failure.
  TQLXExprTokenPtr star = list.DeleteItem(position);
  // The position and the item come from the caller separately; if they disagree, the wrong item
  // would be replaced.
  if (star.get() != &wildcardItem)
    RaiseError("The wildcard is not at its place in the select list", wildcardItem.Line,
               wildcardItem.Column);
  auto expand = [&](TQLXExprToken& item) {
    WrapAt(item, [&] {
      TQLXCatalog& catalog = GetTokenCatalog(item);
      TQLXSchema* schema = catalog.FindSchemaOfToken(item, true);
      TQLXVirtualTable* table = catalog.FindTableOrView(*schema, item.Name, true, true, nullptr);
      catalog.AddColumnItems(*table, position, list, *star, item);
    });
  };
  if (fromItem) {
    expand(*fromItem);
  } else if (TQLXExprToken* from = query.Item(qiFrom)) {
    for (Int32 i = 0; i < from->Count(); ++i)
      if (from->Item(i)) expand(*from->Item(i));
  }
}

// Appends to target without removing anything; the new nodes stay bound to table.
void TQLXCatalogExpr::ExpandTableColumns(TQLXExprToken& table, TQLXExprToken& target) {
  WrapAt(table, [&] {
    TQLXCatalog& catalog = GetTokenCatalog(table);
    TQLXSchema* schema = catalog.FindSchemaOfToken(table, true);
    TQLXVirtualTable* found = catalog.FindTableOrView(*schema, table.Name, true, true, nullptr);
    catalog.AddColumnRefs(*found, table, target);
  });
}

// Asks the current catalog, so inside another database that database's routines are meant.
TQLXExprTokenPtr TQLXCatalogExpr::GetFunctionParam(const std::string& functionName, Int32 index) {
  return current_ ? current_->GetFunctionParamToken(functionName, index) : nullptr;
}

TQLXExprTokenPtr TQLXCatalogExpr::GetProcedureParam(const std::string& procedureName,
                                                    Int32 index) {
  return current_ ? current_->GetProcedureParamToken(procedureName, index) : nullptr;
}

bool TQLXCatalogExpr::TableHasColumn(const TQLXExprToken& fromItem, const TQLXExprToken& column) {
  if (column.Kind != nkColumn || !current_) return false;
  try {
    return GetTokenCatalog(fromItem).TableHasColumn(fromItem, column, user_);
  } catch (const EQLXException&) {
    // A FROM item that does not resolve is reported where it is bound.
    return false;
  }
}

// Collects the node's context through the overridable table and schema lookups, so a trigger
// statement can supply its own table here. Errors leave it without a position; ResolveName adds
// that.
void TQLXCatalogExpr::BindName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) {
  TQLXCatalog& catalog = GetTokenCatalog(node);
  catalog.ResolveName(node, expectedKind, GetColumnTableName(node), GetColumnSchemaName(node),
                      GetTable(), user_);
}

void TQLXCatalogExpr::ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) {
  WrapAt(node, [&] { BindName(node, expectedKind); });
}

void TQLXCatalogExpr::DropDerivedTable(TQLXExprToken& node) {
  // All of this is tested before the catalog is asked for, because GetTokenCatalog raises without
  // one and this also runs while the tree is being freed.
  if (node.Kind != nkTableReference || node.Op != clDerivedTable || !current_ ||
      node.DerivedTableID == 0)
    return;
  WrapAt(node, [&] { GetTokenCatalog(node).DropDerivedTable(node, user_); });
}

// A column that cannot be resolved answers false just like one without an index.
bool TQLXCatalogExpr::HasTextIndex(const TQLXExprToken& column) {
  bool found = false;
  try {
    WrapAt(column, [&] {
      if (!current_) return;
      found = GetTokenCatalog(column).HasTextIndex(column, user_, GetColumnTableName(column),
                                                   GetColumnSchemaName(column), GetTable());
    });
  } catch (const EQLXException&) {
    // The validater reports the missing text index.
    return false;
  }
  return found;
}

// A nil node means the whole tree. The builder is shared with other expressions, so it is cleared
// before use, and again once the text has been taken out. Without a builder the text is empty.
std::string TQLXCatalogExpr::BuildText(const TQLXExprToken* node, bool planMode, bool planDetail,
                                       bool parameterValues, bool asStatement) {
  TQLXExprBuilder* builder = Tools().Builder;
  if (!builder) return std::string();
  builder->Clear();
  builder->PlanMode = planMode;
  builder->PlanDetail = planDetail;
  builder->ParamValues = parameterValues;
  if (asStatement)
    builder->WriteStatement(node ? node : Root());
  else
    builder->WriteExpression(node ? node : Root());
  std::string text = builder->GetText();
  builder->Clear();
  return text;
}

std::string TQLXCatalogExpr::GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                                        bool parameterValues) {
  return BuildText(node, planMode, planDetail, parameterValues, false);
}

// ---------------------------------------------------------------------------
// TQLXCatalogStatement

TQLXExprTokenPtr TQLXCatalogStatement::Parse() {
  TQLXExprParser* parser = BeginParse();
  return parser ? parser->ParseStatement(kStatementFlags) : nullptr;
}

// The root when it is a CREATE or ALTER of a trigger, else nil. The overrides below use it to tell
// whether columns need the trigger's context.
const TQLXExprToken* TQLXCatalogStatement::TriggerStatement() const {
  const TQLXExprToken* root = Root();
  if (!root || root->Kind != nkStatement || root->Option != okTrigger) return nullptr;
  return root->Op == sqCreate || root->Op == sqAlter ? root : nullptr;
}

// In a trigger statement a column belongs to the trigger's table, whatever the node says; the name
// is empty when the statement has no table.
std::string TQLXCatalogStatement::GetColumnTableName(const TQLXExprToken& node) {
  if (const TQLXExprToken* statement = TriggerStatement()) {
    const TQLXExprToken* table = statement->Item(stTriggerTable);
    return table ? table->Name : std::string();
  }
  return TQLXCatalogExpr::GetColumnTableName(node);
}

// Binds a row column to the trigger's old or new row according to the event. Inserting has no old
// row and deleting no new one: "OldRow.x" in a before-insert trigger keeps a nil binding, while
// for an update both qualifiers bind.
void TQLXCatalogStatement::ResolveRowColumn(TQLXExprToken& column) {
  const TQLXExprToken* statement = TriggerStatement();
  if (!statement) return TQLXCatalogExpr::ResolveRowColumn(column);
  column.Kind = nkRowColumn;
  // Cleared first, so that a missing row list or a row the event lacks leaves no earlier binding
  // in place.
  column.Binding = nullptr;
  const TQLXExprToken* header = statement->Item(stObjectName);
  const TQLXExprToken* rows = header ? header->Item(riTriggerRows) : nullptr;
  if (!rows) return;
  const TQLXOperationId event = header->Op;
  const bool insert = IsTriggerEvent(event, dfBeforeInsert, dfAfterInsert, dfErrorInsert);
  const bool remove = IsTriggerEvent(event, dfBeforeDelete, dfAfterDelete, dfErrorDelete);
  if (TextEquals(column.Qualifier, "OldRow") && !insert) column.Binding = rows->Item(0);
  if (TextEquals(column.Qualifier, "NewRow") && !remove) column.Binding = rows->Item(1);
}

std::string TQLXCatalogStatement::GetSQLText(const TQLXExprToken* node, bool planMode,
                                             bool planDetail, bool parameterValues) {
  return BuildText(node, planMode, planDetail, parameterValues, true);
}

// ---------------------------------------------------------------------------
// TQLXCatalogRoutine and the job grammar

bool TQLXCatalogRoutine::LegacyOwner() const {
  const auto* stamped = dynamic_cast<const TQLXVersionStamped*>(Owner());
  return stamped && stamped->VersionStamp() < CURRENT_SYNTAX_VERSION;
}

TQLXParseFlags TQLXCatalogRoutine::ParseFlags() const {
  TQLXParseFlags flags = IsFunction() ? kFunctionBodyFlags : kProcedureBodyFlags;
  // Text stored under an older syntax version must still parse, so the older grammar is admitted
  // for such owners only.
  if (LegacyOwner()) flags |= pfLegacySyntax;
  return flags;
}

TQLXExprTokenPtr TQLXCatalogRoutine::Parse() {
  TQLXExprParser* parser = BeginParse();
  if (!parser) return nullptr;
  return IsFunction() ? parser->ParseFunction(ParseFlags()) : parser->ParseProcedure(ParseFlags());
}

// Rewrites the text as first word, new name and remainder. "FUNCTION Old(a)" renamed to New
// becomes "FUNCTION New (a)". Whatever stood between the first word and the name shrinks to one
// space.
void TQLXCatalogRoutine::SetRoutineName(const std::string& newName) {
  const std::string text = Text();
  TQLXLexer lexer;
  lexer.BeginText(text);
  lexer.NextToken();
  const std::string firstWord = lexer.GetTokenText();
  lexer.NextToken();
  if (!lexer.IsIdentifier()) return;  // no name to replace
  // A name that was quoted stays quoted, as the new one may also need it.
  const bool quoted = lexer.TokenKind() == lxQuotedIdentifier;
  // The scan position counts from 1 and stands just behind the name: in "FUNCTION Old(a)" it is
  // 13, which makes offset 12, the opening parenthesis.
  std::string rest = text.substr(static_cast<size_t>(lexer.ScanPosition() - 1));
  // Only blanks and tabs go, so a line break after the name survives. If nothing else follows,
  // find_first_not_of answers npos and erase empties the remainder.
  rest.erase(0, rest.find_first_not_of(" \t"));
  SetText(firstWord + " " + (quoted ? QuoteText(newName, '"') : newName) + " " + rest);
}

// A job has a single grammar, so there is no choice between function and procedure here.
TQLXExprTokenPtr TQLXConfigRoutine::Parse() {
  TQLXExprParser* parser = BeginParse();
  if (!parser) return nullptr;
  TQLXParseFlags flags = kJobFlags;
  if (LegacyOwner()) flags |= pfLegacySyntax;
  return parser->ParseJob(flags);
}

std::string TQLXJobRoutine::GetDescription() const {
  // The owner's name is read without a test, so a job routine needs an owner.
  return Owner()->Name() + " job";
}

}  // namespace qlx
