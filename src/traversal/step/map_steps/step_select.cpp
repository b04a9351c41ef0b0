/*
 * Looks up names for a traverser and replaces its value with what they give: a single key gives
 * the value itself, several keys give a record. Both forms of select share one lookup order for
 * names (the current map or record, then side effects, then path labels) and pass the hit through
 * project() for its by(). For keys, process_filter() runs process_in_place(), which reaches
 * read_key() directly or by way of read_keys(). An empty result means the traverser is dropped,
 * and process() turns that into an error. Path analysis must run before processing, as it sets the
 * by_needs_path_ flag handed to project().
 */
#include "traversal/step/map_steps/step_select.hpp"

#include <algorithm>
#include <new>

#include "traversal/physical/column_keys.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::map_steps {
namespace {

namespace tv = value::tv;
using value::ElementProperty;

constexpr std::string_view kDropReason = "select() dropped a traverser without a by() modulator";

// Copies of a value's items when the earliest match of Pop.mixed is a list.
std::optional<std::vector<TraverserValue>> list_items(const value::GraphReader& g, const TraverserValue& v) {
    // `p` stays null for kinds with no stored value to look into. That case and a value that is
    // not a list both end in nullopt, which tells scope_value() to add the match as a single item.
    const ElementProperty* p = nullptr;
    if (const auto* c = v.as<tv::Computed>()) {
        p = &c->value;
    } else if (const auto* a = v.as<tv::Array>()) {
        return a->items;
    } else if ((v.as<tv::VertexProperty>() && v.as<tv::VertexProperty>()->lazy_value) ||
               (v.as<tv::EdgeProperty>() && v.as<tv::EdgeProperty>()->lazy_value)) {
        p = step::support::local_scope::stored_value(g, v);
    }
    if (!p || !p->is_array()) return std::nullopt;
    std::vector<TraverserValue> out;
    out.reserve(p->items().size());
    for (const auto& item : p->items()) out.push_back(TraverserValue::from(item));
    return out;
}

// The kind word a by(key) that finds nothing fails with, none where it is no value.
std::optional<std::string_view> missing_key_kind(const TraverserValue& v) {
    // A word makes project() fail, while nullopt makes it yield nothing. So by("name") on the
    // number 7 is an error, but on a map without "name" it is only a miss.
    switch (v.kind()) {
        case value::TvKind::Computed: {
            const auto& p = v.as<tv::Computed>()->value;
            if (p.is_array()) return "list";
            if (p.is_map_like() || p.is_value_map()) return std::nullopt;
            return "scalar value";
        }
        case value::TvKind::PathProperty: return "path property";
        case value::TvKind::Path: return "path object";
        case value::TvKind::Entry: return "map entry";
        case value::TvKind::Array: return "list";
        case value::TvKind::Schema: return "schema";
        case value::TvKind::Graph: return "graph";
        default: return std::nullopt;
    }
}

std::string by_text(const std::optional<std::vector<By>>& bys) {
    std::string out;
    if (!bys) return out;
    for (const auto& by : *bys) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
    return out;
}

// The union of what the by() traversals need of their input's path.
PathRequirement by_needs(std::optional<std::vector<By>>& bys, PathAnalysis& analysis) {
    // Starts from none and widens, so a by() without a child traversal adds nothing.
    PathRequirement need = PathRequirement::none();
    if (!bys) return need;
    for (auto& by : *bys) {
        if (AnonymousTraversal* child = step::support::by_traversal(by)) {
            need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
        }
    }
    return need;
}

// Stores the by() even when it is refused: the count and the reason stay in `check`, and the error
// comes out when a traverser is processed, not here.
void push_by(std::optional<std::vector<By>>& bys, step::support::ByModulatorCheck& check, By by) {
    ++check.by_count;
    if (const char* reason = projection_refusal(by)) check.reject(reason);
    if (!bys) bys.emplace();
    bys->push_back(std::move(by));
}

}  // namespace

std::string display_option_vec_string(const std::optional<std::vector<std::string>>& keys) {
    if (!keys || keys->empty()) return {};
    return value::literal::script_strings(*keys);
}

// ---- The lookup ----

