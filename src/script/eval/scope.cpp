#include "script/eval/scope.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "base/alloc_tracking.hpp"
#include "base/short_text.hpp"
#include "base/thread_owned.hpp"
#include "error/diagnostic.hpp"
#include "graph/shared/graph.hpp"
#include "lang/map.hpp"
#include "error/script_error.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/text.hpp"
#include "script/tokens/namespaces.hpp"
#include "value/depth.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::eval {

using lang::ScriptValue;

namespace {

// The empty graphs this thread keeps for its runs' scratch sources. A kept graph counts as
// released memory while it is kept, and as a fresh allocation of its size when taken again,
// so the memory a run is charged for is what building its graphs would cost.
struct KeptGraph {
    std::shared_ptr<graph::shared::Graph> graph;
    std::size_t bytes = 0;  // what building this one allocated
};
struct KeptGraphs {
    std::vector<KeptGraph> graphs;
    KeptGraphs() = default;
    KeptGraphs(const KeptGraphs&) = delete;
    KeptGraphs& operator=(const KeptGraphs&) = delete;
    // At the thread's end each is counted back before it is released.
    ~KeptGraphs() {
        for (const KeptGraph& k : graphs) base::alloc_tracking::count_reused(k.bytes);
    }
};
thread_local KeptGraphs t_kept;
// Two for a run, two for each saved query it calls in turn.
constexpr std::size_t kKeptGraphs = 6;

// A new empty graph and what building it allocated on this thread: the graph's own blocks, as
// nothing else is made or released meanwhile.
KeptGraph new_empty_graph() {
    const std::int64_t before = base::alloc_tracking::thread_live_bytes();
    KeptGraph made{std::make_shared<graph::shared::Graph>()};
    const std::int64_t grew = base::alloc_tracking::thread_live_bytes() - before;
    made.bytes = grew > 0 ? static_cast<std::size_t>(grew) : 0;
    return made;
}

}  // namespace

std::shared_ptr<graph::shared::Graph> ScratchGraphs::take() {
    KeptGraph k;
    if (!t_kept.graphs.empty()) {
        k = std::move(t_kept.graphs.back());
        t_kept.graphs.pop_back();
        base::alloc_tracking::count_reused(k.bytes);
    } else {
        k = new_empty_graph();
    }
    for (std::size_t i = 0; i < std::size(taken_); ++i)
        if (!taken_[i]) {
            taken_[i] = k.graph;
            taken_bytes_[i] = k.bytes;
            break;
        }
    return std::move(k.graph);
}

std::optional<std::size_t> ScratchGraphs::bytes_of(const graph::shared::Graph* g) const {
    for (std::size_t i = 0; i < std::size(taken_); ++i)
        if (taken_[i] && taken_[i].get() == g) return taken_bytes_[i];
    return std::nullopt;
}

ScratchGraphs::~ScratchGraphs() {
    for (std::size_t i = 0; i < std::size(taken_); ++i) {
        auto& g = taken_[i];
        // Only this lease holds it: no value of the run, and no other thread, can reach it.
        if (!g || g.use_count() != 1) continue;
        std::atomic_thread_fence(std::memory_order_acquire);
        // Kept at what building it was counted as: nothing where the counts see no allocation
        // (a sanitizer build counts only the explicit calls).
        if (!g->never_locked() || t_kept.graphs.size() >= kKeptGraphs) continue;
        try {
            t_kept.graphs.push_back({std::move(g), taken_bytes_[i]});
        } catch (...) {
            continue;  // no room to keep it: it is released as before
        }
        base::alloc_tracking::count_kept(taken_bytes_[i]);
    }
}

source::ScriptGraphTraversalSource scratch_source(const std::shared_ptr<const ScriptAccess>& access, bool anonymous,
                                                  ScratchGraphs* scratch) {
    // What ScriptGraphSource::empty() makes, with the new graph built in place:
    // every evaluation makes two of these, and each move of a TraversalGraph
    // leaves a freshly built empty one behind.
    source::ScriptGraphTraversalSource fresh;
    fresh.graph = scratch ? scratch->take() : std::make_shared<graph::shared::Graph>();
    fresh.private_graph = true;
    source::ScriptGraphTraversalSource s = std::move(fresh).with_access(access, true);
    s.anonymous = anonymous;
    if (access && access->preset_options)
        for (const auto& [name, v] : *access->preset_options) s.options.insert_or_assign(name, v);
    return s;
}

