// The engine's variant: the loosely typed datum that values exchange with the
// data-access components (and, through them, with whatever framework the
// application uses). The engine never sees a framework's own variant type; the
// component layer maps this one to it.
//
// Alternatives: Empty (never assigned), Null, Boolean, 16/32/64-bit integers,
// double, currency (the value times 10,000), date-time (a double counting days
// since 1899-12-30, the fraction the time of day), ANSI text (code-page
// bytes), UTF-16 text and a byte array. Plain data; no locking.
#pragma once

#include <string>
#include <variant>

#include "qlxtypes.h"

namespace qlx {

struct TQLXVariantEmpty {
  friend constexpr bool operator==(TQLXVariantEmpty, TQLXVariantEmpty) { return true; }
};
struct TQLXVariantNull {
  friend constexpr bool operator==(TQLXVariantNull, TQLXVariantNull) { return true; }
};
// The value times 10,000, like a Decimal's native datum.
struct TQLXCurrency {
  Int64 Value = 0;
  friend constexpr bool operator==(TQLXCurrency, TQLXCurrency) = default;
};
// Days since 1899-12-30; the fraction is the time of day.
struct TQLXDateTime {
  double Value = 0.0;
  friend constexpr bool operator==(TQLXDateTime, TQLXDateTime) = default;
};

using TQLXVariant =
    std::variant<TQLXVariantEmpty, TQLXVariantNull, bool, Int16, Int32, Int64, double, TQLXCurrency,
                 TQLXDateTime, std::string, std::u16string, TQLXBytes>;

// True for Empty and Null, the two forms that make a value NULL.
inline bool VariantIsEmptyOrNull(const TQLXVariant& v) {
  return std::holds_alternative<TQLXVariantEmpty>(v) || std::holds_alternative<TQLXVariantNull>(v);
}

}  // namespace qlx
