/*
 * Turns graph elements into records, in two steps that differ in how they wrap values and in which
 * inputs they take. For value_map(), process() reads the id, label and property map from the
 * store, collect() lays them out as parallel key and value lists with the tokens first, and
 * build() runs the by() child over the rest. element_map() does the same without a child and can
 * also narrow a record or object. Both prepare a key list ahead and share it among the records
 * whose keys match it exactly.
 */
#include "traversal/step/map_steps/step_value_map.hpp"

#include <fmt/format.h>

#include "traversal/physical/first_item.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::map_steps {
namespace {

namespace tv = value::tv;
using value::ElementProperty;
using value::WithOptions;

// A property's value as value_map() shows it: a one-element list.
TraverserValue value_list(ElementProperty p) {
    // push_back moves the value in, where a braced initializer list would copy it.
    std::vector<TraverserValue> one;
    one.push_back(TraverserValue::from(std::move(p)));
    return TraverserValue::array(std::move(one));
}

// Order counts as well as content: a shared list of id, label, age, name does not match an element
// whose store order gives name before age. A null shared list matches nothing.
bool same_keys(const SharedKeys& shared, const std::vector<value::SmallString>& keys) {
    if (!shared || shared->size() != keys.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if ((*shared)[i].view() != keys[i].view()) return false;
    }
    return true;
}

// Gives back the shared list when the contents are equal, so that many records hold one
// allocation. On a mismatch the element's own keys are moved into a new list.
SharedKeys keys_for(const SharedKeys& shared, std::vector<value::SmallString> keys) {
    if (same_keys(shared, keys)) return shared;
    return std::make_shared<const std::vector<value::SmallString>>(std::move(keys));
}

// A linear search by exact text. An empty list matches no key, which differs from an absent list:
// callers read that as no filter at all.
bool named(const std::vector<std::string>& names, std::string_view key) {
    for (const auto& n : names) {
        if (n == key) return true;
    }
    return false;
}

}  // namespace

// ---- value_map ----

StepValueMap::StepValueMap(std::optional<std::vector<std::string>> keys, std::optional<support::PathKeys> path_keys,
                           std::uint8_t tokens)
    : keys_(std::move(keys)), path_keys_(std::move(path_keys)), tokens_(tokens) {
    // Reads keys_, path_keys_ and tokens_, so it has to run after all three are set.
    precompute_keys();
}

// Must run again whenever the tokens change, since the shared list begins with them. A list can be
// foretold only when keys are named and no path keys add entries of their own.
void StepValueMap::precompute_keys() {
    if (!keys_ || path_keys_) {
        shared_keys_.reset();
        return;
    }
    // An id is kept only for a single key, the case collect() looks up directly. It may still be
    // kNoKeyId here if the table does not hold the key yet.
    single_key_id_ = keys_->size() == 1 ? value::key_table::find(keys_->front()) : value::kNoKeyId;
    std::vector<value::SmallString> list;
    list.reserve(keys_->size() + 2);
    // The order of id, label, then property keys must be the one collect() fills its values in,
    // because a shared list is paired with them by position.
    if (tokens_ & kIds) list.emplace_back("id");
    if (tokens_ & kLabels) list.emplace_back("label");
    for (const auto& k : *keys_) list.emplace_back(k);
    shared_keys_ = std::make_shared<const std::vector<value::SmallString>>(std::move(list));
}

