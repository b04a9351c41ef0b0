// The profile of a run as a property map, the form scripts and JSON see.
#include <limits>

#include "traversal/metrics.hpp"
#include "value/element_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::metrics {
namespace {

using value::ElementProperty;
using value::PropertyMap;

ElementProperty count(std::uint64_t v) {
    constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return ElementProperty::integer(std::int64_t(v > kMax ? kMax : v));
}

ElementProperty nanos(Duration d) { return count(d.count() < 0 ? 0 : std::uint64_t(d.count())); }

// A negative zero reads as 0.
ElementProperty real(double v) { return ElementProperty::floating(v == 0.0 ? 0.0 : v); }

}  // namespace

ElementProperty Metrics::to_property() const {
    PropertyMap m;
    m.insert("id", ElementProperty::string(id));
    m.insert("name", ElementProperty::string(name));
    if (path_recording) m.insert("path_recording", ElementProperty::string(*path_recording));
    m.insert("duration_ns", nanos(duration));
    m.insert("percent_duration", real(percent_duration));
    PropertyMap counts;
    counts.insert("traverser_count", count(traverser_count));
    counts.insert("element_count", count(element_count));
    m.insert("counts", ElementProperty::property_map(std::move(counts)));
    m.insert("calls", count(calls));
    m.insert("count_in", count(count_in));
    if (calls >= 1) {
        PropertyMap timing;
        const auto [shortest, longest] = min_max_duration.value_or(std::pair<Duration, Duration>{});
        timing.insert("min_duration_ns", nanos(shortest));
        timing.insert("max_duration_ns", nanos(longest));
        m.insert("timing", ElementProperty::property_map(std::move(timing)));
    }
    if (loops) {
        PropertyMap l;
        l.insert("total_loops", count(loops->total_loops));
        l.insert("max_depth", count(loops->max_depth));
        l.insert("avg_loops_per_traverser", real(loops->avg_loops_per_traverser));
        m.insert("loops", ElementProperty::property_map(std::move(l)));
    }
    if (memory) {
        PropertyMap mem;
        mem.insert("bytes_materialized", count(memory->bytes_materialized));
        mem.insert("bytes_retained",
                   memory->bytes_retained ? ElementProperty::integer(*memory->bytes_retained) : ElementProperty::null());
        mem.insert("alloc_count", memory->alloc_count ? count(*memory->alloc_count) : ElementProperty::null());
        mem.insert("source",
                   ElementProperty::string(memory->source == MemorySource::Tracked ? "tracked" : "estimated"));
        m.insert("memory", ElementProperty::property_map(std::move(mem)));
    }
    value::PropertyArray rows;
    for (const auto& n : nested) rows.push_back(n.to_property());
    m.insert("nested", ElementProperty::array(std::move(rows)));
    return ElementProperty::property_map(std::move(m));
}

ElementProperty TraversalMetrics::to_property() const {
    PropertyMap m;
    m.insert("duration_ns", nanos(duration));
    value::PropertyArray rows;
    for (const auto& row : metrics) rows.push_back(row.to_property());
    m.insert("metrics", ElementProperty::array(std::move(rows)));
    value::PropertyArray rules;
    for (const auto& r : optimizer_rules_applied) rules.push_back(ElementProperty::string(r));
    m.insert("optimizer_rules_applied", ElementProperty::array(std::move(rules)));
    return ElementProperty::property_map(std::move(m));
}

}  // namespace marrowvine::traversal::metrics
