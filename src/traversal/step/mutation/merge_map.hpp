// The maps of merge_v() and merge_e(): their parsed form, the parser, the
// onCreate override check and combination, the arguments and options a merge
// step keeps, and the lookups and creations both steps share. Parsing works
// on values alone; only the lookups and creations touch the graph.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/handle.hpp"
#include "traversal/failure.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/sideeffect_steps/property_entry.hpp"
#include "traversal/step/step.hpp"
#include "value/element_property.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::merge_map {

using step_property_map::PropertyEntry;
using value::cardinality::Cardinality;
using value::merge::Merge;

enum class MergeKind : std::uint8_t { Vertex = 0, Edge = 1 };
enum class MapRole : std::uint8_t { Merge = 0, OnCreate = 1, OnMatch = 2, EndpointLookup = 3 };

std::string_view step_name(MergeKind kind);     // "merge_v", "merge_e"
std::string_view argument_text(MapRole role);   // "the merge() map", ...

// One end of an edge as a merge map names it.
struct EndpointRef {
    struct Placeholder {
        friend bool operator==(const Placeholder&, const Placeholder&) = default;
    };
    std::variant<std::string, Placeholder> form;  // the id text, or the end's option
    bool is_placeholder() const { return std::holds_alternative<Placeholder>(form); }
    const std::string* id() const { return std::get_if<std::string>(&form); }
};

enum class Lookup : std::uint8_t { Id, Label, Scan, OutEdges, InEdges };
std::string_view lookup_text(Lookup l);

struct MergeProblem {
    struct Invalid {
        std::string reason;
        std::string argument;
        MergeKind step;
    };
    struct Override {
        std::string key, merge_value, on_create_value;
        MergeKind step;
    };
    struct CardinalityRefused {
        MergeKind step;
        Cardinality cardinality;
    };
    std::variant<Invalid, Override, CardinalityRefused> form;

    static MergeProblem invalid(std::string reason, MapRole role, MergeKind step) {
        return {Invalid{std::move(reason), std::string(argument_text(role)), step}};
    }
    BoxedError into_error() const;
};

struct ParsedMap {
    std::vector<PropertyEntry> properties;
    std::optional<std::string> display_text;
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<EndpointRef> out_v;
    std::optional<EndpointRef> in_v;

    // The map a creation writes: this map completed by what only `on_create` has.
    ParsedMap inherit(const ParsedMap& on_create) const;
    Lookup lookup(MergeKind kind) const;
    void fmt(std::string& out) const;
    std::string text() const {
        std::string s;
        fmt(s);
        return s;
    }
};

using Parsed = std::variant<ParsedMap, MergeProblem>;

Parsed parse(value::ElementProperty value, MergeKind kind, MapRole role);
Parsed parse_entries(std::vector<PropertyEntry> entries, MergeKind kind, MapRole role);
std::vector<PropertyEntry> entries_of(const value::PropertyMap& map);
std::optional<std::string> id_text(const value::ElementProperty& value);
std::string type_name(const value::ElementProperty& value);
std::optional<MergeProblem> check_override(MergeKind kind, const ParsedMap& merge, const ParsedMap& on_create);

// ---- Arguments and options ----------------------------------------------------------------------

struct MergeArg {
    std::variant<ParsedMap, AnonymousTraversal> form;
    const ParsedMap* map() const { return std::get_if<ParsedMap>(&form); }
    const AnonymousTraversal* traversal() const { return std::get_if<AnonymousTraversal>(&form); }
    AnonymousTraversal* traversal_mut() { return std::get_if<AnonymousTraversal>(&form); }
    void fmt(std::string& out) const;
};

struct MergeInput {
    struct Map {
        value::ElementProperty value;
    };
    struct Entries {
        std::vector<PropertyEntry> entries;
    };
    struct Traversal {
        AnonymousTraversal traversal;
    };
    std::variant<Map, Entries, Traversal> form;

    // Never fails: a problem is handed back beside the argument.
    std::pair<MergeArg, std::optional<MergeProblem>> into_arg(MergeKind kind, MapRole role,
                                                                     std::optional<Cardinality> cardinality) &&;
    std::string text() const;
};

struct MergeOption {
    MergeArg arg;
    std::optional<Cardinality> cardinality;
};

// A literal map lent by the step, or one parsed for this traverser.
class MapRef {
 public:
    static MapRef lend(const ParsedMap& lent) { return MapRef(&lent, std::nullopt); }
    static MapRef own(ParsedMap owned) { return MapRef(nullptr, std::move(owned)); }
    MapRef(const MapRef&) = delete;
    MapRef(MapRef&& o) noexcept : owned_(std::move(o.owned_)), ref_(o.ref_) {}
    const ParsedMap& operator*() const { return ref_ ? *ref_ : *owned_; }
    const ParsedMap* operator->() const { return &**this; }

 private:
    MapRef(const ParsedMap* ref, std::optional<ParsedMap> owned) : owned_(std::move(owned)), ref_(ref) {}
    std::optional<ParsedMap> owned_;
    const ParsedMap* ref_;
};

TResult<std::optional<ParsedMap>> evaluate_map(const AnonymousTraversal& traversal, TraverserContext& ctx,
                                               const Traverser& t, MergeKind kind, MapRole role);
TResult<std::optional<MapRef>> option_map(const std::optional<MergeOption>& option, TraverserContext& ctx,
                                          const Traverser& t, MergeKind kind, MapRole role);
// The merge map for one traverser: the literal map, or the traversal's map ("traversal produced no map" when none).
TResult<MapRef> merge_map_for(const MergeArg& arg, TraverserContext& ctx, const Traverser& t, MergeKind kind);

void attach_merge_option(std::vector<GraphStep>& steps, Merge token, MergeInput input,
                         std::optional<Cardinality> cardinality);

// Renders ".option(Merge.x, arg[, Cardinality.c])".
void fmt_option(std::string& out, Merge token, const MergeArg& arg, std::optional<Cardinality> cardinality);

// ---- Lookups and creations ----------------------------------------------------------------------

std::vector<graph::VertexHandle> find_vertices(const graph::TraversalGraph* g, const ParsedMap& map);
std::vector<graph::EdgeHandle> find_edges(const graph::TraversalGraph* g, const ParsedMap& map,
                                          std::optional<graph::VertexHandle> out,
                                          std::optional<graph::VertexHandle> in);
TResult<graph::VertexHandle> create_vertex(TraverserContext& ctx, const ParsedMap& map);
TResult<graph::EdgeHandle> create_edge(TraverserContext& ctx, const ParsedMap& map, graph::VertexHandle out,
                                       graph::VertexHandle in);

}  // namespace marrowvine::traversal::merge_map

namespace marrowvine::traversal {

// What a merge step offers the lowering for attaching its option() modulators.
class MergeStep {
 public:
    virtual ~MergeStep() = default;
    virtual void set_option(merge_map::Merge token, merge_map::MergeInput input,
                            std::optional<merge_map::Cardinality> cardinality) = 0;
};

}  // namespace marrowvine::traversal
