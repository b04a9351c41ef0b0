// The shared graph handle: lock discipline, units over a temporary handle, dry
// runs, administration, imports and copies into another graph.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "graph/shared/graph.hpp"
#include "test_unit_support.hpp"

namespace mg = marrowvine::graph;
namespace ms = marrowvine::graph::shared;
using mg::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using unit_support::image;
using unit_support::I;

namespace {

// The hook is registered before the graph moves into the handle, so no unit can run unobserved.
// The caller keeps its own reference to the trace and reads the recorded calls after the handle
// has used them. With refuse set, the hook vetoes each commit, which is how the tests reach the
// failed-commit path.
std::shared_ptr<ms::Graph> with_hook(TraversalGraph g, std::shared_ptr<unit_support::Trace> trace, bool refuse = false) {
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", std::move(trace), refuse));
  return ms::Graph::new_(std::move(g));
}

// Adds vertices through the handle it is given.
std::expected<void, std::string> add_two(const ms::AnyGraphRef& any) {
  // Inside a unit body this locks the temporary handle passed in, not the outer one, so it
  // succeeds although the outer lock is held. The guard stays alive across both adds.
  auto w = any->as_graph()->write();
  if (!w) return std::unexpected(w.error().message());
  if (!w->graph().add_vertex("n1", {"x"}, PropertyMap{})) return std::unexpected("add");
  if (!w->graph().add_vertex("n2", {"x"}, PropertyMap{})) return std::unexpected("add");
  return {};
}

// The read guard is a temporary that lives to the end of the full expression, so the image is
// built under the lock. Call it only where this thread is not inside a unit on the same handle,
// since the read would be refused there.
std::string image_of(const ms::Graph& g) { return image(g.read()->graph()); }

}  // namespace

TEST(SharedGraph, NameAndCapabilities) {
  auto g = ms::Graph::new_(TraversalGraph());
  EXPECT_EQ(g->storage_type_name(), "marrowvine::graph::TraversalGraph");
  // The length is 10 + 2 + 5 + 2 + 14 = 33: three names and two '::' separators.
  EXPECT_EQ(g->storage_type_name().size(), 33u);
  auto caps = g->capabilities();
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->atomic);
  EXPECT_TRUE(caps->change_capture);
  EXPECT_EQ(*caps, *g->capabilities());
}

TEST(SharedRunUnit, CommitsOnceAndCallsHooks) {
  auto trace = std::make_shared<unit_support::Trace>();
  auto g = with_hook(TraversalGraph::tinkerpop_modern(), trace);
  auto r = g->run_unit(false, add_two);
  ASSERT_TRUE(r);
  // The result nests an optional inside an expected: the outer level says the unit succeeded, the
  // inner one holds a change set, which a real run leaves empty and a dry run fills.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(*g->last_commit_seq(), 1u);
  // Two added vertices give one before/after pair, because the hook is called per commit and not
  // per mutation.
  EXPECT_EQ(trace->calls, (std::vector<std::string>{"h.before 1", "h.after 1"}));
  EXPECT_TRUE(g->read()->graph().find_vertex("n1"));
}

