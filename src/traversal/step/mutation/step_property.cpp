#include "traversal/step/mutation/step_property.hpp"

#include <fmt/format.h>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/depth.hpp"
#include "value/literal/literal.hpp"
#include "value/literal/pvalue.hpp"
#include "value/literal/source_text.hpp"
#include "value/tokens/tokens.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal::step_property {

Status check_cardinality(std::string_view step, std::optional<Cardinality> cardinality, bool on_edge) {
    if (!cardinality) return {};
    if (!on_edge && *cardinality == Cardinality::single) return {};
    return fail(TraverserError::UnsupportedCardinality{std::string(step), *cardinality, on_edge});
}

namespace {

std::string_view token_text(Token token) { return token == Token::Id ? "T.id" : "T.label"; }

}  // namespace

std::optional<std::string> token_value(Token token, const value::ElementProperty& v) {
    if (const auto s = v.as_str(); s && !s->empty()) return std::string(*s);
    if (token == Token::Id) {
        if (const auto* n = v.number_if(); n && n->is_int()) return fmt::format("{}", n->as_int());
    }
    return std::nullopt;
}

void attach_token(std::vector<GraphStep>& steps, Token token, const value::ElementProperty& value) {
    // The step text is only kept by a rejection, so it is written only then.
    const auto rejected = [&](std::optional<value::ElementProperty> kept) {
        std::string text = "property(";
        text += token_text(token);
        text += ", ";
        value::literal::write_literal(text, value);
        text += ')';
        steps.push_back(GraphStep::make<step::mutation::StepTokenPropertyRejected>("property", std::move(kept),
                                                                                   std::move(text), token));
    };
    std::optional<std::string> taken = token_value(token, value);
    if (!taken) return rejected(value);

    AddElementStep* add = nullptr;
    for (std::size_t i = steps.size(); i > 0; --i) {
        GraphStep& s = steps[i - 1];
        if (s.is(StepKind::As) || s.is(StepKind::Modulator)) continue;
        if (s.is(StepKind::SideEffectMut) && s.side_effect_mut().passes_add_modulators()) continue;
        if (s.is(StepKind::SideEffectMut)) add = s.side_effect_mut().as_add_element_mut();
        break;
    }
    if (!add) return rejected(std::nullopt);
    if (token == Token::Id) {
        add->set_id(std::move(*taken));
        return;
    }
    if (add->take_label(std::move(*taken))) return;
    rejected(std::nullopt);
}

}  // namespace marrowvine::traversal::step_property

namespace marrowvine::traversal::step::mutation {

// ---- property(key, value) ----

void StepProperty::fmt(std::string& out) const {
    out += "property(";
    if (cardinality_) {
        out += value::cardinality::token_literal(*cardinality_);
        out += ", ";
    }
    if (key_traversal_) {
        key_traversal_->fmt(out);
    } else if (key_.is_path()) {
        out += value::literal::script_jpath(key_.as_path());
    } else {
        out += value::literal::script_string(key_.as_name().view());
    }
    out += ", ";
    if (const auto* c = std::get_if<value::ElementProperty>(&value_)) {
        value::literal::write_literal(out, *c);
    } else {
        std::get<AnonymousTraversal>(value_).fmt(out);
    }
    out += ')';
}

std::vector<AnonymousTraversal*> StepProperty::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (key_traversal_) out.push_back(&*key_traversal_);
    if (auto* t = std::get_if<AnonymousTraversal>(&value_)) out.push_back(t);
    return out;
}

std::optional<PropertyFilter> StepProperty::constant_property() const {
    const auto* c = std::get_if<value::ElementProperty>(&value_);
    if (key_traversal_ || cardinality_ || !c || !key_.is_name()) return std::nullopt;
    return PropertyFilter{key_.as_name().str(), *c};
}

