/*
 * Turns the arguments of merge_v() and merge_e() into checked ParsedMap values and uses those maps
 * to find or create graph elements. A literal map or entry list is parsed in into_arg, while a
 * traversal argument stays unparsed until evaluate_map runs it for a traverser. Both routes end in
 * parse_entries, which applies the key rules for the step kind and the role of the map. Failures
 * travel as MergeProblem and become a TraverserError through into_error. For edges, the caller
 * resolves the end vertices before it calls find_edges or create_edge.
 */
#include "traversal/step/mutation/merge_map.hpp"

#include <fmt/format.h>

#include "graph/traversal_graph.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/literal.hpp"
#include "value/literal/source_text.hpp"
#include "value/property_map.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal::merge_map {

using value::ElementProperty;
using value::PropertyKind;

std::string_view step_name(MergeKind kind) { return kind == MergeKind::Vertex ? "merge_v" : "merge_e"; }

std::string_view argument_text(MapRole role) {
    switch (role) {
        case MapRole::Merge: return "the merge() map";
        case MapRole::OnCreate: return "the option(onCreate) map";
        case MapRole::OnMatch: return "the option(onMatch) map";
        case MapRole::EndpointLookup: return "the option(outV/inV) map";
    }
    return "";
}

std::string_view lookup_text(Lookup l) {
    switch (l) {
        case Lookup::Id: return "id";
        case Lookup::Label: return "label";
        case Lookup::Scan: return "scan";
        case Lookup::OutEdges: return "out-edges";
        case Lookup::InEdges: return "in-edges";
    }
    return "";
}

BoxedError MergeProblem::into_error() const {
    if (const auto* p = std::get_if<Invalid>(&form)) {
        return boxed(TraverserError::InvalidMergeMap{std::string(step_name(p->step)), p->argument, p->reason});
    }
    if (const auto* p = std::get_if<Override>(&form)) {
        return boxed(TraverserError::MergeOverride{std::string(step_name(p->step)), p->key, p->merge_value,
                                                   p->on_create_value});
    }
    // The last form is taken without a test, so std::get throws if a further alternative is added
    // to the variant and not handled above.
    const auto& c = std::get<CardinalityRefused>(form);
    return boxed(TraverserError::UnsupportedCardinality{std::string(step_name(c.step)), c.cardinality, true});
}

// ---- Values -------------------------------------------------------------------------------------

std::optional<std::string> id_text(const ElementProperty& value) {
    if (value.is_string()) return std::string(value.str().view());
    // Integers become decimal text, so the number 7 and the string "7" name the same id. Other
    // values, such as 1.5 or a boolean, give nullopt and the caller words the error.
    if (const auto* n = value.number_if(); n && n->is_int()) return std::to_string(n->as_int());
    return std::nullopt;
}

std::string type_name(const ElementProperty& value) {
    if (value.kind() == PropertyKind::VertexRef) return "vertex";
    if (value.kind() == PropertyKind::EdgeRef) return "edge";
    // A container that holds an element reference has no schema type.
    if (value.is_container() && value.element_ref_kind()) return "unknown";
    return value::types::value_type_name(value);
}

std::vector<PropertyEntry> entries_of(const value::PropertyMap& map) {
    std::vector<PropertyEntry> out;
    out.reserve(map.size());
    // Entries from a plain map carry no cardinality of their own; one can only be filled in later
    // from a default given with the argument.
    for (const auto& e : map) out.push_back(PropertyEntry{e.value, e.key, std::nullopt});
    return out;
}

