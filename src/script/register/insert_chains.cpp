#include "script/register/insert_chains.hpp"

#include "script/register/lent_room.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "base/background_job.hpp"
#include "script/builder/mutation.hpp"
#include "script/builder/select_labels.hpp"
#include "script/builder/start_map.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/terminal/methods.hpp"
#include "script/terminal/single_insert.hpp"
#include "script/tokens/by.hpp"
#include "traversal/cancel.hpp"
#include "traversal/trace.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::register_ {

namespace {

using terminal::InsertPart;

// A property(T.id, v) call's v: a text, or a whole number and its digits.
struct IdArg {
    value::SmallString text;
    std::optional<std::int64_t> number;

    value::ElementProperty value() const {
        return number ? value::ElementProperty::integer(*number) : value::ElementProperty::string(text.view());
    }
};

// A row's label or endpoint, its own copy. Refilled for each row in place: a short
// text (the ids and labels of a load) is written without a call, and read as a
// pointer and a size. It stays where it is: a row is never moved.
class RowText {
public:
    RowText() = default;
    RowText(const RowText&) = delete;
    RowText& operator=(const RowText&) = delete;

    [[gnu::always_inline]] void set(std::string_view text) {
        const std::size_t n = text.size();
        if (n <= kInline) [[likely]] {
            value::copy_short_bytes(inline_, text.data(), n);
            data_ = inline_;
            if (!long_.empty()) [[unlikely]] long_ = value::SmallString();
        } else {
            set_long(text);
        }
        size_ = n;
    }
    std::string_view view() const noexcept { return {data_, size_}; }
    std::string str() const { return std::string(view()); }

private:
    [[gnu::noinline]] void set_long(std::string_view text) {
        long_ = value::SmallString(text);
        data_ = long_.data();
    }
    static constexpr std::size_t kInline = 32;
    const char* data_ = inline_;
    std::size_t size_ = 0;
    char inline_[kInline];
    value::SmallString long_;  // a longer text
};

[[gnu::always_inline]] inline void set_text(RowText& slot, std::string_view text) { slot.set(text); }

// What a chain makes: an edge, a vertex, a vertex's property writes, or a vertex and an edge
// between it and a start (a link).
enum class RowKind : std::uint8_t { Edge, Vertex, Write, Link };

// What a link's row holds besides a vertex row's: its edge. Made at the row's first link and
// kept with it, so that rows of other chains stay as small as they were.
struct LinkPart {
    RowText label;
    // Whether the add_e() was read: the property() and property(T.id) calls after it are the edge's.
    bool past_edge = false;
    bool has_id = false;
    bool into_new = false;         // from(a): the edge runs from the start to the new vertex
    std::uint32_t properties = 0;  // the row's properties from this one on are the edge's
    IdArg id;
};

// One queued chain. Its texts are its own copies: holding the script's strings
// would keep each split row's block alive, and the next split could not reuse it.
struct Row {
    lang::ScriptValue receiver;
    RowKind kind = RowKind::Edge;
    bool labelled = false;  // add_v(label) rather than add_v()
    // A write row's or a link's start id is in `from`, a link's as() label in `to`.
    RowText label, from, to;
    std::uint32_t chain = 0;  // the runner's number for the row's chain, for the general run of a row the store path leaves
    // Each property(T.id, v): the last one, the element's, refilled in place, and any before it.
    std::uint32_t id_count = 0;
    IdArg last_id;
    std::vector<IdArg> earlier_ids;
    // Each property(k, v) in call order; the insert folds them and leaves them for the general run.
    absl::InlinedVector<std::pair<value::SmallString, value::ElementProperty>, 1> properties;
    static constexpr std::size_t kKeptProperties = 8;
    std::unique_ptr<LinkPart> link;
    lang::ScriptPosition pos;

