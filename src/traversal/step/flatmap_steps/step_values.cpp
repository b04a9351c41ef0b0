/*
 * Turns one traverser into the values behind it, choosing the route by the kind of value it holds.
 * Vertices and edges are looked up through the graph reader and come out as property references; a
 * property reference has its stored value read; records and maps give up the values of their
 * fields. The key names and their numbers are fixed at construction in two lists that share an
 * index. A one-key step can also run through process_in_place, which for an element replaces the
 * value inside the traverser and for other kinds falls back on process. Maps, whether held
 * directly or stored under a property, end up in drain_object_values.
 */
#include "traversal/step/flatmap_steps/step_values.hpp"

#include <algorithm>

#include "traversal/physical/column_keys.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step_values {
namespace {

using value::ElementProperty;
using value::PropertyMap;
namespace tv = value::tv;

// The kinds values() reads, for the cast error of every other kind.
const std::vector<std::string_view> kReadable = {"vertex", "edge", "object"};

// Gives an output the path, bulk and sack of its input: a traverser of bulk 3 with two matching
// properties yields two traversers of bulk 3 each.
Traverser like(const Traverser& t, TraverserValue v) { return Traverser(std::move(v), t.path, t.bulk, t.sack); }

}  // namespace

void StepValues::fmt(std::string& out) const {
    out += "values(";
    if (keys_) out += value::literal::script_strings(*keys_);
    out += ')';
}

Status StepValues::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    switch (t.value.kind()) {
        case value::TvKind::Vertex:
        case value::TvKind::Edge: return element_values(ctx, t, out);
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: return reference_values(ctx, t, out);
        case value::TvKind::Record: record_values(t, out); return {};
        case value::TvKind::Object: {
            auto& map = t.value.object_map_mut();
            // The map can be moved from because this call owns the traverser by value; only its
            // path, bulk and sack are still needed.
            drain_object_values(std::move(map), *this, t.path, t.bulk, t.sack, out);
            return {};
        }
        default: return fail(TraverserError::cast_exception(kReadable, t.value));
    }
}

// A key the table does not know keeps kNoKeyId at its own index, so key_ids_ stays parallel to
// keys_. single_text_ is filled for one key only, and element_value depends on it.
StepValues::StepValues(std::optional<std::vector<std::string>> keys) : keys_(std::move(keys)) {
    if (!keys_) return;
    // Reads the member, not the parameter, which was moved from in the initializer.
    key_ids_ = named_key_ids(*keys_);
    if (keys_->size() == 1) single_text_ = value::SmallString(keys_->front());
}

// A number found at construction is reused; without one the table is asked again, as the key may
// have been numbered since.
std::optional<value::ResolvedKey> StepValues::single_key() const {
    if (!keys_ || keys_->size() != 1) return std::nullopt;
    const std::string& key = keys_->front();
    return value::ResolvedKey(key, key_ids_[0] != value::kNoKeyId ? key_ids_[0] : value::key_table::find(key));
}

std::vector<value::ResolvedKey> StepValues::resolved_keys() const {
    if (!keys_) return {};
    return resolve_named_keys(*keys_, key_ids_);
}

std::vector<value::KeyId> named_key_ids(const std::vector<std::string>& keys) {
    std::vector<value::KeyId> ids;
    ids.reserve(keys.size());
    for (const auto& key : keys) ids.push_back(value::key_table::find(key));
    return ids;
}

// `ids` may be shorter than `keys`: with three keys and one id, the last two are looked up by
// text.
std::vector<value::ResolvedKey> resolve_named_keys(const std::vector<std::string>& keys,
                                                   const std::vector<value::KeyId>& ids) {
    std::vector<value::ResolvedKey> out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const value::KeyId id = i < ids.size() ? ids[i] : value::kNoKeyId;
        out.emplace_back(keys[i], id != value::kNoKeyId ? id : value::key_table::find(keys[i]));
    }
    return out;
}

