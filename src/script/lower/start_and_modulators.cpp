// Start steps, inject, as() and the modulators by(), from(), to() and with(),
// and the source options.
#include <variant>

#include "script/builder/traversal_ops.hpp"
#include "script/lower/lower_rules.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/filter/ending.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/start_steps.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;

namespace {

// The ids of a start step: absent for v()/e(), present (possibly empty) when a list was given;
// the recorded step's list itself, shared.
template <class Start>
traversal::SharedIds start_ids(const Start& start) {
    // The flag is tested before the ids are looked at, so a null result means only that no list
    // was written. Returning an empty list here instead would make v() and v([]) look the same to
    // the step.
    if (!start.listed) return nullptr;
    // Two things can be missing: the pointer itself and the optional it points to. Either one,
    // with the flag set, falls through to the empty list below. Otherwise the caller gets another
    // owner of the same const list.
    if (start.ids && *start.ids) return start.ids;
    // One object per Start type, built on first use and then handed out by pointer. The optional
    // inside holds an empty IdList and not nullopt, so the step still sees a list that was given.
    static const traversal::SharedIds empty =
        std::make_shared<const std::optional<traversal::IdList>>(traversal::IdList{});
    return empty;
}

// The labels of from()/to() as owned texts; none for an empty list.
std::optional<std::vector<std::string>> endpoint_labels(const source::InlineTexts& labels) {
    // No labels becomes nullopt and not an empty vector: ("a", "b") gives {"a", "b"}, while ()
    // gives nullopt.
    if (labels.empty()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(labels.size());
    for (const auto& label : labels) out.push_back(label.str());
    return out;
}

}  // namespace

void start_v(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<traversal::StepV>("v", start_ids(*s.as<step::StartV>())));
}

void start_e(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<traversal::StepE>("e", start_ids(*s.as<step::StartE>())));
}

void inject(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<traversal::StepInject>("inject", s.as<step::Inject>()->values));
}

namespace {

// Used for the by() kinds that are wrapped in a By here. Property, traversal and order arguments
// go through the level's own by() overloads instead.
void push_by(AnonymousTraversal& level, traversal::By by) {
    append(level, GraphStep::make<traversal::StepBy>("by", std::move(by)));
}

}  // namespace

// Picks the modulator from the alternative the token holds, at compile time for each type. The
// chain has no final else, so an ArgBy alternative without a branch would still compile and append
// nothing; a new kind needs its own branch.
void by(const RecordedStep& s, AnonymousTraversal& level, bool) {
    using tokens::ArgBy;
    using traversal::By;
    const ArgBy& arg = s.as<step::ByModulator>()->argument;
    std::visit(
        [&level](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, ArgBy::Property>) {
                // The builder consumes the level and returns it, so the result must be assigned
                // back. The lambda captures by reference, which makes the assignment reach the
                // caller's level.
                level = std::move(level).by(std::string_view(a.key));
            } else if constexpr (std::is_same_v<T, ArgBy::Traversal>) {
                // A null child means the argument holds no traversal; by() then gets an empty
                // AnonymousTraversal, so the modulator is still added.
                const source::ScriptGraphTraversalSource* child = source::traversal_of(a.traversal);
                level = std::move(level).by(child ? lower_child(*child) : AnonymousTraversal{});
            } else if constexpr (std::is_same_v<T, ArgBy::Label>) {
                push_by(level, By::Label{});
            } else if constexpr (std::is_same_v<T, ArgBy::Id>) {
                push_by(level, By::Id{});
            } else if constexpr (std::is_same_v<T, ArgBy::Value>) {
                push_by(level, By::Value{});
            } else if constexpr (std::is_same_v<T, ArgBy::Key>) {
                push_by(level, By::Key{});
            } else if constexpr (std::is_same_v<T, ArgBy::Count>) {
                push_by(level, By::Count{});
            } else if constexpr (std::is_same_v<T, ArgBy::JsonPath>) {
                push_by(level, By::JsonPath{a.path.to_string()});
            } else if constexpr (std::is_same_v<T, ArgBy::Column>) {
                push_by(level, By::ColumnBy{a.column});
            } else if constexpr (std::is_same_v<T, ArgBy::Order>) {
                level = std::move(level).by(a.order);
            } else if constexpr (std::is_same_v<T, ArgBy::Labels>) {
                push_by(level, By::VertexLabels{a.labels});
            }
        },
        arg.kind());
}

