// Stores: defaults, the CREATE and ALTER clauses, CREATE texts for
// administrators and others, change tests, lock ranges, the stream form
// across versions and character sets, the Stores table rows, and that no
// password, encryption password or (outside administrators' texts) signature
// ever reaches a message or a text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "configobj_test_support.h"
#include "qlxenv.h"
#include "qlxerrorcodes.h"
#include "qlxexprdump.h"
#include "qlxlockfile.h"
#include "qlxparser.h"
#include "qlxquote.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "security_test_root.h"
#include "store_test_bytes.h"

namespace qlx {
namespace {

using test_bytes::Bytes;
using test_bytes::ImageOf;
using testing::RaisedEngineError;
using testing::TTestSecurityRoot;

// The engine's store defaults as the test root answers them.
constexpr char kDefaultSignature[] = "QLX-Default-Signature";
// TearDown searches every kept message for this text too. The engine default would leak just as
// badly as a store's own encryption password.
constexpr char kDefaultEncryptionPassword[] = "default-cipher-key";
// Secrets the tests give stores; none may show up where it must not.
constexpr char kPassword[] = "Pa55-secret-login";
constexpr char kEncryptionPassword[] = "Wire-Cipher-77";
constexpr char kSignature[] = "Server-Sig-9";

// CREATE texts start each clause on a new line, so searches put this in front of the keyword. That
// way "PASSWORD ''" is not mistaken for the end of "ENCRYPTION PASSWORD ''".
const std::string kCRLF = "\r\n";

// Users, roles and a test databases list (TTestSecurityRoot), the Stores
// list, and the store defaults of the engine settings.
class StoreRoot : public TTestSecurityRoot, public TQLXStoreSettings {
 public:
  StoreRoot() { stores_.SetOwner(this); }

  // Both answers are references to the public members below, so they stay valid only while this
  // root lives.
  const TQLXSecretText& DefaultStoreSignature() const override { return signature; }
  const TQLXSecretText& DefaultStoreEncryptionPassword() const override {
    return encryptionPassword;
  }
  // Extends the base lists rather than replacing them. A dropped user is cleared only from the
  // lists answered here, so leaving out stores_ would leave stores owned by a dropped user.
  std::vector<TQLXConfigObjects*> AuthorizationReferrers() override {
    std::vector<TQLXConfigObjects*> lists = TTestSecurityRoot::AuthorizationReferrers();
    lists.push_back(&stores_);
    return lists;
  }

  TQLXStores& Stores() { return stores_; }

  // A store named name, owned by owner (System when nil), with its default
  // grants and lock number n = its position, added to Stores.
  TQLXStore* AddStore(const std::string& name, TQLXUser* owner = nullptr) {
    // The unique_ptr holds the store until Add has succeeded. If Add throws, on a duplicate name
    // for instance, the store is freed here; after a successful Add, release() leaves it to the
    // list.
    std::unique_ptr<TQLXPrivilegedConfigObject> member = stores_.NewOwnedMember(owner);
    auto* store = static_cast<TQLXStore*>(member.get());
    // The name must be set before Add, which rejects invalid identifiers and names already in the
    // list.
    store->SetName(name);
    // Count() is read before the store is added, so the first store gets lock number 1 and the
    // second gets 2. AppendStoreFields relies on that 1.
    store->SetLockNumber(stores_.Count() + 1);
    store->GrantDefaultPrivileges();
    stores_.Add(store);
    member.release();
    return store;
  }

  // Declared before stores_, so both defaults are built before the list and destroyed after it.
  TQLXSecretText signature{kDefaultSignature};
  TQLXSecretText encryptionPassword{kDefaultEncryptionPassword};

 private:
  TQLXStores stores_{this};
};

// A remote definition with every required clause.
TQLXStoreDefinition RemoteDefinition() {
  // Signature, encryption, compression, timeout, ping, description and attributes stay unset, so
  // applying this unchanged resets the secret clauses to the defaults. It is returned by value,
  // which lets each test edit its own copy.
  TQLXStoreDefinition definition;
  definition.StoreType = STORE_TYPE_REMOTE;
  definition.Address = "10.1.2.3";
  definition.Port = 12020;
  definition.UserName = "backup.operator";
  definition.Password.Assign(kPassword);
  definition.RemoteStore = "Offsite";
  return definition;
}

// Sets only the type and the path. Applied to a store that was remote, it leaves the remote
// settings in place.
TQLXStoreDefinition LocalDefinition(const std::string& path) {
  TQLXStoreDefinition definition;
  definition.StoreType = STORE_TYPE_LOCAL;
  definition.Path = path;
  return definition;
}

// Copies the secret out as plain text so that it can be compared and printed. The result must not
// go through Shown when it is one of the secrets TearDown looks for.
std::string Reveal(const TQLXSecretText& secret) {
  return std::string(secret.Reveal());
}

// Every test keeps the messages and texts it provoked; none may hold a
// store password or encryption password, and none but an administrator's
// text the store's own signature.
class StoreTest : public ::testing::Test {
 protected:
  // Runs after each test body and sees only what Provoke, Shown or a direct push_back put into
  // messages_. An administrator's CREATE text legitimately holds the signature, so tests compare
  // it directly and do not pass it to Shown.
  void TearDown() override {
    for (const std::string& message : messages_) {
      // The search is exact in letter case, so an upper-cased copy of a secret would not be found
      // here.
      EXPECT_EQ(message.find(kPassword), std::string::npos) << message;
      EXPECT_EQ(message.find(kEncryptionPassword), std::string::npos) << message;
      EXPECT_EQ(message.find(kDefaultEncryptionPassword), std::string::npos) << message;
      EXPECT_EQ(message.find(kSignature), std::string::npos) << message;
    }
  }

  // The engine error f raises, its message kept for the final check.
  template <typename F>
  EQLXException Provoke(F&& f) {
    // The error is returned by value, so a caller can go on to check its code and text after the
    // message has been kept.
    EQLXException e = RaisedEngineError(std::forward<F>(f));
    messages_.push_back(e.ErrorMsg());
    // The built message is kept beside the raw one, because users may meet either form and both
    // must be free of secrets.
    messages_.push_back(EQLXException::BuildMessage(e.ErrorCode(), e.ErrorMsg()));
    return e;
  }
  // A text that others may see, kept for the final check.
  const std::string& Shown(const std::string& text) {
    // Returns its own argument, so a call can be wrapped inside an expectation. For a temporary
    // the reference ends with the full expression; a caller that needs the text longer must copy
    // it into a std::string, as RemoteCreateTextsNeverShowAPassword does.
    messages_.push_back(text);
    return text;
  }

