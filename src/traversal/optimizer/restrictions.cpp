/*
 * Turns the accesses that steps imply into questions for the authorizer and its refusals into
 * permission errors. A walk over a step list hands each step's accesses to the grant cache, which
 * passes new ones to the waiver test and then to the authorizer. Child traversals share the
 * caller's list of grants, so an access repeated at several depths is asked about once per list.
 * The first refusal ends the walk and travels back up as the status.
 */
#include "traversal/optimizer/restrictions.hpp"

#include <algorithm>

#include "graph/authorization/authorizer.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal {

namespace {

namespace ga = graph::authorization;

ga::Action action_of(error::ActionKind kind) {
    switch (kind) {
        case error::ActionKind::Read: return ga::Action::read();
        case error::ActionKind::Create: return ga::Action::create();
        case error::ActionKind::Update: return ga::Action::update();
        case error::ActionKind::Delete: return ga::Action::delete_();
        case error::ActionKind::Execute: return ga::Action::execute();
        case error::ActionKind::Custom: break;
    }
    // Custom leaves the switch by its break, so every custom action reaches the authorizer under
    // this one name.
    return ga::Action::custom("custom");
}

// The request names what the step's access names: the element kind and label of data, the path
// of a file, the name of an option or definition.
ga::Resource resource_of(const StepAccess& a) {
    // A view into the access's own text, valid only while `a` lives.
    const std::optional<std::string_view> label =
        a.label ? std::optional<std::string_view>(*a.label) : std::nullopt;
    switch (a.resource) {
        case error::ResourceKind::Data: {
            std::optional<ga::ElementKind> element;
            // Without an element kind the request stays open on it rather than defaulting to
            // vertices.
            if (a.element)
                element = *a.element == ElementKind::Vertex ? ga::ElementKind::Vertex : ga::ElementKind::Edge;
            return ga::resource::Data{element, label};
        }
        case error::ResourceKind::Schema: return ga::resource::Schema{};
        // A missing label becomes empty text for files and options; data, definitions and custom
        // resources pass the absence on.
        case error::ResourceKind::File: return ga::resource::File{label.value_or(std::string_view())};
        case error::ResourceKind::Option: return ga::resource::Option{label.value_or(std::string_view())};
        case error::ResourceKind::Definition: return ga::resource::Definition{std::nullopt, label};
        case error::ResourceKind::Custom: break;
    }
    return ga::resource::Custom{"custom", label};
}

}  // namespace

std::optional<std::string> refusal(const Authorizer& authorizer, const StepAccess& request) {
    auto decided = authorizer.authorize(ga::AccessRequest{action_of(request.action), resource_of(request)});
    if (decided) return std::nullopt;
    return std::move(decided.error());
}

StepAccess option_access(std::string_view key) {
    StepAccess a{error::ActionKind::Update, error::ResourceKind::Option, std::nullopt, std::string(key)};
    return a;
}

Status Restrictions::authorize(std::string_view operation, const StepAccess& request) const {
    using error::ActionKind;
    using error::ResourceKind;
    // Reads, executions and custom actions are not writes, so the waiver never covers them.
    const bool writes = request.action == ActionKind::Create || request.action == ActionKind::Update ||
                        request.action == ActionKind::Delete;
    const bool waivable = request.resource == ResourceKind::Data || request.resource == ResourceKind::Schema ||
                          request.resource == ResourceKind::Definition;
    // Tested before the authorizer, which is not asked about a waived write. With the waiver on,
    // Update on Data passes here, while Update on Option or Read on Data goes on.
    if (waiver && writes && waivable) return {};
    // Without an authorizer everything is allowed.
    if (!authorizer) return {};
    if (auto reason = refusal(*authorizer, request)) {
        return fail(TraverserError::PermissionDenied{std::string(operation),
                                                     std::make_unique<error::AccessRequestBuf>(request.to_buf()),
                                                     std::move(*reason)});
    }
    return {};
}

Status Restrictions::authorize_once(std::vector<StepAccess>& granted, std::string_view operation,
                                    const StepAccess& request) const {
    // The operation is left out of the match because it only names the step in the error; the
    // authorizer never sees it.
    if (std::find(granted.begin(), granted.end(), request) != granted.end()) return {};
    if (auto s = authorize(operation, request); !s) return s;
    // Reached only after a success, so a refused access is never remembered as granted.
    granted.push_back(request);
    return {};
}

Status Restrictions::check_steps(std::vector<GraphStep>& steps, std::vector<StepAccess>& granted) const {
    for (auto& step : steps) {
        // The visitor holds one pointer, which the std::function keeps in place: no
        // allocation per step.
        struct Visit {
            const Restrictions& restrictions;
            std::vector<StepAccess>& granted;
            std::string_view name;
            Status refusal;
        } visit{*this, granted, step.name(), {}};
        step.for_each_access([&visit](const StepAccess& a) {
            // True signals a refusal and must end the visit: another access would overwrite the
            // stored status.
            visit.refusal = visit.restrictions.authorize_once(visit.granted, visit.name, a);
            return !visit.refusal.has_value();
        });
        if (!visit.refusal) return std::move(visit.refusal);
        for (AnonymousTraversal* child : step.child_traversals_mut()) {
            if (auto s = check_steps(child->steps, granted); !s) return s;
        }
    }
    return {};
}

bool Restrictions::check(const GraphStep& step) const {
    // Goes through the waiver too, but skips the grant cache and child traversals.
    return step.for_each_access([&](const StepAccess& a) { return !authorize(step.name(), a).has_value(); });
}

}  // namespace marrowvine::traversal
