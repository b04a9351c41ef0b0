#include "lang/stdlib.hpp"

#include <string_view>

namespace marrowvine::lang {

std::shared_ptr<const ScriptModule> standard_library() {
    static const std::shared_ptr<const ScriptModule> library = [] {
        auto m = std::make_shared<ScriptModule>();
        stdlib::register_core(*m);
        for (std::string_view conversion : {"parse_int", "parse_float", "to_int", "to_float", "to_char"})
            m->mark_host_free(conversion);
        // These read only their arguments and call back into nothing: no host
        // work left pending has to be done before them.
        size_t from = m->functions().size();
        stdlib::register_json(*m);
        stdlib::register_math(*m);
        stdlib::register_strings(*m);
        m->mark_host_free(from);
        // A split reads its text and separator where they lie (the pieces of a long text
        // hold their own reference to it).
        m->mark_reads_arguments("split");
        m->mark_splits_text("split");
        stdlib::register_arrays(*m);
        from = m->functions().size();
        stdlib::register_maps(*m);
        m->mark_host_free(from);
        m->set_id("tendril::std");
        m->freeze();
        return std::shared_ptr<const ScriptModule>(std::move(m));
    }();
    return library;
}

}  // namespace marrowvine::lang
