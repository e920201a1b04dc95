#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "qlxcastcache.h"

namespace qlx {
namespace {

struct TBase {
  virtual ~TBase() = default;
};
struct TWanted : TBase {};
struct TOther : TBase {};
struct TWantedChild : TWanted {};

// The cache answers as dynamic_cast would, also when an object dies and one
// of another type is made at its address: the address alone must never
// decide, else a freed parameter's successor would be read as the old type.
TEST(CastCache, AnswersAsDynamicCastWhenTheAddressIsReused) {
  alignas(std::max_align_t) unsigned char storage[64];
  static_assert(sizeof(TWantedChild) <= sizeof(storage) && sizeof(TOther) <= sizeof(storage));
  TQLXCastCache<TWanted> cache;
  EXPECT_EQ(cache.Cast(static_cast<TBase*>(nullptr)), nullptr);

  // Each step puts an object of the kind named at the same address and
  // casts it twice: the second cast is the cache's own answer.
  enum class TKind { Wanted, Other, WantedChild };
  for (const TKind kind : {TKind::Wanted, TKind::Other, TKind::WantedChild, TKind::Other}) {
    TBase* object = nullptr;
    switch (kind) {
      case TKind::Wanted:
        object = new (storage) TWanted;
        break;
      case TKind::Other:
        object = new (storage) TOther;
        break;
      case TKind::WantedChild:
        object = new (storage) TWantedChild;
        break;
    }
    TWanted* const expected = dynamic_cast<TWanted*>(object);
    EXPECT_EQ(expected == nullptr, kind == TKind::Other);
    EXPECT_EQ(cache.Cast(object), expected);
    EXPECT_EQ(cache.Cast(object), expected);
    object->~TBase();
  }
}

}  // namespace
}  // namespace qlx
