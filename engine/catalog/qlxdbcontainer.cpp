/*
 * Implements the configuration's database entries and their list, built around a catalog pointer
 * that is set on an entry while its database is open. Reads and changes of a catalog are bracketed
 * by calls on the configuration root, which is asked at run time whether it offers them; without
 * them the code works on catalogs that are already open. A rename or drop, for one entry or the
 * whole list, goes through FixUpAll, which touches the entries themselves only after the catalogs
 * are committed. Lock bits, update nesting and the transaction flag pass through the entry to the
 * open Default schema. Saving and loading must keep the same field order and version tests.
 */
#include "qlxdbcontainer.h"

#include <array>

#include "qlxauth.h"
#include "qlxcatalog.h"
#include "qlxcatexpr.h"
#include "qlxcatobj.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxlockfile.h"
#include "qlxquote.h"
#include "qlxschema.h"
#include "qlxsecurity.h"
#include "qlxstring.h"
#include "qlxview.h"

namespace qlx {

namespace {

// Streams above this version carry EncryptedCatalog.
constexpr Int64 ENCRYPTED_CATALOG_VERSION_BASE = 10600;
// Reserved of an entry made with an owner.
constexpr Int32 OWNED_ENTRY_RESERVED = 4096;

// GrantFullPrivileges grants these one by one in this order. The size is written out, so a new
// kind needs the 7 raised as well.
constexpr std::array<Int32, 7> kFullSet = {pkSelect,   pkCreate, pkAlter,  pkDrop,
                                           pkMaintain, pkBackup, pkRestore};

TQLXCatalogRootHost* ReadHostOf(const TQLXConfigObject& obj) {
  return obj.Root() ? dynamic_cast<TQLXCatalogRootHost*>(obj.Root()) : nullptr;
}

// The update host interface does not derive from TQLXConfigObject, so only a dynamic_cast can
// cross over to it from the root. Null means that the root does not implement it.
TQLXCatalogUpdateHost* UpdateHostOf(const TQLXConfigObject& obj) {
  return obj.Root() ? dynamic_cast<TQLXCatalogUpdateHost*>(obj.Root()) : nullptr;
}

// A catalog read of the root for one scope (nothing without a read host).
class CatalogReadScope {
 public:
  explicit CatalogReadScope(TQLXDatabaseContainer& entry)
      : entry_(entry), host_(ReadHostOf(entry)) {
    // If the begin throws, the constructor has not finished and the destructor does not run, so a
    // read that never began is not ended.
    if (host_) host_->BeginCatalogRead(entry_);
  }
  ~CatalogReadScope() {
    // Runs when the visit throws as well as on a normal return.
    if (host_) host_->EndCatalogRead(entry_);
  }
  // A copy would end the same read a second time.
  CatalogReadScope(const CatalogReadScope&) = delete;
  CatalogReadScope& operator=(const CatalogReadScope&) = delete;

 private:
  TQLXDatabaseContainer& entry_;
  TQLXCatalogRootHost* host_;
};

// The catalog updates of several entries: whatever was begun and not
// committed when the scope ends is cancelled, last first. Without an update
// host (a root with no session) nothing is begun, committed or cancelled and
// the fix-ups work on the catalogs that happen to be open.
class CatalogUpdateSet {
 public:
  explicit CatalogUpdateSet(TQLXCatalogUpdateHost* host) : host_(host) {}
  ~CatalogUpdateSet() {
    // Entries below committed_ are written, the rest are still open. With three begun and the
    // second commit failing, committed_ is 1 and the size 3: the third is cancelled, then the
    // second, and the loop stops at size 1. Without a host pending_ stays empty, so the null host_
    // is not used.
    while (pending_.size() > committed_) {
      TQLXDatabaseContainer* entry = pending_.back();
      pending_.pop_back();
      // The failure that brought us here is the one reported; a cancel that
      // fails as well leaves that catalog to the next read, which reloads it
      // from its unchanged file.
      try {
        // An exception must not leave a destructor, least of all while another one is unwinding.
        // Catching it here also lets the loop go on to the next entry.
        host_->CancelCatalogUpdate(*entry);
      } catch (...) {
      }
    }
  }
  CatalogUpdateSet(const CatalogUpdateSet&) = delete;
  CatalogUpdateSet& operator=(const CatalogUpdateSet&) = delete;

