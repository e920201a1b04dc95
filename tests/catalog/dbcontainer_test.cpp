/*
 * Checks database entries of a configuration and the way that dropping or renaming a user reaches
 * into the catalogs behind them. The first half covers an entry by itself: default grants,
 * built-in databases, SQL texts, stream forms, and locks passed on to an open catalog. The second
 * half uses DatabaseRoot, which keeps a catalog in memory and a stream image as its file for each
 * database, and whose hooks open, commit and cancel. BobsDatabases records a starting state there,
 * so that a test can make one step fail and prove that everything was put back.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxauth.h"
#include "qlxcatalog.h"
#include "qlxdbcontainer.h"
#include "qlxerrorcodes.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "qlxview.h"
#include "store_test_bytes.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::CompilingTestRoot;
using test_bytes::Bytes;
using test_bytes::ImageOf;
using testing::RaisedEngineError;

// Privilege masks: Select, Create, Alter, Drop, Maintain, Backup, Restore;
// Select alone.
constexpr UInt32 kDatabaseFullSet = 0x3F1;
// GranteeMasks sets bit n for the privilege with number n. 0x3F1 has bit 0 and bits 4 to 9 set,
// which are the seven privileges listed, and 0x1 has bit 0 alone.
constexpr UInt32 kDatabasePublicSet = 0x1;

// Grantee -> mask of the privileges granted to it.
std::map<std::string, UInt32> GranteeMasks(const TQLXPrivilegedConfigObject& obj) {
  std::map<std::string, UInt32> grants;
  for (Int32 i = 0; i < obj.Privileges().Count(); ++i) {
    const TQLXPrivilege* record = obj.Privileges().GetItem(i);
    // A grantee can have several records, one for each privilege, so the bits are joined with OR;
    // the map starts a new grantee at 0.
    grants[record->GranteeName()] |= UInt32{1} << record->Privilege();
  }
  return grants;
}

// The image serves both as the file of a database and as a value to compare. Callers use the
// root's character set here and in LoadImage, so equal objects give equal bytes.
TQLXBytes SavedImage(const TQLXConfigObject& obj, Int32 characterSet) {
  TQLXMemoryStream stream(characterSet);
  obj.SaveToStream(stream, false);
  return ImageOf(stream);
}

void LoadImage(TQLXConfigObject& obj, const TQLXBytes& image, Int32 characterSet,
               Int32* unread = nullptr) {
  TQLXMemoryStream stream(characterSet);
  stream.Write(image.data(), static_cast<Int32>(image.size()));
  // Writing leaves the position at the end, and a load from there would find nothing to read.
  stream.SetPosition(0);
  obj.LoadFromStream(stream);
  // The number of bytes left over tells whether the load read the whole image; 0 means that it
  // did.
  if (unread) *unread = stream.GetRemaining();
}

// A base table whose rename and drop fix-ups fail, as one whose stored text
// cannot be rewritten would.
class StubbornTable : public TQLXBaseTable {
 public:
  using TQLXBaseTable::TQLXBaseTable;
  // The message thrown here comes back in parentheses inside the error that names the database.
  // Nothing else is overridden, so the table is saved like a plain base table.
  void RenameReference(TQLXConfigObject* /*target*/, const std::string& /*newName*/) override {
    throw EQLXException(ecMetadata, "The table Stubborn cannot be rewritten");
  }
  void DropReference(TQLXConfigObject* /*target*/) override {
    throw EQLXException(ecMetadata, "The table Stubborn cannot be rewritten");
  }
};

// A configuration whose authorization walks reach its real database entries
// (Users, Roles, Databases). Each database keeps its catalog in a "file" (the
// catalog's stream image): a catalog read or update opens the catalog (sets
// the entry's Catalog) and closing clears it again; a commit writes the file,
// a cancel puts the catalog back as the file has it. Names in failBegin and
// failCommit make those steps fail; names in unopenable are never opened.
class DatabaseRoot : public CompilingTestRoot {
 public:
  struct Database {
    // The catalog is owned here and the entry just points to it. Opening and closing an entry sets
    // and clears that pointer, while the catalog object lives on.
    std::unique_ptr<TQLXCatalog> catalog;
    TQLXBytes file;
    // Counts the commits that went through; one that was made to fail is not counted.
    Int32 commits = 0;
  };