value::Fetched StepSelect::scope_value(const TraverserContext& ctx, PathRef path, const TraverserValue& current,
                                       std::string_view key, Pop pop) {
    // A name missing from the current map or record is not final; the search goes on to side
    // effects and then to labels.
    if (const auto* o = current.as<tv::Object>()) {
        if (const TraverserValue* hit = o->map->get(TraverserValue::computed_string(key))) return hit->clone();
    } else if (const auto* r = current.as<tv::Record>()) {
        if (r->keys) {
            const auto& names = *r->keys;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i].view() != key) continue;
                // A name that has no value at its index counts as a miss and leaves the loop for
                // the next source.
                if (i < r->values.size()) return r->values[i].clone();
                break;
            }
        }
    }
    // A side effect hides path labels of the same name, whatever `pop` is. A failed read of it is
    // an error, not a miss.
    if (!ctx.side_effects.empty()) {
        if (auto it = ctx.side_effects.find(key); it != ctx.side_effects.end()) {
            auto v = it->second.read(ctx.graph);
            if (!v) return std::unexpected(std::move(v.error()));
            return std::optional<TraverserValue>(std::move(*v));
        }
    }
    if (path.is_none()) return std::optional<TraverserValue>();
    const auto& arena = ctx.paths;
    const auto carries = [key](const value::PathNode& n) {
        if (!n.labels) return false;
        return std::any_of(n.labels->begin(), n.labels->end(), [key](const auto& l) { return l.view() == key; });
    };
    if (pop == Pop::last) {
        if (const TraverserValue* hit = last_labelled(ctx, path, key)) return std::optional<TraverserValue>(hit->clone());
        return std::optional<TraverserValue>();
    }
    std::vector<const TraverserValue*> matches;  // latest first
    matches.reserve(4);
    for (PathRef ref = path; !ref.is_none();) {
        const value::PathNode* n = arena.node_if(ref);
        if (!n) break;
        if (carries(*n)) matches.push_back(&n->value);
        ref = n->parent;
    }
    if (matches.empty()) return std::optional<TraverserValue>();
    // The walk went from the newest node to the root, so the earliest match is at the back. The
    // reverse below puts the matches in root-first order, which the list result and the use of
    // front() for the earliest match depend on.
    if (pop == Pop::first) return std::optional<TraverserValue>(matches.back()->clone());
    std::reverse(matches.begin(), matches.end());
    // A single match stays bare under Pop.mixed; the kinds handled below it wrap even one match in
    // a list.
    if (pop == Pop::mixed && matches.size() == 1) return std::optional<TraverserValue>(matches.front()->clone());
    std::vector<TraverserValue> items;
    std::size_t from = 0;
    // Pop.mixed opens out the earliest match alone: labelled values [1, 2] and then 3 give [1, 2,
    // 3], where the other kind that gets here gives [[1, 2], 3]. A later list stays whole, so 1
    // and then [2, 3] give [1, [2, 3]].
    if (pop == Pop::mixed) {
        if (auto earliest = list_items(ctx.reader(), *matches.front())) {
            items = std::move(*earliest);
            from = 1;
        }
    }
    items.reserve(items.size() + matches.size() - from);
    for (std::size_t i = from; i < matches.size(); ++i) items.push_back(matches[i]->clone());
    return std::optional<TraverserValue>(TraverserValue::array(std::move(items)));
}

// Returns a value only where a property's stored value should stand in for it; on nullopt the
// callers go on with the value they had.
std::optional<TraverserValue> StepSelect::resolve_lazy(const value::GraphReader& g, const TraverserValue& v) {
    if (v.kind() != value::TvKind::VertexProperty && v.kind() != value::TvKind::EdgeProperty) return std::nullopt;
    const ElementProperty* stored = step::support::local_scope::stored_value(g, v);
    if (!stored) return std::nullopt;
    return TraverserValue::from(stored->to_logical());
}

namespace {

bool is_element(const TraverserValue& v) {
    return v.kind() == value::TvKind::Vertex || v.kind() == value::TvKind::Edge;
}

}  // namespace

