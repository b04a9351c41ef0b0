// The start and end labels of a where() child: taken out of the child's
// leading and trailing as() steps when the step is built, and used to decide
// each traverser (run the child from the start label's value, require it to
// reach the end label's value).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step::filter {

// The message of a where() child whose first or last as() carries several labels.
inline constexpr std::string_view kWhereOneLabel =
    "the start and the end step of a where()-traversal can have only one label";

// One key for one traverser: a key of the current map or record value, else a
// side effect of that name, else the newest path position with that label.
TResult<std::optional<TraverserValue>> scope_value(TraverserContext& ctx, const Traverser& t, std::string_view key);

struct ScopeLabels {
    std::optional<std::string> start_label;
    std::optional<std::string> end_label;

    // Takes the labels out of the child; on a several-label as() the child is
    // left untouched and the message is answered instead.
    static std::variant<ScopeLabels, std::string_view> extract(AnonymousTraversal& child);
    TResult<bool> test(const AnonymousTraversal& child, TraverserContext& ctx, const Traverser& t) const;
    // The child as written, its labels shown again as as() steps.
    std::string render_child(const AnonymousTraversal& child) const;
    PathRequirement requirement() const;
    bool any() const { return start_label || end_label; }
};

// The QueryExecution error a step answers from plan_check for a kept message.
BoxedError where_scope_error(std::string_view query, std::string_view message);

}  // namespace marrowvine::traversal::step::filter