  // A remote store carrying all three secrets.
  TQLXStore* SecretStore(const std::string& name = "Offsite") {
    // The store belongs to System and takes the next lock number. Each secret differs from the
    // engine default, so a later reset to the defaults can be seen.
    TQLXStore* store = root_.AddStore(name);
    TQLXStoreDefinition definition = RemoteDefinition();
    definition.Signature = TQLXSecretText(kSignature);
    definition.Encrypted = true;
    definition.EncryptionPassword = TQLXSecretText(kEncryptionPassword);
    store->ApplyDefinition(definition);
    return store;
  }

  // googletest builds a new fixture for each test, so every test starts with an empty Stores list.
  // Tests that loop over independent cases build their own StoreRoot instead.
  StoreRoot root_;
  std::vector<std::string> messages_;
};

// ---------------------------------------------------------------------------
// New stores and their grants

TEST_F(StoreTest, NewStoreTakesTheDefaultsAndAPlainStoreNone) {
  // AddStore goes through NewOwnedMember, which fills in the defaults. The type stays 0, neither
  // local nor remote, until a definition is applied.
  TQLXStore* store = root_.AddStore("Backups");
  EXPECT_EQ(store->StoreType(), 0);
  EXPECT_EQ(store->Address(), "127.0.0.1");
  EXPECT_EQ(store->Port(), 12010);
  EXPECT_EQ(Reveal(store->Signature()), kDefaultSignature);
  EXPECT_EQ(Reveal(store->EncryptionPassword()), kDefaultEncryptionPassword);
  EXPECT_EQ(store->Compression(), 6);
  EXPECT_EQ(store->Timeout(), 180);
  EXPECT_TRUE(store->Ping());
  EXPECT_EQ(store->PingInterval(), 60);
  EXPECT_EQ(store->OwnerName(), "System");
  EXPECT_EQ(store->GetTypeName(), "store");

  // NewMember gives a store without defaults, the form the stream tests load into. Empty fields
  // here mean that a loaded value can only have come from the stream.
  std::unique_ptr<TQLXConfigObject> plain = root_.Stores().NewMember();
  const auto& bare = static_cast<const TQLXStore&>(*plain);
  EXPECT_EQ(bare.Address(), "");
  EXPECT_EQ(bare.Port(), 0);
  EXPECT_TRUE(bare.Signature().IsEmpty());
  EXPECT_FALSE(bare.Ping());
  EXPECT_EQ(bare.PingInterval(), 0);

  // Without a root that answers the store settings the defaults are empty.
  TQLXStore orphan(nullptr, nullptr);
  EXPECT_TRUE(orphan.Signature().IsEmpty());
  EXPECT_TRUE(orphan.EncryptionPassword().IsEmpty());
  // The port default does not come from the root's settings, so it is present even with no root at
  // all.
  EXPECT_EQ(orphan.Port(), 12010);
}

// Checks each privilege from pkSelect to pkExecute, not just the granted ones, so an extra default
// grant fails as surely as a missing one.
TEST_F(StoreTest, GrantsTheStoreSetsToOwnerAndPublic) {
  TQLXUser* ann = root_.AddUser("Ann");
  TQLXUser* bob = root_.AddUser("Bob");
  // Bob holds nothing of his own. What he can do to the store shows what was granted to the Public
  // role.
  bob->GrantRole(root_.SystemUser(), root_.PublicRole());
  TQLXStore* store = root_.AddStore("Backups", ann);
  for (Int32 privilege = pkSelect; privilege <= pkExecute; ++privilege) {
    // The owner is expected to hold exactly these four; every other privilege in the range must be
    // refused.
    const bool full = privilege == pkSelect || privilege == pkCreate || privilege == pkAlter ||
                      privilege == pkDrop;
    EXPECT_EQ(store->HasPrivilege(ann, privilege), full) << PrivilegeName(privilege);
    EXPECT_EQ(store->HasPrivilege(bob, privilege), privilege == pkSelect)
        << PrivilegeName(privilege);
  }

  // Dropping the owner hands the store to System: the Stores list is one of
  // the lists an authorization's drop walks.
  ann->NotifyDropped();
  EXPECT_EQ(store->OwnerName(), "System");
}

// ---------------------------------------------------------------------------
// CREATE and ALTER clauses

struct DefinitionCase {
  const char* label;
  // Changes a fresh RemoteDefinition() before it is applied. An empty body tests the required
  // clauses alone.
  std::function<void(TQLXStoreDefinition&)> edit;
  // Runs after ApplyDefinition on the case's own store, once the loop has confirmed the type is
  // remote.
  std::function<void(const TQLXStore&)> check;
};

// Each case edits the complete remote definition, applies it to a new store and checks the fields,
// in some cases together with the CREATE text they lead to.
TEST_F(StoreTest, DefinitionsSetTheFieldsInStatementOrder) {
  const std::vector<DefinitionCase> cases = {
      {"PING below the minimum", [](TQLXStoreDefinition& d) { d.Ping = 10; },
       [](const TQLXStore& s) {
         // A PING of 10 still switches pinging on, but the interval is raised to the minimum of 30
         // instead of being refused.
         EXPECT_TRUE(s.Ping());
         EXPECT_EQ(s.PingInterval(), 30);
       }},
      {"PING above the minimum", [](TQLXStoreDefinition& d) { d.Ping = 45; },
       [](const TQLXStore& s) { EXPECT_EQ(s.PingInterval(), 45); }},
      {"no PING", [](TQLXStoreDefinition&) {},
       [](const TQLXStore& s) {
         // Without the clause pinging is switched off while the interval stays at 60. The CREATE
         // text must therefore follow the flag and not the interval.
         EXPECT_FALSE(s.Ping());
         EXPECT_EQ(s.PingInterval(), 60);
         EXPECT_EQ(s.GetCreateSQL(0).find("PING"), std::string::npos);
       }},
      {"HOST clears the address",
       [](TQLXStoreDefinition& d) {
         // RemoteDefinition() sets an address, so it has to be removed for HOST to be the only
         // location given.
         d.Address.reset();
         d.Host = "vault.example";
       },
       [](const TQLXStore& s) {
         // The new store began with 127.0.0.1. HOST must empty that, or the store would name two
         // locations at once.
         EXPECT_EQ(s.Address(), "");
         EXPECT_EQ(s.Host(), "vault.example");
         EXPECT_NE(s.GetCreateSQL(0).find(kCRLF + "REMOTE HOST 'vault.example'"),
                   std::string::npos);
       }},
      {"SERVICE sets port 0",
       [](TQLXStoreDefinition& d) {
         // As with the address, the port is removed so that SERVICE stands alone; the default port
         // 12010 then has to become 0.
         d.Port.reset();
         d.Service = "qlxstore";
       },
       [](const TQLXStore& s) {
         EXPECT_EQ(s.Port(), 0);
         EXPECT_EQ(s.Service(), "qlxstore");
         EXPECT_NE(s.GetCreateSQL(0).find(kCRLF + "SERVICE 'qlxstore'"), std::string::npos);
       }},
      {"clauses left out take the defaults", [](TQLXStoreDefinition&) {},
       [](const TQLXStore& s) {
         EXPECT_EQ(Reveal(s.Signature()), kDefaultSignature);
         EXPECT_EQ(Reveal(s.EncryptionPassword()), kDefaultEncryptionPassword);
         EXPECT_EQ(s.Compression(), 6);
         EXPECT_EQ(s.Timeout(), 180);
         EXPECT_FALSE(s.Encrypted());
       }},
      {"every optional clause",
       [](TQLXStoreDefinition& d) {
         // Every value here differs from its default, for example compression 9 against 6 and
         // timeout 30 against 180, so a clause that was ignored would show.
         d.Signature = TQLXSecretText(kSignature);
         d.Encrypted = true;
         d.EncryptionPassword = TQLXSecretText(kEncryptionPassword);
         d.Compression = 9;
         d.Timeout = 30;
         d.Description = "Offsite copies";
         d.Attributes = "tier=2";
       },
       [](const TQLXStore& s) {
         EXPECT_EQ(Reveal(s.Signature()), kSignature);
         EXPECT_TRUE(s.Encrypted());
         EXPECT_EQ(Reveal(s.EncryptionPassword()), kEncryptionPassword);
         EXPECT_EQ(s.Compression(), 9);
         EXPECT_EQ(s.Timeout(), 30);
         EXPECT_EQ(s.Description(), "Offsite copies");
         EXPECT_EQ(s.Attributes(), "tier=2");
         EXPECT_EQ(s.UserName(), "backup.operator");
         EXPECT_EQ(Reveal(s.Password()), kPassword);
         EXPECT_EQ(s.RemoteStore(), "Offsite");
       }},
  };
  for (const DefinitionCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new root for each case keeps one case's settings, and the name "Remote", out of the next.
    StoreRoot root;
    TQLXStore* store = root.AddStore("Remote");
    TQLXStoreDefinition definition = RemoteDefinition();
    c.edit(definition);
    store->ApplyDefinition(definition);
    EXPECT_EQ(store->StoreType(), STORE_TYPE_REMOTE);
    c.check(*store);
  }
}

TEST_F(StoreTest, AlterReplacesTheLocationAndResetsClausesLeftOut) {
  // Starts from a store whose secrets all differ from the defaults. On a new store a reset could
  // not be told from a value nobody had touched.
  TQLXStore* store = SecretStore();
  TQLXStoreDefinition remote = RemoteDefinition();
  // The two location pairs are the exception to the reset: with neither half given, the earlier
  // value is kept. The signature and encryption clauses, also left out, go back to the defaults.
  remote.Address.reset();
  remote.Port.reset();  // neither ADDRESS nor HOST, PORT nor SERVICE: both pairs stay
  store->ApplyDefinition(remote);
  EXPECT_EQ(store->Address(), "10.1.2.3");
  EXPECT_EQ(store->Port(), 12020);
  // Left out this time: back to the defaults.
  EXPECT_EQ(Reveal(store->Signature()), kDefaultSignature);
  EXPECT_FALSE(store->Encrypted());
  EXPECT_EQ(Reveal(store->EncryptionPassword()), kDefaultEncryptionPassword);

  // Set by hand so that the check below proves that applying a local definition clears it.
  store->SetLocalFlag(true);
  store->ApplyDefinition(LocalDefinition("/srv/backups"));
  EXPECT_EQ(store->StoreType(), STORE_TYPE_LOCAL);
  EXPECT_FALSE(store->LocalFlag());
  EXPECT_EQ(store->Path(), "/srv/backups");
  // The remote settings are kept, unused.
  EXPECT_EQ(store->RemoteStore(), "Offsite");
}

// ---------------------------------------------------------------------------
// CREATE and DROP texts

TEST_F(StoreTest, LocalCreateTextsForAdministratorsAndOthers) {
  TQLXStore* store = root_.AddStore("Backups");
  // The apostrophe must come out doubled and the backslash unchanged, giving 'C:\\Stock''s
  // Backups' in C++ notation.
  TQLXStoreDefinition definition = LocalDefinition("C:\\Stock's Backups");
  // The trailing line breaks here and the trailing blank of the attributes must not reach the
  // CREATE text, as the expected tail shows.
  definition.Description = "Daily copies\r\n\r\n";
  definition.Attributes = "keep=7 ";
  store->ApplyDefinition(definition);
  // Shared by all three expected texts: masking hides the location but keeps the description and
  // attributes, and a store without a location clause still shows both.
  const std::string tail = kCRLF + "DESCRIPTION 'Daily copies'" + kCRLF + "ATTRIBUTES 'keep=7'";
  EXPECT_EQ(store->GetCreateSQL(0),
            "CREATE STORE \"Backups\" AS" + kCRLF + "LOCAL PATH 'C:\\Stock''s Backups'" + tail);
  EXPECT_EQ(Shown(store->GetCreateSQL(TQLXStore::CREATE_SQL_MASKED)),
            "CREATE STORE \"Backups\" AS" + kCRLF + "LOCAL PATH ''" + tail);
  EXPECT_EQ(Shown(store->GetDropSQL(0)), "DROP STORE \"Backups\"");

  // A store of another kind has no location clause.
  store->SetStoreType(3);
  EXPECT_EQ(store->GetCreateSQL(0), "CREATE STORE \"Backups\" AS" + tail);
}

// An administrator's text shows the address, user and signature, yet both password clauses stay
// empty. The masked text blanks the location, login and signature as well, but keeps every clause
// and the tuning values.
TEST_F(StoreTest, RemoteCreateTextsNeverShowAPassword) {
  TQLXStore* store = SecretStore();
  store->ApplyDefinition([] {
    TQLXStoreDefinition d = RemoteDefinition();
    d.Signature = TQLXSecretText(kSignature);
    d.Encrypted = true;
    d.EncryptionPassword = TQLXSecretText(kEncryptionPassword);
    // Zero is a real setting, so the text must say COMPRESSION 0 and not treat it as left out.
    d.Compression = 0;
    d.Timeout = 15;
    // This equals the default interval, yet PING 60 is written because the clause depends on
    // pinging being on.
    d.Ping = 60;
    return d;
  }());
  const std::string head = "CREATE STORE \"Offsite\" AS" + kCRLF;
  EXPECT_EQ(store->GetCreateSQL(0), head + "REMOTE ADDRESS '10.1.2.3'" + kCRLF + "PORT 12020" +
                                        kCRLF + "USER \"backup.operator\"" + kCRLF + "PASSWORD ''" +
                                        kCRLF + "STORE \"Offsite\"" + kCRLF + "SIGNATURE '" +
                                        kSignature + "'" + kCRLF + "ENCRYPTED" + kCRLF +
                                        "ENCRYPTION PASSWORD ''" + kCRLF + "COMPRESSION 0" + kCRLF +
                                        "TIMEOUT 15" + kCRLF + "PING 60");
  // Masked values become '' or \"\" by the kind of quoting, and the port becomes 0, so the
  // statement keeps its shape.
  EXPECT_EQ(Shown(store->GetCreateSQL(TQLXStore::CREATE_SQL_MASKED)),
            head + "REMOTE ADDRESS ''" + kCRLF + "PORT 0" + kCRLF + "USER \"\"" + kCRLF +
                "PASSWORD ''" + kCRLF + "STORE \"\"" + kCRLF + "SIGNATURE ''" + kCRLF +
                "ENCRYPTED" + kCRLF + "ENCRYPTION PASSWORD ''" + kCRLF + "COMPRESSION 0" + kCRLF +
                "TIMEOUT 15" + kCRLF + "PING 60");

  // The fields are set directly, with the address emptied and the port set to 0. The masked text
  // then has to switch to HOST and SERVICE while still hiding their values.
  store->SetHost("vault");
  store->SetAddress("");
  store->SetService("qlx");
  store->SetPort(0);
  const std::string masked = Shown(store->GetCreateSQL(TQLXStore::CREATE_SQL_MASKED));
  EXPECT_NE(masked.find(kCRLF + "REMOTE HOST ''" + kCRLF + "SERVICE ''" + kCRLF),
            std::string::npos);
}

// The CREATE text leaves SIGNATURE and ENCRYPTION PASSWORD out only while
// they equal the defaults byte for byte.
TEST_F(StoreTest, SecretClausesAreLeftOutOnlyAtTheExactDefault) {
  struct SecretCase {
    const char* label;
    std::string signature;
    std::string encryptionPassword;
    // Whether a SIGNATURE clause is expected, in the administrator's text and in the masked one
    // alike.
    bool signatureLine;
    bool encryptionLine;
  };
  const std::string sig = kDefaultSignature;
  const std::string key = kDefaultEncryptionPassword;
  // Only the first case matches the defaults. The next two would wrongly lose their clauses if the
  // comparison ignored letter case or trailing blanks, and an empty secret counts as a change too.
  const std::vector<SecretCase> cases = {
      {"both at the defaults", sig, key, false, false},
      {"letter case only", UpperCaseText(sig), UpperCaseText(key), true, true},
      {"a trailing blank", sig + " ", key + " ", true, true},
      {"empty", "", "", true, true},
      {"entirely different", kSignature, kEncryptionPassword, true, true},
  };
  // One store serves all the cases, because each case sets both secrets again before it reads the
  // text.
  TQLXStore* store = SecretStore();
  for (const SecretCase& c : cases) {
    SCOPED_TRACE(c.label);
    store->SetSignature(TQLXSecretText(c.signature));
    store->SetEncryptionPassword(TQLXSecretText(c.encryptionPassword));
    const std::string sql = store->GetCreateSQL(0);
    // QuoteText adds both quotes, and the search text already has the opening one, so substr(1)
    // drops the duplicate. Server-Sig-9 is searched as SIGNATURE 'Server-Sig-9', and an empty
    // signature as SIGNATURE ''.
    EXPECT_EQ(sql.find(kCRLF + "SIGNATURE '" + QuoteText(c.signature, '\'').substr(1)) !=
                  std::string::npos,
              c.signatureLine);
    // The value is blank even for administrators, so only the presence of the clause can be
    // tested.
    EXPECT_EQ(sql.find(kCRLF + "ENCRYPTION PASSWORD ''") != std::string::npos, c.encryptionLine);
    const std::string masked = Shown(store->GetCreateSQL(TQLXStore::CREATE_SQL_MASKED));
    EXPECT_EQ(masked.find(kCRLF + "SIGNATURE ''") != std::string::npos, c.signatureLine);
  }
}

TEST_F(StoreTest, CreateTextsParseAsStatements) {
  TQLXStore* remote = SecretStore();
  // The quotes in the description make the parser read doubled apostrophes, not just plain text.
  remote->SetDescription("Offsite 'vault'");
  TQLXStore* local = root_.AddStore("Local");
  local->ApplyDefinition(LocalDefinition("/srv/backups"));
  TQLXExprParser parser;
  for (const TQLXStore* store : {remote, local}) {
    // The masked form is parsed too, since its empty names, empty texts and PORT 0 must still make
    // a valid statement.
    for (Int32 options : {0, TQLXStore::CREATE_SQL_MASKED}) {
      const std::string text = store->GetCreateSQL(options);
      TQLXEntryExpr expr(parser, TQLXParseEntry::Statement, TQLXParseFlags(0x4000E44), "statement");
      expr.SetText(text);
      EXPECT_NO_THROW(expr.Parse()) << text;
    }
  }
}

// ---------------------------------------------------------------------------
// Setters

TEST_F(StoreTest, ChangeTestsIgnoreCaseOnlyForNamesAndAddresses) {
  struct SetterCase {
    const char* label;
    std::function<void(TQLXStore&, const std::string&)> set;
    std::function<std::string(const TQLXStore&)> get;
    // True when a change of letter case alone must be stored; false when the setter must treat it
    // as the same value and keep the old spelling.
    bool caseOnlyChangeStored;
  };
  // The address, host, service, user and remote store compare without regard to case. The path and
  // the three secrets compare exactly, because a change of case there gives a different value.
  const std::vector<SetterCase> cases = {
      {"Path", [](TQLXStore& s, const std::string& v) { s.SetPath(v); },
       [](const TQLXStore& s) { return s.Path(); }, true},
      {"Address", [](TQLXStore& s, const std::string& v) { s.SetAddress(v); },
       [](const TQLXStore& s) { return s.Address(); }, false},
      {"Host", [](TQLXStore& s, const std::string& v) { s.SetHost(v); },
       [](const TQLXStore& s) { return s.Host(); }, false},
      {"Service", [](TQLXStore& s, const std::string& v) { s.SetService(v); },
       [](const TQLXStore& s) { return s.Service(); }, false},
      {"UserName", [](TQLXStore& s, const std::string& v) { s.SetUserName(v); },
       [](const TQLXStore& s) { return s.UserName(); }, false},
      {"RemoteStore", [](TQLXStore& s, const std::string& v) { s.SetRemoteStore(v); },
       [](const TQLXStore& s) { return s.RemoteStore(); }, false},
      {"Password", [](TQLXStore& s, const std::string& v) { s.SetPassword(TQLXSecretText(v)); },
       [](const TQLXStore& s) { return Reveal(s.Password()); }, true},
      {"EncryptionPassword",
       [](TQLXStore& s, const std::string& v) { s.SetEncryptionPassword(TQLXSecretText(v)); },
       [](const TQLXStore& s) { return Reveal(s.EncryptionPassword()); }, true},
      {"Signature", [](TQLXStore& s, const std::string& v) { s.SetSignature(TQLXSecretText(v)); },
       [](const TQLXStore& s) { return Reveal(s.Signature()); }, true},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.label);
    StoreRoot root;
    TQLXStore* store = root.AddStore("Backups");
    c.set(*store, "Value-One");
    // The first set and AddStore may have marked the root as modified, so the flag is cleared to
    // let it report only the calls that follow.
    root.modified = false;
    c.set(*store, "Value-One");
    EXPECT_FALSE(root.modified) << "the same value changes nothing";
    // For Path this sets modified and stores "VALUE-ONE"; for Host the flag stays false and
    // "Value-One" remains.
    c.set(*store, "VALUE-ONE");
    EXPECT_EQ(root.modified, c.caseOnlyChangeStored);
    EXPECT_EQ(c.get(*store), c.caseOnlyChangeStored ? "VALUE-ONE" : "Value-One");
    // Differs by more than case, so every setter has to store it, including those that ignored the
    // change before.
    c.set(*store, "Other");
    EXPECT_EQ(c.get(*store), "Other");
  }
}

// Follows the exact comparison of passwords through a whole ALTER, where a test that ignored case
// would silently keep the old login.
TEST_F(StoreTest, AlterThatChangesOnlyThePasswordCaseStoresIt) {
  TQLXStore* store = SecretStore();
  root_.modified = false;
  TQLXStoreDefinition definition = RemoteDefinition();
  // The signature and encryption clauses are repeated as they stand. Left out, they would go back
  // to the defaults and set modified by themselves, hiding whether the password did.
  definition.Signature = TQLXSecretText(kSignature);
  definition.Encrypted = true;
  definition.EncryptionPassword = TQLXSecretText(kEncryptionPassword);
  definition.Password.Assign(UpperCaseText(kPassword));
  store->ApplyDefinition(definition);
  EXPECT_TRUE(root_.modified);
  EXPECT_TRUE(store->Password().EqualsExact(UpperCaseText(kPassword)));
  EXPECT_FALSE(store->Password().EqualsExact(kPassword));
}

// ---------------------------------------------------------------------------
// Locks

TEST_F(StoreTest, LockRangesFollowTheLockNumber) {
  struct LockCase {
    Int32 lockNumber;
    TQLXConfigLockType kind;
    // The first byte of the range, or 0 together with a length of 0 when the store has no lock for
    // this number and kind.
    Int32 position;
    Int32 length;
  };
  using K = TQLXConfigLockType;
  // Each lock number owns 4096 bytes starting at 33566722, which is 0x2003002, so the position is
  // 33566722 + (n - 1) * 4096. For number 2 that gives 33570818, and for 4096 it gives 50339842.
  // Shared and exclusive use the same range, the other kinds have none, and numbers outside 1 to
  // MAX_LOCK_NUMBER give zeros.
  const std::vector<LockCase> cases = {
      {1, K::Shared, 33566722, 4096},
      {1, K::Exclusive, 0x2003002, 4096},
      {2, K::Shared, 33570818, 4096},
      {4096, K::Exclusive, 50339842, 4096},
      {1, K::Read, 0, 0},
      {1, K::Write, 0, 0},
      {1, K::Transaction, 0, 0},
      {0, K::Shared, 0, 0},
      {MAX_LOCK_NUMBER + 1, K::Shared, 0, 0},
  };
  TQLXStore* store = root_.AddStore("Backups");
  for (const LockCase& c : cases) {
    store->SetLockNumber(c.lockNumber);
    EXPECT_EQ(store->GetLockPosition(c.kind), c.position)
        << c.lockNumber << " " << LockTypeWord(c.kind);
    EXPECT_EQ(store->GetLockLength(c.kind), c.length)
        << c.lockNumber << " " << LockTypeWord(c.kind);
  }
  // Store 4096 ends where module 1 begins.
  store->SetLockNumber(MAX_LOCK_NUMBER);
  // Adding the length to the last store's position must land exactly on the first module range. A
  // gap would be harmless, but an overlap would make a store lock block a module.
  EXPECT_EQ(store->GetLockPosition(K::Shared) + 4096, ModuleLockSpan(1, K::Shared).Position);
  // The lock errors name the store only.
  const EQLXException e = Provoke([&] { store->RaiseLockError(K::Exclusive); });
  // The whole message is compared, so an address or any other setting added to it would fail the
  // test.
  EXPECT_EQ(e.ErrorMsg(), "Cannot lock the store Backups for exclusive access");
}

// ---------------------------------------------------------------------------
// Stream form

// The store's fields after the privileged object's form.
void AppendStoreFields(Bytes& b) {
  // Must match SecretStore() in value and order, including what it leaves at the defaults:
  // compression 6, timeout 180 and pinging off with interval 60. The final 1 is the lock number,
  // so this fits only the first store added to a root.
  b.I32(STORE_TYPE_REMOTE).S("").B(false).S("10.1.2.3").S("").I32(12020).S("");
  b.S(kSignature).B(true).S(kEncryptionPassword).I32(6).I32(180).B(false).I32(60);
  b.S("backup.operator").S(kPassword).S("Offsite").I32(1);
}

TEST_F(StoreTest, StreamFormIsExact) {
  TQLXStore* store = SecretStore();
  // The default grants are removed so that the privileged part ends with a plain count of 0 and no
  // grant entries have to be spelled out.
  store->Privileges().Clear();
  TQLXMemoryStream stream(CHARSET_ANSI);
  store->SaveToStream(stream, false);
  Bytes expected;
  expected.I32(store->ID()).S("Offsite").S("").B(false).B(false).S("").S("System").I32(0);
  AppendStoreFields(expected);
  EXPECT_EQ(ImageOf(stream), expected.data);

  // The key-only form keeps the store's fields after the name and Hidden.
  TQLXMemoryStream key(CHARSET_ANSI);
  // The shorter key form still carries every store field, the secrets included; only the parts of
  // the privileged form around the name fall away.
  store->SaveToStream(key, true);
  Bytes expectedKey;
  expectedKey.S("Offsite").B(false);
  AppendStoreFields(expectedKey);
  EXPECT_EQ(ImageOf(key), expectedKey.data);
}

// Saves a remote and a local store, loads them into a second root and compares, for every pairing
// of two character sets and four metadata versions.
TEST_F(StoreTest, StoresRoundTripAcrossVersionsAndCharacterSets) {
  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    for (Int64 version : {ENGINE_METADATA_VERSION, METADATA_VERSION_2_04, METADATA_VERSION_2_03,
                          METADATA_VERSION_2_00}) {
      SCOPED_TRACE(std::to_string(characterSet) + " " + std::to_string(version));
      StoreRoot source;
      // Source and target get the same character set and version, so the writer and the reader
      // agree on which fields the stream holds.
      source.characterSet = characterSet;
      source.version = version;
      TQLXStore* remote = source.AddStore("Offsite", source.AddUser("Ann"));
      TQLXStoreDefinition definition = RemoteDefinition();
      definition.Signature = TQLXSecretText(kSignature);
      definition.Encrypted = true;
      definition.EncryptionPassword = TQLXSecretText(kEncryptionPassword);
      definition.Ping = 90;
      definition.Description = "Offsite";
      definition.Attributes = "tier=2";
      remote->ApplyDefinition(definition);
      // Set after ApplyDefinition so that the stream has a true flag to carry.
      remote->SetLocalFlag(true);
      TQLXStore* local = source.AddStore("Local");
      local->ApplyDefinition(LocalDefinition("/srv/backups"));
      TQLXMemoryStream stream(characterSet);
      source.Stores().SaveToStream(stream, false);

      StoreRoot target;
      target.characterSet = characterSet;
      target.version = version;
      // The stream names the owner as text, so the loading root needs a user of that name before
      // the load.
      target.AddUser("Ann");
      stream.SetPosition(0);
      target.Stores().LoadFromStream(stream);
      // Nothing may be left over. A reader that skipped or misjudged a version-dependent field
      // would stop short of the end.
      EXPECT_EQ(stream.GetRemaining(), 0);
      // Stops the test here if the count is wrong, since items 0 and 1 are read below.
      ASSERT_EQ(target.Stores().Count(), 2);
      const TQLXStore& copy = *target.Stores().GetItem(0);
      EXPECT_EQ(copy.Name(), "Offsite");
      EXPECT_EQ(copy.OwnerName(), "Ann");
      EXPECT_EQ(copy.Privileges().Count(), remote->Privileges().Count());
      // Attributes are carried from version 2.04 on; a store loaded from an older form has none.
      EXPECT_EQ(copy.Attributes(), version >= METADATA_VERSION_2_04 ? "tier=2" : "");
      // For older versions the expected text is the source's, cut before its ATTRIBUTES line. That
      // works because ATTRIBUTES is the last clause.
      EXPECT_EQ(copy.GetCreateSQL(0), version >= METADATA_VERSION_2_04
                                          ? remote->GetCreateSQL(0)
                                          : remote->GetCreateSQL(0).substr(
                                                0, remote->GetCreateSQL(0).find(kCRLF + "ATTR")));
      EXPECT_TRUE(copy.LocalFlag());
      EXPECT_EQ(copy.PingInterval(), 90);
      EXPECT_EQ(copy.LockNumber(), 1);
      // The CREATE text prints both passwords as '', so equal texts prove nothing about them and
      // the secrets are compared one by one.
      for (const auto& [secret, expected] :
           std::vector<std::pair<const TQLXSecretText*, std::string>>{
               {&copy.Password(), kPassword},
               {&copy.Signature(), kSignature},
               {&copy.EncryptionPassword(), kEncryptionPassword}})
        EXPECT_EQ(Reveal(*secret), expected);
      EXPECT_EQ(target.Stores().GetItem(1)->Path(), "/srv/backups");
      EXPECT_EQ(target.Stores().GetItem(1)->LockNumber(), 2);

      // Written again, the loaded list gives the same bytes.
      TQLXMemoryStream again(characterSet);
      // Catches a field that was loaded wrongly but that none of the checks above read.
      target.Stores().SaveToStream(again, false);
      EXPECT_EQ(ImageOf(again), ImageOf(stream));
    }
  }
}