void StepValueMap::fmt(std::string& out) const {
    const std::string keys = path_keys_ ? path_keys_->render() : display_option_vec_string(keys_);
    // Both token bits together print as the argument true. A single bit prints as a with() suffix
    // instead, and no bits print no token text.
    if (tokens_ == (kIds | kLabels)) {
        if (!keys_ && !path_keys_) {
            out += "value_map(true)";
        } else {
            out += fmt::format("value_map(true, {})", keys);
        }
    } else {
        out += fmt::format("value_map({})", keys);
        if (tokens_ == kIds) out += ".with(WithOptions.tokens, WithOptions.ids)";
        if (tokens_ == kLabels) out += ".with(WithOptions.tokens, WithOptions.labels)";
    }
    for (const auto& by : by_modulators_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

// Returns a message when the option is refused, and nothing when it is taken. A refused option
// leaves the tokens and the shared keys as they were.
std::optional<std::string> StepValueMap::push_with_option(WithOption option) {
    const auto key = static_cast<WithOptions>(option.key);
    if (key != WithOptions::tokens) {
        return fmt::format("{} is not an option of value_map(), which takes WithOptions.tokens",
                           value::with_options::display(key));
    }
    // An option without a value asks for both tokens, 1 | 2 = 3.
    std::uint8_t tokens = kIds | kLabels;
    if (option.value != WithOption::kNone) {
        switch (static_cast<WithOptions>(option.value)) {
            case WithOptions::all: tokens = kIds | kLabels; break;
            case WithOptions::ids: tokens = kIds; break;
            case WithOptions::labels: tokens = kLabels; break;
            case WithOptions::none:
            case WithOptions::keys:
            case WithOptions::values: tokens = 0; break;
            default:
                return fmt::format("{} is not a value of WithOptions.tokens (ids, labels, all, none)",
                                   value::with_options::display(static_cast<WithOptions>(option.value)));
        }
    }
    // The new set replaces the old one rather than adding to it: ids followed by labels leaves
    // only the label bit, 2. The shared keys are then rebuilt to match.
    tokens_ = tokens;
    precompute_keys();
    return std::nullopt;
}

// A by() that cannot be used is recorded in by_check_ here, and process() consults that before it
// reads anything. Only one by() holding a traversal passes without a rejection.
bool StepValueMap::push_modulator_by(By by, std::string_view) {
    ++by_check_.by_count;
    if (by.as<By::Traversal>()) {
        if (by_check_.by_count > 1) by_check_.reject("value_map() takes a single by()");
    } else if (by.as<By::VertexLabels>()) {
        by_check_.reject(kLabelsRefusal);
    } else if (by.as<By::ColumnBy>()) {
        by_check_.reject(kColumnRefusal);
    } else {
        by_check_.reject("value_map() applies by() to each property's value list; only a traversal can take it");
    }
    // Stored even after a rejection, so fmt() still prints it.
    by_modulators_.push_back(std::move(by));
    return false;
}

// The pointers lead into by_modulators_, so adding another by() may leave them dangling.
std::vector<AnonymousTraversal*> StepValueMap::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : by_modulators_) {
        if (AnonymousTraversal* child = step::support::by_traversal(by)) out.push_back(child);
    }
    return out;
}

// Each child is analysed with no requirement from downstream, because build() keeps only the value
// of a child's first result and never its path.
PathRequirement StepValueMap::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    PathRequirement need = PathRequirement::none();
    for (AnonymousTraversal* child : child_traversals_mut()) {
        need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
    }
    return need;
}

// A by() child or path keys bring in more than the element's own entries, so no shape can describe
// the map then. The key pointer refers to this step's keys_ and is valid only while the step lives
// unchanged.
std::optional<StoredMapShape> StepValueMap::stored_map_shape() const {
    if (!by_modulators_.empty() || path_keys_) return std::nullopt;
    return StoredMapShape{(tokens_ & kIds) != 0, (tokens_ & kLabels) != 0, true, keys_ ? &*keys_ : nullptr};
}

