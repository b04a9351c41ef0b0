/*
 * Prints the modulator steps as query text and lets their arguments be taken out by the step they
 * modify. The getters move the argument out and leave the carrier empty, so a second call yields
 * nothing. Refused modulators keep the parts of their error and turn them into an InvalidModulator
 * failure when checked.
 */
#include "traversal/step/modulator_steps.hpp"

#include <fmt/format.h>

#include "traversal/step/literal_values.hpp"

namespace marrowvine::traversal {
namespace {

// rename_root compares whole messages with these texts, so a stored message must equal one exactly
// to be recognised.
constexpr std::string_view kNoStepTexts[] = {
    "with() configures the step before it, and there is none",
    "from()/to() modulates the step before it, and there is none",
    "by() modulates the step before it, and there is none",
};

}  // namespace

void StepBy::fmt(std::string& out) const {
    if (!by_) {
        out += "by()";
        return;
    }
    out += "by(";
    by_->fmt(out);
    out += ")";
}

std::optional<By> StepBy::get_by() {
    std::optional<By> taken = std::move(by_);
    // A moved-from optional still holds a value, so only the reset makes by_ test as empty.
    by_.reset();
    return taken;
}

std::optional<LabelList> StepEndpoint::get_args() {
    std::optional<LabelList> taken = std::move(args_);
    args_.reset();
    return taken;
}

std::optional<AnonymousTraversal> StepEndpoint::get_traversal() {
    std::optional<AnonymousTraversal> taken = std::move(traversal_);
    traversal_.reset();
    return taken;
}

std::vector<AnonymousTraversal*> StepEndpoint::child_traversals_mut() {
    // The pointer leads into this step's own optional and is dead once get_traversal() has reset
    // it.
    if (traversal_) return {&*traversal_};
    return {};
}

void StepTo::fmt(std::string& out) const {
    if (traversal_) {
        out += fmt::format("to({})", traversal_->text());
    } else if (args_) {
        out += fmt::format("to({})", literal::join_cut(*args_));
    } else {
        out += "to()";
    }
}

void StepFrom::fmt(std::string& out) const {
    if (traversal_) {
        out += fmt::format("from({})", traversal_->text());
    } else if (args_ && args_->size() == 1) {
        // A single label prints without brackets; any other count, zero included, takes the
        // bracketed form below.
        out += fmt::format("from({})", literal::script_string(args_->front()));
    } else if (args_) {
        out += fmt::format("from([{}])", literal::join_cut(*args_));
    } else {
        out += "from()";
    }
}

StepWith::StepWith(std::optional<value::WithOptions> key, std::optional<value::WithOptions> value) {
    if (key) option_.key = std::uint8_t(*key);
    if (value) option_.value = std::uint8_t(*value);
}

void StepWith::fmt(std::string& out) const {
    using value::with_options::display;
    if (!option_.has_key()) {
        out += "with()";
    } else if (option_.value == WithOption::kNone) {
        out += fmt::format("with({})", display(value::WithOptions(option_.key)));
    } else {
        out += fmt::format("with({}, {})", display(value::WithOptions(option_.key)),
                           display(value::WithOptions(option_.value)));
    }
}

WithOption StepWith::get_with_option() {
    WithOption taken = option_;
    option_.key = WithOption::kNone;
    return taken;
}

Status StepModulatorRejected::check() const {
    return fail(TraverserError::InvalidModulator{step_text_, std::size_t(position_), modulator_, message_});
}

void StepModulatorRejected::rename_root(std::string_view replacement) {
    // Only a rejection for lack of a preceding step has its step text replaced. Other messages
    // leave step_text_ as it was.
    for (std::string_view t : kNoStepTexts) {
        if (message_ == t) {
            step_text_ = std::string(replacement);
            return;
        }
    }
}

Status ByModulatorCheck::check(std::string_view step_name) const {
    // A null reason means that no by() was refused. Positions count from 1: if the second of three
    // offers is the first refused, rejected_at is 2.
    if (!reason) return {};
    return fail(TraverserError::InvalidModulator{std::string(step_name), std::size_t(rejected_at), "by()",
                                                 std::string(reason)});
}

}  // namespace marrowvine::traversal
