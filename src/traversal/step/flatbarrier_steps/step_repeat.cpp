/*
 * Builds, renders and runs a loop over traversers. attach_repeat and attach_loop_modulator gather
 * a body and its until and emit conditions into one StepRepeat. process pushes a loop frame and
 * hands the batch to a RepeatDriver, which alternates condition tests and body runs, by whole
 * levels or one traverser at a time. Traversers that meet a condition collect in out_, and those
 * still looping go round until none is left or an error ends the run. The loop frame and
 * ctx.path_mode are shared with whatever the body runs.
 */
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "traversal/bulk.hpp"
#include "traversal/optimizer/path_analysis.hpp"
#include "traversal/source.hpp"
#include "traversal/step/literal_values.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {

// ---- model, attachment and rendering ----

void StepRepeat::modulate(LoopModulator modulator) {
    // The side of a condition is fixed by the moment it arrives: with no body yet it is a prefix
    // test, run before the body, otherwise it is tested on the body's results. A condition set
    // twice keeps only the last one and counts as written last.
    if (modulator.slot == LoopModulator::Slot::Emit) {
        emit_ = std::move(modulator.condition);
        emit_prefix_ = !body_;
        emit_before_until_ = !until_;
    } else {
        until_ = std::move(modulator.condition);
        until_prefix_ = !body_;
        emit_before_until_ = emit_.has_value();
    }
}

void StepRepeat::set_body(AnonymousTraversal body, std::shared_ptr<const std::string> loop_name) {
    body_ = std::move(body);
    loop_name_ = std::move(loop_name);
}

namespace step_repeat {

namespace {

// The nearest step that is no modulator, when it is a repeat.
StepRepeat* nearest_repeat(std::vector<GraphStep>& steps) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (it->is(StepKind::Modulator)) continue;
        if (!it->is(StepKind::FlatBarrier)) return nullptr;
        return it->flat_barrier().as_repeat_mut();
    }
    return nullptr;
}

}  // namespace

void attach_repeat(std::vector<GraphStep>& steps, std::shared_ptr<const std::string> loop_name,
                   AnonymousTraversal body) {
    // A repeat without a body was opened by an until or emit written ahead of it, so the body goes
    // there. In emit().repeat(a).repeat(b), a fills the waiting step, and b finds a step that has
    // its body and starts a second one.
    if (StepRepeat* waiting = nearest_repeat(steps); waiting && !waiting->has_body()) {
        waiting->set_body(std::move(body), std::move(loop_name));
        return;
    }
    steps.push_back(GraphStep::make<StepRepeat>("repeat", std::move(body), std::move(loop_name)));
}

void attach_loop_modulator(std::vector<GraphStep>& steps, LoopModulator modulator) {
    // A repeat that has its body takes the modulator too, so in repeat(a).emit().repeat(b) the
    // emit belongs to a.
    if (StepRepeat* repeat = nearest_repeat(steps)) {
        repeat->modulate(std::move(modulator));
        return;
    }
    // With no repeat to join, a step without a body is left waiting for attach_repeat. modulate
    // sees the missing body and marks the condition as prefix.
    auto fresh = std::make_unique<StepRepeat>();
    fresh->modulate(std::move(modulator));
    steps.emplace_back("repeat", std::move(fresh));
}

std::string render_until(const LoopCondition& c) {
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, LoopCondition::Always>) {
                return "until()";
            } else if constexpr (std::is_same_v<K, LoopCondition::Times>) {
                return fmt::format("times({})", k.n);
            } else {
                return "until(" + k.level.text() + ")";
            }
        },
        c.form);
}

std::string render_emit(const LoopCondition& c) {
    if (const auto* t = std::get_if<LoopCondition::Traversal>(&c.form)) return "emit(" + t->level.text() + ")";
    return "emit()";
}

}  // namespace step_repeat