namespace {

// The token values every scope starts with, made once for the process and handed to each scope
// by reference count (a script that changes one changes a copy of its own). Never destroyed: a
// value handed out may outlive any exit-time order.
const std::vector<std::pair<std::string, ScriptValue>>& token_entries() {
    using namespace tokens;
    static const auto* entries = [] {
        auto* v = new std::vector<std::pair<std::string, ScriptValue>>;
        auto add = [v](const char* name, auto token) { v->emplace_back(name, ScriptValue::custom(std::move(token))); };
        add("P", ScriptP{});
        add("GType", ScriptGType{});
        add("UUID", ScriptUuidTokens{});
        add("Set", ScriptSetTokens{});
        add("Column", ScriptColumn{});
        add("keys", value::column::Column::keys);
        add("values", value::column::Column::values);
        add("TextP", ScriptTextP{});
        add("V", ScriptV{});
        add("By", ScriptBy{});
        add("CastPolicy", ScriptCastPolicy{});
        add("ProfileType", ScriptProfileType{});
        add("Order", ScriptOrder{});
        add("Pick", ScriptPick{});
        add("T", ScriptT{});
        add("Scope", ScriptScope{});
        add("Cardinality", ScriptCardinality{});
        add("Direction", ScriptDirection{});
        add("Merge", ScriptMerge{});
        add("Operator", ScriptOperator{});
        add("Barrier", ScriptBarrier{});
        add("WithOptions", ScriptWithOptions{});
        add("Pop", ScriptPop{});
        add("SchemaMode", ScriptSchemaMode{});
        add("first", value::pop::Pop::first);
        add("last", value::pop::Pop::last);
        add("all", value::pop::Pop::all);
        add("mixed", value::pop::Pop::mixed);
        return v;
    }();
    return *entries;
}

}  // namespace

