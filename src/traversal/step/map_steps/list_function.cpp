/*
 * Evaluates functions of two collections: the left one is the value the traverser holds, the right
 * one a constant or the first result of a child traversal. ListArgument::constant sorts constants
 * by shape and computes the dedup keys of a list once; plan_check refuses those that are no
 * collection. Both process and process_filter go through evaluate, which picks list or map mode
 * from the incoming value, resolves the argument and only then takes the incoming items apart. Map
 * mode exists for merge alone. Combine and product keep repeats, while the other functions compare
 * list items by DedupKey and emit equal ones once.
 */
#include "traversal/step/map_steps/list_function.hpp"

#include <absl/container/flat_hash_set.h>

#include "traversal/step/map_steps/string_frame.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/literal.hpp"
#include "value/stream_map.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;
namespace tv = value::tv;
using value::ElementProperty;

std::string_view list_function_name(ListFunctionKind kind) {
    switch (kind) {
        case ListFunctionKind::Combine: return "combine";
        case ListFunctionKind::Difference: return "difference";
        case ListFunctionKind::Disjunct: return "disjunct";
        case ListFunctionKind::Intersect: return "intersect";
        case ListFunctionKind::Merge: return "merge";
        case ListFunctionKind::Product: return "product";
    }
    // Reached only by a value outside the enumerators handled above.
    return "combine";
}

// A list hands over its items, a path the values its steps held, in step order. Any other shape
// gives an empty list and no error, so a caller has to check the shape first, as evaluate does
// with shape_of.
TResult<std::vector<TraverserValue>> list_function::list_items(const value::GraphReader& g, TraverserValue v) {
    auto shape = local_scope::classify(g, std::move(v));
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (auto* list = std::get_if<local_scope::List>(&*shape)) return std::move(list->items);
    std::vector<TraverserValue> out;
    if (auto* path = std::get_if<local_scope::PathSteps>(&*shape)) {
        out.reserve(path->steps.size());
        for (auto& s : path->steps) out.push_back(std::move(s.held));
    }
    return out;
}

// As with list_items, a shape without entries gives an empty result, not an error, so the wrong
// shape must be refused before this call.
TResult<std::vector<std::pair<TraverserValue, TraverserValue>>> list_function::map_entries(
    const value::GraphReader& g, TraverserValue v) {
    auto shape = local_scope::classify(g, std::move(v));
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (auto* entries = std::get_if<local_scope::Entries>(&*shape)) return std::move(entries->pairs);
    return std::vector<std::pair<TraverserValue, TraverserValue>>{};
}

BoxedError list_function::input_error(std::string_view step, std::string_view operand, std::string_view expected,
                                      std::string actual) {
    return boxed(TraverserError::ValueError{
        error::ValueError::ListFunctionInput{step, operand, expected, std::move(actual)}});
}

std::string list_function::constant_text(const ElementProperty& p) {
    std::string out;
    value::literal::write_literal(out, p);
    return out;
}

// Never fails: a scalar or null is stored as ConstantOther and refused later by plan_check, which
// can report an error.
ListArgument ListArgument::constant(ElementProperty value) {
    if (value.is_array()) {
        ConstantList list;
        list.keys.reserve(value.items().size());
        list.key_set.reserve(value.items().size());
        for (const auto& item : value.items()) {
            // `keys` stays parallel to the values, repeats included, while `key_set` folds them:
            // [1, 1, 2] gives three keys and two members. The first serves access by index, the
            // second membership tests.
            list.keys.push_back(DedupKey::of_value(item.clone()));
            list.key_set.insert(list.keys.back().clone());
        }
        list.values = value.items();
        return {std::move(list)};
    }
    if (value.kind() == value::PropertyKind::PropertyMap || value.is_value_map()) {
        return {ConstantMap{std::move(value)}};
    }
    return {ConstantOther{std::move(value)}};
}