    void reset() {
        id_count = 0;
        if (!earlier_ids.empty()) [[unlikely]] earlier_ids.clear();
        // The room of a row of a few properties stays for the next row (clear() would give it
        // back, and each row of two or more would take it again); a larger one goes.
        if (properties.capacity() <= kKeptProperties) [[likely]] {
            properties.erase(properties.begin(), properties.end());
        } else {
            properties.clear();
        }
        if (link) [[unlikely]] link->past_edge = link->has_id = false;
    }
    // The next property(T.id, v)'s place.
    IdArg& next_id() {
        if (id_count++ != 0) [[unlikely]] earlier_ids.push_back(last_id);
        return last_id;
    }
};

// Refills an id's text. A short one is written in place: no temporary, and no move of it.
[[gnu::always_inline]] inline void set_text(value::SmallString& slot, std::string_view text) {
    if (text.size() <= value::SmallString::kInlineCapacity) [[likely]] {
        std::destroy_at(&slot);
        std::construct_at(&slot, text);  // inline: cannot throw
    } else {
        slot = value::SmallString(text);
    }
}

// Appends property(key, v) when v is a value as property() records it without
// needing the evaluation's bounds: a whole number, a float, a boolean or a text.
bool push_plain(Row& row, std::string_view key, const lang::ScriptValue& v) {
    switch (v.kind()) {
        case lang::ValueKind::Int: row.properties.emplace_back(key, value::ElementProperty::integer(v.as_int())); break;
        case lang::ValueKind::Float: row.properties.emplace_back(key, dynamic::stored_float(v.as_float())); break;
        case lang::ValueKind::Bool: row.properties.emplace_back(key, value::ElementProperty::boolean(v.as_bool())); break;
        case lang::ValueKind::String:
            row.properties.emplace_back(key, value::ElementProperty::string(v.as_string()));
            break;
        default: return false;
    }
    return true;
}

const source::ScriptGraphTraversalSource& source_of(const Row& row) { return *source::traversal_of(row.receiver); }

lang::ScriptEvalError at(lang::ScriptEvalError e, lang::ScriptPosition pos) {
    if (e.kind() != lang::ErrorKind::Termination && e.position().is_none()) e.set_position(pos);
    return e;
}

// The row as the calls one by one would run it, its store path already declined;
// `parts` are what its chain's calls record, the terminal left out.
std::optional<lang::ScriptEvalError> general(const Row& row, std::span<const InsertPart> parts) {
    const bool link = row.kind == RowKind::Link;
    source::StepResult t = source::StepResult(source_of(row));
    std::size_t next_property = 0, next_id = 0;
    bool past_edge = false;
    for (InsertPart part : parts) {
        if (!t) break;
        if (part == InsertPart::StartV) {
            t = source::v_id(*t, row.from.view());
        } else if (part == InsertPart::As) {
            t = source::as_single(*t, lang::ScriptValue::string(row.to.str()));
        } else if (part == InsertPart::AddV) {
            t = row.labelled ? source::add_v(*t, row.label.view()) : source::add_v_empty(*t);
        } else if (part == InsertPart::AddE) {
            past_edge = true;
            t = source::add_e(*t, lang::ScriptValue::string((link ? row.link->label : row.label).str()));
        } else if (part == InsertPart::From) {
            t = source::from_single(*t, lang::ScriptValue::string((link ? row.to : row.from).str()));
        } else if (part == InsertPart::To) {
            t = source::to_single(*t, lang::ScriptValue::string(row.to.str()));
        } else if (part == InsertPart::Id) {
            const IdArg& id = link && past_edge               ? row.link->id
                              : next_id < row.earlier_ids.size() ? row.earlier_ids[next_id]
                                                                 : row.last_id;
            ++next_id;
            t = source::add_step(*t, source::step::PropertyToken{false, id.value()});
        } else {
            const auto& [key, v] = row.properties[next_property++];
            t = source::add_step(*t, source::step::Property{source::PropKey::name(key), v});
        }
    }
    if (!t) return at(std::move(t.error()), row.pos);
    if (auto done = terminal::iterate_general(*t); !done) return at(std::move(done.error()), row.pos);
    return std::nullopt;
}

}  // namespace

// The parts of each chain taken, by the chain's number: a runner's own, or kept from one run
// of a script to the next (see LastingInsertChains).
struct LastingInsertChains::Chains {
    std::vector<std::vector<InsertPart>> parts;
};

namespace {

class InsertChains : public lang::ChainRunner {
public:
    explicit InsertChains(bool deferrable) : deferrable_(deferrable), chains_(own_chains_.parts) {}
    // A runner whose chains are those of earlier runs of the script, and are kept for later ones.
    InsertChains(bool deferrable, LastingInsertChains::Chains& lasting)
        : deferrable_(deferrable), lasting_(true), chains_(lasting.parts) {}

