/*
 * Turns a Python policy object into the authorizer for a script request, translating its
 * permission bits into the core's order on the way.
 */
#include "python/access_policy_bridge.hpp"

#include "graph/authorization/authorizer.hpp"
#include "python/policy.hpp"

namespace marrowvine::python {
namespace {

namespace ga = graph::authorization;

// The Python bits number resources data, schema, file, option, definition,
// custom; the core's slots put custom at 4 and definition at 5.
std::uint64_t core_bits(std::uint64_t python_bits) {
    std::uint64_t out = python_bits;
    for (unsigned a = 0; a < 6; ++a) {
        const std::uint64_t definition = std::uint64_t{1} << (6 * a + 4);
        const std::uint64_t custom = std::uint64_t{1} << (6 * a + 5);
        // Both bits are cleared and then set from the unchanged input, so they swap without
        // disturbing each other. In the first group 0x10 becomes 0x20 and the reverse; with both
        // set, both stay set.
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
        // The answer is a plain bool, so no Python exception may stay pending.
        PyErr_Clear();
        return false;
    }
    return Py_TYPE(policy) == reinterpret_cast<PyTypeObject*>(type);
}

std::shared_ptr<const script::Authorizer> effective_authorizer(PyObject* policy) {
    if (policy == nullptr || !is_access_policy(policy)) return ga::AllowAll::shared();
    const auto& value = *reinterpret_cast<AccessPolicyObject*>(policy);
    std::optional<std::string> root;
    // The root is copied, so the authorizer does not depend on the Python object staying alive.
    if (value.file_root != nullptr) root = *value.file_root;
    return std::make_shared<const ga::AccessPolicy>(std::move(root), core_bits(value.bits));
}

}  // namespace marrowvine::python
