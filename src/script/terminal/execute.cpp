/*
 * Turns a traversal into an execution object, or into bare metrics, by handing run() a terminal
 * and unpacking the answer. Options given as a script map are first reduced to a flag and a set of
 * profile bits, which then go to execute_with_options. Option errors and run errors on that path
 * land in the returned object's error; profile_with returns its errors as script errors instead.
 */
#include "script/terminal/execute.hpp"

#include <utility>

#include "lang/map.hpp"
#include "script/dynamic/text.hpp"
#include "script/registry.hpp"
#include "script/terminal/message_text.hpp"

namespace marrowvine::script::terminal {

namespace {

// Nesting levels printed of a rejected profile_types item; an array or map met with no levels left
// shows only the cut marker.
constexpr std::uint64_t kDebugDepth = 128;

ScriptExecution failed_before_run(const ScriptGraphTraversalSource& traversal, BoxedTraverserError error) {
    return ScriptExecution::create({}, std::move(error), std::nullopt, traversal.options, traversal.graph_origin());
}

}  // namespace

namespace execution {

// The key "profile" is reported as "execute.profile"; an argument that is no map is reported under
// "execute.options".
BoxedTraverserError parse_execute_options(std::string key, std::string reason) {
    return std::make_unique<error::TraverserError>(
        error::TraverserError::InvalidOption{"execute." + std::move(key), std::move(reason)});
}

}  // namespace execution

ScriptExecution execute_with_options(const ScriptGraphTraversalSource& traversal, bool profile,
                                     ProfileType profile_type) {
    TerminalKind::Execute kind;
    // With profiling off, profile_type is ignored and the kind keeps its default.
    if (profile) kind.profile_type = profile_type;
    OutputKind out = run(traversal, Terminal{kind});
    OutputKind::Execution result;
    // An answer of another kind still yields an execution object: result stays default-made and
    // gets only the error.
    if (auto* execution = std::get_if<OutputKind::Execution>(&out.output)) {
        result = std::move(*execution);
    } else {
        result.error = unexpected_output();
    }
    ScriptExecution made = ScriptExecution::create(std::move(result.results), std::move(result.error),
                                                   std::move(result.profile), traversal.options,
                                                   traversal.graph_origin());
    // The flags are set after create(), which does not take them. Only results, error and profile
    // were moved out of result, so the flags still hold the run's values.
    made.mutated = result.mutated;
    made.changes = ExecutionChanges{result.data_changed, result.schema_changed, result.definitions_changed};
    return made;
}

ScriptExecution execute_dynamic(const ScriptGraphTraversalSource& traversal, lang::ScriptValue options) {
    // A value held in a shared variable is read through it.
    const lang::ScriptValue value = options.flatten();
    using execution::parse_execute_options;
    // An empty map passes this check and runs without profiling; a string or () does not.
    if (!value.is_map()) {
        return failed_before_run(
            traversal, parse_execute_options("options", "expected a map such as #{profile: true}, got " +
                                                            registry::found_type_text(value)));
    }
    // Empty means the key was absent, which the checks after the loop keep apart from an explicit
    // false.
    std::optional<bool> profile;
    bool types_seen = false;
    ProfileType types;
    // The map keeps its keys in ascending order; the first error ends the parse.
    for (const auto& [key, raw] : value.as_map()) {
        // Entries are flattened too, since one may itself be held in a shared variable.
        const lang::ScriptValue entry = raw.flatten();
        if (key == "profile") {
            if (!entry.is_bool()) {
                return failed_before_run(
                    traversal,
                    parse_execute_options("profile", "expected true or false, got " + registry::found_type_text(entry)));
            }
            profile = entry.as_bool();
        } else if (key == "profile_types") {
            if (!entry.is_array()) {
                return failed_before_run(traversal,
                                         parse_execute_options("profile_types",
                                                               "expected a list such as [ProfileType.Memory], got " +
                                                                   registry::found_type_text(entry)));
            }
            for (const auto& raw_item : entry.as_array()) {
                const lang::ScriptValue item = raw_item.flatten();
                if (const auto* flags = item.try_cast<ProfileType>()) {
                    // Bits are combined, so order and repeats do not matter: ["memory", "Memory"]
                    // sets the one bit.
                    types.bits |= flags->bits;
                } else if (item.is_string() && (item.as_string() == "memory" || item.as_string() == "Memory")) {
                    types.bits |= ProfileType::Memory;
                } else {
                    render::ItemLimit limit;
                    return failed_before_run(
                        traversal, parse_execute_options(
                                       "profile_types", "unknown profile type " +
                                                            render::debug_at_depth(item, limit, kDebugDepth) +
                                                            "; known: ProfileType.Memory (\"memory\")"));
                }
            }
            // Set for an empty list as well, so #{profile_types: []} turns profiling on without
            // adding a bit.
            types_seen = true;
        } else {
            return failed_before_run(
                traversal, parse_execute_options(key, "unknown option; execute() accepts profile, profile_types"));
        }
    }
    // Tested after the loop because it needs both keys. An empty optional does not equal false, so
    // types given alone pass.
    if (profile == false && types_seen) {
        return failed_before_run(
            traversal, parse_execute_options("profile_types",
                                             "profile types need profiling: drop `profile: false` or the types"));
    }
    // An explicit profile value wins; without one, naming types turns profiling on.
    // #{profile_types: ["memory"]} gives true, #{} gives false.
    const bool on = profile.value_or(types_seen);
    return execute_with_options(traversal, on, types);
}

ScriptResult<TraversalMetrics> profile_with(const ScriptGraphTraversalSource& traversal, ProfileType profile_type) {
    OutputKind out = run(traversal, Terminal{TerminalKind::Profile{profile_type}});
    auto* profile = std::get_if<OutputKind::Profile>(&out.output);
    // Two failures are told apart here: an answer of another kind, and a run that ended in its own
    // error.
    if (!profile) return std::unexpected(dynamic::script_error(unexpected_output()));
    if (!profile->result) return std::unexpected(dynamic::script_error(profile->result.error()));
    return std::move(*profile->result);
}

}  // namespace marrowvine::script::terminal