namespace {

enum class Shape : std::uint8_t { None, List, Map };

Shape property_shape(const ElementProperty& p) {
    if (p.is_array()) return Shape::List;
    if (p.kind() == value::PropertyKind::PropertyMap || p.is_value_map()) return Shape::Map;
    return Shape::None;
}

// Only looks at the value and moves nothing out, so evaluate can refuse a traverser before any
// work is done. A property reference takes the shape of what is stored under it; if nothing is
// stored, the shape is None.
Shape shape_of(const value::GraphReader& g, const TraverserValue& v) {
    if (v.as<tv::Array>() || v.as<tv::Path>()) return Shape::List;
    if (v.as<tv::Record>() || v.as<tv::Object>()) return Shape::Map;
    if (const auto* c = v.as<tv::Computed>()) return property_shape(c->value);
    if (v.as<tv::VertexProperty>() || v.as<tv::EdgeProperty>()) {
        const ElementProperty* stored = local_scope::stored_value(g, v);
        return stored ? property_shape(*stored) : Shape::None;
    }
    return Shape::None;
}

// The right operand of list mode: the constant's values and keys in place, or
// a child's items with their keys.
struct ListOperand {
    // When set, it points into the step's own argument, and `items` and `keys` stay empty. Null
    // means the operand came from a child.
    const ListArgument::ConstantList* constant = nullptr;
    std::vector<TraverserValue> items;
    // Parallel to `items` for a child's operand, but left empty for combine and product, so key()
    // must not be called for those.
    std::vector<DedupKey> keys;

    std::size_t size() const { return constant ? constant->values.size() : items.size(); }
    // Returns a value of its own on each call: product asks for the same index once per incoming
    // item, and a constant has to survive for the next traverser.
    TraverserValue item(std::size_t i) const {
        return constant ? TraverserValue::from(constant->values[i]) : items[i];
    }
    const DedupKey& key(std::size_t i) const { return constant ? constant->keys[i] : keys[i]; }
};

}  // namespace

void StepListFunction::fmt(std::string& out) const {
    out += list_function_name(function_);
    out += '(';
    if (const auto* list = std::get_if<ListArgument::ConstantList>(&argument_.form)) {
        out += list_function::constant_text(ElementProperty::array(list->values));
    } else if (const auto* map = std::get_if<ListArgument::ConstantMap>(&argument_.form)) {
        out += list_function::constant_text(map->value);
    } else if (const auto* other = std::get_if<ListArgument::ConstantOther>(&argument_.form)) {
        out += list_function::constant_text(other->value);
    } else {
        std::get<ListArgument::Traversal>(argument_.form).child.fmt(out);
    }
    out += ')';
}

// The pointer aims into `argument_`, so it is good only while the step lives and keeps this form
// of argument.
std::vector<AnonymousTraversal*> StepListFunction::child_traversals_mut() {
    if (auto* t = std::get_if<ListArgument::Traversal>(&argument_.form)) return {&t->child};
    return {};
}

// Judges the argument without any incoming value. Difference with the constant 5 is refused here;
// a constant map given to difference passes and is refused in evaluate, where the mode is known.
std::optional<BoxedError> StepListFunction::plan_check() const {
    const auto* other = std::get_if<ListArgument::ConstantOther>(&argument_.form);
    if (!other) return std::nullopt;
    const bool merge = function_ == ListFunctionKind::Merge;
    return list_function::input_error(list_function_name(function_), "argument", merge ? "list or map" : "list",
                                      other->value.is_null() ? "null" : value::types::value_type_name(other->value));
}

TResult<TraverserValue> StepListFunction::process(TraverserContext& ctx, const Traverser& t) const {
    return evaluate(ctx, t);
}

// Never filters anything out: the result is a traverser or an error, not an empty optional. Only
// the value is replaced, and only after evaluate has succeeded, so path, bulk and sack carry over.
TResult<std::optional<Traverser>> StepListFunction::process_filter(TraverserContext& ctx, Traverser t) const {
    auto v = evaluate(ctx, t);
    if (!v) return std::unexpected(std::move(v.error()));
    t.value = std::move(*v);
    return std::optional<Traverser>(std::move(t));
}

