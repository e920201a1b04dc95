/*
 * Checks the rules for privileges, ownership and roles against a small security root built afresh
 * in each test from the helper headers. Rights reach a user in two ways, through records naming
 * the user as grantee or through a role the user holds, and the tests follow both after grants,
 * revokes, drops, renames and refreshes. The root's users, roles and databases refer to one
 * another, so a change to one is checked on the others. Two helpers reduce objects to comparable
 * values, a mask per grantee and a list of names, and a third checks the code and the text of
 * raised errors. The last tests pin the stream form byte by byte and feed it damaged input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "column_test_helpers.h"
#include "configobj_test_support.h"
#include "qlxauth.h"
#include "qlxcatobj.h"
#include "qlxerrorcodes.h"
#include "qlxprivilege.h"
#include "qlxstring.h"
#include "security_test_root.h"
#include "store_test_bytes.h"

namespace qlx {
namespace {

using column_test::FakeCatalog;
using test_bytes::Bytes;
using test_bytes::ImageOf;
using testing::RaisedEngineError;
using testing::TTestDatabase;
using testing::TTestDatabases;
using testing::TTestSecurityRoot;

// Bits 0 to 10 are set, one per privilege. pkAll has index 11 and lies just outside this mask.
constexpr UInt32 kFullSet = 0x7FF;  // Select to Execute
constexpr UInt32 kPublicSet = 0xF;  // Select, Insert, Update, Delete

using GrantTable = std::map<std::string, UInt32>;

// Grantee -> mask of the privileges granted to it; every grant must be by System.
GrantTable GrantsOf(const TQLXPrivilegedConfigObject& obj) {
  // Record order and record IDs are dropped here, so comparing two tables compares who holds which
  // privileges and nothing else.
  GrantTable table;
  for (Int32 i = 0; i < obj.Privileges().Count(); ++i) {
    const TQLXPrivilege* record = obj.Privileges().GetItem(i);
    EXPECT_EQ(record->GrantorName(), "System") << record->GranteeName();
    // A grantee met for the first time gets a mask of 0 from the map, and each of its records then
    // adds one bit. Records for privileges 0 to 3 thus add up to 0xF.
    SetBit(table[record->GranteeName()], record->Privilege());
  }
  return table;
}

// Compares the full message as well as the code, so the object kind, the quoted name and its
// spelling are part of what callers pin.
void ExpectError(const std::function<void()>& f, Int32 code, const std::string& message) {
  const EQLXException e = RaisedEngineError(f);
  EXPECT_EQ(e.ErrorCode(), code);
  EXPECT_EQ(e.ErrorMsg(), message);
}

// Keeps the order of the list. The tests compare against ordered vectors, so a change in how a
// list is sorted shows up here, not just a missing entry.
std::vector<std::string> NamesOf(const TQLXConfigObjects& list) {
  std::vector<std::string> names;
  for (Int32 i = 0; i < list.Count(); ++i) names.push_back(list.GetItem(i)->GetName());
  return names;
}

// ---------------------------------------------------------------------------
// Privilege names and masks

TEST(PrivilegeNames, NamesIndexesAndMaskBits) {
  // Lookup by name ignores case and gives -1 for text that names no privilege. The reverse lookup
  // gives an empty string for an index outside 0 to 11, so neither direction raises an error.
  EXPECT_EQ(PrivilegeFromName("execute"), 10);
  EXPECT_EQ(PrivilegeFromName("EXECUTE"), pkExecute);
  EXPECT_EQ(PrivilegeFromName("select"), pkSelect);
  EXPECT_EQ(PrivilegeFromName("All"), pkAll);
  EXPECT_EQ(PrivilegeFromName("Grant"), -1);
  EXPECT_EQ(PrivilegeFromName(""), -1);
  EXPECT_EQ(PrivilegeName(pkMaintain), "Maintain");
  EXPECT_EQ(PrivilegeName(11), "All");
  EXPECT_EQ(PrivilegeName(12), "");
  EXPECT_EQ(PrivilegeName(-1), "");

  UInt32 mask = 0;
  // Bit 3 gives 8 and 33 modulo 32 is bit 1, which gives 2, so the mask ends as 0xA. Likewise the
  // query for 35 below reads bit 3.
  SetBit(mask, 3);
  SetBit(mask, 33);  // bit 1: bits are taken modulo 32
  EXPECT_EQ(mask, 0xAu);
  EXPECT_TRUE(IsBitSet(mask, 1));
  EXPECT_TRUE(IsBitSet(mask, 35));
  EXPECT_FALSE(IsBitSet(mask, 0));
}

// ---------------------------------------------------------------------------
// Grants

TEST(DefaultGrants, TablesOfGranteeAndPrivilegeByOwner) {
  TTestSecurityRoot root;
  TQLXUser* user = root.AddUser("U");
  // The owner's full set comes on top of the grants to System, Administrators and Public. An
  // ordinary object thus has four grantees when a user owns it and three when System does.
  EXPECT_EQ(GrantsOf(*root.AddDatabase("Owned", user)), (GrantTable{{"System", kFullSet},
                                                                    {"Administrators", kFullSet},
                                                                    {"U", kFullSet},
                                                                    {"Public", kPublicSet}}));
  // An ordinary object owned by System: System's full set once, as the owner's.
  TTestDatabase* plain = root.AddDatabase("Plain");
  EXPECT_EQ(plain->OwnerName(), "System");
  EXPECT_EQ(plain->GetOwner(), root.SystemUser());
  EXPECT_EQ(
      GrantsOf(*plain),
      (GrantTable{{"System", kFullSet}, {"Administrators", kFullSet}, {"Public", kPublicSet}}));
  // A System object: Administrators get the public set only.
  std::unique_ptr<TQLXPrivilegedConfigObject> builtIn = root.Databases().NewOwnedMember(nullptr);
  builtIn->SetName("Configuration");
  // The flag has to be set before the default grants are made, because they depend on it:
  // Administrators drop from 0x7FF to 0xF for a System object.
  builtIn->SetSystem(true);
  builtIn->GrantDefaultPrivileges();
  EXPECT_EQ(
      GrantsOf(*builtIn),
      (GrantTable{{"System", kFullSet}, {"Administrators", kPublicSet}, {"Public", kPublicSet}}));
  // The records made for a System object carry the System flag themselves.
  EXPECT_TRUE(builtIn->Privileges().GetItem(0)->System());
}

TEST(Grants, RepeatedGrantsRevokesAndDuplicateRecords) {
  TTestSecurityRoot root;
  TQLXUser* user = root.AddUser("U");
  TTestDatabase* database = root.AddDatabase("Stock", user);
  // Taken before the repeated grant, so that a second record for the same grantee and privilege
  // would show as a higher count.
  const Int32 count = database->Privileges().Count();
  database->Grant(root.SystemUser(), root.PublicRole(), pkSelect);  // held already: nothing
  EXPECT_EQ(database->Privileges().Count(), count);
  Int32 index = -1;
  EXPECT_TRUE(database->FindPrivilege(*root.PublicRole(), pkDelete, index));
  EXPECT_EQ(database->Privileges().GetItem(index)->GetGrantee(), root.PublicRole());
  EXPECT_EQ(database->Privileges().GetItem(index)->GetGrantor(), root.SystemUser());

  // A second record of a privilege for the same grantee (in any case) is refused.
  std::unique_ptr<TQLXConfigObject> member = database->Privileges().NewMember();
  // The record still belongs to the unique_ptr. Add raises an error, so the list does not take it
  // over and it is freed at the end of the test.
  auto* record = static_cast<TQLXPrivilege*>(member.get());
  record->SetPrivilege(pkDelete);
  record->SetGrantee(root.PublicRole());
  ExpectError([&] { database->Privileges().Add(record); }, ecAlreadyExists,
              "The privilege Delete already exists in the database Stock");

  database->RevokeAll(*user);
  // Public starts with 0xF. Taking away Delete, bit 3, leaves 0x7, and the second revoke changes
  // nothing and raises nothing.
  database->Revoke(*root.PublicRole(), pkDelete);
  database->Revoke(*root.PublicRole(), pkDelete);  // revoked already: nothing
  EXPECT_EQ(GrantsOf(*database),
            (GrantTable{{"System", kFullSet}, {"Administrators", kFullSet}, {"Public", 0x7}}));
  // The index still holds the position from the successful search above, so reading -1 afterwards
  // shows that a failed search resets it.
  EXPECT_FALSE(database->FindPrivilege(*user, pkSelect, index));
  EXPECT_EQ(index, -1);
}

// ---------------------------------------------------------------------------
// Rights

TEST(Rights, RoleGrantShowsAndRevokeHidesAtOnceAlsoInOpenCatalogs) {
  TTestSecurityRoot root;
  TQLXUser* owner = root.AddUser("Owner");
  TQLXUser* reader = root.AddUser("Reader");
  TQLXRole* readers = root.AddRole("Readers");
  TQLXUser* system = root.SystemUser();
  TTestDatabase* database = root.AddDatabase("Stock", owner);
  // A table of a catalog opened before any of the changes below.
  FakeCatalog catalog;
  // The table is declared after the root and the catalog it points to, so it is destroyed before
  // them.
  TQLXPrivilegedCatalogObject table(&root, &catalog, owner);
  table.SetName("Items");
  table.GrantDefaultPrivileges();
  // The same steps run on an object owned by the configuration and on one in an open catalog, so
  // both must react alike to a change in users or roles.
  const std::vector<TQLXPrivilegedConfigObject*> objects{database, &table};

  for (TQLXPrivilegedConfigObject* obj : objects) {
    EXPECT_TRUE(obj->IsVisibleTo(owner));
    EXPECT_TRUE(obj->HasPrivilege(owner, pkDrop));
    EXPECT_TRUE(obj->IsVisibleTo(system));   // through the default grants
    EXPECT_FALSE(obj->IsVisibleTo(reader));  // holds no role, not even Public
    // Granting to the role alone does not help Reader yet. The role has to be granted to Reader as
    // well, which happens after this loop.
    obj->Grant(system, readers, pkSelect);
  }
  reader->GrantRole(system, readers);
  for (TQLXPrivilegedConfigObject* obj : objects) {
    EXPECT_TRUE(obj->IsVisibleTo(reader));
    EXPECT_FALSE(obj->HasPrivilege(reader, pkInsert));
    // The two checks above were made for Reader, so the cached rights are his. The cache remembers
    // one user's ID beside the rights, and this pins that it is filled and whose it is.
    EXPECT_TRUE(obj->RightsValid());
    EXPECT_EQ(obj->RightsUserID(), reader->ID());
  }
  // Both objects hold Reader's rights in their caches: revoking the role
  // takes effect on them at once.
  reader->RevokeRole(*readers);
  // Nothing touches the objects between the revoke and this check, so the cached rights have to be
  // found stale by the query itself.
  for (TQLXPrivilegedConfigObject* obj : objects) EXPECT_FALSE(obj->IsVisibleTo(reader));

  // So does revoking the privilege from the role.
  reader->GrantRole(system, readers);
  for (TQLXPrivilegedConfigObject* obj : objects) {
    EXPECT_TRUE(obj->IsVisibleTo(reader));
    // Select was the sole privilege of Readers on these objects, so taking it away hides them. The
    // grant of Execute that follows must also get past the rights just cached as empty.
    obj->Revoke(*readers, pkSelect);
    EXPECT_FALSE(obj->IsVisibleTo(reader));
    // Execute alone shows an object too.
    obj->Grant(system, readers, pkExecute);
    EXPECT_TRUE(obj->IsVisibleTo(reader));
  }
  // The Public role carries the public set.
  reader->RevokeRole(*readers);
  // Readers still holds Execute on both objects, so that role is taken away first. What Reader can
  // do from here on comes from Public alone: Update lies within 0xF and Alter does not.
  reader->GrantRole(system, root.PublicRole());
  for (TQLXPrivilegedConfigObject* obj : objects) {
    EXPECT_TRUE(obj->HasPrivilege(reader, pkUpdate));
    EXPECT_FALSE(obj->HasPrivilege(reader, pkAlter));
  }
}

TEST(VisibleFinds, AnObjectTheUserMayNotSeeIsAnsweredAsMissing) {
  TTestSecurityRoot root;
  TQLXUser* owner = root.AddUser("Owner");
  TQLXUser* other = root.AddUser("Other");
  TTestDatabase* secret = root.AddDatabase("Secret", owner);
  // A reload gives the objects their loaded names.
  TQLXMemoryStream stream(CHARSET_ANSI);
  root.SaveToStream(stream, false);
  // Writing leaves the position at the end, so the stream is rewound before it is read back.
  stream.SetPosition(0);
  root.LoadFromStream(stream);
  // The reload must update the existing object in place. The pointer taken before it is used for
  // the rest of the test.
  ASSERT_EQ(root.Databases().GetItem(0), secret);
  // Marks the set-up as unfinished, so that the check at the end can tell whether a find completed
  // it.
  secret->SetCompletionPending(true);

  TTestDatabases& list = root.Databases();
  using Find = std::function<TQLXPrivilegedConfigObject*(const TQLXUser*, bool)>;
  struct Case {
    const char* how;
    Find find;  // finds Secret, named as in text
    // The error quotes the text that was searched for, not the stored name. A search for SECRET
    // must answer with SECRET although the object is called Secret, so the message does not give
    // away that such an object exists.
    std::string text;
    Find findMissing;
    std::string missingText;
  };
  // The lambdas capture this and the list by reference. Both are declared before the cases and so
  // outlive them.
  const Int32 id = secret->ID();
  const std::vector<Case> cases = {
      {"name", [&](const TQLXUser* u, bool m) { return list.FindByNameVisible("SECRET", u, m); },
       "SECRET", [&](const TQLXUser* u, bool m) { return list.FindByNameVisible("None", u, m); },
       "None"},
      {"ID", [&](const TQLXUser* u, bool m) { return list.FindByIDVisible(id, u, m); },
       Int32ToStr(id), [&](const TQLXUser* u, bool m) { return list.FindByIDVisible(999, u, m); },
       "999"},
      {"loaded name",
       [&](const TQLXUser* u, bool m) { return list.FindByLoadedNameVisible("secret", u, m); },
       "secret",
       [&](const TQLXUser* u, bool m) { return list.FindByLoadedNameVisible("None", u, m); },
       "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EQ(c.find(owner, true), secret);
    // A null user stands for a search without a rights check, so the object is found although no
    // user is given.
    EXPECT_EQ(c.find(nullptr, false), secret);
    // Invisible: exactly as missing, whatever mustExist says.
    ExpectError([&] { c.find(other, true); }, ecDoesNotExist,
                "The database " + c.text + " does not exist");
    EXPECT_EQ(c.find(other, false), nullptr);
    ExpectError([&] { c.findMissing(other, true); }, ecDoesNotExist,
                "The database " + c.missingText + " does not exist");
    EXPECT_EQ(c.findMissing(other, false), nullptr);
    // With neither a user nor an object there is still no error, because mustExist is false.
    EXPECT_EQ(c.findMissing(nullptr, false), nullptr);
  }
  // The first find completed the pending set-up.
  EXPECT_TRUE(secret->Completed());
}

// ---------------------------------------------------------------------------
// Dependency walks of users and roles

TEST(AuthorizationWalks, DroppingAUserRemovesItsGrantsAndHandsItsGrantsAndObjectsToSystem) {
  TTestSecurityRoot root;
  TQLXUser* system = root.SystemUser();
  TQLXUser* leaver = root.AddUser("Leaver");
  TQLXUser* stayer = root.AddUser("Stayer");
  TQLXRole* clerks = root.AddRole("Clerks");
  TTestDatabase* owned = root.AddDatabase("Owned", leaver);
  TTestDatabase* shared = root.AddDatabase("Shared", stayer);
  // These grants tie Leaver to other objects in each possible part: as grantee here, as grantor of
  // a privilege next, and as grantor of a role last. Ownership is covered by the database Owned.
  shared->Grant(system, leaver, pkSelect);
  shared->Grant(leaver, clerks, pkInsert);
  stayer->GrantRole(leaver, clerks);

  // Everything that names Leaver, lowest ID first: the drop is refused while
  // the session asks first.
  leaver->RefreshDependents();
  // Stayer is listed because its granted role names Leaver as grantor, and Owned because of its
  // owner. Shared names Leaver twice, as grantee and as grantor, yet appears once. Clerks is not
  // listed, since the role itself holds no reference to Leaver.
  EXPECT_EQ(NamesOf(*leaver->GetDependents()),
            (std::vector<std::string>{"Stayer", "Owned", "Shared"}));
  // The message names just the first dependent, the one with the lowest ID, although three exist.
  ExpectError([&] { leaver->CheckNotReferenced("dropped"); }, ecStillReferenced,
              "The user Leaver cannot be dropped because it is still referenced by the user "
              "Stayer");
  // A role is referenced by the users holding it.
  ExpectError([&] { clerks->CheckNotReferenced("dropped"); }, ecStillReferenced,
              "The role Clerks cannot be dropped because it is still referenced by the user "
              "Stayer");

  // Runs while the user is still in the list, since the objects that refer to it have to be
  // rewritten before it is deleted. Ownership and grantorship pass to System, while grants made to
  // the user are removed.
  leaver->NotifyDropped();
  EXPECT_EQ(owned->OwnerName(), "System");
  EXPECT_EQ(owned->GetOwner(), system);
  EXPECT_EQ(
      GrantsOf(*owned),
      (GrantTable{{"System", kFullSet}, {"Administrators", kFullSet}, {"Public", kPublicSet}}));
  Int32 index = -1;
  EXPECT_FALSE(shared->FindPrivilege(*leaver, pkSelect, index));
  // The grant outlives its grantor. Clerks keeps Insert, and just the grantor changes to System,
  // so dropping a user does not take rights away from others.
  ASSERT_TRUE(shared->FindPrivilege(*clerks, pkInsert, index));
  EXPECT_EQ(shared->Privileges().GetItem(index)->GrantorName(), "System");
  EXPECT_EQ(stayer->Roles().GetItem(0)->GrantorName(), "System");
  EXPECT_TRUE(stayer->HasRole(*clerks));

  // The session then deletes the user; Authorizations follows.
  root.Users().Delete(leaver->IndexInOwner());
  EXPECT_EQ(NamesOf(root.Authorizations()),
            (std::vector<std::string>{"System", "Stayer", "Administrators", "Public", "Clerks"}));
  EXPECT_TRUE(shared->IsVisibleTo(stayer));
}

TEST(AuthorizationWalks, RenamesReachOwnersGranteesAndGrantors) {
  TTestSecurityRoot root;
  TQLXUser* boss = root.AddUser("Boss");
  TQLXUser* reader = root.AddUser("Reader");
  TQLXRole* clerks = root.AddRole("Clerks");
  // One database belongs to Boss and the other to System, so the renames must reach records in
  // several objects and leave unrelated ones alone.
  TTestDatabase* first = root.AddDatabase("First", boss);
  TTestDatabase* second = root.AddDatabase("Second");
  first->Grant(boss, clerks, pkSelect);
  second->Grant(root.SystemUser(), clerks, pkUpdate);
  reader->GrantRole(boss, clerks);

  // The session renames after NotifyRenamed.
  clerks->NotifyRenamed("Staff");
  clerks->SetName("Staff");
  Int32 index = -1;
  // The search takes the renamed role object and must still find its record, so the names stored
  // in the records have to have followed the change.
  ASSERT_TRUE(first->FindPrivilege(*clerks, pkSelect, index));
  EXPECT_EQ(first->Privileges().GetItem(index)->GranteeName(), "Staff");
  ASSERT_TRUE(second->FindPrivilege(*clerks, pkUpdate, index));
  EXPECT_EQ(second->Privileges().GetItem(index)->GranteeName(), "Staff");
  EXPECT_TRUE(first->IsVisibleTo(reader));  // the granted role holds the role by ID

  boss->NotifyRenamed("Chief");
  boss->SetName("Chief");
  EXPECT_EQ(first->OwnerName(), "Chief");
  EXPECT_EQ(first->GetOwner(), boss);
  ASSERT_TRUE(first->FindPrivilege(*clerks, pkSelect, index));
  EXPECT_EQ(first->Privileges().GetItem(index)->GrantorName(), "Chief");
  // Boss had no part in the second database, so the rename must not bring a grantee Chief into it.
  EXPECT_EQ(GrantsOf(*second).count("Chief"), 0u);
  EXPECT_EQ(reader->Roles().GetItem(0)->GrantorName(), "Chief");
  // The full set granted to the owner by default must still count for the same user under the new
  // name.
  EXPECT_TRUE(first->HasPrivilege(boss, pkDrop));
}

// ---------------------------------------------------------------------------
// Cached links

TEST(CachedLinks, AnOwnerFreedByARefreshIsLookedUpAgainNeverDereferenced) {
  TTestSecurityRoot root;
  TQLXUser* leaving = root.AddUser("Leaving");
  TQLXUser* staying = root.AddUser("Staying");
  // A table of an open catalog caches the configuration's user as its owner,
  // grantee and grantor.
  FakeCatalog catalog;
  TQLXPrivilegedCatalogObject table(&root, &catalog, leaving);
  table.SetName("Items");
  // No default grants are made here, so this is the table's one record and it names the same user
  // on both sides.
  table.Grant(leaving, leaving, pkSelect);
  const TQLXPrivilege* record = table.Privileges().GetItem(0);
  // These calls also fill the cached links. Without them the later checks would look the names up
  // for the first time and would not test a stale pointer.
  ASSERT_EQ(table.GetOwner(), leaving);
  ASSERT_EQ(record->GetGrantee(), leaving);
  ASSERT_EQ(record->GetGrantor(), leaving);

  // Another session dropped Leaving: the refresh of Users frees it.
  TQLXMemoryStream stream(CHARSET_ANSI);
  // The list is written by hand as a count of 1 and the image of Staying. Leaving is missing from
  // it and so is dropped by the load, whereas System is missing too and yet stays.
  stream.WriteInteger(1);
  staying->SaveToStream(stream, false);
  stream.SetPosition(0);
  root.Users().LoadFromStream(stream);
  ASSERT_EQ(root.dropped, std::vector<std::string>{"Leaving"});
  ASSERT_EQ(root.Users().FindUser("Leaving"), nullptr);

  // The two sides of a record fall back differently. A lost grantee becomes null, as no one else
  // may inherit the right, while a lost grantor or owner is replaced by System.
  EXPECT_EQ(record->GetGrantee(), nullptr);
  EXPECT_EQ(record->GetGrantor(), root.SystemUser());
  EXPECT_EQ(table.GetOwner(), root.SystemUser());
  EXPECT_EQ(table.OwnerName(), "System");
  EXPECT_FALSE(table.IsVisibleTo(staying));
}

// ---------------------------------------------------------------------------
// Users and roles

TEST(UsersAndRoles, OneNameSpaceDottedNamesAndGrantedRoles) {
  TTestSecurityRoot root;
  TQLXUser* admin = root.AddUser("admin.main");
  // Users and roles share one set of names, compared without regard to case. The message gives the
  // kind and spelling of the object already there, not those of the new one.
  ExpectError([&] { root.AddRole("ADMIN.MAIN"); }, ecAlreadyExists,
              "The user admin.main already exists");
  ExpectError([&] { root.AddUser("public"); }, ecAlreadyExists, "The role Public already exists");
  ExpectError([&] { root.AddRole("9lives"); }, ecInvalidIdentifier,
              "Invalid role identifier '9lives'");
  // None of the three refused additions left an entry behind.
  EXPECT_EQ(NamesOf(root.Authorizations()),
            (std::vector<std::string>{"System", "admin.main", "Administrators", "Public"}));

  TQLXRole* administrators = root.AdministratorsRole();
  // Granting the same role twice leaves one entry and raises no error.
  admin->GrantRole(root.SystemUser(), administrators);
  admin->GrantRole(root.SystemUser(), administrators);
  ASSERT_EQ(admin->Roles().Count(), 1);
  const TQLXUserRole* entry = admin->Roles().GetItem(0);
  EXPECT_EQ(entry->GetName(), "Administrators");
  EXPECT_EQ(entry->GetRole(), administrators);
  EXPECT_EQ(entry->GetGrantor(), root.SystemUser());
  EXPECT_TRUE(admin->HasRole(*administrators));
  std::unique_ptr<TQLXConfigObject> member = admin->Roles().NewMember();
  static_cast<TQLXUserRole*>(member.get())->SetRole(administrators);
  // Adding an entry straight to the list is stricter than GrantRole: a role already held is an
  // error here, not a step that does nothing.
  ExpectError([&] { admin->Roles().Add(member.get()); }, ecAlreadyExists,
              "The granted role Administrators already exists in the user admin.main");
  admin->RevokeRole(*administrators);
  admin->RevokeRole(*administrators);
  EXPECT_EQ(admin->Roles().Count(), 0);
  EXPECT_FALSE(admin->HasRole(*administrators));
}

TEST(UsersAndRoles, AuthorizationsSystemTable) {
  const TQLXSystemTableDef& def = TQLXAuthorizations::SystemTableDef();
  TTestSecurityRoot root;
  EXPECT_EQ(root.Authorizations().GetSystemTableName(), "Authorizations");
  std::vector<std::string> columns;
  // Folds a column into one string: the name, the length for DT_CHAR columns, and CI where case is
  // ignored. Name(40) CI thus checks three properties at once.
  for (const TQLXSystemColumnDef& c : def.Columns)
    columns.push_back(c.Name + (c.Type == DT_CHAR ? "(" + Int32ToStr(c.Length) + ")" : "") +
                      (c.CaseInsensitive ? " CI" : ""));
  EXPECT_EQ(columns, (std::vector<std::string>{"Name(40) CI", "Description", "Attributes",
                                               "CreateSQL CI", "DropSQL CI"}));
  EXPECT_EQ(def.Indexes, std::vector<std::string>{"Name"});
}

TEST(UsersAndRoles, LockRangesByLockNumber) {
  TTestSecurityRoot root;
  struct Case {
    Int32 lockNumber;
    TQLXConfigLockType kind;
    Int32 position;
    Int32 length;
  };
  // The position is the lock number times 4096 plus 8194. Number 1 gives 12290 and its range ends
  // where that of number 2 begins, at 16386, so neighbours do not overlap. Shared and Exclusive
  // use the same range and therefore conflict, while the other kinds have none.
  const Case cases[] = {
      {1, TQLXConfigLockType::Shared, 12290, 4096},
      {1, TQLXConfigLockType::Exclusive, 12290, 4096},
      {1, TQLXConfigLockType::Read, 0, 0},
      {1, TQLXConfigLockType::Write, 0, 0},
      {1, TQLXConfigLockType::Transaction, 0, 0},
      {2, TQLXConfigLockType::Shared, 16386, 4096},
      {4096, TQLXConfigLockType::Exclusive, 4096 * 4096 + 8194, 4096},
      // No lock number yet, or one past the region: no range (lock number 0
      // would name the log's range).
      {0, TQLXConfigLockType::Shared, 0, 0},
      {4097, TQLXConfigLockType::Exclusive, 0, 0},
  };
  for (const Case& c : cases) {
    // The user is not added to the list, so the lock number is exactly the one set here, even
    // where it is out of range.
    TQLXUser user(&root);
    user.SetLockNumber(c.lockNumber);
    EXPECT_EQ(user.GetLockPosition(c.kind), c.position) << c.lockNumber;
    EXPECT_EQ(user.GetLockLength(c.kind), c.length) << c.lockNumber;
  }
}

TEST(UsersAndRoles, TheUserListHoldsAtMost4096) {
  TTestSecurityRoot root;
  // Starts at the current count because System is in the list already and counts towards the
  // limit. The running number keeps the names distinct.
  for (Int32 i = root.Users().Count(); i < MAX_USER_COUNT; ++i) root.AddUser("U" + Int32ToStr(i));
  ASSERT_EQ(root.Users().Count(), 4096);
  ExpectError([&] { root.AddUser("OneTooMany"); }, ecMaximumReached,
              "The maximum number of users has been reached (4096)");
}

// ---------------------------------------------------------------------------
// Stream form

TEST(PrivilegedStream, ExactBytesAndRoundTripBelowAndFrom20000) {
  for (const Int64 version : {METADATA_VERSION_1_02, METADATA_VERSION_2_00, METADATA_VERSION_2_04,
                              ENGINE_METADATA_VERSION}) {
    SCOPED_TRACE(version);
    TTestSecurityRoot root;
    root.version = version;
    TQLXUser* owner = root.AddUser("Owner");
    // Built by hand and without default grants, so that the stream holds exactly the two records
    // made below, in the order they were granted.
    std::unique_ptr<TQLXPrivilegedConfigObject> member = root.Databases().NewOwnedMember(owner);
    member->SetName("Stock");
    member->SetDescription("Goods");
    member->SetAttributes("a=1");
    member->Grant(root.SystemUser(), owner, pkSelect);
    member->Grant(owner, root.PublicRole(), pkInsert);
    // Add takes a plain pointer, and the unique_ptr lets go of the object after Add has returned.
    // Should Add raise an error, the object is still freed.
    root.Databases().Add(member.get());
    TQLXPrivilegedConfigObject* database = member.release();

    // The layout depends on the version in two places: attributes are present from 2.04 on, and
    // the owner is written by name from 2.00 on but by ID before that. The grantee and grantor in
    // the records are names in each of the four versions.
    Bytes expected;
    expected.I32(database->ID()).S("Stock").S("Goods").B(false).B(false);
    if (version >= METADATA_VERSION_2_04) expected.S("a=1");
    if (version >= METADATA_VERSION_2_00)
      expected.S("Owner");
    else
      expected.I32(owner->ID());
    expected.I32(2);
    const TQLXPrivileges& records = database->Privileges();
    expected.I32(records.GetItem(0)->ID()).B(false).B(false).I32(pkSelect).S("Owner").S("System");
    expected.I32(records.GetItem(1)->ID()).B(false).B(false).I32(pkInsert).S("Public").S("Owner");
    TQLXMemoryStream stream(CHARSET_ANSI);
    database->SaveToStream(stream, false);
    EXPECT_EQ(ImageOf(stream), expected.data);

    // A new member is owned by System until the stream names its owner, by
    // name or (below 2.00) by ID.
    std::unique_ptr<TQLXConfigObject> copy = root.Databases().NewMember();
    auto* loaded = static_cast<TQLXPrivilegedConfigObject*>(copy.get());
    ASSERT_EQ(loaded->OwnerName(), "System");
    stream.SetPosition(0);
    loaded->LoadFromStream(stream);
    // Nothing may be left over. A reader that stopped early would misplace whatever follows the
    // object in a longer stream.
    EXPECT_EQ(stream.GetRemaining(), 0);
    EXPECT_EQ(loaded->OwnerName(), "Owner");
    EXPECT_EQ(loaded->GetOwner(), owner);
    EXPECT_TRUE(loaded->IsVisibleTo(owner));
    TQLXMemoryStream again(CHARSET_ANSI);
    // Saving the copy must give the same bytes, which shows that the IDs of the object and its
    // records are taken from the stream and not assigned anew.
    loaded->SaveToStream(again, false);
    EXPECT_EQ(ImageOf(again), expected.data);

    // The key-only form stops before the owner.
    TQLXMemoryStream key(CHARSET_ANSI);
    database->SaveToStream(key, true);
    // This form holds the name and one flag. Even the ID, which opens the full form, is left out.
    EXPECT_EQ(ImageOf(key), Bytes().S("Stock").B(false).data);
  }
}

TEST(PrivilegedStream, ShortOrCorruptInputRaisesAnEngineError) {
  TTestSecurityRoot root;
  TQLXUser* owner = root.AddUser("Owner");
  TTestDatabase* database = root.AddDatabase("Stock", owner);
  TQLXMemoryStream stream(CHARSET_ANSI);
  database->SaveToStream(stream, false);
  const TQLXBytes image = ImageOf(stream);

  // Every cut either loads what is there or raises an engine error.
  for (size_t length = 0; length < image.size(); ++length) {
    TQLXMemoryStream cut(CHARSET_ANSI);
    // Writes the first bytes of the image and nothing more, from an empty stream up to one byte
    // short of the whole.
    cut.Write(image.data(), static_cast<Int32>(length));
    cut.SetPosition(0);
    std::unique_ptr<TQLXConfigObject> copy = root.Databases().NewMember();
    try {
      // Just the engine's own exception is caught. An error of another type would leave the loop
      // and fail the test.
      copy->LoadFromStream(cut);
    } catch (const EQLXException&) {
    }
  }
  // A record count far beyond the bytes: 601 before anything is made.
  const size_t countAt =
      Bytes().I32(0).S("Stock").S("").B(false).B(false).S("").S("Owner").data.size();
  TQLXBytes corrupt = image;
  // Changes the high byte of the count. The default grants make 37 records, three full sets of 11
  // and Public's 4, so the count becomes 0x7F000025: still positive, but over two thousand
  // million.
  corrupt[countAt + 3] = 0x7F;
  TQLXMemoryStream hostile(CHARSET_ANSI);
  hostile.Write(corrupt.data(), static_cast<Int32>(corrupt.size()));
  hostile.SetPosition(0);
  std::unique_ptr<TQLXConfigObject> copy = root.Databases().NewMember();
  EXPECT_EQ(RaisedEngineError([&] { copy->LoadFromStream(hostile); }).ErrorCode(), ecFileCorrupt);
}

TEST(GrantedRoleStream, ExactBytesAndRoundTrip) {
  TTestSecurityRoot root;
  TQLXUser* admin = root.AddUser("Admin");
  TQLXUser* copy = root.AddUser("Copy");
  admin->GrantRole(root.SystemUser(), root.AdministratorsRole());
  TQLXMemoryStream stream(CHARSET_ANSI);
  admin->Roles().SaveToStream(stream, false);
  // An entry names its role by ID but its grantor by name, after the count, the entry's own ID and
  // two flags.
  EXPECT_EQ(ImageOf(stream), Bytes()
                                 .I32(1)
                                 .I32(admin->Roles().GetItem(0)->ID())
                                 .B(false)
                                 .B(false)
                                 .I32(root.AdministratorsRole()->ID())
                                 .S("System")
                                 .data);
  stream.SetPosition(0);
  // The list is loaded into another user of the same root, where the role ID and the grantor's
  // name can both be resolved.
  copy->Roles().LoadFromStream(stream);
  EXPECT_TRUE(copy->HasRole(*root.AdministratorsRole()));
  EXPECT_EQ(copy->Roles().GetItem(0)->GetGrantor(), root.SystemUser());
}

}  // namespace
}  // namespace qlx
