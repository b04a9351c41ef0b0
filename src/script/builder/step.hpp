// The script step record: one recorded call of a step method on a script
// traversal value, its arguments already converted and checked. A step never
// runs by itself; the lowering reads the recorded list in order. Steps are
// immutable once recorded, which is why traversal values share them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "script/tokens/by.hpp"
#include "script/tokens/pick.hpp"
#include "script/tokens/predicate.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/sideeffect_steps/property_entry.hpp"
#include "value/element_property.hpp"
#include "value/operator/operator.hpp"
#include "value/physical.hpp"
#include "value/predicate/predicate.hpp"
#include "value/prop_key.hpp"
#include "value/small_string.hpp"
#include "value/tokens/cast_policy.hpp"
#include "value/tokens/gtype.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

// Payload vocabulary of the step kinds.
using Text = value::SmallString;
using Texts = std::vector<value::SmallString>;
using Prop = value::ElementProperty;
using PropList = std::vector<value::ElementProperty>;
using PropKey = value::PropKey;
using KeyList = std::vector<value::PropKey>;
using Traversal = ScriptGraphTraversalSource;
using TraversalList = std::vector<ScriptGraphTraversalSource>;
using ArgP = tokens::predicate::ArgP;
using ArgBy = tokens::by::ArgBy;
using PropertyEntry = traversal::step_property_map::PropertyEntry;
using EntryList = std::vector<PropertyEntry>;
using JsonValue = value::PhysicalValue;
using value::CastPolicy;
using value::GType;
using value::Scope;
using value::Pop;
using value::Column;
using value::Cardinality;
using value::Merge;
using value::WithOptions;
using value::Operator;

// The list functions that take a right operand.
enum class ListFunctionKind : std::uint8_t { combine, difference, disjunct, intersect, merge, product };
std::string_view list_function_name(ListFunctionKind kind);

// The right operand of a list function: a constant or a child traversal.
using ScriptListArg = std::variant<Prop, Traversal>;

// The key of option(k, v) when it is neither a traversal nor a Merge token.
using OptionToken = std::variant<Prop, value::P, tokens::pick::Pick>;

// The argument of merge_v(), merge_e() and option(Merge.x, ..).
struct ScriptMergeArg {
    struct Entries {
        EntryList entries;
    };
    struct Traversal {
        ScriptGraphTraversalSource traversal;
    };
    struct Value {
        Prop value;
    };
    std::variant<Entries, Traversal, Value> form;
};

// What a source step configures on the traversal source it runs from; the
// run plan applies these at the root, in recorded order.
struct SourceStep {
    struct WithSack {
        Prop initial;
    };
    struct WithSackMerge {
        Operator operator_;
        Prop initial;
    };
    struct WithSideEffect {
        Text key;
        Prop value;
    };
    struct WithSideEffectReduced {
        Operator operator_;
        Text key;
        Prop initial;
    };
    struct WithSideEffectSet {
        Text key;
        PropList values;
    };
    struct WithSideEffectGraph {
        Text key;
        std::shared_ptr<graph::AnyGraph> graph;
        bool private_graph = false;  // of the traversal value the graph came from
    };
    struct WithPath {};
    std::variant<WithSack, WithSackMerge, WithSideEffect, WithSideEffectReduced, WithSideEffectSet,
                 WithSideEffectGraph, WithPath>
        form;
};

