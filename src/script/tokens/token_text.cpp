/*
 * Finds the script text of a token by trying its possible C++ types one after another. Shared
 * cells are opened first, plain values leave early, then come the token values and last the
 * namespace objects. A custom type that appears in neither group has no token text, so a new token
 * type must be added here to get one.
 */
#include "script/tokens/token_text.hpp"

#include "graph/schema/schema.hpp"
#include "graph/schema/visualize.hpp"
#include "script/tokens/by.hpp"
#include "script/tokens/cardinality.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/tokens/pick.hpp"
#include "script/tokens/predicate.hpp"
#include "script/tokens/set.hpp"
#include "script/tokens/texts.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/profile.hpp"
#include "value/operator/operator.hpp"
#include "value/tokens/cast_policy.hpp"
#include "value/tokens/gtype.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::tokens {

namespace {

// The fold tries the types from left to right. Once one matches, the conditional keeps its name
// and skips the remaining casts; if none matches the result stays empty. Every type in the pack
// needs a static kName.
template <class... Ns>
std::optional<std::string> namespace_literal(const lang::ScriptValue& v) {
    std::optional<std::string> out;
    ((out = out ? out : (v.try_cast<Ns>() ? std::optional<std::string>(std::string(Ns::kName)) : std::nullopt)), ...);
    return out;
}

}  // namespace

std::optional<std::string> token_literal(const lang::ScriptValue& value) {
    // The content is read and sent through the same function, so a token in a cell prints like a
    // bare one. A cell that cannot be read has no text.
    if (value.is_shared()) {
        auto content = value.try_read();
        return content ? token_literal(*content) : std::nullopt;
    }
    // Strings, numbers and other built-in values stop here without going through the casts below.
    if (!value.is_custom()) return std::nullopt;
    if (const auto* c = value.try_cast<value::Column>()) return value::column::token_literal(*c);
    if (const auto* s = value.try_cast<value::Scope>()) return value::scope::token_literal(*s);
    if (const auto* p = value.try_cast<value::Pop>()) return value::pop::token_literal(*p);
    if (const auto* d = value.try_cast<value::Direction>()) return value::direction::token_literal(*d);
    if (const auto* m = value.try_cast<value::Merge>()) return value::merge::token_literal(*m);
    if (const auto* c = value.try_cast<value::Cardinality>()) return value::cardinality::token_literal(*c);
    if (const auto* o = value.try_cast<traversal::Order>()) return std::string(traversal::order_text(*o));
    if (const auto* m = value.try_cast<graph::schema::SchemaMode>()) return schema_mode_text(*m);
    if (const auto* p = value.try_cast<traversal::context::ProfileType>()) return p->token_literal();
    if (const auto* f = value.try_cast<graph::schema::VisualizeFormat>()) return graph::schema::visualize::token_literal(*f);
    if (const auto* o = value.try_cast<value::Operator>()) return value::operator_::token_literal(*o);
    if (const auto* b = value.try_cast<value::Barrier>()) return value::barrier::token_literal(*b);
    if (const auto* w = value.try_cast<value::WithOptions>()) return value::with_options::token_literal(*w);
    if (const auto* g = value.try_cast<value::GType>()) return g->token();
    if (const auto* c = value.try_cast<value::CastPolicy>()) return c->token_literal();
    // Unlike the enum tokens, this converts and renders a whole predicate tree, so its cost grows
    // with the tree.
    if (const auto* p = value.try_cast<ArgP>()) return predicate::to_string(*p);
    if (const auto* b = value.try_cast<ArgBy>()) return b->token_literal();
    if (const auto* c = value.try_cast<CardinalityValue>()) return c->token_literal();
    if (const auto* p = value.try_cast<Pick>()) return pick::token_literal(*p);
    if (const auto* s = value.try_cast<ScriptSet>()) return s->token_literal();
    // Only namespace objects are left to try. A UUID value matches nothing here and yields no
    // text, since ScriptUuidTokens is a separate type from ScriptUuid.
    return namespace_literal<ScriptColumn, ScriptScope, ScriptPop, ScriptOrder, ScriptDirection, ScriptMerge,
                             ScriptSchemaMode, ScriptProfileType, ScriptCardinality, ScriptOperator, ScriptBarrier,
                             ScriptWithOptions, ScriptGType, ScriptCastPolicy, ScriptPick, ScriptT, ScriptBy, ScriptV,
                             ScriptUuidTokens, ScriptSetTokens, ScriptP, ScriptTextP>(value);
}

}  // namespace marrowvine::script::tokens
