// The catalog of named definitions of one graph: saved queries, property indexes and
// compression definitions, by kind and name.
//
// A definition keeps its payload as a property map. A compression payload is read into its
// typed form on demand; saved-query payloads belong to the script layer, and payloads of
// any other kind are kept exactly as stored.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/schema_error.hpp"
#include "graph/compression/definition.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph::definition {

// 1 query, 2 property_index, 3 compression; any other number is a valid kind too.
enum class DefinitionKind : std::uint8_t { Query = 1, PropertyIndex = 2, Compression = 3 };

// "query", "property_index", "compression", or "kind N" for any other number.
std::string display(DefinitionKind kind);

inline constexpr std::size_t kMaxDefinitions = 10000;
inline constexpr std::size_t kMaxOpaqueNameBytes = 1024;
inline constexpr std::size_t kMaxOpaquePayloadBytes = 16777216;

struct Definition {
  DefinitionKind kind = DefinitionKind::Query;
  std::string name;
  value::ElementProperty document;  // the payload fields as a property map
  // Bit 0: critical, every writer must maintain it. Set only by other builds; kept as read.
  std::uint8_t flags = 0;
  // The stored bytes of a kind this build does not interpret, written back unchanged.
  std::optional<std::string> opaque = std::nullopt;
  // Given by the catalog each time it stores a definition, unique in the process (0: never
  // stored), and no part of its value: what a reader derives from a stored definition holds
  // while the stamp it reads is the same.
  std::uint64_t stamp = 0;

  static Definition compression(std::string_view name, const compression::CompressionDefinition& body);

  // The compression body of a kind-3 definition, read from its payload; the reader's refusal otherwise.
  std::expected<compression::CompressionDefinition, error::DefinitionError> compression_body() const;
  // The first problem of the definition, or none.
  std::optional<error::DefinitionError> validate() const;
  // Sets ("folder" or "description") or, for none or an empty text, clears one text field of a
  // saved query's payload, keeping the field order; false when the body is not a readable saved query.
  bool set_query_text(std::string_view key, std::optional<std::string_view> text);
  // The definition document: "kind", "name", "flags" (when set), then the payload fields.
  value::ElementProperty to_value() const;

  friend bool operator==(const Definition& a, const Definition& b) {
    return a.kind == b.kind && a.name == b.name && a.document == b.document && a.flags == b.flags &&
           a.opaque == b.opaque;
  }
};

class Catalog {
 public:
  Catalog() noexcept;
  Catalog(const Catalog& other);
  Catalog(Catalog&& other) noexcept;
  Catalog& operator=(const Catalog& other);
  Catalog& operator=(Catalog&& other) noexcept;

  // Unique in the process, and another one after every change of what the catalog holds (a
  // store, a removal, a copy or move into or out of it): a reader that saw this value before
  // knows the catalog holds what it held then. Readable without the graph's lock.
  std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }
  std::size_t count() const noexcept { return count_; }
  const Definition* get(DefinitionKind kind, std::string_view name) const;
  // Stores the definition, replacing and returning one of the same kind and name. No checks.
  std::optional<Definition> insert(Definition definition);
  std::optional<Definition> remove(DefinitionKind kind, std::string_view name);
  // Copies of the stored definitions, of one kind when given, in catalog order (kind number,
  // then name bytes).
  std::vector<Definition> all(std::optional<DefinitionKind> kind = std::nullopt) const;
  // Visits every definition in catalog order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [kind, names] : by_kind_)
      for (const auto& [name, d] : names) f(d);
  }

 private:
  // std::string compares bytes as unsigned values, a prefix first.
  std::map<std::uint8_t, std::map<std::string, Definition, std::less<>>> by_kind_;
  std::size_t count_ = 0;
  std::atomic<std::uint64_t> version_;

  void changed() noexcept;
};

}  // namespace marrowvine::graph::definition