  DatabaseRoot() {
    onCatalogRead = [this](TQLXDatabaseContainer& entry) { Open(entry); };
    onCatalogReadEnd = [](TQLXDatabaseContainer& entry) { entry.SetCatalog(nullptr); };
    onCatalogUpdate = [this](TQLXDatabaseContainer& entry) {
      // The failure comes before the catalog is opened, so a failed begin leaves the entry closed
      // and has nothing to undo.
      if (failBegin.count(entry.Name()))
        throw EQLXException(ecCannotLock, "Cannot lock the catalog for transaction access");
      Open(entry);
    };
    onCatalogCommit = [this](TQLXDatabaseContainer& entry) {
      // A failed commit throws before the file is written and before the entry is closed. The old
      // file is still there, and a later cancel can restore the catalog from it.
      if (failCommit.count(entry.Name()))
        throw EQLXException(ecReadOnly, "The catalog file is read-only");
      Database& db = databases.at(entry.Name());
      db.file = SavedImage(*db.catalog, characterSet);
      ++db.commits;
      entry.SetCatalog(nullptr);
    };
    onCatalogCancel = [this](TQLXDatabaseContainer& entry) {
      Database& db = databases.at(entry.Name());
      // The last saved image is loaded back into the same catalog object. This undoes the changes
      // made in memory and keeps the entry's later opens pointing at a valid catalog.
      LoadImage(*db.catalog, db.file, characterSet);
      entry.SetCatalog(nullptr);
    };
  }
  // The catalogs belong to this class and are destroyed before the entries, which belong to the
  // base class. The entries have to let go of them first, or they would be left pointing at freed
  // catalogs.
  ~DatabaseRoot() override {
    for (Int32 i = 0; i < databaseEntries.Count(); ++i)
      databaseEntries.GetItem(i)->SetCatalog(nullptr);
  }

  // These are the lists that a walk for a user or role goes through. Including the database
  // entries is what leads it on into the catalogs.
  std::vector<TQLXConfigObjects*> AuthorizationReferrers() override {
    return {&Users(), &Roles(), &databaseEntries};
  }

  // An entry made as CREATE DATABASE makes it, with a new catalog on "file".
  TQLXDatabaseContainer* AddEntry(const std::string& name) {
    std::unique_ptr<TQLXPrivilegedConfigObject> member =
        databaseEntries.NewOwnedMember(SystemUser());
    member->SetName(name);
    member->GrantDefaultPrivileges();
    // The list takes a plain pointer, so the member is released from its unique_ptr only after Add
    // has succeeded.
    databaseEntries.Add(member.get());
    auto* entry = static_cast<TQLXDatabaseContainer*>(member.release());
    Database& db = databases[name];
    db.catalog = std::make_unique<TQLXCatalog>(this);
    // The version decides the stream form, so it is set before the first image is saved below.
    db.catalog->SetVersion(ENGINE_METADATA_VERSION);
    // The catalog knows its entry from here on, but the entry is not given the catalog: it starts
    // out closed and is opened by the hooks. The image saved next gives a cancel something to
    // return to even if the test saves nothing.
    db.catalog->SetOwner(entry);
    db.file = SavedImage(*db.catalog, characterSet);
    return entry;
  }
  TQLXSchema& SchemaOf(const std::string& name) {
    return *databases.at(name).catalog->DefaultSchema();
  }
  // A base table of the database's Default schema owned by owner, saved to
  // the catalog's file.
  template <typename Table = TQLXBaseTable>
  Table* AddTable(const std::string& database, const std::string& name, TQLXUser* owner) {
    // The table is made for the catalog directly, without opening the entry. It gets its columns,
    // key, number and grants first and joins the schema when it is complete.
    TQLXCatalog& catalog = *databases.at(database).catalog;
    TQLXSchema& schema = SchemaOf(database);
    auto table = std::make_unique<Table>(this, &catalog, owner);
    table->SetOwner(&schema.BaseTables());
    table->SetName(name);
    table->AddRowIDColumn();
    table->EnsurePrimaryKey();
    // The number comes from the catalog's own counter, so tables of one catalog do not share it.
    table->SetLockNumber(catalog.NextTableNumber());
    table->GrantDefaultPrivileges();
    schema.BaseTables().Add(table.get());
    // Without this save a later cancel would reload an image that lacks the table.
    Save(database);
    return table.release();
  }
  void Save(const std::string& database) {
    databases.at(database).file = SavedImage(*databases.at(database).catalog, characterSet);
  }
  // The catalog as its file has it, freshly loaded.
  std::unique_ptr<TQLXCatalog> Reread(const std::string& database) {
    // A new catalog is loaded from the image, so what it shows was really written and does not
    // depend on the catalog in memory.
    auto catalog = std::make_unique<TQLXCatalog>(this);
    LoadImage(*catalog, databases.at(database).file, characterSet);
    return catalog;
  }
  // Every update begun was committed or cancelled.
  bool UpdatesClosed() const {
    // The count for a database is 0 when its begun updates have been matched by commits or
    // cancels, so a single count other than 0 means that one was left open.
    for (const auto& [name, count] : catalogUpdates)
      if (count != 0) return false;
    return true;
  }

  std::map<std::string, Database> databases;
  std::set<std::string> failBegin;
  std::set<std::string> failCommit;
  // For these names the read or update begins without an error, but the entry's catalog stays
  // null.
  std::set<std::string> unopenable;

