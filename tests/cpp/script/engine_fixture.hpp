// Test engines built the way an evaluation builds them: the standard library
// and a frozen registry's modules published, the token namespaces and the
// traversal sources in scope.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "lang/stdlib.hpp"
#include "script/registry.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::testing {

// Publishes the standard library and `reg` on `engine`; returns the main module.
inline std::shared_ptr<const lang::ScriptModule> publish(lang::ScriptEngine& engine, registry::Registry&& reg) {
    auto pub = std::move(reg).freeze();
    engine.publish_global_module(lang::standard_library());
    for (const auto& g : pub.globals) engine.publish_global_module(g);
    engine.publish_global_module(pub.main);
    for (const auto& [name, m] : pub.statics) engine.register_static_module(name, m);
    return pub.main;
}

template <class... Ns>
void push_namespaces(lang::EngineScope& scope) {
    (scope.push(std::string(Ns::kName), lang::ScriptValue::custom(Ns{})), ...);
}

// Every token namespace a script sees.
inline void push_token_namespaces(lang::EngineScope& scope) {
    using namespace script::tokens;
    push_namespaces<ScriptP, ScriptTextP, ScriptGType, ScriptUuidTokens, ScriptSetTokens, ScriptColumn, ScriptV,
                    ScriptBy, ScriptCastPolicy, ScriptProfileType, ScriptOrder, ScriptPick, ScriptT, ScriptScope,
                    ScriptCardinality, ScriptDirection, ScriptMerge, ScriptOperator, ScriptBarrier,
                    ScriptWithOptions, ScriptPop, ScriptSchemaMode>(scope);
}

// `g`, and `__` when asked, with no graph behind them.
inline void push_sources(lang::EngineScope& scope, bool with_anonymous = true) {
    if (with_anonymous) {
        source::ScriptGraphTraversalSource anonymous;
        anonymous.anonymous = true;
        anonymous.private_graph = true;
        scope.push("__", source::to_script_value(anonymous));
    }
    scope.push("g", source::to_script_value(source::ScriptGraphTraversalSource()));
}

// The traversal a script returns; a failed test and an empty traversal when it returns none.
inline source::ScriptGraphTraversalSource script_traversal(lang::ScriptEngine& engine, const lang::EngineScope& scope,
                                                           const std::string& s) {
    lang::EngineScope local = scope;
    auto r = engine.eval_text(local, s);
    if (!r) {
        ADD_FAILURE() << s << ": " << r.error().text(false);
        return {};
    }
    const auto* t = source::traversal_of(*r);
    if (t == nullptr) {
        ADD_FAILURE() << s << " gave no traversal";
        return {};
    }
    return *t;
}

}  // namespace marrowvine::script::testing
