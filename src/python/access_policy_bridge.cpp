#include "python/access_policy_bridge.hpp"

#include "graph/authorization/authorizer.hpp"
#include "python/policy.hpp"

namespace marrowvine::python {
namespace {

namespace ga = graph::authorization;

// The core policy behind the script layer's interfaces: it decides requests by
// their two kinds and opens files beneath its root in one step.
class PolicyAuthorizer final : public script::Authorizer, public script::FileResolver {
public:
    explicit PolicyAuthorizer(ga::AccessPolicy policy) : policy_(std::move(policy)) {}

    std::optional<std::string> authorize(const traversal::StepAccess& request) const override {
        const std::string path = request.label.value_or(std::string());
        auto decided = policy_.authorize(ga::AccessRequest{action_of(request.action), resource_of(request.resource, path)});
        if (decided) return std::nullopt;
        return std::move(decided.error());
    }

    std::expected<std::string, std::string> resolve_file(std::string_view path, Mode) const override {
        return policy_.resolve_file(path);
    }

    std::expected<ga::UniqueFd, ga::OpenFailure> open_file(std::string_view path, Mode, int flags) const override {
        return policy_.open_file(path, flags, 0666);
    }

private:
    static ga::Action action_of(error::ActionKind kind) {
        switch (kind) {
            case error::ActionKind::Read: return ga::Action::read();
            case error::ActionKind::Create: return ga::Action::create();
            case error::ActionKind::Update: return ga::Action::update();
            case error::ActionKind::Delete: return ga::Action::delete_();
            case error::ActionKind::Execute: return ga::Action::execute();
            case error::ActionKind::Custom: break;
        }
        return ga::Action::custom("custom");
    }

    // Only the kind takes part in the decision; the fields are left empty.
    static ga::Resource resource_of(error::ResourceKind kind, std::string_view path) {
        switch (kind) {
            case error::ResourceKind::Data: return ga::resource::Data{};
            case error::ResourceKind::Schema: return ga::resource::Schema{};
            case error::ResourceKind::File: return ga::resource::File{path};
            case error::ResourceKind::Option: return ga::resource::Option{};
            case error::ResourceKind::Definition: return ga::resource::Definition{};
            case error::ResourceKind::Custom: break;
        }
        return ga::resource::Custom{"custom", std::nullopt};
    }

    ga::AccessPolicy policy_;
};

// The Python bits number resources data, schema, file, option, definition,
// custom; the core's slots put custom at 4 and definition at 5.
std::uint64_t core_bits(std::uint64_t python_bits) {
    std::uint64_t out = python_bits;
    for (unsigned a = 0; a < 6; ++a) {
        const std::uint64_t definition = std::uint64_t{1} << (6 * a + 4);
        const std::uint64_t custom = std::uint64_t{1} << (6 * a + 5);
        out &= ~(definition | custom);
        if (python_bits & definition) out |= custom;
        if (python_bits & custom) out |= definition;
    }
    return out;
}

}  // namespace

bool is_access_policy(PyObject* policy) {
    PyObject* type = access_policy_type();
    if (type == nullptr) {
        PyErr_Clear();
        return false;
    }
    return Py_TYPE(policy) == reinterpret_cast<PyTypeObject*>(type);
}

std::shared_ptr<const script::Authorizer> effective_authorizer(PyObject* policy) {
    if (policy == nullptr || !is_access_policy(policy)) return std::make_shared<const script::AllowAll>();
    const auto& value = *reinterpret_cast<AccessPolicyObject*>(policy);
    std::optional<std::string> root;
    if (value.file_root != nullptr) root = *value.file_root;
    return std::make_shared<const PolicyAuthorizer>(ga::AccessPolicy(std::move(root), core_bits(value.bits)));
}

}  // namespace marrowvine::python