namespace {

// These are matched against ordinary string values, so an end given as this exact string is read
// as the placeholder and not as a vertex id.
constexpr std::string_view kOutPlaceholder = "Merge.outV";
constexpr std::string_view kInPlaceholder = "Merge.inV";

// Reads one Direction entry into out_v or in_v and returns nullopt on success. A repeated key
// overwrites the earlier end.
std::optional<MergeProblem> parse_end(const PropertyEntry& e, std::string_view key, MergeKind kind, MapRole role,
                                      ParsedMap& map) {
    const auto bad = [&](std::string reason) { return MergeProblem::invalid(std::move(reason), role, kind); };
    if (kind == MergeKind::Vertex) {
        return bad(fmt::format(
            "merge_v() does not accept Direction keys ({}); they name the vertices of an edge in merge_e()", key));
    }
    if (role == MapRole::EndpointLookup) return bad(fmt::format("a vertex lookup map does not accept Direction keys ({})", key));
    const bool out = key == "Direction.OUT";
    const std::string_view own = out ? kOutPlaceholder : kInPlaceholder;
    const std::string_view other = out ? kInPlaceholder : kOutPlaceholder;
    EndpointRef ref;
    if (e.value.is_string() && e.value.str().view() == own) {
        ref.form = EndpointRef::Placeholder{};
    } else if (e.value.is_string() && e.value.str().view() == other) {
        return bad(fmt::format("{} cannot take the placeholder {}; use {}", key, other, own));
    } else if (e.value.kind() == PropertyKind::VertexRef) {
        // A vertex reference is reduced to the text of its id, so it compares equal to the same
        // vertex given by id in check_override.
        const ElementProperty* id = e.value.map().get("id");
        auto text = id ? id_text(*id) : std::nullopt;
        if (!text) return bad(fmt::format("{} names a vertex without an id", key));
        ref.form = std::move(*text);
    } else if (auto text = id_text(e.value)) {
        ref.form = std::move(*text);
    } else {
        return bad(fmt::format("{} must be a vertex, a vertex id or {}, got {}", key, own, type_name(e.value)));
    }
    (out ? map.out_v : map.in_v) = std::move(ref);
    return std::nullopt;
}

}  // namespace

// Sorts the entries into the token fields and the property list, stopping at the first problem, so
// the order of entries decides which error is reported. A repeated token key keeps its last value,
// while repeated property keys are all kept in order.
Parsed parse_entries(std::vector<PropertyEntry> entries, MergeKind kind, MapRole role) {
    ParsedMap map;
    const auto bad = [&](std::string reason) { return MergeProblem::invalid(std::move(reason), role, kind); };
    for (auto& e : entries) {
        const std::string_view k = e.key.view();
        // An empty key skips the hidden and token tests and is stored as an ordinary property.
        if (!k.empty()) {
            if (k.starts_with('~')) return bad(fmt::format("Property key can not be a hidden key: {}", k));
            const bool token = k == "T.id" || k == "T.label" || k == "Direction.OUT" || k == "Direction.IN";
            // This comes before the values are read, so an onMatch map with a T.id of the wrong
            // type reports the forbidden key and not the type.
            if (token && role == MapRole::OnMatch) {
                return bad("option(onMatch) cannot change T.id, T.label or the edge's vertices of an existing element");
            }
            if (k == "T.id") {
                auto text = id_text(e.value);
                if (!text) return bad(fmt::format("T.id must be a string or an integer, got {}", type_name(e.value)));
                map.id = std::move(*text);
                continue;
            }
            if (k == "T.label") {
                if (!e.value.is_string()) {
                    return bad(fmt::format("T.label must be a non-empty string, got {}", type_name(e.value)));
                }
                const std::string_view label = e.value.str().view();
                if (label.starts_with('~')) return bad(fmt::format("Label can not be a hidden key: {}", label));
                if (label.empty()) return bad("T.label must be a non-empty string, got string");
                map.label = std::string(label);
                continue;
            }
            if (k == "Direction.OUT" || k == "Direction.IN") {
                if (auto p = parse_end(e, k, kind, role, map)) return std::move(*p);
                continue;
            }
            // Unknown names in the token namespaces are refused rather than stored as properties:
            // "T.key" fails here, while "Title" has no dot after the T and passes.
            if (k.starts_with("T.") || (k.size() >= 10 && k.starts_with("Direction."))) {
                return bad(fmt::format("unsupported token key \"{}\": a merge map takes only the token keys \"T.id\", "
                                       "\"T.label\", \"Direction.OUT\" and \"Direction.IN\"",
                                       k));
            }
        }
        // Token entries have already gone on to the next round, so this sees property entries
        // only.
        if (kind == MergeKind::Edge && e.cardinality) {
            return MergeProblem{MergeProblem::CardinalityRefused{MergeKind::Edge, *e.cardinality}};
        }
        // `k` is a view into e.key, so it must not be used after this move.
        map.properties.push_back(std::move(e));
    }
    return map;
}

