#include "graph/definition/catalog.hpp"

#include <fmt/format.h>

namespace marrowvine::graph::definition {

std::string display(DefinitionKind kind) {
  switch (kind) {
    case DefinitionKind::Query: return "query";
    case DefinitionKind::PropertyIndex: return "property_index";
    case DefinitionKind::Compression: return "compression";
  }
  return fmt::format("kind {}", static_cast<unsigned>(kind));
}

const Definition* Catalog::get(DefinitionKind kind, std::string_view name) const {
  for (const Definition& d : entries_)
    if (d.kind == kind && d.name == name) return &d;
  return nullptr;
}

std::optional<Definition> Catalog::insert(Definition definition) {
  for (Definition& d : entries_) {
    if (d.kind == definition.kind && d.name == definition.name) {
      std::optional<Definition> old(std::move(d));
      d = std::move(definition);
      return old;
    }
  }
  entries_.push_back(std::move(definition));
  return std::nullopt;
}

std::optional<Definition> Catalog::remove(DefinitionKind kind, std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->kind == kind && it->name == name) {
      std::optional<Definition> old(std::move(*it));
      entries_.erase(it);
      return old;
    }
  }
  return std::nullopt;
}

std::vector<Definition> Catalog::all(std::optional<DefinitionKind> kind) const {
  std::vector<Definition> out;
  for (const Definition& d : entries_)
    if (!kind || d.kind == *kind) out.push_back(d);
  return out;
}

}  // namespace marrowvine::graph::definition
