/*
 * Evaluates an arithmetic expression for each traverser and yields a double. The text is parsed
 * once, in the constructor, and a parse failure is kept until plan_check() or compute() reports
 * it. Both process() and process_filter() go through compute(), which either counts a child
 * directly or calls evaluate(). That binds every distinct variable to a slot first, then runs the
 * parsed program, which reads its numbers from the slots through a callback. The predicates near
 * the end describe simple shapes of the expression and its by() modulators, and of_number() runs
 * the program on one given number.
 */
#include "traversal/step/map_steps/step_math.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <variant>

#include <absl/container/inlined_vector.h>

#include "base/utf8.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/literal_values.hpp"
#include "traversal/step/map_steps/step_math_cursor.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/traverser_context.hpp"
#include "value/math_expr/math_vocabulary.hpp"

namespace marrowvine::traversal::step_math {
namespace {

using error::MathErrorKind;
using value::ElementProperty;
namespace tv = value::tv;

// The binding of one distinct variable for one traverser: nothing yet, the
// incoming value (borrowed), a value found and perhaps projected, or a ready number.
using Slot = std::variant<std::monostate, const TraverserValue*, TraverserValue, double>;
using Slots = absl::InlinedVector<Slot, 8>;

// The deepest program that runs on a fixed array. evaluate() allocates for deeper ones, and
// compute() tries its direct count only up to this depth.
constexpr std::size_t kInlineStack = 32;

bool is_identifier(std::string_view key) { return value::math_expr::is_ascii_identifier(key); }

// Whether a variable may be looked up among the keys of the incoming value: maps,
// records, objects, and property references whose stored value is a map.
bool keyed_value(const TraverserValue& v, const value::GraphReader& g) {
    switch (v.kind()) {
        case value::TvKind::Record:
        case value::TvKind::Object: return true;
        case value::TvKind::Computed:
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            // The kind of a property reference does not tell what is stored, so it is resolved
            // first. One that resolves to nothing is not keyed, and the name is then sought
            // elsewhere.
            const auto at = Cursor::resolve(Cursor::of(v), g);
            if (!at || !at->property) return false;
            const auto kind = at->property->kind();
            return kind == value::PropertyKind::PropertyMap || kind == value::PropertyKind::ValueMap;
        }
        default: return false;
    }
}

// A cursor without a value must have a property, as that pointer is not checked here.
TraverserValue copy_out(Cursor c) { return c.value ? c.value->clone() : TraverserValue::from(*c.property); }

// The most recent value on the traverser's path labelled `name`.
const TraverserValue* labelled(const TraverserContext& ctx, PathRef at, std::string_view name) {
    // Goes from the newest node towards its parents, so the later of two values with the same
    // label wins. The pointer leads to the node's own value; evaluate() clones it.
    while (const value::PathNode* node = ctx.paths.node_if(at)) {
        if (node->labels) {
            for (const auto& l : *node->labels) {
                if (l.view() == name) return &node->value;
            }
        }
        at = node->parent;
    }
    return nullptr;
}

}  // namespace

// Writes the name and at most the first `count` segments: name a with key b, index 2 and key "x y"
// gives a.b[2]["x y"]. A count of 0 gives the bare name.
std::string render_path(std::string_view name, const std::vector<PathSeg>& segments, std::size_t count) {
    std::string out(name);
    for (std::size_t i = 0; i < count && i < segments.size(); ++i) {
        const PathSeg& s = segments[i];
        if (s.kind == PathSeg::Kind::Index) {
            out += fmt::format("[{}]", s.index);
        } else if (is_identifier(s.key)) {
            out += '.';
            out += s.key;
        } else {
            // Backslashes are doubled in a pass of their own before the quotes are escaped; the
            // other way round, the backslash put before a quote would be doubled too.
            std::string escaped;
            for (char c : s.key) {
                if (c == '\\') escaped += '\\';
                escaped += c;
            }
            out += "[\"";
            for (char c : escaped) {
                if (c == '"') out += '\\';
                out += c;
            }
            out += "\"]";
        }
    }
    return out;
}