Parsed parse(ElementProperty value, MergeKind kind, MapRole role) {
    // Null counts as the empty map, which sets no condition at all: as a merge map for vertices it
    // matches every live vertex.
    if (value.is_null()) return parse_entries({}, kind, role);
    if (value.kind() == PropertyKind::PropertyMap) return parse_entries(entries_of(value.map()), kind, role);
    return MergeProblem::invalid(fmt::format("{}() expects a map, got {}", step_name(kind), type_name(value)), role,
                                 kind);
}

// Reports the first point where the onCreate map contradicts the merge map, in the order id,
// label, out end, in end, properties. Something named by only one of the maps is no conflict.
// Merge T.id "a" against onCreate T.id "b" yields an Override with both values in quotes.
std::optional<MergeProblem> check_override(MergeKind kind, const ParsedMap& merge, const ParsedMap& on_create) {
    const auto differ = [&](std::string key, std::string a, std::string b) {
        return MergeProblem{MergeProblem::Override{std::move(key), std::move(a), std::move(b), kind}};
    };
    const auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    if (merge.id && on_create.id && *merge.id != *on_create.id) {
        return differ("T.id", quoted(*merge.id), quoted(*on_create.id));
    }
    if (merge.label && on_create.label && *merge.label != *on_create.label) {
        return differ("T.label", quoted(*merge.label), quoted(*on_create.label));
    }
    const auto end = [&](const std::optional<EndpointRef>& a, const std::optional<EndpointRef>& b, std::string key,
                         std::string_view placeholder) -> std::optional<MergeProblem> {
        if (!a || !b) return std::nullopt;
        const auto show = [&](const EndpointRef& r) {
            return r.is_placeholder() ? std::string(placeholder) : quoted(*r.id());
        };
        // Two placeholders agree, a placeholder and an id conflict, and two ids are compared by
        // text. The id() results are dereferenced only when neither side is a placeholder.
        if (a->is_placeholder() != b->is_placeholder() ||
            (!a->is_placeholder() && *a->id() != *b->id())) {
            return differ(std::move(key), show(*a), show(*b));
        }
        return std::nullopt;
    };
    if (auto p = end(merge.out_v, on_create.out_v, "Direction.OUT", kOutPlaceholder)) return p;
    if (auto p = end(merge.in_v, on_create.in_v, "Direction.IN", kInPlaceholder)) return p;
    for (const auto& c : on_create.properties) {
        for (const auto& m : merge.properties) {
            // Only the first merge entry with the same key is compared, because of the break
            // below. Cardinalities play no part, just the values.
            if (m.key.view() != c.key.view()) continue;
            if (!(m.value == c.value)) {
                std::string a, b;
                value::literal::write_literal(a, m.value);
                value::literal::write_literal(b, c.value);
                return differ(c.key.str(), std::move(a), std::move(b));
            }
            break;
        }
    }
    return std::nullopt;
}

// Builds the map to create from: what the merge map names wins and onCreate fills the gaps. A
// property already present keeps its own value and cardinality.
ParsedMap ParsedMap::inherit(const ParsedMap& on_create) const {
    ParsedMap out = *this;
    if (!out.id) out.id = on_create.id;
    if (!out.label) out.label = on_create.label;
    if (!out.out_v) out.out_v = on_create.out_v;
    if (!out.in_v) out.in_v = on_create.in_v;
    for (const auto& c : on_create.properties) {
        bool present = false;
        // The test runs against this map's own properties and not against `out`, so repeated
        // onCreate keys all survive. Merge {a: 1} with onCreate entries a: 1, b: 2, b: 3 gives a:
        // 1, b: 2, b: 3.
        for (const auto& m : properties) present = present || m.key.view() == c.key.view();
        if (!present) out.properties.push_back(c);
    }
    return out;
}

