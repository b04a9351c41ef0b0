// add_v, add_e and property() in all its key-and-value, map and token forms.
#include "script/lower/mutation.hpp"

#include "traversal/step/mutation/step_add_e.hpp"
#include "traversal/step/mutation/step_add_v.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/step/mutation/step_property_map.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace mut = traversal::step::mutation;

namespace {

// Shared builder of the single-property forms. The key comes either from key or from
// key_traversal: a rule with a fixed key passes std::nullopt for the traversal, and a rule with a
// computed key passes no_key() as a filler. The value parameter accepts a plain value as well as a
// lowered child traversal, which is why the rules below can pass either one.
GraphStep property_step(mut::StepProperty::Value value, std::optional<AnonymousTraversal> key_traversal,
                        value::PropKey key, std::optional<value::Cardinality> cardinality) {
    return GraphStep::make<mut::StepProperty>("property", std::move(value), std::move(key_traversal), std::move(key),
                                              cardinality);
}

// The key stored when a traversal computes it.
value::PropKey no_key() { return value::PropKey::name(value::SmallString()); }

}  // namespace

// Keeps "no labels recorded" apart from "an empty list recorded". The first leaves given as
// std::nullopt, the second gives an engaged optional with an empty vector, and the step sees the
// difference.
void add_v(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& labels = s.as<step::AddV>()->labels;
    std::optional<std::vector<std::string>> given;
    if (labels) {
        // The optional must be engaged before reserve and push_back reach through it. For two
        // labels this makes an empty vector, reserves two places and fills them in recorded order,
        // duplicates included.
        given.emplace();
        given->reserve(labels->size());
        for (const auto& l : *labels) given->push_back(l.str());
    }
    append(level, GraphStep::make<mut::StepAddV>("add_v", std::move(given)));
}

// The label is computed by a child traversal, so this builds StepAddVBy and not StepAddV. Both
// carry the step name "add_v", so the name alone does not tell the two types apart.
void add_v_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    AnonymousTraversal label = lower_child(s.as<step::AddVTraversal>()->label);
    append(level, GraphStep::make<mut::StepAddVBy>("add_v", std::move(label)));
}

void add_e(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& label = s.as<step::AddE>()->label;
    mut::AddLabel arg;
    // Without a recorded label, arg.form keeps the value its default construction gave it, and the
    // step is still appended.
    if (label) arg.form = mut::AddLabel::Fixed{label->str()};
    append(level, GraphStep::make<mut::StepAddE>("add_e", std::move(arg)));
}

// Unlike the vertex rules, the fixed and the computed label share one step type, StepAddE; the
// form held inside AddLabel tells them apart.
void add_e_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    mut::AddLabel arg{mut::AddLabel::Traversal{lower_child(s.as<step::AddETraversal>()->label)}};
    append(level, GraphStep::make<mut::StepAddE>("add_e", std::move(arg)));
}

void property(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::Property>();
    append(level, property_step(p->value, std::nullopt, p->key, std::nullopt));
}

void property_value_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::PropertyValueTraversal>();
    append(level, property_step(lower_child(p->value), std::nullopt, p->key, std::nullopt));
}

// The real key is the lowered child in the second argument. The PropKey slot holds the empty name
// from no_key(), so code reading the step has to look at the key traversal first.
void property_key_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::PropertyKeyTraversal>();
    append(level, property_step(p->value, lower_child(p->key), no_key(), std::nullopt));
}

void property_key_value_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::PropertyKeyValueTraversal>();
    // The key is lowered in its own statement so that it comes before the value. As two arguments
    // of one call their order would be unspecified in C++.
    AnonymousTraversal key = lower_child(p->key);
    append(level, property_step(lower_child(p->value), std::move(key), no_key(), std::nullopt));
}

// The recorded cardinality travels with the value here and in the traversal form below; the
// property rules above pass std::nullopt to mark that none was given.
void property_cardinality(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::PropertyCardinality>();
    append(level, property_step(p->value, std::nullopt, p->key, p->cardinality));
}

void property_cardinality_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::PropertyCardinalityTraversal>();
    append(level, property_step(lower_child(p->value), std::nullopt, p->key, p->cardinality));
}

void property_entries(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::PropertyEntries>();
    // The whole entry list becomes one StepPropertyMap with one shared cardinality, not a property
    // step per entry. from_entries returns the finished step, so it is wrapped with make_unique
    // and GraphStep directly and does not go through property_step.
    append(level, GraphStep("property", std::make_unique<mut::StepPropertyMap>(
                                            mut::StepPropertyMap::from_entries(p->entries, p->cardinality))));
}

void property_token(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::PropertyToken>();
    // A token that tests true selects Label and one that tests false selects Id. The call works on
    // level.steps itself and bypasses append, so the outcome can depend on the steps lowered
    // before it.
    traversal::step_property::attach_token(
        level.steps, p->token ? traversal::step_property::Token::Label : traversal::step_property::Token::Id, p->value);
}

}  // namespace marrowvine::script::lower::rules
