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
    const std::type_info& type = typeid(*source);
    const void* address = static_cast<const void*>(source);
    if (address != source_ || type_ == nullptr || type != *type_) {
      target_ = dynamic_cast<Target*>(source);
      source_ = address;
      type_ = &type;
    }
    return target_;
  }

 private:
  const void* source_ = nullptr;
  const std::type_info* type_ = nullptr;
  Target* target_ = nullptr;
};

}  // namespace qlx
