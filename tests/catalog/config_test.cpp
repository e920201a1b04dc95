// The configuration root: its built-in objects, stream form and version
// gates, IDs and lock numbers, administrators and logins, the hooks it
// passes the session's work to, and renames and drops of users reaching the
// databases' catalogs through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "config_test_root.h"
#include "configobj_test_support.h"
#include "qlxcatalog.h"
#include "qlxconfig.h"
#include "qlxerrorcodes.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "store_test_bytes.h"

namespace qlx {
namespace {

using test_bytes::Bytes;
using test_bytes::ImageOf;
using testing::ConfigFixture;
using testing::kTestAdministratorPassword;
using testing::RaisedEngineError;

// Saving also clears the root's modified flag, so a test that wants to see the flag set must look
// before it calls this.
TQLXBytes SavedImage(const TQLXConfig& root) {
  TQLXMemoryStream stream(root.GetCharacterSet());
  root.SaveToStream(stream, false);
  return ImageOf(stream);
}

// An engine error raised by the load passes straight to the caller, and the root may by then
// already be changed, as the test that drops the Administrator shows.
void LoadImage(TQLXConfig& root, const TQLXBytes& image) {
  TQLXMemoryStream stream(root.GetCharacterSet());
  stream.Write(image.data(), static_cast<Int32>(image.size()));
  // The write leaves the position at the end. Without this rewind the load would find no bytes at
  // all.
  stream.SetPosition(0);
  root.LoadFromStream(stream);
}

// A stream of the given version and last ID whose lists are all empty.
TQLXBytes EmptyListsImage(Int64 version, Int32 lastID, Int32 listCount) {
  Bytes bytes;
  // The header takes 8 bytes for the version and 4 for the last ID, and each empty list is a
  // 4-byte zero count. Nine lists thus give 12 + 36 = 48 bytes, and the test that cuts a stream
  // inside the Roles count depends on these sizes.
  bytes.I64(version).I32(lastID);
  for (Int32 i = 0; i < listCount; ++i) bytes.I32(0);
  return bytes.data;
}

// ---------------------------------------------------------------------------
// Built-in objects

TEST(ConfigRoot, BuildsTheBuiltInObjectsInOrderWithTheSameIDsInEveryRoot) {
  ConfigFixture f;
  TQLXConfig& root = *f.root;
  struct Case {
    TQLXConfigObject* obj;
    const char* type;
    const char* name;
    const char* description;
    bool system;
    bool readOnly;
  } cases[] = {
      {root.DefaultWordGenerator(), "word generator", "Default", "Default Word Generator", true,
       false},
      {root.SystemUser(), "user", "System", "System User", true, false},
      {root.AdministratorsRole(), "role", "Administrators", "Administrators Role", true, false},
      {root.PublicRole(), "role", "Public", "Public Role", true, false},
      {root.AdministratorUser(), "user", "Administrator", "Administrator User", false, false},
      {root.ConfigurationDatabase(), "database", "Configuration", "Configuration Database", true,
       true},
      {root.CursorCacheDatabase(), "database", "__Cursor__Cache", "Cached Cursors Database", true,
       false},
  };
  ConfigFixture other;
  // The loop below pairs this list with cases by index, so both must keep the same order.
  std::vector<TQLXConfigObject*> others = {
      other.root->DefaultWordGenerator(), other.root->SystemUser(),
      other.root->AdministratorsRole(),   other.root->PublicRole(),
      other.root->AdministratorUser(),    other.root->ConfigurationDatabase(),
      other.root->CursorCacheDatabase()};
  // The root itself has ID 1, and starting from 2 demands that the first built-in object gets 3 or
  // more. After that each ID must be strictly higher than the one before it.
  Int32 previousID = 2;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_NE(c.obj, nullptr) << c.name;
    EXPECT_EQ(c.obj->GetTypeName(), c.type) << c.name;
    EXPECT_EQ(c.obj->Name(), c.name);
    EXPECT_EQ(c.obj->Description(), c.description) << c.name;
    EXPECT_EQ(c.obj->System(), c.system) << c.name;
    EXPECT_EQ(c.obj->ReadOnly(), c.readOnly) << c.name;
    EXPECT_GT(c.obj->ID(), previousID) << c.name << " takes its ID after the one before it";
    EXPECT_EQ(c.obj->ID(), others[i]->ID()) << c.name;
    previousID = c.obj->ID();
  }
  EXPECT_EQ(root.ID(), 1);
  // The last ID may lie beyond the last built-in object but never behind it, or the next new ID
  // would repeat one already in use.
  EXPECT_GE(root.LastID(), previousID);
  EXPECT_EQ(root.LastID(), other.root->LastID());
  // Handing out a new ID marks a root as modified, yet a root that was only just built must report
  // no change. A bare temporary is asked here, so nothing done to the fixture's root can affect
  // the answer.
  EXPECT_FALSE(TQLXConfig(CHARSET_ANSI, TQLXSecretText("x")).GetModified());