  void Begin(TQLXDatabaseContainer& entry) {
    if (!host_) return;
    host_->BeginCatalogUpdate(entry);
    // Recorded only once the begin has returned, so an entry whose begin failed is not cancelled
    // by this set.
    pending_.push_back(&entry);
  }
  // Commits in the order begun, each through run(entry, commit); a failing
  // commit leaves it and the rest to be cancelled.
  template <typename Run>
  void CommitAll(Run run) {
    // committed_ moves on only after run returns, which leaves a commit that throws counted as
    // pending.
    for (; committed_ < pending_.size(); ++committed_) {
      TQLXDatabaseContainer& entry = *pending_[committed_];
      // The commit is handed over as a callable so that the caller can wrap it, as FixUpAll does
      // to name the database in errors.
      run(entry, [&] { host_->CommitCatalogUpdate(entry); });
    }
  }

 private:
  TQLXCatalogUpdateHost* host_;
  std::vector<TQLXDatabaseContainer*> pending_;
  size_t committed_ = 0;
};

// Runs step; an engine error in it becomes error 100 naming the database,
// with the error's own message as the reason.
template <typename Step>
void NamingDatabase(TQLXDatabaseContainer& entry, Step step) {
  // Exceptions of other types pass through unchanged.
  try {
    step();
  } catch (const EQLXException& e) {
    entry.RaiseMetadataError(e.ErrorMsg(), 0, 0);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXDatabaseContainer

TQLXDatabaseContainer::TQLXDatabaseContainer(TQLXConfigObject* root, TQLXUser* owner)
    : TQLXPrivilegedConfigObject(root, owner), reserved_(OWNED_ENTRY_RESERVED) {}

TQLXSchema* TQLXDatabaseContainer::OpenDefaultSchema() const {
  // The cast gives null both for a closed database (null catalog_) and for an object that is not a
  // catalog, so callers need just one test.
  auto* catalog = dynamic_cast<TQLXCatalog*>(catalog_);
  return catalog ? catalog->DefaultSchema() : nullptr;
}

TQLXCatalog& TQLXDatabaseContainer::ReadCatalog() const {
  auto* catalog = dynamic_cast<TQLXCatalog*>(catalog_);
  // A catalog without a Default schema counts as not read. Callers may therefore use
  // DefaultSchema() of the result without a null test, as ForCatalogLists does.
  if (!catalog || !catalog->DefaultSchema()) RaiseCatalogNotRead();
  return *catalog;
}

void TQLXDatabaseContainer::ForCatalogLists(
    const std::function<void(TQLXConfigObjects&)>& visit) const {
  TQLXSchema& schema = *ReadCatalog().DefaultSchema();
  visit(schema.BaseTables());
  visit(schema.Views());
  visit(schema.Procedures());
  visit(schema.Functions());
}

void TQLXDatabaseContainer::FixUpAll(const std::vector<TQLXDatabaseContainer*>& entries,
                                     const std::function<void(TQLXConfigObjects&)>& fixCatalog,
                                     const std::function<void(TQLXDatabaseContainer&)>& fixEntry) {
  // The host is taken from the first entry below, which an empty list does not have.
  if (entries.empty()) return;
  std::vector<TQLXDatabaseContainer*> shared;
  // For a list of Configuration and one user database, shared holds just the user database, while
  // the last step still covers both.
  for (TQLXDatabaseContainer* entry : entries)
    if (!entry->SessionPrivate()) shared.push_back(entry);
  // One host serves the whole call, so the entries must belong to the same root. Declared ahead of
  // the steps below, the set cancels what is open when one of them throws.
  CatalogUpdateSet updates(UpdateHostOf(*entries.front()));
  for (TQLXDatabaseContainer* entry : shared)
    NamingDatabase(*entry, [&] { updates.Begin(*entry); });
  // A missing catalog raises its own error, which names the database.
  for (TQLXDatabaseContainer* entry : shared) entry->ReadCatalog();
  for (TQLXDatabaseContainer* entry : shared)
    NamingDatabase(*entry, [&] { entry->ForCatalogLists(fixCatalog); });
  // Writing starts only after each catalog in shared has been fixed up in memory, so an error in a
  // fix-up costs no written file.
  updates.CommitAll(
      [](TQLXDatabaseContainer& entry, const auto& commit) { NamingDatabase(entry, commit); });
  // Walks entries rather than shared: the session-private databases also have an owner and grants
  // that may name the target.
  for (TQLXDatabaseContainer* entry : entries) fixEntry(*entry);
}

void TQLXDatabaseContainer::RaiseCatalogNotRead() const {
  // The base form: a database names no parent, so it reads "... for the
  // database <name> (...)".
  TQLXConfigObject::RaiseMetadataError("The catalog was not read properly", 0, 0);
}

void TQLXDatabaseContainer::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXPrivilegedConfigObject::ReportReferences(visitor);
  // Has to come before ForCatalogLists, which raises when no catalog is open, and has to live
  // until the visit is over.
  CatalogReadScope read(*this);
  ForCatalogLists([&visitor](TQLXConfigObjects& list) { list.ReportReferences(visitor); });
}

void TQLXDatabaseContainer::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  FixUpAll(
      {this}, [&](TQLXConfigObjects& list) { list.RenameReference(target, newName); },
      [&](TQLXDatabaseContainer& entry) {
        // The qualified name picks the base version. A virtual call would re-enter this override
        // and start FixUpAll again without end.
        entry.TQLXPrivilegedConfigObject::RenameReference(target, newName);
      });
}

void TQLXDatabaseContainer::DropReference(TQLXConfigObject* target) {
  FixUpAll(
      {this}, [&](TQLXConfigObjects& list) { list.DropReference(target); },
      [&](TQLXDatabaseContainer& entry) {
        entry.TQLXPrivilegedConfigObject::DropReference(target);
      });
}

Int64 TQLXDatabaseContainer::GetMemorySize() const {
  Int64 size = TQLXPrivilegedConfigObject::GetMemorySize() + TextLength(path_);
  // The catalog counts only while it is open, so the same entry reports a larger size then.
  // GetObjectCount follows the same rule.
  if (catalog_) size += catalog_->GetMemorySize();
  return size;
}

Int32 TQLXDatabaseContainer::GetObjectCount() const {
  Int32 count = TQLXPrivilegedConfigObject::GetObjectCount();
  if (catalog_) count += catalog_->GetObjectCount();
  return count;
}

void TQLXDatabaseContainer::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXPrivilegedConfigObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXDatabaseContainer*>(&source);
  // A source of another type supplies only the base part; the database fields keep their values.
  if (!other) return;
  // The fields are set directly, not through the setters, so StoreChanged does not run for them.
  // ManagerHandle is not copied either, since it belongs to this entry's session state.
  path_ = other->path_;
  inMemory_ = other->inMemory_;
  encryptedCatalog_ = other->encryptedCatalog_;
  reserved_ = other->reserved_;
  defaultCollation_ = other->defaultCollation_;
}

void TQLXDatabaseContainer::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXPrivilegedConfigObject::SaveToStream(stream, keyOnly);
  if (keyOnly) return;
  const Int64 version = GetVersion();
  stream.WriteString(path_);
  stream.WriteBoolean(inMemory_);
  // The test is strict: a tree at 10600 gets no byte here, one at 10601 does. LoadFromStream must
  // use the same comparison.
  if (version > ENCRYPTED_CATALOG_VERSION_BASE) stream.WriteBoolean(encryptedCatalog_);
  stream.WriteInteger(reserved_);
  if (version >= METADATA_VERSION_2_04) stream.WriteInteger(defaultCollation_);
}

