// Compiler quirks, fenced narrowly.
//
// GCC 12 at -O2 and above reports -Wrestrict inside std::string's inlined
// _M_replace when a literal is put in front of a string or assigned to one
// ("(" + text, text = "..."): its range analysis takes the length for
// unbounded and sees the two buffers overlap, which they never do. The
// false positive is fixed in later releases. QLX_BEGIN_STRING_CONCAT and
// QLX_END_STRING_CONCAT go around a function where it fires; on other
// compilers they are empty.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define QLX_BEGIN_STRING_CONCAT \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define QLX_END_STRING_CONCAT _Pragma("GCC diagnostic pop")
#else
#define QLX_BEGIN_STRING_CONCAT
#define QLX_END_STRING_CONCAT
#endif