  // With 1 and 2 taken by the two built-in users, the smallest free user lock number in a fresh
  // root is 3. The lock number test further down relies on this.
  EXPECT_EQ(root.SystemUser()->LockNumber(), 1);
  EXPECT_EQ(root.AdministratorUser()->LockNumber(), 2);
  const TQLXUserRoles& granted = root.AdministratorUser()->Roles();
  ASSERT_EQ(granted.Count(), 1);
  EXPECT_EQ(granted.GetItem(0)->GetName(), "Administrators");
  EXPECT_EQ(granted.GetItem(0)->GrantorName(), "System");
  EXPECT_TRUE(root.AdministratorUser()->CheckLogin(TQLXSecretText(kTestAdministratorPassword)));
  EXPECT_TRUE(root.ConfigurationDatabase()->SessionPrivate());
  EXPECT_TRUE(root.CursorCacheDatabase()->SessionPrivate());
  // Users first, then roles.
  std::vector<std::string> authorizations;
  for (Int32 i = 0; i < root.Authorizations().Count(); ++i)
    authorizations.push_back(root.Authorizations().GetItem(i)->Name());
  EXPECT_EQ(authorizations,
            (std::vector<std::string>{"System", "Administrator", "Administrators", "Public"}));
}

// ---------------------------------------------------------------------------
// Stream form

TEST(ConfigRoot, AFreshStreamHoldsTheAdministratorAloneAndNoRoles) {
  ConfigFixture f;
  // The flag is raised first so that the check after the save proves that saving cleared it.
  f.root->SetModified(true);
  const TQLXBytes image = SavedImage(*f.root);
  EXPECT_FALSE(f.root->GetModified());

  // The users list is saved on its own and spliced into the expected bytes. The test thereby fixes
  // where the list stands in the stream without depending on how a single user is laid out.
  TQLXMemoryStream users(CHARSET_ANSI);
  f.root->Users().SaveToStream(users, false);
  const TQLXBytes usersImage = ImageOf(users);
  ASSERT_GE(usersImage.size(), 4u);
  // The count is a 4-byte integer with its low byte first, so the first byte alone shows a count
  // of one.
  EXPECT_EQ(usersImage[0], 1) << "one user: System is never written";

  // Version, last ID, then the lists: filters, generators (Default is
  // System), migrators, users, roles, databases (both built-in), jobs,
  // stores, modules.
  Bytes expected;
  // Three zero counts stand before the users and five after them, which with the users makes the
  // nine lists of the current version. The built-in roles and databases exist in the root but add
  // nothing to their counts.
  expected.I64(ENGINE_METADATA_VERSION).I32(f.root->LastID()).I32(0).I32(0).I32(0);
  expected.Append(usersImage).I32(0).I32(0).I32(0).I32(0).I32(0);
  EXPECT_EQ(image, expected.data);
}

TEST(ConfigRoot, StreamsIntoASecondRootAndBack) {
  ConfigFixture f;
  f.AddUser("Bob");
  f.AddRole("Clerks");
  f.AddDatabase("Sales");
  f.root->AdministratorUser()->SetDescription("The first administrator");
  const TQLXBytes image = SavedImage(*f.root);

  ConfigFixture second;
  // The generation has to rise with a load, so that whoever remembered the old number can tell
  // that the objects may have been replaced.
  const UInt64 generation = second.root->ObjectGeneration();
  second.root->SetModified(true);
  LoadImage(*second.root, image);
  // Comparing whole images covers every streamed value at once: anything lost or reordered on the
  // way in would change the bytes on the way out.
  EXPECT_EQ(SavedImage(*second.root), image);
  EXPECT_FALSE(second.root->GetModified());
  EXPECT_GT(second.root->ObjectGeneration(), generation);
  EXPECT_EQ(second.root->LastID(), f.root->LastID());
  EXPECT_NE(second.root->Users().FindUser("Bob"), nullptr);
  EXPECT_NE(second.root->FindDatabaseEntry("Sales", nullptr, false), nullptr);
  // The load replaces the streamed users, so the root must point its Administrator reference at
  // the loaded one. The description, which a fresh root would not have, proves that it did.
  ASSERT_NE(second.root->AdministratorUser(), nullptr);
  EXPECT_EQ(second.root->AdministratorUser()->Description(), "The first administrator");
}

// Empty lists at each version: a reader that reads a section the version
// does not have runs out of bytes (601), one that skips a section it has
// leaves bytes behind.
TEST(ConfigRoot, OptionalSectionsFollowTheStreamVersion) {
  struct Case {
    Int64 version;
    // The number is the total of list counts in the image. Six lists are present at every version;
    // migrators make it 7 from just above 1_02, stores 8 from 2_00 on, and modules 9 at 2_04.
    Int32 lists;  // besides filters, generators, users, roles, databases, jobs
    const char* what;
  } cases[] = {
      {METADATA_VERSION_1_02, 6, "no migrators, stores or modules"},
      {METADATA_VERSION_1_02 + 1, 7, "migrators"},
      {METADATA_VERSION_2_00 - 1, 7, "migrators, no stores"},
      {METADATA_VERSION_2_00, 8, "migrators and stores"},
      {METADATA_VERSION_2_03, 8, "stores, no modules"},
      {METADATA_VERSION_2_04, 9, "stores and modules"},
      {ENGINE_METADATA_VERSION, 9, "every section"},
  };
  for (const Case& c : cases) {
    // Each case needs its own root, because a loaded version stays with the root and decides which
    // sections the next save writes.
    ConfigFixture f;
    const TQLXBytes image = EmptyListsImage(c.version, 40, c.lists);
    // LoadImage is not used here because the stream's final position is needed after the load.
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.Write(image.data(), static_cast<Int32>(image.size()));
    stream.SetPosition(0);
    // The empty users list also removes the Administrator this root was built with. That is why
    // the save at the end of the loop writes a user count of zero and can match the image.
    f.root->LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size()) << c.what;
    EXPECT_EQ(f.root->GetVersion(), c.version) << c.what;
    EXPECT_EQ(f.root->LastID(), 40) << c.what;
    // Written back at its own version: the same sections, so it reads again.
    EXPECT_EQ(SavedImage(*f.root), image) << c.what;
  }
}