void TQLXDatabaseContainer::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXPrivilegedConfigObject::LoadFromStream(stream);
  const Int64 version = GetVersion();
  stream.ReadString(path_);
  inMemory_ = stream.ReadBoolean();
  // The version test must come first. On an older stream ReadBoolean would consume the first byte
  // of Reserved and shift everything after it; the short circuit leaves the stream alone and
  // yields false.
  encryptedCatalog_ = version > ENCRYPTED_CATALOG_VERSION_BASE && stream.ReadBoolean();
  reserved_ = stream.ReadInteger();
  // Older streams set the binary collation explicitly, so a value the entry held before the load
  // does not survive.
  defaultCollation_ = version >= METADATA_VERSION_2_04 ? stream.ReadInteger() : 0;
}

std::string TQLXDatabaseContainer::GetCreateSQL(Int32 options) const {
  std::string sql = "CREATE DATABASE " + QuoteText(Name(), '"') + kLineBreak;
  // InMemory decides alone: a path still stored in such an entry does not appear in the text. An
  // unencrypted in-memory database Sales without description or attributes gives CREATE DATABASE
  // "Sales", IN MEMORY and UNENCRYPTED CATALOG on three lines, with no break at the end.
  if (inMemory_)
    sql += "IN MEMORY";
  else
    sql += "PATH " + QuoteText((options & CREATE_SQL_MASKED) ? std::string() : path_, '\'');
  sql += kLineBreak;
  sql += encryptedCatalog_ ? "ENCRYPTED CATALOG" : "UNENCRYPTED CATALOG";
  if (!Description().empty())
    sql += std::string(kLineBreak) + "DESCRIPTION " + QuoteText(TrimForSQL(Description()), '\'');
  if (!Attributes().empty())
    sql += std::string(kLineBreak) + "ATTRIBUTES " + QuoteText(TrimForSQL(Attributes()), '\'');
  return sql;
}