    // The natives run once on the receiver with the chain's arguments (they
    // only record steps), and the steps they record are read by the lane's
    // recogniser; the last call must be the terminal iterate().
    std::optional<std::uint32_t> takes(lang::ScriptCallContext& ctx, const lang::ScriptValue& receiver,
                                       std::span<const lang::ChainCall> calls) override {
        const source::ScriptGraphTraversalSource* g = source::traversal_of(receiver);
        if (g == nullptr || !g->steps.empty() || calls.size() < 2 || chains_.size() >= kChains) return std::nullopt;
        const lang::ChainCall& terminal = calls.back();
        if (terminal.fn->name != "iterate" || terminal.fn->params.size() != 1 || !terminal.args.empty())
            return std::nullopt;
        std::vector<InsertPart> parts;
        lang::ScriptValue cur = receiver;
        std::vector<lang::ScriptValue> in;
        for (std::size_t k = 0; k + 1 < calls.size(); ++k) {
            in.assign(1, cur);
            in.insert(in.end(), calls[k].args.begin(), calls[k].args.end());
            lang::NativeResult r = (*calls[k].fn->fn)(ctx, in);
            if (!r) return std::nullopt;
            const source::ScriptGraphTraversalSource* t = source::traversal_of(*r);
            if (t == nullptr || t->steps.size() != k + 1 || !t->steps.back()) return std::nullopt;
            parts.push_back(terminal::insert_part(*t->steps.back()));
            cur = std::move(*r);
        }
        if (!terminal::is_single_insert(*source::traversal_of(cur))) return std::nullopt;
        // A link's edge keeps one id in its row: a chain that sets it twice is the natives' to run.
        if (parts.size() > 1 && parts[1] == InsertPart::As) {
            const auto edge = std::find(parts.begin(), parts.end(), InsertPart::AddE);
            if (std::count(edge, parts.end(), InsertPart::Id) > 1) return std::nullopt;
        }
        for (std::uint32_t i = 0; i < chains_.size(); ++i) {
            if (chains_[i] == parts) return i;
        }
        chains_.push_back(std::move(parts));
        return static_cast<std::uint32_t>(chains_.size() - 1);
    }

    bool stage(std::uint32_t chain, std::size_t k, std::span<const lang::ScriptValue> a) override {
        if (k == 0) begin_row(chain);
        if (k == parts_.size()) return a.empty();  // iterate()
        return stage_part(*staging_, parts_[k], a);
    }

    // A row's calls in one go: the row begun and each part read, as stage() reads them
    // (all of it inlined: a row's texts are short copies).
    [[gnu::flatten]] bool stage_all(std::uint32_t chain, std::span<const lang::ScriptValue> a,
                   std::span<const std::uint8_t> counts) override {
        begin_row(chain);
        if (counts.size() != parts_.size() + 1) [[unlikely]] return lang::ChainRunner::stage_all(chain, a, counts);
        Row& row = *staging_;
        const lang::ScriptValue* next = a.data();
        for (std::size_t k = 0; k < parts_.size(); ++k) {
            if (!stage_part(row, parts_[k], std::span(next, counts[k]))) return false;
            next += counts[k];
        }
        return counts.back() == 0;  // iterate()
    }

    [[gnu::always_inline]] void begin_row(std::uint32_t chain) {
        if (!queue_) [[unlikely]] queue_ = take_queue();
        staging_ = &queue_->staged();
        staging_->reset();
        staging_->chain = chain;
        parts_ = chains_[chain];
        linking_ = parts_.size() > 1 && parts_[1] == InsertPart::As;
    }

    [[gnu::always_inline]] bool stage_part(Row& row, InsertPart part, std::span<const lang::ScriptValue> a) {
        switch (part) {
            case InsertPart::AddE:
                if (linking_) {
                    row.link->past_edge = true;
                    row.link->properties = static_cast<std::uint32_t>(row.properties.size());
                    return read_text(a, row.link->label);
                }
                row.kind = RowKind::Edge;
                return read_text(a, row.label);
            case InsertPart::StartV:
                row.kind = linking_ ? RowKind::Link : RowKind::Write;
                if (linking_ && !row.link) [[unlikely]] row.link = std::make_unique<LinkPart>();
                return read_id_text(a, row.from);
            case InsertPart::As: return read_text(a, row.to);
            case InsertPart::AddV:
                row.kind = linking_ ? RowKind::Link : RowKind::Vertex;
                return read_add_v(a, row);
            case InsertPart::Id: return read_id(a, row);
            case InsertPart::From:
            case InsertPart::To:
                if (linking_) return read_link_end(a, row, part == InsertPart::From);
                return read_text(a, part == InsertPart::From ? row.from : row.to);
            case InsertPart::Property: return read_property(a, row);
            case InsertPart::None: return false;
        }
        return false;
    }

