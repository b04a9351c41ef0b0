// The has-family, the value predicates and the filters without children.
#include <string>
#include <vector>

#include "script/dynamic/predicate_args.hpp"
#include "script/lower/lower_rules.hpp"
#include "traversal/step/filter/ending.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/filter/has_path.hpp"
#include "traversal/step/filter/has_value.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/filter/path_filters.hpp"
#include "traversal/step/filter/token_p.hpp"
#include "traversal/step/filter/value_predicates.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace filter = traversal::step::filter;

namespace {

// A recorded text list as owned texts; an empty list stays a (present) empty list.
std::vector<std::string> texts(const source::Texts& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item.str());
    return out;
}

value::P predicate(const source::ArgP& p) { return dynamic::argp_to_p(p); }

template <class T, class... Args>
void add_filter(AnonymousTraversal& level, std::string_view name, Args&&... args) {
    append(level, GraphStep::make<T>(name, std::forward<Args>(args)...));
}

}  // namespace

void coin(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepCoin>(level, "coin", s.as<step::Coin>()->probability);
}

void has_id(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasId>(level, "has_id", std::optional(texts(s.as<step::HasId>()->ids)));
}

void has_key(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasKey>(level, "has_key", std::optional(texts(s.as<step::HasKey>()->keys)));
}

void has_label(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasLabel>(level, "has_label", std::optional(texts(s.as<step::HasLabel>()->labels)));
}

void has_any_label(const RecordedStep&, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasLabel>(level, "has_label", std::nullopt);
}

void has_id_p(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasTokenP>(level, "has_id_p", predicate(s.as<step::HasIdP>()->predicate), filter::Token::Id);
}

void has_key_p(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasTokenP>(level, "has_key_p", predicate(s.as<step::HasKeyP>()->predicate),
                                      filter::Token::Key);
}

void has_label_p(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasTokenP>(level, "has_label_p", predicate(s.as<step::HasLabelP>()->predicate),
                                      filter::Token::Label);
}

void has_p(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* h = s.as<step::HasP>();
    if (h->key.is_path()) {
        add_filter<filter::StepHasPathP>(level, "has_p", h->key.as_path(), predicate(h->predicate));
    } else {
        add_filter<filter::StepHasP>(level, "has_p", predicate(h->predicate), h->key.as_name().str());
    }
}

void has_value(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasValue>(level, "has_value", s.as<step::HasValue>()->value);
}

void has_value_any(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasValueAny>(level, "has_value", s.as<step::HasValueAny>()->values);
}

void has_value_p(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepHasValueP>(level, "has_value", predicate(s.as<step::HasValueP>()->predicate));
}

void has(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* h = s.as<step::Has>();
    if (h->key.is_path()) {
        add_filter<filter::StepHasPath>(level, "has", h->key.as_path(), h->value);
    } else {
        add_filter<filter::StepHas>(level, "has", h->key.as_name().str(), h->value);
    }
}

void has_property(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& key = s.as<step::HasProperty>()->key;
    if (key.is_path()) {
        add_filter<filter::StepHasPathExists>(level, "has_property", key.as_path(), true);
    } else {
        add_filter<filter::StepHasProperty>(level, "has_property", key.as_name().str());
    }
}

void has_not(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& key = s.as<step::HasNot>()->key;
    if (key.is_path()) {
        add_filter<filter::StepHasPathExists>(level, "has_not", key.as_path(), false);
    } else {
        add_filter<filter::StepHasNot>(level, "has_not", key.as_name().str());
    }
}

void is(const RecordedStep& s, AnonymousTraversal& level, bool) {
    value::P p = predicate(s.as<step::Is>()->predicate);
    const std::string_view name = filter::is_step_name(p);
    add_filter<filter::StepIs>(level, name, std::move(p));
}

void all(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepAll>(level, "all", predicate(s.as<step::All>()->predicate));
}

void any(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepAny>(level, "any", predicate(s.as<step::Any>()->predicate));
}

void none(const RecordedStep& s, AnonymousTraversal& level, bool) {
    add_filter<filter::StepNone>(level, "none", predicate(s.as<step::None>()->predicate));
}

void discard(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<filter::StepDiscard>("discard"));
}

void simple_path(const RecordedStep&, AnonymousTraversal& level, bool) {
    add_filter<filter::StepSimplePath>(level, "simple_path");
}

void cyclic_path(const RecordedStep&, AnonymousTraversal& level, bool) {
    add_filter<filter::StepCyclicPath>(level, "cyclic_path");
}

void drop(const RecordedStep&, AnonymousTraversal& level, bool) { add_filter<filter::StepDrop>(level, "drop"); }

}  // namespace marrowvine::script::lower::rules