TEST(SharedRunUnit, BodyThatChangesNothingCommitsNothing) {
  auto g = ms::Graph::new_(TraversalGraph());
  auto r = g->run_unit(false, [](const ms::AnyGraphRef&) -> std::expected<void, std::string> { return {}; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // Success alone does not advance the sequence; a unit without mutations leaves it at 0.
  EXPECT_EQ(*g->last_commit_seq(), 0u);
}

TEST(SharedRunUnit, BodyErrorRollsBack) {
  auto trace = std::make_shared<unit_support::Trace>();
  auto g = with_hook(TraversalGraph::tinkerpop_modern(), trace);
  const std::string before = image_of(*g);
  // The body really adds two vertices before it fails. Without them the image comparison below
  // would hold even if nothing were ever undone.
  auto r = g->run_unit(false, [](const ms::AnyGraphRef& any) -> std::expected<void, std::string> {
    (void)add_two(any);
    return std::unexpected("the script failed");
  });
  ASSERT_FALSE(r);
  // This flag marks a failure that came from the body, while a commit that was turned down is
  // reported through commit_error instead.
  EXPECT_TRUE(r.error().body_failed);
  EXPECT_EQ(image_of(*g), before);
  // The commit is never attempted, so there is no 'before' call; the hook only gets the rollback,
  // with the body's own error text as its reason.
  EXPECT_EQ(trace->calls, (std::vector<std::string>{"h.rollback the script failed"}));
}

TEST(SharedRunUnit, VetoedCommitIsUndoneAndReported) {
  auto trace = std::make_shared<unit_support::Trace>();
  auto g = with_hook(TraversalGraph::tinkerpop_modern(), trace, true);
  const std::string before = image_of(*g);
  auto r = g->run_unit(false, add_two);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().commit_error);
  // The message joins the hook's registered name, 'h', with the reason the hook returned, 'no by
  // h'.
  EXPECT_EQ(r.error().commit_error->message(), "The commit was rejected by the commit hook 'h': no by h");
  EXPECT_EQ(image_of(*g), before);
  // A vetoed commit does not use up a sequence number, so the next successful one would still be
  // number 1.
  EXPECT_EQ(*g->last_commit_seq(), 0u);
}

// Runs the same body as the committing test, but the mutations come back as the result while the
// graph, the sequence and the hook see nothing.
TEST(SharedRunUnit, DryRunReturnsChangesAndLeavesNoTrace) {
  auto trace = std::make_shared<unit_support::Trace>();
  auto g = with_hook(TraversalGraph::tinkerpop_modern(), trace);
  const std::string before = image_of(*g);
  auto r = g->run_unit(true, add_two);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  ASSERT_EQ((*r)->mutations.size(), 2u);
  EXPECT_EQ((*r)->mutations[0].op(), "add_vertex");
  // The change set carries 0 because no commit took place and so no number was assigned.
  EXPECT_EQ((*r)->commit_seq, 0u);
  EXPECT_EQ(image_of(*g), before);
  EXPECT_EQ(*g->last_commit_seq(), 0u);
  EXPECT_TRUE(trace->calls.empty());

  // A failing dry run also stays silent towards the hook, unlike a failing real run, which reports
  // a rollback.
  auto failed = g->run_unit(true, [](const ms::AnyGraphRef& any) -> std::expected<void, std::string> {
    (void)add_two(any);
    return std::unexpected("no");
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().body_failed);
  EXPECT_EQ(image_of(*g), before);
  EXPECT_TRUE(trace->calls.empty());
}

TEST(SharedRunUnit, MarkInsideTheBodyIsRefused) {
  auto g = ms::Graph::new_(TraversalGraph());
  std::string seen;
  auto r = g->run_unit(false, [&](const ms::AnyGraphRef& any) -> std::expected<void, std::string> {
    // The error is read without a check, which is valid only because mark must fail here. The body
    // then returns success, so the refused mark does not fail the unit itself.
    seen = any->mark("m").error().message();
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, "Cannot set a mark: a mark cannot be set while a unit (a traversal or a transaction) is open");
}

// The body ignores the handle it is given and calls the outer one, whose lock this thread already
// holds. Waiting for that lock would never end, so each of these calls has to return an error at
// once.
TEST(SharedRunUnit, ReachingTheLockedHandleFailsInsteadOfDeadlocking) {
  auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
  std::vector<std::string> seen;
  auto r = g->run_unit(false, [&](const ms::AnyGraphRef&) -> std::expected<void, std::string> {
    seen.push_back(g->statistics().error().message());
    seen.push_back(g->mark("m").error().message());
    seen.push_back(g->listing(std::nullopt).error()->message());
    // The edge selection is empty, yet the copy is still refused: the target's lock matters even
    // when there is nothing to copy.
    auto copy = ms::copy_edges_into(TraversalGraph(), {}, *g);
    seen.push_back(copy.error()->message());
    return {};
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(seen.size(), 4u);
  // Calling rfind with position 0 makes this a prefix test: it returns 0 only if the message
  // starts with the text, whatever follows it.
  for (const auto& s : seen) EXPECT_EQ(s.rfind("This graph storage does not support an operation on a graph whose lock", 0), 0u) << s;
  // Once the unit is over, the same call that was refused inside it works again.
  EXPECT_TRUE(g->statistics());
}

TEST(SharedRunUnit, KeptTemporaryHandleSeesAnEmptyGraph) {
  auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
  // Declared outside the unit so that the temporary handle outlives it.
  ms::AnyGraphRef kept;
  ASSERT_TRUE(g->run_unit(false, [&](const ms::AnyGraphRef& any) -> std::expected<void, std::string> {
    kept = any;
    return {};
  }));
  // The graph goes back to the outer handle when the unit ends. A kept handle is then left with 0
  // vertices while the outer one has its 6 again, so code must not hold on to it to reach the
  // graph later.
  EXPECT_EQ(kept->statistics()->vertex_count, 0u);
  EXPECT_EQ(g->statistics()->vertex_count, 6u);
}

TEST(SharedRunUnit, ThrowingBodyRestoresTheGraphAndReleasesTheLock) {
  // Real and dry runs are both covered, each on a new graph, since either mode has to clean up
  // when an exception passes through.
  for (bool dry : {false, true}) {
    auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
    const std::string before = image_of(*g);
    EXPECT_THROW((void)g->run_unit(dry,
                                   [](const ms::AnyGraphRef& any) -> std::expected<void, std::string> {
                                     (void)add_two(any);
                                     throw std::logic_error("engine bug");
                                   }),
                 std::logic_error);
    // Taking the image needs the read lock, so this line checks the release of the lock as well as
    // the restored content.
    EXPECT_EQ(image_of(*g), before);
    // Depth 0 means that the unit left no undo level open behind it.
    EXPECT_EQ(g->read()->graph().undo_log().depth, 0u);
  }
}

TEST(SharedRunUnit, OtherThreadReadsThePositionTheUnitLeft) {
  auto g = ms::Graph::new_(TraversalGraph());
  std::promise<void> inside;
  std::promise<void> release;
  std::future<std::uint64_t> seq;
  std::thread unit([&] {
    (void)g->run_unit(false, [&](const ms::AnyGraphRef& any) -> std::expected<void, std::string> {
      // Signals from within the body, so the main thread continues only once the unit holds the
      // lock.
      inside.set_value();
      release.get_future().wait();
      return add_two(any);
    });
  });
  inside.get_future().wait();
  // The explicit async policy matters: a deferred call would run only at get(), after the join,
  // and would never compete with the unit for the lock.
  seq = std::async(std::launch::async, [&] { return *g->last_commit_seq(); });
  // Must come after the reader has been launched and before the join; the body waits for this
  // signal, so joining first would hang.
  release.set_value();
  unit.join();
  // The reader gets 1, the position after the commit, and not the 0 that was current when it was
  // started.
  EXPECT_EQ(seq.get(), 1u);
}

TEST(SharedGraph, ReadersProceedTogether) {
  auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
  // This guard stays alive to the end of the test, so the read on the other thread has to succeed
  // beside it. If readers excluded each other, the get() below would not return.
  auto held = g->read();
  ASSERT_TRUE(held);
  auto other = std::async(std::launch::async, [&] { return g->statistics()->vertex_count; });
  EXPECT_EQ(other.get(), 6u);
}

TEST(SharedAdmin, SchemaStatisticsListingRecompress) {
  auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
  // The outer level is the result of the call, the inner one is the schema, which is absent until
  // one is set.
  EXPECT_FALSE(*g->get_schema());
  ASSERT_TRUE(g->set_schema(mg::schema::GraphSchema::with_meta(I(1))));
  EXPECT_EQ(**g->get_schema(), mg::schema::GraphSchema::with_meta(I(1)));
  // Setting the schema counts as a commit of its own.
  EXPECT_EQ(*g->last_commit_seq(), 1u);

  // Copied out of the handle, so it still says 6 after the unit below has raised the live count to
  // 8.
  auto stats = *g->statistics();
  ASSERT_TRUE(g->run_unit(false, add_two));
  EXPECT_EQ(stats.vertex_count, 6u);
  EXPECT_EQ(g->statistics()->vertex_count, 8u);
  EXPECT_TRUE(g->memory_usage()->has_value());
  EXPECT_TRUE(ms::Graph::new_(TraversalGraph())->memory_usage()->has_value());

  auto listing = mg::subgraph::graph_to_property(*g);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->map().get("vertices")->items().size(), 8u);
  // The pair is vertices, then edges: 6 + 2 added vertices, and the 6 edges that add_two does not
  // touch.
  EXPECT_EQ(g->counts(), (std::pair<std::size_t, std::size_t>{8, 6}));

  EXPECT_EQ(g->recompress("zip").error()->message(), "There is no compression named 'zip'");
  // Asking for the statistics of an unknown compression is a successful call with an empty answer,
  // whereas recompressing with that name is an error.
  EXPECT_FALSE(*g->compression_stats("zip"));
}

TEST(SharedAdmin, DefinitionsInOneUnit) {
  auto trace = std::make_shared<unit_support::Trace>();
  auto g = with_hook(TraversalGraph(), trace);
  std::vector<mg::definition::Definition> defs{unit_support::sq_payload("a"), unit_support::sq_payload("b")};
  ASSERT_TRUE(g->set_definitions(defs, {"me", {}}));
  EXPECT_EQ(*g->last_commit_seq(), 1u);
  ASSERT_EQ(trace->committed.size(), 1u);
  // Both definitions travel in one commit as two mutations, so they are stored together or not at
  // all.
  EXPECT_EQ(trace->committed[0].mutations.size(), 2u);
  EXPECT_EQ(*trace->committed[0].metadata.principal, "me");
  EXPECT_EQ(g->definitions(std::nullopt)->size(), 2u);
  EXPECT_TRUE(*g->remove_definition(mg::definition::DefinitionKind::Query, "a"));
  // Removing a definition that is already gone returns false rather than an error, and commits
  // nothing. That is why the sequence ends at 2: one for the set, one for the first removal.
  EXPECT_FALSE(*g->remove_definition(mg::definition::DefinitionKind::Query, "a"));
  EXPECT_FALSE(g->definition(mg::definition::DefinitionKind::Query, "a")->has_value());
  EXPECT_EQ(*g->last_commit_seq(), 2u);
}

TEST(SharedImport, AllOrNothing) {
  auto trace = std::make_shared<unit_support::Trace>();
  auto g = with_hook(TraversalGraph::tinkerpop_modern(), trace);
  const std::string before = image_of(*g);
  // Shared by all three imports below, so they differ only in how the unit ends.
  auto adds = [](TraversalGraph& t) -> std::expected<void, marrowvine::error::IOError> {
    (void)t.add_vertex("i1", {"x"}, PropertyMap{});
    (void)t.add_vertex("i2", {"x"}, PropertyMap{});
    return {};
  };
  // The reader fails after both vertices were added, so the undo has something to take back.
  auto half = g->import_unit(
      [&](TraversalGraph& t) -> std::expected<void, marrowvine::error::IOError> {
        (void)adds(t);
        return std::unexpected(marrowvine::error::IOError(marrowvine::error::io_error::XmlParse{7, "bad tag"}));
      },
      nullptr);
  ASSERT_FALSE(half);
  EXPECT_EQ(image_of(*g), before);
  // The second argument is a check on the imported graph. Here the reader succeeds and the check
  // alone turns the import down, which must undo it just as fully.
  auto over = g->import_unit(adds, [](const TraversalGraph&) -> std::expected<void, mg::GraphError> {
    return std::unexpected(mg::GraphError(mg::GraphError::ResourceLimitExceeded{"GraphML import", "memory.limit", 1000, 2000}));
  });
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "Resource limit 'memory.limit' exceeded by the GraphML import (limit 1000, reached 2000)");
  EXPECT_EQ(image_of(*g), before);
  EXPECT_EQ(*g->last_commit_seq(), 0u);
  // A null check is allowed and skips that step. This import gets sequence 1, since the two failed
  // ones used no number.
  ASSERT_TRUE(g->import_unit(adds, nullptr));
  EXPECT_EQ(*g->last_commit_seq(), 1u);
  EXPECT_EQ(trace->committed.back().mutations.size(), 2u);
}

TEST(SharedImport, NestedInAnOuterUnitFallsWithIt) {
  auto g = ms::Graph::new_(TraversalGraph());
  auto r = g->run_unit(false, [](const ms::AnyGraphRef& any) -> std::expected<void, std::string> {
    // The import runs through the temporary handle, so its changes become part of the surrounding
    // unit instead of a commit of their own.
    auto imported = any->as_graph()->import_unit(
        [](TraversalGraph& t) -> std::expected<void, marrowvine::error::IOError> {
          (void)t.add_vertex("i1", {"x"}, PropertyMap{});
          return {};
        },
        nullptr);
    if (!imported) return std::unexpected("import");
    // Reached only after the import has succeeded; the outer failure then has to take the imported
    // vertex with it.
    return std::unexpected("later failure");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(g->statistics()->vertex_count, 0u);
}

TEST(SharedCopy, CopyRunsInAUnitOfTheTarget) {
  TraversalGraph source = TraversalGraph::tinkerpop_modern();
  std::vector<mg::EdgeHandle> edges;
  source.for_each_edge([&](mg::EdgeHandle e) { edges.push_back(e); });
  auto trace = std::make_shared<unit_support::Trace>();
  auto target = with_hook(TraversalGraph(), trace);
  ASSERT_TRUE(ms::copy_edges_into(source, edges, *target));
  EXPECT_EQ(*target->last_commit_seq(), 1u);
  EXPECT_EQ(trace->committed.size(), 1u);
  // Only edges were selected, and all 6 arrive in a target that started empty.
  EXPECT_EQ(target->statistics()->edge_count, 6u);

  // A removed edge in the selection undoes the whole copy.
  auto fresh = with_hook(TraversalGraph(), trace);
  TraversalGraph changed = TraversalGraph::tinkerpop_modern();
  std::vector<mg::EdgeHandle> stale;
  changed.for_each_edge([&](mg::EdgeHandle e) { stale.push_back(e); });
  // The dropped edge is the last in the selection, so five valid edges stand before it and a
  // partial copy would show up in the counts below.
  ASSERT_TRUE(changed.drop_edge(stale.back()));
  auto r = ms::copy_edges_into(changed, stale, *fresh);
  ASSERT_FALSE(r);
  EXPECT_EQ(fresh->statistics()->edge_count, 0u);
  // Vertices are checked too, because copying an edge also brings its end points.
  EXPECT_EQ(fresh->statistics()->vertex_count, 0u);
  EXPECT_EQ(*fresh->last_commit_seq(), 0u);
}

TEST(SharedCopy, CopyIntoTheGraphBeingReadIsRefused) {
  auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
  auto held = g->read();
  std::vector<mg::EdgeHandle> edges;
  held->graph().for_each_edge([&](mg::EdgeHandle e) { edges.push_back(e); });
  // Source and target are the same graph here. The copy needs a unit on the target while this
  // thread still holds a read guard on it, so it is refused rather than left waiting for itself.
  auto r = ms::copy_edges_into(held->graph(), edges, *g);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error()->message().find("whose lock this thread already holds"), std::string::npos);
}

TEST(SharedSnapshot, WriterIsUsedWhenPresent) {
  auto g = ms::Graph::new_persistent(TraversalGraph::tinkerpop_modern(),
                                     [](const TraversalGraph& t, std::ostream& out) -> std::expected<void, std::string> {
                                       // Writes just the vertex count, so the text '6' can only
                                       // come from this writer.
                                       out << t.vertex_count();
                                       return {};
                                     });
  std::ostringstream out;
  ASSERT_TRUE(g->write_snapshot(out));
  EXPECT_EQ(out.str(), "6");
}

namespace {

// A stored saved query's document as the script layer writes it: the payload fields only, an
// unknown key among them.
mg::definition::Definition sq_stored(std::string name, bool with_source = true) {
  PropertyMap m{{"description", ElementProperty::string("old")}, {"dialect", ElementProperty::string("d/1")}};
  if (with_source) m.insert(marrowvine::value::SmallString("source"), ElementProperty::string("fn q() { 1 }"));
  m.insert(marrowvine::value::SmallString("params"), ElementProperty::property_map(PropertyMap{}));
  m.insert(marrowvine::value::SmallString("owner"), ElementProperty::string("ann"));
  return {mg::definition::DefinitionKind::Query, std::move(name), ElementProperty::property_map(std::move(m))};
}

// Returns the keys in the order the document holds them, so field order can be asserted. The query
// must exist and its document must be a map, as neither is checked here.
std::vector<std::string> sq_keys(const ms::Graph& g, std::string_view name) {
  std::vector<std::string> out;
  auto d = g.definition(mg::definition::DefinitionKind::Query, name);
  for (const auto& e : *(*d)->document.map_if()) out.emplace_back(e.key.view());
  return out;
}

// The value pointer refers into the local result, so the text is copied out before returning. A
// missing key gives '(none)', which keeps it apart from a field that is present but empty.
std::string sq_text(const ms::Graph& g, std::string_view name, std::string_view key) {
  auto d = g.definition(mg::definition::DefinitionKind::Query, name);
  const ElementProperty* v = (*d)->document.map_if()->get(key);
  return v ? v->str().str() : "(none)";
}

// Wraps the error the way the handle's methods return it, so expected messages are built from the
// typed error instead of being spelled out.
std::string sq_graph_message(marrowvine::error::DefinitionError e) {
  return marrowvine::error::GraphError(std::move(e)).message();
}

}  // namespace

TEST(SharedAdmin, MoveAndDescribeQuery) {
  using marrowvine::error::DefinitionError;
  auto trace = std::make_shared<unit_support::Trace>();
  // A saved query that does not read (no source) is only ever loaded, never stored.
  TraversalGraph base;
  base.load_definition(sq_stored("raw", false));
  auto g = with_hook(std::move(base), trace);
  ASSERT_TRUE(g->set_definitions({sq_stored("q")}, {}));
  auto unreadable = g->set_definitions({sq_stored("raw", false)}, {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            sq_graph_message(marrowvine::error::DefinitionError(
                marrowvine::error::DefinitionError::Malformed{"'source' is missing"})));
  // Taken after the refused set, so the differences below count only the moves.
  const std::uint64_t seq = *g->last_commit_seq();

  // The folder goes in its place among the fields; an identical second move writes nothing.
  ASSERT_TRUE(g->move_query("q", "reports/sales"));
  EXPECT_EQ(sq_text(*g, "q", "folder"), "reports/sales");
  // The unknown key 'owner' survives the edit, so a move changes one field and does not drop what
  // it does not know.
  EXPECT_EQ(sq_keys(*g, "q"),
            (std::vector<std::string>{"folder", "description", "dialect", "source", "params", "owner"}));
  EXPECT_EQ(*g->last_commit_seq(), seq + 1);
  ASSERT_TRUE(g->move_query("q", "reports/sales"));
  EXPECT_EQ(*g->last_commit_seq(), seq + 1);

  ASSERT_TRUE(g->describe_query("q", "Top customers"));
  EXPECT_EQ(sq_text(*g, "q", "description"), "Top customers");
  // An empty text and none both clear the field.
  ASSERT_TRUE(g->move_query("q", ""));
  EXPECT_EQ(sq_text(*g, "q", "folder"), "(none)");
  ASSERT_TRUE(g->describe_query("q", std::nullopt));
  EXPECT_EQ(sq_text(*g, "q", "description"), "(none)");
  ASSERT_TRUE(g->move_query("q", "a/b"));
  // Baseline for the refused calls: none of them may advance the sequence.
  const std::uint64_t before_errors = *g->last_commit_seq();

  struct Case {
    std::expected<void, marrowvine::error::GraphError> result;
    DefinitionError expected;
  };
  // One byte over the limit of 4096.
  const std::string long_text(4097, 'x');
  // The calls run in order while this array is being built, so all of them are done before the
  // first result is compared.
  Case cases[] = {
      {g->move_query("q", "/reports"),
       DefinitionError(DefinitionError::InvalidFolder{"q", "/reports", "a folder path has no leading or trailing '/'"})},
      {g->move_query("q", "a//b"), DefinitionError(DefinitionError::InvalidFolder{"q", "a//b", "a segment is empty ('//')"})},
      {g->describe_query("q", long_text),
       DefinitionError(DefinitionError::InvalidField{"q", "description", "it is 4097 bytes long, at most 4096 are allowed"})},
      {g->describe_query("nope", "x"), DefinitionError(DefinitionError::NotFound{"query", "nope"})},
      {g->move_query("raw", "x"),
       DefinitionError(DefinitionError::InvalidField{
           "raw", "payload", "it is kept opaque (this version could not decode it), so it cannot be changed"})},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << sq_graph_message(c.expected);
    EXPECT_EQ(c.result.error().message(), sq_graph_message(c.expected));
  }
  // The folder set before the refused calls is still there, so the bad paths neither replaced nor
  // cleared it.
  EXPECT_EQ(sq_text(*g, "q", "folder"), "a/b");
  EXPECT_EQ(*g->last_commit_seq(), before_errors);
}

TEST(SharedAdmin, MoveQueryRefusedCommitLeavesTheQuery) {
  auto trace = std::make_shared<unit_support::Trace>();
  TraversalGraph base;
  // Stored on the plain graph before the refusing hook is attached; through the handle, this write
  // would be vetoed as well.
  ASSERT_TRUE(base.set_definition(sq_stored("q")));
  auto g = with_hook(std::move(base), trace, /*refuse=*/true);
  auto r = g->move_query("q", "reports");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("no by h"), std::string::npos) << r.error().message();
  // The query had no folder before, and the vetoed move must leave it that way.
  EXPECT_EQ(sq_text(*g, "q", "folder"), "(none)");
}

// A handle knows whether anything ever took its lock: only then may it stand for a newly built graph.
TEST(SharedGraph, NeverLockedUntilAnyPathTakesTheLock) {
  using Touch = std::function<void(ms::Graph&)>;
  // Each entry is one way into the handle that takes the lock, including those where it is taken
  // indirectly, such as a dry run that leaves the graph unchanged.
  const std::pair<const char*, Touch> cases[] = {
      {"read", [](ms::Graph& g) { (void)g.read(); }},
      {"write", [](ms::Graph& g) { (void)g.write(); }},
      {"try_write", [](ms::Graph& g) { (void)g.try_write(); }},
      {"counts", [](ms::Graph& g) { (void)g.counts(); }},
      {"statistics", [](ms::Graph& g) { (void)g.statistics(); }},
      {"unit", [](ms::Graph& g) { (void)g.run_unit(false, [](const ms::AnyGraphRef&) -> std::expected<void, std::string> { return {}; }); }},
      {"dry run", [](ms::Graph& g) { (void)g.run_unit(true, add_two); }},
      {"schema", [](ms::Graph& g) { (void)g.get_schema(); }},
  };
  for (const auto& [name, touch] : cases) {
    // A new handle for each case is needed, because once the lock has been taken the answer stays
    // false, even after release.
    auto g = std::make_shared<ms::Graph>();
    EXPECT_TRUE(g->never_locked()) << name;
    // What needs no lock leaves it so.
    (void)g->storage_type_name();
    g->compact_before_reads();
    EXPECT_TRUE(g->never_locked()) << name;
    touch(*g);
    EXPECT_FALSE(g->never_locked()) << name;
  }
  // A lock taken on another thread is seen on this one.
  auto g = std::make_shared<ms::Graph>();
  // The join ensures that the read on the other thread has finished before the flag is checked
  // here.
  std::thread([&] { (void)g->read(); }).join();
  EXPECT_FALSE(g->never_locked());
}
