/*
 * Orders two property values of the same scalar kind, trying text, numbers, booleans and UUIDs in
 * turn and giving none for any other pairing.
 */
#include "value/scalar.hpp"

#include <cmath>

#include "value/compare.hpp"

namespace marrowvine::value::scalar {

std::optional<std::weak_ordering> compare_scalars(const ElementProperty& a, const ElementProperty& b) {
  if (a.is_text() && b.is_text()) return compare_text(a, b);
  if (a.is_number() && b.is_number()) {
    const Number& x = a.number();
    const Number& y = b.number();
    // NaN has to be caught before compare_numbers, because a weak ordering has no unordered result
    // to return.
    if ((x.is_float() && std::isnan(x.as_float())) || (y.is_float() && std::isnan(y.as_float()))) return std::nullopt;
    return compare_numbers(x, y);
  }
  // Once the two differ, a alone decides: true against false is greater.
  if (a.is_bool() && b.is_bool())
    return static_cast<int>(a.boolean_value()) <=> static_cast<int>(b.boolean_value()) == 0
               ? std::weak_ordering::equivalent
               : (a.boolean_value() ? std::weak_ordering::greater : std::weak_ordering::less);
  if (a.is_uuid() && b.is_uuid()) {
    auto c = a.uuid_value() <=> b.uuid_value();
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  return std::nullopt;
}

}  // namespace marrowvine::value::scalar
