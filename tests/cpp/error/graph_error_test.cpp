/*
 * Checks the message, help and cause chain of GraphError and IOError for their variants. Most
 * cases go through expect_rendered(), which receives an error, its message, its help and, where
 * there is one, the expected Caused by part. Two small error classes stand in for the errors of a
 * commit hook and of the persistence layer, because help is passed on from the second kind and not
 * from the first. Wrapped errors matter most here: some wrappers add a cause to the chain, while
 * others pass on the inner error as if it were their own.
 */
#include <gtest/gtest.h>

#include "error/graph_error.hpp"
#include "error/io_error.hpp"
#include "error/persist_error_base.hpp"
#include "render_support.hpp"

namespace marrowvine::error {
namespace {

using namespace testing;
using GE = GraphError;

// An error as a host's hook could return it: a message and perhaps a cause, but no help. The cause
// is not owned, so the object it points to must live until the text has been rendered.
class HookError : public DynError {
 public:
  explicit HookError(std::string m, const DynError* cause = nullptr) : m_(std::move(m)), cause_(cause) {}
  std::string message() const override { return m_; }
  std::optional<ErrorRef> source() const override {
    if (!cause_) return std::nullopt;
    return ErrorRef(*cause_);
  }

 private:
  std::string m_;
  const DynError* cause_;
};

// An error of the persistence kind, told apart from HookError by its base class. It may carry help
// and a system error, which it stores by value, so source() refers to a member and the result must
// not outlive this object.
class FakePersistError : public PersistErrorBase {
 public:
  FakePersistError(std::string m, std::optional<std::string> help, std::optional<OsError> os = std::nullopt)
      : m_(std::move(m)), help_(std::move(help)), os_(os) {}
  std::string message() const override { return m_; }
  std::optional<std::string> help() const override { return help_; }
  std::optional<ErrorRef> source() const override {
    if (!os_) return std::nullopt;
    return ErrorRef(*os_);
  }

