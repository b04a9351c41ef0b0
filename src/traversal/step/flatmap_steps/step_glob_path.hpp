// glob_path(pattern): the distinct vertices below a start vertex whose chain of
// match-key texts, one per out-edge followed, fits a slash-separated glob pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/element_handle.hpp"
#include "value/glob_path/glob_pattern.hpp"

namespace marrowvine::value {
class GraphReader;
}
namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::flatmap_steps {

// One by() of the step, as attached; checked only when a traverser arrives.
struct GlobBy {
    struct Key { std::string key; };
    struct Id {};
    struct Label {};
    struct Labels { std::vector<std::string> labels; };
    struct Unsupported { std::string_view name; };
    std::variant<Key, Id, Label, Labels, Unsupported> v;

    void fmt(std::string& out) const;
};

// What the first by() compares a pattern segment with.
struct GlobMatchKey {
    enum class Kind : std::uint8_t { Property, Id, Label };
    Kind kind = Kind::Property;
    std::string key;  // Property
};

// A pattern that did not compile: where and why.
struct GlobCompileFailure {
    std::size_t position = 0;
    std::string reason;
};

namespace step_glob_path {
void write_quoted(std::string& out, std::string_view text);
// The states after a child's level; reads the child only when a next segment needs text.
std::uint64_t transition(const graph::TraversalGraph& g, const value::glob_path::GlobPattern& pattern,
                         const GlobMatchKey& key, std::uint64_t states, value::VertexHandle child);
}  // namespace step_glob_path

struct GlobWalkSetup {
    std::optional<std::uint32_t> max_depth;
    GlobMatchKey key;
    const value::glob_path::GlobPattern* pattern = nullptr;
    value::VertexHandle start;
    const std::vector<std::string>* labels = nullptr;
    const AnonymousTraversal* prune = nullptr;
    PathRef path = PathRef::none();
    SackRef sack = SackRef::none();
};

class StepGlobPath final : public GraphStepFlatMap {
 public:
    StepGlobPath(std::string pattern_text, std::optional<std::int64_t> max_depth,
                 std::optional<AnonymousTraversal> prune);

    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::uint64_t> count_traverser(TraverserContext& ctx, Traverser t) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    // Walks out-edges and reads the names of the vertices it passes.
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Read, ElementKind::Edge)) ||
               visit(data_access(error::ActionKind::Read, ElementKind::Vertex));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepGlobPath>(*this); }

    TResult<GlobWalkSetup> prepare(const Traverser& t) const;

 private:
    struct Config {
        GlobMatchKey key;
        const std::vector<std::string>* labels = nullptr;
    };
    TResult<Config> config() const;

    std::string pattern_text_;
    std::variant<value::glob_path::GlobPattern, GlobCompileFailure> pattern_;
    std::vector<GlobBy> bys_;
    std::optional<std::int64_t> max_depth_;
    std::optional<AnonymousTraversal> prune_;
};

}  // namespace marrowvine::traversal::flatmap_steps