namespace {

// What a property write refuses to write to: anything but a vertex or an edge.
std::unexpected<BoxedError> not_an_element(const Traverser& t) {
    return fail(TraverserError::cast_exception_str({"vertex", "edge"}, std::string(value_kind_word(t.value))));
}

// The writes of a constant key and value, all through one run of the store.
class PropertyRunWriter final : public UnitWriter {
 public:
    PropertyRunWriter(graph::TraversalGraph& store, graph::TraversalGraph::PropertyRun run)
        : store_(store), run_(std::move(run)) {}

    void expect(std::size_t units) override { run_.expected_writes = units; }

    Status write(const Traverser& t) override {
        if (const auto* v = t.value.as<value::tv::Vertex>()) return done(store_.set_vertex_property_in_run(run_, v->handle));
        if (const auto* e = t.value.as<value::tv::Edge>()) return done(store_.set_edge_property_in_run(run_, e->handle));
        return not_an_element(t);
    }
    bool writes_slots() const override { return true; }
    Status write_slot(std::uint32_t slot, bool edge) override {
        return done(edge ? store_.set_edge_slot_property_in_run(run_, slot)
                         : store_.set_vertex_slot_property_in_run(run_, slot));
    }
    const std::uint32_t* entry_guess() const override { return &run_.guess; }
    const std::uint32_t* entry_key() const override { return &run_.key_id; }

 private:
    // Taken as the store's call returns it: a result made empty first and assigned would be
    // cleared byte by byte on every write, the error it has room for being large.
    static Status done(graph::GraphResult<void> written) {
        if (!written) return fail(TraverserError::Graph{std::move(written.error())});
        return {};
    }

    graph::TraversalGraph& store_;
    graph::TraversalGraph::PropertyRun run_;
};

// The depth check every write of a computed value makes, `below` levels under the key.
Status check_depth(const TraverserContext& ctx, const value::ElementProperty& written, std::uint64_t below) {
    const std::uint64_t limit = ctx.options.max_value_depth;
    if (below > limit || value::depth::property_exceeds_depth(written, std::size_t(limit - below))) {
        return fail(TraverserContext::value_depth_error(limit));
    }
    return {};
}

// The writes of a constant key whose value the step's child traversal gives each traverser,
// through one run of the store: each unit as process() writes it, in the same order (its
// child's run, then its write), with the child's results kept in one list for every unit.
class PropertyValuesWriter final : public UnitWriter {
 public:
    PropertyValuesWriter(TraverserContext& ctx, const StepProperty& step, graph::TraversalGraph& store,
                         graph::TraversalGraph::PropertyRun run)
        : ctx_(ctx), step_(step), store_(store), run_(std::move(run)) {}

    void expect(std::size_t units) override { run_.expected_writes = units; }

    Status write(const Traverser& t) override {
        const auto* v = t.value.as<value::tv::Vertex>();
        const auto* e = v ? nullptr : t.value.as<value::tv::Edge>();
        if (!v && !e) return not_an_element(t);
        results_.clear();
        // Asked once for the run: nothing it reads changes from one unit to the next.
        if (!reads_key_asked_) {
            reads_key_ = step_.reads_key_directly(ctx_);
            reads_key_asked_ = true;
        }
        auto written = step_.child_value(ctx_, t, results_, reads_key_);
        if (!written) return std::unexpected(std::move(written.error()));
        if (!*written) return {};
        if (auto s = check_depth(ctx_, **written, 0); !s) return s;
        auto done = v ? store_.set_vertex_property_in_run(run_, v->handle, std::move(**written))
                      : store_.set_edge_property_in_run(run_, e->handle, std::move(**written));
        if (!done) return fail(TraverserError::Graph{std::move(done.error())});
        return {};
    }
    const std::uint32_t* entry_guess() const override { return &run_.guess; }
    const std::uint32_t* entry_key() const override { return &run_.key_id; }

 private:
    TraverserContext& ctx_;
    const StepProperty& step_;
    graph::TraversalGraph& store_;
    graph::TraversalGraph::PropertyRun run_;
    std::vector<Traverser> results_;
    bool reads_key_asked_ = false;
    std::optional<bool> reads_key_;
};

}  // namespace