// The kinds, numbered 0 to 180 in this order; the lowering dispatches on them.
enum class StepKind : std::uint8_t {
    StartV,  // 0
    StartE,  // 1
    Count,  // 2
    Label,  // 3
    Labels,  // 4
    Id,  // 5
    Identity,  // 6
    Sack,  // 7
    InferSchema,  // 8
    Inject,  // 9
    Cap,  // 10
    Fold,  // 11
    Unfold,  // 12
    Group,  // 13
    GroupCount,  // 14
    GroupSideEffect,  // 15
    GroupCountSideEffect,  // 16
    OrderGlobal,  // 17
    ByModulator,  // 18
    Max,  // 19
    Mean,  // 20
    Median,  // 21
    Min,  // 22
    Sum,  // 23
    CountScoped,  // 24
    SumScoped,  // 25
    MinScoped,  // 26
    MaxScoped,  // 27
    MeanScoped,  // 28
    LimitScoped,  // 29
    SkipScoped,  // 30
    TailScoped,  // 31
    RangeScoped,  // 32
    OrderScoped,  // 33
    DedupScoped,  // 34
    ToUpperScoped,  // 35
    ToLowerScoped,  // 36
    TrimScoped,  // 37
    LTrimScoped,  // 38
    RTrimScoped,  // 39
    LengthScoped,  // 40
    AsStringScoped,  // 41
    ReplaceScoped,  // 42
    Concat,  // 43
    ConcatTraversals,  // 44
    Format,  // 45
    Split,  // 46
    Reverse,  // 47
    Index,  // 48
    ListFunction,  // 49
    Conjoin,  // 50
    SubstringScoped,  // 51
    And,  // 52
    AndInfix,  // 53
    OrInfix,  // 54
    Coin,  // 55
    Fail,  // 56
    Sample,  // 57
    HasId,  // 58
    HasKey,  // 59
    HasLabel,  // 60
    HasAnyLabel,  // 61
    HasIdP,  // 62
    HasKeyP,  // 63
    HasLabelP,  // 64
    HasP,  // 65
    HasValue,  // 66
    HasValueAny,  // 67
    HasValueP,  // 68
    Has,  // 69
    HasProperty,  // 70
    HasNot,  // 71
    Is,  // 72
    Discard,  // 73
    Not,  // 74
    Filter,  // 75
    Or,  // 76
    All,  // 77
    Any,  // 78
    None,  // 79
    Dedup,  // 80
    BarrierStep,  // 81
    Limit,  // 82
    Skip,  // 83
    Tail,  // 84
    Range,  // 85
    Both,  // 86
    BothE,  // 87
    Coalesce,  // 88
    Union,  // 89
    Element,  // 90
    InE,  // 91
    InV,  // 92
    In,  // 93
    Optional,  // 94
    Local,  // 95
    Map,  // 96
    FlatMap,  // 97
    SideEffect,  // 98
    OutE,  // 99
    OutV,  // 100
    Out,  // 101
    BothV,  // 102
    OtherV,  // 103
    Constant,  // 104
    Length,  // 105
    LTrim,  // 106
    Math,  // 107
    Path,  // 108
    SimplePath,  // 109
    CyclicPath,  // 110
    RTrim,  // 111
    Select,  // 112
    SelectColumn,  // 113
    SelectPop,  // 114
    SelectTraversal,  // 115
    Substring,  // 116
    ToLower,  // 117
    ToUpper,  // 118
    Trim,  // 119
    AsString,  // 120
    AsBool,  // 121
    AsNumber,  // 122
    Cast,  // 123
    As,  // 124
    From,  // 125
    To,  // 126
    AddE,  // 127
    AddETraversal,  // 128
    FromTraversal,  // 129
    ToTraversal,  // 130
    AddV,  // 131
    Drop,  // 132
    RemoveProperty,  // 133
    AddLabelStep,  // 134
    DropLabel,  // 135
    SetLabel,  // 136
    Property,  // 137
    PropertyValueTraversal,  // 138
    PropertyKeyTraversal,  // 139
    PropertyKeyValueTraversal,  // 140
    AddVTraversal,  // 141
    PropertyCardinality,  // 142
    PropertyCardinalityTraversal,  // 143
    PropertyEntries,  // 144
    PropertyToken,  // 145
    MergeV,  // 146
    MergeE,  // 147
    OptionMerge,  // 148
    Subgraph,  // 149
    WithOption,  // 150
    PropertyJson,  // 151
    JsonPathStep,  // 152
    GlobPath,  // 153
    Source,  // 154
    SackWith,  // 155
    BarrierNormSack,  // 156
    FoldWith,  // 157
    Values,  // 158
    Project,  // 159
    ElementMap,  // 160
    Properties,  // 161
    Value,  // 162
    Key,  // 163
    ValueMapKeys,  // 164
    WhereP,  // 165
    WhereLabelP,  // 166
    WhereT,  // 167
    Repeat,  // 168
    Times,  // 169
    Until,  // 170
    Emit,  // 171
    Loops,  // 172
    Choose,  // 173
    ChooseSwitch,  // 174
    Branch,  // 175
    Option,  // 176
    OptionT,  // 177
    Aggregate,  // 178
    StoreSideEffect,  // 179
    PathTree,  // 180
};
inline constexpr std::size_t kStepKindCount = 181;

