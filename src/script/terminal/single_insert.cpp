#include "script/terminal/single_insert.hpp"

#include <string>
#include <utility>
#include <vector>

#include "graph/shared/graph.hpp"
#include "script/builder/step.hpp"
#include "script/eval_access.hpp"
#include "traversal/cancel.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/trace.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::terminal {

namespace {

// The insert a traversal of one add step asks for, read off its recorded steps.
struct SingleInsert {
    const source::step::AddE* edge = nullptr;
    const source::Text* from = nullptr;
    const source::Text* to = nullptr;
    const source::step::AddV* vertex = nullptr;
    std::optional<std::string> id;  // the last property(T.id, v) (in a link, its new vertex's)
    std::optional<std::string_view> written;  // the start id of a write row or a link
    const value::SmallString* link = nullptr;  // a link's as() label
    std::optional<std::string> edge_id;        // a link's edge's
};

// The one id of a v(id) start, none for any other start.
std::optional<std::string_view> one_start_id(const source::step::StartV& start) {
    if (!start.ids || !*start.ids || (*start.ids)->size() != 1 || (**start.ids)[0].empty()) return std::nullopt;
    return (**start.ids)[0];
}

bool plain_scalar(const value::ElementProperty& v) { return v.is_string() || v.is_number() || v.is_bool(); }

// Takes the one name of a from()/to() into an empty slot.
bool take_endpoint(const source::InlineTexts& names, const source::Text*& slot) {
    if (slot || names.size() != 1) return false;
    slot = &names[0];
    return true;
}

std::optional<SingleInsert> single_insert_of(const source::ScriptGraphTraversalSource& traversal) {
    namespace step = source::step;
    SingleInsert out;
    std::size_t at = 0;  // the step's place among the steps
    std::optional<std::string>* id = &out.id;  // where a property(T.id, v) goes
    for (const source::StepPtr& s : traversal.steps) {
        if (!s) continue;
        const InsertPart part = insert_part(*s);
        if (at++ == 0) {
            if (part == InsertPart::AddE) out.edge = s->as<step::AddE>();
            else if (part == InsertPart::AddV) out.vertex = s->as<step::AddV>();
            else if (part == InsertPart::StartV) out.written = one_start_id(*s->as<step::StartV>());
            else return std::nullopt;
            continue;
        }
        if (out.written) {
            // After a start: a write row's property() steps alone, or a link's as(), add_v(), add_e().
            if (at == 2 && part == InsertPart::As) {
                out.link = &s->as<step::As>()->labels[0];
                continue;
            }
            // A write row writes properties and nothing else: an id token there fails the run.
            if (!out.link) {
                if (part != InsertPart::Property) return std::nullopt;
                continue;
            }
            if (at == 3) {
                if (part != InsertPart::AddV) return std::nullopt;
                out.vertex = s->as<step::AddV>();
                continue;
            }
            if (part == InsertPart::AddE && !out.edge) {
                out.edge = s->as<step::AddE>();
                id = &out.edge_id;
                continue;
            }
        }
        switch (part) {
            case InsertPart::From:
                if (!out.edge || !take_endpoint(s->as<step::From>()->labels, out.from)) return std::nullopt;
                break;
            case InsertPart::To:
                if (!out.edge || !take_endpoint(s->as<step::To>()->labels, out.to)) return std::nullopt;
                break;
            case InsertPart::Property: break;
            case InsertPart::Id:
                // Every id is checked, as a refused one fails the run; the last one set is the element's.
                *id = traversal::step_property::token_value(traversal::step_property::Token::Id,
                                                            s->as<step::PropertyToken>()->value);
                if (!*id) return std::nullopt;
                break;
            default: return std::nullopt;
        }
    }
    if (out.link) {
        // One end of the edge is the start, named by its as() label; the other the new vertex.
        if (!out.edge || (out.from != nullptr) == (out.to != nullptr)) return std::nullopt;
        return (out.from ? *out.from : *out.to).view() == out.link->view() ? std::optional(std::move(out))
                                                                         : std::nullopt;
    }
    if (out.written) {
        if (at < 2) return std::nullopt;
    } else if (out.edge ? !(out.from && out.to) : !out.vertex) {
        return std::nullopt;
    }
    return out;
}

// The property() values in step order, as pairs for the row inserter's fold: `edge` those after
// an add_e() (all of an edge's; a link's edge's), else those before it.
std::vector<std::pair<value::SmallString, value::ElementProperty>> property_pairs(
    const source::ScriptGraphTraversalSource& traversal, bool edge) {
    std::vector<std::pair<value::SmallString, value::ElementProperty>> pairs;
    bool after_edge = false;
    for (const source::StepPtr& s : traversal.steps) {
        if (!s) continue;
        after_edge = after_edge || s->as<source::step::AddE>() != nullptr;
        const auto* p = after_edge == edge ? s->as<source::step::Property>() : nullptr;
        if (p) pairs.emplace_back(p->key.as_name(), p->value);
    }
    return pairs;
}

bool token_cancelled(const void* token) { return static_cast<const traversal::CancelToken*>(token)->is_cancelled(); }

// The rows through `insert` with the run's cancellation as their stop, a failed
// commit's error put in `failed`, and the rows made counted where the run asks.
template <class Insert>
std::size_t through_inserter(const source::ScriptGraphTraversalSource& source, BoxedTraverserError& failed,
                             const RowsCall& call, Insert&& insert) {
    // The run's token, taken once: each row then reads its flag without the thread's slot.
    const graph::RowStop stop = call.cancel ? graph::RowStop{&token_cancelled, &*call.cancel} : graph::RowStop{};
    graph::RowsMade made = insert(*source.graph, stop);
    if (call.declined) *call.declined = made.declined;
    if (made.failed) failed = std::make_unique<error::TraverserError>(std::move(*made.failed));
    if (std::atomic<std::uint64_t>* counted = source.access->lane_rows; counted && made.made != 0)
        counted->fetch_add(made.made, std::memory_order_relaxed);
    return made.made;
}

}  // namespace

