#include "script/register/read_chains.hpp"

#include "script/register/lent_room.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lang/script_module.hpp"
#include "script/dynamic/id_args.hpp"
#include "script/eval_access.hpp"
#include "script/nesting.hpp"
#include "script/terminal/methods.hpp"
#include "script/terminal/row_parts.hpp"
#include "script/terminal/run.hpp"
#include "script/traversal_value.hpp"
#include "traversal/kept_plan.hpp"

namespace marrowvine::script::register_ {

namespace {

using lang::ScriptValue;
using lang::ValueKind;

// An argument a later call is compared with: a plain value, or a custom value (a token, a
// predicate, an anonymous traversal) held, so that the very object stands for its content.
bool comparable(const ScriptValue& v) {
    switch (v.kind()) {
        case ValueKind::Unit:
        case ValueKind::Bool:
        case ValueKind::Int:
        case ValueKind::Float:
        case ValueKind::Char:
        case ValueKind::String:
        case ValueKind::Custom: return true;
        default: return false;
    }
}

// Whether the natives get the same argument: equal plain values (floats bit for bit: -0.0 is
// not 0.0 to every step), the same custom object.
bool same_argument(const ScriptValue& a, const ScriptValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Unit: return true;
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        case ValueKind::Int: return a.as_int() == b.as_int();
        case ValueKind::Float: return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
        case ValueKind::Char: return a.as_char() == b.as_char();
        case ValueKind::String: return a.as_string() == b.as_string();
        case ValueKind::Custom: return a.heap() == b.heap();
        default: return false;
    }
}

// Whether two graph sources without steps are one source to every native: the same graph,
// access context and flags, no options (a saved query's body gets a new source at each call,
// made of the same parts while the caller's are the same).
bool same_source(const ScriptValue& a, const ScriptValue& b) {
    if (a.heap() == b.heap()) return true;
    const source::ScriptGraphTraversalSource* x = source::traversal_of(a);
    const source::ScriptGraphTraversalSource* y = source::traversal_of(b);
    return x != nullptr && y != nullptr && x->steps.empty() && y->steps.empty() && x->graph == y->graph &&
           x->access == y->access && x->options.empty() && y->options.empty() &&
           x->private_graph == y->private_graph && x->anonymous == y->anonymous && x->nesting == y->nesting;
}

lang::NativeResult call(lang::ScriptCallContext& ctx, const lang::FnEntry& fn, std::vector<ScriptValue> in) {
    return (*fn.fn)(ctx, in);
}

// What same_source() compares of a source but its graph, kept while the source itself is let go.
struct SourceParts {
    std::shared_ptr<const ScriptAccess> access;
    bool private_graph = false;
    bool anonymous = false;
    std::uint32_t nesting = 0;

