// The namespace objects of the token vocabulary: data-less script values held by
// the globals `Column`, `P`, `By`, ... Every instance of one is interchangeable;
// each prints, and renders as script text, as its namespace's name.
#pragma once

#include <string>
#include <string_view>

namespace marrowvine::script::tokens {

#define MV_TOKEN_NAMESPACE(Type, Name)                                     \
    struct Type {                                                          \
        static constexpr std::string_view kName = Name;                    \
        std::string token_literal() const { return std::string(kName); }   \
        friend bool operator==(const Type&, const Type&) { return true; }  \
    }

MV_TOKEN_NAMESPACE(ScriptColumn, "Column");
MV_TOKEN_NAMESPACE(ScriptScope, "Scope");
MV_TOKEN_NAMESPACE(ScriptPop, "Pop");
MV_TOKEN_NAMESPACE(ScriptOrder, "Order");
MV_TOKEN_NAMESPACE(ScriptDirection, "Direction");
MV_TOKEN_NAMESPACE(ScriptMerge, "Merge");
MV_TOKEN_NAMESPACE(ScriptSchemaMode, "SchemaMode");
MV_TOKEN_NAMESPACE(ScriptProfileType, "ProfileType");
MV_TOKEN_NAMESPACE(ScriptCardinality, "Cardinality");
MV_TOKEN_NAMESPACE(ScriptOperator, "Operator");
MV_TOKEN_NAMESPACE(ScriptBarrier, "Barrier");
MV_TOKEN_NAMESPACE(ScriptWithOptions, "WithOptions");
MV_TOKEN_NAMESPACE(ScriptGType, "GType");
MV_TOKEN_NAMESPACE(ScriptCastPolicy, "CastPolicy");
MV_TOKEN_NAMESPACE(ScriptPick, "Pick");
MV_TOKEN_NAMESPACE(ScriptT, "T");
MV_TOKEN_NAMESPACE(ScriptBy, "By");
MV_TOKEN_NAMESPACE(ScriptV, "V");
MV_TOKEN_NAMESPACE(ScriptUuidTokens, "UUID");
MV_TOKEN_NAMESPACE(ScriptSetTokens, "Set");
MV_TOKEN_NAMESPACE(ScriptP, "P");
MV_TOKEN_NAMESPACE(ScriptTextP, "TextP");

#undef MV_TOKEN_NAMESPACE

}  // namespace marrowvine::script::tokens