// Has three outcomes: a value, nothing, or an error. `key_id` belongs to a property by() and is
// used only when the value is a vertex or an edge.
value::Fetched StepSelect::project(TraverserContext& ctx, TraverserValue value, const By* by, bool by_needs_path,
                                  value::KeyId key_id) {
    if (!by) return std::optional<TraverserValue>(std::move(value));
    const auto* key = by->as<By::Property>();
    value::Fetched fetched;
    if (key && is_element(value)) {
        // An element's key reads its map in place and builds the one result.
        if (const ElementProperty* stored = support::element_key(ctx, value, key->key, key_id)) {
            return value::Fetched(std::in_place, TraverserValue::from(stored->to_logical()));
        }
    } else if (key) {
        // A property key reads the value directly; no temporary traverser is needed.
        auto p = TraverserValue::fetch_property(ctx.reader(), value, key->key);
        if (!p) return std::unexpected(std::move(p.error()));
        if (*p) return std::optional<TraverserValue>(TraverserValue::from(std::move(**p)));
    } else {
        fetched = step::support::project_object(*by, by_needs_path, ctx, value);
    }
    // Errors and found values leave here, so past these two lines the projection has found
    // nothing. A vertex or edge without the key gets no word from missing_key_kind() and yields
    // nothing instead of failing.
    if (!fetched) return fetched;
    if (*fetched) return fetched;
    if (key) {
        if (auto word = missing_key_kind(value)) {
            return std::unexpected(boxed(
                TraverserError::ValueError{error::ValueError::PropertyNotFound{key->key, *word}}));
        }
    }
    return fetched;
}

// ---- select by keys ----

StepSelect::StepSelect(std::optional<std::vector<std::string>> keys, Pop pop) : keys_(std::move(keys)), pop_(pop) {
    // A lone key gives a bare value, not a record, so key_slots_ and distinct_keys_ stay unset for
    // it.
    if (!keys_ || keys_->size() < 2) return;
    std::vector<value::SmallString> distinct;
    std::vector<std::uint64_t> slots;
    slots.reserve(keys_->size());
    for (const auto& key : *keys_) {
        std::size_t d = 0;
        while (d < distinct.size() && distinct[d].view() != key) ++d;
        if (d == distinct.size()) distinct.emplace_back(key);
        // Keys a, b, a give the names [a, b] and the slots [0, 1, 0], so the record has one field
        // per name.
        slots.push_back(d);
    }
    key_slots_ = std::move(slots);
    // Built once and held by shared pointer, so each record can refer to the same names; const
    // because a change would reach all of them.
    distinct_keys_ = std::make_shared<const std::vector<value::SmallString>>(std::move(distinct));
}

void StepSelect::fmt(std::string& out) const {
    const std::string keys = display_option_vec_string(keys_);
    if (pop_ == Pop::last) {
        out += "select(";
    } else {
        out += "select(Pop.";
        out += value::pop::display(pop_);
        if (keys_ && !keys_->empty()) out += ", ";
    }
    out += keys;
    out += ')';
    out += by_text(by_modulators_);
}

bool StepSelect::push_modulator_by(By by, std::string_view) {
    const auto* key = by.as<By::Property>();
    // Filled in step with by_modulators_, with a no-id entry for other kinds of by(), because
    // read_key() uses one index for both lists. It has to come before push_by(), which moves from
    // `by`, the object `key` points into.
    by_key_ids_.push_back(key ? value::key_table::find(key->key) : value::kNoKeyId);
    push_by(by_modulators_, by_check_, std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepSelect::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (!by_modulators_) return out;
    for (auto& by : *by_modulators_) {
        if (AnonymousTraversal* child = step::support::by_traversal(by)) out.push_back(child);
    }
    return out;
}

PathRequirement StepSelect::path_requirement() const {
    if (!keys_ || keys_->empty()) return PathRequirement::none();
    // Pop.last asks for the keys' labels alone. The other kinds reach back to earlier matches or
    // collect them, so they ask for the full path.
    if (pop_ != Pop::last) return PathRequirement::full();
    return PathRequirement::with_labels(SmallLabelSet::make(*keys_));
}

PathRequirement StepSelect::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    // The by()s run on the selected value, not on the incoming traverser, so their need is kept as
    // a flag for project() and is not returned.
    if (by_modulators_) by_needs_path_ = !by_needs(by_modulators_, analysis).is_none();
    return PathRequirement::none();
}

std::optional<LabelList> StepSelect::required_labels() const {
    if (!keys_) return std::nullopt;
    return *keys_;
}

