// Stores: the configuration's named places for backup, update and other files
// that the engine copies in and out. A store is either a local folder or a
// store that another engine's server holds, reached over the network with the
// connection settings kept here. TQLXStore is the configuration entry (kind,
// folder or connection settings, owner and privileges, CREATE text, lock
// range); TQLXStores is the root's list of them. The store manager that moves
// the files (qlxstoremgr.h, session layer) is opened on an entry by its name.
//
// Secrets. The login password, the encryption password of the connection and
// the signature the server must present are held as TQLXSecretText: never
// logged, never part of a message, compared exactly (letter case counts, and
// so do trailing blanks: a signature or key is checked by its digest). They
// are written to the configuration stream in the clear only because the
// stored form carries them so (the configuration file as a whole is
// enciphered). No CREATE text and no row of the Stores table ever shows a
// password or an encryption password, to administrators neither: the clause
// is kept, with an empty quoted value. Administrators see the signature.
//
// Defaults. A new store and a CREATE or ALTER STORE that leaves SIGNATURE or
// ENCRYPTION PASSWORD out take the engine's store defaults, which the
// configuration root answers through TQLXStoreSettings (the engine settings'
// signature and encryption password); the CREATE text leaves a value out
// only when it equals that default exactly.
//
// Stream form (after the privileged object's, qlxprivilege.h; texts as an
// Int32 character count and the characters in the tree's character set; the
// same in the key-only form; no version gates: stores appear in
// configuration streams from version 2.00 on):
//   Int32 StoreType; Path; byte LocalFlag; Address; Host; Int32 Port;
//   Service; Signature; byte Encrypted; EncryptionPassword;
//   Int32 Compression; Int32 Timeout; byte Ping; Int32 PingInterval;
//   UserName; Password; RemoteStore; Int32 LockNumber
// A stream that ends inside these fields raises 601.
//
// Lock range in the configuration lock file: kinds 1 and 2, the 4096 bytes
// of store n (0x2003002 + (n - 1) * 0x1000, qlxlockfile.h); no range for
// other kinds or for a lock number outside 1 to MAX_LOCK_NUMBER (number 0
// would name the last job's range).
//
// Not thread-safe: a store belongs to one session's configuration tree.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qlxprivilege.h"
#include "qlxsecret.h"
#include "qlxsystable.h"
#include "qlxvariant.h"

namespace qlx {

constexpr Int32 MAX_STORE_COUNT = 4096;

// StoreType values.
constexpr Int32 STORE_TYPE_LOCAL = 1;
constexpr Int32 STORE_TYPE_REMOTE = 2;

// The settings of a new store and of the clauses CREATE and ALTER STORE
// leave out.
inline constexpr char STORE_DEFAULT_ADDRESS[] = "127.0.0.1";
constexpr Int32 STORE_DEFAULT_PORT = 12010;
constexpr Int32 STORE_DEFAULT_COMPRESSION = 6;
constexpr Int32 STORE_DEFAULT_TIMEOUT = 180;
constexpr Int32 STORE_DEFAULT_PING_INTERVAL = 60;
// PING n stores at least this many seconds.
constexpr Int32 STORE_MIN_PING_INTERVAL = 30;

// What stores need of the configuration root: the signature and encryption
// password that a remote store uses unless told otherwise. The root answers
// from the engine settings (their Signature and EncryptionPassword, whose own
// defaults are the engine's built-in texts). Without such a root both are
// empty.
class TQLXStoreSettings {
 public:
  virtual ~TQLXStoreSettings() = default;
  virtual const TQLXSecretText& DefaultStoreSignature() const = 0;
  virtual const TQLXSecretText& DefaultStoreEncryptionPassword() const = 0;
};

// obj's Root() when it implements TQLXStoreSettings; nil otherwise.
const TQLXStoreSettings* StoreSettingsOf(const TQLXConfigObject& obj);

// The clauses of a CREATE or ALTER STORE statement, as the statement handler
// found them. StoreType 1 (LOCAL PATH) uses Path; 2 (REMOTE) the connection
// clauses; 0 changes no location. An empty optional is a clause left out.
struct TQLXStoreDefinition {
  Int32 StoreType = 0;
  std::string Path;
  std::optional<std::string> Address;
  std::optional<std::string> Host;
  std::optional<Int32> Port;
  std::optional<std::string> Service;
  std::string UserName;
  TQLXSecretText Password;
  std::string RemoteStore;
  std::optional<TQLXSecretText> Signature;
  bool Encrypted = false;
  std::optional<TQLXSecretText> EncryptionPassword;
  std::optional<Int32> Compression;
  std::optional<Int32> Timeout;
  // PING n.
  std::optional<Int32> Ping;
  std::optional<std::string> Description;
  std::optional<std::string> Attributes;
};

class TQLXStore : public TQLXPrivilegedConfigObject {
 public:
  // GetCreateSQL option: the text for a user who is not an administrator,
  // every quoted value of the location clauses empty and the port 0.
  static constexpr Int32 CREATE_SQL_MASKED = 1;

  // A plain store for stream loading: every field empty, 0 or false.
  explicit TQLXStore(TQLXConfigObject* root);
  // A new store owned by owner (System when nil) with the defaults: Address
  // the loopback address, Port 12010, the default signature and encryption
  // password, Compression 6, Timeout 180, Ping with a 60-second interval.
  TQLXStore(TQLXConfigObject* root, TQLXUser* owner);
  ~TQLXStore() override;