TEST(ConfigRoot, ANewerStreamIsRefusedBeforeAnythingElseIsRead) {
  ConfigFixture f;
  const TQLXBytes before = SavedImage(*f.root);
  TQLXMemoryStream stream(CHARSET_ANSI);
  // The stream holds nothing but the 8 bytes of the version. A reader that went on to the last ID
  // would run out of bytes and raise ecFileCorrupt, so getting ecMetadata shows that the version
  // is checked first.
  stream.WriteInt64(ENGINE_METADATA_VERSION + 100);
  stream.SetPosition(0);
  const EQLXException error = RaisedEngineError([&] { f.root->LoadFromStream(stream); });
  EXPECT_EQ(error.ErrorCode(), ecMetadata);
  EXPECT_NE(error.ErrorMsg().find("newer version"), std::string::npos) << error.ErrorMsg();
  EXPECT_EQ(SavedImage(*f.root), before);
}

// Every cut of a real stream is refused with 601, and a scratch root takes
// the failure while the live root stays as it was.
TEST(ConfigRoot, AStreamCutAnywhereIsCorruptAndLeavesTheLiveRootAlone) {
  ConfigFixture f;
  f.AddUser("Bob");
  f.AddRole("Clerks");
  f.AddDatabase("Sales");
  const TQLXBytes image = SavedImage(*f.root);
  const TQLXBytes before = image;
  // The cuts run from an empty stream to one byte short of the whole. The full length is left out
  // because it loads without error.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    // A new scratch root for each cut keeps what one failed load left behind from influencing the
    // next.
    std::unique_ptr<TQLXConfig> scratch = f.root->NewScratchRoot();
    const TQLXBytes prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
    const EQLXException error = RaisedEngineError([&] { LoadImage(*scratch, prefix); });
    // An assertion that stops the test is used so that the first bad cut is reported alone, not
    // followed by one failure for each later cut.
    ASSERT_EQ(error.ErrorCode(), ecFileCorrupt) << "cut at " << cut << ": " << error.ErrorMsg();
    // The scratch root's built-in references survive whatever the refresh did.
    EXPECT_EQ(scratch->SystemUser(), scratch->Users().FindUser("System"));
  }
  EXPECT_EQ(SavedImage(*f.root), before);
  // Failed loads into a scratch root must not reach the session. The message calls front() only
  // when the check fails, which is when the list has an element.
  EXPECT_TRUE(f.hooks.calls.empty()) << f.hooks.calls.front();
}

