// repeat(): runs its body over and over on the traversers that reach it.
// until()/times() let a traverser leave, emit() lets a copy out while it goes
// on; a modulator written before repeat() is tested before each body run, one
// written after it after each run. The script's separate calls are joined
// into one step by attach_repeat and attach_loop_modulator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {

// A condition of the until or emit slot.
struct LoopCondition {
    struct Traversal {
        AnonymousTraversal level;
    };
    // Holds once the loop count reaches n.
    struct Times {
        std::uint32_t n = 0;
    };
    struct Always {};
    std::variant<Traversal, Times, Always> form;

    static LoopCondition traversal(AnonymousTraversal level) { return {Traversal{std::move(level)}}; }
    static LoopCondition times(std::uint32_t n) { return {Times{n}}; }
    static LoopCondition always() { return {Always{}}; }
    AnonymousTraversal* child() { return std::get_if<Traversal>(&form) ? &std::get<Traversal>(form).level : nullptr; }
    bool is_times() const { return std::holds_alternative<Times>(form); }
};

struct LoopModulator {
    enum class Slot : std::uint8_t { Until, Emit };
    Slot slot;
    LoopCondition condition;

    static LoopModulator until(LoopCondition c) { return {Slot::Until, std::move(c)}; }
    static LoopModulator emit(LoopCondition c) { return {Slot::Emit, std::move(c)}; }
};

class StepRepeat final : public GraphStepFlatBarrier {
 public:
    StepRepeat() = default;
    StepRepeat(std::optional<AnonymousTraversal> body, std::shared_ptr<const std::string> loop_name)
        : body_(std::move(body)), loop_name_(std::move(loop_name)) {}

    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool holds_loop_state() const override;
    bool needs_whole_batch() const override { return holds_loop_state(); }
    StepRepeat* as_repeat_mut() override { return this; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepRepeat>(*this); }

    // Fills one slot; a condition attached while the step has no body is tested before each run.
    void modulate(LoopModulator modulator);
    void set_body(AnonymousTraversal body, std::shared_ptr<const std::string> loop_name);
    BoxedError limit_exceeded(std::uint32_t max_loops) const;

    bool has_body() const { return body_.has_value(); }
    const std::optional<AnonymousTraversal>& body() const { return body_; }
    const std::optional<LoopCondition>& until() const { return until_; }
    const std::optional<LoopCondition>& emit() const { return emit_; }
    const std::shared_ptr<const std::string>& loop_name() const { return loop_name_; }
    bool until_prefix() const { return until_prefix_; }
    bool emit_prefix() const { return emit_prefix_; }
    bool emit_before_until() const { return emit_before_until_; }

 private:
    friend class RepeatDriver;

    std::optional<AnonymousTraversal> body_;
    std::optional<LoopCondition> until_;
    std::optional<LoopCondition> emit_;
    std::shared_ptr<const std::string> loop_name_;
    bool until_prefix_ = false;
    bool emit_prefix_ = false;
    bool emit_before_until_ = false;
};

namespace step_repeat {

// Gives a waiting body-less repeat its body, or appends a new repeat step.
void attach_repeat(std::vector<GraphStep>& steps, std::shared_ptr<const std::string> loop_name,
                   AnonymousTraversal body);
// Puts the condition into the nearest repeat step (modulators passed over),
// or appends a body-less repeat that waits for its body.
void attach_loop_modulator(std::vector<GraphStep>& steps, LoopModulator modulator);

std::string render_until(const LoopCondition& c);
std::string render_emit(const LoopCondition& c);

}  // namespace step_repeat
}  // namespace marrowvine::traversal
