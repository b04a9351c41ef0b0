/*
 * Builds the value behind Set.of by checking and converting each argument in order, and prints it
 * as script text. The first value that is refused ends the build, and no partial set is returned.
 */
#include "script/tokens/set.hpp"

#include "script/dynamic/to_graph.hpp"
#include "script/registry.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/tokens/uuid.hpp"
#include "value/literal/literal.hpp"

namespace marrowvine::script::tokens::set {

namespace {
constexpr uint64_t kSetValueDepth = 128;

// Arrays, maps and custom values other than UUIDs fail this test.
bool plain(const lang::ScriptValue& v) {
    return v.is_unit() || v.is_bool() || v.is_string() || v.is_int() || v.is_float() ||
           v.try_cast<ScriptUuid>() != nullptr;
}
}  // namespace

std::string ScriptSet::token_literal() const {
    return "Set.of(" + value::literal::script_literals(values) + ")";
}

std::expected<ScriptSet, lang::ScriptEvalError> script_set_from(std::vector<lang::ScriptValue> values) {
    ScriptSet set;
    set.values.reserve(values.size());
    for (auto& v : values) {
        // Reads a shared cell and leaves it intact, while an unshared value is moved out of the
        // argument list. A cell that cannot be read stands for itself in the check below.
        lang::ScriptValue content = v.is_shared() ? v.try_read().value_or(v) : std::move(v);
        if (!plain(content)) {
            return std::unexpected(dynamic::argument_mismatch("Set.of", "plain values (strings, numbers, booleans, UUIDs, null)",
                                                     registry::display_type_name(content.type_name())));
        }
        // Conversion comes after the check, so a failure here is reported as too deep, not as a
        // wrong type.
        auto converted = dynamic::convert_bounded(std::move(content), kSetValueDepth);
        if (!converted) return std::unexpected(dynamic::value_too_deep_error(kSetValueDepth));
        set.values.push_back(std::move(*converted));
    }
    return set;
}

}  // namespace marrowvine::script::tokens::set
