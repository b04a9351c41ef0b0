#include "script/register/insert_chains.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "script/builder/mutation.hpp"
#include "script/builder/select_labels.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/text.hpp"
#include "script/terminal/methods.hpp"
#include "script/terminal/single_insert.hpp"
#include "script/tokens/by.hpp"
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

    void set(std::string_view text) {
        const std::size_t n = text.size();
        if (n <= kInline) [[likely]] {
            value::copy_short_bytes(inline_, text.data(), n);
            data_ = inline_;
            if (!long_.empty()) [[unlikely]] long_ = value::SmallString();
        } else {
            long_ = value::SmallString(text);
            data_ = long_.data();
        }
        size_ = n;
    }
    std::string_view view() const noexcept { return {data_, size_}; }
    std::string str() const { return std::string(view()); }

private:
    static constexpr std::size_t kInline = 32;
    const char* data_ = inline_;
    std::size_t size_ = 0;
    char inline_[kInline];
    value::SmallString long_;  // a longer text
};

void set_text(RowText& slot, std::string_view text) { slot.set(text); }

// One queued chain. Its texts are its own copies: holding the script's strings
// would keep each split row's block alive, and the next split could not reuse it.
struct Row {
    lang::ScriptValue receiver;
    bool vertex = false;    // add_v rather than add_e
    bool labelled = false;  // add_v(label) rather than add_v()
    RowText label, from, to;
    std::uint32_t chain = 0;  // the runner's number for the row's chain, for the general run of a row the store path leaves
    // Each property(T.id, v): the last one, the element's, refilled in place, and any before it.
    std::uint32_t id_count = 0;
    IdArg last_id;
    std::vector<IdArg> earlier_ids;
    // Each property(k, v) in call order; the insert folds them and leaves them for the general run.
    absl::InlinedVector<std::pair<value::SmallString, value::ElementProperty>, 1> properties;
    lang::ScriptPosition pos;