TEST_F(StoreTest, AStreamCutInsideTheStoreFieldsIsCorrupt) {
  TQLXStore* store = SecretStore();
  TQLXMemoryStream stream(CHARSET_ANSI);
  store->SaveToStream(stream, false);
  const TQLXBytes image = ImageOf(stream);
  Bytes fields;
  AppendStoreFields(fields);
  // The store's own fields come last in the image, so the total size less their size is where they
  // begin.
  const Int32 firstField = static_cast<Int32>(image.size() - fields.data.size());
  // Tries every proper prefix, from no bytes at all to one byte short of the whole.
  for (Int32 cut = 0; cut < static_cast<Int32>(image.size()); ++cut) {
    TQLXMemoryStream truncated(CHARSET_ANSI);
    truncated.Write(image.data(), cut);
    truncated.SetPosition(0);
    // A new store for each cut, so values from a partly finished load cannot carry over to the
    // next.
    std::unique_ptr<TQLXConfigObject> loaded = root_.Stores().NewMember();
    // A cut exactly at firstField falls to the strict check below, because the whole privileged
    // form is then present and every store field is missing.
    if (cut < firstField) {
      // Cut inside the privileged form: an engine error or a load, never a crash.
      try {
        loaded->LoadFromStream(truncated);
      } catch (const EQLXException& e) {
        // The error is optional here, so Provoke cannot be used, but its message still has to pass
        // the final check for secrets.
        messages_.push_back(e.ErrorMsg());
      }
      continue;
    }
    // A field cut short, or a text whose count promises more than is left.
    const EQLXException e = Provoke([&] { loaded->LoadFromStream(truncated); });
    EXPECT_TRUE(e.ErrorCode() == ecFileCorrupt || e.ErrorCode() == ecFile)
        << cut << ": " << e.ErrorMsg();
  }
}

