// Runs hand-built levels on the modern sample graph and shows their results
// as script literals, for the tests of values(), cap(), count() and slicing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_count.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/literal_values.hpp"
#include "traversal/step/start_steps.hpp"

namespace access_slicing_testing {

using namespace marrowvine;
using namespace marrowvine::traversal;
using graph::EdgeHandle;
using graph::VertexHandle;
using value::ElementProperty;

inline GraphStep start_v(std::optional<LabelList> ids = std::nullopt) {
    return GraphStep::make<StepV>("v", std::move(ids));
}
inline GraphStep start_e() { return GraphStep::make<StepE>("e"); }
inline GraphStep has_label(std::string label) {
    return GraphStep::make<step::filter::StepHasLabel>("has_label", LabelList{std::move(label)});
}
inline GraphStep values(std::vector<std::string> keys = {}) {
    std::vector<value::PropKey> list;
    for (auto& k : keys) list.push_back(value::PropKey::name(value::SmallString(k)));
    return step_values::values_step(keys.empty() ? value::PropKeys::all() : value::PropKeys::many(std::move(list)));
}
inline GraphStep count() { return step_count::count_step(); }

inline Traverser with_bulk(TraverserValue v, std::uint64_t bulk) {
    return Traverser(std::move(v), PathRef::none(), bulk, SackRef::none());
}
inline Traverser number(std::int64_t n, std::uint64_t bulk = 1) {
    return with_bulk(TraverserValue::computed(ElementProperty::integer(n)), bulk);
}

class ModernGraphTest : public ::testing::Test {
 protected:
    graph::TraversalGraph g = graph::TraversalGraph::tinkerpop_modern();
    TraversalGraphRun run{g};
    TraverserContext ctx{run};

    VertexHandle vertex(std::string_view id) { return *g.find_vertex(id); }
    EdgeHandle edge(std::string_view id) { return *g.find_edge(id); }

    // A value as script source, read from the graph where it refers to it.
    std::string text(const TraverserValue& v) {
        auto p = v.into_node_property(run.reader());
        if (!p) return "!" + p.error()->message();
        std::string out;
        literal::write_literal(out, *p);
        return out;
    }
    std::vector<std::string> texts(const std::vector<Traverser>& ts) {
        std::vector<std::string> out;
        for (const auto& t : ts) out.push_back(text(t.value));
        return out;
    }
    // The innermost message of a failure, behind the step frames.
    static std::string message(const BoxedError& e) { return e->innermost().message(); }

    // Runs a whole traversal through the run driver; the results expanded by
    // bulk, or the innermost error message.
    std::vector<std::string> query(std::vector<GraphStep> steps) {
        GraphTraversalSource source(run);
        source.steps = std::move(steps);
        auto out = source.internal_to_list_expanded("to_list");
        if (!out) return {"!" + message(out.error())};
        return texts(*out);
    }

    // Runs a level's steps on a given batch with the executor, without the
    // optimizer, so that the batch and the context's switches stay as set.
    TResult<std::vector<Traverser>> exec(std::vector<GraphStep>& steps, std::vector<Traverser> batch) {
        std::vector<PathRequirement> reqs(steps.size(), PathRequirement::none());
        return GraphTraversalSource::execute_optimized_steps(steps, std::move(batch), ctx, {}, nullptr, reqs);
    }
};

}  // namespace access_slicing_testing