 private:
  std::string m_;
  std::optional<std::string> help_;
  std::optional<OsError> os_;
};

// The closing note on memory budgets, put together once. The head and tail are shared text, and
// the middle names the C++ call for setting the limit.
const std::string kBudgetNote =
    std::string(t::kGBudgetNoteHead) + "C++ host ExecutionPolicy::with_default(\"memory.limit\", bytes)" +
    std::string(t::kGBudgetNoteTail);

TEST(GraphErrorRendering, EveryVariant) {
  expect_rendered(GE(GE::VertexNotFound{"7"}), "Vertex with ID '7' was not found in the graph",
                  std::string(t::kGVertexNotFoundHelp));
  expect_rendered(GE(GE::EdgeNotFound{"9"}), "Edge with ID '9' was not found in the graph",
                  "Verify that the edge ID exists in the graph before referencing it.");
  expect_rendered(GE(GE::VertexIdUniqueConstraint{"1"}), "Vertex with ID '1' already exists in the graph",
                  std::string(t::kGVertexIdUniqueHelp));
  expect_rendered(GE(GE::EdgeIdUniqueConstraint{"1"}), "Edge with ID '1' already exists in the graph",
                  std::string(t::kGEdgeIdUniqueHelp));
  // The example in the help depends on the kind of element: an edge is reached through out_e() and
  // labelled e, while the vertex example in the next test labels its start vertex a.
  expect_rendered(GE(GE::ElementRemoved{GraphNodeType::Edge}),
                  "The edge was removed earlier in this query; its id, label and value are no longer available",
                  fill(t::kGElementRemovedHelp,
                       {{"kind", "edge"},
                        {"example",
                         "g.v(\"1\").out_e().as(\"e\").element_map().as(\"m\").select(\"e\").side_effect(__.drop())."
                         "select(\"m\")"}}));
  expect_rendered(GE(GE::InvalidElementState{"vertex has no id"}), "Invalid element state: vertex has no id",
                  "Ensure element properties and states are valid.");
  expect_rendered(GE(GE::InvalidLabel{"a::b"}),
                  "Vertex label 'a::b' is invalid: it contains \"::\", which GraphSON and GraphML vertex label export "
                  "reserve as the multi-label delimiter",
                  std::string(t::kGInvalidLabelHelp));
  // The offending kind decides the whole wording: for an edge the help uses out_e() and g.e(id),
  // for a vertex out() and g.v(id).
  expect_rendered(GE(GE::InvalidPropertyValue{"friend", "edge"}),
                  "Property 'friend' cannot hold an edge: vertices and edges are not property values",
                  "Store the edge's id instead of the edge itself, e.g. property(\"friend\", "
                  "__.out_e(\"knows\").id()), and look the edge up again with g.e(id).");
  // The message quotes the path twice, first as it was written and then as the array inside it,
  // with a leading $. Index 5 fails because an array of length 3 has the positions 0 to 2. The
  // help repeats the written path at its end.
  expect_rendered(GE(GE::InvalidPropertyPath{"meta.list[5]", PathWriteFault{PathWriteFault::IndexOutOfRange{"$.meta.list", 5, 3}}}),
                  "Cannot write property path 'meta.list[5]': index 5 is out of range for the array '$.meta.list' "
                  "of length 3",
                  "Use an index inside the array, [len] to append as the last segment, or a negative index [-1] for "
                  "the last element; arrays are never padded with null. Written path: meta.list[5].");
  // A schema error inside a graph error keeps its own message and help. No cause part is passed
  // here, because the wrapper adds no level to the chain.
  expect_rendered(GE(SchemaError(SchemaError::InvalidPattern{"[", "missing ]"})),
                  "Invalid schema pattern '[': missing ]",
                  std::string(t::kSInvalidPatternHead) + "RE2" + std::string(t::kSInvalidPatternTail));
  expect_rendered(GE(DefinitionError(DefinitionError::Malformed{"no kind"})), "Malformed definition: no kind",
                  std::string(t::kDMalformedHelp));
  // The hook's error is owned by the graph error. Its text appears in the message and once more as
  // the cause. HookError gives no help, so the general advice on commit hooks is used.
  GE commit = GE::CommitRejected{"wal", std::make_unique<HookError>("disk full")};
  expect_rendered(commit, "The commit was rejected by the commit hook 'wal': disk full",
                  std::string(t::kGCommitRejectedHead) + "C++: Transactional::dry_run(graph, work)" +
                      std::string(t::kGCommitRejectedTail),
                  "\nCaused by: disk full");
  expect_rendered(GE(GE::MarkUnavailable{"no journal is attached"}), "Cannot set a mark: no journal is attached",
                  std::string(t::kGMarkUnavailableHead) +
                      "C++: graph.attach_journal(Journal::create(path, Durability::EveryCommit))" +
                      std::string(t::kGMarkUnavailableTail));
  // A rejected mark is built like a rejected commit, with the owner's name in the message and the
  // inner error as the cause, but it has a help text of its own.
  expect_rendered(GE(GE::MarkRejected{"journal", std::make_unique<HookError>("duplicate mark")}),
                  "The mark was rejected by 'journal': duplicate mark", std::string(t::kGMarkRejectedHelp),
                  "\nCaused by: duplicate mark");
  expect_rendered(GE(GE::Unsupported{"dry runs"}), "This graph storage does not support dry runs",
                  fill(t::kGUnsupportedHelp, {{"operation", "dry runs"}}));
  // The message states the value at which the sequence stopped, 2^64 - 1, the largest unsigned
  // 64-bit number. The help is chosen by the sequence name: this one gets the advice for automatic
  // ids, and the commit sequence has a different text.
  expect_rendered(GE(GE::SequenceOverflow{"vertex auto-id sequence"}),
                  "The vertex auto-id sequence of this graph is exhausted: it reached 18446744073709551615 and cannot "
                  "advance",
                  std::string(t::kGSequenceAutoIdHelp));
  expect_rendered(GE(GE::InvalidChangeSet{"bad seq"}), "Invalid change set: bad seq",
                  std::string(t::kGInvalidChangeSetHelp));
  // The example limit is 2000, twice the limit of 1000, which also covers the 1500 that was
  // reached. The budget note is added because the limit is memory.limit.
  expect_rendered(GE(GE::ResourceLimitExceeded{"commit", "memory.limit", 1000, 1500}),
                  "Resource limit 'memory.limit' exceeded by the commit (limit 1000, reached 1500)",
                  fill(t::kGResourceLimitHelp, {{"operation", "commit"},
                                                {"limit", "memory.limit"},
                                                {"max_text", " (1000 bytes)"},
                                                {"observed_text", "; it reached 1500 bytes"},
                                                {"example", "2000"}}) +
                      kBudgetNote);
}

TEST(GraphErrorHelp, VariantSpecificChoices) {
  // help() returns an optional, and the star reads it without a check, so these lines rely on the
  // variant having a help text.
  EXPECT_EQ(*GE(GE::ElementRemoved{GraphNodeType::Vertex}).help(),
            fill(t::kGElementRemovedHelp,
                 {{"kind", "vertex"},
                  {"example", "g.v(\"1\").as(\"a\").element_map().as(\"m\").select(\"a\").side_effect(__.drop()).select(\"m\")"}}));
  EXPECT_EQ(GE(GE::InvalidPropertyValue{"p", "vertex"}).message(),
            "Property 'p' cannot hold a vertex: vertices and edges are not property values");
  EXPECT_EQ(*GE(GE::InvalidPropertyValue{"p", "vertex"}).help(),
            "Store the vertex's id instead of the vertex itself, e.g. property(\"p\", __.out(\"knows\").id()), and look "
            "the vertex up again with g.v(id).");
  // A map with a non-string key is not an element, so the sentence about vertices and edges would
  // be wrong. The message gives the rule for keys instead, and the help comes from a separate
  // text.
  GE map = GE::InvalidPropertyValue{"p", "map with a non-string key"};
  EXPECT_EQ(map.message(), "Property 'p' cannot hold a map with a non-string key: a property map is keyed by strings");
  EXPECT_EQ(*map.help(), fill(t::kGInvalidPropertyMapHelp, {{"property_name", "p"}}));
  // This one operation has its own advice, while other operation names, such as dry runs above,
  // are filled into the general text.
  EXPECT_EQ(*GE(GE::Unsupported{t::kGUnsupportedSubgraphOperation}).help(), std::string(t::kGUnsupportedSubgraphHelp));
  // For the commit sequence the help names the C++ call that leads to this state, between a shared
  // head and tail.
  EXPECT_EQ(*GE(GE::SequenceOverflow{"commit sequence number"}).help(),
            std::string(t::kGSequenceCommitHead) +
                "TraversalGraph::with_last_commit_seq(std::numeric_limits<std::uint64_t>::max())" +
                std::string(t::kGSequenceCommitTail));
  // Returns the number suggested in the example query for a given limit. The observed value is
  // left empty, so the limit alone decides.
  auto example_of = [](std::optional<std::uint64_t> max) {
    std::string help = *GE(GE::ResourceLimitExceeded{"commit", "memory.limit", max, std::nullopt}).help();
    std::size_t at = help.find("g.with(\"memory.limit\", ");
    // The searched text is 23 characters long, so the number starts at at + 23. It ends before the
    // first closing bracket behind it, and the length is that position minus the start.
    return help.substr(at + 23, help.find(')', at) - at - 23);
  };
  // The three cases cover the ends of the doubling rule. A limit of 0 gives 1, 2^63 would overflow
  // when doubled and gives the largest 64-bit value, and an unknown limit gives 1000000.
  EXPECT_EQ(example_of(0), "1");
  EXPECT_EQ(example_of(std::uint64_t{1} << 63), "18446744073709551615");
  EXPECT_EQ(example_of(std::nullopt), "1000000");
  // The brackets list just what is known: the limit is absent here, and with neither number the
  // brackets go as well.
  EXPECT_EQ(GE(GE::ResourceLimitExceeded{"GraphML import", "memory.limit", std::nullopt, 5}).message(),
            "Resource limit 'memory.limit' exceeded by the GraphML import (reached 5)");
  EXPECT_EQ(GE(GE::ResourceLimitExceeded{"commit", "memory.limit", std::nullopt, std::nullopt}).message(),
            "Resource limit 'memory.limit' exceeded by the commit");
}

TEST(GraphErrorHelp, PathFaultHelpsNameTheWrittenPath) {
  // Wraps a fault in a property path error with the fixed path meta[0], so that each help can be
  // checked for it. The path inside a fault, such as $.meta, names the place of the failure and is
  // not the written path.
  auto help_of = [](PathWriteFault::Kind k) { return *GE(GE::InvalidPropertyPath{"meta[0]", PathWriteFault{k}}).help(); };
  EXPECT_EQ(help_of(PathWriteFault::FirstSegmentNotName{}), fill(t::kGPathFirstSegmentHelp, {{"path", "meta[0]"}}));
  EXPECT_EQ(help_of(PathWriteFault::KeyOnNonObject{"$.meta", "array"}), fill(t::kGPathKeyHelp, {{"path", "meta[0]"}}));
  // The advice of these two faults is checked at its end alone, where the written path has to
  // stand.
  EXPECT_TRUE(help_of(PathWriteFault::IndexOnNonArray{"$.meta", "map"}).ends_with("Written path: meta[0]."));
  EXPECT_TRUE(help_of(PathWriteFault::MissingArray{"$.meta"}).ends_with("Written path: meta[0]."));
  // The cardinality help is a constant without a place for the path.
  EXPECT_EQ(help_of(PathWriteFault::CardinalityWithPath{}), std::string(t::kGPathCardinalityHelp));
}

TEST(GraphErrorHelp, CommitRefusedByPersistenceErrorUsesItsHelp) {
  // The persistence error's help replaces the general advice, and a sentence that names the hook
  // and reports the rollback comes before it.
  GE e = GE::CommitRejected{"journal", std::make_unique<FakePersistError>("journal write failed", "Free disk space.")};
  EXPECT_EQ(*e.help(),
            "The commit hook 'journal' refused the commit, so the whole unit was rolled back and left nothing behind. "
            "Free disk space.");
  // Without help in the persistence error there is nothing to pass on, so the general text
  // returns.
  GE without = GE::CommitRejected{"journal", std::make_unique<FakePersistError>("journal write failed", std::nullopt)};
  EXPECT_TRUE(without.help()->starts_with("A commit hook registered by the host application"));
  // A hook's own error keeps its advice to itself: only the persistence error's help is passed on.
  struct AdvisingHookError final : DynError {
    // This error derives from DynError directly and does have help. It separates the two possible
    // rules, as testing whether help exists would wrongly pass on its text.
    std::string message() const override { return "refused"; }
    std::optional<std::string> help() const override { return "Ask the hook."; }
  };
  GE hook = GE::CommitRejected{"audit", std::make_unique<AdvisingHookError>()};
  EXPECT_TRUE(hook.help()->starts_with("A commit hook registered by the host application"));
}

TEST(GraphErrorRendering, SchemaAndDefinitionAddNoCause) {
  GE e = SchemaError(SchemaError::UnknownVertexLabel{"x", {"person", "software"}});
  // The wrapped schema error is printed as if it stood alone: one Error line and one Help line,
  // with no Caused by between them.
  EXPECT_EQ(format_diagnostic(e),
            "Error: Unknown vertex label 'x' is not declared in the closed schema\nHelp: A closed schema admits only "
            "declared vertex labels: use one of [person, software], declare the label "
            "(g.patch_schema(#{vertices: #{label: #{}}})), or set mode \"open\".");
  // Were the schema error also reported as the source, its message would be printed twice.
  EXPECT_FALSE(e.source());
}

TEST(IoErrorRendering, EveryVariant) {
  using IO = IOError;
  // The system text is read at run time instead of being written out, since its wording depends on
  // the platform.
  const std::string os = OsError::from_errno(EACCES).message();
  // A file error includes the system text in its message and also gives the system error as its
  // source, so the expected cause repeats it.
  expect_rendered(IO(IO::FileRead{"g.xml", OsError::from_errno(EACCES)}), "Failed to read file 'g.xml': " + os,
                  "Check if the file path is correct and accessible with read permissions.", "\nCaused by: " + os);
  expect_rendered(IO(IO::XmlParse{12, "unexpected end"}), "XML parsing error at position 12: unexpected end",
                  "Verify that the XML file is well-formed.");
  expect_rendered(IO(IO::FileWrite{"out.xml", OsError::from_errno(ENOSPC)}),
                  "Failed to write file 'out.xml': " + OsError::from_errno(ENOSPC).message(),
                  "Check that the directory exists and is writable, and that the disk is not full.",
                  "\nCaused by: " + OsError::from_errno(ENOSPC).message());
  expect_rendered(IO(IO::GraphSONParse{3, "bad number"}), "GraphSON parse error at line 3: bad number",
                  std::string(t::kIoGraphSONParseHelp));
  expect_rendered(IO(IO::UnsupportedGraphSON{1, "GraphSON 1.0 typed"}),
                  "Unsupported GraphSON variant at line 1: GraphSON 1.0 typed", std::string(t::kIoUnsupportedGraphSONHelp));
  expect_rendered(IO(IO::InputTooLarge{1, 1024}), "GraphSON input at line 1 is larger than the limit of 1024 bytes",
                  std::string(t::kIoInputTooLargeHelp));
  expect_rendered(IO(IO::UnsupportedFormat{"g.csv"}), "Unsupported graph file format: 'g.csv'",
                  std::string(t::kIoUnsupportedFormatHelp));
  // The position is given as 0 and 0, and the message mentions no line or column. The parse error
  // is also the cause.
  expect_rendered(IO(IO::JsonParse{JsonParseError{"unexpected token", 0, 0}}), "JSON parsing error: unexpected token",
                  "Verify that the JSON document is well-formed.", "\nCaused by: unexpected token");
  // A snapshot error has no advice of its own here: the help comes from the persistence error it
  // holds, which is also the cause.
  expect_rendered(IO(IO::Snapshot{"g.msnap", std::make_unique<FakePersistError>("bad magic", "Restore a backup.")}),
                  "Snapshot 'g.msnap': bad magic", "Restore a backup.", "\nCaused by: bad magic");
  expect_rendered(IO(IO::MissingAttribute{"node", "id"}), "Missing required XML attribute 'id' on element 'node'",
                  "Ensure all required XML attributes are present.");
  expect_rendered(IO(IO::InvalidAttributeValue{"age", "attr.type", "lng", "long"}),
                  "Invalid attribute 'attr.type' value 'lng' for key 'age' (expected 'long')",
                  "Ensure attribute values match expected type formats.");
  // The help is filled with the property name, so the advice refers to the same property as the
  // message. The next two cases work in the same way.
  expect_rendered(IO(IO::NonFiniteFloat{"w", "NaN"}),
                  "Property 'w' holds the non-finite float NaN, which GraphML cannot represent",
                  fill(t::kIoNonFiniteFloatHelp, {{"key", "w"}}));
  expect_rendered(IO(IO::AmbiguousContainerImport{"tags", "union<array<string>|string>"}),
                  "Property 'tags' is declared as union<array<string>|string>, a union of an array/object and a text "
                  "type, which GraphML import cannot tell apart",
                  fill(t::kIoAmbiguousContainerImportHelp, {{"key", "tags"}}));
  expect_rendered(IO(IO::InvalidJsonValue{"tags", "array<string>", "expected value"}),
                  "Property 'tags' is declared as array<string>, but its GraphML value is not valid JSON: expected "
                  "value",
                  fill(t::kIoInvalidJsonValueHelp, {{"key", "tags"}}));
  // A local object, because the HookError below keeps just a pointer to it while the text is
  // rendered.
  HookError inner("disk gone");
  // An IOError that holds a GraphError adds nothing of its own. Message and help are those of the
  // graph error, and the chain starts with the hook's error, followed by that error's own cause.
  expect_rendered(IO(GE(GE::CommitRejected{"wal", std::make_unique<HookError>("write failed", &inner)})),
                  "The commit was rejected by the commit hook 'wal': write failed",
                  std::string(t::kGCommitRejectedHead) + "C++: Transactional::dry_run(graph, work)" +
                      std::string(t::kGCommitRejectedTail),
                  "\nCaused by: write failed\nCaused by: disk gone");
}

TEST(IoErrorRendering, SnapshotChainReachesTheOsError) {
  // Three levels are linked here: the snapshot error, the persistence error and the system error.
  // The persistence error has no help, so the output has no Help line.
  IOError e = IOError::Snapshot{
      "g.msnap", std::make_unique<FakePersistError>("cannot open segment", std::nullopt, OsError::from_errno(ENOENT))};
  EXPECT_EQ(format_diagnostic(e), "Error: Snapshot 'g.msnap': cannot open segment\nCaused by: cannot open segment\n"
                                  "Caused by: " + OsError::from_errno(ENOENT).message());
  // The graph error converts to an IOError directly, and its output shows no trace of the wrapper.
  IOError plain = GE(GE::VertexNotFound{"3"});
  EXPECT_EQ(format_diagnostic(plain),
            "Error: Vertex with ID '3' was not found in the graph\nHelp: " + std::string(t::kGVertexNotFoundHelp));
}

}  // namespace
}  // namespace marrowvine::error
