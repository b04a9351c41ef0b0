// Schema patches and the schema operations of the shared handle: patches merge
// into the document, reads change nothing, a refused change keeps the old schema.
#include <gtest/gtest.h>

#include "graph/schema/operations.hpp"
#include "graph/shared/graph.hpp"
#include "test_unit_support.hpp"

namespace mg = marrowvine::graph;
namespace ms = marrowvine::graph::shared;
using mg::TraversalGraph;
using mg::schema::GraphSchema;
using mg::schema::SchemaPatch;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using unit_support::I;
using unit_support::S;

namespace {

// Checks how merge patches change a schema and how the schema calls of a shared graph handle
// behave around them. The first two tests run the merge alone on an optional current schema. The
// others go through a handle: comparing and validating leave the stored schema and the commit
// counter as they were, and an accepted patch stores the merged schema and moves the counter from
// 0 to 1. Schemas and patches are written as nested property maps, so they read much like JSON.
ElementProperty M(PropertyMap m) { return ElementProperty::property_map(std::move(m)); }

}  // namespace

TEST(SchemaPatchApply, MergesAsAJsonMergePatch) {
  struct Case {
    const char* name;
    // An empty optional stands for a graph that has no schema yet; the patch is then the whole
    // document.
    std::optional<GraphSchema> current;
    ElementProperty patch;
    mg::schema::SchemaMode mode;
    std::optional<ElementProperty> meta;
    bool is_default;
  };
  using mg::schema::SchemaMode;
  const GraphSchema base = *GraphSchema::from_property(M({{"mode", S("open")}, {"meta", M({{"a", I(1)}, {"b", I(2)}})}}));
  // A default ElementProperty is the JSON null that deletes a key. In the third case meta starts
  // as a=1, b=2 and the patch holds b=null, c=3: a stays because the patch does not name it, b
  // goes and c is added.
  const std::vector<Case> cases{
      {"into nothing", std::nullopt, M({{"mode", S("open")}}), SchemaMode::Open, std::nullopt, false},
      {"null removes a key", base, M({{"mode", ElementProperty()}}), SchemaMode::None,
       M({{"a", I(1)}, {"b", I(2)}}), false},
      {"objects merge key by key", base, M({{"meta", M({{"b", ElementProperty()}, {"c", I(3)}})}}), SchemaMode::Open,
       M({{"a", I(1)}, {"c", I(3)}}), false},
      {"removing everything leaves the default", base, M({{"mode", ElementProperty()}, {"meta", ElementProperty()}}),
       SchemaMode::None, std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto r = SchemaPatch::apply(SchemaPatch{c.patch}, c.current);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->mode(), c.mode) << c.name;
    EXPECT_EQ(r->meta(), c.meta) << c.name;
    EXPECT_EQ(r->is_default(), c.is_default) << c.name;
  }
  // A merged document the reader refuses is no schema.
  auto bad = SchemaPatch::apply(SchemaPatch{M({{"meta", I(7)}})}, base);
  ASSERT_FALSE(bad);
  // The cast gives null for another kind of error, so it is checked before path and reason are
  // read.
  const auto* inv = bad.error().as<marrowvine::error::SchemaError::InvalidSchema>();
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->path, "/meta");
  EXPECT_EQ(inv->reason, "meta must be an object, found a number");
}

TEST(SchemaPatchApply, APatchThatIsNoObjectIsNoSchema) {
  // A merge patch that is no object replaces the whole target, so the merged document would be the
  // number 3, which cannot be read as a schema.
  auto r = SchemaPatch::apply(SchemaPatch{I(3)}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().as<marrowvine::error::SchemaError::InvalidSchema>(), nullptr);
}

