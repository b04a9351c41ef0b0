/*
 * Makes new traversal values out of a receiver. Both add_step overloads end in the Appending
 * constructor with a shared step, while with_value edits the options of a value obtained from
 * take_or_copy.
 */
#include "script/builder/traversal_ops.hpp"

#include <memory>
#include <utility>

#include "script/cells.hpp"

namespace marrowvine::script::source {

namespace {

// The receiver itself when it was donated (once), else a copy.
ScriptGraphTraversalSource take_or_copy(const ScriptGraphTraversalSource& self) {
    if (self.donation.on) {
        // Cleared before the move, so one donation covers one take and a later call falls through
        // to the copy.
        self.donation.on = false;
        // The donated value is a non-const object nothing else reads.
        return std::move(const_cast<ScriptGraphTraversalSource&>(self));
    }
    return self;
}

}  // namespace

ScriptGraphTraversalSource add_step(const ScriptGraphTraversalSource& self, RecordedStep step) {
    return add_step(self, std::make_shared<const RecordedStep>(std::move(step)));
}

ScriptGraphTraversalSource add_step(const ScriptGraphTraversalSource& self, StepPtr step) {
    return ScriptGraphTraversalSource(ScriptGraphTraversalSource::Appending{}, self, std::move(step));
}

ScriptGraphTraversalSource with_value(const ScriptGraphTraversalSource& self, std::string key,
                                      value::ElementProperty value) {
    ScriptGraphTraversalSource next = take_or_copy(self);
    // Replaces an earlier value under the same key; emplace would keep the old one.
    next.options.insert_or_assign(std::move(key), std::move(value));
    return next;
}

ScriptGraphTraversalSource clone(const ScriptGraphTraversalSource& self) { return self; }

bool get_bool_option(const ScriptGraphTraversalSource& self, std::initializer_list<std::string_view> keys,
                     bool default_) {
    for (std::string_view key : keys) {
        auto it = self.options.find(key);
        // An option of another type does not end the search: with keys a and b, a string under a
        // and true under b give true.
        if (it != self.options.end() && it->second.is_bool()) return it->second.boolean_value();
    }
    return default_;
}

lang::ScriptValue to_script_value(ScriptGraphTraversalSource&& value) {
    return lang::ScriptValue::custom(std::move(value));
}
lang::ScriptValue to_script_value(const ScriptGraphTraversalSource& value) { return lang::ScriptValue::custom(value); }

}  // namespace marrowvine::script::source