// Turns an index that may count from the end into a position, or nothing when it is out of range.
// With length 3, -1 becomes 2, while -4 becomes -1 and is refused, as is 3.
std::optional<std::size_t> list_index(std::int64_t index, std::size_t length) {
    // The length is capped so that it fits the signed type; adding it to a negative index then
    // cannot overflow.
    const std::int64_t n = length > std::size_t(INT64_MAX) ? INT64_MAX : std::int64_t(length);
    const std::int64_t at = index < 0 ? index + n : index;
    if (at < 0 || at >= n) return std::nullopt;
    return std::size_t(at);
}

StepMath::StepMath(std::string expression)
    : expression_(std::move(expression)), parsed_(MathExpr::parse(expression_)) {}

void StepMath::fmt(std::string& out) const {
    out += "math(";
    out += literal::script_string(expression_);
    out += ')';
    if (!modulators_) return;
    for (const By& by : *modulators_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

// A by() that cannot be used is only noted here; compute() reports it. The list is created
// together with its first entry, so this never leaves it present but empty, which matters to
// keys_by_variable(), where its size is a divisor.
bool StepMath::push_modulator_by(By by, std::string_view) {
    by_check_.offer(projection_refusal(by));
    if (!modulators_) modulators_.emplace();
    modulators_->push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepMath::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (!modulators_) return out;
    for (By& by : *modulators_) {
        if (AnonymousTraversal* child = step::support::by_traversal(by)) out.push_back(child);
    }
    return out;
}

// Any name but `_` may turn out to be a step label, which evaluate() finds by walking the path.
// Whether a map key or a side effect answers first is known only per traverser, so all such names
// are asked for. An expression that did not parse needs no path, as compute() fails before any
// lookup.
PathRequirement StepMath::path_requirement() const {
    if (!parsed_) return PathRequirement::none();
    std::vector<std::string> names;
    for (const auto& n : parsed_->names()) {
        if (n != "_") names.push_back(n);
    }
    if (names.empty()) return PathRequirement::none();
    return PathRequirement::with_labels(SmallLabelSet::make(std::move(names)));
}

std::optional<BoxedError> StepMath::plan_check() const {
    if (!parsed_) return parse_error(expression_, parsed_.error());
    return std::nullopt;
}

// The number after the offset is the length of the marked text: three characters for the
// cotangent, one otherwise. evaluate() also passes MalformedProgram itself when the slots and the
// variable references do not agree.
BoxedError StepMath::eval_error(std::string_view text, std::size_t offset, MathEvalErrorKind kind) {
    switch (kind) {
        case MathEvalErrorKind::DivisionByZero:
            return boxed(TraverserError::math_expression(text, offset, 1, MathErrorKind::DivisionByZero{},
                                                         "Division by zero!"));
        case MathEvalErrorKind::CotangentOfZero:
            return boxed(TraverserError::math_expression(text, offset, 3, MathErrorKind::DivisionByZero{},
                                                         "Division by zero in cotangent!"));
        case MathEvalErrorKind::MalformedProgram: break;
    }
    return boxed(TraverserError::math_expression(text, offset, 1, MathErrorKind::Internal{},
                                                 "internal error: malformed math program"));
}

BoxedError StepMath::parse_error(std::string_view text, const MathParseError& e) {
    using PK = value::math_expr::MathParseErrorKind::Kind;
    // An unknown function is marked over its whole name, measured in characters and not bytes, so
    // that non-ASCII letters do not widen the mark. Other parse errors mark one character.
    if (e.kind.kind == PK::UnknownFunction) {
        const std::string& name = e.kind.subject;
        return boxed(TraverserError::math_expression(text, e.offset, base::utf8::count_chars(name),
                                                     MathErrorKind::UnknownFunction{name}, e.kind.to_string()));
    }
    return boxed(TraverserError::math_expression(text, e.offset, 1, MathErrorKind::Syntax{}, e.kind.to_string()));
}

// `count` says how many path segments belong to the error, and the mark is as long as the text
// shown. For a.b.c, a count of 1 shows and marks a.b, three characters.
BoxedError StepMath::var_error(std::string_view text, std::string_view name, const VarRef& ref, std::size_t count,
                               MathErrorKind kind, std::string message) {
    const std::string shown = render_path(name, ref.path, count);
    return boxed(TraverserError::math_expression(text, ref.offset, base::utf8::count_chars(shown), std::move(kind),
                                                 std::move(message)));
}

// Needs a successful parse, which compute() checks beforehand. An empty result means that a by()
// yielded nothing and the traverser is dropped; it is not an error.
TResult<std::optional<double>> StepMath::evaluate(TraverserContext& ctx, const Traverser& t) const {
    using Dropped = std::optional<double>;
    const MathExpr& expr = *parsed_;
    const auto& names = expr.names();
    const auto& refs = expr.vars();
    const value::GraphReader& g = ctx.reader();
    const std::size_t n = modulators_ ? modulators_->size() : 0;

    // Every variable is bound before any arithmetic: an unknown name or a dropping
    // by() takes effect even where the arithmetic would fail.
    Slots slots(names.size());
    for (std::size_t j = 0; j < names.size(); ++j) {
        // Modulators go round by the position of the distinct name, not by use: with three names
        // and two by(), the third name gets the first by() again.
        const By* by = n ? &(*modulators_)[j % n] : nullptr;
        const std::string& name = names[j];
        if (name == "_") {
            if (!by) {
                // Borrowed without a copy; t outlives the slots.
                slots[j] = &t.value;
                continue;
            }
            auto fetched = step::support::fetch_by(ctx, t, *by);
            if (!fetched) return std::unexpected(std::move(fetched.error()));
            if (!*fetched) return Dropped();
            slots[j] = std::move(**fetched);
            continue;
        }
        // The places are tried in a fixed order and the first hit wins: keys of the incoming
        // value, side effects, step labels, then a built-in constant. A map key called pi
        // therefore hides the constant.
        std::optional<TraverserValue> found;
        if (keyed_value(t.value, g)) {
            const value::math_expr::PathSeg key = PathSeg::make_key(name);
            if (const auto at = Cursor::step(Cursor::of(t.value), g, key)) found = copy_out(*at);
        }
        if (!found) {
            if (const auto it = ctx.side_effects.find(name); it != ctx.side_effects.end()) {
                found = it->second.to_traverser_value();
            }
        }
        if (!found) {
            if (const TraverserValue* v = labelled(ctx, t.path, name)) found = v->clone();
        }
        if (!found) {
            // One name may be used several times in the expression. Its first use supplies the
            // place to mark in an error and tells whether the name is a constant.
            const VarRef* first = nullptr;
            for (const VarRef& r : refs) {
                if (r.slot == j) {
                    first = &r;
                    break;
                }
            }
            if (!first) return std::unexpected(eval_error(expression_, 0, MathEvalErrorKind::MalformedProgram));
            if (!first->constant) {
                return std::unexpected(var_error(
                    expression_, name, *first, 0, MathErrorKind::UnknownVariable{name},
                    fmt::format("variable '{}' is not '_', a key of the current map, a side effect or a step label",
                                name)));
            }
            // A constant name (pi, e) that nothing binds reads the constant; no by() applies.
            slots[j] = *first->constant;
            continue;
        }
        if (by) {
            // by() works on a traverser, so the bound value is wrapped in a new one; passing t
            // would project the incoming value instead.
            const Traverser fresh = Traverser::fresh(std::move(*found), ctx.initial_sack);
            auto fetched = step::support::fetch_by(ctx, fresh, *by);
            if (!fetched) return std::unexpected(std::move(fetched.error()));
            if (!*fetched) return Dropped();
            found = std::move(**fetched);
        }
        slots[j] = std::move(*found);
    }

    // Turns one reference into a number when the program asks for it. The path belongs to the
    // reference and not to the slot, so x.a and x.b start from the same bound value and part only
    // here.
    const auto resolve = [&](const VarRef& ref) -> std::expected<double, BoxedError> {
        if (ref.slot >= slots.size() || ref.slot >= names.size() ||
            std::holds_alternative<std::monostate>(slots[ref.slot])) {
            return std::unexpected(eval_error(expression_, 0, MathEvalErrorKind::MalformedProgram));
        }
        const Slot& slot = slots[ref.slot];
        if (const double* d = std::get_if<double>(&slot)) return *d;
        const TraverserValue& start = std::holds_alternative<TraverserValue>(slot)
                                          ? std::get<TraverserValue>(slot)
                                          : *std::get<const TraverserValue*>(slot);
        const std::string& name = names[ref.slot];
        Cursor at = Cursor::of(start);
        for (std::size_t i = 0; i < ref.path.size(); ++i) {
            const auto next = Cursor::step(at, g, ref.path[i]);
            if (!next) {
                // i is the segment that led nowhere, so i + 1 segments are shown: if a.b.c fails
                // at b the message names a.b, and if it fails at c the whole path.
                const std::string shown = render_path(name, ref.path, i + 1);
                return std::unexpected(var_error(
                    expression_, name, ref, i + 1, MathErrorKind::BadPath{shown},
                    fmt::format("{} leads to no value: {}", shown, Cursor::explain(at, g, ref.path[i]))));
            }
            at = *next;
        }
        const auto end = Cursor::resolve(at, g);
        if (end && end->property && end->property->is_number()) {
            const value::Number& num = end->property->number();
            // The arithmetic is done in doubles throughout, so an integer beyond 2^53 may be
            // rounded here.
            return num.is_int() ? double(num.as_int()) : num.as_float();
        }
        // The shown path is made only for an error: building it per variable per traverser was most of math()'s cost.
        const std::string shown = render_path(name, ref.path, ref.path.size());
        // Must come before the word for the wrong type is chosen, since that step dereferences
        // `end`.
        if (!end || (end->property && end->property->is_null())) {
            return std::unexpected(var_error(
                expression_, name, ref, ref.path.size(), MathErrorKind::Null{shown},
                fmt::format("the variable {} for math() must resolve to a number, but it is null", shown)));
        }
        // Without a property the path ended at a traverser value that is no property, which has
        // its own set of words.
        const std::string_view word = end->property ? property_word(*end->property) : traverser_word(*end->value);
        return std::unexpected(var_error(
            expression_, name, ref, ref.path.size(), MathErrorKind::NotANumber{shown, std::string(word)},
            fmt::format("the variable {} for math() must resolve to a number, but it is a {}", shown, word)));
    };

    std::array<double, kInlineStack> inline_stack{};
    std::vector<double> heap_stack;
    std::span<double> stack(inline_stack);
    // The stack must hold max_depth() entries. heap_stack is declared outside this block because
    // the span points into it while the program runs.
    if (expr.max_depth() > kInlineStack) {
        heap_stack.assign(expr.max_depth(), 0.0);
        stack = std::span<double>(heap_stack);
    }
    auto result = expr.run(stack, resolve);
    if (!result) {
        auto& failure = result.error();
        // Two sorts of failure come back. One from the arithmetic has only a kind and an offset
        // and gets its message here; one from resolve is already a finished error and is passed on
        // as it is.
        if (auto* eval = std::get_if<value::math_expr::MathEvalFailure>(&failure)) {
            return std::unexpected(eval_error(expression_, eval->offset, eval->kind));
        }
        return std::unexpected(std::move(std::get<BoxedError>(failure)));
    }
    return Dropped(*result);
}

// True for _ * 2 + _, where a single number settles every variable. False for _.a, which has a
// path, for _ + pi, where the constant counts as a second name, and for an expression with no
// variable at all.
bool StepMath::names_underscore_alone() const {
    if (!parsed_) return false;
    const auto& names = parsed_->names();
    if (names.size() != 1 || names[0] != "_") return false;
    return std::all_of(parsed_->vars().begin(), parsed_->vars().end(),
                       [](const VarRef& r) { return r.slot == 0 && r.path.empty(); });
}

bool StepMath::reads_number_alone() const { return !modulators_ && names_underscore_alone(); }

// The key when `_` is the only variable and a single by(key) projects it. The view points into
// this step's modulator, so it must not outlive the step or a change of its modulators.
std::optional<std::string_view> StepMath::key_read_alone() const {
    if (!modulators_ || modulators_->size() != 1 || by_check_.reason || !names_underscore_alone()) return std::nullopt;
    const auto* by = (*modulators_)[0].as<By::Property>();
    if (!by) return std::nullopt;
    return std::string_view(by->key);
}

// One property key per distinct name, in the order of names(), going round as in evaluate(): three
// names with by(x) and by(y) give x, y, x. A path, an empty key, an element key or a by() of
// another kind rules it out. An expression without variables gives an empty list, not nullopt.
std::optional<std::vector<std::string_view>> StepMath::keys_by_variable() const {
    if (!parsed_ || !modulators_ || by_check_.reason) return std::nullopt;
    const auto& vars = parsed_->vars();
    if (std::any_of(vars.begin(), vars.end(), [](const VarRef& r) { return !r.path.empty(); })) return std::nullopt;
    std::vector<std::string_view> keys;
    for (std::size_t j = 0; j < parsed_->names().size(); ++j) {
        const auto* by = (*modulators_)[j % modulators_->size()].as<By::Property>();
        if (!by || by->key.empty() || value::is_element_key(by->key)) return std::nullopt;
        keys.emplace_back(by->key);
    }
    return keys;
}

// The list may hold several entries, but with `_` as the sole name evaluate() uses only the first,
// as 0 % n is 0.
const std::vector<By>* StepMath::child_bys() const {
    if (!modulators_ || by_check_.reason || !names_underscore_alone()) return nullptr;
    const auto child = [](const By& by) { return by.as<By::Traversal>() != nullptr; };
    return std::all_of(modulators_->begin(), modulators_->end(), child) ? &*modulators_ : nullptr;
}

bool StepMath::reads_names_plainly() const {
    if (!parsed_ || modulators_) return false;
    const auto& vars = parsed_->vars();
    return std::none_of(vars.begin(), vars.end(), [](const VarRef& r) { return !r.path.empty(); });
}

// Every reference reads the same x, so this fits only expressions for which
// names_underscore_alone() holds. The expression must have parsed and the stack must have room for
// max_depth() entries. Failed arithmetic gives nullopt without a reason.
std::optional<double> StepMath::of_number(double x, std::span<double> stack) const {
    auto result = parsed_->run(stack, [x](const VarRef&) -> std::expected<double, bool> { return x; });
    if (!result) return std::nullopt;
    // As compute() leaves it: zero as +0.0.
    return *result == 0.0 ? 0.0 : *result;
}

// A refused by() is reported ahead of a parse error. The parse check must stay before everything
// below it, which reads parsed_ unchecked.
TResult<std::optional<double>> StepMath::compute(TraverserContext& ctx, const Traverser& t) const {
    if (auto s = by_check_.check("math"); !s) return std::unexpected(std::move(s.error()));
    if (!parsed_) return std::unexpected(parse_error(expression_, parsed_.error()));
    // `_` alone by a child counted straight down its steps: the count is taken as a number, as
    // the by() reads it (support::fetch_by), with no value made for it.
    if (modulators_ && modulators_->size() == 1 && !by_check_.reason && names_underscore_alone() &&
        parsed_->max_depth() <= kInlineStack) {
        const auto* child = modulators_->front().as<By::Traversal>();
        // With a bulk above 1, a child that has side effects is left to evaluate().
        if (child && child->level.direct_countable() && (t.bulk == 1 || !child->level.has_side_effects)) {
            physical::TicksBack back(ctx);
            // With no count, or when the arithmetic fails, control falls through to evaluate(),
            // which reads the child again.
            if (const auto n = child->level.direct_count_of(ctx, t)) {
                std::array<double, kInlineStack> stack{};
                // A failing expression is the plain evaluation's to report.
                if (const auto r = of_number(double(*n), stack)) {
                    // Called only when the result is final. On the other ways out of this block,
                    // `back` is destroyed unkept before evaluate() starts.
                    back.keep();
                    return std::optional<double>(*r);
                }
            }
        }
    }
    auto number = evaluate(ctx, t);
    // -0.0 compares equal to 0.0 and so becomes +0.0, while NaN equals nothing and passes through.
    if (!number || !*number) return number;
    // Zero is always stored as +0.0; NaN and the infinities as they are.
    return **number == 0.0 ? 0.0 : **number;
}

TResult<std::optional<Traverser>> StepMath::process_filter(TraverserContext& ctx, Traverser t) const {
    auto number = compute(ctx, t);
    if (!number) return std::unexpected(std::move(number.error()));
    if (!*number) return std::optional<Traverser>();
    // The result is stored as a float even when it is whole: _ + 1 on 2 gives 3.0.
    t.value = TraverserValue::computed(ElementProperty::floating(**number));
    return std::optional<Traverser>(std::move(t));
}

TResult<TraverserValue> StepMath::process(TraverserContext& ctx, const Traverser& t) const {
    auto number = compute(ctx, t);
    if (!number) return std::unexpected(std::move(number.error()));
    // This entry point has to return a value, so a drop that process_filter() would pass on
    // quietly becomes an error here.
    if (!*number) {
        return fail(TraverserError::QueryExecution{fmt::format("math(\"{}\")", expression_),
                                                   "math() dropped a traverser without a by() modulator"});
    }
    return TraverserValue::computed(ElementProperty::floating(**number));
}

}  // namespace marrowvine::traversal::step_math