// Names the source of candidates in the same order of preference as find_vertices and find_edges,
// so a change to one needs the same change in the other. For edges an end wins over an id: a map
// with both T.id and Direction.OUT reports OutEdges.
Lookup ParsedMap::lookup(MergeKind kind) const {
    if (kind == MergeKind::Edge) {
        if (out_v) return Lookup::OutEdges;
        if (in_v) return Lookup::InEdges;
    }
    if (id) return Lookup::Id;
    if (label) return Lookup::Label;
    return Lookup::Scan;
}

void ParsedMap::fmt(std::string& out) const {
    // into_arg sets display_text for an argument it could not parse, so the step still prints what
    // was written although the other fields are empty.
    if (display_text) {
        out += *display_text;
        return;
    }
    out += "#{";
    bool first = true;
    const auto sep = [&] {
        if (!first) out += ", ";
        first = false;
    };
    if (id) {
        sep();
        out += "\"T.id\": " + value::literal::script_string(*id);
    }
    if (label) {
        sep();
        out += "\"T.label\": " + value::literal::script_string(*label);
    }
    const auto end = [&](const std::optional<EndpointRef>& r, std::string_view key, std::string_view placeholder) {
        if (!r) return;
        sep();
        out += "\"";
        out += key;
        out += "\": ";
        // A placeholder prints bare and an id goes through script_string, which keeps the two
        // apart in the text.
        out += r->is_placeholder() ? std::string(placeholder) : value::literal::script_string(*r->id());
    };
    end(out_v, "Direction.OUT", kOutPlaceholder);
    end(in_v, "Direction.IN", kInPlaceholder);
    for (const auto& e : properties) {
        sep();
        out += value::literal::script_key(e.key.view());
        out += ": ";
        if (e.cardinality) {
            out += "Cardinality.";
            out += value::cardinality::display(*e.cardinality);
            out += '(';
            value::literal::write_literal(out, e.value);
            out += ')';
        } else {
            value::literal::write_literal(out, e.value);
        }
    }
    out += '}';
}

// ---- Arguments and options ----------------------------------------------------------------------

void MergeArg::fmt(std::string& out) const {
    if (const auto* m = map()) {
        m->fmt(out);
    } else {
        // An argument holds either a map or a traversal, so a null map() means that traversal()
        // can be dereferenced.
        traversal()->fmt(out);
    }
}

std::string MergeInput::text() const {
    std::string out;
    if (const auto* m = std::get_if<Map>(&form)) {
        value::literal::write_literal(out, m->value);
    } else if (const auto* e = std::get_if<Entries>(&form)) {
        // The entries are shown without being parsed. Token keys therefore stay in their written
        // order among the properties, and an invalid list can be printed too.
        ParsedMap shown;
        shown.properties = e->entries;
        shown.fmt(out);
    } else {
        std::get<Traversal>(form).traversal.fmt(out);
    }
    return out;
}

