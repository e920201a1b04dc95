/*
 * Keeps the definition of a store, turns it into CREATE text, a table row or a stream and back,
 * and works out its lock range. A parsed statement enters through ApplyDefinition, which uses the
 * setters, so the store is marked modified only when a value really changes. Assign and
 * LoadFromStream write the fields directly and bypass that test. The signature and encryption
 * password fall back on defaults asked of the configuration root, both when a clause is missing
 * and when the CREATE text decides whether to write one. The same field order has to be kept in
 * saving and loading, and the same column order in the row and the table definition.
 */
#include "qlxstore.h"

#include <algorithm>
#include <string_view>

#include "qlxcatobj.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlockfile.h"
#include "qlxos.h"
#include "qlxquote.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"

namespace qlx {

namespace {

std::string Quoted(std::string_view text) {
  return QuoteText(text, '\'');
}

// Byte for byte, in time that depends on the lengths only: a signature or a
// key that differs in a trailing blank has another digest.
bool SameSecret(const TQLXSecretText& a, const TQLXSecretText& b) {
  return a.Length() == b.Length() && a.EqualsExact(b);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return CompareTextIgnoreCase(a, b) == 0;
}

// The rule of every text setter whose change test ignores letter case.
void StoreChangedIgnoringCase(TQLXConfigObject& obj, std::string& field, const std::string& value) {
  // A change of letter case alone is dropped: setting "BACKUP" over "Backup" keeps "Backup" and
  // does not mark the object modified.
  if (SameIgnoringCase(field, value)) return;
  field = value;
  obj.SetModified(true);
}

// Unlike the texts above, a secret that differs only in letter case or a trailing blank counts as
// changed and is stored.
void StoreChangedSecret(TQLXConfigObject& obj, TQLXSecretText& field, const TQLXSecretText& value) {
  if (SameSecret(field, value)) return;
  field = value;
  obj.SetModified(true);
}

// Fields are read only when the stream still holds them: a stream cut short
// inside the store's fields is corrupt, never a store with zeros.
class StoreFieldReader {
 public:
  StoreFieldReader(const TQLXConfigObject& obj, TQLXMemoryStream& stream)
      : obj_(obj), stream_(stream) {}

  Int32 Integer() {
    RequireStreamBytes(obj_, stream_, 4);
    return stream_.ReadInteger();
  }
  bool Boolean() {
    RequireStreamBytes(obj_, stream_, 1);
    return stream_.ReadBoolean();
  }
  void Text(std::string& text) {
    // The 4 bytes checked here are the character count in front of the text, not the characters
    // that follow it.
    RequireStreamBytes(obj_, stream_, 4);
    stream_.ReadString(text);
  }
  // The text goes straight into the secret; the buffer it passed through is
  // wiped.
  void Secret(TQLXSecretText& secret) {
    std::string text;
    Text(text);
    secret.Assign(text);
    platform::SecureZero(text.data(), text.size());
  }

