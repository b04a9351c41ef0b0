/*
 * Turns the navigation and branching calls of a script into step records, which add_step joins to
 * the traversal the call was made on. Calls that take labels convert them to text and return a
 * Source directly. Calls that take child traversals convert those first and return the conversion
 * error in place of a new traversal. Where a script passes a direction as a value, the kind of
 * step is chosen at run time.
 */
#include "script/builder/navigation.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "script/builder/detail.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::source {

namespace {

template <class Kind>
Source labels_step(const Source& self, std::vector<lang::ScriptValue> labels) {
    return add_step(self, Kind{dynamic::vec_dynamic_to_compact_string(std::move(labels))});
}

// The label is converted as one value and is not taken apart here, unlike the list that
// labels_step receives.
template <class Kind>
Source label_step(const Source& self, lang::ScriptValue label) {
    Texts one;
    one.push_back(dynamic::dynamic_to_compact_string(std::move(label)));
    return add_step(self, Kind{std::move(one)});
}

// The child is converted before anything is recorded, so a value that is no usable traversal
// yields its error and no step.
template <class Kind>
StepResult branch_step(const Source& self, lang::ScriptValue t) {
    auto branch = dynamic::try_dynamic_to_gts(std::move(t));
    if (!branch) return std::unexpected(std::move(branch.error()));
    return add_step(self, Kind{std::move(*branch)});
}

// Branches are converted in order and the first failure ends the call, so a step with only some of
// its branches is never recorded. An empty list is accepted: coalesce([]) records a Coalesce with
// no branches.
template <class Kind>
StepResult branches_step(const Source& self, std::vector<lang::ScriptValue> items) {
    TraversalList branches;
    branches.reserve(items.size());
    for (auto& item : items) {
        auto branch = dynamic::try_dynamic_to_gts(std::move(item));
        if (!branch) return std::unexpected(std::move(branch.error()));
        branches.push_back(std::move(*branch));
    }
    return add_step(self, Kind{std::move(branches)});
}

// Maps a direction and the edge flag to one of six records; IN with edge set gives InE, without it
// In. The labels are moved into whichever record is chosen.
RecordedStep adjacency(value::Direction direction, bool edge, Texts labels) {
    switch (direction) {
    case value::Direction::OUT:
        return edge ? RecordedStep(step::OutE{std::move(labels)}) : RecordedStep(step::Out{std::move(labels)});
    case value::Direction::IN:
        return edge ? RecordedStep(step::InE{std::move(labels)}) : RecordedStep(step::In{std::move(labels)});
    case value::Direction::BOTH:
        break;
    }
    // BOTH breaks out of the switch to this return, which also gives a result for a value outside
    // the named directions.
    return edge ? RecordedStep(step::BothE{std::move(labels)}) : RecordedStep(step::Both{std::move(labels)});
}

}  // namespace

std::vector<lang::ScriptValue> one_or_many(lang::ScriptValue value) {
    if (value.is_array()) {
        // Take the array apart; copy only when someone else still holds it.
        return std::move(value.as_array_mut());
    }
    // An array visible only through array_items is read through a const pointer, so its elements
    // have to be copied.
    if (const auto* items = detail::array_items(value)) return *items;
    // The value is pushed rather than written in a braced list, because elements of an initializer
    // list can only be copied out.
    std::vector<lang::ScriptValue> one;
    one.push_back(std::move(value));
    return one;
}

// Each hop below comes in three forms that differ only in the label list: none, one converted
// value, or a converted list.
Source out_empty(const Source& self) { return add_step(self, step::Out{}); }
Source out_single(const Source& self, lang::ScriptValue label) { return label_step<step::Out>(self, std::move(label)); }
Source out(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::Out>(self, std::move(labels));
}
Source in_empty(const Source& self) { return add_step(self, step::In{}); }
Source in_single(const Source& self, lang::ScriptValue label) { return label_step<step::In>(self, std::move(label)); }
Source in_(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::In>(self, std::move(labels));
}
Source both_empty(const Source& self) { return add_step(self, step::Both{}); }
Source both_single(const Source& self, lang::ScriptValue label) {
    return label_step<step::Both>(self, std::move(label));
}
Source both(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::Both>(self, std::move(labels));
}
Source out_e_empty(const Source& self) { return add_step(self, step::OutE{}); }
Source out_e_single(const Source& self, lang::ScriptValue label) {
    return label_step<step::OutE>(self, std::move(label));
}
Source out_e(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::OutE>(self, std::move(labels));
}
Source in_e_empty(const Source& self) { return add_step(self, step::InE{}); }
Source in_e_single(const Source& self, lang::ScriptValue label) {
    return label_step<step::InE>(self, std::move(label));
}
Source in_e(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::InE>(self, std::move(labels));
}
Source both_e_empty(const Source& self) { return add_step(self, step::BothE{}); }
Source both_e_single(const Source& self, lang::ScriptValue label) {
    return label_step<step::BothE>(self, std::move(label));
}
Source both_e(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::BothE>(self, std::move(labels));
}

