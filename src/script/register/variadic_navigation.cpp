// The navigation adapters: out, in/in_, both, to and their edge forms out_e,
// in_e, both_e, to_e with 2 to 10 values.
#include "script/builder/navigation.hpp"
#include "script/register/variadic_adapter.hpp"

namespace marrowvine::script::register_::variadic {

using source::ScriptGraphTraversalSource;
using lang::ScriptValue;

namespace {

using LabelsStep = ScriptGraphTraversalSource (*)(const ScriptGraphTraversalSource&, std::vector<ScriptValue>);

// Every value becomes one label text; an array is one label, its literal form.
lang::NativeCallable labels_adapter(std::size_t count, LabelsStep step) {
    return detail::adapter(count, [step](lang::ScriptCallContext&, const ScriptGraphTraversalSource& self,
                                         std::vector<ScriptValue> labels) { return step(self, std::move(labels)); });
}

// The first value picks the direction; the others (arrays expanded) are the labels.
lang::NativeCallable direction_adapter(std::size_t count, std::string name, bool edge) {
    return detail::adapter(count, [name = std::move(name), edge](lang::ScriptCallContext&,
                                                                  const ScriptGraphTraversalSource& self,
                                                                  std::vector<ScriptValue> args) {
        return source::direction_args_step(self, name, std::move(args), edge);
    });
}

}  // namespace

lang::NativeCallable out_args(std::size_t count) { return labels_adapter(count, &source::out); }
lang::NativeCallable in_args(std::size_t count) { return labels_adapter(count, &source::in_); }
lang::NativeCallable both_args(std::size_t count) { return labels_adapter(count, &source::both); }
lang::NativeCallable to_args(std::size_t count, std::string name) {
    return direction_adapter(count, std::move(name), false);
}

lang::NativeCallable out_e_args(std::size_t count) { return labels_adapter(count, &source::out_e); }
lang::NativeCallable in_e_args(std::size_t count) { return labels_adapter(count, &source::in_e); }
lang::NativeCallable both_e_args(std::size_t count) { return labels_adapter(count, &source::both_e); }
lang::NativeCallable to_e_args(std::size_t count, std::string name) {
    return direction_adapter(count, std::move(name), true);
}

}  // namespace marrowvine::script::register_::variadic