InsertPart insert_part(const source::RecordedStep& s) {
    namespace step = source::step;
    if (s.as<step::AddE>()) return InsertPart::AddE;
    if (s.as<step::AddV>()) return InsertPart::AddV;
    if (s.as<step::From>()) return InsertPart::From;
    if (s.as<step::To>()) return InsertPart::To;
    if (const auto* p = s.as<step::Property>()) {
        return p->key.is_name() && plain_scalar(p->value) ? InsertPart::Property : InsertPart::None;
    }
    if (const auto* token = s.as<step::PropertyToken>()) return token->token ? InsertPart::None : InsertPart::Id;
    if (const auto* start = s.as<step::StartV>()) return one_start_id(*start) ? InsertPart::StartV : InsertPart::None;
    if (const auto* as = s.as<step::As>()) return as->labels.size() == 1 ? InsertPart::As : InsertPart::None;
    return InsertPart::None;
}

bool is_single_insert(const source::ScriptGraphTraversalSource& traversal) {
    return single_insert_of(traversal).has_value();
}

// What the general run reads besides the steps is all at its plain default:
// no options, no restrictions, no trace that would record the step.
bool single_insert_source(const source::ScriptGraphTraversalSource& traversal) {
    if (!traversal.graph || !traversal.options.empty()) return false;
    if (const ScriptAccess* access = traversal.access.get()) {
        if (!traversal::physical::switched_on(access->shortcuts, traversal::physical::Operator::InsertRowLane) ||
            access->saved_query)
            return false;
        if (access->preset_options && !access->preset_options->empty()) return false;
        if (access->authorizer && !access->authorizer->allows_everything()) return false;
    }
    return !traversal::trace::enabled(traversal::trace::Level::Trace, traversal::trace::kRunTarget);
}