// Fills keys and values in parallel, tokens first, and sets token_count to where the properties
// begin, which is where build() starts applying the child. With shared set, the keys list stays
// empty and shared_keys_ stands for it.
StepValueMap::Collected StepValueMap::collect(const std::optional<TokenFacts>& facts,
                                              const value::PropertyMap* props, bool bare) const {
    Collected c;
    c.bare = bare;
    if (keys_ && keys_->size() == 1 && shared_keys_ && !path_keys_) {
        // One key named: its entry is looked up by itself, and where the map holds it (and every
        // token is there) the keys are the shared ones, with no list of them made.
        c.values.reserve(3);
        // Tracks whether every requested token has a value. An edge without a label, asked for
        // both tokens, has one value fewer than the shared list has keys, so that list cannot be
        // used.
        bool tokens_all = true;
        if (facts) {
            if (tokens_ & kIds) c.values.push_back(TraverserValue::computed_string(facts->id));
            if (tokens_ & kLabels) {
                if (facts->label) {
                    c.values.push_back(TraverserValue::computed_string(*facts->label));
                } else {
                    tokens_all = false;
                }
            }
        } else if (tokens_) {
            tokens_all = false;
        }
        c.token_count = c.values.size();
        const std::string& key = keys_->front();
        // Uses the id found when the keys were set, or else searches the table again, since the
        // key may have been added to it after that.
        const value::ElementProperty* stored =
            props ? props->get(value::ResolvedKey(
                        key, single_key_id_ != value::kNoKeyId ? single_key_id_ : value::key_table::find(key)))
                  : nullptr;
        if (stored) {
            c.values.push_back(bare ? TraverserValue::from(stored->to_logical()) : value_list(stored->to_logical()));
        }
        if (stored && tokens_all) {
            c.shared = true;
            return c;
        }
        // Something is missing, so the keys are written out to match just the values pushed above,
        // in the same order.
        c.keys.reserve(c.values.size());
        if (facts) {
            if (tokens_ & kIds) c.keys.emplace_back("id");
            if ((tokens_ & kLabels) && facts->label) c.keys.emplace_back("label");
        }
        if (stored) c.keys.emplace_back(key);
        return c;
    }
    // Room for all properties plus the id and the label, so the pushes for the element's own
    // entries do not reallocate.
    const std::size_t room = (props ? props->size() : 0) + 2;
    c.keys.reserve(room);
    c.values.reserve(room);
    if (facts) {
        if (tokens_ & kIds) {
            c.keys.emplace_back("id");
            c.values.push_back(TraverserValue::computed_string(facts->id));
        }
        if ((tokens_ & kLabels) && facts->label) {
            c.keys.emplace_back("label");
            c.values.push_back(TraverserValue::computed_string(*facts->label));
        }
        // Taken before any property is added: with an id but no label it is 1, and the child
        // starts at index 1.
        c.token_count = c.keys.size();
    }
    if (!props) return c;
    for (const auto& entry : *props) {
        // Entries come in the property map's order, not in the order the keys were named.
        if (keys_ && !named(*keys_, entry.key.view())) continue;
        c.keys.push_back(entry.key);
        c.values.push_back(bare ? TraverserValue::from(entry.value.to_logical()) : value_list(entry.value.to_logical()));
    }
    // Path entries follow the plain ones and get the same list wrapping through value_list.
    if (path_keys_) path_keys_->append(props, c.keys, c.values, value_list);
    return c;
}

// Compacts in place. With two tokens and lists for a, b and c, a child that gives nothing for a
// leaves kept at 2; b moves from 3 to 2, c from 4 to 3, and the tail is cut at 4. Tokens are never
// passed to the child.
TResult<TraverserValue> StepValueMap::build(TraverserContext& ctx, const Traverser& t, Collected c) const {
    if (!by_modulators_.empty()) {
        // Dereferenced without a test: process() has already returned an error for any by() that
        // is not a traversal.
        const auto& level = by_modulators_.front().as<By::Traversal>()->level;
        // A child may drop a key: the keys are then needed one by one.
        const auto own_keys = [&] {
            if (!c.shared) return;
            c.keys = *shared_keys_;
            c.shared = false;
        };
        // Lists all go through the child, which may drop one, so the keys are copied up front.
        // Bare values can wait until a child really has to run.
        if (!c.bare) own_keys();
        // Each list is replaced by the child's first result where it lies; a key whose child
        // gives none is dropped, the ones after it moved up.
        std::size_t kept = c.token_count;
        for (std::size_t i = c.token_count; i < c.values.size(); ++i) {
            // A bare value is its list's first item, read with the ticks of the child's run;
            // where the deadline is met, the child runs on the list, to report it.
            if (c.bare) {
                if (physical::first_item_ticks(ctx, 1)) {
                    // While the keys are shared, c.keys is empty and must not be indexed. That
                    // holds because kept falls behind i only after a drop, and a drop is reached
                    // only past own_keys().
                    if (kept != i) {
                        c.keys[kept] = std::move(c.keys[i]);
                        c.values[kept] = std::move(c.values[i]);
                    }
                    ++kept;
                    continue;
                }
                std::vector<TraverserValue> one;
                one.push_back(std::move(c.values[i]));
                c.values[i] = TraverserValue::array(std::move(one));
                own_keys();
            }
            // The child run inherits the parent's path, bulk and sack; only the value is replaced.
            Traverser child(std::move(c.values[i]), t.path, t.bulk, t.sack);
            auto first = level.first(ctx, child);
            if (!first) return std::unexpected(std::move(first.error()));
            if (!*first) continue;
            if (kept != i) c.keys[kept] = std::move(c.keys[i]);
            c.values[kept] = std::move((*first)->value);
            ++kept;
        }
        // Shared keys stand whole: nothing was dropped.
        if (!c.shared) c.keys.erase(c.keys.begin() + static_cast<std::ptrdiff_t>(kept), c.keys.end());
        c.values.erase(c.values.begin() + static_cast<std::ptrdiff_t>(kept), c.values.end());
    }
    // Even keys gathered one by one may turn out equal to the shared list, as when an element
    // stores exactly the named keys in the named order.
    return TraverserValue::record(c.shared ? shared_keys_ : keys_for(shared_keys_, std::move(c.keys)), std::move(c.values));
}

