#include "python/access_policy_bridge.hpp"

namespace marrowvine::python {

// Placeholder until the AccessPolicy class joins the module: no object is one,
// so every non-None `policy` is refused by the argument checks.
bool is_access_policy(PyObject*) { return false; }

std::shared_ptr<const script::Authorizer> effective_authorizer(PyObject* policy) {
    (void)policy;
    return std::make_shared<const script::AllowAll>();
}

}  // namespace marrowvine::python
