// Mutating steps: every unit of bulk is written by its own call of the step,
// under the run's deadline and traverser limit, with a trace event before and
// after the step.
#include <fmt/format.h>

#include "traversal/executor_support.hpp"
#include "traversal/physical/effect_batch.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/trace.hpp"

namespace marrowvine::traversal::executor {
namespace {

constexpr std::string_view kTarget = trace::kRunTarget;

std::string render_batch(const std::vector<Traverser>& batch) {
    std::string out = "[";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) out += ", ";
        out += batch[i].debug();
    }
    out += ']';
    return out;
}

void trace_batch(std::string_view arrow, std::string_view step, const std::vector<Traverser>& batch) {
    // Asked first: wrapping the message builder costs an allocation on every run.
    if (!trace::enabled(trace::Level::Trace, kTarget)) return;
    trace::emit_with(trace::Level::Trace, kTarget, [&] {
        trace::Event e;
        e.message = fmt::format("{} step: {}; source: {}", arrow, step, render_batch(batch));
        return e;
    });
}

// The path an output of the step carries on.
Status settle_path(TraverserContext& ctx, bool extends, Traverser& t) {
    if (ctx.path_mode.is_none()) {
        t.path = PathRef::none();
    } else if (ctx.path_mode.is_full() && extends) {
        auto pushed = ctx.paths.push(t.path, t.value.clone(), nullptr);
        if (!pushed) return std::unexpected(std::move(pushed.error()));
        t.path = *pushed;
    }
    return {};
}

// Hands one call's outputs on: counted, and kept unless a count follows.
Status take_outputs(TraverserContext& ctx, const StepCall& call, bool extends, std::vector<Traverser> emitted,
                    std::vector<Traverser>& out, std::uint64_t& n, std::uint64_t& emitted_total) {
    std::uint64_t c = emitted.size();
    if (ctx.bulked) {
        c = 0;
        for (const auto& t : emitted) {
            if (__builtin_add_overflow(c, t.bulk, &c)) return fail(bulk::overflow(call.step().name()));
        }
    }
    n = n > UINT64_MAX - c ? UINT64_MAX : n + c;
    emitted_total = emitted_total > UINT64_MAX - emitted.size() ? UINT64_MAX : emitted_total + emitted.size();
    if (call.count_follows) return {};
    const bool take_whole = out.empty();
    for (auto& t : emitted) {
        if (auto s = settle_path(ctx, extends, t); !s) return s;
        if (!take_whole) out.push_back(std::move(t));
    }
    // The first call's outputs become the list as they are: one allocation less per run.
    if (take_whole) out = std::move(emitted);
    return {};
}

}  // namespace

TResult<StepOutcome> run_mutating(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepSideEffectMut& m = call.step().side_effect_mut();
    const std::string_view name = call.step().name();
    const bool extends = m.extends_path();
    trace_batch(">>>", name, batch);

    std::vector<Traverser> out;
    std::uint64_t n = 0;
    std::uint64_t emitted = 0;
    // Every unit is one more traverser through the step: the deadline is
    // sampled per unit and the traverser limit holds for what the step emits,
    // so a huge bulk cannot write without bound.
    const auto over_limit = [&]() -> Status {
        if (emitted > ctx.options.max_traversers) {
            return std::unexpected(call.wrap(traverser_limit_error(ctx, emitted)));
        }
        return {};
    };
    // A step writing the same to every element writes the batch through one writer: the unit
    // passes on as process_unit would emit it, with no list made per unit.
    std::unique_ptr<UnitWriter> writer = batch.empty() ? nullptr : m.batch_writer(ctx);
    if (writer) {
        // Room for one unit per traverser: a bulk above one grows it as it comes.
        writer->expect(batch.size());
        if (!call.count_follows) out.reserve(batch.size());
    }
    const auto write_unit = [&](Traverser& unit) -> Status {
        if (auto s = sample_one(ctx); !s) return std::unexpected(call.wrap(std::move(s.error())));
        if (auto s = writer->write(unit); !s) return std::unexpected(call.wrap(std::move(s.error())));
        if (n != UINT64_MAX) ++n;
        if (emitted != UINT64_MAX) ++emitted;
        if (!call.count_follows) {
            if (auto s = settle_path(ctx, extends, unit); !s) return s;
            out.push_back(std::move(unit));
        }
        return over_limit();
    };
    const auto one_call = [&](std::optional<Traverser> unit) -> Status {
        if (auto s = sample_one(ctx); !s) return std::unexpected(call.wrap(std::move(s.error())));
        auto r = m.process_unit(ctx, std::move(unit));
        if (!r) return std::unexpected(call.wrap(std::move(r.error())));
        if (auto s = take_outputs(ctx, call, extends, std::move(*r), out, n, emitted); !s) return s;
        return over_limit();
    };

    if (batch.empty()) {
        if (call.list_index == 0 && !call.base->child_index) {
            if (auto s = one_call(std::nullopt); !s) return std::unexpected(std::move(s.error()));
        }
    } else {
        // A property write reads the element's slot and map as a read does: asked for ahead, the
        // waits of writes to elements spread over the store overlap.
        std::optional<property_prefetch::Ahead> ahead;
        if (batch.size() > 1 && property_prefetch::writes_properties(call.step())) {
            ahead.emplace(ctx.graph);
            if (writer) ahead->expect_entry(writer->entry_guess(), writer->entry_key());
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (ahead) ahead->at(batch, i);
            Traverser& t = batch[i];
            // A traverser of bulk 1 is its own unit.
            if (writer && t.bulk == 1) {
                if (auto s = write_unit(t); !s) return std::unexpected(std::move(s.error()));
                continue;
            }
            // A traverser of bulk 0 stands for no traverser: it writes nothing.
            for (std::uint64_t u = 0; u < t.bulk; ++u) {
                const bool last = u + 1 == t.bulk;
                Traverser unit(last ? std::move(t.value) : t.value.clone(), t.path, 1, t.sack);
                Status s = writer ? write_unit(unit) : one_call(std::move(unit));
                if (!s) return std::unexpected(std::move(s.error()));
            }
        }
    }

    StepOutcome o;
    if (call.count_follows) {
        auto t = count_traverser(ctx, n, true, name);
        if (!t) return std::unexpected(std::move(t.error()));
        o.batch.push_back(std::move(*t));
        o.fused = true;
        o.fused_count = n;
    } else {
        o.batch = std::move(out);
    }
    o.out = n;
    trace_batch("<<<", name, o.batch);
    return o;
}

}  // namespace marrowvine::traversal::executor

