/*
 * Puts property values of any kinds into one order. compare_element_property first ranks the two
 * kinds with kind_place; only when the places match does it compare contents, calling itself for
 * the elements of containers. Plain and compressed strings share a place and are ordered by the
 * bytes of their text, whichever way each is stored. Each container level holds a WalkGuard, so a
 * value nested past the limit ends in an InternalFault instead of exhausting the stack.
 */
#include "value/compare.hpp"

#include <cmath>
#include <cstring>

#include "value/depth.hpp"

namespace marrowvine::value {

// String and Compressed share place 3, so two values with equal places can still differ in kind;
// the string cases of compare_element_property must handle such a mixed pair. Changing a number
// here changes the sort order between kinds.
int kind_place(PropertyKind kind) noexcept {
  switch (kind) {
    case PropertyKind::Null: return 0;
    case PropertyKind::Boolean: return 1;
    case PropertyKind::Number: return 2;
    case PropertyKind::String:
    case PropertyKind::Compressed: return 3;
    case PropertyKind::Uuid: return 4;
    case PropertyKind::Array: return 5;
    case PropertyKind::PropertyMap: return 6;
    case PropertyKind::ValueMap: return 7;
    case PropertyKind::VertexRef: return 8;
    case PropertyKind::EdgeRef: return 9;
  }
  return 0;
}

namespace {

std::weak_ordering bytes_order(std::string_view a, std::string_view b) noexcept {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
  // memcmp compares unsigned bytes, so bytes from 0x80 up sort after ASCII.
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c < 0) return std::weak_ordering::less;
  if (c > 0) return std::weak_ordering::greater;
  // The common part is equal here, so the shorter text comes first: "ab" before "abc".
  if (a.size() < b.size()) return std::weak_ordering::less;
  if (a.size() > b.size()) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering from_int(int c) noexcept {
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Walks both maps by position, key before value, and the first difference decides. Size only
// breaks a tie: {a: 1, b: 2} comes before {b: 1}, because "a" is less than "b" at the first entry.
std::weak_ordering compare_map_entries(const PropertyMap& a, const PropertyMap& b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = bytes_order(a.at(i).key.view(), b.at(i).key.view()); c != 0) return c;
    if (auto c = compare_element_property(a.at(i).value, b.at(i).value); c != 0) return c;
  }
  return from_int(a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
}

}  // namespace

std::weak_ordering compare_numbers(const Number& a, const Number& b) noexcept {
  if (a.is_int() && b.is_int()) return from_int(a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0);
  if (a.is_int()) return from_int(compare_int_float(a.as_int(), b.as_float()));
  // compare_int_float takes the integer first, so the operands are swapped and the sign is turned
  // back: a result of -1, integer below float, becomes 1 for this order.
  if (b.is_int()) return from_int(-compare_int_float(b.as_int(), a.as_float()));
  double x = a.as_float(), y = b.as_float();
  bool nx = std::isnan(x), ny = std::isnan(y);
  // With a NaN both < and > are false, so without this step it would equal every float and sorting
  // would lose its consistent order. Two NaNs are equal, and one NaN is above any other float.
  if (nx || ny) return from_int(nx && ny ? 0 : nx ? 1 : -1);
  return from_int(x < y ? -1 : x > y ? 1 : 0);
}

// Compressed sides are decoded inside with_text, and the comparison has to finish there because
// the view is only borrowed. A side that cannot be read is compared as the empty text.
std::weak_ordering compare_text(const ElementProperty& a, const ElementProperty& b) {
  if (a.is_compressed()) {
    if (b.is_string()) {
      return a.compressed_text().with_text([&](std::string_view t) { return bytes_order(t, b.str().view()); });
    }
    if (b.is_compressed()) {
      // Both texts must be alive together. The outer call has taken the thread's scratch buffer,
      // so the inner one fills a buffer of its own and does not overwrite the outer view.
      return a.compressed_text().with_text([&](std::string_view outer) {
        return b.compressed_text().with_text([&](std::string_view inner) { return bytes_order(outer, inner); });
      });
    }
    return std::weak_ordering::equivalent;
  }
  if (a.is_string()) {
    if (b.is_compressed())
      return b.compressed_text().with_text([&](std::string_view t) { return bytes_order(a.str().view(), t); });
    if (b.is_string()) return bytes_order(a.str().view(), b.str().view());
  }
  return std::weak_ordering::equivalent;
}

std::weak_ordering compare_element_property(const ElementProperty& a, const ElementProperty& b) {
  int pa = kind_place(a.kind()), pb = kind_place(b.kind());
  if (pa != pb) return from_int(pa < pb ? -1 : 1);
  switch (a.kind()) {
    case PropertyKind::Null: return std::weak_ordering::equivalent;
    case PropertyKind::Boolean:
      // False counts as 0 and true as 1, so false comes first.
      return from_int(static_cast<int>(a.boolean_value()) - static_cast<int>(b.boolean_value()));
    case PropertyKind::Number: return compare_numbers(a.number(), b.number());
    case PropertyKind::String:
    case PropertyKind::Compressed:
      // Two plain strings skip the decoding path; a pair with at least one compressed side goes
      // through compare_text.
      if (a.is_string() && b.is_string()) return bytes_order(a.str().view(), b.str().view());
      return compare_text(a, b);
    case PropertyKind::Uuid: {
      auto c = a.uuid_value() <=> b.uuid_value();
      return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    case PropertyKind::Array: {
      // Held until the case returns, so the count covers all recursion into the elements. Scalars
      // take no guard.
      depth::WalkGuard guard;
      const auto& x = a.items();
      const auto& y = b.items();
      std::size_t n = x.size() < y.size() ? x.size() : y.size();
      for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_element_property(x[i], y[i]); c != 0) return c;
      return from_int(x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0);
    }
    case PropertyKind::PropertyMap: {
      depth::WalkGuard guard;
      return compare_map_entries(a.map(), b.map());
    }
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      depth::WalkGuard guard;
      // The ids decide first when both references have one. Equal ids do not end the comparison:
      // the entries are compared next, so two references with the same id but different contents
      // are not equivalent. If either id is absent, the entries alone decide.
      const ElementProperty* ia = a.map().get("id");
      const ElementProperty* ib = b.map().get("id");
      if (ia && ib) {
        if (auto c = compare_element_property(*ia, *ib); c != 0) return c;
      }
      return compare_map_entries(a.map(), b.map());
    }
    case PropertyKind::ValueMap: {
      depth::WalkGuard guard;
      const auto& x = a.vmap();
      const auto& y = b.vmap();
      std::size_t n = x.size() < y.size() ? x.size() : y.size();
      for (std::size_t i = 0; i < n; ++i) {
        // Keys here are property values themselves, so they are compared by the same recursive
        // order and may be containers too.
        if (auto c = compare_element_property(x.at(i).key, y.at(i).key); c != 0) return c;
        if (auto c = compare_element_property(x.at(i).value, y.at(i).value); c != 0) return c;
      }
      return from_int(x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0);
    }
  }
  return std::weak_ordering::equivalent;
}

}  // namespace marrowvine::value