    std::optional<lang::NativeResult> run(lang::ScriptCallContext& ctx, const lang::ScriptValue& receiver,
                                          bool defer) override {
        if (!fit_for_lane(receiver)) return std::nullopt;
        Row& row = queue_->queue_staged(queued_);
        // A slot used before most often holds this very source already.
        if (!row.receiver.is_custom() || row.receiver.heap() != receiver.heap()) row.receiver = receiver;
        row.pos = ctx.position();
        ++queued_;
        if (!(defer && deferrable_)) {
            if (auto failed = settle_here()) return std::unexpected(std::move(*failed));
        } else if (queued_ == kQueued || (queued_ == kFirstRows && queue_->flying == 0 && kept_thread_runs())) {
            // The kept thread waits for work at a run's start: it gets the first rows early.
            if (auto failed = start()) return std::unexpected(std::move(*failed));
        }
        return lang::ScriptValue::unit();
    }

    // Every row queued here came deferred (run() settles a row that may not be at once), so the
    // last rows may go to the kept thread too, when it took rows of this run: it enters their
    // edge arrays on a thread of its own, and its caches hold what the inserts write next.
    std::optional<lang::ScriptEvalError> settle() override {
        if (deferrable_ && jobs_ != nullptr && queued_ >= kTailRows) {
            if (auto failed = post_queued()) return failed;
        }
        return settle_here();
    }

    // The rows queued, and those in flight, to the graph before this returns; the queued ones
    // on this thread.
    std::optional<lang::ScriptEvalError> settle_here() {
        std::optional<lang::ScriptEvalError> failed = drain();
        if (!failed && queued_ != 0) {
            Batch& b = queue_->filling();
            b.n = queued_;
            b.view_rows();
            failed = finish(b, lane(b, 0, b.n, traversal::CancelToken::current(), false));
        }
        queued_ = 0;
        return failed;
    }

    // The queued rows go to the graph on the thread kept for this one while the run goes on,
    // after the rows before them. Only in a unit: there a row's commit calls no hook (the
    // graph checks that again under its lock, graph::insert_edge_rows), and the run settles
    // before anything can look at the graph (ChainRunner::run).
    std::optional<lang::ScriptEvalError> start() override {
        if (!deferrable_) return settle_here();
        // Batches done are taken back.
        while (queue_ && queue_->flying != 0 && jobs_->done(queue_->oldest().ticket)) {
            if (!clean(queue_->oldest())) return settle_here();
            queue_->retire_oldest();
        }
        if (queued_ == 0) return std::nullopt;
        // While the kept thread has work, rows gather into longer batches: each batch costs a
        // hand-over, and on a busy machine a wake-up that can wait for a processor.
        if (queue_->flying != 0 && queued_ < kPostRows) return std::nullopt;
        return post_queued();
    }

    // The queued rows (some) as a batch for the kept thread; settles them here where it cannot.
    std::optional<lang::ScriptEvalError> post_queued() {
        // With every batch in flight, the oldest is waited for.
        if (queue_->flying + 1 == kBatches) {
            jobs_->wait(queue_->oldest().ticket);
            if (!clean(queue_->oldest())) return settle_here();
            queue_->retire_oldest();
        }
        base::BackgroundJobs& jobs = base::BackgroundJobs::of_this_thread();
        // Another run on this thread (one nested in a native) left jobs of its own.
        if (jobs_ == nullptr && !jobs.idle()) return settle_here();
        Batch& b = queue_->filling();
        b.n = queued_;
        b.view_rows();
        b.cancel = traversal::CancelToken::current();
        b.outcome = Outcome{};
        b.owner = this;
        b.ticket = jobs.post(&InsertChains::run_flight, &b);
        if (b.ticket == 0) return settle_here();
        jobs_ = &jobs;
        ++queue_->flying;
        queued_ = 0;
        return std::nullopt;
    }

    bool pending() const override { return queued_ != 0 || (queue_ && queue_->flying != 0); }
    // A chain is its parts alone, which hold no value of the run: a kept one stays the same chain.
    bool keep(std::uint32_t chain) override { return lasting_ && chain < chains_.size(); }

    // Whether a row on `receiver` may take the lane. A loader's rows all come on one source:
    // what the source itself says is looked at once, the trace on every row.
    [[gnu::always_inline]] bool fit_for_lane(const lang::ScriptValue& receiver) {
        if (receiver.is_custom() && receiver.heap() == fit_receiver_.heap())
            return !traversal::trace::enabled(traversal::trace::Level::Trace, traversal::trace::kRunTarget);
        const source::ScriptGraphTraversalSource* g = source::traversal_of(receiver);
        if (g == nullptr || receiver.is_shared() || !g->steps.empty() || !terminal::single_insert_source(*g))
            return false;
        fit_receiver_ = receiver;
        return true;
    }