// Parses a literal argument once, when it is handed over. On failure the returned argument carries
// only its display text, next to the problem, so the step can still be printed.
std::pair<MergeArg, std::optional<MergeProblem>> MergeInput::into_arg(MergeKind kind, MapRole role,
                                                                      std::optional<Cardinality> cardinality) && {
    // A traversal has no map yet, so neither the key rules nor the cardinality are applied here;
    // evaluate_map and option_map do that for each traverser.
    if (auto* t = std::get_if<Traversal>(&form)) return {MergeArg{std::move(t->traversal)}, std::nullopt};
    // The text of the argument as written, kept only for a failure.
    const auto failed = [](std::string text, MergeProblem p) {
        ParsedMap shown;
        shown.display_text = std::move(text);
        return std::pair<MergeArg, std::optional<MergeProblem>>{MergeArg{std::move(shown)}, std::move(p)};
    };
    std::optional<Parsed> parsed;
    std::optional<std::vector<PropertyEntry>> kept;
    if (auto* m = std::get_if<Map>(&form)) {
        // The value is passed as a copy, because failure_text may still need the original in
        // `form`.
        parsed = parse(m->value, kind, role);
    } else {
        auto& entries = std::get<Entries>(form).entries;
        // parse_entries consumes its list, so a copy is kept for the failure text.
        kept = entries;
        parsed = parse_entries(std::move(entries), kind, role);
    }
    const auto failure_text = [&] {
        if (kept) {
            ParsedMap shown;
            // This empties `kept`, so the lambda can be called only once; both callers return at
            // once.
            shown.properties = std::move(*kept);
            return shown.text();
        }
        std::string out;
        value::literal::write_literal(out, std::get<Map>(form).value);
        return out;
    };
    if (auto* p = std::get_if<MergeProblem>(&*parsed)) return failed(failure_text(), std::move(*p));
    auto& map = std::get<ParsedMap>(*parsed);
    if (cardinality) {
        // This runs after parsing, so a fault in the map itself is reported ahead of the refused
        // cardinality.
        if (kind == MergeKind::Edge) {
            return failed(failure_text(), MergeProblem{MergeProblem::CardinalityRefused{MergeKind::Edge, *cardinality}});
        }
        for (auto& e : map.properties) {
            // The argument's cardinality is only a default; an entry that names its own keeps it.
            if (!e.cardinality) e.cardinality = cardinality;
        }
    }
    return {MergeArg{std::move(map)}, std::nullopt};
}

// Runs the traversal for one traverser and parses its first result. There are three outcomes: an
// error, an empty optional when the traversal yields nothing, or a map. A null result is not the
// same as no result, since parse turns it into an empty map.
TResult<std::optional<ParsedMap>> evaluate_map(const AnonymousTraversal& traversal, TraverserContext& ctx,
                                               const Traverser& t, MergeKind kind, MapRole role) {
    auto first = traversal.first(ctx, t);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return std::optional<ParsedMap>();
    auto value = std::move((*first)->value).into_node_property(ctx.reader());
    if (!value) return std::unexpected(std::move(value.error()));
    auto parsed = parse(std::move(*value), kind, role);
    if (auto* p = std::get_if<MergeProblem>(&parsed)) return std::unexpected(p->into_error());
    return std::optional<ParsedMap>(std::move(std::get<ParsedMap>(parsed)));
}

// Gives the map of an option() for this traverser. An absent option and a traversal without
// results both come back as nullopt, so the caller can't tell them apart.
TResult<std::optional<MapRef>> option_map(const std::optional<MergeOption>& option, TraverserContext& ctx,
                                          const Traverser& t, MergeKind kind, MapRole role) {
    if (!option) return std::optional<MapRef>();
    if (const auto* m = option->arg.map()) return std::optional<MapRef>(MapRef::lend(*m));
    auto map = evaluate_map(*option->arg.traversal(), ctx, t, kind, role);
    if (!map) return std::unexpected(std::move(map.error()));
    if (!*map) return std::optional<MapRef>();
    // into_arg returns a traversal before it reaches its own cardinality step, so the default has
    // to be filled in here, again only where an entry has none.
    if (option->cardinality) {
        for (auto& e : (*map)->properties) {
            if (!e.cardinality) e.cardinality = option->cardinality;
        }
    }
    // The evaluated map is a local, so it is moved into the MapRef; the stored map above outlives
    // this call and is lent.
    return std::optional<MapRef>(MapRef::own(std::move(**map)));
}

TResult<MapRef> merge_map_for(const MergeArg& arg, TraverserContext& ctx, const Traverser& t, MergeKind kind) {
    if (const auto* m = arg.map()) return MapRef::lend(*m);
    auto map = evaluate_map(*arg.traversal(), ctx, t, kind, MapRole::Merge);
    if (!map) return std::unexpected(std::move(map.error()));
    // Unlike an option, the merge argument is required, so a traversal that yields nothing is an
    // error here.
    if (!*map) {
        return std::unexpected(
            MergeProblem::invalid(fmt::format("{}() traversal produced no map", step_name(kind)), MapRole::Merge, kind)
                .into_error());
    }
    return MapRef::own(std::move(**map));
}

