// An engine holding only the standard library and the token registrations,
// with the token namespaces in scope as an evaluation scope holds them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "lang/stdlib.hpp"
#include "lang/display_text.hpp"
#include "script/register/tokens.hpp"
#include "script/registry.hpp"
#include "script/tokens/namespaces.hpp"
#include "traversal/step/by.hpp"
#include "value/tokens/tokens.hpp"

#include "engine_fixture.hpp"

namespace marrowvine::script::testing {

class TokenEngine {
public:
    TokenEngine() {
        registry::Registry reg;
        register_::tokens::register_all(reg);
        main_ = publish(engine_, std::move(reg));
        push_token_namespaces(scope_);
        scope_.push("keys", lang::ScriptValue::custom(value::Column::keys));
        scope_.push("values", lang::ScriptValue::custom(value::Column::values));
        scope_.push("first", lang::ScriptValue::custom(value::Pop::first));
        scope_.push("last", lang::ScriptValue::custom(value::Pop::last));
        scope_.push("all", lang::ScriptValue::custom(value::Pop::all));
        scope_.push("mixed", lang::ScriptValue::custom(value::Pop::mixed));
    }

    std::expected<lang::ScriptValue, lang::ScriptEvalError> eval(std::string_view text) {
        lang::EngineScope scope = scope_;
        return engine_.eval_text(scope, text);
    }
    // The display text of the script's value, or "error: " and the error's text.
    std::string text(std::string_view script) {
        auto r = eval(script);
        if (!r) return "error: " + r.error().text(false);
        return r->is_string() ? std::string(r->as_string()) : lang::display_text(*r);
    }
    lang::ScriptEngine& engine() { return engine_; }
    const lang::ScriptModule& main_module() const { return *main_; }

private:
    lang::ScriptEngine engine_;
    lang::EngineScope scope_;
    std::shared_ptr<const lang::ScriptModule> main_;
};

// One engine per test binary: building the registrations is the slow part.
inline TokenEngine& shared_token_engine() {
    static TokenEngine engine;
    return engine;
}

}  // namespace marrowvine::script::testing