// ---- effect writes (physical/effect_batch.hpp) ----

namespace marrowvine::traversal::physical {

bool EffectWriter::admits(const TraverserContext& ctx, const AnonymousTraversal& child, std::size_t units) {
    return units >= 2 && (child.level_runs & kEffectWriteRun) && !ctx.profiling() &&
           !trace::enabled(trace::Level::Trace, trace::kRunTarget) && allowed(ctx, Operator::EffectWrite);
}

// The step as each child run calls it, for the place its failures are reported at; as each child
// run, outside any loop its traverser is in, in the child's path mode.
EffectWriter::EffectWriter(TraverserContext& ctx, const AnonymousTraversal& child, std::size_t units)
    : ctx_(ctx), base_{child.child_index, 0},
      requirement_(child.path_requirements.empty() ? &source::FULL_PATH_MODE : &child.path_requirements.front()),
      call_{const_cast<std::vector<GraphStep>&>(child.steps), 0, 0, &base_,
            child.optimized ? child.plan.get() : nullptr, requirement_, true, false},
      mode_(ctx), in_repeat_(std::exchange(ctx.in_repeat, false)) {
    ctx.path_mode = *requirement_;
    writer_ = call_.step().side_effect_mut().batch_writer(ctx);
    if (!writer_) return;
    ctx.results_wanted = UINT64_MAX;
    writer_->expect(units);
}

EffectWriter::~EffectWriter() { ctx_.in_repeat = in_repeat_; }

Status EffectWriter::before_write() {
    if (auto s = executor::sample_one(ctx_); !s) return s;
    if (first_ && ctx_.deadline) {
        if (auto s = ctx_.deadline->check(); !s) return std::unexpected(call_.wrap(std::move(s.error())));
    }
    first_ = false;
    if (auto s = executor::sample_one(ctx_); !s) return std::unexpected(call_.wrap(std::move(s.error())));
    return {};
}

Status EffectWriter::write(const Traverser& t) {
    if (auto s = before_write(); !s) return s;
    if (auto s = writer_->write(t); !s) return std::unexpected(call_.wrap(std::move(s.error())));
    return {};
}

Status EffectWriter::write_slot(std::uint32_t slot, bool edge) {
    if (auto s = before_write(); !s) return s;
    if (auto s = writer_->write_slot(slot, edge); !s) return std::unexpected(call_.wrap(std::move(s.error())));
    return {};
}

std::optional<Status> effect_write(TraverserContext& ctx, const AnonymousTraversal& child,
                                   std::span<const Traverser> batch) {
    if (!EffectWriter::admits(ctx, child, batch.size())) return std::nullopt;
    for (const Traverser& t : batch) {
        if (t.bulk != 1) return std::nullopt;
    }
    EffectWriter writer(ctx, child, batch.size());
    if (!writer.ready()) return std::nullopt;
    property_prefetch::Ahead ahead(ctx.graph);
    ahead.expect_entry(writer.entry_guess(), writer.entry_key());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ahead.at(batch, i);
        if (auto s = writer.write(batch[i]); !s) return s;
    }
    return Status{};
}

}  // namespace marrowvine::traversal::physical