void as(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // When the conversion yields no label list, StepAs is built without arguments, which keeps
    // that case apart from a list of labels.
    auto labels = convert::strings(s.as<step::As>()->labels);
    if (labels) {
        append(level, GraphStep::make<traversal::StepAs>("as", std::move(*labels)));
    } else {
        append(level, GraphStep::make<traversal::StepAs>("as"));
    }
}

namespace {

// A from()/to() that reaches an add_e() hands its labels straight to it and
// leaves the emptied modulator behind, as attaching does; otherwise the
// modulator carries them and attaches (or is refused) as any other.
template <class Endpoint>
void endpoint_step(AnonymousTraversal& level, std::string_view name, const source::InlineTexts& labels) {
    // Without labels there is nothing to hand over, so no add_e() is looked for and the modulator
    // below carries nullopt in both places.
    if (!labels.empty()) {
        // The lookup runs before this modulator joins the level, so it sees only the steps already
        // there. For add_e("knows").from("a"), "a" goes to the add_e step with the side of
        // StepFrom, and the level then ends in a from step holding neither labels nor traversal.
        if (traversal::ModulatedStep* add = traversal::endpoint_add_e(level.steps)) {
            add->push_modulator_names(labels, Endpoint::kSide);
            // Every emptied one is alike and nothing changes it: one object serves all.
            static Endpoint* const emptied = new Endpoint(std::nullopt, std::nullopt);
            // The shared object is never deleted, so steps that refer to it stay valid however
            // long they live. StepFrom and StepTo each have their own, as the static belongs to
            // the template instance.
            level.steps.push_back(GraphStep::shared(name, *emptied));
            return;
        }
    }
    // The two arguments are the labels and the endpoint traversal. This form fills the first;
    // from_traversal and to_traversal fill the second.
    append(level, GraphStep::make<Endpoint>(name, endpoint_labels(labels), std::nullopt));
}

}  // namespace

void from_labels(const RecordedStep& s, AnonymousTraversal& level, bool) {
    endpoint_step<traversal::StepFrom>(level, "from", s.as<step::From>()->labels);
}

void to_labels(const RecordedStep& s, AnonymousTraversal& level, bool) {
    endpoint_step<traversal::StepTo>(level, "to", s.as<step::To>()->labels);
}

void from_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // The child is lowered completely into its own level before the from step is appended, and the
    // step then takes it over by move.
    AnonymousTraversal child = lower_child(s.as<step::FromTraversal>()->endpoint);
    append(level, GraphStep::make<traversal::StepFrom>("from", std::nullopt, std::move(child)));
}

void to_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    AnonymousTraversal child = lower_child(s.as<step::ToTraversal>()->endpoint);
    append(level, GraphStep::make<traversal::StepTo>("to", std::nullopt, std::move(child)));
}

void with_option(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* w = s.as<step::WithOption>();
    append(level, GraphStep::make<traversal::StepWith>("with", w->key, w->value));
}

// The one rule in this file that reads its flag.
void source_option(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    // At the root the run plan applies the option; a child cannot.
    if (top_level) return;
    using SS = source::SourceStep;
    // The name starts as with_side_effect and is replaced for the sack and path forms, so any
    // other form keeps it. WithSack and WithSackMerge share the name with_sack.
    const auto& form = s.as<step::Source>()->source.form;
    std::string_view name = "with_side_effect";
    if (std::holds_alternative<SS::WithSack>(form) || std::holds_alternative<SS::WithSackMerge>(form)) {
        name = "with_sack";
    } else if (std::holds_alternative<SS::WithPath>(form)) {
        name = "with_path";
    }
    // The name goes in twice: as a view of a string literal, which lives for the whole program,
    // and as text the step owns.
    append(level, GraphStep::make<traversal::step::filter::StepSourceInChild>(name, std::string(name)));
}

}  // namespace marrowvine::script::lower::rules
