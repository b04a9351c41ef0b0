// The rules of the selection and projection steps, and of the property access
// and conversion steps.
#include "script/lower/lower_rules.hpp"
#include "traversal/step/flatmap_steps/step_cast.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/map_steps/step_value_map.hpp"
#include "value/prop_key.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace ms = traversal::map_steps;

namespace {

// No keys means every property, so an empty list must not reach many(). The keys {name, age} give
// many({name, age}), while {} gives all(). value_map, element_map and properties rely on this one
// mapping.
value::PropKeys prop_keys(const source::KeyList& keys) {
    return keys.empty() ? value::PropKeys::all() : value::PropKeys::many(keys);
}

// For select, an empty list is passed on as an absent argument, a different state from a list with
// zero entries. Unlike prop_keys, it does not widen to everything.
value::ArgStrings key_arg(const source::Texts& keys) {
    return keys.empty() ? value::ArgStrings::absent() : value::ArgStrings::from(keys);
}

}  // namespace

// The recorded form has no pop, so Pop::last is filled in. It therefore gives the same step as
// select_pop recorded with the same keys and Pop::last.
void select(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, ms::select_step(key_arg(s.as<step::Select>()->keys), value::Pop::last));
}

void select_pop(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::SelectPop>();
    append(level, ms::select_step(key_arg(p->keys), p->pop));
}

void select_column(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // The column goes to select_step in place of a key argument, so the call resolves on the
    // argument type and key_arg is not involved.
    append(level, ms::select_step(s.as<step::SelectColumn>()->column, value::Pop::last));
}

// The key is computed per child traversal, which select_step is not used for; a separate step type
// is built under the same name "select".
void select_traversal(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::SelectTraversal>();
    append(level, GraphStep::make<ms::StepSelectTraversal>("select", lower_child(p->key), p->pop));
}

void project(const RecordedStep& s, AnonymousTraversal& level, bool) {
    std::vector<std::string> keys;
    // Keys are copied in recorded order without removing duplicates, so {a, b, a} reaches the step
    // as three keys.
    for (const auto& k : s.as<step::Project>()->keys) keys.push_back(k.str());
    append(level, GraphStep::make<ms::StepProject>("project", std::move(keys)));
}

void path(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<ms::StepPath>("path"));
}

void value_map(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::ValueMapKeys>();
    // The builder consumes level and its result is stored back. Dropping the assignment would
    // leave level in a moved-from state. p stays valid throughout because it points into s.
    level = std::move(level).value_map_impl(prop_keys(p->keys), p->with_tokens);
}

void element_map(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<ms::StepElementMap>("element_map", prop_keys(s.as<step::ElementMap>()->keys)));
}

void properties(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, traversal::step_properties::properties_step(prop_keys(s.as<step::Properties>()->keys)));
}

void element(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<traversal::step_unfold::StepElement>("element"));
}

void unfold(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<traversal::step_unfold::StepUnfold>("unfold"));
}

// Of the two closing flags, the last one selects the local scope, as the scoped form below shows.
// The policy is the recorded one.
void as_string(const RecordedStep& s, AnonymousTraversal& level, bool) {
    using traversal::step_cast::CastTarget;
    append(level, traversal::step_cast::cast_step("as_string", {CastTarget::Type{value::ValueType::of(value::ValueType::Kind::String)}},
                                                  s.as<step::AsString>()->policy, false, false));
}

// This form records no policy, so CastPolicy::error() is supplied. With any scope other than local
// the arguments equal those of as_string with the error policy.
void as_string_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    using traversal::step_cast::CastTarget;
    append(level, traversal::step_cast::cast_step("as_string", {CastTarget::Type{value::ValueType::of(value::ValueType::Kind::String)}},
                                                  value::CastPolicy::error(), false,
                                                  s.as<step::AsStringScoped>()->scope == value::Scope::local));
}

void as_bool(const RecordedStep& s, AnonymousTraversal& level, bool) {
    using traversal::step_cast::CastTarget;
    // The boolean target is its own alternative of CastTarget and not a Type built from a
    // ValueType, as the string target is.
    append(level, traversal::step_cast::cast_step("as_bool", {CastTarget::Boolean{}}, s.as<step::AsBool>()->policy,
                                                  false, false));
}

// numeric() derives the target from what was recorded. The first of the closing flags is true here
// and in cast, and false for the string and boolean conversions, so take care when copying a call
// between these rules.
void as_number(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::AsNumber>();
    append(level, traversal::step_cast::cast_step("as_number", traversal::step_cast::CastTarget::numeric(p->target),
                                                  p->policy, true, false));
}

// Differs from as_number in the step name and in of_cast, which maps the recorded target; the
// policy and flags are passed in the same way.
void cast(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::Cast>();
    append(level, traversal::step_cast::cast_step("cast", traversal::step_cast::CastTarget::of_cast(p->target),
                                                  p->policy, true, false));
}

}  // namespace marrowvine::script::lower::rules