    explicit SourceParts(const source::ScriptGraphTraversalSource& s)
        : access(s.access), private_graph(s.private_graph), anonymous(s.anonymous), nesting(s.nesting) {}
    // Whether `s`, a source of `graph`, is one to every native with the source these came from.
    bool fit(const source::ScriptGraphTraversalSource& s, const graph::AnyGraph* graph) const {
        return s.steps.empty() && s.options.empty() && s.graph.get() == graph && s.access == access &&
               s.private_graph == private_graph && s.anonymous == anonymous && s.nesting == nesting;
    }
};

// What v() is given: nothing, one id text, or another value (a vertex, a number) or a list of
// ids and vertices, which its native converts to the start's ids.
enum class StartArg : std::uint8_t { None, Text, Value, List };

// The ids of a start argument of the kind `kind` (Value or List), converted as v()'s native
// converts them; its error where that fails.
std::optional<traversal::IdList> start_ids(lang::ScriptCallContext& ctx, StartArg kind, const ScriptValue& arg) {
    const std::uint64_t bound = access::value_depth_of(ctx);
    auto ids = kind == StartArg::List ? dynamic::id_list_from_items("V", arg, bound)
                                      : dynamic::id_list_from_dynamic("V", std::span<const ScriptValue>(&arg, 1), bound);
    if (!ids) return std::nullopt;
    return std::move(*ids);
}

// One call site's chain, as the runner took it.
struct Chain {
    std::vector<const lang::FnEntry*> fns;  // each call's native, the terminal last
    std::size_t v_at = 0;                   // the call v(id) or v(): the source's options before it
    StartArg start = StartArg::Text;        // v()'s argument, set anew at each run
    bool first_only = false;                // the terminal is next(), else to_list()
    std::vector<std::uint32_t> first_arg;   // where each call's arguments start in `args` (v()'s are not kept)
    std::vector<ScriptValue> args;          // the arguments of the calls but v() and the terminal
    ScriptValue receiver;                   // the source last run on, held: a source of its parts is the same source
    ScriptValue built;                      // the traversal the plan was kept for, its terminal's receiver
    // The parts of the source last run on while it is let go between two runs of the script.
    std::optional<SourceParts> parked;
    traversal::KeptPlan plan;
    // The runnable source of `built` for the runs of `plan`, made at the first of them in a run of the script.
    terminal::PreparedRun prepared;
    bool start_args_only = false;           // no call takes arguments but v()
    bool declined = false;                  // its run kept no plan: the calls run one by one
    bool keep = false;                      // kept for the next run of the script (see keep())
    bool free = false;                      // let go between two runs: its place serves another

    // The calls between v() and the terminal on `cur`, with these arguments; none if one fails.
    std::optional<ScriptValue> build(lang::ScriptCallContext& ctx, ScriptValue cur, const ScriptValue& id) const {
        // Each value made here is held by the next call alone, which may then extend it in
        // place (as with the evaluator's temporaries) instead of copying its steps and options.
        struct Owned {
            lang::ScriptCallContext& ctx;
            const bool before = ctx.owns_receiver();
            ~Owned() { ctx.set_owns_receiver(before); }
        } owned{ctx};
        ctx.set_owns_receiver(true);
        for (std::size_t k = 0; k + 1 < fns.size(); ++k) {
            std::vector<ScriptValue> in{std::move(cur)};
            if (k == v_at) {
                if (start != StartArg::None) in.push_back(id);
            } else {
                in.insert(in.end(), args.begin() + first_arg[k], args.begin() + first_arg[k + 1]);
            }
            lang::NativeResult r = call(ctx, *fns[k], std::move(in));
            if (!r) return std::nullopt;
            cur = std::move(*r);
        }
        return cur;
    }
};

class ReadChains final : public lang::ChainRunner {
public:
    std::optional<std::uint32_t> takes(lang::ScriptCallContext& ctx, const ScriptValue& receiver,
                                       std::span<const lang::ChainCall> calls) override {
        const source::ScriptGraphTraversalSource* g = source::traversal_of(receiver);
        if (g == nullptr || receiver.is_shared() || !g->steps.empty() || !g->graph || calls.size() < 2 ||
            (chains_.size() >= kChains && !has_free()) || (graph_ != nullptr && g->graph.get() != graph_)) {
            return std::nullopt;
        }
        // v(id) after the calls that set the source's options, if any.
        std::size_t v_at = 0;
        while (v_at + 1 < calls.size() && calls[v_at].fn->name != "v") ++v_at;
        const lang::ChainCall& start = calls[v_at];
        const lang::ChainCall& terminal = calls.back();
        if (v_at + 1 == calls.size() || start.args.size() > 1) return std::nullopt;
        // The kind of v()'s argument fixes the plan; its ids are the run's input. A list given
        // as a list is read by the list form (its native takes an array).
        StartArg start_arg = StartArg::None;
        if (start.args.size() == 1) {
            const ScriptValue& a = start.args[0];
            const bool list_form = start.fn->params.size() == 2 &&
                                   start.fn->params[1].kind == lang::ParamType::Kind::Builtin &&
                                   start.fn->params[1].builtin == ValueKind::Array;
            if (a.is_shared() || list_form != a.is_array()) return std::nullopt;
            start_arg = a.is_string() ? StartArg::Text : list_form ? StartArg::List : StartArg::Value;
        }
        if ((terminal.fn->name != "next" && terminal.fn->name != "to_list") || terminal.fn->params.size() != 1 ||
            !terminal.args.empty()) {
            return std::nullopt;
        }
        auto chain = std::make_unique<Chain>();
        chain->receiver = receiver;
        chain->v_at = v_at;
        chain->start = start_arg;
        chain->first_only = terminal.fn->name == "next";
        chain->first_arg.push_back(0);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            chain->fns.push_back(calls[k].fn);
            if (k != v_at && k + 1 != calls.size()) {
                for (const ScriptValue& a : calls[k].args) {
                    if (!comparable(a) || a.is_shared()) return std::nullopt;
                    chain->args.push_back(a);
                }
            }
            chain->first_arg.push_back(static_cast<std::uint32_t>(chain->args.size()));
        }
        chain->start_args_only = chain->args.empty();
        // Each native from v() on records one step on these arguments, those before it none
        // (they only record: run here once).
        ScriptValue cur = receiver;
        for (std::size_t k = 0; k + 1 < calls.size(); ++k) {
            std::vector<ScriptValue> in{cur};
            in.insert(in.end(), calls[k].args.begin(), calls[k].args.end());
            lang::NativeResult r = call(ctx, *calls[k].fn, std::move(in));
            if (!r) return std::nullopt;
            const source::ScriptGraphTraversalSource* t = source::traversal_of(*r);
            if (t == nullptr || t->steps.size() != (k < v_at ? 0 : k - v_at + 1) || !t->graph) return std::nullopt;
            cur = std::move(*r);
        }
        for (std::size_t i = 0; i < chains_.size(); ++i) {
            if (!chains_[i]->free) continue;
            chains_[i] = std::move(chain);
            return static_cast<std::uint32_t>(i);
        }
        chains_.push_back(std::move(chain));
        return static_cast<std::uint32_t>(chains_.size() - 1);
    }