// One payload type per kind, named as the kind.
namespace step {
struct StartV { Texts ids; };
struct StartE { Texts ids; };
struct Count {};
struct Label {};
struct Labels {};
struct Id {};
struct Identity {};
struct Sack {};
struct InferSchema {};
struct Inject { PropList values; };
struct Cap { Texts keys; };
struct Fold {};
struct Unfold {};
struct Group {};
struct GroupCount {};
struct GroupSideEffect { Text key; };
struct GroupCountSideEffect { Text key; };
struct OrderGlobal {};
struct ByModulator { ArgBy argument; };
struct Max {};
struct Mean {};
struct Median {};
struct Min {};
struct Sum {};
struct CountScoped { Scope scope; };
struct SumScoped { Scope scope; };
struct MinScoped { Scope scope; };
struct MaxScoped { Scope scope; };
struct MeanScoped { Scope scope; };
struct LimitScoped { std::int64_t count; Scope scope; };
struct SkipScoped { std::int64_t count; Scope scope; };
struct TailScoped { std::int64_t count; Scope scope; };
struct RangeScoped { std::int64_t low; std::int64_t high; Scope scope; };
struct OrderScoped { Scope scope; };
struct DedupScoped { Texts labels; Scope scope; };
struct ToUpperScoped { Scope scope; };
struct ToLowerScoped { Scope scope; };
struct TrimScoped { Scope scope; };
struct LTrimScoped { Scope scope; };
struct RTrimScoped { Scope scope; };
struct LengthScoped { Scope scope; };
struct AsStringScoped { Scope scope; };
struct ReplaceScoped { std::optional<Text> search; std::optional<Text> replacement; Scope scope; };
struct Concat { PropList values; };
struct ConcatTraversals { TraversalList traversals; };
struct Format { std::string pattern; };
struct Split { std::optional<Text> separator; Scope scope; };
struct Reverse {};
struct Index {};
struct ListFunction { ListFunctionKind function; ScriptListArg argument; };
struct Conjoin { Text delimiter; };
struct SubstringScoped { Scope scope; std::int32_t start; std::optional<std::int32_t> end; };
struct And { TraversalList children; };
struct AndInfix {};
struct OrInfix {};
struct Coin { float probability; };
struct Fail { std::optional<Text> message; };
struct Sample { std::uint64_t count; Scope scope; };
struct HasId { Texts ids; };
struct HasKey { Texts keys; };
struct HasLabel { Texts labels; };
struct HasAnyLabel {};
struct HasIdP { ArgP predicate; };
struct HasKeyP { ArgP predicate; };
struct HasLabelP { ArgP predicate; };
struct HasP { ArgP predicate; PropKey key; };
struct HasValue { Prop value; };
struct HasValueAny { PropList values; };
struct HasValueP { ArgP predicate; };
struct Has { Prop value; PropKey key; };
struct HasProperty { PropKey key; };
struct HasNot { PropKey key; };
struct Is { ArgP predicate; };
struct Discard {};
struct Not { Traversal child; };
struct Filter { Traversal child; };
struct Or { TraversalList children; };
struct All { ArgP predicate; };
struct Any { ArgP predicate; };
struct None { ArgP predicate; };
struct Dedup {};
struct BarrierStep { std::optional<std::uint32_t> size; };
struct Limit { std::int64_t count; };
struct Skip { std::int64_t count; };
struct Tail { std::int64_t count; };
struct Range { std::int64_t low; std::int64_t high; };
struct Both { Texts labels; };
struct BothE { Texts labels; };
struct Coalesce { TraversalList branches; };
struct Union { TraversalList branches; };
struct Element {};
struct InE { Texts labels; };
struct InV {};
struct In { Texts labels; };
struct Optional { Traversal branch; };
struct Local { Traversal branch; };
struct Map { Traversal branch; };
struct FlatMap { Traversal branch; };
struct SideEffect { Traversal branch; };
struct OutE { Texts labels; };
struct OutV {};
struct Out { Texts labels; };
struct BothV {};
struct OtherV {};
struct Constant { Prop value; };
struct Length {};
struct LTrim {};
struct Math { std::string expression; };
struct Path {};
struct SimplePath {};
struct CyclicPath {};
struct RTrim {};
struct Select { Texts keys; };
struct SelectColumn { Column column; };
struct SelectPop { Texts keys; Pop pop; };
struct SelectTraversal { Traversal key; Pop pop; };
struct Substring { std::int32_t start; std::int32_t end; };
struct ToLower {};
struct ToUpper {};
struct Trim {};
struct AsString { CastPolicy policy; };
struct AsBool { CastPolicy policy; };
struct AsNumber { std::optional<GType> target; CastPolicy policy; };
struct Cast { GType target; CastPolicy policy; };
struct As { Texts labels; };
struct From { Texts labels; };
struct To { Texts labels; };
struct AddE { std::optional<Text> label; };
struct AddETraversal { Traversal label; };
struct FromTraversal { Traversal endpoint; };
struct ToTraversal { Traversal endpoint; };
struct AddV { std::optional<Texts> labels; };
struct Drop {};
struct RemoveProperty { KeyList keys; };
struct AddLabelStep { Text label; };
struct DropLabel { Text label; };
struct SetLabel { Text label; };
struct Property { PropKey key; Prop value; };
struct PropertyValueTraversal { PropKey key; Traversal value; };
struct PropertyKeyTraversal { Traversal key; Prop value; };
struct PropertyKeyValueTraversal { Traversal key; Traversal value; };
struct AddVTraversal { Traversal label; };
struct PropertyCardinality { Cardinality cardinality; PropKey key; Prop value; };
struct PropertyCardinalityTraversal { Cardinality cardinality; PropKey key; Traversal value; };
struct PropertyEntries { EntryList entries; std::optional<Cardinality> cardinality; };
struct PropertyToken { bool token; Prop value; };
struct MergeV { ScriptMergeArg arg; };
struct MergeE { ScriptMergeArg arg; };
struct OptionMerge { Merge option; ScriptMergeArg arg; std::optional<Cardinality> cardinality; };
struct Subgraph { Text key; };
struct WithOption { WithOptions key; std::optional<WithOptions> value; };
struct PropertyJson { JsonValue json; };
struct JsonPathStep { std::string path; };
struct GlobPath { std::string pattern; std::optional<std::int64_t> max_depth; std::optional<Traversal> prune; };
struct Source { SourceStep source; };
struct SackWith { Operator operator_; };
struct BarrierNormSack {};
struct FoldWith { Prop seed; Operator operator_; };
struct Values { KeyList keys; };
struct Project { Texts keys; };
struct ElementMap { KeyList keys; };
struct Properties { KeyList keys; };
struct Value {};
struct Key {};
struct ValueMapKeys { KeyList keys; bool with_tokens; };
struct WhereP { ArgP predicate; };
struct WhereLabelP { ArgP predicate; Text label; };
struct WhereT { Traversal traversal; };
struct Repeat { Traversal body; std::optional<Text> name; };
struct Times { std::uint32_t count; };
struct Until { Traversal condition; };
struct Emit { std::optional<Traversal> condition; };
struct Loops { std::optional<Text> name; };
struct Choose { Traversal condition; Traversal on_true; Traversal on_false; };
struct ChooseSwitch { Traversal selector; };
struct Branch { Traversal selector; };
struct Option { OptionToken key; Traversal branch; };
struct OptionT { Traversal key; Traversal branch; };
struct Aggregate { Text key; };
struct StoreSideEffect { Text key; };
struct PathTree { std::optional<Text> key; };
}  // namespace step

