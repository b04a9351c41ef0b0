#include "script/dynamic/id_args.hpp"

#include <algorithm>

#include "lang/map.hpp"
#include "lang/split_text.hpp"
#include "script/eval_access.hpp"
#include "script/builder/step.hpp"
#include "script/cells.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/dynamic/traversal_args.hpp"
#include "script/registry.hpp"
#include "script/tokens/cardinality.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::script::dynamic {

namespace {

// Appends one id to a list of either text kind.
void put(std::vector<value::SmallString>& ids, std::string_view id) { ids.emplace_back(id); }
void put(std::vector<value::SmallString>& ids, value::SmallString&& id) { ids.push_back(std::move(id)); }

// The id of a map (an element's): its `id` entry as text, when that is no list or map.
Converted<value::SmallString> map_id(std::string_view step, const lang::ScriptValue& map) {
    auto it = map.as_map().find(std::string("id"));
    if (it != map.as_map().end()) {
        lang::ValueKind k = readable_kind(it->second);
        if (k != lang::ValueKind::Array && k != lang::ValueKind::Map) return dynamic_to_compact_string(it->second);
    }
    return std::unexpected(argument_mismatch(std::string(step),
                                             "ids (strings, numbers, UUIDs), elements or lists of them",
                                             "a map without an `id` key"));
}

// Appends the ids of one value; lists nest as deep as `remaining` allows.
template <class Ids>
std::optional<lang::ScriptEvalError> collect(std::string_view step, const lang::ScriptValue& value, Ids& ids,
                                             uint64_t remaining, uint64_t bound) {
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) {
        put(ids, r->as_string());
        return std::nullopt;
    }
    if (r && r->is_array()) {
        if (remaining == 0) return value_too_deep_error(bound);
        // Room for the whole list at once, growing geometrically as nested lists add theirs.
        if (const size_t need = ids.size() + r->as_array().size(); need > ids.capacity())
            ids.reserve(std::max(need, 2 * ids.capacity()));
        for (const auto& item : r->as_array()) {
            // A plain text, the common item (a split list of ids), is put without the call.
            if (item.is_string()) {
                put(ids, item.as_string());
                continue;
            }
            if (auto e = collect(step, item, ids, remaining - 1, bound)) return e;
        }
        return std::nullopt;
    }
    if (r && r->is_map()) {
        auto id = map_id(step, *r);
        if (!id) return std::move(id.error());
        put(ids, std::move(*id));
        return std::nullopt;
    }
    put(ids, dynamic_to_compact_string(value));
    return std::nullopt;
}

template <class Ids>
Converted<Ids> collect_all(std::string_view step, std::span<const lang::ScriptValue> args, uint64_t bound) {
    Ids ids;
    ids.reserve(args.size());
    // A list in a later position is expanded like the first one.
    for (const auto& a : args)
        if (auto e = collect(step, a, ids, bound, bound)) return std::unexpected(std::move(*e));
    return ids;
}

// A start step's ids as they are gathered: views of texts the list's owner holds, and the
// texts made for other values, each put in its place in the views once the list is whole.
struct IdViews {
    std::vector<std::string_view> views;
    std::vector<std::string> made;
    std::vector<std::pair<std::size_t, std::size_t>> made_at;
    bool viewed = false;

    void view(std::string_view text) {
        views.push_back(text);
        viewed = true;
    }
    void own(std::string_view text) {
        made_at.emplace_back(views.size(), made.size());
        views.emplace_back();
        made.emplace_back(text);
    }
};

// The pieces of a split text, as views appended to `views`.
void add_split_views(std::vector<std::string_view>& views, const lang::SplitText& split) {
    if (const size_t need = views.size() + split.pieces; need > views.capacity())
        views.reserve(std::max(need, 2 * views.capacity()));
    lang::split_views(split.text, split.sep, views);
}

// collect() into views. `held` says the value is one the owner holds (not read through a cell,
// whose content a later assignment may replace): only then are its texts viewed in place.
std::optional<lang::ScriptEvalError> collect_views(std::string_view step, const lang::ScriptValue& value, IdViews& ids,
                                                   uint64_t remaining, uint64_t bound, bool held) {
    const lang::ScriptValue* r = readable(value);
    held = held && r == &value;
    if (r && r->is_string()) {
        held ? ids.view(r->as_string()) : ids.own(r->as_string());
        return std::nullopt;
    }
    if (r && r->is_array()) {
        if (remaining == 0) return value_too_deep_error(bound);
        if (held) {
            // A split text whose pieces are not made: their texts are read from it, none made.
            if (const auto split = lang::split_text_of(*r)) {
                add_split_views(ids.views, *split);
                ids.viewed = true;
                return std::nullopt;
            }
        }
        const auto& items = r->as_array();
        if (const size_t need = ids.views.size() + items.size(); need > ids.views.capacity())
            ids.views.reserve(std::max(need, 2 * ids.views.capacity()));
        for (const auto& item : items) {
            // A plain text, the common item (a split list of ids), is put without the call.
            if (item.is_string()) {
                held ? ids.view(item.as_string()) : ids.own(item.as_string());
                continue;
            }
            if (auto e = collect_views(step, item, ids, remaining - 1, bound, held)) return e;
        }
        return std::nullopt;
    }
    if (r && r->is_map()) {
        auto id = map_id(step, *r);
        if (!id) return std::move(id.error());
        ids.own(id->view());
        return std::nullopt;
    }
    ids.own(dynamic_to_compact_string(value).view());
    return std::nullopt;
}