void StepRepeat::fmt(std::string& out) const {
    std::vector<std::string> parts;
    // Conditions print on the side of the body where they are tested, so prefix emit() and
    // times(2) around a body give emit().repeat(...).times(2).
    if (emit_prefix_ && emit_) parts.push_back(step_repeat::render_emit(*emit_));
    if (until_prefix_ && until_) parts.push_back(step_repeat::render_until(*until_));
    if (body_) {
        if (loop_name_) {
            parts.push_back("repeat(" + literal::script_string(*loop_name_) + ", " + body_->text() + ")");
        } else {
            parts.push_back("repeat(" + body_->text() + ")");
        }
    }
    if (!until_prefix_ && until_) parts.push_back(step_repeat::render_until(*until_));
    if (!emit_prefix_ && emit_) parts.push_back(step_repeat::render_emit(*emit_));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
}

// The body comes first, then the conditions in the order they were written, which
// emit_before_until_ records. A condition without a traversal, such as a count, adds no child.
std::vector<AnonymousTraversal*> StepRepeat::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (body_) out.push_back(&*body_);
    AnonymousTraversal* until_child = until_ ? until_->child() : nullptr;
    AnonymousTraversal* emit_child = emit_ ? emit_->child() : nullptr;
    if (emit_before_until_) std::swap(until_child, emit_child);
    if (until_child) out.push_back(until_child);
    if (emit_child) out.push_back(emit_child);
    return out;
}

// Only flat barriers directly in the body are asked. A nested repeat among them answers by asking
// its own body in turn.
bool StepRepeat::holds_loop_state() const {
    if (!body_) return false;
    for (const auto& step : body_->steps) {
        if (!step.is(StepKind::FlatBarrier)) continue;
        if (step.flat_barrier().holds_loop_state()) return true;
    }
    return false;
}

BoxedError StepRepeat::limit_exceeded(std::uint32_t max_loops) const {
    return boxed(TraverserError::RepeatLimitExceeded{
        max_loops, loop_name_ ? std::optional<std::string>(*loop_name_) : std::nullopt, body_ ? body_->text() : ""});
}

namespace {

bool same_requirement(const PathRequirement& a, const PathRequirement& b) {
    if (a.kind != b.kind) return false;
    // Only the Labels kind is told apart by its set, so the set is read for that kind alone, and
    // by content rather than by pointer.
    if (a.kind != PathRequirement::Kind::Labels) return true;
    return a.set->labels() == b.set->labels();
}

}  // namespace

PathRequirement StepRepeat::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) {
    // Nothing follows a condition's traversal, as the loop only asks whether it has a result, so
    // each is analyzed with no downstream need.
    PathRequirement conditions = PathRequirement::none();
    for (auto* slot : {&until_, &emit_}) {
        if (!*slot) continue;
        if (AnonymousTraversal* child = (*slot)->child()) {
            conditions = PathRequirement::union_(conditions, child->analyze_paths(analysis, PathRequirement::none()));
        }
    }
    if (!body_) return conditions;
    // What leaves the body goes on to the following steps, to the conditions
    // and back into the body; iterate to a fixed point, bounded.
    PathRequirement out = PathRequirement::union_(downstream, conditions);
    PathRequirement entry = body_->analyze_paths(analysis, out);
    // If downstream needs b and the body's entry needs a and b, the first round widens out to a
    // and b and analyzes again. If entry stays the same, the second round adds nothing and stops.
    // The comparison comes before the move, so on that exit entry was computed for the final out.
    for (int round = 0; round < 8; ++round) {
        PathRequirement next = PathRequirement::union_(out, entry);
        if (same_requirement(next, out)) break;
        out = std::move(next);
        entry = body_->analyze_paths(analysis, out);
    }
    // The conditions are added because a prefix test sees traversers before the body does.
    return PathRequirement::union_(entry, conditions);
}

// ---- the loop driver ----