    ~InsertChains() override {
        if (!queue_) return;
        // The rows in flight write the graph: the run must not end (nor its unit roll back) before they are in.
        if (queue_->flying != 0) jobs_->wait_all();
        give_back(std::move(queue_));
    }

private:
    // Each call to the row inserter starts fetching its rows ahead afresh, so a longer batch
    // leaves fewer of its first rows waiting on memory; a loading loop's checkpoints (every
    // few thousand operations) come at about 160 rows.
    static constexpr std::size_t kQueued = 512;
    // Rows a checkpoint leaves queued while batches are in flight.
    static constexpr std::size_t kPostRows = 256;
    static constexpr std::size_t kChains = 64;
    // Batches in flight at most, and one more filling: each side of a load may run ahead of
    // the other by a few batches before it waits.
    static constexpr std::size_t kBatches = 4;
    static_assert(kBatches <= base::BackgroundJobs::kWaiting);
    static constexpr std::size_t kFirstRows = 32;
    // The fewest rows left at the end that go to the kept thread: below, the hand-over costs more.
    static constexpr std::size_t kTailRows = 64;

    // What the lane made of a batch's rows from where it began: up to row `made` they went
    // in; then the commit of row made - 1 failed (`commit_failed`), or row `made` is the
    // general run's (when made < n), or the lane was declined there (`declined`).
    struct Outcome {
        std::size_t made = 0;
        error::BoxedTraverserError commit_failed;
        bool declined = false;
    };
    // Rows in order with their views for the row inserter, written in place.
    struct Batch {
        std::array<Row*, kQueued> rows;
        std::array<graph::EdgeRow, kQueued> edge_views;
        std::array<graph::VertexRow, kQueued> vertex_views;
        std::array<graph::WriteRow, kQueued> write_views;
        std::array<graph::LinkRow, kQueued> link_views;
        // A batch in flight: its rows, the run's cancellation, its job and what the lane made of them.
        std::size_t n = 0;
        std::optional<traversal::CancelToken> cancel;
        std::uint64_t ticket = 0;
        Outcome outcome;
        std::exception_ptr thrown;  // what the lane threw there, thrown again on the run's thread
        InsertChains* owner = nullptr;
        // The places [0, touched) have held a queued row since the queue was last given back.
        std::size_t touched = 0;
        // Whether row k goes in with row k - 1: the same kind on the same source.
        std::array<bool, kQueued> joins;
        // The views' short texts, side by side: the thread that inserts them reads a few
        // lines per batch rather than a few per row written on another core.
        std::array<char, kQueued * 40> text;
        const Row& row(std::size_t i) const { return *rows[i]; }

        static constexpr std::size_t kViewsAhead = 6, kTextAhead = 192;
        // Both ends of `bytes` bytes at `p`.
        static void for_write(const void* p, std::size_t bytes) noexcept {
#if defined(__x86_64__) || defined(__i386__)
            asm volatile("prefetchw (%0)" : : "r"(p));
            asm volatile("prefetchw (%0)" : : "r"(static_cast<const char*>(p) + bytes - 1));
#else
            (void)p;
            (void)bytes;
#endif
        }
        // The views of rows [0, n), made on the run's thread; everything it calls is inlined
        // (the short copies most of all: three a row).
        [[gnu::flatten]] void view_rows() {
            std::size_t used = 0;
            const auto copy = [&](std::string_view t) {
                if (t.size() > text.size() - used) return t;
                // A short text (the ids and labels of a load) without a call.
                if (t.size() <= 32) {
                    value::copy_short_bytes(text.data() + used, t.data(), t.size());
                } else {
                    std::memcpy(text.data() + used, t.data(), t.size());
                }
                const std::string_view kept(text.data() + used, t.size());
                used += t.size();
                return kept;
            };
            for (std::size_t k = 0; k < n; ++k) {
                // The views' lines were last read by the inserting thread on another core: each is
                // asked for ahead, to write, so that the stores below do not wait for them one by one.
                if (k + kViewsAhead < n) {
                    switch (row(k + kViewsAhead).kind) {
                        case RowKind::Edge: for_write(&edge_views[k + kViewsAhead], sizeof(graph::EdgeRow)); break;
                        case RowKind::Vertex:
                            for_write(&vertex_views[k + kViewsAhead], sizeof(graph::VertexRow));
                            break;
                        case RowKind::Write: for_write(&write_views[k + kViewsAhead], sizeof(graph::WriteRow)); break;
                        case RowKind::Link: for_write(&link_views[k + kViewsAhead], sizeof(graph::LinkRow)); break;
                    }
                    if (used + kTextAhead < text.size()) for_write(text.data() + used + kTextAhead, 1);
                }
                const Row& r = row(k);
                joins[k] = k != 0 && r.kind == row(k - 1).kind && r.receiver.heap() == row(k - 1).receiver.heap();
                if (r.kind == RowKind::Write) {
                    write_views[k] = graph::WriteRow{copy(r.from.view()), r.properties};
                    continue;
                }
                std::optional<std::string_view> id = id_of(r);
                if (id) id = copy(*id);
                if (r.kind == RowKind::Link) {
                    const std::span<const std::pair<value::SmallString, value::ElementProperty>> all = r.properties;
                    link_views[k] = graph::LinkRow{
                        copy(r.from.view()),
                        graph::VertexRow{r.labelled ? std::optional<std::string_view>(copy(r.label.view()))
                                                    : std::nullopt,
                                         nullptr, id, all.first(r.link->properties)},
                        copy(r.link->label.view()),
                        r.link->has_id ? std::optional<std::string_view>(copy(r.link->id.text.view())) : std::nullopt,
                        all.subspan(r.link->properties), r.link->into_new};
                    continue;
                }
                if (r.kind == RowKind::Vertex) {
                    vertex_views[k] = graph::VertexRow{
                        r.labelled ? std::optional<std::string_view>(copy(r.label.view())) : std::nullopt, nullptr, id,
                        r.properties};
                } else {
                    edge_views[k] = graph::EdgeRow{copy(r.label.view()), copy(r.from.view()), copy(r.to.view()),
                                                   nullptr, id, r.properties};
                }
            }
        }
    };