 private:
  void Open(TQLXDatabaseContainer& entry) {
    // An unopenable name is passed over in silence, so the code that asked for the catalog has to
    // notice the null itself and raise the error.
    if (!unopenable.count(entry.Name())) entry.SetCatalog(databases.at(entry.Name()).catalog.get());
  }
};

TQLXBaseTable* TableIn(TQLXCatalog& catalog, const std::string& name) {
  return static_cast<TQLXBaseTable*>(catalog.DefaultSchema()->BaseTables().FindByName(name, true));
}

// ---------------------------------------------------------------------------
// Privileges, built-in entries, texts and stream form

TEST(DatabaseContainer, CreatedEntriesGrantTheDatabaseSetsAndKeepReserved) {
  DatabaseRoot root;
  TQLXUser* clerk = root.AddUser("Clerk");
  // The entry is not added to the list. Its default grants depend on the owner given here and not
  // on membership.
  std::unique_ptr<TQLXPrivilegedConfigObject> member = root.databaseEntries.NewOwnedMember(clerk);
  auto* owned = static_cast<TQLXDatabaseContainer*>(member.get());
  owned->GrantDefaultPrivileges();
  EXPECT_EQ(owned->OwnerName(), "Clerk");
  EXPECT_EQ(owned->Reserved(), 4096);
  EXPECT_EQ(owned->DefaultCollation(), 0);
  // The owner gets the same full set as System and Administrators, while Public may just select.
  EXPECT_EQ(GranteeMasks(*owned), (std::map<std::string, UInt32>{{"System", kDatabaseFullSet},
                                                             {"Administrators", kDatabaseFullSet},
                                                             {"Clerk", kDatabaseFullSet},
                                                             {"Public", kDatabasePublicSet}}));
  EXPECT_TRUE(owned->HasPrivilege(clerk, pkRestore));
  EXPECT_FALSE(owned->HasPrivilege(clerk, pkInsert));

  // A plain entry (as a stream load makes it) keeps the stored Reserved.
  std::unique_ptr<TQLXConfigObject> plain = root.databaseEntries.NewMember();
  // The value 4096 belongs to newly created entries. A plain one starts at 0, so that a load can
  // bring in what was stored.
  EXPECT_EQ(static_cast<TQLXDatabaseContainer*>(plain.get())->Reserved(), 0);
}

TEST(DatabaseContainer, BuiltInDatabasesAreSystemSessionPrivateAndNeverStreamed) {
  CompilingTestRoot root;
  TQLXDatabaseContainer* configuration = root.databaseEntries.AddConfigurationDatabase();
  TQLXDatabaseContainer* cache = root.databaseEntries.AddCursorCacheDatabase();

  EXPECT_EQ(configuration->Name(), "Configuration");
  EXPECT_EQ(configuration->Description(), "Configuration Database");
  EXPECT_TRUE(configuration->ReadOnly());
  EXPECT_EQ(cache->Name(), "__Cursor__Cache");
  EXPECT_EQ(cache->Description(), "Cached Cursors Database");
  EXPECT_FALSE(cache->ReadOnly());
  for (TQLXDatabaseContainer* entry : {configuration, cache}) {
    EXPECT_TRUE(entry->System());
    EXPECT_TRUE(entry->SessionPrivate());
    EXPECT_EQ(entry->OwnerName(), "System");
    EXPECT_EQ(entry->Storage(), TQLXDatabaseStorage::Internal);
    // Built-in entries still get an ID of their own, although they are not saved.
    EXPECT_NE(entry->ID(), 0);
  }
  // Administrators hold no more than Select on either built-in database. The two differ for
  // Public, which may just select in the configuration but has the full set on the cursor cache.
  EXPECT_EQ(GranteeMasks(*configuration),
            (std::map<std::string, UInt32>{{"System", kDatabaseFullSet},
                                           {"Administrators", kDatabasePublicSet},
                                           {"Public", kDatabasePublicSet}}));
  EXPECT_EQ(GranteeMasks(*cache), (std::map<std::string, UInt32>{{"System", kDatabaseFullSet},
                                                             {"Administrators", kDatabasePublicSet},
                                                             {"Public", kDatabaseFullSet}}));
  // CREATE USER grants every user the Public role.
  TQLXUser* clerk = root.AddUser("Clerk");
  // The clerk gets no grant of his own here, so what he may do below comes from the Public role,
  // and without this grant the checks would fail.
  clerk->GrantRole(root.SystemUser(), root.PublicRole());
  EXPECT_TRUE(configuration->IsVisibleTo(clerk));
  EXPECT_FALSE(configuration->HasPrivilege(clerk, pkAlter));
  EXPECT_TRUE(cache->HasPrivilege(clerk, pkCreate));

  // The list holds two entries at this point, and its image is still no more than a count of 0.
  EXPECT_EQ(SavedImage(root.databaseEntries, root.characterSet), Bytes().I32(0).data);
}