// The ids of `args`, values `owner` holds, as collect_all() reads them.
Converted<traversal::IdList> id_views_of(std::string_view step, std::span<const lang::ScriptValue> args,
                                         std::shared_ptr<const void> owner, uint64_t bound) {
    IdViews ids;
    ids.views.reserve(args.size());
    for (const auto& a : args) {
        // A plain text (each item of a split list of ids) is put without the call.
        if (a.is_string()) {
            ids.view(a.as_string());
            continue;
        }
        if (auto e = collect_views(step, a, ids, bound, bound, true)) return std::unexpected(std::move(*e));
    }
    if (!ids.viewed) owner = nullptr;
    return traversal::IdList(std::move(ids.views), std::move(ids.made), ids.made_at, std::move(owner));
}

}  // namespace

Converted<std::vector<value::SmallString>> ids_from_dynamic(std::string_view step, std::span<const lang::ScriptValue> args,
                                                           uint64_t bound) {
    return collect_all<std::vector<value::SmallString>>(step, args, bound);
}

Converted<std::vector<value::SmallString>> ids_from_dynamic(std::string_view step, std::vector<lang::ScriptValue> args,
                                                           uint64_t bound) {
    return ids_from_dynamic(step, std::span<const lang::ScriptValue>(args), bound);
}

Converted<traversal::IdList> id_list_from_dynamic(std::string_view step, std::span<const lang::ScriptValue> args,
                                                  uint64_t bound) {
    // The values the arguments read as (a cell's content as it is now), held by the list.
    auto held = std::make_shared<std::vector<lang::ScriptValue>>();
    held->reserve(args.size());
    for (const auto& a : args) {
        const lang::ScriptValue* r = readable(a);
        held->push_back(r ? *r : a);
    }
    const std::span<const lang::ScriptValue> values(*held);
    return id_views_of(step, values, std::move(held), bound);
}

Converted<traversal::IdList> id_list_from_items(std::string_view step, const lang::ScriptValue& list, uint64_t bound) {
    auto held = std::make_shared<const lang::ScriptValue>(list);
    if (const auto split = lang::split_text_of(*held)) {
        // The pieces of a split text whose pieces are not made, read from the text.
        std::vector<std::string_view> views;
        add_split_views(views, *split);
        return traversal::IdList(std::move(views), {}, {}, std::move(held));
    }
    return id_views_of(step, held->as_array(), held, bound);
}

Converted<std::vector<value::ElementProperty>> value_args(lang::ScriptCallContext& ctx,
                                                          std::vector<lang::ScriptValue> args) {
    const uint64_t bound = access::value_depth_of(ctx);
    std::vector<value::ElementProperty> out;
    out.reserve(args.size());
    for (auto& a : args) {
        auto v = convert_bounded(std::move(a), bound);
        if (!v) return std::unexpected(value_too_deep_error(bound));
        out.push_back(std::move(*v));
    }
    return out;
}

value::PropKey dynamic_to_prop_key(lang::ScriptValue value) {
    if (const auto* p = readable_as<value::json_path::JsonPath>(value)) return value::PropKey::path(*p);
    return value::PropKey::name(dynamic_to_compact_string(std::move(value)));
}

std::vector<value::PropKey> vec_dynamic_to_prop_key(std::vector<lang::ScriptValue> values) {
    std::vector<value::PropKey> out;
    out.reserve(values.size());
    for (auto& v : values) out.push_back(dynamic_to_prop_key(std::move(v)));
    return out;
}

Converted<value::PropKey> property_write_key(lang::ScriptValue value) {
    if (const auto* p = readable_as<value::json_path::JsonPath>(value)) return value::PropKey::path(*p);
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) return value::PropKey::name(value::SmallString(r->as_string()));
    if (value.try_cast<source::ScriptGraphTraversalSource>())
        return std::unexpected(lang::ScriptEvalError::function_not_found("property (GraphTraversalSource, ..)"));
    // A cell that holds no string is named as the cell itself.
    std::string found = value.is_shared() ? registry::display_type_name(value.type_name())
                                          : registry::found_type_text(value);
    return std::unexpected(argument_mismatch("property", "a property name string or a jpath(..)", std::move(found)));
}

Converted<std::vector<PropertyEntry>> property_entries_of(lang::ScriptObjectMap map, uint64_t bound) {
    std::vector<PropertyEntry> entries;
    for (const auto& [key, item] : map.entries()) {
        if (entries.empty()) entries.reserve(4);
        PropertyEntry entry;
        entry.key = value::SmallString(key);
        lang::ScriptValue held = item;
        if (const auto* cv = readable_as<tokens::cardinality::CardinalityValue>(item)) {
            entry.cardinality = cv->cardinality;
            held = cv->value;
        }
        auto converted = convert_bounded(std::move(held), bound);
        if (!converted) return std::unexpected(value_too_deep_error(bound));
        entry.value = std::move(*converted);
        entries.push_back(std::move(entry));
    }
    return entries;
}

Converted<source::ScriptMergeArg> script_merge_arg(lang::ScriptValue value, uint64_t bound) {
    using source::ScriptMergeArg;
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_unit()) return ScriptMergeArg{ScriptMergeArg::Entries{}};
    if (r && r->is_map()) {
        auto entries = property_entries_of(r->to_map_handle(), bound);
        if (!entries) return std::unexpected(std::move(entries.error()));
        return ScriptMergeArg{ScriptMergeArg::Entries{std::move(*entries)}};
    }
    if (readable_as<source::ScriptGraphTraversalSource>(value)) {
        auto t = try_dynamic_to_gts(std::move(value));
        if (!t) return std::unexpected(std::move(t.error()));
        return ScriptMergeArg{ScriptMergeArg::Traversal{std::move(*t)}};
    }
    auto converted = convert_bounded(std::move(value), bound);
    if (!converted) return std::unexpected(value_too_deep_error(bound));
    return ScriptMergeArg{ScriptMergeArg::Value{std::move(*converted)}};
}

}  // namespace marrowvine::script::dynamic
