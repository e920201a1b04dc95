// What users, roles, privileges and privileged objects need of the root of
// their configuration tree: the Users, Roles and Authorizations lists, the
// built-in System user and Administrators and Public roles, the lists that
// may refer to an authorization (walked when one is renamed or dropped), and
// two counters that keep cached links and rights honest.
//
// The configuration root implements this besides being a TQLXConfigObject;
// objects reach it from their Root() through SecurityRootOf, never by a cast
// of their own.
//
// Counters:
// - ObjectGeneration rises whenever configuration objects may have been freed:
//   the implementing root calls RaiseObjectGeneration from its
//   NotifyObjectDropped and after it loaded its tree from a stream; users and
//   roles raise it themselves when they are dropped or destroyed. Cached links
//   (TQLXCachedRef) are trusted only at the generation they were made.
// - RightsEpoch rises whenever who holds which role may have changed (a role
//   granted or revoked, any change of a user's granted roles) and with every
//   generation. It is part of the key of every privileged object's rights
//   cache, in the configuration and in every open catalog alike.
//
// A root that does not implement TQLXSecurityRoot (a bare test root, the
// cursor's lists without any root) has no users: SecurityRootOf answers nil,
// and then lookups of grantees, grantors, owners and roles answer nil,
// nothing is cached, no default privileges are granted, and no user holds any
// right on any privileged object (every visibility check given a user fails).
//
// Not thread-safe: a root belongs to one session.
#pragma once

#include <string>
#include <vector>

#include "qlxcachedref.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXAuthorizations;
class TQLXConfigObject;
class TQLXConfigObjects;
class TQLXRole;
class TQLXRoles;
class TQLXUser;
class TQLXUsers;

class TQLXSecurityRoot {
 public:
  virtual ~TQLXSecurityRoot() = default;

  virtual TQLXUsers& Users() = 0;
  virtual TQLXRoles& Roles() = 0;
  // Every user, then every role; rebuilt by RebuildAuthorizations.
  virtual TQLXAuthorizations& Authorizations() = 0;
  // The built-in objects; nil while the root is still building them.
  virtual TQLXUser* SystemUser() = 0;
  virtual TQLXRole* AdministratorsRole() = 0;
  virtual TQLXRole* PublicRole() = 0;
  // The lists whose members may refer to an authorization, in the order the
  // dependency walks visit them: Users, Roles, Databases, Jobs, Stores (each
  // as far as the root has it).
  virtual std::vector<TQLXConfigObjects*> AuthorizationReferrers() = 0;

  // Clears Authorizations, then adds every user, then every role, in list
  // order. Users and Roles call it whenever they change.
  void RebuildAuthorizations();
  // The user with that name (ignoring case), else the System user: the
  // grantor of a grant whose grantor is gone.
  TQLXUser* UserOrSystem(const std::string& name);

  UInt64 ObjectGeneration() const { return objectGeneration_; }
  // Also raises the rights epoch.
  void RaiseObjectGeneration();
  UInt64 RightsEpoch() const { return rightsEpoch_; }
  void RaiseRightsEpoch() { ++rightsEpoch_; }

 private:
  // Both start at 1: 0 stands for "no root" in the caches.
  UInt64 objectGeneration_ = 1;
  UInt64 rightsEpoch_ = 1;
};

// obj's Root() when it implements TQLXSecurityRoot; nil otherwise.
TQLXSecurityRoot* SecurityRootOf(const TQLXConfigObject& obj);
// The root's object generation; 0 without a security root.
UInt64 ObjectGenerationOf(const TQLXConfigObject& obj);
// The System user's name; empty without a security root or System user.
std::string SystemUserNameOf(const TQLXConfigObject& obj);

// The object cached in ref while the root's generation has not moved, else
// lookup(root) cached anew; nil without a security root.
template <typename T, typename Lookup>
T* CachedLookup(const TQLXConfigObject& obj, TQLXCachedRef<T>& ref, Lookup lookup) {
  TQLXSecurityRoot* security = SecurityRootOf(obj);
  if (!security) return nullptr;
  const UInt64 generation = security->ObjectGeneration();
  if (T* cached = ref.Get(generation)) return cached;
  T* found = lookup(*security);
  ref.Set(found, generation);
  return found;
}

}  // namespace qlx