TResult<std::optional<Traverser>> StepSelect::process_filter(TraverserContext& ctx, Traverser t) const {
    // `t` is this method's own traverser, so it can be changed in place and then moved on to the
    // caller.
    auto kept = process_in_place(ctx, t);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!*kept) return std::optional<Traverser>();
    return std::optional<Traverser>(std::move(t));
}

// Starts at the newest node, so the first match is the last occurrence. The result points into the
// path node itself and is null when no node carries the label; callers clone or project it and
// leave the path as it is.
const TraverserValue* StepSelect::last_labelled(const TraverserContext& ctx, PathRef path, std::string_view key) {
    for (PathRef ref = path; !ref.is_none();) {
        const value::PathNode* n = ctx.paths.node_if(ref);
        if (!n) break;
        if (n->labels && std::any_of(n->labels->begin(), n->labels->end(),
                                     [key](const auto& l) { return l.view() == key; })) {
            return &n->value;
        }
        ref = n->parent;
    }
    return nullptr;
}

TResult<bool> StepSelect::read_key(TraverserContext& ctx, PathRef path, const TraverserValue& current,
                                   const std::string& key, std::size_t j, TraverserValue& into,
                                   support::HeldKey* held_out) const {
    // One by() per key in turn; a lone key takes the last by().
    const std::size_t n = by_modulators_ ? by_modulators_->size() : 0;
    // Three keys with two by()s take the indexes 0, 1, 0. The index follows the key's position in
    // the select, not its record slot, so a repeated key can get a different by() each time.
    const std::size_t b = n == 0 ? 0 : keys_->size() == 1 ? n - 1 : j % n;
    const By* by = n ? &(*by_modulators_)[b] : nullptr;
    const value::KeyId key_id = n ? by_key_ids_[b] : value::kNoKeyId;
    // Turns the outcomes of project() into those of this method: an error, false for nothing, or
    // true with `into` filled. On false `into` is left as it was.
    const auto taken = [&into](value::Fetched fetched) -> TResult<bool> {
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        if (!*fetched) return false;
        into = std::move(**fetched);
        return true;
    };
    // The last occurrence of a label, where no map (the current value is none) and no side effect
    // of the same name comes first: the labelled value is read where the path keeps it, and only
    // what the by() makes of it (or one copy) is built, in its place.
    const bool holds_keys = current.kind() == value::TvKind::Object || current.kind() == value::TvKind::Record;
    // These tests must keep to the order of scope_value(): without either one, a label could win
    // over a map entry or a side effect of the same name.
    if (pop_ == Pop::last && !holds_keys &&
        (ctx.side_effects.empty() || ctx.side_effects.find(key) == ctx.side_effects.end())) {
        const TraverserValue* found = last_labelled(ctx, path, key);
        if (!found) return false;
        const auto* by_key = by ? by->as<By::Property>() : nullptr;
        if (by_key && is_element(*found)) {
            if (const auto* vertex = found->as<tv::Vertex>(); vertex && ctx.column_keys) {
                // The vertex's key from its column where that holds the value; else its map below.
                // Read into its place where the caller takes it (no copy, whose wide loads would
                // wait on the read's stores).
                support::HeldKey local;
                support::HeldKey& held = held_out ? *held_out : local;
                ::new (&held) support::HeldKey(ctx.column_keys->read_held(*vertex, by_key->key));
                // `into` is left as it was here, so a caller that passes `held_out` must look
                // there before it uses the slot.
                if (held_out && physical::ColumnKeys::plain(held)) return true;
                // The kind is saved before it is cleared, since the switch still needs it.
                const support::HeldKey::Kind kind = held.kind;
                held.kind = support::HeldKey::kMissing;  // the value below is the slot's
                switch (kind) {
                    case support::HeldKey::kInteger:
                        into = TraverserValue::computed(ElementProperty::integer(held.integer));
                        return true;
                    case support::HeldKey::kFloat:
                        into = TraverserValue::computed(ElementProperty::floating(held.floating));
                        return true;
                    case support::HeldKey::kText: support::set_stored(into, *held.stored); return true;
                    default: break;
                }
            }
            // Edges come here directly, and vertices when no column gave the value. A missing key
            // returns false, the same outcome project() has for an element.
            const ElementProperty* stored = support::element_key(ctx, *found, by_key->key, key_id);
            if (!stored) return false;
            support::set_stored(into, *stored);
            return true;
        }
        if (!by) {
            into = found->clone();
            return true;
        }
        return taken(project(ctx, found->clone(), by, by_needs_path_, key_id));
    }
    // The general route, for the other kinds of Pop, for a current map or record, and for a side
    // effect of this name. Here `found` owns its value, so it can be moved into project().
    auto found = scope_value(ctx, path, current, key, pop_);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return false;
    return taken(project(ctx, std::move(**found), by, by_needs_path_, key_id));
}