    static bool kept_thread_runs() { return base::BackgroundJobs::of_this_thread().started(); }

    static bool clean(const Batch& b) {
        return !b.thrown && !b.outcome.commit_failed && !b.outcome.declined && b.outcome.made == b.n;
    }

    static void run_flight(void* state) noexcept {
        Batch& b = *static_cast<Batch*>(state);
        InsertChains& owner = *b.owner;
        // After a batch that stopped early, the rows left wait for the run's thread, and so do the later ones.
        if (owner.halted_.load(std::memory_order_relaxed)) {
            b.outcome.declined = true;
            return;
        }
        try {
            b.outcome = owner.lane(b, 0, b.n, b.cancel, true);
        } catch (...) {
            b.thrown = std::current_exception();
        }
        if (!clean(b)) owner.halted_.store(true, std::memory_order_relaxed);
    }

    // The rows [begin, n) of `b` through the lane, runs of one kind on one source each
    // under one lock, until one it leaves.
    Outcome lane(Batch& b, std::size_t begin, std::size_t n, const std::optional<traversal::CancelToken>& cancel,
                 bool nested) {
        Outcome out;
        out.made = begin;
        while (out.made < n) {
            std::size_t end = out.made + 1;
            while (end < n && b.joins[end]) ++end;
            const terminal::RowsCall call{cancel, nested, &out.declined};
            const auto& source = source_of(b.row(out.made));
            const std::size_t at = out.made, rows = end - at;
            const auto through = [&](auto insert, const auto& views) {
                out.made += insert(source, std::span(&views[at], rows), out.commit_failed, call);
            };
            switch (b.row(at).kind) {
                case RowKind::Edge: through(terminal::insert_edge_rows, b.edge_views); break;
                case RowKind::Vertex: through(terminal::insert_vertex_rows, b.vertex_views); break;
                case RowKind::Write: through(terminal::write_vertex_rows, b.write_views); break;
                case RowKind::Link: through(terminal::insert_link_rows, b.link_views); break;
            }
            if (out.commit_failed || out.declined || out.made < end) break;
        }
        return out;
    }

    // Ends a batch on the run's thread from what the lane made of it: a row the lane left
    // runs the general way, and the lane goes on after it.
    std::optional<lang::ScriptEvalError> finish(Batch& b, Outcome o) {
        for (;;) {
            if (o.commit_failed) return at(dynamic::script_error(o.commit_failed), b.row(o.made - 1).pos);
            if (o.made >= b.n && !o.declined) return std::nullopt;
            std::size_t next = o.made;
            if (!o.declined) {
                const Row& left = b.row(next++);
                if (std::optional<lang::ScriptEvalError> failed = general(left, chains_[left.chain])) return failed;
            }
            o = lane(b, next, b.n, traversal::CancelToken::current(), false);
        }
    }

