// Saved queries: the definition's fields and parameters, and the script
// methods that define, call, read, list, move, describe and drop them; with
// the administration methods statistics, memory_usage and mark.
#include "script/saved_query/saved_queries.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <span>

#include "base/internal_fault.hpp"
#include "error/graph_error.hpp"
#include "error/schema_error.hpp"
#include "error/script_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/definition/payload.hpp"
#include "graph/shared/graph.hpp"
#include "script/eval_access.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/eval/scope.hpp"
#include "script/tokens/script_map.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::script::saved_query {

namespace {

using error::ActionKind;
using error::DefinitionError;
using error::ResourceKind;
using graph::definition::DefinitionKind;
using lang::ScriptCallContext;
using lang::ScriptEvalError;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;
using value::ElementProperty;
using value::PropertyMap;

}  // namespace

// Scripts go through the strict form: the last argument is true, so a key other than the known
// ones is refused. from_document passes false for the same call, because a stored document may
// hold keys that must survive a read and a write.
std::expected<QueryParam, DefinitionError> parse_param(std::string_view name, const ElementProperty& document) {
    return graph::definition::parse_param(name, document, true);
}

// The value is consumed whether or not the check succeeds. On failure only the message of the
// definition error is kept, so callers can put the text in an error of their own kind.
std::expected<ElementProperty, std::string> check_value(std::string_view query, std::string_view parameter,
                                                       const QueryParam& param, ElementProperty value) {
    auto checked = graph::definition::check_value(query, parameter, param, std::move(value));
    if (!checked) return std::unexpected(checked.error().message());
    return std::move(*checked);
}

std::string declared_type_name(const QueryParam& param) { return param.schema.non_null_type_name(); }

// Returns the first problem found, or nullopt when the definition can be stored. The name is
// checked before the document is built, and the duplicate scan runs last.
std::optional<DefinitionError> validate(std::string_view name, const QueryDefinition& d) {
    if (auto p = graph::definition::identifier_problem(name))
        return DefinitionError(DefinitionError::InvalidName{"query", std::string(name), *p});
    // The catalog's checks work on the document form, so the definition is converted first and
    // judged in the shape to_document gives it.
    const ElementProperty document = to_document(name, d);
    if (auto bad = graph::definition::validate_query(name, document.map())) return bad;
    // The document keeps one parameter per name; a name given twice is caught here.
    for (std::size_t i = 0; i < d.params.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (d.params[j].first == d.params[i].first)
                return DefinitionError(DefinitionError::InvalidParameter{d.params[i].first, "the name is declared twice"});
    return std::nullopt;
}

// The name is not written, since it belongs to the envelope. Optional fields that are unset leave
// no key at all, while dialect, source and params are present even when empty.
ElementProperty to_document(std::string_view, const QueryDefinition& d) {
    PropertyMap m;
    auto put = [&](std::string_view key, ElementProperty v) { m.insert(value::SmallString(key), std::move(v)); };
    if (d.folder) put("folder", ElementProperty::string(*d.folder));
    if (d.description) put("description", ElementProperty::string(*d.description));
    put("dialect", ElementProperty::string(d.dialect));
    put("source", ElementProperty::string(d.source));
    PropertyMap params;
    for (const auto& [pname, p] : d.params) params.insert(value::SmallString(pname), p.to_value());
    put("params", ElementProperty::property_map(std::move(params)));
    if (d.meta) put("meta", ElementProperty::string(*d.meta));
    // Unknown keys go in last and only where the key is still free, so a leftover entry cannot
    // replace a field written above.
    for (const auto& e : d.extra)
        if (m.get(e.key.view()) == nullptr) m.insert(e.key, e.value);
    return ElementProperty::property_map(std::move(m));
}

// Reads the payload strictly by shape: a known field of the wrong kind makes the whole result
// nullopt instead of being skipped. A document that gives no source text is refused as well.
std::optional<QueryDefinition> from_document(const ElementProperty& document) {
    const PropertyMap* m = document.map_if();
    if (!m) return std::nullopt;
    QueryDefinition d;
    auto source = graph::definition::field_text(m->get("source"));
    if (!source) return std::nullopt;
    d.source = std::move(*source);
    // The default stands only when the document has no dialect key; a key that is present replaces
    // it further down, even with an empty text.
    d.dialect = std::string(error::kSavedQueryDialect);
    for (auto [key, field] : {std::pair{"folder", &d.folder}, std::pair{"description", &d.description}}) {
        if (const ElementProperty* v = m->get(key)) {
            auto t = graph::definition::field_text(v);
            if (!t) return std::nullopt;
            // An empty folder or description counts as unset, so to_document later leaves the key
            // out. An empty meta gets no such treatment and stays a present, empty text.
            if (!t->empty()) *field = std::move(*t);
        }
    }
    if (const ElementProperty* v = m->get("dialect")) {
        auto t = graph::definition::field_text(v);
        if (!t) return std::nullopt;
        d.dialect = std::move(*t);
    }
    if (const ElementProperty* v = m->get("meta")) {
        auto t = graph::definition::field_text(v);
        if (!t) return std::nullopt;
        d.meta = std::move(*t);
    }
    if (const ElementProperty* v = m->get("params")) {
        const PropertyMap* pm = v->map_if();
        if (!pm) return std::nullopt;
        for (const auto& e : *pm) {
            // A stored parameter document keeps the keys this build does not know.
            auto p = graph::definition::parse_param(e.key.view(), e.value, false);
            if (!p) return std::nullopt;
            d.params.emplace_back(e.key.str(), std::move(*p));
        }
    }
    // Collects what was neither read above nor part of the envelope. A field newly read by this
    // function must be added to this list too; otherwise its old value would also sit in extra and
    // be written back once the field itself is unset.
    for (const auto& e : *m) {
        const std::string_view k = e.key.view();
        if (k != "kind" && k != "name" && k != "flags" && k != "source" && k != "folder" && k != "description" &&
            k != "dialect" && k != "meta" && k != "params")
            d.extra.insert(e.key, e.value);
    }
    return d;
}

}  // namespace marrowvine::script::saved_query