class RepeatDriver {
 public:
    // The step's own path mode is copied here, before a body run can change the one in ctx. Build
    // the driver only after the loop frame is pushed, since frame() takes the topmost one.
    RepeatDriver(const StepRepeat& step, TraverserContext& ctx) : step_(step), ctx_(ctx), own_mode_(ctx.path_mode) {}

    TResult<std::vector<Traverser>> run(std::vector<Traverser> batch) {
        auto ok = ctx_.options.repeat_order == RepeatOrder::Dfs ? depth_first(std::move(batch))
                                                                       : breadth_first(std::move(batch));
        // Set back before the error is looked at, so a failed run restores the mode as well.
        // Results gathered before a failure are dropped.
        ctx_.path_mode = own_mode_;
        if (!ok) return std::unexpected(std::move(ok.error()));
        return std::move(out_);
    }

    // One per call of run_body: a whole level when breadth first, a single traverser when depth
    // first. The same data can therefore give different totals under the two orders.
    std::uint64_t body_runs = 0;
    std::uint64_t deepest = 0;
    // Loop count times bulk, summed over the traversers put out: bulk 5 leaving after 3 loops adds
    // 15. One product can need 96 bits, hence the wide type.
    unsigned __int128 loop_sum = 0;

 private:
    Status deadline_check() {
        if (!ctx_.deadline) return {};
        return ctx_.deadline->check();
    }

    Status limit_test(std::uint32_t loops) {
        // A times() bound ends the loop by itself, so max_loops does not apply to it. Otherwise,
        // with max_loops 10, the body can run at counts 0 to 9, and a traverser still looping at
        // 10 fails the step.
        const bool counted = step_.until_ && step_.until_->is_times();
        if (!counted && loops >= ctx_.options.max_loops) return fail(step_.limit_exceeded(ctx_.options.max_loops));
        return {};
    }

