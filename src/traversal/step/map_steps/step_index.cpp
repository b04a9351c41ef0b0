/*
 * Splits one value into items, then pairs each item with its position counted from 0.
 * local_scope::classify decides the split, and four shapes (list, map entries, path steps, single
 * value) are brought to one vector, so that the two output forms are written only once.
 * push_with_option picks the form through as_map_, which apply and fmt read.
 */
#include "traversal/step/map_steps/step_index.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;
using value::WithOptions;

void StepIndex::fmt(std::string& out) const {
    out += as_map_ ? "index().with(WithOptions.indexer, WithOptions.map)" : "index()";
}

// Gives none when the option is taken and a message when it is refused. A refused option leaves
// as_map_ as it was, and of several accepted ones the last decides.
std::optional<std::string> StepIndex::push_with_option(WithOption option) {
    const auto key = static_cast<WithOptions>(option.key);
    if (key != WithOptions::indexer) {
        return fmt::format("{} is not an option of index(), which takes WithOptions.indexer",
                           value::with_options::display(key));
    }
    if (option.value == static_cast<std::uint8_t>(WithOptions::list)) {
        as_map_ = false;
        return std::nullopt;
    }
    if (option.value == static_cast<std::uint8_t>(WithOptions::map)) {
        as_map_ = true;
        return std::nullopt;
    }
    return std::string("WithOptions.indexer takes WithOptions.list or WithOptions.map");
}

TResult<TraverserValue> StepIndex::apply(TraverserContext& ctx, TraverserValue v) const {
    auto shape = local_scope::classify(ctx.reader(), std::move(v));
    if (!shape) return std::unexpected(std::move(shape.error()));
    std::vector<TraverserValue> items;
    if (auto* list = std::get_if<local_scope::List>(&*shape)) {
        items = std::move(list->items);
    } else if (auto* entries = std::get_if<local_scope::Entries>(&*shape)) {
        items.reserve(entries->pairs.size());
        // Each key and value pair becomes one entry item, so a map of two pairs yields indices 0
        // and 1.
        for (auto& [k, val] : entries->pairs) items.push_back(TraverserValue::entry(std::move(k), std::move(val)));
    } else if (auto* path = std::get_if<local_scope::PathSteps>(&*shape)) {
        items.reserve(path->steps.size());
        for (const auto& s : path->steps) items.push_back(s.value());
    } else {
        // A single value counts as a collection of one: 7 becomes [[7, 0]].
        items.push_back(std::move(std::get<local_scope::Scalar>(*shape).value));
    }
    if (as_map_) {
        auto map = value::StreamMap::with_capacity(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            map.insert(TraverserValue::computed(value::ElementProperty::integer(static_cast<std::int64_t>(i))),
                       std::move(items[i]));
        }
        return TraverserValue::object(std::move(map));
    }
    // Slot i is moved into its pair and then overwritten by that pair, so the vector is reused:
    // [a, b] becomes [[a, 0], [b, 1]], and an empty list stays empty.
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<TraverserValue> pair;
        pair.reserve(2);
        pair.push_back(std::move(items[i]));
        pair.push_back(TraverserValue::computed(value::ElementProperty::integer(static_cast<std::int64_t>(i))));
        items[i] = TraverserValue::array(std::move(pair));
    }
    return TraverserValue::array(std::move(items));
}

}  // namespace marrowvine::traversal::map_steps
