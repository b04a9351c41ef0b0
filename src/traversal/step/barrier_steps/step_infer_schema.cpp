/*
 * Folds a batch of traversers into a single schema value. process() resolves each traverser to a
 * vertex or edge handle, and the observe helpers read that element through the context's graph
 * reader and feed one SchemaInferer shared by the whole batch. Once the batch is used up, the
 * inferer is finished and its schema wrapped in a payload that compares, hashes and prints itself.
 */
#include "traversal/step/barrier_steps/step_infer_schema.hpp"

#include "graph/schema/operations.hpp"
#include "traversal/traverser_context.hpp"
#include "value/graph_reader.hpp"
#include "value/physical.hpp"
#include "value/hash.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step_infer_schema {

namespace {

// A graph schema carried as a traverser value.
class InferredSchema final : public value::SchemaPayload {
 public:
    explicit InferredSchema(graph::schema::GraphSchema schema) : schema_(std::move(schema)) {}
    std::unique_ptr<value::SchemaPayload> clone() const override { return std::make_unique<InferredSchema>(schema_); }
    bool eq(const value::SchemaPayload& other) const override { return to_value() == other.to_value(); }
    // Hashes only a summary: two schemas alike in mode, presence of meta, and numbers of vertices
    // and edges collide whatever those entries hold, and eq() then tells them apart by their full
    // values.
    void hash_summary(value::FnvHasher& h) const override {
        h.byte(schema_.meta() ? 1 : 0);
        h.word(static_cast<std::uint64_t>(schema_.mode()));
        h.word(schema_.vertices().size());
        h.word(schema_.edges().size());
    }
    std::string debug() const override {
        return "GraphSchema(" + value::physical::to_json_text(schema_.to_value()).value_or("") + ")";
    }
    value::ElementProperty to_value() const override { return schema_.to_value(); }

 private:
    graph::schema::GraphSchema schema_;
};

const value::PropertyMap kNoProperties;

graph::schema::Labels labels_of(const value::GraphReader& g, value::VertexHandle h) {
    graph::schema::Labels out;
    // A vertex the reader does not find gives an empty list, so an edge with such an endpoint is
    // still observed.
    if (auto v = g.vertex(h))
        for (std::size_t i = 0; i < v->label_count; ++i) out.emplace_back(g.vertex_label(h, i));
    return out;
}

void observe_vertex(graph::schema::SchemaInferer& inf, const value::GraphReader& g, value::VertexHandle h) {
    auto v = g.vertex(h);
    // A vertex that is not found still counts as an observation, without labels or properties;
    // observe_edge() skips a missing edge instead.
    if (!v) {
        inf.observe_vertex({}, kNoProperties);
        return;
    }
    inf.observe_vertex(labels_of(g, h), *v->properties);
}

void observe_edge(graph::schema::SchemaInferer& inf, const value::GraphReader& g, value::EdgeHandle h) {
    auto e = g.edge(h);
    if (!e) return;
    std::optional<std::string> label;
    if (e->label) label = std::string(*e->label);
    inf.observe_edge(label ? &*label : nullptr, labels_of(g, e->source), labels_of(g, e->target),
                     e->properties ? *e->properties : kNoProperties);
}

}  // namespace

TResult<std::vector<Traverser>> StepInferSchema::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    std::vector<Traverser> out;
    // No input gives no output, while a non-empty batch that holds no element still emits one
    // schema.
    if (batch.empty()) return out;
    const value::GraphReader& g = ctx.reader();
    graph::schema::SchemaInferer inferer;
    // Neither bulk nor repetition is looked at: two properties of one vertex observe that vertex
    // twice, and a traverser of bulk 5 observes its element once.
    for (const Traverser& t : batch) {
        if (const auto* v = t.value.as<value::tv::Vertex>()) {
            observe_vertex(inferer, g, v->handle);
        } else if (const auto* vp = t.value.as<value::tv::VertexProperty>()) {
            observe_vertex(inferer, g, vp->owner);
        } else if (const auto* c = t.value.as<value::tv::Computed>()) {
            // A computed value with no source vertex adds nothing.
            if (c->has_source()) observe_vertex(inferer, g, c->source_vertex);
        } else if (const auto* e = t.value.as<value::tv::Edge>()) {
            observe_edge(inferer, g, e->handle);
        } else if (const auto* ep = t.value.as<value::tv::EdgeProperty>()) {
            observe_edge(inferer, g, ep->owner);
        }
    }
    batch.clear();
    // finish() consumes the inferer, so every observation must come before it. The result starts
    // from the initial sack; the sacks of the incoming traversers are not merged.
    out.push_back(Traverser::fresh(
        TraverserValue::schema(std::make_unique<InferredSchema>(std::move(inferer).finish())), ctx.initial_sack));
    return out;
}

GraphStep infer_schema_step() { return GraphStep::make<StepInferSchema>("infer_schema"); }

}  // namespace marrowvine::traversal::step_infer_schema
