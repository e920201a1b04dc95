// A cross cast remembered for the object it was made on.
//
// A dynamic_cast across a hierarchy walks the type tree (and compares type
// names) on every call. Where one object is cast again and again (a column
// read per row, a filter asking for its evaluator per row), the cache keeps
// the answer for the source's address and dynamic type: the answer of a
// dynamic_cast depends on nothing else, so an object freed and another made
// at the same address is cast anew when its type differs, and answered
// rightly from the cache when it is the same.
//
// Thread safety: none; one per object of one thread.
#pragma once

#include <typeinfo>

namespace qlx {

template <typename Target>
class TQLXCastCache {
 public:
  // dynamic_cast<Target*>(source); nil for a nil source.
  template <typename Source>
  Target* Cast(Source* source) {
    if (source == nullptr) return nullptr;
    // A type's type_info object answers for that type alone, so the same
    // object at the same address is the same type. A type described by
    // another type_info object (one from another module) only casts anew.
    // The hit takes a handful of instructions where a comparison of the
    // type names took several times that, on paths asked for every row.
    const std::type_info* type = &typeid(*source);
    if (static_cast<const void*>(source) == source_ && type == type_) [[likely]]
      return target_;
    return CastAnew(source, type);
  }

 private:
  template <typename Source>
  [[gnu::noinline]] Target* CastAnew(Source* source, const std::type_info* type) {
    target_ = dynamic_cast<Target*>(source);
    source_ = static_cast<const void*>(source);
    type_ = type;
    return target_;
  }

  const void* source_ = nullptr;
  const std::type_info* type_ = nullptr;
  Target* target_ = nullptr;
};

}  // namespace qlx