    // v() takes any text; the other calls the arguments the chain was taken with, on which
    // their natives succeeded; the terminal none.
    bool stage(std::uint32_t chain, std::size_t k, std::span<const ScriptValue> a) override {
        const Chain& c = *chains_[chain];
        if (c.declined) return false;
        if (k == 0) staged_ = chain;
        return stage_call(c, k, a);
    }
    // The calls in turn, as stage() takes them, on the one chain looked up once.
    bool stage_all(std::uint32_t chain, std::span<const ScriptValue> args, std::span<const std::uint8_t> counts) override {
        const Chain& c = *chains_[chain];
        if (c.declined) return false;
        staged_ = chain;
        // Where v() alone takes arguments, only its call has anything to stage.
        if (c.start_args_only && counts.size() == c.fns.size()) {
            for (std::size_t k = 0; k < counts.size(); ++k) {
                if (counts[k] != 0 && k != c.v_at) return false;
            }
            return stage_call(c, c.v_at, args);
        }
        std::size_t first = 0;
        for (std::size_t k = 0; k < counts.size(); ++k) {
            // A call given no arguments that was taken with none (the terminal among them) has
            // nothing to compare: stage_call would take it as it is.
            const bool bare = counts[k] == 0 && k != c.v_at &&
                              (k + 1 == c.fns.size() || c.first_arg[k + 1] == c.first_arg[k]);
            if (!bare && !stage_call(c, k, args.subspan(first, counts[k]))) return false;
            first += counts[k];
        }
        return true;
    }