 private:
  // Both are references, so a reader must not outlive the load call that created it.
  const TQLXConfigObject& obj_;
  TQLXMemoryStream& stream_;
};

// The default getters return a reference, so the empty answer needs an object that lives as long
// as the program.
const TQLXSecretText& NoSecret() {
  static const TQLXSecretText empty;
  return empty;
}

// A hidden value becomes NULL, not an empty text, so a row tells "not shown" apart from "shown and
// empty". The two helpers below do the same for 0 and false.
TQLXVariant TextOrNull(bool shown, const std::string& text) {
  if (!shown) return TQLXVariantNull{};
  return text;
}

TQLXVariant IntegerOrNull(bool shown, Int32 value) {
  if (!shown) return TQLXVariantNull{};
  return value;
}

TQLXVariant BooleanOrNull(bool shown, bool value) {
  if (!shown) return TQLXVariantNull{};
  return value;
}

}  // namespace

const TQLXStoreSettings* StoreSettingsOf(const TQLXConfigObject& obj) {
  const TQLXConfigObject* root = obj.Root();
  // TQLXStoreSettings is not a base of TQLXConfigObject, so only the root's runtime type can tell
  // whether it implements the interface. Callers must handle nil.
  return root ? dynamic_cast<const TQLXStoreSettings*>(root) : nullptr;
}

// ---------------------------------------------------------------------------
// TQLXStore

TQLXStore::TQLXStore(TQLXConfigObject* root) : TQLXPrivilegedConfigObject(root) {}

// The two default getters may be called in this list because the base class, which supplies
// Root(), is already constructed. Fields not named here keep their initial values from the class;
// storeType_ is therefore 0, and the store has no location clause in its CREATE text until
// ApplyDefinition or SetStoreType gives it a kind.
TQLXStore::TQLXStore(TQLXConfigObject* root, TQLXUser* owner)
    : TQLXPrivilegedConfigObject(root, owner),
      address_(STORE_DEFAULT_ADDRESS),
      port_(STORE_DEFAULT_PORT),
      signature_(DefaultSignature()),
      encryptionPassword_(DefaultEncryptionPassword()),
      compression_(STORE_DEFAULT_COMPRESSION),
      timeout_(STORE_DEFAULT_TIMEOUT),
      ping_(true),
      pingInterval_(STORE_DEFAULT_PING_INTERVAL) {}

TQLXStore::~TQLXStore() = default;

// Asked of the root on each call and not remembered: if the root's answer changes, a store that
// kept the earlier signature starts to show a SIGNATURE clause.
const TQLXSecretText& TQLXStore::DefaultSignature() const {
  const TQLXStoreSettings* settings = StoreSettingsOf(*this);
  return settings ? settings->DefaultStoreSignature() : NoSecret();
}

const TQLXSecretText& TQLXStore::DefaultEncryptionPassword() const {
  const TQLXStoreSettings* settings = StoreSettingsOf(*this);
  return settings ? settings->DefaultStoreEncryptionPassword() : NoSecret();
}

Int64 TQLXStore::GetMemorySize() const {
  return TQLXPrivilegedConfigObject::GetMemorySize() + TextLength(path_);
}

void TQLXStore::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXPrivilegedConfigObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXStore*>(&source);
  // A source of another class passes on only what the base class copies; the store fields stay as
  // they were.
  if (!other) return;
  storeType_ = other->storeType_;
  path_ = other->path_;
  localFlag_ = other->localFlag_;
  address_ = other->address_;
  host_ = other->host_;
  port_ = other->port_;
  service_ = other->service_;
  signature_ = other->signature_;
  encrypted_ = other->encrypted_;
  encryptionPassword_ = other->encryptionPassword_;
  compression_ = other->compression_;
  timeout_ = other->timeout_;
  ping_ = other->ping_;
  pingInterval_ = other->pingInterval_;
  userName_ = other->userName_;
  password_ = other->password_;
  // lockNumber_ is left out on purpose of the copy's own identity: LockSpan derives the byte range
  // from it, and two stores with the same number would lock the same bytes.
  remoteStore_ = other->remoteStore_;
}

// The stream carries no field names, so this order must match LoadFromStream exactly; a field
// added here has to be added there at the same place. keyOnly affects only the base part. The lock
// number is written although Assign does not copy it.
void TQLXStore::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXPrivilegedConfigObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(storeType_);
  stream.WriteString(path_);
  stream.WriteBoolean(localFlag_);
  stream.WriteString(address_);
  stream.WriteString(host_);
  stream.WriteInteger(port_);
  stream.WriteString(service_);
  stream.WriteString(signature_.Reveal());
  stream.WriteBoolean(encrypted_);
  stream.WriteString(encryptionPassword_.Reveal());
  stream.WriteInteger(compression_);
  stream.WriteInteger(timeout_);
  stream.WriteBoolean(ping_);
  stream.WriteInteger(pingInterval_);
  stream.WriteString(userName_);
  stream.WriteString(password_.Reveal());
  stream.WriteString(remoteStore_);
  stream.WriteInteger(lockNumber_);
}

void TQLXStore::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXPrivilegedConfigObject::LoadFromStream(stream);
  // Each read checks the remaining bytes first. If one raises an error, the fields before it
  // already hold the new values and the later ones their previous values, so a store whose load
  // failed must not be used.
  StoreFieldReader read(*this, stream);
  storeType_ = read.Integer();
  read.Text(path_);
  localFlag_ = read.Boolean();
  read.Text(address_);
  read.Text(host_);
  port_ = read.Integer();
  read.Text(service_);
  read.Secret(signature_);
  encrypted_ = read.Boolean();
  read.Secret(encryptionPassword_);
  compression_ = read.Integer();
  timeout_ = read.Integer();
  ping_ = read.Boolean();
  pingInterval_ = read.Integer();
  read.Text(userName_);
  read.Secret(password_);
  read.Text(remoteStore_);
  lockNumber_ = read.Integer();
}