    TResult<bool> holds(const LoopCondition& c, const Traverser& t, std::uint32_t loops) {
        return std::visit(
            [&](const auto& k) -> TResult<bool> {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, LoopCondition::Always>) {
                    return true;
                } else if constexpr (std::is_same_v<K, LoopCondition::Times>) {
                    // With times(3), a test after the body sees 1, 2, 3 and a prefix test sees 0,
                    // 1, 2, 3, so both give three runs. They differ for times(0): the prefix form
                    // skips the body, the other runs it once.
                    return loops >= k.n;
                } else {
                    return k.level.exists(ctx_, t);
                }
            },
            c.form);
    }

    // The until and emit tests of one side of the body; answers the traverser
    // when it goes on looping.
    TResult<std::optional<Traverser>> test(Traverser t, std::uint32_t loops, bool prefix) {
        // Until goes before emit, and a traverser that meets it is moved out at once. Testing emit
        // first could put the same traverser out twice.
        if (step_.until_ && step_.until_prefix_ == prefix) {
            auto h = holds(*step_.until_, t, loops);
            if (!h) return std::unexpected(std::move(h.error()));
            if (*h) {
                loop_sum += (unsigned __int128)loops * t.bulk;
                out_.push_back(std::move(t));
                return std::optional<Traverser>();
            }
        }
        if (step_.emit_ && step_.emit_prefix_ == prefix) {
            auto h = holds(*step_.emit_, t, loops);
            if (!h) return std::unexpected(std::move(h.error()));
            if (*h) {
                loop_sum += (unsigned __int128)loops * t.bulk;
                // Emit puts out a copy with the same path, bulk and sack, because the original
                // goes on looping.
                out_.push_back(Traverser(t.value.clone(), t.path, t.bulk, t.sack));
            }
        }
        return std::optional<Traverser>(std::move(t));
    }

    // One call is one loop for each traverser in the batch. The stored plan is passed only when
    // the body is marked optimized.
    TResult<std::vector<Traverser>> run_body(std::vector<Traverser> batch) {
        auto& body = const_cast<AnonymousTraversal&>(*step_.body_);
        return GraphTraversalSource::execute_optimized_steps(body.steps, std::move(batch), ctx_,
                                                             ProfileScope{body.child_index, 0},
                                                             body.optimized ? body.plan.get() : nullptr,
                                                             body.path_requirements);
    }

    TResult<bulk::MergeOutcome> merge(std::vector<Traverser> batch) {
        // The body runs with its own path requirements, so the step's mode is put back before
        // traversers are compared for merging.
        ctx_.path_mode = own_mode_;
        return bulk::merge_dispatch(ctx_, std::move(batch), "repeat", true);
    }

    // Stays at the maximum instead of wrapping to 0, which would make a times() test that already
    // held fail again.
    static std::uint32_t next_count(std::uint32_t loops) { return loops == UINT32_MAX ? loops : loops + 1; }

    void count_run(std::uint32_t loops) {
        ++body_runs;
        deepest = std::max<std::uint64_t>(deepest, loops);
        // The frame takes the new count before the results are tested, so conditions after the
        // body see the run just finished.
        frame().loops = loops;
    }

    // Looked up anew each time: a nested repeat pushes its own frame, which may move the vector's
    // storage, and removes it before the body returns.
    LoopFrame& frame() { return ctx_.loop_frames.back(); }

    // Everything in the batch has made the same number of loops, so one counter serves all, and
    // merging cannot mix traversers of different depths.
    Status breadth_first(std::vector<Traverser> batch) {
        bool merging = ctx_.lazy_merge;
        if (merging) {
            auto m = merge(std::move(batch));
            if (!m) return std::unexpected(std::move(m.error()));
            batch = std::move(m->traversers);
        }
        std::uint32_t loops = 0;
        const bool any_prefix = step_.until_prefix_ || step_.emit_prefix_;
        while (!batch.empty()) {
            if (auto s = deadline_check(); !s) return s;
            if (auto s = limit_test(loops); !s) return s;
            frame().loops = loops;
            if (any_prefix) {
                std::vector<Traverser> going;
                going.reserve(batch.size());
                for (auto& t : batch) {
                    if (auto s = ctx_.tick(); !s) return s;
                    auto kept = test(std::move(t), loops, true);
                    if (!kept) return std::unexpected(std::move(kept.error()));
                    if (*kept) going.push_back(std::move(**kept));
                }
                batch = std::move(going);
                // Without this return an empty batch would still go through the body and be
                // counted as a run.
                if (batch.empty()) return {};
            }
            auto results = run_body(std::move(batch));
            if (!results) return std::unexpected(std::move(results.error()));
            if (merging) {
                auto m = merge(std::move(*results));
                if (!m) return std::unexpected(std::move(m.error()));
                *results = std::move(m->traversers);
                // Once merging is reported as not worth keeping up, it stays off for the rest of
                // this run.
                merging = m->keep_merging;
            }
            loops = next_count(loops);
            count_run(loops);
            std::vector<Traverser> next;
            next.reserve(results->size());
            for (auto& t : *results) {
                if (auto s = ctx_.tick(); !s) return s;
                if (auto s = ctx_.check_loop_traverser(t); !s) return s;
                auto kept = test(std::move(t), loops, false);
                if (!kept) return std::unexpected(std::move(kept.error()));
                if (*kept) next.push_back(std::move(**kept));
            }
            batch = std::move(next);
        }
        return {};
    }

    // Each traverser carries its own count, as the stack holds different depths at once. The body
    // gets one traverser per run, so a barrier inside it gathers over that one alone, and nothing
    // is merged between runs.
    Status depth_first(std::vector<Traverser> batch) {
        std::vector<std::pair<Traverser, std::uint32_t>> stack;
        stack.reserve(batch.size());
        // Pushed in reverse so that the first traverser of the batch ends on top and is taken
        // first.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) stack.emplace_back(std::move(*it), 0);
        batch.clear();
        while (!stack.empty()) {
            auto [t, loops] = std::move(stack.back());
            stack.pop_back();
            if (auto s = deadline_check(); !s) return s;
            if (auto s = limit_test(loops); !s) return s;
            // The last body run may have been at another depth, so the frame is set to this
            // traverser's count before its prefix test.
            frame().loops = loops;
            auto kept = test(std::move(t), loops, true);
            if (!kept) return std::unexpected(std::move(kept.error()));
            if (!*kept) continue;
            std::vector<Traverser> one;
            one.push_back(std::move(**kept));
            auto results = run_body(std::move(one));
            if (!results) return std::unexpected(std::move(results.error()));
            const std::uint32_t after = next_count(loops);
            count_run(after);
            // Entries below base are traversers still waiting and must keep their places; only
            // those added by this run are turned round. Results A, B, C are pushed in that order
            // and reversed to C, B, A, leaving A on top.
            const std::size_t base = stack.size();
            for (auto& r : *results) {
                if (auto s = ctx_.tick(); !s) return s;
                if (auto s = ctx_.check_loop_traverser(r); !s) return s;
                // All results of a run are tested before the loop goes deeper, so a trailing emit
                // puts out A and B before anything found below A. A prefix emit is tested when a
                // traverser is taken down, giving A, what lies below A, then B.
                auto going = test(std::move(r), after, false);
                if (!going) return std::unexpected(std::move(going.error()));
                if (*going) stack.emplace_back(std::move(**going), after);
            }
            // The body's first result is taken down first.
            std::reverse(stack.begin() + std::ptrdiff_t(base), stack.end());
        }
        return {};
    }

    const StepRepeat& step_;
    TraverserContext& ctx_;
    PathRequirement own_mode_;
    std::vector<Traverser> out_;
};

