// The projection adapters: values, properties, element_map, project, as, cap,
// value_map, select and concat with 2 to 10 values. Each hands its values, as
// one list, to the operation the one-list form uses.
#include "script/builder/projection.hpp"
#include "script/builder/select_labels.hpp"
#include "script/builder/start_map.hpp"
#include "script/builder/strings.hpp"
#include "script/register/variadic_adapter.hpp"

namespace marrowvine::script::register_::variadic {

using detail::list_adapter;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;

// list_adapter accepts a step with or without the call context, returning a plain traversal or a
// step result, so passing the address is enough here. With count 3 the call carries four slots:
// the receiver, then three values that reach the step as one vector in argument order.
lang::NativeCallable values_args(std::size_t count) { return list_adapter(count, &source::values); }
lang::NativeCallable properties_args(std::size_t count) { return list_adapter(count, &source::properties); }
lang::NativeCallable element_map_args(std::size_t count) { return list_adapter(count, &source::element_map); }
lang::NativeCallable project_args(std::size_t count) { return list_adapter(count, &source::project); }
lang::NativeCallable as_args(std::size_t count) { return list_adapter(count, &source::as_); }
lang::NativeCallable cap_args(std::size_t count) { return list_adapter(count, &source::cap); }

// The name is stored in the closure because value_map_list takes it as an extra argument. That
// signature fits neither function shape list_adapter accepts, so the general adapter is used.
lang::NativeCallable value_map_args(std::size_t count, std::string name) {
    return detail::adapter(count, [name = std::move(name)](lang::ScriptCallContext&,
                                                            const ScriptGraphTraversalSource& self,
                                                            std::vector<ScriptValue> args) {
        return source::value_map_list(self, name, std::move(args));
    });
}

lang::NativeCallable select_args(std::size_t count) {
    return detail::adapter(count, [](lang::ScriptCallContext&, const ScriptGraphTraversalSource& self,
                                     std::vector<ScriptValue> args) { return source::select(self, std::move(args)); });
}

// The call context is handed on to concat along with the values, and adapter turns the outcome
// into the script's return value or error.
lang::NativeCallable concat_args(std::size_t count) {
    return detail::adapter(count, [](lang::ScriptCallContext& ctx, const ScriptGraphTraversalSource& self,
                                     std::vector<ScriptValue> args) {
        return source::concat(ctx, self, std::move(args));
    });
}

}  // namespace marrowvine::script::register_::variadic
