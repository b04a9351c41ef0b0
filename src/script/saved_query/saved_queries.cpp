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
#include "script/access.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/eval/scope.hpp"
#include "script/tokens/map.hpp"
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

constexpr std::size_t kMaxQueryDepth = 16;
constexpr std::size_t kMaxMetaBytes = 65536;
constexpr std::size_t kMaxDialectBytes = 64;

constexpr std::string_view kTypeNames[] = {"integer", "number", "string", "boolean",
                                           "array",   "object", "null",   "uuid"};

std::string length_reason(std::size_t len, std::size_t max) {
    return fmt::format("it is {} bytes long, at most {} are allowed", len, max);
}

// Names a query or parameter may take: the catalog's identifier rule.
std::optional<std::string> identifier_problem(std::string_view name) { return graph::definition::identifier_problem(name); }

std::string_view trim_unicode(std::string_view s) { return graph::definition::trim_space(s); }

std::optional<std::string> folder_problem(std::string_view folder) { return graph::definition::folder_problem(folder); }

bool is_script_global(std::string_view name) {
    for (std::string_view g : eval::kReservedParams)
        if (g == name) return true;
    return false;
}

std::optional<std::string> text_of(const ElementProperty& v) {
    if (!v.is_text()) return std::nullopt;
    auto t = v.text();
    return t ? std::optional<std::string>(t->str()) : std::nullopt;
}

// The declared type of a schema document: the "type" text, "uuid" for a string of format uuid.
std::string declared_type(const ElementProperty& schema) {
    const PropertyMap* m = schema.map_if();
    if (!m) return "any";
    const ElementProperty* type = m->get("type");
    std::string t = type ? text_of(*type).value_or("any") : "any";
    if (t == "string") {
        if (const ElementProperty* f = m->get("format"); f && text_of(*f) == "uuid") return "uuid";
    }
    return t;
}

// The type name shown to a script for a declared type.
std::string display_type(std::string_view t) {
    if (t == "integer") return "int64";
    if (t == "number") return "float64";
    return std::string(t);
}

std::string value_type_name(const ElementProperty& v) {
    if (v.is_null()) return "null";
    if (v.is_bool()) return "boolean";
    if (v.is_number()) return v.number().is_int() ? "int64" : "float64";
    if (v.is_text()) return "string";
    if (v.is_uuid()) return "uuid";
    if (v.is_array()) return "array";
    if (v.is_map_like() || v.is_value_map()) return "object";
    return "value";
}

ElementProperty schema_of_type_name(std::string_view t) {
    PropertyMap m;
    if (t == "uuid") {
        m.insert(value::SmallString("type"), ElementProperty::string("string"));
        m.insert(value::SmallString("format"), ElementProperty::string("uuid"));
    } else {
        m.insert(value::SmallString("type"), ElementProperty::string(t));
    }
    return ElementProperty::property_map(std::move(m));
}

// Brings a value into the declared type where that loses nothing: an integer where a number is declared.
std::optional<ElementProperty> coerce(std::string_view type, ElementProperty v) {
    if (type == "any") return v;
    if (type == "integer") return v.is_number() && v.number().is_int() ? std::optional(std::move(v)) : std::nullopt;
    if (type == "number") {
        if (!v.is_number()) return std::nullopt;
        if (v.number().is_int()) return ElementProperty::floating(static_cast<double>(v.number().as_int()));
        return v;
    }
    if (type == "string") return v.is_text() ? std::optional(std::move(v)) : std::nullopt;
    if (type == "uuid") return v.is_uuid() ? std::optional(std::move(v)) : std::nullopt;
    if (type == "boolean") return v.is_bool() ? std::optional(std::move(v)) : std::nullopt;
    if (type == "array") return v.is_array() ? std::optional(std::move(v)) : std::nullopt;
    if (type == "object") return v.is_map_like() ? std::optional(std::move(v)) : std::nullopt;
    if (type == "null") return v.is_null() ? std::optional(std::move(v)) : std::nullopt;
    return std::nullopt;
}

bool known_type(std::string_view t) {
    return std::find(std::begin(kTypeNames), std::end(kTypeNames), t) != std::end(kTypeNames) || t == "any";
}

}  // namespace

