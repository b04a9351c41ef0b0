#include "script/eval/checks.hpp"

#include <fmt/format.h>

#include "error/traverser_error.hpp"
#include "lang/map.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/limits.hpp"

namespace marrowvine::script::eval {

using lang::ScriptValue;
using source::ScriptGraphTraversalSource;

namespace {

// Where the first closure under `value` lies, as the text after its label
// ("[3].k"; empty for the value itself); none when it holds none. The text is
// made only on the way back from a closure found: a result of many items is
// walked without a label per item.
std::optional<std::string> closure_place(const ScriptValue& value) {
    const ScriptValue* v = &value;
    if (value.is_shared()) {
        if (value.cell()->borrow < 0) return std::nullopt;
        v = &value.cell()->value;
    }
    if (v->is_fn_ptr()) return std::string();
    if (v->plain_depth() != 0) return std::nullopt;  // a terminal's list of plain values
    if (v->is_array()) {
        const auto& items = v->as_array();
        for (size_t i = 0; i < items.size(); ++i)
            if (auto found = closure_place(items[i])) return fmt::format("[{}]{}", i, *found);
    } else if (v->is_map()) {
        for (const auto& [k, item] : v->as_map())
            if (auto found = closure_place(item)) return fmt::format(".{}{}", k, *found);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> returned_closure(const ScriptValue& value, std::string_view label) {
    auto place = closure_place(value);
    if (!place) return std::nullopt;
    // The value itself keeps the label as given; a place inside it is named from "result".
    if (place->empty()) return std::string(label);
    std::string base = label == "the result" ? std::string("result") : std::string(label);
    return base + *place;
}

std::expected<ScriptValue, lang::ScriptEvalError> materialize_traversals(ScriptValue value, uint64_t max_value_depth) {
    const uint64_t bound = effective_value_depth(max_value_depth);
    if (dynamic::dynamic_exceeds_depth(value, bound)) {
        error::TraverserError e(error::TraverserError::ResourceLimitExceeded{"script.max_value_depth", bound, std::nullopt});
        return std::unexpected(dynamic::script_error(e));
    }
    return materialize_checked(std::move(value));
}

namespace {

// Runs `fn` on the value in place: the value itself, or the content of a cell
// nobody holds; a busy cell is left alone.
template <class Fn>
auto with_writable(ScriptValue& value, Fn&& fn) -> decltype(fn(value)) {
    if (!value.is_shared()) return fn(value);
    lang::CellObj* c = value.cell();
    if (c->borrow != 0) return decltype(fn(value)){};
    c->borrow = -1;
    auto result = fn(c->value);
    c->borrow = 0;
    return result;
}

std::expected<void, lang::ScriptEvalError> materialize_in_place(ScriptValue& v) {
    if (const auto* t = v.try_cast<ScriptGraphTraversalSource>()) {
        auto list = source::to_list(*t);
        if (!list) return std::unexpected(std::move(list.error()));
        v = std::move(*list);
        return {};
    }
    if (v.is_array()) {
        if (v.plain_depth() != 0) return {};  // a terminal's list of plain values holds no traversal
        for (auto& item : v.as_array_mut()) {
            // A number, text or other plain item holds no traversal: long result lists are mostly made of them.
            if (!item.is_heap() || item.is_string()) continue;
            auto r = with_writable(item, [](ScriptValue& x) { return materialize_in_place(x); });
            if (!r) return r;
        }
    } else if (v.is_map()) {
        for (auto& [k, item] : v.as_map_mut()) {
            auto r = with_writable(item, [](ScriptValue& x) { return materialize_in_place(x); });
            if (!r) return r;
        }
    }
    return {};
}

void retarget_in_place(ScriptValue& v, const std::shared_ptr<graph::AnyGraph>& unit_graph,
                       const std::shared_ptr<graph::AnyGraph>& outer) {
    if (const auto* t = v.try_cast<ScriptGraphTraversalSource>()) {
        if (t->graph && t->graph == unit_graph) v.try_cast_mut<ScriptGraphTraversalSource>()->graph = outer;
        return;
    }
    if (v.is_array()) {
        if (v.plain_depth() != 0) return;  // a terminal's list of plain values holds no traversal
        for (auto& item : v.as_array_mut())
            with_writable(item, [&](ScriptValue& x) { retarget_in_place(x, unit_graph, outer); return true; });
    } else if (v.is_map()) {
        for (auto& [k, item] : v.as_map_mut())
            with_writable(item, [&](ScriptValue& x) { retarget_in_place(x, unit_graph, outer); return true; });
    }
}

}  // namespace

std::expected<ScriptValue, lang::ScriptEvalError> materialize_checked(ScriptValue value) {
    auto r = with_writable(value, [](ScriptValue& x) { return materialize_in_place(x); });
    if (!r) return std::unexpected(std::move(r.error()));
    return value;
}

ScriptValue retarget_graph(ScriptValue value, const std::shared_ptr<graph::AnyGraph>& unit_graph,
                           const std::shared_ptr<graph::AnyGraph>& outer) {
    with_writable(value, [&](ScriptValue& x) { retarget_in_place(x, unit_graph, outer); return true; });
    return value;
}

lang::ScriptEvalError body_ran_twice() {
    error::TraverserError e(error::TraverserError::NotImplemented{"a whole-script unit whose body runs twice"});
    return dynamic::script_error(e);
}

}  // namespace marrowvine::script::eval
