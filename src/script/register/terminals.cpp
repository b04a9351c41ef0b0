// The terminal methods of the traversal value: to_list, next, iterate,
// to_graph, profile and execute, with their aliases.
#include "script/register/terminals.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/internal_fault.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/terminal/execute.hpp"
#include "script/terminal/methods.hpp"
#include "script/terminal/row_parts.hpp"

namespace marrowvine::script::register_::terminals {

namespace {

using lang::ScriptCallContext;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;
using terminal::ProfileType;

// The receiver for the call. The argument slot is the call's own, so a value
// held there directly is read in place; one in a shared cell is copied out,
// as the run may reach code that replaces the cell's content. Copies share
// the recorded steps.
class Receiver {
public:
    // The null test has to come first, as the copy dereferences t. For a shared value, emplace
    // returns a reference to the new copy and t is pointed at it, so value_ never refers into the
    // cell.
    explicit Receiver(const ScriptValue& v) {
        const ScriptGraphTraversalSource* t = source::traversal_of(v);
        if (!t) throw InternalFault("a terminal was called without a traversal value");
        if (v.is_shared()) t = &copy_.emplace(*t);
        value_ = t;
    }
    // Copying is deleted because value_ may point at this object's own copy_. A member-wise copy
    // would point into the source object and dangle once that was destroyed.
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // The reference is good only as long as the Receiver. In the calls below the Receiver is a
    // temporary that lasts to the end of the full expression, so the terminal can use it
    // throughout its run, but a result must not refer back to it.
    operator const ScriptGraphTraversalSource&() const { return *value_; }  // NOLINT: stands for the value

private:
    // Stays empty when the value was held directly in the argument slot.
    std::optional<ScriptGraphTraversalSource> copy_;
    const ScriptGraphTraversalSource* value_ = nullptr;
};
// Returns a prvalue, which is built in place at the caller, so the deleted copy constructor is not
// needed.
Receiver receiver(const ScriptValue& v) { return Receiver(v); }

ProfileType profile_type_of(const ScriptValue& v) {
    // The flattened value is kept in a local because p points into it. The ProfileType is returned
    // by value, before flat is destroyed.
    const ScriptValue flat = v.flatten();
    const ProfileType* p = flat.try_cast<ProfileType>();
    if (!p) throw InternalFault("a profile terminal was called without a ProfileType");
    return *p;
}

// Shared by every profile overload, so success is wrapped as a TraversalMetrics value and failure
// passed on in one place.
lang::NativeResult profiled(const ScriptGraphTraversalSource& t, ProfileType type) {
    auto metrics = terminal::profile_with(t, type);
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    return ScriptValue::custom(std::move(*metrics));
}

}  // namespace

// Defined outside the unnamed namespace, unlike the helpers above, so it has external linkage.
// register_all registers it by address.
lang::NativeResult iterate_native(ScriptCallContext&, std::span<ScriptValue> args) {
    auto done = terminal::iterate(receiver(args[0]));
    if (!done) return std::unexpected(std::move(done.error()));
    return ScriptValue::unit();
}

void register_all(registry::Registry& reg) {
    const lang::ParamType self = registry::mut_param<ScriptGraphTraversalSource>();
    const std::string traversal = registry::type_name<ScriptGraphTraversalSource>();
    const std::string metrics = registry::type_name<terminal::TraversalMetrics>();
    const std::string execution = registry::type_name<terminal::ScriptExecution>();

    // Terminals whose result is never a traversal value have no nesting to
    // keep: they are registered without the nesting wrapper.
    auto direct = [&reg](std::string name, std::vector<lang::ParamType> params, std::string result,
                         lang::NativeCallable call) {
        reg.register_fn(registry::NativeFn{std::move(name), std::move(params), std::move(result), std::move(call), {},
                                           true});
    };

    auto to_list = [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> lang::NativeResult {
        if (ctx.value_consumed()) {
            // Only the loop reads the list: no host converts its parts meanwhile.
            const terminal::RowPartSinkScope read_here(nullptr);
            // Both scope objects need names: an unnamed temporary would end at its semicolon,
            // before to_list runs. As locals they last until the result has been built.
            const terminal::ItemMembersScope members(ctx.consumed_members());
            return terminal::to_list(receiver(args[0]));
        }
        return terminal::to_list(receiver(args[0]));
    };
    direct("to_list", {self}, "Result<array>", to_list);
    direct("toList", {self}, "Result<array>", to_list);
    // Uses the ordinary registration, as the result is declared Dynamic and so may be a traversal
    // value. to_graph does the same because it returns one.
    reg.register_fn("next", {self}, "Result<Dynamic>",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        return terminal::next(receiver(args[0]));
                    });
    direct("iterate", {self}, "Result<()>", &iterate_native);
    auto to_graph = [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
        auto built = terminal::to_graph(receiver(args[0]));
        if (!built) return std::unexpected(std::move(built.error()));
        return source::to_script_value(std::move(*built));
    };
    reg.register_fn("to_graph", {self}, "Result<" + traversal + ">", to_graph);
    reg.register_fn("toGraph", {self}, "Result<" + traversal + ">", to_graph);

    direct("profile", {self}, "Result<" + metrics + ">",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        // With no argument, the profile type is the value-initialized ProfileType.
                        return profiled(receiver(args[0]), ProfileType{});
                    });
    auto profile_with = [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
        return profiled(receiver(args[0]), profile_type_of(args[1]));
    };
    const lang::ParamType type = registry::param<ProfileType>();
    direct("profile", {self, type}, "Result<" + metrics + ">", profile_with);
    direct("profile_with", {self, type}, "Result<" + metrics + ">", profile_with);

    // Declared without Result: a failed run still gives an Execution, and the script learns of the
    // failure from its is_ok and error getters.
    direct("execute", {self}, execution,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        return ScriptValue::custom(terminal::execute_with_options(receiver(args[0]), false, {}));
                    });
    direct("execute", {self, lang::t_dynamic()}, execution,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        // The options are moved out of their slot, which belongs to this call. The
                        // receiver is read from a different slot, so the order in which the two
                        // arguments are evaluated does not matter.
                        return ScriptValue::custom(terminal::execute_dynamic(receiver(args[0]), std::move(args[1])));
                    });
}

}  // namespace marrowvine::script::register_::terminals