// A stream without the Administrator (it was dropped) drops it here too:
// the hooks hear of it and no reference to it stays behind, also when a
// later section fails.
TEST(ConfigRoot, ALoadThatDropsTheAdministratorLetsGoOfIt) {
  for (bool cutAfterUsers : {false, true}) {
    ConfigFixture f;
    const TQLXBytes complete = EmptyListsImage(ENGINE_METADATA_VERSION, 50, 9);
    TQLXBytes image = complete;
    // This keeps 30 of the 48 bytes: version, last ID, the four counts for filters, generators,
    // migrators and users, and then half of the Roles count in bytes 28 to 31. The users are fully
    // read before the load fails.
    if (cutAfterUsers) image.resize(8 + 4 + 4 * 4 + 2);  // inside the Roles count
    const UInt64 generation = f.root->ObjectGeneration();
    if (cutAfterUsers) {
      EXPECT_EQ(RaisedEngineError([&] { LoadImage(*f.root, image); }).ErrorCode(), ecFileCorrupt);
    } else {
      LoadImage(*f.root, image);
    }
    // The expectations from here on are the same for both passes, because a failed load does not
    // bring back the users it has already replaced. To keep a live root intact, load into a
    // scratch root first.
    EXPECT_EQ(f.root->AdministratorUser(), nullptr);
    // There is no such user left to find, so this also relies on IsAdministrator answering false
    // for a null user.
    EXPECT_FALSE(f.root->IsAdministrator(f.root->Users().FindUser("Administrator")));
    // Comparing the whole list shows that the drop is announced exactly once and that the load
    // tells the hooks nothing else.
    EXPECT_EQ(f.hooks.Take(), std::vector<std::string>{"NotifyObjectDropped Administrator"});
    EXPECT_GT(f.root->ObjectGeneration(), generation);
    EXPECT_NE(f.root->SystemUser(), nullptr);
    EXPECT_EQ(f.root->Login("Administrator", TQLXSecretText(kTestAdministratorPassword)), nullptr);
  }
}

// ---------------------------------------------------------------------------
// IDs, lock numbers, administrators

TEST(ConfigRoot, NewIDsCountOnFromTheLastAndWrapToOne) {
  ConfigFixture f;
  // Loading a prepared image puts the counter one below the highest Int32. The next ID is then
  // 2147483647, and the one after it must be 1 and not zero or a negative overflow.
  LoadImage(*f.root, EmptyListsImage(ENGINE_METADATA_VERSION, 2147483646, 9));
  // The load leaves the flag clear, so the check after the first NewID shows that taking an ID is
  // what sets it.
  EXPECT_FALSE(f.root->GetModified());
  EXPECT_EQ(f.root->NewID(), 2147483647);
  EXPECT_TRUE(f.root->GetModified());
  EXPECT_EQ(f.root->NewID(), 1);
  EXPECT_EQ(f.root->NewID(), 2);

  f.root->SetModified(false);
  f.root->SetVersion(f.root->GetVersion());
  EXPECT_FALSE(f.root->GetModified()) << "the same version is no change";
  f.root->SetVersion(METADATA_VERSION_2_04);
  EXPECT_TRUE(f.root->GetModified());
}

TEST(ConfigRoot, NextLockNumbersAreTheSmallestFree) {
  ConfigFixture f;
  TQLXConfig& root = *f.root;
  // Members holding 1, 2 and 4 (users: System 1 and Administrator 2 exist).
  struct Case {
    const char* kind;
    // Called with 4, 1 and 2 in turn, it puts a member with that lock number into the list.
    std::function<void(Int32)> add;
    std::function<Int32()> next;
  } cases[] = {
      {"user",
       [&](Int32 n) {
         // Numbers 1 and 2 are already held by System and Administrator, so only 4 needs a new
         // user.
         if (n == 4) f.AddUser("U4")->SetLockNumber(4);
       },
       [&] { return root.NextUserLockNumber(); }},
      {"job",
       [&](Int32 n) {
         // The new member comes back as a base class pointer. It is released, cast and wrapped
         // again at once, so that it keeps an owner until the list takes it over.
         std::unique_ptr<TQLXJob> job(static_cast<TQLXJob*>(root.Jobs().NewMember().release()));
         job->SetName("J" + std::to_string(n));
         job->SetRunAsUser(root.SystemUser());
         job->SetLockNumber(n);
         root.Jobs().Add(job.release());
       },
       [&] { return root.NextJobLockNumber(); }},
      {"store",
       [&](Int32 n) {
         // A store is created with its owner, here System. The base pointer keeps the ownership
         // while the typed pointer below it is only used to reach the store's own setters.
         std::unique_ptr<TQLXPrivilegedConfigObject> member =
             root.Stores().NewOwnedMember(root.SystemUser());
         auto* store = static_cast<TQLXStore*>(member.get());
         store->SetName("S" + std::to_string(n));
         store->SetLockNumber(n);
         root.Stores().Add(member.release());
       },
       [&] { return root.NextStoreLockNumber(); }},
      {"module",
       [&](Int32 n) {
         std::unique_ptr<TQLXModule> module(
             static_cast<TQLXModule*>(root.Modules().NewMember().release()));
         module->SetName("M" + std::to_string(n));
         module->SetLockNumber(n);
         root.Modules().Add(module.release());
       },
       [&] { return root.NextModuleLockNumber(); }},
  };
  for (const Case& c : cases) {
    // The other three lists start empty and must offer 1, while the users list starts with its two
    // built-in members.
    if (std::string(c.kind) != "user") {
      EXPECT_EQ(c.next(), 1) << c.kind;
    }
    // The order leaves a gap at 3 below the highest number. An answer of count plus one would be 4
    // and highest plus one would be 5, so only a real search for the smallest free number passes.
    for (Int32 n : {4, 1, 2}) c.add(n);
    EXPECT_EQ(c.next(), 3) << c.kind;
  }
}

