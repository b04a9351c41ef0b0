#include "script/lower/branching.hpp"

#include <variant>

#include "script/dynamic/predicate_args.hpp"
#include "traversal/step/filter/logical.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"

namespace marrowvine::script::lower::branching {

namespace step = source::step;
namespace sf = traversal::step::filter;
using traversal::OptionKey;
using traversal::OptionToken;
namespace token = traversal::option_token;

namespace {

template <class T, class... Args>
void add(AnonymousTraversal& level, std::string_view name, Args&&... args) {
    append(level, GraphStep::make<T>(name, std::forward<Args>(args)...));
}

OptionToken engine_token(const source::OptionToken& recorded) {
    if (const auto* literal = std::get_if<value::ElementProperty>(&recorded)) return token::Literal{*literal};
    if (const auto* p = std::get_if<value::P>(&recorded)) return token::Predicate{*p};
    switch (std::get<tokens::pick::Pick>(recorded)) {
        case tokens::pick::Pick::Any: return token::Any{};
        case tokens::pick::Pick::None: return token::None{};
        default: return token::Unproductive{};
    }
}

}  // namespace

void and_(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<sf::StepConnective>(level, "and", sf::Connective::And, lower_children(s.as<step::And>()->children));
}

void or_(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<sf::StepConnective>(level, "or", sf::Connective::Or, lower_children(s.as<step::Or>()->children));
}

void not_(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<sf::StepNot>(level, "not", lower_child(s.as<step::Not>()->child));
}

void filter(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<sf::StepFilter>(level, "filter", lower_child(s.as<step::Filter>()->child));
}

void where_p(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<sf::StepWhereP>(level, "where_p", dynamic::argp_to_p(s.as<step::WhereP>()->predicate), std::nullopt);
}

void where_label_p(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* w = s.as<step::WhereLabelP>();
    add<sf::StepWhereP>(level, "where_p", dynamic::argp_to_p(w->predicate), std::optional<std::string>(w->label.str()));
}

void where_t(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<sf::StepWhereT>(level, "where_t", lower_child(s.as<step::WhereT>()->traversal));
}

void choose(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* c = s.as<step::Choose>();
    AnonymousTraversal condition = lower_child(c->condition);
    AnonymousTraversal on_true = lower_child(c->on_true);
    AnonymousTraversal on_false = lower_child(c->on_false);
    add<traversal::StepBranch>(
        level, "choose",
        traversal::StepBranch::if_then_else(std::move(condition), std::move(on_true), std::move(on_false)));
}

void choose_switch(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<traversal::StepBranch>(level, "choose", lower_child(s.as<step::ChooseSwitch>()->selector), false);
}

void branch(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<traversal::StepBranch>(level, "branch", lower_child(s.as<step::Branch>()->selector), true);
}

void option(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* o = s.as<step::Option>();
    OptionKey key = engine_token(o->key);
    traversal::step_choose::attach_option(level.steps, std::move(key), lower_child(o->branch));
}

void option_t(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* o = s.as<step::OptionT>();
    AnonymousTraversal key = lower_child(o->key);
    AnonymousTraversal branch_level = lower_child(o->branch);
    traversal::step_choose::attach_option(level.steps, OptionKey(std::move(key)), std::move(branch_level));
}

void coalesce(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<traversal::StepCoalesce>(level, "coalesce", lower_children(s.as<step::Coalesce>()->branches));
}

void union_(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<traversal::StepUnion>(level, "union", lower_children(s.as<step::Union>()->branches));
}

void optional(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<traversal::StepChildRun>(level, "optional", traversal::ChildRun::Optional,
                                 lower_child(s.as<step::Optional>()->branch));
}

void local(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<traversal::StepChildRun>(level, "local", traversal::ChildRun::Local, lower_child(s.as<step::Local>()->branch));
}

void flat_map(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add<traversal::StepChildRun>(level, "flat_map", traversal::ChildRun::FlatMap,
                                 lower_child(s.as<step::FlatMap>()->branch));
}

}  // namespace marrowvine::script::lower::branching
