// A configuration root for the tests and benchmarks of users, roles and
// privileged objects: it owns Users, Roles and Authorizations, builds the
// System user and the Administrators and Public roles, and holds a list of
// privileged stand-ins for databases (TTestDatabase), the one further list
// its authorization walks visit. It answers the tree's services from its own
// fields and streams its lists (Users, Roles, Databases) after a version and
// the last ID, as a configuration does.
//
// Dropped objects reported by a stream refresh are recorded by name; every
// refresh and load raises the object generation, as the configuration's must.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxauth.h"
#include "qlxconfigobj.h"
#include "qlxenv.h"
#include "qlxprivilege.h"
#include "qlxsecurity.h"

namespace qlx::testing {

// A privileged object standing in for a database.
class TTestDatabase : public TQLXPrivilegedConfigObject {
 public:
  using TQLXPrivilegedConfigObject::TQLXPrivilegedConfigObject;
  std::string GetTypeName() const override { return "database"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
};

class TTestDatabases : public TQLXPrivilegedConfigObjects {
 public:
  using TQLXPrivilegedConfigObjects::TQLXPrivilegedConfigObjects;
  std::string GetTypeName() const override { return "database"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override {
    return std::make_unique<TTestDatabase>(Root());
  }
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override {
    return std::make_unique<TTestDatabase>(Root(), owner);
  }
};

class TTestSecurityRoot : public TQLXConfigObject, public TQLXSecurityRoot {
 public:
  TTestSecurityRoot() : TQLXConfigObject(nullptr) {
    for (TQLXConfigObject* list :
         std::vector<TQLXConfigObject*>{&authorizations_, &users_, &roles_, &databases_})
      list->SetOwner(this);
    system_ = Added<TQLXUser>(users_, "System", true);
    system_->SetLockNumber(1);
    administrators_ = Added<TQLXRole>(roles_, "Administrators", true);
    public_ = Added<TQLXRole>(roles_, "Public", true);
  }

  // Tree services.
  Int32 GetCharacterSet() const override { return characterSet; }
  Int64 GetVersion() const override { return version; }
  bool GetModified() const override { return modified; }
  void SetModified(bool flag) override { modified = flag; }
  std::string GetTypeName() const override { return "configuration"; }
  bool IsNamed() const override { return false; }
  Int32 NewID() override { return ++lastID; }
  void NotifyObjectDropped(TQLXConfigObject* obj) override {
    dropped.push_back(obj->Name());
    RaiseObjectGeneration();
  }

  // TQLXSecurityRoot.
  TQLXUsers& Users() override { return users_; }
  TQLXRoles& Roles() override { return roles_; }
  TQLXAuthorizations& Authorizations() override { return authorizations_; }
  TQLXUser* SystemUser() override { return system_; }
  TQLXRole* AdministratorsRole() override { return administrators_; }
  TQLXRole* PublicRole() override { return public_; }
  std::vector<TQLXConfigObjects*> AuthorizationReferrers() override {
    return {&users_, &roles_, &databases_};
  }

  TTestDatabases& Databases() { return databases_; }

  // Version, last ID, Users, Roles, Databases.
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override {
    stream.WriteInt64(version);
    stream.WriteInteger(lastID);
    users_.SaveToStream(stream, keyOnly);
    roles_.SaveToStream(stream, keyOnly);
    databases_.SaveToStream(stream, keyOnly);
  }
  void LoadFromStream(TQLXMemoryStream& stream) override {
    version = stream.ReadInt64();
    CheckVersion(version);
    lastID = stream.ReadInteger();
    users_.LoadFromStream(stream);
    roles_.LoadFromStream(stream);
    databases_.LoadFromStream(stream);
    RaiseObjectGeneration();
    modified = false;
  }

  // An ordinary user with the next lock number.
  TQLXUser* AddUser(const std::string& name) {
    TQLXUser* user = Added<TQLXUser>(users_, name);
    user->SetLockNumber(users_.Count());
    return user;
  }
  TQLXRole* AddRole(const std::string& name) { return Added<TQLXRole>(roles_, name); }
  // A database owned by owner (System when nil) with its default grants.
  TTestDatabase* AddDatabase(const std::string& name, TQLXUser* owner = nullptr) {
    std::unique_ptr<TQLXPrivilegedConfigObject> member = databases_.NewOwnedMember(owner);
    member->SetName(name);
    member->GrantDefaultPrivileges();
    databases_.Add(member.get());
    return static_cast<TTestDatabase*>(member.release());
  }

  Int32 characterSet = CHARSET_ANSI;
  Int64 version = ENGINE_METADATA_VERSION;
  bool modified = false;
  Int32 lastID = 2;
  std::vector<std::string> dropped;

 private:
  template <typename T>
  static T* Added(TQLXConfigObjects& list, const std::string& name, bool system = false) {
    std::unique_ptr<TQLXConfigObject> member = list.NewMember();
    member->SetName(name);
    member->SetSystem(system);
    list.Add(member.get());
    return static_cast<T*>(member.release());
  }

  // Authorizations first: Users and Roles rebuild it whenever they change.
  TQLXAuthorizations authorizations_{this};
  TQLXUsers users_{this};
  TQLXRoles roles_{this};
  TTestDatabases databases_{this};
  TQLXUser* system_ = nullptr;
  TQLXRole* administrators_ = nullptr;
  TQLXRole* public_ = nullptr;
};

}  // namespace qlx::testing