TEST(ConfigRoot, AdministratorsAreSystemAndTheDirectHoldersOfTheRole) {
  ConfigFixture f;
  TQLXConfig& root = *f.root;
  TQLXUser* plain = f.AddUser("Plain");
  TQLXUser* granted = f.AddUser("Granted");
  granted->GrantRole(root.SystemUser(), root.AdministratorsRole());
  // A role that was itself granted Administrators gives its holders nothing.
  TQLXRole* managers = f.AddRole("Managers");
  TQLXUser* manager = f.AddUser("Manager");
  manager->GrantRole(root.SystemUser(), managers);
  TQLXUser* revoked = f.AddUser("Revoked");
  revoked->GrantRole(root.SystemUser(), root.AdministratorsRole());
  // Granting and then revoking shows that the answer follows the roles a user holds now, not those
  // held earlier.
  revoked->RevokeRole(*root.AdministratorsRole());
  struct Case {
    const TQLXUser* user;
    bool administrator;
  } cases[] = {{root.AdministratorUser(), true}, {root.SystemUser(), true}, {plain, false},
               {granted, true},  {manager, false},  {revoked, false},  {nullptr, false}};
  // The null user must get a plain false. It has no name to print, so the failure message says nil
  // for it.
  for (const Case& c : cases)
    EXPECT_EQ(root.IsAdministrator(c.user), c.administrator) << (c.user ? c.user->Name() : "nil");
}

// ---------------------------------------------------------------------------
// Logins

TEST(ConfigRoot, ALoginWithTheDefaultPasswordWarnsOnceWithoutShowingIt) {
  ConfigFixture f;
  TQLXConfig& root = *f.root;
  const TQLXSecretText defaultPassword(kTestAdministratorPassword);
  // The name is typed in lower case, since user names are matched without regard to case. The
  // warning must still contain it with its capital letter.
  EXPECT_EQ(root.Login("administrator", defaultPassword), root.AdministratorUser());
  ASSERT_EQ(f.hooks.warnings.size(), 1u);
  const std::string warning = f.hooks.warnings[0];
  EXPECT_NE(warning.find("Administrator"), std::string::npos) << warning;
  EXPECT_NE(warning.find("should be changed"), std::string::npos) << warning;
  EXPECT_EQ(warning.find(kTestAdministratorPassword), std::string::npos) << warning;

  struct Case {
    const char* user;
    const char* password;
    bool accepted;
  } refused[] = {{"Administrator", "kestrel moor 7", false},
                 {"Nobody", kTestAdministratorPassword, false},
                 {"System", "", false}};
  // A wrong password, an unknown name and the System user all give null. The second row uses the
  // default password, which shows that the password alone does not bring a warning when no user
  // logs in; the count stays at one.
  for (const Case& c : refused)
    EXPECT_EQ(root.Login(c.user, TQLXSecretText(c.password)) != nullptr, c.accepted) << c.user;
  EXPECT_EQ(f.hooks.warnings.size(), 1u);

  // The warning depends on the password in use. After the change the new one is accepted silently
  // and the old one is refused, so the count still does not move.
  root.AdministratorUser()->SetPassword(TQLXSecretText("Changed at last 9"));
  EXPECT_EQ(root.Login("Administrator", TQLXSecretText("Changed at last 9")),
            root.AdministratorUser());
  EXPECT_EQ(root.Login("Administrator", defaultPassword), nullptr);
  EXPECT_EQ(f.hooks.warnings.size(), 1u);

  // Without hooks the login still works and nothing is told.
  ConfigFixture quiet;
  // The fixture's hooks object stays alive but is detached from the root, so its empty call list
  // proves that the root did not go around the null pointer.
  quiet.root->SetHooks(nullptr);
  EXPECT_NE(quiet.root->Login("Administrator", defaultPassword), nullptr);
  EXPECT_TRUE(quiet.hooks.calls.empty());
}

// ---------------------------------------------------------------------------
// The session's side