namespace {

constexpr std::string_view kSourceNames[] = {"g", "__", "_g"};

// The three sources' values, in the order of kSourceNames.
std::array<ScriptValue, 3> source_values(ScriptValue g, const std::shared_ptr<const ScriptAccess>& access,
                                         ScratchGraphs* scratch) {
    return {std::move(g), source::to_script_value(scratch_source(access, true, scratch)),
            source::to_script_value(scratch_source(access, false, scratch))};
}

// Whether a kept scope still has the sources and the tokens, by name and kind, where
// scope_with_access put them; a token value a run rebound is put back. `named`: the names were
// found in place when the scope was lent before (a run rebinds values, it renames no entry), so
// they are not compared again on each lease. `made`: the values are those it was made with (only
// function bodies ran on it since), so they are not compared either.
bool restore_base_entries(lang::EngineScope& scope, bool named, bool made) {
    const auto& tokens = token_entries();
    if (scope.size() != std::size(kSourceNames) + tokens.size()) return false;
    for (std::size_t i = 0; !named && i < scope.size(); ++i) {
        const lang::EngineScope::Entry& e = scope.at(i);
        const std::string_view name = i < std::size(kSourceNames) ? kSourceNames[i] : tokens[i - 3].first;
        if (e.is_const || !base::same_short_text(e.name, name)) return false;
    }
    if (made) return true;
    // Walked by plain pointers held in registers: with the lists' own accessors the assignment
    // in the loop makes each step read the sizes and bases again (some 23 instructions a token).
    const std::pair<std::string, ScriptValue>* token = tokens.data();
    lang::EngineScope::Entry* entry = &scope.at(3);
    for (std::size_t i = 0, n = tokens.size(); i < n; ++i) {
        ScriptValue& value = entry[i].value;
        const ScriptValue& made = token[i].second;
        if (value.kind() != made.kind() || value.heap() != made.heap()) [[unlikely]] value = made;
    }
    return true;
}

std::size_t scope_bytes(const lang::EngineScope& scope) { return scope.capacity() * sizeof(lang::EngineScope::Entry); }

// This thread's scopes between runs: one for a run and one for each saved query it calls in
// turn, down to a few levels. While kept each counts as released memory, and as a fresh
// allocation when a run takes it, as the scope a run builds would.
constexpr std::size_t kKeptScopes = 3;
struct KeptScopes {
    std::unique_ptr<lang::EngineScope> scopes[kKeptScopes];
    bool named[kKeptScopes] = {};  // its names were found where scope_with_access put them
    bool made[kKeptScopes] = {};   // and its token values are those it put there
    // Its scratch sources stayed with it, and what building their graphs cost.
    std::optional<std::array<std::size_t, 2>> scratch[kKeptScopes];
    // The access context they were found untouched for (held by them, so no other can take its place).
    const ScriptAccess* scratch_access[kKeptScopes] = {};
    // And found held by the scope alone when it was kept: while kept nothing else can reach them,
    // so they still are when it is lent again.
    bool scratch_alone[kKeptScopes] = {};
    std::size_t count = 0;
    KeptScopes() = default;
    KeptScopes(const KeptScopes&) = delete;
    KeptScopes& operator=(const KeptScopes&) = delete;
    ~KeptScopes() {
        for (std::size_t i = 0; i < count; ++i) {
            base::alloc_tracking::count_reused(scope_bytes(*scopes[i]));
            if (scratch[i]) for (std::size_t b : *scratch[i]) base::alloc_tracking::count_reused(b);
        }
    }
};
constinit thread_local KeptScopes* t_scopes = nullptr;
constexpr std::size_t kKeptScopeEntries = 256;

// The scratch source at `at` (1: `__`, 2: `_g`) when it is still as scratch_source() made it for
// `access` and nothing but the scope holds it or its graph (`holders`: how many hold the graph,
// its source among them), whose lock nothing took: a source a new lease would make.
const source::ScriptGraphTraversalSource* untouched_scratch(lang::EngineScope& scope, std::size_t at,
                                                            const ScriptAccess* access, long holders) {
    const ScriptValue& v = scope.at(at).value;
    if (v.kind() != lang::ValueKind::Custom || v.heap()->rc.load(std::memory_order_acquire) != 1) return nullptr;
    const source::ScriptGraphTraversalSource* s = source::traversal_of(v);
    if (s == nullptr || !s->steps.empty() || !s->private_graph || s->anonymous != (at == 1) || s->nesting != 0 ||
        s->access.get() != access || !s->graph || s->graph.use_count() != holders) {
        return nullptr;
    }
    const graph::shared::Graph* g = s->graph->as_graph();
    if (g == nullptr || !g->never_locked()) return nullptr;
    const traversal::OptionMap* preset = access->preset_options.get();
    if (s->options.size() != (preset ? preset->size() : 0)) return nullptr;
    for (const auto& [name, value] : s->options) {
        const auto it = preset->find(name);
        if (it == preset->end() || !it->second.eq(value)) return nullptr;
    }
    return s;
}

// Whether the scratch sources of a kept scope, found untouched when it was kept, still are: so
// while only the scope holds them and their graphs, as nothing else can reach them to change them.
// The scratch source at `at` when only the scope holds it and its graph; null otherwise.
const source::ScriptGraphTraversalSource* scratch_alone(lang::EngineScope& scope, std::size_t at) {
    const ScriptValue& v = scope.at(at).value;
    if (v.heap()->rc.load(std::memory_order_acquire) != 1) return nullptr;
    const source::ScriptGraphTraversalSource* s = v.try_cast<source::ScriptGraphTraversalSource>();
    return s != nullptr && s->graph.use_count() == 1 ? s : nullptr;
}

bool kept_scratch_alone(lang::EngineScope& scope) { return scratch_alone(scope, 1) && scratch_alone(scope, 2); }

// Whether the scratch sources a lease of function bodies alone took from a kept scope are still
// those it took: while only the scope holds them and their graphs, whose locks nothing took.
// Such a run could neither rebind them nor change them in place (a copy of a value is changed
// only as a copy of its own), so their other fields are as they were found.
bool taken_scratch_untouched(lang::EngineScope& scope) {
    for (std::size_t at = 1; at <= 2; ++at) {
        const source::ScriptGraphTraversalSource* s = scratch_alone(scope, at);
        const graph::shared::Graph* g = s != nullptr ? s->graph->as_graph() : nullptr;
        if (g == nullptr || !g->never_locked()) return false;
    }
    return true;
}

// The scratch sources a kept scope held, given up: each graph that is still as built goes back to
// the graphs this thread keeps (counted as kept all along), any other is counted back and let go.
void give_back_scratch(lang::EngineScope& scope, const std::array<std::size_t, 2>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::shared_ptr<graph::shared::Graph> g;
        if (auto* s = scope.at(1 + i).value.try_cast_mut<source::ScriptGraphTraversalSource>()) {
            if (s->graph) g = std::shared_ptr<graph::shared::Graph>(s->graph, s->graph->as_graph());
        }
        scope.at(1 + i).value = ScriptValue();
        if (g && g.use_count() == 1 && g->never_locked() && t_kept.graphs.size() < kKeptGraphs) {
            try {
                t_kept.graphs.push_back({std::move(g), bytes[i]});
                continue;
            } catch (...) {
            }
        }
        base::alloc_tracking::count_reused(bytes[i]);
    }
}

}  // namespace