// An element whose slot is not found leaves props null, and the record then holds tokens only.
// With no tokens requested, neither id nor label is read.
TResult<TraverserValue> StepValueMap::process(TraverserContext& ctx, const Traverser& t) const {
    if (auto e = by_check_.check("value_map")) return std::unexpected(std::move(*e));
    const auto& g = ctx.reader();
    std::optional<TokenFacts> facts;
    const value::PropertyMap* props = nullptr;
    if (const auto* v = t.value.as<tv::Vertex>()) {
        if (tokens_) {
            auto id = value::stored_vertex_id(g, v->handle);
            if (!id) return std::unexpected(std::move(id.error()));
            auto label = value::stored_vertex_label(g, v->handle);
            if (!label) return std::unexpected(std::move(label.error()));
            facts = TokenFacts{*id, *label};
        }
        if (auto slot = g.vertex(v->handle)) props = slot->properties;
    } else if (const auto* e = t.value.as<tv::Edge>()) {
        if (tokens_) {
            auto id = value::stored_edge_id(g, e->handle);
            if (!id) return std::unexpected(std::move(id.error()));
            // The edge's label comes from its slot, so it starts out absent and is filled in below
            // once the slot is found.
            facts = TokenFacts{*id, std::nullopt};
        }
        if (auto slot = g.edge(e->handle)) {
            props = slot->properties;
            if (facts) facts->label = slot->label;
        }
    } else {
        return std::unexpected(boxed(TraverserError::cast_exception({"vertex", "edge"}, t.value)));
    }
    // With a by() child of one unfold(), the first item of each one-element value list is read
    // as the list is made: the value itself.
    bool bare = false;
    // Path keys rule this out because their append call wraps values with value_list regardless of
    // the flag, and build() would take those lists for bare values.
    if (by_modulators_.size() == 1 && !path_keys_) {
        const auto* k = by_modulators_.front().as<By::Traversal>();
        bare = k && (k->level.level_runs & physical::kFirstItemRun) && physical::first_item_allowed(ctx, 1);
    }
    return build(ctx, t, collect(facts, props, bare));
}

// ---- element_map ----

StepElementMap::StepElementMap(value::PropKeys keys) {
    auto [names, paths] = support::PathKeys::split(std::move(keys));
    names_ = std::move(names);
    path_keys_ = std::move(paths);
    if (names_ && !path_keys_) {
        std::vector<value::SmallString> list;
        list.reserve(names_->size() + 2);
        list.emplace_back("id");
        list.emplace_back("label");
        for (const auto& n : *names_) list.emplace_back(n);
        precomputed_keys_ = std::make_shared<const std::vector<value::SmallString>>(std::move(list));
    }
}

void StepElementMap::fmt(std::string& out) const {
    out += "element_map(";
    out += path_keys_ ? path_keys_->render() : display_option_vec_string(names_);
    out += ')';
}

// Id and label are set unconditionally, since this step has no token options. The key pointer
// refers to names_ inside the step and must not outlive it.
std::optional<StoredMapShape> StepElementMap::stored_map_shape() const {
    if (path_keys_) return std::nullopt;
    return StoredMapShape{true, true, false, names_ ? &*names_ : nullptr};
}

// Used for maps that come in already built, where id and label are ordinary entries and have to
// survive the name filter.
bool StepElementMap::wanted(std::string_view key) const {
    return !names_ || key == "id" || key == "label" || named(*names_, key);
}

