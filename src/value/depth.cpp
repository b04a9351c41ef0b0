/*
 * Bounds nesting in two ways: WalkGuard counts the guards alive on the current thread and throws
 * past the limit, while property_exceeds_depth measures a value without recursion.
 */
#include "value/depth.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/internal_fault.hpp"
#include "value/element_property.hpp"

namespace marrowvine::value::depth {

namespace {
thread_local std::size_t t_walk_depth = 0;
}

WalkGuard::WalkGuard() {
  if (++t_walk_depth > kWalkLimit) {
    // A constructor that throws gets no destructor call, so the increment is undone here;
    // otherwise the thread's count would stay too high.
    --t_walk_depth;
    throw InternalFault("a value nests deeper than " + std::to_string(kWalkLimit) + " levels");
  }
}

WalkGuard::~WalkGuard() { --t_walk_depth; }

std::size_t WalkGuard::current() noexcept { return t_walk_depth; }

bool property_exceeds_depth(const ElementProperty& value, std::size_t limit) {
  if (!value.is_container()) return false;
  std::vector<std::pair<const ElementProperty*, std::size_t>> stack;
  stack.emplace_back(&value, 1);
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    // Stops at the first container past the limit: with limit 2, an array inside an array inside
    // an array is reached at level 3 and gives true.
    if (d > limit) return true;
    stack.pop_back();
    if (v->is_map_like()) {
      for (const auto& e : v->map())
        if (e.value.is_container()) stack.emplace_back(&e.value, d + 1);
    } else if (v->is_array()) {
      for (const auto& e : v->items())
        if (e.is_container()) stack.emplace_back(&e, d + 1);
    } else if (v->is_value_map()) {
      for (const auto& e : v->vmap()) {
        // Keys of a value map can be containers and add depth just as values do.
        if (e.key.is_container()) stack.emplace_back(&e.key, d + 1);
        if (e.value.is_container()) stack.emplace_back(&e.value, d + 1);
      }
    }
  }
  return false;
}

}  // namespace marrowvine::value::depth