    std::optional<lang::NativeResult> run(lang::ScriptCallContext& ctx, const ScriptValue& receiver, bool) override {
        Chain& c = *chains_[staged_];
        const ScriptValue id = std::exchange(id_, ScriptValue());
        if (!receiver.is_custom()) return std::nullopt;
        // Converted where v()'s native would convert them; where that fails, the calls one by
        // one give its error.
        std::optional<traversal::IdList> ids;
        if (c.plan.kept() && (c.start == StartArg::Value || c.start == StartArg::List)) {
            ids = start_ids(ctx, c.start, id);
            if (!ids) return std::nullopt;
        }
        if (c.parked) {
            // The first run of the site in this run of the script: its source must be one with the last.
            const source::ScriptGraphTraversalSource* s = source::traversal_of(receiver);
            if (s == nullptr || !c.parked->fit(*s, graph_)) return std::nullopt;
            // The traversal kept was built on a source one with this one: it gets the graph back.
            if (auto* built = c.built.try_cast_mut<source::ScriptGraphTraversalSource>()) built->graph = s->graph;
        } else if (!same_source(receiver, c.receiver)) {
            return std::nullopt;
        }
        // The same source is held already (one kept from call to call): nothing to count.
        if (!c.receiver.is_custom() || c.receiver.heap() != receiver.heap()) c.receiver = receiver;
        c.parked.reset();
        // A list only its loop reads: no host converts its parts meanwhile.
        std::optional<terminal::RowPartSinkScope> read_here;
        if (ctx.value_consumed()) read_here.emplace(nullptr);
        // ... and of each of its items, perhaps only some members (next() answers no list).
        const terminal::ItemMembersScope members(c.first_only ? nullptr : ctx.consumed_members());
        const lang::FnEntry& terminal = *c.fns.back();
        if (c.plan.kept() && !c.built.is_unit()) return run_kept(ctx, c, id, ids);
        std::optional<ScriptValue> built = c.build(ctx, receiver, id);
        if (!built) return std::nullopt;
        c.prepared.forget();
        c.built = std::move(*built);
        // A plan kept by an earlier run of the script whose traversal was not kept: the one
        // just built is the one it was kept for, made again on this run's source.
        if (c.plan.kept()) return run_kept(ctx, c, id, ids);
        lang::NativeResult r;
        {
            const terminal::KeptPlanScope lent(c.plan, false);
            r = call(ctx, terminal, {c.built});
        }
        if (!c.plan.kept()) {
            c.declined = true;
            c.built = ScriptValue();
        }
        return r;
    }

    std::optional<lang::ScriptEvalError> settle() override { return std::nullopt; }
    bool pending() const override { return false; }
    // A chain with a custom argument is not kept: such a value is made anew by each run, so it
    // would not match, and it may hold a graph (a traversal given as an argument).
    bool keep(std::uint32_t chain) override {
        if (graph_ == nullptr || chain >= chains_.size()) return false;
        Chain& c = *chains_[chain];
        c.keep = std::none_of(c.args.begin(), c.args.end(), [](const ScriptValue& a) { return a.is_custom(); });
        return c.keep;
    }