TEST(ConfigRoot, SessionWorkGoesToTheHooksAndIsSkippedWithoutThem) {
  ConfigFixture f;
  TQLXConfig& root = *f.root;
  TQLXDatabaseContainer& sales = *f.AddDatabase("Sales");
  // The module is never added to the root's list. It stays owned here, as the calls below only
  // need an object to pass along.
  std::unique_ptr<TQLXConfigObject> module = root.Modules().NewMember();
  module->SetName("Mod");
  auto& mod = static_cast<TQLXModule&>(*module);
  f.hooks.collationNames[1031] = "DEU";
  struct Case {
    // Each call is wrapped to return a string, so that methods returning nothing, a bool or a
    // string fit one table. Those that return nothing answer with an empty string in both passes.
    std::function<std::string()> call;
    std::string recorded;
    std::string answer;
    std::string answerWithoutHooks;
  } cases[] = {
      {[&] { root.BeginCatalogRead(sales); return std::string(); }, "BeginCatalogRead Sales", "", ""},
      {[&] { root.EndCatalogRead(sales); return std::string(); }, "EndCatalogRead Sales", "", ""},
      {[&] { root.BeginCatalogUpdate(sales); return std::string(); }, "BeginCatalogUpdate Sales",
       "", ""},
      {[&] { root.CommitCatalogUpdate(sales); return std::string(); },
       "CommitCatalogUpdate Sales", "", ""},
      {[&] { root.CancelCatalogUpdate(sales); return std::string(); },
       "CancelCatalogUpdate Sales", "", ""},
      {[&] { root.NotifyModuleLoaded(mod); return std::string(); }, "NotifyModuleLoaded Mod", "",
       ""},
      {[&] {
         root.NotifyModuleLoadFailed(mod, EQLXException(ecModule, "no library"));
         return std::string();
       },
       "NotifyModuleLoadFailed Mod no library", "", ""},
      {[&] { root.NotifyModuleUnloaded(mod); return std::string(); }, "NotifyModuleUnloaded Mod",
       "", ""},
      {[&] { root.LogModuleLoad(mod, "/m/mod.so", true, ""); return std::string(); },
       "LogModuleLoad Mod /m/mod.so loaded", "", ""},
      {[&] { return root.ModuleConfigurationPath(); }, "ModuleConfigurationPath", "/config", ""},
      {[&] { return root.ModuleTemporaryPath(); }, "ModuleTemporaryPath", "/tmp", ""},
      {[&] { return std::string(root.ModuleProgress(50) ? "go on" : "stop"); },
       "ModuleProgress 50", "stop", "go on"},
      {[&] { root.ModuleStatusMessage("half"); return std::string(); }, "ModuleStatusMessage half",
       "", ""},
      {[&] { root.ModuleLogMessage("line"); return std::string(); }, "ModuleLogMessage line", "",
       ""},
      {[&] { return root.GetCollationName(1031); }, "GetCollationName 1031", "DEU", ""},
  };
  // With hooks, ModuleProgress must pass on this refusal and give "stop". Without them it must
  // answer true, "go on", since nobody is there to halt the work; the opposite values make the two
  // paths distinguishable.
  f.hooks.goOn = false;
  for (const Case& c : cases) {
    // The hooks are attached again for each case because the previous one ended with them removed.
    // Take empties the record, so each case sees its own call alone, and the set-up above must not
    // have recorded any.
    root.SetHooks(&f.hooks);
    EXPECT_EQ(c.call(), c.answer) << c.recorded;
    EXPECT_EQ(f.hooks.Take(), std::vector<std::string>{c.recorded});
    root.SetHooks(nullptr);
    EXPECT_EQ(c.call(), c.answerWithoutHooks) << c.recorded;
    EXPECT_TRUE(f.hooks.Take().empty()) << c.recorded;
  }
}