namespace {

// scope_with_access with `g` in its value already.
lang::EngineScope scope_with_value(ScriptValue g, const std::shared_ptr<const ScriptAccess>& access,
                                   ScratchGraphs* scratch) {
    lang::EngineScope scope;
    // The sources, the tokens and a few parameters with their map, in one allocation.
    scope.reserve(std::size(kSourceNames) + token_entries().size() + 8);
    std::array<ScriptValue, 3> sources = source_values(std::move(g), access, scratch);
    for (std::size_t i = 0; i < sources.size(); ++i) scope.push(std::string(kSourceNames[i]), std::move(sources[i]));
    for (const auto& [name, value] : token_entries()) scope.push(name, value);
    return scope;
}

}  // namespace

lang::EngineScope scope_with_access(source::ScriptGraphTraversalSource g, std::shared_ptr<const ScriptAccess> access,
                                    ScratchGraphs* scratch) {
    return scope_with_value(source::to_script_value(std::move(g)), access, scratch);
}

namespace {

// Whether `v`, the `g` a kept scope of a saved query's body still holds, is a source one with
// those made of `graph`, `options` and `access` (a value is never changed in place while shared):
// the call then runs on it, and a call site of the body finds its receiver the same as before.
bool same_body_source(const ScriptValue& v, const std::shared_ptr<graph::AnyGraph>& graph,
                      const traversal::OptionMap& options, const ScriptAccess* access) {
    const source::ScriptGraphTraversalSource* s = v.try_cast<source::ScriptGraphTraversalSource>();
    if (s == nullptr || !s->steps.empty() || s->graph != graph || s->access.get() != access || s->private_graph ||
        s->anonymous || s->nesting != 0 || s->options.size() != options.size()) {
        return false;
    }
    for (const auto& [name, value] : options) {
        const auto it = s->options.find(name);
        if (it == s->options.end() || !it->second.eq(value)) return false;
    }
    return true;
}

}  // namespace

ScopeLease::ScopeLease(source::ScriptGraphTraversalSource&& g, const std::shared_ptr<const ScriptAccess>& access,
                       ScratchGraphs* scratch, bool bodies_only)
    : bodies_only_(bodies_only), scratch_(scratch), access_(access.get()) {
    take([&](ScriptValue& slot) { slot = source::to_script_value(std::move(g)); }, access, scratch);
}

ScopeLease::ScopeLease(BodySource g, const std::shared_ptr<const ScriptAccess>& access, ScratchGraphs* scratch)
    : bodies_only_(true), scratch_(scratch), access_(access.get()) {
    take(
        [&](ScriptValue& slot) {
            // The one the slot holds serves as it is: nothing to count or let go.
            if (same_body_source(slot, g.graph, g.options, access_)) return;
            // Made in its value's box at once: nothing to move there or drop after.
            auto* box = new lang::CustomBox<source::ScriptGraphTraversalSource>(
                lang::custom_type_of<source::ScriptGraphTraversalSource>(), access);
            ScriptValue made = ScriptValue::from_heap(box);
            box->value.graph = g.graph;
            if (!g.options.empty()) box->value.options = g.options;
            slot = std::move(made);
        },
        access, scratch);
}

template <class MakeG>
void ScopeLease::take(MakeG&& make_g, const std::shared_ptr<const ScriptAccess>& access, ScratchGraphs* scratch) {
    KeptScopes& kept_scopes = base::thread_owned(t_scopes);
    if (kept_scopes.count != 0) {
        const std::size_t at = --kept_scopes.count;
        std::unique_ptr<lang::EngineScope> kept = std::move(kept_scopes.scopes[at]);
        const std::optional<std::array<std::size_t, 2>> held = std::exchange(kept_scopes.scratch[at], std::nullopt);
        // Counted as a fresh allocation from here on, with the scratch graphs it keeps when they serve.
        std::size_t reused_bytes = scope_bytes(*kept);
        if (restore_base_entries(*kept, kept_scopes.named[at], kept_scopes.made[at])) {
            const bool same_access = kept_scopes.scratch_access[at] == access_;
            if (held && (same_access ? kept_scopes.scratch_alone[at] || kept_scratch_alone(*kept)
                                     : untouched_scratch(*kept, 1, access_, 1) &&
                                           untouched_scratch(*kept, 2, access_, 1))) {
                // The scratch sources it held are those this lease would make: only `g` is new.
                for (std::size_t b : *held) reused_bytes += b;
                base::alloc_tracking::count_reused(reused_bytes);
                reused_ = held;
                make_g(kept->at(0).value);
            } else {
                base::alloc_tracking::count_reused(reused_bytes);
                if (held) give_back_scratch(*kept, *held);
                make_g(kept->at(0).value);
                std::array<ScriptValue, 3> sources = source_values(ScriptValue(), access, scratch);
                for (std::size_t i = 1; i < sources.size(); ++i) kept->at(i).value = std::move(sources[i]);
            }
            // Its entries are where they were when it was kept, so it keeps its version: a saved
            // query called again finds its names where it found them (the evaluator holds each
            // unit it enters for its run, so no other unit's code can take a cached place's address).
            scope_ = std::move(kept);
            return;
        }
        base::alloc_tracking::count_reused(reused_bytes);
        if (held) give_back_scratch(*kept, *held);
    }
    ScriptValue g;
    make_g(g);
    scope_ = std::make_unique<lang::EngineScope>(scope_with_value(std::move(g), access, scratch));
}

