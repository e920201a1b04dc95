// Users' passwords and logins: setting and checking passwords, the texts and
// rows that show a user, the stream form, and the one name space of users and
// roles under renames.
//
// Every text these tests make the object model produce (error messages,
// CREATE and DROP texts, system-table rows) is collected and searched for the
// test passwords when each test ends: a password never leaks into them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "configobj_test_support.h"
#include "qlxauth.h"
#include "qlxerrorcodes.h"
#include "qlxos.h"
#include "qlxsecret.h"
#include "qlxstring.h"
#include "security_test_root.h"
#include "store_test_bytes.h"

namespace qlx {
namespace {

using test_bytes::Bytes;
using test_bytes::ImageOf;
using testing::RaisedEngineError;
using testing::TTestSecurityRoot;

// Every password the tests use; none may appear in anything they collect.
constexpr std::string_view kPasswords[] = {"Tr0ub4dor&3", "tr0ub4dor&3", "Quill'pen 9",
                                           "WrenHollow"};
constexpr std::string_view kPassword = kPasswords[0];

TQLXSecretText Secret(std::string_view text) {
  return TQLXSecretText(text);
}

// Local time 10:20:30 on 5 March 2024 (UTC+1), and 10:00 the next day.
constexpr platform::WallClock kFirstClock{1709630430000, 60};
constexpr platform::WallClock kSecondClock{1709715600000, 60};

TQLXTimestampParts PartsOf(Timestamp timestamp) {
  TQLXTimestampParts parts;
  DecodeTimestampValue(timestamp, parts);
  return parts;
}

class FakePasswordDisplay : public TQLXUserPasswordDisplay {
 public:
  explicit FakePasswordDisplay(bool show) : show_(show) {}
  bool ShowUserPasswords() const override { return show_; }

 private:
  bool show_;
};

class AuthLogin : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(kFirstClock); }

  void TearDown() override {
    platform::SetClockHook(nullptr);
    for (const std::string& text : said_)
      for (std::string_view password : kPasswords)
        EXPECT_EQ(text.find(password), std::string::npos) << "a password leaked into: " << text;
  }

  void SetClock(platform::WallClock clock) {
    platform::SetClockHook([clock] { return clock; });
  }

  // The engine error f raises; its message joins what the test collected.
  EQLXException Raised(const std::function<void()>& f) {
    EQLXException e = RaisedEngineError(f);
    said_.push_back(e.ErrorMsg());
    said_.push_back(e.what());
    return e;
  }

  // text joins what the test collected.
  std::string Said(std::string text) {
    said_.push_back(text);
    return text;
  }

  TQLXUser* ClerkWithPassword(std::string_view password = kPassword) {
    TQLXUser* user = root_.AddUser("Clerk");
    user->SetPassword(Secret(password));
    return user;
  }

  TTestSecurityRoot root_;
  std::vector<std::string> said_;
};

// ---------------------------------------------------------------------------
// Passwords

TEST_F(AuthLogin, BlankPasswordsAreRefusedAndTheFirstOneStaysInPlace) {
  TQLXUser* user = root_.AddUser("Clerk");
  root_.modified = false;
  // An all-blank password equals an empty one under the login comparison,
  // so it is refused as well.
  for (std::string_view blank : {"", "   "}) {
    const EQLXException e = Raised([&] { user->SetPassword(Secret(blank)); });
    EXPECT_EQ(e.ErrorCode(), ecMetadata);
    EXPECT_EQ(e.ErrorMsg(),
              "There is an error in the metadata for the user Clerk "
              "(The user password cannot be blank)");
  }
  EXPECT_TRUE(user->Password().IsEmpty());
  EXPECT_EQ(user->PasswordLastChanged().Value, 0);
  EXPECT_FALSE(root_.modified);

  user->SetPassword(Secret(kPassword));
  Raised([&] { user->SetPassword(Secret("")); });
  EXPECT_TRUE(user->CheckLogin(Secret(kPassword)));
}

TEST_F(AuthLogin, OnlyAChangedPasswordIsStoredAndStampedWithTheLocalTime) {
  TQLXUser* user = ClerkWithPassword();
  EXPECT_TRUE(root_.modified);
  const TQLXTimestampParts first = PartsOf(user->PasswordLastChanged());
  EXPECT_EQ((std::vector<Int32>{first.Year, first.Month, first.Day, first.Hour, first.Minute,
                                first.Second}),
            (std::vector<Int32>{2024, 3, 5, 10, 20, 30}));

  // The same password, with or without trailing blanks, changes nothing.
  SetClock(kSecondClock);
  root_.modified = false;
  for (std::string_view same : {kPassword, std::string_view("Tr0ub4dor&3  ")}) {
    user->SetPassword(Secret(same));
    EXPECT_EQ(PartsOf(user->PasswordLastChanged()).Day, 5);
    EXPECT_FALSE(root_.modified);
  }
  // A change of letter case alone is a new password.
  user->SetPassword(Secret(kPasswords[1]));
  EXPECT_EQ(PartsOf(user->PasswordLastChanged()).Day, 6);
  EXPECT_TRUE(root_.modified);
  EXPECT_TRUE(user->Password().EqualsExact(kPasswords[1]));
}

