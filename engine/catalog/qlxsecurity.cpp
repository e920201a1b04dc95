/*
 * Maintains the combined list of users and roles and the counters that expire cached links and
 * rights. The free functions start from an object's root and turn a missing security root into
 * nil, 0 or an empty string, so callers need no check of their own.
 */
#include "qlxsecurity.h"

#include "qlxauth.h"
#include "qlxconfigobj.h"

namespace qlx {

void TQLXSecurityRoot::RebuildAuthorizations() {
  TQLXAuthorizations& all = Authorizations();
  // Without this, a repeated call would add every user and role again.
  all.Clear();
  const TQLXUsers& users = Users();
  for (Int32 i = 0; i < users.Count(); ++i) all.Add(users.GetItem(i));
  const TQLXRoles& roles = Roles();
  for (Int32 i = 0; i < roles.Count(); ++i) all.Add(roles.GetItem(i));
}

TQLXUser* TQLXSecurityRoot::UserOrSystem(const std::string& name) {
  TQLXUser* user = Users().FindUser(name);
  // Can still be nil while the root is building its System user.
  return user ? user : SystemUser();
}

void TQLXSecurityRoot::RaiseObjectGeneration() {
  ++objectGeneration_;
  // Freed or reloaded users and roles may have changed who holds what.
  ++rightsEpoch_;
}

TQLXSecurityRoot* SecurityRootOf(const TQLXConfigObject& obj) {
  TQLXConfigObject* root = obj.Root();
  return root ? dynamic_cast<TQLXSecurityRoot*>(root) : nullptr;
}

UInt64 ObjectGenerationOf(const TQLXConfigObject& obj) {
  const TQLXSecurityRoot* security = SecurityRootOf(obj);
  return security ? security->ObjectGeneration() : 0;
}

std::string SystemUserNameOf(const TQLXConfigObject& obj) {
  TQLXSecurityRoot* security = SecurityRootOf(obj);
  const TQLXUser* system = security ? security->SystemUser() : nullptr;
  return system ? system->Name() : std::string();
}

}  // namespace qlx
