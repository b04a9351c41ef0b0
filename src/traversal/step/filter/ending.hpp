// Steps that end traversers or queries: coin(p) thins them at random, drop()
// removes what they carry, discard() ends the branch, and a source step written
// inside a child traversal stops the query before it runs.
#pragma once

#include "traversal/step/filter/common.hpp"

namespace marrowvine::traversal::step::filter {

class StepCoin final : public GraphStepFilter {
 public:
    explicit StepCoin(float probability) : p_(probability) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    TResult<std::uint64_t> surviving_bulk(TraverserContext& ctx, const Traverser& t) const override;
    bool draws_from_generator() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCoin>(*this); }

 private:
    bool draw(TraverserContext& ctx) const;
    float p_;
};

// The shortest decimal text that reads back as the same 32-bit float, never
// with an exponent ("1", "0.5", "0.0000001", "inf", "NaN", "-0").
std::string float32_text(float f);

class StepDrop final : public GraphStepFilter {
 public:
    void fmt(std::string& out) const override { out += "drop()"; }
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    bool removes_elements() const override { return true; }
    // Dropping a vertex or a vertex's property reads the vertex's map first (to find the key, or
    // to free it): asked for ahead, like a read's.
    bool reads_properties() const override { return true; }
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Delete, std::nullopt));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepDrop>(); }
};

class StepDiscard final : public GraphStepFlatBarrier {
 public:
    void fmt(std::string& out) const override { out += "discard()"; }
    TResult<std::vector<Traverser>> process(TraverserContext&, std::vector<Traverser>) const override {
        return std::vector<Traverser>{};
    }
    bool needs_whole_batch() const override { return false; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepDiscard>(); }
};

class StepSourceInChild final : public GraphStepFilter {
 public:
    explicit StepSourceInChild(std::string name) : name_(std::move(name)) {}
    void fmt(std::string& out) const override {
        out += name_;
        out += "()";
    }
    TResult<bool> process(TraverserContext&, const Traverser&) const override { return fail(error()); }
    std::optional<BoxedError> plan_check() const override { return error(); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSourceInChild>(*this); }

 private:
    BoxedError error() const { return boxed(TraverserError::SourceStepInChild{name_}); }
    std::string name_;
};

}  // namespace marrowvine::traversal::step::filter