std::string TQLXDatabaseContainer::GetDropSQL(Int32 /*options*/) const {
  return "DROP DATABASE " + QuoteText(Name(), '"');
}

Int32 TQLXDatabaseContainer::GetLockPosition(TQLXConfigLockType kind) const {
  // Position and length are taken from the same span, so a lock range is changed in one place for
  // both.
  return DatabaseLockSpan(kind).Position;
}

Int32 TQLXDatabaseContainer::GetLockLength(TQLXConfigLockType kind) const {
  return DatabaseLockSpan(kind).Length;
}

void TQLXDatabaseContainer::AddLockedKind(TQLXConfigLockType kind) {
  TQLXPrivilegedConfigObject::AddLockedKind(kind);
  // The schema is looked up at each call, so the bit goes to whichever catalog is open at that
  // moment.
  if (TQLXSchema* schema = OpenDefaultSchema()) schema->AddLockedKind(kind);
}

void TQLXDatabaseContainer::RemoveLockedKind(TQLXConfigLockType kind) {
  // Undoes AddLockedKind in reverse, so the schema lets go while the entry still carries the kind.
  if (TQLXSchema* schema = OpenDefaultSchema()) schema->RemoveLockedKind(kind);
  TQLXPrivilegedConfigObject::RemoveLockedKind(kind);
}

void TQLXDatabaseContainer::IncrementUpdateNesting() {
  TQLXPrivilegedConfigObject::IncrementUpdateNesting();
  if (TQLXSchema* schema = OpenDefaultSchema()) schema->IncrementUpdateNesting();
}

void TQLXDatabaseContainer::DecrementUpdateNesting() {
  // The inner count goes down first, mirroring IncrementUpdateNesting.
  if (TQLXSchema* schema = OpenDefaultSchema()) schema->DecrementUpdateNesting();
  TQLXPrivilegedConfigObject::DecrementUpdateNesting();
}

void TQLXDatabaseContainer::SetTransactionActive() {
  TQLXPrivilegedConfigObject::SetTransactionActive();
  if (TQLXSchema* schema = OpenDefaultSchema()) schema->SetTransactionActive();
}

void TQLXDatabaseContainer::ClearTransactionActive() {
  // The schema's flag is cleared while the entry's own is still set, the reverse of
  // SetTransactionActive.
  if (TQLXSchema* schema = OpenDefaultSchema()) schema->ClearTransactionActive();
  TQLXPrivilegedConfigObject::ClearTransactionActive();
}

void TQLXDatabaseContainer::GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  for (Int32 privilege : kFullSet) Grant(grantor, grantee, privilege);
}

void TQLXDatabaseContainer::GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  Grant(grantor, grantee, pkSelect);
}

void TQLXDatabaseContainer::SetPath(const std::string& value) {
  // Only the recorded folder changes here; no file is moved or opened.
  StoreChanged(*this, path_, value);
}

void TQLXDatabaseContainer::SetInMemory(bool value) {
  StoreChanged(*this, inMemory_, value);
}

void TQLXDatabaseContainer::SetEncryptedCatalog(bool value) {
  StoreChanged(*this, encryptedCatalog_, value);
}

void TQLXDatabaseContainer::SetDefaultCollation(Int32 value) {
  StoreChanged(*this, defaultCollation_, value);
}

TQLXDatabaseStorage TQLXDatabaseContainer::Storage() const {
  // Tested before the names, so an in-memory database keeps its own storage whatever it is called.
  // AddBuiltIn does not set InMemory, which is why the built-in databases reach the name test.
  if (InMemory()) return TQLXDatabaseStorage::InMemory;
  if (TextEquals(Name(), CONFIGURATION_DATABASE_NAME) ||
      TextEquals(Name(), CURSOR_CACHE_DATABASE_NAME))
    return TQLXDatabaseStorage::Internal;
  return TQLXDatabaseStorage::Disk;
}

// ---------------------------------------------------------------------------
// TQLXDatabaseContainers

