#include "script/lower/access_and_slicing.hpp"

#include <cstdint>

#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/barrier_steps/step_count.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "value/prop_key.hpp"

namespace marrowvine::script::lower {

namespace step = source::step;

void lower_count(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, traversal::step_count::count_step());
}

void lower_cap(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // Always a list, possibly empty: a cap() without one could not run.
    auto keys = value::ArgStrings::from(s.as<step::Cap>()->keys).to_list();
    append(level, GraphStep::make<traversal::step_cap::StepCap>("cap", std::move(keys)));
}

void lower_limit(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).limit(static_cast<std::uint64_t>(s.as<step::Limit>()->count));
}

void lower_skip(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).skip(static_cast<std::uint64_t>(s.as<step::Skip>()->count));
}

void lower_tail(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).tail(static_cast<std::uint64_t>(s.as<step::Tail>()->count));
}

void lower_range(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* r = s.as<step::Range>();
    level = std::move(level).range(r->low, r->high);
}

void lower_values(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& keys = s.as<step::Values>()->keys;
    auto prop_keys = keys.empty() ? value::PropKeys::all() : value::PropKeys::many(keys);
    append(level, traversal::step_values::values_step(std::move(prop_keys)));
}

}  // namespace marrowvine::script::lower