// The lock number marks a store's own lock range. Copying it would make two stores share one
// range, so the copy must keep 3 and not take 7.
TEST_F(StoreTest, AssignCopiesEverythingButTheLockNumber) {
  TQLXStore* source = SecretStore();
  source->SetLockNumber(7);
  // A remote store's CREATE text does not show the path, so this proves that Assign copies a field
  // the text comparison below cannot see.
  source->SetPath("/unused");
  source->SetLocalFlag(true);
  std::unique_ptr<TQLXPrivilegedConfigObject> member = root_.Stores().NewOwnedMember(nullptr);
  auto& copy = static_cast<TQLXStore&>(*member);
  copy.SetLockNumber(3);
  copy.Assign(*source);
  EXPECT_EQ(copy.LockNumber(), 3);
  EXPECT_EQ(copy.GetCreateSQL(0), source->GetCreateSQL(0));
  EXPECT_EQ(copy.Path(), "/unused");
  EXPECT_TRUE(copy.LocalFlag());
  // Checked directly, because the CREATE texts compared above would be equal even with different
  // passwords.
  EXPECT_EQ(Reveal(copy.Password()), kPassword);
  EXPECT_GT(copy.GetMemorySize(), TQLXStore(&root_).GetMemorySize());
}

// ---------------------------------------------------------------------------
// System tables

