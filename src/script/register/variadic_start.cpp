// The start adapters: v/V, e/E and inject with 2 to 10 values.
#include "script/builder/start_map.hpp"
#include "script/builder/step.hpp"
#include "script/dynamic/id_args.hpp"
#include "script/register/variadic_adapter.hpp"

namespace marrowvine::script::register_::variadic {

using source::ScriptGraphTraversalSource;
using lang::ScriptValue;

lang::NativeCallable v_args(std::size_t count) {
    // The list form converts its items with the same call, so both record the same step.
    return detail::adapter(count, [](lang::ScriptCallContext& ctx, const ScriptGraphTraversalSource& self,
                                     std::vector<ScriptValue> ids) { return source::v(ctx, self, std::move(ids)); });
}

lang::NativeCallable e_args(std::size_t count) {
    return detail::adapter(count, [](lang::ScriptCallContext& ctx, const ScriptGraphTraversalSource& self,
                                     std::vector<ScriptValue> ids) { return source::e(ctx, self, std::move(ids)); });
}

lang::NativeCallable inject_args(std::size_t count) {
    return detail::adapter(count, [](lang::ScriptCallContext& ctx, const ScriptGraphTraversalSource& self,
                                     std::vector<ScriptValue> values) -> source::StepResult {
        // One graph value per argument: a list argument stays one list value.
        auto converted = dynamic::value_args(ctx, std::move(values));
        if (!converted) return std::unexpected(std::move(converted.error()));
        return source::add_step(self, source::step::Inject{std::move(*converted)});
    });
}

}  // namespace marrowvine::script::register_::variadic