void fmt_option(std::string& out, Merge token, const MergeArg& arg, std::optional<Cardinality> cardinality) {
    out += ".option(Merge.";
    out += value::merge::display(token);
    out += ", ";
    arg.fmt(out);
    if (cardinality) {
        out += ", Cardinality.";
        out += value::cardinality::display(*cardinality);
    }
    out += ')';
}

namespace {

// What an option() with a Merge token becomes when no merge step precedes it:
// a step that fails the run once a traverser reaches it.
class StepMergeOptionUnattached final : public GraphStepFlatMap {
 public:
    explicit StepMergeOptionUnattached(std::string text) : text_(std::move(text)) {}
    void fmt(std::string& out) const override { out += text_; }
    Status process(TraverserContext&, Traverser, std::vector<Traverser>&) const override {
        return fail(TraverserError::OptionWithoutBranch{text_});
    }
    std::unique_ptr<StepBase> clone_box() const override {
        return std::make_unique<StepMergeOptionUnattached>(*this);
    }

 private:
    std::string text_;
};

}  // namespace

void attach_merge_option(std::vector<GraphStep>& steps, Merge token, MergeInput input,
                         std::optional<Cardinality> cardinality) {
    // Searches backwards for the step that the option belongs to. As and modulator steps are
    // passed over, so the option still reaches merge_v() through an as() that follows it.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (it->is(StepKind::As) || it->is(StepKind::Modulator)) continue;
        if (it->is(StepKind::SideEffectMut)) {
            if (MergeStep* m = it->side_effect_mut().as_merge_mut()) {
                m->set_option(token, std::move(input), cardinality);
                return;
            }
        }
        // The first step of another kind ends the search: with merge_v(), out(), option(), the
        // option stays unattached although a merge step exists further back.
        break;
    }
    // `input` is still whole here, because the only path that moves from it has returned.
    std::string text = fmt::format("option(Merge.{}, {})", value::merge::display(token), input.text());
    steps.push_back(GraphStep::make<StepMergeOptionUnattached>("option", std::move(text)));
}

// ---- Lookups and creations ----------------------------------------------------------------------

namespace {

// Every entry must be stored with an equal value; further stored properties do not matter, and
// cardinality is not looked at. An empty list matches even when `props` is null.
bool properties_match(const value::PropertyMap* props, const std::vector<PropertyEntry>& entries) {
    for (const auto& e : entries) {
        if (!props) return false;
        const ElementProperty* stored = props->get(e.key.view());
        if (!stored || !(*stored == e.value)) return false;
    }
    return true;
}

bool vertex_matches(const graph::TraversalGraph& g, graph::VertexHandle v, const ParsedMap& map) {
    // Liveness is tested first because the reads below go by bare index.
    if (!g.is_live(v)) return false;
    // A vertex may have several labels and one equal label is enough. The id is not tested here,
    // since find_vertices has already looked the vertex up by it.
    if (map.label) {
        bool found = false;
        for (std::string_view l : g.vertex_labels_at(v.index)) found = found || l == *map.label;
        if (!found) return false;
    }
    return properties_match(&g.vertex_properties_at(v.index), map.properties);
}

bool edge_matches(const graph::TraversalGraph& g, graph::EdgeHandle e, const ParsedMap& map,
                  std::optional<graph::VertexHandle> out, std::optional<graph::VertexHandle> in) {
    if (!g.is_live(e)) return false;
    // The id is tested here, unlike for vertices, because find_edges may reach the edge through an
    // adjacency list.
    if (map.id && g.edge_id_at(e.index) != *map.id) return false;
    if (map.label) {
        auto l = g.edge_label_at(e.index);
        // An edge without a label never matches a map that names one.
        if (!l || *l != *map.label) return false;
    }
    if (out && !(g.edge_source_at(e.index) == *out)) return false;
    if (in && !(g.edge_target_at(e.index) == *in)) return false;
    return properties_match(g.edge_properties_at(e.index), map.properties);
}

}  // namespace

