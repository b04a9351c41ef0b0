/*
 * Keeps or drops a traverser by its element's label, id or property key. For has_label and has_id,
 * process() asks the store first when the context has one, comparing label numbers or 4-byte id
 * keys, and otherwise reads the element through the reader and compares text. Both routes must
 * give the same answer, so a change to one needs the matching change in the other. A stale vertex
 * or edge handle gives false, while a value of an unsupported kind gives a cast error. The
 * constructor at the end reuses the numbers found for has_label to fill a byte table for
 * navigation.
 */
#include "traversal/step/filter/labels_ids_keys.hpp"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "graph/traversal_graph.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::step::filter {
namespace {

// A linear pass that stops at the first match. An empty list contains nothing, and a duplicate
// item changes no result.
bool contains(const LabelList& list, std::string_view text) {
    for (const auto& item : list) {
        if (item == text) return true;
    }
    return false;
}

// "name(...)": the list, "[]" for a present empty list where that differs from none.
void write_list(std::string& out, std::string_view name, const std::optional<LabelList>& list, bool mark_empty) {
    out += name;
    out += '(';
    // Only has_label asks for the mark, because has_label() and has_label([]) give different
    // results. For has_id and has_key a missing list and an empty one both keep nothing.
    if (list && list->empty() && mark_empty) out += "[]";
    if (list) out += quoted_list(*list);
    out += ')';
}

}  // namespace

TResult<std::optional<std::string_view>> element_id(const value::GraphReader& g, const TraverserValue& v) {
    if (const auto* x = v.as<value::tv::Vertex>()) {
        const auto slot = g.vertex(x->handle);
        if (!slot) return std::nullopt;
        if (!slot->id) return fail(TraverserError::Graph{error::GraphError::InvalidElementState{"vertex has no id"}});
        return slot->id;
    }
    if (const auto* e = v.as<value::tv::Edge>()) {
        const auto slot = g.edge(e->handle);
        if (!slot) return std::nullopt;
        if (!slot->id) return fail(TraverserError::Graph{error::GraphError::InvalidElementState{"edge has no id"}});
        return slot->id;
    }
    // Reached by properties, maps and other values that are neither vertex nor edge, so has_id()
    // on them is an error and not a plain false.
    return fail(TraverserError::cast_exception({"vertex", "edge"}, v));
}

// Without a list each label counts as listed. Callers must therefore rule out an element that has
// no label before asking.
bool StepHasLabel::listed(std::string_view label) const { return !labels_ || contains(*labels_, label); }

// process() can ignore the result, because listed_number() falls back to the label's text for a
// number that the found set does not decide.
bool StepHasLabel::found_labels(const graph::TraversalGraph& g, navigation::FoundLabels& out) const {
    return labels_ && kept_labels_.get(g.label_table(), *labels_, out);
}

bool StepHasLabel::listed_number(const graph::TraversalGraph& g, std::uint32_t n,
                                 const navigation::FoundLabels& found) const {
    // Must come before the text comparison, which dereferences labels_.
    if (!labels_) return true;
    // A number the kept ones do not decide belongs to a label added since they were found.
    return found.decides(n) ? found.listed(n) : contains(*labels_, g.label_text(n));
}

void StepHasLabel::fmt(std::string& out) const { write_list(out, "has_label", labels_, true); }