    // Runs to come are on `graph` alone, and their chains are kept from one to the next.
    void lend_for(const graph::AnyGraph* graph) { graph_ = graph; }
    // Between two runs: every value of the last one let go (its sources and traversals, and the
    // graph with them), the chains kept and their plans kept, the others' places left free.
    void park() {
        for (std::unique_ptr<Chain>& c : chains_) {
            if (!c->keep) {
                c = std::make_unique<Chain>();
                c->declined = c->free = true;
                continue;
            }
            c->keep = false;
            if (const source::ScriptGraphTraversalSource* s = source::traversal_of(c->receiver)) c->parked.emplace(*s);
            c->receiver = ScriptValue();
            // The traversal stays, without its graph (a copy of it if anything else holds it).
            if (auto* built = c->built.try_cast_mut<source::ScriptGraphTraversalSource>()) built->graph.reset();
            // Made again by the next run, from that run's access.
            c->plan.restrictions().reset();
            c->prepared.park();
        }
        id_ = ScriptValue();
        graph_ = nullptr;
    }

private:
    bool stage_call(const Chain& c, std::size_t k, std::span<const ScriptValue> a) {
        if (k == c.v_at) {
            if (c.start == StartArg::None) return a.empty();
            if (a.size() != 1 || a[0].is_shared()) return false;
            switch (c.start) {
                case StartArg::Text: if (!a[0].is_string()) return false; break;
                case StartArg::List: if (!a[0].is_array()) return false; break;
                default: if (a[0].is_string() || a[0].is_array()) return false; break;
            }
            id_ = a[0];
            return true;
        }
        if (k + 1 == c.fns.size()) return a.empty();
        const std::uint32_t first = c.first_arg[k];
        if (a.size() != c.first_arg[k + 1] - first) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_argument(a[i], c.args[first + i])) return false;
        }
        return true;
    }

    bool has_free() const {
        return std::any_of(chains_.begin(), chains_.end(), [](const std::unique_ptr<Chain>& c) { return c->free; });
    }

    // The terminal's native on the kept traversal, but for its run: the site's prepared run runs
    // the kept plan. A traversal value answered keeps its nesting as the native's wrapper keeps it.
    static lang::NativeResult run_kept(lang::ScriptCallContext& ctx, Chain& c, const ScriptValue& id,
                                       std::optional<traversal::IdList>& ids) {
        if (c.start == StartArg::Text) c.plan.set_id(id.as_string());
        if (ids) c.plan.set_ids(std::move(*ids));
        const source::ScriptGraphTraversalSource* traversal = source::traversal_of(c.built);
        if (traversal == nullptr || c.built.is_shared() || !traversal->graph) {
            const terminal::KeptPlanScope lent(c.plan, true);
            ScriptValue in[1]{c.built};
            return (*c.fns.back()->fn)(ctx, in);
        }
        lang::NativeResult out = c.first_only ? terminal::next_prepared(c.prepared, c.plan, *traversal)
                                              : terminal::to_list_prepared(c.prepared, c.plan, *traversal);
        // Read after the run, which leaves the kept traversal as it was: only a traversal value has a nesting.
        if (out && out->is_custom()) nesting::Kept(std::span<const ScriptValue>(&c.built, 1), traversal).finish(ctx, out);
        return out;
    }

    static constexpr std::size_t kChains = 64;
    std::vector<std::unique_ptr<Chain>> chains_;
    std::uint32_t staged_ = 0;
    ScriptValue id_;  // v()'s argument in the chain being staged
    // While lent for runs on one graph (see LastingReadChains): that graph.
    const graph::AnyGraph* graph_ = nullptr;
};

// A lasting runner's stand-in for one run: the runner stays with its owner.
class LentChains final : public lang::ChainRunner {
public:
    explicit LentChains(ReadChains& chains) : chains_(chains) {}
    std::optional<std::uint32_t> takes(lang::ScriptCallContext& ctx, const ScriptValue& receiver,
                                       std::span<const lang::ChainCall> calls) override {
        return chains_.takes(ctx, receiver, calls);
    }
    bool stage(std::uint32_t chain, std::size_t k, std::span<const ScriptValue> args) override {
        return chains_.stage(chain, k, args);
    }
    bool stage_all(std::uint32_t chain, std::span<const ScriptValue> args, std::span<const std::uint8_t> counts) override {
        return chains_.stage_all(chain, args, counts);
    }
    std::optional<lang::NativeResult> run(lang::ScriptCallContext& ctx, const ScriptValue& receiver, bool defer) override {
        return chains_.run(ctx, receiver, defer);
    }
    std::optional<lang::ScriptEvalError> settle() override { return chains_.settle(); }
    bool pending() const override { return chains_.pending(); }
    bool keep(std::uint32_t chain) override { return chains_.keep(chain); }

private:
    ReadChains& chains_;
};

class EitherChains : public lang::ChainRunner {
public:
    EitherChains(std::unique_ptr<lang::ChainRunner> first, std::unique_ptr<lang::ChainRunner> second)
        : own_first_(std::move(first)), own_second_(std::move(second)), first_(own_first_.get()),
          second_(own_second_.get()) {}
    // The second borrowed: it stays with its owner.
    EitherChains(std::unique_ptr<lang::ChainRunner> first, lang::ChainRunner& second)
        : own_first_(std::move(first)), first_(own_first_.get()), second_(&second) {}

