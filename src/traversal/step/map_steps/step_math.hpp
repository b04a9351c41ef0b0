// math(expression): one 64-bit float per traverser from an arithmetic expression
// whose variables name the incoming value (_), keys of the incoming map, side
// effects and step labels. by() modulators project the variables round-robin.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/math_expr/math_expr.hpp"

namespace marrowvine::traversal::step_math {

using value::math_expr::MathEvalErrorKind;
using value::math_expr::MathExpr;
using value::math_expr::MathParseError;
using value::math_expr::PathSeg;
using value::math_expr::VarRef;

class StepMath final : public GraphStepMap {
 public:
    // Parses once; a parse error is kept and reported by plan_check and at every traverser.
    explicit StepMath(std::string expression);

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    // Every variable name but _ may turn out to be a step label.
    PathRequirement path_requirement() const override;
    // Only a by() can find no value and so drop a traverser.
    bool may_filter() const override { return modulators_.has_value(); }
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    std::optional<BoxedError> plan_check() const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepMath>(*this); }

    const std::string& expression() const { return expression_; }
    const std::expected<MathExpr, MathParseError>& parsed() const { return parsed_; }
    // Whether the expression names `_` alone, with no path below it and no by(): what it
    // makes of a traverser is a function of the number the value holds.
    bool reads_number_alone() const;
    // The key of the one by(key) `_` is read through where the expression names `_` alone:
    // what it makes of an element is a function of the number stored under the key, and an
    // element without the key is dropped, as values(key) then such a math() has them.
    std::optional<std::string_view> key_read_alone() const;
    // The property key each distinct variable (by its index) is read through, its by() taken in
    // turn, where the expression parsed, every by() reads a plain property key (no element key)
    // and no variable has a path below it: what the step makes of a traverser is then a
    // function of the numbers the variables' values hold under their keys. None otherwise.
    std::optional<std::vector<std::string_view>> keys_by_variable() const;
    // The by()s of a math() of `_` alone where each runs a child: the step reads of the store
    // what those children read of the traverser. Null for any other.
    const std::vector<By>* child_bys() const;
    // Whether the expression parsed, takes no by() and names no variable with a path below it:
    // what it makes of a map is a function of the numbers its variables name as keys.
    bool reads_names_plainly() const;
    // What the step makes of the number `x` read as `_`, where it reads that alone; none where
    // the run fails (the step gives the error). `stack` holds at least parsed()->max_depth().
    std::optional<double> of_number(double x, std::span<double> stack) const;

    static BoxedError eval_error(std::string_view text, std::size_t offset, MathEvalErrorKind kind);
    static BoxedError parse_error(std::string_view text, const MathParseError& e);
    // The error for one variable reference, pointing at that occurrence; the first `count`
    // segments of its path are shown and measured.
    static BoxedError var_error(std::string_view text, std::string_view name, const VarRef& ref, std::size_t count,
                                error::MathErrorKind kind, std::string message);

 private:
    // The by() and parse checks, then evaluate; zero comes out as +0.0.
    TResult<std::optional<double>> compute(TraverserContext& ctx, const Traverser& t) const;
    // Whether the expression names `_` alone, with no path below it.
    bool names_underscore_alone() const;
    // The number, or none when a by() finds no value for a variable.
    TResult<std::optional<double>> evaluate(TraverserContext& ctx, const Traverser& t) const;

    std::string expression_;
    std::optional<std::vector<By>> modulators_;
    std::expected<MathExpr, MathParseError> parsed_;
    ByModulatorCheck by_check_;
};

// A variable as text with its first `count` segments: a.b, a[1], a["x y"].
std::string render_path(std::string_view name, const std::vector<PathSeg>& segments, std::size_t count);
// The position of `index` in a list of `length` items (negative counts from the end).
std::optional<std::size_t> list_index(std::int64_t index, std::size_t length);

}  // namespace marrowvine::traversal::step_math
