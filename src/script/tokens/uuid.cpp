/*
 * Creates script UUIDs at random or from text, and formats them. Parsing is left to the general
 * property cast, so a script gets the same refusals as a cast to UUID elsewhere, wrapped as
 * runtime errors.
 */
#include "script/tokens/uuid.hpp"


#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "value/cast.hpp"
#include "value/element_property.hpp"
#include "value/value_type.hpp"

namespace marrowvine::script::tokens::uuid {

std::string ScriptUuid::canonical() const { return std::string(value::uuid::format_canonical(value).view()); }

ScriptUuid script_uuid_random() { return ScriptUuid{value::uuid::new_v4()}; }

std::expected<ScriptUuid, lang::ScriptEvalError> script_uuid_from_string(std::string_view text) {
    // The text is wrapped as a string property because the cast works on properties, not on raw
    // text.
    auto cast = value::cast_property(value::ElementProperty::string(text),
                                     value::ValueType::of(value::ValueType::Kind::Uuid));
    // A malformed text ends here with the cast's own error.
    if (!cast) return std::unexpected(dynamic::script_error(cast.error()));
    if (!cast->is_uuid()) {
        // Only null casts to null; a text never does, but keep the refusal honest.
        return std::unexpected(dynamic::script_error(value::cast_failure(value::ElementProperty::string(text),
                                                                    value::ValueType::of(value::ValueType::Kind::Uuid))));
    }
    return ScriptUuid{cast->uuid_value()};
}

}  // namespace marrowvine::script::tokens::uuid
