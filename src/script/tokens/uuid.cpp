#include "script/tokens/uuid.hpp"

#include <memory>

#include "base/chacha.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "value/cast.hpp"
#include "value/element_property.hpp"
#include "value/value_type.hpp"

namespace marrowvine::script::tokens::uuid {

namespace {

// Reseeded from entropy now and then so that a long-lived thread does not run
// one keystream forever.
constexpr std::uint64_t kReseedEvery = 1u << 20;

struct ThreadGenerator {
    std::unique_ptr<base::ChaCha12> rng;
    std::uint64_t draws = 0;
    std::uint64_t next() {
        if (!rng || draws >= kReseedEvery) {
            rng = std::make_unique<base::ChaCha12>(base::ChaCha12::from_entropy());
            draws = 0;
        }
        ++draws;
        return rng->next_u64();
    }
};

thread_local ThreadGenerator t_generator;

}  // namespace

std::string ScriptUuid::canonical() const { return std::string(value::uuid::format_canonical(value).view()); }

ScriptUuid script_uuid_random() {
    std::uint64_t lo = t_generator.next();
    std::uint64_t hi = t_generator.next();
    lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // RFC 4122 variant
    hi = (hi & ~0xf000ULL) | 0x4000ULL;                          // version 4
    return ScriptUuid{value::Uuid{hi, lo}};
}

std::expected<ScriptUuid, lang::ScriptEvalError> script_uuid_from_string(std::string_view text) {
    auto cast = value::cast(value::ElementProperty::string(text), value::ValueType::of(value::ValueType::Kind::Uuid));
    if (!cast) return std::unexpected(dynamic::script_error(cast.error()));
    if (!cast->is_uuid()) {
        // Only null casts to null; a text never does, but keep the refusal honest.
        return std::unexpected(dynamic::script_error(value::cast_failure(value::ElementProperty::string(text),
                                                                    value::ValueType::of(value::ValueType::Kind::Uuid))));
    }
    return ScriptUuid{cast->uuid_value()};
}

}  // namespace marrowvine::script::tokens::uuid