TResult<bool> StepHasLabel::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    const TraverserValue& v = t.value;
    if (const auto* x = v.as<value::tv::Vertex>()) {
        if (const graph::TraversalGraph* store = ctx.graph.store()) {
            // The label byte answers for a vertex of one label, and for its liveness beside the
            // generation: only a vertex of several labels reads the slot.
            if (!store->is_live_by_tag(x->handle)) return false;
            navigation::FoundLabels found;
            if (labels_) found_labels(*store, found);
            return store->any_vertex_label(x->handle.index,
                                           [&](std::uint32_t n) { return listed_number(*store, n, found); });
        }
        const auto slot = g.vertex(x->handle);
        // The label count is tested before the list, so that has_label() without a list still
        // drops a vertex that has no label.
        if (!slot || slot->label_count == 0) return false;
        if (!labels_) return true;
        // Listed labels in list order against the vertex's labels in stored order.
        for (const auto& want : *labels_) {
            // One shared label is enough. With the list {a, b} and a vertex labelled {b, c}, a is
            // compared with b and c, then b matches b and the vertex passes.
            for (std::size_t i = 0; i < slot->label_count; ++i) {
                if (g.vertex_label(x->handle, i) == want) return true;
            }
        }
        return false;
    }
    if (const auto* e = v.as<value::tv::Edge>()) {
        if (const graph::TraversalGraph* store = ctx.graph.store()) {
            // The store's label byte answers for the edge, which lies anywhere in its slots.
            if (!store->is_live(e->handle)) return false;
            const std::uint32_t number = store->edge_label_number_at(e->handle.index);
            // Without this test has_label() would keep an unlabelled edge, since listed_number()
            // returns true for any number when there is no list.
            if (number == graph::kNoLabel) return false;
            navigation::FoundLabels found;
            if (labels_) found_labels(*store, found);
            return listed_number(*store, number, found);
        }
        const auto slot = g.edge(e->handle);
        return slot && slot->label && listed(*slot->label);
    }
    // A property is tested by its key as if that were its label. A vertex property with lazy_value
    // set does not match here and ends in the cast error below.
    if (const auto* p = v.as<value::tv::VertexProperty>(); p && !p->lazy_value) return listed(p->key.view());
    if (const auto* p = v.as<value::tv::PathProperty>()) return listed(p->payload->key.view());
    return fail(TraverserError::cast_exception({"vertex", "edge", "vertex property"}, v));
}

// ids_ keeps the order it was given in, which fmt() prints. The sorted copies beside it serve
// process() alone and stay empty without a list.
StepHasId::StepHasId(std::optional<LabelList> ids) : ids_(std::move(ids)) {
    if (!ids_) return;
    constexpr std::size_t kSearchFrom = 16;
    // For 16 ids a binary search takes about five comparisons where a pass may take 16. An empty
    // sorted_ids_ tells process() that the list is short.
    if (ids_->size() >= kSearchFrom) {
        sorted_ids_ = *ids_;
        std::sort(sorted_ids_.begin(), sorted_ids_.end());
    }
    for (const std::string& id : *ids_) {
        // The key the store gives a vertex of this id; equal keys below kIdKeyWide are equal ids.
        const std::uint32_t key = graph::vertex_id_key_of(graph::numbered_id(id));
        // An id whose key is not below kIdKeyWide is left out here and can be matched by its text
        // only.
        if (key < graph::kIdKeyWide) id_numbers_.push_back(key);
    }
    // process() runs a binary search on these keys, which needs them in order. Duplicates do no
    // harm.
    std::sort(id_numbers_.begin(), id_numbers_.end());
}

void StepHasId::fmt(std::string& out) const { write_list(out, "has_id", ids_, false); }

TResult<bool> StepHasId::process(TraverserContext& ctx, const Traverser& t) const {
    // Without ids_ a vertex goes on to element_id(), so a live one that has no id still gives an
    // error.
    if (const auto* x = t.value.as<value::tv::Vertex>(); x && ids_) {
        if (const graph::TraversalGraph* store = ctx.graph.store()) {
            // A numbered id is its key's one decimal text: the 4-byte key answers, not the slot.
            const std::uint32_t key = store->slots().vertex_id_key(x->handle.index);
            // A key in this range settles the answer both ways: the constructor stored the key of
            // each listed id that has one, so a key that is not found means the id is not listed.
            // The key was read by index alone, so liveness must be checked as well.
            if (key < graph::kIdKeyWide) {
                return store->is_live_by_key(x->handle) &&
                       std::binary_search(id_numbers_.begin(), id_numbers_.end(), key);
            }
        }
    }
    auto id = element_id(ctx.reader(), t.value);
    if (!id) return std::unexpected(std::move(id.error()));
    // Errors from element_id() come before this test, so has_id() without a list reports a wrong
    // kind of value too. An empty result means a stale handle.
    if (!*id || !ids_) return false;
    if (!sorted_ids_.empty()) return std::binary_search(sorted_ids_.begin(), sorted_ids_.end(), **id, std::less<>{});
    return contains(*ids_, **id);
}

