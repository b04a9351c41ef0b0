// KindHolder: the tagged union every error class of the system is built on: one alternative per
// error kind, converting from each, with typed access to the alternative it holds.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>
#include <variant>

namespace marrowvine::error {

template <class... Kinds>
class KindHolder {
 public:
  using Kind = std::variant<Kinds...>;

  template <class K>
    requires std::constructible_from<Kind, K&&>
  KindHolder(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: every kind converts

  const Kind& kind() const { return kind_; }
  Kind& kind() { return kind_; }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind_);
  }
  template <class K>
  K* as() {
    return std::get_if<K>(&kind_);
  }
  bool operator==(const KindHolder&) const = default;

 protected:
  Kind kind_;
};

}  // namespace marrowvine::error