std::string TQLXStore::RemoteClausesSQL(bool masked) const {
  // Values other users may not see give way to empty quotes.
  auto text = [masked](const std::string& value) { return Quoted(masked ? "" : value); };
  auto name = [masked](const std::string& value) { return QuotedName(masked ? "" : value); };
  // The passwords are never shown: their clauses keep their place with ''.
  const std::string hiddenSecret = Quoted("");

  // The address wins when both are set, and a store with neither gets REMOTE HOST with an empty
  // value. Masking empties the value but keeps the keyword.
  std::string sql =
      Line(address_.empty() ? "REMOTE HOST " + text(host_) : "REMOTE ADDRESS " + text(address_));
  // The real port decides between the clauses, also when masked: port 12010 is written as PORT 0
  // for other users, and SERVICE appears only when the stored port is 0.
  sql += Line(port_ != 0 ? "PORT " + Int32ToStr(masked ? 0 : port_) : "SERVICE " + text(service_));
  sql += Line("USER " + name(userName_));
  sql += Line("PASSWORD " + hiddenSecret);
  sql += Line("STORE " + name(remoteStore_));
  if (!SameSecret(signature_, DefaultSignature()))
    sql += Line("SIGNATURE " + (masked ? hiddenSecret : Quoted(signature_.Reveal())));
  if (encrypted_) sql += Line("ENCRYPTED");
  if (!SameSecret(encryptionPassword_, DefaultEncryptionPassword()))
    sql += Line("ENCRYPTION PASSWORD " + hiddenSecret);
  // A value equal to its default can be left out because ApplyDefinition puts the same default
  // back: timeout 180 writes nothing, timeout 90 writes TIMEOUT 90.
  if (compression_ != STORE_DEFAULT_COMPRESSION)
    sql += Line("COMPRESSION " + Int32ToStr(compression_));
  if (timeout_ != STORE_DEFAULT_TIMEOUT) sql += Line("TIMEOUT " + Int32ToStr(timeout_));
  // Written whenever pings are on: a text without PING makes a store without
  // them, whatever the interval.
  if (ping_) sql += Line("PING " + Int32ToStr(pingInterval_));
  return sql;
}

std::string TQLXStore::GetCreateSQL(Int32 options) const {
  const bool masked = (options & CREATE_SQL_MASKED) != 0;
  std::string sql = "CREATE STORE " + QuotedName(Name()) + " AS";
  // A store of neither kind gets no location clause. Masking covers the location only; description
  // and attributes are written for everyone.
  if (storeType_ == STORE_TYPE_LOCAL)
    sql += Line("LOCAL PATH " + Quoted(masked ? "" : path_));
  else if (storeType_ == STORE_TYPE_REMOTE)
    sql += RemoteClausesSQL(masked);
  if (!Description().empty()) sql += Line("DESCRIPTION " + Quoted(TrimForSQL(Description())));
  if (!Attributes().empty()) sql += Line("ATTRIBUTES " + Quoted(TrimForSQL(Attributes())));
  return sql;
}

std::string TQLXStore::GetDropSQL(Int32 /*options*/) const {
  return "DROP STORE " + QuotedName(Name());
}

TQLXLockSpan TQLXStore::LockSpan(TQLXConfigLockType kind) const {
  // Number 0, which a store has until it is given another, and numbers above the maximum never
  // reach the position formula. Position and length both come from this method, so they describe
  // the same range.
  if (lockNumber_ < 1 || lockNumber_ > MAX_LOCK_NUMBER) return {};
  return StoreLockSpan(lockNumber_, kind);
}

Int32 TQLXStore::GetLockPosition(TQLXConfigLockType kind) const {
  return LockSpan(kind).Position;
}

Int32 TQLXStore::GetLockLength(TQLXConfigLockType kind) const {
  return LockSpan(kind).Length;
}

void TQLXStore::GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  for (Int32 privilege : {pkSelect, pkCreate, pkAlter, pkDrop}) Grant(grantor, grantee, privilege);
}

void TQLXStore::GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  Grant(grantor, grantee, pkSelect);
}

