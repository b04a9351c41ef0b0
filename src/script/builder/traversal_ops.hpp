// The core operations of the script traversal value: appending a recorded step,
// copying, and setting and reading source options. Every step method ends in
// add_step or with_value; none changes the value it is called on.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lang/engine.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/builder/step.hpp"
#include "script/cells.hpp"
#include "script/traversal_value.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::source {

// What a step method that can refuse its arguments answers.
using StepResult = std::expected<ScriptGraphTraversalSource, lang::ScriptEvalError>;

// A new value: the receiver's steps followed by `step`, its options copied, its
// access context and graph shared, both flags kept.
ScriptGraphTraversalSource add_step(const ScriptGraphTraversalSource& self, RecordedStep step);
// The same with the step already shared.
ScriptGraphTraversalSource add_step(const ScriptGraphTraversalSource& self, StepPtr step);
// The same for a payload: the step is made beside the receiver's last step
// when it can be (make_step_after), else with its payload in one allocation.
template <class T>
    requires RecordedPayload<std::remove_cvref_t<T>>
ScriptGraphTraversalSource add_step(const ScriptGraphTraversalSource& self, T&& payload) {
    return ScriptGraphTraversalSource(ScriptGraphTraversalSource::Appending{}, self,
                                      make_step_after(self.steps, std::forward<T>(payload)));
}
// The same built straight into the result of a step method that can refuse
// its arguments (no move into the result).
template <class T>
    requires RecordedPayload<std::remove_cvref_t<T>>
StepResult add_step_result(const ScriptGraphTraversalSource& self, T&& payload) {
    return StepResult(std::in_place, ScriptGraphTraversalSource::Appending{}, self,
                      make_step_after(self.steps, std::forward<T>(payload)));
}
// The same with the payload of kind P built in place from what `make` returns.
template <class P, class F>
ScriptGraphTraversalSource add_step_made(const ScriptGraphTraversalSource& self, F&& make) {
    return ScriptGraphTraversalSource(ScriptGraphTraversalSource::Appending{}, self,
                                      make_step_made<P>(self.steps, std::forward<F>(make)));
}
template <class P, class F>
StepResult add_step_result_made(const ScriptGraphTraversalSource& self, F&& make) {
    return StepResult(std::in_place, ScriptGraphTraversalSource::Appending{}, self,
                      make_step_made<P>(self.steps, std::forward<F>(make)));
}
// A new value whose source option `key` holds `value` (an earlier value is dropped); no step.
ScriptGraphTraversalSource with_value(const ScriptGraphTraversalSource& self, std::string key,
                                      value::ElementProperty value);
ScriptGraphTraversalSource clone(const ScriptGraphTraversalSource& self);
// The boolean of the first alias key whose option holds a boolean, else `default_`.
bool get_bool_option(const ScriptGraphTraversalSource& self, std::initializer_list<std::string_view> keys,
                     bool default_);

// While alive, the next add_step or with_value called on `receiver` itself may
// take it apart instead of copying it. Only for a receiver that nothing else
// holds (a temporary of the evaluator's) and that the step method reads no more
// once it has appended its step; the step method's result replaces it.
class ReceiverDonation {
public:
    explicit ReceiverDonation(const ScriptGraphTraversalSource* receiver) : receiver_(receiver) {
        if (receiver_) receiver_->donation.on = true;
    }
    ~ReceiverDonation() {
        if (receiver_) receiver_->donation.on = false;
    }
    ReceiverDonation(const ReceiverDonation&) = delete;
    ReceiverDonation& operator=(const ReceiverDonation&) = delete;

private:
    const ScriptGraphTraversalSource* receiver_;
};

// The receiver as a script value of the traversal type.
lang::ScriptValue to_script_value(ScriptGraphTraversalSource&& value);
lang::ScriptValue to_script_value(const ScriptGraphTraversalSource& value);
// The traversal value held by `value`, directly or in a readable shared cell.
[[gnu::always_inline]] inline const ScriptGraphTraversalSource* traversal_of(const lang::ScriptValue& value) {
    return readable_as<ScriptGraphTraversalSource>(value);
}

}  // namespace marrowvine::script::source
