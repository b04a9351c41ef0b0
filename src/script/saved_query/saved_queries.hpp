// Saved queries (define, call, read, list, organise) and the graph
// administration methods statistics, memory_usage and mark, as methods of the
// script traversal value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <expected>

#include "error/schema_error.hpp"
#include "graph/definition/query.hpp"
#include "script/registry.hpp"
#include "script/traversal_value.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::saved_query {

// One declared parameter: its schema, an optional default and the keys of a stored parameter
// document this build does not know.
using QueryParam = graph::definition::QueryParam;

// The body of a saved query as the catalog keeps it in its document.
struct QueryDefinition {
    std::string dialect;
    std::string source;
    std::vector<std::pair<std::string, QueryParam>> params;
    std::optional<std::string> folder;
    std::optional<std::string> description;
    std::optional<std::string> meta;
    // Payload keys this build does not know, kept as read and written back.
    value::PropertyMap extra;
};

// A parameter declaration written by a script (a type name, or a map with "schema" and
// "default" and no other key), or the refusal naming the parameter.
std::expected<QueryParam, error::DefinitionError> parse_param(std::string_view name, const value::ElementProperty& document);
// The argument coerced to the parameter's schema and checked against it, or the refusal text.
std::expected<value::ElementProperty, std::string> check_value(std::string_view query, std::string_view parameter,
                                                              const QueryParam& param, value::ElementProperty value);
// The declared type as scripts name it (int64, float64, string, uuid, ...).
std::string declared_type_name(const QueryParam& param);
// The checks before storing: name, folder, description, dialect, source, meta, unknown keys and
// parameters; the first failure.
std::optional<error::DefinitionError> validate(std::string_view name, const QueryDefinition& definition);
// The payload fields of the definition document and back; the envelope keys are the catalog's.
value::ElementProperty to_document(std::string_view name, const QueryDefinition& definition);
std::optional<QueryDefinition> from_document(const value::ElementProperty& document);

void register_all(registry::Registry& reg);
// The compression administration functions.
void register_compression(registry::Registry& reg);

// The traversal value an administration method was called on; an internal fault otherwise
// (the registry only calls these methods with one), naming `what` methods.
source::ScriptGraphTraversalSource& admin_receiver(lang::ScriptValue& v, std::string_view what);
// The graph of a traversal value; "{operation}: no graph associated with this source" otherwise.
std::expected<std::shared_ptr<graph::AnyGraph>, lang::ScriptEvalError> admin_graph(
    const source::ScriptGraphTraversalSource& t, std::string_view operation);
// A graph error raised as the script error it makes.
std::unexpected<lang::ScriptEvalError> admin_graph_fail(error::GraphError e);
// An optional text argument of `operation`: unit or "" give none, a string its text, anything else
// the mismatch expecting `what` as a string.
std::expected<std::optional<std::string>, lang::ScriptEvalError> optional_text(lang::ScriptCallContext& ctx,
                                                                              std::string_view operation,
                                                                              std::string_view what,
                                                                              const lang::ScriptValue& v);

// A count as a script integer, saturated at the largest one.
inline lang::ScriptValue saturated(std::uint64_t n) {
    return lang::ScriptValue::integer(
        static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max())));
}
// The GraphML and GraphSON import and export methods of the traversal value.
void register_file_methods(registry::Registry& reg);

}  // namespace marrowvine::script::saved_query