ScopeLease::~ScopeLease() {
    KeptScopes& kept_scopes = base::thread_owned(t_scopes);
    // A run's end: the `g` the scopes of its saved queries kept for their next calls goes, so
    // that no kept scope holds a graph of the run's.
    if (!bodies_only_)
        for (std::size_t i = 0; i < kept_scopes.count; ++i)
            if (kept_scopes.scopes[i]->size() != 0) kept_scopes.scopes[i]->at(0).value = ScriptValue();
    if (!scope_ || !finished_) return;
    // The graph and the parameters go now, as they did with a scope of the run's own; a saved
    // query's `g` stays for its next call in the run.
    const std::size_t base = std::size(kSourceNames) + token_entries().size();
    if (scope_->size() != 0 && !bodies_only_) scope_->at(0).value = ScriptValue();
    // A run of many parameters leaves a long list behind: not kept.
    const bool keeps = kept_scopes.count != kKeptScopes && scope_->capacity() <= kKeptScopeEntries;
    // The scratch sources stay when untouched: their graphs held by them alone, and by the
    // ScratchGraphs they came from when this lease took them there.
    std::optional<std::array<std::size_t, 2>> held;
    if (keeps && scope_->size() >= std::size(kSourceNames)) {
        if (bodies_only_ && reused_) {
            if (taken_scratch_untouched(*scope_)) held = reused_;
        } else {
            held.emplace();
            for (std::size_t i = 0; i < 2 && held; ++i) {
                const long holders = reused_ ? 1 : 2;
                const source::ScriptGraphTraversalSource* s = untouched_scratch(*scope_, 1 + i, access_, holders);
                std::optional<std::size_t> bytes;
                if (s != nullptr) bytes = reused_ ? std::optional((*reused_)[i]) : scratch_ ? scratch_->bytes_of(s->graph->as_graph()) : std::nullopt;
                if (bytes) {
                    (*held)[i] = *bytes;
                } else {
                    held.reset();
                }
            }
        }
    }
    if (!held) {
        for (std::size_t i = 1; i < std::size(kSourceNames) && i < scope_->size(); ++i) scope_->at(i).value = ScriptValue();
    }
    scope_->keep_first(base);
    if (!keeps) return;
    std::size_t kept_bytes = scope_bytes(*scope_);
    if (held) for (std::size_t b : *held) kept_bytes += b;
    base::alloc_tracking::count_kept(kept_bytes);
    // A scope built here or found in place when lent: either way its names are where they belong.
    kept_scopes.named[kept_scopes.count] = true;
    kept_scopes.made[kept_scopes.count] = bodies_only_;
    kept_scopes.scratch[kept_scopes.count] = held;
    kept_scopes.scratch_access[kept_scopes.count] = held ? access_ : nullptr;
    // Lent with the scratch sources it kept, the lease found them held by the scope alone (no
    // ScratchGraphs of this lease holds their graphs).
    kept_scopes.scratch_alone[kept_scopes.count] = held && reused_;
    kept_scopes.scopes[kept_scopes.count++] = std::move(scope_);
}

lang::ScriptEvalError param_error(std::string_view name, std::string message) {
    error::ScriptError e(error::ScriptError::InvalidParameter{std::string(name), std::move(message)});
    return lang::ScriptEvalError::runtime(ScriptValue::string(error::format_diagnostic(e)));
}

