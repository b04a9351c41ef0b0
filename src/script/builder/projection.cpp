/*
 * Records the steps that read properties, maps and projections from elements. Script values become
 * property keys for values, properties and element_map, but plain text for project. value_map is
 * the one that can fail, since its arguments go through a checked conversion, so only its forms
 * with arguments return a StepResult.
 */
#include "script/builder/projection.hpp"

#include <utility>

#include "script/builder/detail.hpp"

namespace marrowvine::script::source {

namespace {

// Gives the single-key forms the same KeyList that the list forms get from
// vec_dynamic_to_prop_key, so both fill the record alike.
KeyList one_key(lang::ScriptValue key) {
    KeyList keys;
    keys.push_back(dynamic::dynamic_to_prop_key(std::move(key)));
    return keys;
}

}  // namespace

Source values_empty(const Source& self) { return add_step(self, step::Values{}); }
Source values_single(const Source& self, lang::ScriptValue key) {
    return add_step(self, step::Values{one_key(std::move(key))});
}
Source values(const Source& self, std::vector<lang::ScriptValue> keys) {
    return add_step(self, step::Values{dynamic::vec_dynamic_to_prop_key(std::move(keys))});
}
Source properties_empty(const Source& self) { return add_step(self, step::Properties{}); }
Source properties_single(const Source& self, lang::ScriptValue key) {
    return add_step(self, step::Properties{one_key(std::move(key))});
}
Source properties(const Source& self, std::vector<lang::ScriptValue> keys) {
    return add_step(self, step::Properties{dynamic::vec_dynamic_to_prop_key(std::move(keys))});
}
Source element_map_empty(const Source& self) { return add_step(self, step::ElementMap{}); }
Source element_map_single(const Source& self, lang::ScriptValue key) {
    return add_step(self, step::ElementMap{one_key(std::move(key))});
}
Source element_map(const Source& self, std::vector<lang::ScriptValue> keys) {
    return add_step(self, step::ElementMap{dynamic::vec_dynamic_to_prop_key(std::move(keys))});
}
// Project holds texts, not property keys, so one_key does not fit here.
Source project_single(const Source& self, lang::ScriptValue key) {
    return add_step(self, step::Project{Texts{dynamic::dynamic_to_compact_string(std::move(key))}});
}
Source project(const Source& self, std::vector<lang::ScriptValue> keys) {
    return add_step(self, step::Project{dynamic::vec_dynamic_to_compact_string(std::move(keys))});
}
// The flag is false when no arguments are given; with arguments, value_map_keys decides it.
Source value_map_empty(const Source& self) { return add_step(self, step::ValueMapKeys{{}, false}); }
// Wraps the argument in a list and leaves the reading to value_map_list, so one argument and many
// follow the same rules and give the same refusals.
StepResult value_map_single(const Source& self, std::string_view name, lang::ScriptValue x) {
    std::vector<lang::ScriptValue> one;
    one.push_back(std::move(x));
    return value_map_list(self, name, std::move(one));
}
// The conversion returns a pair: the keys to record and the flag stored beside them.
StepResult value_map_list(const Source& self, std::string_view name, std::vector<lang::ScriptValue> args) {
    auto keys = dynamic::value_map_keys(name, std::move(args));
    if (!keys) return std::unexpected(std::move(keys.error()));
    return add_step(self, step::ValueMapKeys{std::move(keys->first), keys->second});
}
Source key(const Source& self) { return add_step(self, step::Key{}); }
Source value(const Source& self) { return add_step(self, step::Value{}); }

}  // namespace marrowvine::script::source
