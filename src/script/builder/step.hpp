// The script step record: one recorded call of a step method on a script
// traversal value, its arguments already converted and checked. A step never
// runs by itself; the lowering reads the recorded list in order. Steps are
// immutable once recorded, which is why traversal values share them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "script/tokens/by.hpp"
#include "script/tokens/pick.hpp"
#include "script/tokens/predicate.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/id_list.hpp"
#include "traversal/step/map_steps/list_function_kind.hpp"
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

// Labels with the first held in place: a one-label list, by far the common
// case, costs no allocation of its own.
class InlineTexts {
public:
    InlineTexts() = default;
    InlineTexts(Texts items) {  // NOLINT: a plain list of labels converts
        size_ = items.size();
        if (size_ == 1) {
            first_ = std::move(items.front());
        } else {
            rest_ = std::move(items);
        }
    }
    explicit InlineTexts(Text one) : first_(std::move(one)), size_(1) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Text* begin() const { return size_ == 1 ? &first_ : rest_.data(); }
    const Text* end() const { return begin() + size_; }
    const Text& operator[](std::size_t i) const { return begin()[i]; }
    operator std::span<const Text>() const { return {begin(), size_}; }  // NOLINT

private:
    Text first_;
    Texts rest_;  // the labels when there are not exactly one
    std::size_t size_ = 0;
};

using traversal::map_steps::ListFunctionKind;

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

// The kinds in the order of recorded_kinds.inc; the lowering dispatches on them.
enum class RecordedKind : std::uint8_t {
#define MV_RECORDED_KIND(name, script_name) name,
#include "script/builder/recorded_kinds.inc"
#undef MV_RECORDED_KIND
};
inline constexpr std::size_t kRecordedKindCount = 0
#define MV_RECORDED_KIND(name, script_name) +1
#include "script/builder/recorded_kinds.inc"
#undef MV_RECORDED_KIND
    ;

// One payload type per kind, named as the kind.
namespace step {
// `listed` tells v([]) (starts from nothing) from v() (starts from everything).
// The ids of a start step, shared with the steps it lowers to: a list of thousands of ids is
// made once per call, not again for each run.
using StartIds = std::shared_ptr<const std::optional<traversal::IdList>>;
struct StartV { StartIds ids; bool listed = false; };
struct StartE { StartIds ids; bool listed = false; };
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
struct From { InlineTexts labels; };
struct To { InlineTexts labels; };
struct AddE { std::optional<Text> label; };
struct AddETraversal { Traversal label; };
struct FromTraversal { Traversal endpoint; };
struct ToTraversal { Traversal endpoint; };
struct AddV { std::optional<InlineTexts> labels; };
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

// The kind of each payload type, a compile-time constant that as<T>() checks
// against the recorded tag; types that are not payloads have no TYPE.
template <class T>
struct RecordedType {};
#define MV_RECORDED_KIND(name, script_name)                     \
    template <>                                                 \
    struct RecordedType<step::name> {                           \
        static constexpr RecordedKind TYPE = RecordedKind::name; \
    };
#include "script/builder/recorded_kinds.inc"
#undef MV_RECORDED_KIND

template <class T>
concept RecordedPayload = requires { RecordedType<T>::TYPE; };

// A kind tag and the payload of that kind. The payload is immutable and steps
// are shared (StepPtr); no code needs the set of all payload types.
class RecordedStep {
public:
    template <class T>
        requires RecordedPayload<std::remove_cvref_t<T>>
    RecordedStep(T&& payload)  // NOLINT: every payload is a step
        : kind_(RecordedType<std::remove_cvref_t<T>>::TYPE),
          owner_(std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(payload))),
          payload_(owner_.get()) {}
    // A copy shares the payload; a copy of a step made by make() (which holds
    // its payload in its own block, and could be outlived) gets a payload of its own.
    RecordedStep(const RecordedStep& other)
        : kind_(other.kind_),
          owner_(other.owner_ || !other.payload_ ? other.owner_ : other.clone_(other.payload_)),
          payload_(owner_.get()) {}
    RecordedStep(RecordedStep&& other) : kind_(other.kind_) {
        if (other.owner_ || !other.payload_) {
            owner_ = std::move(other.owner_);
            payload_ = std::exchange(other.payload_, nullptr);
        } else {
            owner_ = other.clone_(other.payload_);
            payload_ = owner_.get();
        }
    }
    RecordedStep& operator=(const RecordedStep&) = delete;
    RecordedStep& operator=(RecordedStep&&) = delete;

    // A shared step whose payload lives in the same block: one allocation.
    template <class T>
        requires RecordedPayload<std::remove_cvref_t<T>>
    static std::shared_ptr<const RecordedStep> make(T&& payload);

    RecordedKind kind() const { return kind_; }

