#include "lang/stdlib.hpp"

namespace marrowvine::lang {

std::shared_ptr<const ScriptModule> standard_library() {
    static const std::shared_ptr<const ScriptModule> library = [] {
        auto m = std::make_shared<ScriptModule>();
        stdlib::register_core(*m);
        stdlib::register_json(*m);
        stdlib::register_math(*m);
        stdlib::register_strings(*m);
        stdlib::register_arrays(*m);
        stdlib::register_maps(*m);
        m->set_id("tendril::std");
        m->freeze();
        return std::shared_ptr<const ScriptModule>(std::move(m));
    }();
    return library;
}

}  // namespace marrowvine::lang