TEST(DatabaseContainer, CreateAndDropTexts) {
  // The entry has no owner, which shows that the texts need nothing from a tree. Both names
  // contain a quote: the double quote is doubled in the identifier and the single quote in the
  // path literal.
  TQLXDatabaseContainer entry(nullptr);
  entry.SetName("Stock \"A\"");
  entry.SetPath("C:\\Data\\O'Brien");
  struct Case {
    const char* what;
    bool inMemory;
    bool encrypted;
    Int32 options;
    const char* description;
    const char* attributes;
    std::string expected;
  } cases[] = {
      {"on disk", false, false, 0, "", "",
       "CREATE DATABASE \"Stock \"\"A\"\"\"\r\nPATH 'C:\\Data\\O''Brien'\r\n"
       "UNENCRYPTED CATALOG"},
      {"masked for a non-administrator", false, true, TQLXDatabaseContainer::CREATE_SQL_MASKED, "",
       "", "CREATE DATABASE \"Stock \"\"A\"\"\"\r\nPATH ''\r\nENCRYPTED CATALOG"},
      {"in memory: no PATH whatever Path holds", true, false, 0, "Stock's data\r\n  ",
       "Owner=Sales ",
       "CREATE DATABASE \"Stock \"\"A\"\"\"\r\nIN MEMORY\r\nUNENCRYPTED CATALOG\r\n"
       "DESCRIPTION 'Stock''s data'\r\nATTRIBUTES 'Owner=Sales'"},
  };
  // One entry serves all the cases, so the four values that vary are set anew in each. The path
  // stays the same throughout, which shows that the mask and the in-memory flag keep it out of the
  // text. A masked path is written as an empty literal, and trailing blanks and line breaks of
  // description and attributes are trimmed.
  for (const Case& c : cases) {
    entry.SetInMemory(c.inMemory);
    entry.SetEncryptedCatalog(c.encrypted);
    entry.SetDescription(c.description);
    entry.SetAttributes(c.attributes);
    EXPECT_EQ(entry.GetCreateSQL(c.options), c.expected) << c.what;
  }
  // The default collation is not part of the text.
  const std::string before = entry.GetCreateSQL(0);
  // The default collation is changed from the outside and the text is compared with the one taken
  // before, so the check holds whatever the text looks like.
  entry.SetDefaultCollation(1033);
  EXPECT_EQ(entry.GetCreateSQL(0), before);
  EXPECT_EQ(entry.GetDropSQL(0), "DROP DATABASE \"Stock \"\"A\"\"\"");
}

TEST(DatabaseContainer, StreamFormAndItsVersionGates) {
  CompilingTestRoot root;
  std::unique_ptr<TQLXConfigObject> member = root.databaseEntries.NewMember();
  auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
  entry->SetName("Stock");
  entry->SetDescription("Items");
  entry->SetAttributes("A=1");
  entry->SetPath("/data/stock");
  entry->SetEncryptedCatalog(true);
  entry->SetReserved(4096);
  entry->SetDefaultCollation(1031);
  root.databaseEntries.Add(member.release());

  // The privileged form (no records), then Path, InMemory, EncryptedCatalog,
  // Reserved and DefaultCollation.
  const auto privileged = [&](Bytes bytes) {
    // This opening part is shared by the current and the older images: ID, name, description and
    // two flags. The ID is read when the lambda runs, after the entry has been added.
    return bytes.I32(entry->ID()).S("Stock").S("Items").B(false).B(false);
  };
  // After the opening part come the attributes, the owner's name and a count of 0 for the
  // privilege records.
  EXPECT_EQ(SavedImage(*entry, root.characterSet), privileged(Bytes())
                                                       .S("A=1")
                                                       .S("System")
                                                       .I32(0)
                                                       .S("/data/stock")
                                                       .B(false)
                                                       .B(true)
                                                       .I32(4096)
                                                       .I32(1031)
                                                       .data);

  std::unique_ptr<TQLXConfigObject> copy = root.databaseEntries.NewMember();
  LoadImage(*copy, SavedImage(*entry, root.characterSet), root.characterSet);
  auto* loaded = static_cast<TQLXDatabaseContainer*>(copy.get());
  EXPECT_EQ(loaded->Path(), "/data/stock");
  EXPECT_TRUE(loaded->EncryptedCatalog());
  EXPECT_EQ(loaded->Reserved(), 4096);
  EXPECT_EQ(loaded->DefaultCollation(), 1031);
  EXPECT_EQ(loaded->Attributes(), "A=1");
  EXPECT_EQ(loaded->OwnerName(), "System");

  // Older configurations: 1.06 has no EncryptedCatalog byte (and, below 2.00,
  // names the owner by ID); 2.03 has no DefaultCollation. Both load with
  // false and 0, read to the end, and stream back as they were read.
  struct Case {
    // A version is written as the number times 10000, so 10600 is 1.06 and 20300 is 2.03.
    Int64 version;
    TQLXBytes image;
  } cases[] = {
      {10600,
       privileged(Bytes()).I32(root.SystemUser()->ID()).I32(0).S("/old").B(true).I32(4096).data},
      {20300, privileged(Bytes()).S("System").I32(0).S("/old").B(false).B(false).I32(0).data},
  };
  for (const Case& c : cases) {
    // The root's version steers both the load and the save, so it is set before either of them
    // runs.
    root.version = c.version;
    std::unique_ptr<TQLXConfigObject> old = root.databaseEntries.NewMember();
    auto* oldEntry = static_cast<TQLXDatabaseContainer*>(old.get());
    // Both fields are given other values first. The false and 0 expected below must then come from
    // the load, and not from a fresh entry's defaults.
    oldEntry->SetEncryptedCatalog(true);
    oldEntry->SetDefaultCollation(7);
    // The count starts at -1, a value that cannot be mistaken for a fully read image if it were
    // not filled in.
    Int32 unread = -1;
    LoadImage(*oldEntry, c.image, root.characterSet, &unread);
    EXPECT_EQ(unread, 0) << c.version;
    EXPECT_EQ(oldEntry->Path(), "/old") << c.version;
    EXPECT_EQ(oldEntry->InMemory(), c.version == 10600) << c.version;
    EXPECT_FALSE(oldEntry->EncryptedCatalog()) << c.version;
    EXPECT_EQ(oldEntry->DefaultCollation(), 0) << c.version;
    // Saving under the same version must leave out the missing fields again and, for 1.06, write
    // the owner as an ID, so that the bytes match exactly.
    EXPECT_EQ(SavedImage(*oldEntry, root.characterSet), c.image) << c.version;
  }
}