std::unique_ptr<TQLXConfigObject> TQLXDatabaseContainers::CreateMember() {
  // Reserved is 0 in such an entry until LoadFromStream fills it, unlike the 4096 given by
  // CreateOwnedMember.
  return std::make_unique<TQLXDatabaseContainer>(Root());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXDatabaseContainers::CreateOwnedMember(
    TQLXUser* owner) {
  return std::make_unique<TQLXDatabaseContainer>(Root(), owner);
}

TQLXDatabaseContainer* TQLXDatabaseContainers::GetItem(Int32 index) const {
  // The cast is unchecked and relies on the list holding only database containers, which is what
  // the two create methods and AddBuiltIn produce.
  return static_cast<TQLXDatabaseContainer*>(TQLXConfigObjects::GetItem(index));
}

std::vector<TQLXDatabaseContainer*> TQLXDatabaseContainers::Entries() const {
  // A snapshot of plain pointers that owns nothing; it must not be kept across a removal from the
  // list.
  std::vector<TQLXDatabaseContainer*> entries;
  entries.reserve(static_cast<size_t>(Count()));
  for (Int32 i = 0; i < Count(); ++i) entries.push_back(GetItem(i));
  return entries;
}

void TQLXDatabaseContainers::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  // The whole list goes into one call. Running each entry's own RenameReference in turn would
  // commit one catalog before the next had even been tried.
  TQLXDatabaseContainer::FixUpAll(
      Entries(), [&](TQLXConfigObjects& list) { list.RenameReference(target, newName); },
      [&](TQLXDatabaseContainer& entry) {
        entry.TQLXPrivilegedConfigObject::RenameReference(target, newName);
      });
}

void TQLXDatabaseContainers::DropReference(TQLXConfigObject* target) {
  TQLXDatabaseContainer::FixUpAll(
      Entries(), [&](TQLXConfigObjects& list) { list.DropReference(target); },
      [&](TQLXDatabaseContainer& entry) {
        // The base version changes just this entry's owner and grants; its catalog has been dealt
        // with by the time this runs.
        entry.TQLXPrivilegedConfigObject::DropReference(target);
      });
}

TQLXDatabaseContainer* TQLXDatabaseContainers::AddBuiltIn(const std::string& name,
                                                          const std::string& description,
                                                          bool readOnly, bool publicFullSet) {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  TQLXUser* system = security ? security->SystemUser() : nullptr;
  TQLXRole* publicRole = security ? security->PublicRole() : nullptr;
  // Checked before anything is created, so a failure leaves the list as it was.
  if (!system || !publicRole)
    throw EQLXRuntimeError("The built-in databases need the System user and the Public role");
  std::unique_ptr<TQLXPrivilegedConfigObject> member = NewOwnedMember(system);
  auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
  entry->SetName(name);
  entry->SetDescription(description);
  entry->SetSystem(true);
  entry->SetReadOnly(readOnly);
  entry->GrantDefaultPrivileges();
  if (publicFullSet)
    entry->GrantFullPrivileges(system, publicRole);
  else
    entry->GrantPublicPrivileges(system, publicRole);
  // Set before the entry joins the list, since FixUpAll relies on this flag to leave its catalog
  // out.
  entry->SetSessionPrivate(true);
  Add(entry);
  // Ownership is given up only after Add has returned; if Add throws, the unique_ptr still deletes
  // the entry.
  member.release();
  return entry;
}

TQLXDatabaseContainer* TQLXDatabaseContainers::AddConfigurationDatabase() {
  // Read-only, and Public gets Select alone.
  return AddBuiltIn(CONFIGURATION_DATABASE_NAME, "Configuration Database", true, false);
}

TQLXDatabaseContainer* TQLXDatabaseContainers::AddCursorCacheDatabase() {
  // Writable, and Public gets the full set, in contrast to the Configuration database.
  return AddBuiltIn(CURSOR_CACHE_DATABASE_NAME, "Cached Cursors Database", false, true);
}

const TQLXSystemTableDef& TQLXDatabaseContainers::SystemTableDef() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The last list names the index columns and must match the column names above it.
  static const TQLXSystemTableDef def = {
      "Databases",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysVarChar("Path", 255), SysBoolean("InMemory"), SysBoolean("EncryptedCatalog"),
       SysVarChar("DefaultCollation", 40), SysVarChar("CatalogCharacterSet", 30),
       SysDecimal("CatalogVersion", 2), SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXDatabasePrivileges

const TQLXSystemTableDef& TQLXDatabasePrivileges::SystemTableDef() {
  // Name and GrantedTo appear both as columns and as index columns, so renaming one means changing
  // both places.
  static const TQLXSystemTableDef def = {"DatabasePrivileges",
                                         {SysVarChar("Name", 40), SysVarChar("Privilege", 15),
                                          SysVarChar("GrantedTo", 40), SysVarChar("GrantedBy", 40)},
                                         {"Name", "GrantedTo"}};
  return def;
}

}  // namespace qlx