using StepVariant = std::variant<
    step::StartV,
    step::StartE,
    step::Count,
    step::Label,
    step::Labels,
    step::Id,
    step::Identity,
    step::Sack,
    step::InferSchema,
    step::Inject,
    step::Cap,
    step::Fold,
    step::Unfold,
    step::Group,
    step::GroupCount,
    step::GroupSideEffect,
    step::GroupCountSideEffect,
    step::OrderGlobal,
    step::ByModulator,
    step::Max,
    step::Mean,
    step::Median,
    step::Min,
    step::Sum,
    step::CountScoped,
    step::SumScoped,
    step::MinScoped,
    step::MaxScoped,
    step::MeanScoped,
    step::LimitScoped,
    step::SkipScoped,
    step::TailScoped,
    step::RangeScoped,
    step::OrderScoped,
    step::DedupScoped,
    step::ToUpperScoped,
    step::ToLowerScoped,
    step::TrimScoped,
    step::LTrimScoped,
    step::RTrimScoped,
    step::LengthScoped,
    step::AsStringScoped,
    step::ReplaceScoped,
    step::Concat,
    step::ConcatTraversals,
    step::Format,
    step::Split,
    step::Reverse,
    step::Index,
    step::ListFunction,
    step::Conjoin,
    step::SubstringScoped,
    step::And,
    step::AndInfix,
    step::OrInfix,
    step::Coin,
    step::Fail,
    step::Sample,
    step::HasId,
    step::HasKey,
    step::HasLabel,
    step::HasAnyLabel,
    step::HasIdP,
    step::HasKeyP,
    step::HasLabelP,
    step::HasP,
    step::HasValue,
    step::HasValueAny,
    step::HasValueP,
    step::Has,
    step::HasProperty,
    step::HasNot,
    step::Is,
    step::Discard,
    step::Not,
    step::Filter,
    step::Or,
    step::All,
    step::Any,
    step::None,
    step::Dedup,
    step::BarrierStep,
    step::Limit,
    step::Skip,
    step::Tail,
    step::Range,
    step::Both,
    step::BothE,
    step::Coalesce,
    step::Union,
    step::Element,
    step::InE,
    step::InV,
    step::In,
    step::Optional,
    step::Local,
    step::Map,
    step::FlatMap,
    step::SideEffect,
    step::OutE,
    step::OutV,
    step::Out,
    step::BothV,
    step::OtherV,
    step::Constant,
    step::Length,
    step::LTrim,
    step::Math,
    step::Path,
    step::SimplePath,
    step::CyclicPath,
    step::RTrim,
    step::Select,
    step::SelectColumn,
    step::SelectPop,
    step::SelectTraversal,
    step::Substring,
    step::ToLower,
    step::ToUpper,
    step::Trim,
    step::AsString,
    step::AsBool,
    step::AsNumber,
    step::Cast,
    step::As,
    step::From,
    step::To,
    step::AddE,
    step::AddETraversal,
    step::FromTraversal,
    step::ToTraversal,
    step::AddV,
    step::Drop,
    step::RemoveProperty,
    step::AddLabelStep,
    step::DropLabel,
    step::SetLabel,
    step::Property,
    step::PropertyValueTraversal,
    step::PropertyKeyTraversal,
    step::PropertyKeyValueTraversal,
    step::AddVTraversal,
    step::PropertyCardinality,
    step::PropertyCardinalityTraversal,
    step::PropertyEntries,
    step::PropertyToken,
    step::MergeV,
    step::MergeE,
    step::OptionMerge,
    step::Subgraph,
    step::WithOption,
    step::PropertyJson,
    step::JsonPathStep,
    step::GlobPath,
    step::Source,
    step::SackWith,
    step::BarrierNormSack,
    step::FoldWith,
    step::Values,
    step::Project,
    step::ElementMap,
    step::Properties,
    step::Value,
    step::Key,
    step::ValueMapKeys,
    step::WhereP,
    step::WhereLabelP,
    step::WhereT,
    step::Repeat,
    step::Times,
    step::Until,
    step::Emit,
    step::Loops,
    step::Choose,
    step::ChooseSwitch,
    step::Branch,
    step::Option,
    step::OptionT,
    step::Aggregate,
    step::StoreSideEffect,
    step::PathTree>;

struct Step {
    StepVariant payload;

    template <class T>
        requires std::constructible_from<StepVariant, T&&>
    Step(T&& p) : payload(std::forward<T>(p)) {}  // NOLINT: every payload is a step

    // Defined in one place: copying, moving or destroying a variant of this many
    // kinds instantiates a dispatch table whose every entry names all the kinds,
    // megabytes of symbols in each file that would otherwise do it inline.
    Step(const Step& other);
    Step(Step&& other) noexcept;
    Step& operator=(const Step& other);
    Step& operator=(Step&& other) noexcept;
    ~Step();

    StepKind kind() const { return static_cast<StepKind>(payload.index()); }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&payload);
    }
};
static_assert(std::variant_size_v<StepVariant> == kStepKindCount);

// The variant name of a kind: "StartV", "HasLabel", "PathTree", ...
std::string_view kind_name(StepKind kind);

}  // namespace marrowvine::script::source
