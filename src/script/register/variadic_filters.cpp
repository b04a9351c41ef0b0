// The filter and branch adapters: has_id, has_key, has_label, has_value, and,
// or, coalesce, union and dedup with 2 to 10 values. Each hands its values, as
// one list, to the operation the one-list form uses, so both record the same
// step and fail with the same error.
#include "script/builder/filters.hpp"
#include "script/builder/has_filters.hpp"
#include "script/builder/navigation.hpp"
#include "script/builder/strings.hpp"
#include "script/register/variadic_adapter.hpp"

namespace marrowvine::script::register_::variadic {

using detail::list_adapter;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;

namespace {

using OneValueStep = source::StepResult (*)(const ScriptGraphTraversalSource&, ScriptValue);

// The children as one array: the one-argument form reads an array item by item,
// and an array among the values stays one (refused) item.
lang::NativeCallable children_adapter(std::size_t count, OneValueStep step) {
    return detail::adapter(count, [step](lang::ScriptCallContext&, const ScriptGraphTraversalSource& self,
                                         std::vector<ScriptValue> args) {
        return step(self, ScriptValue::array(std::move(args)));
    });
}

}  // namespace

lang::NativeCallable has_id_args(std::size_t count) { return list_adapter(count, &source::has_id); }
lang::NativeCallable has_key_args(std::size_t count) { return list_adapter(count, &source::has_key); }
lang::NativeCallable has_label_args(std::size_t count) { return list_adapter(count, &source::has_label); }
lang::NativeCallable has_value_args(std::size_t count) {
    return list_adapter(count, &source::has_value_multi);
}

lang::NativeCallable and_args(std::size_t count) { return children_adapter(count, &source::and_one); }
lang::NativeCallable or_args(std::size_t count) { return children_adapter(count, &source::or_one); }
lang::NativeCallable coalesce_args(std::size_t count) { return children_adapter(count, &source::coalesce_one); }
lang::NativeCallable union_args(std::size_t count) { return children_adapter(count, &source::union_one); }
lang::NativeCallable dedup_args(std::size_t count) { return list_adapter(count, &source::dedup_scoped_labels); }

}  // namespace marrowvine::script::register_::variadic
