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
#include "script/register/step_sites.hpp"
#include "script/register/terminals.hpp"
#include "script/terminal/methods.hpp"
#include "script/terminal/single_insert.hpp"
#include "script/tokens/by.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::register_ {

namespace {

enum class Link : std::uint8_t { None, AddE, AddV, From, To, Property, Id, Iterate };

Link link_of(const lang::FnEntry* f) {
    if (f == nullptr || !f->fn) return Link::None;
    if (const auto* step = f->fn->target<steps::detail::StepCallable>()) {
        if (step->call == &steps::detail::call_step<&source::add_e, false>) return Link::AddE;
        if (step->call == &steps::detail::call_step<&source::add_v, false>) return Link::AddV;
        if (step->call == &steps::detail::call_step<&source::add_v_empty, false>) return Link::AddV;
        if (step->call == &steps::detail::call_step<&source::property_token, false>) return Link::Id;
        if (step->call == &steps::detail::call_step<&source::from_single, false>) return Link::From;
        if (step->call == &steps::detail::call_step<&source::to_single, false>) return Link::To;
        if (step->call == &steps::detail::call_step<&source::property, false>) return Link::Property;
        return Link::None;
    }
    using Plain = lang::NativeResult (*)(lang::ScriptCallContext&, std::span<lang::ScriptValue>);
    if (const auto* plain = f->fn->target<Plain>(); plain && *plain == &terminals::iterate_native) return Link::Iterate;
    return Link::None;
}

// add_e(label), then one from(), one to() and any property() in any order, then
// iterate(); or add_v(label) or add_v() with any property(), then iterate().
// property() may name T.id (checked when the row is read).
bool insert_shape(std::span<const Link> links) {
    if (links.size() < 2 || links.back() != Link::Iterate) return false;
    const bool edge = links.front() == Link::AddE;
    if (!edge && links.front() != Link::AddV) return false;
    int from = 0, to = 0;
    for (Link l : links.subspan(1, links.size() - 2)) {
        if (edge && l == Link::From) ++from;
        else if (edge && l == Link::To) ++to;
        else if (l != Link::Property && l != Link::Id) return false;
    }
    return !edge || (from == 1 && to == 1);
}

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
    std::uint32_t shape = 0;  // the chain's links, for the general run of a row the store path leaves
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
// `links` is its chain.
std::optional<lang::ScriptEvalError> general(const Row& row, std::span<const Link> links) {
    source::StepResult t = !row.vertex    ? source::add_e(source_of(row), lang::ScriptValue::string(row.label.str()))
                           : row.labelled ? source::StepResult(source::add_v(source_of(row), row.label.view()))
                                          : source::StepResult(source::add_v_empty(source_of(row)));
    std::size_t next_property = 0, next_id = 0;
    for (Link l : links.subspan(1, links.size() - 2)) {
        if (!t) break;
        if (l == Link::From) {
            t = source::from_single(*t, lang::ScriptValue::string(row.from.str()));
        } else if (l == Link::To) {
            t = source::to_single(*t, lang::ScriptValue::string(row.to.str()));
        } else if (l == Link::Id) {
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

    bool takes(std::span<const lang::FnEntry* const> fns) const override {
        absl::InlinedVector<Link, 8> links;
        for (const lang::FnEntry* f : fns) links.push_back(link_of(f));
        return insert_shape(links);
    }

    std::optional<lang::NativeResult> run(lang::ScriptCallContext& ctx, const lang::ScriptValue& receiver,
                                          std::span<const lang::ChainCall> calls, bool defer) override {
        const source::ScriptGraphTraversalSource* g = source::traversal_of(receiver);
        if (g == nullptr || receiver.is_shared() || !g->steps.empty() || !terminal::single_insert_source(*g))
            return std::nullopt;
        if (queued_ == kQueued) {
            if (auto failed = settle()) return std::unexpected(std::move(*failed));
        }
        if (!queue_) queue_ = std::make_unique<Queue>();
        Row& row = queue_->rows[queued_];
        row.reset();
        if (!read_row(calls, row)) return std::nullopt;
        // A slot used before most often holds this very source already.
        if (!row.receiver.is_custom() || row.receiver.heap() != receiver.heap()) row.receiver = receiver;
        row.pos = ctx.position();
        ++queued_;
        if (!(defer && deferrable_)) {
            if (auto failed = settle()) return std::unexpected(std::move(*failed));
        }
        return lang::ScriptValue::unit();
    }

    std::optional<lang::ScriptEvalError> settle() override {
        std::optional<lang::ScriptEvalError> failed;
        std::size_t i = 0;
        while (i < queued_ && !failed) {
            // A run of rows of one kind on one source goes in under one lock.
            const Row& first = queue_->rows[i];
            std::size_t end = i + 1;
            while (end < queued_ && queue_->rows[end].receiver.heap() == first.receiver.heap() &&
                   queue_->rows[end].vertex == first.vertex)
                ++end;
            error::BoxedTraverserError commit_failed;
            const std::size_t done =
                first.vertex ? insert_vertices(i, end, commit_failed) : insert_edges(i, end, commit_failed);
            if (commit_failed) {
                failed = at(dynamic::script_error(commit_failed), queue_->rows[i + done - 1].pos);
                break;
            }
            i += done;
            if (i < end) {
                const Row& left = queue_->rows[i++];
                failed = general(left, shapes_[left.shape]);
            }
        }
        queued_ = 0;
        // Only the current chain's shape is still wanted.
        if (shapes_.size() > 1) {
            std::swap(shapes_.front(), shapes_.back());
            shapes_.resize(1);
        }
        return failed;
    }

    bool pending() const override { return queued_ != 0; }

private:
    static constexpr std::size_t kQueued = 64;

    // The queued rows [begin, end) to the store, answering how many went in; the
    // rows' values stay as they are for a row left to the general run.
    std::size_t insert_edges(std::size_t begin, std::size_t end, error::BoxedTraverserError& failed) {
        graph::EdgeRow* views = queue_->edge_views.data();
        for (std::size_t k = begin; k < end; ++k) {
            const Row& r = queue_->rows[k];
            views[k - begin] =
                graph::EdgeRow{r.label.view(), r.from.view(), r.to.view(), nullptr, id_of(r), r.properties};
        }
        return terminal::insert_edge_rows(source_of(queue_->rows[begin]), std::span(views, end - begin), failed);
    }
    std::size_t insert_vertices(std::size_t begin, std::size_t end, error::BoxedTraverserError& failed) {
        graph::VertexRow* views = queue_->vertex_views.data();
        for (std::size_t k = begin; k < end; ++k) {
            const Row& r = queue_->rows[k];
            views[k - begin] =
                graph::VertexRow{r.labelled ? std::optional<std::string_view>(r.label.view()) : std::nullopt,
                                 nullptr, id_of(r), r.properties};
        }
        return terminal::insert_vertex_rows(source_of(queue_->rows[begin]), std::span(views, end - begin), failed);
    }
    static std::optional<std::string_view> id_of(const Row& r) {
        return r.id_count == 0 ? std::nullopt : std::optional<std::string_view>(r.last_id.text.view());
    }

    // add_e(label).from(a).to(b).iterate(), the endpoints in either order: the
    // rows of an edge load, read as the walk over the links reads them.
    bool read_plain_edge(std::span<const lang::ChainCall> calls, Row& row) const {
        row.vertex = false;
        return read_text(calls[0].args, row.label) && read_text(calls[plain_edge_from_].args, row.from) &&
               read_text(calls[3 - plain_edge_from_].args, row.to) && calls[3].args.empty();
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

    // add_v(label).property(T.id, id).property(key, v).iterate(), add_v() alike: the
    // rows of a vertex load, read as the walk over the links reads them.
    bool read_plain_vertex(std::span<const lang::ChainCall> calls, Row& row) {
        return read_add_v(calls[0].args, row) && read_id(calls[1].args, row) && read_property(calls[2].args, row) &&
               calls[3].args.empty();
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

    // Whether the chain's natives are the last chain's.
    bool same_fns(std::span<const lang::ChainCall> calls) const {
        if (calls.size() != fns_.size()) return false;
        const lang::FnEntry* const* f = fns_.data();
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (calls[k].fn != f[k]) return false;
        }
        return true;
    }

    bool read_row(std::span<const lang::ChainCall> calls, Row& row) {
        if (!same_fns(calls)) {
            fns_.clear();
            links_.clear();
            for (const lang::ChainCall& c : calls) {
                fns_.push_back(c.fn);
                links_.push_back(link_of(c.fn));
            }
            shaped_ = insert_shape(links_);
            plain_edge_from_ = 0;
            plain_vertex_ = false;
            if (shaped_ && links_.size() == 4 && links_[0] == Link::AddE) {
                if (links_[1] == Link::From && links_[2] == Link::To) plain_edge_from_ = 1;
                if (links_[1] == Link::To && links_[2] == Link::From) plain_edge_from_ = 2;
            }
            plain_vertex_ = shaped_ && links_.size() == 4 && links_[0] == Link::AddV && links_[1] == Link::Id &&
                            links_[2] == Link::Property;
            // Rows still queued keep the shapes they were read with.
            if (queued_ == 0) shapes_.clear();
            shapes_.emplace_back(links_.begin(), links_.end());
        }
        if (!shaped_) return false;
        row.shape = static_cast<std::uint32_t>(shapes_.size() - 1);
        if (plain_edge_from_ != 0) return read_plain_edge(calls, row);
        if (plain_vertex_) return read_plain_vertex(calls, row);
        const Link* links = links_.data();
        for (std::size_t k = 0; k < calls.size(); ++k) {
            std::span<const lang::ScriptValue> a = calls[k].args;
            switch (links[k]) {
                case Link::AddE:
                    row.vertex = false;
                    if (!read_text(a, row.label)) return false;
                    break;
                case Link::AddV:
                    if (!read_add_v(a, row)) return false;
                    break;
                case Link::Id:
                    if (!read_id(a, row)) return false;
                    break;
                case Link::From:
                case Link::To:
                    if (!read_text(a, links[k] == Link::From ? row.from : row.to)) return false;
                    break;
                case Link::Property:
                    if (!read_property(a, row)) return false;
                    break;
                case Link::Iterate:
                    if (!a.empty()) return false;
                    break;
                case Link::None: return false;
            }
        }
        return true;
    }

    bool deferrable_;
    // Rows are filled in place and kept for the next ones: a row costs no allocation.
    struct Queue {
        std::array<Row, kQueued> rows;
        // Each batch's views, written in place.
        std::array<graph::EdgeRow, kQueued> edge_views;
        std::array<graph::VertexRow, kQueued> vertex_views;
    };
    std::unique_ptr<Queue> queue_;  // made at the first row: a run without rows pays nothing for it
    std::size_t queued_ = 0;
    // The last chain's natives and what they are.
    // Plain vectors: read for every row, where an inlined one tests where its items are at each read.
    std::vector<const lang::FnEntry*> fns_;
    std::vector<Link> links_;
    bool shaped_ = false;  // insert_shape(links_)
    // Where from() is in links_ when they are add_e, from and to in either order, iterate; else 0.
    std::size_t plain_edge_from_ = 0;
    bool plain_vertex_ = false;  // links_ are add_v, property(T.id, ..), property(..), iterate
    // The shapes of the queued rows' chains, the last one links_; a row names its own.
    std::vector<std::vector<Link>> shapes_;
    lang::ScriptValue token_value_;  // by_token's last token
    const tokens::by::ArgBy* token_ = nullptr;
};

}  // namespace

std::unique_ptr<lang::ChainRunner> insert_chains(bool deferrable) { return std::make_unique<InsertChains>(deferrable); }

}  // namespace marrowvine::script::register_
