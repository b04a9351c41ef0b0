// The batch executor: each step consumes the whole current list of traversers
// and produces the next. This is the least the run driver needs; the full
// executor with the fused label-statistics counts replaces it.
#include <chrono>

#include <fmt/format.h>

#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/start_steps.hpp"

namespace marrowvine::traversal {
namespace {

using Clock = std::chrono::steady_clock;

// Sets an output's path as the step's path requirement asks.
Status update_path(TraverserContext& ctx, Traverser& t, bool extends) {
    if (ctx.path_mode.is_none()) {
        t.path = PathRef::none();
        return {};
    }
    if (!extends || ctx.path_mode.kind == PathRequirement::Kind::Labels) return {};
    auto pushed = ctx.paths.push(t.path, t.value, nullptr);
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    t.path = *pushed;
    return {};
}

Status root_path(TraverserContext& ctx, Traverser& t) {
    if (!ctx.path_mode.is_full()) return {};
    auto pushed = ctx.paths.push(PathRef::none(), t.value, nullptr);
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    t.path = *pushed;
    return {};
}

bool has_label(const value::GraphReader& g, VertexHandle h, const LabelList& labels) {
    auto slot = g.vertex(h);
    if (!slot) return false;
    for (std::size_t i = 0; i < slot->label_count; ++i) {
        const auto l = g.vertex_label(h, i);
        for (const auto& want : labels) {
            if (l == want) return true;
        }
    }
    return false;
}
bool has_label(const value::GraphReader& g, EdgeHandle h, const LabelList& labels) {
    auto slot = g.edge(h);
    if (!slot || !slot->label) return false;
    for (const auto& want : labels) {
        if (*slot->label == want) return true;
    }
    return false;
}
template <class H>
bool passes_filters(const value::GraphReader& g, H h, const std::vector<PropertyFilter>& filters) {
    if (filters.empty()) return true;
    const value::PropertyMap* props = nullptr;
    if constexpr (std::is_same_v<H, VertexHandle>) {
        if (auto s = g.vertex(h)) props = s->properties;
    } else {
        if (auto s = g.edge(h)) props = s->properties;
    }
    for (const auto& f : filters) {
        const auto* v = props ? props->get(f.key) : nullptr;
        if (!v || !v->eq(f.value)) return false;
    }
    return true;
}

template <class H>
TResult<std::vector<H>> scan(TraverserContext& ctx, const GraphStepInit& init, ElementKind kind) {
    std::vector<H> out;
    const auto& g = ctx.reader();
    const auto& labels = init.labels();
    const auto& filters = init.property_filters();
    Status stopped;
    const auto take = [&](H h) {
        if (auto s = ctx.tick(); !s) {
            stopped = std::move(s);
            return false;
        }
        if (labels && !has_label(g, h, *labels)) return true;
        if (!passes_filters(g, h, filters)) return true;
        out.push_back(h);
        return true;
    };
    if (const auto& ids = init.ids()) {
        for (const auto& id : *ids) {
            std::optional<H> h;
            if constexpr (std::is_same_v<H, VertexHandle>) {
                h = ctx.graph.vertex_by_id(id);
            } else {
                h = ctx.graph.edge_by_id(id);
            }
            if (h && !take(*h)) break;
        }
    } else if (labels) {
        std::vector<H> seen;
        for (const auto& label : *labels) {
            std::vector<H> members;
            if constexpr (std::is_same_v<H, VertexHandle>) {
                members = ctx.graph.vertices_with_label(label);
            } else {
                members = ctx.graph.edges_with_label(label);
            }
            for (H h : members) {
                if (std::find(seen.begin(), seen.end(), h) != seen.end()) continue;
                seen.push_back(h);
                if (!take(h)) break;
            }
            if (!stopped) break;
        }
    } else if (kind == ElementKind::Vertex) {
        if constexpr (std::is_same_v<H, VertexHandle>) ctx.graph.for_each_vertex(take);
    } else {
        if constexpr (std::is_same_v<H, EdgeHandle>) ctx.graph.for_each_edge(take);
    }
    if (!stopped) return std::unexpected(std::move(stopped.error()));
    return out;
}

TResult<std::vector<Traverser>> run_init(TraverserContext& ctx, const GraphStep& step, std::uint64_t incoming) {
    const auto& init = step.init();
    const InitScan what = init.process(ctx);
    std::vector<TraverserValue> values;
    if (what.kind == ElementKind::Vertex) {
        auto hs = scan<VertexHandle>(ctx, init, what.kind);
        if (!hs) return std::unexpected(std::move(hs.error()));
        for (auto h : *hs) values.push_back(TraverserValue::vertex(h));
    } else {
        auto hs = scan<EdgeHandle>(ctx, init, what.kind);
        if (!hs) return std::unexpected(std::move(hs.error()));
        for (auto h : *hs) values.push_back(TraverserValue::edge(h));
    }
    std::vector<Traverser> out;
    if (init.is_count_only()) {
        auto n = source::scale_fused(values.size(), incoming);
        if (!n) return std::unexpected(std::move(n.error()));
        auto p = bulk::count_property(*n, "count");
        if (!p) return std::unexpected(std::move(p.error()));
        out.push_back(Traverser::fresh(TraverserValue::computed(std::move(*p)), ctx.initial_sack));
    } else if (init.is_group_count_by_label()) {
        value::StreamMap counts;
        for (const auto& v : values) {
            std::optional<std::string> label;
            if (const auto* x = v.as<value::tv::Vertex>()) {
                if (auto s = ctx.reader().vertex(x->handle); s && s->label_count) {
                    label = std::string(ctx.reader().vertex_label(x->handle, 0));
                }
            } else if (const auto* e = v.as<value::tv::Edge>()) {
                if (auto s = ctx.reader().edge(e->handle); s && s->label) label = std::string(*s->label);
            }
            if (!label) continue;
            auto key = TraverserValue::computed_string(*label);
            std::int64_t n = 0;
            if (const auto* old = counts.get(key)) n = old->as<value::tv::Computed>()->value.number().as_int();
            counts.insert(std::move(key), TraverserValue::computed(value::ElementProperty::integer(n + 1)));
        }
        out.push_back(Traverser::fresh(TraverserValue::object(std::move(counts)), ctx.initial_sack));
    } else {
        out.reserve(values.size() * std::max<std::uint64_t>(incoming, 1));
        for (std::uint64_t r = 0; r < std::max<std::uint64_t>(incoming, 1); ++r) {
            for (const auto& v : values) out.push_back(Traverser::fresh(v, ctx.initial_sack));
        }
    }
    for (auto& t : out) {
        if (auto s = root_path(ctx, t); !s) return std::unexpected(std::move(s.error()));
    }
    return out;
}

TResult<std::vector<Traverser>> run_step(TraverserContext& ctx, GraphStep& step, std::vector<Traverser> batch) {
    switch (step.kind()) {
        case StepKind::Init: return run_init(ctx, step, batch.size());
        case StepKind::Append: {
            auto added = step.append().process(ctx);
            if (!added) return std::unexpected(std::move(added.error()));
            for (auto& t : *added) {
                if (auto s = root_path(ctx, t); !s) return std::unexpected(std::move(s.error()));
                batch.push_back(std::move(t));
            }
            return batch;
        }
        case StepKind::Map: {
            const auto& m = step.map();
            std::vector<Traverser> out;
            out.reserve(batch.size());
            for (auto& t : batch) {
                if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
                auto r = m.process_filter(ctx, std::move(t));
                if (!r) return std::unexpected(std::move(r.error()));
                if (!*r) continue;
                if (auto s = update_path(ctx, **r, m.extends_path()); !s) return std::unexpected(std::move(s.error()));
                out.push_back(std::move(**r));
            }
            return out;
        }
        case StepKind::FlatMap: {
            const auto& f = step.flat_map();
            if (f.is_batch()) return f.process_batch(ctx, std::move(batch));
            std::vector<Traverser> out;
            for (auto& t : batch) {
                if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
                const std::size_t before = out.size();
                if (auto s = f.process(ctx, std::move(t), out); !s) return std::unexpected(std::move(s.error()));
                for (std::size_t i = before; i < out.size(); ++i) {
                    if (auto s = update_path(ctx, out[i], f.extends_path()); !s) {
                        return std::unexpected(std::move(s.error()));
                    }
                }
            }
            return out;
        }
        case StepKind::Filter: {
            const auto& f = step.filter();
            std::vector<Traverser> out;
            out.reserve(batch.size());
            for (auto& t : batch) {
                if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
                auto kept = f.surviving_bulk(ctx, t);
                if (!kept) return std::unexpected(std::move(kept.error()));
                if (*kept == 0) continue;
                t.bulk = *kept;
                out.push_back(std::move(t));
            }
            return out;
        }
        case StepKind::As: {
            for (auto& t : batch) {
                if (auto s = step.as().process(ctx, t); !s) return std::unexpected(std::move(s.error()));
            }
            return batch;
        }
        case StepKind::SideEffect: {
            const auto& se = step.side_effect();
            se.declare_side_effect(ctx);
            for (const auto& t : batch) {
                if (auto s = se.process(ctx, t); !s) return std::unexpected(std::move(s.error()));
            }
            if (auto s = se.finish_batch(ctx); !s) return std::unexpected(std::move(s.error()));
            return batch;
        }
        case StepKind::SideEffectMut: {
            const auto& m = step.side_effect_mut();
            std::vector<Traverser> out;
            out.reserve(batch.size());
            for (auto& t : batch) {
                auto r = m.process(ctx, std::move(t));
                if (!r) return std::unexpected(std::move(r.error()));
                if (auto s = update_path(ctx, *r, m.extends_path()); !s) return std::unexpected(std::move(s.error()));
                out.push_back(std::move(*r));
            }
            return out;
        }
        case StepKind::Barrier: {
            if (batch.empty() && !step.barrier().always_emits()) return batch;
            return step.barrier().process(ctx, std::move(batch));
        }
        case StepKind::FlatBarrier: return step.flat_barrier().process(ctx, std::move(batch));
        case StepKind::Count: {
            std::uint64_t total = 0;
            for (const auto& t : batch) {
                if (__builtin_add_overflow(total, t.bulk, &total)) return fail(bulk::overflow("count"));
            }
            auto p = bulk::count_property(total, "count");
            if (!p) return std::unexpected(std::move(p.error()));
            std::vector<Traverser> out;
            out.push_back(Traverser::fresh(TraverserValue::computed(std::move(*p)), ctx.initial_sack));
            if (auto s = root_path(ctx, out.back()); !s) return std::unexpected(std::move(s.error()));
            return out;
        }
        case StepKind::Modulator: return batch;
    }
    return batch;
}

}  // namespace

TResult<std::vector<Traverser>> GraphTraversalSource::execute_optimized_steps(
    std::span<GraphStep> steps, std::vector<Traverser> batch, TraverserContext& ctx, ProfileScope scope,
    const LevelPlan* plan, std::span<const PathRequirement> path_plan) {
    std::uint64_t step_index = 0;
    const auto wrap = [&](std::size_t raw, std::uint64_t idx, BoxedError e) {
        return source::step_failed(steps[raw].get_name(), scope.step_offset + idx, scope.child_index,
                                   source::plan_frame(steps, plan, idx), std::move(e));
    };
    for (std::size_t raw = 0; raw < steps.size(); ++raw) {
        GraphStep& step = steps[raw];
        if (step.is(StepKind::Modulator)) {
            if (raw == 0) {
                if (auto s = step.modulator().check(); !s) {
                    return std::unexpected(source::step_failed("by()", scope.step_offset, scope.child_index,
                                                               source::plan_frame(steps, plan, 0),
                                                               std::move(s.error())));
                }
            }
            continue;
        }
        for (std::size_t m = raw + 1; m < steps.size() && steps[m].is(StepKind::Modulator); ++m) {
            if (auto s = steps[m].modulator().check(); !s) return std::unexpected(wrap(raw, step_index, std::move(s.error())));
        }
        if (ctx.deadline) {
            if (auto s = ctx.deadline->check(); !s) return std::unexpected(wrap(raw, step_index, std::move(s.error())));
        }
        ctx.path_mode = raw < path_plan.size() ? path_plan[raw] : source::FULL_PATH_MODE;
        const std::uint64_t in = batch.size();
        std::optional<Clock::time_point> started;
        if (ctx.profiling()) {
            ctx.profile.enter_step({scope.child_index, scope.step_offset + step_index},
                                   [&] { return source::profile_step(step, ctx.path_mode); });
            started = Clock::now();
        }
        auto out = run_step(ctx, step, std::move(batch));
        if (!out) return std::unexpected(wrap(raw, step_index, std::move(out.error())));
        if (out->size() > ctx.options.max_traversers) {
            return std::unexpected(wrap(raw, step_index,
                                        boxed(TraverserError::ResourceLimitExceeded{
                                            "traversal.max_traversers", ctx.options.max_traversers, out->size()})));
        }
        if (started) {
            std::uint64_t extra = 0;
            if (ctx.bulked) {
                std::uint64_t sum = 0;
                for (const auto& t : *out) sum = sum > UINT64_MAX - t.bulk ? UINT64_MAX : sum + t.bulk;
                extra = sum > out->size() ? sum - out->size() : 0;
            }
            ctx.profile.exit_step(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *started), in,
                                  out->size(), extra, std::nullopt);
        }
        batch = std::move(*out);
        ++step_index;
    }
    return batch;
}

}  // namespace marrowvine::traversal