  std::string GetTypeName() const override { return "store"; }
  Int64 GetMemorySize() const override;
  // The privileged copy, then every store field but LockNumber.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // options: CREATE_SQL_MASKED or 0.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;
  // Select, Create, Alter and Drop; Select alone.
  void GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;
  void GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;

  // Sets the fields of a CREATE or ALTER STORE in the statement's order:
  // the location (LOCAL: type 1, LocalFlag false, Path; REMOTE: type 2,
  // ADDRESS clears Host and HOST clears Address, PORT clears Service and
  // SERVICE sets Port 0, then Signature, Encrypted, EncryptionPassword,
  // Compression, Timeout and Ping from their clauses or the defaults, PING n
  // raised to STORE_MIN_PING_INTERVAL, then UserName, Password and
  // RemoteStore), then the DESCRIPTION and ATTRIBUTES given.
  void ApplyDefinition(const TQLXStoreDefinition& definition);

  // One row of the Stores table, in its column order, for a user who may see
  // the store: Type "Local" or "Remote" (NULL for another kind); Path only
  // for administrators and not for a System store; the connection settings
  // only for administrators; Password and EncryptionPassword NULL for
  // everyone; CreateSQL masked for others.
  std::vector<TQLXVariant> GetStoresRow(bool administrator) const;

  // Each stores a changed value and marks the store modified. Path compares
  // with letter case; Address, Host, Service, UserName and RemoteStore
  // ignoring case; the secrets exactly.
  void SetStoreType(Int32 value);
  void SetPath(const std::string& value);
  void SetLocalFlag(bool value);
  void SetAddress(const std::string& value);
  void SetHost(const std::string& value);
  void SetPort(Int32 value);
  void SetService(const std::string& value);
  void SetSignature(const TQLXSecretText& value);
  void SetEncrypted(bool value);
  void SetEncryptionPassword(const TQLXSecretText& value);
  void SetCompression(Int32 value);
  void SetTimeout(Int32 value);
  void SetPing(bool value);
  void SetPingInterval(Int32 value);
  void SetUserName(const std::string& value);
  void SetPassword(const TQLXSecretText& value);
  void SetRemoteStore(const std::string& value);
  void SetLockNumber(Int32 value);

  Int32 StoreType() const { return storeType_; }
  const std::string& Path() const { return path_; }
  // Stored after Path and otherwise unused.
  bool LocalFlag() const { return localFlag_; }
  const std::string& Address() const { return address_; }
  const std::string& Host() const { return host_; }
  // 0 when the store is reached by Service.
  Int32 Port() const { return port_; }
  const std::string& Service() const { return service_; }
  const TQLXSecretText& Signature() const { return signature_; }
  bool Encrypted() const { return encrypted_; }
  const TQLXSecretText& EncryptionPassword() const { return encryptionPassword_; }
  // 0 to 9.
  Int32 Compression() const { return compression_; }
  // Seconds to wait for the server.
  Int32 Timeout() const { return timeout_; }
  bool Ping() const { return ping_; }
  Int32 PingInterval() const { return pingInterval_; }
  const std::string& UserName() const { return userName_; }
  const TQLXSecretText& Password() const { return password_; }
  // The store's name on the remote server.
  const std::string& RemoteStore() const { return remoteStore_; }
  Int32 LockNumber() const { return lockNumber_; }

 private:
  // The root's defaults; empty secrets without a store settings root.
  const TQLXSecretText& DefaultSignature() const;
  const TQLXSecretText& DefaultEncryptionPassword() const;
  TQLXLockSpan LockSpan(TQLXConfigLockType kind) const;
  // The REMOTE clauses of the CREATE text.
  std::string RemoteClausesSQL(bool masked) const;

  Int32 storeType_ = 0;
  std::string path_;
  bool localFlag_ = false;
  std::string address_;
  std::string host_;
  Int32 port_ = 0;
  std::string service_;
  TQLXSecretText signature_;
  bool encrypted_ = false;
  TQLXSecretText encryptionPassword_;
  Int32 compression_ = 0;
  Int32 timeout_ = 0;
  bool ping_ = false;
  Int32 pingInterval_ = 0;
  std::string userName_;
  TQLXSecretText password_;
  std::string remoteStore_;
  Int32 lockNumber_ = 0;
};

class TQLXStores : public TQLXPrivilegedConfigObjects {
 public:
  explicit TQLXStores(TQLXConfigObject* root) : TQLXPrivilegedConfigObjects(root) {}

  std::string GetTypeName() const override { return "store"; }
  // A plain store, for stream loading.
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // A new store with its defaults.
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  Int32 GetMaximumCount() const override { return MAX_STORE_COUNT; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXStore* GetItem(Int32 index) const;

  // "Stores": one row per store (TQLXStore::GetStoresRow); indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
};

// Names and defines the "StorePrivileges" table: Name, Privilege, GrantedTo,
// GrantedBy; indexed on Name and GrantedTo.
class TQLXStorePrivileges : public TQLXPrivileges {
 public:
  explicit TQLXStorePrivileges(TQLXConfigObject* root) : TQLXPrivileges(root) {}
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  static const TQLXSystemTableDef& SystemTableDef();
};

// Names and defines the "Files" table of the store a session has selected:
// Name, CreatedOn, ModifiedOn, Size; indexed on the first three.
class TQLXStoreFiles : public TQLXPrivilegedConfigObjects {
 public:
  explicit TQLXStoreFiles(TQLXConfigObject* root) : TQLXPrivilegedConfigObjects(root) {}
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