TEST_F(StoreTest, SystemTablesAreRegisteredWithTheirColumns) {
  // The definition is found by name, and the null check has to stop the test because the pointer
  // is used straight away.
  const TQLXSystemTableDef* stores = FindSystemTableDef("Stores");
  ASSERT_NE(stores, nullptr);
  EXPECT_EQ(root_.Stores().GetSystemTableName(), "Stores");
  std::vector<std::string> names;
  for (const TQLXSystemColumnDef& column : stores->Columns) names.push_back(column.Name);
  // The order matters as much as the names: GetStoresRow fills its cells by position, and the row
  // test reads them by these indexes, such as 10 for Password and 19 for CreateSQL.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Name",        "Description", "Attributes", "Type",         "Path",
                "Address",     "Host",        "Port",       "Service",      "UserName",
                "Password",    "RemoteStore", "Signature",  "Encrypted",    "EncryptionPassword",
                "Compression", "Timeout",     "Ping",       "PingInterval", "CreateSQL",
                "DropSQL"}));
  EXPECT_EQ(stores->Indexes, std::vector<std::string>{"Name"});
  const TQLXSystemColumnDef& path = stores->Columns[4];
  EXPECT_EQ(path.Type, DT_CHAR);
  EXPECT_EQ(path.Length, 255);
  EXPECT_TRUE(path.CaseInsensitive);
  EXPECT_FALSE(stores->Columns[10].CaseInsensitive);  // Password
  EXPECT_EQ(stores->Columns[13].Type, DT_BOOLEAN);
  EXPECT_EQ(stores->Columns[19].SubType, ST_CLOB);

  const TQLXSystemTableDef* privileges = FindSystemTableDef("StorePrivileges");
  ASSERT_NE(privileges, nullptr);
  EXPECT_EQ(privileges->Columns.size(), 4u);
  EXPECT_EQ(privileges->Indexes, (std::vector<std::string>{"Name", "GrantedTo"}));
  const TQLXSystemTableDef* files = FindSystemTableDef("Files");
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->Columns[1].Type, DT_TIMESTAMP);
  EXPECT_EQ(files->Columns[3].Type, DT_BIGINT);
  EXPECT_EQ(files->Indexes, (std::vector<std::string>{"Name", "CreatedOn", "ModifiedOn"}));
}