TEST(ConfigRoot, DatabaseEntriesAreFoundAsTheUserMaySeeThem) {
  ConfigFixture f;
  TQLXUser* bob = f.AddUser("Bob");
  f.AddDatabase("Sales");
  // A null user stands for a lookup without a privilege check, and the lower-case name shows that
  // case does not matter.
  EXPECT_NE(f.root->FindDatabaseEntry("sales", nullptr, true), nullptr);
  // With the last argument false a hidden entry gives null; with true, as below, it raises an
  // error.
  EXPECT_EQ(f.root->FindDatabaseEntry("Sales", bob, false), nullptr);
  const EQLXException error =
      RaisedEngineError([&] { f.root->FindDatabaseEntry("Sales", bob, true); });
  // The error is the one for a missing database, not one about privileges, so Bob cannot learn
  // from it that Sales exists.
  EXPECT_EQ(error.ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(error.ErrorMsg(), "The database Sales does not exist");
  // Holders of Public may read the Configuration database.
  EXPECT_EQ(f.root->FindDatabaseEntry("Configuration", bob, false), nullptr);
  // A new user does not hold Public by itself, as the null result just before shows. The grant
  // alone opens the entry.
  bob->GrantRole(f.root->SystemUser(), f.root->PublicRole());
  EXPECT_EQ(f.root->FindDatabaseEntry("Configuration", bob, true), f.root->ConfigurationDatabase());
}

TEST(ConfigRoot, SettingsAndAScratchRootWithoutHooks) {
  ConfigFixture f;
  TQLXConfig& root = *f.root;
  EXPECT_EQ(root.ModulesPath(), "/config/modules");
  root.SetCacheModules(true);
  root.SetShowUserPasswords(true);
  root.SetDefaultStoreSignature(TQLXSecretText("sig"));
  root.SetVersion(METADATA_VERSION_2_04);
  std::unique_ptr<TQLXConfig> scratch = root.NewScratchRoot();
  EXPECT_EQ(scratch->Hooks(), nullptr);
  EXPECT_EQ(scratch->Name(), "Config");
  // The scratch root has no hooks to ask, so its path and the settings below must have been
  // carried over from the root that made it.
  EXPECT_EQ(scratch->ModulesPath(), "/config/modules");
  // The value given to SetCacheModules is read back through KeepModulesLoaded.
  EXPECT_TRUE(scratch->KeepModulesLoaded());
  EXPECT_TRUE(scratch->ShowUserPasswords());
  EXPECT_TRUE(scratch->DefaultStoreSignature().EqualsExact(std::string_view("sig")));
  EXPECT_EQ(scratch->GetVersion(), METADATA_VERSION_2_04);
  EXPECT_TRUE(
      scratch->AdministratorUser()->CheckLogin(TQLXSecretText(kTestAdministratorPassword)));
  root.SetModulesPath("/elsewhere");
  EXPECT_EQ(root.ModulesPath(), "/elsewhere");
}

// A generator's module is found under ModulesPath and loaded through the
// root; unloading closes the generator's instance before the library goes,
// and the session hears of both ends. A root destroyed with an instance
// open does the same on its way out.
TEST(ConfigRoot, UnloadingModulesClosesTheirUsersFirst) {
  for (bool byDestruction : {false, true}) {
    ConfigFixture f;
    TQLXConfig& root = *f.root;
    root.SetModulesPath(QLX_TEST_MODULES_DIR);
    std::unique_ptr<TQLXModule> module(
        static_cast<TQLXModule*>(root.Modules().NewMember().release()));
    module->SetName("WordMod");
    module->SetFilePath("wordgen_module.so");
    // The number is taken before the module joins the list, so the module does not count against
    // itself.
    module->SetLockNumber(root.NextModuleLockNumber());
    // The list gets the pointer first and the unique_ptr lets go only after Add has returned, so
    // an exception in Add would not leak the module. The raw pointer kept afterwards is valid only
    // as long as the root is.
    root.Modules().Add(module.get());
    TQLXModule* wordMod = module.release();
    std::unique_ptr<TQLXWordGenerator> generator(
        static_cast<TQLXWordGenerator*>(root.WordGenerators().NewMember().release()));
    generator->SetName("Words");
    // The generator refers to its module by name, so that name must match the module added above
    // when the first word is asked for.
    generator->SetModuleName("WordMod");
    root.WordGenerators().Add(generator.get());
    TQLXWordGenerator* words = generator.release();

    // Positions count from 1. From there "b2 c" gives "b2", the word ending at the space.
    Int32 position = 1;
    // Asking for the first word is what loads the library and opens the generator. Everything
    // after it depends on that, so a failure here ends the test.
    ASSERT_EQ(root.NextGeneratedWord(*root.FindWordGenerator("words"), 0, "b2 c", position, false),
              "b2");
    EXPECT_TRUE(words->IsOpen());
    std::vector<std::string> calls = f.hooks.Take();
    // The call is searched for instead of comparing the whole list, so that other calls recorded
    // during the load do not matter.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "NotifyModuleLoaded WordMod"), calls.end());
    if (byDestruction) {
      // From here on root, words and wordMod all dangle. Only the hooks, which belong to the
      // fixture, may still be used, and so the checks on the generator and the module stand in the
      // other branch.
      f.root.reset();
    } else {
      root.UnloadModules();
      EXPECT_FALSE(words->IsOpen());
      EXPECT_EQ(wordMod->LoadCount(), 0);
    }
    calls = f.hooks.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "NotifyModuleUnloaded WordMod"), calls.end())
        << (byDestruction ? "destroyed" : "unloaded");
  }
}

// ---------------------------------------------------------------------------
// Users renamed and dropped through the root reach the catalogs