std::unique_ptr<UnitWriter> StepProperty::batch_writer(TraverserContext& ctx) const {
    // Without a cardinality an edge takes the write as a vertex does.
    if (key_traversal_ || cardinality_ || !key_.is_name()) return nullptr;
    graph::TraversalGraph* store = ctx.graph.mutable_store();
    if (!store) return nullptr;
    const auto* c = std::get_if<value::ElementProperty>(&value_);
    if (!c) {
        return std::make_unique<PropertyValuesWriter>(ctx, *this, *store,
                                                      graph::TraversalGraph::open_property_run(key_.as_name().str()));
    }
    if (value::depth::property_exceeds_depth(*c, std::size_t(ctx.options.max_value_depth))) return nullptr;
    auto run = graph::TraversalGraph::open_property_run(key_.as_name().str(), *c);
    if (!run) return nullptr;
    return std::make_unique<PropertyRunWriter>(*store, std::move(*run));
}

namespace {

// The value a child of one values() of one key gives a vertex, read from its map as the child's
// direct run reads it: a tick for the step and one for its output, nothing where the vertex
// holds no such key, the stored value as its reference reads it. None where it declines (an
// edge, a bulked traverser, a column key read in force, a profiled run, a deadline met: the
// child's run then gives the answer, its ticks given back first).
// What of that the run decides, the same for each traverser while nothing in the run changes.
bool key_value_read_allowed(const TraverserContext& ctx, const AnonymousTraversal& child) {
    return (child.level_runs & physical::kKeyValueRun) && !ctx.column_keys && !ctx.profiling() &&
           direct_run::context_allows(ctx) && physical::allowed(ctx, physical::Operator::KeyValueRead);
}

std::optional<TResult<std::optional<value::ElementProperty>>> key_value_read(TraverserContext& ctx,
                                                                             const AnonymousTraversal& child,
                                                                             const Traverser& t,
                                                                             std::optional<bool> allowed) {
    const auto* vertex = t.value.as<value::tv::Vertex>();
    if (!vertex || t.bulk != 1 || !(allowed ? *allowed : key_value_read_allowed(ctx, child))) return std::nullopt;
    const auto key = child.steps.front().flat_map().as_values()->single_key();
    physical::TicksBack back(ctx);
    if (!ctx.tick()) return std::nullopt;
    const value::PropertyMap* props = ctx.reader().vertex_property_map(vertex->handle);
    const value::ElementProperty* held = props ? props->get(*key) : nullptr;
    if (!held) {
        back.keep();
        return TResult<std::optional<value::ElementProperty>>(std::nullopt);
    }
    if (!ctx.tick()) return std::nullopt;
    // A plain key's value is the one just found, in logical form, as the reference reads it.
    if (!value::is_element_key(key->text())) {
        back.keep();
        return TResult<std::optional<value::ElementProperty>>(std::optional<value::ElementProperty>(held->to_logical()));
    }
    auto read = TraverserValue::materialize_vertex_property(ctx.reader(), key->text(), vertex->handle);
    back.keep();
    if (!read) return TResult<std::optional<value::ElementProperty>>(std::unexpected(std::move(read.error())));
    return TResult<std::optional<value::ElementProperty>>(std::optional<value::ElementProperty>(std::move(*read)));
}

}  // namespace

std::optional<bool> StepProperty::reads_key_directly(const TraverserContext& ctx) const {
    const auto* child = std::get_if<AnonymousTraversal>(&value_);
    if (!child || ctx.options.memory) return std::nullopt;
    return key_value_read_allowed(ctx, *child);
}

