// Shared fixture: an engine with the standard library and helpers that run a
// script and render its value (debug text) or its error text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/engine.hpp"
#include "lang/stdlib.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang::testing {

struct Case {
    std::string script;
    std::string expected;  // debug text of the value, or "error: " + error text
};

inline std::string outcome(const std::expected<ScriptValue, ScriptEvalError>& r) {
    if (r) return debug_text(*r);
    return "error: " + r.error().text(true);
}

class LangTest : public ::testing::Test {
protected:
    LangTest() {
        engine.publish_global_module(standard_library());
        engine.set_print_hook([this](std::string_view t) { printed.emplace_back(t); });
    }
    std::expected<ScriptValue, ScriptEvalError> eval(std::string_view script) {
        auto compiled = engine.compile(scope, script);
        if (!compiled) return std::unexpected(compiled.error());
        return engine.eval(scope, *compiled);
    }
    std::string run(std::string_view script) { return outcome(eval(script)); }
    void check_table(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            scope.clear();
            EXPECT_EQ(run(c.script), c.expected) << "script: " << c.script;
        }
    }

    ScriptEngine engine;
    EngineScope scope;
    std::vector<std::string> printed;
};

}  // namespace marrowvine::lang::testing