// Bob holds Update on the table Orders of the database Sales, whose catalog
// the hooks open for each catalog update.
struct SalesCatalog {
  SalesCatalog() {
    bob = f.AddUser("Bob");
    TQLXDatabaseContainer* sales = f.AddDatabase("Sales");
    // Bob's access lies in two places: this grant on the database entry in the root, and the
    // Update grant on the table inside the catalog. A rename or a drop has to reach both.
    sales->Grant(f.root->SystemUser(), bob, pkSelect);
    catalog = std::make_unique<TQLXCatalog>(f.root.get());
    catalog->SetVersion(ENGINE_METADATA_VERSION);
    // The catalog knows its entry, but the entry is not given the catalog here. That happens only
    // between the begin and end hooks set below.
    catalog->SetOwner(sales);
    TQLXSchema& schema = *catalog->DefaultSchema();
    auto table = std::make_unique<TQLXBaseTable>(f.root.get(), catalog.get(), f.root->SystemUser());
    table->SetOwner(&schema.BaseTables());
    table->SetName("Orders");
    table->AddRowIDColumn();
    table->EnsurePrimaryKey();
    table->SetLockNumber(catalog->NextTableNumber());
    table->GrantDefaultPrivileges();
    schema.BaseTables().Add(table.get());
    // The schema's table list owns the table from here on; orders only observes it and must not be
    // used after the catalog is gone.
    orders = table.release();
    orders->Grant(f.root->SystemUser(), bob, pkUpdate);
    // Reads and updates both attach the one catalog to whichever entry is passed. The lambda
    // captures this, so the struct must stay where it was built.
    f.hooks.onRead = f.hooks.onUpdate = [this](TQLXDatabaseContainer& entry) {
      entry.SetCatalog(catalog.get());
    };
    f.hooks.onReadEnd = f.hooks.onUpdateEnd = [](TQLXDatabaseContainer& entry) {
      entry.SetCatalog(nullptr);
    };
  }
  // An entry may still hold the catalog if an update did not reach its end hook. Members are
  // destroyed in reverse order, the catalog before the fixture, so no entry may point to it by
  // then.
  ~SalesCatalog() {
    for (Int32 i = 0; i < f.root->Databases().Count(); ++i)
      f.root->Databases().GetItem(i)->SetCatalog(nullptr);
  }

  // The fixture must be declared before the catalog, so that the root the catalog was built on
  // outlives it.
  ConfigFixture f;
  std::unique_ptr<TQLXCatalog> catalog;
  TQLXUser* bob = nullptr;
  TQLXBaseTable* orders = nullptr;
};

// The catalog update lines the hooks recorded.
std::vector<std::string> CatalogUpdates(testing::RecordingConfigHooks& hooks) {
  std::vector<std::string> updates;
  // The filter drops catalog reads and other notices but keeps begins, commits and cancels, so a
  // cancelled update would show up in the comparison. Take empties the record, so a second call
  // returns only newer lines.
  for (const std::string& call : hooks.Take())
    if (call.find("CatalogUpdate") != std::string::npos) updates.push_back(call);
  return updates;
}

TEST(ConfigRoot, RenamedAndDroppedUsersReachTheCatalogsThroughTheHooks) {
  const std::vector<std::string> committed = {"BeginCatalogUpdate Sales",
                                              "CommitCatalogUpdate Sales"};
  {
    SalesCatalog s;
    // Whatever the set-up recorded is thrown away, so that only the calls caused by the rename are
    // compared.
    s.f.hooks.Take();
    // The notice carries the new name while the user still bears the old one, so both are known
    // when grants are moved over. SetName follows only then.
    s.bob->NotifyRenamed("Robert");
    s.bob->SetName("Robert");
    // One begin and one commit are expected in all: Sales is updated once, and neither built-in
    // database is touched.
    EXPECT_EQ(CatalogUpdates(s.f.hooks), committed);
    EXPECT_TRUE(s.orders->HasPrivilege(s.bob, pkUpdate));
    // This checks the grant on the database entry, while the line before it checks the one inside
    // the catalog.
    EXPECT_NE(s.f.root->FindDatabaseEntry("Sales", s.bob, false), nullptr);
  }
  {
    SalesCatalog s;
    s.f.hooks.Take();
    // The notice must come while the user is still in the list. After the Delete that follows,
    // s.bob may no longer be used.
    s.bob->NotifyDropped();
    s.f.root->Users().Delete(s.bob->IndexInOwner());
    EXPECT_EQ(CatalogUpdates(s.f.hooks), committed);
    // A later user of the same name inherits nothing.
    TQLXUser* namesake = s.f.AddUser("Bob");
    EXPECT_FALSE(s.orders->HasPrivilege(namesake, pkUpdate));
    EXPECT_EQ(s.f.root->FindDatabaseEntry("Sales", namesake, false), nullptr);
  }
}

}  // namespace
}  // namespace qlx