// NULL is a variant alternative of its own, so an empty string or a zero does not count as hidden.
bool IsNull(const TQLXVariant& v) {
  return std::holds_alternative<TQLXVariantNull>(v);
}

// Builds the same store's row for an administrator and for someone else. Passwords are NULL in
// both, while other settings are either shown or NULL depending on the reader.
TEST_F(StoreTest, StoresRowsShowSettingsToAdministratorsAndNoPasswordToAnyone) {
  TQLXStore* store = SecretStore();
  store->SetDescription("Offsite");
  const std::vector<TQLXVariant> admin = store->GetStoresRow(true);
  const std::vector<TQLXVariant> other = store->GetStoresRow(false);
  // One cell for each column of the table definition, which is what makes the fixed indexes below
  // meaningful.
  ASSERT_EQ(admin.size(), TQLXStores::SystemTableDef().Columns.size());
  ASSERT_EQ(other.size(), admin.size());
  for (const auto& row : {admin, other}) {
    EXPECT_EQ(std::get<std::string>(row[0]), "Offsite");
    EXPECT_EQ(std::get<std::string>(row[1]), "Offsite");
    EXPECT_EQ(std::get<std::string>(row[3]), "Remote");
    // NULL rather than an empty text, and for administrators as well.
    EXPECT_TRUE(IsNull(row[10])) << "Password";
    EXPECT_TRUE(IsNull(row[14])) << "EncryptionPassword";
    EXPECT_EQ(std::get<std::string>(row[20]), "DROP STORE \"Offsite\"");
  }
  EXPECT_EQ(std::get<std::string>(admin[5]), "10.1.2.3");
  EXPECT_EQ(std::get<Int32>(admin[7]), 12020);
  EXPECT_EQ(std::get<std::string>(admin[9]), "backup.operator");
  EXPECT_EQ(std::get<std::string>(admin[12]), kSignature);
  EXPECT_EQ(std::get<bool>(admin[13]), true);
  EXPECT_EQ(std::get<std::string>(admin[19]), store->GetCreateSQL(0));
  // Columns 4 to 18 run from Path to PingInterval. Outside that span, others still get the name,
  // description, type and the two SQL texts.
  for (size_t column = 4; column <= 18; ++column)
    EXPECT_TRUE(IsNull(other[column])) << TQLXStores::SystemTableDef().Columns[column].Name;
  EXPECT_EQ(std::get<std::string>(other[19]),
            Shown(store->GetCreateSQL(TQLXStore::CREATE_SQL_MASKED)));
  // Sends every text cell of this row through the final check, so a secret in an unexpected column
  // is found too.
  for (const TQLXVariant& cell : other)
    if (const auto* text = std::get_if<std::string>(&cell)) Shown(*text);
  // Checked here and not through Shown, because TearDown would reject the signature that this row
  // rightly holds in its Signature and CreateSQL cells.
  for (const TQLXVariant& cell : admin)
    if (const auto* text = std::get_if<std::string>(&cell)) {
      EXPECT_EQ(text->find(kPassword), std::string::npos);
      EXPECT_EQ(text->find(kEncryptionPassword), std::string::npos);
    }

  // A local store's path: administrators only, and never a System store's.
  TQLXStore* local = root_.AddStore("Local");
  local->ApplyDefinition(LocalDefinition("/srv/backups"));
  // std::get throws if the cell is NULL, so this also proves that the path is visible.
  EXPECT_EQ(std::get<std::string>(local->GetStoresRow(true)[4]), "/srv/backups");
  EXPECT_EQ(std::get<std::string>(local->GetStoresRow(true)[3]), "Local");
  local->SetSystem(true);
  EXPECT_TRUE(IsNull(local->GetStoresRow(true)[4]));
  // Type 0 has no word to show, so the cell becomes NULL.
  local->SetStoreType(0);
  EXPECT_TRUE(IsNull(local->GetStoresRow(true)[3]));
}