const QueryParam* QueryDefinition::param(std::string_view name) const {
    for (const auto& [n, p] : params)
        if (n == name) return &p;
    return nullptr;
}

std::expected<QueryParam, std::string> parse_param(const ElementProperty& document) {
    if (auto name = text_of(document)) {
        if (!known_type(*name) || *name == "any")
            return std::unexpected(fmt::format(
                "'{}' is not a type name (integer, number, string, boolean, array, object, null, uuid)", *name));
        return QueryParam{schema_of_type_name(*name), std::nullopt};
    }
    const PropertyMap* m = document.map_if();
    if (!m) return std::unexpected(R"(a parameter is an object {"schema": .., "default": ..} or a type name)");
    const ElementProperty* schema = m->get("schema");
    if (!schema) return std::unexpected("'schema' is missing");
    for (const auto& e : *m) {
        if (e.key.view() != "schema" && e.key.view() != "default")
            return std::unexpected(fmt::format(
                R"(unknown key '{}' (a parameter has "schema" and "default"; a description belongs into the schema))",
                e.key.view()));
    }
    // A type name stands for its schema document here too.
    ElementProperty schema_doc = text_of(*schema) ? schema_of_type_name(*text_of(*schema)) : *schema;
    const PropertyMap* sm = schema_doc.map_if();
    if (!sm) return std::unexpected("invalid schema: a schema is an object with a \"type\"");
    if (const ElementProperty* t = sm->get("type")) {
        auto tn = text_of(*t);
        if (!tn || !known_type(*tn) || *tn == "uuid" || *tn == "any")
            return std::unexpected(
                "invalid schema at /type: the type is one of integer, number, string, boolean, array, object, null");
    }
    // Constraints beyond the type are not checked on arguments yet; refusing them keeps a declared
    // bound from being silently ignored.
    for (const auto& e : *sm) {
        const std::string_view k = e.key.view();
        if (k != "type" && k != "format" && k != "description" && k != "title")
            return std::unexpected(fmt::format(
                "invalid schema at /{}: a parameter schema holds only \"type\" (with \"format\": \"uuid\" for a "
                "string), \"description\" and \"title\" in this version",
                k));
    }
    if (const ElementProperty* f = sm->get("format")) {
        if (text_of(*f) != "uuid" || declared_type(schema_doc) != "uuid")
            return std::unexpected("invalid schema at /format: only a string of format \"uuid\" is supported");
    }
    QueryParam p{std::move(schema_doc), std::nullopt};
    if (const ElementProperty* d = m->get("default")) {
        auto coerced = coerce(declared_type(p.schema), *d);
        p.default_value = coerced ? std::move(*coerced) : *d;
    }
    return p;
}

std::expected<ElementProperty, std::string> check_value(std::string_view query, std::string_view parameter,
                                                       const QueryParam& param, ElementProperty value) {
    const std::string type = declared_type(param.schema);
    const std::string actual = value_type_name(value);
    auto coerced = coerce(type, std::move(value));
    if (!coerced)
        return std::unexpected(fmt::format("Cannot store the value of '{}' on query '{}' as {}: a {} is not a {}",
                                           parameter, query, display_type(type), actual, display_type(type)));
    return std::move(*coerced);
}

std::string declared_type_name(const QueryParam& param) { return display_type(declared_type(param.schema)); }