TEST(DatabaseContainer, LocksAndTransactionsReachTheOpenDefaultSchema) {
  DatabaseRoot root;
  TQLXDatabaseContainer* entry = root.AddEntry("Sales");
  // The schema is reached through the root, since the entry is closed and has no catalog to offer
  // yet.
  TQLXSchema& schema = root.SchemaOf("Sales");

  // Closed: only the entry's own state changes.
  entry->AddLockedKind(TQLXConfigLockType::Write);
  entry->IncrementUpdateNesting();
  entry->SetTransactionActive();
  EXPECT_TRUE(entry->HoldsLock(TQLXConfigLockType::Write));
  EXPECT_FALSE(schema.HoldsLock(TQLXConfigLockType::Write));
  // These calls undo the first round while the catalog is still closed, so the second round starts
  // from a clean entry and a nesting of 0.
  entry->RemoveLockedKind(TQLXConfigLockType::Write);
  entry->DecrementUpdateNesting();
  entry->ClearTransactionActive();

  // Opening the entry is a matter of setting its catalog; from now on the same calls are passed on
  // to the default schema.
  entry->SetCatalog(root.databases.at("Sales").catalog.get());
  entry->AddLockedKind(TQLXConfigLockType::Transaction);
  entry->IncrementUpdateNesting();
  entry->SetTransactionActive();
  EXPECT_TRUE(schema.HoldsLock(TQLXConfigLockType::Transaction));
  EXPECT_EQ(schema.UpdateNesting(), 1);
  EXPECT_EQ(schema.StateFlags() & TQLXPrivilegedConfigObject::STATE_TRANSACTION_ACTIVE, 1);
  // The calls that end the transaction have to reach the schema as well, so they are made while
  // the catalog is still open. After a close, the schema would keep its lock and its nesting of 1.
  entry->RemoveLockedKind(TQLXConfigLockType::Transaction);
  entry->DecrementUpdateNesting();
  entry->ClearTransactionActive();
  EXPECT_FALSE(schema.HoldsLock(TQLXConfigLockType::Transaction));
  EXPECT_EQ(schema.UpdateNesting(), 0);
  EXPECT_EQ(schema.StateFlags(), 0);
  EXPECT_FALSE(entry->HoldsLock(TQLXConfigLockType::Transaction));

  // The open catalog counts in the entry's size and object count.
  const Int32 count = entry->GetObjectCount();
  // Count and size are taken while the catalog is open and compared after it is closed; both must
  // be larger with the catalog than without it.
  const Int64 size = entry->GetMemorySize();
  entry->SetCatalog(nullptr);
  EXPECT_GT(count, entry->GetObjectCount());
  EXPECT_GT(size, entry->GetMemorySize());
}

