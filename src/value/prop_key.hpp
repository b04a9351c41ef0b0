// PropKey (a property name or a shared JSON path), PropKeys (all / one / many, into_names) and
// ArgStrings (absent / one / many string arguments).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "value/json_path/json_path.hpp"
#include "value/small_string.hpp"

namespace marrowvine::value {

class PropKey {
 public:
  static PropKey name(SmallString n) { return PropKey(std::move(n)); }
  static PropKey path(json_path::JsonPath p) { return PropKey(std::move(p)); }

  bool is_name() const noexcept { return std::holds_alternative<SmallString>(v_); }
  bool is_path() const noexcept { return !is_name(); }
  const SmallString& as_name() const { return std::get<SmallString>(v_); }
  const json_path::JsonPath& as_path() const { return std::get<json_path::JsonPath>(v_); }

  friend bool operator==(const PropKey& a, const PropKey& b) { return a.v_ == b.v_; }

 private:
  explicit PropKey(SmallString n) : v_(std::move(n)) {}
  explicit PropKey(json_path::JsonPath p) : v_(std::move(p)) {}
  std::variant<SmallString, json_path::JsonPath> v_;  // a copied path shares its segments
};

class PropKeys {
 public:
  struct All {};
  using Names = std::vector<std::string>;
  using Keys = std::vector<PropKey>;
  // The outcome of into_names: all, plain names, or the keys back unchanged.
  using IntoNames = std::variant<All, Names, Keys>;

  static PropKeys all() { return PropKeys(All{}); }
  static PropKeys one(PropKey k) { return PropKeys(std::move(k)); }
  static PropKeys many(std::vector<PropKey> keys) { return PropKeys(std::move(keys)); }

  const std::variant<All, PropKey, std::vector<PropKey>>& variant() const noexcept { return v_; }

  IntoNames into_names() &&;

 private:
  template <class T>
  explicit PropKeys(T v) : v_(std::move(v)) {}
  std::variant<All, PropKey, std::vector<PropKey>> v_;
};

class ArgStrings {
 public:
  struct Absent {};

  static ArgStrings absent() { return ArgStrings(Absent{}); }
  static ArgStrings from(std::string_view text) { return ArgStrings(std::string(text)); }
  static ArgStrings from(const SmallString& text) { return ArgStrings(text.str()); }
  static ArgStrings from(std::vector<SmallString>&& list);
  static ArgStrings from(const std::vector<SmallString>& list);

  // Absent: none; one: a one-element list; many: its list (possibly empty).
  std::optional<std::vector<std::string>> to_list() const;

 private:
  template <class T>
  explicit ArgStrings(T v) : v_(std::move(v)) {}
  std::variant<Absent, std::string, std::vector<std::string>> v_;
};

}  // namespace marrowvine::value
