// GraphML: the streaming reader (one node or edge added as soon as its end tag
// is read) and the two-pass writer, plus the typed-value texts both share.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "error/graph_error.hpp"
#include "error/io_error.hpp"
#include "graph/traversal_graph.hpp"
#include "value/element_property.hpp"

namespace marrowvine::io {

enum class AttrType : std::uint8_t { Bool, String, Float, Double, Int, Long };
enum class KeyDomain : std::uint8_t { Graph, Node, Edge, All };

std::optional<AttrType> attr_type_from_str(std::string_view text);
std::string_view attr_type_name(AttrType t);

// Ticked after every added element; an error ends the import. Empty: no budget.
using BudgetTick = std::function<std::expected<void, error::GraphError>(const graph::TraversalGraph&)>;

// The value of one data or default text under a key's type.
std::expected<value::ElementProperty, error::IOError> parse_attr_value(std::string_view key_id,
                                                                     std::string_view key_name, AttrType type,
                                                                     std::string_view text);

// The GraphML text of a value: none for null.
std::expected<std::optional<std::string>, error::IOError> physical_text(std::string_view name,
                                                                      const value::ElementProperty& value);

// Reads a whole document into `graph`, adding to what it holds. Opens no unit:
// on an error, what was added stays until the caller rolls back.
std::expected<void, error::IOError> graphml_import_outside_units(graph::TraversalGraph& graph, std::istream& in,
                                                                 const BudgetTick& tick);

// Receives the document in pieces; an error text ends the export.
using ByteSink = std::function<std::expected<void, std::string>(std::string_view)>;

// Writes the graph as one document; `beautify` indents by two spaces.
std::expected<void, error::IOError> graphml_export(const graph::TraversalGraph& graph, const ByteSink& sink,
                                                   bool beautify);

}  // namespace marrowvine::io
