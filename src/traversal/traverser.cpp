/*
 * Reads a traverser's value as text, names its type and keeps one spare result list per thread.
 * Text and type name take the same path: a computed value answers for itself, a vertex or edge
 * property is looked up in the graph through its owner, and other kinds give a cast error or their
 * kind name.
 */
#include "traversal/traverser.hpp"

#include <set>

#include <fmt/format.h>

#include "base/thread_owned.hpp"

namespace marrowvine::traversal {
namespace {

using Text = TraverserValue::Text;

// Plain text is a view into `p`, so `p` must outlive the result; compressed text is unpacked into
// a string the result owns. Other kinds give none.
std::optional<Text> text_of(const value::ElementProperty& p) {
    if (p.is_string()) return Text{p.str().view(), std::nullopt};
    if (p.is_compressed()) {
        auto owned = p.text();
        return Text{{}, owned ? std::move(*owned) : value::SmallString("")};
    }
    return std::nullopt;
}

// The result points into the graph's property map. It is null when the owner is not found, has no
// map or lacks the key, and when `v` is not an element property.
const value::ElementProperty* stored_property(const GraphReader& g, const TraverserValue& v, std::string_view key) {
    const value::PropertyMap* props = nullptr;
    if (const auto* vp = v.as<value::tv::VertexProperty>()) {
        if (auto slot = g.vertex(vp->owner)) props = slot->properties;
    } else if (const auto* ep = v.as<value::tv::EdgeProperty>()) {
        if (auto slot = g.edge(ep->owner)) props = slot->properties;
    }
    return props ? props->get(key) : nullptr;
}

}  // namespace

std::string value_type_name(const value::ElementProperty& v) {
    using value::PropertyKind;
    switch (v.kind()) {
        case PropertyKind::Null: return "null";
        case PropertyKind::Boolean: return "boolean";
        case PropertyKind::Number: return v.number().is_int() ? "int64" : "float64";
        case PropertyKind::String:
        case PropertyKind::Compressed: return "string";
        case PropertyKind::Uuid: return "uuid";
        case PropertyKind::VertexRef: return "vertex";
        case PropertyKind::EdgeRef: return "edge";
        case PropertyKind::PropertyMap:
        case PropertyKind::ValueMap: return "object";
        // Member names are kept once each, in order of first appearance: 1, 2.5, 3 gives
        // array<union<int64|float64>>, while 1, 2 gives array<int64>. An empty array has no member
        // to name and stays plain array. Nested arrays recurse, so [[1]] gives
        // array<array<int64>>.
        case PropertyKind::Array: {
            std::vector<std::string> members;
            for (const auto& item : v.items()) {
                std::string name = value_type_name(item);
                if (std::find(members.begin(), members.end(), name) == members.end()) members.push_back(name);
            }
            if (members.empty()) return "array";
            if (members.size() == 1) return fmt::format("array<{}>", members.front());
            return fmt::format("array<union<{}>>", fmt::join(members, "|"));
        }
    }
    return "null";
}

TResult<std::optional<Text>> Traverser::as_string_ref(const GraphReader& g) const {
    using namespace value::tv;
    if (const auto* c = value.as<Computed>()) return text_of(c->value);
    if (const auto* vp = value.as<VertexProperty>()) {
        const std::string_view key = vp->key.view();
        // id and label are settled before the property map is read, so a stored property under
        // either name is not seen here. A failed id lookup is passed on as an error, but a missing
        // vertex or label gives none.
        if (key == "id") {
            auto id = value::stored_vertex_id(g, vp->owner);
            if (!id) return std::unexpected(std::move(id.error()));
            return Text{*id, std::nullopt};
        }
        if (key == "label") {
            auto slot = g.vertex(vp->owner);
            if (!slot || slot->label_count == 0) return std::optional<Text>();
            return Text{g.vertex_label(vp->owner, 0), std::nullopt};
        }
        if (const auto* p = stored_property(g, value, key)) return text_of(*p);
        return std::optional<Text>();
    }
    if (const auto* ep = value.as<EdgeProperty>()) {
        const std::string_view key = ep->key.view();
        if (key == "id") {
            auto id = value::stored_edge_id(g, ep->owner);
            if (!id) return std::unexpected(std::move(id.error()));
            return Text{*id, std::nullopt};
        }
        if (key == "label") {
            auto slot = g.edge(ep->owner);
            if (!slot || !slot->label) return std::optional<Text>();
            return Text{*slot->label, std::nullopt};
        }
        if (const auto* p = stored_property(g, value, key)) return text_of(*p);
        return std::optional<Text>();
    }
    // The name table is indexed by the kind's number, so its order must follow that of the kinds.
    return fail(TraverserError::cast_exception({"computed", "vertexProperty", "edgeProperty"},
                                               error::kValueKindNames[std::size_t(value.kind())]));
}

TResult<std::optional<std::string>> Traverser::as_string(const GraphReader& g) const {
    auto r = as_string_ref(g);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::optional<std::string>();
    return std::optional<std::string>(std::string((*r)->get()));
}

std::string Traverser::observed_type_name(const GraphReader& g) const {
    using namespace value::tv;
    if (const auto* c = value.as<Computed>()) return value_type_name(c->value);
    const std::optional<std::string_view> key = [&]() -> std::optional<std::string_view> {
        if (const auto* vp = value.as<VertexProperty>()) return vp->key.view();
        if (const auto* ep = value.as<EdgeProperty>()) return ep->key.view();
        return std::nullopt;
    }();
    if (key) {
        // Answered from the key alone: the graph is not asked whether the owner still exists or
        // has a label.
        if (*key == "id" || *key == "label") return "string";
        if (const auto* p = stored_property(g, value, *key)) return value_type_name(*p);
        return "null";
    }
    return std::string(error::kValueKindNames[std::size_t(value.kind())]);
}

namespace {
constinit thread_local std::vector<Traverser>* t_spare_one_traverser_list = nullptr;
}  // namespace

std::vector<Traverser> take_one_traverser_list() {
    std::vector<Traverser>* spare = t_spare_one_traverser_list;
    // Moving out leaves the spare without capacity, which is how give_back_one_traverser_list sees
    // that the place is free.
    return spare != nullptr ? std::move(*spare) : std::vector<Traverser>();
}

void give_back_one_traverser_list(std::vector<Traverser>&& used) {
    // Only a list with room for exactly one is kept, so a long result does not hold its memory in
    // the thread. It is cleared before it is stored, so no old value lives on in it.
    if (used.capacity() != 1) return;
    std::vector<Traverser>& spare = base::thread_owned(t_spare_one_traverser_list);
    if (spare.capacity() != 0) return;
    used.clear();
    spare = std::move(used);
}

std::string Traverser::debug() const {
    return fmt::format("Traverser {{ value: {}, path: {}, bulk: {}, sack: {} }}", value.debug(), path.debug(), bulk,
                       sack.debug());
}

}  // namespace marrowvine::traversal