TEST(DatabaseContainer, SystemTablesAreRegisteredWithTheirColumns) {
  // Name, type, subtype, length, scale, case-insensitive: one line per column.
  auto shape = [](const TQLXSystemTableDef& def) {
    // Turning a definition into lines of text makes a failed comparison readable. A column Path of
    // length 255 and scale 0 that ignores case becomes its name, the type and subtype with a
    // slash, then 255,0 CI.
    std::vector<std::string> lines;
    for (const TQLXSystemColumnDef& c : def.Columns)
      lines.push_back(c.Name + " " + std::to_string(c.Type) + "/" + std::to_string(c.SubType) +
                      " " + std::to_string(c.Length) + "," + std::to_string(c.Scale) +
                      (c.CaseInsensitive ? " CI" : ""));
    return lines;
  };
  const std::string varChar = std::to_string(DT_CHAR) + "/" + std::to_string(ST_NONE);
  const std::string clob = std::to_string(DT_BLOB) + "/" + std::to_string(ST_CLOB);
  const std::string boolean = std::to_string(DT_BOOLEAN) + "/" + std::to_string(ST_NONE);
  const std::string decimal = std::to_string(DT_DECIMAL) + "/" + std::to_string(ST_NONE);

  TQLXDatabaseContainers databases(nullptr);
  const TQLXSystemTableDef* def = FindSystemTableDef(databases.GetSystemTableName());
  // The same object is expected, not just an equal one, which shows that the name leads to the
  // registered definition. It also stops the test on a null result before that is used.
  ASSERT_EQ(def, &TQLXDatabaseContainers::SystemTableDef());
  EXPECT_EQ(def->Name, "Databases");
  EXPECT_EQ(shape(*def),
            (std::vector<std::string>{
                "Name " + varChar + " 40,0 CI", "Description " + clob + " 0,0",
                "Attributes " + clob + " 0,0", "Path " + varChar + " 255,0 CI",
                "InMemory " + boolean + " 0,0", "EncryptedCatalog " + boolean + " 0,0",
                "DefaultCollation " + varChar + " 40,0 CI",
                "CatalogCharacterSet " + varChar + " 30,0 CI", "CatalogVersion " + decimal + " 0,2",
                "CreateSQL " + clob + " 0,0 CI", "DropSQL " + clob + " 0,0 CI"}));
  EXPECT_EQ(def->Indexes, std::vector<std::string>{"Name"});

  TQLXDatabasePrivileges privileges(nullptr);
  def = FindSystemTableDef(privileges.GetSystemTableName());
  ASSERT_EQ(def, &TQLXDatabasePrivileges::SystemTableDef());
  EXPECT_EQ(def->Name, "DatabasePrivileges");
  EXPECT_EQ(shape(*def),
            (std::vector<std::string>{
                "Name " + varChar + " 40,0 CI", "Privilege " + varChar + " 15,0 CI",
                "GrantedTo " + varChar + " 40,0 CI", "GrantedBy " + varChar + " 40,0 CI"}));
  // Unlike the table of databases, this one has a second index, on the grantee.
  EXPECT_EQ(def->Indexes, (std::vector<std::string>{"Name", "GrantedTo"}));
}

// ---------------------------------------------------------------------------
// Dependencies inside the catalogs

TEST(DatabaseDependencies, QuestionsAreAnsweredFromInsideEachCatalog) {
  DatabaseRoot root;
  TQLXUser* bob = root.AddUser("Bob");
  root.AddEntry("Sales");
  root.AddEntry("Stock");
  root.AddTable("Sales", "Orders", bob);
  TQLXSchema& stock = root.SchemaOf("Stock");
  for (TQLXConfigObjects* list :
       std::vector<TQLXConfigObjects*>{&stock.Views(), &stock.Procedures(), &stock.Functions()}) {
    // The three lists share a base class that can make a member with an owner, so one loop fills
    // all of them.
    auto* privileged = static_cast<TQLXPrivilegedConfigObjects*>(list);
    std::unique_ptr<TQLXPrivilegedConfigObject> member = privileged->NewOwnedMember(bob);
    // The name is built from the list's type name, which gives Byview, Byprocedure and Byfunction
    // below.
    member->SetName("By" + list->GetTypeName());
    // The cast gives null for procedures and functions, so the view alone receives a query text.
    if (auto* view = dynamic_cast<TQLXView*>(member.get()))
      view->Definition().SetText("SELECT 1 AS One");
    list->Add(member.release());
  }

  // The walk opens each catalog in turn through the read hooks, which is why objects from both
  // Sales and Stock appear in one list of dependents.
  bob->RefreshDependents();
  std::set<std::string> names;
  for (Int32 i = 0; i < bob->GetDependents()->Count(); ++i)
    names.insert(bob->GetDependents()->GetItem(i)->Name());
  EXPECT_EQ(names, (std::set<std::string>{"Orders", "Byview", "Byprocedure", "Byfunction"}));
  EXPECT_EQ(root.OpenCatalogReads(), "");
  // The hook at the end of a read clears the catalog again, so a question leaves the entry closed
  // as it was.
  EXPECT_EQ(root.databaseEntries.GetItem(0)->Catalog(), nullptr);

  // A catalog that cannot be read: the question fails, naming the database,
  // and the read is ended all the same.
  root.unopenable.insert("Stock");
  // The dependents collected above are discarded, so that the next refresh has to go through the
  // catalogs again.
  bob->ResetDependents();
  EXPECT_EQ(RaisedEngineError([&] { bob->RefreshDependents(); }).ErrorMsg(),
            "There is an error in the metadata for the database Stock (The catalog was not read "
            "properly)");
  EXPECT_EQ(root.OpenCatalogReads(), "");
}

