/*
 * Puts the generator type and its functions into the script registry. Constructors wrap a new
 * ScriptFake as a script value, while the methods recover theirs through receiver_of. The type
 * gets its script name first, and the number and text groups are added last to the same registry.
 */
#include "script/fake/methods.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::fake {

using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptValue;

void register_all(registry::Registry& reg) {
    reg.register_type_with_name<ScriptFake>("Fake");
    const std::string fake_type = registry::type_name<ScriptFake>();
    const lang::ParamType self = registry::mut_param<ScriptFake>();

    reg.register_fn("Fake", {}, fake_type, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return ScriptValue::custom(ScriptFake::random());
    });
    // Negative seeds work too: new_ keeps the bit pattern and seed() casts it back, so Fake(-1)
    // reports -1.
    reg.register_fn("Fake", {lang::t_int()}, fake_type,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        return ScriptValue::custom(ScriptFake::new_(args[0].as_int()));
                    });
    // One lambda serves both registrations below, so printing and debugging show the same text. It
    // makes no draw.
    auto describe = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::string(receiver_of(args[0]).describe());
    };
    reg.register_fn("to_string", {self}, "string", describe);
    reg.register_fn("to_debug", {self}, "string", describe);
    reg.register_fn("seed", {self}, "i64", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::integer(receiver_of(args[0]).seed());
    });
    // The child is derived from the parent's root and the name, not from its position, so forking
    // by the same name gives the same stream however much the parent has drawn. The child reports
    // the parent's seed.
    reg.register_fn("fork", {self, lang::t_string()}, fake_type,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        return ScriptValue::custom(receiver_of(args[0]).fork(args[1].as_string()));
                    });

    register_numbers(reg);
    register_texts(reg);
}

}  // namespace marrowvine::script::fake