// ---------------------------------------------------------------------------
// Errors

TEST_F(StoreTest, ErrorsAboutStoresCarryNoSecret) {
  TQLXStore* store = SecretStore("Vault");
  TQLXStores& stores = root_.Stores();

  // A second store of the same name, in any case.
  std::unique_ptr<TQLXPrivilegedConfigObject> twin = stores.NewOwnedMember(nullptr);
  // The same twin is used for each refused Add. It is passed with get(), so a failed Add leaves it
  // owned here, ready for another name.
  twin->SetName("VAULT");
  // "VAULT" collides with "Vault", so names in the list must be unique without regard to letter
  // case.
  EXPECT_EQ(Provoke([&] { stores.Add(twin.get()); }).ErrorCode(), ecAlreadyExists);
  // A name that breaks the identifier rule.
  twin->SetName("bad name!");
  EXPECT_EQ(Provoke([&] { stores.Add(twin.get()); }).ErrorCode(), ecInvalidIdentifier);
  // A store nobody may see or that is missing.
  EXPECT_EQ(Provoke([&] { stores.FindByNameVisible("Missing", nullptr, true); }).ErrorCode(),
            ecDoesNotExist);
  // Lock and unlock failures.
  EXPECT_EQ(Provoke([&] { store->RaiseUnlockError(TQLXConfigLockType::Shared); }).ErrorCode(),
            ecCannotUnlock);
  // A corrupt store stream.
  TQLXMemoryStream stream(CHARSET_ANSI);
  store->SaveToStream(stream, false);
  // The last field is the four-byte lock number, so removing two bytes cuts it in half and the
  // load has to report corruption.
  stream.SetSize(stream.Size() - 2);
  stream.SetPosition(0);
  std::unique_ptr<TQLXConfigObject> loaded = stores.NewMember();
  EXPECT_EQ(Provoke([&] { loaded->LoadFromStream(stream); }).ErrorCode(), ecFileCorrupt);
  // The 4,097th store.
  for (Int32 i = stores.Count(); i < MAX_STORE_COUNT; ++i) root_.AddStore("S" + std::to_string(i));
  // A valid and unused name, so only the number of stores can be the reason for the refusal.
  twin->SetName("OneTooMany");
  const EQLXException full = Provoke([&] { stores.Add(twin.get()); });
  EXPECT_EQ(full.ErrorCode(), ecMaximumReached);
  EXPECT_NE(full.ErrorMsg().find("stores"), std::string::npos) << full.ErrorMsg();

  // Every text others see of the store.
  Shown(store->GetCreateSQL(TQLXStore::CREATE_SQL_MASKED));
  Shown(store->GetDropSQL(0));
  // Guards against a final check that looks at nothing. The six provoked errors keep two messages
  // each and the two texts add one each, which makes 14.
  EXPECT_EQ(messages_.size() > 10, true);
}

}  // namespace
}  // namespace qlx