std::optional<OutputKind> iterate_single_insert(const source::ScriptGraphTraversalSource& traversal) {
    std::optional<SingleInsert> plan = single_insert_of(traversal);
    if (!plan || !single_insert_source(traversal)) return std::nullopt;
    const auto pairs = property_pairs(traversal, plan->edge && !plan->link);
    BoxedTraverserError failed;
    std::size_t made = 0;
    const std::optional<traversal::CancelToken> cancel = traversal::CancelToken::current();
    const auto text_of = [](const std::optional<std::string>& t) {
        return t ? std::optional<std::string_view>(*t) : std::nullopt;
    };
    std::vector<std::string> labels;
    graph::VertexRow vertex;
    if (plan->vertex) {
        if (plan->vertex->labels) {
            labels.reserve(plan->vertex->labels->size());
            for (const auto& l : *plan->vertex->labels) labels.push_back(l.str());
        }
        vertex.id = text_of(plan->id);
        vertex.pairs = pairs;
        vertex.labels = &labels;
    }
    if (plan->link) {
        const auto edge_pairs = property_pairs(traversal, true);
        const graph::LinkRow row{*plan->written, vertex,
                                 plan->edge->label ? std::optional<std::string_view>(plan->edge->label->view())
                                                   : std::nullopt,
                                 text_of(plan->edge_id), edge_pairs, plan->from != nullptr};
        made = insert_link_rows(traversal, std::span(&row, 1), failed, RowsCall{cancel});
    } else if (plan->written) {
        const graph::WriteRow row{*plan->written, pairs};
        made = write_vertex_rows(traversal, std::span(&row, 1), failed, RowsCall{cancel});
    } else if (plan->edge) {
        // An endpoint named by text is, with no path and no side effect in scope, the vertex of that id.
        const graph::EdgeRow row{plan->edge->label ? std::optional<std::string_view>(plan->edge->label->view())
                                                   : std::nullopt,
                                 plan->from->view(), plan->to->view(), nullptr, text_of(plan->id), pairs};
        made = insert_edge_rows(traversal, std::span(&row, 1), failed, RowsCall{cancel});
    } else {
        made = insert_vertex_rows(traversal, std::span(&vertex, 1), failed, RowsCall{cancel});
    }
    if (made == 0) return std::nullopt;
    std::expected<void, BoxedTraverserError> done;
    if (failed) done = std::unexpected(std::move(failed));
    return OutputKind{OutputKind::Iterated{std::move(done)}};
}

std::size_t insert_edge_rows(const source::ScriptGraphTraversalSource& source, std::span<const graph::EdgeRow> rows,
                             BoxedTraverserError& failed, const RowsCall& call) {
    return through_inserter(source, failed, call, [&](graph::shared::AnyGraph& g, graph::RowStop stop) {
        return graph::insert_edge_rows(g, rows, stop, call.nested);
    });
}

std::size_t insert_vertex_rows(const source::ScriptGraphTraversalSource& source,
                               std::span<const graph::VertexRow> rows, BoxedTraverserError& failed,
                               const RowsCall& call) {
    return through_inserter(source, failed, call, [&](graph::shared::AnyGraph& g, graph::RowStop stop) {
        return graph::insert_vertex_rows(g, rows, stop, call.nested);
    });
}

std::size_t insert_link_rows(const source::ScriptGraphTraversalSource& source, std::span<const graph::LinkRow> rows,
                             BoxedTraverserError& failed, const RowsCall& call) {
    return through_inserter(source, failed, call, [&](graph::shared::AnyGraph& g, graph::RowStop stop) {
        return graph::insert_link_rows(g, rows, stop, call.nested);
    });
}

std::size_t write_vertex_rows(const source::ScriptGraphTraversalSource& source, std::span<const graph::WriteRow> rows,
                              BoxedTraverserError& failed, const RowsCall& call) {
    return through_inserter(source, failed, call, [&](graph::shared::AnyGraph& g, graph::RowStop stop) {
        return graph::write_vertex_rows(g, rows, stop, call.nested);
    });
}

}  // namespace marrowvine::script::terminal
