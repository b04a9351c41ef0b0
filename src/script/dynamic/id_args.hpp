// Ids, values, property keys, property entries and merge arguments of steps.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"
#include "traversal/step/id_list.hpp"
#include "traversal/step/sideeffect_steps/property_entry.hpp"
#include "value/element_property.hpp"
#include "value/prop_key.hpp"
#include "value/small_string.hpp"

namespace marrowvine::script::dynamic {

using traversal::step_property_map::PropertyEntry;

// Element ids of V/E/has_id: texts; elements (maps with "id") and nested lists accepted.
Converted<std::vector<value::SmallString>> ids_from_dynamic(std::string_view step, std::span<const lang::ScriptValue> args,
                                                           uint64_t bound);
Converted<std::vector<value::SmallString>> ids_from_dynamic(std::string_view step, std::vector<lang::ScriptValue> args,
                                                           uint64_t bound);
// The same as a start step keeps them: views of the texts the arguments hold, which the list
// keeps alive; texts made from other values (numbers, UUIDs, elements) are the list's own.
Converted<traversal::IdList> id_list_from_dynamic(std::string_view step, std::span<const lang::ScriptValue> args,
                                                  uint64_t bound);
// The same for the items of one list argument, each read as an argument of its own.
Converted<traversal::IdList> id_list_from_items(std::string_view step, const lang::ScriptValue& list, uint64_t bound);
// Graph values within the call's value-depth bound.
Converted<std::vector<value::ElementProperty>> value_args(lang::ScriptCallContext& ctx,
                                                          std::vector<lang::ScriptValue> args);

// A JSON path stays a path key; anything else becomes a key name with its text.
value::PropKey dynamic_to_prop_key(lang::ScriptValue value);
std::vector<value::PropKey> vec_dynamic_to_prop_key(std::vector<lang::ScriptValue> values);
// The key of property(key, value): a string or a JSON path.
Converted<value::PropKey> property_write_key(lang::ScriptValue value);

// One entry per key, in key order; Cardinality.x(v) tags an entry.
Converted<std::vector<PropertyEntry>> property_entries_of(lang::ScriptObjectMap map, uint64_t bound);
// The argument of merge_v/merge_e/option(Merge.x, ..).
Converted<source::ScriptMergeArg> script_merge_arg(lang::ScriptValue value, uint64_t bound);

}  // namespace marrowvine::script::dynamic