    // The payload when the step is of T's kind, else null.
    template <class T>
    const T* as() const {
        static_assert(RecordedPayload<T>, "not a recorded step payload");
        if (kind_ != RecordedType<T>::TYPE) return nullptr;
        return static_cast<const T*>(payload_);
    }

private:
    template <class T>
    friend struct RecordedStepWith;
    RecordedStep(RecordedKind kind, const void* payload) : kind_(kind), payload_(payload) {}

    RecordedKind kind_;
    std::shared_ptr<const void> owner_;  // empty when the payload lives beside the step
    const void* payload_;
    std::shared_ptr<const void> (*clone_)(const void*) = nullptr;  // with an empty owner_
};

// A step and its payload in one block (RecordedStep::make).
template <class T>
struct RecordedStepWith final : RecordedStep {
    template <class U>
    explicit RecordedStepWith(U&& p) : RecordedStep(RecordedType<T>::TYPE, nullptr), payload(std::forward<U>(p)) {
        set_up();
    }
    // The payload built in place from what `make` returns.
    struct Made {};
    template <class F>
    RecordedStepWith(Made, F&& make) : RecordedStep(RecordedType<T>::TYPE, nullptr), payload(make()) {
        set_up();
    }
    T payload;

private:
    void set_up() {
        payload_ = &payload;
        clone_ = [](const void* x) -> std::shared_ptr<const void> {
            return std::make_shared<const T>(*static_cast<const T*>(x));
        };
    }
};

template <class T>
    requires RecordedPayload<std::remove_cvref_t<T>>
std::shared_ptr<const RecordedStep> RecordedStep::make(T&& payload) {
    return std::make_shared<const RecordedStepWith<std::remove_cvref_t<T>>>(std::forward<T>(payload));
}

// Room for the steps of one chain, made one after another: a chain built one
// call at a time (g.add_e(..).from(..).to(..)) costs one allocation for all
// its steps, not one each. Each step shares the arena's ownership (an aliasing
// StepPtr), so the arena lives while any of its steps does. Like the step list
// buffer, only the value whose last step ends where the arena's used room ends
// may make its next step there; any other makes a step of its own.
class StepArena {
public:
    static constexpr std::size_t kBytes = 448;
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    StepArena() noexcept {}  // the bytes stay uninitialised until claimed
    StepArena(const StepArena&) = delete;
    StepArena& operator=(const StepArena&) = delete;
    ~StepArena();

    // The offset of a new entry of `size` bytes right after `end`, or kNone
    // when another step took that room already or it does not fit.
    std::uint32_t claim(std::uint32_t end, std::uint32_t size) {
        if (end + size > kBytes) return kNone;
        std::uint32_t expected = end;
        if (!used_.compare_exchange_strong(expected, end + size, std::memory_order_acq_rel)) return kNone;
        return end;
    }
    // Builds an object at a claimed entry; a construction that throws leaves
    // the entry empty (skipped when the arena goes).
    template <class W, class... A>
    W* construct(std::uint32_t at, std::uint32_t size, A&&... args) {
        auto* header = new (bytes_ + at) Header{nullptr, size};
        W* made = new (bytes_ + at + sizeof(Header)) W(std::forward<A>(args)...);
        header->destroy = [](void* p) { static_cast<W*>(p)->~W(); };
        return made;
    }
    // The bytes an entry for W takes: its header and the object, rounded up.
    template <class W>
    static constexpr std::uint32_t entry_size() {
        static_assert(alignof(W) <= kAlign, "a step payload aligned beyond the arena's alignment");
        return static_cast<std::uint32_t>((sizeof(Header) + sizeof(W) + kAlign - 1) / kAlign * kAlign);
    }

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    struct alignas(kAlign) Header {
        void (*destroy)(void*);
        std::uint32_t size;
    };
    std::atomic<std::uint32_t> used_{0};
    alignas(kAlign) std::byte bytes_[kBytes];
};

// The kinds made in an arena: payloads that hold no traversal value (nor
// anything else that could hold steps), so an arena never holds a step that
// keeps the arena itself alive.
template <class T>
inline constexpr bool kArenaPayload = false;
#define MV_ARENA_PAYLOAD(name) \
    template <>                 \
    inline constexpr bool kArenaPayload<step::name> = true;