std::expected<void, lang::ScriptEvalError> check_param_depth(const value::ElementProperty& value, uint64_t bound) {
    if (value::depth::property_exceeds_depth(value, bound)) {
        error::TraverserError e(error::TraverserError::ResourceLimitExceeded{"script.max_value_depth", bound, std::nullopt});
        return std::unexpected(dynamic::script_error(e));
    }
    return {};
}

namespace {

// The first bytes of the reserved names: a name that starts with none of them is not one, and is
// told so without comparing it with each.
constexpr std::array<bool, 256> kReservedFirst = [] {
    std::array<bool, 256> first{};
    for (std::string_view name : kReservedParams) first[static_cast<unsigned char>(name.front())] = true;
    return first;
}();

bool reserved_param(std::string_view name) {
    if (name.empty() || !kReservedFirst[static_cast<unsigned char>(name.front())]) return false;
    return std::find(std::begin(kReservedParams), std::end(kReservedParams), name) != std::end(kReservedParams);
}

bool is_identifier(std::string_view name) {
    if (name.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name.front())) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

}  // namespace

namespace {

// Whether `kept`, the map an earlier run left, is held by nothing else and has exactly the names
// of `sorted` (in name order, as the map keeps them): its values can then be written over in place.
template <class Sorted>
bool reusable_params(const lang::ScriptValue& kept, const Sorted& sorted) {
    if (!kept.is_map() || kept.heap()->rc.load(std::memory_order_acquire) != 1) return false;
    const lang::MapEntries& entries = kept.as_map();
    if (entries.size() != sorted.size()) return false;
    auto it = entries.begin();
    for (const auto* entry : sorted) {
        if (it->first != entry->first) return false;
        ++it;
    }
    return true;
}

}  // namespace

std::expected<void, lang::ScriptEvalError> push_named_params(lang::EngineScope& scope, NamedParams params,
                                                             uint64_t bound, lang::ScriptValue* kept) {
    if (params.empty() && kept) {
        if (!kept->is_map() || !kept->as_map().empty()) *kept = lang::ScriptObjectMap().into_value();
        scope.push("params", *kept);
        return {};
    }
    // In name order, read where they are: the names are a map's keys, so no two are equal.
    absl::InlinedVector<NamedParams::value_type*, 8> sorted;
    sorted.reserve(params.size());
    for (auto& entry : params) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    // A run of the same text with the same names (a caller's loop) fills the map the last one
    // left, rather than making and freeing one per run.
    lang::ScriptValue reused;
    if (kept && reusable_params(*kept, sorted)) reused = std::move(*kept);
    lang::ScriptObjectMap all;
    lang::MapEntries& entries = reused.is_map() ? reused.as_map_mut() : all.entries_mut();
    auto slot = entries.begin();
    // Taken in ascending order: each entry follows the last, in a block sized once.
    if (!reused.is_map()) entries.reserve(sorted.size());
    for (auto* entry : sorted) {
        const std::string& name = entry->first;
        NamedParam& v = entry->second;
        if (reserved_param(name))
            return std::unexpected(
                param_error(name, fmt::format("'{}' is reserved by the script scope for the Gremlin DSL", name)));
        if (!is_identifier(name))
            return std::unexpected(param_error(
                name,
                "a named parameter must be an identifier: ASCII letters, digits and underscores, not starting with a digit"));
        ScriptValue converted;
        if (auto* graph_value = std::get_if<value::ElementProperty>(&v)) {
            if (auto ok = check_param_depth(*graph_value, bound); !ok) return ok;
            converted = dynamic::element_property_to_dynamic(std::move(*graph_value));
        } else {
            converted = std::move(std::get<ScriptValue>(v));
        }
        if (reused.is_map()) {
            slot->second = converted;
            ++slot;
        } else {
            entries.emplace_hint(entries.end(), name, converted);
        }
        scope.push(name, std::move(converted));
    }
    ScriptValue map = reused.is_map() ? std::move(reused) : std::move(all).into_value();
    if (kept) *kept = map;
    scope.push("params", std::move(map));
    return {};
}

void release_kept_params(lang::ScriptValue& kept) {
    // Only a map held by nothing else is changed in place; any other is let go whole.
    if (!kept.is_map()) return;
    if (kept.heap()->rc.load(std::memory_order_acquire) != 1) {
        kept = ScriptValue();
        return;
    }
    if (kept.as_map().empty()) return;
    for (auto& [name, value] : kept.as_map_mut()) value = ScriptValue();
}

}  // namespace marrowvine::script::eval