// Returns false to drop the traverser. After false or an error `t` may already have lost part of
// its value to a move, so the caller must not go on using it.
TResult<bool> StepSelect::process_in_place(TraverserContext& ctx, Traverser& t) const {
    if (auto e = by_check_.check("select")) return std::unexpected(std::move(*e));
    if (!keys_ || keys_->empty()) {
        return std::unexpected(
            boxed(TraverserError::ValueError{error::ValueError::PropertyNotFound{"label", "select"}}));
    }
    if (keys_->size() == 1) {
        // A lone key the traverser's own record holds is moved out of it rather than copied: the
        // record is dropped for what the key gives.
        if (auto* r = t.value.as<tv::Record>(); r && r->keys) {
            const auto& names = *r->keys;
            const std::string& key = keys_->front();
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i].view() != key) continue;
                // A name without a value leaves the loop, and the general lookup below then tries
                // side effects and labels.
                if (i >= r->values.size()) break;
                // Moved into a local first, because assigning t.value below destroys the record
                // that `r`, `names` and this element belong to.
                TraverserValue found = std::move(r->values[i]);
                const std::size_t n = by_modulators_ ? by_modulators_->size() : 0;
                auto projected = project(ctx, std::move(found), n ? &by_modulators_->back() : nullptr, by_needs_path_,
                                         n ? by_key_ids_.back() : value::kNoKeyId);
                if (!projected) return std::unexpected(std::move(projected.error()));
                if (!*projected) return false;
                t.value = std::move(**projected);
                return true;
            }
        }
    }
    if (keys_->size() == 1) {
        // `resolved` has to outlive read_key(), as `current` may refer to it.
        std::optional<TraverserValue> resolved = resolve_lazy(ctx.reader(), t.value);
        const TraverserValue& current = resolved ? *resolved : t.value;
        // The value read for a lone key takes the traverser's place (nothing reads `current`
        // once the key's value is found).
        return read_key(ctx, t.path, current, keys_->front(), 0, t.value);
    }
    std::vector<TraverserValue> slots;
    auto kept = read_keys(ctx, t, slots);
    if (!kept || !*kept) return kept;
    // Assigned only after all the reads, because `current` in read_keys() may be t.value itself,
    // and each later key still has to be looked up in the old value.
    t.value = TraverserValue::record(distinct_keys_, std::move(slots));
    return true;
}

// Needs at least two keys, since the constructor sets key_slots_ and distinct_keys_ only then. The
// first key that yields nothing or fails ends the loop, so `slots` may be partly filled and is of
// use only when the result is true.
TResult<bool> StepSelect::read_keys(TraverserContext& ctx, const Traverser& t, std::vector<TraverserValue>& slots,
                                    std::vector<support::HeldKey>* held) const {
    std::optional<TraverserValue> resolved = resolve_lazy(ctx.reader(), t.value);
    const TraverserValue& current = resolved ? *resolved : t.value;
    slots.resize(distinct_keys_->size());
    if (held) held->resize(distinct_keys_->size());
    for (std::size_t j = 0; j < keys_->size(); ++j) {
        // Keys a, b, a with three by()s read slot 0 with the first, slot 1 with the second, then
        // slot 0 again with the third, whose result stays.
        const std::size_t slot = (*key_slots_)[j];
        support::HeldKey* held_slot = nullptr;
        if (held) {
            // A key read again into its slot takes its last read, whichever way that goes.
            held_slot = &(*held)[slot];
            *held_slot = support::HeldKey{};
        }
        auto kept = read_key(ctx, t.path, current, (*keys_)[j], j, slots[slot], held_slot);
        if (!kept || !*kept) return kept;
    }
    return true;
}

