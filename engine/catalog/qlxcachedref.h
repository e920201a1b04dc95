// A cached link from one metadata object to another that it refers to by name
// or ID (a privilege's grantee and grantor, an object's owner, a granted
// role's role). The link is only a cache: the name or ID stays the truth, and
// the cache is looked up again whenever it cannot be trusted.
//
// Objects of a configuration are freed by reloads and drops while other
// objects (those of open catalogs too) still hold links to them. The holder
// therefore remembers the object generation at which it cached the link and
// hands the link out only while the tree is still at that generation; the
// root raises the generation on every reload and every drop of an object.
// Generation 0 means "no generation known": nothing is cached at it.
//
// Not thread-safe: a holder belongs to one object of one session's tree.
#pragma once

#include "qlxtypes.h"

namespace qlx {

template <typename T>
class TQLXCachedRef {
 public:
  // The cached object when it was cached at this generation; nil otherwise
  // (never cached, reset, or cached before a reload or drop).
  T* Get(UInt64 generation) const {
    return object_ && generation != 0 && generation == generation_ ? object_ : nullptr;
  }
  // Caches object at generation (nothing is cached at generation 0).
  void Set(T* object, UInt64 generation) {
    object_ = generation != 0 ? object : nullptr;
    generation_ = generation;
  }
  void Reset() {
    object_ = nullptr;
    generation_ = 0;
  }

 private:
  T* object_ = nullptr;
  UInt64 generation_ = 0;
};

}  // namespace qlx
