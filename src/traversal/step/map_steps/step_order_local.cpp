/*
 * Sorts what is inside one traverser's value and rebuilds a value of the same shape.
 * process_leading does the work and process calls it with no practical limit. Lists are sorted as
 * they are; maps and records are first turned into entry values so that the same by() clauses can
 * read them, then put back together in the new order.
 */
#include "traversal/step/map_steps/step_order_local.hpp"

#include <utility>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;

void StepOrderLocal::fmt(std::string& out) const {
    out += "order(Scope.local)";
    clauses_.fmt_clauses(out);
}

bool StepOrderLocal::push_modulator_by(By by, std::string_view) {
    clauses_.push_by(std::move(by));
    return false;
}

// Only the needs of the by() children count; what later steps need is ignored here.
PathRequirement StepOrderLocal::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    return clauses_.analyze_paths(analysis);
}

TResult<std::vector<TraverserValue>> StepOrderLocal::sort_items(TraverserContext& ctx, const Traverser& t,
                                                                std::vector<TraverserValue> items,
                                                                std::uint64_t keep) const {
    return clauses_.sort_values(std::move(items), t, ctx, keep);
}

TResult<TraverserValue> StepOrderLocal::process(TraverserContext& ctx, const Traverser& t) const {
    return process_leading(ctx, t, UINT64_MAX);
}

TResult<TraverserValue> StepOrderLocal::process_leading(TraverserContext& ctx, const Traverser& t,
                                                        std::uint64_t keep) const {
    // Checked before the value is looked at, so a bad by() fails even for a scalar that needs no
    // sorting.
    if (auto e = clauses_.by_check.check("order")) return std::unexpected(std::move(*e));
    // Taken before classify, because maps and records both come back as Entries and the rebuild
    // below must tell them apart.
    const bool record = t.value.as<value::tv::Record>() != nullptr;
    auto shape = local_scope::classify(ctx.reader(), t.value);
    if (!shape) return std::unexpected(std::move(shape.error()));
    // A scalar or a path has nothing to sort and is returned whole, whatever keep says.
    if (auto* one = std::get_if<local_scope::Scalar>(&*shape)) return std::move(one->value);
    if (std::get_if<local_scope::PathSteps>(&*shape)) return t.value;
    if (auto* list = std::get_if<local_scope::List>(&*shape)) {
        auto sorted = sort_items(ctx, t, std::move(list->items), keep);
        if (!sorted) return std::unexpected(std::move(sorted.error()));
        return TraverserValue::array(std::move(*sorted));
    }
    auto& pairs = std::get<local_scope::Entries>(*shape).pairs;
    std::vector<TraverserValue> entries;
    entries.reserve(pairs.size());
    // Keys and values are moved out of the pairs, so only the entries may be read from here on.
    for (auto& [k, v] : pairs) entries.push_back(TraverserValue::entry(std::move(k), std::move(v)));
    auto sorted = sort_items(ctx, t, std::move(entries), keep);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
    if (record) {
        std::vector<value::SmallString> names;
        std::vector<TraverserValue> values;
        names.reserve(sorted->size());
        values.reserve(sorted->size());
        for (const auto& e : *sorted) {
            const auto* name = e.entry_key().as<value::tv::Computed>();
            // A key that is not a computed string becomes an empty name, which keeps names and
            // values the same length.
            names.emplace_back(name && name->value.is_string() ? *name->value.as_str() : std::string_view());
            values.push_back(e.entry_value());
        }
        return TraverserValue::record(std::make_shared<const std::vector<value::SmallString>>(std::move(names)),
                                      std::move(values));
    }
    // The sort result lives on only in the order of these insertions.
    auto map = value::StreamMap::with_capacity(sorted->size());
    for (const auto& e : *sorted) map.insert(e.entry_key(), e.entry_value());
    return TraverserValue::object(std::move(map));
}

}  // namespace marrowvine::traversal::map_steps