    void reset() {
        id_count = 0;
        if (!earlier_ids.empty()) [[unlikely]] earlier_ids.clear();
        properties.clear();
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
// needing the evaluation's bounds: a whole number, a boolean or a text.
bool push_plain(Row& row, std::string_view key, const lang::ScriptValue& v) {
    switch (v.kind()) {
        case lang::ValueKind::Int: row.properties.emplace_back(key, value::ElementProperty::integer(v.as_int())); break;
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
    source::StepResult t = !row.vertex    ? source::add_e(source_of(row), lang::ScriptValue::string(row.label.str()))
                           : row.labelled ? source::StepResult(source::add_v(source_of(row), row.label.view()))
                                          : source::StepResult(source::add_v_empty(source_of(row)));
    std::size_t next_property = 0, next_id = 0;
    for (InsertPart part : parts.subspan(1)) {
        if (!t) break;
        if (part == InsertPart::From) {
            t = source::from_single(*t, lang::ScriptValue::string(row.from.str()));
        } else if (part == InsertPart::To) {
            t = source::to_single(*t, lang::ScriptValue::string(row.to.str()));
        } else if (part == InsertPart::Id) {
            const IdArg& id = next_id < row.earlier_ids.size() ? row.earlier_ids[next_id] : row.last_id;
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

class InsertChains final : public lang::ChainRunner {
public:
    explicit InsertChains(bool deferrable) : deferrable_(deferrable) {}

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

    // A row's calls in one go: the row begun and each part read, as stage() reads them.
    bool stage_all(std::uint32_t chain, std::span<const lang::ScriptValue> a,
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

    void begin_row(std::uint32_t chain) {
        if (!queue_) [[unlikely]] queue_ = std::make_unique<Queue>();
        staging_ = &queue_->staged();
        staging_->reset();
        staging_->chain = chain;
        parts_ = chains_[chain];
    }

    [[gnu::always_inline]] bool stage_part(Row& row, InsertPart part, std::span<const lang::ScriptValue> a) {
        switch (part) {
            case InsertPart::AddE:
                row.vertex = false;
                return read_text(a, row.label);
            case InsertPart::AddV: return read_add_v(a, row);
            case InsertPart::Id: return read_id(a, row);
            case InsertPart::From: return read_text(a, row.from);
            case InsertPart::To: return read_text(a, row.to);
            case InsertPart::Property: return read_property(a, row);
            case InsertPart::None: return false;
        }
        return false;
    }

    std::optional<lang::NativeResult> run(lang::ScriptCallContext& ctx, const lang::ScriptValue& receiver,
                                          bool defer) override {
        const source::ScriptGraphTraversalSource* g = source::traversal_of(receiver);
        if (g == nullptr || receiver.is_shared() || !g->steps.empty() || !terminal::single_insert_source(*g))
            return std::nullopt;
        Row& row = queue_->queue_staged(queued_);
        // A slot used before most often holds this very source already.
        if (!row.receiver.is_custom() || row.receiver.heap() != receiver.heap()) row.receiver = receiver;
        row.pos = ctx.position();
        ++queued_;
        if (!(defer && deferrable_) || queued_ == kQueued) {
            if (auto failed = settle()) return std::unexpected(std::move(*failed));
        }
        return lang::ScriptValue::unit();
    }

    std::optional<lang::ScriptEvalError> settle() override {
        std::optional<lang::ScriptEvalError> failed;
        std::size_t i = 0;
        while (i < queued_ && !failed) {
            // A run of rows of one kind on one source goes in under one lock.
            const Row& first = queue_->row(i);
            std::size_t end = i + 1;
            while (end < queued_ && queue_->row(end).receiver.heap() == first.receiver.heap() &&
                   queue_->row(end).vertex == first.vertex)
                ++end;
            error::BoxedTraverserError commit_failed;
            const std::size_t done =
                first.vertex ? insert_vertices(i, end, commit_failed) : insert_edges(i, end, commit_failed);
            if (commit_failed) {
                failed = at(dynamic::script_error(commit_failed), queue_->row(i + done - 1).pos);
                break;
            }
            i += done;
            if (i < end) {
                const Row& left = queue_->row(i++);
                failed = general(left, chains_[left.chain]);
            }
        }
        queued_ = 0;
        return failed;
    }

    bool pending() const override { return queued_ != 0; }

private:
    // Each call to the row inserter starts fetching its rows ahead afresh, so a longer batch
    // leaves fewer of its first rows waiting on memory; a loading loop's checkpoints (every
    // few thousand operations) settle the queue at about 160 rows anyway.
    static constexpr std::size_t kQueued = 256;
    static constexpr std::size_t kChains = 64;

    // The queued rows [begin, end) to the store, answering how many went in; the
    // rows' values stay as they are for a row left to the general run.
    std::size_t insert_edges(std::size_t begin, std::size_t end, error::BoxedTraverserError& failed) {
        graph::EdgeRow* views = queue_->edge_views.data();
        for (std::size_t k = begin; k < end; ++k) {
            const Row& r = queue_->row(k);
            views[k - begin] =
                graph::EdgeRow{r.label.view(), r.from.view(), r.to.view(), nullptr, id_of(r), r.properties};
        }
        return terminal::insert_edge_rows(source_of(queue_->row(begin)), std::span(views, end - begin), failed);
    }
    std::size_t insert_vertices(std::size_t begin, std::size_t end, error::BoxedTraverserError& failed) {
        graph::VertexRow* views = queue_->vertex_views.data();
        for (std::size_t k = begin; k < end; ++k) {
            const Row& r = queue_->row(k);
            views[k - begin] =
                graph::VertexRow{r.labelled ? std::optional<std::string_view>(r.label.view()) : std::nullopt,
                                 nullptr, id_of(r), r.properties};
        }
        return terminal::insert_vertex_rows(source_of(queue_->row(begin)), std::span(views, end - begin), failed);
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
        row.vertex = true;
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
        if (a[1].is_string()) {
            const std::string_view text = a[1].as_string();
            if (text.empty()) return false;
            IdArg& id = row.next_id();
            set_text(id.text, text);
            id.number.reset();
            return true;
        }
        if (a[1].kind() != lang::ValueKind::Int) return false;
        const std::int64_t n = a[1].as_int();
        std::optional<std::string> text = traversal::step_property::token_value(traversal::step_property::Token::Id,
                                                                                value::ElementProperty::integer(n));
        if (!text) return false;
        IdArg& id = row.next_id();
        set_text(id.text, *text);
        id.number = n;
        return true;
    }

    static bool read_property(std::span<const lang::ScriptValue> a, Row& row) {
        return a.size() == 2 && a[0].is_string() && push_plain(row, a[0].as_string(), a[1]);
    }

    bool deferrable_;
    // Rows are filled in place and kept for the next ones: a row costs no allocation.
    // The row being staged is one more, kept apart from the queued ones by the order
    // of the slots: a settle between two of its calls leaves it where it is.
    struct Queue {
        std::array<Row, kQueued + 1> rows;
        std::array<std::uint16_t, kQueued + 1> order;
        // Each batch's views, written in place.
        std::array<graph::EdgeRow, kQueued> edge_views;
        std::array<graph::VertexRow, kQueued> vertex_views;

        Queue() {
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
        }
        Row& row(std::size_t i) { return rows[order[i]]; }
        Row& staged() { return rows[order[kQueued]]; }
        // The staged row becomes queued row `at`; that slot's old row is the next one staged.
        Row& queue_staged(std::size_t at) {
            std::swap(order[at], order[kQueued]);
            return rows[order[at]];
        }
    };
    std::unique_ptr<Queue> queue_;  // made at the first row: a run without rows pays nothing for it
    // The row being staged and its chain's parts, from its first call on.
    Row* staging_ = nullptr;
    std::span<const InsertPart> parts_;
    std::size_t queued_ = 0;
    // What the calls of each chain taken record, by the chain's number.
    std::vector<std::vector<InsertPart>> chains_;
    lang::ScriptValue token_value_;  // by_token's last token
    const tokens::by::ArgBy* token_ = nullptr;
};

}  // namespace

std::unique_ptr<lang::ChainRunner> insert_chains(bool deferrable) { return std::make_unique<InsertChains>(deferrable); }

}  // namespace marrowvine::script::register_