std::optional<DefinitionError> validate(std::string_view name, const QueryDefinition& d) {
    using namespace error::catalog_limits;
    const std::string n(name);
    if (auto p = identifier_problem(name)) return DefinitionError(DefinitionError::InvalidName{"query", n, *p});
    if (d.folder)
        if (auto p = folder_problem(*d.folder)) return DefinitionError(DefinitionError::InvalidFolder{n, *d.folder, *p});
    if (d.description && d.description->size() > kMaxDescriptionBytes)
        return DefinitionError(
            DefinitionError::InvalidField{n, "description", length_reason(d.description->size(), kMaxDescriptionBytes)});
    if (d.dialect.empty()) return DefinitionError(DefinitionError::InvalidField{n, "dialect", "it is empty"});
    if (d.dialect.size() > kMaxDialectBytes)
        return DefinitionError(
            DefinitionError::InvalidField{n, "dialect", length_reason(d.dialect.size(), kMaxDialectBytes)});
    if (trim_unicode(d.source).empty())
        return DefinitionError(DefinitionError::InvalidField{n, "source", "it is empty"});
    if (d.source.size() > kMaxSourceBytes)
        return DefinitionError(
            DefinitionError::InvalidField{n, "source", length_reason(d.source.size(), kMaxSourceBytes)});
    if (d.meta && d.meta->size() > kMaxMetaBytes)
        return DefinitionError(DefinitionError::InvalidField{n, "meta", length_reason(d.meta->size(), kMaxMetaBytes)});
    if (d.params.size() > kMaxParameters)
        return DefinitionError(DefinitionError::InvalidParameter{
            d.params[kMaxParameters].first, fmt::format("a saved query has at most {} parameters", kMaxParameters)});
    for (std::size_t i = 0; i < d.params.size(); ++i) {
        const auto& [pname, param] = d.params[i];
        auto refuse = [&](std::string reason) {
            return DefinitionError(DefinitionError::InvalidParameter{pname, std::move(reason)});
        };
        if (auto p = identifier_problem(pname)) return refuse("the name is invalid: " + *p);
        if (is_script_global(pname))
            return refuse("the name is a global of the DSL (g, __, P, T, ...), which a parameter may not shadow");
        for (std::size_t j = 0; j < i; ++j)
            if (d.params[j].first == pname) return refuse("the name is declared twice");
        if (param.default_value) {
            auto checked = check_value(name, pname, param, *param.default_value);
            if (!checked) return refuse("the default does not satisfy the schema: " + checked.error());
        }
    }
    return std::nullopt;
}

ElementProperty to_document(std::string_view name, const QueryDefinition& d) {
    PropertyMap m;
    auto put = [&](std::string_view key, ElementProperty v) { m.insert(value::SmallString(key), std::move(v)); };
    put("kind", ElementProperty::string("query"));
    put("name", ElementProperty::string(name));
    if (d.folder) put("folder", ElementProperty::string(*d.folder));
    if (d.description) put("description", ElementProperty::string(*d.description));
    put("dialect", ElementProperty::string(d.dialect));
    put("source", ElementProperty::string(d.source));
    PropertyMap params;
    for (const auto& [pname, p] : d.params) {
        PropertyMap doc;
        doc.insert(value::SmallString("schema"), p.schema);
        if (p.default_value) doc.insert(value::SmallString("default"), *p.default_value);
        params.insert(value::SmallString(pname), ElementProperty::property_map(std::move(doc)));
    }
    put("params", ElementProperty::property_map(std::move(params)));
    if (d.meta) put("meta", ElementProperty::string(*d.meta));
    return ElementProperty::property_map(std::move(m));
}

std::optional<QueryDefinition> from_document(const ElementProperty& document) {
    const PropertyMap* m = document.map_if();
    if (!m) return std::nullopt;
    QueryDefinition d;
    const ElementProperty* source = m->get("source");
    if (!source || !text_of(*source)) return std::nullopt;
    d.source = *text_of(*source);
    d.dialect = std::string(error::kSavedQueryDialect);
    for (auto [key, field] : {std::pair{"folder", &d.folder}, std::pair{"description", &d.description}}) {
        if (const ElementProperty* v = m->get(key)) {
            auto t = text_of(*v);
            if (!t) return std::nullopt;
            if (!t->empty()) *field = std::move(*t);
        }
    }
    if (const ElementProperty* v = m->get("dialect")) {
        auto t = text_of(*v);
        if (!t) return std::nullopt;
        d.dialect = std::move(*t);
    }
    if (const ElementProperty* v = m->get("meta")) {
        auto t = text_of(*v);
        if (!t) return std::nullopt;
        d.meta = std::move(*t);
    }
    if (const ElementProperty* v = m->get("params")) {
        const PropertyMap* pm = v->map_if();
        if (!pm) return std::nullopt;
        for (const auto& e : *pm) {
            const PropertyMap* doc = e.value.map_if();
            if (!doc || !doc->get("schema")) return std::nullopt;
            QueryParam p{*doc->get("schema"), std::nullopt};
            if (const ElementProperty* def = doc->get("default")) p.default_value = *def;
            d.params.emplace_back(e.key.str(), std::move(p));
        }
    }
    return d;
}

}  // namespace marrowvine::script::saved_query