// Bob holds grants on the Sales and Stock entries and on a table in each
// catalog; Archive holds nothing of his.
struct BobsDatabases {
  BobsDatabases() {
    bob = root.AddUser("Bob");
    // The entries are added in this order, and tests rely on it: Archive is at index 0 and is
    // committed first, Sales is at index 1.
    for (const char* name : {"Archive", "Sales", "Stock"}) root.AddEntry(name);
    for (const char* name : {"Sales", "Stock"}) {
      root.databaseEntries.FindByNameVisible(name, nullptr, true)
          ->Grant(root.SystemUser(), bob, pkSelect);
      // The grant is made after AddTable has saved the catalog, so the catalog is saved once more
      // below to bring Bob's grant into the file.
      root.AddTable(name, "Orders", root.SystemUser())->Grant(root.SystemUser(), bob, pkUpdate);
      root.Save(name);
    }
    root.AddTable("Archive", "Old", root.SystemUser());
    // The files and grants are recorded last, when the setup is complete, as the state that a
    // failed operation has to return to.
    for (const auto& [name, db] : root.databases) files[name] = db.file;
    for (Int32 i = 0; i < root.databaseEntries.Count(); ++i)
      entryGrants.push_back(GranteeMasks(*root.databaseEntries.GetItem(i)));
  }

  // Nothing changed: Bob is a user, the entries hold their grants, every
  // catalog file is as before and every catalog as its file, no update open.
  void ExpectUnchanged() {
    EXPECT_EQ(root.Users().FindUser("Bob"), bob);
    for (Int32 i = 0; i < root.databaseEntries.Count(); ++i)
      EXPECT_EQ(GranteeMasks(*root.databaseEntries.GetItem(i)), entryGrants[static_cast<size_t>(i)]);
    for (const auto& [name, db] : root.databases) {
      // File and memory are compared separately: the first finds a commit that should not have
      // happened, the second a cancel that did not restore the catalog.
      EXPECT_EQ(db.file, files[name]) << name;
      EXPECT_EQ(SavedImage(*db.catalog, root.characterSet), files[name]) << name;
      EXPECT_EQ(db.commits, 0) << name;
    }
    EXPECT_TRUE(root.UpdatesClosed());
    // Bob's grant is looked up directly as well, so the comparison above cannot pass merely
    // because both sides lack it.
    EXPECT_EQ(GranteeMasks(*TableIn(*root.databases.at("Stock").catalog, "Orders")).count("Bob"), 1u);
  }

  DatabaseRoot root;
  TQLXUser* bob = nullptr;
  std::map<std::string, TQLXBytes> files;
  std::vector<std::map<std::string, UInt32>> entryGrants;
};

TEST(DatabaseDependencies, DroppedUsersLeaveNoGrantsInAnyCatalogForANamesake) {
  BobsDatabases f;
  DatabaseRoot& root = f.root;
  // The fix-ups run while Bob is still in the list of users, and he is deleted after they have
  // succeeded. The pointer f.bob is not used after the deletion.
  f.bob->NotifyDropped();
  root.Users().Delete(f.bob->IndexInOwner());
  EXPECT_TRUE(root.UpdatesClosed());

  // Grants are kept under the name of the grantee, so a leftover one for Bob would pass to this
  // new user.
  TQLXUser* namesake = root.AddUser("Bob");
  for (const char* name : {"Sales", "Stock"}) {
    // One commit per catalog shows that all the fix-ups of a database are written together.
    EXPECT_EQ(root.databases.at(name).commits, 1) << name;
    EXPECT_FALSE(root.databaseEntries.FindByNameVisible(name, namesake, false)) << name;
    // Both the catalog in memory and the one its file holds.
    EXPECT_FALSE(
        TableIn(*root.databases.at(name).catalog, "Orders")->HasPrivilege(namesake, pkUpdate));
    std::unique_ptr<TQLXCatalog> reread = root.Reread(name);
    EXPECT_EQ(GranteeMasks(*TableIn(*reread, "Orders")).count("Bob"), 0u) << name;
  }
}

