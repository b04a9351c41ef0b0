// The catalog of named definitions as the store holds it.
//
// A definition is kept as its kind, its name and its document; the documents'
// own fields, their validation and the saved-query, index and compression
// semantics come with the definitions catalog proper. Units of work, change sets
// and replay only store, compare, copy and remove whole definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/element_property.hpp"

namespace marrowvine::graph::definition {

// 1 query, 2 property_index, 3 compression.
enum class DefinitionKind : std::uint8_t { Query = 1, PropertyIndex = 2, Compression = 3 };

// "query", "property_index", "compression", or "kind N" for any other number.
std::string display(DefinitionKind kind);

struct Definition {
  DefinitionKind kind = DefinitionKind::Query;
  std::string name;
  value::ElementProperty document;  // the definition's document as a property map
  // Bit 0: every writer must maintain it. Set only by other builds; kept as read.
  std::uint8_t flags = 0;
  // The stored bytes of a kind this build does not interpret, written back unchanged.
  std::optional<std::string> opaque = std::nullopt;

  // The definition's document value.
  value::ElementProperty to_value() const { return document; }
  friend bool operator==(const Definition& a, const Definition& b) {
    return a.kind == b.kind && a.name == b.name && a.document == b.document && a.flags == b.flags &&
           a.opaque == b.opaque;
  }
};

class Catalog {
 public:
  std::size_t count() const noexcept { return entries_.size(); }
  const Definition* get(DefinitionKind kind, std::string_view name) const;
  // Stores the definition, replacing and returning one of the same kind and name.
  std::optional<Definition> insert(Definition definition);
  std::optional<Definition> remove(DefinitionKind kind, std::string_view name);
  // Copies of the stored definitions, of one kind when given, in storing order.
  std::vector<Definition> all(std::optional<DefinitionKind> kind = std::nullopt) const;

 private:
  std::vector<Definition> entries_;
};

}  // namespace marrowvine::graph::definition