// Needs a step of exactly one key, the condition updates_in_place reports: element_value reads the
// first key without a check, and the fallback keeps only the first output. After false or an error
// on the fallback route `t` has been moved from and its content must not be used.
TResult<bool> StepValues::process_in_place(TraverserContext& ctx, Traverser& t) const {
    const value::TvKind kind = t.value.kind();
    if (kind == value::TvKind::Vertex || kind == value::TvKind::Edge) return element_value(ctx, t);
    std::vector<Traverser> out;
    if (auto s = process(ctx, std::move(t), out); !s) return std::unexpected(std::move(s.error()));
    if (out.empty()) return false;
    t = std::move(out.front());
    return true;
}

// On true the element in `t` has been replaced by the reference, with path, bulk and sack
// untouched; on false `t` is as it was. Only the presence of the key is tested, the stored value
// is not read.
TResult<bool> StepValues::element_value(TraverserContext& ctx, Traverser& t) const {
    const auto* vertex = t.value.as<tv::Vertex>();
    if (vertex && ctx.column_keys) {
        // The key's column says whether the vertex holds the key: its map is not read.
        if (const auto held = ctx.column_keys->holds(*vertex, keys_->front())) {
            // An empty `held` means the columns give no answer, and the map further down decides.
            // A held false is an answer: the vertex lacks the key.
            if (!*held) return false;
            t.value = TraverserValue::vertex_property(single_text_, vertex->handle, true);
            return true;
        }
    }
    const auto& g = ctx.reader();
    const PropertyMap* props = nullptr;
    if (vertex) {
        props = g.vertex_property_map(vertex->handle);
        if (!props) return false;
    } else {
        const auto* edge = t.value.as<tv::Edge>();
        // Absence has two layers here: an empty outer result ends with no output, while a null map
        // inside it is an error.
        const auto map = g.edge_property_map(edge->handle);
        if (!map) return false;
        // An edge that never had a property holds no map at all, unlike one
        // whose properties were all removed.
        if (!*map) return fail(TraverserError::ValueError{error::ValueError::PropertyNotFound{"properties", "edge"}});
        props = *map;
    }
    if (!props->contains(value::ResolvedKey(keys_->front(), key_ids_[0]))) return false;
    // The handle is read while the new value is built, before the assignment replaces the element
    // that `vertex` points into. The pointer must not be used after this statement.
    t.value = vertex ? TraverserValue::vertex_property(single_text_, vertex->handle, true)
                     : TraverserValue::edge_property(single_text_, t.value.as<tv::Edge>()->handle, true);
    return true;
}

Status StepValues::element_values(TraverserContext& ctx, Traverser& t, std::vector<Traverser>& out) const {
    if (keys_ && keys_->size() == 1) {
        // The one output takes the traverser's place: its path and sack are moved, not shared.
        auto kept = element_value(ctx, t);
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (*kept) out.push_back(std::move(t));
        return {};
    }
    const auto& g = ctx.reader();
    const PropertyMap* props = nullptr;
    const auto* vertex = t.value.as<tv::Vertex>();
    const auto* edge = t.value.as<tv::Edge>();
    if (vertex) {
        props = g.vertex_property_map(vertex->handle);
        if (!props) return {};
    } else {
        const auto map = g.edge_property_map(edge->handle);
        if (!map) return {};
        // An edge that never had a property holds no map at all, unlike one
        // whose properties were all removed.
        if (!*map) return fail(TraverserError::ValueError{error::ValueError::PropertyNotFound{"properties", "edge"}});
        props = *map;
    }
    const auto reference = [&](std::string_view key) {
        value::SmallString k(key);
        return vertex ? TraverserValue::vertex_property(std::move(k), vertex->handle, true)
                      : TraverserValue::edge_property(std::move(k), edge->handle, true);
    };
    if (!keys_) {
        for (const auto& entry : *props) out.push_back(like(t, reference(entry.key.view())));
        return {};
    }
    // Outputs follow the order of the names, not of the map, and repeats are kept: keys a, b, a on
    // an element that holds only a give two references to a.
    for (std::size_t i = 0; i < keys_->size(); ++i) {
        const std::string& key = (*keys_)[i];
        if (props->contains(value::ResolvedKey(key, key_ids_[i]))) out.push_back(like(t, reference(key)));
    }
    return {};
}