std::vector<graph::VertexHandle> find_vertices(const graph::TraversalGraph* g, const ParsedMap& map) {
    std::vector<graph::VertexHandle> found;
    // No graph means no matches rather than an error.
    if (!g) return found;
    const auto test = [&](graph::VertexHandle v) {
        if (vertex_matches(*g, v, map)) found.push_back(v);
    };
    // The id, label or full scan only selects candidates. Each one still goes through
    // vertex_matches, so a vertex found by id is dropped if its label or properties differ.
    if (map.id) {
        if (auto v = g->find_vertex(*map.id)) test(*v);
    } else if (map.label) {
        for (graph::VertexHandle v : g->vertices_by_label(*map.label)) test(v);
    } else {
        g->for_each_vertex(test);
    }
    return found;
}

std::vector<graph::EdgeHandle> find_edges(const graph::TraversalGraph* g, const ParsedMap& map,
                                          std::optional<graph::VertexHandle> out,
                                          std::optional<graph::VertexHandle> in) {
    std::vector<graph::EdgeHandle> found;
    if (!g) return found;
    const auto test = [&](graph::EdgeHandle e) {
        if (edge_matches(*g, e, map, out, in)) found.push_back(e);
    };
    // A map that names an end always reaches here with that end resolved (an
    // unknown id skips the lookup), so the adjacency list is the source.
    if (out) {
        for (const auto& a : g->out_edges(*out)) test(g->edge_handle_at(a.edge));
    } else if (in) {
        for (const auto& a : g->in_edges(*in)) test(g->edge_handle_at(a.edge));
    } else if (map.id) {
        if (auto e = g->find_edge(*map.id)) test(*e);
    } else if (map.label) {
        for (graph::EdgeHandle e : g->edges_by_label(*map.label)) test(e);
    } else {
        g->for_each_edge(test);
    }
    return found;
}

namespace {

value::PropertyMap property_map_of(const std::vector<PropertyEntry>& entries) {
    value::PropertyMap props;
    // Only key and value go into the map; the cardinality of an entry is not carried over.
    for (const auto& e : entries) props.insert(e.key, e.value);
    return props;
}

}  // namespace

TResult<graph::VertexHandle> create_vertex(TraverserContext& ctx, const ParsedMap& map) {
    // All cardinalities are checked before anything is added, so a refusal leaves no vertex
    // behind.
    for (const auto& e : map.properties) {
        if (auto s = step_property::check_cardinality("merge_v", e.cardinality, false); !s) {
            return std::unexpected(std::move(s.error()));
        }
    }
    std::vector<std::string> labels;
    if (map.label) labels.push_back(*map.label);
    // The view points into map.id, which outlives the call. A map without an id passes nullopt and
    // leaves the id to the store.
    const std::optional<std::string_view> id = map.id ? std::optional<std::string_view>(*map.id) : std::nullopt;
    auto v = step::mutation::StoreAccess(ctx).add_vertex(id, std::move(labels), property_map_of(map.properties));
    if (!v) return fail(TraverserError::Graph{std::move(v.error())});
    return *v;
}

// The ends come from the parameters and not from map.out_v and map.in_v, so placeholders and ids
// must be resolved to handles beforehand.
TResult<graph::EdgeHandle> create_edge(TraverserContext& ctx, const ParsedMap& map, graph::VertexHandle out,
                                       graph::VertexHandle in) {
    const std::optional<std::string_view> id = map.id ? std::optional<std::string_view>(*map.id) : std::nullopt;
    auto e = step::mutation::StoreAccess(ctx).add_edge(id, map.label, out, in, property_map_of(map.properties));
    if (!e) return fail(TraverserError::Graph{std::move(e.error())});
    return *e;
}

}  // namespace marrowvine::traversal::merge_map