TResult<TraverserValue> StepSelect::process(TraverserContext& ctx, const Traverser& t) const {
    // process_filter() gets its own copy, so `t` is unchanged. This method has to return a value,
    // so a drop can only be reported as an error.
    auto r = process_filter(ctx, t);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::unexpected(boxed(TraverserError::QueryExecution{text(), std::string(kDropReason)}));
    return std::move((*r)->value);
}

GraphStep select_step(SelectArg arg, Pop pop) {
    // A column argument gets a step of its own, and `pop` plays no part there; it matters only for
    // keys.
    if (const auto* column = std::get_if<Column>(&arg)) {
        return GraphStep::make<StepSelectColumn>("select", *column);
    }
    auto keys = std::get<value::ArgStrings>(arg).to_list();
    return GraphStep::make<StepSelect>("select", std::move(keys), pop);
}

// ---- select by traversal ----

void StepSelectTraversal::fmt(std::string& out) const {
    if (pop_ == Pop::last) {
        out += "select(";
    } else {
        out += "select(Pop.";
        out += value::pop::display(pop_);
        out += ", ";
    }
    key_traversal_.fmt(out);
    out += ')';
    out += by_text(by_modulators_);
}

bool StepSelectTraversal::push_modulator_by(By by, std::string_view) {
    push_by(by_modulators_, by_check_, std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepSelectTraversal::child_traversals_mut() {
    // The key traversal comes first and is listed even when there is no by().
    std::vector<AnonymousTraversal*> out{&key_traversal_};
    if (!by_modulators_) return out;
    for (auto& by : *by_modulators_) {
        if (AnonymousTraversal* child = step::support::by_traversal(by)) out.push_back(child);
    }
    return out;
}

PathRequirement StepSelectTraversal::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    // The key traversal runs on the incoming traverser, so its need is returned to the caller; the
    // need of the by()s ends in the flag.
    PathRequirement need = key_traversal_.analyze_paths(analysis, PathRequirement::none());
    if (by_modulators_) by_needs_path_ = !by_needs(by_modulators_, analysis).is_none();
    return need;
}

TResult<std::optional<Traverser>> StepSelectTraversal::process_filter(TraverserContext& ctx, Traverser t) const {
    if (auto e = by_check_.check("select")) return std::unexpected(std::move(*e));
    // Only the first result of the key traversal counts, and having none drops the traverser.
    auto first = key_traversal_.first(ctx, t);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return std::optional<Traverser>();
    TraverserValue key = std::move((*first)->value);
    if (auto r = StepSelect::resolve_lazy(ctx.reader(), key)) key = std::move(*r);
    std::optional<TraverserValue> resolved = StepSelect::resolve_lazy(ctx.reader(), t.value);
    const TraverserValue& current = resolved ? *resolved : t.value;
    std::optional<TraverserValue> selected;
    const auto* computed = key.as<tv::Computed>();
    // Side effects and labels are looked up by text, so only a string key searches all the
    // sources. Another key, such as the number 1, can match just an entry of a current map, and
    // `pop` has no effect on it.
    if (computed && computed->value.is_string()) {
        auto found = StepSelect::scope_value(ctx, t.path, current, computed->value.str().view(), pop_);
        if (!found) return std::unexpected(std::move(found.error()));
        selected = std::move(*found);
    } else if (const auto* o = current.as<tv::Object>()) {
        if (const TraverserValue* hit = o->map->get(key)) selected = hit->clone();
    }
    if (!selected) return std::optional<Traverser>();
    // There is one selected value, so one by() applies: the last, as for a lone key in StepSelect.
    const By* by = by_modulators_ && !by_modulators_->empty() ? &by_modulators_->back() : nullptr;
    auto projected = StepSelect::project(ctx, std::move(*selected), by, by_needs_path_);
    if (!projected) return std::unexpected(std::move(projected.error()));
    if (!*projected) return std::optional<Traverser>();
    // Only the value is new; path, bulk and sack carry over from the incoming traverser.
    return std::optional<Traverser>(Traverser(std::move(**projected), t.path, t.bulk, t.sack));
}

TResult<TraverserValue> StepSelectTraversal::process(TraverserContext& ctx, const Traverser& t) const {
    auto r = process_filter(ctx, t);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) {
        return std::unexpected(boxed(TraverserError::QueryExecution{
            text(), "select() dropped a traverser in a context that cannot filter"}));
    }
    return std::move((*r)->value);
}

}  // namespace marrowvine::traversal::map_steps