MV_ARENA_PAYLOAD(StartV)
MV_ARENA_PAYLOAD(StartE)
MV_ARENA_PAYLOAD(Count)
MV_ARENA_PAYLOAD(Label)
MV_ARENA_PAYLOAD(Id)
MV_ARENA_PAYLOAD(Identity)
MV_ARENA_PAYLOAD(Fold)
MV_ARENA_PAYLOAD(Unfold)
MV_ARENA_PAYLOAD(Dedup)
MV_ARENA_PAYLOAD(Limit)
MV_ARENA_PAYLOAD(Skip)
MV_ARENA_PAYLOAD(Tail)
MV_ARENA_PAYLOAD(Range)
MV_ARENA_PAYLOAD(HasId)
MV_ARENA_PAYLOAD(HasKey)
MV_ARENA_PAYLOAD(HasLabel)
MV_ARENA_PAYLOAD(HasValue)
MV_ARENA_PAYLOAD(Has)
MV_ARENA_PAYLOAD(HasProperty)
MV_ARENA_PAYLOAD(HasNot)
MV_ARENA_PAYLOAD(Both)
MV_ARENA_PAYLOAD(BothE)
MV_ARENA_PAYLOAD(In)
MV_ARENA_PAYLOAD(InE)
MV_ARENA_PAYLOAD(InV)
MV_ARENA_PAYLOAD(Out)
MV_ARENA_PAYLOAD(OutE)
MV_ARENA_PAYLOAD(OutV)
MV_ARENA_PAYLOAD(BothV)
MV_ARENA_PAYLOAD(OtherV)
MV_ARENA_PAYLOAD(Constant)
MV_ARENA_PAYLOAD(Values)
MV_ARENA_PAYLOAD(ElementMap)
MV_ARENA_PAYLOAD(Properties)
MV_ARENA_PAYLOAD(ValueMapKeys)
MV_ARENA_PAYLOAD(Select)
MV_ARENA_PAYLOAD(As)
MV_ARENA_PAYLOAD(From)
MV_ARENA_PAYLOAD(To)
MV_ARENA_PAYLOAD(AddE)
MV_ARENA_PAYLOAD(AddV)
MV_ARENA_PAYLOAD(Drop)
MV_ARENA_PAYLOAD(AddLabelStep)
MV_ARENA_PAYLOAD(DropLabel)
MV_ARENA_PAYLOAD(SetLabel)
MV_ARENA_PAYLOAD(Property)
MV_ARENA_PAYLOAD(PropertyCardinality)
MV_ARENA_PAYLOAD(PropertyEntries)
MV_ARENA_PAYLOAD(PropertyToken)
MV_ARENA_PAYLOAD(RemoveProperty)
#undef MV_ARENA_PAYLOAD

// The step whose payload of kind P `make` returns, built in place: what
// make_step_after makes, without moving a payload into the step.
template <class P, class F>
    requires RecordedPayload<P>
ScriptGraphTraversalSource::MadeStep make_step_made(const StepList& list, F&& make) {
    using W = RecordedStepWith<P>;
    constexpr std::uint32_t size = StepArena::entry_size<W>();
    if constexpr (!kArenaPayload<P> || size > StepArena::kBytes) {
        return {std::make_shared<const W>(typename W::Made{}, std::forward<F>(make))};
    } else {
        if (StepArena* arena = list.arena()) {
            const std::uint32_t at = arena->claim(list.arena_end(), size);
            if (at != StepArena::kNone) {
                const W* made = arena->construct<W>(at, size, typename W::Made{}, std::forward<F>(make));
                return {StepPtr(list.back(), made), arena, at + size};
            }
        }
        auto fresh = std::make_shared<StepArena>();
        StepArena* arena = fresh.get();
        const std::uint32_t at = arena->claim(0, size);
        const W* made = arena->construct<W>(at, size, typename W::Made{}, std::forward<F>(make));
        return {StepPtr(std::move(fresh), made), arena, at + size};
    }
}

// The step for `payload`, made after the last step of `list` in its arena
// when there is room, else in a new arena; kinds that are not made in arenas
// get a block of their own (RecordedStep::make).
template <class T>
    requires RecordedPayload<std::remove_cvref_t<T>>
ScriptGraphTraversalSource::MadeStep make_step_after(const StepList& list, T&& payload) {
    using P = std::remove_cvref_t<T>;
    using W = RecordedStepWith<P>;
    constexpr std::uint32_t size = StepArena::entry_size<W>();
    if constexpr (!kArenaPayload<P> || size > StepArena::kBytes) {
        return {RecordedStep::make(std::forward<T>(payload))};
    } else {
        if (StepArena* arena = list.arena()) {
            const std::uint32_t at = arena->claim(list.arena_end(), size);
            if (at != StepArena::kNone) {
                const W* made = arena->construct<W>(at, size, std::forward<T>(payload));
                return {StepPtr(list.back(), made), arena, at + size};
            }
        }
        auto fresh = std::make_shared<StepArena>();
        StepArena* arena = fresh.get();
        const std::uint32_t at = arena->claim(0, size);
        const W* made = arena->construct<W>(at, size, std::forward<T>(payload));
        return {StepPtr(std::move(fresh), made), arena, at + size};
    }
}

// The payload type's name of a kind: "StartV", "HasLabel", "PathTree", ...
std::string_view kind_name(RecordedKind kind);

}  // namespace marrowvine::script::source