// Unlike has_label, a missing list matches nothing.
bool StepHasKey::listed(std::string_view key) const { return keys_ && contains(*keys_, key); }

void StepHasKey::fmt(std::string& out) const { write_list(out, "has_key", keys_, false); }

TResult<bool> StepHasKey::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    const TraverserValue& v = t.value;
    switch (v.kind()) {
        case value::TvKind::VertexProperty: return listed(v.as<value::tv::VertexProperty>()->key.view());
        case value::TvKind::EdgeProperty: return listed(v.as<value::tv::EdgeProperty>()->key.view());
        case value::TvKind::PathProperty: return listed(v.as<value::tv::PathProperty>()->payload->key.view());
        case value::TvKind::Vertex: {
            const auto slot = g.vertex(v.as<value::tv::Vertex>()->handle);
            if (!slot || !keys_) return false;
            // Looks up each listed key in the element's properties, so the cost follows the length
            // of the list and not the number of properties.
            for (const auto& k : *keys_) {
                if (slot->properties->contains(k)) return true;
            }
            return false;
        }
        case value::TvKind::Edge: {
            const auto slot = g.edge(v.as<value::tv::Edge>()->handle);
            if (!slot || !slot->properties || !keys_) return false;
            for (const auto& k : *keys_) {
                if (slot->properties->contains(k)) return true;
            }
            return false;
        }
        case value::TvKind::Record: {
            const auto& r = *v.as<value::tv::Record>();
            if (!r.keys) return false;
            for (const auto& name : *r.keys) {
                if (listed(name.view())) return true;
            }
            return false;
        }
        case value::TvKind::Object: {
            // Every key that names a property counts, as has(key) and has_key(P) read a map.
            for (const auto& entry : *v.as<value::tv::Object>()->map) {
                const TraverserValue& k = entry.key;
                std::optional<std::string_view> text;
                // A key of another kind, such as a number, leaves the text empty and is skipped.
                // In a map with the keys 1 and "name", has_key("name") passes over 1 and matches
                // the second.
                if (const auto* c = k.as<value::tv::Computed>(); c && c->value.is_string()) text = c->value.str().view();
                if (const auto* p = k.as<value::tv::VertexProperty>()) text = p->key.view();
                if (const auto* p = k.as<value::tv::EdgeProperty>()) text = p->key.view();
                if (text && listed(*text)) return true;
            }
            return false;
        }
        default:
            return fail(TraverserError::cast_exception({"vertex", "vertexProperty", "edge", "edgeProperty", "object"}, v));
    }
}

}  // namespace marrowvine::traversal::step::filter

namespace marrowvine::traversal::step::navigation {

// The delegated constructor gets the dereferenced label_test(), so the filter passed in must have
// one.
VertexLabelTest::VertexLabelTest(const graph::TraversalGraph& g, const GraphStepFilter& f)
    : VertexLabelTest(g, *f.label_test()) {
    // The exact type test is what makes the static_cast below valid. Any other filter keeps the
    // table as the delegated constructor left it.
    if (!labels_ || typeid(f) != typeid(filter::StepHasLabel)) return;
    if (!static_cast<const filter::StepHasLabel&>(f).found_labels(g, found_)) return;
    // A byte below kByteReadTag is the vertex's one label number.
    const std::uint32_t decided = std::min<std::uint32_t>(found_.size, graph::kByteReadTag);
    // Fill first, then mark the listed numbers. With found_.size 5, below kByteReadTag, and the
    // listed numbers 1 and 3, bytes 0, 2 and 4 fail, 1 and 3 pass, and bytes from 5 up keep their
    // earlier value.
    std::memset(by_byte_, kFails, decided);
    for (std::uint32_t i = 0; i < found_.count; ++i) {
        if (found_.numbers[i] < decided) by_byte_[found_.numbers[i]] = kPasses;
    }
}

}  // namespace marrowvine::traversal::step::navigation