TEST(DatabaseDependencies, ADropThatCannotFixUpACatalogFailsNamingItAndChangesNothing) {
  // A case names the database that the error must mention and the reason it must quote; arrange
  // puts the failure into a fresh fixture.
  struct Case {
    const char* what;
    const char* database;
    std::string reason;
    std::function<void(BobsDatabases&)> arrange;
  } cases[] = {
      {"the update cannot begin", "Stock", "Cannot lock the catalog for transaction access",
       [](BobsDatabases& f) { f.root.failBegin.insert("Stock"); }},
      {"the catalog cannot be read", "Sales", "The catalog was not read properly",
       [](BobsDatabases& f) { f.root.unopenable.insert("Sales"); }},
      {"a fix-up inside fails after another catalog was fixed up", "Stock",
       "The table Stubborn cannot be rewritten",
       [](BobsDatabases& f) { f.root.AddTable<StubbornTable>("Stock", "Stubborn", f.bob); }},
      {"the first commit fails", "Archive", "The catalog file is read-only",
       [](BobsDatabases& f) { f.root.failCommit.insert("Archive"); }},
  };
  // The four cases fail at four stages: beginning the update, reading the catalog, fixing up an
  // object and committing. The Stubborn table is owned by Bob, which is why dropping him reaches
  // it.
  for (const Case& c : cases) {
    BobsDatabases f;
    c.arrange(f);
    // One of the arrange steps adds a table to Stock and saves it, so the recorded file is taken
    // again before the drop.
    f.files["Stock"] = f.root.databases.at("Stock").file;
    const EQLXException error = RaisedEngineError([&] { f.bob->NotifyDropped(); });
    EXPECT_EQ(error.ErrorCode(), ecMetadata) << c.what;
    EXPECT_EQ(error.ErrorMsg(), "There is an error in the metadata for the database " +
                                    std::string(c.database) + " (" + c.reason + ")")
        << c.what;
    // The commit case belongs here because it is Archive's, the first one: no other catalog has
    // been written when it fails, so all of them can still be cancelled.
    f.ExpectUnchanged();
  }
}

TEST(DatabaseDependencies, RenamesReachEveryCatalogOrNone) {
  {
    BobsDatabases f;
    // The new name is announced while the user still has the old one, so grants stored under Bob
    // can be found. The user's own name is changed afterwards.
    f.bob->NotifyRenamed("Robert");
    f.bob->SetName("Robert");
    EXPECT_TRUE(f.root.UpdatesClosed());
    for (const char* name : {"Sales", "Stock"}) {
      // The file is read back, so the renamed grant is known to be committed and not just present
      // in memory.
      std::unique_ptr<TQLXCatalog> reread = f.root.Reread(name);
      EXPECT_EQ(GranteeMasks(*TableIn(*reread, "Orders")).count("Robert"), 1u) << name;
      EXPECT_TRUE(f.root.databaseEntries.FindByNameVisible(name, f.bob, false)) << name;
    }
  }
  {
    BobsDatabases f;
    // Stock is the last of the three databases, so its commit fails when the others have already
    // been written.
    f.root.failCommit.insert("Stock");
    EXPECT_EQ(RaisedEngineError([&] { f.bob->NotifyRenamed("Robert"); }).ErrorMsg(),
              "There is an error in the metadata for the database Stock (The catalog file is "
              "read-only)");
    // The commits before Stock's went through: the one partial outcome, which
    // the header describes. Stock itself and the entries are untouched.
    EXPECT_EQ(GranteeMasks(*TableIn(*f.root.Reread("Stock"), "Orders")).count("Bob"), 1u);
    // Index 1 is the Sales entry. Its own grant is still under Bob, although the commit of the
    // Sales catalog came before the failure.
    EXPECT_EQ(GranteeMasks(*f.root.databaseEntries.GetItem(1)).count("Bob"), 1u);
    EXPECT_TRUE(f.root.UpdatesClosed());
  }
}

TEST(DatabaseDependencies, BuiltInDatabasesTakeNoPartInTheFixUps) {
  DatabaseRoot root;
  TQLXUser* bob = root.AddUser("Bob");
  TQLXDatabaseContainer* cache = root.databaseEntries.AddCursorCacheDatabase();
  cache->Grant(root.SystemUser(), bob, pkSelect);
  // If the walk began an update on the cursor cache, the hook would throw and the drop below would
  // fail. The entry's own grant for Bob is still removed, as that needs no catalog.
  root.failBegin.insert(cache->Name());
  bob->NotifyDropped();
  EXPECT_EQ(GranteeMasks(*cache).count("Bob"), 0u);
  EXPECT_TRUE(root.UpdatesClosed());
}

}  // namespace
}  // namespace qlx