// Null props give a record of the id and, if present, the label. A label that is absent gets no
// key at all, rather than a null value.
TResult<TraverserValue> StepElementMap::element(const value::GraphReader&, std::string_view id,
                                                std::optional<std::string_view> label,
                                                const value::PropertyMap* props) const {
    const std::size_t room = (props ? props->size() : 0) + 2;
    std::vector<value::SmallString> keys;
    std::vector<TraverserValue> values;
    keys.reserve(room);
    values.reserve(room);
    keys.emplace_back("id");
    values.push_back(TraverserValue::computed_string(id));
    if (label) {
        keys.emplace_back("label");
        values.push_back(TraverserValue::computed_string(*label));
    }
    if (props) {
        for (const auto& entry : *props) {
            if (names_ && !named(*names_, entry.key.view())) continue;
            keys.push_back(entry.key);
            values.push_back(TraverserValue::from(entry.value.to_logical()));
        }
        if (path_keys_) {
            // Path values are added plain, as the element's own are, where value_map() wraps them
            // in lists.
            path_keys_->append(props, keys, values, [](ElementProperty p) { return TraverserValue::from(std::move(p)); });
        }
    }
    // Without a precomputed list there is nothing to compare against, so each record gets its own
    // keys.
    SharedKeys shared = precomputed_keys_ ? keys_for(precomputed_keys_, std::move(keys))
                                          : std::make_shared<const std::vector<value::SmallString>>(std::move(keys));
    return TraverserValue::record(std::move(shared), std::move(values));
}

// The caller must have checked that the value is a record, as the cast is dereferenced at once.
TraverserValue StepElementMap::narrow_record(const value::GraphReader& g, const TraverserValue& v) const {
    const auto& r = *v.as<tv::Record>();
    if (!names_) return v.clone();
    std::vector<value::SmallString> keys;
    std::vector<TraverserValue> values;
    if (r.keys) {
        // Stops at the shorter list, so a record with 3 keys and 2 values yields at most 2
        // entries.
        const std::size_t n = std::min(r.keys->size(), r.values.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (!wanted((*r.keys)[i].view())) continue;
            keys.push_back((*r.keys)[i]);
            values.push_back(r.values[i].clone());
        }
    }
    if (path_keys_) path_keys_->append_from_value(g, v, keys, values);
    return TraverserValue::record(std::make_shared<const std::vector<value::SmallString>>(std::move(keys)),
                                  std::move(values));
}

// The result is a record even though the input is an object. Record keys are strings, so entries
// under any other kind of key are left out, whether or not names were given.
TraverserValue StepElementMap::narrow_object(const value::GraphReader& g, const TraverserValue& v) const {
    std::vector<value::SmallString> keys;
    std::vector<TraverserValue> values;
    for (const auto& entry : v.object_map()) {
        const auto* c = entry.key.as<tv::Computed>();
        if (!c || !c->value.is_string()) continue;
        const std::string_view key = c->value.str().view();
        if (!wanted(key)) continue;
        keys.emplace_back(key);
        values.push_back(entry.value.clone());
    }
    if (path_keys_) path_keys_->append_from_value(g, v, keys, values);
    return TraverserValue::record(std::make_shared<const std::vector<value::SmallString>>(std::move(keys)),
                                  std::move(values));
}

// Elements are read from the store, while records and objects are filtered as they stand. Any
// other value is a cast error.
TResult<TraverserValue> StepElementMap::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    if (const auto* v = t.value.as<tv::Vertex>()) {
        auto id = value::stored_vertex_id(g, v->handle);
        if (!id) return std::unexpected(std::move(id.error()));
        auto label = value::stored_vertex_label(g, v->handle);
        if (!label) return std::unexpected(std::move(label.error()));
        const auto slot = g.vertex(v->handle);
        return element(g, *id, *label, slot ? slot->properties : nullptr);
    }
    if (const auto* e = t.value.as<tv::Edge>()) {
        auto id = value::stored_edge_id(g, e->handle);
        if (!id) return std::unexpected(std::move(id.error()));
        const auto slot = g.edge(e->handle);
        // A missing slot still gives a record, holding the edge's id alone.
        return element(g, *id, slot ? slot->label : std::nullopt, slot ? slot->properties : nullptr);
    }
    if (t.value.as<tv::Record>()) return narrow_record(g, t.value);
    if (t.value.as<tv::Object>()) return narrow_object(g, t.value);
    return std::unexpected(boxed(TraverserError::cast_exception({"vertex", "edge", "object"}, t.value)));
}

}  // namespace marrowvine::traversal::map_steps