    // Waits for every batch in flight and ends each in turn; an error drops what came after it.
    std::optional<lang::ScriptEvalError> drain() {
        if (!queue_ || queue_->flying == 0) return std::nullopt;
        jobs_->wait_all();
        halted_.store(false, std::memory_order_relaxed);
        std::optional<lang::ScriptEvalError> failed;
        while (queue_->flying != 0) {
            Batch& b = queue_->oldest();
            queue_->retire_oldest();
            b.cancel.reset();
            if (failed) continue;
            if (b.thrown) {
                while (queue_->flying != 0) queue_->retire_oldest();
                queued_ = 0;
                std::rethrow_exception(std::exchange(b.thrown, nullptr));
            }
            failed = finish(b, std::move(b.outcome));
        }
        if (failed) queued_ = 0;
        return failed;
    }

    static std::optional<std::string_view> id_of(const Row& r) {
        return r.id_count == 0 ? std::nullopt : std::optional<std::string_view>(r.last_id.text.view());
    }

    // add_e(label), from(a), to(b): one text.
    static bool read_text(std::span<const lang::ScriptValue> a, RowText& slot) {
        if (a.size() != 1 || !a[0].is_string()) return false;
        set_text(slot, a[0].as_string());
        return true;
    }
    // v(id): one text that can name a vertex, or a whole number, which v() takes as its digits.
    static bool read_id_text(std::span<const lang::ScriptValue> a, RowText& slot) {
        if (a.size() == 1 && a[0].kind() == lang::ValueKind::Int) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, a[0].as_int()).ptr;
            slot.set(std::string_view(digits, std::size_t(end - digits)));
            return true;
        }
        return read_text(a, slot) && !slot.view().empty();
    }
    // A link's to(a) or from(a): the start's as() label, and nothing else.
    static bool read_link_end(std::span<const lang::ScriptValue> a, Row& row, bool from) {
        if (a.size() != 1 || !a[0].is_string() || a[0].as_string() != row.to.view()) return false;
        row.link->into_new = from;
        return true;
    }

    // The token `v` holds, as try_cast gives it; the last one found is kept, and
    // held, so that a value of its address is that very token.
    const tokens::by::ArgBy* by_token(const lang::ScriptValue& v) {
        if (token_ != nullptr && v.heap() == token_value_.heap()) return token_;
        const tokens::by::ArgBy* token = v.try_cast<tokens::by::ArgBy>();
        if (token != nullptr) {
            token_value_ = v;
            token_ = token;
        }
        return token;
    }

    static bool read_add_v(std::span<const lang::ScriptValue> a, Row& row) {
        if (a.size() > 1 || (a.size() == 1 && !a[0].is_string())) return false;
        row.labelled = a.size() == 1;
        if (row.labelled) set_text(row.label, a[0].as_string());
        return true;
    }

    // T.id with a text or a whole number, as the run takes them (token_value);
    // T.label, and an id the run refuses, are the general run's.
    bool read_id(std::span<const lang::ScriptValue> a, Row& row) {
        if (a.size() != 2 || a[0].is_shared() || !a[0].is_custom()) return false;
        const tokens::by::ArgBy* token = by_token(a[0]);
        if (token == nullptr || token->as<tokens::by::ArgBy::Id>() == nullptr) return false;
        // After a link's add_e() the id is its edge's (the chain holds one there at most).
        const auto slot = [&row]() -> IdArg& {
            if (!row.link || !row.link->past_edge) return row.next_id();
            row.link->has_id = true;
            return row.link->id;
        };
        if (a[1].is_string()) {
            const std::string_view text = a[1].as_string();
            if (text.empty()) return false;
            IdArg& id = slot();
            set_text(id.text, text);
            id.number.reset();
            return true;
        }
        if (a[1].kind() != lang::ValueKind::Int) return false;
        const std::int64_t n = a[1].as_int();
        std::optional<std::string> text = traversal::step_property::token_value(traversal::step_property::Token::Id,
                                                                                value::ElementProperty::integer(n));
        if (!text) return false;
        IdArg& id = slot();
        set_text(id.text, *text);
        id.number = n;
        return true;
    }

    static bool read_property(std::span<const lang::ScriptValue> a, Row& row) {
        return a.size() == 2 && a[0].is_string() && push_plain(row, a[0].as_string(), a[1]);
    }

    bool deferrable_;
    bool lasting_ = false;  // the chains are kept for later runs of the script
    // Rows are filled in place and kept for the next ones: a row costs no allocation.
    // The row being staged is one more, kept apart from the queued ones: a settle
    // between two of its calls leaves it where it is. The batches in flight hold
    // rows of their own, taken back by the filling one once they are in.
    struct Queue {
        std::array<Row, kBatches * kQueued + 1> pool;
        std::array<Batch, kBatches> batches;
        Row* staged_row;
        // In flight: the `flying` batches from `first` on, in order; the next one fills.
        std::size_t first = 0, flying = 0;

        Queue() {
            for (std::size_t b = 0; b < kBatches; ++b)
                for (std::size_t i = 0; i < kQueued; ++i) batches[b].rows[i] = &pool[b * kQueued + i];
            staged_row = &pool[kBatches * kQueued];
        }
        Batch& filling() { return batches[(first + flying) % kBatches]; }
        Batch& oldest() { return batches[first]; }
        void retire_oldest() {
            first = (first + 1) % kBatches;
            --flying;
        }
        Row& row(std::size_t i) { return *filling().rows[i]; }
        Row& staged() { return *staged_row; }
        // The staged row becomes queued row `at`; that slot's old row is the next one staged.
        // Its lines were last used a pool's turn ago, out of this core's nearer caches: they are
        // asked for now, to write, a row's staging ahead of their use.
        Row& queue_staged(std::size_t at) {
            Batch& b = filling();
            if (at >= b.touched) b.touched = at + 1;
            std::swap(b.rows[at], staged_row);
            const char* next = reinterpret_cast<const char*>(staged_row);
            for (std::size_t off = 0; off < sizeof(Row); off += 64) Batch::for_write(next + off, 1);
            return *b.rows[at];
        }
    };
    // The queue of the last run on this thread, kept for the next: a loader's every call
    // would otherwise make and fault in its rows afresh.
    static std::unique_ptr<Queue>& spare_queue() noexcept {
        thread_local std::unique_ptr<Queue> spare;
        return spare;
    }
    static std::unique_ptr<Queue> take_queue() {
        if (std::unique_ptr<Queue>& spare = spare_queue(); spare) return std::move(spare);
        return std::make_unique<Queue>();
    }
    static void give_back(std::unique_ptr<Queue> queue) noexcept {
        std::unique_ptr<Queue>& spare = spare_queue();
        if (spare) return;
        // Nothing of the run may outlive it: its sources hold its graph. A row that held one
        // was queued in a batch's first `touched` places, or is the staged row: a run of a
        // few rows clears a few rows, not the whole pool.
        const auto clear = [](Row& r) {
            r.receiver = lang::ScriptValue();
            r.reset();
        };
        clear(*queue->staged_row);
        for (Batch& b : queue->batches) {
            for (std::size_t i = 0; i < b.touched; ++i) clear(*b.rows[i]);
            b.touched = 0;
            b.cancel.reset();
            b.outcome = Outcome{};
            b.thrown = nullptr;
        }
        queue->first = queue->flying = 0;
        spare = std::move(queue);
    }
    std::unique_ptr<Queue> queue_;  // made at the first row: a run without rows pays nothing for it
    // The row being staged and its chain's parts, from its first call on.
    Row* staging_ = nullptr;
    std::span<const InsertPart> parts_;
    bool linking_ = false;  // the chain is a link's
    std::size_t queued_ = 0;
    base::BackgroundJobs* jobs_ = nullptr;  // the kept thread's, once a batch went there
    std::atomic<bool> halted_{false};       // a batch in flight stopped early: the later ones wait
    // What the calls of each chain taken record, by the chain's number: the runner's own, or kept.
    LastingInsertChains::Chains own_chains_;
    std::vector<std::vector<InsertPart>>& chains_;
    // The last source found fit for the lane, held: a value held twice is copied before any
    // write, and its object is not freed, so the same object is the same source.
    lang::ScriptValue fit_receiver_;
    lang::ScriptValue token_value_;  // by_token's last token
    const tokens::by::ArgBy* token_ = nullptr;
};

}  // namespace

std::unique_ptr<lang::ChainRunner> insert_chains(bool deferrable) { return std::make_unique<InsertChains>(deferrable); }

// The runner of each run is made in place: a run's queue and rows start afresh.
LastingInsertChains::LastingInsertChains()
    : chains_(std::make_unique<Chains>()), room_(std::make_shared<LentRoom<InsertChains>>()) {}
LastingInsertChains::~LastingInsertChains() = default;

std::unique_ptr<lang::ChainRunner> LastingInsertChains::lend(bool deferrable) {
    return static_cast<LentRoom<InsertChains>*>(room_.get())->make(deferrable, *chains_);
}

}  // namespace marrowvine::script::register_