TEST(SharedSchema, PatchDiffValidateInfer) {
  auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
  const GraphSchema proposed = (*GraphSchema::from_property(M({{"mode", S("open")}})));

  auto diff = g->diff_schema(proposed);
  ASSERT_TRUE(diff);
  EXPECT_TRUE(diff->changed());
  EXPECT_FALSE(diff->compatible());  // open is stricter than none
  // A graph without a schema compares equal to the default one.
  EXPECT_FALSE(g->diff_schema(GraphSchema::default_())->changed());

  auto validation = g->validate_schema(proposed);
  ASSERT_TRUE(validation);
  // The diff calls the change incompatible, yet the stored data breaks no rule of it; the two
  // answers are independent.
  EXPECT_TRUE(validation->report.is_empty());
  // The modern toy graph has 6 vertices and 6 edges, and 6 + 6 gives the 12 elements checked.
  EXPECT_EQ(validation->report.elements_checked, 12u);
  EXPECT_EQ(validation->proposed, proposed);
  EXPECT_TRUE(validation->diff.changed());

  auto patched_check = g->validate_schema_patch(SchemaPatch{M({{"mode", S("open")}})});
  ASSERT_TRUE(patched_check);
  EXPECT_EQ(patched_check->proposed, proposed);
  // The call returns a result around an optional: one dereference asks whether a schema is stored,
  // two read it.
  EXPECT_FALSE(*g->get_schema());  // reads change nothing
  EXPECT_EQ(*g->last_commit_seq(), 0u);
  EXPECT_FALSE(g->validate_schema_patch(SchemaPatch{I(1)}));

  auto patched = g->patch_schema(SchemaPatch{M({{"mode", S("open")}})});
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched, proposed);
  EXPECT_EQ(**g->get_schema(), proposed);
  EXPECT_EQ(*g->last_commit_seq(), 1u);
  EXPECT_FALSE(g->diff_schema(proposed)->changed());

  auto bad = g->patch_schema(SchemaPatch{S("x")});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error()->as<marrowvine::error::TraverserError::Schema>(), nullptr);
  // The string patch is refused without a commit, so the counter stays at 1.
  EXPECT_EQ(*g->last_commit_seq(), 1u);

  EXPECT_TRUE(g->infer_schema());
}

TEST(SharedSchema, RefusedCommitKeepsTheOldSchema) {
  auto trace = std::make_shared<unit_support::Trace>();
  TraversalGraph graph;
  // The hook goes in before the graph is moved into the handle and still rejects commits made
  // through it. The name given here is the one quoted in the error text.
  graph.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", trace, true));
  auto g = ms::Graph::new_(std::move(graph));
  // The first pass sets a whole schema and the second patches one. Both must fail alike, and the
  // second also starts from the state that the first refusal left.
  for (int i = 0; i < 2; ++i) {
    marrowvine::error::BoxedTraverserError error;
    if (i == 0) {
      auto r = g->set_schema((*GraphSchema::from_property(M({{"mode", S("open")}}))));
      ASSERT_FALSE(r);
      error = std::move(r.error());
    } else {
      auto r = g->patch_schema(SchemaPatch{M({{"mode", S("open")}})});
      ASSERT_FALSE(r);
      error = std::move(r.error());
    }
    EXPECT_NE(error->as<marrowvine::error::TraverserError::Graph>(), nullptr);
    EXPECT_NE(error->message().find("The commit was rejected by the commit hook 'h'"), std::string::npos)
        << error->message();
    EXPECT_FALSE(*g->get_schema());
    EXPECT_EQ(*g->last_commit_seq(), 0u);
  }
}

TEST(SharedSchema, OperationsOnTheHeldGraphAreRefused) {
  auto g = ms::Graph::new_(TraversalGraph());
  // The guard must live to the end of the test, since its being held is what makes the calls below
  // return an error.
  auto held = g->write();
  ASSERT_TRUE(held);
  EXPECT_FALSE(g->diff_schema(GraphSchema::default_()));
  EXPECT_FALSE(g->infer_schema());
  EXPECT_FALSE(g->validate_schema(GraphSchema::default_()));
  auto r = g->patch_schema(SchemaPatch{M({})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->message(), ms::reentrant_lock_error().message());
}