TResult<std::optional<value::ElementProperty>> StepProperty::child_value(TraverserContext& ctx, const Traverser& t,
                                                                         std::vector<Traverser>& results,
                                                                         std::optional<bool> reads_key) const {
    if (auto read = key_value_read(ctx, std::get<AnonymousTraversal>(value_), t, reads_key)) return std::move(*read);
    if (auto s = std::get<AnonymousTraversal>(value_).append_to(ctx, t, results); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (results.empty()) return std::optional<value::ElementProperty>();
    auto v = results.front().value.into_node_property(ctx.reader());
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<value::ElementProperty>(std::move(*v));
}

TResult<Traverser> StepProperty::process(TraverserContext& ctx, Traverser t) const {
    using value::TvKind;
    const TvKind kind = t.value.kind();
    if (kind == TvKind::Edge) {
        if (auto s = step_property::check_cardinality("property", cardinality_, true); !s) {
            return std::unexpected(std::move(s.error()));
        }
    } else if (kind != TvKind::Vertex) {
        return not_an_element(t);
    }

    // The key: a computed name, or the stored name or path.
    std::optional<std::string> computed_key;
    if (key_traversal_) {
        auto k = first_string(ctx, *key_traversal_, t);
        if (!k) return std::unexpected(std::move(k.error()));
        computed_key = std::move(*k);
    }
    const bool by_path = !computed_key && key_.is_path();

    value::ElementProperty written;
    if (const auto* c = std::get_if<value::ElementProperty>(&value_)) {
        written = *c;
    } else {
        std::vector<Traverser> results;
        auto v = child_value(ctx, t, results);
        if (!v) return std::unexpected(std::move(v.error()));
        // Nothing to write: the traverser passes on.
        if (!*v) return t;
        written = std::move(**v);
    }

    if (cardinality_ && by_path) {
        return fail(TraverserError::Graph{error::GraphError::InvalidPropertyPath{
            key_.as_path().to_string(), error::PathWriteFault{error::PathWriteFault::CardinalityWithPath{}}}});
    }
    if (auto s = step_property::check_cardinality("property", cardinality_, false); !s) {
        return std::unexpected(std::move(s.error()));
    }

    if (auto s = check_depth(ctx, written, by_path ? key_.as_path().size() - 1 : 0); !s) {
        return std::unexpected(std::move(s.error()));
    }

    const StoreAccess store(ctx);
    graph::GraphResult<void> done;
    if (kind == TvKind::Vertex) {
        const auto h = t.value.as<value::tv::Vertex>()->handle;
        if (by_path) {
            done = store.set_vertex_property_path(h, key_.as_path(), std::move(written));
        } else {
            done = store.set_vertex_property(h, computed_key ? std::move(*computed_key) : key_.as_name().str(),
                                             std::move(written));
        }
    } else {
        const auto h = t.value.as<value::tv::Edge>()->handle;
        if (by_path) {
            done = store.set_edge_property_path(h, key_.as_path(), std::move(written));
        } else {
            done = store.set_edge_property(h, computed_key ? std::move(*computed_key) : key_.as_name().str(),
                                           std::move(written));
        }
    }
    if (!done) return fail(TraverserError::Graph{std::move(done.error())});
    return t;
}

// ---- the refused token property ----

BoxedError StepTokenPropertyRejected::error() const {
    const bool id = token_ == step_property::Token::Id;
    if (!value_) return boxed(TraverserError::TokenPropertyOutsideAdd{id ? "T.id" : "T.label"});
    const auto& v = *value_;
    const bool typed = v.kind() != value::PropertyKind::VertexRef && v.kind() != value::PropertyKind::EdgeRef;
    std::string observed = typed ? value::types::value_type_name(v) : "unknown";
    if (id) return boxed(TraverserError::cast_exception_str({"string", "integer"}, std::move(observed)));
    return boxed(TraverserError::cast_exception_str({"non-empty string"}, std::move(observed)));
}

TResult<Traverser> StepTokenPropertyRejected::process(TraverserContext&, Traverser) const { return fail(error()); }

TResult<std::vector<Traverser>> StepTokenPropertyRejected::process_unit(TraverserContext&,
                                                                        std::optional<Traverser>) const {
    return fail(error());
}

}  // namespace marrowvine::traversal::step::mutation