Source out_v(const Source& self) { return add_step(self, step::OutV{}); }
Source in_v(const Source& self) { return add_step(self, step::InV{}); }
Source both_v(const Source& self) { return add_step(self, step::BothV{}); }
Source other_v(const Source& self) { return add_step(self, step::OtherV{}); }
Source element(const Source& self) { return add_step(self, step::Element{}); }

Source to_direction(const Source& self, value::Direction direction) {
    return add_step(self, adjacency(direction, false, {}));
}
Source to_e(const Source& self, value::Direction direction) { return add_step(self, adjacency(direction, true, {})); }
// The vertex steps carry no labels, so the direction is mapped here and not through adjacency.
Source to_v(const Source& self, value::Direction direction) {
    switch (direction) {
    case value::Direction::OUT: return add_step(self, step::OutV{});
    case value::Direction::IN: return add_step(self, step::InV{});
    case value::Direction::BOTH: break;
    }
    return add_step(self, step::BothV{});
}

// The first argument must be a Direction; the others are labels, given singly or in arrays. For
// example, to(OUT, "a", ["b", "c"]) records Out with three labels in that order.
StepResult direction_args_step(const Source& self, std::string_view name, std::vector<lang::ScriptValue> args,
                               bool edge) {
    // An empty list also gives the null pointer, so a missing direction and a wrong first argument
    // share one refusal, and front() is never called on an empty vector.
    const value::Direction* direction = args.empty() ? nullptr : readable_as<value::Direction>(args.front());
    if (direction == nullptr) {
        // The refusal shows the call as name and argument types, joined by commas; to_e without
        // arguments reads "to_e ()".
        std::string types;
        for (const auto& arg : args) {
            if (!types.empty()) types += ", ";
            types += registry::found_type_text(arg);
        }
        return std::unexpected(lang::ScriptEvalError::function_not_found(fmt::format("{} ({})", name, types)));
    }
    // A copy, so the choice does not depend on a pointer obtained from args while later elements
    // are moved out.
    const value::Direction chosen = *direction;
    std::vector<lang::ScriptValue> contributed;
    // Index 0 is the direction. Arrays are opened one level only: an array inside an array stays
    // one value and goes to the text conversion.
    for (size_t i = 1; i < args.size(); ++i) {
        if (const auto* items = detail::array_items(args[i])) {
            contributed.insert(contributed.end(), items->begin(), items->end());
        } else {
            contributed.push_back(std::move(args[i]));
        }
    }
    return add_step(self, adjacency(chosen, edge, dynamic::vec_dynamic_to_compact_string(std::move(contributed))));
}

// This form takes labels only; the one-argument forms to_single and from_single also accept a
// traversal.
Source to(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::To>(self, std::move(labels));
}
Source from_step(const Source& self, std::vector<lang::ScriptValue> labels) {
    return labels_step<step::From>(self, std::move(labels));
}

// The five steps from here to side_effect take exactly one child traversal and differ only in the
// record they fill.
StepResult optional(const Source& self, lang::ScriptValue t) { return branch_step<step::Optional>(self, std::move(t)); }
StepResult local(const Source& self, lang::ScriptValue t) { return branch_step<step::Local>(self, std::move(t)); }
StepResult map(const Source& self, lang::ScriptValue t) { return branch_step<step::Map>(self, std::move(t)); }
StepResult flat_map(const Source& self, lang::ScriptValue t) { return branch_step<step::FlatMap>(self, std::move(t)); }
StepResult side_effect(const Source& self, lang::ScriptValue t) {
    return branch_step<step::SideEffect>(self, std::move(t));
}
// one_or_many lets a single traversal and an array share this path: coalesce(t) gives one branch,
// coalesce([t1, t2]) gives two.
StepResult coalesce_one(const Source& self, lang::ScriptValue x) {
    return branches_step<step::Coalesce>(self, one_or_many(std::move(x)));
}
StepResult union_one(const Source& self, lang::ScriptValue x) {
    return branches_step<step::Union>(self, one_or_many(std::move(x)));
}
Source union_empty(const Source& self) { return add_step(self, step::Union{}); }

}  // namespace marrowvine::script::source