    std::optional<std::uint32_t> takes(lang::ScriptCallContext& ctx, const ScriptValue& receiver,
                                       std::span<const lang::ChainCall> calls) override {
        if (std::optional<std::uint32_t> c = first_->takes(ctx, receiver, calls); c && *c < kSecond) return c;
        if (std::optional<std::uint32_t> c = second_->takes(ctx, receiver, calls); c && *c < kSecond) return *c | kSecond;
        return std::nullopt;
    }
    // The second's chain waits for none of the first's work: while that is pending, the
    // natives run in turn, and the first of them settles it where the calls one by one do.
    bool stage(std::uint32_t chain, std::size_t k, std::span<const ScriptValue> args) override {
        if (k == 0 && !enter(chain)) return false;
        return staged_->stage(chain & ~kSecond, k, args);
    }
    bool stage_all(std::uint32_t chain, std::span<const ScriptValue> args, std::span<const std::uint8_t> counts) override {
        if (!enter(chain)) return false;
        return staged_->stage_all(chain & ~kSecond, args, counts);
    }
    std::optional<lang::NativeResult> run(lang::ScriptCallContext& ctx, const ScriptValue& receiver, bool defer) override {
        return staged_->run(ctx, receiver, defer);
    }
    std::optional<lang::ScriptEvalError> settle() override {
        if (std::optional<lang::ScriptEvalError> failed = first_->settle()) return failed;
        return second_->settle();
    }
    std::optional<lang::ScriptEvalError> start() override {
        if (std::optional<lang::ScriptEvalError> failed = first_->start()) return failed;
        return second_->start();
    }
    bool pending() const override { return first_->pending() || second_->pending(); }
    bool keep(std::uint32_t chain) override {
        return (chain & kSecond) ? second_->keep(chain & ~kSecond) : first_->keep(chain);
    }

private:
    static constexpr std::uint32_t kSecond = 1u << 31;
    bool enter(std::uint32_t chain) {
        if (!(chain & kSecond)) {
            staged_ = first_;
            return true;
        }
        staged_ = second_;
        return !first_->pending();
    }
    // Let go of second first, as the members' order had it when both were owned.
    std::unique_ptr<lang::ChainRunner> own_first_, own_second_;
    lang::ChainRunner* first_;
    lang::ChainRunner* second_;
    lang::ChainRunner* staged_ = nullptr;
};

}  // namespace

std::unique_ptr<lang::ChainRunner> read_chains() { return std::make_unique<ReadChains>(); }

// Always a ReadChains: its type stays in this file. The room is that of the runner serving both
// a kept run's inserts and its reads, made in place each run.
LastingReadChains::LastingReadChains()
    : chains_(std::make_unique<ReadChains>()), room_(std::make_shared<LentRoom<EitherChains>>()) {}
LastingReadChains::~LastingReadChains() = default;

std::unique_ptr<lang::ChainRunner> LastingReadChains::lend(const graph::AnyGraph& graph) {
    auto& chains = static_cast<ReadChains&>(*chains_);
    chains.lend_for(&graph);
    return std::make_unique<LentChains>(chains);
}

std::unique_ptr<lang::ChainRunner> LastingReadChains::lend(const graph::AnyGraph& graph,
                                                           std::unique_ptr<lang::ChainRunner> first) {
    if (!first) return lend(graph);
    auto& chains = static_cast<ReadChains&>(*chains_);
    chains.lend_for(&graph);
    return static_cast<LentRoom<EitherChains>*>(room_.get())->make(std::move(first), static_cast<lang::ChainRunner&>(chains));
}

void LastingReadChains::park() { static_cast<ReadChains&>(*chains_).park(); }

std::unique_ptr<lang::ChainRunner> either_chains(std::unique_ptr<lang::ChainRunner> first,
                                                 std::unique_ptr<lang::ChainRunner> second) {
    if (!first) return second;
    if (!second) return first;
    return std::make_unique<EitherChains>(std::move(first), std::move(second));
}

}  // namespace marrowvine::script::register_