// A reference holds just an owner and a key, so the property is looked up now. If the owner's map
// or the property is not there, `stored` stays null and the step emits nothing, without an error.
Status StepValues::reference_values(TraverserContext& ctx, Traverser& t, std::vector<Traverser>& out) const {
    const auto& g = ctx.reader();
    const ElementProperty* stored = nullptr;
    if (const auto* p = t.value.as<tv::VertexProperty>()) {
        if (const PropertyMap* props = g.vertex_property_map(p->owner)) stored = props->get(p->key.view());
    } else if (const auto* p = t.value.as<tv::EdgeProperty>()) {
        const auto props = g.edge_property_map(p->owner);
        if (props && *props) stored = (*props)->get(p->key.view());
    }
    std::optional<ElementProperty> value;
    // The resolver moves from its argument, so it gets an object of its own and not the one
    // `stored` points to in the graph's map.
    if (stored) value = stored->to_logical();
    return resolve_nested_property_values(std::move(value), *this, t.path, t.bulk, t.sack, out);
}

void StepValues::record_values(Traverser& t, std::vector<Traverser>& out) const {
    auto& record = *t.value.as<tv::Record>();
    if (!keys_) {
        // Each field is visited once, so its value can be moved out. The keyed loop below has to
        // clone, since a name listed twice reads the same field again.
        for (auto& v : record.values) out.push_back(like(t, std::move(v)));
        return;
    }
    const auto& names = record.keys ? *record.keys : std::vector<value::SmallString>{};
    for (const auto& key : *keys_) {
        // Names and values are paired by position, so the index has to stay inside both lists. The
        // first field with a matching name wins.
        for (std::size_t i = 0; i < names.size() && i < record.values.size(); ++i) {
            if (names[i].view() == key) {
                out.push_back(like(t, record.values[i].clone()));
                break;
            }
        }
    }
}

Status resolve_nested_property_values(std::optional<ElementProperty> value, const StepValues& step, PathRef path,
                                      std::uint64_t bulk, SackRef sack, std::vector<Traverser>& out) {
    if (!value) return {};
    // Taken before the value is moved into the conversion, because the cast error below still
    // needs the type's name.
    std::string type_name = value_type_name(*value);
    TraverserValue converted = TraverserValue::from(std::move(*value));
    if (auto* object = converted.as<tv::Object>()) {
        drain_object_values(std::move(*object->map), step, path, bulk, sack, out);
        return {};
    }
    if (step.keys()) return fail(TraverserError::cast_exception_str({"object"}, std::move(type_name)));
    out.emplace_back(std::move(converted), path, bulk, sack);
    return {};
}

void drain_object_values(value::StreamMap map, const StepValues& step, PathRef path, std::uint64_t bulk,
                         SackRef sack, std::vector<Traverser>& out) {
    if (!step.keys()) {
        auto entries = std::move(map).into_entries();
        for (auto& entry : entries) out.emplace_back(std::move(entry.value), path, bulk, sack);
        return;
    }
    // A found entry counts as taken out of the map, so a name given twice yields it once.
    std::vector<const TraverserValue*> taken;
    for (const auto& key : *step.keys()) {
        TraverserValue* found = map.get_mut(TraverserValue::computed_string(key));
        if (!found || std::find(taken.begin(), taken.end(), found) != taken.end()) continue;
        // The address stands for the entry, which holds only while nothing is inserted into or
        // erased from the map during the loop. For keys a, b, a on a map of a to 1 and b to 2, the
        // outputs are 1 and 2.
        taken.push_back(found);
        out.emplace_back(std::move(*found), path, bulk, sack);
    }
}

GraphStep values_step(value::PropKeys keys) {
    auto names = std::move(keys).into_names();
    if (auto* paths = std::get_if<value::PropKeys::Keys>(&names)) {
        return GraphStep::make<step_values_path::StepValuesKeys>("values",
                                                                 step_values_path::plan_values(std::move(*paths)));
    }
    std::optional<std::vector<std::string>> list;
    // An empty name list becomes no list, which StepValues reads as every property. Passed on as
    // it is, it would select nothing and break the rule that a present list is never empty.
    if (auto* plain = std::get_if<value::PropKeys::Names>(&names); plain && !plain->empty()) list = std::move(*plain);
    return GraphStep::make<StepValues>("values", std::move(list));
}

}  // namespace marrowvine::traversal::step_values