// Switching the kind does not clear the settings of the other kind: a remote store made local
// keeps its address and port, but its CREATE text shows only the path. With StoreType 0 only the
// description and attributes can change.
void TQLXStore::ApplyDefinition(const TQLXStoreDefinition& definition) {
  if (definition.StoreType == STORE_TYPE_LOCAL) {
    SetStoreType(STORE_TYPE_LOCAL);
    SetLocalFlag(false);
    SetPath(definition.Path);
  } else if (definition.StoreType == STORE_TYPE_REMOTE) {
    SetStoreType(STORE_TYPE_REMOTE);
    // Setting one clears the other, since RemoteClausesSQL would go on writing a leftover address
    // in place of a new host. Without either clause both stay as they are, so a new store keeps
    // 127.0.0.1.
    if (definition.Address) {
      SetAddress(*definition.Address);
      SetHost("");
    } else if (definition.Host) {
      SetHost(*definition.Host);
      SetAddress("");
    }
    // The same pairing for port and service: a nonzero port left behind would hide the service in
    // the CREATE text.
    if (definition.Port) {
      SetPort(*definition.Port);
      SetService("");
    } else if (definition.Service) {
      SetService(*definition.Service);
      SetPort(0);
    }
    // From here on a missing clause resets the field and does not keep it: an ALTER STORE with
    // REMOTE but no TIMEOUT sets a timeout of 90 back to 180.
    SetSignature(definition.Signature ? *definition.Signature : DefaultSignature());
    SetEncrypted(definition.Encrypted);
    SetEncryptionPassword(definition.EncryptionPassword ? *definition.EncryptionPassword
                                                        : DefaultEncryptionPassword());
    SetCompression(definition.Compression.value_or(STORE_DEFAULT_COMPRESSION));
    SetTimeout(definition.Timeout.value_or(STORE_DEFAULT_TIMEOUT));
    SetPing(definition.Ping.has_value());
    // PING 10 is stored as 30 and PING 45 as 45; without the clause pings are off and the interval
    // is 60.
    SetPingInterval(definition.Ping ? std::max(*definition.Ping, STORE_MIN_PING_INTERVAL)
                                    : STORE_DEFAULT_PING_INTERVAL);
    SetUserName(definition.UserName);
    SetPassword(definition.Password);
    SetRemoteStore(definition.RemoteStore);
  }
  // A clause left out keeps the current text, while one given with an empty text clears it.
  if (definition.Description) SetDescription(*definition.Description);
  if (definition.Attributes) SetAttributes(*definition.Attributes);
}

std::vector<TQLXVariant> TQLXStore::GetStoresRow(bool administrator) const {
  const bool admin = administrator;
  TQLXVariant type = TQLXVariantNull{};
  if (storeType_ == STORE_TYPE_LOCAL) type = std::string("Local");
  if (storeType_ == STORE_TYPE_REMOTE) type = std::string("Remote");
  // The values are matched to columns by position, so their order and number must follow
  // TQLXStores::SystemTableDef: 21 in both.
  return {
      Name(),
      Description(),
      Attributes(),
      type,
      TextOrNull(admin && !System(), path_),
      TextOrNull(admin, address_),
      TextOrNull(admin, host_),
      IntegerOrNull(admin, port_),
      TextOrNull(admin, service_),
      TextOrNull(admin, userName_),
      TQLXVariantNull{},  // Password: never shown
      TextOrNull(admin, remoteStore_),
      admin ? TQLXVariant(std::string(signature_.Reveal())) : TQLXVariant(TQLXVariantNull{}),
      BooleanOrNull(admin, encrypted_),
      TQLXVariantNull{},  // EncryptionPassword: never shown
      IntegerOrNull(admin, compression_),
      IntegerOrNull(admin, timeout_),
      BooleanOrNull(admin, ping_),
      IntegerOrNull(admin, pingInterval_),
      GetCreateSQL(admin ? 0 : CREATE_SQL_MASKED),
      GetDropSQL(0),
  };
}

void TQLXStore::SetStoreType(Int32 value) {
  StoreChanged(*this, storeType_, value);
}

// Letter case counts here, unlike in the host and name setters, because some file systems tell
// such paths apart.
void TQLXStore::SetPath(const std::string& value) {
  StoreChanged(*this, path_, value);
}

void TQLXStore::SetLocalFlag(bool value) {
  StoreChanged(*this, localFlag_, value);
}

void TQLXStore::SetAddress(const std::string& value) {
  StoreChangedIgnoringCase(*this, address_, value);
}

void TQLXStore::SetHost(const std::string& value) {
  StoreChangedIgnoringCase(*this, host_, value);
}

void TQLXStore::SetPort(Int32 value) {
  StoreChanged(*this, port_, value);
}