TResult<std::vector<Traverser>> StepRepeat::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    // A lone until or emit creates a step without a body, so this can only be settled when the
    // step runs.
    if (!body_) return fail(TraverserError::RepeatWithoutBody{text()});
    for (const auto& s : body_->steps) {
        if (s.is(StepKind::Append)) {
            return fail(TraverserError::RepeatInject{loop_name_ ? std::optional<std::string>(*loop_name_) : std::nullopt});
        }
    }
    // The frame and the body flag are put back on every way out.
    struct FrameGuard {
        TraverserContext& ctx;
        std::size_t height;
        bool in_repeat;
        ~FrameGuard() {
            // Resizing to the recorded height drops this step's frame and anything left above it,
            // also when an error returns early.
            ctx.loop_frames.resize(height);
            ctx.in_repeat = in_repeat;
        }
    } guard{ctx, ctx.loop_frames.size(), ctx.in_repeat};
    LoopFrame frame;
    if (loop_name_) frame.name = *loop_name_;
    ctx.loop_frames.push_back(std::move(frame));
    ctx.in_repeat = true;

    RepeatDriver driver(*this, ctx);
    auto out = driver.run(std::move(batch));
    if (!out) return out;
    if (ctx.profiling()) {
        std::uint64_t total = 0;
        if (ctx.bulked) {
            for (const auto& t : *out) {
                // Bulks are added with an overflow check, and a total beyond 64 bits fails the
                // step instead of wrapping.
                if (__builtin_add_overflow(total, t.bulk, &total)) return fail(bulk::overflow("repeat"));
            }
        } else {
            total = out->size();
        }
        metrics::LoopSummary summary;
        summary.total_loops = driver.body_runs;
        summary.max_depth = driver.deepest;
        // Weighted by bulk: bulk 2 leaving after 1 loop and bulk 1 after 4 give (2 + 4) / 3 = 2.
        // Empty output gives 0 rather than a division by zero.
        summary.avg_loops_per_traverser = total == 0 ? 0.0 : double(driver.loop_sum) / double(total);
        ctx.profile.merge_loop_summary(summary, out->size());
    }
    return out;
}

}  // namespace marrowvine::traversal
