// The schema operations of a traversal source: who is asked, under which
// operation name, and that a refusal comes before anything else.
#include <gtest/gtest.h>

#include "graph/schema/operations.hpp"
#include "graph/authorization/authorizer.hpp"
#include "traversal/optimizer/restrictions.hpp"
#include "traversal/store_traversal.hpp"

using namespace marrowvine::traversal;
using marrowvine::error::ActionKind;
using marrowvine::error::ResourceKind;
using marrowvine::graph::TraversalGraph;
using marrowvine::graph::schema::GraphSchema;
using marrowvine::graph::schema::SchemaPatch;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace {

// Serves both as a complete schema and as a patch. Applied to a graph without a schema, the two
// give the same result, which the tests use for comparison.
ElementProperty open_mode() { return ElementProperty::property_map(PropertyMap{{"mode", ElementProperty::string("open")}}); }

// Refuses one action on the schema, counting every request it sees.
struct RefuseOnSchema final : Authorizer {
    explicit RefuseOnSchema(ActionKind a) : action(a) {}
    ActionKind action;
    // Mutable because authorize() is const but still has to count. Every request is counted,
    // whether refused or allowed.
    mutable int asked = 0;
    std::expected<void, std::string> authorize(const marrowvine::graph::authorization::AccessRequest& r) const override {
        ++asked;
        // Both the resource and the action must match, so a test that refuses Read leaves Update
        // open, and the other way round.
        if (marrowvine::graph::authorization::kind_of(r.resource) == ResourceKind::Schema && r.action.kind() == action)
            return std::unexpected(std::string("not yours"));
        return {};
    }
};

// Assembles the full expected message; its ending is the reason that RefuseOnSchema returns.
std::string denial(std::string_view operation, std::string_view request) {
    return "Permission denied for '" + std::string(operation) + "' (" + std::string(request) + "): not yours";
}

}  // namespace

TEST(SourceSchema, WithoutRestrictionsEveryOperationRuns) {
    auto g = TraversalGraph::tinkerpop_modern();
    auto writing = traversal_mut(g);
    EXPECT_EQ(writing->flags, 2u);
    EXPECT_FALSE(writing->restrictions);
    auto patched = writing->patch_schema(SchemaPatch{open_mode()});
    ASSERT_TRUE(patched);
    // The graph had no schema before, so the patched result equals the schema built directly from
    // the same value.
    EXPECT_EQ(g.get_schema(), (*GraphSchema::from_property(open_mode())));
    // The patch counts as exactly one commit, and depth 0 shows that no undo scope stays open
    // after it.
    EXPECT_EQ(g.undo_log().commit_seq, 1u);
    EXPECT_EQ(g.undo_log().depth, 0u);

    auto reading = marrowvine::traversal::traversal(static_cast<const TraversalGraph&>(g));
    // The current schema is compared with the one passed in: no change against the patched schema,
    // but a change against the default one, since "mode" is now set.
    EXPECT_FALSE(reading->diff_schema(*patched)->changed());
    EXPECT_TRUE(reading->diff_schema(GraphSchema::default_())->changed());
    EXPECT_TRUE(reading->infer_schema());
    // An empty value for "mode" takes the key out again, so the proposed schema is back at the
    // default. This is only a check and the stored schema is left alone.
    auto checked = reading->validate_schema_patch(SchemaPatch{ElementProperty::property_map(
        PropertyMap{{"mode", ElementProperty()}})});
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->proposed.is_default());
    // The modern graph has 6 vertices and 6 edges, and each of them is checked.
    EXPECT_EQ(checked->report.elements_checked, 12u);
    // A reading source cannot change the schema.
    EXPECT_FALSE(reading->patch_schema(SchemaPatch{open_mode()}));
    // Still the single commit from the first patch: neither the check nor the rejected patch added
    // one.
    EXPECT_EQ(g.undo_log().commit_seq, 1u);
}

TEST(SourceSchema, ARefusedReadNamesItsOperation) {
    auto g = TraversalGraph::tinkerpop_modern();
    // Kept as a shared pointer so that the test can read the counter after the source has taken
    // its own reference.
    auto auth = std::make_shared<RefuseOnSchema>(ActionKind::Read);
    auto base = marrowvine::traversal::traversal(static_cast<const TraversalGraph&>(g));
    // The source is moved out of base, so base must not be used for operations after this.
    GraphTraversalSource src = std::move(base.source()).with_authorizer(auth);
    const std::string read_schema = "Read Schema";
    auto diff = src.diff_schema(GraphSchema::default_());
    ASSERT_FALSE(diff);
    // All three operations make the same "Read Schema" request; only the operation name in the
    // message tells them apart.
    EXPECT_EQ(diff.error()->message(), denial("diff_schema", read_schema));
    auto inferred = src.infer_schema();
    ASSERT_FALSE(inferred);
    EXPECT_EQ(inferred.error()->message(), denial("infer_schema", read_schema));
    auto checked = src.validate_schema_patch(SchemaPatch{open_mode()});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error()->message(), denial("validate_schema_patch", read_schema));
    // One question per refused operation, so none of them asks twice or goes on after the refusal.
    EXPECT_EQ(auth->asked, 3);
    // validation asks nobody.
    EXPECT_TRUE(src.validation(GraphSchema::default_()).report.is_empty());
    EXPECT_EQ(auth->asked, 3);
}

TEST(SourceSchema, ARefusedUpdateChangesNothing) {
    auto g = TraversalGraph::tinkerpop_modern();
    auto auth = std::make_shared<RefuseOnSchema>(ActionKind::Update);
    auto base = traversal_mut(g);
    GraphTraversalSource src = std::move(base.source()).with_authorizer(auth);
    auto set = src.set_schema((*GraphSchema::from_property(open_mode())));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error()->message(), denial("set_schema", "Update Schema"));
    auto patched = src.patch_schema(SchemaPatch{open_mode()});
    ASSERT_FALSE(patched);
    EXPECT_EQ(patched.error()->message(), denial("patch_schema", "Update Schema"));
    // Neither refused call leaves a trace: no schema is stored, no commit is counted and no undo
    // scope is left open.
    EXPECT_FALSE(g.get_schema());
    EXPECT_EQ(g.undo_log().commit_seq, 0u);
    EXPECT_EQ(g.undo_log().depth, 0u);

    // With the waiver switch on, the authorizer is not asked.
    Restrictions waived;
    // The same refusing authorizer is set again, so the success below is due to the waiver and not
    // to a missing authorizer.
    waived.authorizer = auth;
    waived.waiver = true;
    // src is consumed here; from now on only free may be used.
    GraphTraversalSource free = std::move(src).restricted(std::move(waived));
    ASSERT_TRUE(free.set_schema((*GraphSchema::from_property(open_mode()))));
    EXPECT_EQ(g.get_schema(), (*GraphSchema::from_property(open_mode())));
}

TEST(SourceSchema, AFailingPatchIsASchemaErrorAndChangesNothing) {
    auto g = TraversalGraph::tinkerpop_modern();
    auto src = traversal_mut(g);
    // A patch has to be a map of settings, so a bare integer cannot be applied.
    auto r = src->patch_schema(SchemaPatch{ElementProperty::integer(1)});
    ASSERT_FALSE(r);
    // The error has the schema kind, so callers can tell a bad patch from a denied permission.
    EXPECT_NE(r.error()->as<marrowvine::error::TraverserError::Schema>(), nullptr);
    EXPECT_FALSE(g.get_schema());
    EXPECT_EQ(g.undo_log().commit_seq, 0u);
}