TResult<TraverserValue> StepListFunction::evaluate(TraverserContext& ctx, const Traverser& t) const {
    // A constant that is no collection is refused as the plan check refuses it.
    if (auto refused = plan_check()) return std::unexpected(std::move(*refused));
    const auto& g = ctx.reader();
    const std::string_view name = list_function_name(function_);
    const bool merge = function_ == ListFunctionKind::Merge;
    const Shape incoming = shape_of(g, t.value);
    // Merge takes either shape, the other functions only a list. Intersect on a record therefore
    // fails here, before the child traversal has run.
    if (incoming == Shape::None || (incoming == Shape::Map && !merge)) {
        return fail(list_function::input_error(name, "incoming value", merge ? "list or map" : "list",
                                               string_frame::list_kind_name(g, t.value)));
    }
    const bool map_mode = incoming == Shape::Map;
    const std::string_view expected = map_mode ? "map" : "list";

    // The argument is resolved before the incoming items are taken out, so a
    // child sees the traverser as it entered the step.
    ListOperand operand;
    std::vector<std::pair<TraverserValue, TraverserValue>> operand_pairs;
    if (const auto* list = std::get_if<ListArgument::ConstantList>(&argument_.form)) {
        if (map_mode) return fail(list_function::input_error(name, "argument", expected, "array"));
        operand.constant = list;
    } else if (const auto* map = std::get_if<ListArgument::ConstantMap>(&argument_.form)) {
        if (!map_mode) return fail(list_function::input_error(name, "argument", expected, "map"));
        // Works on a copy of the constant map, since the entries are moved out below and the step
        // needs the constant again for the next traverser.
        auto pairs = list_function::map_entries(g, TraverserValue::computed(map->value));
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        operand_pairs = std::move(*pairs);
    } else if (const auto* other = std::get_if<ListArgument::ConstantOther>(&argument_.form)) {
        return fail(list_function::input_error(name, "argument", expected,
                                               string_frame::list_kind_name(g, TraverserValue::computed(other->value))));
    } else {
        // std::get throws on any other form, so a new kind of argument needs a branch of its own
        // above.
        const auto& child = std::get<ListArgument::Traversal>(argument_.form).child;
        auto first = child.first(ctx, t);
        if (!first) return std::unexpected(std::move(first.error()));
        // Only the child's first result counts, and having none is an error; it is not read as an
        // empty list.
        if (!*first) {
            return fail(list_function::input_error(name, "traversal argument", expected,
                                                   "no result (the traversal yielded nothing)"));
        }
        TraverserValue result = std::move((*first)->value);
        const Shape got = shape_of(g, result);
        // The child has to match the mode set by the incoming value. Merging a list with a child
        // that yields a map fails, with no conversion tried.
        if (got != (map_mode ? Shape::Map : Shape::List)) {
            return fail(list_function::input_error(name, "traversal argument", expected,
                                                   string_frame::list_kind_name(g, result)));
        }
        if (map_mode) {
            auto pairs = list_function::map_entries(g, std::move(result));
            if (!pairs) return std::unexpected(std::move(pairs.error()));
            operand_pairs = std::move(*pairs);
        } else {
            auto items = list_function::list_items(g, std::move(result));
            if (!items) return std::unexpected(std::move(items.error()));
            operand.items = std::move(*items);
            // Combine and product never compare items, so they skip the cost of the keys and also
            // the error that making a key can return.
            if (function_ != ListFunctionKind::Combine && function_ != ListFunctionKind::Product) {
                operand.keys.reserve(operand.items.size());
                for (const auto& item : operand.items) {
                    auto key = DedupKey::of(g, item);
                    if (!key) return std::unexpected(std::move(key.error()));
                    operand.keys.push_back(std::move(*key));
                }
            }
        }
    }

    if (map_mode) {
        auto pairs = list_function::map_entries(g, t.value);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        // Room for the case where the two maps share no key; shared ones leave some of it unused.
        auto out = value::StreamMap::with_capacity(pairs->size() + operand_pairs.size());
        for (auto& [k, v] : *pairs) out.insert(std::move(k), std::move(v));
        // The order of the two loops matters for a key in both maps: the operand's entry meets an
        // incoming one that is already there.
        for (auto& [k, v] : operand_pairs) out.insert(std::move(k), std::move(v));
        return TraverserValue::object(std::move(out));
    }

    // The value is passed by copy, so moving items out of the result leaves the const traverser as
    // it was.
    auto incoming_items = list_function::list_items(g, t.value);
    if (!incoming_items) return std::unexpected(std::move(incoming_items.error()));
    auto& items = *incoming_items;
    const std::size_t right = operand.size();

    // Plain concatenation with repeats kept: [1, 2] and [2, 3] give [1, 2, 2, 3].
    if (function_ == ListFunctionKind::Combine) {
        items.reserve(items.size() + right);
        for (std::size_t i = 0; i < right; ++i) items.push_back(operand.item(i));
        return TraverserValue::array(std::move(items));
    }
    // The operand varies fastest: [1, 2] and [3, 4] give [[1, 3], [1, 4], [2, 3], [2, 4]]. If
    // either side is empty, so is the result. Items are copied into the pairs because each one
    // recurs.
    if (function_ == ListFunctionKind::Product) {
        std::vector<TraverserValue> out;
        out.reserve(items.size() * right);
        for (const auto& a : items) {
            for (std::size_t i = 0; i < right; ++i) out.push_back(TraverserValue::array({a, operand.item(i)}));
        }
        return TraverserValue::array(std::move(out));
    }

    // The operand's membership: the constant's own set, or pointers to the child's keys.
    struct KeyPtrHash {
        using is_transparent = void;
        // Hashes the key behind the pointer, and KeyPtrEq compares the same way. By address no
        // incoming key could match, since each is a separate object made in the loop below.
        std::size_t operator()(const DedupKey* k) const { return DedupKeyHash{}(*k); }
    };
    struct KeyPtrEq {
        bool operator()(const DedupKey* a, const DedupKey* b) const { return *a == *b; }
    };
    // Holds pointers into `operand.keys`, which must not grow or be moved from after this. In
    // exchange no key is cloned.
    absl::flat_hash_set<const DedupKey*, KeyPtrHash, KeyPtrEq> owned_members;
    if (!operand.constant) {
        owned_members.reserve(operand.keys.size());
        for (const auto& k : operand.keys) owned_members.insert(&k);
    }
    const auto is_member = [&](const DedupKey& k) {
        return operand.constant ? operand.constant->key_set.contains(k) : owned_members.contains(&k);
    };

    DedupKeySet seen;
    seen.reserve(items.size());
    std::vector<TraverserValue> out;
    out.reserve(items.size());
    for (auto& item : items) {
        auto key = DedupKey::of(g, item);
        if (!key) return std::unexpected(std::move(key.error()));
        bool rejected = false;
        // With incoming [1, 2, 2, 3] and operand [3, 4], membership rejects 3 for difference and
        // disjunct, and everything but 3 for intersect. Merge takes the default branch and rejects
        // nothing here. The second 2 is dropped by `seen` below, whatever the function.
        switch (function_) {
            case ListFunctionKind::Difference:
            case ListFunctionKind::Disjunct: rejected = is_member(*key); break;
            case ListFunctionKind::Intersect: rejected = !is_member(*key); break;
            default: break;
        }
        // Every incoming key is seen, rejected ones too: that keeps merge and
        // disjunct from adding an operand item equal to an incoming one.
        if (!seen.insert(std::move(*key)).second) rejected = true;
        // Only the key has been moved into `seen`; the item itself is still whole and can be moved
        // to the output.
        if (!rejected) out.push_back(std::move(item));
    }
    // Adds what only the operand holds, after the incoming items. In the example above 3 is
    // already seen and 4 is added, so merge ends as [1, 2, 3, 4] and disjunct as [1, 2, 4].
    if (function_ == ListFunctionKind::Merge || function_ == ListFunctionKind::Disjunct) {
        for (std::size_t i = 0; i < right; ++i) {
            if (seen.contains(operand.key(i))) continue;
            // Recording the key makes an item repeated within the operand come out once. It is
            // cloned because a constant's keys belong to the step and are read again for later
            // traversers.
            seen.insert(operand.key(i).clone());
            out.push_back(operand.item(i));
        }
    }
    return TraverserValue::array(std::move(out));
}

}  // namespace marrowvine::traversal::map_steps