void TQLXStore::SetService(const std::string& value) {
  StoreChangedIgnoringCase(*this, service_, value);
}

void TQLXStore::SetSignature(const TQLXSecretText& value) {
  StoreChangedSecret(*this, signature_, value);
}

void TQLXStore::SetEncrypted(bool value) {
  StoreChanged(*this, encrypted_, value);
}

void TQLXStore::SetEncryptionPassword(const TQLXSecretText& value) {
  StoreChangedSecret(*this, encryptionPassword_, value);
}

void TQLXStore::SetCompression(Int32 value) {
  StoreChanged(*this, compression_, value);
}

void TQLXStore::SetTimeout(Int32 value) {
  StoreChanged(*this, timeout_, value);
}

void TQLXStore::SetPing(bool value) {
  StoreChanged(*this, ping_, value);
}

// Takes the value as given; the minimum of 30 seconds is applied in ApplyDefinition, not here.
void TQLXStore::SetPingInterval(Int32 value) {
  StoreChanged(*this, pingInterval_, value);
}

void TQLXStore::SetUserName(const std::string& value) {
  StoreChangedIgnoringCase(*this, userName_, value);
}

void TQLXStore::SetPassword(const TQLXSecretText& value) {
  StoreChangedSecret(*this, password_, value);
}

void TQLXStore::SetRemoteStore(const std::string& value) {
  StoreChangedIgnoringCase(*this, remoteStore_, value);
}

void TQLXStore::SetLockNumber(Int32 value) {
  StoreChanged(*this, lockNumber_, value);
}

// ---------------------------------------------------------------------------
// TQLXStores

std::unique_ptr<TQLXConfigObject> TQLXStores::CreateMember() {
  // The one-argument constructor sets no defaults, as LoadFromStream then overwrites every store
  // field.
  return std::make_unique<TQLXStore>(Root());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXStores::CreateOwnedMember(TQLXUser* owner) {
  return std::make_unique<TQLXStore>(Root(), owner);
}

TQLXStore* TQLXStores::GetItem(Int32 index) const {
  // The unchecked cast relies on the list holding nothing but stores, which is what both factory
  // methods above create.
  return static_cast<TQLXStore*>(TQLXConfigObjects::GetItem(index));
}

const TQLXSystemTableDef& TQLXStores::SystemTableDef() {
  // Built on the first call and shared from then on. A column added or moved here needs the same
  // change in GetStoresRow.
  static const TQLXSystemTableDef def = {"Stores",
                                         {SysVarChar("Name", 40),
                                          SysClob("Description"),
                                          SysClob("Attributes"),
                                          SysVarChar("Type", 15),
                                          SysVarChar("Path", 255),
                                          SysVarChar("Address", 16),
                                          SysVarChar("Host", 60),
                                          SysInteger("Port"),
                                          SysVarChar("Service", 60),
                                          SysVarChar("UserName", 40),
                                          SysVarChar("Password", 60, false),
                                          SysVarChar("RemoteStore", 40),
                                          SysVarChar("Signature", 60, false),
                                          SysBoolean("Encrypted"),
                                          SysVarChar("EncryptionPassword", 60, false),
                                          SysInteger("Compression"),
                                          SysInteger("Timeout"),
                                          SysBoolean("Ping"),
                                          SysInteger("PingInterval"),
                                          SysClob("CreateSQL", true),
                                          SysClob("DropSQL", true)},
                                         {"Name"}};
  return def;
}

const TQLXSystemTableDef& TQLXStorePrivileges::SystemTableDef() {
  static const TQLXSystemTableDef def = {"StorePrivileges",
                                         {SysVarChar("Name", 40), SysVarChar("Privilege", 15),
                                          SysVarChar("GrantedTo", 40), SysVarChar("GrantedBy", 40)},
                                         {"Name", "GrantedTo"}};
  return def;
}

const TQLXSystemTableDef& TQLXStoreFiles::SystemTableDef() {
  // File names may take 255 characters, like Path in the Stores table, while object names are
  // limited to 40. Size is the one column without an index.
  static const TQLXSystemTableDef def = {"Files",
                                         {SysVarChar("Name", 255), SysTimestamp("CreatedOn"),
                                          SysTimestamp("ModifiedOn"), SysBigInt("Size")},
                                         {"Name", "CreatedOn", "ModifiedOn"}};
  return def;
}

}  // namespace qlx
