#include "traversal/optimizer/restrictions.hpp"

#include <algorithm>

#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal {

StepAccess option_access(std::string_view key) {
    StepAccess a{error::ActionKind::Update, error::ResourceKind::Option, std::nullopt, std::string(key)};
    return a;
}

Status Restrictions::authorize(std::string_view operation, const StepAccess& request) const {
    using error::ActionKind;
    using error::ResourceKind;
    const bool writes = request.action == ActionKind::Create || request.action == ActionKind::Update ||
                        request.action == ActionKind::Delete;
    const bool waivable = request.resource == ResourceKind::Data || request.resource == ResourceKind::Schema ||
                          request.resource == ResourceKind::Definition;
    if (waiver && writes && waivable) return {};
    if (!authorizer) return {};
    if (auto reason = authorizer->authorize(request)) {
        return fail(TraverserError::PermissionDenied{std::string(operation),
                                                     std::make_unique<error::AccessRequestBuf>(request.to_buf()),
                                                     std::move(*reason)});
    }
    return {};
}

Status Restrictions::authorize_once(std::vector<StepAccess>& granted, std::string_view operation,
                                    const StepAccess& request) const {
    if (std::find(granted.begin(), granted.end(), request) != granted.end()) return {};
    if (auto s = authorize(operation, request); !s) return s;
    granted.push_back(request);
    return {};
}

Status Restrictions::check_steps(std::vector<GraphStep>& steps, std::vector<StepAccess>& granted) const {
    for (auto& step : steps) {
        Status refusal;
        const std::string name(step.name());
        step.for_each_access([&](const StepAccess& a) {
            refusal = authorize_once(granted, name, a);
            return !refusal.has_value();
        });
        if (!refusal) return refusal;
        for (AnonymousTraversal* child : step.child_traversals_mut()) {
            if (auto s = check_steps(child->steps, granted); !s) return s;
        }
    }
    return {};
}

bool Restrictions::check(const GraphStep& step) const {
    return step.for_each_access([&](const StepAccess& a) { return !authorize(step.name(), a).has_value(); });
}

}  // namespace marrowvine::traversal