// ---------------------------------------------------------------------------
// Logins

TEST_F(AuthLogin, CheckLoginIsExactIgnoresTrailingBlanksAndRefusesSystem) {
  TQLXUser* clerk = ClerkWithPassword();
  TQLXUser* spaced = root_.AddUser("Spaced");
  spaced->SetPassword(Secret("Quill'pen 9  "));
  TQLXUser* system = root_.SystemUser();
  system->SetPassword(Secret(kPassword));
  // A user whose password was never set (as a hand-made stream may leave it)
  // has no password that logs it in, not even an empty one.
  TQLXUser* unset = root_.AddUser("Unset");

  struct Case {
    TQLXUser* user;
    std::string_view given;
    bool accepted;
  };
  const Case cases[] = {
      {clerk, kPassword, true},
      {clerk, "Tr0ub4dor&3   ", true},
      {clerk, kPasswords[1], false},
      {clerk, "TR0UB4DOR&3", false},
      {clerk, " Tr0ub4dor&3", false},
      {clerk, "Tr0ub4dor&", false},
      {clerk, "Tr0ub4dor&3x", false},
      {clerk, "Tr0ub4dor&3\t", false},
      {clerk, "", false},
      {spaced, "Quill'pen 9", true},
      {spaced, "Quill'pen", false},
      {system, kPassword, false},
      {unset, "", false},
      {unset, "   ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.user->CheckLogin(Secret(c.given)), c.accepted)
        << c.user->Name() << " with a given text of length " << c.given.size();

  root_.modified = false;
  clerk->SetLoginDisabled(true);
  EXPECT_TRUE(root_.modified);
  EXPECT_FALSE(clerk->CheckLogin(Secret(kPassword)));
  clerk->SetLoginDisabled(false);
  EXPECT_TRUE(clerk->CheckLogin(Secret(kPassword)));
}

// ---------------------------------------------------------------------------
// Texts and rows

TEST_F(AuthLogin, CreateAndDropTextsNeverHoldThePassword) {
  TQLXUser* clerk = ClerkWithPassword();
  EXPECT_EQ(Said(clerk->GetCreateSQL(0)), "CREATE USER \"Clerk\"\r\nPASSWORD '<Password>'");
  clerk->SetName("O\"Brien");
  clerk->SetDescription("Stock clerk's desk\r\n\r\n  ");
  clerk->SetAttributes("shift=early");
  EXPECT_EQ(Said(clerk->GetCreateSQL(0)),
            "CREATE USER \"O\"\"Brien\"\r\nPASSWORD '<Password>'\r\n"
            "DESCRIPTION 'Stock clerk''s desk'\r\nATTRIBUTES 'shift=early'");
  EXPECT_EQ(Said(clerk->GetDropSQL(0)), "DROP USER \"O\"\"Brien\"");

  TQLXRole* buyers = root_.AddRole("Buyers");
  EXPECT_EQ(Said(buyers->GetCreateSQL(0)), "CREATE ROLE \"Buyers\"");
  buyers->SetDescription("Buy stock");
  EXPECT_EQ(Said(buyers->GetCreateSQL(0)), "CREATE ROLE \"Buyers\"\r\nDESCRIPTION 'Buy stock'");
  EXPECT_EQ(Said(buyers->GetDropSQL(0)), "DROP ROLE \"Buyers\"");

  clerk->GrantRole(root_.SystemUser(), buyers);
  const TQLXUserRole* granted = clerk->Roles().GetItem(0);
  EXPECT_EQ(Said(granted->GetCreateSQL(0)), "GRANT \"Buyers\" TO \"O\"\"Brien\"");
  EXPECT_EQ(Said(granted->GetDropSQL(0)), "REVOKE \"Buyers\" FROM \"O\"\"Brien\"");
}

TEST_F(AuthLogin, SystemTablesAndTheUsersRowFollowShowUserPasswords) {
  struct Expected {
    const TQLXSystemTableDef& def;
    std::string listName;
    std::vector<std::string> columns;
    std::vector<std::string> indexes;
  };
  const Expected tables[] = {
      {TQLXUsers::SystemTableDef(),
       root_.Users().GetSystemTableName(),
       {"Name(40) CI", "Password(40)", "PasswordLastChanged", "Description", "Attributes",
        "CreateSQL CI", "DropSQL CI"},
       {"Name"}},
      {TQLXRoles::SystemTableDef(),
       root_.Roles().GetSystemTableName(),
       {"Name(40) CI", "Description", "Attributes", "CreateSQL CI", "DropSQL CI"},
       {"Name"}},
      {TQLXUserRoles::SystemTableDef(),
       root_.SystemUser()->Roles().GetSystemTableName(),
       {"Name(40) CI", "GrantedTo(40) CI", "GrantedBy(40) CI", "CreateSQL CI", "DropSQL CI"},
       {"Name", "GrantedTo"}},
  };
  for (const Expected& t : tables) {
    EXPECT_EQ(t.listName, t.def.Name);
    EXPECT_EQ(FindSystemTableDef(t.def.Name), &t.def);
    std::vector<std::string> columns;
    for (const TQLXSystemColumnDef& c : t.def.Columns)
      columns.push_back(c.Name + (c.Type == DT_CHAR ? "(" + Int32ToStr(c.Length) + ")" : "") +
                        (c.CaseInsensitive ? " CI" : ""));
    EXPECT_EQ(columns, t.columns);
    EXPECT_EQ(t.def.Indexes, t.indexes);
  }
  EXPECT_EQ(TQLXUsers::SystemTableDef().Columns[2].Type, DT_TIMESTAMP);

  TQLXUser* clerk = ClerkWithPassword();
  const TQLXUserTableRow hidden = clerk->SystemTableRow(FakePasswordDisplay(false));
  EXPECT_EQ(hidden.Name, "Clerk");
  EXPECT_FALSE(hidden.Password.has_value());
  EXPECT_EQ(hidden.PasswordLastChanged, clerk->PasswordLastChanged());
  EXPECT_FALSE(hidden.Description.has_value());
  EXPECT_FALSE(hidden.Attributes.has_value());
  EXPECT_EQ(Said(hidden.CreateSQL), clerk->GetCreateSQL(0));
  EXPECT_EQ(Said(hidden.DropSQL), "DROP USER \"Clerk\"");

  clerk->SetDescription("Desk");
  const TQLXUserTableRow shown = clerk->SystemTableRow(FakePasswordDisplay(true));
  ASSERT_TRUE(shown.Password.has_value());
  EXPECT_TRUE(shown.Password->EqualsExact(kPassword));
  EXPECT_EQ(shown.Description, "Desk");
  // A user that never changed its password has no change time.
  EXPECT_FALSE(root_.AddUser("Fresh")->SystemTableRow(FakePasswordDisplay(true))
                   .PasswordLastChanged.has_value());
}

// ---------------------------------------------------------------------------
// One name space

TEST_F(AuthLogin, RenamesCannotGiveAUserAndARoleOneName) {
  TQLXUser* clerk = root_.AddUser("Clerk");
  TQLXRole* buyers = root_.AddRole("Buyers");
  // Grants are found by name, users first: a role renamed like a user would
  // hand the role's grants to that user.
  struct Case {
    TQLXConfigObjects& list;
    TQLXConfigObject* renamed;
    std::string newName;
    std::string message;
  };
  const Case refused[] = {
      {root_.Roles(), buyers, "CLERK", "The user Clerk already exists"},
      {root_.Users(), clerk, "buyers", "The role Buyers already exists"},
      {root_.Users(), clerk, "system", "The user System already exists"},
  };
  for (const Case& c : refused) {
    const EQLXException e = Raised([&] { c.list.CheckRename(c.renamed, c.newName); });
    EXPECT_EQ(e.ErrorCode(), ecAlreadyExists);
    EXPECT_EQ(e.ErrorMsg(), c.message);
  }
  EXPECT_NO_THROW(root_.Users().CheckRename(clerk, "CLERK"));
  EXPECT_NO_THROW(root_.Roles().CheckRename(buyers, "Purchasers"));
  // A rename checks the new name by the lists' own rule, which has no dots.
  EXPECT_EQ(Raised([&] { root_.Roles().CheckRename(buyers, "Buyers.Main"); }).ErrorCode(),
            ecInvalidIdentifier);
}

// ---------------------------------------------------------------------------
// Stream form

// The fixed part of a user's stream form before its own fields.
Bytes UserHead(const TQLXUser& user, bool withAttributes) {
  Bytes bytes;
  bytes.I32(user.ID()).S(user.Name()).S(user.Description()).B(false).B(false);
  if (withAttributes) bytes.S(user.Attributes());
  return bytes;
}

TEST_F(AuthLogin, StreamFormExactBytesRoundTripAndAssign) {
  TQLXUser* clerk = ClerkWithPassword();
  clerk->SetDescription("Desk");
  clerk->SetAttributes("a=1");
  clerk->SetLoginDisabled(true);
  clerk->GrantRole(root_.SystemUser(), root_.PublicRole());
  const Int32 entryID = clerk->Roles().GetItem(0)->ID();

  Bytes expected = UserHead(*clerk, true);
  expected.S(std::string(kPassword))
      .I64(clerk->PasswordLastChanged().Value)
      .B(true)
      .I32(clerk->LockNumber())
      .I32(4096)
      .I32(1)
      .I32(entryID)
      .B(false)
      .B(false)
      .I32(root_.PublicRole()->ID())
      .S("System");
  TQLXMemoryStream stream(CHARSET_ANSI);
  clerk->SaveToStream(stream, false);
  EXPECT_EQ(ImageOf(stream), expected.data);

  // The key-only form carries the user's fields too.
  TQLXMemoryStream key(CHARSET_ANSI);
  clerk->SaveToStream(key, true);
  EXPECT_EQ(ImageOf(key), Bytes()
                              .S("Clerk")
                              .B(false)
                              .S(std::string(kPassword))
                              .I64(clerk->PasswordLastChanged().Value)
                              .B(true)
                              .I32(clerk->LockNumber())
                              .I32(4096)
                              .I32(1)
                              .B(false)
                              .I32(root_.PublicRole()->ID())
                              .S("System")
                              .data);

  std::unique_ptr<TQLXConfigObject> member = root_.Users().NewMember();
  auto* loaded = static_cast<TQLXUser*>(member.get());
  stream.SetPosition(0);
  loaded->LoadFromStream(stream);
  EXPECT_EQ(stream.GetRemaining(), 0);
  EXPECT_TRUE(loaded->Password().EqualsExact(kPassword));
  EXPECT_EQ(loaded->PasswordLastChanged(), clerk->PasswordLastChanged());
  EXPECT_TRUE(loaded->LoginDisabled());
  EXPECT_EQ(loaded->LockNumber(), clerk->LockNumber());
  EXPECT_TRUE(loaded->HasRole(*root_.PublicRole()));

  // Assign copies everything but the lock number.
  TQLXUser* copy = root_.AddUser("Copy");
  copy->Assign(*loaded);
  EXPECT_TRUE(copy->Password().EqualsExact(kPassword));
  EXPECT_EQ(copy->PasswordLastChanged(), clerk->PasswordLastChanged());
  EXPECT_TRUE(copy->LoginDisabled());
  EXPECT_EQ(copy->StoredInteger(), 4096);
  EXPECT_EQ(copy->LockNumber(), 3);
  EXPECT_TRUE(copy->HasRole(*root_.PublicRole()));
}

TEST_F(AuthLogin, AStreamFromBefore204LoadsWithoutAPasswordChangeTime) {
  root_.version = METADATA_VERSION_2_03;
  TQLXUser* clerk = root_.AddUser("Clerk");
  const TQLXBytes image = UserHead(*clerk, false)
                              .S(std::string(kPasswords[2]))
                              .B(false)
                              .I32(7)
                              .I32(1234)
                              .I32(0)
                              .data;
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.Write(image.data(), static_cast<Int32>(image.size()));
  stream.SetPosition(0);
  std::unique_ptr<TQLXConfigObject> member = root_.Users().NewMember();
  auto* loaded = static_cast<TQLXUser*>(member.get());
  loaded->LoadFromStream(stream);
  EXPECT_EQ(stream.GetRemaining(), 0);
  EXPECT_EQ(loaded->PasswordLastChanged().Value, 0);
  EXPECT_TRUE(loaded->CheckLogin(Secret(kPasswords[2])));
  EXPECT_EQ(loaded->LockNumber(), 7);
  EXPECT_EQ(loaded->StoredInteger(), 1234);

  // Every cut of the stream loads or raises an engine error, never crashes.
  for (size_t length = 0; length < image.size(); ++length) {
    TQLXMemoryStream cut(CHARSET_ANSI);
    cut.Write(image.data(), static_cast<Int32>(length));
    cut.SetPosition(0);
    std::unique_ptr<TQLXConfigObject> partial = root_.Users().NewMember();
    try {
      partial->LoadFromStream(cut);
    } catch (const EQLXException& e) {
      said_.push_back(e.ErrorMsg());
    }
  }
}

TEST_F(AuthLogin, UnicodeConfigurationsKeepThePassword) {
  root_.characterSet = CHARSET_UNICODE;
  TQLXUser* clerk = ClerkWithPassword(kPasswords[2]);
  TQLXMemoryStream stream(CHARSET_UNICODE);
  clerk->SaveToStream(stream, false);
  stream.SetPosition(0);
  std::unique_ptr<TQLXConfigObject> member = root_.Users().NewMember();
  auto* loaded = static_cast<TQLXUser*>(member.get());
  loaded->LoadFromStream(stream);
  EXPECT_EQ(stream.GetRemaining(), 0);
  EXPECT_TRUE(loaded->CheckLogin(Secret(kPasswords[2])));
}

}  // namespace
}  // namespace qlx
