// The scoped forms of count, limit, skip, tail and range. The global scope
// gives the plain step (a negative count a range); the local forms work
// inside the one collection each traverser carries.
#include "script/lower/lower_rules.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;

namespace {

// The scoped rules test this first, so the sign handling further down applies to the global scope
// alone.
bool is_local(value::Scope scope) { return scope == value::Scope::local; }

// The plain step's rule applied to a recorded step built for it.
void plain(Rule rule, RecordedStep plain_step, AnonymousTraversal& level, bool top_level) {
    // plain_step is a by-value parameter, so it lives until the rule returns. The rule sees it by
    // reference and must not keep a pointer into it afterwards.
    rule(plain_step, level, top_level);
}

// The step's name comes from the mode, so limit, skip, tail and range share this one step type and
// differ in mode.kind.
void local_range(traversal::map_steps::RangeMode mode, AnonymousTraversal& level) {
    append(level, GraphStep::make<traversal::map_steps::StepRangeLocal>(mode.name(), mode));
}

// Sets kind and count only; low and high keep their defaults, as they belong to the Range kind.
traversal::map_steps::RangeMode counted(traversal::map_steps::RangeMode::Kind kind, std::int64_t count) {
    traversal::map_steps::RangeMode m;
    m.kind = kind;
    m.count = count;
    return m;
}

}  // namespace

void count_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    if (is_local(s.as<step::CountScoped>()->scope)) {
        append(level, GraphStep::make<traversal::map_steps::StepCountLocal>("count"));
        return;
    }
    // The global count goes through the rule of a plain count, with top_level passed on, so both
    // spellings lower alike.
    plain(&lower_count, RecordedStep(step::Count{}), level, top_level);
}

void limit_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    const auto* p = s.as<step::LimitScoped>();
    // The local form returns before the sign test, so a negative count goes into the mode
    // unchanged. Returning the call is valid because both functions return void.
    if (is_local(p->scope)) return local_range(counted(traversal::map_steps::RangeMode::Kind::Limit, p->count), level);
    if (p->count >= 0) {
        plain(&lower_limit, RecordedStep(step::Limit{p->count}), level, top_level);
    } else {
        // A negative limit becomes a range from 0 to that count: limit(-1) lowers as Range{0, -1}.
        // Zero passes the test above and stays a plain limit.
        plain(&lower_range, RecordedStep(step::Range{0, p->count}), level, top_level);
    }
}

void skip_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    const auto* p = s.as<step::SkipScoped>();
    if (is_local(p->scope)) return local_range(counted(traversal::map_steps::RangeMode::Kind::Skip, p->count), level);
    if (p->count >= 0) {
        plain(&lower_skip, RecordedStep(step::Skip{p->count}), level, top_level);
    } else {
        // The negative count becomes the low bound and -1 the high bound: skip(-3) lowers as
        // Range{-3, -1}.
        plain(&lower_range, RecordedStep(step::Range{p->count, -1}), level, top_level);
    }
}

void tail_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    const auto* p = s.as<step::TailScoped>();
    if (is_local(p->scope)) return local_range(counted(traversal::map_steps::RangeMode::Kind::Tail, p->count), level);
    // Zero counts as non-negative, so tail(0) goes to the plain tail rule and not to the range
    // rule.
    if (p->count >= 0) {
        plain(&lower_tail, RecordedStep(step::Tail{p->count}), level, top_level);
    } else {
        plain(&lower_range, RecordedStep(step::Range{p->count, -1}), level, top_level);
    }
}

void range_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    const auto* p = s.as<step::RangeScoped>();
    if (is_local(p->scope)) {
        // Filled by hand because counted() sets a count, while this kind uses low and high; count
        // keeps its default.
        traversal::map_steps::RangeMode m;
        m.kind = traversal::map_steps::RangeMode::Kind::Range;
        m.low = p->low;
        m.high = p->high;
        return local_range(m, level);
    }
    // No sign test is needed to pick a rule, since the target is already the range rule, which
    // also receives the negative bounds built above.
    plain(&lower_range, RecordedStep(step::Range{p->low, p->high}), level, top_level);
}

}  // namespace marrowvine::script::lower::rules
